// CAtom (bracketed displays, parenthesised expressions, string runs) and
// COperatorExpression (operator chains and "not").
#include "duvadera/treeinspect/internal.h"

namespace duvadera::treeinspect::impl {

// Gives two kinds of syntax node their behaviour: bracketed or string-run atoms, and operator
// chains with unary "not". Answers are worked out on each call from the child list and token
// texts. Calls between methods go through the node's table, and each implementation first looks
// for a Python override unless skip_dispatch is set. Sub-expression queries combine the bracket,
// the comprehension test and the middle child, while operator queries first take the term count,
// which decides the child layout. Object results are new references, with null for an exception;
// numeric ones use -1 for failure.
static const CAtom_Table *AtomTable(CNode *n) {
    return TableOf<CAtom_Table>(n);
}
static const CExpression_Table *ExprTableOf(CNode *n) {
    return TableOf<CExpression_Table>(n);
}
static CAtom *AsAtom(CNode *n) {
    return reinterpret_cast<CAtom *>(n);
}
static CExpression *AsExpr(PyObject *o) {
    return reinterpret_cast<CExpression *>(o);
}

// ---------------------------------------------------------------------------
// CAtom

static PyObject *py_GetInitialBracket(PyObject *self, PyObject *const *);
static PyObject *py_IsLiteral(PyObject *self, PyObject *const *);
static PyObject *py_IsComprehension(PyObject *self, PyObject *const *);
static PyObject *py_IsTwoPlusStringLiterals(PyObject *self, PyObject *const *);

// A text that is no str, such as the None of an inner node, compares as unequal instead of
// raising, so callers can pass fText unchecked.
static bool TextIs(PyObject *text, const char *ascii) {
    return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, ascii) == 0;
}

// Looks at the first child's token only. For "[a]" it answers "["; a run such as 'x' 'y' starts
// with a string token and so answers None.
static PyObject *Atom_GetInitialBracket(CAtom *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetInitialBracket", py_GetInitialBracket, 0, 0, nullptr, ResultAsText)
    CNode *node = &self->base;
    if (node->fChildren == Py_None) return RaiseNoneLen();
    if (PyList_GET_SIZE(node->fChildren) == 0) {
        PyErr_SetString(PyExc_ValueError, "Atom node with no children");
        return nullptr;
    }
    PyObject *first = PyList_GET_ITEM(node->fChildren, 0);
    if (first == Py_None) return RaiseNoneAttribute("fText");
    if (!IsNode(first)) return PyRt_RaiseCannotConvert(first, CNode_T), nullptr;
    PyObject *text = AsNode(first)->fText;
    if (TextIs(text, "[") || TextIs(text, "{") || TextIs(text, "(")) return Py_NewRef(text);
    Py_RETURN_NONE;
}

// A comprehension is recognised by shape: exactly three children (open bracket, contents, close
// bracket) with a comp-for node at a known place inside the contents. "()" has two children and is
// therefore none.
static PyObject *Atom_IsComprehension(CAtom *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "IsComprehension", py_IsComprehension, 0, 0, nullptr, ResultUnchanged)
    CNode *node = &self->base;
    if (node->fChildren == Py_None) return RaiseNoneLen();
    if (PyList_GET_SIZE(node->fChildren) != 3) Py_RETURN_FALSE;
    PyObject *middle = PyList_GET_ITEM(node->fChildren, 1);
    if (middle == Py_None) return RaiseNoneAttribute("fChildren");
    if (!IsNode(middle)) return PyRt_RaiseCannotConvert(middle, CNode_T), nullptr;
    PyObject *kids = AsNode(middle)->fChildren;
    // A leaf between the brackets, as in "(x)", has no child list and cannot hold a comp-for.
    if (kids == Py_None) Py_RETURN_FALSE;
    Py_ssize_t n = PyList_GET_SIZE(kids);
    // In "x for x in y" the element is child 0 and the comp-for child 1.
    if (n >= 2 && IsA(PyList_GET_ITEM(kids, 1), CCompForNode_T)) Py_RETURN_TRUE;
    // In "k: v for k in y" the key, colon and value take children 0 to 2, which puts the comp-for
    // at 3.
    if (n >= 4 && IsA(PyList_GET_ITEM(kids, 3), CCompForNode_T)) Py_RETURN_TRUE;
    Py_RETURN_FALSE;
}

// Defined purely as the negation of IsComprehension, so "()", "(a)" and string runs all count as
// literals. The question goes through the table, which lets an override of IsComprehension change
// this answer too.
static int Atom_IsLiteral(CAtom *self, int skip_dispatch) {
    TI_OVERRIDE_TRUTH(self, "IsLiteral", py_IsLiteral, 0, 0, nullptr)
    PyRtRef comp(AtomTable(&self->base)->IsComprehension(self, 0));
    if (!comp) return -1;
    int truth = PyObject_IsTrue(comp.get());
    return truth < 0 ? -1 : !truth;
}

// Decides from the type of the first child; an atom without children answers 0 before any child is
// fetched.
static int Atom_IsTwoPlusStringLiterals(CAtom *self, int skip_dispatch) {
    TI_OVERRIDE_TRUTH(self, "IsTwoPlusStringLiterals", py_IsTwoPlusStringLiterals, 0, 0, nullptr)
    CNode *node = &self->base;
    Py_ssize_t n = node->vtab->GetChildCount(node, 0);
    // -1 could also be a plain return value, so it means failure only together with a pending
    // exception. The same test follows the other counting calls here.
    if (n == -1 && PyErr_Occurred()) return -1;
    if (n == 0) return 0;
    PyRtRef first(ChildAt(node, 0));
    if (!first) return -1;
    return IsA(first.get(), CStringLiteral_T);
}

// Counts the elements of a parenthesised or square-bracketed display. Anything without exactly
// three children, with another opening token such as "{", or holding a comprehension has 0.
// Otherwise the contents are asked for their own count.
static int Atom_GetSubExprCount(CExpression *expr, int skip_dispatch) {
    TI_OVERRIDE_NUMBER(expr, "GetSubExprCount", py_ExprGetSubExprCount, int, ResultAsCInt)
    CNode *node = &expr->base;
    // The count descends through the middle child, so deeply nested brackets recurse once per
    // level; the guard turns excessive depth into an exception.
    PyRtRecursionGuard guard(" while counting sub-expressions");
    if (!guard.ok()) return -1;
    PyRtRef bracket(AtomTable(node)->GetInitialBracket(AsAtom(node), 0));
    if (!bracket) return -1;
    if (_GetChildCount(node) != 3) return 0;
    bool square = TextIs(bracket.get(), "[");
    if (!square && !TextIs(bracket.get(), "(")) return 0;
    int literal = AtomTable(node)->IsLiteral(AsAtom(node), 0);
    // Passes on both 0, a comprehension, and -1, a failure.
    if (literal <= 0) return literal;
    PyRtRef middle(NodeChildAt(node, 1));
    if (!middle) return -1;
    if (IsA(middle.get(), CExpression_T)) {
        int n = ExprTableOf(AsNode(middle.get()))->GetSubExprCount(AsExpr(middle.get()), 0);
        if (n == -1 && PyErr_Occurred()) return -1;
        // Contents that report no parts are a single expression. In "[x]" that is one element,
        // giving 1, but in "(x)" the parentheses only group, giving 0. Contents reporting 3 give 3
        // with either bracket.
        return n == 0 ? (square ? 1 : 0) : n;
    }
    if (IsA(middle.get(), CListmakerNode_T)) {
        PyRtRef r(PyObject_CallMethodNoArgs(middle.get(), PYRT_NAME("GetSubExprCount")));
        int n;
        if (!r || PyRt_IntAsInt(r.get(), &n) < 0) return -1;
        return n;
    }
    return 0;
}

// Finds element i by handing the index on to the contents. It must agree with GetSubExprCount,
// which is asked first: a count of 0 gives None for every index. The index is not compared with
// the count here, so the contents decide about one past the end.
static PyObject *Atom_GetSubExpr(CExpression *expr, int i, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(expr, "GetSubExpr", py_ExprGetSubExpr, 1, i, nullptr, ResultAsExpression)
    CNode *node = &expr->base;
    PyRtRecursionGuard guard(" while reading a sub-expression");
    if (!guard.ok()) return nullptr;
    int count = ExprTableOf(node)->GetSubExprCount(expr, 0);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    if (count == 0) Py_RETURN_NONE;
    PyRtRef middle(NodeChildAt(node, 1));
    if (!middle) return nullptr;
    if (IsA(middle.get(), CExpression_T)) {
        CExpression *m = AsExpr(middle.get());
        const CExpression_Table *table = ExprTableOf(AsNode(middle.get()));
        // Counterpart of the "[x]" case in the count: contents without parts of their own are
        // themselves element 0. Larger indexes still go to the contents.
        if (i == 0) {
            int n = table->GetSubExprCount(m, 0);
            if (n == -1 && PyErr_Occurred()) return nullptr;
            if (n == 0) return middle.release();
        }
        return table->GetSubExpr(m, i, 0);
    }
    if (IsA(middle.get(), CListmakerNode_T)) {
        // This table entry takes its index as a Python int object, unlike the expression one, so
        // the index is boxed first.
        PyRtRef index(PyLong_FromLong(i));
        if (!index) return nullptr;
        CNode *m = AsNode(middle.get());
        return ResultAsExpression(TableOf<CListmakerNode_Table>(m)->GetSubExpr(m, index.get(), 0));
    }
    Py_RETURN_NONE;
}

// The Python entry points pass 1 for skip_dispatch. A call reaching them has already been resolved
// by Python, and looking for an override again would loop when an override calls its base method.
static PyObject *py_GetInitialBracket(PyObject *self, PyObject *const *) {
    return AtomTable(AsNode(self))->GetInitialBracket(reinterpret_cast<CAtom *>(self), 1);
}
static PyObject *py_IsLiteral(PyObject *self, PyObject *const *) {
    return TruthObject(AtomTable(AsNode(self))->IsLiteral(reinterpret_cast<CAtom *>(self), 1));
}
static PyObject *py_IsComprehension(PyObject *self, PyObject *const *) {
    return AtomTable(AsNode(self))->IsComprehension(reinterpret_cast<CAtom *>(self), 1);
}
static PyObject *py_IsTwoPlusStringLiterals(PyObject *self, PyObject *const *) {
    return TruthObject(
        AtomTable(AsNode(self))->IsTwoPlusStringLiterals(reinterpret_cast<CAtom *>(self), 1));
}
// Initialised by position, so the order must follow the table struct. The expression part comes
// first, and the node part first within it, which lets the same pointer be read as any of the
// three table types.
static const CAtom_Table kAtomTable = {
    {kCNodeTable, Atom_GetSubExpr, Atom_GetSubExprCount},
    Atom_GetInitialBracket,
    Atom_IsLiteral,
    Atom_IsComprehension,
    Atom_IsTwoPlusStringLiterals,
};

static PyRtFunctionDef kAtomMethods[] = {
    PYRT_FUNC("GetInitialBracket", "", py_GetInitialBracket,
              "GetInitialBracket()\n\nThe opening bracket, or None."),
    PYRT_FUNC("IsLiteral", "", py_IsLiteral,
              "IsLiteral()\n\nWhether the atom is no comprehension."),
    PYRT_FUNC("IsComprehension", "", py_IsComprehension,
              "IsComprehension()\n\nWhether the atom is a comprehension or generator."),
    PYRT_FUNC("IsTwoPlusStringLiterals", "", py_IsTwoPlusStringLiterals,
              "IsTwoPlusStringLiterals()\n\nWhether the atom is a run of adjacent strings."),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CAtom, CExpression, &kAtomTable, &CAtom_Table_desc, kAtomMethods,
                       Py_TPFLAGS_BASETYPE,
                       "A bracketed display, parenthesised expression or string run.")

// ---------------------------------------------------------------------------
// COperatorExpression

static const COperatorExpression_Table *OpTable(CNode *n) {
    return TableOf<COperatorExpression_Table>(n);
}
static COperatorExpression *AsOp(CNode *n) {
    return reinterpret_cast<COperatorExpression *>(n);
}

static PyObject *py_GetOperatorStr(PyObject *self, PyObject *const *argv);
static PyObject *py_GetTermCount(PyObject *self, PyObject *const *);
static PyObject *py_GetTerm(PyObject *self, PyObject *const *argv);

// A chain alternates terms and operators: "a + b" has 3 children and 2 terms, "a + b + c" has 5
// and 3. Two children are an operator and its operand, as in "not x", hence 1 term. Fewer than two
// give 0.
static Py_ssize_t Op_GetTermCount(COperatorExpression *self, int skip_dispatch) {
    TI_OVERRIDE_NUMBER(self, "GetTermCount", py_GetTermCount, Py_ssize_t, ResultAsIndex)
    Py_ssize_t n = _GetChildCount(&self->base);
    if (n < 2) return 0;
    return n == 2 ? 1 : n / 2 + 1;
}

// In a chain, operator i is child 2*i+1, so operators 0 and 1 are children 1 and 3. With a single
// term the operator comes first, as child 0, and only operator_i 0 exists.
static PyObject *Op_GetOperatorStr(COperatorExpression *self, Py_ssize_t operator_i,
                                   int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetOperatorStr", py_GetOperatorStr, 1, operator_i, nullptr,
                       ResultUnchanged)
    CNode *node = &self->base;
    Py_ssize_t terms = OpTable(node)->GetTermCount(self, 0);
    if (terms == -1 && PyErr_Occurred()) return nullptr;
    Py_ssize_t index;
    if (terms == 1) {
        if (operator_i != 0) Py_RETURN_NONE;
        index = 0;
    } else if (__builtin_mul_overflow(operator_i, 2, &index) ||
               __builtin_add_overflow(index, 1, &index) || index < 0) {
        Py_RETURN_NONE;  // past either end: never another child
    }
    if (node->fChildren == Py_None) return RaiseNoneLen();
    // For "a + b", operator 1 maps to child 3 of a list of 3 and ends here as None.
    if (index >= PyList_GET_SIZE(node->fChildren)) Py_RETURN_NONE;
    PyObject *op = PyList_GET_ITEM(node->fChildren, index);
    if (op == Py_None) Py_RETURN_NONE;
    if (!IsNode(op)) return PyRt_RaiseCannotConvert(op, CNode_T), nullptr;
    // The list lends its reference only; the GetChildText calls below may run other code that
    // alters the list, so the operator node is kept alive.
    PyRtRef hold(Py_NewRef(op));
    CNode *op_node = AsNode(op);
    if (op_node->fText != Py_None) return Py_NewRef(op_node->fText);
    if (op_node->fChildren == Py_None) return RaiseNoneLen();
    // An operator without text of its own is made of two words, such as "not" and "in", joined
    // below as "not in". Any other number of children has no operator text.
    if (PyList_GET_SIZE(op_node->fChildren) != 2) Py_RETURN_NONE;
    PyRtRef first(op_node->vtab->GetChildText(op_node, 0, 0));
    if (!first) return nullptr;
    PyRtRef second(op_node->vtab->GetChildText(op_node, 1, 0));
    if (!second) return nullptr;
    if (first.get() == Py_None || second.get() == Py_None) Py_RETURN_NONE;
    return PyUnicode_FromFormat("%U %U", first.get(), second.get());
}

// In a chain, term i is child 2*i: term 2 of "a + b + c" is child 4. With a single term the
// operand is child 1, after its operator, and term_index is not consulted.
static PyObject *Op_GetTerm(COperatorExpression *self, Py_ssize_t term_index, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetTerm", py_GetTerm, 1, term_index, nullptr, ResultAsNode)
    CNode *node = &self->base;
    Py_ssize_t terms = OpTable(node)->GetTermCount(self, 0);
    if (terms == -1 && PyErr_Occurred()) return nullptr;
    if (terms == 1) return NodeChildAt(node, 1);
    Py_ssize_t index;
    // GetChild takes an int, so the doubled index is range-checked before narrowing. With a 32-bit
    // int, term 1073741824 doubles to 2147483648, one above INT_MAX, and raises instead of
    // wrapping to a negative child index.
    if (__builtin_mul_overflow(term_index, 2, &index) || index < INT_MIN || index > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return nullptr;
    }
    return node->vtab->GetChild(node, static_cast<int>(index), 0);
}

static PyObject *py_GetOperatorStr(PyObject *self, PyObject *const *argv) {
    Py_ssize_t i;
    if (PyRt_IndexAsSsize(argv[0], &i) < 0) return nullptr;
    return OpTable(AsNode(self))->GetOperatorStr(AsOp(AsNode(self)), i, 1);
}
static PyObject *py_GetTermCount(PyObject *self, PyObject *const *) {
    return CountObject(OpTable(AsNode(self))->GetTermCount(AsOp(AsNode(self)), 1));
}
static PyObject *py_GetTerm(PyObject *self, PyObject *const *argv) {
    Py_ssize_t i;
    if (PyRt_IndexAsSsize(argv[0], &i) < 0) return nullptr;
    return OpTable(AsNode(self))->GetTerm(AsOp(AsNode(self)), i, 1);
}

// Starts from a copy of the whole expression table, so sub-expression queries on operator chains
// keep the behaviour of CExpression.
static const COperatorExpression_Table kOperatorTable = {kCExpressionTable, Op_GetOperatorStr,
                                                         Op_GetTermCount, Op_GetTerm};

static PyRtFunctionDef kOperatorMethods[] = {
    PYRT_FUNC("GetOperatorStr", "operator_i", py_GetOperatorStr,
              "GetOperatorStr(operator_i)\n\nThe text of operator operator_i, or None."),
    PYRT_FUNC("GetTermCount", "", py_GetTermCount,
              "GetTermCount()\n\nThe number of operand terms."),
    PYRT_FUNC("GetTerm", "term_index", py_GetTerm,
              "GetTerm(term_index)\n\nOperand term term_index, or None."),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(COperatorExpression, CExpression, &kOperatorTable,
                       &COperatorExpression_Table_desc, kOperatorMethods, Py_TPFLAGS_BASETYPE,
                       "An operator chain, or the negation not x.")

}  // namespace duvadera::treeinspect::impl
