// duvadera.treeinspect: the statement forms the grammar files lack. Each is
// recognised from its first tokens and rewritten by blanking tokens of a
// copy, so that every index the parse reports is still the statement's own;
// type-parameter lists are read by hand into CTypeParameter nodes.
#include "duvadera/treeinspect/matchcase.h"

#include "duvadera/_quickops.h"

namespace duvadera::treeinspect::impl {

// The token at i, or null past the end (borrowed; the tuple holds it).
static PyObject *TokAt(PyObject *toks, Py_ssize_t i) {
    return i >= 0 && i < PyTuple_GET_SIZE(toks) ? PyTuple_GET_ITEM(toks, i) : nullptr;
}

// Null, None and other non-str entries are simply not names. The flag is raised only when the type
// lookup itself failed, and it is not reset here, so a caller must start it at 0 and test it after
// a false result.
static bool IsNameToken(PyObject *t, int *err) {
    if (!t || !PyUnicode_Check(t)) return false;
    int32_t id = duvadera::_quickops::GetTokenType(t, 0, 0);
    if (id == -1 && PyErr_Occurred()) *err = 1;
    return id == 1;
}

// PyList_SetItem takes over the new reference to None and drops the old token. The entry is
// replaced, not removed, so the list keeps its length.
static int Blank(PyObject *list, Py_ssize_t i) {
    return PyList_SetItem(list, i, Py_NewRef(Py_None));
}

// The list goes back into a tuple for the parse slot. The positions are handed on as they came,
// which works only because blanking leaves the number of tokens unchanged.
static PyObject *ParseBlanked(CPGenParserImpl *self, PyObject *list, int in_async_def,
                              PyObject *positions) {
    PyRtRef tuple(PyList_AsTuple(list));
    return tuple ? TableOf(self)->_ParseToksToNodeImpl(self, tuple.get(), in_async_def, positions)
                 : nullptr;
}

// A copy of the tokens as a list, to blank entries in.
static PyObject *AsList(PyObject *toks) {
    return PySequence_List(toks);
}

// Tells whether the pending exception is the engine's ParseError and leaves that exception
// pending. Without an engine module in the module dict the answer is 0.
int ParseErrorPending() {
    PyObject *engine = PyDict_GetItemString(PyModule_GetDict(gModule), "optpgen");  // borrowed
    if (!engine) return 0;
    PyObject *type, *value, *tb;
    // The pending exception is set aside first, because the attribute lookup below must not run
    // with an error set.
    PyErr_Fetch(&type, &value, &tb);
    PyObject *cls = PyObject_GetAttrString(engine, "ParseError");
    int match = cls && PyErr_GivenExceptionMatches(type, cls);
    Py_XDECREF(cls);
    // A failed lookup of ParseError counts as no match; its own error goes before the original one
    // is put back.
    PyRt_ClearError();
    PyErr_Restore(type, value, tb);
    return match;
}

// Handles a with statement whose items stand in parentheses. For the tokens with ( a as b ) : the
// pair is found at 1 and 5, both become None, and the parse sees with a as b : instead. None as
// the result means the statement is not of this form; null means an error is set.
static PyObject *Parser_ParseSpecialCaseParenthesizedWith(CPGenParserImpl *self, PyObject *toks,
                                                          int in_async_def, PyObject *positions,
                                                          Py_ssize_t with_i) {
    Py_ssize_t open = TableOf(self)->_FindNextNonSkipIndex(self, toks, with_i);
    if (open < 0) return nullptr;
    if (!TokenIs(TokAt(toks, open), "(")) Py_RETURN_NONE;
    PyRtRef close_text(PyUnicode_FromString(")"));
    if (!close_text) return nullptr;
    Py_ssize_t close = TableOf(self)->_NonNestedFindTokenIndex(self, close_text.get(), toks,
                                                               open + 1, PyTuple_GET_SIZE(toks));
    // The search has two negative answers: -2 is a failure with its error set, any other means not
    // found. The second kind falls into the test below and ends in None, not in an error.
    if (close == -2) return nullptr;
    if (close <= open) Py_RETURN_NONE;
    PyRtRef copy(AsList(toks));
    if (!copy || Blank(copy.get(), open) < 0 || Blank(copy.get(), close) < 0) return nullptr;
    return ParseBlanked(self, copy.get(), in_async_def, positions);
}

// Handles except* by blanking the star, so that except * E : is parsed as except E : and the
// result is an ordinary except clause.
static PyObject *Parser_ParseSpecialCaseExceptStar(CPGenParserImpl *self, PyObject *toks,
                                                   int in_async_def, PyObject *positions,
                                                   Py_ssize_t except_i) {
    Py_ssize_t star = TableOf(self)->_FindNextNonSkipIndex(self, toks, except_i);
    if (star < 0) return nullptr;
    if (!TokenIs(TokAt(toks, star), "*")) Py_RETURN_NONE;
    Py_ssize_t next = TableOf(self)->_FindNextNonSkipIndex(self, toks, star);
    if (next < 0) return nullptr;
    PyObject *t = TokAt(toks, next);
    // A star needs an expression after it. Without this test, except * : would turn into a bare
    // except : once the star is blanked, and would be accepted.
    if (!t || TokenIs(t, ":")) Py_RETURN_NONE;
    PyRtRef copy(AsList(toks));
    if (!copy || Blank(copy.get(), star) < 0) return nullptr;
    return ParseBlanked(self, copy.get(), in_async_def, positions);
}

// The index of the "]" that closes the "[" at open_i, raising a parse error
// at the "[" when there is none: -1 with the error set.
static Py_ssize_t MatchingBracket(CPGenParserImpl *self, PyObject *toks, Py_ssize_t open_i) {
    // The search starts one past the opening bracket, so that this bracket does not count as a
    // nested one.
    PyRtRef close_text(PyUnicode_FromString("]"));
    if (!close_text) return -1;
    Py_ssize_t close = TableOf(self)->_NonNestedFindTokenIndex(self, close_text.get(), toks,
                                                               open_i + 1, PyTuple_GET_SIZE(toks));
    if (close == -2) return -1;
    if (close < 0) {
        PyRtRef ctx(PyLong_FromSsize_t(open_i));
        // The slot is called for the error it sets. The wrapper releases whatever it returns, and
        // -1 carries the failure to the caller.
        if (ctx) PyRtRef(TableOf(self)->_RaiseParseError(self, ctx.get()));
        return -1;
    }
    return close;
}

// Handles type statements, and def or class statements with a parameter list. In def f [ T ] ( x )
// : the entries 2 to 4 are blanked and the rest parses as def f ( x ) :. In type X [ T ] = int the
// keyword goes too, leaving the assignment X = int. The parameters are read from the unblanked
// tokens before that.
static PyObject *Parser_ParseSpecialCaseWithTypeParameter(CPGenParserImpl *self, PyObject *toks,
                                                          int in_async_def, PyObject *positions,
                                                          Py_ssize_t kw_i) {
    const CPGenParserImpl_Table *t = TableOf(self);
    Py_ssize_t name_i = t->_FindNextNonSkipIndex(self, toks, kw_i);
    if (name_i < 0) return nullptr;
    int err = 0;
    // This also keeps ordinary uses of the word type out: in type = 5 no name follows the first
    // token, so the answer is None and the line is left alone.
    if (!IsNameToken(TokAt(toks, name_i), &err)) return err ? nullptr : Py_NewRef(Py_None);
    Py_ssize_t open = t->_FindNextNonSkipIndex(self, toks, name_i);
    if (open < 0) return nullptr;
    // With nothing after the name there is no statement of this kind. The test must come before
    // the keyword is blanked, or a lone name would be parsed as the statement.
    if (open >= PyTuple_GET_SIZE(toks)) Py_RETURN_NONE;
    bool is_type = TokenIs(TokAt(toks, kw_i), "type");
    PyRtRef params;
    Py_ssize_t close = -1;
    if (TokenIs(TokAt(toks, open), "[")) {
        if ((close = MatchingBracket(self, toks, open)) < 0) return nullptr;
        if (positions != Py_None && !PyTuple_Check(positions))
            return PyRt_RaiseExpected("tuple", positions), nullptr;
        // The final 1 asks for strict reading: a malformed parameter raises a parse error here
        // instead of being dropped.
        params.reset(
            t->_NodesForTypeParameters(self, toks, in_async_def, positions, open, close, 1));
        if (!params) return nullptr;
    } else if (!is_type) {
        // A def or class without brackets needs no rewriting. A type statement goes on even so,
        // since its keyword still has to be blanked.
        Py_RETURN_NONE;
    }
    PyRtRef copy(AsList(toks));
    if (!copy || (is_type && Blank(copy.get(), kw_i) < 0)) return nullptr;
    // Both brackets are included in the range.
    if (params)
        for (Py_ssize_t i = open; i <= close; ++i)
            if (Blank(copy.get(), i) < 0) return nullptr;
    PyRtRef stmt(ParseBlanked(self, copy.get(), in_async_def, positions));
    // For a type statement without parameters the parsed assignment is returned bare, with no
    // wrapping node. A failed parse passes through here as null.
    if (!stmt || !params) return stmt.release();
    // The statement becomes the last child, after all parameter nodes; for two parameters the
    // children are parameter, parameter, statement.
    if (PyList_Append(params.get(), stmt.get()) < 0) return nullptr;
    PyRtRef node(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(CWithTypeParameters_T)));
    if (!node) return nullptr;
    // The new node takes over the list, and its previous children value is released.
    Py_SETREF(AsNode(node.get())->fChildren, params.release());
    return node.release();
}

// Cuts the tokens between the brackets at the commas and collects one node for each piece. With [
// at 2, T at 3, a comma at 4, U at 5 and ] at 6, the ranges are 3 to 4 and 5 to 6, end excluded.
// Empty brackets give an empty list.
static PyObject *Parser_NodesForTypeParameters(CPGenParserImpl *self, PyObject *toks,
                                               int in_async_def, PyObject *positions,
                                               Py_ssize_t open_i, Py_ssize_t close_i, int strict) {
    PyRtRef out(PyList_New(0));
    PyRtRef comma(out ? PyUnicode_FromString(",") : nullptr);
    if (!comma) return nullptr;
    for (Py_ssize_t start = open_i + 1; start < close_i;) {
        Py_ssize_t end =
            TableOf(self)->_NonNestedFindTokenIndex(self, comma.get(), toks, start, close_i);
        if (end == -2) return nullptr;
        // No further comma: the last piece runs up to the closing bracket.
        if (end < 0) end = close_i;
        PyRtRef param(TableOf(self)->_CreateSingleTypeParameterNode(self, toks, in_async_def,
                                                                    positions, start, end, strict));
        if (!param) return nullptr;
        // None stands for an empty range or for a malformed parameter dropped in lenient mode, and
        // adds nothing to the list.
        if (param.get() != Py_None && PyList_Append(out.get(), param.get()) < 0) return nullptr;
        // After a trailing comma the next start equals the index of the closing bracket, which
        // ends the loop without an empty parameter.
        start = end + 1;
    }
    return out.release();
}

// A malformed parameter: a parse error at `at` in strict mode, else dropped.
static PyObject *Malformed(CPGenParserImpl *self, Py_ssize_t at, int strict) {
    if (!strict) Py_RETURN_NONE;
    PyRtRef ctx(PyLong_FromSsize_t(at));
    return ctx ? TableOf(self)->_RaiseParseError(self, ctx.get()) : nullptr;
}

// Reads one parameter from the tokens first up to, but not including, end: an optional * or **, a
// name, and an optional colon with a bound. The children are stored in that same order. For T :
// int at 3 to 5 with end 6, the name is at 3, the colon at 4, and the bound is parsed from index
// 5.
static PyObject *Parser_CreateSingleTypeParameterNode(CPGenParserImpl *self, PyObject *toks,
                                                      int in_async_def, PyObject *positions,
                                                      Py_ssize_t first, Py_ssize_t end,
                                                      int strict) {
    if (first >= end) Py_RETURN_NONE;
    CNodeFactory *f = FactoryOf(self);
    if (!f) return nullptr;
    // The factory is used down to the end of the function, across parse calls that may run other
    // code, so a reference of its own is held.
    PyRtRef hold_factory(Py_NewRef(reinterpret_cast<PyObject *>(f)));
    const CPGenParserImpl_Table *t = TableOf(self);
    PyObject *first_tok = TokAt(toks, first);
    if (!first_tok) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    // None is let through here; it is neither a name nor a star and ends as a malformed parameter.
    if (first_tok != Py_None && !PyUnicode_Check(first_tok))
        return PyRt_RaiseExpected("str", first_tok), nullptr;
    int err = 0;
    Py_ssize_t name_i = first;
    PyRtRef prefix;
    if (!IsNameToken(first_tok, &err)) {
        if (err) return nullptr;
        if (!TokenIs(first_tok, "*") && !TokenIs(first_tok, "**"))
            return Malformed(self, first, strict);
        PyRtRef ctx(PyLong_FromSsize_t(first));
        prefix.reset(ctx ? f->vtab->CreateOperatorNode(f, first_tok, ctx.get()) : nullptr);
        if (!prefix) return nullptr;
        name_i = t->_FindNextNonSkipIndex(self, toks, first);
        if (name_i < 0) return nullptr;
        // A star must be followed by a name inside the same range. For a lone star the next token
        // found lies at or past the end, and the error is placed at the star.
        if (name_i >= end || !IsNameToken(TokAt(toks, name_i), &err))
            return err ? nullptr : Malformed(self, first, strict);
    }
    Py_ssize_t colon_i = t->_FindNextNonSkipIndex(self, toks, name_i);
    if (colon_i < 0) return nullptr;
    PyRtRef colon, bound;
    // The lookup does not stop at the end of the range. An index at or past the end is the comma
    // or bracket after this parameter, which means there is no bound.
    if (colon_i < end) {
        if (!TokenIs(TokAt(toks, colon_i), ":")) return Malformed(self, colon_i, strict);
        Py_ssize_t after = t->_FindNextNonSkipIndex(self, toks, colon_i);
        if (after < 0) return nullptr;
        // A colon with nothing after it in the range is reported at the colon.
        if (after >= end) return Malformed(self, colon_i, strict);
        PyRtRef ctx(PyLong_FromSsize_t(colon_i));
        colon.reset(ctx ? f->vtab->CreateOperatorNode(f, TokAt(toks, colon_i), ctx.get())
                        : nullptr);
        if (!colon) return nullptr;
        // The bound alone, every earlier token blanked.
        PyRtRef copy(PyTuple_GetSlice(toks, 0, end));
        PyRtRef list(copy ? AsList(copy.get()) : nullptr);
        if (!list) return nullptr;
        // Leading tokens are blanked and not cut off, so a bound at index 5 is still reported at
        // 5. The tail was cut at end, so the parse does not run into the next parameter.
        for (Py_ssize_t i = 0; i <= colon_i; ++i)
            if (Blank(list.get(), i) < 0) return nullptr;
        PyRtRef bound_toks(PyList_AsTuple(list.get()));
        // Cut to the same end as the tokens, to keep the two in step.
        PyRtRef bound_positions(positions == Py_None ? Py_NewRef(Py_None)
                                                     : PySequence_GetSlice(positions, 0, end));
        if (!bound_toks || !bound_positions) return nullptr;
        bound.reset(
            t->ParseToksToNode(self, bound_toks.get(), in_async_def, bound_positions.get()));
        if (!bound) {
            // In lenient mode a bound that does not parse costs only the bound; the parameter
            // keeps its name. Errors other than a ParseError are passed on in both modes.
            if (strict || !ParseErrorPending()) return nullptr;
            PyRt_ClearError();
        }
    }
    PyRtRef ctx(PyLong_FromSsize_t(name_i));
    PyRtRef name(ctx ? f->vtab->NewNameNode(f, TokAt(toks, name_i), ctx.get()) : nullptr);
    PyRtRef children(name ? PyList_New(0) : nullptr);
    if (!children) return nullptr;
    if (prefix && PyList_Append(children.get(), prefix.get()) < 0) return nullptr;
    if (PyList_Append(children.get(), name.get()) < 0) return nullptr;
    // The colon is added only together with its bound, so a bound dropped above leaves no stray
    // colon among the children.
    if (bound && (PyList_Append(children.get(), colon.get()) < 0 ||
                  PyList_Append(children.get(), bound.get()) < 0))
        return nullptr;
    PyRtRef node(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(CTypeParameter_T)));
    if (!node) return nullptr;
    Py_SETREF(AsNode(node.get())->fChildren, children.release());
    return node.release();
}

// Picks the handler by the first significant token. The result is a node, None when the statement
// is not a special form and is left to the caller, or null with an error set.
static PyObject *Parser_ParseSpecialCases(CPGenParserImpl *self, PyObject *toks, int in_async_def,
                                          PyObject *positions) {
    if (toks == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return nullptr;
    }
    // Tokens fetched below are borrowed from this tuple, which therefore has to live until the
    // function returns.
    PyRtRef tuple(PySequence_Tuple(toks));
    if (!tuple) return nullptr;
    toks = tuple.get();
    const CPGenParserImpl_Table *t = TableOf(self);
    // Starting at -1 lets the search consider index 0 as well.
    Py_ssize_t i = t->_FindNextNonSkipIndex(self, toks, -1);
    if (i < 0) return nullptr;
    PyObject *first = TokAt(toks, i);
    if (!first) Py_RETURN_NONE;
    if (TokenIs(first, "with"))
        return t->_ParseSpecialCaseParenthesizedWith(self, toks, in_async_def, positions, i);
    if (TokenIs(first, "match") || TokenIs(first, "case")) {
        PyObject *mc = self->_fMatchCaseStatementParser;
        // The field is a plain object reference, so its type is checked before the cast below
        // relies on its layout.
        if (!PyObject_TypeCheck(mc, CMatchCaseStatementParser_T))
            return PyRt_RaiseCannotConvert(mc, CMatchCaseStatementParser_T), nullptr;
        auto *hand = reinterpret_cast<CMatchCaseStatementParser *>(mc);
        // Keeps the parser alive during its own call, even if the field is reassigned meanwhile.
        PyRtRef hold(Py_NewRef(mc));
        return TokenIs(first, "match") ? TableOf(hand)->ParseMatchStmt(hand, toks, positions)
                                       : TableOf(hand)->ParseCaseStmt(hand, toks, positions);
    }
    if (TokenIs(first, "except"))
        return t->_ParseSpecialCaseExceptStar(self, toks, in_async_def, positions, i);
    if (TokenIs(first, "type") || TokenIs(first, "def") || TokenIs(first, "class"))
        return t->_ParseSpecialCaseWithTypeParameter(self, toks, in_async_def, positions, i);
    if (TokenIs(first, "async")) {
        Py_ssize_t def_i = t->_FindNextNonSkipIndex(self, toks, i);
        if (def_i < 0) return nullptr;
        if (!TokenIs(TokAt(toks, def_i), "def")) Py_RETURN_NONE;
        // The index of def is passed as the keyword. The async before it is not blanked, so the
        // parse still sees an async function.
        return t->_ParseSpecialCaseWithTypeParameter(self, toks, in_async_def, positions, def_i);
    }
    Py_RETURN_NONE;
}

// Returns only the parameter nodes, without parsing the statement around them. Statements of other
// kinds, or without brackets, give an empty list. An opening bracket that is never closed still
// raises a parse error.
static PyObject *Parser_GetTypeParameterNodes(CPGenParserImpl *self, PyObject *toks) {
    if (!PyTuple_Check(toks)) return PyRt_RaiseExpected("tuple", toks), nullptr;
    const CPGenParserImpl_Table *t = TableOf(self);
    Py_ssize_t i = t->_FindNextNonSkipIndex(self, toks, -1);
    if (i < 0) return nullptr;
    if (TokenIs(TokAt(toks, i), "async") && (i = t->_FindNextNonSkipIndex(self, toks, i)) < 0)
        return nullptr;
    PyObject *kw = TokAt(toks, i);
    if (!TokenIs(kw, "type") && !TokenIs(kw, "class") && !TokenIs(kw, "def")) return PyList_New(0);
    Py_ssize_t name_i = t->_FindNextNonSkipIndex(self, toks, i);
    if (name_i < 0) return nullptr;
    int err = 0;
    if (!IsNameToken(TokAt(toks, name_i), &err)) return err ? nullptr : PyList_New(0);
    Py_ssize_t open = t->_FindNextNonSkipIndex(self, toks, name_i);
    if (open < 0) return nullptr;
    if (!TokenIs(TokAt(toks, open), "[")) return PyList_New(0);
    Py_ssize_t close = MatchingBracket(self, toks, open);
    if (close < 0) return nullptr;
    // The final 0 asks for lenient reading. For def f [ T , 3 , U ] the ranges start at 3, 5 and
    // 7; the middle one is no name and is dropped, leaving nodes for T and U.
    return t->_NodesForTypeParameters(self, toks, 0, Py_None, open, close, 0);
}

// The handlers reach one another through these slots and not by direct calls, so a table with a
// replaced slot changes the behaviour of the others too.
void SetSpecialFormSlots(CPGenParserImpl_Table *t) {
    t->_ParseSpecialCases = Parser_ParseSpecialCases;
    t->_ParseSpecialCaseParenthesizedWith = Parser_ParseSpecialCaseParenthesizedWith;
    t->_ParseSpecialCaseExceptStar = Parser_ParseSpecialCaseExceptStar;
    t->_ParseSpecialCaseWithTypeParameter = Parser_ParseSpecialCaseWithTypeParameter;
    t->_NodesForTypeParameters = Parser_NodesForTypeParameters;
    t->_CreateSingleTypeParameterNode = Parser_CreateSingleTypeParameterNode;
    t->GetTypeParameterNodes = Parser_GetTypeParameterNodes;
}

}  // namespace duvadera::treeinspect::impl
