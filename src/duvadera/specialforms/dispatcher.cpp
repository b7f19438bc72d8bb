// CSpecialCasedTypesSupport, the dispatcher over the four special-case
// supports, and the supports' common base: construction, clean-up, the
// dispatch of the four questions and the base's empty answers, and what the
// supports share.
#include <iterator>

#include "duvadera/specialforms/internal.h"

namespace duvadera::specialforms {

namespace fs = familysupport;

// ---------------------------------------------------------------------------
// What the supports share

ic::CInferenceCore *Engine(_CSingleSpecialCasedSupport *s, const char *method) {
    // The engine may be None, because the constructor accepts None. The caller names the method it
    // is about to call, so that the error reads like Python's own attribute error. The result is
    // borrowed from the support, and the cast relies on the type check made in SupportInit.
    PyObject *e = s->_fEngine;
    if (!e || e == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", method);
        return nullptr;
    }
    return reinterpret_cast<ic::CInferenceCore *>(e);
}

ic::CTypingGenericSupport *Typing(_CSingleSpecialCasedSupport *s, const char *method) {
    // Same rules as Engine: a borrowed pointer, or null with an AttributeError that names the
    // wanted method.
    PyObject *t = s->_fTypingSupport;
    if (!t || t == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", method);
        return nullptr;
    }
    return reinterpret_cast<ic::CTypingGenericSupport *>(t);
}

sd::CLocationCache *LocCache(_CSingleSpecialCasedSupport *s, const char *method) {
    // The cache was checked for its type when SupportInit stored it, so only None and null are
    // tested here.
    PyObject *lc = s->_fLocCache;
    if (!lc || lc == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", method);
        return nullptr;
    }
    return reinterpret_cast<sd::CLocationCache *>(lc);
}

PyObject *Resolve(_CSingleSpecialCasedSupport *s, PyObject *term, PyObject *ctx) {
    // Returns a new reference to a set. A null ctx is passed on as None, and an answer that is not
    // a set is released and turned into an error, so callers can use set functions on the result.
    ic::CInferenceCore *e = Engine(s, "Resolve");
    if (!e) return nullptr;
    const ic::CInferenceCore_Resolve_opt opt = {1, ctx ? ctx : Py_None};
    PyObject *r = EngineTable(e)->Resolve(e, term, 0, &opt);
    if (r && !PyAnySet_Check(r)) {
        PyRt_RaiseExpected("set", r);
        Py_CLEAR(r);
    }
    return r;
}

int IsTypingLoc(_CSingleSpecialCasedSupport *s, PyObject *loc) {
    // Three-valued: -1 with an exception set when there is no location cache, otherwise the
    // cache's own answer.
    sd::CLocationCache *lc = LocCache(s, "IsTypingLoc");
    return lc ? lc->Table()->IsTypingLoc(lc, loc) : -1;
}

sd::CFullyScopedName *WholeExpr(PyObject *ctx) {
    // The two messages differ on purpose of place: a missing context fails on reading fWholeExpr,
    // a missing whole expression on the loc that would be read from it next.
    if (!ctx || ctx == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fWholeExpr'");
        return nullptr;
    }
    if (!PyObject_TypeCheck(ctx, is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(ctx, is::CInferContext_Type), nullptr;
    PyObject *whole = reinterpret_cast<is::CInferContext *>(ctx)->fWholeExpr;
    if (!whole || whole == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'loc'");
        return nullptr;
    }
    if (!PyObject_TypeCheck(whole, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(whole, sd::CFullyScopedName_Type), nullptr;
    // Borrowed: the name belongs to the context and must not be released by the caller.
    return reinterpret_cast<sd::CFullyScopedName *>(whole);
}

int RemoveHandled(PyObject *resolved, PyObject *handled) {
    // A null list means that nothing was handled. Discarding a record that is no longer in the set
    // is no error, so duplicates in the list do no harm.
    if (!handled) return 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(handled); ++i)
        if (PySet_Discard(resolved, PyList_GET_ITEM(handled, i)) < 0) return -1;
    return 0;
}

int AppendTo(PyRtRef *list, PyObject *o) {
    // The list is created by the first append, so a null list tells the caller that nothing was
    // collected; RemoveHandled accepts it in that state.
    if (!list->get()) {
        list->reset(PyList_New(0));
        if (!list->get()) return -1;
    }
    return PyList_Append(list->get(), o);
}

int AddNamesOfScopeIter(PyObject *maker, PyObject *it, PyObject *ctx) {
    auto *m = reinterpret_cast<completionsmaker::CCompletionsMaker *>(maker);
    PyRtRef added(reinterpret_cast<const completionsmaker::CCompletionsMaker_Table *>(m->base.vtab)
                      ->_AddToCompletionNames(m, it, ctx));
    PyObject *type, *value, *tb;
    // The iterator must be closed whether or not adding the names worked. The pending exception is
    // set aside first, since Done is a Python call and should not run with one set.
    PyErr_Fetch(&type, &value, &tb);
    PyRtRef done(PyObject_CallMethod(it, "Done", nullptr));
    if (type) {
        // The first exception wins: a second one raised by Done is dropped and the original
        // restored.
        if (!done) PyRt_ClearError();
        PyErr_Restore(type, value, tb);
        return -1;
    }
    return done ? 0 : -1;
}

int UniteInto(PyRtRef *result, PyObject *items) {
    // The set is created even when items is empty, so an empty answer stays different from no
    // answer. The items are copied into a set of the caller's own and the support's set is never
    // shared.
    if (!result->get()) {
        result->reset(PySet_New(nullptr));
        if (!result->get()) return -1;
    }
    if (!PyAnySet_Check(items)) return PyRt_RaiseExpected("set", items), -1;
    return _PySet_Update(result->get(), items);
}

PyObject *SortedItems(PyObject *set) {
    // The list is also a snapshot, so the caller may change the set while walking it.
    PyObject *list = PySequence_List(set);
    if (list && PyList_Sort(list) < 0) {
        // Records that cannot be compared raise TypeError; the list still holds all of them and is
        // used in whatever order the sort left. Other exceptions are passed on.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
            Py_DECREF(list);
            return nullptr;
        }
        PyRt_ClearError();
    }
    return list;
}

bool ArgIs(PyObject *o, PyTypeObject *type, const char *name) {
    return PyRt_ArgTypeTest(o, type, true, name, false);
}

namespace {

// The two arguments every one of these classes takes, checked.
int EngineAndTypingSupport(PyObject *args, PyObject *kwds, PyObject **engine, PyObject **typing) {
    // The two outputs are borrowed and are written only when both checks have passed, so the
    // constructors take their own references before storing them.
    PYRT_ARGSPEC(spec, "__init__", 2, "engine", "typing_support");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 ||
        !PyRt_ArgTypeTest(a[0], inferencecore::CInferenceCore_Type, true, "engine", false) ||
        !PyRt_ArgTypeTest(a[1], inferencecore::CTypingGenericSupport_Type, true, "typing_support",
                          false))
        return -1;
    *engine = a[0];
    *typing = a[1];
    return 0;
}

int SupportInit(PyObject *o, PyObject *args, PyObject *kwds) {
    PyObject *engine, *typing;
    // The arguments are checked before the object is touched, so a bad call leaves its fields as
    // they were.
    if (EngineAndTypingSupport(args, kwds, &engine, &typing) < 0 || fs::InitDisposable(o) < 0)
        return -1;
    auto *self = reinterpret_cast<_CSingleSpecialCasedSupport *>(o);
    // Py_XSETREF releases an earlier value, which keeps the reference counts right if __init__ is
    // called a second time.
    Py_XSETREF(self->_fEngine, Py_NewRef(engine));
    Py_XSETREF(self->_fTypingSupport, Py_NewRef(typing));
    return fs::SetField(&self->_fLocCache,
                        fs::CheckInstanceOrNone(inferencecore::EngineLocationCache(engine),
                                                symboldata::CLocationCache_Type));
}

int DispatcherInit(PyObject *o, PyObject *args, PyObject *kwds) {
    PyObject *engine, *typing;
    if (EngineAndTypingSupport(args, kwds, &engine, &typing) < 0 || fs::InitDisposable(o) < 0)
        return -1;
    auto *self = reinterpret_cast<CSpecialCasedTypesSupport *>(o);
    Py_XSETREF(self->_fEngine, Py_NewRef(engine));
    Py_XSETREF(self->_fTypingSupport, Py_NewRef(typing));
    // This order is the order in which the supports are asked, offered completions and destroyed.
    // It matters because a support may take the records it handled out of the shared set, and the
    // later ones then no longer see them.
    PyTypeObject *const kinds[] = {&_CEnumSupport_Type_obj, &_CNamedTupleSupport_Type_obj,
                                   &_CSpecializedTupleSupport_Type_obj, &_CTypeVarSupport_Type_obj};
    PyRtRef list(PyList_New(0));
    if (!list) return -1;
    for (PyTypeObject *kind : kinds) {
        PyObject *argv[] = {engine, typing};
        PyRtRef support(PyObject_Vectorcall(reinterpret_cast<PyObject *>(kind), argv, 2, nullptr));
        if (!support || PyList_Append(list.get(), support.get()) < 0) return -1;
    }
    // The list is stored only once all four supports exist; if one constructor fails, the field
    // keeps its earlier value and the partial list is released.
    return fs::SetField(&self->_fSingleSpecialCasedList, list.release());
}

PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    return CSpecialCasedTypesSupport__destroy_impl(
        reinterpret_cast<CSpecialCasedTypesSupport *>(self));
}

// The checks of the three questions' arguments; each may be None.
bool QuestionArgs(PyObject *left_resolved, PyObject *trailer, PyObject *ctx) {
    // Stops at the first mismatch with the exception set, so callers need only return null.
    return PyRt_ArgTypeTest(left_resolved, &PySet_Type, true, "left_resolved", true) &&
           PyRt_ArgTypeTest(trailer, &PyUnicode_Type, true, "trailer", true) &&
           ArgIs(ctx, is::CInferContext_Type, "ctx");
}
bool CompletionArgs(PyObject *resolved, PyObject *builder) {
    // The context is left out here; the dispatcher checks it separately in its AddCompletions.
    return PyRt_ArgTypeTest(resolved, &PySet_Type, true, "resolved", true) &&
           ArgIs(builder, completionsmaker::CCompletionsMaker_Type, "builder");
}

// The supports of the dispatcher's list, in order (a new reference).
PyObject *Supports(CSpecialCasedTypesSupport *self) {
    // A copy of the list is returned so that the walk keeps its length and its supports alive even
    // if the calls change the original list.
    PyObject *list = self->_fSingleSpecialCasedList;
    if (!list || !PyList_Check(list)) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return nullptr;
    }
    return PyList_GetSlice(list, 0, PyList_GET_SIZE(list));
}

using Question = PyObject *(*)(_CSingleSpecialCasedSupport *, PyObject *, PyObject *, PyObject *);

// Asks every support in order with the same set object; the union of the
// answers that are not None, in a new set, or None.
template <typename Pick>
PyObject *Dispatch(CSpecialCasedTypesSupport *self, PyObject *left_resolved, PyObject *trailer,
                   PyObject *ctx, Pick pick) {
    // The caller's set is not copied: a support may remove records from it, and the caller sees
    // that change too.
    if (!QuestionArgs(left_resolved, trailer, ctx)) return nullptr;
    PyRtRef supports(Supports(self));
    if (!supports) return nullptr;
    PyRtRef answer;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(supports.get()); ++i) {
        PyObject *o = PyList_GET_ITEM(supports.get(), i);
        // The list can be reached and changed from Python, so each entry is checked before its
        // table pointer is read.
        if (!PyObject_TypeCheck(o, _CSingleSpecialCasedSupport_Type))
            return PyRt_RaiseCannotConvert(o, _CSingleSpecialCasedSupport_Type), nullptr;
        _CSingleSpecialCasedSupport *s = AsSupport(o);
        PyRtRef got(pick(SupportTable(s))(s, left_resolved, trailer, ctx));
        if (!got) return nullptr;
        // If the enum support answers {a} and the others answer None, the result is {a}. An empty
        // set from one support gives an empty set, not None. An error from any support drops what
        // was collected so far.
        if (got.get() != Py_None && UniteInto(&answer, got.get()) < 0) return nullptr;
    }
    return answer.get() ? answer.release() : Py_NewRef(Py_None);
}

PyObject *Dispatcher_ResolveGetItem(CSpecialCasedTypesSupport *self, PyObject *left_resolved,
                                    PyObject *trailer, PyObject *ctx) {
    // The lambda picks the slot from each support's own table, so a support that replaced the slot
    // is asked with its own function and the others with the base's.
    return Dispatch(self, left_resolved, trailer, ctx,
                    [](const _CSingleSpecialCasedSupport_Table *t) { return t->ResolveGetItem; });
}
PyObject *Dispatcher_ResolveGetAttr(CSpecialCasedTypesSupport *self, PyObject *left_resolved,
                                    PyObject *trailer, PyObject *ctx) {
    return Dispatch(self, left_resolved, trailer, ctx,
                    [](const _CSingleSpecialCasedSupport_Table *t) { return t->ResolveGetAttr; });
}
PyObject *Dispatcher_ResolveCall(CSpecialCasedTypesSupport *self, PyObject *left_resolved,
                                 PyObject *trailer, PyObject *ctx) {
    return Dispatch(self, left_resolved, trailer, ctx,
                    [](const _CSingleSpecialCasedSupport_Table *t) { return t->ResolveCall; });
}
PyObject *Dispatcher_AddCompletions(CSpecialCasedTypesSupport *self, PyObject *resolved,
                                    PyObject *builder, PyObject *ctx) {
    // Names go straight into the builder, so there are no answers to unite; each support's return
    // value is only tested for failure. Names added before a failure stay in the builder.
    if (!CompletionArgs(resolved, builder) || !ArgIs(ctx, is::CInferContext_Type, "ctx"))
        return nullptr;
    PyRtRef supports(Supports(self));
    if (!supports) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(supports.get()); ++i) {
        PyObject *o = PyList_GET_ITEM(supports.get(), i);
        if (!PyObject_TypeCheck(o, _CSingleSpecialCasedSupport_Type))
            return PyRt_RaiseCannotConvert(o, _CSingleSpecialCasedSupport_Type), nullptr;
        _CSingleSpecialCasedSupport *s = AsSupport(o);
        PyRtRef got(SupportTable(s)->AddCompletions(s, resolved, builder, ctx));
        if (!got) return nullptr;
    }
    Py_RETURN_NONE;
}

// The base takes charge of nothing.
PyObject *Base_Question(_CSingleSpecialCasedSupport *, PyObject *, PyObject *, PyObject *) {
    // None says that the support has nothing to answer, which Dispatch leaves out of the union.
    // One function serves all four slots because their signatures agree.
    Py_RETURN_NONE;
}

// The base's Python forms, through the instance's table so that a
// support's own answer is the one given.
PyObject *py_ResolveGetAttr(PyObject *self, PyObject *const *a) {
    if (!QuestionArgs(a[0], a[1], a[2])) return nullptr;
    // The table called is that of the instance, so one Python method on the base serves all
    // derived supports and they need no wrappers of their own.
    return SupportTable(AsSupport(self))->ResolveGetAttr(AsSupport(self), a[0], a[1], a[2]);
}
PyObject *py_ResolveGetItem(PyObject *self, PyObject *const *a) {
    if (!QuestionArgs(a[0], a[1], a[2])) return nullptr;
    return SupportTable(AsSupport(self))->ResolveGetItem(AsSupport(self), a[0], a[1], a[2]);
}
PyObject *py_ResolveCall(PyObject *self, PyObject *const *a) {
    if (!QuestionArgs(a[0], a[1], a[2])) return nullptr;
    return SupportTable(AsSupport(self))->ResolveCall(AsSupport(self), a[0], a[1], a[2]);
}
PyObject *py_AddCompletions(PyObject *self, PyObject *const *a) {
    if (!CompletionArgs(a[0], a[1])) return nullptr;
    return SupportTable(AsSupport(self))->AddCompletions(AsSupport(self), a[0], a[1], a[2]);
}

}  // namespace

// Destroys the four supports in list order.
PyObject *CSpecialCasedTypesSupport__destroy_impl(CSpecialCasedTypesSupport *self) {
    // The extra reference keeps the list alive during the walk, even if destroying a support
    // should replace the field.
    PyRtRef list(Py_NewRef(self->_fSingleSpecialCasedList));
    PyRtRef it(PyObject_GetIter(list.get()));
    if (!it) return nullptr;
    while (PyObject *support = PyIter_Next(it.get())) {
        int rc = fs::DestroyObject(support);
        Py_DECREF(support);
        // The first failure ends the walk, and supports later in the list are then not destroyed
        // by this call.
        if (rc < 0) return nullptr;
    }
    // PyIter_Next returns null both at the end and on an error; only the pending exception tells
    // them apart.
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// The four questions are slots of the dispatcher's C table and have no Python form in this list.
PyRtFunctionDef kCSpecialCasedTypesSupportMethods[] = {
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl, "Destroys the four supports."), PYRT_FUNC_END};

PyRtFunctionDef k_CSingleSpecialCasedSupportMethods[] = {
    PYRT_FUNC("ResolveGetAttr", "left_resolved, trailer, ctx", py_ResolveGetAttr,
              "Results of an attribute trailer for the records the support takes charge of."),
    PYRT_FUNC("ResolveGetItem", "left_resolved, trailer, ctx", py_ResolveGetItem,
              "Results of a subscript trailer for the records the support takes charge of."),
    PYRT_FUNC("ResolveCall", "left_resolved, trailer, ctx", py_ResolveCall,
              "Results of a call trailer for the records the support takes charge of."),
    PYRT_FUNC("AddCompletions", "resolved, builder, ctx", py_AddCompletions,
              "Adds the names of the records the support takes charge of."),
    PYRT_FUNC_END};

void InstallConstructors() {
    CSpecialCasedTypesSupport_Type_obj.tp_init = DispatcherInit;
    // The four concrete supports are not named here; they inherit this constructor from their
    // base, which is why DispatcherInit can create all of them with the same two arguments.
    _CSingleSpecialCasedSupport_Type_obj.tp_init = SupportInit;
    CNamedTupleDefn_Type_obj.tp_init = CNamedTupleDefn_Init;
}

void FillDispatcherTables() {
    gCSpecialCasedTypesSupportTable.ResolveGetItem = Dispatcher_ResolveGetItem;
    gCSpecialCasedTypesSupportTable.ResolveGetAttr = Dispatcher_ResolveGetAttr;
    gCSpecialCasedTypesSupportTable.ResolveCall = Dispatcher_ResolveCall;
    gCSpecialCasedTypesSupportTable.AddCompletions = Dispatcher_AddCompletions;
    gCSpecialCasedTypesSupportTable.GetBaseClassDetails = Dispatcher_GetBaseClassDetails;
    // The slots are called without a null test, so the base must fill all four before its table is
    // copied into the derived ones.
    g_CSingleSpecialCasedSupportTable.ResolveGetAttr = Base_Question;
    g_CSingleSpecialCasedSupportTable.ResolveGetItem = Base_Question;
    g_CSingleSpecialCasedSupportTable.ResolveCall = Base_Question;
    g_CSingleSpecialCasedSupportTable.AddCompletions = Base_Question;
}

}  // namespace duvadera::specialforms
