// duvadera.symboldata: def and class infos and CDefInfo, the unpacked def
// info (kind prefix, scope name, signature, decorators and, on request, the
// parameter records and return hint).
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

// NewDefInfo and the cast helper below rely on this type, which ReadyDefInfoClass completes.
PyTypeObject CDefInfo_TypeObj;

namespace {

CDefInfo *AsDefInfo(PyObject *o) {
    return reinterpret_cast<CDefInfo *>(o);
}

// Gives access to the six fields by position, which holds only while they stay adjacent in the
// order prefix, scope_name, signature, decorators, arg_info_list, return_hint. The constructor and
// NewDefInfo both store by this order.
PyObject **Fields(CDefInfo *d) {
    return &d->prefix;
}

int DefInfo_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 4, "prefix", "scope_name", "signature", "decorators",
                 "arg_info_list", "return_hint");
    PyObject *a[6];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyObject **f = Fields(AsDefInfo(o));
    // The two optional arguments are null when omitted and become None. No types are checked, so a
    // caller from Python can store whatever it likes.
    for (int i = 0; i < 6; ++i) StoreAny(&f[i], a[i] ? a[i] : Py_None);
    return 0;
}

PyObject *DefInfo_repr(PyObject *o) {
    CDefInfo *d = AsDefInfo(o);
    // Fields appear in constructor order, so the text reads like the call that would make the
    // record.
    return PyUnicode_FromFormat("CDefInfo(%R, %R, %R, %R, %R, %R)", d->prefix, d->scope_name,
                                d->signature, d->decorators, d->arg_info_list, d->return_hint);
}

// Lets py_reduce reach the class definition further down, which in turn depends on py_reduce
// through its method table.
PyRtClassDef *gDefInfoClass = nullptr;
const char kReconstructDefInfo[] = "_unpickle_CDefInfo";

PyObject *py_reduce(PyObject *self, PyObject *const *) {
    CDefInfo *d = AsDefInfo(self);
    bool appended;
    // Alphabetical field order, which DefInfo_SetState must mirror position by position.
    PyObject *state =
        StateWithInstanceDict(self,
                              PyTuple_Pack(6, d->arg_info_list, d->decorators, d->prefix,
                                           d->return_hint, d->scope_name, d->signature),
                              &appended);
    bool use_setstate = appended;
    // A record whose fields are all None and that has no instance dict needs no `__setstate__`
    // call.
    for (int i = 0; i < 6; ++i) use_setstate |= Fields(d)[i] != Py_None;
    return ReduceRecord(self, kReconstructDefInfo, PyRt_PickleChecksum(gDefInfoClass), state,
                        use_setstate);
}

int DefInfo_SetState(PyObject *self, PyObject *state) {
    CDefInfo *d = AsDefInfo(self);
    if (!PyTuple_Check(state)) return PyRt_RaiseExpected("tuple", state);
    PyObject **order[6] = {&d->arg_info_list, &d->decorators, &d->prefix,
                           &d->return_hint,   &d->scope_name, &d->signature};
    // A failure partway leaves the fields before it already replaced. The 6 passed on afterwards
    // is the number of field entries in front of any saved instance dict.
    for (int i = 0; i < 6; ++i) {
        PyObject *v = StateItem(state, i);
        if (!v) return -1;
        StoreAny(order[i], v);
    }
    return UpdateDictFromState(self, state, 6);
}

PyObject *py_setstate(PyObject *self, PyObject *const *argv) {
    if (DefInfo_SetState(self, argv[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyRtFunctionDef kDefInfoMethods[] = {
    PYRT_FUNC("__reduce__", "", py_reduce, nullptr),
    PYRT_FUNC("__setstate__", "state", py_setstate, nullptr),
    PYRT_FUNC_END,
};

#define DEFINFO_FIELD(member) \
    PYRT_FIELD(CDefInfo, member, PYRT_F_OBJECT, PYRT_F_READONLY | PYRT_F_PICKLED)
const PyRtField kDefInfoFields[] = {
    DEFINFO_FIELD(prefix),     DEFINFO_FIELD(scope_name),    DEFINFO_FIELD(signature),
    DEFINFO_FIELD(decorators), DEFINFO_FIELD(arg_info_list), DEFINFO_FIELD(return_hint),
    PYRT_FIELDS_END,
};

const CDefInfo_Table kDefInfoTable = {};

PyRtClassDef kDefInfoClass = {
    .name = "CDefInfo",
    .size = sizeof(CDefInfo),
    .doc =
        "CDefInfo(prefix, scope_name, signature, decorators, arg_info_list=None, "
        "return_hint=None)\n--\n\n"
        "The unpacked def info.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .table = &kDefInfoTable,
    .table_desc = &CDefInfo_Table_desc,
    .fields = kDefInfoFields,
    .methods = kDefInfoMethods,
    .reconstructor = kReconstructDefInfo,
    .set_state = DefInfo_SetState,
    .slots = PYRT_CLASS_SLOTS(kDefInfoClass),
};

}  // namespace

// Makes a record from C++ without argument parsing; the caller gives all six values in field
// order.
PyObject *NewDefInfo(PyObject *const values[6]) {
    PyObject *o = PyRt_InstanceNew(&kDefInfoClass, &CDefInfo_TypeObj, nullptr, nullptr);
    if (!o) return nullptr;
    PyObject **f = Fields(AsDefInfo(o));
    for (int i = 0; i < 6; ++i) StoreAny(&f[i], values[i]);
    return o;
}

int ReadyDefInfoClass(PyObject *m) {
    // The pointer and both slots are set before the type is readied, as CPython builds `__init__`
    // and `__repr__` from the slots at that time.
    gDefInfoClass = &kDefInfoClass;
    CDefInfo_TypeObj.tp_init = DefInfo_tp_init;
    CDefInfo_TypeObj.tp_repr = DefInfo_repr;
    return PyRt_ReadyClass(m, &CDefInfo_TypeObj, &kDefInfoClass);
}

// ---------------------------------------------------------------------------
// Def infos

CDefInfo *UnpackDefInfoStr(PyObject *info, const OptUnpackDef *opt) {
    // opt->n tells how many of the options are filled in, counted from parse_args, and those
    // beyond it keep their defaults. A null opt therefore means no parameter parsing at all.
    PyObject *parse_args = opt && opt->n > 0 ? opt->parse_args : Py_None;
    int from_pyi = opt && opt->n > 1 ? opt->from_typeshed_pyi : 0;
    int is_builtins = opt && opt->n > 2 ? opt->is_builtins : 0;
    PyRtRef b(AsUtf8(info));
    if (!b) return nullptr;
    if (b.get() == Py_None) return RaiseNoneAttr("startswith"), nullptr;
    const char *p = PyBytes_AS_STRING(b.get());
    const Py_ssize_t n = PyBytes_GET_SIZE(b.get());
    const bool is_def = n >= 2 && p[0] == ':' && (p[1] == 'd' || p[1] == 'm' || p[1] == 'U');
    if (PyRt_AssertionsEnabled() && !is_def) return PyRt_RaiseAssertion(nullptr), nullptr;
    // A "()" directly behind the kind prefix belongs to the scope name. The search for the
    // parameter list starts after it, or it would be taken for an empty signature.
    Py_ssize_t start = n >= 4 && p[2] == '(' && p[3] == ')' ? 4 : 2;
    Py_ssize_t paren = start <= n ? FindNonNestedByte(p, start, n, '(') : -1;
    if (paren == -2) return nullptr;
    Py_ssize_t close = paren >= 0 ? FindNonNestedByte(p, paren + 1, n, ')') : -1;
    if (close == -2) return nullptr;
    // paren > 2 demands at least one character of scope name before the parameter list.
    const bool has_signature = paren > 2 && close > paren;
    if (PyRt_AssertionsEnabled() && !has_signature) {
        PyRtRef r(PyObject_Repr(b.get()));
        if (r) PyErr_Format(PyExc_AssertionError, "No signature in: %U", r.get());
        return nullptr;
    }
    // With assertions off, a def info without a usable signature gets this far. The scope name
    // then runs to the parenthesis or the end, and the signature stays "()".
    PyRtRef scope(StrFromUtf8(p, 2, paren > 2 ? paren : n));
    if (!scope) return nullptr;
    PyRtRef signature, decorators;
    const char *sig_p = "()";
    Py_ssize_t sig_n = 2;
    if (has_signature) {
        // In ":df(a)->int @g" n is 14, paren 3 and close 5. The "@" is found at 12, so end becomes
        // 11, which drops the blank before it and leaves the signature "(a)->int" with sig_n = 8.
        // Without an "@" the signature runs to the end.
        Py_ssize_t end = close + 1;
        if (end < n) {
            Py_ssize_t at = FindNonNestedByte(p, end, n, '@');
            if (at == -2) return nullptr;
            end = at < 0 ? n : at - 1;
        }
        // sig_p points into the bytes that b owns, or at the literal "()", so b has to stay alive
        // until the last use.
        sig_p = p + paren;
        sig_n = end > paren ? end - paren : 0;
        if (end < n) {
            decorators.reset(PyList_New(0));
            if (!decorators) return nullptr;
            Py_ssize_t at = FindNonNestedByte(p, end, n, '@');
            // Each name runs from behind its "@" to the blank before the next one, hence next - 1,
            // and the last runs to the end. The test after the loop catches a failure of the first
            // search, since -2 skips the loop.
            while (at >= 0) {
                Py_ssize_t next = FindNonNestedByte(p, at + 1, n, '@');
                if (next == -2) return nullptr;
                PyRtRef name(StrFromUtf8(p, at + 1, next >= 0 ? next - 1 : n));
                if (!name || PyList_Append(decorators.get(), name.get()) < 0) return nullptr;
                at = next;
            }
            if (at == -2) return nullptr;
        }
    }
    // Without decorators the field holds an empty tuple; with them it is a list.
    if (!decorators) decorators.reset(PyTuple_New(0));
    signature.reset(StrFromUtf8(sig_p, 0, sig_n));
    if (!signature || !decorators) return nullptr;
    PyRtRef arg_info_list(Py_NewRef(Py_None)), return_hint(Py_NewRef(Py_None));
    // parse_args may be any object, so its truth test can run Python code and fail.
    int parse = PyObject_IsTrue(parse_args);
    if (parse < 0) return nullptr;
    if (parse && sig_n >= 2) {
        int all_pos_only = 0;
        // For builtins, the parameters of `__init__` and `__new__` are all recorded as
        // positional-only. Index and subscripts are split off the leaf name first, so that the
        // comparison sees the bare name.
        if (is_builtins) {
            PyRtRef leaf(LeafScopeName(scope.get()));
            PyRtRef triple(leaf ? SplitScopeNameFromSuffixes(leaf.get()) : nullptr);
            if (!triple) return nullptr;
            PyObject *base = PyTuple_GET_ITEM(triple.get(), 0);
            int a = PyObject_RichCompareBool(base, PYRT_NAME("__init__"), Py_EQ);
            // The second comparison runs only when the first said no; a match or an error from the
            // first is carried over unchanged.
            int c = a == 0 ? PyObject_RichCompareBool(base, PYRT_NAME("__new__"), Py_EQ) : a;
            if (c < 0) return nullptr;
            all_pos_only = c;
        }
        // The copy ends where the signature ends, so the readers in argtextinfo.cpp can't run on
        // into the decorators.
        PyRtRef sig_bytes(PyBytes_FromStringAndSize(sig_p, sig_n));
        if (!sig_bytes) return nullptr;
        arg_info_list.reset(TextArgInfoListForSignature(sig_bytes.get(), from_pyi, all_pos_only));
        if (!arg_info_list) return nullptr;
        // Only an arrow outside brackets counts, so one inside a parameter's hint is passed over.
        // In "(a)->int" it is at 3, and the hint is read from 5 to 8.
        Py_ssize_t arrow = FindNonNested(sig_p, 0, sig_n, "->", 2);
        if (arrow == -2) return nullptr;
        if (arrow >= 0) {
            return_hint.reset(TypeHintStrFromDefBytes(sig_bytes.get(), arrow + 2, sig_n));
            if (!return_hint) return nullptr;
        }
    }
    // With assertions off the info may be shorter than two bytes, and then the prefix is whatever
    // there is.
    PyRtRef prefix(BytesFromRange(p, 0, n < 2 ? n : 2));
    if (!prefix) return nullptr;
    PyObject *const values[6] = {prefix.get(),     scope.get(),         signature.get(),
                                 decorators.get(), arg_info_list.get(), return_hint.get()};
    return AsDefInfo(NewDefInfo(values));
}

// ---------------------------------------------------------------------------
// Class infos

PyObject *UnpackClassInfo(PyObject *ibytes) {
    // With assertions on, None raises AttributeError. With them off, the checks after this block
    // still reject None and other types, and only the ":c" test is lost.
    if (PyRt_AssertionsEnabled()) {
        if (ibytes == Py_None) return RaiseNoneAttr("startswith"), nullptr;
        if (!PyBytes_Check(ibytes) ||
            !StartsWith(PyBytes_AS_STRING(ibytes), PyBytes_GET_SIZE(ibytes), ":c", 2))
            return PyRt_RaiseAssertion(nullptr), nullptr;
    }
    if (ibytes == Py_None) return PyRt_RaiseNoLen(ibytes), nullptr;
    if (!PyBytes_Check(ibytes)) return PyRt_RaiseExpected("bytes", ibytes), nullptr;
    const char *p = PyBytes_AS_STRING(ibytes);
    Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
    Py_ssize_t paren = n >= 2 ? FindNonNestedByte(p, 2, n, '(') : -1;
    if (paren == -2) return nullptr;
    // Base text needs both an opening parenthesis outside brackets and a final ")". ":cFoo(Base)"
    // has paren = 5 and n = 11, which gives the name "Foo" and the base text "(Base)". If either
    // is missing, the whole rest is the name and the base text is empty.
    bool bases = paren >= 0 && n > 0 && p[n - 1] == ')';
    PyRtRef name(BytesFromRange(p, 2, bases ? paren : n));
    if (!name) return nullptr;
    PyRtRef triple(SplitScopeNameFromSuffixes(name.get()));
    if (!triple) return nullptr;
    PyRtRef base_text(bases ? StrFromUtf8(p, paren, n) : Py_NewRef(gEmptyStr));
    if (!base_text) return nullptr;
    // "O" takes a new reference to each item, so the tuple stays valid after triple and base_text
    // are released.
    return Py_BuildValue("(OOOO)", PyTuple_GET_ITEM(triple.get(), 0),
                         PyTuple_GET_ITEM(triple.get(), 1), PyTuple_GET_ITEM(triple.get(), 2),
                         base_text.get());
}

PyObject *ScopeNameDefinedByInfo(PyObject *ibytes) {
    if (!PyBytes_Check(ibytes)) {
        PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(ibytes)->tp_name);
        return nullptr;
    }
    // Only a pointer is passed on, without a length. A bytes object ends in a null byte even when
    // it is empty.
    char kind = GetInfoBytesKind(PyBytes_AS_STRING(ibytes));
    if (kind == 'c') {
        PyRtRef parts(UnpackClassInfo(ibytes));
        if (!parts) return nullptr;
        // The scope name is put together again from its parts, with index and subscripts but
        // without the base text.
        return AppendScopeSuffixes(PyTuple_GET_ITEM(parts.get(), 0),
                                   PyTuple_GET_ITEM(parts.get(), 1),
                                   PyTuple_GET_ITEM(parts.get(), 2));
    }
    if (IsDefKind(kind)) {
        // No options are passed, so the parameters are not parsed for a result that needs only the
        // scope name.
        PyRtRef def(reinterpret_cast<PyObject *>(UnpackDefInfoStr(ibytes, nullptr)));
        return def ? Py_NewRef(AsDefInfo(def.get())->scope_name) : nullptr;
    }
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Python forms (with BuildDefInfoStr and SplitDefSignature)

namespace {

// An omitted argument leaves the given default in place and counts as success.
int TruthArg(PyObject *o, int dflt, int *out) {
    *out = dflt;
    return o ? PyRt_AsTruth(o, out) : 0;
}

PyObject *py_UnpackDefInfoStr(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "info")) return nullptr;
    // The leading 3 declares all three options as filled in. parse_args is handed over as an
    // object and tested for truth inside UnpackDefInfoStr.
    OptUnpackDef opt = {3, argv[1] ? argv[1] : Py_None, 0, 0};
    if (TruthArg(argv[2], 0, &opt.from_typeshed_pyi) < 0 ||
        TruthArg(argv[3], 0, &opt.is_builtins) < 0)
        return nullptr;
    return reinterpret_cast<PyObject *>(UnpackDefInfoStr(argv[0], &opt));
}

PyObject *py_UnpackClassInfo(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "ibytes")) return nullptr;
    return UnpackClassInfo(argv[0]);
}

PyObject *py_ScopeNameDefinedByInfo(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "ibytes")) return nullptr;
    return ScopeNameDefinedByInfo(argv[0]);
}

// True when `r` (a result of startswith) is true: 1, 0, -1.
int TruthOf(PyObject *r) {
    // Null is a failed call and gives -1, leaving its exception in place.
    if (!r) return -1;
    int t = PyObject_IsTrue(r);
    Py_DECREF(r);
    return t;
}

PyObject *py_BuildDefInfoStr(PyObject *, PyObject *const *argv) {
    PyObject *prefix = argv[0], *scope_name = argv[1], *signature = argv[2], *names = argv[3];
    if (PyRt_AssertionsEnabled()) {
        int ok = 0;
        // The loop ends at the first match or error, and ok is 0 only when none of the three
        // prefixes fits.
        for (PyObject *k : {kMethodPrefix, kUnboundMethodPrefix, kFunctionPrefix}) {
            ok = PyObject_RichCompareBool(prefix, k, Py_EQ);
            if (ok != 0) break;
        }
        if (ok <= 0) return ok < 0 ? nullptr : (PyRt_RaiseAssertion(nullptr), nullptr);
        ok = TruthOf(PyObject_CallMethodOneArg(signature, PYRT_NAME("startswith"), PYRT_NAME("(")));
        if (ok <= 0) return ok < 0 ? nullptr : (PyRt_RaiseAssertion(nullptr), nullptr);
        // Unlike py_BuildClassInfo, this function appends no index, so the scope name's leaf must
        // already have one.
        ok = LeafScopeNameHasIndexImpl(scope_name);
        if (ok <= 0) return ok < 0 ? nullptr : (PyRt_RaiseAssertion(nullptr), nullptr);
    }
    // Scope name and signature are joined as given and then encoded together, so both must be of
    // the same string type.
    PyRtRef joined(PyNumber_Add(scope_name, signature));
    PyRtRef body(joined ? AsUtf8(joined.get()) : nullptr);
    if (!body) return nullptr;
    PyRtRef result(PyNumber_Add(prefix, body.get()));
    if (!result) return nullptr;
    // The names need a length, so an iterator or None raises TypeError even when there is nothing
    // to add.
    Py_ssize_t count = PyObject_Size(names);
    if (count < 0) return nullptr;
    if (count == 0) return result.release();
    // The names "g" and "h" add " @g @h". UnpackDefInfoStr counts on the blank before each "@" and
    // steps back over it.
    PyRtRef marker(PyBytes_FromString(" @"));
    PyRtRef it(marker ? PyObject_GetIter(names) : nullptr);
    if (!it) return nullptr;
    while (PyObject *name = PyIter_Next(it.get())) {
        PyRtRef utf8(AsUtf8(name));
        Py_DECREF(name);
        if (!utf8) return nullptr;
        PyRtRef piece(PyNumber_Add(marker.get(), utf8.get()));
        PyRtRef next(piece ? PyNumber_Add(result.get(), piece.get()) : nullptr);
        if (!next) return nullptr;
        result.reset(next.release());
    }
    // The loop also ends when the iterator fails, and a shortened result must not be returned
    // then.
    if (PyErr_Occurred()) return nullptr;
    return result.release();
}

PyObject *py_SplitDefSignature(PyObject *, PyObject *const *argv) {
    PyRtRef text(AsStr(argv[0]));
    if (!text) return nullptr;
    if (text.get() == Py_None) return RaiseNoneAttr("startswith"), nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
    // Text that doesn't begin with "(" gives (None, None) rather than an error, as does a
    // parenthesis that is never closed.
    if (n == 0 || PyUnicode_READ_CHAR(text.get(), 0) != '(')
        return PyTuple_Pack(2, Py_None, Py_None);
    // The search starts at 1, inside the opening parenthesis, so the first ")" that is not nested
    // is its partner.
    const OptFind from_one = {1, 1, -1, 0};
    Py_ssize_t close = NonNestedFind(text.get(), PYRT_NAME(")"), &from_one);
    if (close == -2) return nullptr;
    if (close < 0) return PyTuple_Pack(2, Py_None, Py_None);
    // "(a)->int" has close = 2 and splits into "(a)" and "->int"; the arrow stays with the rest.
    PyRtRef head(PyUnicode_Substring(text.get(), 0, close + 1));
    if (!head) return nullptr;
    PyObject *rest = StripStr(PyUnicode_Substring(text.get(), close + 1, n));
    if (!rest) return nullptr;
    if (PyUnicode_GET_LENGTH(rest) == 0) {
        Py_DECREF(rest);
        rest = Py_NewRef(Py_None);
    }
    // "N" hands the reference of rest to the tuple, while "O" adds one for head, which its owner
    // still releases.
    return Py_BuildValue("(ON)", head.get(), rest);
}

}  // namespace

PyRtFunctionDef kDefInfoFunctions[] = {
    PYRT_FUNC("UnpackDefInfoStr",
              "info, parse_args=None, from_typeshed_pyi=False, is_builtins=False",
              py_UnpackDefInfoStr, "The CDefInfo of a def info."),
    PYRT_FUNC("UnpackClassInfo", "ibytes", py_UnpackClassInfo,
              "(name, index, subscripts, base-class text) of a class info."),
    PYRT_FUNC("ScopeNameDefinedByInfo", "ibytes", py_ScopeNameDefinedByInfo,
              "The scope name a class or def info defines, or None."),
    PYRT_FUNC("BuildDefInfoStr", "prefix, scope_name, signature, decorator_names",
              py_BuildDefInfoStr, "The def info of a function or method."),
    PYRT_FUNC("SplitDefSignature", "signature", py_SplitDefSignature,
              "(parameter list text, rest or None), or (None, None)."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
