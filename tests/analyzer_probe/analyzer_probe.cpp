// Test-only client of duvadera.treeinspect's type-hint walker: binds
// CTypeHintWalker with its method table and calls the slots Python code
// cannot reach (row ranges, comment search, dotted names, hint infos, the
// visitors and target processing), after setting the walk state by hand.
#include "duvadera/treeinspect/hintwalker.h"

#include <cstring>

namespace {

namespace ti = duvadera::treeinspect;
using ti::impl::CTypeHintWalker;
using ti::impl::CTypeHintWalker_Table;

// Exec sets this and gWalkerTable before it adds the functions; the functions below use both
// without checking them for null.
PyTypeObject *gWalkerType = nullptr;
const CTypeHintWalker_Table *gWalkerTable = nullptr;

// Checks the type before the cast, since the callers go on to use the struct's fields and table
// slots directly. Instances of subclasses pass too. The result is the caller's own object with no
// reference added, and null means the argument was refused.
CTypeHintWalker *Walker(PyObject *o) {
    if (!PyObject_TypeCheck(o, gWalkerType)) {
        PyRt_RaiseCannotConvert(o, gWalkerType);
        return nullptr;
    }
    return reinterpret_cast<CTypeHintWalker *>(o);
}

// The slots run through the table the class was bound with.
const CTypeHintWalker_Table *T(CTypeHintWalker *) {
    // The walker argument is ignored: an instance of a subclass goes through the same table as the
    // class itself.
    return gWalkerTable;
}

// Maps a slot's int result to Python: 1 gives True, 0 gives False, and a negative value gives
// null, which relies on the slot having set the exception.
PyObject *TruthOr(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

// SetWalkState(walker, logical, comment_hint_count): what a walk sets.
PyObject *py_SetWalkState(PyObject *, PyObject *const *argv) {
    CTypeHintWalker *w = Walker(argv[0]);
    int count;
    // The count is converted before anything is stored, so a bad one leaves the walker's state as
    // it was.
    if (!w || PyRt_IndexAsInt(argv[2], &count) < 0) return nullptr;
    // Py_SETREF stores the new object before it releases the old one, so code run by that release
    // finds a valid field.
    Py_SETREF(w->base._fLogical, Py_NewRef(argv[1]));
    w->_fCommentHintCount = count;
    Py_RETURN_NONE;
}

// WalkState(walker): (_fLogical, _fCommentHintCount, _fNodeStack, visits).
PyObject *py_WalkState(PyObject *, PyObject *const *argv) {
    CTypeHintWalker *w = Walker(argv[0]);
    if (!w) return nullptr;
    // The O format adds a reference and does not copy, so the tuple holds the walker's own logical
    // and node stack objects, and later changes to them show through it.
    return Py_BuildValue("(OiOi)", w->base._fLogical, w->_fCommentHintCount, w->base._fNodeStack,
                         w->base._fVisitCount);
}

PyObject *py_GetRowRange(PyObject *, PyObject *const *argv) {
    CTypeHintWalker *w = Walker(argv[0]);
    if (!w) return nullptr;
    Py_ssize_t first, end;
    // The two bounds start uninitialised and are read only after the slot reports success.
    if (T(w)->_GetRowRange(w, argv[1], &first, &end) < 0) return nullptr;
    return Py_BuildValue("(nn)", first, end);
}

PyObject *py_IsDottedName(PyObject *, PyObject *const *argv) {
    CTypeHintWalker *w = Walker(argv[0]);
    return w ? TruthOr(T(w)->_IsDottedName(w, argv[1])) : nullptr;
}

PyObject *py_FindComment(PyObject *, PyObject *const *argv) {
    CTypeHintWalker *w = Walker(argv[0]);
    Py_ssize_t row;
    if (!w || PyRt_IndexAsSsize(argv[1], &row) < 0) return nullptr;
    // An omitted logical is a null entry in argv and reaches the slot as null, while an explicit
    // None arrives as the None object.
    return T(w)->_FindComment(w, row, argv[2] ? argv[2] : nullptr);
}

PyObject *py_GetHintInfoStr(PyObject *, PyObject *const *argv) {
    CTypeHintWalker *w = Walker(argv[0]);
    return w ? T(w)->_GetHintInfoStr(w, argv[1]) : nullptr;
}

// Visit(walker, name, node): one of the four visitors by its name.
PyObject *py_Visit(PyObject *, PyObject *const *argv) {
    CTypeHintWalker *w = Walker(argv[0]);
    if (!w) return nullptr;
    // A pointer to a table member lets the name choose the slot first and leaves a single call at
    // the end. It works because the four visitors share one signature. For example,
    // "_VisitForStmt" selects that field, and the call then reads it from the bound table.
    int (*const CTypeHintWalker_Table::*slot)(CTypeHintWalker *, PyObject *) = nullptr;
    // A name that is not a str becomes "", which matches no visitor and so ends in the ValueError
    // below. A str that cannot be encoded as UTF-8 gives null with the exception already set.
    const char *name = PyUnicode_Check(argv[1]) ? PyUnicode_AsUTF8(argv[1]) : "";
    if (!name) return nullptr;
    if (!strcmp(name, "_VisitFuncdefStmt")) slot = &CTypeHintWalker_Table::_VisitFuncdefStmt;
    if (!strcmp(name, "_VisitExprStmt")) slot = &CTypeHintWalker_Table::_VisitExprStmt;
    if (!strcmp(name, "_VisitForStmt")) slot = &CTypeHintWalker_Table::_VisitForStmt;
    if (!strcmp(name, "_VisitWithStmt")) slot = &CTypeHintWalker_Table::_VisitWithStmt;
    if (!slot) return PyErr_Format(PyExc_ValueError, "no visitor %R", argv[1]);
    return TruthOr((T(w)->*slot)(w, argv[2]));
}

PyObject *py_ProcessTarget(PyObject *, PyObject *const *argv) {
    CTypeHintWalker *w = Walker(argv[0]);
    // Any result that is not negative becomes None, so a caller learns only that the slot did not
    // fail.
    if (!w || T(w)->_ProcessTarget(w, argv[1], argv[2]) < 0) return nullptr;
    Py_RETURN_NONE;
}

// The order of names in each signature string must match the argv indexes its function reads: for
// "walker, row, logical=None" these are 0, 1 and 2.
PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("SetWalkState", "walker, logical, comment_hint_count", py_SetWalkState, nullptr),
    PYRT_FUNC("WalkState", "walker", py_WalkState, nullptr),
    PYRT_FUNC("GetRowRange", "walker, node", py_GetRowRange, nullptr),
    PYRT_FUNC("IsDottedName", "walker, name", py_IsDottedName, nullptr),
    PYRT_FUNC("FindComment", "walker, row, logical=None", py_FindComment, nullptr),
    PYRT_FUNC("GetHintInfoStr", "walker, node", py_GetHintInfoStr, nullptr),
    PYRT_FUNC("Visit", "walker, name, node", py_Visit, nullptr),
    PYRT_FUNC("ProcessTarget", "walker, stmt, target", py_ProcessTarget, nullptr),
    PYRT_FUNC_END};

int Exec(PyObject *m) {
    PyRtRef mod(PyImport_ImportModule("duvadera.treeinspect"));
    const void *table = nullptr;
    if (!mod) return -1;
    gWalkerType = PyRt_ImportClass(mod.get(), "CTypeHintWalker", sizeof(CTypeHintWalker),
                                   &ti::impl::CTypeHintWalker_Table_desc, &table);
    if (!gWalkerType) return -1;
    gWalkerTable = static_cast<const CTypeHintWalker_Table *>(table);
    // Added last, so a failed import or class binding returns before any function is added.
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(analyzer_probe, "analyzer_probe",
            "Test-only native client of the type-hint walker of duvadera.treeinspect.", Exec)
