// CInferContext: scopes seen and scans needed, which travel up the chain,
// the resolution steps, which stay where they were recorded, and the
// indented log.
#include "duvadera/inferencestate/internal.h"

namespace duvadera::inferencestate {

namespace fs = familysupport;
namespace sd = symboldata;

namespace {

// A set field met by a walk; a context handed back holds None there.
inline PyObject *SetOf(PyObject *field) {
    // Checks the type on each use because the field may hold None or null, and a null is reported
    // as None in the error. The set comes back borrowed, so callers take their own reference
    // before running code that could replace the field.
    if (field && PySet_Check(field)) return field;
    PyRt_RaiseExpected("set", field ? field : Py_None);
    return nullptr;
}
inline PyObject *ListOf(PyObject *field) {
    // The same test for the step lists. The result is borrowed from the field, and null means that
    // an exception is set.
    if (field && PyList_Check(field)) return field;
    PyRt_RaiseExpected("list", field ? field : Py_None);
    return nullptr;
}

// The term and the result of a step (borrowed from `step` or from `hold`).
int StepParts(PyObject *step, PyRtRef *hold0, PyRtRef *hold1, PyObject **term,
              PyObject **resolved) {
    // The quick path lends items straight out of the tuple, so they stay valid only while the
    // caller holds `step`. A tuple of fewer than two items drops to the sequence path below, where
    // the missing index raises the error.
    if (PyTuple_Check(step) && PyTuple_GET_SIZE(step) >= 2) {
        *term = PyTuple_GET_ITEM(step, 0);
        *resolved = PyTuple_GET_ITEM(step, 1);
        return 0;
    }
    hold0->reset(PySequence_GetItem(step, 0));
    // The second item is fetched only if the first one was, so the first error stays set. An empty
    // hold1 then stands for either failure.
    hold1->reset(*hold0 ? PySequence_GetItem(step, 1) : nullptr);
    if (!*hold1) return -1;
    *term = hold0->get();
    *resolved = hold1->get();
    return 0;
}

// 1 when `steps` holds exactly one step, of `term` resolved to `resolved`;
// that step is put in *only (borrowed from `steps`).
int SingleMatchingStep(PyObject *steps, PyObject *term, PyObject *resolved, PyObject **only) {
    Py_ssize_t n = PyObject_Length(steps);
    if (n < 0) {
        // None is the value left when no sub-term is open. The plain length error is cleared and
        // raised again through PyRt_RaiseNoLen, the same helper that Ctx_GetLastResolutionStep
        // uses for a missing list.
        if (steps == Py_None) {
            PyRt_ClearError();
            PyRt_RaiseNoLen(steps);
        }
        return -1;
    }
    if (n != 1) return 0;
    PyRtRef step(PySequence_GetItem(steps, 0));
    if (!step) return -1;
    // The holders must live as long as t and r, which may point into them when the step is not a
    // tuple.
    PyRtRef h0, h1;
    PyObject *t, *r;
    if (StepParts(step.get(), &h0, &h1, &t, &r) < 0) return -1;
    int same = PyObject_RichCompareBool(t, term, Py_EQ);
    // Results are compared only when the terms are equal. A 0 (different) or -1 (the comparison
    // raised) from either test goes back to the caller unchanged.
    if (same > 0) same = PyObject_RichCompareBool(r, resolved, Py_EQ);
    if (same <= 0) return same;
    *only = step.release();  // the caller owns it
    return 1;
}

}  // namespace

// The pair is built once and the same tuple is added to the set of self and then to those of its
// parents. The walk ends at the top of the chain or at the first set that already had the pair.
PyObject *Ctx_AddScopeSeen(CInferContext *self, PyObject *loc, PyObject *scope_name) {
    PyRtRef pair(PyTuple_Pack(2, loc, scope_name));
    if (!pair) return nullptr;
    for (ChainWalk w(self); w.ctx; w.Next()) {
        PyObject *seen = SetOf(w.ctx->fScopesSeen);
        if (!seen) return nullptr;
        // Adding hashes and compares the pair, which can run Python code that replaces the field.
        // This reference keeps the set alive until its size is read again below.
        PyRtRef held(Py_NewRef(seen));
        Py_ssize_t before = PySet_GET_SIZE(seen);
        if (PySet_Add(seen, pair.get()) < 0) return nullptr;
        if (PySet_GET_SIZE(seen) == before) break;  // the ancestors hold it too
    }
    Py_RETURN_NONE;
}

// `scopes_seen` is iterated again for each context visited, so it has to be a container that can
// be walked repeatedly; a one-shot iterator would be used up by the first context.
PyObject *Ctx_UpdateScopesSeen(CInferContext *self, PyObject *scopes_seen) {
    for (ChainWalk w(self); w.ctx; w.Next()) {
        PyObject *seen = SetOf(w.ctx->fScopesSeen);
        if (!seen) return nullptr;
        PyRtRef held(Py_NewRef(seen));
        Py_ssize_t before = PySet_GET_SIZE(seen);
        if (_PySet_Update(seen, scopes_seen) < 0) return nullptr;
        // An unchanged size means that every element was already present, so the contexts above
        // are taken to hold them too. With {a, b} added to a set holding only a, the size goes
        // from 1 to 2 and the walk goes on; an empty `scopes_seen` stops it at self.
        if (PySet_GET_SIZE(seen) == before) break;
    }
    Py_RETURN_NONE;
}

// There is no early stop here, unlike in the walks for scopes seen: a context that already has all
// the entries says nothing about its parents, so the update is applied to every context up to the
// top.
PyObject *Ctx_AddToNeedsScan(CInferContext *self, PyObject *to_add_set) {
    for (ChainWalk w(self); w.ctx; w.Next()) {
        CInferContext *c = w.ctx;
        // The set is made on first use, so None in this field means that nothing was added yet. A
        // failed allocation passes through SetFieldStolen as -1 and leaves the field as it was.
        if (IsNone(c->fNeedsScan) && SetFieldStolen(&c->fNeedsScan, PySet_New(nullptr)) < 0)
            return nullptr;
        PyObject *needs = SetOf(c->fNeedsScan);
        if (!needs) return nullptr;
        PyRtRef held(Py_NewRef(needs));
        if (_PySet_Update(needs, to_add_set) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

// What a resolution looked for and did not find travels up the chain as
// scopes seen do, made on first need: few contexts meet any.
PyObject *Ctx_AddNameMissed(CInferContext *self, PyObject *missed) {
    for (ChainWalk w(self); w.ctx; w.Next()) {
        CInferContext *c = w.ctx;
        // A set created here starts at size 0, so the add below changes its size and the walk
        // moves on to the parent.
        if (IsNone(c->fNamesMissed) && SetFieldStolen(&c->fNamesMissed, PySet_New(nullptr)) < 0)
            return nullptr;
        PyObject *names = SetOf(c->fNamesMissed);
        if (!names) return nullptr;
        PyRtRef held(Py_NewRef(names));
        Py_ssize_t before = PySet_GET_SIZE(names);
        if (PySet_Add(names, missed) < 0) return nullptr;
        if (PySet_GET_SIZE(names) == before) break;  // the ancestors hold it too
    }
    Py_RETURN_NONE;
}

// While a sub-term is open, steps go to its list; otherwise they go to the main list. Only the
// first step of the main list can be shortened to its sub-step, and only when it covers the whole
// expression.
PyObject *Ctx_AddResolutionStep(CInferContext *self, PyObject *fully_scoped, PyObject *resolved,
                                const CInferContext_AddResolutionStep_opt *opt) {
    // Without the option the third item is an empty tuple. Its length of 0 also rules out the
    // shortening below.
    PyObject *sub_steps = opt && opt->n > 0 ? opt->sub_steps : fs::EmptyTuple();
    PyRtRef step(PyTuple_Pack(3, fully_scoped, resolved, sub_steps));
    if (!step) return nullptr;
    if (!IsNone(self->_fCurrentSubTermStepList)) {
        PyObject *open = ListOf(self->_fCurrentSubTermStepList);
        if (!open || PyList_Append(open, step.get()) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    PyObject *main = ListOf(self->_fResolutionStepList);
    if (!main) return nullptr;
    // A step that only repeats its one sub-step is recorded as that sub-step.
    if (PyList_GET_SIZE(main) == 0) {
        // With no whole expression set, any term counts as the whole. Otherwise the term must
        // equal it: for whole expression E, a step (E, R, ((E, R, ()),)) is recorded as (E, R,
        // ()), while a first step for another term keeps its sub-steps.
        int whole = IsNone(self->fWholeExpr) ? 1 : EqualHeld(fully_scoped, self->fWholeExpr);
        if (whole < 0) return nullptr;
        PyObject *only = nullptr;
        int single = whole ? SingleMatchingStep(sub_steps, fully_scoped, resolved, &only) : 0;
        if (single < 0) return nullptr;
        // SingleMatchingStep gave up its reference to the sub-step, and `step` takes it over while
        // dropping the tuple built above.
        if (single) step.reset(only);
    }
    if (PyList_Append(main, step.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *Ctx_BeginSubStep(CInferContext *self, PyObject *fully_scoped_part) {
    // Sub-steps do not nest: there is one pair of fields for the open term and its list. The test
    // runs only when Python assertions are enabled.
    if (PyRt_AssertionsEnabled() &&
        !(IsNone(self->_fCurrentSubTerm) && IsNone(self->_fCurrentSubTermStepList))) {
        PyRt_RaiseAssertion(nullptr);
        return nullptr;
    }
    // Logged before the indent grows, so this line stands at the outer level and the lines logged
    // during the sub-step are set in below it.
    if (self->fLoggingEnabled) {
        PyRtRef args(PyTuple_Pack(1, fully_scoped_part));
        const CInferContext_Log_opt log = {1, args.get()};
        PyRtRef logged(args ? Ctx_Log(self, PYRT_NAME("Begin sub step: %r"), &log) : nullptr);
        if (!logged) return nullptr;
    }
    if (SetFieldStolen(&self->_fCurrentSubTermStepList, PyList_New(0)) < 0) return nullptr;
    // C++ callers reach this without going through the Python form, so the type is tested here as
    // well. None is accepted as a term.
    if (!IsNone(fully_scoped_part) &&
        !PyObject_TypeCheck(fully_scoped_part, sd::CFullyScopedName_Type)) {
        PyRt_RaiseCannotConvert(fully_scoped_part, sd::CFullyScopedName_Type);
        return nullptr;
    }
    SetField(&self->_fCurrentSubTerm, fully_scoped_part);
    return Ctx_IncreaseLogIndent(self);
}

// Closes what Ctx_BeginSubStep opened and adds one step to the main list. With no sub-term open,
// the list is None and the call fails with the missing-length error from SingleMatchingStep.
PyObject *Ctx_EndSubStep(CInferContext *self, PyObject *resolved) {
    PyObject *none = Py_None;
    // The locals take over the references the fields owned, without a new count. The fields must
    // therefore be given fresh None references at once, before any Python comparison can look at
    // them.
    PyRtRef term(self->_fCurrentSubTerm ? self->_fCurrentSubTerm : Py_NewRef(none));
    PyRtRef steps(self->_fCurrentSubTermStepList ? self->_fCurrentSubTermStepList
                                                 : Py_NewRef(none));
    self->_fCurrentSubTerm = Py_NewRef(none);
    self->_fCurrentSubTermStepList = Py_NewRef(none);
    PyObject *only = nullptr;
    int single = SingleMatchingStep(steps.get(), term.get(), resolved, &only);
    if (single < 0) return nullptr;
    // If term T collected just (T, R, ()) and ends with R, that step is recorded as it is. If it
    // ends with another result S, the record is (T, S, [(T, R, ())]), with the collected list
    // itself as third item. A sub-term without steps gives (T, S, []).
    PyRtRef step(single ? only : PyTuple_Pack(3, term.get(), resolved, steps.get()));
    PyObject *main = step ? ListOf(self->_fResolutionStepList) : nullptr;
    if (!main || PyList_Append(main, step.get()) < 0) return nullptr;
    // The indent is taken back before logging, so the end line lines up with the matching begin
    // line.
    PyRtRef dedented(Ctx_DecreaseLogIndent(self));
    if (!dedented || !self->fLoggingEnabled) return dedented.release();
    PyRtRef args(PyTuple_Pack(1, resolved));
    const CInferContext_Log_opt log = {1, args.get()};
    return args ? Ctx_Log(self, PYRT_NAME("End sub step: %r"), &log) : nullptr;
}

PyObject *Ctx_GetResolutionStepList(CInferContext *self) {
    // The main list lacks the sub-term's steps until Ctx_EndSubStep adds them, so asking for it in
    // between is refused.
    if (!IsNone(self->_fCurrentSubTermStepList)) {
        PyErr_SetNone(PyExc_NotImplementedError);
        return nullptr;
    }
    return Py_NewRef(self->_fResolutionStepList ? self->_fResolutionStepList : Py_None);
}

PyObject *Ctx_GetLastResolutionStep(CInferContext *self) {
    PyObject *open = self->_fCurrentSubTermStepList;
    // The open sub-term's newest step comes first. If its list is still empty, the search falls
    // back to the main list, so the answer may be a step recorded before the sub-term began.
    if (!IsNone(open)) {
        Py_ssize_t n = PyObject_Length(open);
        if (n < 0) return nullptr;
        if (n > 0) return PySequence_GetItem(open, n - 1);
    }
    PyObject *main = self->_fResolutionStepList;
    // A missing main list is an error, unlike an empty one, which gives None.
    Py_ssize_t n = IsNone(main) ? PyRt_RaiseNoLen(Py_None) : PyObject_Length(main);
    if (n < 0) return nullptr;
    if (n == 0) Py_RETURN_NONE;
    return PySequence_GetItem(main, n - 1);
}

// Returns the live list, not a copy: steps added later show up in it, and Ctx_EndSubStep may place
// the same list inside the recorded step.
PyObject *Ctx_GetCurrentPartStepList(CInferContext *self) {
    PyObject *open = self->_fCurrentSubTermStepList;
    return Py_NewRef(open ? open : Py_None);
}

// Formatting is left to fLog. With a prefix of two spaces, text "x: %r" and args (v,), it is
// called with "  x: %r" and v as separate arguments.
PyObject *Ctx_Log(CInferContext *self, PyObject *text, const CInferContext_Log_opt *opt) {
    if (!self->fLoggingEnabled) Py_RETURN_NONE;
    PyObject *args = opt && opt->n > 0 ? opt->args : fs::EmptyTuple();
    PyRtRef line(PyNumber_Add(self->fLoggingPrefix ? self->fLoggingPrefix : Py_None, text));
    // Any iterable is accepted for args. The conversion is skipped if joining prefix and text
    // failed, so a single test covers both errors.
    PyRtRef items(line ? PySequence_Tuple(args) : nullptr);
    if (!items) return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    PyRtRef call_args(PyTuple_New(n + 1));
    if (!call_args) return nullptr;
    // PyTuple_SET_ITEM takes over a reference, which is why the line is released here and the
    // borrowed items below are given new references.
    PyTuple_SET_ITEM(call_args.get(), 0, line.release());
    for (Py_ssize_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(call_args.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(items.get(), i)));
    // Held for the call, since the logger may run code that replaces the field.
    PyRtRef log(Py_NewRef(self->fLog ? self->fLog : Py_None));
    PyRtRef logged(PyObject_Call(log.get(), call_args.get(), nullptr));
    if (!logged) return nullptr;
    Py_RETURN_NONE;
}

// The prefix changes whether or not logging is enabled, so its depth is right if logging is turned
// on later.
PyObject *Ctx_IncreaseLogIndent(CInferContext *self) {
    PyObject *longer =
        PyNumber_Add(self->fLoggingPrefix ? self->fLoggingPrefix : Py_None, *kLogIndent);
    if (SetFieldStolen(&self->fLoggingPrefix, longer) < 0) return nullptr;
    Py_RETURN_NONE;
}

// The last len(kLogIndent) characters go, whatever they are.
PyObject *Ctx_DecreaseLogIndent(CInferContext *self) {
    PyRtRef prefix(Py_NewRef(self->fLoggingPrefix ? self->fLoggingPrefix : Py_None));
    Py_ssize_t step = PyObject_Length(*kLogIndent);
    // A failed length of the indent is carried over as -1, so one test below catches both
    // failures.
    Py_ssize_t n = step < 0 ? -1 : PyObject_Length(prefix.get());
    if (n < 0) return nullptr;
    // With an indent of 2, a prefix of 6 characters is cut to 4. A prefix no longer than the
    // indent becomes empty, so surplus calls do no harm to it.
    PyObject *shorter = PySequence_GetSlice(prefix.get(), 0, n > step ? n - step : 0);
    if (SetFieldStolen(&self->fLoggingPrefix, shorter) < 0) return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Python forms

namespace {

// The Python forms read their arguments by position, in the order of the names given in
// kStepsMethods: here a[0] is loc and a[1] is scope_name.
PyObject *py_AddScopeSeen(PyObject *self, PyObject *const *a) {
    return Ctx_AddScopeSeen(AsCtx(self), a[0], a[1]);
}
PyObject *py_UpdateScopesSeen(PyObject *self, PyObject *const *a) {
    return Ctx_UpdateScopesSeen(AsCtx(self), a[0]);
}
PyObject *py_AddToNeedsScan(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], &PySet_Type, true, "to_add_set", true)) return nullptr;
    return Ctx_AddToNeedsScan(AsCtx(self), a[0]);
}
PyObject *py_AddNameMissed(PyObject *self, PyObject *const *a) {
    return Ctx_AddNameMissed(AsCtx(self), a[0]);
}
PyObject *py_AddResolutionStep(PyObject *self, PyObject *const *a) {
    // An omitted sub_steps arrives as null. The count is then 0, which makes Ctx_AddResolutionStep
    // use its own default instead of reading the pointer.
    const CInferContext_AddResolutionStep_opt opt = {a[2] ? 1 : 0, a[2]};
    return Ctx_AddResolutionStep(AsCtx(self), a[0], a[1], &opt);
}
PyObject *py_IncreaseLogIndent(PyObject *self, PyObject *const *) {
    return Ctx_IncreaseLogIndent(AsCtx(self));
}
PyObject *py_DecreaseLogIndent(PyObject *self, PyObject *const *) {
    return Ctx_DecreaseLogIndent(AsCtx(self));
}
PyObject *py_BeginSubStep(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], sd::CFullyScopedName_Type, true, "fully_scoped_part", false))
        return nullptr;
    return Ctx_BeginSubStep(AsCtx(self), a[0]);
}
PyObject *py_EndSubStep(PyObject *self, PyObject *const *a) {
    return Ctx_EndSubStep(AsCtx(self), a[0]);
}
PyObject *py_Log(PyObject *self, PyObject *const *a) {
    // A null a[1] means that args was left out, and the count of 0 selects the empty tuple in
    // Ctx_Log.
    const CInferContext_Log_opt opt = {a[1] ? 1 : 0, a[1]};
    return Ctx_Log(AsCtx(self), a[0], &opt);
}
PyObject *py_GetResolutionStepList(PyObject *self, PyObject *const *) {
    return Ctx_GetResolutionStepList(AsCtx(self));
}
PyObject *py_GetLastResolutionStep(PyObject *self, PyObject *const *) {
    return Ctx_GetLastResolutionStep(AsCtx(self));
}
PyObject *py_GetCurrentPartStepList(PyObject *self, PyObject *const *) {
    return Ctx_GetCurrentPartStepList(AsCtx(self));
}

}  // namespace

// Statements in module.cpp attaches this table to the CInferContext type. The parameter names must
// stay in step with the a[i] indexes in the functions above, and the end marker must stay last.
PyRtFunctionDef kStepsMethods[] = {
    PYRT_FUNC_DESCRIPTOR("AddScopeSeen", "loc, scope_name", py_AddScopeSeen,
                         "Records a scope whose record was read, here and above."),
    PYRT_FUNC("UpdateScopesSeen", "scopes_seen", py_UpdateScopesSeen,
              "Records scopes whose records were read, here and above."),
    PYRT_FUNC("AddToNeedsScan", "to_add_set", py_AddToNeedsScan,
              "Records scopes that need a scan, here and above."),
    PYRT_FUNC("AddNameMissed", "missed", py_AddNameMissed,
              "Records a (loc or None, scope, name) looked for and not found, here and above."),
    PYRT_FUNC("AddResolutionStep", "fully_scoped, resolved, sub_steps=()", py_AddResolutionStep,
              "Records how a term was resolved."),
    PYRT_FUNC("IncreaseLogIndent", "", py_IncreaseLogIndent, "Indents later log lines."),
    PYRT_FUNC("DecreaseLogIndent", "", py_DecreaseLogIndent, "Takes one indentation away."),
    PYRT_FUNC("BeginSubStep", "fully_scoped_part", py_BeginSubStep,
              "Starts collecting the steps of a sub-term."),
    PYRT_FUNC("EndSubStep", "resolved", py_EndSubStep,
              "Ends the sub-term and records its steps as one."),
    PYRT_FUNC("Log", "text, args=()", py_Log, "Writes an indented log line."),
    PYRT_FUNC("GetResolutionStepList", "", py_GetResolutionStepList,
              "The main list of steps itself."),
    PYRT_FUNC("GetLastResolutionStep", "", py_GetLastResolutionStep,
              "The step recorded last, or None."),
    PYRT_FUNC("GetCurrentPartStepList", "", py_GetCurrentPartStepList,
              "The open sub-term's steps, or None."),
    PYRT_FUNC_END};

}  // namespace duvadera::inferencestate
