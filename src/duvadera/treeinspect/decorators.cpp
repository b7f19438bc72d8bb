// Decorator lines and dotted names: the decorator's name node and the
// records of its call arguments.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

using DecoratorTable = CSingleDecorator_Table;

// Reads one decorator line by fixed child positions: the dotted name is child 1, and call
// arguments count only when "(" and ")" stand at 2 and 4. Both getters go into kDecoratorTable
// behind the inherited node slots.
static PyObject *Decorator_GetDottedName(CNode *self) {
    return ChildAs(self, 1, CNode_T);
}

static PyObject *Decorator_GetUsedArgList(CNode *self) {
    Py_ssize_t n;
    if (GetChildCount(self, &n) < 0) return nullptr;
    // An argument node needs children 2 to 4. "@f()" has its ")" at 3, so the test at 4 fails and
    // the result is an empty list.
    if (n < 5) return PyList_New(0);
    int is = ChildTextIs(self, 2, "(");
    if (is > 0) is = ChildTextIs(self, 4, ")");
    // Negative means a lookup raised; zero means no match.
    if (is <= 0) return is < 0 ? nullptr : PyList_New(0);
    PyRtRef args(ChildAs(self, 3, CNode_T));
    return args ? GetUsedArgInfoList(args.get()) : nullptr;
}

static const DecoratorTable kDecoratorTable = {kCNodeTable, Decorator_GetDottedName,
                                               Decorator_GetUsedArgList};

TREEINSPECT_NODE_CLASS(CSingleDecorator, CNode, &kDecoratorTable, &CSingleDecorator_Table_desc,
                       nullptr, Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CMultipleDecorators, CNode, &kCNodeTable, &CNode_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CDottedName, CExpression, &kCExpressionTable, &CExpression_Table_desc,
                       nullptr, Py_TPFLAGS_BASETYPE, nullptr)

}  // namespace duvadera::treeinspect::impl
