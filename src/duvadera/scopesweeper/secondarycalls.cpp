// The call items of a secondary scan: what a called expression can invoke,
// the info bytes of the arguments written where the call was made, the
// argument info keys of the callees' derived records, and the type variables
// a call of a generic class's method binds on its object.
#include "duvadera/scopesweeper/secondary.h"

namespace duvadera::scopesweeper::secondary {

namespace {

// Consumes the reference it is given, so it can wrap a call that returns a new one directly; a
// borrowed object must not be passed. A null result of that call comes out as -1 with its error
// still set, and None counts as false.
inline int Truth(PyObject *r) {
    if (!r) return -1;
    int t = r == Py_True ? 1 : r == Py_False || r == Py_None ? 0 : PyObject_IsTrue(r);
    Py_DECREF(r);
    return t;
}

// Whether a reason equals one of the reason constants of the context's class.
int ReasonIs(PyObject *ctx, PyObject *reason, const char *name) {
    // The constant is read off the context object by name on each call. The answer is Equal's:
    // nonzero positive for a match, 0 for none, negative with an error, so callers must test for
    // the error before they use it as a truth value.
    PyRtRef value(PyObject_GetAttrString(ctx, name));
    if (!value) return -1;
    return Equal(reason, value.get());
}

PyObject *Literal(const char *type_name) {
    PyRtRef name(PyUnicode_FromString(type_name));
    return name ? sd::BuildLiteralInfo(name.get(), Py_None) : nullptr;
}

// Takes its own reference to the location cache before calling into it, because the call can run
// Python code that rebinds the shared attribute. The result is a new reference, or null with an
// error, which is the form Truth accepts.
PyObject *LocCacheCall(SS *s, const char *method, std::initializer_list<PyObject *> args) {
    Shared *sh = SharedOf(s->_fSharedObjects, "fLocCache");
    if (!sh) return nullptr;
    PyRtRef lc(Py_NewRef(sh->fLocCache));
    return CallMethod(lc.get(), method, args);
}

// Gives the caller a reference to drop, so the typing support stays alive through the call made on
// it even if the shared field is rebound meanwhile.
PyObject *Typing(SS *s) {
    Shared *sh = SharedOf(s->_fSharedObjects, "fTypingSupport");
    return sh ? Py_NewRef(sh->fTypingSupport) : nullptr;
}

// GetClassDetails of the typing support, by attribute: the interface's slot
// is abstract and a Python implementation answers only by name.
PyObject *ClassDetails(SS *s, PyObject *resolved, PyObject *ctx) {
    PyRtRef typing(Typing(s));
    return typing ? CallMethod(typing.get(), "GetClassDetails", {resolved, ctx}) : nullptr;
}

// The type-variable list of a class for a method found at `loc`: the stub
// list in a stub file, else the source list.
PyObject *TypeVarList(SS *s, PyObject *details, PyObject *loc) {
    // Which list applies depends on the file of the method, not on that of the class details: the
    // same details give the stub's variables for a method found in a stub and the source's for one
    // found in source.
    int pyi = Truth(LocCacheCall(s, "IsPyiLocation", {loc}));
    if (pyi < 0) return nullptr;
    PyRtRef list(PyObject_GetAttrString(details, pyi ? "fPyiOrderedTypeVars" : "fOrderedTypeVars"));
    if (!list) return nullptr;
    // A class without type variables gives an empty list, and the other branch copies. Callers
    // therefore get a fresh real list in both cases, may use the unchecked list macros on it, and
    // are not affected when the details change later.
    if (list.get() == Py_None) return PyList_New(0);
    return PySequence_List(list.get());
}

// The parameter records of a method's def info, its first one dropped:
// None when the signature gives none.
PyObject *MethodParams(PyObject *ibytes, PyObject **def_scope) {
    // Works in three steps: unpack the def info, split its signature to get the parenthesised
    // parameter text, and parse the inside of that text into records. The scope name goes out
    // through `def_scope` right after the first step, so it can be set even when a later step
    // fails and null is returned; the caller owns it either way.
    PyRtRef def(reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(ibytes, nullptr)));
    if (!def) return nullptr;
    auto *d = reinterpret_cast<sd::CDefInfo *>(def.get());
    if (def_scope) *def_scope = Py_NewRef(d->scope_name);
    PyRtRef split(CallModuleFunc(SymbolDataModule(), "SplitDefSignature", {d->signature}));
    if (!split) return nullptr;
    PyRtRef text(split.get() == Py_None ? Py_NewRef(Py_None) : PySequence_GetItem(split.get(), 0));
    if (!text) return nullptr;
    if (text.get() == Py_None || !PyUnicode_Check(text.get())) Py_RETURN_NONE;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
    // Strips the outer parentheses: for "(self, x)" n is 9 and the substring from 1 to 8 is "self,
    // x". A text of one character or none gives an empty string instead of a reversed range.
    PyRtRef inner(PyUnicode_Substring(text.get(), 1, n > 1 ? n - 1 : 1));
    if (!inner) return nullptr;
    PyRtRef args(CallModuleFunc(InferenceCoreModule(), "_ParseArgs", {inner.get(), Py_True}));
    if (!args) return nullptr;
    if (args.get() == Py_None) Py_RETURN_NONE;
    Py_ssize_t nargs = PyObject_Size(args.get());
    if (nargs < 0) return nullptr;
    if (nargs == 0) Py_RETURN_NONE;
    // Dropping the first record leaves an empty sequence for a method that takes only `self`,
    // which differs from the None given when there are no parameters to read. Callers have to cope
    // with both.
    return PySequence_GetSlice(args.get(), 1, nargs);
}

PyObject *TypeHintOf(PyObject *arg_def) {
    return PyObject_GetAttrString(arg_def, "type_hint");
}

}  // namespace

// Whether the context is incomplete for a reason a later try can mend: a
// scope not scanned yet, or the slice's end.
int PutOff(PyObject *ctx) {
    // Gives 1 when the reason is kCannotScan or kOutOfTime, 0 when the context is complete or
    // incomplete for some other reason, and -1 with an error. A 0 therefore does not prove the
    // context complete, which is why GetCallables clears the flag itself in that case.
    is::CInferContext *c = CtxOf(ctx);
    if (!c) return -1;
    if (!c->fIncomplete) return 0;
    // The reason is held because the attribute lookups on the context can run Python code that
    // replaces the field while it is being compared.
    PyRtRef reason(Py_NewRef(c->fReasonIncomplete));
    int hard = ReasonIs(ctx, reason.get(), "kCannotScan");
    return hard == 0 ? ReasonIs(ctx, reason.get(), "kOutOfTime") : hard;
}

// Whether what the scan misses at `loc` is an input of it: a project file
// other than its own (a module, at None, always is).
static int MissCounts(SS *s, PyObject *loc) {
    if (loc == Py_None) return 1;
    sr::CScopeRecord *prim = Primary(s);
    if (!prim) return -1;
    int same = Equal(loc, prim->loc);
    // One test takes both nonzero answers of Equal: an error goes out as -1, and a match gives 0,
    // since the scan's own file is not an outside input of it.
    if (same) return same < 0 ? -1 : 0;
    return Vt(s)->_AddDerivedFor(s, loc);
}

// The set is made on first use, and anything in the field that is not a set is replaced. Entries
// are (loc, scope, name) tuples, so noting the same miss twice leaves one entry.
static int AddMissed(SS *s, PyObject *loc, PyObject *scope, PyObject *name) {
    if (!s->_fNamesMissed || !PySet_Check(s->_fNamesMissed)) {
        PyRtRef fresh(PySet_New(nullptr));
        if (!fresh) return -1;
        Py_XSETREF(s->_fNamesMissed, fresh.release());
    }
    PyRtRef missed(PyTuple_Pack(3, loc, scope, name));
    return missed ? PySet_Add(s->_fNamesMissed, missed.get()) : -1;
}

// Gives 0 both when the miss was noted and when it does not count, and -1 on an error. It gives no
// positive result, and NoteMissedAlongBases relies on that when it treats any nonzero result as a
// failure.
int NoteMissed(SS *s, PyObject *loc, PyObject *scope, PyObject *name) {
    int counts = MissCounts(s, loc);
    return counts <= 0 ? counts : AddMissed(s, loc, scope, name);
}

// Whether the own record of the class `scope` of `loc` defines `name`: 1,
// 0, or -1 with an error.
static int ClassDefines(SS *s, PyObject *loc, PyObject *scope, PyObject *name) {
    // Asks only the record of the class itself and does not follow bases; walking them is the work
    // of NoteMissedAlongBases.
    sr::CInfoCache *cache = CacheOf(s->_fSharedObjects);
    if (!cache) return -1;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
    PyRtRef rec(CacheTab(cache)->GetScopeRecord(cache, loc, scope, 1, Py_None, 0));
    if (!rec) return -1;
    // A class without a record counts as not defining the name, so the caller notes the name as
    // missed there rather than taking it as found.
    if (rec.get() == Py_None) return 0;
    sr::CScopeRecord *r = RecOf(rec.get(), "type_equivs");
    PyRtRef ib(r ? sr::GetInfoBytes(r, name, nullptr, 0) : nullptr);
    if (!ib) return -1;
    return ib.get() != Py_None;
}

// Notes each of `names` (a tuple) missed in the project class `scope` of
// `loc` unless its own record defines it, and so in each class its lookup
// goes on to, in the order of its bases, up to the first that defines it: a
// definition written later in any of them changes what the lookup finds. A
// library class has only library bases, which do not change. The bases are
// those of the class details the lookup itself used, asked in its context.
static int NoteMissedAlongBases(SS *s, PyObject *loc, PyObject *scope, PyObject *names,
                                PyObject *ctx) {
    int project = Vt(s)->_AddDerivedFor(s, loc);
    if (project <= 0) return project;
    // Holds the names still being looked for. It starts with those the class itself lacks and
    // shrinks as bases are found to define them; once it is empty, no further class can affect the
    // lookup and the walk ends.
    PyRtRef pending(PyList_New(0));
    if (!pending) return -1;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); ++i) {
        PyObject *name = PyTuple_GET_ITEM(names, i);
        int defined = ClassDefines(s, loc, scope, name);
        if (defined < 0) return -1;
        if (defined) continue;
        if (NoteMissed(s, loc, scope, name) < 0 || PyList_Append(pending.get(), name) < 0)
            return -1;
    }
    if (PyList_GET_SIZE(pending.get()) == 0) return 0;
    // The class details are asked for with a set of resolved infos, so the class is wrapped in a
    // set of one.
    PyRtRef cls(reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForClass(loc, scope)));
    PyRtRef cls_set(cls ? PySet_New(nullptr) : nullptr);
    if (!cls_set || PySet_Add(cls_set.get(), cls.get()) < 0) return -1;
    PyRtRef details(ClassDetails(s, cls_set.get(), ctx));
    if (!details) return -1;
    if (!PyObject_TypeCheck(details.get(), ic::CClassDetails_Type)) return 0;
    PyObject *all = reinterpret_cast<ic::CClassDetails *>(details.get())->fAllBaseDetailsList;
    if (!all || !PyList_Check(all)) return 0;
    // The walk goes over a copy, which owns its items. The calls made for each base can run Python
    // code, and a change to the details' own list would otherwise pull entries from under the
    // loop.
    PyRtRef bases(PyList_GetSlice(all, 0, PyList_GET_SIZE(all)));
    if (!bases) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bases.get()); ++i) {
        PyObject *base = PyList_GET_ITEM(bases.get(), i);
        if (!PyObject_TypeCheck(base, ic::CClassDetails_Type)) continue;
        PyObject *primary = reinterpret_cast<ic::CClassDetails *>(base)->fPrimarySingle;
        if (!primary || primary == Py_None) continue;
        PyRtRef single(Py_NewRef(primary));
        sd::CSingleResolvedInfo *r = SingleOf(single.get());
        if (!r) return -1;
        PyRtRef base_scope(r->vtab->GetDefinedScopeName(r));
        if (!base_scope) return -1;
        if (base_scope.get() == Py_None) continue;
        // A name this base defines is found here: the bases after it are
        // not looked in for it.
        for (Py_ssize_t k = PyList_GET_SIZE(pending.get()); k-- > 0;) {
            // The walk goes from the end because deleting entry k shifts the entries after it.
            // Take pending as __init__, __new__ and a base that defines only __new__: k = 1 is
            // deleted, k = 0 is noted as missed in that base, and the next base is asked about
            // __init__ alone.
            PyObject *name = PyList_GET_ITEM(pending.get(), k);
            int defined = ClassDefines(s, r->loc, base_scope.get(), name);
            if (defined < 0) return -1;
            // Both branches give 0 on success and nonzero on an error, so a single test covers the
            // deletion and the note. NoteMissed leaves out bases whose files do not count, so they
            // can be passed here unfiltered.
            if (defined ? PySequence_DelItem(pending.get(), k)
                        : NoteMissed(s, r->loc, base_scope.get(), name))
                return -1;
        }
        if (PyList_GET_SIZE(pending.get()) == 0) break;
    }
    return 0;
}

// Splits a called name that is an attribute of an object (`mod.f`,
// `Sub.make`, `obj.method()`'s `obj.method`) into the object's text and the
// attribute's name (`attr` may be null): 1, 0 for any other name, -1 with
// an error.
static int SplitAttributeCallee(PyObject *name, PyRtRef *obj, PyRtRef *attr) {
    // For `a.b.c` the last part is `.c`, so `attr` becomes `c` and the other parts are joined back
    // into `a.b`. A plain name has fewer than two parts and gives 0, as does a text whose last
    // part is a call or a subscript.
    PyRtRef parts, last;
    Py_ssize_t n = TrailerParts(name, &parts, &last);
    if (n < 2) return n < 0 ? -1 : 0;
    Py_ssize_t len = PyUnicode_GET_LENGTH(last.get());
    // A length below 2 would be a dot with no name after it; refusing it here means the substring
    // taken below is not empty.
    if (len < 2 || PyUnicode_READ_CHAR(last.get(), 0) != '.') return 0;
    if (attr) {
        attr->reset(PyUnicode_Substring(last.get(), 1, len));
        if (!*attr) return -1;
    }
    PyRtRef head(PySequence_GetSlice(parts.get(), 0, n - 1));
    PyRtRef empty(head ? PyUnicode_New(0, 0) : nullptr);
    obj->reset(empty ? PyUnicode_Join(empty.get(), head.get()) : nullptr);
    return *obj ? 1 : -1;
}

// A callee that resolved to nothing: when it is an attribute (`mod.f`,
// `mod.K`, `K.make`, `obj.method`) of a module, a class or an instance,
// that module missed the name, or the class and the bases its lookup went
// through.
static int NoteCalleeMissed(SS *s, PyObject *name, PyObject *ctx) {
    // Splits the callee, resolves the object in front of the attribute, and notes the attribute
    // for each thing the object can be. A plain name, or an object that itself does not resolve,
    // notes nothing and gives 0.
    PyRtRef obj, attr;
    int split = SplitAttributeCallee(name, &obj, &attr);
    if (split <= 0) return split;
    PyRtRef resolved(Vt(s)->_ResolveInThisScope(s, obj.get(), 1, ctx));
    if (!resolved) return -1;
    if (resolved.get() == Py_None) return 0;
    PyRtRef it(PyObject_GetIter(resolved.get()));
    if (!it) return -1;
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef ref(o);
        sd::CSingleResolvedInfo *r = SingleOf(o);
        if (!r) return -1;
        int module = r->vtab->IsModule(r);
        // Each kind is asked only if the one before answered 0. An error leaves the later ones at
        // 0, so the combined test below finds it, and no further question is put while an error is
        // set.
        int cls = module == 0 ? r->vtab->IsClass(r) : 0;
        int inst = module == 0 && cls == 0 ? r->vtab->IsInstance(r) : 0;
        if (module < 0 || cls < 0 || inst < 0) return -1;
        PyRtRef scope;
        if (module)
            scope.reset(Py_NewRef(*sd::kModuleScopeName));
        else if (cls)
            scope.reset(r->vtab->GetDefinedScopeName(r));
        else if (inst)
            scope.reset(r->vtab->GetClassNameOfInstance(r));
        else
            continue;
        if (!scope) return -1;
        if (scope.get() == Py_None) continue;
        // A module has no bases, so the name is noted in it directly; a class, or the class of an
        // instance, goes through the walk along its bases.
        if (module) {
            if (NoteMissed(s, r->loc, scope.get(), attr.get()) < 0) return -1;
            continue;
        }
        PyRtRef names(PyTuple_Pack(1, attr.get()));
        if (!names || NoteMissedAlongBases(s, r->loc, scope.get(), names.get(), ctx) < 0) return -1;
    }
    // PyIter_Next gives null both at the end and on an error, so the error state has to be checked
    // after the loop. The other loops of this kind here end with the same test.
    return PyErr_Occurred() ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Callables

PyObject *AddMethodToResolved(SS *s, PyObject *loc, PyObject *scope_name, PyObject *method_name,
                              PyObject *resolved, PyObject *ctx) {
    // Changes the caller's set in place, so it must be handed a set that is free to change;
    // GetCallables copies the core's set before it calls this. Only results that are definitions
    // are added, so an attribute of that name bound to some other value is left out.
    if (!PySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), nullptr;
    PyRtRef term(sd::FullyScopedName(loc, scope_name, method_name));
    PyRtRef found(term ? CoreResolve(s->_fSharedObjects, term.get(), ctx) : nullptr);
    PyRtRef it(found ? PyObject_GetIter(found.get()) : nullptr);
    if (!it) return nullptr;
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef ref(o);
        sd::CSingleResolvedInfo *r = SingleOf(o);
        int d = r ? r->vtab->IsDef(r) : -1;
        if (d < 0 || (d && PySet_Add(resolved, o) < 0)) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// Starts from what the term resolves to and reduces it to things with parameters. Definitions and
// type hints stay, a class is replaced by its `__init__` and `__new__`, an instance by its class's
// `__call__`, and other results are dropped. None means try again later; an empty set means that
// nothing callable was found.
PyObject *GetCallables(SS *s, PyObject *fully_scoped, PyObject *ctx) {
    is::CInferContext *c = CtxOf(ctx);
    if (!c) return nullptr;
    // `c` is a plain pointer into the context, so the context is held while the lookups below can
    // run other code.
    PyRtRef hold_ctx(Py_NewRef(ctx));
    PyRtRef resolved(CoreResolve(s->_fSharedObjects, fully_scoped, ctx));
    if (!resolved) return nullptr;
    if (c->fIncomplete) {
        int hard = PutOff(ctx);
        if (hard < 0) return nullptr;
        if (hard) {
            // On an earlier try the callee is put off. On the final try the work goes on with what
            // was resolved so far, unless the context was abandoned, in which case None is given
            // even then.
            if (!s->_fFinalTry || c->abandoned) Py_RETURN_NONE;
        } else {
            // A reason that a later try cannot mend is cleared, so the test of fIncomplete after
            // each constructor lookup sees only what that lookup caused.
            PyRtRef r(c->vtab->ClearIncomplete(c));
            if (!r) return nullptr;
        }
    }
    // The core's set is never changed: the first change works on a copy.
    PyRtRef callables(Py_NewRef(resolved.get()));
    // Copies on the first change and does nothing after that. The loop below iterates `resolved`
    // while `callables` is being changed; without the copy it would alter the set it is iterating,
    // which Python refuses, and would also change the core's result.
    auto own = [&]() -> int {
        if (callables.get() != resolved.get()) return 0;
        callables.reset(PySet_New(resolved.get()));
        return callables ? 0 : -1;
    };
    PyObject *init = PYRT_NAME(".__init__");
    PyObject *new_ = init ? PYRT_NAME(".__new__") : nullptr;
    PyObject *call = new_ ? PYRT_NAME("__call__") : nullptr;
    if (!call) return nullptr;
    static PyObject *ctors;  // ("__init__", "__new__"), kept for the process
    // These are the plain method names, for lookups in class records. The dotted forms above are
    // for resolving a constructor through the instance name of its class.
    if (!ctors) {
        PyObject *init_name = PYRT_NAME("__init__");
        PyObject *new_name = init_name ? PYRT_NAME("__new__") : nullptr;
        ctors = new_name ? PyTuple_Pack(2, init_name, new_name) : nullptr;
        if (!ctors) return nullptr;
    }
    PyRtRef it(PyObject_GetIter(resolved.get()));
    if (!it) return nullptr;
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef ref(o);
        sd::CSingleResolvedInfo *r = SingleOf(o);
        if (!r) return nullptr;
        int d = r->vtab->IsDef(r);
        if (d == 0) d = r->vtab->IsTypeHint(r);
        if (d < 0) return nullptr;
        // A class or an instance is taken out here and what it invokes is added further down. When
        // the result holds only definitions and hints, no copy is made and the core's own set is
        // returned, so callers must not change what they get.
        if (!d && (own() < 0 || PySet_Discard(callables.get(), o) < 0)) return nullptr;
        int cls = r->vtab->IsClass(r);
        if (cls < 0) return nullptr;
        if (cls) {
            PyRtRef name(r->vtab->GetDefinedScopeName(r));
            PyRtRef inst(name ? sd::GetInstanceNameForClass(name.get()) : nullptr);
            if (!inst) return nullptr;
            for (PyObject *method : {init, new_}) {
                PyRtRef term(sd::FullyScopedName(r->loc, inst.get(), method));
                PyRtRef found(term ? CoreResolve(s->_fSharedObjects, term.get(), ctx) : nullptr);
                if (!found) return nullptr;
                // Here any incompleteness puts the callee off, not just the two reasons PutOff
                // knows. On the final try a partial result is kept, so a class may end up with
                // only one of its two constructors.
                if (c->fIncomplete && (!s->_fFinalTry || c->abandoned)) Py_RETURN_NONE;
                if (PySet_GET_SIZE(found.get()) == 0) continue;
                if (own() < 0 || _PySet_Update(callables.get(), found.get()) < 0) return nullptr;
            }
            // Noted even when a constructor was found, because the one found may be inherited. A
            // class that defines `__init__` but not `__new__` has `__new__` noted as missed, since
            // adding it later would change what the call invokes.
            if (name.get() != Py_None &&
                NoteMissedAlongBases(s, r->loc, name.get(), ctors, ctx) < 0)
                return nullptr;
            continue;
        }
        int inst = r->vtab->IsInstance(r);
        if (inst < 0) return nullptr;
        if (inst) {
            PyRtRef cls_name(r->vtab->GetClassNameOfInstance(r));
            if (!cls_name || own() < 0) return nullptr;
            // The class name of the instance is the scope searched, and the set passed is the copy
            // that own() made just above, because the method adds to it in place.
            PyRtRef done(
                Vt(s)->_AddMethodToResolved(s, r->loc, cls_name.get(), call, callables.get(), ctx));
            if (!done) return nullptr;
        }
    }
    if (PyErr_Occurred()) return nullptr;
    return callables.release();
}

// Builds (derived record, callable, second item of the __DerivedInfo pair) triples. Callables in
// files that take no derived information are left out, as are those without a derived record, so
// the list can be shorter than the set and positions in the two do not correspond.
PyObject *GetDerivedListForCallables(SS *s, PyObject *resolved, PyObject *ctx) {
    PyRtRef list(PyList_New(0));
    PyRtRef it(list ? PyObject_GetIter(resolved) : nullptr);
    if (!it) return nullptr;
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef ref(o);
        sd::CSingleResolvedInfo *r = SingleOf(o);
        if (!r) return nullptr;
        int want = Vt(s)->_AddDerivedFor(s, r->loc);
        if (want <= 0) {
            if (want < 0) return nullptr;
            continue;
        }
        PyRtRef scope;
        int d = r->vtab->IsDef(r);
        if (d < 0) return nullptr;
        if (d) {
            scope.reset(r->vtab->GetDefinedScopeName(r));
            if (!scope) return nullptr;
        } else {
            int hint = r->vtab->IsTypeHint(r);
            if (hint < 0) return nullptr;
            if (!hint) continue;
            // Of the type hints only a named tuple stands for a call with recordable arguments.
            // Its information goes to the scope that holds the hint, whereas that of a definition
            // goes to the definition's own scope.
            PyRtRef cls(Vt(s)->_FindNamedTupleClassName(s, o));
            if (!cls) return nullptr;
            if (cls.get() == Py_None) continue;
            scope.reset(Py_NewRef(r->scope_name));
        }
        PyRtRef target(
            reinterpret_cast<PyObject *>(sd::FullyScopedForScopeName(r->loc, scope.get())));
        PyRtRef pair(target ? Vt(s)->__DerivedInfo(s, target.get(), ctx) : nullptr);
        if (!pair) return nullptr;
        // The items are read below with unchecked tuple macros, so the shape of the result is
        // established first.
        if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2)
            return PyRt_RaiseExpected("tuple", pair.get()), nullptr;
        PyObject *derived = PyTuple_GET_ITEM(pair.get(), 0);
        if (derived == Py_None) continue;
        PyRtRef triple(PyTuple_Pack(3, derived, o, PyTuple_GET_ITEM(pair.get(), 1)));
        if (!triple || PyList_Append(list.get(), triple.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    return list.release();
}

namespace {

// The context the arguments of a call are read in: what it reads goes to
// `c` as well, and it notes the module-level names it resolves: those bound
// to a value on the way, and whatever the value passed itself is.
PyObject *ArgsContext(is::CInferContext *c) {
    // The flags are set on the new subcontext alone, so the lookups made directly in `c`, such as
    // finding the callee, do not get them from here. On failure the subcontext is dropped and null
    // goes out with the error.
    is::CInferContext_SubContext_opt opt = {0, 0};
    PyObject *sub = c->vtab->SubContext(c, &opt);
    is::CInferContext *a = sub ? CtxOf(sub) : nullptr;
    if (!a) return Py_XDECREF(sub), nullptr;
    a->fNoteNamesRead = is::kNoteBoundNames | is::kNoteValueTerms;
    return sub;
}

}  // namespace

// Goes through the reads the context has seen, keeps those in other files that `wanted` accepts,
// and lets `make_row` turn each into a row. `wanted` answers 1, 0 or -1 and `make_row` gives a new
// reference or null. The result is a set of rows, None when there is nothing new, or null with an
// error.
PyObject *OtherFilesRows(SS *s, PyObject *ctx, int (*wanted)(PyObject *read),
                         PyObject *(*make_row)(PyObject *cache, PyObject *loc, PyObject *read)) {
    is::CInferContext *c = CtxOf(ctx);
    sr::CScopeRecord *prim = c ? Primary(s) : nullptr;
    if (!prim) return nullptr;
    PyRtRef hold_prim(Py_NewRef(s->fPrimaryInfo));
    PyRtRef scopes(SeenSet(c));
    if (!scopes || scopes.get() == Py_None) return scopes.release();
    if (!PyAnySet_Check(scopes.get())) return PyRt_RaiseExpected("set", scopes.get()), nullptr;
    // Each call of a scan reads the same returns and names again (a helper
    // called at every line): a read the scan noted already is not made into
    // a row again, which takes what the record gives through text scans.
    if (!s->_fRowsNoted || !PyDict_Check(s->_fRowsNoted)) {
        PyObject *fresh = PyDict_New();
        if (!fresh) return nullptr;
        Py_XSETREF(s->_fRowsNoted, fresh);
    }
    // Held because `wanted` and `make_row` may run code that rebinds the scanner's field during
    // the loop.
    PyRtRef noted(Py_NewRef(s->_fRowsNoted));
    PyRtRef rows, hold_cache;
    const Py_ssize_t size = PySet_GET_SIZE(scopes.get());
    Py_ssize_t pos = 0;
    PyObject *entry;
    Py_hash_t hash;
    int more;
    while ((more = NextSeenPair(scopes.get(), size, &pos, &entry, &hash)) > 0) {
        // The entry is borrowed from the set, so it is held until its row is made and its key
        // stored; `loc` and `read` are borrowed from it in turn.
        PyRtRef pair(Py_NewRef(entry));
        PyObject *loc = PyTuple_GET_ITEM(entry, 0), *read = PyTuple_GET_ITEM(entry, 1);
        int want = wanted(read);
        if (want <= 0) {
            if (want < 0) return nullptr;
            continue;
        }
        // The hash that came with the entry is reused for this test and for the store below, which
        // saves hashing the nested tuple again. The dictionary is shared by all callers of this
        // function, so an entry one filter has taken is not offered to another: the filters in use
        // must accept different kinds of reads.
        int had = _PyDict_Contains_KnownHash(noted.get(), entry, hash);
        int own = had == 0 ? Equal(loc, prim->loc) : 0;
        if (had < 0 || own < 0) return nullptr;
        if (had || own) continue;
        // The row set is made only when a first row is due. That is how a scan that finds nothing
        // new comes to return None without looking up the cache.
        if (!rows) {
            sr::CInfoCache *cache = CacheOf(s->_fSharedObjects);
            rows.reset(cache ? PySet_New(nullptr) : nullptr);
            if (!rows) return nullptr;
            hold_cache.reset(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
        }
        PyRtRef row(make_row(hold_cache.get(), loc, read));
        // The read is marked as noted only after its row exists and is in the set, so a row that
        // could not be made is not counted as done.
        if (!row || PySet_Add(rows.get(), row.get()) < 0 ||
            _PyDict_SetItem_KnownHash(noted.get(), entry, Py_None, hash) < 0)
            return nullptr;
    }
    if (more < 0) return nullptr;
    // Each read gives a row once per scan, so the caller has to store what it receives; asking
    // again would not bring the same rows back.
    return rows ? rows.release() : Py_NewRef(Py_None);
}

namespace {

// Whether the read is that of a module-level name (ArgsContext notes them).
int IsModuleNameRead(PyObject *read) {
    // Accepts an entry read of exactly two items, scope and name, whose scope is the module's top
    // level. Reads of returns are entry reads too and are turned away first, so they remain for
    // other filters.
    if (!sd::IsEntryRead(read) || PyTuple_GET_SIZE(read) != 2) return 0;
    int ret = sd::IsReturnRead(read);
    if (ret != 0) return ret < 0 ? -1 : 0;
    return sd::IsTopLevelModuleScope(PyTuple_GET_ITEM(read, 0));
}

// (loc, scope, name, what it was as read).
PyObject *NameRow(PyObject *cache, PyObject *loc, PyObject *read) {
    PyObject *name = PyTuple_GET_ITEM(read, 1);
    PyRtRef seen(sr::NameReadSeen(cache, loc, name));
    return seen ? PyTuple_Pack(4, loc, PyTuple_GET_ITEM(read, 0), name, seen.get()) : nullptr;
}

}  // namespace

int NoteArgNamesRead(SS *s, PyObject *args_ctx) {
    // A result of None means there are no new names to store and is a success; null is an error.
    PyRtRef rows(OtherFilesRows(s, args_ctx, IsModuleNameRead, NameRow));
    if (!rows || rows.get() == Py_None) return rows ? 0 : -1;
    sr::CInfoCache *cache = CacheOf(s->_fSharedObjects);
    if (!cache) return -1;
    PyRtRef hold_cache(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
    // The scan name and the location are held along with the cache, so the store below works on
    // values that stay alive even if the fields they came from are rebound while it runs.
    PyRtRef scan_name(Py_NewRef(reinterpret_cast<Shared *>(s->_fSharedObjects)->fDerivedScanName));
    PyRtRef loc(Py_NewRef(s->base.fLocation));
    return sr::NoteNameReads(hold_cache.get(), loc.get(), scan_name.get(), rows.get());
}

namespace {

// The classmethods among the callables of `derived_list` (as
// GetDerivedListForCallables gives it) that the call reaches through an
// object, `Sub.make(x)`, `obj.make(x)` or `cls.make(x)`, take that class
// (an instance's class) as their first argument, as Python binds them: an
// inherited factory's `cls()` then makes the subclass's instance. A list of
// (derived record, info bytes) pairs: none for the method's own class, which
// the first parameter is bound to already, and none for an engine that is
// not the native core (only it reads decorators).
PyObject *ClassMethodReceivers(SS *s, PyObject *name, PyObject *derived_list, PyObject *ctx) {
    // Works in three stages: pick the classmethods out of the triples, resolve the object they are
    // called on to classes, and for each method keep the classes other than its own. Each stage
    // that ends up empty returns the empty list, which the caller treats as nothing to add.
    PyRtRef out(PyList_New(0));
    ic::CInferenceCore *core = out ? CoreOf(s->_fSharedObjects) : nullptr;
    if (!core) return nullptr;
    PyObject *engine = reinterpret_cast<PyObject *>(core);
    if (!PyObject_TypeCheck(engine, ic::CInferenceCoreImpl_Type)) return out.release();
    PyRtRef hold_core(Py_NewRef(engine));
    PyRtRef triples(PySequence_Fast(derived_list, "derived_list must be a sequence"));
    PyRtRef methods(triples ? PyList_New(0) : nullptr);
    if (!methods) return nullptr;
    for (Py_ssize_t t = 0; t < PySequence_Fast_GET_SIZE(triples.get()); ++t) {
        PyObject *triple = PySequence_Fast_GET_ITEM(triples.get(), t);
        if (!PyTuple_Check(triple) || PyTuple_GET_SIZE(triple) != 3)
            return PyRt_RaiseExpected("tuple", triple), nullptr;
        sd::CSingleResolvedInfo *r = SingleOf(PyTuple_GET_ITEM(triple, 1));
        if (!r) return nullptr;
        int bound = r->vtab->IsBoundMethod(r);
        if (bound <= 0) {
            if (bound < 0) return nullptr;
            continue;
        }
        // The error value is -2, not the usual -1, so a plain test for a negative result would be
        // wrong here.
        int binding = ic::DecoratedMethodBinding(engine, PyTuple_GET_ITEM(triple, 1), ctx);
        if (binding == -2) return nullptr;
        if (binding == ic::kClassMethodBinding && PyList_Append(methods.get(), triple) < 0)
            return nullptr;
    }
    // Checked before the object's text is resolved, as most of the work below is needless for a
    // call that reaches no classmethod.
    if (PyList_GET_SIZE(methods.get()) == 0) return out.release();
    PyRtRef obj;
    int split = SplitAttributeCallee(name, &obj, nullptr);
    if (split <= 0) return split < 0 ? nullptr : out.release();
    // The object is resolved in the context passed in, which ScanCalledName makes the argument
    // context: the receiver counts as something the call passes, and the names read for it are
    // noted like those of the arguments.
    PyRtRef resolved(Vt(s)->_ResolveInThisScope(s, obj.get(), 1, ctx));
    if (!resolved) return nullptr;
    if (resolved.get() == Py_None) return out.release();
    // The classes the method is looked up through.
    PyRtRef classes(PyList_New(0));
    PyRtRef it(classes ? PyObject_GetIter(resolved.get()) : nullptr);
    if (!it) return nullptr;
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef ref(o);
        sd::CSingleResolvedInfo *x = SingleOf(o);
        if (!x) return nullptr;
        int cls = x->vtab->IsClass(x);
        int inst = cls == 0 ? x->vtab->IsInstance(x) : 0;
        if (cls < 0 || inst < 0) return nullptr;
        PyRtRef single;
        if (cls) {
            single.reset(Py_NewRef(o));
        } else if (inst) {
            // An instance is replaced by a resolved info for its class, since a classmethod
            // receives the class even when it is called through an object. From here on the list
            // holds classes only.
            PyRtRef cls_name(x->vtab->GetClassNameOfInstance(x));
            if (!cls_name) return nullptr;
            if (cls_name.get() == Py_None) continue;
            single.reset(reinterpret_cast<PyObject *>(
                sd::CreateSingleResolvedForClass(x->loc, cls_name.get())));
        } else {
            continue;
        }
        if (!single || PyList_Append(classes.get(), single.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    for (Py_ssize_t m = 0; m < PyList_GET_SIZE(methods.get()); ++m) {
        PyObject *triple = PyList_GET_ITEM(methods.get(), m);
        sd::CSingleResolvedInfo *r = SingleOf(PyTuple_GET_ITEM(triple, 1));
        PyRtRef defined(r ? r->vtab->GetDefinedScopeName(r) : nullptr);
        // The method's scope name ends in the method, so its parent is the defining class:
        // `Base.make` gives `Base`.
        PyRtRef own(defined ? sd::ParentScopeName(defined.get()) : nullptr);
        PyRtRef others(own ? PySet_New(nullptr) : nullptr);
        if (!others) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(classes.get()); ++i) {
            PyObject *c = PyList_GET_ITEM(classes.get(), i);
            sd::CSingleResolvedInfo *x = SingleOf(c);
            PyRtRef cls_name(x ? x->vtab->GetDefinedScopeName(x) : nullptr);
            if (!cls_name) return nullptr;
            // Both the file and the class name must match for the class to count as the method's
            // own. With `make` defined in `Base`, `Sub.make(x)` leaves `Sub` in the set and gives
            // a pair, while `Base.make(x)` leaves it empty and gives none.
            int same = Equal(x->loc, r->loc);
            if (same > 0) same = Equal(cls_name.get(), own.get());
            if (same < 0 || (!same && PySet_Add(others.get(), c) < 0)) return nullptr;
        }
        if (PySet_GET_SIZE(others.get()) == 0) continue;
        PyRtRef ib(Vt(s)->_GetInfoBytesForReducedResolved(s, others.get()));
        if (!ib) return nullptr;
        if (ib.get() == Py_None) continue;
        PyRtRef pair(PyTuple_Pack(2, PyTuple_GET_ITEM(triple, 0), ib.get()));
        if (!pair || PyList_Append(out.get(), pair.get()) < 0) return nullptr;
    }
    return out.release();
}

// Adds what ClassMethodReceivers found under each method's first argument.
int AddReceiverInfos(SS *s, PyObject *receivers) {
    // The receiver goes under argument 0. AddInfoForUsedArgs numbers the written arguments of a
    // bound method from 1, so the two do not collide in the derived record.
    PyRtRef key(sd::BuildArgInfo(0, Py_None));
    PyRtRef text(key ? ut::AsStr(key.get(), nullptr) : nullptr);
    if (!text) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(receivers); ++i) {
        PyObject *pair = PyList_GET_ITEM(receivers, i);
        PyRtRef hold(Py_NewRef(pair));
        PyRtRef r(Vt(s)->_AddDerivedInfoForName(s, PyTuple_GET_ITEM(pair, 0), 0, text.get(),
                                                PyTuple_GET_ITEM(pair, 1)));
        if (!r) return -1;
    }
    return 0;
}

}  // namespace

// Runs one call item through: find the callables, read the arguments, write them to the callees'
// derived records, then bind type variables on the object. The result is 0 when the item is done,
// nonzero positive when it should be tried again, and -1 with an error.
int ScanCalledName(SS *s, PyObject *name, PyObject *called_ibytes, PyObject *parent_ctx) {
    is::CInferContext *p = CtxOf(parent_ctx);
    if (!p) return -1;
    is::CInferContext_SubContext_opt opt = {0, 0};
    PyRtRef ctx(p->vtab->SubContext(p, &opt));
    is::CInferContext *c = ctx ? CtxOf(ctx.get()) : nullptr;
    sr::CScopeRecord *prim = c ? Primary(s) : nullptr;
    if (!prim) return -1;
    PyRtRef term(sd::FullyScopedName(prim->loc, prim->for_scope, name));
    PyRtRef callables(term ? Vt(s)->_GetCallables(s, term.get(), ctx.get()) : nullptr);
    if (!callables) return -1;
    // None from _GetCallables means put off, whereas an empty set is a real answer: the name is
    // then noted as missed, so a definition written later is recognised as a change.
    if (callables.get() == Py_None) return 1;
    Py_ssize_t ncall = PyObject_Size(callables.get());
    if (ncall == 0) return NoteCalleeMissed(s, name, ctx.get());
    if (ncall < 0) return -1;
    PyRtRef derived(Vt(s)->_GetDerivedListForCallables(s, callables.get(), ctx.get()));
    if (!derived) return -1;
    PyRtRef args;
    Py_ssize_t nderived = PyObject_Size(derived.get());
    if (nderived < 0) return -1;
    if (nderived > 0) {
        // Arguments are read only if some callee has a record to write to. The context made here
        // passes what it reads on to `c`, so the tests of `c` and `ctx` below cover the arguments
        // as well as the callee.
        PyRtRef args_ctx(ArgsContext(c));
        args.reset(args_ctx ? Vt(s)->_GetArgInfoBytesList(s, called_ibytes, args_ctx.get())
                            : nullptr);
        PyRtRef receivers(args ? ClassMethodReceivers(s, name, derived.get(), args_ctx.get())
                               : nullptr);
        // The names read are stored before the tests that may put the item off, so an item that
        // will be tried again still leaves a note of what it read.
        if (!receivers || NoteArgNamesRead(s, args_ctx.get()) < 0) return -1;
        // Arguments read before a scope they need was scanned are read
        // again on the item's final try, as put-off callables are: what
        // they give now would stand for what the call passes.
        if (c->abandoned) return 1;
        if (!s->_fFinalTry) {
            int later = PutOff(ctx.get());
            if (later != 0) return later;
        }
        Py_ssize_t nargs = PyObject_Size(args.get());
        if (nargs < 0) return -1;
        // A classmethod reached through a subclass has a receiver to record even if no argument
        // was written, so either one is enough to go on.
        if (nargs > 0 || PyList_GET_SIZE(receivers.get()) > 0) {
            if (NotePassedReturns(s, ctx.get()) < 0 ||
                MergeArgReads(s, derived.get(), args_ctx.get()) < 0)
                return -1;
            if (nargs > 0) {
                PyRtRef r(Vt(s)->_AddInfoForUsedArgs(s, derived.get(), args.get(), ctx.get()));
                if (!r) return -1;
            }
            if (AddReceiverInfos(s, receivers.get()) < 0) return -1;
        }
    }
    // Looked for among all callables, not just those with derived records: the type variables are
    // written to the record of the scanned scope, so the callee's own file need not take derived
    // information.
    PyRtRef methods(Vt(s)->_GetTypevarMethodList(s, callables.get(), ctx.get()));
    if (!methods) return -1;
    Py_ssize_t nmethods = PyObject_Size(methods.get());
    if (nmethods < 0) return -1;
    if (nmethods > 0) {
        // Arguments read above are used again. When no callee had a record they are read now, in
        // `ctx` and not in an argument context, so ArgsContext's flags do not apply to them.
        if (!args) {
            args.reset(Vt(s)->_GetArgInfoBytesList(s, called_ibytes, ctx.get()));
            if (!args) return -1;
        }
        Py_ssize_t nargs = PyObject_Size(args.get());
        if (nargs < 0) return -1;
        // Only an error counts here. A positive answer, meaning that the object could not be
        // resolved yet or time ran out, falls through to the OutOfTime test, which decides the
        // result of the item.
        if (nargs > 0 && Vt(s)->_AddInfoForSpecializedGenerics(s, name, methods.get(), args.get(),
                                                               ctx.get()) < 0)
            return -1;
    }
    return c->vtab->OutOfTime(c);
}

// ---------------------------------------------------------------------------
// Argument info bytes

// What an argument's text gives when resolved in the scanned scope.
static PyObject *ResolvedArgInfo(SS *s, PyObject *arg_text, PyObject *ctx);

// Gives one entry per argument text, in the order written, with None where nothing is known. The
// entries must keep their positions, because AddInfoForUsedArgs derives the parameter number from
// the index.
PyObject *GetArgInfoBytesList(SS *s, PyObject *called_ibytes, PyObject *ctx) {
    if (!PyBytes_Check(called_ibytes)) return PyRt_RaiseExpected("bytes", called_ibytes), nullptr;
    // The text between the "(" after the prefix and the last byte; a call
    // info shorter than that gives an empty text.
    Py_ssize_t start = *sd::kPrefixLen + 1, end = PyBytes_GET_SIZE(called_ibytes) - 1;
    if (end < start) end = start = 0;
    PyRtRef text(
        PyUnicode_DecodeUTF8(PyBytes_AS_STRING(called_ibytes) + start, end - start, "replace"));
    if (!text) return nullptr;
    PyObject *comma = PYRT_NAME(",");
    if (!comma) return nullptr;
    sd::OptSplit split = {3, 0, PY_SSIZE_T_MAX, 1};
    // Only commas outside brackets separate arguments: `g(a, b), c` gives two pieces, not three.
    PyRtRef pieces(sd::NonNestedSplit(text.get(), comma, &split));
    if (!pieces) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(pieces.get());
    // The list starts with empty slots, so each pass must fill its own slot before the list is
    // handed out. Leaving early is fine, as list deallocation accepts empty slots.
    PyRtRef out(PyList_New(n));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *piece = PyList_GET_ITEM(pieces.get(), i);
        int atom = Truth(CallModuleFunc(SymbolDataModule(), "IsAtomExpr", {piece}));
        // A conditional expression, of atoms or not, passes either value.
        int conditional = atom == 0 ? sd::IsConditionalExprText(piece) : 0;
        if (atom < 0 || conditional < 0) return nullptr;
        // Only an atom or a conditional expression is looked at. Something like `a + b` gets None,
        // which later steps skip without moving the arguments after it.
        PyObject *ib = atom          ? Vt(s)->_GetInfoBytesForResolvedArgText(s, piece, ctx)
                       : conditional ? ResolvedArgInfo(s, piece, ctx)
                                     : Py_NewRef(Py_None);
        if (!ib) return nullptr;
        PyList_SET_ITEM(out.get(), i, ib);
    }
    return out.release();
}

namespace {

// The literal type of a bracketed display, or null when the text is more
// than one display.
const char *DisplayType(PyObject *text, Py_UCS4 open) {
    // Gives "" when more text follows the closing bracket, and null only when tokenizing failed
    // with an error set. The caller has to tell the two apart.
    PyRtRef toks(qo::Tokenize(text, Py_None, Py_None, 0));
    if (!toks) return nullptr;
    Py_ssize_t count = 0, depth = 0, unpacks = 0, elements = 0;
    bool colon = false, at_element = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(toks.get()); ++i) {
        PyObject *tok = PyList_GET_ITEM(toks.get(), i);
        Py_ssize_t prior = depth;
        // Back at depth 0 with tokens already counted means that the display has closed and
        // something follows. In `[1][0]` the second `[` arrives with a count of 3 and a prior
        // depth of 0, so the text is not a plain list.
        if (count > 0 && prior == 0) return "";
        bool single = PyUnicode_Check(tok) && PyUnicode_GET_LENGTH(tok) == 1;
        Py_UCS4 ch = single ? PyUnicode_READ_CHAR(tok, 0) : 0;
        // Only tokens directly inside the outer brackets count. The colon in `{x[1:2]}` is met at
        // depth 2, so it does not turn a set into a dict.
        if (prior == 1) {
            if (ch == ':') colon = true;
            // An element begins at the first token after the opening bracket or after a comma. A
            // closing bracket in that place is not an element, so a trailing comma adds nothing to
            // the count.
            if (at_element && !(ch == '}' || ch == ')' || ch == ']')) {
                ++elements;
                if (PyUnicode_Check(tok) && PyUnicode_CompareWithASCIIString(tok, "**") == 0)
                    ++unpacks;
            }
            at_element = ch == ',';
        }
        if (prior == 0) at_element = true;
        // The depth changes only after the tests above, so an opening bracket is judged at the
        // level it stands in and a closing one at the level it ends.
        if (ch == '(' || ch == '[' || ch == '{') ++depth;
        if (ch == ')' || ch == ']' || ch == '}') --depth;
        ++count;
    }
    if (open == '(') return "tuple";
    if (open == '[') return "list";
    // A display that only unpacks mappings is a dict, as the interpreter
    // builds it.
    if (count == 2 || colon || (elements > 0 && unpacks == elements)) return "dict";
    return "set";
}

}  // namespace

static PyObject *ResolvedArgInfo(SS *s, PyObject *arg_text, PyObject *ctx) {
    PyRtRef resolved(Vt(s)->_ResolveInThisScope(s, arg_text, 1, ctx));
    if (!resolved) return nullptr;
    // An unresolved text and one that resolved to nothing are treated alike: both give None, which
    // the callers skip as an unknown argument.
    if (resolved.get() == Py_None || PySet_GET_SIZE(resolved.get()) == 0) Py_RETURN_NONE;
    return Vt(s)->_GetInfoBytesForReducedResolved(s, resolved.get());
}

PyObject *GetInfoBytesForResolvedArgText(SS *s, PyObject *arg_text, PyObject *ctx) {
    if (!PyUnicode_Check(arg_text)) return PyRt_RaiseExpected("unicode", arg_text), nullptr;
    // `a if c else b` passes either value: the token rules below would read
    // its first token as the whole's.
    int conditional = sd::IsConditionalExprText(arg_text);
    if (conditional < 0) return nullptr;
    if (conditional) return ResolvedArgInfo(s, arg_text, ctx);
    PyRtRef utf8(ut::AsUtf8(arg_text, nullptr));
    if (!utf8) return nullptr;
    int32_t ttype = qo::GetTokenType(arg_text, 0, 0);
    // -1 is also a value GetTokenType can give without an error, so the error state is what
    // decides.
    if (ttype == -1 && PyErr_Occurred()) return nullptr;
    Py_ssize_t tend = qo::GetTokenEnd(utf8.get(), 0, 0);
    if (tend < 0 && PyErr_Occurred()) return nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(arg_text);
    // A sign in front of a number is looked through: for `-1` the first token is the minus, the
    // second character is a digit, and the token at 1 is taken instead. `-x` keeps the sign's type
    // and ends in None. Index 1 fits both the text and its UTF-8 bytes, because the sign takes one
    // byte.
    if ((ttype == kTokenId_PLUS || ttype == kTokenId_MINUS) && n >= 2) {
        Py_UCS4 second = PyUnicode_READ_CHAR(arg_text, 1);
        if (Py_UNICODE_ISDIGIT(second) || second == '.') {
            ttype = qo::GetTokenType(arg_text, 1, 0);
            if (ttype == -1 && PyErr_Occurred()) return nullptr;
            tend = qo::GetTokenEnd(utf8.get(), 1, 0);
            if (tend < 0 && PyErr_Occurred()) return nullptr;
        }
    }
    switch (ttype) {
    case kTokenId_NAME: {
        // The tokenizer reports these three words as names, so they must be picked out before the
        // text is resolved as a variable. Other texts that begin with a name, such as `a.b` or
        // `f(x)`, are resolved whole.
        if (PyUnicode_CompareWithASCIIString(arg_text, "None") == 0) return Literal("None");
        if (PyUnicode_CompareWithASCIIString(arg_text, "True") == 0 ||
            PyUnicode_CompareWithASCIIString(arg_text, "False") == 0)
            return Literal("bool");
        return ResolvedArgInfo(s, arg_text, ctx);
    }
    case kTokenId_NUMBER:
        // The number has to be the entire text. `1 .real` begins with a number token that ends
        // before the text does, so it gives None and not the type of the number.
        if (tend != PyBytes_GET_SIZE(utf8.get())) Py_RETURN_NONE;
        if (const char *type = sd::NumberTypeName(arg_text)) return Literal(type);
        return nullptr;
    case kTokenId_STRING: {
        Py_ssize_t i = 0;
        // Raw and format letters do not decide the type, so they are passed over: `rb'x'` goes on
        // to the `b` and gives bytes. The second test is needed because strchr also finds the
        // terminating zero, so a null character would otherwise match.
        while (i < n && strchr("rRfF", static_cast<int>(PyUnicode_READ_CHAR(arg_text, i))) &&
               PyUnicode_READ_CHAR(arg_text, i) != 0)
            ++i;
        Py_UCS4 ch = i < n ? PyUnicode_READ_CHAR(arg_text, i) : 0;
        if (ch == 'u' || ch == 'U') {
            PyRtRef major(LocCacheCall(s, "GetPythonMajorVersion", {}));
            if (!major) return nullptr;
            // An unknown version counts as 0, so a `u` literal is then `unicode` as under Python
            // 2. From version 3 on it falls through to `str`.
            long v = major.get() == Py_None ? 0 : PyLong_AsLong(major.get());
            if (v == -1 && PyErr_Occurred()) return nullptr;
            if (v < 3) return Literal("unicode");
        }
        if (ch == 'b' || ch == 'B') return Literal("bytes");
        return Literal("str");
    }
    case kTokenId_LPAR:
    case kTokenId_LSQB:
    case kTokenId_LBRACE: {
        const char *type = DisplayType(arg_text, PyUnicode_READ_CHAR(arg_text, 0));
        if (!type) return nullptr;
        // An empty answer means the brackets are only the start of a longer expression, as in `[a,
        // b][0]`, so the type of the display says nothing about the value.
        if (!*type) Py_RETURN_NONE;
        return Literal(type);
    }
    default:
        Py_RETURN_NONE;
    }
}

// Turns a set of resolved values into one bytes string that can be read from the scanned scope.
// Each value is written with as much location and scope as it needs there, and several are sorted
// and joined. An empty set, or one holding only plain equivalents, gives None.
PyObject *GetInfoBytesForReducedResolved(SS *s, PyObject *resolved) {
    if (!PyAnySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), nullptr;
    if (PySet_GET_SIZE(resolved) == 0) Py_RETURN_NONE;
    sr::CScopeRecord *prim = Primary(s);
    sr::CScopeRecordKey *key = prim ? KeyOf(prim) : nullptr;
    ic::CInferenceCore *core = key ? CoreOf(s->_fSharedObjects) : nullptr;
    if (!core) return nullptr;
    // `key` and the location cache are reached through borrowed pointers, so the primary record
    // and the cache are held for the length of the loop.
    PyRtRef hold_prim(Py_NewRef(s->fPrimaryInfo));
    PyRtRef core_lc(Py_NewRef(core->_fLocCache));
    PyRtRef builtin_loc, typing_loc;  // asked once, when first needed
    PyRtRef infos(PyList_New(0));
    PyRtRef it(infos ? PyObject_GetIter(resolved) : nullptr);
    if (!it) return nullptr;
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef ref(o);
        sd::CSingleResolvedInfo *r = SingleOf(o);
        if (!r) return nullptr;
        PyRtRef info;
        int k = r->vtab->IsLiteral(r);
        if (k < 0) return nullptr;
        if (k) {
            info.reset(Py_NewRef(r->ibytes));
        } else if ((k = r->vtab->IsInstance(r)) != 0) {
            if (k < 0) return nullptr;
            PyRtRef cls(r->vtab->GetClassNameOfInstance(r));
            // The class name is split so that only its leaf is turned into an instance name, with
            // the enclosing scope going into the prefix: for `Outer.Inner` the leaf is `Inner` and
            // the parent `Outer`.
            PyRtRef pl(cls ? sd::ParentAndLeafScopeNames(cls.get()) : nullptr);
            if (!pl) return nullptr;
            PyRtRef parent(PySequence_GetItem(pl.get(), 0)), leaf(PySequence_GetItem(pl.get(), 1));
            PyRtRef inst(leaf ? sd::GetInstanceNameForClass(leaf.get()) : nullptr);
            PyRtRef inst8(inst ? ut::AsUtf8(inst.get(), nullptr) : nullptr);
            PyRtRef primary_loc(inst8 ? LocCacheCall(s, "GetPrimaryLocation", {r->loc}) : nullptr);
            if (!primary_loc || !parent) return nullptr;
            info.reset(
                sd::PrefixWithLocationAndScope(inst8.get(), primary_loc.get(), parent.get()));
        } else if ((k = r->vtab->IsPlainEquiv(r)) != 0) {
            if (k < 0) return nullptr;
            // A plain equivalent adds nothing, so the result can be None even though the set was
            // not empty.
            continue;
        } else {
            // None and an empty string both stand for module level, and only a module-level value
            // can be written with the builtins or typing prefix.
            int empty_scope =
                r->scope_name == Py_None ||
                (PyUnicode_Check(r->scope_name) && PyUnicode_GET_LENGTH(r->scope_name) == 0);
            int eq = 0;
            if (empty_scope) {
                // The comma expression fetches the location on first use and then tests whether
                // that worked, so a set without module-level values makes no such call and a
                // larger one makes it once.
                if (!builtin_loc &&
                    !(builtin_loc.reset(CallMethod(core_lc.get(), "GetBuiltinLoc", {})),
                      builtin_loc))
                    return nullptr;
                if ((eq = Equal(r->loc, builtin_loc.get())) < 0) return nullptr;
                if (eq) {
                    info.reset(PyBytes_FromFormat("%s%s",
                                                  PyBytes_AS_STRING(*sd::kBuiltinModulePrefix),
                                                  PyBytes_AS_STRING(r->ibytes)));
                } else {
                    if (!typing_loc &&
                        !(typing_loc.reset(CallMethod(core_lc.get(), "GetTypingLoc", {})),
                          typing_loc))
                        return nullptr;
                    if ((eq = Equal(r->loc, typing_loc.get())) < 0) return nullptr;
                    if (eq)
                        info.reset(PyBytes_FromFormat("%s%s",
                                                      PyBytes_AS_STRING(*sd::kTypingModulePrefix),
                                                      PyBytes_AS_STRING(r->ibytes)));
                }
            }
            // `eq` is nonzero only if one of the two special modules matched and `info` is already
            // set; other values are placed relative to the scanned scope.
            if (!eq) {
                int same = Equal(r->loc, key->for_loc);
                if (same < 0) return nullptr;
                // The prefix is as short as the reader in the scanned scope allows: the same file
                // and scope need none, the same file with another scope gets the scope and no
                // location, and another file gets both.
                if (same) {
                    int same_scope = Equal(r->scope_name, key->for_scope);
                    if (same_scope < 0) return nullptr;
                    info.reset(same_scope ? Py_NewRef(r->ibytes)
                                          : sd::PrefixWithLocationAndScope(r->ibytes, Py_None,
                                                                           r->scope_name));
                } else {
                    info.reset(sd::PrefixWithLocationAndScope(r->ibytes, r->loc, r->scope_name));
                }
            }
        }
        if (!info || PyList_Append(infos.get(), info.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(infos.get());
    if (n == 0) Py_RETURN_NONE;
    if (n == 1) return Py_NewRef(PyList_GET_ITEM(infos.get(), 0));
    // A set has no fixed order, so the infos are sorted to make the same values give the same
    // bytes. Equal infos from different values are not merged here.
    if (PyList_Sort(infos.get()) < 0) return nullptr;
    PyObject *semi = sd::InfoSeparator();
    return semi ? _PyBytes_Join(semi, infos.get()) : nullptr;
}

PyObject *ScanCalledNameForArgsUsed(SS *s, PyObject *callable_resolved, PyObject *arg_text_list,
                                    PyObject *ctx) {
    PyRtRef texts(PySequence_Fast(arg_text_list, "arg_text_list must be a sequence"));
    if (!texts) return nullptr;
    // The index passed on is the position in the full list, so texts that are skipped still count:
    // for `a + b, c` the second text is reported as argument 1.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(texts.get()); ++i) {
        PyObject *text = PySequence_Fast_GET_ITEM(texts.get(), i);
        int atom = Truth(CallModuleFunc(SymbolDataModule(), "IsAtomExpr", {text}));
        if (atom < 0) return nullptr;
        if (!atom) continue;
        PyRtRef ib(Vt(s)->_GetInfoBytesForResolvedArgText(s, text, ctx));
        if (!ib) return nullptr;
        if (ib.get() == Py_None) continue;
        PyRtRef index(PyLong_FromSsize_t(i));
        // A fresh iterator is made for each argument, so `callable_resolved` must be a container.
        // A one-shot iterator would be used up by the first argument and the rest would reach no
        // callable.
        PyRtRef it(index ? PyObject_GetIter(callable_resolved) : nullptr);
        if (!it) return nullptr;
        while (PyObject *callable = PyIter_Next(it.get())) {
            PyRtRef ref(callable);
            // The per-argument step is looked up on the scanner; no class of
            // the module defines it.
            PyRtRef r(CallMethod(reinterpret_cast<PyObject *>(s), "_AddInfoForSingleUsedArg",
                                 {callable, index.get(), ib.get(), ctx}));
            if (!r) return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
    }
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Used arguments

PyObject *FindNamedTupleClassName(SS *, PyObject *hint_info) {
    // Gives the name written as the first argument of a NamedTuple hint: `P` when that argument is
    // the literal 'P'. Other hints, and a NamedTuple without arguments, give None, which callers
    // take to mean that the hint is not one they record calls for.
    sd::CSingleResolvedInfo *r = SingleOf(hint_info);
    if (!r) return nullptr;
    PyRtRef hint(r->vtab->GetInstanceHintFromClassHint(r));
    if (!hint) return nullptr;
    if (hint.get() == Py_None) Py_RETURN_NONE;
    PyObject *named = PYRT_BYTES("NamedTuple");
    if (!named) return nullptr;
    int is_nt =
        Truth(CallModuleFunc(SymbolDataModule(), "IsNamedTypingSymbol", {hint.get(), named}));
    if (is_nt <= 0) return is_nt < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef args(CallModuleFunc(SymbolDataModule(), "GetFirstArgList", {hint.get()}));
    if (!args) return nullptr;
    if (args.get() == Py_None) Py_RETURN_NONE;
    Py_ssize_t n = PyObject_Size(args.get());
    if (n <= 0) return n < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef first(PySequence_GetItem(args.get(), 0));
    if (!first) return nullptr;
    int32_t t = qo::GetTokenType(first.get(), 0, 0);
    if (t == -1 && PyErr_Occurred()) return nullptr;
    // The name has to be written out as a string. If the first argument is a variable, its value
    // is not known from the text and the hint is passed over.
    if (t != kTokenId_STRING) Py_RETURN_NONE;
    return CallModuleFunc(gUtilsModule, "ObjectForStringLiteral", {first.get()});
}

// Writes each known argument to each callee's derived record under the key of the parameter it
// fills. The number in the key comes from the position in the argument list, so unknown arguments
// must be present as None and not left out.
PyObject *AddInfoForUsedArgs(SS *s, PyObject *derived_list, PyObject *arg_ibytes_list, PyObject *) {
    PyRtRef triples(PySequence_Fast(derived_list, "derived_list must be a sequence"));
    PyRtRef args(triples ? PySequence_Fast(arg_ibytes_list, "arg_ibytes_list must be a sequence")
                         : nullptr);
    if (!args) return nullptr;
    for (Py_ssize_t t = 0; t < PySequence_Fast_GET_SIZE(triples.get()); ++t) {
        PyObject *triple = PySequence_Fast_GET_ITEM(triples.get(), t);
        if (!PyTuple_Check(triple) || PyTuple_GET_SIZE(triple) != 3)
            return PyRt_RaiseExpected("tuple", triple), nullptr;
        PyObject *derived = PyTuple_GET_ITEM(triple, 0);
        sd::CSingleResolvedInfo *r = SingleOf(PyTuple_GET_ITEM(triple, 1));
        if (!r) return nullptr;
        PyRtRef hold(Py_NewRef(triple));
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(args.get()); ++i) {
            PyObject *ib = PySequence_Fast_GET_ITEM(args.get(), i);
            if (ib == Py_None) continue;
            PyRtRef key;
            int d = r->vtab->IsDef(r);
            if (d < 0) return nullptr;
            if (d) {
                int bound = r->vtab->IsBoundMethod(r);
                if (bound < 0) return nullptr;
                // `bound` is 1 for a bound method, which moves the numbers past the first
                // parameter. For `obj.m(x, y)` x goes under 1 and y under 2; for a plain function
                // `f(x, y)` they go under 0 and 1.
                key.reset(sd::BuildArgInfo(i + bound, Py_None));
            } else {
                int hint = r->vtab->IsTypeHint(r);
                if (hint < 0) return nullptr;
                if (!hint) continue;
                PyRtRef cls(Vt(s)->_FindNamedTupleClassName(s, reinterpret_cast<PyObject *>(r)));
                if (!cls) return nullptr;
                if (cls.get() == Py_None) continue;
                // A named tuple's fields are numbered from 0 without a shift, and the key carries
                // the class name, because the record belongs to the enclosing scope and the number
                // alone would not say which tuple is meant.
                key.reset(sd::BuildArgInfo(i, cls.get()));
            }
            if (!key) return nullptr;
            if (derived == Py_None) continue;
            PyRtRef text(ut::AsStr(key.get(), nullptr));
            PyRtRef r2(text ? Vt(s)->_AddDerivedInfoForName(s, derived, 0, text.get(), ib)
                            : nullptr);
            if (!r2) return nullptr;
        }
    }
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Type variables

PyObject *GetTypevarMethodList(SS *s, PyObject *resolved, PyObject *ctx) {
    PyRtRef list(PyList_New(0));
    PyRtRef it(list ? PyObject_GetIter(resolved) : nullptr);
    if (!it) return nullptr;
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef ref(o);
        // Callables that are not methods answer 0 and drop out, so plain functions need no
        // filtering beforehand.
        int t = Vt(s)->_MethodWithTypeVariable(s, o, ctx);
        if (t < 0 || (t && PyList_Append(list.get(), o) < 0)) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    return list.release();
}

// Gives 1 when the hint of some parameter after the first is itself one of the type variables of
// the class. Hints are compared whole, so with a variable `T` a parameter hinted `T` counts and
// one hinted `List[T]` does not.
int MethodWithTypeVariable(SS *s, PyObject *single_method, PyObject *ctx) {
    sd::CSingleResolvedInfo *r = SingleOf(single_method);
    if (!r) return -1;
    int m = r->vtab->IsMethod(r);
    if (m <= 0) return m;
    PyRtRef hold(Py_NewRef(single_method));
    PyObject *def_scope_raw = nullptr;
    PyRtRef params(MethodParams(r->ibytes, &def_scope_raw));
    // Wrapped before the result is checked, because MethodParams may have handed over the scope
    // name and then failed; returning first would leak it.
    PyRtRef def_scope(def_scope_raw);
    if (!params) return -1;
    if (params.get() == Py_None) return 0;
    PyRtRef hints(PySet_New(nullptr));
    PyRtRef it(hints ? PyObject_GetIter(params.get()) : nullptr);
    if (!it) return -1;
    while (PyObject *p = PyIter_Next(it.get())) {
        PyRtRef pref(p);
        PyRtRef hint(TypeHintOf(p));
        if (!hint) return -1;
        if (hint.get() != Py_None && PySet_Add(hints.get(), hint.get()) < 0) return -1;
    }
    if (PyErr_Occurred()) return -1;
    // Without any hints there is nothing a type variable could match, so the class need not be
    // resolved at all.
    if (PySet_GET_SIZE(hints.get()) == 0) return 0;
    PyRtRef cls_scope(sd::ParentScopeName(def_scope.get()));
    PyRtRef term(cls_scope ? reinterpret_cast<PyObject *>(
                                 sd::FullyScopedForScopeName(r->loc, cls_scope.get()))
                           : nullptr);
    PyRtRef cls(term ? CoreResolve(s->_fSharedObjects, term.get(), ctx) : nullptr);
    if (!cls) return -1;
    if (PySet_GET_SIZE(cls.get()) == 0) return 0;
    PyRtRef details(ClassDetails(s, cls.get(), ctx));
    if (!details) return -1;
    if (details.get() == Py_None) return 0;
    PyRtRef tvs(TypeVarList(s, details.get(), r->loc));
    if (!tvs) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(tvs.get()); ++i) {
        // Returns on a hit and on an error alike, since both are nonzero and have the value the
        // caller expects.
        int in = PySet_Contains(hints.get(), PyList_GET_ITEM(tvs.get(), i));
        if (in != 0) return in;
    }
    return 0;
}

// For `box.put(1)` this resolves `box`, gets the details of its class, and lets each called method
// try to bind the type variables from the arguments. A called name that is not an attribute has no
// object to specialise and gives 0.
int AddInfoForSpecializedGenerics(SS *s, PyObject *name, PyObject *callable_resolved,
                                  PyObject *arg_ibytes_list, PyObject *ctx) {
    PyRtRef parts, last;
    Py_ssize_t n = TrailerParts(name, &parts, &last);
    if (n <= 0) return n < 0 ? -1 : 0;
    if (PyUnicode_GET_LENGTH(last.get()) == 0 || PyUnicode_READ_CHAR(last.get(), 0) != '.')
        return 0;
    sr::CScopeRecord *prim = Primary(s);
    if (!prim) return -1;
    PyRtRef prim_loc(Py_NewRef(prim->loc));
    // The result is written to the scanned scope's own derived record, so it is the scanned file,
    // not the callee's, that has to take derived information.
    int want = Vt(s)->_AddDerivedFor(s, prim_loc.get());
    if (want <= 0) return want;
    Py_ssize_t ncall = PyObject_Size(callable_resolved);
    if (ncall <= 0) return ncall < 0 ? -1 : 0;
    is::CInferContext *c = CtxOf(ctx);
    if (!c) return -1;
    int out = c->vtab->OutOfTime(c);
    if (out != 0) return out;
    PyRtRef head(PySequence_GetSlice(parts.get(), 0, n - 1));
    PyRtRef empty(PyUnicode_FromString(""));
    PyRtRef obj(head && empty ? PyUnicode_Join(empty.get(), head.get()) : nullptr);
    PyRtRef resolved(obj ? Vt(s)->_ResolveInThisScope(s, obj.get(), 1, ctx) : nullptr);
    if (!resolved) return -1;
    // An object that does not resolve gives a positive answer, not 0: the work is unfinished,
    // which differs from there being nothing to do.
    if (resolved.get() == Py_None) return 1;
    PyRtRef typing(Typing(s));
    PyRtRef details(
        typing ? CallMethod(typing.get(), "GetClassDetailsForInstance", {resolved.get(), ctx})
               : nullptr);
    if (!details) return -1;
    if (details.get() == Py_None) return c->vtab->OutOfTime(c);
    PyRtRef it(PyObject_GetIter(callable_resolved));
    if (!it) return -1;
    while (PyObject *m = PyIter_Next(it.get())) {
        PyRtRef mref(m);
        int r = Vt(s)->_ProcessSingleCalledTypevarMethod(s, obj.get(), details.get(), m,
                                                         arg_ibytes_list, ctx);
        // The first nonzero answer ends the loop, whether it is an error or a stop for lack of
        // time. A method that merely does not fit gives 0, and the next one is tried.
        if (r != 0) return r;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// Infers a specialised hint for the object of a call, such as `Box[int]` for `box` after
// `box.put(1)`. It matches arguments to parameters, binds each type variable that is a parameter's
// hint, and stores the hint under the object's name in the scanned scope's derived record. A
// method that does not fit changes nothing and gives 0.
int ProcessSingleCalledTypevarMethod(SS *s, PyObject *obj_name, PyObject *obj_cls_details,
                                     PyObject *single_method, PyObject *arg_ibytes_list,
                                     PyObject *ctx) {
    sd::CSingleResolvedInfo *r = SingleOf(single_method);
    if (!r) return -1;
    int m = r->vtab->IsMethod(r);
    if (m <= 0) return m;
    PyRtRef hold(Py_NewRef(single_method));
    PyRtRef def(reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(r->ibytes, nullptr)));
    if (!def) return -1;
    PyRtRef cls_scope(sd::ParentScopeName(reinterpret_cast<sd::CDefInfo *>(def.get())->scope_name));
    PyRtRef cls_single(cls_scope ? reinterpret_cast<PyObject *>(
                                       sd::CreateSingleResolvedForClass(r->loc, cls_scope.get()))
                                 : nullptr);
    PyRtRef cls_set(cls_single ? PySet_New(nullptr) : nullptr);
    if (!cls_set || PySet_Add(cls_set.get(), cls_single.get()) < 0) return -1;
    PyRtRef details(ClassDetails(s, cls_set.get(), ctx));
    if (!details) return -1;
    if (details.get() == Py_None) return 0;
    PyRtRef tvs(TypeVarList(s, details.get(), r->loc));
    if (!tvs) return -1;
    if (PyList_GET_SIZE(tvs.get()) == 0) return 0;
    is::CInferContext *c = CtxOf(ctx);
    if (!c) return -1;
    int out = c->vtab->OutOfTime(c);
    if (out != 0) return out;
    PyRtRef params(MethodParams(r->ibytes, nullptr));
    if (!params) {
        // An unparsable parameter list ends the work for this method.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
        PyRt_ClearError();
        return 0;
    }
    if (params.get() == Py_None) return 0;
    PyRtRef plist(PySequence_List(params.get()));
    PyRtRef alist(plist ? PySequence_Fast(arg_ibytes_list, "arg_ibytes_list must be a sequence")
                        : nullptr);
    if (!alist) return -1;
    Py_ssize_t n = PyList_GET_SIZE(plist.get());
    // Parameters without the first one are paired with arguments by position, so the counts must
    // agree. A method `put(self, x, y=0)` called as `put(1)` has two parameters against one
    // argument and is left alone.
    if (n != PySequence_Fast_GET_SIZE(alist.get())) return 0;
    sr::CScopeRecord *prim = Primary(s);
    sr::CScopeRecordKey *key = prim ? KeyOf(prim) : nullptr;
    ic::CInferenceCore *core = key ? CoreOf(s->_fSharedObjects) : nullptr;
    if (!core) return -1;
    // `prim`, `key` and `core` are borrowed, and the loop below runs code that could replace their
    // owners, so both owners are held to the end.
    PyRtRef hold_prim(Py_NewRef(s->fPrimaryInfo)),
        hold_core(Py_NewRef(reinterpret_cast<PyObject *>(core)));
    // The set serves the membership tests; the list is kept as well, because its order decides
    // where each hint goes between the brackets.
    PyRtRef tvset(PySet_New(tvs.get()));
    PyRtRef bound(PyDict_New());
    if (!tvset || !bound) return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *param = PyList_GET_ITEM(plist.get(), i);
        PyObject *ib = PySequence_Fast_GET_ITEM(alist.get(), i);
        PyRtRef hint(TypeHintOf(param));
        if (!hint) return -1;
        // A parameter without a hint, or an argument whose value is unknown, neither binds a
        // variable nor speaks against the method.
        if (hint.get() == Py_None || ib == Py_None) continue;
        PyRtRef iter(CallMethod(reinterpret_cast<PyObject *>(core), "SingleResolvedIter",
                                {ib, key->for_loc, prim->for_scope}));
        PyRtRef values(iter ? PySet_New(iter.get()) : nullptr);
        if (!values) return -1;
        int is_tv = PySet_Contains(tvset.get(), hint.get());
        if (is_tv < 0) return -1;
        if (is_tv) {
            PyRtRef h(Vt(s)->_GetHintFromResolved(s, values.get()));
            // If a variable is the hint of several parameters, the last one wins: for `put(self,
            // a: T, b: T)` called with an int and a str, T ends up as str.
            if (!h || PyDict_SetItem(bound.get(), hint.get(), h.get()) < 0) return -1;
        } else {
            int ok = Vt(s)->_OneArgMatches(s, single_method, param, values.get(), ctx);
            // One argument that contradicts an ordinary hint discards the whole method, including
            // variables already bound. Nothing has been written by this point, so there is nothing
            // to undo.
            if (ok <= 0) return ok;
        }
    }
    if (PyDict_GET_SIZE(bound.get()) == 0) return 0;
    PyObject *any = *sd::kTypingModuleSymbolDotAny;
    PyRtRef subs(PyList_New(0));
    if (!subs) return -1;
    bool learned = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(tvs.get()); ++i) {
        PyObject *h = PyDict_GetItemWithError(bound.get(), PyList_GET_ITEM(tvs.get(), i));
        if (!h && PyErr_Occurred()) return -1;
        // A variable that no argument bound is filled with Any, so the list has one entry per
        // variable. With variables K and V and only V bound to int, the entries are Any and int,
        // in that order.
        PyRtRef h8(h ? ut::AsUtf8(h, nullptr) : Py_NewRef(any));
        if (!h8 || PyList_Append(subs.get(), h8.get()) < 0) return -1;
        if (h) {
            int eq = Equal(h8.get(), any);
            if (eq < 0) return -1;
            if (!eq) learned = true;
        }
    }
    // A hint made up only of Any says no more than the bare class, so it is not stored and an
    // entry already there for the object stays.
    if (!learned) return 0;
    PyRtRef primary_single(PyObject_GetAttrString(obj_cls_details, "fPrimarySingle"));
    PyRtRef ps_loc(primary_single ? PyObject_GetAttrString(primary_single.get(), "loc") : nullptr);
    // A class that lives in the typing module is written with that module's prefix; for others the
    // scope name stands as it is.
    int typing_loc = ps_loc ? Truth(LocCacheCall(s, "IsTypingLoc", {ps_loc.get()})) : -1;
    if (typing_loc < 0) return -1;
    PyRtRef cls_name(PyObject_GetAttrString(obj_cls_details, "fDefinedScopeName"));
    PyRtRef cls8(cls_name ? ut::AsUtf8(cls_name.get(), nullptr) : nullptr);
    PyObject *comma = cls8 ? PYRT_BYTES(",") : nullptr;
    PyRtRef joined(comma ? _PyBytes_Join(comma, subs.get()) : nullptr);
    if (!joined) return -1;
    // For a class `Box` outside typing and T bound to int, the text is the inferred-hint prefix
    // followed by `Box[int]`. The pieces go in through %s, which stops at a null byte, so none of
    // them may contain one.
    PyRtRef text(
        PyBytes_FromFormat("%s%s%s[%s]", PyBytes_AS_STRING(*sd::kInferredTypeHintPrefix),
                           typing_loc ? PyBytes_AS_STRING(*sd::kTypingModuleSymbolDot) : "",
                           PyBytes_AS_STRING(cls8.get()), PyBytes_AS_STRING(joined.get())));
    PyRtRef target(
        text ? reinterpret_cast<PyObject *>(sd::FullyScopedForScopeName(prim->loc, prim->for_scope))
             : nullptr);
    PyRtRef pair(target ? Vt(s)->__DerivedInfo(s, target.get(), ctx) : nullptr);
    if (!pair) return -1;
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2)
        return PyRt_RaiseExpected("tuple", pair.get());
    PyObject *derived = PyTuple_GET_ITEM(pair.get(), 0);
    if (derived == Py_None) return 0;
    sr::CScopeRecord *d = RecOf(derived, "type_equivs");
    if (!d) return -1;
    if (!PyDict_Check(d->type_equivs)) return PyRt_RaiseExpected("dict", d->type_equivs);
    // Setting the entry replaces one stored earlier under the same object text, so of several
    // calls on an object that teach something, the last one processed stands.
    if (PyDict_SetItem(d->type_equivs, obj_name, text.get()) < 0) return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// Argument matching and value hints

int OneArgMatches(SS *s, PyObject *callable_single, PyObject *arg_def, PyObject *value_resolved,
                  PyObject *ctx) {
    // Tells whether a value can be what the parameter's hint names: 1 for yes or cannot tell, 0
    // for a clear mismatch, -1 with an error. The hint is resolved to classes, and the instances
    // among the values are looked up among them.
    if (PyRt_AssertionsEnabled() && value_resolved == Py_None) return PyRt_RaiseAssertion(nullptr);
    sd::CSingleResolvedInfo *m = SingleOf(callable_single);
    if (!m) return -1;
    PyRtRef hold(Py_NewRef(callable_single));
    PyRtRef hint(TypeHintOf(arg_def));
    PyRtRef parent(hint ? sd::ParentScopeName(m->scope_name) : nullptr);
    PyRtRef term(parent ? sd::FullyScopedName(m->loc, parent.get(), hint.get()) : nullptr);
    PyRtRef ann(term ? CoreResolve(s->_fSharedObjects, term.get(), ctx) : nullptr);
    if (!ann) return -1;
    // A hint that resolves to nothing gives no ground for refusing the value, so the argument
    // counts as matching.
    if (PySet_GET_SIZE(ann.get()) == 0) return 1;
    PyRtRef accepted(PySet_New(nullptr));
    PyRtRef it(accepted ? PyObject_GetIter(ann.get()) : nullptr);
    if (!it) return -1;
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef ref(o);
        sd::CSingleResolvedInfo *r = SingleOf(o);
        if (!r) return -1;
        // Both sides are keyed by primary location and class name, so the classes of the hint and
        // of the value are compared in the same form. The location must be converted on both sides
        // or the pairs would not meet.
        PyRtRef ploc(LocCacheCall(s, "GetPrimaryLocation", {r->loc}));
        if (!ploc) return -1;
        int cls = r->vtab->IsClass(r);
        if (cls < 0) return -1;
        // Only classes are collected. If the hint resolves solely to other things, `accepted`
        // stays empty and any instance among the values then counts as a mismatch.
        if (!cls) continue;
        PyRtRef name(r->vtab->GetDefinedScopeName(r));
        PyRtRef pair(name ? PyTuple_Pack(2, ploc.get(), name.get()) : nullptr);
        if (!pair || PySet_Add(accepted.get(), pair.get()) < 0) return -1;
    }
    if (PyErr_Occurred()) return -1;
    bool seen_instance = false;
    it.reset(PyObject_GetIter(value_resolved));
    if (!it) return -1;
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef ref(o);
        sd::CSingleResolvedInfo *r = SingleOf(o);
        if (!r) return -1;
        int inst = r->vtab->IsInstance(r);
        if (inst < 0) return -1;
        if (!inst) continue;
        seen_instance = true;
        PyRtRef ploc(LocCacheCall(s, "GetPrimaryLocation", {r->loc}));
        PyRtRef name(ploc ? r->vtab->GetClassNameOfInstance(r) : nullptr);
        PyRtRef pair(name ? PyTuple_Pack(2, ploc.get(), name.get()) : nullptr);
        if (!pair) return -1;
        int in = PySet_Contains(accepted.get(), pair.get());
        // One fitting instance is enough: for a hint `str` and a value that may be an int or a str
        // instance, the answer is 1. The class must be the hinted one itself, as its bases are not
        // consulted.
        if (in != 0) return in;
    }
    if (PyErr_Occurred()) return -1;
    // Reached when no instance matched. If there were instances, that is a mismatch; if there were
    // none, nothing contradicts the hint and the argument passes.
    return seen_instance ? 0 : 1;
}

// Reduces the values to a single hint as UTF-8 bytes. A literal gives its class name, an instance
// its prefixed class in parentheses, and a plain equivalent `type(...)` around its expression. If
// that does not come down to exactly one hint, the answer is Any.
PyObject *GetHintFromResolved(SS *s, PyObject *resolved) {
    PyRtRef hints(PySet_New(nullptr));
    PyRtRef it(hints ? PyObject_GetIter(resolved) : nullptr);
    if (!it) return nullptr;
    PyRtRef hold_prim(Py_NewRef(s->fPrimaryInfo));
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef ref(o);
        sd::CSingleResolvedInfo *r = SingleOf(o);
        if (!r) return nullptr;
        PyRtRef hint;
        int k = r->vtab->IsLiteral(r);
        if (k < 0) return nullptr;
        if (k) {
            PyRtRef name(r->vtab->GetClassNameOfInstance(r));
            hint.reset(name ? ut::AsUtf8(name.get(), nullptr) : nullptr);
        } else if ((k = r->vtab->IsInstance(r)) != 0) {
            if (k < 0) return nullptr;
            PyRtRef name(r->vtab->GetClassNameOfInstance(r));
            PyRtRef ploc(name ? LocCacheCall(s, "GetPrimaryLocation", {r->loc}) : nullptr);
            PyRtRef pl(ploc ? sd::ParentAndLeafScopeNames(name.get()) : nullptr);
            if (!pl) return nullptr;
            PyRtRef parent(PySequence_GetItem(pl.get(), 0)), leaf(PySequence_GetItem(pl.get(), 1));
            PyRtRef leaf8(leaf ? ut::AsUtf8(leaf.get(), nullptr) : nullptr);
            PyRtRef prefixed(leaf8 && parent ? sd::PrefixWithLocationAndScope(
                                                   leaf8.get(), ploc.get(), parent.get())
                                             : nullptr);
            // The instance's class keeps its location and scope prefix, so the hint can be
            // resolved from another scope; the parentheses keep that prefix together inside the
            // bracketed list it may be put in.
            hint.reset(prefixed ? PyBytes_FromFormat("(%s)", PyBytes_AS_STRING(prefixed.get()))
                                : nullptr);
        } else if ((k = r->vtab->IsPlainEquiv(r)) != 0) {
            if (k < 0) return nullptr;
            sr::CScopeRecord *prim = Primary(s);
            if (!prim) return nullptr;
            PyRtRef expr(r->vtab->GetPlainEquivBytes(r));
            // The expression is prefixed with the scanned file and scope, since that is where its
            // names have their meaning.
            PyRtRef prefixed(
                expr ? sd::PrefixWithLocationAndScope(expr.get(), prim->loc, prim->for_scope)
                     : nullptr);
            hint.reset(prefixed ? PyBytes_FromFormat("type(%s)", PyBytes_AS_STRING(prefixed.get()))
                                : nullptr);
        } else {
            // Other kinds of value are passed over and do not force Any, so an instance found
            // together with one of them still gives the instance's hint.
            continue;
        }
        if (!hint || PySet_Add(hints.get(), hint.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    // The set merges equal hints, so the literals 1 and 2 both give `int` and count as one, while
    // an int and a str give two and end as Any. PySet_Pop hands its reference to the caller.
    // ProcessSingleCalledTypevarMethod takes Any as nothing learned.
    if (PySet_GET_SIZE(hints.get()) == 1) return PySet_Pop(hints.get());
    return Py_NewRef(*sd::kTypingModuleSymbolDotAny);
}

}  // namespace duvadera::scopesweeper::secondary
