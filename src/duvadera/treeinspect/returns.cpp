// Return statements: the returned value. (The operand node of yield from is
// with the yield expression.)
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

using ReturnTable = CReturnStmt_Table;

static PyObject *Return_GetValue(CNode *self) {
    Py_ssize_t n;
    if (ChildCount(self, &n) < 0) return nullptr;
    if (n < 2) Py_RETURN_NONE;
    return ChildAt(self, 1);
}

static const ReturnTable kReturnTable = {kCNodeTable, Return_GetValue};

static PyRtFunctionDef kReturnMethods[] = {
    PYRT_FUNC("GetValue", "", TI_VISIBLE(ReturnTable, GetValue), nullptr), PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CReturnStmt, CStmt, &kReturnTable, &CReturnStmt_Table_desc, kReturnMethods,
                       Py_TPFLAGS_BASETYPE, nullptr)

}  // namespace duvadera::treeinspect::impl
