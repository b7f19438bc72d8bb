// duvadera.scopesweeper: module set-up. The
// five scan states are published (by reference, None until the statements
// run) and the eleven classes readied before any partner is bound.
#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper {

namespace fs = familysupport;

// Brings the module up by giving RunSetUp a table of steps: the exports, the method tables, the
// classes, the partner bindings and finally Statements. Statements imports the Python modules,
// fills the globals defined here that other files read through internal.h, and registers the
// module's functions. Those globals start as null or None, so code that uses them depends on
// Statements having finished. The objects put in them are held for the life of the process, apart
// from the borrowed module pointer.
PyObject *gScanStates[5] = {Py_None, Py_None, Py_None, Py_None, Py_None};
PyObject *gSingletonModule = nullptr;
PyObject *gUtilsModule = nullptr;
PyObject *gScopeTextCacheModule = nullptr;
PyObject *gStackItemFreeList = nullptr;
PyObject *gSweeperModule = nullptr;
PyObject *gNoValue = nullptr;
PyObject *gNoValueLogical = nullptr;

namespace {

// Each row holds the module attribute and the text its repr shows. A row's index is also its slot
// in gScanStates, so index 3 is kTimedOut and prints as timed-out.
const char *const kScanStateNames[5][2] = {{"kReadyToScan", "ready-to-scan"},
                                           {"kWaitingForData", "waiting-for-data"},
                                           {"kFinishedScanning", "finished"},
                                           {"kTimedOut", "timed-out"},
                                           {"kScanAbandoned", "scan-abandoned"}};

// The slot numbers here must follow the row order of kScanStateNames, or a name would be published
// with another state's object.
const PyRtExport kExports[] = {
    PYRT_EXPORT_VARIABLE(duvadera::scopesweeper, kReadyToScan, &gScanStates[0]),
    PYRT_EXPORT_VARIABLE(duvadera::scopesweeper, kWaitingForData, &gScanStates[1]),
    PYRT_EXPORT_VARIABLE(duvadera::scopesweeper, kFinishedScanning, &gScanStates[2]),
    PYRT_EXPORT_VARIABLE(duvadera::scopesweeper, kTimedOut, &gScanStates[3]),
    PYRT_EXPORT_VARIABLE(duvadera::scopesweeper, kScanAbandoned, &gScanStates[4]),
    PYRT_EXPORT_END};

// The scan states: CNamedConstant is a Python class whose repr is its name.
int MakeScanStates(PyObject *m) {
    // Run with the module's own dict as globals, so the class becomes a module attribute and takes
    // its __module__ from the __name__ found there.
    static const char *const kSource =
        "class CNamedConstant(object):\n"
        "    \"\"\"An object used as a singleton whose representation is its name.\"\"\"\n"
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
    // The states are gathered here first, so a failure halfway leaves none of them in the module's
    // namespace.
    PyObject *update = PyDict_New();
    if (!update) return -1;
    for (int i = 0; i < 5; ++i) {
        PyObject *state = PyObject_CallFunction(cls, "s", kScanStateNames[i][1]);
        if (!state || PyDict_SetItemString(update, kScanStateNames[i][0], state) < 0) {
            Py_XDECREF(state);
            Py_DECREF(update);
            return -1;
        }
        // The dict holds a reference of its own, so the one from the call stays with the slot. The
        // None it replaces was stored without a reference, so nothing is released.
        gScanStates[i] = state;  // kept for the process
    }
    int rc = PyDict_Update(globals, update);
    Py_DECREF(update);
    return rc;
}

// The placeholder statement: indent 0, line 0, one line, no tokens, empty text.
int MakeNoValueLogical() {
    // In the format, each [] builds a new empty list and consumes no argument, which is why toks,
    // ttypes and positions follow one another without values. Adding a value there would shift
    // every later pair.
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

// The module objects reached by attribute at run time (the module's
// namespace holds them too).
int KeepModule(PyObject *m, const char *as, PyObject **out) {
    // The attribute must already be bound on the module; on failure the output pointer is left as
    // it was.
    PyObject *mod = PyObject_GetAttrString(m, as);
    if (!mod) return -1;
    *out = mod;  // kept for the process
    return 0;
}

PyTypeObject *gArrayType = nullptr;  // array.array, bound as a type only

int Statements(PyObject *m) {
    gSweeperModule = m;  // borrowed: the module outlives its functions
    if (fs::BindArrayType(&gArrayType) < 0) return -1;
    // The second name is the attribute bound on this module and can differ from the path:
    // guiutils.tgtk becomes tgtk. KeepModule reads three of these names below, so the imports come
    // first.
    static const char *const kImports[][2] = {{"singleton", "singleton"},
                                              {"guiutils.tgtk", "tgtk"},
                                              {"duvadera.utils", "utils"},
                                              {"duvadera.scopetextcache", "scopetextcache"},
                                              {"duvadera.symboldata", "symboldata"},
                                              {"duvadera.inferencecore", "inferencecore"},
                                              {"duvadera.prefs", "prefs"},
                                              {"duvadera", "duvadera"}};
    for (const auto &i : kImports)
        if (fs::ImportAs(m, i[0], i[1]) < 0) return -1;
    if (KeepModule(m, "singleton", &gSingletonModule) < 0 ||
        KeepModule(m, "utils", &gUtilsModule) < 0 ||
        KeepModule(m, "scopetextcache", &gScopeTextCacheModule) < 0)
        return -1;
    // A bare object equals nothing but itself, so it can mark a missing value even where None is a
    // real one.
    if (!(gNoValue = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))) ||
        MakeNoValueLogical() < 0 || !(gStackItemFreeList = PyList_New(0)))
        return -1;
    PyObject *size = PyLong_FromLong(500);
    if (!size) return -1;
    // Written straight into the type's dict because a static type refuses attribute assignment.
    // The dict exists only once the class has been readied.
    int rc = PyDict_SetItemString(CSweeperTextCache_Type_obj.tp_dict, "kCacheSize", size);
    Py_DECREF(size);
    // Python caches attribute look-ups per type, so a direct change to the dict has to be
    // announced.
    PyType_Modified(&CSweeperTextCache_Type_obj);
    if (rc < 0) return -1;
    if (MakeScanStates(m) < 0) return -1;
    if (PyRt_AddFunctions(m, kStackItemFunctions) < 0 ||
        PyRt_AddFunctions(m, kScopeHelperFunctions) < 0)
        return -1;
    // Functions are added last, when the globals they read, such as gSweeperModule, are already
    // set.
    return PyRt_AddFunctions(m, kInstInfoFunctions);
}

int Exec(PyObject *m) {
    // These are pointers to the slots, not to the states, so they can be set before the states
    // exist and a later read through them finds the final object.
    kReadyToScan = &gScanStates[0];
    kWaitingForData = &gScanStates[1];
    kFinishedScanning = &gScanStates[2];
    kTimedOut = &gScanStates[3];
    kScanAbandoned = &gScanStates[4];
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS, specialforms::kBinding,   completionsmaker::kBinding,
        canonicalize::kBinding,    literaleval::kBinding,    inferencecore::kBinding,
        resultiterators::kBinding, inferencestate::kBinding, PYRT_BINDING_END};
    // Statements stands last because it writes into the dict of a readied class and creates a
    // CLogicalStmt.
    static const fs::SetUpSteps kSteps = {kExports, FillTables, ReadyClasses, kPartners,
                                          Statements};
    return fs::RunSetUp(m, kSteps);
}

}  // namespace
}  // namespace duvadera::scopesweeper

PYRT_MODULE(scopesweeper, "duvadera.scopesweeper",
            "Scanner base classes, scope bodies and the primary and secondary scanners.",
            duvadera::scopesweeper::Exec)
