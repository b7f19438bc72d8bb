// Shared internals of duvadera.logicalstmt (not an interface of the module).
#ifndef TARV_DUVADERA_LOGICALSTMT_INTERNAL_H
#define TARV_DUVADERA_LOGICALSTMT_INTERNAL_H

#include "duvadera/logicalstmt.h"

namespace duvadera::logicalstmt {

// The module's own storage of the exported statement-type strings.
#define LOGICALSTMT_DEFINE_STORE(name, text) inline PyObject *name##_store = nullptr;
LOGICALSTMT_FOR_EACH_TYPE(LOGICALSTMT_DEFINE_STORE)
#undef LOGICALSTMT_DEFINE_STORE

extern PyTypeObject CLogicalStmt_Type;
extern PyTypeObject CEmbeddedExpInfo_Type;
extern PyTypeObject CLogicalStmtBuilder_Type;
extern const CLogicalStmt_MethodTable kCLogicalStmtVTable;

inline PyObject *AsObj(void *o) { return reinterpret_cast<PyObject *>(o); }

// Stores a new reference to `value` in `*slot`, releasing the old value.
inline void SetRef(PyObject **slot, PyObject *value) {
    PyObject *old = *slot;
    *slot = Py_NewRef(value);
    Py_XDECREF(old);
}
// Same, stealing `value`.
inline void SetSteal(PyObject **slot, PyObject *value) {
    PyObject *old = *slot;
    *slot = value;
    Py_XDECREF(old);
}

// ---------------------------------------------------------------------------
// Arguments: the runtime's parser, with a missing argument reported as the
// number of positional arguments given ("f() takes exactly 2 positional
// arguments (1 given)").

#define LS_SPEC(var, fname, nreq, ...) \
    PYRT_ARGSPEC_GIVEN(var, PYRT_GIVEN_POSITIONAL, fname, nreq, __VA_ARGS__)
#define LS_SPEC_OF(var, fname, names, nreq) \
    PYRT_ARGSPEC_OF(var, PYRT_GIVEN_POSITIONAL, fname, names, nreq)

// Integer conversions with the record's texts: "an integer is required" and
// "value too large to convert to int32_t" / "int8_t". Floats truncate.
int AsInt32(PyObject *o, int32_t *out);
int AsInt8(PyObject *o, int8_t *out);

// TypeError "Expected <kind>, got <type>" unless `o` is exactly of the
// kind or None.
int CheckStrOrNone(PyObject *o);
int CheckTupleOrNone(PyObject *o);
// Argument check of the Python-visible forms: exactly `type` or None.
int CheckArg(PyObject *o, PyTypeObject *type, const char *argname);

// A tuple from any iterable (an exact tuple is returned as is). New reference.
PyObject *AsTuple(PyObject *o);

// ---------------------------------------------------------------------------
// Token helpers (helpers.cpp). Direct callers get -2 with an exception.

constexpr Py_ssize_t kEndOfRange = PY_SSIZE_T_MAX;
Py_ssize_t NonNestedFindTokenIndex(PyObject *search_tok, PyObject *toks, Py_ssize_t start_i,
                                   Py_ssize_t end_i);
Py_ssize_t NextNonIgnoredIndex(PyObject *toks, Py_ssize_t start_i, Py_ssize_t end_i,
                               PyObject *extra_ignored);
// FindTokenEndPosition as the module namespace holds it at the time of the
// call (a replacement is honoured).
PyObject *CallFindTokenEndPosition(PyObject *tok, PyObject *start_pair);
PyObject *FindMatchOrCaseTypeImpl(PyObject *toks, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject *StripPyQuotesImpl(PyObject *txt, int unterminated_ok);
PyObject *GetWordsFromTextImpl(PyObject *txt);
// Unpacks a two-element sequence into machine integers (unpacking texts).
int UnpackPair(PyObject *pair, Py_ssize_t *a, Py_ssize_t *b);
// Unpacks an iterable into exactly n new references (unpacking texts).
int UnpackN(PyObject *seq, Py_ssize_t n, PyObject **out);

// The module object (borrowed), set at import.
inline PyObject *gModule = nullptr;
inline PyObject *gEmptyTuple = nullptr;
inline PyObject *gKwInitNames = nullptr;  // ("end_position", "first_col", "local_scope")

// ---------------------------------------------------------------------------
// Parts set up by each source file at import.

int Record_Ready(PyObject *module);
int Builder_Ready(PyObject *module);
int Helpers_Ready(PyObject *module);

// The blank record used by the builder and unpickling.
CLogicalStmt *NewBlankLogicalStmt();
// The record's slot 0, with the checks of the Python-visible form.
int InitChecked(CLogicalStmt *self, PyObject *const *args15);
// A new _CEmbeddedExpInfo.
PyObject *NewEmbeddedExpInfo(PyObject *exp_logicals, PyObject *toks, PyObject *tok_types,
                             PyObject *positions);
// The module function CreateLogical over its fourteen slots (null: default).
PyObject *CreateLogicalPooled(PyObject *const *args14);

}  // namespace duvadera::logicalstmt

#endif  // TARV_DUVADERA_LOGICALSTMT_INTERNAL_H
