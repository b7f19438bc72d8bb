// Token functions and the string tokenizer of duvadera._quickops.
#include "duvadera/_quickops/internal.h"
#include "duvadera/utf8text.h"

#include <memory>
#include <vector>

namespace duvadera::_quickops {

namespace u8 = duvadera::utf8text;

namespace {

// UTF-8 length of s[start:end] (slice rules); -1 with an exception.
Py_ssize_t Utf8Len(PyObject *s, Py_ssize_t start, Py_ssize_t end) {
    const u8::OptRange range = {2, start, end};
    return u8::Utf8Len(s, &range);
}

// The bytes that a tokenizer without text points at.
const char kNoText[] = "";

PyObject *gSavedBytesTokenizer = nullptr;  // the one Tokenize reuses

// Reads on from an FSTRING_START to the FSTRING_END that closes it; false
// when the text ends first or a field nested too deeply cuts the f-string
// short. The state then holds the last token read.
bool ReadToFstringEnd(TokState *state, SrcBuffer *buffer) {
    int depth = 1;
    while (depth > 0) {
        NextToken(kPython3Ops, state, buffer);
        if (buffer->done) return false;
        if (state->id == kTokenId_FSTRING_START)
            ++depth;
        else if (state->id == kTokenId_FSTRING_END)
            --depth;
        else if (state->id == kTokenId_ERRORTOKEN && !TokStateInFstringField(state) &&
                 !TokStateInFstring(state))
            return false;  // a field nested too deeply ended every f-string
    }
    return true;
}

int32_t MapFstringId(int32_t id, int fstring_types_ok) {
    return (!fstring_types_ok && IsFstringToken(id)) ? kTokenId_STRING : id;
}

}  // namespace

int RaiseTextTooLong(Py_ssize_t nbytes) {
    PyErr_Format(PyExc_OverflowError,
                 "text of %zd bytes is too long to tokenize (the limit is %zd bytes)", nbytes,
                 kMaxTokenizedBytes);
    return -1;
}

int CheckPosition(const char *argname, Py_ssize_t pos, Py_ssize_t limit) {
    if (pos >= 0 && pos <= limit) return 0;
    PyErr_Format(PyExc_ValueError, "%s %zd is outside the text of %zd bytes", argname, pos, limit);
    return -1;
}

PyObject *py_NoReduce(PyObject *, PyObject *const *) {
    PyErr_SetString(PyExc_TypeError, "no default __reduce__ due to non-trivial __cinit__");
    return nullptr;
}

// ---------------------------------------------------------------------------
// Token type and token end

int32_t GetTokenTypeFromUtf8PtrImpl(const char *utf8_ptr, Py_ssize_t start_pos, Py_ssize_t end_pos,
                                    int fstring_types_ok) {
    if (end_pos < 0) end_pos = 0;
    if (start_pos < 0) start_pos = 0;
    if (start_pos > end_pos) start_pos = end_pos;
    int32_t id = GetIdForTokenStart(kPython3Ops, utf8_ptr + start_pos, utf8_ptr + end_pos);
    return MapFstringId(id, fstring_types_ok);
}

int32_t GetTokenTypeImpl(PyObject *s, Py_ssize_t start, int fstring_types_ok) {
    const char *p = u8::GetUtf8Ptr(s);
    if (p == nullptr) return -1;
    Py_ssize_t n = Utf8Len(s, 0, PY_SSIZE_T_MAX);
    if (n < 0) return -1;
    return GetTokenTypeFromUtf8PtrImpl(p, start, n, fstring_types_ok);
}

Py_ssize_t GetTokenEndUtf8PtrAndLenImpl(const char *utf8_ptr, Py_ssize_t remaining,
                                        Py_ssize_t start, int split_fstrings) {
    if (remaining < 0) remaining = 0;
    if (start < 0) start = 0;
    if (start > remaining) start = remaining;
    if (remaining - start > kMaxTokenizedBytes) return RaiseTextTooLong(remaining - start);
    SrcBuffer buffer;
    TokState state;
    InitSrcBuffer(&buffer, 0, utf8_ptr + start, utf8_ptr + remaining);
    InitTokState(&state);
    NextToken(kPython3Ops, &state, &buffer);
    if (state.end_pos == -1) return remaining;
    if (!split_fstrings && state.id == kTokenId_FSTRING_START) ReadToFstringEnd(&state, &buffer);
    return start + state.end_pos;
}

Py_ssize_t GetTokenEndImpl(PyObject *s, Py_ssize_t start, int split_fstrings) {
    Py_ssize_t nbytes = Utf8Len(s, 0, PY_SSIZE_T_MAX);
    if (nbytes < 0) return -1;
    const char *p = u8::GetUtf8Ptr(s);
    if (p == nullptr) return -1;
    if (!PyUnicode_Check(s)) return GetTokenEndUtf8PtrAndLenImpl(p, nbytes, start, split_fstrings);
    // A str: start and result are character offsets, taken like slice indices.
    Py_ssize_t nchars = PyUnicode_GET_LENGTH(s);
    if (start < 0) start += nchars;
    if (start < 0) start = 0;
    if (start > nchars) start = nchars;
    if (nchars == nbytes) return GetTokenEndUtf8PtrAndLenImpl(p, nbytes, start, split_fstrings);
    Py_ssize_t byte_start = Utf8Len(s, 0, start);
    if (byte_start < 0) return -1;
    Py_ssize_t byte_end = GetTokenEndUtf8PtrAndLenImpl(p, nbytes, byte_start, split_fstrings);
    if (byte_end < 0) return -1;
    return u8::CharOffsetForUtf8Offset(s, byte_end);
}

// ---------------------------------------------------------------------------
// CStringTokenizer

namespace {

CStringTokenizer *AsTokenizer(PyObject *o) {
    return reinterpret_cast<CStringTokenizer *>(o);
}

// Reads the next token into fTokenID, fStartPos and fEndPos (-1 when done),
// an f-string as one token unless it is split.
void ReadToken(CStringTokenizer *self) {
    TokState *state = &self->_fTokState;
    SrcBuffer *buffer = &self->_fSrcBuffer;
    NextToken(kPython3Ops, state, buffer);
    self->fDone = buffer->done;
    if (buffer->done) {
        self->fTokenID = -1;
        self->fStartPos = -1;
        self->fEndPos = -1;
        return;
    }
    int32_t id = state->id;
    int32_t start = state->start_pos;
    if (!self->fSplitFstrings && id == kTokenId_FSTRING_START)
        id = ReadToFstringEnd(state, buffer) ? kTokenId_STRING : kTokenId_ERRORTOKEN;
    self->fTokenID = id;
    self->fStartPos = start;
    self->fEndPos = state->end_pos;
}

int Tokenizer_NextImpl(CStringTokenizer *self) {
    switch (self->fTokenID) {
    case kTokenId_LPAR:
    case kTokenId_LSQB:
    case kTokenId_LBRACE:
        ++self->fPriorNestingCount;
        break;
    case kTokenId_RPAR:
    case kTokenId_RSQB:
    case kTokenId_RBRACE:
        --self->fPriorNestingCount;
        break;
    default:
        break;
    }
    ReadToken(self);
    return 0;
}

int Tokenizer_Next(CStringTokenizer *self);

int Tokenizer_InitWithImpl(CStringTokenizer *self, PyObject *s, int split_fstrings) {
    const char *text = nullptr;
    Py_ssize_t nbytes = 0;
    PyObject *as_bytes = Py_None, *as_str = Py_None;
    if (PyBytes_CheckExact(s)) {
        text = PyBytes_AS_STRING(s);
        nbytes = PyBytes_GET_SIZE(s);
        as_bytes = s;
    } else if (PyUnicode_CheckExact(s)) {
        text = PyUnicode_AsUTF8AndSize(s, &nbytes);
        if (text == nullptr) return -1;
        as_str = s;
    } else if (PyBytes_Check(s)) {
        return PyRt_RaiseExpected("bytes", s);
    } else if (PyUnicode_Check(s)) {
        return PyRt_RaiseExpected("unicode", s);
    }
    if (nbytes > kMaxTokenizedBytes) return RaiseTextTooLong(nbytes);
    Py_INCREF(as_bytes);
    Py_SETREF(self->fBytes, as_bytes);
    Py_INCREF(as_str);
    Py_SETREF(self->fStr, as_str);
    self->fDone = 0;
    self->fTokenID = -1;
    self->fStartPos = -1;
    self->fEndPos = -1;
    self->fPriorNestingCount = 0;
    self->fSplitFstrings = split_fstrings ? 1 : 0;
    InitTokState(&self->_fTokState);
    if (text == nullptr) {
        self->fDone = 1;
        InitSrcBuffer(&self->_fSrcBuffer, 0, kNoText, kNoText);
        return 0;
    }
    InitSrcBuffer(&self->_fSrcBuffer, 0, text, text + nbytes);
    return Tokenizer_Next(self);
}

PyObject *Tokenizer_CurrTokAsStrImpl(CStringTokenizer *self) {
    if (self->fEndPos == -1 || self->fDone) Py_RETURN_NONE;
    const SrcBuffer *buffer = &self->_fSrcBuffer;
    const Py_ssize_t text_len = buffer->end - buffer->start;
    if (self->fStartPos == 0 && self->fEndPos == text_len) {
        if (self->fStr != Py_None) return Py_NewRef(self->fStr);
        return u8::AsStr(self->fBytes, nullptr);
    }
    bool in_text = self->fStartPos >= 0 && self->fStartPos < self->fEndPos &&
                   self->fStartPos < text_len && self->fEndPos <= text_len;
    if (!in_text) {
        // Only an inconsistent state gets here; never read outside the text.
        if (PyRt_AssertionsEnabled()) {
            // One argument, the tuple, as `assert ok, (a, b, c)` would raise.
            PyObject *arg = Py_BuildValue("((Onn))", self->fBytes, self->fStartPos, self->fEndPos);
            if (arg != nullptr) {
                PyErr_SetObject(PyExc_AssertionError, arg);
                Py_DECREF(arg);
            }
            return nullptr;
        }
        return PyUnicode_New(0, 0);
    }
    return PyUnicode_DecodeUTF8(buffer->start + self->fStartPos, self->fEndPos - self->fStartPos,
                                "strict");
}

// The Python-visible methods run the native code; the table's slots below
// give a Python override on a subclass the call.
PyObject *py_Tokenizer_Next(PyObject *self, PyObject *const *) {
    if (Tokenizer_NextImpl(AsTokenizer(self)) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_Tokenizer_InitWith(PyObject *self, PyObject *const *argv) {
    int split = 0;
    if (argv[1] != nullptr && PyRt_AsTruth(argv[1], &split) < 0) return nullptr;
    if (Tokenizer_InitWithImpl(AsTokenizer(self), argv[0], split) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_Tokenizer_CurrTokAsStr(PyObject *self, PyObject *const *) {
    return Tokenizer_CurrTokAsStrImpl(AsTokenizer(self));
}

// 0, or -1 with the override's error.
int NoneResult(PyObject *r) {
    if (r == nullptr) return -1;
    Py_DECREF(r);
    return 0;
}

int Tokenizer_Next(CStringTokenizer *self) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "Next", py_Tokenizer_Next, return -1);
    if (ov) return NoneResult(PyRt_CallOverride(ov, nullptr));
    return Tokenizer_NextImpl(self);
}

int Tokenizer_InitWith(CStringTokenizer *self, PyObject *s, int split_fstrings) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "InitWith", py_Tokenizer_InitWith, return -1);
    if (ov)
        return NoneResult(PyRt_CallOverride(ov, "(OO)", s, split_fstrings ? Py_True : Py_False));
    return Tokenizer_InitWithImpl(self, s, split_fstrings);
}

PyObject *Tokenizer_CurrTokAsStr(CStringTokenizer *self) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "CurrTokAsStr", py_Tokenizer_CurrTokAsStr, return nullptr);
    if (ov) return PyRt_CallOverride(ov, nullptr);
    return Tokenizer_CurrTokAsStrImpl(self);
}

const CStringTokenizer_Table kTokenizerTable = {
    Tokenizer_Next,
    Tokenizer_InitWith,
    Tokenizer_CurrTokAsStr,
};

PyRtFunctionDef kTokenizerMethods[] = {
    PYRT_FUNC("Next", "", py_Tokenizer_Next, "Moves to the next token."),
    PYRT_FUNC("InitWith", "s, split_fstrings=False", py_Tokenizer_InitWith,
              "Starts tokenizing s and reads its first token."),
    PYRT_FUNC("CurrTokAsStr", "", py_Tokenizer_CurrTokAsStr,
              "Returns str instance for current token. Returns None if fDone"),
    PYRT_FUNC("__reduce__", "", py_NoReduce, nullptr),
    PYRT_FUNC("__reduce_ex__", "protocol", py_NoReduce, nullptr),
    PYRT_FUNC_END,
};

// A new or recycled object: no text, done.
int Tokenizer_OnNew(PyObject *o, PyObject *, PyObject *) {
    CStringTokenizer *self = AsTokenizer(o);
    self->fDone = 1;
    self->fTokenID = -1;
    self->fStartPos = -1;
    self->fEndPos = -1;
    InitTokState(&self->_fTokState);
    InitSrcBuffer(&self->_fSrcBuffer, 0, kNoText, kNoText);
    return 0;
}

int Tokenizer_init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "CStringTokenizer", 1, "s", "split_fstrings");
    PyObject *argv[2];
    int split = 0;
    if (PyRt_ParseInitArgs(&spec, args, kwds, argv) < 0 ||
        (argv[1] != nullptr && PyRt_AsTruth(argv[1], &split) < 0))
        return -1;
    return Tokenizer_InitWith(AsTokenizer(self), argv[0], split);
}

// The core's records, shown as dicts.
PyObject *Tokenizer_get_TokState(PyObject *o, void *) {
    const TokState *st = &AsTokenizer(o)->_fTokState;
    return Py_BuildValue("{s:i,s:i,s:i,s:i}", "id", st->id, "start_pos", st->start_pos, "end_pos",
                         st->end_pos, "complete", st->complete);
}

PyObject *BytesUpToNul(const char *p, const char *end) {
    if (p == nullptr || p >= end) return PyBytes_FromStringAndSize("", 0);
    const void *nul = std::memchr(p, 0, static_cast<size_t>(end - p));
    const char *stop = nul ? static_cast<const char *>(nul) : end;
    return PyBytes_FromStringAndSize(p, stop - p);
}

PyObject *Tokenizer_get_SrcBuffer(PyObject *o, void *) {
    const SrcBuffer *b = &AsTokenizer(o)->_fSrcBuffer;
    PyObject *start = BytesUpToNul(b->start, b->end);
    PyObject *end = BytesUpToNul(b->end, b->end);
    PyObject *next = BytesUpToNul(b->next, b->end);
    PyObject *r = nullptr;
    if (start && end && next)
        r = Py_BuildValue("{s:i,s:O,s:O,s:O,s:i}", "start_pos", b->start_pos, "start", start, "end",
                          end, "next", next, "done", b->done);
    Py_XDECREF(start);
    Py_XDECREF(end);
    Py_XDECREF(next);
    return r;
}

PyGetSetDef kTokenizerGetSet[] = {
    {"_fTokState", Tokenizer_get_TokState, nullptr, nullptr, nullptr},
    {"_fSrcBuffer", Tokenizer_get_SrcBuffer, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyRtField kTokenizerFields[] = {
    PYRT_FIELD(CStringTokenizer, fBytes, PYRT_F_BYTES, PYRT_F_READONLY),
    PYRT_FIELD(CStringTokenizer, fStr, PYRT_F_STR, PYRT_F_READONLY),
    PYRT_FIELD(CStringTokenizer, fDone, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CStringTokenizer, fTokenID, PYRT_F_INT32, PYRT_F_READONLY),
    PYRT_FIELD(CStringTokenizer, fStartPos, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(CStringTokenizer, fEndPos, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(CStringTokenizer, fSplitFstrings, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CStringTokenizer, fPriorNestingCount, PYRT_F_INT32, PYRT_F_READONLY),
    PYRT_FIELDS_END};

PYRT_FREELIST(gTokenizerFreeList, 10);

}  // namespace

PyTypeObject CStringTokenizer_TypeObj = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Its fields hold only a str or bytes, which can form no cycle.
PyRtClassDef kTokenizerClass = {
    .name = "CStringTokenizer",
    .size = sizeof(CStringTokenizer),
    .doc = "Walks a str or bytes text token by token.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CStringTokenizer, vtab),
    .table = &kTokenizerTable,
    .table_desc = &CStringTokenizer_Table_desc,
    .fields = kTokenizerFields,
    .methods = kTokenizerMethods,
    .on_new = Tokenizer_OnNew,
    .freelist = &gTokenizerFreeList,
    .flags = PYRT_CLASS_NO_GC,
    .slots = PYRT_CLASS_SLOTS(kTokenizerClass),
};

// ---------------------------------------------------------------------------
// Tokenize

namespace {

// Token texts. Most tokens are short ASCII texts that repeat all through a
// file (operators, keywords, the names in use), so Tokenize hands out shared
// str objects for them instead of making and later freeing one per token:
// one table per single ASCII byte, one per operator id, and a direct-mapped
// cache of recent short ASCII texts. A cache entry holds the token's bytes
// itself, so a lookup reads the table and not the str object.
PyObject *gByteTexts[128];
struct OpText {
    PyObject *text;  // null unless the id has an operator text of 2 or 3 bytes
    Py_ssize_t len;
    const char *bytes;
};
constexpr int32_t kOpIdLimit = kTokenId_EXCLAMATION + 1;
OpText gOpTexts[kOpIdLimit];
// The token ids as int objects (all of them are small ints).
constexpr int32_t kIdLimit = kTokenId_BACKSLASH + 1;
PyObject *gIdInts[kIdLimit];

constexpr Py_ssize_t kCachedTokenMax = 16;
constexpr uint64_t kHighBits = 0x8080808080808080u;
struct TokenCacheEntry {
    uint64_t words[2];  // the token's bytes, zero padded
    Py_ssize_t len;
    PyObject *text;  // an ASCII str of those bytes, or null
};
constexpr size_t kTokenCacheBits = 12;
TokenCacheEntry gTokenCache[size_t{1} << kTokenCacheBits];

// The low `n` bytes of a little-endian word (n from 0 to 8).
inline uint64_t LowBytes(uint64_t w, Py_ssize_t n) {
    return n >= 8 ? w : w & ((uint64_t{1} << (8 * n)) - 1);
}

// The str of the ASCII bytes p[0:n] (n at most kCachedTokenMax), shared
// through the cache; null with no error set when they are not all ASCII.
// `text_end` bounds what may be read past the token.
PyObject *CachedAsciiText(const char *p, Py_ssize_t n, const char *text_end) {
    uint64_t w[2] = {0, 0};
    if (text_end - p >= 16) {
        std::memcpy(w, p, sizeof w);
        w[1] = n > 8 ? LowBytes(w[1], n - 8) : 0;
        w[0] = LowBytes(w[0], n);
    } else {
        std::memcpy(w, p, static_cast<size_t>(n));
    }
    if (((w[0] | w[1]) & kHighBits) != 0) return nullptr;
    const uint64_t h =
        (w[0] * 0x9E3779B97F4A7C15u) ^ (w[1] * 0xBF58476D1CE4E5B9u) ^ static_cast<uint64_t>(n);
    TokenCacheEntry *e = &gTokenCache[(h * 0x94D049BB133111EBu) >> (64 - kTokenCacheBits)];
    if (e->len == n && e->words[0] == w[0] && e->words[1] == w[1] && e->text != nullptr)
        return Py_NewRef(e->text);
    PyObject *text = PyUnicode_New(n, 127);
    if (text == nullptr) return nullptr;
    std::memcpy(PyUnicode_DATA(text), p, static_cast<size_t>(n));
    Py_XSETREF(e->text, Py_NewRef(text));
    e->words[0] = w[0];
    e->words[1] = w[1];
    e->len = n;
    return text;
}

// The text of the tokenizer's current token, as CurrTokAsStr gives it.
PyObject *TokenText(CStringTokenizer *tok) {
    const SrcBuffer *buffer = &tok->_fSrcBuffer;
    const Py_ssize_t start = tok->fStartPos, n = tok->fEndPos - start;
    // A whole text is handed back as the object given; an inconsistent state
    // gets CurrTokAsStr's own answer.
    if (start <= 0 || n <= 0 || tok->fEndPos > buffer->end - buffer->start)
        return Tokenizer_CurrTokAsStrImpl(tok);
    const char *p = buffer->start + start;
    const unsigned char first = static_cast<unsigned char>(p[0]);
    if (n == 1 && first < 128) return Py_NewRef(gByteTexts[first]);
    const int32_t id = tok->fTokenID;
    if (id >= 0 && id < kOpIdLimit) {
        // One-byte operators took the byte table above.
        const OpText &op = gOpTexts[id];
        if (op.text != nullptr && op.len == n && p[0] == op.bytes[0] && p[1] == op.bytes[1] &&
            (n == 2 || p[2] == op.bytes[2]))
            return Py_NewRef(op.text);
    }
    if (n <= kCachedTokenMax) {
        PyObject *text = CachedAsciiText(p, n, buffer->end);
        if (text != nullptr || PyErr_Occurred()) return text;
    }
    return PyUnicode_DecodeUTF8(p, n, "strict");
}

// Start positions as int objects. Starts below kPosIntLimit (85% of the
// starts of installed packages) share objects kept once made, so that a
// start costs no allocation here and no deallocation when the list goes: at
// most 2 MB of ints and a table of 512 kB. They are made a block of
// consecutive positions at a time, which keeps the objects of neighbouring
// starts side by side in memory.
constexpr Py_ssize_t kPosIntLimit = Py_ssize_t{1} << 16;
constexpr Py_ssize_t kPosIntBlock = 1024;
PyObject **gPosInts = nullptr;  // kPosIntLimit slots, filled block by block

PyObject *PosInt(Py_ssize_t pos) {
    if (pos >= kPosIntLimit) return PyLong_FromSsize_t(pos);
    PyObject *&slot = gPosInts[pos];
    if (slot == nullptr) {
        const Py_ssize_t first = pos - pos % kPosIntBlock;
        for (Py_ssize_t i = first; i < first + kPosIntBlock; ++i) {
            if (gPosInts[i] != nullptr) continue;
            gPosInts[i] = PyLong_FromSsize_t(i);
            if (gPosInts[i] == nullptr) return nullptr;
        }
    }
    return Py_NewRef(slot);
}

PyObject *IdInt(int32_t id) {
    if (id >= 0 && id < kIdLimit) return Py_NewRef(gIdInts[id]);
    return PyLong_FromLong(id);
}

// The entries of one Tokenize call, gathered before any list is touched, so
// that each list grows once and each start and id object is made as it is
// stored. Kept between calls so that their memory is reused; a call that
// finds them taken (a re-entrant call from a finaliser, say) makes its own.
struct TokenScratch {
    std::vector<PyObject *> texts;  // owned references
    std::vector<int32_t> starts;
    std::vector<int32_t> ids;

    // Room for one more token's entries; throws before any object is made.
    void Reserve() {
        if (texts.size() < texts.capacity() && starts.size() < starts.capacity() &&
            ids.size() < ids.capacity())
            return;
        const size_t n = 2 * texts.size() + 1024;
        texts.reserve(n);
        starts.reserve(n);
        ids.reserve(n);
    }

    void Clear() {
        // The shutdown unwind of a thread that lost the interpreter must not
        // touch the objects; they are left behind.
        if (!PyRt_ThreadMayNotRun())
            for (PyObject *o : texts) Py_DECREF(o);
        texts.clear();
        starts.clear();
        ids.clear();
    }
    ~TokenScratch() { Clear(); }
};
TokenScratch *gScratch = nullptr;
// Scratch memory for more entries than this (1 MB) is given back after the
// call: only the largest files have more tokens.
constexpr size_t kScratchKeep = size_t{1} << 16;

// Room for k more items at the end of an exact list, without touching the
// items it holds. The public ways to grow a list by k go through a k-item
// sequence and reference each item twice more; for the long lists made here
// that temporary costs more than the whole token loop (fresh memory every
// call). So the item array grows as CPython's own list_resize grows it:
// PyMem_Realloc to exactly the size needed (a later append over-allocates as
// usual). A list being sorted (allocated -1) gets a new array, which the sort
// then reports as a change, as it would for any append. The size is left as
// it is: the new places lie beyond it until they are filled.
static_assert(PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030D0000,
              "the list layout of CPython 3.11 and 3.12");
int ReserveTail(PyObject *list, Py_ssize_t k) {
    PyListObject *l = reinterpret_cast<PyListObject *>(list);
    const Py_ssize_t need = Py_SIZE(l) + k;
    if (need <= l->allocated) return 0;
    if (static_cast<size_t>(need) > PY_SSIZE_T_MAX / sizeof(PyObject *)) {
        PyErr_NoMemory();
        return -1;
    }
    void *items = PyMem_Realloc(l->ob_item, static_cast<size_t>(need) * sizeof(PyObject *));
    if (items == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    l->ob_item = static_cast<PyObject **>(items);
    l->allocated = need;
    return 0;
}

// Appends k new items to `list`: item(i) gives each as a new reference or
// null with an exception. No Python code runs while the places are filled;
// on failure the list keeps the items appended before it.
template <typename ItemFn>
int ExtendList(PyObject *list, Py_ssize_t k, ItemFn item) {
    if (k == 0) return 0;
    if (ReserveTail(list, k) < 0) return -1;
    PyListObject *l = reinterpret_cast<PyListObject *>(list);
    for (Py_ssize_t i = 0; i < k; ++i) {
        PyObject *v = item(i);
        if (v == nullptr) return -1;
        l->ob_item[Py_SIZE(l)] = v;
        Py_SET_SIZE(l, Py_SIZE(l) + 1);
    }
    return 0;
}

// Hands the gathered starts and ids to their lists (one list may take both,
// each start followed by its id).
int ExtendStartsAndIds(PyObject *start_list, PyObject *tok_type_list, const TokenScratch &s) {
    const Py_ssize_t k = static_cast<Py_ssize_t>(s.starts.size());
    if (start_list != Py_None && start_list == tok_type_list)
        return ExtendList(start_list, 2 * k, [&s](Py_ssize_t i) {
            const size_t t = static_cast<size_t>(i / 2);
            return i % 2 == 0 ? PosInt(s.starts[t]) : IdInt(s.ids[t]);
        });
    if (start_list != Py_None && ExtendList(start_list, k, [&s](Py_ssize_t i) {
                                     return PosInt(s.starts[static_cast<size_t>(i)]);
                                 }) < 0)
        return -1;
    if (tok_type_list != Py_None && ExtendList(tok_type_list, k, [&s](Py_ssize_t i) {
                                        return IdInt(s.ids[static_cast<size_t>(i)]);
                                    }) < 0)
        return -1;
    return 0;
}

// The token loop of Tokenize. On failure the result is dropped, and the two
// lists still get the entries of the tokens before the failing one, as
// appending token by token would have left them.
PyObject *CollectTokens(CStringTokenizer *tok, PyObject *start_list, PyObject *tok_type_list,
                        TokenScratch *scratch) {
    bool failed = false;
    while (!tok->fDone) {
        scratch->Reserve();
        PyObject *text = TokenText(tok);
        if (text == nullptr) {
            failed = true;
            break;
        }
        scratch->texts.push_back(text);
        scratch->starts.push_back(static_cast<int32_t>(tok->fStartPos));
        scratch->ids.push_back(tok->fTokenID);
        ReadToken(tok);
    }
    if (failed) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        if (ExtendStartsAndIds(start_list, tok_type_list, *scratch) < 0) {
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(tb);
        } else {
            PyErr_Restore(type, value, tb);
        }
        return nullptr;
    }
    // The result takes the references of the texts over.
    std::vector<PyObject *> &texts = scratch->texts;
    PyObject *result = PyList_New(0);
    if (result == nullptr ||
        ExtendList(result, static_cast<Py_ssize_t>(texts.size()),
                   [&texts](Py_ssize_t i) { return texts[static_cast<size_t>(i)]; }) < 0) {
        Py_XDECREF(result);
        return nullptr;
    }
    texts.clear();
    if (ExtendStartsAndIds(start_list, tok_type_list, *scratch) < 0) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

}  // namespace

PyObject *TokenizeImpl(PyObject *s, PyObject *start_list, PyObject *tok_type_list,
                       int split_fstrings) {
    if (start_list == nullptr) start_list = Py_None;
    if (tok_type_list == nullptr) tok_type_list = Py_None;
    if (!PyRt_ArgTypeTest(start_list, &PyList_Type, true, "start_list", true)) return nullptr;
    if (!PyRt_ArgTypeTest(tok_type_list, &PyList_Type, true, "tok_type_list", true)) return nullptr;
    PyObject *result = nullptr;
    PYRT_CPP_GUARD_BEGIN
    // Taken out while in use, so that a re-entrant call gets its own.
    PyObject *tok_obj = gSavedBytesTokenizer;
    gSavedBytesTokenizer = nullptr;
    if (tok_obj == nullptr) {
        tok_obj = PyRt_InstanceNew(&kTokenizerClass, &CStringTokenizer_TypeObj, nullptr, nullptr);
        if (tok_obj == nullptr) return nullptr;
    }
    PyRtRef tok_ref(tok_obj);
    TokenScratch *scratch = gScratch;
    gScratch = nullptr;
    std::unique_ptr<TokenScratch> scratch_owner(scratch ? scratch : new TokenScratch());
    CStringTokenizer *tok = AsTokenizer(tok_obj);
    if (Tokenizer_InitWithImpl(tok, s, split_fstrings) == 0)
        result = CollectTokens(tok, start_list, tok_type_list, scratch_owner.get());
    scratch_owner->Clear();
    if (scratch_owner->texts.capacity() <= kScratchKeep && gScratch == nullptr)
        gScratch = scratch_owner.release();
    // A failed tokenizer is not kept.
    if (result != nullptr) Py_XSETREF(gSavedBytesTokenizer, tok_ref.release());
    PYRT_CPP_GUARD_END(nullptr)
    return result;
}

int InitTokenizeTexts() {
    for (int c = 0; c < 128; ++c) {
        if (gByteTexts[c] == nullptr) gByteTexts[c] = PyUnicode_FromOrdinal(c);
        if (gByteTexts[c] == nullptr) return -1;
    }
    const OpTable *ops = kPython3Ops;
    for (int32_t i = 0; i < ops->by_id_count; ++i) {
        const OpDefn &row = ops->by_id[i];
        const size_t len = std::strlen(row.text);
        if (row.id < 0 || row.id >= kOpIdLimit || len < 2 || len > 3) continue;
        OpText &op = gOpTexts[row.id];
        if (op.text != nullptr) continue;
        op.text = PyUnicode_FromString(row.text);
        if (op.text == nullptr) return -1;
        op.len = static_cast<Py_ssize_t>(len);
        op.bytes = row.text;
    }
    if (gPosInts == nullptr)
        gPosInts = static_cast<PyObject **>(PyMem_RawCalloc(kPosIntLimit, sizeof(PyObject *)));
    if (gPosInts == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    for (int32_t id = 0; id < kIdLimit; ++id) {
        if (gIdInts[id] == nullptr) gIdInts[id] = PyLong_FromLong(id);
        if (gIdInts[id] == nullptr) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Python-visible forms

namespace {

int SsizeArg(PyObject *o, Py_ssize_t dflt, Py_ssize_t *out) {
    if (o == nullptr) {
        *out = dflt;
        return 0;
    }
    return PyRt_IndexAsSsize(o, out);
}

int TruthArg(PyObject *o, int *out) {
    if (o == nullptr) {
        *out = 0;
        return 0;
    }
    return PyRt_AsTruth(o, out);
}

// The data of a bytes or bytearray object standing for a UTF-8 pointer.
int BufferArg(PyObject *o, const char **data, Py_ssize_t *size) {
    if (PyBytes_Check(o)) {
        *data = PyBytes_AS_STRING(o);
        *size = PyBytes_GET_SIZE(o);
        return 0;
    }
    if (PyByteArray_Check(o)) {
        *data = PyByteArray_AS_STRING(o);
        *size = PyByteArray_GET_SIZE(o);
        return 0;
    }
    PyErr_Format(PyExc_TypeError, "expected bytes or bytearray, got %.200s", Py_TYPE(o)->tp_name);
    return -1;
}

PyObject *py_GetTokenType(PyObject *, PyObject *const *argv) {
    Py_ssize_t start;
    int ok;
    if (SsizeArg(argv[1], 0, &start) < 0 || TruthArg(argv[2], &ok) < 0) return nullptr;
    int32_t id = GetTokenTypeImpl(argv[0], start, ok);
    if (id == -1) return nullptr;
    return PyLong_FromLong(id);
}

PyObject *py_GetTokenTypeFromUtf8Ptr(PyObject *, PyObject *const *argv) {
    const char *data;
    Py_ssize_t size, start_pos, end_pos;
    int ok;
    // The conversions may run Python code that resizes a bytearray: its data
    // is taken only after them.
    if (BufferArg(argv[0], &data, &size) < 0 || PyRt_IndexAsSsize(argv[1], &start_pos) < 0 ||
        PyRt_IndexAsSsize(argv[2], &end_pos) < 0 || PyRt_AsTruth(argv[3], &ok) < 0 ||
        BufferArg(argv[0], &data, &size) < 0)
        return nullptr;
    if (CheckPosition("end_pos", end_pos, size) < 0) return nullptr;
    return PyLong_FromLong(GetTokenTypeFromUtf8PtrImpl(data, start_pos, end_pos, ok));
}

PyObject *py_Tokenize(PyObject *, PyObject *const *argv) {
    int split;
    if (TruthArg(argv[3], &split) < 0) return nullptr;
    return TokenizeImpl(argv[0], argv[1] ? argv[1] : Py_None, argv[2] ? argv[2] : Py_None, split);
}

PyObject *py_GetTokenEnd(PyObject *, PyObject *const *argv) {
    Py_ssize_t start;
    int split;
    if (PyRt_IndexAsSsize(argv[1], &start) < 0 || PyRt_AsTruth(argv[2], &split) < 0) return nullptr;
    Py_ssize_t end = GetTokenEndImpl(argv[0], start, split);
    if (end < 0) return nullptr;
    return PyLong_FromSsize_t(end);
}

PyObject *py_GetTokenEndUtf8PtrAndLen(PyObject *, PyObject *const *argv) {
    const char *data;
    Py_ssize_t size, remaining, start;
    int split;
    if (BufferArg(argv[0], &data, &size) < 0 || PyRt_IndexAsSsize(argv[1], &remaining) < 0 ||
        PyRt_IndexAsSsize(argv[2], &start) < 0 || PyRt_AsTruth(argv[3], &split) < 0 ||
        BufferArg(argv[0], &data, &size) < 0)  // as above
        return nullptr;
    if (CheckPosition("remaining", remaining, size) < 0 ||
        CheckPosition("start", start, remaining) < 0)
        return nullptr;
    Py_ssize_t end = GetTokenEndUtf8PtrAndLenImpl(data, remaining, start, split);
    if (end < 0) return nullptr;
    return PyLong_FromSsize_t(end);
}

}  // namespace

PyRtFunctionDef kTokenizerFunctions[] = {
    PYRT_FUNC("GetTokenType", "s, start=0, fstring_types_ok=False", py_GetTokenType,
              "The id of the token that would start at byte offset start."),
    PYRT_FUNC("GetTokenTypeFromUtf8Ptr", "utf8_ptr, start_pos, end_pos, fstring_types_ok",
              py_GetTokenTypeFromUtf8Ptr,
              "The id of the token that would start at start_pos of the first end_pos bytes."),
    PYRT_FUNC("Tokenize", "s, start_list=None, tok_type_list=None, split_fstrings=False",
              py_Tokenize, "The token texts of s, optionally with their starts and ids."),
    PYRT_FUNC("GetTokenEnd", "s, start, split_fstrings", py_GetTokenEnd,
              "The end of the token at start (characters for a str); len(s) when the token "
              "is incomplete."),
    PYRT_FUNC("GetTokenEndUtf8PtrAndLen", "utf8_ptr, remaining, start, split_fstrings",
              py_GetTokenEndUtf8PtrAndLen,
              "The end byte offset of the token at start; remaining when the token is "
              "incomplete."),
    PYRT_FUNC_END,
};

int InitTokenizer() {
    CStringTokenizer_TypeObj.tp_init = Tokenizer_init;
    CStringTokenizer_TypeObj.tp_getset = kTokenizerGetSet;
    return InitTokenizeTexts();
}

}  // namespace duvadera::_quickops
