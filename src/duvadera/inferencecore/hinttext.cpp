// The hint text of a resolved set: the types of its instances written so
// that the text resolves where it will be read.
#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace is = inferencestate;
namespace sd = symboldata;

namespace {

// "()." followed by `text`, through the symbol module's own builder.
PyObject *TypingExpr(const char *text) {
    // A failed module lookup leaves `bytes` null as well, so the one check below covers both
    // failures and keeps the Python error already set.
    PyRtRef symboldata(ModuleAttr(PYRT_NAME("symboldata")));
    PyRtRef bytes(symboldata ? PyBytes_FromString(text) : nullptr);
    if (!bytes) return nullptr;
    return PyObject_CallMethod(symboldata.get(), "BuildTypingExprForInferredTypeHint", "O",
                               bytes.get());
}

// "(" + prefixes + leaf + ")". The prefixes are built for an empty info:
// a leaf whose subscripts carry their own (Iterator[(:u... :sA K)]) still
// needs its class's location and scope in front.
PyObject *Prefixed(PyObject *leaf, PyObject *loc, PyObject *parent) {
    PyRtRef empty(PyBytes_FromStringAndSize(nullptr, 0));
    PyRtRef prefixes(empty ? sd::PrefixWithLocationAndScope(empty.get(), loc, parent) : nullptr);
    if (!prefixes) return nullptr;
    // The parentheses keep prefixes and leaf together as one term, so the result can stand next to
    // other members in a "Union[...]" list.
    return PyBytes_FromFormat("(%s%s)", PyBytes_AS_STRING(prefixes.get()), PyBytes_AS_STRING(leaf));
}

// The hint of one single (a new reference), None for no hint.
PyObject *HintFor(CInferenceCoreImpl *self, PyObject *x, PyObject *loc, PyObject *scope,
                  PyObject *ctx) {
    // The check has to come before the cast, because the next steps call straight through the
    // object's `vtab`.
    if (!PyObject_TypeCheck(x, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(x, sd::CSingleResolvedInfo_Type), nullptr;
    auto *s = AsSingle(x);
    // `IsLiteral` is asked only for a non-instance. A single that is neither yields None, which
    // the caller skips, while null stays reserved for errors.
    int inst = s->vtab->IsInstance(s);
    int lit = inst ? 0 : s->vtab->IsLiteral(s);
    if (inst < 0 || lit < 0) return nullptr;
    if (!inst && !lit) Py_RETURN_NONE;
    PyRtRef cls(s->vtab->GetClassNameOfInstance(s));
    PyRtRef pl(cls ? sd::ParentAndLeafScopeNames(cls.get()) : nullptr);
    if (!pl) return nullptr;
    // Both names are borrowed from `pl`, which lives to the end of the function. The leaf is also
    // turned into UTF-8 bytes for the hint, while `leaf_text` stays for the name comparisons.
    PyObject *parent = PyTuple_GET_ITEM(pl.get(), 0), *leaf_text = PyTuple_GET_ITEM(pl.get(), 1);
    PyRtRef leaf(utf8text::AsUtf8(leaf_text, nullptr));
    if (!leaf) return nullptr;
    int same_loc = PyObject_RichCompareBool(s->loc, loc, Py_EQ);
    if (same_loc < 0) return nullptr;
    if (same_loc) {
        int same_scope = PyObject_RichCompareBool(parent, scope, Py_EQ);
        if (same_scope < 0) return nullptr;
        // Only an exactly equal scope allows the bare name. With parent "A" and leaf "K", reading
        // in scope "A" gives "K"; any other scope of the same location gets the prefixed form,
        // with None passed as location.
        return same_scope ? leaf.release() : Prefixed(leaf.get(), Py_None, parent);
    }
    PyRtRef none(PyUnicode_FromString("None"));
    // The -2 folds a failed string creation into the error path shared with the comparison.
    int is_none = none ? sd::ScopeNameMatches(leaf_text, none.get()) : -2;
    if (is_none < 0) return nullptr;
    if (is_none) return leaf.release();
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return nullptr;
    int builtin = lc->Table()->IsBuiltinLoc(lc, s->loc);
    if (builtin < 0) return nullptr;
    // A bare builtin name needs two things: the class sits at module level, and `_IsNameBuiltin`
    // confirms the name for the place where the hint is read. If either fails, control falls
    // through to the fully prefixed form.
    if (builtin && PyUnicode_Check(parent) && PyUnicode_GET_LENGTH(parent) == 0) {
        int plain = ImplTable(self)->_IsNameBuiltin(self, leaf_text, loc, scope, ctx);
        if (plain < 0) return nullptr;
        if (plain) return leaf.release();
    }
    return Prefixed(leaf.get(), s->loc, parent);
}

}  // namespace

// Gathers one hint per single in a set, so equal hints collapse, then writes them as one text. No
// hints give "Any", one hint is returned as it is, and several become a union passed through the
// symbol module's builder.
PyObject *CInferenceCoreImpl__TypeHintForResolved(CInferenceCore *core, PyObject *resolved,
                                                  PyObject *loc, PyObject *scope, PyObject *ctx,
                                                  int) {
    auto *self = reinterpret_cast<CInferenceCoreImpl *>(core);
    if (!PyAnySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), nullptr;
    // Decided before the context is looked at, so an empty set works even with no location, scope
    // or context.
    if (PySet_GET_SIZE(resolved) == 0) return TypingExpr("Any");
    PyRtRef where(Py_NewRef(loc)), in(Py_NewRef(scope));
    // The context's whole expression fills in only what is missing: a given location is kept when
    // just the scope is None, and the reverse.
    if (loc == Py_None || scope == Py_None) {
        if (ctx == Py_None) {
            PyErr_SetString(PyExc_AttributeError,
                            "'NoneType' object has no attribute 'fWholeExpr'");
            return nullptr;
        }
        if (!PyObject_TypeCheck(ctx, is::CInferContext_Type))
            return PyRt_RaiseCannotConvert(ctx, is::CInferContext_Type), nullptr;
        PyObject *whole = AsContext(ctx)->fWholeExpr;
        if (!PyObject_TypeCheck(whole, sd::CFullyScopedName_Type))
            return PyRt_RaiseCannotConvert(whole, sd::CFullyScopedName_Type), nullptr;
        auto *w = reinterpret_cast<sd::CFullyScopedName *>(whole);
        if (loc == Py_None) where.reset(Py_NewRef(w->loc));
        if (scope == Py_None) in.reset(Py_NewRef(w->scope_name));
    }
    PyRtRef hints(PySet_New(nullptr));
    if (!hints || ForEachItem(resolved, [&](PyObject *x) {
                      PyRtRef hint(HintFor(self, x, where.get(), in.get(), ctx));
                      if (!hint) return -1;
                      // Singles without a hint are dropped, not turned into "Any": an instance of
                      // int beside a single that is neither instance nor literal gives just "int".
                      return hint.get() == Py_None ? 0 : PySet_Add(hints.get(), hint.get());
                  }) < 0)
        return nullptr;
    Py_ssize_t n = PySet_GET_SIZE(hints.get());
    if (n == 0) return TypingExpr("Any");
    // Iteration order of a set of bytes can differ between runs because of hash randomization;
    // sorting gives the same set the same text.
    PyRtRef sorted(PySequence_List(hints.get()));
    if (!sorted || PyList_Sort(sorted.get()) < 0) return nullptr;
    if (n == 1) return Py_NewRef(PyList_GET_ITEM(sorted.get(), 0));
    PyRtRef sep(PyBytes_FromString(", "));
    PyRtRef joined(sep ? _PyBytes_Join(sep.get(), sorted.get()) : nullptr);
    // For the hints "str" and "int" the sorted join is "int, str", and the builder receives
    // "Union[int, str]".
    PyRtRef text(joined ? PyBytes_FromFormat("Union[%s]", PyBytes_AS_STRING(joined.get()))
                        : nullptr);
    if (!text) return nullptr;
    PyRtRef symboldata(ModuleAttr(PYRT_NAME("symboldata")));
    if (!symboldata) return nullptr;
    return PyObject_CallMethod(symboldata.get(), "BuildTypingExprForInferredTypeHint", "O",
                               text.get());
}

}  // namespace duvadera::inferencecore
