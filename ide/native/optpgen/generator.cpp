// ParserGenerator: reads a grammar file in pgen's EBNF and makes its tables.
//
//     rule: NAME ':' alternatives NEWLINE       (a newline inside brackets
//     alternatives: sequence ('|' sequence)*     does not end a rule)
//     sequence: item+
//     item: '[' alternatives ']' | atom ['+' | '*']
//     atom: '(' alternatives ')' | NAME | 'quoted label'
//
// A NAME is a rule when the file defines it, else a token name of
// tok_number2name. A quoted label that is a word is a keyword (a NAME token
// with that text); any other quoted label is an operator of op_text2number.
// Nothing is evaluated. Each rule becomes a minimal DFA over labels; rules are
// numbered from 256 in the order the file defines them, the first being the
// start symbol. A rule that can match no input, left recursion, and two arcs
// of one state whose first sets meet are refused: the engine parses greedily
// with one token of lookahead.
#include "internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace duvadera::optpgen {

namespace {

// 16 MiB. OpenGrammarFile holds the size reported by fstat against it, and ReadAll checks again
// while reading, because the file can grow in between.
constexpr Py_ssize_t kMaxFileSize = 16 << 20;
// Bounds the recursion of Alternatives and Sequence, and with it the depth of the Item tree that
// Resolve and Nfa::Build later walk recursively. A rule body starts at depth 0, so 100 nested
// brackets pass and the 101st is refused.
constexpr int kMaxNesting = 100;
constexpr size_t kMaxDfaStates = 10000;  // per rule
// Applies to the sum over all rules, counted after each rule's automaton has been minimized,
// whereas kMaxDfaStates applies before minimizing.
constexpr size_t kMaxGrammarStates = 100000;

// ---------------------------------------------------------------------------
// Reading the file

struct Token {
    enum Kind { kName, kLabel, kOp, kNewline, kEnd } kind;
    // The name, the single operator character, or the label without its quotes; empty for kNewline
    // and kEnd.
    std::string text;
    int line;
    int col;  // from 1
};

// The file's bytes plus what is needed to point an error at a place in them. Lex fills lineStarts
// as it goes, so LineText can quote just the lines the lexer has reached; it returns an empty
// string for others. The path is borrowed and must outlive this object.
struct Source {
    PyObject *path;  // str
    std::string data;
    std::vector<size_t> lineStarts{0};

    std::string LineText(int line) const {
        if (line < 1 || static_cast<size_t>(line) > lineStarts.size()) return std::string();
        // Lines count from 1 while lineStarts counts from 0. The text excludes the newline, and a
        // last line without one runs to the end of the data.
        size_t b = lineStarts[line - 1];
        size_t e = data.find('\n', b);
        return data.substr(b, e == std::string::npos ? std::string::npos : e - b);
    }

    // SyntaxError(message, (path, line, col, text)); returns -1.
    int SyntaxErrorAt(int line, int col, const char *format, ...) const {
        va_list va;
        va_start(va, format);
        PyObject *msg = PyUnicode_FromFormatV(format, va);
        va_end(va);
        if (!msg) return -1;
        std::string text = LineText(line);
        // Decoded with "replace" so that a line with broken UTF-8 can still be shown in the error
        // instead of causing a second one.
        PyObject *line_text =
            PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
        PyObject *exc = line_text ? PyObject_CallFunction(PyExc_SyntaxError, "O(OiiO)", msg, path,
                                                          line, col, line_text)
                                  : nullptr;
        if (exc) PyErr_SetObject(PyExc_SyntaxError, exc);
        Py_XDECREF(exc);
        Py_XDECREF(line_text);
        Py_DECREF(msg);
        return -1;
    }
};

// ASCII letters and underscore, independent of the locale. Bytes of 0x80 and above are therefore
// not word characters, and Lex accepts them just inside quotes and comments.
bool IsWordStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsWordChar(unsigned char c) {
    return IsWordStart(c) || (c >= '0' && c <= '9');
}

// Turns the bytes into tokens in one pass and returns -1 with a SyntaxError set at the first bad
// one. On success the list ends with kEnd, which RuleParser relies on to stop. Besides the tokens
// it records every line start in src, so later parser errors can quote their line.
int Lex(Source *src, std::vector<Token> *out) {
    const std::string &d = src->data;
    const size_t n = d.size();
    int line = 1, depth = 0;
    size_t lineStart = 0, i = 0;
    auto newLine = [&](size_t next) {
        ++line;
        lineStart = next;
        src->lineStarts.push_back(next);
    };
    // Columns count bytes from the line start, not characters.
    auto col = [&](size_t at) { return static_cast<int>(at - lineStart) + 1; };
    // Ends a rule only outside brackets and only after a token that is not itself a newline, so
    // blank lines and comment lines add nothing. For example "a: b", an empty line and "c: d" give
    // a : b NEWLINE c : d NEWLINE END.
    auto endRule = [&](size_t at) {
        if (depth == 0 && !out->empty() && out->back().kind != Token::kNewline)
            out->push_back(Token{Token::kNewline, std::string(), line, col(at)});
    };
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(d[i]);
        if (c == '\n') {
            // Must come before newLine, so that the token carries the line it ends rather than the
            // next one.
            endRule(i);
            newLine(++i);
        } else if (c == ' ' || c == '\t' || c == '\f' || c == '\r') {
            ++i;
        } else if (c == '#') {
            while (i < n && d[i] != '\n') ++i;
        } else if (c == '\\' && i + 1 < n && (d[i + 1] == '\n' || d[i + 1] == '\r')) {
            // A backslash before a line end joins the lines: the line number advances but no
            // kNewline is emitted. Skips 3 bytes for a backslash followed by CR LF and 2
            // otherwise.
            i += d[i + 1] == '\r' && i + 2 < n && d[i + 2] == '\n' ? 3 : 2;
            newLine(i);
        } else if (IsWordStart(c)) {
            size_t b = i;
            while (i < n && IsWordChar(static_cast<unsigned char>(d[i]))) ++i;
            out->push_back(Token{Token::kName, d.substr(b, i - b), line, col(b)});
        } else if (c == '\'' || c == '"') {
            // A label runs to the next quote of the same kind, so the other kind may appear inside
            // it. There are no escapes, and a line end before the closing quote is an error.
            size_t b = i++;
            while (i < n && d[i] != static_cast<char>(c) && d[i] != '\n') ++i;
            if (i >= n || d[i] != static_cast<char>(c))
                return src->SyntaxErrorAt(line, col(b), "unterminated quoted label");
            out->push_back(Token{Token::kLabel, d.substr(b + 1, i - b - 1), line, col(b)});
            ++i;
        } else if (c != '\0' && strchr(":|()[]*+", c)) {
            // Both bracket kinds share one counter, which is enough to know whether a newline ends
            // the rule. A mismatched pair such as "(a]" passes here and is refused by RuleParser
            // with "expected ')'".
            if (c == '(' || c == '[') ++depth;
            if (c == ')' || c == ']') {
                if (depth == 0) return src->SyntaxErrorAt(line, col(i), "unmatched '%c'", c);
                --depth;
            }
            out->push_back(Token{Token::kOp, std::string(1, static_cast<char>(c)), line, col(i)});
            ++i;
        } else {
            // A NUL byte also ends up here: strchr would match it against the terminator of its
            // own string, so the branch above excludes it explicitly.
            return src->SyntaxErrorAt(line, col(i), "invalid character (byte 0x%02x)", c);
        }
    }
    if (depth > 0)
        return src->SyntaxErrorAt(line, col(i), "unexpected end of file inside brackets");
    // Gives a last rule without a trailing newline the kNewline that Parse demands after each
    // rule.
    endRule(i);
    out->push_back(Token{Token::kEnd, std::string(), line, col(i)});
    return 0;
}

// ---------------------------------------------------------------------------
// Rules

struct Item {
    // kLabel is a leaf; kAlt and kSeq hold their branches or steps in kids; kOpt, kStar and kPlus
    // have exactly one kid. A kAlt or kSeq with a single kid is not kept, because the parser puts
    // the kid in its place.
    enum Kind { kLabel, kAlt, kSeq, kOpt, kStar, kPlus } kind;
    std::vector<Item> kids;
    std::string text;  // kLabel
    bool quoted = false;
    // Stays -1 until Builder::ResolveLabel sets it. This has to happen before Nfa::Build, where a
    // label of -1 would mean an empty arc.
    int label = -1;  // resolved label index
};

struct Rule {
    std::string name;
    // The parsed right-hand side. Builder::Run resolves its labels in place, which is why the
    // rules are passed to it as non-const.
    Item rhs;
    int line;
};

// Recursive descent over the tokens of Lex, one token of lookahead. Each method leaves pos_ at the
// first token it did not use, and returns -1 with a SyntaxError set at the current token on
// failure. The source and the tokens are held by reference, so both must outlive the parser.
class RuleParser {
  public:
    RuleParser(const Source &src, const std::vector<Token> &toks) : src_(src), toks_(toks) {}

    int Parse(std::vector<Rule> *rules) {
        while (Cur().kind != Token::kEnd) {
            if (Cur().kind == Token::kNewline) {
                ++pos_;
                continue;
            }
            Rule r;
            if (Cur().kind != Token::kName) return Error("expected a rule name");
            r.name = Cur().text;
            r.line = Cur().line;
            ++pos_;
            if (!IsOp(':')) return Error("expected ':' after the rule name");
            ++pos_;
            if (Alternatives(&r.rhs, 0) < 0) return -1;
            // Alternatives stops at a token it cannot use without complaining, so leftovers
            // surface here: in "a: b : c" the second ':' gives this error.
            if (Cur().kind != Token::kNewline) return Error("expected the end of the rule");
            ++pos_;
            rules->push_back(std::move(r));
        }
        return 0;
    }

  private:
    const Token &Cur() const { return toks_[pos_]; }
    // Reading text[0] needs no length check, because Lex gives each kOp token exactly one
    // character.
    bool IsOp(char c) const { return Cur().kind == Token::kOp && Cur().text[0] == c; }
    int Error(const char *what) const {
        const Token &t = Cur();
        return src_.SyntaxErrorAt(t.line, t.col, "%s", what);
    }

    int Alternatives(Item *out, int depth) {
        if (depth > kMaxNesting) return Error("brackets nested too deeply");
        Item alt{Item::kAlt};
        do {
            // The loop comes round again only when it sees a '|', so the bar is skipped on each
            // pass but the first.
            if (!alt.kids.empty()) ++pos_;  // the '|'
            Item seq{Item::kSeq};
            if (Sequence(&seq, depth) < 0) return -1;
            // A sequence of one item is replaced by that item, and below an alternation of one
            // branch by that branch. "a | b c" becomes kAlt{a, kSeq{b, c}}, while plain "a" or
            // "((a))" becomes a bare label.
            alt.kids.push_back(seq.kids.size() == 1 ? std::move(seq.kids[0]) : std::move(seq));
        } while (IsOp('|'));
        *out = alt.kids.size() == 1 ? std::move(alt.kids[0]) : std::move(alt);
        return 0;
    }

    // Collects items while the current token can start one. It stops without error at '|', a
    // closing bracket or the end of the rule, and leaves it to the callers to check which of these
    // they expect.
    int Sequence(Item *seq, int depth) {
        while (Cur().kind == Token::kName || Cur().kind == Token::kLabel || IsOp('(') ||
               IsOp('[')) {
            Item it;
            if (IsOp('[')) {
                ++pos_;
                Item inner;
                if (Alternatives(&inner, depth + 1) < 0) return -1;
                if (!IsOp(']')) return Error("expected ']'");
                ++pos_;
                // The optional form takes no repeat suffix: in "[a]*" the '*' is left unread and
                // the caller refuses it.
                it = Item{Item::kOpt};
                it.kids.push_back(std::move(inner));
            } else {
                if (IsOp('(')) {
                    ++pos_;
                    if (Alternatives(&it, depth + 1) < 0) return -1;
                    if (!IsOp(')')) return Error("expected ')'");
                } else {
                    it = Item{Item::kLabel};
                    it.text = Cur().text;
                    it.quoted = Cur().kind == Token::kLabel;
                }
                // Skips the ')' or the label, whichever the branches above left as the current
                // token.
                ++pos_;
                if (IsOp('*') || IsOp('+')) {
                    // Wraps the atom in at most one repeat; a second suffix, as in "a*+", is left
                    // over and refused further up.
                    Item rep{IsOp('*') ? Item::kStar : Item::kPlus};
                    rep.kids.push_back(std::move(it));
                    it = std::move(rep);
                    ++pos_;
                }
            }
            seq->kids.push_back(std::move(it));
        }
        // Refuses empty branches, as in "a: | b" or "()", so kSeq items have at least one kid when
        // Build sees them.
        if (seq->kids.empty()) return Error("expected a label, '(' or '['");
        return 0;
    }

    const Source &src_;
    const std::vector<Token> &toks_;
    size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Automata

struct Dfa {
    // State 0 is the start state. The arcs have distinct labels in ascending order, because ToDfa
    // takes them from a std::map; Minimize needs this order to compare states by their arcs.
    struct State {
        std::vector<std::pair<int, int>> arcs;  // (label, next), by label
        bool final = false;
    };
    std::vector<State> states;
};

// A nondeterministic automaton for one rule. States are indexes into arcs_, and Run creates the
// start and end states before it calls Build and then ToDfa.
class Nfa {
  public:
    int New() {
        arcs_.emplace_back();
        return static_cast<int>(arcs_.size()) - 1;
    }
    void Arc(int from, int label, int to) { arcs_[from].emplace_back(label, to); }  // -1: empty

    // Adds paths from `from` to `to` that spell exactly what the item matches. Both states must
    // exist already and may be shared with neighbouring items, so a construct with a loop must not
    // put the loop on them.
    void Build(const Item &it, int from, int to) {
        switch (it.kind) {
        case Item::kLabel:
            Arc(from, it.label, to);
            break;
        case Item::kAlt:
            for (const Item &k : it.kids) Build(k, from, to);
            break;
        case Item::kSeq: {
            int at = from;
            for (size_t i = 0; i < it.kids.size(); ++i) {
                // The last kid ends at `to` and the others at new states, so n kids need n - 1 new
                // states.
                int next = i + 1 == it.kids.size() ? to : New();
                Build(it.kids[i], at, next);
                at = next;
            }
            break;
        }
        case Item::kOpt:
            Build(it.kids[0], from, to);
            Arc(from, -1, to);
            break;
        case Item::kStar:
        case Item::kPlus: {
            // The loop runs between two private states. Looping on from and to directly would leak
            // into siblings that share them: in "(a+ | b)" an empty arc from to back to from would
            // also accept "a b".
            int a = New(), b = New();
            Arc(from, -1, a);
            Build(it.kids[0], a, b);
            Arc(b, -1, a);
            Arc(b, -1, to);
            // The only difference between the two repeats: a star may skip the body altogether.
            if (it.kind == Item::kStar) Arc(from, -1, to);
            break;
        }
        }
    }

    // Subset construction; false when the rule needs more than kMaxDfaStates.
    bool ToDfa(int start, int end, Dfa *out) const {
        // Each DFA state stands for a sorted set of NFA states, and the index maps a set to its
        // number, so a set reached twice gives the same state. The sets, the numbers and
        // out->states grow in step; `out` must be empty on entry.
        std::map<std::vector<int>, int> index;
        std::vector<std::vector<int>> sets;
        auto add = [&](std::vector<int> set) {
            Closure(&set);
            auto [it, fresh] = index.emplace(set, static_cast<int>(sets.size()));
            if (fresh) {
                sets.push_back(std::move(set));
                out->states.emplace_back();
            }
            return it->second;
        };
        // The closure of the start state becomes DFA state 0.
        add({start});
        // `sets` grows inside the loop as new states are found, hence the index instead of an
        // iterator. The loop ends once every set found has been expanded.
        for (size_t s = 0; s < sets.size(); ++s) {
            if (sets.size() > kMaxDfaStates) return false;
            std::map<int, std::vector<int>> moves;
            bool final = false;
            for (int q : sets[s]) {
                final |= q == end;
                for (auto [label, to] : arcs_[q])
                    if (label >= 0) moves[label].push_back(to);
            }
            // Collected in a local vector because add() may append to out->states and move its
            // elements, which would invalidate a reference to state s.
            std::vector<std::pair<int, int>> arcs;
            for (auto &[label, targets] : moves) arcs.emplace_back(label, add(std::move(targets)));
            out->states[s].arcs = std::move(arcs);
            out->states[s].final = final;
        }
        return true;
    }

  private:
    // Extends the set by everything reachable over empty arcs. The result is sorted and free of
    // duplicates, which makes it usable as a map key: the same states give the same vector however
    // they were reached.
    void Closure(std::vector<int> *set) const {
        std::vector<bool> in(arcs_.size(), false);
        std::vector<int> work = *set;
        set->clear();
        while (!work.empty()) {
            int q = work.back();
            work.pop_back();
            if (in[q]) continue;
            in[q] = true;
            set->push_back(q);
            for (auto [label, to] : arcs_[q])
                if (label < 0 && !in[to]) work.push_back(to);
        }
        std::sort(set->begin(), set->end());
    }

    std::vector<std::vector<std::pair<int, int>>> arcs_;
};

// Merges states that no input tells apart, then numbers the states in the
// order a walk from the start meets them.
Dfa Minimize(const Dfa &dfa) {
    // Partition refinement: start from final against non-final states and split a class while its
    // members have arcs to different classes. For "X Y | Z Y" the four states start as classes 0 0
    // 0 1; one pass gives 0 1 1 2, as the states after X and after Z look alike, and the next pass
    // changes nothing. Three states remain.
    const size_t n = dfa.states.size();
    std::vector<int> cls(n);
    for (size_t s = 0; s < n; ++s) cls[s] = dfa.states[s].final ? 1 : 0;
    size_t count = 0;
    for (;;) {
        std::map<std::vector<int>, int> sig;
        std::vector<int> next(n);
        for (size_t s = 0; s < n; ++s) {
            // The key starts with the state's present class, so a pass can split classes but not
            // merge them. That is why an unchanged class count proves the partition is stable.
            std::vector<int> key{cls[s]};
            for (auto [label, to] : dfa.states[s].arcs) {
                key.push_back(label);
                key.push_back(cls[to]);
            }
            // The size is read before the insertion, so new classes are numbered 0, 1, 2 and so on
            // in order of first appearance.
            next[s] = sig.emplace(std::move(key), static_cast<int>(sig.size())).first->second;
        }
        cls.swap(next);
        if (sig.size() == count) break;
        count = sig.size();
    }
    // Both are indexed by class: `order` holds the new state number and `rep` the first old state
    // of the class. One representative is enough, since members of a class agree on finality and
    // on the class behind each label.
    std::vector<int> order(count, -1), rep(count, -1);
    for (size_t s = 0; s < n; ++s)
        if (rep[cls[s]] < 0) rep[cls[s]] = static_cast<int>(s);
    // Breadth-first from the class of the old state 0, so the start state keeps number 0. Run and
    // Analyze depend on that.
    std::vector<int> queue{cls[0]};
    order[cls[0]] = 0;
    for (size_t i = 0; i < queue.size(); ++i)
        for (auto [label, to] : dfa.states[rep[queue[i]]].arcs)
            if (order[cls[to]] < 0) {
                order[cls[to]] = static_cast<int>(queue.size());
                queue.push_back(cls[to]);
            }
    Dfa out;
    out.states.resize(queue.size());
    for (size_t i = 0; i < queue.size(); ++i) {
        const Dfa::State &s = dfa.states[rep[queue[i]]];
        out.states[i].final = s.final;
        for (auto [label, to] : s.arcs) out.states[i].arcs.emplace_back(label, order[cls[to]]);
    }
    return out;
}

// ---------------------------------------------------------------------------
// From rules to tables

class Builder {
  public:
    // Both dictionaries are borrowed; the caller must keep them alive while the builder runs. A
    // builder serves one Run, since its tables are filled there and not reset.
    Builder(PyObject *tok_number2name, PyObject *op_text2number)
        : tokNames_(tok_number2name), ops_(op_text2number) {}

    // Turns the parsed rules into a Grammar object and stores a new reference in *grammar; returns
    // -1 with an exception set on failure. The steps depend on their order: names before labels,
    // labels before automata, and automata before the first sets that MakeGrammar writes out.
    int Run(std::vector<Rule> &rules, PyObject **grammar) {
        if (ReadTokenNames() < 0 || CheckOps() < 0) return -1;
        if (rules.empty()) {
            PyErr_SetString(PyExc_ValueError, "the grammar file defines no rules");
            return -1;
        }
        // All rule names are entered before any label is resolved, so a rule may refer to one
        // defined further down. The index here plus 256 is the rule's symbol number.
        for (size_t i = 0; i < rules.size(); ++i) {
            if (!ruleIndex_.emplace(rules[i].name, static_cast<int>(i)).second)
                return RuleError(rules[i], "is defined twice");
        }
        // Takes index 0 for the empty label, which DfaObject uses to mark final states, so real
        // labels start at 1. It is not entered in labelIndex_, so no lookup can return it.
        labels_.push_back(Label{0, false, std::string(), "EMPTY"});
        for (Rule &r : rules)
            if (Resolve(r, r.rhs) < 0) return -1;
        size_t states = 0;
        for (Rule &r : rules) {
            Nfa nfa;
            int start = nfa.New(), end = nfa.New();
            nfa.Build(r.rhs, start, end);
            Dfa dfa;
            if (!nfa.ToDfa(start, end, &dfa)) return RuleError(r, "has too many states");
            dfas_.push_back(Minimize(dfa));
            // A final start state means the rule matches nothing at all. Refusing it here means a
            // rule's first set depends just on the arcs leaving its start state.
            if (dfas_.back().states[0].final) return RuleError(r, "can match an empty input");
            if ((states += dfas_.back().states.size()) > kMaxGrammarStates) return TooLarge();
        }
        if (Analyze(rules) < 0) return -1;
        return MakeGrammar(rules, grammar);
    }

  private:
    struct Label {
        // Below 256 a token number, from 256 up the symbol number of a rule. Keywords carry the
        // number of NAME and are told apart by their text.
        long type;  // token or symbol number
        bool keyword;
        std::string text;  // keyword text
        std::string show;  // for messages
    };

    static int RuleError(const Rule &r, const char *what) {
        PyErr_Format(PyExc_ValueError, "rule '%s' %s", r.name.c_str(), what);
        return -1;
    }

    int ReadTokenNames() {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(tokNames_, &pos, &key, &value)) {
            if (!PyLong_Check(key) || !PyUnicode_Check(value)) {
                PyErr_Format(PyExc_TypeError,
                             "tok_number2name maps token numbers to names, not %.100s to %.100s",
                             Py_TYPE(key)->tp_name, Py_TYPE(value)->tp_name);
                return -1;
            }
            const char *name = PyUnicode_AsUTF8(value);
            if (!name) return -1;
            int overflow = 0;
            long number = PyLong_AsLongAndOverflow(key, &overflow);
            // Inverts the table. If two numbers share a name, the later one in dictionary order
            // wins. A number too big for a long becomes -1, which TokenNumber refuses, so an odd
            // entry that no rule uses does no harm.
            tokenNumbers_[name] = overflow ? -1 : number;  // refused where a rule uses it
        }
        return 0;
    }

    // Checks types only. The range of an operator number is checked in ResolveLabel, for the
    // operators the grammar uses.
    int CheckOps() {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(ops_, &pos, &key, &value)) {
            if (!PyUnicode_Check(key) || !PyLong_Check(value)) {
                PyErr_Format(PyExc_TypeError,
                             "op_text2number maps operator texts to numbers, not %.100s to %.100s",
                             Py_TYPE(key)->tp_name, Py_TYPE(value)->tp_name);
                return -1;
            }
        }
        return 0;
    }

    int LabelIndex(long type, bool keyword, const std::string &text, const std::string &show) {
        // Identical labels share one index. The text counts only for keywords, so with NAME
        // numbered 1 the plain token is (1, "") and 'if' is (1, "if"), two labels of one type. Two
        // operators with the same number share a label, which is shown in messages under its first
        // spelling.
        auto key = std::make_pair(type, keyword ? text : std::string());
        auto it = labelIndex_.find(key);
        if (it != labelIndex_.end()) return it->second;
        labels_.push_back(Label{type, keyword, keyword ? text : std::string(), show});
        int index = static_cast<int>(labels_.size()) - 1;
        labelIndex_.emplace(key, index);
        return index;
    }

    // A token number from the tables: 0..255, else ValueError.
    int TokenNumber(const Rule &r, long number, const std::string &what) {
        // The upper bound keeps tokens apart from symbols, which start at 256; IsSymbol tells them
        // apart by that alone.
        if (number >= 0 && number < 256) return static_cast<int>(number);
        PyErr_Format(PyExc_ValueError, "rule '%s': %s has number %ld, which is no token number",
                     r.name.c_str(), what.c_str(), number);
        return -1;
    }

    int ResolveLabel(const Rule &r, Item &it) {
        const std::string &t = it.text;
        if (!it.quoted) {
            // Rules are looked up before tokens, so a rule named like a token hides it.
            auto rule = ruleIndex_.find(t);
            if (rule != ruleIndex_.end()) {
                it.label = LabelIndex(256 + rule->second, false, std::string(), t);
                return 0;
            }
            auto tok = tokenNumbers_.find(t);
            if (tok == tokenNumbers_.end()) {
                // Affects only the wording of the message: a name without lower-case letters is
                // reported as an unknown token, any other as an undefined rule.
                bool upper =
                    std::none_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
                PyErr_Format(
                    PyExc_ValueError,
                    upper ? "rule '%s': unknown token '%s'" : "rule '%s': undefined rule '%s'",
                    r.name.c_str(), t.c_str());
                return -1;
            }
            int number = TokenNumber(r, tok->second, "token '" + t + "'");
            if (number < 0) return -1;
            it.label = LabelIndex(number, false, std::string(), t);
            return 0;
        }
        // A label starting with a letter must be a keyword. One starting with an underscore, like
        // an empty one, falls through to the operator lookup.
        if (!t.empty() && IsWordStart(static_cast<unsigned char>(t[0])) && t[0] != '_') {
            if (!std::all_of(t.begin(), t.end(),
                             [](char c) { return IsWordChar(static_cast<unsigned char>(c)); })) {
                PyErr_Format(PyExc_ValueError,
                             "rule '%s': '%s' is neither a keyword nor an operator", r.name.c_str(),
                             t.c_str());
                return -1;
            }
            auto name = tokenNumbers_.find("NAME");
            if (name == tokenNumbers_.end()) {
                PyErr_Format(PyExc_ValueError, "rule '%s': keyword '%s' needs the token NAME",
                             r.name.c_str(), t.c_str());
                return -1;
            }
            int number = TokenNumber(r, name->second, "token 'NAME'");
            if (number < 0) return -1;
            it.label = LabelIndex(number, true, t, "'" + t + "'");
            return 0;
        }
        // Lex works on bytes, so a label may be invalid UTF-8. No operator can have such a text,
        // so the decoding error is replaced below by "unknown operator", while other errors, such
        // as lack of memory, are passed on.
        PyObject *text =
            PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "strict");
        // The result is borrowed from the dictionary, so it remains valid after the key is
        // released.
        PyObject *number = text ? PyDict_GetItemWithError(ops_, text) : nullptr;
        Py_XDECREF(text);
        if (!number) {
            if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return -1;
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "rule '%s': unknown operator '%s'", r.name.c_str(),
                         t.c_str());
            return -1;
        }
        int overflow = 0;
        long n = PyLong_AsLongAndOverflow(number, &overflow);
        if (n == -1 && PyErr_Occurred()) return -1;
        int type = TokenNumber(r, overflow ? -1 : n, "operator '" + t + "'");
        if (type < 0) return -1;
        it.label = LabelIndex(type, false, std::string(), "'" + t + "'");
        return 0;
    }

    // Visits the labels from left to right, which fixes the label numbers: they follow first use
    // in the file.
    int Resolve(const Rule &r, Item &it) {
        if (it.kind == Item::kLabel) return ResolveLabel(r, it);
        for (Item &k : it.kids)
            if (Resolve(r, k) < 0) return -1;
        return 0;
    }

    bool IsSymbol(int label) const { return labels_[label].type >= 256; }
    int RuleOf(int label) const { return static_cast<int>(labels_[label].type - 256); }

    static int TooLarge() {
        PyErr_SetString(PyExc_ValueError, "the grammar is too large");
        return -1;
    }

    // First sets, left recursion and ambiguity, over the terminal labels.
    int Analyze(const std::vector<Rule> &rules) {
        // Gives the terminal labels dense column numbers and leaves -1 for rules and the empty
        // label. With labels EMPTY, a rule, NAME and '+', colOf is -1, -1, 0, 1 and colLabel_ is
        // {2, 3}, which maps columns back to labels.
        std::vector<int32_t> colOf(labels_.size(), -1);
        for (size_t l = 1; l < labels_.size(); ++l) {
            if (IsSymbol(static_cast<int>(l))) continue;
            colOf[l] = static_cast<int32_t>(colLabel_.size());
            colLabel_.push_back(static_cast<int>(l));
        }
        LL1Grammar g;
        g.ncols = static_cast<int32_t>(colLabel_.size());
        // Copies rules, states and arcs in unchanged order, because the result refers to them by
        // index and the messages below look those indexes up in dfas_. In each arc either the
        // column or the rule is -1.
        for (const Dfa &dfa : dfas_) {
            g.dfas.emplace_back();
            for (const Dfa::State &s : dfa.states) {
                g.dfas.back().emplace_back();
                for (auto [label, to] : s.arcs)
                    g.dfas.back().back().push_back(
                        LL1Arc{colOf[label], IsSymbol(label) ? RuleOf(label) : -1, to});
            }
        }
        AnalyzeLL1(g, &ll1_);
        switch (ll1_.kind) {
        case LL1Result::kOk:
            return 0;
        case LL1Result::kTooLarge:
            return TooLarge();
        case LL1Result::kLeftRecursive:
            return RuleError(rules[ll1_.dfa], "is left-recursive");
        case LL1Result::kAmbiguous: {
            // The two clashing arcs lead to labels whose first sets share the token of ll1_.col;
            // the message names that token and both labels.
            const auto &arcs = dfas_[ll1_.dfa].states[ll1_.state].arcs;
            PyErr_Format(PyExc_ValueError, "rule '%s' is ambiguous: %s starts both %s and %s",
                         rules[ll1_.dfa].name.c_str(), labels_[colLabel_[ll1_.col]].show.c_str(),
                         labels_[arcs[ll1_.arc1].first].show.c_str(),
                         labels_[arcs[ll1_.arc2].first].show.c_str());
            return -1;
        }
        }
        return 0;
    }

    // Builds all tables as separate objects first and moves them into the Grammar only when
    // everything has succeeded. On any early return the PyRtRef holders drop what was made, and
    // *out is left untouched.
    int MakeGrammar(const std::vector<Rule> &rules, PyObject **out) {
        PyRtRef g(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&Grammar_TypeObj)));
        if (!g) return -1;
        PyRtRef symbol2number(PyDict_New()), number2symbol(PyDict_New()), states(PyList_New(0)),
            dfas(PyDict_New()), labels(PyList_New(0)), keywords(PyDict_New()), tokens(PyDict_New()),
            symbol2label(PyDict_New());
        if (!symbol2number || !number2symbol || !states || !dfas || !labels || !keywords ||
            !tokens || !symbol2label)
            return -1;
        for (size_t i = 0; i < labels_.size(); ++i) {
            const Label &l = labels_[i];
            PyRtRef item(i == 0      ? Py_BuildValue("(is)", 0, "EMPTY")
                         : l.keyword ? Py_BuildValue("(ls)", l.type, l.text.c_str())
                                     : Py_BuildValue("(lO)", l.type, Py_None));
            PyRtRef index(PyLong_FromSize_t(i));
            if (!item || !index || PyList_Append(labels.get(), item.get()) < 0) return -1;
            // The empty label is listed in `labels` but can't be looked up through any of the
            // three tables below.
            if (i == 0) continue;
            int rc;
            // Keywords must be tested first: they have the type of NAME, so the token branch would
            // overwrite the entry of the plain NAME token.
            if (l.keyword)
                rc = SetItem(keywords.get(), PyUnicode_FromString(l.text.c_str()), index.get());
            else if (l.type < 256)
                rc = SetItem(tokens.get(), PyLong_FromLong(l.type), index.get());
            else
                rc = SetItem(symbol2label.get(),
                             PyUnicode_FromString(rules[RuleOf(i)].name.c_str()), index.get());
            if (rc < 0) return -1;
        }
        for (size_t r = 0; r < rules.size(); ++r) {
            PyRtRef number(PyLong_FromSize_t(256 + r));
            PyRtRef name(PyUnicode_FromString(rules[r].name.c_str()));
            // The same list object goes into `states`, ordered by rule, and into `dfas`, keyed by
            // symbol number.
            PyRtRef dfa(DfaObject(dfas_[r]));
            PyRtRef first(PyDict_New()), one(PyLong_FromLong(1));
            if (!one || !number || !name || !dfa || !first ||
                PyDict_SetItem(symbol2number.get(), name.get(), number.get()) < 0 ||
                PyDict_SetItem(number2symbol.get(), number.get(), name.get()) < 0 ||
                PyList_Append(states.get(), dfa.get()) < 0)
                return -1;
            // The first set is a dictionary used as a set: its keys are label indexes, not
            // columns, and each value is 1.
            for (size_t c = 0; c < colLabel_.size(); ++c) {
                if (!ll1_.FirstHas(static_cast<int32_t>(r), static_cast<int32_t>(c))) continue;
                PyRtRef label(PyLong_FromLong(colLabel_[c]));
                if (!label || PyDict_SetItem(first.get(), label.get(), one.get()) < 0) return -1;
            }
            PyRtRef entry(PyTuple_Pack(2, dfa.get(), first.get()));
            if (!entry || PyDict_SetItem(dfas.get(), number.get(), entry.get()) < 0) return -1;
        }
        Grammar *gr = reinterpret_cast<Grammar *>(g.get());
        Py_SETREF(gr->symbol2number, symbol2number.release());
        Py_SETREF(gr->number2symbol, number2symbol.release());
        Py_SETREF(gr->states, states.release());
        Py_SETREF(gr->dfas, dfas.release());
        Py_SETREF(gr->labels, labels.release());
        Py_SETREF(gr->keywords, keywords.release());
        Py_SETREF(gr->tokens, tokens.release());
        Py_SETREF(gr->symbol2label, symbol2label.release());
        gr->start = 256;
        *out = g.release();
        return 0;
    }

    // Steals `key`.
    static int SetItem(PyObject *dict, PyObject *key, PyObject *value) {
        // Accepts a null key so that callers can pass the result of a constructor call directly;
        // the exception set by that call is then the one reported.
        if (!key) return -1;
        int rc = PyDict_SetItem(dict, key, value);
        Py_DECREF(key);
        return rc;
    }

    // [[(label, next), ..., (0, self) when final], ...]
    static PyObject *DfaObject(const Dfa &dfa) {
        PyRtRef list(PyList_New(0));
        if (!list) return nullptr;
        for (size_t s = 0; s < dfa.states.size(); ++s) {
            PyRtRef arcs(PyList_New(0));
            if (!arcs) return nullptr;
            for (auto [label, to] : dfa.states[s].arcs) {
                PyRtRef arc(Py_BuildValue("(ii)", label, to));
                if (!arc || PyList_Append(arcs.get(), arc.get()) < 0) return nullptr;
            }
            // An arc on label 0 back to the same state marks it as final. A rule that is just
            // NAME, with label index 1, gives [[(1, 1)], [(0, 1)]].
            if (dfa.states[s].final) {
                PyRtRef arc(Py_BuildValue("(in)", 0, static_cast<Py_ssize_t>(s)));
                if (!arc || PyList_Append(arcs.get(), arc.get()) < 0) return nullptr;
            }
            if (PyList_Append(list.get(), arcs.get()) < 0) return nullptr;
        }
        return list.release();
    }

    PyObject *tokNames_;
    PyObject *ops_;
    std::map<std::string, long> tokenNumbers_;
    std::map<std::string, int> ruleIndex_;
    std::vector<Label> labels_;
    std::map<std::pair<long, std::string>, int> labelIndex_;
    std::vector<Dfa> dfas_;
    std::vector<int> colLabel_;  // the terminal label of each column
    LL1Result ll1_;
};

// ---------------------------------------------------------------------------
// File and cache

// An open descriptor of the regular file at `path` and its stat, or -1 with
// OSError (ValueError when the file is too large).
int OpenGrammarFile(PyObject *path, struct stat *st) {
    PyObject *encoded = nullptr;
    if (!PyUnicode_FSConverter(path, &encoded)) return -1;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is then
    // checked on the open descriptor, so the check concerns the very file that will be read.
    int fd = open(PyBytes_AS_STRING(encoded), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Py_DECREF(encoded);
    if (fd < 0) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
        return -1;
    }
    if (fstat(fd, st) < 0) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    } else if (!S_ISREG(st->st_mode)) {
        // Set by hand because fstat succeeded, and the call below builds the OSError from errno.
        errno = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    } else if (st->st_size > kMaxFileSize) {
        PyErr_Format(PyExc_ValueError, "grammar file %R is too large", path);
    } else {
        return fd;
    }
    // Reached from the three failing branches; on success the caller owns the descriptor and must
    // close it.
    close(fd);
    return -1;
}

// The rest of the file, within the size limit; -1 with an error set.
int ReadAll(int fd, PyObject *path, Py_ssize_t expected, std::string *data) {
    // One byte more than fstat reported, so a file of unchanged size ends without growing the
    // buffer: for 100 bytes the buffer is 101, the first read can take 100, and the next has room
    // for one byte and returns 0.
    data->resize(static_cast<size_t>(expected) + 1);
    size_t got = 0;
    for (;;) {
        if (got == data->size()) {
            // A full buffer already beyond the limit is refused instead of grown.
            if (data->size() > static_cast<size_t>(kMaxFileSize)) {
                PyErr_Format(PyExc_ValueError, "grammar file %R is too large", path);
                return -1;
            }
            data->resize(data->size() + 4096);  // grown since fstat
        }
        ssize_t n = read(fd, &(*data)[got], data->size() - got);
        if (n < 0 && errno == EINTR) {
            // Lets Python signal handlers run before the read is retried, so an interrupt from the
            // keyboard can stop it.
            if (PyErr_CheckSignals() < 0) return -1;
            continue;
        }
        if (n < 0) {
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
            return -1;
        }
        if (n == 0) {
            // Cuts off the unused tail, which also covers a file that shrank after fstat.
            data->resize(got);
            return 0;
        }
        got += static_cast<size_t>(n);
    }
}

// path -> (size, mtime_ns, tok_number2name copy, op_text2number copy, grammar)
PyObject *gCache;

PyObject *CacheKeyTail(const struct stat &st) {
    // Nanoseconds, so that two writes within one second can still differ. The pair is stored as
    // one tuple in slot 0 of a cache entry, followed by the two tables and the grammar.
    long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return Py_BuildValue("(LL)", static_cast<long long>(st.st_size), mtime);
}

// The cached grammar (a new reference), null when there is none (no error),
// or null with an error when a comparison failed.
PyObject *CacheLookup(PyObject *path, PyObject *stamp, PyObject *tok, PyObject *ops) {
    PyObject *entry = PyDict_GetItemWithError(gCache, path);
    if (!entry) return nullptr;
    Py_INCREF(entry);  // the comparisons below may run code that changes the cache
    PyObject *result = nullptr;
    // `same` is 1, 0 or -1, and the chain goes on only while it is 1. A failed comparison leaves
    // its exception set and the result null, so the caller has to ask PyErr_Occurred to tell an
    // error from a plain miss.
    int same = PyObject_RichCompareBool(PyTuple_GET_ITEM(entry, 0), stamp, Py_EQ);
    if (same > 0) same = PyObject_RichCompareBool(PyTuple_GET_ITEM(entry, 1), tok, Py_EQ);
    if (same > 0) same = PyObject_RichCompareBool(PyTuple_GET_ITEM(entry, 2), ops, Py_EQ);
    if (same > 0) result = Py_NewRef(PyTuple_GET_ITEM(entry, 3));
    Py_DECREF(entry);
    return result;
}

}  // namespace

PyObject *GenerateGrammar(PyObject *path, PyObject *tok_number2name, PyObject *op_text2number) {
    PYRT_CPP_GUARD_BEGIN
    struct stat st;
    // The file is opened and its status read on every call, even when the grammar is cached,
    // because size and modification time decide whether the entry still holds. They come from the
    // descriptor that is read afterwards.
    int fd = OpenGrammarFile(path, &st);
    if (fd < 0) return nullptr;
    PyRtRef stamp(CacheKeyTail(st));
    PyObject *cached =
        stamp ? CacheLookup(path, stamp.get(), tok_number2name, op_text2number) : nullptr;
    Source src{path};
    // One exit for three cases: a cache hit, an error from the stamp or the lookup, and a failed
    // read. `cached` is null in the last two, so returning it reports the error.
    if (cached || PyErr_Occurred() ||
        ReadAll(fd, path, static_cast<Py_ssize_t>(st.st_size), &src.data) < 0) {
        close(fd);
        return cached;
    }
    close(fd);
    // The tables as they are now: the cache compares later calls with them.
    PyRtRef tok(PyDict_Copy(tok_number2name)), ops(PyDict_Copy(op_text2number));
    if (!tok || !ops) return nullptr;
    std::vector<Token> toks;
    std::vector<Rule> rules;
    // Lex must finish first: it supplies the tokens and also the line starts that parser errors
    // need.
    if (Lex(&src, &toks) < 0 || RuleParser(src, toks).Parse(&rules) < 0) return nullptr;
    PyObject *grammar = nullptr;
    if (Builder(tok.get(), ops.get()).Run(rules, &grammar) < 0) return nullptr;
    PyObject *entry = PyTuple_Pack(4, stamp.get(), tok.get(), ops.get(), grammar);
    // Replaces any older entry of this path, so a path has at most one. If storing fails, the
    // grammar is dropped and the call reports the error. A grammar that failed to build never gets
    // here, so the earlier entry stays.
    if (!entry || PyDict_SetItem(gCache, path, entry) < 0) Py_CLEAR(grammar);
    Py_XDECREF(entry);
    return grammar;
    PYRT_CPP_GUARD_END(nullptr)
}

// ---------------------------------------------------------------------------
// The class

static int ParserGenerator_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"path", "tok_number2name", "op_text2number", nullptr};
    PyObject *path, *tok = nullptr, *ops = nullptr;
    // The '$' makes both tables keyword-only, but they follow '|' and so count as optional for the
    // parser. The check below makes them required.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|$O!O!:ParserGenerator",
                                     const_cast<char **>(kwlist), &path, &PyDict_Type, &tok,
                                     &PyDict_Type, &ops))
        return -1;
    if (!tok || !ops) {
        PyErr_Format(PyExc_TypeError,
                     "ParserGenerator() missing required keyword-only argument: '%s'",
                     tok ? "op_text2number" : "tok_number2name");
        return -1;
    }
    PyObject *fspath = PyOS_FSPath(path);
    if (!fspath) return -1;
    // A path given as bytes is decoded with the file system encoding, so the field and the cache
    // key are str. Decoding may fail and leave null, hence the second check.
    if (PyBytes_Check(fspath))
        Py_SETREF(fspath, PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(fspath),
                                                           PyBytes_GET_SIZE(fspath)));
    if (!fspath) return -1;
    auto *pg = reinterpret_cast<ParserGenerator *>(self);
    // Py_SETREF releases the old values if __init__ is called again. The tables are kept by
    // reference, not copied, so changes made to them later count in the next make_grammar call.
    Py_SETREF(pg->path, fspath);
    Py_SETREF(pg->tok_number2name, Py_NewRef(tok));
    Py_SETREF(pg->op_text2number, Py_NewRef(ops));
    return 0;
}

static PyObject *py_make_grammar(PyObject *self, PyObject *const *) {
    auto *pg = reinterpret_cast<ParserGenerator *>(self);
    // The class can be subclassed, and a subclass may skip __init__, so the fields are checked
    // before use.
    if (!PyUnicode_Check(pg->path) || !PyDict_Check(pg->tok_number2name) ||
        !PyDict_Check(pg->op_text2number)) {
        PyErr_SetString(PyExc_TypeError, "ParserGenerator has no grammar file and tables");
        return nullptr;
    }
    return GenerateGrammar(pg->path, pg->tok_number2name, pg->op_text2number);
}

static const PyRtField kParserGeneratorFields[] = {
    PYRT_FIELD(ParserGenerator, path, PYRT_F_STR, PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD(ParserGenerator, tok_number2name, PYRT_F_DICT, PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD(ParserGenerator, op_text2number, PYRT_F_DICT, PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELDS_END};

static PyRtFunctionDef kParserGeneratorMethods[] = {
    PYRT_FUNC("make_grammar", "", py_make_grammar,
              "make_grammar()\n\nThe Grammar of the file; the same object again while the file "
              "(path, size,\nmodification time) and both tables are unchanged."),
    PYRT_FUNC_END};

static PyTypeObject ParserGenerator_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
static PyRtClassDef kParserGeneratorClass = {
    .name = "ParserGenerator",
    .size = sizeof(ParserGenerator),
    .doc =
        "ParserGenerator(path, *, tok_number2name, op_text2number)\n\nReads the grammar file "
        "at `path`; token names resolve through the inverted\ntok_number2name, quoted "
        "operators through op_text2number.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .fields = kParserGeneratorFields,
    .methods = kParserGeneratorMethods,
    .reconstructor = "_ReconstructParserGenerator",
    .slots = PYRT_CLASS_SLOTS(kParserGeneratorClass),
};

int ReadyGenerator(PyObject *m) {
    // If called again, keeps the existing dictionary and the grammars cached in it.
    if (!gCache && !(gCache = PyDict_New())) return -1;  // kept for the process
    // Set before the type is readied, along with the slots from the class definition.
    ParserGenerator_TypeObj.tp_init = ParserGenerator_Init;
    return PyRt_ReadyClass(m, &ParserGenerator_TypeObj, &kParserGeneratorClass);
}

}  // namespace duvadera::optpgen
