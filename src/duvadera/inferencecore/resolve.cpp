// Resolve: the guarded, cached entry of expression resolution, and its
// pipeline: the term normalised, union hints split, the first part and each
// trailer handed to their operations inside the context's step brackets.
#include <vector>

#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;
namespace is = inferencestate;
namespace sd = symboldata;

namespace {

// The cache is kept in a plain object field, so its type is checked before the cast. The pointer
// returned is borrowed from self, and null means that an error has been raised.
is::CContextAwareCache *ResultCache(CInferenceCoreImpl *self) {
    PyObject *o = self->_fResolvedCache;
    if (!PyObject_TypeCheck(o, is::CContextAwareCache_Type))
        return PyRt_RaiseCannotConvert(o, is::CContextAwareCache_Type), nullptr;
    return reinterpret_cast<is::CContextAwareCache *>(o);
}
// The vtab pointer sits in the base part of the object and is typed for the base, so the cache's
// own slots need this cast. It holds only for a pointer that has passed the check in ResultCache.
const is::CContextAwareCache_Table *CacheTable(is::CContextAwareCache *c) {
    return reinterpret_cast<const is::CContextAwareCache_Table *>(c->base.vtab);
}

// Logs `format % args` on the context when its logging is on.
int LogIf(is::CInferContext *ctx, const char *format, PyObject *args) {
    if (!ctx->fLoggingEnabled) return 0;
    PyRtRef text(PyUnicode_FromString(format));
    if (!text) return -1;
    const is::CInferContext_Log_opt opt = {1, args};
    return DropResult(ctx->vtab->Log(ctx, text.get(), &opt));
}
int LogIf1(is::CInferContext *ctx, const char *format, PyObject *a) {
    // The flag is tested here as well as in LogIf, so that with logging off no argument tuple is
    // built.
    if (!ctx->fLoggingEnabled) return 0;
    PyRtRef args(PyTuple_Pack(1, a));
    return args ? LogIf(ctx, format, args.get()) : -1;
}
int LogIf2(is::CInferContext *ctx, const char *format, PyObject *a, PyObject *b) {
    if (!ctx->fLoggingEnabled) return 0;
    PyRtRef args(PyTuple_Pack(2, a, b));
    return args ? LogIf(ctx, format, args.get()) : -1;
}

// NoteModuleNameRead of a term resolved.
int NoteTermRead(is::CInferContext *ctx, PyObject *term, PyObject *resolved) {
    if (!ctx->fNoteNamesRead || !PyObject_TypeCheck(term, sd::CFullyScopedName_Type)) return 0;
    auto *t = reinterpret_cast<sd::CFullyScopedName *>(term);
    return NoteModuleNameRead(ctx, t->loc, t->scope_name, t->name, resolved);
}

// Ends a working context however the request ended; keeps the first error.
int Finish(is::CInferContext *ctx, int rc) {
    return GiveBackIter(ctx, rc);
}

}  // namespace

namespace {

// Whether a value among `resolved` is other than a def, class or module:
// those a name is bound to by a statement of its module (`y = 3`, `y = x`).
// A def's, class's or module's name gives the scope it defines, and reading
// an argument looks up many of those on its way (bases, hints).
int HoldsBoundValue(PyObject *resolved) {
    if (!PyAnySet_Check(resolved)) return 0;
    if (PySet_GET_SIZE(resolved) == 0) return 1;
    PyRtRef it(PyObject_GetIter(resolved));
    if (!it) return -1;
    while (PyRtRef item{PyIter_Next(it.get())}) {
        if (!PyObject_TypeCheck(item.get(), sd::CSingleResolvedInfo_Type)) return 1;
        auto *r = reinterpret_cast<sd::CSingleResolvedInfo *>(item.get());
        int scope = r->vtab->IsDef(r);
        if (scope == 0) scope = r->vtab->IsClass(r);
        if (scope == 0) scope = r->vtab->IsModule(r);
        if (scope <= 0) return scope < 0 ? -1 : 1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

}  // namespace

// Found in the cache or not, the name is read. A name of the module's own
// (`y`) or its attribute trailer (`.y`, as an import of it asks for it).
int NoteModuleNameRead(is::CInferContext *ctx, PyObject *loc, PyObject *scope, PyObject *name,
                       PyObject *resolved) {
    if (!ctx->fNoteNamesRead) return 0;
    if (!PyUnicode_Check(name)) return 0;
    int module = sd::IsTopLevelModuleScope(scope);
    if (module <= 0) return module;
    Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    Py_ssize_t start = n > 0 && PyUnicode_READ_CHAR(name, 0) == '.' ? 1 : 0;
    PyRtRef bare(PyUnicode_Substring(name, start, n));
    if (!bare) return -1;
    if (!PyUnicode_IsIdentifier(bare.get())) return 0;
    const int value = is::kNoteValueTerms | is::kNoteValueWhole;
    if ((ctx->fNoteNamesRead & value) != value) {
        int bound = HoldsBoundValue(resolved);
        if (bound <= 0) return bound;
    }
    PyRtRef read(sd::ArgEntryRead(scope, bare.get()));
    return read ? DropResult(ctx->vtab->AddScopeSeen(ctx, loc, read.get())) : -1;
}

PyObject *CInferenceCoreImpl_Resolve(CInferenceCore *core, PyObject *term, int,
                                     const CInferenceCore_Resolve_opt *opt) {
    auto *self = reinterpret_cast<CInferenceCoreImpl *>(core);
    PyObject *ctx_arg = opt && opt->n > 0 ? opt->ctx : Py_None;
    ++self->_fResolveCount;
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return nullptr;
    PyRtRef builtins(lc->GetBuiltinLoc());
    if (!builtins) return nullptr;
    if (builtins.get() == Py_None) {
        if (PrintLine(PyUnicode_FromString("Resolve() called when builtins loc is None\n")) < 0)
            return nullptr;
        // Nobody keeps the empty answer as final.
        if (ctx_arg != Py_None && PyObject_TypeCheck(ctx_arg, is::CInferContext_Type)) {
            is::CInferContext *c = AsContext(ctx_arg);
            PyRtRef reason(PyObject_GetAttr(ctx_arg, PYRT_NAME("kCannotScan")));
            if (!reason || DropResult(c->vtab->MarkAsIncomplete(c, reason.get(), nullptr)) < 0)
                return nullptr;
        }
        return PySet_New(nullptr);
    }
    is::CInferContext *caller = nullptr;
    if (ctx_arg != Py_None) {
        if (!PyObject_TypeCheck(ctx_arg, is::CInferContext_Type)) {
            PyErr_Format(PyExc_TypeError, "ctx must be a inferencestate.CInferContext, not %R",
                         ctx_arg);
            return nullptr;
        }
        caller = AsContext(ctx_arg);
        if (caller->abandoned) return PySet_New(nullptr);
        int looked_for = PySet_Check(caller->fTermsLookedFor)
                             ? PySet_Contains(caller->fTermsLookedFor, term)
                             : PySequence_Contains(caller->fTermsLookedFor, term);
        if (looked_for < 0) return nullptr;
        if (looked_for) {
            if (DropResult(caller->vtab->MarkIncompleteForRecursiveInference(caller, term)) < 0)
                return nullptr;
            return PySet_New(nullptr);
        }
    }
    is::CContextAwareCache *cache = ResultCache(self);
    if (!cache) return nullptr;
    if (!caller || !caller->fIgnoreCache) {
        PyRtRef hit(CacheTable(cache)->FindCachedResult(cache, term, ctx_arg));
        if (!hit) return nullptr;
        if (hit.get() == Py_None) {
            if (self->_fDbgLogCacheMisses) {
                int seen = PySet_Check(self->_fDbgTermsResolved)
                               ? PySet_Contains(self->_fDbgTermsResolved, term)
                               : 0;
                if (seen < 0) return nullptr;
                if (seen && PrintLine(PyUnicode_FromFormat("Cache miss: %R\n", term)) < 0)
                    return nullptr;
            }
        } else {
            if (caller && (LogIf1(caller, "  Resolving: %r", term) < 0 ||
                           LogIf1(caller, "  Returning cached resolved: %r", hit.get()) < 0 ||
                           NoteTermRead(caller, term, hit.get()) < 0))
                return nullptr;
            return PySet_New(hit.get());
        }
    }
    PyRtRef work;
    if (!caller) {
        work.reset(ImplTable(self)->base.NewContext(core, 0, nullptr));
    } else {
        int late = caller->vtab->OutOfTime(caller);
        if (late < 0) return nullptr;
        if (late) return PySet_New(nullptr);
        Py_ssize_t terms = PyObject_Size(caller->fTermsLookedFor);
        if (terms < 0) return nullptr;
        if (terms >= caller->fMaxTermsToLookFor) {
            if (DropResult(caller->vtab->MarkIncompleteForTooManyTerms(caller)) < 0) return nullptr;
            return PySet_New(nullptr);
        }
        work.reset(caller->vtab->SubContext(caller, nullptr));
    }
    if (!work) return nullptr;
    if (!PyObject_TypeCheck(work.get(), is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(work.get(), is::CInferContext_Type), nullptr;
    is::CInferContext *w = AsContext(work.get());
    if (caller && (caller->fNoteNamesRead & is::kNoteValueTerms))
        w->fNoteNamesRead |= is::kNoteValueWhole;
    // The working context goes back to its pool on every way out.
    if (DropResult(w->vtab->SetWholeExpr(w, term, 1)) < 0 || LogIf1(w, "Resolving: %r", term) < 0 ||
        DropResult(w->vtab->IncreaseLogIndent(w)) < 0)
        return Finish(w, -1), nullptr;
    PyRtRef result(ImplTable(self)->_ResolveImpl(self, term, work.get()));
    if (DropResult(w->vtab->DecreaseLogIndent(w)) < 0 || !result) return Finish(w, -1), nullptr;
    if (!PySet_Check(result.get()))
        return PyRt_RaiseExpected("set", result.get()), Finish(w, -1), nullptr;
    PyObject *steps_list = w->_fResolutionStepList;
    PyRtRef steps(steps_list == Py_None || !steps_list ? PyTuple_New(0)
                                                       : PySequence_Tuple(steps_list));
    if (!steps) return Finish(w, -1), nullptr;
    if (caller) {
        const is::CInferContext_AddResolutionStep_opt so = {1, steps.get()};
        if (DropResult(caller->vtab->AddResolutionStep(caller, term, result.get(), &so)) < 0)
            return Finish(w, -1), nullptr;
    }
    if (w->fIncomplete) {
        ++self->_fIncompleteResolveCount;
        if (self->_fDbgLogCacheMisses || w->fLoggingEnabled) {
            PyRtRef text(
                PyUnicode_FromFormat("Resolve incomplete: %R: %R", w->fReasonIncomplete, term));
            if (!text) return Finish(w, -1), nullptr;
            if (self->_fDbgLogCacheMisses &&
                PrintLine(PyUnicode_FromFormat("%U\n", text.get())) < 0)
                return Finish(w, -1), nullptr;
            if (w->fLoggingEnabled && DropResult(w->vtab->Log(w, text.get(), nullptr)) < 0)
                return Finish(w, -1), nullptr;
        }
    }
    PyRtRef frozen(PyFrozenSet_New(result.get()));
    if (!frozen || DropResult(CacheTable(cache)->StoreCachedResult(cache, term, frozen.get(),
                                                                   work.get(), nullptr)) < 0)
        return Finish(w, -1), nullptr;
    if ((self->_fDbgSaveAllTermsResolved || self->_fDbgLogCacheMisses) &&
        PySet_Check(self->_fDbgTermsResolved) && PySet_Add(self->_fDbgTermsResolved, term) < 0)
        return Finish(w, -1), nullptr;
    if (LogIf2(w, "Returning resolved: %r for %r", result.get(), term) < 0)
        return Finish(w, -1), nullptr;
    if (Finish(w, 0) < 0 || (caller && NoteTermRead(caller, term, result.get()) < 0))
        return nullptr;
    return result.release();
}

// ---------------------------------------------------------------------------
// The pipeline

namespace {

// Gives a set with one record that stands for the module itself at loc. Py_CLEAR turns a failed
// add into a null return.
PyObject *ModuleRecordSet(PyObject *loc) {
    PyRtRef single(reinterpret_cast<PyObject *>(
        sd::SingleResolvedInfo(*sd::kModulePrefix, loc, *sd::kModuleScopeName, Py_None)));
    if (!single) return nullptr;
    PyObject *set = PySet_New(nullptr);
    if (set && PySet_Add(set, single.get()) < 0) Py_CLEAR(set);
    return set;
}

// The kind letter of a name written as info bytes ('!' without one).
char NameKind(PyObject *name) {
    // The letter counts only directly after a leading colon: a name starting with ":a" gives 'a',
    // while "x.y" gives '!'.
    Py_ssize_t n;
    const char *s = PyUnicode_AsUTF8AndSize(name, &n);
    if (s && n >= 2 && s[0] == ':' && s[1] != '\0') return s[1];
    // The conversion fails on text that has no UTF-8 form, such as a lone surrogate. Such a name
    // counts as having no kind, so the error must not stay set.
    PyRt_ClearError();
    return '!';
}

// The labels of a chain's parts are texts of their own, one per prefix, so
// their total length grows with the square of the chain's: past this many
// characters the remaining parts are labelled with the whole term, which
// keeps the walk linear in the chain's length.
constexpr Py_ssize_t kMaxSubTermLabelChars = 1 << 20;

// The sub-term of part i: the term itself for the last part, else the whole
// expression's place with the parts so far. `prefix` holds the text of the
// parts before i (NULL once the labels' budget is spent, then the term itself
// labels the part) and `spent` the characters labelled so far.
PyObject *SubTerm(is::CInferContext *ctx, PyObject *term, PyObject *parts, Py_ssize_t i,
                  PyRtRef *prefix, Py_ssize_t *spent) {
    // For the parts "a", ".b" and "(c)" the labels are "a", "a.b" and then the term itself.
    Py_ssize_t n = PyList_GET_SIZE(parts);
    if (i == n - 1 || !*prefix) return Py_NewRef(term);
    PyObject *part = PyList_GET_ITEM(parts, i);
    Py_ssize_t len = PyUnicode_GET_LENGTH(prefix->get()) + PyUnicode_GET_LENGTH(part);
    // Tested before the text is joined, so a label over the budget is never built. With parts of
    // 10 characters the labels are 10, 20, 30 and so on: 457 of them total 1,046,530 characters,
    // and the 458th would pass 1,048,576. From then on the null prefix sends each later part to
    // the early return above.
    if (*spent + len > kMaxSubTermLabelChars) {
        prefix->reset();
        return Py_NewRef(term);
    }
    prefix->reset(PyUnicode_Concat(prefix->get(), part));
    if (!*prefix) return nullptr;
    *spent += len;
    // The text comes from the prefix, but the location and scope come from the context's whole
    // expression, not from term.
    PyObject *whole = ctx->fWholeExpr;
    if (!PyObject_TypeCheck(whole, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(whole, sd::CFullyScopedName_Type), nullptr;
    auto *w = reinterpret_cast<sd::CFullyScopedName *>(whole);
    return sd::FullyScopedName(w->loc, w->scope_name, prefix->get());
}

// One part of the walk: the first part, or a trailer on the set so far.
PyObject *ResolvePart(CInferenceCoreImpl *self, PyObject *part, PyObject *so_far, PyObject *ctx) {
    // None marks the first part. An empty set would not do as the marker, since it is a real
    // result.
    auto *tab = ImplTable(self);
    if (so_far == Py_None) return tab->_ResolveInitialPart(self, part, ctx);
    // An empty part has no first character to read. It maps to 0 and, like an unknown trailer,
    // falls to the default, which gives an empty set.
    switch (PyUnicode_GET_LENGTH(part) ? PyUnicode_READ_CHAR(part, 0) : 0) {
    case '.':
        return tab->_ResolveGetAttr(self, so_far, part, ctx);
    case '(':
        return tab->_ResolveCall(self, so_far, part, ctx);
    case '[':
        return tab->_ResolveGetItem(self, so_far, part, ctx);
    default:
        return PySet_New(nullptr);
    }
}

// Redundant parentheses around the whole text, peeled in one pass: the
// brackets are matched once (string literals skipped), then pairs come off
// from the outside while the first one closes at the end, holds no
// top-level comma (a tuple literal) and holds more than white space.
// 1 with `name` replaced, 0 when nothing came off, -1 on error.
int PeelParentheses(PyRtRef *name) {
    // All positions here are UTF-8 byte offsets, not character indexes. In "((a.b))" the bracket
    // at 0 closes at 6 and the one at 1 closes at 5, so both pairs come off and "a.b" is left. In
    // "(a)(b)" the first closes at 2 rather than 5, so nothing comes off.
    Py_ssize_t n;
    const char *s = PyUnicode_AsUTF8AndSize(name->get(), &n);
    if (!s) return -1;
    if (n < 2 || s[0] != '(') return 0;
    // Both arrays are indexed by the position of an opening bracket: close holds the position of
    // its match, or -1, and comma says whether a comma stands directly inside it.
    std::vector<Py_ssize_t> close(static_cast<size_t>(n), -1);
    std::vector<char> comma(static_cast<size_t>(n), 0);
    std::vector<Py_ssize_t> open;
    for (Py_ssize_t i = 0; i < n;) {
        char c = s[i];
        if (c == '\'' || c == '"') {
            Py_ssize_t next = sd::NextNonNestedUtf8PtrIndex(s, i, n);
            if (next < 0) {
                if (PyErr_Occurred()) return -1;
                // When no end is found for the literal the scan stops. Brackets still open keep
                // -1, so no pair around that literal is peeled.
                break;
            }
            // Moving on by at least one byte guarantees that the loop ends even if the search
            // returns the same position.
            i = next > i ? next : i + 1;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            open.push_back(i);
        } else if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
            // A closer of another kind leaves every bracket still open
            // without its match, as the non-nested search gives up there.
            char opener = s[open.back()];
            if ((c == ')' && opener == '(') || (c == ']' && opener == '[') ||
                (c == '}' && opener == '{')) {
                close[static_cast<size_t>(open.back())] = i;
                open.pop_back();
            } else {
                open.clear();
            }
        } else if (c == ',' && !open.empty()) {
            // The comma belongs to the innermost open bracket. In "(f(a, b))" it marks the call's
            // bracket at 2 and not the one at 0, so the outer pair can still come off.
            comma[static_cast<size_t>(open.back())] = 1;
        }
        ++i;
    }
    // Where char is signed, the bytes of non-ASCII characters are negative and would turn into
    // huge code points in the cast; the first test keeps them out.
    auto space = [](char c) { return c >= 0 && Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c)); };
    Py_ssize_t lo = 0, hi = n;
    while (hi - lo >= 2 && s[lo] == '(' && close[static_cast<size_t>(lo)] == hi - 1 &&
           !comma[static_cast<size_t>(lo)]) {
        Py_ssize_t a = lo + 1, b = hi - 1;
        while (a < b && space(s[a])) ++a;
        while (b > a && space(s[b - 1])) --b;
        // An empty pair is an empty tuple and stays. "(())" loses its outer pair and then stops
        // here, leaving "()".
        if (a == b) break;
        lo = a;
        hi = b;
    }
    if (lo == 0) return 0;
    // s points into the text held by the old name object. The new string is decoded before reset
    // lets go of the old one, and that order must stay.
    name->reset(PyUnicode_DecodeUTF8(s + lo, hi - lo, nullptr));
    return *name ? 1 : -1;
}

// While the last part of a whole expression that gives an argument's value
// resolves, the terms it resolves give that value too (kNoteValueTerms).
struct ValuePart {
    ValuePart(is::CInferContext *ctx, bool last)
        : ctx(ctx),
          set(last && (ctx->fNoteNamesRead & is::kNoteValueWhole) &&
              !(ctx->fNoteNamesRead & is::kNoteValueTerms)) {
        if (set) ctx->fNoteNamesRead |= is::kNoteValueTerms;
    }
    ~ValuePart() {
        if (set) ctx->fNoteNamesRead &= ~is::kNoteValueTerms;
    }
    is::CInferContext *ctx;
    bool set;
};

}  // namespace

PyObject *CInferenceCoreImpl__ResolveImpl(CInferenceCoreImpl *self, PyObject *term,
                                          PyObject *ctx_obj) {
    if (!PyObject_TypeCheck(term, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(term, sd::CFullyScopedName_Type), nullptr;
    if (!PyObject_TypeCheck(ctx_obj, is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(ctx_obj, is::CInferContext_Type), nullptr;
    auto *t = reinterpret_cast<sd::CFullyScopedName *>(term);
    is::CInferContext *ctx = AsContext(ctx_obj);
    if (!Py_OptimizeFlag && (t->loc == Py_None || t->name == Py_None)) {
        PyErr_SetObject(PyExc_AssertionError, term);
        return nullptr;
    }
    if (!PyUnicode_Check(t->name)) return PyRt_RaiseExpected("str", t->name), nullptr;
    ++self->_fResolveImplCount;
    if (LogIf1(ctx, "_ResolveImpl(%r) called", term) < 0 ||
        DropResult(ctx->vtab->AddScopeSeen(ctx, t->loc, t->scope_name)) < 0)
        return nullptr;
    // An argument entry is looked up only through here: a scan is asked
    // again for a change of the scope's argument entries alone only when it
    // looked up one that changed.
    int arg = PyUnicode_GET_LENGTH(t->name) >= 2 ? sd::IsIndexedArgName(t->name) : 0;
    if (arg < 0) return nullptr;
    if (arg) {
        PyRtRef entry(sd::ArgEntryRead(t->scope_name, t->name));
        if (!entry || DropResult(ctx->vtab->AddScopeSeen(ctx, t->loc, entry.get())) < 0)
            return nullptr;
    }
    int module = sd::IsTopLevelModuleScope(t->scope_name);
    if (module < 0) return nullptr;
    Py_ssize_t len = PyUnicode_GET_LENGTH(t->name);
    if (module && len == 0) return ModuleRecordSet(t->loc);
    auto *tab = ImplTable(self);
    PyRtRef unwrapped(tab->_UnwrapTermAndPopPrefixes(self, term));
    if (!unwrapped) return nullptr;
    if (unwrapped.get() != term) {
        ValuePart whole(ctx, true);
        const CInferenceCore_Resolve_opt ro = {1, ctx_obj};
        return tab->base.Resolve(&self->base, unwrapped.get(), 0, &ro);
    }
    PyRtRef parts;
    if (len == 0) {
        parts.reset(PyList_New(1));
        if (!parts) return nullptr;
        PyList_SET_ITEM(parts.get(), 0, PyUnicode_FromString(""));
        if (!PyList_GET_ITEM(parts.get(), 0)) return nullptr;
    } else if (NameKind(t->name) == 'a') {
        parts.reset(PyList_New(1));
        if (!parts) return nullptr;
        PyList_SET_ITEM(parts.get(), 0, Py_NewRef(t->name));
    } else if (PyUnicode_READ_CHAR(t->name, 0) == ':') {
        if (PrintLine(PyUnicode_FromFormat("Invalid CFullyScopedName passed to _ResolveImpl: %R\n",
                                           term)) < 0)
            return nullptr;
        if (ctx->vtab->_PrintCtxStack(ctx) < 0 && PyErr_Occurred()) return nullptr;
        return PySet_New(nullptr);
    } else {
        // `a if c else b` is either value, as its node is.
        int conditional = sd::IsConditionalExprText(t->name);
        if (conditional < 0) return nullptr;
        if (conditional) {
            PyRtRef out(PySet_New(nullptr));
            int read = out ? AddResolvedsForOperatorText(self, out.get(), t->name, t->loc,
                                                         t->scope_name, ctx_obj)
                           : -1;
            if (read < 0) return nullptr;
            if (read) return out.release();
        }
        if (PyUnicode_FindChar(t->name, '|', 0, len, 1) >= 0) {
            PyRtRef union_answer(tab->_ResolvePossibleUnionTypeHint(self, term, ctx_obj));
            if (!union_answer) return nullptr;
            if (union_answer.get() != Py_None) return union_answer.release();
        }
        parts.reset(sd::SplitTrailers(t->name));
        if (!parts) return nullptr;
        if (parts.get() == Py_None) {
            // No chain of trailers: an operator expression (b''.join(x) + b'')
            // is what its operands' slots give.
            PyRtRef out(PySet_New(nullptr));
            if (!out || AddResolvedsForOperatorText(self, out.get(), t->name, t->loc, t->scope_name,
                                                    ctx_obj) < 0)
                return nullptr;
            return out.release();
        }
        if (!PyList_Check(parts.get())) return PyRt_RaiseExpected("list", parts.get()), nullptr;
    }
    PyRtRef so_far(Py_NewRef(Py_None));
    PyRtRef prefix(PyUnicode_New(0, 0));
    if (!prefix) return nullptr;
    Py_ssize_t labelled = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
        PyObject *part = PyList_GET_ITEM(parts.get(), i);
        if (!PyUnicode_Check(part)) return PyRt_RaiseExpected("str", part), nullptr;
        PyRtRef sub(SubTerm(ctx, term, parts.get(), i, &prefix, &labelled));
        if (!sub || DropResult(ctx->vtab->BeginSubStep(ctx, sub.get())) < 0) return nullptr;
        PyRtRef next;
        {
            ValuePart last(ctx, i + 1 == PyList_GET_SIZE(parts.get()));
            next.reset(ResolvePart(self, part, so_far.get(), ctx_obj));
        }
        if (next && !PySet_Check(next.get())) {
            PyRt_RaiseExpected("set", next.get());
            next.reset();
        }
        if (next) so_far.reset(next.release());
        // The step bracket closes however the part ended.
        if (!PyErr_Occurred()) {
            if (DropResult(ctx->vtab->EndSubStep(ctx, so_far.get())) < 0) return nullptr;
        } else {
            PyObject *type, *value, *tb;
            PyErr_Fetch(&type, &value, &tb);
            PyObject *r = ctx->vtab->EndSubStep(ctx, so_far.get());
            if (r)
                Py_DECREF(r);
            else
                PyRt_ClearError();
            PyErr_Restore(type, value, tb);
            return nullptr;
        }
        if (PySet_GET_SIZE(so_far.get()) == 0) break;
        // Out of time, the rest of a long chain is not walked: a part the
        // records answer without a nested request would never look at the
        // clock. What the parts so far gave is not the whole's value.
        int late = i + 1 < PyList_GET_SIZE(parts.get()) ? ctx->vtab->OutOfTime(ctx) : 0;
        if (late < 0) return nullptr;
        if (late) {
            so_far.reset(PySet_New(nullptr));
            if (!so_far) return nullptr;
            break;
        }
    }
    if (so_far.get() != Py_None &&
        DropResult(tab->_ExpandAnyStrInResolved(self, so_far.get(), ctx_obj)) < 0)
        return nullptr;
    if (LogIf2(ctx, " Returning %r from _ResolveImpl(%r)", so_far.get(), term) < 0) return nullptr;
    if (so_far.get() == Py_None) return PySet_New(nullptr);
    return so_far.release();
}

// Peels outer parentheses first, then has a colon-prefixed name parsed into a record. It returns a
// new reference, to term itself if neither step changed anything; _ResolveImpl relies on that
// identity to stop rewriting.
PyObject *CInferenceCoreImpl__UnwrapTermAndPopPrefixes(CInferenceCoreImpl *self, PyObject *term) {
    if (!PyObject_TypeCheck(term, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(term, sd::CFullyScopedName_Type), nullptr;
    auto *t = reinterpret_cast<sd::CFullyScopedName *>(term);
    if (!PyUnicode_Check(t->name)) return PyRt_RaiseExpected("str", t->name), nullptr;
    PyRtRef current(Py_NewRef(term));
    PyRtRef name(Py_NewRef(t->name));
    int peeled = PeelParentheses(&name);
    if (peeled < 0) return nullptr;
    if (peeled) {
        current.reset(sd::FullyScopedName(t->loc, t->scope_name, name.get()));
        if (!current) return nullptr;
    }
    Py_ssize_t n = PyUnicode_GET_LENGTH(name.get());
    // At least one character must follow the colon and the kind letter. Names of kind 'a' are left
    // alone because _ResolveImpl takes them whole.
    if (n > 2 && PyUnicode_READ_CHAR(name.get(), 0) == ':' &&
        PyUnicode_READ_CHAR(name.get(), 1) != 'a') {
        auto *c = reinterpret_cast<sd::CFullyScopedName *>(current.get());
        PyRtRef utf8(utf8text::AsUtf8(name.get(), nullptr));
        if (!utf8) return nullptr;
        const CInferenceCore__SingleResolvedInfo_opt so = {2, Py_None, 1};
        PyRtRef single(ImplTable(self)->base._SingleResolvedInfo(&self->base, utf8.get(), c->loc,
                                                                 c->scope_name, 0, &so));
        if (!single) return nullptr;
        if (!PyObject_TypeCheck(single.get(), sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(single.get(), sd::CSingleResolvedInfo_Type), nullptr;
        auto *s = reinterpret_cast<sd::CSingleResolvedInfo *>(single.get());
        // Left open, decided: nothing popped leaves the term itself, which
        // is then reported invalid rather than refused as a recursion.
        int same = PyObject_RichCompareBool(s->ibytes, utf8.get(), Py_EQ);
        if (same < 0) return nullptr;
        // If the record's bytes differ from the ones passed in, a new term is built with the
        // record's own location and scope, which may not be those of term. If they are equal,
        // current stays, be it term or its peeled form.
        if (!same) {
            PyRtRef text(utf8text::AsStr(s->ibytes, nullptr));
            if (!text) return nullptr;
            current.reset(sd::FullyScopedName(s->loc, s->scope_name, text.get()));
            if (!current) return nullptr;
        }
    }
    return current.release();
}

// Cuts the name at each bar outside strings and brackets and returns the union of what the pieces
// resolve to, or None if there was no such bar. "int | str", with its bar at byte 4, gives the
// pieces 0 to 4 and 5 to 9.
PyObject *CInferenceCoreImpl__ResolvePossibleUnionTypeHint(CInferenceCoreImpl *self, PyObject *term,
                                                           PyObject *ctx) {
    if (!PyObject_TypeCheck(term, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(term, sd::CFullyScopedName_Type), nullptr;
    auto *t = reinterpret_cast<sd::CFullyScopedName *>(term);
    PyRtRef utf8(utf8text::AsUtf8(t->name, nullptr));
    if (!utf8) return nullptr;
    const char *s = PyBytes_AS_STRING(utf8.get());
    Py_ssize_t n = PyBytes_GET_SIZE(utf8.get());
    Py_ssize_t start = 0, pos = 0;
    PyRtRef result;
    auto add_piece = [&](Py_ssize_t from, Py_ssize_t to) -> int {
        PyRtRef text(utf8text::AsStrFromPtr(s, from, to));
        PyRtRef piece(text ? sd::FullyScopedName(t->loc, t->scope_name, text.get()) : nullptr);
        if (!piece) return -1;
        // Each piece is a full nested request on the same context, so it has its own cache entry
        // and counts against the same limits.
        const CInferenceCore_Resolve_opt ro = {1, ctx};
        PyRtRef got(ImplTable(self)->base.Resolve(&self->base, piece.get(), 0, &ro));
        if (!got) return -1;
        if (!result) {
            // The first piece's set becomes the accumulator and later ones are merged into it.
            // This works because Resolve hands out a mutable set and gives the cache a frozen
            // copy.
            result.reset(got.release());
            return 0;
        }
        return _PySet_Update(result.get(), got.get());
    };
    while (pos < n) {
        char c = s[pos];
        if (c == '"' || c == '\'' || c == '(' || c == '[' || c == '{') {
            Py_ssize_t next = sd::NextNonNestedUtf8PtrIndex(s, pos, n);
            if (next < 0) {
                if (PyErr_Occurred()) return nullptr;
                // With no closing end found, the rest of the text counts as nested and no further
                // bar is looked for.
                next = n;
            }
            pos = next > pos ? next : pos + 1;
            continue;
        }
        if (c == '|') {
            // A bar that begins an index suffix is part of the name, not a union separator, and is
            // stepped over. Results below -1 are errors; -1 only means that there is no such
            // suffix.
            Py_ssize_t end = sd::FindEndOfPossibleIndexSuffix(s, pos, n);
            if (end < -1) return nullptr;
            if (end > pos) {
                pos = end;
                continue;
            }
            if (add_piece(start, pos) < 0) return nullptr;
            start = pos + 1;
        }
        ++pos;
    }
    // None says that no bar was split on, so the caller goes on with its own parsing. An empty set
    // would say that there was a union whose pieces gave nothing.
    if (!result) Py_RETURN_NONE;
    // A bar at the very end leaves start equal to n, so "int |" adds no empty piece.
    if (start < n && add_piece(start, n) < 0) return nullptr;
    return result.release();
}

// Changes the given set in place and returns None: if it holds the AnyStr or the base string
// record, the concrete string records are added beside it.
PyObject *CInferenceCoreImpl__ExpandAnyStrInResolved(CInferenceCoreImpl *self, PyObject *resolved,
                                                     PyObject *) {
    if (!PyAnySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), nullptr;
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return nullptr;
    // This must come before the record fields of the cache are read. A zero result means they are
    // not available, and the set is left as it is.
    int ready = lc->Table()->FetchSingleResolveds(lc);
    if (ready < 0) return nullptr;
    if (!ready) Py_RETURN_NONE;
    int has = PySet_Contains(resolved, lc->fAnyStrSingleResolved);
    if (has < 0) return nullptr;
    if (!has && lc->fBaseStringSingleResolved != Py_None) {
        has = PySet_Contains(resolved, lc->fBaseStringSingleResolved);
        if (has < 0) return nullptr;
    }
    if (!has) Py_RETURN_NONE;
    int major = lc->Table()->GetPythonMajorVersion(lc);
    // The value -1 counts as a failure only when an error is also set.
    if (major == -1 && PyErr_Occurred()) return nullptr;
    // The record that triggered the expansion is not removed. Major version 2 adds str and
    // unicode; any other adds str and bytes.
    if (PySet_Add(resolved, lc->fStrSingleResolved) < 0 ||
        PySet_Add(resolved, major == 2 ? lc->fUnicodeSingleResolved : lc->fBytesSingleResolved) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// A reducer made for this call does the work (it takes its two flags the
// other way round).
PyObject *CInferenceCoreImpl_ReduceResolved(CInferenceCore *core, PyObject *resolved, int,
                                            const CInferenceCore_ReduceResolved_opt *opt) {
    auto *self = reinterpret_cast<CInferenceCoreImpl *>(core);
    // n says how many leading options were supplied, and a field is read only when n covers it.
    // With n at 1, keep_hints is 0 and no context is taken, whatever those fields hold.
    int keep_any = opt && opt->n > 0 ? opt->keep_any : 0;
    int keep_hints = opt && opt->n > 1 ? opt->keep_hints : 0;
    PyObject *ctx_arg = opt && opt->n > 2 && opt->ctx ? opt->ctx : Py_None;
    PyRtRef ctx(ctx_arg != Py_None ? Py_NewRef(ctx_arg)
                                   : ImplTable(self)->base.NewContext(core, 0, nullptr));
    if (!ctx) return nullptr;
    PyRtRef reducer(canonicalize::ResolvedReducer(Obj(self), keep_hints, keep_any));
    if (!reducer) return nullptr;
    if (!PyObject_TypeCheck(reducer.get(), canonicalize::CResolvedReducer_Type))
        return PyRt_RaiseCannotConvert(reducer.get(), canonicalize::CResolvedReducer_Type), nullptr;
    auto *r = reinterpret_cast<canonicalize::CResolvedReducer *>(reducer.get());
    const canonicalize::CResolvedReducer_ReduceResolved_opt ropt = {1, ctx.get()};
    return r->vtab->ReduceResolved(r, resolved, 0, &ropt);
}

}  // namespace duvadera::inferencecore
