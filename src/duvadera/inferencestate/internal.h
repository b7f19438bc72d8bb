// What the files of duvadera.inferencestate share.
#ifndef TARV_DUVADERA_INFERENCESTATE_INTERNAL_H
#define TARV_DUVADERA_INFERENCESTATE_INTERNAL_H

#include "duvadera/inferencestate.h"
#include "duvadera/inferfamily.h"

namespace duvadera::inferencestate {

extern PyRtClassDef kCInferContextClass;
extern PyTypeObject CInferContext_Type_obj;
extern CInferContext_Table gCInferContextTable;
extern PyRtClassDef kCContextAwareCacheClass;
extern PyTypeObject CContextAwareCache_Type_obj;
extern CContextAwareCache_Table gCContextAwareCacheTable;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

// ---------------------------------------------------------------------------
// Module state (module.cpp)

extern PyObject *gModule;  // the module, for its globals
// The reason constants, the class attributes' own objects, in their order.
enum Reason {
    kOutOfTime,
    kRecursiveInference,
    kCannotScan,
    kTooManyTerms,
    kMissingImportStar,
    kUnresolvedBaseClass,
    kHierarchyTooDeep,
    kReasonCount
};
extern PyObject *gReasons[kReasonCount];
// The default of max_terms_to_look_for: kMaxTriplesToLookFor when the
// module was set up, frozen then.
extern int32_t gDefaultMaxTerms;

// ---------------------------------------------------------------------------
// Contexts

inline bool IsNone(PyObject *o) {
    return !o || o == Py_None;
}
inline CInferContext *AsCtx(PyObject *o) {
    return reinterpret_cast<CInferContext *>(o);
}
inline PyObject *AsObj(CInferContext *c) {
    return reinterpret_cast<PyObject *>(c);
}
inline bool IsCtx(PyObject *o) {
    return Py_IS_TYPE(o, &CInferContext_Type_obj);  // the class is final
}
// The next context of a walk up the chain, null past the top. The field
// holds a context or None (its setter and _Init see to it).
inline CInferContext *ParentOf(CInferContext *c) {
    PyObject *p = c->fParentCtx;
    return p && p != Py_None ? AsCtx(p) : nullptr;
}
// A walk up the chain that holds the context it is at: the comparisons,
// hashes and releases of a step run Python code, which may cut the chain
// under the walk. Use: for (ChainWalk w(self); w.ctx; w.Next()) ...
struct ChainWalk {
    CInferContext *ctx;
    explicit ChainWalk(CInferContext *start) : ctx(start) { Py_INCREF(AsObj(start)); }
    ~ChainWalk() {
        if (ctx && !PyRt_ThreadMayNotRun()) Py_DECREF(AsObj(ctx));
    }
    ChainWalk(const ChainWalk &) = delete;
    ChainWalk &operator=(const ChainWalk &) = delete;
    void Next() {
        CInferContext *old = ctx;
        ctx = ParentOf(old);
        if (ctx) Py_INCREF(AsObj(ctx));
        Py_DECREF(AsObj(old));
    }
};
// The isolation test with the per-reason table held while the reason is
// compared (Python code) in it.
inline int IsolatedHeld(CInferContext *c, PyObject *reason) {
    if (c->_fIsolatedCount == 0 || IsNone(c->_fIsolatedFromReasons) || reason == Py_None)
        return CInferContext_IsIsolated(c, reason);
    PyRtRef reasons(Py_NewRef(c->_fIsolatedFromReasons));
    return PyDict_Contains(reasons.get(), reason);
}
// `a == b` as Python compares, both held meanwhile; -1 on error.
inline int EqualHeld(PyObject *a, PyObject *b) {
    if (a == b) return 1;
    PyRtRef x(Py_NewRef(a ? a : Py_None)), y(Py_NewRef(b ? b : Py_None));
    return PyObject_RichCompareBool(x.get(), y.get(), Py_EQ);
}

// Replaces an owned object field with a new reference to `v`.
inline void SetField(PyObject **field, PyObject *v) {
    PyObject *old = *field;
    *field = Py_NewRef(v);
    Py_XDECREF(old);
}
// The same, taking over a new reference (null passes through as failure).
inline int SetFieldStolen(PyObject **field, PyObject *owned) {
    if (!owned) return -1;
    PyObject *old = *field;
    *field = owned;
    Py_XDECREF(old);
    return 0;
}

// The table of a context that is in the pool: the same operations; only
// the address differs, which marks the context as handed back.
extern CInferContext_Table gPooledCInferContextTable;

// "parent_ctx would make the context chain loop" when `self` is `parent`
// or one of its ancestors; 0 otherwise.
int CheckNoLoop(CInferContext *self, PyObject *parent, const char *what);

// Writes `text` and a newline to sys.stdout (nothing when there is none).
int PrintToStdout(PyObject *text);

// Slots, by the file that implements them.
PyObject *Ctx_Init(CInferContext *self, const CInferContext__Init_opt *opt);
PyObject *Ctx_Done(CInferContext *self);
PyObject *Ctx_SubContext(CInferContext *self, const CInferContext_SubContext_opt *opt);
PyObject *Ctx_SetWholeExpr(CInferContext *self, PyObject *whole_expr, int add_to_terms_looked_for);

int Ctx_IsolatedIgnoringTermLookedFor(CInferContext *self, PyObject *term);
int Ctx_Isolated(CInferContext *self, PyObject *reason);
PyObject *Ctx_MarkIncompleteForRecursiveInference(CInferContext *self, PyObject *term);
PyObject *Ctx_MarkIncompleteForTooManyTerms(CInferContext *self);
PyObject *Ctx_MarkIncompleteForUnresolvedBaseClass(CInferContext *self);
PyObject *Ctx_ClearIncomplete(CInferContext *self);
PyObject *Ctx_StartIsolating(CInferContext *self, PyObject *reason);
PyObject *Ctx_EndIsolating(CInferContext *self, PyObject *reason,
                           const CInferContext_EndIsolating_opt *opt);
PyObject *Ctx_FindTopExpr(CInferContext *self, int isolated_only);
int Ctx_OutOfTime(CInferContext *self);
Py_ssize_t Ctx_PrintCtxStack(CInferContext *self);
PyObject *Ctx_Abandon(CInferContext *self);
PyObject *Ctx_MarkAsIncomplete(CInferContext *self, PyObject *reason,
                               const CInferContext_MarkAsIncomplete_opt *opt);
PyObject *Ctx_DbgDisableTimeChecks(CInferContext *self);

PyObject *Ctx_AddScopeSeen(CInferContext *self, PyObject *loc, PyObject *scope_name);
PyObject *Ctx_UpdateScopesSeen(CInferContext *self, PyObject *scopes_seen);
PyObject *Ctx_AddToNeedsScan(CInferContext *self, PyObject *to_add_set);
PyObject *Ctx_AddNameMissed(CInferContext *self, PyObject *missed);
PyObject *Ctx_AddResolutionStep(CInferContext *self, PyObject *fully_scoped, PyObject *resolved,
                                const CInferContext_AddResolutionStep_opt *opt);
PyObject *Ctx_IncreaseLogIndent(CInferContext *self);
PyObject *Ctx_DecreaseLogIndent(CInferContext *self);
PyObject *Ctx_BeginSubStep(CInferContext *self, PyObject *fully_scoped_part);
PyObject *Ctx_EndSubStep(CInferContext *self, PyObject *resolved);
PyObject *Ctx_Log(CInferContext *self, PyObject *text, const CInferContext_Log_opt *opt);
PyObject *Ctx_GetResolutionStepList(CInferContext *self);
PyObject *Ctx_GetLastResolutionStep(CInferContext *self);
PyObject *Ctx_GetCurrentPartStepList(CInferContext *self);

PyObject *Cache_destroy_impl(CContextAwareCache *self);
PyObject *Cache_Clear(CContextAwareCache *self);
PyObject *Cache_FindCachedResult(CContextAwareCache *self, PyObject *key, PyObject *parent_ctx);
PyObject *Cache_StoreCachedResult(CContextAwareCache *self, PyObject *key, PyObject *result,
                                  PyObject *sub_ctx,
                                  const CContextAwareCache_StoreCachedResult_opt *opt);

// Construction from Python, and the parent field's attribute (context.cpp,
// cache.cpp).
int Ctx_tp_init(PyObject *self, PyObject *args, PyObject *kwds);
extern PyGetSetDef kCInferContextGetSet[];
int Cache_tp_init(PyObject *self, PyObject *args, PyObject *kwds);

// The Python forms, attached when the module's statements run.
extern PyRtFunctionDef kContextMethods[];
extern PyRtFunctionDef kIncompleteMethods[];
extern PyRtFunctionDef kStepsMethods[];
extern PyRtFunctionDef kCacheMethods[];

}  // namespace duvadera::inferencestate

#endif  // TARV_DUVADERA_INFERENCESTATE_INTERNAL_H
