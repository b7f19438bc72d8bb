// duvadera.treeinspect: the type-equivalence text CNodeWalker records for a
// value: a name or attribute chain's text, a typed literal for a literal or
// display, an expression info for an operator expression; and the three
// operations that pair a target with a value's info.
#include "duvadera/symboldata.h"
#include "duvadera/treeinspect/stmtnodes.h"
#include "duvadera/treeinspect/walker.h"
#include "duvadera/utf8text.h"

namespace duvadera::treeinspect::impl {

namespace sd = duvadera::symboldata;

// The longest operator-expression text that gives an info.
static constexpr Py_ssize_t kMaxOperatorExpressionLength = 120;

// Answers false for an object that is not bytes, such as None, without setting an error. The
// length test keeps memcmp inside the shorter text.
static bool StartsWith(PyObject *bytes, PyObject *prefix) {
    if (!PyBytes_Check(bytes) || !PyBytes_Check(prefix)) return false;
    Py_ssize_t n = PyBytes_GET_SIZE(prefix);
    return PyBytes_GET_SIZE(bytes) >= n &&
           memcmp(PyBytes_AS_STRING(bytes), PyBytes_AS_STRING(prefix), n) == 0;
}

// text + trailer (when there is one); consumes `text`.
static PyObject *WithTrailer(PyObject *text, PyObject *trailer) {
    // A null text is an error on its way out and None means no text; both pass through unchanged,
    // so callers can wrap a TextFor call without testing it first.
    if (!text || text == Py_None || trailer == Py_None) return text;
    PyObject *out = BytesConcat(text, trailer);
    Py_DECREF(text);
    return out;
}

// A value of None stands for a literal whose text is not recorded, leaving just the type name to
// go by.
static PyObject *Literal(const char *type_name, PyObject *value) {
    PyRtRef name(PyUnicode_FromString(type_name));
    return name ? sd::BuildLiteralInfo(name.get(), value) : nullptr;
}

// The instance-name constant of a string literal leaf.
static PyObject *StringInstanceName(CNodeWalker *self, CNode *literal) {
    auto *t = TableOf<CStringLiteral_Table>(literal);
    // Bytes are tested first. The unicode answer matters only when _fPy3 is off; with it on, such
    // a literal counts as an ordinary string.
    int bytes = t->IsBytes(literal, 0);
    if (bytes < 0) return nullptr;
    if (bytes) return ModuleBytes("kBytesInstanceName");
    int unicode = t->IsUnicode(literal, 0);
    if (unicode < 0) return nullptr;
    if (unicode && !self->_fPy3) return ModuleBytes("kUnicodeInstanceName");
    return ModuleBytes("kStringInstanceName");
}

// Chooses by the opening bracket: a list, set or dict display, a tuple, a parenthesised value,
// adjacent strings, or else the plain text. A trailer on a display, tuple or string gives None,
// because the literal's type says nothing about an item or attribute taken from it.
static PyObject *AtomEquiv(CNodeWalker *self, CNode *n, PyObject *trailer) {
    PyObject *node = AsObj(n);
    auto *t = TableOf<CAtom_Table>(n);
    PyRtRef bracket(t->GetInitialBracket(reinterpret_cast<CAtom *>(n), 0));
    if (!bracket) return nullptr;
    bool has = trailer != Py_None;
    if (TextIs(bracket.get(), "[") || TextIs(bracket.get(), "{")) {
        if (has) Py_RETURN_NONE;
        PyRtRef text(TextFor(self, node, 0, 1, 1));
        if (!text) return nullptr;
        if (TextIs(bracket.get(), "[")) return Literal("list", text.get());
        // Both kinds open with "{", so the node itself has to be examined to tell a set from a
        // dict.
        int set = IsSetLiteralImpl(node);
        return set < 0 ? nullptr : Literal(set ? "set" : "dict", text.get());
    }
    if (TextIs(bracket.get(), "(")) {
        int tuple = IsTupleLiteralNodeImpl(n, 0);
        if (tuple < 0) return nullptr;
        if (tuple) {
            if (has) Py_RETURN_NONE;
            PyRtRef text(TextFor(self, node, 0, 1, 0));
            return text ? Literal("tuple", text.get()) : nullptr;
        }
        Py_ssize_t count = ChildCountOrRaise(n);
        if (count < 0) return nullptr;
        // Three children are "(", one value and ")". The brackets are dropped and the trailer
        // travels inward, so ((x)) with a trailer gives the same info as x with that trailer.
        if (count != 3) Py_RETURN_NONE;
        PyRtRef middle(NodeChildAt(n, 1));
        if (!middle) return nullptr;
        // Nested parentheses: the source's nesting bounds this recursion.
        PyRtRecursionGuard guard(" while reading a parenthesised value");
        if (!guard.ok()) return nullptr;
        return WT(self)->_TypeEquivForNode(self, middle.get(), trailer);
    }
    // Adjacent literals such as "a" "b" form one string, whose kind is read from the first. No
    // literal text is added here, even with _fIncludeExprText set.
    int strings = t->IsTwoPlusStringLiterals(reinterpret_cast<CAtom *>(n), 0);
    if (strings < 0) return nullptr;
    if (strings) {
        if (has) Py_RETURN_NONE;
        PyRtRef first(NodeChildAt(n, 0));
        if (!first) return nullptr;
        if (!IsA(first.get(), CStringLiteral_T))
            return PyRt_RaiseCannotConvert(first.get(), CStringLiteral_T), nullptr;
        return StringInstanceName(self, AsNode(first.get()));
    }
    return WithTrailer(TextFor(self, node, 0), trailer);
}

// Whether `o` is one of the punctuation tokens of a display (",", ":",
// "*", "**"): a bare node that holds its text.
static bool IsDisplayToken(PyObject *o, const char *text) {
    return Py_IS_TYPE(o, &CNode_TypeObj) && AsNode(o)->fText != Py_None &&
           (!text || TextIs(AsNode(o)->fText, text));
}

// The elements of `node` when it is a list or tuple display (an atom that
// is no comprehension), in order, as a new list; None for anything else.
// The middle child is a list of elements, or the one element itself:
// `[(1, 2)]` holds one tuple, which the atom's own sub-expressions would
// read as two ints.
static PyObject *DisplayElements(PyObject *node) {
    if (!IsA(node, CAtom_T)) Py_RETURN_NONE;
    CNode *n = AsNode(node);
    auto *atom = reinterpret_cast<CAtom *>(n);
    int literal = TableOf<CAtom_Table>(n)->IsLiteral(atom, 0);
    if (literal <= 0) return literal < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef bracket(TableOf<CAtom_Table>(n)->GetInitialBracket(atom, 0));
    if (!bracket) return nullptr;
    int display = TextIs(bracket.get(), "[")   ? 1
                  : TextIs(bracket.get(), "(") ? IsTupleLiteralNodeImpl(n, 0)
                                               : 0;
    if (display <= 0) return display < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef out(PyList_New(0));
    Py_ssize_t children = out ? ChildCountOrRaise(n) : -1;
    if (children < 0) return nullptr;
    if (children != 3) return out.release();
    PyRtRef middle(NodeChildAt(n, 1));
    if (!middle) return nullptr;
    if (middle.get() == Py_None) return out.release();
    if (!IsA(middle.get(), CTestListStarExpr_T) && !IsA(middle.get(), CListmakerNode_T))
        return PyList_Append(out.get(), middle.get()) < 0 ? nullptr : out.release();
    auto *e = reinterpret_cast<CExpression *>(n);
    auto *et = TableOf<CExpression_Table>(n);
    int count = et->GetSubExprCount(e, 0);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    for (int i = 0; i < count; ++i) {
        PyRtRef elem(et->GetSubExpr(e, i, 0));
        if (!elem || PyList_Append(out.get(), elem.get()) < 0) return nullptr;
    }
    return out.release();
}

// The part of `node` that `parts` names, index after index, through tuple
// and list displays (new reference); None when a step meets anything else,
// an index beyond the display's elements or an element unpacked before it.
static PyObject *DisplayPart(PyObject *node, const std::vector<long> &parts) {
    PyRtRef at(Py_NewRef(node));
    for (long index : parts) {
        PyRtRef elems(DisplayElements(at.get()));
        if (!elems) return nullptr;
        if (elems.get() == Py_None || index >= PyList_GET_SIZE(elems.get())) Py_RETURN_NONE;
        for (long i = 0; i <= index; ++i) {
            PyObject *elem = PyList_GET_ITEM(elems.get(), i);
            if (elem == Py_None || IsA(elem, CStarExpression_T)) Py_RETURN_NONE;
        }
        at.reset(Py_NewRef(PyList_GET_ITEM(elems.get(), index)));
    }
    return at.release();
}

// Appends the info of `elem` (of its part that `parts` names) to `infos`
// unless it is there or the element has none; 0, or -1 with an error.
static int AddElementInfo(CNodeWalker *self, PyObject *elem, PyObject *infos,
                          const std::vector<long> &parts) {
    PyRtRef part(parts.empty() ? Py_NewRef(elem) : DisplayPart(elem, parts));
    if (!part) return -1;
    if (part.get() == Py_None) return 0;
    PyRtRef info(WT(self)->_TypeEquivForNode(self, part.get(), Py_None));
    if (!info) return -1;
    if (info.get() == Py_None) return 0;
    int seen = PySequence_Contains(infos, info.get());
    return seen < 0 || (!seen && PyList_Append(infos, info.get()) < 0) ? -1 : 0;
}

// The infos of one item of iterating a set display (one of its elements)
// or a dict display (one of its keys): the brace atom's middle child is the
// one element, or a bare node holding the elements, or the keys each
// followed by ":", and the separators. What is unpacked into the display
// ("*s", "**d") gives nothing.
static int BraceDisplayItemInfos(CNodeWalker *self, CNode *atom, PyObject *infos,
                                 const std::vector<long> &parts) {
    Py_ssize_t count = ChildCountOrRaise(atom);
    if (count < 0) return -1;
    if (count != 3) return 0;  // {}
    PyRtRef middle(NodeChildAt(atom, 1));
    if (!middle) return -1;
    if (middle.get() == Py_None || IsA(middle.get(), CStarExpression_T)) return 0;
    if (!Py_IS_TYPE(middle.get(), &CNode_TypeObj) || AsNode(middle.get())->fText != Py_None)
        return AddElementInfo(self, middle.get(), infos, parts);
    int set = IsSetLiteralImpl(AsObj(atom));
    if (set < 0) return -1;
    CNode *elems = AsNode(middle.get());
    Py_ssize_t n = ChildCountOrRaise(elems);
    if (n < 0) return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRtRef elem(NodeChildAt(elems, i));
        if (!elem) return -1;
        if (elem.get() == Py_None || IsDisplayToken(elem.get(), nullptr) ||
            IsA(elem.get(), CStarExpression_T))
            continue;
        if (!set) {
            // A key is followed by its ":"; a value, or what "**" unpacks, is not.
            PyRtRef next(i + 1 < n ? NodeChildAt(elems, i + 1) : Py_NewRef(Py_None));
            if (!next) return -1;
            if (next.get() == Py_None || !IsDisplayToken(next.get(), ":")) continue;
        }
        if (AddElementInfo(self, elem.get(), infos, parts) < 0) return -1;
    }
    return 0;
}

// The infos of one item of iterating a literal: a string's item is a
// string, a byte string's an int, a list or tuple display's item one of
// its elements, a set display's one of its elements and a dict display's
// one of its keys; with `parts`, of the part of the item they name where
// the item is a display. Appends them to `infos`; 0, or -1 with an error.
static int IteratedLiteralItemInfos(CNodeWalker *self, PyObject *node, PyObject *infos,
                                    const std::vector<long> &parts) {
    // Nested parentheses: the source's nesting bounds this recursion.
    PyRtRecursionGuard guard(" while reading an iterated literal");
    if (!guard.ok()) return -1;
    CNode *n = AsNode(node);
    PyRtRef first;
    if (IsA(node, CStringLiteral_T)) {
        first.reset(Py_NewRef(node));
    } else if (IsA(node, CAtom_T)) {
        auto *atom = reinterpret_cast<CAtom *>(n);
        auto *t = TableOf<CAtom_Table>(n);
        int literal = t->IsLiteral(atom, 0);
        int strings = literal > 0 ? t->IsTwoPlusStringLiterals(atom, 0) : literal;
        if (strings < 0) return -1;
        if (!literal) return 0;
        if (strings) {
            first.reset(NodeChildAt(n, 0));
            if (!first) return -1;
        } else {
            PyRtRef bracket(t->GetInitialBracket(atom, 0));
            if (!bracket) return -1;
            int tuple = TextIs(bracket.get(), "(") ? IsTupleLiteralNodeImpl(n, 0) : 1;
            if (tuple < 0) return -1;
            if (!tuple) {
                if (ChildCountOrRaise(n) != 3) return PyErr_Occurred() ? -1 : 0;
                PyRtRef middle(NodeChildAt(n, 1));
                return middle ? IteratedLiteralItemInfos(self, middle.get(), infos, parts) : -1;
            }
            if (TextIs(bracket.get(), "{")) return BraceDisplayItemInfos(self, n, infos, parts);
            PyRtRef elems(DisplayElements(node));
            if (!elems) return -1;
            if (elems.get() == Py_None) return 0;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(elems.get()); ++i) {
                PyObject *elem = PyList_GET_ITEM(elems.get(), i);
                if (elem == Py_None || IsA(elem, CStarExpression_T)) continue;
                if (AddElementInfo(self, elem, infos, parts) < 0) return -1;
            }
            return 0;
        }
    } else {
        return 0;
    }
    if (!IsA(first.get(), CStringLiteral_T))
        return PyRt_RaiseCannotConvert(first.get(), CStringLiteral_T), -1;
    // A string's item, one character, has no parts to unpack.
    if (!parts.empty()) return 0;
    CNode *literal = AsNode(first.get());
    int bytes = TableOf<CStringLiteral_Table>(literal)->IsBytes(literal, 0);
    if (bytes < 0) return -1;
    PyRtRef info(bytes ? Literal("int", Py_None) : StringInstanceName(self, literal));
    return info ? PyList_Append(infos, info.get()) : -1;
}

int AddIteratedLiteralItems(CNodeWalker *self, PyObject *name, PyObject *literal,
                            const std::vector<long> &parts) {
    PyRtRef infos(PyList_New(0));
    if (!infos || IteratedLiteralItemInfos(self, literal, infos.get(), parts) < 0) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(infos.get()); ++i)
        if (WT(self)->_AddTypeEquiv(self, name, PyList_GET_ITEM(infos.get(), i)) < 0) return -1;
    return 0;
}

static PyObject *SignedNumberEquiv(CNodeWalker *self, CNode *n, PyObject *op, PyObject *trailer,
                                   bool *matched) {
    *matched = false;
    PyRtRef operand(NodeChildAt(n, 1));
    if (!operand) return nullptr;
    if (!IsA(operand.get(), CNumberLiteral_T)) return Py_NewRef(Py_None);
    *matched = true;
    if (trailer != Py_None) Py_RETURN_NONE;
    CNode *num = AsNode(operand.get());
    PyRtRef hold_tok(Py_XNewRef(num->fText));
    const char *type = sd::NumberTypeName(hold_tok.get() ? hold_tok.get() : Py_None);
    if (!type) return nullptr;
    PyRtRef value(Py_NewRef(Py_None));
    if (self->_fIncludeExprText && num->fText != Py_None) {
        value.reset(PyUnicode_Concat(op, num->fText));
        if (!value) return nullptr;
    }
    return Literal(type, value.get());
}

static PyObject *W_TypeEquivForNode(CNodeWalker *self, PyObject *node, PyObject *extra_trailer) {
    PyObject *trailer = extra_trailer;
    if (trailer != Py_None && !PyBytes_Check(trailer))
        return PyRt_RaiseExpected("bytes", trailer), nullptr;
    if (trailer != Py_None && PyBytes_GET_SIZE(trailer) == 0) trailer = Py_None;
    bool has = trailer != Py_None;
    CNode *n = NodeOrRaise(node, "fText");
    if (!n) return nullptr;
    if (IsA(node, CAtom_T)) return AtomEquiv(self, n, trailer);
    if (IsA(node, CTestListStarExpr_T)) {
        int tuple = TableOf<CTestListStarExpr_Table>(n)->IsTuple(n, 0);
        if (tuple < 0) return nullptr;
        if (tuple) {
            if (has) Py_RETURN_NONE;
            PyRtRef text(TextFor(self, node, 0, 1, 0));
            if (!text) return nullptr;
            PyRtRef value(Py_NewRef(Py_None));
            if (text.get() != Py_None) {
                value.reset(PyBytes_GET_SIZE(text.get()) == 0
                                ? PyBytes_FromString("( )")
                                : PyBytes_FromFormat("(%s)", PyBytes_AS_STRING(text.get())));
                if (!value) return nullptr;
            }
            return Literal("tuple", value.get());
        }
    }
    // Held: an override called below may replace the leaf's text.
    PyRtRef hold_tok(Py_XNewRef(n->fText));
    PyObject *tok = hold_tok.get();
    if (IsA(node, CFactorExpr_T)) {
        PyRtRef op(TableOf<CFactorExpr_Table>(n)->GetUnaryOperator(n, 0));
        if (!op) return nullptr;
        if (TextIs(op.get(), "+") || TextIs(op.get(), "-")) {
            bool matched;
            PyRtRef r(SignedNumberEquiv(self, n, op.get(), trailer, &matched));
            if (!r || matched) return r.release();
        }
    }
    if (TextIs(tok, "None")) {
        if (has) Py_RETURN_NONE;
        PyRtRef text(PyUnicode_FromString("None"));
        return text ? Literal("None", text.get()) : nullptr;
    }
    if (TextIs(tok, "True") || TextIs(tok, "False")) {
        if (has) Py_RETURN_NONE;
        PyRtRef text(duvadera::utf8text::AsUtf8(tok, nullptr));
        PyRtRef head(text ? PyBytes_FromString(":tbool: ") : nullptr);
        return head ? BytesConcat(head.get(), text.get()) : nullptr;
    }
    if (IsA(node, CNumberLiteral_T)) {
        if (has) Py_RETURN_NONE;
        const char *type = sd::NumberTypeName(tok ? tok : Py_None);
        if (!type) return nullptr;
        return Literal(type, self->_fIncludeExprText ? tok : Py_None);
    }
    if (IsA(node, CStringLiteral_T)) {
        if (has) Py_RETURN_NONE;
        PyRtRef name(StringInstanceName(self, n));
        if (!name || !self->_fIncludeExprText) return name.release();
        PyRtRef encoded(sd::EncodeStringLiteral(tok));
        PyRtRef space(encoded ? PyBytes_FromStringAndSize(" ", 1) : nullptr);
        return space ? BytesConcat(name.get(), space.get(), encoded.get()) : nullptr;
    }
    if (IsA(node, CPower_T)) {
        auto *t = TableOf<CPower_Table>(n);
        PyRtRef exponent(t->GetExponentNode(n));
        if (!exponent) return nullptr;
        if (exponent.get() != Py_None) Py_RETURN_NONE;
        PyRtRef atom(t->GetAtom(n));
        PyRtRef trailers(atom ? t->GetTrailers(n) : nullptr);
        if (!trailers) return nullptr;
        return WithTrailer(TextForAtomPlusTrailers(self, atom.get(), trailers.get(), 0), trailer);
    }
    if (IsA(node, CAtomExpr_T)) {
        auto *t = TableOf<CAtomExpr_Table>(n);
        PyRtRef atom(t->GetAtom(n, 0));
        PyRtRef trailers(atom ? t->GetTrailers(n, 0) : nullptr);
        if (!trailers) return nullptr;
        return WithTrailer(TextForAtomPlusTrailers(self, atom.get(), trailers.get(), 0), trailer);
    }
    // A conditional expression is one of its two values: the core reads its
    // text as it reads an operator expression's.
    if (IsA(node, COperatorExpression_T) || IsA(node, CFactorExpr_T) ||
        IsA(node, CIfElseExpression_T)) {
        PyRtRef text(TextFor(self, node, 0, 1, 0, has));
        if (!text) return nullptr;
        if (text.get() == Py_None || PyBytes_GET_SIZE(text.get()) > kMaxOperatorExpressionLength)
            Py_RETURN_NONE;
        if (has) return BytesConcat(*sd::kExpressionEquivPrefix, text.get(), trailer);
        return BytesConcat(*sd::kExpressionEquivPrefix, text.get());
    }
    return WithTrailer(TextFor(self, node, 1), trailer);
}

// Rebuilds an operator expression from the infos of its terms, with operators and terms separated
// by spaces. One operator or term that yields None makes the whole result None, so a partly known
// expression is not recorded.
static PyObject *W_TypeEquivForOperatorExpression(CNodeWalker *self, PyObject *op_expr) {
    if (!self->_fIncludeOperatorExpressions) Py_RETURN_NONE;
    CNode *n = NodeOrRaise(op_expr, "GetTermCount");
    if (!n) return nullptr;
    if (!IsA(op_expr, COperatorExpression_T))
        return PyRt_RaiseCannotConvert(op_expr, COperatorExpression_T), nullptr;
    auto *expr = reinterpret_cast<COperatorExpression *>(n);
    auto *t = TableOf<COperatorExpression_Table>(n);
    Py_ssize_t count = t->GetTermCount(expr, 0);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    if (count <= 0) Py_RETURN_NONE;
    // Operators lie between terms, so op_i runs one behind i: for a + b, term 0 has none and term
    // 1 takes operator 0. A single term means a unary operator, which stands before it, so op_i
    // starts at 0 there.
    Py_ssize_t op_i = count == 1 ? 0 : -1;
    PyRtRef parts(PyList_New(0));
    if (!parts) return nullptr;
    PyRtRef first_op, first_term;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (op_i != -1) {
            PyRtRef op(t->GetOperatorStr(expr, op_i, 0));
            if (!op) return nullptr;
            if (op.get() == Py_None) Py_RETURN_NONE;
            PyRtRef op8(duvadera::utf8text::AsUtf8(op.get(), nullptr));
            if (!op8 || PyList_Append(parts.get(), op8.get()) < 0) return nullptr;
            if (i == 0) first_op.reset(Py_NewRef(op.get()));
        }
        PyRtRef term(t->GetTerm(expr, i, 0));
        if (!term) return nullptr;
        if (i == 0) first_term.reset(Py_NewRef(term.get()));
        PyRtRef info(WT(self)->_TypeEquivForNode(self, term.get(), Py_None));
        if (!info) return nullptr;
        if (info.get() == Py_None) Py_RETURN_NONE;
        // A typed literal is cut down to its value, so that the result reads like source: ":tbool:
        // True" leaves "True". The search for ": " starts after the prefix, whose own colon must
        // not be taken for the separator.
        if (StartsWith(info.get(), *sd::kTypedLiteralPrefix)) {
            const char *p = PyBytes_AS_STRING(info.get());
            Py_ssize_t len = PyBytes_GET_SIZE(info.get()), at = -1;
            for (Py_ssize_t j = *sd::kPrefixLen; j + 1 < len; ++j)
                if (p[j] == ':' && p[j + 1] == ' ') {
                    at = j;
                    break;
                }
            // A literal recorded without its value has nothing to put into the expression, so the
            // whole expression is given up.
            if (at < 0 || at + 2 >= len) Py_RETURN_NONE;
            info.reset(PyBytes_FromStringAndSize(p + at + 2, len - at - 2));
            if (!info) return nullptr;
        }
        if (PyList_Append(parts.get(), info.get()) < 0) return nullptr;
        ++op_i;
    }
    // A signed number is written without a space, "-5" and not "- 5". first_op is set only in the
    // single-term case, so the count must be tested first; parts then holds exactly the operator
    // and the term.
    if (count == 1 && (TextIs(first_op.get(), "+") || TextIs(first_op.get(), "-")) &&
        IsA(first_term.get(), CNumberLiteral_T))
        return BytesConcat(PyList_GET_ITEM(parts.get(), 0), PyList_GET_ITEM(parts.get(), 1));
    PyRtRef space(PyBytes_FromStringAndSize(" ", 1));
    return space ? _PyBytes_Join(space.get(), parts.get()) : nullptr;
}

// Pairs a target with a value: x = y.z defines x and then records "y.z" for it. A target without
// text is passed over.
static int W_AppendEquivNode(CNodeWalker *self, PyObject *name_node, PyObject *equiv_node,
                             PyObject *extra_trailer) {
    PyRtRef name(TextFor(self, name_node, 0));
    if (!name) return -1;
    if (name.get() == Py_None) return 0;
    // A target such as a[0] introduces no new name, so it is not defined, but it can still receive
    // the value's info below.
    if (!memchr(PyBytes_AS_STRING(name.get()), '[', PyBytes_GET_SIZE(name.get())) &&
        WT(self)->_AddNameDefined(self, name.get()) < 0)
        return -1;
    // Without a value the target is just defined.
    if (equiv_node == Py_None) return 0;
    PyRtRef info(WT(self)->_TypeEquivForNode(self, equiv_node, extra_trailer));
    if (!info) return -1;
    return info.get() == Py_None ? 0 : WT(self)->_AddTypeEquiv(self, name.get(), info.get());
}

// Pairs a target with one element of a value: unpacking y into a and b gives a the info "y[0]" for
// subscript 0 and b "y[1]" for subscript 1. A subscript of -1 stands for an element reached by
// iteration.
static int W_AppendSubscriptedEquivNode(CNodeWalker *self, PyObject *name_node,
                                        PyObject *equiv_node, int32_t subscript) {
    PyRtRef name(TextFor(self, name_node, 0));
    if (!name) return -1;
    if (name.get() == Py_None) return 0;
    if (WT(self)->_AddNameDefined(self, name.get()) < 0) return -1;
    if (equiv_node == Py_None) return 0;
    PyRtRef info(WT(self)->_TypeEquivForNode(self, equiv_node, Py_None));
    if (!info) return -1;
    // A typed literal describes the whole value, and a subscript after it would not describe an
    // element, so the name is defined without an info.
    if (info.get() == Py_None || StartsWith(info.get(), *sd::kTypedLiteralPrefix)) return 0;
    // Brackets make the subscript apply to the whole expression: p + q becomes the prefix followed
    // by "(p + q)[0]", where "p + q[0]" would index q alone. The old prefix is cut off and written
    // again in front of the bracket.
    if (StartsWith(info.get(), *sd::kExpressionEquivPrefix)) {
        Py_ssize_t k = *sd::kPrefixLen;
        info.reset(PyBytes_FromFormat("%s(%s)", PyBytes_AS_STRING(*sd::kExpressionEquivPrefix),
                                      PyBytes_AS_STRING(info.get()) + k));
        if (!info) return -1;
    }
    PyRtRef sub(subscript == -1 ? Py_NewRef(*sd::kIterationSubscript)
                                : PyBytes_FromFormat("[%d]", subscript));
    PyRtRef full(sub ? BytesConcat(info.get(), sub.get()) : nullptr);
    return full ? WT(self)->_AddTypeEquiv(self, name.get(), full.get()) : -1;
}

// Attaches a ready info text to a target, as W_VisitExceptClause does with instance names. None
// and an empty text add nothing and are not errors. The name itself is not defined here, so a
// caller that needs that must see to it separately.
static int W_AddNodeInfoStr(CNodeWalker *self, PyObject *name_node, PyObject *istr) {
    if (istr == Py_None) return 0;
    Py_ssize_t len = PyObject_Length(istr);
    if (len < 0) return -1;
    if (len == 0) return 0;
    PyRtRef name(TextFor(self, name_node, 0));
    if (!name) return -1;
    return name.get() == Py_None ? 0 : WT(self)->_AddTypeEquiv(self, name.get(), istr);
}

// W_AppendEquivNode, W_AppendSubscriptedEquivNode and AtomEquiv reach _TypeEquivForNode through
// the table, so a replacement set after this call also serves nested values.
void SetTypeEquivSlots(CNodeWalker_Table *t) {
    t->_AppendEquivNode = W_AppendEquivNode;
    t->_AppendSubscriptedEquivNode = W_AppendSubscriptedEquivNode;
    t->_AddNodeInfoStr = W_AddNodeInfoStr;
    t->_TypeEquivForNode = W_TypeEquivForNode;
    t->_TypeEquivForOperatorExpression = W_TypeEquivForOperatorExpression;
}

}  // namespace duvadera::treeinspect::impl
