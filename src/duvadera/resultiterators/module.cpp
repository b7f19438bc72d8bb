// duvadera.resultiterators: module set-up. kExhaustedIterValue, the five
// factories and the three classes are published before the partners are
// bound; the iteration protocol and the pools are set up after.
#include "duvadera/resultiterators/internal.h"

namespace duvadera::resultiterators {
namespace {

namespace fs = familysupport;

}  // namespace

// Module-level objects: None until the statements run.
PyObject *gExhaustedIterValue = Py_None;
PyObject *gNotStartedIterValue = Py_None;
// While a pool is still None, PoolTake and PoolGiveBack find no exact list and treat it as an
// empty pool that keeps nothing, so the pool helpers need no separate check for whether Statements
// has run.
PyObject *gUnusedInfoBytesIterList = Py_None;
PyObject *gUnusedSingleResolvedIterList = Py_None;
PyObject *gUnusedScopeRecordIterList = Py_None;
PyObject *gFromImportOnly = Py_None;
PyObject *gSymbolDataModule = Py_None;
PyObject *gLocationModule = Py_None;

namespace {

// `n` counts how many optional arguments the caller filled in, so the struct's field is read only
// when n is at least 1. A null `opt` or n == 0 both give None. The result is borrowed from the
// caller.
PyObject *PrefixFilterOf(const OptPrefixFilter *opt) {
    return opt && opt->n > 0 ? opt->prefix_filter : Py_None;
}

// A new iterator made without its constructor: every field None (or zero).
PyObject *Blank(PyTypeObject *type) {
    // Calling tp_new directly skips tp_init. CScopeRecordIter depends on this, because its tp_init
    // raises NotImplementedError; the fields get their real values from the table's _Init instead.
    return type->tp_new(type, familysupport::EmptyTuple(), nullptr);
}

PyObject *InfoBytesIterImpl(PyObject *compound_ibytes, PyObject *default_loc,
                            PyObject *default_scope, PyObject *engine, PyObject *ctx,
                            const OptPrefixFilter *opt) {
    return NewInfoBytesIter(compound_ibytes, default_loc, default_scope, engine, ctx,
                            PrefixFilterOf(opt));
}

// Returns an iterator in the cleared state whichever way it was obtained. A pooled one is already
// in it, while a blank one has to go through _Clear first, since tp_new's None and zero fields are
// not taken to be the same state.
PyObject *ClearedSingleResolvedIterImpl(void) {
    PyObject *it = PoolTake(gUnusedSingleResolvedIterList);
    if (it) return it;  // its Done cleared it
    it = Blank(&CSingleResolvedIter_Type_obj);
    if (!it) return nullptr;
    // The object _Clear returns only signals success: it is released at once, and null means an
    // error is set and the new iterator is dropped.
    PyObject *r = gCSingleResolvedIterTable._Clear(reinterpret_cast<CSingleResolvedIter *>(it));
    if (!r) {
        Py_DECREF(it);
        return nullptr;
    }
    Py_DECREF(r);
    return it;
}

// A started iterator, or null; one taken for a start that fails is released.
PyObject *Started(PyObject *it, PyObject *r) {
    // Takes over both references. `r` is what the table's starting method returned; on success
    // only its reference is released and the caller gets `it`. On failure the error is already
    // set, so null is simply passed on.
    if (r) {
        Py_DECREF(r);
        return it;
    }
    Py_DECREF(it);
    return nullptr;
}

PyObject *SingleResolvedIterImpl(PyObject *compound_ibytes, PyObject *default_loc,
                                 PyObject *default_scope, PyObject *engine, PyObject *ctx,
                                 const OptPrefixFilter *opt) {
    PyObject *it = ClearedSingleResolvedIterImpl();
    if (!it) return nullptr;
    return Started(it, gCSingleResolvedIterTable._Init(reinterpret_cast<CSingleResolvedIter *>(it),
                                                       compound_ibytes, default_loc, default_scope,
                                                       engine, ctx, PrefixFilterOf(opt)));
}

// The same two steps as SingleResolvedIterImpl, a cleared iterator and then a start through the
// table, but the starting method takes lookup results in place of info bytes with a default
// location and scope.
PyObject *SingleResolvedIterForLookupResultsImpl(PyObject *lookup_results, PyObject *engine,
                                                 PyObject *ctx, const OptPrefixFilter *opt) {
    PyObject *it = ClearedSingleResolvedIterImpl();
    if (!it) return nullptr;
    return Started(it, gCSingleResolvedIterTable._InitWithNameLookupResults(
                           reinterpret_cast<CSingleResolvedIter *>(it), lookup_results, engine, ctx,
                           PrefixFilterOf(opt)));
}

PyObject *ScopeRecordIterImpl(PyObject *loc, PyObject *scope, PyObject *engine, PyObject *ctx,
                              int include_builtins, int attrib_resolution,
                              const OptScopeRecordIter *opt) {
    // Optional arguments are counted from the left, so each field is read only if `n` reaches it.
    // With n == 2, leaf_only and skip_import_star come from the struct and the fallback location
    // is None; with a null `opt` all three take their defaults.
    int leaf_only = opt && opt->n > 0 ? opt->leaf_only : 0;
    int skip_import_star = opt && opt->n > 1 ? opt->skip_import_star : 0;
    PyObject *fallback = opt && opt->n > 2 ? opt->fallback_leaf_loc : Py_None;
    PyObject *it = PoolTake(gUnusedScopeRecordIterList);
    // A null from PoolTake means an empty pool and sets no error, so a blank iterator is made
    // instead; a null from Blank is a real failure. There is no clearing step as for the single
    // iterator: _Init is the only preparation for pooled and blank ones alike.
    if (!it && !(it = Blank(&CScopeRecordIter_Type_obj))) return nullptr;
    return Started(
        it, gCScopeRecordIterTable._Init(reinterpret_cast<CScopeRecordIter *>(it), loc, scope,
                                         engine, ctx, include_builtins, attrib_resolution,
                                         leaf_only, skip_import_star, fallback));
}

// kExhaustedIterValue is exported as the address of the variable, not the object in it. The table
// can therefore be published while the variable still holds None, and readers see the sentinel
// once Statements stores it.
const PyRtExport kExports[] = {
    PYRT_EXPORT_VARIABLE(duvadera::resultiterators, kExhaustedIterValue, &gExhaustedIterValue),
    PYRT_EXPORT(duvadera::resultiterators, InfoBytesIter, InfoBytesIterImpl),
    PYRT_EXPORT(duvadera::resultiterators, ClearedSingleResolvedIter,
                ClearedSingleResolvedIterImpl),
    PYRT_EXPORT(duvadera::resultiterators, SingleResolvedIter, SingleResolvedIterImpl),
    PYRT_EXPORT(duvadera::resultiterators, SingleResolvedIterForLookupResults,
                SingleResolvedIterForLookupResultsImpl),
    PYRT_EXPORT(duvadera::resultiterators, ScopeRecordIter, ScopeRecordIterImpl),
    PYRT_EXPORT(duvadera::resultiterators, HasConditionalEntry, HasConditionalEntryImpl),
    PYRT_EXPORT_END};

// The Python forms of the factories.
OptPrefixFilter PrefixFilterArg(PyObject *given) {
    // A null slot means the argument was left out. An explicit None gives n == 1 with None inside,
    // which PrefixFilterOf turns into the same result as leaving it out.
    return given ? OptPrefixFilter{1, given} : OptPrefixFilter{0, Py_None};
}
PyObject *py_InfoBytesIter(PyObject *, PyObject *const *a) {
    OptPrefixFilter opt = PrefixFilterArg(a[5]);
    return InfoBytesIterImpl(a[0], a[1], a[2], a[3], a[4], &opt);
}
PyObject *py_ClearedSingleResolvedIter(PyObject *, PyObject *const *) {
    return ClearedSingleResolvedIterImpl();
}
PyObject *py_SingleResolvedIter(PyObject *, PyObject *const *a) {
    OptPrefixFilter opt = PrefixFilterArg(a[5]);
    return SingleResolvedIterImpl(a[0], a[1], a[2], a[3], a[4], &opt);
}
PyObject *py_SingleResolvedIterForLookupResults(PyObject *, PyObject *const *a) {
    OptPrefixFilter opt = PrefixFilterArg(a[3]);
    return SingleResolvedIterForLookupResultsImpl(a[0], a[1], a[2], &opt);
}
// The four flags by truth value (None is false).
PyObject *py_ScopeRecordIter(PyObject *, PyObject *const *a) {
    int flags[4] = {0, 0, 0, 0};
    // Argument positions of include_builtins, attrib_resolution, leaf_only and skip_import_star,
    // in that order. The first two become plain parameters, the last two go into the options
    // struct.
    const int at[4] = {4, 5, 6, 7};
    // An omitted flag has a null slot and stays 0. PyObject_IsTrue can run Python code and fail,
    // in which case its error is passed on before any iterator is taken from the pool.
    for (int i = 0; i < 4; ++i)
        if (a[at[i]] && (flags[i] = PyObject_IsTrue(a[at[i]])) < 0) return nullptr;
    // n is 3 whatever the caller gave, because omitted arguments have already been replaced by
    // their defaults here.
    OptScopeRecordIter opt = {3, flags[2], flags[3], a[8] ? a[8] : Py_None};
    return ScopeRecordIterImpl(a[0], a[1], a[2], a[3], flags[0], flags[1], &opt);
}

// The order of names in each signature string fixes the indexes the py_ functions read:
// prefix_filter is a[5] after five required arguments in InfoBytesIter, but a[3] after three in
// SingleResolvedIterForLookupResults. Change a string and its function together.
PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC_GIVEN("InfoBytesIter",
                    "compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter=None",
                    py_InfoBytesIter, "An iterator over compound info bytes.", PYRT_GIVEN_PYTHON),
    PYRT_FUNC_GIVEN("ClearedSingleResolvedIter", "", py_ClearedSingleResolvedIter,
                    "An empty resolved-single iterator.", PYRT_GIVEN_PYTHON),
    PYRT_FUNC_GIVEN("SingleResolvedIter",
                    "compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter=None",
                    py_SingleResolvedIter, "Resolved singles of compound info bytes.",
                    PYRT_GIVEN_PYTHON),
    PYRT_FUNC_GIVEN("SingleResolvedIterForLookupResults",
                    "lookup_results, engine, ctx, prefix_filter=None",
                    py_SingleResolvedIterForLookupResults,
                    "Resolved singles of name-lookup results.", PYRT_GIVEN_PYTHON),
    PYRT_FUNC_GIVEN("ScopeRecordIter",
                    "loc, scope, engine, ctx, include_builtins, attrib_resolution, "
                    "leaf_only=False, skip_import_star=False, fallback_leaf_loc=None",
                    py_ScopeRecordIter, "Scope records in lookup order.", PYRT_GIVEN_PYTHON),
    PYRT_FUNC_END};

// The iteration protocol of the three final classes: GetNext through the
// table, kExhaustedIterValue (by identity) ends it.
PyObject *IterSelf(PyObject *self) {
    // The iterator is its own iter(), so a second loop over it goes on from where the first
    // stopped instead of starting again.
    Py_INCREF(self);
    return self;
}
PyObject *EndAtExhausted(PyObject *r) {
    // A null from GetNext is not the sentinel either, so it passes through here with its error set
    // and surfaces as that exception. Ending the iteration differs only in that no error is set.
    if (r != gExhaustedIterValue) return r;
    Py_DECREF(r);
    return nullptr;  // StopIteration without an error set
}
PyObject *InfoBytesNext(PyObject *self) {
    return EndAtExhausted(gCInfoBytesIterTable.GetNext(reinterpret_cast<CInfoBytesIter *>(self)));
}
PyObject *SingleNext(PyObject *self) {
    return EndAtExhausted(
        gCSingleResolvedIterTable.GetNext(reinterpret_cast<CSingleResolvedIter *>(self)));
}
PyObject *ScopeNext(PyObject *self) {
    return EndAtExhausted(
        gCScopeRecordIterTable.GetNext(reinterpret_cast<CScopeRecordIter *>(self)));
}

// Only the factory makes a CScopeRecordIter.
int ScopeRecordIter_Init(PyObject *, PyObject *, PyObject *) {
    PyErr_SetString(PyExc_NotImplementedError, "Use _ScopeRecordIter() function");
    return -1;
}

// Has to run before the classes are readied: readying a type creates its __iter__ and __next__
// attributes from these slots, and AliasNext later looks up __next__ in the type's dict.
void SetProtocol() {
    CInfoBytesIter_Type_obj.tp_iter = IterSelf;
    CInfoBytesIter_Type_obj.tp_iternext = InfoBytesNext;
    CSingleResolvedIter_Type_obj.tp_iter = IterSelf;
    CSingleResolvedIter_Type_obj.tp_iternext = SingleNext;
    CScopeRecordIter_Type_obj.tp_iter = IterSelf;
    CScopeRecordIter_Type_obj.tp_iternext = ScopeNext;
    CScopeRecordIter_Type_obj.tp_init = ScopeRecordIter_Init;
}

// `next` is an alias of __next__ on each class.
int AliasNext(PyTypeObject *type) {
    PyObject *next = PyDict_GetItemString(type->tp_dict, "__next__");
    if (!next || PyDict_SetItemString(type->tp_dict, "next", next) < 0) return -1;
    // Writing into tp_dict directly bypasses the type's attribute cache, so the cache must be
    // invalidated for `next` to be found reliably.
    PyType_Modified(type);
    return 0;
}

// Overwrites the variable without releasing its old value, which fits the initial None, for which
// no reference was taken.
int NewList(PyObject **out) {
    *out = PyList_New(0);  // kept for the process
    return *out ? 0 : -1;
}

int Statements(PyObject *m) {
    // Each module is also bound on `m` under the short name; the two lookups on `m` below rely on
    // that, so the imports come first.
    if (fs::ImportAs(m, "duvadera.inferencecore", "inferencecore") < 0 ||
        fs::ImportAs(m, "duvadera.inferencestate", "inferencestate") < 0 ||
        fs::ImportAs(m, "duvadera.scoperecord", "scoperecord") < 0 ||
        fs::ImportAs(m, "duvadera.symboldata", "symboldata") < 0 ||
        fs::ImportAs(m, "duvadera.utf8text", "utf8text") < 0 ||
        fs::ImportAs(m, "duvadera._quickops", "_quickops") < 0 ||
        fs::ImportAs(m, "tarvbase.location", "location") < 0)
        return -1;
    // Kept for the process: DecodeUrl, LeafScopeNameHasIndex, kPackageDirScope
    // and CreateFromUrl are looked up on them at each use.
    if (!(gSymbolDataModule = PyObject_GetAttrString(m, "symboldata")) ||
        !(gLocationModule = PyObject_GetAttrString(m, "location")))
        return -1;
    if (NewList(&gUnusedInfoBytesIterList) < 0) return -1;
    // Two fresh plain objects, distinct from each other and from anything an iterator can yield,
    // so comparing by identity is enough to recognise them.
    if (!(gExhaustedIterValue =
              PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))) ||
        !(gNotStartedIterValue =
              PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))))
        return -1;
    if (AliasNext(&CInfoBytesIter_Type_obj) < 0 || AliasNext(&CSingleResolvedIter_Type_obj) < 0 ||
        NewList(&gUnusedSingleResolvedIterList) < 0)
        return -1;
    gFromImportOnly = fs::MakeKindFilter({symboldata::kFromImportPrefix});
    if (!gFromImportOnly || AliasNext(&CScopeRecordIter_Type_obj) < 0 ||
        NewList(&gUnusedScopeRecordIterList) < 0)
        return -1;
    // The Python functions are added last, when the sentinels, the pools and the kind filter they
    // work with all exist.
    return PyRt_AddFunctions(m, kFunctions);
}

int Exec(PyObject *m) {
    // Points this module's own view of the export at the same variable, so it too follows the
    // change from None to the sentinel.
    kExhaustedIterValue = &gExhaustedIterValue;
    SetProtocol();
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS,  inferencestate::kBinding, specialforms::kBinding,
        completionsmaker::kBinding, canonicalize::kBinding,   literaleval::kBinding,
        inferencecore::kBinding,    PYRT_BINDING_END};
    // Exports and classes come ahead of the partners, so a partner that imports this module back
    // while being bound already finds them. Statements comes last because it uses names from the
    // partners, such as symboldata's prefix constant, and the readied classes.
    static const fs::SetUpSteps kSteps = {kExports, FillTables, ReadyClasses, kPartners,
                                          Statements};
    return fs::RunSetUp(m, kSteps);
}

}  // namespace
}  // namespace duvadera::resultiterators

PYRT_MODULE(resultiterators, "duvadera.resultiterators",
            "Pooled iterators over info bytes, resolved singles and scope records.",
            duvadera::resultiterators::Exec)
