// inferfamily_probe: binds the nine inference modules from their headers, as
// they bind one another, and reaches what they publish natively: instance
// sizes, fields at their offsets, every slot through the instance's table
// (overrides included), the typed entries and the shared variables.
#include "rows.inc"

int AddStandIns(PyObject *m);  // stand_ins.cpp
extern PyRtFunctionDef kInferenceStateProbeFunctions[];

namespace {

namespace is = duvadera::inferencestate;

const ClassRow *FindClass(PyObject *name) {
    const char *text = PyUnicode_AsUTF8(name);
    if (!text) return nullptr;
    for (const ClassRow *c = kClassRows; c->name; ++c)
        if (strcmp(c->name, text) == 0) return c;
    PyErr_Format(PyExc_KeyError, "no class %s", text);
    return nullptr;
}

// The result, or the pending error as (exception type name, message); the
// error is cleared.
PyObject *ResultOrError(PyObject *res) {
    if (res) return res;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject *msg = value ? PyObject_Str(value) : PyUnicode_FromString("");
    PyObject *outcome =
        msg ? Py_BuildValue("(sN)", reinterpret_cast<PyTypeObject *>(type)->tp_name, msg) : nullptr;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return outcome;
}

// {"module.Class": (sizeof in the header, the bound class's instance size)}.
PyObject *py_sizes(PyObject *, PyObject *const *) {
    PyObject *d = PyDict_New();
    for (const ClassRow *c = kClassRows; d && c->name; ++c) {
        PyObject *v = Py_BuildValue("(nn)", c->size, (*c->type)->tp_basicsize);
        if (!v || PyDict_SetItemString(d, c->name, v) < 0) Py_CLEAR(d);
        Py_XDECREF(v);
    }
    return d;
}

// The bound classes themselves, to compare with the module attributes.
PyObject *py_bound_class(PyObject *, PyObject *const *a) {
    const ClassRow *c = FindClass(a[0]);
    if (!c) return nullptr;
    Py_INCREF(*c->type);
    return reinterpret_cast<PyObject *>(*c->type);
}

// Every own slot of a class called through the instance's table with default
// arguments: [(slot, None or (exception type name, message))].
PyObject *py_call_slots(PyObject *, PyObject *const *a) {
    const ClassRow *c = FindClass(a[1]);
    if (!c) return nullptr;
    if (!PyObject_TypeCheck(a[0], *c->type))
        return PyErr_Format(PyExc_TypeError, "not a %s", c->name);
    PyObject *out = PyList_New(0);
    for (const SlotRow *r = c->rows; out && r && r->name; ++r) {
        PyObject *outcome = ResultOrError(r->call(a[0]));
        PyObject *item = outcome ? Py_BuildValue("(sN)", r->name, outcome) : nullptr;
        if (!item || PyList_Append(out, item) < 0) Py_CLEAR(out);
        Py_XDECREF(item);
    }
    return out;
}

// One slot through the table; its result or its error.
PyObject *py_call_slot(PyObject *, PyObject *const *a) {
    const ClassRow *c = FindClass(a[1]);
    if (!c) return nullptr;
    if (!PyObject_TypeCheck(a[0], *c->type))
        return PyErr_Format(PyExc_TypeError, "not a %s", c->name);
    const char *name = PyUnicode_AsUTF8(a[2]);
    if (!name) return nullptr;
    for (const SlotRow *r = c->rows; r && r->name; ++r)
        if (strcmp(r->name, name) == 0) return r->call(a[0]);
    return PyErr_Format(PyExc_KeyError, "no slot %s", name);
}

// A question of the special-case dispatcher through its table: "attr",
// "item", "call" or "completions" with its three arguments.
PyObject *py_dispatch(PyObject *, PyObject *const *a) {
    namespace sf = duvadera::specialforms;
    if (!PyObject_TypeCheck(a[0], sf::CSpecialCasedTypesSupport_Type))
        return PyErr_Format(PyExc_TypeError, "not a dispatcher");
    auto *d = reinterpret_cast<sf::CSpecialCasedTypesSupport *>(a[0]);
    auto *t = reinterpret_cast<const sf::CSpecialCasedTypesSupport_Table *>(d->base.vtab);
    const char *q = PyUnicode_AsUTF8(a[1]);
    if (!q) return nullptr;
    if (strcmp(q, "attr") == 0) return t->ResolveGetAttr(d, a[2], a[3], a[4]);
    if (strcmp(q, "item") == 0) return t->ResolveGetItem(d, a[2], a[3], a[4]);
    if (strcmp(q, "call") == 0) return t->ResolveCall(d, a[2], a[3], a[4]);
    return t->AddCompletions(d, a[2], a[3], a[4]);
}

// The core's NewContext through the table with a leading part of its
// optional arguments: (end_time, dont_scan) given, terms left out.
PyObject *py_new_context(PyObject *, PyObject *const *a) {
    if (!PyObject_TypeCheck(a[0], duvadera::inferencecore::CInferenceCore_Type))
        return PyErr_Format(PyExc_TypeError, "not a core");
    auto *core = reinterpret_cast<duvadera::inferencecore::CInferenceCore *>(a[0]);
    duvadera::inferencecore::CInferenceCore_NewContext_opt opt = {2, 2.5, 1, nullptr};
    return VtabOf<duvadera::inferencecore::CInferenceCore_Table>(a[0])->NewContext(core, 0, &opt);
}

// Fields of a context read at their offsets, and the inline isolation test.
PyObject *py_ctx_fields(PyObject *, PyObject *const *a) {
    if (!PyObject_TypeCheck(a[0], is::CInferContext_Type))
        return PyErr_Format(PyExc_TypeError, "ctx");
    auto *ctx = reinterpret_cast<is::CInferContext *>(a[0]);
    int isolated = is::CInferContext_IsIsolated(ctx, a[1]);
    if (isolated < 0) return nullptr;
    return Py_BuildValue("(dilOO)", ctx->end_time, static_cast<int>(ctx->fMaxTermsToLookFor),
                         static_cast<long>(ctx->_fIsolatedCount), ctx->fLoggingPrefix,
                         isolated ? Py_True : Py_False);
}

// The shared variables as this module reads them through their pointers.
PyObject *py_variables(PyObject *, PyObject *const *) {
    namespace ss = duvadera::scopesweeper;
    return Py_BuildValue("{sdsnsOsOsOsOsOsOsOsO}", "kMaxInferenceTime", *is::kMaxInferenceTime,
                         "kMaxTriplesToLookFor", *is::kMaxTriplesToLookFor, "kLogIndent",
                         *is::kLogIndent, "_gUnusedInferContextImpl", *is::_gUnusedInferContextImpl,
                         "kExhaustedIterValue", *duvadera::resultiterators::kExhaustedIterValue,
                         "kReadyToScan", *ss::kReadyToScan, "kWaitingForData", *ss::kWaitingForData,
                         "kFinishedScanning", *ss::kFinishedScanning, "kTimedOut", *ss::kTimedOut,
                         "kScanAbandoned", *ss::kScanAbandoned);
}

// Calls each typed entry with None arguments: [result or (type, message)].
PyObject *py_call_entries(PyObject *, PyObject *const *) {
    namespace ri = duvadera::resultiterators;
    using Call = PyObject *(*)();
    static const Call kCalls[] = {
        [] { return ri::InfoBytesIter(Py_None, Py_None, Py_None, Py_None, Py_None, nullptr); },
        [] { return ri::ClearedSingleResolvedIter(); },
        [] { return ri::SingleResolvedIter(Py_None, Py_None, Py_None, Py_None, Py_None, nullptr); },
        [] { return ri::SingleResolvedIterForLookupResults(Py_None, Py_None, Py_None, nullptr); },
        [] { return ri::ScopeRecordIter(Py_None, Py_None, Py_None, Py_None, 0, 0, nullptr); },
        [] { return duvadera::inferencecore::ParseTextToNode(Py_None); },
        [] { return duvadera::literaleval::ValueFinder(Py_None); },
        [] { return duvadera::canonicalize::ResolvedReducer(Py_None, 0, 0); },
    };
    PyObject *out = PyList_New(0);
    for (Call call : kCalls) {
        PyObject *msg = ResultOrError(call());
        if (!msg || PyList_Append(out, msg) < 0) {
            Py_XDECREF(msg);
            Py_DECREF(out);
            return nullptr;
        }
        Py_DECREF(msg);
    }
    return out;
}

// Binds CInferContext again the way an importer built from another header
// would: "shorter" expects more than the class has (the import fails),
// "larger" less (a RuntimeWarning), "text" a slot spelled differently.
PyObject *py_bind_variant(PyObject *, PyObject *const *a) {
    const char *kind = PyUnicode_AsUTF8(a[0]);
    if (!kind) return nullptr;
    static const char *const kChanged[] = {"_Init: PyObject * (CInferContext * self)", nullptr};
    static const PyRtTableDesc kChangedDesc = {"CInferContext_Table", nullptr, kChanged};
    Py_ssize_t size = sizeof(is::CInferContext);
    const PyRtTableDesc *desc = &is::CInferContext_Table_desc;
    if (strcmp(kind, "shorter") == 0)
        size += 8;
    else if (strcmp(kind, "larger") == 0)
        size -= 8;
    else if (strcmp(kind, "text") == 0)
        desc = &kChangedDesc;
    static PyTypeObject *type;
    static const void *table;
    const PyRtClassImport classes[] = {{"CInferContext", size, desc, &type, &table},
                                       PYRT_CLASS_IMPORT_END};
    const PyRtModuleImport rows[] = {{"duvadera.inferencestate", nullptr, classes, nullptr},
                                     PYRT_BINDING_END};
    if (PyRt_BindModules(rows) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("sizes", "", py_sizes, "Header and bound instance sizes."),
    PYRT_FUNC("bound_class", "name", py_bound_class, "A class as bound natively."),
    PYRT_FUNC("call_slots", "obj, cls", py_call_slots,
              "Every own slot of cls through obj's table."),
    PYRT_FUNC("call_slot", "obj, cls, slot", py_call_slot, "One slot through obj's table."),
    PYRT_FUNC("new_context", "core", py_new_context, "NewContext with two optional arguments."),
    PYRT_FUNC("dispatch", "dispatcher, question, a, b, c", py_dispatch,
              "A special-case dispatcher question through its table."),
    PYRT_FUNC("ctx_fields", "ctx, reason", py_ctx_fields, "Context fields read natively."),
    PYRT_FUNC("variables", "", py_variables, "The shared variables read natively."),
    PYRT_FUNC("call_entries", "", py_call_entries, "Each typed entry called once."),
    PYRT_FUNC("bind_variant", "kind", py_bind_variant, "A binding of CInferContext that differs."),
    PYRT_FUNC_END};

int Exec(PyObject *m) {
    static const PyRtModuleImport kBindings[] = {INFERFAMILY_BASE_BINDINGS,
                                                 duvadera::inferencestate::kBinding,
                                                 duvadera::resultiterators::kBinding,
                                                 duvadera::scopesweeper::kBinding,
                                                 duvadera::inferencecore::kBinding,
                                                 duvadera::specialforms::kBinding,
                                                 duvadera::literaleval::kBinding,
                                                 duvadera::canonicalize::kBinding,
                                                 duvadera::completionsmaker::kBinding,
                                                 duvadera::scanscheduler::kBinding,
                                                 PYRT_BINDING_END};
    if (PyRt_BindModules(kBindings) < 0) return -1;
    if (AddStandIns(m) < 0) return -1;
    if (PyRt_AddFunctions(m, kInferenceStateProbeFunctions) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(inferfamily_probe, "inferfamily_probe", "Test-only client of the inference modules.",
            Exec)
