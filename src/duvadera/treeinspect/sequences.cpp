// Expression lists (CTestListStarExpr), Python 2 list displays
// (CListmakerNode) and comprehension clauses (CCompForNode).
#include "duvadera/treeinspect/internal.h"

namespace duvadera::treeinspect::impl {

// ---------------------------------------------------------------------------
// CTestListStarExpr

static const CTestListStarExpr_Table *ListTable(CNode *n) {
    // Precondition: n is a CTestListStarExpr or derives from it; the cast is not checked here.
    return TableOf<CTestListStarExpr_Table>(n);
}

static PyObject *py_IsTuple(PyObject *self, PyObject *const *);
static PyObject *py_IsGenExpr(PyObject *self, PyObject *const *);

// A generator form is [element, clause], so child 1 decides. The count must be tested first
// because PyList_GET_ITEM checks no bounds.
static int List_IsGenExpr(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_TRUTH(self, "IsGenExpr", py_IsGenExpr, 0, 0, nullptr)
    Py_ssize_t n = ChildCountOrRaise(self);
    if (n < 0) return -1;
    return n >= 2 && IsA(PyList_GET_ITEM(self->fChildren, 1), CCompForNode_T);
}

// The generator test comes first and rules out a tuple, whatever texts the children have. After
// that a single comma is enough: [a, ","] is a tuple, [a] is not.
static int List_IsTuple(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_TRUTH(self, "IsTuple", py_IsTuple, 0, 0, nullptr)
    int gen = ListTable(self)->IsGenExpr(self, 0);
    if (gen != 0) return gen < 0 ? -1 : 0;
    PyObject *comma = PYRT_NAME(",");
    // Passes the match result through, with -1 for an error, including a failure to get the comma
    // string.
    return comma ? self->vtab->_DoesChildTextMatch(self, comma, 0) : -1;
}

// Takes a CExpression because it fills a slot of the CExpression table, unlike the two slots
// above. Elements stand at even indexes with commas between them, so the count is half the
// children, rounded up. A generator form counts as 0.
static int List_GetSubExprCount(CExpression *expr, int skip_dispatch) {
    TI_OVERRIDE_NUMBER(expr, "GetSubExprCount", py_ExprGetSubExprCount, int, ResultAsCInt)
    CNode *self = &expr->base;
    int gen = ListTable(self)->IsGenExpr(self, 0);
    if (gen != 0) return gen < 0 ? -1 : 0;
    Py_ssize_t n = self->vtab->GetChildCount(self, 0);
    if (n == -1 && PyErr_Occurred()) return -1;
    // Three children, a , b, give 4 / 2 = 2, and a trailing comma makes it 5 / 2, again 2. A
    // negative n without an error needs the second branch because C++ division rounds toward zero:
    // n = -4 must give floor(-3 / 2) = -2, and -(4 / 2) does.
    Py_ssize_t count = n >= 0 ? (n + 1) / 2 : -((-n) / 2);  // Python's floor division
    // Checked before the cast below, which would otherwise silently change a value that does not
    // fit an int.
    if (count < INT_MIN || count > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return -1;
    }
    return static_cast<int>(count);
}

// Element i is child 2 * i, the odd children being commas: in [a, ",", b] element 1 is child 2. A
// generator form answers None for any i, in keeping with its count of 0.
static PyObject *List_GetSubExpr(CExpression *expr, int i, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(expr, "GetSubExpr", py_ExprGetSubExpr, 1, i, nullptr, ResultAsExpression)
    CNode *self = &expr->base;
    int gen = ListTable(self)->IsGenExpr(self, 0);
    if (gen < 0) return nullptr;
    if (gen) Py_RETURN_NONE;
    Py_ssize_t index = 2 * static_cast<Py_ssize_t>(i);  // a 64-bit product never wraps
    Py_ssize_t n = self->vtab->GetChildCount(self, 0);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    // With three children, i = 2 asks for child 4 and raises here. A negative i passes this test
    // and reaches ChildAt as a negative index.
    if (n <= index) {
        PyErr_SetString(PyExc_ValueError, "Not enough expressions in list");
        return nullptr;
    }
    PyRtRef child(ChildAt(self, index));
    if (!child) return nullptr;
    // Reached by a child that is there but is no expression, such as a comma or a bare node; the
    // code below then builds the error message instead of returning it.
    if (IsA(child.get(), CExpression_T)) return child.release();
    PyRtRef format(
        PyUnicode_FromString("Elenment {} of {} needs to be a CExpression; fChildren = {}"));
    PyRtRef index_obj(PyLong_FromSsize_t(index));
    PyRtRef self_repr(PyObject_Repr(AsObj(self)));
    // Computed only if the repr before it succeeded, so the null test below need not name
    // self_repr.
    PyRtRef kids_repr(self_repr ? PyObject_Repr(self->fChildren) : nullptr);
    if (!format || !index_obj || !kids_repr) return nullptr;
    PyRtRef msg(PyObject_CallMethod(format.get(), "format", "OOO", index_obj.get(), self_repr.get(),
                                    kids_repr.get()));
    // If formatting failed, its own error is already pending and is left in place; either way the
    // result is null.
    if (msg) PyErr_SetObject(PyExc_ValueError, msg.get());
    return nullptr;
}

static PyObject *py_IsTuple(PyObject *self, PyObject *const *) {
    return TruthObject(ListTable(AsNode(self))->IsTuple(AsNode(self), 1));
}
static PyObject *py_IsGenExpr(PyObject *self, PyObject *const *) {
    return TruthObject(ListTable(AsNode(self))->IsGenExpr(AsNode(self), 1));
}

// The inner braces are the CExpression part: the CNode slots plus this class's own GetSubExpr and
// GetSubExprCount. A caller that knows the node just as a CExpression thus reaches the list
// versions. The outer braces add the two slots new to this class.
static const CTestListStarExpr_Table kListTable = {
    {kCNodeTable, List_GetSubExpr, List_GetSubExprCount}, List_IsTuple, List_IsGenExpr};

// GetSubExpr and GetSubExprCount have no entries here; their override checks name the shared
// py_Expr wrappers instead.
static PyRtFunctionDef kListMethods[] = {
    PYRT_FUNC("IsTuple", "", py_IsTuple, "IsTuple()\n\nWhether the list has a comma."),
    PYRT_FUNC("IsGenExpr", "", py_IsGenExpr,
              "IsGenExpr()\n\nWhether the list is one element and a comprehension clause."),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CTestListStarExpr, CExpression, &kListTable, &CTestListStarExpr_Table_desc,
                       kListMethods, Py_TPFLAGS_BASETYPE,
                       "An expression list: elements and commas, or one element and a clause.")

// ---------------------------------------------------------------------------
// CListmakerNode

static const CListmakerNode_Table *MakerTable(CNode *n) {
    return TableOf<CListmakerNode_Table>(n);
}

static PyObject *py_MakerGetSubExprCount(PyObject *self, PyObject *const *);
static PyObject *py_MakerGetSubExpr(PyObject *self, PyObject *const *argv);

// Whether child 1 is a comprehension clause (-1 on error).
static int HasClause(CNode *self) {
    PyRtRef second(ChildAt(self, 1));
    if (!second) return -1;
    return IsA(second.get(), CCompForNode_T);
}

// The same count as for expression lists, written as (n - 1) / 2 + 1 with floor division. A
// display with a comprehension clause counts as 0.
static int Maker_GetSubExprCount(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_NUMBER(self, "GetSubExprCount", py_MakerGetSubExprCount, int, ResultAsCInt)
    int clause = HasClause(self);
    if (clause != 0) return clause < 0 ? -1 : 0;
    Py_ssize_t n = self->vtab->GetChildCount(self, 0);
    if (n == -1 && PyErr_Occurred()) return -1;
    // n = 3 gives 1 + 1 = 2 and n = 4 gives 1 + 1 = 2. For n = 0 the floor of -1 / 2 is -1, so the
    // count is 0; plain C++ division would give 0 and a count of 1.
    Py_ssize_t half = (n - 1) >= 0 ? (n - 1) / 2 : -((-(n - 1) + 1) / 2);
    Py_ssize_t count = half + 1;
    if (count < INT_MIN || count > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return -1;
    }
    return static_cast<int>(count);
}

// The index arrives as a Python object, unlike the int in the list version. Element i is child 2 *
// i, so i = 1 gives the child after the first comma; with a clause the answer is None.
static PyObject *Maker_GetSubExpr(CNode *self, PyObject *i, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetSubExpr", py_MakerGetSubExpr, 1, 0, i, ResultAsExpression)
    int clause = HasClause(self);
    if (clause < 0) return nullptr;
    if (clause) Py_RETURN_NONE;
    PyRtRef two(PyLong_FromLong(2));
    // Doubling is done on Python numbers, so it cannot overflow; the conversion below then fails
    // if the product does not fit an int.
    PyRtRef product(two ? PyNumber_Multiply(i, two.get()) : nullptr);
    int index;
    if (!product || PyRt_IntAsInt(product.get(), &index) < 0) return nullptr;
    // No range test is made here: the index goes to the node's own GetChild.
    return ResultAsExpression(self->vtab->GetChild(self, index, 0));
}

static PyObject *py_MakerGetSubExprCount(PyObject *self, PyObject *const *) {
    return CountObject(MakerTable(AsNode(self))->GetSubExprCount(AsNode(self), 1));
}
// argv[0] is the one parameter, i, declared in the method table below; it is passed on
// unconverted.
static PyObject *py_MakerGetSubExpr(PyObject *self, PyObject *const *argv) {
    return MakerTable(AsNode(self))->GetSubExpr(AsNode(self), argv[0], 1);
}

static const CListmakerNode_Table kMakerTable = {kCNodeTable, Maker_GetSubExprCount,
                                                 Maker_GetSubExpr};

static PyRtFunctionDef kMakerMethods[] = {
    PYRT_FUNC("GetSubExprCount", "", py_MakerGetSubExprCount,
              "GetSubExprCount()\n\nThe number of elements of the list display."),
    PYRT_FUNC("GetSubExpr", "i", py_MakerGetSubExpr,
              "GetSubExpr(i)\n\nElement i of the list display, or None."),
    PYRT_FUNC_END};

// Derives from CNode and not from CExpression, so it brings its own GetSubExprCount and GetSubExpr
// slots instead of filling inherited ones.
TREEINSPECT_NODE_CLASS(CListmakerNode, CNode, &kMakerTable, &CListmakerNode_Table_desc,
                       kMakerMethods, Py_TPFLAGS_BASETYPE,
                       "The contents of a list display in the Python 2 grammar.")

// ---------------------------------------------------------------------------
// CCompForNode

static const CCompForNode_Table *CompTable(CNode *n) {
    return TableOf<CCompForNode_Table>(n);
}

static PyObject *py_IsAsync(PyObject *self, PyObject *const *);
static PyObject *py_GetTargetNode(PyObject *self, PyObject *const *);
static PyObject *py_GetInNode(PyObject *self, PyObject *const *);
static PyObject *py_GetCompIterNode(PyObject *self, PyObject *const *);

// Looks just at the text of child 0. This holds for both async layouts handled below, the flat
// [async, for, t, in, it] and the wrapper [async, clause]. A text that is not a str counts as not
// async.
static int Comp_IsAsync(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_TRUTH(self, "IsAsync", py_IsAsync, 0, 0, nullptr)
    PyRtRef text(self->vtab->GetChildText(self, 0, 0));
    if (!text) return -1;
    return PyUnicode_Check(text.get()) &&
           PyUnicode_CompareWithASCIIString(text.get(), "async") == 0;
}

// The inner clause of an async wrapper (two children, child 1 a clause), as
// a new reference; Py_None when the node is no wrapper; null on error.
static PyObject *InnerClause(CNode *self) {
    Py_ssize_t n = ChildCountOrRaise(self);
    if (n < 0) return nullptr;
    // The count is tested first because PyList_GET_ITEM checks no bounds. The clause is returned
    // as a new reference, so it outlives any change to the children while it is being queried.
    if (n == 2 && IsA(PyList_GET_ITEM(self->fChildren, 1), CCompForNode_T))
        return Py_NewRef(PyList_GET_ITEM(self->fChildren, 1));
    return Py_NewRef(Py_None);
}

// The child at `plain` for a plain clause; for an async one the inner
// clause's answer (through `slot`) or the child at `plain` + 1.
static PyObject *ClauseChild(CNode *self, Py_ssize_t plain,
                             PyObject *(*const CCompForNode_Table::*slot)(CNode *, int)) {
    // Asked through the table, so an override of IsAsync also changes which child is picked.
    int async = CompTable(self)->IsAsync(self, 0);
    if (async < 0) return nullptr;
    if (!async) return ChildAt(self, plain);
    PyRtRef inner(InnerClause(self));
    if (!inner) return nullptr;
    if (inner.get() != Py_None) {
        CNode *in = AsNode(inner.get());
        // The slot is looked up in the inner clause's own table, not the wrapper's, so a subclass
        // used for the inner node keeps its behaviour.
        return (CompTable(in)->*slot)(in, 0);
    }
    // In the flat layout the async leaf pushes the rest along by one: the target moves from 1 to 2
    // and the iterable from 3 to 4.
    return ChildAt(self, plain + 1);
}

// In a plain clause [for, t, in, it] the target is child 1.
static PyObject *Comp_GetTargetNode(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetTargetNode", py_GetTargetNode, 0, 0, nullptr, ResultAsNode)
    return ClauseChild(self, 1, &CCompForNode_Table::GetTargetNode);
}

// The iterable is child 3 of [for, t, in, it], just after the in keyword.
static PyObject *Comp_GetInNode(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetInNode", py_GetInNode, 0, 0, nullptr, ResultAsNode)
    return ClauseChild(self, 3, &CCompForNode_Table::GetInNode);
}

// The following clause is optional, so ClauseChild, which has no notion of a missing child, does
// not serve here. A plain clause has it at index 4, a flat async one at 5, and a wrapper hands the
// question to its inner clause.
static PyObject *Comp_GetCompIterNode(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetCompIterNode", py_GetCompIterNode, 0, 0, nullptr, ResultAsNode)
    int async = CompTable(self)->IsAsync(self, 0);
    if (async < 0) return nullptr;
    Py_ssize_t index = 4;
    if (async) {
        PyRtRef inner(InnerClause(self));
        if (!inner) return nullptr;
        if (inner.get() != Py_None) {
            CNode *in = AsNode(inner.get());
            return CompTable(in)->GetCompIterNode(in, 0);
        }
        index = 5;
    }
    Py_ssize_t n = ChildCountOrRaise(self);
    if (n < 0) return nullptr;
    // The next clause must be the last child: [for, t, in, it] has 4 children, not 5, and gives
    // None, while a fifth child is returned from index 4.
    if (n != index + 1) Py_RETURN_NONE;
    return ChildAt(self, index);
}

static PyObject *py_IsAsync(PyObject *self, PyObject *const *) {
    return TruthObject(CompTable(AsNode(self))->IsAsync(AsNode(self), 1));
}
static PyObject *py_GetTargetNode(PyObject *self, PyObject *const *) {
    return CompTable(AsNode(self))->GetTargetNode(AsNode(self), 1);
}
static PyObject *py_GetInNode(PyObject *self, PyObject *const *) {
    return CompTable(AsNode(self))->GetInNode(AsNode(self), 1);
}
static PyObject *py_GetCompIterNode(PyObject *self, PyObject *const *) {
    return CompTable(AsNode(self))->GetCompIterNode(AsNode(self), 1);
}

// Slots are filled by position. The last three share one signature, so a wrong order would compile
// and mix up target, iterable and next clause.
static const CCompForNode_Table kCompTable = {kCNodeTable, Comp_IsAsync, Comp_GetTargetNode,
                                              Comp_GetInNode, Comp_GetCompIterNode};

static PyRtFunctionDef kCompMethods[] = {
    PYRT_FUNC("IsAsync", "", py_IsAsync, "IsAsync()\n\nWhether the clause starts with async."),
    PYRT_FUNC("GetTargetNode", "", py_GetTargetNode, "GetTargetNode()\n\nThe loop target."),
    PYRT_FUNC("GetInNode", "", py_GetInNode, "GetInNode()\n\nThe iterable."),
    PYRT_FUNC("GetCompIterNode", "", py_GetCompIterNode,
              "GetCompIterNode()\n\nThe next clause, or None."),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CCompForNode, CNode, &kCompTable, &CCompForNode_Table_desc, kCompMethods,
                       Py_TPFLAGS_BASETYPE, "One for clause of a comprehension.")

}  // namespace duvadera::treeinspect::impl
