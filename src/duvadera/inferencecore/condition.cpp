// CSimpleConditionEvaluator: the conditions scanning records on bindings of
// stub files, answered against the analysed interpreter's version and
// platform (typeshed joins such tests with "and" and "or") or by resolving
// an attribute, with the answers cached per location, scope and condition
// under the context's cache rules.
//
// Conditions come out of the analysis database, so they are untrusted: the
// platform and version grammar (the one the scanner records tests by) is
// matched iteratively, and bytes that are not UTF-8 take the path's
// failure.
#include <cstring>
#include <string_view>
#include <vector>

#include "duvadera/inferencecore/internal.h"
#include "parsetools/stubcondition.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;
namespace is = inferencestate;
namespace sd = symboldata;
namespace sc = stubcondition;

namespace {

using Tab = CSimpleConditionEvaluator_Table;

const Tab *TableOf(CSimpleConditionEvaluator *self) {
    return reinterpret_cast<const Tab *>(self->base.vtab);
}
bool Contains(const char *data, Py_ssize_t n, std::string_view what) {
    return memmem(data, static_cast<size_t>(n), what.data(), what.size()) != nullptr;
}

// ---------------------------------------------------------------------------
// Printing: a line on sys.stdout, as print() writes it (nothing when the
// interpreter has no stdout).

}  // namespace

int PrintLine(PyObject *line) {  // the line with its end; stolen
    if (!line) return -1;
    PyObject *out = _PySys_GetAttr(PyThreadState_Get(), PYRT_NAME("stdout"));  // borrowed
    int rc = 0;
    if (out && out != Py_None) {
        Py_INCREF(out);
        rc = PyFile_WriteObject(line, out, Py_PRINT_RAW);
        Py_DECREF(out);
    }
    Py_DECREF(line);
    return rc;
}

namespace {

// "<what> condition: b'...'": the condition as a bytes value is written.
int PrintUnsupported(const char *what, PyObject *condition) {
    return PrintLine(PyUnicode_FromFormat("Unsupported %scondition: %R\n", what, condition));
}

// "Bad conditional: ..." with the condition's text (undecodable bytes
// replaced).
int PrintBadConditional(const char *data, Py_ssize_t n) {
    PyRtRef text(PyUnicode_DecodeUTF8(data, n, "replace"));
    if (!text) return -1;
    return PrintLine(PyUnicode_FromFormat("Bad conditional: %U\n", text.get()));
}

bool IsAscii(const char *data, Py_ssize_t n) {
    for (Py_ssize_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80) return false;
    return true;
}

// 1 when the bytes are UTF-8, 0 when not, -1 with an error.
int IsUtf8(const char *data, Py_ssize_t n) {
    if (IsAscii(data, n)) return 1;
    PyObject *text = PyUnicode_DecodeUTF8(data, n, "strict");
    if (text) {
        Py_DECREF(text);
        return 1;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return -1;
    PyRt_ClearError();
    return 0;
}

// The condition's tokens: a new list, or null with an error.
PyObject *TokensOf(PyObject *condition) {
    return _quickops::Tokenize(condition, nullptr, nullptr, 0);
}

// A token as ASCII text; tokens that are not ASCII str match nothing.
std::string_view TokenText(PyObject *tok) {
    if (!PyUnicode_Check(tok) || !PyUnicode_IS_ASCII(tok)) return {};
    return {static_cast<const char *>(PyUnicode_DATA(tok)),
            static_cast<size_t>(PyUnicode_GET_LENGTH(tok))};
}
bool TokenIs(PyObject *tok, std::string_view text) {
    std::string_view t = TokenText(tok);
    return !t.empty() && t == text;
}

// ---------------------------------------------------------------------------
// Platform and version tests, in the grammar the scanner records them by
// (parsetools/stubcondition.h)

using Tokens = sc::Tokens;
using sc::Answer;

// The tokens of a condition written only with the characters the grammar
// uses (and blanks), split as the tokenizer splits them where it matters:
// a run of name characters is one token, and so is a run of "<>=!" (the
// tokenizer's longest operator leaves the rest of such a run as a token the
// grammar refuses just the same). False for any other character: the
// tokenizer decides those.
bool LexPlainCondition(const char *data, Py_ssize_t n, Tokens *out) {
    auto is_name = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    auto is_op = [](char c) { return c == '<' || c == '>' || c == '=' || c == '!'; };
    for (Py_ssize_t i = 0; i < n;) {
        char c = data[i];
        Py_ssize_t j = i + 1;
        if (c == ' ' || c == '\t') {
            i = j;
            continue;
        }
        if (is_name(c)) {
            while (j < n && is_name(data[j])) ++j;
        } else if (is_op(c)) {
            while (j < n && is_op(data[j])) ++j;
        } else if (!strchr(".[](),:-+", c) || c == '\0') {
            return false;
        }
        out->emplace_back(data + i, static_cast<size_t>(j - i));
        i = j;
    }
    return true;
}

// The analysed interpreter's version as machine integers; false when none
// is known (no engine, no location cache, no version, or items that are not
// machine integers). -1 with an error when the location cache fails.
int ReadVersion(CSimpleConditionEvaluator *self, std::vector<long long> *out) {
    PyObject *engine = self->_fEngine;
    if (!PyObject_TypeCheck(engine, CInferenceCore_Type)) return 0;
    PyObject *loc_cache = reinterpret_cast<CInferenceCore *>(engine)->_fLocCache;
    if (!PyObject_TypeCheck(loc_cache, sd::CLocationCache_Type)) return 0;
    auto *cache = reinterpret_cast<sd::CLocationCache *>(loc_cache);
    PyRtRef version(cache->Table()->GetPythonVersionTriple(cache));
    if (!version) return -1;
    if (!PyTuple_Check(version.get())) return 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(version.get()); ++i) {
        PyObject *item = PyTuple_GET_ITEM(version.get(), i);
        if (!PyLong_Check(item)) return 0;
        int overflow;
        long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (v == -1 && PyErr_Occurred()) return -1;
        if (overflow) return 0;
        out->push_back(v);
    }
    return 1;
}

int VersionPath(CSimpleConditionEvaluator *self, PyObject *condition, const char *data,
                Py_ssize_t n) {
    Answer answer = Answer::kFail;
    // Every token of the grammar is ASCII.
    if (IsAscii(data, n)) {
        Tokens toks;
        toks.reserve(64);
        PyRtRef list;  // holds the texts of tokens that came from the tokenizer
        if (!LexPlainCondition(data, n, &toks)) {
            toks.clear();
            list.reset(TokensOf(condition));
            if (!list) return -1;
            if (!PyList_Check(list.get())) return PyRt_RaiseExpected("list", list.get());
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i)
                toks.push_back(TokenText(PyList_GET_ITEM(list.get(), i)));
        }
        sc::System sys;
        sys.version.reserve(8);
        int known = ReadVersion(self, &sys.version);
        if (known < 0) return -1;
        sys.version_known = known;
        PyObject *platform = PySys_GetObject("platform");  // borrowed
        if (platform && PyUnicode_Check(platform) && PyUnicode_IS_ASCII(platform))
            sys.platform = {static_cast<const char *>(PyUnicode_DATA(platform)),
                            static_cast<size_t>(PyUnicode_GET_LENGTH(platform))};
        answer = sc::Evaluate(toks, sys);
    }
    if (answer == Answer::kFail) return PrintBadConditional(data, n) < 0 ? -1 : 0;
    return answer == Answer::kTrue;
}

int AttributePath(CSimpleConditionEvaluator *self, PyObject *loc, PyObject *scope_name,
                  PyObject *condition, PyObject *ctx, const char *data, Py_ssize_t n) {
    int utf8 = IsUtf8(data, n);
    if (utf8 <= 0) return utf8 < 0 || PrintUnsupported("hasattr ", condition) < 0 ? -1 : 0;
    PyRtRef tokens(TokensOf(condition));
    if (!tokens) return -1;
    if (!PyList_Check(tokens.get())) return PyRt_RaiseExpected("list", tokens.get());
    Py_ssize_t count = PyList_GET_SIZE(tokens.get());
    if (count >= 2 && TokenIs(PyList_GET_ITEM(tokens.get(), 0), "(") &&
        TokenIs(PyList_GET_ITEM(tokens.get(), count - 1), ")")) {
        tokens.reset(PyList_GetSlice(tokens.get(), 1, count - 1));
        if (!tokens) return -1;
        count -= 2;
    }
    PyObject *toks = tokens.get();
    if (count > 0 && TokenIs(PyList_GET_ITEM(toks, 0), "hasattr")) {
        PyRtRef r(TableOf(self)->_EvalHasattr(self, toks, loc, scope_name, ctx));
        if (!r) return -1;
        if (r.get() != Py_None) return PyObject_IsTrue(r.get());
    } else if (count > 1 && TokenIs(PyList_GET_ITEM(toks, 0), "not") &&
               TokenIs(PyList_GET_ITEM(toks, 1), "hasattr")) {
        PyRtRef rest(PyList_GetSlice(toks, 1, count));
        if (!rest) return -1;
        PyRtRef r(TableOf(self)->_EvalHasattr(self, rest.get(), loc, scope_name, ctx));
        if (!r) return -1;
        if (r.get() == Py_None) return 1;
        int t = PyObject_IsTrue(r.get());
        return t < 0 ? -1 : !t;
    }
    return PrintUnsupported("hasattr ", condition) < 0 ? -1 : 0;
}

// The cache's operations, through its table when it is the cache class.
PyObject *FindCached(PyObject *cache, PyObject *key, PyObject *ctx) {
    if (PyObject_TypeCheck(cache, is::CContextAwareCache_Type)) {
        auto *c = reinterpret_cast<is::CContextAwareCache *>(cache);
        return reinterpret_cast<const is::CContextAwareCache_Table *>(c->base.vtab)
            ->FindCachedResult(c, key, ctx);
    }
    return PyObject_CallMethod(cache, "FindCachedResult", "OO", key, ctx);
}
int StoreCached(PyObject *cache, PyObject *key, PyObject *result, PyObject *ctx) {
    PyObject *r;
    if (PyObject_TypeCheck(cache, is::CContextAwareCache_Type)) {
        auto *c = reinterpret_cast<is::CContextAwareCache *>(cache);
        r = reinterpret_cast<const is::CContextAwareCache_Table *>(c->base.vtab)
                ->StoreCachedResult(c, key, result, ctx, nullptr);
    } else {
        r = PyObject_CallMethod(cache, "StoreCachedResult", "OOO", key, result, ctx);
    }
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// The context an evaluation runs in: a sub-context of `ctx`, or, without
// one, a new top-level context of the engine; None when there is neither.
PyObject *EvaluationContext(CSimpleConditionEvaluator *self, PyObject *ctx) {
    if (ctx != Py_None) {
        auto *c = reinterpret_cast<is::CInferContext *>(ctx);
        return c->vtab->SubContext(c, nullptr);
    }
    PyObject *engine = self->_fEngine;
    if (!PyObject_TypeCheck(engine, CInferenceCore_Type)) return Py_NewRef(Py_None);
    auto *core = reinterpret_cast<CInferenceCore *>(engine);
    PyObject *made = reinterpret_cast<const CInferenceCore_Table *>(core->base.vtab)
                         ->NewContext(core, 0, nullptr);
    if (made && !PyObject_TypeCheck(made, is::CInferContext_Type)) {
        PyRt_RaiseCannotConvert(made, is::CInferContext_Type);
        Py_CLEAR(made);
    }
    return made;
}

// Hands a context back to the pool; an error already pending stays the
// context of one that Done raises, as a finally block chains them.
int ReturnContext(PyObject *sub) {
    if (sub == Py_None) return 0;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    auto *c = reinterpret_cast<is::CInferContext *>(sub);
    PyObject *r = c->vtab->Done(c);
    if (r) {
        Py_DECREF(r);
        PyErr_Restore(type, value, tb);
        return type ? -1 : 0;
    }
    if (type) _PyErr_ChainExceptions(type, value, tb);
    return -1;
}

}  // namespace

int CSimpleConditionEvaluator_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "engine");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 ||
        !PyRt_ArgTypeTest(a[0], CInferenceCore_Type, true, "engine", false) ||
        fs::InitDisposable(o) < 0)
        return -1;
    auto *self = reinterpret_cast<CSimpleConditionEvaluator *>(o);
    Py_XSETREF(self->_fEngine, Py_NewRef(a[0]));
    return fs::SetField(
        &self->_fEvaluationCache,
        fs::NewContextAwareCache("CSimpleConditionEvaluator._fEvaluationCache", 2000));
}

PyObject *CSimpleConditionEvaluator__destroy_impl(CSimpleConditionEvaluator *self) {
    if (fs::DestroyObject(self->_fEvaluationCache) < 0) return nullptr;
    Py_RETURN_NONE;
}

int CSimpleConditionEvaluator_EvaluateSimpleCondition(CSimpleConditionEvaluator *self,
                                                      PyObject *loc, PyObject *scope_name,
                                                      PyObject *condition, PyObject *ctx) {
    if (PyRt_AssertionsEnabled() && !PyUnicode_Check(scope_name))
        return PyRt_RaiseAssertion(nullptr);
    PyRtRef hold(Py_NewRef(Obj(self)));
    PyRtRef key(PyTuple_Pack(3, loc, scope_name, condition));
    if (!key) return -1;
    PyRtRef cache(Py_NewRef(self->_fEvaluationCache));
    {
        PyRtRef cached(FindCached(cache.get(), key.get(), ctx));
        if (!cached) return -1;
        if (cached.get() != Py_None) return PyObject_IsTrue(cached.get());
    }
    PyObject *sub = EvaluationContext(self, ctx);
    if (!sub) return -1;
    int answer = TableOf(self)->_EvaluateSimpleConditionImpl(self, loc, scope_name, condition, sub);
    if (answer >= 0 && sub != Py_None &&
        StoreCached(cache.get(), key.get(), answer ? Py_True : Py_False, sub) < 0)
        answer = -1;
    if (ReturnContext(sub) < 0) answer = -1;
    Py_DECREF(sub);
    return answer;
}

int CSimpleConditionEvaluator__EvaluateSimpleConditionImpl(CSimpleConditionEvaluator *self,
                                                           PyObject *loc, PyObject *scope_name,
                                                           PyObject *condition, PyObject *ctx) {
    if (!PyBytes_Check(condition)) {
        PyErr_Format(PyExc_TypeError, "argument of type '%.200s' is not iterable",
                     Py_TYPE(condition)->tp_name);
        return -1;
    }
    const char *data = PyBytes_AS_STRING(condition);
    Py_ssize_t n = PyBytes_GET_SIZE(condition);
    if (Contains(data, n, "sys.version_info") || Contains(data, n, "sys.platform"))
        return VersionPath(self, condition, data, n);
    if (Contains(data, n, "hasattr"))
        return AttributePath(self, loc, scope_name, condition, ctx, data, n);
    return PrintUnsupported("", condition) < 0 ? -1 : 0;
}

PyObject *CSimpleConditionEvaluator__EvalHasattr(CSimpleConditionEvaluator *self,
                                                 PyObject *hasattr_toks, PyObject *loc,
                                                 PyObject *scope_name, PyObject *ctx) {
    if (!PyList_Check(hasattr_toks)) {
        if (hasattr_toks == Py_None) return PyRt_RaiseNoLen(hasattr_toks), nullptr;
        return PyRt_RaiseExpected("list", hasattr_toks), nullptr;
    }
    PyRtRef toks(Py_NewRef(hasattr_toks));
    Py_ssize_t n = PyList_GET_SIZE(toks.get());
    if (n <= 4 || !TokenIs(PyList_GET_ITEM(toks.get(), 0), "hasattr") ||
        !TokenIs(PyList_GET_ITEM(toks.get(), 1), "(") ||
        !TokenIs(PyList_GET_ITEM(toks.get(), n - 1), ")"))
        Py_RETURN_NONE;
    // A token it cannot read (an unterminated literal from a damaged
    // record) names no attribute.
    PyRtRef name(sd::ObjectForStringLiteral(PyList_GET_ITEM(toks.get(), 4)));
    if (!name) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
        PyRt_ClearError();
        Py_RETURN_NONE;
    }
    if (!PyUnicode_Check(name.get())) Py_RETURN_NONE;
    PyObject *base = PyList_GET_ITEM(toks.get(), 2);
    if (!PyUnicode_Check(base)) return PyRt_RaiseExpected("str", base), nullptr;
    PyRtRef expr(PyUnicode_FromFormat("%U.%U", base, name.get()));
    if (!expr) return nullptr;
    PyRtRef fully_scoped(sd::FullyScopedName(loc, scope_name, expr.get()));
    if (!fully_scoped) return nullptr;
    PyRtRef engine(Py_NewRef(self->_fEngine));
    PyRtRef resolved;
    if (PyObject_TypeCheck(engine.get(), CInferenceCore_Type)) {
        auto *core = reinterpret_cast<CInferenceCore *>(engine.get());
        const CInferenceCore_Resolve_opt opt = {1, ctx};
        resolved.reset(reinterpret_cast<const CInferenceCore_Table *>(core->base.vtab)
                           ->Resolve(core, fully_scoped.get(), 0, &opt));
    } else {
        resolved.reset(PyObject_CallMethod(engine.get(), "Resolve", "OO", fully_scoped.get(), ctx));
    }
    if (!resolved) return nullptr;
    Py_ssize_t size = PyObject_Size(resolved.get());
    if (size < 0) return nullptr;
    return PyBool_FromLong(size > 0);
}

namespace {

CSimpleConditionEvaluator *Self(PyObject *o) {
    return reinterpret_cast<CSimpleConditionEvaluator *>(o);
}
bool CtxArg(PyObject *ctx) {
    return PyRt_ArgTypeTest(ctx, is::CInferContext_Type, true, "ctx", false);
}

PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    return CSimpleConditionEvaluator__destroy_impl(Self(self));
}

PyObject *py_EvaluateSimpleCondition(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[2], &PyBytes_Type, true, "condition", true) || !CtxArg(a[3]))
        return nullptr;
    return fs::FlagToPython(
        CSimpleConditionEvaluator_EvaluateSimpleCondition(Self(self), a[0], a[1], a[2], a[3]));
}

PyObject *py_EvaluateSimpleConditionImpl(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[2], &PyBytes_Type, true, "condition", true) || !CtxArg(a[3]))
        return nullptr;
    return fs::FlagToPython(
        CSimpleConditionEvaluator__EvaluateSimpleConditionImpl(Self(self), a[0], a[1], a[2], a[3]));
}

PyObject *py_EvalHasattr(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], &PyList_Type, true, "hasattr_toks", true) || !CtxArg(a[3]))
        return nullptr;
    return CSimpleConditionEvaluator__EvalHasattr(Self(self), a[0], a[1], a[2], a[3]);
}

#define EVALUATE_DOC " Evaluate simple conditional.  Returns false if can't evaluate. "

}  // namespace

PyRtFunctionDef kCSimpleConditionEvaluatorMethods[] = {
    PYRT_FUNC_GIVEN("_destroy_impl", "", py_destroy_impl, "Destroys the evaluation cache.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("EvaluateSimpleCondition", "loc, scope_name, condition, ctx",
                    py_EvaluateSimpleCondition, EVALUATE_DOC, PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_EvaluateSimpleConditionImpl", "loc, scope_name, condition, ctx",
                    py_EvaluateSimpleConditionImpl, EVALUATE_DOC, PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_GIVEN("_EvalHasattr", "hasattr_toks, loc, scope_name, ctx", py_EvalHasattr,
                    "The answer of a hasattr test's tokens: True, False, or None when they are "
                    "no such test.",
                    PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC_END};

#undef EVALUATE_DOC

}  // namespace duvadera::inferencecore
