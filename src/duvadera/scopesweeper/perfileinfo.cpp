// _CPerFileInfo: what the primary scanners of one file share: the manager's
// record cache, analyzer, primary scan name and scope-body cache, the
// incomplete scopes, and the file's analysis object and edited line, each
// asked for once.
#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper {

namespace fs = familysupport;

namespace {

// Gathers what the scanners of one file need from the analysis manager and keeps it in fields.
// Construction reads the caches, the analyzer and the scan name at once, while the analysis object
// and the edited line wait for their first request. GetActiveEditLineno goes through GetAnalysis,
// connects a handler to the analysis object's signal and reads the current line; after that the
// handler keeps the field current and later calls just return it. Two flags record that these
// fetches succeeded, and a failed fetch leaves its flag clear.
inline _CPerFileInfo *AsInfo(PyObject *o) {
    return reinterpret_cast<_CPerFileInfo *>(o);
}
// Calls made through this table reach a subclass's slot, where a direct call would be fixed to
// this class.
inline const _CPerFileInfo_Table *Vtab(_CPerFileInfo *self) {
    return reinterpret_cast<const _CPerFileInfo_Table *>(self->base.vtab);
}

// Declared early because the override look-ups below name these functions before their
// definitions.
PyObject *py_GetAnalysis(PyObject *self, PyObject *const *);
PyObject *py_GetActiveEditLineno(PyObject *self, PyObject *const *);
PyObject *py_CB_ActiveEditLinenoChanged(PyObject *self, PyObject *const *a);

// An instance of `type` or None, else "Cannot convert".
int CheckInstanceOrNone(PyObject *o, PyTypeObject *type) {
    // None is accepted, so a field filled after this test may hold None and its readers have to
    // allow for that.
    if (o == Py_None || PyObject_TypeCheck(o, type)) return 0;
    return PyRt_RaiseCannotConvert(o, type);
}

// Whether the location's URL ends in ".pyi", whatever its case.
int IsStubLocation(PyObject *loc) {
    // Gives 1, 0 or -1 with an exception set. A URL ending in Mod.PYI is lowered to mod.pyi and
    // gives 1; one ending in mod.py gives 0.
    PyRtRef url(PyObject_GetAttr(loc, PYRT_NAME("fUrl")));
    PyRtRef lower(url ? PyObject_CallMethodNoArgs(url.get(), PYRT_NAME("lower")) : nullptr);
    PyRtRef ends(
        lower ? PyObject_CallMethodOneArg(lower.get(), PYRT_NAME("endswith"), PYRT_NAME(".pyi"))
              : nullptr);
    return ends ? PyObject_IsTrue(ends.get()) : -1;
}

int Info_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "loc", "incomplete_scope_set");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    // An omitted second argument arrives as null and is treated as None.
    PyObject *loc = a[0], *incomplete = a[1] ? a[1] : Py_None;
    _CPerFileInfo *self = AsInfo(o);
    // The base gets an empty argument tuple, so it never sees loc or the scope set.
    if (td::CDisposable_Type->tp_init(o, fs::EmptyTuple(), nullptr) < 0) return -1;
    PyRtRef get(PyObject_GetAttr(gSingletonModule, PYRT_NAME("GetSingletons")));
    PyRtRef singletons(get ? PyObject_CallNoArgs(get.get()) : nullptr);
    PyRtRef mgr(singletons ? PyObject_GetAttr(singletons.get(), PYRT_NAME("fAnalysisMgr"))
                           : nullptr);
    if (!mgr) return -1;
    SetField(&self->fLocation, loc);
    PyRtRef info_cache(PyObject_GetAttr(mgr.get(), PYRT_NAME("fInfoCache")));
    if (!info_cache || CheckInstanceOrNone(info_cache.get(), scoperecord::CInfoCache_Type) < 0)
        return -1;
    SetField(&self->fInfoCache, info_cache.get());
    int pyi = IsStubLocation(loc);
    if (pyi < 0) return -1;
    self->fPyiFile = pyi;
    // Stub files have an analyzer of their own on the manager, so the suffix test has to come
    // before this look-up.
    PyRtRef analyzer(PyObject_GetAttr(
        mgr.get(), pyi ? PYRT_NAME("fPyiLogicalAnalyzer") : PYRT_NAME("fLogicalAnalyzer")));
    if (!analyzer) return -1;
    // The analyzer goes into one of two fields by its type and the other becomes None, so at most
    // one of them is ever set. A reader can tell the kind by which field is not None.
    bool pgen = PyObject_TypeCheck(analyzer.get(), treeinspect::CPGenAnalyzer_Type);
    SetField(&self->fAstAnalyzer, pgen ? Py_None : analyzer.get());
    SetField(&self->fPGenAnalyzer, pgen ? analyzer.get() : Py_None);
    PyRtRef scan_name(PyObject_GetAttr(mgr.get(), PYRT_NAME("fPrimaryScanName")));
    if (!scan_name) return -1;
    SetField(&self->fPrimaryScanName, scan_name.get());
    PyRtRef text_cache(PyObject_GetAttr(mgr.get(), PYRT_NAME("fScopeTextCache")));
    if (!text_cache || CheckInstanceOrNone(text_cache.get(), &CSweeperTextCache_Type_obj) < 0)
        return -1;
    SetField(&self->fScopeTextCache, text_cache.get());
    // Resets the fetch-once state, with -1 meaning that no line is known.
    SetField(&self->_fAnalysis, Py_None);
    self->_fAttemptedToGetAnalysis = 0;
    self->_fConnectedToActiveLinenoSignal = 0;
    self->_fActiveEditLineno = -1;
    SetField(&self->fMatchedDiskMTime, Py_None);
    // Only an exact set passes; a frozenset or a subclass of set is refused. The other fields are
    // already filled by then, so a refusal leaves them set.
    if (incomplete != Py_None && !PySet_CheckExact(incomplete))
        return PyRt_RaiseExpected("set", incomplete);
    // Kept by reference and not copied, so scopes the caller adds to or removes from its set later
    // show up here as well.
    SetField(&self->fIncompleteScopeSet, incomplete);
    return 0;
}

}  // namespace

PyObject *_CPerFileInfo_GetAnalysis(_CPerFileInfo *self, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "GetAnalysis", py_GetAnalysis, return nullptr);
        if (ov) return fs::CallOverrideArgs(ov, {});
    }
    // The flag is tested and not the field, because None is also a valid answer and would
    // otherwise be asked for again on each call.
    if (self->_fAttemptedToGetAnalysis) return Py_NewRef(self->_fAnalysis);
    // The call below runs Python code that could replace fLocation, so the location is held
    // separately.
    PyRtRef loc(Py_NewRef(self->fLocation));
    PyRtRef get(PyObject_GetAttr(gUtilsModule, PYRT_NAME("GetAnalysisForLoc")));
    PyRtRef ana(get ? PyObject_CallOneArg(get.get(), loc.get()) : nullptr);
    if (!ana) return nullptr;
    SetField(&self->_fAnalysis, ana.get());
    // Set only after the call has succeeded, so an exception lets the next caller try again.
    self->_fAttemptedToGetAnalysis = 1;
    return ana.release();
}

// Returns -1 both when no line is known and when something failed; only the second leaves an
// exception set, so a caller has to check for one.
int32_t _CPerFileInfo_GetActiveEditLineno(_CPerFileInfo *self, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "GetActiveEditLineno", py_GetActiveEditLineno, return -1);
        if (ov) return fs::OverrideIndex<int32_t>(fs::CallOverrideArgs(ov, {}));
    }
    if (self->_fConnectedToActiveLinenoSignal) return self->_fActiveEditLineno;
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyRtRef ana(Vtab(self)->GetAnalysis(self, 0));
    if (!ana) return -1;
    // No exception is set here and the flag stays clear, so later calls come this way again,
    // cheaply, since GetAnalysis remembers the None.
    if (ana.get() == Py_None) return -1;
    // Looked up as an attribute, so a handler defined by a Python subclass is the one connected.
    PyRtRef handler(PyObject_GetAttr(me, PYRT_NAME("_CB_ActiveEditLinenoChanged")));
    PyRtRef connected(handler
                          ? PyObject_CallMethodObjArgs(ana.get(), PYRT_NAME("connect_while_alive"),
                                                       PYRT_NAME("active-edit-lineno-changed"),
                                                       handler.get(), me, nullptr)
                          : nullptr);
    if (!connected) return -1;
    // Read after connecting, so a change that follows this read reaches the handler and is not
    // missed.
    PyRtRef lineno(PyObject_GetAttr(ana.get(), PYRT_NAME("fActiveEditLineno")));
    int32_t value;
    if (!lineno || fs::IntFromPython(lineno.get(), &value) < 0) return -1;
    self->_fActiveEditLineno = value;
    self->_fConnectedToActiveLinenoSignal = 1;
    return value;
}

PyObject *_CPerFileInfo__CB_ActiveEditLinenoChanged(_CPerFileInfo *self, PyObject *ana,
                                                    PyObject *lineno, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_CB_ActiveEditLinenoChanged", py_CB_ActiveEditLinenoChanged,
                             return nullptr);
        if (ov) return fs::CallOverrideArgs(ov, {Py_NewRef(ana), Py_NewRef(lineno)});
    }
    int32_t value;
    // Converted before the field is touched, so a bad value raises and leaves the previous line in
    // place.
    if (fs::IntFromPython(lineno, &value) < 0) return nullptr;
    self->_fActiveEditLineno = value;
    Py_RETURN_NONE;
}

namespace {

// The 1 runs this class's own code. An override that calls its base method arrives here, and
// dispatching again would send it back to itself without end.
PyObject *py_GetAnalysis(PyObject *self, PyObject *const *) {
    return _CPerFileInfo_GetAnalysis(AsInfo(self), 1);
}
PyObject *py_GetActiveEditLineno(PyObject *self, PyObject *const *) {
    return fs::IntToPython(_CPerFileInfo_GetActiveEditLineno(AsInfo(self), 1));
}
PyObject *py_CB_ActiveEditLinenoChanged(PyObject *self, PyObject *const *a) {
    return _CPerFileInfo__CB_ActiveEditLinenoChanged(AsInfo(self), a[0], a[1], 1);
}

}  // namespace

// GetActiveEditLineno looks the handler up by its name in this table, so renaming the entry would
// break the connection.
PyRtFunctionDef k_CPerFileInfoMethods[] = {
    PYRT_FUNC("GetAnalysis", "", py_GetAnalysis,
              "The file's analysis object (asked for once), or None."),
    PYRT_FUNC("GetActiveEditLineno", "", py_GetActiveEditLineno,
              "The line being edited, or -1; followed by signal once read."),
    PYRT_FUNC("_CB_ActiveEditLinenoChanged", "ana, lineno", py_CB_ActiveEditLinenoChanged,
              "Handler of the analysis object's \"active-edit-lineno-changed\"."),
    PYRT_FUNC_END};

void InitPerFileInfoClass() {
    // The constructor is local to this file, so the slot is filled from here. PyType_Ready derives
    // the visible __init__ from this slot, so it has to be set by then.
    _CPerFileInfo_Type_obj.tp_init = Info_tp_init;
}

}  // namespace duvadera::scopesweeper
