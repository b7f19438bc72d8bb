// _CEmbeddedExpInfo, the record of a statement's embedded expression
// statements and of its tokens before f-strings were joined.
#include "duvadera/logicalstmt/internal.h"

#include <cstddef>

namespace duvadera::logicalstmt {

namespace {

// The cast is unchecked, so the argument must be `self` of one of this class's own methods, a new
// instance, or an object that has already passed a type test, as in CheckedInfo.
inline _CEmbeddedExpInfo *AsInfo(PyObject *o) {
    return reinterpret_cast<_CEmbeddedExpInfo *>(o);
}

// Fields are stored one at a time as each argument converts, and a failure returns -1 with the
// exception set. SetSteal takes over the reference AsTuple returned, so `t` is not released here.
int Info_Fill(_CEmbeddedExpInfo *self, PyObject *exp_logicals, PyObject *toks, PyObject *tok_types,
              PyObject *positions) {
    PyObject *t = AsTuple(toks);
    if (!t) return -1;
    SetSteal(&self->fAllToks, t);
    if (!(t = AsTuple(tok_types))) return -1;
    SetSteal(&self->fAllTokTypes, t);
    if (!(t = AsTuple(positions))) return -1;
    SetSteal(&self->fAllPositions, t);
    // None is accepted here alone and means no embedded statements. The other three arguments go
    // straight to AsTuple, where None raises TypeError. After a successful fill all four fields
    // are therefore tuples.
    if (exp_logicals == Py_None)
        t = Py_NewRef(gEmptyTuple);
    else if (!(t = AsTuple(exp_logicals)))
        return -1;
    SetSteal(&self->fExpLogicals, t);
    return 0;
}

int Info_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC_GIVEN(spec, PYRT_GIVEN_POSITIONAL, "__init__", 4, "exp_logicals", "toks",
                       "tok_types", "positions");
    PyObject *a[4];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    return Info_Fill(AsInfo(self), a[0], a[1], a[2], a[3]);
}

// The copy within a walk: each statement and each record is copied once,
// and the copies share what the originals share.
PyObject *Info_CopyWalk(_CEmbeddedExpInfo *self, WalkMemo *memo) {
    // Two statements that refer to one record both reach this line, and the second receives the
    // copy made for the first.
    if (PyObject *done = memo->Find(AsObj(self))) return Py_NewRef(done);
    PyObject *stmts;
    // A None passed on from here becomes the empty tuple in Info_Fill, but a token field that is
    // still None makes the copy fail with TypeError.
    if (!PyTuple_Check(self->fExpLogicals)) {
        // A blank record: nothing to copy, but the constructor's rules apply.
        stmts = Py_NewRef(self->fExpLogicals);
    } else {
        // A Copy run here may re-initialise this record: hold the tuple read.
        PyObject *src = Py_NewRef(self->fExpLogicals);
        Py_ssize_t n = PyTuple_GET_SIZE(src);
        // PyTuple_New leaves its slots null, so a partly filled tuple can be dropped when an
        // element fails to copy. The loop condition then ends the walk, because `stmts` is null.
        stmts = n ? PyTuple_New(n) : Py_NewRef(gEmptyTuple);
        for (Py_ssize_t i = 0; stmts && i < n; ++i) {
            PyObject *e = PyTuple_GET_ITEM(src, i);
            // Only an exact CLogicalStmt is copied with the memo. A subclass or any other object
            // goes through its Python-level Copy, which does not receive the memo.
            PyObject *c = Py_IS_TYPE(e, &CLogicalStmt_Type_obj)
                              ? CopyLogicalStmt(reinterpret_cast<CLogicalStmt *>(e), memo)
                              : CallMethod0(e, PYRT_NAME("Copy"));
            if (!c)
                Py_CLEAR(stmts);
            else
                PyTuple_SET_ITEM(stmts, i, c);
        }
        Py_DECREF(src);
        if (!stmts) return nullptr;
    }
    // The token fields pass through AsTuple, which hands back an exact tuple itself, so they are
    // shared and not duplicated. The result has the base type even when `self` is a subclass
    // instance.
    PyObject *r =
        NewEmbeddedExpInfo(stmts, self->fAllToks, self->fAllTokTypes, self->fAllPositions);
    Py_DECREF(stmts);
    // A record enters the memo only once it is fully built. If it can't be recorded, the copy is
    // discarded and the error is returned.
    if (r && memo->Add(AsObj(self), r) < 0) Py_CLEAR(r);
    return r;
}

// Each call starts a walk with a memo of its own, so sharing is kept within one Copy call but not
// between two. The memo is released on success and on failure.
PyObject *Info_Copy(_CEmbeddedExpInfo *self) {
    WalkMemo memo;
    PyObject *r = Info_CopyWalk(self, &memo);
    memo.Release();
    return r;
}

// This goes to Info_Copy and not to the slot, so a subclass whose Copy calls the inherited one
// does not come back to its own override.
PyObject *py_Info_Copy(PyObject *self, PyObject *const *) {
    return Info_Copy(AsInfo(self));
}

// Slot 0: a Python subclass's Copy wins.
PyObject *Info_CopySlot(_CEmbeddedExpInfo *self) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "Copy", py_Info_Copy, return nullptr);
    if (ov) return PyRt_CallOverride(ov, nullptr);
    return Info_Copy(self);
}

PyRtFunctionDef kInfoMethods[] = {
    LS_FUNC("Copy", "", py_Info_Copy,
            "A new record whose statements are copies and whose token tuples are shared."),
    PYRT_FUNC_END,
};

const _CEmbeddedExpInfo_Table kInfoTable = {Info_CopySlot};

// Read-only attributes, pickled; the constructor and unpickling make each a
// tuple or leave it None.
constexpr unsigned kState = PYRT_F_READONLY | PYRT_F_PICKLED;
const PyRtField kInfoFields[] = {PYRT_FIELD(_CEmbeddedExpInfo, fAllToks, PYRT_F_TUPLE, kState),
                                 PYRT_FIELD(_CEmbeddedExpInfo, fAllTokTypes, PYRT_F_TUPLE, kState),
                                 PYRT_FIELD(_CEmbeddedExpInfo, fAllPositions, PYRT_F_TUPLE, kState),
                                 PYRT_FIELD(_CEmbeddedExpInfo, fExpLogicals, PYRT_F_TUPLE, kState),
                                 PYRT_FIELDS_END};

}  // namespace

// Py_TPFLAGS_BASETYPE allows Python subclasses, which is why the type tests below accept subtypes
// and both copy entry points look for an overriding Copy.
PyRtClassDef kInfoClass = {
    .name = "_CEmbeddedExpInfo",
    .size = sizeof(_CEmbeddedExpInfo),
    .doc = "The embedded expression statements of a statement.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(_CEmbeddedExpInfo, vtab),
    .table = &kInfoTable,
    .table_desc = &_CEmbeddedExpInfo_Table_desc,
    .fields = kInfoFields,
    .methods = kInfoMethods,
    .reconstructor = "_ReconstructCEmbeddedExpInfo",
    .slots = PYRT_CLASS_SLOTS(kInfoClass),
};

PyTypeObject _CEmbeddedExpInfo_Type_obj = {PyVarObject_HEAD_INIT(nullptr, 0) nullptr};

// Returns the same pointer without a new reference. Subclass instances pass, while None is refused
// like any other foreign object.
_CEmbeddedExpInfo *CheckedInfo(PyObject *o) {
    if (!PyObject_TypeCheck(o, &_CEmbeddedExpInfo_Type_obj)) {
        PyRt_RaiseCannotConvert(o, &_CEmbeddedExpInfo_Type_obj);
        return nullptr;
    }
    return AsInfo(o);
}

// Fills the new object directly, without going through Info_Init and its argument parsing. The
// caller keeps its references to the arguments and owns the result.
PyObject *NewEmbeddedExpInfo(PyObject *exp_logicals, PyObject *toks, PyObject *tok_types,
                             PyObject *positions) {
    PyObject *o = PyRt_InstanceNew(&kInfoClass, &_CEmbeddedExpInfo_Type_obj, nullptr, nullptr);
    if (!o) return nullptr;
    if (Info_Fill(AsInfo(o), exp_logicals, toks, tok_types, positions) < 0) Py_CLEAR(o);
    return o;
}

// Only the last route, a record with no overriding Copy, joins the caller's walk through the memo.
// Foreign objects and overrides make their copy on their own.
PyObject *CopyEmbeddedExpInfo(PyObject *info, WalkMemo *memo) {
    if (!PyObject_TypeCheck(info, &_CEmbeddedExpInfo_Type_obj))
        return CallMethod0(info, PYRT_NAME("Copy"));
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, info, "Copy", py_Info_Copy, return nullptr);
    if (ov) return PyRt_CallOverride(ov, nullptr);
    return Info_CopyWalk(AsInfo(info), memo);
}

int EmbeddedExpInfo_Ready(PyObject *module) {
    _CEmbeddedExpInfo_Type_obj.tp_init = Info_Init;
    return PyRt_ReadyClass(module, &_CEmbeddedExpInfo_Type_obj, &kInfoClass);
}

}  // namespace duvadera::logicalstmt
