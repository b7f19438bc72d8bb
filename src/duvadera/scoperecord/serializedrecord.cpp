// _CSerializedRecord: a record in stored form (key, blob, database columns,
// scopes seen, flags, file time), built in large numbers and recycled.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// Builds stored records, compares them and checks the times they rest on. The Python constructor
// function checks and converts its arguments, then hands them to NewSerializedRecord, which C++
// callers can use directly and which checks the object arguments itself. The Python methods reach
// the comparison and the time check through the record's vtab, and negative results from either
// become Python exceptions. The class must be readied before the first record is made, because
// construction calls the type's tp_new.
PyTypeObject _CSerializedRecord_TypeObj;

static _CSerializedRecord *AsSR(PyObject *o) {
    return reinterpret_cast<_CSerializedRecord *>(o);
}

PYRT_FREELIST(gSerializedRecordFreeList, 2000);

// Compares in order key, data, then the incomplete flag, so kIncompleteChanged is returned only
// when key and data match. The class and import bytes, the scopes seen, to_write and the file time
// take no part: records differing only there give kNoChange. Change codes must stay non-negative,
// since -1 reports a failed key comparison.
static int SR_IsEquivalent(_CSerializedRecord *self, _CSerializedRecord *other) {
    if (!other || reinterpret_cast<PyObject *>(other) == Py_None) return kInfoChanged;
    int eq = PyObject_RichCompareBool(self->key, other->key, Py_EQ);
    if (eq < 0) return -1;
    if (!eq) return kInfoChanged;
    PyObject *a = self->serialized_data, *b = other->serialized_data;
    // The same object on both sides, None and None included, counts as equal without a look at the
    // bytes. None against bytes is a change.
    if (a != b) {
        if (a == Py_None || b == Py_None || !PyBytes_Check(a) || !PyBytes_Check(b))
            return kInfoChanged;
        // Sizes are compared first, so memcmp never reads past the shorter blob; zero bytes inside
        // the data are compared like the rest.
        if (PyBytes_GET_SIZE(a) != PyBytes_GET_SIZE(b) ||
            memcmp(PyBytes_AS_STRING(a), PyBytes_AS_STRING(b), PyBytes_GET_SIZE(a)) != 0)
            return kInfoChanged;
    }
    // Both flags are reduced to true or false first, so 1 against 2 is no change while 0 against 2
    // is.
    return (self->incomplete != 0) != (other->incomplete != 0) ? kIncompleteChanged : kNoChange;
}

int HoldsTransientTime(PyObject *seen) {
    if (!seen || seen == Py_None) return 0;
    if (!PyDict_Check(seen)) return PyRt_RaiseExpected("dict", seen);
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(seen, &pos, &key, &value)) {
        double t;
        if (TimeAsDouble(value, &t) < 0) return -1;
        if (!ValidOnDiskMtime(t, false)) return 1;
    }
    return 0;
}

int SerializedRecordIsTransient(_CSerializedRecord *self) {
    if (!ValidOnDiskMtime(self->disk_mtime, false)) return 1;
    int held = HoldsTransientTime(self->scopes_seen);
    return held != 0 ? held : HoldsTransientTime(self->redo_sources);
}

static const _CSerializedRecord_Table kSRTable = {SR_IsEquivalent, SerializedRecordIsTransient};

static int CheckBytesOrNone(PyObject *o) {
    return o == Py_None || PyBytes_Check(o) ? 0 : PyRt_RaiseExpected("bytes", o);
}

_CSerializedRecord *NewSerializedRecord(PyObject *key, PyObject *data, PyObject *class_ibytes,
                                        PyObject *import_ibytes, PyObject *scopes_seen,
                                        int incomplete, int to_write, double disk_mtime) {
    if (key != Py_None && !IsKey(key)) {
        PyRt_RaiseCannotConvert(key, &CScopeRecordKey_TypeObj);
        return nullptr;
    }
    if (CheckBytesOrNone(data) < 0 || CheckBytesOrNone(class_ibytes) < 0 ||
        CheckBytesOrNone(import_ibytes) < 0)
        return nullptr;
    if (scopes_seen != Py_None && !PyDict_Check(scopes_seen)) {
        PyRt_RaiseExpected("dict", scopes_seen);
        return nullptr;
    }
    PyTypeObject *tp = &_CSerializedRecord_TypeObj;
    PyRtRef args(PyTuple_New(0));
    PyRtRef o(args ? tp->tp_new(tp, args.get(), nullptr) : nullptr);
    if (!o) return nullptr;
    _CSerializedRecord *r = AsSR(o.get());
    StoreRef(&r->key, key);
    StoreRef(&r->serialized_data, data);
    StoreRef(&r->class_ibytes, class_ibytes);
    StoreRef(&r->import_ibytes, import_ibytes);
    StoreRef(&r->scopes_seen, scopes_seen);
    StoreRef(&r->redo_sources, Py_None);
    r->incomplete = incomplete;
    r->to_write = to_write;
    r->disk_mtime = disk_mtime;
    return AsSR(o.release());
}

// Status and value travel separately, so a time of -1.0 is not taken for an error. An int such as
// 5 goes through PyNumber_Float and yields 5.0; on failure *out is left untouched.
int TimeAsDouble(PyObject *o, double *out) {
    if (PyFloat_CheckExact(o)) {
        *out = PyFloat_AS_DOUBLE(o);
        return 0;
    }
    PyRtRef f(PyNumber_Float(o));
    if (!f) return -1;
    *out = PyFloat_AS_DOUBLE(f.get());
    return 0;
}

static PyObject *py_SerializedRecord(PyObject *, PyObject *const *argv) {
    int incomplete, modified;
    if (argv[0] != Py_None && !IsKey(argv[0])) {
        PyRt_RaiseCannotConvert(argv[0], &CScopeRecordKey_TypeObj);
        return nullptr;
    }
    for (int i : {1, 2, 3})
        if (CheckBytesOrNone(argv[i]) < 0) return nullptr;
    if (argv[4] != Py_None && !PyDict_Check(argv[4])) {
        PyRt_RaiseExpected("dict", argv[4]);
        return nullptr;
    }
    if (PyRt_AsTruth(argv[5], &incomplete) < 0 || PyRt_AsTruth(argv[6], &modified) < 0)
        return nullptr;
    double t = PyFloat_AsDouble(argv[7]);
    // -1.0 is also a possible time, so it means failure only together with a pending exception.
    if (t == -1.0 && PyErr_Occurred()) return nullptr;
    return reinterpret_cast<PyObject *>(
        NewSerializedRecord(argv[0], argv[1], argv[2], argv[3], argv[4], incomplete, modified, t));
}

// The order of names in the parameter string must match the argv indexes the function reads: key
// is argv[0], disk_mtime is argv[7].
PyRtFunctionDef kSerializedRecordFunctions[] = {
    PYRT_FUNC("_SerializedRecord",
              "key, serialized_data, class_ibytes, import_ibytes, scopes_seen, incomplete, "
              "modified, disk_mtime",
              py_SerializedRecord, "A new _CSerializedRecord."),
    PYRT_FUNC_END,
};

static PyObject *py_IsEquivalent(PyObject *self, PyObject *const *argv) {
    PyObject *other = argv[0];
    if (other != Py_None && !PyObject_TypeCheck(other, &_CSerializedRecord_TypeObj)) {
        PyRt_ArgTypeTest(other, &_CSerializedRecord_TypeObj, true, "other", false);
        return nullptr;
    }
    int r = AsSR(self)->vtab->IsEquivalent(AsSR(self), other == Py_None ? nullptr : AsSR(other));
    return r < 0 ? nullptr : PyLong_FromLong(r);
}

static PyObject *py_IsTransient(PyObject *self, PyObject *const *) {
    int r = AsSR(self)->vtab->IsTransient(AsSR(self));
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

static PyRtFunctionDef kSRMethods[] = {
    PYRT_FUNC("IsEquivalent", "other", py_IsEquivalent,
              "0, or the change code against the record this one replaces."),
    PYRT_FUNC("IsTransient", "", py_IsTransient,
              "Whether the record rests on a time that is not on disk."),
    PYRT_FUNC_END,
};

constexpr unsigned kPRO = PYRT_F_PICKLED | PYRT_F_READONLY;
static const PyRtField kSRFields[] = {
    PYRT_FIELD_INSTANCE(_CSerializedRecord, key, &CScopeRecordKey_Type, kPRO),
    PYRT_FIELD(_CSerializedRecord, serialized_data, PYRT_F_BYTES, kPRO),
    PYRT_FIELD(_CSerializedRecord, class_ibytes, PYRT_F_BYTES, kPRO),
    PYRT_FIELD(_CSerializedRecord, import_ibytes, PYRT_F_BYTES, kPRO),
    PYRT_FIELD(_CSerializedRecord, scopes_seen, PYRT_F_DICT, kPRO),
    PYRT_FIELD(_CSerializedRecord, redo_sources, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(_CSerializedRecord, incomplete, PYRT_F_BOOL, kPRO),
    PYRT_FIELD(_CSerializedRecord, to_write, PYRT_F_BOOL, kPRO),
    PYRT_FIELD(_CSerializedRecord, disk_mtime, PYRT_F_DOUBLE, kPRO),
    PYRT_FIELDS_END,
};

static PyRtClassDef kSRClass = {
    .name = "_CSerializedRecord",
    .size = sizeof(_CSerializedRecord),
    .doc = "A scope record in stored form.",
    .vtab_offset = offsetof(_CSerializedRecord, vtab),
    .table = &kSRTable,
    .table_desc = &_CSerializedRecord_Table_desc,
    .fields = kSRFields,
    .methods = kSRMethods,
    .reconstructor = "__pyx_unpickle__CSerializedRecord",
    .freelist = &gSerializedRecordFreeList,
    .flags = PYRT_CLASS_PICKLE_EXPECTED,
    .slots = PYRT_CLASS_SLOTS(kSRClass),
};

int ReadySerializedRecordClass(PyObject *m) {
    return PyRt_ReadyClass(m, &_CSerializedRecord_TypeObj, &kSRClass);
}

}  // namespace duvadera::scoperecord::impl
