// CCompletionsMaker: construction and the build driver (reduction, the
// keyword restriction, the special-cased types and the scope-record walks).
#include "duvadera/completionsmaker/internal.h"

namespace duvadera::completionsmaker {

namespace {

namespace fs = familysupport;
namespace ic = inferencecore;
namespace is = inferencestate;
namespace sd = symboldata;
namespace sf = specialforms;

// The flag of an argument: its truth value, or `fallback` when not given.
int Truth(PyObject *arg, int fallback, int *out) {
    // A null `arg` means the caller left the argument out. An explicit None is not null and goes
    // on to FlagFromPython, so callers that want None to mean "not given" have to map it to null
    // themselves.
    if (!arg) {
        *out = fallback;
        return 0;
    }
    return fs::FlagFromPython(arg, out);
}

// Takes exact dicts only, so an instance of a dict subclass is refused like any other type.
int CheckDictOrNone(PyObject *o) {
    if (o == Py_None || PyDict_CheckExact(o)) return 0;
    return PyRt_RaiseExpected("dict", o);
}

// The engine as a core (a None engine fails as its attribute look-up would).
ic::CInferenceCore *Engine(CCompletionsMaker *self, const char *attr) {
    // The field is tested for null as well as None, so both end in the same AttributeError. `attr`
    // only serves to name the attribute in that message.
    if (self->_fEngine == Py_None || !self->_fEngine) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", attr);
        return nullptr;
    }
    return reinterpret_cast<ic::CInferenceCore *>(self->_fEngine);
}
// The cast is unchecked. It relies on the constructor, which stores an engine only if it is None
// or a CInferenceCore.
const ic::CInferenceCore_Table *EngineTable(ic::CInferenceCore *core) {
    return reinterpret_cast<const ic::CInferenceCore_Table *>(core->base.vtab);
}

sd::CSingleResolvedInfo *Single(PyObject *o) {
    return reinterpret_cast<sd::CSingleResolvedInfo *>(o);
}

// The special-cased types' names for the reduced set.
int AddSpecialCasedNames(CCompletionsMaker *self, PyObject *reduced, PyObject *ctx) {
    // The maker passes itself along, so the support can add its names to this maker. The object
    // returned only signals success and is dropped.
    PyRtRef support(ic::EngineSpecialCasedTypesSupport(self->_fEngine));
    if (!support) return -1;
    if (!PyObject_TypeCheck(support.get(), sf::CSpecialCasedTypesSupport_Type))
        return PyRt_RaiseCannotConvert(support.get(), sf::CSpecialCasedTypesSupport_Type);
    auto *s = reinterpret_cast<sf::CSpecialCasedTypesSupport *>(support.get());
    auto *tab = reinterpret_cast<const sf::CSpecialCasedTypesSupport_Table *>(s->base.vtab);
    PyObject *r = tab->AddCompletions(s, reduced, reinterpret_cast<PyObject *>(self), ctx);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

}  // namespace

int CCompletionsMaker_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "engine", "visible_from", "for_attrib", "leaf_only",
                 "invocation_keyword_args_only", "include_builtins", "include_used",
                 "fully_scoped_dict", "resolved_dict", "incomplete_dict",
                 "rewrite_scope_if_instance_scope");
    // One slot per argument in the order of the spec; only `engine` is required, and a slot left
    // null means the argument was not passed.
    PyObject *a[11];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    if (fs::InitDisposable(o) < 0) return -1;
    auto *self = reinterpret_cast<CCompletionsMaker *>(o);
    PyObject *engine = a[0];
    PyObject *visible_from = a[1] ? a[1] : Py_None;
    int keyword_only;
    // This flag is read first because other defaults hang on it: for_attrib defaults to its
    // opposite, leaf_only to its value, and include_builtins to the opposite of for_attrib. With
    // only an engine given, the three come out as 1, 0, 0; with invocation_keyword_args_only=True
    // alone they come out as 0, 1, 1.
    if (Truth(a[4], 0, &keyword_only) < 0) return -1;
    int for_attrib, leaf_only, include_builtins, include_used, rewrite;
    // For the three flags with derived defaults, None counts as not given, so a caller can pass
    // None to get the derived value.
    bool for_attrib_given = a[2] && a[2] != Py_None;
    if (Truth(for_attrib_given ? a[2] : nullptr, !keyword_only, &for_attrib) < 0) return -1;
    bool leaf_only_given = a[3] && a[3] != Py_None;
    if (Truth(leaf_only_given ? a[3] : nullptr, keyword_only, &leaf_only) < 0) return -1;
    bool builtins_given = a[5] && a[5] != Py_None;
    if (Truth(builtins_given ? a[5] : nullptr, !for_attrib, &include_builtins) < 0) return -1;
    // Both types are checked before either field is stored, because later code casts the engine
    // without checking it again.
    if (engine != Py_None && !PyObject_TypeCheck(engine, ic::CInferenceCore_Type))
        return PyRt_RaiseCannotConvert(engine, ic::CInferenceCore_Type);
    if (visible_from != Py_None && !PyObject_TypeCheck(visible_from, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(visible_from, sd::CFullyScopedName_Type);
    // Each field is replaced with Py_XSETREF, so running __init__ again on the same object
    // releases the earlier values instead of leaking them.
    Py_XSETREF(self->_fEngine, Py_NewRef(engine));
    Py_XSETREF(self->_fVisibleFrom, Py_NewRef(visible_from));
    if (Truth(a[6], 0, &include_used) < 0) return -1;
    self->_fForAttrib = for_attrib;
    self->_fLeafOnly = leaf_only;
    self->_fInvocationKeywordArgsOnly = keyword_only;
    self->_fIncludeBuiltins = include_builtins;
    self->_fIncludeUsed = include_used;
    // The caller's dicts are kept by reference, not copied, so whatever is written through these
    // fields shows up in the caller's own objects. An omitted dict is stored as None.
    PyObject *dicts[3] = {a[7] ? a[7] : Py_None, a[8] ? a[8] : Py_None, a[9] ? a[9] : Py_None};
    PyObject **fields[3] = {&self->_fFullyScopedDict, &self->_fResolvedDict,
                            &self->_fIncompleteDict};
    for (int i = 0; i < 3; ++i) {
        if (CheckDictOrNone(dicts[i]) < 0) return -1;
        Py_XSETREF(*fields[i], Py_NewRef(dicts[i]));
    }
    if (Truth(a[10], 1, &rewrite) < 0) return -1;
    self->_fRewriteScopesIfInstanceScope = rewrite;
    // None stands for "no restriction computed yet", which differs from an empty set: the first
    // keyword restriction replaces None, while later ones are intersected with the set already
    // there.
    Py_XSETREF(self->_fOnlyTheseNames, Py_NewRef(Py_None));
    if (fs::SetField(&self->_fIsDefinedSupport, NewIsDefinedSupport(engine)) < 0) return -1;
    return fs::SetField(&self->_fCompletionsDict, PyDict_New());
}

PyObject *Maker_Build(CCompletionsMaker *self, PyObject *resolved, PyObject *ctx) {
    // Holds a reference to the context for the whole build. When the caller passes None, one new
    // context is made here and shared by every step below.
    PyRtRef context(Py_NewRef(ctx));
    if (ctx == Py_None) {
        ic::CInferenceCore *core = Engine(self, "NewContext");
        if (!core) return nullptr;
        context.reset(EngineTable(core)->NewContext(core, 0, nullptr));
        if (!context) return nullptr;
    }
    // Depth 0 marks the outermost call, the only depth at which the keyword restriction is
    // computed.
    PyObject *r = Maker_AddAllNamesFromResolved(self, resolved, 0, context.get());
    if (!r) return nullptr;
    Py_DECREF(r);
    Py_RETURN_NONE;
}

PyObject *Maker_AddAllNamesFromResolved(CCompletionsMaker *self, PyObject *resolved,
                                        Py_ssize_t depth, PyObject *ctx) {
    if (!PyRt_ArgTypeTest(resolved, &PySet_Type, true, "resolved", false) ||
        !PyRt_ArgTypeTest(ctx, is::CInferContext_Type, true, "ctx", false))
        return nullptr;
    // The special-cased types hand records back here: a cycle among them
    // ends in RecursionError.
    PyRtRecursionGuard guard(" while adding completion names");
    if (!guard.ok()) return nullptr;
    ic::CInferenceCore *core = Engine(self, "ReduceResolved");
    if (!core) return nullptr;
    ic::CInferenceCore_ReduceResolved_opt opt = {3, 0, 0, ctx};
    PyRtRef reduced(EngineTable(core)->ReduceResolved(core, resolved, 0, &opt));
    if (!reduced) return nullptr;
    // The raising helper returns an int for use in int functions; the comma expression turns that
    // into the null pointer this function has to return.
    if (!PySet_Check(reduced.get())) return PyRt_RaiseExpected("set", reduced.get()), nullptr;
    // Leaving here on an empty set also skips the restriction step, so _fOnlyTheseNames keeps its
    // earlier value instead of becoming an empty set.
    if (PySet_GET_SIZE(reduced.get()) == 0) Py_RETURN_NONE;
    // The restriction is set before either of the adding steps below runs. Calls at a greater
    // depth leave it alone, so records handed back during a build do not narrow it by their own
    // parameters.
    if (self->_fInvocationKeywordArgsOnly && depth == 0) {
        PyRtRef names(Maker_FindInvocationKeywordArgs(self, reduced.get(), ctx));
        if (!names) return nullptr;
        if (self->_fOnlyTheseNames == Py_None) {
            Py_XSETREF(self->_fOnlyTheseNames, names.release());
        } else {
            // Repeated builds on one maker keep only the names common to all of them: if the first
            // found {a, b} and the second finds {b, c}, {b} remains.
            PyObject *narrowed = PyNumber_And(self->_fOnlyTheseNames, names.get());
            if (!narrowed) return nullptr;
            Py_XSETREF(self->_fOnlyTheseNames, narrowed);
        }
    }
    // The special-cased types get the reduced set as a whole, whereas the walk below takes its
    // records one at a time.
    if (AddSpecialCasedNames(self, reduced.get(), ctx) < 0) return nullptr;
    int rc = ForEachInSet(reduced.get(), [&](PyObject *single) {
        PyRtRef iter(GetScopeIterImpl(reinterpret_cast<PyObject *>(self), single, ctx));
        if (!iter) return -1;
        // None means the record has no scope to walk. It is passed over, and the other records
        // still contribute.
        if (iter.get() == Py_None) return 0;
        PyObject *r = Maker_AddToCompletionNames(self, iter.get(), ctx);
        if (!r) return -1;
        Py_DECREF(r);
        return 0;
    });
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *Maker_GetScopeIter(CCompletionsMaker *self, PyObject *single_r, PyObject *ctx) {
    if (!PyRt_ArgTypeTest(single_r, sd::CSingleResolvedInfo_Type, false, "single_r", false))
        return nullptr;
    // Turns the record into a location and a scope name, then asks the engine for an iterator over
    // that scope. The location starts as the record's own, and only the literal branch replaces
    // it. The order of the tests matters, since the first that matches decides the scope.
    sd::CSingleResolvedInfo *s = Single(single_r);
    const sd::CSingleResolvedInfo_Table *tab = s->vtab;
    PyRtRef loc(Py_NewRef(s->loc)), scope;
    int test = tab->IsModule(s);
    if (test < 0) return nullptr;
    if (test) {
        scope.reset(PyUnicode_FromString(""));
    } else if (s->kind == 'c' || s->kind == 'D' || sd::IsDefKind(s->kind)) {
        scope.reset(tab->GetDefinedScopeName(s));
    } else if ((test = tab->IsLiteral(s)) != 0) {
        // The branch is entered on any nonzero result, so an error (-1) arrives here too and must
        // be returned before the record is read as a literal. Only 0 moves on to the next test.
        // The instance and type hint branches work the same way.
        if (test < 0) return nullptr;
        if (!PyBytes_Check(s->ibytes)) return PyRt_RaiseExpected("bytes", s->ibytes), nullptr;
        PyRtRef lit(sd::UnpackLiteralInfo(s->ibytes));
        if (!lit) return nullptr;
        PyRtRef type_name(PySequence_GetItem(lit.get(), 0));
        if (!type_name) return nullptr;
        PyRtRef loc_cache(ic::EngineLocationCache(self->_fEngine));
        if (!loc_cache) return nullptr;
        if (!PyObject_TypeCheck(loc_cache.get(), sd::CLocationCache_Type))
            return PyRt_RaiseCannotConvert(loc_cache.get(), sd::CLocationCache_Type), nullptr;
        auto *lc = reinterpret_cast<sd::CLocationCache *>(loc_cache.get());
        // A literal's type is looked up in the built-in module, not in the file where the literal
        // stands. For a literal whose type name is `str`, the walk covers the instance scope of
        // `str` at the built-in location.
        loc.reset(lc->Table()->GetBuiltinLoc(lc));
        if (!loc) return nullptr;
        scope.reset(type_name.get() == Py_None ? Py_NewRef(Py_None)
                                               : sd::GetInstanceNameForClass(type_name.get()));
    } else if ((test = tab->IsInstance(s)) != 0) {
        if (test < 0) return nullptr;
        // An instance is walked through the instance scope of its class, under the record's own
        // location. Without a class name the scope becomes None and nothing is walked.
        PyRtRef cls(tab->GetClassNameOfInstance(s));
        if (!cls) return nullptr;
        scope.reset(cls.get() == Py_None ? Py_NewRef(Py_None)
                                         : sd::GetInstanceNameForClass(cls.get()));
    } else if ((test = tab->IsTypeHint(s)) != 0) {
        if (test < 0) return nullptr;
        PyRtRef hint(tab->GetTypeHintBytes(s));
        if (!hint) return nullptr;
        // A hint is used as a class name only if IsSingleNameToken accepts it; any other hint
        // gives no scope. A None hint is answered with False directly, so the check is never
        // called with it.
        PyRtRef single_name(hint.get() == Py_None
                                ? Py_NewRef(Py_False)
                                : PyObject_CallMethodOneArg(gSymbolDataModule,
                                                            PYRT_NAME("IsSingleNameToken"),
                                                            hint.get()));
        if (!single_name) return nullptr;
        int yes = PyObject_IsTrue(single_name.get());
        if (yes < 0) return nullptr;
        scope.reset(yes ? sd::GetInstanceNameForClass(hint.get()) : Py_NewRef(Py_None));
    } else {
        scope.reset(Py_NewRef(Py_None));
    }
    // One test covers all the branches: a null scope is an error raised by whichever helper was to
    // produce it, while None is a valid "nothing to walk" result.
    if (!scope) return nullptr;
    if (scope.get() == Py_None) Py_RETURN_NONE;
    // The first four entries are positional, counting the engine as receiver, and the last three
    // are matched by position with `kwnames`. Adding or moving an entry means changing the count
    // of 4 or the names tuple with it.
    PyObject *args[] = {self->_fEngine,
                        loc.get(),
                        scope.get(),
                        self->_fForAttrib ? Py_True : Py_False,
                        self->_fIncludeBuiltins ? Py_True : Py_False,
                        self->_fLeafOnly ? Py_True : Py_False,
                        ctx};
    static PyObject *kwnames;  // kept for the process
    // If building the tuple fails, the pointer stays null and the next call tries again.
    if (!kwnames) kwnames = Py_BuildValue("(sss)", "include_builtins", "leaf_only", "ctx");
    if (!kwnames) return nullptr;
    return PyObject_VectorcallMethod(PYRT_NAME("ScopeRecordIter"), args,
                                     4 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
}

PyObject *Maker_GetCompletionsDict(CCompletionsMaker *self) {
    // Hands out a new reference to the live dict, not a copy, so names added later appear in it
    // and changes made by the caller reach the maker.
    return Py_NewRef(self->_fCompletionsDict);
}

// An instance of another class (a native stand-in with a dictionary of its
// own) may hold a replacement of the method.
PyObject *GetScopeIterImpl(PyObject *builder, PyObject *single_r, PyObject *ctx) {
    // Only the exact type takes the direct call. A subclass goes through the attribute look-up
    // below, so its override of _GetScopeIter is honoured.
    if (Py_IS_TYPE(builder, &CCompletionsMaker_Type_obj))
        return Maker_GetScopeIter(reinterpret_cast<CCompletionsMaker *>(builder), single_r, ctx);
    PyObject *args[] = {builder, single_r, ctx};
    PyObject *method = PYRT_NAME("_GetScopeIter");
    return method ? PyObject_VectorcallMethod(method, args, 3, nullptr) : nullptr;
}

}  // namespace duvadera::completionsmaker
