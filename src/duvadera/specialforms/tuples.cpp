// _CSpecializedTupleSupport: indexes and slices of tuples whose element
// types are known; and _CTypeVarSupport: calls of the typing module's
// TypeVar, which give each type variable a record carrying its name and
// constraints.
#include "duvadera/specialforms/internal.h"

namespace duvadera::specialforms {

namespace {

// Upper bound on start values times stop values for one slice. Two starts and two stops give 4 and
// are resolved; three starts and two stops give 6, and the slice then yields an empty set.
constexpr Py_ssize_t kMaxSliceCombinations = 4;

_CSpecializedTupleSupport *Tuple(_CSingleSpecialCasedSupport *s) {
    return As<_CSpecializedTupleSupport>(s);
}
// The methods below call one another through this table instead of directly, so whatever function
// sits in a slot is the one that runs.
const _CSpecializedTupleSupport_Table *Tab(_CSpecializedTupleSupport *self) {
    return TableOf<_CSpecializedTupleSupport_Table>(self);
}
_CSingleSpecialCasedSupport *Base(_CSpecializedTupleSupport *self) {
    return &self->base;
}

// Splits the text between the first and last character at top-level
// commas, each part stripped.
PyObject *SplitInside(PyObject *text) {
    // The leading 3 says that start, end and strip are all given. Starting at 1 and ending at -1
    // drops the surrounding brackets, so "[0, x[1, 2]]" gives "0" and "x[1, 2]": the comma inside
    // the inner brackets does not split.
    const sd::OptSplit opt = {3, 1, -1, 1};
    return sd::NonNestedSplit(text, PYRT_NAME(","), &opt);
}

// Separates the two meanings of a negative answer for the caller: -1 means the text is absent at
// top level, -2 means a Python exception is set.
Py_ssize_t FindOutside(PyObject *text, const char *what) {
    PyRtRef s(PyUnicode_FromString(what));
    if (!s) return -2;
    Py_ssize_t r = sd::NonNestedFind(text, s.get(), nullptr);
    return r == -1 && PyErr_Occurred() ? -2 : r;
}

// The element hint texts of a tuple record, with its class name's base name
// and index; -1 on error.
int Elements(PyObject *single, PyRtRef *elements, PyRtRef *name, PyRtRef *index) {
    // A missing record raises the same AttributeError that Python gives for a method call on None,
    // so callers need no check of their own before passing `single`.
    if (!single || single == Py_None) {
        PyErr_SetString(PyExc_AttributeError,
                        "'NoneType' object has no attribute 'GetClassNameOfInstance'");
        return -1;
    }
    if (!PyObject_TypeCheck(single, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(single, sd::CSingleResolvedInfo_Type), -1;
    sd::CSingleResolvedInfo *r = AsSingle(single);
    PyRtRef cls(r->vtab->GetClassNameOfInstance(r));
    // The split must give exactly three parts: base name, index and bracketed subscript text. The
    // first two are kept so that a slice can later be put together under the same name and index.
    PyRtRef parts(cls ? sd::SplitScopeNameFromSuffixes(cls.get()) : nullptr);
    if (!parts) return -1;
    if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 3)
        return PyRt_RaiseExpected("tuple", parts.get()), -1;
    name->reset(Py_NewRef(PyTuple_GET_ITEM(parts.get(), 0)));
    index->reset(Py_NewRef(PyTuple_GET_ITEM(parts.get(), 1)));
    PyObject *subs = PyTuple_GET_ITEM(parts.get(), 2);
    if (!PyUnicode_Check(subs)) return PyRt_RaiseExpected("unicode", subs), -1;
    // For a subscript text of "[int,str]" the elements become "int" and "str". The length of this
    // list is what the callers use as the tuple's length.
    elements->reset(SplitInside(subs));
    return elements->get() ? 0 : -1;
}

}  // namespace

// Wraps the expression text as a name in the location and scope of the whole expression, asks the
// engine's value finder for its values and keeps the ints. An empty list is no error: it means
// that no int value is known, and callers handle that case separately.
PyObject *_CSpecializedTupleSupport__FindIntVals(_CSpecializedTupleSupport *self, PyObject *s,
                                                 PyObject *ctx) {
    sd::CFullyScopedName *whole = WholeExpr(ctx);
    if (!whole) return nullptr;
    PyRtRef term(sd::FullyScopedName(whole->loc, whole->scope_name, s));
    if (!term) return nullptr;
    ic::CInferenceCore *e = Engine(Base(self), "fValueFinder");
    PyRtRef finder(e ? PyObject_GetAttr(reinterpret_cast<PyObject *>(e), PYRT_NAME("fValueFinder"))
                     : nullptr);
    if (!finder) return nullptr;
    if (!PyObject_TypeCheck(finder.get(), literaleval::CValueFinder_Type))
        return PyRt_RaiseCannotConvert(finder.get(), literaleval::CValueFinder_Type), nullptr;
    auto *vf = reinterpret_cast<literaleval::CValueFinder *>(finder.get());
    const literaleval::CValueFinder_FindValues_opt opt = {1, ctx};
    PyRtRef values(reinterpret_cast<const literaleval::CValueFinder_Table *>(vf->base.vtab)
                       ->FindValues(vf, term.get(), 0, &opt));
    if (!values) return nullptr;
    PyRtRef out(PyList_New(0));
    // Copied into a list because the loop below reads it with list macros, which do not check the
    // type.
    PyRtRef list(out ? PySequence_List(values.get()) : nullptr);
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        PyObject *v = PyList_GET_ITEM(list.get(), i);
        // PyLong_Check also accepts subclasses of int, so a bool passes and later counts as 0 or
        // 1. Other values are dropped silently.
        if (PyLong_Check(v) && PyList_Append(out.get(), v) < 0) return nullptr;
    }
    return out.release();
}

// Turns a possibly negative position into one counted from the start. In index mode a position
// outside the tuple gives None; in slice mode it is clamped, as Python does, so the result is an
// int from 0 to length.
PyObject *_CSpecializedTupleSupport__NormalizeIndexVal(_CSpecializedTupleSupport *, PyObject *index,
                                                       PyObject *length, int for_slice) {
    // With no exception type given, an int too large for Py_ssize_t is clipped to the nearest
    // limit instead of raising. A huge index thus ends up out of range, and a huge slice bound
    // ends up at the length.
    Py_ssize_t i = PyNumber_AsSsize_t(index, nullptr);
    // -1 is also a valid index, so only a pending exception marks a failure.
    if (i == -1 && PyErr_Occurred()) return nullptr;
    Py_ssize_t n = PyNumber_AsSsize_t(length, nullptr);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (i < 0) i += n;
    // With length 3, a bound of -1 becomes 2, -5 becomes -2 and then 0, and 7 becomes 3.
    if (for_slice) return PyLong_FromSsize_t(i < 0 ? 0 : i > n ? n : i);
    // With length 3, index -1 gives 2, while -4 becomes -1 and falls through to None, as does 3.
    if (i >= 0 && i < n) return PyLong_FromSsize_t(i);
    Py_RETURN_NONE;
}

// Finds the possible values of both bounds, then builds one tuple record for each pair of them. An
// empty set is the answer when a bound is unknown, a step part is present or there are too many
// pairs; null is returned only with an error.
PyObject *_CSpecializedTupleSupport__ResolveGetItemSingleSliceArg(_CSpecializedTupleSupport *self,
                                                                  PyObject *single, PyObject *arg0,
                                                                  PyObject *ctx) {
    PyRtRef result(PySet_New(nullptr));
    PyRtRef elements, name, index;
    if (!result || Elements(single, &elements, &name, &index) < 0) return nullptr;
    Py_ssize_t length = PyList_GET_SIZE(elements.get());
    const sd::OptSplit opt = {3, 0, PY_SSIZE_T_MAX, 1};
    PyRtRef parts(sd::NonNestedSplit(arg0, PYRT_NAME(":"), &opt));
    if (!parts) return nullptr;
    if (!PyList_Check(parts.get())) return PyRt_RaiseExpected("list", parts.get()), nullptr;
    // A colon at the end still opens a part: the stop of "1:" is empty, and
    // "::" has three parts.
    Py_ssize_t colons = 0;
    // Counts the top-level colons, restarting one character after each hit. In "x[1:2]:3" the
    // bracketed colon is skipped, so the count is 1.
    for (Py_ssize_t at = 0;; ++colons) {
        const sd::OptFind fopt = {1, at};
        at = sd::NonNestedFind(arg0, PYRT_NAME(":"), &fopt);
        if (at == -1 && PyErr_Occurred()) return nullptr;
        if (at < 0) break;
        ++at;
    }
    // N colons always delimit N + 1 parts, so missing trailing ones are filled with empty text,
    // which the bounds loop below reads as an omitted bound.
    while (PyList_GET_SIZE(parts.get()) < colons + 1) {
        PyRtRef empty(PyUnicode_FromString(""));
        if (!empty || PyList_Append(parts.get(), empty.get()) < 0) return nullptr;
    }
    // Anything with a second colon stops here, even "::" with an empty step.
    if (PyList_GET_SIZE(parts.get()) != 2) return result.release();
    PyRtRef bounds[2];
    for (int b = 0; b < 2; ++b) {
        PyObject *part = PyList_GET_ITEM(parts.get(), b);
        // An omitted start becomes the single value 0 and an omitted stop the tuple's length, so
        // both kinds of bound reach the pair loop as lists of ints.
        if (PyObject_Length(part) == 0) {
            bounds[b].reset(Py_BuildValue("[n]", b == 0 ? Py_ssize_t(0) : length));
        } else {
            bounds[b].reset(Tab(self)->_FindIntVals(self, part, ctx));
        }
        if (!bounds[b]) return nullptr;
        // If either bound has no known int value, no slice is guessed.
        if (PyList_GET_SIZE(bounds[b].get()) == 0) return result.release();
    }
    if (PyList_GET_SIZE(bounds[0].get()) * PyList_GET_SIZE(bounds[1].get()) > kMaxSliceCombinations)
        return result.release();
    PyRtRef len_obj(PyLong_FromSsize_t(length));
    if (!len_obj) return nullptr;
    auto *r = AsSingle(single);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bounds[0].get()); ++i) {
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(bounds[1].get()); ++j) {
            // Slice mode never returns None, so both bounds can be read as ints below. The stop is
            // not computed when the start failed, which keeps the first exception in place.
            PyRtRef lo(Tab(self)->_NormalizeIndexVal(self, PyList_GET_ITEM(bounds[0].get(), i),
                                                     len_obj.get(), 1));
            PyRtRef hi(lo ? Tab(self)->_NormalizeIndexVal(self, PyList_GET_ITEM(bounds[1].get(), j),
                                                          len_obj.get(), 1)
                          : nullptr);
            if (!hi) return nullptr;
            Py_ssize_t start = PyLong_AsSsize_t(lo.get()), stop = PyLong_AsSsize_t(hi.get());
            // A slice over the whole tuple yields the record itself instead of a rebuilt one. This
            // test has to come before the start >= stop test: with length 0 both bounds are 0, and
            // the record would be dropped.
            if (start == 0 && stop == length) {
                if (PySet_Add(result.get(), single) < 0) return nullptr;
                continue;
            }
            // An empty range such as "2:1" adds no record.
            if (start >= stop) continue;
            // For elements int, str, bytes and the slice "1:3", the kept part is joined to
            // "[str,bytes]" and appended to the original base name and index. The new record keeps
            // the source record's location.
            PyRtRef slice(PyList_GetSlice(elements.get(), start, stop));
            PyRtRef joined(slice ? PyUnicode_Join(PYRT_NAME(","), slice.get()) : nullptr);
            PyRtRef subs(joined ? PyUnicode_FromFormat("[%U]", joined.get()) : nullptr);
            PyRtRef cls(subs ? sd::AppendScopeSuffixes(name.get(), index.get(), subs.get())
                             : nullptr);
            PyRtRef made(cls ? reinterpret_cast<PyObject *>(
                                   sd::CreateSingleResolvedForInstance(r->loc, cls.get()))
                             : nullptr);
            if (!made || PySet_Add(result.get(), made.get()) < 0) return nullptr;
        }
    }
    return result.release();
}

// A top-level colon sends the argument to the slice method. Otherwise each possible index picks
// one element hint, which is resolved through the engine, and the set holds the results.
PyObject *_CSpecializedTupleSupport__ResolveGetItemSingleArg(_CSpecializedTupleSupport *self,
                                                             PyObject *single, PyObject *arg0,
                                                             PyObject *ctx) {
    Py_ssize_t colon = FindOutside(arg0, ":");
    if (colon == -2) return nullptr;
    if (colon >= 0) return Tab(self)->_ResolveGetItemSingleSliceArg(self, single, arg0, ctx);
    PyRtRef result(PySet_New(nullptr));
    PyRtRef values(result ? Tab(self)->_FindIntVals(self, arg0, ctx) : nullptr);
    PyRtRef elements, name, index;
    if (!values || Elements(single, &elements, &name, &index) < 0) return nullptr;
    Py_ssize_t length = PyList_GET_SIZE(elements.get());
    // With no known int value, every position is tried, so indexing a tuple of int and str by an
    // unknown variable gives both element types. Known values that are out of range do not lead
    // here: index 5 on two elements yields an empty set.
    if (PyList_GET_SIZE(values.get()) == 0) {
        values.reset(PyList_New(0));
        for (Py_ssize_t i = 0; values && i < length; ++i) {
            PyRtRef v(PyLong_FromSsize_t(i));
            if (!v || PyList_Append(values.get(), v.get()) < 0) return nullptr;
        }
        if (!values) return nullptr;
    }
    PyRtRef len_obj(PyLong_FromSsize_t(length));
    ic::CInferenceCore *e =
        len_obj ? Engine(Base(self), "_PopPrefixesFromWithinTypeHint") : nullptr;
    if (!e) return nullptr;
    auto *r = AsSingle(single);
    // The tuple's own class name serves as the scope in which its element hints are read.
    PyRtRef scope(r->vtab->GetClassNameOfInstance(r));
    if (!scope) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
        PyRtRef at(Tab(self)->_NormalizeIndexVal(self, PyList_GET_ITEM(values.get(), i),
                                                 len_obj.get(), 0));
        if (!at) return nullptr;
        // An index outside the tuple is skipped, and the remaining values still count.
        if (at.get() == Py_None) continue;
        PyObject *text = PyList_GET_ITEM(elements.get(), PyLong_AsSsize_t(at.get()));
        PyRtRef utf8(utf8text::AsUtf8(text, nullptr));
        // Puts the type-hint prefix before the element's text, so "int" becomes the info bytes
        // ":yint". The text is encoded first because infos are bytes while the elements are str.
        PyRtRef ibytes(utf8 ? PySequence_Concat(*sd::kTypeHintPrefix, utf8.get()) : nullptr);
        PyRtRef hint(ibytes ? reinterpret_cast<PyObject *>(sd::SingleResolvedInfo(
                                  ibytes.get(), r->loc, scope.get(), Py_None))
                            : nullptr);
        PyRtRef popped(hint ? EngineTable(e)->_PopPrefixesFromWithinTypeHint(e, hint.get(), ctx, 0)
                            : nullptr);
        if (!popped || PySet_Add(result.get(), popped.get()) < 0) return nullptr;
    }
    return result.release();
}

namespace {

PyObject *Tuple_ResolveGetItem(_CSingleSpecialCasedSupport *s, PyObject *left_resolved,
                               PyObject *trailer, PyObject *ctx) {
    _CSpecializedTupleSupport *self = Tuple(s);
    ic::CTypingGenericSupport *t = Typing(s, "IsSpecializedTupleInstanceSingle");
    if (!t) return nullptr;
    PyRtRef result, handled;
    // The loop runs over a separate list, and the records it deals with are taken out of
    // `left_resolved` only after it ends.
    PyRtRef items(SortedItems(left_resolved));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *single = PyList_GET_ITEM(items.get(), i);
        int tuple = TypingTable(t)->IsSpecializedTupleInstanceSingle(t, single);
        if (tuple < 0) return nullptr;
        if (!tuple) continue;
        // A tuple record counts as handled from here on, even if its trailer turns out to have
        // several arguments and gives no result.
        if (AppendTo(&handled, single) < 0) return nullptr;
        PyRtRef parts(SplitInside(trailer));
        if (!parts) return nullptr;
        // "[0, 1]" splits into two parts, which is no index or slice of a tuple, so the record
        // contributes nothing.
        if (!PyList_Check(parts.get()) || PyList_GET_SIZE(parts.get()) != 1) continue;
        PyRtRef got(Tab(self)->_ResolveGetItemSingleArg(self, single,
                                                        PyList_GET_ITEM(parts.get(), 0), ctx));
        if (!got || UniteInto(&result, got.get()) < 0) return nullptr;
    }
    if (RemoveHandled(left_resolved, handled.get()) < 0) return nullptr;
    // None, rather than an empty set, is returned when no record got as far as being indexed.
    return result ? result.release() : Py_NewRef(Py_None);
}

// ---------------------------------------------------------------------------
// _CTypeVarSupport

PyObject *TypeVar_ResolveCall(_CSingleSpecialCasedSupport *s, PyObject *left_resolved,
                              PyObject *trailer, PyObject *ctx) {
    // Handles calls such as TypeVar('T', int, str). None is returned, with `left_resolved` left
    // alone, unless it holds a class record from a typing location whose name matches TypeVar.
    if (left_resolved == Py_None) Py_RETURN_NONE;
    PyRtRef collected;
    PyRtRef items(SortedItems(left_resolved));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *o = PyList_GET_ITEM(items.get(), i);
        if (!PyObject_TypeCheck(o, sd::CSingleResolvedInfo_Type)) continue;
        sd::CSingleResolvedInfo *r = AsSingle(o);
        int cls = r->vtab->IsClass(r);
        if (cls < 0) return nullptr;
        if (!cls) continue;
        int typing = IsTypingLoc(s, r->loc);
        if (typing < 0) return nullptr;
        if (!typing) continue;
        int match = r->vtab->ClassNameMatches(r, PYRT_NAME("TypeVar"));
        if (match < 0) return nullptr;
        if (match && AppendTo(&collected, o) < 0) return nullptr;
    }
    if (!collected) Py_RETURN_NONE;
    if (!PyUnicode_Check(trailer)) return PyRt_RaiseExpected("unicode", trailer), nullptr;
    PyRtRef parts(SplitInside(trailer));
    if (!parts) return nullptr;
    // Name text used when the call gives no usable name: no arguments, a first argument that is
    // not a string, or a string holding a single quote.
    PyRtRef quoted(PyUnicode_FromString("''"));
    PyRtRef name(Py_NewRef(Py_None));
    if (!quoted) return nullptr;
    if (PyList_GET_SIZE(parts.get()) > 0) {
        PyObject *value = sd::ObjectForStringLiteral(PyList_GET_ITEM(parts.get(), 0));
        if (!value) {
            // A first argument that is no expression on its own (a keyword
            // argument) names nothing.
            if (!ParseFailed()) return nullptr;
            // The parse error has to be cleared before going on, since further Python calls must
            // not run with an exception pending.
            PyRt_ClearError();
            value = Py_NewRef(Py_None);
        }
        name.reset(value);
        // The first argument is removed whether or not it gave a name, so what remains is
        // constraints and keyword arguments.
        if (PySequence_DelItem(parts.get(), 0) < 0) return nullptr;
        // The name is placed between single quotes inside the class name, so one that contains a
        // quote would end the literal early; it keeps the empty name instead.
        if (PyUnicode_Check(value) && PyUnicode_FindChar(value, '\'', 0, PY_SSIZE_T_MAX, 1) == -1) {
            quoted.reset(PyUnicode_FromFormat("'%U'", value));
            if (!quoted) return nullptr;
        }
    }
    PyRtRef constraints(PyList_New(0));
    if (!constraints) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
        PyObject *part = PyList_GET_ITEM(parts.get(), i);
        // A part with "=" is taken for a keyword argument: "bound=int" or "covariant=True" adds no
        // constraint.
        if (PyUnicode_FindChar(part, '=', 0, PY_SSIZE_T_MAX, 1) >= 0) continue;
        if (PyList_Append(constraints.get(), part) < 0) return nullptr;
    }
    // Sorting makes the record independent of the order written: constraints str, int and int, str
    // give the same class name.
    if (PyList_Sort(constraints.get()) < 0) return nullptr;
    sd::CFullyScopedName *whole = WholeExpr(ctx);
    sd::CLocationCache *lc = whole ? LocCache(s, "GetTypingLoc") : nullptr;
    if (!lc) return nullptr;
    PyRtRef record;
    // When the expression being resolved stands in the typing module itself, the name AnyStr maps
    // to the location cache's ready-made record. Elsewhere an AnyStr is built like any other type
    // variable.
    if (StrIs(name.get(), "AnyStr")) {
        int typing = lc->Table()->IsTypingLoc(lc, whole->loc);
        if (typing < 0) return nullptr;
        if (typing) {
            // The cached field may be read only after this call has had the chance to fill it. If
            // it is still unset, the record is built below.
            int ready = lc->Table()->FetchSingleResolveds(lc);
            if (ready < 0) return nullptr;
            if (lc->fAnyStrSingleResolved && lc->fAnyStrSingleResolved != Py_None)
                record.reset(Py_NewRef(lc->fAnyStrSingleResolved));
        }
    }
    if (!record) {
        PyRtRef joined(PyUnicode_Join(PYRT_NAME(","), constraints.get()));
        // TypeVar('T', str, int) gives "TypeVar|0|['T',int,str]". With no constraints the comma
        // stays, as in "TypeVar|0|['T',]", so the quoted name is the first item either way.
        PyRtRef cls(joined ? PyUnicode_FromFormat("TypeVar|0|[%U,%U]", quoted.get(), joined.get())
                           : nullptr);
        // The record is placed in the typing module's location, not that of the call, because that
        // is where the class TypeVar is defined.
        PyRtRef tloc(cls ? lc->Table()->GetTypingLoc(lc) : nullptr);
        if (!tloc) return nullptr;
        record.reset(reinterpret_cast<PyObject *>(
            sd::CreateSingleResolvedForInstance(tloc.get(), cls.get())));
        if (!record) return nullptr;
    }
    // However many records matched, the answer is one record. The matched ones are removed last,
    // so a failure in an earlier step leaves `left_resolved` as it was.
    PyRtRef result(PySet_New(nullptr));
    if (!result || PySet_Add(result.get(), record.get()) < 0 ||
        RemoveHandled(left_resolved, collected.get()) < 0)
        return nullptr;
    return result.release();
}

_CSpecializedTupleSupport *Self(PyObject *o) {
    return As<_CSpecializedTupleSupport>(o);
}

// The Python forms read their arguments by position, in the order of the parameter string in the
// method list below, and go through the method table like the internal calls.
PyObject *py_ResolveGetItemSingleArg(PyObject *self, PyObject *const *a) {
    return Tab(Self(self))->_ResolveGetItemSingleArg(Self(self), a[0], a[1], a[2]);
}
PyObject *py_FindIntVals(PyObject *self, PyObject *const *a) {
    return Tab(Self(self))->_FindIntVals(Self(self), a[0], a[1]);
}
PyObject *py_NormalizeIndexVal(PyObject *self, PyObject *const *a) {
    // Any Python object is accepted for its truth value; a negative result means that its truth
    // test raised.
    int for_slice = PyObject_IsTrue(a[2]);
    if (for_slice < 0) return nullptr;
    return Tab(Self(self))->_NormalizeIndexVal(Self(self), a[0], a[1], for_slice);
}
PyObject *py_ResolveGetItemSingleSliceArg(PyObject *self, PyObject *const *a) {
    return Tab(Self(self))->_ResolveGetItemSingleSliceArg(Self(self), a[0], a[1], a[2]);
}

}  // namespace

// The parameter strings fix the order of the argument array, so changing one means changing the
// indices in the matching py_ function too.
PyRtFunctionDef k_CSpecializedTupleSupportMethods[] = {
    PYRT_FUNC("_ResolveGetItemSingleArg", "single, arg0, ctx", py_ResolveGetItemSingleArg,
              "The element types an index or slice of a tuple record gives."),
    PYRT_FUNC("_FindIntVals", "s, ctx", py_FindIntVals,
              "The known int values of an expression where the whole expression stands."),
    PYRT_FUNC("_NormalizeIndexVal", "index, length, for_slice", py_NormalizeIndexVal,
              "An index or slice bound counted from the start, or None."),
    PYRT_FUNC("_ResolveGetItemSingleSliceArg", "single, arg0, ctx", py_ResolveGetItemSingleSliceArg,
              "The tuple types a slice of a tuple record gives."),
    PYRT_FUNC_END};

// Installs the functions above in the shared method tables. It has to run before any call through
// those slots, including the calls the tuple methods make to one another. Tuples take part in
// subscripting through ResolveGetItem, and TypeVar in calls through ResolveCall; no other base
// slot is set here.
void FillTupleTables() {
    g_CSpecializedTupleSupportTable._ResolveGetItemSingleArg =
        _CSpecializedTupleSupport__ResolveGetItemSingleArg;
    g_CSpecializedTupleSupportTable._FindIntVals = _CSpecializedTupleSupport__FindIntVals;
    g_CSpecializedTupleSupportTable._NormalizeIndexVal =
        _CSpecializedTupleSupport__NormalizeIndexVal;
    g_CSpecializedTupleSupportTable._ResolveGetItemSingleSliceArg =
        _CSpecializedTupleSupport__ResolveGetItemSingleSliceArg;
    g_CSpecializedTupleSupportTable.base.ResolveGetItem = Tuple_ResolveGetItem;
    g_CTypeVarSupportTable.base.ResolveCall = TypeVar_ResolveCall;
}

}  // namespace duvadera::specialforms
