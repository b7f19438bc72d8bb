// tarvbase.disposable: module state, initialisation, and the helpers every
// concept of the module shares (exception logging, the lazy GUI imports).
#include "tarvbase/disposable/internal.h"

namespace tarvbase::disposable {

// Keeps the process-wide state that the module's sources share, and fills it when the interpreter
// executes the module. DisposableExec runs InitState first, then publishes the entries and the
// addresses of these variables, then readies the classes and adds the functions. The two GUI
// lookups start out as None and are resolved on first demand by LazyImport, which stores the
// outcome so that later calls answer from the variable. Errors that must be reported without
// reaching the caller go through HandlePendingWith, on which LogPendingException is built.
PyObject *gSignalsForCls = nullptr;
PyObject *gEmptyFrozenset = nullptr;
PyObject *gClassSignalHandlers = nullptr;
PyObject *gEmissionStack = nullptr;
int gLogAllEmissions = 0;
PyObject *gQtMainloopMod = nullptr;
// Tells "not tried yet" from "tried and failed": gQtMainloopMod is None in both cases, so its
// value alone cannot say whether an import is still due.
int gTriedToImportQtMainloopMod = 0;
PyObject *gQObjectClass = nullptr;
int gTriedToImportQObject = 0;

PyObject *gModuleDict = nullptr;

// The logging module, imported with this module so that it stays reachable
// while the interpreter shuts down.
static PyObject *gLogging = nullptr;

// ---------------------------------------------------------------------------
// Shared helpers

int RaiseNotARecord(PyObject *o) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(o)->tp_name,
                 "disposable._CHandlerRecord");
    return -1;
}

int HandlePendingWith(PyObject *(*call)(PyObject *arg), PyObject *arg) {
    // The error has to leave the pending slot before any other Python code runs, because
    // interpreter calls must not start with an exception set.
    PyObject *value = PyRt_FetchError();
    // Loggers read the exception being handled (sys.exc_info()).
    PyObject *previous = PyErr_GetHandledException();
    // PyErr_SetHandledException takes its own reference, so value and previous stay owned here and
    // are released by hand below.
    PyErr_SetHandledException(value);
    PyObject *r = call(arg);
    // Restored before the outcome is examined, so the success and failure paths both leave the
    // caller's handled exception as it was.
    PyErr_SetHandledException(previous);
    Py_XDECREF(previous);
    if (r && PyRt_IsInterruption(value)) {
        // Logged, not dropped: Ctrl-C and exit requests reach the caller.
        Py_DECREF(r);
        // This path leaves without releasing value; the release below serves the paths that drop
        // the exception.
        PyRt_RaiseAgain(value);
        return -1;
    }
    Py_XDECREF(value);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// logging.exception(message)
static PyObject *CallLoggingException(PyObject *message) {
    // The attribute is looked up on each call, so a replaced logging.exception takes effect at
    // once.
    return PyObject_CallMethodOneArg(gLogging, PYRT_NAME("exception"), message);
}

int LogPendingException(PyObject *message) {
    return HandlePendingWith(CallLoggingException, message);
}

// Tries `import` once per process; an error outside the Exception hierarchy
// propagates and leaves the import to be tried again.
static PyObject *LazyImport(PyObject **value, int *tried, const char *modname,
                            const char *fromname) {
    // After a finished attempt the stored value is the answer, with None standing for a failed
    // import.
    if (*tried) return Py_NewRef(*value ? *value : Py_None);
    PyObject *fromlist = Py_BuildValue("(s)", fromname);
    PyObject *result = nullptr;
    if (fromlist) {
        // The non-empty fromlist makes the import return the module named last: for
        // "guiutils.qt_base" an empty one would return the package guiutils, and the attribute
        // lookup would then search the wrong module.
        PyObject *mod = PyImport_ImportModuleLevel(modname, nullptr, nullptr, fromlist, 0);
        Py_DECREF(fromlist);
        if (mod) {
            result = PyObject_GetAttrString(mod, fromname);
            Py_DECREF(mod);
        }
    }
    if (!result) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
        PyRt_ClearError();
        // An ordinary failure, be it a missing module or a missing attribute, is stored as None
        // and marked as tried, so it is not attempted again on every call.
        result = Py_NewRef(Py_None);
    }
    // The global takes over the reference held in result; the caller gets a separate one.
    Py_XSETREF(*value, result);
    *tried = 1;
    return Py_NewRef(result);
}

PyObject *GetQtMainloopModImpl() {
    return LazyImport(&gQtMainloopMod, &gTriedToImportQtMainloopMod, "guiutils", "qt_mainloop");
}

PyObject *GetQObjectClassImpl() {
    return LazyImport(&gQObjectClass, &gTriedToImportQObject, "guiutils.qt_base", "QObject");
}

// ---------------------------------------------------------------------------
// Initialisation

// `from . import miscutils`, bound to the module global of that name.
static int ImportMiscutils(PyObject *m) {
    PyObject *fromlist = Py_BuildValue("(s)", "miscutils");
    if (!fromlist) return -1;
    // Level 1 with an empty name means the package that contains this module. The import machinery
    // works that package out from gModuleDict, so InitState must have set it before.
    PyObject *pkg = PyImport_ImportModuleLevel("", gModuleDict, nullptr, fromlist, 1);
    Py_DECREF(fromlist);
    if (!pkg) return -1;
    PyObject *misc = PyObject_GetAttrString(pkg, "miscutils");
    Py_DECREF(pkg);
    if (!misc) return -1;
    // PyModule_AddObjectRef does not steal the reference, so misc is released whether or not the
    // call succeeds.
    int rc = PyModule_AddObjectRef(m, "miscutils", misc);
    Py_DECREF(misc);
    return rc;
}

// Module state is made once: a retried initialisation keeps what it has.
static int InitState(PyObject *m) {
    // Unlike the rest of the state this is replaced on every run, so it follows the module object
    // being initialised. PyModule_GetDict lends its result, hence the new reference.
    Py_XSETREF(gModuleDict, Py_NewRef(PyModule_GetDict(m)));
    if (!gLogging && !(gLogging = PyImport_ImportModule("logging"))) return -1;
    if (!gSignalsForCls && !(gSignalsForCls = PyDict_New())) return -1;
    if (!gEmptyFrozenset && !(gEmptyFrozenset = PyFrozenSet_New(nullptr))) return -1;
    if (!gClassSignalHandlers && !(gClassSignalHandlers = PyDict_New())) return -1;
    if (!gEmissionStack && !(gEmissionStack = PyList_New(0))) return -1;
    // None instead of null gives readers of the exported variable a real object before the first
    // lookup; the tried flag stays 0, so that lookup still imports.
    if (!gQtMainloopMod) gQtMainloopMod = Py_NewRef(Py_None);
    if (!gQObjectClass) gQObjectClass = Py_NewRef(Py_None);
    return 0;
}

// Variables are exported by address, so an importer also sees values stored later, such as the
// class LazyImport puts in gQObjectClass.
static const PyRtExport kExports[] = {
    PYRT_EXPORT(tarvbase::disposable, _GetQtMainloopMod, GetQtMainloopModImpl),
    PYRT_EXPORT(tarvbase::disposable, _GetQObjectClass, GetQObjectClassImpl),
    PYRT_EXPORT(tarvbase::disposable, _Disconnect, DisconnectImpl),
    PYRT_EXPORT(tarvbase::disposable, _RemoveFromDict, RemoveFromDictImpl),
    PYRT_EXPORT(tarvbase::disposable, _ClearHandler, ClearHandlerImpl),
    PYRT_EXPORT(tarvbase::disposable, _ClearWhileAlive, ClearWhileAliveImpl),
    PYRT_EXPORT(tarvbase::disposable, GetLogAllEmissions, GetLogAllEmissionsImpl),
    PYRT_EXPORT(tarvbase::disposable, SetLogAllEmissions, SetLogAllEmissionsImpl),
    PYRT_EXPORT(tarvbase::disposable, _Emit, EmitImpl),
    PYRT_EXPORT(tarvbase::disposable, _EmitStopByName, EmitStopByNameImpl),
    PYRT_EXPORT(tarvbase::disposable, _GetHandlers, GetHandlersImpl),
    PYRT_EXPORT(tarvbase::disposable, _EmitToSingleHandler, EmitToSingleHandlerImpl),
    PYRT_EXPORT_VARIABLE(tarvbase::disposable, _gSignalsForCls, &gSignalsForCls),
    PYRT_EXPORT_VARIABLE(tarvbase::disposable, _kEmptyFrozenset, &gEmptyFrozenset),
    PYRT_EXPORT_VARIABLE(tarvbase::disposable, _gClassSignalHandlers, &gClassSignalHandlers),
    PYRT_EXPORT_VARIABLE(tarvbase::disposable, _gEmissionStack, &gEmissionStack),
    PYRT_EXPORT_VARIABLE(tarvbase::disposable, _gLogAllEmissions, &gLogAllEmissions),
    PYRT_EXPORT_VARIABLE(tarvbase::disposable, _gQtMainloopMod, &gQtMainloopMod),
    PYRT_EXPORT_VARIABLE(tarvbase::disposable, _gTriedToImportQtMainloopMod,
                         &gTriedToImportQtMainloopMod),
    PYRT_EXPORT_VARIABLE(tarvbase::disposable, _gQObjectClass, &gQObjectClass),
    PYRT_EXPORT_VARIABLE(tarvbase::disposable, _gTriedToImportQObject, &gTriedToImportQObject),
    PYRT_EXPORT_END,
};

// The module binds no partner: it publishes its entries and classes, then
// its functions.
static int DisposableExec(PyObject *m) {
    if (InitState(m) < 0 || PyRt_ExportEntries(m, kExports) < 0) return -1;
    // The order matters: ReadySignalClasses reads `signals` from the dictionary of CDisposable,
    // which ReadyDisposableClass has to fill first.
    if (ReadyDisposableClass(m) < 0 || ReadySignalClasses(m) < 0 || ReadyEmitClasses(m) < 0)
        return -1;
    if (PyRt_AddFunctions(m, kSignalFunctions) < 0 || PyRt_AddFunctions(m, kEmitFunctions) < 0)
        return -1;
    // Comes last, so that if importing miscutils leads back to this module, its entries, classes
    // and functions are already in place.
    return ImportMiscutils(m);
}

}  // namespace tarvbase::disposable

PYRT_MODULE(disposable, "tarvbase.disposable",
            "Disposable objects: explicit destruction, named signals and their handlers.",
            tarvbase::disposable::DisposableExec)
