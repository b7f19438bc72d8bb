// Token index helpers, quote stripping, word splitting and the statement-type
// predicates of duvadera.logicalstmt, with the argument and conversion helpers
// the other sources share.
#include "duvadera/logicalstmt/internal.h"
#include "duvadera/utf8text.h"
#include "parsetools/srctokenizer.h"

#include <algorithm>
#include <climits>

namespace duvadera::logicalstmt {

namespace u8 = duvadera::utf8text;

// ---------------------------------------------------------------------------
// Conversions

// Any integer, or an object with an integer conversion (truncating).
static int AsLongLong(PyObject *o, long long *out, bool *overflow) {
    *overflow = false;
    PyObject *num;
    if (PyLong_Check(o)) {
        num = Py_NewRef(o);
    } else {
        PyNumberMethods *nb = Py_TYPE(o)->tp_as_number;
        // PyNumber_Long would parse the text "12" as 12, so str and bytes are turned away first,
        // even a subclass that defines an integer conversion.
        if (PyUnicode_Check(o) || PyBytes_Check(o) || !nb || (!nb->nb_int && !nb->nb_index)) {
            PyErr_SetString(PyExc_TypeError, "an integer is required");
            return -1;
        }
        // The exact index conversion is preferred. A float has only nb_int, so 3.9 is truncated to
        // 3.
        num = nb->nb_index ? PyNumber_Index(o) : PyNumber_Long(o);
        if (!num) return -1;
    }
    // On overflow the conversion returns -1 without an exception and sets `of`, while -1 is also a
    // valid value. Hence the separate test of PyErr_Occurred below and the flag for the caller,
    // which decides how to report it.
    int of = 0;
    *out = PyLong_AsLongLongAndOverflow(num, &of);
    Py_DECREF(num);
    if (*out == -1 && PyErr_Occurred()) return -1;
    *overflow = of != 0;
    return 0;
}

// The same within [lo, hi], else "value too large to convert to <ctype>".
static int AsLongLongInRange(PyObject *o, long long lo, long long hi, const char *ctype,
                             long long *out) {
    bool overflow;
    if (AsLongLong(o, out, &overflow) < 0) return -1;
    // For int8_t, 200 converts to a long long without overflow and is refused by the upper bound
    // of 127. A value below the lower bound, such as -200, gets the same "too large" message.
    if (overflow || *out < lo || *out > hi) {
        PyErr_Format(PyExc_OverflowError, "value too large to convert to %s", ctype);
        return -1;
    }
    return 0;
}

// `*out` is written only after the range test has passed, so the caller's variable is unchanged on
// failure. AsInt8 works the same way.
int AsInt32(PyObject *o, int32_t *out) {
    long long v;
    if (AsLongLongInRange(o, INT32_MIN, INT32_MAX, "int32_t", &v) < 0) return -1;
    *out = static_cast<int32_t>(v);
    return 0;
}

int AsInt8(PyObject *o, int8_t *out) {
    long long v;
    if (AsLongLongInRange(o, INT8_MIN, INT8_MAX, "int8_t", &v) < 0) return -1;
    *out = static_cast<int8_t>(v);
    return 0;
}

// The test is for the exact type, so an instance of a str subclass is refused. CheckTupleOrNone
// does the same for tuples.
int CheckStrOrNone(PyObject *o) {
    return (o == Py_None || PyUnicode_CheckExact(o)) ? 0 : PyRt_RaiseExpected("unicode", o);
}

int CheckTupleOrNone(PyObject *o) {
    return (o == Py_None || PyTuple_CheckExact(o)) ? 0 : PyRt_RaiseExpected("tuple", o);
}

// None passes this test too, so the functions behind it must cope with None themselves, as
// StripPyQuotesImpl and StrEq do.
int CheckArg(PyObject *o, PyTypeObject *type, const char *argname) {
    return PyRt_ArgTypeTest(o, type, true, argname, true) ? 0 : -1;
}

// The result is a new reference on both paths. An exact tuple is returned itself, while a list,
// another iterable or a tuple subclass instance is turned into a new plain tuple.
PyObject *AsTuple(PyObject *o) {
    if (PyTuple_CheckExact(o)) return Py_NewRef(o);
    return PySequence_Tuple(o);
}

// On success `out` holds n new references that the caller must release. On failure it owns none,
// because those already taken are given back.
int UnpackN(PyObject *seq, Py_ssize_t n, PyObject **out) {
    // A tuple of the wrong size is left to the iterator route, which then produces the matching
    // error message.
    if (PyTuple_CheckExact(seq) && PyTuple_GET_SIZE(seq) == n) {
        for (Py_ssize_t i = 0; i < n; ++i) out[i] = Py_NewRef(PyTuple_GET_ITEM(seq, i));
        return 0;
    }
    PyObject *it = PyObject_GetIter(seq);
    if (!it) return -1;
    Py_ssize_t got = 0;
    for (; got < n; ++got) {
        out[got] = PyIter_Next(it);
        // Null means either that the iterator has ended or that it raised. The test of
        // PyErr_Occurred below keeps an error from the iterator from being replaced by the
        // ValueError.
        if (!out[got]) break;
    }
    int rc = 0;
    if (got < n) {
        // The precision in "%.1s" lets the plural "s" through or prints nothing: with one item
        // found the text reads "need more than 1 value to unpack", with none "need more than 0
        // values to unpack".
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got,
                         got == 1 ? "" : "s");
        rc = -1;
    } else {
        // One item beyond n is requested to detect a sequence that is too long. No more than that
        // is read, so even an endless iterator is refused at once.
        PyObject *extra = PyIter_Next(it);
        if (extra) {
            Py_DECREF(extra);
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
            rc = -1;
        } else if (PyErr_Occurred()) {
            rc = -1;
        }
    }
    Py_DECREF(it);
    if (rc < 0)
        for (Py_ssize_t i = 0; i < got; ++i) Py_DECREF(out[i]);
    return rc;
}

// If the second number fails to convert, `*a` has already been written, so neither output may be
// used after -1.
int UnpackPair(PyObject *pair, Py_ssize_t *a, Py_ssize_t *b) {
    PyObject *v[2];
    if (UnpackN(pair, 2, v) < 0) return -1;
    int rc = (PyRt_IndexAsSsize(v[0], a) < 0 || PyRt_IndexAsSsize(v[1], b) < 0) ? -1 : 0;
    Py_DECREF(v[0]);
    Py_DECREF(v[1]);
    return rc;
}

// ---------------------------------------------------------------------------
// Token index helpers

namespace {

// These objects are created once in Helpers_Ready and kept. The functions below use them without a
// null test, so they must not run before it has succeeded.
PyObject *gBackslash = nullptr;
PyObject *gHash = nullptr;
PyObject *gColon = nullptr;
PyObject *gMatch = nullptr;
PyObject *gCase = nullptr;
PyObject *gWordPattern = nullptr;
PyObject *gFindTokenEndPositionName = nullptr;

// Token i of a sequence (Python indexing), checked to be str or None.
PyObject *GetTok(PyObject *toks, Py_ssize_t i) {
    // Exact tuples and lists are read directly. Any other sequence, and an index outside the
    // range, goes to PySequence_GetItem, which counts a negative index from the end or raises
    // IndexError. The caller owns the result in each case.
    PyObject *tok;
    if (PyTuple_CheckExact(toks) && i >= 0 && i < PyTuple_GET_SIZE(toks))
        tok = Py_NewRef(PyTuple_GET_ITEM(toks, i));
    else if (PyList_CheckExact(toks) && i >= 0 && i < PyList_GET_SIZE(toks))
        tok = Py_NewRef(PyList_GET_ITEM(toks, i));
    else
        tok = PySequence_GetItem(toks, i);
    if (!tok) return nullptr;
    if (tok != Py_None && !PyUnicode_CheckExact(tok)) {
        PyRt_RaiseExpected("unicode", tok);
        Py_DECREF(tok);
        return nullptr;
    }
    return tok;
}

// Both arguments must be str or None. None has to be ruled out before the lengths are read, and
// the length test spares a comparison of texts that can't be equal. Two Nones are equal by the
// pointer test.
inline bool StrEq(PyObject *a, PyObject *b) {
    if (a == b) return true;
    if (a == Py_None || b == Py_None) return false;
    return PyUnicode_GET_LENGTH(a) == PyUnicode_GET_LENGTH(b) && PyUnicode_Compare(a, b) == 0;
}

}  // namespace

// Returns -1 when nothing is found and -2 with an exception set on error. With the tokens f ( a ,
// b ) , a search for "," from 0 returns 6: the comma at index 3 is passed over because the depth
// there is 1.
Py_ssize_t NonNestedFindTokenIndex(PyObject *search_tok, PyObject *toks, Py_ssize_t start_i,
                                   Py_ssize_t end_i) {
    Py_ssize_t n = PyObject_Length(toks);
    if (n < 0) return -2;
    // Only the end is clamped to the length, so a very large end_i can stand for "to the end". A
    // negative start_i is passed on to GetTok.
    if (n < end_i) end_i = n;
    if (start_i >= end_i) return -1;
    Py_ssize_t depth = 0;
    for (Py_ssize_t i = start_i; i < end_i; ++i) {
        PyObject *tok = GetTok(toks, i);
        if (!tok) return -2;
        // The comparison comes before the bracket count, so a bracket can itself be searched for.
        // In ( a ) a search for ")" from index 1 returns 2, but from index 0 the depth is 1 at
        // that point and the result is -1.
        if (depth == 0 && StrEq(tok, search_tok)) {
            Py_DECREF(tok);
            return i;
        }
        // A None token is an error only if it was not the match, since a search for None may
        // succeed on the line above.
        if (tok == Py_None) {
            Py_DECREF(tok);
            PyRt_RaiseNoLen(Py_None);
            return -2;
        }
        // Only a token that is a single bracket character changes the depth. A string literal such
        // as "(" with its quotes is longer and is not counted.
        if (PyUnicode_GET_LENGTH(tok) == 1) {
            switch (PyUnicode_READ_CHAR(tok, 0)) {
            case '(':
            case '[':
            case '{':
                ++depth;
                break;
            case ')':
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
            }
        }
        Py_DECREF(tok);
    }
    return -1;
}

// If every token in the range is ignored, the result is the clamped end and not -1, so callers
// must compare it with the end before indexing. An error gives -2.
Py_ssize_t NextNonIgnoredIndex(PyObject *toks, Py_ssize_t start_i, Py_ssize_t end_i,
                               PyObject *extra_ignored) {
    Py_ssize_t n = PyObject_Length(toks);
    if (n < 0) return -2;
    if (n < end_i) end_i = n;
    // The result can lie before start_i: with three tokens and start_i 5 it is 3.
    if (start_i >= end_i) return end_i;
    int hash_ignored = -1;  // not yet looked up
    for (Py_ssize_t i = start_i; i < end_i; ++i) {
        PyObject *tok = GetTok(toks, i);
        if (!tok) return -2;
        // A lone backslash is skipped even when no extra set is given. Without such a set, any
        // other token, None included, ends the search.
        bool skip = StrEq(tok, gBackslash);
        if (!skip && extra_ignored != nullptr && extra_ignored != Py_None) {
            int in = PySequence_Contains(extra_ignored, tok);
            if (in < 0) {
                Py_DECREF(tok);
                return -2;
            }
            skip = in != 0;
            if (!skip) {
                // Membership is tested first, so None may be ignored by listing it in the set.
                // Otherwise it raises the error that calling startswith on None would give in
                // Python.
                if (tok == Py_None) {
                    Py_DECREF(tok);
                    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'",
                                 "startswith");
                    return -2;
                }
                // A comment token such as "# note" is not equal to "#", so its first character
                // decides. Listing "#" in extra_ignored thus skips all comments.
                if (PyUnicode_GET_LENGTH(tok) > 0 && PyUnicode_READ_CHAR(tok, 0) == '#') {
                    // The set is asked for "#" at most once per call, at the first comment token
                    // not itself in the set, and the answer serves the later ones.
                    if (hash_ignored < 0) {
                        hash_ignored = PySequence_Contains(extra_ignored, gHash);
                        if (hash_ignored < 0) {
                            Py_DECREF(tok);
                            return -2;
                        }
                    }
                    skip = hash_ignored != 0;
                }
            }
        }
        Py_DECREF(tok);
        if (!skip) return i;
    }
    return end_i;
}

// The function is looked up on the module at each call, so a replacement assigned to that module
// attribute takes effect here too.
PyObject *CallFindTokenEndPosition(PyObject *tok, PyObject *start_pair) {
    PyObject *func = PyObject_GetAttr(gModule, gFindTokenEndPositionName);
    if (!func) return nullptr;
    PyObject *args[2] = {tok, start_pair};
    PyObject *r = PyObject_Vectorcall(func, args, 2, nullptr);
    Py_DECREF(func);
    return r;
}

// "match" and "case" are also ordinary names, so the first token is not enough. The tokens match x
// : give kMatch, with the colon at 2 and the next token at 1. In match : int the colon directly
// follows, as in an annotation, and match = 1 has no colon, so both give None.
PyObject *FindMatchOrCaseTypeImpl(PyObject *toks, Py_ssize_t start_i, Py_ssize_t end_i) {
    Py_ssize_t n = PyObject_Length(toks);
    if (n < 0) return nullptr;
    if (n < end_i) end_i = n;
    // start_i is not compared with end_i, so a position past the last token raises IndexError
    // instead of giving None.
    PyObject *tok = GetTok(toks, start_i);
    if (!tok) return nullptr;
    PyObject *candidate = nullptr;
    if (StrEq(tok, gMatch))
        candidate = kMatch_store;
    else if (StrEq(tok, gCase))
        candidate = kCase_store;
    Py_DECREF(tok);
    // Any other first token ends the work here, before the tokens are scanned for a colon.
    if (!candidate) Py_RETURN_NONE;
    Py_ssize_t colon_i = NonNestedFindTokenIndex(gColon, toks, start_i + 1, end_i);
    if (colon_i == -2) return nullptr;
    if (colon_i == -1) Py_RETURN_NONE;
    // Line continuations are skipped, so a name followed by a backslash and then the colon is
    // still taken for a plain name. With no extra set given, a comment token counts as content.
    Py_ssize_t next_i = NextNonIgnoredIndex(toks, start_i + 1, end_i, nullptr);
    if (next_i == -2) return nullptr;
    if (colon_i == next_i) Py_RETURN_NONE;
    return Py_NewRef(candidate);
}

static bool IsQuote(Py_UCS4 c) {
    return c == '"' || c == '\'';
}

// Joining prefix, stripped text and suffix in that order gives back the input. For rb'ab' the
// prefix scan stops at 2 and one quote is taken at each end, so the result is ab, rb' and '. Text
// that is not a quoted literal comes back whole with an empty prefix and suffix.
PyObject *StripPyQuotesImpl(PyObject *txt, int unterminated_ok) {
    if (txt == Py_None || !PyUnicode_Check(txt)) {
        if (txt == Py_None) {
            PyRt_RaiseNoLen(txt);
            return nullptr;
        }
        PyRt_RaiseExpected("unicode", txt);
        return nullptr;
    }
    Py_ssize_t n = PyUnicode_GET_LENGTH(txt);
    // Letters are accepted in any number and order, without checking that they form a valid
    // prefix. A bare word such as buf is consumed entirely, leaves no quote to find and is
    // returned whole.
    Py_ssize_t p = 0;  // end of the prefix letters
    while (p < n) {
        Py_UCS4 c = PyUnicode_READ_CHAR(txt, p);
        if (c != 'r' && c != 'R' && c != 'b' && c != 'B' && c != 'u' && c != 'U' && c != 'f' &&
            c != 'F')
            break;
        ++p;
    }
    Py_ssize_t rest = n - p;
    Py_ssize_t open = 0, close = 0;  // lengths of the opening and closing quotes
    bool whole = false;
    // The length test must come first, because p equals n when the text is empty or consists of
    // prefix letters only. A lone quote is also returned whole, even if unterminated_ok is set.
    if (rest < 2 || !IsQuote(PyUnicode_READ_CHAR(txt, p))) {
        whole = true;
    } else {
        Py_UCS4 q = PyUnicode_READ_CHAR(txt, p);
        bool triple = rest >= 3 && PyUnicode_READ_CHAR(txt, p + 1) == q &&
                      PyUnicode_READ_CHAR(txt, p + 2) == q;
        if (triple) {
            // Six characters are needed so that the opening and closing quotes can't overlap. Four
            // single quotes in a row are therefore an unterminated triple: with unterminated_ok
            // the stripped text is the fourth quote, without it the text comes back whole.
            if (rest >= 6 && PyUnicode_READ_CHAR(txt, n - 1) == q &&
                PyUnicode_READ_CHAR(txt, n - 2) == q && PyUnicode_READ_CHAR(txt, n - 3) == q) {
                open = close = 3;
            } else if (unterminated_ok) {
                open = 3;
            } else {
                whole = true;
            }
        } else {
            // At least two characters remain here, so the last one is not the opening quote. An
            // empty literal of two quotes gives an empty stripped text, and 'ab without its end
            // gives ab, ' and an empty suffix if unterminated_ok is set.
            if (PyUnicode_READ_CHAR(txt, n - 1) == q) {
                open = close = 1;
            } else if (unterminated_ok) {
                open = 1;
            } else {
                whole = true;
            }
        }
    }
    if (whole) {
        PyObject *empty = PyUnicode_New(0, 0);
        if (!empty) return nullptr;
        PyObject *r = PyTuple_Pack(3, txt, empty, empty);
        Py_DECREF(empty);
        return r;
    }
    // With `close` at 0 the suffix runs from n to n and is empty, so unterminated literals need no
    // case of their own.
    PyObject *stripped = PyUnicode_Substring(txt, p + open, n - close);
    PyObject *prefix = PyUnicode_Substring(txt, 0, p + open);
    PyObject *suffix = PyUnicode_Substring(txt, n - close, n);
    PyObject *r = nullptr;
    // The three parts are made before any is tested. If one failed, `r` stays null with the
    // exception set, and the releases below accept null.
    if (stripped && prefix && suffix) r = PyTuple_Pack(3, stripped, prefix, suffix);
    Py_XDECREF(stripped);
    Py_XDECREF(prefix);
    Py_XDECREF(suffix);
    return r;
}

// By token id: the literal text of an f-string is never a bracket or a ";".
Py_ssize_t NextStatementBreakImpl(PyObject *types, Py_ssize_t from, Py_ssize_t end) {
    // `types` must be a real tuple, as its size and items are read unchecked. Unlike in GetTok, a
    // negative `from` means 0 and does not count from the end.
    end = std::min(end, PyTuple_GET_SIZE(types));
    Py_ssize_t depth = 0;
    for (Py_ssize_t i = std::max<Py_ssize_t>(from, 0); i < end; ++i) {
        PyObject *id = PyTuple_GET_ITEM(types, i);
        // An id that is not an integer becomes -1 and matches nothing. An integer too large for a
        // long also gives -1 but leaves an exception, which is how the next line tells them apart.
        // No exception may be pending on entry for that test to hold.
        long t = PyLong_Check(id) ? PyLong_AsLong(id) : -1;
        if (t == -1 && PyErr_Occurred()) return -1;
        if (t == kTokenId_LPAR || t == kTokenId_LSQB || t == kTokenId_LBRACE)
            ++depth;
        else if (t == kTokenId_RPAR || t == kTokenId_RSQB || t == kTokenId_RBRACE)
            --depth;
        else if (t == kTokenId_SEMI && depth == 0)
            return i;
    }
    return end;
}

// The bound findall method is fetched on first use and kept. If that fails the pointer stays null,
// so the next call tries again. The text "foo_1, bar" gives a list of foo_1 and bar, and None
// raises TypeError.
PyObject *GetWordsFromTextImpl(PyObject *txt) {
    static PyObject *findall = nullptr;
    if (!findall) {
        findall = PyObject_GetAttrString(gWordPattern, "findall");
        if (!findall) return nullptr;
    }
    return PyObject_CallOneArg(findall, txt);
}

// ---------------------------------------------------------------------------
// Python-visible forms

namespace {

// Null stands for an argument that was not passed. An explicit None is not treated as omitted and
// goes to the conversion.
int OptSsize(PyObject *o, Py_ssize_t dflt, Py_ssize_t *out) {
    if (!o) {
        *out = dflt;
        return 0;
    }
    return PyRt_IndexAsSsize(o, out);
}

// Only -2 means that an exception is set. The -1 for "not found" is an ordinary result and reaches
// Python as a number.
PyObject *IndexResult(Py_ssize_t r) {
    return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

// Only search_tok is type checked here. `toks` may be any sequence, and an object without a length
// is rejected by PyObject_Length in the search.
PyObject *py_NonNestedFindTokenIndex(PyObject *, PyObject *const *a) {
    Py_ssize_t s, e;
    if (CheckArg(a[0], &PyUnicode_Type, "search_tok") < 0 || OptSsize(a[2], 0, &s) < 0 ||
        OptSsize(a[3], kEndOfRange, &e) < 0)
        return nullptr;
    return IndexResult(NonNestedFindTokenIndex(a[0], a[1], s, e));
}

PyObject *py_NextNonIgnoredIndex(PyObject *, PyObject *const *a) {
    Py_ssize_t s, e;
    if (OptSsize(a[1], 0, &s) < 0 || OptSsize(a[2], kEndOfRange, &e) < 0) return nullptr;
    // An omitted set becomes None, which passes the type check and which the search treats as no
    // extra tokens.
    PyObject *extra = a[3] ? a[3] : Py_None;
    if (CheckArg(extra, &PyFrozenSet_Type, "extra_ignored") < 0) return nullptr;
    return IndexResult(NextNonIgnoredIndex(a[0], s, e, extra));
}

// The position starts at row 0, column 0 if start_pair is omitted or None. Advancing over the
// token's text then moves it to the end that is returned.
PyObject *py_FindTokenEndPosition(PyObject *, PyObject *const *a) {
    Py_ssize_t row = 0, col = 0;
    if (a[1] && a[1] != Py_None && UnpackPair(a[1], &row, &col) < 0) return nullptr;
    if (a[0] != Py_None && !PyUnicode_CheckExact(a[0])) {
        PyRt_RaiseExpected("unicode", a[0]);
        return nullptr;
    }
    u8::OptTextPosInfo opt = {3, row, -1, col};
    u8::_CTextPosInfo *pos = u8::TextPosInfo(&opt);
    if (!pos) return nullptr;
    PyObject *r = nullptr;
    // A negative result from Advance counts as failure only if an exception is set. The casts give
    // Py_BuildValue the long long width that "L" reads, whatever the width of the fields.
    if (pos->vtab->Advance(pos, a[0]) >= 0 || !PyErr_Occurred())
        r = Py_BuildValue("(LL)", static_cast<long long>(pos->lineno),
                          static_cast<long long>(pos->utf8_col));
    Py_DECREF(AsObj(pos));
    return r;
}

PyObject *py_FindMatchingTokenIndices(PyObject *, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], &CLogicalStmt_Type_obj, true, "logical", false)) return nullptr;
    // The type test above lets None through, so it must be caught before the cast below reads
    // fToks.
    if (a[0] == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "fToks");
        return nullptr;
    }
    PyObject *toks = reinterpret_cast<CLogicalStmt *>(a[0])->fToks;
    if (!PyTuple_Check(toks)) {
        PyRt_RaiseExpected("tuple", toks);
        return nullptr;
    }
    PyObject *result = PyList_New(0);
    if (!result) return nullptr;
    Py_INCREF(toks);  // a user __contains__ might re-initialise the record
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(toks); ++i) {
        PyObject *tok = PyTuple_GET_ITEM(toks, i);
        if (tok != Py_None && !PyUnicode_CheckExact(tok)) {
            PyRt_RaiseExpected("unicode", tok);
            Py_CLEAR(result);
            break;
        }
        // `to_match` may be any container, and its membership test can run Python code. A negative
        // result is an error, which drops the list and leaves through the common exit, where
        // `toks` is released.
        int in = PySequence_Contains(a[1], tok);
        if (in < 0) {
            Py_CLEAR(result);
            break;
        }
        if (in) {
            PyObject *idx = PyLong_FromSsize_t(i);
            // The list takes its own reference to the index, so the local one is released whether
            // or not the append succeeds.
            if (!idx || PyList_Append(result, idx) < 0) {
                Py_XDECREF(idx);
                Py_CLEAR(result);
                break;
            }
            Py_DECREF(idx);
        }
    }
    Py_DECREF(toks);
    return result;
}

PyObject *py_StripPyQuotes(PyObject *, PyObject *const *a) {
    int ok;
    // Any object is accepted for unterminated_ok and reduced to its truth value. A failure while
    // doing so is returned before the text is looked at.
    if (CheckArg(a[0], &PyUnicode_Type, "txt") < 0 || PyRt_AsTruth(a[1], &ok) < 0) return nullptr;
    return StripPyQuotesImpl(a[0], ok);
}

PyObject *py_GetWordsFromText(PyObject *, PyObject *const *a) {
    if (CheckArg(a[0], &PyUnicode_Type, "txt") < 0) return nullptr;
    return GetWordsFromTextImpl(a[0]);
}

PyObject *py_FindMatchOrCaseType(PyObject *, PyObject *const *a) {
    Py_ssize_t s, e;
    if (PyRt_IndexAsSsize(a[1], &s) < 0 || PyRt_IndexAsSsize(a[2], &e) < 0) return nullptr;
    return FindMatchOrCaseTypeImpl(a[0], s, e);
}

// The three type predicates: whether logical.fType is one of two types.
PyObject *TypeIsOneOf(PyObject *logical, PyObject *first, PyObject *second) {
    // The statement is not type checked. The attribute is read by name, so a missing fType shows
    // up as the error from this lookup.
    PyObject *t = GetAttr(logical, PYRT_NAME("fType"));
    if (!t) return nullptr;
    int eq = PyObject_RichCompareBool(t, first, Py_EQ);
    // The second comparison runs only after a clean "not equal". An error of -1 from the first
    // skips it and is returned below, after the attribute has been released.
    if (eq == 0) eq = PyObject_RichCompareBool(t, second, Py_EQ);
    Py_DECREF(t);
    if (eq < 0) return nullptr;
    return PyBool_FromLong(eq);
}

PyObject *py_IsWhitespaceLogical(PyObject *, PyObject *const *a) {
    return TypeIsOneOf(a[0], kComment_store, kBlankLine_store);
}
PyObject *py_IsScopeStartLogical(PyObject *, PyObject *const *a) {
    return TypeIsOneOf(a[0], kClassDef_store, kFunctionDef_store);
}
PyObject *py_IsEitherKindOfImport(PyObject *, PyObject *const *a) {
    return TypeIsOneOf(a[0], kImport_store, kFromImport_store);
}

// The wrappers read their arguments by position, a[0] being the first name in the signature text.
// Reordering or inserting a parameter here means changing the indexes in the matching wrapper too.
PyRtFunctionDef kHelperFuncs[] = {
    LS_FUNC("NonNestedFindTokenIndex", "search_tok, toks, start_i=0, end_i=9223372036854775807",
            py_NonNestedFindTokenIndex,
            "Index of the first token equal to search_tok outside brackets, or -1."),
    LS_FUNC("NextNonIgnoredIndex", "toks, start_i=0, end_i=9223372036854775807, extra_ignored=None",
            py_NextNonIgnoredIndex,
            "Index of the first token that is not a line continuation or ignored."),
    LS_FUNC("FindTokenEndPosition", "tok, start_pair=None", py_FindTokenEndPosition,
            "The (row, utf8 column) where a token starting at start_pair ends."),
    LS_FUNC("FindMatchingTokenIndices", "logical, to_match", py_FindMatchingTokenIndices,
            "Indexes of the tokens of a statement that are in to_match."),
    LS_FUNC("StripPyQuotes", "txt, unterminated_ok", py_StripPyQuotes,
            "(stripped, prefix, suffix) of a string literal's text."),
    LS_FUNC("_GetWordsFromText", "txt", py_GetWordsFromText,
            "The words (runs of word characters) of a text."),
    LS_FUNC("FindMatchOrCaseType", "toks, start_i, end_i", py_FindMatchOrCaseType,
            "kMatch or kCase when the tokens from start_i begin such a statement, else None."),
    LS_FUNC("IsWhitespaceLogical", "logical", py_IsWhitespaceLogical,
            "Whether the statement is a comment or blank line."),
    LS_FUNC("IsScopeStartLogical", "logical", py_IsScopeStartLogical,
            "Whether the statement is a class or def statement."),
    LS_FUNC("IsEitherKindOfImport", "logical", py_IsEitherKindOfImport,
            "Whether the statement is an import statement."),
    PYRT_FUNC_END,
};

}  // namespace

int Helpers_Ready(PyObject *module) {
    gBackslash = PyRt_InternString("\\");
    gHash = PyRt_InternString("#");
    gColon = PyRt_InternString(":");
    gMatch = PyRt_InternString("match");
    gCase = PyRt_InternString("case");
    gFindTokenEndPositionName = PyRt_InternString("FindTokenEndPosition");
    // The strings are tested together, so a failure in any one of them stops the module's setup
    // before the pattern is compiled.
    if (!gBackslash || !gHash || !gColon || !gMatch || !gCase || !gFindTokenEndPositionName)
        return -1;
    PyObject *re = PyImport_ImportModule("re");
    if (!re) return -1;
    // For a str pattern, \w also matches letters and digits outside ASCII, as well as the
    // underscore.
    gWordPattern = PyObject_CallMethod(re, "compile", "s", "\\w+");
    Py_DECREF(re);
    if (!gWordPattern) return -1;
    // The functions are added last, when the strings and the word pattern they depend on exist.
    return PyRt_AddFunctions(module, kHelperFuncs);
}

}  // namespace duvadera::logicalstmt
