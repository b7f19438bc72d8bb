// CInferenceCoreImpl: its construction (which makes and wires every support
// object of the core), new contexts from the context pool, clean-up, cache
// clearing and the class-details query. The resolution, lookup and matching
// operations of its table belong to the later subsystems.
#include "duvadera/inferencecore/callmatch.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;
namespace is = inferencestate;

namespace {

// Unchecked cast. DerivedResultCacheImpl, AsImpl and ClsOrDefDefinitionsImpl test the type before
// they use it, while the initialiser and the py_ functions rely on being called on an instance of
// the class.
CInferenceCoreImpl *Impl(PyObject *o) {
    return reinterpret_cast<CInferenceCoreImpl *>(o);
}

// Calls `type(*args)`; a new reference or null.
template <typename... A>
PyObject *Make(PyTypeObject *type, A... args) {
    // The array only borrows the arguments, so each must stay alive in the caller until the call
    // returns. Pass at least one argument, because an empty pack would declare an array of size
    // zero.
    PyObject *argv[] = {args...};
    // The argument count goes in without PY_VECTORCALL_ARGUMENTS_OFFSET, so the callee may not use
    // the slot before argv[0], which does not exist here.
    return PyObject_Vectorcall(Obj(type), argv, sizeof...(A), nullptr);
}

}  // namespace

// Construction. Each step runs only when those before it succeeded; a
// failing step leaves the later fields at their defaults (None, false, 0).
int CInferenceCoreImpl_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "py_engine", "ana_mgr");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyObject *py_engine = a[0], *ana_mgr = a[1];
    CInferenceCoreImpl *self = Impl(o);
    CInferenceCore *core = &self->base;
    // The operands of || run from left to right and stop at the first negative result, so their
    // order is the order of construction. _fLocCache has to be filled in this group because the
    // definedness support below takes it as an argument.
    if (fs::InitDisposable(o) < 0 ||
        fs::SetField(&self->_fAnalysisFactory,
                     PyObject_GetAttr(ana_mgr, PYRT_NAME("fAnalysisFactory"))) < 0 ||
        fs::SetField(&self->_fInfoCache,
                     fs::CheckInstanceOrNone(PyObject_GetAttr(ana_mgr, PYRT_NAME("fInfoCache")),
                                             scoperecord::CInfoCache_Type)) < 0 ||
        fs::SetField(&core->_fLocCache,
                     fs::CheckInstanceOrNone(PyObject_GetAttr(ana_mgr, PYRT_NAME("fLocCache")),
                                             symboldata::CLocationCache_Type)) < 0)
        return -1;
    // Py_XSETREF stores the new reference before it drops the old one, so code run by that release
    // never finds the field pointing at a dead object. It also lets __init__ run again on the same
    // object without leaking the earlier value.
    Py_XSETREF(self->_fPyEngine, Py_NewRef(py_engine));
    // From here on the constructors receive the core itself while it is still being built.
    // Whatever they read from it at once can only be a field set above, so moving a step up may
    // hand a support a field that is still None.
    if (fs::SetField(&self->_fIsDefinedSupport,
                     Make(_CIsDefinedSupport_Type, o, core->_fLocCache)) < 0 ||
        fs::SetField(&self->_fTypingSupportImpl,
                     Make(_CTypingGenericSupportImpl_Type, o, ana_mgr)) < 0)
        return -1;
    // Both fields hold the same object, each with its own reference: the base class's field is
    // what EngineTypingSupportImpl reads, and _fTypingSupportImpl is what the methods here use.
    // Replace them together, or the two groups of callers will work with different supports.
    Py_XSETREF(core->_fTypingGenericSupport, Py_NewRef(self->_fTypingSupportImpl));
    // Borrowed: the reference in _fTypingSupportImpl keeps it alive through the constructor calls
    // below.
    PyObject *typing = self->_fTypingSupportImpl;
    if (fs::SetField(&self->_fCallableSupport, Make(_CCallableSupport_Type, o, typing)) < 0 ||
        fs::SetField(&self->_fLiteralSupport, Make(literaleval::CLiteralSupport_Type, o)) < 0 ||
        fs::SetField(&self->_fSpecialCasedTypesSupport,
                     Make(specialforms::CSpecialCasedTypesSupport_Type, o, typing)) < 0 ||
        fs::SetField(&self->_fResolvedCache, fs::NewContextAwareCache("_fResolvedCache", 40000)) <
            0 ||
        fs::SetField(&self->_fInstanceScopeListCache,
                     fs::NewContextAwareCache("_fInstanceScopeListCache", 40000)) < 0)
        return -1;
    // None is also what ClearAllCaches puts back, and the dict made next starts out as empty as
    // that method leaves it, so for these two fields a new core and a cleared one look the same.
    Py_XSETREF(self->_fBuiltinLocs, Py_NewRef(Py_None));
    if (fs::SetField(&self->_fPrimaryLocForImportName, PyDict_New()) < 0) return -1;
    self->_fDbgLogCacheMisses = 0;
    self->_fDbgSaveAllTermsResolved = 0;
    if (fs::SetField(&self->_fDbgTermsResolved, PySet_New(nullptr)) < 0) return -1;
    self->_fResolveCount = self->_fIncompleteResolveCount = self->_fResolveImplCount = 0;
    // The evaluator's initialiser requires a CInferenceCore and keeps its own reference to it, so
    // core and evaluator refer to each other in a cycle that reference counts alone do not free.
    // It reads _fLocCache from the core only when a condition is evaluated, not while it is
    // constructed.
    if (fs::SetField(&core->_fSimpleConditionEvaluator, Make(CSimpleConditionEvaluator_Type, o)) <
            0 ||
        fs::SetField(&core->fLog,
                     fs::CheckInstanceOrNone(PyObject_GetAttr(py_engine, PYRT_NAME("fLog")),
                                             _quickops::CLogger_Type)) < 0)
        return -1;
    // The last step's result is the result of the whole construction, so a failure here still
    // fails __init__ although all the other fields are already set.
    return fs::SetField(
        &core->fValueFinder,
        fs::CheckInstanceOrNone(literaleval::ValueFinder(o), literaleval::CValueFinder_Type));
}

// A context for a new top-level request: the pool's last one, or a new one
// made without its initialiser; either way initialised here.
PyObject *CInferenceCoreImpl_NewContext(CInferenceCore *self, int,
                                        const CInferenceCore_NewContext_opt *opt) {
    // n says how many of the optional arguments were given, counted from the first, and members
    // past that count are not read. With n = 2, end_time and dont_scan come from opt while the
    // terms take their default; a null opt acts like n = 0 and gives -1.0, 0 and the empty tuple.
    int given = opt ? opt->n : 0;
    double end_time = given > 0 ? opt->end_time : -1.0;
    int dont_scan = given > 1 ? opt->dont_scan : 0;
    PyObject *terms = given > 2 ? opt->terms_looked_for : nullptr;
    // None counts as no terms, as the default does.
    if (!terms || terms == Py_None) terms = fs::EmptyTuple();
    // The global is read anew on each call and the list is only borrowed. If it holds something
    // other than a list, the length counts as 0 and a new context is made instead of an error
    // being raised.
    PyObject *pool = *is::_gUnusedInferContextImpl;
    PyObject *ctx;
    Py_ssize_t n = PyList_Check(pool) ? PyList_GET_SIZE(pool) : 0;
    if (n > 0) {
        // The reference is taken before the slice is deleted, since the pool's may be the only
        // one. With three contexts pooled, n - 1 = 2 is picked and the slice [2:3] removed, so no
        // other item has to move.
        ctx = Py_NewRef(PyList_GET_ITEM(pool, n - 1));
        if (PyList_SetSlice(pool, n - 1, n, nullptr) < 0) {
            Py_DECREF(ctx);
            return nullptr;
        }
        // The pool is a Python list anyone may append to.
        if (!PyObject_TypeCheck(ctx, is::CInferContext_Type)) {
            // The object has already left the pool at this point, so a wrong entry fails one
            // request and the next request looks at the entry below it.
            PyRt_RaiseCannotConvert(ctx, is::CInferContext_Type);
            Py_DECREF(ctx);
            return nullptr;
        }
    } else {
        // Calling tp_new directly skips tp_init, which leaves the object unfinished until _Init
        // runs below. That gives new and pooled contexts one shared path of initialisation.
        ctx = is::CInferContext_Type->tp_new(is::CInferContext_Type, fs::EmptyTuple(), nullptr);
        if (!ctx) return nullptr;
    }
    // The cast holds on both paths: a pooled object has passed the type test, and the other was
    // created by the type's own tp_new.
    auto *c = reinterpret_cast<is::CInferContext *>(ctx);
    // The leading 9 equals the number of values after it, in the same way as the {1, ctx} that
    // _EvalHasattr passes to Resolve. A value added to or taken from the end has to change the
    // count too. The pointers are borrowed and need to live only as long as the _Init call.
    const is::CInferContext__Init_opt init = {
        9,          end_time, terms,     Py_None,
        self->fLog, 0,        dont_scan, static_cast<int32_t>(*is::kMaxTriplesToLookFor),
        0,          Py_None};
    PyObject *r = c->vtab->_Init(c, &init);
    // A context whose initialisation failed is released and not put back into the pool, so no
    // later request can pick it up half set.
    if (!r) {
        Py_DECREF(ctx);
        return nullptr;
    }
    // Only the result of _Init is dropped. The caller receives its own reference to the context
    // and decides whether to return it through Done, as the condition evaluator's ReturnContext
    // does.
    Py_DECREF(r);
    return ctx;
}

// Gives a borrowed reference, or null without setting an error when the engine is of another class
// or its cache is not a CContextAwareCache. Callers must read null as "no such cache" and not as a
// raised exception. The null test on the field has to come before the type test, which
// dereferences its argument.
PyObject *DerivedResultCacheImpl(PyObject *engine) {
    if (!PyObject_TypeCheck(engine, CInferenceCoreImpl_Type)) return nullptr;
    PyObject *cache = Impl(engine)->_fResolvedCache;
    if (!cache || !PyObject_TypeCheck(cache, is::CContextAwareCache_Type)) return nullptr;
    return cache;
}

namespace {

// A partner a native engine or support (an instance of `type` whose class is
// not written in Python) holds in `field`; for any other object, what it
// holds under the field's name (a subclass may hold its partners in a
// property).
PyObject *EnginePartner(PyObject *engine, PyTypeObject *type, PyObject *const *field,
                        PyObject *name) {
    // A class made by a Python class statement is a heap type, so an instance of a Python subclass
    // passes the type test yet is sent on to the attribute lookup, where a property can answer. A
    // field that is still null reads as None.
    if (field && PyObject_TypeCheck(engine, type) &&
        !(Py_TYPE(engine)->tp_flags & Py_TPFLAGS_HEAPTYPE))
        return Py_NewRef(*field ? *field : Py_None);
    // Like the direct read this gives a new reference, so callers release the result the same way
    // on either path. Here a failure is possible: a missing attribute or a raising property
    // returns null with the error set.
    return PyObject_GetAttr(engine, name);
}

// Null here means "not of this class" and sets no error. The accessors below use it to form a
// field's address only when the cast is valid, and EnginePartner then falls back to the attribute.
CInferenceCore *AsCore(PyObject *engine) {
    return PyObject_TypeCheck(engine, CInferenceCore_Type)
               ? reinterpret_cast<CInferenceCore *>(engine)
               : nullptr;
}
// The narrower counterpart of AsCore, for fields that exist only in CInferenceCoreImpl.
CInferenceCoreImpl *AsImpl(PyObject *engine) {
    return PyObject_TypeCheck(engine, CInferenceCoreImpl_Type) ? Impl(engine) : nullptr;
}

}  // namespace

// Passes the address of the field and not its value, so that nothing is read from the object until
// EnginePartner has also ruled out a Python subclass. The result is a new reference or null with
// an error.
PyObject *EngineTypingSupportImpl(PyObject *engine) {
    CInferenceCore *core = AsCore(engine);
    return EnginePartner(engine, CInferenceCore_Type,
                         core ? &core->_fTypingGenericSupport : nullptr,
                         PYRT_NAME("_fTypingGenericSupport"));
}

// For a native core whose construction stopped before the location cache was stored, this gives
// None and not an error, so callers need to be ready for None.
PyObject *EngineLocationCacheImpl(PyObject *engine) {
    CInferenceCore *core = AsCore(engine);
    return EnginePartner(engine, CInferenceCore_Type, core ? &core->_fLocCache : nullptr,
                         PYRT_NAME("_fLocCache"));
}

// Takes a typing support, not an engine. The test is against the base class CTypingGenericSupport,
// so its native subclasses also take the direct read.
PyObject *TypingSupportLocationCache(PyObject *support) {
    auto *ts = PyObject_TypeCheck(support, CTypingGenericSupport_Type)
                   ? reinterpret_cast<CTypingGenericSupport *>(support)
                   : nullptr;
    return EnginePartner(support, CTypingGenericSupport_Type, ts ? &ts->_fLocCache : nullptr,
                         PYRT_NAME("_fLocCache"));
}

// _fLiteralSupport is declared in CInferenceCoreImpl, so the test is against that class. A
// CInferenceCore that is not a CInferenceCoreImpl has no such slot and must go through the
// attribute.
PyObject *EngineLiteralSupportImpl(PyObject *engine) {
    CInferenceCoreImpl *core = AsImpl(engine);
    return EnginePartner(engine, CInferenceCoreImpl_Type, core ? &core->_fLiteralSupport : nullptr,
                         PYRT_NAME("_fLiteralSupport"));
}

// The same narrower test as for the literal support, because this field too belongs to
// CInferenceCoreImpl; the type passed and the cast used must always name the same class.
PyObject *EngineSpecialCasedTypesSupportImpl(PyObject *engine) {
    CInferenceCoreImpl *core = AsImpl(engine);
    return EnginePartner(engine, CInferenceCoreImpl_Type,
                         core ? &core->_fSpecialCasedTypesSupport : nullptr,
                         PYRT_NAME("_fSpecialCasedTypesSupport"));
}

// Finds class and def singles by taking the location, defined scope name and kind out of one
// resolved single and passing them to the typing support's search. Both objects are type-checked
// first because their C fields are read directly; ctx is passed on unchecked.
PyObject *ClsOrDefDefinitionsImpl(PyObject *engine, PyObject *single, PyObject *ctx) {
    if (!PyObject_TypeCheck(engine, CInferenceCoreImpl_Type))
        return PyRt_RaiseCannotConvert(engine, CInferenceCoreImpl_Type), nullptr;
    if (!PyObject_TypeCheck(single, symboldata::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(single, symboldata::CSingleResolvedInfo_Type), nullptr;
    _CTypingGenericSupportImpl *typing = CoreTyping(Impl(engine));
    if (!typing) return nullptr;
    auto *s = reinterpret_cast<symboldata::CSingleResolvedInfo *>(single);
    // s is a plain pointer into single, and s->loc is still read after GetDefinedScopeName has
    // run. The extra reference keeps the object alive should that call drop the caller's.
    PyRtRef hold(Py_NewRef(single));
    PyRtRef scope(s->vtab->GetDefinedScopeName(s));
    // The kind is built only if the scope name was obtained, so no Python call is made with an
    // error pending and the single test of kind below covers both failures.
    PyRtRef kind(scope ? PyLong_FromLong(s->kind) : nullptr);
    if (!kind) return nullptr;
    return ImplTypingTable(typing)->_FindAllClsOrDefSingles(typing, s->loc, scope.get(), kind.get(),
                                                            ctx);
}

namespace {

// Destroys what the constructor made, in this order; the evaluator and the
// definedness support stay, and every field keeps its object.
PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    // The typing support is listed once, through _fTypingSupportImpl, although the base class's
    // _fTypingGenericSupport holds it as well; adding that field would destroy the same object
    // twice.
    CInferenceCoreImpl *core = Impl(self);
    PyObject *const owned[] = {core->_fResolvedCache,     core->_fInstanceScopeListCache,
                               core->_fTypingSupportImpl, core->_fCallableSupport,
                               core->_fLiteralSupport,    core->_fSpecialCasedTypesSupport,
                               core->base.fValueFinder};
    // Destroying a partner can run arbitrary Python code, which might drop the last outside
    // reference to the core while the loop is still using it.
    PyRtRef hold(Py_NewRef(self));
    for (PyObject *obj : owned) {
        // Holds the object across its own destruction, in case that code replaces the field that
        // owned it. The first failure ends the loop, so the objects after it in the list are left
        // undestroyed.
        PyRtRef keep(Py_NewRef(obj));
        if (fs::DestroyObject(obj) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

// Chooses the call as FindCached and StoreCached do in the condition evaluator: through the
// instance's own table for the cache class, by method name for any other object. The result is
// dropped and only success or failure is reported.
int ClearCache(PyObject *cache) {
    PyObject *r;
    if (PyObject_TypeCheck(cache, is::CContextAwareCache_Type)) {
        auto *c = reinterpret_cast<is::CContextAwareCache *>(cache);
        r = reinterpret_cast<const is::CContextAwareCache_Table *>(c->base.vtab)->Clear(c);
    } else {
        r = PyObject_CallMethod(cache, "Clear", nullptr);
    }
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// Stops at the first failure. If clearing _fInstanceScopeListCache fails, _fResolvedCache is
// already empty while the builtin locations and the import-name dict keep their contents. The
// condition evaluator's answers live in a cache of its own, which is not touched here.
PyObject *py_ClearAllCaches(PyObject *self, PyObject *const *) {
    CInferenceCoreImpl *core = Impl(self);
    if (ClearCache(core->_fResolvedCache) < 0 || ClearCache(core->_fInstanceScopeListCache) < 0)
        return nullptr;
    Py_XSETREF(core->_fBuiltinLocs, Py_NewRef(Py_None));
    // The same dict object, emptied.
    PyObject *d = core->_fPrimaryLocForImportName;
    // Emptying in place matters to anyone who holds a reference to this dict: they see it cleared,
    // where a replacement would leave them with the old entries.
    if (PyDict_Check(d)) {
        PyDict_Clear(d);
    } else {
        PyRtRef r(PyObject_CallMethod(d, "clear", nullptr));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

// The context made here is not handed back to the pool.
PyObject *py_AllBasesResolved(PyObject *self, PyObject *const *a) {
    // An omitted ctx arrives as a null pointer. It is turned into None first, so that leaving it
    // out and passing None take the same path through the type test and the choice below.
    PyObject *ctx_arg = a[1] ? a[1] : Py_None;
    if (!PyRt_ArgTypeTest(ctx_arg, is::CInferContext_Type, true, "ctx", false)) return nullptr;
    CInferenceCoreImpl *core = Impl(self);
    // Either branch yields a reference owned by this function: a context made through the
    // instance's table, so an overriding NewContext is honoured, or one more reference to the
    // caller's context. The release at the end is therefore right for both.
    PyRtRef ctx(ctx_arg == Py_None
                    ? reinterpret_cast<const CInferenceCore_Table *>(core->base.base.vtab)
                          ->NewContext(&core->base, 0, nullptr)
                    : Py_NewRef(ctx_arg));
    if (!ctx) return nullptr;
    PyObject *typing = core->_fTypingSupportImpl;
    PyRtRef details;
    // Uses the table when the support is of the native class and calls GetClassDetails by name
    // otherwise. Both paths leave a new reference or null in details, so the checks below serve
    // both.
    if (PyObject_TypeCheck(typing, _CTypingGenericSupportImpl_Type)) {
        auto *t = reinterpret_cast<_CTypingGenericSupportImpl *>(typing);
        auto *tab = reinterpret_cast<const _CTypingGenericSupportImpl_Table *>(t->base.base.vtab);
        details.reset(tab->GetClassDetails(t, a[0], ctx.get()));
    } else {
        details.reset(PyObject_CallMethod(typing, "GetClassDetails", "OO", a[0], ctx.get()));
    }
    if (!details) return nullptr;
    // None, meaning no details were found for the object, is answered with False and not with an
    // error.
    if (details.get() == Py_None) Py_RETURN_FALSE;
    // fAllBasesResolved is read straight from the C struct, so an object of another class, which a
    // support written in Python could return, has to be refused before the cast.
    if (!PyObject_TypeCheck(details.get(), CClassDetails_Type)) {
        PyRt_RaiseCannotConvert(details.get(), CClassDetails_Type);
        return nullptr;
    }
    return PyBool_FromLong(reinterpret_cast<CClassDetails *>(details.get())->fAllBasesResolved);
}

}  // namespace

// The position of a name in the argument text is its index in the array the function receives: for
// AllBasesResolved, a[0] is leaf_cls_resolved and a[1] is ctx. Change the text and the function
// together. The entry beginning with _CInferenceCoreImpl__ is spelled as Python mangles a
// double-underscore method name inside the class, so such calls find it. New entries go before
// PYRT_FUNC_END, which ends the table.
PyRtFunctionDef kCInferenceCoreImplMethods[] = {
    PYRT_FUNC_GIVEN("_destroy_impl", "", py_destroy_impl,
                    "Destroys the caches and supports the core made.", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("ClearAllCaches", "", py_ClearAllCaches, " Clear caches that self manages. ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("AllBasesResolved", "leaf_cls_resolved, ctx=None", py_AllBasesResolved,
                    " Returns whether class and all base classes can be resolved ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("ScopeRecordIter",
                    "leaf_loc, leaf_scope_name, for_attrib, leaf_only=False, "
                    "include_builtins=True, ctx=None",
                    py_ScopeRecordIter,
                    " Iterates the scope records that may define names visible in a scope ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("SingleResolvedIter",
                    "compound_ibytes, default_loc, default_scope, prefix_filter=None, ctx=None",
                    py_SingleResolvedIter, " Iterates the resolved singles of info bytes ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("GetIsDef", "loc, name, ctx", py_GetIsDef,
                    " Returns whether a scope name is a function or method ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_IsDefinedInBytes",
                    "fully_scoped, compound_ibytes, info, include_used, local_only, pyi_only, "
                    "include_names, include_type_params, ctx",
                    py__IsDefinedInBytes, " Where a name is defined in one scope record ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_LookupSinglePartName",
                    "fully_scoped, ctx=None, non_none_only=False, check_for_dummy_variable=True, "
                    "pyi_file_only=False",
                    py__LookupSinglePartName, " Looks up a name without an expression part ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_LookupMultiPartName",
                    "term, last_dot_pos, ctx=None, non_none_only=False, "
                    "check_for_dummy_variable=True, pyi_file_only=False",
                    py__LookupMultiPartName,
                    " Looks up the attribute of an expression in what it resolves to ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_IsSingleNameToLookup", "name", py__IsSingleNameToLookup,
                    " Returns whether a text can be looked up as a single name ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_CInferenceCoreImpl__LookupResultsFromInstInfoBytes",
                    "info, name, inst_equivs, match_loc, secondary_file_loc, ctx",
                    py__LookupResultsFromInstInfoBytes,
                    " The lookup result of an attribute set on instances ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_BuildInstanceScopeList", "leaf_loc, leaf_scope_name, fallback_leaf_loc, ctx",
                    py__BuildInstanceScopeList,
                    " The instance scope records of a class and its bases ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_FindConstructorOfInstance", "inst_r, step_seq, parent_term",
                    py__FindConstructorOfInstance,
                    " The term whose resolution called the class of an instance ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_GetClassNameOfClassOrInstance", "single", py__GetClassNameOfClassOrInstance,
                    " The class name of a class or instance record ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("ResolveInImportNamespace", "loc, dotted_name, last_is_attrib, ctx=None",
                    py_ResolveInImportNamespace,
                    " Resolves a dotted name as an import statement of a file sees it ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("IsStdlibModule", "loc, name", py_IsStdlibModule,
                    " Returns whether loc is the module of name (or of one of names) ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_IsNameBuiltin", "builtin_name, loc, scope_name, ctx", py__IsNameBuiltin,
                    " Returns whether a name resolves to builtins only ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ResolveImpl", "fully_scoped, ctx", py__ResolveImpl,
                    " Resolve an expression without the cache ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_UnwrapTermAndPopPrefixes", "term", py__UnwrapTermAndPopPrefixes,
                    " Unwrap redundant parentheses and pop leading prefixes ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ResolvePossibleUnionTypeHint", "fully_scoped, ctx",
                    py__ResolvePossibleUnionTypeHint, " Resolve a union type hint written with | ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ExpandAnyStrInResolved", "resolved, ctx", py__ExpandAnyStrInResolved,
                    " Add the string types when AnyStr is in the set ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ResolveInstanceName", "fully_scoped, ctx", py__ResolveInstanceName,
                    " Resolve an instance name to instances ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ResolveInitialPart", "part, ctx", py__ResolveInitialPart,
                    "Resolve the initial part of the whole expression", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ResolveUsingLookupName", "term, ctx", py__ResolveUsingLookupName,
                    " Resolve a name through its lookup results ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_AddResolvedsForPlainEquiv", "resolved, single, as_attrib, ctx",
                    py__AddResolvedsForPlainEquiv, " Add to resolved set for a plain equivalence ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_AddResolvedsForExpressionEquiv", "resolved, single, ctx",
                    py__AddResolvedsForExpressionEquiv,
                    " Add to resolved set for an expression equivalence ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_AddResolvedsForClassInfoBytes", "resolved, single, ctx",
                    py__AddResolvedsForClassInfoBytes, " Add to resolved set for a class ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_AddResolvedsForDefInfoBytes", "resolved, single, as_attrib, scope_name, ctx",
                    py__AddResolvedsForDefInfoBytes, " Add to resolved set for a def ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("IsSingleResolvedProperty", "single, ctx", py_IsSingleResolvedProperty,
                    " Returns whether single defines a property ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_AddResolvedsForProperty", "resolved, single, ctx",
                    py__AddResolvedsForProperty, " Add the getter's return values for a property ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ResolveGetItem", "base_resolved, part, ctx", py__ResolveGetItem,
                    "Resolve subscript / getitem for a single trailer.\n\nThe part begins and ends "
                    "with the brackets and holds one trailer.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ResolveIterItem", "base_resolved, ctx", py__ResolveIterItem,
                    "Resolve the items generated when iterating over an obj",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ResolveGetAttr", "base_found, part, ctx", py__ResolveGetAttr,
                    "Resolve a .name.  The initial . should be included", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ResolveCall", "base_resolved, trailer, ctx", py__ResolveCall,
                    " Resolve a call trailer ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ResolveSingleCallable", "call_info, trailer, ctx", py__ResolveSingleCallable,
                    " Resolve the call of one callable ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("GetDefsInvokedWhenCalled", "obj_resolved, include_base_object=False, ctx=None",
                    py_GetDefsInvokedWhenCalled,
                    " The defs that run when one of the objects is called, mapped to it ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_AddResolvedsForTypeHint", "resolved, single, ctx",
                    py__AddResolvedsForTypeHint, "Add to resolved set for single resolved info",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_ReplaceTypingConstructs", "resolved, ctx", py__ReplaceTypingConstructs,
                    "Replace any hints in the resolved set with the classes and instances\nthey "
                    "resolve to. Also expands AnyStr",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN(
        "_ResolveTypeHintTerm", "hint_term, ctx, ignore_set=None", py__ResolveTypeHintTerm,
        "Resolve a simple type hint to a set of classes and instances. If ignore_set\nis not None, "
        "any single in it is removed from the return set, which guards\nagainst the infinite "
        "recursion with _ReplaceTypingConstructs when a type hint\nresolves to itself.",
        PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_AddResolvedsForNode", "resolved, node, loc, scope, ctx",
                    py__AddResolvedsForNode, " Add to resolved set for an expression node ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_AddResolvedsForOperatorExpressionNode", "resolved, op_node, loc, scope, ctx",
                    py__AddResolvedsForOperatorExpressionNode,
                    " Add to resolved set for an operator expression ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_FindResolvedForOrTypingUnionExpr", "op_node, loc, scope, ctx",
                    py__FindResolvedForOrTypingUnionExpr,
                    " The typing union of a class union expression, or None ",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_FindResolvedForUnaryOperator", "op_str, term_node, loc, scope, ctx",
                    py__FindResolvedForUnaryOperator,
                    " Resolve a unary operator applied to a node ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_FindResolvedsForSlotResult", "exp_resolved, slot_str, arg_value_node, ctx",
                    py__FindResolvedsForSlotResult,
                    " Resolve the call of an operand's slot method ", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_END};

}  // namespace duvadera::inferencecore
