// duvadera.symboldata: helpers over expression text and token lists that do
// not parse: trailers, single names with suffixes, names before a position,
// compact joining of tokens, token-type searches, private names, integers.
#include "duvadera/symboldata/internal.h"

#include <string>

namespace duvadera::symboldata::impl {

// The start of the character before `pos` (of the one holding it first);
// -1 when there is none.
static Py_ssize_t PrevChar(const char *p, Py_ssize_t pos, Py_ssize_t end) {
    return u8::AdjustUtf8Pos(p, pos, -1, end);
}

// 1 when the character at `pos` is whitespace, 0 when not, -1 on error.
static int SpaceAt(const char *p, Py_ssize_t pos, Py_ssize_t end) {
    return u8::IsSpaceAtUtf8Pos(p, pos, end);
}

// A range counts as one name when its first character may begin an identifier and the token found
// there ends exactly at `end`. For "foo.b" from 0 to 5 the token ends at 3, so the answer is 0.
// Returns -1 with an exception set, and 0 for an empty or negative range before anything is read.
int IsSingleNameImpl(const char *p, Py_ssize_t start, Py_ssize_t end) {
    if (start < 0 || start >= end) return 0;
    uint32_t c = u8::Ucs4CharAtUtf8Pos(p, start, end);
    // UINT32_MAX alone is not proof of failure, so the pending exception decides.
    if (c == UINT32_MAX && PyErr_Occurred()) return -1;
    if (c != '_' && !_PyUnicode_IsXidStart(c)) return 0;
    Py_ssize_t e = qo::GetTokenEndUtf8PtrAndLen(p, end, start, 0);
    if (e < 0) return -1;
    return e == end;
}

// Trims the range, drops the blanks after an opening mark and appends the rest as a str. Returns 1
// when a piece was appended, 0 when the range has no acceptable form (the list is then untouched)
// and -1 with an exception set. Blanks before a closing bracket stay: "( x )" becomes "(x )".
int AppendOneTrailer(PyObject *trailer_list, const char *p, Py_ssize_t start, Py_ssize_t end) {
    if (start >= end) return 0;
    Py_ssize_t a = start;
    for (;;) {
        if (a >= end) return 0;
        int sp = SpaceAt(p, a, end);
        if (sp < 0) return -1;
        if (!sp) break;
        a = u8::AdjustUtf8Pos(p, a, 1, end);
    }
    // The end moves back a whole character at a time, because whitespace may take more than one
    // byte in UTF-8.
    Py_ssize_t b = end;
    while (b > a) {
        Py_ssize_t c = PrevChar(p, b, end);
        if (c < a) break;
        int sp = SpaceAt(p, c, end);
        if (sp < 0) return -1;
        if (!sp) break;
        b = c;
    }
    const char first = p[a];
    PyRtRef piece;
    if (first == '(' || first == '.' || first == '[' || first == '{') {
        // A mark with nothing but blanks after it, such as a lone ".", reaches `b` here and is
        // refused.
        Py_ssize_t q = a + 1;
        for (;;) {
            if (q >= b) return 0;
            int sp = SpaceAt(p, q, b);
            if (sp < 0) return -1;
            if (!sp) break;
            q = u8::AdjustUtf8Pos(p, q, 1, b);
        }
        // After a dot exactly one name may follow: ". b" is stored as ".b", while ".b c" gives 0
        // because the name token ends before `b`.
        if (first == '.') {
            int single = IsSingleNameImpl(p, q, b);
            if (single <= 0) return single;
        } else {
            const char close = first == '(' ? ')' : first == '[' ? ']' : '}';
            // Only the last byte is compared. That the brackets between match is left to the
            // caller, which cuts pieces at depth 0. This also refuses "(a) + b", whose last byte
            // is not ')'.
            if (p[b - 1] != close) return 0;
        }
        std::string text(1, first);
        text.append(p + q, static_cast<size_t>(b - q));
        piece.reset(StrFromUtf8(text.data(), 0, static_cast<Py_ssize_t>(text.size())));
    } else {
        // A piece without an opening mark can only be the leading expression, so it must begin at
        // offset 0 of the whole text. It is taken as it stands apart from the trimming, without a
        // check of its tokens.
        if (start != 0) return 0;
        piece.reset(StrFromUtf8(p, a, b));
    }
    if (!piece) return -1;
    // An exact list is appended to directly; a subclass or another object goes through its own
    // `append` method.
    if (PyList_CheckExact(trailer_list))
        return PyList_Append(trailer_list, piece.get()) < 0 ? -1 : 1;
    PyRtRef r(PyObject_CallMethodOneArg(trailer_list, PYRT_NAME("append"), piece.get()));
    return r ? 1 : -1;
}

// Cuts the text before each dot or opening bracket that lies outside brackets and hands each piece
// to AppendOneTrailer. For "a.b(c)[0]" the cuts fall at 1, 3 and 6, giving "a", ".b", "(c)" and
// "[0]". One refused piece makes the whole result None; a null return means an exception is set.
PyObject *SplitTrailers(PyObject *s) {
    PyRtRef tok_obj;
    if (gSavedTokenizer && gSavedTokenizer != Py_None) {
        tok_obj.reset(gSavedTokenizer);
        // The saved tokenizer is taken out of the global while in use, so a nested call finds None
        // and makes its own. The reference moves to `tok_obj`, and an early return therefore drops
        // the tokenizer instead of putting it back half used.
        gSavedTokenizer = Py_NewRef(Py_None);
        auto *tok = reinterpret_cast<qo::CStringTokenizer *>(tok_obj.get());
        if (tok->vtab->InitWith(tok, s, 0) < 0) return nullptr;
    } else {
        tok_obj.reset(PyObject_CallOneArg(reinterpret_cast<PyObject *>(qo::TokenizerType()), s));
        if (!tok_obj) return nullptr;
    }
    auto *tok = reinterpret_cast<qo::CStringTokenizer *>(tok_obj.get());
    PyRtRef list(PyList_New(0));
    if (!list) return nullptr;
    // All offsets below, the tokenizer's and `piece_start`, count bytes in this buffer. The
    // pointer belongs to the tokenizer and must not be used once that is set to another text.
    const char *p = tok->_fSrcBuffer.start;
    Py_ssize_t piece_start = 0, depth = 0;
    while (!tok->fDone) {
        const int32_t t = tok->fTokenID;
        const Py_ssize_t pos = tok->fStartPos;
        // The change is worked out before Next moves on but added to `depth` only afterwards, so
        // an opening bracket is still judged at the depth outside it.
        int change = IsOpenerTok(t) ? 1 : IsCloserTok(t) ? -1 : 0;
        if (depth == 0 && (t == kTokDot || change == 1)) {
            // A text that begins with a bracket or dot has its first cut at 0, where there is no
            // piece to append yet.
            if (piece_start < pos) {
                int ok = AppendOneTrailer(list.get(), p, piece_start, pos);
                if (ok <= 0) return ok < 0 ? nullptr : Py_NewRef(Py_None);
            }
            piece_start = pos;
        }
        if (tok->vtab->Next(tok) < 0) return nullptr;
        depth += change;
    }
    Py_ssize_t n = u8::Utf8Len(s, nullptr);
    if (n < 0) return nullptr;
    // The last piece has no cut after it and runs to the end of the text.
    if (piece_start < n) {
        int ok = AppendOneTrailer(list.get(), p, piece_start, n);
        if (ok <= 0) return ok < 0 ? nullptr : Py_NewRef(Py_None);
    }
    // Detaches the tokenizer from the text before it is kept for the next call. This has to come
    // after the last use of `p`.
    if (tok->vtab->InitWith(tok, Py_None, 0) < 0) return nullptr;
    // If another call has put a tokenizer back in the meantime, that one stays and `tok_obj`
    // releases this one.
    if (!gSavedTokenizer || gSavedTokenizer == Py_None)
        Py_XSETREF(gSavedTokenizer, tok_obj.release());
    return list.release();
}

// Answers in two stages: a search of the characters for a free-standing "if", then a scan of the
// tokens from left to right in which the first deciding token settles the result. Returns 1 or 0,
// or -1 with an exception set.
int IsConditionalExprText(PyObject *text) {
    if (!PyUnicode_Check(text)) return PyRt_RaiseExpected("unicode", text), -1;
    // Most texts hold no "if" outside brackets that could be the keyword
    // ("diff", "verify" hold one): only those that do are tokenized.
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    // Positions outside the text count as no name character, so "if" at either edge is a
    // candidate. Digits count only on request, since one directly after "if" continues a name
    // while one before it may end a number.
    auto name_char = [text, n](Py_ssize_t i, bool digits) {
        if (i < 0 || i >= n) return false;
        Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
        return c == '_' || c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (digits && c >= '0' && c <= '9');
    };
    for (Py_ssize_t from = 0;;) {
        const OptFind after = {1, from, -1, 0};
        Py_ssize_t at = NonNestedFind(text, PYRT_NAME("if"), &after);
        // -1 means not found; anything lower is a raised error.
        if (at < -1) return -1;
        if (at == -1) return 0;
        // A number may end right before it ("1if c else 2").
        if (!name_char(at - 1, false) && !name_char(at + 2, true)) break;
        // For "diff" the find gives 1, 'd' stands before it, and the search goes on from 3. For "x
        // if y" it gives 2 with blanks on both sides, and the loop ends to let the tokens decide.
        from = at + 2;
    }
    PyRtRef types(PyList_New(0));
    // A failed PyList_New leaves `tokens` null as well, so the one test below covers both
    // failures.
    PyRtRef tokens(types ? qo::Tokenize(text, Py_None, types.get(), 0) : nullptr);
    if (!tokens) return -1;
    // The loop reads both lists with the same index, so they must pair item for item.
    if (!PyList_Check(tokens.get()) ||
        PyList_GET_SIZE(tokens.get()) != PyList_GET_SIZE(types.get()))
        return 0;
    Py_ssize_t depth = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(types.get()); ++i) {
        long t = PyLong_AsLong(PyList_GET_ITEM(types.get(), i));
        if (t == -1 && PyErr_Occurred()) return -1;
        // An unpacked argument, a keyword argument, a tuple, a slice or
        // dict item, or an assignment expression is no conditional itself.
        if (i == 0 && (t == kTokenId_STAR || t == kTokenId_DOUBLESTAR)) return 0;
        // Only depth 0 counts, so the colon in "a[1:2] if b else c" is passed over and the later
        // "if" gives 1. In "x, a if b else c" the comma comes first and gives 0.
        if (depth == 0 && (t == kTokenId_EQUAL || t == kTokenId_COMMA || t == kTokenId_COLON ||
                           t == kTokenId_COLONEQUAL))
            return 0;
        if (IsOpenerTok(static_cast<int32_t>(t))) ++depth;
        if (IsCloserTok(static_cast<int32_t>(t))) --depth;
        if (t != kTokName || depth != 0) continue;
        PyObject *word = PyList_GET_ITEM(tokens.get(), i);
        if (!PyUnicode_Check(word)) return 0;
        // A lambda's body or a comprehension's condition holds it.
        if (PyUnicode_CompareWithASCIIString(word, "lambda") == 0 ||
            PyUnicode_CompareWithASCIIString(word, "for") == 0)
            return 0;
        if (PyUnicode_CompareWithASCIIString(word, "if") == 0) return 1;
    }
    return 0;
}

// Accepts a name, then optionally '|digits|', one bracket group and a final ':', in that order. In
// "x|12|[0]:" `q` moves from 1 to 5 to 8, the last byte, which is ':', so the answer is 1. Returns
// -2 with an exception set; a start at or past the end gives 0.
int IsSingleNameWithSuffixes(PyObject *b, Py_ssize_t start_pos) {
    const char *p = u8::GetUtf8Ptr(b);
    if (!p) return -2;
    Py_ssize_t n = u8::Utf8Len(b, nullptr);
    if (n < 0) return -2;
    if (start_pos >= n) return 0;
    int32_t t = qo::GetTokenTypeFromUtf8Ptr(p, start_pos, n, 0);
    if (t == -1 && PyErr_Occurred()) return -2;
    if (t != kTokName) return 0;
    Py_ssize_t q = qo::GetTokenEndUtf8PtrAndLen(p, n, start_pos, 0);
    if (q < 0) return -2;
    if (q == n) return 1;
    if (p[q] == '|') {
        Py_ssize_t k = q + 1;
        while (k < n && IsAsciiDigit(static_cast<unsigned char>(p[k]))) ++k;
        // At least one digit and a closing bar are required: "x||" and "x|1" both give 0.
        if (k == q + 1 || k >= n || p[k] != '|') return 0;
        q = k + 1;
    }
    if (q < n && p[q] == '[') {
        // An unclosed bracket leaves `q` on the '[', which the final test then refuses. One group
        // is skipped, so "x[0][1]" stops at 4 of 7 bytes and gives 0.
        Py_ssize_t close = FindNonNestedByte(p, q + 1, n, ']');
        if (close == -2) return -2;
        if (close >= 0) q = close + 1;
    }
    return q == n || (q == n - 1 && p[q] == ':');
}

// Walks back from `after_pos` over identifier characters and asks whether the earliest one may
// begin a name. In "a.b1" from 4 the walk stops at the dot and 'b' gives 1; in "x+12" it stops at
// '+' and '1' gives 0. Returns -2 with an exception set.
int IsAfterNameTok(const char *utf8_ptr, Py_ssize_t after_pos, Py_ssize_t end_pos) {
    const char *p = utf8_ptr;
    if (after_pos < end_pos) {
        int alnum = u8::IsAlnumAtUtf8Pos(p, after_pos, end_pos);
        if (alnum < 0) return -2;
        // A letter or digit here continues the word, and a quote makes the letters before it a
        // possible string prefix as in r"...", so no name ends at this point.
        if (alnum || p[after_pos] == '"' || p[after_pos] == '\'') return 0;
    }
    Py_ssize_t pos = PrevChar(p, after_pos, end_pos);
    if (pos < 0 || pos >= end_pos) return 0;
    Py_ssize_t earliest = -1;
    while (pos >= 0) {
        int ident = u8::IsIdentifierCharAtUtf8Pos(p, pos, end_pos, 0);
        if (ident < 0) return -2;
        if (!ident) break;
        earliest = pos;
        pos = PrevChar(p, pos, end_pos);
    }
    // The character just before was no identifier character, so there is nothing to judge.
    if (earliest < 0) return 0;
    int initial = u8::IsIdentifierCharAtUtf8Pos(p, earliest, end_pos, 1);
    return initial < 0 ? -2 : initial;
}

// Recognizes '|digits|' directly after a name. In "x|3|" with `pos` 1 the closing bar is at 3 and
// the result is 4. Returns -1 when there is no such suffix and -2 with an exception set.
Py_ssize_t FindEndOfPossibleIndexSuffix(const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
    // The range is tested before the byte is read; the Python form relies on this and passes `pos`
    // through unchecked.
    if (pos < 0 || pos >= end_pos || utf8_ptr[pos] != '|') return -1;
    int after = IsAfterNameTok(utf8_ptr, pos, end_pos);
    if (after < 0) return -2;
    if (!after || pos + 1 >= end_pos) return -1;
    Py_ssize_t k = pos + 1;
    while (k < end_pos && IsAsciiDigit(static_cast<unsigned char>(utf8_ptr[k]))) ++k;
    if (k == pos + 1 || k >= end_pos || utf8_ptr[k] != '|') return -1;
    return k + 1;
}

// Two leading underscores make a name private unless it also ends in two and has at least five
// characters: "__x" gives 1 and "__x__" gives 0. Under five characters the leading and trailing
// pairs overlap or leave nothing between them, so "____" gives 1. Returns -2 with an exception
// set.
int IsPrivateName(PyObject *name) {
    PyRtRef s(AsStr(name));
    if (!s) return -2;
    if (s.get() == Py_None) return RaiseNoneAttr("startswith"), -2;
    Py_ssize_t n = PyUnicode_GET_LENGTH(s.get());
    if (n < 2 || PyUnicode_READ_CHAR(s.get(), 0) != '_' || PyUnicode_READ_CHAR(s.get(), 1) != '_')
        return 0;
    bool dunder_end =
        PyUnicode_READ_CHAR(s.get(), n - 1) == '_' && PyUnicode_READ_CHAR(s.get(), n - 2) == '_';
    return !dunder_end || n < 5;
}

// Needs an underscore at the start position followed by some other character: "_x" gives 1, "__x"
// and a lone "_" give 0. With start 2, "a._b" gives 1. Returns -2 with an exception set.
int IsSemiPrivateName(PyObject *name, const OptStartPos *opt) {
    Py_ssize_t start = opt && opt->n > 0 ? opt->start_pos : 0;
    Py_ssize_t n = PyObject_Size(name);
    if (n < 0) return -2;
    if (n - start < 2) return 0;
    Py_ssize_t c0 = u8::OrdAt(name, start);
    if (c0 == -1 && PyErr_Occurred()) return -2;
    if (c0 != '_') return 0;
    Py_ssize_t c1 = u8::OrdAt(name, start + 1);
    if (c1 == -1 && PyErr_Occurred()) return -2;
    return c1 != '_';
}

// An empty slice gives 1, since no character in it differs from a dot.
int AllDotsInSlice(PyObject *s, Py_ssize_t start, Py_ssize_t end) {
    for (Py_ssize_t i = start; i < end; ++i) {
        Py_ssize_t c = u8::OrdAt(s, i);
        if (c == -1 && PyErr_Occurred()) return -2;
        if (c != '.') return 0;
    }
    return 1;
}

// Returns the first index in the range whose id equals `to_find`, -1 when there is none and -2
// with an exception set. With `non_nested`, ids inside brackets are passed over: in [7, 1, 8, 1] a
// search for 1 gives 3, without it 1. `opt->n` tells how many of the options count; the others
// take their defaults.
Py_ssize_t NextMatchingTokTypeIndex(PyObject *tok_type_list, Py_ssize_t to_find,
                                    const OptTokTypeIndex *opt) {
    if (tok_type_list == Py_None) return PyRt_RaiseNoLen(tok_type_list), -2;
    if (!PyList_Check(tok_type_list)) return PyRt_RaiseExpected("list", tok_type_list), -2;
    Py_ssize_t start = opt && opt->n > 0 ? opt->start_i : 0;
    Py_ssize_t end = opt && opt->n > 1 ? opt->end_i : PY_SSIZE_T_MAX;
    bool non_nested = opt && opt->n > 2 && opt->non_nested;
    Py_ssize_t depth = 0;
    for (Py_ssize_t i = start;; ++i) {
        // The size is read again each round because converting an item to a number may run Python
        // code that changes the list.
        Py_ssize_t n = PyList_GET_SIZE(tok_type_list);
        if (i >= (end < n ? end : n)) return -1;
        Py_ssize_t k = i < 0 ? i + n : i;
        if (k < 0) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return -2;
        }
        long id = PyLong_AsLong(PyList_GET_ITEM(tok_type_list, k));
        if (id == -1 && PyErr_Occurred()) return -2;
        // The match is tested before the depth changes, so an opening bracket at depth 0 can
        // itself be found.
        if (id == to_find && depth == 0) return i;
        if (non_nested && id < 64) {
            if (id == 7 || id == 9 || id == 26 || id == 61)
                ++depth;
            else if (id == 8 || id == 10 || id == 27 || id == 63)
                --depth;
        }
    }
}

// JoinTokens' spacing, one token at a time: a blank between a token that
// ends in a name byte and one that starts with one, and after a ':' that
// follows something; comments and error tokens are left out.
struct TokenJoin {
    // Whether the last non-empty token ended in a name byte, left-out tokens included.
    bool flag = false;
    // Whether a token has reached the output yet; until then no blank is added.
    bool written = false;
};

// Writes the token p[0:n) as the join continues to `out` (room for n + 2
// bytes); returns the bytes written.
static Py_ssize_t JoinNextToken(TokenJoin *j, const char *p, Py_ssize_t n, char *out) {
    // An empty token changes no state, and returning here keeps the read of p[n - 1] below within
    // the token.
    if (n == 0) return 0;
    Py_ssize_t w = 0;
    if (p[0] != '#' && !StartsWith(p, n, "<errortoken>", 12)) {
        if (j->written && j->flag && IsNameByte(static_cast<unsigned char>(p[0]))) out[w++] = ' ';
        memcpy(out + w, p, static_cast<size_t>(n));
        w += n;
        // The first byte decides, so any token that begins with ':' gets the blank. The tokens
        // "lambda", "x", ":", "y" come out as "lambda x: y".
        if (j->written && p[0] == ':') out[w++] = ' ';
        j->written = true;
    }
    j->flag = IsNameByte(static_cast<unsigned char>(p[n - 1]));
    return w;
}

// The tokens lie back to back in `text`, and `ends` holds the end offset of each, which is also
// the start of the next. "ab:c" with ends 1, 2, 3, 4 becomes "a b: c". A buffer of the text's
// length plus two bytes per token is enough.
Py_ssize_t JoinTokensInto(const char *text, const Py_ssize_t *ends, Py_ssize_t count, char *out) {
    if (count == 0) return 0;
    // This path does not look for "<errortoken>", so such a token is kept when it stands alone.
    if (count == 1) {
        // A lone token stands as it is, unless it is a comment.
        if (ends[0] > 0 && text[0] == '#') return 0;
        memcpy(out, text, static_cast<size_t>(ends[0]));
        return ends[0];
    }
    TokenJoin j;
    Py_ssize_t w = 0, start = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        w += JoinNextToken(&j, text + start, ends[i] - start, out + w);
        start = ends[i];
    }
    return w;
}

// Gives a new reference to the integer, or to `fail_value` when the text is not a number. Input
// without a length raises instead of giving `fail_value`.
PyObject *AsIntImpl(PyObject *digits, PyObject *fail_value) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    int have = Utf8View(digits, &p, &n);
    if (have < 0) return nullptr;
    if (!have) return PyRt_RaiseNoLen(digits), nullptr;
    // A single byte is settled without the general parser: a digit by its distance from '0',
    // anything else as a failure.
    if (n == 1) {
        if (IsAsciiDigit(static_cast<unsigned char>(p[0]))) return PyLong_FromLong(p[0] - '0');
        return Py_NewRef(fail_value);
    }
    PyObject *v = IntFromBytes(p, n);
    // On failure an ordinary error is cleared and replaced by `fail_value`. An error that is not
    // cleared stays set, and the null `v` is returned to report it.
    if (v || !ClearOrdinaryError()) return v;
    return Py_NewRef(fail_value);
}

// ---------------------------------------------------------------------------
// Python forms

namespace {

// The helpers report errors as -1 or -2; both are negative and become null with the exception left
// set.
PyObject *Truth(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

// When a pointer form reads at its first offset.
enum FirstOffset {
    kReadAlways,     // whatever its value
    kReadBeforeEnd,  // when it is before the second (else the form answers by itself)
    kGuarded,        // never outside 0..end: the form tests it first
};

// Buffer and two offsets of a pointer form; the second (an end) must lie
// within the buffer, the first as `first` says.
int PointerArgs(PyObject *const *argv, const char *const names[3], const char **p, Py_ssize_t *a,
                Py_ssize_t *b, FirstOffset first) {
    if (PyRt_IndexAsSsize(argv[1], a) < 0 || PyRt_IndexAsSsize(argv[2], b) < 0) return -1;
    Py_ssize_t n;
    if (BufferView(argv[0], names[0], p, &n) < 0) return -1;
    // An end equal to the buffer's length is allowed, as the end is exclusive.
    if (*b < 0 || *b > n) return RaiseOffset(names[2], *b, 0, n);
    // The first offset is checked only if the form would really use it to read, so a range that is
    // merely empty gets the helper's own answer, not an exception.
    bool check = first == kReadAlways || (first == kReadBeforeEnd && *a < *b);
    if (check && (*a < 0 || *a > n)) return RaiseOffset(names[1], *a, 0, n);
    return 0;
}

PyObject *py_SplitTrailers(PyObject *, PyObject *const *argv) {
    return SplitTrailers(argv[0]);
}

PyObject *py_AppendOneTrailer(PyObject *, PyObject *const *argv) {
    static const char *const names[3] = {"utf8_ptr", "start_pos", "end_pos"};
    const char *p = nullptr;
    Py_ssize_t a, b;
    // The list is argument 0, so the pointer arguments begin one place later.
    if (PointerArgs(argv + 1, names, &p, &a, &b, kReadBeforeEnd) < 0) return nullptr;
    return Truth(AppendOneTrailer(argv[0], p, a, b));
}

PyObject *py_IsSingleName(PyObject *, PyObject *const *argv) {
    static const char *const names[3] = {"utf8_ptr", "start_pos", "end_pos"};
    const char *p = nullptr;
    Py_ssize_t a, b;
    if (PointerArgs(argv, names, &p, &a, &b, kGuarded) < 0) return nullptr;
    return Truth(IsSingleNameImpl(p, a, b));
}

PyObject *py_IsSingleNameWithSuffixes(PyObject *, PyObject *const *argv) {
    Py_ssize_t start;
    if (PyRt_IndexAsSsize(argv[1], &start) < 0) return nullptr;
    // Only a negative start is refused; one past the end is left to the helper, which answers 0.
    if (start < 0) return RaiseOffset("start_pos", start, 0, PY_SSIZE_T_MAX), nullptr;
    return Truth(IsSingleNameWithSuffixes(argv[0], start));
}

// The first token's type rules out most other texts cheaply. Then the text must give exactly one
// token with the same bytes as the input, so any bytes outside the token, such as blanks around
// the name, give False.
PyObject *py_IsSingleNameToken(PyObject *, PyObject *const *argv) {
    PyRtRef b(AsUtf8(argv[0]));
    if (!b) return nullptr;
    int32_t t = qo::GetTokenType(b.get(), 0, 0);
    if (t == -1 && PyErr_Occurred()) return nullptr;
    if (t != kTokName) Py_RETURN_FALSE;
    PyRtRef toks(qo::Tokenize(b.get(), Py_None, Py_None, 0));
    if (!toks) return nullptr;
    if (!PyList_Check(toks.get()) || PyList_GET_SIZE(toks.get()) != 1) Py_RETURN_FALSE;
    Py_ssize_t n = 0;
    const char *tp = PyUnicode_AsUTF8AndSize(PyList_GET_ITEM(toks.get(), 0), &n);
    if (!tp) return nullptr;
    // The lengths are compared first, which keeps memcmp within both buffers.
    return PyBool_FromLong(n == PyBytes_GET_SIZE(b.get()) &&
                           memcmp(tp, PyBytes_AS_STRING(b.get()), n) == 0);
}

// Judges only tokens outside brackets and passes over what the brackets hold, so "a.b(c + d)[0]"
// is True while "a + b" fails at the '+'.
PyObject *py_IsAtomExpr(PyObject *, PyObject *const *argv) {
    PyRtRef b(AsUtf8(argv[0]));
    if (!b) return nullptr;
    PyRtRef tok_obj(
        PyObject_CallOneArg(reinterpret_cast<PyObject *>(qo::TokenizerType()), b.get()));
    if (!tok_obj) return nullptr;
    auto *tok = reinterpret_cast<qo::CStringTokenizer *>(tok_obj.get());
    int32_t prev = -1;
    for (bool first = true; !tok->fDone; first = false) {
        int32_t t = tok->fTokenID;
        // A closing bracket still has a prior nesting count above 0, so it is skipped along with
        // the contents.
        if (tok->fPriorNestingCount == 0) {
            if (first && (t == kTokPlus || t == kTokMinus)) {
                Py_ssize_t sign_end = tok->fEndPos;
                if (tok->vtab->Next(tok) < 0) return nullptr;
                // A leading sign is accepted only when a number touches it: "-1" passes, "- 1" and
                // "-x" do not. The pair then counts as one number token.
                if (tok->fDone || tok->fTokenID != kTokNumber || tok->fStartPos != sign_end)
                    Py_RETURN_FALSE;
                t = kTokNumber;
            } else if (IsOpenerTok(t) || t == kTokDot || t == kTokNumber || t == kTokString) {
            } else if (t == kTokName) {
                // A name may come first or directly after a dot. In "a(b)c" the token before 'c'
                // is ')', so the answer is False.
                if (!first && prev != kTokDot) Py_RETURN_FALSE;
            } else {
                Py_RETURN_FALSE;
            }
        }
        prev = t;
        if (tok->vtab->Next(tok) < 0) return nullptr;
    }
    Py_RETURN_TRUE;
}

PyObject *py_IsAfterNameTok(PyObject *, PyObject *const *argv) {
    static const char *const names[3] = {"utf8_ptr", "after_pos", "end_pos"};
    const char *p = nullptr;
    Py_ssize_t a, b;
    // The helper looks at the character before `after_pos` even when that is not below `end_pos`,
    // so the offset must be in range in every case.
    if (PointerArgs(argv, names, &p, &a, &b, kReadAlways) < 0) return nullptr;
    return Truth(IsAfterNameTok(p, a, b));
}

PyObject *py_FindEndOfPossibleIndexSuffix(PyObject *, PyObject *const *argv) {
    static const char *const names[3] = {"utf8_ptr", "pos", "end_pos"};
    const char *p = nullptr;
    Py_ssize_t a, b;
    if (PointerArgs(argv, names, &p, &a, &b, kGuarded) < 0) return nullptr;
    Py_ssize_t r = FindEndOfPossibleIndexSuffix(p, a, b);
    // -1 is a normal answer here and is passed on as an integer; only -2 stands for an exception.
    return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

// Follows the same rules as JoinTokensInto but takes a list of objects and builds bytes, with the
// lone token handled apart in the same way.
PyObject *py_JoinTokens(PyObject *, PyObject *const *argv) {
    PyObject *list = argv[0];
    if (!ArgIs(list, &PyList_Type, "tok_list")) return nullptr;
    if (list == Py_None) return PyRt_RaiseNoLen(list), nullptr;
    Py_ssize_t count = PyList_GET_SIZE(list);
    if (count == 0) return Py_NewRef(gEmptyBytes);
    if (count == 1) {
        PyObject *b = AsUtf8(PyList_GET_ITEM(list, 0));
        if (!b) return nullptr;
        if (b == Py_None) {
            Py_DECREF(b);
            return PyRt_RaiseNoLen(Py_None), nullptr;
        }
        if (PyBytes_GET_SIZE(b) > 0 && PyBytes_AS_STRING(b)[0] == '#') {
            Py_DECREF(b);
            return Py_NewRef(gEmptyBytes);
        }
        return b;
    }
    std::string out;
    TokenJoin join;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        // The item is held by its own reference while `p` points into its text, and every way out
        // of the loop body releases it.
        PyObject *item = Py_NewRef(PyList_GET_ITEM(list, i));
        const char *p = nullptr;
        Py_ssize_t n = 0;
        int have = Utf8View(item, &p, &n);
        if (have <= 0) {
            if (!have) PyRt_RaiseNoLen(item);
            Py_DECREF(item);
            return nullptr;
        }
        size_t at = out.size();
        // The string is first enlarged by the room JoinNextToken asks for, then cut back to what
        // was really written.
        out.resize(at + static_cast<size_t>(n) + 2);
        out.resize(at + static_cast<size_t>(JoinNextToken(&join, p, n, &out[at])));
        Py_DECREF(item);
    }
    return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

PyObject *py_TokenBytePartOfAlnum(PyObject *, PyObject *const *argv) {
    signed char c;
    if (PyRt_IndexAsChar(argv[0], &c) < 0) return nullptr;
    // The cast turns negative values into 128 to 255 before the byte is tested.
    return PyBool_FromLong(IsNameByte(static_cast<unsigned char>(c)));
}

PyObject *py_NextMatchingTokTypeIndex(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyList_Type, "tok_type_list")) return nullptr;
    Py_ssize_t to_find;
    // All three options are marked as given. An argument that was left out keeps the value set
    // here, which equals the helper's own default.
    OptTokTypeIndex opt = {3, 0, PY_SSIZE_T_MAX, 0};
    if (PyRt_IndexAsSsize(argv[1], &to_find) < 0) return nullptr;
    if (argv[2] && PyRt_IndexAsSsize(argv[2], &opt.start_i) < 0) return nullptr;
    if (argv[3] && PyRt_IndexAsSsize(argv[3], &opt.end_i) < 0) return nullptr;
    if (argv[4] && PyRt_AsTruth(argv[4], &opt.non_nested) < 0) return nullptr;
    // With a start of 0 or more every index found is also 0 or more, so a returned -1 can only
    // mean that nothing matched.
    if (opt.start_i < 0) return RaiseOffset("start_i", opt.start_i, 0, PY_SSIZE_T_MAX), nullptr;
    Py_ssize_t r = NextMatchingTokTypeIndex(argv[0], to_find, &opt);
    return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

PyObject *py_AllDotsInSlice(PyObject *, PyObject *const *argv) {
    Py_ssize_t start, end;
    if (PyRt_IndexAsSsize(argv[1], &start) < 0 || PyRt_IndexAsSsize(argv[2], &end) < 0)
        return nullptr;
    return Truth(AllDotsInSlice(argv[0], start, end));
}

PyObject *py_IsPrivateName(PyObject *, PyObject *const *argv) {
    return Truth(IsPrivateName(argv[0]));
}

PyObject *py_IsSemiPrivateName(PyObject *, PyObject *const *argv) {
    OptStartPos opt = {1, 0};
    if (argv[1] && PyRt_IndexAsSsize(argv[1], &opt.start_pos) < 0) return nullptr;
    return Truth(IsSemiPrivateName(argv[0], &opt));
}

PyObject *py_AsInt(PyObject *, PyObject *const *argv) {
    return AsIntImpl(argv[0], argv[1] ? argv[1] : Py_None);
}

}  // namespace

// Each form reads its arguments by position, so the order of names in a signature text must match
// the `argv` indexes in its function. A parameter with a default may arrive as null, which the
// forms test before use. PYRT_FUNC_END must stay last to close the table.
PyRtFunctionDef kExprTextFunctions[] = {
    PYRT_FUNC("_IsSingleName", "utf8_ptr, start_pos, end_pos", py_IsSingleName,
              "Whether the bytes start_pos to end_pos are one name token."),
    PYRT_FUNC(
        "IsSingleNameWithSuffixes", "b, start_pos", py_IsSingleNameWithSuffixes,
        "Whether the text from start_pos is a name with an optional index, subscripts and ':'."),
    PYRT_FUNC("IsSingleNameToken", "s", py_IsSingleNameToken,
              "Whether the text is exactly one name token."),
    PYRT_FUNC("IsAtomExpr", "s", py_IsAtomExpr,
              "Whether the text is an atom followed by trailers, outside brackets."),
    PYRT_FUNC("_AppendOneTrailer", "trailer_list, utf8_ptr, start_pos, end_pos",
              py_AppendOneTrailer,
              "Appends one trimmed piece of SplitTrailers when it has a trailer's form."),
    PYRT_FUNC("SplitTrailers", "s", py_SplitTrailers,
              "[first part, trailers...] of an expression text, or None."),
    PYRT_FUNC("IsAfterNameTok", "utf8_ptr, after_pos, end_pos", py_IsAfterNameTok,
              "Whether a name token ends just before after_pos."),
    PYRT_FUNC("FindEndOfPossibleIndexSuffix", "utf8_ptr, pos, end_pos",
              py_FindEndOfPossibleIndexSuffix,
              "Offset after the index suffix that begins at pos after a name, or -1."),
    PYRT_FUNC("_TokenBytePartOfAlnum", "b", py_TokenBytePartOfAlnum,
              "Whether the byte is an ASCII letter, digit or '_'."),
    PYRT_FUNC("JoinTokens", "tok_list", py_JoinTokens,
              "Tokens joined into compact text, as bytes."),
    PYRT_FUNC("NextMatchingTokTypeIndex",
              "tok_type_list, to_find, start_i=0, end_i=9223372036854775807, non_nested=False",
              py_NextMatchingTokTypeIndex, "Index of the next token id equal to to_find, or -1."),
    PYRT_FUNC("AllDotsInSlice", "s, start, end", py_AllDotsInSlice,
              "Whether every character from start to end is '.'."),
    PYRT_FUNC("IsPrivateName", "name", py_IsPrivateName, "Whether the name is private ('__x')."),
    PYRT_FUNC("IsSemiPrivateName", "name, start_pos=0", py_IsSemiPrivateName,
              "Whether the name is semi-private ('_x') from start_pos."),
    PYRT_FUNC("AsInt", "digits, fail_value=None", py_AsInt,
              "The integer of a digits text, or fail_value."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
