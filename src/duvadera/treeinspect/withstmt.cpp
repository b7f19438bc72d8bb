// With statements: the items that bind a target, and each item's context
// expression and target.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

static PyObject *With_GetWithItems(CNode *self) {
    PyRtRef children(IterableChildren(self));
    if (!children) return nullptr;
    PyRtRef items(PyList_New(0));
    if (!items) return nullptr;
    PyObject *list = children.get();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject *c = PyList_GET_ITEM(list, i);
        if (PyObject_TypeCheck(c, &CWithItem_TypeObj) && PyList_Append(items.get(), c) < 0)
            return nullptr;
    }
    return items.release();
}

// Child 2 exists on every item the parser builds; a shorter one is an
// IndexError rather than an item without a target.
static PyObject *WithItem_GetExpression(CNode *self) {
    return ChildAs(self, 0, CNode_T);
}
static PyObject *WithItem_GetTarget(CNode *self) {
    return ChildAs(self, 2, CNode_T);
}

static const CWithStmt_Table kWithTable = {kCNodeTable, With_GetWithItems};
static const CWithItem_Table kWithItemTable = {kCNodeTable, WithItem_GetExpression,
                                               WithItem_GetTarget};

TREEINSPECT_NODE_CLASS(CWithStmt, CStmt, &kWithTable, &CWithStmt_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CWithItem, CNode, &kWithItemTable, &CWithItem_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)

}  // namespace duvadera::treeinspect::impl
