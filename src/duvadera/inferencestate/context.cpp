// CInferContext: initialisation, the pool of idle contexts, children and the
// whole expression.
//
// Contexts are recycled: Done clears one and appends it to
// _gUnusedInferContextImpl, SubContext (and the inference core) take the last
// one back and run _Init on it. A context in the pool carries the pooled
// copy of the method table, so a second Done of it is seen at once and
// ignored: one object is never handed to two users.
#include "duvadera/inferencestate/internal.h"

namespace duvadera::inferencestate {

namespace fs = familysupport;
namespace qo = _quickops;
namespace sd = symboldata;

int CheckNoLoop(CInferContext *self, PyObject *parent, const char *what) {
    for (CInferContext *c = IsNone(parent) ? nullptr : AsCtx(parent); c; c = ParentOf(c)) {
        if (c == self) {
            PyErr_Format(PyExc_ValueError, "%s would make the context chain a loop", what);
            return -1;
        }
    }
    return 0;
}

int PrintToStdout(PyObject *text) {
    PyObject *out = PySys_GetObject("stdout");  // borrowed
    if (!out || out == Py_None) return 0;
    if (PyFile_WriteObject(text, out, Py_PRINT_RAW) < 0) return -1;
    return PyFile_WriteString("\n", out);
}

namespace {

// The default logger: singleton.GetSingletons().fAnalysisMgr.fInferenceCore.fLog,
// through the module's own global `singleton`.
PyObject *RegistryLogger() {
    PyObject *singleton =
        PyDict_GetItemWithError(PyModule_GetDict(gModule), PYRT_NAME("singleton"));
    if (!singleton) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'singleton' is not defined");
        return nullptr;
    }
    PyRtRef reg(PyObject_CallMethodNoArgs(singleton, PYRT_NAME("GetSingletons")));
    PyRtRef mgr(reg ? PyObject_GetAttr(reg.get(), PYRT_NAME("fAnalysisMgr")) : nullptr);
    PyRtRef core(mgr ? PyObject_GetAttr(mgr.get(), PYRT_NAME("fInferenceCore")) : nullptr);
    return core ? PyObject_GetAttr(core.get(), PYRT_NAME("fLog")) : nullptr;
}

// Takes a context out of the pool when it is still there: the core pops
// it before _Init, but Python code may run _Init on a context it handed back.
int LeavePool(CInferContext *self) {
    PyObject *pool = *_gUnusedInferContextImpl;
    if (!PyList_Check(pool)) return 0;
    for (Py_ssize_t i = PyList_GET_SIZE(pool) - 1; i >= 0; --i)
        if (PyList_GET_ITEM(pool, i) == AsObj(self)) return PySequence_DelItem(pool, i);
    return 0;
}

PyObject *EmptyStr() {
    static PyObject *empty = PyUnicode_New(0, 0);  // the interpreter's own
    return empty;
}

}  // namespace

// Fields are set in their documented order; a failure leaves the ones set
// before it with their new values.
PyObject *Ctx_Init(CInferContext *self, const CInferContext__Init_opt *opt) {
    int n = opt ? opt->n : 0;
    double end_time = n > 0 ? opt->end_time : -1.0;
    PyObject *terms = n > 1 ? opt->fTermsLookedFor : fs::EmptyTuple();
    PyObject *parent = n > 2 ? opt->parent_ctx : Py_None;
    PyObject *logger = n > 3 ? opt->logger : Py_None;
    int ignore_cache = n > 4 ? opt->ignore_cache : 0;
    int dont_scan = n > 5 ? opt->dont_scan : 0;
    int32_t max_terms = n > 6 ? opt->max_terms_to_look_for : gDefaultMaxTerms;
    int isolated = n > 7 ? opt->isolated : 0;
    PyObject *whole_expr = n > 8 ? opt->whole_expr : Py_None;
    if (!parent) parent = Py_None;
    if (!logger) logger = Py_None;
    if (!whole_expr) whole_expr = Py_None;
    if (parent != Py_None && !IsCtx(parent)) {
        PyRt_RaiseCannotConvert(parent, &CInferContext_Type_obj);
        return nullptr;
    }
    // Taken from the pool (or initialised in it, by a caller who kept it).
    if (self->vtab == &gPooledCInferContextTable) {
        if (Py_REFCNT(self) > 1 && LeavePool(self) < 0) return nullptr;
        self->vtab = &gCInferContextTable;
    }

    self->_fIsolatedCount = isolated ? 1 : 0;
    SetField(&self->_fIsolatedFromReasons, Py_None);
    double now = qo::GetNowTime();
    if (now == -1.0 && PyErr_Occurred()) return nullptr;
    self->_fStartTime = now;
    PyRtRef found_logger;
    if (logger == Py_None) {
        found_logger.reset(RegistryLogger());
        if (!found_logger) return nullptr;
        logger = found_logger.get();
    }
    self->end_time = end_time < 0.0 ? now + *kMaxInferenceTime : end_time;
    if (SetFieldStolen(&self->fScopesSeen, PySet_New(nullptr)) < 0 ||
        SetFieldStolen(&self->fTermsLookedFor, PySet_New(terms)) < 0)
        return nullptr;
    if (whole_expr != Py_None) {
        PyRtRef terms_set(Py_NewRef(self->fTermsLookedFor));  // hashing runs Python code
        if (PySet_Add(terms_set.get(), whole_expr) < 0) return nullptr;
    }
    self->fMaxTermsToLookFor = max_terms;
    self->abandoned = 0;
    // Only a context someone else refers to can be an ancestor of `parent`:
    // one fresh from the pool or just made skips the walk.
    if (parent != Py_None && Py_REFCNT(self) > 1 && CheckNoLoop(self, parent, "parent_ctx") < 0)
        return nullptr;
    SetField(&self->fParentCtx, parent);
    if (SetFieldStolen(&self->fScopeStack, PyList_New(0)) < 0) return nullptr;
    if (whole_expr != Py_None && !PyObject_TypeCheck(whole_expr, sd::CFullyScopedName_Type)) {
        PyRt_RaiseCannotConvert(whole_expr, sd::CFullyScopedName_Type);
        return nullptr;
    }
    SetField(&self->fWholeExpr, whole_expr);
    self->fIncomplete = 0;
    SetField(&self->fReasonIncomplete, Py_None);
    self->fIgnoreCache = ignore_cache;
    self->fDontScan = dont_scan;
    self->fNoteNamesRead = 0;
    SetField(&self->fNeedsScan, Py_None);
    SetField(&self->fNamesMissed, Py_None);
    if (logger != Py_None && !PyObject_TypeCheck(logger, qo::CLogger_Type)) {
        PyRt_RaiseCannotConvert(logger, qo::CLogger_Type);
        return nullptr;
    }
    SetField(&self->fLog, logger);
    // A context without a logger (none given, none registered) logs nothing.
    self->fLoggingEnabled =
        logger != Py_None && !IsNone(reinterpret_cast<qo::CLogger *>(logger)->fOutputFile);
    SetField(&self->fLoggingPrefix, EmptyStr());
    SetField(&self->_fCurrentSubTerm, Py_None);
    SetField(&self->_fCurrentSubTermStepList, Py_None);
    if (SetFieldStolen(&self->_fResolutionStepList, PyList_New(0)) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *Ctx_Done(CInferContext *self) {
    if (self->vtab == &gPooledCInferContextTable) Py_RETURN_NONE;  // handed back already
    PyObject *pool = *_gUnusedInferContextImpl;
    if (!PyList_Check(pool)) {
        PyErr_SetString(PyExc_TypeError, "the pool of idle contexts is gone");
        return nullptr;
    }
    self->_fIsolatedCount = 0;
    self->_fStartTime = self->end_time = 0.0;
    self->fMaxTermsToLookFor = 0;
    self->abandoned = self->fIncomplete = self->fIgnoreCache = self->fDontScan = 0;
    self->fNoteNamesRead = 0;
    self->fLoggingEnabled = 0;
    // Every field is None before anything is released: a release may run
    // code that looks at this context.
    PyObject **fields[] = {&self->_fIsolatedFromReasons,
                           &self->fScopesSeen,
                           &self->fTermsLookedFor,
                           &self->fParentCtx,
                           &self->fScopeStack,
                           &self->fWholeExpr,
                           &self->fReasonIncomplete,
                           &self->fNeedsScan,
                           &self->fNamesMissed,
                           &self->fLog,
                           &self->fLoggingPrefix,
                           &self->_fCurrentSubTerm,
                           &self->_fCurrentSubTermStepList,
                           &self->_fResolutionStepList};
    constexpr int kCount = sizeof(fields) / sizeof(fields[0]);
    PyObject *old[kCount];
    for (int i = 0; i < kCount; ++i) {
        old[i] = *fields[i];
        *fields[i] = Py_NewRef(Py_None);
    }
    int rc = PyList_Append(pool, AsObj(self));
    if (rc == 0) self->vtab = &gPooledCInferContextTable;
    for (int i = 0; i < kCount; ++i) Py_XDECREF(old[i]);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

namespace {

// The last context of the pool (the pool's reference passes to the caller),
// or a new uninitialised one when the pool is empty.
PyObject *TakeFromPool() {
    PyObject *pool = *_gUnusedInferContextImpl;
    Py_ssize_t n = PyList_Check(pool) ? PyList_GET_SIZE(pool) : 0;
    if (n > 0) {
        PyObject *ctx = PyList_GET_ITEM(pool, n - 1);
        Py_SET_SIZE(pool, n - 1);  // as list.pop(): the reference is ours now
        if (IsCtx(ctx)) return ctx;
        PyErr_Format(PyExc_TypeError, "Expected CInferContext in the pool, got %.200s",
                     Py_TYPE(ctx)->tp_name);
        Py_DECREF(ctx);
        return nullptr;
    }
    return CInferContext_Type_obj.tp_new(&CInferContext_Type_obj, fs::EmptyTuple(), nullptr);
}

}  // namespace

PyObject *Ctx_SubContext(CInferContext *self, const CInferContext_SubContext_opt *opt) {
    int isolated = opt && opt->n > 0 ? opt->isolated : 0;
    // _Init runs Python code (the clock): what it is given from this context
    // is held meanwhile.
    PyObject *terms = isolated ? fs::EmptyTuple() : self->fTermsLookedFor;
    PyRtRef held_terms(Py_NewRef(terms ? terms : Py_None));
    PyRtRef held_log(Py_NewRef(self->fLog ? self->fLog : Py_None));
    PyObject *child = TakeFromPool();
    if (!child) return nullptr;
    const CInferContext__Init_opt init = {9,
                                          self->end_time,
                                          held_terms.get(),
                                          AsObj(self),
                                          held_log.get(),
                                          self->fIgnoreCache,
                                          self->fDontScan,
                                          self->fMaxTermsToLookFor,
                                          isolated,
                                          Py_None};
    PyObject *r = Ctx_Init(AsCtx(child), &init);
    if (!r) {
        Py_DECREF(child);
        return nullptr;
    }
    Py_DECREF(r);
    AsCtx(child)->fNoteNamesRead = self->fNoteNamesRead & kNoteBoundNames;
    if (self->fLoggingEnabled) {
        PyRtRef own(Py_NewRef(self->fLoggingPrefix ? self->fLoggingPrefix : Py_None));
        PyObject *prefix = PyNumber_Add(own.get(), *kLogIndent);
        if (SetFieldStolen(&AsCtx(child)->fLoggingPrefix, prefix) < 0) {
            Py_DECREF(child);
            return nullptr;
        }
    }
    return child;
}

PyObject *Ctx_SetWholeExpr(CInferContext *self, PyObject *whole_expr, int add_to_terms_looked_for) {
    if (PyRt_AssertionsEnabled() && (whole_expr == Py_None || !IsNone(self->fWholeExpr))) {
        PyRt_RaiseAssertion(nullptr);
        return nullptr;
    }
    if (whole_expr != Py_None && !PyObject_TypeCheck(whole_expr, sd::CFullyScopedName_Type)) {
        PyRt_RaiseCannotConvert(whole_expr, sd::CFullyScopedName_Type);
        return nullptr;
    }
    SetField(&self->fWholeExpr, whole_expr);
    if (add_to_terms_looked_for) {
        if (!self->fTermsLookedFor || !PySet_Check(self->fTermsLookedFor)) {
            PyRt_RaiseExpected("set", self->fTermsLookedFor ? self->fTermsLookedFor : Py_None);
            return nullptr;
        }
        PyRtRef terms_set(Py_NewRef(self->fTermsLookedFor));
        if (PySet_Add(terms_set.get(), whole_expr) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Python forms

namespace {

// The nine arguments of _Init and of construction, converted.
int InitOptFromPython(PyObject *const *a, CInferContext__Init_opt *opt) {
    opt->n = 9;
    opt->end_time = -1.0;
    opt->fTermsLookedFor = a[1] ? a[1] : fs::EmptyTuple();
    opt->parent_ctx = a[2] ? a[2] : Py_None;
    opt->logger = a[3] ? a[3] : Py_None;
    opt->ignore_cache = opt->dont_scan = opt->isolated = 0;
    opt->max_terms_to_look_for = gDefaultMaxTerms;
    opt->whole_expr = a[8] ? a[8] : Py_None;
    int max_terms;
    if ((a[0] && fs::DoubleFromPython(a[0], &opt->end_time) < 0) ||
        (a[4] && fs::FlagFromPython(a[4], &opt->ignore_cache) < 0) ||
        (a[5] && fs::FlagFromPython(a[5], &opt->dont_scan) < 0) ||
        (a[6] && fs::IntFromPython(a[6], &max_terms) < 0) ||
        (a[7] && fs::FlagFromPython(a[7], &opt->isolated) < 0))
        return -1;
    if (a[6]) opt->max_terms_to_look_for = max_terms;
    if (!PyRt_ArgTypeTest(opt->parent_ctx, &CInferContext_Type_obj, true, "parent_ctx", false) ||
        !PyRt_ArgTypeTest(opt->logger, qo::CLogger_Type, true, "logger", false) ||
        !PyRt_ArgTypeTest(opt->whole_expr, sd::CFullyScopedName_Type, true, "whole_expr", false))
        return -1;
    return 0;
}

PyObject *py_Init(PyObject *self, PyObject *const *a) {
    CInferContext__Init_opt opt;
    if (InitOptFromPython(a, &opt) < 0) return nullptr;
    return Ctx_Init(AsCtx(self), &opt);
}

PyObject *py_Done(PyObject *self, PyObject *const *) {
    return Ctx_Done(AsCtx(self));
}

PyObject *py_SubContext(PyObject *self, PyObject *const *a) {
    CInferContext_SubContext_opt opt = {1, 0};
    if (a[0] && fs::FlagFromPython(a[0], &opt.isolated) < 0) return nullptr;
    return Ctx_SubContext(AsCtx(self), &opt);
}

PyObject *py_SetWholeExpr(PyObject *self, PyObject *const *a) {
    int add;
    if (!PyRt_ArgTypeTest(a[0], sd::CFullyScopedName_Type, true, "whole_expr", false) ||
        fs::FlagFromPython(a[1], &add) < 0)
        return nullptr;
    return Ctx_SetWholeExpr(AsCtx(self), a[0], add);
}

PyObject *GetParent(PyObject *self, void *) {
    PyObject *p = AsCtx(self)->fParentCtx;
    return Py_NewRef(p ? p : Py_None);
}

int SetParent(PyObject *self, PyObject *v, void *) {
    if (!v) {
        PyErr_SetString(PyExc_NotImplementedError, "__del__");
        return -1;
    }
    if (v != Py_None && !IsCtx(v)) return PyRt_RaiseCannotConvert(v, &CInferContext_Type_obj);
    if (CheckNoLoop(AsCtx(self), v, "fParentCtx") < 0) return -1;
    SetField(&AsCtx(self)->fParentCtx, v);
    return 0;
}

#define INIT_PARAMS                                                                         \
    "end_time=-1.0, fTermsLookedFor=(), parent_ctx=None, logger=None, ignore_cache=False, " \
    "dont_scan=False, max_terms_to_look_for=16, isolated=False, whole_expr=None"

}  // namespace

int Ctx_tp_init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 0, "end_time", "fTermsLookedFor", "parent_ctx", "logger",
                 "ignore_cache", "dont_scan", "max_terms_to_look_for", "isolated", "whole_expr");
    PyObject *a[9];
    CInferContext__Init_opt opt;
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 || InitOptFromPython(a, &opt) < 0) return -1;
    PyObject *r = Ctx_Init(AsCtx(self), &opt);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

PyGetSetDef kCInferContextGetSet[] = {{"fParentCtx", GetParent, SetParent, nullptr, nullptr},
                                      {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyRtFunctionDef kContextMethods[] = {
    PYRT_FUNC("_Init", INIT_PARAMS, py_Init, "Initialises the context for a new request."),
    // The churn of every request (SubContext, AddScopeSeen, OutOfTime, Done)
    // goes through the interpreter's own method descriptors.
    PYRT_FUNC_DESCRIPTOR("Done", "", py_Done, "Clears the context and hands it back to the pool."),
    PYRT_FUNC_DESCRIPTOR("SubContext", "isolated=False", py_SubContext,
                         "A child context with this one's deadline, terms, flags and logger."),
    PYRT_FUNC("SetWholeExpr", "whole_expr, add_to_terms_looked_for", py_SetWholeExpr,
              "Sets the expression this context resolves."),
    PYRT_FUNC_END};

}  // namespace duvadera::inferencestate
