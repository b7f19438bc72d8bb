// duvadera.canonicalize: module set-up, the factory ResolvedReducer and the
// interface CResolvedReducer, whose ReduceResolved reaches a Python
// subclass's override from native callers.
#include "duvadera/canonicalize/internal.h"

namespace duvadera::canonicalize {

namespace fs = familysupport;

namespace {
// Sets the module up and provides both its factory and the abstract interface method. The factory
// is offered to native importers through kExports and to Python through kFunctions, and both
// routes end in NewReducer. A native call to the interface's ReduceResolved goes to a Python
// override if there is one and otherwise raises, while the Python method skips that search. The
// wrapper is declared ahead because the override search needs its address.
PyObject *py_ReduceResolved(PyObject *self, PyObject *const *a);
}  // namespace

// An override must answer a set or None.
PyObject *CResolvedReducer_ReduceResolved(CResolvedReducer *self, PyObject *resolved,
                                          int skip_dispatch,
                                          const CResolvedReducer_ReduceResolved_opt *opt) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "ReduceResolved", py_ReduceResolved, return nullptr);
        if (ov)
            return fs::CheckExactOrNone(
                PyRt_CallOverride(ov, "(OO)", resolved, opt && opt->n > 0 ? opt->ctx : Py_None),
                &PySet_Type, "set");
    }
    // Reached when no override exists or when dispatch is skipped. CResolvedReducerImpl objects do
    // not come here through their table, since FillTables puts Impl_ReduceResolved in that slot.
    return fs::RaiseAbstract<PyObject *>();
}

namespace {

PyObject *py_ReduceResolved(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], &PySet_Type, true, "resolved", true)) return nullptr;
    // ctx is set to None even when the count is 0, so the type test below has an object to look
    // at.
    CResolvedReducer_ReduceResolved_opt opt = {a[1] ? 1 : 0, a[1] ? a[1] : Py_None};
    if (!PyRt_ArgTypeTest(opt.ctx, inferencestate::CInferContext_Type, true, "ctx", false))
        return nullptr;
    // Dispatch is skipped with 1: an override that calls the base method through super() would
    // otherwise be found again and recurse without end.
    return CResolvedReducer_ReduceResolved(reinterpret_cast<CResolvedReducer *>(self), a[0], 1,
                                           &opt);
}

}  // namespace

PyRtFunctionDef kCResolvedReducerMethods[] = {
    PYRT_FUNC("ReduceResolved", "resolved, ctx=None", py_ReduceResolved,
              "The canonical records a resolved set stands for."),
    PYRT_FUNC_END};

namespace {

// keep_hints comes before keep_any here (the core's ReduceResolved takes
// them the other way round).
PyObject *ResolvedReducerImpl(PyObject *engine, int keep_hints, int keep_any) {
    // Both flags are ints, so swapping them would compile without complaint.
    return NewReducer(engine, keep_hints, keep_any);
}

const PyRtExport kExports[] = {
    PYRT_EXPORT(duvadera::canonicalize, ResolvedReducer, ResolvedReducerImpl), PYRT_EXPORT_END};

PyObject *py_ResolvedReducer(PyObject *, PyObject *const *a) {
    // The signature gives no defaults, so a[1] and a[2] are present. Any object is accepted for
    // its truth value, and -1 means that evaluating it raised.
    int keep_hints = PyObject_IsTrue(a[1]);
    if (keep_hints < 0) return nullptr;
    int keep_any = PyObject_IsTrue(a[2]);
    if (keep_any < 0) return nullptr;
    return ResolvedReducerImpl(a[0], keep_hints, keep_any);
}

PyRtFunctionDef kFunctions[] = {PYRT_FUNC("ResolvedReducer", "engine, keep_hints, keep_any",
                                          py_ResolvedReducer, "A new reducer for an engine."),
                                PYRT_FUNC_END};

int Statements(PyObject *m) {
    if (fs::ImportFamilyModuleAttributes(m, false) < 0) return -1;
    if (PyRt_AddFunctions(m, kFunctions) < 0) return -1;
    // Set only after both calls above have succeeded, so a failure in either leaves gModule as it
    // was.
    gModule = m;
    return 0;
}

int Exec(PyObject *m) {
    // The argument checks in this module read inferencestate::CInferContext_Type, so that module
    // has to be among the partners bound here.
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS,  specialforms::kBinding,    literaleval::kBinding,
        inferencecore::kBinding,    resultiterators::kBinding, inferencestate::kBinding,
        completionsmaker::kBinding, PYRT_BINDING_END};
    static const fs::SetUpSteps kSteps = {kExports, FillTables, ReadyClasses, kPartners,
                                          Statements};
    return fs::RunSetUp(m, kSteps);
}

}  // namespace

PyObject *gModule = nullptr;

}  // namespace duvadera::canonicalize

PYRT_MODULE(canonicalize, "duvadera.canonicalize", "The resolved-set reducer.",
            duvadera::canonicalize::Exec)
