// duvadera.symboldata: CInfoBytesBuilder, the builder of set, argument and
// from-import infos whose methods a Python subclass may replace, and the
// argument and decorator info builders.
#include "duvadera/symboldata/internal.h"

#include <cstdio>

namespace duvadera::symboldata::impl {

// Builds and takes apart short info bytes: a colon, a kind character, then a decimal index or
// names, with a blank between parts. Argument and decorator infos come from plain functions, while
// set and from-import infos go through the builder's table, where skip_dispatch 0 lets a Python
// subclass's method answer first. The Python wrappers call the same slots with skip_dispatch 1 and
// so get the built-in result. The builder pickles no fields, only an instance dictionary when
// there is one.
PyTypeObject CInfoBytesBuilder_TypeObj;

// prefix + decimal index
static PyObject *PrefixedIndex(const char prefix[2], Py_ssize_t index) {
    // A 64-bit index takes at most 21 bytes with sign and terminator, so it fits. The prefix is
    // read as exactly two bytes and needs no terminator: ":a" and 3 give ":a3".
    char digits[32];
    int n = snprintf(digits, sizeof digits, "%zd", index);
    return JoinBytes({{prefix, 2}, {digits, n}});
}

// The UTF-8 bytes of a name to be appended to bytes; None gives the
// TypeError of bytes + None.
static int AppendView(PyObject *o, const char **p, Py_ssize_t *n) {
    int have = Utf8View(o, p, n);
    if (have < 0) return -1;
    if (!have) {
        PyErr_SetString(PyExc_TypeError, "can't concat NoneType to bytes");
        return -1;
    }
    return 0;
}

PyObject *BuildArgInfo(Py_ssize_t arg_i, PyObject *callable_name) {
    // Without a name there is no blank either: index 2 gives ":a2" for None and ":a2 f" for the
    // name "f".
    if (callable_name == Py_None) return PrefixedIndex(":a", arg_i);
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (AppendView(callable_name, &p, &n) < 0) return nullptr;
    char digits[32];
    int k = snprintf(digits, sizeof digits, "%zd", arg_i);
    return JoinBytes({{":a", 2}, {digits, k}, {" ", 1}, {p, n}});
}

PyObject *BuildDecoratorInfo(Py_ssize_t index, PyObject *code) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    // Unlike the callable name of an argument, code may not be None. Index 0 with the code "cache"
    // gives ":@0 cache".
    if (AppendView(code, &p, &n) < 0) return nullptr;
    char digits[32];
    int k = snprintf(digits, sizeof digits, "%zd", index);
    return JoinBytes({{":@", 2}, {digits, k}, {" ", 1}, {p, n}});
}

// ---------------------------------------------------------------------------
// The builder's slots: a Python subclass's method of the same name wins when
// the slot is called with skip_dispatch 0.

static PyObject *py_SetInfo(PyObject *self, PyObject *const *argv);
static PyObject *py_FromImportInfo(PyObject *self, PyObject *const *argv);
static PyObject *py_UnpackFromImport(PyObject *self, PyObject *const *argv);

static PyRtOverrideMemo gSetInfoMemo, gFromImportMemo, gUnpackMemo;

// An override's result: `type` (exactly) or None, else "Expected <kind>, got ...".
static PyObject *CheckResult(PyObject *r, PyTypeObject *type, const char *kind) {
    // Takes over the reference to r. Null passes through with the override's exception still set,
    // and the type test is exact, so a subclass of bytes or tuple is refused. The error is raised
    // before the release because its message needs r.
    if (!r || r == Py_None || Py_IS_TYPE(r, type)) return r;
    PyRt_RaiseExpected(kind, r);
    Py_DECREF(r);
    return nullptr;
}

static PyObject *Builder_SetInfo(CInfoBytesBuilder *self, Py_ssize_t index, int skip_dispatch) {
    // An override gives the whole answer: its result is checked for type, not for content. A
    // failed lookup returns null instead of falling back to the built-in form, which for index 4
    // is ":n4".
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE_MEMO(ov, self, "SetInfo", py_SetInfo, &gSetInfoMemo, return nullptr);
        if (ov) return CheckResult(PyRt_CallOverride(ov, "(n)", index), &PyBytes_Type, "bytes");
    }
    return PrefixedIndex(":n", index);
}

static PyObject *Builder_FromImportInfo(CInfoBytesBuilder *self, PyObject *from_name,
                                        PyObject *import_name, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE_MEMO(ov, self, "FromImportInfo", py_FromImportInfo, &gFromImportMemo,
                                return nullptr);
        if (ov)
            return CheckResult(PyRt_CallOverride(ov, "(OO)", from_name, import_name), &PyBytes_Type,
                               "bytes");
    }
    const char *a, *b;
    Py_ssize_t an, bn;
    // Both views must be set before the join, and None for either name is a TypeError. "os" and
    // "path" give ":fos path". Builder_UnpackFromImport splits at the first blank, so a blank
    // inside from_name would move the split.
    if (AppendView(from_name, &a, &an) < 0 || AppendView(import_name, &b, &bn) < 0) return nullptr;
    return JoinBytes({{":f", 2}, {a, an}, {" ", 1}, {b, bn}});
}

static PyObject *Builder_UnpackFromImport(CInfoBytesBuilder *self, PyObject *ibytes,
                                          int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE_MEMO(ov, self, "UnpackFromImport", py_UnpackFromImport, &gUnpackMemo,
                                return nullptr);
        if (ov) return CheckResult(PyRt_CallOverride(ov, "(O)", ibytes), &PyTuple_Type, "tuple");
    }
    // py_UnpackFromImport lets None through and the slot itself takes any object, so the type is
    // tested before the unchecked PyBytes macros read it.
    if (!PyBytes_Check(ibytes)) {
        PyErr_Format(PyExc_TypeError,
                     "descriptor 'find' for 'bytes' objects doesn't apply to a '%.100s' object",
                     Py_TYPE(ibytes)->tp_name);
        return nullptr;
    }
    const char *p = PyBytes_AS_STRING(ibytes);
    Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
    Py_ssize_t blank = FindByte(p, 0, n, ' ');
    // Input under two bytes or without a leading colon gets '!', which is not 'f'. This keeps p[1]
    // from being read out of range, and such input ends as (None, None) rather than an error.
    char kind = n >= 2 && p[0] == ':' ? p[1] : '!';
    if (kind != 'f' || blank < 0) return PyTuple_Pack(2, Py_None, Py_None);
    // For ":fos path" the blank is at 4 and n is 9, so the module is bytes 2 to 4 and the name
    // bytes 5 to 9, ends excluded.
    PyObject *module = StrFromUtf8(p, 2, blank);
    if (!module) return nullptr;
    PyObject *name = StrFromUtf8(p, blank + 1, n);
    if (!name) {
        Py_DECREF(module);
        return nullptr;
    }
    // "N" hands both references to the tuple, so neither is released here.
    return Py_BuildValue("(NN)", module, name);
}

// The initialisers are matched by position, so their order must follow the members of
// CInfoBytesBuilder_Table.
static const CInfoBytesBuilder_Table kBuilderTable = {
    Builder_SetInfo,
    Builder_FromImportInfo,
    Builder_UnpackFromImport,
};

static CInfoBytesBuilder *AsBuilder(PyObject *o) {
    return reinterpret_cast<CInfoBytesBuilder *>(o);
}

static PyObject *py_SetInfo(PyObject *self, PyObject *const *argv) {
    Py_ssize_t index;
    if (PyRt_IndexAsSsize(argv[0], &index) < 0) return nullptr;
    // An override that calls the base method arrives here. With skip_dispatch 0 the lookup would
    // find the same override again and recurse without end.
    return Builder_SetInfo(AsBuilder(self), index, 1);
}

static PyObject *py_FromImportInfo(PyObject *self, PyObject *const *argv) {
    return Builder_FromImportInfo(AsBuilder(self), argv[0], argv[1], 1);
}

static PyObject *py_UnpackFromImport(PyObject *self, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "ibytes")) return nullptr;
    return Builder_UnpackFromImport(AsBuilder(self), argv[0], 1);
}

static PyObject *py_ArgInfo(PyObject *, PyObject *const *argv) {
    Py_ssize_t index;
    if (PyRt_IndexAsSsize(argv[0], &index) < 0) return nullptr;
    return PrefixedIndex(":a", index);
}

extern PyRtClassDef kBuilderClass;
static const char kReconstructBuilder[] = "_unpickle_CInfoBytesBuilder";

static PyObject *py_reduce(PyObject *self, PyObject *const *) {
    bool appended;
    PyObject *state = StateWithInstanceDict(self, PyTuple_New(0), &appended);
    // Without an instance dictionary the empty state goes into the reconstructor's arguments and
    // __setstate__ is not needed.
    return ReduceRecord(self, kReconstructBuilder, PyRt_PickleChecksum(&kBuilderClass), state,
                        appended);
}

static int Builder_SetState(PyObject *self, PyObject *state) {
    if (!PyTuple_Check(state)) return PyRt_RaiseExpected("tuple", state);
    // No field values come before the dictionary, so it is item 0.
    return UpdateDictFromState(self, state, 0);
}

static PyObject *py_setstate(PyObject *self, PyObject *const *argv) {
    if (Builder_SetState(self, argv[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyRtFunctionDef kBuilderMethods[] = {
    PYRT_FUNC("SetInfo", "index", py_SetInfo, "The set info of a logical index."),
    PYRT_FUNC("FromImportInfo", "from_name, import_name", py_FromImportInfo,
              "The from-import info of a name imported from a module."),
    PYRT_FUNC("UnpackFromImport", "ibytes", py_UnpackFromImport,
              "(module name, imported name) of a from-import info, else (None, None)."),
    PYRT_FUNC("ArgInfo", "index", py_ArgInfo,
              "The argument info of an index, without a callable name."),
    PYRT_FUNC("__reduce__", "", py_reduce, nullptr),
    PYRT_FUNC("__setstate__", "state", py_setstate, nullptr),
    PYRT_FUNC_END,
};

PyRtClassDef kBuilderClass = {
    .name = "CInfoBytesBuilder",
    .size = sizeof(CInfoBytesBuilder),
    .doc = "CInfoBytesBuilder()\n--\n\nThe builder of set and from-import infos.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CInfoBytesBuilder, vtab),
    .table = &kBuilderTable,
    .table_desc = &CInfoBytesBuilder_Table_desc,
    .methods = kBuilderMethods,
    .reconstructor = kReconstructBuilder,
    .set_state = Builder_SetState,
    .slots = PYRT_CLASS_SLOTS(kBuilderClass),
};

CInfoBytesBuilder *NewInfoBytesBuilder() {
    // The call goes through the type object, so ReadyInfoBytesBuilderClass must have run first. A
    // failed call comes back as null with its exception set.
    return AsBuilder(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&CInfoBytesBuilder_TypeObj)));
}

int ReadyInfoBytesBuilderClass(PyObject *m) {
    return PyRt_ReadyClass(m, &CInfoBytesBuilder_TypeObj, &kBuilderClass);
}

namespace {

PyObject *py_BuildArgInfo(PyObject *, PyObject *const *argv) {
    Py_ssize_t arg_i;
    if (PyRt_IndexAsSsize(argv[0], &arg_i) < 0) return nullptr;
    return BuildArgInfo(arg_i, argv[1]);
}

PyObject *py_BuildDecoratorInfo(PyObject *, PyObject *const *argv) {
    Py_ssize_t index;
    if (PyRt_IndexAsSsize(argv[0], &index) < 0) return nullptr;
    return BuildDecoratorInfo(index, argv[1]);
}

}  // namespace

PyRtFunctionDef kBuilderFunctions[] = {
    PYRT_FUNC("BuildArgInfo", "arg_i, callable_name", py_BuildArgInfo,
              "The argument info of an index and an optional callable name."),
    PYRT_FUNC("BuildDecoratorInfo", "index, code", py_BuildDecoratorInfo,
              "The decorator info of an index and the decorator's code."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
