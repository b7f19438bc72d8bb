// CLiteralSupport: the typing of literal expressions for the inference core.
// It keeps the core and the core's location cache; its operations belong to
// literal evaluation.
#include "duvadera/literaleval/internal.h"

namespace duvadera::literaleval {

namespace fs = familysupport;

// Types the text of Python literals for the inference core, turning it into class names such as
// "int|0|" and into records added to a caller's result set. Text is classified by its first token;
// tuples, dicts, lists and sets are then tokenized and split at depth-0 commas to build a more
// exact record beside the plain one. Nested tuples recurse through the hint step, and items that
// are no literal are resolved by the core. The operations call each other through the object's
// table and share the core and its location cache, which initialisation must set first. Results
// that depend on the builtins location stay empty while that location is unknown.
int CLiteralSupport_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "engine");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 ||
        !PyRt_ArgTypeTest(a[0], inferencecore::CInferenceCore_Type, true, "engine", false) ||
        fs::InitDisposable(o) < 0)
        return -1;
    auto *self = reinterpret_cast<CLiteralSupport *>(o);
    Py_XSETREF(self->_fEngine, Py_NewRef(a[0]));
    // The core sets its location cache before it makes this support.
    return fs::SetField(&self->_fLocCache,
                        fs::CheckInstanceOrNone(inferencecore::EngineLocationCache(a[0]),
                                                symboldata::CLocationCache_Type));
}

}  // namespace duvadera::literaleval

namespace duvadera::literaleval {

namespace sd = symboldata;
namespace ic = inferencecore;
namespace qo = _quickops;
using LS = CLiteralSupport;

namespace {

// Returns -1 for int callers; callers that return a pointer use it on the left of a comma and give
// back nullptr themselves.
int RaiseNoneAttribute(const char *name) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", name);
    return -1;
}

// Operations reach each other through this table and not by direct call, so an object whose table
// holds another entry gets that entry for each step.
const CLiteralSupport_Table *Table(LS *self) {
    return reinterpret_cast<const CLiteralSupport_Table *>(self->base.vtab);
}

// The builtins location (new reference, None while unknown).
PyObject *BuiltinLoc(LS *self) {
    // Null and None are both refused here, because the cast below would otherwise read a table
    // from an object that is no location cache.
    if (!self->_fLocCache || self->_fLocCache == Py_None)
        return RaiseNoneAttribute("GetBuiltinLoc"), nullptr;
    return reinterpret_cast<sd::CLocationCache *>(self->_fLocCache)->GetBuiltinLoc();
}

// Gives a borrowed pointer that lives as long as the support holds its core. `what` only names the
// attribute in the error raised when there is no core.
ic::CInferenceCore *Core(LS *self, const char *what) {
    if (!self->_fEngine || self->_fEngine == Py_None) return RaiseNoneAttribute(what), nullptr;
    return reinterpret_cast<ic::CInferenceCore *>(self->_fEngine);
}
const ic::CInferenceCore_Table *CoreTable(ic::CInferenceCore *core) {
    return reinterpret_cast<const ic::CInferenceCore_Table *>(core->base.vtab);
}

// Resolve of `name` at (loc, scope) through the core's table; a set.
PyObject *ResolveAt(LS *self, PyObject *loc, PyObject *scope, PyObject *name, PyObject *ctx) {
    ic::CInferenceCore *core = Core(self, "Resolve");
    if (!core) return nullptr;
    PyRtRef fsn(sd::FullyScopedName(loc, scope, name));
    if (!fsn) return nullptr;
    // The first member counts how many of the optional arguments are set, so here only the context
    // is passed.
    ic::CInferenceCore_Resolve_opt opt = {1, ctx};
    PyObject *r = CoreTable(core)->Resolve(core, fsn.get(), 0, &opt);
    // Callers hand the result on as a set, so another type becomes an error here and the reference
    // is dropped before null is returned.
    if (r && !PyAnySet_Check(r)) {
        PyRt_RaiseExpected("set", r);
        Py_CLEAR(r);
    }
    return r;
}

// Gives a new reference that the caller owns, or null with an error set.
PyObject *Str(const char *s) {
    return PyUnicode_InternFromString(s);
}

// Number literals by Python's rules (symboldata's NumberTypeName); a text
// that those rules take for a float is one only when IsFloat accepts it.
PyObject *NumberClass(PyObject *literal) {
    const char *type = sd::NumberTypeName(literal);
    if (!type) return nullptr;
    if (strcmp(type, "float") == 0) {
        int f = sd::IsFloat(literal);
        if (f < 0) return nullptr;
        if (!f) type = "int";
    }
    // Sixteen bytes leave room for a type name of 12 characters beside "|0|" and the closing NUL;
    // snprintf would cut a longer one. "int" becomes "int|0|".
    char name[16];
    snprintf(name, sizeof(name), "%s|0|", type);
    return Str(name);
}

// Anything but a str, None included, compares as false without raising, so callers can test a
// class name that may be None.
bool Equals(PyObject *o, const char *s) {
    return PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, s) == 0;
}

// The tokens of `literal` and their ids (two new lists), or false.
bool TokenizeText(PyObject *literal, PyRtRef *toks, PyRtRef *types) {
    if (!PyUnicode_Check(literal)) return PyRt_RaiseExpected("str", literal), false;
    // The tokenizer fills this list as it goes, so it must exist before the call. The token list
    // is its return value.
    types->reset(PyList_New(0));
    if (!*types) return false;
    toks->reset(qo::Tokenize(literal, Py_None, types->get(), 0));
    if (*toks && !PyList_Check(toks->get())) {
        PyRt_RaiseExpected("list", toks->get());
        toks->reset();
    }
    return bool(*toks);
}

// Does no bounds check: `i` must lie inside the list. A result of -1 can be an item that did not
// convert, with the error left set.
long TypeAt(PyObject *types, Py_ssize_t i) {
    return PyLong_AsLong(PyList_GET_ITEM(types, i));
}

// The next token of id `id` at bracket depth 0 in [from, to): its index, -1
// for none, -2 with an error.
Py_ssize_t NextAtDepth0(PyObject *types, long id, Py_ssize_t from, Py_ssize_t to) {
    // Three optional arguments are set: the start, the end and the flag that follows them.
    sd::OptTokTypeIndex opt = {3, from, to, 1};
    Py_ssize_t r = sd::NextMatchingTokTypeIndex(types, id, &opt);
    // A plain -1 means not found, so it counts as a failure only with an error pending. Folding
    // failures into -2 lets callers test for them before they replace -1 by the end index.
    return r < -1 || (r == -1 && PyErr_Occurred()) ? -2 : r;
}

// Puts one space between tokens, so the spacing can differ from the source: `x[0]` comes back as
// "x [ 0 ]". The range is half open.
PyObject *JoinTokens(PyObject *toks, Py_ssize_t start, Py_ssize_t end) {
    PyRtRef slice(PyList_GetSlice(toks, start, end));
    if (!slice) return nullptr;
    PyRtRef space(Str(" "));
    return space ? PyUnicode_Join(space.get(), slice.get()) : nullptr;
}

// The builtins location and the tokens of a literal that opens with token
// `open` and closes with `close`: 1, 0 (no builtins location, or another
// text), -1 with an error.
int BracketedTokens(LS *self, PyObject *literal, long open, long close, PyRtRef *b, PyRtRef *toks,
                    PyRtRef *types) {
    b->reset(BuiltinLoc(self));
    if (!*b) return -1;
    // Without a builtins location no record can be placed, so the tokenizing is skipped.
    if (b->get() == Py_None) return 0;
    if (!TokenizeText(literal, toks, types)) return -1;
    Py_ssize_t n = PyList_GET_SIZE(toks->get());
    // Equal lengths are checked before the ids are read, since later code uses one index for both
    // lists.
    return n > 0 && PyList_GET_SIZE(types->get()) == n && TypeAt(types->get(), 0) == open &&
           TypeAt(types->get(), n - 1) == close;
}

// The class of a string token: bytes when its prefix holds a "b" (b, rb, br
// in any case) and the analysis is for Python 3, where a bytes literal is no
// str; str otherwise.
PyObject *StringClass(LS *self, PyObject *literal) {
    bool bytes = false;
    for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(literal); ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(literal, i);
        // The scan ends at the first quote, so only the prefix counts: rb'x' is bytes, while 'abc'
        // is str although it holds a "b".
        if (c == '\'' || c == '"') break;
        bytes |= c == 'b' || c == 'B';
    }
    // The Python version matters only for a "b" prefix. Without a location cache the literal stays
    // bytes.
    if (bytes && self->_fLocCache && self->_fLocCache != Py_None) {
        auto *lc = reinterpret_cast<sd::CLocationCache *>(self->_fLocCache);
        int major = lc->Table()->GetPythonMajorVersion(lc);
        if (major == -1 && PyErr_Occurred()) return nullptr;
        bytes = major != 2;
    }
    return Str(bytes ? "bytes|0|" : "str|0|");
}

// The inferred hint record of `text` (a hint read in the builtins at `b`).
PyObject *InferredHintRecord(LS *self, PyObject *b, PyObject *text) {
    PyRtRef utf8(utf8text::AsUtf8(text, nullptr));
    if (!utf8) return nullptr;
    // The record takes its hint as bytes, a fixed prefix followed by the UTF-8 text, hence the
    // conversion before the two are joined.
    PyRtRef ibytes(PyNumber_Add(*sd::kInferredTypeHintPrefix, utf8.get()));
    if (!ibytes) return nullptr;
    ic::CInferenceCore *core = Core(self, "_SingleResolvedInfo");
    if (!core) return nullptr;
    return CoreTable(core)->_SingleResolvedInfo(core, ibytes.get(), b, *sd::kModuleScopeName, 0,
                                                nullptr);
}

// The inferred hint `cls[items]` of a list or set display whose every item
// is one literal token (a display of anything else, or of nothing, gives
// None: its items are not known to be these classes alone).
PyObject *InferredHintForItems(LS *self, PyObject *literal, long open, long close,
                               const char *cls) {
    PyRtRef b, toks, types;
    int found = BracketedTokens(self, literal, open, close, &b, &toks, &types);
    if (found <= 0) return found < 0 ? nullptr : Py_NewRef(Py_None);
    // `end` is the index of the closing bracket and `i` starts after the opening one. For `[1,
    // 'a']` there are 5 tokens, so the items lie in [1, 4).
    Py_ssize_t end = PyList_GET_SIZE(toks.get()) - 1, i = 1;
    PyRtRef items(PySet_New(nullptr));
    if (!items) return nullptr;
    while (i < end) {
        Py_ssize_t comma = NextAtDepth0(types.get(), kTokenId_COMMA, i, end);
        if (comma == -2) return nullptr;
        if (comma == -1) comma = end;
        // An item must be exactly one token. `-1` and a nested `[1]` span more, and an empty item
        // spans none; either way the whole display gives None.
        if (comma != i + 1) Py_RETURN_NONE;
        CLiteralSupport__ClassNameForLiteral_opt opt = {1, TypeAt(types.get(), i)};
        PyRtRef item(Table(self)->_ClassNameForLiteral(self, PyList_GET_ITEM(toks.get(), i), &opt));
        if (!item) return nullptr;
        if (item.get() == Py_None) Py_RETURN_NONE;
        // Equal classes collapse in the set: `[1, 2]` leaves "int|0|" alone, while `[1, 'a']`
        // leaves "int|0|" and "str|0|" and yields "list|0|[int|0| | str|0|]".
        if (PySet_Add(items.get(), item.get()) < 0) return nullptr;
        i = comma + 1;
    }
    if (PySet_GET_SIZE(items.get()) == 0) Py_RETURN_NONE;
    PyRtRef hint(Table(self)->_HintSetToSingleHint(self, items.get()));
    PyRtRef text(hint ? PyUnicode_FromFormat("%s|0|[%U]", cls, hint.get()) : nullptr);
    return text ? InferredHintRecord(self, b.get(), text.get()) : nullptr;
}

}  // namespace

// Returns a class name with its index, or None when the text is no literal it knows. A caller that
// already holds the token id passes it in `opt` and saves a tokenizer call; -1 there counts as not
// given.
PyObject *LS_ClassNameForLiteral(LS *self, PyObject *literal,
                                 const CLiteralSupport__ClassNameForLiteral_opt *opt) {
    if (!PyUnicode_Check(literal)) return PyRt_RaiseExpected("str", literal), nullptr;
    // None is matched by its text before any token id is looked at, since no case of the switch
    // below covers it.
    if (Equals(literal, "None")) return Str("None|0|");
    Py_ssize_t id = opt && opt->n > 0 ? opt->initial_tok_type : -1;
    if (id == -1) {
        id = qo::GetTokenType(literal, 0, 0);
        if (id == -1 && PyErr_Occurred()) return nullptr;
    }
    switch (id) {
    case kTokenId_NUMBER:
        return NumberClass(literal);
    case kTokenId_STRING:
        return StringClass(self, literal);
    case kTokenId_LPAR:
        return Str("tuple|0|");
    case kTokenId_LSQB:
        return Str("list|0|");
    case kTokenId_LBRACE: {
        Py_ssize_t n = PyUnicode_GET_LENGTH(literal);
        // Telling a dict from a set needs the whole text. When _HintForToks passes just the first
        // token "{", the last character is no "}", the result is None, and that caller resolves
        // the full text instead.
        if (n == 0 || PyUnicode_READ_CHAR(literal, n - 1) != '}') Py_RETURN_NONE;
        int d = sd::IsDictLiteral(literal);
        if (d < 0) return nullptr;
        return Str(d ? "dict|0|" : "set|0|");
    }
    default:
        Py_RETURN_NONE;
    }
}

// Adds the plain instance record first and then, for the four container classes, a more exact one.
// `cls_name` may be None, in which case the class comes from the text; `literal` may be None, in
// which case only the plain record is added. If the second step fails, the first record is already
// in `resolved`.
PyObject *LS_AddResolvedsForLiteral(LS *self, PyObject *resolved, PyObject *cls_name,
                                    PyObject *literal, PyObject *loc, PyObject *scope,
                                    PyObject *ctx) {
    PyRtRef text;
    if (literal != Py_None) {
        text.reset(utf8text::AsStr(literal, nullptr));
        if (!text) return nullptr;
    }
    PyRtRef b(BuiltinLoc(self));
    if (!b) return nullptr;
    if (b.get() == Py_None) Py_RETURN_NONE;
    PyRtRef cls(Py_NewRef(cls_name));
    if (cls.get() == Py_None) {
        if (!text) Py_RETURN_NONE;
        cls.reset(Table(self)->_ClassNameForLiteral(self, text.get(), nullptr));
        if (!cls) return nullptr;
        if (cls.get() == Py_None) Py_RETURN_NONE;
    }
    // Must run before the comparisons below, which expect the name with its index, as in
    // "tuple|0|".
    cls.reset(sd::EnsureScopeNameIndicies(cls.get()));
    if (!cls) return nullptr;
    if (!PyAnySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), nullptr;
    PyRtRef inst(
        reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForInstance(b.get(), cls.get())));
    if (!inst || PySet_Add(resolved, inst.get()) < 0) return nullptr;
    if (!text) Py_RETURN_NONE;
    PyRtRef extra;
    if (Equals(cls.get(), "tuple|0|"))
        extra.reset(Table(self)->_SpecializedTupleSingle(self, text.get(), loc, scope, ctx));
    else if (Equals(cls.get(), "dict|0|"))
        extra.reset(Table(self)->_InferredHintForDict(self, text.get(), loc, scope, ctx));
    else if (Equals(cls.get(), "list|0|"))
        extra.reset(InferredHintForItems(self, text.get(), kTokenId_LSQB, kTokenId_RSQB, "list"));
    else if (Equals(cls.get(), "set|0|"))
        extra.reset(
            InferredHintForItems(self, text.get(), kTokenId_LBRACE, kTokenId_RBRACE, "set"));
    else
        Py_RETURN_NONE;
    if (!extra) return nullptr;
    if (extra.get() != Py_None && PySet_Add(resolved, extra.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Builds "tuple|0|" with one hint per position: `(1, 'a')` gives the subscript "[int|0|, str|0|]"
// before prefixing. Unlike lists and sets, order and repeats are kept and items may be any
// expression, because each goes through _HintForToks.
PyObject *LS_SpecializedTupleSingle(LS *self, PyObject *literal, PyObject *loc, PyObject *scope,
                                    PyObject *ctx) {
    // _HintForToks calls back here for a tuple inside a tuple, so deep nesting in the source would
    // otherwise use up the C stack.
    PyRtRecursionGuard guard(" while typing a tuple literal");
    if (!guard.ok()) return nullptr;
    PyRtRef b, toks, types;
    int found = BracketedTokens(self, literal, kTokenId_LPAR, kTokenId_RPAR, &b, &toks, &types);
    if (found <= 0) return found < 0 ? nullptr : Py_NewRef(Py_None);
    Py_ssize_t n = PyList_GET_SIZE(toks.get());
    Py_ssize_t end = n - 1, i = 1;
    PyRtRef hints(PyList_New(0));
    if (!hints) return nullptr;
    while (i < end) {
        // Commas inside nested brackets are passed over. In `((1, 2), 3)` the first item is tokens
        // 1 to 5 and its comma is token 6; the second item is token 7 and ends at the closing
        // bracket.
        Py_ssize_t stop = NextAtDepth0(types.get(), kTokenId_COMMA, i, end);
        if (stop == -2) return nullptr;
        if (stop == -1) stop = end;
        if (stop <= i) Py_RETURN_NONE;
        PyRtRef hint(
            Table(self)->_HintForToks(self, toks.get(), types.get(), i, stop, loc, scope, ctx));
        if (!hint || PyList_Append(hints.get(), hint.get()) < 0) return nullptr;
        // Steps over the comma. After a trailing comma `i` equals `end`, so `(1,)` gives one item
        // and no empty second one.
        i = stop + 1;
    }
    if (PyList_GET_SIZE(hints.get()) == 0) Py_RETURN_NONE;
    PyRtRef sep(Str(", "));
    if (!sep) return nullptr;
    PyRtRef joined(PyUnicode_Join(sep.get(), hints.get()));
    if (!joined) return nullptr;
    PyRtRef subs(PyUnicode_FromFormat("[%U]", joined.get()));
    if (!subs) return nullptr;
    // Called only for its check: the next line passes the raw field on, which must be neither null
    // nor None.
    if (!Core(self, "_fTypingSupportImpl")) return nullptr;
    PyRtRef typing(inferencecore::EngineTypingSupport(self->_fEngine));
    if (!typing) return nullptr;
    PyRtRef empty(Str(""));
    if (!empty) return nullptr;
    PyRtRef prefixed(
        inferencecore::PrefixSubscripts(typing.get(), subs.get(), b.get(), empty.get(), ctx));
    if (!prefixed) return nullptr;
    PyRtRef prefixed_str(utf8text::AsStr(prefixed.get(), nullptr));
    if (!prefixed_str) return nullptr;
    PyRtRef name(PyUnicode_FromFormat("tuple|0|%U", prefixed_str.get()));
    if (!name) return nullptr;
    return reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForInstance(b.get(), name.get()));
}

// Gives the hint text for the tokens in [start, end). The first token picks the way: an opening
// "(" is typed as a nested tuple, another literal token gives its class, and the rest is resolved
// by the core at (loc, scope).
PyObject *LS_HintForToks(LS *self, PyObject *toks, PyObject *types, Py_ssize_t start,
                         Py_ssize_t end, PyObject *loc, PyObject *scope, PyObject *ctx) {
    PyRtRef first(PySequence_GetItem(toks, start));
    if (!first) return nullptr;
    PyRtRef first_id(PySequence_GetItem(types, start));
    if (!first_id) return nullptr;
    CLiteralSupport__ClassNameForLiteral_opt opt = {1, PyLong_AsSsize_t(first_id.get())};
    if (opt.initial_tok_type == -1 && PyErr_Occurred()) return nullptr;
    PyRtRef cls(Table(self)->_ClassNameForLiteral(self, first.get(), &opt));
    if (!cls) return nullptr;
    PyRtRef hint;
    if (Equals(cls.get(), "tuple|0|")) {
        PyRtRef text(JoinTokens(toks, start, end));
        if (!text) return nullptr;
        PyRtRef rec(Table(self)->_SpecializedTupleSingle(self, text.get(), loc, scope, ctx));
        if (!rec) return nullptr;
        // A nested tuple without an exact record, such as `()`, still counts as a plain
        // "tuple|0|". Otherwise the record's scope name carries the subscripted form.
        hint.reset(rec.get() == Py_None ? Py_NewRef(cls.get())
                                        : PyObject_GetAttrString(rec.get(), "scope_name"));
    } else if (cls.get() != Py_None) {
        hint.reset(cls.release());
    } else {
        // A lone token is used as it stands; several are joined into one text that the core can
        // resolve.
        PyRtRef text(end - start == 1 ? Py_NewRef(first.get()) : JoinTokens(toks, start, end));
        if (!text) return nullptr;
        PyRtRef resolved(ResolveAt(self, loc, scope, text.get(), ctx));
        if (!resolved) return nullptr;
        ic::CInferenceCore *core = Core(self, "_TypeHintForResolved");
        if (!core) return nullptr;
        hint.reset(CoreTable(core)->_TypeHintForResolved(core, resolved.get(), loc, scope, ctx, 0));
    }
    if (!hint) return nullptr;
    // The tuple step joins the hints as str, so whatever type the core returned is converted here.
    return utf8text::AsStr(hint.get(), nullptr);
}

// Collects key classes and value classes separately and joins each set into one hint. `{'a': 1,
// 'b': 2}` gives "dict|0|[str|0|, int|0|]". The location, scope and context are not used.
PyObject *LS_InferredHintForDict(LS *self, PyObject *literal, PyObject *, PyObject *, PyObject *) {
    PyRtRef b, toks, types;
    int found = BracketedTokens(self, literal, kTokenId_LBRACE, kTokenId_RBRACE, &b, &toks, &types);
    if (found <= 0) return found < 0 ? nullptr : Py_NewRef(Py_None);
    Py_ssize_t n = PyList_GET_SIZE(toks.get());
    PyRtRef keys(PySet_New(nullptr)), values(PySet_New(nullptr));
    if (!keys || !values) return nullptr;
    Py_ssize_t end = n - 1, i = 1;
    // Puts the class of the token at `at` into `set`. A token without a class adds nothing and is
    // no error.
    auto add_class = [&](PyObject *set, Py_ssize_t at) -> int {
        CLiteralSupport__ClassNameForLiteral_opt opt = {1, TypeAt(types.get(), at)};
        PyRtRef cls(Table(self)->_ClassNameForLiteral(self, PyList_GET_ITEM(toks.get(), at), &opt));
        if (!cls) return -1;
        return cls.get() == Py_None ? 0 : PySet_Add(set, cls.get());
    };
    while (i < end) {
        Py_ssize_t colon = NextAtDepth0(types.get(), kTokenId_COLON, i, end);
        if (colon == -2) return nullptr;
        // Covers both no colon (-1) and an empty key (equal to `i`); the text is then not read as
        // key and value pairs.
        if (colon <= i) Py_RETURN_NONE;
        Py_ssize_t comma = NextAtDepth0(types.get(), kTokenId_COMMA, colon, end);
        if (comma == -2) return nullptr;
        if (comma == -1) comma = end;
        if (comma <= colon) Py_RETURN_NONE;
        // Only one-token keys and values are classed. For `'a': 1` at i = 1 the colon is 2 and the
        // comma 4, so the key is token 1 and the value token 3.
        if (colon == i + 1 && add_class(keys.get(), i) < 0) return nullptr;
        if (comma == colon + 2 && add_class(values.get(), colon + 1) < 0) return nullptr;
        i = comma + 1;
    }
    PyRtRef kh(Table(self)->_HintSetToSingleHint(self, keys.get()));
    if (!kh) return nullptr;
    PyRtRef vh(Table(self)->_HintSetToSingleHint(self, values.get()));
    if (!vh) return nullptr;
    PyObject *any = *sd::kTypingModuleSymbolDotAnyStr;
    int k_any = PyObject_RichCompareBool(kh.get(), any, Py_EQ);
    int v_any = PyObject_RichCompareBool(vh.get(), any, Py_EQ);
    if (k_any < 0 || v_any < 0) return nullptr;
    // With nothing known on either side, as for `{}`, the hint would add nothing to the plain dict
    // record. One known side is enough to go on.
    if (k_any && v_any) Py_RETURN_NONE;
    PyRtRef text(PyUnicode_FromFormat("dict|0|[%U, %U]", kh.get(), vh.get()));
    return text ? InferredHintRecord(self, b.get(), text.get()) : nullptr;
}

// An empty set means nothing is known and gives the Any name; a set that holds Any gives Any too,
// since it covers the other members.
PyObject *LS_HintSetToSingleHint(LS *, PyObject *hint_set) {
    if (!PyAnySet_Check(hint_set)) return PyRt_RaiseExpected("set", hint_set), nullptr;
    PyObject *any = *sd::kTypingModuleSymbolDotAnyStr;
    if (PySet_GET_SIZE(hint_set) == 0) return Py_NewRef(any);
    int has_any = PySet_Contains(hint_set, any);
    if (has_any < 0) return nullptr;
    if (has_any) return Py_NewRef(any);
    PyRtRef sorted(PySequence_List(hint_set));
    // Set order is not stable, so sorting makes equal sets give equal text: "int|0| | str|0|"
    // whatever the insertion order.
    if (!sorted || PyList_Sort(sorted.get()) < 0) return nullptr;
    PyRtRef sep(Str(" | "));
    return sep ? PyUnicode_Join(sep.get(), sorted.get()) : nullptr;
}

// Numbers, strings and texts that open with "(" are typed as literals at (loc, scope). Any other
// token is resolved at the place of the context's whole expression, and `loc` and `scope` play no
// part.
PyObject *LS_AddForSingleToken(LS *self, PyObject *resolved, PyObject *tok, PyObject *loc,
                               PyObject *scope, PyObject *ctx) {
    if (!PyUnicode_Check(tok)) return PyRt_RaiseExpected("str", tok), nullptr;
    if (!PyAnySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), nullptr;
    if (Equals(tok, "None")) Py_RETURN_NONE;
    int32_t id = qo::GetTokenType(tok, 0, 0);
    if (id == -1 && PyErr_Occurred()) return nullptr;
    if (id == kTokenId_NUMBER || id == kTokenId_STRING || id == kTokenId_LPAR)
        return Table(self)->_AddResolvedsForLiteral(self, resolved, Py_None, tok, loc, scope, ctx);
    PyRtRef whole(PyObject_GetAttrString(ctx, "fWholeExpr"));
    if (!whole) return nullptr;
    PyRtRef wloc(PyObject_GetAttrString(whole.get(), "loc"));
    if (!wloc) return nullptr;
    PyRtRef wscope(PyObject_GetAttrString(whole.get(), "scope_name"));
    if (!wscope) return nullptr;
    PyRtRef r(ResolveAt(self, wloc.get(), wscope.get(), tok, ctx));
    if (!r || _PySet_Update(resolved, r.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Expands a literal record into `resolved`: first the same info placed at the builtins module
// scope, then the class records. The original location and scope are still passed on, because
// names inside the literal must be resolved where it was written.
PyObject *LS_AddResolvedsForLiteralSingle(LS *self, PyObject *resolved, PyObject *single,
                                          PyObject *ctx) {
    if (!PyObject_TypeCheck(single, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(single, sd::CSingleResolvedInfo_Type), nullptr;
    auto *s = reinterpret_cast<sd::CSingleResolvedInfo *>(single);
    PyRtRef pair(sd::UnpackLiteralInfo(s->ibytes));
    if (!pair) return nullptr;
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2)
        return PyRt_RaiseExpected("tuple", pair.get()), nullptr;
    PyObject *type_name = PyTuple_GET_ITEM(pair.get(), 0);
    // The type name carries its index ("None|0|") as the info writes it.
    if (Equals(type_name, "None") || Equals(type_name, "None|0|")) Py_RETURN_NONE;
    PyRtRef b(BuiltinLoc(self));
    if (!b) return nullptr;
    if (b.get() == Py_None) Py_RETURN_NONE;
    PyRtRef moved(reinterpret_cast<PyObject *>(
        sd::SingleResolvedInfo(s->ibytes, b.get(), *sd::kModuleScopeName, Py_None)));
    if (!moved || PySet_Add(resolved, moved.get()) < 0) return nullptr;
    return Table(self)->_AddResolvedsForLiteral(
        self, resolved, type_name, PyTuple_GET_ITEM(pair.get(), 1), s->loc, s->scope_name, ctx);
}

}  // namespace duvadera::literaleval
