// Statement lookups by line.
#include "duvadera/_quickops/internal.h"

namespace duvadera::_quickops {

// ---------------------------------------------------------------------------
// Statement lookups. Every attribute read and comparison may run Python code
// that changes the list, so the length is checked again before each element
// is read and each element is held while it is used.

namespace {

// item.name; a name the runtime could not make (no memory) fails the read.
PyObject *GetAttr(PyObject *item, PyObject *name) {
    return name ? PyObject_GetAttr(item, name) : nullptr;
}

// A new reference to logical_list[i]; null with an exception when the list
// has become too short.
PyObject *ItemAt(PyObject *list, Py_ssize_t i) {
    if (i < 0 || i >= PyList_GET_SIZE(list)) {
        PyErr_SetString(PyExc_RuntimeError, "logical_list changed size during the lookup");
        return nullptr;
    }
    return Py_NewRef(PyList_GET_ITEM(list, i));
}

// item.attr <op> value; -1 with an exception set.
int CompareAttr(PyObject *item, PyObject *attr, PyObject *value, int op) {
    PyObject *v = GetAttr(item, attr);
    if (v == nullptr) return -1;
    int r = PyObject_RichCompareBool(v, value, op);
    Py_DECREF(v);
    return r;
}

// Whether item ends before `lineno`: fFirstLine + fLineCount - 1 < lineno.
int EndsBefore(PyObject *item, PyObject *lineno) {
    PyObject *first = GetAttr(item, PYRT_NAME("fFirstLine"));
    if (first == nullptr) return -1;
    PyObject *count = GetAttr(item, PYRT_NAME("fLineCount"));
    if (count == nullptr) {
        Py_DECREF(first);
        return -1;
    }
    // The sum stays in Python objects, so a huge line number cannot overflow. With fFirstLine 10
    // and fLineCount 3 the last line is 12, which is before 13 but not before 12.
    PyObject *sum = PyNumber_Add(first, count);
    Py_DECREF(first);
    Py_DECREF(count);
    if (sum == nullptr) return -1;
    PyObject *one = PyLong_FromLong(1);
    PyObject *last = one ? PyNumber_Subtract(sum, one) : nullptr;
    Py_XDECREF(one);
    Py_DECREF(sum);
    if (last == nullptr) return -1;
    int r = PyObject_RichCompareBool(last, lineno, Py_LT);
    Py_DECREF(last);
    return r;
}

// The list macros used by the lookups check neither type nor null, so every lookup passes through
// here first.
int CheckLogicalList(PyObject *logical_list) {
    if (logical_list == Py_None) return PyRt_RaiseNoLen(logical_list);
    if (!PyRt_ArgTypeTest(logical_list, &PyList_Type, false, "logical_list", true)) return -1;
    return 0;
}

Py_ssize_t Bisect(PyObject *list, PyObject *lineno) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    if (n == 0) return 0;
    Py_ssize_t lo = 0, hi = n;
    for (;;) {
        Py_ssize_t mid = lo + (hi - lo) / 2;
        PyObject *s = ItemAt(list, mid);
        if (s == nullptr) return -1;
        int after = CompareAttr(s, PYRT_NAME("fFirstLine"), lineno, Py_GT);
        if (after < 0) {
            Py_DECREF(s);
            return -1;
        }
        if (after) {
            Py_DECREF(s);
            hi = mid;
            // With lo equal to mid, everything to the left has already been found to end before
            // lineno, so this is the first statement after it.
            if (lo < mid) continue;
            return mid;
        }
        int same = CompareAttr(s, PYRT_NAME("fFirstLine"), lineno, Py_EQ);
        if (same < 0) {
            Py_DECREF(s);
            return -1;
        }
        // Several statements can start on the same line. The search keeps moving left while the
        // predecessor starts there too, so that the leftmost one is returned.
        if (same) {
            Py_DECREF(s);
            if (mid == 0) return 0;
            PyObject *prev = ItemAt(list, mid - 1);
            if (prev == nullptr) return -1;
            int prev_same = CompareAttr(prev, PYRT_NAME("fFirstLine"), lineno, Py_EQ);
            Py_DECREF(prev);
            if (prev_same < 0) return -1;
            if (prev_same && lo < mid) {
                hi = mid;
                continue;
            }
            return mid;
        }
        int before = EndsBefore(s, lineno);
        Py_DECREF(s);
        if (before < 0) return -1;
        // The statement starts before lineno and does not end before it, so it covers the line.
        if (!before) return mid;
        lo = mid + 1;
        if (lo < hi) continue;
        return hi;
    }
}

}  // namespace

// Returns -1 only with an exception set; a line past the last statement gives the list length, so
// callers must check the index before using it.
Py_ssize_t IndexForLineno(PyObject *logical_list, int64_t lineno) {
    if (CheckLogicalList(logical_list) < 0) return -1;
    PyObject *line = PyLong_FromLongLong(lineno);
    if (line == nullptr) return -1;
    // Python code run by the comparisons could drop the last other reference to the list.
    Py_INCREF(logical_list);
    Py_ssize_t r = Bisect(logical_list, line);
    Py_DECREF(logical_list);
    Py_DECREF(line);
    return r;
}

namespace {

Py_ssize_t FindIndexOfLogical(PyObject *logical_list, PyObject *logical) {
    if (CheckLogicalList(logical_list) < 0) return -2;
    PyObject *first_obj = GetAttr(logical, PYRT_NAME("fFirstLine"));
    if (first_obj == nullptr) return -2;
    int64_t first;
    int rc = PyRt_IndexAsInt64(first_obj, &first);
    Py_DECREF(first_obj);
    if (rc < 0) return -2;
    Py_ssize_t i = IndexForLineno(logical_list, first);
    if (i < 0) return -2;
    PyObject *f = PyLong_FromLongLong(first);
    if (f == nullptr) return -2;
    Py_ssize_t result = -1;
    // The size is read afresh on each pass because a comparison may shrink the list; a start index
    // equal to the length skips the loop and gives -1.
    while (i < PyList_GET_SIZE(logical_list)) {
        PyObject *item = PyList_GET_ITEM(logical_list, i);
        if (item == logical) {
            result = i;
            break;
        }
        // The list's own reference may vanish while the comparison runs Python code.
        Py_INCREF(item);
        int differs = CompareAttr(item, PYRT_NAME("fFirstLine"), f, Py_NE);
        Py_DECREF(item);
        if (differs < 0) {
            result = -2;
            break;
        }
        // A different first line ends the run of candidates, so the object is not in the list.
        if (differs || i >= PyList_GET_SIZE(logical_list) - 1) break;
        ++i;
    }
    Py_DECREF(f);
    return result;
}

PyObject *py_IndexForLineno(PyObject *, PyObject *const *argv) {
    int64_t lineno;
    if (CheckLogicalList(argv[0]) < 0 || PyRt_IndexAsInt64(argv[1], &lineno) < 0) return nullptr;
    Py_ssize_t r = IndexForLineno(argv[0], lineno);
    return r < 0 ? nullptr : PyLong_FromSsize_t(r);
}

PyObject *py_FindIndexOfLogical(PyObject *, PyObject *const *argv) {
    PyObject *list = argv[0];
    if (CheckLogicalList(list) < 0) return nullptr;
    // FindIndexOfLogical goes on reading the list after IndexForLineno has released its own
    // reference.
    Py_INCREF(list);
    Py_ssize_t r = FindIndexOfLogical(list, argv[1]);
    Py_DECREF(list);
    // Only -2 signals an exception here; -1 is passed to Python as an ordinary result.
    return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

}  // namespace

PyRtFunctionDef kLookupFunctions[] = {
    PYRT_FUNC("IndexForLineno", "logical_list, lineno", py_IndexForLineno,
              "Index of the statement covering lineno, or of the first one after it."),
    PYRT_FUNC("FindIndexOfLogical", "logical_list, logical", py_FindIndexOfLogical,
              "Index of the statement object logical in the list, or -1."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::_quickops
