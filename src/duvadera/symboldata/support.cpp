// duvadera.symboldata: helpers every concept of the module shares (text
// views and pieces, errors, the tuple hash, the pickling forms of the
// record classes).
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

// ---------------------------------------------------------------------------
// Module globals

PyObject *ModuleGlobal(PyObject *name) {
    // A null name is accepted so that a freshly interned name can be passed straight in: if
    // creating it failed, the pending exception simply carries on.
    if (!name) return nullptr;
    // The result is a borrowed reference, so callers must not release it. A null from the
    // dictionary means either a missing key or a failed look-up, and only the first is turned into
    // NameError.
    PyObject *v = PyDict_GetItemWithError(gModuleDict, name);
    if (!v && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return v;
}

PyObject *CallModuleFunction(PyObject *name, PyObject *const *args, Py_ssize_t nargs) {
    if (!name) return nullptr;
    // The function is looked up through the module at each call, so a rebound module attribute
    // takes effect. Unlike ModuleGlobal this yields a new reference, released once the call is
    // done.
    PyObject *fn = PyObject_GetAttr(gModule, name);
    if (!fn) return nullptr;
    PyObject *r = PyObject_Vectorcall(fn, args, static_cast<size_t>(nargs), nullptr);
    Py_DECREF(fn);
    return r;
}

// ---------------------------------------------------------------------------
// Errors

int RaiseNoneAttr(const char *attr) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", attr);
    return -1;
}

int RaiseOffset(const char *name, Py_ssize_t value, Py_ssize_t lo, Py_ssize_t hi) {
    PyErr_Format(PyExc_ValueError, "%s %zd is outside the buffer (allowed %zd to %zd)", name, value,
                 lo, hi);
    return -1;
}

int ClearOrdinaryError() {
    // Exceptions outside Exception, such as KeyboardInterrupt and SystemExit, stay pending and
    // give 0, so the caller must then return its failure. An exception must already be set when
    // this is called.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return 0;
    PyRt_ClearError();
    return 1;
}

// ---------------------------------------------------------------------------
// Text

int Utf8View(PyObject *o, const char **p, Py_ssize_t *n) {
    // The answer has three values: 1 with a view, 0 for None with the outputs untouched, -1 with
    // an exception set. The view is borrowed from the object and lasts only as long as it does.
    if (PyBytes_CheckExact(o)) {
        *p = PyBytes_AS_STRING(o);
        *n = PyBytes_GET_SIZE(o);
        return 1;
    }
    if (PyUnicode_CheckExact(o)) {
        *p = PyUnicode_AsUTF8AndSize(o, n);
        return *p ? 1 : -1;
    }
    if (o == Py_None) return 0;
    // Only exact bytes and str were accepted above, so what arrives here as bytes or str is an
    // instance of a subclass, and it is refused.
    if (PyBytes_Check(o)) return PyRt_RaiseExpected("bytes", o);
    if (PyUnicode_Check(o)) return PyRt_RaiseExpected("unicode", o);
    PyErr_Format(PyExc_ValueError, "Not bytes or unicode: %R", o);
    return -1;
}

int BufferView(PyObject *o, const char *argname, const char **p, Py_ssize_t *n) {
    if (PyBytes_Check(o)) {
        *p = PyBytes_AS_STRING(o);
        *n = PyBytes_GET_SIZE(o);
        return 0;
    }
    // Subclasses are accepted here, unlike in Utf8View. A bytearray can be resized, which may move
    // its storage, so the view must not be used after code that could change it.
    if (PyByteArray_Check(o)) {
        *p = PyByteArray_AS_STRING(o);
        *n = PyByteArray_GET_SIZE(o);
        return 0;
    }
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected bytes or bytearray, got %.200s)",
                 argname, Py_TYPE(o)->tp_name);
    return -1;
}

PyObject *StrFromUtf8(const char *p, Py_ssize_t start, Py_ssize_t end) {
    // An empty or reversed range gives the shared empty string without reading p.
    if (start >= end) return Py_NewRef(gEmptyStr);
    PyObject *s = PyUnicode_DecodeUTF8(p + start, end - start, "strict");
    // Invalid UTF-8 is not an error for callers: the strict failure is cleared and the same range
    // is decoded again with U+FFFD in place of the bad bytes. A range holding only the first byte
    // of a two-byte character thus gives one U+FFFD.
    if (s || !ClearOrdinaryError()) return s;
    return PyUnicode_DecodeUTF8(p + start, end - start, "replace");
}

PyObject *BytesFromRange(const char *p, Py_ssize_t start, Py_ssize_t end) {
    if (start >= end) return Py_NewRef(gEmptyBytes);
    return PyBytes_FromStringAndSize(p + start, end - start);
}

// Takes over the reference to s and passes null through, so it can wrap a call that creates a
// string. For "  ab " the loops stop at a = 2 and b = 4; for all-blank text a reaches n and the
// result is empty.
PyObject *StripStr(PyObject *s) {
    if (!s) return nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(s), a = 0, b = n;
    int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    while (a < b && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, a))) ++a;
    while (b > a && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, b - 1))) --b;
    if (a == 0 && b == n) return s;
    PyObject *r = PyUnicode_Substring(s, a, b);
    Py_DECREF(s);
    return r;
}

// Owns its argument just as StripStr does, but tests bytes and strips ASCII whitespace only. A
// no-break space in UTF-8 (C2 A0) therefore stays, while StripStr removes that character.
PyObject *StripBytes(PyObject *b) {
    if (!b) return nullptr;
    const char *p = PyBytes_AS_STRING(b);
    Py_ssize_t n = PyBytes_GET_SIZE(b), lo = 0, hi = n;
    while (lo < hi && Py_ISSPACE(p[lo])) ++lo;
    while (hi > lo && Py_ISSPACE(p[hi - 1])) --hi;
    if (lo == 0 && hi == n) return b;
    PyObject *r = PyBytes_FromStringAndSize(p + lo, hi - lo);
    Py_DECREF(b);
    return r;
}

PyObject *InternSteal(PyObject *s) {
    if (!s) return nullptr;
    if (PyUnicode_CheckExact(s)) {
        // Interning in place may swap s for the string already interned and adjusts the references
        // itself, so s is still one owned reference afterwards.
        PyUnicode_InternInPlace(&s);
        return s;
    }
    PyObject *r = u8::Intern(s);
    Py_DECREF(s);
    return r;
}

PyObject *JoinBytes(std::initializer_list<std::pair<const char *, Py_ssize_t>> pieces) {
    Py_ssize_t total = 0;
    for (const auto &piece : pieces) total += piece.second;
    // The bytes object starts with uninitialised contents. The loop below fills exactly the total
    // summed above, so no piece may have a negative length.
    PyObject *r = PyBytes_FromStringAndSize(nullptr, total);
    if (!r) return nullptr;
    char *out = PyBytes_AS_STRING(r);
    for (const auto &piece : pieces) {
        // Empty pieces skip the copy, so their pointer may be null.
        if (piece.second > 0) memcpy(out, piece.first, static_cast<size_t>(piece.second));
        out += piece.second;
    }
    return r;
}

Py_ssize_t FindBytes(const char *p, Py_ssize_t start, Py_ssize_t end, const char *sub,
                     Py_ssize_t sub_len) {
    // The returned position counts from p, not from start. An empty pattern matches at start
    // itself unless the range is reversed.
    if (sub_len == 0) return start <= end ? start : -1;
    // This also rejects a reversed range before its negative length could be cast to a huge
    // size_t.
    if (end - start < sub_len) return -1;
    const void *hit =
        memmem(p + start, static_cast<size_t>(end - start), sub, static_cast<size_t>(sub_len));
    return hit ? static_cast<const char *>(hit) - p : -1;
}

PyObject *IntFromBytes(const char *p, Py_ssize_t n, int base) {
    // Eighteen digits reach at most 999999999999999999, which fits a 64-bit long long; nineteen
    // could overflow, so longer texts go to Python's int.
    if (base == 10 && n > 0 && n <= 18) {
        long long v = 0;
        Py_ssize_t i = 0;
        for (; i < n && IsAsciiDigit(static_cast<unsigned char>(p[i])); ++i)
            v = v * 10 + (p[i] - '0');
        // A sign, blank, underscore or other non-digit stops the loop early. The partial value is
        // dropped and int(text, base) below decides, so "-5" parses there and "5x" raises
        // ValueError.
        if (i == n) return PyLong_FromLongLong(v);
    }
    PyObject *text = PyBytes_FromStringAndSize(p, n);
    if (!text) return nullptr;
    PyObject *r =
        PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyLong_Type), "Oi", text, base);
    Py_DECREF(text);
    return r;
}

// Requires chars to be at most the string's length, since characters are read without a bounds
// check. For "aé€" and chars = 3 the offset is 1 + 2 + 3 = 6; in an ASCII string both offsets are
// equal.
Py_ssize_t Utf8OffsetOfChar(PyObject *str, Py_ssize_t chars) {
    if (PyUnicode_IS_ASCII(str)) return chars;
    int kind = PyUnicode_KIND(str);
    const void *data = PyUnicode_DATA(str);
    Py_ssize_t size = 0;
    for (Py_ssize_t i = 0; i < chars; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return size;
}

// ---------------------------------------------------------------------------
// Hash

Py_hash_t HashItems(PyObject *const *items, Py_ssize_t n) {
    // The interpreter's tuple hash (xxHash lanes), so that a record hashes as
    // the tuple of its fields does. The interpreter does not guard hashing
    // against recursion; a record whose location is (or holds) the record
    // itself, which restoring a state can make, would otherwise exhaust the
    // native stack.
    PyRtRecursionGuard guard(" while hashing a record");
    if (!guard.ok()) return -1;
    PyRtTupleHash h;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_hash_t lane = PyObject_Hash(items[i]);
        // A Python hash is never -1 on success, so -1 always means that an exception is set.
        if (lane == -1) return -1;
        h.Add(lane);
    }
    return h.Finish(n);
}

// ---------------------------------------------------------------------------
// Pickling

PyObject *ReduceRecord(PyObject *self, const char *reconstructor, unsigned long checksum,
                       PyObject *state, bool use_setstate) {
    // Takes over the reference to state, and a null state passes on the failure of the call that
    // built it. That reference has to be released when the reconstructor cannot be found.
    if (!state) return nullptr;
    PyObject *fn = ModuleGlobal(PyRt_InternString(reconstructor));
    if (!fn) {
        Py_DECREF(state);
        return nullptr;
    }
    return PyRt_ReduceWithChecksum(self, fn, checksum, state, use_setstate);
}

PyObject *StateWithInstanceDict(PyObject *self, PyObject *fields, bool *appended) {
    *appended = false;
    if (!fields) return nullptr;
    PyObject **dictptr = _PyObject_GetDictPtr(self);
    // A type without an instance dictionary keeps its plain field tuple, and appended stays false.
    if (!dictptr) return fields;
    // This creates the dictionary if the instance has none yet, so the state of a type that
    // supports one always gains the extra item, even when it is empty.
    PyObject *dict = PyObject_GenericGetDict(self, nullptr);
    if (!dict) {
        Py_DECREF(fields);
        return nullptr;
    }
    Py_ssize_t n = PyTuple_GET_SIZE(fields);
    PyObject *state = PyTuple_New(n + 1);
    if (state) {
        for (Py_ssize_t i = 0; i < n; ++i)
            PyTuple_SET_ITEM(state, i, Py_NewRef(PyTuple_GET_ITEM(fields, i)));
        // The tuple takes over the reference to dict, which is why only the failure branch
        // releases it. With three fields the dictionary lands at index 3, where
        // UpdateDictFromState finds it when called with i = 3.
        PyTuple_SET_ITEM(state, n, dict);
        *appended = true;
    } else {
        Py_DECREF(dict);
    }
    Py_DECREF(fields);
    return state;
}

PyObject *StateItem(PyObject *state, Py_ssize_t i) {
    // Returns a borrowed reference. Only the upper bound is checked, so i must not be negative.
    if (i < PyTuple_GET_SIZE(state)) return PyTuple_GET_ITEM(state, i);
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    return nullptr;
}

int StoreTyped(PyObject **slot, PyObject *v, PyTypeObject *type, const char *kind) {
    // None fits every slot; otherwise the type must match exactly, and subclasses are refused. On
    // failure the slot keeps its old value.
    if (v != Py_None && !Py_IS_TYPE(v, type)) return PyRt_RaiseExpected(kind, v);
    StoreAny(slot, v);
    return 0;
}

int UpdateDictFromState(PyObject *self, PyObject *state, Py_ssize_t i) {
    // A state without item i, or an object without an instance dictionary, counts as success with
    // nothing to do.
    if (PyTuple_GET_SIZE(state) <= i || !_PyObject_GetDictPtr(self)) return 0;
    PyObject *dict = PyObject_GenericGetDict(self, nullptr);
    if (!dict) return -1;
    // The saved entries are merged in: equal keys are overwritten and other attributes already on
    // the object remain.
    int rc = PyDict_Update(dict, PyTuple_GET_ITEM(state, i));
    Py_DECREF(dict);
    return rc;
}

}  // namespace duvadera::symboldata::impl
