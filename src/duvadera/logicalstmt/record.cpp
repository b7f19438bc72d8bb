// CLogicalStmt, the record of one logical statement, and _CEmbeddedExpInfo,
// the record of a statement's embedded expression statements.
#include "duvadera/_quickops.h"
#include "duvadera/logicalstmt/internal.h"
#include "duvadera/utf8text.h"

#include <cstddef>

#include <structmember.h>

namespace duvadera::logicalstmt {

namespace u8 = duvadera::utf8text;

extern const _CEmbeddedExpInfo_MethodTable kInfoVTable;

namespace {

inline CLogicalStmt *AsStmt(PyObject *o) { return reinterpret_cast<CLogicalStmt *>(o); }
inline _CEmbeddedExpInfo *AsInfo(PyObject *o) { return reinterpret_cast<_CEmbeddedExpInfo *>(o); }

// The embedded record of a statement, checked; null with TypeError when the
// field holds something else. Borrowed.
_CEmbeddedExpInfo *CheckedInfo(PyObject *o) {
    if (!PyObject_TypeCheck(o, &CEmbeddedExpInfo_Type)) {
        PyRt_RaiseCannotConvert(o, &CEmbeddedExpInfo_Type);
        return nullptr;
    }
    return AsInfo(o);
}

// ---------------------------------------------------------------------------
// _CEmbeddedExpInfo

PyObject *Info_New(PyTypeObject *type, PyObject *, PyObject *);

const char *const kInfoPickleFields[] = {"fAllPositions", "fAllTokTypes", "fAllToks",
                                         "fExpLogicals"};

int Info_SetState(PyObject *obj, PyObject *state);
PyRtPickleLayout gInfoPickle = {kInfoPickleFields, 4, Info_SetState, {0, 0, 0}, false,
                                &CEmbeddedExpInfo_Type};

int Info_Fill(_CEmbeddedExpInfo *self, PyObject *exp_logicals, PyObject *toks, PyObject *tok_types,
              PyObject *positions) {
    PyObject *t = AsTuple(toks);
    if (!t) return -1;
    SetSteal(&self->fAllToks, t);
    if (!(t = AsTuple(tok_types))) return -1;
    SetSteal(&self->fAllTokTypes, t);
    if (!(t = AsTuple(positions))) return -1;
    SetSteal(&self->fAllPositions, t);
    if (exp_logicals == Py_None)
        t = Py_NewRef(gEmptyTuple);
    else if (!(t = AsTuple(exp_logicals)))
        return -1;
    SetSteal(&self->fExpLogicals, t);
    return 0;
}

PyObject *Info_New(PyTypeObject *type, PyObject *, PyObject *) {
    PyObject *o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    _CEmbeddedExpInfo *self = AsInfo(o);
    self->vtab = &kInfoVTable;
    self->fAllToks = Py_NewRef(Py_None);
    self->fAllTokTypes = Py_NewRef(Py_None);
    self->fAllPositions = Py_NewRef(Py_None);
    self->fExpLogicals = Py_NewRef(Py_None);
    return o;
}

int Info_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    LS_SPEC(spec, "__init__", 4, "exp_logicals", "toks", "tok_types", "positions");
    PyObject *a[4];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0)
        return -1;
    return Info_Fill(AsInfo(self), a[0], a[1], a[2], a[3]);
}

int Info_Traverse(PyObject *o, visitproc visit, void *arg) {
    _CEmbeddedExpInfo *self = AsInfo(o);
    Py_VISIT(self->fAllToks);
    Py_VISIT(self->fAllTokTypes);
    Py_VISIT(self->fAllPositions);
    Py_VISIT(self->fExpLogicals);
    return 0;
}

int Info_Clear(PyObject *o) {
    _CEmbeddedExpInfo *self = AsInfo(o);
    SetRef(&self->fAllToks, Py_None);
    SetRef(&self->fAllTokTypes, Py_None);
    SetRef(&self->fAllPositions, Py_None);
    SetRef(&self->fExpLogicals, Py_None);
    return 0;
}

void Info_Dealloc(PyObject *o) {
    _CEmbeddedExpInfo *self = AsInfo(o);
    PyObject_GC_UnTrack(o);
    Py_CLEAR(self->fAllToks);
    Py_CLEAR(self->fAllTokTypes);
    Py_CLEAR(self->fAllPositions);
    Py_CLEAR(self->fExpLogicals);
    Py_TYPE(o)->tp_free(o);
}

PyObject *Info_CopyImpl(_CEmbeddedExpInfo *self) {
    PyObject *stmts;
    if (!PyTuple_Check(self->fExpLogicals)) {
        // A blank record: nothing to copy, but the constructor's rules apply.
        stmts = Py_NewRef(self->fExpLogicals);
    } else {
        // A Copy run here may re-initialise this record: hold the tuple read.
        PyObject *src = Py_NewRef(self->fExpLogicals);
        Py_ssize_t n = PyTuple_GET_SIZE(src);
        stmts = n ? PyTuple_New(n) : Py_NewRef(gEmptyTuple);
        for (Py_ssize_t i = 0; stmts && i < n; ++i) {
            PyObject *c = PyObject_CallMethod(PyTuple_GET_ITEM(src, i), "Copy", nullptr);
            if (!c)
                Py_CLEAR(stmts);
            else
                PyTuple_SET_ITEM(stmts, i, c);
        }
        Py_DECREF(src);
        if (!stmts) return nullptr;
    }
    PyObject *r = NewEmbeddedExpInfo(stmts, self->fAllToks, self->fAllTokTypes, self->fAllPositions);
    Py_DECREF(stmts);
    return r;
}

PyObject *py_Info_Copy(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kw) {
    if (PyRt_NoArgs("Copy", nargs, kw) < 0) return nullptr;
    return Info_CopyImpl(AsInfo(self));
}

int Info_SetState(PyObject *obj, PyObject *state) {
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != 4) {
        PyErr_SetString(PyExc_ValueError, "invalid pickle state");
        return -1;
    }
    for (Py_ssize_t i = 0; i < 4; ++i)
        if (CheckTupleOrNone(PyTuple_GET_ITEM(state, i)) < 0) return -1;
    _CEmbeddedExpInfo *self = AsInfo(obj);
    SetRef(&self->fAllPositions, PyTuple_GET_ITEM(state, 0));
    SetRef(&self->fAllTokTypes, PyTuple_GET_ITEM(state, 1));
    SetRef(&self->fAllToks, PyTuple_GET_ITEM(state, 2));
    SetRef(&self->fExpLogicals, PyTuple_GET_ITEM(state, 3));
    return 0;
}

PyObject *gInfoReconstructor = nullptr;
PyObject *gStmtReconstructor = nullptr;

PyObject *py_Info_Reduce(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kw) {
    if (PyRt_NoArgs("__reduce__", nargs, kw) < 0) return nullptr;
    _CEmbeddedExpInfo *s = AsInfo(self);
    return PyRt_Reduce(self, gInfoReconstructor, &gInfoPickle,
                      PyTuple_Pack(4, s->fAllPositions, s->fAllTokTypes, s->fAllToks,
                                   s->fExpLogicals));
}

PyObject *py_ReconstructInfo(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "_ReconstructCEmbeddedExpInfo", 3, "cls", "checksum", "state");
    PyObject *a[3];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    return PyRt_Reconstruct(&gInfoPickle, a[0], a[1], a[2]);
}

PyMemberDef kInfoMembers[] = {
    {"fAllToks", T_OBJECT, offsetof(_CEmbeddedExpInfo, fAllToks), READONLY, nullptr},
    {"fAllTokTypes", T_OBJECT, offsetof(_CEmbeddedExpInfo, fAllTokTypes), READONLY, nullptr},
    {"fAllPositions", T_OBJECT, offsetof(_CEmbeddedExpInfo, fAllPositions), READONLY, nullptr},
    {"fExpLogicals", T_OBJECT, offsetof(_CEmbeddedExpInfo, fExpLogicals), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyRtFunctionDef kInfoMethods[] = {
    PYRT_FUNC_FAST("Copy", "", py_Info_Copy,
                   "A new record whose statements are copies and whose token tuples are shared."),
    PYRT_FUNC_FAST("__reduce__", "", py_Info_Reduce, "Pickle support."),
    PYRT_FUNC_END,
};

}  // namespace

namespace {

// Slot 0: a Python subclass's Copy wins.
PyObject *Info_CopySlot(_CEmbeddedExpInfo *self) {
    PyObject *ov = nullptr;
    if (Py_TYPE(self)->tp_flags & Py_TPFLAGS_HEAPTYPE) {
        PyObject *name = PyRt_InternString("Copy");
        if (!name || PyRt_FindOverride(AsObj(self), name,
                                       reinterpret_cast<const void *>(py_Info_Copy), &ov) < 0)
            return nullptr;
    }
    if (!ov) return Info_CopyImpl(self);
    PyObject *r = PyObject_CallNoArgs(ov);
    Py_DECREF(ov);
    return r;
}

}  // namespace

const _CEmbeddedExpInfo_MethodTable kInfoVTable = {Info_CopySlot};

PyTypeObject CEmbeddedExpInfo_Type = {PyVarObject_HEAD_INIT(nullptr, 0) "duvadera.logicalstmt._CEmbeddedExpInfo"};

PyObject *NewEmbeddedExpInfo(PyObject *exp_logicals, PyObject *toks, PyObject *tok_types,
                             PyObject *positions) {
    PyObject *o = Info_New(&CEmbeddedExpInfo_Type, nullptr, nullptr);
    if (!o) return nullptr;
    if (Info_Fill(AsInfo(o), exp_logicals, toks, tok_types, positions) < 0) Py_CLEAR(o);
    return o;
}

// ---------------------------------------------------------------------------
// CLogicalStmt

namespace {

PyObject *gErrorPrefixLen = nullptr;

int Stmt_InitImpl(CLogicalStmt *self, int32_t indent, int32_t start_line, int32_t line_count,
                  PyObject *toks, PyObject *ttypes, PyObject *positions, int spaces_in_indent,
                  int tabs_in_indent, int incomplete, PyObject *line_text, PyObject *ltype,
                  PyObject *embedded_exp_info, PyObject *end_position, int32_t first_col,
                  PyObject *local_scope) {
    PyObject *t;
    if (ltype == Py_None || PyUnicode_CheckExact(ltype)) {
        t = Py_NewRef(ltype);
    } else {
        t = u8::AsStr(ltype, nullptr);
        if (!t) return -1;
        if (CheckStrOrNone(t) < 0) {
            Py_DECREF(t);
            return -1;
        }
    }
    SetSteal(&self->fType, t);
    if (!(t = AsTuple(toks))) return -1;
    SetSteal(&self->fToks, t);
    if (!(t = AsTuple(ttypes))) return -1;
    SetSteal(&self->fTokTypes, t);
    if (!(t = AsTuple(positions))) return -1;
    SetSteal(&self->fPositions, t);
    self->fParsed = 0;
    self->fTabsInIndent = tabs_in_indent ? 1 : 0;
    self->fSpacesInIndent = spaces_in_indent ? 1 : 0;
    self->fIncomplete = incomplete ? 1 : 0;
    self->fIndentLevel = indent;
    self->fFirstLine = start_line;
    self->fLineCount = line_count;
    self->fTokenCount = static_cast<int32_t>(PyTuple_GET_SIZE(self->fToks));
    SetRef(&self->fTypeEquivs, Py_None);
    SetRef(&self->fArgTypeEquivs, Py_None);
    SetRef(&self->fLocalScopeName, local_scope);
    SetRef(&self->fLineText, line_text);
    SetRef(&self->fScopeName, Py_None);
    SetRef(&self->fEndPosition, end_position);
    self->fFirstCol = first_col;
    SetRef(&self->_fEmbeddedExpInfo, embedded_exp_info);
    return 0;
}

PyObject *Stmt_New(PyTypeObject *type, PyObject *, PyObject *) {
    PyObject *o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    CLogicalStmt *self = AsStmt(o);
    self->vtab = &kCLogicalStmtVTable;
    PyObject **objs[] = {&self->fType, &self->fToks, &self->fTokTypes, &self->fPositions,
                         &self->fTypeEquivs, &self->fArgTypeEquivs, &self->fLocalScopeName,
                         &self->fLineText, &self->fScopeName, &self->fEndPosition,
                         &self->_fEmbeddedExpInfo};
    for (PyObject **slot : objs) *slot = Py_NewRef(Py_None);
    return o;
}

// Converts the fifteen constructor values (null: default) and runs _Init.
int Stmt_InitFromArgs(CLogicalStmt *self, PyObject *const *a) {
    int32_t indent, start_line, line_count, first_col = 0;
    if (AsInt32(a[0], &indent) < 0 || AsInt32(a[1], &start_line) < 0 ||
        AsInt32(a[2], &line_count) < 0)
        return -1;
    PyObject *toks = AsTuple(a[3]);
    if (!toks) return -1;
    PyObject *ttypes = AsTuple(a[4]);
    PyObject *positions = ttypes ? AsTuple(a[5]) : nullptr;
    int rc = -1;
    int spaces, tabs, incomplete;
    PyObject *ltype = a[10] ? a[10] : Py_None;
    PyObject *embedded = a[11] ? a[11] : Py_None;
    PyObject *end_position = a[12] ? a[12] : Py_None;
    PyObject *local_scope = a[14] ? a[14] : Py_None;
    if (positions && PyRt_AsTruth(a[6], &spaces) == 0 && PyRt_AsTruth(a[7], &tabs) == 0 &&
        PyRt_AsTruth(a[8], &incomplete) == 0 && CheckStrOrNone(a[9]) == 0 &&
        CheckStrOrNone(ltype) == 0 && CheckTupleOrNone(end_position) == 0 &&
        (!a[13] || AsInt32(a[13], &first_col) == 0) && CheckStrOrNone(local_scope) == 0)
        rc = Stmt_InitImpl(self, indent, start_line, line_count, toks, ttypes, positions, spaces,
                           tabs, incomplete, a[9], ltype, embedded, end_position, first_col,
                           local_scope);
    Py_DECREF(toks);
    Py_XDECREF(ttypes);
    Py_XDECREF(positions);
    return rc;
}

const char *const kInitNames[] = {"indent",         "start_line",      "line_count",
                                  "toks",           "ttypes",          "positions",
                                  "spaces_in_indent", "tabs_in_indent", "incomplete",
                                  "line_text",      "ltype",           "embedded_exp_info",
                                  "end_position",   "first_col",       "local_scope"};

int Stmt_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    LS_SPEC_OF(spec, "__init__", kInitNames, 10);
    PyObject *a[15];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0)
        return -1;
    return Stmt_InitFromArgs(AsStmt(self), a);
}

int Stmt_Traverse(PyObject *o, visitproc visit, void *arg) {
    CLogicalStmt *self = AsStmt(o);
    Py_VISIT(self->fToks);
    Py_VISIT(self->fTokTypes);
    Py_VISIT(self->fPositions);
    Py_VISIT(self->fTypeEquivs);
    Py_VISIT(self->fArgTypeEquivs);
    Py_VISIT(self->fEndPosition);
    Py_VISIT(self->_fEmbeddedExpInfo);
    return 0;
}

int Stmt_Clear(PyObject *o) {
    CLogicalStmt *self = AsStmt(o);
    SetRef(&self->fToks, Py_None);
    SetRef(&self->fTokTypes, Py_None);
    SetRef(&self->fPositions, Py_None);
    SetRef(&self->fTypeEquivs, Py_None);
    SetRef(&self->fArgTypeEquivs, Py_None);
    SetRef(&self->fEndPosition, Py_None);
    SetRef(&self->_fEmbeddedExpInfo, Py_None);
    return 0;
}

void Stmt_Dealloc(PyObject *o) {
    CLogicalStmt *self = AsStmt(o);
    PyObject_GC_UnTrack(o);
    Py_TRASHCAN_BEGIN(o, Stmt_Dealloc)
    PyObject **objs[] = {&self->fType, &self->fToks, &self->fTokTypes, &self->fPositions,
                         &self->fTypeEquivs, &self->fArgTypeEquivs, &self->fLocalScopeName,
                         &self->fLineText, &self->fScopeName, &self->fEndPosition,
                         &self->_fEmbeddedExpInfo};
    for (PyObject **slot : objs) Py_CLEAR(*slot);
    Py_TYPE(o)->tp_free(o);
    Py_TRASHCAN_END
}

// ----- slots

PyObject *Stmt_Copy(CLogicalStmt *self) {
    // Unpickled records may nest embedded statements arbitrarily deep.
    PyRtRecursionGuard guard("CLogicalStmt.Copy");
    if (!guard.ok()) return nullptr;
    PyObject *info;
    if (self->_fEmbeddedExpInfo == Py_None)
        info = Py_NewRef(Py_None);
    else if (!(info = PyObject_CallMethod(self->_fEmbeddedExpInfo, "Copy", nullptr)))
        return nullptr;
    PyObject *o = Stmt_New(&CLogicalStmt_Type, nullptr, nullptr);
    if (!o) {
        Py_DECREF(info);
        return nullptr;
    }
    CLogicalStmt *c = AsStmt(o);
    int rc = -1;
    if (CheckStrOrNone(self->fLineText) == 0 && CheckStrOrNone(self->fType) == 0 &&
        CheckTupleOrNone(self->fEndPosition) == 0 && CheckStrOrNone(self->fLocalScopeName) == 0)
        rc = Stmt_InitImpl(c, self->fIndentLevel, self->fFirstLine, self->fLineCount, self->fToks,
                           self->fTokTypes, self->fPositions, self->fSpacesInIndent,
                           self->fTabsInIndent, self->fIncomplete, self->fLineText, self->fType,
                           info, self->fEndPosition, self->fFirstCol, self->fLocalScopeName);
    Py_DECREF(info);
    if (rc < 0) {
        Py_DECREF(o);
        return nullptr;
    }
    SetRef(&c->fScopeName, self->fScopeName);
    SetRef(&c->fLocalScopeName, self->fLocalScopeName);
    c->fParsed = self->fParsed;
    PyObject *pairs[2] = {self->fTypeEquivs, self->fArgTypeEquivs};
    PyObject **dest[2] = {&c->fTypeEquivs, &c->fArgTypeEquivs};
    for (int k = 0; k < 2; ++k) {
        if (pairs[k] == Py_None) continue;
        PyObject *l = PySequence_List(pairs[k]);
        if (!l) {
            Py_DECREF(o);
            return nullptr;
        }
        SetSteal(dest[k], l);
    }
    return o;
}

// Token i as stored (new reference).
PyObject *TokenAt(CLogicalStmt *self, Py_ssize_t i) {
    PyObject *toks = self->fToks;
    if (PyTuple_CheckExact(toks)) {
        Py_ssize_t n = PyTuple_GET_SIZE(toks);
        if (i < 0) i += n;
        if (i < 0 || i >= n) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return nullptr;
        }
        return Py_NewRef(PyTuple_GET_ITEM(toks, i));
    }
    PyObject *idx = PyLong_FromSsize_t(i);
    if (!idx) return nullptr;
    PyObject *r = PyObject_GetItem(toks, idx);
    Py_DECREF(idx);
    return r;
}

PyObject *Stmt_GetTokenString(CLogicalStmt *self, Py_ssize_t i, int skip_error_prefix) {
    PyObject *tok = TokenAt(self, i);
    if (!tok || !skip_error_prefix) return tok;
    int starts;
    if (PyUnicode_CheckExact(tok)) {
        starts = static_cast<int>(PyUnicode_Tailmatch(tok, kErrorTokenPrefix_store, 0,
                                                      PY_SSIZE_T_MAX, -1));
    } else {
        PyObject *r = PyObject_CallMethod(tok, "startswith", "O", kErrorTokenPrefix_store);
        starts = r ? PyObject_IsTrue(r) : -1;
        Py_XDECREF(r);
    }
    if (starts <= 0) {
        if (starts < 0) Py_CLEAR(tok);
        return tok;
    }
    Py_ssize_t plen = PyUnicode_GET_LENGTH(kErrorTokenPrefix_store);
    PyObject *r;
    if (PyUnicode_CheckExact(tok)) {
        r = PyUnicode_Substring(tok, plen, PyUnicode_GET_LENGTH(tok));
    } else {
        PyObject *slice = PySlice_New(gErrorPrefixLen, nullptr, nullptr);
        r = slice ? PyObject_GetItem(tok, slice) : nullptr;
        Py_XDECREF(slice);
    }
    Py_DECREF(tok);
    return r;
}

PyObject *Stmt_GetTokenType(CLogicalStmt *self, Py_ssize_t i, int skip_error_prefix) {
    PyObject *tok = Stmt_GetTokenString(self, i, skip_error_prefix);
    if (!tok) return nullptr;
    int32_t id = quickops::GetTokenType(tok, 0, 0);
    Py_DECREF(tok);
    if (id == -1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(id);
}

int AppendPair(PyObject **list, PyObject *name, PyObject *ibytes) {
    if (*list == Py_None) {
        PyObject *l = PyList_New(0);
        if (!l) return -1;
        SetSteal(list, l);
    }
    PyObject *pair = PyTuple_Pack(2, name, ibytes);
    if (!pair) return -1;
    int rc = PyList_Check(*list) ? PyList_Append(*list, pair) : PyRt_RaiseExpected("list", *list);
    Py_DECREF(pair);
    return rc;
}

int Stmt_AppendTypeEquiv(CLogicalStmt *self, PyObject *name, PyObject *ibytes) {
    return AppendPair(&self->fTypeEquivs, name, ibytes);
}
int Stmt_AppendArgTypeEquiv(CLogicalStmt *self, PyObject *name, PyObject *ibytes) {
    return AppendPair(&self->fArgTypeEquivs, name, ibytes);
}

int Stmt_SetLineRange(CLogicalStmt *self, PyObject *first_lineno, PyObject *line_count) {
    int32_t v;
    if (AsInt32(first_lineno, &v) < 0) return -1;
    self->fFirstLine = v;
    if (AsInt32(line_count, &v) < 0) return -1;
    self->fLineCount = v;
    return 0;
}

int Stmt_SetParsed(CLogicalStmt *self, PyObject *parsed) {
    int8_t v;
    if (AsInt8(parsed, &v) < 0) return -1;
    self->fParsed = v;
    return 0;
}

int Stmt_SetScopeName(CLogicalStmt *self, PyObject *scope_name) {
    PyRtRecursionGuard guard("CLogicalStmt.SetScopeName");
    if (!guard.ok()) return -1;
    if (CheckStrOrNone(scope_name) < 0) return -1;
    SetRef(&self->fScopeName, scope_name);
    if (self->_fEmbeddedExpInfo == Py_None) return 0;
    _CEmbeddedExpInfo *info = CheckedInfo(self->_fEmbeddedExpInfo);
    if (!info) return -1;
    PyObject *stmts = Py_NewRef(info->fExpLogicals);
    PyObject *it = PyObject_GetIter(stmts);
    Py_DECREF(stmts);
    if (!it) return -1;
    int rc = 0;
    PyObject *e;
    while ((e = PyIter_Next(it))) {
        PyObject *r = PyObject_CallMethod(e, "SetScopeName", "O", scope_name);
        Py_DECREF(e);
        if (!r) {
            rc = -1;
            break;
        }
        Py_DECREF(r);
    }
    Py_DECREF(it);
    if (rc == 0 && PyErr_Occurred()) rc = -1;
    return rc;
}

int Stmt_SetLocalScopeName(CLogicalStmt *self, PyObject *scope_name) {
    if (CheckStrOrNone(scope_name) < 0) return -1;
    SetRef(&self->fLocalScopeName, scope_name);
    return 0;
}

int Stmt_ClearDerivedInfo(CLogicalStmt *self) {
    SetRef(&self->fTypeEquivs, Py_None);
    SetRef(&self->fArgTypeEquivs, Py_None);
    return 0;
}

// ----- words

int ExtendWords(PyObject *dest, PyObject *text) {
    PyObject *words = GetWordsFromTextImpl(text);
    if (!words) return -1;
    int rc = PyList_Check(words) ? (_PyList_Extend(reinterpret_cast<PyListObject *>(dest), words)
                                        ? 0 : -1)
                                 : PyRt_RaiseExpected("list", words);
    if (rc == 0) {
        // _PyList_Extend returns a new reference to None.
        Py_DECREF(Py_None);
    }
    Py_DECREF(words);
    return rc;
}

// The caller holds `toks` and `ttypes`: an id's integer conversion may run
// code that re-initialises the record they came from.
int CollectWords(PyObject *toks, PyObject *ttypes, PyObject *code, PyObject *strs,
                 PyObject *comments) {
    if (!PyTuple_Check(toks)) return PyRt_RaiseExpected("tuple", toks);
    if (!PyTuple_Check(ttypes)) return PyRt_RaiseExpected("tuple", ttypes);
    Py_ssize_t n = PyTuple_GET_SIZE(toks);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *tok = PyTuple_GET_ITEM(toks, i);
        if (tok != Py_None && !PyUnicode_CheckExact(tok)) return PyRt_RaiseExpected("unicode", tok);
        if (i >= PyTuple_GET_SIZE(ttypes)) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return -1;
        }
        long t = PyLong_AsLong(PyTuple_GET_ITEM(ttypes, i));
        if (t == -1 && PyErr_Occurred()) return -1;
        int rc = 0;
        if (t == kTokenId_NAME) {
            rc = PyList_Append(code, tok);
        } else if (t == kTokenId_STRING) {
            PyObject *parts = StripPyQuotesImpl(tok, 1);
            if (!parts) return -1;
            rc = ExtendWords(strs, PyTuple_GET_ITEM(parts, 0));
            Py_DECREF(parts);
        } else if (t == kTokenId_FSTRING_MIDDLE) {
            rc = ExtendWords(strs, tok);
        } else if (t == kTokenId_COMMENT) {
            if (tok != Py_None && PyUnicode_GET_LENGTH(tok) > 0 && PyUnicode_READ_CHAR(tok, 0) == '#') {
                PyObject *rest = PyUnicode_Substring(tok, 1, PyUnicode_GET_LENGTH(tok));
                if (!rest) return -1;
                rc = ExtendWords(comments, rest);
                Py_DECREF(rest);
            } else {
                rc = ExtendWords(comments, tok);
            }
        }
        if (rc < 0) return -1;
    }
    return 0;
}

PyObject *Stmt_GetWords(CLogicalStmt *self, int include_exp_logicals) {
    PyObject *code = PyList_New(0), *strs = PyList_New(0), *comments = PyList_New(0);
    PyObject *result = nullptr, *toks = nullptr, *ttypes = nullptr, *stmts = nullptr;
    _CEmbeddedExpInfo *info = nullptr;
    if (!code || !strs || !comments) goto done;
    if (self->_fEmbeddedExpInfo != Py_None) {
        info = CheckedInfo(self->_fEmbeddedExpInfo);
        if (!info) goto done;
        Py_INCREF(AsObj(info));
        toks = Py_NewRef(info->fAllToks);
        ttypes = Py_NewRef(info->fAllTokTypes);
        stmts = Py_NewRef(info->fExpLogicals);
    } else {
        toks = Py_NewRef(self->fToks);
        ttypes = Py_NewRef(self->fTokTypes);
    }
    if (CollectWords(toks, ttypes, code, strs, comments) < 0) goto done;
    if (include_exp_logicals && info) {
        if (!PyTuple_Check(stmts)) {
            PyRt_RaiseExpected("tuple", stmts);
            goto done;
        }
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(stmts); ++i) {
            PyObject *e = PyTuple_GET_ITEM(stmts, i);
            if (!PyObject_TypeCheck(e, &CLogicalStmt_Type)) {
                PyRt_RaiseCannotConvert(e, &CLogicalStmt_Type);
                goto done;
            }
            PyObject *t = AsStmt(e)->fType;
            int hint = PyObject_RichCompareBool(t, kStringifiedTypeHint_store, Py_EQ);
            if (hint == 0) hint = PyObject_RichCompareBool(t, kCommentedTypeHint_store, Py_EQ);
            if (hint < 0) goto done;
            if (!hint) continue;
            PyObject *sub = Stmt_GetWords(AsStmt(e), 0);
            if (!sub) goto done;
            int rc = 0;
            PyObject *dests[3] = {code, strs, comments};
            for (int k = 0; k < 3 && rc == 0; ++k) {
                PyObject *r = _PyList_Extend(reinterpret_cast<PyListObject *>(dests[k]),
                                             PyTuple_GET_ITEM(sub, k));
                if (r) Py_DECREF(r); else rc = -1;
            }
            Py_DECREF(sub);
            if (rc < 0) goto done;
        }
    }
    result = PyTuple_Pack(3, code, strs, comments);
done:
    Py_XDECREF(toks);
    Py_XDECREF(ttypes);
    Py_XDECREF(stmts);
    Py_XDECREF(AsObj(info));
    Py_XDECREF(code);
    Py_XDECREF(strs);
    Py_XDECREF(comments);
    return result;
}

int Stmt_UpdateSingleWordDict(CLogicalStmt *, Py_ssize_t diff, PyObject *word_list,
                              PyObject *word_dict) {
    if (word_list == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return -1;
    }
    if (!PyList_Check(word_list)) return PyRt_RaiseExpected("list", word_list);
    if (PyList_GET_SIZE(word_list) == 0) return 0;
    if (word_dict == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "get");
        return -1;
    }
    if (!PyDict_Check(word_dict)) return PyRt_RaiseExpected("dict", word_dict);
    Py_INCREF(word_list);
    int rc = 0;
    for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(word_list); ++i) {
        PyObject *w = Py_NewRef(PyList_GET_ITEM(word_list, i));
        PyObject *cur = PyDict_GetItemWithError(word_dict, w);
        Py_ssize_t n = 0;
        if (cur) {
            Py_INCREF(cur);
            rc = PyRt_IndexAsSsize(cur, &n);
            Py_DECREF(cur);
        } else if (PyErr_Occurred()) {
            rc = -1;
        }
        if (rc == 0) {
            n += diff;
            if (n == 0) {
                if (PyDict_DelItem(word_dict, w) < 0) {
                    if (PyErr_ExceptionMatches(PyExc_KeyError))
                        PyErr_Clear();
                    else
                        rc = -1;
                }
            } else {
                PyObject *v = PyLong_FromSsize_t(n);
                rc = v ? PyDict_SetItem(word_dict, w, v) : -1;
                Py_XDECREF(v);
            }
        }
        Py_DECREF(w);
    }
    Py_DECREF(word_list);
    return rc;
}

int Stmt_UpdateWordDicts(CLogicalStmt *self, Py_ssize_t diff, PyObject *code_word_dict,
                         PyObject *str_word_dict, PyObject *comment_word_dict) {
    PyObject *words = Stmt_GetWords(self, 1);
    if (!words) return -1;
    PyObject *dicts[3] = {code_word_dict, str_word_dict, comment_word_dict};
    int rc = 0;
    for (int k = 0; k < 3 && rc == 0; ++k)
        rc = Stmt_UpdateSingleWordDict(self, diff, PyTuple_GET_ITEM(words, k), dicts[k]);
    Py_DECREF(words);
    return rc;
}

int Stmt_InitSlot(CLogicalStmt *self, int32_t indent, int32_t start_line, int32_t line_count,
                  PyObject *toks, PyObject *ttypes, PyObject *positions, int spaces_in_indent,
                  int tabs_in_indent, int incomplete, PyObject *line_text, PyObject *ltype,
                  PyObject *embedded_exp_info, PyObject *end_position, int32_t first_col,
                  PyObject *local_scope) {
    if (CheckStrOrNone(line_text) < 0 || CheckTupleOrNone(end_position) < 0 ||
        CheckStrOrNone(local_scope) < 0)
        return -1;
    return Stmt_InitImpl(self, indent, start_line, line_count, toks, ttypes, positions,
                         spaces_in_indent, tabs_in_indent, incomplete, line_text, ltype,
                         embedded_exp_info, end_position, first_col, local_scope);
}

}  // namespace

const CLogicalStmt_MethodTable kCLogicalStmtVTable = {
    Stmt_InitSlot,         Stmt_Copy,           Stmt_GetTokenString,     Stmt_GetTokenType,
    Stmt_AppendTypeEquiv,  Stmt_AppendArgTypeEquiv, Stmt_SetLineRange,   Stmt_SetParsed,
    Stmt_SetScopeName,     Stmt_SetLocalScopeName, Stmt_ClearDerivedInfo, Stmt_GetWords,
    Stmt_UpdateWordDicts,  Stmt_UpdateSingleWordDict,
};

PyTypeObject CLogicalStmt_Type = {PyVarObject_HEAD_INIT(nullptr, 0) "duvadera.logicalstmt.CLogicalStmt"};

CLogicalStmt *NewBlankLogicalStmt() {
    return AsStmt(Stmt_New(&CLogicalStmt_Type, nullptr, nullptr));
}

int InitChecked(CLogicalStmt *self, PyObject *const *a) {
    static const char *const kTupleArgs[] = {"toks", "ttypes", "positions"};
    for (int k = 0; k < 3; ++k)
        if (CheckArg(a[3 + k], &PyTuple_Type, kTupleArgs[k]) < 0) return -1;
    if (CheckArg(a[9], &PyUnicode_Type, "line_text") < 0 ||
        CheckArg(a[10], &PyUnicode_Type, "ltype") < 0 ||
        CheckArg(a[12], &PyTuple_Type, "end_position") < 0 ||
        CheckArg(a[14], &PyUnicode_Type, "local_scope") < 0)
        return -1;
    return Stmt_InitFromArgs(self, a);
}

namespace {

// ----- Python-visible methods

PyObject *NoneOrNull(int rc) {
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_Init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC_OF(spec, "_Init", kInitNames, 15);
    PyObject *a[15];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    return NoneOrNull(InitChecked(AsStmt(self), a));
}

PyObject *py_Copy(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kw) {
    if (PyRt_NoArgs("Copy", nargs, kw) < 0) return nullptr;
    return Stmt_Copy(AsStmt(self));
}

PyObject *py_DeepCopy(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "__deepcopy__", 0, "memo");
    PyObject *a[1];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    return Stmt_Copy(AsStmt(self));
}

int TokenArgs(const char *fname, PyObject *const *args, Py_ssize_t nargs, PyObject *kw,
              Py_ssize_t *i, int *skip) {
    // One parameter list under two names.
    static const char *const names[] = {"i", "skip_error_prefix"};
    static PyRtSignature *cache = nullptr;
    const PyRtArgSpec spec = {fname, names, 2, 1, PYRT_GIVEN_POSITIONAL, &cache};
    PyObject *a[2];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0 || PyRt_IndexAsSsize(a[0], i) < 0)
        return -1;
    *skip = 0;
    return a[1] ? PyRt_AsTruth(a[1], skip) : 0;
}

PyObject *py_GetTokenString(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    Py_ssize_t i;
    int skip;
    if (TokenArgs("GetTokenString", args, nargs, kw, &i, &skip) < 0) return nullptr;
    return Stmt_GetTokenString(AsStmt(self), i, skip);
}

PyObject *py_GetTokenType(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    Py_ssize_t i;
    int skip;
    if (TokenArgs("GetTokenType", args, nargs, kw, &i, &skip) < 0) return nullptr;
    return Stmt_GetTokenType(AsStmt(self), i, skip);
}

PyObject *py_AppendTypeEquiv(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "AppendTypeEquiv", 2, "name", "ibytes");
    PyObject *a[2];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    return NoneOrNull(Stmt_AppendTypeEquiv(AsStmt(self), a[0], a[1]));
}

PyObject *py_AppendArgTypeEquiv(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kw) {
    LS_SPEC(spec, "AppendArgTypeEquiv", 2, "name", "ibytes");
    PyObject *a[2];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    return NoneOrNull(Stmt_AppendArgTypeEquiv(AsStmt(self), a[0], a[1]));
}

PyObject *py_SetLineRange(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "SetLineRange", 2, "first_lineno", "line_count");
    PyObject *a[2];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    return NoneOrNull(Stmt_SetLineRange(AsStmt(self), a[0], a[1]));
}

PyObject *py_SetParsed(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "SetParsed", 1, "parsed");
    PyObject *a[1];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    return NoneOrNull(Stmt_SetParsed(AsStmt(self), a[0]));
}

PyObject *py_SetScopeName(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "SetScopeName", 1, "scope_name");
    PyObject *a[1];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    return NoneOrNull(Stmt_SetScopeName(AsStmt(self), a[0]));
}

PyObject *py_SetLocalScopeName(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kw) {
    LS_SPEC(spec, "SetLocalScopeName", 1, "scope_name");
    PyObject *a[1];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    return NoneOrNull(Stmt_SetLocalScopeName(AsStmt(self), a[0]));
}

PyObject *py_ClearDerivedInfo(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kw) {
    if (PyRt_NoArgs("ClearDerivedInfo", nargs, kw) < 0) return nullptr;
    return NoneOrNull(Stmt_ClearDerivedInfo(AsStmt(self)));
}

PyObject *py_GetWords(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "_GetWords", 1, "include_exp_logicals");
    PyObject *a[1];
    int inc;
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0 || PyRt_AsTruth(a[0], &inc) < 0)
        return nullptr;
    return Stmt_GetWords(AsStmt(self), inc);
}

PyObject *py_UpdateWordDicts(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "UpdateWordDicts", 4, "diff", "code_word_dict", "str_word_dict",
            "comment_word_dict");
    PyObject *a[4];
    Py_ssize_t diff;
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0 || PyRt_IndexAsSsize(a[0], &diff) < 0 ||
        CheckArg(a[1], &PyDict_Type, "code_word_dict") < 0 ||
        CheckArg(a[2], &PyDict_Type, "str_word_dict") < 0 ||
        CheckArg(a[3], &PyDict_Type, "comment_word_dict") < 0)
        return nullptr;
    return NoneOrNull(Stmt_UpdateWordDicts(AsStmt(self), diff, a[1], a[2], a[3]));
}

PyObject *py_UpdateSingleWordDict(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *kw) {
    LS_SPEC(spec, "_UpdateSingleWordDict", 3, "diff", "word_list", "word_dict");
    PyObject *a[3];
    Py_ssize_t diff;
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0 || PyRt_IndexAsSsize(a[0], &diff) < 0 ||
        CheckArg(a[1], &PyList_Type, "word_list") < 0 || CheckArg(a[2], &PyDict_Type, "word_dict") < 0)
        return nullptr;
    return NoneOrNull(Stmt_UpdateSingleWordDict(AsStmt(self), diff, a[1], a[2]));
}

PyObject *py_ConvertTokens(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "_ConvertTokens", 1, "toks");
    PyObject *a[1];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_JoinAndReplaceFstringTokens(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                                         PyObject *kw) {
    LS_SPEC(spec, "_JoinAndReplaceFstringTokens", 4, "tok_str_list", "tok_type_list",
            "positions_list", "line_text");
    PyObject *a[4];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *GetEndPosition(CLogicalStmt *self, PyObject *token_i) {
    PyObject *minus_one = PyLong_FromLong(-1);
    if (!minus_one) return nullptr;
    PyObject *idx = Py_NewRef(token_i ? token_i : minus_one);
    PyObject *r = nullptr;
    int is_last = PyObject_RichCompareBool(idx, minus_one, Py_EQ);
    if (is_last < 0) goto done;
    if (is_last && self->fEndPosition != Py_None) {
        r = Py_NewRef(self->fEndPosition);
        goto done;
    }
    {
        Py_ssize_t n = PyObject_Length(self->fToks);
        if (n < 0) goto done;
        PyObject *zero = PyLong_FromLong(0), *count = PyLong_FromSsize_t(n);
        int below = zero ? PyObject_RichCompareBool(idx, zero, Py_LT) : -1;
        int above = (below == 0 && count) ? PyObject_RichCompareBool(idx, count, Py_GE) : 0;
        Py_XDECREF(zero);
        Py_XDECREF(count);
        if (below < 0 || above < 0) goto done;
        if (below || above) {
            PyObject *last = PyLong_FromSsize_t(n - 1);
            if (!last) goto done;
            Py_SETREF(idx, last);
        }
        // Indexing may run the index's own code, which may re-initialise
        // this record: hold the tuples it reads.
        PyObject *toks = Py_NewRef(self->fToks), *positions = Py_NewRef(self->fPositions);
        PyObject *tok = PyObject_GetItem(toks, idx);
        PyObject *pos = tok ? PyObject_GetItem(positions, idx) : nullptr;
        if (pos) r = CallFindTokenEndPosition(tok, pos);
        Py_XDECREF(tok);
        Py_XDECREF(pos);
        Py_DECREF(toks);
        Py_DECREF(positions);
    }
done:
    Py_DECREF(idx);
    Py_DECREF(minus_one);
    return r;
}

PyObject *py_GetEndPosition(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "_GetEndPosition", 0, "token_i");
    PyObject *a[1];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    return GetEndPosition(AsStmt(self), a[0]);
}

// Compares two objects with `op`; -1 on error.
int Cmp(PyObject *a, PyObject *b, int op) { return PyObject_RichCompareBool(a, b, op); }

PyObject *py_GetExpLogicals(PyObject *o, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "GetExpLogicals", 0, "lineno", "col");
    PyObject *a[2];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    CLogicalStmt *self = AsStmt(o);
    PyObject *minus_one = PyLong_FromLong(-1);
    if (!minus_one) return nullptr;
    PyObject *lineno = a[0] ? a[0] : minus_one;
    PyObject *col = a[1] ? a[1] : minus_one;
    PyObject *result = nullptr, *kept = nullptr, *stmts = nullptr;
    int col_absent = Cmp(col, minus_one, Py_EQ);
    int line_absent = col_absent < 0 ? -1 : Cmp(lineno, minus_one, Py_EQ);
    if (line_absent < 0) goto done;
    if (!col_absent && line_absent) {
        PyErr_SetString(PyExc_ValueError, "Must specify a lineno when specifying a col");
        goto done;
    }
    if (self->_fEmbeddedExpInfo == Py_None) {
        result = Py_NewRef(gEmptyTuple);
        goto done;
    }
    {
        _CEmbeddedExpInfo *info = CheckedInfo(self->_fEmbeddedExpInfo);
        if (!info) goto done;
        stmts = Py_NewRef(info->fExpLogicals);
    }
    {
        Py_ssize_t n = PyObject_Length(stmts);
        if (n < 0) goto done;
        if (n == 0) {
            result = Py_NewRef(gEmptyTuple);
            goto done;
        }
        if (line_absent && col_absent) {
            result = Py_NewRef(stmts);
            goto done;
        }
        kept = PyList_New(0);
        if (!kept) goto done;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *e = PySequence_GetItem(stmts, i);
            if (!e) goto done;
            PyObject *first = nullptr, *count = nullptr, *fcol = nullptr, *end = nullptr,
                     *limit = nullptr, *rel = nullptr, *pair = nullptr;
            int keep = 0, ok = -1;
            do {
                if (!(first = PyObject_GetAttrString(e, "fFirstLine"))) break;
                int c = Cmp(first, lineno, Py_LE);
                if (c <= 0) {
                    ok = c;
                    break;
                }
                if (col_absent) {
                    if (!(count = PyObject_GetAttrString(e, "fLineCount"))) break;
                    if (!(limit = PyNumber_Add(first, count))) break;
                    keep = Cmp(lineno, limit, Py_LT);
                    ok = keep < 0 ? -1 : 0;
                    break;
                }
                int before = Cmp(first, lineno, Py_LT);
                if (before < 0) break;
                if (!before) {
                    if (!(fcol = PyObject_GetAttrString(e, "fFirstCol"))) break;
                    c = Cmp(fcol, col, Py_LE);
                    if (c <= 0) {
                        ok = c;
                        break;
                    }
                }
                if (!(end = PyObject_CallMethod(e, "_GetEndPosition", nullptr))) break;
                if (!(rel = PyNumber_Subtract(lineno, first))) break;
                if (!(pair = PyTuple_Pack(2, rel, col))) break;
                c = Cmp(end, pair, Py_LT);
                if (c < 0) break;
                keep = !c;
                ok = 0;
            } while (false);
            Py_XDECREF(first);
            Py_XDECREF(count);
            Py_XDECREF(fcol);
            Py_XDECREF(end);
            Py_XDECREF(limit);
            Py_XDECREF(rel);
            Py_XDECREF(pair);
            if (ok == 0 && keep && PyList_Append(kept, e) < 0) ok = -1;
            Py_DECREF(e);
            if (ok < 0) goto done;
        }
        result = PyList_AsTuple(kept);
    }
done:
    Py_XDECREF(kept);
    Py_XDECREF(stmts);
    Py_DECREF(minus_one);
    return result;
}

// ----- pickling

const char *const kStmtPickleFields[] = {
    "_fEmbeddedExpInfo", "fArgTypeEquivs", "fEndPosition",   "fFirstCol",  "fFirstLine",
    "fIncomplete",       "fIndentLevel",   "fLineCount",     "fLineText",  "fLocalScopeName",
    "fParsed",           "fPositions",     "fScopeName",     "fSpacesInIndent", "fTabsInIndent",
    "fTokTypes",         "fTokenCount",    "fToks",          "fType",      "fTypeEquivs"};

int Stmt_SetState(PyObject *obj, PyObject *state);
PyRtPickleLayout gStmtPickle = {kStmtPickleFields, 20, Stmt_SetState, {0, 0, 0}, false,
                                &CLogicalStmt_Type};

int Stmt_SetState(PyObject *obj, PyObject *state) {
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != 20) {
        PyErr_SetString(PyExc_ValueError, "invalid pickle state");
        return -1;
    }
    CLogicalStmt *s = AsStmt(obj);
    PyObject *const *v = &PyTuple_GET_ITEM(state, 0);
    // Check everything before storing anything.
    const int str_i[] = {8, 9, 12, 18}, tuple_i[] = {2, 11, 15, 17}, list_i[] = {1, 19};
    for (int i : str_i)
        if (CheckStrOrNone(v[i]) < 0) return -1;
    for (int i : tuple_i)
        if (CheckTupleOrNone(v[i]) < 0) return -1;
    for (int i : list_i)
        if (v[i] != Py_None && !PyList_CheckExact(v[i])) return PyRt_RaiseExpected("list", v[i]);
    int32_t first_col, first_line, indent, line_count, token_count;
    int8_t incomplete, parsed, spaces, tabs;
    if (AsInt32(v[3], &first_col) < 0 || AsInt32(v[4], &first_line) < 0 ||
        AsInt8(v[5], &incomplete) < 0 || AsInt32(v[6], &indent) < 0 ||
        AsInt32(v[7], &line_count) < 0 || AsInt8(v[10], &parsed) < 0 ||
        AsInt8(v[13], &spaces) < 0 || AsInt8(v[14], &tabs) < 0 || AsInt32(v[16], &token_count) < 0)
        return -1;
    SetRef(&s->_fEmbeddedExpInfo, v[0]);
    SetRef(&s->fArgTypeEquivs, v[1]);
    SetRef(&s->fEndPosition, v[2]);
    s->fFirstCol = first_col;
    s->fFirstLine = first_line;
    s->fIncomplete = incomplete;
    s->fIndentLevel = indent;
    s->fLineCount = line_count;
    SetRef(&s->fLineText, v[8]);
    SetRef(&s->fLocalScopeName, v[9]);
    s->fParsed = parsed;
    SetRef(&s->fPositions, v[11]);
    SetRef(&s->fScopeName, v[12]);
    s->fSpacesInIndent = spaces;
    s->fTabsInIndent = tabs;
    SetRef(&s->fTokTypes, v[15]);
    s->fTokenCount = token_count;
    SetRef(&s->fToks, v[17]);
    SetRef(&s->fType, v[18]);
    SetRef(&s->fTypeEquivs, v[19]);
    return 0;
}

PyObject *py_Reduce(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kw) {
    if (PyRt_NoArgs("__reduce__", nargs, kw) < 0) return nullptr;
    CLogicalStmt *s = AsStmt(self);
    PyObject *state = Py_BuildValue(
        "(OOOiibiiOObOObbOiOOO)", s->_fEmbeddedExpInfo, s->fArgTypeEquivs, s->fEndPosition,
        s->fFirstCol, s->fFirstLine, s->fIncomplete, s->fIndentLevel, s->fLineCount, s->fLineText,
        s->fLocalScopeName, s->fParsed, s->fPositions, s->fScopeName, s->fSpacesInIndent,
        s->fTabsInIndent, s->fTokTypes, s->fTokenCount, s->fToks, s->fType, s->fTypeEquivs);
    return PyRt_Reduce(self, gStmtReconstructor, &gStmtPickle, state);
}

PyObject *py_ReconstructStmt(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
    LS_SPEC(spec, "_ReconstructCLogicalStmt", 3, "cls", "checksum", "state");
    PyObject *a[3];
    if (PyRt_ParseArgs(&spec, args, nargs, kw, a) < 0) return nullptr;
    return PyRt_Reconstruct(&gStmtPickle, a[0], a[1], a[2]);
}

// ----- attributes

PyObject *Stmt_GetTokens(PyObject *o, void *) {
    CLogicalStmt *self = AsStmt(o);
    PyObject *toks = Py_NewRef(self->fToks), *pos = Py_NewRef(self->fPositions);
    PyObject *r = nullptr;
    Py_ssize_t nt = PyObject_Length(toks), np = nt < 0 ? -1 : PyObject_Length(pos);
    if (np >= 0) {
        Py_ssize_t n = nt < np ? nt : np;
        r = PyTuple_New(n);
        for (Py_ssize_t i = 0; r && i < n; ++i) {
            PyObject *t = PySequence_GetItem(toks, i);
            PyObject *p = t ? PySequence_GetItem(pos, i) : nullptr;
            PyObject *pair = p ? PyTuple_Pack(2, t, p) : nullptr;
            Py_XDECREF(t);
            Py_XDECREF(p);
            if (!pair) Py_CLEAR(r); else PyTuple_SET_ITEM(r, i, pair);
        }
    }
    Py_DECREF(toks);
    Py_DECREF(pos);
    return r;
}

#define LS_OBJ_MEMBER(name) {#name, T_OBJECT, offsetof(CLogicalStmt, name), READONLY, nullptr}
PyMemberDef kStmtMembers[] = {
    LS_OBJ_MEMBER(fType),
    LS_OBJ_MEMBER(fToks),
    LS_OBJ_MEMBER(fTokTypes),
    LS_OBJ_MEMBER(fPositions),
    {"fParsed", T_BYTE, offsetof(CLogicalStmt, fParsed), READONLY, nullptr},
    {"fTabsInIndent", T_BYTE, offsetof(CLogicalStmt, fTabsInIndent), READONLY, nullptr},
    {"fSpacesInIndent", T_BYTE, offsetof(CLogicalStmt, fSpacesInIndent), READONLY, nullptr},
    {"fIncomplete", T_BYTE, offsetof(CLogicalStmt, fIncomplete), READONLY, nullptr},
    {"fIndentLevel", T_INT, offsetof(CLogicalStmt, fIndentLevel), READONLY, nullptr},
    {"fFirstLine", T_INT, offsetof(CLogicalStmt, fFirstLine), READONLY, nullptr},
    {"fFirstCol", T_INT, offsetof(CLogicalStmt, fFirstCol), READONLY, nullptr},
    {"fLineCount", T_INT, offsetof(CLogicalStmt, fLineCount), READONLY, nullptr},
    {"fTokenCount", T_INT, offsetof(CLogicalStmt, fTokenCount), READONLY, nullptr},
    LS_OBJ_MEMBER(fTypeEquivs),
    LS_OBJ_MEMBER(fArgTypeEquivs),
    LS_OBJ_MEMBER(fLocalScopeName),
    LS_OBJ_MEMBER(fLineText),
    LS_OBJ_MEMBER(fScopeName),
    LS_OBJ_MEMBER(fEndPosition),
    LS_OBJ_MEMBER(_fEmbeddedExpInfo),
    {nullptr, 0, 0, 0, nullptr},
};
#undef LS_OBJ_MEMBER

PyGetSetDef kStmtGetSet[] = {
    {"fTokens", Stmt_GetTokens, nullptr, "(token, start position) pairs.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyRtFunctionDef kStmtMethods[] = {
    PYRT_FUNC_FAST("_Init",
                   "indent, start_line, line_count, toks, ttypes, positions, spaces_in_indent, "
                   "tabs_in_indent, incomplete, line_text, ltype, embedded_exp_info, "
                   "end_position, first_col, local_scope",
                   py_Init, "Sets every field of the record."),
    PYRT_FUNC_FAST("Copy", "", py_Copy, "A new, independent record with the same content."),
    PYRT_FUNC_FAST("GetTokenString", "i, skip_error_prefix=False", py_GetTokenString,
                   "The text of token i."),
    PYRT_FUNC_FAST("GetTokenType", "i, skip_error_prefix=False", py_GetTokenType,
                   "The token id of token i, read from its text."),
    PYRT_FUNC_FAST("AppendTypeEquiv", "name, ibytes", py_AppendTypeEquiv,
                   "Appends (name, ibytes) to fTypeEquivs."),
    PYRT_FUNC_FAST("AppendArgTypeEquiv", "name, ibytes", py_AppendArgTypeEquiv,
                   "Appends (name, ibytes) to fArgTypeEquivs."),
    PYRT_FUNC_FAST("SetLineRange", "first_lineno, line_count", py_SetLineRange,
                   "Moves the statement to other lines."),
    PYRT_FUNC_FAST("SetParsed", "parsed", py_SetParsed, "Sets fParsed."),
    PYRT_FUNC_FAST("SetScopeName", "scope_name", py_SetScopeName,
                   "Sets the containing scope's name here and on the embedded statements."),
    PYRT_FUNC_FAST("SetLocalScopeName", "scope_name", py_SetLocalScopeName,
                   "Sets the name of the scope the statement opens."),
    PYRT_FUNC_FAST("ClearDerivedInfo", "", py_ClearDerivedInfo,
                   "Drops the type-equivalence lists."),
    PYRT_FUNC_FAST("_GetWords", "include_exp_logicals", py_GetWords,
                   "(code words, string words, comment words)."),
    PYRT_FUNC_FAST("UpdateWordDicts", "diff, code_word_dict, str_word_dict, comment_word_dict",
                   py_UpdateWordDicts, "Changes the three word counts by diff."),
    PYRT_FUNC_FAST("_UpdateSingleWordDict", "diff, word_list, word_dict", py_UpdateSingleWordDict,
                   "Changes one word count dictionary by diff."),
    PYRT_FUNC_FAST("_ConvertTokens", "toks", py_ConvertTokens, "Does nothing."),
    PYRT_FUNC_FAST("_GetEndPosition", "token_i=-1", py_GetEndPosition,
                   "The end position of a token or of the statement."),
    PYRT_FUNC_FAST("GetExpLogicals", "lineno=-1, col=-1", py_GetExpLogicals,
                   "The embedded expression statements, all or those at a line or position."),
    PYRT_FUNC_FAST("_JoinAndReplaceFstringTokens",
                   "tok_str_list, tok_type_list, positions_list, line_text",
                   py_JoinAndReplaceFstringTokens, "Does nothing."),
    PYRT_FUNC_FAST("__deepcopy__", "memo=None", py_DeepCopy, "Copy()."),
    PYRT_FUNC_FAST("__reduce__", "", py_Reduce, "Pickle support."),
    PYRT_FUNC_END,
};

PyRtFunctionDef kRecordFuncs[] = {
    PYRT_FUNC_FAST("_ReconstructCLogicalStmt", "cls, checksum, state", py_ReconstructStmt,
                   "Rebuilds a pickled CLogicalStmt."),
    PYRT_FUNC_FAST("_ReconstructCEmbeddedExpInfo", "cls, checksum, state", py_ReconstructInfo,
                   "Rebuilds a pickled _CEmbeddedExpInfo."),
    PYRT_FUNC_END,
};

}  // namespace

int Record_Ready(PyObject *module) {
    if (!(gErrorPrefixLen = PyLong_FromLong(13))) return -1;
    PyTypeObject *st = &CLogicalStmt_Type;
    st->tp_basicsize = sizeof(CLogicalStmt);
    st->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    st->tp_doc = "One logical statement of Python source.";
    st->tp_new = Stmt_New;
    st->tp_init = Stmt_Init;
    st->tp_dealloc = Stmt_Dealloc;
    st->tp_traverse = Stmt_Traverse;
    st->tp_clear = Stmt_Clear;
    st->tp_members = kStmtMembers;
    st->tp_getset = kStmtGetSet;
    if (PyRt_ReadyClass(module, st, &kCLogicalStmtVTable, kStmtMethods) < 0) return -1;

    PyTypeObject *it = &CEmbeddedExpInfo_Type;
    it->tp_basicsize = sizeof(_CEmbeddedExpInfo);
    it->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE;
    it->tp_doc = "The embedded expression statements of a statement.";
    it->tp_new = Info_New;
    it->tp_init = Info_Init;
    it->tp_dealloc = Info_Dealloc;
    it->tp_traverse = Info_Traverse;
    it->tp_clear = Info_Clear;
    it->tp_members = kInfoMembers;
    if (PyRt_ReadyClass(module, it, &kInfoVTable, kInfoMethods) < 0) return -1;

    if (PyRt_AddFunctions(module, kRecordFuncs) < 0) return -1;
    gStmtReconstructor = PyObject_GetAttrString(module, "_ReconstructCLogicalStmt");
    gInfoReconstructor = PyObject_GetAttrString(module, "_ReconstructCEmbeddedExpInfo");
    if (!gStmtReconstructor || !gInfoReconstructor) return -1;
    return PyRt_PickleLayoutInit(&gStmtPickle) < 0 ? -1 : PyRt_PickleLayoutInit(&gInfoPickle);
}

}  // namespace duvadera::logicalstmt
