// The typing support's catch-all and type-variable questions: Any, AnyStr,
// hints that accept anything, tuples with element types, the records that
// calls of the typing primitives resolve to, the values a Literal hint
// allows, and the Python forms of the support's own operations.
#include "duvadera/inferencecore/typingforms.h"

namespace duvadera::inferencecore {

namespace sd = symboldata;
namespace is = inferencestate;
using namespace typingforms;

namespace {

// Questions asked through this table run whatever function the object's table holds, so the
// functions below use it instead of calling one another directly.
const _CTypingGenericSupportImpl_Table *Tab(_CTypingGenericSupportImpl *self) {
    return SupportTable(self);
}
// The cast is unchecked, so callers must pass an object that really is a
// _CTypingGenericSupportImpl.
_CTypingGenericSupportImpl *Impl(CTypingGenericSupport *base) {
    return reinterpret_cast<_CTypingGenericSupportImpl *>(base);
}

// The bare class name of an instance (without index and subscripts) and its
// subscripts; new references, None when the record has no class name.
int BareClassName(sd::CSingleResolvedInfo *r, PyRtRef *bare, PyRtRef *subs) {
    PyRtRef cls(r->vtab->GetClassNameOfInstance(r));
    if (!cls) return -1;
    // A class name that is not a str is no error: both outputs become None and the result is 0.
    // Callers therefore have to cope with None in `bare` as well as in `subs`.
    if (!PyUnicode_Check(cls.get())) {
        bare->reset(Py_NewRef(Py_None));
        subs->reset(Py_NewRef(Py_None));
        return 0;
    }
    PyRtRef index;
    // The index is split off and dropped. A name like Tuple|0|[int] leaves Tuple in `bare` and the
    // bracketed part in `subs`.
    return Split(cls.get(), bare, &index, subs);
}

// Whether the record's hint text (bytes after the kind prefix) starts with
// `text`.
bool HintStartsWith(sd::CSingleResolvedInfo *r, const char *text) {
    if (!PyBytes_Check(r->ibytes)) return false;
    // `n` is signed and goes negative when the bytes are shorter than the prefix. The length test
    // then fails before memcmp can read past the end.
    Py_ssize_t skip = *sd::kPrefixLen, n = PyBytes_GET_SIZE(r->ibytes) - skip;
    size_t len = strlen(text);
    return n >= static_cast<Py_ssize_t>(len) &&
           memcmp(PyBytes_AS_STRING(r->ibytes) + skip, text, len) == 0;
}

// Exact match: the lengths must agree before the bytes are compared, so a longer text that merely
// starts with `text` does not pass. Anything but bytes gives false.
bool BytesIs(PyObject *b, const char *text) {
    return PyBytes_Check(b) && PyBytes_GET_SIZE(b) == static_cast<Py_ssize_t>(strlen(text)) &&
           memcmp(PyBytes_AS_STRING(b), text, strlen(text)) == 0;
}

// Whether a record lies at module scope.
bool AtModuleScope(sd::CSingleResolvedInfo *r) {
    // Module scope is the empty str; a scope name of another type does not count as module scope.
    return PyUnicode_Check(r->scope_name) && PyUnicode_GET_LENGTH(r->scope_name) == 0;
}

// Resolves the record's hint text from its own place and asks `test` of
// each result until one passes.
template <typename Test>
int AnyResolvedHint(_CTypingGenericSupportImpl *self, sd::CSingleResolvedInfo *r, PyObject *hint,
                    PyObject *ctx, Test test) {
    // The surrogateescape handler lets hint bytes that are not valid UTF-8 through as lone
    // surrogates instead of raising. Each later step runs only if the one before succeeded, so the
    // one test of `got` catches a failure in any of the three.
    PyRtRef text(PyUnicode_FromEncodedObject(hint, "utf-8", "surrogateescape"));
    PyRtRef term(text ? sd::FullyScopedName(r->loc, r->scope_name, text.get()) : nullptr);
    PyRtRef got(term ? EngineResolve(self, term.get(), ctx) : nullptr);
    if (!got) return -1;
    int answer = 0;
    // The verdict is both stored in `answer` and returned as the loop's signal: 0 goes on to the
    // next result, 1 ends the walk, -1 reports an error. With no results the answer stays 0.
    int rc = ForEachItem(got.get(), [&](PyObject *o) {
        int t = test(o);
        if (t < 0) return -1;
        answer = t;
        return t;
    });
    return rc < 0 ? -1 : answer;
}

}  // namespace

// ---------------------------------------------------------------------------
// Any, AnyStr and anything

int _CTypingGenericSupportImpl_IsSingleResolvedAny(CTypingGenericSupport *base, PyObject *single_r,
                                                   int can_resolve, PyObject *ctx) {
    // Hint records are judged by their text, other records by class name or special-form name.
    // Returns 1, 0, or -1 with an error set; `can_resolve` allows one further lookup of a hint's
    // text.
    _CTypingGenericSupportImpl *self = Impl(base);
    sd::CSingleResolvedInfo *r = Record(single_r, "single_r");
    if (!r) return -1;
    int hint = r->vtab->IsTypeHint(r);
    if (hint < 0) return -1;
    if (hint) {
        PyRtRef text(r->vtab->GetTypeHintBytes(r));
        if (!text) return -1;
        // This text counts as Any wherever the record lies, so it is tested before the location is
        // looked at.
        if (BytesIs(text.get(), "().Any")) return 1;
        int typing = IsTypingLoc(self, r->loc);
        if (typing < 0) return -1;
        // At module scope of typing the text alone decides, and the answer is final: a hint there
        // that does not read Any gives 0 and is not resolved further.
        if (typing && AtModuleScope(r)) return BytesIs(text.get(), "Any");
        if (!can_resolve) return 0;
        // The nested question passes 0 for `can_resolve`, so resolution goes one step deep and
        // hints that lead back to each other cannot recurse without end.
        return AnyResolvedHint(self, r, text.get(), ctx, [&](PyObject *o) {
            return Tab(self)->base.IsSingleResolvedAny(base, o, 0, ctx);
        });
    }
    // Outside typing a non-hint record cannot be Any. The early return passes on both the 0 and
    // the -1.
    int typing = IsTypingLoc(self, r->loc);
    if (typing <= 0) return typing;
    int inst = r->vtab->IsInstance(r);
    if (inst < 0) return -1;
    if (inst) {
        PyRtRef bare, subs;
        if (BareClassName(r, &bare, &subs) < 0) return -1;
        return StrIs(bare.get(), "Any") || StrIs(bare.get(), "_Any");
    }
    // A record that is neither hint nor instance is asked for its special-form name, again with 0
    // so that this lookup does not resolve anything further.
    PyRtRef name(Tab(self)->base.GetSpecialFormName(base, single_r, 0, ctx));
    if (!name) return -1;
    return StrIs(name.get(), "Any");
}

// One Any among the results is enough: a term that resolves to both int and Any gives 1. A term
// with no results gives 0.
int _CTypingGenericSupportImpl_IsAny(CTypingGenericSupport *base, PyObject *term, PyObject *ctx) {
    PyRtRef got(EngineResolve(Impl(base), term, ctx));
    if (!got) return -1;
    int answer = 0;
    int rc = ForEachItem(got.get(), [&](PyObject *o) {
        answer = Tab(Impl(base))->base.IsSingleResolvedAny(base, o, 0, ctx);
        return answer;
    });
    return rc < 0 ? -1 : answer;
}

// Tries the cached AnyStr record first, then the hint text, then an instance of TypeVar whose
// first subscript is the name. Returns 1, 0, or -1 with an error set.
int _CTypingGenericSupportImpl_IsSingleAnyStr(CTypingGenericSupport *base, PyObject *single_r,
                                              int can_resolve, PyObject *ctx) {
    _CTypingGenericSupportImpl *self = Impl(base);
    sd::CSingleResolvedInfo *r = Record(single_r, "single_r");
    if (!r) return -1;
    PyObject *lc = base->_fLocCache;
    // The cache may be missing, be of another class, or not hold the AnyStr record yet; in those
    // cases the slower tests below decide.
    if (lc && PyObject_TypeCheck(lc, sd::CLocationCache_Type)) {
        PyObject *ready = reinterpret_cast<sd::CLocationCache *>(lc)->fAnyStrSingleResolved;
        if (ready && ready != Py_None) {
            int same = PyObject_RichCompareBool(single_r, ready, Py_EQ);
            // Equality (1) and a failed comparison (-1) both end here. Being unequal proves
            // nothing, since AnyStr can also appear as other records, so the tests below still
            // run.
            if (same != 0) return same;
        }
    }
    int hint = r->vtab->IsTypeHint(r);
    if (hint < 0) return -1;
    if (hint) {
        PyRtRef text(r->vtab->GetTypeHintBytes(r));
        if (!text) return -1;
        int typing = IsTypingLoc(self, r->loc);
        if (typing < 0) return -1;
        // Two spellings pass here: the bare name AnyStr, and a constructor hint whose first
        // argument is that name, such as TypeVar|0|('AnyStr',bytes,str). Unlike in the Any test, a
        // miss is not final and goes on to the resolving step.
        if (typing && AtModuleScope(r)) {
            if (BytesIs(text.get(), "AnyStr")) return 1;
            PyRtRef name(Tab(self)->_GetNameFromTypeVarConstructorHint(self, single_r));
            if (!name) return -1;
            if (StrIs(name.get(), "AnyStr")) return 1;
        }
        if (!can_resolve) return 0;
        // As with Any, the nested call passes 0, which limits the lookup to one step.
        return AnyResolvedHint(self, r, text.get(), ctx, [&](PyObject *o) {
            return Tab(self)->base.IsSingleAnyStr(base, o, 0, ctx);
        });
    }
    int typing = IsTypingLoc(self, r->loc);
    if (typing <= 0) return typing;
    int inst = r->vtab->IsInstance(r);
    if (inst <= 0) return inst;
    int match = r->vtab->ClassNameMatches(r, PYRT_NAME("TypeVar"));
    if (match <= 0) return match;
    // The subscripts of a TypeVar instance stand for its constructor arguments, the name first.
    // That name is still source text, so the comparison below includes the quotes.
    PyRtRef subs(r->vtab->GetFullyScopedSubscripts(r));
    if (!subs) return -1;
    if (!PyList_Check(subs.get()) || PyList_GET_SIZE(subs.get()) == 0) return 0;
    PyObject *first = PyList_GET_ITEM(subs.get(), 0);
    if (!PyObject_TypeCheck(first, sd::CFullyScopedName_Type)) return 0;
    return StrIs(reinterpret_cast<sd::CFullyScopedName *>(first)->name, "'AnyStr'");
}

// A term accepts anything if it is Any or a type variable. A nonzero first answer is returned as
// it is, so an error in IsAny is not hidden by asking the second question.
int _CTypingGenericSupportImpl_IsAnything(CTypingGenericSupport *base, PyObject *term,
                                          PyObject *ctx) {
    int any = Tab(Impl(base))->base.IsAny(base, term, ctx);
    if (any != 0) return any;
    return Tab(Impl(base))->IsTypeVar(Impl(base), term, ctx);
}

int _CTypingGenericSupportImpl_DoesSingleAllowAnything(_CTypingGenericSupportImpl *self,
                                                       PyObject *single) {
    sd::CSingleResolvedInfo *r = Record(single, "single");
    if (!r) return -1;
    int builtin = IsBuiltinLoc(self, r->loc);
    if (builtin < 0) return -1;
    // An instance of builtin object accepts any value. Other builtin records are not refused here
    // but go on to the typing test, which gives the final answer.
    if (builtin) {
        int inst = r->vtab->IsInstance(r);
        if (inst < 0) return -1;
        if (inst) {
            int match = r->vtab->ClassNameMatches(r, PYRT_NAME("object"));
            if (match != 0) return match;
        }
    }
    int typing = IsTypingLoc(self, r->loc);
    if (typing <= 0) return typing;
    int inst = r->vtab->IsInstance(r);
    if (inst < 0) return -1;
    if (inst) {
        PyRtRef bare, subs;
        if (BareClassName(r, &bare, &subs) < 0) return -1;
        return StrIs(bare.get(), "Any") || StrIs(bare.get(), "_Any") ||
               StrIs(bare.get(), "TypeVar");
    }
    int hint = r->vtab->IsTypeHint(r);
    if (hint <= 0) return hint;
    // The text is matched from its start up to the index, so a type-variable constructor hint
    // passes whatever its arguments are.
    return HintStartsWith(r, "TypeVar|0|");
}

// The location decides which spelling is expected: tuple in builtins, Tuple in typing. The record
// must also carry subscripts, so tuple[int, str] gives 1 and a bare tuple gives 0.
int _CTypingGenericSupportImpl_IsSpecializedTupleInstanceSingle(CTypingGenericSupport *base,
                                                                PyObject *single) {
    _CTypingGenericSupportImpl *self = Impl(base);
    sd::CSingleResolvedInfo *r = Record(single, "single");
    if (!r) return -1;
    int inst = r->vtab->IsInstance(r);
    if (inst <= 0) return inst;
    const char *expected = nullptr;
    int builtin = IsBuiltinLoc(self, r->loc);
    if (builtin < 0) return -1;
    if (builtin) {
        expected = "tuple";
    } else {
        int typing = IsTypingLoc(self, r->loc);
        if (typing <= 0) return typing;
        expected = "Tuple";
    }
    PyRtRef bare, subs;
    if (BareClassName(r, &bare, &subs) < 0) return -1;
    return StrIs(bare.get(), expected) && subs.get() != Py_None;
}

// ---------------------------------------------------------------------------
// Type variables and typing primitive calls

PyObject *_CTypingGenericSupportImpl__GetTypeVarCanstructorGeneratedHintArgs(
    _CTypingGenericSupportImpl *self, PyObject *single_r) {
    sd::CSingleResolvedInfo *r = Record(single_r, "single_r");
    if (!r) return nullptr;
    int typing = IsTypingLoc(self, r->loc);
    if (typing < 0) return nullptr;
    if (!typing || r->kind != *sd::kTypeHintKind) Py_RETURN_NONE;
    PyRtRef text(r->vtab->GetTypeHintBytes(r));
    if (!text) return nullptr;
    static const char kHead[] = "TypeVar|0|(";
    // sizeof counts the closing NUL, hence the minus one: `head` is 11, the length up to and
    // including the opening bracket.
    const Py_ssize_t head = sizeof kHead - 1;
    if (!PyBytes_Check(text.get())) Py_RETURN_NONE;
    const char *s = PyBytes_AS_STRING(text.get());
    Py_ssize_t n = PyBytes_GET_SIZE(text.get());
    // The length is tested first so that memcmp stays inside the text. The shortest accepted text
    // is 12 bytes, the head plus a closing bracket.
    if (n < head + 1 || memcmp(s, kHead, head) != 0 || s[n - 1] != ')') Py_RETURN_NONE;
    // The split runs from just after the opening bracket to just before the last byte.
    // TypeVar|0|('T',int) is thus split within 'T',int and gives 'T' and int, with the quotes
    // still on the name.
    const sd::OptSplit opt = {3, head, -1, 0};
    PyRtRef parts(sd::NonNestedSplit(text.get(), PYRT_NAME(","), &opt));
    if (!parts) return nullptr;
    PyRtRef out(PyList_New(0));
    if (!out) return nullptr;
    int rc = ForEachItem(parts.get(), [&](PyObject *part) {
        // The parts arrive as bytes and are stored as str. PyList_Append takes its own reference,
        // so the local one can be dropped.
        PyRtRef str(utf8text::AsStr(part, nullptr));
        return str ? PyList_Append(out.get(), str.get()) : -1;
    });
    return rc < 0 ? nullptr : out.release();
}

PyObject *_CTypingGenericSupportImpl__GetNameFromTypeVarConstructorHint(
    _CTypingGenericSupportImpl *self, PyObject *single_r) {
    // The name is the first constructor argument. None, an empty list or a first item that is not
    // str all mean that there is no name, which is not an error.
    PyRtRef args(Tab(self)->_GetTypeVarCanstructorGeneratedHintArgs(self, single_r));
    if (!args) return nullptr;
    if (!PyList_Check(args.get()) || PyList_GET_SIZE(args.get()) == 0) Py_RETURN_NONE;
    PyObject *text = PyList_GET_ITEM(args.get(), 0);
    if (!PyUnicode_Check(text)) Py_RETURN_NONE;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    // Shortcut for a plain literal: the same quote at both ends and none in between, so 'T' gives
    // T without tokenizing. The length test keeps a lone quote character from serving as both its
    // own opening and closing quote.
    if (n > 1) {
        Py_UCS4 q = PyUnicode_READ_CHAR(text, 0);
        if ((q == '\'' || q == '"') && PyUnicode_READ_CHAR(text, n - 1) == q &&
            PyUnicode_FindChar(text, q, 1, n - 1, 1) == -1)
            return PyUnicode_Substring(text, 1, n - 1);
    }
    // Whatever the shortcut does not cover, such as a prefixed u'T' or adjacent literals, goes
    // through the tokenizer.
    PyRtRef toks(_quickops::Tokenize(text, Py_None, Py_None, 0));
    if (!toks) return nullptr;
    if (!PyList_Check(toks.get()) || PyList_GET_SIZE(toks.get()) == 0) Py_RETURN_NONE;
    PyObject *first = PyList_GET_ITEM(toks.get(), 0);
    int32_t type = _quickops::GetTokenType(first, 0, 1);
    if (type == -1) return nullptr;
    // Only a first token of type 3 goes on to be read as a string literal; an argument that is a
    // variable name, for instance, yields None.
    if (type != 3) Py_RETURN_NONE;
    PyObject *value = sd::ObjectForStringLiteral(first);
    if (!value) {
        // An unterminated literal, or one holding NUL bytes, names nothing.
        if (!ParseFailed()) return nullptr;
        // The refusal has been turned into an answer, so the pending error must be cleared before
        // None is returned. Other errors, such as running out of memory, were passed on above.
        PyRt_ClearError();
        Py_RETURN_NONE;
    }
    // A literal whose value is not str, such as b'T', cannot be a name. Py_SETREF swaps in None
    // and releases the old value.
    if (!PyUnicode_Check(value)) Py_SETREF(value, Py_NewRef(Py_None));
    return value;
}

PyObject *_CTypingGenericSupportImpl_GetResolvedForTypingPrimitiveCall(
    _CTypingGenericSupportImpl *self, PyObject *call_info, PyObject *trailer, PyObject *loc,
    PyObject *scope, PyObject *ctx) {
    // Works in two groups: for the four special names it builds a new hint record from the call's
    // text, and for aliases and NewType it resolves one of the call's arguments. None means the
    // call is not one of these.
    sd::CSingleResolvedInfo *r = Record(call_info, "call_info");
    if (!r) return nullptr;
    int typing = IsTypingLoc(self, r->loc);
    if (typing < 0) return nullptr;
    if (!typing) Py_RETURN_NONE;
    PyRtRef name(r->vtab->GetDefinedScopeName(r));
    if (!name) return nullptr;
    if (!PyUnicode_Check(name.get())) Py_RETURN_NONE;
    // A constructor call may be recorded against the method and not the class. Dropping that last
    // scope turns TypeVar|0|.__init__|0| into TypeVar|0|, the form compared below. At most one
    // level is removed.
    for (const char *end : {".__init__|0|", ".__new__|0|"}) {
        PyRtRef tail(PyUnicode_FromString(end));
        if (!tail) return nullptr;
        Py_ssize_t m = PyUnicode_Tailmatch(name.get(), tail.get(), 0, PY_SSIZE_T_MAX, 1);
        if (m < 0) return nullptr;
        if (m) {
            name.reset(sd::ParentScopeName(name.get()));
            if (!name) return nullptr;
            break;
        }
    }
    for (const char *prim : {"TypeVar|0|", "Union|0|", "Optional|0|", "Literal|0|"}) {
        if (!StrIs(name.get(), prim)) continue;
        if (!PyUnicode_Check(trailer)) return PyRt_RaiseExpected("unicode", trailer), nullptr;
        // The trailer is appended to the name, so TypeVar|0| called with ('T') gives
        // :yTypeVar|0|('T'). After its prefix this is the text the constructor-hint functions
        // above take apart again. The record sits at typing's primary location, not at the place
        // of the call.
        PyRtRef tloc(TypingLoc(self));
        PyRtRef head(tloc ? PyBytes_FromFormat(":y%s", prim) : nullptr);
        PyRtRef tail(head ? PyUnicode_AsUTF8String(trailer) : nullptr);
        PyRtRef ibytes(tail ? PySequence_Concat(head.get(), tail.get()) : nullptr);
        PyRtRef empty(ibytes ? PyBytes_FromStringAndSize("", 0) : nullptr);
        // Each allocation above depends on the one before, so `empty` is null if any of them
        // failed.
        if (!empty) return nullptr;
        return SetOf(reinterpret_cast<PyObject *>(
            sd::SingleResolvedInfo(ibytes.get(), tloc.get(), empty.get(), Py_None)));
    }
    // An alias stands for its first argument; NewType(name, tp) for tp, so
    // that a hint naming the new type gives instances of tp.
    Py_ssize_t arg;
    if (StrIs(name.get(), "_SpecialGenericAlias|0|"))
        arg = 0;
    else if (StrIs(name.get(), "NewType|0|"))
        arg = 1;
    else
        Py_RETURN_NONE;
    // For NewType with the trailer ('UserId', int) the items are 'UserId' and int, and index 1
    // picks int. Too few items give None.
    PyRtRef parts(SplitItems(trailer));
    if (!parts) return nullptr;
    if (!PyList_Check(parts.get()) || PyList_GET_SIZE(parts.get()) <= arg) Py_RETURN_NONE;
    PyObject *text = PyList_GET_ITEM(parts.get(), arg);
    // A second item containing an equals sign, such as tp=int, is not a plain type term, so
    // nothing is resolved for it.
    if (arg && PyUnicode_Check(text) &&
        PyUnicode_FindChar(text, '=', 0, PyUnicode_GET_LENGTH(text), 1) >= 0)
        Py_RETURN_NONE;
    // The argument is looked up in the caller's own location and scope, where its names have the
    // meaning they had in the call.
    PyRtRef term(sd::FullyScopedName(loc, scope, text));
    return term ? EngineResolve(self, term.get(), ctx) : nullptr;
}

// The one-base resolution of class details, through the table.
PyObject *_CTypingGenericSupportImpl__FindSingleImmediateBase(_CTypingGenericSupportImpl *self,
                                                              PyObject *term, PyObject *ctx) {
    return FindSingleImmediateBase(self, term, ctx);
}

// ---------------------------------------------------------------------------
// Literal values

namespace {

// The literal text a record names: None when it names none.
PyObject *LiteralText(_CTypingGenericSupportImpl *self, sd::CSingleResolvedInfo *r) {
    // Two kinds of record can name literals: a hint whose text is Literal|0|[...], and a typing
    // class whose defined scope name carries the subscripts. Null is kept for errors, so None is
    // the answer for everything else.
    int hint = r->vtab->IsTypeHint(r);
    if (hint < 0) return nullptr;
    if (hint) {
        PyRtRef bytes(r->vtab->GetTypeHintBytes(r));
        if (!bytes) return nullptr;
        static const char kHead[] = "Literal|0|[";
        const Py_ssize_t head = sizeof kHead - 1;
        const char *s = PyBytes_Check(bytes.get()) ? PyBytes_AS_STRING(bytes.get()) : nullptr;
        Py_ssize_t n = s ? PyBytes_GET_SIZE(bytes.get()) : 0;
        // `s` is null when the hint is not bytes. The length test again precedes memcmp, and the
        // text must end in the closing bracket.
        if (!s || n < head + 1 || memcmp(s, kHead, head) != 0 || s[n - 1] != ']') Py_RETURN_NONE;
        // Takes the text between the brackets: Literal|0|['a',1] gives 'a',1.
        const utf8text::OptRange range = {2, head, -1};
        return utf8text::AsStr(bytes.get(), &range);
    }
    int cls = r->vtab->IsClass(r);
    if (cls <= 0) return cls < 0 ? nullptr : Py_NewRef(Py_None);
    int typing = IsTypingLoc(self, r->loc);
    if (typing <= 0) return typing < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef defined(r->vtab->GetDefinedScopeName(r));
    if (!defined) return nullptr;
    if (!PyUnicode_Check(defined.get())) Py_RETURN_NONE;
    PyRtRef name, index, subs;
    if (Split(defined.get(), &name, &index, &subs) < 0) return nullptr;
    if (!StrIs(name.get(), "Literal") || !PyUnicode_Check(subs.get())) Py_RETURN_NONE;
    // The subscripts include their brackets, so the first and last characters are cut off before
    // stripping.
    PyRtRef inner(PyUnicode_Substring(subs.get(), 1, PyUnicode_GET_LENGTH(subs.get()) - 1));
    if (!inner) return nullptr;
    return PyObject_CallMethod(inner.get(), "strip", nullptr);
}

}  // namespace

PyObject *GetMatchingLiterals(_CTypingGenericSupportImpl *self, PyObject *hint_term,
                              PyObject *ctx) {
    // Gathers the values of all resolved records into one set. The result stays None unless some
    // record names at least one non-empty literal item.
    PyRtRef got(EngineResolve(self, hint_term, ctx));
    if (!got) return nullptr;
    PyRtRef convert;
    PyRtRef result(Py_NewRef(Py_None));
    int rc = ForEachItem(got.get(), [&](PyObject *o) {
        // Results that are not records are passed over, not treated as errors.
        if (!PyObject_TypeCheck(o, sd::CSingleResolvedInfo_Type)) return 0;
        PyRtRef text(LiteralText(self, AsSingle(o)));
        if (!text) return -1;
        if (text.get() == Py_None) return 0;
        const sd::OptSplit whole = {0, 0, 0, 0};
        PyRtRef parts(sd::NonNestedSplit(text.get(), PYRT_NAME(","), &whole));
        if (!parts) return -1;
        return ForEachItem(parts.get(), [&](PyObject *raw) {
            PyRtRef part(PyObject_CallMethod(raw, "strip", nullptr));
            if (!part) return -1;
            // Empty items, as after a trailing comma, are skipped before the set is created, so an
            // empty text leaves the result at None.
            if (PyObject_Length(part.get()) == 0) return 0;
            // The set is created at the first non-empty item, before that item is converted. If no
            // item can be converted, the result is therefore an empty set and not None.
            if (result.get() == Py_None) {
                result.reset(PySet_New(nullptr));
                if (!result) return -1;
            }
            // The converter is fetched once, when first needed, and reused for the remaining
            // items. It is looked up as a Python attribute, so a replacement set on the module is
            // used.
            if (!convert) {
                PyRtRef module(PyImport_ImportModule("duvadera.symboldata"));
                convert.reset(module
                                  ? PyObject_GetAttrString(module.get(), "ObjectForConstantLiteral")
                                  : nullptr);
                if (!convert) return -1;
            }
            PyRtRef value(PyObject_CallOneArg(convert.get(), part.get()));
            // A text the parser refuses drops that one item and the others are still gathered. Any
            // other error ends the whole walk.
            if (!value) {
                if (!ParseFailed()) return -1;
                PyRt_ClearError();
                // Python's -O option sets this flag, and the message is then left out.
                if (!Py_OptimizeFlag) {
                    PyRtRef repr(PyObject_Repr(part.get()));
                    if (!repr) return -1;
                    return PrintLine(PyUnicode_FromFormat(
                        "SyntaxError in GetMatchingLiterals(): %U\n", repr.get()));
                }
                return 0;
            }
            // Equal values merge as in any Python set, so 1 and True count as one. An unhashable
            // value makes the add fail and ends the walk.
            return PySet_Add(result.get(), value.get());
        });
    });
    return rc < 0 ? nullptr : result.release();
}

// ---------------------------------------------------------------------------
// Python forms of the support's own operations

namespace {

using namespace typingforms::pyargs;

// In these wrappers `a` holds the arguments in the order of the signature text in the table below.
// The second argument is passed on without a type test.
PyObject *py_IsTypingPyiDummyVariable(PyObject *self, PyObject *const *a) {
    if (!Arg(a[0], sd::CFullyScopedName_Type, "resolved_name") || !CtxArg(a[2])) return nullptr;
    return Flag(Tab(Support(self))->IsTypingPyiDummyVariable(Support(self), a[0], a[1], a[2]));
}
// No test is needed here, because the method shown above checks its argument through Record and
// sets the error itself.
PyObject *py_DoesSingleAllowAnything(PyObject *self, PyObject *const *a) {
    return Flag(Tab(Support(self))->DoesSingleAllowAnything(Support(self), a[0]));
}
PyObject *py_ResolveTypingGetItem(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], &PySet_Type, true, "base_resolved", false) ||
        !StrArg(a[1], "part") || !CtxArg(a[2]))
        return nullptr;
    return Tab(Support(self))->ResolveTypingGetItem(Support(self), a[0], a[1], a[2]);
}
// `loc` and `scope` are passed on untested; the two texts and the context are tested first.
PyObject *py_ResolveGetItemForSpecialForm(PyObject *self, PyObject *const *a) {
    if (!StrArg(a[0], "special_form_name") || !StrArg(a[1], "getitem_trailer") || !CtxArg(a[4]))
        return nullptr;
    return Tab(Support(self))
        ->_ResolveGetItemForSpecialForm(Support(self), a[0], a[1], a[2], a[3], a[4]);
}
PyObject *py_IsSpecialFormHintSingle(PyObject *self, PyObject *const *a) {
    // This test lets None through, so the method behind the table still receives None and has to
    // deal with it.
    if (!SingleArg(a[0], "single")) return nullptr;
    return Flag(Tab(Support(self))->IsSpecialFormHintSingle(Support(self), a[0]));
}
PyObject *py_ResolveEachSubscript(PyObject *self, PyObject *const *a) {
    if (!StrArg(a[0], "subscripts") || !CtxArg(a[3])) return nullptr;
    return Tab(Support(self))->_ResolveEachSubscript(Support(self), a[0], a[1], a[2], a[3]);
}
PyObject *py_ExpandSpecialForm(PyObject *self, PyObject *const *a) {
    if (!SingleArg(a[0], "single") || !CtxArg(a[1])) return nullptr;
    return Tab(Support(self))->ExpandSpecialForm(Support(self), a[0], a[1]);
}
PyObject *py_GetTypeVarCanstructorGeneratedHintArgs(PyObject *self, PyObject *const *a) {
    if (!SingleArg(a[0], "single_r")) return nullptr;
    return Tab(Support(self))->_GetTypeVarCanstructorGeneratedHintArgs(Support(self), a[0]);
}
PyObject *py_GetNameFromTypeVarConstructorHint(PyObject *self, PyObject *const *a) {
    if (!SingleArg(a[0], "single_r")) return nullptr;
    return Tab(Support(self))->_GetNameFromTypeVarConstructorHint(Support(self), a[0]);
}
PyObject *py_GetResolvedForTypingPrimitiveCall(PyObject *self, PyObject *const *a) {
    if (!SingleArg(a[0], "call_info") || !StrArg(a[1], "trailer")) return nullptr;
    return Tab(Support(self))
        ->GetResolvedForTypingPrimitiveCall(Support(self), a[0], a[1], a[2], a[3], a[4]);
}
PyObject *py_GetMatchingLiterals(PyObject *self, PyObject *const *a) {
    if (!Arg(a[0], sd::CFullyScopedName_Type, "hint_term") || !CtxArg(a[1])) return nullptr;
    // Called directly, since this operation is a Python-level method and is not reached through
    // the table.
    return GetMatchingLiterals(Support(self), a[0], a[1]);
}

}  // namespace

namespace typingforms {

// The parameter names in each row must keep the order in which its wrapper indexes `a`. Reordering
// one without the other would hand arguments to the wrong parameters.
PyRtFunctionDef kTypingFormsMethods[] = {
    PYRT_FUNC("IsTypingPyiDummyVariable", "resolved_name, compound_ibytes, ctx",
              py_IsTypingPyiDummyVariable,
              "Whether a typing stub variable is only a placeholder object."),
    PYRT_FUNC("DoesSingleAllowAnything", "single", py_DoesSingleAllowAnything,
              "Whether a record, used as a declared type, accepts any value."),
    PYRT_FUNC("ResolveTypingGetItem", "base_resolved, part, ctx", py_ResolveTypingGetItem,
              "The typing subscription's result, or None."),
    PYRT_FUNC("_ResolveGetItemForSpecialForm",
              "special_form_name, getitem_trailer, loc, scope, ctx",
              py_ResolveGetItemForSpecialForm, "The records of a subscripted special form."),
    PYRT_FUNC("IsSpecialFormHintSingle", "single", py_IsSpecialFormHintSingle,
              "Whether a record is a typing-module hint of kind special form."),
    PYRT_FUNC("_ResolveEachSubscript", "subscripts, loc, scope, ctx", py_ResolveEachSubscript,
              "One resolved set for each item of a subscript text."),
    PYRT_FUNC("ExpandSpecialForm", "single, ctx", py_ExpandSpecialForm,
              "The types a special form stands for, or None."),
    PYRT_FUNC("_GetTypeVarCanstructorGeneratedHintArgs", "single_r",
              py_GetTypeVarCanstructorGeneratedHintArgs,
              "The argument texts of a type-variable constructor hint."),
    PYRT_FUNC("_GetNameFromTypeVarConstructorHint", "single_r",
              py_GetNameFromTypeVarConstructorHint,
              "The name of a type-variable constructor hint."),
    PYRT_FUNC("GetResolvedForTypingPrimitiveCall", "call_info, trailer, loc, scope, ctx",
              py_GetResolvedForTypingPrimitiveCall,
              "The records a call of a typing primitive resolves to, or None."),
    PYRT_FUNC("GetMatchingLiterals", "hint_term, ctx", py_GetMatchingLiterals,
              "The constant values a Literal hint allows, or None."),
    PYRT_FUNC_END};

}  // namespace typingforms

PyObject *ResolveGetItemForSpecialFormImpl(PyObject *typing, PyObject *name, PyObject *trailer,
                                           PyObject *loc, PyObject *scope, PyObject *ctx) {
    // The receiver comes first, which serves both paths: the wrapper takes the array from its
    // second element on, while the method call uses the whole of it.
    PyObject *args[] = {typing, name, trailer, loc, scope, ctx};
    if (PyObject_TypeCheck(typing, _CTypingGenericSupportImpl_Type))
        return py_ResolveGetItemForSpecialForm(typing, args + 1);
    PyObject *method = PYRT_NAME("_ResolveGetItemForSpecialForm");
    // An object of another class is asked by method name. The count of 6 includes the receiver,
    // and there are no keyword arguments.
    return method ? PyObject_VectorcallMethod(method, args, 6, nullptr) : nullptr;
}

}  // namespace duvadera::inferencecore
