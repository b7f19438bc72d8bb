// The record cache's cross-file data (_CCrossFileData) and per-file entries
// (_CPerFileEntry): their layouts and construction, which the record store
// relies on. Their operations belong to the record cache.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// Sets up two Python extension types, each from a field table, a method table and a class
// definition that ReadyCrossFileClasses registers. Construction runs in the tp_init functions,
// which convert and check the arguments before storing them, so a bad argument leaves the fields
// declared here untouched. An entry copies its links to the cross-file data and the serialized
// store from the info cache, so the cache must have both attributes before an entry is built.
PyTypeObject _CCrossFileData_TypeObj;
PyTypeObject _CPerFileEntry_TypeObj;

// ---------------------------------------------------------------------------
// _CCrossFileData

static _CCrossFileData *AsCross(PyObject *o) {
    return reinterpret_cast<_CCrossFileData *>(o);
}

// "loc-removed" of either record index: the cache may drop the file's entry.
static PyObject *CrossLocRemoved(PyObject *cross, PyObject *const *args, Py_ssize_t nargs) {
    // A METH_FASTCALL function gets a raw argument array, so the count is checked before args[1]
    // is read.
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "cb() takes 2 positional arguments (%zd given)", nargs);
        return nullptr;
    }
    // The reference is borrowed from the cross-file object. With no cache the call goes to None
    // and raises AttributeError instead of dereferencing null.
    PyObject *cache = AsCross(cross)->_fInfoCache;
    return PyObject_CallMethod(cache ? cache : Py_None, "MaybeDiscardPerFile", "O", args[1]);
}
// Must stay static: PyCFunction_New keeps a pointer to this definition and does not copy it.
static PyMethodDef kCrossLocRemovedDef = {
    "cb", reinterpret_cast<PyCFunction>(reinterpret_cast<void *>(CrossLocRemoved)), METH_FASTCALL,
    nullptr};

static int Cross_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "info_cache", "active_scope_trim_count");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 || InitDisposableWithSignals(o) < 0) return -1;
    _CCrossFileData *self = AsCross(o);
    if (a[0] != Py_None && !IsInfoCache(a[0]))
        return PyRt_RaiseCannotConvert(a[0], &CInfoCache_TypeObj);
    Py_ssize_t trim;
    // The last conversion that can reject an argument; the stores start below it.
    if (PyRt_IndexAsSsize(a[1], &trim) < 0) return -1;
    StoreRef(&self->_fInfoCache, a[0]);
    self->_fActiveScopeTrimCount = trim;
    // PySet_New returns an owned reference and Py_XSETREF takes it over, so these slots need no
    // StoreRef. If __init__ runs again, the previous container is released and an empty one takes
    // its place.
    PyObject **sets[] = {&self->_fAllInfoKeys, &self->_fAllNeedsScanInfoKeys, &self->_fHeldScopes};
    for (PyObject **slot : sets) {
        PyObject *s = PySet_New(nullptr);
        if (!s) return -1;
        Py_XSETREF(*slot, s);
    }
    PyObject **dicts[] = {&self->_fInfoKeysByScannedLoc, &self->_fInfoKeysByForLoc,
                          &self->_fNeedsScanInfoKeyByScannedLoc, &self->_fNeedsScanInfoKeyByForLoc};
    for (PyObject **slot : dicts) {
        PyObject *d = PyDict_New();
        if (!d) return -1;
        Py_XSETREF(*slot, d);
    }
    // One handler serves both indexes. It is bound to this object and owns a reference to it, so
    // the object lives at least as long as anything that holds the handler.
    PyRtRef handler(PyCFunction_New(&kCrossLocRemovedDef, o));
    if (!handler) return -1;
    PyObject **indexes[] = {&self->_fInfoDictByScope, &self->_fTrimmedTransientInfoDict};
    for (PyObject **slot : indexes) {
        // The handler is connected before the index is stored, so neither field receives an index
        // that lacks it. Testing conn covers both steps, as it is null too when the index could
        // not be made.
        PyRtRef ix(reinterpret_cast<PyObject *>(NewUsageDict()));
        PyRtRef conn(
            ix ? PyObject_CallMethod(ix.get(), "connect", "sO", "loc-removed", handler.get())
               : nullptr);
        if (!conn) return -1;
        StoreRef(slot, ix.get());
    }
    // The size of -1 becomes the trim count, and CScopeDependantCache schedules an idle trim only
    // for a count above 0, so this cache is not trimmed by itself. A Trim call without a count
    // would empty it, because its limit then works out as 0. Passing False for watch_for_changes
    // means no class signals are connected, so stale values must be dropped by explicit calls.
    PyRtRef deps(PyObject_CallFunction(reinterpret_cast<PyObject *>(&CScopeDependantCache_TypeObj),
                                       "siO", "_CCrossFileData._fDependentScans", -1, Py_False));
    if (!deps) return -1;
    StoreRef(&self->_fDependentScans, deps.get());
    return 0;
}

constexpr unsigned kRO = PYRT_F_READONLY;
// Cross_tp_init assigns each of these except the six from _fScanReads to _fNameReadsToWrite, which
// are filled elsewhere.
static const PyRtField kCrossFields[] = {
    PYRT_FIELD_INSTANCE(_CCrossFileData, _fInfoCache, &CInfoCache_Type, kRO),
    PYRT_FIELD(_CCrossFileData, _fActiveScopeTrimCount, PYRT_F_SSIZE, kRO),
    PYRT_FIELD(_CCrossFileData, _fAllInfoKeys, PYRT_F_SET, kRO),
    PYRT_FIELD(_CCrossFileData, _fInfoKeysByScannedLoc, PYRT_F_DICT, kRO),
    PYRT_FIELD(_CCrossFileData, _fInfoKeysByForLoc, PYRT_F_DICT, kRO),
    PYRT_FIELD(_CCrossFileData, _fAllNeedsScanInfoKeys, PYRT_F_SET, kRO),
    PYRT_FIELD(_CCrossFileData, _fNeedsScanInfoKeyByScannedLoc, PYRT_F_DICT, kRO),
    PYRT_FIELD(_CCrossFileData, _fNeedsScanInfoKeyByForLoc, PYRT_F_DICT, kRO),
    PYRT_FIELD(_CCrossFileData, _fInfoDictByScope, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(_CCrossFileData, _fDependentScans, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(_CCrossFileData, _fTrimmedTransientInfoDict, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(_CCrossFileData, _fHeldScopes, PYRT_F_SET, kRO | PYRT_F_PRIVATE),
    PYRT_FIELD(_CCrossFileData, _fScanReads, PYRT_F_OBJECT, kRO | PYRT_F_PRIVATE),
    PYRT_FIELD(_CCrossFileData, _fStaleScans, PYRT_F_OBJECT, kRO | PYRT_F_PRIVATE),
    PYRT_FIELD(_CCrossFileData, _fStaleReruns, PYRT_F_OBJECT, kRO | PYRT_F_PRIVATE),
    PYRT_FIELD(_CCrossFileData, _fMissesToWrite, PYRT_F_OBJECT, kRO | PYRT_F_PRIVATE),
    PYRT_FIELD(_CCrossFileData, _fReturnReadsToWrite, PYRT_F_OBJECT, kRO | PYRT_F_PRIVATE),
    PYRT_FIELD(_CCrossFileData, _fNameReadsToWrite, PYRT_F_OBJECT, kRO | PYRT_F_PRIVATE),
    PYRT_FIELDS_END,
};

// Not const, because its base part is copied from another module's table at run time. kCrossClass
// holds its address.
static _CCrossFileData_Table gCrossTable;

// The vtab offset is that of the CDisposable base, so base code and this class find their table
// through the same pointer. In the doc text, the signature up to the "--" line is what Python
// shows as the call signature.
static PyRtClassDef kCrossClass = {
    .name = "_CCrossFileData",
    .size = sizeof(_CCrossFileData),
    .doc =
        "_CCrossFileData(info_cache, active_scope_trim_count)\n--\n\nThe live scope records "
        "of all files.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCrossTable,
    .table_desc = &_CCrossFileData_Table_desc,
    .fields = kCrossFields,
    .methods = kCrossMethods,
    .slots = PYRT_CLASS_SLOTS(kCrossClass),
};

// ---------------------------------------------------------------------------
// _CPerFileEntry

static int Entry_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 3, "info_cache", "loc", "disk_mtime");
    PyObject *a[3];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    _CPerFileEntry *self = reinterpret_cast<_CPerFileEntry *>(o);
    if (a[0] != Py_None && !IsInfoCache(a[0]))
        return PyRt_RaiseCannotConvert(a[0], &CInfoCache_TypeObj);
    // None passes the test above but has no such attribute, so an entry without a cache fails here
    // with AttributeError.
    PyRtRef cross(PyObject_GetAttr(a[0], PYRT_NAME("_fCrossFileData")));
    if (!cross) return -1;
    // The attribute may be None, but an object of another type is refused before it reaches the
    // entry. The store below follows the same rule.
    if (cross.get() != Py_None && !PyObject_TypeCheck(cross.get(), &_CCrossFileData_TypeObj))
        return PyRt_RaiseCannotConvert(cross.get(), &_CCrossFileData_TypeObj);
    PyRtRef store(PyObject_GetAttr(a[0], PYRT_NAME("_fSerializedStore")));
    if (!store) return -1;
    if (store.get() != Py_None &&
        !PyObject_TypeCheck(store.get(), &_CSerializedRecordStore_TypeObj))
        return PyRt_RaiseCannotConvert(store.get(), &_CSerializedRecordStore_TypeObj);
    double t;
    if (TimeAsDouble(a[2], &t) < 0) return -1;
    StoreRef(&self->fInfoCache, a[0]);
    StoreRef(&self->_fCrossFileData, cross.get());
    StoreRef(&self->_fSerializedStore, store.get());
    StoreRef(&self->loc, a[1]);
    self->disk_mtime = t;
    self->fDatabaseChanged = 0;
    StoreRef(&self->all_db_scope_names, gEmptyFrozenset);
    self->clear_db = 0;
    PyRtRef empty(PyUnicode_New(0, 0));
    if (!empty) return -1;
    StoreRef(&self->fScansDone, empty.get());
    // A new entry starts with its scans text marked for writing, while the database-changed and
    // clear flags start at 0.
    self->fScansDoneNeedsToBeWritten = 1;
    return 0;
}

// serialized_data_dict is the one field here that Entry_tp_init does not set.
static const PyRtField kEntryFields[] = {
    PYRT_FIELD_INSTANCE(_CPerFileEntry, fInfoCache, &CInfoCache_Type, kRO),
    PYRT_FIELD(_CPerFileEntry, loc, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(_CPerFileEntry, disk_mtime, PYRT_F_DOUBLE, kRO),
    PYRT_FIELD(_CPerFileEntry, all_db_scope_names, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(_CPerFileEntry, clear_db, PYRT_F_BOOL, kRO),
    PYRT_FIELD(_CPerFileEntry, fDatabaseChanged, PYRT_F_BOOL, kRO),
    PYRT_FIELD(_CPerFileEntry, fScansDone, PYRT_F_STR, kRO),
    PYRT_FIELD(_CPerFileEntry, fScansDoneNeedsToBeWritten, PYRT_F_BOOL, kRO),
    PYRT_FIELD(_CPerFileEntry, _fCrossFileData, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(_CPerFileEntry, _fSerializedStore, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(_CPerFileEntry, serialized_data_dict, PYRT_F_OBJECT, kRO),
    PYRT_FIELDS_END,
};

// Has no base, so the table pointer is the entry's own field, and kPerFileTable is used as it
// stands.
static PyRtClassDef kEntryClass = {
    .name = "_CPerFileEntry",
    .size = sizeof(_CPerFileEntry),
    .doc =
        "_CPerFileEntry(info_cache, loc, disk_mtime)\n--\n\nThe record cache's entry of one "
        "file.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(_CPerFileEntry, vtab),
    .table = &kPerFileTable,
    .table_desc = &_CPerFileEntry_Table_desc,
    .fields = kEntryFields,
    .methods = kPerFileMethods,
    .slots = PYRT_CLASS_SLOTS(kEntryClass),
};

int ReadyCrossFileClasses(PyObject *m) {
    // The base entries go in first, so that copying them cannot undo what FillCrossTable sets. The
    // base module must have published its table by now, since the pointer is dereferenced.
    gCrossTable.base = *td::CDisposable_vtab;
    FillCrossTable(&gCrossTable);
    // Python derives __init__ from tp_init when a type is made ready, so both are assigned before
    // the calls below.
    _CCrossFileData_TypeObj.tp_init = Cross_tp_init;
    _CPerFileEntry_TypeObj.tp_init = Entry_tp_init;
    if (PyRt_ReadyClass(m, &_CCrossFileData_TypeObj, &kCrossClass) < 0 ||
        PyRt_ReadyClass(m, &_CPerFileEntry_TypeObj, &kEntryClass) < 0)
        return -1;
    PyRtRef signals(Py_BuildValue("[s]", "needs-scan-keys-updated"));
    return SetClassSignals(&_CCrossFileData_TypeObj, signals.get());
}

}  // namespace duvadera::scoperecord::impl
