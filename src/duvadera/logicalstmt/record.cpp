// CLogicalStmt, the record of one logical statement.
#include "duvadera/_quickops.h"
#include "duvadera/logicalstmt/internal.h"
#include "duvadera/utf8text.h"

#include <cstddef>

namespace duvadera::logicalstmt {

namespace u8 = duvadera::utf8text;

namespace {

// A plain cast without a check: the caller must already know the object is a CLogicalStmt.
inline CLogicalStmt *AsStmt(PyObject *o) {
    return reinterpret_cast<CLogicalStmt *>(o);
}

// Start of the slice that cuts the error prefix from a token that is not an exact str. Exact
// strings measure kErrorTokenPrefix_store instead, so the two paths agree only while this number
// equals that prefix's length.
PyObject *gErrorPrefixLen = nullptr;

// Common end of all initialisation: the typed slot, _Init, the constructor and the copy. It
// overwrites every field and can run again on a record already in use. Each conversion finishes
// before its field is replaced, but a failure returns -1 with the fields before it already
// changed.
int Stmt_InitImpl(CLogicalStmt *self, int32_t indent, int32_t start_line, int32_t line_count,
                  PyObject *toks, PyObject *ttypes, PyObject *positions, int spaces_in_indent,
                  int tabs_in_indent, int incomplete, PyObject *line_text, PyObject *ltype,
                  PyObject *embedded_exp_info, PyObject *end_position, int32_t first_col,
                  PyObject *local_scope) {
    PyObject *t;
    // None and exact strings are taken as they are. Anything else goes through AsStr, and the
    // result is checked because fType may hold nothing but an exact str or None.
    if (ltype == Py_None || PyUnicode_CheckExact(ltype)) {
        t = Py_NewRef(ltype);
    } else {
        t = u8::AsStr(ltype, nullptr);
        if (!t) return -1;
        if (CheckStrOrNone(t) < 0) {
            Py_DECREF(t);
            return -1;
        }
    }
    // t is a new reference, so SetSteal hands it over. The borrowed arguments further down use
    // SetRef, which takes its own reference.
    SetSteal(&self->fType, t);
    if (!(t = AsTuple(toks))) return -1;
    SetSteal(&self->fToks, t);
    if (!(t = AsTuple(ttypes))) return -1;
    SetSteal(&self->fTokTypes, t);
    if (!(t = AsTuple(positions))) return -1;
    SetSteal(&self->fPositions, t);
    // Initialising again returns the record to the unparsed state, so a caller that wants to keep
    // the flag must restore it afterwards, as CopyLogicalStmt does.
    self->fParsed = 0;
    // Any nonzero int is stored as 1. The field is declared as a char, and cutting a value such as
    // 256 down to eight bits would leave 0.
    self->fTabsInIndent = tabs_in_indent ? 1 : 0;
    self->fSpacesInIndent = spaces_in_indent ? 1 : 0;
    self->fIncomplete = incomplete ? 1 : 0;
    self->fIndentLevel = indent;
    self->fFirstLine = start_line;
    self->fLineCount = line_count;
    // Derived from the tuple stored above and not passed in, so three tokens give 3 whatever the
    // caller believes. Token types and positions are not compared with it here.
    self->fTokenCount = static_cast<int32_t>(PyTuple_GET_SIZE(self->fToks));
    // The equivalence lists, and the scope name below, are not arguments. They go back to None,
    // which drops pairs added by AppendTypeEquiv and AppendArgTypeEquiv.
    SetRef(&self->fTypeEquivs, Py_None);
    SetRef(&self->fArgTypeEquivs, Py_None);
    SetRef(&self->fLocalScopeName, local_scope);
    SetRef(&self->fLineText, line_text);
    SetRef(&self->fScopeName, Py_None);
    SetRef(&self->fEndPosition, end_position);
    self->fFirstCol = first_col;
    SetRef(&self->_fEmbeddedExpInfo, embedded_exp_info);
    return 0;
}

// Converts the fifteen constructor values (null: default) and runs _Init.
int Stmt_InitFromArgs(CLogicalStmt *self, PyObject *const *a) {
    int32_t indent, start_line, line_count, first_col = 0;
    if (AsInt32(a[0], &indent) < 0 || AsInt32(a[1], &start_line) < 0 ||
        AsInt32(a[2], &line_count) < 0)
        return -1;
    // The iterables are turned into tuples once, here, and held until the end. Stmt_InitImpl calls
    // AsTuple again, but an exact tuple comes back as is, so a one-shot iterator is not read
    // twice.
    PyObject *toks = AsTuple(a[3]);
    if (!toks) return -1;
    PyObject *ttypes = AsTuple(a[4]);
    PyObject *positions = ttypes ? AsTuple(a[5]) : nullptr;
    int rc = -1;
    int spaces, tabs, incomplete;
    // Slots 10 to 14 are null when the argument was left out. Four of them default to None, and
    // first_col keeps the 0 it was declared with.
    PyObject *ltype = a[10] ? a[10] : Py_None;
    PyObject *embedded = a[11] ? a[11] : Py_None;
    PyObject *end_position = a[12] ? a[12] : Py_None;
    PyObject *local_scope = a[14] ? a[14] : Py_None;
    // The conditions run left to right and stop at the first failure, so rc stays -1 with that
    // error pending. The three flags are read only once every conversion has filled them.
    if (positions && PyRt_AsTruth(a[6], &spaces) == 0 && PyRt_AsTruth(a[7], &tabs) == 0 &&
        PyRt_AsTruth(a[8], &incomplete) == 0 && CheckStrOrNone(a[9]) == 0 &&
        CheckStrOrNone(ltype) == 0 && CheckTupleOrNone(end_position) == 0 &&
        (!a[13] || AsInt32(a[13], &first_col) == 0) && CheckStrOrNone(local_scope) == 0)
        rc = Stmt_InitImpl(self, indent, start_line, line_count, toks, ttypes, positions, spaces,
                           tabs, incomplete, a[9], ltype, embedded, end_position, first_col,
                           local_scope);
    Py_DECREF(toks);
    Py_XDECREF(ttypes);
    Py_XDECREF(positions);
    return rc;
}

// The index of a name here is the index used in Stmt_InitFromArgs and InitChecked: line_text is 9,
// ltype is 10, local_scope is 14. Inserting a name means renumbering both.
const char *const kInitNames[] = {
    "indent",    "start_line",        "line_count",     "toks",       "ttypes",
    "positions", "spaces_in_indent",  "tabs_in_indent", "incomplete", "line_text",
    "ltype",     "embedded_exp_info", "end_position",   "first_col",  "local_scope"};

// The constructor. The first ten names are required and the last five may be left out. It takes
// any iterable for the three token arguments, where _Init demands exact tuples.
int Stmt_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC_OF(spec, PYRT_GIVEN_POSITIONAL, "__init__", kInitNames, 10);
    PyObject *a[15];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    return Stmt_InitFromArgs(AsStmt(self), a);
}

// ----- slots

int SetScopeNameWalk(CLogicalStmt *self, PyObject *scope_name, WalkMemo *memo);

// Checks the name once, before anything changes. A record without embedded statements is set
// directly and needs no memo.
int Stmt_SetScopeName(CLogicalStmt *self, PyObject *scope_name) {
    if (CheckStrOrNone(scope_name) < 0) return -1;
    if (self->_fEmbeddedExpInfo == Py_None) {
        SetRef(&self->fScopeName, scope_name);
        return 0;
    }
    WalkMemo memo;
    int rc = SetScopeNameWalk(self, scope_name, &memo);
    // WalkMemo has no destructor that drops its references, so this must run on success and on
    // failure. It keeps a pending exception intact.
    memo.Release();
    return rc;
}

// Names this record and each embedded statement once, however many levels
// above it list it.
int SetScopeNameWalk(CLogicalStmt *self, PyObject *scope_name, WalkMemo *memo) {
    // The record is entered in the memo before its embedded statements are visited, so one that
    // leads back to it is skipped instead of recursing. Py_None marks a visit that has no result.
    PyRtRecursionGuard guard(" in CLogicalStmt.SetScopeName");
    if (!guard.ok() || memo->Add(AsObj(self), Py_None) < 0) return -1;
    SetRef(&self->fScopeName, scope_name);
    if (self->_fEmbeddedExpInfo == Py_None) return 0;
    _CEmbeddedExpInfo *info = CheckedInfo(self->_fEmbeddedExpInfo);
    if (!info) return -1;
    // Holds the collection until the iterator exists, since creating an iterator may run code that
    // replaces the field.
    PyObject *stmts = Py_NewRef(info->fExpLogicals);
    PyObject *it = PyObject_GetIter(stmts);
    Py_DECREF(stmts);
    if (!it) return -1;
    int rc = 0;
    PyObject *e;
    while (rc == 0 && (e = PyIter_Next(it))) {
        // Only real records can be walked directly and looked up in the memo. Any other object
        // gets its own SetScopeName called through Python.
        if (Py_IS_TYPE(e, &CLogicalStmt_Type_obj)) {
            // Suppose A lists B and C, and B also lists C. The walk names A, B and then C below B;
            // back in A it finds C in the memo and passes over it.
            if (!memo->Find(e)) rc = SetScopeNameWalk(AsStmt(e), scope_name, memo);
        } else {
            PyObject *r = CallMethod1(e, PYRT_NAME("SetScopeName"), scope_name);
            if (r)
                Py_DECREF(r);
            else
                rc = -1;
        }
        Py_DECREF(e);
    }
    Py_DECREF(it);
    // PyIter_Next returns null both at the end and on an error, and only the pending exception
    // tells them apart.
    if (rc == 0 && PyErr_Occurred()) rc = -1;
    return rc;
}

// Without embedded statements nothing can be met twice, so the copy runs with a null memo.
// Otherwise one memo covers the whole walk and must be released by hand.
PyObject *Stmt_Copy(CLogicalStmt *self) {
    if (self->_fEmbeddedExpInfo == Py_None) return CopyLogicalStmt(self, nullptr);
    WalkMemo memo;
    PyObject *r = CopyLogicalStmt(self, &memo);
    memo.Release();
    return r;
}

// Token i as stored (new reference).
PyObject *TokenAt(CLogicalStmt *self, Py_ssize_t i) {
    PyObject *toks = self->fToks;
    // Indexing as in Python for the usual case: with three tokens, -1 becomes 2, while -4 becomes
    // -1 and raises IndexError. Anything that is not an exact tuple goes through its own item
    // lookup.
    if (PyTuple_CheckExact(toks)) {
        Py_ssize_t n = PyTuple_GET_SIZE(toks);
        if (i < 0) i += n;
        if (i < 0 || i >= n) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return nullptr;
        }
        return Py_NewRef(PyTuple_GET_ITEM(toks, i));
    }
    PyObject *idx = PyLong_FromSsize_t(i);
    if (!idx) return nullptr;
    PyObject *r = PyObject_GetItem(toks, idx);
    Py_DECREF(idx);
    return r;
}

// Returns a new reference to the token, with the error prefix cut off when asked and present. A
// token without the prefix comes back unchanged.
PyObject *Stmt_GetTokenString(CLogicalStmt *self, Py_ssize_t i, int skip_error_prefix) {
    PyObject *tok = TokenAt(self, i);
    if (!tok || !skip_error_prefix) return tok;
    int starts;
    // Tailmatch with direction -1 tests the start of the string and gives 1, 0 or -1 for an error,
    // the same three outcomes the startswith branch produces.
    if (PyUnicode_CheckExact(tok)) {
        starts = static_cast<int>(
            PyUnicode_Tailmatch(tok, kErrorTokenPrefix_store, 0, PY_SSIZE_T_MAX, -1));
    } else {
        PyObject *r = CallMethod1(tok, PYRT_NAME("startswith"), kErrorTokenPrefix_store);
        starts = r ? PyObject_IsTrue(r) : -1;
        Py_XDECREF(r);
    }
    // Zero returns the whole token. On an error Py_CLEAR turns tok into null, so the same return
    // statement reports the failure.
    if (starts <= 0) {
        if (starts < 0) Py_CLEAR(tok);
        return tok;
    }
    Py_ssize_t plen = PyUnicode_GET_LENGTH(kErrorTokenPrefix_store);
    PyObject *r;
    if (PyUnicode_CheckExact(tok)) {
        r = PyUnicode_Substring(tok, plen, PyUnicode_GET_LENGTH(tok));
    } else {
        // The subscript operator is used so that a str subclass or another type applies its own
        // slicing.
        PyObject *slice = PySlice_New(gErrorPrefixLen, nullptr, nullptr);
        r = slice ? PyObject_GetItem(tok, slice) : nullptr;
        Py_XDECREF(slice);
    }
    Py_DECREF(tok);
    return r;
}

// Works the id out from the token's text and does not read fTokTypes, so the two may differ, for
// instance once the error prefix has been cut off.
PyObject *Stmt_GetTokenType(CLogicalStmt *self, Py_ssize_t i, int skip_error_prefix) {
    PyObject *tok = Stmt_GetTokenString(self, i, skip_error_prefix);
    if (!tok) return nullptr;
    int32_t id = duvadera::_quickops::GetTokenType(tok, 0, 0);
    Py_DECREF(tok);
    // -1 alone is not a failure, as it may be an ordinary id. Only a pending exception makes it
    // one.
    if (id == -1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(id);
}

// Adds (name, ibytes) to the list in the given slot. The slot holds None until the first append,
// which creates the list, so a reader must expect either. A slot holding something else raises
// TypeError.
int AppendPair(PyObject **list, PyObject *name, PyObject *ibytes) {
    if (*list == Py_None) {
        PyObject *l = PyList_New(0);
        if (!l) return -1;
        SetSteal(list, l);
    }
    PyObject *pair = PyTuple_Pack(2, name, ibytes);
    if (!pair) return -1;
    int rc = PyList_Check(*list) ? PyList_Append(*list, pair) : PyRt_RaiseExpected("list", *list);
    // The list holds its own reference to the pair, so this one is dropped whether or not the
    // append worked.
    Py_DECREF(pair);
    return rc;
}

int Stmt_AppendTypeEquiv(CLogicalStmt *self, PyObject *name, PyObject *ibytes) {
    return AppendPair(&self->fTypeEquivs, name, ibytes);
}
int Stmt_AppendArgTypeEquiv(CLogicalStmt *self, PyObject *name, PyObject *ibytes) {
    return AppendPair(&self->fArgTypeEquivs, name, ibytes);
}

// Changes this record alone: embedded statements keep their own first line and count. Both values
// must fit in 32 bits, and the end position is left as it was.
int Stmt_SetLineRange(CLogicalStmt *self, PyObject *first_lineno, PyObject *line_count) {
    int32_t v;
    if (AsInt32(first_lineno, &v) < 0) return -1;
    self->fFirstLine = v;
    if (AsInt32(line_count, &v) < 0) return -1;
    self->fLineCount = v;
    return 0;
}

// Accepts any integer from -128 to 127, not just 0 and 1. A value such as 128 raises an error and
// leaves the field unchanged.
int Stmt_SetParsed(CLogicalStmt *self, PyObject *parsed) {
    int8_t v;
    if (AsInt8(parsed, &v) < 0) return -1;
    self->fParsed = v;
    return 0;
}

// Unlike SetScopeName this does not reach the embedded statements, so no walk is needed.
int Stmt_SetLocalScopeName(CLogicalStmt *self, PyObject *scope_name) {
    if (CheckStrOrNone(scope_name) < 0) return -1;
    SetRef(&self->fLocalScopeName, scope_name);
    return 0;
}

// Puts both lists back to None, the state in which AppendPair starts a new list. Code that already
// holds one of the old lists keeps it unchanged.
int Stmt_ClearDerivedInfo(CLogicalStmt *self) {
    SetRef(&self->fTypeEquivs, Py_None);
    SetRef(&self->fArgTypeEquivs, Py_None);
    return 0;
}

// ----- words

int ExtendWords(PyObject *dest, PyObject *text) {
    PyObject *words = GetWordsFromTextImpl(text);
    if (!words) return -1;
    // The result must be a real list before it is given to _PyList_Extend. dest is cast without a
    // check, so callers have to pass a list of their own.
    int rc = PyList_Check(words)
                 ? (_PyList_Extend(reinterpret_cast<PyListObject *>(dest), words) ? 0 : -1)
                 : PyRt_RaiseExpected("list", words);
    if (rc == 0) {
        // _PyList_Extend returns a new reference to None.
        Py_DECREF(Py_None);
    }
    Py_DECREF(words);
    return rc;
}

// The caller holds `toks` and `ttypes`: an id's integer conversion may run
// code that re-initialises the record they came from.
int CollectWords(PyObject *toks, PyObject *ttypes, PyObject *code, PyObject *strs,
                 PyObject *comments) {
    if (!PyTuple_Check(toks)) return PyRt_RaiseExpected("tuple", toks);
    if (!PyTuple_Check(ttypes)) return PyRt_RaiseExpected("tuple", ttypes);
    Py_ssize_t n = PyTuple_GET_SIZE(toks);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *tok = PyTuple_GET_ITEM(toks, i);
        // None counts as a token here, but a str subclass does not: the character reads below rely
        // on an exact str.
        if (tok != Py_None && !PyUnicode_CheckExact(tok)) return PyRt_RaiseExpected("unicode", tok);
        // Checked on each round because the two tuples may differ in length. Three tokens with two
        // types fail at i = 2, after words of the first two were added; extra types are ignored.
        if (i >= PyTuple_GET_SIZE(ttypes)) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return -1;
        }
        long t = PyLong_AsLong(PyTuple_GET_ITEM(ttypes, i));
        if (t == -1 && PyErr_Occurred()) return -1;
        int rc = 0;
        // A name goes into the list whole. Strings and comments are split into words by
        // GetWordsFromTextImpl, and tokens of the remaining types add nothing.
        if (t == kTokenId_NAME) {
            rc = PyList_Append(code, tok);
        } else if (t == kTokenId_STRING) {
            // The 1 lets an unterminated string through, so an incomplete statement still yields
            // its words. Only the first part of the result is used.
            PyObject *parts = StripPyQuotesImpl(tok, 1);
            if (!parts) return -1;
            rc = ExtendWords(strs, PyTuple_GET_ITEM(parts, 0));
            // parts owns the text that was just split, so it is released after ExtendWords and not
            // before.
            Py_DECREF(parts);
        } else if (t == kTokenId_FSTRING_MIDDLE) {
            // The middle of an f-string carries no quotes of its own, so the token is split as it
            // stands.
            rc = ExtendWords(strs, tok);
        } else if (t == kTokenId_COMMENT) {
            if (tok != Py_None && PyUnicode_GET_LENGTH(tok) > 0 &&
                PyUnicode_READ_CHAR(tok, 0) == '#') {
                PyObject *rest = PyUnicode_Substring(tok, 1, PyUnicode_GET_LENGTH(tok));
                if (!rest) return -1;
                rc = ExtendWords(comments, rest);
                Py_DECREF(rest);
            } else {
                rc = ExtendWords(comments, tok);
            }
        }
        if (rc < 0) return -1;
    }
    return 0;
}

// Returns a tuple of three new lists: code, string and comment words, in order and with repeats.
// All pointers start as null so that every failure can jump to done, where whatever exists is
// released.
PyObject *Stmt_GetWords(CLogicalStmt *self, int include_exp_logicals) {
    PyObject *code = PyList_New(0), *strs = PyList_New(0), *comments = PyList_New(0);
    PyObject *result = nullptr, *toks = nullptr, *ttypes = nullptr, *stmts = nullptr;
    _CEmbeddedExpInfo *info = nullptr;
    if (!code || !strs || !comments) goto done;
    if (self->_fEmbeddedExpInfo != Py_None) {
        // With embedded information the words come from its fAllToks and fAllTokTypes, in place of
        // the record's own tokens. The references taken here last through CollectWords, which may
        // run code that replaces the fields.
        info = CheckedInfo(self->_fEmbeddedExpInfo);
        if (!info) goto done;
        Py_INCREF(AsObj(info));
        toks = Py_NewRef(info->fAllToks);
        ttypes = Py_NewRef(info->fAllTokTypes);
        stmts = Py_NewRef(info->fExpLogicals);
    } else {
        toks = Py_NewRef(self->fToks);
        ttypes = Py_NewRef(self->fTokTypes);
    }
    if (CollectWords(toks, ttypes, code, strs, comments) < 0) goto done;
    if (include_exp_logicals && info) {
        if (!PyTuple_Check(stmts)) {
            PyRt_RaiseExpected("tuple", stmts);
            goto done;
        }
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(stmts); ++i) {
            PyObject *e = PyTuple_GET_ITEM(stmts, i);
            // The type is checked before the cast, since fType is read straight from the record's
            // memory.
            if (!PyObject_TypeCheck(e, &CLogicalStmt_Type_obj)) {
                PyRt_RaiseCannotConvert(e, &CLogicalStmt_Type_obj);
                goto done;
            }
            PyObject *t = AsStmt(e)->fType;
            // Only stringified and commented type hints add their words; other embedded statements
            // are skipped. The second comparison runs when the first says no, and -1 from either
            // ends the call.
            int hint = PyObject_RichCompareBool(t, kStringifiedTypeHint_store, Py_EQ);
            if (hint == 0) hint = PyObject_RichCompareBool(t, kCommentedTypeHint_store, Py_EQ);
            if (hint < 0) goto done;
            if (!hint) continue;
            // Called with 0, so the embedded statements of a hint are not searched in turn and the
            // recursion goes one level deep.
            PyObject *sub = Stmt_GetWords(AsStmt(e), 0);
            if (!sub) goto done;
            int rc = 0;
            PyObject *dests[3] = {code, strs, comments};
            // The three lists of the hint are appended in the same order as the result tuple, so
            // their words follow those of the enclosing statement.
            for (int k = 0; k < 3 && rc == 0; ++k) {
                PyObject *r = _PyList_Extend(reinterpret_cast<PyListObject *>(dests[k]),
                                             PyTuple_GET_ITEM(sub, k));
                if (r)
                    Py_DECREF(r);
                else
                    rc = -1;
            }
            Py_DECREF(sub);
            if (rc < 0) goto done;
        }
    }
    // PyTuple_Pack takes its own references, which is why the code below can release the three
    // lists on success too.
    result = PyTuple_Pack(3, code, strs, comments);
done:
    Py_XDECREF(toks);
    Py_XDECREF(ttypes);
    Py_XDECREF(stmts);
    Py_XDECREF(AsObj(info));
    Py_XDECREF(code);
    Py_XDECREF(strs);
    Py_XDECREF(comments);
    return result;
}

// Adds diff to the count of each word in the list. A repeated word is counted each time: ['a',
// 'a'] with diff 1 takes a missing 'a' to 1 and then 2. The record itself is not used.
int Stmt_UpdateSingleWordDict(CLogicalStmt *, Py_ssize_t diff, PyObject *word_list,
                              PyObject *word_dict) {
    if (word_list == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return -1;
    }
    if (!PyList_Check(word_list)) return PyRt_RaiseExpected("list", word_list);
    // An empty list returns before the dictionary is looked at, so a None dictionary is accepted
    // as long as there are no words to count.
    if (PyList_GET_SIZE(word_list) == 0) return 0;
    if (word_dict == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "get");
        return -1;
    }
    if (!PyDict_Check(word_dict)) return PyRt_RaiseExpected("dict", word_dict);
    // Hashing and comparing words may run Python code, so the list is held and its size is read
    // again on every round.
    Py_INCREF(word_list);
    int rc = 0;
    for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(word_list); ++i) {
        PyObject *w = Py_NewRef(PyList_GET_ITEM(word_list, i));
        // The result is borrowed, and null means either a missing word, which counts as 0, or an
        // error. It is held while its integer value is taken, since that may run code that changes
        // the dictionary.
        PyObject *cur = PyDict_GetItemWithError(word_dict, w);
        Py_ssize_t n = 0;
        if (cur) {
            Py_INCREF(cur);
            rc = PyRt_IndexAsSsize(cur, &n);
            Py_DECREF(cur);
        } else if (PyErr_Occurred()) {
            rc = -1;
        }
        if (rc == 0) {
            n += diff;
            // Counts of zero are removed, not stored: a count of 1 with diff -1 deletes the word,
            // and 3 with diff -1 stores 2. Negative counts are kept, so a missing word with diff
            // -1 is stored as -1.
            if (n == 0) {
                if (PyDict_DelItem(word_dict, w) < 0) {
                    // Reached with a missing word and diff 0. There is nothing to delete, so the
                    // KeyError is cleared and the loop goes on.
                    if (PyErr_ExceptionMatches(PyExc_KeyError))
                        PyRt_ClearError();
                    else
                        rc = -1;
                }
            } else {
                PyObject *v = PyLong_FromSsize_t(n);
                rc = v ? PyDict_SetItem(word_dict, w, v) : -1;
                Py_XDECREF(v);
            }
        }
        Py_DECREF(w);
    }
    Py_DECREF(word_list);
    return rc;
}

// Counts the words of the statement and of its type hints. Passing the negated diff takes them out
// again, provided the record still gives the same words as when they were added.
int Stmt_UpdateWordDicts(CLogicalStmt *self, Py_ssize_t diff, PyObject *code_word_dict,
                         PyObject *str_word_dict, PyObject *comment_word_dict) {
    PyObject *words = Stmt_GetWords(self, 1);
    if (!words) return -1;
    PyObject *dicts[3] = {code_word_dict, str_word_dict, comment_word_dict};
    int rc = 0;
    // Code, string and comment words go to their dictionaries in that order. An error stops the
    // loop, and counts changed up to then stay changed.
    for (int k = 0; k < 3 && rc == 0; ++k)
        rc = Stmt_UpdateSingleWordDict(self, diff, PyTuple_GET_ITEM(words, k), dicts[k]);
    Py_DECREF(words);
    return rc;
}

// The form called from C++ through the class table. It checks the three objects that Stmt_InitImpl
// stores as given; ltype and the token arguments are converted there.
int Stmt_InitSlot(CLogicalStmt *self, int32_t indent, int32_t start_line, int32_t line_count,
                  PyObject *toks, PyObject *ttypes, PyObject *positions, int spaces_in_indent,
                  int tabs_in_indent, int incomplete, PyObject *line_text, PyObject *ltype,
                  PyObject *embedded_exp_info, PyObject *end_position, int32_t first_col,
                  PyObject *local_scope) {
    if (CheckStrOrNone(line_text) < 0 || CheckTupleOrNone(end_position) < 0 ||
        CheckStrOrNone(local_scope) < 0)
        return -1;
    return Stmt_InitImpl(self, indent, start_line, line_count, toks, ttypes, positions,
                         spaces_in_indent, tabs_in_indent, incomplete, line_text, ltype,
                         embedded_exp_info, end_position, first_col, local_scope);
}

// ----- Python-visible methods

PyObject *py_Init(PyObject *self, PyObject *const *argv) {
    // argv must hold fifteen values in the order of kInitNames.
    return NoneOrNull(InitChecked(AsStmt(self), argv));
}

PyObject *py_Copy(PyObject *self, PyObject *const *) {
    return Stmt_Copy(AsStmt(self));
}

// The memo passed by the caller is not consulted. Statements shared inside this record are tracked
// by the copy's own WalkMemo.
PyObject *py_DeepCopy(PyObject *self, PyObject *const *) {
    return Stmt_Copy(AsStmt(self));
}

// (i, skip_error_prefix=False) of the token accessors.
int TokenArgs(PyObject *const *argv, Py_ssize_t *i, int *skip) {
    // The index is converted first, so a bad index is reported before a bad flag. An omitted flag
    // is null and counts as false.
    if (PyRt_IndexAsSsize(argv[0], i) < 0) return -1;
    *skip = 0;
    return argv[1] ? PyRt_AsTruth(argv[1], skip) : 0;
}

// The index may be negative and counts from the end, as in a tuple. Its range is checked further
// down, in TokenAt.
PyObject *py_GetTokenString(PyObject *self, PyObject *const *argv) {
    Py_ssize_t i;
    int skip;
    if (TokenArgs(argv, &i, &skip) < 0) return nullptr;
    return Stmt_GetTokenString(AsStmt(self), i, skip);
}

PyObject *py_GetTokenType(PyObject *self, PyObject *const *argv) {
    Py_ssize_t i;
    int skip;
    if (TokenArgs(argv, &i, &skip) < 0) return nullptr;
    return Stmt_GetTokenType(AsStmt(self), i, skip);
}

PyObject *py_AppendTypeEquiv(PyObject *self, PyObject *const *argv) {
    return NoneOrNull(Stmt_AppendTypeEquiv(AsStmt(self), argv[0], argv[1]));
}

PyObject *py_AppendArgTypeEquiv(PyObject *self, PyObject *const *argv) {
    return NoneOrNull(Stmt_AppendArgTypeEquiv(AsStmt(self), argv[0], argv[1]));
}

PyObject *py_SetLineRange(PyObject *self, PyObject *const *argv) {
    return NoneOrNull(Stmt_SetLineRange(AsStmt(self), argv[0], argv[1]));
}

PyObject *py_SetParsed(PyObject *self, PyObject *const *argv) {
    return NoneOrNull(Stmt_SetParsed(AsStmt(self), argv[0]));
}

PyObject *py_SetScopeName(PyObject *self, PyObject *const *argv) {
    return NoneOrNull(Stmt_SetScopeName(AsStmt(self), argv[0]));
}

PyObject *py_SetLocalScopeName(PyObject *self, PyObject *const *argv) {
    return NoneOrNull(Stmt_SetLocalScopeName(AsStmt(self), argv[0]));
}

PyObject *py_ClearDerivedInfo(PyObject *self, PyObject *const *) {
    return NoneOrNull(Stmt_ClearDerivedInfo(AsStmt(self)));
}

// The flag has no default. It decides whether the words of embedded type hints are included.
PyObject *py_GetWords(PyObject *self, PyObject *const *argv) {
    int inc;
    if (PyRt_AsTruth(argv[0], &inc) < 0) return nullptr;
    return Stmt_GetWords(AsStmt(self), inc);
}

// Each dictionary must be an exact dict or None. None passes here and is refused by
// Stmt_UpdateSingleWordDict when there are words for it.
PyObject *py_UpdateWordDicts(PyObject *self, PyObject *const *argv) {
    Py_ssize_t diff;
    if (PyRt_IndexAsSsize(argv[0], &diff) < 0 ||
        CheckArg(argv[1], &PyDict_Type, "code_word_dict") < 0 ||
        CheckArg(argv[2], &PyDict_Type, "str_word_dict") < 0 ||
        CheckArg(argv[3], &PyDict_Type, "comment_word_dict") < 0)
        return nullptr;
    return NoneOrNull(Stmt_UpdateWordDicts(AsStmt(self), diff, argv[1], argv[2], argv[3]));
}

// Same counting as UpdateWordDicts for one list the caller supplies. The record it is called on
// does not affect the result.
PyObject *py_UpdateSingleWordDict(PyObject *self, PyObject *const *argv) {
    Py_ssize_t diff;
    if (PyRt_IndexAsSsize(argv[0], &diff) < 0 || CheckArg(argv[1], &PyList_Type, "word_list") < 0 ||
        CheckArg(argv[2], &PyDict_Type, "word_dict") < 0)
        return nullptr;
    return NoneOrNull(Stmt_UpdateSingleWordDict(AsStmt(self), diff, argv[1], argv[2]));
}

// _ConvertTokens and _JoinAndReplaceFstringTokens: the record's tokens are
// final, so both only take their arguments.
PyObject *py_DoNothing(PyObject *, PyObject *const *) {
    Py_RETURN_NONE;
}

// With no index or -1 it returns the stored end position of the statement, if there is one. In
// other cases the end is worked out from a token's text and its start position.
PyObject *GetEndPosition(CLogicalStmt *self, PyObject *token_i) {
    PyObject *minus_one = PyLong_FromLong(-1);
    if (!minus_one) return nullptr;
    PyObject *idx = Py_NewRef(token_i ? token_i : minus_one);
    PyObject *r = nullptr;
    // The index stays a Python object and is compared as one, so a huge integer is handled by the
    // range test below instead of overflowing a conversion.
    int is_last = PyObject_RichCompareBool(idx, minus_one, Py_EQ);
    if (is_last < 0) goto done;
    if (is_last && self->fEndPosition != Py_None) {
        r = Py_NewRef(self->fEndPosition);
        goto done;
    }
    {
        Py_ssize_t n = PyObject_Length(self->fToks);
        if (n < 0) goto done;
        PyObject *zero = PyLong_FromLong(0), *count = PyLong_FromSsize_t(n);
        // The upper bound is tested only when the index is not below zero.
        int below = zero ? PyObject_RichCompareBool(idx, zero, Py_LT) : -1;
        int above = (below == 0 && count) ? PyObject_RichCompareBool(idx, count, Py_GE) : 0;
        Py_XDECREF(zero);
        Py_XDECREF(count);
        if (below < 0 || above < 0) goto done;
        // Every index outside the range means the last token, and negative ones do not count from
        // the end. With four tokens, -1, -2, 4 and 9 all become 3. With no tokens the index
        // becomes -1 and the lookup raises IndexError.
        if (below || above) {
            PyObject *last = PyLong_FromSsize_t(n - 1);
            if (!last) goto done;
            Py_SETREF(idx, last);
        }
        // Indexing may run the index's own code, which may re-initialise
        // this record: hold the tuples it reads.
        PyObject *toks = Py_NewRef(self->fToks), *positions = Py_NewRef(self->fPositions);
        PyObject *tok = PyObject_GetItem(toks, idx);
        PyObject *pos = tok ? PyObject_GetItem(positions, idx) : nullptr;
        // Goes through the module's namespace, so a replaced FindTokenEndPosition is used here as
        // well.
        if (pos) r = CallFindTokenEndPosition(tok, pos);
        Py_XDECREF(tok);
        Py_XDECREF(pos);
        Py_DECREF(toks);
        Py_DECREF(positions);
    }
done:
    Py_DECREF(idx);
    Py_DECREF(minus_one);
    return r;
}

PyObject *py_GetEndPosition(PyObject *self, PyObject *const *argv) {
    return GetEndPosition(AsStmt(self), argv[0]);
}

// Compares two objects with `op`; -1 on error.
int Cmp(PyObject *a, PyObject *b, int op) {
    return PyObject_RichCompareBool(a, b, op);
}

// Returns the embedded statements, all of them or those covering a line or a position. -1 stands
// for an argument not given, whether left out or passed, and a column without a line raises
// ValueError.
PyObject *py_GetExpLogicals(PyObject *o, PyObject *const *a) {
    CLogicalStmt *self = AsStmt(o);
    PyObject *minus_one = PyLong_FromLong(-1);
    if (!minus_one) return nullptr;
    PyObject *lineno = a[0] ? a[0] : minus_one;
    PyObject *col = a[1] ? a[1] : minus_one;
    PyObject *result = nullptr, *kept = nullptr, *stmts = nullptr;
    int col_absent = Cmp(col, minus_one, Py_EQ);
    // A failed first comparison is carried over as -1, so the single test below covers both.
    int line_absent = col_absent < 0 ? -1 : Cmp(lineno, minus_one, Py_EQ);
    if (line_absent < 0) goto done;
    if (!col_absent && line_absent) {
        PyErr_SetString(PyExc_ValueError, "Must specify a lineno when specifying a col");
        goto done;
    }
    // A record without embedded information gives the shared empty tuple, not None, so callers can
    // loop over the result directly.
    if (self->_fEmbeddedExpInfo == Py_None) {
        result = Py_NewRef(gEmptyTuple);
        goto done;
    }
    {
        _CEmbeddedExpInfo *info = CheckedInfo(self->_fEmbeddedExpInfo);
        if (!info) goto done;
        stmts = Py_NewRef(info->fExpLogicals);
    }
    {
        Py_ssize_t n = PyObject_Length(stmts);
        if (n < 0) goto done;
        if (n == 0) {
            result = Py_NewRef(gEmptyTuple);
            goto done;
        }
        // With no filter the stored collection itself is returned, not a copy.
        if (line_absent && col_absent) {
            result = Py_NewRef(stmts);
            goto done;
        }
        kept = PyList_New(0);
        if (!kept) goto done;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *e = PySequence_GetItem(stmts, i);
            if (!e) goto done;
            PyObject *first = nullptr, *count = nullptr, *fcol = nullptr, *end = nullptr,
                     *limit = nullptr, *rel = nullptr, *pair = nullptr;
            // ok starts at -1, so a break after a failed call counts as an error. A break for a
            // statement that does not match sets it to 0 and leaves keep at 0.
            int keep = 0, ok = -1;
            // A loop that runs once: each break lands on the releases below, whichever temporaries
            // have been made by then.
            do {
                if (!(first = GetAttr(e, PYRT_NAME("fFirstLine")))) break;
                int c = Cmp(first, lineno, Py_LE);
                // c is 0 when the statement starts after the line and -1 on an error. Copying it
                // to ok gives the right outcome for both.
                if (c <= 0) {
                    ok = c;
                    break;
                }
                if (col_absent) {
                    if (!(count = GetAttr(e, PYRT_NAME("fLineCount")))) break;
                    if (!(limit = PyNumber_Add(first, count))) break;
                    keep = Cmp(lineno, limit, Py_LT);
                    ok = keep < 0 ? -1 : 0;
                    break;
                }
                int before = Cmp(first, lineno, Py_LT);
                if (before < 0) break;
                // The start column matters only on the statement's first line. On a later line
                // every column already lies after the start.
                if (!before) {
                    if (!(fcol = GetAttr(e, PYRT_NAME("fFirstCol")))) break;
                    c = Cmp(fcol, col, Py_LE);
                    if (c <= 0) {
                        ok = c;
                        break;
                    }
                }
                if (!(end = CallMethod0(e, PYRT_NAME("_GetEndPosition")))) break;
                if (!(rel = PyNumber_Subtract(lineno, first))) break;
                if (!(pair = PyTuple_Pack(2, rel, col))) break;
                c = Cmp(end, pair, Py_LT);
                if (c < 0) break;
                // The end itself counts as inside, because only an end strictly before the
                // position excludes the statement.
                keep = !c;
                ok = 0;
            } while (false);
            Py_XDECREF(first);
            Py_XDECREF(count);
            Py_XDECREF(fcol);
            Py_XDECREF(end);
            Py_XDECREF(limit);
            Py_XDECREF(rel);
            Py_XDECREF(pair);
            if (ok == 0 && keep && PyList_Append(kept, e) < 0) ok = -1;
            Py_DECREF(e);
            if (ok < 0) goto done;
        }
        result = PyList_AsTuple(kept);
    }
done:
    Py_XDECREF(kept);
    Py_XDECREF(stmts);
    Py_DECREF(minus_one);
    return result;
}

// ----- attributes

PyObject *Stmt_GetTokens(PyObject *o, void *) {
    CLogicalStmt *self = AsStmt(o);
    PyObject *toks = Py_NewRef(self->fToks), *pos = Py_NewRef(self->fPositions);
    PyObject *r = nullptr;
    Py_ssize_t nt = PyObject_Length(toks), np = nt < 0 ? -1 : PyObject_Length(pos);
    if (np >= 0) {
        // Stops at the shorter of the two, so three tokens with two positions give two pairs.
        Py_ssize_t n = nt < np ? nt : np;
        r = PyTuple_New(n);
        for (Py_ssize_t i = 0; r && i < n; ++i) {
            PyObject *t = PySequence_GetItem(toks, i);
            PyObject *p = t ? PySequence_GetItem(pos, i) : nullptr;
            PyObject *pair = p ? PyTuple_Pack(2, t, p) : nullptr;
            Py_XDECREF(t);
            Py_XDECREF(p);
            // Clearing r also ends the loop. A partly filled tuple can be released, as its unset
            // items are null. On success SET_ITEM takes over the pair.
            if (!pair)
                Py_CLEAR(r);
            else
                PyTuple_SET_ITEM(r, i, pair);
        }
    }
    Py_DECREF(toks);
    Py_DECREF(pos);
    return r;
}

// The setter is null, so assigning to fTokens raises AttributeError.
PyGetSetDef kStmtGetSet[] = {
    {"fTokens", Stmt_GetTokens, nullptr, "(token, start position) pairs.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The parameter text fixes the order of argv, and an omitted optional argument arrives as null.
// The function then supplies the default itself, so a default changed in the text must be changed
// in the code too.
PyRtFunctionDef kStmtMethods[] = {
    LS_FUNC("_Init",
            "indent, start_line, line_count, toks, ttypes, positions, spaces_in_indent, "
            "tabs_in_indent, incomplete, line_text, ltype, embedded_exp_info, end_position, "
            "first_col, local_scope",
            py_Init, "Sets every field of the record."),
    LS_FUNC("Copy", "", py_Copy, "A new, independent record with the same content."),
    LS_FUNC("GetTokenString", "i, skip_error_prefix=False", py_GetTokenString,
            "The text of token i."),
    LS_FUNC("GetTokenType", "i, skip_error_prefix=False", py_GetTokenType,
            "The token id of token i, read from its text."),
    LS_FUNC("AppendTypeEquiv", "name, ibytes", py_AppendTypeEquiv,
            "Appends (name, ibytes) to fTypeEquivs."),
    LS_FUNC("AppendArgTypeEquiv", "name, ibytes", py_AppendArgTypeEquiv,
            "Appends (name, ibytes) to fArgTypeEquivs."),
    LS_FUNC("SetLineRange", "first_lineno, line_count", py_SetLineRange,
            "Moves the statement to other lines."),
    LS_FUNC("SetParsed", "parsed", py_SetParsed, "Sets fParsed."),
    LS_FUNC("SetScopeName", "scope_name", py_SetScopeName,
            "Sets the containing scope's name here and on the embedded statements."),
    LS_FUNC("SetLocalScopeName", "scope_name", py_SetLocalScopeName,
            "Sets the name of the scope the statement opens."),
    LS_FUNC("ClearDerivedInfo", "", py_ClearDerivedInfo, "Drops the type-equivalence lists."),
    LS_FUNC("_GetWords", "include_exp_logicals", py_GetWords,
            "(code words, string words, comment words)."),
    LS_FUNC("UpdateWordDicts", "diff, code_word_dict, str_word_dict, comment_word_dict",
            py_UpdateWordDicts, "Changes the three word counts by diff."),
    LS_FUNC("_UpdateSingleWordDict", "diff, word_list, word_dict", py_UpdateSingleWordDict,
            "Changes one word count dictionary by diff."),
    LS_FUNC("_ConvertTokens", "toks", py_DoNothing, "Does nothing."),
    LS_FUNC("_GetEndPosition", "token_i=-1", py_GetEndPosition,
            "The end position of a token or of the statement."),
    LS_FUNC("GetExpLogicals", "lineno=-1, col=-1", py_GetExpLogicals,
            "The embedded expression statements, all or those at a line or position."),
    LS_FUNC("_JoinAndReplaceFstringTokens",
            "tok_str_list, tok_type_list, positions_list, line_text", py_DoNothing,
            "Does nothing."),
    LS_FUNC("__deepcopy__", "memo=None", py_DeepCopy, "Copy()."),
    PYRT_FUNC_END,
};

// Filled by position, so the order must follow the declaration of CLogicalStmt_Table. Callers of
// these slots skip the argument checks made by the py_ functions.
const CLogicalStmt_Table kStmtTable = {
    Stmt_InitSlot,         Stmt_Copy,
    Stmt_GetTokenString,   Stmt_GetTokenType,
    Stmt_AppendTypeEquiv,  Stmt_AppendArgTypeEquiv,
    Stmt_SetLineRange,     Stmt_SetParsed,
    Stmt_SetScopeName,     Stmt_SetLocalScopeName,
    Stmt_ClearDerivedInfo, Stmt_GetWords,
    Stmt_UpdateWordDicts,  Stmt_UpdateSingleWordDict,
};

// Every field is a read-only attribute and pickled. The str fields are not
// followed by the collector; the 32-bit ones take a float's integer part.
constexpr unsigned kState = PYRT_F_READONLY | PYRT_F_PICKLED;
// A str refers to no other object and so cannot be part of a reference cycle, which is why the
// collector need not visit these fields.
constexpr unsigned kStrState = kState | PYRT_F_NOTRAVERSE;
constexpr unsigned kInt32State = kState | PYRT_F_TRUNCATE;

// Drives the attributes and the pickled state. Stmt_InitImpl and CopyLogicalStmt name the fields
// by hand, so a new field has to be added there as well.
const PyRtField kStmtFields[] = {PYRT_FIELD(CLogicalStmt, fType, PYRT_F_STR, kStrState),
                                 PYRT_FIELD(CLogicalStmt, fToks, PYRT_F_TUPLE, kState),
                                 PYRT_FIELD(CLogicalStmt, fTokTypes, PYRT_F_TUPLE, kState),
                                 PYRT_FIELD(CLogicalStmt, fPositions, PYRT_F_TUPLE, kState),
                                 PYRT_FIELD(CLogicalStmt, fParsed, PYRT_F_CHAR, kState),
                                 PYRT_FIELD(CLogicalStmt, fTabsInIndent, PYRT_F_CHAR, kState),
                                 PYRT_FIELD(CLogicalStmt, fSpacesInIndent, PYRT_F_CHAR, kState),
                                 PYRT_FIELD(CLogicalStmt, fIncomplete, PYRT_F_CHAR, kState),
                                 PYRT_FIELD(CLogicalStmt, fIndentLevel, PYRT_F_INT32, kInt32State),
                                 PYRT_FIELD(CLogicalStmt, fFirstLine, PYRT_F_INT32, kInt32State),
                                 PYRT_FIELD(CLogicalStmt, fFirstCol, PYRT_F_INT32, kInt32State),
                                 PYRT_FIELD(CLogicalStmt, fLineCount, PYRT_F_INT32, kInt32State),
                                 PYRT_FIELD(CLogicalStmt, fTokenCount, PYRT_F_INT32, kInt32State),
                                 PYRT_FIELD(CLogicalStmt, fTypeEquivs, PYRT_F_LIST, kState),
                                 PYRT_FIELD(CLogicalStmt, fArgTypeEquivs, PYRT_F_LIST, kState),
                                 PYRT_FIELD(CLogicalStmt, fLocalScopeName, PYRT_F_STR, kStrState),
                                 PYRT_FIELD(CLogicalStmt, fLineText, PYRT_F_STR, kStrState),
                                 PYRT_FIELD(CLogicalStmt, fScopeName, PYRT_F_STR, kStrState),
                                 PYRT_FIELD(CLogicalStmt, fEndPosition, PYRT_F_TUPLE, kState),
                                 PYRT_FIELD(CLogicalStmt, _fEmbeddedExpInfo, PYRT_F_OBJECT, kState),
                                 PYRT_FIELDS_END};

}  // namespace

// Not subclassable: typed and Python-visible calls always run the same code,
// so the table's slots need no override test.
PyRtClassDef kStmtClass = {
    .name = "CLogicalStmt",
    .size = sizeof(CLogicalStmt),
    .doc = "One logical statement of Python source.",
    .vtab_offset = offsetof(CLogicalStmt, vtab),
    .table = &kStmtTable,
    .table_desc = &CLogicalStmt_Table_desc,
    .fields = kStmtFields,
    .methods = kStmtMethods,
    .reconstructor = "_ReconstructCLogicalStmt",
    .flags = PYRT_CLASS_TRASHCAN,  // records nest through their embedded statements
    .slots = PYRT_CLASS_SLOTS(kStmtClass),
};

// Nearly empty until Record_Ready fills it in, so no record can be made before that has run.
PyTypeObject CLogicalStmt_Type_obj = {PyVarObject_HEAD_INIT(nullptr, 0) nullptr};

// May return null with an exception set, so the result has to be checked before a field is
// touched.
CLogicalStmt *NewBlankLogicalStmt() {
    return AsStmt(PyRt_InstanceNew(&kStmtClass, &CLogicalStmt_Type_obj, nullptr, nullptr));
}

// Stricter than the constructor: the token arguments must be exact tuples or None, and the texts
// exact strings or None. The checks come first, so a wrong type is reported by argument name
// before any field changes.
int InitChecked(CLogicalStmt *self, PyObject *const *a) {
    static const char *const kTupleArgs[] = {"toks", "ttypes", "positions"};
    for (int k = 0; k < 3; ++k)
        if (CheckArg(a[3 + k], &PyTuple_Type, kTupleArgs[k]) < 0) return -1;
    if (CheckArg(a[9], &PyUnicode_Type, "line_text") < 0 ||
        CheckArg(a[10], &PyUnicode_Type, "ltype") < 0 ||
        CheckArg(a[12], &PyTuple_Type, "end_position") < 0 ||
        CheckArg(a[14], &PyUnicode_Type, "local_scope") < 0)
        return -1;
    return Stmt_InitFromArgs(self, a);
}

// Copies the record and, through CopyEmbeddedExpInfo, the statements embedded in it. The result is
// a new reference. On failure null is returned and the unfinished copy is dropped.
PyObject *CopyLogicalStmt(CLogicalStmt *self, WalkMemo *memo) {
    if (memo) {
        // A statement reached by two paths gets one copy, so objects shared in the original are
        // shared in the same way in the copy.
        if (PyObject *done = memo->Find(AsObj(self))) return Py_NewRef(done);
    }
    // Unpickled records may nest embedded statements arbitrarily deep.
    PyRtRecursionGuard guard(" in CLogicalStmt.Copy");
    if (!guard.ok()) return nullptr;
    CLogicalStmt *c = NewBlankLogicalStmt();
    if (!c) return nullptr;
    // Known before the embedded statements are copied, so that one holding
    // this record (possible in an unpickled record) gets this copy.
    if (memo && memo->Add(AsObj(self), AsObj(c)) < 0) {
        Py_DECREF(c);
        return nullptr;
    }
    PyObject *info = self->_fEmbeddedExpInfo == Py_None
                         ? Py_NewRef(Py_None)
                         : CopyEmbeddedExpInfo(self->_fEmbeddedExpInfo, memo);
    int rc = -1;
    // The fields are checked again before being handed on, since Stmt_InitImpl stores most of them
    // unchecked. The token tuples are shared with the original, as AsTuple returns an exact tuple
    // as is.
    if (info && CheckStrOrNone(self->fLineText) == 0 && CheckStrOrNone(self->fType) == 0 &&
        CheckTupleOrNone(self->fEndPosition) == 0 && CheckStrOrNone(self->fLocalScopeName) == 0)
        rc = Stmt_InitImpl(c, self->fIndentLevel, self->fFirstLine, self->fLineCount, self->fToks,
                           self->fTokTypes, self->fPositions, self->fSpacesInIndent,
                           self->fTabsInIndent, self->fIncomplete, self->fLineText, self->fType,
                           info, self->fEndPosition, self->fFirstCol, self->fLocalScopeName);
    // Stmt_InitImpl took its own reference to the embedded information, so this one goes on both
    // outcomes.
    Py_XDECREF(info);
    if (rc == 0) {
        // These must follow Stmt_InitImpl, which has just reset the scope name, the parsed flag
        // and both equivalence lists.
        SetRef(&c->fScopeName, self->fScopeName);
        SetRef(&c->fLocalScopeName, self->fLocalScopeName);
        c->fParsed = self->fParsed;
        PyObject *lists[2] = {self->fTypeEquivs, self->fArgTypeEquivs};
        PyObject **dest[2] = {&c->fTypeEquivs, &c->fArgTypeEquivs};
        for (int k = 0; k < 2 && rc == 0; ++k) {
            if (lists[k] == Py_None) continue;
            // Each copy gets its own list, so a later append to one record does not show in the
            // other. The pairs inside are shared. None stays None.
            PyObject *l = PySequence_List(lists[k]);
            if (l)
                SetSteal(dest[k], l);
            else
                rc = -1;
        }
    }
    // This drops one reference only. With a memo the unfinished copy lives on until the caller
    // releases the memo.
    if (rc < 0) {
        Py_DECREF(c);
        return nullptr;
    }
    return AsObj(c);
}

// The init function and the getset table are set before the class is readied, because readying a
// type is what turns tp_getset into attributes.
int Record_Ready(PyObject *module) {
    if (!(gErrorPrefixLen = PyLong_FromLong(13))) return -1;
    CLogicalStmt_Type_obj.tp_init = Stmt_Init;
    CLogicalStmt_Type_obj.tp_getset = kStmtGetSet;
    return PyRt_ReadyClass(module, &CLogicalStmt_Type_obj, &kStmtClass);
}

}  // namespace duvadera::logicalstmt
