// The grammar of stubs' platform and version tests (see the header): the
// test matched and evaluated in one iterative walk.
#include "parsetools/stubcondition.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace stubcondition {

namespace {

using Index = std::ptrdiff_t;
constexpr Index kIndexMax = std::numeric_limits<Index>::max();
constexpr Index kIndexMin = std::numeric_limits<Index>::min();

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
Index Clamped(const Decimal &d) {
    if (d.digits.size() > 18) return d.negative ? kIndexMin : kIndexMax;
    Index v = 0;
    for (char ch : d.digits) v = v * 10 + (ch - '0');
    return d.negative ? -v : v;
}

// The number of items a slice of a sequence of `length` takes, with its
// bounds brought into range, as Python's slices clamp them.
Index AdjustIndices(Index length, Index *start, Index *stop, Index step) {
    auto adjust = [&](Index *v, Index low, Index high) {
        if (*v < 0) {
            *v += length;
            if (*v < 0) *v = low;
        } else if (*v >= length) {
            *v = high;
        }
    };
    adjust(start, step < 0 ? -1 : 0, step < 0 ? length - 1 : length);
    adjust(stop, step < 0 ? -1 : 0, step < 0 ? length - 1 : length);
    if (step < 0) return *stop < *start ? (*start - *stop - 1) / (-step) + 1 : 0;
    return *start < *stop ? (*stop - *start - 1) / step + 1 : 0;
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

// The condition against a version tuple of machine integers.
Answer Evaluate(const VersionCondition &v, const std::vector<long long> &version) {
    Index n = static_cast<Index>(version.size());
    bool left_is_int = false;
    long long left_int = 0;
    std::vector<long long> left;
    left.reserve(version.size());
    if (v.subscript == VersionCondition::kIndex) {
        const Decimal &d = v.bounds[0];
        if (d.digits.size() > 18) return Answer::kFail;
        Index i = Clamped(d);
        if (i < 0) i += n;
        if (i < 0 || i >= n) return Answer::kFail;
        left_is_int = true;
        left_int = version[static_cast<size_t>(i)];
    } else if (v.subscript == VersionCondition::kSlice) {
        Index step = v.has[2] ? Clamped(v.bounds[2]) : 1;
        if (step == 0) return Answer::kFail;
        if (step < -kIndexMax) step = -kIndexMax;
        Index start = v.has[0] ? Clamped(v.bounds[0]) : step < 0 ? kIndexMax : 0;
        Index stop = v.has[1] ? Clamped(v.bounds[1]) : step < 0 ? kIndexMin : kIndexMax;
        Index count = AdjustIndices(n, &start, &stop, step);
        for (Index k = 0, i = start; k < count; ++k, i += step)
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
// Without a system the comparison is only matched: kTrue when it is one.
Answer EvaluateComparison(Cursor &c, const System *sys) {
    if (!c.Take("sys") || !c.Take(".")) return Answer::kFail;
    if (c.Take("platform")) {
        bool equal = c.Take("==");
        std::string_view text;
        if ((!equal && !c.Take("!=")) || !ParsePlainString(c, &text)) return Answer::kFail;
        if (!sys) return Answer::kTrue;
        return (text == sys->platform) == equal ? Answer::kTrue : Answer::kFalse;
    }
    VersionCondition v;
    if (!ParseVersionComparison(c, &v)) return Answer::kFail;
    if (!sys) return Answer::kTrue;
    if (!sys->version_known) return Answer::kFail;
    return Evaluate(v, sys->version);
}

// The whole token list as one condition, walked without recursion: one
// frame per open parenthesis, each holding the value of its "or" so far,
// of its current "and" chain, and whether the group itself is negated.
// Every operand is evaluated, so a failure anywhere fails the whole.
// `*comparisons` counts the comparisons, `*joined` whether any "not",
// parenthesis, "and" or "or" stands around them.
Answer EvaluateCondition(const Tokens &tokens, const System *sys, size_t *comparisons,
                         bool *joined) {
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
        size_t at = c.Pos();
        while (c.Take("not")) negate = !negate;
        if (c.Pos() != at) *joined = true;
        if (c.Take("(")) {
            *joined = true;
            frames.emplace_back();
            frames.back().negated = negate;
            negate = false;
            continue;
        }
        Answer value = EvaluateComparison(c, sys);
        if (value == Answer::kFail) return value;
        ++*comparisons;
        operand(value);
        while (c.Take(")")) {
            if (frames.size() == 1) return Answer::kFail;
            Answer group = Or(frames.back().any, frames.back().all);
            negate = frames.back().negated;
            frames.pop_back();
            operand(group);
        }
        if (c.Take("and")) {
            *joined = true;
            continue;
        }
        if (c.Take("or")) {
            *joined = true;
            Frame &f = frames.back();
            f.any = Or(f.any, f.all);
            f.all = Answer::kTrue;
            continue;
        }
        if (!c.AtEnd() || frames.size() != 1) return Answer::kFail;
        return Or(frames.back().any, frames.back().all);
    }
}

}  // namespace

bool Matches(const Tokens &tokens, bool *single) {
    size_t comparisons = 0;
    bool joined = false;
    if (EvaluateCondition(tokens, nullptr, &comparisons, &joined) == Answer::kFail) return false;
    *single = comparisons == 1 && !joined;
    return true;
}

Answer Evaluate(const Tokens &tokens, const System &system) {
    size_t comparisons = 0;
    bool joined = false;
    return EvaluateCondition(tokens, &system, &comparisons, &joined);
}

}  // namespace stubcondition
