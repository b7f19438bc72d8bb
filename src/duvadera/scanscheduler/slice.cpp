// One idle slice of the scheduler: the scan loop, the four scan kinds with
// their live scanners, parking an item while its scanner waits for data.
#include "duvadera/scanscheduler/schedsupport.h"

namespace duvadera::scanscheduler {

namespace qo = duvadera::_quickops;
namespace ss = duvadera::scopesweeper;
namespace sd = duvadera::symboldata;

namespace {

// In seconds, the unit of the clock reading this is subtracted from in DoScans. The test there is
// a strict greater-than, so a triple last stamped exactly 5.0 seconds ago runs again.
const double kMinSecondsBetweenScans = 5.0;

// scopesweeper.<name>(*args, **kw) looked up now, so that a replaced class
// is the one made.
PyObject *NewScanner(PyObject *cls_name, std::initializer_list<PyObject *> args,
                     PyObject *kwnames = nullptr, std::initializer_list<PyObject *> kwargs = {}) {
    // The module reference is borrowed and so is never released here; the class found on it is a
    // new reference that cls drops on return. A failed lookup of either returns null with the
    // error set.
    PyObject *mod = ModuleGlobal(PYRT_NAME("scopesweeper"));
    PyRtRef cls(mod ? PyObject_GetAttr(mod, cls_name) : nullptr);
    if (!cls) return nullptr;
    // Positional and keyword values share this array, so the two lists together may hold at most
    // eight entries. The calls in this file pass no more than four.
    PyObject *argv[8];
    size_t n = 0;
    for (PyObject *a : args) argv[n++] = a;
    // Vectorcall takes the count of positional arguments alone and finds the keyword values right
    // after them, in the order of kwnames. For {loc, scope} with {incomplete, log}, four values
    // are stored and npos is 2.
    size_t npos = n;
    for (PyObject *a : kwargs) argv[n++] = a;
    return PyObject_Vectorcall(cls.get(), argv, npos, kwnames);
}

// The keywords of a primary scanner's construction (borrowed).
PyObject *ScannerKeywords() {
    // Built on first use and kept for the life of the process, so callers must not release it. The
    // order of the names has to match the order in which the callers list the values: the
    // incomplete set first, then the log.
    static PyObject *names;
    return NamesTuple(&names, {"incomplete_scope_set", "log"});
}

// A scanner's state: kFinishedScanning, kScanAbandoned, kWaitingForData.
enum StateKind { kOther, kFinished, kAbandoned, kWaiting };

// Compares by identity first, then with ==, as the scan kinds do.
int Classify(PyObject *state, bool waiting_by_identity, StateKind *out) {
    // Returns 0 with *out set, or -1 with an error set and *out untouched. Without
    // waiting_by_identity a waiting state is not told apart and comes out as kOther, which
    // RunScanner answers by ending the slice without parking anything.
    PyObject *waiting, *finished, *abandoned;
    if (StateConstants(&waiting, &finished, &abandoned) < 0) return -1;
    if (waiting_by_identity && state == waiting) {
        *out = kWaiting;
        return 0;
    }
    // PyObject_RichCompareBool takes identical objects as equal before it calls ==, and gives -1
    // when the comparison itself raises, so the error test must come before the result is used as
    // a truth value.
    int eq = PyObject_RichCompareBool(state, finished, Py_EQ);
    if (eq < 0) return -1;
    if (eq) {
        *out = kFinished;
        return 0;
    }
    eq = PyObject_RichCompareBool(state, abandoned, Py_EQ);
    if (eq < 0) return -1;
    *out = eq ? kAbandoned : kOther;
    return 0;
}

// Returns the state the scanner reports as a new reference, or null with an error set. The end
// time goes through as a Python float because the scanner is called as an ordinary Python object.
PyObject *RunScan(PyObject *scanner, double end_time) {
    PyRtRef t(PyFloat_FromDouble(end_time));
    return t ? CallMethodArgs(scanner, PYRT_NAME("Scan"), {t.get()}) : nullptr;
}

// Runs a scanner for the slice: 1 when the slice must stop, 0 when the
// scanner finished or was abandoned (*kind tells which). A primary scanner
// (given its item) that waits for data parks the item.
int RunScanner(CScanScheduler *self, PyObject *scanner, PyObject *primary_item, double end_time,
               StateKind *kind) {
    // Passing primary_item != nullptr is what lets Classify report kWaiting, so the branch below
    // can count on having an item to park. Secondary scans pass no item and never reach it.
    PyRtRef state(RunScan(scanner, end_time));
    if (!state || Classify(state.get(), primary_item != nullptr, kind) < 0) return -1;
    if (*kind == kWaiting) {
        PyRtRef r(CScanScheduler_WaitForScannerToBeReady(self, scanner, primary_item));
        return r ? 1 : -1;
    }
    // Any state other than finished or abandoned means that the scanner has more to do. The caller
    // returns the 1 upwards and leaves the scanner in its live dictionary, where the item's next
    // slice finds it and goes on.
    return *kind == kFinished || *kind == kAbandoned ? 0 : 1;
}

int Destroy(PyObject *scanner) {
    PyRtRef r(PyObject_CallMethodNoArgs(scanner, PYRT_NAME("destroy")));
    return r ? 0 : -1;
}

// A key that is already gone counts as success, since running a scanner calls out to other code
// before its entry is removed. Errors other than KeyError, such as one raised while hashing the
// key, still fail.
int DelIgnoring(PyObject *dict, PyObject *key) {
    if (PyDict_DelItem(dict, key) == 0) return 0;
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
    PyRt_ClearError();
    return 0;
}

// The live scanner under `key`, a new reference; None when there is none.
PyObject *LiveScanner(PyObject *dict, PyObject *key) {
    // The dictionary gives a borrowed reference, so the scanner is returned with one of its own:
    // callers delete the entry while they still use the scanner. A null needs the PyErr_Occurred
    // test to tell a missing key from a failed lookup.
    PyObject *s = PyDict_GetItemWithError(dict, key);
    if (!s) return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
    return Py_NewRef(s);
}

// _fIncompleteScansByLoc[loc], made empty when missing.
PyObject *IncompleteSet(CScanScheduler *self, PyObject *loc) {
    // A reference is held over the lookup, which may run Python code that replaces the scheduler's
    // field.
    PyRtRef d(Py_XNewRef(self->_fIncompleteScansByLoc));
    if (!d) return RaiseNotInitialised();
    // PyObject_GetItem goes through the mapping's own lookup, so a default dict gets to make and
    // store the missing entry. PyDict_GetItem would bypass __missing__ and find nothing.
    return PyObject_GetItem(d.get(), loc);
}

// The scope name that stands for the whole file. The reference is borrowed; PyTuple_Pack, which
// receives it below, takes its own.
PyObject *Wildcard() {
    return PYRT_NAME("*");
}

// [(a, b)].
PyObject *OnePairList(PyObject *a, PyObject *b) {
    PyObject *pair = PyTuple_Pack(2, a, b);
    if (!pair) return nullptr;
    PyObject *list = PyList_New(1);
    if (!list) {
        Py_DECREF(pair);
        return nullptr;
    }
    // PyList_SET_ITEM takes over the reference to pair, so pair is released by hand only on the
    // path where the list could not be made.
    PyList_SET_ITEM(list, 0, pair);
    return list;
}

// Queues the given import infos for the file at loc, resolved against the directory that loc's
// GetParentDir returns. Gives 0 on success and -1 with an error set.
int ImportEquivs(CScanScheduler *self, PyObject *equivs, PyObject *loc, PyObject *priority) {
    PyRtRef dir(PyObject_CallMethodNoArgs(loc, PYRT_NAME("GetParentDir")));
    PyRtRef r(dir ? CScanScheduler_AddImportEquivsToQueue(self, equivs, dir.get(), priority)
                  : nullptr);
    return r ? 0 : -1;
}

// The import and from-import infos of a record's type_equivs, in order.
PyObject *ImportInfos(PyObject *record) {
    PyRtRef list(PyList_New(0));
    // A None record yields an empty list, which the caller takes as nothing to import. If the list
    // could not be made, release() gives null, so both cases can share this return.
    if (!list || record == Py_None) return list.release();
    PyRtRef equivs(PyObject_GetAttr(record, PYRT_NAME("type_equivs")));
    PyRtRef items(equivs ? PyMapping_Items(equivs.get()) : nullptr);
    PyRtRef semi(items ? PyBytes_FromString(";") : nullptr);
    if (!semi) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *value = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
        PyRtRef parts(sd::NonNestedSplit(value, semi.get(), nullptr));
        PyRtRef seq(parts ? PySequence_Fast(parts.get(), "split") : nullptr);
        if (!seq) return nullptr;
        for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(seq.get()); ++j) {
            PyObject *info = PySequence_Fast_GET_ITEM(seq.get(), j);
            // Keeps byte strings that start with :p or :f. Of the parts b":pabc", b"int" and b":",
            // only the first is added: the second has no leading colon, and the third is too short
            // for b[1] to be a character of it.
            if (!PyBytes_Check(info) || PyBytes_GET_SIZE(info) < 2) continue;
            const char *b = PyBytes_AS_STRING(info);
            if (b[0] == ':' && (b[1] == 'p' || b[1] == 'f') && PyList_Append(list.get(), info) < 0)
                return nullptr;
        }
    }
    return list.release();
}

// The instance scope a changed single-scope record may change, or None.
PyObject *InstanceScopeFor(PyObject *scanner, PyObject *scope_name) {
    // There are three outcomes. A scope that is a class gives its own instance scope, a scope with
    // a containing class gives the instance scope of its parent, and anything else gives None.
    // Null is kept for errors, so callers must test for null before None.
    PyRtRef def(PyObject_GetAttr(scanner, PYRT_NAME("fScopeDef")));
    if (!def) return nullptr;
    if (def.get() == Py_None) return Py_NewRef(Py_None);
    PyRtRef type(PyObject_GetAttr(def.get(), PYRT_NAME("fType")));
    PyObject *ls = type ? ModuleGlobal(PYRT_NAME("logicalstmt")) : nullptr;
    PyRtRef class_def(ls ? PyObject_GetAttr(ls, PYRT_NAME("kClassDef")) : nullptr);
    if (!class_def) return nullptr;
    int is_class = PyObject_RichCompareBool(type.get(), class_def.get(), Py_EQ);
    if (is_class < 0) return nullptr;
    if (is_class) return sd::GetInstanceNameForClass(scope_name);
    PyRtRef containing(PyObject_GetAttr(scanner, PYRT_NAME("fContainingClassDef")));
    if (!containing) return nullptr;
    if (containing.get() == Py_None) return Py_NewRef(Py_None);
    // The scope is not a class itself but sits in one, so the class is reached by taking the
    // parent of the scope's name. For a scope "C.f" whose parent is "C", the instance name is the
    // one made for "C".
    PyRtRef parent(sd::ParentScopeName(scope_name));
    return parent ? sd::GetInstanceNameForClass(parent.get()) : nullptr;
}

// Queues a single (loc, scope) pair for the secondary scan. The value of first and the priority
// are handed on unchanged; Py_None as priority leaves the choice to the queueing method.
int QueueSecondaryPair(CScanScheduler *self, PyObject *loc, PyObject *scope, int first,
                       PyObject *priority) {
    PyRtRef pairs(OnePairList(loc, scope));
    CScanScheduler_AddPairsToSecondaryQueue_opt opt = {2, first, priority};
    PyRtRef r(pairs ? CScanScheduler_AddPairsToSecondaryQueue(self, pairs.get(), &opt) : nullptr);
    return r ? 0 : -1;
}

int QueuePrimaryPairs(CScanScheduler *self, PyObject *pairs, int first, PyObject *priority) {
    CScanScheduler_AddPairsToPrimaryQueue_opt opt = {2, first, priority};
    PyRtRef r(CScanScheduler_AddPairsToPrimaryQueue(self, pairs, &opt));
    return r ? 0 : -1;
}

// The four fields of a queue item, read once and owned for the life of this object. The accessors
// return borrowed references, so what they give must not outlive the Item or be released by the
// caller.
struct Item {
    PyObject *f[4] = {nullptr, nullptr, nullptr, nullptr};
    ~Item() {
        // When the runtime reports that this thread may not run, the references are left as they
        // are, because dropping one could run Python code.
        if (!PyRt_ThreadMayNotRun()) ReleaseFields(f, 4);
    }
    int Read(PyObject *item) { return ScanItemFields(item, f); }
    PyObject *loc() const { return f[0]; }
    PyObject *scope() const { return f[1]; }
    PyObject *scan() const { return f[2]; }
    PyObject *priority() const { return f[3]; }
};

}  // namespace

// ---------------------------------------------------------------------------
// The scan loop

namespace {

// A derived scan asked again while it ran (its own records, or another
// scan's between its slices, changed what it had read) is stale still: the
// asking found the scan's item queued, and the completion took it away.
int RequeueAskedAgain(CScanScheduler *self, _CScanQueue *q, Item &it) {
    // Called after the item was marked completed. Returns 0 when there is nothing to do or the
    // scan was queued again, and -1 on error. Only derived scans are looked at; the others leave
    // at once.
    int derived = IsScanName(self, it.scan(), PYRT_NAME("fDerivedScanName"));
    if (derived <= 0) return derived;
    PyRtRef triple(PyTuple_Pack(3, it.loc(), it.scope(), it.scan()));
    PyRtRef stale(triple ? NeedsScanTriples(self, it.loc()) : nullptr);
    // The triple being still among those that need a scan, after the scan has just ended, is the
    // sign that it was asked for again meanwhile.
    int again = stale ? PySequence_Contains(stale.get(), triple.get()) : -1;
    if (again <= 0) return again;
    Py_ssize_t priority = PyLong_AsSsize_t(it.priority());
    // -1 is also a valid number, so PyErr_Occurred decides whether the conversion failed.
    if (priority == -1 && PyErr_Occurred()) return -1;
    // An item that already ran at the rescan priority is not queued straight away but held until
    // the queue has run out. Otherwise two scans that keep changing what the other reads could
    // take turns within one pass without end.
    if (priority == kReaderRescanPriority)
        return CScanScheduler_HoldRescan(self, it.loc(), it.scope());
    PyRtRef pair(PyTuple_Pack(2, it.loc(), it.scope()));
    PyRtRef pairs(pair ? PyList_New(1) : nullptr);
    PyRtRef prio(pairs ? PyLong_FromSsize_t(kReaderRescanPriority) : nullptr);
    if (!prio) return -1;
    // The list takes over the pair through release(); without it the pair would be released twice.
    PyList_SET_ITEM(pairs.get(), 0, pair.release());
    _CScanQueue_AddScanPairs_opt opt = {2, prio.get(), 0};
    PyRtRef r(_CScanQueue_AddScanPairs(q, pairs.get(), it.scan(), &opt));
    return r ? 0 : -1;
}

// Whether the item's scan has started and not ended: a slice that ended
// inside it (or a wait for data) left its scanner live. Going on with it is
// no new scan, so the skip of a recently completed triple is not for it: the
// skip would drop the work half done, with the records it was to make, and
// leave the scanner to the item's next ask.
int ScanIsLive(CScanScheduler *self, Item &it) {
    // The dictionary and the key chosen here must match those used by the four scan methods: whole
    // file scans are kept by loc, single scope scans by the tuple (loc, scope). A new kind of key
    // there needs the same change here.
    int primary = IsScanName(self, it.scan(), PYRT_NAME("fPrimaryScanName"));
    int whole = primary < 0 ? -1 : IsWildcard(it.scope());
    if (whole < 0) return -1;
    PyObject *field = primary ? (whole ? self->__fActivePrimaryWholeFileScanners
                                       : self->__fActivePrimarySingleScopeSweepers)
                              : (whole ? self->__fActiveSecondaryWholeFileScanners
                                       : self->__fActiveSecondarySingleScopeSweepers);
    PyObject *live = SchedDict(field);
    if (!live) return -1;
    PyRtRef lhold(Py_NewRef(live));
    PyRtRef key(whole ? Py_NewRef(it.loc()) : PyTuple_Pack(2, it.loc(), it.scope()));
    return key ? PyDict_Contains(live, key.get()) : -1;
}

PyObject *DoScans(CScanScheduler *self, double end_time);

}  // namespace

// Wraps the loop so that its many early returns all pass one check: if rescans are held and the
// queue has nothing left, they are released into it now, and later slices find them. On an error
// the check is skipped and the error goes up.
PyObject *CScanScheduler___DoScans(CScanScheduler *self, double end_time) {
    PyRtRef r(DoScans(self, end_time));
    if (!r) return nullptr;
    int held = CScanScheduler_HoldsRescans(self);
    if (held <= 0) return held < 0 ? nullptr : r.release();
    // A slice that ended with the queue run leaves it the rescans held.
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    PyRtRef qhold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    _CScanQueue_Empty_opt not_waiting = {1, 0};
    int empty = _CScanQueue_Empty(q, &not_waiting);
    if (empty < 0 || (empty && CScanScheduler_ReleaseHeldRescans(self) < 0)) return nullptr;
    return r.release();
}

namespace {

PyObject *DoScans(CScanScheduler *self, double end_time) {
    // While this flag is set, no clock is read and no item is taken from the queue.
    if (self->fWaitingForRemote) Py_RETURN_NONE;
    // Tried at the start of each slice until the flag is set, so the queueing of the basic modules
    // can be spread over several slices.
    if (!self->_fAllBasicModuleQueued && CScanScheduler__QueueBasicModules(self, end_time) < 0)
        return nullptr;
    double now = qo::GetNowTime();
    if (now == -1.0 && PyErr_Occurred()) return nullptr;
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    // The queue is used throughout the loop, while scans run code that could replace the
    // scheduler's field; this reference keeps it alive until the return.
    PyRtRef qhold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    // The clock is read again only after an item was handled, so time is checked between items.
    // Within an item it is up to the scanner to respect end_time. A slice whose end time has
    // already passed does nothing here.
    while (end_time > now) {
        int out = CScanScheduler___CheckWholeFiles(self, end_time);
        if (out < 0) return nullptr;
        if (out) {
            if (SchedLog(self, "Out of time after whole file check") < 0) return nullptr;
            Py_RETURN_NONE;
        }
        PyRtRef item(_CScanQueue_First(q));
        // Declared inside the loop so that the fields of one item are released before the next one
        // is read.
        Item it;
        if (!item || it.Read(item.get()) < 0) return nullptr;
        if (it.loc() == Py_None) {
            // The pass has ended: the next one runs what it asked again.
            int held = CScanScheduler_HoldsRescans(self);
            if (held < 0 || (held && CScanScheduler_ReleaseHeldRescans(self) < 0)) return nullptr;
            // Releasing the held rescans put work back, so the loop asks the queue for its first
            // item again instead of ending the slice.
            if (held) continue;
            if (SchedLog(self, "loc is None in scan_item") < 0) return nullptr;
            Py_RETURN_NONE;
        }
        PyObject *last = SchedDict(self->_fLastScanCompleted);
        if (!last) return nullptr;
        // Completion times are kept in two levels: loc gives an inner mapping, and (scope, scan)
        // in it gives the time. The same key is used for the lookup here and for the store after
        // the scan.
        PyRtRef key(PyTuple_Pack(2, it.scope(), it.scan()));
        if (!key) return nullptr;
        {
            PyObject *inner = PyDict_GetItemWithError(last, it.loc());
            if (!inner && PyErr_Occurred()) return nullptr;
            PyRtRef inner_hold(Py_XNewRef(inner));
            PyObject *t = inner ? PyObject_GetItem(inner, key.get()) : nullptr;
            if (!t && inner) {
                // A KeyError just means that this scope and scan have not completed for the file
                // before, so the item runs. Other errors end the slice.
                if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
                PyRt_ClearError();
            }
            if (t) {
                PyRtRef thold(t);
                // With now at 100.0 the limit is 95.0: a stamp of 96.0 is too recent, while one of
                // 95.0 or 90.0 lets the scan run.
                PyRtRef limit(PyFloat_FromDouble(now - kMinSecondsBetweenScans));
                int recent = limit ? PyObject_RichCompareBool(t, limit.get(), Py_GT) : -1;
                if (recent < 0) return nullptr;
                PyRtRef triple;
                if (recent) {
                    int going_on = ScanIsLive(self, it);
                    if (going_on < 0) return nullptr;
                    recent = !going_on;
                }
                if (recent) {
                    // Records of the scan marked since it ran are stale: it
                    // runs again, or they would be left out of every merge
                    // while a restart read them as stored.
                    triple.reset(PyTuple_Pack(3, it.loc(), it.scope(), it.scan()));
                    PyRtRef marked(triple ? NeedsScanTriples(self, it.loc()) : nullptr);
                    int stale = marked ? PySet_Contains(marked.get(), triple.get()) : -1;
                    if (stale < 0) return nullptr;
                    recent = !stale;
                }
                if (recent) {
                    if (SchedLog(self, "Skipping scan because last scan is too recent: %r",
                                 triple.get()) < 0)
                        return nullptr;
                    // The skipped item is still marked completed, or the queue would offer the
                    // same item first again. The slice then ends here, even if time is left.
                    PyRtRef r(_CScanQueue_ScanCompleted(q, item.get()));
                    if (!r) return nullptr;
                    Py_RETURN_NONE;
                }
            }
        }
        // The tests for Python source run from cheap to costly, and each runs only if those before
        // it said no. A match here means that the last slice stopped inside this file, since
        // __fActiveLoc goes back to None when a scan completes; the file passed the tests then. A
        // None loc was dealt with above and cannot match.
        int python = it.loc() == self->__fActiveLoc;
        if (!python) {
            PyRtRef url(PyObject_GetAttr(it.loc(), PYRT_NAME("fUrl")));
            static PyObject *python_suffixes;
            PyObject *suffixes =
                url ? NamesTuple(&python_suffixes, {".py", ".pi", ".pyi"}) : nullptr;
            PyRtRef ends(suffixes ? CallMethodArgs(url.get(), PYRT_NAME("endswith"), {suffixes})
                                  : nullptr);
            python = ends ? PyObject_IsTrue(ends.get()) : -1;
            if (python < 0) return nullptr;
        }
        if (!python) {
            PyObject *loc = it.loc();
            PyRtRef r(CallOutside(PYRT_NAME("utils"), PYRT_NAME("IsPythonSource"), &loc, 1));
            python = r ? PyObject_IsTrue(r.get()) : -1;
            if (python < 0) return nullptr;
        }
        if (!python) {
            // The last resort: a file without a Python suffix that IsPythonSource also refuses is
            // still scanned if an analysis can be had for it.
            PyRtRef ana(CScanScheduler___GetAnalysis(self, it.loc(), Py_True));
            if (!ana) return nullptr;
            python = ana.get() != Py_None;
        }
        if (!python) {
            PyRtRef triple(PyTuple_Pack(3, it.loc(), it.scope(), it.scan()));
            if (!triple || SchedLog(self, "Removing scan because not python: %r", triple.get()) < 0)
                return nullptr;
            _CScanQueue_RemoveScanTriple_opt opt = {1, it.priority(), 1};
            // The item has to leave the queue, or the loop would be given it again on its next
            // turn. No completion time is stored for it, and the loop goes on with the next item.
            if (_CScanQueue_RemoveScanTriple(q, triple.get(), &opt) < 0) return nullptr;
        } else {
            // Set before the scan and left in place when the slice stops partway, which is what
            // lets the next slice skip the source tests for the same file.
            Py_XSETREF(self->__fActiveLoc, Py_NewRef(it.loc()));
            int stop = CScanScheduler__DoSingleScan(self, item.get(), end_time);
            if (stop < 0) return nullptr;
            // Leaving here keeps the item in the queue and stores no completion time, so a later
            // slice can take up the scan where it stopped.
            if (stop) Py_RETURN_NONE;
            // Completing must come before the requeue: ScanCompleted takes the item away, and a
            // repeat queued earlier would be lost along with it.
            PyRtRef done(_CScanQueue_ScanCompleted(q, item.get()));
            if (!done || RequeueAskedAgain(self, q, it) < 0) return nullptr;
            PyRtRef cache(Py_XNewRef(self->_fInfoCache));
            PyRtRef trimmed(cache ? PyObject_CallMethodNoArgs(cache.get(), PYRT_NAME("Trim"))
                                  : nullptr);
            if (!trimmed) return cache ? nullptr : RaiseNotInitialised();
            // Fetched anew, because the scan has run since the first lookup and the earlier
            // borrowed pointer may no longer be the scheduler's dictionary.
            last = SchedDict(self->_fLastScanCompleted);
            if (!last) return nullptr;
            PyObject *inner = PyDict_GetItemWithError(last, it.loc());
            if (!inner && PyErr_Occurred()) return nullptr;
            PyRtRef inner_hold(Py_XNewRef(inner));
            if (!inner) {
                inner_hold.reset(PyDict_New());
                if (!inner_hold || PyDict_SetItem(last, it.loc(), inner_hold.get()) < 0)
                    return nullptr;
            }
            // The time stored is the reading taken before the scan ran. A scan begun at 100.0 that
            // takes 8 seconds is stamped 100.0; asked for again at 108.0, it meets a limit of
            // 103.0 and is not skipped.
            PyRtRef when(PyFloat_FromDouble(now));
            if (!when || PyObject_SetItem(inner_hold.get(), key.get(), when.get()) < 0)
                return nullptr;
            Py_XSETREF(self->__fActiveLoc, Py_NewRef(Py_None));
            int derived = IsScanName(self, it.scan(), PYRT_NAME("fDerivedScanName"));
            if (derived < 0) return nullptr;
            if (derived) {
                PyObject *completed = SchedSet(self->__fCompletedLocs);
                if (!completed || PySet_Add(completed, it.loc()) < 0) return nullptr;
            }
        }
        now = qo::GetNowTime();
        if (now == -1.0 && PyErr_Occurred()) return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace

// Returns 1 when the slice must stop with the scan unfinished, 0 when the item is done and -1 on
// error. The scan name selects primary or secondary and the scope selects whole file or single
// scope, which gives the four methods below.
int CScanScheduler__DoSingleScan(CScanScheduler *self, PyObject *scan_item, double end_time) {
    Item it;
    if (it.Read(scan_item) < 0) return -1;
    // Shows the item being worked on while its scan runs. It goes back to None both when the scan
    // ends and when the slice merely stops.
    Py_XSETREF(self->fActiveScanItem, Py_NewRef(scan_item));
    int primary = IsScanName(self, it.scan(), PYRT_NAME("fPrimaryScanName"));
    if (primary < 0) return -1;
    int whole = IsWildcard(it.scope());
    if (whole < 0) return -1;
    int result;
    if (primary) {
        result = whole ? CScanScheduler___DoPrimaryWholeFileScan(self, scan_item, end_time)
                       : CScanScheduler___DoPrimarySingleScopeScan(self, scan_item, end_time);
    } else {
        PyRtRef cache(Py_XNewRef(self->_fInfoCache));
        PyRtRef loc_cache(cache ? PyObject_GetAttr(cache.get(), PYRT_NAME("fLocCache")) : nullptr);
        PyRtRef builtin(loc_cache
                            ? PyObject_CallMethodNoArgs(loc_cache.get(), PYRT_NAME("GetBuiltinLoc"))
                            : nullptr);
        if (!builtin) {
            if (!cache) RaiseNotInitialised();
            return -1;
        }
        // Without a builtin location no secondary scan is run. The item is reported as done, so it
        // leaves the queue, but the cache is not told and the completed count is not raised.
        if (builtin.get() == Py_None) {
            Py_XSETREF(self->fActiveScanItem, Py_NewRef(Py_None));
            return 0;
        }
        result = whole ? CScanScheduler___DoSecondaryWholeFileScan(self, scan_item, end_time)
                       : CScanScheduler___DoSecondarySingleScopeScan(self, it.loc(), it.scope(),
                                                                     end_time);
    }
    if (result < 0) return -1;
    Py_XSETREF(self->fActiveScanItem, Py_NewRef(Py_None));
    // The cache is told and the count raised only for a scan that has ended. A scan spread over
    // three slices is therefore counted once, in the last of them.
    if (result) return 1;
    {
        PyRtRef cache(Py_XNewRef(self->_fInfoCache));
        PyRtRef r(cache ? CallMethodArgs(cache.get(), PYRT_NAME("FinishedWithScans"),
                                         {it.loc(), it.scope(), it.scan()})
                        : nullptr);
        if (!r) {
            if (!cache) RaiseNotInitialised();
            return -1;
        }
    }
    PyRtRef triple(PyTuple_Pack(3, it.loc(), it.scope(), it.scan()));
    PyRtRef counts(Py_XNewRef(self->_fScanTripleCompletedCount));
    if (!triple || !counts) return -1;
    // A count not there yet starts at the default dict's int(), 0.
    PyObject *n =
        PyDict_Check(counts.get()) ? PyDict_GetItemWithError(counts.get(), triple.get()) : nullptr;
    if (!n && PyErr_Occurred()) return -1;
    // For a dictionary the missing count is supplied here as 0, so nothing is stored before the
    // sum. Another kind of mapping is asked through its own lookup. A first completion stores 1,
    // the next one 2.
    PyRtRef held(n                            ? Py_NewRef(n)
                 : PyDict_Check(counts.get()) ? PyLong_FromLong(0)
                                              : PyObject_GetItem(counts.get(), triple.get()));
    PyRtRef one(held ? PyLong_FromLong(1) : nullptr);
    PyRtRef sum(one ? PyNumber_Add(held.get(), one.get()) : nullptr);
    if (!sum || PyObject_SetItem(counts.get(), triple.get(), sum.get()) < 0) return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// Primary scans

int CScanScheduler___DoPrimarySingleScopeScan(CScanScheduler *self, PyObject *scan_item,
                                              double end_time) {
    Item it;
    if (it.Read(scan_item) < 0) return -1;
    int instance = sd::IsInstanceScope(it.scope());
    if (instance < 0) return -1;
    // An instance scope has no scanner of its own: it is built in a single call, leaves no entry
    // in the live dictionary, and does none of the follow-up queueing below.
    if (instance) {
        PyRtRef t(PyFloat_FromDouble(end_time));
        PyRtRef r(
            t ? CScanScheduler_BuildInstanceScopeNoScanning(self, it.loc(), it.scope(), t.get())
              : nullptr);
        return r ? 0 : -1;
    }
    PyObject *live = SchedDict(self->__fActivePrimarySingleScopeSweepers);
    if (!live) return -1;
    // The dictionary is used again after the scanner has run, so it is held in case the
    // scheduler's field is replaced meanwhile.
    PyRtRef lhold(Py_NewRef(live));
    PyRtRef key(PyTuple_Pack(2, it.loc(), it.scope()));
    PyRtRef scanner(key ? LiveScanner(live, key.get()) : nullptr);
    if (!scanner) return -1;
    if (scanner.get() == Py_None) {
        // Only a new scanner gets here. An analysis that exists is brought up to date from the
        // cache before the scanner is made; when a live scanner is resumed, this step is not
        // repeated.
        PyRtRef ana(CScanScheduler___GetAnalysis(self, it.loc(), Py_False));
        if (!ana) return -1;
        if (ana.get() != Py_None) {
            PyRtRef r(PyObject_CallMethodNoArgs(ana.get(), PYRT_NAME("UpdateFromCache")));
            if (!r) return -1;
        }
        PyRtRef incomplete(IncompleteSet(self, it.loc()));
        PyObject *kw = incomplete ? ScannerKeywords() : nullptr;
        if (!kw) return -1;
        scanner.reset(NewScanner(PYRT_NAME("CSingleScopePrimaryScanner"), {it.loc(), it.scope()},
                                 kw, {incomplete.get(), self->fLog}));
        // Stored before the scan starts, so that a slice ending inside it leaves the scanner where
        // the next slice and ScanIsLive look for it.
        if (!scanner || PyDict_SetItem(live, key.get(), scanner.get()) < 0) return -1;
        int on = SchedLogHasOutput(self);
        // The arguments are built only when the log has output. In the test below, args being null
        // is an error only if on is positive.
        PyRtRef args(on > 0
                         ? Py_BuildValue("(sOO)", "starting primary scope scan: scope=%r, file=%r",
                                         it.scope(), it.loc())
                         : nullptr);
        if (on < 0 || (on && (!args || SchedLogArgs(self, args.get()) < 0))) return -1;
    }
    StateKind kind;
    int stop = RunScanner(self, scanner.get(), scan_item, end_time, &kind);
    if (stop) return stop;
    // Removed before the results are saved and queued, so a later ask for this scope makes a new
    // scanner rather than finding one that has ended.
    if (DelIgnoring(live, key.get()) < 0) return -1;
    PyRtRef kw(PyTuple_Pack(1, PYRT_NAME("can_write")));
    PyRtRef save(kw ? PyObject_GetAttr(scanner.get(), PYRT_NAME("SaveToInfoCache")) : nullptr);
    PyObject *argv[1] = {Py_False};
    // With zero positional arguments and one keyword name, this calls
    // SaveToInfoCache(can_write=False). Its result tells whether the record changed, and that
    // decides whether anything further is queued.
    PyRtRef changed(save ? PyObject_Vectorcall(save.get(), argv, 0, kw.get()) : nullptr);
    if (!changed) return -1;
    int on = SchedLogHasOutput(self);
    if (on < 0) return -1;
    if (on) {
        PyRtRef args(Py_BuildValue("(sOOO)",
                                   "finished primary scope scan: scope=%r, file=%r, changed=%s",
                                   it.scope(), it.loc(), changed.get()));
        if (!args || SchedLogArgs(self, args.get()) < 0) return -1;
    }
    int is_changed = PyObject_IsTrue(changed.get());
    if (is_changed < 0) return -1;
    // A changed record can affect three things, queued in this order: the files it imports, the
    // secondary scan of the same scope, and the primary scan of the instance scope of its class.
    // An unchanged record queues none of them, which stops the chain.
    if (is_changed) {
        PyRtRef record(PyObject_GetAttr(scanner.get(), PYRT_NAME("fInfo")));
        PyRtRef imports(record ? ImportInfos(record.get()) : nullptr);
        if (!imports) return -1;
        if (PyList_GET_SIZE(imports.get()) &&
            ImportEquivs(self, imports.get(), it.loc(), it.priority()) < 0)
            return -1;
        if (QueueSecondaryPair(self, it.loc(), it.scope(), 0, Py_None) < 0) return -1;
        PyRtRef inst(InstanceScopeFor(scanner.get(), it.scope()));
        if (!inst) return -1;
        if (inst.get() != Py_None) {
            PyRtRef pairs(OnePairList(it.loc(), inst.get()));
            if (!pairs || QueuePrimaryPairs(self, pairs.get(), 1, Py_None) < 0) return -1;
        }
    }
    return Destroy(scanner.get()) < 0 ? -1 : 0;
}

int CScanScheduler___DoPrimaryWholeFileScan(CScanScheduler *self, PyObject *scan_item,
                                            double end_time) {
    Item it;
    if (it.Read(scan_item) < 0) return -1;
    PyRtRef singletons(Py_XNewRef(self->fSingletons));
    // Looked up before any scanning, although it is needed only for the secondary locations at the
    // end, so a failure shows before work is done.
    PyRtRef mgr(singletons ? PyObject_GetAttr(singletons.get(), PYRT_NAME("fAnalysisMgr"))
                           : nullptr);
    if (!mgr) {
        if (!singletons) RaiseNotInitialised();
        return -1;
    }
    PyObject *live = SchedDict(self->__fActivePrimaryWholeFileScanners);
    if (!live) return -1;
    PyRtRef lhold(Py_NewRef(live));
    PyRtRef scanner(LiveScanner(live, it.loc()));
    if (!scanner) return -1;
    if (scanner.get() == Py_None) {
        PyRtRef incomplete(IncompleteSet(self, it.loc()));
        PyObject *kw = incomplete ? ScannerKeywords() : nullptr;
        if (!kw) return -1;
        scanner.reset(NewScanner(PYRT_NAME("CWholeFilePrimaryScanner"), {it.loc(), it.scan()}, kw,
                                 {incomplete.get(), self->fLog}));
        if (!scanner || PyDict_SetItem(live, it.loc(), scanner.get()) < 0) return -1;
        if (SchedLog(self, "Starting primary whole file scan: %r", it.loc()) < 0) return -1;
    }
    StateKind kind;
    int stop = RunScanner(self, scanner.get(), scan_item, end_time, &kind);
    if (stop) return stop;
    // What follows a finished scan (the imports to follow, read back from
    // the database once the records are written: all of a huge file's rows)
    // waits for the next slice when this one is over. The scanner stays
    // live, and a finished scanner's Scan answers at once.
    if (kind == kFinished && qo::OutOfTime(end_time)) return PyErr_Occurred() ? -1 : 1;
    if (SchedLog(self, "Finished primary whole file scan: %r", it.loc()) < 0) return -1;
    if (DelIgnoring(live, it.loc()) < 0 || Destroy(scanner.get()) < 0) return -1;
    // An abandoned scan has been removed and destroyed like a finished one and counts as done, but
    // it queues no imports, secondary locations or secondary scan.
    if (kind == kAbandoned) return 0;
    {
        PyRtRef by_loc(Py_XNewRef(self->_fIncompleteScansByLoc));
        // Uses get so that looking does not create an entry, as indexing would. An empty set is
        // dropped; one that still has members stays for the scans that it lists.
        PyRtRef set(by_loc ? CallMethodArgs(by_loc.get(), PYRT_NAME("get"), {it.loc()}) : nullptr);
        if (!set) return -1;
        if (set.get() != Py_None) {
            Py_ssize_t n = PyObject_Length(set.get());
            if (n < 0 || (n == 0 && PyObject_DelItem(by_loc.get(), it.loc()) < 0)) return -1;
        }
    }
    {
        PyRtRef cache(Py_XNewRef(self->_fInfoCache));
        PyRtRef locs(cache ? PyList_New(1) : nullptr);
        if (!locs) {
            if (!cache) RaiseNotInitialised();
            return -1;
        }
        PyList_SET_ITEM(locs.get(), 0, Py_NewRef(it.loc()));
        PyRtRef imports(CallMethodArgs(cache.get(), PYRT_NAME("GetAllImports"), {locs.get()}));
        PyRtRef seq(imports ? PySequence_Fast(imports.get(), "imports") : nullptr);
        PyRtRef texts(seq ? PyList_New(0) : nullptr);
        if (!texts) return -1;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
            PyObject *e = PySequence_Fast_GET_ITEM(seq.get(), i);
            Py_ssize_t n = PyObject_Length(e);
            // Only the last element of each import entry is passed on. For an entry (a, b, c) that
            // is c. An empty entry has no last element and raises IndexError, as indexing a tuple
            // in Python would.
            PyRtRef lastm(n > 0 ? PySequence_GetItem(e, n - 1) : nullptr);
            if (!lastm) {
                if (n == 0) PyErr_SetString(PyExc_IndexError, "tuple index out of range");
                return -1;
            }
            if (PyList_Append(texts.get(), lastm.get()) < 0) return -1;
        }
        if (ImportEquivs(self, texts.get(), it.loc(), it.priority()) < 0) return -1;
    }
    {
        PyRtRef factory(PyObject_GetAttr(mgr.get(), PYRT_NAME("fAnalysisFactory")));
        PyRtRef secondary(
            factory ? CallMethodArgs(factory.get(), PYRT_NAME("GetSecondaryLocations"), {it.loc()})
                    : nullptr);
        if (!secondary) return -1;
        int any = PyObject_IsTrue(secondary.get());
        if (any < 0) return -1;
        if (any) {
            PyRtRef pairs(PyList_New(0));
            PyRtRef iter(pairs ? PyObject_GetIter(secondary.get()) : nullptr);
            if (!iter) return -1;
            // PyIter_Next returns null both at the end and on an error, so the loop is followed by
            // a PyErr_Occurred test before the pairs are used.
            while (PyObject *loc = PyIter_Next(iter.get())) {
                PyRtRef hold(loc);
                PyRtRef pair(PyTuple_Pack(2, loc, Wildcard()));
                if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return -1;
            }
            // Each secondary location gets a primary whole file scan of its own, at the priority
            // of the item that led to it.
            if (PyErr_Occurred() || QueuePrimaryPairs(self, pairs.get(), 1, it.priority()) < 0)
                return -1;
        }
    }
    // Queued last, once the imports and secondary locations are in place. It asks for the whole
    // file secondary scan of this file at the item's own priority.
    return QueueSecondaryPair(self, it.loc(), Wildcard(), 1, it.priority()) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Secondary scans

int CScanScheduler___DoSecondaryWholeFileScan(CScanScheduler *self, PyObject *scan_item,
                                              double end_time) {
    Item it;
    if (it.Read(scan_item) < 0) return -1;
    // Zero means that derived info is not wanted for this file. It is returned as done, so the
    // item leaves the queue without a scanner being made.
    int want = WantDerivedInfo(self, it.loc());
    if (want <= 0) return want;
    PyObject *live = SchedDict(self->__fActiveSecondaryWholeFileScanners);
    if (!live) return -1;
    PyRtRef lhold(Py_NewRef(live));
    PyRtRef scanner(LiveScanner(live, it.loc()));
    if (!scanner) return -1;
    if (scanner.get() == Py_None) {
        scanner.reset(
            NewScanner(PYRT_NAME("CWholeFileSecondaryScanner"), {it.loc(), it.scan(), self->fLog}));
        if (!scanner || PyDict_SetItem(live, it.loc(), scanner.get()) < 0) return -1;
        if (SchedLog(self, "Starting secondary whole file scan: %r", it.loc()) < 0) return -1;
    } else if (ss::CWholeFileSecondaryScanner_Type &&
               !PyObject_TypeCheck(scanner.get(), ss::CWholeFileSecondaryScanner_Type)) {
        // Reached only for a scanner found in the live dictionary, as a new one has just been made
        // from the class looked up. The check is left out while the type pointer is null.
        return PyRt_RaiseCannotConvert(scanner.get(), ss::CWholeFileSecondaryScanner_Type);
    }
    StateKind kind;
    // No item is passed, so a secondary scanner that waits for data is not parked: the slice
    // stops, the scanner stays live and the item stays in the queue.
    int stop = RunScanner(self, scanner.get(), nullptr, end_time, &kind);
    if (stop) return stop;
    if (SchedLog(self, "Finished secondary whole file scan: %r", it.loc()) < 0) return -1;
    if (DelIgnoring(live, it.loc()) < 0) return -1;
    return Destroy(scanner.get()) < 0 ? -1 : 0;
}

int CScanScheduler___DoSecondarySingleScopeScan(CScanScheduler *self, PyObject *loc,
                                                PyObject *scope_name, double end_time) {
    int want = WantDerivedInfo(self, loc);
    if (want <= 0) return want;
    PyRtRef cache(Py_XNewRef(self->_fInfoCache));
    PyRtRef record(cache
                       ? CallMethodArgs(cache.get(), PYRT_NAME("GetScopeRecord"), {loc, scope_name})
                       : nullptr);
    if (!record) {
        if (!cache) RaiseNotInitialised();
        return -1;
    }
    // The scope has no record, so there is nothing to derive from; the item counts as done. The
    // record is fetched in every slice, but a live scanner goes on with the one it was made with.
    if (record.get() == Py_None) return 0;
    PyObject *live = SchedDict(self->__fActiveSecondarySingleScopeSweepers);
    if (!live) return -1;
    PyRtRef lhold(Py_NewRef(live));
    PyRtRef key(PyTuple_Pack(2, loc, scope_name));
    PyRtRef scanner(key ? LiveScanner(live, key.get()) : nullptr);
    if (!scanner) return -1;
    if (scanner.get() == Py_None) {
        // This scanner is made from the record rather than from loc and scope, though it is stored
        // under (loc, scope) like the primary one, which is the key that ScanIsLive uses.
        scanner.reset(NewScanner(PYRT_NAME("CSingleScopeSecondaryScanner"),
                                 {record.get(), self->fLog, Py_None, self->fAnaMgr}));
        if (!scanner || PyDict_SetItem(live, key.get(), scanner.get()) < 0) return -1;
    }
    StateKind kind;
    int stop = RunScanner(self, scanner.get(), nullptr, end_time, &kind);
    if (stop) return stop;
    if (Destroy(scanner.get()) < 0) return -1;
    return DelIgnoring(live, key.get()) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Waiting for a scanner's data

namespace {

// cb_state_change closes over (scheduler, scan item, [handler record]).
PyObject *cb_state_change(PyObject *closure, PyObject *const *a) {
    // The closure tuple owns the scheduler, the item and the holder list, so these borrowed
    // pointers stay valid while the handler is being called. The item goes back to the queue first
    // and the idle call is scheduled second, so the slice that follows can find it.
    auto *self = reinterpret_cast<CScanScheduler *>(PyTuple_GET_ITEM(closure, 0));
    PyObject *item = PyTuple_GET_ITEM(closure, 1);
    PyObject *holder = PyTuple_GET_ITEM(closure, 2);
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    PyRtRef qhold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    PyRtRef r(_CScanQueue_FinishedWaitingForData(q, item));
    if (!r) return nullptr;
    r.reset(CScanScheduler__ScheduleIdle(self));
    if (!r) return nullptr;
    PyRtRef record(PySequence_GetItem(holder, 0));
    if (!record) return nullptr;
    // The holder still has None if the signal arrives while the handler is being connected, before
    // the record is known. There is then nothing to hand to disconnect.
    if (record.get() != Py_None) {
        r.reset(CallMethodArgs(a[0], PYRT_NAME("disconnect"), {record.get()}));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

PyRtFunctionDef kStateChangeDef =
    PYRT_FUNC_GIVEN("cb_state_change", "scanner", cb_state_change, "", PYRT_GIVEN_POSITIONAL);

}  // namespace

PyObject *CScanScheduler_WaitForScannerToBeReady(CScanScheduler *self, PyObject *scanner,
                                                 PyObject *scan_item) {
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    PyRtRef qhold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    // The item is parked before the handler is connected. In the other order a state change could
    // arrive first, and the item would then be parked after its wake-up had gone by.
    PyRtRef r(_CScanQueue_StartWaitingForData(q, scan_item));
    if (!r) return nullptr;
    // A list of one serves as a cell that can be changed: the handler must exist before it can be
    // connected, but the record it needs for disconnecting comes only from that connection.
    PyRtRef holder(PyList_New(1));
    if (!holder) return nullptr;
    PyList_SET_ITEM(holder.get(), 0, Py_NewRef(Py_None));
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyRtRef closure(PyTuple_Pack(3, me, scan_item, holder.get()));
    PyRtRef handler(closure ? PyRt_NewFunction(&kStateChangeDef, closure.get(),
                                               PYRT_NAME("duvadera.scanscheduler"))
                            : nullptr);
    PyRtRef name(handler ? PyUnicode_InternFromString("scan-state-changed") : nullptr);
    PyRtRef record(name ? CallMethodArgs(scanner, PYRT_NAME("connect_while_alive"),
                                         {name.get(), handler.get(), me})
                        : nullptr);
    // PyList_SetItem takes over the record, even if it fails, and releases the None it replaces.
    // From here on the handler can disconnect itself when it is called.
    if (!record || PyList_SetItem(holder.get(), 0, record.release()) < 0) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace duvadera::scanscheduler
