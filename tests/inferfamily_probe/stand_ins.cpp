// The stand-ins of later modules' objects that the result iterators reach
// natively: a condition evaluator, a typing support and class details whose
// table slots forward to Python callables set on the instance, the core's
// read-only fields set natively, and native drivers of the iterators.
#include <cstring>

#include "duvadera/inferfamily.h"

namespace {

using namespace duvadera;
namespace ic = inferencecore;
namespace ri = resultiterators;

// Calls the instance's attribute `name` with the arguments (borrowed).
PyObject *Forward(PyObject *self, const char *name, std::initializer_list<PyObject *> args) {
    // The callable is looked up on every call, so a test can set or replace it on the instance at
    // any time. A missing attribute comes back as null with the AttributeError pending, which the
    // slot then reports as its own failure.
    PyObject *func = PyObject_GetAttrString(self, name);
    if (!func) return nullptr;
    // Room for eight arguments, with no check on the list's length. The longest list passed by the
    // slots below has four entries; a slot forwarding more than eight needs a larger array.
    PyObject *argv[8];
    size_t n = 0;
    for (PyObject *a : args) argv[n++] = a;
    // The count is passed without PY_VECTORCALL_ARGUMENTS_OFFSET, because there is no spare
    // element before argv[0] that the callee could borrow.
    PyObject *r = PyObject_Vectorcall(func, argv, n, nullptr);
    Py_DECREF(func);
    return r;
}
// Forward for slots that answer with a native flag: 1 or 0 from the truth of the result, -2 with
// the exception pending on failure. A failed call and a failed truth test both give -2, so the -1
// of PyObject_IsTrue never reaches the slot's caller.
int ForwardTruth(PyObject *self, const char *name, std::initializer_list<PyObject *> args) {
    PyObject *r = Forward(self, name, args);
    if (!r) return -2;
    int t = PyObject_IsTrue(r);
    Py_DECREF(r);
    return t < 0 ? -2 : t;
}

// ProbeConditionEvaluator: EvaluateSimpleCondition calls self.evaluate(loc,
// scope, condition, ctx).
struct ProbeEvaluator {
    // The base must stay the first member: the slots receive a pointer to the base and cast it
    // straight to PyObject.
    ic::CSimpleConditionEvaluator base;
    // Instance dictionary, announced through dict_offset in the class definition. It is where the
    // Python callables that Forward looks up are stored.
    PyObject *dict;
};
// Empty until FillStandInTables runs. It cannot be initialised statically, since the base's table
// is reached through a pointer that is set only when the modules are bound.
ic::CSimpleConditionEvaluator_Table gEvaluatorTable;
PyTypeObject ProbeEvaluator_Type;
PyRtFunctionDef kNoMethods[] = {PYRT_FUNC_END};
// The base is given as the address of the imported type pointer, not its value, so this static
// initialiser does not depend on the pointer being filled yet. The table is likewise given by
// address and gets its contents before the class is made ready.
PyRtClassDef kProbeEvaluatorClass = {
    .name = "ProbeConditionEvaluator",
    .size = sizeof(ProbeEvaluator),
    .doc = "A condition evaluator whose slot calls self.evaluate.",
    .tp_flags = 0,
    .base = &ic::CSimpleConditionEvaluator_Type,
    .vtab_offset = offsetof(ProbeEvaluator, base.base.vtab),
    .table = &gEvaluatorTable,
    .table_desc = &ic::CSimpleConditionEvaluator_Table_desc,
    .methods = kNoMethods,
    .dict_offset = offsetof(ProbeEvaluator, dict),
    .slots = PYRT_CLASS_SLOTS(kProbeEvaluatorClass),
};

// ProbeTypingSupport: is_special_form(name), single_for_special_form(name),
// class_details_by_name(loc, cls_name, ctx).
struct ProbeTyping {
    ic::CTypingGenericSupport base;
    PyObject *dict;
};
ic::CTypingGenericSupport_Table gTypingTable;
PyTypeObject ProbeTyping_Type;
PyRtClassDef kProbeTypingClass = {
    .name = "ProbeTypingSupport",
    .size = sizeof(ProbeTyping),
    .doc = "A typing support whose slots call Python callables.",
    .tp_flags = 0,
    .base = &ic::CTypingGenericSupport_Type,
    .vtab_offset = offsetof(ProbeTyping, base.base.vtab),
    .table = &gTypingTable,
    .table_desc = &ic::CTypingGenericSupport_Table_desc,
    .methods = kNoMethods,
    .dict_offset = offsetof(ProbeTyping, dict),
    .slots = PYRT_CLASS_SLOTS(kProbeTypingClass),
};

// ProbeClassDetails: SpecializeSingle calls self.specialize(single).
struct ProbeDetails {
    ic::CClassDetails base;
    PyObject *dict;
};
ic::CClassDetails_Table gDetailsTable;
PyTypeObject ProbeDetails_Type;
PyRtClassDef kProbeDetailsClass = {
    .name = "ProbeClassDetails",
    .size = sizeof(ProbeDetails),
    .doc = "Class details whose SpecializeSingle calls self.specialize.",
    .tp_flags = 0,
    .base = &ic::CClassDetails_Type,
    .vtab_offset = offsetof(ProbeDetails, base.vtab),
    .table = &gDetailsTable,
    .table_desc = &ic::CClassDetails_Table_desc,
    .methods = kNoMethods,
    .dict_offset = offsetof(ProbeDetails, dict),
    .slots = PYRT_CLASS_SLOTS(kProbeDetailsClass),
};

// ProbeCompletionsMaker(resolved_dict, for_attrib): a completion maker whose
// _AddToCompletionNames, _AddFullyScopedToDicts and _AddAllNamesFromResolved
// call self.add_to_completion_names, self.add_fully_scoped_to_dicts and
// self.add_all_names_from_resolved; its completion dictionary starts empty.
struct ProbeMaker {
    completionsmaker::CCompletionsMaker base;
    PyObject *dict;
};
completionsmaker::CCompletionsMaker_Table gMakerTable;
PyTypeObject ProbeMaker_Type;
PyRtClassDef kProbeMakerClass = {
    .name = "ProbeCompletionsMaker",
    .size = sizeof(ProbeMaker),
    .doc = "A completion maker whose name-adding slots call Python callables.",
    .tp_flags = 0,
    .base = &completionsmaker::CCompletionsMaker_Type,
    .vtab_offset = offsetof(ProbeMaker, base.base.vtab),
    .table = &gMakerTable,
    .table_desc = &completionsmaker::CCompletionsMaker_Table_desc,
    .methods = kNoMethods,
    .dict_offset = offsetof(ProbeMaker, dict),
    .slots = PYRT_CLASS_SLOTS(kProbeMakerClass),
};

// Each table starts as a full copy of the base's table, and then single slots are replaced. The
// copy must come first, or it would overwrite the replacements. Slots not named here keep the
// base's behaviour. The lambdas capture nothing, which is what lets them convert to plain function
// pointers.
void FillStandInTables() {
    gMakerTable = *completionsmaker::CCompletionsMaker_vtab;
    gMakerTable._AddToCompletionNames = [](completionsmaker::CCompletionsMaker *self,
                                           PyObject *info_iter, PyObject *ctx) {
        return Forward(reinterpret_cast<PyObject *>(self), "add_to_completion_names",
                       {info_iter, ctx});
    };
    gMakerTable._AddFullyScopedToDicts = [](completionsmaker::CCompletionsMaker *self,
                                            PyObject *fully_scoped, PyObject *domains,
                                            PyObject *resolved, PyObject *reason) {
        return Forward(reinterpret_cast<PyObject *>(self), "add_fully_scoped_to_dicts",
                       {fully_scoped, domains, resolved, reason});
    };
    // The return type is spelled out because the body returns both nullptr and a PyObject pointer,
    // from which no single type can be deduced.
    gMakerTable._AddAllNamesFromResolved = [](completionsmaker::CCompletionsMaker *self,
                                              PyObject *resolved, Py_ssize_t depth,
                                              PyObject *ctx) -> PyObject * {
        // The slot gets depth as a native integer, so it is boxed for the Python callable. This
        // function owns the box and releases it after the call, whether or not the call succeeded.
        PyObject *d = PyLong_FromSsize_t(depth);
        if (!d) return nullptr;
        PyObject *r = Forward(reinterpret_cast<PyObject *>(self), "add_all_names_from_resolved",
                              {resolved, d, ctx});
        Py_DECREF(d);
        return r;
    };
    gEvaluatorTable = *ic::CSimpleConditionEvaluator_vtab;
    // Replaces the copied teardown step with one that leaves the object as it is and reports
    // success.
    gEvaluatorTable._destroy_impl = [](ic::CSimpleConditionEvaluator *) -> PyObject * {
        Py_RETURN_NONE;
    };
    gEvaluatorTable.EvaluateSimpleCondition = [](ic::CSimpleConditionEvaluator *self, PyObject *loc,
                                                 PyObject *scope, PyObject *cond, PyObject *ctx) {
        return ForwardTruth(reinterpret_cast<PyObject *>(self), "evaluate",
                            {loc, scope, cond, ctx});
    };
    gTypingTable = *ic::CTypingGenericSupport_vtab;
    // The optional arguments are dropped: the Python callable sees only the name, whatever the
    // caller added.
    gTypingTable.IsSpecialForm = [](ic::CTypingGenericSupport *self, PyObject *arg0,
                                    const ic::CTypingGenericSupport_IsSpecialForm_opt *) {
        return ForwardTruth(reinterpret_cast<PyObject *>(self), "is_special_form", {arg0});
    };
    gTypingTable.GetSingleForSpecialFormName =
        [](ic::CTypingGenericSupport *self, PyObject *name,
           const ic::CTypingGenericSupport_GetSingleForSpecialFormName_opt *) {
            return Forward(reinterpret_cast<PyObject *>(self), "single_for_special_form", {name});
        };
    gTypingTable.GetClassDetailsByName = [](ic::CTypingGenericSupport *self, PyObject *loc,
                                            PyObject *cls_name, PyObject *ctx) {
        return Forward(reinterpret_cast<PyObject *>(self), "class_details_by_name",
                       {loc, cls_name, ctx});
    };
    gDetailsTable = *ic::CClassDetails_vtab;
    gDetailsTable.SpecializeSingle = [](ic::CClassDetails *self, PyObject *single) {
        return Forward(reinterpret_cast<PyObject *>(self), "specialize", {single});
    };
}

// A field of a native object set natively (None or an instance of `type`).
int SetChecked(PyObject **field, PyObject *value, PyTypeObject *type) {
    // None passes for every type, and a null type switches the check off. On a mismatch the field
    // keeps its old value.
    if (value != Py_None && type && !PyObject_TypeCheck(value, type))
        return PyRt_RaiseCannotConvert(value, type);
    // Py_SETREF takes over a reference, while value is borrowed from the caller, hence the
    // increment first. It also releases the old value without a null test, so the field must
    // already hold an object, None included.
    Py_INCREF(value);
    Py_SETREF(*field, value);
    return 0;
}

// set_core_fields(core, loc_cache, evaluator, typing_support, value_finder)
PyObject *py_set_core_fields(PyObject *, PyObject *const *a) {
    // The comma expression raises the error and then yields null, since the raising helper's own
    // result is not an object pointer.
    if (!PyObject_TypeCheck(a[0], ic::CInferenceCore_Type))
        return PyRt_RaiseCannotConvert(a[0], ic::CInferenceCore_Type), nullptr;
    auto *core = reinterpret_cast<ic::CInferenceCore *>(a[0]);
    // The fields are set from left to right and the chain stops at the first mismatch. If the
    // typing support is of the wrong type, for example, the location cache and evaluator are
    // already replaced while the value finder is untouched.
    if (SetChecked(&core->_fLocCache, a[1], symboldata::CLocationCache_Type) < 0 ||
        SetChecked(&core->_fSimpleConditionEvaluator, a[2], ic::CSimpleConditionEvaluator_Type) <
            0 ||
        SetChecked(&core->_fTypingGenericSupport, a[3], ic::CTypingGenericSupport_Type) < 0 ||
        SetChecked(&core->fValueFinder, a[4], literaleval::CValueFinder_Type) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// fill_class_details(details, primary_single, defined_scope_name, all_base_details_list)
PyObject *py_fill_class_details(PyObject *, PyObject *const *a) {
    if (!PyObject_TypeCheck(a[0], ic::CClassDetails_Type))
        return PyRt_RaiseCannotConvert(a[0], ic::CClassDetails_Type), nullptr;
    auto *d = reinterpret_cast<ic::CClassDetails *>(a[0]);
    if (SetChecked(&d->fPrimarySingle, a[1], symboldata::CSingleResolvedInfo_Type) < 0 ||
        SetChecked(&d->fDefinedScopeName, a[2], &PyUnicode_Type) < 0 ||
        SetChecked(&d->fAllBaseDetailsList, a[3], &PyList_Type) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// walk_info_bytes(ibytes, loc, scope, engine, ctx, prefix_filter, rounds):
// the factory, AdvanceToNext to the end and Done, `rounds` times, through
// the entries and tables a native user binds; the entries of the last walk.
PyObject *py_walk_info_bytes(PyObject *, PyObject *const *a) {
    Py_ssize_t rounds = PyLong_AsSsize_t(a[6]);
    if (rounds == -1 && PyErr_Occurred()) return nullptr;
    Py_ssize_t count = 0;
    // The leading 1 says that one optional argument is given, namely the prefix filter.
    ri::OptPrefixFilter opt = {1, a[5]};
    for (Py_ssize_t i = 0; i < rounds; ++i) {
        PyObject *it = ri::InfoBytesIter(a[0], a[1], a[2], a[3], a[4], &opt);
        if (!it) return nullptr;
        auto *ib = reinterpret_cast<ri::CInfoBytesIter *>(it);
        // Reset for each round, so the result covers the last walk only: three rounds over five
        // entries return 5, not 15.
        count = 0;
        // Takes 1 for each entry, 0 at the end and a negative value on failure; the loop stops on
        // both of the latter, and the sign is examined only after the iterator has been given
        // back.
        int more;
        while ((more = ib->vtab->AdvanceToNext(ib)) == 1) ++count;
        // Done runs after a failed walk too, and the iterator's reference is dropped before either
        // outcome is examined, so no return below has to release it.
        PyObject *done = ib->vtab->Done(ib);
        Py_DECREF(it);
        if (more < 0) {
            Py_XDECREF(done);
            return nullptr;
        }
        if (!done) return nullptr;
        Py_DECREF(done);
    }
    return PyLong_FromSsize_t(count);
}

// walk_scope_records(loc, scope, engine, ctx, include_builtins,
// attrib_resolution, rounds): ScopeRecordIter stepped natively to its end
// and given back; the records of the last walk, as a list.
PyObject *py_walk_scope_records(PyObject *, PyObject *const *a) {
    Py_ssize_t rounds = PyLong_AsSsize_t(a[6]);
    if (rounds == -1 && PyErr_Occurred()) return nullptr;
    int include_builtins = PyObject_IsTrue(a[4]), attrib = PyObject_IsTrue(a[5]);
    if (include_builtins < 0 || attrib < 0) return nullptr;
    PyObject *records = nullptr;
    for (Py_ssize_t i = 0; i < rounds; ++i) {
        // Each round starts a new list and drops the previous one, so only the last walk's records
        // are returned.
        Py_XDECREF(records);
        records = PyList_New(0);
        if (!records) return nullptr;
        PyObject *it =
            ri::ScopeRecordIter(a[0], a[1], a[2], a[3], include_builtins, attrib, nullptr);
        if (!it) break;
        auto *sr = reinterpret_cast<ri::CScopeRecordIter *>(it);
        PyObject *r;
        // Two things end the walk: null for an error, or the shared exhausted marker, recognised
        // by identity. The marker arrives as an owned reference like any record, and is released
        // after the loop instead of being appended.
        while ((r = sr->vtab->GetNext(sr)) && r != *ri::kExhaustedIterValue) {
            int rc = PyList_Append(records, r);
            Py_DECREF(r);
            if (rc < 0) {
                // The record has already been released, so clearing r prevents a second release
                // below and marks the walk as failed.
                r = nullptr;
                break;
            }
        }
        Py_XDECREF(r);
        // Here r is only compared with null and not dereferenced, so testing it after its release
        // is fine. Done is called only when the walk reached the marker; after an error the
        // iterator is just released.
        PyObject *done = r ? sr->vtab->Done(sr) : nullptr;
        Py_DECREF(it);
        if (!done) break;
        Py_DECREF(done);
        continue;
    }
    // The breaks above carry no status of their own: a pending exception is what tells a failed
    // walk from a finished one.
    if (PyErr_Occurred()) {
        Py_XDECREF(records);
        return nullptr;
    }
    return records;
}

// fetch_records(core, loc, scopes, rounds): GetScopeRecord through the
// core's table for each scope, `rounds` times, as the iterators call it.
PyObject *py_fetch_records(PyObject *, PyObject *const *a) {
    if (!PyObject_TypeCheck(a[0], ic::CInferenceCore_Type))
        return PyRt_RaiseCannotConvert(a[0], ic::CInferenceCore_Type), nullptr;
    Py_ssize_t rounds = PyLong_AsSsize_t(a[3]);
    if (rounds == -1 && PyErr_Occurred()) return nullptr;
    // Accepts any iterable; a list or tuple is used as it is, with a new reference, and anything
    // else is copied into a list.
    PyObject *scopes = PySequence_Fast(a[2], "scopes");
    if (!scopes) return nullptr;
    auto *core = reinterpret_cast<ic::CInferenceCore *>(a[0]);
    // Read from the instance, not from the class, so that a subclass's overriding slot is the one
    // called.
    auto *table = reinterpret_cast<const ic::CInferenceCore_Table *>(core->base.vtab);
    ic::CInferenceCore_GetScopeRecord_opt opt = {1, Py_None, 0};
    for (Py_ssize_t i = 0; i < rounds; ++i) {
        // The size is read again on each pass because the caller's own list may be in use here,
        // and a call through the table could change its length.
        for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(scopes); ++j) {
            PyObject *r =
                table->GetScopeRecord(core, a[1], PySequence_Fast_GET_ITEM(scopes, j), 0, &opt);
            if (!r) {
                Py_DECREF(scopes);
                return nullptr;
            }
            Py_DECREF(r);
        }
    }
    Py_DECREF(scopes);
    Py_RETURN_NONE;
}

// The functions read their arguments by position, so the order of names in each signature must
// match the indexes used in the body: rounds, the seventh name of walk_info_bytes, is a[6].
PyRtFunctionDef kStandInFunctions[] = {
    PYRT_FUNC("fetch_records", "core, loc, scopes, rounds", py_fetch_records,
              "GetScopeRecord through the core's table."),
    PYRT_FUNC("set_core_fields", "core, loc_cache, evaluator, typing_support, value_finder",
              py_set_core_fields, "Sets the core's read-only fields."),
    PYRT_FUNC("fill_class_details", "details, primary_single, defined_scope_name, bases",
              py_fill_class_details, "Sets the fields of class details the iterators read."),
    PYRT_FUNC("walk_info_bytes", "ibytes, loc, scope, engine, ctx, prefix_filter, rounds",
              py_walk_info_bytes, "Walks info bytes natively."),
    PYRT_FUNC("walk_scope_records",
              "loc, scope, engine, ctx, include_builtins, attrib_resolution, rounds",
              py_walk_scope_records, "Walks scope records natively."),
    PYRT_FUNC_END};

// The stand-ins take no arguments, whatever their bases' constructors ask:
// a disposable is set up as CDisposable() sets it up.
int InitDisposableStandIn(PyObject *self, PyObject *args, PyObject *kwds) {
    if (PyTuple_GET_SIZE(args) != 0 || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
        PyErr_SetString(PyExc_TypeError, "the probe's stand-ins take no arguments");
        return -1;
    }
    return tarvbase::disposable::CDisposable_Type->tp_init(self, args, kwds);
}
// The evaluator's base destroys its evaluation cache: a disposable serves.
int InitEvaluatorStandIn(PyObject *self, PyObject *args, PyObject *kwds) {
    if (InitDisposableStandIn(self, args, kwds) < 0) return -1;
    PyObject *cache =
        PyObject_CallNoArgs(reinterpret_cast<PyObject *>(tarvbase::disposable::CDisposable_Type));
    if (!cache) return -1;
    // The field may still be null at this point, which the X form allows. It takes over the new
    // cache's reference, so nothing is released here.
    Py_XSETREF(reinterpret_cast<ic::CSimpleConditionEvaluator *>(self)->_fEvaluationCache, cache);
    return 0;
}
int InitMakerStandIn(PyObject *self, PyObject *args, PyObject *kwds) {
    PyObject *resolved_dict, *for_attrib;
    if (!PyArg_ParseTuple(args, "OO", &resolved_dict, &for_attrib) ||
        (kwds && PyDict_GET_SIZE(kwds)))
        return PyErr_Occurred() ? -1 : (PyErr_SetString(PyExc_TypeError, "no keywords"), -1);
    int attrib = PyObject_IsTrue(for_attrib);
    // A failed truth test skips the dictionary, so both failures share the return below with their
    // exception pending.
    PyObject *names = attrib < 0 ? nullptr : PyDict_New();
    if (!names) return -1;
    // CDisposable's constructor gets an empty tuple, because this constructor's own two arguments
    // are not meant for it.
    PyObject *none = PyTuple_New(0);
    int rc = none ? tarvbase::disposable::CDisposable_Type->tp_init(self, none, nullptr) : -1;
    Py_XDECREF(none);
    auto *m = reinterpret_cast<completionsmaker::CCompletionsMaker *>(self);
    // The fields are filled even when the disposable's constructor failed. That hands the new
    // dictionary to the object, which then owns it, and rc still reports the failure.
    Py_XSETREF(m->_fCompletionsDict, names);
    Py_XSETREF(m->_fResolvedDict, Py_NewRef(resolved_dict));
    m->_fForAttrib = attrib;
    return rc;
}
// Runs no base constructor at all, so the fields stay as allocation left them until
// fill_class_details sets them.
int InitDetailsStandIn(PyObject *, PyObject *args, PyObject *kwds) {
    if (PyTuple_GET_SIZE(args) != 0 || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
        PyErr_SetString(PyExc_TypeError, "the probe's stand-ins take no arguments");
        return -1;
    }
    return 0;
}

}  // namespace

// Adds the stand-in classes and functions; the partners are bound by then.
int AddStandIns(PyObject *m) {
    // Must follow the binding of the inference modules, since it reads the bases' tables through
    // the bound pointers, and precede PyRt_ReadyClass, which is handed these tables.
    FillStandInTables();
    // The constructors are put in place before the types are made ready, so that each type has its
    // own and does not go through that step with an empty slot.
    ProbeEvaluator_Type.tp_init = InitEvaluatorStandIn;
    ProbeTyping_Type.tp_init = InitDisposableStandIn;
    ProbeDetails_Type.tp_init = InitDetailsStandIn;
    ProbeMaker_Type.tp_init = InitMakerStandIn;
    // The first class that fails ends the chain, and the -1 travels through Exec to make the
    // module's import fail.
    if (PyRt_ReadyClass(m, &ProbeMaker_Type, &kProbeMakerClass) < 0 ||
        PyRt_ReadyClass(m, &ProbeEvaluator_Type, &kProbeEvaluatorClass) < 0 ||
        PyRt_ReadyClass(m, &ProbeTyping_Type, &kProbeTypingClass) < 0 ||
        PyRt_ReadyClass(m, &ProbeDetails_Type, &kProbeDetailsClass) < 0)
        return -1;
    return PyRt_AddFunctions(m, kStandInFunctions);
}
