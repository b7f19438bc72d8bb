// Primary expressions and the nodes that bind or produce values: CPower,
// CAtomExpr, CTrailer, CFactorExpr, CStarExpression, CNamedExpr,
// CLambdaExpr, CYieldExpr and the yield operand CYieldArg.
#include "duvadera/treeinspect/internal.h"

namespace duvadera::treeinspect::impl {

// Tells whether a text object equals an ASCII string. The PyUnicode_Check comes first because
// PyUnicode_CompareWithASCIIString requires a str; a None or other non-str text therefore counts
// as no match and raises nothing. The reference stays with the caller.
static bool TextIs(PyObject *text, const char *ascii) {
    return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, ascii) == 0;
}

// ---------------------------------------------------------------------------
// CAtomExpr

static const CAtomExpr_Table *AtomExprTable(CNode *n) {
    // Precondition: n is a CAtomExpr or derives from it, since the table is read as a
    // CAtomExpr_Table without a check here.
    return TableOf<CAtomExpr_Table>(n);
}

// Declared early because the slot functions below pass these wrappers to their override checks,
// while the wrappers in turn call the slots through the table.
static PyObject *py_GetPrefix(PyObject *self, PyObject *const *);
static PyObject *py_AtomExprGetAtom(PyObject *self, PyObject *const *);
static PyObject *py_AtomExprGetTrailers(PyObject *self, PyObject *const *);

// Child 0 is a prefix when it is the keyword leaf await and child 1 is not a trailer. For await
// f(x), the children [await, f, (x)] give the await leaf. For [await, (x)] the answer is None,
// because await is then itself the atom being called.
static PyObject *AtomExpr_GetPrefix(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetPrefix", py_GetPrefix, 0, 0, nullptr, ResultAsNode)
    Py_ssize_t n = self->vtab->GetChildCount(self, 0);
    // A count of -1 means failure only together with a pending Python error, hence the double
    // test; without an error it falls through to the None case below.
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (n < 2) Py_RETURN_NONE;
    PyRtRef first(ChildAt(self, 0));
    PyRtRef second(first ? ChildAt(self, 1) : nullptr);
    // The second child is fetched only when the first arrived, so this one test covers the failure
    // of either.
    if (!second) return nullptr;
    if (IsA(first.get(), CKeywordLiteral_T) && TextIs(AsNode(first.get())->fText, "await") &&
        !IsA(second.get(), CTrailer_T))
        return first.release();
    Py_RETURN_NONE;
}

// 1 or 2 when the node has a prefix, else 0 (-1 on error): where the atom is.
static int AtomIndex(CNode *self) {
    // Goes through the table with skip_dispatch 0, so a subclass that overrides GetPrefix also
    // shifts where GetAtom and GetTrailers look.
    PyRtRef prefix(AtomExprTable(self)->GetPrefix(self, 0));
    if (!prefix) return -1;
    // Whatever GetPrefix returns other than None counts as one leading child, which puts the atom
    // at index 1.
    return prefix.get() == Py_None ? 0 : 1;
}

// The atom is the child just after the prefix, if there is one: index 1 in [await, f, (x)], index
// 0 in [f, (x)]. A node whose children are None answers None before the prefix is asked for.
static PyObject *AtomExpr_GetAtom(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetAtom", py_AtomExprGetAtom, 0, 0, nullptr, ResultAsNode)
    if (self->fChildren == Py_None) Py_RETURN_NONE;
    int index = AtomIndex(self);
    return index < 0 ? nullptr : ChildAt(self, index);
}

// Returns a new list, so a caller may change it without touching the node; the trailer nodes in it
// are shared. A node whose children are None gives an empty list.
static PyObject *AtomExpr_GetTrailers(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetTrailers", py_AtomExprGetTrailers, 0, 0, nullptr, ResultUnchanged)
    if (self->fChildren == Py_None) return PyList_New(0);
    int index = AtomIndex(self);
    if (index < 0) return nullptr;
    // Tested a second time because AtomIndex may run a Python override of GetPrefix, which can set
    // fChildren to None. PyList_GET_SIZE makes no check of its own, so it must not see None.
    if (self->fChildren == Py_None) return RaiseNoneSubscript();
    Py_ssize_t n = PyList_GET_SIZE(self->fChildren);
    // The start is clamped to n. [await, f, (x)] has index 1 and n 3, so the slice is 2 to 3 and
    // holds (x); [f] has index 0 and n 1, so the slice is 1 to 1 and is empty.
    return PyList_GetSlice(self->fChildren, index + 1 < n ? index + 1 : n, n);
}

// Entry point for calls from Python. It passes skip_dispatch 1 because Python has already picked
// this implementation by attribute lookup; looking for an override again would send an override
// that calls its base method back to itself.
static PyObject *py_GetPrefix(PyObject *self, PyObject *const *) {
    return AtomExprTable(AsNode(self))->GetPrefix(AsNode(self), 1);
}
static PyObject *py_AtomExprGetAtom(PyObject *self, PyObject *const *) {
    return AtomExprTable(AsNode(self))->GetAtom(AsNode(self), 1);
}
static PyObject *py_AtomExprGetTrailers(PyObject *self, PyObject *const *) {
    return AtomExprTable(AsNode(self))->GetTrailers(AsNode(self), 1);
}

// The initializer fills the slots by position: the CExpression table first, then the added slots
// in the order in which CAtomExpr_Table declares them. Swapping GetPrefix and GetAtom would still
// compile, as their signatures are the same.
static const CAtomExpr_Table kAtomExprTable = {kCExpressionTable, AtomExpr_GetPrefix,
                                               AtomExpr_GetAtom, AtomExpr_GetTrailers};

static PyRtFunctionDef kAtomExprMethods[] = {
    PYRT_FUNC("GetPrefix", "", py_GetPrefix, "GetPrefix()\n\nThe await keyword leaf, or None."),
    PYRT_FUNC("GetAtom", "", py_AtomExprGetAtom, "GetAtom()\n\nThe atom."),
    PYRT_FUNC("GetTrailers", "", py_AtomExprGetTrailers,
              "GetTrailers()\n\nA new list of the trailers."),
    PYRT_FUNC_END};

// Py_TPFLAGS_BASETYPE lets Python code subclass this type, which is why its slots carry a
// skip_dispatch argument and look for overrides.
TREEINSPECT_NODE_CLASS(CAtomExpr, CExpression, &kAtomExprTable, &CAtomExpr_Table_desc,
                       kAtomExprMethods, Py_TPFLAGS_BASETYPE,
                       "An atom with its await prefix and trailers.")

// ---------------------------------------------------------------------------
// CPower (no subclasses, so no dispatch)

static PyObject *Power_GetAtom(CNode *self) {
    // Held in a PyRtRef so that the child stays alive during the GetAtom call below, which may run
    // Python code.
    PyRtRef first(ChildAt(self, 0));
    if (!first) return nullptr;
    if (!IsA(first.get(), CAtomExpr_T)) return first.release();
    CNode *ae = AsNode(first.get());
    return AtomExprTable(ae)->GetAtom(ae, 0);
}

// With a CAtomExpr as child 0 the trailers are its own. Otherwise they are direct children of the
// power node, from child 1 up to the ** leaf: [a, .b, (c), **, d] gives [.b, (c)]. Without a **
// the rest of the children are taken.
static PyObject *Power_GetTrailers(CNode *self) {
    PyRtRef first(ChildAt(self, 0));
    if (!first) return nullptr;
    if (IsA(first.get(), CAtomExpr_T)) {
        CNode *ae = AsNode(first.get());
        return AtomExprTable(ae)->GetTrailers(ae, 0);
    }
    PyRtRef trailers(PyList_New(0));
    if (!trailers) return nullptr;
    // An own reference keeps this list alive for the whole loop even if the node's fChildren is
    // replaced meanwhile. The size is read again on every pass, so a list that shrinks is not read
    // past its end.
    PyRtRef kids(Py_NewRef(self->fChildren));
    for (Py_ssize_t i = 1; i < PyList_GET_SIZE(kids.get()); ++i) {
        PyObject *child = PyList_GET_ITEM(kids.get(), i);
        // The unchecked field read below needs a real node, so None and foreign objects raise here
        // instead of being skipped.
        if (child == Py_None) return RaiseNoneAttribute("fText");
        if (!IsNode(child)) return PyRt_RaiseCannotConvert(child, CNode_T), nullptr;
        if (TextIs(AsNode(child)->fText, "**")) break;
        // The child is a borrowed reference; PyList_Append takes its own, so nothing is released
        // here.
        if (PyList_Append(trailers.get(), child) < 0) return nullptr;
    }
    return trailers.release();
}

// Looks for a child whose text is ** and, if there is one, returns the last child: [a, .b, **, c]
// gives c. Counting from the end avoids having to know how many trailers stand before the
// operator.
static PyObject *Power_GetExponentNode(CNode *self) {
    PyObject *power = PYRT_NAME("**");
    if (!power) return nullptr;
    int has = self->vtab->_DoesChildTextMatch(self, power, 0);
    // The match result has three outcomes: negative for an error, which must become null, zero for
    // no operator, which becomes None, and positive for a match.
    if (has <= 0) return has < 0 ? nullptr : Py_NewRef(Py_None);
    return ChildAt(self, -1);
}

// No skip_dispatch is passed here or in the two wrappers below, since the CPower slots look for no
// overrides.
static PyObject *py_PowerGetAtom(PyObject *self, PyObject *const *) {
    return TableOf<CPower_Table>(AsNode(self))->GetAtom(AsNode(self));
}
static PyObject *py_PowerGetTrailers(PyObject *self, PyObject *const *) {
    return TableOf<CPower_Table>(AsNode(self))->GetTrailers(AsNode(self));
}
static PyObject *py_GetExponentNode(PyObject *self, PyObject *const *) {
    return TableOf<CPower_Table>(AsNode(self))->GetExponentNode(AsNode(self));
}

static const CPower_Table kPowerTable = {kCExpressionTable, Power_GetAtom, Power_GetTrailers,
                                         Power_GetExponentNode};

static PyRtFunctionDef kPowerMethods[] = {
    PYRT_FUNC("GetAtom", "", py_PowerGetAtom, "GetAtom()\n\nThe atom, under either grammar."),
    PYRT_FUNC("GetTrailers", "", py_PowerGetTrailers,
              "GetTrailers()\n\nA new list of the trailers before **."),
    PYRT_FUNC("GetExponentNode", "", py_GetExponentNode,
              "GetExponentNode()\n\nThe exponent, or None."),
    PYRT_FUNC_END};

// The flags are 0, so Python cannot subclass CPower. Adding Py_TPFLAGS_BASETYPE would also require
// override checks in the slots, or C++ callers would miss a subclass's methods.
TREEINSPECT_NODE_CLASS(CPower, CExpression, &kPowerTable, &CPower_Table_desc, kPowerMethods, 0,
                       "A power expression; under the Python 2 grammar also the primary.")

// ---------------------------------------------------------------------------
// CTrailer: Python methods only.

static Py_ssize_t CountOf(CNode *self) {
    return self->vtab->GetChildCount(self, 0);
}

// An attribute trailer is exactly [., name]. An empty call [(, )] also has two children, so the
// text of the first one decides. The result is the name's text, not its leaf, as a new reference.
PyObject *TrailerDotName(CNode *self) {
    Py_ssize_t n = CountOf(self);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (n != 2) Py_RETURN_NONE;
    PyRtRef first(NodeChildAt(self, 0));
    if (!first) return nullptr;
    if (first.get() == Py_None || !TextIs(AsNode(first.get())->fText, ".")) Py_RETURN_NONE;
    PyRtRef name(NodeChildAt(self, 1));
    if (!name) return nullptr;
    // The second child must be a name leaf; this test also turns a None child into a None result
    // before AsNode is applied to it.
    if (!IsA(name.get(), CNameLiteral_T)) Py_RETURN_NONE;
    return Py_NewRef(AsNode(name.get())->fText);
}

// Three children starting with ( or [ put the content in the middle: [(, args, )] gives args. An
// empty call has two children and gives None, as does .name. The closing token is not looked at.
PyObject *TrailerNestedNode(CNode *self) {
    Py_ssize_t n = CountOf(self);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (n != 3) Py_RETURN_NONE;
    PyRtRef open(self->vtab->GetChildText(self, 0, 0));
    if (!open) return nullptr;
    if (!TextIs(open.get(), "(") && !TextIs(open.get(), "[")) Py_RETURN_NONE;
    return ChildAt(self, 1);
}

// Returns the first child's text as it stands, without checking that it is one of the three
// openers. Unlike the two functions above, it raises on a node without children instead of
// answering None.
PyObject *TrailerInitialToken(CNode *self) {
    Py_ssize_t n = CountOf(self);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (n == 0) {
        PyErr_SetString(PyExc_ValueError, "Trailer node with no children");
        return nullptr;
    }
    PyRtRef first(NodeChildAt(self, 0));
    if (!first) return nullptr;
    if (first.get() == Py_None) return RaiseNoneAttribute("fText");
    return Py_NewRef(AsNode(first.get())->fText);
}

// The trailer wrappers call the functions directly, as CTrailer adds no slots to the CNode table.
// C++ code calling TrailerDotName and its siblings therefore does not see a Python subclass's
// override.
static PyObject *py_GetDotName(PyObject *self, PyObject *const *) {
    return TrailerDotName(AsNode(self));
}
static PyObject *py_GetNestedNode(PyObject *self, PyObject *const *) {
    return TrailerNestedNode(AsNode(self));
}
static PyObject *py_GetInitialToken(PyObject *self, PyObject *const *) {
    return TrailerInitialToken(AsNode(self));
}

static PyRtFunctionDef kTrailerMethods[] = {
    PYRT_FUNC("GetDotName", "", py_GetDotName,
              "GetDotName()\n\nThe name after the dot of an attribute trailer, or None."),
    PYRT_FUNC("GetNestedNode", "", py_GetNestedNode,
              "GetNestedNode()\n\nThe arguments of a call or the subscript, or None."),
    PYRT_FUNC("GetInitialToken", "", py_GetInitialToken,
              "GetInitialToken()\n\nThe opening token: '.', '(' or '['."),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CTrailer, CNode, &kCNodeTable, &CNode_Table_desc, kTrailerMethods,
                       Py_TPFLAGS_BASETYPE, "One attribute access, call or subscription.")

// ---------------------------------------------------------------------------
// CFactorExpr

static PyObject *py_GetUnaryOperator(PyObject *self, PyObject *const *);

// The operator is the text of child 0: [-, x] gives "-". Any other text, or one that is not a str,
// gives None rather than an error.
static PyObject *Factor_GetUnaryOperator(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetUnaryOperator", py_GetUnaryOperator, 0, 0, nullptr, ResultAsText)
    PyRtRef op(self->vtab->GetChildText(self, 0, 0));
    if (!op) return nullptr;
    if (TextIs(op.get(), "+") || TextIs(op.get(), "-") || TextIs(op.get(), "~"))
        return op.release();
    Py_RETURN_NONE;
}

static PyObject *py_GetUnaryOperator(PyObject *self, PyObject *const *) {
    return TableOf<CFactorExpr_Table>(AsNode(self))->GetUnaryOperator(AsNode(self), 1);
}

static const CFactorExpr_Table kFactorTable = {kCExpressionTable, Factor_GetUnaryOperator};

static PyRtFunctionDef kFactorMethods[] = {
    PYRT_FUNC("GetUnaryOperator", "", py_GetUnaryOperator,
              "GetUnaryOperator()\n\n'+', '-' or '~', or None."),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CFactorExpr, CExpression, &kFactorTable, &CFactorExpr_Table_desc,
                       kFactorMethods, Py_TPFLAGS_BASETYPE, "A unary plus, minus or inversion.")

// ---------------------------------------------------------------------------
// CStarExpression

static PyObject *py_GetStarredExpression(PyObject *self, PyObject *const *);

// The operand is child 1, after the star: [*, x] gives x. It passes through ResultAsExpression
// just as an override's answer does, so both routes are held to the same result type.
static PyObject *Star_GetStarredExpression(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetStarredExpression", py_GetStarredExpression, 0, 0, nullptr,
                       ResultAsExpression)
    return ResultAsExpression(ChildAt(self, 1));
}

static PyObject *py_GetStarredExpression(PyObject *self, PyObject *const *) {
    return TableOf<CStarExpression_Table>(AsNode(self))->GetStarredExpression(AsNode(self), 1);
}

static const CStarExpression_Table kStarTable = {kCExpressionTable, Star_GetStarredExpression};

static PyRtFunctionDef kStarMethods[] = {
    PYRT_FUNC("GetStarredExpression", "", py_GetStarredExpression,
              "GetStarredExpression()\n\nThe expression after the star."),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CStarExpression, CExpression, &kStarTable, &CStarExpression_Table_desc,
                       kStarMethods, Py_TPFLAGS_BASETYPE, "A starred expression.")

// ---------------------------------------------------------------------------
// CNamedExpr (no subclasses)

static PyObject *Named_GetAssignedName(CNode *self) {
    return ChildAt(self, 0);
}
static PyObject *Named_GetRightHandExpression(CNode *self) {
    return ChildAt(self, 2);
}
static PyObject *py_GetAssignedName(PyObject *self, PyObject *const *) {
    return TableOf<CNamedExpr_Table>(AsNode(self))->GetAssignedName(AsNode(self));
}
static PyObject *py_GetRightHandExpression(PyObject *self, PyObject *const *) {
    return TableOf<CNamedExpr_Table>(AsNode(self))->GetRightHandExpression(AsNode(self));
}

static const CNamedExpr_Table kNamedTable = {kCExpressionTable, Named_GetAssignedName,
                                             Named_GetRightHandExpression};

static PyRtFunctionDef kNamedMethods[] = {
    PYRT_FUNC("GetAssignedName", "", py_GetAssignedName, "GetAssignedName()\n\nThe target."),
    PYRT_FUNC("GetRightHandExpression", "", py_GetRightHandExpression,
              "GetRightHandExpression()\n\nThe value."),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CNamedExpr, CExpression, &kNamedTable, &CNamedExpr_Table_desc, kNamedMethods,
                       0, "An assignment expression.")

// ---------------------------------------------------------------------------
// CLambdaExpr: table only, so any attribute of a slot's name overrides it.

static PyObject *Lambda_GetArgumentsNode(CNode *self, int skip_dispatch) {
    // CLambdaExpr has no Python method table, so there is no wrapper to name here;
    // PYRT_HIDDEN_SLOT stands in its place.
    TI_OVERRIDE_OBJECT(self, "GetArgumentsNode", PYRT_HIDDEN_SLOT, 0, 0, nullptr, ResultAsNode)
    PyRtRef colon(self->vtab->GetChildText(self, 1, 0));
    if (!colon) return nullptr;
    if (TextIs(colon.get(), ":")) Py_RETURN_NONE;
    return NodeChildAt(self, 1);
}

// The body is taken from the end because its index depends on the arguments: 2 in [lambda, :,
// body], 3 in [lambda, args, :, body].
static PyObject *Lambda_GetBodyExpr(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetBodyExpr", PYRT_HIDDEN_SLOT, 0, 0, nullptr, ResultAsNode)
    return NodeChildAt(self, -1);
}

static const CLambdaExpr_Table kLambdaTable = {kCExpressionTable, Lambda_GetArgumentsNode,
                                               Lambda_GetBodyExpr};

TREEINSPECT_NODE_CLASS(CLambdaExpr, CExpression, &kLambdaTable, &CLambdaExpr_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, "A lambda.")

// ---------------------------------------------------------------------------
// CYieldArg ("from" and the operand) and CYieldExpr

static const CYieldArg_Table *ArgTable(CNode *n) {
    return TableOf<CYieldArg_Table>(n);
}

static PyObject *py_YieldArgGetValue(PyObject *self, PyObject *const *);
static PyObject *py_YieldArgIsYieldFrom(PyObject *self, PyObject *const *);
static PyObject *py_YieldGetValue(PyObject *self, PyObject *const *);
static PyObject *py_YieldIsYieldFrom(PyObject *self, PyObject *const *);

// With two or more children the operand follows the from keyword: [from, x] gives child 1. With
// fewer, child 0 is the value.
static PyObject *YieldArg_GetValue(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetValue", py_YieldArgGetValue, 0, 0, nullptr, ResultAsNode)
    Py_ssize_t n = ChildCountOrRaise(self);
    if (n < 0) return nullptr;
    return ChildAt(self, n >= 2 ? 1 : 0);
}

// Answers 1, 0 or -1 for an error. Two children are required, so a lone child is not taken for a
// yield from, whatever its text.
static int YieldArg_IsYieldFrom(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_TRUTH(self, "IsYieldFrom", py_YieldArgIsYieldFrom, 0, 0, nullptr)
    Py_ssize_t n = ChildCountOrRaise(self);
    if (n < 2) return n < 0 ? -1 : 0;
    PyRtRef first(NodeChildAt(self, 0));
    if (!first) return -1;
    // The type test must come first: it keeps AsNode from being applied to a child that is no
    // node.
    return IsA(first.get(), CKeywordLiteral_T) && TextIs(AsNode(first.get())->fText, "from");
}

// Child 1 of a yield expression (new reference), Py_None when it has fewer
// than two children; null on error.
static PyObject *YieldOperand(CNode *self) {
    Py_ssize_t n = ChildCountOrRaise(self);
    if (n < 0) return nullptr;
    if (n < 2) return Py_NewRef(Py_None);
    return NodeChildAt(self, 1);
}

// For [yield, x] the answer is x. For yield from x, child 1 is a CYieldArg holding [from, x], and
// that node is asked for its value, again x. A bare yield gives None.
static PyObject *Yield_GetValue(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetValue", py_YieldGetValue, 0, 0, nullptr, ResultAsNode)
    PyRtRef operand(YieldOperand(self));
    // This return serves three cases: null after an error, None for a missing operand, and an
    // operand that is itself the value.
    if (!operand || !IsA(operand.get(), CYieldArg_T)) return operand.release();
    CNode *arg = AsNode(operand.get());
    return ArgTable(arg)->GetValue(arg, 0);
}

// Only a CYieldArg operand can make this true; a plain value or a missing operand gives 0. The
// decision is left to the operand's own slot, so an override there counts here too.
static int Yield_IsYieldFrom(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_TRUTH(self, "IsYieldFrom", py_YieldIsYieldFrom, 0, 0, nullptr)
    PyRtRef operand(YieldOperand(self));
    if (!operand) return -1;
    if (!IsA(operand.get(), CYieldArg_T)) return 0;
    CNode *arg = AsNode(operand.get());
    return ArgTable(arg)->IsYieldFrom(arg, 0);
}

static PyObject *py_YieldArgGetValue(PyObject *self, PyObject *const *) {
    return ArgTable(AsNode(self))->GetValue(AsNode(self), 1);
}
// The slot's answer is a C int with -1 for an error, so it goes through TruthObject to become a
// Python object.
static PyObject *py_YieldArgIsYieldFrom(PyObject *self, PyObject *const *) {
    return TruthObject(ArgTable(AsNode(self))->IsYieldFrom(AsNode(self), 1));
}
static PyObject *py_YieldGetValue(PyObject *self, PyObject *const *) {
    return TableOf<CYieldExpr_Table>(AsNode(self))->GetValue(AsNode(self), 1);
}
static PyObject *py_YieldIsYieldFrom(PyObject *self, PyObject *const *) {
    return TruthObject(TableOf<CYieldExpr_Table>(AsNode(self))->IsYieldFrom(AsNode(self), 1));
}

// Starts from the CNode table while the CYieldExpr table below starts from the CExpression one.
// The base must match the parent class named in each TREEINSPECT_NODE_CLASS.
static const CYieldArg_Table kYieldArgTable = {kCNodeTable, YieldArg_GetValue,
                                               YieldArg_IsYieldFrom};
static const CYieldExpr_Table kYieldTable = {kCExpressionTable, Yield_GetValue, Yield_IsYieldFrom};

static PyRtFunctionDef kYieldArgMethods[] = {
    PYRT_FUNC("GetValue", "", py_YieldArgGetValue, nullptr),
    PYRT_FUNC("IsYieldFrom", "", py_YieldArgIsYieldFrom, nullptr), PYRT_FUNC_END};
static PyRtFunctionDef kYieldMethods[] = {
    PYRT_FUNC("GetValue", "", py_YieldGetValue, "GetValue()\n\nThe yielded value, or None."),
    PYRT_FUNC("IsYieldFrom", "", py_YieldIsYieldFrom,
              "IsYieldFrom()\n\nWhether this is a yield from."),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CYieldArg, CNode, &kYieldArgTable, &CYieldArg_Table_desc, kYieldArgMethods,
                       Py_TPFLAGS_BASETYPE, "The operand of yield from.")
TREEINSPECT_NODE_CLASS(CYieldExpr, CExpression, &kYieldTable, &CYieldExpr_Table_desc, kYieldMethods,
                       Py_TPFLAGS_BASETYPE, "A yield expression.")

}  // namespace duvadera::treeinspect::impl
