// The supports the inference core makes for itself: the definedness support
// with its 32 prebuilt kind filters, the typing support (interface and
// implementation, with its refresh of the built-in names) and the callable
// support. Their operations belong to name lookup, typing and call matching.
#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;
namespace sd = symboldata;

namespace {

// ---------------------------------------------------------------------------
// _CIsDefinedSupport

constexpr int kFilterCount = 32;

// The flags of a record the caller left out count as zero.
IsDefinedOptions OptionsOrZero(const IsDefinedOptions *options) {
    return options ? *options : IsDefinedOptions{0, 0, 0, 0, 0};
}

// Takes the addresses of the shared prefix objects and reads through them at the call, so it
// appends whatever they hold at that moment. Stops at the first failed append with the Python
// error set.
int AppendPrefixes(PyObject *list, std::initializer_list<PyObject **> prefixes) {
    for (PyObject **p : prefixes)
        if (PyList_Append(list, *p) < 0) return -1;
    return 0;
}

}  // namespace

// Gives each flag its own bit, so different choices never share a slot and the result stays within
// 0 to 31. Names with local_only under completion give 1 + 8 + 16 = 25; no options and no
// completion give 0. A flag counts as set for any nonzero value, which the constructor relies on
// when it passes masked bits such as 4 or 8.
int32_t _CIsDefinedSupport__GetInfoFilterIndex(_CIsDefinedSupport *,
                                               const IsDefinedOptions *options, int completion) {
    IsDefinedOptions o = OptionsOrZero(options);
    return (o.include_names ? 1 : 0) + (o.include_type_params ? 2 : 0) + (o.include_used ? 4 : 0) +
           (o.local_only ? 8 : 0) + (completion ? 16 : 0);
}

// Picks a filter prebuilt by the constructor instead of building one for each query. The index
// goes through the method table, the same way the constructor chose the slot, so storing and
// looking up agree.
PyObject *_CIsDefinedSupport__GetInfoFilter(_CIsDefinedSupport *self,
                                            const IsDefinedOptions *options, PyObject *completion) {
    int flag = PyObject_IsTrue(completion);
    if (flag < 0) return nullptr;
    int32_t index = self->vtab->_GetInfoFilterIndex(self, options, flag);
    if (index < 0) return nullptr;
    PyObject *list = self->_fInfoFilterList;
    if (!PyList_Check(list) || PyList_GET_SIZE(list) <= index) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable",
                     Py_TYPE(list)->tp_name);
        return nullptr;
    }
    // The list lends its item, so the caller is given a reference of its own.
    return Py_NewRef(PyList_GET_ITEM(list, index));
}

// Collects one prefix per kind wanted and passes them as positional arguments to the filter type.
// With include_used and local_only set, for instance, the call gets three: the get, global and
// nonlocal prefixes. With nothing set it is made without arguments.
PyObject *_CIsDefinedSupport__BuildInfoFilter(_CIsDefinedSupport *self,
                                              const IsDefinedOptions *options,
                                              PyObject *completion) {
    IsDefinedOptions o = OptionsOrZero(options);
    int flag = PyObject_IsTrue(completion);
    if (flag < 0) return nullptr;
    PyRtRef prefixes(PyList_New(0));
    if (!prefixes) return nullptr;
    PyObject *list = prefixes.get();
    if (o.include_names &&
        AppendPrefixes(list, {sd::kSetPrefix, sd::kSetTypeHintPrefix, sd::kImportPrefix,
                              sd::kFromImportPrefix, sd::kImportAsNamePrefix, sd::kArgPrefix}) < 0)
        return nullptr;
    if (o.include_type_params && AppendPrefixes(list, {sd::kTypeParameterPrefix}) < 0)
        return nullptr;
    if (o.include_used && AppendPrefixes(list, {sd::kGetPrefix}) < 0) return nullptr;
    if (o.local_only && AppendPrefixes(list, {sd::kGlobalPrefix, sd::kNonlocalPrefix}) < 0)
        return nullptr;
    if (flag) {
        // Read through the instance: the class attribute the module sets.
        PyRtRef extra(PyObject_GetAttr(Obj(self), PYRT_NAME("_kCompletionPrefixes")));
        if (!extra) return nullptr;
        // Accepts any iterable. The items read in the loop are borrowed from seq, which has to
        // outlive it; PyList_Append takes its own references.
        PyRtRef seq(PySequence_Fast(extra.get(), "_kCompletionPrefixes must be a sequence"));
        if (!seq) return nullptr;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i)
            if (PyList_Append(list, PySequence_Fast_GET_ITEM(seq.get(), i)) < 0) return nullptr;
    }
    PyRtRef args(PyList_AsTuple(list));
    if (!args) return nullptr;
    return PyObject_Call(Obj(sd::CKindFilter_Type), args.get(), nullptr);
}

// Stores the engine and cache first, then builds every filter through the method table, which
// needs a usable self. A failure part way returns -1 and leaves the list partly filled.
int _CIsDefinedSupport_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "engine", "loc_cache");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    if (!PyRt_ArgTypeTest(a[0], CInferenceCoreImpl_Type, true, "engine", false) ||
        !PyRt_ArgTypeTest(a[1], sd::CLocationCache_Type, true, "loc_cache", false))
        return -1;
    auto *self = reinterpret_cast<_CIsDefinedSupport *>(o);
    Py_XSETREF(self->_fEngine, Py_NewRef(a[0]));
    Py_XSETREF(self->_fLocCache, Py_NewRef(a[1]));
    PyObject *list = PyList_New(kFilterCount);
    if (!list) return -1;
    // New list slots are null until set. None goes in first because building a filter runs
    // Python-level calls while the list already hangs on self, and a null slot must not be met
    // there.
    for (int i = 0; i < kFilterCount; ++i) PyList_SET_ITEM(list, i, Py_NewRef(Py_None));
    Py_XSETREF(self->_fInfoFilterList, list);
    // Each number from 0 to 31 is one combination of flags. For bits = 21 (16 + 4 + 1) the first
    // option is 4, the fourth is 1, completion is 16 and the rest are zero; the third option is
    // zero throughout.
    for (int bits = 0; bits < kFilterCount; ++bits) {
        IsDefinedOptions options = {bits & 4, bits & 8, 0, bits & 1, bits & 2};
        int completion = bits & 16;
        PyObject *flag = completion ? Py_True : Py_False;
        PyObject *filter = self->vtab->_BuildInfoFilter(self, &options, flag);
        if (!filter) return -1;
        // The slot is asked for rather than taken from bits, so the table follows the numbering
        // that lookups use and not the order of the option fields.
        int32_t index = self->vtab->_GetInfoFilterIndex(self, &options, completion);
        if (index < 0) {
            Py_DECREF(filter);
            return -1;
        }
        // PyList_SetItem takes over the filter's reference even when it fails, so there is nothing
        // to release here, unlike on the path above.
        if (PyList_SetItem(self->_fInfoFilterList, index, filter) < 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// CTypingGenericSupport and _CTypingGenericSupportImpl

int CTypingGenericSupport_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "loc_cache");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 || fs::InitDisposable(o) < 0) return -1;
    // The parsed argument is borrowed, so a new reference is made for the field. The checked
    // result is not tested in between: SetField's return code is what reports a failure.
    PyObject *loc_cache = fs::CheckInstanceOrNone(Py_NewRef(a[0]), sd::CLocationCache_Type);
    return fs::SetField(&reinterpret_cast<CTypingGenericSupport *>(o)->_fLocCache, loc_cache);
}

namespace {

// The built-in names of the configured interpreter, fetched again whenever
// the analysis factory says import resolution changed: the registry's
// manager's fPyConfig.builtins_set, a frozenset or None.
PyObject *py_on_import_resolution_changed(PyObject *self, PyObject *const *) {
    PyRtRef mgr(RegistryManager());
    if (!mgr) return nullptr;
    PyRtRef config(PyObject_GetAttr(mgr.get(), PYRT_NAME("fPyConfig")));
    if (!config) return nullptr;
    PyObject *names = PyObject_GetAttr(config.get(), PYRT_NAME("builtins_set"));
    if (!names) return nullptr;
    // Checked before the field is touched, so a value of the wrong type raises and leaves the
    // previous names in place.
    if (names != Py_None && !PyFrozenSet_CheckExact(names)) {
        PyRt_RaiseExpected("frozenset", names);
        Py_DECREF(names);
        return nullptr;
    }
    // Hands over the reference PyObject_GetAttr returned and releases the old set. The self used
    // here is the support object bound to the callback in the constructor.
    Py_XSETREF(reinterpret_cast<_CTypingGenericSupportImpl *>(self)->_fBuiltinNames, names);
    Py_RETURN_NONE;
}

// The "*args" signature lets the signal pass any arguments; the callback ignores them.
PyRtFunctionDef kRefreshCallback[] = {
    PYRT_FUNC("on_import_resolution_changed", "*args", py_on_import_resolution_changed,
              "Fetches the configured interpreter's built-in names again."),
    PYRT_FUNC_END};

const char *const kSpecialFormNames[] = {"Optional", "Union",    "Literal", "Callable", "Tuple",
                                         "Type",     "ClassVar", "Any",     "TypeVar"};

}  // namespace

// The location cache is not an argument: it is taken from the engine and packed into a tuple,
// because the base initializer expects Python-style arguments. The base part is set up before any
// field of the implementation.
int _CTypingGenericSupportImpl_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "engine", "ana_mgr");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyObject *engine = a[0], *ana_mgr = a[1];
    auto *self = reinterpret_cast<_CTypingGenericSupportImpl *>(o);
    {
        PyRtRef loc_cache(EngineLocationCacheImpl(engine));
        if (!loc_cache) return -1;
        PyRtRef base_args(PyTuple_Pack(1, loc_cache.get()));
        if (!base_args || CTypingGenericSupport_Init(o, base_args.get(), nullptr) < 0) return -1;
    }
    // The chain stops at the first failure. The built-in names start as an empty set and are not
    // fetched here, so until the refresh callback has run no name counts as built in.
    if (fs::SetField(&self->_fEngine,
                     fs::CheckInstanceOrNone(Py_NewRef(engine), CInferenceCoreImpl_Type)) < 0 ||
        fs::SetField(&self->_fAnalysisFactory,
                     PyObject_GetAttr(ana_mgr, PYRT_NAME("fAnalysisFactory"))) < 0 ||
        fs::SetField(&self->_fInfoCache,
                     fs::CheckInstanceOrNone(PyObject_GetAttr(ana_mgr, PYRT_NAME("fInfoCache")),
                                             scoperecord::CInfoCache_Type)) < 0 ||
        fs::SetField(&self->_fBuiltinNames, PyFrozenSet_New(nullptr)) < 0)
        return -1;
    PyRtRef names(PySet_New(nullptr));
    if (!names) return -1;
    // PySet_Add keeps its own reference, so the name is released whether or not the add worked; a
    // failed interning skips the add and ends in the same error return.
    for (const char *n : kSpecialFormNames) {
        PyObject *name = PyUnicode_InternFromString(n);
        int rc = name ? PySet_Add(names.get(), name) : -1;
        Py_XDECREF(name);
        if (rc < 0) return -1;
    }
    if (fs::SetField(&self->_fSpecialFormNames, names.release()) < 0 ||
        fs::SetField(&self->_fClassDetailsCache,
                     fs::NewContextAwareCache("ClassDetailsCache", 20000)) < 0)
        return -1;
    PyRtRef module_name(ModuleAttr(PYRT_NAME("__name__")));
    if (!module_name) return -1;
    // Binds the support object to the function; it arrives as self in the refresh callback.
    PyRtRef callback(PyRt_NewFunction(&kRefreshCallback[0], o, module_name.get()));
    if (!callback) return -1;
    // Connecting comes last, once all fields are set, so a signal cannot reach an object whose
    // fields are still missing.
    PyRtRef r(PyObject_CallMethod(self->_fAnalysisFactory, "connect_while_alive", "sOO",
                                  "import-resolution-changed", callback.get(), o));
    return r ? 0 : -1;
}

namespace {

PyObject *py_TypingImpl_destroy_impl(PyObject *self, PyObject *const *) {
    if (fs::DestroyObject(
            reinterpret_cast<_CTypingGenericSupportImpl *>(self)->_fClassDetailsCache) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

PyRtFunctionDef k_CTypingGenericSupportImplMethods[] = {
    PYRT_FUNC("_destroy_impl", "", py_TypingImpl_destroy_impl, "Destroys the class-details cache."),
    PYRT_FUNC_END};

// ---------------------------------------------------------------------------
// _CCallableSupport

int _CCallableSupport_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    // The typing support must be the implementation type, not just the interface.
    PYRT_ARGSPEC(spec, "__init__", 2, "engine", "typing_support");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 || fs::InitDisposable(o) < 0) return -1;
    auto *self = reinterpret_cast<_CCallableSupport *>(o);
    // Order matters: the engine passes its type check before its location cache is asked for. The
    // two arguments are borrowed and need new references, while EngineLocationCacheImpl already
    // returns one.
    if (fs::SetField(&self->_fEngine,
                     fs::CheckInstanceOrNone(Py_NewRef(a[0]), CInferenceCoreImpl_Type)) < 0 ||
        fs::SetField(&self->_fTypingSupportImpl,
                     fs::CheckInstanceOrNone(Py_NewRef(a[1]), _CTypingGenericSupportImpl_Type)) <
            0 ||
        fs::SetField(&self->_fLocCache, fs::CheckInstanceOrNone(EngineLocationCacheImpl(a[0]),
                                                                sd::CLocationCache_Type)) < 0)
        return -1;
    return fs::SetField(&self->_fOverloadGroupCache,
                        fs::NewContextAwareCache("OverloadGroupCache", 20000));
}

}  // namespace duvadera::inferencecore
