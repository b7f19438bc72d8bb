// The idle scan scheduler: construction and its change hooks, the idle
// callback and its lifecycle, status and queue queries, status timeout and
// database write.
#include "duvadera/scanscheduler/schedsupport.h"

namespace duvadera::scanscheduler {

namespace td = tarvbase::disposable;
namespace qo = duvadera::_quickops;
namespace sr = duvadera::scoperecord;

// ---------------------------------------------------------------------------
// Shared helpers

PyObject *RaiseNotInitialised() {
    PyErr_SetString(PyExc_TypeError, "scheduler is not initialised");
    return nullptr;
}

// Gives back the field itself as a borrowed reference, or null with TypeError set when it is null
// or not a dict. A caller that goes on to run Python code while using the dict has to take its own
// reference, as on_external_mod does.
PyObject *SchedDict(PyObject *field) {
    return field && PyDict_Check(field) ? field : RaiseNotInitialised();
}

// The same contract as SchedDict for sets: borrowed on success, null with TypeError set otherwise.
PyObject *SchedSet(PyObject *field) {
    return field && PyAnySet_Check(field) ? field : RaiseNotInitialised();
}

// Returns a borrowed queue pointer, or null with an exception set. Callers that run Python code
// afterwards wrap it in a reference of their own, because such code could replace the field while
// the queue is still in use.
_CScanQueue *SchedQueue(CScanScheduler *self) {
    PyObject *q = self->_fScanQueue;
    // The exact type is required, not a subclass, before the object is read as a _CScanQueue
    // struct. The null check on _CScanQueue_Type covers a call made before that type exists.
    if (q && _CScanQueue_Type && Py_IS_TYPE(q, _CScanQueue_Type))
        return reinterpret_cast<_CScanQueue *>(q);
    // A missing queue and a wrong object get different messages: null and None count as "no
    // queue", anything else is reported as a failed conversion.
    if (!q || q == Py_None)
        PyErr_SetString(PyExc_TypeError, "scheduler has no scan queue");
    else
        PyRt_RaiseCannotConvert(q, _CScanQueue_Type);
    return nullptr;
}

// Three-way result: 1 when the log has an output file, 0 when there is no log or its file is None,
// -1 with an exception set. Callers use it to skip costly output such as PrintQueues, so -1 must
// be tested before the value is used as a truth value.
int SchedLogHasOutput(CScanScheduler *self) {
    PyObject *log = self->fLog;
    if (!log || log == Py_None) return 0;
    // For an exact CLogger the field is read straight from the struct, and that path cannot fail.
    // Any other log object goes through the attribute lookup below, which can raise.
    if (Py_IS_TYPE(log, qo::CLogger_Type))
        return reinterpret_cast<qo::CLogger *>(log)->fOutputFile != Py_None;
    PyRtRef out(PyObject_GetAttr(log, PYRT_NAME("fOutputFile")));
    if (!out) return -1;
    return out.get() != Py_None;
}

// Calls the log with a ready argument tuple. No log, or a CLogger without an output file, counts
// as success with nothing done; a log of another type is called in any case, since its fOutputFile
// is not looked at here.
int SchedLogArgs(CScanScheduler *self, PyObject *args) {
    PyObject *log = self->fLog;
    if (!log || log == Py_None) return 0;
    if (Py_IS_TYPE(log, qo::CLogger_Type) &&
        reinterpret_cast<qo::CLogger *>(log)->fOutputFile == Py_None)
        return 0;
    // Calling the log runs outside code that could replace self->fLog, so the object is kept alive
    // until the call returns.
    PyRtRef hold(Py_NewRef(log));
    PyRtRef r(PyObject_Call(log, args, nullptr));
    return r ? 0 : -1;
}

// Logs fmt, with arg as a second argument when it is not null. The text is passed on unformatted:
// the log receives (fmt,) or (fmt, arg).
int SchedLog(CScanScheduler *self, const char *fmt, PyObject *arg) {
    PyObject *log = self->fLog;
    if (!log || log == Py_None) return 0;
    // SchedLogArgs makes this test too; doing it here first avoids building a string and a tuple
    // when there is nowhere to write them.
    if (Py_IS_TYPE(log, qo::CLogger_Type) &&
        reinterpret_cast<qo::CLogger *>(log)->fOutputFile == Py_None)
        return 0;
    PyRtRef text(PyUnicode_FromString(fmt));
    if (!text) return -1;
    PyRtRef args(arg ? PyTuple_Pack(2, text.get(), arg) : PyTuple_Pack(1, text.get()));
    return args ? SchedLogArgs(self, args.get()) : -1;
}

// Calls self.emit(signal, *args) and drops the result; 0 on success, -1 with an exception set.
// argv has eight slots and the receiver and signal name take two, so args may hold at most six
// objects, all borrowed and not null.
int SchedEmit(CScanScheduler *self, const char *signal, std::initializer_list<PyObject *> args) {
    PyRtRef name(PyUnicode_InternFromString(signal));
    if (!name) return -1;
    PyObject *argv[8];
    Py_ssize_t n = 0;
    argv[n++] = reinterpret_cast<PyObject *>(self);
    argv[n++] = name.get();
    for (PyObject *a : args) argv[n++] = a;
    // n counts the receiver in argv[0]. The offset flag tells Python that it may overwrite argv[0]
    // for the length of the call, which is fine because argv is a local array that is not read
    // again.
    PyRtRef r(PyObject_VectorcallMethod(PYRT_NAME("emit"), argv, n | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                        nullptr));
    return r ? 0 : -1;
}

// Calls the named function of the tgtk module through CallOutside. The arguments are borrowed, and
// the list has to live until the call returns, which a braced list in the call expression does.
PyObject *Toolkit(PyObject *name, std::initializer_list<PyObject *> args) {
    return CallOutside(PYRT_NAME("tgtk"), name, args.begin(), static_cast<Py_ssize_t>(args.size()));
}

// Calls obj.name(*args) and returns a new reference or null. With the receiver in slot 0, args may
// hold at most seven objects.
PyObject *CallMethodArgs(PyObject *obj, PyObject *name, std::initializer_list<PyObject *> args) {
    // A null name means that creating the interned string failed, so the failure is passed on here
    // and callers can write PYRT_NAME(...) inline.
    if (!name) return nullptr;
    PyObject *argv[8];
    Py_ssize_t n = 0;
    argv[n++] = obj;
    for (PyObject *a : args) argv[n++] = a;
    return PyObject_VectorcallMethod(name, argv, static_cast<size_t>(n), nullptr);
}

// Builds a tuple of interned strings on the first call and keeps it in *cache. The result is
// borrowed: the cache owns the reference, so callers must not release it. The names of later calls
// are ignored once the cache is filled.
PyObject *NamesTuple(PyObject **cache, std::initializer_list<const char *> names) {
    if (*cache) return *cache;
    PyRtRef t(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!t) return nullptr;
    Py_ssize_t i = 0;
    for (const char *name : names) {
        PyObject *s = PyUnicode_InternFromString(name);
        // The half-filled tuple is released by its holder, and a tuple may be freed with empty
        // slots. *cache stays null, so the next call tries again.
        if (!s) return nullptr;
        // The tuple takes over the reference to s, so s is not released here.
        PyTuple_SET_ITEM(t.get(), i++, s);
    }
    *cache = t.release();
    return *cache;
}

// Reads an attribute of the analysis manager and returns a new reference, or null with an
// exception set. Going through Python lookup each time means that a value changed on the manager
// is seen at once.
PyObject *ManagerAttr(CScanScheduler *self, PyObject *attr) {
    if (!self->fAnaMgr) {
        PyErr_SetString(PyExc_TypeError, "scheduler is not initialised");
        return nullptr;
    }
    // The lookup can run Python code, so the manager is kept alive even if the field is replaced
    // meanwhile.
    PyRtRef mgr(Py_NewRef(self->fAnaMgr));
    return PyObject_GetAttr(mgr.get(), attr);
}

// Compares name with the scan name that the manager holds under attr: 1 when equal, 0 when not, -1
// with an exception set. Equality is by value, so two separate strings with the same text match.
int IsScanName(CScanScheduler *self, PyObject *name, PyObject *attr) {
    PyRtRef wanted(ManagerAttr(self, attr));
    if (!wanted) return -1;
    return PyObject_RichCompareBool(name, wanted.get(), Py_EQ);
}

// Asks the fLocCache of the info cache whether derived information is wanted for loc. The Python
// answer is reduced to its truth value: 1, 0, or -1 with an exception set.
int WantDerivedInfo(CScanScheduler *self, PyObject *loc) {
    PyRtRef cache(Py_XNewRef(self->_fInfoCache));
    if (!cache) {
        RaiseNotInitialised();
        return -1;
    }
    PyRtRef loc_cache(PyObject_GetAttr(cache.get(), PYRT_NAME("fLocCache")));
    if (!loc_cache) return -1;
    PyRtRef r(CallMethodArgs(loc_cache.get(), PYRT_NAME("WantDerivedInfo"), {loc}));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

PyObject *NeedsScanTriples(CScanScheduler *self, PyObject *loc) {
    PyRtRef cache(Py_XNewRef(self->_fInfoCache));
    if (!cache) return RaiseNotInitialised();
    return CallMethodArgs(cache.get(), PYRT_NAME("GetNeedsScanTriples"), {loc});
}

int ClearNeedsScanMarks(CScanScheduler *self) {
    PyRtRef cache(Py_XNewRef(self->_fInfoCache));
    if (!cache) {
        RaiseNotInitialised();
        return -1;
    }
    PyRtRef r(CallMethodArgs(cache.get(), PYRT_NAME("ClearNeedsScanMarks"), {}));
    return r ? 0 : -1;
}

// Returns whatever object the cache manager's method gives, as a new reference; null means an
// exception, not "no buffer".
PyObject *CacheBuffer(CScanScheduler *self, PyObject *loc) {
    PyRtRef mgr(Py_XNewRef(self->fCacheMgr));
    if (!mgr) return RaiseNotInitialised();
    return CallMethodArgs(mgr.get(), PYRT_NAME("DoesCacheBufferExist"), {loc, Py_True});
}

// Picks a priority in a fixed order: the one passed in, then that of the active scan item, then a
// constant chosen by first. The result is a new reference on all three paths, so the caller
// releases it the same way. For example, with priority None and an active item, first has no
// effect.
PyObject *ChoosePriority(CScanScheduler *self, PyObject *priority, int first) {
    if (priority && priority != Py_None) return Py_NewRef(priority);
    if (self->fActiveScanItem && self->fActiveScanItem != Py_None)
        return PyObject_GetAttr(self->fActiveScanItem, PYRT_NAME("priority"));
    return PyLong_FromLong(first ? kInteractivePriority : kBackgroundPriority);
}

namespace {

inline CScanScheduler *AsSched(PyObject *o) {
    return reinterpret_cast<CScanScheduler *>(o);
}

// collections.defaultdict(factory).
PyObject *NewDefaultDict(PyObject *factory) {
    PyObject *collections = ModuleGlobal(PYRT_NAME("collections"));
    if (!collections) return nullptr;
    PyRtRef dd(PyObject_GetAttr(collections, PYRT_NAME("defaultdict")));
    return dd ? PyObject_CallOneArg(dd.get(), factory) : nullptr;
}

// Python's int conversion of the idle priority into 32 bits.
int IdlePriorityFromPython(PyObject *o, int32_t *out) {
    PyNumberMethods *nb = Py_TYPE(o)->tp_as_number;
    // Rules out objects without an integer conversion before PyNumber_Long, which would otherwise
    // parse text: "5" raises TypeError here instead of becoming 5. A float does have the
    // conversion, so 2.7 passes and becomes 2.
    if (!PyLong_Check(o) && (!nb || (!nb->nb_int && !nb->nb_index))) {
        PyErr_SetString(PyExc_TypeError, "an integer is required");
        return -1;
    }
    PyRtRef v(PyNumber_Long(o));
    if (!v) return -1;
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.get(), &overflow);
    // On overflow x is also -1 but no exception is set, so this test lets it through and the range
    // check below raises OverflowError. For example, 2147483648 fits in x yet exceeds INT32_MAX
    // and is refused there.
    if (x == -1 && PyErr_Occurred()) return -1;
    if (overflow || x < INT32_MIN || x > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return -1;
    }
    *out = static_cast<int32_t>(x);
    return 0;
}

// The closures of the change hooks take the scheduler as their `self`.
PyObject *on_mod_cache_suspend(PyObject *self, PyObject *const *) {
    AsSched(self)->fWaitingForRemote = 1;
    Py_RETURN_NONE;
}

PyObject *on_mod_cache_unsuspend(PyObject *self, PyObject *const *) {
    AsSched(self)->fWaitingForRemote = 0;
    Py_RETURN_NONE;
}

// Forgets the scan records of the changed analysis: its location is put in a one-element list and
// handed to ClearLastScanInfo, which drops both the completion record and the modification time.
PyObject *on_modified(PyObject *self, PyObject *const *a) {
    PyRtRef loc(PyObject_GetAttr(a[0], PYRT_NAME("fLocation")));
    if (!loc) return nullptr;
    PyRtRef list(PyList_New(1));
    if (!list) return nullptr;
    // The list takes over the reference that release() gives up, so nothing is left to free here.
    PyList_SET_ITEM(list.get(), 0, loc.release());
    return CScanScheduler_ClearLastScanInfo(AsSched(self), list.get());
}

// Drops the completion record of the locations in a[1] that have one. Unlike on_modified it leaves
// _fMTimeAtLastWholeFileCheck alone.
PyObject *on_external_mod(PyObject *self, PyObject *const *a) {
    CScanScheduler *s = AsSched(self);
    if (SchedDestroyed(s)) Py_RETURN_NONE;
    PyObject *last = SchedDict(s->_fLastScanCompleted);
    if (!last) return nullptr;
    PyRtRef hold(Py_NewRef(last));
    PyRtRef changed(PySet_New(a[1]));
    if (!changed) return nullptr;
    // The intersection is a new set, so the loop below can delete from the dict without changing
    // the container it iterates over. If a[1] names A and B and the dict holds B and C, only B is
    // removed.
    PyRtRef keys(PySet_New(last));
    PyRtRef both(keys ? PyNumber_And(changed.get(), keys.get()) : nullptr);
    if (!both) return nullptr;
    PyRtRef it(PyObject_GetIter(both.get()));
    if (!it) return nullptr;
    while (PyObject *loc = PyIter_Next(it.get())) {
        PyRtRef l(loc);
        if (PyDict_DelItem(last, loc) < 0) {
            // Hashing and comparing locations may run Python code, so a key can be gone by the
            // time it is deleted. That is the wanted end state; any other error ends the hook.
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
            PyRt_ClearError();
        }
    }
    // PyIter_Next returns null both at the end and on an error, and only the error indicator tells
    // them apart.
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// Removes `key` from a dict field, ignoring a missing one.
int PopIgnoring(PyObject *dict, PyObject *key) {
    if (PyDict_DelItem(dict, key) == 0) return 0;
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
    PyRt_ClearError();
    return 0;
}

// Drops the completion record of the text cache's location after an edit. The extra signal
// arguments are accepted but not read, and a location without a record is no error.
PyObject *on_buffer_change(PyObject *self, PyObject *const *a) {
    CScanScheduler *s = AsSched(self);
    PyRtRef loc(PyObject_GetAttr(a[0], PYRT_NAME("fLocation")));
    if (!loc) return nullptr;
    PyObject *last = SchedDict(s->_fLastScanCompleted);
    if (!last || PopIgnoring(last, loc.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Empties the set of ready remote locations as a whole, without looking at which server or
// container manager sent the signal.
PyObject *on_server_changed(PyObject *self, PyObject *const *) {
    PyObject *ready = SchedSet(AsSched(self)->_fRemoteLocationsReady);
    if (!ready || PySet_Clear(ready) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Stores the number of entries of the manager's python_path_locs in *out. Callers use zero as "do
// not run idle scans". On failure it returns -1 with an exception set.
int PythonPathLength(CScanScheduler *self, Py_ssize_t *out) {
    PyRtRef config(ManagerAttr(self, PYRT_NAME("fPyConfig")));
    if (!config) return -1;
    PyRtRef locs(PyObject_GetAttr(config.get(), PYRT_NAME("python_path_locs")));
    if (!locs) return -1;
    *out = PyObject_Length(locs.get());
    return *out < 0 ? -1 : 0;
}

// Removes the scan idle callback (the id cleared first) and emits "end".
int RemoveIdleAndEnd(CScanScheduler *self) {
    // This holder takes over the field's own reference without adding one, and the field gets None
    // right after. Clearing first matters because idle_remove and the handlers of "end" can run
    // other code: a callback that they schedule stores a new id, which a later clearing would
    // lose. The field must not be null on entry.
    PyRtRef id(self->_fIdleProcId);
    self->_fIdleProcId = Py_NewRef(Py_None);
    PyRtRef r(Toolkit(PYRT_NAME("idle_remove"), {id.get()}));
    if (!r) return -1;
    return SchedEmit(self, "end", {});
}

// With an empty Python path it removes a scheduled idle callback; otherwise it schedules one if
// the queue has work. _ScheduleIdle does its own checks, so an already scheduled or suspended
// scheduler is left as it is.
PyObject *on_import_resolution_changed(PyObject *self, PyObject *const *) {
    CScanScheduler *s = AsSched(self);
    if (SchedDestroyed(s)) Py_RETURN_NONE;
    Py_ssize_t n;
    if (PythonPathLength(s, &n) < 0) return nullptr;
    if (n == 0) {
        if (!s->_fIdleProcId || s->_fIdleProcId == Py_None) Py_RETURN_NONE;
        if (RemoveIdleAndEnd(s) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    _CScanQueue *q = SchedQueue(s);
    if (!q) return nullptr;
    int empty = _CScanQueue_Empty(q, nullptr);
    if (empty < 0) return nullptr;
    if (!empty) return CScanScheduler__ScheduleIdle(s);
    Py_RETURN_NONE;
}

PyRtFunctionDef kHookDefs[] = {
    PYRT_FUNC_GIVEN("on_mod_cache_suspend", "", on_mod_cache_suspend, "", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("on_mod_cache_unsuspend", "", on_mod_cache_unsuspend, "",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("on_modified", "ana", on_modified, "", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("on_external_mod", "savable_mgr, mod_dict", on_external_mod, "",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("on_buffer_change", "text_cache, *args", on_buffer_change, "",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("on_server_changed", "", on_server_changed, "", PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("on_import_resolution_changed", "", on_import_resolution_changed, "",
                    PYRT_GIVEN_POSITIONAL),
};
// The values index kHookDefs, so both lists must keep the same order: kHookServer is 5 and selects
// the sixth entry, on_server_changed. A new hook goes at the same position in both.
enum {
    kHookSuspend,
    kHookUnsuspend,
    kHookModified,
    kHookExternal,
    kHookBuffer,
    kHookServer,
    kHookImports,
};

PyObject *NewHook(PyObject *self, int which) {
    return PyRt_NewFunction(&kHookDefs[which], self, PYRT_NAME("duvadera.scanscheduler"));
}

// Wraps a hook in the toolkit's NoArgCallback. It is used for the hooks declared above without
// parameters; those that take arguments are connected directly. A null fn passes through, so a
// failed NewHook shows up as a null wrapper.
PyObject *NoArg(PyObject *fn) {
    return fn ? Toolkit(PYRT_NAME("NoArgCallback"), {fn}) : nullptr;
}

// source.<how>(signal, proc, alive) or source.connect(signal, proc).
int Connect(PyObject *source, PyObject *how, const char *signal, PyObject *proc, PyObject *alive) {
    // A null source or proc is taken as an earlier failure whose exception is already set. Callers
    // may therefore pass on an unchecked result, but must not pass null without an exception.
    if (!source || !proc) return -1;
    PyRtRef name(PyUnicode_InternFromString(signal));
    if (!name) return -1;
    PyRtRef r(alive ? CallMethodArgs(source, how, {name.get(), proc, alive})
                    : CallMethodArgs(source, how, {name.get(), proc}));
    return r ? 0 : -1;
}

// Returns a new reference to an attribute of a module that this module knows by name, or null when
// either lookup fails.
PyObject *ModuleAttr(PyObject *module_name, PyObject *attr) {
    PyObject *mod = ModuleGlobal(module_name);
    return mod && attr ? PyObject_GetAttr(mod, attr) : nullptr;
}

// Step 17 of construction: the change hooks and the scheduler's own handlers.
int ConnectHooks(PyObject *o, PyObject *ana_mgr, PyObject *singletons) {
    CScanScheduler *self = AsSched(o);
    PyObject *cwa = PYRT_NAME("connect_while_alive");
    PyObject *ccwa = PYRT_NAME("class_connect_while_alive");
    PyObject *plain = PYRT_NAME("connect");
    {
        PyRtRef factory(PyObject_GetAttr(ana_mgr, PYRT_NAME("fAnalysisFactory")));
        PyRtRef cache(factory
                          ? PyObject_CallMethodNoArgs(factory.get(), PYRT_NAME("GetModFileCache"))
                          : nullptr);
        if (!cache) return -1;
        // The inner holder is a temporary that lives until the end of the statement, so the hook
        // is still alive while NoArg wraps it. The outer holder then owns the wrapper.
        PyRtRef suspend(NoArg(PyRtRef(NewHook(o, kHookSuspend)).get()));
        if (Connect(cache.get(), cwa, "suspend", suspend.get(), o) < 0) return -1;
        PyRtRef unsuspend(NoArg(PyRtRef(NewHook(o, kHookUnsuspend)).get()));
        if (Connect(cache.get(), cwa, "unsuspend", unsuspend.get(), o) < 0) return -1;
    }
    PyRtRef ana_cls(ModuleAttr(PYRT_NAME("analysis"), PYRT_NAME("CDuVaderaAnalysis")));
    if (!ana_cls) return -1;
    PyRtRef modified(NewHook(o, kHookModified));
    if (Connect(ana_cls.get(), ccwa, "modified", modified.get(), o) < 0) return -1;
    {
        PyRtRef savable(PyObject_GetAttr(singletons, PYRT_NAME("fSavableMgr")));
        if (!savable) return -1;
        PyRtRef external(NewHook(o, kHookExternal));
        if (Connect(savable.get(), plain, "external-files-changed", external.get(), nullptr) < 0)
            return -1;
    }
    {
        PyRtRef text_cls(ModuleAttr(PYRT_NAME("textcache"), PYRT_NAME("CTextCache")));
        if (!text_cls) return -1;
        PyRtRef buffer(NewHook(o, kHookBuffer));
        if (Connect(text_cls.get(), ccwa, "text-modified", buffer.get(), o) < 0) return -1;
    }
    {
        // lineno may be null here; Connect turns that into -1 with the lookup's exception still
        // set.
        PyRtRef lineno(PyObject_GetAttr(o, PYRT_NAME("_CB_ActiveEditLinenoChanged")));
        if (Connect(ana_cls.get(), ccwa, "active-edit-lineno-changed", lineno.get(), o) < 0)
            return -1;
    }
    {
        PyRtRef remote(ModuleAttr(PYRT_NAME("config"), PYRT_NAME("kAvailRemoteSupport")));
        if (!remote) return -1;
        int on = PyObject_IsTrue(remote.get());
        if (on < 0) return -1;
        // The remote modules are imported inside this branch, so a setup without remote support
        // does not need them to be importable.
        if (on) {
            PyRtRef rc(PyImport_ImportModule("tarvbase.remoteclient"));
            PyRtRef ct(rc ? PyImport_ImportModule("tarvbase.containers") : nullptr);
            if (!ct) return -1;
            PyRtRef rcls(PyObject_GetAttrString(rc.get(), "CRemoteServerManager"));
            if (!rcls) return -1;
            // Server and container managers get separate wrappers around the same kind of hook, so
            // a stop on either side clears the same ready set.
            PyRtRef h1(NoArg(PyRtRef(NewHook(o, kHookServer)).get()));
            if (Connect(rcls.get(), ccwa, "server-stopped", h1.get(), o) < 0) return -1;
            PyRtRef ccls(PyObject_GetAttrString(ct.get(), "CContainerInspectorManager"));
            if (!ccls) return -1;
            PyRtRef h2(NoArg(PyRtRef(NewHook(o, kHookServer)).get()));
            if (Connect(ccls.get(), ccwa, "server-stopped", h2.get(), o) < 0) return -1;
        }
    }
    {
        PyRtRef needs(PyObject_GetAttr(o, PYRT_NAME("_CB_NeedsScanAdded")));
        PyRtRef cache(Py_XNewRef(self->_fInfoCache));
        if (!needs || Connect(cache.get(), plain, "needs-scan-added", needs.get(), nullptr) < 0)
            return -1;
    }
    PyRtRef factory(ManagerAttr(self, PYRT_NAME("fAnalysisFactory")));
    if (!factory) return -1;
    PyRtRef imports(NoArg(PyRtRef(NewHook(o, kHookImports)).get()));
    return Connect(factory.get(), plain, "import-resolution-changed", imports.get(), nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

int CScanScheduler_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC_GIVEN(spec, PYRT_GIVEN_POSITIONAL, "__init__", 2, "idle_priority", "ana_mgr");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyObject *idle_priority = a[0], *ana_mgr = a[1];
    CScanScheduler *self = AsSched(o);
    {
        PyRtRef signals(
            Py_BuildValue("(ssss)", "scheduled", "end", "scan-status-update", "modtimes-updated"));
        PyRtRef init_args(signals ? PyTuple_Pack(1, signals.get()) : nullptr);
        if (!init_args || td::CDisposable_Type->tp_init(o, init_args.get(), nullptr) < 0) return -1;
    }
    Store(&self->fAnaMgr, Py_NewRef(ana_mgr));
    {
        PyRtRef cache(PyObject_GetAttr(ana_mgr, PYRT_NAME("fInfoCache")));
        if (!cache) return -1;
        // None is allowed as the info cache, and subclasses of CInfoCache pass as well. Anything
        // else is refused before it is stored, so a wrong object never reaches the field here.
        if (cache.get() != Py_None && !PyObject_TypeCheck(cache.get(), sr::CInfoCache_Type))
            return PyRt_RaiseCannotConvert(cache.get(), sr::CInfoCache_Type);
        Store(&self->_fInfoCache, cache.release());
    }
    if (StoreNew(&self->_fInferenceCore, PyObject_GetAttr(ana_mgr, PYRT_NAME("fInferenceCore"))) <
        0)
        return -1;
    {
        PyObject *singletons[3];
        // GetSingletons is called once per pass, and the element's address tells which pass it is:
        // the first supplies fPrefMgr, the second fCacheMgr, and the third object is kept whole as
        // fSingletons.
        for (auto &s : singletons) {
            s = CallOutside(PYRT_NAME("singleton"), PYRT_NAME("GetSingletons"), nullptr, 0);
            if (!s) return -1;
            // Owns the result for this pass. The last branch hands the reference to the field with
            // release(); the other two let it go at the end of the pass.
            PyRtRef hold(s);
            if (&s == &singletons[0]) {
                if (StoreNew(&self->fPrefMgr, PyObject_GetAttr(s, PYRT_NAME("fPrefMgr"))) < 0)
                    return -1;
            } else if (&s == &singletons[1]) {
                if (StoreNew(&self->fCacheMgr, PyObject_GetAttr(s, PYRT_NAME("fCacheMgr"))) < 0)
                    return -1;
            } else {
                Store(&self->fSingletons, hold.release());
            }
        }
    }
    self->_fIdleScanSuspendCount = 0;
    {
        PyRtRef data_cache(ManagerAttr(self, PYRT_NAME("fLocationDataCache")));
        if (!data_cache) return -1;
        PyObject *queue =
            PyObject_CallOneArg(reinterpret_cast<PyObject *>(_CScanQueue_Type), data_cache.get());
        // From here on the field owns the queue, and the local pointer is a borrowed view used for
        // the connection below.
        if (StoreNew(&self->_fScanQueue, queue) < 0) return -1;
        PyRtRef handler(PyObject_GetAttr(o, PYRT_NAME("_CB_QueueLocationsAdded")));
        if (!handler || Connect(queue, PYRT_NAME("connect_while_alive"), "locations-added",
                                handler.get(), o) < 0)
            return -1;
    }
    Store(&self->__fActiveLoc, Py_NewRef(Py_None));
    if (StoreNew(&self->__fActivePrimaryWholeFileScanners, PyDict_New()) < 0 ||
        StoreNew(&self->__fActivePrimarySingleScopeSweepers, PyDict_New()) < 0 ||
        StoreNew(&self->__fActiveSecondaryWholeFileScanners, PyDict_New()) < 0 ||
        StoreNew(&self->__fActiveSecondarySingleScopeSweepers, PyDict_New()) < 0 ||
        StoreNew(&self->_fIncompleteScansByLoc,
                 NewDefaultDict(reinterpret_cast<PyObject *>(&PySet_Type))) < 0 ||
        StoreNew(&self->_fCompletedScanCount, PyDict_New()) < 0)
        return -1;
    Store(&self->_fIdleProcId, Py_NewRef(Py_None));
    if (StoreNew(&self->_fMTimeAtLastWholeFileCheck, PyDict_New()) < 0) return -1;
    // The value must fit in 32 bits; an unsuitable one makes construction fail with TypeError or
    // OverflowError.
    if (IdlePriorityFromPython(idle_priority, &self->fIdlePriority) < 0) return -1;
    if (StoreNew(&self->__fCompletedLocs, PySet_New(nullptr)) < 0) return -1;
    Store(&self->__fStatusTimeout, Py_NewRef(Py_None));
    if (StoreNew(&self->_fLastScanCompleted, PyDict_New()) < 0) return -1;
    if (StoreNew(&self->_fDeferredRescans, PyDict_New()) < 0) return -1;
    self->__fQuitting = 0;
    self->_fAllBasicModuleQueued = 0;
    self->_fAnalyzeFoundImports = 1;
    if (StoreNew(&self->_fRemoteLocationsReady, PySet_New(nullptr)) < 0 ||
        StoreNew(&self->_fActiveScanNowTriples, PySet_New(nullptr)) < 0 ||
        StoreNew(&self->_fPendingScanNowTriples, PySet_New(nullptr)) < 0)
        return -1;
    Store(&self->fActiveScanItem, Py_NewRef(Py_None));
    if (StoreNew(&self->_fScanTripleCompletedCount, NewCountDict()) < 0) return -1;
    {
        PyObject *name = PYRT_NAME("IdleAnalysis");
        if (!name ||
            StoreNew(&self->fLog,
                     PyObject_CallOneArg(reinterpret_cast<PyObject *>(qo::CLogger_Type), name)) < 0)
            return -1;
    }
    // A negative value means that no scan run is in progress. _CB_DoIdleAnalysis tests the sign
    // and sets both clocks on the first slice of a run.
    self->_fActiveIdleStart = -1.0;
    self->_fLastLogQueue = -1.0;
    Store(&self->_fIdleToWriteToDatabase, Py_NewRef(Py_None));
    // Set before the hooks are connected, because a suspend signal that arrives once they are in
    // place sets this flag to 1 and a later reset would lose it.
    self->fWaitingForRemote = 0;
    // The closures read the queue, the idle id and the record containers, so the connections wait
    // until those fields are filled.
    if (ConnectHooks(o, ana_mgr, self->fSingletons) < 0) return -1;
    if (StoreNew(&self->_fLocsQueuedInHelper, PySet_New(nullptr)) < 0) return -1;
    Store(&self->_fHelperCallbackObjConnected, Py_NewRef(Py_None));
    return 0;
}

// ---------------------------------------------------------------------------
// Lifecycle

PyObject *CScanScheduler_Quitting(CScanScheduler *self) {
    self->__fQuitting = 1;
    Py_RETURN_NONE;
}

// Takes things down in order: the idle callback, the status timeout, then the queue. The first
// failure stops the sequence with its exception set.
PyObject *CScanScheduler__destroy_impl(CScanScheduler *self) {
    // Goes first so that no further scan slice can be called for while the rest is taken down. If
    // a callback was scheduled, this also emits "end".
    PyRtRef r(CScanScheduler__CancelIdle(self));
    if (!r) return nullptr;
    if (self->__fStatusTimeout && self->__fStatusTimeout != Py_None) {
        PyRtRef id(Py_NewRef(self->__fStatusTimeout));
        PyRtRef removed(Toolkit(PYRT_NAME("timeout_remove"), {id.get()}));
        if (!removed) return nullptr;
    }
    // A scheduler whose constructor stopped before the queue has none.
    if (!self->_fScanQueue || self->_fScanQueue == Py_None) Py_RETURN_NONE;
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    // Keeps the queue alive while its own destroy runs, even if that code makes the scheduler drop
    // the field.
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    return q->base.vtab->destroy(&q->base, 1);
}

// Suspensions nest by counting. The callback is cancelled at once, and _ScheduleIdle refuses to
// install another while the count is not zero.
PyObject *CScanScheduler_SuspendIdleScans(CScanScheduler *self) {
    self->_fIdleScanSuspendCount += 1;
    return CScanScheduler__CancelIdle(self);
}

PyObject *CScanScheduler_ResumeIdleScans(CScanScheduler *self) {
    self->_fIdleScanSuspendCount -= 1;
    // Only the call that brings the count back to zero may restart scanning: after two suspends
    // the first resume leaves 1 and returns, the second reaches 0 and goes on.
    if (self->_fIdleScanSuspendCount != 0) Py_RETURN_NONE;
    // include_waiting is 0, so entries that merely wait do not restart the callback. Locations
    // queued in the helper still count as work, because QueuesEmpty checks them regardless.
    CScanScheduler_QueuesEmpty_opt opt = {1, 0};
    int empty = CScanScheduler_QueuesEmpty(self, &opt);
    if (empty < 0) return nullptr;
    if (empty) Py_RETURN_NONE;
    return CScanScheduler__ScheduleIdle(self);
}

// Installs the idle callback unless the scheduler is destroyed or suspended, already has a
// callback, or has an empty Python path. In those cases it returns None without an error, so
// callers may call it freely after adding work. The single id field keeps it to one callback at a
// time.
PyObject *CScanScheduler__ScheduleIdle(CScanScheduler *self) {
    if (SchedDestroyed(self) || self->_fIdleScanSuspendCount != 0 ||
        (self->_fIdleProcId && self->_fIdleProcId != Py_None))
        Py_RETURN_NONE;
    Py_ssize_t n;
    if (PythonPathLength(self, &n) < 0) return nullptr;
    if (n == 0) Py_RETURN_NONE;
    PyObject *tgtk = ModuleGlobal(PYRT_NAME("tgtk"));
    if (!tgtk) return nullptr;
    PyRtRef idle_add(PyObject_GetAttr(tgtk, PYRT_NAME("idle_add")));
    PyRtRef cb(idle_add ? PyObject_GetAttr(reinterpret_cast<PyObject *>(self),
                                           PYRT_NAME("_CB_DoIdleAnalysis"))
                        : nullptr);
    PyRtRef prio(cb ? PyLong_FromLong(self->fIdlePriority) : nullptr);
    PyRtRef kw(prio ? PyTuple_Pack(1, PYRT_NAME("priority")) : nullptr);
    if (!kw) return nullptr;
    // Vectorcall layout: positional arguments first, then the keyword values in the order of the
    // name tuple. With a count of 1 this is idle_add(cb, priority=prio).
    PyObject *argv[2] = {cb.get(), prio.get()};
    PyObject *id = PyObject_Vectorcall(idle_add.get(), argv, 1, kw.get());
    if (!id) return nullptr;
    // Stored before "scheduled" is emitted, so a handler that cancels or schedules again sees the
    // callback as installed.
    Store(&self->_fIdleProcId, id);
    if (SchedEmit(self, "scheduled", {}) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Does nothing when no callback is scheduled, so "end" goes out only when one was really removed.
PyObject *CScanScheduler__CancelIdle(CScanScheduler *self) {
    if (!self->_fIdleProcId || self->_fIdleProcId == Py_None) Py_RETURN_NONE;
    if (RemoveIdleAndEnd(self) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Brings the scheduler back to an empty state: stops the idle callback, clears the queue, both
// scan record dicts, two flags, the cache manager's state and the helper's set, and then tells the
// helper process if there is one. A failure part way leaves the earlier steps done.
PyObject *CScanScheduler_FlushQueue(CScanScheduler *self) {
    if (self->_fIdleProcId) {
        int set = PyObject_RichCompareBool(self->_fIdleProcId, Py_None, Py_NE);
        if (set < 0 || (set && RemoveIdleAndEnd(self) < 0)) return nullptr;
    }
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    PyRtRef cleared(_CScanQueue_Clear(q));
    if (!cleared) return nullptr;
    // Both dicts are fetched before either is cleared, so a missing one raises while the two still
    // agree with each other.
    PyObject *last = SchedDict(self->_fLastScanCompleted);
    PyObject *mtimes = last ? SchedDict(self->_fMTimeAtLastWholeFileCheck) : nullptr;
    if (!mtimes) return nullptr;
    PyDict_Clear(last);
    PyDict_Clear(mtimes);
    self->_fAllBasicModuleQueued = 0;
    self->fWaitingForRemote = 0;
    {
        PyRtRef singletons(Py_XNewRef(self->fSingletons));
        PyRtRef cache_mgr(singletons ? PyObject_GetAttr(singletons.get(), PYRT_NAME("fCacheMgr"))
                                     : nullptr);
        PyRtRef r(cache_mgr ? CallMethodArgs(cache_mgr.get(),
                                             PYRT_NAME("_ClearEOLBlindCacheAndScans"), {})
                            : nullptr);
        // A null singletons field has set no exception yet, so it is raised here. In the other
        // cases the failed lookup or call has already set one.
        if (!r) return singletons ? nullptr : RaiseNotInitialised();
    }
    PyObject *helper = SchedSet(self->_fLocsQueuedInHelper);
    if (!helper || PySet_Clear(helper) < 0) return nullptr;
    PyRtRef proxy(ManagerAttr(self, PYRT_NAME("fHelperProcessProxy")));
    if (!proxy) return nullptr;
    // None means that there is no helper process, and then clearing the local set above is all
    // there is to do.
    if (proxy.get() != Py_None) {
        PyRtRef flush(PyObject_GetAttr(proxy.get(), PYRT_NAME("FlushQueue")));
        PyRtRef kw(flush ? PyTuple_Pack(1, PYRT_NAME("callback")) : nullptr);
        if (!kw) return nullptr;
        // The positional count below is 0, so this single slot is the value of the keyword: the
        // call is FlushQueue(callback=None).
        PyObject *argv[1] = {Py_None};
        PyRtRef r(PyObject_Vectorcall(flush.get(), argv, 0, kw.get()));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

// Gets the analysis for loc from the cache manager, with create passed through as given. An object
// that is not a CDuVaderaAnalysis comes back as None, so callers must handle None as well as the
// null of an error.
PyObject *CScanScheduler___GetAnalysis(CScanScheduler *self, PyObject *loc, PyObject *create) {
    PyRtRef mgr(Py_XNewRef(self->fCacheMgr));
    if (!mgr) return RaiseNotInitialised();
    PyRtRef ana(CallMethodArgs(mgr.get(), PYRT_NAME("GetAnalysis"), {loc, create}));
    if (!ana) return nullptr;
    PyRtRef cls(ModuleAttr(PYRT_NAME("analysis"), PYRT_NAME("CDuVaderaAnalysis")));
    if (!cls) return nullptr;
    int is = PyObject_IsInstance(ana.get(), cls.get());
    if (is < 0) return nullptr;
    return is ? ana.release() : Py_NewRef(Py_None);
}

// ---------------------------------------------------------------------------
// The idle callback

namespace {

// The guard of the idle callback: logs, reports and re-raises (or drops the
// exception when optimised, an interruption aside: Ctrl-C stops the run).
PyObject *IdleFailed(CScanScheduler *self) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    // Fetching splits the traceback from the exception; attaching it again lets the report below
    // show where the error arose.
    if (tb) PyException_SetTraceback(value, tb);
    // Without this the id would stay set and _ScheduleIdle would refuse to install a new callback
    // after the failure.
    Store(&self->_fIdleProcId, Py_NewRef(Py_None));
    PyRtRef report;
    if (SchedLog(self, "Exception raised in _CB_DoIdleAnalysis(); implicitly returning None") ==
        0) {
        // Makes the exception the one "being handled", as inside a Python except block, so that
        // the reporting function can find it. The earlier one is put back afterwards so that the
        // caller's state does not change.
        PyObject *previous = PyErr_GetHandledException();
        PyErr_SetHandledException(value);
        PyObject *reflect = ModuleGlobal(PYRT_NAME("reflect"));
        report.reset(reflect
                         ? PyObject_CallMethodNoArgs(reflect, PYRT_NAME("ReportCurrentException"))
                         : nullptr);
        PyErr_SetHandledException(previous);
        Py_XDECREF(previous);
    }
    // An empty report means that logging or reporting itself raised; that newer exception goes on
    // and the original is dropped. With a report, the original is dropped in optimised runs unless
    // it is an interruption, and raised again otherwise.
    if (!report || (!PyRt_AssertionsEnabled() && !PyRt_IsInterruption(value))) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        if (!report) return nullptr;
        Py_RETURN_NONE;
    }
    // Hands over the three references, so they are not released on this path.
    PyErr_Restore(type, value, tb);
    return nullptr;
}

// The slice length: 0.05 s optimised or with a compiled inference core.
int SliceLength(double *out) {
    if (!PyRt_AssertionsEnabled()) {
        *out = 0.05;
        return 0;
    }
    // With assertions on, the file name of the inferencecore module decides: a name ending in .so
    // or .pyd gives 0.05, while one ending in .py gives 0.1.
    PyObject *core = ModuleGlobal(PYRT_NAME("inferencecore"));
    PyRtRef file(core ? PyObject_GetAttr(core, PYRT_NAME("__file__")) : nullptr);
    static PyObject *compiled_suffixes;
    PyObject *suffixes = file ? NamesTuple(&compiled_suffixes, {".so", ".pyd"}) : nullptr;
    PyRtRef r(suffixes ? CallMethodArgs(file.get(), PYRT_NAME("endswith"), {suffixes}) : nullptr);
    int compiled = r ? PyObject_IsTrue(r.get()) : -1;
    if (compiled < 0) return -1;
    *out = compiled ? 0.05 : 0.1;
    return 0;
}

PyObject *PrintQueues(CScanScheduler *self, _CScanQueue *q) {
    PyRtRef limit(PyLong_FromLong(10));
    if (!limit) return nullptr;
    return _CScanQueue_PrintScanQueues(q, self->fLog, limit.get());
}

}  // namespace

// Runs one time slice of scanning and tells the toolkit by its result whether to call again: True
// keeps the callback, False ends it. Failures after the quitting check go through IdleFailed,
// which logs and reports them; the few before it are returned directly.
PyObject *CScanScheduler__CB_DoIdleAnalysis(CScanScheduler *self) {
    double slice;
    if (SliceLength(&slice) < 0) return nullptr;
    if (SchedLog(self, "Entering _CB_DoIdleAnalysis()") < 0) return nullptr;
    if (self->__fQuitting) {
        if (SchedLog(self, "Returning False from _CB_DoIdleAnalysis because Tarv in quitting") < 0)
            return nullptr;
        Py_RETURN_FALSE;
    }
    // Scans and signal handlers run other code that could drop the last outside reference, so the
    // scheduler keeps itself alive for the call.
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(self)));
    if (!self->__fStatusTimeout || self->__fStatusTimeout == Py_None) {
        PyRtRef r(CScanScheduler___EnsureStatusTimeout(self));
        if (!r) return IdleFailed(self);
    }
    double now = qo::GetNowTime();
    // The returned value alone does not prove a failure, so the error indicator is checked too.
    if (now == -1.0 && PyErr_Occurred()) return IdleFailed(self);
    _CScanQueue *q = SchedQueue(self);
    if (!q) return IdleFailed(self);
    PyRtRef qhold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    // During a run the queues are printed at most about every two seconds: with the last print at
    // 10.0, a call at 11.9 skips it and one at 12.1 does it. The clock moves on even when the log
    // has no output.
    if (self->_fActiveIdleStart >= 0 && self->_fLastLogQueue >= 0 &&
        now > self->_fLastLogQueue + 2.0) {
        int out = SchedLogHasOutput(self);
        if (out < 0) return IdleFailed(self);
        if (out && !PyRtRef(PrintQueues(self, q))) return IdleFailed(self);
        self->_fLastLogQueue = now;
    }
    // First slice of a run: both clocks start now, so the first periodic print comes more than two
    // seconds later.
    if (self->_fActiveIdleStart < 0) self->_fActiveIdleStart = self->_fLastLogQueue = now;
    // The second argument is an absolute deadline, not a length: at now = 100.0 with a slice of
    // 0.05, it is 100.05.
    if (!PyRtRef(CScanScheduler___DoScans(self, now + slice))) return IdleFailed(self);
    // Waiting entries are left out, otherwise the callback would be called again and again with
    // nothing it can scan.
    _CScanQueue_Empty_opt not_waiting = {1, 0};
    int empty = _CScanQueue_Empty(q, &not_waiting);
    if (empty < 0) return IdleFailed(self);
    if (!empty) {
        if (SchedLog(self,
                     "Returning True from _CB_DoIdleAnalysis() because scan queue is not empty") <
            0)
            return IdleFailed(self);
        Py_RETURN_TRUE;
    }
    // The toolkit drops the callback once False is returned, so the id must go too. It is cleared
    // before "end" is emitted, so a handler that adds work can have a new callback installed.
    Store(&self->_fIdleProcId, Py_NewRef(Py_None));
    // Now waiting entries and the helper's locations count as well. If any remain, no "end" is
    // sent and _fActiveIdleStart stays set, so the next callback continues the same run.
    CScanScheduler_QueuesEmpty_opt all = {1, 1};
    int all_empty = CScanScheduler_QueuesEmpty(self, &all);
    if (all_empty < 0) return IdleFailed(self);
    if (all_empty) {
        if (SchedEmit(self, "end", {}) < 0) return IdleFailed(self);
        self->_fActiveIdleStart = -1.0;
        // No scan is left to run for a record still marked as needing one:
        // it stands as it is, as a restart reads it from the database.
        if (ClearNeedsScanMarks(self) < 0) return IdleFailed(self);
    }
    // Reached whenever the active queue runs dry, also while entries still wait, so finished
    // results are written without waiting for the whole run to end.
    if (!PyRtRef(CScanScheduler__ScheduleWriteToDatabaseIdle(self))) return IdleFailed(self);
    if (SchedLog(self,
                 "Returning False from _CB_DoIdleAnalysis() because scan queue is empty "
                 "(not including waiting)") < 0)
        return IdleFailed(self);
    int out = SchedLogHasOutput(self);
    if (out < 0) return IdleFailed(self);
    if (out && !PyRtRef(PrintQueues(self, q))) return IdleFailed(self);
    Py_RETURN_FALSE;
}

// ---------------------------------------------------------------------------
// Status and queue queries

PyObject *CScanScheduler_GetStatus(CScanScheduler *self) {
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    PyObject *single_cls = ModuleGlobal(PYRT_NAME("CSingleQueueStatus"));
    PyObject *status_cls = single_cls ? ModuleGlobal(PYRT_NAME("CScanStatus")) : nullptr;
    PyRtRef queues(status_cls ? Py_XNewRef(CheckedList(q->_fOrderedQueues)) : nullptr);
    PyRtRef list(queues ? PyList_New(0) : nullptr);
    if (!list) return nullptr;
    // The list is shared with the queue and not copied. Its size is read again on each pass and
    // the element gets its own reference, because building the status objects runs Python code
    // that could change the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
        PyRtRef sq(Py_NewRef(PyList_GET_ITEM(queues.get(), i)));
        duvadera::recencydict::CRecencyDict *d = QueueDict(sq.get());
        if (!d) return nullptr;
        Py_ssize_t n = PyDict_GET_SIZE(d->fDict);
        if (n == 0) continue;
        auto *single = reinterpret_cast<_CSingleScanQueue *>(sq.get());
        PyRtRef st(
            PyObject_CallFunction(single_cls, "Onn", single->fScanName, single->fPriority, n));
        if (!st || PyList_Append(list.get(), st.get()) < 0) return nullptr;
    }
    Py_ssize_t waiting = _CScanQueue_GetWaitingCount(q);
    if (waiting < 0) return nullptr;
    return PyObject_CallFunction(status_cls, "On", list.get(), waiting);
}

// {scan name: scans completed}, summed over the triples' counts.
PyObject *CScanScheduler_GetCompletedScanCounts(CScanScheduler *self) {
    PyRtRef counts(Py_XNewRef(self->_fScanTripleCompletedCount));
    PyRtRef result(PyDict_New());
    if (!result) return nullptr;
    // No counts yet gives an empty dict, not an error.
    if (!counts || counts.get() == Py_None) return result.release();
    if (!PyDict_Check(counts.get())) return PyRt_RaiseExpected("dict", counts.get()), nullptr;
    // PyDict_Items makes a separate list, so additions that run Python code cannot disturb the
    // loop.
    PyRtRef items(PyDict_Items(counts.get()));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *kv = PyList_GET_ITEM(items.get(), i);
        PyObject *key = PyTuple_GET_ITEM(kv, 0), *n = PyTuple_GET_ITEM(kv, 1);
        if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 3)
            return PyRt_RaiseExpected("(location, scope name, scan name)", key), nullptr;
        PyObject *scan = PyTuple_GET_ITEM(key, 2);
        PyObject *sum_so_far = PyDict_GetItemWithError(result.get(), scan);
        if (!sum_so_far && PyErr_Occurred()) return nullptr;
        // The first count for a scan name is taken as it is, later ones are added: triples ending
        // in the same name with counts 2 and 3 give 5 for that name.
        PyRtRef sum(sum_so_far ? PyNumber_Add(sum_so_far, n) : Py_NewRef(n));
        if (!sum || PyDict_SetItem(result.get(), scan, sum.get()) < 0) return nullptr;
    }
    return result.release();
}

PyObject *CScanScheduler_SetAnalyzeFoundImports(CScanScheduler *self, int flag) {
    self->_fAnalyzeFoundImports = flag;
    Py_RETURN_NONE;
}

// Passes the order on to the queue's SetScansToOrder through Python method lookup and returns its
// result.
PyObject *CScanScheduler_SetScansToOrder(CScanScheduler *self, PyObject *scans_to_order) {
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    return CallMethodArgs(hold.get(), PYRT_NAME("SetScansToOrder"), {scans_to_order});
}

// Returns 1 when neither the queue nor the helper's set holds work, 0 when one does, -1 with an
// exception set. Callers must test for a negative value first, since -1 would read as "empty".
int CScanScheduler_QueuesEmpty(CScanScheduler *self, const CScanScheduler_QueuesEmpty_opt *opt) {
    _CScanQueue *q = SchedQueue(self);
    if (!q) return -1;
    // n says how many optional arguments were given. With opt null or n at 0, include_waiting
    // defaults to 1, so waiting entries count as work.
    _CScanQueue_Empty_opt qopt = {1, opt && opt->n >= 1 ? opt->include_waiting : 1};
    int empty = _CScanQueue_Empty(q, &qopt);
    // Covers both 0 and -1: a non-empty queue settles the answer, and an error is passed on.
    if (empty <= 0) return empty;
    PyObject *helper = SchedSet(self->_fLocsQueuedInHelper);
    if (!helper) return -1;
    return PySet_GET_SIZE(helper) == 0;
}

namespace {

// Shared body of the three queries below. attr names the manager attribute that holds a scan name;
// a null attr leaves the option count at 0, so the search is not limited to one scan name. Returns
// 1, 0 or -1 with an exception set.
int InQueue(CScanScheduler *self, PyObject *loc, PyObject *attr) {
    _CScanQueue *q = SchedQueue(self);
    if (!q) return -1;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    _CScanQueue_LocationInQueue_opt opt = {0, nullptr};
    // Declared outside the block because opt merely borrows the name, which has to live until the
    // queue call returns.
    PyRtRef name;
    if (attr) {
        name.reset(ManagerAttr(self, attr));
        if (!name) return -1;
        opt = {1, name.get()};
    }
    return _CScanQueue_LocationInQueue(q, loc, &opt);
}

}  // namespace

int CScanScheduler_LocationInPrimaryScanQueue(CScanScheduler *self, PyObject *loc) {
    return InQueue(self, loc, PYRT_NAME("fPrimaryScanName"));
}

int CScanScheduler_LocationInSecondaryScanQueue(CScanScheduler *self, PyObject *loc) {
    return InQueue(self, loc, PYRT_NAME("fDerivedScanName"));
}

int CScanScheduler_LocationInScanQueues(CScanScheduler *self, PyObject *loc) {
    return InQueue(self, loc, nullptr);
}

PyObject *CScanScheduler_RemoveLocationsFromQueue(CScanScheduler *self, PyObject *to_remove) {
    _CScanQueue *q = SchedQueue(self);
    if (!q) return nullptr;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(q)));
    // A set or frozenset is used directly and any other iterable is copied into a frozenset. That
    // reads a one-shot iterator once and removes duplicates; an unhashable element raises here,
    // before the queue is touched.
    PyRtRef locs(PyAnySet_Check(to_remove) ? Py_NewRef(to_remove) : PyFrozenSet_New(to_remove));
    if (!locs) return nullptr;
    return _CScanQueue_RemoveAllForLocations(q, locs.get(), nullptr);
}

// ---------------------------------------------------------------------------
// Status timeout and database write

PyObject *CScanScheduler___EnsureStatusTimeout(CScanScheduler *self) {
    CScanScheduler_QueuesEmpty_opt opt = {1, 0};
    int empty = CScanScheduler_QueuesEmpty(self, &opt);
    if (empty < 0) return nullptr;
    if (empty || (self->__fStatusTimeout && self->__fStatusTimeout != Py_None)) Py_RETURN_NONE;
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyRtRef cb(PyObject_GetAttr(me, PYRT_NAME("_CB_UpdateStatus")));
    PyRtRef ms(cb ? PyLong_FromLong(1000) : nullptr);
    if (!ms) return nullptr;
    PyObject *id = Toolkit(PYRT_NAME("timeout_add_while_alive"), {ms.get(), cb.get(), me});
    if (!id) return nullptr;
    Store(&self->__fStatusTimeout, id);
    Py_RETURN_NONE;
}

// Sends the current status and returns 1 to be called again, 0 to stop, or -1 on an error.
int CScanScheduler__CB_UpdateStatus(CScanScheduler *self) {
    PyRtRef status(CScanScheduler_GetStatus(self));
    if (!status) return -1;
    // SchedEmit uses the scheduler as the receiver, so it is listed again here to reach the
    // handlers as the first signal argument.
    if (SchedEmit(self, "scan-status-update", {reinterpret_cast<PyObject *>(self), status.get()}) <
        0)
        return -1;
    // Checked after the status went out, so listeners also get a last update once the work has run
    // out.
    CScanScheduler_QueuesEmpty_opt opt = {1, 0};
    int empty = CScanScheduler_QueuesEmpty(self, &opt);
    if (empty < 0) return -1;
    if (!empty) return 1;
    // The toolkit drops the timeout after a 0, so the id is forgotten here; otherwise
    // ___EnsureStatusTimeout would take the old one as still running.
    Store(&self->__fStatusTimeout, Py_NewRef(Py_None));
    return 0;
}

// Arranges a single database write at idle time. While one is pending, further calls do nothing,
// so several requests end in one write.
PyObject *CScanScheduler__ScheduleWriteToDatabaseIdle(CScanScheduler *self) {
    if (self->_fIdleToWriteToDatabase && self->_fIdleToWriteToDatabase != Py_None) Py_RETURN_NONE;
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyRtRef cb(PyObject_GetAttr(me, PYRT_NAME("_CB_WriteToDatabase")));
    if (!cb) return nullptr;
    PyObject *id = Toolkit(PYRT_NAME("idle_add_while_alive"), {cb.get(), me});
    if (!id) return nullptr;
    Store(&self->_fIdleToWriteToDatabase, id);
    Py_RETURN_NONE;
}

PyObject *CScanScheduler__CB_WriteToDatabase(CScanScheduler *self) {
    // Cleared before the write, so a write that fails, or a request made during it, can still
    // schedule the next one. The method returns None, which the toolkit reads as false, so the
    // callback runs once.
    Store(&self->_fIdleToWriteToDatabase, Py_NewRef(Py_None));
    PyRtRef cache(ManagerAttr(self, PYRT_NAME("fInfoCache")));
    PyRtRef r(cache ? CallMethodArgs(cache.get(), PYRT_NAME("WriteToDatabase"), {}) : nullptr);
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Change hooks reached from Python

PyObject *CScanScheduler_ClearLastScanInfo(CScanScheduler *self, PyObject *loc_iterable) {
    PyRtRef it(PyObject_GetIter(loc_iterable));
    if (!it) return nullptr;
    while (PyObject *loc = PyIter_Next(it.get())) {
        PyRtRef l(loc);
        // The fields are fetched again for each location, because advancing the iterator and
        // comparing keys can run Python code that replaces them.
        PyObject *mtimes = SchedDict(self->_fMTimeAtLastWholeFileCheck);
        if (!mtimes || PopIgnoring(mtimes, loc) < 0) return nullptr;
        PyObject *last = SchedDict(self->_fLastScanCompleted);
        if (!last || PopIgnoring(last, loc) < 0) return nullptr;
    }
    // A null from PyIter_Next also ends the loop when the iterator raised, so that case is told
    // apart here.
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace duvadera::scanscheduler
