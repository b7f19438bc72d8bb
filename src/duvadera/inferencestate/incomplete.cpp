// CInferContext: incompleteness and its reason, isolation, the time budget
// and abandonment, and the diagnostics that print a chain.
//
// Each walk starts at the context it is called on and follows fParentCtx to
// the top; none recurses, so chains of any length are safe.
#include <vector>

#include "duvadera/inferencestate/internal.h"

namespace duvadera::inferencestate {

namespace fs = familysupport;
namespace qo = _quickops;
namespace sd = symboldata;

namespace {

// Replaces whatever reason is there. Ctx_MarkAsIncomplete tests fIncomplete first and so keeps the
// earliest reason; the walks for recursive inference and for too many terms call this without a
// test, and the latest reason wins.
inline void MarkIncomplete(CInferContext *c, PyObject *reason) {
    c->fIncomplete = 1;
    SetField(&c->fReasonIncomplete, reason);
}

// `{:0.3f}` of a double, as a str.
PyObject *Fixed3(double v) {
    // The buffer belongs to Python's allocator, hence PyMem_Free below. The result does not depend
    // on the locale: 1.5 gives "1.500".
    char *text = PyOS_double_to_string(v, 'f', 3, 0, nullptr);
    if (!text) return nullptr;
    PyObject *s = PyUnicode_FromString(text);
    PyMem_Free(text);
    return s;
}

int PrintText(const char *text) {
    PyRtRef s(PyUnicode_FromString(text));
    return s ? PrintToStdout(s.get()) : -1;
}

// "Unable to ..." and then the chain, for the marking walks that did not
// find what they looked for.
int PrintNotFound(CInferContext *self, const char *text) {
    // The depth that Ctx_PrintCtxStack returns is dropped: 0 stands for printed, -1 for an
    // exception.
    if (PrintText(text) < 0) return -1;
    return Ctx_PrintCtxStack(self) < 0 ? -1 : 0;
}

}  // namespace

// Gives the __Isolated slot a function to point to; the answer is CInferContext_IsIsolated's.
int Ctx_Isolated(CInferContext *self, PyObject *reason) {
    return CInferContext_IsIsolated(self, reason);
}

// Marks this context and those above it. By default the walk ends with the first context isolated
// from the reason, which is itself still marked. In a chain C, B, A going up, with B isolated from
// the reason, C and B are marked and A is not.
PyObject *Ctx_MarkAsIncomplete(CInferContext *self, PyObject *reason,
                               const CInferContext_MarkAsIncomplete_opt *opt) {
    int stop_at_isolated = opt && opt->n > 0 ? opt->stop_at_isolated : 1;
    // An incomplete context ends the call before the walk, so its first reason stays and nothing
    // above it is visited. With stop_at_isolated off the walk must reach the top regardless, as
    // Ctx_Abandon needs.
    if (stop_at_isolated && self->fIncomplete) Py_RETURN_NONE;
    for (ChainWalk w(self); w.ctx; w.Next()) {
        CInferContext *c = w.ctx;
        if (!c->fIncomplete) MarkIncomplete(c, reason);
        if (stop_at_isolated) {
            int isolated = IsolatedHeld(c, reason);
            if (isolated < 0) return nullptr;
            if (isolated) break;
        }
    }
    Py_RETURN_NONE;
}

PyObject *Ctx_MarkIncompleteForUnresolvedBaseClass(CInferContext *self) {
    const CInferContext_MarkAsIncomplete_opt opt = {1, 1};
    return Ctx_MarkAsIncomplete(self, gReasons[kUnresolvedBaseClass], &opt);
}

// Goes up until it meets the context whose whole expression equals the term. The comparison comes
// before the marking, so that context stays unmarked. With whole expressions c, b, a going up and
// the term a, the contexts of c and b are marked; if this context already matches, none is.
PyObject *Ctx_MarkIncompleteForRecursiveInference(CInferContext *self, PyObject *term) {
    PyObject *reason = gReasons[kRecursiveInference];
    for (ChainWalk w(self); w.ctx; w.Next()) {
        CInferContext *c = w.ctx;
        int found = EqualHeld(c->fWholeExpr, term);
        if (found < 0) return nullptr;
        if (found) Py_RETURN_NONE;
        MarkIncomplete(c, reason);
        int isolated = IsolatedHeld(c, reason);
        if (isolated < 0) return nullptr;
        if (isolated) break;
    }
    // Reached both when an isolating context ends the walk and when the chain runs out. The
    // message is printed whether or not assertions or logging are enabled, and the marks already
    // made stay.
    if (PrintNotFound(self, "Unable to find whole expression") < 0) return nullptr;
    Py_RETURN_NONE;
}

// The search for the top stops at the first isolating context, so the walk below needs no
// isolation test of its own: it meets an equal expression there or lower down. The context that
// matches is not marked.
PyObject *Ctx_MarkIncompleteForTooManyTerms(CInferContext *self) {
    PyRtRef top(Ctx_FindTopExpr(self, 1));
    if (!top) return nullptr;
    for (ChainWalk w(self); w.ctx; w.Next()) {
        CInferContext *c = w.ctx;
        int found = EqualHeld(c->fWholeExpr, top.get());
        if (found < 0) return nullptr;
        if (found) Py_RETURN_NONE;
        MarkIncomplete(c, gReasons[kTooManyTerms]);
    }
    // The order of the operands matters: without assertions nothing is printed and the call still
    // returns None.
    if (PyRt_AssertionsEnabled() && PrintNotFound(self, "Unable to find top of ctx stack") < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Returns a new reference to the last whole expression met on the way up, or None if there is
// none. With x, None, y going up the result is y; if the middle context is isolating and
// isolated_only is set, it is x.
PyObject *Ctx_FindTopExpr(CInferContext *self, int isolated_only) {
    PyObject *top = Py_None;
    for (CInferContext *c = self; c; c = ParentOf(c)) {
        if (!IsNone(c->fWholeExpr)) top = c->fWholeExpr;
        // Tested after the context's own expression is taken, so the isolating context still
        // counts. Isolation for whatever reason ends the search, since only the total is looked
        // at.
        if (isolated_only && c->_fIsolatedCount != 0) break;
    }
    return Py_NewRef(top);
}

PyObject *Ctx_ClearIncomplete(CInferContext *self) {
    // Running out of time is meant to be final: Ctx_Abandon also sets abandoned, which this method
    // does not reset. The check is made only with assertions enabled.
    if (PyRt_AssertionsEnabled()) {
        int out_of_time = EqualHeld(self->fReasonIncomplete, gReasons[kOutOfTime]);
        if (out_of_time < 0) return nullptr;
        if (out_of_time) {
            PyRt_RaiseAssertion(nullptr);
            return nullptr;
        }
    }
    if (IsNone(self->fReasonIncomplete)) Py_RETURN_NONE;
    // The reason outlives the clearing of the field that holds it.
    PyRtRef reason(Py_NewRef(self->fReasonIncomplete));
    // Clears each context it reaches whatever reason that one holds. Where to stop is judged by
    // this context's reason, and the isolating context is cleared too, matching the reach of
    // Ctx_MarkAsIncomplete.
    for (ChainWalk w(self); w.ctx; w.Next()) {
        CInferContext *c = w.ctx;
        c->fIncomplete = 0;
        SetField(&c->fReasonIncomplete, Py_None);
        int isolated = IsolatedHeld(c, reason.get());
        if (isolated < 0) return nullptr;
        if (isolated) break;
    }
    Py_RETURN_NONE;
}

// Keeps a total and a count for each reason. Starting twice for r and once for s gives a total of
// 3 and {r: 2, s: 1}.
PyObject *Ctx_StartIsolating(CInferContext *self, PyObject *reason) {
    self->_fIsolatedCount += 1;
    // The dict exists only while some reason is recorded. A context that _Init made isolated has a
    // total of 1 and no dict.
    if (IsNone(self->_fIsolatedFromReasons) &&
        SetFieldStolen(&self->_fIsolatedFromReasons, PyDict_New()) < 0)
        return nullptr;
    // Looking up the reason can run its Python hash and comparison, which could replace the field,
    // so the dict is held for the whole update.
    PyRtRef reasons(Py_NewRef(self->_fIsolatedFromReasons));
    // The lookup returns a borrowed reference, and null both for a missing key and for an error;
    // only PyErr_Occurred tells the two apart.
    PyRtRef count(Py_XNewRef(PyDict_GetItemWithError(reasons.get(), reason)));
    if (!count && PyErr_Occurred()) return nullptr;
    PyRtRef one(PyLong_FromLong(1));
    PyRtRef next(count && one ? PyNumber_Add(count.get(), one.get())
                 : one        ? Py_NewRef(one.get())
                              : nullptr);
    if (!next || PyDict_SetItem(reasons.get(), reason, next.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Undoes one Ctx_StartIsolating and must be given an equal reason, or the total and the counts by
// reason drift apart. When the last isolation ends, an incompleteness held back here is passed on
// to the parent.
PyObject *Ctx_EndIsolating(CInferContext *self, PyObject *reason,
                           const CInferContext_EndIsolating_opt *opt) {
    int propagate = opt && opt->n > 0 ? opt->propagate_incomplete_up : 1;
    self->_fIsolatedCount -= 1;
    if (!IsNone(self->_fIsolatedFromReasons)) {
        PyRtRef reasons(Py_NewRef(self->_fIsolatedFromReasons));
        PyRtRef count(Py_XNewRef(PyDict_GetItemWithError(reasons.get(), reason)));
        if (!count && PyErr_Occurred()) return nullptr;
        if (count) {
            PyRtRef one(PyLong_FromLong(1));
            PyRtRef left(one ? PyNumber_Subtract(count.get(), one.get()) : nullptr);
            if (!left) return nullptr;
            // The count is a Python object, so it is tested for zero through Python. From {r: 2,
            // s: 1}, ending r twice leaves {s: 1}; ending s then sets the field back to None.
            int zero = PyObject_Not(left.get());
            if (zero < 0) return nullptr;
            if (!zero) {
                if (PyDict_SetItem(reasons.get(), reason, left.get()) < 0) return nullptr;
            } else {
                if (PyDict_DelItem(reasons.get(), reason) < 0) return nullptr;
                // Removing the entry can run Python code, so the field is reset only if it still
                // holds this same dict.
                if (PyDict_GET_SIZE(reasons.get()) == 0 &&
                    self->_fIsolatedFromReasons == reasons.get())
                    SetField(&self->_fIsolatedFromReasons, Py_None);
            }
        }
    }
    CInferContext *parent = ParentOf(self);  // held by this context
    // Nothing goes up while another isolation is still open. The walk starts at the parent because
    // this context is already marked, and it stops in turn at the next context isolated from the
    // reason.
    if (self->_fIsolatedCount == 0 && propagate && self->fIncomplete && parent) {
        PyRtRef own(Py_NewRef(self->fReasonIncomplete ? self->fReasonIncomplete : Py_None));
        const CInferContext_MarkAsIncomplete_opt mark = {1, 1};
        return Ctx_MarkAsIncomplete(parent, own.get(), &mark);
    }
    Py_RETURN_NONE;
}

// Returns 1, 0, or -1 with an exception set. The walk is needed because an isolated child starts
// with an empty set of terms: a term its parent looks for is found only by going up.
int Ctx_IsolatedIgnoringTermLookedFor(CInferContext *self, PyObject *term) {
    for (ChainWalk w(self); w.ctx; w.Next()) {
        PyObject *terms = w.ctx->fTermsLookedFor;
        // Done leaves this field None, so asking a context that was handed back raises TypeError.
        if (IsNone(terms)) {
            PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
            return -1;
        }
        PyRtRef held(Py_NewRef(terms));
        int in = PySet_Contains(terms, term);
        // Covers both a hit (1) and a failed lookup (-1); only a plain miss goes on to the parent.
        if (in != 0) return in;
    }
    return 0;
}

// Isolation does not hold back a lack of time, so the marking goes to the top of the chain.
// Contexts already incomplete keep their earlier reason, yet abandoned is set on them as well by
// the second loop.
PyObject *Ctx_Abandon(CInferContext *self) {
    const CInferContext_MarkAsIncomplete_opt opt = {1, 0};
    PyObject *r = Ctx_MarkAsIncomplete(self, gReasons[kOutOfTime], &opt);
    if (!r) return nullptr;
    Py_DECREF(r);
    for (CInferContext *c = self; c; c = ParentOf(c)) c->abandoned = 1;
    Py_RETURN_NONE;
}

namespace {

// The diagnostics of running out of time: a log line and the running code's
// stack. Only with logging enabled.
int ReportOutOfTime(CInferContext *self, double now) {
    // Uses the clock value the caller compared, so the line shows the very numbers that led to the
    // decision.
    PyRtRef end(Fixed3(self->end_time)), at(Fixed3(now));
    PyRtRef text(end && at ? PyUnicode_FromFormat("Abandoning inference, out of time: end time = "
                                                  "%U; now = %U",
                                                  end.get(), at.get())
                           : nullptr);
    if (!text) return -1;
    PyRtRef log(Py_NewRef(self->fLog ? self->fLog : Py_None));
    PyRtRef logged(PyObject_CallOneArg(log.get(), text.get()));
    if (!logged || PrintText("  stack is:") < 0) return -1;
    // print_stack writes to stderr by default, while the heading above goes to stdout, so the two
    // may end up in different places.
    PyRtRef traceback(PyImport_ImportModule("traceback"));
    PyRtRef printed(traceback ? PyObject_CallMethod(traceback.get(), "print_stack", nullptr)
                              : nullptr);
    return printed ? 0 : -1;
}

}  // namespace

// Returns 1 when the request is over, 0 when there is time left, and -1 with an exception set. An
// abandoned context answers without reading the clock.
int Ctx_OutOfTime(CInferContext *self) {
    if (self->abandoned) return 1;
    double now = qo::GetNowTime();
    if (now == -1.0 && PyErr_Occurred()) return -1;
    // The deadline itself is still in time: with an end_time of 100.0, a clock at 100.0 passes and
    // one at 100.1 abandons the chain. Reading the clock can run Python code, so abandoned is read
    // again instead of returning 0.
    if (!(now > self->end_time)) return self->abandoned;
    // Reporting comes before the marking, so if it fails the call returns -1 and this call has
    // marked nothing.
    if (self->fLoggingEnabled && ReportOutOfTime(self, now) < 0) return -1;
    PyObject *r = Ctx_Abandon(self);
    if (!r) return -1;
    Py_DECREF(r);
    return self->abandoned;
}

// The chain is printed from the top down; each line carries its depth.
Py_ssize_t Ctx_PrintCtxStack(CInferContext *self) {
    std::vector<CInferContext *> chain;
    // push_back can throw when memory runs out, and a C++ exception must not pass into the
    // interpreter's C code.
    PYRT_CPP_GUARD_BEGIN
    for (CInferContext *c = self; c; c = ParentOf(c)) chain.push_back(c);
    PYRT_CPP_GUARD_END(-1)
    // Printing runs Python code (repr, stdout): the chain is held meanwhile.
    for (CInferContext *c : chain) Py_INCREF(AsObj(c));
    // The index ends as this context's depth, not as the number of lines. A chain of three prints
    // 0 for the top, then 1 and 2, and returns 2.
    Py_ssize_t index = 0, failed = 0;
    for (Py_ssize_t i = static_cast<Py_ssize_t>(chain.size()) - 1; i >= 0 && !failed; --i) {
        CInferContext *c = chain[i];
        PyRtRef start(Fixed3(c->_fStartTime));
        PyRtRef line(start ? PyUnicode_FromFormat("  %zd: start time = %U; whole expr: %R", index,
                                                  start.get(),
                                                  c->fWholeExpr ? c->fWholeExpr : Py_None)
                           : nullptr);
        // A failure ends the loop without returning, so that the references taken above are still
        // released.
        if (!line || PrintToStdout(line.get()) < 0) failed = 1;
        if (i > 0) ++index;
    }
    for (CInferContext *c : chain) Py_DECREF(AsObj(c));
    return failed ? -1 : index;
}

// Contexts below this one keep their deadlines, while children made later inherit the new one
// through SubContext. A context already abandoned stays so, as that flag is not touched.
PyObject *Ctx_DbgDisableTimeChecks(CInferContext *self) {
    for (CInferContext *c = self; c; c = ParentOf(c))
        c->end_time = static_cast<double>(PY_SSIZE_T_MAX);
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Python forms

namespace {

PyObject *py_MarkAsIncomplete(PyObject *self, PyObject *const *a) {
    // Starts from the default of the Python signature; a null a[1] means the argument was left out
    // and the default stands.
    CInferContext_MarkAsIncomplete_opt opt = {1, 1};
    if (a[1] && fs::FlagFromPython(a[1], &opt.stop_at_isolated) < 0) return nullptr;
    return Ctx_MarkAsIncomplete(AsCtx(self), a[0], &opt);
}
PyObject *py_MarkIncompleteForRecursiveInference(PyObject *self, PyObject *const *a) {
    return Ctx_MarkIncompleteForRecursiveInference(AsCtx(self), a[0]);
}
PyObject *py_MarkIncompleteForTooManyTerms(PyObject *self, PyObject *const *) {
    return Ctx_MarkIncompleteForTooManyTerms(AsCtx(self));
}
PyObject *py_MarkIncompleteForUnresolvedBaseClass(PyObject *self, PyObject *const *) {
    return Ctx_MarkIncompleteForUnresolvedBaseClass(AsCtx(self));
}
PyObject *py_ClearIncomplete(PyObject *self, PyObject *const *) {
    return Ctx_ClearIncomplete(AsCtx(self));
}
PyObject *py_StartIsolating(PyObject *self, PyObject *const *a) {
    return Ctx_StartIsolating(AsCtx(self), a[0]);
}
PyObject *py_EndIsolating(PyObject *self, PyObject *const *a) {
    CInferContext_EndIsolating_opt opt = {1, 1};
    if (a[1] && fs::FlagFromPython(a[1], &opt.propagate_incomplete_up) < 0) return nullptr;
    return Ctx_EndIsolating(AsCtx(self), a[0], &opt);
}
PyObject *py_IsolatedIgnoringTermLookedFor(PyObject *self, PyObject *const *a) {
    // The answer may be -1 with an exception already set, so it goes through FlagToPython and is
    // not made a bool here.
    return fs::FlagToPython(Ctx_IsolatedIgnoringTermLookedFor(AsCtx(self), a[0]));
}
PyObject *py_FindTopExpr(PyObject *self, PyObject *const *a) {
    int isolated_only;
    // Converted without a null test because isolated_only has no default in the method's
    // signature.
    if (fs::FlagFromPython(a[0], &isolated_only) < 0) return nullptr;
    return Ctx_FindTopExpr(AsCtx(self), isolated_only);
}
PyObject *py_OutOfTime(PyObject *self, PyObject *const *) {
    return fs::FlagToPython(Ctx_OutOfTime(AsCtx(self)));
}
PyObject *py_PrintCtxStack(PyObject *self, PyObject *const *) {
    return fs::IntToPython(Ctx_PrintCtxStack(AsCtx(self)));
}
PyObject *py_Abandon(PyObject *self, PyObject *const *) {
    return Ctx_Abandon(AsCtx(self));
}
PyObject *py_DbgDisableTimeChecks(PyObject *self, PyObject *const *) {
    return Ctx_DbgDisableTimeChecks(AsCtx(self));
}

}  // namespace

// The defaults written in these signatures must match those in the Python forms above and in the C
// functions: stop_at_isolated=True, for example, is the second 1 in py_MarkAsIncomplete's options.
PyRtFunctionDef kIncompleteMethods[] = {
    PYRT_FUNC("IsolatedIgnoringTermLookedFor", "term", py_IsolatedIgnoringTermLookedFor,
              "Whether the term is looked for here or above, isolation or not."),
    PYRT_FUNC("MarkIncompleteForRecursiveInference", "term", py_MarkIncompleteForRecursiveInference,
              "Marks the contexts below the one resolving the term."),
    PYRT_FUNC("MarkIncompleteForTooManyTerms", "", py_MarkIncompleteForTooManyTerms,
              "Marks the contexts below the top expression."),
    PYRT_FUNC("MarkIncompleteForUnresolvedBaseClass", "", py_MarkIncompleteForUnresolvedBaseClass,
              "Marks the chain incomplete for an unresolved base class."),
    PYRT_FUNC("ClearIncomplete", "", py_ClearIncomplete,
              "Clears the incompleteness up to the isolating context."),
    PYRT_FUNC("StartIsolating", "reason", py_StartIsolating,
              "Keeps the reason from reaching the contexts above."),
    PYRT_FUNC("EndIsolating", "reason, propagate_incomplete_up=True", py_EndIsolating,
              "Ends one isolation from the reason."),
    PYRT_FUNC("_FindTopExpr", "isolated_only", py_FindTopExpr,
              "The highest whole expression of the chain."),
    PYRT_FUNC_DESCRIPTOR("OutOfTime", "", py_OutOfTime,
                         "Whether the request is past its deadline; abandons it when it is."),
    PYRT_FUNC("_PrintCtxStack", "", py_PrintCtxStack,
              "Prints the chain from the top; the index of this context."),
    PYRT_FUNC("_Abandon", "", py_Abandon, "Gives up the whole chain for lack of time."),
    PYRT_FUNC("MarkAsIncomplete", "reason, stop_at_isolated=True", py_MarkAsIncomplete,
              "Marks the chain incomplete with the reason."),
    PYRT_FUNC("_DbgDisableTimeChecks", "", py_DbgDisableTimeChecks,
              "Takes the deadline of this context and its ancestors away."),
    PYRT_FUNC_END};

}  // namespace duvadera::inferencestate
