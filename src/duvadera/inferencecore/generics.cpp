// The typing support's class questions: generic typing classes, type
// variables, base texts and bases, the prefixing of texts that move to
// another scope, and the removal of records a primary file already defines.
#include "duvadera/inferencecore/generics.h"

namespace duvadera::inferencecore {

namespace sd = symboldata;
namespace is = inferencestate;

// ---------------------------------------------------------------------------
// Shared helpers

sd::CLocationCache *SupportLocCache(_CTypingGenericSupportImpl *self, const char *method) {
    return LocCacheOf(self->base._fLocCache, method);
}

// Fetches the engine as a borrowed pointer held by the support object. A null or None field raises
// AttributeError naming `method`, so callers pass the name of the engine method they are about to
// use and return on nullptr with the error already set.
CInferenceCore *SupportEngine(_CTypingGenericSupportImpl *self, const char *method) {
    PyObject *engine = self->_fEngine;
    if (!engine || engine == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", method);
        return nullptr;
    }
    return reinterpret_cast<CInferenceCore *>(engine);
}

// Checks a context before its fields are read. Null and None raise the AttributeError that reading
// `attr` from None would give, while an object of another type raises a conversion error. The
// result is the same object, borrowed and not retained.
is::CInferContext *RequireCtx(PyObject *ctx, const char *attr) {
    if (!ctx || ctx == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", attr);
        return nullptr;
    }
    if (!PyObject_TypeCheck(ctx, is::CInferContext_Type)) {
        PyRt_RaiseCannotConvert(ctx, is::CInferContext_Type);
        return nullptr;
    }
    return reinterpret_cast<is::CInferContext *>(ctx);
}

// Calls made through this table reach the methods installed for the object's own class, which is
// why the methods below use it for IsTypeVar, _GetBaseNameList and _FindAllClsOrDefSingles instead
// of calling the functions directly.
const _CTypingGenericSupportImpl_Table *SupportTable(_CTypingGenericSupportImpl *self) {
    return reinterpret_cast<const _CTypingGenericSupportImpl_Table *>(self->base.base.vtab);
}

// Resolves `term` through the engine's method table and returns a new reference. Callers can rely
// on a set or nullptr with an error set.
PyObject *EngineResolve(_CTypingGenericSupportImpl *self, PyObject *term, PyObject *ctx) {
    CInferenceCore *engine = SupportEngine(self, "Resolve");
    if (!engine) return nullptr;
    CInferenceCore_Resolve_opt opt = {1, ctx};
    PyObject *r = reinterpret_cast<const CInferenceCore_Table *>(engine->base.vtab)
                      ->Resolve(engine, term, 0, &opt);
    // Any other result is released here before nullptr is returned, since the caller gets no
    // reference to clean up.
    if (r && !PySet_Check(r)) {
        PyRt_RaiseExpected("set", r);
        Py_DECREF(r);
        return nullptr;
    }
    return r;
}

namespace {

// Read in two ways: as prefixes for a cheap first test in IsGenericClass, and as whole names in
// IsGenericName. A name added here takes effect in both.
const char *const kGenericClassNames[] = {"Generic",  "Tuple",    "Callable",
                                          "Optional", "Protocol", "_Protocol"};

sd::CSingleResolvedInfo *Single(PyObject *o) {
    return reinterpret_cast<sd::CSingleResolvedInfo *>(o);
}

// Tests for the exact name, so "Tuple" passes while "TupleLike" does not. The caller has to make
// sure that `name` is a str.
bool IsGenericName(PyObject *name) {
    for (const char *n : kGenericClassNames)
        if (PyUnicode_CompareWithASCIIString(name, n) == 0) return true;
    return false;
}

// The origin of a context: the location and scope of its whole expression.
int Origin(PyObject *ctx, PyObject **loc, PyObject **scope) {
    is::CInferContext *c = RequireCtx(ctx, "fWholeExpr");
    if (!c) return -1;
    PyObject *whole = c->fWholeExpr;
    // A missing expression and one of the wrong type give the same AttributeError, as if the
    // expression were None.
    if (!whole || whole == Py_None || !PyObject_TypeCheck(whole, sd::CFullyScopedName_Type)) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'loc'");
        return -1;
    }
    // Both results are borrowed from the whole expression, so they stay valid only as long as the
    // context keeps that expression.
    auto *w = reinterpret_cast<sd::CFullyScopedName *>(whole);
    *loc = w->loc;
    *scope = w->scope_name;
    return 0;
}

// Tells whether a place is the context's origin: 1 when location and scope both match, 0 when one
// differs, -1 with an error. The scope is compared only once the locations are equal, so a
// difference or an error in the first comparison is returned at once.
int AtOrigin(PyObject *loc, PyObject *scope, PyObject *origin_loc, PyObject *origin_scope) {
    int same = PyObject_RichCompareBool(loc, origin_loc, Py_EQ);
    if (same <= 0) return same;
    return PyObject_RichCompareBool(scope, origin_scope, Py_EQ);
}

// "(" ":u" url " " ":s" scope " " text ")" for a text moved from its origin.
PyObject *Prefixed(PyObject *text, PyObject *origin_loc, PyObject *origin_scope) {
    // The prefixing works on UTF-8 bytes and can hand back the very object it was given. `utf8`
    // therefore has to stay alive until the identity test below, which is how an unchanged text is
    // recognised.
    PyRtRef utf8(PyUnicode_AsUTF8String(text));
    if (!utf8) return nullptr;
    PyRtRef prefixed(sd::PrefixWithLocationAndScope(utf8.get(), origin_loc, origin_scope));
    if (!prefixed) return nullptr;
    // A text that takes no prefix (it names its places already) and is
    // grouped already is returned as it is: another group round it means the
    // same, and a value carried round a cycle of calls would gain one at
    // every pass.
    if (prefixed.get() == utf8.get()) {
        // -2 reports an error and has to be tested first, because it would also count as true in
        // the next test.
        int grouped = sd::IsParenthesized(utf8.get());
        if (grouped == -2) return nullptr;
        if (grouped) return Py_NewRef(text);
    }
    // The prefixed text can come back as bytes or as str; only bytes need decoding before the "%U"
    // format, which takes a str.
    PyRtRef str(PyBytes_Check(prefixed.get())
                    ? PyUnicode_DecodeUTF8(PyBytes_AS_STRING(prefixed.get()),
                                           PyBytes_GET_SIZE(prefixed.get()), nullptr)
                    : Py_NewRef(prefixed.get()));
    if (!str) return nullptr;
    // The parentheses keep the prefix to this one text once it is joined with others. They also
    // give it the "(:u" start and ")" end that IsAlreadyPrefixed looks for, so a later pass leaves
    // it alone.
    return PyUnicode_FromFormat("(%U)", str.get());
}

// Recognises the shape that Prefixed produces from its first three characters and its last one.
// The length test comes first so that the fixed positions can be read from short texts; "(:u)" is
// the shortest text that passes.
bool IsAlreadyPrefixed(PyObject *text) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    return n >= 4 && PyUnicode_READ_CHAR(text, 0) == '(' && PyUnicode_READ_CHAR(text, 1) == ':' &&
           PyUnicode_READ_CHAR(text, 2) == 'u' && PyUnicode_READ_CHAR(text, n - 1) == ')';
}

// Asks the engine whether `name`, read at the given location and scope, is a builtin. Returns -1
// with an error when there is no engine, and otherwise the engine's own answer unchanged.
int IsNameBuiltin(_CTypingGenericSupportImpl *self, PyObject *name, PyObject *loc, PyObject *scope,
                  PyObject *ctx) {
    CInferenceCore *engine = SupportEngine(self, "_IsNameBuiltin");
    if (!engine) return -1;
    auto *impl = reinterpret_cast<CInferenceCoreImpl *>(engine);
    return reinterpret_cast<const CInferenceCoreImpl_Table *>(engine->base.vtab)
        ->_IsNameBuiltin(impl, name, loc, scope, ctx);
}

}  // namespace

// ---------------------------------------------------------------------------
// Generic typing classes and type variables

int _CTypingGenericSupportImpl_IsGenericClass(_CTypingGenericSupportImpl *self,
                                              PyObject *cls_single) {
    // Goes from cheap to costly: a prefix test on the name, then the location test, then the exact
    // name, with suffixes split off if need be. The prefix test is just a filter: "TupleLike" gets
    // past it because of "Tuple", but fails the exact comparison.
    if (!RequireSingle(cls_single, "GetDefinedScopeName")) return -1;
    PyRtRef name(DefinedScopeName(cls_single));
    if (!name) return -1;
    // A defined name that is not a str counts as not generic and raises nothing.
    if (!PyUnicode_Check(name.get())) return 0;
    bool starts = false;
    for (const char *n : kGenericClassNames) {
        PyRtRef prefix(PyUnicode_FromString(n));
        if (!prefix) return -1;
        // Direction -1 asks for a match at the start of the name; a result below zero is an error
        // and not a mismatch.
        Py_ssize_t rc = PyUnicode_Tailmatch(name.get(), prefix.get(), 0, PY_SSIZE_T_MAX, -1);
        if (rc < 0) return -1;
        if (rc) {
            starts = true;
            break;
        }
    }
    if (!starts) return 0;
    sd::CLocationCache *lc = SupportLocCache(self, "IsTypingLoc");
    if (!lc) return -1;
    // Returns both 0 and an error as they are. A class that merely shares a name such as "Generic"
    // but is defined outside the typing location ends here.
    int typing = LocTest(lc->Table()->IsTypingLoc(lc, Single(cls_single)->loc));
    if (typing <= 0) return typing;
    if (IsGenericName(name.get())) return 1;
    PyObject *plain;
    // Just the plain name is wanted, so the other outputs are passed as null. `plain` is a new
    // reference and is released on the way out.
    if (SplitSuffixes(name.get(), &plain, nullptr, nullptr) < 0) return -1;
    bool generic = PyUnicode_Check(plain) && IsGenericName(plain);
    Py_DECREF(plain);
    return generic;
}

// Resolves the term and looks for a record at a typing location that is either an instance of a
// class matching TypeVar or a type hint for TypeVar. The first such record answers 1; an empty set
// or no match gives 0, and an error gives -1.
int _CTypingGenericSupportImpl_IsTypeVar(_CTypingGenericSupportImpl *self, PyObject *term,
                                         PyObject *ctx) {
    // A term can carry location and scope prefixes, as those built from prefixed subscript items
    // do; they are taken off before the engine resolves it.
    PyRtRef unwrapped(CallSymbolData(PYRT_NAME("UnwrapTermAndPopPrefixes"), {term}));
    if (!unwrapped) return -1;
    PyRtRef resolved(EngineResolve(self, unwrapped.get(), ctx));
    if (!resolved) return -1;
    sd::CLocationCache *lc = SupportLocCache(self, "IsTypingLoc");
    if (!lc) return -1;
    PyRtRef type_var(PyUnicode_FromString("TypeVar"));
    if (!type_var) return -1;
    // Sorted, so that the answer never depends on the set's order.
    PyRtRef records(PySequence_List(resolved.get()));
    if (!records || PyList_Sort(records.get()) < 0) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
        PyObject *r = PyList_GET_ITEM(records.get(), i);
        if (!PyObject_TypeCheck(r, sd::CSingleResolvedInfo_Type)) continue;
        sd::CSingleResolvedInfo *s = Single(r);
        int typing = LocTest(lc->Table()->IsTypingLoc(lc, s->loc));
        if (typing < 0) return -1;
        if (!typing) continue;
        int inst = s->vtab->IsInstance(s);
        if (inst < 0) return -1;
        if (inst) {
            // An instance is settled by its class name alone: a match or an error returns, and an
            // instance of another class moves on to the next record without trying the type hint
            // test.
            int m = s->vtab->ClassNameMatches(s, type_var.get());
            if (m) return m < 0 ? -1 : 1;
            continue;
        }
        int hint = s->vtab->IsTypeHint(s);
        if (hint < 0) return -1;
        if (hint) {
            // The text compared starts after two leading bytes and is 10 bytes long, so a record
            // needs at least 12. The length test comes first to keep memcmp within the bytes
            // object.
            Py_ssize_t n = PyBytes_GET_SIZE(s->ibytes);
            const char *p = PyBytes_AS_STRING(s->ibytes);
            if (n >= 2 + 10 && memcmp(p + 2, "TypeVar|0|", 10) == 0) return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Prefixing texts for another scope

PyObject *_CTypingGenericSupportImpl__PrefixSingleExprForNewScope(CTypingGenericSupport *base,
                                                                  PyObject *expr,
                                                                  PyObject *new_default_loc,
                                                                  PyObject *new_default_scope,
                                                                  PyObject *ctx) {
    // Makes one expression keep its meaning when it is read from a new default place. It is
    // returned unchanged if the new place is the origin, if it is prefixed already, or if it is a
    // lone builtin name moving into the builtin or typing location; otherwise it is wrapped with
    // its origin.
    auto *self = reinterpret_cast<_CTypingGenericSupportImpl *>(base);
    PyObject *origin_loc, *origin_scope;
    if (Origin(ctx, &origin_loc, &origin_scope) < 0) return nullptr;
    int at = AtOrigin(new_default_loc, new_default_scope, origin_loc, origin_scope);
    if (at < 0) return nullptr;
    if (at) return Py_NewRef(expr);
    // Checked after the origin test, so an expression that does not move is passed through
    // whatever its type.
    if (!PyUnicode_Check(expr)) {
        PyRt_RaiseExpected("str", expr);
        return nullptr;
    }
    if (IsAlreadyPrefixed(expr)) return Py_NewRef(expr);
    PyRtRef utf8(PyUnicode_AsUTF8String(expr));
    if (!utf8) return nullptr;
    Py_ssize_t token_end = _quickops::GetTokenEnd(utf8.get(), 0, 0);
    if (token_end < 0) return nullptr;
    // Token ends are byte offsets, hence the comparison with the UTF-8 size. For "int" the first
    // token ends at 3, which is the whole text, so it may be a bare builtin name; a longer
    // expression goes straight to prefixing.
    if (token_end == PyBytes_GET_SIZE(utf8.get())) {
        sd::CLocationCache *lc = SupportLocCache(self, "IsBuiltinLoc");
        if (!lc) return nullptr;
        int target = LocTest(lc->Table()->IsBuiltinLoc(lc, new_default_loc));
        // The typing location is asked about only when the first test says no. An error from
        // either test leaves `target` negative and is caught by the one check that follows.
        if (target == 0) target = LocTest(lc->Table()->IsTypingLoc(lc, new_default_loc));
        if (target < 0) return nullptr;
        if (target) {
            // Looked up at the origin and not at the target, because a name redefined at the
            // origin means something else there and must then carry its prefix.
            int builtin = IsNameBuiltin(self, expr, origin_loc, origin_scope, ctx);
            if (builtin < 0) return nullptr;
            if (builtin) return Py_NewRef(expr);
        }
    }
    return Prefixed(expr, origin_loc, origin_scope);
}

namespace {

// The annotation a str literal type argument quotes (List["K"] means
// List[K]); a new reference, or None for an item that is no plain str
// literal (bytes, f-strings and any other text stay as they are).
PyObject *QuotedAnnotation(PyObject *item) {
    // Steps over at most two of the letters r and u in either case. For u"K" the quote is found at
    // index 1; for b"K" the scan stops on the b, which is not a quote, and the item is left as it
    // is.
    Py_ssize_t n = PyUnicode_GET_LENGTH(item), at = 0;
    for (; at < n && at < 2; ++at) {
        Py_UCS4 c = PyUnicode_READ_CHAR(item, at);
        if (c != 'r' && c != 'R' && c != 'u' && c != 'U') break;
    }
    // Covers an empty item and one made up of prefix letters alone, such as the name "u", where
    // there is no character left to read as a quote.
    if (at >= n) Py_RETURN_NONE;
    Py_UCS4 quote = PyUnicode_READ_CHAR(item, at);
    if ((quote != '"' && quote != '\'') || PyUnicode_READ_CHAR(item, n - 1) != quote)
        Py_RETURN_NONE;
    PyObject *value = sd::ObjectForStringLiteral(item);
    if (!value) {
        // Matching quotes at both ends do not prove a single literal, so a SyntaxError or
        // ValueError means that the item is not one; the error is cleared and the item kept. Other
        // errors are passed on.
        if (!PyErr_ExceptionMatches(PyExc_SyntaxError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            return nullptr;
        PyRt_ClearError();
        Py_RETURN_NONE;
    }
    PyRtRef held(value);
    if (!PyUnicode_Check(value)) Py_RETURN_NONE;
    PyRtRef stripped(PyObject_CallMethodNoArgs(value, PYRT_NAME("strip")));
    if (!stripped) return nullptr;
    // A blank string stays quoted: replacing it by its text would leave an empty item between the
    // commas when the subscripts are joined again.
    if (PyUnicode_GET_LENGTH(stripped.get()) == 0) Py_RETURN_NONE;
    return stripped.release();
}

// Replaces the quoted annotations among `items` by their text: 1 when one
// was, 0 when none, -1 with an error.
int UnquoteItems(PyObject *items) {
    // Changes the list in place and takes off one level of quotes. Items that are not str are
    // skipped, since QuotedAnnotation reads its argument as a str without checking.
    int changed = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
        PyObject *item = PyList_GET_ITEM(items, i);
        if (!PyUnicode_Check(item)) continue;
        PyObject *text = QuotedAnnotation(item);
        if (!text) return -1;
        if (text == Py_None) {
            Py_DECREF(text);
            continue;
        }
        // PyList_SetItem takes over the reference to `text`, even when it fails, and drops the old
        // item, so `item` must not be used after this call.
        if (PyList_SetItem(items, i, text) < 0) return -1;
        changed = 1;
    }
    return changed;
}

// Puts split items back into a trailer, without spaces: "K" and "int" become "[K,int]". Each item
// must be a str, or the join fails.
PyObject *JoinSubscriptItems(PyObject *items) {
    PyRtRef comma(PyUnicode_FromString(","));
    if (!comma) return nullptr;
    PyRtRef joined(PyUnicode_Join(comma.get(), items));
    if (!joined) return nullptr;
    return PyUnicode_FromFormat("[%U]", joined.get());
}

}  // namespace

PyObject *_CTypingGenericSupportImpl__PrefixSubscripts(_CTypingGenericSupportImpl *self,
                                                       PyObject *trailer, PyObject *before_loc,
                                                       PyObject *before_scope, PyObject *ctx) {
    // Rewrites a subscript trailer so that its items keep their meaning when read from another
    // place. Items are split and unquoted first; when the place differs from the origin, the ones
    // whose meaning depends on the origin are then prefixed one by one.
    PyObject *origin_loc, *origin_scope;
    if (Origin(ctx, &origin_loc, &origin_scope) < 0) return nullptr;
    int at = AtOrigin(before_loc, before_scope, origin_loc, origin_scope);
    if (at < 0) return nullptr;
    PyRtRef items(SplitSubscriptItems(trailer, 1));
    if (!items) return nullptr;
    // A type argument written as a string is the annotation it quotes, read
    // where the annotation stands, as the forms that unquote their
    // arguments (Optional["K"]) read it.
    int unquoted = UnquoteItems(items.get());
    if (unquoted < 0) return nullptr;
    // At the origin no prefix is needed. The trailer itself is returned if nothing was unquoted,
    // which keeps its spacing; otherwise it is rebuilt from the changed items.
    if (at) return unquoted ? JoinSubscriptItems(items.get()) : Py_NewRef(trailer);
    PyRtRef none_name(PyUnicode_FromString("None"));
    PyRtRef typing_dot(PyUnicode_FromString("()."));
    if (!none_name || !typing_dot) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        if (!PyUnicode_Check(item) || IsAlreadyPrefixed(item)) continue;
        // Direction -1 matches at the start, so items beginning with "()." are left unprefixed.
        // The same goes for None below.
        Py_ssize_t typing = PyUnicode_Tailmatch(item, typing_dot.get(), 0, PY_SSIZE_T_MAX, -1);
        if (typing < 0) return nullptr;
        if (typing) continue;
        int none = sd::ScopeNameMatches(item, none_name.get());
        if (none < 0) return nullptr;
        if (none) continue;
        // A subscripted name is no single name: List[int] resolves into the
        // builtins too, but its items mean something only at the origin.
        int single = sd::IsSingleNameWithSuffixes(item, 0);
        if (single < 0) return nullptr;
        // With the place moved, "int" stays bare if it is a builtin at the origin, while "K" is
        // wrapped with the origin's location and scope. "List[K]" is wrapped as a whole because of
        // its bracket, which also covers the K inside it.
        if (single && PyUnicode_FindChar(item, '[', 0, PyUnicode_GET_LENGTH(item), 1) == -1) {
            int builtin = IsNameBuiltin(self, item, origin_loc, origin_scope, ctx);
            if (builtin < 0) return nullptr;
            if (builtin) continue;
        }
        PyObject *wrapped = Prefixed(item, origin_loc, origin_scope);
        if (!wrapped || PyList_SetItem(items.get(), i, wrapped) < 0) return nullptr;
    }
    return JoinSubscriptItems(items.get());
}

// Returns 1 when every item is a type variable, 0 at the first that is not, and -1 with an error.
// A trailer that splits into no items gives 1. The two collections are optional shortcuts that
// settle an item without resolving it.
int _CTypingGenericSupportImpl__AreAllSubscriptsTypeVars(_CTypingGenericSupportImpl *self,
                                                         PyObject *get_item_trailer,
                                                         PyObject *non_typevars, PyObject *typevars,
                                                         PyObject *ctx) {
    PyRtRef items(SplitSubscriptItems(get_item_trailer, 1));
    if (!items) return -1;
    // Membership in a list is a scan: many items against a long list (a
    // class's type variables) would be quadratic, so a list becomes a set.
    PyRtRef non_set, tv_set;
    // The frozen set is owned by `non_set`, declared outside this block, so the borrowed pointer
    // stays valid through the loop. Null, None and containers other than lists are left as they
    // are.
    if (non_typevars && PyList_Check(non_typevars)) {
        non_set.reset(PyFrozenSet_New(non_typevars));
        if (!non_set) return -1;
        non_typevars = non_set.get();
    }
    if (typevars && PyList_Check(typevars)) {
        tv_set.reset(PyFrozenSet_New(typevars));
        if (!tv_set) return -1;
        typevars = tv_set.get();
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        // The exclusions are asked first, so an item found in both collections makes the answer 0.
        if (non_typevars && non_typevars != Py_None) {
            int in = PySequence_Contains(non_typevars, item);
            if (in < 0) return -1;
            if (in) return 0;
        }
        if (typevars && typevars != Py_None) {
            int in = PySequence_Contains(typevars, item);
            if (in < 0) return -1;
            if (in) continue;
        }
        PyObject *origin_loc, *origin_scope;
        // The origin is read only for an item that neither collection settles. A call whose items
        // are all settled by them therefore works without a usable context.
        if (Origin(ctx, &origin_loc, &origin_scope) < 0) return -1;
        PyRtRef term(sd::FullyScopedName(origin_loc, origin_scope, item));
        if (!term) return -1;
        int tv = SupportTable(self)->IsTypeVar(self, term.get(), ctx);
        if (tv <= 0) return tv;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Redundant records of secondary files

PyObject *_CTypingGenericSupportImpl_RemoveRedundantSingles(_CTypingGenericSupportImpl *self,
                                                            PyObject *resolved) {
    // Removes records from the caller's set in place and returns None. Class and def records are
    // first grouped by location into primary and secondary files; each secondary record is then
    // dropped if its primary file has one of the same kind, name and index.
    if (!PyAnySet_Check(resolved)) {
        PyRt_RaiseExpected("set", resolved);
        return nullptr;
    }
    // A record is redundant only beside another one, so fewer than two leave nothing to do.
    if (PySet_GET_SIZE(resolved) < 2) Py_RETURN_NONE;
    sd::CLocationCache *lc = SupportLocCache(self, "GetPrimaryLocation");
    if (!lc) return nullptr;
    PyRtRef primary_map(PyDict_New()), secondary_map(PyDict_New());
    if (!primary_map || !secondary_map) return nullptr;
    // Sorted: records are met in one order whatever the hash seed.
    PyRtRef records(PySequence_List(resolved));
    if (!records || PyList_Sort(records.get()) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
        PyObject *r = PyList_GET_ITEM(records.get(), i);
        if (!PyObject_TypeCheck(r, sd::CSingleResolvedInfo_Type)) continue;
        sd::CSingleResolvedInfo *s = Single(r);
        if (s->kind != 'c' && !sd::IsDefKind(s->kind)) continue;
        PyRtRef primary(lc->Table()->GetPrimaryLocation(lc, s->loc));
        if (!primary) return nullptr;
        // A location that is its own primary marks a primary file; a record with any other
        // location goes to the secondary map.
        int is_primary = PyObject_RichCompareBool(primary.get(), s->loc, Py_EQ);
        if (is_primary < 0) return nullptr;
        PyObject *map = is_primary ? primary_map.get() : secondary_map.get();
        PyObject *list = PyDict_GetItemWithError(map, s->loc);
        if (!list) {
            if (PyErr_Occurred()) return nullptr;
            PyRtRef fresh(PyList_New(0));
            if (!fresh || PyDict_SetItem(map, s->loc, fresh.get()) < 0) return nullptr;
            // `fresh` gives up its reference at the end of this block, but the map now holds one,
            // so the borrowed `list` stays valid for the append.
            list = fresh.get();
        }
        if (PyList_Append(list, r) < 0) return nullptr;
    }
    PyObject *loc, *list;
    Py_ssize_t pos = 0;
    while (PyDict_Next(secondary_map.get(), &pos, &loc, &list)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            PyObject *r = PyList_GET_ITEM(list, i);
            sd::CSingleResolvedInfo *s = Single(r);
            PyRtRef primary(lc->Table()->GetPrimaryLocation(lc, s->loc));
            if (!primary) return nullptr;
            PyObject *plist = PyDict_GetItemWithError(primary_map.get(), primary.get());
            // Without records from its primary file there is nothing to repeat, so the secondary
            // record stays.
            if (!plist) {
                if (PyErr_Occurred()) return nullptr;
                continue;
            }
            PyRtRef defined(DefinedScopeName(r));
            if (!defined) return nullptr;
            PyObject *name, *index;
            if (SplitSuffixes(defined.get(), &name, &index, nullptr) < 0) return nullptr;
            // The split hands out new references; these holders release them on each way out of
            // the loop body, while the raw pointers remain usable for the comparisons.
            PyRtRef hn(name), hi(index);
            for (Py_ssize_t j = 0; j < PyList_GET_SIZE(plist); ++j) {
                PyObject *p = PyList_GET_ITEM(plist, j);
                if (Single(p)->kind != s->kind) continue;
                PyRtRef pdefined(DefinedScopeName(p));
                if (!pdefined) return nullptr;
                PyObject *pname, *pindex;
                if (SplitSuffixes(pdefined.get(), &pname, &pindex, nullptr) < 0) return nullptr;
                PyRtRef hpn(pname), hpi(pindex);
                int same = TextEqual(name, pname);
                // Compared only when the names match, and a negative result from either comparison
                // ends in the error return below. Records with the same name but different indexes
                // are both kept.
                if (same > 0) same = PyObject_RichCompareBool(index, pindex, Py_EQ);
                if (same < 0) return nullptr;
                if (same) {
                    // The record can be dropped from the set here because the loops walk the maps'
                    // lists, which hold their own references to it. One match is enough, hence the
                    // break.
                    if (PySet_Discard(resolved, r) < 0) return nullptr;
                    break;
                }
            }
        }
    }
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Base texts and type variables

PyObject *_CTypingGenericSupportImpl__GetBaseNameList(_CTypingGenericSupportImpl *self,
                                                      PyObject *leaf_cls, PyObject *ctx) {
    // Returns the texts of a class's bases in source order, as a new list. A record that is not a
    // class, or a class without bases, gives an empty list.
    if (!RequireSingle(leaf_cls, "IsClass")) return nullptr;
    sd::CSingleResolvedInfo *s = Single(leaf_cls);
    int is_class = s->vtab->IsClass(s);
    if (is_class <= 0) return is_class < 0 ? nullptr : PyList_New(0);
    PyRtRef parts(sd::UnpackClassInfo(s->ibytes));
    if (!parts) return nullptr;
    PyRtRef text(PyObject_CallMethod(PyTuple_GET_ITEM(parts.get(), 3), "strip", nullptr));
    if (!text) return nullptr;
    // The record carries no base text of its own, so the class records with the same defined name
    // at this location are looked up and the first one's text is used. If none is found, the text
    // stays empty and so does the result.
    if (PyUnicode_GET_LENGTH(text.get()) == 0) {
        PyRtRef defined(DefinedScopeName(leaf_cls));
        if (!defined) return nullptr;
        PyRtRef kind(PyLong_FromLong('c'));
        if (!kind) return nullptr;
        PyRtRef all(SupportTable(self)->_FindAllClsOrDefSingles(self, s->loc, defined.get(),
                                                                kind.get(), ctx));
        if (!all) return nullptr;
        if (PyList_Check(all.get()) && PyList_GET_SIZE(all.get()) > 0) {
            PyObject *first = PyList_GET_ITEM(all.get(), 0);
            PyRtRef fparts(sd::UnpackClassInfo(Single(first)->ibytes));
            if (!fparts) return nullptr;
            text.reset(PyObject_CallMethod(PyTuple_GET_ITEM(fparts.get(), 3), "strip", nullptr));
            if (!text) return nullptr;
        }
    }
    Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
    // Takes off the one pair of brackets round the whole list, so "(A, B[T])" becomes "A, B[T]";
    // the brackets inside a base are kept.
    if (n >= 2 && PyUnicode_READ_CHAR(text.get(), 0) == '(' &&
        PyUnicode_READ_CHAR(text.get(), n - 1) == ')') {
        PyRtRef inner(PyUnicode_Substring(text.get(), 1, n - 1));
        if (!inner) return nullptr;
        text.reset(PyObject_CallMethod(inner.get(), "strip", nullptr));
        if (!text) return nullptr;
    }
    PyRtRef result(PyList_New(0));
    if (!result || PyUnicode_GET_LENGTH(text.get()) == 0) return result.release();
    PyRtRef comma(PyUnicode_FromString(","));
    if (!comma) return nullptr;
    // The range covers the whole text. Commas inside brackets do not split, so "A, Dict[K, V]"
    // gives two bases and not three.
    sd::OptSplit opt = {3, 0, PyUnicode_GET_LENGTH(text.get()), 1};
    PyRtRef pieces(sd::NonNestedSplit(text.get(), comma.get(), &opt));
    if (!pieces) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
        PyObject *p = PyList_GET_ITEM(pieces.get(), i);
        // Drops empty pieces, such as the one a trailing comma could leave.
        if (PyUnicode_GET_LENGTH(p) && PyList_Append(result.get(), p) < 0) return nullptr;
    }
    return result.release();
}

PyObject *_CTypingGenericSupportImpl__FindOrderedTypeVars(_CTypingGenericSupportImpl *self,
                                                          PyObject *generic_best_info,
                                                          PyObject *ctx) {
    // Collects the type variables in the subscripts of a class's bases, each once and in order of
    // first appearance. Bases "A[K,V]" and "B[V,T]" give K, V, T when all three resolve to type
    // variables.
    if (!RequireSingle(generic_best_info, "GetDefinedScopeName")) return nullptr;
    PyRtRef defined(DefinedScopeName(generic_best_info));
    if (!defined) return nullptr;
    // A class's bases are evaluated in the scope around the class, so their items are resolved in
    // the parent scope and not in the class's own.
    PyRtRef parent(sd::ParentScopeName(defined.get()));
    if (!parent) return nullptr;
    PyRtRef bases(SupportTable(self)->_GetBaseNameList(self, generic_best_info, ctx));
    if (!bases) return nullptr;
    PyRtRef result(PyList_New(0));
    PyRtRef comma(PyUnicode_FromString(",")), dot(PyUnicode_FromString("."));
    if (!result || !comma || !dot) return nullptr;
    PyObject *loc = Single(generic_best_info)->loc;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bases.get()); ++i) {
        PyObject *base = PyList_GET_ITEM(bases.get(), i);
        Py_ssize_t open = PyUnicode_FindChar(base, '[', 0, PyUnicode_GET_LENGTH(base), 1);
        if (open < 0) {
            // -2 is an error from the search; -1 means that the base has no subscript and so adds
            // nothing.
            if (open == -2) return nullptr;
            continue;
        }
        PyRtRef subs(PyUnicode_Substring(base, open, PyUnicode_GET_LENGTH(base)));
        if (!subs) return nullptr;
        // Start 1 and end -1 leave out the outer brackets: for the base "Dict[K,V]" the text is
        // "[K,V]" and the items are K and V.
        sd::OptSplit opt = {2, 1, -1, 0};
        PyRtRef items(sd::NonNestedSplit(subs.get(), comma.get(), &opt));
        if (!items) return nullptr;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(items.get()); ++j) {
            PyObject *item = PyList_GET_ITEM(items.get(), j);
            PyRtRef term(sd::FullyScopedName(loc, parent.get(), item));
            if (!term) return nullptr;
            int tv = SupportTable(self)->IsTypeVar(self, term.get(), ctx);
            if (tv < 0) return nullptr;
            if (!tv) continue;
            // The whole item is what gets resolved, but its last dotted part is what is recorded:
            // "mod.T" is listed as "T". It also counts as a duplicate of a plain "T" met before.
            PyRtRef pieces(sd::NonNestedSplit(item, dot.get(), nullptr));
            if (!pieces) return nullptr;
            Py_ssize_t np = PyList_GET_SIZE(pieces.get());
            PyObject *bare = np ? PyList_GET_ITEM(pieces.get(), np - 1) : item;
            int in = PySequence_Contains(result.get(), bare);
            if (in < 0) return nullptr;
            if (!in && PyList_Append(result.get(), bare) < 0) return nullptr;
        }
    }
    return result.release();
}

}  // namespace duvadera::inferencecore
