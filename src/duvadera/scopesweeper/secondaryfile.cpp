// The shared services of one secondary scan, read once from the analysis
// manager, and CWholeFileSecondaryScanner: one single-scope secondary scan
// per scope of a file, module scope first, each scope queuing the scopes it
// defines; the file is marked done only when every scope had a record of
// one disk time.
#include "duvadera/scopesweeper/secondary.h"

namespace duvadera::scopesweeper {

using namespace secondary;

namespace {

using WF = CWholeFileSecondaryScanner;

// ---------------------------------------------------------------------------
// _CSharedObjectsForSecondaryScanners

int Shared_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    // The manager is optional. When the argument is left out or None, it comes from the singleton
    // registry, and this is how the whole-file scanner, which passes no argument, gets it. Any
    // failure below returns -1 and leaves the fields set so far in place.
    PYRT_ARGSPEC(spec, "__init__", 0, "ana_mgr");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    Shared *self = reinterpret_cast<Shared *>(o);
    PyRtRef mgr(Py_NewRef(a[0] ? a[0] : Py_None));
    if (mgr.get() == Py_None) {
        // Each step runs only if the one before it gave an object, so the single null test at the
        // end of the chain reports the first exception raised. The same pattern is used for the
        // chains further down.
        PyRtRef get(PyObject_GetAttrString(gSingletonModule, "GetSingletons"));
        PyRtRef registry(get ? PyObject_CallNoArgs(get.get()) : nullptr);
        mgr.reset(registry ? PyObject_GetAttrString(registry.get(), "fAnalysisMgr") : nullptr);
        if (!mgr) return -1;
    }
    SetField(&self->fAnalysisMgr, mgr.get());
    PyRtRef cache(PyObject_GetAttrString(mgr.get(), "fInfoCache"));
    if (!cache) return -1;
    // None passes this check and is stored as it is; only an object of some other type is refused.
    // Code that needs a real cache has to test for it when it uses the field.
    if (cache.get() != Py_None && !PyObject_TypeCheck(cache.get(), sr::CInfoCache_Type))
        return PyRt_RaiseCannotConvert(cache.get(), sr::CInfoCache_Type);
    SetField(&self->fInfoCache, cache.get());
    PyRtRef engine(PyObject_GetAttrString(mgr.get(), "fInferenceCore"));
    PyRtRef core(engine ? PyObject_CallMethodNoArgs(engine.get(), PYRT_NAME("NativeCore"))
                        : nullptr);
    if (!core) return -1;
    if (core.get() != Py_None && !PyObject_TypeCheck(core.get(), ic::CInferenceCore_Type))
        return PyRt_RaiseCannotConvert(core.get(), ic::CInferenceCore_Type);
    SetField(&self->fInferenceCore, core.get());
    // None gets through the type test above, but the typing support and location cache are read
    // straight from the core, so construction stops here with the error Python would give for the
    // attribute access.
    if (core.get() == Py_None) {
        PyErr_SetString(PyExc_AttributeError,
                        "'NoneType' object has no attribute '_fTypingGenericSupport'");
        return -1;
    }
    PyRtRef typing(ic::EngineTypingSupport(core.get()));
    PyRtRef loc_cache(typing ? ic::EngineLocationCache(core.get()) : nullptr);
    if (!loc_cache) return -1;
    SetField(&self->fTypingSupport, typing.get());
    SetField(&self->fLocCache, loc_cache.get());
    PyRtRef prefs_mgr(PyObject_GetAttrString(mgr.get(), "fPrefMgr"));
    if (!prefs_mgr) return -1;
    if (prefs_mgr.get() == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return -1;
    }
    // The key is read at each construction: the preferences module may
    // have been reloaded.
    PyRtRef package(PyObject_GetAttrString(gSweeperModule, "duvadera"));
    PyRtRef prefs(package ? PyObject_GetAttrString(package.get(), "prefs") : nullptr);
    PyRtRef pref_key(prefs ? PyObject_GetAttrString(prefs.get(), "kAnalyzeFunctionCalls")
                           : nullptr);
    PyRtRef value(pref_key ? PyObject_GetItem(prefs_mgr.get(), pref_key.get()) : nullptr);
    if (!value) return -1;
    // True, False and None are decided by identity, and other values go through the general truth
    // test, which may run Python code and fail with -1. A preference stored as None counts as off,
    // while a failed lookup has already ended construction above.
    int flag = value.get() == Py_True                              ? 1
               : value.get() == Py_False || value.get() == Py_None ? 0
                                                                   : PyObject_IsTrue(value.get());
    if (flag < 0) return -1;
    self->fScanFunctionCalls = flag;
    PyRtRef scan_name(PyObject_GetAttrString(mgr.get(), "fDerivedScanName"));
    if (!scan_name) return -1;
    SetField(&self->fDerivedScanName, scan_name.get());
    return 0;
}

// ---------------------------------------------------------------------------
// CWholeFileSecondaryScanner

inline const CWholeFileSecondaryScanner_Table *WVt(WF *w) {
    return reinterpret_cast<const CWholeFileSecondaryScanner_Table *>(w->base.base.base.vtab);
}

// Either of these two states lets the walk leave the current scope and go on. Any other state is
// handed back to the caller of Scan, with the scope's scanner kept for the next call.
inline bool Ended(PyObject *state) {
    return state == gScanStates[2] || state == gScanStates[4];
}

int WholeFile_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 3, "loc", "scan_name", "log");
    PyObject *a[3];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    {
        // The base initializer must run first: the location, log and scan name that the walk reads
        // later are not set anywhere in this function. The base gets the wildcard scope in place
        // of a scope name because this scanner covers the whole file.
        PyRtRef base_args(PyTuple_Pack(4, a[0], *sd::kWildcardScope, a[1], a[2]));
        if (!base_args || _CScannerBase_Type_obj.tp_init(o, base_args.get(), nullptr) < 0)
            return -1;
    }
    WF *w = reinterpret_cast<WF *>(o);
    // None means that no scope record has supplied a disk time yet. The first record sets the time
    // that later ones are compared with, and a walk that ends with None here does not mark the
    // file done.
    SetField(&w->fDiskMTime, Py_None);
    w->fIncompleteCount = 0;
    SetField(&w->_fActiveScopeSweeper, Py_None);
    // The list gives the order of the walk and the set answers whether a scope is waiting. Both
    // start with just the module scope, and each later addition or removal has to be made in both,
    // or a scope is lost or queued twice.
    PyRtRef to_scan(PyList_New(1));
    if (!to_scan) return -1;
    PyList_SET_ITEM(to_scan.get(), 0, Py_NewRef(*sd::kModuleScopeName));
    PyRtRef to_scan_set(PySet_New(to_scan.get()));
    PyRtRef counts(PyDict_New());
    if (!to_scan_set || !counts) return -1;
    SetField(&w->fToScan, to_scan.get());
    SetField(&w->fToScanSet, to_scan_set.get());
    SetField(&w->fScanCompletedCount, counts.get());
    PyRtRef shared(PyObject_CallNoArgs(
        reinterpret_cast<PyObject *>(_CSharedObjectsForSecondaryScanners_Type)));
    if (!shared) return -1;
    SetField(&w->_fSharedObjects, shared.get());
    return 0;
}

// Appends without looking for a duplicate, so callers first test fToScanSet. A name queued twice
// would stand twice in the list but once in the set, and the first removal would make the set deny
// the second entry.
int Queue(WF *w, PyObject *scope_name) {
    if (PyList_Append(w->fToScan, scope_name) < 0) return -1;
    return PySet_Add(w->fToScanSet, scope_name);
}

// The code after this check uses list macros that do not test their argument, so the types are
// verified on entry, and again in the Scan loop after each scope, since a scan can run Python code
// that replaces these fields.
int CheckQueue(WF *w) {
    if (!PyList_Check(w->fToScan)) return PyRt_RaiseExpected("list", w->fToScan);
    if (!PySet_Check(w->fToScanSet)) return PyRt_RaiseExpected("set", w->fToScanSet);
    if (!PyDict_Check(w->fScanCompletedCount))
        return PyRt_RaiseExpected("dict", w->fScanCompletedCount);
    return 0;
}

// Whether the file has a record of the outermost scope of `scope_name`,
// subscripts removed. A definition copied into this file's records from a
// generic class of another module (`IO[Any].readline`) carries no location
// prefix; its scope is not this file's, and the walk has nothing to scan.
int OutermostScopeInFile(WF *w, sr::CInfoCache *cache, PyObject *scope_name) {
    // Returns 1 when the scope counts as this file's, 0 when it does not, and -1 with an
    // exception. A split that yields no parts counts as the file's own, so a missing record is
    // then treated as incomplete.
    PyRtRef parts(sd::SplitScopeNames(scope_name));
    if (!parts) return -1;
    if (!PyList_Check(parts.get()) || PyList_GET_SIZE(parts.get()) == 0) return 1;
    PyRtRef outer(sd::RemoveAllScopeNameSubscripts(PyList_GET_ITEM(parts.get(), 0)));
    if (!outer) return -1;
    int same = Equal(outer.get(), scope_name);
    if (same != 0) return same < 0 ? -1 : 1;  // its record is the one missing
    PyRtRef rec(
        CacheTab(cache)->GetScopeRecord(cache, w->base.fLocation, outer.get(), 1, Py_None, 0));
    if (!rec) return -1;
    return rec.get() != Py_None;
}

// Starts a scanner for the scope when none is active, otherwise resumes the active one, and runs
// it until end_time. Only when it has ended are the scopes it defines queued, its completion
// counted and the scanner destroyed. On a resume, scope_name must be the active scanner's own
// scope, because the count is stored under that name.
PyObject *ScanOneScopeImpl(WF *w, PyObject *scope_name, double end_time) {
    // The calls below can run Python code that drops the last outside reference to this scanner;
    // this reference keeps its fields valid until return.
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(w)));
    if (CheckQueue(w) < 0) return nullptr;
    if (w->_fActiveScopeSweeper == Py_None) {
        sr::CInfoCache *cache = CacheOf(w->_fSharedObjects);
        if (!cache) return nullptr;
        PyRtRef hold_cache(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
        PyRtRef rec(
            CacheTab(cache)->GetScopeRecord(cache, w->base.fLocation, scope_name, 1, Py_None, 0));
        if (!rec) return nullptr;
        if (rec.get() == Py_None) {
            // A missing module record always counts as incomplete; for another scope it depends on
            // whether its outermost scope belongs to this file. Either way an ended state is
            // returned so that the walk continues, and no completion is recorded, so a later
            // definition can queue the name again.
            int module = Equal(scope_name, *sd::kModuleScopeName);
            int own = module != 0 ? module : OutermostScopeInFile(w, cache, scope_name);
            if (module < 0 || own < 0) return nullptr;
            if (own) ++w->fIncompleteCount;
            return Py_NewRef(gScanStates[2]);
        }
        if (!PyObject_TypeCheck(rec.get(), sr::CScopeRecord_Type))
            return PyRt_RaiseCannotConvert(rec.get(), sr::CScopeRecord_Type), nullptr;
        PyObject *disk = reinterpret_cast<sr::CScopeRecord *>(rec.get())->disk_mtime;
        if (w->fDiskMTime == Py_None) {
            SetField(&w->fDiskMTime, disk);
        } else {
            // A differing disk time does not stop the scan of this scope; it only keeps the file
            // from being marked done. With records of times 100, 100 and 105, the third raises the
            // count to 1, and Scan then skips the marking step.
            int same = Equal(disk, w->fDiskMTime);
            if (same < 0) return nullptr;
            if (!same) ++w->fIncompleteCount;
        }
        PyRtRef sweeper(PyObject_CallFunctionObjArgs(
            reinterpret_cast<PyObject *>(CSingleScopeSecondaryScanner_Type), rec.get(),
            w->base._fLog, w->_fSharedObjects, Py_None, Py_True, nullptr));
        if (!sweeper) return nullptr;
        // Storing the scanner is what makes the work resumable: if time runs out, the next Scan
        // finds it here and continues it before taking anything from the queue.
        SetField(&w->_fActiveScopeSweeper, sweeper.get());
    }
    PyRtRef active(Py_NewRef(w->_fActiveScopeSweeper));
    if (!PyObject_TypeCheck(active.get(), CSingleScopeSecondaryScanner_Type))
        return PyRt_RaiseCannotConvert(active.get(), CSingleScopeSecondaryScanner_Type), nullptr;
    SS *s = reinterpret_cast<SS *>(active.get());
    PyRtRef state(Vt(s)->base.base.Scan(&s->base.base, end_time, 0));
    if (!state) return nullptr;
    if (!Ended(state.get())) return state.release();
    // The record is taken from the scanner rather than from the lookup above, because on a resumed
    // scan that lookup did not happen.
    sr::CScopeRecord *prim = RecOf(s->fPrimaryInfo, "type_equivs");
    if (!prim) return nullptr;
    PyRtRef table(Py_NewRef(prim->type_equivs));
    if (!PyDict_Check(table.get())) return PyRt_RaiseExpected("dict", table.get()), nullptr;
    // This list is a copy of the values, so the loop stays valid even if a call inside it changes
    // the dictionary.
    PyRtRef values(PyDict_Values(table.get()));
    if (!values) return nullptr;
    PyObject *semi = sd::InfoSeparator();
    if (!semi) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
        PyObject *value = PyList_GET_ITEM(values.get(), i);
        if (value == Py_None) continue;
        int defines = sd::InfoDefinesScope(value);
        if (defines < 0) return nullptr;
        if (!defines) continue;
        // One value can hold several infos joined by the separator. Only separators outside nested
        // parts split it, and each piece is then asked for the scope it defines; a piece that
        // defines none gives None and is skipped.
        PyRtRef pieces(sd::NonNestedSplit(value, semi, nullptr));
        if (!pieces) return nullptr;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(pieces.get()); ++j) {
            PyObject *piece = PyList_GET_ITEM(pieces.get(), j);
            if (!PyBytes_Check(piece)) return PyRt_RaiseExpected("bytes", piece), nullptr;
            PyRtRef defined(sd::ScopeNameDefinedByInfo(piece));
            if (!defined) return nullptr;
            if (defined.get() == Py_None) continue;
            // A scope already scanned in this walk is not queued again from a
            // definition: a record that defines itself or an enclosing scope
            // would make the walk endless. FilterNeedsScan can still queue it.
            int known = PySet_Contains(w->fToScanSet, defined.get());
            if (known == 0) known = PyDict_Contains(w->fScanCompletedCount, defined.get());
            // The current scope needs its own test: Scan has already taken it out of the waiting
            // set, and its completion count is written only after this loop, so neither test above
            // would find it on its first scan.
            if (known == 0) known = Equal(defined.get(), scope_name);
            if (known < 0) return nullptr;
            if (known) continue;
            if (PyRt_AssertionsEnabled() && !PyUnicode_Check(defined.get()))
                return PyRt_RaiseAssertion(nullptr), nullptr;
            if (Queue(w, defined.get()) < 0) return nullptr;
        }
    }
    // A null result without an exception means the scope has not completed before, so its count
    // goes from 0 to 1. The count serves both the test for known scopes above and the limit in
    // FilterNeedsScan.
    PyObject *count = PyDict_GetItemWithError(w->fScanCompletedCount, scope_name);
    if (!count && PyErr_Occurred()) return nullptr;
    long done = count ? PyLong_AsLong(count) : 0;
    if (done == -1 && PyErr_Occurred()) return nullptr;
    PyRtRef next(PyLong_FromLong(done + 1));
    if (!next || PyDict_SetItem(w->fScanCompletedCount, scope_name, next.get()) < 0) return nullptr;
    // The field is reset only after the destroy has succeeded, and the local reference keeps the
    // object alive in between. From then on the next call starts a new scanner.
    if (familysupport::DestroyObject(active.get()) < 0) return nullptr;
    SetField(&w->_fActiveScopeSweeper, Py_None);
    return Py_NewRef(gScanStates[2]);
}

// First finishes the scope left over from an earlier call, then drains the queue, and when it is
// empty sets the scan state and, if nothing was incomplete, marks the file done in the cache and
// writes it out.
PyObject *ScanImpl(WF *w, double end_time) {
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(w)));
    if (CheckQueue(w) < 0) return nullptr;
    if (w->_fActiveScopeSweeper != Py_None) {
        PyRtRef active(Py_NewRef(w->_fActiveScopeSweeper));
        if (!PyObject_TypeCheck(active.get(), CSingleScopeSecondaryScanner_Type))
            return PyRt_RaiseCannotConvert(active.get(), CSingleScopeSecondaryScanner_Type),
                   nullptr;
        // The interrupted scope was removed from the queue before its scan began, so its name now
        // comes from the active scanner's primary record.
        sr::CScopeRecord *prim =
            RecOf(reinterpret_cast<SS *>(active.get())->fPrimaryInfo, "for_scope");
        if (!prim) return nullptr;
        PyRtRef scope(Py_NewRef(prim->for_scope));
        PyRtRef state(WVt(w)->__ScanOneScope(w, scope.get(), end_time, 0));
        if (!state) return nullptr;
        if (!Ended(state.get())) return state.release();
    }
    while (PyList_GET_SIZE(w->fToScan) > 0) {
        // Taking from the front while new names go to the back gives a breadth-first walk. If the
        // module defines A and B, the queue is A, B; if A then defines A.x, it becomes B, A.x.
        PyRtRef scope(Py_NewRef(PyList_GET_ITEM(w->fToScan, 0)));
        if (PyList_SetSlice(w->fToScan, 0, 1, nullptr) < 0 ||
            PySet_Discard(w->fToScanSet, scope.get()) < 0)
            return nullptr;
        PyRtRef state(WVt(w)->__ScanOneScope(w, scope.get(), end_time, 0));
        if (!state) return nullptr;
        if (!Ended(state.get())) return state.release();
        if (CheckQueue(w) < 0) return nullptr;
        // The clock is read only after a scope has ended, so a call with a past end_time still
        // tries one queued scope. This return also happens when that scope was the last one; the
        // closing steps below then run in the next Scan call.
        if (qo::GetNowTime() >= end_time) return Py_NewRef(gScanStates[3]);
    }
    // The scanner's own state is set even when some scope was incomplete. The incomplete count
    // decides only about the cache, and since nothing here resets it, one incomplete scope blocks
    // the marking for the rest of this object's life.
    PyRtRef r(WVt(w)->base._SetScanState(&w->base, gScanStates[2], 0));
    if (!r) return nullptr;
    if (w->fIncompleteCount == 0 && w->fDiskMTime != Py_None) {
        Shared *sh = SharedOf(w->_fSharedObjects, "fInfoCache");
        if (!sh) return nullptr;
        PyRtRef cache(Py_NewRef(sh->fInfoCache));
        PyRtRef loc(Py_NewRef(w->base.fLocation));
        // The mark is made in the cache before the write below, so that the write for this one
        // location comes after the change.
        r.reset(CallMethod(cache.get(), "ChangeScansDone",
                           {loc.get(), w->base.fScanName, Py_True, w->fDiskMTime}));
        if (!r) return nullptr;
        sr::CInfoCache *c = CacheOf(w->_fSharedObjects);
        PyRtRef locs(c ? PyList_New(1) : nullptr);
        if (!locs) return nullptr;
        PyList_SET_ITEM(locs.get(), 0, Py_NewRef(loc.get()));
        r.reset(CacheTab(c)->WriteToDatabase(c, locs.get(), 0));
        if (!r) return nullptr;
    }
    return Py_NewRef(gScanStates[2]);
}

// The last "/"-separated part of the file's URL.
PyObject *UrlLeaf(PyObject *loc) {
    PyRtRef url(PyObject_GetAttrString(loc, "fUrl"));
    PyRtRef text(url ? PyObject_Str(url.get()) : nullptr);
    if (!text) return nullptr;
    // The search runs from the end. For "a/b/c.py" it finds index 3 and the part from index 4,
    // "c.py", is returned. With no slash the result is -1, so the substring starts at 0 and the
    // whole text comes back; -2 signals an error.
    Py_ssize_t slash = PyUnicode_FindChar(text.get(), '/', 0, PyUnicode_GET_LENGTH(text.get()), -1);
    if (slash == -2) return nullptr;
    return PyUnicode_Substring(text.get(), slash + 1, PyUnicode_GET_LENGTH(text.get()));
}

// Returns needs_scan without the triples for this file and the derived scan, whose scopes are
// queued here instead. The set passed in is not changed, but when nothing matches that same object
// is returned, so the result is not always a new set.
PyObject *FilterNeedsScanImpl(WF *w, PyObject *needs_scan) {
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(w)));
    if (CheckQueue(w) < 0) return nullptr;
    PyRtRef get(PyObject_GetAttrString(gSingletonModule, "GetSingletons"));
    PyRtRef registry(get ? PyObject_CallNoArgs(get.get()) : nullptr);
    PyRtRef mgr(registry ? PyObject_GetAttrString(registry.get(), "fAnalysisMgr") : nullptr);
    PyRtRef derived(mgr ? PyObject_GetAttrString(mgr.get(), "fDerivedScanName") : nullptr);
    if (!derived) return nullptr;
    PyRtRef taken(PyList_New(0));
    PyRtRef it(taken ? PyObject_GetIter(needs_scan) : nullptr);
    if (!it) return nullptr;
    while (PyObject *t = PyIter_Next(it.get())) {
        PyRtRef ref(t);
        if (!PyTuple_Check(t)) return PyRt_RaiseExpected("tuple", t), nullptr;
        if (PyTuple_GET_SIZE(t) != 3) {
            PyErr_Format(PyExc_ValueError,
                         "expected a (location, scope, scan name) triple, got %zd items",
                         PyTuple_GET_SIZE(t));
            return nullptr;
        }
        // The scan name is compared only when the location matches. A failed comparison leaves -1
        // in mine, which the test below turns into an error return.
        int mine = Equal(PyTuple_GET_ITEM(t, 0), w->base.fLocation);
        if (mine > 0) mine = Equal(PyTuple_GET_ITEM(t, 2), derived.get());
        if (mine < 0 || (mine && PyList_Append(taken.get(), t) < 0)) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    if (PyList_GET_SIZE(taken.get()) == 0) return Py_NewRef(needs_scan);
    PyRtRef rest(PySet_New(needs_scan));
    if (!rest) return nullptr;
    // Matching triples are all removed, including those whose scope is already waiting or is
    // refused below for too many scans, so the caller does not get them back.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(taken.get()); ++i)
        if (PySet_Discard(rest.get(), PyList_GET_ITEM(taken.get(), i)) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(taken.get()); ++i) {
        PyObject *scope = PyTuple_GET_ITEM(PyList_GET_ITEM(taken.get(), i), 1);
        // Unlike the definitions found during a scan, a completed scope, or the one in progress,
        // can be queued again here, because a request means its result may be out of date. Only a
        // scope still waiting is skipped.
        int known = PySet_Contains(w->fToScanSet, scope);
        if (known < 0) return nullptr;
        if (known) continue;
        PyObject *count = PyDict_GetItemWithError(w->fScanCompletedCount, scope);
        if (!count && PyErr_Occurred()) return nullptr;
        long n = count ? PyLong_AsLong(count) : 0;
        if (n == -1 && PyErr_Occurred()) return nullptr;
        // This limit ends the walk when scopes keep causing each other to be scanned again. A
        // scope with 20 completions is still queued; once that scan raises the count to 21, the
        // next request only prints the message.
        if (n <= 20) {
            if (Queue(w, scope) < 0) return nullptr;
            continue;
        }
        PyRtRef leaf(UrlLeaf(w->base.fLocation));
        PyRtRef scope_text(leaf ? PyObject_Str(scope) : nullptr);
        if (!scope_text) return nullptr;
        PySys_FormatStdout("Too many scans in %U: %U\n", leaf.get(), scope_text.get());
        if (PyErr_Occurred()) return nullptr;
    }
    return rest.release();
}

// Only the scanner of a scope in progress needs destroying, since finished ones are destroyed as
// their scope ends. The null test covers an object whose field was not set yet.
PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    WF *w = reinterpret_cast<WF *>(self);
    if (w->_fActiveScopeSweeper && w->_fActiveScopeSweeper != Py_None) {
        PyRtRef active(Py_NewRef(w->_fActiveScopeSweeper));
        if (familysupport::DestroyObject(active.get()) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

// The slots: a Python subclass's method of the same name wins.
PyObject *py_ScanOneScope(PyObject *self, PyObject *const *a);
PyObject *py_FilterNeedsScan(PyObject *self, PyObject *const *a);
PyObject *py_Scan(PyObject *self, PyObject *const *a);

// With skip_dispatch 0, a Python override is looked up and called first. The Python-visible
// wrappers pass 1, so an override that calls the inherited method reaches the native code instead
// of finding itself again without end.
PyObject *Slot_ScanOneScope(WF *self, PyObject *scope_name, double end_time, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        // This is the name Python gives to __ScanOneScope inside the class body. A subclass that
        // writes __ScanOneScope in its own body gets a name with its own class in it, so to
        // override this step it must spell out the name used here.
        FAMILY_FIND_OVERRIDE(ov, self, "_CWholeFileSecondaryScanner__ScanOneScope", py_ScanOneScope,
                             return nullptr);
        if (ov)
            return familysupport::CallOverrideArgs(
                ov, {Py_NewRef(scope_name), PyFloat_FromDouble(end_time)});
    }
    return ScanOneScopeImpl(self, scope_name, end_time);
}
PyObject *Slot_FilterNeedsScan(WF *self, PyObject *needs_scan, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "FilterNeedsScan", py_FilterNeedsScan, return nullptr);
        if (ov) return familysupport::CallOverrideArgs(ov, {Py_NewRef(needs_scan)});
    }
    return FilterNeedsScanImpl(self, needs_scan);
}
// Takes the base scanner type because it fills a slot of the base table; the cast back relies on
// the base being the first member of the whole-file scanner.
PyObject *Slot_Scan(CScanner *self, double end_time, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "Scan", py_Scan, return nullptr);
        if (ov) return familysupport::CallOverrideArgs(ov, {PyFloat_FromDouble(end_time)});
    }
    return ScanImpl(reinterpret_cast<WF *>(self), end_time);
}

PyObject *py_ScanOneScope(PyObject *self, PyObject *const *a) {
    double end_time;
    if (familysupport::DoubleFromPython(a[1], &end_time) < 0) return nullptr;
    if (!PyRt_ArgTypeTest(a[0], &PyUnicode_Type, true, "scope_name", true)) return nullptr;
    return Slot_ScanOneScope(reinterpret_cast<WF *>(self), a[0], end_time, 1);
}
PyObject *py_FilterNeedsScan(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], &PySet_Type, true, "needs_scan", true)) return nullptr;
    return Slot_FilterNeedsScan(reinterpret_cast<WF *>(self), a[0], 1);
}
PyObject *py_Scan(PyObject *self, PyObject *const *a) {
    double end_time;
    if (familysupport::DoubleFromPython(a[0], &end_time) < 0) return nullptr;
    return Slot_Scan(reinterpret_cast<CScanner *>(self), end_time, 1);
}

}  // namespace

// The names must match the strings used for the override lookup in the slots, and the functions
// are the same ones passed there.
PyRtFunctionDef kCWholeFileSecondaryScannerMethods[] = {
    PYRT_FUNC("Scan", "end_time", py_Scan,
              "Scans the file's scopes until all are done or end_time passes."),
    PYRT_FUNC("_CWholeFileSecondaryScanner__ScanOneScope", "scope_name, end_time", py_ScanOneScope,
              "Runs or resumes the secondary scan of one scope."),
    PYRT_FUNC("FilterNeedsScan", "needs_scan", py_FilterNeedsScan,
              "Takes this file's derived scans out of a needs-scan set and queues them."),
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl,
              "Destroys the scanner of the scope in progress."),
    PYRT_FUNC_END};

// Replaces only the slots this class implements; the other entries keep what the table already
// holds.
void FillWholeFileSecondaryTable(CWholeFileSecondaryScanner_Table *t) {
    t->base.base.Scan = Slot_Scan;
    t->__ScanOneScope = Slot_ScanOneScope;
    t->FilterNeedsScan = Slot_FilterNeedsScan;
}

// Both initializers must be in place before a whole-file scanner is made, since constructing one
// also constructs the shared objects.
void InitSecondaryClasses() {
    _CSharedObjectsForSecondaryScanners_Type_obj.tp_init = Shared_tp_init;
    CWholeFileSecondaryScanner_Type_obj.tp_init = WholeFile_tp_init;
    InitSingleScopeSecondaryClass();
}

}  // namespace duvadera::scopesweeper
