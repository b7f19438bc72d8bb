// Resolved singles from info bytes read at a place: the leading location,
// scope, condition and module prefixes become the single's place, also when
// they stand inside a type hint.
#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace sd = symboldata;

namespace {

sd::CLocationCache *LocCache(CInferenceCore *core) {
    PyObject *lc = core->_fLocCache;
    // `ModuleLoc` calls methods on the result directly, so a None or foreign cache must end here
    // with an error. The returned pointer is borrowed from the core.
    if (!PyObject_TypeCheck(lc, sd::CLocationCache_Type)) {
        PyRt_RaiseCannotConvert(lc, sd::CLocationCache_Type);
        return nullptr;
    }
    return reinterpret_cast<sd::CLocationCache *>(lc);
}

// The module location the cache knows (None while it knows none).
PyObject *ModuleLoc(CInferenceCore *core, bool typing) {
    sd::CLocationCache *lc = LocCache(core);
    if (!lc) return nullptr;
    // Null means an error and None an unknown location; callers stop only on null, so None may
    // become the single's location.
    return typing ? lc->Table()->GetTypingLoc(lc) : lc->GetBuiltinLoc();
}

// The location of an encoded ":u" body.
PyObject *LocationFromUrl(PyObject *encoded) {
    PyRtRef symboldata(ModuleAttr(PYRT_NAME("symboldata")));
    if (!symboldata) return nullptr;
    PyRtRef decoded(PyObject_CallMethodOneArg(symboldata.get(), PYRT_NAME("DecodeUrl"), encoded));
    if (!decoded) return nullptr;
    PyRtRef url(utf8text::AsStr(decoded.get(), nullptr));
    if (!url) return nullptr;
    PyRtRef location(ModuleAttr(PYRT_NAME("location")));
    if (!location) return nullptr;
    return PyObject_CallMethodOneArg(location.get(), PYRT_NAME("CreateFromUrl"), url.get());
}

bool StartsWith(PyObject *bytes, PyObject *prefix) {
    Py_ssize_t n = PyBytes_GET_SIZE(prefix);
    // The length test comes first so that `memcmp` stays inside the shorter buffer.
    return PyBytes_GET_SIZE(bytes) >= n &&
           memcmp(PyBytes_AS_STRING(bytes), PyBytes_AS_STRING(prefix), static_cast<size_t>(n)) == 0;
}

// Applies the leading prefixes in their order; a later one overrides.
int ApplyPrefixes(CInferenceCore *core, PyObject *prefixes, PyRtRef *loc, PyRtRef *scope,
                  PyRtRef *condition) {
    if (!PyList_Check(prefixes)) return PyRt_RaiseExpected("list", prefixes), -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(prefixes); ++i) {
        PyObject *p = PyList_GET_ITEM(prefixes, i);
        // The byte after the first tells the kind and the body starts at the third: ":sA" has kind
        // 's' and body "A". Entries too short to hold a kind are skipped.
        if (!PyBytes_Check(p) || PyBytes_GET_SIZE(p) < 2) continue;
        const char kind = PyBytes_AS_STRING(p)[1];
        PyRtRef body;
        if (kind == 'u' || kind == 's' || kind == 'I') {
            body.reset(
                PyBytes_FromStringAndSize(PyBytes_AS_STRING(p) + 2, PyBytes_GET_SIZE(p) - 2));
            if (!body) return -1;
        }
        switch (kind) {
        case 'u':
            loc->reset(LocationFromUrl(body.get()));
            if (!*loc) return -1;
            break;
        case 's':
            scope->reset(body.release());
            break;
        case 'I':
            condition->reset(body.release());
            break;
        case 'B':
        case 'T':
            // These kinds set location and scope together, so order matters: ":T" then ":sA" ends
            // in scope "A" of the typing module, while ":sA" then ":T" ends in its module scope.
            loc->reset(ModuleLoc(core, kind == 'T'));
            if (!*loc) return -1;
            scope->reset(Py_NewRef(*sd::kModuleScopeName));
            break;
        default:
            break;
        }
    }
    return 0;
}

}  // namespace

// Starts from the caller's place, lets leading prefixes replace parts of it, and, if there is
// still no location, derives one from the info itself. `opt->n` counts the optional arguments
// given, in order; without them the condition is None and popping is on.
PyObject *CInferenceCoreImpl__SingleResolvedInfo(
    CInferenceCore *self, PyObject *ibytes, PyObject *loc_arg, PyObject *scope_arg, int,
    const CInferenceCore__SingleResolvedInfo_opt *opt) {
    PyObject *condition_arg = opt && opt->n > 0 ? opt->condition : Py_None;
    int pop_leading = opt && opt->n > 1 ? opt->pop_leading : 1;
    // Behaves like a Python assert: under -O the assertion is gone and the type error surfaces
    // instead.
    if (!PyBytes_Check(ibytes)) {
        if (!Py_OptimizeFlag) return PyErr_SetNone(PyExc_AssertionError), nullptr;
        PyRt_RaiseExpected("bytes", ibytes);
        return nullptr;
    }
    PyRtRef info(Py_NewRef(ibytes)), loc(Py_NewRef(loc_arg)), scope(Py_NewRef(scope_arg)),
        condition(Py_NewRef(condition_arg));
    if (pop_leading) {
        PyRtRef split(sd::PopLeadingPrefixes(ibytes));
        if (!split) return nullptr;
        if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) != 2)
            return PyRt_RaiseExpected("tuple", split.get()), nullptr;
        PyObject *prefixes = PyTuple_GET_ITEM(split.get(), 0);
        // With None for prefixes, both the info and the given place stay untouched.
        if (prefixes != Py_None) {
            if (ApplyPrefixes(self, prefixes, &loc, &scope, &condition) < 0) return nullptr;
            info.reset(Py_NewRef(PyTuple_GET_ITEM(split.get(), 1)));
        }
    }
    // A location that was passed in or set by a prefix wins; the info is then left uncut, even if
    // it starts with a typing expression.
    if (loc.get() == Py_None && PyBytes_Check(info.get())) {
        PyObject *b = info.get();
        const char *s = PyBytes_AS_STRING(b);
        Py_ssize_t n = PyBytes_GET_SIZE(b);
        bool hint = n >= 2 && s[0] == ':' && (s[1] == 'y' || s[1] == 'Y');
        // Five bytes are the two of the hint prefix plus "().". For ":y().Any" (8 bytes) the new
        // buffer holds 5: ":y" and then the 3 bytes from offset 5, giving ":yAny" at the typing
        // module.
        if (hint && n >= 5 && memcmp(s + 2, "().", 3) == 0) {
            loc.reset(ModuleLoc(self, true));
            if (!loc) return nullptr;
            PyRtRef cut(PyBytes_FromStringAndSize(nullptr, n - 3));
            if (!cut) return nullptr;
            memcpy(PyBytes_AS_STRING(cut.get()), s, 2);
            memcpy(PyBytes_AS_STRING(cut.get()) + 2, s + 5, static_cast<size_t>(n - 5));
            // `s` points into the old info, so both copies must be finished before this reset
            // releases it.
            info.reset(cut.release());
            scope.reset(Py_NewRef(*sd::kModuleScopeName));
        } else if (StartsWith(b, *sd::kTypedLiteralPrefix)) {
            // Typed literals are placed in the builtin module, and their bytes stay as they are.
            loc.reset(ModuleLoc(self, false));
            if (!loc) return nullptr;
            scope.reset(Py_NewRef(*sd::kModuleScopeName));
        }
    }
    return reinterpret_cast<PyObject *>(
        sd::SingleResolvedInfo(info.get(), loc.get(), scope.get(), condition.get()));
}

// Moves prefixes from inside a parenthesized hint out to the single's place. In ":y(:sA K)" the
// slice from 3 to 8 is ":sA K"; popping it sets scope "A", and the rest is put behind the
// type-hint prefix again. A single that doesn't have this shape is returned itself, as a new
// reference.
PyObject *CInferenceCoreImpl__PopPrefixesFromWithinTypeHint(CInferenceCore *self, PyObject *single,
                                                            PyObject *, int) {
    if (!PyObject_TypeCheck(single, sd::CSingleResolvedInfo_Type)) {
        PyRt_RaiseCannotConvert(single, sd::CSingleResolvedInfo_Type);
        return nullptr;
    }
    auto *s = reinterpret_cast<sd::CSingleResolvedInfo *>(single);
    if ((s->kind != 'y' && s->kind != 'Y') || !PyBytes_Check(s->ibytes)) return Py_NewRef(single);
    PyObject *ibytes = s->ibytes;
    const char *data = PyBytes_AS_STRING(ibytes);
    Py_ssize_t start = 2, end = PyBytes_GET_SIZE(ibytes);
    PyRtRef close(PyBytes_FromStringAndSize(")", 1));
    if (!close) return nullptr;
    while (start < end && data[start] == '(') {
        ++start;
        const sd::OptFind range = {2, start, end, 0};
        Py_ssize_t at = sd::NonNestedFindBytes(ibytes, close.get(), &range);
        if (at < -1) return nullptr;
        // The parenthesis just opened must close at the very end. In ":y(:sA K)[(:sB L)]" it
        // closes earlier, so the prefix belongs to one part only and the single stays unchanged. A
        // -1 for not found also lands here.
        if (at != end - 1) return Py_NewRef(single);
        end = at;
    }
    if (start >= end || data[start] != ':') return Py_NewRef(single);
    PyRtRef inner_bytes(PyBytes_FromStringAndSize(data + start, end - start));
    if (!inner_bytes) return nullptr;
    // The outer single's place and condition serve as defaults, so whatever the inner prefixes
    // don't mention is kept.
    const CInferenceCore__SingleResolvedInfo_opt popped = {2, s->conditional, 1};
    PyRtRef inner(CInferenceCoreImpl__SingleResolvedInfo(self, inner_bytes.get(), s->loc,
                                                         s->scope_name, 1, &popped));
    if (!inner) return nullptr;
    auto *in = reinterpret_cast<sd::CSingleResolvedInfo *>(inner.get());
    PyRtRef hint(PyBytes_FromObject(*sd::kTypeHintPrefix));
    if (!hint) return nullptr;
    // `PyBytes_Concat` consumes the reference it is given and sets the pointer to null on failure,
    // so ownership has to leave `hint` first and returns to a holder only after the check.
    PyObject *joined = hint.release();
    PyBytes_Concat(&joined, in->ibytes);
    if (!joined) return nullptr;
    PyRtRef hold(joined);
    // Popping is off because the prefixes have already been moved into `in`. The step for a None
    // location still runs on the joined bytes.
    const CInferenceCore__SingleResolvedInfo_opt kept = {2, in->conditional, 0};
    return CInferenceCoreImpl__SingleResolvedInfo(self, joined, in->loc, in->scope_name, 1, &kept);
}

}  // namespace duvadera::inferencecore
