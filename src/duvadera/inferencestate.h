// duvadera.inferencestate: the inference context CInferContext and the
// context-aware result cache CContextAwareCache.
//
// Importers list duvadera::inferencestate::kBinding in their PyRt_BindModules
// table: it binds both classes with their method tables and the four exported
// variables, which are shared by reference (read through the pointers at each
// use: kMaxInferenceTime changes after importers bound it). Both classes are
// final, so a call through a table always reaches the class's own operation.
//
// Slots: objects are PyObject *; results are new references, or null with
// an exception set; flags are int (1, 0, or -1 with an exception set) and
// integers are -1 with an exception set on failure. Trailing parameters
// with defaults travel in the slot's `_opt` record, whose `n` counts the
// ones given (a caller passes a leading part; null passes none). A slot a
// Python subclass may override takes `skip_dispatch` (0 lets it win).
#ifndef TARV_DUVADERA_INFERENCESTATE_H
#define TARV_DUVADERA_INFERENCESTATE_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::inferencestate {

namespace td = tarvbase::disposable;

// Fields in declaration order; every one readable and writable from Python.
struct CInferContext;
struct CInferContext__Init_opt {
    int n;  // how many of the optional arguments below are given
    double end_time;
    PyObject *fTermsLookedFor;
    PyObject *parent_ctx;
    PyObject *logger;
    int ignore_cache;
    int dont_scan;
    int32_t max_terms_to_look_for;
    int isolated;
    PyObject *whole_expr;
};
struct CInferContext_SubContext_opt {
    int n;  // how many of the optional arguments below are given
    int isolated;
};
struct CInferContext_EndIsolating_opt {
    int n;  // how many of the optional arguments below are given
    int propagate_incomplete_up;
};
struct CInferContext_MarkAsIncomplete_opt {
    int n;  // how many of the optional arguments below are given
    int stop_at_isolated;
};
struct CInferContext_AddResolutionStep_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *sub_steps;
};
struct CInferContext_Log_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *args;
};
#define INFERENCESTATE_CINFERCONTEXT_SLOTS(X)                                                     \
    X(_Init, PyObject *, (CInferContext * self, const CInferContext__Init_opt *opt))              \
    X(Done, PyObject *, (CInferContext * self))                                                   \
    X(SubContext, PyObject *, (CInferContext * self, const CInferContext_SubContext_opt *opt))    \
    X(SetWholeExpr, PyObject *,                                                                   \
      (CInferContext * self, PyObject * whole_expr, int add_to_terms_looked_for))                 \
    X(IsolatedIgnoringTermLookedFor, int, (CInferContext * self, PyObject * term))                \
    X(__Isolated, int, (CInferContext * self, PyObject * reason))                                 \
    X(MarkIncompleteForRecursiveInference, PyObject *, (CInferContext * self, PyObject * term))   \
    X(MarkIncompleteForTooManyTerms, PyObject *, (CInferContext * self))                          \
    X(MarkIncompleteForUnresolvedBaseClass, PyObject *, (CInferContext * self))                   \
    X(ClearIncomplete, PyObject *, (CInferContext * self))                                        \
    X(StartIsolating, PyObject *, (CInferContext * self, PyObject * reason))                      \
    X(EndIsolating, PyObject *,                                                                   \
      (CInferContext * self, PyObject * reason, const CInferContext_EndIsolating_opt *opt))       \
    X(_FindTopExpr, PyObject *, (CInferContext * self, int isolated_only))                        \
    X(OutOfTime, int, (CInferContext * self))                                                     \
    X(_PrintCtxStack, Py_ssize_t, (CInferContext * self))                                         \
    X(_Abandon, PyObject *, (CInferContext * self))                                               \
    X(MarkAsIncomplete, PyObject *,                                                               \
      (CInferContext * self, PyObject * reason, const CInferContext_MarkAsIncomplete_opt *opt))   \
    X(AddScopeSeen, PyObject *, (CInferContext * self, PyObject * loc, PyObject * scope_name))    \
    X(UpdateScopesSeen, PyObject *, (CInferContext * self, PyObject * scopes_seen))               \
    X(AddToNeedsScan, PyObject *, (CInferContext * self, PyObject * to_add_set))                  \
    X(AddNameMissed, PyObject *, (CInferContext * self, PyObject * missed))                       \
    X(AddResolutionStep, PyObject *,                                                              \
      (CInferContext * self, PyObject * fully_scoped, PyObject * resolved,                        \
       const CInferContext_AddResolutionStep_opt *opt))                                           \
    X(IncreaseLogIndent, PyObject *, (CInferContext * self))                                      \
    X(DecreaseLogIndent, PyObject *, (CInferContext * self))                                      \
    X(BeginSubStep, PyObject *, (CInferContext * self, PyObject * fully_scoped_part))             \
    X(EndSubStep, PyObject *, (CInferContext * self, PyObject * resolved))                        \
    X(Log, PyObject *, (CInferContext * self, PyObject * text, const CInferContext_Log_opt *opt)) \
    X(GetResolutionStepList, PyObject *, (CInferContext * self))                                  \
    X(GetLastResolutionStep, PyObject *, (CInferContext * self))                                  \
    X(GetCurrentPartStepList, PyObject *, (CInferContext * self))                                 \
    X(_DbgDisableTimeChecks, PyObject *, (CInferContext * self))
PYRT_METHOD_TABLE(CInferContext_Table, INFERENCESTATE_CINFERCONTEXT_SLOTS)
struct CInferContext {
    PyObject_HEAD const CInferContext_Table *vtab;
    int fIncomplete;
    double end_time;
    PyObject *fScopesSeen;
    PyObject *fTermsLookedFor;
    int32_t fMaxTermsToLookFor;
    int abandoned;
    PyObject *fParentCtx;
    PyObject *fScopeStack;
    PyObject *fWholeExpr;
    PyObject *fReasonIncomplete;
    int fIgnoreCache;
    int fDontScan;
    // Which module-level names resolved here are noted among the scopes
    // seen, each as the read of its entry (what a call's arguments read):
    // the kNote* bits below.
    int fNoteNamesRead;
    PyObject *fNeedsScan;
    PyObject *fNamesMissed;  // set of (loc or None, scope, name) looked for and not found, or None
    PyObject *fLog;
    int fLoggingEnabled;
    PyObject *fLoggingPrefix;
    PyObject *_fCurrentSubTerm;
    PyObject *_fCurrentSubTermStepList;
    PyObject *_fResolutionStepList;
    double _fStartTime;
    int64_t _fIsolatedCount;
    PyObject *_fIsolatedFromReasons;
};

// fNoteNamesRead bits. Sub-contexts inherit kNoteBoundNames only.
// - kNoteBoundNames: names bound to a value by a statement of their module
//   (`y = 3`), here and in the sub-contexts.
// - kNoteValueTerms: the terms resolved here give the value an argument
//   passes, so the working context of each has kNoteValueWhole.
// - kNoteValueWhole: the whole expression gives that value: while its last
//   part resolves, the context has kNoteValueTerms too and notes the names
//   it resolves whatever they are bound to (a def, a class: `a.f(c.K)`).
enum : int { kNoteBoundNames = 1, kNoteValueTerms = 2, kNoteValueWhole = 4 };

struct CContextAwareCache;
struct CContextAwareCache_StoreCachedResult_opt {
    int n;  // how many of the optional arguments below are given
    int ignore_scopes_seen;
};
#define INFERENCESTATE_CCONTEXTAWARECACHE_SLOTS(X)                                       \
    X(_destroy_impl, PyObject *, (CContextAwareCache * self))                            \
    X(Clear, PyObject *, (CContextAwareCache * self))                                    \
    X(FindCachedResult, PyObject *,                                                      \
      (CContextAwareCache * self, PyObject * key, PyObject * parent_ctx))                \
    X(StoreCachedResult, PyObject *,                                                     \
      (CContextAwareCache * self, PyObject * key, PyObject * result, PyObject * sub_ctx, \
       const CContextAwareCache_StoreCachedResult_opt *opt))
PYRT_METHOD_TABLE_EXTENDS(CContextAwareCache_Table, td::CDisposable_Table,
                          INFERENCESTATE_CCONTEXTAWARECACHE_SLOTS)
struct CContextAwareCache {
    td::CDisposable base;
    PyObject *_fScopeDependentCache;
};

// The isolation test, inline in every module that uses contexts: isolated
// from `reason` while the count is not 0 and either the reason is None, there
// is no per-reason table, or the reason is one of its keys. -1 on error.
inline int CInferContext_IsIsolated(CInferContext *ctx, PyObject *reason) {
    if (ctx->_fIsolatedCount == 0) return 0;
    PyObject *reasons = ctx->_fIsolatedFromReasons;
    if (reason == Py_None || !reasons || reasons == Py_None) return 1;
    return PyDict_Contains(reasons, reason);
}

PYRT_VARIABLE(kMaxInferenceTime, double)
PYRT_VARIABLE(kMaxTriplesToLookFor, Py_ssize_t)
PYRT_VARIABLE(kLogIndent, PyObject *)
PYRT_VARIABLE(_gUnusedInferContextImpl, PyObject *)

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CInferContext_Type = nullptr;
inline const CInferContext_Table *CInferContext_vtab = nullptr;
inline PyTypeObject *CContextAwareCache_Type = nullptr;
inline const CContextAwareCache_Table *CContextAwareCache_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CInferContext", CInferContext, CInferContext_Table, &CInferContext_Type,
                      &CInferContext_vtab),
    PYRT_CLASS_IMPORT("CContextAwareCache", CContextAwareCache, CContextAwareCache_Table,
                      &CContextAwareCache_Type, &CContextAwareCache_vtab),
    PYRT_CLASS_IMPORT_END};
inline const PyRtImport kEntries[] = {
    PYRT_IMPORT(duvadera::inferencestate, kMaxInferenceTime),
    PYRT_IMPORT(duvadera::inferencestate, kMaxTriplesToLookFor),
    PYRT_IMPORT(duvadera::inferencestate, kLogIndent),
    PYRT_IMPORT(duvadera::inferencestate, _gUnusedInferContextImpl), PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.inferencestate", kEntries, kClasses, nullptr};

}  // namespace duvadera::inferencestate

#endif  // TARV_DUVADERA_INFERENCESTATE_H
