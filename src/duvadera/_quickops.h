// duvadera._quickops: the source tokenizer's services, the non-nested search,
// the logger and the clock and value helpers.
//
// Importers list duvadera::_quickops::kBinding in the one PyRt_BindModules
// table of their exec function (after publishing their own entries and
// classes) and then call QuickOps_AddHelperFunctions(module). The binding fills the typed entries
// below, the exported variable __TimeFunc and the three classes with their
// method tables; the second call publishes the Python forms of the nine clock
// and value helpers in the importer's namespace.
//
// The inline operations further down (the non-nested search record and the
// methods of CNonNestedSearch, the clock, the byte and bit helpers, and the
// switched-off test of the logger's level methods) are compiled into every
// importer; they call back into the module only through
// _FindStringEndNonNested and read __TimeFunc. CStringTokenizer and CLogger
// are driven through their method tables (instance->vtab).
//
// Token ids (kTokenId_*), the tokenizer records TokState and SrcBuffer and the
// operator tables come from parsetools/srctokenizer.h.
#ifndef TARV_DUVADERA_QUICKOPS_H
#define TARV_DUVADERA_QUICKOPS_H

#include "parsetools/srctokenizer.h"
#include "pyrt/pyrt.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>

#define QUICKOPS_MODULE_NAME "duvadera._quickops"
#define QUICKOPS_TIME_FUNC_NAME "__TimeFunc"

namespace duvadera::_quickops {

// ---------------------------------------------------------------------------
// Non-nested search record. Inline copies in every module fill it in and
// pass its address to _FindStringEndNonNested, so the layout is fixed.
struct tNonNestedStruct {
    const char *text_ptr;  // offset 0 of the searched UTF-8 text; null: no text
    const char *find_ptr;  // the searched-for bytes
    int64_t find_len;
    char find_first;   // first searched-for byte (unset when find_len is 0)
    int64_t cur_pos;   // next byte to examine
    int64_t stop_pos;  // no match or string literal reaches beyond this
    int32_t nesting;   // bracket depth; matches count only at 0
};

// ---------------------------------------------------------------------------
// Classes. Each instance starts with the object header and its method table.

struct CStringTokenizer;
// Next and InitWith: 0 or -1 with an exception set. CurrTokAsStr: the
// current token as a new str, None when done; null on error. A Python
// override on a subclass wins.
#define CSTRINGTOKENIZER_SLOTS(X)                                                 \
    X(Next, int, (CStringTokenizer * self))                                       \
    X(InitWith, int, (CStringTokenizer * self, PyObject * s, int split_fstrings)) \
    X(CurrTokAsStr, PyObject *, (CStringTokenizer * self))
PYRT_METHOD_TABLE(CStringTokenizer_Table, CSTRINGTOKENIZER_SLOTS)

struct CStringTokenizer {
    PyObject_HEAD const CStringTokenizer_Table *vtab;
    PyObject *fBytes;  // bytes being tokenized, or None
    PyObject *fStr;    // str being tokenized, or None
    int32_t fDone;
    int32_t fTokenID;      // -1 when done and before the first token
    Py_ssize_t fStartPos;  // byte offsets; -1 when done
    Py_ssize_t fEndPos;
    int32_t fSplitFstrings;
    TokState _fTokState;
    SrcBuffer _fSrcBuffer;
    int32_t fPriorNestingCount;  // open minus close brackets before the token
};

struct CNonNestedSearch;
// InitWith: 0, or -1 with an exception set. FindNext: the offset of the next
// match; -1 when none; -2 with an exception set.
#define CNONNESTEDSEARCH_SLOTS(X)                                                                 \
    X(InitWith, int,                                                                              \
      (CNonNestedSearch * self, PyObject * to_search, PyObject * to_find_bytes, Py_ssize_t start, \
       Py_ssize_t end))                                                                           \
    X(FindNext, Py_ssize_t, (CNonNestedSearch * self))                                            \
    X(Clear, void, (CNonNestedSearch * self))
PYRT_METHOD_TABLE(CNonNestedSearch_Table, CNONNESTEDSEARCH_SLOTS)

struct CNonNestedSearch {
    PyObject_HEAD const CNonNestedSearch_Table *vtab;
    tNonNestedStruct fSearch;
    PyObject *fSearchedBytes;  // bytes or None
    PyObject *fSearchedStr;    // str or None
    PyObject *fToFindBytes;    // bytes or None
};

struct CLogger;
// Each 0, or -1 with an exception set. `args` null means the empty tuple.
#define CLOGGER_SLOTS(X)                                                                 \
    X(_LogAnyLevel, int, (CLogger * self, int64_t level, PyObject * s, PyObject * args)) \
    X(Log1, int, (CLogger * self, PyObject * s, PyObject * args))                        \
    X(Log2, int, (CLogger * self, PyObject * s, PyObject * args))                        \
    X(Log3, int, (CLogger * self, PyObject * s, PyObject * args))
PYRT_METHOD_TABLE(CLogger_Table, CLOGGER_SLOTS)

struct CLogger {
    PyObject_HEAD const CLogger_Table *vtab;
    PyObject *fOutputFile;  // None: logging is off
    PyObject *fName;        // str (None possible)
    int fUseFormat;
    int64_t fMaxLevel;
};

// Switched-off loggers cost one comparison at the call site.
inline int CLogger_Log1(CLogger *log, PyObject *s, PyObject *args = nullptr) {
    return log->fOutputFile == Py_None ? 0 : log->vtab->Log1(log, s, args);
}
inline int CLogger_Log2(CLogger *log, PyObject *s, PyObject *args = nullptr) {
    return log->fOutputFile == Py_None ? 0 : log->vtab->Log2(log, s, args);
}
inline int CLogger_Log3(CLogger *log, PyObject *s, PyObject *args = nullptr) {
    return log->fOutputFile == Py_None ? 0 : log->vtab->Log3(log, s, args);
}

// ---------------------------------------------------------------------------
// Typed entries. Positions are UTF-8 byte offsets except the character
// offsets of GetTokenEnd on a str. Failures: -1 (ids and ends), null
// (objects), -2 (_FindStringEndNonNested), each with an exception set.
PYRT_ENTRY(GetTokenType, int32_t, (PyObject * s, Py_ssize_t start, int fstring_types_ok))
PYRT_ENTRY(GetTokenTypeFromUtf8Ptr, int32_t,
           (const char *utf8_ptr, Py_ssize_t start_pos, Py_ssize_t end_pos, int fstring_types_ok))
// start_list and tok_type_list: a list, or None (or null) for none.
PYRT_ENTRY(Tokenize, PyObject *,
           (PyObject * s, PyObject *start_list, PyObject *tok_type_list, int split_fstrings))
PYRT_ENTRY(GetTokenEnd, Py_ssize_t, (PyObject * s, Py_ssize_t start, int split_fstrings))
// The end of the token at `start` within the first `remaining` bytes. A
// start outside 0..remaining is clamped into it; a span of 2 GiB or more
// fails with OverflowError.
PYRT_ENTRY(GetTokenEndUtf8PtrAndLen, Py_ssize_t,
           (const char *utf8_ptr, Py_ssize_t remaining, Py_ssize_t start, int split_fstrings))
PYRT_ENTRY(_FindStringEndNonNested, Py_ssize_t, (tNonNestedStruct * search, Py_ssize_t quote_pos))
PYRT_ENTRY(JoinSortedInfoBytes, PyObject *, (PyObject * first, PyObject *second))
// The exported variable __TimeFunc: the clock function, set once the module
// has loaded (None before).
PYRT_VARIABLE(TimeFunc, PyObject *)

// ---------------------------------------------------------------------------
// Binding

inline PyTypeObject *CStringTokenizer_Type = nullptr;
inline const CStringTokenizer_Table *CStringTokenizer_vtab = nullptr;
inline PyTypeObject *CNonNestedSearch_Type = nullptr;
inline const CNonNestedSearch_Table *CNonNestedSearch_vtab = nullptr;
inline PyTypeObject *CLogger_Type = nullptr;
inline const CLogger_Table *CLogger_vtab = nullptr;

inline const PyRtImport kEntries[] = {
    PYRT_IMPORT(duvadera::_quickops, GetTokenType),
    PYRT_IMPORT(duvadera::_quickops, GetTokenTypeFromUtf8Ptr),
    PYRT_IMPORT(duvadera::_quickops, Tokenize),
    PYRT_IMPORT(duvadera::_quickops, GetTokenEnd),
    PYRT_IMPORT(duvadera::_quickops, GetTokenEndUtf8PtrAndLen),
    PYRT_IMPORT(duvadera::_quickops, _FindStringEndNonNested),
    PYRT_IMPORT(duvadera::_quickops, JoinSortedInfoBytes),
    PyRtImport{QUICKOPS_TIME_FUNC_NAME, TimeFunc_sig, reinterpret_cast<void **>(&TimeFunc)},
    PYRT_IMPORT_END};
inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CStringTokenizer", CStringTokenizer, CStringTokenizer_Table,
                      &CStringTokenizer_Type, &CStringTokenizer_vtab),
    PYRT_CLASS_IMPORT("CNonNestedSearch", CNonNestedSearch, CNonNestedSearch_Table,
                      &CNonNestedSearch_Type, &CNonNestedSearch_vtab),
    PYRT_CLASS_IMPORT("CLogger", CLogger, CLogger_Table, &CLogger_Type, &CLogger_vtab),
    PYRT_CLASS_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {QUICKOPS_MODULE_NAME, kEntries, kClasses, nullptr};

// ---------------------------------------------------------------------------
// Non-nested search, compiled into every user.

// Sets up `s` to search `text_ptr` (may be null: nothing is found) for
// `to_find_bytes` between byte offsets start and end. With assertions enabled
// start and end must lie within the text, counted up to its first NUL byte.
inline int InitNonNestedStruct(tNonNestedStruct *s, const char *text_ptr, PyObject *to_find_bytes,
                               Py_ssize_t start, Py_ssize_t end) {
    if (text_ptr != nullptr && PyRt_AssertionsEnabled()) {
        Py_ssize_t len = static_cast<Py_ssize_t>(std::strlen(text_ptr));
        if (start < 0 || start > len || end < 0 || end > len) {
            PyRt_RaiseAssertion(nullptr);
            return -1;
        }
    }
    s->text_ptr = text_ptr;
    if (to_find_bytes == Py_None || to_find_bytes == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected bytes, NoneType found");
        return -1;
    }
    if (!PyBytes_Check(to_find_bytes)) {
        PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found",
                     Py_TYPE(to_find_bytes)->tp_name);
        return -1;
    }
    s->find_ptr = PyBytes_AS_STRING(to_find_bytes);
    s->find_len = PyBytes_GET_SIZE(to_find_bytes);
    if (s->find_len > 0)
        s->find_first = s->find_ptr[0];
    else
        end = 0;  // an empty sequence finds nothing
    s->cur_pos = start;
    s->stop_pos = end;
    s->nesting = 0;
    return 0;
}

// The offset of the next match outside brackets and string literals; -1 when
// there is none; -2 with an exception set.
inline Py_ssize_t FindNextNonNestedStruct(tNonNestedStruct *s) {
    if (s->text_ptr == nullptr) return -1;
    const char *text = s->text_ptr;
    while (s->cur_pos < s->stop_pos) {
        const int64_t i = s->cur_pos;
        const char b = text[i];
        s->cur_pos = i + 1;
        if (s->nesting == 0 && b == s->find_first) {
            if (s->find_len == 1) return static_cast<Py_ssize_t>(i);
            if (i + s->find_len <= s->stop_pos &&
                std::memcmp(text + i, s->find_ptr, static_cast<size_t>(s->find_len)) == 0) {
                s->cur_pos = i + s->find_len;
                return static_cast<Py_ssize_t>(i);
            }
        }
        switch (b) {
        case '"':
        case '\'': {
            Py_ssize_t e = _FindStringEndNonNested(s, static_cast<Py_ssize_t>(i));
            if (e == -2) return -2;
            if (e > s->cur_pos) s->cur_pos = e;
            break;
        }
        case '(':
        case '[':
        case '{':
            ++s->nesting;
            break;
        case ')':
        case ']':
        case '}':
            --s->nesting;
            break;
        default:
            break;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// The methods of CNonNestedSearch, compiled into every user; the class's
// method table runs the same code.

// 0, or -1 with an exception set. A str or bytes text is searched in its
// UTF-8 form; any other object gives a search that finds nothing. The range
// is checked against the text: with assertions enabled by the record's own
// check, otherwise against the text's real length (ValueError).
inline int CNonNestedSearch_InitWith(CNonNestedSearch *self, PyObject *to_search,
                                     PyObject *to_find_bytes, Py_ssize_t start, Py_ssize_t end) {
    const char *text = nullptr;
    Py_ssize_t text_len = 0;
    PyObject *as_bytes = Py_None, *as_str = Py_None;
    if (to_find_bytes == nullptr) to_find_bytes = Py_None;
    if (PyBytes_CheckExact(to_search)) {
        text = PyBytes_AS_STRING(to_search);
        text_len = PyBytes_GET_SIZE(to_search);
        as_bytes = to_search;
    } else if (PyBytes_Check(to_search)) {
        return PyRt_RaiseExpected("bytes", to_search);
    } else if (PyUnicode_CheckExact(to_search)) {
        text = PyUnicode_AsUTF8AndSize(to_search, &text_len);
        if (text == nullptr) return -1;
        as_str = to_search;
    } else if (PyUnicode_Check(to_search)) {
        return PyRt_RaiseExpected("unicode", to_search);
    }
    Py_INCREF(as_bytes);
    Py_SETREF(self->fSearchedBytes, as_bytes);
    Py_INCREF(as_str);
    Py_SETREF(self->fSearchedStr, as_str);
    Py_INCREF(to_find_bytes);
    Py_SETREF(self->fToFindBytes, to_find_bytes);
    int rc = 0;
    if (text != nullptr && !PyRt_AssertionsEnabled() &&
        (start < 0 || start > text_len || end < 0 || end > text_len)) {
        PyErr_Format(PyExc_ValueError,
                     "start %zd and end %zd must lie within the text of %zd bytes", start, end,
                     text_len);
        rc = -1;
    }
    if (rc == 0) rc = InitNonNestedStruct(&self->fSearch, text, to_find_bytes, start, end);
    // A failed set-up must not leave the record pointing into a text or
    // searched-for bytes that the object no longer holds.
    if (rc < 0) std::memset(&self->fSearch, 0, sizeof self->fSearch);
    return rc;
}

inline void CNonNestedSearch_Clear(CNonNestedSearch *self) {
    PyObject *empty = PyBytes_FromStringAndSize("", 0);
    if (empty == nullptr) {
        // Nothing to search with: drop the text all the same.
        PyRt_ClearError();
        std::memset(&self->fSearch, 0, sizeof self->fSearch);
        Py_SETREF(self->fSearchedBytes, Py_NewRef(Py_None));
        Py_SETREF(self->fSearchedStr, Py_NewRef(Py_None));
        return;
    }
    CNonNestedSearch_InitWith(self, Py_None, empty, 0, 0);
    Py_DECREF(empty);
}

// The offset of the next match; -1 when there is none (the object then lets
// go of its text); -2 with an exception set.
inline Py_ssize_t CNonNestedSearch_FindNext(CNonNestedSearch *self) {
    if (self->fSearchedBytes == Py_None && self->fSearchedStr == Py_None) return -1;
    Py_ssize_t r = FindNextNonNestedStruct(&self->fSearch);
    if (r == -1) CNonNestedSearch_Clear(self);
    return r;
}

// ---------------------------------------------------------------------------
// Clock and value helpers, compiled into every user.

// The analysis clock: __TimeFunc() as a float; -1.0 with an exception set.
inline double GetNowTime() {
    PyObject *func = TimeFunc ? *TimeFunc : nullptr;
    if (func == nullptr) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not callable");
        return -1.0;
    }
    PyObject *now = PyObject_CallNoArgs(func);
    if (now == nullptr) return -1.0;
    double value = PyFloat_CheckExact(now) ? PyFloat_AS_DOUBLE(now) : PyFloat_AsDouble(now);
    Py_DECREF(now);
    if (value == -1.0 && PyErr_Occurred()) return -1.0;
    return value;
}

// True when the clock is at or past end_time; true with an exception set
// when the clock fails.
inline bool OutOfTime(double end_time) {
    double now = GetNowTime();
    if (now == -1.0 && PyErr_Occurred()) return true;
    return now >= end_time;
}

// Whether `sub` occurs in `whole`, both taken up to their first NUL byte.
// -1 with TypeError unless both are exactly bytes.
inline int StrInStr(PyObject *sub, PyObject *whole) {
    if (!PyBytes_CheckExact(sub) || !PyBytes_CheckExact(whole)) {
        PyErr_SetString(PyExc_TypeError, "Both sub and whole must be strings");
        return -1;
    }
    return std::strstr(PyBytes_AS_STRING(whole), PyBytes_AS_STRING(sub)) != nullptr;
}

inline bool IsAlnum(signed char c) {
    wint_t w = std::btowc(static_cast<unsigned char>(c));
    return w != WEOF && std::iswalnum(w) != 0;
}

inline bool IsDigit(signed char c) {
    return c >= '0' && c <= '9';
}

inline uint64_t ULongLongValueForDoubleBits(double f) {
    uint64_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

inline double DoubleValueForULongLongBits(uint64_t l) {
    double f;
    std::memcpy(&f, &l, sizeof f);
    return f;
}

// The float whose bits are the integer's lowest 64 bits; -1.0 with an
// exception set when `l` is no integer.
inline double DoubleValueForPyIntBits(PyObject *l) {
    if (!PyLong_Check(l)) {
        PyObject *index = PyNumber_Index(l);
        if (index == nullptr) return -1.0;
        unsigned long long bits = PyLong_AsUnsignedLongLongMask(index);
        Py_DECREF(index);
        if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return -1.0;
        return DoubleValueForULongLongBits(bits);
    }
    unsigned long long bits = PyLong_AsUnsignedLongLongMask(l);
    if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return -1.0;
    return DoubleValueForULongLongBits(bits);
}

inline bool LocationsEqual(PyObject *loc1, PyObject *loc2) {
    return loc1 == loc2;
}

// ---------------------------------------------------------------------------
// Python-visible forms of the nine clock and value helpers. Every module that
// binds duvadera._quickops publishes them in its own namespace with
// QuickOps_AddHelperFunctions(), as the module itself does.

namespace pyforms {

inline PyObject *py_GetNowTime(PyObject *, PyObject *const *) {
    double now = GetNowTime();
    if (now == -1.0 && PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(now);
}

inline PyObject *py_OutOfTime(PyObject *, PyObject *const *argv) {
    double end_time = PyFloat_AsDouble(argv[0]);
    if (end_time == -1.0 && PyErr_Occurred()) return nullptr;
    bool out = OutOfTime(end_time);
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(out);
}

inline PyObject *py_StrInStr(PyObject *, PyObject *const *argv) {
    int r = StrInStr(argv[0], argv[1]);
    if (r < 0) return nullptr;
    return PyBool_FromLong(r);
}

inline PyObject *py_IsAlnum(PyObject *, PyObject *const *argv) {
    signed char c;
    if (PyRt_IndexAsChar(argv[0], &c) < 0) return nullptr;
    return PyBool_FromLong(IsAlnum(c));
}

inline PyObject *py_IsDigit(PyObject *, PyObject *const *argv) {
    signed char c;
    if (PyRt_IndexAsChar(argv[0], &c) < 0) return nullptr;
    return PyBool_FromLong(IsDigit(c));
}

inline PyObject *py_ULongLongValueForDoubleBits(PyObject *, PyObject *const *argv) {
    double f = PyFloat_AsDouble(argv[0]);
    if (f == -1.0 && PyErr_Occurred()) return nullptr;
    return PyLong_FromUnsignedLongLong(ULongLongValueForDoubleBits(f));
}

inline PyObject *py_DoubleValueForULongLongBits(PyObject *, PyObject *const *argv) {
    PyObject *index = PyNumber_Index(argv[0]);
    if (index == nullptr) return nullptr;
    if (_PyLong_Sign(index) < 0) {
        Py_DECREF(index);
        PyErr_SetString(PyExc_OverflowError,
                        "can't convert negative value to unsigned PY_LONG_LONG");
        return nullptr;
    }
    unsigned long long bits = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(DoubleValueForULongLongBits(bits));
}

inline PyObject *py_DoubleValueForPyIntBits(PyObject *, PyObject *const *argv) {
    double f = DoubleValueForPyIntBits(argv[0]);
    if (f == -1.0 && PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(f);
}

inline PyObject *py_LocationsEqual(PyObject *, PyObject *const *argv) {
    return PyBool_FromLong(LocationsEqual(argv[0], argv[1]));
}

}  // namespace pyforms

inline PyRtFunctionDef kQuickOpsHelperDefs[] = {
    PYRT_FUNC("GetNowTime", "", pyforms::py_GetNowTime, "The analysis clock, in seconds."),
    PYRT_FUNC("OutOfTime", "end_time", pyforms::py_OutOfTime,
              "Whether the clock is at or past the deadline end_time."),
    PYRT_FUNC("StrInStr", "sub, whole", pyforms::py_StrInStr,
              "Whether bytes sub occur in bytes whole, both up to their first NUL byte."),
    PYRT_FUNC("IsAlnum", "c", pyforms::py_IsAlnum,
              "Whether byte c is a letter or digit in the locale."),
    PYRT_FUNC("IsDigit", "c", pyforms::py_IsDigit, "Whether byte c is an ASCII digit."),
    PYRT_FUNC("ULongLongValueForDoubleBits", "f", pyforms::py_ULongLongValueForDoubleBits,
              "The 64 bits of a float as an unsigned integer."),
    PYRT_FUNC("DoubleValueForULongLongBits", "l", pyforms::py_DoubleValueForULongLongBits,
              "The float with the 64 bits of an unsigned integer."),
    PYRT_FUNC("DoubleValueForPyIntBits", "l", pyforms::py_DoubleValueForPyIntBits,
              "The float whose bits are the lowest 64 bits of an integer."),
    PYRT_FUNC("LocationsEqual", "loc1, loc2", pyforms::py_LocationsEqual,
              "Whether two location objects are the same object."),
    PYRT_FUNC_END,
};

// Publishes the Python-visible forms of the nine helpers in `module`.
inline int QuickOps_AddHelperFunctions(PyObject *module) {
    return PyRt_AddFunctions(module, kQuickOpsHelperDefs);
}

}  // namespace duvadera::_quickops

#endif  // TARV_DUVADERA_QUICKOPS_H
