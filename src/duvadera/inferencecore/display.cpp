// The display text of a generic class's subscripts for the IDE: each item
// resolved by the registry's inference core and shown by its display name,
// "Any" for an item its typing support takes to allow anything. It lives
// with the core, whose typing support and resolution it needs; the core and
// the records it reaches by their public operations, so it accepts whatever
// objects answer those names.
#include "duvadera/inferencecore/classdetails.h"

namespace duvadera::inferencecore {

namespace {

namespace sd = symboldata;

// The analysis manager of the IDE's registry (new reference).
PyObject *AnalysisManager() {
    PyRtRef singleton(PyImport_ImportModule("singleton"));
    PyRtRef registry(singleton
                         ? PyObject_CallMethodNoArgs(singleton.get(), PYRT_NAME("GetSingletons"))
                         : nullptr);
    return registry ? PyObject_GetAttr(registry.get(), PYRT_NAME("fAnalysisMgr")) : nullptr;
}

// The first item of the pair `pair`, unpacked as `a, b = pair`.
PyObject *FirstOfPair(PyObject *pair) {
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
    PyRtRef text(PyObject_GetAttr(term, PYRT_NAME("name")));
    if (!text) return nullptr;
    PyRtRef is_any(PyObject_CallMethod(support, "IsAnything", "OO", term, ctx));
    int any = is_any ? PyObject_IsTrue(is_any.get()) : -1;
    if (any < 0) return nullptr;
    if (any) return Py_NewRef(PYRT_NAME("Any"));
    *all_any = false;
    PyRtRef result(PyObject_CallMethod(core, "Resolve", "OO", term, ctx));
    PyRtRef it(result ? PyObject_GetIter(result.get()) : nullptr);
    if (!it) return nullptr;
    PyRtRef record(PyIter_Next(it.get()));
    if (!record) return PyErr_Occurred() ? nullptr : text.release();
    PyRtRef pair(PyObject_CallMethod(record.get(), "GetDisplayName", "O", Py_True));
    PyRtRef first(pair ? FirstOfPair(pair.get()) : nullptr);
    return first ? PyObject_GetAttr(first.get(), PYRT_NAME("name")) : nullptr;
}

// The items of a subscripts text between its brackets, split at top-level
// commas and stripped; TypeError for an object without a length.
PyObject *SubscriptItems(PyObject *subscripts) {
    if (PyObject_Size(subscripts) < 0) return nullptr;
    return SplitSubscriptItems(subscripts, 1);
}

PyObject *py_GetDisplaySubscripts(PyObject *, PyObject *const *argv) {
    PyObject *subscripts = argv[0], *loc = argv[1], *scope = argv[2];
    PyRtRef mgr(AnalysisManager());
    PyRtRef core(mgr ? PyObject_GetAttr(mgr.get(), PYRT_NAME("fInferenceCore")) : nullptr);
    PyRtRef support(core ? EngineTypingSupportImpl(core.get()) : nullptr);
    PyRtRef ctx(support ? PyObject_CallMethod(core.get(), "NewContext", nullptr) : nullptr);
    if (!ctx) return nullptr;
    PyRtRef cache(argv[3] && argv[3] != Py_None ? Py_NewRef(argv[3]) : nullptr);
    if (!cache) {
        PyRtRef again(AnalysisManager());
        cache.reset(again ? PyObject_GetAttr(again.get(), PYRT_NAME("fLocCache")) : nullptr);
        if (!cache) return nullptr;
    }
    PyRtRef items(SubscriptItems(subscripts));
    if (!items) return nullptr;
    bool all_any = true;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyRtRef term(sd::FullyScopedName(loc, scope, PyList_GET_ITEM(items.get(), i)));
        PyRtRef unwrapped(
            term ? CallSymbolData(PYRT_NAME("UnwrapTermAndPopPrefixes"), {term.get(), cache.get()})
                 : nullptr);
        if (!unwrapped) return nullptr;
        PyObject *text = ItemText(core.get(), support.get(), ctx.get(), unwrapped.get(), &all_any);
        if (!text) return nullptr;
        PyList_SetItem(items.get(), i, text);
    }
    if (all_any) return PyUnicode_New(0, 0);
    PyRtRef joined(PyUnicode_Join(PYRT_NAME(", "), items.get()));
    return joined ? PyUnicode_FromFormat("[%U]", joined.get()) : nullptr;
}

}  // namespace

PyRtFunctionDef kDisplayFunctions[] = {
    PYRT_FUNC("_GetDisplaySubscripts", "subscripts, loc, scope, loc_cache=None",
              py_GetDisplaySubscripts,
              "The display text of a generic class's subscripts, '' when all allow anything."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::inferencecore
