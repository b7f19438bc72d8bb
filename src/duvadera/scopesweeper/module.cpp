// duvadera.scopesweeper: module set-up and the scanner base classes. The
// five scan states are published (by reference, None until the statements
// run) and the eleven classes readied before any partner is bound.
#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper {

namespace fs = familysupport;

namespace {

PyObject *gScanStates[5] = {Py_None, Py_None, Py_None, Py_None, Py_None};
const char *const kScanStateNames[5][2] = {{"kReadyToScan", "ready-to-scan"},
                                           {"kWaitingForData", "waiting-for-data"},
                                           {"kFinishedScanning", "finished"},
                                           {"kTimedOut", "timed-out"},
                                           {"kScanAbandoned", "scan-abandoned"}};

PyObject *py_Scan(PyObject *self, PyObject *const *a);
PyObject *py_SetScanState(PyObject *self, PyObject *const *a);

}  // namespace

// A Python subclass's Scan serves native callers (the deadline as a float).
PyObject *CScanner_Scan(CScanner *self, double end_time, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "Scan", py_Scan, return nullptr);
        if (ov) return PyRt_CallOverride(ov, "(d)", end_time);
    }
    return fs::RaiseAbstract<PyObject *>();
}

PyObject *_CScannerBase__SetScanState(_CScannerBase *self, PyObject *state, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_SetScanState", py_SetScanState, return nullptr);
        if (ov) return PyRt_CallOverride(ov, "(O)", state);
    }
    return RaiseNotBuilt<PyObject *>("_CScannerBase._SetScanState");
}

namespace {

PyObject *py_Scan(PyObject *self, PyObject *const *a) {
    double end_time = PyFloat_AsDouble(a[0]);
    if (end_time == -1.0 && PyErr_Occurred()) return nullptr;
    return CScanner_Scan(reinterpret_cast<CScanner *>(self), end_time, 1);
}

PyObject *py_SetScanState(PyObject *self, PyObject *const *a) {
    return _CScannerBase__SetScanState(reinterpret_cast<_CScannerBase *>(self), a[0], 1);
}

}  // namespace

PyRtFunctionDef kCScannerMethods[] = {
    PYRT_FUNC("Scan", "end_time", py_Scan, "Scans until done or until end_time."), PYRT_FUNC_END};
PyRtFunctionDef k_CScannerBaseMethods[] = {
    PYRT_FUNC("_SetScanState", "state", py_SetScanState,
              "Stores, logs and announces a new scan state."),
    PYRT_FUNC_END};

namespace {

const PyRtExport kExports[] = {
    PYRT_EXPORT_VARIABLE(duvadera::scopesweeper, kReadyToScan, &gScanStates[0]),
    PYRT_EXPORT_VARIABLE(duvadera::scopesweeper, kWaitingForData, &gScanStates[1]),
    PYRT_EXPORT_VARIABLE(duvadera::scopesweeper, kFinishedScanning, &gScanStates[2]),
    PYRT_EXPORT_VARIABLE(duvadera::scopesweeper, kTimedOut, &gScanStates[3]),
    PYRT_EXPORT_VARIABLE(duvadera::scopesweeper, kScanAbandoned, &gScanStates[4]),
    PYRT_EXPORT_END};

PyObject *gNoValue = nullptr;
PyObject *gNoValueLogical = nullptr;
PyObject *gStackItemFreeList = nullptr;

// The scan states: CNamedConstant is a Python class whose repr is its name.
int MakeScanStates(PyObject *m) {
    static const char *const kSource =
        "class CNamedConstant(object):\n"
        "    def __init__(self, name):\n"
        "        self._fName = name\n"
        "    def __repr__(self):\n"
        "        return self._fName\n";
    PyObject *globals = PyModule_GetDict(m);
    PyObject *r = PyRun_String(kSource, Py_file_input, globals, globals);
    if (!r) return -1;
    Py_DECREF(r);
    PyObject *cls = PyDict_GetItemString(globals, "CNamedConstant");
    if (!cls) return -1;
    PyObject *update = PyDict_New();
    if (!update) return -1;
    for (int i = 0; i < 5; ++i) {
        PyObject *state = PyObject_CallFunction(cls, "s", kScanStateNames[i][1]);
        if (!state || PyDict_SetItemString(update, kScanStateNames[i][0], state) < 0) {
            Py_XDECREF(state);
            Py_DECREF(update);
            return -1;
        }
        gScanStates[i] = state;  // kept for the process
    }
    int rc = PyDict_Update(globals, update);
    Py_DECREF(update);
    return rc;
}

// The placeholder statement: indent 0, line 0, one line, no tokens, empty text.
int MakeNoValueLogical() {
    PyObject *kw =
        Py_BuildValue("{sisisis[]s[]s[]sOsOsOss}", "indent", 0, "start_line", 0, "line_count", 1,
                      "toks", "ttypes", "positions", "spaces_in_indent", Py_False, "tabs_in_indent",
                      Py_False, "incomplete", Py_False, "line_text", "");
    if (!kw) return -1;
    gNoValueLogical = PyObject_Call(reinterpret_cast<PyObject *>(logicalstmt::CLogicalStmt_Type),
                                    fs::EmptyTuple(), kw);
    Py_DECREF(kw);
    return gNoValueLogical ? 0 : -1;
}

// The module functions, whose bodies come with the scope helpers, the stack
// items and the class instance info.
#define SCOPESWEEPER_STUB(name) \
    [](PyObject *, PyObject *const *) -> PyObject * { return RaiseNotBuilt<PyObject *>(name); }
PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("_NewStackItem", "", SCOPESWEEPER_STUB("_NewStackItem"), "A stack item."),
    PYRT_FUNC("_DelStackItem", "item", SCOPESWEEPER_STUB("_DelStackItem"), "Frees a stack item."),
    PYRT_FUNC("IsScopeDef", "logical", SCOPESWEEPER_STUB("IsScopeDef"),
              "Whether a statement starts a scope."),
    PYRT_FUNC("ParentScope", "name", SCOPESWEEPER_STUB("ParentScope"),
              "The scope that contains a scope."),
    PYRT_FUNC("CreateClassInstInfo", "cls_info, method_info_list, scan_name",
              SCOPESWEEPER_STUB("CreateClassInstInfo"), "The instance record of a class."),
    PYRT_FUNC("_MethodInfoSortKey", "method_info", SCOPESWEEPER_STUB("_MethodInfoSortKey"),
              "Sort key of method records."),
    PYRT_FUNC("FindDecoratorLogicals", "scope_i, logical_list",
              SCOPESWEEPER_STUB("FindDecoratorLogicals"), "The decorators of a definition."),
    PYRT_FUNC("IsAsyncDef", "scope_def", SCOPESWEEPER_STUB("IsAsyncDef"),
              "Whether a definition is async."),
    PYRT_FUNC("LogicalContainsLineno", "logical, lineno",
              SCOPESWEEPER_STUB("LogicalContainsLineno"), "Whether a statement spans a line."),
    PYRT_FUNC_END};
#undef SCOPESWEEPER_STUB

PyTypeObject *gArrayType = nullptr;  // array.array, bound as a type only

int Statements(PyObject *m) {
    if (fs::BindArrayType(&gArrayType) < 0) return -1;
    static const char *const kImports[][2] = {{"singleton", "singleton"},
                                              {"guiutils.tgtk", "tgtk"},
                                              {"duvadera.utils", "utils"},
                                              {"duvadera.scopetextcache", "scopetextcache"},
                                              {"duvadera.symboldata", "symboldata"},
                                              {"duvadera.inferencecore", "inferencecore"},
                                              {"duvadera", "duvadera"}};
    for (const auto &i : kImports)
        if (fs::ImportAs(m, i[0], i[1]) < 0) return -1;
    if (!(gNoValue = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))) ||
        MakeNoValueLogical() < 0 || !(gStackItemFreeList = PyList_New(0)))
        return -1;
    PyObject *size = PyLong_FromLong(500);
    if (!size) return -1;
    int rc = PyDict_SetItemString(CSweeperTextCache_Type_obj.tp_dict, "kCacheSize", size);
    Py_DECREF(size);
    PyType_Modified(&CSweeperTextCache_Type_obj);
    if (rc < 0) return -1;
    if (MakeScanStates(m) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

int Exec(PyObject *m) {
    kReadyToScan = &gScanStates[0];
    kWaitingForData = &gScanStates[1];
    kFinishedScanning = &gScanStates[2];
    kTimedOut = &gScanStates[3];
    kScanAbandoned = &gScanStates[4];
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS, specialforms::kBinding,   completionsmaker::kBinding,
        canonicalize::kBinding,    literaleval::kBinding,    inferencecore::kBinding,
        resultiterators::kBinding, inferencestate::kBinding, PYRT_BINDING_END};
    static const fs::SetUpSteps kSteps = {kExports, FillTables, ReadyClasses, kPartners,
                                          Statements};
    return fs::RunSetUp(m, kSteps);
}

}  // namespace
}  // namespace duvadera::scopesweeper

PYRT_MODULE(scopesweeper, "duvadera.scopesweeper",
            "Scanner base classes, scope bodies and the primary and secondary scanners.",
            duvadera::scopesweeper::Exec)
