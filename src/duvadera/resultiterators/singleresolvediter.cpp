// CSingleResolvedIter: the resolved singles of compound info bytes or of
// name-lookup results, specialised by the generic class their scope lies in.
#include "duvadera/resultiterators/internal.h"

namespace duvadera::resultiterators {

namespace sd = symboldata;
namespace ic = inferencecore;
namespace is = inferencestate;

namespace {

CSingleResolvedIter *AsIter(PyObject *o) {
    return reinterpret_cast<CSingleResolvedIter *>(o);
}
CInfoBytesIter *AsInner(PyObject *o) {
    return reinterpret_cast<CInfoBytesIter *>(o);
}

// Hands the inner iterator back to its pool and forgets it.
int DoneInner(CSingleResolvedIter *self) {
    PyObject *inner = self->_fInfoBytesIter;
    if (inner == Py_None) return 0;
    // The field is cleared before Done runs, so self no longer refers to an iterator that is back
    // in its pool, even when Done fails. The local reference keeps it alive meanwhile.
    PyRtRef keep(Py_NewRef(inner));
    SetField(&self->_fInfoBytesIter, Py_None);
    PyObject *r = gCInfoBytesIterTable.Done(AsInner(keep.get()));
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// The engine's typing support (new reference), checked; AttributeError
// naming `what` when it is None.
ic::CTypingGenericSupport *TypingSupport(PyObject *engine, const char *what) {
    // The engine is cast without a type test further down, so callers must pass None or a real
    // CInferenceCore.
    if (engine == Py_None) {
        RaiseNoneAttribute("_fTypingGenericSupport");
        return nullptr;
    }
    PyObject *ts = reinterpret_cast<ic::CInferenceCore *>(engine)->_fTypingGenericSupport;
    if (ts == Py_None) {
        RaiseNoneAttribute(what);
        return nullptr;
    }
    // TableOf casts the vtab on the strength of this test.
    if (!PyObject_TypeCheck(ts, ic::CTypingGenericSupport_Type)) {
        PyRt_RaiseCannotConvert(ts, ic::CTypingGenericSupport_Type);
        return nullptr;
    }
    // The engine's field only lends the object. The added reference keeps it alive if the engine
    // drops it while the caller is at work.
    Py_INCREF(ts);
    return reinterpret_cast<ic::CTypingGenericSupport *>(ts);
}
const ic::CTypingGenericSupport_Table *TableOf(ic::CTypingGenericSupport *ts) {
    return reinterpret_cast<const ic::CTypingGenericSupport_Table *>(ts->base.vtab);
}
// Stores engine, context and filter after checking each, in this order.
int StoreStartFields(CSingleResolvedIter *self, PyObject *engine, PyObject *ctx,
                     PyObject *prefix_filter) {
    // Storing goes step by step: when ctx fails its check, the new engine is already in place
    // while the old context and filter remain.
    if (CheckInstance(engine, ic::CInferenceCore_Type) < 0) return -1;
    SetField(&self->_fEngine, engine);
    if (CheckInstance(ctx, is::CInferContext_Type) < 0) return -1;
    SetField(&self->_fCtx, ctx);
    if (CheckInstance(prefix_filter, sd::CKindFilter_Type) < 0) return -1;
    SetField(&self->_fPrefixFilter, prefix_filter);
    return 0;
}

// Drops the references without telling the inner iterator. To return that one to its pool, Done
// calls DoneInner before this.
PyObject *CSingleResolvedIter__Clear(CSingleResolvedIter *self) {
    PyObject **fields[] = {&self->_fInfoBytesIter,
                           &self->_fSpecializedClsDetails,
                           &self->_fPendingSingleList,
                           &self->_fRemainingLookupResults,
                           &self->_fEngine,
                           &self->_fCtx,
                           &self->_fPrefixFilter};
    for (PyObject **f : fields) SetField(f, Py_None);
    Py_RETURN_NONE;
}

PyObject *CSingleResolvedIter_Done(CSingleResolvedIter *self) {
    // Must come before _Clear, which would set the field to None and leave nothing to hand back.
    if (DoneInner(self) < 0) return nullptr;
    PyObject *r = self->vtab->_Clear(self);
    if (!r) return nullptr;
    Py_DECREF(r);
    if (PoolGiveBack(gUnusedSingleResolvedIterList, reinterpret_cast<PyObject *>(self)) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Stores the details of the specialised class that default_scope lies in, or None when there is no
// such class. SingleForTriple applies them to the entries that follow, so this has to run whenever
// a new inner iterator brings a new scope.
PyObject *CSingleResolvedIter__InitSpecializedClsInfo(CSingleResolvedIter *self,
                                                      PyObject *default_loc,
                                                      PyObject *default_scope, PyObject *engine,
                                                      PyObject *ctx) {
    // Cleared first, so the early returns and failures below cannot leave the details of an
    // earlier scope in force.
    SetField(&self->_fSpecializedClsDetails, Py_None);
    if (default_loc == Py_None || default_scope == Py_None || engine == Py_None || ctx == Py_None)
        Py_RETURN_NONE;
    PyRtRef cls_name(sd::GetSpecializedClassName(default_scope));
    if (!cls_name) return nullptr;
    // No specialised class is named in the scope, so the singles will be passed on as they are.
    if (cls_name.get() == Py_None) Py_RETURN_NONE;
    if (CheckInstance(ctx, is::CInferContext_Type) < 0) return nullptr;
    PyRtRef ts(reinterpret_cast<PyObject *>(TypingSupport(engine, "GetClassDetailsByName")));
    if (!ts) return nullptr;
    auto *t = reinterpret_cast<ic::CTypingGenericSupport *>(ts.get());
    // None is a valid answer and has the same effect as a scope without a specialised class.
    PyObject *details = familysupport::CheckInstanceOrNone(
        TableOf(t)->GetClassDetailsByName(t, default_loc, cls_name.get(), ctx),
        ic::CClassDetails_Type);
    if (!details) return nullptr;
    // The new reference passes to the field, so it is not released here.
    Py_SETREF(self->_fSpecializedClsDetails, details);
    Py_RETURN_NONE;
}

// Prepares a walk over one block of info bytes, with loc and scope as its defaults. When
// compound_ibytes is None there is no inner iterator and no lookup list, so the first GetNext
// returns the end sentinel.
PyObject *CSingleResolvedIter__Init(CSingleResolvedIter *self, PyObject *compound_ibytes,
                                    PyObject *default_loc, PyObject *default_scope,
                                    PyObject *engine, PyObject *ctx, PyObject *prefix_filter) {
    if (StoreStartFields(self, engine, ctx, prefix_filter) < 0) return nullptr;
    SetField(&self->_fPendingSingleList, Py_None);
    if (compound_ibytes == Py_None) {
        SetField(&self->_fInfoBytesIter, Py_None);
    } else {
        PyObject *inner = NewInfoBytesIter(compound_ibytes, default_loc, default_scope, engine, ctx,
                                           prefix_filter);
        if (!inner) return nullptr;
        Py_SETREF(self->_fInfoBytesIter, inner);
        // Looked up once, since the entries of this inner iterator share the same class details.
        PyObject *r =
            self->vtab->_InitSpecializedClsInfo(self, default_loc, default_scope, engine, ctx);
        if (!r) return nullptr;
        Py_DECREF(r);
    }
    // Without lookup results, GetNext ends as soon as the inner iterator does.
    SetField(&self->_fRemainingLookupResults, Py_None);
    Py_RETURN_NONE;
}

// Prepares a walk over several lookup results. No inner iterator is made here:
// _PopNextLookupResultAndGetNext makes one per result when it is reached, so results that are not
// asked for cost nothing.
PyObject *CSingleResolvedIter__InitWithNameLookupResults(CSingleResolvedIter *self,
                                                         PyObject *lookup_results, PyObject *engine,
                                                         PyObject *ctx, PyObject *prefix_filter) {
    if (StoreStartFields(self, engine, ctx, prefix_filter) < 0) return nullptr;
    SetField(&self->_fPendingSingleList, Py_None);
    PyObject *list = PySequence_List(lookup_results);  // a copy; the caller's stays
    if (!list) return nullptr;
    // None is the mark for nothing left, tested both by GetNext and by
    // _PopNextLookupResultAndGetNext. An empty list would pass those tests and reach PopFront.
    if (PyList_GET_SIZE(list) == 0) Py_SETREF(list, Py_NewRef(Py_None));
    Py_SETREF(self->_fRemainingLookupResults, list);
    Py_RETURN_NONE;
}

// Unpacks one name-lookup result into (name, key, info bytes), borrowed.
int UnpackLookupResult(PyObject *result, PyObject **name, PyObject **key, PyObject **ibytes) {
    // The three pointers are borrowed from the tuple, so the caller has to hold it while using
    // them. Name may be None; key and info bytes are not checked here.
    if (!PyTuple_CheckExact(result)) return PyRt_RaiseExpected("tuple", result);
    Py_ssize_t size = PyTuple_GET_SIZE(result);
    if (size > 3) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)",
                     static_cast<Py_ssize_t>(3));
        return -1;
    }
    if (size < 3) {
        // The format prints at most one character of the suffix: size 1 gives "1 value", sizes 0
        // and 2 give "0 values" and "2 values".
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", size,
                     size == 1 ? "" : "s");
        return -1;
    }
    *name = PyTuple_GET_ITEM(result, 0);
    *key = PyTuple_GET_ITEM(result, 1);
    *ibytes = PyTuple_GET_ITEM(result, 2);
    // Checked here because the caller casts name to CFullyScopedName without a further test.
    return CheckInstance(*name, sd::CFullyScopedName_Type);
}

// The special form's single for a defined name, or kExhaustedIterValue when
// the filter does not admit it.
PyObject *SpecialFormSingle(CSingleResolvedIter *self, ic::CTypingGenericSupport *ts,
                            PyObject *name) {
    PyObject *text = reinterpret_cast<sd::CFullyScopedName *>(name)->name;
    PyRtRef form;
    if (text == Py_None) {
        RaiseNoneAttribute("startswith");
        return nullptr;
    }
    // One leading dot is removed, so ".Any" is looked up as "Any". A name without a dot is used
    // unchanged.
    if (PyUnicode_Check(text) && PyUnicode_GET_LENGTH(text) > 0 &&
        PyUnicode_READ_CHAR(text, 0) == '.')
        form.reset(PyUnicode_Substring(text, 1, PyUnicode_GET_LENGTH(text)));
    else
        form.reset(Py_NewRef(text));
    if (!form) return nullptr;
    PyObject *s = familysupport::CheckInstanceOrNone(
        TableOf(ts)->GetSingleForSpecialFormName(ts, form.get(), nullptr),
        sd::CSingleResolvedInfo_Type);
    if (!s) return nullptr;
    PyObject *filter = self->_fPrefixFilter;
    // Without a filter the answer is returned even when it is None.
    if (filter == Py_None) return s;
    // A filter needs a kind to compare, so None is an error here.
    if (s == Py_None) {
        Py_DECREF(s);
        RaiseNoneAttribute("kind");
        return nullptr;
    }
    char kind = reinterpret_cast<sd::CSingleResolvedInfo *>(s)->kind;
    if (reinterpret_cast<sd::CKindFilter *>(filter)->KindMatches(kind)) return s;
    Py_DECREF(s);
    // The sentinel makes the loop in GetNext go on to the next lookup result.
    return Py_NewRef(gExhaustedIterValue);
}

// Takes one lookup result and returns a special form's single, the first entry of the result as a
// triple, or the sentinel. The sentinel may mean that no results are left or that this one gave
// nothing; GetNext tells the two apart by looking at _fRemainingLookupResults.
PyObject *CSingleResolvedIter__PopNextLookupResultAndGetNext(CSingleResolvedIter *self) {
    if (self->_fRemainingLookupResults == Py_None) return Py_NewRef(gExhaustedIterValue);
    if (!PyList_Check(self->_fRemainingLookupResults))
        return PyRt_RaiseExpected("list", self->_fRemainingLookupResults), nullptr;
    // Holds the tuple from which name, key and ibytes are borrowed below.
    PyRtRef result(PopFront(&self->_fRemainingLookupResults));
    if (!result) return nullptr;
    PyObject *name = nullptr, *key = nullptr, *ibytes = nullptr;
    if (UnpackLookupResult(result.get(), &name, &key, &ibytes) < 0) return nullptr;
    PyRtRef engine(Py_NewRef(self->_fEngine)), ctx(Py_NewRef(self->_fCtx));
    if (name != Py_None) {
        PyRtRef ts(reinterpret_cast<PyObject *>(TypingSupport(engine.get(), "IsSpecialForm")));
        if (!ts) return nullptr;
        auto *t = reinterpret_cast<ic::CTypingGenericSupport *>(ts.get());
        int special = TableOf(t)->IsSpecialForm(t, name, nullptr);
        if (special < 0 && PyErr_Occurred()) return nullptr;
        // A special form needs neither key nor info bytes, so the function returns before an inner
        // iterator is made.
        if (special) return SpecialFormSingle(self, t, name);
    }
    // The key supplies the default location and scope for reading the entries, whereas the class
    // details further down come from the name.
    PyRtRef for_loc(PyObject_GetAttr(key, PYRT_NAME("for_loc")));
    if (!for_loc) return nullptr;
    PyRtRef for_scope(PyObject_GetAttr(key, PYRT_NAME("for_scope")));
    if (!for_scope) return nullptr;
    // An inner iterator still held is dropped without Done (GetNext calls
    // this only when there is none).
    PyRtRef filter(Py_NewRef(self->_fPrefixFilter));
    PyObject *inner = NewInfoBytesIter(ibytes, for_loc.get(), for_scope.get(), engine.get(),
                                       ctx.get(), filter.get());
    if (!inner) return nullptr;
    // The field takes over the first reference. This second one keeps the iterator alive during
    // GetNext and allows the comparison with the field afterwards.
    PyRtRef inner_ref(Py_NewRef(inner));
    Py_SETREF(self->_fInfoBytesIter, inner);
    // The first entry is fetched at once, so a result without entries is finished without a class
    // lookup.
    PyObject *t = gCInfoBytesIterTable.GetNext(AsInner(inner_ref.get()));
    if (!t) return nullptr;
    if (t != gExhaustedIterValue) {
        // A None name is tolerated for a result without entries, but an entry needs the name's
        // location and scope.
        if (name == Py_None) {
            Py_DECREF(t);
            RaiseNoneAttribute("loc");
            return nullptr;
        }
        auto *fsn = reinterpret_cast<sd::CFullyScopedName *>(name);
        // Runs before the first entry is returned, because GetNext specialises it straight away.
        // Later entries of the same inner iterator reuse the stored details.
        PyObject *r = self->vtab->_InitSpecializedClsInfo(self, fsn->loc, fsn->scope_name,
                                                          engine.get(), ctx.get());
        if (!r) {
            Py_DECREF(t);
            return nullptr;
        }
        Py_DECREF(r);
        return t;
    }
    // The used-up iterator goes back to its pool, provided it is still the one in the field.
    if (self->_fInfoBytesIter == inner_ref.get() && DoneInner(self) < 0) {
        Py_DECREF(t);
        return nullptr;
    }
    return t;
}

// The single of one entry, specialised by the current class details.
PyObject *SingleForTriple(CSingleResolvedIter *self, PyObject *t) {
    // An entry is a tuple of three. The engine call below takes its third item first, followed by
    // the first and the second.
    if (!PyTuple_CheckExact(t) || PyTuple_GET_SIZE(t) != 3)
        return PyRt_RaiseExpected("tuple", t), nullptr;
    PyRtRef engine(Py_NewRef(self->_fEngine)), ctx(Py_NewRef(self->_fCtx));
    if (engine.get() == Py_None) {
        RaiseNoneAttribute("_SingleResolvedInfo");
        return nullptr;
    }
    auto *core = reinterpret_cast<ic::CInferenceCore *>(engine.get());
    ic::CInferenceCore__SingleResolvedInfo_opt opt = {2, Py_None, 0};
    PyRtRef s(familysupport::CheckInstanceOrNone(
        CoreTable(engine.get())
            ->_SingleResolvedInfo(core, PyTuple_GET_ITEM(t, 2), PyTuple_GET_ITEM(t, 0),
                                  PyTuple_GET_ITEM(t, 1), 0, &opt),
        sd::CSingleResolvedInfo_Type));
    if (!s) return nullptr;
    // Held locally so that the details outlive the calls below even if the field is replaced.
    PyRtRef details(Py_NewRef(self->_fSpecializedClsDetails));
    if (details.get() == Py_None) return s.release();
    auto *d = reinterpret_cast<ic::CClassDetails *>(details.get());
    PyRtRef s2(familysupport::CheckInstanceOrNone(d->vtab->SpecializeSingle(d, s.get()),
                                                  sd::CSingleResolvedInfo_Type));
    if (!s2) return nullptr;
    // Prefixes are removed only from a type hint that specialisation has replaced. If
    // SpecializeSingle gives back the same object, or None, the result is returned as it is.
    if (s2.get() != s.get() && s2.get() != Py_None &&
        reinterpret_cast<sd::CSingleResolvedInfo *>(s2.get())->kind == *sd::kTypeHintKind) {
        s2.reset(familysupport::CheckInstanceOrNone(
            CoreTable(engine.get())->_PopPrefixesFromWithinTypeHint(core, s2.get(), ctx.get(), 0),
            sd::CSingleResolvedInfo_Type));
    }
    return s2.release();
}

// Returns the next single as a new reference, or the end sentinel. The pending list comes first,
// then the current inner iterator, then the remaining lookup results. The engine, context and
// filter stay in place at the end and are released by Done or _Clear; until a new start, further
// calls give the sentinel again.
PyObject *CSingleResolvedIter_GetNext(CSingleResolvedIter *self) {
    if (self->_fPendingSingleList != Py_None) {
        // A pending list that is set must have something in it. With nothing pending the field has
        // to be None, and an empty list raises.
        if (!PyList_Check(self->_fPendingSingleList) ||
            PyList_GET_SIZE(self->_fPendingSingleList) == 0)
            return PyRt_RaiseExpected("list", self->_fPendingSingleList), nullptr;
        // Pending singles are handed out as stored, without going through SingleForTriple.
        return PopFront(&self->_fPendingSingleList);
    }
    PyRtRef t;
    if (self->_fInfoBytesIter != Py_None) {
        PyRtRef inner(Py_NewRef(self->_fInfoBytesIter));
        t.reset(gCInfoBytesIterTable.GetNext(AsInner(inner.get())));
        if (!t) return nullptr;
        // A finished inner iterator is returned to its pool before the lookup results are tried,
        // so the call that makes the next one finds the field empty.
        if (t.get() == gExhaustedIterValue && self->_fInfoBytesIter == inner.get() &&
            DoneInner(self) < 0)
            return nullptr;
    } else {
        // With no inner iterator, the sentinel sends control straight into the loop below.
        t.reset(Py_NewRef(gExhaustedIterValue));
    }
    // Passes over lookup results that yield nothing. If the filter rejects the first and the
    // second has no entries, the third is tried in the same call, and the caller does not notice
    // the gap.
    while (t.get() == gExhaustedIterValue) {
        if (self->_fRemainingLookupResults == Py_None) return t.release();
        t.reset(self->vtab->_PopNextLookupResultAndGetNext(self));
        if (!t) return nullptr;
        // A special form's single comes out as it is.
        if (PyObject_TypeCheck(t.get(), sd::CSingleResolvedInfo_Type)) return t.release();
    }
    // What leaves the loop, or never entered it, is a triple that still has to be resolved.
    return SingleForTriple(self, t.get());
}

// The Python forms.
PyObject *py_Done(PyObject *self, PyObject *const *) {
    return AsIter(self)->vtab->Done(AsIter(self));
}
PyObject *py__Clear(PyObject *self, PyObject *const *) {
    return AsIter(self)->vtab->_Clear(AsIter(self));
}
PyObject *py__Init(PyObject *self, PyObject *const *a) {
    return AsIter(self)->vtab->_Init(AsIter(self), a[0], a[1], a[2], a[3], a[4], a[5]);
}
PyObject *py__InitWithNameLookupResults(PyObject *self, PyObject *const *a) {
    return AsIter(self)->vtab->_InitWithNameLookupResults(AsIter(self), a[0], a[1], a[2], a[3]);
}
PyObject *py__PopNextLookupResultAndGetNext(PyObject *self, PyObject *const *) {
    return AsIter(self)->vtab->_PopNextLookupResultAndGetNext(AsIter(self));
}
PyObject *py_GetNext(PyObject *self, PyObject *const *) {
    return AsIter(self)->vtab->GetNext(AsIter(self));
}
PyObject *py__InitSpecializedClsInfo(PyObject *self, PyObject *const *a) {
    // The method reads a field of the engine after a plain cast, so the type is tested here. The
    // context is checked in the method itself.
    if (!PyRt_ArgTypeTest(a[2], ic::CInferenceCore_Type, true, "engine", false)) return nullptr;
    return AsIter(self)->vtab->_InitSpecializedClsInfo(AsIter(self), a[0], a[1], a[2], a[3]);
}

// CSingleResolvedIter(compound_ibytes, default_loc, default_scope, engine,
// ctx, prefix_filter=None): runs _Init.
int CSingleResolvedIter_tp_init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 5, "compound_ibytes", "default_loc", "default_scope", "engine",
                 "ctx", "prefix_filter");
    PyObject *a[6];
    // Five arguments are required; the sixth, prefix_filter, may be absent, in which case its slot
    // is null and None is passed on.
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyObject *r = AsIter(self)->vtab->_Init(AsIter(self), a[0], a[1], a[2], a[3], a[4],
                                            a[5] ? a[5] : Py_None);
    // tp_init reports by 0 or -1, so the None that _Init returns is released.
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// The fields can be read from Python but not assigned.
const PyRtField kCSingleResolvedIterFields[] = {
    PYRT_FIELD(CSingleResolvedIter, _fInfoBytesIter, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fSpecializedClsDetails, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fPendingSingleList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fRemainingLookupResults, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fCtx, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleResolvedIter, _fPrefixFilter, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
// As the wrappers take their arguments by position, the order of names in these strings must match
// the indexes they use.
PyRtFunctionDef kCSingleResolvedIterMethods[] = {
    PYRT_FUNC("Done", "", py_Done, "Hands the iterator back to its pool."),
    PYRT_FUNC("_Clear", "", py__Clear, "Sets every field to None."),
    PYRT_FUNC("_Init", "compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter",
              py__Init, "Starts over compound info bytes."),
    PYRT_FUNC("_InitWithNameLookupResults", "lookup_results, engine, ctx, prefix_filter",
              py__InitWithNameLookupResults, "Starts over name-lookup results."),
    PYRT_FUNC("_PopNextLookupResultAndGetNext", "", py__PopNextLookupResultAndGetNext,
              "Takes the next lookup result."),
    PYRT_FUNC("GetNext", "", py_GetNext, "The next single, or the end sentinel."),
    PYRT_FUNC("_InitSpecializedClsInfo", "default_loc, default_scope_name, engine, ctx",
              py__InitSpecializedClsInfo, "Looks up the specialised class's details."),
    PYRT_FUNC_END};

}  // namespace

CSingleResolvedIter_Table gCSingleResolvedIterTable;
PyTypeObject CSingleResolvedIter_Type_obj;
// The vtab offset tells the class set-up where an instance keeps its table pointer, through which
// the methods above call one another.
PyRtClassDef kCSingleResolvedIterClass = {
    .name = "CSingleResolvedIter",
    .size = sizeof(CSingleResolvedIter),
    .doc = "CSingleResolvedIter",
    .tp_flags = 0,
    .vtab_offset = offsetof(CSingleResolvedIter, vtab),
    .table = &gCSingleResolvedIterTable,
    .table_desc = &CSingleResolvedIter_Table_desc,
    .fields = kCSingleResolvedIterFields,
    .methods = kCSingleResolvedIterMethods,
    .slots = PYRT_CLASS_SLOTS(kCSingleResolvedIterClass),
};

// Has to run before an iterator is used, since the calls between methods go through these slots.
void FillSingleResolvedIterTable() {
    gCSingleResolvedIterTable.Done = CSingleResolvedIter_Done;
    gCSingleResolvedIterTable._Clear = CSingleResolvedIter__Clear;
    gCSingleResolvedIterTable._Init = CSingleResolvedIter__Init;
    gCSingleResolvedIterTable._InitWithNameLookupResults =
        CSingleResolvedIter__InitWithNameLookupResults;
    gCSingleResolvedIterTable._PopNextLookupResultAndGetNext =
        CSingleResolvedIter__PopNextLookupResultAndGetNext;
    gCSingleResolvedIterTable.GetNext = CSingleResolvedIter_GetNext;
    gCSingleResolvedIterTable._InitSpecializedClsInfo = CSingleResolvedIter__InitSpecializedClsInfo;
    // The constructor is set on the type object directly. PyType_Ready builds the visible __init__
    // from this slot, so it must be in place by then.
    CSingleResolvedIter_Type_obj.tp_init = CSingleResolvedIter_tp_init;
}

}  // namespace duvadera::resultiterators
