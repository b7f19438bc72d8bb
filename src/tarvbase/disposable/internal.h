// Shared between the source files of tarvbase.disposable; not for importers.
#ifndef TARV_TARVBASE_DISPOSABLE_INTERNAL_H
#define TARV_TARVBASE_DISPOSABLE_INTERNAL_H

#include "tarvbase/disposable.h"

namespace tarvbase::disposable {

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

// The module's namespace (kept for the process).
extern PyObject *gModuleDict;

// The classes, each described in the file of its concept.
extern PyTypeObject CDisposable_Type_obj;
extern PyTypeObject _CHandlerRecord_Type_obj;
extern PyTypeObject _CEmissionStackItem_Type_obj;

inline bool IsDisposable(PyObject *o) {
    return PyObject_TypeCheck(o, &CDisposable_Type_obj);
}
inline bool IsHandlerRecord(PyObject *o) {
    return PyObject_TypeCheck(o, &_CHandlerRecord_Type_obj);
}
inline CDisposable *AsDisposable(PyObject *o) {
    return reinterpret_cast<CDisposable *>(o);
}
inline _CHandlerRecord *AsRecord(PyObject *o) {
    return reinterpret_cast<_CHandlerRecord *>(o);
}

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

// A tracked instance of the exact class `type`: a free one from `list` when
// there is one, else a new one (null with an error). The caller writes every
// field at once, so a reused instance is not cleared first.
inline PyObject *TakeInstance(PyRtFreeList *list, PyTypeObject *type) {
    if (list->count == 0) return type->tp_alloc(type, 0);
    PyObject *o = PyObject_Init(list->items[--list->count], type);
    PyObject_GC_Track(o);
    return o;
}

// TypeError "Cannot convert %.200s to %.200s" for an object that should be a
// handler record. Returns -1.
int RaiseNotARecord(PyObject *o);

// Calls call(arg) with the pending exception taken as the one being handled,
// then drops it and restores the caller's handled exception. Returns 0, or -1
// with the call's error set, or with the exception itself set again when it
// is an interruption (PyRt_IsInterruption), which is never dropped.
int HandlePendingWith(PyObject *(*call)(PyObject *arg), PyObject *arg);

// Logs the pending exception with logging.exception(message), with that
// exception as the one being handled, then drops it (an interruption aside)
// and restores the handled exception of the caller. Returns 0, or -1 with the
// logging call's error or the interruption.
int LogPendingException(PyObject *message);

// Lazy imports of the GUI modules (new reference, or null with an error that
// lies outside the Exception hierarchy).
PyObject *GetQtMainloopModImpl();
PyObject *GetQObjectClassImpl();

// The object's `destroyed` through its method table, as a truth value (-1 on error).
int IsDestroyed(CDisposable *self);

// Lifecycle (disposable.cpp).
int ReadyDisposableClass(PyObject *module);

// Connections (signals.cpp).
int DisconnectImpl(PyObject *handler_table, PyObject *class_table, _CHandlerRecord *record);
int RemoveFromDictImpl(PyObject *table, _CHandlerRecord *record);
PyObject *ClearHandlerImpl(_CHandlerRecord *record);
PyObject *ClearWhileAliveImpl(_CHandlerRecord *record);
int ReadySignalClasses(PyObject *module);
extern PyRtFunctionDef kSignalMethods[];
extern PyRtFunctionDef kSignalClassMethods[];
extern PyRtFunctionDef kSignalFunctions[];

// Lists kept for reuse (emit.cpp): a new empty list, and the drop of a list
// reference that keeps the list when it was the last one.
PyObject *NewList();
void ReleaseList(PyObject *lst);

// Emission (emit.cpp).
PyObject *GetLogAllEmissionsImpl();
PyObject *SetLogAllEmissionsImpl(int log_all);
int EmitImpl(PyObject *obj, PyObject *handler_table, PyObject *signal_name, PyObject *args);
int EmitStopByNameImpl(PyObject *obj, PyObject *signal_name);
PyObject *GetHandlersImpl(PyObject *obj, PyObject *handler_table, PyObject *signal_name);
PyObject *EmitToSingleHandlerImpl(_CHandlerRecord *record, PyObject *args);
int ReadyEmitClasses(PyObject *module);
extern PyRtFunctionDef kEmitMethods[];
extern PyRtFunctionDef kEmitFunctions[];

}  // namespace tarvbase::disposable

#endif  // TARV_TARVBASE_DISPOSABLE_INTERNAL_H
