// The searches for the space that ends a URL, scope or condition prefix.
// A prefix without its space would make every entry of the walk search to
// the end of the compound bytes, so each search leaves a memo behind that
// answers the later searches of the same walk:
// - the first space at or after `from` is the first one at or after any
//   start between `from` and it;
// - a non-nested search that stood at a position with bracket count 0
//   (outside a literal) goes on from there as a new search started there
//   would, to the same result; the memo keeps those positions as intervals.
#include "duvadera/resultiterators/internal.h"

namespace duvadera::resultiterators {

namespace {

struct Memo {
    PyObject *data = nullptr;  // the bytes searched (a reference)
    Py_ssize_t space_from = -1, space_result = -1;
    // Non-nested search: [start, end] pairs of positions in sync, ascending.
    Py_ssize_t *intervals = nullptr;
    Py_ssize_t count = 0, capacity = 0;  // in pairs
    Py_ssize_t nested_result = -1;
    bool nested_valid = false;
};
Memo gMemo;

void Reset(PyObject *data) {
    if (gMemo.data != data) {
        Py_XINCREF(data);
        Py_XSETREF(gMemo.data, data);
    }
    gMemo.space_from = -1;
    gMemo.nested_valid = false;
    gMemo.count = 0;
}

bool AddInterval(Py_ssize_t start, Py_ssize_t end) {
    if (gMemo.count == gMemo.capacity) {
        Py_ssize_t cap = gMemo.capacity ? gMemo.capacity * 2 : 16;
        auto *grown = static_cast<Py_ssize_t *>(
            PyMem_Realloc(gMemo.intervals, static_cast<size_t>(cap) * 2 * sizeof(Py_ssize_t)));
        if (!grown) return false;  // the memo just stays shorter
        gMemo.intervals = grown;
        gMemo.capacity = cap;
    }
    gMemo.intervals[2 * gMemo.count] = start;
    gMemo.intervals[2 * gMemo.count + 1] = end;
    ++gMemo.count;
    return true;
}

// Whether the last non-nested scan stood at `pos` with bracket count 0.
bool InSync(Py_ssize_t pos) {
    Py_ssize_t lo = 0, hi = gMemo.count;
    while (lo < hi) {
        Py_ssize_t mid = (lo + hi) / 2;
        if (gMemo.intervals[2 * mid + 1] < pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < gMemo.count && gMemo.intervals[2 * lo] <= pos;
}

}  // namespace

Py_ssize_t FindPrefixSpace(PyObject *data, Py_ssize_t start) {
    const char *b = PyBytes_AS_STRING(data);
    Py_ssize_t n = PyBytes_GET_SIZE(data);
    if (start < 0 || start >= n) return utf8text::PtrFindByte(b, n, ' ', start);  // Invalid start
    if (gMemo.data == data && gMemo.space_from >= 0 && gMemo.space_from <= start &&
        (gMemo.space_result < 0 || start <= gMemo.space_result))
        return gMemo.space_result;
    Py_ssize_t r = utf8text::PtrFindByte(b, n, ' ', start);
    if (r == -2) return -2;
    if (gMemo.data != data) Reset(data);
    gMemo.space_from = start;
    gMemo.space_result = r;
    return r;
}

Py_ssize_t FindNonNestedPrefixSpace(PyObject *data, Py_ssize_t start) {
    if (gMemo.data == data && gMemo.nested_valid && InSync(start)) return gMemo.nested_result;
    const char *b = PyBytes_AS_STRING(data);
    Py_ssize_t n = PyBytes_GET_SIZE(data);
    if (start < 0 || start > n) {
        PyErr_SetString(PyExc_ValueError, "Invalid start");
        return -2;
    }
    if (gMemo.data != data) Reset(data);
    gMemo.nested_valid = false;
    gMemo.count = 0;
    // The scan of symboldata's non-nested search for b" ", recording where it
    // stands at bracket count 0.
    _quickops::tNonNestedStruct s = {b, " ", 1, ' ', start, n, 0};
    Py_ssize_t open = -1, result = -1;
    bool complete = true;
    while (s.cur_pos < s.stop_pos) {
        const Py_ssize_t i = static_cast<Py_ssize_t>(s.cur_pos);
        if (s.nesting == 0) {
            if (open < 0) open = i;
        } else if (open >= 0) {
            complete = complete && AddInterval(open, i - 1);
            open = -1;
        }
        const char c = b[i];
        s.cur_pos = i + 1;
        if (s.nesting == 0 && c == ' ') {
            result = i;
            break;
        }
        switch (c) {
        case '"':
        case '\'': {
            Py_ssize_t e = _quickops::_FindStringEndNonNested(&s, i);
            if (e == -2) return -2;
            if (e > s.cur_pos) {
                // The literal's inside is not visited: the interval ends here.
                if (open >= 0) complete = complete && AddInterval(open, i);
                open = -1;
                s.cur_pos = e;
            }
            break;
        }
        case '(':
        case '[':
        case '{':
            ++s.nesting;
            break;
        case ')':
        case ']':
        case '}':
            --s.nesting;
            break;
        default:
            break;
        }
    }
    if (open >= 0) complete = complete && AddInterval(open, result >= 0 ? result : n - 1);
    gMemo.nested_result = result;
    gMemo.nested_valid = complete;
    return result;
}

void ForgetPrefixSearches(PyObject *data) {
    if (gMemo.data == data && data) {
        gMemo.nested_valid = false;
        gMemo.space_from = -1;
        gMemo.count = 0;
        Py_CLEAR(gMemo.data);
    }
}

}  // namespace duvadera::resultiterators
