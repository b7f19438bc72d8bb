// CResolvedReducerImpl: reduction of a resolved set to canonical records.
// The driver dispatches each single to the canonical, special-form,
// type-hint and typed-literal paths; canonical singles are relocated to the
// main builtins location, string instances replaced by the location cache's
// ready-made records, and unspecialised generic records dropped when a
// specialised one of the same class was found.
#include <cstring>
#include <vector>

#include "duvadera/canonicalize/internal.h"

namespace duvadera::canonicalize {

namespace fs = familysupport;
namespace sd = symboldata;
namespace ic = inferencecore;
using Reducer = CResolvedReducerImpl;
using Single = sd::CSingleResolvedInfo;

namespace {

// ---------------------------------------------------------------------------
// Helpers

int RaiseNoneAttribute(const char *name) {
    // The message copies what Python reports for an attribute of None. The constant -1 lets
    // int-returning callers return this call directly, while pointer-returning callers ignore it
    // and return null.
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", name);
    return -1;
}

// The engine as a core: null with AttributeError naming `what` for None.
ic::CInferenceCore *Core(Reducer *self, const char *what) {
    // A field that was never set (null) and one set to None are treated alike. The pointer handed
    // back is borrowed from the reducer, so callers must not release it.
    if (self->_fEngine == Py_None || !self->_fEngine) {
        RaiseNoneAttribute(what);
        return nullptr;
    }
    return reinterpret_cast<ic::CInferenceCore *>(self->_fEngine);
}
const ic::CInferenceCore_Table *CoreTable(ic::CInferenceCore *core) {
    return reinterpret_cast<const ic::CInferenceCore_Table *>(core->base.vtab);
}

sd::CLocationCache *LocCache(Reducer *self, const char *what) {
    if (self->_fLocCache == Py_None || !self->_fLocCache) {
        RaiseNoneAttribute(what);
        return nullptr;
    }
    return reinterpret_cast<sd::CLocationCache *>(self->_fLocCache);
}

Single *AsSingle(PyObject *o) {
    // Subclasses pass as well as the exact type. The result is the same borrowed pointer, and null
    // means TypeError is already set.
    if (PyObject_TypeCheck(o, sd::CSingleResolvedInfo_Type)) return reinterpret_cast<Single *>(o);
    PyRt_RaiseCannotConvert(o, sd::CSingleResolvedInfo_Type);
    return nullptr;
}

// A set result of an operation (stolen): anything else raises TypeError.
PyObject *CheckSet(PyObject *r) {
    // Null passes straight through with the exception of the failed operation still set, so a call
    // can be wrapped without a check of its own. Frozen sets are accepted too.
    if (!r || PyAnySet_Check(r)) return r;
    PyRt_RaiseExpected("set", r);
    Py_DECREF(r);
    return nullptr;
}

PyObject *NewContext(Reducer *self) {
    ic::CInferenceCore *core = Core(self, "NewContext");
    return core ? CoreTable(core)->NewContext(core, 0, nullptr) : nullptr;
}

PyObject *Resolve(Reducer *self, PyObject *fsn, PyObject *ctx) {
    ic::CInferenceCore *core = Core(self, "Resolve");
    if (!core) return nullptr;
    // The leading 1 says that one optional argument is supplied, the same convention the functions
    // below read back as `opt->n`.
    ic::CInferenceCore_Resolve_opt opt = {1, ctx};
    return CheckSet(CoreTable(core)->Resolve(core, fsn, 0, &opt));
}

// The typing support's flag operations: natively through its table; a
// Python subclass (a test double) by attribute, since the interface's
// slots do not look for overrides.
bool TypingIsPython(PyObject *ts) {
    // Classes made by a Python class statement carry the heap-type flag, while statically defined
    // extension types do not.
    return (Py_TYPE(ts)->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0;
}
ic::CTypingGenericSupport *Typing(Reducer *self, const char *what) {
    if (self->_fTypingSupportImpl == Py_None || !self->_fTypingSupportImpl) {
        RaiseNoneAttribute(what);
        return nullptr;
    }
    return reinterpret_cast<ic::CTypingGenericSupport *>(self->_fTypingSupportImpl);
}
const ic::CTypingGenericSupport_Table *TypingTable(ic::CTypingGenericSupport *ts) {
    return reinterpret_cast<const ic::CTypingGenericSupport_Table *>(ts->base.vtab);
}

// The answer has three states: negative for an error with the exception set, 0 for no, and
// positive for yes. Callers must test for the negative case before using it as a truth value.
int IsSpecialForm(Reducer *self, PyObject *single) {
    ic::CTypingGenericSupport *ts = Typing(self, "IsSpecialForm");
    if (!ts) return -1;
    if (TypingIsPython(self->_fTypingSupportImpl))
        return fs::OverrideTruth(PyObject_CallMethodOneArg(self->_fTypingSupportImpl,
                                                           PYRT_NAME("IsSpecialForm"), single));
    int r = TypingTable(ts)->IsSpecialForm(ts, single, nullptr);
    return r < 0 ? -1 : r;
}

// Asked with can_resolve false.
int IsSingleResolvedAny(Reducer *self, PyObject *single, PyObject *ctx) {
    ic::CTypingGenericSupport *ts = Typing(self, "IsSingleResolvedAny");
    if (!ts) return -1;
    if (TypingIsPython(self->_fTypingSupportImpl))
        return fs::OverrideTruth(PyObject_CallMethod(
            self->_fTypingSupportImpl, "IsSingleResolvedAny", "OOO", single, Py_False, ctx));
    int r = TypingTable(ts)->IsSingleResolvedAny(ts, single, 0, ctx);
    return r < 0 ? -1 : r;
}

// A Python-visible operation of the typing support, by attribute.
PyObject *TypingCall(Reducer *self, const char *name, std::initializer_list<PyObject *> args) {
    // Called only for its None check. The attribute lookup below works on the field itself.
    if (!Typing(self, name)) return nullptr;
    PyRtRef meth(PyObject_GetAttrString(self->_fTypingSupportImpl, name));
    if (!meth) return nullptr;
    // The vector holds borrowed pointers, so the caller must keep the arguments alive until the
    // call returns.
    std::vector<PyObject *> v(args);
    return PyObject_Vectorcall(meth.get(), v.data(), v.size(), nullptr);
}

// A new set of `o` alone (empty for null).
PyObject *SetOf(PyObject *o) {
    PyObject *s = PySet_New(nullptr);
    // If the add fails, the new set is released and the pointer becomes null, so a half-made set
    // is not mistaken for an empty one.
    if (s && o && PySet_Add(s, o) < 0) Py_CLEAR(s);
    return s;
}

// The class name of a special-form record: the defined scope name of a
// class, the instance's class otherwise.
PyObject *ClassNameOf(Single *s) {
    if (s->kind == *sd::kClassKind) return s->vtab->GetDefinedScopeName(s);
    return s->vtab->GetClassNameOfInstance(s);
}

// (name, index, subscripts) of a scope name.
PyObject *SplitSuffixes(PyObject *name) {
    PyObject *t = sd::SplitScopeNameFromSuffixes(name);
    // Checking the shape once here lets every caller read items 0 to 2 with the unchecked tuple
    // macro. A null from the split passes through with its error.
    if (t && (!PyTuple_Check(t) || PyTuple_GET_SIZE(t) != 3)) {
        PyErr_SetString(PyExc_TypeError, "SplitScopeNameFromSuffixes gave no triple");
        Py_CLEAR(t);
    }
    return t;
}

bool EqualsStr(PyObject *o, const char *s) {
    // Anything that is not a str, bytes included, compares as unequal instead of raising.
    return PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, s) == 0;
}

// The class name of a class record from its defined name: the defined name
// when it already begins with the record's scope and ".", else the two
// joined (class infos carry the full scope name of nested classes).
PyObject *FullClassName(Single *s) {
    PyRtRef defined(s->vtab->GetDefinedScopeName(s));
    if (!defined) return nullptr;
    PyObject *scope = s->scope_name;
    if (scope != Py_None && PyUnicode_Check(scope) && PyUnicode_GET_LENGTH(scope) > 0 &&
        PyUnicode_Check(defined.get())) {
        // With scope "Outer" (n = 5), "Outer.Inner" has "." at position 5 and is returned as is,
        // while "Outerwear" has "w" there and is joined to the scope like any other name. The
        // length test has to come first, since it makes reading position n valid.
        Py_ssize_t n = PyUnicode_GET_LENGTH(scope);
        if (PyUnicode_GET_LENGTH(defined.get()) > n &&
            PyUnicode_Tailmatch(defined.get(), scope, 0, n, -1) == 1 &&
            PyUnicode_READ_CHAR(defined.get(), n) == '.')
            return defined.release();
    }
    return sd::JoinTwoScopeNames(scope, defined.get());
}

// Records being expanded by rules 1 and 3 of the driver, across the nested
// calls of one reduction: a record met again inside its own expansion adds
// nothing (U = Union[int, U]).
struct Expanding {
    // Both pointers are borrowed. They stay valid because Impl_AddToReducedSet holds a reference
    // to the record for as long as its dispatch runs, and the entry is popped before that dispatch
    // ends.
    Reducer *reducer;
    PyObject *single;
};
// One stack serves all reducers, and that is why each entry names its own. The nested subscript
// reducer can run while an outer reducer is still in the middle of an expansion, and the two must
// not hide each other's records.
std::vector<Expanding> gExpanding;

int IsBeingExpanded(Reducer *self, PyObject *single) {
    for (const Expanding &e : gExpanding) {
        if (e.reducer != self) continue;
        // Equality is used, not identity, because resolving the same name again may give a
        // different object with the same content. A comparison error (-1) leaves through the same
        // return as a match.
        int eq = PyObject_RichCompareBool(e.single, single, Py_EQ);
        if (eq != 0) return eq;
    }
    return 0;
}

// Ties the stack entry to a C++ scope, so the pop also happens on error returns. Scopes nest
// strictly, which is what makes popping the last entry correct.
struct ExpandingScope {
    ExpandingScope(Reducer *r, PyObject *s) { gExpanding.push_back({r, s}); }
    ~ExpandingScope() { gExpanding.pop_back(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Driver (slots 0 to 5)

PyObject *Impl_Init(Reducer *self, PyObject *engine, const CResolvedReducerImpl__Init_opt *opt) {
    // Core() later casts this field after checking only for null and None, so this type test is
    // what makes the cast valid. The tests on the typing support and location cache below do the
    // same for Typing() and LocCache().
    if (!PyRt_ArgTypeTest(engine, ic::CInferenceCore_Type, true, "engine", false)) return nullptr;
    Py_INCREF(engine);
    Py_XSETREF(self->_fEngine, engine);
    PyRtRef ts(ic::EngineTypingSupport(engine));
    if (!ts) return nullptr;
    PyRtRef lc(ic::EngineLocationCache(engine));
    if (!lc) return nullptr;
    if (!PyRt_ArgTypeTest(ts.get(), ic::CTypingGenericSupport_Type, true, "_fTypingSupportImpl",
                          false) ||
        !PyRt_ArgTypeTest(lc.get(), sd::CLocationCache_Type, true, "_fLocCache", false))
        return nullptr;
    // Both objects are stored only after both have passed their checks, so a bad location cache
    // does not leave a new typing support beside an old cache.
    Py_XSETREF(self->_fTypingSupportImpl, ts.release());
    Py_XSETREF(self->_fLocCache, lc.release());
    // `opt->n` counts the optional arguments given, in order, so keep_any is read only when at
    // least two were passed. Flags that were not given are 0.
    self->_fKeepHints = opt && opt->n > 0 ? opt->keep_hints != 0 : 0;
    self->_fKeepAny = opt && opt->n > 1 ? opt->keep_any != 0 : 0;
    if (fs::SetField(&self->_fReducedSet, PySet_New(nullptr)) < 0 ||
        fs::SetField(&self->_fGenericDict, PyDict_New()) < 0 ||
        fs::SetField(&self->_fPrimitivesForAddedHints, PySet_New(nullptr)) < 0)
        return nullptr;
    // The nested reducer is made later by SubscriptReducer. Setting None here also drops one made
    // for an earlier engine when Init is run again.
    Py_INCREF(Py_None);
    Py_XSETREF(self->_fSubscriptReducer, Py_None);
    Py_RETURN_NONE;
}

// Empties the collected results but keeps the engine, the flags and the nested reducer, so the
// object can be used again. ReduceResolved does not call this itself: records from an earlier
// reduction stay in the next result unless the caller clears first.
PyObject *Impl_Clear(Reducer *self) {
    if ((PySet_Check(self->_fReducedSet) && PySet_Clear(self->_fReducedSet) < 0)) return nullptr;
    if (PyDict_Check(self->_fGenericDict)) PyDict_Clear(self->_fGenericDict);
    if (PySet_Check(self->_fPrimitivesForAddedHints) &&
        PySet_Clear(self->_fPrimitivesForAddedHints) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// The kind is narrowed to char before it is compared with the kind constants. Type hints and typed
// literals are not in this list, as the driver has to rewrite them before they count as canonical.
int Impl_IsAlwaysCanonicalKind(Reducer *, int kind) {
    char k = static_cast<char>(kind);
    return k == *sd::kFunctionKind || k == *sd::kMethodKind || k == *sd::kUnboundMethodKind ||
           k == *sd::kClassKind || k == *sd::kInstanceKind || k == *sd::kModuleKind ||
           k == *sd::kDefLineScopeKind;
}

int Impl_IsTypeHintKind(Reducer *, int kind) {
    char k = static_cast<char>(kind);
    return k == *sd::kTypeHintKind || k == *sd::kInferredTypeHintKind;
}

namespace {

// Calls made through the table use whichever implementation the object's slots hold, so the steps
// below should go through it and not name the Impl_ functions directly.
const CResolvedReducerImpl_Table *Table(Reducer *self) {
    return reinterpret_cast<const CResolvedReducerImpl_Table *>(self->base.vtab);
}

// Rules 1 and 3 dispatch the records of a reduction again, unless the
// record is already being expanded.
int AddExpansion(Reducer *self, PyObject *single, PyObject *r, PyObject *ctx) {
    int seen = IsBeingExpanded(self, single);
    // A record already on the stack counts as success with nothing added, and this ends the
    // recursion for self-referring types. For U = Union[int, U], the outer U is pushed, int is
    // added, the inner U is found on the stack, and the result holds int alone.
    if (seen != 0) return seen < 0 ? -1 : 0;
    ExpandingScope scope(self, single);
    PyObject *res = Table(self)->_AddToReducedSet(self, r, ctx);
    if (!res) return -1;
    Py_DECREF(res);
    return 0;
}

int AddSingle(Reducer *self, PyObject *single, PyObject *ctx) {
    PyObject *r = Table(self)->_AddSingleToReducedSet(self, single, ctx);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// A record of a kind the driver has no path for is reported and left out, without failing the
// reduction. With fLog set to None it is dropped silently, and only an error in the logging itself
// gives -1.
int LogUnexpected(Reducer *self, PyObject *single) {
    if (self->_fEngine == Py_None) return RaiseNoneAttribute("fLog");
    PyRtRef log(PyObject_GetAttr(self->_fEngine, PYRT_NAME("fLog")));
    if (!log) return -1;
    if (log.get() == Py_None) return 0;
    PyRtRef msg(PyUnicode_FromFormat("Unexpected single in ReduceResolved(): %R", single));
    if (!msg) return -1;
    PyRtRef r(PyObject_CallOneArg(log.get(), msg.get()));
    return r ? 0 : -1;
}

int DispatchSingle(Reducer *self, PyObject *o, PyObject *ctx) {
    Single *s = AsSingle(o);
    if (!s) return -1;
    // Special forms are tested before the kind because their records can be classes or instances.
    // Testing the kind first would add them as canonical without expanding them.
    int special = IsSpecialForm(self, o);
    if (special < 0) return -1;
    if (special) {
        // ignore_type_var is passed as 1, so a subscripted TypeVar met here contributes nothing.
        // AddHintClasses passes 0 and gets its constraints.
        CResolvedReducerImpl__ReduceSpecialFormSingle_opt opt = {1, 1};
        PyRtRef r(CheckSet(Table(self)->_ReduceSpecialFormSingle(self, o, ctx, &opt)));
        if (!r) return -1;
        Py_ssize_t n = PySet_GET_SIZE(r.get());
        // A form that reduces to itself alone is added directly. Sending it through AddExpansion
        // would lose it: the second dispatch would give the same one-member set, find the record
        // already on the stack and add nothing.
        if (n == 1) {
            int eq = PySet_Contains(r.get(), o);
            if (eq < 0) return -1;
            if (eq) return AddSingle(self, o, ctx);
        }
        return n ? AddExpansion(self, o, r.get(), ctx) : 0;
    }
    if (Table(self)->_IsAlwaysCanonicalKind(self, s->kind)) return AddSingle(self, o, ctx);
    if (Table(self)->_IsTypeHintKind(self, s->kind)) {
        PyRtRef r(CheckSet(Table(self)->_ReduceTypeHintSingleResolved(self, o, ctx)));
        if (!r) return -1;
        // With hints kept, the hint record itself is the result. Its reduction is only noted, so
        // that ReduceResolved can remove plain records the hint already covers. Without the flag,
        // the reduction replaces the hint and is dispatched again.
        if (self->_fKeepHints) {
            if (AddSingle(self, o, ctx) < 0) return -1;
            return _PySet_Update(self->_fPrimitivesForAddedHints, r.get());
        }
        return PySet_GET_SIZE(r.get()) ? AddExpansion(self, o, r.get(), ctx) : 0;
    }
    // A literal is widened to an instance of its class in the builtins location, so different
    // literals of one class become a single record. If there is no builtins location, the literal
    // is kept unchanged.
    if (s->kind == *sd::kTypedLiteralKind) {
        sd::CLocationCache *lc = LocCache(self, "GetBuiltinLoc");
        if (!lc) return -1;
        PyRtRef b(lc->GetBuiltinLoc());
        if (!b) return -1;
        if (b.get() == Py_None) return AddSingle(self, o, ctx);
        PyRtRef cls(s->vtab->GetClassNameOfInstance(s));
        if (!cls) return -1;
        PyRtRef name(sd::EnsureScopeNameIndicies(cls.get()));
        if (!name) return -1;
        PyRtRef inst(
            reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForInstance(b.get(), name.get())));
        if (!inst) return -1;
        return AddSingle(self, inst.get(), ctx);
    }
    return LogUnexpected(self, o);
}

}  // namespace

PyObject *Impl_AddToReducedSet(Reducer *self, PyObject *resolved, PyObject *ctx) {
    if (!PyAnySet_Check(resolved)) {
        PyRt_RaiseExpected("set", resolved);
        return nullptr;
    }
    // Expansions come back into this function through AddExpansion. The guard turns very deep
    // nesting into an ordinary error instead of exhausting the C stack.
    PyRtRecursionGuard guard(" while reducing a resolved set");
    if (!guard.ok()) return nullptr;
    Py_ssize_t pos = 0;
    PyObject *o;
    Py_hash_t hash;
    // _PySet_NextEntry walks the set's table directly and cannot cope with a resize. Dispatching
    // can run Python code, so the size is compared after every record, before the walk goes on.
    Py_ssize_t size = PySet_GET_SIZE(resolved);
    while (_PySet_NextEntry(resolved, &pos, &o, &hash)) {
        // The walk gives borrowed references. Holding one keeps the record alive should the set
        // lose it, and also keeps the pointer stored in gExpanding valid.
        Py_INCREF(o);
        int rc = DispatchSingle(self, o, ctx);
        Py_DECREF(o);
        if (rc < 0) return nullptr;
        if (PySet_GET_SIZE(resolved) != size) {
            PyErr_SetString(PyExc_RuntimeError, "Set changed size during iteration");
            return nullptr;
        }
    }
    Py_RETURN_NONE;
}

PyObject *Impl_ReduceResolved(CResolvedReducer *base, PyObject *resolved, int,
                              const CResolvedReducer_ReduceResolved_opt *opt) {
    auto *self = reinterpret_cast<Reducer *>(base);
    // The set and dict macros used from here on do not check their argument, so a reducer whose
    // Init did not complete must be stopped here.
    if (!PyAnySet_Check(self->_fReducedSet) || !PyDict_Check(self->_fGenericDict) ||
        !PyAnySet_Check(self->_fPrimitivesForAddedHints)) {
        PyErr_SetString(PyExc_TypeError, "CResolvedReducerImpl is not initialised");
        return nullptr;
    }
    PyRtRef ctx(Py_NewRef(opt && opt->n > 0 ? opt->ctx : Py_None));
    // A missing context and an explicit None both get a new one, which every lookup of this
    // reduction then shares.
    if (ctx.get() == Py_None) {
        ctx.reset(NewContext(self));
        if (!ctx) return nullptr;
    }
    PyObject *r = Table(self)->_AddToReducedSet(self, resolved, ctx.get());
    if (!r) return nullptr;
    Py_DECREF(r);
    // This must wait until all records are in, because a plain generic may be met before the
    // specialised one that makes it redundant.
    r = Table(self)->_ReduceGenerics(self, ctx.get());
    if (!r) return nullptr;
    Py_DECREF(r);
    // Both returns build a new set, so a later Clear does not empty a result the caller still
    // holds. With reduced records {H, A, B} and A noted as covered by the hint H, the subtraction
    // gives {H, B}.
    if (PySet_GET_SIZE(self->_fPrimitivesForAddedHints) == 0) return PySet_New(self->_fReducedSet);
    return PyNumber_Subtract(self->_fReducedSet, self->_fPrimitivesForAddedHints);
}

// ---------------------------------------------------------------------------
// Canonical singles (slots 6 and 11)

PyObject *Impl_GetClassNameOfClassOrInstance(Reducer *, PyObject *o) {
    // Gives None for a record that is neither a class nor an instance. Classes go through
    // FullClassName so that nested ones carry their enclosing scope, which keeps their names
    // comparable with those of instances.
    Single *s = AsSingle(o);
    if (!s) return nullptr;
    int is_class = s->vtab->IsClass(s);
    if (is_class < 0) return nullptr;
    if (is_class) return FullClassName(s);
    int is_inst = s->vtab->IsInstance(s);
    if (is_inst < 0) return nullptr;
    if (is_inst) return s->vtab->GetClassNameOfInstance(s);
    Py_RETURN_NONE;
}

namespace {

int AddToReduced(Reducer *self, PyObject *o) {
    if (!o) return -1;
    return PySet_Add(self->_fReducedSet, o);
}

// Whether an instance's class (its scope name) can be one of the string
// types: they all begin with "s", "b" or "u".
bool MayNameStringType(PyObject *scope_name) {
    // True only means that the full name comparison is still needed, so empty or non-str names
    // also give true. "int" is ruled out by its first letter without splitting the name, whereas a
    // name such as "set" passes here and fails the later comparison.
    if (!PyUnicode_Check(scope_name) || PyUnicode_GET_LENGTH(scope_name) == 0) return true;
    Py_UCS4 c = PyUnicode_READ_CHAR(scope_name, 0);
    return c == 's' || c == 'b' || c == 'u';
}

// A cheap test before record equality: same kind and info bytes.
bool MayEqual(Single *s, PyObject *other) {
    // True means "not ruled out": the caller still runs the real comparison. The sizes are
    // compared before the bytes, so memcmp stays within both buffers.
    if (!PyObject_TypeCheck(other, sd::CSingleResolvedInfo_Type)) return true;
    auto *o = reinterpret_cast<Single *>(other);
    if (o->kind != s->kind) return false;
    if (PyBytes_CheckExact(o->ibytes) && PyBytes_CheckExact(s->ibytes))
        return PyBytes_GET_SIZE(o->ibytes) == PyBytes_GET_SIZE(s->ibytes) &&
               memcmp(PyBytes_AS_STRING(o->ibytes), PyBytes_AS_STRING(s->ibytes),
                      PyBytes_GET_SIZE(s->ibytes)) == 0;
    return true;
}

// Step 2 of _AddSingleToReducedSet: 1 when the single was replaced by the
// ready-made string records.
int AddStringSingles(Reducer *self, sd::CLocationCache *lc, Single *s, int in_builtins) {
    // The ready-made records are read from the cache only after this call reports success. On 0,
    // the single is left for the caller to add in the ordinary way.
    int fetched = lc->Table()->FetchSingleResolveds(lc);
    if (fetched < 0) return -1;
    if (!fetched) return 0;
    // The version is asked for only on the paths that depend on it. As -1 could also be a plain
    // value, callers check for a pending exception too.
    auto major = [&]() { return lc->Table()->GetPythonMajorVersion(lc); };
    // The location test matters: a user's own class named "str" outside builtins must stay a
    // distinct type. Class records are not matched by name here, only instances.
    if (s->kind == *sd::kInstanceKind && in_builtins && MayNameStringType(s->scope_name)) {
        PyRtRef cls(Impl_GetClassNameOfClassOrInstance(self, reinterpret_cast<PyObject *>(s)));
        if (!cls) return -1;
        if (cls.get() == Py_None) return 0;
        PyRtRef parts(SplitSuffixes(cls.get()));
        if (!parts) return -1;
        PyObject *name = PyTuple_GET_ITEM(parts.get(), 0);
        if (EqualsStr(name, "str")) return AddToReduced(self, lc->fStrSingleResolved) < 0 ? -1 : 1;
        if (EqualsStr(name, "unicode"))
            return AddToReduced(self, lc->fUnicodeSingleResolved) < 0 ? -1 : 1;
        // "bytes" gives the str record on major version 2 and the bytes record otherwise.
        // "basestring" always adds two records: str with unicode on version 2, and str with bytes
        // on other versions, for instance 3.
        bool bytes = EqualsStr(name, "bytes"), base = EqualsStr(name, "basestring");
        if (bytes || base) {
            int v = major();
            if (v == -1 && PyErr_Occurred()) return -1;
            if (bytes)
                return AddToReduced(self,
                                    v == 2 ? lc->fStrSingleResolved : lc->fBytesSingleResolved) < 0
                           ? -1
                           : 1;
            if (AddToReduced(self, lc->fStrSingleResolved) < 0 ||
                AddToReduced(self, v == 2 ? lc->fUnicodeSingleResolved : lc->fBytesSingleResolved) <
                    0)
                return -1;
            return 1;
        }
    }
    // Records not matched by name are compared with the cache's AnyStr record, whose replacement
    // is the same pair as for "basestring". A result of 0 means no replacement and -1 an error, so
    // both can be returned as they are.
    int eq = MayEqual(s, lc->fAnyStrSingleResolved)
                 ? PyObject_RichCompareBool(reinterpret_cast<PyObject *>(s),
                                            lc->fAnyStrSingleResolved, Py_EQ)
                 : 0;
    if (eq <= 0) return eq;
    int v = major();
    if (v == -1 && PyErr_Occurred()) return -1;
    if (AddToReduced(self, lc->fStrSingleResolved) < 0 ||
        AddToReduced(self, v == 2 ? lc->fUnicodeSingleResolved : lc->fBytesSingleResolved) < 0)
        return -1;
    return 1;
}

// Whether a class scope name is already its own base class name: every
// dotted part ends with its index ("|1|"), and there are no subscripts or
// instance marks. AppendScopeSuffixes of its parts gives it back unchanged.
bool IsIndexedPlainName(PyObject *name) {
    // "A|1|.B|2|" passes. "A.B|1|" fails because its first part has no index, and "list|1|[int]"
    // fails at the bracket. "A||" fails for having no digits, and "|1|" for having no name before
    // the index.
    if (!PyUnicode_Check(name)) return false;
    Py_ssize_t n;
    const char *p = PyUnicode_AsUTF8AndSize(name, &n);
    if (!p) {
        // A name that cannot be encoded is no error here: false just sends RecordGeneric down the
        // slower path of splitting and rebuilding the name.
        PyRt_ClearError();
        return false;
    }
    Py_ssize_t part_start = 0;
    for (Py_ssize_t i = 0; i <= n; ++i) {
        // The end of the string is treated as one more ".", so the last part is checked by the
        // same code as the others. An empty string becomes a single empty part and fails.
        char c = i < n ? p[i] : '.';
        if (c == '[' || c == ']' || c == ':') return false;
        if (c != '.') continue;
        // The part [part_start, i) must end with "|" digits "|".
        Py_ssize_t j = i - 1;
        if (j - part_start < 2 || p[j] != '|') return false;
        // Scans back over the digits. For "A|1|", j is 3 and k moves from 2 to 1, where the
        // opening "|" stands. The next test rejects a part with no digits (k did not move) or with
        // nothing before that mark.
        Py_ssize_t k = j - 1;
        while (k > part_start && p[k] >= '0' && p[k] <= '9') --k;
        if (k == j - 1 || k <= part_start || p[k] != '|') return false;
        part_start = i + 1;
    }
    return true;
}

// Files the record under its kind, location and class name without subscripts, so "list|1|" and
// "list|1|[int]" share one group. The kind is part of the key so that the class itself and an
// instance of it do not displace each other in _ReduceGenerics.
int RecordGeneric(Reducer *self, Single *s) {
    PyRtRef cls(Impl_GetClassNameOfClassOrInstance(self, reinterpret_cast<PyObject *>(s)));
    if (!cls) return -1;
    PyRtRef base;
    if (IsIndexedPlainName(cls.get())) {
        // The name is already the key that the split and rebuild below would give, so this
        // shortcut saves work without changing the grouping.
        base.reset(cls.release());
    } else {
        PyRtRef parts(SplitSuffixes(cls.get()));
        if (!parts) return -1;
        PyObject *name = PyTuple_GET_ITEM(parts.get(), 0);
        if (!PyUnicode_Check(name) && !PyBytes_Check(name)) {
            PyRt_RaiseExpected("str", name);
            return -1;
        }
        base.reset(sd::AppendScopeSuffixes(name, PyTuple_GET_ITEM(parts.get(), 1), Py_None));
    }
    if (!base) return -1;
    // Going through unsigned char keeps the number non-negative where plain char is signed.
    PyRtRef key(Py_BuildValue("(iOO)", static_cast<int>(static_cast<unsigned char>(s->kind)),
                              s->loc, base.get()));
    if (!key) return -1;
    PyObject *members = PyDict_GetItemWithError(self->_fGenericDict, key.get());  // borrowed
    // Null means either a missing key or a failed lookup. Only the pending exception tells the two
    // apart.
    if (!members) {
        if (PyErr_Occurred()) return -1;
        PyRtRef fresh(PySet_New(nullptr));
        if (!fresh || PyDict_SetItem(self->_fGenericDict, key.get(), fresh.get()) < 0) return -1;
        // The pointer stays borrowed, but both the dict and `fresh` hold the new set until the
        // function returns.
        members = fresh.get();
        return PySet_Add(members, reinterpret_cast<PyObject *>(s));
    }
    return PySet_Add(members, reinterpret_cast<PyObject *>(s));
}

}  // namespace

PyObject *Impl_AddSingleToReducedSet(Reducer *self, PyObject *o, PyObject *) {
    if (!AsSingle(o)) return nullptr;
    if (!PyAnySet_Check(self->_fReducedSet) || !PyDict_Check(self->_fGenericDict)) {
        PyErr_SetString(PyExc_TypeError, "CResolvedReducerImpl is not initialised");
        return nullptr;
    }
    // `single` owns the record that will be stored, and `s` always points at that same record. The
    // argument itself may be replaced by a relocated copy below.
    PyRtRef single(Py_NewRef(o));
    Single *s = reinterpret_cast<Single *>(o);
    char k = s->kind;
    bool cls_or_inst = k == *sd::kClassKind || k == *sd::kInstanceKind;
    // Only classes, instances and modules are relocated or tested as string types. Other canonical
    // kinds, such as functions, go straight into the reduced set.
    if (cls_or_inst || k == *sd::kModuleKind) {
        sd::CLocationCache *lc = LocCache(self, "IsBuiltinLoc");
        if (!lc) return nullptr;
        int in_builtins = lc->Table()->IsBuiltinLoc(lc, s->loc);
        if (in_builtins < 0) return nullptr;
        if (in_builtins) {
            PyRtRef b(lc->GetBuiltinLoc());
            if (!b) return nullptr;
            // More than one location can count as builtins. Moving them all to the main one makes
            // records of the same builtin equal, so the set keeps just one. The identity test
            // spares a comparison in the common case.
            int same = s->loc == b.get() ? 1 : PyObject_RichCompareBool(s->loc, b.get(), Py_EQ);
            if (same < 0) return nullptr;
            if (!same) {
                single.reset(reinterpret_cast<PyObject *>(
                    sd::SingleResolvedInfo(s->ibytes, b.get(), s->scope_name, s->conditional)));
                if (!single) return nullptr;
                // `s` has to follow the replacement. The string test and RecordGeneric must see
                // the relocated record, because _ReduceGenerics later discards from the reduced
                // set by equality with what was filed here.
                s = reinterpret_cast<Single *>(single.get());
            }
        }
        int replaced = AddStringSingles(self, lc, s, in_builtins);
        if (replaced < 0) return nullptr;
        // The ready-made string records are already in the set, so the original is neither stored
        // nor filed as a generic.
        if (replaced) Py_RETURN_NONE;
    }
    if (cls_or_inst && RecordGeneric(self, s) < 0) return nullptr;
    if (PySet_Add(self->_fReducedSet, single.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Generic class reduction (slots 7 to 10)

PyObject *Impl_ReduceGenerics(Reducer *self, PyObject *ctx) {
    if (!PyDict_Check(self->_fGenericDict)) {
        PyErr_SetString(PyExc_TypeError, "CResolvedReducerImpl is not initialised");
        return nullptr;
    }
    // Only _fReducedSet changes below; the dict is walked in place.
    Py_ssize_t dict_pos = 0;
    PyObject *key, *members;
    while (PyDict_Next(self->_fGenericDict, &dict_pos, &key, &members)) {
        // A record alone in its group has no other form to be compared with, so it stays without
        // any splitting of names.
        if (!PyAnySet_Check(members) || PySet_GET_SIZE(members) < 2) continue;
        // The loops below call into code that may run Python, so the group and its key are held
        // while in use.
        PyRtRef key_ref(Py_NewRef(key)), members_ref(Py_NewRef(members));
        PyRtRef specialized(PyList_New(0)), plain(PyList_New(0));
        if (!specialized || !plain) return nullptr;
        Py_ssize_t pos = 0;
        PyObject *o;
        Py_hash_t hash;
        while (_PySet_NextEntry(members, &pos, &o, &hash)) {
            PyRtRef cls(Impl_GetClassNameOfClassOrInstance(self, o));
            if (!cls) return nullptr;
            PyRtRef parts(SplitSuffixes(cls.get()));
            if (!parts) return nullptr;
            PyObject *subs = PyTuple_GET_ITEM(parts.get(), 2);
            int rc;
            // No subscripts means the unspecialised form. Specialised records are kept together
            // with their subscript text for _ReduceSpecializedList.
            if (subs == Py_None) {
                rc = PyList_Append(plain.get(), o);
            } else {
                PyRtRef pair(PyTuple_Pack(2, o, subs));
                rc = pair ? PyList_Append(specialized.get(), pair.get()) : -1;
            }
            if (rc < 0) return nullptr;
        }
        Py_ssize_t n_spec = PyList_GET_SIZE(specialized.get());
        if (n_spec >= 2) {
            // Items 1 and 2 of the key are the location and the class name without subscripts, in
            // the order RecordGeneric packed them. The call returns an iterable of records to
            // drop.
            PyRtRef drop(Table(self)->_ReduceSpecializedList(
                self, PyTuple_GET_ITEM(key, 1), PyTuple_GET_ITEM(key, 2), specialized.get(), ctx));
            if (!drop) return nullptr;
            PyRtRef it(PyObject_GetIter(drop.get()));
            if (!it) return nullptr;
            while (PyObject *d = PyIter_Next(it.get())) {
                // Discarding a record that is not in the set is no error, so the returned records
                // need no membership test first.
                int rc = PySet_Discard(self->_fReducedSet, d);
                Py_DECREF(d);
                if (rc < 0) return nullptr;
            }
            // PyIter_Next gives null both at the end and on failure, so the pending exception has
            // to be checked.
            if (PyErr_Occurred()) return nullptr;
        }
        // One specialised record is enough to drop every plain one of the group: {list, list[int]}
        // becomes {list[int]}. A group with only plain members keeps them all.
        if (n_spec) {
            for (Py_ssize_t j = 0; j < PyList_GET_SIZE(plain.get()); ++j)
                if (PySet_Discard(self->_fReducedSet, PyList_GET_ITEM(plain.get(), j)) < 0)
                    return nullptr;
        }
    }
    Py_RETURN_NONE;
}

PyObject *Impl_ReduceSpecializedList(Reducer *, PyObject *, PyObject *, PyObject *, PyObject *) {
    return Py_NewRef(fs::EmptyTuple());
}

int Impl_AllSubscriptsSubset(Reducer *, PyObject *a, PyObject *b) {
    PyRtRef sa(PySequence_Fast(a, "union_choices_list must be a sequence"));
    if (!sa) return -1;
    PyRtRef sb(PySequence_Fast(b, "other_union_choices_list must be a sequence"));
    if (!sb) return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(sa.get());
    if (n != PySequence_Fast_GET_SIZE(sb.get())) return 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *x = PySequence_Fast_GET_ITEM(sa.get(), i);
        PyObject *y = PySequence_Fast_GET_ITEM(sb.get(), i);
        int sub = PyObject_RichCompareBool(x, y, Py_LE);
        if (sub < 0) return -1;
        if (sub) return 0;
    }
    return 1;
}

PyObject *Impl_GetUnionChoices(Reducer *self, PyObject *loc, PyObject *no_subscripts,
                               PyObject *hint, PyObject *ctx) {
    PyRtRef none_name(PyUnicode_FromString("None"));
    if (!none_name) return nullptr;
    // None is answered from the cache's ready-made record instead of being looked up as a name.
    // Other choices are resolved in the scope that encloses the class, the parent of
    // `no_subscripts`, not inside the class itself.
    int is_none = sd::ScopeNameMatches(hint, none_name.get());
    if (is_none < 0) return nullptr;
    if (is_none) {
        sd::CLocationCache *lc = LocCache(self, "fNoneSingleResolved");
        if (!lc) return nullptr;
        return SetOf(lc->fNoneSingleResolved);
    }
    PyRtRef parent(sd::ParentScopeName(no_subscripts));
    if (!parent) return nullptr;
    PyRtRef fsn(sd::FullyScopedName(loc, parent.get(), hint));
    if (!fsn) return nullptr;
    return Resolve(self, fsn.get(), ctx);
}

// ---------------------------------------------------------------------------
// Special-form reduction (slot 12)

PyObject *Impl_ReduceSpecialFormSingle(
    Reducer *self, PyObject *o, PyObject *ctx,
    const CResolvedReducerImpl__ReduceSpecialFormSingle_opt *opt) {
    Single *s = AsSingle(o);
    if (!s) return nullptr;
    int ignore_type_var = opt && opt->n > 0 ? opt->ignore_type_var : 0;
    int any = IsSingleResolvedAny(self, o, ctx);
    if (any < 0) return nullptr;
    // Any contributes nothing unless the reducer was told to keep it, in which case it stands for
    // itself.
    if (any) return SetOf(self->_fKeepAny ? o : nullptr);
    PyRtRef cls(ClassNameOf(s));
    if (!cls) return nullptr;
    PyRtRef parts(SplitSuffixes(cls.get()));
    if (!parts) return nullptr;
    PyObject *base = PyTuple_GET_ITEM(parts.get(), 0), *subs = PyTuple_GET_ITEM(parts.get(), 2);
    // Without subscripts there is nothing to expand, and Tuple stays whole even with them. The
    // result is the record itself, which the driver recognises and adds directly.
    if (subs == Py_None || EqualsStr(base, "Tuple")) return SetOf(o);
    if (EqualsStr(base, "TypeVar")) {
        PyRtRef result(PySet_New(nullptr));
        if (!result || ignore_type_var) return result.release();
        PyRtRef items(s->vtab->GetFullyScopedSubscripts(s));
        if (!items) return nullptr;
        if (items.get() == Py_None) return result.release();
        PyRtRef seq(PySequence_Fast(items.get(), "subscripts must be a sequence"));
        if (!seq) return nullptr;
        // Item 0 is skipped because the first argument of a TypeVar is its name. For TypeVar("T",
        // int, str), items 1 and 2 are resolved and their results merged. With no constraints the
        // set stays empty.
        for (Py_ssize_t i = 1; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
            PyRtRef r(Resolve(self, PySequence_Fast_GET_ITEM(seq.get(), i), ctx));
            if (!r || _PySet_Update(result.get(), r.get()) < 0) return nullptr;
        }
        return result.release();
    }
    if (EqualsStr(base, "Type")) return CheckSet(TypingCall(self, "ExpandSpecialForm", {o, ctx}));
    if (!gModule) {
        PyErr_SetString(PyExc_ImportError, "duvadera.canonicalize is not initialised");
        return nullptr;
    }
    // The function is looked up by name at each call, so a replacement set on the module takes
    // effect here.
    PyRtRef symboldata(PyObject_GetAttrString(gModule, "symboldata"));
    if (!symboldata) return nullptr;
    PyRtRef indexed(PyObject_CallMethod(symboldata.get(), "AppendScopeIndex", "OO", base,
                                        PyTuple_GET_ITEM(parts.get(), 1)));
    if (!indexed) return nullptr;
    PyRtRef parent(sd::ParentScopeName(cls.get()));
    if (!parent) return nullptr;
    // Called only for its None check, since the function below takes the field as a plain object.
    if (!Typing(self, "_ResolveGetItemForSpecialForm")) return nullptr;
    return CheckSet(ic::ResolveGetItemForSpecialForm(self->_fTypingSupportImpl, indexed.get(), subs,
                                                     s->loc, parent.get(), ctx));
}

// ---------------------------------------------------------------------------
// Type-hint reduction (slots 13 and 15)

namespace {

// The class name `base` + `index` + the reduced `subs` (as is when None).
PyObject *ReducedClassName(Reducer *self, PyObject *base, PyObject *index, PyObject *subs,
                           PyObject *loc, PyObject *scope, PyObject *ctx) {
    // Subscripts of None come back as None, and so do those whose items all reduce to nothing. In
    // both cases the rebuilt name has no brackets.
    PyRtRef reduced(Table(self)->_ReduceGenericSubscripts(self, subs, 1, loc, scope, ctx));
    if (!reduced) return nullptr;
    return sd::AppendScopeSuffixes(base, index, reduced.get());
}

int AddHintClasses(Reducer *self, PyObject *result, Single *r, PyObject *ctx) {
    // With ignore_type_var at 0, a TypeVar in a hint is replaced by its constraints, unlike in the
    // driver.
    CResolvedReducerImpl__ReduceSpecialFormSingle_opt opt = {1, 0};
    PyRtRef expansion(CheckSet(
        Table(self)->_ReduceSpecialFormSingle(self, reinterpret_cast<PyObject *>(r), ctx, &opt)));
    if (!expansion) return -1;
    PyRtRef type_name(PyUnicode_FromString("Type"));
    if (!type_name) return -1;
    // Type[...] describes the classes themselves, while any other form describes values of them.
    // An expansion holding class A therefore yields class A under Type and an instance of A under
    // the rest.
    int want_class = r->vtab->ClassNameMatches(r, type_name.get());
    if (want_class < 0) return -1;
    Py_ssize_t pos = 0;
    PyObject *o;
    Py_hash_t hash;
    while (_PySet_NextEntry(expansion.get(), &pos, &o, &hash)) {
        Single *cs = AsSingle(o);
        if (!cs) return -1;
        int is_class = cs->vtab->IsClass(cs);
        if (is_class < 0) return -1;
        // Records in the expansion that are not classes cannot be turned into a type for the hint,
        // so they are passed over.
        if (!is_class) continue;
        PyRtRef defined(cs->vtab->GetDefinedScopeName(cs));
        if (!defined) return -1;
        PyRtRef parts(SplitSuffixes(defined.get()));
        if (!parts) return -1;
        PyRtRef name(Py_NewRef(defined.get()));
        if (PyTuple_GET_ITEM(parts.get(), 2) != Py_None) {
            // The subscripts are resolved from the location and scope of `r`, the special form in
            // the hint, while the finished record gets the location of the expanded class.
            name.reset(ReducedClassName(
                self, PyTuple_GET_ITEM(parts.get(), 0), PyTuple_GET_ITEM(parts.get(), 1),
                PyTuple_GET_ITEM(parts.get(), 2), r->loc, r->scope_name, ctx));
            if (!name) return -1;
        }
        PyRtRef loc(PyObject_GetAttr(o, PYRT_NAME("loc")));
        if (!loc) return -1;
        PyRtRef made(reinterpret_cast<PyObject *>(
            want_class ? sd::CreateSingleResolvedForClass(loc.get(), name.get())
                       : sd::CreateSingleResolvedForInstance(loc.get(), name.get())));
        if (!made || PySet_Add(result, made.get()) < 0) return -1;
    }
    return 0;
}

// A hint that names an ordinary class means a value of that class, so the class record becomes an
// instance record here.
int AddHintInstance(Reducer *self, PyObject *result, Single *r, PyObject *ctx) {
    PyRtRef info(sd::UnpackClassInfo(r->ibytes));
    if (!info) return -1;
    if (!PyTuple_Check(info.get()) || PyTuple_GET_SIZE(info.get()) < 3) {
        PyErr_SetString(PyExc_TypeError, "UnpackClassInfo gave no class info");
        return -1;
    }
    PyObject *name = PyTuple_GET_ITEM(info.get(), 0);
    PyRtRef cls;
    sd::CLocationCache *lc = LocCache(self, "IsTypingLoc");
    if (!lc) return -1;
    int typing = lc->Table()->IsTypingLoc(lc, r->loc);
    if (typing < 0) return -1;
    // A NamedTuple from typing keeps its defined name whole. Its subscripts are not sent through
    // the reduction that other classes get.
    if (typing && EqualsStr(name, "NamedTuple")) {
        cls.reset(r->vtab->GetDefinedScopeName(r));
    } else {
        cls.reset(ReducedClassName(self, name, PyTuple_GET_ITEM(info.get(), 1),
                                   PyTuple_GET_ITEM(info.get(), 2), r->loc, r->scope_name, ctx));
    }
    if (!cls) return -1;
    PyRtRef made(
        reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForInstance(r->loc, cls.get())));
    return made ? PySet_Add(result, made.get()) : -1;
}

}  // namespace

PyObject *Impl_ReduceTypeHintSingleResolved(Reducer *self, PyObject *o, PyObject *ctx) {
    Single *s = AsSingle(o);
    if (!s) return nullptr;
    int hint = s->vtab->IsTypeHint(s);
    if (hint < 0) return nullptr;
    if (!hint) {
        // Behaves like a Python assert: a record that is not a hint raises AssertionError, but
        // under -O the check is off and it reduces to an empty set.
        if (Py_OptimizeFlag) return PySet_New(nullptr);
        PyRtRef msg(PyUnicode_FromFormat("Invalid single resolved: %R", o));
        if (msg) PyErr_SetObject(PyExc_AssertionError, msg.get());
        return nullptr;
    }
    PyRtRef text(s->vtab->GetTypeHintBytes(s));
    if (!text) return nullptr;
    // The hint text is looked up from the location and scope stored in the record itself, so its
    // names mean what they meant where the hint was written.
    PyRtRef fsn(sd::FullyScopedName(s->loc, s->scope_name, text.get()));
    if (!fsn) return nullptr;
    PyRtRef resolved(Resolve(self, fsn.get(), ctx));
    if (!resolved) return nullptr;
    PyRtRef result(PySet_New(nullptr));
    if (!result) return nullptr;
    PyRtRef tuple_name(PyUnicode_FromString("Tuple"));
    if (!tuple_name) return nullptr;
    Py_ssize_t pos = 0;
    PyObject *ro;
    Py_hash_t hash;
    while (_PySet_NextEntry(resolved.get(), &pos, &ro, &hash)) {
        Single *r = AsSingle(ro);
        if (!r) return nullptr;
        int any = IsSingleResolvedAny(self, ro, ctx);
        if (any < 0) return nullptr;
        if (any) {
            if (self->_fKeepAny && PySet_Add(result.get(), ro) < 0) return nullptr;
            continue;
        }
        int special = IsSpecialForm(self, ro);
        if (special < 0) return nullptr;
        if (special) {
            int tuple = r->vtab->ClassNameMatches(r, tuple_name.get());
            if (tuple < 0) return nullptr;
            // Tuple is a special form but is handled as an ordinary class, so it reaches
            // AddHintInstance and keeps its subscripts in reduced form.
            special = !tuple;
        }
        if (special) {
            if (AddHintClasses(self, result.get(), r, ctx) < 0) return nullptr;
            continue;
        }
        int is_class = r->vtab->IsClass(r);
        if (is_class < 0) return nullptr;
        // Whatever the hint resolves to that is neither Any, a special form nor a class adds
        // nothing to the result.
        if (is_class && AddHintInstance(self, result.get(), r, ctx) < 0) return nullptr;
    }
    return result.release();
}

// Classes become instances, and anything else is returned unchanged as a new reference. Calls go
// by attribute because the argument need not be a native record. Only the native ones take the
// FullClassName path, which avoids repeating the scope of a nested class.
PyObject *Impl_ConvertSingleResolvedFromHint(Reducer *, PyObject *o) {
    PyRtRef is_class(PyObject_CallMethod(o, "IsClass", nullptr));
    if (!is_class) return nullptr;
    int t = PyObject_IsTrue(is_class.get());
    if (t < 0) return nullptr;
    if (!t) return Py_NewRef(o);
    PyRtRef loc(PyObject_GetAttr(o, PYRT_NAME("loc")));
    if (!loc) return nullptr;
    PyRtRef name;
    if (PyObject_TypeCheck(o, sd::CSingleResolvedInfo_Type)) {
        name.reset(FullClassName(reinterpret_cast<Single *>(o)));
    } else {
        PyRtRef scope(PyObject_GetAttr(o, PYRT_NAME("scope_name")));
        // If the scope lookup failed, the method is not called and `name` stays null, so the check
        // below returns with the first error still set.
        PyRtRef defined(scope ? PyObject_CallMethod(o, "GetDefinedScopeName", nullptr) : nullptr);
        if (defined) name.reset(sd::JoinTwoScopeNames(scope.get(), defined.get()));
    }
    if (!name) return nullptr;
    return reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForInstance(loc.get(), name.get()));
}

// ---------------------------------------------------------------------------
// Generic subscript reduction (slot 14)

namespace {

// The kept nested reducer, made on first need and cleared before later uses.
Reducer *SubscriptReducer(Reducer *self) {
    if (self->_fSubscriptReducer && self->_fSubscriptReducer != Py_None) {
        auto *sub = reinterpret_cast<Reducer *>(self->_fSubscriptReducer);
        // Clearing is needed because ReduceResolved adds to what is already there; without it, one
        // subscript's types would leak into the next. Each reducer owns its own nested one, so
        // deeper subscripts do not disturb a reduction still running further out.
        PyObject *r = Table(sub)->Clear(sub);
        if (!r) return nullptr;
        Py_DECREF(r);
        return sub;
    }
    PyObject *sub = NewReducer(self->_fEngine, 0, 0);
    if (!sub) return nullptr;
    // The field takes over the only reference, and the returned pointer is borrowed from it.
    Py_XSETREF(self->_fSubscriptReducer, sub);
    return reinterpret_cast<Reducer *>(sub);
}

}  // namespace

// Resolves and reduces each subscript separately, then writes the results back as hint text in the
// same order. None stays None, text without enclosing brackets is returned unchanged, and
// subscripts that all reduce to nothing give None. Otherwise the result is bytes, even when the
// input was str.
PyObject *Impl_ReduceGenericSubscripts(Reducer *self, PyObject *text, int is_hint, PyObject *loc,
                                       PyObject *scope, PyObject *ctx) {
    if (text == Py_None) Py_RETURN_NONE;
    PyRtRecursionGuard guard(" while reducing subscripts");
    if (!guard.ok()) return nullptr;
    PyRtRef as_str(utf8text::AsStr(text, nullptr));
    if (!as_str) return nullptr;
    Py_ssize_t len = PyUnicode_GET_LENGTH(as_str.get());
    // The length test comes first so that a lone "[" is not read as both the opening and the
    // closing bracket.
    if (len < 2 || PyUnicode_READ_CHAR(as_str.get(), 0) != '[' ||
        PyUnicode_READ_CHAR(as_str.get(), len - 1) != ']')
        return Py_NewRef(text);
    PyRtRef comma(PyUnicode_FromString(","));
    if (!comma) return nullptr;
    sd::OptSplit split = {3, 1, -1, 1};
    PyRtRef items(sd::NonNestedSplit(text, comma.get(), &split));
    if (!items) return nullptr;
    PyRtRef seq(PySequence_Fast(items.get(), "NonNestedSplit gave no list"));
    if (!seq) return nullptr;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    if (n == 0) return Py_NewRef(text);
    PyRtRef item_sets(PyList_New(0));
    if (!item_sets) return nullptr;
    bool any_item = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRtRef fsn(sd::FullyScopedName(loc, scope, PySequence_Fast_GET_ITEM(seq.get(), i)));
        if (!fsn) return nullptr;
        PyRtRef resolved;
        // Text from a hint goes through the engine's hint resolver and other text through the
        // ordinary Resolve. Both must yield a set.
        if (is_hint) {
            if (!Core(self, "_ResolveTypeHintTerm")) return nullptr;
            resolved.reset(CheckSet(ic::ResolveTypeHintTerm(self->_fEngine, fsn.get(), ctx)));
        } else {
            resolved.reset(Resolve(self, fsn.get(), ctx));
        }
        if (!resolved) return nullptr;
        PyRtRef hints(PySet_New(nullptr));
        if (!hints) return nullptr;
        Py_ssize_t pos = 0;
        PyObject *o;
        Py_hash_t hash;
        while (_PySet_NextEntry(resolved.get(), &pos, &o, &hash)) {
            int allows = fs::OverrideTruth(TypingCall(self, "DoesSingleAllowAnything", {o}));
            if (allows < 0) return nullptr;
            // A record that allows anything would say nothing about the subscript, so it is left
            // out. An item made up only of such records ends as an empty set.
            if (allows) continue;
            PyRtRef conv(Table(self)->_ConvertSingleResolvedFromHint(self, o));
            if (!conv || PySet_Add(hints.get(), conv.get()) < 0) return nullptr;
        }
        PyRtRef item_set;
        // An item with nothing left still gets its own empty set, because the sets are matched to
        // the subscripts by position further down. It also spares clearing or making the nested
        // reducer.
        if (PySet_GET_SIZE(hints.get()) == 0) {
            item_set.reset(PySet_New(nullptr));
        } else {
            Reducer *sub = SubscriptReducer(self);
            if (!sub) return nullptr;
            CResolvedReducer_ReduceResolved_opt opt = {1, ctx};
            item_set.reset(CheckSet(sub->base.vtab->ReduceResolved(
                reinterpret_cast<CResolvedReducer *>(sub), hints.get(), 1, &opt)));
        }
        if (!item_set || PyList_Append(item_sets.get(), item_set.get()) < 0) return nullptr;
        any_item = any_item || PySet_GET_SIZE(item_set.get()) > 0;
    }
    // If no item has any type left, the brackets go altogether, so list[Any] becomes plain list.
    // One item with a type is enough to keep every position, so a dict with a known key type still
    // gets two subscripts.
    if (!any_item) Py_RETURN_NONE;
    ic::CInferenceCore *core = Core(self, "_TypeHintForResolved");
    if (!core) return nullptr;
    PyRtRef hints(PyList_New(n));
    if (!hints) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRtRef hint(CoreTable(core)->_TypeHintForResolved(
            core, PyList_GET_ITEM(item_sets.get(), i), loc, scope, ctx, 0));
        if (!hint) return nullptr;
        PyObject *as_bytes = utf8text::AsUtf8(hint.get(), nullptr);
        if (!as_bytes) return nullptr;
        // The list takes over the reference. Slots not yet filled are null, which the list's
        // destructor accepts, so the early returns above are sound.
        PyList_SET_ITEM(hints.get(), i, as_bytes);
    }
    PyRtRef sep(PyBytes_FromStringAndSize(",", 1));
    if (!sep) return nullptr;
    PyRtRef joined(_PyBytes_Join(sep.get(), hints.get()));
    if (!joined) return nullptr;
    Py_ssize_t len_joined = PyBytes_GET_SIZE(joined.get());
    // Two extra bytes hold the brackets. For b"int,str", 7 bytes long, 9 are allocated, with "["
    // at 0, the text at 1 to 7 and "]" at 8. Writing into the bytes object is allowed only because
    // nothing else has seen it yet.
    PyObject *out = PyBytes_FromStringAndSize(nullptr, len_joined + 2);
    if (!out) return nullptr;
    char *p = PyBytes_AS_STRING(out);
    p[0] = '[';
    memcpy(p + 1, PyBytes_AS_STRING(joined.get()), len_joined);
    p[len_joined + 1] = ']';
    return out;
}

}  // namespace duvadera::canonicalize
