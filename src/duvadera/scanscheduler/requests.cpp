// The scheduler's queuing of scan requests: needs-scan reports, primary and
// secondary pairs (with the helper process's share), the basic modules,
// parseable files, edit-line requeues and the helper-process tracking.
#include "duvadera/scanscheduler/schedsupport.h"

namespace duvadera::scanscheduler {

namespace {

// Unpacks a triple or a pair (exactly `n` items) into new references.
int Unpack(PyObject *item, Py_ssize_t n, PyObject **out) {
    // A list or tuple comes back as it is and any other iterable is copied into a list; a
    // non-iterable raises TypeError with this message.
    PyRtRef seq(PySequence_Fast(item, "cannot unpack non-iterable object"));
    if (!seq) return -1;
    Py_ssize_t got = PySequence_Fast_GET_SIZE(seq.get());
    // The count is checked before anything is written, so after a failure `out` holds no
    // references and the caller has nothing to release.
    if (got != n) return RaiseUnpackCount(got, n);
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = Py_NewRef(PySequence_Fast_GET_ITEM(seq.get(), i));
    return 0;
}

// Calls fn(loc, scope, scan) for each triple of an iterable; stops at the
// first failure (-1).
template <class Fn>
int ForEachTriple(PyObject *triples, Fn fn) {
    PyRtRef it(PyObject_GetIter(triples));
    if (!it) return -1;
    // PyIter_Next returns null both at the end and on an error, which is why the return after the
    // loop has to ask PyErr_Occurred.
    while (PyObject *item = PyIter_Next(it.get())) {
        PyRtRef hold(item);
        PyObject *t[3];
        if (Unpack(item, 3, t) < 0) return -1;
        // The three new references get owners before fn runs, so they are released on each way
        // out. fn sees borrowed pointers that last only for its own call and must take a reference
        // to whatever it keeps.
        PyRtRef loc(t[0]), scope(t[1]), scan(t[2]);
        if (fn(loc.get(), scope.get(), scan.get()) < 0) return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// A new two-item tuple that takes its own references to a and b; null with an exception set on
// failure, which callers have to test for.
PyObject *NewPair(PyObject *a, PyObject *b) {
    return PyTuple_Pack(2, a, b);
}

// The scope name that stands for a whole file. Callers use the result as borrowed: they pass it
// straight to a comparison or a tuple and do not release it.
PyObject *Wildcard() {
    return PYRT_NAME("*");
}

// The queue's AddScanPairs with an explicit priority.
PyObject *QueuePairs(CScanScheduler *self, PyObject *pairs, PyObject *scan_name, PyObject *priority,
                     int add_to_check) {
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    // The extra reference keeps the queue alive for the length of the call, even if the
    // scheduler's field is changed by code that runs during it.
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    _CScanQueue_AddScanPairs_opt opt = {2, priority, add_to_check};
    return _CScanQueue_AddScanPairs(q, pairs, scan_name, &opt);
}

// Whether `priority` is the record cache's priority of a rescan.
int IsRescanPriority(PyObject *priority) {
    if (!PyLong_Check(priority)) return 0;
    Py_ssize_t p = PyLong_AsSsize_t(priority);
    // -1 is also a legal value, so only -1 together with a pending exception means the conversion
    // failed. An integer too large for Py_ssize_t is then simply not the rescan priority, and its
    // OverflowError must not leak out of a yes/no test.
    if (p == -1 && PyErr_Occurred()) {
        PyRt_ClearError();
        return 0;
    }
    return p == kReaderRescanPriority;
}

// Takes out of `triples` the derived rescans that a running rescan asks
// for and the queue does not hold yet: they wait in _fDeferredRescans. A new
// reference to the triples left.
PyObject *HoldRescansOfRescan(CScanScheduler *self, PyObject *triples, PyObject *priority,
                              PyObject *derived) {
    PyRtRef active(Py_XNewRef(self->fActiveScanItem));
    int rescans = IsRescanPriority(priority);
    // Outside a running rescan nothing is held back: the caller gets a new reference to the same
    // object, not a copy.
    if (!rescans || !active || active.get() == Py_None) return Py_NewRef(triples);
    PyObject *f[4];
    if (ScanItemFields(active.get(), f) < 0) return nullptr;
    PyRtRef active_loc(f[0]), active_scope(f[1]), active_scan(f[2]), active_prio(f[3]);
    // Both sides must be at the rescan priority: the request, tested above, and the scan now
    // running. An ordinary scan's follow-ups go to the queue at once.
    if (!IsRescanPriority(active_prio.get())) return Py_NewRef(triples);
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    PyRtRef qhold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    PyRtRef left(PyList_New(0));
    if (!left) return nullptr;
    // Each triple ends in one of three ways: kept in `left`, held for later, or dropped because
    // derived information is not wanted for its location. For example, with (a, "*", primary), (a,
    // f, derived) already pending and (b, g, derived) not pending, the first two stay in `left`
    // and the third goes under b in _fDeferredRescans.
    int rc = ForEachTriple(triples, [&](PyObject *loc, PyObject *scope, PyObject *scan) {
        PyRtRef triple(PyTuple_Pack(3, loc, scope, scan));
        if (!triple) return -1;
        int is_derived = PyObject_RichCompareBool(scan, derived, Py_EQ);
        if (is_derived <= 0) return is_derived < 0 ? -1 : PyList_Append(left.get(), triple.get());
        // One the queue holds runs where it stands.
        PyRtRef pending(_CScanQueue__FindScanPriority(q, loc, scope, scan));
        if (!pending) return -1;
        if (pending.get() != Py_None) return PyList_Append(left.get(), triple.get());
        // Zero means the location wants no derived information; returning it leaves the triple out
        // of both places and lets the walk go on.
        int want = WantDerivedInfo(self, loc);
        return want <= 0 ? want : CScanScheduler_HoldRescan(self, loc, scope);
    });
    return rc < 0 ? nullptr : left.release();
}

}  // namespace

// The triples pass through stages whose order matters: live whole-file walks take what they will
// cover, the priority is settled, derived rescans of a rescan are held back, and what is left is
// grouped by scan name and queued. The triples are walked more than once, so needs_scan_added must
// be a collection and not a one-shot iterator.
PyObject *CScanScheduler__CB_NeedsScanAdded(CScanScheduler *self, PyObject *info_cache,
                                            PyObject *needs_scan_added, PyObject *priority) {
    (void)info_cache;
    if (SchedDestroyed(self)) Py_RETURN_NONE;
    PyRtRef derived(ManagerAttr(self, PYRT_NAME("fDerivedScanName")));
    if (!derived) return nullptr;
    PyRtRef triples(Py_NewRef(needs_scan_added));
    // A strong reference, taken before the calls below can run Python code that changes the active
    // item; the priority is read from it later.
    PyRtRef active(Py_XNewRef(self->fActiveScanItem));
    // A scope of a file whose whole-file derived walk has begun goes to that
    // walk, whether or not the walk is the scan running now: queued beside
    // it, the scope would count as covered by the walk's pending item, and
    // the walk, past that scope, would not scan it again.
    PyObject *scanners = SchedDict(self->__fActiveSecondaryWholeFileScanners);
    if (!scanners) return nullptr;
    if (PyDict_GET_SIZE(scanners) != 0) {
        // Locations are gathered first and filtered afterwards, because filtering replaces
        // `triples` and must not happen while it is being walked. Each location is listed once:
        // three derived triples of a and one of b, with a walk only on a, lead to a single
        // FilterNeedsScan call.
        PyRtRef locs(PyList_New(0));
        if (!locs) return nullptr;
        int rc = ForEachTriple(triples.get(), [&](PyObject *loc, PyObject *, PyObject *scan) {
            int is_derived = PyObject_RichCompareBool(scan, derived.get(), Py_EQ);
            if (is_derived <= 0) return is_derived;
            int live = PyDict_Contains(scanners, loc);
            if (live <= 0) return live;
            int listed = PySequence_Contains(locs.get(), loc);
            if (listed != 0) return listed < 0 ? -1 : 0;
            return PyList_Append(locs.get(), loc);
        });
        if (rc < 0) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); ++i) {
            // Looked up again rather than remembered, since the filter call for an earlier
            // location may have ended this walk; a scanner that has gone is skipped.
            PyObject *scanner = PyDict_GetItemWithError(scanners, PyList_GET_ITEM(locs.get(), i));
            if (!scanner) {
                if (PyErr_Occurred()) return nullptr;
                continue;
            }
            if (scanner == Py_None) continue;
            PyRtRef s(Py_NewRef(scanner));
            // Each scanner receives what the one before it left, so the result is the set of
            // triples that no live walk has taken.
            triples.reset(CallMethodArgs(s.get(), PYRT_NAME("FilterNeedsScan"), {triples.get()}));
            if (!triples) return nullptr;
        }
    }
    PyRtRef prio;
    // A priority given by the caller wins; otherwise follow-up scans inherit that of the running
    // scan, and with no scan running they count as interactive. If the running item has priority 3
    // and None is passed, the new pairs are queued at 3.
    if (priority != Py_None)
        prio.reset(Py_NewRef(priority));
    else if (active && active.get() != Py_None)
        prio.reset(PyObject_GetAttr(active.get(), PYRT_NAME("priority")));
    else
        prio.reset(PyLong_FromLong(kInteractivePriority));
    if (!prio) return nullptr;
    // This has to follow the choice above, because whether a triple is held depends on the final
    // priority, inherited or given.
    triples.reset(HoldRescansOfRescan(self, triples.get(), prio.get(), derived.get()));
    if (!triples) return nullptr;
    // Scan name -> pairs, in the order the names first occur.
    PyRtRef groups(PyDict_New());
    if (!groups) return nullptr;
    // One list per scan name lets each name be queued with one call. (a, "*", P), (a, f, D), (b,
    // "*", P) become P: [(a, "*"), (b, "*")] and D: [(a, f)]. Derived triples are dropped here
    // when their location does not want them, so a name may end up with no list at all.
    int rc = ForEachTriple(triples.get(), [&](PyObject *loc, PyObject *scope, PyObject *scan) {
        int is_derived = PyObject_RichCompareBool(scan, derived.get(), Py_EQ);
        if (is_derived < 0) return -1;
        if (is_derived) {
            int want = WantDerivedInfo(self, loc);
            if (want <= 0) return want;
        }
        PyObject *list = PyDict_GetItemWithError(groups.get(), scan);
        if (!list) {
            if (PyErr_Occurred()) return -1;
            PyRtRef fresh(PyList_New(0));
            if (!fresh || PyDict_SetItem(groups.get(), scan, fresh.get()) < 0) return -1;
            // The pointer stays valid after `fresh` goes out of scope, because the dictionary now
            // owns a reference to the list.
            list = fresh.get();
        }
        PyRtRef pair(NewPair(loc, scope));
        return pair ? PyList_Append(list, pair.get()) : -1;
    });
    if (rc < 0) return nullptr;
    Py_ssize_t pos = 0;
    PyObject *scan, *pairs;
    while (PyDict_Next(groups.get(), &pos, &scan, &pairs)) {
        // PyDict_Next hands out borrowed references, so key and value are held while the queue
        // runs.
        PyRtRef s(Py_NewRef(scan)), p(Py_NewRef(pairs));
        PyRtRef r(QueuePairs(self, p.get(), s.get(), prio.get(), 0));
        if (!r) return nullptr;
    }
    return CScanScheduler__ScheduleIdle(self);
}

// Sorts the triples into a primary and a derived list and passes each on to its own queuing
// function; triples with another scan name are ignored. The triples' order is kept within each
// list.
PyObject *CScanScheduler_AddNeedsScanSetToQueues(CScanScheduler *self, PyObject *needs_scan_set) {
    PyRtRef primary(ManagerAttr(self, PYRT_NAME("fPrimaryScanName")));
    PyRtRef derived(primary ? ManagerAttr(self, PYRT_NAME("fDerivedScanName")) : nullptr);
    PyRtRef prim_list(derived ? PyList_New(0) : nullptr);
    PyRtRef sec_list(prim_list ? PyList_New(0) : nullptr);
    if (!sec_list) return nullptr;
    int rc = ForEachTriple(needs_scan_set, [&](PyObject *loc, PyObject *scope, PyObject *scan) {
        int is = PyObject_RichCompareBool(scan, primary.get(), Py_EQ);
        if (is < 0) return -1;
        if (is) {
            // Without an editor buffer the whole file is scanned.
            PyRtRef buffer(CacheBuffer(self, loc));
            int has = buffer ? PyObject_IsTrue(buffer.get()) : -1;
            if (has < 0) return -1;
            // (a, f) becomes (a, "*") when a has no buffer and stays (a, f) when it has one. Only
            // such whole-file pairs can qualify for the helper process later on. Two scopes of one
            // file without a buffer give two equal pairs, which are not merged here.
            PyRtRef pair(NewPair(loc, has ? scope : Wildcard()));
            return pair ? PyList_Append(prim_list.get(), pair.get()) : -1;
        }
        is = PyObject_RichCompareBool(scan, derived.get(), Py_EQ);
        if (is <= 0) return is;
        PyRtRef pair(NewPair(loc, scope));
        return pair ? PyList_Append(sec_list.get(), pair.get()) : -1;
    });
    if (rc < 0) return nullptr;
    if (PyList_GET_SIZE(sec_list.get())) {
        // The leading 1 says that only `first` is given; the priority is then left for
        // ChoosePriority to decide.
        CScanScheduler_AddPairsToSecondaryQueue_opt opt = {1, 1, Py_None};
        PyRtRef r(CScanScheduler_AddPairsToSecondaryQueue(self, sec_list.get(), &opt));
        if (!r) return nullptr;
    }
    if (PyList_GET_SIZE(prim_list.get())) {
        CScanScheduler_AddPairsToPrimaryQueue_opt opt = {1, 1, Py_None};
        PyRtRef r(CScanScheduler_AddPairsToPrimaryQueue(self, prim_list.get(), &opt));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

// Returns 1, 0, or -1 with an exception set. All three conditions must hold: the whole file is
// asked for, the location is a CLocalFileLocation, and no editor buffer exists for it. The buffer
// lookup comes last, so it is made only for pairs that pass the other two tests.
int CScanScheduler__CanSendToHelperProcess(CScanScheduler *self, PyObject *loc,
                                           PyObject *scope_name) {
    int whole = PyObject_RichCompareBool(scope_name, Wildcard(), Py_EQ);
    if (whole <= 0) return whole;
    PyObject *location = ModuleGlobal(PYRT_NAME("location"));
    PyRtRef cls(location ? PyObject_GetAttr(location, PYRT_NAME("CLocalFileLocation")) : nullptr);
    if (!cls) return -1;
    int local = PyObject_IsInstance(loc, cls.get());
    if (local <= 0) return local;
    PyRtRef buffer(CacheBuffer(self, loc));
    int has = buffer ? PyObject_IsTrue(buffer.get()) : -1;
    return has < 0 ? -1 : !has;
}

// With a helper proxy the pairs are split: those the helper may take are recorded in
// _fLocsQueuedInHelper and handed over, and the rest go into the local queue. Without a proxy all
// of them are local.
PyObject *CScanScheduler_AddPairsToPrimaryQueue(
    CScanScheduler *self, PyObject *pairs, const CScanScheduler_AddPairsToPrimaryQueue_opt *opt) {
    // `n` counts the optional arguments given, so a field is read only when n reaches it. The
    // defaults are first = 1 and no explicit priority.
    int first = opt && opt->n >= 1 ? opt->first : 1;
    PyObject *priority = opt && opt->n >= 2 && opt->priority ? opt->priority : Py_None;
    PyRtRef mgr(Py_XNewRef(self->fAnaMgr));
    if (!mgr) return RaiseNotInitialised();
    PyRtRef proxy(PyObject_GetAttr(mgr.get(), PYRT_NAME("fHelperProcessProxy")));
    if (!proxy) return nullptr;
    PyRtRef local(Py_NewRef(pairs));
    if (proxy.get() != Py_None) {
        PyRtRef helper(PyList_New(0));
        local.reset(helper ? PyList_New(0) : nullptr);
        PyRtRef it(local ? PyObject_GetIter(pairs) : nullptr);
        if (!it) return nullptr;
        while (PyObject *pair = PyIter_Next(it.get())) {
            PyRtRef hold(pair);
            PyObject *p[2];
            if (Unpack(pair, 2, p) < 0) return nullptr;
            PyRtRef loc(p[0]), scope(p[1]);
            int send = CScanScheduler__CanSendToHelperProcess(self, loc.get(), scope.get());
            // The test for a failed check stands before the append, since -1 would otherwise count
            // as true and choose the helper's list. The caller's own pair object is appended, not
            // a repacked one.
            if (send < 0 || PyList_Append(send ? helper.get() : local.get(), pair) < 0)
                return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
        if (PyList_GET_SIZE(helper.get())) {
            PyObject *in_helper = SchedSet(self->_fLocsQueuedInHelper);
            if (!in_helper) return nullptr;
            // Locations are recorded before the hand-over. If the helper reported one as removed
            // during the call and it were added only afterwards, it would stay in the set as if
            // still queued there.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(helper.get()); ++i) {
                PyObject *pair = PyList_GET_ITEM(helper.get(), i);
                PyRtRef loc(PySequence_GetItem(pair, 0));
                if (!loc || PySet_Add(in_helper, loc.get()) < 0) return nullptr;
            }
            PyRtRef add(PyObject_GetAttr(proxy.get(), PYRT_NAME("AddPairsToPrimaryQueue")));
            PyRtRef kw(add ? PyTuple_Pack(1, PYRT_NAME("callback")) : nullptr);
            if (!kw) return nullptr;
            // Vectorcall layout: two positional arguments followed by the value for the one name
            // in `kw`, so the call reads AddPairsToPrimaryQueue(helper, first, callback=None). The
            // count passed below is 2, as keyword values are not included, and the priority is not
            // sent.
            PyObject *argv[3] = {helper.get(), first ? Py_True : Py_False, Py_None};
            PyRtRef r(PyObject_Vectorcall(add.get(), argv, 2, kw.get()));
            if (!r) return nullptr;
            // When the helper took everything there is no local work, so no priority is chosen and
            // no idle run is scheduled.
            if (PyList_GET_SIZE(local.get()) == 0) Py_RETURN_NONE;
        }
    }
    PyRtRef prio(ChoosePriority(self, priority, first));
    PyRtRef name(prio ? PyObject_GetAttr(mgr.get(), PYRT_NAME("fPrimaryScanName")) : nullptr);
    if (!name) return nullptr;
    PyRtRef r(QueuePairs(self, local.get(), name.get(), prio.get(), 1));
    if (!r) return nullptr;
    return CScanScheduler__ScheduleIdle(self);
}

// Keeps only pairs whose location wants derived information and queues them in order under the
// derived scan name. The helper process has no part in this; these pairs stay in the local queue.
PyObject *CScanScheduler_AddPairsToSecondaryQueue(
    CScanScheduler *self, PyObject *pairs, const CScanScheduler_AddPairsToSecondaryQueue_opt *opt) {
    int first = opt && opt->n >= 1 ? opt->first : 1;
    PyObject *priority = opt && opt->n >= 2 && opt->priority ? opt->priority : Py_None;
    PyRtRef kept(PyList_New(0));
    PyRtRef it(kept ? PyObject_GetIter(pairs) : nullptr);
    if (!it) return nullptr;
    while (PyObject *pair = PyIter_Next(it.get())) {
        PyRtRef hold(pair);
        PyRtRef loc(PySequence_GetItem(pair, 0));
        int want = loc ? WantDerivedInfo(self, loc.get()) : -1;
        if (want < 0 || (want && PyList_Append(kept.get(), pair) < 0)) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    // With nothing wanted the queue is left alone and no idle run is scheduled.
    if (PyList_GET_SIZE(kept.get()) == 0) Py_RETURN_NONE;
    PyRtRef prio(ChoosePriority(self, priority, first));
    PyRtRef name(prio ? ManagerAttr(self, PYRT_NAME("fDerivedScanName")) : nullptr);
    if (!name) return nullptr;
    PyRtRef r(QueuePairs(self, kept.get(), name.get(), prio.get(), 0));
    if (!r) return nullptr;
    return CScanScheduler__ScheduleIdle(self);
}

namespace {

// AddPairsToPrimaryQueue(pairs, first, priority=priority).
PyObject *QueuePrimary(CScanScheduler *self, PyObject *pairs, int first, PyObject *priority) {
    // The 2 marks both options as given. A priority of None is still allowed and reaches
    // ChoosePriority just as an omitted one would.
    CScanScheduler_AddPairsToPrimaryQueue_opt opt = {2, first, priority};
    return CScanScheduler_AddPairsToPrimaryQueue(self, pairs, &opt);
}

// Appends (loc, "*") for each location of an iterable.
int AppendWholeFilePairs(PyObject *list, PyObject *locs) {
    PyRtRef it(PyObject_GetIter(locs));
    if (!it) return -1;
    while (PyObject *loc = PyIter_Next(it.get())) {
        PyRtRef hold(loc);
        PyRtRef pair(NewPair(loc, Wildcard()));
        if (!pair || PyList_Append(list, pair.get()) < 0) return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

}  // namespace

// Queues whole-file primary scans of the builtin module's locations and the typing locations, once
// per scheduler. Returns 0 on success or when there is nothing to do yet, and -1 with an exception
// set.
int CScanScheduler__QueueBasicModules(CScanScheduler *self, double end_time) {
    (void)end_time;
    if (self->_fAllBasicModuleQueued) return 0;
    PyRtRef factory(ManagerAttr(self, PYRT_NAME("fAnalysisFactory")));
    PyRtRef builtin(factory ? CallMethodArgs(factory.get(), PYRT_NAME("FindBuiltinMod"), {})
                            : nullptr);
    if (!builtin) return -1;
    // The flag is not set here, so a later call tries again once the factory can find a builtin
    // module.
    if (builtin.get() == Py_None) return 0;
    PyRtRef name(PyObject_GetAttr(builtin.get(), PYRT_NAME("fLocalName")));
    PyRtRef locs(name ? CallMethodArgs(factory.get(), PYRT_NAME("GetAllLocsForName"),
                                       {name.get(), Py_None, Py_False})
                      : nullptr);
    PyRtRef pairs(locs ? PyList_New(0) : nullptr);
    if (!pairs || AppendWholeFilePairs(pairs.get(), locs.get()) < 0) return -1;
    PyRtRef typing(CallMethodArgs(factory.get(), PYRT_NAME("GetTypingLocations"), {}));
    if (!typing) return -1;
    int any = PyObject_IsTrue(typing.get());
    // None or an empty collection is false and adds nothing; the builtin locations are then queued
    // alone.
    if (any < 0 || (any && AppendWholeFilePairs(pairs.get(), typing.get()) < 0)) return -1;
    PyRtRef zero(PyLong_FromLong(kTypingModulePriority));
    PyRtRef r(zero ? QueuePrimary(self, pairs.get(), 1, zero.get()) : nullptr);
    if (!r) return -1;
    // Set only after the queuing has succeeded, so an error on the way leaves the work to be tried
    // again by the next call.
    self->_fAllBasicModuleQueued = 1;
    return 0;
}

// Finds the MIME type of each location and queues a whole-file primary scan for those whose type
// is analyzable. The locations are looked up in one batch through a dictionary that starts with
// None for each and carries the answers back.
PyObject *CScanScheduler_AddParseablesToQueue(CScanScheduler *self, PyObject *loc_seq,
                                              const CScanScheduler_AddParseablesToQueue_opt *opt) {
    PyRtRef priority(opt && opt->n >= 1 && opt->priority ? Py_NewRef(opt->priority)
                                                         : PyLong_FromLong(kBackgroundPriority));
    PyRtRef mimes(priority ? PyDict_New() : nullptr);
    PyRtRef it(mimes ? PyObject_GetIter(loc_seq) : nullptr);
    if (!it) return nullptr;
    while (PyObject *loc = PyIter_Next(it.get())) {
        PyRtRef hold(loc);
        // A repeated location is kept once, at the place where it first occurred: [a, b, a] gives
        // the keys a, b and so at most two pairs.
        if (PyDict_SetDefault(mimes.get(), loc, Py_None) == nullptr) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    {
        PyRtRef registry(
            CallOutside(PYRT_NAME("singleton"), PYRT_NAME("GetSingletons"), nullptr, 0));
        PyRtRef attrs(registry ? PyObject_GetAttr(registry.get(), PYRT_NAME("fFileAttribMgr"))
                               : nullptr);
        PyRtRef r(attrs ? CallMethodArgs(attrs.get(), PYRT_NAME("GetMultipleProbableMimeTypes"),
                                         {mimes.get()})
                        : nullptr);
        // The return value only tells success from failure; the types are read from `mimes` below,
        // which the call is expected to have filled in.
        if (!r) return nullptr;
    }
    PyObject *mime = ModuleGlobal(PYRT_NAME("mime"));
    PyRtRef analyzable(mime ? PyObject_GetAttr(mime, PYRT_NAME("kAnalyzableMimeTypes")) : nullptr);
    PyRtRef pairs(analyzable ? PyList_New(0) : nullptr);
    PyRtRef items(pairs ? PyDict_Items(mimes.get()) : nullptr);
    if (!items) return nullptr;
    // PyDict_Items returns a list of real two-item tuples, which is what makes the unchecked item
    // macros valid here.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *kv = PyList_GET_ITEM(items.get(), i);
        int in = PySequence_Contains(analyzable.get(), PyTuple_GET_ITEM(kv, 1));
        if (in < 0) return nullptr;
        if (!in) continue;
        PyRtRef pair(NewPair(PyTuple_GET_ITEM(kv, 0), Wildcard()));
        if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return nullptr;
    }
    if (PyList_GET_SIZE(pairs.get()) == 0) Py_RETURN_NONE;
    return QueuePrimary(self, pairs.get(), 1, priority.get());
}

PyObject *CScanScheduler__CB_QueueLocationsAdded(CScanScheduler *self, PyObject *queue,
                                                 PyObject *added) {
    (void)queue;
    (void)added;
    // The arguments make no difference: an addition to the queue, whatever it holds, only needs an
    // idle run to be scheduled.
    return CScanScheduler__ScheduleIdle(self);
}

// When the edit line moves, the scopes of this location whose scans were left incomplete are
// queued again, except the scope that now contains the line. With f and g incomplete and the line
// in f, only (loc, g) is queued.
PyObject *CScanScheduler__CB_ActiveEditLinenoChanged(CScanScheduler *self, PyObject *ana,
                                                     PyObject *new_lineno) {
    PyRtRef loc(PyObject_GetAttr(ana, PYRT_NAME("fLocation")));
    if (!loc) return nullptr;
    PyRtRef incomplete_by_loc(Py_XNewRef(self->_fIncompleteScansByLoc));
    PyRtRef scopes(incomplete_by_loc
                       ? CallMethodArgs(incomplete_by_loc.get(), PYRT_NAME("get"), {loc.get()})
                       : nullptr);
    // Null has two causes: the lookup raised, and its exception stands, or the field was not set
    // by the constructor and the TypeError has yet to be raised.
    if (!scopes) return incomplete_by_loc ? nullptr : RaiseNotInitialised();
    if (scopes.get() == Py_None) Py_RETURN_NONE;
    PyRtRef edited;
    PyRtRef minus_one(PyLong_FromLong(-1));
    // Line -1 stands for no edit line. `edited` is then None, which matches no scope name, so each
    // incomplete scope is queued.
    int none_line = minus_one ? PyObject_RichCompareBool(new_lineno, minus_one.get(), Py_EQ) : -1;
    if (none_line < 0) return nullptr;
    edited.reset(none_line
                     ? Py_NewRef(Py_None)
                     : CallMethodArgs(ana, PYRT_NAME("FindScopeContainingLine"), {new_lineno}));
    if (!edited) return nullptr;
    PyRtRef pairs(PyList_New(0));
    PyRtRef it(pairs ? PyObject_GetIter(scopes.get()) : nullptr);
    if (!it) return nullptr;
    while (PyObject *scope = PyIter_Next(it.get())) {
        PyRtRef hold(scope);
        int same = PyObject_RichCompareBool(scope, edited.get(), Py_EQ);
        if (same < 0) return nullptr;
        if (same) continue;
        PyRtRef pair(NewPair(loc.get(), scope));
        if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    if (PyList_GET_SIZE(pairs.get()) == 0) Py_RETURN_NONE;
    PyObject *last = SchedDict(self->_fLastScanCompleted);
    if (!last) return nullptr;
    // The record of the last completed scan is dropped only once it is certain that something will
    // be queued. A location without a record raises KeyError, which is fine and cleared; other
    // errors are passed on.
    if (PyDict_DelItem(last, loc.get()) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
        PyRt_ClearError();
    }
    PyRtRef one(PyLong_FromLong(kInteractivePriority));
    return one ? QueuePrimary(self, pairs.get(), 1, one.get()) : nullptr;
}

// ---------------------------------------------------------------------------
// Helper-process tracking

namespace {

// Signal handler: `self` is the scheduler bound in when the function object is made, and a[0] is
// the iterable of locations the helper has queued. Ones already in the set make no difference.
PyObject *locs_added(PyObject *self, PyObject *const *a) {
    CScanScheduler *s = reinterpret_cast<CScanScheduler *>(self);
    PyObject *in_helper = SchedSet(s->_fLocsQueuedInHelper);
    if (!in_helper || _PySet_Update(in_helper, a[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}

// The counterpart of locs_added. difference_update accepts any iterable and ignores locations that
// are not in the set, so a removal reported twice does no harm.
PyObject *locs_removed(PyObject *self, PyObject *const *a) {
    CScanScheduler *s = reinterpret_cast<CScanScheduler *>(self);
    PyObject *in_helper = SchedSet(s->_fLocsQueuedInHelper);
    if (!in_helper) return nullptr;
    PyRtRef r(PyObject_CallMethodOneArg(in_helper, PYRT_NAME("difference_update"), a[0]));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

// The order must match the `signals` array in UpdateForHelperProcess, which pairs the two by
// index: entry 0 handles removals and entry 1 additions.
PyRtFunctionDef kHelperDefs[] = {
    PYRT_FUNC_GIVEN("locs_removed", "loc_seq", locs_removed, "", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("locs_added", "loc_seq", locs_added, "", PYRT_GIVEN_POSITIONAL),
};

// Puts back what a failed hand-off had taken out of one single queue: queued
// locally at that queue's priority, and out of the helper's set.
void RequeueLocally(CScanScheduler *self, PyObject *pairs, PyObject *primary, PyObject *prio) {
    PyObject *type, *value, *tb;
    // The pending exception is set aside because the set and queue calls below must not run with
    // one raised, and a failure among them would replace it.
    PyErr_Fetch(&type, &value, &tb);
    PyObject *in_helper = SchedSet(self->_fLocsQueuedInHelper);
    for (Py_ssize_t i = 0; in_helper && i < PyList_GET_SIZE(pairs); ++i)
        if (PySet_Discard(in_helper, PyTuple_GET_ITEM(PyList_GET_ITEM(pairs, i), 0)) < 0) break;
    // This calls QueuePairs directly: going through AddPairsToPrimaryQueue would offer the same
    // pairs to the helper again, the step that has just failed.
    PyRtRef back(in_helper ? QueuePairs(self, pairs, primary, prio, 1) : nullptr);
    // The hand-off's exception is the one the caller sees.
    PyRt_ClearError();
    PyErr_Restore(type, value, tb);
}

// Moves the local whole-file primary entries of each primary single queue
// that may go to the helper, one queue at a time.
int MoveToHelper(CScanScheduler *self, PyObject *primary) {
    _CScanQueue *q = SchedQueue(self);
    if (!q) return -1;
    PyRtRef qhold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    for (Py_ssize_t i = 0;; ++i) {
        // The list is fetched and measured anew on each turn, since the calls below run Python
        // code and change the queue while the loop is in progress.
        PyObject *queues = CheckedList(q->_fOrderedQueues);
        if (!queues) return -1;
        if (i >= PyList_GET_SIZE(queues)) return 0;
        PyRtRef sq(Py_NewRef(PyList_GET_ITEM(queues, i)));
        if (!QueueDict(sq.get())) return -1;
        auto *single = reinterpret_cast<_CSingleScanQueue *>(sq.get());
        int same = PyObject_RichCompareBool(single->fScanName, primary, Py_EQ);
        if (same < 0) return -1;
        if (!same) continue;
        PyRtRef scan_name(Py_NewRef(single->fScanName));
        PyRtRef prio(PyLong_FromSsize_t(single->fPriority));
        PyRtRef items(prio ? PyObject_CallMethodNoArgs(single->fOrderedDict, PYRT_NAME("iteritems"))
                           : nullptr);
        // A snapshot, so that neither the Python code run by the checks nor the removals further
        // down can disturb the walk over the dictionary.
        PyRtRef list(items ? PySequence_List(items.get()) : nullptr);
        PyRtRef pairs(list ? PyList_New(0) : nullptr);
        if (!pairs) return -1;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list.get()); ++j) {
            PyObject *kv[2];
            if (Unpack(PyList_GET_ITEM(list.get(), j), 2, kv) < 0) return -1;
            PyRtRef loc(kv[0]), names(kv[1]);
            // Only a location whose names are exactly ["*"] is considered. One with ["f"] or ["*",
            // "f"] stays local as a whole, because the helper is given whole files only.
            if (!PyList_Check(names.get()) || PyList_GET_SIZE(names.get()) != 1) continue;
            int whole = IsWildcard(PyList_GET_ITEM(names.get(), 0));
            if (whole < 0) return -1;
            if (!whole) continue;
            int send = CScanScheduler__CanSendToHelperProcess(self, loc.get(), Wildcard());
            if (send < 0) return -1;
            if (!send) continue;
            PyRtRef pair(NewPair(loc.get(), Wildcard()));
            if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return -1;
        }
        if (PyList_GET_SIZE(pairs.get()) == 0) continue;
        // The pairs leave the local queue before they are handed over, so that a file is not
        // waiting in both processes at once.
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(pairs.get()); ++j) {
            PyObject *loc = PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.get(), j), 0);
            PyRtRef triple(PyTuple_Pack(3, loc, Wildcard(), scan_name.get()));
            _CScanQueue_RemoveScanTriple_opt opt = {1, prio.get(), 1};
            if (!triple || _CScanQueue_RemoveScanTriple(q, triple.get(), &opt) < 0) return -1;
        }
        // This splits the pairs once more and records in _fLocsQueuedInHelper those that are sent.
        // The priority given applies to any that end up local after all, and they return at the
        // priority they had.
        PyRtRef r(QueuePrimary(self, pairs.get(), 1, prio.get()));
        if (!r) {
            RequeueLocally(self, pairs.get(), scan_name.get(), prio.get());
            return -1;
        }
    }
}

// The manager's helper-process support, None when there is none.
PyObject *HelperProcessSupport(CScanScheduler *self) {
    PyRtRef get(ManagerAttr(self, PYRT_NAME("GetHelperProcessSupport")));
    return get ? PyObject_CallNoArgs(get.get()) : nullptr;
}

}  // namespace

// Does two separate jobs: it takes back the helper's work when the proxy has gone, and it moves
// local work over and connects the signals when a new callback object appears. It can be called
// repeatedly; with no change in either it does nothing.
PyObject *CScanScheduler_UpdateForHelperProcess(CScanScheduler *self) {
    PyRtRef proxy(ManagerAttr(self, PYRT_NAME("fHelperProcessProxy")));
    if (!proxy) return nullptr;
    PyObject *in_helper = SchedSet(self->_fLocsQueuedInHelper);
    if (!in_helper) return nullptr;
    if (proxy.get() == Py_None && PySet_GET_SIZE(in_helper) != 0) {
        PyRtRef pairs(PyList_New(0));
        if (!pairs || AppendWholeFilePairs(pairs.get(), in_helper) < 0) return nullptr;
        // The proxy is None, so this puts all the pairs in the local queue. `first` is 0 and no
        // priority is given, which leaves the choice to ChoosePriority.
        PyRtRef r(QueuePrimary(self, pairs.get(), 0, Py_None));
        if (!r) return nullptr;
        // Read again because the queuing may have run code that replaced the field. The set is
        // cleared only after the pairs are queued, so a failure keeps the record of what the
        // helper held.
        in_helper = SchedSet(self->_fLocsQueuedInHelper);
        if (!in_helper || PySet_Clear(in_helper) < 0) return nullptr;
    }
    PyRtRef support(HelperProcessSupport(self));
    if (!support) return nullptr;
    if (support.get() == Py_None) Py_RETURN_NONE;
    PyRtRef cb_obj(PyObject_GetAttr(support.get(), PYRT_NAME("fHelperCallbackObj")));
    if (!cb_obj) return nullptr;
    if (cb_obj.get() == Py_None) Py_RETURN_NONE;
    int same = PyObject_RichCompareBool(cb_obj.get(), self->_fHelperCallbackObjConnected, Py_EQ);
    if (same < 0) return nullptr;
    // The signals of this callback object are already connected; going on would connect the
    // handlers a second time.
    if (same) Py_RETURN_NONE;
    PyRtRef primary(ManagerAttr(self, PYRT_NAME("fPrimaryScanName")));
    if (!primary) return nullptr;
    // Done before connecting, so a failed move leaves nothing connected and the next call starts
    // over. The moved locations do not depend on the signals, as the hand-over records them
    // itself.
    if (MoveToHelper(self, primary.get()) < 0) return nullptr;
    PyObject *me = reinterpret_cast<PyObject *>(self);
    const char *signals[2] = {"scan-queue-locs-removed", "scan-queue-locs-added"};
    for (int i = 0; i < 2; ++i) {
        PyRtRef fn(PyRt_NewFunction(&kHelperDefs[i], me, PYRT_NAME("duvadera.scanscheduler")));
        PyRtRef wrapped(fn ? Toolkit(PYRT_NAME("NoObjCallback"), {fn.get()}) : nullptr);
        PyRtRef name(wrapped ? PyUnicode_InternFromString(signals[i]) : nullptr);
        PyRtRef r(name ? CallMethodArgs(cb_obj.get(), PYRT_NAME("class_connect_while_alive"),
                                        {name.get(), wrapped.get(), me})
                       : nullptr);
        if (!r) return nullptr;
    }
    // Stored last, when both signals are connected, so that a failure in the loop above is not
    // taken for a finished connection. The reference passes to the field and the old one is
    // dropped.
    Py_XSETREF(self->_fHelperCallbackObjConnected, cb_obj.release());
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Rescans held until the queue has run what it holds

int CScanScheduler_HoldRescan(CScanScheduler *self, PyObject *loc, PyObject *scope) {
    // Files the scope under its location in a dictionary of dictionaries whose inner values are
    // unused, which makes an ordered set: holding (a, f), (a, g), (a, f), (b, h) leaves f and g
    // under a and h under b. Returns 0 or -1, as the triple walk that calls it expects.
    PyObject *held = SchedDict(self->_fDeferredRescans);
    if (!held) return -1;
    // Hashing and comparing locations can run Python code, so the outer dictionary is kept alive
    // until the function returns.
    PyRtRef hhold(Py_NewRef(held));
    PyObject *scopes = PyDict_GetItemWithError(held, loc);
    if (!scopes) {
        if (PyErr_Occurred()) return -1;
        PyRtRef fresh(PyDict_New());
        if (!fresh || PyDict_SetItem(held, loc, fresh.get()) < 0) return -1;
        scopes = fresh.get();
    }
    return PyDict_SetItem(scopes, scope, Py_None);
}

// Returns 1 or 0, or -1 with an exception set when the field is not a usable dictionary, so the
// result must not be tested as a plain truth value.
int CScanScheduler_HoldsRescans(CScanScheduler *self) {
    PyObject *held = SchedDict(self->_fDeferredRescans);
    return held ? PyDict_GET_SIZE(held) != 0 : -1;
}

// Queues everything held, one call per location. It does not schedule an idle run itself, unlike
// the functions that add pairs.
int CScanScheduler_ReleaseHeldRescans(CScanScheduler *self) {
    PyObject *field = SchedDict(self->_fDeferredRescans);
    if (!field) return -1;
    if (PyDict_GET_SIZE(field) == 0) return 0;
    PyRtRef held(Py_NewRef(field));
    PyRtRef fresh(PyDict_New());
    if (!fresh) return -1;
    // A fresh dictionary takes the field's place before anything is queued. A rescan held from
    // here on lands in the new one and waits for the next release, and the old one cannot change
    // while it is walked.
    Store(&self->_fDeferredRescans, fresh.release());
    PyRtRef derived(ManagerAttr(self, PYRT_NAME("fDerivedScanName")));
    // At this priority the released scans are themselves rescans when they run, so
    // HoldRescansOfRescan holds back what they ask for in turn, and that forms the next pass.
    PyRtRef prio(derived ? PyLong_FromSsize_t(kReaderRescanPriority) : nullptr);
    if (!prio) return -1;
    Py_ssize_t pos = 0;
    PyObject *loc, *scopes;
    while (PyDict_Next(held.get(), &pos, &loc, &scopes)) {
        PyRtRef pairs(PyList_New(0));
        if (!pairs) return -1;
        Py_ssize_t at = 0;
        PyObject *scope, *unused;
        while (PyDict_Next(scopes, &at, &scope, &unused)) {
            PyRtRef pair(NewPair(loc, scope));
            if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return -1;
        }
        PyRtRef r(QueuePairs(self, pairs.get(), derived.get(), prio.get(), 0));
        if (!r) return -1;
    }
    return 0;
}

}  // namespace duvadera::scanscheduler
