// Loops and exception clauses: the target, iterable and bodies of a for
// header; the exception type and bound target of an except clause.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

using ForTable = CForStmt_Table;
using ExceptTable = CExceptClause_Table;

// The indexes follow the statement's layout: for, target, in, iterable, colon, body. The parts
// wanted are at 1, 3 and 5, with keywords and punctuation between them.
static PyObject *For_GetTarget(CNode *self) {
    return ChildAs(self, 1, CNode_T);
}
static PyObject *For_GetInExpression(CNode *self) {
    return ChildAs(self, 3, CNode_T);
}
static PyObject *For_GetBody(CNode *self) {
    return ChildAs(self, 5, CNode_T);
}
static PyObject *For_GetElseBody(CNode *self) {
    Py_ssize_t n;
    if (ChildCount(self, &n) < 0) return nullptr;
    // The plain loop has 6 children; else, its colon and its body make 9. Only then is the last
    // child the else body, and any other count gives None.
    if (n != 9) Py_RETURN_NONE;
    return ChildAs(self, -1, CNode_T);
}

// All four functions have the same signature, so a wrong order here would compile and answer with
// the wrong part.
static const ForTable kForTable = {kCNodeTable, For_GetTarget, For_GetInExpression, For_GetBody,
                                   For_GetElseBody};

static PyObject *Except_GetExceptionType(CNode *self) {
    return GetChild(self, 1);
}

static PyObject *Except_GetTarget(CNode *self) {
    if (self->fChildren == Py_None) Py_RETURN_NONE;
    Py_ssize_t n = _GetChildCount(self);
    if (n < 0) return nullptr;
    // The separator is sought at n - 2, which must not be the keyword at 0. With two children, as
    // in "except E", there is no target.
    if (n - 2 < 1) Py_RETURN_NONE;
    PyObject *t = GetChildText(self, n - 2);
    if (!t) return nullptr;
    // For "except E as t", n is 4: child 2 is "as" and child 3 the target. The older comma form
    // has the same layout.
    bool sep = TextIs(t, ",") || TextIs(t, "as");
    Py_DECREF(t);
    if (!sep) Py_RETURN_NONE;
    return GetChild(self, n - 1);
}

static const ExceptTable kExceptTable = {kCNodeTable, Except_GetExceptionType, Except_GetTarget};

static PyRtFunctionDef kForMethods[] = {
    PYRT_FUNC("GetTarget", "", TI_VISIBLE(ForTable, GetTarget), nullptr),
    PYRT_FUNC("GetInExpression", "", TI_VISIBLE(ForTable, GetInExpression), nullptr),
    PYRT_FUNC("GetBody", "", TI_VISIBLE(ForTable, GetBody), nullptr),
    PYRT_FUNC("GetElseBody", "", TI_VISIBLE(ForTable, GetElseBody), nullptr), PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CForStmt, CStmt, &kForTable, &CForStmt_Table_desc, kForMethods,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CExceptClause, CNode, &kExceptTable, &CExceptClause_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)

}  // namespace duvadera::treeinspect::impl
