// Non-nested search: string-literal skipping, CNonNestedSearch, and the
// sorted merge of info bytes built on it.
#include "duvadera/_quickops/internal.h"

#include <cstring>

namespace duvadera::_quickops {

// Finds byte sequences that lie outside brackets and string literals, and uses that search to
// merge two sorted, ";"-separated values into one. The search asks the tokenizer where a literal
// ends, so separators inside a literal are passed over. CNonNestedSearch offers the search to
// Python and, through its table, to native callers. JoinSortedInfoBytesImpl walks both values with
// one EntryWalk each and gathers the result in a MergeOutput. InitSearch must have made the
// separator object before a merge starts. Search functions return -2 for an error, since -1 means
// that no match is left.
Py_ssize_t FindStringEndNonNestedImpl(tNonNestedStruct *search, Py_ssize_t quote_pos) {
    const char *text = search->text_ptr;
    if (text == nullptr || quote_pos < 0 || quote_pos >= search->stop_pos) {
        PyErr_SetString(PyExc_ValueError, "quote position outside the searched range");
        return -2;
    }
    // An f prefix just before the quote makes the literal an f-string; the
    // look-back may reach before the search's start, never before the text.
    Py_ssize_t literal = quote_pos;
    // Setting bit 0x20 makes an ASCII capital lower case, so F and R count as prefixes too.
    auto lower = [text](Py_ssize_t i) { return static_cast<char>(text[i] | 0x20); };
    // In x=f"a" the quote is at 3 and the f at 2, so reading starts at 2 and the end is 6. For fr"
    // the start lies two bytes back; for rf" one byte back is enough to reach the f.
    if (quote_pos >= 1) {
        if (lower(quote_pos - 1) == 'f')
            literal = quote_pos - 1;
        else if (lower(quote_pos - 1) == 'r' && quote_pos >= 2 && lower(quote_pos - 2) == 'f')
            literal = quote_pos - 2;
    }
    // The final 0 asks for an f-string as one token, up to its closing quote. An unfinished
    // literal gives stop_pos.
    Py_ssize_t end =
        GetTokenEndUtf8PtrAndLenImpl(text, static_cast<Py_ssize_t>(search->stop_pos), literal, 0);
    // The tokenizer reports failure as -1, which callers here would take for "no match", so it
    // becomes -2.
    return end < 0 ? -2 : end;
}

namespace {

PyObject *gSemicolon = nullptr;

CNonNestedSearch *AsSearch(PyObject *o) {
    return reinterpret_cast<CNonNestedSearch *>(o);
}

// The table runs the inline methods of the header, which importers compile
// into themselves.
int Search_InitWith(CNonNestedSearch *self, PyObject *to_search, PyObject *to_find_bytes,
                    Py_ssize_t start, Py_ssize_t end) {
    return CNonNestedSearch_InitWith(self, to_search, to_find_bytes, start, end);
}

void Search_Clear(CNonNestedSearch *self) {
    CNonNestedSearch_Clear(self);
}

Py_ssize_t Search_FindNext(CNonNestedSearch *self) {
    return CNonNestedSearch_FindNext(self);
}

// Entries are matched to the table's fields by position, so the order must follow
// CNonNestedSearch_Table.
const CNonNestedSearch_Table kSearchTable = {
    Search_InitWith,
    Search_FindNext,
    Search_Clear,
};

PyObject *py_Search_InitWith(PyObject *self, PyObject *const *argv) {
    Py_ssize_t start, end;
    if (!PyRt_ArgTypeTest(argv[1], &PyBytes_Type, true, "to_find_bytes", true)) return nullptr;
    if (PyRt_IndexAsSsize(argv[2], &start) < 0 || PyRt_IndexAsSsize(argv[3], &end) < 0)
        return nullptr;
    // The offsets are converted first, so a bad argument leaves the current search untouched.
    if (Search_InitWith(AsSearch(self), argv[0], argv[1], start, end) < 0) return nullptr;
    return PyLong_FromLong(0);
}

PyObject *py_Search_FindNext(PyObject *self, PyObject *const *) {
    Py_ssize_t r = Search_FindNext(AsSearch(self));
    // Only -2 carries an exception; -1 is returned to Python as the ordinary answer for no further
    // match.
    if (r == -2) return nullptr;
    return PyLong_FromSsize_t(r);
}

PyObject *py_Search_Clear(PyObject *self, PyObject *const *) {
    Search_Clear(AsSearch(self));
    Py_RETURN_NONE;
}

PyRtFunctionDef kSearchMethods[] = {
    PYRT_FUNC("InitWith", "to_search, to_find_bytes, start, end", py_Search_InitWith,
              "Starts searching to_search between byte offsets start and end."),
    PYRT_FUNC("FindNext", "", py_Search_FindNext,
              "The byte offset of the next match outside brackets and strings, or -1."),
    PYRT_FUNC("Clear", "", py_Search_Clear, "Drops the searched text."),
    PYRT_FUNC("__reduce__", "", py_NoReduce, nullptr),
    PYRT_FUNC("__reduce_ex__", "protocol", py_NoReduce, nullptr),
    PYRT_FUNC_END,
};

// The class has no __init__: arguments are refused here.
int Search_OnNew(PyObject *, PyObject *args, PyObject *kwds) {
    if ((args && PyTuple_GET_SIZE(args) != 0) || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
        PyErr_SetString(PyExc_TypeError, "CNonNestedSearch() takes no arguments");
        return -1;
    }
    return 0;
}

// The record is no attribute; the text references are kept out of sight.
const PyRtField kSearchFields[] = {
    PYRT_FIELD(CNonNestedSearch, fSearchedBytes, PYRT_F_BYTES, PYRT_F_PRIVATE),
    PYRT_FIELD(CNonNestedSearch, fSearchedStr, PYRT_F_STR, PYRT_F_PRIVATE),
    PYRT_FIELD(CNonNestedSearch, fToFindBytes, PYRT_F_BYTES, PYRT_F_PRIVATE), PYRT_FIELDS_END};

PYRT_FREELIST(gSearchFreeList, 10);

}  // namespace

PyTypeObject CNonNestedSearch_TypeObj = {PyVarObject_HEAD_INIT(nullptr, 0)};

// A final class whose fields hold only str and bytes objects: not tracked by
// the collector.
PyRtClassDef kSearchClass = {
    .name = "CNonNestedSearch",
    .size = sizeof(CNonNestedSearch),
    .doc = "Finds a byte sequence outside brackets and string literals.",
    .vtab_offset = offsetof(CNonNestedSearch, vtab),
    .table = &kSearchTable,
    .table_desc = &CNonNestedSearch_Table_desc,
    .fields = kSearchFields,
    .methods = kSearchMethods,
    .on_new = Search_OnNew,
    .freelist = &gSearchFreeList,
    .flags = PYRT_CLASS_NO_GC,
    .slots = PYRT_CLASS_SLOTS(kSearchClass),
};

int InitSearch() {
    // Made once and kept, since every EntryWalk searches for this object.
    if (gSemicolon == nullptr) gSemicolon = PyBytes_FromStringAndSize(";", 1);
    return gSemicolon != nullptr ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Sorted info-bytes merge

namespace {

// One value's walk over its non-nested ";"-separated entries.
struct EntryWalk {
    tNonNestedStruct search;
    const char *data;
    Py_ssize_t len;
    Py_ssize_t start;
    Py_ssize_t end;
    bool exhausted;

    int Init(PyObject *value) {
        data = PyBytes_AS_STRING(value);
        len = PyBytes_GET_SIZE(value);
        start = 0;
        exhausted = false;
        // The search covers the whole value and keeps its position between calls, so each FindEnd
        // goes on from the last separator.
        if (InitNonNestedStruct(&search, data, gSemicolon, 0, len) < 0) return -1;
        return FindEnd();
    }
    int FindEnd() {
        Py_ssize_t r = FindNextNonNestedStruct(&search);
        if (r == -2) return -1;
        // The last entry has no separator after it and ends with the value.
        end = r == -1 ? len : r;
        return 0;
    }
    int Advance() {
        start = end + 1;
        // For "a;b" the first entry ends at 1 and the next starts at 2. For "a;" the start reaches
        // the length, so a trailing separator yields no empty entry.
        if (start >= len) {
            exhausted = true;
            return 0;
        }
        return FindEnd();
    }
};

// Orders entries by their bytes and, when one is the beginning of the other, puts the shorter
// first: "ab" comes before "abc". Only the sign of the result has meaning.
int CompareEntries(const EntryWalk &a, const EntryWalk &b) {
    Py_ssize_t la = a.end - a.start, lb = b.end - b.start;
    int c = std::memcmp(a.data + a.start, b.data + b.start, static_cast<size_t>(la < lb ? la : lb));
    if (c != 0) return c;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// The output of the merge, never written past its capacity.
struct MergeOutput {
    char *buf;
    Py_ssize_t cap;
    Py_ssize_t len;

    int Append(const char *p, Py_ssize_t n, bool separate) {
        // A separator is counted and written only when the buffer already holds something, so the
        // output never begins with an added one.
        Py_ssize_t need = n + (separate && len > 0 ? 1 : 0);
        if (len + need > cap) return PyRt_RaiseAssertion(nullptr);
        if (separate && len > 0) buf[len++] = ';';
        std::memcpy(buf + len, p, static_cast<size_t>(n));
        len += n;
        return 0;
    }
};

// Subclasses of bytes are accepted; None gets the error of an object without a length.
int CheckValue(PyObject *value) {
    if (value == Py_None) return PyRt_RaiseNoLen(value);
    if (!PyBytes_Check(value)) return PyRt_RaiseExpected("bytes", value);
    return 0;
}

}  // namespace

// Both values must already be sorted in the order of CompareEntries; this is not checked. "a;c"
// and "b;c" give "a;b;c": a is smaller, then b, and the equal c is written once.
PyObject *JoinSortedInfoBytesImpl(PyObject *first, PyObject *second) {
    if (CheckValue(first) < 0) return nullptr;
    // An empty value adds nothing, so the other object itself is returned with a new reference and
    // no copy is made.
    if (PyBytes_GET_SIZE(first) == 0) return Py_NewRef(second);
    if (CheckValue(second) < 0) return nullptr;
    if (PyBytes_GET_SIZE(second) == 0) return Py_NewRef(first);

    constexpr Py_ssize_t kStackSize = 4000;
    char stack_buf[kStackSize];
    // Each value brings its own inner separators, and joining the two needs at most one more.
    const Py_ssize_t need = PyBytes_GET_SIZE(first) + PyBytes_GET_SIZE(second) + 1;
    MergeOutput out = {stack_buf, kStackSize, 0};
    char *heap = nullptr;
    // Small results avoid an allocation: a need of 3999 uses the stack, 4000 goes to the heap.
    if (need >= kStackSize) {
        heap = static_cast<char *>(PyMem_Malloc(static_cast<size_t>(need)));
        if (heap == nullptr) return PyErr_NoMemory();
        out.buf = heap;
        out.cap = need;
    }

    PyObject *result = nullptr;
    EntryWalk a, b;
    // If either walk fails to start, result stays null and the exception is passed on after the
    // buffer is freed.
    if (a.Init(first) == 0 && b.Init(second) == 0) {
        int rc = 0;
        while (rc == 0 && !a.exhausted && !b.exhausted) {
            int c = CompareEntries(a, b);
            if (c < 0) {
                rc = out.Append(a.data + a.start, a.end - a.start, true);
                if (rc == 0) rc = a.Advance();
            } else if (c > 0) {
                rc = out.Append(b.data + b.start, b.end - b.start, true);
                if (rc == 0) rc = b.Advance();
            } else {
                // Equal entries are written once and both walks move on. An entry repeated within
                // one value is not removed by this.
                rc = out.Append(a.data + a.start, a.end - a.start, true);
                if (rc == 0) rc = a.Advance();
                if (rc == 0) rc = b.Advance();
            }
        }
        // The rest of the other value is copied as it stands.
        const EntryWalk *rest = !a.exhausted ? &a : !b.exhausted ? &b : nullptr;
        // The loop ended with at most one value unfinished. Its remaining bytes are already in
        // order, inner separators included, so one copy is enough.
        if (rc == 0 && rest != nullptr)
            rc = out.Append(rest->data + rest->start, rest->len - rest->start, true);
        if (rc == 0) result = PyBytes_FromStringAndSize(out.buf, out.len);
    }
    // Every path after the allocation ends here; heap is null when the stack buffer was used,
    // which PyMem_Free accepts.
    PyMem_Free(heap);
    return result;
}

}  // namespace duvadera::_quickops
