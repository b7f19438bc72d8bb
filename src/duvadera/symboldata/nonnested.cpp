// duvadera.symboldata: non-nested scanning. A separator counts only at
// bracket count 0 and outside string literals; the scan itself is the
// tokenizer module's (FindNextNonNestedStruct and its string-literal end).
#include "duvadera/symboldata/internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdlib>

namespace duvadera::symboldata::impl {

// ---------------------------------------------------------------------------
// Scans over views

Py_ssize_t FindNonNested(const char *p, Py_ssize_t start, Py_ssize_t end, const char *find,
                         Py_ssize_t find_len) {
    // The count begins at 0 at start, so a bracket opened before start is not seen: in "a(b,c)" a
    // search for "," from offset 2 finds offset 3. Offsets are relative to p and not to start. The
    // result is -1 for no match and -2 for an error.
    qo::tNonNestedStruct s;
    ScanInit(&s, p, find, find_len, start, end);
    return qo::FindNext(&s);
}

Py_ssize_t FindLastNonNestedByte(const char *p, Py_ssize_t start, Py_ssize_t end, char c) {
    // A new search from after a match starts at count 0, as the one scan
    // continuing from there does: the matched byte is no bracket or quote
    // seen at count 0.
    qo::tNonNestedStruct s;
    // One struct serves the whole loop, so the text is passed over once. For "a.b.c" and '.',
    // FindNext gives 1, then 3, then no match, and 3 is returned.
    ScanInit(&s, p, &c, 1, start, end);
    Py_ssize_t last = -1;
    for (;;) {
        Py_ssize_t r = qo::FindNext(&s);
        if (r == -2) return -2;
        if (r < 0) return last;
        last = r;
    }
}

// The rules depend on the mode. With assertions on, both offsets must lie in 0 to len and a breach
// is an assertion error. With them off, the test is for a negative start alone and raises
// ValueError. Callers get 0 when the range is accepted.
int CheckScanRange(Py_ssize_t start, Py_ssize_t end, Py_ssize_t len) {
    if (PyRt_AssertionsEnabled()) {
        if (start < 0 || start > len || end < 0 || end > len) return PyRt_RaiseAssertion(nullptr);
        return 0;
    }
    if (start < 0) {
        PyErr_Format(PyExc_ValueError, "start %zd must not be negative", start);
        return -1;
    }
    return 0;
}

Py_ssize_t FindInView(const char *p, Py_ssize_t len, const char *find, Py_ssize_t find_len,
                      Py_ssize_t start, Py_ssize_t end, bool reverse) {
    (void)len;
    Py_ssize_t r = FindNonNested(p, start, end, find, find_len);
    // A forward search ends here, and so does any search without a first match or with an error,
    // so last below always begins as a real match.
    if (!reverse || r < 0) return r;
    // Each later scan starts one byte after the last match, with its own
    // count, and may find an overlapping match.
    Py_ssize_t last = r;
    // A match on the last byte leaves nothing to scan. For "aa" in "aaa" the matches are 0 and
    // then 1; the scan from 2 finds none, and the result is 1.
    while (last < end - 1) {
        r = FindNonNested(p, last + 1, end, find, find_len);
        if (r == -2) return -2;
        if (r < 0) break;
        last = r;
    }
    return last;
}

// The searched bytes of a find: exactly bytes; "expected bytes, X found".
static int SearchedBytes(PyObject *s, const char **p, Py_ssize_t *n) {
    // The pointer handed out belongs to s, so the caller must keep s alive through the scan. A
    // bytes subclass passes as well.
    if (s == Py_None || !PyBytes_Check(s)) {
        PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(s)->tp_name);
        return -1;
    }
    *p = PyBytes_AS_STRING(s);
    *n = PyBytes_GET_SIZE(s);
    return 0;
}

// Turns the optional argument struct into plain values. n says how many leading fields were given:
// with n equal to 2, start and end are taken and reverse stays false. A null opt leaves all the
// defaults, where an end of -1 means the end of the text.
struct FindArgs {
    Py_ssize_t start = 0, end = -1;
    bool reverse = false;
    explicit FindArgs(const OptFind *opt) {
        if (opt && opt->n > 0) start = opt->start;
        if (opt && opt->n > 1) end = opt->end;
        if (opt && opt->n > 2) reverse = opt->reverse != 0;
    }
};

// The search once the text is a view of `len` bytes.
static Py_ssize_t FindWithArgs(const char *p, Py_ssize_t len, PyObject *s, const FindArgs &a) {
    // A negative end means the whole length and is not counted back as in a Python slice: for 10
    // bytes, both -2 and 50 become 10. Clamping comes before the range check, so an end that is
    // too large is not an error.
    Py_ssize_t end = a.end < 0 || a.end > len ? len : a.end;
    if (CheckScanRange(a.start, end, len) < 0) return -2;
    const char *find;
    Py_ssize_t find_len;
    if (SearchedBytes(s, &find, &find_len) < 0) return -2;
    return FindInView(p, len, find, find_len, a.start, end, a.reverse);
}

// The result is -2 with an exception set, -1 for no match, or a byte offset. None is reported as
// having no length, other wrong types as a type mismatch.
Py_ssize_t NonNestedFindBytes(PyObject *text_bytes, PyObject *s_bytes, const OptFind *opt) {
    if (text_bytes == Py_None) return PyRt_RaiseNoLen(text_bytes), -2;
    if (!PyBytes_Check(text_bytes)) return PyRt_RaiseExpected("bytes", text_bytes), -2;
    return FindWithArgs(PyBytes_AS_STRING(text_bytes), PyBytes_GET_SIZE(text_bytes), s_bytes,
                        FindArgs(opt));
}

// Number of characters in the UTF-8 bytes p[0..n).
static Py_ssize_t CountChars(const char *p, Py_ssize_t n) {
    Py_ssize_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted; every other byte begins
    // a character. The three bytes of "é." give 2.
    for (Py_ssize_t i = 0; i < n; ++i) count += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
    return count;
}

// The search runs over the UTF-8 forms of both arguments. start and end are applied to those
// bytes; just the result is turned into a character offset, and that only for a non-ASCII str.
Py_ssize_t NonNestedFind(PyObject *text, PyObject *s, const OptFind *opt) {
    const char *p = nullptr, *sp = nullptr;
    Py_ssize_t n = 0, sn = 0;
    int have_text = Utf8View(text, &p, &n);
    if (have_text < 0) return -2;
    if (!have_text) return PyRt_RaiseNoLen(text), -2;
    int have_s = Utf8View(s, &sp, &sn);
    if (have_s < 0) return -2;
    // Each branch below leaves s_bytes as an owned reference, so one Py_DECREF after the search
    // suits them all. A missing s stays None and is refused in SearchedBytes, after the range
    // check.
    PyObject *s_bytes = Py_None;
    if (have_s) {
        s_bytes = PyBytes_CheckExact(s) ? Py_NewRef(s) : PyBytes_FromStringAndSize(sp, sn);
        if (!s_bytes) return -2;
    } else {
        Py_INCREF(s_bytes);
    }
    Py_ssize_t r = FindWithArgs(p, n, s_bytes, FindArgs(opt));
    Py_DECREF(s_bytes);
    // Negative results are codes and offset 0 is the same in both units, so neither is converted.
    // More bytes than characters means non-ASCII text: "." in "é.x" is found at byte 2, and the
    // two bytes before it count as 1 character.
    if (r > 0 && PyUnicode_CheckExact(text) && n > PyUnicode_GET_LENGTH(text)) r = CountChars(p, r);
    return r;
}

// Returns where the unit beginning at pos ends: one plain byte, a whole string literal, or a
// bracketed group. "(a)b" from 0 goes through counts 1, 1, 0 and returns 3. A bracket that is
// never balanced gives end_pos, and a tokenizer error gives -1.
Py_ssize_t _NonInlineNextNonNestedUtf8PtrIndex(const char *utf8_ptr, Py_ssize_t pos,
                                               Py_ssize_t end_pos) {
    int count = 0;
    while (pos < end_pos) {
        char c = utf8_ptr[pos];
        Py_ssize_t next = pos + 1;
        if (c == '\'' || c == '"') {
            // For an f-string the tokenizer is started at the prefix and not at the quote. In
            // fr"x" the quote is at 2 and literal becomes 0; for rf"x" the first test matches and
            // starts it at the f. The | 0x20 accepts capitals, and the tests on pos keep the reads
            // from going before the buffer.
            Py_ssize_t literal = pos;
            if (pos >= 1 && (utf8_ptr[pos - 1] | 0x20) == 'f')
                literal = pos - 1;
            else if (pos >= 2 && (utf8_ptr[pos - 1] | 0x20) == 'r' &&
                     (utf8_ptr[pos - 2] | 0x20) == 'f')
                literal = pos - 2;
            Py_ssize_t e = qo::GetTokenEndUtf8PtrAndLen(utf8_ptr, end_pos, literal, 0);
            if (e < 0) return -1;
            // A token that ends at or before the quote would make no progress, so the rest of the
            // range is taken as the unit.
            if (e <= pos) return end_pos;
            next = e;
        } else if (c == '(' || c == '[' || c == '{') {
            ++count;
        } else if (c == ')' || c == ']' || c == '}') {
            --count;
        }
        // The test comes after the whole step, so a plain byte met at count 0 returns at once,
        // while a literal inside brackets is passed over and the loop goes on.
        if (count == 0) return next;
        pos = next;
    }
    return end_pos;
}

// ---------------------------------------------------------------------------
// Splitting

DotParts::~DotParts() {
    // Both arrays move to the heap together in Grow, so comparing starts alone tells whether ends
    // has to be freed as well.
    if (starts != inline_starts) {
        std::free(starts);
        std::free(ends);
    }
}

// Doubles both arrays. The fields change only after both allocations succeed, so on failure the
// parts collected so far remain valid and the destructor still frees the right memory.
int DotParts::Grow() {
    Py_ssize_t cap = capacity * 2;
    auto *s = static_cast<Py_ssize_t *>(std::malloc(sizeof(Py_ssize_t) * cap));
    auto *e = static_cast<Py_ssize_t *>(std::malloc(sizeof(Py_ssize_t) * cap));
    if (!s || !e) {
        std::free(s);
        std::free(e);
        PyErr_NoMemory();
        return -1;
    }
    memcpy(s, starts, sizeof(Py_ssize_t) * count);
    memcpy(e, ends, sizeof(Py_ssize_t) * count);
    // The first growth leaves the inline arrays, which are part of the object and must not be
    // freed; later ones release the previous heap arrays.
    if (starts != inline_starts) {
        std::free(starts);
        std::free(ends);
    }
    starts = s;
    ends = e;
    capacity = cap;
    return 0;
}

// The bytes that decide how a scope name splits.
enum : unsigned char { kPlainByte, kDotByte, kOpenByte, kCloseByte, kQuoteByte };
// Bytes not named in the constructor, including those from 0x80 up, stay 0, so kPlainByte has to
// remain the first enumerator. A byte given a class here must also be recognised by
// SpecialBytes16, or the two builds of SplitDots would disagree.
static const struct ByteClasses {
    unsigned char of[256] = {};
    constexpr ByteClasses() {
        of[static_cast<unsigned char>('.')] = kDotByte;
        for (unsigned char c : {'(', '[', '{'}) of[c] = kOpenByte;
        for (unsigned char c : {')', ']', '}'}) of[c] = kCloseByte;
        for (unsigned char c : {'\'', '"'}) of[c] = kQuoteByte;
    }
} kByteClasses;

#if defined(__SSE2__)
// Bit k set when byte k of the 16 at p is a dot, a bracket or a quote.
static inline unsigned SpecialBytes16(const char *p) {
    // The load needs no alignment but reads a full 16 bytes, so the caller must make sure they
    // exist.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));  // "[" -> "{", "]" -> "}"
    // "(" is 0x28 and ")" is 0x29. Clearing the lowest bit turns both into 0x28, so one comparison
    // finds the pair.
    __m128i m = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))),
                               _mm_set1_epi8('('));  // "(" and ")"
    m = _mm_or_si128(m, _mm_cmpeq_epi8(folded, _mm_set1_epi8('{')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// Fills parts with start and end offsets of the pieces between dots outside brackets and literals.
// "a[b.c].d" gives 0 to 6 and 7 to 8. Empty pieces inside are kept, as in "a..b", but a final dot
// adds none. Empty text gives one empty piece.
int SplitDots(const char *p, Py_ssize_t n, DotParts *parts) {
    if (n == 0) return parts->Add(0, 0);
    // Brackets are counted here, as the non-nested scan counts them; from the
    // first quote on that scan goes on with the count reached, since string
    // literals have rules of their own.
    Py_ssize_t m = 0, quote = 0;
    // The depth may go below 0 after an unmatched closing bracket. A dot splits at exactly 0, so
    // such dots are passed over until the count is level again.
    int32_t depth = 0;
    auto step = [&](Py_ssize_t k) -> int {  // 1 at a quote, -1 on error
        switch (kByteClasses.of[static_cast<unsigned char>(p[k])]) {
        case kDotByte:
            if (depth != 0) return 0;
            if (parts->Add(m, k) < 0) return -1;
            m = k + 1;
            return 0;
        case kOpenByte:
            ++depth;
            return 0;
        case kCloseByte:
            --depth;
            return 0;
        case kQuoteByte:
            // Pieces found before the quote are already in parts, and m marks where the open piece
            // began. Both are carried on by the scan after the loop.
            quote = k;
            return 1;
        default:
            return 0;
        }
    };
    int r = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step: only the dots, brackets and quotes are looked at.
    // The last step reads the final sixteen bytes again (or a zero-padded copy
    // of a shorter text) and skips the bytes already seen.
    auto each = [&](unsigned bits, Py_ssize_t base) -> int {
        // bits &= bits - 1 drops the lowest set bit after __builtin_ctz has located it, so bytes
        // are handled from left to right, which the depth count needs. Bits 1010 visit byte 1 and
        // then byte 3.
        for (int got = 0; bits != 0; bits &= bits - 1)
            if ((got = step(base + __builtin_ctz(bits))) != 0) return got;
        return 0;
    };
    Py_ssize_t k = 0;
    for (; r == 0 && k + 16 <= n; k += 16) r = each(SpecialBytes16(p + k), k);
    if (r == 0 && k < n) {
        if (n >= 16) {
            const Py_ssize_t base = n - 16;
            // The two shifts clear the bits of bytes already handled; counting a bracket twice
            // would spoil the depth. With n = 20, k is 16 and base is 4, so the lowest 12 bits go
            // and bytes 16 to 19 remain.
            r = each(SpecialBytes16(p + base) >> (k - base) << (k - base), base);
        } else {
            // The zero padding sets no bits, so step is called for offsets below n alone and can
            // read them from p itself.
            char padded[16] = {};
            memcpy(padded, p, static_cast<size_t>(n));
            r = each(SpecialBytes16(padded), 0);
        }
    }
#else
    for (Py_ssize_t k = 0; r == 0 && k < n; ++k)
        if (kByteClasses.of[static_cast<unsigned char>(p[k])] != kPlainByte) r = step(k);
#endif
    if (r < 0) return -1;
    if (r > 0) {
        const char dot = '.';
        qo::tNonNestedStruct s;
        ScanInit(&s, p, &dot, 1, quote, n);
        // The brackets already open have to be handed over, or a dot inside them would split. In
        // "a['x.y'].b" the quote is at 2 with depth 1, so the first dot found is at 8 and the
        // pieces are 0 to 8 and 9 to 10.
        s.nesting = depth;
        for (;;) {
            Py_ssize_t found = qo::FindNext(&s);
            if (found == -2) return -1;
            if (found < 0) break;
            if (parts->Add(m, found) < 0) return -1;
            m = found + 1;
        }
    }
    return m < n ? parts->Add(m, n) : 0;
}

// a and b are byte offsets for a str result too. The strip helpers are handed the fresh object
// directly, even the null of a failed conversion, so ownership and the null case are theirs to
// handle.
static PyObject *MakePart(const char *p, Py_ssize_t a, Py_ssize_t b, bool as_str, bool strip) {
    if (as_str) {
        PyObject *s = StrFromUtf8(p, a, b);
        return strip ? StripStr(s) : s;
    }
    PyObject *bytes = BytesFromRange(p, a, b);
    return strip ? StripBytes(bytes) : bytes;
}

PyObject *SplitView(const char *p, Py_ssize_t start, Py_ssize_t end, char sep, bool as_str,
                    bool strip) {
    PyObject *list = PyList_New(0);
    if (!list) return nullptr;
    qo::tNonNestedStruct s;
    // One scan covers the range. For "a,f(b,c),d" it stops at 1 and 8, since the comma at 5 is
    // inside brackets, and the parts are "a", "f(b,c)" and "d".
    ScanInit(&s, p, &sep, 1, start, end);
    Py_ssize_t m = start;
    for (;;) {
        Py_ssize_t r = qo::FindNext(&s);
        if (r == -2) {
            Py_DECREF(list);
            return nullptr;
        }
        if (r < 0) break;
        PyObject *part = MakePart(p, m, r, as_str, strip);
        if (!part || PyList_Append(list, part) < 0) {
            Py_XDECREF(part);
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_Append takes its own reference, so the local one is dropped on success as it is
        // on failure.
        Py_DECREF(part);
        m = r + 1;
    }
    // A separator at the very end leaves no empty last part: "a,b," gives two parts, while "a,,b"
    // gives three. An empty range gives an empty list.
    if (m < end) {
        PyObject *part = MakePart(p, m, end, as_str, strip);
        if (!part || PyList_Append(list, part) < 0) {
            Py_XDECREF(part);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(part);
    }
    return list;
}

// The pool holds at most one object. Taking it leaves None behind, so a second caller before the
// release gets an object of its own. In both cases the caller owns the result, or gets null with
// the error.
PyObject *ObtainSearch() {
    PyObject *held = gNonNestedSearch;
    if (held && held != Py_None) {
        gNonNestedSearch = Py_NewRef(Py_None);
        return held;  // the pool's reference passes to the caller
    }
    return PyObject_CallNoArgs(reinterpret_cast<PyObject *>(qo::SearchType()));
}

// The slot is changed before the old object is released, because releasing it may run code that
// looks at the pool. If another object was put back in the meantime, it is replaced and dropped
// here.
void ReleaseSearch(PyObject *search) {
    PyObject *old = gNonNestedSearch;
    gNonNestedSearch = search;  // steals
    Py_XDECREF(old);
}

// Clears an object that a split used: it holds no text afterwards.
static void ClearUsedSearch(PyObject *search) {
    auto *s = reinterpret_cast<qo::CNonNestedSearch *>(search);
    // When neither field refers to a text there is no object to let go of, and zeroing the
    // embedded scan struct is enough.
    if (s->fSearchedBytes != Py_None || s->fSearchedStr != Py_None)
        qo::ClearSearch(s);
    else
        memset(&s->fSearch, 0, sizeof s->fSearch);
}

// Slice-like bounds over `n` units.
static Py_ssize_t SliceBound(Py_ssize_t v, Py_ssize_t n) {
    // For n = 5, -2 becomes 3, -9 becomes 0 and 9 becomes 5. Each bound is fitted into 0 to n by
    // itself; start and end are not put in order.
    if (v < 0) {
        v += n;
        return v < 0 ? 0 : v;
    }
    return v > n ? n : v;
}

// The text of a split: 1 for str, 0 for bytes or bytearray, -1 with the error.
static int SplitText(PyObject *text, const char **p, Py_ssize_t *nbytes, Py_ssize_t *nunits) {
    if (PyUnicode_CheckExact(text)) {
        *p = PyUnicode_AsUTF8AndSize(text, nbytes);
        // The UTF-8 form is held by the str object, so the pointer stays valid as long as text
        // does. The unit count is in characters here and in bytes for the other types.
        if (!*p) return -1;
        *nunits = PyUnicode_GET_LENGTH(text);
        return 1;
    }
    if (PyBytes_CheckExact(text) || PyByteArray_Check(text)) {
        BufferView(text, "text", p, nbytes);
        *nunits = *nbytes;
        return 0;
    }
    if (text == Py_None) return PyRt_RaiseNoLen(text);
    if (PyBytes_Check(text)) return PyRt_RaiseExpected("bytes", text);
    if (PyUnicode_Check(text)) return PyRt_RaiseExpected("unicode", text);
    // An object without a length fails with the error of its own length lookup; one that has a
    // length is reported as not being a str.
    if (PyObject_Size(text) < 0) return -1;
    return PyRt_RaiseExpected("unicode", text);
}

static PyObject *SplitWithByte(PyObject *text, char sep, Py_ssize_t start, Py_ssize_t end,
                               int strip) {
    const char *p = nullptr;
    Py_ssize_t nbytes = 0, nunits = 0;
    int as_str = SplitText(text, &p, &nbytes, &nunits);
    if (as_str < 0) return nullptr;
    // Empty text gives a list with one empty part, unlike an empty range of nonempty text, which
    // gives an empty list.
    if (nunits == 0) return Py_BuildValue("[O]", as_str ? gEmptyStr : gEmptyBytes);
    start = SliceBound(start, nunits);
    end = SliceBound(end, nunits);
    // The bounds count characters until here, and SplitView needs bytes. In "é,b" the character
    // index 2 becomes byte offset 3. Equal counts mean ASCII or bytes, where the two units agree.
    if (as_str && nbytes != nunits) {
        start = Utf8OffsetOfChar(text, start);
        end = Utf8OffsetOfChar(text, end);
    }
    PyObject *search = ObtainSearch();
    if (!search) return nullptr;
    PyObject *parts = SplitView(p, start, end, sep, as_str, strip != 0);
    if (!parts) {
        Py_DECREF(search);  // a failed split drops its search object
        return nullptr;
    }
    // Success leaves a cleared object in the pool. After a failure the None from ObtainSearch
    // stays there, and the next caller makes a new object.
    ClearUsedSearch(search);
    ReleaseSearch(search);
    return parts;
}

static int CheckSeparator(const char *p, Py_ssize_t n, char *sep) {
    // The length is in bytes, so a non-ASCII character of a str separator is refused because its
    // UTF-8 form takes at least two. An empty separator is refused by the same test.
    if (n != 1) {
        PyErr_SetString(PyExc_ValueError, "sep must be a single ascii char with ord() < 128");
        return -1;
    }
    *sep = p[0];
    return 0;
}

PyObject *NonNestedSplitImpl(PyObject *text, PyObject *sep_bytes, Py_ssize_t start, Py_ssize_t end,
                             int strip) {
    if (sep_bytes == Py_None) return PyRt_RaiseNoLen(sep_bytes), nullptr;
    if (!PyBytes_Check(sep_bytes)) return PyRt_RaiseExpected("bytes", sep_bytes), nullptr;
    char sep;
    if (CheckSeparator(PyBytes_AS_STRING(sep_bytes), PyBytes_GET_SIZE(sep_bytes), &sep) < 0)
        return nullptr;
    return SplitWithByte(text, sep, start, end, strip);
}

// sep's UTF-8 form as the one separator byte.
static int SeparatorOf(PyObject *sep, char *out) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    int have = Utf8View(sep, &p, &n);
    if (have < 0) return -1;
    if (!have) return PyRt_RaiseNoLen(sep);
    return CheckSeparator(p, n, out);
}

PyObject *NonNestedSplit(PyObject *text, PyObject *sep, const OptSplit *opt) {
    char c;
    if (SeparatorOf(sep, &c) < 0) return nullptr;
    Py_ssize_t start = opt && opt->n > 0 ? opt->start : 0;
    // The maximum stands for no limit; SliceBound later brings it down to the length of the text.
    Py_ssize_t end = opt && opt->n > 1 ? opt->end : PY_SSIZE_T_MAX;
    int strip = opt && opt->n > 2 ? opt->strip : 0;
    return SplitWithByte(text, c, start, end, strip);
}

PyObject *NonNestedSplitUnicode(PyObject *text, PyObject *sep, Py_ssize_t start, Py_ssize_t end,
                                int strip) {
    char c;
    if (SeparatorOf(sep, &c) < 0) return nullptr;
    return SplitWithByte(text, c, start, end, strip);
}

PyObject *NonNestedSplitBytes(PyObject *text, PyObject *sep, Py_ssize_t start, Py_ssize_t end,
                              int strip) {
    // The type of the parts follows from text in SplitText and not from the function called, so
    // the bytes form can share the str form's code.
    return NonNestedSplitUnicode(text, sep, start, end, strip);
}

// ---------------------------------------------------------------------------
// Python forms

namespace {

// An omitted argument arrives as a null pointer and takes the default. An explicit None is not
// null and goes through the index conversion.
int SsizeArg(PyObject *o, Py_ssize_t dflt, Py_ssize_t *out) {
    if (!o) {
        *out = dflt;
        return 0;
    }
    return PyRt_IndexAsSsize(o, out);
}

int TruthArg(PyObject *o, int *out) {
    if (!o) {
        *out = 0;
        return 0;
    }
    return PyRt_AsTruth(o, out);
}

PyObject *OffsetResult(Py_ssize_t r) {
    // -2 stands for an exception already set. -1 is an ordinary answer, no match, and reaches
    // Python as an int.
    return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

int FindOptArgs(PyObject *const *argv, OptFind *opt) {
    // All three fields are filled below, with defaults where the caller gave nothing, so the count
    // is 3 every time. The defaults have to agree with those in FindArgs and in the function
    // table.
    opt->n = 3;
    return SsizeArg(argv[2], 0, &opt->start) < 0 || SsizeArg(argv[3], -1, &opt->end) < 0 ||
                   TruthArg(argv[4], &opt->reverse) < 0
               ? -1
               : 0;
}

PyObject *py_NonNestedFindBytes(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "text_bytes") || !ArgIs(argv[1], &PyBytes_Type, "s_bytes"))
        return nullptr;
    OptFind opt;
    if (FindOptArgs(argv, &opt) < 0) return nullptr;
    return OffsetResult(NonNestedFindBytes(argv[0], argv[1], &opt));
}

PyObject *py_NonNestedFind(PyObject *, PyObject *const *argv) {
    OptFind opt;
    if (FindOptArgs(argv, &opt) < 0) return nullptr;
    return OffsetResult(NonNestedFind(argv[0], argv[1], &opt));
}

int SplitOptArgs(PyObject *const *argv, Py_ssize_t *start, Py_ssize_t *end, int *strip,
                 bool required) {
    // In this mode the arguments are mandatory and are converted without a null test, so the entry
    // in the function table must not give them defaults.
    if (required)
        return PyRt_IndexAsSsize(argv[2], start) < 0 || PyRt_IndexAsSsize(argv[3], end) < 0 ||
                       PyRt_AsTruth(argv[4], strip) < 0
                   ? -1
                   : 0;
    return SsizeArg(argv[2], 0, start) < 0 || SsizeArg(argv[3], PY_SSIZE_T_MAX, end) < 0 ||
                   TruthArg(argv[4], strip) < 0
               ? -1
               : 0;
}

PyObject *py_NonNestedSplit(PyObject *, PyObject *const *argv) {
    OptSplit opt;
    opt.n = 3;
    if (SplitOptArgs(argv, &opt.start, &opt.end, &opt.strip, false) < 0) return nullptr;
    return NonNestedSplit(argv[0], argv[1], &opt);
}

PyObject *py_NonNestedSplitUnicode(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyUnicode_Type, "text") || !ArgIs(argv[1], &PyUnicode_Type, "sep"))
        return nullptr;
    Py_ssize_t start, end;
    int strip;
    if (SplitOptArgs(argv, &start, &end, &strip, true) < 0) return nullptr;
    return NonNestedSplitUnicode(argv[0], argv[1], start, end, strip);
}

PyObject *py_NonNestedSplitBytes(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "text") || !ArgIs(argv[1], &PyBytes_Type, "sep"))
        return nullptr;
    Py_ssize_t start, end;
    int strip;
    if (SplitOptArgs(argv, &start, &end, &strip, true) < 0) return nullptr;
    return NonNestedSplitBytes(argv[0], argv[1], start, end, strip);
}

PyObject *py_NonNestedSplitImpl(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[1], &PyBytes_Type, "sep_bytes")) return nullptr;
    Py_ssize_t start, end;
    int strip;
    if (SplitOptArgs(argv, &start, &end, &strip, true) < 0) return nullptr;
    return NonNestedSplitImpl(argv[0], argv[1], start, end, strip);
}

PyObject *py_CreateSinglePart(PyObject *, PyObject *const *argv) {
    Py_ssize_t start, end;
    int as_str, strip;
    if (PyRt_IndexAsSsize(argv[1], &start) < 0 || PyRt_IndexAsSsize(argv[2], &end) < 0 ||
        PyRt_AsTruth(argv[3], &as_str) < 0 || PyRt_AsTruth(argv[4], &strip) < 0)
        return nullptr;
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (BufferView(argv[0], "ptr", &p, &n) < 0) return nullptr;
    // Each offset may equal the length, since it marks a position between bytes: a 5-byte buffer
    // accepts 5 and refuses 6.
    if (start < 0 || start > n) return RaiseOffset("start_i", start, 0, n), nullptr;
    if (end < 0 || end > n) return RaiseOffset("end_i", end, 0, n), nullptr;
    return MakePart(p, start, end, as_str != 0, strip != 0);
}

PyObject *py_ObtainNonNestedSearch(PyObject *, PyObject *const *) {
    return ObtainSearch();
}

PyObject *py_ReleaseNonNestedSearch(PyObject *, PyObject *const *argv) {
    PyObject *s = argv[0];
    if (s != Py_None && !PyRt_ArgTypeTest(s, qo::SearchType(), false, "non_nested", false))
        return nullptr;
    // ReleaseSearch steals a reference and the argument is borrowed, so one is added first.
    // Passing None empties the pool.
    ReleaseSearch(Py_NewRef(s));
    Py_RETURN_NONE;
}

PyObject *py_NonInlineNextNonNestedUtf8PtrIndex(PyObject *, PyObject *const *argv) {
    static const char *names[3] = {"utf8_ptr", "pos", "end_pos"};
    const char *p = nullptr;
    Py_ssize_t pos, end_pos;
    if (pyforms::BufferArgs(argv, names, &p, &pos, &end_pos) < 0) return nullptr;
    Py_ssize_t r = _NonInlineNextNonNestedUtf8PtrIndex(p, pos, end_pos);
    // The error check goes with -1 so that the exception decides and not the number alone.
    if (r == -1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromSsize_t(r);
}

// One character of a str equal to `c`.
bool IsCharStr(PyObject *o, Py_UCS4 c) {
    return PyUnicode_Check(o) && PyUnicode_GET_LENGTH(o) == 1 && PyUnicode_READ_CHAR(o, 0) == c;
}

PyObject *py_FindStringEnd(PyObject *, PyObject *const *argv) {
    PyObject *text = argv[0];
    Py_ssize_t pos;
    // The default is a new int, while a given argument is borrowed and gets an extra reference
    // below, so that held can release either one.
    PyObject *pos_obj = argv[1] ? argv[1] : PyLong_FromLong(0);
    if (!argv[1] && !pos_obj) return nullptr;
    if (argv[1]) Py_INCREF(pos_obj);
    PyRtRef held(pos_obj);
    if (PyRt_IndexAsSsize(pos_obj, &pos) < 0) return nullptr;
    // The original index object is used, so text applies its own rules for negative and
    // out-of-range positions. Indexing bytes yields an int, which is no quote, so pos comes back
    // unchanged.
    PyObject *item = PyObject_GetItem(text, pos_obj);
    if (!item) return nullptr;
    bool quote = IsCharStr(item, '\'') || IsCharStr(item, '"');
    Py_DECREF(item);
    if (!quote) return PyLong_FromSsize_t(pos);
    Py_ssize_t r = qo::GetTokenEnd(text, pos, 0);
    if (r == -1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromSsize_t(r);
}

// Item i of a list by Python indexing (borrowed), or null with IndexError.
PyObject *ListItem(PyObject *list, Py_ssize_t i) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    Py_ssize_t k = i < 0 ? i + n : i;
    if (k < 0 || k >= n) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return PyList_GET_ITEM(list, k);
}

int BracketDelta(Py_UCS4 c) {
    if (c == '(' || c == '[' || c == '{') return 1;
    if (c == ')' || c == ']' || c == '}') return -1;
    return 0;
}

PyObject *py_FindNestingEnd(PyObject *, PyObject *const *argv) {
    PyObject *list = argv[0];
    if (!ArgIs(list, &PyList_Type, "tok_list")) return nullptr;
    if (list == Py_None) return PyRt_RaiseNoLen(list), nullptr;
    Py_ssize_t pos;
    if (PyRt_IndexAsSsize(argv[1], &pos) < 0) return nullptr;
    const Py_ssize_t n = PyList_GET_SIZE(list);
    Py_ssize_t count = 0;
    // Tokens are judged by their first character. For "(", "a", ")" from 0 the count goes 1, 1, 0
    // and the result is 2. A first token that is no bracket ends the search at pos itself, and an
    // unclosed bracket gives the list's length. ListItem lets a negative pos count from the end.
    for (Py_ssize_t i = pos; i < n; ++i) {
        PyObject *tok = ListItem(list, i);
        if (!tok) return nullptr;
        if (tok == Py_None) return PyRt_RaiseNoLen(tok), nullptr;
        if (!PyUnicode_CheckExact(tok)) return PyRt_RaiseExpected("unicode", tok), nullptr;
        if (PyUnicode_GET_LENGTH(tok) == 0) continue;
        count += BracketDelta(PyUnicode_READ_CHAR(tok, 0));
        if (count == 0) return PyLong_FromSsize_t(i);
    }
    return PyLong_FromSsize_t(n);
}

PyObject *py_FindNonNestedTokenInList(PyObject *, PyObject *const *argv) {
    int start;
    if (PyRt_IndexAsInt(argv[2], &start) < 0) return nullptr;
    PyRtRef tok(AsStr(argv[1]));
    if (!tok && PyErr_Occurred()) return nullptr;
    Py_ssize_t n = PyObject_Size(argv[0]);
    if (n < 0) return nullptr;
    Py_ssize_t count = 0;
    for (Py_ssize_t i = start; i < n; ++i) {
        PyObject *item = PySequence_GetItem(argv[0], i);
        if (!item) return nullptr;
        PyRtRef t(AsStr(item));
        Py_DECREF(item);
        if (!t) return nullptr;
        if (t.get() == Py_None) {
            PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
            return nullptr;
        }
        if (PyUnicode_GET_LENGTH(t.get()) == 0) {
            PyErr_SetString(PyExc_IndexError, "string index out of range");
            return nullptr;
        }
        // The count changes before the comparison, so a closing bracket that returns it to 0 can
        // match, while an opening one met at 0 cannot. In "f", "(", ",", ")", "," the search for
        // "," skips index 2 and returns 4.
        count += BracketDelta(PyUnicode_READ_CHAR(t.get(), 0));
        if (count == 0) {
            int eq = PyObject_RichCompareBool(t.get(), tok.get(), Py_EQ);
            if (eq < 0) return nullptr;
            if (eq) return PyLong_FromSsize_t(i);
        }
    }
    return PyLong_FromSsize_t(n);
}

PyObject *py_CountPriorSlashesUnicode(PyObject *, PyObject *const *argv) {
    PyObject *text = argv[0];
    if (!ArgIs(text, &PyUnicode_Type, "text")) return nullptr;
    if (text == Py_None) {
        PyErr_SetString(PyExc_ValueError, "text cannot be None");
        return nullptr;
    }
    Py_ssize_t i;
    if (PyRt_IndexAsSsize(argv[1], &i) < 0) return nullptr;
    if (i < 0) return RaiseOffset("i", i, 0, PyUnicode_GET_LENGTH(text)), nullptr;
    // The walk goes back from the character before i and stops at the first that is no backslash.
    // With i = 0 it does not start and gives 0. i may equal the length, but one more raises
    // IndexError.
    Py_ssize_t j = i - 1, count = 0;
    if (j >= PyUnicode_GET_LENGTH(text)) {
        PyErr_SetString(PyExc_IndexError, "string index out of range");
        return nullptr;
    }
    for (; j >= 0 && PyUnicode_READ_CHAR(text, j) == '\\'; --j) ++count;
    return PyLong_FromSsize_t(count);
}

}  // namespace

// The argv indexes in the functions above follow the order of these parameter lists, so the two
// must change together. NonNestedFind and NonNestedFindStr share one implementation.
PyRtFunctionDef kNonNestedFunctions[] = {
    PYRT_FUNC("_NonInlineNextNonNestedUtf8PtrIndex", "utf8_ptr, pos, end_pos",
              py_NonInlineNextNonNestedUtf8PtrIndex,
              "The byte index just after the unit that begins at pos."),
    PYRT_FUNC("NonNestedFindBytes", "text_bytes, s_bytes, start=0, end=-1, reverse=False",
              py_NonNestedFindBytes,
              "Offset of the first (or last) match outside brackets and string literals, or -1."),
    PYRT_FUNC("NonNestedFind", "text, s, start=0, end=-1, reverse=False", py_NonNestedFind,
              "As NonNestedFindBytes over UTF-8 text; a character offset for non-ASCII str text."),
    PYRT_FUNC("NonNestedFindStr", "text, s, start=0, end=-1, reverse=False", py_NonNestedFind,
              "As NonNestedFind."),
    PYRT_FUNC("NonNestedSplitUnicode", "text, sep, start, end, strip", py_NonNestedSplitUnicode,
              "Splits a str at a separator outside brackets and string literals."),
    PYRT_FUNC("NonNestedSplitBytes", "text, sep, start, end, strip", py_NonNestedSplitBytes,
              "Splits bytes at a separator outside brackets and string literals."),
    PYRT_FUNC("NonNestedSplit", "text, sep, start=0, end=9223372036854775807, strip=False",
              py_NonNestedSplit,
              "Splits text at a one-byte separator outside brackets and string literals."),
    PYRT_FUNC("_NonNestedSplitImpl", "text, sep_bytes, start, end, strip", py_NonNestedSplitImpl,
              "The split of NonNestedSplit with the separator as bytes."),
    PYRT_FUNC(
        "_CreateSinglePart", "ptr, start_i, end_i, as_str, strip", py_CreateSinglePart,
        "One part of a split: the bytes start_i to end_i, as str or bytes, optionally stripped."),
    PYRT_FUNC("FindStringEnd", "text, pos=0", py_FindStringEnd,
              "Index after the string literal that begins at pos, or pos."),
    PYRT_FUNC("_ObtainNonNestedSearch", "", py_ObtainNonNestedSearch,
              "Takes the pooled search object, or makes one."),
    PYRT_FUNC("_ReleaseNonNestedSearch", "non_nested", py_ReleaseNonNestedSearch,
              "Puts a search object (or None) into the pool."),
    PYRT_FUNC("FindNestingEnd", "tok_list, pos", py_FindNestingEnd,
              "Index of the token that closes the bracket opened at pos."),
    PYRT_FUNC("FindNonNestedTokenInList", "tok_list, tok, start", py_FindNonNestedTokenInList,
              "Index of the first token equal to tok at bracket count 0, or the list's length."),
    PYRT_FUNC("_CountPriorSlashesUnicode", "text, i", py_CountPriorSlashesUnicode,
              "Number of backslashes that end just before index i."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
