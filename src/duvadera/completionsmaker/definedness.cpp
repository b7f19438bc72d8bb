// The module's own definedness support: a class of its own (final, made
// from any inference core) whose operations are the inference core's, run
// through the core module's table. Both classes share one layout and one
// table shape, so the core's code serves instances of either: a call back
// through `self->vtab` reaches this module's table, which leads back to it.
#include "duvadera/completionsmaker/internal.h"

namespace duvadera::completionsmaker {

namespace {

namespace ic = inferencecore;
namespace sd = symboldata;

ic::_CIsDefinedSupport *Core(_CIsDefinedSupport *self) {
    return reinterpret_cast<ic::_CIsDefinedSupport *>(self);
}
const ic::_CIsDefinedSupport_Table *CoreTable() {
    return ic::_CIsDefinedSupport_vtab;
}

int32_t GetInfoFilterIndex(_CIsDefinedSupport *self, const ic::IsDefinedOptions *options,
                           int completion) {
    return CoreTable()->_GetInfoFilterIndex(Core(self), options, completion);
}
PyObject *GetInfoFilter(_CIsDefinedSupport *self, const ic::IsDefinedOptions *options,
                        PyObject *completion) {
    return CoreTable()->_GetInfoFilter(Core(self), options, completion);
}
PyObject *BuildInfoFilter(_CIsDefinedSupport *self, const ic::IsDefinedOptions *options,
                          PyObject *completion) {
    return CoreTable()->_BuildInfoFilter(Core(self), options, completion);
}
PyObject *IsDefinedInBytes(_CIsDefinedSupport *self, PyObject *fully_scoped,
                           PyObject *compound_ibytes, PyObject *info,
                           const ic::IsDefinedOptions *options, PyObject *ctx) {
    return CoreTable()->_IsDefinedInBytes(Core(self), fully_scoped, compound_ibytes, info, options,
                                          ctx);
}
PyObject *IsDefinedFromCompleteLoopData(_CIsDefinedSupport *self, PyObject *name, PyObject *key,
                                        PyObject *first_other_loc,
                                        const ic::IsDefinedLoopData *loop_data) {
    return CoreTable()->_IsDefinedFromCompleteLoopData(Core(self), name, key, first_other_loc,
                                                       loop_data);
}
PyObject *IsDefinedProcessCurrentMatch(_CIsDefinedSupport *self, PyObject *info_iter,
                                       PyObject *own_loc, ic::IsDefinedLoopData *loop_data) {
    return CoreTable()->_IsDefinedProcessCurrentMatch(Core(self), info_iter, own_loc, loop_data);
}

}  // namespace

void FillIsDefinedTable() {
    g_CIsDefinedSupportTable._GetInfoFilterIndex = GetInfoFilterIndex;
    g_CIsDefinedSupportTable._GetInfoFilter = GetInfoFilter;
    g_CIsDefinedSupportTable._BuildInfoFilter = BuildInfoFilter;
    g_CIsDefinedSupportTable._IsDefinedInBytes = IsDefinedInBytes;
    g_CIsDefinedSupportTable._IsDefinedFromCompleteLoopData = IsDefinedFromCompleteLoopData;
    g_CIsDefinedSupportTable._IsDefinedProcessCurrentMatch = IsDefinedProcessCurrentMatch;
}

// Any inference core serves (the core's own class takes only its
// implementation): the core's constructor builds the 32 filters through
// this class's table, with the engine put in afterwards.
int _CIsDefinedSupport_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "engine", "loc_cache");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    if (a[0] != Py_None && !PyObject_TypeCheck(a[0], ic::CInferenceCore_Type))
        return PyRt_RaiseCannotConvert(a[0], ic::CInferenceCore_Type);
    if (a[1] != Py_None && !PyObject_TypeCheck(a[1], sd::CLocationCache_Type))
        return PyRt_RaiseCannotConvert(a[1], sd::CLocationCache_Type);
    PyRtRef core_args(PyTuple_Pack(2, Py_None, a[1]));
    if (!core_args || ic::_CIsDefinedSupport_Type->tp_init(o, core_args.get(), nullptr) < 0)
        return -1;
    Py_XSETREF(reinterpret_cast<_CIsDefinedSupport *>(o)->_fEngine, Py_NewRef(a[0]));
    return 0;
}

PyObject *NewIsDefinedSupport(PyObject *engine) {
    PyRtRef loc_cache(ic::EngineLocationCache(engine));
    if (!loc_cache) return nullptr;
    return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&_CIsDefinedSupport_Type_obj),
                                        engine, loc_cache.get(), nullptr);
}

}  // namespace duvadera::completionsmaker
