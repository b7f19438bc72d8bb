// duvadera.treeinspect: match headers and case clauses. The words are soft
// keywords, so a line is taken only when a ":" follows at nesting level zero;
// otherwise the answer is None and the statement driver parses the line.
//
// Sub-parses (subject, guard, body) hand the driver a copy of the whole
// statement with every token outside the run blanked: leaf contexts and
// parse errors then name the statement's own token indices, as every other
// parse of the parser does. Leaves made here carry (row, offset) positions.
#include "duvadera/treeinspect/matchcase.h"

#include "duvadera/_quickops.h"
#include "duvadera/logicalstmt.h"

#include <initializer_list>

namespace duvadera::treeinspect::impl {

// Turns a match header or a case clause, given as tokens with optional positions, into a hand-made
// CMatchStmt or CCaseStmt node. ParseMatchStmt and ParseCaseStmt go through RunParse, which
// filters the tokens, stores them on the parser object with their positions and index map, runs
// the Impl slot and sets the fields back to None. The Impl slots find the colon, make leaves with
// _TokNode, send expression runs to the owner's driver through ParseRun and patterns to
// _NodeForPattern. Because this state lives in the object, token helpers work only while a parse
// runs. The slot table must be filled before the class is made ready.
static CMatchCaseStatementParser *AsMatchCase(PyObject *o) {
    return reinterpret_cast<CMatchCaseStatementParser *>(o);
}

int MatchCaseTokenId(PyObject *text) {
    // The type check comes first, so a None token ends in a raised error and the -1 answer instead
    // of reaching GetTokenType.
    if (!PyUnicode_Check(text)) return PyRt_RaiseExpected("unicode", text);
    int32_t id = duvadera::_quickops::GetTokenType(text, 0, 0);
    return id == -1 && PyErr_Occurred() ? -1 : id;
}

PyObject *TokenAt(CMatchCaseStatementParser *self, Py_ssize_t i) {
    PyObject *toks = self->_fToks;
    // _fToks is None between parses, so this one check catches every call made outside a parse.
    if (!PyTuple_Check(toks)) return RaiseNoneSubscript();
    Py_ssize_t n = PyTuple_GET_SIZE(toks);
    // With five tokens, -1 becomes 4, while -6 becomes -1 and is refused by the range test below.
    if (i < 0) i += n;
    if (i < 0 || i >= n) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    return PyTuple_GET_ITEM(toks, i);
}

// The position of token i (a new reference): None when the parse has no
// positions.
static PyObject *PositionAt(CMatchCaseStatementParser *self, Py_ssize_t i) {
    if (self->_fPositions == Py_None) return Py_NewRef(Py_None);
    // Sequence access wraps a negative index by the length too, so for index -1 the token and its
    // position still belong together.
    return PySequence_GetItem(self->_fPositions, i);
}

PyObject *RaiseInvalidSyntaxAt(CMatchCaseStatementParser *self, Py_ssize_t error_i) {
    // The slot only builds the exception. When building it fails, that failure's own error is
    // already set and is left in place.
    PyRtRef exc(TableOf(self)->_ParseExceptionAt(self, error_i));
    if (exc) PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.get())), exc.get());
    return nullptr;
}

static PyObject *MC_ParseExceptionAt(CMatchCaseStatementParser *self, Py_ssize_t error_i) {
    PyObject *text = TokenAt(self, error_i);
    if (!text) return nullptr;
    // The text is borrowed from _fToks. The lookup and the ParseError call below may run Python
    // code that replaces the tuple, so it needs a reference of its own.
    PyRtRef hold(Py_NewRef(text));
    PyRtRef context(PositionAt(self, error_i));
    // The engine is read from the module's globals at call time, under the name that RunImports in
    // module.cpp binds, so a name rebound from Python takes effect here.
    PyObject *engine = PyDict_GetItemString(PyModule_GetDict(gModule), "optpgen");  // borrowed
    // NameError is raised only when the position was found; otherwise it would overwrite the error
    // PositionAt has set.
    if (context && !engine) PyErr_SetString(PyExc_NameError, "name 'optpgen' is not defined");
    PyRtRef cls(context && engine ? PyObject_GetAttrString(engine, "ParseError") : nullptr);
    PyRtRef msg(cls ? PyUnicode_FromString("Invalid syntax") : nullptr);
    PyRtRef type(msg ? PyLong_FromLong(0) : nullptr);
    // Each object above is made only if the one before it succeeded, so a null here stands for the
    // first failure, whose error is still set.
    if (!type) return nullptr;
    PyObject *args[4] = {msg.get(), type.get(), text, context.get()};
    return PyObject_Vectorcall(cls.get(), args, 4, nullptr);
}

// Answers the first index in [start, end) whose token equals text outside brackets, -1 when there
// is none and -2 on error, so callers must tell the two negatives apart. For "case {1: 2}:" a
// search for ":" from 1 raises the depth at index 1, passes the colon at 3, drops back to zero at
// 5 and answers 6.
static Py_ssize_t MC_NonNestedFindTokenIndex(CMatchCaseStatementParser *self, PyObject *text,
                                             Py_ssize_t start, Py_ssize_t end) {
    if (start >= end) return -1;
    Py_ssize_t depth = 0;
    for (Py_ssize_t i = start; i < end; ++i) {
        PyObject *t = TokenAt(self, i);
        if (!t) return -2;
        // The comparison comes before the depth update, so an opening bracket at level zero can
        // itself be found, but its closing partner cannot. An unmatched closer takes the depth to
        // -1, and nothing is compared until an opener brings it back.
        if (depth == 0) {
            int eq = PyObject_RichCompareBool(t, text, Py_EQ);
            if (eq < 0) return -2;
            if (eq) return i;
        }
        // Only one-character tokens can be brackets; a string literal holding a bracket is longer
        // because of its quotes and leaves the depth alone.
        if (PyUnicode_Check(t) && PyUnicode_GET_LENGTH(t) == 1) {
            Py_UCS4 c = PyUnicode_READ_CHAR(t, 0);
            if (c == '(' || c == '[' || c == '{')
                ++depth;
            else if (c == ')' || c == ']' || c == '}')
                --depth;
        }
    }
    return -1;
}

// The row of position i, as an object (new reference).
static PyObject *RowAt(PyObject *positions, Py_ssize_t i) {
    // Without positions no row can be read, so a backslash with another token after it makes the
    // parse raise here.
    if (positions == Py_None) return RaiseNoneSubscript();
    PyRtRef pos(PySequence_GetItem(positions, i));
    if (!pos) return nullptr;
    return PySequence_GetItem(pos.get(), 0);
}

// Whether token i of the statement is left out: a blanked or empty token, a
// comment, or a line continuation that ends its row. -1 with an error set.
static int IsRemoved(PyObject *toks, PyObject *positions, Py_ssize_t i, Py_ssize_t n) {
    PyObject *t = PySequence_Fast_GET_ITEM(toks, i);
    if (t == Py_None) return 1;
    if (!PyUnicode_Check(t)) return PyRt_RaiseExpected("unicode", t);
    if (PyUnicode_GET_LENGTH(t) == 0) return 1;
    Py_UCS4 c = PyUnicode_READ_CHAR(t, 0);
    if (c == '#') return 1;
    if (c != '\\') return 0;
    // A backslash at the very end is dropped before any row is read, so this case works without
    // positions too.
    if (i == n - 1) return 1;
    PyRtRef row(RowAt(positions, i));
    PyRtRef next_row(row ? RowAt(positions, i + 1) : nullptr);
    // The backslash goes only when the next token sits on a later row: rows 3 and 4 give 1, while
    // rows 3 and 3 give 0 and the token is kept for the parse to judge.
    return next_row ? PyObject_RichCompareBool(row.get(), next_row.get(), Py_LT) : -1;
}

// The statement without its removed tokens: (toks, positions), the same
// objects when nothing was removed; *indices (when asked for) receives the
// statement index of each kept token, or None when nothing was removed.
static PyObject *RemoveSkipToks(PyObject *toks, PyObject *positions, PyObject **indices) {
    if (toks == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return nullptr;
    }
    PyRtRef seq(PySequence_Fast(toks, "tokens must be a sequence"));
    if (!seq) return nullptr;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    PyRtRef kept, kept_positions, kept_indices;
    for (Py_ssize_t i = 0; i < n; ++i) {
        int removed = IsRemoved(seq.get(), positions, i, n);
        if (removed < 0) return nullptr;
        // The lists are made at the first removed token and filled with the tokens before it, so a
        // statement with nothing to remove is not copied. With a comment at index 3 of five
        // tokens, 0 to 2 are copied here and 4 further down, and the indices become (0, 1, 2, 4).
        if (removed && !kept) {
            kept.reset(PyList_New(0));
            kept_positions.reset(kept ? PyList_New(0) : nullptr);
            kept_indices.reset(kept_positions ? PyList_New(0) : nullptr);
            if (!kept_indices) return nullptr;
            for (Py_ssize_t j = 0; j < i; ++j) {
                PyRtRef pos(positions == Py_None ? Py_NewRef(Py_None)
                                                 : PySequence_GetItem(positions, j));
                PyRtRef index(pos ? PyLong_FromSsize_t(j) : nullptr);
                if (!index || PyList_Append(kept.get(), PySequence_Fast_GET_ITEM(seq.get(), j)) ||
                    PyList_Append(kept_positions.get(), pos.get()) ||
                    PyList_Append(kept_indices.get(), index.get()))
                    return nullptr;
            }
        }
        // Before the first removal a kept token needs no work, since the catch-up loop above
        // copies it if a removal comes later.
        if (removed || !kept) continue;
        PyRtRef pos(positions == Py_None ? Py_NewRef(Py_None) : PySequence_GetItem(positions, i));
        PyRtRef index(pos ? PyLong_FromSsize_t(i) : nullptr);
        if (!index || PyList_Append(kept.get(), PySequence_Fast_GET_ITEM(seq.get(), i)) ||
            PyList_Append(kept_positions.get(), pos.get()) ||
            PyList_Append(kept_indices.get(), index.get()))
            return nullptr;
    }
    if (!kept) {
        if (indices) *indices = Py_NewRef(Py_None);
        return PyTuple_Pack(2, toks, positions);
    }
    PyRtRef toks_out(PyList_AsTuple(kept.get()));
    PyRtRef positions_out(toks_out ? PyList_AsTuple(kept_positions.get()) : nullptr);
    PyRtRef indices_out(positions_out ? PyList_AsTuple(kept_indices.get()) : nullptr);
    if (!indices_out) return nullptr;
    // Without positions nothing kept has one: the parse reads None.
    PyObject *pair =
        PyTuple_Pack(2, toks_out.get(), positions == Py_None ? Py_None : positions_out.get());
    // The index tuple is given away only once the pair exists; until then indices_out owns it and
    // frees it on failure.
    if (pair && indices) *indices = indices_out.release();
    return pair;
}

static PyObject *MC_RemoveSkipToks(CMatchCaseStatementParser *, PyObject *toks,
                                   PyObject *positions) {
    // This form gives no index map. RunParse needs one for its sub-parses and so calls the static
    // function directly.
    return RemoveSkipToks(toks, positions, nullptr);
}

// The owner's statement driver.
static CPGenParserImpl *OwnerOf(CMatchCaseStatementParser *self) {
    // The field is a plain object pointer, so this check guards the cast below; a subclass of the
    // owner's type passes as well.
    if (!PyObject_TypeCheck(self->_fPGenParser, &CPGenParserImpl_TypeObj)) {
        PyRt_RaiseCannotConvert(self->_fPGenParser, &CPGenParserImpl_TypeObj);
        return nullptr;
    }
    return reinterpret_cast<CPGenParserImpl *>(self->_fPGenParser);
}

// The statement index of token i of _fToks: -1 with an error set.
static Py_ssize_t StmtIndex(CMatchCaseStatementParser *self, Py_ssize_t i) {
    // None means that no token was removed, so both numberings agree. With indices (0, 1, 2, 4),
    // token 3 of _fToks is token 4 of the statement.
    if (self->_fStmtIndices == Py_None) return i;
    PyRtRef index(PySequence_GetItem(self->_fStmtIndices, i));
    return index ? PyNumber_AsSsize_t(index.get(), PyExc_OverflowError) : -1;
}

// Parses the tokens [start, end) of _fToks through the driver in async mode,
// as the statement with everything else blanked. `first` and `last`, when
// given, stand in for the run's first and last token.
static PyObject *ParseRun(CMatchCaseStatementParser *self, Py_ssize_t start, Py_ssize_t end,
                          const char *first, const char *last) {
    CPGenParserImpl *owner = OwnerOf(self);
    if (!owner) return nullptr;
    // A Python override that parsed again from inside a sub-parse leaves
    // this parser idle.
    if (!PyTuple_Check(self->_fToks)) return RaiseNoneSubscript();
    // The copy must be as long as the statement was given, removed tokens included, or the
    // driver's indices would not be the statement's own. Without removals _fToks already has that
    // length.
    Py_ssize_t stmt_len =
        self->_fStmtIndices == Py_None ? PyTuple_GET_SIZE(self->_fToks) : self->_fStmtLen;
    PyRtRef copy(PyTuple_New(stmt_len));
    if (!copy) return nullptr;
    // Filling the whole tuple with None blanks what lies outside the run, and also gives the
    // replacement below a valid old value to release.
    for (Py_ssize_t i = 0; i < stmt_len; ++i) PyTuple_SET_ITEM(copy.get(), i, Py_NewRef(Py_None));
    for (Py_ssize_t i = start; i < end; ++i) {
        Py_ssize_t at = StmtIndex(self, i);
        if (at == -1 && PyErr_Occurred()) return nullptr;
        if (at < 0 || at >= stmt_len) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return nullptr;
        }
        const char *stand_in = i == start && first ? first : i == end - 1 && last ? last : nullptr;
        PyObject *t = stand_in ? PyUnicode_FromString(stand_in) : TokenAt(self, i);
        if (!t) return nullptr;
        // TokenAt lends its reference while a made string is already owned, so only the former
        // needs one more before the tuple takes it.
        if (!stand_in) Py_INCREF(t);
        Py_SETREF(PyTuple_GET_ITEM(copy.get(), at), t);
    }
    // The positions must be numbered like the copy. After a removal the filtered ones are shorter,
    // so the statement's own are passed.
    PyObject *positions =
        self->_fStmtIndices == Py_None ? self->_fPositions : self->_fStmtPositions;
    // The driver may run Python code that starts another parse on this object and so replaces its
    // fields; these references keep the owner and the positions alive through the call.
    PyRtRef hold_owner(Py_NewRef(AsObj(owner))), hold_positions(Py_NewRef(positions));
    return TableOf(owner)->_ParseToksToNodeImpl(owner, copy.get(), 1, positions);
}

// A new list of the items (each borrowed).
static PyObject *ListOf(std::initializer_list<PyObject *> items) {
    PyObject *list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    // Py_NewRef does not accept null, so callers check every item before they build the list.
    for (PyObject *item : items) PyList_SET_ITEM(list, i++, Py_NewRef(item));
    return list;
}

// A hand-made node of class `cls` with `children` (stolen).
static PyObject *NewHandNode(PyTypeObject *cls, PyObject *children) {
    // Taking the list over first lets a caller pass the result of ListOf unchecked: a null returns
    // with its error still set, and on later failures the list is released.
    PyRtRef list(children);
    if (!list) return nullptr;
    PyRtRef node(PyObject_CallNoArgs(AsObj(cls)));
    if (!node) return nullptr;
    Py_SETREF(AsNode(node.get())->fChildren, list.release());
    return node.release();
}

// Whether the result of FindMatchOrCaseType over _fToks is `kind`.
static int IsLineOfKind(CMatchCaseStatementParser *self, PyObject *kind) {
    PyObject *toks = self->_fToks;
    Py_ssize_t n = PyObject_Length(toks);
    if (n < 0) return -1;
    PyRtRef found(duvadera::logicalstmt::FindMatchOrCaseType(toks, 0, n));
    if (!found) return -1;
    // None means the line is of neither kind. A line of the other kind compares unequal and gives
    // 0, so the Impl slot answers None for it as well.
    return found.get() == Py_None ? 0 : PyObject_RichCompareBool(found.get(), kind, Py_EQ);
}

// A string that cannot be made gives the same -2 as a failed search, so one test in the caller
// covers both.
static Py_ssize_t FindText(CMatchCaseStatementParser *self, const char *text, Py_ssize_t start,
                           Py_ssize_t end) {
    PyRtRef t(PyUnicode_FromString(text));
    return t ? TableOf(self)->_NonNestedFindTokenIndex(self, t.get(), start, end) : -2;
}

static PyObject *MC_ParseMatchStmtImpl(CMatchCaseStatementParser *self) {
    int is_match = IsLineOfKind(self, *duvadera::logicalstmt::kMatch);
    if (is_match <= 0) return is_match < 0 ? nullptr : Py_NewRef(Py_None);
    Py_ssize_t n = PyTuple_GET_SIZE(self->_fToks);
    // The search starts at 1 to pass over the keyword. In "match {1: 2}:" the colon inside the
    // braces does not count and the answer is 6.
    Py_ssize_t colon = FindText(self, ":", 1, n);
    if (colon == -2) return nullptr;
    if (colon < 0) Py_RETURN_NONE;
    // The whole line is parsed with its first and last tokens replaced by brackets, so that a bare
    // subject such as "a, b" reaches the driver as "(a, b)".
    PyRtRef subject(ParseRun(self, 0, n, "(", ")"));
    if (!subject || subject.get() == Py_None) return subject.release();
    // «match x:» was parsed as «(x)»: the subject is what the brackets hold.
    CNode *parsed = IsNode(subject.get()) ? AsNode(subject.get()) : nullptr;
    // The brackets are taken off only when the result has the shape of open, content, close;
    // anything else is used as the subject unchanged.
    if (parsed && PyList_Check(parsed->fChildren) && PyList_GET_SIZE(parsed->fChildren) == 3) {
        PyObject *open = PyList_GET_ITEM(parsed->fChildren, 0);
        PyObject *close = PyList_GET_ITEM(parsed->fChildren, 2);
        if (IsNode(open) && IsNode(close) && TokenIs(AsNode(open)->fText, "(") &&
            TokenIs(AsNode(close)->fText, ")")) {
            // The list's reference goes away with the deletion below, so the subject needs its own
            // first.
            PyRtRef inner(Py_NewRef(PyList_GET_ITEM(parsed->fChildren, 1)));
            // The subject leaves the list before DiscardNodes gets the bracket node, so that what
            // is discarded no longer contains it.
            if (PySequence_DelItem(parsed->fChildren, 1) < 0) return nullptr;
            if (!IsA(self->_fNodeFactory, CNodeFactory_T))
                return PyRt_RaiseCannotConvert(self->_fNodeFactory, CNodeFactory_T), nullptr;
            auto *f = reinterpret_cast<CNodeFactory *>(self->_fNodeFactory);
            PyRtRef hold_factory(Py_NewRef(self->_fNodeFactory));
            PyRtRef r(f->vtab->DiscardNodes(f, parsed));
            if (!r) return nullptr;
            subject.reset(inner.release());
        }
    }
    PyRtRef keyword(TableOf(self)->_TokNode(self, 0));
    PyRtRef colon_leaf(keyword ? TableOf(self)->_TokNode(self, colon) : nullptr);
    if (!colon_leaf) return nullptr;
    return NewHandNode(CMatchStmt_T, ListOf({keyword.get(), subject.get(), colon_leaf.get()}));
}

static PyObject *MC_ParseCaseStmtImpl(CMatchCaseStatementParser *self) {
    int is_case = IsLineOfKind(self, *duvadera::logicalstmt::kCase);
    if (is_case <= 0) return is_case < 0 ? nullptr : Py_NewRef(Py_None);
    const CMatchCaseStatementParser_Table *t = TableOf(self);
    Py_ssize_t n = PyTuple_GET_SIZE(self->_fToks);
    Py_ssize_t colon = FindText(self, ":", 1, n);
    if (colon == -2) return nullptr;
    if (colon < 0) Py_RETURN_NONE;
    // The guard is sought only up to the colon, so an "if" in a body on the same line does not
    // count: in "case x: y if z else w" the range is [1, 2) and the answer is -1.
    Py_ssize_t guard_i = FindText(self, "if", 1, colon);
    if (guard_i == -2) return nullptr;
    // The pattern ends at the guard or, without one, at the colon. For "case x if y:" guard_i is 2
    // and colon is 4, so the pattern covers [1, 2) and the guard's run [2, 5), colon included. The
    // last argument allows an "as" at this level.
    PyRtRef pattern(t->_NodeForPattern(self, 1, guard_i < 0 ? colon : guard_i, 1));
    if (!pattern) return nullptr;
    PyRtRef guard;
    // The comma expression stores the result and then tests it, so this returns only when a guard
    // is present and its parse failed.
    if (guard_i >= 0 && !(guard.reset(ParseRun(self, guard_i, colon + 1, nullptr, nullptr)), guard))
        return nullptr;
    PyRtRef keyword(t->_TokNode(self, 0));
    PyRtRef children(keyword ? ListOf({keyword.get(), pattern.get()}) : nullptr);
    if (!children) return nullptr;
    // A guard that the driver answers with None is left out. The children come in source order:
    // keyword, pattern, guard, colon, body.
    if (guard && guard.get() != Py_None && PyList_Append(children.get(), guard.get()) < 0)
        return nullptr;
    PyRtRef colon_leaf(t->_TokNode(self, colon));
    if (!colon_leaf || PyList_Append(children.get(), colon_leaf.get()) < 0) return nullptr;
    // Comments are already gone from _fToks, so "case x: # note" has three tokens, the test is 3 <
    // 3, and the node ends at its colon.
    if (colon + 1 < n) {
        PyRtRef body(ParseRun(self, colon + 1, n, nullptr, nullptr));
        if (!body || PyList_Append(children.get(), body.get()) < 0) return nullptr;
    }
    return NewHandNode(CCaseStmt_T, children.release());
}

// Runs `impl` over the statement without its skip tokens; the parser is
// idle again afterwards, however the parse ended.
static PyObject *RunParse(CMatchCaseStatementParser *self, PyObject *toks, PyObject *positions,
                          PyObject *(*impl)(CMatchCaseStatementParser *)) {
    if (positions != Py_None && !PyTuple_Check(positions))
        return PyRt_RaiseExpected("tuple", positions), nullptr;
    PyObject *indices = nullptr;
    PyRtRef pair(RemoveSkipToks(toks, positions, &indices));
    if (!pair) return nullptr;
    PyRtRef hold_indices(indices);
    // When nothing was removed this is the caller's own sequence, perhaps a list. The code above
    // reads _fToks with tuple macros, so it is turned into a tuple first.
    PyRtRef kept(PySequence_Tuple(PyTuple_GET_ITEM(pair.get(), 0)));
    if (!kept) return nullptr;
    // The length is taken from the tokens as given, not from the kept ones, because ParseRun sizes
    // its blanked copy by it.
    Py_ssize_t stmt_len = PyObject_Length(toks);
    if (stmt_len < 0) return nullptr;
    // Python code run during the parse could drop the last outside reference to the parser, and
    // the fields are still written after it.
    PyRtRef hold_self(Py_NewRef(AsObj(self)));
    Py_SETREF(self->_fToks, kept.release());
    Py_SETREF(self->_fPositions, Py_NewRef(PyTuple_GET_ITEM(pair.get(), 1)));
    Py_SETREF(self->_fStmtPositions, Py_NewRef(positions));
    Py_SETREF(self->_fStmtIndices, Py_NewRef(indices));
    self->_fStmtLen = stmt_len;
    // No return may be put between this call and the resets below, or the object would keep its
    // tokens and seem to be inside a parse.
    PyObject *r = impl(self);
    Py_SETREF(self->_fToks, Py_NewRef(Py_None));
    Py_SETREF(self->_fPositions, Py_NewRef(Py_None));
    Py_SETREF(self->_fStmtPositions, Py_NewRef(Py_None));
    Py_SETREF(self->_fStmtIndices, Py_NewRef(Py_None));
    self->_fStmtLen = 0;
    return r;
}

static PyObject *MC_ParseMatchStmt(CMatchCaseStatementParser *self, PyObject *toks,
                                   PyObject *positions) {
    return RunParse(self, toks, positions, TableOf(self)->_ParseMatchStmtImpl);
}

static PyObject *MC_ParseCaseStmt(CMatchCaseStatementParser *self, PyObject *toks,
                                  PyObject *positions) {
    return RunParse(self, toks, positions, TableOf(self)->_ParseCaseStmtImpl);
}

static PyObject *MC_TokNode(CMatchCaseStatementParser *self, Py_ssize_t tok_i) {
    PyObject *text = TokenAt(self, tok_i);
    if (!text) return nullptr;
    // The borrowed text must outlive the factory call, which may run code that replaces _fToks.
    PyRtRef hold_text(Py_NewRef(text));
    PyRtRef position(PositionAt(self, tok_i));
    if (!position) return nullptr;
    int id = MatchCaseTokenId(text);
    if (id < 0) return nullptr;
    if (!IsA(self->_fNodeFactory, CNodeFactory_T))
        return PyRt_RaiseCannotConvert(self->_fNodeFactory, CNodeFactory_T), nullptr;
    auto *f = reinterpret_cast<CNodeFactory *>(self->_fNodeFactory);
    PyRtRef hold_factory(Py_NewRef(self->_fNodeFactory));
    // A text with token id 1 that the factory lists as a keyword becomes a keyword leaf.
    // Everything else goes to ConvertSingleNode, also when _fKeywords is no dict.
    if (id == 1 && PyDict_Check(f->_fKeywords)) {
        int is_keyword = PyDict_Contains(f->_fKeywords, text);
        if (is_keyword < 0) return nullptr;
        if (is_keyword) return f->vtab->NewKeywordNode(f, text, position.get());
    }
    return f->vtab->ConvertSingleNode(f, id, text, position.get(), Py_None);
}

// All slots are null until FillTable runs; the class definition below only takes the address.
static CMatchCaseStatementParser_Table gMatchCaseTable;

static void FillTable(CMatchCaseStatementParser_Table &t) {
    t._NonNestedFindTokenIndex = MC_NonNestedFindTokenIndex;
    t._RemoveSkipToks = MC_RemoveSkipToks;
    t.ParseMatchStmt = MC_ParseMatchStmt;
    t._ParseMatchStmtImpl = MC_ParseMatchStmtImpl;
    t.ParseCaseStmt = MC_ParseCaseStmt;
    t._ParseCaseStmtImpl = MC_ParseCaseStmtImpl;
    t._TokNode = MC_TokNode;
    t._ParseExceptionAt = MC_ParseExceptionAt;
    // The _NodeFor slots are not set above. Without this call the case parse would go through a
    // null _NodeForPattern.
    SetPatternSlots(&t);
}

// ---------------------------------------------------------------------------
// Python forms

static PyObject *py_RemoveSkipToks(PyObject *self, PyObject *const *argv) {
    // The arguments are read by place, so the order here must agree with the parameter names in
    // the kMatchCaseMethods rows.
    return TableOf(AsMatchCase(self))->_RemoveSkipToks(AsMatchCase(self), argv[0], argv[1]);
}
static PyObject *py_ParseMatchStmt(PyObject *self, PyObject *const *argv) {
    return TableOf(AsMatchCase(self))->ParseMatchStmt(AsMatchCase(self), argv[0], argv[1]);
}
static PyObject *py_ParseCaseStmt(PyObject *self, PyObject *const *argv) {
    return TableOf(AsMatchCase(self))->ParseCaseStmt(AsMatchCase(self), argv[0], argv[1]);
}
static PyObject *py_ParseMatchStmtImpl(PyObject *self, PyObject *const *) {
    // Called from Python outside a parse, the slot asks for the length of None and comes back with
    // a TypeError.
    return TableOf(AsMatchCase(self))->_ParseMatchStmtImpl(AsMatchCase(self));
}
static PyObject *py_ParseCaseStmtImpl(PyObject *self, PyObject *const *) {
    return TableOf(AsMatchCase(self))->_ParseCaseStmtImpl(AsMatchCase(self));
}
static PyObject *py_ParseExceptionAt(PyObject *self, PyObject *const *argv) {
    Py_ssize_t i;
    if (PyRt_IndexAsSsize(argv[0], &i) < 0) return nullptr;
    return TableOf(AsMatchCase(self))->_ParseExceptionAt(AsMatchCase(self), i);
}
static PyObject *py_TokNode(PyObject *self, PyObject *const *argv) {
    Py_ssize_t i;
    if (PyRt_IndexAsSsize(argv[0], &i) < 0) return nullptr;
    return TableOf(AsMatchCase(self))->_TokNode(AsMatchCase(self), i);
}

// The range operations callable from Python: (start_i, end_i).
using RangeSlot = PyObject *(*)(CMatchCaseStatementParser *, Py_ssize_t, Py_ssize_t);
static PyObject *CallRange(PyObject *self, PyObject *const *argv, RangeSlot slot) {
    Py_ssize_t start, end;
    // Both bounds are converted before the slot runs, and the range is handed on as given, so
    // checking it is up to the slot.
    if (PyRt_IndexAsSsize(argv[0], &start) < 0 || PyRt_IndexAsSsize(argv[1], &end) < 0)
        return nullptr;
    return slot(AsMatchCase(self), start, end);
}
static PyObject *py_NodeForClassPattern(PyObject *self, PyObject *const *argv) {
    return CallRange(self, argv, TableOf(AsMatchCase(self))->_NodeForClassPattern);
}
static PyObject *py_NodeForDottedNameValue(PyObject *self, PyObject *const *argv) {
    return CallRange(self, argv, TableOf(AsMatchCase(self))->_NodeForDottedNameValue);
}
static PyObject *py_NodeForNumberPattern(PyObject *self, PyObject *const *argv) {
    return CallRange(self, argv, TableOf(AsMatchCase(self))->_NodeForNumberPattern);
}

// _NonNestedFindTokenIndex and the general, sequence and mapping pattern slots have no row, so
// this table gives them no Python form.
static PyRtFunctionDef kMatchCaseMethods[] = {
    PYRT_FUNC("_RemoveSkipToks", "toks, positions", py_RemoveSkipToks,
              "_RemoveSkipToks(toks, positions)\n\nThe tokens and positions without comments, "
              "blanked tokens and line continuations that end their row."),
    PYRT_FUNC("ParseMatchStmt", "toks, positions", py_ParseMatchStmt,
              "ParseMatchStmt(toks, positions)\n\nThe CMatchStmt of a match header, or None."),
    PYRT_FUNC("_ParseMatchStmtImpl", "", py_ParseMatchStmtImpl,
              "_ParseMatchStmtImpl()\n\nParses the header held by the running parse."),
    PYRT_FUNC("ParseCaseStmt", "toks, positions", py_ParseCaseStmt,
              "ParseCaseStmt(toks, positions)\n\nThe CCaseStmt of a case clause, or None."),
    PYRT_FUNC("_ParseCaseStmtImpl", "", py_ParseCaseStmtImpl,
              "_ParseCaseStmtImpl()\n\nParses the clause held by the running parse."),
    PYRT_FUNC("_NodeForClassPattern", "start_i, end_i", py_NodeForClassPattern,
              "_NodeForClassPattern(start_i, end_i)\n\nThe class pattern over a token range."),
    PYRT_FUNC("_NodeForDottedNameValue", "start_i, end_i", py_NodeForDottedNameValue,
              "_NodeForDottedNameValue(start_i, end_i)\n\nThe dotted name over a token range."),
    PYRT_FUNC("_NodeForNumberPattern", "start_i, end_i", py_NodeForNumberPattern,
              "_NodeForNumberPattern(start_i, end_i)\n\nThe signed or complex number over a "
              "token range."),
    PYRT_FUNC("_TokNode", "tok_i", py_TokNode, "_TokNode(tok_i)\n\nThe leaf of one token."),
    PYRT_FUNC("_ParseExceptionAt", "error_i", py_ParseExceptionAt,
              "_ParseExceptionAt(error_i)\n\nThe parse error of a token (not raised)."),
    PYRT_FUNC_END};

static int MatchCase_Init(PyObject *obj, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "pgen_parser");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    // None passes this check so that the next one can report it as a missing attribute, the way
    // reading _fNodeFactory from None would.
    if (a[0] != Py_None && !PyObject_TypeCheck(a[0], &CPGenParserImpl_TypeObj))
        return PyRt_RaiseCannotConvert(a[0], &CPGenParserImpl_TypeObj);
    if (a[0] == Py_None) {
        RaiseNoneAttribute("_fNodeFactory");
        return -1;
    }
    auto *self = AsMatchCase(obj);
    // The fields change only after every check has passed, so a failed __init__ leaves the object
    // as it was.
    Py_SETREF(self->_fPGenParser, Py_NewRef(a[0]));
    // The factory is copied once, here; a factory set on the owner later does not reach this
    // object until __init__ runs again.
    Py_SETREF(self->_fNodeFactory,
              Py_NewRef(reinterpret_cast<CPGenParserImpl *>(a[0])->_fNodeFactory));
    return 0;
}

// PYRT_FIELD_INSTANCE takes the address of a type pointer, as with CNodeFactory_T below, so the
// owner's type needs a variable to point at.
static PyTypeObject *gOwnerType = &CPGenParserImpl_TypeObj;

// The two statement fields are private and lack the pickled flag, as they matter only while a
// parse runs.
static const PyRtField kMatchCaseFields[] = {
    PYRT_FIELD_INSTANCE(CMatchCaseStatementParser, _fPGenParser, &gOwnerType,
                        PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD_INSTANCE(CMatchCaseStatementParser, _fNodeFactory, &CNodeFactory_T,
                        PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD(CMatchCaseStatementParser, _fToks, PYRT_F_TUPLE, PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD(CMatchCaseStatementParser, _fPositions, PYRT_F_TUPLE,
               PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD(CMatchCaseStatementParser, _fStmtPositions, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CMatchCaseStatementParser, _fStmtIndices, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELDS_END};

PyTypeObject CMatchCaseStatementParser_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
PyTypeObject *CMatchCaseStatementParser_T = &CMatchCaseStatementParser_TypeObj;
PyRtClassDef kCMatchCaseStatementParserClass = {
    .name = "CMatchCaseStatementParser",
    .size = sizeof(CMatchCaseStatementParser),
    .doc =
        "CMatchCaseStatementParser(pgen_parser)\n\nThe hand parser of match headers and case "
        "clauses, patterns included.",
    .vtab_offset = offsetof(CMatchCaseStatementParser, vtab),
    .table = &gMatchCaseTable,
    .table_desc = &CMatchCaseStatementParser_Table_desc,
    .fields = kMatchCaseFields,
    .methods = kMatchCaseMethods,
    .reconstructor = "_ReconstructCMatchCaseStatementParser",
    // Its owner holds it, and it holds its owner.
    .flags = PYRT_CLASS_PICKLE_EXPECTED | PYRT_CLASS_PICKLE_LATE_STATE,
    .slots = PYRT_CLASS_SLOTS(kCMatchCaseStatementParserClass),
};

void PrepareMatchCaseClass() {
    FillTable(gMatchCaseTable);
    // PyType_Ready makes the class's __init__ entry from tp_init, so the slot has to be set before
    // that point.
    CMatchCaseStatementParser_TypeObj.tp_init = MatchCase_Init;
}

}  // namespace duvadera::treeinspect::impl
