// Shared internals of duvadera.logicalstmt (not an interface of the module).
#ifndef TARV_DUVADERA_LOGICALSTMT_INTERNAL_H
#define TARV_DUVADERA_LOGICALSTMT_INTERNAL_H

#include "duvadera/logicalstmt.h"

#include <new>
#include <unordered_map>

namespace duvadera::logicalstmt {

// The module's own storage of the exported statement-type strings.
#define LOGICALSTMT_DEFINE_STORE(name, text) inline PyObject *name##_store = nullptr;
LOGICALSTMT_FOR_EACH_TYPE(LOGICALSTMT_DEFINE_STORE)
#undef LOGICALSTMT_DEFINE_STORE

// The classes (record.cpp, embeddedexpinfo.cpp, builder.cpp).
extern PyTypeObject CLogicalStmt_Type_obj;
extern PyTypeObject _CEmbeddedExpInfo_Type_obj;
extern PyTypeObject _CLogicalStmtBuilder_Type_obj;

inline PyObject *AsObj(void *o) {
    return reinterpret_cast<PyObject *>(o);
}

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

// A Python-visible function of this module. A missing argument is reported
// with the number of positional arguments given ("f() takes exactly 2
// positional arguments (1 given)").
#define LS_FUNC(name, params, impl, doc) \
    PYRT_FUNC_GIVEN(name, params, impl, doc, PYRT_GIVEN_POSITIONAL)

// The parameters of CreateLogical, the module function and the builder's
// method.
#define LS_CREATE_PARAMS                                                                          \
    "indent, start_line, line_count, toks, ttypes, positions, spaces_in_indent, tabs_in_indent, " \
    "incomplete, line_text, ltype=None, end_position=None, first_col=0, local_scope=None"

// The result of a Python-visible function that returns None.
inline PyObject *NoneOrNull(int rc) {
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

// Attribute reads and method calls by a PYRT_NAME (null when making the name
// failed, with its error set).
inline PyObject *GetAttr(PyObject *o, PyObject *name) {
    return name ? PyObject_GetAttr(o, name) : nullptr;
}
inline PyObject *CallMethod0(PyObject *o, PyObject *name) {
    return name ? PyObject_CallMethodNoArgs(o, name) : nullptr;
}
inline PyObject *CallMethod1(PyObject *o, PyObject *name, PyObject *arg) {
    return name ? PyObject_CallMethodOneArg(o, name, arg) : nullptr;
}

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
Py_ssize_t NextStatementBreakImpl(PyObject *types, Py_ssize_t from, Py_ssize_t end);
// Unpacks a two-element sequence into machine integers (unpacking texts).
int UnpackPair(PyObject *pair, Py_ssize_t *a, Py_ssize_t *b);
// Unpacks an iterable into exactly n new references (unpacking texts).
int UnpackN(PyObject *seq, Py_ssize_t n, PyObject **out);

// The module object (borrowed), set at import.
inline PyObject *gModule = nullptr;
inline PyObject *gEmptyTuple = nullptr;

// ---------------------------------------------------------------------------
// Walks over embedded statements

// What one walk over a record and its embedded statements has done, by
// object. The flattened list of a record names each nested statement once
// for every level above it, so a copy or rename that did not remember would
// repeat its work exponentially in the nesting depth. Keeps a reference to
// each object and to its value; Release() drops them (no destructor does, so
// a thread that the shutdown unwind ends leaves the objects alone).
class WalkMemo {
  public:
    // The value recorded for `key` (borrowed), or null.
    PyObject *Find(PyObject *key) const {
        auto it = seen_.find(key);
        return it == seen_.end() ? nullptr : it->second;
    }
    // Records `value` (Py_None for a visit without a result) for `key`,
    // unless the walk recorded one for it meanwhile. -1 with MemoryError.
    int Add(PyObject *key, PyObject *value) {
        try {
            if (!seen_.emplace(key, value).second) return 0;
        } catch (const std::bad_alloc &) {
            PyErr_NoMemory();
            return -1;
        }
        Py_INCREF(key);
        Py_INCREF(value);
        return 0;
    }
    // Keeps an error pending in the caller.
    void Release() {
        PyObject *et, *ev, *tb;
        PyErr_Fetch(&et, &ev, &tb);
        for (auto &kv : seen_) {
            Py_DECREF(kv.first);
            Py_DECREF(kv.second);
        }
        seen_.clear();
        PyErr_Restore(et, ev, tb);
    }

  private:
    std::unordered_map<PyObject *, PyObject *> seen_;
};

// ---------------------------------------------------------------------------
// Parts set up by each source file at import.

int Record_Ready(PyObject *module);
int EmbeddedExpInfo_Ready(PyObject *module);
int Builder_Ready(PyObject *module);
int Pool_Ready(PyObject *module);
int Helpers_Ready(PyObject *module);

// The blank record used by the builder.
CLogicalStmt *NewBlankLogicalStmt();
// The record's slot 0, with the checks of the Python-visible form.
int InitChecked(CLogicalStmt *self, PyObject *const *args15);
// The copy of a record within a walk (memo may be null for a record without
// embedded statements).
PyObject *CopyLogicalStmt(CLogicalStmt *self, WalkMemo *memo);

// A new _CEmbeddedExpInfo.
PyObject *NewEmbeddedExpInfo(PyObject *exp_logicals, PyObject *toks, PyObject *tok_types,
                             PyObject *positions);
// The Copy() of any object held as a record's embedded information: a
// _CEmbeddedExpInfo whose class does not override Copy is copied within the
// walk, anything else by its Copy method.
PyObject *CopyEmbeddedExpInfo(PyObject *info, WalkMemo *memo);
// The embedded record of a statement, checked; null with TypeError "Cannot
// convert" when the field holds something else. Borrowed.
_CEmbeddedExpInfo *CheckedInfo(PyObject *o);

// The builder (builder.cpp): an idle one from nowhere, and its slot 0 as the
// pool calls it.
PyObject *NewBuilder();
PyObject *BuildWith(_CLogicalStmtBuilder *builder, PyObject *const *args14);
// The module function CreateLogical over its fourteen slots (null: default).
PyObject *CreateLogicalPooled(PyObject *const *args14);

}  // namespace duvadera::logicalstmt

#endif  // TARV_DUVADERA_LOGICALSTMT_INTERNAL_H
