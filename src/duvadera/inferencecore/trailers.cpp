// Attribute and subscript trailers, iteration items, and type hints: hint
// records stay hints until a trailer needs what they denote, then they are
// replaced by the classes and instances they name.
#include "duvadera/inferencecore/callmatch.h"

namespace duvadera::inferencecore {

namespace is = inferencestate;
namespace sd = symboldata;

namespace {

using Single = sd::CSingleResolvedInfo;

// Adds what Resolve gives for (loc, scope, name) to `into`.
int LookUp(CInferenceCoreImpl *self, PyObject *into, PyObject *loc, PyObject *scope, PyObject *name,
           PyObject *ctx) {
    // The result is 0 or -1, so callers add it straight into their own rc. A name that resolves to
    // nothing leaves `into` as it was and still counts as success, while a null from Resolve is
    // passed on as an error.
    PyRtRef term(sd::FullyScopedName(loc, scope, name));
    if (!term) return -1;
    const CInferenceCore_Resolve_opt opt = {1, ctx};
    PyRtRef got(ImplTable(self)->base.Resolve(&self->base, term.get(), 0, &opt));
    if (!got) return -1;
    return _PySet_Update(into, got.get());
}

// The hint text of a hint single (its info bytes after the kind prefix).
PyObject *HintText(Single *s) {
    if (!PyBytes_Check(s->ibytes)) return PyRt_RaiseExpected("bytes", s->ibytes), nullptr;
    Py_ssize_t n = PyBytes_GET_SIZE(s->ibytes);
    // The start is clamped to the length, so a record shorter than the two-byte prefix yields an
    // empty range instead of one that runs backwards: 10 bytes give 2 to 10, 1 byte gives 1 to 1.
    return utf8text::AsStrFromPtr(PyBytes_AS_STRING(s->ibytes), n < 2 ? n : 2, n);
}

// An attribute of AnyStr (the hint's record `r`): the attribute on an
// instance of each string type; nothing while the string types are unknown.
int LookUpOnStrings(CInferenceCoreImpl *self, PyObject *into, PyObject *r, PyObject *part,
                    PyObject *ctx) {
    _CTypingGenericSupportImpl *t = CoreTyping(self);
    if (!t) return -1;
    // Zero means the record is not AnyStr and a negative value is an error, and both go back
    // unchanged. The caller can therefore hand over a record that is not a class without testing
    // it first: the answer is then simply nothing added.
    int anystr = ImplTypingTable(t)->base.IsSingleAnyStr(&t->base, r, 1, ctx);
    if (anystr <= 0) return anystr;
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return -1;
    int ready = lc->Table()->FetchSingleResolveds(lc);
    if (ready <= 0) return ready;
    // The strings are copied into a list that holds its own references, because LookUp resolves
    // names inside the loop and the cache's set must not be walked while that runs.
    PyRtRef strs(PySequence_List(lc->fAllStringSingleResolveds));
    if (!strs) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(strs.get()); ++i) {
        Single *str = AsSingle(PyList_GET_ITEM(strs.get(), i));
        // Records of other kinds are skipped because the steps below start from the class name of
        // an instance, taken from GetClassNameOfInstance and turned back into an instance name for
        // the lookup.
        if (str->kind != 'i' && str->kind != 't') continue;
        PyRtRef cls(str->vtab->GetClassNameOfInstance(str));
        PyRtRef inst(cls ? sd::GetInstanceNameForClass(cls.get()) : nullptr);
        if (!inst || LookUp(self, into, str->loc, inst.get(), part, ctx) < 0) return -1;
    }
    return 0;
}

// Returns 0 at once when logging is off, so neither the format string nor the argument pair is
// built. With logging on, a failure to build or write the message is an error that makes the
// caller give up.
int Logged(PyObject *ctx, const char *format, PyObject *a, PyObject *b) {
    auto *c = AsContext(ctx);
    if (!c->fLoggingEnabled) return 0;
    PyRtRef text(PyUnicode_FromString(format));
    PyRtRef args(text ? PyTuple_Pack(2, a, b) : nullptr);
    if (!args) return -1;
    const is::CInferContext_Log_opt opt = {1, args.get()};
    return DropResult(c->vtab->Log(c, text.get(), &opt));
}

}  // namespace

// Gathers the answers for an attribute such as ".name" over the singles in `base` into one new
// set. The special-cased types answer first, then each single is looked up in the scope its kind
// calls for, and answers add up rather than replace one another. `base` itself is changed on the
// way, since its typing constructs are replaced in place; a caller that still needs the hints must
// keep a copy.
PyObject *CInferenceCoreImpl__ResolveGetAttr(CInferenceCoreImpl *self, PyObject *base,
                                             PyObject *part, PyObject *ctx) {
    if (!PyUnicode_Check(part)) return PyRt_RaiseExpected("str", part), nullptr;
    if (!PyAnySet_Check(base)) return PyRt_RaiseExpected("set", base), nullptr;
    if (Logged(ctx, "ResolveGetAttr %r of %r", part, base) < 0) return nullptr;
    PyRtRef out(PySet_New(nullptr));
    if (!out) return nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(part);
    // Text that is not a dot followed by at least one character is no error: "." or "name" gives
    // an empty set, and `base` is still untouched at this point.
    if (n < 2 || PyUnicode_READ_CHAR(part, 0) != '.') return out.release();
    auto *tab = ImplTable(self);
    // This has to come before the special-cased lookup and before the list of items is taken. It
    // discards hints and adds what they denote, so a list made earlier would still hold the hints
    // and miss their replacements.
    if (DropResult(tab->_ReplaceTypingConstructs(self, base, ctx)) < 0) return nullptr;
    specialforms::CSpecialCasedTypesSupport *special = CoreSpecialCased(self);
    if (!special) return nullptr;
    PyObject *special_answer = SpecialCasedTable(special)->ResolveGetAttr(special, base, part, ctx);
    if (AddAnswer(out.get(), special_answer) < 0) return nullptr;
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return nullptr;
    PyRtRef items(PySequence_List(base));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *x = PyList_GET_ITEM(items.get(), i);
        if (!PyObject_TypeCheck(x, sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(x, sd::CSingleResolvedInfo_Type), nullptr;
        Single *s = AsSingle(x);
        int rc = 0;
        switch (s->kind) {
        case 'y':
        case 'Y': {
            // A hint still present after the replacement is resolved here from its own text, in
            // the location and scope it was recorded in. For a hint "Foo" and the part ".bar",
            // each class found for Foo is turned into its instance name and ".bar" is looked up on
            // that, because a value annotated with a class is an instance of it.
            PyRtRef text(HintText(s));
            PyRtRef term(text ? sd::FullyScopedName(s->loc, s->scope_name, text.get()) : nullptr);
            if (!term) return nullptr;
            const CInferenceCore_Resolve_opt ro = {1, ctx};
            PyRtRef found(tab->base.Resolve(&self->base, term.get(), 0, &ro));
            if (!found) return nullptr;
            rc = ForEachItem(found.get(), [&](PyObject *r) {
                Single *rs = AsSingle(r);
                int cls = rs->vtab->IsClass(rs);
                if (cls < 0) return -1;
                // What the hint resolves to may be no class at all. AnyStr is the one such case
                // that yields attributes, and other records add nothing.
                if (!cls) return LookUpOnStrings(self, out.get(), r, part, ctx);
                PyRtRef defined(rs->vtab->GetDefinedScopeName(rs));
                PyRtRef inst(defined ? sd::GetInstanceNameForClass(defined.get()) : nullptr);
                return inst ? LookUp(self, out.get(), rs->loc, inst.get(), part, ctx) : -1;
            });
            break;
        }
        case 'M':
            // The lookup uses scope_name directly here, whereas the next group of kinds first asks
            // for the scope that the single itself defines. Swapping the two would search the
            // wrong scope.
            rc = LookUp(self, out.get(), s->loc, s->scope_name, part, ctx);
            break;
        case 'c':
        case 'd':
        case 'm':
        case 'U': {
            PyRtRef defined(s->vtab->GetDefinedScopeName(s));
            rc = defined ? LookUp(self, out.get(), s->loc, defined.get(), part, ctx) : -1;
            break;
        }
        case 'i': {
            PyRtRef inst(s->vtab->GetInstanceName(s));
            rc = inst ? LookUp(self, out.get(), s->loc, inst.get(), part, ctx) : -1;
            break;
        }
        case 't': {
            // None gives no attributes. The break leaves the switch with rc still 0, so the loop
            // goes on with the next single and the answers gathered so far are kept.
            PyRtRef none(PyUnicode_FromString("None"));
            int is_none = none ? s->vtab->ClassNameMatches(s, none.get()) : -1;
            if (is_none < 0) return nullptr;
            if (is_none) break;
            // These instances are looked up in the builtins location and not in the single's own
            // loc. When that location is unknown, reported as Py_None, the single is skipped
            // without an error.
            PyRtRef builtins(lc->GetBuiltinLoc());
            if (!builtins) return nullptr;
            if (builtins.get() == Py_None) break;
            PyRtRef inst(s->vtab->GetInstanceName(s));
            rc = inst ? LookUp(self, out.get(), builtins.get(), inst.get(), part, ctx) : -1;
            break;
        }
        default:
            // A kind with no case of its own is reported by a printed line and then handled as 'M'
            // is, so a newly added kind shows up in the output instead of failing the whole
            // lookup.
            if (PrintLine(PyUnicode_FromFormat("_ResolveGetAttr(): why? %R\n", x)) < 0)
                return nullptr;
            rc = LookUp(self, out.get(), s->loc, s->scope_name, part, ctx);
            break;
        }
        if (rc < 0) return nullptr;
    }
    return out.release();
}

// Resolves one subscript in stages. "[]" asks for the iteration item and goes to _ResolveIterItem;
// otherwise the typing support is asked first and its answer, if it has one, is final. Failing
// that, the special-cased answers are joined with the result of calling `__getitem__`. The typing
// support must see `base` before the hints in it are replaced, which is why the replacement comes
// after it.
PyObject *CInferenceCoreImpl__ResolveGetItem(CInferenceCoreImpl *self, PyObject *base,
                                             PyObject *part, PyObject *ctx) {
    if (!PyUnicode_Check(part)) return PyRt_RaiseExpected("str", part), nullptr;
    if (!PyAnySet_Check(base)) return PyRt_RaiseExpected("set", base), nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(part);
    // These checks follow Python's assert statement and vanish when the interpreter runs
    // optimised. Brackets at both ends are not enough: "[a][b]" passes that test but splits into
    // two trailers, so the split must give exactly one.
    if (!Py_OptimizeFlag) {
        bool ok = n >= 2 && PyUnicode_READ_CHAR(part, 0) == '[' &&
                  PyUnicode_READ_CHAR(part, n - 1) == ']';
        if (ok) {
            PyRtRef split(sd::SplitTrailers(part));
            if (!split) return nullptr;
            ok = PyList_Check(split.get()) && PyList_GET_SIZE(split.get()) == 1;
        }
        if (!ok) {
            PyErr_Format(PyExc_AssertionError, "Part is not a single trailer: %R; whole expr: %R",
                         part, AsContext(ctx)->fWholeExpr);
            return nullptr;
        }
    }
    auto *tab = ImplTable(self);
    // Python has no empty subscript, so "[]" is free to serve as the marker for "an item got by
    // iterating over base".
    bool iteration = PyUnicode_CompareWithASCIIString(part, "[]") == 0;
    if (!iteration) {
        _CTypingGenericSupportImpl *t = CoreTyping(self);
        if (!t) return nullptr;
        PyObject *typed = ImplTypingTable(t)->ResolveTypingGetItem(t, base, part, ctx);
        // Null is an error and anything but None is the finished answer, so both are returned with
        // their reference. None means the typing support has no say; it is released and the work
        // goes on below.
        if (!typed || typed != Py_None) return typed;
        Py_DECREF(typed);
    } else {
        return tab->_ResolveIterItem(self, base, ctx);
    }
    if (DropResult(tab->_ReplaceTypingConstructs(self, base, ctx)) < 0) return nullptr;
    PyRtRef out(PySet_New(nullptr));
    if (!out) return nullptr;
    specialforms::CSpecialCasedTypesSupport *special = CoreSpecialCased(self);
    if (!special) return nullptr;
    PyObject *special_answer = SpecialCasedTable(special)->ResolveGetItem(special, base, part, ctx);
    if (AddAnswer(out.get(), special_answer) < 0) return nullptr;
    PyRtRef getitem_name(PyUnicode_FromString(".__getitem__"));
    PyRtRef getitem(getitem_name ? tab->_ResolveGetAttr(self, base, getitem_name.get(), ctx)
                                 : nullptr);
    if (!getitem) return nullptr;
    // With no `__getitem__` found there is nothing to call, and the special-cased answers,
    // possibly none, are the whole result.
    if (PySet_GET_SIZE(getitem.get()) == 0) return out.release();
    PyRtRef trailer;
    // The subscript is rewritten as a call trailer for `__getitem__`. "[1:2]" becomes "(slice())",
    // since slice syntax is not valid as a call argument and the bounds are not needed to tell
    // that a slice is passed. "[0]" has n = 3, so characters 1 up to 2 give "0" and the trailer is
    // "(0)".
    if (PyUnicode_FindChar(part, ':', 0, n, 1) >= 0) {
        trailer.reset(PyUnicode_FromString("(slice())"));
    } else {
        PyRtRef inner(PyUnicode_Substring(part, 1, n - 1));
        trailer.reset(inner ? PyUnicode_FromFormat("(%U)", inner.get()) : nullptr);
    }
    if (!trailer) return nullptr;
    PyRtRef called(tab->_ResolveCall(self, getitem.get(), trailer.get(), ctx));
    if (!called || _PySet_Update(out.get(), called.get()) < 0) return nullptr;
    return out.release();
}

// Follows Python's iteration protocol by resolving attributes and calls: `__iter__()` first, then
// the next method of what it returned. The older protocol through `__getitem__` is tried when no
// `__iter__` was found. An object that supports neither gives an empty set, not an error.
PyObject *CInferenceCoreImpl__ResolveIterItem(CInferenceCoreImpl *self, PyObject *base,
                                              PyObject *ctx) {
    if (!PyAnySet_Check(base)) return PyRt_RaiseExpected("set", base), nullptr;
    auto *tab = ImplTable(self);
    PyRtRef iter_name(PyUnicode_FromString(".__iter__"));
    PyRtRef call0(PyUnicode_FromString("()"));
    if (!iter_name || !call0) return nullptr;
    PyRtRef iter(tab->_ResolveGetAttr(self, base, iter_name.get(), ctx));
    if (!iter) return nullptr;
    // Finding `__iter__` settles the matter: if its iterators then lead to no next method, the
    // code does not fall back to `__getitem__`.
    if (PySet_GET_SIZE(iter.get()) > 0) {
        PyRtRef iterators(tab->_ResolveCall(self, iter.get(), call0.get(), ctx));
        if (!iterators) return nullptr;
        sd::CLocationCache *lc = CoreLocCache(self);
        if (!lc) return nullptr;
        int major = lc->Table()->GetPythonMajorVersion(lc);
        // A result of -1 counts as a failure when an exception is set as well. Any version other
        // than 2 selects `__next__`, the Python 3 spelling.
        if (major == -1 && PyErr_Occurred()) return nullptr;
        PyRtRef next_name(PyUnicode_FromString(major == 2 ? ".next" : ".__next__"));
        PyRtRef next(next_name ? tab->_ResolveGetAttr(self, iterators.get(), next_name.get(), ctx)
                               : nullptr);
        if (!next) return nullptr;
        return tab->_ResolveCall(self, next.get(), call0.get(), ctx);
    }
    PyRtRef getitem_name(PyUnicode_FromString(".__getitem__"));
    PyRtRef getitem(getitem_name ? tab->_ResolveGetAttr(self, base, getitem_name.get(), ctx)
                                 : nullptr);
    if (!getitem) return nullptr;
    if (PySet_GET_SIZE(getitem.get()) > 0) {
        // The older protocol passes integers to `__getitem__`, so an integer literal is used as
        // the argument; what matters is the type the call resolves to, not the item at that
        // position.
        PyRtRef last(PyUnicode_FromString("(-1)"));
        return last ? tab->_ResolveCall(self, getitem.get(), last.get(), ctx) : nullptr;
    }
    return PySet_New(nullptr);
}

// ---------------------------------------------------------------------------
// Type hints

PyObject *CInferenceCoreImpl__AddResolvedsForTypeHint(CInferenceCoreImpl *self, PyObject *resolved,
                                                      PyObject *single, PyObject *ctx) {
    // The set is filled in place and the return value is just None. A frozenset is therefore
    // refused here, while the functions above accept one as `base`.
    if (!PySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), nullptr;
    if (!PyObject_TypeCheck(single, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(single, sd::CSingleResolvedInfo_Type), nullptr;
    Single *s = AsSingle(single);
    if (!Py_OptimizeFlag) {
        int hint = s->vtab->IsTypeHint(s);
        if (hint < 0) return nullptr;
        if (!hint) return PyErr_SetNone(PyExc_AssertionError), nullptr;
    }
    _CTypingGenericSupportImpl *t = CoreTyping(self);
    if (!t) return nullptr;
    int special = ImplTypingTable(t)->IsSpecialFormHintSingle(t, single);
    if (special < 0) return nullptr;
    if (special) {
        // The typing module's own declaration of a form: the form's pseudo
        // class stands for it, when the expression names the form.
        sd::CFullyScopedName *whole = WholeExpr(ctx);
        if (!whole) return nullptr;
        if (!PyUnicode_Check(whole->name)) return PyRt_RaiseExpected("str", whole->name), nullptr;
        Py_ssize_t len = PyUnicode_GET_LENGTH(whole->name);
        bool dotted = len > 0 && PyUnicode_READ_CHAR(whole->name, 0) == '.';
        // The leading dot of an attribute expression is dropped, so ".Union" is compared as
        // "Union" while a plain "Union" is taken whole.
        PyRtRef name(PyUnicode_Substring(whole->name, dotted ? 1 : 0, len));
        if (!name) return nullptr;
        int is_name = ImplTypingTable(t)->IsSpecialFormName(t, s->loc, name.get());
        if (is_name < 0) return nullptr;
        // TypeAlias gets its pseudo class too, for the aliases it declares.
        if (!is_name) is_name = PyUnicode_CompareWithASCIIString(name.get(), "TypeAlias") == 0;
        if (is_name) {
            const CTypingGenericSupport_GetSingleForSpecialFormName_opt opt = {1, s->loc};
            PyRtRef form(
                ImplTypingTable(t)->base.GetSingleForSpecialFormName(&t->base, name.get(), &opt));
            if (!form || PySet_Add(resolved, form.get()) < 0) return nullptr;
        } else if (PyUnicode_CompareWithASCIIString(name.get(), "LiteralString") == 0) {
            // A literal string is a str: the stubs declare the module-level
            // strings (string.digits, os.sep, ...) and the str methods'
            // literal overloads so, and Python offers str's attributes there.
            sd::CLocationCache *lc = CoreLocCache(self);
            PyRtRef builtins(lc ? lc->GetBuiltinLoc() : nullptr);
            if (!builtins) return nullptr;
            if (builtins.get() != Py_None) {
                PyRtRef str_name(PyUnicode_FromString("str"));
                PyRtRef term(str_name ? sd::FullyScopedName(builtins.get(), *sd::kModuleScopeName,
                                                            str_name.get())
                                      : nullptr);
                const CInferenceCore_Resolve_opt ro = {1, ctx};
                PyRtRef found(term ? ImplTable(self)->base.Resolve(&self->base, term.get(), 0, &ro)
                                   : nullptr);
                if (!found || _PySet_Update(resolved, found.get()) < 0) return nullptr;
            }
        }
        // For a special form the hint single itself is not added. If the expression names neither
        // a form, TypeAlias nor LiteralString, `resolved` is left unchanged.
        Py_RETURN_NONE;
    }
    // The hint goes in as it stands and is not resolved here. _ReplaceTypingConstructs swaps it
    // for what it denotes once a trailer is applied, so a lookup that ends here still shows the
    // hint.
    if (PySet_Add(resolved, single) < 0) return nullptr;
    const char *b = PyBytes_AS_STRING(s->ibytes);
    Py_ssize_t n = PyBytes_GET_SIZE(s->ibytes);
    // Handles a hint of the form "type(x)", which stands for the type of another expression. Eight
    // bytes is the least that can match: the two-byte prefix, the five of "type(" and the closing
    // ")". The test looks at both ends alone, so "type(a).b(c)" gets through too and is turned
    // away below, where exactly two parts are required.
    if (n >= 8 && memcmp(b + 2, "type(", 5) == 0 && b[n - 1] == ')') {
        PyRtRef hint_bytes(s->vtab->GetTypeHintBytes(s));
        PyRtRef hint_text(hint_bytes ? utf8text::AsStr(hint_bytes.get(), nullptr) : nullptr);
        PyRtRef parts(hint_text ? sd::SplitTrailers(hint_text.get()) : nullptr);
        if (!parts) return nullptr;
        if (PyList_Check(parts.get()) && PyList_GET_SIZE(parts.get()) == 2) {
            PyObject *call = PyList_GET_ITEM(parts.get(), 1);
            // For "type(x)" the second part is "(x)", and cutting one character from each end
            // leaves "x". This is resolved in the hint's own scope, and the instances found are
            // added beside the hint, as a value of type(x) has the same class as x.
            PyRtRef arg(PyUnicode_Substring(call, 1, PyUnicode_GET_LENGTH(call) - 1));
            PyRtRef term(arg ? sd::FullyScopedName(s->loc, s->scope_name, arg.get()) : nullptr);
            if (!term) return nullptr;
            const CInferenceCore_Resolve_opt ro = {1, ctx};
            PyRtRef found(ImplTable(self)->base.Resolve(&self->base, term.get(), 0, &ro));
            PyRtRef it(found ? PyObject_GetIter(found.get()) : nullptr);
            if (!it) return nullptr;
            for (;;) {
                PyRtRef x(PyIter_Next(it.get()));
                if (!x) {
                    if (PyErr_Occurred()) return nullptr;
                    break;
                }
                int inst = AsSingle(x.get())->vtab->IsInstance(AsSingle(x.get()));
                if (inst < 0 || (inst && PySet_Add(resolved, x.get()) < 0)) return nullptr;
            }
        }
    }
    int anystr = ImplTypingTable(t)->base.IsSingleAnyStr(&t->base, single, 1, ctx);
    if (anystr < 0) return nullptr;
    if (anystr) {
        sd::CLocationCache *lc = CoreLocCache(self);
        if (!lc) return nullptr;
        int ready = lc->Table()->FetchSingleResolveds(lc);
        if (ready < 0) return nullptr;
        // This is added beside the hint, not in its place. While the cache does not have the
        // string types ready, the hint alone stays in the set and the call still succeeds.
        if (ready && PySet_Add(resolved, lc->fAnyStrSingleResolved) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

// Rewrites `resolved` in place: hints give way to the instances they denote and special forms to
// their expansion, then AnyStr is expanded by the last call, whose result is returned. It works in
// mutual recursion with _ResolveTypeHintTerm, which calls back here for what a hint resolves to.
PyObject *CInferenceCoreImpl__ReplaceTypingConstructs(CInferenceCoreImpl *self, PyObject *resolved,
                                                      PyObject *ctx) {
    if (!PyAnySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), nullptr;
    _CTypingGenericSupportImpl *t = CoreTyping(self);
    if (!t) return nullptr;
    auto *tab = ImplTable(self);
    PyRtRef items(PySequence_List(resolved));
    // Changes are collected and applied after the loop, because `resolved` is passed as the ignore
    // set while hints are being resolved and must keep its full contents until the last one is
    // done.
    PyRtRef remove(items ? PyList_New(0) : nullptr);
    PyRtRef add(remove ? PySet_New(nullptr) : nullptr);
    PyRtRef type_var(add ? PyUnicode_FromString("TypeVar") : nullptr);
    if (!type_var) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *x = PyList_GET_ITEM(items.get(), i);
        if (!PyObject_TypeCheck(x, sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(x, sd::CSingleResolvedInfo_Type), nullptr;
        Single *s = AsSingle(x);
        int hint = s->vtab->IsTypeHint(s);
        if (hint < 0) return nullptr;
        PyRtRef replacement;
        if (hint) {
            PyRtRef hint_bytes(s->vtab->GetTypeHintBytes(s));
            PyRtRef hint_text(hint_bytes ? utf8text::AsStr(hint_bytes.get(), nullptr) : nullptr);
            PyRtRef term(hint_text ? sd::FullyScopedName(s->loc, s->scope_name, hint_text.get())
                                   : nullptr);
            if (!term) return nullptr;
            // The leading 1 says that the one optional argument is given. Passing `resolved` makes
            // the callee drop results that are already in this set, so a hint that resolves back
            // to itself is not expanded again without end.
            const CInferenceCoreImpl__ResolveTypeHintTerm_opt ho = {1, resolved};
            replacement.reset(tab->_ResolveTypeHintTerm(self, term.get(), ctx, &ho));
            // The hint is removed even when its replacement is an empty set, so a hint that cannot
            // be resolved disappears instead of staying behind as a hint.
            if (!replacement || PyList_Append(remove.get(), x) < 0) return nullptr;
        } else {
            int special = ImplTypingTable(t)->base.IsSpecialForm(&t->base, x, nullptr);
            if (special < 0) return nullptr;
            if (special) {
                int tv = s->vtab->ClassNameMatches(s, type_var.get());
                int subs = tv > 0 ? s->vtab->HasSubscripts(s) : 0;
                if (tv < 0 || subs < 0) return nullptr;
                // A TypeVar without subscripts is left in the set as it is; with subscripts it is
                // expanded like the other special forms.
                if (!(tv && !subs)) {
                    replacement.reset(ImplTypingTable(t)->ExpandSpecialForm(t, x, ctx));
                    if (!replacement) return nullptr;
                    // None from the expansion means there is nothing to put in its place, so the
                    // form stays. An empty set, by contrast, removes it.
                    if (replacement.get() != Py_None && PyList_Append(remove.get(), x) < 0)
                        return nullptr;
                }
            }
        }
        if (replacement && replacement.get() != Py_None &&
            _PySet_Update(add.get(), replacement.get()) < 0)
            return nullptr;
    }
    // Removing comes before adding, so a single that is both removed and part of some replacement
    // ends up in the set.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(remove.get()); ++i)
        if (PySet_Discard(resolved, PyList_GET_ITEM(remove.get(), i)) < 0) return nullptr;
    if (_PySet_Update(resolved, add.get()) < 0) return nullptr;
    return tab->_ExpandAnyStrInResolved(self, resolved, ctx);
}

// Turns the term of a hint into a new set of what a value with that hint can be. Results pass
// through three stages: Type forms and AnyStr go straight to `out`, the remaining typing
// constructs are replaced, and the classes left over become instances. For the duration the term
// is listed in the context's fTermsLookedFor.
PyObject *CInferenceCoreImpl__ResolveTypeHintTerm(
    CInferenceCoreImpl *self, PyObject *hint_term, PyObject *ctx,
    const CInferenceCoreImpl__ResolveTypeHintTerm_opt *opt) {
    PyObject *ignore = opt && opt->n > 0 ? opt->ignore_set : Py_None;
    if (!PyObject_TypeCheck(ctx, is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(ctx, is::CInferContext_Type), nullptr;
    is::CInferContext *c = AsContext(ctx);
    auto *tab = ImplTable(self);
    PyRtRef out(PySet_New(nullptr));
    if (!out) return nullptr;
    const CInferenceCore_Resolve_opt ro = {1, ctx};
    PyRtRef found(tab->base.Resolve(&self->base, hint_term, 0, &ro));
    if (!found) return nullptr;
    // A plain set is required because `found` is edited from here on: ignored, expanded and AnyStr
    // records are taken out of it.
    if (!PySet_Check(found.get())) return PyRt_RaiseExpected("set", found.get()), nullptr;
    if (ignore != Py_None) {
        PyRtRef r(PyObject_CallMethod(found.get(), "difference_update", "O", ignore));
        if (!r) return nullptr;
    }
    PyObject *terms = c->fTermsLookedFor;
    if (!PySet_Check(terms)) return PyRt_RaiseExpected("set", terms), nullptr;
    // The reference keeps the set alive through the nested resolving, so the term is taken out of
    // the very set it was put into. After the term is added, failures set rc and fall through; an
    // early return inside the block would leave the term listed.
    PyRtRef hold_terms(Py_NewRef(terms));
    if (PySet_Add(terms, hint_term) < 0) return nullptr;
    // The term leaves the terms looked for on every way out.
    int rc = 0;
    {
        _CTypingGenericSupportImpl *t = CoreTyping(self);
        rc = t ? 0 : -1;
        PyRtRef type_name(rc == 0 ? PyUnicode_FromString("Type") : nullptr);
        PyRtRef items(type_name ? PySequence_List(found.get()) : nullptr);
        if (!items) rc = -1;
        for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject *x = PyList_GET_ITEM(items.get(), i);
            int special = ImplTypingTable(t)->base.IsSpecialForm(&t->base, x, nullptr);
            int is_type =
                special > 0 ? AsSingle(x)->vtab->ClassNameMatches(AsSingle(x), type_name.get()) : 0;
            if (special < 0 || is_type < 0) {
                rc = -1;
                break;
            }
            if (special && is_type) {
                // The expansion goes to `out` directly, since the last loop turns classes into
                // instances and drops everything else, and `Type[X]` denotes the class itself. The
                // form is discarded from `found` even when it expands to None, so that the
                // replacement step below does not expand it a second time.
                PyRtRef expanded(ImplTypingTable(t)->ExpandSpecialForm(t, x, ctx));
                if (!expanded ||
                    (expanded.get() != Py_None && _PySet_Update(out.get(), expanded.get()) < 0) ||
                    PySet_Discard(found.get(), x) < 0)
                    rc = -1;
                continue;
            }
            int anystr = ImplTypingTable(t)->base.IsSingleAnyStr(&t->base, x, 1, ctx);
            if (anystr < 0) {
                rc = -1;
                break;
            }
            if (anystr) {
                sd::CLocationCache *lc = CoreLocCache(self);
                int ready = lc ? lc->Table()->FetchSingleResolveds(lc) : -1;
                if (ready < 0) {
                    rc = -1;
                    break;
                }
                if (ready) {
                    PyRtRef strs(PySequence_List(lc->fAllStringSingleResolveds));
                    if (!strs) {
                        rc = -1;
                        break;
                    }
                    for (Py_ssize_t j = 0; rc == 0 && j < PyList_GET_SIZE(strs.get()); ++j) {
                        char k = AsSingle(PyList_GET_ITEM(strs.get(), j))->kind;
                        if ((k == 'i' || k == 't') &&
                            PySet_Add(out.get(), PyList_GET_ITEM(strs.get(), j)) < 0)
                            rc = -1;
                    }
                }
                // AnyStr leaves `found` whether or not the string types were ready. When they were
                // not, it adds nothing to the result.
                if (rc == 0 && PySet_Discard(found.get(), x) < 0) rc = -1;
            }
        }
        if (rc == 0) rc = DropResult(tab->_ReplaceTypingConstructs(self, found.get(), ctx));
        PyRtRef rest(rc == 0 ? PySequence_List(found.get()) : nullptr);
        if (rc == 0 && !rest) rc = -1;
        for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(rest.get()); ++i) {
            Single *s = AsSingle(PyList_GET_ITEM(rest.get(), i));
            int cls = s->vtab->IsClass(s);
            if (cls < 0) {
                rc = -1;
                break;
            }
            // Records that are not classes after the replacement are dropped, because a hint must
            // name a class to describe a value. A hint "Foo" that resolves to the class Foo thus
            // yields a single for an instance of Foo at the class's location.
            if (!cls) continue;
            PyRtRef defined(s->vtab->GetDefinedScopeName(s));
            PyRtRef inst(defined ? reinterpret_cast<PyObject *>(
                                       sd::CreateSingleResolvedForInstance(s->loc, defined.get()))
                                 : nullptr);
            if (!inst || PySet_Add(out.get(), inst.get()) < 0) rc = -1;
        }
    }
    if (rc < 0) {
        PyObject *type, *value, *tb;
        // The pending exception is set aside because discarding may compare terms, which must not
        // run with an error set. A failure of the discard itself is cleared, so the caller sees
        // the error that came first.
        PyErr_Fetch(&type, &value, &tb);
        if (PySet_Discard(terms, hint_term) < 0) PyRt_ClearError();
        PyErr_Restore(type, value, tb);
        return nullptr;
    }
    // On success there is no earlier error to protect, so a failed discard makes the whole call
    // fail.
    if (PySet_Discard(terms, hint_term) < 0) return nullptr;
    return out.release();
}

}  // namespace duvadera::inferencecore
