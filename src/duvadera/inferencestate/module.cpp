// duvadera.inferencestate: module set-up. The exported variables and both
// classes are published before the partners are bound, so that an inference
// module whose import started this one (or that this one starts) finds them.
#include "duvadera/inferencestate/internal.h"

namespace duvadera::inferencestate {

PyObject *gModule = nullptr;  // kept for the process
PyObject *gReasons[kReasonCount];
int32_t gDefaultMaxTerms = 0;

namespace {

namespace fs = familysupport;

// The module's own variables; importers reach them through the pointers.
double gMaxInferenceTime = 0.0;
Py_ssize_t gMaxTriplesToLookFor = 0;
PyObject *gLogIndent = Py_None;
PyObject *gUnusedInferContextImpl = Py_None;

const PyRtExport kExports[] = {
    PYRT_EXPORT_VARIABLE(duvadera::inferencestate, kMaxInferenceTime, &gMaxInferenceTime),
    PYRT_EXPORT_VARIABLE(duvadera::inferencestate, kMaxTriplesToLookFor, &gMaxTriplesToLookFor),
    PYRT_EXPORT_VARIABLE(duvadera::inferencestate, kLogIndent, &gLogIndent),
    PYRT_EXPORT_VARIABLE(duvadera::inferencestate, _gUnusedInferContextImpl,
                         &gUnusedInferContextImpl),
    PYRT_EXPORT_END};

int SetFloatAttr(PyObject *m, const char *name, double v) {
    PyObject *f = PyFloat_FromDouble(v);
    if (!f) return -1;
    return PyModule_AddObject(m, name, f) < 0 ? (Py_DECREF(f), -1) : 0;
}

// One day: time checks stop mattering while a developer steps through.
PyObject *py_DbgDisableTimeChecks(PyObject *, PyObject *const *) {
    gMaxInferenceTime = 86400.0;
    if (SetFloatAttr(gModule, "kMaxInferenceTime", gMaxInferenceTime) < 0) return nullptr;
    Py_RETURN_NONE;
}

// The Python form of the inline isolation test.
PyObject *py_Isolated(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(
        CInferContext_IsIsolated(reinterpret_cast<CInferContext *>(self), a[0]));
}

PyRtFunctionDef kIsolatedMethod[] = {PYRT_FUNC("_CInferContext__Isolated", "reason", py_Isolated,
                                               "Whether the context is isolated from `reason`."),
                                     PYRT_FUNC_END};

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("_DbgDisableTimeChecks", "", py_DbgDisableTimeChecks,
              "Gives every context initialised from now on a budget of one day."),
    PYRT_FUNC_END};

// The budget is 2.5 s when the IDE runs under its own debugger at import. A
// failing first look-up counts as no debugger; later failures fail the import.
int ChooseBudget(PyObject *sys) {
    gMaxInferenceTime = 0.5;
    PyObject *dbg = PyObject_GetAttrString(sys, "_tarv_debugger");
    if (!dbg) {
        PyRt_ClearError();
        return 0;
    }
    Py_DECREF(dbg);
    dbg = PyObject_GetAttrString(sys, "_tarv_debugger");
    if (!dbg) return -1;
    PyObject *r = PyObject_CallMethod(dbg, "DebugActive", nullptr);
    Py_DECREF(dbg);
    int active = fs::OverrideTruth(r);
    if (active < 0) return -1;
    if (active) gMaxInferenceTime = 2.5;
    return 0;
}

// The incompleteness reasons, class attributes of CInferContext, in order.
const char *const kReasons[][2] = {
    {"kOutOfTime", "out-of-time"},
    {"kRecursiveInference", "recursive-inference"},
    {"kCannotScan", "cannot-scan"},
    {"kTooManyTerms", "too-many-terms"},
    {"kMissingImportStar", "missing-import-star"},
    {"kUnresolvedBaseClass", "unresolved-base-class"},
    // A class hierarchy deeper than its details are built for.
    {"kHierarchyTooDeep", "hierarchy-too-deep"},
};

int Statements(PyObject *m) {
    if (PyRt_AddMethods(&CInferContext_Type_obj, kIsolatedMethod) < 0) return -1;
    if (fs::ImportAs(m, "duvadera.scoperecord", "scoperecord") < 0 ||
        fs::ImportAs(m, "duvadera.symboldata", "symboldata") < 0 ||
        fs::ImportAs(m, "duvadera._quickops", "_quickops") < 0 ||
        fs::ImportAs(m, "tarvbase.disposable", "disposable") < 0 ||
        fs::ImportAs(m, "sys", "sys") < 0 || fs::ImportAs(m, "singleton", "singleton") < 0)
        return -1;
    gMaxTriplesToLookFor = 16;
    PyObject *indent = PyUnicode_InternFromString("  ");
    if (!indent) return -1;
    gLogIndent = indent;  // kept for the process
    PyObject *sys = PyObject_GetAttrString(m, "sys");
    if (!sys) return -1;
    int rc = ChooseBudget(sys);
    Py_DECREF(sys);
    if (rc < 0 || SetFloatAttr(m, "kMaxInferenceTime", gMaxInferenceTime) < 0) return -1;
    gModule = m;
    Py_INCREF(m);
    if (PyRt_AddFunctions(m, kFunctions) < 0) return -1;
    PyObject *pool = PyList_New(0);
    if (!pool) return -1;
    gUnusedInferContextImpl = pool;
    PyObject *dict = CInferContext_Type_obj.tp_dict;
    for (int i = 0; i < kReasonCount; ++i) {
        PyObject *v = PyUnicode_InternFromString(kReasons[i][1]);
        if (!v || PyDict_SetItemString(dict, kReasons[i][0], v) < 0) {
            Py_XDECREF(v);
            return -1;
        }
        gReasons[i] = v;  // kept for the process
    }
    PyType_Modified(&CInferContext_Type_obj);
    gDefaultMaxTerms = static_cast<int32_t>(gMaxTriplesToLookFor);
    if (PyRt_AddMethods(&CInferContext_Type_obj, kContextMethods) < 0 ||
        PyRt_AddMethods(&CInferContext_Type_obj, kIncompleteMethods) < 0 ||
        PyRt_AddMethods(&CInferContext_Type_obj, kStepsMethods) < 0)
        return -1;
    return PyRt_AddMethods(&CContextAwareCache_Type_obj, kCacheMethods);
}

int Exec(PyObject *m) {
    kMaxInferenceTime = &gMaxInferenceTime;
    kMaxTriplesToLookFor = &gMaxTriplesToLookFor;
    kLogIndent = &gLogIndent;
    _gUnusedInferContextImpl = &gUnusedInferContextImpl;
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS, specialforms::kBinding, completionsmaker::kBinding,
        canonicalize::kBinding,    literaleval::kBinding,  inferencecore::kBinding,
        resultiterators::kBinding, PYRT_BINDING_END};
    static const fs::SetUpSteps kSteps = {kExports, FillTables, ReadyClasses, kPartners,
                                          Statements};
    return fs::RunSetUp(m, kSteps);
}

}  // namespace
}  // namespace duvadera::inferencestate

PYRT_MODULE(inferencestate, "duvadera.inferencestate",
            "Inference contexts and the context-aware result cache.",
            duvadera::inferencestate::Exec)
