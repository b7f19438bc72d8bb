// CSimpleConditionEvaluator: the conditions scanning records on bindings of
// stub files, answered against the analysed interpreter's version and
// platform (typeshed joins such tests with "and" and "or") or by resolving
// an attribute, with the answers cached per location, scope and condition
// under the context's cache rules.
//
// Conditions come out of the analysis database, so they are untrusted: the
// version grammar is matched iteratively over the tokens (any number of
// "not"s and parentheses), integers of any length compare exactly, and
// bytes that are not UTF-8 take the path's failure.
#include <cstring>
#include <string_view>
#include <vector>

#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;
namespace is = inferencestate;
namespace sd = symboldata;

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
// The version grammar
//
//   condition   := conjunction ("or" conjunction)*
//   conjunction := negation ("and" negation)*
//   negation    := "not" negation | "(" condition ")" | comparison
//   comparison  := "sys" "." "version_info" [subscript] operator literal
//                | "sys" "." "platform" ("==" | "!=") string
//   subscript   := "[" integer "]" | "[" [integer] ":" [integer] [":" [integer]] "]"
//   literal     := "(" items ")" | "[" items "]"   ("(" integer ")" is that integer)
//   items       := [integer ("," integer)* [","]]
//   integer     := ["-" | "+"] digits   (no leading "0" unless all zeros)
//   string      := a quoted literal without prefix or backslash

// An integer as written: its sign and its digits without leading zeros
// (none for zero).
struct Decimal {
    bool negative = false;
    std::string_view digits;
};

enum class Op { kLt, kLe, kGt, kGe, kEq, kNe };

struct Literal {
    enum Kind { kInt, kTuple, kList } kind = kTuple;
    std::vector<Decimal> items;  // kInt: exactly one
};

struct VersionCondition {
    enum Subscript { kNone, kIndex, kSlice } subscript = kNone;
    bool has[3] = {false, false, false};  // index or start, stop, step
    Decimal bounds[3];
    Op op = Op::kEq;
    Literal literal;
};

using Tokens = std::vector<std::string_view>;

class Cursor {
  public:
    explicit Cursor(const Tokens &toks) : toks_(toks) {}
    bool AtEnd() const { return i_ >= toks_.size(); }
    std::string_view Peek() const { return AtEnd() ? std::string_view() : toks_[i_]; }
    bool Take(std::string_view text) {
        if (AtEnd() || toks_[i_] != text) return false;
        ++i_;
        return true;
    }
    void Advance() { ++i_; }
    size_t Pos() const { return i_; }
    void Restore(size_t pos) { i_ = pos; }

  private:
    const Tokens &toks_;
    size_t i_ = 0;
};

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

bool IsDigits(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ParseInteger(Cursor &c, Decimal *out) {
    size_t start = c.Pos();
    bool negative = c.Take("-");
    if (!negative) c.Take("+");
    std::string_view t = c.Peek();
    size_t zeros = t.find_first_not_of('0');
    if (!IsDigits(t) || (zeros != 0 && zeros != std::string_view::npos)) {
        c.Restore(start);
        return false;
    }
    c.Advance();
    std::string_view digits = zeros == std::string_view::npos ? std::string_view() : t;
    *out = {negative && !digits.empty(), digits};
    return true;
}

bool ParseSubscript(Cursor &c, VersionCondition *v) {
    if (!c.Take("[")) return true;
    v->has[0] = ParseInteger(c, &v->bounds[0]);
    if (v->has[0] && c.Take("]")) {
        v->subscript = VersionCondition::kIndex;
        return true;
    }
    if (!c.Take(":")) return false;
    v->subscript = VersionCondition::kSlice;
    v->has[1] = ParseInteger(c, &v->bounds[1]);
    if (c.Take(":")) v->has[2] = ParseInteger(c, &v->bounds[2]);
    return c.Take("]");
}

bool ParseOperator(Cursor &c, Op *op) {
    static const struct {
        std::string_view text;
        Op op;
    } kOps[] = {{"<", Op::kLt},  {"<=", Op::kLe}, {">", Op::kGt},
                {">=", Op::kGe}, {"==", Op::kEq}, {"!=", Op::kNe}};
    for (const auto &o : kOps)
        if (c.Take(o.text)) {
            *op = o.op;
            return true;
        }
    return false;
}

bool ParseLiteral(Cursor &c, Literal *lit) {
    std::string_view close;
    if (c.Take("(")) {
        lit->kind = Literal::kTuple;
        close = ")";
    } else if (c.Take("[")) {
        lit->kind = Literal::kList;
        close = "]";
    } else {
        return false;
    }
    bool trailing_comma = false;
    lit->items.reserve(8);
    if (!c.Take(close)) {
        for (;;) {
            Decimal d;
            if (!ParseInteger(c, &d)) return false;
            lit->items.push_back(d);
            if (c.Take(close)) break;
            if (!c.Take(",")) return false;
            if (c.Take(close)) {
                trailing_comma = true;
                break;
            }
        }
    }
    if (lit->kind == Literal::kTuple && lit->items.size() == 1 && !trailing_comma)
        lit->kind = Literal::kInt;
    return true;
}

// One version comparison at the cursor, after its leading "sys" ".".
bool ParseVersionComparison(Cursor &c, VersionCondition *v) {
    return c.Take("version_info") && ParseSubscript(c, v) && ParseOperator(c, &v->op) &&
           ParseLiteral(c, &v->literal);
}

// The text of a plain quoted string token, without its quotes.
bool ParsePlainString(Cursor &c, std::string_view *out) {
    std::string_view t = c.Peek();
    if (t.size() < 2 || (t[0] != '\'' && t[0] != '"') || t.back() != t[0]) return false;
    t = t.substr(1, t.size() - 2);
    if (t.find('\\') != std::string_view::npos || t.find(c.Peek()[0]) != std::string_view::npos)
        return false;
    c.Advance();
    *out = t;
    return true;
}

// -1, 0 or 1 as `a` is below, equal to or above the written integer `b`.
int Compare(long long a, const Decimal &b) {
    if (b.digits.size() > 38) return b.negative ? 1 : -1;  // beyond any machine integer
    __int128 value = 0;
    for (char ch : b.digits) value = value * 10 + (ch - '0');
    if (b.negative) value = -value;
    return a < value ? -1 : a > value ? 1 : 0;
}

// A written integer as an index or slice bound, clamped as slices clamp.
Py_ssize_t Clamped(const Decimal &d) {
    if (d.digits.size() > 18) return d.negative ? PY_SSIZE_T_MIN : PY_SSIZE_T_MAX;
    Py_ssize_t v = 0;
    for (char ch : d.digits) v = v * 10 + (ch - '0');
    return d.negative ? -v : v;
}

bool Holds(Op op, int order) {
    switch (op) {
    case Op::kLt:
        return order < 0;
    case Op::kLe:
        return order <= 0;
    case Op::kGt:
        return order > 0;
    case Op::kGe:
        return order >= 0;
    case Op::kEq:
        return order == 0;
    case Op::kNe:
        return order != 0;
    }
    return false;
}

enum class Answer { kFalse, kTrue, kFail };

// The condition against a version tuple of machine integers.
Answer Evaluate(const VersionCondition &v, const std::vector<long long> &version) {
    Py_ssize_t n = static_cast<Py_ssize_t>(version.size());
    bool left_is_int = false;
    long long left_int = 0;
    std::vector<long long> left;
    left.reserve(version.size());
    if (v.subscript == VersionCondition::kIndex) {
        const Decimal &d = v.bounds[0];
        if (d.digits.size() > 18) return Answer::kFail;
        Py_ssize_t i = Clamped(d);
        if (i < 0) i += n;
        if (i < 0 || i >= n) return Answer::kFail;
        left_is_int = true;
        left_int = version[static_cast<size_t>(i)];
    } else if (v.subscript == VersionCondition::kSlice) {
        Py_ssize_t step = v.has[2] ? Clamped(v.bounds[2]) : 1;
        if (step == 0) return Answer::kFail;
        if (step < -PY_SSIZE_T_MAX) step = -PY_SSIZE_T_MAX;
        Py_ssize_t start = v.has[0] ? Clamped(v.bounds[0]) : step < 0 ? PY_SSIZE_T_MAX : 0;
        Py_ssize_t stop = v.has[1]   ? Clamped(v.bounds[1])
                          : step < 0 ? PY_SSIZE_T_MIN
                                     : PY_SSIZE_T_MAX;
        Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
        for (Py_ssize_t k = 0, i = start; k < count; ++k, i += step)
            left.push_back(version[static_cast<size_t>(i)]);
    } else {
        left = version;
    }
    const Literal &lit = v.literal;
    int order;
    if (left_is_int && lit.kind == Literal::kInt) {
        order = Compare(left_int, lit.items[0]);
    } else if (!left_is_int && lit.kind == Literal::kTuple) {
        size_t common = std::min(left.size(), lit.items.size());
        order = 0;
        for (size_t i = 0; i < common && order == 0; ++i) order = Compare(left[i], lit.items[i]);
        if (order == 0)
            order = left.size() < lit.items.size() ? -1 : left.size() > lit.items.size();
    } else if (v.op == Op::kEq || v.op == Op::kNe) {
        // An integer never equals a sequence, nor a tuple a list.
        order = 1;
    } else {
        return Answer::kFail;
    }
    return Holds(v.op, order) ? Answer::kTrue : Answer::kFalse;
}

// What the analysed interpreter's version and platform are. The analysis
// is for an interpreter of this machine: its platform is this process's.
struct System {
    bool version_known = false;
    std::vector<long long> version;
    std::string_view platform;
};

Answer Not(Answer a) {
    return a == Answer::kFail ? a : a == Answer::kTrue ? Answer::kFalse : Answer::kTrue;
}
Answer And(Answer a, Answer b) {
    if (a == Answer::kFail || b == Answer::kFail) return Answer::kFail;
    return a == Answer::kTrue && b == Answer::kTrue ? Answer::kTrue : Answer::kFalse;
}
Answer Or(Answer a, Answer b) {
    if (a == Answer::kFail || b == Answer::kFail) return Answer::kFail;
    return a == Answer::kTrue || b == Answer::kTrue ? Answer::kTrue : Answer::kFalse;
}

// One comparison at the cursor; kFail when it does not match the grammar
// or cannot be evaluated.
Answer EvaluateComparison(Cursor &c, const System &sys) {
    if (!c.Take("sys") || !c.Take(".")) return Answer::kFail;
    if (c.Take("platform")) {
        bool equal = c.Take("==");
        std::string_view text;
        if ((!equal && !c.Take("!=")) || !ParsePlainString(c, &text)) return Answer::kFail;
        return (text == sys.platform) == equal ? Answer::kTrue : Answer::kFalse;
    }
    VersionCondition v;
    if (!ParseVersionComparison(c, &v) || !sys.version_known) return Answer::kFail;
    return Evaluate(v, sys.version);
}

// The whole token list as one condition, walked without recursion: one
// frame per open parenthesis, each holding the value of its "or" so far,
// of its current "and" chain, and whether the group itself is negated.
// Every operand is evaluated, so a failure anywhere fails the whole.
Answer EvaluateCondition(const Tokens &tokens, const System &sys) {
    struct Frame {
        Answer any = Answer::kFalse;  // the "or" of the finished "and" chains
        Answer all = Answer::kTrue;   // the current "and" chain
        bool negated = false;         // an odd number of "not"s before the "("
    };
    std::vector<Frame> frames(1);
    bool negate = false;  // the "not"s before the operand at the cursor
    Cursor c(tokens);
    auto operand = [&](Answer value) {
        frames.back().all = And(frames.back().all, negate ? Not(value) : value);
        negate = false;
    };
    for (;;) {
        while (c.Take("not")) negate = !negate;
        if (c.Take("(")) {
            frames.emplace_back();
            frames.back().negated = negate;
            negate = false;
            continue;
        }
        Answer value = EvaluateComparison(c, sys);
        if (value == Answer::kFail) return value;
        operand(value);
        while (c.Take(")")) {
            if (frames.size() == 1) return Answer::kFail;
            Answer group = Or(frames.back().any, frames.back().all);
            negate = frames.back().negated;
            frames.pop_back();
            operand(group);
        }
        if (c.Take("and")) continue;
        if (c.Take("or")) {
            Frame &f = frames.back();
            f.any = Or(f.any, f.all);
            f.all = Answer::kTrue;
            continue;
        }
        if (!c.AtEnd() || frames.size() != 1) return Answer::kFail;
        return Or(frames.back().any, frames.back().all);
    }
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
        System sys;
        sys.version.reserve(8);
        int known = ReadVersion(self, &sys.version);
        if (known < 0) return -1;
        sys.version_known = known;
        PyObject *platform = PySys_GetObject("platform");  // borrowed
        if (platform && PyUnicode_Check(platform) && PyUnicode_IS_ASCII(platform))
            sys.platform = {static_cast<const char *>(PyUnicode_DATA(platform)),
                            static_cast<size_t>(PyUnicode_GET_LENGTH(platform))};
        answer = EvaluateCondition(toks, sys);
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
