// CScanner, the abstract resumable scanner, and _CScannerBase, the state
// every concrete scanner shares: location, scope, scan name, logger and the
// stored scan state, changed only by _SetScanState, which logs the change
// and announces it with "scan-state-changed".
#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper {

namespace fs = familysupport;
namespace qo = duvadera::_quickops;

namespace {

PyObject *py_Scan(PyObject *self, PyObject *const *a);
PyObject *py_SetScanState(PyObject *self, PyObject *const *a);

inline _CScannerBase *AsBase(PyObject *o) {
    return reinterpret_cast<_CScannerBase *>(o);
}

}  // namespace

// Returns 0 when the line was logged or there is nowhere to write it, and -1 with a Python error
// set when the logger call fails. A plain CLogger whose output file is None is skipped before the
// arguments are packed. The type test is exact, so an instance of a CLogger subclass is called
// even then.
int LogStateChange(PyObject *log, PyObject *state, PyObject *loc, PyObject *scope_name,
                   PyObject *scan_name) {
    if (Py_IS_TYPE(log, qo::CLogger_Type) &&
        reinterpret_cast<qo::CLogger *>(log)->fOutputFile == Py_None)
        return 0;
    PyObject *format = PYRT_NAME("Scan state changed to %s for %r scope: %r scan: %r");
    if (!format) return -1;
    // The logger may run code that replaces the fields: the tuple holds what it is given.
    PyRtRef args(PyTuple_Pack(5, format, state, loc, scope_name, scan_name));
    // _SetScanState passes the reference held by its field, which code run by the call may
    // replace; this one keeps the logger alive until the call returns.
    PyRtRef hold(Py_NewRef(log));
    PyRtRef r(args ? PyObject_Call(log, args.get(), nullptr) : nullptr);
    return r ? 0 : -1;
}

// A Python subclass's Scan serves native callers (the deadline as a float).
PyObject *CScanner_Scan(CScanner *self, double end_time, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "Scan", py_Scan, return nullptr);
        if (ov) return PyRt_CallOverride(ov, "(d)", end_time);
    }
    return fs::RaiseAbstract<PyObject *>();
}

// The order is log, store, announce. A logger that raises leaves the old state in place and
// nothing announced; an emit that raises leaves the new state stored, and the error goes to the
// caller. Code reached through the signal therefore reads the new value in fScanState.
PyObject *_CScannerBase__SetScanState(_CScannerBase *self, PyObject *state, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_SetScanState", py_SetScanState, return nullptr);
        if (ov) return PyRt_CallOverride(ov, "(O)", state);
    }
    // The test is by identity: setting the current state object again neither logs nor announces,
    // while an equal but separate object counts as a change.
    if (state == self->fScanState) Py_RETURN_NONE;
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyRtRef hold(Py_NewRef(me));
    if (LogStateChange(self->_fLog, state, self->fLocation, self->fScopeName, self->fScanName) < 0)
        return nullptr;
    SetField(&self->fScanState, state);
    PyRtRef emit(PyObject_GetAttr(me, PYRT_NAME("emit")));
    PyRtRef r(emit ? PyObject_CallFunctionObjArgs(emit.get(), PYRT_NAME("scan-state-changed"), me,
                                                  nullptr)
                   : nullptr);
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

namespace {

// Text or None in a text field: "Expected unicode, got <type>".
int CheckText(PyObject *o) {
    if (o == Py_None || PyUnicode_Check(o)) return 0;
    return PyRt_RaiseExpected("unicode", o);
}

// Sets up the disposable base with its one signal, then the fields, then logs the first state. The
// state is stored directly and LogStateChange is called directly, so construction emits no signal
// and runs no override of _SetScanState. Checks are made along the way: when one fails, the fields
// set before it keep their new values.
int Base_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 4, "loc", "scope_name", "scan_name", "log");
    PyObject *a[4];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    _CScannerBase *self = AsBase(o);
    {
        PyRtRef signals(Py_BuildValue("([s])", "scan-state-changed"));
        if (!signals || td::CDisposable_Type->tp_init(o, signals.get(), nullptr) < 0) return -1;
    }
    SetField(&self->fScanState, gScanStates[0]);
    self->_fScanCalled = 0;
    PyRtRef log;
    // None gives the scanner a logger of its own. Another value must be a CLogger or an instance
    // of a subclass, or construction fails with a conversion error.
    if (a[3] == Py_None) {
        log.reset(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(qo::CLogger_Type)));
        if (!log) return -1;
    } else if (!PyObject_TypeCheck(a[3], qo::CLogger_Type)) {
        return PyRt_RaiseCannotConvert(a[3], qo::CLogger_Type);
    } else {
        log.reset(Py_NewRef(a[3]));
    }
    SetField(&self->_fLog, log.get());
    SetField(&self->fLocation, a[0]);
    PyRtRef scope_name(Py_NewRef(a[1]));
    // The wildcard scope is stored as given. Other names go through EnsureScopeNameIndicies first,
    // and the text check then looks at its result, because that is the value that gets stored.
    int whole_file = PyObject_RichCompareBool(a[1], *symboldata::kWildcardScope, Py_EQ);
    if (whole_file < 0) return -1;
    if (!whole_file) {
        scope_name.reset(symboldata::EnsureScopeNameIndicies(a[1]));
        if (!scope_name) return -1;
    }
    if (CheckText(scope_name.get()) < 0) return -1;
    SetField(&self->fScopeName, scope_name.get());
    if (CheckText(a[2]) < 0) return -1;
    SetField(&self->fScanName, a[2]);
    return LogStateChange(self->_fLog, gScanStates[0], self->fLocation, self->fScopeName,
                          self->fScanName);
}

PyObject *py_Scan(PyObject *self, PyObject *const *a) {
    double end_time;
    if (fs::DoubleFromPython(a[0], &end_time) < 0) return nullptr;
    // The 1 skips the search for a Python override. A subclass's Scan that calls this base method
    // would otherwise be found again and call itself without end.
    return CScanner_Scan(reinterpret_cast<CScanner *>(self), end_time, 1);
}

PyObject *py_SetScanState(PyObject *self, PyObject *const *a) {
    // As in py_Scan, the 1 lets an override call the base operation without being dispatched back
    // to itself.
    return _CScannerBase__SetScanState(AsBase(self), a[0], 1);
}

}  // namespace

PyRtFunctionDef kCScannerMethods[] = {
    PYRT_FUNC("Scan", "end_time", py_Scan,
              "Scans until the work is done or end_time passes; returns a scan state."),
    PYRT_FUNC_END};
PyRtFunctionDef k_CScannerBaseMethods[] = {
    PYRT_FUNC("_SetScanState", "state", py_SetScanState,
              "Stores, logs and announces a new scan state."),
    PYRT_FUNC_END};

CScanner_Table gCScannerTable;
PyTypeObject CScanner_Type_obj;
PyRtClassDef kCScannerClass = {
    .name = "CScanner",
    .size = sizeof(CScanner),
    .doc = "The abstract resumable scanner: Scan(end_time) returns a scan state.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCScannerTable,
    .table_desc = &CScanner_Table_desc,
    .methods = kCScannerMethods,
    .slots = PYRT_CLASS_SLOTS(kCScannerClass),
};

// The text fields hold no references that can close a cycle, so the collector
// neither visits nor clears them.
static const PyRtField k_CScannerBaseFields[] = {
    PYRT_FIELD(_CScannerBase, fScanState, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScannerBase, _fScanCalled, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(_CScannerBase, _fLog, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScannerBase, fLocation, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CScannerBase, fScopeName, PYRT_F_OBJECT, PYRT_F_READONLY | PYRT_F_NOTRAVERSE),
    PYRT_FIELD(_CScannerBase, fScanName, PYRT_F_OBJECT, PYRT_F_READONLY | PYRT_F_NOTRAVERSE),
    PYRT_FIELDS_END};
_CScannerBase_Table g_CScannerBaseTable;
PyTypeObject _CScannerBase_Type_obj;
PyRtClassDef k_CScannerBaseClass = {
    .name = "_CScannerBase",
    .size = sizeof(_CScannerBase),
    .doc =
        "_CScannerBase(loc, scope_name, scan_name, log)\n--\n\n"
        "The state every scanner shares; _SetScanState changes it.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &CScanner_Type,
    .base_def = &kCScannerClass,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &g_CScannerBaseTable,
    .table_desc = &_CScannerBase_Table_desc,
    .fields = k_CScannerBaseFields,
    .methods = k_CScannerBaseMethods,
    .slots = PYRT_CLASS_SLOTS(k_CScannerBaseClass),
};

void InitScannerBaseClass() {
    // The secondary scanner's init calls this slot directly with its own four-value tuple, so the
    // slot must be set before such a scanner is made.
    _CScannerBase_Type_obj.tp_init = Base_tp_init;
}

}  // namespace duvadera::scopesweeper
