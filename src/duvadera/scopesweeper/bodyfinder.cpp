// _CScopeBodyFinder: finds the body of every scope of a file (or of one scope,
// its nested scopes skipped) from the statements' indentation alone, one
// statement per ProcessNextLogical. Open scopes are stack items on
// _fScopeStack; a code statement indented no deeper than a scope's
// definition ends it. Comment and blank-line statements carry no indentation
// that tells their scope (the splitter gives an empty line indent 0), so both
// wait on the pending list until the next code statement or the end of a
// scope shows where they go.
//
// Every operation is a table slot a Python subclass may override, and the
// finder's calls between them go through the table. Its fields are not
// visible from Python, but overrides may hand back anything, so each field
// and list element is checked where it is read, and lists are re-read after
// every call that can run Python code.
#include <algorithm>

#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper {

namespace fs = familysupport;
namespace ls = duvadera::logicalstmt;

namespace {

// The cast is unchecked, so the caller must already know that `o` is a finder.
inline _CScopeBodyFinder *AsFinder(PyObject *o) {
    return reinterpret_cast<_CScopeBodyFinder *>(o);
}
// A call made through this table with skip_dispatch 0 still reaches a Python override, because the
// operation looks for one before its own code runs.
inline const _CScopeBodyFinder_Table *Vtab(_CScopeBodyFinder *self) {
    return reinterpret_cast<const _CScopeBodyFinder_Table *>(self->base.vtab);
}

// A list field, or "object of type ... has no len()" (null).
PyObject *ListOf(PyObject *field) {
    // The list is returned borrowed. Once Python code may have replaced the field, the pointer is
    // stale and the field has to be read again.
    if (PyList_Check(field)) return field;
    PyRt_RaiseNoLen(field);
    return nullptr;
}

// 0 for a stack item (None too when allowed), else -1 with "Cannot convert".
int CheckItemType(PyObject *o, bool none_ok) {
    if ((none_ok && o == Py_None) || PyObject_TypeCheck(o, &_CScopeStackItem_Type_obj)) return 0;
    return PyRt_RaiseCannotConvert(o, &_CScopeStackItem_Type_obj);
}

// The same for a new reference, passed on or released.
PyObject *CheckItem(PyObject *o, bool none_ok) {
    // A null `o` passes straight through with its exception still set, so the result of a table
    // call can be wrapped without a check of its own.
    if (!o || CheckItemType(o, none_ok) == 0) return o;
    Py_DECREF(o);
    return nullptr;
}

// This cast is unchecked as well. Items taken from the stack or returned by a table call go
// through CheckItemType first, since an override may have put another object there.
inline _CScopeStackItem *AsItem(PyObject *o) {
    return reinterpret_cast<_CScopeStackItem *>(o);
}

// The indentation of an item: its definition's, -1 for the module item.
int ItemIndent(PyObject *item, int32_t *out) {
    // None must be caught before the cast below, which would otherwise read scope_def out of an
    // object that has no such field.
    if (item == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'scope_def'");
        return -1;
    }
    PyObject *def = AsItem(item)->scope_def;
    // _MaybeEndNestedScope treats -1 as a scope that no statement can end, so a module item stays
    // open until the statements run out.
    if (def == Py_None) {
        *out = -1;
        return 0;
    }
    ls::CLogicalStmt *stmt = AsStmt(def);
    if (!stmt) return -1;
    *out = stmt->fIndentLevel;
    return 0;
}

// The element at `i` of a list (new reference), bounds re-checked.
PyObject *ListItem(PyObject *list, Py_ssize_t i) {
    // PyList_GET_ITEM checks nothing itself, and an index computed earlier may be out of range
    // after an override has shortened the list.
    if (i < 0 || i >= PyList_GET_SIZE(list)) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return Py_NewRef(PyList_GET_ITEM(list, i));
}

// The last element of a list (new reference), or None when it is empty.
PyObject *LastOrNone(PyObject *list) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    return Py_NewRef(n ? PyList_GET_ITEM(list, n - 1) : Py_None);
}

// Moves the first `count` pending statements to the end of `body`.
int MovePending(PyObject *pending, Py_ssize_t count, PyObject *body) {
    // An index returned by an override can point past the end, so the count is cut to what the
    // list really holds.
    count = std::min(count, PyList_GET_SIZE(pending));
    // With nothing to move, the body is not examined; a body that is no list raises an error only
    // when a statement has to go into it.
    if (count <= 0) return 0;
    if (!PyList_Check(body)) return PyRt_RaiseExpected("list", body);
    // All statements are appended before any is removed from the pending list. If an append fails,
    // the pending list is still complete, and no statement has been lost between the two lists.
    for (Py_ssize_t i = 0; i < count; ++i)
        if (PyList_Append(body, PyList_GET_ITEM(pending, i)) < 0) return -1;
    if (count == PyList_GET_SIZE(pending)) return EmptyKeepingStorage(pending);
    return PyList_SetSlice(pending, 0, count, nullptr);
}

// Whether a statement waits for the next code statement: comments and blank lines.
int IsHeldBack(ls::CLogicalStmt *stmt) {
    // Any nonzero result returns at once, which covers both a match and the negative value of a
    // failed comparison; the second comparison must not run with an exception set.
    int r = TypeEquals(stmt->fType, *ls::kComment);
    if (r != 0) return r;
    return TypeEquals(stmt->fType, *ls::kBlankLine);
}

int IntResult(PyObject *o, int32_t *out) {
    return fs::IntFromPython(o, out);
}

// The token id at `i` of a statement's id tuple; -1 for a value that is no
// int, -2 with an exception set.
long TokTypeAt(PyObject *types, Py_ssize_t i) {
    PyObject *t = PyTuple_GET_ITEM(types, i);
    if (!PyLong_Check(t)) return -1;
    // PyLong_AsLong returns -1 both for the number -1 and for a failure such as an overflow. The
    // exception state separates the two, and a failure becomes -2 so that callers need only
    // compare the result.
    long v = PyLong_AsLong(t);
    return v == -1 && PyErr_Occurred() ? -2 : v;
}

// The index of the first token from `i` on that is neither a comment nor a
// line end; `n` when there is none, -2 with an exception set.
Py_ssize_t NextCodeToken(PyObject *types, Py_ssize_t i, Py_ssize_t n) {
    // When the loop runs out, `i` equals `n`. Callers use that to tell a header with nothing after
    // its colon, or a body of a single token, from the other cases.
    for (; i < n; ++i) {
        long t = TokTypeAt(types, i);
        if (t == -2) return -2;
        if (t != kTokenId_COMMENT && t != kTokenId_NEWLINE) break;
    }
    return i;
}

// The statement after the header's colon of a definition whose body shares
// its line ("class K: x = 1", "def f(a): return a"), or None when the body
// is on later lines or does nothing. The splitter makes one statement of
// such a line, which the scope that the header opens would otherwise never
// see. It is built from the header's tokens before f-strings were joined,
// so the builder finds the body's embedded expressions as it would on a line
// of its own.
PyObject *InlineBodyLogical(ls::CLogicalStmt *def) {
    // These three tuples run in parallel: index i in each describes the same token. They are
    // therefore replaced together below, never one alone.
    PyObject *toks = def->fToks, *types = def->fTokTypes, *positions = def->fPositions;
    if (PyObject_TypeCheck(def->_fEmbeddedExpInfo, ls::_CEmbeddedExpInfo_Type)) {
        auto *info = reinterpret_cast<ls::_CEmbeddedExpInfo *>(def->_fEmbeddedExpInfo);
        if (PyTuple_Check(info->fAllToks)) {
            toks = info->fAllToks;
            types = info->fAllTokTypes;
            positions = info->fAllPositions;
        }
    }
    // A field that is not a tuple yields None, not an error: the scope is then simply opened
    // without an inline body.
    if (!PyTuple_Check(toks) || !PyTuple_Check(types) || !PyTuple_Check(positions)) Py_RETURN_NONE;
    // Taking the shortest length keeps each index below valid in all three tuples, even if they
    // differ in size.
    Py_ssize_t n =
        std::min({PyTuple_GET_SIZE(toks), PyTuple_GET_SIZE(types), PyTuple_GET_SIZE(positions)});
    // Depth hides the colons inside brackets. In "def f(a: int): return a" the colon at token 4 is
    // met at depth 1 and passed over; the one at token 7 is met at depth 0 and ends the header, so
    // the body starts at token 8.
    Py_ssize_t colon = -1, depth = 0;
    for (Py_ssize_t i = 0; i < n && colon < 0; ++i) {
        long t = TokTypeAt(types, i);
        if (t == -2) return nullptr;
        if (t == kTokenId_LPAR || t == kTokenId_LSQB || t == kTokenId_LBRACE)
            ++depth;
        else if (t == kTokenId_RPAR || t == kTokenId_RSQB || t == kTokenId_RBRACE)
            --depth;
        else if (t == kTokenId_COLON && depth == 0)
            colon = i;
    }
    if (colon < 0) Py_RETURN_NONE;
    // A comment after the colon is no body.
    Py_ssize_t first = NextCodeToken(types, colon + 1, n);
    if (first == -2) return nullptr;
    if (first >= n) Py_RETURN_NONE;
    // A lone "..." or "pass" (every def of a stub) defines nothing: no
    // statement is made for it.
    Py_ssize_t second = NextCodeToken(types, first + 1, n);
    if (second == -2) return nullptr;
    PyObject *only = PyTuple_GET_ITEM(toks, first);
    // `second == n` means that one code token stands alone after the colon, apart from comments
    // and line ends. "pass; x = 1" has further code tokens, so it does get a statement.
    if (second == n && PyUnicode_Check(only) &&
        (PyUnicode_CompareWithASCIIString(only, "...") == 0 ||
         PyUnicode_CompareWithASCIIString(only, "pass") == 0))
        Py_RETURN_NONE;
    PyObject *pos = PyTuple_GET_ITEM(positions, first);
    // The column is the second element of the token's position. In "class K: x = 1" the x stands
    // at column 9, which becomes the indent of the new statement. -1 stays in place when the
    // position is not a pair, and the test below then replaces it.
    long col = -1;
    if (PyTuple_Check(pos) && PyTuple_GET_SIZE(pos) == 2) {
        col = PyLong_AsLong(PyTuple_GET_ITEM(pos, 1));
        if (col == -1 && PyErr_Occurred()) return nullptr;
    }
    // Deeper than the header, as the body of a block is.
    if (col <= def->fIndentLevel) col = def->fIndentLevel + 1;
    static PyObject *module = nullptr;  // kept for the process
    // A failed import leaves the pointer null, so the next call tries again.
    if (!module && !(module = PyImport_ImportModule("duvadera.logicalstmt"))) return nullptr;
    // Each step runs only if the one before it succeeded. The first failure therefore leaves the
    // later references null, and its exception is the one the caller sees.
    PyRtRef create(ModuleAttr(module, PYRT_NAME("CreateLogical")));
    PyRtRef body_toks(create ? PyTuple_GetSlice(toks, first, n) : nullptr);
    PyRtRef body_types(body_toks ? PyTuple_GetSlice(types, first, n) : nullptr);
    PyRtRef body_positions(body_types ? PyTuple_GetSlice(positions, first, n) : nullptr);
    PyRtRef kw(body_positions ? Py_BuildValue("{sO}", "end_position", def->fEndPosition) : nullptr);
    // Only the indent and the token tuples belong to the body. The first line, line count, line
    // text and indentation flags are the header's, since both stand on the same line or lines.
    PyRtRef args(kw ? Py_BuildValue("(liiOOOOOOO)", col, def->fFirstLine, def->fLineCount,
                                    body_toks.get(), body_types.get(), body_positions.get(),
                                    def->fSpacesInIndent ? Py_True : Py_False,
                                    def->fTabsInIndent ? Py_True : Py_False,
                                    def->fIncomplete ? Py_True : Py_False, def->fLineText)
                    : nullptr);
    if (!args) return nullptr;
    return PyObject_Call(create.get(), args.get(), kw.get());
}

// The wrappers are declared ahead because each operation names its own wrapper in the override
// lookup, while the wrappers in turn call the operations.
PyObject *py_destroy_impl(PyObject *self, PyObject *const *);
PyObject *py_PopCompletedScopeBody(PyObject *self, PyObject *const *);
PyObject *py_ProcessNextLogical(PyObject *self, PyObject *const *);
PyObject *py_ProcessUntilEnd(PyObject *self, PyObject *const *);
PyObject *py_MaybeEndNestedScope(PyObject *self, PyObject *const *a);
PyObject *py_MaybeStartNestedScope(PyObject *self, PyObject *const *a);
PyObject *py_DiscardIgnoredComments(PyObject *self, PyObject *const *);
PyObject *py_FindLastPendingCommentForIndent(PyObject *self, PyObject *const *a);
PyObject *py_CompleteScope(PyObject *self, PyObject *const *);
PyObject *py_FindPriorScopeDefIndex(PyObject *self, PyObject *const *a);
PyObject *py_NewStackItemForScopeDef(PyObject *self, PyObject *const *a);

}  // namespace

// skip_dispatch 0 looks for a Python override first and, if there is one, returns its result. The
// Python wrappers pass 1: an override that calls the inherited method must reach the code below
// the macro, or it would find itself again and recurse without end. The arguments are built only
// once an override has been found. `on_error` is the statement that leaves the function when the
// lookup fails.
#define FINDER_OVERRIDE(name, pyimpl, on_error, ...)            \
    if (!skip_dispatch) {                                       \
        PyObject *ov;                                           \
        FAMILY_FIND_OVERRIDE(ov, self, name, pyimpl, on_error); \
        if (ov) return fs::CallOverrideArgs(ov, {__VA_ARGS__}); \
    }

PyObject *_CScopeBodyFinder__destroy_impl(_CScopeBodyFinder *self, int skip_dispatch) {
    FINDER_OVERRIDE("_destroy_impl", py_destroy_impl, return nullptr)
    PyObject *stack = ListOf(self->_fScopeStack);
    if (!stack) return nullptr;
    // The items go back in stack order, and the stack lets go of them: they
    // are the free list's now.
    PyRtRef items(PyList_GetSlice(stack, 0, PyList_GET_SIZE(stack)));
    // The stack is emptied before the first item is handed back, so it no longer refers to an item
    // that DelStackItem has already taken. The slice in `items` keeps them alive during the loop.
    if (!items || PyList_SetSlice(stack, 0, PyList_GET_SIZE(stack), nullptr) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyRtRef item(CheckItem(Py_NewRef(PyList_GET_ITEM(items.get(), i)), true));
        if (!item) return nullptr;
        PyRtRef r(DelStackItem(item.get()));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *_CScopeBodyFinder_PopCompletedScopeBody(_CScopeBodyFinder *self, int skip_dispatch) {
    FINDER_OVERRIDE("PopCompletedScopeBody", py_PopCompletedScopeBody, return nullptr)
    PyObject *completed = ListOf(self->fCompletedScopeList);
    if (!completed) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(completed);
    if (n == 0) Py_RETURN_NONE;
    // Scopes are completed from the inside out, so taking the last one gives the outer scope
    // before the scopes nested in it. After a full walk of a module holding one function, the
    // first call returns the module's body and the second the function's.
    PyRtRef item(PopLast(completed));
    if (CheckItemType(item.get(), false) < 0) return nullptr;
    PyObject *body = AsItem(item.get())->body;
    // The body is copied before the item is given back, because the item may not be relied on
    // after DelStackItem. A body that is not a list is read as a sequence.
    PyRtRef copy(PyList_Check(body) ? PyList_GetSlice(body, 0, PyList_GET_SIZE(body))
                                    : PySequence_List(body));
    if (!copy) return nullptr;
    PyRtRef r(DelStackItem(item.get()));
    return r ? copy.release() : nullptr;
}

PyObject *_CScopeBodyFinder_ProcessNextLogical(_CScopeBodyFinder *self, int skip_dispatch) {
    FINDER_OVERRIDE("ProcessNextLogical", py_ProcessNextLogical, return nullptr)
    const _CScopeBodyFinder_Table *vt = Vtab(self);
    PyObject *logicals = self->_fLogicalList;
    if (!PyList_Check(logicals)) return PyRt_RaiseNoLen(logicals), nullptr;
    // Past the last statement no dedent will come to end the scopes still open, so they are
    // completed here, innermost first, until the stack is empty.
    if (self->_fScanPos >= PyList_GET_SIZE(logicals)) {
        // This has to come before the scopes are completed. Comments of a skipped nested scope are
        // also deeper than the scope around it, so _CompleteScope would move them into that
        // scope's body.
        PyRtRef r(vt->_DiscardIgnoredComments(self, 0));
        if (!r) return nullptr;
        for (;;) {
            PyObject *stack = ListOf(self->_fScopeStack);
            if (!stack) return nullptr;
            if (PyList_GET_SIZE(stack) == 0) break;
            PyRtRef done(vt->_CompleteScope(self, 0));
            if (!done) return nullptr;
        }
    }
    PyObject *stack = ListOf(self->_fScopeStack);
    if (!stack) return nullptr;
    // An empty stack ends the walk, even if statements remain. That happens when the walk began at
    // a single scope and a later statement has ended it.
    if (PyList_GET_SIZE(stack) == 0) Py_RETURN_NONE;
    PyRtRef current(CheckItem(LastOrNone(stack), false));
    if (!current) return nullptr;
    logicals = self->_fLogicalList;
    if (!PyList_Check(logicals)) return PyRt_RaiseNoLen(logicals), nullptr;
    PyRtRef logical(ListItem(logicals, self->_fScanPos));
    if (!logical) return nullptr;
    // The position moves on before the statement is handled, so _MaybeStartNestedScope finds the
    // statement's own index at _fScanPos - 1. Moving this step further down would give new scopes
    // the wrong index.
    self->_fScanPos += 1;
    ls::CLogicalStmt *stmt = AsStmt(logical.get());
    if (!stmt) return nullptr;
    PyObject *pending = ListOf(self->_fPendingCommentLogicals);
    if (!pending) return nullptr;
    int held = IsHeldBack(stmt);
    if (held < 0) return nullptr;
    if (held) {
        // A held-back statement is returned although it has no place yet. None would tell
        // ProcessUntilEnd that the walk is over.
        if (PyList_Append(pending, logical.get()) < 0) return nullptr;
        return logical.release();
    }
    // Scopes are ended before the statement is placed, so `current` is now the innermost scope
    // that really contains it.
    current.reset(CheckItem(vt->_MaybeEndNestedScope(self, current.get(), logical.get(), 0), true));
    if (!current) return nullptr;
    // The statement lies outside the scope the walk started from, and no open scope is left to
    // take it. It goes into no body.
    if (current.get() == Py_None) Py_RETURN_NONE;
    pending = ListOf(self->_fPendingCommentLogicals);
    if (!pending) return nullptr;
    // The statement is still deeper than the skipped definition, or _MaybeEndNestedScope would
    // have reset _fIgnoredIndent. So it and the comments waiting before it belong to the skipped
    // scope, and none of them is kept.
    if (self->_fIgnoreSubScopes && self->_fIgnoredIndent != -1) {
        if (EmptyKeepingStorage(pending) < 0) return nullptr;
    } else {
        PyObject *body = AsItem(current.get())->body;
        // The waiting comments and blank lines come before this statement in the source, so they
        // are moved first to keep the body in source order.
        if (MovePending(pending, PyList_GET_SIZE(pending), body) < 0) return nullptr;
        if (!PyList_Check(body)) return PyRt_RaiseExpected("list", body), nullptr;
        if (PyList_Append(body, logical.get()) < 0) return nullptr;
    }
    // The statement is already in the body of `current` when its own scope is opened. A definition
    // line is thus part of the enclosing scope, also when nested scopes are skipped, and the new
    // scope receives what follows it.
    PyRtRef r(vt->_MaybeStartNestedScope(self, current.get(), logical.get(), 0));
    if (!r) return nullptr;
    return logical.release();
}

PyObject *_CScopeBodyFinder_ProcessUntilEnd(_CScopeBodyFinder *self, int skip_dispatch) {
    FINDER_OVERRIDE("ProcessUntilEnd", py_ProcessUntilEnd, return nullptr)
    const _CScopeBodyFinder_Table *vt = Vtab(self);
    for (;;) {
        PyObject *r = vt->ProcessNextLogical(self, 0);
        if (!r) return nullptr;
        // Only the comparison with None matters here, so the statement returned can be released
        // before the result is used.
        bool done = r == Py_None;
        Py_DECREF(r);
        if (done) Py_RETURN_NONE;
    }
}

PyObject *_CScopeBodyFinder__MaybeEndNestedScope(_CScopeBodyFinder *self, PyObject *current,
                                                 PyObject *logical, int skip_dispatch) {
    FINDER_OVERRIDE("_MaybeEndNestedScope", py_MaybeEndNestedScope, return nullptr,
                    Py_NewRef(current), Py_NewRef(logical))
    const _CScopeBodyFinder_Table *vt = Vtab(self);
    ls::CLogicalStmt *stmt = AsStmt(logical);
    if (!stmt) return nullptr;
    // `stmt` is a borrowed view of `logical`. The table calls in the loop can run Python code, so
    // a reference of its own keeps the statement alive until the loop ends.
    PyRtRef keep(Py_NewRef(logical));
    PyRtRef cur(CheckItem(Py_NewRef(current), true));
    if (!cur) return nullptr;
    for (;;) {
        // A skipped scope has no stack item; its indent in _fIgnoredIndent stands in for one. It
        // lies inside `cur`, so it is tested first.
        bool from_ignored = self->_fIgnoreSubScopes && self->_fIgnoredIndent != -1;
        int32_t limit;
        if (from_ignored)
            limit = self->_fIgnoredIndent;
        else if (ItemIndent(cur.get(), &limit) < 0)
            return nullptr;
        // An equal indent ends a scope. Take a module with a class at indent 0, a def in it at 4,
        // and a next statement at 0: 0 > 4 fails and the def is completed, 0 > 0 fails and the
        // class is completed, then the module's limit of -1 returns its item.
        if (limit == -1 || stmt->fIndentLevel > limit) return cur.release();
        if (from_ignored) {
            // The comments are dropped while _fIgnoredIndent still holds the skipped scope's
            // indent. With -1 in the field, _DiscardIgnoredComments would return without doing
            // anything.
            PyRtRef r(vt->_DiscardIgnoredComments(self, 0));
            if (!r) return nullptr;
            self->_fIgnoredIndent = -1;
            // The same statement may also end `cur`, so the loop goes round again with that
            // scope's own limit.
            continue;
        }
        cur.reset(CheckItem(vt->_CompleteScope(self, 0), true));
        if (!cur) return nullptr;
        if (cur.get() == Py_None) return cur.release();
    }
}

PyObject *_CScopeBodyFinder__MaybeStartNestedScope(_CScopeBodyFinder *self, PyObject *current,
                                                   PyObject *logical, int skip_dispatch) {
    FINDER_OVERRIDE("_MaybeStartNestedScope", py_MaybeStartNestedScope, return nullptr,
                    Py_NewRef(current), Py_NewRef(logical))
    int is_def = IsScopeDef(logical);
    if (is_def < 0) return nullptr;
    if (!is_def) Py_RETURN_NONE;
    if (self->_fIgnoreSubScopes) {
        // Only the outermost skipped definition sets the limit. If a def at indent 4 is being
        // skipped and holds another at 8, the limit stays 4; raising it to 8 would make the next
        // statement at 8 look like the end of the skipped scope.
        if (self->_fIgnoredIndent == -1) {
            ls::CLogicalStmt *stmt = AsStmt(logical);
            if (!stmt) return nullptr;
            self->_fIgnoredIndent = stmt->fIndentLevel;
        }
        Py_RETURN_NONE;
    }
    // The index is that of `logical` itself, since ProcessNextLogical has already moved the
    // position one past it.
    PyRtRef item(
        Vtab(self)->_NewStackItemForScopeDef(self, current, logical, self->_fScanPos - 1, 0));
    if (!item) return nullptr;
    PyObject *stack = self->_fScopeStack;
    if (!PyList_Check(stack)) return PyRt_RaiseExpected("list", stack), nullptr;
    if (PyList_Append(stack, item.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *_CScopeBodyFinder__DiscardIgnoredComments(_CScopeBodyFinder *self, int skip_dispatch) {
    FINDER_OVERRIDE("_DiscardIgnoredComments", py_DiscardIgnoredComments, return nullptr)
    PyObject *pending = ListOf(self->_fPendingCommentLogicals);
    if (!pending) return nullptr;
    if (self->_fIgnoredIndent == -1 || PyList_GET_SIZE(pending) == 0) Py_RETURN_NONE;
    int32_t i = Vtab(self)->_FindLastPendingCommentForIndent(self, self->_fIgnoredIndent, 0);
    if (i == -1 && PyErr_Occurred()) return nullptr;
    // No pending statement is deeper than the skipped definition, so all of them stay for the
    // scope around it.
    if (i < 0) Py_RETURN_NONE;
    pending = ListOf(self->_fPendingCommentLogicals);
    if (!pending) return nullptr;
    // Everything up to the index found goes. With the skipped def at indent 4 and pending indents
    // 8, 0, 8, 4, the index is 2: the first three are dropped, including the blank line between
    // the comments, and the comment at 4 stays for the enclosing scope.
    Py_ssize_t end = std::min<Py_ssize_t>(static_cast<Py_ssize_t>(i) + 1, PyList_GET_SIZE(pending));
    if (PyList_SetSlice(pending, 0, end, nullptr) < 0) return nullptr;
    Py_RETURN_NONE;
}

// -1 means either that there is no such statement or that the call failed; callers have to ask
// PyErr_Occurred to tell which.
int32_t _CScopeBodyFinder__FindLastPendingCommentForIndent(_CScopeBodyFinder *self,
                                                           int32_t split_level, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_FindLastPendingCommentForIndent",
                             py_FindLastPendingCommentForIndent, return -1);
        if (ov)
            return fs::OverrideIndex<int32_t>(
                fs::CallOverrideArgs(ov, {PyLong_FromLong(split_level)}));
    }
    PyObject *pending = ListOf(self->_fPendingCommentLogicals);
    if (!pending) return -1;
    // The search runs from the end because callers take everything up to the index as one group. A
    // blank line with indent 0 thereby stays with a deeper comment that follows it.
    for (Py_ssize_t i = PyList_GET_SIZE(pending) - 1; i >= 0; --i) {
        ls::CLogicalStmt *stmt = AsStmt(PyList_GET_ITEM(pending, i));
        if (!stmt) return -1;
        if (stmt->fIndentLevel > split_level) return static_cast<int32_t>(i);
    }
    return -1;
}

PyObject *_CScopeBodyFinder__CompleteScope(_CScopeBodyFinder *self, int skip_dispatch) {
    FINDER_OVERRIDE("_CompleteScope", py_CompleteScope, return nullptr)
    PyObject *stack = ListOf(self->_fScopeStack);
    if (!stack) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(stack);
    if (n == 0) {
        PyErr_SetString(PyExc_IndexError, "pop from empty list");
        return nullptr;
    }
    // The item leaves the stack before its pending statements are sorted out; from here on `item`
    // holds the reference that keeps it alive.
    PyRtRef item(PopLast(stack));
    if (CheckItemType(item.get(), false) < 0) return nullptr;
    PyObject *pending = ListOf(self->_fPendingCommentLogicals);
    if (!pending) return nullptr;
    if (PyList_GET_SIZE(pending) != 0) {
        _CScopeStackItem *it = AsItem(item.get());
        // The module is the last scope there is, so all that is left goes to it, whatever its
        // indent. A search by indent is not needed.
        if (it->scope_def == Py_None) {
            if (MovePending(pending, PyList_GET_SIZE(pending), it->body) < 0) return nullptr;
        } else {
            int32_t indent;
            if (ItemIndent(item.get(), &indent) < 0) return nullptr;
            int32_t i = Vtab(self)->_FindLastPendingCommentForIndent(self, indent, 0);
            if (i == -1 && PyErr_Occurred()) return nullptr;
            pending = ListOf(self->_fPendingCommentLogicals);
            if (!pending) return nullptr;
            // Comments no deeper than the definition stay pending for the scope outside. For a def
            // at indent 4 and pending indents 8, 0, 4, the index is 0: the comment at 8 goes into
            // the def's body, while the blank line and the comment at 4 wait.
            if (i >= 0 && MovePending(pending, static_cast<Py_ssize_t>(i) + 1, it->body) < 0)
                return nullptr;
        }
    }
    PyObject *completed = self->fCompletedScopeList;
    if (!PyList_Check(completed)) return PyRt_RaiseExpected("list", completed), nullptr;
    if (PyList_Append(completed, item.get()) < 0) return nullptr;
    stack = ListOf(self->_fScopeStack);
    if (!stack) return nullptr;
    // None says that no scope is open any more, which _MaybeEndNestedScope passes on as the end of
    // the walk.
    return CheckItem(LastOrNone(stack), true);
}

// As with the pending search, -1 covers both "none" and a failure, the latter with an exception
// set.
int32_t _CScopeBodyFinder__FindPriorScopeDefIndex(_CScopeBodyFinder *self, int32_t pos,
                                                  int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_FindPriorScopeDefIndex", py_FindPriorScopeDefIndex,
                             return -1);
        if (ov) return fs::OverrideIndex<int32_t>(fs::CallOverrideArgs(ov, {PyLong_FromLong(pos)}));
    }
    PyObject *logicals = ListOf(self->_fLogicalList);
    if (!logicals) return -1;
    if (pos == 0 || pos < 0 || pos >= PyList_GET_SIZE(logicals)) return -1;
    {
        PyRtRef at(ListItem(logicals, pos));
        ls::CLogicalStmt *stmt = at ? AsStmt(at.get()) : nullptr;
        if (!stmt) return -1;
        // A statement at indent 0 is at module level, so no definition before it is looked for.
        if (stmt->fIndentLevel == 0) return -1;
    }
    while (pos > 0) {
        --pos;
        logicals = ListOf(self->_fLogicalList);
        if (!logicals) return -1;
        PyRtRef at(ListItem(logicals, pos));
        if (!at) return -1;
        int is_def = IsScopeDef(at.get());
        // A failed test stops the search at once; going on would call into Python with an
        // exception pending.
        if (is_def < 0) return -1;
        if (is_def) return pos;
    }
    return -1;
}

PyObject *_CScopeBodyFinder__NewStackItemForScopeDef(_CScopeBodyFinder *self, PyObject *parent,
                                                     PyObject *logical, int32_t logical_i,
                                                     int skip_dispatch) {
    FINDER_OVERRIDE("_NewStackItemForScopeDef", py_NewStackItemForScopeDef, return nullptr,
                    Py_NewRef(parent), Py_NewRef(logical), PyLong_FromLong(logical_i))
    if (logical != Py_None && !PyObject_TypeCheck(logical, ls::CLogicalStmt_Type))
        return PyRt_RaiseCannotConvert(logical, ls::CLogicalStmt_Type), nullptr;
    PyRtRef item(NewStackItem());
    // Without a statement the item is returned as it was made. Finder_tp_init asks for this when
    // the whole file is walked, and the item then stands for the module.
    if (!item || logical == Py_None) return item.release();
    // The name lookup below runs Python code, so `logical` is kept alive for the rest of the
    // function.
    PyRtRef keep(Py_NewRef(logical));
    _CScopeStackItem *it = AsItem(item.get());
    SetField(&it->scope_def, logical);
    PyRtRef get(ModuleAttr(gScopeTextCacheModule, PYRT_NAME("GetFullNameForScopeDef")));
    PyRtRef name(get ? PyObject_CallOneArg(get.get(), logical) : nullptr);
    if (!name) return nullptr;
    if (name.get() != Py_None && !PyUnicode_Check(name.get()))
        return PyRt_RaiseExpected("unicode", name.get()), nullptr;
    SetField(&it->scope_name, name.get());
    int is_async = IsAsyncDef(logical);
    if (is_async < 0) return nullptr;
    it->is_async_def = is_async;
    // The decorators are searched for by position, so `logical_i` must be the index of `logical`
    // in _fLogicalList.
    PyRtRef decorators(FindDecoratorLogicals(logical_i, self->_fLogicalList));
    if (!decorators) return nullptr;
    SetField(&it->decorator_logicals, decorators.get());
    PyRtRef inline_body(InlineBodyLogical(AsStmt(logical)));
    if (!inline_body) return nullptr;
    if (inline_body.get() != Py_None) {
        if (!PyList_Check(it->body)) return PyRt_RaiseExpected("list", it->body), nullptr;
        // The inline body is added while the scope's body holds nothing from the walk, so it comes
        // before any later statement. ProcessNextLogical does not return it, since it is not in
        // the list of statements.
        if (PyList_Append(it->body, inline_body.get()) < 0) return nullptr;
    }
    return item.release();
}

namespace {

int Finder_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 3, "logical_list", "scope_def_i", "top_scope_only");
    PyObject *a[3];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    if (!PyRt_ArgTypeTest(a[0], &PyList_Type, true, "logical_list", true)) return -1;
    int32_t scope_def_i;
    int top_scope_only;
    if (fs::IntFromPython(a[1], &scope_def_i) < 0 || fs::FlagFromPython(a[2], &top_scope_only) < 0)
        return -1;
    _CScopeBodyFinder *self = AsFinder(o);
    // The base class takes no arguments of its own, so it is given an empty tuple, not the
    // finder's.
    if (td::CDisposable_Type->tp_init(o, fs::EmptyTuple(), nullptr) < 0) return -1;
    PyObject *logicals = a[0];
    int32_t index = -1;
    // A negative index asks for the whole file, and so does one past the end: `index` then stays
    // -1 and the walk starts at 0. For a list of ten statements, index 3 starts the walk at 4,
    // while index 10 walks all ten.
    if (scope_def_i >= 0) {
        if (!PyList_Check(logicals)) return PyRt_RaiseNoLen(logicals);
        if (scope_def_i < PyList_GET_SIZE(logicals)) {
            index = scope_def_i;
            PyRtRef stmt(Py_NewRef(PyList_GET_ITEM(logicals, index)));
            int is_def = IsScopeDef(stmt.get());
            if (is_def < 0) return -1;
            if (!is_def) {
                PyRtRef text(PyObject_Repr(stmt.get()));
                if (!text) return -1;
                PyErr_Format(PyExc_ValueError, "Logical at [%d] does not start scope: %U",
                             static_cast<int>(scope_def_i), text.get());
                return -1;
            }
        }
    }
    // The lists are made before the finder's own fields are set, so a failed allocation leaves
    // those fields as they were.
    PyRtRef stack(PyList_New(0)), completed(PyList_New(0)), pending(PyList_New(0));
    if (!stack || !completed || !pending) return -1;
    // The fields are filled in before the first scope is made, because _NewStackItemForScopeDef
    // reads _fLogicalList and an override may call other methods of the finder.
    SetField(&self->_fLogicalList, logicals);
    self->_fScanPos = index + 1;
    SetField(&self->_fScopeStack, stack.get());
    SetField(&self->fCompletedScopeList, completed.get());
    // With this flag set, _MaybeStartNestedScope records a definition's indent in _fIgnoredIndent
    // and pushes no item, so the starting scope is the only one whose body is collected.
    self->_fIgnoreSubScopes = top_scope_only;
    self->_fIgnoredIndent = -1;
    SetField(&self->_fPendingCommentLogicals, pending.get());
    PyRtRef first;
    if (index != -1) {
        PyRtRef stmt(ListItem(logicals, index));
        if (!stmt) return -1;
        // The starting definition gets its item directly and not through _MaybeStartNestedScope,
        // which would treat it as a scope to skip when only the top scope is wanted.
        first.reset(Vtab(self)->_NewStackItemForScopeDef(self, Py_None, stmt.get(), index, 0));
    } else {
        first.reset(Vtab(self)->_NewStackItemForScopeDef(self, Py_None, Py_None, -1, 0));
    }
    if (!first) return -1;
    // The call above may have run an override, so the stack is read from its field again, not
    // taken from the local `stack`.
    PyObject *stack_now = self->_fScopeStack;
    if (!PyList_Check(stack_now)) return PyRt_RaiseExpected("list", stack_now);
    return PyList_Append(stack_now, first.get());
}

PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    return _CScopeBodyFinder__destroy_impl(AsFinder(self), 1);
}
PyObject *py_PopCompletedScopeBody(PyObject *self, PyObject *const *) {
    return _CScopeBodyFinder_PopCompletedScopeBody(AsFinder(self), 1);
}
PyObject *py_ProcessNextLogical(PyObject *self, PyObject *const *) {
    return _CScopeBodyFinder_ProcessNextLogical(AsFinder(self), 1);
}
PyObject *py_ProcessUntilEnd(PyObject *self, PyObject *const *) {
    return _CScopeBodyFinder_ProcessUntilEnd(AsFinder(self), 1);
}
PyObject *py_MaybeEndNestedScope(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], &_CScopeStackItem_Type_obj, true, "current", false)) return nullptr;
    return _CScopeBodyFinder__MaybeEndNestedScope(AsFinder(self), a[0], a[1], 1);
}
PyObject *py_MaybeStartNestedScope(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], &_CScopeStackItem_Type_obj, true, "current", false)) return nullptr;
    return _CScopeBodyFinder__MaybeStartNestedScope(AsFinder(self), a[0], a[1], 1);
}
PyObject *py_DiscardIgnoredComments(PyObject *self, PyObject *const *) {
    return _CScopeBodyFinder__DiscardIgnoredComments(AsFinder(self), 1);
}
PyObject *py_FindLastPendingCommentForIndent(PyObject *self, PyObject *const *a) {
    // The value comes from Python, so it is converted to 32 bits here, and a failed conversion
    // ends the call before the search starts.
    int32_t split_level;
    if (IntResult(a[0], &split_level) < 0) return nullptr;
    return fs::IntToPython(
        _CScopeBodyFinder__FindLastPendingCommentForIndent(AsFinder(self), split_level, 1));
}
PyObject *py_CompleteScope(PyObject *self, PyObject *const *) {
    return _CScopeBodyFinder__CompleteScope(AsFinder(self), 1);
}
PyObject *py_FindPriorScopeDefIndex(PyObject *self, PyObject *const *a) {
    int32_t pos;
    if (IntResult(a[0], &pos) < 0) return nullptr;
    return fs::IntToPython(_CScopeBodyFinder__FindPriorScopeDefIndex(AsFinder(self), pos, 1));
}
PyObject *py_NewStackItemForScopeDef(PyObject *self, PyObject *const *a) {
    // `a` follows the argument order of the method table: the parent, the statement, then its
    // index.
    if (!PyRt_ArgTypeTest(a[1], ls::CLogicalStmt_Type, true, "logical", false)) return nullptr;
    int32_t logical_i;
    if (IntResult(a[2], &logical_i) < 0) return nullptr;
    return _CScopeBodyFinder__NewStackItemForScopeDef(AsFinder(self), a[0], a[1], logical_i, 1);
}

}  // namespace

// The names here are the same strings that the override lookups use, and the argument order is the
// one in which the wrappers read `a`. A change to either has to be made in both places.
PyRtFunctionDef k_CScopeBodyFinderMethods[] = {
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl,
              "Gives the items still on the scope stack back to the free list."),
    PYRT_FUNC("PopCompletedScopeBody", "", py_PopCompletedScopeBody,
              "A copy of the body of the scope completed last (its item is given back), or None."),
    PYRT_FUNC("ProcessNextLogical", "", py_ProcessNextLogical,
              "Places the next statement; None when the walk is over."),
    PYRT_FUNC("ProcessUntilEnd", "", py_ProcessUntilEnd, "Places every statement left."),
    PYRT_FUNC("_MaybeEndNestedScope", "current, logical", py_MaybeEndNestedScope,
              "Completes the scopes a code statement ends; the innermost scope left open."),
    PYRT_FUNC("_MaybeStartNestedScope", "current, logical", py_MaybeStartNestedScope,
              "Opens (or, when nested scopes are skipped, skips) the scope a statement defines."),
    PYRT_FUNC("_DiscardIgnoredComments", "", py_DiscardIgnoredComments,
              "Drops the pending statements that belong to the skipped nested scope."),
    PYRT_FUNC("_FindLastPendingCommentForIndent", "split_level", py_FindLastPendingCommentForIndent,
              "The last pending statement indented deeper than split_level, or -1."),
    PYRT_FUNC("_CompleteScope", "", py_CompleteScope,
              "Completes the innermost open scope; the new innermost one or None."),
    PYRT_FUNC("_FindPriorScopeDefIndex", "pos", py_FindPriorScopeDefIndex,
              "The nearest scope-defining statement before pos, or -1."),
    PYRT_FUNC("_NewStackItemForScopeDef", "parent, logical, logical_i", py_NewStackItemForScopeDef,
              "A stack item for the scope a statement starts."),
    PYRT_FUNC_END};

// Creating a finder goes through Finder_tp_init only once this has run, so it has to come before
// the first one is made.
void InitBodyFinderClass() {
    _CScopeBodyFinder_Type_obj.tp_init = Finder_tp_init;
}

}  // namespace duvadera::scopesweeper
