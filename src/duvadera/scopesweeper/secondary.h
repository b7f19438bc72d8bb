// What the files of the secondary scanners share: access to the scanner's
// shared services with the errors a missing one gives, and small calls into
// the inference core, the record cache and the symbol records.
#ifndef TARV_DUVADERA_SCOPESWEEPER_SECONDARY_H
#define TARV_DUVADERA_SCOPESWEEPER_SECONDARY_H

#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper::secondary {

namespace sd = duvadera::symboldata;
namespace sr = duvadera::scoperecord;
namespace is = duvadera::inferencestate;
namespace ic = duvadera::inferencecore;
namespace qo = duvadera::_quickops;
namespace ut = duvadera::utf8text;

using SS = CSingleScopeSecondaryScanner;
using Shared = _CSharedObjectsForSecondaryScanners;

inline const CSingleScopeSecondaryScanner_Table *Vt(SS *s) {
    return reinterpret_cast<const CSingleScopeSecondaryScanner_Table *>(s->base.base.base.vtab);
}

// AttributeError "'NoneType' object has no attribute '<attr>'" for None,
// else "Cannot convert"; null.
inline void *Missing(PyObject *o, PyTypeObject *type, const char *attr) {
    if (o == Py_None || !o)
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", attr);
    else
        PyRt_RaiseCannotConvert(o, type);
    return nullptr;
}

inline Shared *SharedOf(PyObject *shared, const char *attr) {
    if (shared && PyObject_TypeCheck(shared, _CSharedObjectsForSecondaryScanners_Type))
        return reinterpret_cast<Shared *>(shared);
    return static_cast<Shared *>(Missing(shared, _CSharedObjectsForSecondaryScanners_Type, attr));
}

inline sr::CInfoCache *CacheOf(PyObject *shared_obj) {
    Shared *sh = SharedOf(shared_obj, "fInfoCache");
    if (!sh) return nullptr;
    if (PyObject_TypeCheck(sh->fInfoCache, sr::CInfoCache_Type))
        return reinterpret_cast<sr::CInfoCache *>(sh->fInfoCache);
    return static_cast<sr::CInfoCache *>(
        Missing(sh->fInfoCache, sr::CInfoCache_Type, "GetScopeRecord"));
}
inline const sr::CInfoCache_Table *CacheTab(sr::CInfoCache *c) {
    return reinterpret_cast<const sr::CInfoCache_Table *>(c->base.vtab);
}

inline ic::CInferenceCore *CoreOf(PyObject *shared_obj) {
    Shared *sh = SharedOf(shared_obj, "fInferenceCore");
    if (!sh) return nullptr;
    if (PyObject_TypeCheck(sh->fInferenceCore, ic::CInferenceCore_Type))
        return reinterpret_cast<ic::CInferenceCore *>(sh->fInferenceCore);
    return static_cast<ic::CInferenceCore *>(
        Missing(sh->fInferenceCore, ic::CInferenceCore_Type, "Resolve"));
}
inline const ic::CInferenceCore_Table *CoreTab(ic::CInferenceCore *c) {
    return reinterpret_cast<const ic::CInferenceCore_Table *>(c->base.vtab);
}

inline is::CInferContext *CtxOf(PyObject *ctx) {
    if (ctx && PyObject_TypeCheck(ctx, is::CInferContext_Type))
        return reinterpret_cast<is::CInferContext *>(ctx);
    return static_cast<is::CInferContext *>(Missing(ctx, is::CInferContext_Type, "fIncomplete"));
}

inline sr::CScopeRecord *RecOf(PyObject *o, const char *attr) {
    if (o && PyObject_TypeCheck(o, sr::CScopeRecord_Type))
        return reinterpret_cast<sr::CScopeRecord *>(o);
    return static_cast<sr::CScopeRecord *>(Missing(o, sr::CScopeRecord_Type, attr));
}
inline sr::CScopeRecordKey *KeyOf(sr::CScopeRecord *r) {
    if (PyObject_TypeCheck(r->key, sr::CScopeRecordKey_Type))
        return reinterpret_cast<sr::CScopeRecordKey *>(r->key);
    return static_cast<sr::CScopeRecordKey *>(Missing(r->key, sr::CScopeRecordKey_Type, "for_loc"));
}

inline sd::CSingleResolvedInfo *SingleOf(PyObject *o) {
    if (o && PyObject_TypeCheck(o, sd::CSingleResolvedInfo_Type))
        return reinterpret_cast<sd::CSingleResolvedInfo *>(o);
    return static_cast<sd::CSingleResolvedInfo *>(
        Missing(o, sd::CSingleResolvedInfo_Type, "IsDef"));
}

// The primary record a scanner walks.
inline sr::CScopeRecord *Primary(SS *s) {
    return RecOf(s->fPrimaryInfo, "key");
}

// Equality of two objects as Python compares them (1, 0, -1).
inline int Equal(PyObject *a, PyObject *b) {
    if (a == b) return 1;
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

// A Python method called by name with positional arguments.
PyObject *CallMethod(PyObject *obj, const char *name, std::initializer_list<PyObject *> args);
// A function of a module, looked up on it at each call (tests replace some).
PyObject *CallModuleFunc(PyObject *module, const char *name,
                         std::initializer_list<PyObject *> args);
PyObject *SymbolDataModule();
PyObject *InferenceCoreModule();

// SplitTrailers of an expression text: the number of parts (0 when it
// splits into fewer than two), the parts and the last one; -1 on error.
Py_ssize_t TrailerParts(PyObject *text, PyRtRef *parts, PyRtRef *last);

// The core's Resolve (through its table) of a term in `ctx`: a set.
PyObject *CoreResolve(PyObject *shared, PyObject *fully_scoped, PyObject *ctx);

// The call-item operations (secondarycalls.cpp), as the table holds them.
PyObject *AddMethodToResolved(SS *s, PyObject *loc, PyObject *scope_name, PyObject *method_name,
                              PyObject *resolved, PyObject *ctx);
PyObject *GetCallables(SS *s, PyObject *fully_scoped, PyObject *ctx);
int PutOff(PyObject *ctx);
// What the scan looked for in a scope of another project file (or a module,
// at location None) and did not find: a later definition of the name (a def
// written after its calls, a class given an __init__, the module's file)
// changes what the scan makes, though no record of the scan read it. A name
// missed in the scan's own file needs no note: a change of that file redoes
// all of its scans.
int NoteMissed(SS *s, PyObject *loc, PyObject *scope, PyObject *name);
PyObject *GetDerivedListForCallables(SS *s, PyObject *resolved, PyObject *ctx);
// Notes what the context read of the returns of other files' functions
// (what calls of them gave, passed on by the call being scanned): the values
// the call passes into its callees' records come from those, though the
// records were found before the arguments were read. They wait with the
// scan's misses for its file's next write to the database, so that the redo
// of a change of one of those returns reaches the scan.
int NotePassedReturns(SS *s, PyObject *ctx);
// The context's set of (loc, scope) pairs seen, or None (new reference);
// an error for a context whose field is null.
PyObject *SeenSet(is::CInferContext *c);
// The next (location, scope) pair of the scopes-seen set `set` from `*pos`
// (borrowed), with the hash the set keeps of it: a pair's own hash runs its
// location's Python __hash__. 1, 0 at the end, or -1 with an error for an
// item that is no pair or when code run since the first call (`size` is the
// set's size then) changed the set, as iterating the set fails.
int NextSeenPair(PyObject *set, Py_ssize_t size, Py_ssize_t *pos, PyObject **pair, Py_hash_t *hash);
// The rows `make_row` makes of the reads among the context's scopes seen
// that `wanted` picks, in files other than the scanning one's (a change of
// that file redoes all of its scans anyway), from the record cache: a new
// set, or None when there are none.
PyObject *OtherFilesRows(SS *s, PyObject *ctx, int (*wanted)(PyObject *read),
                         PyObject *(*make_row)(PyObject *cache, PyObject *loc, PyObject *read));
// Notes what the context the arguments of a call were read in read of other
// files' module-level names (their entries, as the records hold them), as
// NotePassedReturns notes returns: a redo of a change of one of those names'
// values reaches the scan, and one of the rest of their modules does not.
int NoteArgNamesRead(SS *s, PyObject *args_ctx);
// Adds what the arguments of a call read to the redo sources of the records
// they are passed to (`derived_list`, as GetDerivedListForCallables gives
// it): those records are made as the callee is found, before the arguments
// are read, and a restart's redo follows the sources stored with the
// records, so that a change of a class or an instance scope an argument was
// read through (`models.Record.kind`, `rec.name`) left the callee's
// parameter stale on a reused database. A running analysis asks this scan
// again through its own reads, so they are no reads of the records: noted
// there, each would rerun the scan at once as well. Other files' module
// scopes stay apart, read by name (NoteArgNamesRead).
int MergeArgReads(SS *s, PyObject *derived_list, PyObject *args_ctx);
int ScanCalledName(SS *s, PyObject *name, PyObject *called_ibytes, PyObject *parent_ctx);
PyObject *GetArgInfoBytesList(SS *s, PyObject *called_ibytes, PyObject *ctx);
PyObject *GetInfoBytesForResolvedArgText(SS *s, PyObject *arg_text, PyObject *ctx);
PyObject *GetInfoBytesForReducedResolved(SS *s, PyObject *resolved);
PyObject *ScanCalledNameForArgsUsed(SS *s, PyObject *callable_resolved, PyObject *arg_text_list,
                                    PyObject *ctx);
PyObject *FindNamedTupleClassName(SS *s, PyObject *hint_info);
PyObject *AddInfoForUsedArgs(SS *s, PyObject *derived_list, PyObject *arg_ibytes_list,
                             PyObject *ctx);
PyObject *GetTypevarMethodList(SS *s, PyObject *resolved, PyObject *ctx);
int MethodWithTypeVariable(SS *s, PyObject *single_method, PyObject *ctx);
int AddInfoForSpecializedGenerics(SS *s, PyObject *name, PyObject *callable_resolved,
                                  PyObject *arg_ibytes_list, PyObject *ctx);
int ProcessSingleCalledTypevarMethod(SS *s, PyObject *obj_name, PyObject *obj_cls_details,
                                     PyObject *single_method, PyObject *arg_ibytes_list,
                                     PyObject *ctx);
int OneArgMatches(SS *s, PyObject *callable_single, PyObject *arg_def, PyObject *value_resolved,
                  PyObject *ctx);
PyObject *GetHintFromResolved(SS *s, PyObject *resolved);

}  // namespace duvadera::scopesweeper::secondary

namespace duvadera::scopesweeper {

// Filled by secondary.cpp and secondaryfile.cpp.
extern PyRtFunctionDef kCSingleScopeSecondaryScannerMethods[];
extern PyRtFunctionDef kCWholeFileSecondaryScannerMethods[];
void FillSingleScopeSecondaryTable(CSingleScopeSecondaryScanner_Table *t);
void FillWholeFileSecondaryTable(CWholeFileSecondaryScanner_Table *t);
void InitSecondaryClasses();
void InitSingleScopeSecondaryClass();

}  // namespace duvadera::scopesweeper

#endif  // TARV_DUVADERA_SCOPESWEEPER_SECONDARY_H
