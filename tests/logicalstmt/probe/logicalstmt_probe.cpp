// Test-only module that binds duvadera.logicalstmt the way analysis modules
// do: it reads CLogicalStmt fields from the interface layout, calls the
// method tables by slot and uses the typed entries and exported variables.
#include "duvadera/logicalstmt.h"

namespace {

namespace ls = duvadera::logicalstmt;

int CheckStmt(PyObject *o) {
    if (PyObject_TypeCheck(o, ls::CLogicalStmt_Type)) return 0;
    PyErr_SetString(PyExc_TypeError, "a CLogicalStmt is required");
    return -1;
}

// Every field as read from the layout, in declaration order.
PyObject *py_Fields(PyObject *, PyObject *const *argv) {
    if (CheckStmt(argv[0]) < 0) return nullptr;
    ls::CLogicalStmt *s = reinterpret_cast<ls::CLogicalStmt *>(argv[0]);
    return Py_BuildValue("(OOOOiiiiiiiiiOOOOOOO)", s->fType, s->fToks, s->fTokTypes, s->fPositions,
                         s->fParsed, s->fTabsInIndent, s->fSpacesInIndent, s->fIncomplete,
                         s->fIndentLevel, s->fFirstLine, s->fFirstCol, s->fLineCount,
                         s->fTokenCount, s->fTypeEquivs, s->fArgTypeEquivs, s->fLocalScopeName,
                         s->fLineText, s->fScopeName, s->fEndPosition, s->_fEmbeddedExpInfo);
}

// Slot calls: token text and id, scope name, a copy.
PyObject *py_Slots(PyObject *, PyObject *const *argv) {
    if (CheckStmt(argv[0]) < 0) return nullptr;
    ls::CLogicalStmt *s = reinterpret_cast<ls::CLogicalStmt *>(argv[0]);
    Py_ssize_t i;
    if (PyRt_IndexAsSsize(argv[1], &i) < 0) return nullptr;
    const ls::CLogicalStmt_Table *vt = ls::CLogicalStmt_vtab;
    if (s->vtab != vt) {
        PyErr_SetString(PyExc_AssertionError, "instance carries another method table");
        return nullptr;
    }
    PyObject *text = vt->GetTokenString(s, i, 1);
    PyObject *id = text ? vt->GetTokenType(s, i, 1) : nullptr;
    PyObject *copy = id && vt->SetScopeName(s, argv[2]) == 0 ? vt->Copy(s) : nullptr;
    PyObject *r = copy ? Py_BuildValue("(OOO)", text, id, copy) : nullptr;
    Py_XDECREF(text);
    Py_XDECREF(id);
    Py_XDECREF(copy);
    return r;
}

PyObject *py_MatchOrCase(PyObject *, PyObject *const *argv) {
    return ls::FindMatchOrCaseType(argv[0], 0, PY_SSIZE_T_MAX);
}

PyObject *py_StripQuotes(PyObject *, PyObject *const *argv) {
    return ls::StripPyQuotes(argv[0], 1);
}

// The exported statement types by name, from the bound variables.
PyObject *py_Types(PyObject *, PyObject *const *) {
    PyObject *d = PyDict_New();
#define PROBE_ADD(name, text) \
    if (d && PyDict_SetItemString(d, #name, *ls::name) < 0) Py_CLEAR(d);
    LOGICALSTMT_FOR_EACH_TYPE(PROBE_ADD)
#undef PROBE_ADD
    return d;
}

// Calls `func` and gives (its result, the number of records allocated
// meanwhile): the work of a copy, counted rather than timed.
Py_ssize_t gRecordsMade = 0;

PyObject *CountingAlloc(PyTypeObject *type, Py_ssize_t nitems) {
    ++gRecordsMade;
    return PyType_GenericAlloc(type, nitems);
}

PyObject *py_CountRecordsMade(PyObject *, PyObject *const *argv) {
    PyTypeObject *type = ls::CLogicalStmt_Type;
    allocfunc saved = type->tp_alloc;
    type->tp_alloc = CountingAlloc;
    gRecordsMade = 0;
    PyObject *r = PyObject_CallNoArgs(argv[0]);
    type->tp_alloc = saved;
    if (!r) return nullptr;
    return Py_BuildValue("(Nn)", r, gRecordsMade);
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("Fields", "stmt", py_Fields, nullptr),
    PYRT_FUNC("Slots", "stmt, i, scope_name", py_Slots, nullptr),
    PYRT_FUNC("MatchOrCase", "toks", py_MatchOrCase, nullptr),
    PYRT_FUNC("StripQuotes", "txt", py_StripQuotes, nullptr),
    PYRT_FUNC("Types", "", py_Types, nullptr),
    PYRT_FUNC("CountRecordsMade", "func", py_CountRecordsMade, nullptr),
    PYRT_FUNC_END,
};

int Exec(PyObject *m) {
    static const PyRtModuleImport kPartners[] = {ls::kBinding, PYRT_BINDING_END};
    if (PyRt_BindModules(kPartners) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(logicalstmt_probe, "logicalstmt_probe", "Test probe of duvadera.logicalstmt.", Exec)
