// CScopeRecordSerializer: the record blob and the scopes-seen blob. A blob is
// its token table followed by its body; every string of the body is a run of
// token references, so names and dotted words that repeat are stored once.
//
// A blob is built in a C++ writer and handed out whole; the Python-visible
// state (fWriteBuffer, fTokens) is loaded into the writer first and holds
// what the table-only steps leave behind, so that their results start the
// next blob as they always have. Reading trusts nothing: the reader checks
// every length and reference, and the record reader turns every ValueError
// into None.
#include "duvadera/scoperecord/internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace duvadera::scoperecord::impl {

// Has static storage, so it starts zeroed. ReadySerializerClass sets tp_init and hands it to
// PyRt_ReadyClass, which must succeed before an instance can be made.
PyTypeObject CScopeRecordSerializer_TypeObj;

// An unchecked cast: the caller must already know that the object is a serializer.
static CScopeRecordSerializer *AsSer(PyObject *o) {
    return reinterpret_cast<CScopeRecordSerializer *>(o);
}

namespace {

// These characters become tokens of their own in WriteStr. The set has to agree with kSeps in
// BlobWriter::Separator, which looks each of them up there.
inline bool IsSeparator(unsigned char c) {
    return c == ' ' || c == '(' || c == ')' || c == ',' || c == '.' || c == '[' || c == ']';
}

// Small values take one byte with the high bit set: 5 becomes 0x85 and 0 becomes 0x80. From 128
// up, the value is cut into six-bit groups, lowest first. A group with more to follow gets 0x40
// and the last gets 0xC0, so 200 (3 * 64 + 8) becomes 0x48 0xC3. The first byte's high bit tells
// the two forms apart.
void PutInt(std::string &out, uint64_t v) {
    if (v < 128) {
        out.push_back(static_cast<char>(v + 128));
        return;
    }
    while (v > 0) {
        unsigned group = static_cast<unsigned>(v & 63);
        v >>= 6;
        // v has already been shifted, so it tells whether another group follows this one.
        out.push_back(static_cast<char>(group + (v ? 0x40 : 0xC0)));
    }
}

// One blob under construction: its body and its token table. Tokens are
// views into the objects being written, which the writer holds until it is
// done, so that code run on the way (a key's comparison) cannot free them.
class BlobWriter {
  public:
    // The reference runs and integers written so far. The token table is kept apart, because its
    // size is not known until the last string is written.
    std::string body;

    BlobWriter() { body.reserve(256); }
    ~BlobWriter() {
        // Py_DECREF needs a thread that may run Python code; when PyRt_ThreadMayNotRun says
        // otherwise, the references are left unreleased.
        if (PyRt_ThreadMayNotRun()) return;
        for (PyObject *o : held_) Py_DECREF(o);
    }

    // Takes one more reference, kept until the writer is destroyed. Call it for the object behind
    // a view that goes to TokenIndex; holding the same object twice is fine, as each entry is
    // released once.
    void Hold(PyObject *o) {
        Py_INCREF(o);
        held_.push_back(o);
    }

    // Finds the token's number or gives it the next free one, by linear probing. Numbers follow
    // the order of first use and do not change afterwards, which lets the body refer to them
    // before the table is written. The view is stored, not copied, so its bytes must outlive the
    // writer's use of it.
    uint64_t TokenIndex(std::string_view token) {
        // Keeps the slots at most half full, so the probe below always meets a free slot and ends.
        // It also makes the first slots: with none allocated, 0 >= 0 holds, and the mask would
        // otherwise be computed from a size of zero.
        if (tokens_.size() * 2 >= slots_.size()) Rehash();
        size_t mask = slots_.size() - 1;
        for (size_t i = Hash(token) & mask;; i = (i + 1) & mask) {
            uint32_t slot = slots_[i];
            if (slot == 0) {
                tokens_.push_back(token);
                // The size after the push is the new token's number plus one, which leaves 0 to
                // mean a free slot.
                slots_[i] = static_cast<uint32_t>(tokens_.size());
                return tokens_.size() - 1;
            }
            if (tokens_[slot - 1] == token) return slot - 1;
        }
    }

    // Cuts the string at separators and writes one reference per piece, as token number * 2, plus
    // 1 on the last piece to end the string. In a fresh writer "a.b" makes tokens a = 0, "." = 1
    // and b = 2, written as 0, 2 and 5, that is bytes 0x80 0x82 0x85.
    void WriteStr(const char *p, size_t n) {
        size_t start = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!IsSeparator(static_cast<unsigned char>(p[i]))) continue;
            // Skipped when two separators are adjacent or one comes first, so no empty token is
            // written between them.
            if (start < i) PutInt(body, TokenIndex(std::string_view(p + start, i - start)) * 2);
            // A separator that is the string's last character carries the end mark itself, since
            // no piece follows it.
            PutInt(body, TokenIndex(Separator(p[i])) * 2 + (i == n - 1 ? 1 : 0));
            start = i + 1;
        }
        // A string that ended in a separator is already closed. The n > 0 test matters for the
        // empty string, where start also equals n: it must go on and write a reference to an empty
        // token with the end mark, or the reader would take the next string in its place.
        if (n > 0 && start == n) return;
        PutInt(body, TokenIndex(std::string_view(p + start, n - start)) * 2 + 1);
    }

    // The exact length of TokenTable's result, used to reserve it in one allocation.
    size_t TableSize() const {
        size_t n = IntSize(tokens_.size());
        for (std::string_view t : tokens_) n += IntSize(t.size()) + t.size();
        return n;
    }

    // Lays out the token count, then each token's length and bytes in number order, so a token's
    // position in the table is its number. For the tokens of "a.b" that is 0x83, then 0x81 before
    // each one-byte token: seven bytes in all.
    std::string TokenTable() const {
        std::string out;
        out.reserve(TableSize());
        PutInt(out, tokens_.size());
        for (std::string_view t : tokens_) {
            PutInt(out, t.size());
            out.append(t);
        }
        return out;
    }

    size_t TokenCount() const { return tokens_.size(); }
    std::string_view Token(size_t i) const { return tokens_[i]; }

  private:
    // Has to count bytes just as PutInt writes them: one below 128, otherwise one per six-bit
    // group, so 128 takes two and 4096 takes three.
    static size_t IntSize(uint64_t v) {
        size_t n = 1;
        if (v >= 128)
            for (n = 0; v; v >>= 6) ++n;
        return n;
    }
    // Returns a view into a static array, so a separator token needs no Hold. The character must
    // be one that IsSeparator accepts: strchr gives null for one that is not in kSeps.
    static std::string_view Separator(char c) {
        static const char kSeps[] = " (),.[]";
        return std::string_view(strchr(kSeps, c), 1);
    }
    // Decides only where a token is looked for. Numbers come from the order of insertion, so a
    // change of hash would not alter a blob.
    static size_t Hash(std::string_view s) {
        uint64_t h = 1469598103934665603ULL;
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
        // Folds high bits into the low ones, because the mask keeps only the low bits.
        return static_cast<size_t>(h ^ (h >> 29));
    }
    // Starts at 64 slots and doubles from there. The size stays a power of two, which the use of
    // size - 1 as a mask depends on.
    void Rehash() {
        std::vector<uint32_t> old(slots_.empty() ? 64 : slots_.size() * 2, 0);
        old.swap(slots_);
        size_t mask = slots_.size() - 1;
        // The tokens are already distinct, so they are placed again without comparing them, and
        // each keeps its number.
        for (size_t t = 0; t < tokens_.size(); ++t) {
            size_t i = Hash(tokens_[t]) & mask;
            while (slots_[i]) i = (i + 1) & mask;
            slots_[i] = static_cast<uint32_t>(t + 1);
        }
    }

    // A token's number is its index here, so entries are only appended, never moved or removed.
    std::vector<std::string_view> tokens_;
    std::vector<uint32_t> slots_;  // token number + 1, 0 for free
    std::vector<PyObject *> held_;
};

// The UTF-8 bytes of text or bytes, without a copy where possible; the
// writer holds the object (or its conversion) until it is done. -1 with the
// conversion's error.
int Utf8Of(BlobWriter &w, PyObject *o, const char **p, Py_ssize_t *n) {
    if (PyBytes_Check(o)) {
        *p = PyBytes_AS_STRING(o);
        *n = PyBytes_GET_SIZE(o);
        // The bytes are used in place, so the object has to outlive the tokens that point into it.
        w.Hold(o);
        return 0;
    }
    if (PyUnicode_Check(o)) {
        *p = PyUnicode_AsUTF8AndSize(o, n);
        if (!*p) return -1;
        // The UTF-8 form is cached inside the str object and lives as long as it does, so holding
        // the str keeps the pointer valid.
        w.Hold(o);
        return 0;
    }
    if (o == Py_None) {
        PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
        return -1;
    }
    PyRtRef conv(u8::AsUtf8(o, nullptr));
    if (!conv) return -1;
    if (!PyBytes_Check(conv.get())) return PyRt_RaiseExpected("bytes", conv.get());
    // conv drops its own reference on return, so the writer needs one of its own for the pointer
    // to stay valid.
    w.Hold(conv.get());
    *p = PyBytes_AS_STRING(conv.get());
    *n = PyBytes_GET_SIZE(conv.get());
    return 0;
}

// Writes the text as one run of references. A failed conversion returns before anything is added
// to the body or the table.
int WriteStrObj(BlobWriter &w, PyObject *o) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Utf8Of(w, o, &p, &n) < 0) return -1;
    w.WriteStr(p, static_cast<size_t>(n));
    return 0;
}

// A dict whose keys are all exact str: its items sorted by the keys' UTF-8
// bytes (which is code-point order), without running any Python code.
bool SortedStrItems(PyObject *d, std::vector<std::pair<std::string_view, PyObject *>> *items,
                    std::vector<PyObject *> *keys) {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    items->reserve(static_cast<size_t>(PyDict_GET_SIZE(d)));
    while (PyDict_Next(d, &pos, &k, &v)) {
        if (!PyUnicode_CheckExact(k)) return false;
        Py_ssize_t n;
        const char *p = PyUnicode_AsUTF8AndSize(k, &n);
        if (!p) {
            // A key with a lone surrogate ends up here. WriteStrDict then takes its general path,
            // where encoding the key fails again and that error is reported.
            PyRt_ClearError();
            return false;
        }
        items->emplace_back(std::string_view(p, static_cast<size_t>(n)), v);
        keys->push_back(k);
    }
    // Sorts positions rather than the pairs, so that one permutation can be applied to both items
    // and keys and they stay matched.
    std::vector<size_t> order(items->size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return (*items)[a].first < (*items)[b].first; });
    std::vector<std::pair<std::string_view, PyObject *>> sorted;
    std::vector<PyObject *> sorted_keys;
    sorted.reserve(order.size());
    sorted_keys.reserve(order.size());
    for (size_t i : order) {
        sorted.push_back((*items)[i]);
        sorted_keys.push_back((*keys)[i]);
    }
    items->swap(sorted);
    keys->swap(sorted_keys);
    return true;
}

// Writes the number of entries, then each key and its value in key order, so that equal dicts give
// the same sequence of strings whatever their insertion order. None is written like an empty dict,
// as the single byte 0x80. Exact dicts with plain str keys take the quick path; the rest go
// through a sorted list of keys.
int WriteStrDict(BlobWriter &w, PyObject *d) {
    if (d == Py_None) {
        PutInt(w.body, 0);
        return 0;
    }
    if (PyDict_CheckExact(d)) {
        std::vector<std::pair<std::string_view, PyObject *>> items;
        std::vector<PyObject *> keys;
        if (SortedStrItems(d, &items, &keys)) {
            PutInt(w.body, items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                // The token table is about to keep views into this key's text, so the key is held
                // first.
                w.Hold(keys[i]);
                w.WriteStr(items[i].first.data(), items[i].first.size());
                if (WriteStrObj(w, items[i].second) < 0) return -1;
            }
            return 0;
        }
    }
    PyRtRef keys(PyDict_Check(d) ? PyDict_Keys(d) : PyMapping_Keys(d));
    if (!keys) return -1;
    if (!PyList_Check(keys.get())) {
        keys.reset(PySequence_List(keys.get()));
        if (!keys) return -1;
    }
    Py_ssize_t n = PyList_GET_SIZE(keys.get());
    PutInt(w.body, static_cast<uint64_t>(n));
    if (n == 0) return 0;
    // For str keys this is code-point order, the same as SortedStrItems gives, so both paths agree
    // on the order. Keys that cannot be compared fail here.
    if (PyList_Sort(keys.get()) < 0) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject *k = PyList_GET_ITEM(keys.get(), i);
        // For a dict, subclasses included, the value is read straight from the dict's storage,
        // without calling an overridden __getitem__ or __missing__. The borrowed result gets its
        // own reference, because writing it can run Python code.
        PyRtRef v(PyDict_Check(d) ? Py_XNewRef(PyDict_GetItemWithError(d, k))
                                  : PyObject_GetItem(d, k));
        if (!v) {
            // PyDict_GetItemWithError returns null without an exception for a missing key, for
            // example one removed by a comparison during the sort. The KeyError makes sure that -1
            // comes with an error set.
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, k);
            return -1;
        }
        if (WriteStrObj(w, k) < 0 || WriteStrObj(w, v.get()) < 0) return -1;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The Python-visible state, loaded into and stored back from a writer

static bs::CWritableByteStore *Buffer(CScopeRecordSerializer *self) {
    if (self->fWriteBuffer && Py_IS_TYPE(self->fWriteBuffer, bs::CWritableByteStore_Type))
        return reinterpret_cast<bs::CWritableByteStore *>(self->fWriteBuffer);
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'Reset'");
    return nullptr;
}

static int CheckTokens(CScopeRecordSerializer *self) {
    if (self->fTokens && PyDict_Check(self->fTokens)) return 0;
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'clear'");
    return -1;
}

// Fills a fresh writer with the bytes of fWriteBuffer and the tokens of fTokens. Both must be
// loaded, since references already in the buffer are meaningful only with the numbers that fTokens
// gives.
static int LoadState(CScopeRecordSerializer *self, BlobWriter &w) {
    bs::CWritableByteStore *buf = Buffer(self);
    if (!buf || CheckTokens(self) < 0) return -1;
    if (buf->fLength) w.body.assign(reinterpret_cast<const char *>(buf->fBuffer), buf->fLength);
    Py_ssize_t n = PyDict_GET_SIZE(self->fTokens);
    if (n == 0) return 0;
    // Puts the tokens in number order, whatever order the dict yields them in.
    std::vector<PyObject *> by_index(static_cast<size_t>(n), nullptr);
    PyObject *tok, *idx;
    Py_ssize_t pos = 0;
    while (PyDict_Next(self->fTokens, &pos, &tok, &idx)) {
        Py_ssize_t i = PyLong_Check(idx) ? PyLong_AsSsize_t(idx) : -1;
        // -1 with an exception means the number does not fit Py_ssize_t, and that error is passed
        // on; a genuine -1 or a non-integer goes on to the range check.
        if (i == -1 && PyErr_Occurred()) return -1;
        // With n entries, each in range and none repeated, every place in by_index is filled, so
        // the loop below meets no null. Two tokens numbered 0 and 2 are refused, because 2 >= n.
        if (!PyBytes_Check(tok) || i < 0 || i >= n || by_index[static_cast<size_t>(i)]) {
            PyErr_SetString(PyExc_ValueError, "fTokens does not number its tokens 0 to n - 1");
            return -1;
        }
        by_index[static_cast<size_t>(i)] = tok;
    }
    for (PyObject *t : by_index) {
        w.Hold(t);
        // The writer has no tokens yet, so adding them in number order gives each one its old
        // number again.
        w.TokenIndex(std::string_view(PyBytes_AS_STRING(t), PyBytes_GET_SIZE(t)));
    }
    return 0;
}

static int SetBuffer(CScopeRecordSerializer *self, const std::string &data) {
    bs::CWritableByteStore *buf = Buffer(self);
    if (!buf) return -1;
    // The length is zero while the contents are replaced, so if Grow fails the buffer reads as
    // empty instead of showing old bytes.
    buf->fLength = 0;
    if (data.size() + 1 >= buf->fAllocatedSize) {
        PyRtRef r(buf->vtab->Grow(buf, data.size() + 1));
        if (!r) return -1;
    }
    // fBuffer is read only after Grow has run, as growing may move the storage.
    memcpy(buf->fBuffer, data.data(), data.size());
    buf->fLength = data.size();
    return 0;
}

// Writes the body and a newly built token dict back to the serializer, numbered from 0 without
// gaps, the form LoadState requires.
static int StoreState(CScopeRecordSerializer *self, const BlobWriter &w) {
    if (SetBuffer(self, w.body) < 0 || CheckTokens(self) < 0) return -1;
    PyDict_Clear(self->fTokens);
    for (size_t i = 0; i < w.TokenCount(); ++i) {
        std::string_view t = w.Token(i);
        // The writer's views end with the writer, so each token is copied into a bytes object of
        // its own.
        PyRtRef tok(PyBytes_FromStringAndSize(t.data(), static_cast<Py_ssize_t>(t.size())));
        PyRtRef num(tok ? PyLong_FromSize_t(i) : nullptr);
        if (!num || PyDict_SetItem(self->fTokens, tok.get(), num.get()) < 0) return -1;
    }
    return 0;
}

// Empties the buffer and the token dict together, as references in one depend on the numbers in
// the other. The allocated storage is kept for the next blob.
static int Ser_Clear(CScopeRecordSerializer *self) {
    bs::CWritableByteStore *buf = Buffer(self);
    if (!buf || CheckTokens(self) < 0) return -1;
    buf->fLength = 0;
    PyDict_Clear(self->fTokens);
    return 0;
}

// Refuses a write while this serializer builds a blob: the blob would be
// corrupted by the nested one.
static int EnterWrite(CScopeRecordSerializer *self) {
    // Whoever gets 0 back must reset _fBusy to 0 on every path out, or later writes will be
    // refused; StateStep and BuildBlob do so. A nested write can come from Python code run on the
    // way, such as a key comparison or get_file_id.
    if (!self->_fBusy) {
        self->_fBusy = 1;
        return 0;
    }
    PyErr_SetString(PyExc_RuntimeError,
                    "CScopeRecordSerializer is already building a blob; writes cannot nest");
    return -1;
}

// Runs one table-only step on the Python-visible state.
template <typename Fn>
static int StateStep(CScopeRecordSerializer *self, Fn fn) {
    if (EnterWrite(self) < 0) return -1;
    BlobWriter w;
    int rc = LoadState(self, w);
    if (rc == 0) rc = fn(w);
    if (rc == 0) rc = StoreState(self, w);
    self->_fBusy = 0;
    return rc;
}

// Appends a Python integer of any size; negative values are refused.
static int PutPyInt(std::string &out, PyObject *value) {
    if (PyBool_Check(value) || PyLong_Check(value)) {
        int overflow;
        long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
        // A real -1 and an error look alike, so the exception decides. Overflow is reported
        // through the flag without an exception, and such values go on to the general path, as
        // negative ones do.
        if (small == -1 && PyErr_Occurred()) return -1;
        if (!overflow && small >= 0) {
            PutInt(out, static_cast<uint64_t>(small));
            return 0;
        }
    }
    PyRtRef v(PyNumber_Index(value));
    if (!v) return -1;
    // A negative number has no encoding here. It gives an AssertionError while assertions are
    // enabled and a ValueError otherwise.
    if (_PyLong_Sign(v.get()) < 0) {
        if (PyRt_AssertionsEnabled()) return PyRt_RaiseAssertion(nullptr);
        PyErr_SetString(PyExc_ValueError, "WriteInt cannot write a negative value");
        return -1;
    }
    // Six bits at a time, least significant first.
    PyRtRef rest(Py_NewRef(v.get()));
    PyRtRef mask(PyLong_FromLong(63)), six(PyLong_FromLong(6));
    if (!mask || !six) return -1;
    for (;;) {
        PyRtRef group(PyNumber_And(rest.get(), mask.get()));
        PyRtRef shifted(group ? PyNumber_Rshift(rest.get(), six.get()) : nullptr);
        if (!shifted) return -1;
        int more = PyObject_IsTrue(shifted.get());
        if (more < 0) return -1;
        out.push_back(static_cast<char>(PyLong_AsLong(group.get()) + (more ? 0x40 : 0xC0)));
        if (!more) return 0;
        rest.reset(shifted.release());
    }
}

static int Ser_WriteInt(CScopeRecordSerializer *self, PyObject *value) {
    return StateStep(self, [&](BlobWriter &w) { return PutPyInt(w.body, value); });
}

static int Ser_WriteStr(CScopeRecordSerializer *self, PyObject *s) {
    return StateStep(self, [&](BlobWriter &w) { return WriteStrObj(w, s); });
}

// Gives the token's number, adding it to fTokens if it is new. The bytes are taken as one token
// and are not cut at separators as WriteStr would do.
static Py_ssize_t Ser_GetTokenIndex(CScopeRecordSerializer *self, PyObject *token) {
    Py_ssize_t result = -1;
    int rc = StateStep(self, [&](BlobWriter &w) {
        if (!PyBytes_Check(token)) return PyRt_RaiseExpected("bytes", token);
        // fn can only return a status, so the number leaves through the captured variable; it is
        // used only if storing the state succeeded too.
        result = static_cast<Py_ssize_t>(
            w.TokenIndex(std::string_view(PyBytes_AS_STRING(token), PyBytes_GET_SIZE(token))));
        return 0;
    });
    return rc < 0 ? -1 : result;
}

static int Ser_WriteStrDict(CScopeRecordSerializer *self, PyObject *d) {
    return StateStep(self, [&](BlobWriter &w) { return WriteStrDict(w, d); });
}

static int Ser_WriteTokens(CScopeRecordSerializer *self) {
    return StateStep(self, [&](BlobWriter &w) {
        // The table goes after what the buffer already holds, and the tokens keep their numbers,
        // so later strings can still refer to them.
        w.body += w.TokenTable();
        return 0;
    });
}

// Builds one whole blob: the state left by the table-only steps starts it,
// and the serializer is cleared afterwards whatever happened.
template <typename Fn>
static PyObject *BuildBlob(CScopeRecordSerializer *self, Fn fn) {
    // A refused nested call returns before the Ser_Clear below, so it does not wipe the state or
    // reset the flag of the outer build.
    if (EnterWrite(self) < 0) return nullptr;
    BlobWriter w;
    PyObject *result = nullptr;
    if (LoadState(self, w) == 0 && fn(w) == 0) {
        // fn can add tokens up to its last string, so the table is made only after it. It still
        // goes first in the blob, because the references in the body cannot be resolved without
        // it.
        std::string table = w.TokenTable();
        // Allocates the result uninitialised and fills it by the two copies below, before anyone
        // else can see it.
        result = PyBytes_FromStringAndSize(nullptr,
                                           static_cast<Py_ssize_t>(table.size() + w.body.size()));
        if (result) {
            memcpy(PyBytes_AS_STRING(result), table.data(), table.size());
            memcpy(PyBytes_AS_STRING(result) + table.size(), w.body.data(), w.body.size());
        }
    }
    self->_fBusy = 0;
    // If clearing fails, the finished blob is dropped as well, so that an error is not returned
    // together with a result.
    if (Ser_Clear(self) < 0) Py_CLEAR(result);
    return result;
}

// The body is scope_ibytes, the four name tables and the does_not_exist flag, in this order.
// ReadRecordBody reads by position, so the two have to change together.
static PyObject *Ser_WriteScopeRecord(CScopeRecordSerializer *self, PyObject *info) {
    if (PyRt_AssertionsEnabled() && !IsScopeRecord(info)) {
        PyRt_RaiseAssertion(nullptr);
        return nullptr;
    }
    return BuildBlob(self, [&](BlobWriter &w) -> int {
        PyObject *names[] = {PYRT_NAME("scope_ibytes"),  PYRT_NAME("type_equivs"),
                             PYRT_NAME("_domains"),      PYRT_NAME("inst_type_equivs"),
                             PYRT_NAME("_inst_domains"), PYRT_NAME("does_not_exist")};
        // Holds references to all six values before writing starts, since writing can run Python
        // code that replaces the record's attributes.
        PyRtRef values[6];
        // Only the exact class is read through its struct. Subclasses and other record types go
        // through attribute lookup, so their own properties are honoured.
        if (Py_IS_TYPE(info, &CScopeRecord_TypeObj)) {
            CScopeRecord *r = reinterpret_cast<CScopeRecord *>(info);
            // The last entry is null because does_not_exist is a C flag, not an object; the loop
            // stops before it and the next line sets it.
            PyObject *direct[] = {r->scope_ibytes,     r->type_equivs,   r->_domains,
                                  r->inst_type_equivs, r->_inst_domains, nullptr};
            // An unset field is written as None, which for the name tables means a count of zero.
            // For scope_ibytes it leads to the TypeError in Utf8Of.
            for (int i = 0; i < 5; ++i) values[i].reset(Py_NewRef(direct[i] ? direct[i] : Py_None));
            values[5].reset(PyBool_FromLong(r->does_not_exist));
        } else {
            for (int i = 0; i < 6; ++i) {
                values[i].reset(PyObject_GetAttr(info, names[i]));
                if (!values[i]) return -1;
            }
        }
        if (WriteStrObj(w, values[0].get()) < 0) return -1;
        for (int i = 1; i < 5; ++i)
            if (WriteStrDict(w, values[i].get()) < 0) return -1;
        int dne = PyObject_IsTrue(values[5].get());
        if (dne < 0) return -1;
        PutInt(w.body, dne ? 1 : 0);
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Reading

static bs::CEncodedByteStoreReader *Reader(CScopeRecordSerializer *self) {
    if (self->fEncodedReader && Py_IS_TYPE(self->fEncodedReader, bs::CEncodedByteStoreReader_Type))
        return reinterpret_cast<bs::CEncodedByteStoreReader *>(self->fEncodedReader);
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'SetStr'");
    return nullptr;
}

// One integer; -1 with the reader's error.
static int ReadInt(bs::CEncodedByteStoreReader *r, uint64_t *out) {
    *out = r->vtab->ReadInt(r);
    // The all-ones value is also a legal integer, so only a pending exception makes it an error.
    // No exception may be pending before the call.
    return *out == ~static_cast<uint64_t>(0) && PyErr_Occurred() ? -1 : 0;
}

// Reads one name table into `into` with its names interned: the same names
// recur in the records of many scopes, and every record read back would
// otherwise hold its own copy of each. A name that is not UTF-8 fails the
// record (UnicodeDecodeError, a ValueError): a stored blob is not trusted.
static int ReadNameTable(bs::CEncodedByteStoreReader *r, PyObject *into) {
    uint64_t count;
    if (ReadInt(r, &count) < 0) return -1;
    for (uint64_t i = 0; i < count; ++i) {
        PyRtRef raw(r->vtab->ReadTokenizedStr(r));
        if (!raw) return -1;
        if (!PyBytes_Check(raw.get())) return PyRt_RaiseExpected("bytes", raw.get());
        PyObject *name = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()),
                                              PyBytes_GET_SIZE(raw.get()), "strict");
        if (!name) return -1;
        // May swap the object behind name for the interned one, so the PyRtRef takes ownership
        // only after this call.
        PyUnicode_InternInPlace(&name);
        PyRtRef hold(name);
        PyRtRef value(r->vtab->ReadTokenizedStr(r));
        if (!value || PyDict_SetItem(into, name, value.get()) < 0) return -1;
    }
    return 0;
}

// Reads the fields in the order in which Ser_WriteScopeRecord wrote them. The record is owned by
// rec until the end, so a failure at any point drops the half-filled record.
static PyObject *ReadRecordBody(CScopeRecordSerializer *self, PyObject *key, PyObject *disk_mtime,
                                int incomplete, PyObject *blob) {
    bs::CEncodedByteStoreReader *r = Reader(self);
    if (!r) return nullptr;
    PyRtRef set(r->vtab->SetStr(r, blob));
    PyRtRef scope_ibytes(set ? r->vtab->ReadTokenizedStr(r) : nullptr);
    if (!scope_ibytes) return nullptr;
    // scope_ibytes comes first in the body because the record is created with it. does_not_exist
    // starts as 0 and is filled in at the end.
    PyRtRef rec(reinterpret_cast<PyObject *>(
        NewRecord(key, scope_ibytes.get(), disk_mtime, incomplete, 0)));
    if (!rec) return nullptr;
    CScopeRecord *record = reinterpret_cast<CScopeRecord *>(rec.get());
    if (!PyDict_Check(record->type_equivs)) {
        PyRt_RaiseExpected("dict", record->type_equivs);
        return nullptr;
    }
    // Filled in place in the dict that the new record already has; the other three tables get a
    // dict only when they have entries.
    if (ReadNameTable(r, record->type_equivs) < 0) return nullptr;
    PyObject **slots[] = {&record->_domains, &record->inst_type_equivs, &record->_inst_domains};
    for (PyObject **slot : slots) {
        // Most of these tables are empty (the one byte of a zero count): no dict for them.
        if (r->_fCurrPtr < r->_fEndPtr && *r->_fCurrPtr == 0x80) {
            ++r->_fCurrPtr;
            continue;
        }
        PyRtRef d(PyDict_New());
        if (!d || ReadNameTable(r, d.get()) < 0) return nullptr;
        // A table that was read in full but has no entries also leaves the field as it was, like
        // the short path above.
        if (PyDict_GET_SIZE(d.get()) > 0) StoreRef(slot, d.get());
    }
    uint64_t dne;
    if (ReadInt(r, &dne) < 0) return nullptr;
    record->does_not_exist = dne != 0;
    // Called once all fields are set; its failure fails the whole read.
    if (record->vtab->FinishedBuilding(record) < 0) return nullptr;
    return rec.release();
}

// A blob of the wrong type is a caller's mistake and raises. Once reading has started, a
// ValueError gives None, while other errors, such as running out of memory, still reach the
// caller.
static PyObject *Ser_ReadScopeRecord(CScopeRecordSerializer *self, PyObject *key,
                                     PyObject *disk_mtime, PyObject *incomplete, PyObject *blob) {
    if (!PyBytes_Check(blob)) {
        PyRt_RaiseExpected("bytes", blob);
        return nullptr;
    }
    int inc;
    if (PyRt_AsTruth(incomplete, &inc) < 0) return nullptr;
    PyObject *rec = ReadRecordBody(self, key, disk_mtime, inc, blob);
    if (!rec && PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyRt_ClearError();
        Py_RETURN_NONE;
    }
    return rec;
}

// ---------------------------------------------------------------------------
// Scopes-seen blobs

static int Ser_LocationTypesMatch(CScopeRecordSerializer *, PyObject *a, PyObject *b) {
    return Py_TYPE(a) == Py_TYPE(b);
}

// Checks that the key is a pair and returns its first item, borrowed from the tuple. The second
// item is not looked at.
static int UnpackPair(PyObject *key, PyObject **loc) {
    if (key == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return -1;
    }
    if (!PyTuple_Check(key)) return PyRt_RaiseExpected("tuple", key);
    Py_ssize_t n = PyTuple_GET_SIZE(key);
    if (n > 2) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)",
                     static_cast<Py_ssize_t>(2));
        return -1;
    }
    // The wording follows the count: one item gives "need more than 1 value to unpack", none gives
    // "need more than 0 values to unpack".
    if (n < 2) {
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", n,
                     n == 1 ? "" : "s");
        return -1;
    }
    *loc = PyTuple_GET_ITEM(key, 0);
    return 0;
}

static int FileId(PyObject *o, uint64_t *out) {
    if (o == Py_None && PyRt_AssertionsEnabled()) return PyRt_RaiseAssertion(nullptr);
    if (!PyLong_Check(o)) {
        PyRtRef idx(PyNumber_Index(o));
        if (!idx) return -1;
        *out = PyLong_AsUnsignedLongLong(idx.get());
    } else {
        *out = PyLong_AsUnsignedLongLong(o);
    }
    // 2^64 - 1 is a legal id and equals the error value, so the exception tells them apart.
    // Negative and larger numbers raise OverflowError.
    return *out == static_cast<uint64_t>(-1) && PyErr_Occurred() ? -1 : 0;
}

// Writes a count, then for each location its file id, the string "*" and its time as raw bits. Ids
// come from primary_id or get_file_id.
static PyObject *Ser_SerializeScopesSeenDict(CScopeRecordSerializer *self, PyObject *primary_loc,
                                             uint64_t primary_id, PyObject *seen,
                                             PyObject *get_file_id) {
    // DeserializeScopesSeenDict turns empty bytes back into None, so None survives the round trip.
    if (seen == Py_None) return Py_NewRef(gEmptyBytes);
    PyRtRef collapsed(PyDict_New());
    if (!collapsed) return nullptr;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(seen, &pos, &key, &value)) {
        PyObject *loc = nullptr;
        if (UnpackPair(key, &loc) < 0) return nullptr;
        // Keeps one entry per location and leaves out those of another class than primary_loc. The
        // last value in dict order wins: {(A, x): 1.0, (A, y): 2.0} collapses to {A: 2.0}.
        if (Py_TYPE(loc) == Py_TYPE(primary_loc) && PyDict_SetItem(collapsed.get(), loc, value) < 0)
            return nullptr;
    }
    return BuildBlob(self, [&](BlobWriter &w) -> int {
        PutInt(w.body, static_cast<uint64_t>(PyDict_GET_SIZE(collapsed.get())));
        PyRtRef items(PyDict_Items(collapsed.get()));
        if (!items) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject *item = PyList_GET_ITEM(items.get(), i);
            PyObject *loc = PyTuple_GET_ITEM(item, 0), *t = PyTuple_GET_ITEM(item, 1);
            uint64_t id = primary_id;
            // The primary location takes the id the caller supplied, so get_file_id is called only
            // for the others.
            int same = PyObject_RichCompareBool(loc, primary_loc, Py_EQ);
            if (same < 0) return -1;
            if (!same) {
                PyRtRef got(PyObject_CallOneArg(get_file_id, loc));
                if (!got || FileId(got.get(), &id) < 0) return -1;
            }
            PutInt(w.body, id);
            // A string literal lives for the whole program, so its token needs no Hold.
            w.WriteStr("*", 1);
            PyRtRef f(PyNumber_Float(t));
            if (!f) return -1;
            double d = PyFloat_AS_DOUBLE(f.get());
            uint64_t bits;
            // Writing the bit pattern as an integer brings every float back exactly. 0.0 takes one
            // byte, while 1.0 has 62 significant bits and so takes eleven groups.
            memcpy(&bits, &d, sizeof bits);
            PutInt(w.body, bits);
        }
        return 0;
    });
}

// Rebuilds a dict of (location, scope) keys to times; for a blob from SerializeScopesSeenDict each
// scope is "*". None and empty input give None. Unlike ReadScopeRecord, a corrupt blob raises
// here.
static PyObject *Ser_DeserializeScopesSeenDict(CScopeRecordSerializer *self, PyObject *primary_loc,
                                               uint64_t primary_id, PyObject *serialized,
                                               PyObject *get_location) {
    if (serialized == Py_None) Py_RETURN_NONE;
    if (!PyBytes_Check(serialized)) {
        Py_ssize_t n = PyObject_Size(serialized);
        // Any empty sized object counts as no data. For the rest, an error from asking the size is
        // cleared, so that the caller sees the type error instead.
        if (n == 0) Py_RETURN_NONE;
        PyRt_ClearError();
        PyRt_RaiseExpected("bytes", serialized);
        return nullptr;
    }
    if (PyBytes_GET_SIZE(serialized) == 0) Py_RETURN_NONE;
    bs::CEncodedByteStoreReader *r = Reader(self);
    if (!r) return nullptr;
    PyRtRef result(PyDict_New());
    PyRtRef set(result ? r->vtab->SetStr(r, serialized) : nullptr);
    if (!set) return nullptr;
    uint64_t count;
    if (ReadInt(r, &count) < 0) return nullptr;
    // Each entry takes at least three bytes, so a corrupt count runs out of data.
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t id, bits;
        if (ReadInt(r, &id) < 0) return nullptr;
        PyRtRef scope(r->vtab->ReadTokenizedStr(r));
        // All three parts of an entry are read before it can be skipped below, so that continue
        // leaves the reader at the start of the next entry.
        if (!scope || ReadInt(r, &bits) < 0) return nullptr;
        PyRtRef loc;
        // Mirrors the writer: the primary id stands for primary_loc itself and needs no call to
        // get_location.
        if (id == primary_id) {
            loc.reset(Py_NewRef(primary_loc));
        } else {
            PyRtRef num(PyLong_FromUnsignedLongLong(id));
            loc.reset(num ? PyObject_CallOneArg(get_location, num.get()) : nullptr);
            if (!loc) return nullptr;
            // An id without a location drops only this entry, with a message on stdout, and
            // reading goes on. The message is left out if sys.stdout is missing or None.
            if (loc.get() == Py_None) {
                PyRtRef text(PyUnicode_FromFormat(
                    "The loc is None when Deserializing seen dict: %R\n", num.get()));
                PyObject *out = PySys_GetObject("stdout");
                if (!text || (out && out != Py_None &&
                              PyFile_WriteObject(text.get(), out, Py_PRINT_RAW) < 0))
                    return nullptr;
                continue;
            }
        }
        // get_location may return an object of another class; such entries are left out, as they
        // are when writing.
        if (Py_TYPE(loc.get()) != Py_TYPE(primary_loc)) continue;
        double d;
        memcpy(&d, &bits, sizeof d);
        PyRtRef t(PyFloat_FromDouble(d));
        PyRtRef pair(t ? PyTuple_Pack(2, loc.get(), scope.get()) : nullptr);
        if (!pair || PyDict_SetItem(result.get(), pair.get(), t.get()) < 0) return nullptr;
    }
    return result.release();
}

// The initialisers are positional, so their order has to match the members of
// CScopeRecordSerializer_Table. The py_ methods call through an instance's vtab, so a class with
// another table gets its own functions.
static const CScopeRecordSerializer_Table kSerializerTable = {
    Ser_Clear,
    Ser_WriteInt,
    Ser_WriteStr,
    Ser_GetTokenIndex,
    Ser_WriteStrDict,
    Ser_WriteTokens,
    Ser_WriteScopeRecord,
    Ser_ReadScopeRecord,
    Ser_LocationTypesMatch,
    Ser_SerializeScopesSeenDict,
    Ser_DeserializeScopesSeenDict,
    Ser_CreateDatabaseRecord,
    Ser_DatabaseRecordForInfo,
    Ser_DatabaseTupleForSerializedRecord,
    Ser_SerializedRecordForInfo,
    Ser_SerializedRecordForDatabaseTuple,
    Ser_ExtractClassesAndImports,
};

// ---------------------------------------------------------------------------
// Python-visible methods

static PyObject *py_WriteInt(PyObject *self, PyObject *const *argv) {
    return NoneOr(AsSer(self)->vtab->WriteInt(AsSer(self), argv[0]));
}

static PyObject *py_WriteTokens(PyObject *self, PyObject *const *) {
    return NoneOr(AsSer(self)->vtab->WriteTokens(AsSer(self)));
}

static PyObject *py_WriteScopeRecord(PyObject *self, PyObject *const *argv) {
    return AsSer(self)->vtab->WriteScopeRecord(AsSer(self), argv[0]);
}

static PyObject *py_ReadScopeRecord(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &CScopeRecordKey_TypeObj, false, "key", true)) return nullptr;
    return AsSer(self)->vtab->ReadScopeRecord(AsSer(self), argv[0], argv[1], argv[2], argv[3]);
}

static PyObject *py_LocationTypesMatch(PyObject *self, PyObject *const *argv) {
    return PyBool_FromLong(AsSer(self)->vtab->_LocationTypesMatch(AsSer(self), argv[0], argv[1]));
}

// Accepts any object with __index__. As in FileId, the exception separates an error from the legal
// id 2^64 - 1.
static int IdArg(PyObject *o, uint64_t *out) {
    PyRtRef idx(PyNumber_Index(o));
    if (!idx) return -1;
    *out = PyLong_AsUnsignedLongLong(idx.get());
    return *out == static_cast<uint64_t>(-1) && PyErr_Occurred() ? -1 : 0;
}

static PyObject *py_SerializeScopesSeenDict(PyObject *self, PyObject *const *argv) {
    uint64_t id;
    // The id is converted before the dict is checked, so if both are wrong the caller sees the
    // id's error.
    if (IdArg(argv[1], &id) < 0 ||
        !PyRt_ArgTypeTest(argv[2], &PyDict_Type, true, "scopes_seen_dict", true))
        return nullptr;
    return AsSer(self)->vtab->SerializeScopesSeenDict(AsSer(self), argv[0], id, argv[2], argv[3]);
}

static PyObject *py_DeserializeScopesSeenDict(PyObject *self, PyObject *const *argv) {
    uint64_t id;
    if (IdArg(argv[1], &id) < 0) return nullptr;
    // argv[2] is passed on without a type test, because the function called handles None, empty
    // and non-bytes input itself.
    return AsSer(self)->vtab->DeserializeScopesSeenDict(AsSer(self), argv[0], id, argv[2], argv[3]);
}

static PyRtFunctionDef kSerializerMethods[] = {
    PYRT_FUNC("WriteInt", "value", py_WriteInt, "Appends one integer to fWriteBuffer."),
    PYRT_FUNC("WriteTokens", "", py_WriteTokens, "Appends the token table to fWriteBuffer."),
    PYRT_FUNC("WriteScopeRecord", "info", py_WriteScopeRecord, "The record blob of a record."),
    PYRT_FUNC("ReadScopeRecord", "key, disk_mtime, incomplete, blob", py_ReadScopeRecord,
              "The record of a record blob, or None when the blob is not one."),
    PYRT_FUNC("_LocationTypesMatch", "loc1, loc2", py_LocationTypesMatch,
              "Whether two locations are of exactly the same class."),
    PYRT_FUNC("SerializeScopesSeenDict",
              "primary_loc, primary_file_id, scopes_seen_dict, get_file_id_func",
              py_SerializeScopesSeenDict, "The scopes-seen blob of a scopes-seen dict."),
    PYRT_FUNC("DeserializeScopesSeenDict",
              "primary_loc, primary_file_id, serialized, get_location_func",
              py_DeserializeScopesSeenDict, "The scopes-seen dict of a blob, or None."),
    PYRT_FUNC_END,
};

// Creates the buffer, the reader and the token dict when the object is made, so they exist even if
// a subclass does not call __init__. All three are created before the first is stored, so a
// failure does not leave some of them set.
static int Ser_OnNew(PyObject *o, PyObject *, PyObject *) {
    CScopeRecordSerializer *self = AsSer(o);
    PyRtRef buf(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(bs::CWritableByteStore_Type)));
    PyRtRef reader(
        buf ? PyObject_CallNoArgs(reinterpret_cast<PyObject *>(bs::CEncodedByteStoreReader_Type))
            : nullptr);
    PyRtRef tokens(reader ? PyDict_New() : nullptr);
    if (!tokens) return -1;
    StoreRef(&self->fWriteBuffer, buf.get());
    StoreRef(&self->fEncodedReader, reader.get());
    StoreRef(&self->fTokens, tokens.get());
    return 0;
}

// Only checks that no arguments were given. Calling __init__ again therefore does not reset the
// buffer or the tokens.
static int Ser_tp_init(PyObject *, PyObject *args, PyObject *kwds) {
    static const PyRtArgSpec spec = {"__init__", nullptr, 0, 0, PYRT_GIVEN_FIRST_UNSET, nullptr};
    return PyRt_ParseInitArgs(&spec, args, kwds, nullptr);
}

// _fBusy lacks the pickled flag that the other three carry, as it describes a write in progress
// and not the contents.
static const PyRtField kSerializerFields[] = {
    PYRT_FIELD_INSTANCE(CScopeRecordSerializer, fWriteBuffer, &bs::CWritableByteStore_Type,
                        PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD_INSTANCE(CScopeRecordSerializer, fEncodedReader, &bs::CEncodedByteStoreReader_Type,
                        PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD(CScopeRecordSerializer, fTokens, PYRT_F_DICT, PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD(CScopeRecordSerializer, _fBusy, PYRT_F_INT, PYRT_F_PRIVATE),
    PYRT_FIELDS_END,
};

static PyRtClassDef kSerializerClass = {
    .name = "CScopeRecordSerializer",
    .size = sizeof(CScopeRecordSerializer),
    .doc = "CScopeRecordSerializer()\n--\n\nWrites and reads record blobs and database tuples.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CScopeRecordSerializer, vtab),
    .table = &kSerializerTable,
    .table_desc = &CScopeRecordSerializer_Table_desc,
    .fields = kSerializerFields,
    .methods = kSerializerMethods,
    .reconstructor = "__pyx_unpickle_CScopeRecordSerializer",
    .on_new = Ser_OnNew,
    .slots = PYRT_CLASS_SLOTS(kSerializerClass),
};

// tp_init has to be set before the type is readied, because that step inherits empty slots from
// the base class. The methods in kDbTupleMethods are added afterwards, to the finished type.
int ReadySerializerClass(PyObject *m) {
    CScopeRecordSerializer_TypeObj.tp_init = Ser_tp_init;
    if (PyRt_ReadyClass(m, &CScopeRecordSerializer_TypeObj, &kSerializerClass) < 0) return -1;
    return PyRt_AddMethods(&CScopeRecordSerializer_TypeObj, kDbTupleMethods);
}

}  // namespace duvadera::scoperecord::impl
