// duvadera.scopesweeper: the scanner base classes and scan states, per-file
// scan data, the scope-body finder and cache, and the primary and secondary
// scanners.
//
// Importers list duvadera::scopesweeper::kBinding: it binds the published classes
// with their method tables and the five scan states (shared by reference).
// CScanner, _CScannerBase, _CScopeBodyFinder, _CPerFileInfo, CScopeTextCache,
// CWholeFilePrimaryScanner and CWholeFileSecondaryScanner may be subclassed in
// Python; their overridable slots take `skip_dispatch` (0 lets an override win).
//
// Slots: objects are PyObject *; results are new references, or null with
// an exception set; flags are int (1, 0, or -1 with an exception set) and
// integers are -1 with an exception set on failure. Trailing parameters
// with defaults travel in the slot's `_opt` record, whose `n` counts the
// ones given (a caller passes a leading part; null passes none). A slot a
// Python subclass may override takes `skip_dispatch` (0 lets it win).
#ifndef TARV_DUVADERA_SCOPESWEEPER_H
#define TARV_DUVADERA_SCOPESWEEPER_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::scopesweeper {

namespace td = tarvbase::disposable;

// A class with methods is declared in four steps: a forward declaration, a slot list, the method
// table generated from that list, and the object layout. The declaration comes first because the
// slot signatures take a CScanner * before the struct has a body.
struct CScanner;
// Each row hands X a slot name, a result type and a parenthesised parameter list; the parentheses
// keep the list's commas inside one macro argument. Backslashes join the rows before comments are
// removed, so a // note placed inside such a list would swallow the rows after it.
#define SCOPESWEEPER_CSCANNER_SLOTS(X) \
    X(Scan, PyObject *, (CScanner * self, double end_time, int skip_dispatch))
// The table is generated from the rows, so adding, dropping, reordering or retyping a row changes
// its layout. The module that publishes the class and its importers must be built with the same
// list, or a call can land in the wrong slot.
PYRT_METHOD_TABLE_EXTENDS(CScanner_Table, td::CDisposable_Table, SCOPESWEEPER_CSCANNER_SLOTS)
struct CScanner {
    // The parent is embedded as the first member, so a pointer to this struct can be cast to a
    // pointer to its parent. A field placed ahead of it would shift everything the parent's code
    // reads. The same holds for each `base` member below.
    td::CDisposable base;
};

// This class is not a disposable: it starts directly from the Python object header. Clear takes no
// skip_dispatch, so its caller has no way to ask for a Python override.
struct _CScopeStackItem;
#define SCOPESWEEPER_CSCOPESTACKITEM_SLOTS(X) X(Clear, PyObject *, (_CScopeStackItem * self))
// The form without EXTENDS makes a root table, with no inherited slots ahead of Clear.
PYRT_METHOD_TABLE(_CScopeStackItem_Table, SCOPESWEEPER_CSCOPESTACKITEM_SLOTS)
struct _CScopeStackItem {
    // With no embedded parent to supply one, the struct carries its own table pointer, placed
    // right after the object header. A slot call goes through it, so it must be set before the
    // first call on the item.
    PyObject_HEAD const _CScopeStackItem_Table *vtab;
    // Reading one of these pointers takes no reference. Code that keeps the object across a call
    // which might reassign the field needs Py_INCREF first, or the object could be freed while
    // still in use. The same care applies to the PyObject * fields of the other structs.
    PyObject *scope_name;
    PyObject *scope_def;
    PyObject *decorator_logicals;
    PyObject *body;
    PyObject *scanner;
    PyObject *child_method_list;
    // Stored as int32_t, while CSingleScopePrimaryScanner holds its fIsAsyncDef as int. Assign
    // between the two by value; a pointer to one is not formally a pointer to the other.
    int32_t is_async_def;
    // Narrower than the scanner's __fNotParsedCount, which is Py_ssize_t. On a 64-bit build a
    // count moved from there to here must fit in 2147483647.
    int32_t not_parsed_count;
    PyObject *containing_class_def;
    // An int32_t index, the same width as the logical_i argument of _NewStackItemForScopeDef and
    // the result of _FindPriorScopeDefIndex.
    int32_t scope_index;
};

// scopesweeper.CScopeTextCache: the scanners' scope-body cache across files.
struct CSweeperTextCache;
// Optional arguments are given by position, not by name. With n = 1 only include_comments counts
// and create keeps its default whatever the field holds; with n = 0 the record means the same as a
// null pointer.
struct CSweeperTextCache_GetBody_opt {
    int n;  // how many of the optional arguments below are given
    int include_comments;
    // As the second optional argument, this one can be given only together with include_comments:
    // a caller that cares about create alone still has to fill in both fields and set n = 2.
    int create;
};
// GetBody's opt record comes after skip_dispatch, so a plain call that allows overrides ends in
// `0, nullptr`. SetScopeBodyInCache takes no record: its body argument sits before skip_dispatch
// and is required.
#define SCOPESWEEPER_CSWEEPERTEXTCACHE_SLOTS(X)                                             \
    X(GetBody, PyObject *,                                                                  \
      (CSweeperTextCache * self, PyObject * loc, PyObject * scope_name, int skip_dispatch,  \
       const CSweeperTextCache_GetBody_opt *opt))                                           \
    X(SetScopeBodyInCache, PyObject *,                                                      \
      (CSweeperTextCache * self, PyObject * loc, PyObject * scope_name, PyObject * body,    \
       int skip_dispatch))                                                                  \
    X(_FindScope, PyObject *,                                                               \
      (CSweeperTextCache * self, PyObject * loc, PyObject * scope_name, int skip_dispatch)) \
    X(_StripComments, PyObject *,                                                           \
      (CSweeperTextCache * self, PyObject * logical_list, int skip_dispatch))
// Extending the disposable table keeps the inherited slots callable on a cache, with the four rows
// above added to them.
PYRT_METHOD_TABLE_EXTENDS(CSweeperTextCache_Table, td::CDisposable_Table,
                          SCOPESWEEPER_CSWEEPERTEXTCACHE_SLOTS)
struct CSweeperTextCache {
    td::CDisposable base;
    PyObject *_fScopeDependantCache;
};

struct _CPerFileInfo;
// GetActiveEditLineno returns a raw int32_t, so there is no reference to release and no null to
// test: a result of -1 has to be checked against the pending exception.
// _CB_ActiveEditLinenoChanged receives its line number as a Python object instead, so using it as
// a C integer takes a conversion that can fail.
#define SCOPESWEEPER_CPERFILEINFO_SLOTS(X)                                     \
    X(GetAnalysis, PyObject *, (_CPerFileInfo * self, int skip_dispatch))      \
    X(GetActiveEditLineno, int32_t, (_CPerFileInfo * self, int skip_dispatch)) \
    X(_CB_ActiveEditLinenoChanged, PyObject *,                                 \
      (_CPerFileInfo * self, PyObject * ana, PyObject * lineno, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(_CPerFileInfo_Table, td::CDisposable_Table,
                          SCOPESWEEPER_CPERFILEINFO_SLOTS)
struct _CPerFileInfo {
    td::CDisposable base;
    PyObject *fLocation;
    PyObject *fInfoCache;
    PyObject *fAstAnalyzer;
    PyObject *fPGenAnalyzer;
    PyObject *fPrimaryScanName;
    PyObject *fScopeTextCache;
    PyObject *_fAnalysis;
    // Kept apart from _fAnalysis, so that having tried and having a result are two separate facts.
    // Code that resets one should consider the other as well.
    int _fAttemptedToGetAnalysis;
    int _fConnectedToActiveLinenoSignal;
    // Same width as the result of GetActiveEditLineno, so the value can be returned without
    // narrowing. A Python integer must be range-checked before it is stored here.
    int32_t _fActiveEditLineno;
    PyObject *fMatchedDiskMTime;
    PyObject *fIncompleteScopeSet;
    int fPyiFile;
};

struct _CScannerBase;
// Declared at this level so that the four scanners embedding _CScannerBase, two primary and two
// secondary, share one slot for changing state. Writing fScanState directly would bypass a Python
// override of this slot.
#define SCOPESWEEPER_CSCANNERBASE_SLOTS(X) \
    X(_SetScanState, PyObject *, (_CScannerBase * self, PyObject * state, int skip_dispatch))
// The chain is CDisposable_Table, CScanner_Table, then this table. Scan therefore stays reachable
// for the scanners derived from here, and a new row in either parent list changes the tables of
// all of them.
PYRT_METHOD_TABLE_EXTENDS(_CScannerBase_Table, CScanner_Table, SCOPESWEEPER_CSCANNERBASE_SLOTS)
struct _CScannerBase {
    // From a _CScannerBase * the disposable part is `base.base`; from one of the four concrete
    // scanners it is one step further, `base.base.base`.
    CScanner base;
    // Expected to hold one of the scan states declared near the end of this header; kEntries is
    // what makes those same objects available to importers.
    PyObject *fScanState;
    int _fScanCalled;
    PyObject *_fLog;
    PyObject *fLocation;
    PyObject *fScopeName;
    PyObject *fScanName;
};

struct CSingleScopePrimaryScanner;
// None of these rows takes skip_dispatch, in line with the class being left out of those offered
// for subclassing in Python. The inherited Scan and _SetScanState still take it.
// _IsSimpleConditionParsable and _IsSimpleCondition return int, so test for -1 before using the
// result as a truth value: in C, -1 counts as true.
#define SCOPESWEEPER_CSINGLESCOPEPRIMARYSCANNER_SLOTS(X)                                         \
    X(__GetAnalysis, PyObject *, (CSingleScopePrimaryScanner * self, double end_time))           \
    X(_CB_LogicalCacheModified, PyObject *,                                                      \
      (CSingleScopePrimaryScanner * self, PyObject * logical_cache, PyObject * delta))           \
    X(__GetScopeDef, PyObject *, (CSingleScopePrimaryScanner * self, double end_time))           \
    X(_FindDecoratorLogicals, PyObject *, (CSingleScopePrimaryScanner * self))                   \
    X(_GetBody, PyObject *, (CSingleScopePrimaryScanner * self, double end_time))                \
    X(__ScanDefiningScopeDef, PyObject *, (CSingleScopePrimaryScanner * self, double end_time))  \
    X(__ProcessSingleInfoStr, PyObject *,                                                        \
      (CSingleScopePrimaryScanner * self, PyObject * name, PyObject * istr))                     \
    X(__AddPerName, PyObject *,                                                                  \
      (CSingleScopePrimaryScanner * self, PyObject * by_name_dict, PyObject * name,              \
       PyObject * single_equiv))                                                                 \
    X(__FinalizeNameDict, PyObject *,                                                            \
      (CSingleScopePrimaryScanner * self, PyObject * by_name_dict, PyObject * defined_by_name,   \
       PyObject * used_by_name, PyObject * type_hint_set_dict))                                  \
    X(_TryAnalyzeSingleLogical, PyObject *,                                                      \
      (CSingleScopePrimaryScanner * self, PyObject * logical))                                   \
    X(__ScanBodyLogicals, PyObject *, (CSingleScopePrimaryScanner * self, double end_time))      \
    X(_UpdateSimpleConditional, PyObject *,                                                      \
      (CSingleScopePrimaryScanner * self, PyObject * logical))                                   \
    X(_IsSimpleConditionParsable, int, (CSingleScopePrimaryScanner * self, PyObject * tok_list)) \
    X(_IsSimpleCondition, int, (CSingleScopePrimaryScanner * self, PyObject * tok_list))         \
    X(_ScanSingleScopeDefInBody, PyObject *,                                                     \
      (CSingleScopePrimaryScanner * self, PyObject * logical, Py_ssize_t logical_i))             \
    X(_GetScopeDefInfoBytes, PyObject *, (CSingleScopePrimaryScanner * self))                    \
    X(_RewriteCommentInfo, PyObject *,                                                           \
      (CSingleScopePrimaryScanner * self, PyObject * logical, PyObject * name, PyObject * istr)) \
    X(_RewriteCommentInfoForMethod, PyObject *,                                                  \
      (CSingleScopePrimaryScanner * self, PyObject * logical, PyObject * name, PyObject * istr)) \
    X(_AddStandardModuleNames, PyObject *, (CSingleScopePrimaryScanner * self))                  \
    X(_AddToFirstDict, PyObject *,                                                               \
      (CSingleScopePrimaryScanner * self, PyObject * name, PyObject * first_dict))               \
    X(_FindDecoratorDottedName, PyObject *,                                                      \
      (CSingleScopePrimaryScanner * self, PyObject * logical))                                   \
    X(SaveToInfoCache, PyObject *, (CSingleScopePrimaryScanner * self, int can_write))
// _CB_LogicalCacheModified is a slot of this table and, with an extra skip_dispatch argument, of
// CWholeFilePrimaryScanner_Table. _CScannerBase_Table has no such slot, so code holding only a
// _CScannerBase * must know the concrete class before calling it.
PYRT_METHOD_TABLE_EXTENDS(CSingleScopePrimaryScanner_Table, _CScannerBase_Table,
                          SCOPESWEEPER_CSINGLESCOPEPRIMARYSCANNER_SLOTS)
struct CSingleScopePrimaryScanner {
    // Shared fields are reached through this member: the location is `self->base.fLocation`, not
    // `self->fLocation`.
    _CScannerBase base;
    PyObject *fScopeDef;
    PyObject *fContainingClassDef;
    int fFileDoesntExist;
    PyObject *fInfo;
    PyObject *_fInSimpleConditional;
    PyObject *fPerFileInfo;
    // Belongs to this class alone. CWholeFilePrimaryScanner has a separate field of the same name
    // at its own offset, so a pointer to one scanner must not be cast to the other to read it.
    PyObject *__fAnalysis;
    PyObject *fBody;
    PyObject *fDecoratorLogicals;
    int fIsAsyncDef;
    // Py_ssize_t matches the size type of Python containers. The stack item's int32_t counter does
    // not, so copying this value there narrows it on a 64-bit build.
    Py_ssize_t __fNotParsedCount;
    PyObject *__fSelfDotName;
    // Py_ssize_t like the logical_i argument of _ScanSingleScopeDefInBody, so an index passes
    // between them without conversion.
    Py_ssize_t __fLogicalIndex;
    PyObject *__fTypeEquivs;
    PyObject *__fInstTypeEquivs;
    PyObject *__fDomains;
    // Separate from __fScopeDefScanned, so the body and the scope definition can each be marked as
    // done without implying the other.
    int __fBodyLogicalsScanned;
    int __fScopeDefScanned;
    PyObject *__fFirstNameSet;
    PyObject *__fFirstNameGet;
    PyObject *__fFirstAttribSet;
    PyObject *__fFirstTypeHintSet;
    PyObject *__fFirstAttribTypeHintSet;
    PyObject *_fStackItem;
    int _fNotFound;
};

struct _CScopeBodyFinder;
// Two rows, _FindLastPendingCommentForIndent and _FindPriorScopeDefIndex, return int32_t rather
// than an object. Where -1 could also be an ordinary answer, only the pending exception tells
// failure from a result, so callers check it before using the number.
#define SCOPESWEEPER_CSCOPEBODYFINDER_SLOTS(X)                                               \
    X(_destroy_impl, PyObject *, (_CScopeBodyFinder * self, int skip_dispatch))              \
    X(PopCompletedScopeBody, PyObject *, (_CScopeBodyFinder * self, int skip_dispatch))      \
    X(ProcessNextLogical, PyObject *, (_CScopeBodyFinder * self, int skip_dispatch))         \
    X(ProcessUntilEnd, PyObject *, (_CScopeBodyFinder * self, int skip_dispatch))            \
    X(_MaybeEndNestedScope, PyObject *,                                                      \
      (_CScopeBodyFinder * self, PyObject * current, PyObject * logical, int skip_dispatch)) \
    X(_MaybeStartNestedScope, PyObject *,                                                    \
      (_CScopeBodyFinder * self, PyObject * current, PyObject * logical, int skip_dispatch)) \
    X(_DiscardIgnoredComments, PyObject *, (_CScopeBodyFinder * self, int skip_dispatch))    \
    X(_FindLastPendingCommentForIndent, int32_t,                                             \
      (_CScopeBodyFinder * self, int32_t split_level, int skip_dispatch))                    \
    X(_CompleteScope, PyObject *, (_CScopeBodyFinder * self, int skip_dispatch))             \
    X(_FindPriorScopeDefIndex, int32_t,                                                      \
      (_CScopeBodyFinder * self, int32_t pos, int skip_dispatch))                            \
    X(_NewStackItemForScopeDef, PyObject *,                                                  \
      (_CScopeBodyFinder * self, PyObject * parent, PyObject * logical, int32_t logical_i,   \
       int skip_dispatch))
// _destroy_impl is among this class's own rows, so it is called with a _CScopeBodyFinder * and
// takes skip_dispatch like the others; a Python subclass can replace it.
PYRT_METHOD_TABLE_EXTENDS(_CScopeBodyFinder_Table, td::CDisposable_Table,
                          SCOPESWEEPER_CSCOPEBODYFINDER_SLOTS)
struct _CScopeBodyFinder {
    td::CDisposable base;
    PyObject *fCompletedScopeList;
    PyObject *_fLogicalList;
    // A 32-bit position, while Python list sizes are Py_ssize_t. Comparing it with a list's length
    // is harmless because it widens, but storing a length here narrows it.
    int32_t _fScanPos;
    PyObject *_fScopeStack;
    // An integer of fixed width, as is the indent below it, unlike the plain int used for flags in
    // the other scanner structs. Keep the width when editing, since the fields after it depend on
    // the layout.
    int32_t _fIgnoreSubScopes;
    int32_t _fIgnoredIndent;
    // _FindLastPendingCommentForIndent returns a number and not an object, so its result carries
    // no reference to anything held in this container.
    PyObject *_fPendingCommentLogicals;
};

struct CWholeFilePrimaryScanner;
// __PrepareLogicalList takes end_time as a Python object, whereas Scan, _ScanCompletedScopes and
// _ScanSingleStackItem take a C double. A caller holding the double has to box it first, handle a
// failed allocation and release the box afterwards.
#define SCOPESWEEPER_CWHOLEFILEPRIMARYSCANNER_SLOTS(X)                                       \
    X(__PrepareLogicalList, PyObject *,                                                      \
      (CWholeFilePrimaryScanner * self, PyObject * end_time, int skip_dispatch))             \
    X(__GetLogicalCache, PyObject *, (CWholeFilePrimaryScanner * self, int skip_dispatch))   \
    X(_CB_LogicalCacheModified, PyObject *,                                                  \
      (CWholeFilePrimaryScanner * self, PyObject * lline_cache, PyObject * delta,            \
       int skip_dispatch))                                                                   \
    X(AbandonScan, PyObject *, (CWholeFilePrimaryScanner * self, int skip_dispatch))         \
    X(GetMatchedDiskMTime, PyObject *, (CWholeFilePrimaryScanner * self, int skip_dispatch)) \
    X(__GetClsItemOfLeafMethod, PyObject *,                                                  \
      (CWholeFilePrimaryScanner * self, PyObject * method_def, int skip_dispatch))           \
    X(_IsScopeDefForClsName, int,                                                            \
      (CWholeFilePrimaryScanner * self, PyObject * scope_def, PyObject * maybe_cls_name,     \
       int skip_dispatch))                                                                   \
    X(_ScanCompletedScopes, int,                                                             \
      (CWholeFilePrimaryScanner * self, double end_time, int skip_dispatch))                 \
    X(_ScanSingleStackItem, int,                                                             \
      (CWholeFilePrimaryScanner * self, PyObject * item, double end_time, int skip_dispatch))
// _IsScopeDefForClsName, _ScanCompletedScopes and _ScanSingleStackItem give an int with three
// outcomes. A bare `if (result)` would take the failure value -1 for a yes and carry on with an
// exception pending.
PYRT_METHOD_TABLE_EXTENDS(CWholeFilePrimaryScanner_Table, _CScannerBase_Table,
                          SCOPESWEEPER_CWHOLEFILEPRIMARYSCANNER_SLOTS)
struct CWholeFilePrimaryScanner {
    _CScannerBase base;
    PyObject *fPerFileInfo;
    PyObject *__fLogicalCache;
    // Recorded beside the cache pointer because the pointer alone cannot tell whether this scanner
    // is the one to destroy the cache. Change the two together.
    int __fDestroyLogicalCache;
    PyObject *__fAnalysis;
    PyObject *_fBodyFinder;
    int __fUpdateFromCacheCalled;
    PyObject *_fAllScopeNames;
};

struct _CSharedObjectsForSecondaryScanners;
// Plain shared data: an object header and fields, with neither a method table nor an embedded
// disposable part. It must not be cast to CDisposable or passed where a scanner is expected.
struct _CSharedObjectsForSecondaryScanners {
    PyObject_HEAD PyObject *fAnalysisMgr;
    PyObject *fInfoCache;
    PyObject *fInferenceCore;
    PyObject *fTypingSupport;
    PyObject *fLocCache;
    // A C int amid object pointers, so it takes no reference counting and must be left out when
    // the object fields are visited or cleared.
    int fScanFunctionCalls;
    PyObject *fDerivedScanName;
};

struct CSingleScopeSecondaryScanner;
// As in the single-scope primary scanner, no row takes skip_dispatch. Several rows return int,
// among them _AddDerivedFor, _ScanCalledName and _OneArgMatches, and need the -1 test; the rest
// return objects the caller must release. In _AddDerivedInfoForName and _ResolveInThisScope, inst
// and reduce_resolved are C ints: passing Py_False there would not compile.
#define SCOPESWEEPER_CSINGLESCOPESECONDARYSCANNER_SLOTS(X)                                         \
    X(ExpandInfoPairList, PyObject *, (CSingleScopeSecondaryScanner * self, PyObject * item_list)) \
    X(_AddDerivedFor, int, (CSingleScopeSecondaryScanner * self, PyObject * loc))                  \
    X(_AddMethodToResolved, PyObject *,                                                            \
      (CSingleScopeSecondaryScanner * self, PyObject * loc, PyObject * scope_name,                 \
       PyObject * method_name, PyObject * resolved, PyObject * ctx))                               \
    X(_GetCallables, PyObject *,                                                                   \
      (CSingleScopeSecondaryScanner * self, PyObject * fully_scoped, PyObject * ctx))              \
    X(__DerivedInfo, PyObject *,                                                                   \
      (CSingleScopeSecondaryScanner * self, PyObject * for_scope, PyObject * ctx))                 \
    X(_FindNamedTupleClassName, PyObject *,                                                        \
      (CSingleScopeSecondaryScanner * self, PyObject * hint_info))                                 \
    X(_ScanForSetAttr, int,                                                                        \
      (CSingleScopeSecondaryScanner * self, PyObject * name, PyObject * set_ibytes,                \
       PyObject * parent_ctx))                                                                     \
    X(_AddDerivedInfoForName, PyObject *,                                                          \
      (CSingleScopeSecondaryScanner * self, PyObject * derived, int inst, PyObject *name,          \
       PyObject *ibytes))                                                                          \
    X(_ResolveInThisScope, PyObject *,                                                             \
      (CSingleScopeSecondaryScanner * self, PyObject * expr_text, int reduce_resolved,             \
       PyObject *ctx))                                                                             \
    X(_ScanSubscriptTarget, int,                                                                   \
      (CSingleScopeSecondaryScanner * self, PyObject * name, PyObject * compound_ibytes,           \
       PyObject * parent_ctx))                                                                     \
    X(_MethodWithTypeVariable, int,                                                                \
      (CSingleScopeSecondaryScanner * self, PyObject * single_method, PyObject * ctx))             \
    X(_GetInfoBytesForResolvedArgText, PyObject *,                                                 \
      (CSingleScopeSecondaryScanner * self, PyObject * arg_text, PyObject * ctx))                  \
    X(_GetInfoBytesForReducedResolved, PyObject *,                                                 \
      (CSingleScopeSecondaryScanner * self, PyObject * resolved))                                  \
    X(_GetArgInfoBytesList, PyObject *,                                                            \
      (CSingleScopeSecondaryScanner * self, PyObject * called_ibytes, PyObject * ctx))             \
    X(_ScanCalledNameForArgsUsed, PyObject *,                                                      \
      (CSingleScopeSecondaryScanner * self, PyObject * callable_resolved,                          \
       PyObject * arg_text_list, PyObject * ctx))                                                  \
    X(_AddInfoForUsedArgs, PyObject *,                                                             \
      (CSingleScopeSecondaryScanner * self, PyObject * derived_list, PyObject * arg_ibytes_list,   \
       PyObject * ctx))                                                                            \
    X(_ScanCalledName, int,                                                                        \
      (CSingleScopeSecondaryScanner * self, PyObject * name, PyObject * called_ibytes,             \
       PyObject * parent_ctx))                                                                     \
    X(_GetTypevarMethodList, PyObject *,                                                           \
      (CSingleScopeSecondaryScanner * self, PyObject * resolved, PyObject * ctx))                  \
    X(_AddInfoForSpecializedGenerics, int,                                                         \
      (CSingleScopeSecondaryScanner * self, PyObject * name, PyObject * callable_resolved,         \
       PyObject * arg_ibytes_list, PyObject * ctx))                                                \
    X(_GetDerivedListForCallables, PyObject *,                                                     \
      (CSingleScopeSecondaryScanner * self, PyObject * resolved, PyObject * ctx))                  \
    X(_ProcessSingleCalledTypevarMethod, int,                                                      \
      (CSingleScopeSecondaryScanner * self, PyObject * obj_name, PyObject * obj_cls_details,       \
       PyObject * single_method, PyObject * arg_ibytes_list, PyObject * ctx))                      \
    X(_OneArgMatches, int,                                                                         \
      (CSingleScopeSecondaryScanner * self, PyObject * callable_single, PyObject * arg_def,        \
       PyObject * value_resolved, PyObject * ctx))                                                 \
    X(_GetHintFromResolved, PyObject *,                                                            \
      (CSingleScopeSecondaryScanner * self, PyObject * resolved))                                  \
    X(_PrefixInfoBytes, PyObject *,                                                                \
      (CSingleScopeSecondaryScanner * self, PyObject * ibytes, PyObject * derived))                \
    X(_AddInfoForGlobal, PyObject *,                                                               \
      (CSingleScopeSecondaryScanner * self, PyObject * name, PyObject * ctx))                      \
    X(_AddInfoForNonlocal, PyObject *,                                                             \
      (CSingleScopeSecondaryScanner * self, PyObject * name, PyObject * ctx))                      \
    X(_SaveDerivedInfoDict, PyObject *, (CSingleScopeSecondaryScanner * self))
PYRT_METHOD_TABLE_EXTENDS(CSingleScopeSecondaryScanner_Table, _CScannerBase_Table,
                          SCOPESWEEPER_CSINGLESCOPESECONDARYSCANNER_SLOTS)
struct CSingleScopeSecondaryScanner {
    // Scan state, location and scope name live in this part, so code written for _CScannerBase
    // works on a secondary scanner as well.
    _CScannerBase base;
    PyObject *fPrimaryInfo;
    PyObject *fDerivedInfoDict;
    PyObject *_fItemsToScan;
    // _fCutByTime and _fCutTries describe the item held here. When another item takes its place
    // they are stale: a run of 3 cut tries for the old item must not count against the new one.
    PyObject *_fInterruptedItem;
    // Distinct from _fCutByTime: this flag concerns which try is being made, the other why a try
    // stopped.
    int _fFinalTry;
    int _fCutByTime;  // the interrupted item's try ran out of the slice's time
    int _fCutTries;   // how many tries of the interrupted item time cut short in a row
    // CWholeFileSecondaryScanner has a field of the same name at a different offset, outside their
    // common base, so it cannot be read through a _CScannerBase *.
    PyObject *_fSharedObjects;
    int _fScanningWholeFile;
    // The unset value is Python's None, not a null pointer. Compare with Py_None before using set
    // calls on it, because PySet_Add on None fails with an exception.
    PyObject *_fScopesRead;   // set of (loc, scope) the slices so far read, None before the first
    // Entries have three parts where those of _fScopesRead have two, so a (loc, scope) pair looked
    // up here does not match.
    PyObject *_fNamesMissed;  // set of (loc, scope, name) looked for in other files and not found
    PyObject *_fRowsNoted;  // dict of the return and name reads noted so far, None before the first
};

struct CWholeFileSecondaryScanner;
// __ScanOneScope takes its time limit as a C double, so it can be passed on to Scan unchanged.
// Both rows take skip_dispatch, unlike those of the single-scope scanner, because this class may
// be subclassed in Python.
#define SCOPESWEEPER_CWHOLEFILESECONDARYSCANNER_SLOTS(X)                          \
    X(__ScanOneScope, PyObject *,                                                 \
      (CWholeFileSecondaryScanner * self, PyObject * scope_name, double end_time, \
       int skip_dispatch))                                                        \
    X(FilterNeedsScan, PyObject *,                                                \
      (CWholeFileSecondaryScanner * self, PyObject * needs_scan, int skip_dispatch))
// The table extends _CScannerBase_Table and not that of the single-scope secondary scanner. The
// two are siblings, so the single-scope slots cannot be called on a whole-file scanner.
PYRT_METHOD_TABLE_EXTENDS(CWholeFileSecondaryScanner_Table, _CScannerBase_Table,
                          SCOPESWEEPER_CWHOLEFILESECONDARYSCANNER_SLOTS)
struct CWholeFileSecondaryScanner {
    _CScannerBase base;
    PyObject *_fActiveScopeSweeper;
    PyObject *fToScan;
    PyObject *fToScanSet;
    PyObject *fScanCompletedCount;
    PyObject *_fSharedObjects;
    PyObject *fDiskMTime;
    // A 64-bit C integer beside fScanCompletedCount, which is a Python object. Arithmetic that
    // mixes the two needs a conversion, and with it an error check.
    int64_t fIncompleteCount;
};

// A further state takes two edits: a PYRT_VARIABLE line here and a PYRT_IMPORT row in kEntries
// ahead of its end marker. Without the row, the binding has no entry by which to find it.
PYRT_VARIABLE(kReadyToScan, PyObject *)
PYRT_VARIABLE(kWaitingForData, PyObject *)
PYRT_VARIABLE(kFinishedScanning, PyObject *)
PYRT_VARIABLE(kTimedOut, PyObject *)
PYRT_VARIABLE(kScanAbandoned, PyObject *)

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CScanner_Type = nullptr;
// Null until the binding has run, so using it earlier, for example from a static initialiser,
// dereferences a null pointer. As an inline variable it is one object for the whole program, so a
// binding made once serves every source file that includes this header.
inline const CScanner_Table *CScanner_vtab = nullptr;
inline PyTypeObject *_CScopeStackItem_Type = nullptr;
// The table of the class itself. Calling through it runs that class's implementation whatever the
// object's real type is; going through the object's own vtab picks the slot set for that object.
inline const _CScopeStackItem_Table *_CScopeStackItem_vtab = nullptr;
inline PyTypeObject *CSweeperTextCache_Type = nullptr;
inline const CSweeperTextCache_Table *CSweeperTextCache_vtab = nullptr;
inline PyTypeObject *_CPerFileInfo_Type = nullptr;
inline const _CPerFileInfo_Table *_CPerFileInfo_vtab = nullptr;
inline PyTypeObject *_CScannerBase_Type = nullptr;
inline const _CScannerBase_Table *_CScannerBase_vtab = nullptr;
inline PyTypeObject *CSingleScopePrimaryScanner_Type = nullptr;
inline const CSingleScopePrimaryScanner_Table *CSingleScopePrimaryScanner_vtab = nullptr;
inline PyTypeObject *_CScopeBodyFinder_Type = nullptr;
inline const _CScopeBodyFinder_Table *_CScopeBodyFinder_vtab = nullptr;
inline PyTypeObject *CWholeFilePrimaryScanner_Type = nullptr;
inline const CWholeFilePrimaryScanner_Table *CWholeFilePrimaryScanner_vtab = nullptr;
inline PyTypeObject *_CSharedObjectsForSecondaryScanners_Type = nullptr;
inline PyTypeObject *CSingleScopeSecondaryScanner_Type = nullptr;
inline const CSingleScopeSecondaryScanner_Table *CSingleScopeSecondaryScanner_vtab = nullptr;
inline PyTypeObject *CWholeFileSecondaryScanner_Type = nullptr;
inline const CWholeFileSecondaryScanner_Table *CWholeFileSecondaryScanner_vtab = nullptr;

// Each row ties a published class name to its C++ struct and table type and gives the addresses of
// the two pointers to fill in. The string is the Python name and may differ from the C++ one:
// "CScopeTextCache" fills CSweeperTextCache_Type. Type and table pointer must belong to the same
// class as the struct named in the row. kBinding passes no row count, so PYRT_CLASS_IMPORT_END has
// to stay last.
inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CScanner", CScanner, CScanner_Table, &CScanner_Type, &CScanner_vtab),
    PYRT_CLASS_IMPORT("_CScopeStackItem", _CScopeStackItem, _CScopeStackItem_Table,
                      &_CScopeStackItem_Type, &_CScopeStackItem_vtab),
    PYRT_CLASS_IMPORT("CScopeTextCache", CSweeperTextCache, CSweeperTextCache_Table,
                      &CSweeperTextCache_Type, &CSweeperTextCache_vtab),
    PYRT_CLASS_IMPORT("_CPerFileInfo", _CPerFileInfo, _CPerFileInfo_Table, &_CPerFileInfo_Type,
                      &_CPerFileInfo_vtab),
    PYRT_CLASS_IMPORT("_CScannerBase", _CScannerBase, _CScannerBase_Table, &_CScannerBase_Type,
                      &_CScannerBase_vtab),
    PYRT_CLASS_IMPORT("CSingleScopePrimaryScanner", CSingleScopePrimaryScanner,
                      CSingleScopePrimaryScanner_Table, &CSingleScopePrimaryScanner_Type,
                      &CSingleScopePrimaryScanner_vtab),
    PYRT_CLASS_IMPORT("_CScopeBodyFinder", _CScopeBodyFinder, _CScopeBodyFinder_Table,
                      &_CScopeBodyFinder_Type, &_CScopeBodyFinder_vtab),
    PYRT_CLASS_IMPORT("CWholeFilePrimaryScanner", CWholeFilePrimaryScanner,
                      CWholeFilePrimaryScanner_Table, &CWholeFilePrimaryScanner_Type,
                      &CWholeFilePrimaryScanner_vtab),
    PYRT_CLASS_IMPORT("CSingleScopeSecondaryScanner", CSingleScopeSecondaryScanner,
                      CSingleScopeSecondaryScanner_Table, &CSingleScopeSecondaryScanner_Type,
                      &CSingleScopeSecondaryScanner_vtab),
    PYRT_CLASS_IMPORT("CWholeFileSecondaryScanner", CWholeFileSecondaryScanner,
                      CWholeFileSecondaryScanner_Table, &CWholeFileSecondaryScanner_Type,
                      &CWholeFileSecondaryScanner_vtab),
    PYRT_CLASS_IMPORT_END};
// Like kClasses, this array reaches kBinding without a length, so the end marker is what stops the
// walk and new rows go before it. The array follows the variables because its rows refer to them
// by name.
inline const PyRtImport kEntries[] = {PYRT_IMPORT(duvadera::scopesweeper, kReadyToScan),
                                      PYRT_IMPORT(duvadera::scopesweeper, kWaitingForData),
                                      PYRT_IMPORT(duvadera::scopesweeper, kFinishedScanning),
                                      PYRT_IMPORT(duvadera::scopesweeper, kTimedOut),
                                      PYRT_IMPORT(duvadera::scopesweeper, kScanAbandoned),
                                      PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.scopesweeper", kEntries, kClasses, nullptr};

}  // namespace duvadera::scopesweeper

#endif  // TARV_DUVADERA_SCOPESWEEPER_H
