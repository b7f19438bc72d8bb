// duvadera.symboldata: signature text. CArgTextInfo is one parameter (or
// "/" or "*" marker) of a def's signature; the readers here turn the
// parameter list of a def info into those records and read hint text.
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

// ReadyArgTextInfoClass fills this in, and it must have run before NewArgTextInfo makes the first
// record.
PyTypeObject CArgTextInfo_TypeObj;

namespace {

CArgTextInfo *AsArg(PyObject *o) {
    return reinterpret_cast<CArgTextInfo *>(o);
}
// Treats the record as an array of seven object pointers that begins at `name`. This holds only
// while the members stay adjacent and in the order name, pos_index, prefix, type_hint, value,
// pos_only, kw_only, because the constructors and `_replace` address them by position.
PyObject **Fields(CArgTextInfo *a) {
    return &a->name;
}

// Stores the seven values in field order, after the constructor's check.
int ArgInit(CArgTextInfo *self, PyObject *const values[7]) {
    // A default value text that begins with "*" is refused, but only while assertions are enabled.
    // The check comes before the first store, so a failed init leaves the fields as they were.
    PyObject *value = values[4];
    if (PyRt_AssertionsEnabled() && value != Py_None) {
        PyRtRef r(PyObject_CallMethodOneArg(value, PYRT_NAME("startswith"), PYRT_NAME("*")));
        int star = r ? PyObject_IsTrue(r.get()) : -1;
        if (star != 0) return star < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
    }
    PyObject **f = Fields(self);
    for (int i = 0; i < 7; ++i) StoreAny(&f[i], values[i]);
    return 0;
}

int Arg_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "name", "pos_index", "prefix_in_def", "type_hint", "value",
                 "pos_only", "kw_only");
    PyObject *a[7];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    // Omitted optional arguments arrive as null and get their defaults here, so ArgInit sees seven
    // real objects. The third is called prefix_in_def by callers but lands in the `prefix` field.
    PyObject *const values[7] = {a[0],
                                 a[1],
                                 a[2] ? a[2] : Py_None,
                                 a[3] ? a[3] : Py_None,
                                 a[4] ? a[4] : Py_None,
                                 a[5] ? a[5] : Py_False,
                                 a[6] ? a[6] : Py_False};
    return ArgInit(AsArg(o), values);
}

// py_reduce needs the class definition, which is defined further down and itself refers to
// py_reduce through the method table. This pointer breaks the cycle.
PyRtClassDef *gArgClass = nullptr;
const char kReconstructArg[] = "_unpickle_CArgTextInfo";

PyObject *py_reduce(PyObject *self, PyObject *const *) {
    CArgTextInfo *a = AsArg(self);
    bool appended;
    // The state holds the fields in alphabetical order, not in memory order. Arg_SetState reads
    // them back by position, so both lists must change together.
    PyObject *state =
        StateWithInstanceDict(self,
                              PyTuple_Pack(7, a->kw_only, a->name, a->pos_index, a->pos_only,
                                           a->prefix, a->type_hint, a->value),
                              &appended);
    // Restoring goes through `__setstate__` when there is an instance dict to carry or some field
    // is not None. A False flag already counts as not None.
    bool use_setstate = appended;
    for (int i = 0; i < 7; ++i) use_setstate |= Fields(a)[i] != Py_None;
    return ReduceRecord(self, kReconstructArg, PyRt_PickleChecksum(gArgClass), state, use_setstate);
}

int Arg_SetState(PyObject *self, PyObject *state) {
    CArgTextInfo *a = AsArg(self);
    if (!PyTuple_Check(state)) return PyRt_RaiseExpected("tuple", state);
    PyObject **order[7] = {&a->kw_only, &a->name,      &a->pos_index, &a->pos_only,
                           &a->prefix,  &a->type_hint, &a->value};
    // Fields are stored one by one, so a state that fails midway leaves the earlier ones replaced.
    // ArgInit's check on the value is not repeated here.
    for (int i = 0; i < 7; ++i) {
        PyObject *v = StateItem(state, i);
        if (!v) return -1;
        StoreAny(order[i], v);
    }
    return UpdateDictFromState(self, state, 7);
}

PyObject *py_setstate(PyObject *self, PyObject *const *argv) {
    if (Arg_SetState(self, argv[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}

// A copy with the given fields replaced; the others keep this record's.
PyObject *py_replace(PyObject *self, PyObject *const *argv) {
    PyObject **own = Fields(AsArg(self));
    PyObject *values[7];
    // Null and gUnspecified both mean "keep", while an explicit None is a real replacement:
    // `_replace(value=None)` clears the value. The result comes from NewArgTextInfo, so it passes
    // ArgInit's check and is a plain CArgTextInfo even when self belongs to a subclass.
    for (int i = 0; i < 7; ++i) values[i] = !argv[i] || argv[i] == gUnspecified ? own[i] : argv[i];
    return NewArgTextInfo(values);
}

PyRtFunctionDef kArgMethods[] = {
    PYRT_FUNC("_replace",
              "name=None, pos_index=None, prefix=None, type_hint=None, value=None, pos_only=None, "
              "kw_only=None",
              py_replace, "A new record with the given fields replaced."),
    PYRT_FUNC("__reduce__", "", py_reduce, nullptr),
    PYRT_FUNC("__setstate__", "state", py_setstate, nullptr),
    PYRT_FUNC_END,
};

#define ARG_FIELD(member) \
    PYRT_FIELD(CArgTextInfo, member, PYRT_F_OBJECT, PYRT_F_READONLY | PYRT_F_PICKLED)
const PyRtField kArgFields[] = {
    ARG_FIELD(name),  ARG_FIELD(pos_index), ARG_FIELD(prefix),  ARG_FIELD(type_hint),
    ARG_FIELD(value), ARG_FIELD(pos_only),  ARG_FIELD(kw_only), PYRT_FIELDS_END,
};

const CArgTextInfo_Table kArgTable = {};

PyRtClassDef kArgClass = {
    .name = "CArgTextInfo",
    .size = sizeof(CArgTextInfo),
    .doc =
        "CArgTextInfo(name, pos_index, prefix_in_def=None, type_hint=None, value=None, "
        "pos_only=False, "
        "kw_only=False)\n--\n\nOne parameter of a signature.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .table = &kArgTable,
    .table_desc = &CArgTextInfo_Table_desc,
    .fields = kArgFields,
    .methods = kArgMethods,
    .reconstructor = kReconstructArg,
    .set_state = Arg_SetState,
    .slots = PYRT_CLASS_SLOTS(kArgClass),
};

}  // namespace

// Calls ArgInit directly, bypassing tp_init and its argument parsing, so the caller must supply
// all seven values in field order. If the check fails, the new object is released and null is
// returned.
PyObject *NewArgTextInfo(PyObject *const values[7]) {
    PyObject *o = PyRt_InstanceNew(&kArgClass, &CArgTextInfo_TypeObj, nullptr, nullptr);
    if (o && ArgInit(AsArg(o), values) < 0) Py_CLEAR(o);
    return o;
}

int ReadyArgTextInfoClass(PyObject *m) {
    gArgClass = &kArgClass;
    // The slot is set before the type is readied, because CPython derives `__init__` from tp_init
    // while readying a type.
    CArgTextInfo_TypeObj.tp_init = Arg_tp_init;
    return PyRt_ReadyClass(m, &CArgTextInfo_TypeObj, &kArgClass);
}

// ---------------------------------------------------------------------------
// Readers

// The hint of the bytes p[start:end] of a text of n bytes.
static PyObject *HintFromView(const char *p, Py_ssize_t n, Py_ssize_t start, Py_ssize_t end) {
    while (start < n && (p[start] == ' ' || p[start] == '\t')) ++start;
    // Leading blanks are skipped first so that the token examined is the hint's own. A type of -1
    // is an error only when an exception is pending.
    int32_t t = qo::GetTokenTypeFromUtf8Ptr(p, start, n, 0);
    if (t == -1 && PyErr_Occurred()) return nullptr;
    PyRtRef hint;
    // A quoted hint is evaluated, so the text "Foo" with its quotes yields Foo without them. A
    // literal whose value is not a str gives None below.
    if (t == kTokString) {
        PyRtRef literal(BytesFromRange(p, start, end));
        if (!literal) return nullptr;
        hint.reset(ObjectForStringLiteral(literal.get()));
    } else {
        hint.reset(StrFromUtf8(p, start, end));
    }
    if (!hint) return nullptr;
    if (!PyUnicode_Check(hint.get())) Py_RETURN_NONE;
    // StripStr takes over the reference that release() gives up. A hint made of blanks alone
    // becomes None rather than an empty string.
    PyObject *s = StripStr(hint.release());
    if (s && PyUnicode_GET_LENGTH(s) == 0) {
        Py_DECREF(s);
        Py_RETURN_NONE;
    }
    return s;
}

// The offsets are not checked here. The Python form checks them against the length first, and
// UnpackDefInfoStr takes them from a scan of the same bytes.
PyObject *TypeHintStrFromDefBytes(PyObject *b, Py_ssize_t start_pos, Py_ssize_t end_pos) {
    if (b == Py_None) return PyRt_RaiseNoLen(b), nullptr;
    if (!PyBytes_Check(b)) return PyRt_RaiseExpected("bytes", b), nullptr;
    return HintFromView(PyBytes_AS_STRING(b), PyBytes_GET_SIZE(b), start_pos, end_pos);
}

// A marker has no name and the index -1. The missing name is what later tells it from a real
// parameter when "/" is applied to the records before it.
static PyObject *MarkerRecord(const char *marker) {
    PyRtRef prefix(PyUnicode_FromString(marker));
    PyRtRef index(PyLong_FromLong(-1));
    if (!prefix || !index) return nullptr;
    PyObject *const values[7] = {Py_None, index.get(), prefix.get(), Py_None,
                                 Py_None, Py_False,    Py_False};
    return NewArgTextInfo(values);
}

// One parameter's record from its text p[0:n].
static PyObject *RecordFromView(const char *p, Py_ssize_t n, Py_ssize_t pos_index, int kw_only,
                                int pos_only, int from_pyi) {
    const char *prefix = nullptr;
    Py_ssize_t start = 0;
    // "**" is tested first because it would also match the single-star branch. A lone "*" or "/"
    // is a complete marker, while "*args" goes on with prefix "*" and its name read from offset 1.
    if (n >= 2 && p[0] == '*' && p[1] == '*') {
        prefix = "**";
        start = 2;
    } else if (n == 1 && p[0] == '*') {
        return MarkerRecord("*");
    } else if (n >= 1 && p[0] == '*') {
        prefix = "*";
        start = 1;
    } else if (n == 1 && p[0] == '/') {
        return MarkerRecord("/");
    }
    Py_ssize_t end = qo::GetTokenEndUtf8PtrAndLen(p, n, start, 0);
    if (end < 0) return nullptr;
    PyRtRef name(StrFromUtf8(p, start, end));
    if (!name) return nullptr;
    if (from_pyi) {
        // In stub files a private name marks a positional-only parameter, so "__x" is recorded as
        // x with pos_only set. The -2 of a failed test is caught first, since it would otherwise
        // count as true.
        int priv = IsPrivateName(name.get());
        if (priv == -2) return nullptr;
        if (priv) {
            name.reset(PyUnicode_Substring(name.get(), 2, PY_SSIZE_T_MAX));
            if (!name) return nullptr;
            pos_only = 1;
        }
    }
    PyRtRef hint(Py_NewRef(Py_None));
    if (end < n && p[end] == ':') {
        // Only an "=" outside brackets ends the hint. In "x:int=5" end is 1 and eq is 5, so the
        // hint is bytes 2 to 5, "int", and end moves on to 5. Without "=" eq becomes n, which also
        // skips the value step. In "x:=5" eq equals end + 1 and the hint stays None.
        Py_ssize_t eq = FindNonNestedByte(p, end + 1, n, '=');
        if (eq == -2) return nullptr;
        if (eq < 0) eq = n;
        if (eq > end + 1) {
            hint.reset(HintFromView(p, n, end + 1, eq));
            if (!hint) return nullptr;
        }
        end = eq;
    }
    PyRtRef value(Py_NewRef(Py_None));
    // Here end stands on the "=", either after the hint or directly after the name. "x=" has
    // nothing behind it and keeps the value None.
    if (end < n && p[end] == '=' && end + 1 < n) {
        value.reset(StripStr(StrFromUtf8(p, end + 1, n)));
        if (!value) return nullptr;
    }
    // Only a parameter that can be passed by position keeps its index; starred and keyword-only
    // ones get -1, which the list reader uses to decide whether to count on.
    PyRtRef index(PyLong_FromSsize_t(!prefix && !kw_only ? pos_index : -1));
    PyRtRef prefix_obj(prefix ? PyUnicode_FromString(prefix) : Py_NewRef(Py_None));
    if (!index || !prefix_obj) return nullptr;
    PyObject *const values[7] = {name.get(),
                                 index.get(),
                                 prefix_obj.get(),
                                 hint.get(),
                                 value.get(),
                                 pos_only ? Py_True : Py_False,
                                 kw_only ? Py_True : Py_False};
    return NewArgTextInfo(values);
}

PyObject *TextArgInfoForDefText(PyObject *arg_def_bytes, Py_ssize_t pos_index, int kw_only,
                                int pos_only, int from_typeshed_pyi) {
    if (arg_def_bytes == Py_None) return RaiseNoneAttr("startswith"), nullptr;
    if (!PyBytes_Check(arg_def_bytes)) return PyRt_RaiseExpected("bytes", arg_def_bytes), nullptr;
    return RecordFromView(PyBytes_AS_STRING(arg_def_bytes), PyBytes_GET_SIZE(arg_def_bytes),
                          pos_index, kw_only, pos_only, from_typeshed_pyi);
}

PyObject *TextArgInfoListForSignature(PyObject *signature, int from_pyi_file, int all_pos_only) {
    if (signature == Py_None) return PyRt_RaiseNoLen(signature), nullptr;
    if (!PyBytes_Check(signature)) return PyRt_RaiseExpected("bytes", signature), nullptr;
    const char *p = PyBytes_AS_STRING(signature);
    Py_ssize_t n = PyBytes_GET_SIZE(signature);
    // Byte 0 is taken to be the opening parenthesis and is not examined, so scanning begins at 1
    // and that range is checked first.
    if (CheckScanRange(1, n, n) < 0) return nullptr;
    Py_ssize_t close = FindNonNestedByte(p, 1, n, ')');
    if (close == -2) return nullptr;
    PyRtRef list(PyList_New(0));
    // A missing ")" and an empty "()" both give an empty list. If the list itself could not be
    // made, release() returns null.
    if (!list || close < 0 || close == 1) return list.release();
    qo::tNonNestedStruct s;
    const char comma = ',';
    // The scan stops at the closing parenthesis, so commas in a return hint cannot split anything.
    ScanInit(&s, p, &comma, 1, 1, close);
    Py_ssize_t m = 1, pos_index = 0;
    int kw_only = 0;
    for (bool more = true; more;) {
        Py_ssize_t r = qo::FindNext(&s);
        if (r == -2) return nullptr;
        // A piece runs from m to the next comma, or to close for the last one. "(a,/,b)" gives a
        // at bytes 1 to 2, "/" at 3 to 4 and b at 5 to 6, with the indexes 0, -1 and 1. Blanks are
        // not trimmed, so a marker is recognised only directly after the comma.
        Py_ssize_t a = m, b = r < 0 ? close : r;
        more = r >= 0;
        m = r + 1;
        // An empty piece, such as the one after the trailing comma in "(a,)", makes no record and
        // uses up no index.
        if (b <= a) continue;
        if (b - a == 1 && p[a] == '/') {
            // "/" works backwards: the named records already in the list become positional-only,
            // and earlier markers are passed over.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
                CArgTextInfo *rec = AsArg(PyList_GET_ITEM(list.get(), i));
                if (rec->name != Py_None) StoreAny(&rec->pos_only, Py_True);
            }
        } else if (p[a] == '*') {
            // The flag is set before the record is built and is not reset. An "*args" record
            // therefore carries kw_only True itself, while a bare "*" becomes a marker with False.
            kw_only = 1;
        }
        PyObject *rec =
            RecordFromView(p + a, b - a, pos_index, kw_only, all_pos_only, from_pyi_file);
        if (!rec) return nullptr;
        int appended = PyList_Append(list.get(), rec);
        // The index is read before the reference is dropped, because after a failed append that
        // reference may be the last one. In "(self,a,*,b)" self and a get 0 and 1, and neither "*"
        // nor b advances the count.
        Py_ssize_t index = PyLong_AsSsize_t(AsArg(rec)->pos_index);
        Py_DECREF(rec);
        if (appended < 0 || (index == -1 && PyErr_Occurred())) return nullptr;
        if (index != -1) ++pos_index;
    }
    return list.release();
}

namespace {

// Null stands for an omitted argument and counts as false; only a failing truth test gives a
// negative result.
int TruthArg(PyObject *o, int *out) {
    *out = 0;
    return o ? PyRt_AsTruth(o, out) : 0;
}

PyObject *py_TextArgInfoListForSignature(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "signature")) return nullptr;
    int from_pyi, all_pos_only;
    if (TruthArg(argv[1], &from_pyi) < 0 || TruthArg(argv[2], &all_pos_only) < 0) return nullptr;
    return TextArgInfoListForSignature(argv[0], from_pyi, all_pos_only);
}

PyObject *py_TextArgInfoForDefText(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "arg_def_bytes")) return nullptr;
    Py_ssize_t pos_index;
    int kw_only, pos_only, from_pyi;
    if (PyRt_IndexAsSsize(argv[1], &pos_index) < 0 || TruthArg(argv[2], &kw_only) < 0 ||
        TruthArg(argv[3], &pos_only) < 0 || TruthArg(argv[4], &from_pyi) < 0)
        return nullptr;
    return TextArgInfoForDefText(argv[0], pos_index, kw_only, pos_only, from_pyi);
}

PyObject *py_TypeHintStrFromDefBytes(PyObject *, PyObject *const *argv) {
    PyObject *b = argv[0];
    if (!ArgIs(b, &PyBytes_Type, "b")) return nullptr;
    Py_ssize_t start, end;
    if (PyRt_IndexAsSsize(argv[1], &start) < 0 || PyRt_IndexAsSsize(argv[2], &end) < 0)
        return nullptr;
    // None must be turned away before PyBytes_GET_SIZE, which reads the object without checking
    // its type.
    if (b == Py_None) return PyRt_RaiseNoLen(b), nullptr;
    Py_ssize_t n = PyBytes_GET_SIZE(b);
    // HintFromView works on raw pointers, so both offsets are limited to 0 through n here. The
    // length itself is allowed, since end_pos is exclusive.
    if (start < 0 || start > n) return RaiseOffset("start_pos", start, 0, n), nullptr;
    if (end < 0 || end > n) return RaiseOffset("end_pos", end, 0, n), nullptr;
    return TypeHintStrFromDefBytes(b, start, end);
}

}  // namespace

PyRtFunctionDef kSignatureFunctions[] = {
    PYRT_FUNC("_TextArgInfoListForSignature", "signature, from_pyi_file, all_pos_only_args=False",
              py_TextArgInfoListForSignature,
              "The CArgTextInfo records of a signature's parameter list."),
    PYRT_FUNC("_TextArgInfoForDefText",
              "arg_def_bytes, pos_index, kw_only, pos_only, from_typeshed_pyi",
              py_TextArgInfoForDefText, "The CArgTextInfo of one parameter's text."),
    PYRT_FUNC("_TypeHintStrFromDefBytes", "b, start_pos, end_pos", py_TypeHintStrFromDefBytes,
              "The hint text of the bytes start_pos to end_pos, or None."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
