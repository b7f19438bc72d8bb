// The scheduler's whole-file checks against the scans recorded for each
// file's modification time, the times themselves, and the queueing of the
// modules that scanned files import.
#include "duvadera/scanscheduler/schedsupport.h"

namespace duvadera::scanscheduler {

namespace qo = duvadera::_quickops;
namespace sd = duvadera::symboldata;

namespace {

PyObject *Wildcard() {
    return PYRT_NAME("*");
}

// The times of the locations of a list (steps 1 to 3 of __GetModtimeDict).
PyObject *GatherTimes(CScanScheduler *self, PyObject *loc_seq) {
    PyRtRef times(PyDict_New());
    PyRtRef without(times ? PyList_New(0) : nullptr);
    PyRtRef it(without ? PyObject_GetIter(loc_seq) : nullptr);
    if (!it) return nullptr;
    while (PyObject *loc = PyIter_Next(it.get())) {
        PyRtRef hold(loc);
        PyRtRef buffer(CacheBuffer(self, loc));
        if (!buffer) return nullptr;
        if (buffer.get() == Py_None) {
            if (PyList_Append(without.get(), loc) < 0) return nullptr;
            continue;
        }
        PyRtRef modified(PyObject_CallMethodNoArgs(buffer.get(), PYRT_NAME("IsModified")));
        int is = modified ? PyObject_IsTrue(modified.get()) : -1;
        if (is < 0) return nullptr;
        // A buffer with unsaved changes gets -2 in place of a time. As this is not 0,
        // __CheckWholeFiles still counts the file as existing.
        PyRtRef t(is ? PyLong_FromLong(-2)
                     : PyObject_CallMethodNoArgs(buffer.get(), PYRT_NAME("_GetLastKnownModTime")));
        if (!t || PyDict_SetItem(times.get(), loc, t.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(without.get());
    PyRtRef answers(PyList_New(n));
    PyRtRef cache(Py_XNewRef(self->_fInfoCache));
    // Two failures share this line: a missing info cache raises the not-initialised error, while a
    // failed list has already set its own exception.
    if (!answers || !cache) return cache ? nullptr : RaiseNotInitialised();
    // The answers are all collected before the first is stored, so a failing GetDiskMTime ends the
    // call with no disk time entered.
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *t = CallMethodArgs(cache.get(), PYRT_NAME("GetDiskMTime"),
                                     {PyList_GET_ITEM(without.get(), i)});
        if (!t) return nullptr;
        PyList_SET_ITEM(answers.get(), i, t);
    }
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyDict_SetItem(times.get(), PyList_GET_ITEM(without.get(), i),
                           PyList_GET_ITEM(answers.get(), i)) < 0)
            return nullptr;
    return times.release();
}

int EmitTimes(CScanScheduler *self, PyObject *times) {
    return SchedEmit(self, "modtimes-updated", {times});
}

// The batch's priority of a location, kBackgroundPriority when missing.
PyObject *BatchPriority(PyObject *batch, PyObject *loc) {
    PyObject *p = PyDict_GetItemWithError(batch, loc);
    if (p) return Py_NewRef(p);
    return PyErr_Occurred() ? nullptr : PyLong_FromLong(kBackgroundPriority);
}

PyObject *PopBatch(_CScanQueue *q) {
    return _CScanQueue_PopWholeFilesToCheck(q, nullptr);
}

// Whether the text of scans done names a scan.
int ScanDone(PyObject *done, PyObject *scan_name) {
    if (!PyUnicode_Check(done)) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "unicode", Py_TYPE(done)->tp_name);
        return -1;
    }
    // The finished scans come as one text, so this is a substring test, not a lookup in a list of
    // names.
    return PySequence_Contains(done, scan_name);
}

// Queues again the scans of a file whose records are marked as needing them:
// its scans being done leaves every other queued scan of it out, not those.
int RequeueMarked(CScanScheduler *self, _CScanQueue *q, PyObject *loc, PyObject *priority) {
    PyRtRef triples(NeedsScanTriples(self, loc));
    PyRtRef list(triples ? PySequence_List(triples.get()) : nullptr);
    if (!list) return -1;
    if (PyList_GET_SIZE(list.get()) == 0) return 0;
    PyRtRef primary(ManagerAttr(self, PYRT_NAME("fPrimaryScanName")));
    PyRtRef derived(primary ? ManagerAttr(self, PYRT_NAME("fDerivedScanName")) : nullptr);
    PyRtRef prim_pairs(derived ? PyList_New(0) : nullptr);
    PyRtRef sec_pairs(prim_pairs ? PyList_New(0) : nullptr);
    if (!sec_pairs) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        PyObject *t = PyList_GET_ITEM(list.get(), i);
        if (!PyTuple_Check(t) || PyTuple_GET_SIZE(t) != 3)
            return PyRt_RaiseExpected("(location, scope name, scan name)", t);
        PyObject *scan = PyTuple_GET_ITEM(t, 2);
        int is_primary = PyObject_RichCompareBool(scan, primary.get(), Py_EQ);
        // An error in the first comparison gives -1, which is truthy, so the second is not run
        // with an exception pending. The next line then reports it.
        int is_derived = is_primary ? 0 : PyObject_RichCompareBool(scan, derived.get(), Py_EQ);
        if (is_primary < 0 || is_derived < 0) return -1;
        if (!is_primary && !is_derived) continue;
        // The pair is built with the caller's location; of the triple only the scope and scan
        // names are used.
        PyRtRef pair(PyTuple_Pack(2, loc, PyTuple_GET_ITEM(t, 1)));
        if (!pair || PyList_Append(is_primary ? prim_pairs.get() : sec_pairs.get(), pair.get()) < 0)
            return -1;
    }
    if (PyList_GET_SIZE(prim_pairs.get())) {
        // Not checked again: the check would drop them once more.
        _CScanQueue_AddScanPairs_opt opt = {2, priority, 0};
        PyRtRef r(_CScanQueue_AddScanPairs(q, prim_pairs.get(), primary.get(), &opt));
        if (!r) return -1;
    }
    if (PyList_GET_SIZE(sec_pairs.get())) {
        CScanScheduler_AddPairsToSecondaryQueue_opt opt = {2, 0, priority};
        PyRtRef r(CScanScheduler_AddPairsToSecondaryQueue(self, sec_pairs.get(), &opt));
        if (!r) return -1;
    }
    return 0;
}

}  // namespace

// Gathers the times and announces them with "modtimes-updated" before returning. Listeners get the
// same dict object that the caller receives.
PyObject *CScanScheduler___GetModtimeDict(CScanScheduler *self, PyObject *loc_seq) {
    PyRtRef times(GatherTimes(self, loc_seq));
    if (!times || EmitTimes(self, times.get()) < 0) return nullptr;
    return times.release();
}

// Works through the waiting checks batch by batch: reads the times, drops the queued scans of
// files that are up to date or gone, and queues the files that up-to-date ones import. Returns 0
// when nothing is left to check, 1 when time ran out, -1 on error.
int CScanScheduler___CheckWholeFiles(CScanScheduler *self, double end_time) {
    _CScanQueue *q = SchedQueue(self);
    if (!q) return -1;
    // The calls below can run Python code that replaces the scheduler's queue, so this one is held
    // until the end.
    PyRtRef qhold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    PyRtRef batch_list(PopBatch(q));
    if (!batch_list) return -1;
    while (batch_list.get() != Py_None) {
        PyRtRef batch(PyDict_New());
        // The batch arrives as pairs of location and priority. Should a location occur twice, the
        // later pair wins.
        if (!batch || PyDict_MergeFromSeq2(batch.get(), batch_list.get(), 1) < 0) return -1;
        if (SchedLog(self, "Checking whole files: %r", batch.get()) < 0) return -1;
        PyRtRef locs(PyDict_Keys(batch.get()));
        PyRtRef times(locs ? CScanScheduler___GetModtimeDict(self, locs.get()) : nullptr);
        PyRtRef existing(times ? PyDict_New() : nullptr);
        PyRtRef missing(existing ? PyList_New(0) : nullptr);
        PyObject *mtimes = missing ? SchedDict(self->_fMTimeAtLastWholeFileCheck) : nullptr;
        if (!mtimes) return -1;
        PyRtRef items(PyDict_Items(times.get()));
        PyRtRef zero(items ? PyLong_FromLong(0) : nullptr);
        if (!zero) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject *loc = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
            PyObject *t = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
            // The time is recorded before any imports are followed. AddImportEquivsToQueue
            // compares with it, so a file checked in this batch is not queued again as another
            // file's import unless its time has changed since.
            if (PyDict_SetItem(mtimes, loc, t) < 0) return -1;
            // A time of 0 stands for a file that is not there. It is still recorded, but the file
            // goes to `missing` and is not asked about in the cache.
            int gone = PyObject_RichCompareBool(t, zero.get(), Py_EQ);
            if (gone < 0) return -1;
            if (gone ? PyList_Append(missing.get(), loc) < 0
                     : PyDict_SetItem(existing.get(), loc, t) < 0)
                return -1;
        }
        PyRtRef cache(Py_XNewRef(self->_fInfoCache));
        if (!cache) {
            RaiseNotInitialised();
            return -1;
        }
        PyRtRef done(CallMethodArgs(cache.get(), PYRT_NAME("GetScansDoneForMultipleFiles"),
                                    {existing.get()}));
        if (!done || SchedLog(self, "__CheckWholeFiles scans_done_dict: %r", done.get()) < 0)
            return -1;
        PyRtRef primary(ManagerAttr(self, PYRT_NAME("fPrimaryScanName")));
        PyRtRef derived(primary ? ManagerAttr(self, PYRT_NAME("fDerivedScanName")) : nullptr);
        PyRtRef up_to_date(derived ? PyList_New(0) : nullptr);
        PyRtRef done_items(up_to_date ? PyMapping_Items(done.get()) : nullptr);
        if (!done_items) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(done_items.get()); ++i) {
            PyObject *loc = PyTuple_GET_ITEM(PyList_GET_ITEM(done_items.get(), i), 0);
            PyObject *text = PyTuple_GET_ITEM(PyList_GET_ITEM(done_items.get(), i), 1);
            int has_primary = ScanDone(text, primary.get());
            if (has_primary < 0) return -1;
            // Without a finished primary scan the file is left as it is: its queued scans stay in
            // the queue and its imports are not followed here.
            if (!has_primary) continue;
            if (PyList_Append(up_to_date.get(), loc) < 0) return -1;
            PyRtRef one(PyList_New(1));
            if (!one) return -1;
            PyList_SET_ITEM(one.get(), 0, Py_NewRef(loc));
            // The primary scan is done for the recorded time, so whatever is still queued for the
            // file is dropped first, and only scans marked as needed are put back.
            PyRtRef r(_CScanQueue_RemoveAllForLocations(q, one.get(), nullptr));
            PyRtRef prio(r ? BatchPriority(batch.get(), loc) : nullptr);
            if (!prio || RequeueMarked(self, q, loc, prio.get()) < 0) return -1;
            int has_derived = ScanDone(text, derived.get());
            if (has_derived < 0) return -1;
            // The derived scan is queued for the whole file only when it has not been done and the
            // location wants it. It keeps the priority the check had.
            if (has_derived) continue;
            int want = WantDerivedInfo(self, loc);
            if (want < 0) return -1;
            if (!want) continue;
            PyRtRef pair(PyTuple_Pack(2, loc, Wildcard()));
            PyRtRef pairs(pair ? PyList_New(1) : nullptr);
            if (!pairs) return -1;
            PyList_SET_ITEM(pairs.get(), 0, pair.release());
            CScanScheduler_AddPairsToSecondaryQueue_opt opt = {2, 0, prio.get()};
            r.reset(CScanScheduler_AddPairsToSecondaryQueue(self, pairs.get(), &opt));
            if (!r) return -1;
        }
        {
            // Scans of files that no longer exist would find nothing to read, so they are removed
            // as well.
            PyRtRef r(_CScanQueue_RemoveAllForLocations(q, missing.get(), nullptr));
            if (!r) return -1;
        }
        // Files whose primary scan is done will not have it run again here, so their imports are
        // taken from the cache's records.
        PyRtRef imports(
            CallMethodArgs(cache.get(), PYRT_NAME("GetAllImports"), {up_to_date.get()}));
        PyRtRef groups(imports ? PyDict_New() : nullptr);
        PyRtRef it(groups ? PyObject_GetIter(imports.get()) : nullptr);
        if (!it) return -1;
        while (PyObject *entry = PyIter_Next(it.get())) {
            PyRtRef hold(entry);
            PyRtRef seq(PySequence_Fast(entry, "cannot unpack non-iterable object"));
            if (!seq) return -1;
            if (PySequence_Fast_GET_SIZE(seq.get()) != 3)
                return RaiseUnpackCount(PySequence_Fast_GET_SIZE(seq.get()), 3);
            // Each entry must have three items. The first is the importing file and the third the
            // import text; the middle one is not used.
            PyObject *loc = PySequence_Fast_GET_ITEM(seq.get(), 0);
            PyObject *text = PySequence_Fast_GET_ITEM(seq.get(), 2);
            PyRtRef prio(BatchPriority(batch.get(), loc));
            PyRtRef dir(prio ? PyObject_CallMethodNoArgs(loc, PYRT_NAME("GetParentDir")) : nullptr);
            // Import texts are grouped by directory and priority, so each group needs one search.
            // Two files of one directory with priority 3 share a set; if one of them had priority
            // 5 there would be two sets.
            PyRtRef key(dir ? PyTuple_Pack(2, dir.get(), prio.get()) : nullptr);
            if (!key) return -1;
            PyObject *set = PyDict_GetItemWithError(groups.get(), key.get());
            if (!set) {
                if (PyErr_Occurred()) return -1;
                PyRtRef fresh(PySet_New(nullptr));
                if (!fresh || PyDict_SetItem(groups.get(), key.get(), fresh.get()) < 0) return -1;
                // `groups` now owns the set, so the borrowed pointer outlives `fresh`.
                set = fresh.get();
            }
            if (PySet_Add(set, text) < 0) return -1;
        }
        if (PyErr_Occurred()) return -1;
        Py_ssize_t pos = 0;
        PyObject *key, *set;
        while (PyDict_Next(groups.get(), &pos, &key, &set)) {
            // Key and set are borrowed from the dict, so they are held while the call runs Python
            // code. The loop itself must not add to or remove from `groups`, as PyDict_Next does
            // not allow that.
            PyRtRef k(Py_NewRef(key)), s(Py_NewRef(set));
            PyRtRef r(CScanScheduler_AddImportEquivsToQueue(
                self, s.get(), PyTuple_GET_ITEM(k.get(), 0), PyTuple_GET_ITEM(k.get(), 1)));
            if (!r) return -1;
        }
        // Time is looked at only after a batch is complete, because its locations have already
        // been popped and would otherwise go unchecked. At least one batch is therefore handled
        // even when `end_time` has passed at the start. OutOfTime can also raise, hence the test
        // for an exception.
        if (qo::OutOfTime(end_time)) return PyErr_Occurred() ? -1 : 1;
        batch_list.reset(PopBatch(q));
        if (!batch_list) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Times after an asynchronous inspection

namespace {

// process_modtimes closes over (scheduler, loc_seq, completion_cb).
PyObject *process_modtimes(PyObject *closure, PyObject *const *a) {
    auto *self = reinterpret_cast<CScanScheduler *>(PyTuple_GET_ITEM(closure, 0));
    PyObject *loc_seq = PyTuple_GET_ITEM(closure, 1);
    PyObject *cb = PyTuple_GET_ITEM(closure, 2);
    int abort = PyObject_IsTrue(a[0]);
    if (abort < 0) return nullptr;
    if (abort) {
        PyRtRef text(PyObject_Str(loc_seq));
        PyRtRef line(
            text ? PyUnicode_FromFormat(
                       "Skipping modtime processing due to remote agent abort: %U\n", text.get())
                 : nullptr);
        if (!line) return nullptr;
        // `sys.stdout` can be missing or None, for instance in a process without a console; the
        // message is then left out.
        PyObject *out = PySys_GetObject("stdout");
        if (out && out != Py_None && PyFile_WriteObject(line.get(), out, Py_PRINT_RAW) < 0)
            return nullptr;
        Py_RETURN_NONE;
    }
    PyRtRef times(GatherTimes(self, loc_seq));
    if (!times || EmitTimes(self, times.get()) < 0) return nullptr;
    PyRtRef r(PyObject_CallOneArg(cb, times.get()));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

PyRtFunctionDef kProcessModtimesDef =
    PYRT_FUNC_GIVEN("process_modtimes", "abort", process_modtimes, "", PYRT_GIVEN_POSITIONAL);

}  // namespace

// Returns None at once; the times reach the caller only through `completion_cb`. The closure keeps
// the scheduler, the locations and the callback alive until then. `loc_seq` is handed to the wait
// and walked again afterwards, so an iterator that can be used only once will not do. A null
// `force` counts as False.
PyObject *CScanScheduler_GetModtimes(CScanScheduler *self, PyObject *loc_seq,
                                     PyObject *completion_cb, PyObject *force) {
    PyRtRef closure(PyTuple_Pack(3, reinterpret_cast<PyObject *>(self), loc_seq, completion_cb));
    PyRtRef fn(closure ? PyRt_NewFunction(&kProcessModtimesDef, closure.get(),
                                          PYRT_NAME("duvadera.scanscheduler"))
                       : nullptr);
    PyObject *location = fn ? ModuleGlobal(PYRT_NAME("location")) : nullptr;
    PyRtRef r(location ? CallMethodArgs(location, PYRT_NAME("_WaitForInspectMultiple"),
                                        {loc_seq, fn.get(), force ? force : Py_False})
                       : nullptr);
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Found imports

namespace {

// Adds the module names one import or from-import info names.
int AddNamesOfInfo(PyObject *names, PyObject *info) {
    if (!PyBytes_Check(info)) return 0;
    const char *b = PyBytes_AS_STRING(info);
    Py_ssize_t n = PyBytes_GET_SIZE(info);
    char kind = n >= 2 && b[0] == ':' ? b[1] : '!';
    if (kind != 'p' && kind != 'f') return 0;
    // Bytes that are not valid UTF-8 become surrogates instead of raising, so one odd name does
    // not stop the whole walk.
    PyRtRef text(PyUnicode_DecodeUTF8(b + 2, n - 2, "surrogateescape"));
    if (!text) return -1;
    // A plain import is added as the full dotted name only, without its parents.
    if (kind == 'p') return PySet_Add(names, text.get());
    PyRtRef space(PyUnicode_FromString(" "));
    PyRtRef parts(space ? PyUnicode_Split(text.get(), space.get(), -1) : nullptr);
    if (!parts) return -1;
    Py_ssize_t np = PyList_GET_SIZE(parts.get());
    if (np >= 2 && PyUnicode_CompareWithASCIIString(PyList_GET_ITEM(parts.get(), 1), "*") == 0) {
        // Cuts the two bytes of the marker and the two of the trailing " *". For ":fos.path *" the
        // length is 11, so 11 - 4 = 7 bytes from offset 2 give "os.path".
        PyRtRef module(PyUnicode_DecodeUTF8(b + 2, n - 4 > 0 ? n - 4 : 0, "surrogateescape"));
        return module ? PySet_Add(names, module.get()) : -1;
    }
    PyRtRef full;
    PyObject *first = np == 2 ? PyList_GET_ITEM(parts.get(), 0) : nullptr;
    PyObject *second = np == 2 ? PyList_GET_ITEM(parts.get(), 1) : nullptr;
    // Anything but two non-empty parts becomes the empty string, which skips the loop below and
    // adds nothing.
    if (!first || PyUnicode_GET_LENGTH(first) == 0 || PyUnicode_GET_LENGTH(second) == 0)
        full.reset(PyUnicode_FromString(""));
    else if (PyUnicode_READ_CHAR(first, PyUnicode_GET_LENGTH(first) - 1) == '.')
        full.reset(PyUnicode_Concat(first, second));
    else
        full.reset(PyUnicode_FromFormat("%U.%U", first, second));
    // In "from a.b import c", c may be a module or just a name inside a.b, so "a.b.c" is added and
    // then each parent in turn. A module part ending in a dot is joined without another one: "."
    // and "x" give ".x". The walk ends at an empty name or at one made of dots alone.
    while (full && PyUnicode_GET_LENGTH(full.get()) > 0) {
        int dots = sd::AllDotsInSlice(full.get(), 0, PyUnicode_GET_LENGTH(full.get()));
        if (dots < 0) return -1;
        if (dots) return 0;
        if (PySet_Add(names, full.get()) < 0) return -1;
        full.reset(sd::ParentScopeName(full.get()));
    }
    return full ? 0 : -1;
}

}  // namespace

// Turns import texts into whole-file primary scans in four steps: collect the module names,
// resolve them to locations as seen from `dirloc`, drop files unchanged since their last check,
// and drop those already queued at least as well. `dirloc` must be ready, which is checked only
// with assertions on.
PyObject *CScanScheduler_AddImportEquivsToQueue(CScanScheduler *self, PyObject *imported_equivs,
                                                PyObject *dirloc, PyObject *priority) {
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    // The resolving and the signal below can run Python code, so the queue is held for the whole
    // call.
    PyRtRef qhold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    if (PyRt_AssertionsEnabled()) {
        int ready = _CScanQueue_IsTreeBranchReady(q, dirloc);
        if (ready < 0) return nullptr;
        if (!ready) {
            PyErr_SetNone(PyExc_AssertionError);
            return nullptr;
        }
    }
    if (!self->_fAnalyzeFoundImports) Py_RETURN_NONE;
    PyRtRef factory(ManagerAttr(self, PYRT_NAME("fAnalysisFactory")));
    PyRtRef names(factory ? PySet_New(nullptr) : nullptr);
    PyRtRef semi(names ? PyBytes_FromString(";") : nullptr);
    PyRtRef it(semi ? PyObject_GetIter(imported_equivs) : nullptr);
    if (!it) return nullptr;
    while (PyObject *equiv = PyIter_Next(it.get())) {
        PyRtRef hold(equiv);
        // One text can carry several infos, separated by semicolons.
        PyRtRef parts(sd::NonNestedSplit(equiv, semi.get(), nullptr));
        PyRtRef seq(parts ? PySequence_Fast(parts.get(), "split") : nullptr);
        if (!seq) return nullptr;
        for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(seq.get()); ++j)
            if (AddNamesOfInfo(names.get(), PySequence_Fast_GET_ITEM(seq.get(), j)) < 0)
                return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    if (PySet_GET_SIZE(names.get()) == 0) Py_RETURN_NONE;
    PyRtRef found(CallMethodArgs(factory.get(), PYRT_NAME("_FindPrimaryLocsForNames"),
                                 {names.get(), dirloc, Py_False}));
    PyRtRef locs(found ? PyList_New(0) : nullptr);
    PyRtRef fit(locs ? PyObject_GetIter(found.get()) : nullptr);
    if (!fit) return nullptr;
    while (PyObject *loc = PyIter_Next(fit.get())) {
        PyRtRef hold(loc);
        // A name that resolves to no file may come back as None.
        if (loc == Py_None) continue;
        // Readiness is asked for only once an asynchronous location has been seen by the queue. A
        // location that is not ready is left out, not parked.
        if (q->fAnyAsyncInspectLocation) {
            PyRtRef r(PyObject_CallMethodNoArgs(loc, PYRT_NAME("IsReady")));
            int ready = r ? PyObject_IsTrue(r.get()) : -1;
            if (ready < 0) return nullptr;
            if (!ready) continue;
        }
        if (PyList_Append(locs.get(), loc) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    // This also sends "modtimes-updated", even when no location was found and the dict is empty.
    PyRtRef times(CScanScheduler___GetModtimeDict(self, locs.get()));
    PyObject *mtimes = times ? SchedDict(self->_fMTimeAtLastWholeFileCheck) : nullptr;
    PyRtRef kept(mtimes ? PyList_New(0) : nullptr);
    if (!kept) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); ++i) {
        PyObject *loc = PyList_GET_ITEM(locs.get(), i);
        PyObject *t = PyDict_GetItemWithError(times.get(), loc);
        if (!t && PyErr_Occurred()) return nullptr;
        PyObject *seen = PyDict_GetItemWithError(mtimes, loc);
        if (!seen && PyErr_Occurred()) return nullptr;
        // A file is kept when its time differs from the one at its last whole-file check: 120
        // against a recorded 100 is kept, 100 against 100 is dropped. A file never checked
        // compares with None and is kept, as is one whose time is None.
        int keep = 1;
        if (t && t != Py_None) {
            PyRtRef th(Py_NewRef(t)), sh(Py_NewRef(seen ? seen : Py_None));
            keep = PyObject_RichCompareBool(th.get(), sh.get(), Py_NE);
            if (keep < 0) return nullptr;
        }
        if (keep && PyList_Append(kept.get(), loc) < 0) return nullptr;
    }
    if (PyList_GET_SIZE(kept.get()) == 0) Py_RETURN_NONE;
    PyRtRef primary(ManagerAttr(self, PYRT_NAME("fPrimaryScanName")));
    PyRtRef pairs(primary ? PyList_New(0) : nullptr);
    if (!pairs) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(kept.get()); ++i) {
        PyObject *loc = PyList_GET_ITEM(kept.get(), i);
        PyRtRef queued(_CScanQueue__FindScanPriority(q, loc, Wildcard(), primary.get()));
        if (!queued) return nullptr;
        int add = 1;
        if (queued.get() != Py_None) {
            // Only a strictly better priority is worth another listing. With "*" queued at 5 and 3
            // asked for, the file is added; queued at 3 already, it is skipped.
            add = PyObject_RichCompareBool(queued.get(), priority, Py_GT);
            if (add < 0) return nullptr;
        }
        if (!add) continue;
        PyRtRef pair(PyTuple_Pack(2, loc, Wildcard()));
        if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return nullptr;
    }
    // The list may be empty at this point, when every kept file was already queued well enough;
    // the call is made all the same and its result returned.
    CScanScheduler_AddPairsToPrimaryQueue_opt opt = {2, 0, priority};
    return CScanScheduler_AddPairsToPrimaryQueue(self, pairs.get(), &opt);
}

}  // namespace duvadera::scanscheduler
