// CInfoBytesIter: walks compound info bytes in place, one entry per step,
// applying each entry's leading location, scope, builtins, typing and
// condition prefixes.
#include "duvadera/resultiterators/internal.h"

namespace duvadera::resultiterators {

namespace sd = symboldata;
namespace ic = inferencecore;
namespace is = inferencestate;

namespace {

CInfoBytesIter *AsIter(PyObject *o) {
    return reinterpret_cast<CInfoBytesIter *>(o);
}

// Bytes the separator scan stops at: quotes, brackets and ";".
struct ScanTable {
    bool special[256] = {};
    constexpr ScanTable() {
        for (unsigned char c : {'"', '\'', '(', '[', '{', ')', ']', '}', ';'}) special[c] = true;
    }
};
constexpr ScanTable kScan;

bool IsStringPrefixLetter(char c) {
    switch (c) {
    case 'b':
    case 'B':
    case 'f':
    case 'F':
    case 'u':
    case 'U':
    case 'r':
    case 'R':
        return true;
    default:
        return false;
    }
}

// The end of a one-line literal of printable ASCII without escapes that
// starts at the quote b[pos], which the tokenizer reads the same way; -1
// for any other literal.
Py_ssize_t SimpleLiteralEnd(const char *b, Py_ssize_t n, Py_ssize_t pos) {
    const char q = b[pos];
    if (q != '"' && q != '\'') return -1;
    if (pos + 2 < n && b[pos + 1] == q && b[pos + 2] == q) return -1;  // triple-quoted
    for (Py_ssize_t j = pos + 1; j < n; ++j) {
        unsigned char c = static_cast<unsigned char>(b[j]);
        if (c == static_cast<unsigned char>(q)) return j + 1;
        if (c == '\\' || c < 0x20 || c >= 0x7f) return -1;
    }
    return -1;  // unterminated
}

// Just past the literal at `pos` (its quote or a string-prefix letter), as
// the tokenizer reads it from the first of the prefix letters before it.
Py_ssize_t FindLiteralEnd(PyObject *data, Py_ssize_t pos) {
    const char *b = PyBytes_AS_STRING(data);
    Py_ssize_t simple = SimpleLiteralEnd(b, PyBytes_GET_SIZE(data), pos);
    if (simple >= 0) return simple;
    Py_ssize_t i = pos;
    while (i > 0 && IsStringPrefixLetter(b[i])) --i;
    return _quickops::GetTokenEnd(data, i, 0);
}

// Reads the entry text that starts at `i` up to its ";" at bracket depth 0
// (`*depth` carries the depth from entry to entry): just past the ";" or the
// end of the bytes, with the ";" offset (or -1 at the end) in `*end`; minus
// the offset just past an unreadable literal's quote.
Py_ssize_t ScanEntry(PyObject *data, Py_ssize_t i, Py_ssize_t *depth, Py_ssize_t *end) {
    const char *b = PyBytes_AS_STRING(data);
    const Py_ssize_t n = PyBytes_GET_SIZE(data);
    *end = -1;
    while (i < n && *end == -1) {
        while (i < n && !kScan.special[static_cast<unsigned char>(b[i])]) ++i;
        if (i >= n) break;
        char c = b[i++];
        switch (c) {
        case '"':
        case '\'': {
            Py_ssize_t e = FindLiteralEnd(data, i - 1);
            if (e < 0) return -i;
            if (e > i) i = e < n ? e : n;
            break;
        }
        case '(':
        case '[':
        case '{':
            ++*depth;
            break;
        case ')':
        case ']':
        case '}':
            --*depth;
            break;
        default:  // ';'
            if (*depth == 0) *end = i - 1;
            break;
        }
    }
    return i;
}

// Whether the leading prefixes of the entry at `p` include a condition: 2
// when the entry they lead declares the name, 1 when it is a plain or from
// import (which a stub does not export), 0 without a condition; -1 with an
// error.
int LeadsWithCondition(PyObject *data, Py_ssize_t p) {
    const char *b = PyBytes_AS_STRING(data);
    const Py_ssize_t n = PyBytes_GET_SIZE(data);
    bool conditional = false;
    while (p + 1 < n && b[p] == ':') {
        const char c1 = b[p + 1];
        if (c1 == *sd::kConditionalKind) {
            conditional = true;
            Py_ssize_t space = FindNonNestedPrefixSpace(data, p + 2);
            if (space < 0) return space == -2 ? -1 : 1;
            p = space + 1;
        } else if (c1 == *sd::kSpecificUrlKind || c1 == *sd::kSpecificScopeKind) {
            Py_ssize_t space = FindPrefixSpace(data, p + 2);
            if (space < 0) return space == -2 ? -1 : conditional;
            p = space + 1;
        } else if (c1 == *sd::kBuiltinModuleKind || c1 == *sd::kTypingModuleKind) {
            p += *sd::kPrefixLen;
        } else {
            if (!conditional) return 0;
            return c1 == *sd::kImportKind || c1 == *sd::kFromImportKind ? 1 : 2;
        }
    }
    // A plain equivalent (an assignment) declares the name.
    return !conditional ? 0 : p < n ? 2 : 1;
}

// The location of an encoded URL between two offsets of the compound bytes:
// symboldata.DecodeUrl, then location.CreateFromUrl of its text.
PyObject *LocFromBytes(PyObject *data, Py_ssize_t start, Py_ssize_t end) {
    PyRtRef encoded(PyBytes_FromStringAndSize(PyBytes_AS_STRING(data) + start, end - start));
    if (!encoded) return nullptr;
    PyRtRef decode(PyObject_GetAttr(gSymbolDataModule, PYRT_NAME("DecodeUrl")));
    if (!decode) return nullptr;
    PyRtRef decoded(PyObject_CallOneArg(decode.get(), encoded.get()));
    if (!decoded) return nullptr;
    PyRtRef text(utf8text::AsStr(decoded.get(), nullptr));
    if (!text) return nullptr;
    PyRtRef create(PyObject_GetAttr(gLocationModule, PYRT_NAME("CreateFromUrl")));
    if (!create) return nullptr;
    return PyObject_CallOneArg(create.get(), text.get());
}

// The text of a scope prefix's body. Consecutive entries often name the
// same scope: the last ASCII one made is reused when the bytes match.
PyObject *ScopeFromBytes(PyObject *data, Py_ssize_t start, Py_ssize_t end) {
    static PyObject *last = nullptr;  // kept until the next differing scope
    const char *body = PyBytes_AS_STRING(data) + start;
    Py_ssize_t len = end - start;
    if (last && PyUnicode_GET_LENGTH(last) == len &&
        memcmp(PyUnicode_DATA(last), body, static_cast<size_t>(len)) == 0)
        return Py_NewRef(last);
    utf8text::OptRange range = {2, start, end};
    PyObject *text = utf8text::AsStr(data, &range);
    if (text && PyUnicode_CheckExact(text) && PyUnicode_IS_COMPACT_ASCII(text))
        Py_XSETREF(last, Py_NewRef(text));
    return text;
}

// The engine's simple-condition evaluator (new reference), checked.
ic::CSimpleConditionEvaluator *EngineEvaluator(PyObject *engine) {
    if (engine == Py_None) {
        RaiseNoneAttribute("_fSimpleConditionEvaluator");
        return nullptr;
    }
    PyObject *ev = reinterpret_cast<ic::CInferenceCore *>(engine)->_fSimpleConditionEvaluator;
    if (ev == Py_None) {
        RaiseNoneAttribute("EvaluateSimpleCondition");
        return nullptr;
    }
    if (!PyObject_TypeCheck(ev, ic::CSimpleConditionEvaluator_Type)) {
        PyRt_RaiseCannotConvert(ev, ic::CSimpleConditionEvaluator_Type);
        return nullptr;
    }
    Py_INCREF(ev);
    return reinterpret_cast<ic::CSimpleConditionEvaluator *>(ev);
}

// The leading prefixes of the entry at _fNextPosition: 1 with its location
// and scope name (new references), 0 when the entry is skipped, -1 with an
// error. Each prefix that is read moves _fNextPosition past it; the one that
// fails leaves it at its start. Nothing runs Python code before every prefix
// is read, so the offsets stay within the bytes held here.
int ProcessStart(CInfoBytesIter *self, PyObject **loc_out, PyObject **scope_out, bool check) {
    PyObject *data = self->_fCompoundInfoBytes;
    bool have = PyBytes_Check(data);
    const char *b = have ? PyBytes_AS_STRING(data) : "";
    Py_ssize_t n = have ? PyBytes_GET_SIZE(data) : 0;
    Py_ssize_t p = self->_fNextPosition;
    if (p < 0 || p > n) p = n;
    if (check && p != 0 && !(p - 1 < n && b[p - 1] == ';')) {
        PyRt_RaiseAssertion(nullptr);
        return -1;
    }
    if (p >= n || b[p] != ':') {
        // A plain equivalent without prefixes, the most common entry.
        PyObject *filter = self->_fPrefixFilter;
        if (filter != Py_None &&
            !reinterpret_cast<sd::CKindFilter *>(filter)->KindMatches(*sd::kPlainEquivKind))
            return 0;
        *loc_out = Py_NewRef(self->_fDefaultLoc);
        *scope_out = Py_NewRef(self->_fDefaultScope);
        return 1;
    }
    PyRtRef keep(Py_NewRef(data));
    const Py_ssize_t prefix_len = *sd::kPrefixLen;
    Py_ssize_t url_start = -1, url_end = -1, scope_start = -1, scope_end = -1;
    Py_ssize_t cond_start = -1, cond_end = -1, builtin_at = -1, typing_at = -1;
    char kind = *sd::kPlainEquivKind;
    char c1 = p + 1 < n ? b[p + 1] : 0;
    if (p < n && b[p] == ':') {
        for (;;) {
            Py_ssize_t next;
            if (c1 == *sd::kSpecificUrlKind || c1 == *sd::kSpecificScopeKind) {
                Py_ssize_t end = FindPrefixSpace(data, p + 2);
                if (end == -2) return -1;
                if (end == -1) return 0;
                if (c1 == *sd::kSpecificUrlKind)
                    url_start = p + 2, url_end = end;
                else
                    scope_start = p + 2, scope_end = end;
                next = end + 1;
            } else if (c1 == *sd::kConditionalKind) {
                Py_ssize_t end = FindNonNestedPrefixSpace(data, p + 2);
                if (end == -2) return -1;
                if (end < 0) return 0;
                cond_start = p + 2, cond_end = end;
                next = end + 1;
            } else if (c1 == *sd::kBuiltinModuleKind) {
                builtin_at = p;
                next = p + prefix_len;
            } else if (c1 == *sd::kTypingModuleKind) {
                typing_at = p;
                next = p + prefix_len;
            } else {
                kind = c1;
                break;
            }
            if (next < 0 || next >= n) return 0;  // nothing but prefixes
            self->_fNextPosition = p = next;
            c1 = p + 1 < n ? b[p + 1] : 0;
            if (b[p] != ':') break;  // a plain equivalent
        }
    }

    // The kind filter comes first: a filtered entry makes no location and
    // evaluates no condition.
    PyObject *filter = self->_fPrefixFilter;
    if (filter != Py_None && !reinterpret_cast<sd::CKindFilter *>(filter)->KindMatches(kind))
        return 0;

    PyRtRef loc(Py_NewRef(self->_fDefaultLoc)), scope(Py_NewRef(self->_fDefaultScope));
    Py_ssize_t winner = -1;
    if (builtin_at >= 0 || typing_at >= 0) {
        bool typing = builtin_at <= typing_at;
        PyRtRef cache(reinterpret_cast<PyObject *>(
            EngineLocCache(self->_fEngine, typing ? "GetTypingLoc" : "GetBuiltinLoc")));
        if (!cache) return -1;
        auto *lc = reinterpret_cast<sd::CLocationCache *>(cache.get());
        loc.reset(typing ? lc->Table()->GetTypingLoc(lc) : lc->GetBuiltinLoc());
        if (!loc) return -1;
        winner = typing ? typing_at : builtin_at;
        scope.reset(Py_NewRef(*sd::kModuleScopeName));
    }
    if (0 <= url_start && url_start < url_end && url_start > winner) {
        loc.reset(LocFromBytes(data, url_start, url_end));
        if (!loc) return -1;
    }
    if (0 <= scope_start && scope_start <= scope_end && scope_start > winner) {
        if (scope_start == scope_end) {
            scope.reset(Py_NewRef(*sd::kModuleScopeName));
        } else {
            scope.reset(ScopeFromBytes(data, scope_start, scope_end));
            if (!scope) return -1;
        }
    }
    if (0 <= cond_start && cond_start < cond_end) {
        PyRtRef cond(PyBytes_FromStringAndSize(b + cond_start, cond_end - cond_start));
        if (!cond) return -1;
        PyRtRef ev(reinterpret_cast<PyObject *>(EngineEvaluator(self->_fEngine)));
        if (!ev) return -1;
        PyRtRef ctx(Py_NewRef(self->_fCtx));
        auto *e = reinterpret_cast<ic::CSimpleConditionEvaluator *>(ev.get());
        int holds = reinterpret_cast<const ic::CSimpleConditionEvaluator_Table *>(e->base.vtab)
                        ->EvaluateSimpleCondition(e, loc.get(), scope.get(), cond.get(), ctx.get());
        if (holds < 0 && PyErr_Occurred()) return -1;
        if (!holds) return 0;
    }
    *loc_out = loc.release();
    *scope_out = scope.release();
    return 1;
}

// Makes (loc, scope, info bytes) the current triple, refilling the old one
// in place when nothing else holds it. Steals the three; 0 or -1.
int SetTriple(CInfoBytesIter *self, PyObject *loc, PyObject *scope, PyObject *ibytes) {
    PyObject *t = self->_fCurrentTriple;
    if (PyTuple_CheckExact(t) && Py_REFCNT(t) == 1 && PyTuple_GET_SIZE(t) == 3) {
        Py_INCREF(t);
        PyObject *old[3] = {PyTuple_GET_ITEM(t, 0), PyTuple_GET_ITEM(t, 1), PyTuple_GET_ITEM(t, 2)};
        PyTuple_SET_ITEM(t, 0, loc);
        PyTuple_SET_ITEM(t, 1, scope);
        PyTuple_SET_ITEM(t, 2, ibytes);
        // The collector untracks tuples of untracked items; a new item may
        // need tracking.
        if (!PyObject_GC_IsTracked(t)) PyObject_GC_Track(t);
        for (PyObject *o : old) Py_DECREF(o);
        Py_DECREF(t);
        return 0;
    }
    PyObject *triple = PyTuple_New(3);
    if (!triple) {
        Py_DECREF(loc);
        Py_DECREF(scope);
        Py_DECREF(ibytes);
        return -1;
    }
    PyTuple_SET_ITEM(triple, 0, loc);
    PyTuple_SET_ITEM(triple, 1, scope);
    PyTuple_SET_ITEM(triple, 2, ibytes);
    Py_SETREF(self->_fCurrentTriple, triple);
    return 0;
}

int CInfoBytesIter_AdvanceToNext(CInfoBytesIter *self) {
    PyObject *data = self->_fCompoundInfoBytes;
    if (!PyBytes_Check(data)) {
        SetField(&self->_fCurrentTriple, gExhaustedIterValue);
        return 0;
    }
    PyRtRef keep(Py_NewRef(data));
    const char *b = PyBytes_AS_STRING(data);
    const Py_ssize_t n = PyBytes_GET_SIZE(data);
    const bool check = PyRt_AssertionsEnabled();
    Py_ssize_t depth = 0;
    for (;;) {
        if (self->_fNextPosition >= n) {
            ForgetPrefixSearches(data);
            SetField(&self->_fCurrentTriple, gExhaustedIterValue);
            return 0;
        }
        PyObject *loc = nullptr, *scope = nullptr;
        int r = ProcessStart(self, &loc, &scope, check);
        if (r < 0) return -2;
        PyRtRef loc_ref(loc), scope_ref(scope);
        // Code run by a condition or a location may have reset this
        // iterator: the scan stays within the bytes held here.
        Py_ssize_t start = self->_fNextPosition;
        if (start < 0 || start > n) start = n;
        Py_ssize_t end;
        Py_ssize_t i = ScanEntry(data, start, &depth, &end);
        if (i < 0) {
            self->_fNextPosition = -i;
            return -2;
        }
        self->_fNextPosition = i;
        if (r == 0) continue;
        PyObject *ibytes = PyBytes_FromStringAndSize(b + start, (end == -1 ? n : end) - start);
        if (!ibytes) return -2;
        if (SetTriple(self, loc_ref.release(), scope_ref.release(), ibytes) < 0) return -2;
        return 1;
    }
}

PyObject *CInfoBytesIter__Init(CInfoBytesIter *self, PyObject *compound_ibytes,
                               PyObject *default_loc, PyObject *default_scope, PyObject *engine,
                               PyObject *ctx, PyObject *prefix_filter) {
    if (compound_ibytes != Py_None && !PyBytes_CheckExact(compound_ibytes)) {
        PyRt_RaiseExpected("bytes", compound_ibytes);
        return nullptr;
    }
    if (self->_fCompoundInfoBytes != compound_ibytes)
        ForgetPrefixSearches(self->_fCompoundInfoBytes);
    SetField(&self->_fCompoundInfoBytes, compound_ibytes);
    SetField(&self->_fDefaultLoc, default_loc);
    if (default_scope != Py_None && !PyUnicode_CheckExact(default_scope)) {
        PyRt_RaiseExpected("unicode", default_scope);
        return nullptr;
    }
    SetField(&self->_fDefaultScope, default_scope);
    if (CheckInstance(engine, ic::CInferenceCore_Type) < 0) return nullptr;
    SetField(&self->_fEngine, engine);
    if (CheckInstance(prefix_filter, sd::CKindFilter_Type) < 0) return nullptr;
    SetField(&self->_fPrefixFilter, prefix_filter);
    if (CheckInstance(ctx, is::CInferContext_Type) < 0) return nullptr;
    SetField(&self->_fCtx, ctx);
    self->_fNextPosition = 0;
    SetField(&self->_fCurrentTriple, gNotStartedIterValue);
    Py_RETURN_NONE;
}

PyObject *CInfoBytesIter_Done(CInfoBytesIter *self) {
    PyObject *r = CInfoBytesIter__Init(self, Py_None, Py_None, Py_None, Py_None, Py_None, Py_None);
    if (!r) return nullptr;
    Py_DECREF(r);
    if (PoolGiveBack(gUnusedInfoBytesIterList, reinterpret_cast<PyObject *>(self)) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *CInfoBytesIter_GetNext(CInfoBytesIter *self) {
    if (self->vtab->AdvanceToNext(self) < 0) return nullptr;
    return Py_NewRef(self->_fCurrentTriple);
}

// The current triple's item, or null when there is no current entry.
PyObject *CurrentItem(CInfoBytesIter *self, Py_ssize_t i) {
    PyObject *t = self->_fCurrentTriple;
    return PyTuple_CheckExact(t) && PyTuple_GET_SIZE(t) == 3 ? PyTuple_GET_ITEM(t, i) : nullptr;
}
PyObject *ItemOrNone(PyObject *item) {
    return Py_NewRef(item ? item : Py_None);
}
PyObject *CInfoBytesIter_GetCurrentLocation(CInfoBytesIter *self) {
    return ItemOrNone(CurrentItem(self, 0));
}
PyObject *CInfoBytesIter_GetCurrentScope(CInfoBytesIter *self) {
    return ItemOrNone(CurrentItem(self, 1));
}
PyObject *CInfoBytesIter_GetCurrentInfoBytes(CInfoBytesIter *self) {
    return ItemOrNone(CurrentItem(self, 2));
}
int CInfoBytesIter_GetCurrentKind(CInfoBytesIter *self) {
    PyObject *ib = CurrentItem(self, 2);
    if (!ib) return 0;
    if (!PyBytes_Check(ib)) return PyRt_RaiseExpected("bytes", ib);
    const char *b = PyBytes_AS_STRING(ib);  // NUL-terminated
    return static_cast<unsigned char>(sd::GetInfoBytesKind(b));
}

PyObject *CInfoBytesIter__ProcessSingleInfoBytesStart(CInfoBytesIter *self) {
    PyObject *loc, *scope;
    int r = ProcessStart(self, &loc, &scope, PyRt_AssertionsEnabled());
    if (r < 0) return nullptr;
    if (r == 0) Py_RETURN_NONE;
    PyObject *pair = PyTuple_New(2);
    if (!pair) {
        Py_DECREF(loc);
        Py_DECREF(scope);
        return nullptr;
    }
    PyTuple_SET_ITEM(pair, 0, loc);
    PyTuple_SET_ITEM(pair, 1, scope);
    return pair;
}

// The offsets come from native callers; they are checked all the same.
int CheckOffsets(CInfoBytesIter *self, Py_ssize_t start, Py_ssize_t end) {
    PyObject *data = self->_fCompoundInfoBytes;
    if (!PyBytes_Check(data)) return PyRt_RaiseExpected("bytes", data);
    if (start < 0 || end < start || end > PyBytes_GET_SIZE(data)) {
        PyErr_SetString(PyExc_ValueError, "Invalid start");
        return -1;
    }
    return 0;
}

PyObject *CInfoBytesIter__GetLocFromBytes(CInfoBytesIter *self, Py_ssize_t start, Py_ssize_t end) {
    if (CheckOffsets(self, start, end) < 0) return nullptr;
    PyRtRef keep(Py_NewRef(self->_fCompoundInfoBytes));
    return LocFromBytes(keep.get(), start, end);
}

Py_ssize_t CInfoBytesIter__FindStringLiteralEnd(CInfoBytesIter *self, Py_ssize_t pos) {
    if (CheckOffsets(self, pos, pos) < 0) return -1;
    if (pos >= PyBytes_GET_SIZE(self->_fCompoundInfoBytes)) {
        PyErr_SetString(PyExc_ValueError, "Invalid start");
        return -1;
    }
    PyRtRef keep(Py_NewRef(self->_fCompoundInfoBytes));
    return FindLiteralEnd(keep.get(), pos);
}

// CInfoBytesIter(compound_ibytes, default_loc, default_scope, engine, ctx,
// prefix_filter=None): runs _Init.
int CInfoBytesIter_tp_init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 5, "compound_ibytes", "default_loc", "default_scope", "engine",
                 "ctx", "prefix_filter");
    PyObject *a[6];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyObject *r = AsIter(self)->vtab->_Init(AsIter(self), a[0], a[1], a[2], a[3], a[4],
                                            a[5] ? a[5] : Py_None);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

const PyRtField kCInfoBytesIterFields[] = {
    PYRT_FIELD(CInfoBytesIter, _fCompoundInfoBytes, PYRT_F_BYTES, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fDefaultLoc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fDefaultScope, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fCtx, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fPrefixFilter, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fNextPosition, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(CInfoBytesIter, _fCurrentTriple, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
PyRtFunctionDef kCInfoBytesIterMethods[] = {PYRT_FUNC_END};

}  // namespace

sd::CLocationCache *EngineLocCache(PyObject *engine, const char *what) {
    PyObject *cache = ic::EngineLocationCache(engine);
    if (!cache) return nullptr;
    if (cache == Py_None) {
        Py_DECREF(cache);
        RaiseNoneAttribute(what);
        return nullptr;
    }
    if (!PyObject_TypeCheck(cache, sd::CLocationCache_Type)) {
        PyRt_RaiseCannotConvert(cache, sd::CLocationCache_Type);
        Py_DECREF(cache);
        return nullptr;
    }
    return reinterpret_cast<sd::CLocationCache *>(cache);
}

PyObject *NewInfoBytesIter(PyObject *compound_ibytes, PyObject *default_loc,
                           PyObject *default_scope, PyObject *engine, PyObject *ctx,
                           PyObject *prefix_filter) {
    if (PyRt_AssertionsEnabled() && !PyBytes_Check(compound_ibytes)) {
        PyRt_RaiseAssertion(nullptr);
        return nullptr;
    }
    PyObject *it = PoolTake(gUnusedInfoBytesIterList);
    if (!it) {
        PyTypeObject *type = &CInfoBytesIter_Type_obj;
        if (!(it = type->tp_new(type, familysupport::EmptyTuple(), nullptr))) return nullptr;
    }
    PyObject *r = gCInfoBytesIterTable._Init(AsIter(it), compound_ibytes, default_loc,
                                             default_scope, engine, ctx, prefix_filter);
    if (!r) {
        Py_DECREF(it);
        return nullptr;
    }
    Py_DECREF(r);
    return it;
}

int HasConditionalEntryImpl(PyObject *compound_ibytes) {
    if (!PyBytes_Check(compound_ibytes)) return PyRt_RaiseExpected("bytes", compound_ibytes);
    PyRtRef data(Py_NewRef(compound_ibytes));
    const Py_ssize_t n = PyBytes_GET_SIZE(data.get());
    Py_ssize_t depth = 0, end = -1, p = 0;
    int found = 0;
    while (p < n && found < 2) {
        int leads = LeadsWithCondition(data.get(), p);
        if (leads < 0) {
            found = -1;
            break;
        }
        if (leads > found) found = leads;
        p = ScanEntry(data.get(), p, &depth, &end);
        if (p < 0) {  // the rest is unreadable; the tokenizer may have said why
            if (PyErr_Occurred()) found = -1;
            break;
        }
    }
    ForgetPrefixSearches(data.get());
    return found;
}

CInfoBytesIter_Table gCInfoBytesIterTable;
PyTypeObject CInfoBytesIter_Type_obj;
PyRtClassDef kCInfoBytesIterClass = {
    .name = "CInfoBytesIter",
    .size = sizeof(CInfoBytesIter),
    .doc = "CInfoBytesIter",
    .tp_flags = 0,
    .vtab_offset = offsetof(CInfoBytesIter, vtab),
    .table = &gCInfoBytesIterTable,
    .table_desc = &CInfoBytesIter_Table_desc,
    .fields = kCInfoBytesIterFields,
    .methods = kCInfoBytesIterMethods,
    .slots = PYRT_CLASS_SLOTS(kCInfoBytesIterClass),
};

void FillInfoBytesIterTable() {
    gCInfoBytesIterTable.Done = CInfoBytesIter_Done;
    gCInfoBytesIterTable._Init = CInfoBytesIter__Init;
    gCInfoBytesIterTable.GetNext = CInfoBytesIter_GetNext;
    gCInfoBytesIterTable.GetCurrentLocation = CInfoBytesIter_GetCurrentLocation;
    gCInfoBytesIterTable.GetCurrentScope = CInfoBytesIter_GetCurrentScope;
    gCInfoBytesIterTable.GetCurrentInfoBytes = CInfoBytesIter_GetCurrentInfoBytes;
    gCInfoBytesIterTable.GetCurrentKind = CInfoBytesIter_GetCurrentKind;
    gCInfoBytesIterTable.AdvanceToNext = CInfoBytesIter_AdvanceToNext;
    gCInfoBytesIterTable._ProcessSingleInfoBytesStart = CInfoBytesIter__ProcessSingleInfoBytesStart;
    gCInfoBytesIterTable._GetLocFromBytes = CInfoBytesIter__GetLocFromBytes;
    gCInfoBytesIterTable._FindStringLiteralEnd = CInfoBytesIter__FindStringLiteralEnd;
    CInfoBytesIter_Type_obj.tp_init = CInfoBytesIter_tp_init;
}

}  // namespace duvadera::resultiterators
