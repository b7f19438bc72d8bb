// What the files of duvadera.resultiterators share.
#ifndef TARV_DUVADERA_RESULTITERATORS_INTERNAL_H
#define TARV_DUVADERA_RESULTITERATORS_INTERNAL_H

#include "duvadera/resultiterators.h"
#include "duvadera/inferfamily.h"

namespace duvadera::resultiterators {

extern PyRtClassDef kCInfoBytesIterClass;
extern PyTypeObject CInfoBytesIter_Type_obj;
extern CInfoBytesIter_Table gCInfoBytesIterTable;
extern PyRtClassDef kCSingleResolvedIterClass;
extern PyTypeObject CSingleResolvedIter_Type_obj;
extern CSingleResolvedIter_Table gCSingleResolvedIterTable;
extern PyRtClassDef kCScopeRecordIterClass;
extern PyTypeObject CScopeRecordIter_Type_obj;
extern CScopeRecordIter_Table gCScopeRecordIterTable;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);
void FillInfoBytesIterTable();
void FillSingleResolvedIterTable();
void FillScopeRecordIterTable();

// Module state: None until the module's statements run; then the pools
// (lists used as stacks), the two sentinels, the from-import kind filter
// and the module objects whose attributes are looked up at each use.
extern PyObject *gExhaustedIterValue;
extern PyObject *gNotStartedIterValue;
extern PyObject *gUnusedInfoBytesIterList;
extern PyObject *gUnusedSingleResolvedIterList;
extern PyObject *gUnusedScopeRecordIterList;
extern PyObject *gFromImportOnly;
extern PyObject *gSymbolDataModule;
extern PyObject *gLocationModule;

constexpr Py_ssize_t kMaxUnusedIterListLength = 100;

// The pool's last iterator (a new reference), or null (no error) when the
// pool is empty.
inline PyObject *PoolTake(PyObject *pool) {
    if (!PyList_CheckExact(pool)) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(pool);
    if (n == 0) return nullptr;
    PyObject *it = PyList_GET_ITEM(pool, n - 1);  // the list's reference becomes ours
    Py_SET_SIZE(pool, n - 1);
    return it;
}

// Offers a reset iterator to its pool: appended while the pool holds fewer
// than 100, ignored when the pool already holds it (a second give-back must
// not hand one object to two users). 0, or -1 with an error.
inline int PoolGiveBack(PyObject *pool, PyObject *it) {
    if (!PyList_CheckExact(pool)) return 0;
    Py_ssize_t n = PyList_GET_SIZE(pool);
    if (n >= kMaxUnusedIterListLength) return 0;
    PyObject **items = reinterpret_cast<PyListObject *>(pool)->ob_item;
    for (Py_ssize_t i = n; i-- > 0;)
        if (items[i] == it) return 0;
    return PyList_Append(pool, it);
}

// Stores a new reference to `value` in a field, releasing the old one.
inline void SetField(PyObject **field, PyObject *value) {
    Py_INCREF(value);
    Py_SETREF(*field, value);
}

// AttributeError "'NoneType' object has no attribute '<name>'".
inline void RaiseNoneAttribute(const char *name) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", name);
}

// Whether `o` is None or an instance of `type`; else TypeError "Cannot
// convert". 0 or -1.
inline int CheckInstance(PyObject *o, PyTypeObject *type) {
    if (o == Py_None || PyObject_TypeCheck(o, type)) return 0;
    return PyRt_RaiseCannotConvert(o, type);
}

// Whether a str equals an ASCII literal (false for any other object).
inline bool StrIs(PyObject *s, const char *text) {
    return PyUnicode_Check(s) && PyUnicode_CompareWithASCIIString(s, text) == 0;
}
inline bool IsEmptyStr(PyObject *s) {
    return PyUnicode_Check(s) && PyUnicode_GET_LENGTH(s) == 0;
}

// The entry HasConditionalEntry.
int HasConditionalEntryImpl(PyObject *compound_ibytes);
// The factory InfoBytesIter with its filter given (new reference or null):
// with assertions enabled the info bytes must be bytes.
PyObject *NewInfoBytesIter(PyObject *compound_ibytes, PyObject *default_loc,
                           PyObject *default_scope, PyObject *engine, PyObject *ctx,
                           PyObject *prefix_filter);
// The engine's location cache (new reference) as the inference core's
// EngineLocationCache reads it (None's lookup of _fLocCache fails as any
// attribute lookup on None does), checked; AttributeError naming `what`, the
// method the caller would call on it, when the cache is None.
symboldata::CLocationCache *EngineLocCache(PyObject *engine, const char *what);

// Removes and returns the first item of the non-empty list in a field (new
// reference), setting the field to None once the list is empty.
inline PyObject *PopFront(PyObject **field) {
    PyObject *list = *field;
    PyObject *item = Py_NewRef(PyList_GET_ITEM(list, 0));
    if (PyList_SetSlice(list, 0, 1, nullptr) < 0) {
        Py_DECREF(item);
        return nullptr;
    }
    if (PyList_GET_SIZE(list) == 0) SetField(field, Py_None);
    return item;
}

inline const inferencecore::CInferenceCore_Table *CoreTable(PyObject *engine) {
    return reinterpret_cast<const inferencecore::CInferenceCore_Table *>(
        reinterpret_cast<inferencecore::CInferenceCore *>(engine)->base.vtab);
}

// The space ending a URL or scope prefix body from `start` (PtrFindByte's
// results), and the non-nested one ending a condition (NonNestedFindBytes's
// results), each remembered for the later searches of the walk over the
// same bytes; ForgetPrefixSearches drops what is kept for `data`.
Py_ssize_t FindPrefixSpace(PyObject *data, Py_ssize_t start);
Py_ssize_t FindNonNestedPrefixSpace(PyObject *data, Py_ssize_t start);
void ForgetPrefixSearches(PyObject *data);

// CScopeRecordIter's steps shared by its two files.
// The core's record for (loc, scope), checked to be a CScopeRecord or None.
PyObject *FetchRecord(CScopeRecordIter *self, PyObject *loc, PyObject *scope);
// The `for_scope` of a record's key (new reference).
PyObject *KeyForScope(PyObject *record);
// Appends to the pending list, creating it first. 0 or -1.
int AppendPending(CScopeRecordIter *self, PyObject *info);
void FillScopeRecordFetchSlots();

}  // namespace duvadera::resultiterators

#endif  // TARV_DUVADERA_RESULTITERATORS_INTERNAL_H
