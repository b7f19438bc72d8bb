// Questions about expression nodes across classes: tuple, set and generator
// displays, the elements of a tuple display, where a node's tokens end, and
// the typed-literal instance names of the built-in classes.
#include "duvadera/symboldata.h"
#include "duvadera/treeinspect/internal.h"
#include "duvadera/utf8text.h"

namespace duvadera::treeinspect::impl {

// Classifies expression nodes by their opening bracket, child count and the text or class of their
// direct children, and unpacks tuple displays into element lists. The Python entry points check
// the argument's type first, though None passes that check and is handled separately. Bracket,
// count and child-text helpers are shared by the tests, and errors travel as null or a negative
// number with an exception set. The last part builds typed-literal names for built-in classes,
// independently of the tree.
static bool TextIs(PyObject *text, const char *ascii) {
    return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, ascii) == 0;
}

// The cast is unchecked: callers must already know that the node is a CAtom. They own the returned
// text.
static PyObject *BracketOf(CNode *atom) {
    return TableOf<CAtom_Table>(atom)->GetInitialBracket(reinterpret_cast<CAtom *>(atom), 0);
}

// A result of -1 is an error only when an exception is also set, so callers test both.
static Py_ssize_t CountOf(CNode *node) {
    return node->vtab->GetChildCount(node, 0);
}

// Whether some direct child's text is `text` (children must be nodes).
static int HasChildText(CNode *node, const char *text) {
    // Raises what iterating over None would raise in Python, so callers that may meet a leaf have
    // to test for it first.
    if (node->fChildren == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return -1;
    }
    PyRtRef kids(Py_NewRef(node->fChildren));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(kids.get()); ++i) {
        PyObject *child = PyList_GET_ITEM(kids.get(), i);
        if (child == Py_None) return RaiseNoneAttribute("fText"), -1;
        if (!IsNode(child)) return PyRt_RaiseCannotConvert(child, CNode_T);
        // Stops at the first match; children after it are not checked for None or a wrong type.
        if (TextIs(AsNode(child)->fText, text)) return 1;
    }
    return 0;
}

// Returns 1, 0, or -2 with an exception set. Parentheses are peeled off one layer per pass: "((a,
// b))" goes through two atoms to the list and finds a comma, giving 1. "(a)" ends at a node that
// is no list, giving 0, and "()" gives 1 at once. A bare "a, b" also counts, since the loop is
// simply skipped.
int IsTupleLiteralNodeImpl(CNode *node_in, int) {
    PyRtRef node(Py_NewRef(AsObj(node_in)));
    while (IsA(node.get(), CAtom_T)) {
        CNode *atom = AsNode(node.get());
        PyRtRef bracket(BracketOf(atom));
        if (!bracket) return -2;
        if (!TextIs(bracket.get(), "(")) return 0;
        Py_ssize_t n = CountOf(atom);
        if (n == -1 && PyErr_Occurred()) return -2;
        if (n == 2) return 1;
        // A parenthesised atom is expected to have two or three children. Any other count raises
        // when assertions are on and is taken as a tuple when they are off.
        if (n != 3) {
            if (PyRt_AssertionsEnabled()) return PyRt_RaiseAssertion(nullptr), -2;
            return 1;
        }
        PyObject *inner = NodeChildAt(atom, 1);
        if (!inner) return -2;
        // The inner node is already owned, so letting go of the outer atom here cannot free it.
        node.reset(inner);
    }
    if (!IsA(node.get(), CTestListStarExpr_T)) return 0;
    CNode *list = AsNode(node.get());
    Py_ssize_t n = CountOf(list);
    if (n == -1 && PyErr_Occurred()) return -2;
    if (n == 0) return 0;
    int r = HasChildText(list, ",");
    // Translates the helper's -1 into this function's error value.
    return r < 0 ? -2 : r;
}

static PyObject *py_IsTupleLiteralNode(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false)) return nullptr;
    int r = IsTupleLiteralNodeImpl(AsNode(argv[0]), 0);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

// Returns a new list of elements, None when the node is not a parenthesised atom, or null on
// error. Simple parentheses are dropped first. "()" gives an empty list and "(a, b)" gives two
// items, while a middle node that is not a CTestListStarExpr becomes a list of one.
PyObject *ExpandSeqLiteral(PyObject *node_in) {
    PyRtRef node(DropSimpleParensImpl(node_in));
    if (!node) return nullptr;
    if (node.get() != Py_None && !IsNode(node.get()))
        return PyRt_RaiseCannotConvert(node.get(), CNode_T), nullptr;
    if (!IsA(node.get(), CAtom_T)) Py_RETURN_NONE;
    CNode *atom = AsNode(node.get());
    PyRtRef open(atom->vtab->GetChildText(atom, 0, 0));
    if (!open) return nullptr;
    if (!TextIs(open.get(), "(")) Py_RETURN_NONE;
    Py_ssize_t n = CountOf(atom);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (n == 2) return PyList_New(0);
    PyRtRef middle(atom->vtab->GetChild(atom, 1, 0));
    if (!middle) return nullptr;
    if (!IsA(middle.get(), CTestListStarExpr_T)) {
        PyObject *alone = PyList_New(1);
        // PyList_SET_ITEM takes over the reference, hence the release. If the list could not be
        // created, middle still owns the node and frees it.
        if (alone) PyList_SET_ITEM(alone, 0, middle.release());
        return alone;
    }
    // Count and items are fetched by Python method name, so overrides in Python subclasses are
    // honoured.
    PyRtRef count_obj(PyObject_CallMethodNoArgs(middle.get(), PYRT_NAME("GetSubExprCount")));
    int count;
    if (!count_obj || PyRt_IntAsInt(count_obj.get(), &count) < 0) return nullptr;
    PyRtRef items(PyList_New(0));
    if (!items) return nullptr;
    PyObject *get = PYRT_NAME("GetSubExpr");
    for (int i = 0; i < count; ++i) {
        PyRtRef index(PyLong_FromLong(i));
        // A failed index leaves item null, so one test covers both failures.
        PyRtRef item(index ? PyObject_CallMethodOneArg(middle.get(), get, index.get()) : nullptr);
        if (!item || PyList_Append(items.get(), item.get()) < 0) return nullptr;
    }
    return items.release();
}

static PyObject *py_IsSetLiteral(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CAtom_T, true, "atom_node", false)) return nullptr;
    if (argv[0] == Py_None) return RaiseNoneAttribute("GetInitialBracket");
    CNode *atom = AsNode(argv[0]);
    PyRtRef bracket(BracketOf(atom));
    if (!bracket) return nullptr;
    if (!TextIs(bracket.get(), "{")) Py_RETURN_FALSE;
    Py_ssize_t n = CountOf(atom);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    // "{}" has two children and is an empty dict, so it is not a set.
    if (n != 3) Py_RETURN_FALSE;
    PyRtRef middle(NodeChildAt(atom, 1));
    if (!middle) return nullptr;
    if (middle.get() == Py_None) return RaiseNoneAttribute("fChildren");
    // A middle node without children is a single element, as in "{a}". Testing it here also keeps
    // HasChildText from raising on None.
    if (AsNode(middle.get())->fChildren == Py_None) Py_RETURN_TRUE;
    // A dict display carries ":" between key and value, or "**" before an
    // unpacked mapping («{**a}» has no ":").
    int colon = HasChildText(AsNode(middle.get()), ":");
    // Only direct children are compared, so the colon in "{x[1:2], y}" does not make it a dict. An
    // error from the first search skips the second and is returned below.
    if (colon == 0) colon = HasChildText(AsNode(middle.get()), "**");
    return colon < 0 ? nullptr : PyBool_FromLong(!colon);
}

static PyObject *py_IsGenExpression(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CAtom_T, true, "atom_node", false)) return nullptr;
    if (argv[0] == Py_None) return RaiseNoneAttribute("fChildren");
    CNode *atom = AsNode(argv[0]);
    if (atom->fChildren == Py_None) return RaiseNoneLen();
    // Both brackets and one middle node are required, which rules out "()" before the bracket is
    // read.
    if (PyList_GET_SIZE(atom->fChildren) != 3) Py_RETURN_FALSE;
    PyRtRef bracket(BracketOf(atom));
    if (!bracket) return nullptr;
    if (!TextIs(bracket.get(), "(")) Py_RETURN_FALSE;
    PyRtRef middle(NodeChildAt(atom, 1));
    if (!middle) return nullptr;
    if (middle.get() == Py_None) return RaiseNoneAttribute("GetChildCount");
    CNode *m = AsNode(middle.get());
    Py_ssize_t n = CountOf(m);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    // A generator expression's middle node is its element followed by the
    // comprehension clause; the clause holds the "for".
    if (n < 2) Py_RETURN_FALSE;
    // In "(x for x in y)" child 1 is the comprehension clause; in "(a, b)" it is the comma, so the
    // class test tells them apart.
    PyRtRef clause(ChildAt(m, 1));
    if (!clause) return nullptr;
    return PyBool_FromLong(IsA(clause.get(), CCompForNode_T));
}

// Follows the last child down to a leaf and adds one to that leaf's fContext: if the final leaf
// has 7, the result is 8. A None met on the way raises.
static PyObject *py_GetTokenEndIndex(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false)) return nullptr;
    PyRtRef node(Py_NewRef(argv[0]));
    for (;;) {
        if (node.get() == Py_None) return RaiseNoneAttribute("GetChildCount");
        Py_ssize_t n = CountOf(AsNode(node.get()));
        if (n == -1 && PyErr_Occurred()) return nullptr;
        if (n == 0) break;
        PyObject *last = NodeChildAt(AsNode(node.get()), -1);
        if (!last) return nullptr;
        node.reset(last);
    }
    PyRtRef one(PyLong_FromLong(1));
    // fContext is a Python object, so the sum uses Python arithmetic and is converted to a C
    // integer only afterwards.
    PyRtRef end(one ? PyNumber_Add(AsNode(node.get())->fContext, one.get()) : nullptr);
    Py_ssize_t index;
    if (!end || PyRt_IndexAsSsize(end.get(), &index) < 0) return nullptr;
    return PyLong_FromSsize_t(index);
}

// Adds scope name indices to the class name, derives the instance name from that, and returns it
// as UTF-8 bytes behind gLiteralPrefix.
static PyObject *py_GetBuiltinInstanceName(PyObject *, PyObject *const *argv) {
    PyRtRef indexed(duvadera::symboldata::EnsureScopeNameIndicies(argv[0]));
    PyRtRef name(indexed ? duvadera::symboldata::GetInstanceNameForClass(indexed.get()) : nullptr);
    if (!name) return nullptr;
    static const duvadera::utf8text::OptRange kWhole = {0, 0, 0};
    PyRtRef bytes(duvadera::utf8text::AsUtf8(name.get(), &kWhole));
    if (!bytes) return nullptr;
    // PyBytes_Concat consumes the reference it is given, so the shared prefix needs an extra one.
    // On failure it sets result to null, which is then returned as the error.
    PyObject *result = Py_NewRef(gLiteralPrefix);
    PyBytes_Concat(&result, bytes.get());
    return result;
}

PyRtFunctionDef kExprTestFunctions[] = {
    PYRT_FUNC("GetTokenEndIndex", "node", py_GetTokenEndIndex,
              "GetTokenEndIndex(node)\n\nThe index of the token after the node."),
    PYRT_FUNC("IsSetLiteral", "atom_node", py_IsSetLiteral,
              "IsSetLiteral(atom_node)\n\nWhether a brace display is a set display."),
    PYRT_FUNC("IsGenExpression", "atom_node", py_IsGenExpression,
              "IsGenExpression(atom_node)\n\nWhether a parenthesised atom is a generator "
              "expression."),
    PYRT_FUNC("IsTupleLiteralNode", "node", py_IsTupleLiteralNode,
              "IsTupleLiteralNode(node)\n\nWhether the node is a tuple display."),
    PYRT_FUNC_END};

// Gives C++ callers the same test, argument check included, as 1, 0 or -1 with an exception set.
int IsSetLiteralImpl(PyObject *atom_node) {
    PyObject *argv[1] = {atom_node};
    PyRtRef r(py_IsSetLiteral(nullptr, argv));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

PyRtFunctionDef kInstanceNameFunctions[] = {
    PYRT_FUNC("_GetBuiltinInstanceName", "cls_name", py_GetBuiltinInstanceName,
              "_GetBuiltinInstanceName(cls_name)\n\nThe typed-literal info of a built-in "
              "class's instances."),
    PYRT_FUNC_END};

}  // namespace duvadera::treeinspect::impl
