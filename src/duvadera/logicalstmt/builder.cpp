// _CLogicalStmtBuilder: the re-entrant builder that turns the raw
// tokens of one statement into a CLogicalStmt, with the type finder, the
// f-string joining and the embedded expression statements (f-string fields,
// "type:" comments, string annotations).
#include "duvadera/_quickops.h"
#include "duvadera/logicalstmt/internal.h"
#include "duvadera/utf8text.h"

#include <cstddef>

namespace duvadera::logicalstmt {

namespace u8 = duvadera::utf8text;

namespace {

using Builder = _CLogicalStmtBuilder;
// Plain cast without a type check. In this code it is applied to the `self` of the Python-visible
// methods, so the object must already be known to be a builder.
inline Builder *AsBuilder(PyObject *o) {
    return reinterpret_cast<Builder *>(o);
}

// Embedded statements nest one build per level (a field holding an f-string,
// a "type:" comment inside a hint's text, ...). Beyond this many builds in
// progress no further embedded statements are made, so a crafted line cannot
// recurse without bound or copy its text once per level.
constexpr int kMaxNestedBuilds = 24;
// Counts the CreateLogical walks now running, over all builders: nested statements go through
// CreateLogicalPooled and need not use the same builder, so a field of one builder would miss
// them. The outermost walk sees 1. The walk that sees 24 still makes embedded statements, the one
// that sees 25 makes none, which ends the nesting there.
int gBuildsInProgress = 0;

// A bare object() compared by identity. It stands for "local scope not given", which None cannot
// do because None is a real answer (the statement opens no named scope).
PyObject *gUnspecifiedLocalScope = nullptr;
// Holds the words that settle the statement type by standing first. "type", "match" and "case" are
// left out because they may also be plain names and need a look at what follows them.
PyObject *gFirstNameLookup = nullptr;  // dict: first token -> type
// Passed to NextNonIgnoredIndex so that `async def` and `async for` are judged by the word after
// "async".
PyObject *gIgnoreAsync = nullptr;      // frozenset({"async"})
// Created once in Builder_Ready and kept from then on. StrIs tries identity first and then
// compares the text, so its answer does not depend on whether a token happens to be the same
// object as one of these.
PyObject *gStrClass = nullptr, *gStrDef = nullptr, *gStrType = nullptr, *gStrMatch = nullptr,
         *gStrCase = nullptr, *gStrEqual = nullptr, *gStrBackslash = nullptr, *gStrAsync = nullptr,
         *gStrTypeColon = nullptr;

// Gives false rather than an error for a token that is no exact str, so callers that need a str
// check that separately. The lengths are compared first, which spares the full comparison for most
// tokens and costs nothing when they differ.
inline bool StrIs(PyObject *tok, PyObject *text) {
    if (tok == text) return true;
    return PyUnicode_CheckExact(tok) && PyUnicode_GET_LENGTH(tok) == PyUnicode_GET_LENGTH(text) &&
           PyUnicode_Compare(tok, text) == 0;
}

// Element i of a list (the builder's working lists), borrowed; IndexError
// when out of range, TypeError for a non-list.
PyObject *ListItem(PyObject *list, Py_ssize_t i) {
    if (!PyList_Check(list)) {
        // None is told apart from other wrong types because a list field of the builder can be
        // None; the message is the one Python gives for None[i].
        if (list == Py_None) {
            PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
            return nullptr;
        }
        PyRt_RaiseExpected("list", list);
        return nullptr;
    }
    // Unlike Python indexing, a negative index is an error here and does not count from the end. A
    // caller that wants the Python meaning adds the length first, as B_FindFromSingleFstringField
    // does for a negative end.
    if (i < 0 || i >= PyList_GET_SIZE(list)) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return PyList_GET_ITEM(list, i);
}

// Elements lo to hi - 1 of a list as a new list; the errors of ListItem for
// a non-list.
PyObject *ListSlice(PyObject *list, Py_ssize_t lo, Py_ssize_t hi) {
    if (!PyList_Check(list)) {
        if (list == Py_None) {
            PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
            return nullptr;
        }
        PyRt_RaiseExpected("list", list);
        return nullptr;
    }
    // PyList_GetSlice clips both bounds to the list, so a list that is too short gives a shorter
    // slice and no error. A caller that slices tokens and positions with the same bounds can thus
    // get lists of different length and must check before it reads an element.
    return PyList_GetSlice(list, lo, hi);
}

// Length of a working list, or a negative value with an exception set when the field is None or no
// list. Callers test for n < 0 before they use the result as a bound.
Py_ssize_t ListLen(PyObject *list) {
    if (!PyList_Check(list)) {
        if (list == Py_None) return PyRt_RaiseNoLen(list);
        return PyRt_RaiseExpected("list", list);
    }
    return PyList_GET_SIZE(list);
}

// The token id at i as a C integer; -2 with an exception set.
long IdAt(PyObject *list, Py_ssize_t i) {
    PyObject *o = ListItem(list, i);
    if (!o) return -2;
    long v = PyLong_AsLong(o);
    // -1 alone is an ordinary value and counts as a failure only with an exception set; that is
    // why this function reports errors as -2.
    if (v == -1 && PyErr_Occurred()) return -2;
    return v;
}

// ---------------------------------------------------------------------------
// Slots as seen from callers: a Python subclass of the builder may override
// any of them, so every call from one slot to another (and every method-table
// entry) goes through these, which run the override when there is one.

PyObject *B_CreateLogical(Builder *self, PyObject *const *a);
// The B_ functions are the built-in bodies, and the V_ function of the same name looks for a
// Python override first. Bodies call their sibling slots through V_, so an override takes effect
// inside a build. The py_ functions call B_ directly: an override that calls the base method
// through super() must reach the built-in body, whereas V_ would find the override again and
// recurse without end.
int B_ConvertTokens(Builder *self, PyObject *toks);
PyObject *B_FindLogicalStmtType(Builder *self);
int B_FindAllExpLogicals(Builder *self);
int B_AddToExpLogicals(Builder *self, PyObject *to_add_list);
int B_PrepForListChanges(Builder *self);
int B_IsTypeHintColonOrArrow(Builder *self, Py_ssize_t token_i, Py_ssize_t sqb, Py_ssize_t curly,
                             Py_ssize_t paren);
PyObject *B_FindFstringFields(Builder *self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject *B_FindFromSingleFstringField(Builder *self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject *B_GetSpacePrefix(Builder *self, Py_ssize_t row, Py_ssize_t col);
PyObject *B_GetBytesForRow(Builder *self, Py_ssize_t row);
PyObject *B_GetOrigStrForTokens(Builder *self, Py_ssize_t start_i, Py_ssize_t end_i);
Py_ssize_t B_FindFstringEnd(Builder *self, PyObject *tok_type_list, Py_ssize_t start_i);
Py_ssize_t B_FindCommentedTypeHintOffset(Builder *self, PyObject *s);
PyObject *B_CreateCommentedTypeExpLogical(Builder *self, Py_ssize_t tok_i);
PyObject *B_CreateStringifiedTypeHintExpLogical(Builder *self, Py_ssize_t tok_i);
PyObject *B_CreateExpLogicalFromText(Builder *self, PyObject *text, PyObject *ltype,
                                     Py_ssize_t first_lineno, Py_ssize_t first_col);

// The Python-visible forms, which the override test compares with.
#define LS_PY_DECL(name) PyObject *name(PyObject *self, PyObject *const *argv);
LS_PY_DECL(py_CreateLogical)
LS_PY_DECL(py_ConvertTokens)
LS_PY_DECL(py_FindLogicalStmtType)
LS_PY_DECL(py_FindAllExpLogicals)
LS_PY_DECL(py_AddToExpLogicals)
LS_PY_DECL(py_PrepForListChanges)
LS_PY_DECL(py_IsTypeHintColonOrArrow)
LS_PY_DECL(py_FindFstringFields)
LS_PY_DECL(py_FindFromSingleFstringField)
LS_PY_DECL(py_GetSpacePrefix)
LS_PY_DECL(py_GetBytesForRow)
LS_PY_DECL(py_GetOrigStrForTokens)
LS_PY_DECL(py_FindFstringEnd)
LS_PY_DECL(py_FindCommentedTypeHintOffset)
LS_PY_DECL(py_CreateCommentedTypeExpLogical)
LS_PY_DECL(py_CreateStringifiedTypeHintExpLogical)
LS_PY_DECL(py_CreateExpLogicalFromText)
#undef LS_PY_DECL

// An override's result as a slot returning int or Py_ssize_t gives it.
int NoneResult(PyObject *r) {
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// Failure is -2 here because -1 is a valid answer of both slots that use this: no closing f-string
// token, or no type comment.
Py_ssize_t SsizeResult(PyObject *r) {
    if (!r) return -2;
    Py_ssize_t v;
    int rc = PyRt_IndexAsSsize(r, &v);
    Py_DECREF(r);
    return rc < 0 ? -2 : v;
}

// `a` holds fourteen entries: ten required ones, then ltype, end_position, first_col and
// local_scope, each of which may be null when not given. B_CreateLogical takes the array as it is;
// an override gets a normal Python call built from it.
PyObject *V_CreateLogical(Builder *self, PyObject *const *a) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "CreateLogical", py_CreateLogical, return nullptr);
    if (!ov) return B_CreateLogical(self, a);
    // The ten required arguments by position, the optional ones given by
    // keyword.
    PyObject *const kw[] = {PYRT_NAME("ltype"), PYRT_NAME("end_position"), PYRT_NAME("first_col"),
                            PYRT_NAME("local_scope")};
    PyObject *callargs[14];
    PyObject *names[4];
    Py_ssize_t n = 10, nkw = 0;
    for (int i = 0; i < 10; ++i) callargs[i] = a[i];
    for (int i = 10; i < 14; ++i) {
        // A null entry is left out of the call, so the override's own default applies. With only
        // ltype and first_col given, callargs ends up with 12 values and names with those two
        // words, in the same order.
        if (!a[i]) continue;
        names[nkw++] = kw[i - 10];
        callargs[n++] = a[i];
    }
    PyObject *r = nullptr;
    PyObject *kwnames = nullptr;
    bool ok = true;
    // A name may have failed to be created, so all are checked before any goes into the tuple,
    // where Py_NewRef needs a real object.
    for (Py_ssize_t k = 0; k < nkw; ++k) ok = ok && names[k];
    if (ok && nkw) {
        kwnames = PyTuple_New(nkw);
        for (Py_ssize_t k = 0; kwnames && k < nkw; ++k)
            PyTuple_SET_ITEM(kwnames, k, Py_NewRef(names[k]));
        ok = kwnames != nullptr;
    }
    // Vectorcall takes the count of positional arguments only (10). The keyword values must follow
    // them directly in the array, in the order of kwnames, which is how the loop above lays them
    // out.
    if (ok) r = PyObject_Vectorcall(ov, callargs, 10, kwnames);
    Py_XDECREF(kwnames);
    Py_DECREF(ov);
    return r;
}

int V_ConvertTokens(Builder *self, PyObject *toks) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_ConvertTokens", py_ConvertTokens, return -1);
    if (ov) return NoneResult(PyRt_CallOverride(ov, "(O)", toks));
    return B_ConvertTokens(self, toks);
}

PyObject *V_FindLogicalStmtType(Builder *self) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_FindLogicalStmtType", py_FindLogicalStmtType, return nullptr);
    if (!ov) return B_FindLogicalStmtType(self);
    PyObject *r = PyRt_CallOverride(ov, nullptr);
    if (!r) return nullptr;
    // An override may return something other than a tuple. Its two values are unpacked and packed
    // again because B_CreateLogical reads the pair with PyTuple_GET_ITEM, which checks neither
    // type nor size.
    PyObject *v[2];
    int rc = UnpackN(r, 2, v);
    Py_DECREF(r);
    if (rc < 0) return nullptr;
    PyObject *pair = PyTuple_Pack(2, v[0], v[1]);
    Py_DECREF(v[0]);
    Py_DECREF(v[1]);
    return pair;
}

int V_FindAllExpLogicals(Builder *self) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_FindAllExpLogicals", py_FindAllExpLogicals, return -1);
    if (ov) return NoneResult(PyRt_CallOverride(ov, nullptr));
    return B_FindAllExpLogicals(self);
}

int V_AddToExpLogicals(Builder *self, PyObject *to_add_list) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_AddToExpLogicals", py_AddToExpLogicals, return -1);
    if (ov) return NoneResult(PyRt_CallOverride(ov, "(O)", to_add_list));
    return B_AddToExpLogicals(self, to_add_list);
}

int V_PrepForListChanges(Builder *self) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_PrepForListChanges", py_PrepForListChanges, return -1);
    if (ov) return NoneResult(PyRt_CallOverride(ov, nullptr));
    return B_PrepForListChanges(self);
}

int V_IsTypeHintColonOrArrow(Builder *self, Py_ssize_t token_i, Py_ssize_t sqb, Py_ssize_t curly,
                             Py_ssize_t paren) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_IsTypeHintColonOrArrow", py_IsTypeHintColonOrArrow, return -1);
    if (!ov) return B_IsTypeHintColonOrArrow(self, token_i, sqb, curly, paren);
    PyObject *r = PyRt_CallOverride(ov, "(nnnn)", token_i, sqb, curly, paren);
    if (!r) return -1;
    // Any object will do as the override's answer, since only its truth counts. PyObject_IsTrue
    // gives 1, 0 or -1 with an exception set, which is exactly this slot's convention.
    int t = PyObject_IsTrue(r);
    Py_DECREF(r);
    return t;
}

PyObject *V_FindFstringFields(Builder *self, Py_ssize_t start_i, Py_ssize_t end_i) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_FindFstringFields", py_FindFstringFields, return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(nn)", start_i, end_i);
    return B_FindFstringFields(self, start_i, end_i);
}

PyObject *V_FindFromSingleFstringField(Builder *self, Py_ssize_t start_i, Py_ssize_t end_i) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_FindFromSingleFstringField", py_FindFromSingleFstringField,
                       return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(nn)", start_i, end_i);
    return B_FindFromSingleFstringField(self, start_i, end_i);
}

PyObject *V_GetSpacePrefix(Builder *self, Py_ssize_t row, Py_ssize_t col) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_GetSpacePrefix", py_GetSpacePrefix, return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(nn)", row, col);
    return B_GetSpacePrefix(self, row, col);
}

PyObject *V_GetBytesForRow(Builder *self, Py_ssize_t row) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_GetBytesForRow", py_GetBytesForRow, return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(n)", row);
    return B_GetBytesForRow(self, row);
}

PyObject *V_GetOrigStrForTokens(Builder *self, Py_ssize_t start_i, Py_ssize_t end_i) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_GetOrigStrForTokens", py_GetOrigStrForTokens, return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(nn)", start_i, end_i);
    return B_GetOrigStrForTokens(self, start_i, end_i);
}

Py_ssize_t V_FindFstringEnd(Builder *self, PyObject *tok_type_list, Py_ssize_t start_i) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_FindFstringEnd", py_FindFstringEnd, return -2);
    if (ov) return SsizeResult(PyRt_CallOverride(ov, "(On)", tok_type_list, start_i));
    return B_FindFstringEnd(self, tok_type_list, start_i);
}

Py_ssize_t V_FindCommentedTypeHintOffset(Builder *self, PyObject *s) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_FindCommentedTypeHintOffset", py_FindCommentedTypeHintOffset,
                       return -2);
    if (ov) return SsizeResult(PyRt_CallOverride(ov, "(O)", s));
    return B_FindCommentedTypeHintOffset(self, s);
}

PyObject *V_CreateCommentedTypeExpLogical(Builder *self, Py_ssize_t tok_i) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_CreateCommentedTypeExpLogical", py_CreateCommentedTypeExpLogical,
                       return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(n)", tok_i);
    return B_CreateCommentedTypeExpLogical(self, tok_i);
}

PyObject *V_CreateStringifiedTypeHintExpLogical(Builder *self, Py_ssize_t tok_i) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_CreateStringifiedTypeHintExpLogical",
                       py_CreateStringifiedTypeHintExpLogical, return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(n)", tok_i);
    return B_CreateStringifiedTypeHintExpLogical(self, tok_i);
}

PyObject *V_CreateExpLogicalFromText(Builder *self, PyObject *text, PyObject *ltype,
                                     Py_ssize_t first_lineno, Py_ssize_t first_col) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_CreateExpLogicalFromText", py_CreateExpLogicalFromText,
                       return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(OOnn)", text, ltype, first_lineno, first_col);
    return B_CreateExpLogicalFromText(self, text, ltype, first_lineno, first_col);
}

// ---------------------------------------------------------------------------
// Token normalisation

int B_ConvertTokens(Builder *, PyObject *toks) {
    // Rewrites `toks` in place, so it must be a mutable sequence; B_CreateLogical passes a list of
    // its own and the caller's tokens stay as they were. An exact str is kept, bytes are decoded,
    // and anything else, a str subclass included, raises an error. On failure the tokens before
    // the bad one are already converted.
    Py_ssize_t n = PyObject_Length(toks);
    if (n < 0) return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // The size is tested again for every item because n was read once at the start. If the
        // list has become shorter, the sequence call raises IndexError where a direct read would
        // go past the end.
        PyObject *item = PyList_CheckExact(toks) && i < PyList_GET_SIZE(toks)
                             ? Py_NewRef(PyList_GET_ITEM(toks, i))
                             : PySequence_GetItem(toks, i);
        if (!item) return -1;
        PyObject *s;
        if (PyUnicode_CheckExact(item)) {
            s = item;
        } else if (!PyBytes_Check(item)) {
            PyRt_RaiseExpected("unicode", item);
            Py_DECREF(item);
            return -1;
        } else {
            s = u8::AsStr(item, nullptr);
            Py_DECREF(item);
            if (!s) return -1;
        }
        // Short tokens such as names and operators recur all the time and are worth sharing. Texts
        // of 40 characters or more, such as docstrings, stay out of the intern table.
        if (PyUnicode_GET_LENGTH(s) < 40) {
            PyObject *interned = u8::Intern(s);
            Py_DECREF(s);
            if (!interned) return -1;
            s = interned;
        }
        int rc;
        if (PyList_CheckExact(toks) && i < PyList_GET_SIZE(toks)) {
            // PyList_SetItem takes over the reference to s even when it fails, while
            // PySequence_SetItem takes its own. Only the second branch therefore releases s.
            PyList_SetItem(toks, i, s);  // steals s
            rc = 0;
        } else {
            rc = PySequence_SetItem(toks, i, s);
            Py_DECREF(s);
        }
        if (rc < 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Type finder

PyObject *TypePair(PyObject *type, PyObject *scope) {
    return PyTuple_Pack(2, type, scope);
}

PyObject *FindLogicalStmtType(PyObject *T, PyObject *F, Py_ssize_t i0, Py_ssize_t n,
                              PyObject *tok_types);

PyObject *B_FindLogicalStmtType(Builder *self) {
    // The id comparison of the type rule may run code that rebuilds with this
    // builder or changes its lists: hold the list and the first token.
    PyObject *T = Py_NewRef(self->fToks), *ids = Py_NewRef(self->fTokTypes), *F = nullptr;
    PyObject *r = nullptr;
    Py_ssize_t n = ListLen(T);
    // Both error cases end as -2, which is below any n seen here: -1 from a failed ListLen, or a
    // real length of 0 or more. So the test i0 >= n cannot mistake an error for a blank line, and
    // r stays null with the exception set.
    Py_ssize_t i0 = n < 0 ? -2 : NextNonIgnoredIndex(T, 0, n, gIgnoreAsync);
    if (i0 >= n) {
        r = TypePair(kBlankLine_store, Py_None);
    } else if (i0 != -2 && (F = ListItem(T, i0))) {
        // ListItem lends its result, and the rules below may run Python code that changes the
        // list, so the first token is held until they are done.
        Py_INCREF(F);
        if (!PyUnicode_CheckExact(F))
            PyRt_RaiseExpected("unicode", F);
        else
            r = FindLogicalStmtType(T, F, i0, n, ids);
    }
    Py_XDECREF(F);
    Py_DECREF(T);
    Py_DECREF(ids);
    return r;
}

// The rules after the first significant token F at i0 of the n tokens T.
PyObject *FindLogicalStmtType(PyObject *T, PyObject *F, Py_ssize_t i0, Py_ssize_t n,
                              PyObject *tok_types) {
    // The rules run from certain to vague. A keyword in the table settles the type; then come a
    // comment, the words that are only sometimes keywords, and last a scan of the whole statement
    // for "=". The second element of the result is None except for `class` and `def`, where it is
    // the name that follows.
    PyObject *keyword_type = PyDict_GetItemWithError(gFirstNameLookup, F);
    if (!keyword_type && PyErr_Occurred()) return nullptr;
    if (keyword_type) {
        bool is_class = StrIs(F, gStrClass);
        if (!is_class && !StrIs(F, gStrDef)) return TypePair(keyword_type, Py_None);
        // Looks for the name after `class` or `def`, stepping over line continuations. `def f(x):`
        // gives ("function definition", "f"). If the next significant token is no name, as in the
        // half-typed `def (`, the loop breaks and the type is "unknown".
        for (Py_ssize_t i = i0 + 1; i < n; ++i) {
            PyObject *tok = ListItem(T, i);
            if (!tok) return nullptr;
            if (StrIs(tok, gStrBackslash) || StrIs(tok, gStrAsync)) continue;
            if (!PyUnicode_CheckExact(tok)) {
                PyRt_RaiseExpected("unicode", tok);
                return nullptr;
            }
            // The id is worked out from the token's text, not read from the type list. -1 can be a
            // plain answer, so an error needs an exception as well.
            int32_t id = duvadera::_quickops::GetTokenType(tok, 0, 0);
            if (id == -1 && PyErr_Occurred()) return nullptr;
            if (id == kTokenId_NAME)
                return TypePair(is_class ? kClassDef_store : kFunctionDef_store, tok);
            break;
        }
        return TypePair(kUnknown_store, Py_None);
    }
    // An empty token has no character to read, so the length is tested first.
    if (PyUnicode_GET_LENGTH(F) > 0 && PyUnicode_READ_CHAR(F, 0) == '#')
        return TypePair(kComment_store, Py_None);
    // "type" starts a type statement only when a name follows: `type X = int` does, `type(x)` does
    // not. In `type = 3` the next token is "=", so control falls through to the scan below, which
    // finds the "=" at depth 0 and answers "assignment".
    if (StrIs(F, gStrType)) {
        Py_ssize_t j = NextNonIgnoredIndex(T, i0 + 1, n, nullptr);
        if (j == -2) return nullptr;
        if (j < n) {
            PyObject *id = ListItem(tok_types, j);
            if (!id) return nullptr;
            PyObject *name_id = PyLong_FromLong(kTokenId_NAME);
            // The ids are compared as Python objects, and that may run code which changes the
            // list. `id` is only borrowed from the list, so it is held for the length of the
            // comparison.
            Py_INCREF(id);
            int eq = name_id ? PyObject_RichCompareBool(id, name_id, Py_EQ) : -1;
            Py_DECREF(id);
            Py_XDECREF(name_id);
            if (eq < 0) return nullptr;
            if (eq) return TypePair(kTypeStatement_store, Py_None);
        }
    }
    // These words may also be ordinary names, so FindMatchOrCaseTypeImpl looks at the rest of the
    // statement. None means it is not such a statement, and `match = 1` then reaches the scan and
    // becomes an assignment.
    if (StrIs(F, gStrMatch) || StrIs(F, gStrCase)) {
        PyObject *t = FindMatchOrCaseTypeImpl(T, i0, n);
        if (!t) return nullptr;
        if (t != Py_None) {
            PyObject *r = TypePair(t, Py_None);
            Py_DECREF(t);
            return r;
        }
        Py_DECREF(t);
    }
    // One pass answers two questions: is there an "=" outside all brackets, and is every token a
    // string. In `f(a=1)` the "=" is met at depth 1, so no assignment is reported; `f` has already
    // cleared all_strings, so the result is "unknown". Tokens such as "==" or "+=" do not match,
    // because the token must be exactly one character long.
    Py_ssize_t depth = 0;
    bool all_strings = true;
    for (Py_ssize_t i = i0; i < ListLen(T); ++i) {
        PyObject *tok = ListItem(T, i);
        if (!tok) return nullptr;
        if (!PyUnicode_CheckExact(tok)) {
            PyRt_RaiseExpected("unicode", tok);
            return nullptr;
        }
        Py_ssize_t len = PyUnicode_GET_LENGTH(tok);
        Py_UCS4 c0 = len ? PyUnicode_READ_CHAR(tok, 0) : 0;
        if (len == 1 && c0 == '=' && depth == 0) return TypePair(kAssignment_store, Py_None);
        // A line continuation is skipped before the string test, so strings joined over several
        // lines with backslashes still count as a string expression.
        if (len == 1 && c0 == '\\') continue;
        if (all_strings) {
            int32_t id = duvadera::_quickops::GetTokenType(tok, 0, 0);
            if (id == -1 && PyErr_Occurred()) return nullptr;
            if (id != kTokenId_STRING) all_strings = false;
        }
        if (len == 1) {
            if (c0 == '(' || c0 == '[' || c0 == '{')
                ++depth;
            else if (c0 == ')' || c0 == ']' || c0 == '}')
                --depth;
        }
    }
    return TypePair(all_strings ? kStringExpression_store : kUnknown_store, Py_None);
}

// ---------------------------------------------------------------------------
// Calling CreateLogical for embedded statements

// CreateLogical(0, start_line, line_count, toks, ttypes, positions, False,
// False, False, text, ltype=..., end_position=..., first_col=...).
PyObject *CreateEmbedded(Py_ssize_t start_line, Py_ssize_t line_count, PyObject *toks,
                         PyObject *ttypes, PyObject *positions, PyObject *text, PyObject *ltype,
                         PyObject *end_position, Py_ssize_t first_col) {
    PyObject *zero = PyLong_FromLong(0);
    PyObject *sl = PyLong_FromSsize_t(start_line);
    PyObject *lc = PyLong_FromSsize_t(line_count);
    PyObject *fc = PyLong_FromSsize_t(first_col);
    PyObject *r = nullptr;
    if (zero && sl && lc && fc) {
        // The order is that of the array CreateLogical takes. The last entry, the local scope, is
        // null so that the type finder supplies it, while the type itself is given by ltype and is
        // kept.
        PyObject *a[14] = {zero,     sl,       lc,   toks,  ttypes,       positions, Py_False,
                           Py_False, Py_False, text, ltype, end_position, fc,        nullptr};
        // Uses CreateLogicalPooled and not the running builder: a second CreateLogical on that one
        // would replace the lists, the line text and the statements found so far while the outer
        // walk still needs them.
        r = CreateLogicalPooled(a);
    }
    Py_XDECREF(zero);
    Py_XDECREF(sl);
    Py_XDECREF(lc);
    Py_XDECREF(fc);
    return r;
}

// ---------------------------------------------------------------------------
// Source text of the statement (line cache)

int FillLineCache(Builder *self) {
    // Filled on first use and kept for the rest of the build. B_CreateLogical puts it back to None
    // whenever it sets a new line text, and skipping that step would serve lines of the previous
    // statement.
    if (self->fListOfBytesForLineText != Py_None) return 0;
    PyObject *b = u8::AsUtf8(self->fLineText, nullptr);
    if (!b) return -1;
    // Columns are UTF-8 offsets, so the text is split as bytes and can be sliced by them directly.
    // Splitting bytes also breaks only at \n, \r and \r\n, while a str would break at further
    // separators and shift the rows. The True keeps the line ends, so joined slices give back the
    // source exactly.
    PyObject *lines = CallMethod1(b, PYRT_NAME("splitlines"), Py_True);
    Py_DECREF(b);
    if (!lines) return -1;
    if (!PyList_Check(lines)) {
        PyRt_RaiseExpected("list", lines);
        Py_DECREF(lines);
        return -1;
    }
    SetSteal(&self->fListOfBytesForLineText, lines);
    return 0;
}

PyObject *B_GetBytesForRow(Builder *self, Py_ssize_t row) {
    if (FillLineCache(self) < 0) return nullptr;
    PyObject *lines = self->fListOfBytesForLineText;
    Py_ssize_t n = PyList_GET_SIZE(lines);
    // Rows count from 0 at the first line of the statement. A negative row counts from the end, as
    // in a Python list, and one still outside after that raises IndexError.
    if (row < 0) row += n;
    if (row < 0 || row >= n) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return Py_NewRef(PyList_GET_ITEM(lines, row));
}

// Turns a byte column into as many spaces as there are characters before it. In the line `é = 1`
// the "=" is at byte column 3, since "é" takes two bytes, and the result is 2 spaces.
PyObject *B_GetSpacePrefix(Builder *self, Py_ssize_t row, Py_ssize_t col) {
    PyObject *line = V_GetBytesForRow(self, row);
    if (!line) return nullptr;
    Py_ssize_t n = u8::CharOffsetForUtf8Offset(line, col);
    Py_DECREF(line);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (n < 0) n = 0;
    // The highest character 127 makes this an ASCII string with one byte per character, which is
    // what lets memset fill it with n bytes.
    PyObject *r = PyUnicode_New(n, 127);
    if (!r) return nullptr;
    memset(PyUnicode_DATA(r), ' ', static_cast<size_t>(n));
    return r;
}

// Bytes of `line` (bytes) from `start` to `end` (clamped), appended to `out`.
int AppendSlice(PyObject *out, PyObject *line, Py_ssize_t start, Py_ssize_t end) {
    if (!PyBytes_Check(line)) return PyRt_RaiseExpected("bytes", line);
    Py_ssize_t n = PyBytes_GET_SIZE(line);
    // Clipping lets callers pass PY_SSIZE_T_MAX for "to the end of the line". An empty or reversed
    // range adds nothing and counts as success.
    if (start < 0) start = 0;
    if (end > n) end = n;
    if (start >= end) return 0;
    // The size is read again after the resize, so the new bytes start at the new size less the
    // added length. With 4 bytes held and 3 added, the size is 7 and the copy goes to offset 4.
    return PyByteArray_Resize(out, PyByteArray_GET_SIZE(out) + (end - start)) < 0
               ? -1
               : (memcpy(PyByteArray_AS_STRING(out) + PyByteArray_GET_SIZE(out) - (end - start),
                         PyBytes_AS_STRING(line) + start, static_cast<size_t>(end - start)),
                  0);
}

PyObject *DecodeJoined(PyObject *joined) {
    PyObject *b =
        PyBytes_FromStringAndSize(PyByteArray_AS_STRING(joined), PyByteArray_GET_SIZE(joined));
    if (!b) return nullptr;
    PyObject *r = u8::AsStr(b, nullptr);
    Py_DECREF(b);
    return r;
}

// Gives the source from the start of token start_i to the end of token end_i - 1, with the white
// space between tokens, which the tokens alone do not hold. The end is worked out from the last
// token's position and its own text, so it is also right for a token that JoinFstring has already
// merged.
PyObject *B_GetOrigStrForTokens(Builder *self, Py_ssize_t start_i, Py_ssize_t end_i) {
    PyObject *pos = ListItem(self->fPositions, start_i);
    if (!pos) return nullptr;
    Py_ssize_t sr, sc, er, ec;
    // The cache is filled after the unpacking, whose code may start another
    // build with this builder.
    if (UnpackPair(pos, &sr, &sc) < 0 || FillLineCache(self) < 0) return nullptr;
    // Held for the whole function: the unpacking below may run code that starts another build with
    // this builder and so replaces the cache.
    PyObject *L = Py_NewRef(self->fListOfBytesForLineText);
    Py_ssize_t nlines = PyList_GET_SIZE(L);
    PyObject *result = nullptr, *joined = nullptr;
    Py_ssize_t ntoks = ListLen(self->fToks);
    if (ntoks < 0) goto done;
    if (sr < 0 || sr >= nlines) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        goto done;
    }
    joined = PyByteArray_FromStringAndSize(nullptr, 0);
    if (!joined) goto done;
    // With no token after the range, the rest of the statement's text is taken, including whatever
    // follows the last token.
    if (end_i >= ntoks) {
        if (AppendSlice(joined, PyList_GET_ITEM(L, sr), sc, PY_SSIZE_T_MAX) < 0) goto done;
        for (Py_ssize_t r = sr + 1; r < nlines; ++r)
            if (AppendSlice(joined, PyList_GET_ITEM(L, r), 0, PY_SSIZE_T_MAX) < 0) goto done;
        result = DecodeJoined(joined);
        goto done;
    }
    {
        PyObject *tok = ListItem(self->fToks, end_i - 1);
        PyObject *epos = tok ? ListItem(self->fPositions, end_i - 1) : nullptr;
        if (!epos) goto done;
        // Unpacking may run code that changes the builder's lists.
        Py_INCREF(tok);
        if (UnpackPair(epos, &er, &ec) < 0) {
            Py_DECREF(tok);
            goto done;
        }
        PyObject *last = u8::AsUtf8(tok, nullptr);
        Py_DECREF(tok);
        if (!last) goto done;
        if (!PyBytes_Check(last)) {
            PyRt_RaiseExpected("bytes", last);
            Py_DECREF(last);
            goto done;
        }
        const char *p = PyBytes_AS_STRING(last);
        Py_ssize_t len = PyBytes_GET_SIZE(last);
        // A token without a newline ends in its own row, at its start column plus its length in
        // bytes.
        if (!memchr(p, '\n', static_cast<size_t>(len))) {
            ec += len;
        } else {
            PyObject *parts = CallMethod1(last, PYRT_NAME("splitlines"), Py_True);
            if (!parts) {
                Py_DECREF(last);
                goto done;
            }
            Py_ssize_t k = PyList_GET_SIZE(parts);
            // A single part means the newline is the token's last character, as in a newline
            // token, and the end is counted in the token's own row.
            if (k <= 1) {
                ec += len;
            } else {
                // A token over several lines ends in a later row, at the length of its last part.
                // A string starting at (2, 4) whose parts are `"""a` with its newline and `bc"""`
                // ends at row 2 + 1 = 3, column 5.
                er += k - 1;
                ec = PyBytes_GET_SIZE(PyList_GET_ITEM(parts, k - 1));
            }
            Py_DECREF(parts);
        }
        Py_DECREF(last);
    }
    // The list of lines can be reached from Python and may have changed during the calls above, so
    // its size is read again before the rows are used as indexes.
    nlines = PyList_GET_SIZE(L);
    if (sr >= nlines || er < sr || er >= nlines) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        goto done;
    }
    if (sr == er) {
        if (AppendSlice(joined, PyList_GET_ITEM(L, sr), sc, ec) < 0) goto done;
    } else {
        // Three kinds of piece: the first row from the start column, whole rows between, and the
        // last row up to the end column.
        if (AppendSlice(joined, PyList_GET_ITEM(L, sr), sc, PY_SSIZE_T_MAX) < 0) goto done;
        for (Py_ssize_t r = sr + 1; r < er; ++r)
            if (AppendSlice(joined, PyList_GET_ITEM(L, r), 0, PY_SSIZE_T_MAX) < 0) goto done;
        if (AppendSlice(joined, PyList_GET_ITEM(L, er), 0, ec) < 0) goto done;
    }
    result = DecodeJoined(joined);
done:
    Py_XDECREF(joined);
    Py_DECREF(L);
    return result;
}

// ---------------------------------------------------------------------------
// F-strings

Py_ssize_t FindFstringEnd(PyObject *tok_type_list, Py_ssize_t start_i) {
    // Start and end tokens are matched like brackets. Depth begins at 1 for the start token at
    // start_i itself, which the loop skips. With the ids start, middle, "{", start, end, "}", end
    // and start_i 0, the inner pair takes depth to 2 and back, and the result is 6. An f-string
    // that is not closed gives -1.
    Py_ssize_t n = PyObject_Length(tok_type_list);
    if (n < 0) return -2;
    Py_ssize_t depth = 1;
    for (Py_ssize_t i = start_i + 1; i < n; ++i) {
        PyObject *o = PySequence_GetItem(tok_type_list, i);
        if (!o) return -2;
        long id = PyLong_AsLong(o);
        Py_DECREF(o);
        if (id == -1 && PyErr_Occurred()) return -2;
        if (id == kTokenId_FSTRING_END) {
            if (depth == 1) return i;
            --depth;
        } else if (id == kTokenId_FSTRING_START) {
            ++depth;
        }
    }
    return -1;
}

Py_ssize_t B_FindFstringEnd(Builder *, PyObject *tok_type_list, Py_ssize_t start_i) {
    // The list is usually the builder's own, which an id's conversion may
    // replace by starting another build with this builder.
    Py_INCREF(tok_type_list);
    Py_ssize_t r = FindFstringEnd(tok_type_list, start_i);
    Py_DECREF(tok_type_list);
    return r;
}

PyObject *B_FindFromSingleFstringField(Builder *self, Py_ssize_t start_i, Py_ssize_t end_i);

PyObject *B_FindFstringFields(Builder *self, Py_ssize_t start_i, Py_ssize_t end_i) {
    // Collects the statements of the fields between start_i and end_i - 1, in source order.
    // `braces` is the nesting of curly braces and `open` the index of the one that began the
    // current field. A dict inside a field takes braces to 2, so its closing brace does not end
    // the field. For `{a}{b}` the ranges handed on are just the token `a`, then just `b`.
    PyObject *fields = PyList_New(0);
    if (!fields) return nullptr;
    Py_ssize_t braces = 0, depth = 0, open = -1;
    bool stopped = false;
    for (Py_ssize_t i = start_i; i < end_i; ++i) {
        long t = IdAt(self->fTokTypes, i);
        if (t == -2) goto fail;
        // Braces of an f-string nested in a field are not counted here. That f-string is dealt
        // with when the field's own statement is built and walked.
        if (t == kTokenId_FSTRING_START) ++depth;
        if (t == kTokenId_FSTRING_END) {
            --depth;
        } else if (t == kTokenId_ERRORTOKEN) {
            // An error token inside a field ends the search. The field is taken up to and
            // including that token, so what was typed so far still gets a statement.
            if (braces > 0) {
                PyObject *more = V_FindFromSingleFstringField(self, open + 1, i + 1);
                if (!more) goto fail;
                // Both bounds are clipped to the list's length, so the slice assignment appends
                // all elements of `more`.
                int rc = PyList_SetSlice(fields, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, more);
                Py_DECREF(more);
                if (rc < 0) goto fail;
            }
            stopped = true;
            break;
        } else if (depth == 0) {
            if (t == kTokenId_LBRACE) {
                if (braces == 0) open = i;
                ++braces;
            } else if (t == kTokenId_RBRACE) {
                --braces;
                if (braces == 0) {
                    PyObject *more = V_FindFromSingleFstringField(self, open + 1, i);
                    if (!more) goto fail;
                    int rc = PyList_SetSlice(fields, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, more);
                    Py_DECREF(more);
                    if (rc < 0) goto fail;
                }
            }
        }
    }
    // The tokens ran out while a field was still open, so it is taken up to end_i. `stopped` keeps
    // a field that ended at an error token from being added a second time.
    if (!stopped && braces > 0) {
        PyObject *more = V_FindFromSingleFstringField(self, open + 1, end_i);
        if (!more) goto fail;
        int rc = PyList_SetSlice(fields, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, more);
        Py_DECREF(more);
        if (rc < 0) goto fail;
    }
    return fields;
fail:
    Py_DECREF(fields);
    return nullptr;
}

// (lineno, utf8_col) after advancing a fresh text position over `text`.
int AdvanceOver(PyObject *text, int64_t lineno, int64_t utf8_col, Py_ssize_t *row,
                Py_ssize_t *col) {
    u8::OptTextPosInfo opt = {3, lineno, 0, utf8_col};
    u8::_CTextPosInfo *pos = u8::TextPosInfo(&opt);
    if (!pos) return -1;
    int rc = 0;
    // A negative result counts as a failure only with an exception set, as for the other calls
    // whose result may itself be -1.
    if (pos->vtab->Advance(pos, text) < 0 && PyErr_Occurred()) rc = -1;
    *row = static_cast<Py_ssize_t>(pos->lineno);
    *col = static_cast<Py_ssize_t>(pos->utf8_col);
    Py_DECREF(AsObj(pos));
    return rc;
}

PyObject *B_FindFromSingleFstringField(Builder *self, Py_ssize_t start_i, Py_ssize_t end_i) {
    // A format spec may hold fields with specs of their own, and this function and
    // _FindFstringFields then call each other on the same builder. gBuildsInProgress does not
    // count those calls, so the depth needs this guard of its own.
    PyRtRecursionGuard guard("f-string field");
    if (!guard.ok()) return nullptr;
    // Finds where the expression ends: at the first ":", "=" or "!" outside brackets. The colon in
    // `a[1:2]` has nesting 1 and is passed over. In `x!r:>5` exp_end is the index of "!" and spec
    // that of ":", so the statement covers `x` alone.
    Py_ssize_t nesting = 0, exp_end = -1, spec = -1;
    for (Py_ssize_t i = start_i; i < end_i; ++i) {
        long t = IdAt(self->fTokTypes, i);
        if (t == -2) return nullptr;
        if (t == kTokenId_LPAR || t == kTokenId_LSQB || t == kTokenId_LBRACE) {
            ++nesting;
        } else if (t == kTokenId_RPAR || t == kTokenId_RSQB || t == kTokenId_RBRACE) {
            --nesting;
        } else if (nesting == 0 &&
                   (t == kTokenId_COLON || t == kTokenId_EQUAL || t == kTokenId_EXCLAMATION)) {
            if (exp_end == -1) exp_end = i;
            if (spec == -1 && t == kTokenId_COLON) spec = i;
        }
    }
    PyObject *result = nullptr, *toks = nullptr, *ttypes = nullptr, *positions = nullptr,
             *text = nullptr, *end_pos = nullptr, *stmt = nullptr;
    Py_ssize_t start_line, first_col = 0, shift = 0, er, ec, line_count = 1;
    // Fields inside the format spec are collected first, and the statement of this field is put in
    // front of them at the end. For `{x:{w}}` the result is the statement of `x`, then that of
    // `w`.
    if (spec != -1 && spec + 1 < end_i) {
        result = V_FindFstringFields(self, spec + 1, end_i);
    } else {
        result = PyList_New(0);
    }
    if (!result) return nullptr;
    if (exp_end == -1) exp_end = end_i;
    // These slices are new lists, so the rows changed further down do not reach the builder's own
    // positions.
    if (!(toks = ListSlice(self->fToks, start_i, exp_end)) ||
        !(ttypes = ListSlice(self->fTokTypes, start_i, exp_end)) ||
        !(positions = ListSlice(self->fPositions, start_i, exp_end)))
        goto fail;
    if (start_i == 0) {
        start_line = self->fFirstLine;
    } else {
        PyObject *prev_tok = ListItem(self->fToks, start_i - 1);
        PyObject *prev_pos = prev_tok ? ListItem(self->fPositions, start_i - 1) : nullptr;
        if (!prev_pos) goto fail;
        // The module attribute may be replaced by Python code: hold the
        // arguments across the call.
        Py_INCREF(prev_tok);
        Py_INCREF(prev_pos);
        PyObject *endp = CallFindTokenEndPosition(prev_tok, prev_pos);
        Py_DECREF(prev_tok);
        Py_DECREF(prev_pos);
        if (!endp) goto fail;
        Py_ssize_t r;
        int rc = UnpackPair(endp, &r, &first_col);
        Py_DECREF(endp);
        if (rc < 0) goto fail;
        start_line = self->fFirstLine + r;
        shift = -r;
    }
    {
        Py_ssize_t npos = ListLen(self->fPositions);
        if (npos < 0) goto fail;
        // The expression ends where the token after it begins, such as ":" or the closing brace.
        // If there is no such token, the end of the statement's text serves instead.
        if (exp_end < npos) {
            // List indexing: a negative end (a direct call) counts from the end.
            PyObject *epos = ListItem(self->fPositions, exp_end < 0 ? exp_end + npos : exp_end);
            if (!epos || UnpackPair(epos, &er, &ec) < 0) goto fail;
        } else if (AdvanceOver(self->fLineText, 0, 0, &er, &ec) < 0) {
            goto fail;
        }
    }
    // An empty field such as `{}` still gets a statement, with empty text and a line count of 1.
    if (PyList_GET_SIZE(toks) == 0) {
        text = PyUnicode_New(0, 0);
        if (!text) goto fail;
    } else {
        Py_ssize_t r0, c0;
        if (PyList_GET_SIZE(positions) == 0) {  // fewer positions than tokens
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            goto fail;
        }
        if (UnpackPair(PyList_GET_ITEM(positions, 0), &r0, &c0) < 0) goto fail;
        text = V_GetOrigStrForTokens(self, start_i, exp_end);
        if (!text) goto fail;
        // The text starts at the first token, but the positions keep the column of the original
        // row. Spaces in front bring the two in line again. Later rows need none, since they were
        // copied whole from column 0.
        if (c0 != 0) {
            PyObject *prefix = V_GetSpacePrefix(self, r0, c0);
            if (!prefix) goto fail;
            PyObject *joined = PyNumber_Add(prefix, text);
            Py_DECREF(prefix);
            if (!joined) goto fail;
            Py_SETREF(text, joined);
        }
        if (shift != 0) {
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(positions); ++k) {
                Py_ssize_t r, c;
                if (UnpackPair(PyList_GET_ITEM(positions, k), &r, &c) < 0) goto fail;
                // A new tuple is made for each position, because the old ones are shared with the
                // builder's lists, which must keep the rows of the whole statement.
                PyObject *p = Py_BuildValue("(nn)", r + shift, c);
                if (!p) goto fail;
                PyList_SetItem(positions, k, p);
            }
        }
        // Number of rows from the first to the last. With the brace ending in row 2 and the
        // expression ending in row 3, shift is -2 and the count is 3 - 2 + 1 = 2.
        line_count = er + shift + 1;
    }
    end_pos = Py_BuildValue("(nn)", er + shift, ec);
    if (!end_pos) goto fail;
    stmt = CreateEmbedded(start_line, line_count, toks, ttypes, positions, text,
                          kFstringFieldExp_store, end_pos, first_col);
    // PyList_Insert takes its own reference, so stmt is still released below. Index 0 keeps a
    // parent before the statements embedded in it.
    if (!stmt || PyList_Insert(result, 0, stmt) < 0) goto fail;
    Py_DECREF(stmt);
    Py_DECREF(toks);
    Py_DECREF(ttypes);
    Py_DECREF(positions);
    Py_DECREF(text);
    Py_DECREF(end_pos);
    return result;
fail:
    Py_XDECREF(stmt);
    Py_XDECREF(toks);
    Py_XDECREF(ttypes);
    Py_XDECREF(positions);
    Py_XDECREF(text);
    Py_XDECREF(end_pos);
    Py_DECREF(result);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Type hints

Py_ssize_t B_FindCommentedTypeHintOffset(Builder *, PyObject *s) {
    // The raising helpers return -1, which here would mean "no type comment". Subtracting 1 turns
    // it into -2, this slot's error value.
    if (s == Py_None) return PyRt_RaiseNoLen(s) - 1;
    if (!PyUnicode_Check(s)) return PyRt_RaiseExpected("unicode", s) - 1;
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (n == 0 || PyUnicode_READ_CHAR(s, 0) != '#') return -1;
    Py_ssize_t k = PyUnicode_Find(s, gStrTypeColon, 1, n, 1);
    if (k == -2) return -2;
    if (k < 0) return -1;
    // Only white space may stand between "#" and "type:". `# type: int` finds "type:" at 2 and
    // returns 2 + 5 = 7, leaving " int" as the hint. `# my type: x` is refused at the "m".
    for (Py_ssize_t i = 1; i < k; ++i)
        if (!Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(s, i))) return -1;
    return k + 5;
}

PyObject *B_CreateExpLogicalFromText(Builder *self, PyObject *text, PyObject *ltype,
                                     Py_ssize_t first_lineno, Py_ssize_t first_col) {
    // Puts spaces in front for everything left of first_col, so that the tokenizer reports the
    // columns the text has in its source line. The hint `int` at column 4 is tokenized as four
    // spaces and `int`, and its token starts at 4. The line number is turned into a row by taking
    // away the statement's first line.
    PyObject *prefix = V_GetSpacePrefix(self, first_lineno - self->fFirstLine, first_col);
    if (!prefix) return nullptr;
    PyObject *full = PyNumber_Add(prefix, text);
    Py_DECREF(prefix);
    if (!full) return nullptr;
    PyObject *toks = PyList_New(0), *ttypes = PyList_New(0), *positions = PyList_New(0);
    PyObject *tokenizer = nullptr, *end_pos = nullptr, *r = nullptr;
    Py_ssize_t er, ec;
    if (!toks || !ttypes || !positions) goto done;
    tokenizer = PyObject_CallFunction(AsObj(duvadera::_quickops::CStringTokenizer_Type), "OO", full,
                                      Py_True);
    if (!tokenizer) goto done;
    // The cast below reads the tokenizer's fields and method table directly, so the object must
    // really be of that type.
    if (!PyObject_TypeCheck(tokenizer, duvadera::_quickops::CStringTokenizer_Type)) {
        PyRt_RaiseExpected("CStringTokenizer", tokenizer);
        goto done;
    }
    {
        auto *tz = reinterpret_cast<duvadera::_quickops::CStringTokenizer *>(tokenizer);
        // Each round adds one entry to each of the three lists, so they stay equally long. A
        // failed step sets rc to -1, the later ones are then skipped, and one test at the end of
        // the round catches it. The row is 0 throughout, since the text is treated as a single
        // line.
        while (!tz->fDone) {
            PyObject *t = tz->vtab->CurrTokAsStr(tz);
            if (!t) goto done;
            int rc = PyList_Append(toks, t);
            Py_DECREF(t);
            PyObject *id = PyLong_FromLong(tz->fTokenID);
            rc = rc < 0 || !id ? -1 : PyList_Append(ttypes, id);
            Py_XDECREF(id);
            PyObject *p = rc < 0 ? nullptr : Py_BuildValue("(in)", 0, tz->fStartPos);
            rc = !p ? -1 : PyList_Append(positions, p);
            Py_XDECREF(p);
            if (rc < 0 || tz->vtab->Next(tz) < 0) goto done;
        }
    }
    if (AdvanceOver(full, 0, 0, &er, &ec) < 0) goto done;
    end_pos = Py_BuildValue("(nn)", er, ec);
    if (!end_pos) goto done;
    // The statement's text is the padded one, because the token columns and the end position were
    // measured on it.
    r = CreateEmbedded(first_lineno, 1, toks, ttypes, positions, full, ltype, end_pos, first_col);
done:
    Py_XDECREF(tokenizer);
    Py_XDECREF(end_pos);
    Py_XDECREF(toks);
    Py_XDECREF(ttypes);
    Py_XDECREF(positions);
    Py_DECREF(full);
    return r;
}

// The token at tok_i (new reference: unpacking the position may run code
// that changes the lists), checked to be str or None, and its position.
PyObject *TokenAndPosition(Builder *self, Py_ssize_t tok_i, Py_ssize_t *row, Py_ssize_t *col) {
    PyObject *tok = ListItem(self->fToks, tok_i);
    if (!tok) return nullptr;
    if (tok != Py_None && !PyUnicode_CheckExact(tok)) {
        PyRt_RaiseExpected("unicode", tok);
        return nullptr;
    }
    // The reference is taken before the position is unpacked, and Py_CLEAR drops it if that fails,
    // so the caller gets either a token it owns or null with an exception set.
    Py_INCREF(tok);
    PyObject *pos = ListItem(self->fPositions, tok_i);
    if (!pos || UnpackPair(pos, row, col) < 0) Py_CLEAR(tok);
    return tok;
}

PyObject *B_CreateCommentedTypeExpLogical(Builder *self, Py_ssize_t tok_i) {
    Py_ssize_t row, col;
    PyObject *comment = TokenAndPosition(self, tok_i, &row, &col);
    if (!comment) return nullptr;
    PyObject *r = nullptr;
    Py_ssize_t k = V_FindCommentedTypeHintOffset(self, comment);
    if (k != -2) {
        // comment[k:] and the UTF-8 width of comment[0:k], with slice rules.
        Py_ssize_t n = PyUnicode_GET_LENGTH(comment);
        Py_ssize_t start = u8::ClampSliceBound(k, n);
        u8::OptRange range = {2, 0, k};
        // The width is in UTF-8 bytes because columns are. For `# type: int` at column 8, k is 7,
        // the hint is " int" and its column is 8 + 7 = 15.
        Py_ssize_t width = u8::Utf8Len(comment, &range);
        PyObject *hint = width < 0 ? nullptr : PyUnicode_Substring(comment, start, n);
        if (hint) {
            r = V_CreateExpLogicalFromText(self, hint, kCommentedTypeHint_store,
                                           self->fFirstLine + row, col + width);
            Py_DECREF(hint);
        }
    }
    Py_DECREF(comment);
    return r;
}

PyObject *B_CreateStringifiedTypeHintExpLogical(Builder *self, Py_ssize_t tok_i) {
    Py_ssize_t row, col;
    PyObject *tok = TokenAndPosition(self, tok_i, &row, &col);
    if (!tok) return nullptr;
    // Splits the literal into three parts. The first is the text of the hint; the second, whose
    // width is added to the column, stands before it. For `'int'` at column 3 that is one quote,
    // so the hint is placed at column 4. The 1 accepts a string that is not closed.
    PyObject *parts = StripPyQuotesImpl(tok, 1);
    Py_DECREF(tok);
    if (!parts) return nullptr;
    PyObject *v[3];
    int rc = UnpackN(parts, 3, v);
    Py_DECREF(parts);
    if (rc < 0) return nullptr;
    PyObject *r = nullptr;
    Py_ssize_t width = u8::Utf8Len(v[1], nullptr);
    if (width >= 0)
        r = V_CreateExpLogicalFromText(self, v[0], kStringifiedTypeHint_store,
                                       self->fFirstLine + row, col + width);
    for (PyObject *o : v) Py_DECREF(o);
    return r;
}

// ---------------------------------------------------------------------------
// The walk over a statement's tokens

int B_AddToExpLogicals(Builder *self, PyObject *to_add_list) {
    // None adds nothing. Any iterable, even an empty one, turns _fExpLogicals from None into a
    // list, which B_CreateLogical takes as a sign that the statement needs an embedded-expression
    // record.
    if (to_add_list == Py_None) return 0;
    if (self->_fExpLogicals == Py_None) {
        PyObject *l = PyList_New(0);
        if (!l) return -1;
        SetSteal(&self->_fExpLogicals, l);
    }
    PyObject *it = PyObject_GetIter(to_add_list);
    if (!it) return -1;
    PyObject *e;
    int rc = 0;
    while (rc == 0 && (e = PyIter_Next(it))) {
        // Each statement is followed by those it already holds. They were flattened when it was
        // built, so one level is enough: A holding B, then C, gives A, B, C.
        rc = PyList_Append(self->_fExpLogicals, e);
        if (rc == 0) {
            PyObject *nested = CallMethod0(e, PYRT_NAME("GetExpLogicals"));
            if (!nested) {
                rc = -1;
            } else {
                Py_ssize_t n = PyObject_Length(nested);
                if (n < 0) {
                    rc = -1;
                } else if (n > 0) {
                    rc = PyList_SetSlice(self->_fExpLogicals, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX,
                                         nested);
                }
                Py_DECREF(nested);
            }
        }
        Py_DECREF(e);
    }
    Py_DECREF(it);
    // PyIter_Next returns null both at the end and on an error; only the exception tells the two
    // apart.
    if (rc == 0 && PyErr_Occurred()) rc = -1;
    return rc;
}

int B_PrepForListChanges(Builder *self) {
    // After CreateLogical stores them, each working list is the same object as its original. The
    // first call here gives the working side a copy, and later calls see two objects and do
    // nothing. Without the copy, joining an f-string would also change the original tokens that
    // the embedded-expression record keeps.
    PyObject **pairs[3][2] = {{&self->fToks, &self->fOrigToks},
                              {&self->fTokTypes, &self->fOrigTokTypes},
                              {&self->fPositions, &self->fOrigPositions}};
    for (auto &p : pairs) {
        if (*p[0] != *p[1]) continue;
        PyObject *copy = PySequence_List(*p[0]);
        if (!copy) return -1;
        SetSteal(p[0], copy);
    }
    return 0;
}

// Whether a ":" after a name annotates it. The ":" of a lambda (its
// parameters take no annotations) and the ":" ending a compound statement's
// header (`class C: "doc"`, `else: "x"`) start none. 1, 0 or -1.
static int ColonStartsAnnotation(Builder *self, Py_ssize_t colon_i, Py_ssize_t paren) {
    static const char *const kHeaders[] = {"if",    "elif",  "else",   "while",   "for",
                                           "with",  "try",   "except", "finally", "class",
                                           "async", "match", "case"};
    // Only outside parentheses can the colon end a header. With paren 1 the caller has already
    // made sure that the statement starts with `def` and the colon lies in its parameter list.
    if (paren == 0) {
        PyObject *first = ListItem(self->fToks, 0);
        if (!first) return -1;
        for (const char *kw : kHeaders)
            if (PyUnicode_Check(first) && PyUnicode_CompareWithASCIIString(first, kw) == 0)
                return 0;
    }
    // Back to the enclosing bracket: the colon is a lambda's when a lambda
    // stands at its level with no colon between them (which would have
    // ended that lambda's parameters).
    Py_ssize_t depth = 0;
    // Walks left at the colon's own bracket level, skipping closed brackets. In `def f(a=lambda x:
    // "s")` it meets `x` and then `lambda`, so the answer is 0. In `def f(a=lambda: 0, b: "T")`
    // the colon after `b` is asked about; the walk meets the lambda's own colon first and stops,
    // so the answer is 1.
    for (Py_ssize_t i = colon_i - 1; i >= 0; --i) {
        long t = IdAt(self->fTokTypes, i);
        if (t == -2) return -1;
        if (t == kTokenId_RPAR || t == kTokenId_RSQB || t == kTokenId_RBRACE) {
            ++depth;
        } else if (t == kTokenId_LPAR || t == kTokenId_LSQB || t == kTokenId_LBRACE) {
            if (depth == 0) break;
            --depth;
        } else if (depth == 0 && t == kTokenId_COLON) {
            break;
        } else if (depth == 0 && t == kTokenId_NAME) {
            PyObject *tok = ListItem(self->fToks, i);
            if (!tok) return -1;
            if (PyUnicode_Check(tok) && PyUnicode_CompareWithASCIIString(tok, "lambda") == 0)
                return 0;
        }
    }
    return 1;
}

int B_IsTypeHintColonOrArrow(Builder *self, Py_ssize_t token_i, Py_ssize_t sqb, Py_ssize_t curly,
                             Py_ssize_t paren) {
    // token_i is the index before a string, so it is -1 for a string that opens the statement. A
    // colon also needs a token before it, which rules out index 0.
    if (token_i < 1) return 0;
    Py_ssize_t n = ListLen(self->fToks);
    if (n < 0) return -1;
    // A string inside square or curly brackets, or more than one parenthesis deep, is not taken as
    // an annotation. One parenthesis is allowed only for the parameters of a statement that starts
    // with `def`, so `f(x, "T")` does not qualify.
    if (token_i >= n || sqb != 0 || curly != 0 || paren > 1) return 0;
    if (paren == 1) {
        PyObject *first = ListItem(self->fToks, 0);
        if (!first) return -1;
        if (!StrIs(first, gStrDef)) return 0;
    }
    long t = IdAt(self->fTokTypes, token_i);
    if (t == -2) return -1;
    if (t == kTokenId_RARROW) return 1;
    if (t == kTokenId_COLON) {
        long prev = IdAt(self->fTokTypes, token_i - 1);
        if (prev == -2) return -1;
        // An annotated target must end in a name, as in `x: "T"` or `self.x: "T"`. After a closing
        // bracket the colon does not count.
        if (prev != kTokenId_NAME) return 0;
        return ColonStartsAnnotation(self, token_i, paren);
    }
    return 0;
}

// Adds one embedded statement (new reference stolen).
int AddOne(Builder *self, PyObject *e) {
    if (!e) return -1;
    // None means there is nothing to add and is not an error; an override of one of the creating
    // methods may return it.
    if (e == Py_None) {
        Py_DECREF(e);
        return 0;
    }
    PyObject *l = PyList_New(1);
    if (!l) {
        Py_DECREF(e);
        return -1;
    }
    // The list takes over the reference to e, so releasing the list is enough, whether or not the
    // call succeeds.
    PyList_SET_ITEM(l, 0, e);
    int rc = V_AddToExpLogicals(self, l);
    Py_DECREF(l);
    return rc;
}

int JoinFstring(Builder *self, Py_ssize_t i, bool make_fields) {
    // Replaces the tokens of the f-string starting at i with one string token. The order matters:
    // the fields and the source text are read while the indexes still fit the separate tokens, and
    // the lists are cut only after that. With `x = f"{a}"` as x, =, start, "{", a, "}", end, i is
    // 2, end is 6 and stop is 7, and the tokens left are x, = and the whole f-string.
    Py_ssize_t end = V_FindFstringEnd(self, self->fTokTypes, i);
    if (end == -2) return -1;
    Py_ssize_t n = ListLen(self->fToks);
    if (n < 0) return -1;
    // Without a closing token, everything up to the last token is swallowed into the joined one.
    Py_ssize_t stop = end != -1 ? end + 1 : n;
    if (make_fields) {
        PyObject *fields = V_FindFstringFields(self, i + 1, end != -1 ? end : n);
        if (!fields) return -1;
        int rc = V_AddToExpLogicals(self, fields);
        Py_DECREF(fields);
        // Past the nesting cap no fields are made, but the list is still created, so _fExpLogicals
        // is in the same state as after adding an empty list of fields.
        if (rc < 0) return -1;
    } else if (self->_fExpLogicals == Py_None) {
        PyObject *l = PyList_New(0);
        if (!l) return -1;
        SetSteal(&self->_fExpLogicals, l);
    }
    if (V_PrepForListChanges(self) < 0) return -1;
    PyObject *text = V_GetOrigStrForTokens(self, i, stop);
    if (!text) return -1;
    PyObject *id;
    if (end != -1) {
        id = PyLong_FromLong(kTokenId_STRING);
    } else {
        // An f-string that is not closed is kept as an error token, marked by the prefix in its
        // text. The concatenation may leave text null, which the test below catches.
        Py_SETREF(text, PyUnicode_Concat(kErrorTokenPrefix_store, text));
        id = PyLong_FromLong(kTokenId_ERRORTOKEN);
    }
    if (!text || !id) {
        Py_XDECREF(text);
        Py_XDECREF(id);
        return -1;
    }
    // The calls above may have run code that shortened the lists.
    if (stop <= i || !PyList_Check(self->fToks) || !PyList_Check(self->fTokTypes) ||
        !PyList_Check(self->fPositions) || PyList_GET_SIZE(self->fToks) < stop ||
        PyList_GET_SIZE(self->fTokTypes) < stop || PyList_GET_SIZE(self->fPositions) < stop) {
        Py_DECREF(text);
        Py_DECREF(id);
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return -1;
    }
    // PyList_SetItem takes over text and id, so neither is released after this. The position at i
    // is left alone, since the joined token begins where the start token did.
    PyList_SetItem(self->fToks, i, text);
    PyList_SetItem(self->fTokTypes, i, id);
    if (PyList_SetSlice(self->fToks, i + 1, stop, nullptr) < 0 ||
        PyList_SetSlice(self->fTokTypes, i + 1, stop, nullptr) < 0 ||
        PyList_SetSlice(self->fPositions, i + 1, stop, nullptr) < 0)
        return -1;
    return 0;
}

int B_FindAllExpLogicals(Builder *self) {
    // Past the nesting cap f-strings are still joined, but nothing embedded is
    // built any more.
    const bool make = gBuildsInProgress <= kMaxNestedBuilds;
    Py_ssize_t paren = 0, sqb = 0, curly = 0;
    // The length is read afresh each round because JoinFstring shortens the lists. After a join, i
    // + 1 is the token behind the f-string. The joined token is therefore not looked at again as a
    // string, and brackets inside f-strings do not reach the three counters.
    for (Py_ssize_t i = 0;; ++i) {
        Py_ssize_t n = ListLen(self->fToks);
        if (n < 0) return -1;
        if (i >= n) break;
        long t = IdAt(self->fTokTypes, i);
        if (t == -2) return -1;
        switch (t) {
        case kTokenId_STRING: {
            if (!make) break;
            // Asks about the token before the string, because it is the ":" or "->" there that
            // makes the string an annotation.
            int hint = V_IsTypeHintColonOrArrow(self, i - 1, sqb, curly, paren);
            if (hint < 0) return -1;
            if (hint && AddOne(self, V_CreateStringifiedTypeHintExpLogical(self, i)) < 0) return -1;
            break;
        }
        case kTokenId_LPAR:
            ++paren;
            break;
        case kTokenId_RPAR:
            --paren;
            break;
        case kTokenId_LSQB:
            ++sqb;
            break;
        case kTokenId_RSQB:
            --sqb;
            break;
        case kTokenId_LBRACE:
            ++curly;
            break;
        case kTokenId_RBRACE:
            --curly;
            break;
        case kTokenId_FSTRING_START:
            if (JoinFstring(self, i, make) < 0) return -1;
            break;
        case kTokenId_COMMENT: {
            if (!make) break;
            PyObject *tok = ListItem(self->fToks, i);
            if (!tok) return -1;
            Py_ssize_t k = V_FindCommentedTypeHintOffset(self, tok);
            if (k == -2) return -1;
            // The offset serves only as a yes or no here; the creating method works it out again
            // for the slice.
            if (k != -1 && AddOne(self, V_CreateCommentedTypeExpLogical(self, i)) < 0) return -1;
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Building

PyObject *B_CreateLogical(Builder *self, PyObject *const *a) {
    // Order of the fourteen arguments: indent, start line, line count, tokens, token types,
    // positions, spaces in indent, tabs in indent, incomplete, line text, then the four optional
    // ones. The three sequences are copied first, so converting the tokens does not touch the
    // caller's lists, and the builder's fields change only once all of that has worked.
    PyObject *toks = PySequence_List(a[3]);
    if (!toks) return nullptr;
    PyObject *ttypes = PySequence_List(a[4]);
    PyObject *positions = ttypes ? PySequence_List(a[5]) : nullptr;
    if (!positions || V_ConvertTokens(self, toks) < 0) {
        Py_DECREF(toks);
        Py_XDECREF(ttypes);
        Py_XDECREF(positions);
        return nullptr;
    }
    // Original and working fields get the same list objects. SetRef takes a reference of its own,
    // and SetSteal then uses up the one held here. A later `fToks == fOrigToks` thus means that no
    // list was changed.
    SetRef(&self->fOrigToks, toks);
    SetRef(&self->fOrigTokTypes, ttypes);
    SetRef(&self->fOrigPositions, positions);
    SetSteal(&self->fToks, toks);
    SetSteal(&self->fTokTypes, ttypes);
    SetSteal(&self->fPositions, positions);

    PyObject *line_text = a[9];
    Py_ssize_t first_line;
    if (PyRt_IndexAsSsize(a[1], &first_line) < 0) return nullptr;
    self->fFirstLine = first_line;
    if (line_text != Py_None && !PyUnicode_Check(line_text)) {
        PyRt_RaiseExpected("unicode", line_text);
        return nullptr;
    }
    SetRef(&self->fLineText, line_text);
    // What an earlier build left in this builder is dropped. The cached lines belong to the old
    // text, and statements found earlier would otherwise be added to the new record.
    SetRef(&self->fListOfBytesForLineText, Py_None);
    SetRef(&self->_fExpLogicals, Py_None);

    ++gBuildsInProgress;
    int rc = V_FindAllExpLogicals(self);
    // Lowered before the result is tested, so a failed walk does not leave the count raised and
    // use up the nesting allowance of later builds.
    --gBuildsInProgress;
    if (rc < 0) return nullptr;

    PyObject *ltype = a[10] ? a[10] : Py_None;
    PyObject *local_scope = a[13] ? a[13] : gUnspecifiedLocalScope;
    PyObject *found = nullptr;
    // The finder runs when either value is missing, and only the missing one is taken from it. An
    // f-string field, for example, has its type given but still gets its scope here. It runs after
    // the walk and so sees f-strings as single tokens.
    if (ltype == Py_None || local_scope == gUnspecifiedLocalScope) {
        found = V_FindLogicalStmtType(self);
        if (!found) return nullptr;
        // Borrowed from `found`, which is why that tuple is released only at the end, after the
        // record has been filled.
        if (ltype == Py_None) ltype = PyTuple_GET_ITEM(found, 0);
        if (local_scope == gUnspecifiedLocalScope) local_scope = PyTuple_GET_ITEM(found, 1);
    }

    PyObject *info;
    // A statement with no f-string and nothing embedded gets None, which spares most statements
    // the extra record. Otherwise the original lists go into it as they were before joining.
    if (self->fToks == self->fOrigToks && self->_fExpLogicals == Py_None)
        info = Py_NewRef(Py_None);
    else
        info = NewEmbeddedExpInfo(self->_fExpLogicals, self->fOrigToks, self->fOrigTokTypes,
                                  self->fOrigPositions);
    CLogicalStmt *stmt = info ? NewBlankLogicalStmt() : nullptr;
    // Each step runs only if the one before it worked, so a single test of t_pos covers them all,
    // and the releases below accept null.
    PyObject *t_toks = stmt ? PySequence_Tuple(self->fToks) : nullptr;
    PyObject *t_ids = t_toks ? PySequence_Tuple(self->fTokTypes) : nullptr;
    PyObject *t_pos = t_ids ? PySequence_Tuple(self->fPositions) : nullptr;
    PyObject *result = nullptr;
    if (t_pos) {
        PyObject *zero = nullptr;
        PyObject *first_col = a[12];
        // `zero` is set only when the default is created here, so releasing it does not touch a
        // first_col that belongs to the caller.
        if (!first_col) first_col = zero = PyLong_FromLong(0);
        PyObject *end_position = a[11] ? a[11] : Py_None;
        if (first_col) {
            PyObject *args15[15] = {a[0],  a[1], a[2],         t_toks,    t_ids,
                                    t_pos, a[6], a[7],         a[8],      line_text,
                                    ltype, info, end_position, first_col, local_scope};
            // The result takes its own reference because the one in stmt is released below in any
            // case. If filling the record fails, that release frees it.
            if (InitChecked(stmt, args15) == 0) result = Py_NewRef(AsObj(stmt));
        }
        Py_XDECREF(zero);
    }
    Py_XDECREF(t_toks);
    Py_XDECREF(t_ids);
    Py_XDECREF(t_pos);
    Py_XDECREF(AsObj(stmt));
    Py_XDECREF(info);
    Py_XDECREF(found);
    return result;
}

// ---------------------------------------------------------------------------
// Python-visible builder methods

// Machine integers of the first n arguments.
int SsizeArgs(PyObject *const *argv, int n, Py_ssize_t *out) {
    for (int i = 0; i < n; ++i)
        if (PyRt_IndexAsSsize(argv[i], &out[i]) < 0) return -1;
    return 0;
}

PyObject *py_CreateLogical(PyObject *self, PyObject *const *argv) {
    return B_CreateLogical(AsBuilder(self), argv);
}

PyObject *py_ConvertTokens(PyObject *self, PyObject *const *argv) {
    return NoneOrNull(B_ConvertTokens(AsBuilder(self), argv[0]));
}

PyObject *py_FindLogicalStmtType(PyObject *self, PyObject *const *) {
    return B_FindLogicalStmtType(AsBuilder(self));
}

PyObject *py_FindAllExpLogicals(PyObject *self, PyObject *const *) {
    // Counted like a build, so that a call straight from Python, without CreateLogical around it,
    // is held to the same nesting cap.
    ++gBuildsInProgress;
    int rc = B_FindAllExpLogicals(AsBuilder(self));
    --gBuildsInProgress;
    return NoneOrNull(rc);
}

PyObject *py_AddToExpLogicals(PyObject *self, PyObject *const *argv) {
    // From Python a real list is asked for, although the body itself would accept any iterable.
    if (CheckArg(argv[0], &PyList_Type, "to_add_list") < 0) return nullptr;
    return NoneOrNull(B_AddToExpLogicals(AsBuilder(self), argv[0]));
}

PyObject *py_PrepForListChanges(PyObject *self, PyObject *const *) {
    return NoneOrNull(B_PrepForListChanges(AsBuilder(self)));
}

PyObject *py_IsTypeHintColonOrArrow(PyObject *self, PyObject *const *argv) {
    Py_ssize_t v[4];
    if (SsizeArgs(argv, 4, v) < 0) return nullptr;
    int r = B_IsTypeHintColonOrArrow(AsBuilder(self), v[0], v[1], v[2], v[3]);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

// The Python-visible forms of the slots that take one or two machine
// integers.
PyObject *CallWithSsizes(PyObject *(*slot)(Builder *, Py_ssize_t), PyObject *self,
                         PyObject *const *argv) {
    Py_ssize_t v;
    if (SsizeArgs(argv, 1, &v) < 0) return nullptr;
    return slot(AsBuilder(self), v);
}

// The compiler picks this function or the one above from the type of the slot passed in, so both
// kinds of method share one name.
PyObject *CallWithSsizes(PyObject *(*slot)(Builder *, Py_ssize_t, Py_ssize_t), PyObject *self,
                         PyObject *const *argv) {
    Py_ssize_t v[2];
    if (SsizeArgs(argv, 2, v) < 0) return nullptr;
    return slot(AsBuilder(self), v[0], v[1]);
}

PyObject *py_FindFstringFields(PyObject *self, PyObject *const *argv) {
    return CallWithSsizes(B_FindFstringFields, self, argv);
}
PyObject *py_FindFromSingleFstringField(PyObject *self, PyObject *const *argv) {
    return CallWithSsizes(B_FindFromSingleFstringField, self, argv);
}
PyObject *py_GetSpacePrefix(PyObject *self, PyObject *const *argv) {
    return CallWithSsizes(B_GetSpacePrefix, self, argv);
}
PyObject *py_GetOrigStrForTokens(PyObject *self, PyObject *const *argv) {
    return CallWithSsizes(B_GetOrigStrForTokens, self, argv);
}
PyObject *py_GetBytesForRow(PyObject *self, PyObject *const *argv) {
    return CallWithSsizes(B_GetBytesForRow, self, argv);
}
PyObject *py_CreateCommentedTypeExpLogical(PyObject *self, PyObject *const *argv) {
    return CallWithSsizes(B_CreateCommentedTypeExpLogical, self, argv);
}
PyObject *py_CreateStringifiedTypeHintExpLogical(PyObject *self, PyObject *const *argv) {
    return CallWithSsizes(B_CreateStringifiedTypeHintExpLogical, self, argv);
}

PyObject *py_FindFstringEnd(PyObject *self, PyObject *const *argv) {
    Py_ssize_t start;
    if (PyRt_IndexAsSsize(argv[1], &start) < 0) return nullptr;
    Py_ssize_t r = B_FindFstringEnd(AsBuilder(self), argv[0], start);
    // Only -2 becomes an exception; -1, no closing token, goes back to Python as an ordinary
    // number.
    return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

PyObject *py_FindCommentedTypeHintOffset(PyObject *self, PyObject *const *argv) {
    if (CheckArg(argv[0], &PyUnicode_Type, "s") < 0) return nullptr;
    Py_ssize_t r = B_FindCommentedTypeHintOffset(AsBuilder(self), argv[0]);
    return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

PyObject *py_CreateExpLogicalFromText(PyObject *self, PyObject *const *argv) {
    Py_ssize_t line, col;
    if (PyRt_IndexAsSsize(argv[2], &line) < 0 || PyRt_IndexAsSsize(argv[3], &col) < 0)
        return nullptr;
    return B_CreateExpLogicalFromText(AsBuilder(self), argv[0], argv[1], line, col);
}

// The function in each row must be the one its V_ function names in PYRT_FIND_OVERRIDE. That
// comparison tells the built-in method from an override, so a different function here would make
// the built-in look like one.
PyRtFunctionDef kBuilderMethods[] = {
    LS_FUNC("CreateLogical", LS_CREATE_PARAMS, py_CreateLogical,
            "Builds one statement with this builder."),
    LS_FUNC("_ConvertTokens", "toks", py_ConvertTokens,
            "Makes every token a str, interning short ones."),
    LS_FUNC("_FindLogicalStmtType", "", py_FindLogicalStmtType,
            "(statement type, local scope name) of the working tokens."),
    LS_FUNC("_FindAllExpLogicals", "", py_FindAllExpLogicals,
            "Finds the embedded expressions and joins f-strings."),
    LS_FUNC("_AddToExpLogicals", "to_add_list", py_AddToExpLogicals,
            "Adds statements and their own embedded statements."),
    LS_FUNC("_PrepForListChanges", "", py_PrepForListChanges,
            "Makes the working lists private copies."),
    LS_FUNC("_IsTypeHintColonOrArrow", "token_i, sqb_count, curly_count, paren_count",
            py_IsTypeHintColonOrArrow, "Whether a string after token_i is an annotation."),
    LS_FUNC("_FindFstringFields", "start_i, end_i", py_FindFstringFields,
            "Statements of the replacement fields among the tokens."),
    LS_FUNC("_FindFromSingleFstringField", "start_i, end_i", py_FindFromSingleFstringField,
            "Statements of one replacement field."),
    LS_FUNC("_GetSpacePrefix", "row, col", py_GetSpacePrefix,
            "One space per character before a column."),
    LS_FUNC("_GetBytesForRow", "row", py_GetBytesForRow, "One UTF-8 line of the line text."),
    LS_FUNC("_GetOrigStrForTokens", "start_i, end_i", py_GetOrigStrForTokens,
            "The source text of a range of tokens."),
    LS_FUNC("_FindFstringEnd", "tok_type_list, fstring_start_i", py_FindFstringEnd,
            "Index of the token that closes an f-string, or -1."),
    LS_FUNC("_FindCommentedTypeHintOffset", "s", py_FindCommentedTypeHintOffset,
            "Offset after 'type:' of a type comment, or -1."),
    LS_FUNC("_CreateCommentedTypeExpLogical", "tok_i", py_CreateCommentedTypeExpLogical,
            "The statement of a type comment."),
    LS_FUNC("_CreateStringifiedTypeHintExpLogical", "tok_i", py_CreateStringifiedTypeHintExpLogical,
            "The statement of a string annotation."),
    LS_FUNC("_CreateExpLogicalFromText", "text, ltype, first_lineno, first_col",
            py_CreateExpLogicalFromText, "A one-line expression statement of a text."),
    PYRT_FUNC_END,
};

// Filled by position, so the order must be that of CLOGICALSTMTBUILDER_SLOTS. Several slots share
// a signature, and two of those swapped would still compile. The entries are the V_ functions, so
// calls through the table reach Python overrides too.
const _CLogicalStmtBuilder_Table kBuilderTable = {
    V_CreateLogical,
    V_ConvertTokens,
    V_FindLogicalStmtType,
    V_FindAllExpLogicals,
    V_AddToExpLogicals,
    V_PrepForListChanges,
    V_IsTypeHintColonOrArrow,
    V_FindFstringFields,
    V_FindFromSingleFstringField,
    V_GetSpacePrefix,
    V_GetBytesForRow,
    V_GetOrigStrForTokens,
    V_FindFstringEnd,
    V_FindCommentedTypeHintOffset,
    V_CreateCommentedTypeExpLogical,
    V_CreateStringifiedTypeHintExpLogical,
    V_CreateExpLogicalFromText,
};

// Read-only attributes, pickled; the line text is not followed by the
// collector. _fInPool is the pool's own and neither.
constexpr unsigned kState = PYRT_F_READONLY | PYRT_F_PICKLED;
// Read-only stops Python code from putting another object into a field, but the lists themselves
// can still be changed through it. That is one reason why the code above checks types and sizes
// again after calls that may run Python.
const PyRtField kBuilderFields[] = {
    PYRT_FIELD(Builder, fOrigToks, PYRT_F_LIST, kState),
    PYRT_FIELD(Builder, fOrigTokTypes, PYRT_F_LIST, kState),
    PYRT_FIELD(Builder, fOrigPositions, PYRT_F_LIST, kState),
    PYRT_FIELD(Builder, fToks, PYRT_F_LIST, kState),
    PYRT_FIELD(Builder, fTokTypes, PYRT_F_LIST, kState),
    PYRT_FIELD(Builder, fPositions, PYRT_F_LIST, kState),
    PYRT_FIELD(Builder, fFirstLine, PYRT_F_SSIZE, kState),
    PYRT_FIELD(Builder, fLineText, PYRT_F_STR, kState | PYRT_F_NOTRAVERSE),
    PYRT_FIELD(Builder, fListOfBytesForLineText, PYRT_F_LIST, kState),
    PYRT_FIELD(Builder, _fExpLogicals, PYRT_F_LIST, kState),
    PYRT_FIELDS_END};

}  // namespace

// The base-type flag allows Python subclasses, and these are what the override lookup in the V_
// functions is for. The table descriptor must describe the same slot list as kBuilderTable.
PyRtClassDef kBuilderClass = {
    .name = "_CLogicalStmtBuilder",
    .size = sizeof(Builder),
    .doc = "Builds logical statement records from raw tokens.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(Builder, vtab),
    .table = &kBuilderTable,
    .table_desc = &_CLogicalStmtBuilder_Table_desc,
    .fields = kBuilderFields,
    .methods = kBuilderMethods,
    .reconstructor = "_ReconstructCLogicalStmtBuilder",
    .slots = PYRT_CLASS_SLOTS(kBuilderClass),
};

// Empty until Builder_Ready has PyRt_ReadyClass fill it from kBuilderClass, so no builder may be
// created before that.
PyTypeObject CLogicalStmtBuilder_Type = {PyVarObject_HEAD_INIT(nullptr, 0) nullptr};

PyObject *NewBuilder() {
    return PyRt_InstanceNew(&kBuilderClass, &CLogicalStmtBuilder_Type, nullptr, nullptr);
}

// Goes through V_CreateLogical, so a subclass that overrides CreateLogical is respected.
PyObject *BuildWith(_CLogicalStmtBuilder *builder, PyObject *const *args14) {
    return V_CreateLogical(builder, args14);
}

int Builder_Ready(PyObject *module) {
    // Runs once when the module is set up, and must come after the statement-type strings exist:
    // the table below copies their pointers as they are at that moment. The interned words come
    // before the frozenset, which needs gStrAsync. Any failure returns -1 with the exception set.
    if (PyRt_ReadyClass(module, &CLogicalStmtBuilder_Type, &kBuilderClass) < 0) return -1;
    gUnspecifiedLocalScope = PyObject_CallNoArgs(AsObj(&PyBaseObject_Type));
    if (!gUnspecifiedLocalScope) return -1;
    gStrClass = PyRt_InternString("class");
    gStrDef = PyRt_InternString("def");
    gStrType = PyRt_InternString("type");
    gStrMatch = PyRt_InternString("match");
    gStrCase = PyRt_InternString("case");
    gStrEqual = PyRt_InternString("=");
    gStrBackslash = PyRt_InternString("\\");
    gStrAsync = PyRt_InternString("async");
    gStrTypeColon = PyRt_InternString("type:");
    if (!gStrClass || !gStrDef || !gStrType || !gStrMatch || !gStrCase || !gStrEqual ||
        !gStrBackslash || !gStrAsync || !gStrTypeColon)
        return -1;
    PyObject *asyncs = PyTuple_Pack(1, gStrAsync);
    gIgnoreAsync = asyncs ? PyFrozenSet_New(asyncs) : nullptr;
    Py_XDECREF(asyncs);
    if (!gIgnoreAsync) return -1;
    // "async" has no row because it is skipped before the lookup. The rows for `class` and `def`
    // only mark the word as known; the finder then looks for the name and may still answer
    // "unknown".
    struct {
        const char *text;
        PyObject *type;
    } const lookup[] = {
        {"class", kClassDef_store},
        {"def", kFunctionDef_store},
        {"if", kIfBeginning_store},
        {"else", kElseBeginning_store},
        {"while", kWhileBeginning_store},
        {"for", kForBeginning_store},
        {"pass", kPass_store},
        {"raise", kRaise_store},
        {"break", kBreak_store},
        {"try", kTry_store},
        {"except", kExcept_store},
        {"finally", kFinally_store},
        {"return", kReturn_store},
        {"import", kImport_store},
        {"assert", kAssert_store},
        {"from", kFromImport_store},
        {"print", kPrint_store},
        {"del", kDelete_store},
        {"elif", kElifBeginning_store},
        {"continue", kContinue_store},
        {"with", kWith_store},
    };
    gFirstNameLookup = PyDict_New();
    if (!gFirstNameLookup) return -1;
    // The dictionary takes its own references to the type strings, so the local table can go away
    // afterwards.
    for (const auto &row : lookup)
        if (PyDict_SetItemString(gFirstNameLookup, row.text, row.type) < 0) return -1;
    return 0;
}

}  // namespace duvadera::logicalstmt
