// The pool of idle builders behind the module function CreateLogical. A
// build takes a builder out and puts it back when it succeeded; a nested
// build (an embedded statement) finds the busy one gone and takes another.
#include "duvadera/logicalstmt/internal.h"

namespace duvadera::logicalstmt {

namespace {

// Idle builders, the most recently released last. A builder in it has
// _fInPool set, so that a second release cannot put it in twice and let two
// builds share it.
PyObject *gPool = nullptr;

inline _CLogicalStmtBuilder *AsBuilder(PyObject *o) {
    return reinterpret_cast<_CLogicalStmtBuilder *>(o);
}

PyObject *ObtainBuilder() {
    Py_ssize_t n = PyList_GET_SIZE(gPool);
    if (n == 0) return NewBuilder();
    PyObject *b = Py_NewRef(PyList_GET_ITEM(gPool, n - 1));
    if (PyList_SetSlice(gPool, n - 1, n, nullptr) < 0) {
        Py_DECREF(b);
        return nullptr;
    }
    AsBuilder(b)->_fInPool = 0;
    return b;
}

// Puts a builder back; one already there stays there once.
int ReleaseBuilder(PyObject *b) {
    if (AsBuilder(b)->_fInPool) return 0;
    if (PyList_Append(gPool, b) < 0) return -1;
    AsBuilder(b)->_fInPool = 1;
    return 0;
}

PyObject *py_CreateLogical(PyObject *, PyObject *const *argv) {
    return CreateLogicalPooled(argv);
}

PyObject *py_Obtain(PyObject *, PyObject *const *) {
    return ObtainBuilder();
}

PyObject *py_Release(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &_CLogicalStmtBuilder_Type_obj, false, "builder", false))
        return nullptr;
    return NoneOrNull(ReleaseBuilder(argv[0]));
}

PyRtFunctionDef kPoolFuncs[] = {
    LS_FUNC("CreateLogical", LS_CREATE_PARAMS, py_CreateLogical,
            "Builds a CLogicalStmt from a statement's raw tokens."),
    LS_FUNC("_ObtainLogicalStmtBuilder", "", py_Obtain, "An idle builder."),
    LS_FUNC("_ReleaseLogicalStmtBuilder", "builder", py_Release,
            "Returns a builder to the pool (one already there stays there once)."),
    PYRT_FUNC_END,
};

}  // namespace

PyObject *CreateLogicalPooled(PyObject *const *a) {
    PyObject *b = ObtainBuilder();
    if (!b) return nullptr;
    PyObject *stmt = BuildWith(AsBuilder(b), a);
    // A failed build drops its builder, whatever state it was left in.
    if (stmt && ReleaseBuilder(b) < 0) Py_CLEAR(stmt);
    Py_DECREF(b);
    return stmt;
}

int Pool_Ready(PyObject *module) {
    if (!(gPool = PyList_New(0))) return -1;
    return PyRt_AddFunctions(module, kPoolFuncs);
}

}  // namespace duvadera::logicalstmt
