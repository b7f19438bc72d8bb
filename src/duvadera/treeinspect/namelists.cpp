// global, nonlocal and del statements: the declared names and the deleted
// expressions.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

// The texts of the name leaves at positions 1 and on, as str.
static PyObject *GetUtf8NameList(CNode *self) {
    // Both global and nonlocal statements use this. For `global a, b` the children are the
    // keyword, a, the comma and b: the loop starts at 1 to pass the keyword, the type test drops
    // the comma, and the result is ["a", "b"].
    Py_ssize_t n;
    if (ChildCount(self, &n) < 0) return nullptr;
    PyRtRef names(PyList_New(0));
    if (!names) return nullptr;
    for (Py_ssize_t i = 1; i < n; ++i) {
        PyRtRef c(ChildAs(self, i, CNode_T));
        if (!c) return nullptr;
        if (PyObject_TypeCheck(c.get(), CNameLiteral_T)) {
            // fText is borrowed from the leaf, which c keeps alive; PyList_Append takes its own
            // reference. A null text goes in as None, so each name leaf still yields one entry.
            PyObject *text = AsNode(c.get())->fText;
            if (PyList_Append(names.get(), text ? text : Py_None) < 0) return nullptr;
        }
    }
    return names.release();
}

static PyObject *Del_GetExpressions(CNode *self) {
    Py_ssize_t n;
    if (ChildCount(self, &n) < 0) return nullptr;
    // Any shape other than the keyword plus one target node gives an empty list, not an error.
    if (n != 2) return PyList_New(0);
    PyRtRef target(ChildAt(self, 1));
    if (!target) return nullptr;
    // A lone target, as in `del x`, becomes a one-element list; `del a, b` wraps its targets in
    // one list node, which is unpacked below.
    if (!PyObject_TypeCheck(target.get(), CTestListStarExpr_T)) return ListOfOne(target.release());
    CExpression *list = reinterpret_cast<CExpression *>(target.get());
    // The cast holds because an expression table begins with the plain node table.
    const CExpression_Table *t = reinterpret_cast<const CExpression_Table *>(list->base.vtab);
    int count = t->GetSubExprCount(list, 0);
    // -1 is an error only with an exception pending; otherwise it is an ordinary count and the
    // loop adds nothing.
    if (count == -1 && PyErr_Occurred()) return nullptr;
    PyRtRef result(PyList_New(0));
    if (!result) return nullptr;
    for (int i = 0; i < count; ++i) {
        PyRtRef e(t->GetSubExpr(list, i, 0));
        if (!e || PyList_Append(result.get(), e.get()) < 0) return nullptr;
    }
    return result.release();
}

static const CGlobalStmt_Table kGlobalTable = {kCNodeTable, GetUtf8NameList};
static const CNonlocalStmt_Table kNonlocalTable = {kCNodeTable, GetUtf8NameList};
static const CDelStmt_Table kDelTable = {kCNodeTable, Del_GetExpressions};

static PyRtFunctionDef kGlobalMethods[] = {
    PYRT_FUNC("GetUtf8NameList", "", TI_VISIBLE(CGlobalStmt_Table, GetUtf8NameList), nullptr),
    PYRT_FUNC_END};
static PyRtFunctionDef kNonlocalMethods[] = {
    PYRT_FUNC("GetUtf8NameList", "", TI_VISIBLE(CNonlocalStmt_Table, GetUtf8NameList), nullptr),
    PYRT_FUNC_END};
static PyRtFunctionDef kDelMethods[] = {
    PYRT_FUNC("GetExpressions", "", TI_VISIBLE(CDelStmt_Table, GetExpressions), nullptr),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CGlobalStmt, CStmt, &kGlobalTable, &CGlobalStmt_Table_desc, kGlobalMethods,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CNonlocalStmt, CStmt, &kNonlocalTable, &CNonlocalStmt_Table_desc,
                       kNonlocalMethods, Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CDelStmt, CStmt, &kDelTable, &CDelStmt_Table_desc, kDelMethods,
                       Py_TPFLAGS_BASETYPE, nullptr)

}  // namespace duvadera::treeinspect::impl
