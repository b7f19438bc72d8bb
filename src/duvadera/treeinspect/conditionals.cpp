// Conditional and match statements: the test of an if header, the subject
// of a match header, and the pattern, guard and body of a case clause.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

using IfTable = CIfStmt_Table;
using MatchTable = CMatchStmt_Table;
using CaseTable = CCaseStmt_Table;

// Reads the parts of if, match and case statements from fixed child positions. The test of an if
// and the subject of a match both follow the keyword as child 1, so one function fills both
// tables. A case clause varies in length, so its guard and body are told apart by where the ":"
// token stands. These table entries have no skip_dispatch argument and look for no Python
// override.
static PyObject *GetTestExpression(CNode *self) {
    return ChildAs(self, 1, CExpression_T);
}

static const IfTable kIfTable = {kCNodeTable, GetTestExpression};
static const MatchTable kMatchTable = {kCNodeTable, GetTestExpression};

// Accepts a node of any type, where a test or subject must be an expression.
static PyObject *Case_GetPattern(CNode *self) {
    return ChildAs(self, 1, CNode_T);
}

// "case P: body" has four children with ":" at index 2; "case P if c: body" has five, with the
// guard at index 2 and ":" after it. Fewer than four leave no room for a guard.
static PyObject *Case_GetGuard(CNode *self) {
    Py_ssize_t n;
    if (ChildCount(self, &n) < 0) return nullptr;
    if (n < 4) Py_RETURN_NONE;
    int colon = ChildTextIs(self, 2, ":");
    if (colon < 0) return nullptr;
    if (colon) Py_RETURN_NONE;
    return ChildAs(self, 2, CNode_T);
}

// The body is the last child. When that is the ":" itself, the clause has no body node and the
// answer is None.
static PyObject *Case_GetBody(CNode *self) {
    PyRtRef last(ChildAt(self, -1));
    if (!last) return nullptr;
    if (last.get() == Py_None) Py_RETURN_NONE;
    int colon = ChildTextIs(self, -1, ":");
    if (colon < 0) return nullptr;
    if (colon) Py_RETURN_NONE;
    return ChildAs(self, -1, CNode_T);
}

static const CaseTable kCaseTable = {kCNodeTable, Case_GetPattern, Case_GetGuard, Case_GetBody};

static PyRtFunctionDef kIfMethods[] = {
    PYRT_FUNC("GetTestExpression", "", TI_VISIBLE(IfTable, GetTestExpression), nullptr),
    PYRT_FUNC_END};
static PyRtFunctionDef kMatchMethods[] = {
    PYRT_FUNC("GetTestExpression", "", TI_VISIBLE(MatchTable, GetTestExpression), nullptr),
    PYRT_FUNC_END};
static PyRtFunctionDef kCaseMethods[] = {
    PYRT_FUNC("GetPattern", "", TI_VISIBLE(CaseTable, GetPattern), nullptr),
    PYRT_FUNC("GetGuard", "", TI_VISIBLE(CaseTable, GetGuard), nullptr),
    PYRT_FUNC("GetBody", "", TI_VISIBLE(CaseTable, GetBody), nullptr), PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CIfStmt, CStmt, &kIfTable, &CIfStmt_Table_desc, kIfMethods,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CMatchStmt, CStmt, &kMatchTable, &CMatchStmt_Table_desc, kMatchMethods,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CCaseStmt, CStmt, &kCaseTable, &CCaseStmt_Table_desc, kCaseMethods,
                       Py_TPFLAGS_BASETYPE, nullptr)

}  // namespace duvadera::treeinspect::impl
