// Type parameter lists: the pseudo nodes the parser builds by hand for a
// bracketed type-parameter list and the statement it scopes. Both answer by
// child position alone and have Python-visible operations only.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

// The position of the name follows from the child count: "T" has it at 0, "* Ts" at 1. With a ":
// expr" part it is third from the end, which is index 0 of "T : int" and index 1 of "* Ts : int".
static PyObject *py_TypeParam_GetName(PyObject *self, PyObject *const *) {
    Py_ssize_t n;
    if (ChildCount(AsNode(self), &n) < 0) return nullptr;
    return GetChildText(AsNode(self), n == 1 ? 0 : n == 2 ? 1 : -3);
}

// A first child that is not a star is the name itself, so the answer becomes None. A null text
// skips the test and passes the error on.
static PyObject *py_TypeParam_GetPrefix(PyObject *self, PyObject *const *) {
    PyObject *t = GetChildText(AsNode(self), 0);
    if (t && !TextIs(t, "*") && !TextIs(t, "**")) Py_SETREF(t, Py_NewRef(Py_None));
    return t;
}

// Fewer than three children leave no room for "name : expr". Otherwise the expression comes last,
// with or without a prefix.
static PyObject *py_TypeParam_GetSpecNode(PyObject *self, PyObject *const *) {
    Py_ssize_t n;
    if (ChildCount(AsNode(self), &n) < 0) return nullptr;
    if (n < 3) Py_RETURN_NONE;
    return ChildAt(AsNode(self), -1);
}

// Equivalent to fChildren[:-1]. The last child is the scoped statement, which
// GetTypeParameterScopedStatement returns, so the two methods split the children between them.
static PyObject *py_GetTypeParameters(PyObject *self, PyObject *const *) {
    PyObject *ch = AsNode(self)->fChildren;
    if (ch == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return nullptr;
    }
    PyRtRef stop(PyLong_FromLong(-1));
    if (!stop) return nullptr;
    PyRtRef slice(PySlice_New(nullptr, stop.get(), nullptr));
    return slice ? PyObject_GetItem(ch, slice.get()) : nullptr;
}

static PyObject *py_GetTypeParameterScopedStatement(PyObject *self, PyObject *const *) {
    return ChildAt(AsNode(self), -1);
}

// W_VisitTypeParameter calls these three by name through TI_CALL, so a renamed entry must be
// changed there as well.
static PyRtFunctionDef kTypeParamMethods[] = {
    PYRT_FUNC("GetName", "", py_TypeParam_GetName, nullptr),
    PYRT_FUNC("GetPrefix", "", py_TypeParam_GetPrefix, nullptr),
    PYRT_FUNC("GetSpecNode", "", py_TypeParam_GetSpecNode, nullptr), PYRT_FUNC_END};
static PyRtFunctionDef kWithTypeParamsMethods[] = {
    PYRT_FUNC("GetTypeParameters", "", py_GetTypeParameters, nullptr),
    PYRT_FUNC("GetTypeParameterScopedStatement", "", py_GetTypeParameterScopedStatement, nullptr),
    PYRT_FUNC_END};

// Py_TPFLAGS_BASETYPE lets Python code subclass both node classes.
TREEINSPECT_NODE_CLASS(CTypeParameter, CNode, &kCNodeTable, &CNode_Table_desc, kTypeParamMethods,
                       Py_TPFLAGS_BASETYPE, " fChildren is [prefix] name [: expr] ")
TREEINSPECT_NODE_CLASS(CWithTypeParameters, CStmt, &kCNodeTable, &CNode_Table_desc,
                       kWithTypeParamsMethods, Py_TPFLAGS_BASETYPE, nullptr)

}  // namespace duvadera::treeinspect::impl
