// The LL(1) analysis of a grammar's DFAs, shared by the generator (which
// names the rule at fault) and the flat tables (which check what Python code
// may have changed).
#include "internal.h"

#include <algorithm>

namespace duvadera::optpgen {

namespace {

// Bounds the first sets' memory for any grammar the tables can describe.
constexpr size_t kMaxFirstWords = size_t(1) << 22;

}  // namespace

void AnalyzeLL1(const LL1Grammar &g, LL1Result *result) {
    const size_t n = g.dfas.size();
    const size_t words = (static_cast<size_t>(g.ncols) + 63) / 64;
    if (n * std::max<size_t>(words, 1) > kMaxFirstWords) {
        result->kind = LL1Result::kTooLarge;
        return;
    }
    std::vector<std::vector<uint64_t>> &first = result->first;
    first.assign(n, std::vector<uint64_t>(words, 0));
    // Each DFA's first set after those of the DFAs its start state enters;
    // one left waiting is in a cycle of such entries: left recursion.
    std::vector<int32_t> waiting(n, 0);
    std::vector<std::vector<int32_t>> enteredBy(n);
    for (size_t d = 0; d < n; ++d)
        for (const LL1Arc &a : g.dfas[d][0])
            if (a.col < 0) {
                enteredBy[a.dfa].push_back(static_cast<int32_t>(d));
                ++waiting[d];
            }
    std::vector<int32_t> ready;
    for (size_t d = 0; d < n; ++d)
        if (waiting[d] == 0) ready.push_back(static_cast<int32_t>(d));
    while (!ready.empty()) {
        const int32_t d = ready.back();
        ready.pop_back();
        std::vector<uint64_t> &f = first[d];
        for (const LL1Arc &a : g.dfas[d][0]) {
            if (a.col >= 0) {
                f[static_cast<size_t>(a.col) >> 6] |= uint64_t(1) << (a.col & 63);
            } else {
                const std::vector<uint64_t> &m = first[a.dfa];
                for (size_t w = 0; w < words; ++w) f[w] |= m[w];
            }
        }
        for (int32_t p : enteredBy[d])
            if (--waiting[p] == 0) ready.push_back(p);
    }
    for (size_t d = 0; d < n; ++d) {
        if (waiting[d] == 0) continue;
        // A DFA left waiting enters at its start another one left waiting;
        // following such entries n times lands on a cycle, whose first DFA
        // is the one named.
        auto stuck = [&](int32_t at) {
            for (const LL1Arc &a : g.dfas[at][0])
                if (a.col < 0 && waiting[a.dfa] != 0) return a.dfa;
            return at;
        };
        int32_t at = static_cast<int32_t>(d);
        for (size_t i = 0; i < n; ++i) at = stuck(at);
        int32_t lowest = at;
        for (int32_t c = stuck(at); c != at; c = stuck(c)) lowest = std::min(lowest, c);
        result->kind = LL1Result::kLeftRecursive;
        result->dfa = lowest;
        return;
    }
    // In every state the arcs' start sets are disjoint; an arc's start set is
    // its terminal or the first set of the DFA it enters.
    std::vector<uint64_t> seen(words);
    std::vector<size_t> owner(static_cast<size_t>(g.ncols));
    for (size_t d = 0; d < n; ++d) {
        for (size_t s = 0; s < g.dfas[d].size(); ++s) {
            const std::vector<LL1Arc> &arcs = g.dfas[d][s];
            std::fill(seen.begin(), seen.end(), 0);
            for (size_t i = 0; i < arcs.size(); ++i) {
                const LL1Arc &a = arcs[i];
                for (size_t w = 0; w < words; ++w) {
                    uint64_t bits = a.col >= 0 ? (static_cast<size_t>(a.col) >> 6 == w
                                                      ? uint64_t(1) << (a.col & 63)
                                                      : 0)
                                               : first[a.dfa][w];
                    if (uint64_t both = bits & seen[w]) {
                        const int32_t c = static_cast<int32_t>(w * 64 + __builtin_ctzll(both));
                        *result = LL1Result{
                            LL1Result::kAmbiguous,   static_cast<int32_t>(d), s, owner[c], i, c,
                            std::move(result->first)};
                        return;
                    }
                    seen[w] |= bits;
                    for (uint64_t b = bits; b; b &= b - 1) owner[w * 64 + __builtin_ctzll(b)] = i;
                }
            }
        }
    }
}

}  // namespace duvadera::optpgen
