// Call trailers on the core: the union of what the special-cased types and
// the fitting callables give; what one callable's call evaluates to
// (instances, hinted or inferred returns, generator iterators, the built-in
// object.__new__ and super); and the defs a call of an object runs.
#include "duvadera/inferencecore/callmatch.h"
#include "duvadera/inferencecore/typingforms.h"

namespace duvadera::inferencecore {

namespace is = inferencestate;
namespace sd = symboldata;

namespace {

using Single = sd::CSingleResolvedInfo;

// Gives the core's callable support as a borrowed pointer; the core keeps the reference. The type
// is checked before the cast because the field is held as a plain object, and a mismatch returns
// null with an error set, so callers test only for null.
_CCallableSupport *CoreCallables(CInferenceCoreImpl *self) {
    PyObject *s = self->_fCallableSupport;
    if (!PyObject_TypeCheck(s, _CCallableSupport_Type))
        return PyRt_RaiseCannotConvert(s, _CCallableSupport_Type), nullptr;
    return reinterpret_cast<_CCallableSupport *>(s);
}

// Adds every item of `items` (stolen; any iterable) to the set `into`.
int AddAll(PyObject *into, PyObject *items) {
    // A null `items` is a call that failed with its error already set, so a caller can pass
    // another method's result straight in and test only this return value.
    if (!items) return -1;
    PyRtRef hold(items);
    return ForEachItem(items, [&](PyObject *x) { return PySet_Add(into, x); });
}

// The argument records of a call trailer, or None when the text cannot be
// parsed (an ordinary exception of the parse is dropped).
PyObject *TrailerArgs(PyObject *trailer) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(trailer);
    // Strips the parentheses: "(a, b)" has length 6, so characters 1 to 4 give "a, b". "()" and
    // anything shorter parse as empty text. The length is read without a type check, so the
    // trailer has to be a str by now.
    PyRtRef inner(n <= 2 ? PyUnicode_FromString("") : PyUnicode_Substring(trailer, 1, n - 1));
    PyObject *args = inner ? ParseArgs(inner.get(), 0) : nullptr;
    if (args) return args;
    // Errors outside Exception, such as KeyboardInterrupt, still propagate as null. Callers
    // therefore see three outcomes: a list of records, None for unusable text, and null for a
    // failure to pass on.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyRt_ClearError();
    return Py_NewRef(Py_None);
}

// What the value text of an argument record resolves to at the whole
// expression's place.
PyObject *ResolveArg(CInferenceCoreImpl *self, PyObject *arg, PyObject *ctx) {
    sd::CFullyScopedName *whole = WholeExpr(ctx);
    if (!whole) return nullptr;
    if (!PyObject_TypeCheck(arg, sd::CArgTextInfo_Type))
        return PyRt_RaiseCannotConvert(arg, sd::CArgTextInfo_Type), nullptr;
    // The argument's text carries no place of its own, so it borrows the location and scope of the
    // whole expression, which is where the call is written.
    PyRtRef term(sd::FullyScopedName(whole->loc, whole->scope_name,
                                     reinterpret_cast<sd::CArgTextInfo *>(arg)->value));
    return term ? ResolveWith(self, term.get(), ctx) : nullptr;
}

// What the built-in object.__new__(cls, ...) gives: the first argument is resolved and each class
// among its values yields an instance of that class. Later arguments are not looked at. With
// unparsable or missing arguments the answer is an empty tuple rather than a set, which suits the
// caller because AddAll takes any iterable.
PyObject *ObjectNewCall(CInferenceCoreImpl *self, PyObject *trailer, PyObject *ctx) {
    PyRtRef args(TrailerArgs(trailer));
    if (!args) return nullptr;
    if (!PyList_Check(args.get()) || PyList_GET_SIZE(args.get()) == 0) return PyTuple_New(0);
    PyRtRef classes(ResolveArg(self, PyList_GET_ITEM(args.get(), 0), ctx));
    PyRtRef out(classes ? PySet_New(nullptr) : nullptr);
    if (!out) return nullptr;
    if (ForEachItem(classes.get(), [&](PyObject *x) {
            Single *s = CheckedSingle(x);
            int cls = s ? s->vtab->IsClass(s) : -1;
            // Values that are not classes return 0 here and are skipped without failing the walk;
            // a negative result is an error and is passed on.
            if (cls <= 0) return cls;
            PyRtRef info(sd::UnpackClassInfo(s->ibytes));
            if (!info) return -1;
            if (!PyTuple_Check(info.get()) || PyTuple_GET_SIZE(info.get()) < 2)
                return PyRt_RaiseExpected("tuple", info.get()), -1;
            // The class name is rebuilt from the first two items of its unpacked info, the scope
            // name and its suffixes, because the instance record is made from a name and not from
            // the class record itself.
            PyRtRef name(sd::AppendScopeSuffixes(PyTuple_GET_ITEM(info.get(), 0),
                                                 PyTuple_GET_ITEM(info.get(), 1), Py_None));
            PyRtRef inst(name ? Obj(sd::CreateSingleResolvedForInstance(s->loc, name.get()))
                              : nullptr);
            return inst ? PySet_Add(out.get(), inst.get()) : -1;
        }) < 0)
        return nullptr;
    return out.release();
}

// What a call of the built-in super gives. It first settles on the starting classes, from the
// enclosing method when there are no arguments and otherwise from the first argument, and then
// answers with the immediate bases of those classes. Zero or two arguments give the bases as
// instances, one argument gives them as classes. A case that cannot be worked out ends in an empty
// set, not an error.
PyObject *SuperCall(CInferenceCoreImpl *self, PyObject *trailer, PyObject *ctx) {
    PyRtRef out(PySet_New(nullptr));
    PyRtRef args(out ? TrailerArgs(trailer) : nullptr);
    if (!args) return nullptr;
    // TrailerArgs gives None for text it cannot parse, so the list check covers that case along
    // with calls of three or more arguments.
    if (!PyList_Check(args.get()) || PyList_GET_SIZE(args.get()) > 2) return out.release();
    Py_ssize_t nargs = PyList_GET_SIZE(args.get());
    PyRtRef classes;
    if (nargs == 0) {
        sd::CLocationCache *lc = CoreLocCache(self);
        if (!lc) return nullptr;
        int major = lc->Table()->GetPythonMajorVersion(lc);
        // -1 can be a plain return value as well as the error signal, so only a pending exception
        // makes it a failure. A plain -1 then falls under the next test and gives no answer, as
        // Python 2 does, where super needs its arguments.
        if (major == -1 && PyErr_Occurred()) return nullptr;
        if (major <= 2) return out.release();
        sd::CFullyScopedName *whole = WholeExpr(ctx);
        if (!whole) return nullptr;
        PyObject *enclosing = whole->scope_name;
        // A bare super() means something only inside a class. A scope name with no '.' has no
        // enclosing scope to take a class from, so module-level code and plain top-level functions
        // stop here with an empty set.
        if (!PyUnicode_Check(enclosing) || PyUnicode_GET_LENGTH(enclosing) == 0 ||
            PyUnicode_FindChar(enclosing, '.', 0, PyUnicode_GET_LENGTH(enclosing), 1) < 0)
            return out.release();
        PyRtRef term(Obj(sd::FullyScopedForScopeName(whole->loc, enclosing)));
        PyRtRef scopes(term ? ResolveWith(self, term.get(), ctx) : nullptr);
        classes.reset(scopes ? PySet_New(nullptr) : nullptr);
        if (!classes) return nullptr;
        // Goes from method to class by name: the enclosing scope is resolved to its records, those
        // of kind 'm' or 'U' give their defined scope name, and the parent of that name is
        // resolved in turn to the class. Several definitions under one name can add several
        // classes, which the set merges.
        if (ForEachItem(scopes.get(), [&](PyObject *x) {
                Single *s = CheckedSingle(x);
                if (!s) return -1;
                if (s->kind != 'm' && s->kind != 'U') return 0;
                PyRtRef defined(s->vtab->GetDefinedScopeName(s));
                PyRtRef cls_scope(defined ? sd::ParentScopeName(defined.get()) : nullptr);
                PyRtRef cls_term(cls_scope
                                     ? Obj(sd::FullyScopedForScopeName(s->loc, cls_scope.get()))
                                     : nullptr);
                return cls_term ? AddAll(classes.get(), ResolveWith(self, cls_term.get(), ctx))
                                : -1;
            }) < 0)
            return nullptr;
    } else {
        // With one or two arguments the first names the class to start from. The second argument
        // is counted, since it decides between instances and classes, but its value is never
        // resolved.
        classes.reset(ResolveArg(self, PyList_GET_ITEM(args.get(), 0), ctx));
        if (!classes) return nullptr;
    }
    bool as_classes = nargs == 1;
    _CTypingGenericSupportImpl *typing = CoreTyping(self);
    // The details are asked for once for the whole set of classes, so the base list below belongs
    // to that combined answer and not to one class at a time.
    PyRtRef details(typing ? ImplTypingTable(typing)->GetClassDetails(typing, classes.get(), ctx)
                           : nullptr);
    if (!details) return nullptr;
    if (details.get() == Py_None) return out.release();
    if (!PyObject_TypeCheck(details.get(), CClassDetails_Type))
        return PyRt_RaiseCannotConvert(details.get(), CClassDetails_Type), nullptr;
    PyObject *bases = reinterpret_cast<CClassDetails *>(details.get())->fImmediateBaseList;
    if (bases == Py_None) return out.release();
    is::CInferContext *c = AsContext(ctx);
    if (ForEachItem(bases, [&](PyObject *pair) {
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2)
                return PyRt_RaiseExpected("tuple", pair), -1;
            PyObject *base = PyTuple_GET_ITEM(pair, 1);
            // A base that could not be resolved is stored as None. It adds nothing to the answer,
            // but the context is marked incomplete so that the result is not taken for the full
            // set; the walk then goes on to the other bases.
            if (base == Py_None)
                return DropResult(c->vtab->MarkIncompleteForUnresolvedBaseClass(c));
            if (!PyObject_TypeCheck(base, CClassDetails_Type))
                return PyRt_RaiseCannotConvert(base, CClassDetails_Type), -1;
            auto *bd = reinterpret_cast<CClassDetails *>(base);
            if (as_classes) return PySet_Add(out.get(), bd->fPrimarySingle);
            Single *primary = CheckedSingle(bd->fPrimarySingle);
            PyRtRef inst(primary ? Obj(sd::CreateSingleResolvedForInstance(primary->loc,
                                                                           bd->fDefinedScopeName))
                                 : nullptr);
            return inst ? PySet_Add(out.get(), inst.get()) : -1;
        }) < 0)
        return nullptr;
    return out.release();
}

// A call of a hint record reading Type[X] gives X as a hint of the same kind.
PyObject *TypeHintCall(Single *s) {
    Py_ssize_t skip = *sd::kPrefixLen, n = PyBytes_GET_SIZE(s->ibytes);
    // The start is clamped to the length, so a record shorter than the prefix gives empty text and
    // no read beyond the bytes.
    PyRtRef text(utf8text::AsStrFromPtr(PyBytes_AS_STRING(s->ibytes), n < skip ? n : skip, n));
    PyRtRef parts(text ? sd::SplitTrailers(text.get()) : nullptr);
    if (!parts) return nullptr;
    if (!PyList_Check(parts.get())) return PyTuple_New(0);
    PyObject *chosen = nullptr;
    // Looks for a part spelled "Type" or ".Type" directly followed by a bracketed part:
    // "Type[int]" splits into "Type" and "[int]". The loop does not stop at a match, so the last
    // such pair wins. The bound i + 1 keeps the look-ahead inside the list.
    for (Py_ssize_t i = 0; i + 1 < PyList_GET_SIZE(parts.get()); ++i) {
        PyObject *part = PyList_GET_ITEM(parts.get(), i);
        if (PyUnicode_CompareWithASCIIString(part, "Type") != 0 &&
            PyUnicode_CompareWithASCIIString(part, ".Type") != 0)
            continue;
        PyObject *next = PyList_GET_ITEM(parts.get(), i + 1);
        Py_ssize_t len = PyUnicode_GET_LENGTH(next);
        if (len >= 2 && PyUnicode_READ_CHAR(next, 0) == '[' &&
            PyUnicode_READ_CHAR(next, len - 1) == ']')
            chosen = next;
    }
    // Calling a value hinted with something other than Type[...] gives nothing here. Hints of
    // callables are answered earlier, by AddCallableHintReturns.
    if (!chosen) return PyTuple_New(0);
    // The new record is the old prefix plus the text between the brackets, so "Type[int]" becomes
    // "int" under the same prefix. Location, scope and conditional are carried over because the
    // names inside X have to be read where the original hint was written.
    PyRtRef prefix(s->vtab->Prefix(s));
    PyRtRef inner(prefix ? PyUnicode_Substring(chosen, 1, PyUnicode_GET_LENGTH(chosen) - 1)
                         : nullptr);
    PyRtRef utf8(inner ? utf8text::AsUtf8(inner.get(), nullptr) : nullptr);
    PyRtRef ibytes(utf8 ? PyNumber_Add(prefix.get(), utf8.get()) : nullptr);
    PyRtRef rec(
        ibytes ? Obj(sd::SingleResolvedInfo(ibytes.get(), s->loc, s->scope_name, s->conditional))
               : nullptr);
    if (!rec) return nullptr;
    PyObject *one = PyList_New(1);
    // PyList_SET_ITEM takes over the reference, so the record is released only once the list
    // exists; if the list fails, `rec` still frees it.
    if (one) PyList_SET_ITEM(one, 0, rec.release());
    return one;
}

// Whether the context's current step list ends with the resolution of
// `term` to `values`: then the values are the answer as they stand.
int IsRepeatedHintStep(PyObject *term, PyObject *values, PyObject *ctx) {
    // The values count as repeated only if each one is of kind 'y'; one of another kind settles
    // the question and ends the walk. An empty collection would pass this test, but the caller
    // asks only when there are values.
    int all_hints = 1;
    if (ForEachItem(values, [&](PyObject *x) {
            if (AsSingle(x)->kind == 'y') return 0;
            all_hints = 0;
            return 1;
        }) < 0)
        return -1;
    if (!all_hints) return 0;
    is::CInferContext *c = AsContext(ctx);
    PyRtRef steps(c->vtab->GetCurrentPartStepList(c));
    if (!steps) return -1;
    Py_ssize_t n = steps.get() == Py_None ? 0 : PyObject_Length(steps.get());
    if (n <= 0) return n < 0 ? -1 : 0;
    // A step is read as a sequence whose item 0 is the term and item 1 its values. Both must equal
    // the arguments, and only the last step is compared, so an earlier identical step does not
    // count.
    PyRtRef last(PySequence_GetItem(steps.get(), n - 1));
    PyRtRef first(last ? PySequence_GetItem(last.get(), 0) : nullptr);
    PyRtRef second(first ? PySequence_GetItem(last.get(), 1) : nullptr);
    if (!second) return -1;
    int same = PyObject_RichCompareBool(first.get(), term, Py_EQ);
    return same <= 0 ? same : PyObject_RichCompareBool(second.get(), values, Py_EQ);
}

// Whether an unpacked def info (or None) is an async def's: the scan puts
// "async" first among its decorator names.
int IsAsyncDef(PyObject *unpacked) {
    // The cast below is unchecked: the argument must be None or a def info whose type the caller
    // has already confirmed.
    if (unpacked == Py_None) return 0;
    PyObject *decorators = reinterpret_cast<sd::CDefInfo *>(unpacked)->decorators;
    if (decorators == Py_None) return 0;
    PyRtRef first(PySequence_GetItem(decorators, 0));
    if (!first) {
        // An empty decorator list shows up as IndexError and means a plain def. Other errors are
        // left set and reported as -1.
        if (!PyErr_ExceptionMatches(PyExc_IndexError)) return -1;
        PyRt_ClearError();
        return 0;
    }
    return PyUnicode_Check(first.get()) &&
           PyUnicode_CompareWithASCIIString(first.get(), "async") == 0;
}

// The inferred Generator (or AsyncGenerator) hint of a generator's yielded
// values.
PyObject *GeneratorRecord(CInferenceCoreImpl *self, PyObject *yielded, bool is_async) {
    sd::CLocationCache *lc = CoreLocCache(self);
    PyRtRef names(lc ? PySet_New(nullptr) : nullptr);
    if (!names) return nullptr;
    // Collects the class names of the yielded built-in instances. Other values add no name, and
    // the set folds repeats: yielding 1 and 2 leaves one name, while yielding 1 and "a" leaves
    // two.
    if (ForEachItem(yielded, [&](PyObject *x) {
            Single *s = AsSingle(x);
            int inst = s->vtab->IsInstance(s);
            int builtin = inst > 0 ? lc->Table()->IsBuiltinLoc(lc, s->loc) : inst;
            if (builtin <= 0) return builtin < 0 ? -1 : 0;
            PyRtRef name(s->vtab->GetClassNameOfInstance(s));
            if (!name) return -1;
            int empty = PyObject_Not(name.get());
            return empty < 0 ? -1 : empty ? 0 : PySet_Add(names.get(), name.get());
        }) < 0)
        return nullptr;
    PyRtRef element;
    // Exactly one name becomes the element type, with its scope suffixes cut off so that it reads
    // as a hint. No name, or several, falls back to Any.
    if (PySet_GET_SIZE(names.get()) == 1) {
        PyRtRef name(PySet_Pop(names.get()));
        PyRtRef split(name ? sd::SplitScopeNameFromSuffixes(name.get()) : nullptr);
        if (!split) return nullptr;
        element.reset(utf8text::AsUtf8(PyTuple_GET_ITEM(split.get(), 0), nullptr));
    } else {
        element.reset(Py_NewRef(*sd::kTypingModuleSymbolDotAny));
    }
    if (!element) return nullptr;
    // The hint is read in the typing module, where its names are plain:
    // the typing symbol in front of a name only means that module.
    const char *elem = PyBytes_AS_STRING(element.get());
    // `elem` points into the buffer of `element` and may be moved past the typing symbol, so
    // `element` has to stay alive until the hint bytes are formatted. The Any fallback starts with
    // that symbol and enters the hint as plain "Any".
    const char *dot = PyBytes_AS_STRING(*sd::kTypingModuleSymbolDot);
    size_t dot_len = static_cast<size_t>(PyBytes_GET_SIZE(*sd::kTypingModuleSymbolDot));
    if (strncmp(elem, dot, dot_len) == 0) elem += dot_len;
    PyRtRef typing_loc(lc->Table()->GetTypingLoc(lc));
    if (!typing_loc) return nullptr;
    // AsyncGenerator takes two parameters and Generator three. Only the yielded type is inferred;
    // the rest are Any. A def yielding ints gives "Generator[int, Any, Any]" after the inferred
    // prefix.
    PyRtRef ibytes(
        PyBytes_FromFormat(is_async ? "%sAsyncGenerator[%s, Any]" : "%sGenerator[%s, Any, Any]",
                           PyBytes_AS_STRING(*sd::kInferredTypeHintPrefix), elem));
    return ibytes ? Obj(sd::SingleResolvedInfo(ibytes.get(), typing_loc.get(),
                                               *sd::kModuleScopeName, Py_None))
                  : nullptr;
}

}  // namespace

// The base text and the subscript trailer of a hint `Base[...]`: 1, 0 when
// the hint is no single subscript of a name, -1 with an error.
static int SplitSubscriptedHint(PyObject *hint, PyRtRef *base, PyRtRef *subscripts) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(hint);
    Py_ssize_t open = PyUnicode_FindChar(hint, '[', 0, n, 1);
    if (open == -2) return -1;
    // Rejects hints without a bracket, with nothing before it, or with text after the closing one.
    // An empty hint finds no bracket and stops at the first test, before the read at n - 1.
    if (open <= 0 || PyUnicode_READ_CHAR(hint, n - 1) != ']') return 0;
    subscripts->reset(PyUnicode_Substring(hint, open, n));
    // The tail must be a single bracket group. "Callable[[int], str]" passes with the tail
    // "[[int], str]", whereas "A[x][y]" leaves "[x][y]", which splits in two and gives 0. On that
    // 0 `subscripts` is already filled, so callers may use the outputs only after a 1.
    PyRtRef trailers(*subscripts ? sd::SplitTrailers(subscripts->get()) : nullptr);
    if (!trailers) return -1;
    if (!PyList_Check(trailers.get()) || PyList_GET_SIZE(trailers.get()) != 1) return 0;
    base->reset(PyUnicode_Substring(hint, 0, open));
    return *base ? 1 : -1;
}

// What calling a value hinted `Callable[[params], R]` gives: R, as a return
// hint gives it. The typing form stands for nothing of its own (a record of
// it offers no names), so the call is read from the hint's last subscript.
// Only a hint whose base is spelled Callable is resolved to tell, as the
// special forms are recognised by the name written.
static int AddCallableHintReturns(CInferenceCoreImpl *self, PyObject *base, PyObject *ctx,
                                  PyObject *out) {
    // The loop resolves terms as it goes, so it walks a list copy; a change to `base` on the way
    // cannot upset the iteration.
    PyRtRef items(PySequence_List(base));
    if (!items) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *x = PyList_GET_ITEM(items.get(), i);
        if (!PyObject_TypeCheck(x, sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(x, sd::CSingleResolvedInfo_Type);
        Single *s = AsSingle(x);
        int hint = s->vtab->IsTypeHint(s);
        if (hint <= 0) {
            if (hint < 0) return -1;
            continue;
        }
        PyRtRef hint_bytes(s->vtab->GetTypeHintBytes(s));
        PyRtRef hint_text(hint_bytes ? utf8text::AsStr(hint_bytes.get(), nullptr) : nullptr);
        if (!hint_text) return -1;
        if (!PyUnicode_Check(hint_text.get())) continue;
        PyRtRef form, subscripts;
        int split = SplitSubscriptedHint(hint_text.get(), &form, &subscripts);
        if (split <= 0) {
            if (split < 0) return -1;
            continue;
        }
        PyObject *callable_name = PYRT_NAME("Callable");
        Py_ssize_t spelled = PyUnicode_Compare(form.get(), callable_name) == 0;
        // The dot is part of the suffix, so "typing.Callable" passes and "MyCallable" does not.
        if (!spelled)
            spelled = PyUnicode_Tailmatch(form.get(), PYRT_NAME(".Callable"), 0, PY_SSIZE_T_MAX, 1);
        if (spelled <= 0) {
            if (spelled < 0) return -1;
            continue;
        }
        // The spelling alone does not settle it, since a program may define its own class called
        // Callable. The base is resolved where the hint was written, and one result that is a
        // special form matching that name is enough.
        PyRtRef form_term(sd::FullyScopedName(s->loc, s->scope_name, form.get()));
        PyRtRef forms(form_term ? ResolveWith(self, form_term.get(), ctx) : nullptr);
        _CTypingGenericSupportImpl *t = forms ? CoreTyping(self) : nullptr;
        if (!t) return -1;
        bool is_callable = false;
        if (ForEachItem(forms.get(), [&](PyObject *f) {
                int special = ImplTypingTable(t)->base.IsSpecialForm(&t->base, f, nullptr);
                if (special > 0 && PyObject_TypeCheck(f, sd::CSingleResolvedInfo_Type))
                    special = AsSingle(f)->vtab->ClassNameMatches(AsSingle(f), callable_name);
                if (special > 0) is_callable = true;
                return special < 0 ? -1 : is_callable ? 1 : 0;
            }) < 0)
            return -1;
        if (!is_callable) continue;
        // For "[[int, str], bool]" the items are "[int, str]" and "bool", and the last is the
        // return type. With fewer than two items no return type is given, so the hint adds
        // nothing.
        PyRtRef parts(typingforms::SplitItems(subscripts.get()));
        if (!parts) return -1;
        if (!PyList_Check(parts.get()) || PyList_GET_SIZE(parts.get()) < 2) continue;
        PyObject *returns = PyList_GET_ITEM(parts.get(), PyList_GET_SIZE(parts.get()) - 1);
        // The return text is read in the scope of the hint's own record, not at the call, because
        // that is where its names have their meaning.
        PyRtRef term(sd::FullyScopedName(s->loc, s->scope_name, returns));
        if (!term ||
            AddAll(out, ImplTable(self)->_ResolveTypeHintTerm(self, term.get(), ctx, nullptr)) < 0)
            return -1;
    }
    return 0;
}

// Answers one call trailer on the values in `base`. The result is a new set joining three sources:
// the returns of Callable hints, the special-cased types, and each callable that fits the
// arguments, evaluated by _ResolveSingleCallable. A trailer that is not wrapped in parentheses
// gives an empty set; None or another type raises TypeError.
PyObject *CInferenceCoreImpl__ResolveCall(CInferenceCoreImpl *self, PyObject *base,
                                          PyObject *trailer, PyObject *ctx) {
    if (trailer == Py_None) {
        PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
        return nullptr;
    }
    if (!PyUnicode_Check(trailer)) return PyRt_RaiseExpected("str", trailer), nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(trailer);
    // The length test comes first because it guards both character reads; an empty trailer would
    // otherwise be read at index -1.
    if (n < 2 || PyUnicode_READ_CHAR(trailer, 0) != '(' ||
        PyUnicode_READ_CHAR(trailer, n - 1) != ')')
        return PySet_New(nullptr);
    auto *tab = ImplTable(self);
    PyRtRef out(PySet_New(nullptr));
    // A callable's hint goes with the typing constructs: its returns first.
    if (!out || AddCallableHintReturns(self, base, ctx, out.get()) < 0) return nullptr;
    // Called only for its effect on `base`, as its result is dropped. The Callable hints must have
    // been read before this, and both the special cases and the matching below work on `base` as
    // it stands afterwards.
    if (DropResult(tab->_ReplaceTypingConstructs(self, base, ctx)) < 0) return nullptr;
    specialforms::CSpecialCasedTypesSupport *special = CoreSpecialCased(self);
    if (!special) return nullptr;
    PyObject *special_answer = SpecialCasedTable(special)->ResolveCall(special, base, trailer, ctx);
    if (AddAnswer(out.get(), special_answer) < 0) return nullptr;
    _CCallableSupport *callables = CoreCallables(self);
    PyRtRef matched(
        callables ? CallTable(callables)->FindMatchingCallables(callables, base, trailer, 1, ctx)
                  : nullptr);
    if (!matched) return nullptr;
    // One callable's answer may be a set, a list or an empty tuple; AddAll takes them alike, and a
    // null answer ends the whole call with its error.
    if (ForEachItem(matched.get(), [&](PyObject *x) {
            return AddAll(out.get(), tab->_ResolveSingleCallable(self, x, trailer, ctx));
        }) < 0)
        return nullptr;
    return out.release();
}

// Handles a method whose first parameter and return carry the same hint, as in `def copy(self: T)
// -> T`: calling it gives an instance of the class the record's scope names, instead of resolving
// T. Returns a set with that one instance, None when the pattern does not apply, or null with an
// error. `unpacked` may be null, and the def info is then fetched here; a caller that passes it
// must not pass None.
PyObject *SelfTypedReturn(CInferenceCoreImpl *self, PyObject *def, PyObject *unpacked,
                          bool getter) {
    Single *s = AsSingle(def);
    // Records of kind 'm' qualify in either mode; kind 'U' only when the caller asks with
    // `getter`.
    if (s->kind != 'm' && !(getter && s->kind == 'U')) Py_RETURN_NONE;
    PyRtRef info_hold;
    if (!unpacked) {
        _CCallableSupport *callables = CoreCallables(self);
        info_hold.reset(callables ? CallTable(callables)->GetUnpackedDefInfo(callables, def)
                                  : nullptr);
        // Releasing the holder covers both outcomes: null passes the error on, and None says there
        // is no def info to compare.
        if (!info_hold || info_hold.get() == Py_None) return info_hold.release();
        unpacked = info_hold.get();
    }
    if (!PyObject_TypeCheck(unpacked, sd::CDefInfo_Type))
        return PyRt_RaiseCannotConvert(unpacked, sd::CDefInfo_Type), nullptr;
    auto *info = reinterpret_cast<sd::CDefInfo *>(unpacked);
    if (info->return_hint == Py_None || !PyList_Check(info->arg_info_list) ||
        PyList_GET_SIZE(info->arg_info_list) == 0)
        Py_RETURN_NONE;
    PyObject *first = PyList_GET_ITEM(info->arg_info_list, 0);
    if (!PyObject_TypeCheck(first, sd::CArgTextInfo_Type))
        return PyRt_RaiseCannotConvert(first, sd::CArgTextInfo_Type), nullptr;
    auto *arg = reinterpret_cast<sd::CArgTextInfo *>(first);
    // A first parameter that has a prefix or lacks a hint cannot tie the return to the receiver,
    // so ordinary hint resolution takes over.
    if (arg->prefix != Py_None || arg->type_hint == Py_None) Py_RETURN_NONE;
    int same = PyObject_RichCompareBool(arg->type_hint, info->return_hint, Py_EQ);
    if (same <= 0) return same < 0 ? nullptr : Py_NewRef(Py_None);
    // The method's scope may be written as a class or as an instance of it. An instance scope is
    // turned back into its class name first, as the instance record is built from a class name. -2
    // is the error value here, apart from yes and no.
    int inst_scope = sd::IsInstanceScope(s->scope_name);
    if (inst_scope == -2) return nullptr;
    PyRtRef cls(inst_scope ? sd::GetClassForInstanceName(s->scope_name) : Py_NewRef(s->scope_name));
    PyRtRef inst(
        cls ? reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForInstance(s->loc, cls.get()))
            : nullptr);
    PyRtRef out(inst ? PySet_New(nullptr) : nullptr);
    if (!out || PySet_Add(out.get(), inst.get()) < 0) return nullptr;
    return out.release();
}

// Evaluates a call of one callable, stopping at the first rule that settles it: a type hint, the
// built-ins object.__new__ and super, a specialised generic class, a declared return hint, and
// last the values inferred from the body. The inferred path looks at returns, then at yields, and
// finishes with the typing primitives. The result is an iterable that may be an empty tuple, or
// null with an error.
PyObject *CInferenceCoreImpl__ResolveSingleCallable(CInferenceCoreImpl *self, PyObject *call_info,
                                                    PyObject *trailer, PyObject *ctx) {
    Single *s = CheckedSingle(call_info);
    if (!s) return nullptr;
    if (!PyUnicode_Check(trailer)) return PyRt_RaiseExpected("str", trailer), nullptr;
    int hint = s->vtab->IsTypeHint(s);
    if (hint < 0) return nullptr;
    if (hint) return TypeHintCall(s);
    int cls = s->vtab->IsClass(s);
    // IsDef is asked only when IsClass says no, so at most one of the two is positive. An error
    // from IsClass also skips it and is caught on the next line.
    int def = cls ? 0 : s->vtab->IsDef(s);
    if (cls < 0 || def < 0) return nullptr;
    if (!cls && !def) return PyTuple_New(0);
    PyRtRef defined(s->vtab->GetDefinedScopeName(s));
    if (!defined) return nullptr;
    if (!PyUnicode_Check(defined.get())) return PyRt_RaiseExpected("str", defined.get()), nullptr;
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return nullptr;
    int builtin = lc->Table()->IsBuiltinLoc(lc, s->loc);
    if (builtin < 0) return nullptr;
    if (builtin) {
        // Both built-ins depend on the argument values, which no return hint could express. The
        // first is an exact match on the scope name; the second tests a prefix, so names defined
        // inside super are handled the same way.
        if (PyUnicode_CompareWithASCIIString(defined.get(), "object|0|.__new__|0|") == 0)
            return ObjectNewCall(self, trailer, ctx);
        Py_ssize_t is_super =
            PyUnicode_Tailmatch(defined.get(), PYRT_NAME("super|"), 0, PY_SSIZE_T_MAX, -1);
        if (is_super < 0) return nullptr;
        if (is_super) return SuperCall(self, trailer, ctx);
    }
    // A generic class its constructor's arguments specialise.
    if (cls) {
        _CCallableSupport *callables = CoreCallables(self);
        PyRtRef specialised(
            callables ? ConstructorSpecialisedInstances(callables, call_info, trailer, ctx)
                      : nullptr);
        // None means that the arguments specialise nothing, and the ordinary path continues. One
        // release serves both a real answer and a null error.
        if (!specialised || specialised.get() != Py_None) return specialised.release();
    }
    // Noted apart from the read of the function's scope: a scan that passes
    // the value on to another call depends on this read alone of the callee
    // (its return hint is an entry of its scope too). A class's call gives
    // its instances, whatever its body holds.
    if (def && PyObject_TypeCheck(ctx, is::CInferContext_Type)) {
        is::CInferContext *c = AsContext(ctx);
        PyRtRef read(sd::ReturnRead(defined.get()));
        if (!read || DropResult(c->vtab->AddScopeSeen(c, s->loc, read.get())) < 0) return nullptr;
    }
    _CCallableSupport *callables = CoreCallables(self);
    PyRtRef unpacked(callables ? CallTable(callables)->GetUnpackedDefInfo(callables, call_info)
                               : nullptr);
    if (!unpacked) return nullptr;
    if (unpacked.get() != Py_None) {
        if (!PyObject_TypeCheck(unpacked.get(), sd::CDefInfo_Type))
            return PyRt_RaiseCannotConvert(unpacked.get(), sd::CDefInfo_Type), nullptr;
        PyObject *return_hint = reinterpret_cast<sd::CDefInfo *>(unpacked.get())->return_hint;
        if (return_hint != Py_None) {
            // A declared return hint is final: whichever branch answers, the body's returns and
            // yields are not consulted. The self-typed pattern goes first because resolving its
            // type variable as an ordinary hint would lose the receiver's class.
            PyRtRef own(SelfTypedReturn(self, call_info, unpacked.get(), false));
            if (!own || own.get() != Py_None) return own.release();
            PyRtRef term(sd::FullyScopedName(s->loc, s->scope_name, return_hint));
            return term ? ImplTable(self)->_ResolveTypeHintTerm(self, term.get(), ctx, nullptr)
                        : nullptr;
        }
    }
    PyRtRef out(PySet_New(nullptr));
    // "return" is looked up like a name inside the callable's own scope, and its resolution is
    // what the call gives when there is no hint.
    PyRtRef return_term(out ? sd::FullyScopedName(s->loc, defined.get(), PYRT_NAME("return"))
                            : nullptr);
    PyRtRef values(return_term ? ResolveWith(self, return_term.get(), ctx) : nullptr);
    if (!values) return nullptr;
    if (!PySet_Check(values.get())) return PyRt_RaiseExpected("set", values.get()), nullptr;
    if (PySet_GET_SIZE(values.get()) > 0) {
        // The comparison has to come before the typing constructs are replaced, since that step
        // can alter `values` and they would no longer match the recorded ones. When it matches,
        // the values are returned at once, without the yield and typing-primitive steps.
        int shortcut = IsRepeatedHintStep(return_term.get(), values.get(), ctx);
        if (shortcut < 0 ||
            DropResult(ImplTable(self)->_ReplaceTypingConstructs(self, values.get(), ctx)) < 0)
            return nullptr;
        if (shortcut) return _PySet_Update(out.get(), values.get()) < 0 ? nullptr : out.release();
    }
    // Calling a generator gives an iterator, not its return values. Once there are yields, `out`
    // holds only the generator record and `values` is left out of the answer.
    if (IsDefLetter(s->kind)) {
        PyRtRef yield_term(sd::FullyScopedName(s->loc, defined.get(), PYRT_NAME("yield")));
        PyRtRef yielded(yield_term ? ResolveWith(self, yield_term.get(), ctx) : nullptr);
        if (!yielded) return nullptr;
        if (PyObject_Length(yielded.get()) > 0) {
            int is_async = IsAsyncDef(unpacked.get());
            if (is_async < 0) return nullptr;
            PyRtRef rec(GeneratorRecord(self, yielded.get(), is_async));
            if (!rec || PySet_Add(out.get(), rec.get()) < 0) return nullptr;
            return out.release();
        }
        // A failed length call gives -1, which looks like "no yields" to the test above; this
        // check keeps that error from being lost.
        if (PyErr_Occurred()) return nullptr;
    }
    if (_PySet_Update(out.get(), values.get()) < 0) return nullptr;
    _CTypingGenericSupportImpl *typing = CoreTyping(self);
    sd::CFullyScopedName *whole = typing ? WholeExpr(ctx) : nullptr;
    if (!whole) return nullptr;
    // These answers are added to the inferred values rather than replacing them, and they are
    // asked for even when the body gave none.
    PyObject *primitive = ImplTypingTable(typing)->GetResolvedForTypingPrimitiveCall(
        typing, call_info, trailer, whole->loc, whole->scope_name, ctx);
    if (AddAnswer(out.get(), primitive) < 0) return nullptr;
    return out.release();
}

// Finds the defs that run when the given objects are called, as a dict from each def record to the
// object that leads to it. A def stands for itself with its overloads; a class stands for its
// __init__ and __new__. For a class C with its own __init__ and the built-in object's __new__, the
// default result maps C's __init__ to C.
PyObject *CInferenceCoreImpl_GetDefsInvokedWhenCalled(
    CInferenceCoreImpl *self, PyObject *obj_resolved,
    const CInferenceCoreImpl_GetDefsInvokedWhenCalled_opt *opt) {
    // `n` says how many optional arguments were really passed, so a field is read only when `n`
    // covers it. The defaults are to leave out object's own methods and to start a new context.
    int include_base_object = opt && opt->n > 0 ? opt->include_base_object : 0;
    PyObject *given = opt && opt->n > 1 ? opt->ctx : Py_None;
    PyRtRef ctx;
    if (given == Py_None) {
        ctx.reset(ImplTable(self)->base.NewContext(&self->base, 0, nullptr));
        if (!ctx) return nullptr;
    } else {
        ctx.reset(Py_NewRef(given));
    }
    _CCallableSupport *callables = CoreCallables(self);
    sd::CLocationCache *lc = callables ? CoreLocCache(self) : nullptr;
    PyRtRef out(lc ? PyDict_New() : nullptr);
    if (!out) return nullptr;
    // Maps the def_single of every overload of `def` to `caller`.
    auto add_overloads = [&](PyObject *def, PyObject *caller) {
        // The lookup takes a collection, so the single def is wrapped in a set. If the same def is
        // reached through two objects, the later one replaces the earlier as its value.
        PyRtRef one(PySet_New(nullptr));
        if (!one || PySet_Add(one.get(), def) < 0) return -1;
        PyRtRef groups(CallTable(callables)->FindOverloadGroups(callables, one.get(), ctx.get()));
        if (!groups) return -1;
        return ForEachItem(groups.get(), [&](PyObject *group) {
            PyRtRef list(PyObject_GetAttr(group, PYRT_NAME("overload_list")));
            if (!list) return -1;
            return ForEachItem(list.get(), [&](PyObject *ov) {
                PyRtRef single(PyObject_GetAttr(ov, PYRT_NAME("def_single")));
                return single ? PyDict_SetItem(out.get(), single.get(), caller) : -1;
            });
        });
    };
    PyObject *constructors[] = {PYRT_NAME(".__init__"), PYRT_NAME(".__new__")};
    if (ForEachItem(obj_resolved, [&](PyObject *x) {
            // An item of the wrong type fails the whole call with the AttributeError that Python
            // gives for a missing method; it is not skipped.
            if (!PyObject_TypeCheck(x, sd::CSingleResolvedInfo_Type)) {
                PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'IsDef'",
                             Py_TYPE(x)->tp_name);
                return -1;
            }
            Single *s = AsSingle(x);
            int def = s->vtab->IsDef(s);
            if (def < 0) return -1;
            if (def) return add_overloads(x, x);
            int cls = s->vtab->IsClass(s);
            if (cls <= 0) return cls;
            PyRtRef defined(s->vtab->GetDefinedScopeName(s));
            // The constructors are looked up in the scope of an instance of the class, and both
            // names are tried, since a class can define both and a call then runs both.
            PyRtRef inst(defined ? sd::GetInstanceNameForClass(defined.get()) : nullptr);
            if (!inst) return -1;
            for (PyObject *name : constructors) {
                PyRtRef term(sd::FullyScopedName(s->loc, inst.get(), name));
                PyRtRef found(term ? ResolveWith(self, term.get(), ctx.get()) : nullptr);
                if (!found) return -1;
                if (ForEachItem(found.get(), [&](PyObject *r) {
                        Single *rs = CheckedSingle(r);
                        int rdef = rs ? rs->vtab->IsDef(rs) : -1;
                        if (rdef <= 0) return rdef;
                        // Leaves out the methods of the built-in object unless they are asked for.
                        // Both the location and the "object|" scope prefix must match, so a class
                        // named object in the program's own code is kept.
                        if (!include_base_object) {
                            int builtin = lc->Table()->IsBuiltinLoc(lc, rs->loc);
                            if (builtin < 0) return -1;
                            if (builtin && PyUnicode_Check(rs->scope_name) &&
                                PyUnicode_Tailmatch(rs->scope_name, PYRT_NAME("object|"), 0,
                                                    PY_SSIZE_T_MAX, -1) == 1)
                                return 0;
                        }
                        // The value is the class `x` and not the constructor `r`, so a caller can
                        // tell which of its objects led to the def.
                        return add_overloads(r, x);
                    }) < 0)
                    return -1;
            }
            return 0;
        }) < 0)
        return nullptr;
    return out.release();
}

}  // namespace duvadera::inferencecore
