// duvadera.treeinspect: case patterns, by recursive descent over half-open
// token ranges of the clause. Every rejected pattern ends in one
// "Invalid syntax" error at a definite token; every descent passes through
// NodeForPattern, whose recursion guard turns deep nesting into
// RecursionError. Each level scans its range for separators, so the work is
// quadratic in the nesting depth, which the guard bounds.
#include "duvadera/treeinspect/matchcase.h"

namespace duvadera::treeinspect::impl {

// Builds the syntax tree of one case pattern, keeping its tokens as leaves in source order.
// NodeForPattern picks the form from the first token and the separators it finds, and the helpers
// for sequences, mappings and classes hand each item's subrange back to it. Indexes are positions
// in the parser's whole token sequence; a range only limits the scan. Children gather in a list
// that NewPattern moves into the finished node, so an early return frees a half-built pattern.
// Failure travels up as null or -1 with the Python error pending. The enumerators are compared
// with MatchCaseTokenId results and must agree with them.
enum : int { kIdName = 1, kIdNumber = 2, kIdString = 3 };

using Parser = CMatchCaseStatementParser;

// Whether token i is `text`: 1, 0, or -1 with an error set.
static int TokIs(Parser *self, Py_ssize_t i, const char *text) {
    PyObject *t = TokenAt(self, i);
    return t ? TokenIs(t, text) : -1;
}

// The token id of token i, -1 with an error set.
static int TokId(Parser *self, Py_ssize_t i) {
    PyObject *t = TokenAt(self, i);
    return t ? MatchCaseTokenId(t) : -1;
}

// Gives the index of the first match, -1 when there is none and -2 with an error set. Callers must
// test for -2 before taking a negative result to mean "not found".
static Py_ssize_t Find(Parser *self, const char *text, Py_ssize_t start, Py_ssize_t end) {
    PyRtRef t(PyUnicode_FromString(text));
    return t ? TableOf(self)->_NonNestedFindTokenIndex(self, t.get(), start, end) : -2;
}

// Appends the leaf of token i: 0, or -1 with an error set.
static int AppendLeaf(Parser *self, PyObject *children, Py_ssize_t i) {
    PyRtRef leaf(TableOf(self)->_TokNode(self, i));
    return leaf ? PyList_Append(children, leaf.get()) : -1;
}

// Appends `node` (a new reference, null passing an error through).
static int AppendNode(PyObject *children, PyObject *node) {
    // Taking ownership here lets a caller nest the call that builds the node: the list adds its
    // own reference and hold drops the original, on success and on failure alike.
    PyRtRef hold(node);
    return hold ? PyList_Append(children, node) : -1;
}

// A pattern node of class `cls` holding `children` (a new reference).
static PyObject *NewPattern(PyTypeObject *cls, PyRtRef &children) {
    PyRtRef node(PyObject_CallNoArgs(AsObj(cls)));
    if (!node) return nullptr;
    // The list moves into the node only once the node exists. If construction fails, the caller's
    // PyRtRef still owns the list and frees it.
    Py_SETREF(AsNode(node.get())->fChildren, children.release());
    return node.release();
}

// Tries the forms from loosest to tightest binding: "as", then "|", then brackets, then single
// tokens, numbers and names. The order matters: "[a] | b" must be split at the bar before its
// first token is taken for the start of a sequence. allow_as is 0 for the left side of "as" and
// for each alternative, and 1 again inside brackets.
static PyObject *NodeForPattern(Parser *self, Py_ssize_t start, Py_ssize_t end, int allow_as) {
    PyRtRecursionGuard guard(" while parsing a case pattern");
    if (!guard.ok()) return nullptr;
    const CMatchCaseStatementParser_Table *t = TableOf(self);
    // Reading the id first makes a missing start token fail here, so the later lookup of the same
    // token needs no null test.
    int id = TokId(self, start);
    if (id < 0) return nullptr;
    PyRtRef children(PyList_New(0));
    if (!children) return nullptr;
    // P as name
    if (start + 2 < end && allow_as) {
        // An "as" can only be the second-last token of a range of three or more. In "a | b as c"
        // over [0, 5) it is token 3, so [0, 3) is parsed as the inner pattern and the name binds
        // the whole alternation. In "a as b | c" token 3 is the bar, and the alternative [0, 3) is
        // then rejected at its "as".
        int is_as = TokIs(self, end - 2, "as");
        if (is_as < 0) return nullptr;
        if (is_as) {
            if (AppendNode(children.get(), NodeForPattern(self, start, end - 2, 0)) < 0)
                return nullptr;
            int name_id = TokId(self, end - 1);
            if (name_id < 0) return nullptr;
            if (name_id != kIdName) return RaiseInvalidSyntaxAt(self, end - 1);
            if (AppendLeaf(self, children.get(), end - 2) < 0 ||
                AppendLeaf(self, children.get(), end - 1) < 0)
                return nullptr;
            return NewPattern(CPatternNode_T, children);
        }
    }
    // P | P ...
    Py_ssize_t bar = Find(self, "|", start, end);
    if (bar == -2) return nullptr;
    if (bar >= 0) {
        // For "1 | 2" over [0, 3) the turns parse [0, 1) and [2, 3), with bar at 1 and then -1.
        // The last turn leaves i at end + 1 and still searches once more, so the search must
        // answer a start beyond end without an error.
        for (Py_ssize_t i = start; i < end;) {
            Py_ssize_t alt_end = bar >= 0 ? bar : end;
            if (AppendNode(children.get(), NodeForPattern(self, i, alt_end, 0)) < 0) return nullptr;
            if (bar >= 0 && AppendLeaf(self, children.get(), bar) < 0) return nullptr;
            i = alt_end + 1;
            if ((bar = Find(self, "|", i, end)) == -2) return nullptr;
        }
        return NewPattern(CPatternNode_T, children);
    }
    PyObject *first = TokenAt(self, start);  // known to exist
    if (TokenIs(first, "[")) return t->_NodeForSequencePattern(self, start, end);
    if (TokenIs(first, "(")) {
        // A comma is what tells a sequence from a grouping: "(a, b)" and "(a,)" go to the sequence
        // parser, while "(a)" falls through to the parenthesized form below.
        Py_ssize_t comma = Find(self, ",", start + 1, end);
        if (comma == -2) return nullptr;
        if (comma >= 0) return t->_NodeForSequencePattern(self, start, end);
    }
    if (TokenIs(first, "{")) return t->_NodeForMappingPattern(self, start, end);
    // ( P )
    if (TokenIs(first, "(")) {
        // The inner pattern is parsed before the closing token is tested, so an error inside the
        // parentheses is the one reported.
        PyRtRef inner(NodeForPattern(self, start + 1, end - 1, 1));
        if (!inner) return nullptr;
        int closed = TokIs(self, end - 1, ")");
        if (closed < 0) return nullptr;
        if (!closed) return RaiseInvalidSyntaxAt(self, end - 1);
        // inner is already owned by its PyRtRef, so it is appended directly; AppendNode would
        // release the same reference a second time.
        if (AppendLeaf(self, children.get(), start) < 0 ||
            PyList_Append(children.get(), inner.get()) < 0 ||
            AppendLeaf(self, children.get(), end - 1) < 0)
            return nullptr;
        return NewPattern(CPatternNode_T, children);
    }
    if (start + 1 == end) {
        // A lone name, number or string is returned as a bare leaf with no pattern node around it,
        // so callers cannot assume that the result is a CPatternNode.
        if (id == kIdName || id == kIdNumber || id == kIdString) return t->_TokNode(self, start);
        return RaiseInvalidSyntaxAt(self, start);
    }
    // Single tokens are gone by now, so a number here must be signed or have more tokens after it,
    // as in "-1" or "1 + 2j".
    if (TokenIs(first, "+") || TokenIs(first, "-") || id == kIdNumber)
        return t->_NodeForNumberPattern(self, start, end);
    if (id == kIdName) {
        // An opening parenthesis after the name makes "a.B(x)" a class pattern; without one, the
        // range has to be a dotted name.
        Py_ssize_t paren = Find(self, "(", start + 1, end);
        if (paren == -2) return nullptr;
        return paren >= 0 ? t->_NodeForClassPattern(self, start, end)
                          : t->_NodeForDottedNameValue(self, start, end);
    }
    // *name
    if (TokenIs(first, "*") && start + 2 == end) {
        int name_id = TokId(self, start + 1);
        if (name_id < 0) return nullptr;
        if (name_id == kIdName) {
            if (AppendLeaf(self, children.get(), start) < 0 ||
                AppendLeaf(self, children.get(), start + 1) < 0)
                return nullptr;
            return NewPattern(CPatternNode_T, children);
        }
    }
    return RaiseInvalidSyntaxAt(self, start);
}

// Calls item(first, end_of_item, comma) for each comma-separated item of
// [first, end) (comma is -1 for the last item); 0, or -1 with an error set.
template <typename Item>
static int ForEachItem(Parser *self, Py_ssize_t first, Py_ssize_t end, Item item) {
    // Empty brackets give no items, and a trailing comma adds none: in "[a,]" the comma is token
    // 2, i becomes 3, which is the end of the item range. A doubled comma does give an empty item:
    // for "[a,,b]" the second call gets (3, 3), and NodeForPattern rejects it at token 3.
    for (Py_ssize_t i = first; i < end;) {
        Py_ssize_t comma = Find(self, ",", i, end);
        if (comma == -2) return -1;
        Py_ssize_t item_end = comma >= 0 ? comma : end;
        if (item(i, item_end, comma) < 0) return -1;
        i = item_end + 1;
    }
    return 0;
}

// Whether the range's last token is `close`: 1, or 0 with the error at that
// token raised, or -1.
static int ClosedBy(Parser *self, Py_ssize_t end, const char *close) {
    // Callers compare the result with <= 0, since an error is pending for both 0 and -1.
    int closed = TokIs(self, end - 1, close);
    if (closed == 0) RaiseInvalidSyntaxAt(self, end - 1);
    return closed;
}

// The leaf of the opening bracket of [start, end), which must hold more.
static PyObject *OpenBracket(Parser *self, Py_ssize_t start, Py_ssize_t end) {
    // Guarantees start + 1 <= end - 1, so the closing token tested later is never the opening
    // bracket itself. A lone "[" is rejected at its own position.
    if (start + 1 >= end) return RaiseInvalidSyntaxAt(self, start);
    PyRtRef children(PyList_New(0));
    if (!children || AppendLeaf(self, children.get(), start) < 0) return nullptr;
    return children.release();
}

// [P, ...] or (P, ...)
static PyObject *NodeForSequencePattern(Parser *self, Py_ssize_t start, Py_ssize_t end) {
    PyRtRef children(OpenBracket(self, start, end));
    if (!children) return nullptr;
    PyObject *list = children.get();
    // The item range leaves out both brackets. "[a, b]" gets five children: the two brackets, the
    // two patterns and the comma.
    if (ForEachItem(self, start + 1, end - 1,
                    [&](Py_ssize_t i, Py_ssize_t item_end, Py_ssize_t comma) {
                        if (AppendNode(list, NodeForPattern(self, i, item_end, 1)) < 0) return -1;
                        return comma >= 0 ? AppendLeaf(self, list, comma) : 0;
                    }) < 0)
        return nullptr;
    int square = TokIs(self, start, "[");
    if (square < 0 || ClosedBy(self, end, square ? "]" : ")") <= 0 ||
        AppendLeaf(self, list, end - 1) < 0)
        return nullptr;
    return NewPattern(CSequencePatternNode_T, children);
}

// {K: P, **rest}: the separating commas get no leaf.
static PyObject *NodeForMappingPattern(Parser *self, Py_ssize_t start, Py_ssize_t end) {
    PyRtRef children(OpenBracket(self, start, end));
    if (!children) return nullptr;
    PyObject *list = children.get();
    if (ForEachItem(self, start + 1, end - 1, [&](Py_ssize_t i, Py_ssize_t item_end, Py_ssize_t) {
            // A colon makes the item a key and value pair, each side parsed as a full pattern; an
            // item without one must begin with "**". So {"k": v, **rest} yields the children {,
            // "k", :, v, **, rest and }. The || chains append in this order and stop at the first
            // failure.
            Py_ssize_t colon = Find(self, ":", i, item_end);
            if (colon == -2) return -1;
            if (colon >= 0)
                return AppendNode(list, NodeForPattern(self, i, colon, 1)) < 0 ||
                               AppendLeaf(self, list, colon) < 0 ||
                               AppendNode(list, NodeForPattern(self, colon + 1, item_end, 1)) < 0
                           ? -1
                           : 0;
            int rest = TokIs(self, i, "**");
            if (rest <= 0) return rest < 0 ? -1 : (RaiseInvalidSyntaxAt(self, i), -1);
            return AppendLeaf(self, list, i) < 0 ||
                           AppendNode(list, NodeForPattern(self, i + 1, item_end, 1)) < 0
                       ? -1
                       : 0;
        }) < 0)
        return nullptr;
    if (ClosedBy(self, end, "}") <= 0 || AppendLeaf(self, list, end - 1) < 0) return nullptr;
    return NewPattern(CMappingPatternNode_T, children);
}

// Name(P, kw=P): the closing ")" is tested but gets no leaf.
static PyObject *NodeForClassPattern(Parser *self, Py_ssize_t start, Py_ssize_t end) {
    Py_ssize_t paren = Find(self, "(", start, end);
    if (paren == -2) return nullptr;
    if (paren < 0) return RaiseInvalidSyntaxAt(self, start);
    PyRtRef children(PyList_New(0));
    if (!children ||
        AppendNode(children.get(), TableOf(self)->_NodeForDottedNameValue(self, start, paren)) <
            0 ||
        AppendLeaf(self, children.get(), paren) < 0)
        return nullptr;
    PyObject *list = children.get();
    if (ForEachItem(
            self, paren + 1, end - 1, [&](Py_ssize_t i, Py_ssize_t arg_end, Py_ssize_t comma) {
                Py_ssize_t equals = Find(self, "=", i, arg_end);
                if (equals == -2) return -1;
                // A keyword is exactly one token, so "=" must directly follow the start of the
                // argument. In "Point(x=0)" the argument starts at 2 and "=" is at 3, which
                // passes; in "Point(a.b=0)" it is at 5 and is rejected there.
                if (equals >= 0 && equals != i + 1) return RaiseInvalidSyntaxAt(self, equals), -1;
                if (equals >= 0) {
                    // A keyword argument gets its own node holding name, "=" and value, whereas a
                    // positional argument is appended to the class pattern directly.
                    PyRtRef arg(PyList_New(0));
                    if (!arg || AppendLeaf(self, arg.get(), i) < 0 ||
                        AppendLeaf(self, arg.get(), equals) < 0 ||
                        AppendNode(arg.get(), NodeForPattern(self, equals + 1, arg_end, 1)) < 0 ||
                        AppendNode(list, NewPattern(CClassArgumentPatternNode_T, arg)) < 0)
                        return -1;
                } else if (AppendNode(list, NodeForPattern(self, i, arg_end, 1)) < 0) {
                    return -1;
                }
                return comma >= 0 ? AppendLeaf(self, list, comma) : 0;
            }) < 0)
        return nullptr;
    // This also catches a pattern that stops at its opening parenthesis: end - 1 is then the "("
    // itself, no item was visited, and the test fails on that token.
    if (ClosedBy(self, end, ")") <= 0) return nullptr;
    return NewPattern(CClassPatternNode_T, children);
}

// a.b.c as a CExpression of its leaves.
static PyObject *NodeForDottedNameValue(Parser *self, Py_ssize_t start, Py_ssize_t end) {
    if (start >= end) return RaiseInvalidSyntaxAt(self, end - 1);
    PyRtRef children(PyList_New(0));
    if (!children) return nullptr;
    bool want_name = true;
    for (Py_ssize_t i = start; i < end; ++i) {
        // ok holds a token id when a name is due and a yes or no when a dot is due, hence the two
        // different tests on it below.
        int ok = want_name ? TokId(self, i) : TokIs(self, i, ".");
        if (ok < 0) return nullptr;
        if (want_name ? ok != kIdName : !ok) return RaiseInvalidSyntaxAt(self, i);
        if (AppendLeaf(self, children.get(), i) < 0) return nullptr;
        want_name = !want_name;
    }
    // want_name is still true only if the last token was a dot, as in "a.b.", so the error falls
    // on that dot.
    if (want_name) return RaiseInvalidSyntaxAt(self, end - 1);
    return NewPattern(CExpression_T, children);
}

// [+-] NUMBER [[+-] NUMBER]
static PyObject *NodeForNumberPattern(Parser *self, Py_ssize_t start, Py_ssize_t end) {
    PyRtRef children(PyList_New(0));
    if (!children) return nullptr;
    Py_ssize_t i = start;
    int sign = TokIs(self, i, "+");
    if (sign == 0) sign = TokIs(self, i, "-");
    if (sign < 0) return nullptr;
    // The increment happens in the append itself, so i stands on the number afterwards, with or
    // without a sign.
    if (sign && (AppendLeaf(self, children.get(), i++) < 0)) return nullptr;
    int id = TokId(self, i);
    if (id < 0) return nullptr;
    if (id != kIdNumber) return RaiseInvalidSyntaxAt(self, i);
    if (AppendLeaf(self, children.get(), i) < 0) return nullptr;
    Py_ssize_t pattern_end = i + 1;
    // This looks one token past the number and may leave the range, as for a "-1" that ends it.
    // The comparison with end below is what holds the match to the range.
    int second = TokIs(self, i + 1, "+");
    if (second == 0) second = TokIs(self, i + 1, "-");
    if (second < 0) return nullptr;
    if (second) {
        if (AppendLeaf(self, children.get(), i + 1) < 0) return nullptr;
        if ((id = TokId(self, i + 2)) < 0) return nullptr;
        if (id != kIdNumber) return RaiseInvalidSyntaxAt(self, i + 2);
        if (AppendLeaf(self, children.get(), i + 2) < 0) return nullptr;
        pattern_end = i + 3;
    }
    // The match must fill the range exactly. "-1 + 2" over [0, 4) ends at 4 and passes; "1 2" over
    // [0, 2) ends at 1 and is rejected at the second number.
    if (pattern_end != end) return RaiseInvalidSyntaxAt(self, pattern_end);
    return NewPattern(CPatternNode_T, children);
}

// Fills only the pattern slots; _TokNode and _NonNestedFindTokenIndex, which the code above calls
// through the same table, must be set elsewhere. Recursion into NodeForPattern is a direct call,
// so replacing its slot would not affect nested patterns, while the more specific forms are
// reached through their slots.
void SetPatternSlots(CMatchCaseStatementParser_Table *t) {
    t->_NodeForPattern = NodeForPattern;
    t->_NodeForClassPattern = NodeForClassPattern;
    t->_NodeForDottedNameValue = NodeForDottedNameValue;
    t->_NodeForNumberPattern = NodeForNumberPattern;
    t->_NodeForSequencePattern = NodeForSequencePattern;
    t->_NodeForMappingPattern = NodeForMappingPattern;
}

}  // namespace duvadera::treeinspect::impl
