// What the files of duvadera.scopesweeper share.
#ifndef TARV_DUVADERA_SCOPESWEEPER_INTERNAL_H
#define TARV_DUVADERA_SCOPESWEEPER_INTERNAL_H

#include "duvadera/scopesweeper.h"
#include "duvadera/inferfamily.h"

namespace duvadera::scopesweeper {

extern PyRtClassDef kCScannerClass;
extern PyTypeObject CScanner_Type_obj;
extern CScanner_Table gCScannerTable;
extern PyRtFunctionDef kCScannerMethods[];
PyObject *CScanner_Scan(CScanner *self, double end_time, int skip_dispatch);
extern PyRtClassDef k_CScopeStackItemClass;
extern PyTypeObject _CScopeStackItem_Type_obj;
extern _CScopeStackItem_Table g_CScopeStackItemTable;
extern PyRtClassDef kCSweeperTextCacheClass;
extern PyTypeObject CSweeperTextCache_Type_obj;
extern CSweeperTextCache_Table gCSweeperTextCacheTable;
extern PyRtClassDef k_CPerFileInfoClass;
extern PyTypeObject _CPerFileInfo_Type_obj;
extern _CPerFileInfo_Table g_CPerFileInfoTable;
extern PyRtClassDef k_CScannerBaseClass;
extern PyTypeObject _CScannerBase_Type_obj;
extern _CScannerBase_Table g_CScannerBaseTable;
extern PyRtFunctionDef k_CScannerBaseMethods[];
PyObject *_CScannerBase__SetScanState(_CScannerBase *self, PyObject *state, int skip_dispatch);
extern PyRtClassDef kCSingleScopePrimaryScannerClass;
extern PyTypeObject CSingleScopePrimaryScanner_Type_obj;
extern CSingleScopePrimaryScanner_Table gCSingleScopePrimaryScannerTable;
extern PyRtClassDef k_CScopeBodyFinderClass;
extern PyTypeObject _CScopeBodyFinder_Type_obj;
extern _CScopeBodyFinder_Table g_CScopeBodyFinderTable;
extern PyRtClassDef kCWholeFilePrimaryScannerClass;
extern PyTypeObject CWholeFilePrimaryScanner_Type_obj;
extern CWholeFilePrimaryScanner_Table gCWholeFilePrimaryScannerTable;
extern PyRtClassDef k_CSharedObjectsForSecondaryScannersClass;
extern PyTypeObject _CSharedObjectsForSecondaryScanners_Type_obj;
extern PyRtClassDef kCSingleScopeSecondaryScannerClass;
extern PyTypeObject CSingleScopeSecondaryScanner_Type_obj;
extern CSingleScopeSecondaryScanner_Table gCSingleScopeSecondaryScannerTable;
extern PyRtClassDef kCWholeFileSecondaryScannerClass;
extern PyTypeObject CWholeFileSecondaryScanner_Type_obj;
extern CWholeFileSecondaryScanner_Table gCWholeFileSecondaryScannerTable;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

// Module state made by the set-up: the module objects reached by attribute at
// each call (a test may replace what they hold) and the stack-item free list.
extern PyObject *gSingletonModule;
extern PyObject *gUtilsModule;
extern PyObject *gScopeTextCacheModule;
extern PyObject *gStackItemFreeList;
extern PyObject *gScanStates[5];   // kReadyToScan .. kScanAbandoned
extern PyObject *gNoValue;         // _kNoValue: no value yet
extern PyObject *gNoValueLogical;  // _kNoValueLogical: statement not looked up yet

// The primary scanners (primaryscan.cpp, wholefile.cpp) and the class
// instance records (instinfo.cpp).
extern PyRtFunctionDef kCSingleScopePrimaryScannerMethods[];
extern PyRtFunctionDef kInstInfoFunctions[];
void FillSingleScopePrimaryTable(CSingleScopePrimaryScanner_Table *t);
void InitSingleScopePrimaryClass();
PyObject *CreateClassInstInfo(PyObject *cls_info, PyObject *method_info_list, PyObject *scan_name);
extern PyObject *gSweeperModule;  // the module object (its functions are looked up there)
// The whole-file scanner's operations behind their slots' override dispatch.
void InitWholeFilePrimaryClass();
PyObject *WholeFile_PrepareLogicalList(CWholeFilePrimaryScanner *self, PyObject *end_time);
PyObject *WholeFile_GetLogicalCache(CWholeFilePrimaryScanner *self);
PyObject *WholeFile_CB_LogicalCacheModified(CWholeFilePrimaryScanner *self, PyObject *lline_cache,
                                            PyObject *delta);
PyObject *WholeFile_AbandonScan(CWholeFilePrimaryScanner *self);
PyObject *WholeFile_GetMatchedDiskMTime(CWholeFilePrimaryScanner *self);
PyObject *WholeFile_GetClsItemOfLeafMethod(CWholeFilePrimaryScanner *self, PyObject *method_def);
int WholeFile_IsScopeDefForClsName(CWholeFilePrimaryScanner *self, PyObject *scope_def,
                                   PyObject *maybe_cls_name);
int WholeFile_ScanCompletedScopes(CWholeFilePrimaryScanner *self, double end_time);
int WholeFile_ScanSingleStackItem(CWholeFilePrimaryScanner *self, PyObject *item, double end_time);
PyObject *WholeFile_Scan(CWholeFilePrimaryScanner *self, double end_time);

// The scope helpers (scopehelpers.cpp). Flags are 1, 0 or -1 with an error.
int IsAsyncDef(PyObject *scope_def);
int IsScopeDef(PyObject *logical);
PyObject *FindDecoratorLogicals(Py_ssize_t scope_i, PyObject *logical_list);
int LogicalContainsLineno(PyObject *logical, Py_ssize_t lineno);
extern PyRtFunctionDef kScopeHelperFunctions[];

// The stack items and their free list (stackitem.cpp).
PyObject *NewStackItem();
PyObject *DelStackItem(PyObject *item);  // None, or null with an error
extern PyRtFunctionDef kStackItemFunctions[];
extern PyRtFunctionDef k_CScopeStackItemMethods[];
int InitStackItemClass();

// The Python-visible methods and constructors of the classes filled here.
extern PyRtFunctionDef kCSweeperTextCacheMethods[];
extern PyRtFunctionDef k_CPerFileInfoMethods[];
extern PyRtFunctionDef k_CScopeBodyFinderMethods[];
void InitScannerBaseClass();
void InitBodyFinderClass();
void InitPerFileInfoClass();
void InitBodyCacheClass();

// Slots of the classes filled here, as the tables hold them.
PyObject *_CScopeStackItem_Clear(_CScopeStackItem *self);
PyObject *CSweeperTextCache_GetBody(CSweeperTextCache *self, PyObject *loc, PyObject *scope_name,
                                    int skip_dispatch, const CSweeperTextCache_GetBody_opt *opt);
PyObject *CSweeperTextCache_SetScopeBodyInCache(CSweeperTextCache *self, PyObject *loc,
                                                PyObject *scope_name, PyObject *body,
                                                int skip_dispatch);
PyObject *CSweeperTextCache__FindScope(CSweeperTextCache *self, PyObject *loc, PyObject *scope_name,
                                       int skip_dispatch);
PyObject *CSweeperTextCache__StripComments(CSweeperTextCache *self, PyObject *logical_list,
                                           int skip_dispatch);
PyObject *_CPerFileInfo_GetAnalysis(_CPerFileInfo *self, int skip_dispatch);
int32_t _CPerFileInfo_GetActiveEditLineno(_CPerFileInfo *self, int skip_dispatch);
PyObject *_CPerFileInfo__CB_ActiveEditLinenoChanged(_CPerFileInfo *self, PyObject *ana,
                                                    PyObject *lineno, int skip_dispatch);
PyObject *_CScopeBodyFinder__destroy_impl(_CScopeBodyFinder *self, int skip_dispatch);
PyObject *_CScopeBodyFinder_PopCompletedScopeBody(_CScopeBodyFinder *self, int skip_dispatch);
PyObject *_CScopeBodyFinder_ProcessNextLogical(_CScopeBodyFinder *self, int skip_dispatch);
PyObject *_CScopeBodyFinder_ProcessUntilEnd(_CScopeBodyFinder *self, int skip_dispatch);
PyObject *_CScopeBodyFinder__MaybeEndNestedScope(_CScopeBodyFinder *self, PyObject *current,
                                                 PyObject *logical, int skip_dispatch);
PyObject *_CScopeBodyFinder__MaybeStartNestedScope(_CScopeBodyFinder *self, PyObject *current,
                                                   PyObject *logical, int skip_dispatch);
PyObject *_CScopeBodyFinder__DiscardIgnoredComments(_CScopeBodyFinder *self, int skip_dispatch);
int32_t _CScopeBodyFinder__FindLastPendingCommentForIndent(_CScopeBodyFinder *self,
                                                           int32_t split_level, int skip_dispatch);
PyObject *_CScopeBodyFinder__CompleteScope(_CScopeBodyFinder *self, int skip_dispatch);
int32_t _CScopeBodyFinder__FindPriorScopeDefIndex(_CScopeBodyFinder *self, int32_t pos,
                                                  int skip_dispatch);
PyObject *_CScopeBodyFinder__NewStackItemForScopeDef(_CScopeBodyFinder *self, PyObject *parent,
                                                     PyObject *logical, int32_t logical_i,
                                                     int skip_dispatch);

// Small helpers the files share.
namespace logicalstmt_ns = duvadera::logicalstmt;

// The IDE's objects of one file, through their public operations (new
// references, or null with an exception set): the statements of its
// statement cache (an analysis object's fLogicalCache; the list itself), the
// index that cache gives the statement of a line, and the def or class
// statement that starts a scope of the analysis object.
inline PyObject *CachedLogicals(PyObject *cache) {
    return PyObject_CallMethodNoArgs(cache, PYRT_NAME("GetLogicals"));
}
inline PyObject *CachedLogicalIndex(PyObject *cache, PyObject *lineno) {
    return PyObject_CallMethodOneArg(cache, PYRT_NAME("IndexForLineno"), lineno);
}
inline PyObject *ScopeDefForFullName(PyObject *ana, PyObject *full_name) {
    return PyObject_CallMethodOneArg(ana, PYRT_NAME("GetScopeDefForFullName"), full_name);
}

// A statement type compared with one of the exported type strings: by
// identity first (the splitter hands out the exported objects, which are
// interned, so two interned strings that are not one object differ), then by
// value.
inline int TypeEquals(PyObject *ftype, PyObject *constant) {
    if (ftype == constant) return 1;
    if (PyUnicode_CheckExact(ftype) && PyUnicode_CheckExact(constant)) {
        if (PyUnicode_CHECK_INTERNED(ftype) && PyUnicode_CHECK_INTERNED(constant)) return 0;
        if (PyUnicode_GET_LENGTH(ftype) != PyUnicode_GET_LENGTH(constant)) return 0;
        return PyUnicode_Compare(ftype, constant) == 0;
    }
    return PyObject_RichCompareBool(ftype, constant, Py_EQ);
}

// A statement the finder reads: a CLogicalStmt (None reads as the missing
// attribute it would be), else "Cannot convert".
inline logicalstmt_ns::CLogicalStmt *AsStmt(PyObject *o) {
    if (PyObject_TypeCheck(o, logicalstmt_ns::CLogicalStmt_Type))
        return reinterpret_cast<logicalstmt_ns::CLogicalStmt *>(o);
    if (o == Py_None)
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fType'");
    else
        PyRt_RaiseCannotConvert(o, logicalstmt_ns::CLogicalStmt_Type);
    return nullptr;
}

// The logger object called itself (levels do not apply); a logger without an
// output file writes nothing, so nothing is formatted for it.
int LogStateChange(PyObject *log, PyObject *state, PyObject *loc, PyObject *scope_name,
                   PyObject *scan_name);

// Empties a list in place and keeps its storage for the next appends (the
// finder and the stack items fill and empty the same lists over and over).
// The items are released after the list is empty, so code their release
// runs sees the list empty.
inline int EmptyKeepingStorage(PyObject *list) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    if (n > 64) return PyList_SetSlice(list, 0, n, nullptr);  // a long list gives it back
    PyObject *held[64];
    PyObject **items = reinterpret_cast<PyListObject *>(list)->ob_item;
    for (Py_ssize_t i = 0; i < n; ++i) held[i] = items[i];
    Py_SET_SIZE(list, 0);
    for (Py_ssize_t i = 0; i < n; ++i) Py_DECREF(held[i]);
    return 0;
}

// Removes the last element of a non-empty list and returns it (the list's
// reference passes to the caller), as list.pop() does, keeping the storage.
inline PyObject *PopLast(PyObject *list) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    PyObject *last = PyList_GET_ITEM(list, n - 1);
    Py_SET_SIZE(list, n - 1);
    return last;
}

// An attribute of a module object (new reference), read from its namespace
// as the module's own attribute look-up finds it there, at each call (a test
// or the IDE may replace it).
inline PyObject *ModuleAttr(PyObject *module, PyObject *name) {
    if (PyModule_CheckExact(module)) {
        PyObject *v = PyDict_GetItemWithError(PyModule_GetDict(module), name);
        if (v) return Py_NewRef(v);
        if (PyErr_Occurred()) return nullptr;
    }
    return PyObject_GetAttr(module, name);
}

// A field replaced by a new reference to `value`.
inline void SetField(PyObject **field, PyObject *value) {
    PyObject *old = *field;
    *field = Py_NewRef(value);
    Py_XDECREF(old);
}

}  // namespace duvadera::scopesweeper

#endif  // TARV_DUVADERA_SCOPESWEEPER_INTERNAL_H
