// The database tuple: the ten items a record travels in to and from the
// analysis database, and the class and import columns kept beside its blob.
#include "duvadera/scoperecord/internal.h"

#include <string_view>

namespace duvadera::scoperecord::impl {

// Converts live records to database tuples or serialized records, and database tuples back to
// serialized records. Slots 0 to 4 of the tuple hold the key's parts, 5 the scopes seen, 6 and 7
// the class and import columns, 8 the blob and 9 the constant -1; writer and reader both depend on
// this order. The Python wrappers at the end go through the vtab, so a replaced entry takes effect
// there. Most functions chain their steps so that each runs only if the one before succeeded, and
// a single null test at the end covers them.
static CScopeRecordSerializer *AsSer(PyObject *o) {
    return reinterpret_cast<CScopeRecordSerializer *>(o);
}

// Borrows the bytes without copying or checking the type: the caller must know that b is a bytes
// object and keep it alive while the view is in use.
static std::string_view View(PyObject *b) {
    return std::string_view(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
}

// Appends the value, or its ";"-parts that start with one of the prefixes.
static int Collect(PyObject *value, PyObject *list, const char *p1, const char *p2) {
    // A value with no ";" is taken whole and its start is not tested; the caller has already found
    // a marker somewhere in it. So "x:cA" is appended as it is, whereas in "x:cA;:cB", split into
    // two parts, only ":cB" qualifies.
    if (View(value).find(';') == std::string_view::npos) return PyList_Append(list, value);
    PyRtRef sep(PyBytes_FromString(";"));
    PyRtRef parts(sep ? sd::NonNestedSplit(value, sep.get(), nullptr) : nullptr);
    if (!parts) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
        PyObject *part = PyList_GET_ITEM(parts.get(), i);
        // View reads its argument as bytes unchecked, so other objects are passed over first.
        if (!PyBytes_Check(part)) continue;
        std::string_view v = View(part);
        // p2 is tested before the comparison because a string_view cannot be built from null. A
        // part shorter than two characters just yields a shorter view that does not match.
        if ((v.substr(0, 2) == p1 || (p2 && v.substr(0, 2) == p2)) && PyList_Append(list, part) < 0)
            return -1;
    }
    return 0;
}

PyObject *Ser_ExtractClassesAndImports(CScopeRecordSerializer *, PyObject *info) {
    PyRtRef for_scope(PyObject_GetAttr(info, PYRT_NAME("for_scope")));
    PyRtRef scanned(for_scope ? PyObject_GetAttr(info, PYRT_NAME("scanned_scope")) : nullptr);
    if (!scanned) return nullptr;
    int differ = PyObject_RichCompareBool(for_scope.get(), scanned.get(), Py_NE);
    if (differ < 0) return nullptr;
    // Only a record scanned for its own scope carries columns; one whose for_scope and
    // scanned_scope differ gets two empty ones.
    if (differ) return PyTuple_Pack(2, gEmptyBytes, gEmptyBytes);
    PyRtRef equivs(PyObject_GetAttr(info, PYRT_NAME("type_equivs")));
    if (!equivs) return nullptr;
    if (!PyDict_Check(equivs.get())) {
        PyRt_RaiseExpected("dict", equivs.get());
        return nullptr;
    }
    PyRtRef classes(PyList_New(0)), imports(PyList_New(0));
    if (!classes || !imports) return nullptr;
    PyObject *name, *value;
    Py_ssize_t pos = 0;
    // Remembered because PyDict_Next does not tolerate a dictionary that is resized between calls;
    // the test at the end of the loop body compares against it.
    Py_ssize_t size = PyDict_GET_SIZE(equivs.get());
    while (PyDict_Next(equivs.get(), &pos, &name, &value)) {
        if (!PyBytes_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "Both sub and whole must be strings");
            return nullptr;
        }
        // PyDict_Next lends the value, and the view below points into it, so it is held for the
        // length of the step.
        PyRtRef hold(Py_NewRef(value));
        std::string_view v = View(value);
        int rc = 0;
        // The class marker wins. A value such as ":cA;:pB" goes to the class list only, which
        // receives ":cA", and ":pB" lands in neither column. Values with no ":c" are tried for
        // ":p" and ":f" together.
        if (v.find(":c") != std::string_view::npos)
            rc = Collect(value, classes.get(), ":c", nullptr);
        else if (v.find(":p") != std::string_view::npos || v.find(":f") != std::string_view::npos)
            rc = Collect(value, imports.get(), ":p", ":f");
        if (rc < 0) return nullptr;
        if (PyDict_GET_SIZE(equivs.get()) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return nullptr;
        }
    }
    PyRtRef sep(PyBytes_FromString(";"));
    // Parts from all values are joined flat, so ":cA" and ":cB" become ":cA;:cB", and an empty
    // list gives empty bytes.
    PyRtRef c(sep ? _PyBytes_Join(sep.get(), classes.get()) : nullptr);
    PyRtRef i(c ? _PyBytes_Join(sep.get(), imports.get()) : nullptr);
    if (!i) return nullptr;
    return PyTuple_Pack(2, c.get(), i.get());
}

// Builds the tuple from an object with the five key attributes and four ready-made values. An
// early return is harmless to the half-filled tuple, as tuple deallocation accepts slots that are
// still null.
PyObject *Ser_CreateDatabaseRecord(CScopeRecordSerializer *, PyObject *key, PyObject *scopes_seen,
                                   PyObject *classes, PyObject *imports, PyObject *data) {
    // The order must match the arguments that Ser_SerializedRecordForDatabaseTuple gives to
    // ScopeRecordKey, which reads these slots back by position.
    static const char *const kFields[] = {"for_loc", "for_scope", "scan_name", "scanned_loc",
                                          "scanned_scope"};
    PyRtRef t(PyTuple_New(10));
    if (!t) return nullptr;
    for (int i = 0; i < 5; ++i) {
        PyObject *v = PyObject_GetAttrString(key, kFields[i]);
        if (!v) return nullptr;
        // PyTuple_SET_ITEM takes over the reference, which the attribute lookup already owns. The
        // four values below are borrowed from the caller and so need a new reference each.
        PyTuple_SET_ITEM(t.get(), i, v);
    }
    PyObject *rest[] = {scopes_seen, classes, imports, data};
    for (int i = 0; i < 4; ++i) PyTuple_SET_ITEM(t.get(), 5 + i, Py_NewRef(rest[i]));
    PyObject *minus_one = PyLong_FromLong(-1);
    if (!minus_one) return nullptr;
    // The reader in this namespace does not look at this slot.
    PyTuple_SET_ITEM(t.get(), 9, minus_one);
    return t.release();
}

// The blob of a record through its GetSerializedData.
static PyObject *BlobOf(PyObject *info) {
    return PyObject_CallMethod(info, "GetSerializedData", nullptr);
}

// Combines the sources a record read with its redo sources for the single scopes-seen slot. With
// nothing to add, it returns seen itself, not a copy, so callers must not modify the result.
PyObject *StoredSources(PyObject *seen, PyObject *redo) {
    if (!redo || redo == Py_None || !PyDict_Check(redo) || PyDict_GET_SIZE(redo) == 0)
        return Py_NewRef(seen);
    // Works on a copy so that the record's own dictionary keeps its contents. The 0 passed to the
    // merge lets existing entries win: seen {a: 1} with redo {a: 2, b: 3} gives {a: 1, b: 3}.
    PyRtRef all(PyDict_Check(seen) ? PyDict_Copy(seen) : PyDict_New());
    if (!all || PyDict_Merge(all.get(), redo, 0) < 0) return nullptr;
    return all.release();
}

// The redo sources of a record, borrowed (None when it has none).
static PyObject *RedoSourcesOf(PyObject *info) {
    // The field is read straight from the struct, so the type is tested before the cast. Any other
    // object counts as having no redo sources.
    PyObject *redo =
        IsScopeRecord(info) ? reinterpret_cast<CScopeRecord *>(info)->redo_sources : nullptr;
    return redo ? redo : Py_None;
}

// The direct way from a live record to its tuple, with the redo sources already merged into the
// scopes seen. The columns and the tuple come from the vtab, so replacements of those two steps
// are honoured.
PyObject *Ser_DatabaseRecordForInfo(CScopeRecordSerializer *self, PyObject *info) {
    PyRtRef blob(BlobOf(info));
    PyRtRef cols(blob ? self->vtab->_ExtractClassesAndImports(self, info) : nullptr);
    PyRtRef key(cols ? PyObject_GetAttr(info, PYRT_NAME("key")) : nullptr);
    PyRtRef read(key ? PyObject_GetAttr(info, PYRT_NAME("scope_seen_dict")) : nullptr);
    PyRtRef seen(read ? StoredSources(read.get(), RedoSourcesOf(info)) : nullptr);
    if (!seen) return nullptr;
    return self->vtab->_CreateDatabaseRecord(self, key.get(), seen.get(),
                                             PyTuple_GET_ITEM(cols.get(), 0),
                                             PyTuple_GET_ITEM(cols.get(), 1), blob.get());
}

// Reads the record by attribute name, so it does not depend on the struct layout. The merge done
// here gives slot 5 the same content as Ser_DatabaseRecordForInfo would, because a serialized
// record keeps its scopes seen and redo sources apart until now.
PyObject *Ser_DatabaseTupleForSerializedRecord(CScopeRecordSerializer *self, PyObject *record) {
    PyRtRef key(PyObject_GetAttr(record, PYRT_NAME("key")));
    PyRtRef read(key ? PyObject_GetAttr(record, PYRT_NAME("scopes_seen")) : nullptr);
    PyRtRef redo(read ? PyObject_GetAttr(record, PYRT_NAME("redo_sources")) : nullptr);
    PyRtRef seen(redo ? StoredSources(read.get(), redo.get()) : nullptr);
    PyRtRef cls(seen ? PyObject_GetAttr(record, PYRT_NAME("class_ibytes")) : nullptr);
    PyRtRef imp(cls ? PyObject_GetAttr(record, PYRT_NAME("import_ibytes")) : nullptr);
    PyRtRef data(imp ? PyObject_GetAttr(record, PYRT_NAME("serialized_data")) : nullptr);
    if (!data) return nullptr;
    return Ser_CreateDatabaseRecord(self, key.get(), seen.get(), cls.get(), imp.get(), data.get());
}

_CSerializedRecord *Ser_SerializedRecordForInfo(CScopeRecordSerializer *self, PyObject *info) {
    PyRtRef blob(BlobOf(info));
    PyRtRef cols(blob ? self->vtab->_ExtractClassesAndImports(self, info) : nullptr);
    PyRtRef key(cols ? PyObject_GetAttr(info, PYRT_NAME("key")) : nullptr);
    PyRtRef seen(key ? PyObject_GetAttr(info, PYRT_NAME("scope_seen_dict")) : nullptr);
    PyRtRef inc(seen ? PyObject_GetAttr(info, PYRT_NAME("incomplete")) : nullptr);
    PyRtRef mtime(inc ? PyObject_GetAttr(info, PYRT_NAME("disk_mtime")) : nullptr);
    if (!mtime) return nullptr;
    int incomplete;
    double t;
    if (PyRt_AsTruth(inc.get(), &incomplete) < 0 || TimeAsDouble(mtime.get(), &t) < 0)
        return nullptr;
    // Passes the record's own incomplete flag, followed by 1; the reader of database tuples passes
    // 0 for both.
    _CSerializedRecord *r =
        NewSerializedRecord(key.get(), blob.get(), PyTuple_GET_ITEM(cols.get(), 0),
                            PyTuple_GET_ITEM(cols.get(), 1), seen.get(), incomplete, 1, t);
    // Kept separately and not merged into seen, since Ser_DatabaseTupleForSerializedRecord does
    // the merge when the tuple is made. StoreRef takes its own reference to the borrowed value.
    if (r) StoreRef(&r->redo_sources, RedoSourcesOf(info));
    return r;
}

static int TextOrNone(PyObject *o) {
    if (o == Py_None || PyUnicode_Check(o)) return 0;
    return PyRt_RaiseExpected("unicode", o);
}

// Exactly `n` items of a slice of `seq`, or ValueError as unpacking words it.
static PyObject *UnpackSlice(PyObject *seq, Py_ssize_t lo, Py_ssize_t hi, Py_ssize_t n) {
    PyRtRef part(PySequence_GetSlice(seq, lo, hi));
    if (!part) {
        // Only a TypeError is reworded; any other exception raised by the slicing goes through
        // unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyRt_ClearError();
            PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(seq)->tp_name);
        }
        return nullptr;
    }
    PyRtRef items(PySequence_Tuple(part.get()));
    if (!items) return nullptr;
    Py_ssize_t got = PyTuple_GET_SIZE(items.get());
    // A slice past the end is cut short without an error, so the count is checked here. Asking for
    // items 0 to 5 of a three-item tuple gives "need more than 3 values to unpack"; the "s" is
    // dropped when one item was found.
    if (got < n) {
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got,
                     got == 1 ? "" : "s");
        return nullptr;
    }
    // Cannot happen with a plain tuple or list when hi - lo equals n, but a custom sequence may
    // return a longer slice.
    if (got > n) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
        return nullptr;
    }
    return items.release();
}

_CSerializedRecord *Ser_SerializedRecordForDatabaseTuple(CScopeRecordSerializer *,
                                                         PyObject *db_tuple, PyObject *disk_mtime) {
    // The pieces are taken by position and the total length is not tested, so items after slot 8
    // are ignored. A seven-item tuple passes this step and then fails with IndexError at slot 8,
    // before its columns are looked at.
    PyRtRef head(UnpackSlice(db_tuple, 0, 5, 5));
    if (!head) return nullptr;
    PyObject *f[5];
    // Borrowed from head, which must stay alive until the key has been built.
    for (int i = 0; i < 5; ++i) f[i] = PyTuple_GET_ITEM(head.get(), i);
    // These are for_scope, scan_name and scanned_scope; the two locations, slots 0 and 3, are
    // passed on without a test here.
    if (TextOrNone(f[1]) < 0 || TextOrNone(f[2]) < 0 || TextOrNone(f[4]) < 0) return nullptr;
    PyRtRef key(ScopeRecordKey(f[0], f[1], f[2], f[3], f[4]));
    if (!key) return nullptr;
    PyRtRef blob(PySequence_GetItem(db_tuple, 8));
    PyRtRef cols(blob ? UnpackSlice(db_tuple, 6, 8, 2) : nullptr);
    PyRtRef seen(cols ? PySequence_GetItem(db_tuple, 5) : nullptr);
    if (!seen) return nullptr;
    double t;
    if (TimeAsDouble(disk_mtime, &t) < 0) return nullptr;
    // Redo sources merged into slot 5 when the tuple was written are not told apart again: they
    // come back as part of the scopes seen.
    return NewSerializedRecord(key.get(), blob.get(), PyTuple_GET_ITEM(cols.get(), 0),
                               PyTuple_GET_ITEM(cols.get(), 1), seen.get(), 0, 0, t);
}

// ---------------------------------------------------------------------------
// Python-visible methods

static bool RecordArg(PyObject *o) {
    // On false the wrappers return null at once, which relies on the test having set the Python
    // error.
    return PyRt_ArgTypeTest(o, &CScopeRecord_TypeObj, true, "info", false);
}

static PyObject *py_CreateDatabaseRecord(PyObject *self, PyObject *const *argv) {
    return AsSer(self)->vtab->_CreateDatabaseRecord(AsSer(self), argv[0], argv[1], argv[2], argv[3],
                                                    argv[4]);
}

static PyObject *py_DatabaseRecordForInfo(PyObject *self, PyObject *const *argv) {
    if (!RecordArg(argv[0])) return nullptr;
    return AsSer(self)->vtab->DatabaseRecordForInfo(AsSer(self), argv[0]);
}

static PyObject *py_DatabaseTupleForSerializedRecord(PyObject *self, PyObject *const *argv) {
    // Unlike the wrappers that take info, this one makes no type test; a wrong object fails at its
    // first missing attribute.
    return AsSer(self)->vtab->DatabaseTupleForSerializedRecord(AsSer(self), argv[0]);
}

static PyObject *py_SerializedRecordForInfo(PyObject *self, PyObject *const *argv) {
    if (!RecordArg(argv[0])) return nullptr;
    // A null result stays null through the cast, so the pending error reaches Python.
    return reinterpret_cast<PyObject *>(
        AsSer(self)->vtab->SerializedRecordForInfo(AsSer(self), argv[0]));
}

static PyObject *py_SerializedRecordForDatabaseTuple(PyObject *self, PyObject *const *argv) {
    return reinterpret_cast<PyObject *>(
        AsSer(self)->vtab->SerializedRecordForDatabaseTuple(AsSer(self), argv[0], argv[1]));
}

static PyObject *py_ExtractClassesAndImports(PyObject *self, PyObject *const *argv) {
    if (!RecordArg(argv[0])) return nullptr;
    return AsSer(self)->vtab->_ExtractClassesAndImports(AsSer(self), argv[0]);
}

// The order of the names in each signature string fixes the argv positions that the wrappers read,
// so the two must change together.
PyRtFunctionDef kDbTupleMethods[] = {
    PYRT_FUNC("_CreateDatabaseRecord", "key, scopes_seen, classes_bytes, imports_bytes, info_data",
              py_CreateDatabaseRecord, "The ten-item database tuple."),
    PYRT_FUNC("DatabaseRecordForInfo", "info", py_DatabaseRecordForInfo,
              "The database tuple of a record."),
    PYRT_FUNC("DatabaseTupleForSerializedRecord", "record", py_DatabaseTupleForSerializedRecord,
              "The database tuple of a serialized record."),
    PYRT_FUNC("SerializedRecordForInfo", "info", py_SerializedRecordForInfo,
              "A serialized record of a record, to be written."),
    PYRT_FUNC("SerializedRecordForDatabaseTuple", "db_tuple, disk_mtime",
              py_SerializedRecordForDatabaseTuple,
              "A serialized record of a tuple read from the database."),
    PYRT_FUNC("_ExtractClassesAndImports", "info", py_ExtractClassesAndImports,
              "The class and import columns of a record."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::scoperecord::impl
