// CInfoCache: the abstract record cache. Every operation of the interface
// itself raises NotImplementedError; a call through the method table runs a
// Python subclass's method of the same name instead, arguments by position.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// Lets C++ and Python call one record cache whichever side implements it. The IC_ functions fill
// the C++ method table: with skip_dispatch 0 they look for a Python override and call it, and with
// 1 they go straight to their own result. The py_ wrappers go the other way, checking or
// defaulting some Python arguments and then calling the object's table with skip_dispatch 1.
// Failures travel as a pending Python exception plus a marker in the return value: null, -1 or,
// for the file time, -2.0. ReadyInfoCacheClass completes the table and registers the type, and
// must run after CDisposable has been set up.
PyTypeObject CInfoCache_TypeObj;

// The null result lets an operation that returns an object raise and return in one statement.
// Operations that return int drop it and return -1 themselves.
static PyObject *NotImplemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

// Declared ahead because the table functions below name these wrappers in their override lookup,
// while the wrappers in turn call through the table.
static PyObject *py_GetDiskMTime(PyObject *, PyObject *const *);
static PyObject *py_AddScopeRecord(PyObject *, PyObject *const *);
static PyObject *py_AddScopeRecordListForSingleScan(PyObject *, PyObject *const *);
static PyObject *py_GetDiskModTimeUsed(PyObject *, PyObject *const *);
static PyObject *py_GetScopeRecord(PyObject *, PyObject *const *);
static PyObject *py_WriteToDatabase(PyObject *, PyObject *const *);
static PyObject *py_FinishedWithScans(PyObject *, PyObject *const *);
static PyObject *py_Trim(PyObject *, PyObject *const *);
static PyObject *py_ScanStarted(PyObject *, PyObject *const *);
static PyObject *py_NoteScanReads(PyObject *, PyObject *const *);
static PyObject *py_NoteScanMisses(PyObject *, PyObject *const *);
static PyObject *py_NoteReturnReads(PyObject *, PyObject *const *);

// ov_ref holds the override until PyRt_CallOverride, which releases it, is
// given it by release().
#define FIND_OVERRIDE(name, pyimpl, fail)                                 \
    PyObject *ov = nullptr;                                               \
    if (!skip_dispatch) PYRT_FIND_OVERRIDE(ov, self, name, pyimpl, fail); \
    PyRtRef ov_ref(ov)

// Returns the time as a plain double, so failure needs a value of its own: -2.0 with an exception
// set. Every other value, -1.0 included, is a valid result.
static double IC_GetDiskMTime(CInfoCache *self, PyObject *loc, int skip_dispatch) {
    // The last macro argument is the statement to run when the lookup itself fails, so it has to
    // return this function's own failure value. After this line a null ov means that no override
    // is to be called, either because none was found or because skip_dispatch was set.
    FIND_OVERRIDE("GetDiskMTime", py_GetDiskMTime, return -2.0);
    if (!ov) {
        PyErr_SetNone(PyExc_NotImplementedError);
        return -2.0;
    }
    PyRtRef r(PyRt_CallOverride(ov_ref.release(), "(O)", loc));
    if (!r) return -2.0;
    double d = PyFloat_AsDouble(r.get());
    // PyFloat_AsDouble reports an error as -1.0, which an override may also return in earnest, so
    // only the pending exception tells them apart. An override giving -1 passes on as -1.0; one
    // giving a str leaves a TypeError and becomes -2.0 here.
    if (d == -1.0 && PyErr_Occurred()) return -2.0;
    // -2.0 is the failure result: callers would look for an exception that is not there.
    if (d == -2.0)
        PyErr_SetString(PyExc_ValueError, "GetDiskMTime gave -2.0, which is no file time");
    return d;
}

// The override's result is handed to the caller as a new reference, or null with its exception
// set; nothing here checks what kind of object it is.
static PyObject *IC_AddScopeRecord(CInfoCache *self, CScopeRecord *record, int allow_write,
                                   int skip_dispatch) {
    FIND_OVERRIDE("AddScopeRecord", py_AddScopeRecord, return nullptr);
    // ov is still good for this test, but once release() has handed the reference over, neither ov
    // nor ov_ref may be used again. The C int flag goes to Python as True or False, so an override
    // never sees a bare 0 or 1.
    if (ov)
        return PyRt_CallOverride(ov_ref.release(), "(OO)", record,
                                 allow_write ? Py_True : Py_False);
    return NotImplemented();
}

static PyObject *IC_AddScopeRecordListForSingleScan(CInfoCache *self, PyObject *scanned_loc,
                                                    PyObject *scanned_scope, PyObject *scan_name,
                                                    PyObject *list, int allow_write,
                                                    int skip_dispatch) {
    FIND_OVERRIDE("AddScopeRecordListForSingleScan", py_AddScopeRecordListForSingleScan,
                  return nullptr);
    if (ov)
        return PyRt_CallOverride(ov_ref.release(), "(OOOOO)", scanned_loc, scanned_scope, scan_name,
                                 list, allow_write ? Py_True : Py_False);
    return NotImplemented();
}

static PyObject *IC_GetDiskModTimeUsed(CInfoCache *self, PyObject *loc, int read_if_needed,
                                       int skip_dispatch) {
    FIND_OVERRIDE("GetDiskModTimeUsed", py_GetDiskModTimeUsed, return nullptr);
    if (ov)
        return PyRt_CallOverride(ov_ref.release(), "(OO)", loc,
                                 read_if_needed ? Py_True : Py_False);
    return NotImplemented();
}

static PyObject *IC_GetScopeRecord(CInfoCache *self, PyObject *loc, PyObject *scope_name,
                                   int merge_secondary, PyObject *needs_scan_set,
                                   int skip_dispatch) {
    FIND_OVERRIDE("GetScopeRecord", py_GetScopeRecord, return nullptr);
    // A C++ caller may pass null for needs_scan_set. It reaches the override as None, because a
    // null pointer cannot stand for a Python argument.
    if (ov)
        return PyRt_CallOverride(ov_ref.release(), "(OOOO)", loc, scope_name,
                                 merge_secondary ? Py_True : Py_False,
                                 needs_scan_set ? needs_scan_set : Py_None);
    return NotImplemented();
}

static PyObject *IC_WriteToDatabase(CInfoCache *self, PyObject *loc_seq, int skip_dispatch) {
    FIND_OVERRIDE("WriteToDatabase", py_WriteToDatabase, return nullptr);
    if (ov) return PyRt_CallOverride(ov_ref.release(), "(O)", loc_seq ? loc_seq : Py_None);
    return NotImplemented();
}

static PyObject *IC_FinishedWithScans(CInfoCache *self, PyObject *loc, PyObject *scope_name,
                                      PyObject *scan_name, int skip_dispatch) {
    FIND_OVERRIDE("FinishedWithScans", py_FinishedWithScans, return nullptr);
    if (ov) return PyRt_CallOverride(ov_ref.release(), "(OOO)", loc, scope_name, scan_name);
    return NotImplemented();
}

static PyObject *IC_Trim(CInfoCache *self, int skip_dispatch) {
    FIND_OVERRIDE("Trim", py_Trim, return nullptr);
    // The null format stands for a call without arguments.
    if (ov) return PyRt_CallOverride(ov_ref.release(), nullptr);
    return NotImplemented();
}

// What a derived scan reads: a cache of the interface keeps it, so that a
// change of what a scan read asks for the scan again.
static int IC_ScanStarted(CInfoCache *self, PyObject *loc, PyObject *scope_name,
                          PyObject *scan_name, int skip_dispatch) {
    FIND_OVERRIDE("ScanStarted", py_ScanStarted, return -1);
    if (!ov) {
        NotImplemented();
        return -1;
    }
    // Only success or failure of the override counts. Its return value is dropped when r goes out
    // of scope, so an override returning False or None still yields 0, and only a raised exception
    // yields -1. The three Note functions below work the same way.
    PyRtRef r(PyRt_CallOverride(ov_ref.release(), "(OOO)", loc, scope_name, scan_name));
    return r ? 0 : -1;
}

static int IC_NoteScanReads(CInfoCache *self, PyObject *loc, PyObject *scope_name,
                            PyObject *scan_name, PyObject *scopes_read, int skip_dispatch) {
    FIND_OVERRIDE("NoteScanReads", py_NoteScanReads, return -1);
    if (!ov) {
        NotImplemented();
        return -1;
    }
    PyRtRef r(
        PyRt_CallOverride(ov_ref.release(), "(OOOO)", loc, scope_name, scan_name, scopes_read));
    return r ? 0 : -1;
}

static int IC_NoteScanMisses(CInfoCache *self, PyObject *loc, PyObject *scope_name,
                             PyObject *scan_name, PyObject *names_missed, int skip_dispatch) {
    FIND_OVERRIDE("NoteScanMisses", py_NoteScanMisses, return -1);
    if (!ov) {
        NotImplemented();
        return -1;
    }
    PyRtRef r(
        PyRt_CallOverride(ov_ref.release(), "(OOOO)", loc, scope_name, scan_name, names_missed));
    return r ? 0 : -1;
}

static int IC_NoteReturnReads(CInfoCache *self, PyObject *loc, PyObject *scope_name,
                              PyObject *scan_name, PyObject *returns_read, int skip_dispatch) {
    FIND_OVERRIDE("NoteReturnReads", py_NoteReturnReads, return -1);
    if (!ov) {
        NotImplemented();
        return -1;
    }
    PyRtRef r(
        PyRt_CallOverride(ov_ref.release(), "(OOOO)", loc, scope_name, scan_name, returns_read));
    return r ? 0 : -1;
}

// The entries are matched to the table's slots by position, so their order must follow the
// declaration of CInfoCache_Table. IC_NoteScanReads, IC_NoteScanMisses and IC_NoteReturnReads
// share one signature, so swapping them would compile without complaint and send calls to the
// wrong operation. The table is not const because its base part is assigned at start-up.
static CInfoCache_Table gInfoCacheTable = {
    {},  // CDisposable's slots, copied in once that class is bound
    IC_GetDiskMTime,
    IC_AddScopeRecord,
    IC_AddScopeRecordListForSingleScan,
    IC_GetDiskModTimeUsed,
    IC_GetScopeRecord,
    IC_WriteToDatabase,
    IC_FinishedWithScans,
    IC_Trim,
    IC_ScanStarted,
    IC_NoteScanReads,
    IC_NoteScanMisses,
    IC_NoteReturnReads,
};

// ---------------------------------------------------------------------------
// Python-visible methods: each runs the interface's own operation.

static CInfoCache *AsIC(PyObject *o) {
    return reinterpret_cast<CInfoCache *>(o);
}
// Reads the table from the object and not from gInfoCacheTable, so an object that carries another
// table gets that table's functions. The cast relies on the CDisposable slots being the first part
// of CInfoCache_Table.
static const CInfoCache_Table *Vtab(PyObject *o) {
    return reinterpret_cast<const CInfoCache_Table *>(AsIC(o)->base.vtab);
}
// Reads an optional flag: a null entry leaves dflt in *out and succeeds. Otherwise the object's
// truth value is taken, which can run Python code and fail, so callers must test for a negative
// result before they use *out.
static int Truth(PyObject *o, int dflt, int *out) {
    *out = dflt;
    return o ? PyRt_AsTruth(o, out) : 0;
}

static PyObject *py_GetDiskMTime(PyObject *self, PyObject *const *argv) {
    // The 1 keeps the table function from searching for an override again. A Python override that
    // calls the inherited GetDiskMTime arrives here; with 0 the search would find that same
    // override and recurse without end. The other wrappers pass 1 for the same reason.
    double d = Vtab(self)->GetDiskMTime(AsIC(self), argv[0], 1);
    // Both tests are needed, since -2.0 alone is just a double; only together with a pending
    // exception does it mean failure.
    if (d == -2.0 && PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(d);
}

static PyObject *py_AddScopeRecord(PyObject *self, PyObject *const *argv) {
    int allow;
    // The type test has to precede the reinterpret_cast below, which checks nothing itself. If it
    // fails, the || skips Truth and allow stays unset, which does no harm because the function
    // returns at once.
    if (!PyRt_ArgTypeTest(argv[0], &CScopeRecord_TypeObj, true, "scope_record", false) ||
        Truth(argv[1], 0, &allow) < 0)
        return nullptr;
    return Vtab(self)->AddScopeRecord(AsIC(self), reinterpret_cast<CScopeRecord *>(argv[0]), allow,
                                      1);
}

static PyObject *py_AddScopeRecordListForSingleScan(PyObject *self, PyObject *const *argv) {
    int allow;
    if (!PyRt_ArgTypeTest(argv[3], &PyList_Type, true, "scope_record_list", true) ||
        Truth(argv[4], 0, &allow) < 0)
        return nullptr;
    return Vtab(self)->AddScopeRecordListForSingleScan(AsIC(self), argv[0], argv[1], argv[2],
                                                       argv[3], allow, 1);
}

static PyObject *py_GetDiskModTimeUsed(PyObject *self, PyObject *const *argv) {
    int read;
    // The default 1 must agree with read_if_needed=True in the method list. A call with loc alone
    // gives read = 1, and one with an explicit False gives 0.
    if (Truth(argv[1], 1, &read) < 0) return nullptr;
    return Vtab(self)->GetDiskModTimeUsed(AsIC(self), argv[0], read, 1);
}

static PyObject *py_GetScopeRecord(PyObject *self, PyObject *const *argv) {
    int merge;
    // An omitted set is turned into None before the type test, so leaving it out and passing None
    // behave alike.
    PyObject *needs = argv[3] ? argv[3] : Py_None;
    if (Truth(argv[2], 1, &merge) < 0 ||
        !PyRt_ArgTypeTest(needs, &PySet_Type, true, "needs_scan_set", true))
        return nullptr;
    return Vtab(self)->GetScopeRecord(AsIC(self), argv[0], argv[1], merge, needs, 1);
}

static PyObject *py_WriteToDatabase(PyObject *self, PyObject *const *argv) {
    return Vtab(self)->WriteToDatabase(AsIC(self), argv[0] ? argv[0] : Py_None, 1);
}

static PyObject *py_FinishedWithScans(PyObject *self, PyObject *const *argv) {
    // Only the two names are tested; loc goes on as it came, so an implementation of the operation
    // has to cope with any object there.
    if (!PyRt_ArgTypeTest(argv[1], &PyUnicode_Type, true, "scope_name", true) ||
        !PyRt_ArgTypeTest(argv[2], &PyUnicode_Type, true, "scan_name", true))
        return nullptr;
    return Vtab(self)->FinishedWithScans(AsIC(self), argv[0], argv[1], argv[2], 1);
}

static PyObject *py_Trim(PyObject *self, PyObject *const *) {
    return Vtab(self)->Trim(AsIC(self), 1);
}

static PyObject *py_ScanStarted(PyObject *self, PyObject *const *argv) {
    // The table function gives an int status, so NoneOr is needed to make a Python return value of
    // it.
    return NoneOr(Vtab(self)->ScanStarted(AsIC(self), argv[0], argv[1], argv[2], 1));
}

static PyObject *py_NoteScanReads(PyObject *self, PyObject *const *argv) {
    return NoneOr(Vtab(self)->NoteScanReads(AsIC(self), argv[0], argv[1], argv[2], argv[3], 1));
}

static PyObject *py_NoteScanMisses(PyObject *self, PyObject *const *argv) {
    return NoneOr(Vtab(self)->NoteScanMisses(AsIC(self), argv[0], argv[1], argv[2], argv[3], 1));
}

static PyObject *py_NoteReturnReads(PyObject *self, PyObject *const *argv) {
    return NoneOr(Vtab(self)->NoteReturnReads(AsIC(self), argv[0], argv[1], argv[2], argv[3], 1));
}

// The order of the names in each signature text must match the argv positions the wrapper reads:
// names_missed stands fourth and is read as argv[3]. The defaults written here are applied in the
// wrappers, so a change to one needs the same change in the other.
static PyRtFunctionDef kInfoCacheMethods[] = {
    PYRT_FUNC("GetDiskMTime", "loc", py_GetDiskMTime, "The file time of a file's contents."),
    PYRT_FUNC("AddScopeRecord", "scope_record, allow_write=False", py_AddScopeRecord,
              "Stores one scan's record; whether the stored information changed."),
    PYRT_FUNC("AddScopeRecordListForSingleScan",
              "scanned_loc, scanned_scope, scan_name, scope_record_list, allow_write=False",
              py_AddScopeRecordListForSingleScan, "Replaces the whole output of one scan."),
    PYRT_FUNC("GetDiskModTimeUsed", "loc, read_if_needed=True", py_GetDiskModTimeUsed,
              "The file time of the records held for a file."),
    PYRT_FUNC("GetScopeRecord", "loc, scope_name, merge_secondary=True, needs_scan_set=None",
              py_GetScopeRecord, "The merged record of a scope, or None."),
    PYRT_FUNC("WriteToDatabase", "loc_seq=None", py_WriteToDatabase,
              "Writes the records not yet written."),
    PYRT_FUNC("FinishedWithScans", "loc, scope_name, scan_name", py_FinishedWithScans,
              "Tells the cache that scans of a scope are finished."),
    PYRT_FUNC("Trim", "", py_Trim, "Brings the in-memory layers within their limits."),
    PYRT_FUNC("ScanStarted", "loc, scope_name, scan_name", py_ScanStarted,
              "A derived scan starts: it is no longer stale."),
    PYRT_FUNC("NoteScanReads", "loc, scope_name, scan_name, scopes_read", py_NoteScanReads,
              "What a derived scan read, (loc, scope) pairs: a change of one asks for it again."),
    PYRT_FUNC("NoteScanMisses", "loc, scope_name, scan_name, names_missed", py_NoteScanMisses,
              "The (loc, scope, name) a derived scan looked for in other files and did not find."),
    PYRT_FUNC("NoteReturnReads", "loc, scope_name, scan_name, returns_read", py_NoteReturnReads,
              "The (loc, function scope, ReturnReadSeen) of other files' returns whose calls a "
              "derived scan passed on."),
    PYRT_FUNC_END,
};

// Looks kSignals up on the instance, so a subclass that defines its own list has that one used.
// The list becomes the single positional argument of CDisposable's init. If the lookup fails,
// signals is null, no tuple is built, and the lookup's exception is left for the caller along with
// -1.
int InitDisposableWithSignals(PyObject *self) {
    PyRtRef signals(PyObject_GetAttr(self, PYRT_NAME("kSignals")));
    PyRtRef args(signals ? PyTuple_Pack(1, signals.get()) : nullptr);
    if (!args) return -1;
    return td::CDisposable_Type->tp_init(self, args.get(), nullptr);
}

static int IC_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    // The spec names no parameters and the parse is given nowhere to store values, so it serves
    // only to refuse a call that brings arguments.
    static const PyRtArgSpec spec = {"__init__", nullptr, 0, 0, PYRT_GIVEN_FIRST_UNSET, nullptr};
    if (PyRt_ParseInitArgs(&spec, args, kwds, nullptr) < 0) return -1;
    return InitDisposableWithSignals(o);
}

static const PyRtField kInfoCacheFields[] = {
    PYRT_FIELD_NAMED(CInfoCache, base.fSignalCatchers, "_CDisposable__fSignalCatchers", PYRT_F_DICT,
                     PYRT_F_PRIVATE | PYRT_F_NOTRAVERSE),
    PYRT_FIELDS_END,
};

// vtab_offset points at the table pointer inside the CDisposable part of the object, the same
// field that Vtab reads.
static PyRtClassDef kInfoCacheClass = {
    .name = "CInfoCache",
    .size = sizeof(CInfoCache),
    .doc = "CInfoCache()\n--\n\nThe record cache interface.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gInfoCacheTable,
    .table_desc = &CInfoCache_Table_desc,
    .methods = kInfoCacheMethods,
    .slots = PYRT_CLASS_SLOTS(kInfoCacheClass),
};

int ReadyInfoCacheClass(PyObject *m) {
    (void)kInfoCacheFields;
    // Copies the slots by value, so td::CDisposable_vtab must already be set, and a later change
    // to that table would not show up here. It comes before PyRt_ReadyClass, which receives this
    // table through kInfoCacheClass.
    gInfoCacheTable.base = *td::CDisposable_vtab;
    CInfoCache_TypeObj.tp_init = IC_tp_init;
    if (PyRt_ReadyClass(m, &CInfoCache_TypeObj, &kInfoCacheClass) < 0) return -1;
    PyRtRef signals(Py_BuildValue("[ss]", "scopes-modified", "needs-scan-added"));
    return SetClassSignals(&CInfoCache_TypeObj, signals.get());
}

}  // namespace duvadera::scoperecord::impl
