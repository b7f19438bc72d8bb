// The Python-visible methods of CValueFinderImpl: each checks its arguments
// and calls its operation through the method table.
#include "duvadera/literaleval/internal.h"

namespace duvadera::literaleval {

namespace sd = symboldata;

namespace {

// Connects Python calls on a value finder to its C-level operations. Each wrapper gets its
// arguments as an array, in the order given by the method list at the end, tests the types of some
// of them and then calls the operation through the object's own table, so a derived table can
// replace it. A failed test makes the wrapper return null before the operation runs. Arguments
// that are not tested, such as loc and scope, are passed on as they came.
CValueFinderImpl *VFI(PyObject *self) {
    return reinterpret_cast<CValueFinderImpl *>(self);
}
const CValueFinderImpl_Table *T(PyObject *self) {
    // The table pointer sits two base levels down and is read as the larger CValueFinderImpl
    // table, so self must be a CValueFinderImpl or derived from it. The table's own base part
    // holds the two public FindValues slots.
    return reinterpret_cast<const CValueFinderImpl_Table *>(VFI(self)->base.base.vtab);
}
bool Arg(PyObject *o, PyTypeObject *type, const char *name) {
    // The third argument admits None, so a checked argument may still be None when the operation
    // receives it.
    return PyRt_ArgTypeTest(o, type, true, name, false);
}
bool Ctx(PyObject *o) {
    return Arg(o, inferencestate::CInferContext_Type, "ctx");
}

PyObject *py_FindValues(PyObject *self, PyObject *const *a) {
    if (!Arg(a[0], sd::CFullyScopedName_Type, "fully_scoped") || !Ctx(a[1])) return nullptr;
    CValueFinder_FindValues_opt opt = {1, a[1]};
    // The 1 is skip_dispatch: this wrapper is itself the Python-level method, so a search for a
    // Python override could lead straight back here.
    return T(self)->base.FindValues(&VFI(self)->base, a[0], 1, &opt);
}
PyObject *py_FindValuesFromNode(PyObject *self, PyObject *const *a) {
    // loc and scope (a[1] and a[2]) go through untested; ctx is the fourth argument here, not the
    // second.
    if (!Arg(a[0], treeinspect::CNode_Type, "node") || !Ctx(a[3])) return nullptr;
    CValueFinder_FindValuesFromNode_opt opt = {1, a[3]};
    return T(self)->base.FindValuesFromNode(&VFI(self)->base, a[0], a[1], a[2], 1, &opt);
}
PyObject *py__AddValuesFromTerm(PyObject *self, PyObject *const *a) {
    if (!Arg(a[0], &PyList_Type, "value_list") || !Arg(a[1], sd::CFullyScopedName_Type, "term") ||
        !Arg(a[2], &PySet_Type, "terms_seen") || !Ctx(a[3]))
        return nullptr;
    return T(self)->_AddValuesFromTerm(VFI(self), a[0], a[1], a[2], a[3]);
}
PyObject *py__AddValuesFromSingleResolved(PyObject *self, PyObject *const *a) {
    if (!Arg(a[0], &PyList_Type, "value_list") ||
        !Arg(a[1], sd::CSingleResolvedInfo_Type, "single_r") ||
        !Arg(a[2], &PySet_Type, "terms_seen") || !Ctx(a[3]))
        return nullptr;
    return T(self)->_AddValuesFromSingleResolved(VFI(self), a[0], a[1], a[2], a[3]);
}
PyObject *py__AddValuesFromNode(PyObject *self, PyObject *const *a) {
    // The indexes jump from 1 to 4 because loc and scope lie between node and terms_seen and are
    // not tested.
    if (!Arg(a[0], &PyList_Type, "value_list") || !Arg(a[1], treeinspect::CNode_Type, "node") ||
        !Arg(a[4], &PySet_Type, "terms_seen") || !Ctx(a[5]))
        return nullptr;
    return T(self)->_AddValuesFromNode(VFI(self), a[0], a[1], a[2], a[3], a[4], a[5]);
}
PyObject *py__AddValuesFromOperatorExpressionNode(PyObject *self, PyObject *const *a) {
    // The node must be an operator expression here, a narrower demand than the CNode_Type test in
    // _AddValuesFromNode.
    if (!Arg(a[0], &PyList_Type, "value_list") ||
        !Arg(a[1], treeinspect::COperatorExpression_Type, "node") ||
        !Arg(a[4], &PySet_Type, "terms_seen") || !Ctx(a[5]))
        return nullptr;
    return T(self)->_AddValuesFromOperatorExpressionNode(VFI(self), a[0], a[1], a[2], a[3], a[4],
                                                         a[5]);
}
PyObject *py__AddValue(PyObject *self, PyObject *const *a) {
    if (!Arg(a[0], &PyList_Type, "value_list")) return nullptr;
    return T(self)->_AddValue(VFI(self), a[0], a[1]);
}
PyObject *py__ApplyUnaryOperator(PyObject *self, PyObject *const *a) {
    // Nothing is tested in the two operator wrappers, so the operations must cope with operands
    // and operators of whatever type Python passes.
    return T(self)->_ApplyUnaryOperator(VFI(self), a[0], a[1]);
}
PyObject *py__ApplyBinaryOperator(PyObject *self, PyObject *const *a) {
    return T(self)->_ApplyBinaryOperator(VFI(self), a[0], a[1], a[2]);
}

}  // namespace

// The order of names in each signature string fixes the index its wrapper reads from the array, so
// the two must change together.
PyRtFunctionDef kCValueFinderImplMethods[] = {
    PYRT_FUNC("FindValues", "fully_scoped, ctx", py_FindValues, "Constant values of a term."),
    PYRT_FUNC("FindValuesFromNode", "node, loc, scope, ctx", py_FindValuesFromNode,
              "Constant values of an expression node."),
    PYRT_FUNC("_AddValuesFromTerm", "value_list, term, terms_seen, ctx", py__AddValuesFromTerm,
              "Adds the values of one term."),
    PYRT_FUNC("_AddValuesFromSingleResolved", "value_list, single_r, terms_seen, ctx",
              py__AddValuesFromSingleResolved, "Adds the values of one resolved record."),
    PYRT_FUNC("_AddValuesFromNode", "value_list, node, loc, scope, terms_seen, ctx",
              py__AddValuesFromNode, "Adds the values of one parse node."),
    PYRT_FUNC("_AddValuesFromOperatorExpressionNode",
              "value_list, node, loc, scope, terms_seen, ctx",
              py__AddValuesFromOperatorExpressionNode, "Adds the value of an operator expression."),
    PYRT_FUNC("_AddValue", "value_list, value", py__AddValue, "Adds one value."),
    PYRT_FUNC("_ApplyUnaryOperator", "op_str, value", py__ApplyUnaryOperator,
              "A prefix operator applied to a value."),
    PYRT_FUNC("_ApplyBinaryOperator", "first_value, op_bytes, second_value",
              py__ApplyBinaryOperator, "A binary operator applied to two values."),
    PYRT_FUNC_END};

}  // namespace duvadera::literaleval
