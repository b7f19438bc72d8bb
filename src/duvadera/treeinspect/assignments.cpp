// Assignment statements: plain, chained, augmented and annotated
// assignments answer their targets, operator, annotation and values.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

using ExprTable = CExprStmt_Table;
using AnnTable = CAnnotatedAssignNode_Table;

// Looks only at direct children, so the "=" inside a call such as `f(k=1)` is not counted. The
// whole text must be "=", which leaves out "+=" and the like. For `a = b = 1` there are five
// children and the answer is 2; -1 means an exception is set.
static Py_ssize_t Expr_GetEqualCount(CNode *self) {
    PyRtRef children(IterableChildren(self));
    if (!children) return -1;
    Py_ssize_t count = 0;
    PyObject *list = children.get();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject *c = PyList_GET_ITEM(list, i);
        if (Convert(c, CNode_T) < 0) return -1;
        bool failed;
        PyObject *text = TextOf(c, &failed);
        if (failed) return -1;
        count += TextIs(text, "=");
    }
    return count;
}

static PyObject *Expr_GetAnnotatedAssignNode(CNode *self) {
    PyObject *c = ChildAt(self, 1);
    // Child 1 is the annotation node in `x: int = 1` but the "=" token in `x = 1`, so the type
    // check decides. The null of a failed lookup is returned unchanged.
    if (c && !PyObject_TypeCheck(c, &CAnnotatedAssignNode_TypeObj))
        Py_SETREF(c, Py_NewRef(Py_None));
    return c;
}

static PyObject *Expr_GetInitialTestExpr(CNode *self) {
    return ChildAt(self, 0);
}

// Child 2 * equal_num + 2, worked out with integer objects; ValueError past
// the end, negative positions counted from the end.
static PyObject *Expr_GetPostEqualsTestExpr(CNode *self, PyObject *equal_num) {
    Py_ssize_t n;
    if (ChildCount(self, &n) < 0) return nullptr;
    // Targets and "=" tokens alternate, so the expression after "=" number k, counted from 0, sits
    // at 2k + 2. In `a = b = 1`, with five children, 0 gives position 2 (`b`), 1 gives position 4
    // (`1`), and 2 gives position 6, which is past the end. Integer objects keep a huge equal_num
    // from overflowing a C integer.
    PyRtRef two(PyLong_FromLong(2));
    if (!two) return nullptr;
    PyRtRef twice(PyNumber_Multiply(two.get(), equal_num));
    if (!twice) return nullptr;
    PyRtRef pos(PyNumber_Add(twice.get(), two.get()));
    if (!pos) return nullptr;
    PyRtRef count(PyLong_FromSsize_t(n));
    if (!count) return nullptr;
    // Only the upper end is checked here. An equal_num of -1 gives position 0, the first child,
    // and -2 gives position -2, the last but one. A position too far below zero fails in
    // PyObject_GetItem instead.
    int past = PyObject_RichCompareBool(pos.get(), count.get(), Py_GE);
    if (past < 0) return nullptr;
    if (past) {
        PyErr_SetString(PyExc_ValueError, "Not enough ='s");
        return nullptr;
    }
    return PyObject_GetItem(self->fChildren, pos.get());
}

// Positional initialisers again: the base table comes first, then the entries in the order of the
// CExprStmt_Table fields.
static const ExprTable kExprTable = {kCNodeTable, Expr_GetEqualCount, Expr_GetAnnotatedAssignNode,
                                     Expr_GetInitialTestExpr, Expr_GetPostEqualsTestExpr};

static const char *const kAugOps[] = {
    "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "**=", "//="};

static PyObject *py_GetAugAssignOp(PyObject *self, PyObject *const *) {
    PyObject *t = GetChildText(AsNode(self), 1);
    if (!t) return nullptr;
    // On a match the owned reference to the child's text is returned, not a new string. For `x +=
    // 1` that is "+="; for `x = 1` the text "=" matches no entry, so it is released and None is
    // returned.
    for (const char *op : kAugOps)
        if (TextIs(t, op)) return t;
    Py_DECREF(t);
    Py_RETURN_NONE;
}

static PyObject *py_GetEqualCount(PyObject *self, PyObject *const *) {
    Py_ssize_t n = TableOf<ExprTable>(AsNode(self))->GetEqualCount(AsNode(self));
    // A negative count is the error signal, with the exception already set, and must not be turned
    // into a Python integer.
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

static PyObject *py_Expr_GetPostEqualsTestExpr(PyObject *self, PyObject *const *argv) {
    // equal_num is passed on as the object it came as; the arithmetic in the table function raises
    // if it is not a suitable number.
    return TableOf<ExprTable>(AsNode(self))->GetPostEqualsTestExpr(AsNode(self), argv[0]);
}

static PyRtFunctionDef kExprMethods[] = {
    PYRT_FUNC("GetEqualCount", "", py_GetEqualCount, " Returns number of ='s not in arg lists "),
    PYRT_FUNC("GetAugAssignOp", "", py_GetAugAssignOp,
              " Return text literal of the augassignment op or None if no\n"
              "        augassignment is part of the expression.  Note that equal count will\n"
              "        be 0 if augmented assignment op is not None "),
    PYRT_FUNC("GetAnnotatedAssignNode", "", TI_VISIBLE(ExprTable, GetAnnotatedAssignNode),
              " Get the annassign node or None if no annassign "),
    PYRT_FUNC("GetInitialTestExpr", "", TI_VISIBLE(ExprTable, GetInitialTestExpr),
              " Get the test expression that starts the statement (on the left\n"
              "        hand side of any equal or augmented assignment operator). "),
    PYRT_FUNC("GetPostEqualsTestExpr", "equal_num", py_Expr_GetPostEqualsTestExpr,
              " Get the test expression that comes after the equal_num's = sign\n"
              "        (the right hand side of any equal or augmented assignment operator).\n"
              "        Will raise ValueError if not enough = signs. "),
    PYRT_FUNC_END};

// The annotated name is not a child of this node: it holds `: int = 5`, so index 1 is the type and
// index 3 the value.
static PyObject *Ann_GetTypeHintNode(CNode *self) {
    return ChildAt(self, 1);
}
static PyObject *Ann_GetPostEqualsTestExpr(CNode *self) {
    Py_ssize_t n;
    if (ChildCount(self, &n) < 0) return nullptr;
    // A bare `x: int` leaves two children here, which is a valid statement and so gives None
    // rather than an error. Index 3 exists only from four children on.
    if (n < 4) Py_RETURN_NONE;
    return ChildAt(self, 3);
}

static const AnnTable kAnnTable = {kCNodeTable, Ann_GetTypeHintNode, Ann_GetPostEqualsTestExpr};

static PyRtFunctionDef kAnnMethods[] = {
    PYRT_FUNC("GetTypeHintNode", "", TI_VISIBLE(AnnTable, GetTypeHintNode), nullptr),
    PYRT_FUNC("GetPostEqualsTestExpr", "", TI_VISIBLE(AnnTable, GetPostEqualsTestExpr),
              " Get the test expression that comes after the type annotation and\n"
              "        the = sign.  Returns None if no = and no rhs. "),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CExprStmt, CStmt, &kExprTable, &CExprStmt_Table_desc, kExprMethods,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CAnnotatedAssignNode, CNode, &kAnnTable, &CAnnotatedAssignNode_Table_desc,
                       kAnnMethods, Py_TPFLAGS_BASETYPE, nullptr)

}  // namespace duvadera::treeinspect::impl
