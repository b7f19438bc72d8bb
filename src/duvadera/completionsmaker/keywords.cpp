// The parameter names a call may pass by keyword: the builder's
// keyword-argument mode (_FindInvocationKeywordArgs, over the defs being
// called) and the names still open at an argument position of a call
// (KeywordParameters, over what the callee resolves to and the arguments
// already given). Both read every definition of a def, source and stub,
// through the same walk.
#include "duvadera/completionsmaker/internal.h"

#include <vector>

namespace duvadera::completionsmaker {

namespace {

namespace sd = symboldata;
namespace ic = inferencecore;
namespace is = inferencestate;

sd::CSingleResolvedInfo *Single(PyObject *o) {
    return reinterpret_cast<sd::CSingleResolvedInfo *>(o);
}

// Calls body(record) for each item of a set, each checked to be a
// CSingleResolvedInfo. `body` returns 0 or -1.
template <class Body>
int ForEachRecord(PyObject *set, Body body) {
    return ForEachInSet(set, [&](PyObject *item) {
        if (!PyObject_TypeCheck(item, sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(item, sd::CSingleResolvedInfo_Type);
        return body(Single(item));
    });
}

// The engine as the native core, with its typing support and location
// cache, read once per call; each held for the call.
struct DefinitionSources {
    PyRtRef engine;
    PyRtRef typing;
    PyRtRef loc_cache;

    int Fetch(CCompletionsMaker *self) {
        if (engine) return 0;
        PyObject *e = self->_fEngine;
        if (!PyObject_TypeCheck(e, ic::CInferenceCoreImpl_Type))
            return PyRt_RaiseCannotConvert(e, ic::CInferenceCoreImpl_Type);
        PyRtRef t(ic::EngineTypingSupport(e));
        if (!t) return -1;
        if (!PyObject_TypeCheck(t.get(), ic::_CTypingGenericSupportImpl_Type))
            return PyRt_RaiseCannotConvert(t.get(), ic::_CTypingGenericSupportImpl_Type);
        PyRtRef lc(ic::EngineLocationCache(e));
        if (!lc) return -1;
        if (!PyObject_TypeCheck(lc.get(), sd::CLocationCache_Type))
            return PyRt_RaiseCannotConvert(lc.get(), sd::CLocationCache_Type);
        engine.reset(Py_NewRef(e));
        typing.reset(t.release());
        loc_cache.reset(lc.release());
        return 0;
    }
    ic::CInferenceCore *Core() const {
        return reinterpret_cast<ic::CInferenceCore *>(engine.get());
    }
    sd::CLocationCache *Cache() const {
        return reinterpret_cast<sd::CLocationCache *>(loc_cache.get());
    }
};

// How the definitions of a def are read.
struct DefinitionRules {
    // The built-in module's constructors take the built-in rule (every
    // parameter positional-only) rather than the markers of their stub.
    bool builtin_rule;
    // A def whose definitions are not found reads itself; found ones that
    // are no defs are passed over.
    bool own_defs_only;
};

// Calls body(def, info, args) with the record, the unpacked def info and its
// parameter list (a fast sequence of CArgTextInfo) of every definition of
// the def `s` in the primary and secondary files (the typing support's
// list, the primary one first). `body` returns 0 or -1.
template <class Body>
int ForEachDefinition(CCompletionsMaker *self, DefinitionSources *src, sd::CSingleResolvedInfo *s,
                      const DefinitionRules &rules, PyObject *ctx, Body body) {
    if (src->Fetch(self) < 0) return -1;
    PyRtRef defs(ic::ClsOrDefDefinitions(src->engine.get(), reinterpret_cast<PyObject *>(s), ctx));
    if (!defs) return -1;
    if (!PyList_Check(defs.get())) return PyRt_RaiseExpected("list", defs.get());
    if (rules.own_defs_only && PyList_GET_SIZE(defs.get()) == 0) {
        defs.reset(PyList_New(0));
        if (!defs || PyList_Append(defs.get(), reinterpret_cast<PyObject *>(s)) < 0) return -1;
    }
    sd::CLocationCache *lc = src->Cache();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(defs.get()); ++i) {
        PyObject *d = PyList_GET_ITEM(defs.get(), i);
        if (!PyObject_TypeCheck(d, sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(d, sd::CSingleResolvedInfo_Type);
        PyRtRef hold(Py_NewRef(d));
        if (rules.own_defs_only) {
            int is_def = Single(d)->vtab->IsDef(Single(d));
            if (is_def < 0) return -1;
            if (!is_def) continue;
        }
        int pyi = lc->Table()->IsPyiLocation(lc, Single(d)->loc);
        if (pyi < 0) return -1;
        int builtin = 0;
        if (rules.builtin_rule) {
            builtin = lc->Table()->IsBuiltinLoc(lc, Single(d)->loc);
            if (builtin < 0) return -1;
        }
        const sd::OptUnpackDef opt = {3, Py_True, pyi, builtin};
        PyRtRef info(reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(Single(d)->ibytes, &opt)));
        if (!info) return -1;
        PyObject *args = reinterpret_cast<sd::CDefInfo *>(info.get())->arg_info_list;
        PyRtRef seq(PySequence_Fast(args, "arg_info_list must be a sequence"));
        if (!seq) return -1;
        for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(seq.get()); ++j) {
            PyObject *arg = PySequence_Fast_GET_ITEM(seq.get(), j);
            if (!PyObject_TypeCheck(arg, sd::CArgTextInfo_Type)) {
                PyRtRef probe(PyObject_GetAttr(arg, PYRT_NAME("name")));
                if (!probe) return -1;
                return PyRt_RaiseCannotConvert(arg, sd::CArgTextInfo_Type);
            }
        }
        if (body(d, reinterpret_cast<sd::CDefInfo *>(info.get()), seq.get()) < 0) return -1;
    }
    return 0;
}

sd::CArgTextInfo *Arg(PyObject *seq, Py_ssize_t j) {
    return reinterpret_cast<sd::CArgTextInfo *>(PySequence_Fast_GET_ITEM(seq, j));
}

// ---------------------------------------------------------------------------
// The names still open at an argument position.

// A def a call runs, and how its first parameter is passed.
enum class FirstParameter {
    kOwn,       // an ordinary parameter (a function, a static method)
    kBound,     // bound already: no argument fills it (self of a bound method, cls)
    kInstance,  // the instance of an unbound method: the first positional argument,
                // never passed by keyword
};

// The defs a call runs (a list that holds them) and how each takes its
// first parameter.
struct CalledDefs {
    PyRtRef defs{PyList_New(0)};
    std::vector<FirstParameter> first;

    int Add(PyObject *def, FirstParameter how) {
        if (!defs || PyList_Append(defs.get(), def) < 0) return -1;
        first.push_back(how);
        return 0;
    }
};

FirstParameter FirstOfDef(sd::CSingleResolvedInfo *s) {
    if (s->kind == *sd::kMethodKind) return FirstParameter::kBound;
    if (s->kind == *sd::kUnboundMethodKind) return FirstParameter::kInstance;
    return FirstParameter::kOwn;
}

// (loc, scope name) as a key.
PyObject *PlaceKey(PyObject *loc, PyObject *scope) {
    return PyTuple_Pack(2, loc, scope);
}

// Of the constructors `defs` found for the class `cls` (each class of its
// bases may add its own, and a base may bring a helper assigned from
// elsewhere, as the interpreter's typing module does), those of the first
// class in the base order that defines one; helpers that no class of the
// bases defines count only where no class does. Appends them to `out`.
int AddNearestConstructors(DefinitionSources *src, PyObject *cls, PyObject *defs, PyObject *ctx,
                           CalledDefs *out) {
    PyRtRef details(PyObject_CallMethodObjArgs(src->typing.get(), PYRT_NAME("GetClassDetails"), cls,
                                               ctx, nullptr));
    if (!details) return -1;
    const Py_ssize_t n = PyList_GET_SIZE(defs);
    std::vector<Py_ssize_t> index(n, -1);
    if (details.get() != Py_None) {
        // Where each class of the bases (itself first) stands in their order.
        PyRtRef owner(PyDict_New());
        PyRtRef all(PyObject_GetAttr(details.get(), PYRT_NAME("fAllBaseDetailsList")));
        if (!owner || !all) return -1;
        PyRtRef bases(PyList_New(0));
        if (!bases || PyList_Append(bases.get(), details.get()) < 0) return -1;
        if (all.get() != Py_None) {
            PyRtRef rest(PySequence_Fast(all.get(), "fAllBaseDetailsList must be a sequence"));
            if (!rest) return -1;
            for (Py_ssize_t b = 0; b < PySequence_Fast_GET_SIZE(rest.get()); ++b)
                if (PyList_Append(bases.get(), PySequence_Fast_GET_ITEM(rest.get(), b)) < 0)
                    return -1;
        }
        for (Py_ssize_t b = 0; b < PyList_GET_SIZE(bases.get()); ++b) {
            PyObject *base = PyList_GET_ITEM(bases.get(), b);
            PyRtRef scope(PyObject_GetAttr(base, PYRT_NAME("fNoSubscriptsDefinedScopeName")));
            PyRtRef singles(scope ? PyObject_GetAttr(base, PYRT_NAME("fAllSingles")) : nullptr);
            PyRtRef iter(singles ? PyObject_GetIter(singles.get()) : nullptr);
            PyRtRef position(iter ? PyLong_FromSsize_t(b) : nullptr);
            if (!position) return -1;
            while (PyObject *single = PyIter_Next(iter.get())) {
                PyRtRef hold(single);
                PyRtRef loc(PyObject_GetAttr(single, PYRT_NAME("loc")));
                PyRtRef key(loc ? PlaceKey(loc.get(), scope.get()) : nullptr);
                if (!key) return -1;
                if (!PyDict_SetDefault(owner.get(), key.get(), position.get())) return -1;
            }
            if (PyErr_Occurred()) return -1;
        }
        for (Py_ssize_t i = 0; i < n; ++i) {
            sd::CSingleResolvedInfo *s = Single(PyList_GET_ITEM(defs, i));
            PyRtRef defined(s->vtab->GetDefinedScopeName(s));
            if (!defined) return -1;
            if (defined.get() == Py_None) defined.reset(PyUnicode_FromString(""));
            PyRtRef parts(defined ? sd::ParentAndLeafScopeNames(defined.get()) : nullptr);
            PyRtRef parent(parts ? PySequence_GetItem(parts.get(), 0) : nullptr);
            PyRtRef key(parent ? PlaceKey(s->loc, parent.get()) : nullptr);
            if (!key) return -1;
            PyObject *at = PyDict_GetItemWithError(owner.get(), key.get());
            if (!at && PyErr_Occurred()) return -1;
            if (at) index[i] = PyLong_AsSsize_t(at);
        }
    }
    Py_ssize_t nearest = -1;
    for (Py_ssize_t i : index)
        if (i >= 0 && (nearest < 0 || i < nearest)) nearest = i;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (index[i] == nearest && out->Add(PyList_GET_ITEM(defs, i), FirstParameter::kBound) < 0)
            return -1;
    return 0;
}

// The defs a call of the records `callee` runs: a def itself (every
// overload); for a class the constructors of the nearest class of its bases
// that defines __init__ or __new__; for an instance its __call__.
int FindCalledDefs(DefinitionSources *src, PyObject *callee, PyObject *ctx, CalledDefs *out) {
    PyRtRef called(PySet_New(callee));
    if (!called) return -1;
    ic::CInferenceCore *core = src->Core();
    const ic::CInferenceCore_Table *core_tab =
        reinterpret_cast<const ic::CInferenceCore_Table *>(core->base.vtab);
    int rc = ForEachRecord(callee, [&](sd::CSingleResolvedInfo *s) {
        int instance = s->vtab->IsInstance(s);
        if (instance <= 0) return instance;
        PyRtRef cls(s->vtab->GetClassNameOfInstance(s));
        if (!cls) return -1;
        if (cls.get() == Py_None) return 0;
        PyRtRef inst(sd::GetInstanceNameForClass(cls.get()));
        PyRtRef term(inst ? sd::FullyScopedName(s->loc, inst.get(), PYRT_NAME(".__call__"))
                          : nullptr);
        if (!term) return -1;
        const ic::CInferenceCore_Resolve_opt opt = {1, ctx};
        PyRtRef found(core_tab->Resolve(core, term.get(), 0, &opt));
        if (!found) return -1;
        PyRtRef iter(PyObject_GetIter(found.get()));
        if (!iter) return -1;
        while (PyObject *r = PyIter_Next(iter.get())) {
            PyRtRef hold(r);
            if (!PyObject_TypeCheck(r, sd::CSingleResolvedInfo_Type)) continue;
            int is_def = Single(r)->vtab->IsDef(Single(r));
            if (is_def < 0 || (is_def && PySet_Add(called.get(), r) < 0)) return -1;
        }
        return PyErr_Occurred() ? -1 : 0;
    });
    if (rc < 0) return -1;
    PyObject *args[] = {src->engine.get(), called.get(), Py_False, ctx};
    PyRtRef invoked(PyObject_VectorcallMethod(PYRT_NAME("GetDefsInvokedWhenCalled"), args,
                                              4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!invoked) return -1;
    if (!PyDict_Check(invoked.get())) return PyRt_RaiseExpected("dict", invoked.get());
    // Constructors by the class whose call runs them, in the order met.
    PyRtRef by_class(PyDict_New());
    if (!by_class) return -1;
    rc = ForEachInDict(invoked.get(), [&](PyObject *def, PyObject *caller) {
        if (!PyObject_TypeCheck(def, sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(def, sd::CSingleResolvedInfo_Type);
        if (!PyObject_TypeCheck(caller, sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(caller, sd::CSingleResolvedInfo_Type);
        int is_class = Single(caller)->vtab->IsClass(Single(caller));
        if (is_class < 0) return -1;
        if (!is_class) return out->Add(def, FirstOfDef(Single(def)));
        PyObject *list = PyDict_GetItemWithError(by_class.get(), caller);
        if (!list) {
            if (PyErr_Occurred()) return -1;
            PyRtRef made(PyList_New(0));
            if (!made || PyDict_SetItem(by_class.get(), caller, made.get()) < 0) return -1;
            list = made.get();
        }
        return PyList_Append(list, def);
    });
    if (rc < 0) return -1;
    return ForEachInDict(by_class.get(), [&](PyObject *cls, PyObject *defs) {
        return AddNearestConstructors(src, cls, defs, ctx, out);
    });
}

}  // namespace

PyObject *Maker_FindInvocationKeywordArgs(CCompletionsMaker *self, PyObject *reduced,
                                          PyObject *ctx) {
    if (!PyRt_ArgTypeTest(reduced, &PySet_Type, true, "reduced", false)) return nullptr;
    PyRtRef names(PySet_New(nullptr));
    if (!names || reduced == Py_None) return names.release();
    // The variants of an overloaded def each ask for every version of its
    // name: under the memo the name is looked up once, not once per variant.
    ic::VariantMemoScope memo(ctx);
    if (memo.failed()) return nullptr;
    DefinitionSources src;
    const DefinitionRules rules = {true, false};
    int rc = ForEachRecord(reduced, [&](sd::CSingleResolvedInfo *s) {
        int is_def = s->vtab->IsDef(s);
        if (is_def <= 0) return is_def;
        PyObject *ib = s->ibytes;
        if (!PyBytes_Check(ib) && !PyByteArray_Check(ib)) return PyRt_RaiseExpected("bytes", ib);
        const char *p = PyBytes_Check(ib) ? PyBytes_AS_STRING(ib) : PyByteArray_AS_STRING(ib);
        Py_ssize_t n = PyBytes_Check(ib) ? PyBytes_GET_SIZE(ib) : PyByteArray_GET_SIZE(ib);
        char kind = n >= 2 ? sd::GetInfoBytesKind(p) : '!';
        return ForEachDefinition(
            self, &src, s, rules, ctx, [&](PyObject *, sd::CDefInfo *, PyObject *seq) {
                for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(seq); ++j) {
                    sd::CArgTextInfo *at = Arg(seq, j);
                    if (at->name == Py_None || at->prefix != Py_None) continue;
                    int pos_only = PyObject_IsTrue(at->pos_only);
                    if (pos_only < 0) return -1;
                    if (pos_only) continue;
                    if (kind == *sd::kMethodKind) {
                        PyRtRef zero(PyLong_FromLong(0));
                        if (!zero) return -1;
                        int first = PyObject_RichCompareBool(at->pos_index, zero.get(), Py_EQ);
                        if (first < 0) return -1;
                        if (first) continue;
                    }
                    if (PySet_Add(names.get(), at->name) < 0) return -1;
                }
                return 0;
            });
    });
    if (rc < 0) return nullptr;
    return names.release();
}

PyObject *Maker_KeywordParameters(CCompletionsMaker *self, PyObject *callee, Py_ssize_t positional,
                                  PyObject *keywords, PyObject *ctx) {
    if (!PyRt_ArgTypeTest(callee, &PySet_Type, false, "callee", false) ||
        !PyRt_ArgTypeTest(ctx, is::CInferContext_Type, false, "ctx", false))
        return nullptr;
    DefinitionSources src;
    if (src.Fetch(self) < 0) return nullptr;
    PyRtRef given(keywords == Py_None ? PySet_New(nullptr) : PySet_New(keywords));
    if (!given) return nullptr;
    ic::VariantMemoScope memo(ctx);
    if (memo.failed()) return nullptr;
    CalledDefs called;
    if (FindCalledDefs(&src, callee, ctx, &called) < 0) return nullptr;
    // Per name: the definitions that have it and those whose call fills it;
    // a name is open while one of its definitions leaves it open.
    PyRtRef has(PyDict_New()), filled(PyDict_New()), usable(PySet_New(nullptr));
    if (!has || !filled || !usable) return nullptr;
    auto count = [](PyObject *dict, PyObject *name) {
        PyObject *old = PyDict_GetItemWithError(dict, name);
        if (!old && PyErr_Occurred()) return -1;
        PyRtRef now(PyLong_FromSsize_t(old ? PyLong_AsSsize_t(old) + 1 : 1));
        return now ? PyDict_SetItem(dict, name, now.get()) : -1;
    };
    // The built-in module's constructors keep the keywords their stub
    // declares (str(object=), int(base=)).
    const DefinitionRules rules = {false, true};
    for (size_t d = 0; d < called.first.size(); ++d) {
        const FirstParameter first = called.first[d];
        PyObject *def = PyList_GET_ITEM(called.defs.get(), static_cast<Py_ssize_t>(d));
        int rc = ForEachDefinition(
            self, &src, Single(def), rules, ctx, [&](PyObject *d, sd::CDefInfo *, PyObject *seq) {
                // A static method reached through its class takes no instance.
                int binding = first == FirstParameter::kInstance
                                  ? ic::DecoratedMethodBinding(src.engine.get(), d, ctx)
                                  : ic::kPlainMethodBinding;
                if (binding == -2) return -1;
                bool is_static = binding == ic::kStaticMethodBinding;
                bool skip = first == FirstParameter::kBound;
                bool hidden = first == FirstParameter::kInstance && !is_static;
                bool open_positions = true;
                Py_ssize_t slot = 0;
                for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(seq); ++j) {
                    sd::CArgTextInfo *at = Arg(seq, j);
                    if (at->prefix != Py_None) {
                        // Keyword-only from a star on; "/" ends no positions.
                        if (PyUnicode_Check(at->prefix) &&
                            PyUnicode_CompareWithASCIIString(at->prefix, "/") != 0)
                            open_positions = false;
                        continue;
                    }
                    if (at->name == Py_None) continue;
                    if (skip) {
                        skip = false;
                        continue;
                    }
                    const bool by_position = open_positions && slot < positional;
                    ++slot;
                    if (hidden) {
                        hidden = false;
                        continue;
                    }
                    if (count(has.get(), at->name) < 0) return -1;
                    int by_keyword = PySet_Contains(given.get(), at->name);
                    if (by_keyword < 0) return -1;
                    if ((by_position || by_keyword) && count(filled.get(), at->name) < 0) return -1;
                    int pos_only = PyObject_IsTrue(at->pos_only);
                    if (pos_only < 0) return -1;
                    if (!pos_only && PySet_Add(usable.get(), at->name) < 0) return -1;
                }
                return 0;
            });
        if (rc < 0) return nullptr;
    }
    PyRtRef names(PySet_New(nullptr));
    if (!names) return nullptr;
    int rc = ForEachInSet(usable.get(), [&](PyObject *name) {
        PyObject *all = PyDict_GetItemWithError(has.get(), name);
        if (!all) return PyErr_Occurred() ? -1 : 0;
        PyObject *done = PyDict_GetItemWithError(filled.get(), name);
        if (!done && PyErr_Occurred()) return -1;
        if (done && PyLong_AsSsize_t(done) >= PyLong_AsSsize_t(all)) return 0;
        return PySet_Add(names.get(), name);
    });
    if (rc < 0) return nullptr;
    return names.release();
}

}  // namespace duvadera::completionsmaker
