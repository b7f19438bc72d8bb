// tarvbase.disposable: the base class CDisposable (explicit destruction with
// per-class clean-up hooks, named signals, class-wide handlers, connections
// that end when another object dies) and its handler and emission records.
//
// Other native modules list `tarvbase::disposable::kBinding` in their
// PyRt_BindModules table, which checks and binds the three classes (instance
// sizes, method tables) and the nine exported variables. A native subclass of
// CDisposable in another module extends the table and the instance:
//
//     #define CFOO_SLOTS(X) X(Describe, PyObject *, (CFoo * self, int skip_dispatch))
//     PYRT_METHOD_TABLE_EXTENDS(CFoo_Table, tarvbase::disposable::CDisposable_Table, CFOO_SLOTS)
//     struct CFoo { tarvbase::disposable::CDisposable base; ...own fields... };
//
// and describes itself with `.base = &tarvbase::disposable::CDisposable_Type`,
// `.vtab_offset = offsetof(CDisposable, vtab)` and a table whose `base` is a
// copy of *CDisposable_vtab made once the binding has run.
#ifndef TARV_TARVBASE_DISPOSABLE_H
#define TARV_TARVBASE_DISPOSABLE_H

#include "pyrt/pyrt.h"

namespace tarvbase::disposable {

struct CDisposable;

// Slots of CDisposable's method table, in this order. `skip_dispatch` 0 lets
// a Python subclass's override of the method of the same name win.
#define CDISPOSABLE_SLOTS(X)                                          \
    X(destroy, PyObject *, (CDisposable * self, int skip_dispatch))   \
    X(destroyed, PyObject *, (CDisposable * self, int skip_dispatch)) \
    X(_get_impl_list, PyObject *, (CDisposable * self, int skip_dispatch))
PYRT_METHOD_TABLE(CDisposable_Table, CDISPOSABLE_SLOTS)

struct CDisposable {
    PyObject_HEAD const CDisposable_Table *vtab;
    PyObject *fSignalCatchers;  // dict or None: signal name -> list of records
    int fDestroyed;
    int fAlwaysDestroyOnMainThread;
};

// One connection of a callable to a signal. Every field is a Python attribute.
struct _CHandlerRecord {
    PyObject_HEAD PyObject *signal_name;
    PyObject *proc;
    PyObject *extra;        // tuple or None
    PyObject *cls;          // the class of a class-wide record, else None
    PyObject *while_alive;  // None or (alive object, link)
};

// One running emission that found handlers, on the emission stack.
struct _CEmissionStackItem {
    PyObject_HEAD PyObject *obj;
    PyObject *signal_name;
    PyObject *handlers;  // list or None
    int stopped;
};

// Record classes carry an empty method table so that importers can bind them
// like every other class.
PYRT_METHOD_TABLE(_CHandlerRecord_Table, PYRT_NO_SLOTS)
PYRT_METHOD_TABLE(_CEmissionStackItem_Table, PYRT_NO_SLOTS)

// Typed entries. Integer results: -2 with the Python exception set on failure.
PYRT_ENTRY(_GetQtMainloopMod, PyObject *, (void))
PYRT_ENTRY(_GetQObjectClass, PyObject *, (void))
PYRT_ENTRY(_Disconnect, int,
           (PyObject * handler_table, PyObject *class_table, _CHandlerRecord *record))
PYRT_ENTRY(_RemoveFromDict, int, (PyObject * table, _CHandlerRecord *record))
PYRT_ENTRY(_ClearHandler, PyObject *, (_CHandlerRecord * record))
PYRT_ENTRY(_ClearWhileAlive, PyObject *, (_CHandlerRecord * record))
PYRT_ENTRY(GetLogAllEmissions, PyObject *, (void))
PYRT_ENTRY(SetLogAllEmissions, PyObject *, (int log_all))
PYRT_ENTRY(_Emit, int,
           (PyObject * obj, PyObject *handler_table, PyObject *signal_name, PyObject *args))
PYRT_ENTRY(_EmitStopByName, int, (PyObject * obj, PyObject *signal_name))
PYRT_ENTRY(_GetHandlers, PyObject *,
           (PyObject * obj, PyObject *handler_table, PyObject *signal_name))
PYRT_ENTRY(_EmitToSingleHandler, PyObject *, (_CHandlerRecord * record, PyObject *args))

// Exported variables: each name points at the module's own variable once bound.
PYRT_VARIABLE(_gSignalsForCls, PyObject *)        // dict: exact class -> set of names
PYRT_VARIABLE(_kEmptyFrozenset, PyObject *)       // frozenset()
PYRT_VARIABLE(_gClassSignalHandlers, PyObject *)  // dict: name -> list of class-wide records
PYRT_VARIABLE(_gEmissionStack, PyObject *)        // list of _CEmissionStackItem, innermost last
PYRT_VARIABLE(_gLogAllEmissions, int)
PYRT_VARIABLE(_gQtMainloopMod, PyObject *)
PYRT_VARIABLE(_gTriedToImportQtMainloopMod, int)
PYRT_VARIABLE(_gQObjectClass, PyObject *)
PYRT_VARIABLE(_gTriedToImportQObject, int)

// Bound by the binding row below (borrowed; the module keeps them alive).
inline PyTypeObject *CDisposable_Type = nullptr;
inline const CDisposable_Table *CDisposable_vtab = nullptr;
inline PyTypeObject *_CHandlerRecord_Type = nullptr;
inline PyTypeObject *_CEmissionStackItem_Type = nullptr;

inline const PyRtImport kVariables[] = {
    PYRT_IMPORT(tarvbase::disposable, _gSignalsForCls),
    PYRT_IMPORT(tarvbase::disposable, _kEmptyFrozenset),
    PYRT_IMPORT(tarvbase::disposable, _gClassSignalHandlers),
    PYRT_IMPORT(tarvbase::disposable, _gEmissionStack),
    PYRT_IMPORT(tarvbase::disposable, _gLogAllEmissions),
    PYRT_IMPORT(tarvbase::disposable, _gQtMainloopMod),
    PYRT_IMPORT(tarvbase::disposable, _gTriedToImportQtMainloopMod),
    PYRT_IMPORT(tarvbase::disposable, _gQObjectClass),
    PYRT_IMPORT(tarvbase::disposable, _gTriedToImportQObject),
    PYRT_IMPORT_END};
inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CDisposable", CDisposable, CDisposable_Table, &CDisposable_Type,
                      &CDisposable_vtab),
    PYRT_CLASS_IMPORT("_CHandlerRecord", _CHandlerRecord, _CHandlerRecord_Table,
                      &_CHandlerRecord_Type, nullptr),
    PYRT_CLASS_IMPORT("_CEmissionStackItem", _CEmissionStackItem, _CEmissionStackItem_Table,
                      &_CEmissionStackItem_Type, nullptr),
    PYRT_CLASS_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"tarvbase.disposable", kVariables, kClasses, nullptr};

}  // namespace tarvbase::disposable

#endif  // TARV_TARVBASE_DISPOSABLE_H
