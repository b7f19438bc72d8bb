// On-demand scans of the scheduler (inside an inference request, within its
// end time) and instance scopes built from cached records. These re-enter
// through inference, so each takes the interpreter's recursion guard: a deep
// chain ends in RecursionError, with the triple sets emptied on the way out.
#include "duvadera/scanscheduler/schedsupport.h"

namespace duvadera::scanscheduler {

namespace sd = duvadera::symboldata;

namespace {

// Returns a new reference, or null with an exception set. The module is borrowed and looked up at
// each call, so a constant or function replaced in symboldata takes effect at once.
PyObject *SymbolAttr(const char *name) {
    PyObject *mod = ModuleGlobal(PYRT_NAME("symboldata"));
    return mod ? PyObject_GetAttrString(mod, name) : nullptr;
}

// Builds [(loc, scope)], the form the queueing functions take. PyList_SET_ITEM takes over the
// reference to the pair, which is why it is released by hand only when the list could not be made.
PyObject *OnePair(PyObject *loc, PyObject *scope) {
    PyObject *pair = PyTuple_Pack(2, loc, scope);
    if (!pair) return nullptr;
    PyObject *list = PyList_New(1);
    if (!list) {
        Py_DECREF(pair);
        return nullptr;
    }
    PyList_SET_ITEM(list, 0, pair);
    return list;
}

// Queues one scope for a primary scan and turns the outcome into 0 or -1. When the pair list could
// not be built the call is skipped and the allocation error stands.
int QueuePrimaryPair(CScanScheduler *self, PyObject *loc, PyObject *scope) {
    PyRtRef pairs(OnePair(loc, scope));
    CScanScheduler_AddPairsToPrimaryQueue_opt opt = {1, 1, Py_None};
    PyRtRef r(pairs ? CScanScheduler_AddPairsToPrimaryQueue(self, pairs.get(), &opt) : nullptr);
    return r ? 0 : -1;
}

// Packs the triple and goes through the queue's own RemoveScanTriple operation, unlike the
// function of the same name in internal.h, which takes the parts unpacked. A result of zero or
// more counts as success.
int RemoveTriple(CScanScheduler *self, PyObject *loc, PyObject *scope, PyObject *scan) {
    _CScanQueue *q = SchedQueue(self);
    if (!q) return -1;
    // Removing can run Python code, such as the hashing of a location, which could replace the
    // scheduler's queue field. The extra reference keeps this queue alive until the call returns.
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    PyRtRef triple(PyTuple_Pack(3, loc, scope, scan));
    _CScanQueue_RemoveScanTriple_opt opt = {1, Py_None, 1};
    return triple && _CScanQueue_RemoveScanTriple(q, triple.get(), &opt) >= 0 ? 0 : -1;
}

// Behaves like a Python assert statement: with assertions switched off the name is not checked and
// the caller goes on with whatever it was given.
int RequireInstanceScope(PyObject *scope_name) {
    if (!PyRt_AssertionsEnabled()) return 0;
    int is = sd::IsInstanceScope(scope_name);
    if (is < 0) return -1;
    if (!is) PyErr_SetNone(PyExc_AssertionError);
    return is ? 0 : -1;
}

// The first method info of a name's info bytes (new reference), None when
// the name holds none.
PyObject *FirstMethodInfo(PyObject *ibytes) {
    // Each step runs only if the one before it succeeded, so the single null check on kinds covers
    // both attribute lookups and the tuple.
    PyRtRef method(SymbolAttr("kMethodPrefix"));
    PyRtRef unbound(method ? SymbolAttr("kUnboundMethodPrefix") : nullptr);
    PyRtRef kinds(unbound ? PyTuple_Pack(2, method.get(), unbound.get()) : nullptr);
    if (!kinds) return nullptr;
    // Asks first whether a method of either kind occurs at all, so that names without one skip the
    // split.
    int has = sd::InfoContains(ibytes, kinds.get());
    if (has < 0) return nullptr;
    if (!has) return Py_NewRef(Py_None);
    PyRtRef semi(PyBytes_FromString(";"));
    PyRtRef parts(semi ? sd::NonNestedSplit(ibytes, semi.get(), nullptr) : nullptr);
    PyRtRef seq(parts ? PySequence_Fast(parts.get(), "split") : nullptr);
    if (!seq) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject *part = PySequence_Fast_GET_ITEM(seq.get(), i);
        // startswith accepts a tuple of prefixes, so one call tests for plain and unbound methods
        // alike.
        PyRtRef starts(CallMethodArgs(part, PYRT_NAME("startswith"), {kinds.get()}));
        int yes = starts ? PyObject_IsTrue(starts.get()) : -1;
        if (yes < 0) return nullptr;
        if (yes) return Py_NewRef(part);
    }
    // Reached when InfoContains said yes but no part begins with one of the prefixes. Callers
    // treat this like a name without methods.
    return Py_NewRef(Py_None);
}

// The method scope named by a name's first method info, None when none.
PyObject *MethodScope(PyObject *ibytes) {
    // Two outcomes leave through the same release(): null, with the exception set, and None for
    // "no method". Callers must test for null before they compare with None. The unpacked
    // definition below is handled in the same way.
    PyRtRef info(FirstMethodInfo(ibytes));
    if (!info || info.get() == Py_None) return info.release();
    PyRtRef unpack(SymbolAttr("UnpackDefInfoStr"));
    PyRtRef def(unpack ? PyObject_CallOneArg(unpack.get(), info.get()) : nullptr);
    if (!def || def.get() == Py_None) return def.release();
    return PyObject_GetAttr(def.get(), PYRT_NAME("scope_name"));
}

// Reads the primary scan's name through the singleton registry, for CreateInstInfo, which is given
// no scheduler. The scheduler's methods below use ManagerAttr instead.
PyObject *PrimaryScanNameFromRegistry() {
    PyRtRef registry(CallOutside(PYRT_NAME("singleton"), PYRT_NAME("GetSingletons"), nullptr, 0));
    PyRtRef mgr(registry ? PyObject_GetAttr(registry.get(), PYRT_NAME("fAnalysisMgr")) : nullptr);
    return mgr ? PyObject_GetAttr(mgr.get(), PYRT_NAME("fPrimaryScanName")) : nullptr;
}

// Builds an instance scope's record from the class record and a list of method records. It does
// not store the result; whether it goes into the cache is up to the caller.
PyObject *CreateInstInfo(PyObject *cls_record, PyObject *methods) {
    PyRtRef scan(PrimaryScanNameFromRegistry());
    PyObject *ss = scan ? ModuleGlobal(PYRT_NAME("scopesweeper")) : nullptr;
    PyRtRef fn(ss ? PyObject_GetAttr(ss, PYRT_NAME("CreateClassInstInfo")) : nullptr);
    return fn ? PyObject_CallFunctionObjArgs(fn.get(), cls_record, methods, scan.get(), nullptr)
              : nullptr;
}

// Calls a method of the info cache by name. The cache is held for the length of the call, because
// the Python code it runs may replace the field. A null field means the scheduler was not
// initialised and raises.
PyObject *CacheCall(CScanScheduler *self, PyObject *name, std::initializer_list<PyObject *> args) {
    PyRtRef cache(Py_XNewRef(self->_fInfoCache));
    if (!cache) return RaiseNotInitialised();
    return CallMethodArgs(cache.get(), name, args);
}

// Three results: 1 when time has run out, 0 when some is left, -1 with an exception. A plain truth
// test would take an error for "late", so callers look at the sign too.
int ContextOutOfTime(PyObject *ctx) {
    PyRtRef r(PyObject_CallMethodNoArgs(ctx, PYRT_NAME("OutOfTime")));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// Removes each of `triples` from a set, keeping the exception in flight.
void DiscardAll(PyObject *set, PyObject *triples) {
    PyObject *type, *value, *tb;
    // The exception is set aside first, because PyIter_Next reports errors through the same
    // indicator and Python code should not run with one pending. Errors met while discarding are
    // dropped, so this is a best effort that does not tell its caller what failed.
    PyErr_Fetch(&type, &value, &tb);
    PyRtRef it(PyObject_GetIter(triples));
    while (PyObject *t = it ? PyIter_Next(it.get()) : nullptr) {
        PySet_Discard(set, t);
        Py_DECREF(t);
    }
    PyRt_ClearError();
    PyErr_Restore(type, value, tb);
}

// Step 7 of TryToScanDictNow: the newly pending triples leave the pending
// set; what is left is queued. An exception in flight is kept.
int FinishDictScan(CScanScheduler *self, PyObject *newly, PyObject *remaining) {
    PyObject *pending = SchedSet(self->_fPendingScanNowTriples);
    if (pending) DiscardAll(pending, newly);
    // The result covers this clean-up alone: 0 can come back while an earlier exception is still
    // set. That is why the failing paths of TryToScanDictNow ignore it and return -1 themselves
    // through the comma operator.
    if (!pending || PySet_GET_SIZE(remaining) == 0) return pending ? 0 : -1;
    PyObject *type, *value, *tb;
    // Queueing runs a good deal of code that must start without a pending exception, so the scan's
    // own one is parked here and put back afterwards.
    PyErr_Fetch(&type, &value, &tb);
    PyRtRef r(CScanScheduler_AddNeedsScanSetToQueues(self, remaining));
    if (type) {
        // The scan's exception is the one the caller sees.
        PyRt_ClearError();
        PyErr_Restore(type, value, tb);
        return -1;
    }
    return r ? 0 : -1;
}

}  // namespace

// Sorts the wanted triples into primary scans, run here one by one, and others, which go to the
// secondary queue. Returns 1 when the loop ran to its end in time, 0 when there was nothing to
// scan now or time ran out, and -1 with an exception. The pending set holds what some call on the
// stack still means to scan, the active set what is being scanned at the moment; nested calls
// consult both.
int CScanScheduler_TryToScanDictNow(CScanScheduler *self, PyObject *for_loc, PyObject *for_scope,
                                    PyObject *needs_scan_set, PyObject *end_time) {
    (void)for_loc;
    (void)for_scope;
    PyRtRecursionGuard guard(" in TryToScanDictNow");
    if (!guard.ok()) return -1;
    Py_ssize_t n = PyObject_Length(needs_scan_set);
    if (n < 0) return -1;
    if (n == 0) return 0;
    PyRtRef primary(ManagerAttr(self, PYRT_NAME("fPrimaryScanName")));
    PyRtRef now_list(primary ? PyList_New(0) : nullptr);
    PyRtRef it(now_list ? PyObject_GetIter(needs_scan_set) : nullptr);
    if (!it) return -1;
    while (PyObject *item = PyIter_Next(it.get())) {
        PyRtRef hold(item);
        PyRtRef seq(PySequence_Fast(item, "cannot unpack non-iterable object"));
        if (!seq) return -1;
        if (PySequence_Fast_GET_SIZE(seq.get()) != 3)
            return RaiseUnpackCount(PySequence_Fast_GET_SIZE(seq.get()), 3);
        PyObject *loc = PySequence_Fast_GET_ITEM(seq.get(), 0);
        PyObject *scope = PySequence_Fast_GET_ITEM(seq.get(), 1);
        PyObject *scan = PySequence_Fast_GET_ITEM(seq.get(), 2);
        // The sets hold plain triples, whatever sequence the caller gave.
        PyRtRef triple(PyTuple_Pack(3, loc, scope, scan));
        PyObject *active = triple ? SchedSet(self->_fActiveScanNowTriples) : nullptr;
        if (!active) return -1;
        // A triple that is active is being scanned further up the call chain. Skipping it here,
        // without queueing it, keeps a scan whose inference asks for its own scope from starting
        // itself again.
        int in = PySet_Contains(active, triple.get());
        if (in < 0) return -1;
        if (in) continue;
        int is_primary = PyObject_RichCompareBool(scan, primary.get(), Py_EQ);
        if (is_primary < 0) return -1;
        if (is_primary) {
            if (PyList_Append(now_list.get(), triple.get()) < 0) return -1;
            continue;
        }
        PyRtRef pairs(OnePair(loc, scope));
        CScanScheduler_AddPairsToSecondaryQueue_opt opt = {0, 1, Py_None};
        PyRtRef r(pairs ? CScanScheduler_AddPairsToSecondaryQueue(self, pairs.get(), &opt)
                        : nullptr);
        if (!r) return -1;
    }
    // PyIter_Next returns null both at the end and on an error, so the indicator has to be checked
    // before the list is taken as complete.
    if (PyErr_Occurred()) return -1;
    if (PyList_GET_SIZE(now_list.get()) == 0) return 0;
    PyObject *pending = SchedSet(self->_fPendingScanNowTriples);
    PyObject *active = pending ? SchedSet(self->_fActiveScanNowTriples) : nullptr;
    // remaining is what this call still owes, newly the part it adds to the pending set itself.
    // With pending {A} and a request for A and B, remaining is {A, B} and newly is {B}. On the way
    // out FinishDictScan takes back newly only, so an A that an outer call entered is not
    // withdrawn from it.
    PyRtRef remaining(active ? PySet_New(now_list.get()) : nullptr);
    PyRtRef newly(remaining ? PyNumber_Subtract(remaining.get(), pending) : nullptr);
    if (!newly || _PySet_Update(pending, newly.get()) < 0) return -1;
    // The loop goes on using these two set objects across scans that run arbitrary Python code, so
    // it holds them in case the scheduler's fields are replaced.
    PyRtRef pending_hold(Py_NewRef(pending)), active_hold(Py_NewRef(active));
    PyObject *time_mod = ModuleGlobal(PYRT_NAME("time"));
    if (!time_mod) return FinishDictScan(self, newly.get(), remaining.get()), -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(now_list.get()); ++i) {
        PyObject *triple = PyList_GET_ITEM(now_list.get(), i);
        // A triple no longer pending was dealt with in the meantime: by a nested call during an
        // earlier scan, or in an earlier round when the caller listed it twice. For [A, A] the
        // first round discards A and the second stops here.
        int still = PySet_Contains(pending, triple);
        if (still < 0) return FinishDictScan(self, newly.get(), remaining.get()), -1;
        if (!still) continue;
        // Entered before the scan starts, since nested calls look for it there. The paths that
        // leave after the scan take it out again; if it stayed, later requests for the triple
        // would be skipped at the check above.
        if (PySet_Add(active, triple) < 0)
            return FinishDictScan(self, newly.get(), remaining.get()), -1;
        PyRtRef names(PyList_New(1));
        PyRtRef scanned;
        if (names) {
            PyList_SET_ITEM(names.get(), 0, Py_NewRef(PyTuple_GET_ITEM(triple, 2)));
            CScanScheduler_TryToScanNow_opt opt = {0, 1};
            scanned.reset(CScanScheduler_TryToScanNow(self, PyTuple_GET_ITEM(triple, 0),
                                                      PyTuple_GET_ITEM(triple, 1), names.get(),
                                                      end_time, &opt));
        }
        // The scan's result is tested only for null. A tuple that reports a missing file or a
        // waiting scan counts as done here, just like None.
        PyRtRef now(scanned ? PyObject_CallMethodNoArgs(time_mod, PYRT_NAME("time")) : nullptr);
        // The comparison is strict: with an end time of 100.0, a scan that ends at 100.0 is in
        // time and one that ends at 100.2 is late. A late triple stays in remaining even if its
        // scan went through, so it is queued along with those not reached.
        int late = now ? PyObject_RichCompareBool(now.get(), end_time, Py_GT) : -1;
        // Covers a failed scan as well as a failed clock call or comparison. The exception is
        // still set, so the triple leaves the active set through DiscardAll, which preserves it;
        // the one-item tuple only gives that function something to iterate.
        if (late < 0) {
            DiscardAll(active, PyRtRef(PyTuple_Pack(1, triple)).get());
            return FinishDictScan(self, newly.get(), remaining.get()), -1;
        }
        if (late) {
            PySet_Discard(active, triple);
            return FinishDictScan(self, newly.get(), remaining.get()) < 0 ? -1 : 0;
        }
        if (PySet_Discard(pending, triple) < 0 || PySet_Discard(remaining.get(), triple) < 0 ||
            PySet_Discard(active, triple) < 0)
            return FinishDictScan(self, newly.get(), remaining.get()), -1;
    }
    return FinishDictScan(self, newly.get(), remaining.get()) < 0 ? -1 : 1;
}

// Runs the primary scan, the secondary one or both for a scope, as the name list says. An ordinary
// run returns None. A missing file gives (False, None, None) and a waiting scan (True, None,
// None), and both skip the secondary scan. An instance scope returns what its own method yields.
PyObject *CScanScheduler_TryToScanNow(CScanScheduler *self, PyObject *loc, PyObject *scope_name,
                                      PyObject *scan_name_list, PyObject *end_time,
                                      const CScanScheduler_TryToScanNow_opt *opt) {
    (void)opt;  // do_secondary is not consulted: the list decides
    PyRtRecursionGuard guard(" in TryToScanNow");
    if (!guard.ok()) return nullptr;
    int instance = sd::IsInstanceScope(scope_name);
    if (instance < 0) return nullptr;
    // An instance scope is put together from its class and methods and not scanned itself, so the
    // name list plays no part.
    if (instance) return CScanScheduler__TryToScanInstanceScopeNow(self, loc, scope_name, end_time);
    PyRtRef primary(ManagerAttr(self, PYRT_NAME("fPrimaryScanName")));
    PyRtRef derived(primary ? ManagerAttr(self, PYRT_NAME("fDerivedScanName")) : nullptr);
    if (!derived) return nullptr;
    // None asks for both scans. Names in the list other than these two are ignored.
    PyRtRef names(scan_name_list == Py_None ? PyTuple_Pack(2, primary.get(), derived.get())
                                            : Py_NewRef(scan_name_list));
    if (!names) return nullptr;
    int run_primary = PySequence_Contains(names.get(), primary.get());
    if (run_primary < 0) return nullptr;
    int run_secondary = PySequence_Contains(names.get(), derived.get());
    if (run_secondary < 0) return nullptr;
    if (run_primary) {
        PyRtRef incomplete(PyObject_GetItem(self->_fIncompleteScansByLoc, loc));
        PyObject *mod = incomplete ? ModuleGlobal(PYRT_NAME("scopesweeper")) : nullptr;
        PyRtRef cls(mod ? PyObject_GetAttr(mod, PYRT_NAME("CSingleScopePrimaryScanner")) : nullptr);
        static PyObject *keywords;
        PyObject *kw = cls ? NamesTuple(&keywords, {"incomplete_scope_set", "log"}) : nullptr;
        if (!kw) return nullptr;
        // The call passes two positional arguments; the last two entries are matched to the
        // keyword names by position, so the order here must follow the tuple above.
        PyObject *argv[4] = {loc, scope_name, incomplete.get(), self->fLog};
        PyRtRef scanner(PyObject_Vectorcall(cls.get(), argv, 2, kw));
        if (!scanner) return nullptr;
        PyRtRef result;
        bool ok = false;
        // The loop body runs once and serves as a block that break can leave, so that each way out
        // passes the scanner's destroy below. ok remains false on errors, and result is filled
        // only where the function is to return early.
        do {
            PyRtRef state(CallMethodArgs(scanner.get(), PYRT_NAME("Scan"), {end_time}));
            PyRtRef gone(state ? PyObject_GetAttr(scanner.get(), PYRT_NAME("fFileDoesntExist"))
                               : nullptr);
            int missing = gone ? PyObject_IsTrue(gone.get()) : -1;
            if (missing < 0) break;
            if (missing) {
                // With the file gone there is nothing left to scan, so the triple is taken off the
                // queue before the answer is given.
                if (RemoveTriple(self, loc, scope_name, primary.get()) < 0) break;
                result.reset(Py_BuildValue("(OOO)", Py_False, Py_None, Py_None));
                ok = result.get() != nullptr;
                break;
            }
            PyObject *waiting, *finished, *abandoned;
            if (StateConstants(&waiting, &finished, &abandoned) < 0) break;
            // The state is compared by identity with the constants StateConstants supplies. A scan
            // that was neither finished nor abandoned is queued, so that it can be continued
            // outside this request.
            if (state.get() != finished && state.get() != abandoned &&
                QueuePrimaryPair(self, loc, scope_name) < 0)
                break;
            if (state.get() == waiting) {
                result.reset(Py_BuildValue("(OOO)", Py_True, Py_None, Py_None));
                ok = result.get() != nullptr;
                break;
            }
            PyRtRef saved(PyObject_CallMethodNoArgs(scanner.get(), PYRT_NAME("SaveToInfoCache")));
            if (!saved || RemoveTriple(self, loc, scope_name, primary.get()) < 0) break;
            ok = true;
        } while (false);
        {
            // The scanner is destroyed on every way out; a failure here is
            // reported only when the scan itself went well.
            PyObject *type, *value, *tb;
            // destroy is Python code and must not start with an exception pending, so the scan's
            // exception is set aside and restored afterwards.
            PyErr_Fetch(&type, &value, &tb);
            PyRtRef destroyed(PyObject_CallMethodNoArgs(scanner.get(), PYRT_NAME("destroy")));
            if (type) {
                PyRt_ClearError();
                PyErr_Restore(type, value, tb);
            } else if (!destroyed) {
                ok = false;
            }
        }
        if (!ok) return nullptr;
        if (result) return result.release();
    }
    if (run_secondary) {
        double t = PyFloat_AsDouble(end_time);
        // -1.0 is also a legal float, so only together with a set indicator does it mean that the
        // conversion failed.
        if (t == -1.0 && PyErr_Occurred()) return nullptr;
        // A positive result means the scan did not get through; its triple is then left in the
        // queue. Only a zero removes it.
        int unfinished = CScanScheduler___DoSecondarySingleScopeScan(self, loc, scope_name, t);
        if (unfinished < 0) return nullptr;
        if (!unfinished && RemoveTriple(self, loc, scope_name, derived.get()) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

// Gets the class record and the records of its methods through the inference core, within a
// context that ends at end_time, and builds the instance record from them. Returns None when the
// class has no record or time is up before the methods are begun.
PyObject *CScanScheduler__TryToScanInstanceScopeNow(CScanScheduler *self, PyObject *loc,
                                                    PyObject *scope_name, PyObject *end_time) {
    PyRtRecursionGuard guard(" in _TryToScanInstanceScopeNow");
    if (!guard.ok() || RequireInstanceScope(scope_name) < 0) return nullptr;
    PyRtRef cls_name(sd::GetClassForInstanceName(scope_name));
    PyRtRef core(cls_name ? Py_XNewRef(self->_fInferenceCore) : nullptr);
    // core is null for two reasons: the class name failed, with its exception already set, or the
    // field is empty, which still needs one.
    if (!core) return cls_name ? RaiseNotInitialised() : nullptr;
    PyRtRef ctx(CallMethodArgs(core.get(), PYRT_NAME("NewContext"), {end_time}));
    PyRtRef cls_record(ctx ? CallMethodArgs(core.get(), PYRT_NAME("GetScopeRecord"),
                                            {loc, cls_name.get(), ctx.get()})
                           : nullptr);
    if (!cls_record) return nullptr;
    if (cls_record.get() == Py_None) Py_RETURN_NONE;
    int late = ContextOutOfTime(ctx.get());
    if (late) return late < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef equivs(PyObject_GetAttr(cls_record.get(), PYRT_NAME("type_equivs")));
    // The items are a separate list, so the loop does not depend on the dictionary staying
    // unchanged while the lookups below run inference.
    PyRtRef items(equivs ? PyMapping_Items(equivs.get()) : nullptr);
    PyRtRef methods(items ? PyList_New(0) : nullptr);
    if (!methods) return nullptr;
    bool complete = true;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *ibytes = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
        PyRtRef method_scope(MethodScope(ibytes));
        if (!method_scope) return nullptr;
        if (method_scope.get() == Py_None) continue;
        PyRtRef record(CallMethodArgs(core.get(), PYRT_NAME("GetScopeRecord"),
                                      {loc, method_scope.get(), ctx.get()}));
        if (!record) return nullptr;
        // A method without a record is left out and does not make the result incomplete; running
        // out of time does.
        if (record.get() != Py_None && PyList_Append(methods.get(), record.get()) < 0)
            return nullptr;
        late = ContextOutOfTime(ctx.get());
        if (late < 0) return nullptr;
        if (late) {
            complete = false;
            break;
        }
    }
    PyRtRef built(CreateInstInfo(cls_record.get(), methods.get()));
    if (!built) return nullptr;
    // If time runs out after the second of five methods, the caller gets a record built from at
    // most those two. It is not cached, since later requests would take it for the full one.
    if (!complete) return built.release();
    PyRtRef added(CacheCall(self, PYRT_NAME("AddScopeRecord"), {built.get()}));
    if (!added) return nullptr;
    PyRtRef inst_name(sd::GetInstanceNameForClass(cls_name.get()));
    // Reads the record back so that the caller shares the one the cache holds. Should the cache
    // answer None, the record just built is returned instead.
    PyRtRef back(inst_name ? CacheCall(self, PYRT_NAME("GetScopeRecord"), {loc, inst_name.get()})
                           : nullptr);
    if (!back) return nullptr;
    return back.get() == Py_None ? built.release() : back.release();
}

// Works from cached records alone. Whatever is missing is queued for a primary scan and None
// returned, so a later call can succeed once the queue has been worked off.
PyObject *CScanScheduler_BuildInstanceScopeNoScanning(CScanScheduler *self, PyObject *loc,
                                                      PyObject *scope_name, PyObject *end_time) {
    (void)end_time;
    PyRtRecursionGuard guard(" in BuildInstanceScopeNoScanning");
    if (!guard.ok() || RequireInstanceScope(scope_name) < 0) return nullptr;
    PyRtRef cls_name(sd::GetClassForInstanceName(scope_name));
    PyRtRef cls_record(
        cls_name ? CacheCall(self, PYRT_NAME("GetScopeRecord"), {loc, cls_name.get()}) : nullptr);
    if (!cls_record) return nullptr;
    // Without a class record the parent scope decides: it may be unscanned itself, know the name
    // as a class that is yet to be scanned, or show that there is no such class.
    if (cls_record.get() == Py_None) {
        PyRtRef parts(sd::ParentAndLeafScopeNames(cls_name.get()));
        if (!parts) return nullptr;
        PyObject *pl[2];
        PyRtRef seq(PySequence_Fast(parts.get(), "parts"));
        if (!seq) return nullptr;
        if (PySequence_Fast_GET_SIZE(seq.get()) != 2)
            return RaiseUnpackCount(PySequence_Fast_GET_SIZE(seq.get()), 2), nullptr;
        // Both names are borrowed from seq, which has to live until the end of this block.
        pl[0] = PySequence_Fast_GET_ITEM(seq.get(), 0);
        pl[1] = PySequence_Fast_GET_ITEM(seq.get(), 1);
        PyRtRef parent(CacheCall(self, PYRT_NAME("GetScopeRecord"), {loc, pl[0]}));
        if (!parent) return nullptr;
        if (parent.get() == Py_None) {
            if (QueuePrimaryPair(self, loc, pl[0]) < 0) return nullptr;
            Py_RETURN_NONE;
        }
        // The parent lists its names without suffixes, so the first part of the split leaf name is
        // the key to look up.
        PyRtRef split(sd::SplitScopeNameFromSuffixes(pl[1]));
        PyRtRef base(split ? PySequence_GetItem(split.get(), 0) : nullptr);
        PyRtRef equivs(base ? PyObject_GetAttr(parent.get(), PYRT_NAME("type_equivs")) : nullptr);
        if (!equivs) return nullptr;
        PyRtRef ibytes(
            PyObject_CallMethodObjArgs(equivs.get(), PYRT_NAME("get"), base.get(), nullptr));
        if (!ibytes) return nullptr;
        int is_class = 0;
        if (ibytes.get() != Py_None) {
            PyRtRef prefix(SymbolAttr("kClassPrefix"));
            is_class = prefix ? sd::InfoContains(ibytes.get(), prefix.get()) : -1;
            if (is_class < 0) return nullptr;
        }
        if (is_class) {
            if (QueuePrimaryPair(self, loc, cls_name.get()) < 0) return nullptr;
            Py_RETURN_NONE;
        }
        // The class does not exist: records that say so, for the class
        // scope and its instance scope.
        PyRtRef mtime(PyObject_GetAttr(parent.get(), PYRT_NAME("disk_mtime")));
        PyRtRef inst_name(mtime ? sd::GetInstanceNameForClass(cls_name.get()) : nullptr);
        PyObject *sr_mod = inst_name ? ModuleGlobal(PYRT_NAME("scoperecord")) : nullptr;
        PyRtRef key_cls(sr_mod ? PyObject_GetAttr(sr_mod, PYRT_NAME("CScopeRecordKey")) : nullptr);
        PyRtRef rec_cls(key_cls ? PyObject_GetAttr(sr_mod, PYRT_NAME("CScopeRecord")) : nullptr);
        PyRtRef empty(rec_cls ? PyBytes_FromString("") : nullptr);
        PyRtRef kw(empty ? Py_BuildValue("{sO}", "does_not_exist", Py_True) : nullptr);
        if (!kw) return nullptr;
        PyRtRef last;
        // The order matters: last ends up as the instance scope's record, which is the one the
        // caller asked for.
        for (PyObject *name : {cls_name.get(), inst_name.get()}) {
            PyRtRef scan(ManagerAttr(self, PYRT_NAME("fPrimaryScanName")));
            PyRtRef key(scan ? PyObject_CallFunctionObjArgs(key_cls.get(), loc, name, scan.get(),
                                                            loc, name, nullptr)
                             : nullptr);
            PyRtRef args(key ? PyTuple_Pack(4, key.get(), empty.get(), mtime.get(), Py_False)
                             : nullptr);
            PyRtRef record(args ? PyObject_Call(rec_cls.get(), args.get(), kw.get()) : nullptr);
            PyRtRef added(record ? CacheCall(self, PYRT_NAME("AddScopeRecord"), {record.get()})
                                 : nullptr);
            if (!added) return nullptr;
            last.reset(record.release());
        }
        return last.release();
    }
    PyRtRef equivs(PyObject_GetAttr(cls_record.get(), PYRT_NAME("type_equivs")));
    PyRtRef items(equivs ? PyMapping_Items(equivs.get()) : nullptr);
    PyRtRef methods(items ? PyList_New(0) : nullptr);
    PyRtRef missing(methods ? PyList_New(0) : nullptr);
    if (!missing) return nullptr;
    // Goes through all the names even after a miss, so that one call queues every absent method.
    // With two of five methods missing, both are queued together and no partial record is built.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *ibytes = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
        PyRtRef method_scope(MethodScope(ibytes));
        if (!method_scope) return nullptr;
        if (method_scope.get() == Py_None) continue;
        PyRtRef record(CacheCall(self, PYRT_NAME("GetScopeRecord"), {loc, method_scope.get()}));
        if (!record) return nullptr;
        if (record.get() == Py_None) {
            PyRtRef pair(PyTuple_Pack(2, loc, method_scope.get()));
            if (!pair || PyList_Append(missing.get(), pair.get()) < 0) return nullptr;
        } else if (PyList_Append(methods.get(), record.get()) < 0) {
            return nullptr;
        }
    }
    if (PyList_GET_SIZE(missing.get())) {
        CScanScheduler_AddPairsToPrimaryQueue_opt opt = {1, 1, Py_None};
        PyRtRef r(CScanScheduler_AddPairsToPrimaryQueue(self, missing.get(), &opt));
        if (!r) return nullptr;
        Py_RETURN_NONE;
    }
    PyRtRef built(CreateInstInfo(cls_record.get(), methods.get()));
    PyRtRef added(built ? CacheCall(self, PYRT_NAME("AddScopeRecord"), {built.get()}) : nullptr);
    // Returns the record it built without reading it back from the cache, and only if storing it
    // succeeded.
    return added ? built.release() : nullptr;
}

}  // namespace duvadera::scanscheduler
