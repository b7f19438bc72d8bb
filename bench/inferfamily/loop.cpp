// inferfamily_bench: native loops for bench_inferfamily.py. Two classes with
// one trivial table slot each, dispatched the way the inference modules'
// slots are: the final class calls straight through its table, the open one
// first runs the family's cached override check. The inference modules'
// own slot bodies are not built yet, so their cost would be the stubs' error.
#include <time.h>

#include "duvadera/inferfamily.h"

namespace {

struct CBench;
#define BENCH_SLOTS(X) X(Touch, PyObject *, (CBench * self, int skip_dispatch))
PYRT_METHOD_TABLE(CBench_Table, BENCH_SLOTS)
struct CBench {
    PyObject_HEAD const CBench_Table *vtab;
    Py_ssize_t fCount;
};

PyObject *py_Touch(PyObject *self, PyObject *const *);

PyObject *FinalTouch(CBench *self, int) {
    ++self->fCount;
    Py_RETURN_NONE;
}

PyObject *OpenTouch(CBench *self, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "Touch", py_Touch, return nullptr);
        if (ov) return PyRt_CallOverride(ov, nullptr);
    }
    ++self->fCount;
    Py_RETURN_NONE;
}

PyObject *py_Touch(PyObject *self, PyObject *const *) {
    CBench *b = reinterpret_cast<CBench *>(self);
    return b->vtab->Touch(b, 1);
}

PyRtFunctionDef kMethods[] = {PYRT_FUNC("Touch", "", py_Touch, "Counts one call."), PYRT_FUNC_END};
const PyRtField kFields[] = {PYRT_FIELD(CBench, fCount, PYRT_F_SSIZE, PYRT_F_READONLY),
                             PYRT_FIELDS_END};
const CBench_Table kFinalTable = {FinalTouch};
const CBench_Table kOpenTable = {OpenTouch};

PyTypeObject FinalType, OpenType;
PyRtClassDef kFinalClass = {.name = "CBenchFinal",
                            .size = sizeof(CBench),
                            .vtab_offset = offsetof(CBench, vtab),
                            .table = &kFinalTable,
                            .table_desc = &CBench_Table_desc,
                            .fields = kFields,
                            .methods = kMethods,
                            .slots = PYRT_CLASS_SLOTS(kFinalClass)};
PyRtClassDef kOpenClass = {.name = "CBenchOpen",
                           .size = sizeof(CBench),
                           .tp_flags = Py_TPFLAGS_BASETYPE,
                           .vtab_offset = offsetof(CBench, vtab),
                           .table = &kOpenTable,
                           .table_desc = &CBench_Table_desc,
                           .fields = kFields,
                           .methods = kMethods,
                           .slots = PYRT_CLASS_SLOTS(kOpenClass)};

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Seconds for n calls of obj's Touch: through its table ("table") or by
// name with an interned name ("name").
PyObject *py_time_calls(PyObject *, PyObject *const *a) {
    if (!PyObject_TypeCheck(a[0], &FinalType) && !PyObject_TypeCheck(a[0], &OpenType))
        return PyErr_Format(PyExc_TypeError, "not a bench object");
    Py_ssize_t n;
    if (PyRt_IndexAsSsize(a[1], &n) < 0) return nullptr;
    const char *how = PyUnicode_AsUTF8(a[2]);
    if (!how) return nullptr;
    CBench *b = reinterpret_cast<CBench *>(a[0]);
    bool by_name = how[0] == 'n';
    PyObject *name = PYRT_NAME("Touch");
    double start = Now();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *r = by_name ? PyObject_CallMethodNoArgs(a[0], name) : b->vtab->Touch(b, 0);
        if (!r) return nullptr;
        Py_DECREF(r);
    }
    return PyFloat_FromDouble(Now() - start);
}

// Seconds for n rounds of binding the nine modules again (every check, no
// import: they are all in sys.modules).
PyObject *py_time_bindings(PyObject *, PyObject *const *a) {
    Py_ssize_t n;
    if (PyRt_IndexAsSsize(a[0], &n) < 0) return nullptr;
    static const PyRtModuleImport kRows[] = {
        duvadera::inferencestate::kBinding, duvadera::resultiterators::kBinding,
        duvadera::scopesweeper::kBinding,   duvadera::inferencecore::kBinding,
        duvadera::specialforms::kBinding,   duvadera::literaleval::kBinding,
        duvadera::canonicalize::kBinding,   duvadera::completionsmaker::kBinding,
        duvadera::scanscheduler::kBinding,  PYRT_BINDING_END};
    double start = Now();
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyRt_BindModules(kRows) < 0) return nullptr;
    return PyFloat_FromDouble(Now() - start);
}

// Seconds for n look-ups of an absent interned name in a dict of three
// attributes: the floor of checking an instance dictionary at each call.
PyObject *py_time_dict_probe(PyObject *, PyObject *const *a) {
    Py_ssize_t n;
    if (PyRt_IndexAsSsize(a[0], &n) < 0) return nullptr;
    PyObject *d = Py_BuildValue("{sisisi}", "fName", 1, "fLoc", 2, "fScope", 3);
    if (!d) return nullptr;
    PyObject *name = PYRT_NAME("Touch");
    double start = Now();
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyDict_GetItemWithError(d, name) || PyErr_Occurred()) break;
    double t = Now() - start;
    Py_DECREF(d);
    return PyFloat_FromDouble(t);
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("time_dict_probe", "n", py_time_dict_probe, "Seconds for n dict misses."),
    PYRT_FUNC("time_calls", "obj, n, how", py_time_calls, "Seconds for n calls of Touch."),
    PYRT_FUNC("time_bindings", "n", py_time_bindings, "Seconds for n bindings of the nine."),
    PYRT_FUNC_END};

int Exec(PyObject *m) {
    if (PyRt_ReadyClass(m, &FinalType, &kFinalClass) < 0 ||
        PyRt_ReadyClass(m, &OpenType, &kOpenClass) < 0)
        return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(inferfamily_bench, "inferfamily_bench", "Native loops of the inference family bench.",
            Exec)
