// Test-only module that binds duvadera._quickops the way analysis modules do
// and reaches what has no Python form: the typed entries, the method-table
// slots and this module's own compiled copies of the inline operations.
#include "duvadera/_quickops.h"

#include <vector>

namespace {

namespace qo = duvadera::_quickops;
using qo::CLogger;
using qo::CNonNestedSearch;
using qo::CStringTokenizer;
using qo::tNonNestedStruct;

// JoinSortedInfoBytes(first, second) through the entry table.
PyObject *py_JoinSortedInfoBytes(PyObject *, PyObject *const *argv) {
    return qo::JoinSortedInfoBytes(argv[0], argv[1]);
}

// All matches of an inline search over `text` (bytes or str), as a list;
// the search runs in this module and skips strings through the entry.
PyObject *py_InlineSearch(PyObject *, PyObject *const *argv) {
    const char *text = nullptr;
    if (PyBytes_Check(argv[0])) {
        text = PyBytes_AS_STRING(argv[0]);
    } else if (PyUnicode_Check(argv[0])) {
        text = PyUnicode_AsUTF8(argv[0]);
        if (text == nullptr) return nullptr;
    }
    Py_ssize_t start, end;
    if (PyRt_IndexAsSsize(argv[2], &start) < 0 || PyRt_IndexAsSsize(argv[3], &end) < 0)
        return nullptr;
    tNonNestedStruct search;
    if (qo::InitNonNestedStruct(&search, text, argv[1], start, end) < 0) return nullptr;
    PyObject *found = PyList_New(0);
    while (found != nullptr) {
        Py_ssize_t r = qo::FindNextNonNestedStruct(&search);
        if (r == -2) {
            Py_CLEAR(found);
            break;
        }
        if (r == -1) break;
        PyObject *v = PyLong_FromSsize_t(r);
        if (v == nullptr || PyList_Append(found, v) < 0) Py_CLEAR(found);
        Py_XDECREF(v);
    }
    return found;
}

// All matches of a CNonNestedSearch driven by this module's own copies of
// its methods, as other modules drive one.
PyObject *py_SearchObject(PyObject *, PyObject *const *argv) {
    Py_ssize_t start, end;
    if (PyRt_IndexAsSsize(argv[2], &start) < 0 || PyRt_IndexAsSsize(argv[3], &end) < 0)
        return nullptr;
    PyObject *obj = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(qo::CNonNestedSearch_Type));
    if (obj == nullptr) return nullptr;
    CNonNestedSearch *search = reinterpret_cast<CNonNestedSearch *>(obj);
    PyObject *found = nullptr;
    if (qo::CNonNestedSearch_InitWith(search, argv[0], argv[1], start, end) == 0)
        found = PyList_New(0);
    while (found != nullptr) {
        Py_ssize_t r = qo::CNonNestedSearch_FindNext(search);
        if (r == -2) {
            Py_CLEAR(found);
            break;
        }
        if (r == -1) break;
        PyObject *v = PyLong_FromSsize_t(r);
        if (v == nullptr || PyList_Append(found, v) < 0) Py_CLEAR(found);
        Py_XDECREF(v);
    }
    // Exhausted, the object holds no text any more.
    if (found != nullptr && search->fSearchedBytes != Py_None) {
        PyErr_SetString(PyExc_AssertionError, "text still held");
        Py_CLEAR(found);
    }
    Py_DECREF(obj);
    return found;
}

// The typed token end over the first `remaining` bytes claimed for `data`.
// Only claims the callee refuses before reading may exceed the data.
PyObject *py_TokenEndClaimed(PyObject *, PyObject *const *argv) {
    Py_ssize_t remaining, start;
    if (!PyBytes_Check(argv[0]) || PyRt_IndexAsSsize(argv[1], &remaining) < 0 ||
        PyRt_IndexAsSsize(argv[2], &start) < 0) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "bytes expected");
        return nullptr;
    }
    Py_ssize_t r = qo::GetTokenEndUtf8PtrAndLen(PyBytes_AS_STRING(argv[0]), remaining, start, 0);
    if (r < 0 && PyErr_Occurred()) return nullptr;
    return PyLong_FromSsize_t(r);
}

PyObject *py_FindStringEnd(PyObject *, PyObject *const *argv) {
    Py_ssize_t quote, stop;
    if (!PyBytes_Check(argv[0]) || PyRt_IndexAsSsize(argv[1], &quote) < 0 ||
        PyRt_IndexAsSsize(argv[2], &stop) < 0) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "bytes expected");
        return nullptr;
    }
    tNonNestedStruct search = {};
    search.text_ptr = PyBytes_AS_STRING(argv[0]);
    search.stop_pos = stop;
    Py_ssize_t r = qo::_FindStringEndNonNested(&search, quote);
    if (r == -2) return nullptr;
    return PyLong_FromSsize_t(r);
}

PyObject *py_TypedTokenType(PyObject *, PyObject *const *argv) {
    Py_ssize_t start;
    if (PyRt_IndexAsSsize(argv[1], &start) < 0) return nullptr;
    int32_t id = qo::GetTokenType(argv[0], start, 0);
    if (id == -1) return nullptr;
    return PyLong_FromLong(id);
}

// The clock and value helpers are published by QuickOps_AddHelperFunctions;
// this tells that the clock variable was bound.
PyObject *py_TimeFuncIsClock(PyObject *, PyObject *const *) {
    return PyBool_FromLong(qo::TimeFunc != nullptr && *qo::TimeFunc != Py_None);
}

// [(id, start, end, text, nesting)] of a CStringTokenizer walked through its
// method table, as another module walks it.
PyObject *py_WalkBySlots(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], qo::CStringTokenizer_Type)) {
        PyErr_SetString(PyExc_TypeError, "CStringTokenizer expected");
        return nullptr;
    }
    CStringTokenizer *tok = reinterpret_cast<CStringTokenizer *>(argv[0]);
    int split;
    if (PyRt_AsTruth(argv[2], &split) < 0) return nullptr;
    if (tok->vtab->InitWith(tok, argv[1], split) < 0) return nullptr;
    PyObject *out = PyList_New(0);
    for (int guard = 0; out != nullptr && !tok->fDone && guard < 100000; ++guard) {
        PyObject *text = tok->vtab->CurrTokAsStr(tok);
        PyObject *row = text ? Py_BuildValue("(innOi)", tok->fTokenID, tok->fStartPos, tok->fEndPos,
                                             text, tok->fPriorNestingCount)
                             : nullptr;
        Py_XDECREF(text);
        if (row == nullptr || PyList_Append(out, row) < 0 || tok->vtab->Next(tok) < 0)
            Py_CLEAR(out);
        Py_XDECREF(row);
    }
    return out;
}

// The number of tokens of `s`, stepped through by the method table without
// making any object: what walking a text costs an importer.
PyObject *py_CountTokens(PyObject *, PyObject *const *argv) {
    PyObject *tok_obj =
        PyObject_CallOneArg(reinterpret_cast<PyObject *>(qo::CStringTokenizer_Type), Py_None);
    if (tok_obj == nullptr) return nullptr;
    CStringTokenizer *tok = reinterpret_cast<CStringTokenizer *>(tok_obj);
    int split;
    Py_ssize_t n = 0;
    int rc = PyRt_AsTruth(argv[1], &split);
    if (rc == 0) rc = tok->vtab->InitWith(tok, argv[0], split);
    for (; rc == 0 && !tok->fDone; ++n) rc = tok->vtab->Next(tok);
    Py_DECREF(tok_obj);
    return rc < 0 ? nullptr : PyLong_FromSsize_t(n);
}

// Log1 through the inline call-site test and the method table.
PyObject *py_LogBySlot(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], qo::CLogger_Type)) {
        PyErr_SetString(PyExc_TypeError, "CLogger expected");
        return nullptr;
    }
    CLogger *log = reinterpret_cast<CLogger *>(argv[0]);
    PyObject *args = argv[2] == Py_None ? nullptr : argv[2];  // None: the default
    if (qo::CLogger_Log1(log, argv[1], args) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("JoinSortedInfoBytes", "first, second", py_JoinSortedInfoBytes, nullptr),
    PYRT_FUNC("InlineSearch", "text, to_find, start, end", py_InlineSearch, nullptr),
    PYRT_FUNC("SearchObject", "text, to_find, start, end", py_SearchObject, nullptr),
    PYRT_FUNC("TokenEndClaimed", "data, remaining, start", py_TokenEndClaimed, nullptr),
    PYRT_FUNC("FindStringEnd", "data, quote_pos, stop_pos", py_FindStringEnd, nullptr),
    PYRT_FUNC("TypedTokenType", "s, start", py_TypedTokenType, nullptr),
    PYRT_FUNC("TimeFuncIsClock", "", py_TimeFuncIsClock, nullptr),
    PYRT_FUNC("WalkBySlots", "tokenizer, s, split_fstrings", py_WalkBySlots, nullptr),
    PYRT_FUNC("LogBySlot", "logger, s, args", py_LogBySlot, nullptr),
    PYRT_FUNC("CountTokens", "s, split_fstrings", py_CountTokens, nullptr),
    PYRT_FUNC_END,
};

int Exec(PyObject *m) {
    static const PyRtModuleImport kBindings[] = {qo::kBinding, PYRT_BINDING_END};
    if (PyRt_BindModules(kBindings) < 0 || qo::QuickOps_AddHelperFunctions(m) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(quickops_probe, "quickops_probe", "Test probe of duvadera._quickops.", Exec)
