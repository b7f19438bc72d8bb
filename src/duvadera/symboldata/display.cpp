// duvadera.symboldata: the display text for the IDE of the class name a user
// gave a typing named tuple. It reaches the records and the location cache
// by their public operations: it accepts whatever objects answer those
// names. (The display of a generic class's subscripts resolves its items, so
// it lives with the inference core.)
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

namespace {

// obj.<method>() taken for its truth: 1, 0, -1.
int AskTruth(PyObject *obj, const char *method, PyObject *arg = nullptr) {
    PyRtRef name(PyUnicode_FromString(method));
    PyRtRef r(!name ? nullptr
              : arg ? PyObject_CallMethodOneArg(obj, name.get(), arg)
                    : PyObject_CallMethodNoArgs(obj, name.get()));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// The items of a subscripts text split between its first and last
// characters at commas outside nested brackets, each stripped.
PyObject *SubscriptItems(PyObject *subscripts) {
    Py_ssize_t n = PyObject_Size(subscripts);
    if (n < 0) return nullptr;
    const OptSplit inner = {3, 1, n - 1, 1};
    return NonNestedSplit(subscripts, PYRT_NAME(","), &inner);
}

// The term made from loc, scope and item with its prefixes applied, through
// the module's UnwrapTermAndPopPrefixes without a location cache (so the
// registry's is used).
PyObject *UnwrapItem(PyObject *loc, PyObject *scope, PyObject *item) {
    PyRtRef term(FullyScopedName(loc, scope, item));
    if (!term) return nullptr;
    PyObject *arg = term.get();
    return CallModuleFunction(PYRT_NAME("UnwrapTermAndPopPrefixes"), &arg, 1);
}

PyObject *py_GetNamedTupleDisplayName(PyObject *, PyObject *const *argv) {
    PyObject *single = argv[0], *loc_cache = argv[1];
    PyRtRef loc(PyObject_GetAttr(single, PYRT_NAME("loc")));
    if (!loc) return nullptr;
    int typing = AskTruth(loc_cache, "IsTypingLoc", loc.get());
    if (typing <= 0) return typing < 0 ? nullptr : PyTuple_Pack(2, Py_None, Py_None);
    PyRtRef scope_name;
    int code;
    int yes = AskTruth(single, "IsTypeHint");
    if (yes < 0) return nullptr;
    if (yes) {
        PyRtRef hint(PyObject_CallMethod(single, "GetTypeHintBytes", nullptr));
        scope_name.reset(hint ? AsStr(hint.get()) : nullptr);
        code = 'i';
    } else if ((yes = AskTruth(single, "IsClass")) != 0) {
        if (yes < 0) return nullptr;
        scope_name.reset(PyObject_CallMethod(single, "GetDefinedScopeName", nullptr));
        code = 'c';
    } else if ((yes = AskTruth(single, "IsInstance")) != 0) {
        if (yes < 0) return nullptr;
        scope_name.reset(PyObject_CallMethod(single, "GetClassNameOfInstance", nullptr));
        code = 'i';
    } else {
        return PyTuple_Pack(2, Py_None, Py_None);
    }
    if (!scope_name) return nullptr;
    if (scope_name.get() == Py_None) return Py_BuildValue("(Oi)", Py_None, code);
    PyRtRef triple(SplitScopeNameFromSuffixes(scope_name.get()));
    if (!triple) return nullptr;
    int is_nt =
        PyObject_RichCompareBool(PyTuple_GET_ITEM(triple.get(), 0), PYRT_NAME("NamedTuple"), Py_EQ);
    if (is_nt <= 0) return is_nt < 0 ? nullptr : Py_BuildValue("(Oi)", Py_None, code);
    PyRtRef items(SubscriptItems(PyTuple_GET_ITEM(triple.get(), 2)));
    if (!items) return nullptr;
    if (PyList_GET_SIZE(items.get()) == 0) return Py_BuildValue("(Oi)", Py_None, code);
    PyRtRef scope(PyObject_GetAttr(single, PYRT_NAME("scope_name")));
    if (!scope) return nullptr;
    PyRtRef unwrapped(UnwrapItem(loc.get(), scope.get(), PyList_GET_ITEM(items.get(), 0)));
    if (!unwrapped) return nullptr;
    PyRtRef u_loc(PyObject_GetAttr(unwrapped.get(), PYRT_NAME("loc")));
    PyRtRef u_scope(u_loc ? PyObject_GetAttr(unwrapped.get(), PYRT_NAME("scope_name")) : nullptr);
    PyRtRef u_name(u_scope ? PyObject_GetAttr(unwrapped.get(), PYRT_NAME("name")) : nullptr);
    PyRtRef value(u_name ? ObjectForStringLiteral(u_name.get()) : nullptr);
    PyRtRef name(value ? FullyScopedName(u_loc.get(), u_scope.get(), value.get()) : nullptr);
    return name ? Py_BuildValue("(Oi)", name.get(), code) : nullptr;
}

}  // namespace

PyRtFunctionDef kDisplayFunctions[] = {
    PYRT_FUNC("_GetNamedTupleDisplayName", "single, loc_cache", py_GetNamedTupleDisplayName,
              "(term naming a typing named tuple, kind code), or None parts."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
