// duvadera.symboldata: display texts for the IDE: the class name a user gave
// a typing named tuple, and the subscripts of a generic class or instance.
// Both reach the records, the location cache and the inference core by
// their public operations: they accept whatever objects answer those names.
// The inference core sits above this module, so the subscripts' display
// finds it through the IDE's registry when it runs and calls it only by
// Python attribute.
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

namespace {

// obj.<method>() taken for its truth: 1, 0, -1.
int AskTruth(PyObject *obj, const char *method, PyObject *arg = nullptr) {
    // The lookup name is a fresh string for this call, and a null one skips the call, so the
    // failure ends as -1 below. With -1 a Python exception is set, and callers must return without
    // replacing it.
    PyRtRef name(PyUnicode_FromString(method));
    PyRtRef r(!name ? nullptr
              : arg ? PyObject_CallMethodOneArg(obj, name.get(), arg)
                    : PyObject_CallMethodNoArgs(obj, name.get()));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// The items of a subscripts text split between its first and last
// characters at commas outside nested brackets, each stripped.
PyObject *SubscriptItems(PyObject *subscripts) {
    // For "[int, Dict[str, int]]" the size is 21, so the split runs over offsets 1 to 20 and gives
    // "int" and "Dict[str, int]". The comma inside the inner brackets does not split.
    Py_ssize_t n = PyObject_Size(subscripts);
    if (n < 0) return nullptr;
    const OptSplit inner = {3, 1, n - 1, 1};
    return NonNestedSplit(subscripts, PYRT_NAME(","), &inner);
}

// The term made from loc, scope and item with its prefixes applied.
PyObject *UnwrapItem(PyObject *loc, PyObject *scope, PyObject *item, PyObject *loc_cache) {
    // The item's text becomes a term at the given location and scope first, because the unwrapping
    // below takes a term, not text.
    PyRtRef term(FullyScopedName(loc, scope, item));
    if (!term) return nullptr;
    // A null loc_cache selects the module's Python-level function, called with the term alone.
    // With a cache the C++ implementation runs directly on it.
    if (!loc_cache) {
        PyObject *arg = term.get();
        return CallModuleFunction(PYRT_NAME("UnwrapTermAndPopPrefixes"), &arg, 1);
    }
    return UnwrapTermAndPopPrefixesImpl(term.get(), loc_cache);
}

// The result is a pair in one of three forms: (None, None) when the location is no typing one or
// the object has no handled kind, (None, code) when the kind is known but no user-given name is
// found, and (term, code) otherwise. The code is built with "i", so Python receives the integer
// 105 for 'i' or 99 for 'c'.
PyObject *py_GetNamedTupleDisplayName(PyObject *, PyObject *const *argv) {
    PyObject *single = argv[0], *loc_cache = argv[1];
    PyRtRef loc(PyObject_GetAttr(single, PYRT_NAME("loc")));
    if (!loc) return nullptr;
    int typing = AskTruth(loc_cache, "IsTypingLoc", loc.get());
    if (typing <= 0) return typing < 0 ? nullptr : PyTuple_Pack(2, Py_None, Py_None);
    PyRtRef scope_name;
    int code;
    // The kinds are asked in a fixed order, type hint, then class, then instance, and the first
    // yes decides both where the scope name comes from and the code. A hint shares the code 'i'
    // with an instance.
    int yes = AskTruth(single, "IsTypeHint");
    if (yes < 0) return nullptr;
    if (yes) {
        PyRtRef hint(PyObject_CallMethod(single, "GetTypeHintBytes", nullptr));
        // A failed hint call leaves scope_name null, which the shared test after the branches
        // turns into an error return.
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
    // Part 0 of the triple is compared as the bare name and part 2 is split as the subscripts.
    // Both are borrowed from the tuple, so triple has to outlive their use.
    PyRtRef triple(SplitScopeNameFromSuffixes(scope_name.get()));
    if (!triple) return nullptr;
    int is_nt =
        PyObject_RichCompareBool(PyTuple_GET_ITEM(triple.get(), 0), PYRT_NAME("NamedTuple"), Py_EQ);
    if (is_nt <= 0) return is_nt < 0 ? nullptr : Py_BuildValue("(Oi)", Py_None, code);
    PyRtRef items(SubscriptItems(PyTuple_GET_ITEM(triple.get(), 2)));
    if (!items) return nullptr;
    // This test also guards the read of item 0 further down, which does no bounds check of its
    // own.
    if (PyList_GET_SIZE(items.get()) == 0) return Py_BuildValue("(Oi)", Py_None, code);
    PyRtRef scope(PyObject_GetAttr(single, PYRT_NAME("scope_name")));
    if (!scope) return nullptr;
    // The first subscript holds the name the user gave: with NamedTuple['Point', ...] it is the
    // literal 'Point'.
    PyRtRef unwrapped(UnwrapItem(loc.get(), scope.get(), PyList_GET_ITEM(items.get(), 0), nullptr));
    if (!unwrapped) return nullptr;
    // From here each step runs only if the one before gave an object, so the first failure falls
    // through to the last line as null with its exception still set.
    PyRtRef u_loc(PyObject_GetAttr(unwrapped.get(), PYRT_NAME("loc")));
    PyRtRef u_scope(u_loc ? PyObject_GetAttr(unwrapped.get(), PYRT_NAME("scope_name")) : nullptr);
    PyRtRef u_name(u_scope ? PyObject_GetAttr(unwrapped.get(), PYRT_NAME("name")) : nullptr);
    PyRtRef value(u_name ? ObjectForStringLiteral(u_name.get()) : nullptr);
    // The literal's value replaces the literal as the name, while location and scope stay those of
    // the unwrapped term.
    PyRtRef name(value ? FullyScopedName(u_loc.get(), u_scope.get(), value.get()) : nullptr);
    return name ? Py_BuildValue("(Oi)", name.get(), code) : nullptr;
}

// The analysis manager of the IDE's registry (new reference).
PyObject *AnalysisManager() {
    // The import happens at call time, so this module needs nothing from the registry's module
    // while it is being loaded itself.
    PyRtRef singleton(PyImport_ImportModule("singleton"));
    PyRtRef registry(singleton
                         ? PyObject_CallMethodNoArgs(singleton.get(), PYRT_NAME("GetSingletons"))
                         : nullptr);
    return registry ? PyObject_GetAttr(registry.get(), PYRT_NAME("fAnalysisMgr")) : nullptr;
}

// The first item of the pair `pair`, unpacked as `a, b = pair`.
PyObject *FirstOfPair(PyObject *pair) {
    // Any iterable will do, not just a tuple. Exactly two items must come out; with none or one
    // the message counts what was found, as "0 values" or "1 value".
    PyRtRef it(PyObject_GetIter(pair));
    if (!it) return nullptr;
    PyRtRef first(PyIter_Next(it.get()));
    PyRtRef second(first ? PyIter_Next(it.get()) : nullptr);
    if (!second) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_ValueError, "need more than %d value%s to unpack", first ? 1 : 0,
                         first ? "" : "s");
        return nullptr;
    }
    // A third item is asked for just to prove there is none. PyIter_Next gives null both at the
    // end and on failure, so the last line checks for an exception before handing out the first
    // item.
    PyRtRef third(PyIter_Next(it.get()));
    if (third) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        return nullptr;
    }
    return PyErr_Occurred() ? nullptr : first.release();
}

// The display text of one subscript item; clears *all_any unless it is Any.
PyObject *ItemText(PyObject *core, PyObject *support, PyObject *ctx, PyObject *term,
                   bool *all_any) {
    // The term's own name is fetched up front as the fallback for a term that resolves to no
    // record.
    PyRtRef text(PyObject_GetAttr(term, PYRT_NAME("name")));
    if (!text) return nullptr;
    PyRtRef is_any(PyObject_CallMethod(support, "IsAnything", "OO", term, ctx));
    int any = is_any ? PyObject_IsTrue(is_any.get()) : -1;
    if (any < 0) return nullptr;
    if (any) return Py_NewRef(PYRT_NAME("Any"));
    *all_any = false;
    // Only the first record from Resolve counts. An empty result means the plain name is shown,
    // while an exception from the iterator is passed on.
    PyRtRef result(PyObject_CallMethod(core, "Resolve", "OO", term, ctx));
    PyRtRef it(result ? PyObject_GetIter(result.get()) : nullptr);
    if (!it) return nullptr;
    PyRtRef record(PyIter_Next(it.get()));
    if (!record) return PyErr_Occurred() ? nullptr : text.release();
    PyRtRef pair(PyObject_CallMethod(record.get(), "GetDisplayName", "O", Py_True));
    PyRtRef first(pair ? FirstOfPair(pair.get()) : nullptr);
    return first ? PyObject_GetAttr(first.get(), PYRT_NAME("name")) : nullptr;
}

// The manager, core, typing support and one inference context are fetched first, and that context
// is shared by all items. Any failure in the chain leaves ctx null.
PyObject *py_GetDisplaySubscripts(PyObject *, PyObject *const *argv) {
    PyObject *subscripts = argv[0], *loc = argv[1], *scope = argv[2];
    PyRtRef mgr(AnalysisManager());
    PyRtRef core(mgr ? PyObject_GetAttr(mgr.get(), PYRT_NAME("fInferenceCore")) : nullptr);
    PyRtRef support(core ? PyObject_GetAttr(core.get(), PYRT_NAME("_fTypingGenericSupport"))
                         : nullptr);
    PyRtRef ctx(support ? PyObject_CallMethod(core.get(), "NewContext", nullptr) : nullptr);
    if (!ctx) return nullptr;
    // An omitted loc_cache arrives as a null argument and None means the same. Either way the
    // registry's fLocCache is used, held by a new reference until the end.
    PyRtRef cache(argv[3] && argv[3] != Py_None ? Py_NewRef(argv[3]) : nullptr);
    if (!cache) {
        PyRtRef again(AnalysisManager());
        cache.reset(again ? PyObject_GetAttr(again.get(), PYRT_NAME("fLocCache")) : nullptr);
        if (!cache) return nullptr;
    }
    PyRtRef items(SubscriptItems(subscripts));
    if (!items) return nullptr;
    bool all_any = true;
    // The list of item texts is overwritten in place with display texts. PyList_SetItem takes over
    // the reference to text and drops the old item, which is no longer needed because term has
    // been built from it.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyRtRef term(UnwrapItem(loc, scope, PyList_GET_ITEM(items.get(), i), cache.get()));
        if (!term) return nullptr;
        PyObject *text = ItemText(core.get(), support.get(), ctx.get(), term.get(), &all_any);
        if (!text) return nullptr;
        PyList_SetItem(items.get(), i, text);
    }
    // If every item allows anything, the subscripts add nothing and '' is returned. One other item
    // is enough to show them all, so str and Any give "[str, Any]".
    if (all_any) return Py_NewRef(gEmptyStr);
    PyRtRef joined(PyUnicode_Join(PYRT_NAME(", "), items.get()));
    return joined ? PyUnicode_FromFormat("[%U]", joined.get()) : nullptr;
}

}  // namespace

// The signature strings fix the order in which the functions read argv, so a parameter may only
// move together with those indexes.
PyRtFunctionDef kDisplayFunctions[] = {
    PYRT_FUNC("_GetNamedTupleDisplayName", "single, loc_cache", py_GetNamedTupleDisplayName,
              "(term naming a typing named tuple, kind code), or None parts."),
    PYRT_FUNC("_GetDisplaySubscripts", "subscripts, loc, scope, loc_cache=None",
              py_GetDisplaySubscripts,
              "The display text of a generic class's subscripts, '' when all allow anything."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
