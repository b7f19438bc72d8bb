// Shared between the source files of tarvbase.disposable; not for importers.
#ifndef TARV_TARVBASE_DISPOSABLE_INTERNAL_H
#define TARV_TARVBASE_DISPOSABLE_INTERNAL_H

#include "tarvbase/disposable.h"

namespace disposable {

// The module's own storage behind the exported variables.
extern PyObject *gSignalsForCls;
extern PyObject *gEmptyFrozenset;
extern PyObject *gClassSignalHandlers;
extern PyObject *gEmissionStack;
extern int gLogAllEmissions;
extern PyObject *gQtMainloopMod;
extern int gTriedToImportQtMainloopMod;
extern PyObject *gQObjectClass;
extern int gTriedToImportQObject;

extern PyTypeObject CDisposableType;
extern PyTypeObject HandlerRecordType;
extern PyTypeObject EmissionItemType;
extern const CDisposable_Table kDisposableTable;

// Strings made once at module initialisation.
struct Names {
    PyObject *destroy;
    PyObject *destroyed;
    PyObject *get_impl_list;
    PyObject *destroy_impl;
    PyObject *emit;
    PyObject *signals;
    PyObject *connect;
    PyObject *disconnect;
    PyObject *class_connect;
    PyObject *disconnect_on_destroy;
    PyObject *class_disconnect_on_destroy;
    PyObject *while_alive;
    PyObject *dict;
    PyObject *cls;
    PyObject *union_;
    PyObject *OnMainThread;
    PyObject *RunLaterOnMainThread;
    PyObject *LogException;
    PyObject *miscutils;
    PyObject *exception;
    PyObject *format;
};
extern Names kNames;

inline bool IsDisposable(PyObject *o) { return PyObject_TypeCheck(o, &CDisposableType); }
inline bool IsHandlerRecord(PyObject *o) { return PyObject_TypeCheck(o, &HandlerRecordType); }
inline CDisposable *AsDisposable(PyObject *o) { return reinterpret_cast<CDisposable *>(o); }
inline _CHandlerRecord *AsRecord(PyObject *o) { return reinterpret_cast<_CHandlerRecord *>(o); }

// Removes lst[i] of a list (0 <= i < len) the way list.pop(i) does, dropping
// the list's reference after the list is consistent again.
inline void ListDeleteAt(PyObject *lst, Py_ssize_t i) {
    PyListObject *l = reinterpret_cast<PyListObject *>(lst);
    Py_ssize_t n = Py_SIZE(l);
    PyObject *victim = l->ob_item[i];
    for (Py_ssize_t j = i + 1; j < n; ++j) l->ob_item[j - 1] = l->ob_item[j];
    Py_SET_SIZE(l, n - 1);
    Py_DECREF(victim);
}

// A new tuple of args[0:n].
inline PyObject *TupleFromArray(PyObject *const *args, Py_ssize_t n) {
    PyObject *t = PyTuple_New(n);
    if (!t) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(t, i, Py_NewRef(args[i]));
    return t;
}

// TypeError "Cannot convert %.200s to %.200s" for an object that should be a
// handler record. Returns -1.
int RaiseNotARecord(PyObject *o);

// Parses a call of a Python-level "f(name0, name1, ..., *rest)": the named
// parameters by position or keyword into out[] (borrowed), the surplus
// positional arguments into a new tuple in *rest (or refused when rest is
// null). Returns 0, or -1 with the interpreter's usual argument error.
int ParseLeadingArgs(const char *fname, const char *const *names, int n, PyObject *const *args,
                     Py_ssize_t nargs, PyObject *kwnames, PyObject **out, PyObject **rest);

// Calls call(arg) with the pending exception taken as the one being handled,
// then drops it and restores the caller's handled exception. Returns 0, or -1
// with the call's error set.
int HandlePendingWith(PyObject *(*call)(PyObject *arg), PyObject *arg);

// Logs the pending exception with logging.exception(message), with that
// exception as the one being handled, then drops it and restores the handled
// exception of the caller. Returns 0, or -1 with the logging call's error.
int LogPendingException(PyObject *message);

// Pickling: (reconstructor, (class, checksum, state)) with the instance
// dictionary appended to `fields` (stolen), the reconstructor being the named
// module function; and the part of a state that refills the dictionary.
PyObject *ReduceWithLayout(PyObject *self, PyRtPickleLayout *layout, const char *reconstructor,
                           PyObject *fields);
int UpdateDictFromPickledState(PyObject *obj, PyObject *state, Py_ssize_t nfields);

// Lazy imports of the GUI modules (new reference, or null with an error that
// lies outside the Exception hierarchy).
PyObject *GetQtMainloopModImpl();
PyObject *GetQObjectClassImpl();

// Connections (disposable_signals.cpp).
int DisconnectImpl(PyObject *handler_table, PyObject *class_table, _CHandlerRecord *record);
int RemoveFromDictImpl(PyObject *table, _CHandlerRecord *record);
PyObject *ClearHandlerImpl(_CHandlerRecord *record);
PyObject *ClearWhileAliveImpl(_CHandlerRecord *record);
int ReadySignalClasses(PyObject *module);
extern PyRtFunctionDef kSignalMethods[];
extern PyMethodDef kSignalClassMethods[];
extern PyRtFunctionDef kSignalFunctions[];

// Lists kept for reuse (disposable_emit.cpp): a new empty list, and the drop
// of a list reference that keeps the list when it was the last one.
PyObject *NewList();
void ReleaseList(PyObject *lst);

// Emission (disposable_emit.cpp).
PyObject *GetLogAllEmissionsImpl();
PyObject *SetLogAllEmissionsImpl(int log_all);
int EmitImpl(PyObject *obj, PyObject *handler_table, PyObject *signal_name, PyObject *args);
int EmitStopByNameImpl(PyObject *obj, PyObject *signal_name);
PyObject *GetHandlersImpl(PyObject *obj, PyObject *handler_table, PyObject *signal_name);
PyObject *EmitToSingleHandlerImpl(_CHandlerRecord *record, PyObject *args);
int ReadyEmitClasses(PyObject *module);
extern PyRtFunctionDef kEmitMethods[];
extern PyRtFunctionDef kEmitFunctions[];

}  // namespace disposable

#endif  // TARV_TARVBASE_DISPOSABLE_INTERNAL_H
