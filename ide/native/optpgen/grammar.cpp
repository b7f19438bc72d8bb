// Grammar, and the flat tables a parser runs on.
//
// A grammar's tables are Python objects that anyone may change, so the flat
// form checks every number before it is used: a label, symbol, state or token
// number out of range, a first set that cannot be made (left recursion) or
// two actions for one token in one state give ValueError, never a read out of
// bounds. First sets are recomputed from the arcs rather than trusted.
#include "internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <utility>

namespace duvadera::optpgen {

namespace {

// Formats with Python's own rules (%R, %zd), sets ValueError and returns -1 whatever the message,
// so a failed check can be written as one `return Bad(...)`.
int Bad(const char *format, ...) {
    va_list va;
    va_start(va, format);
    PyErr_FormatV(PyExc_ValueError, format, va);
    va_end(va);
    return -1;
}

// An int that fits a long; false (no error set) for anything else.
bool AsNumber(PyObject *o, long *out) {
    // PyLong_Check also lets int subclasses through, so True reads as 1.
    if (!PyLong_Check(o)) return false;
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(o, &overflow);
    // -1 is both a real value and the error mark, hence the second test. Clearing the error leaves
    // callers free to raise a ValueError that says which entry was wrong.
    if (overflow || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    *out = v;
    return true;
}

// Exclusive bound on token and symbol numbers, which keeps the later casts to int32_t lossless.
constexpr long kMaxSymbol = 1L << 24;
constexpr size_t kMaxActions = size_t(1) << 26;

// `label` indexes the grammar's labels and `next` is a state within the same DFA, not yet a row of
// the flat table. An arc with label 0 reads nothing and only marks its state as accepting.
struct Arc {
    int32_t label;
    int32_t next;
};

// What the checks read out of the Python tables.
struct Reader {
    Grammar *g;
    FlatTables *t;
    Py_ssize_t nlabels = 0;
    std::vector<long> labelType;                      // token or symbol number
    std::vector<int32_t> labelCol;                    // column of a terminal label, -1 otherwise
    std::vector<int32_t> labelDfa;                    // DFA of a symbol label, -1 otherwise
    std::vector<std::vector<std::vector<Arc>>> dfas;  // DFA -> state -> arcs

    // "symbol 'name'" text for messages.
    PyObject *SymbolName(long symbol) {
        // Borrowed from the dict. It stays null when the lookup finds nothing or fails, and the
        // message then shows the bare number.
        PyObject *name = nullptr;
        if (g->number2symbol && PyDict_Check(g->number2symbol)) {
            PyObject *key = PyLong_FromLong(symbol);
            if (key) name = PyDict_GetItemWithError(g->number2symbol, key);
            Py_XDECREF(key);
            PyErr_Clear();
        }
        if (name && PyUnicode_Check(name)) return PyUnicode_FromFormat("'%U'", name);
        return PyUnicode_FromFormat("%ld", symbol);
    }

    // Gives each terminal label a column of its own, so two labels of one token type stay apart.
    // Labels (0, 'EMPTY'), (1, None), (257, None), (1, 'if') give labelCol -1, 0, -1, 1 and
    // colType 1, 1.
    int ReadLabels() {
        if (!PyList_Check(g->labels)) return Bad("grammar labels must be a list");
        nlabels = PyList_GET_SIZE(g->labels);
        for (Py_ssize_t i = 0; i < nlabels; ++i) {
            PyObject *item = PyList_GET_ITEM(g->labels, i);
            long type;
            if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2 ||
                !AsNumber(PyTuple_GET_ITEM(item, 0), &type) || type < 0 || type >= kMaxSymbol)
                return Bad("grammar label %zd is not a (number, text) pair", i);
            PyObject *text = PyTuple_GET_ITEM(item, 1);
            if (text != Py_None && !PyUnicode_Check(text))
                return Bad("grammar label %zd is not a (number, text) pair", i);
            // labelType and labelCol get one entry for each label, with or without a column, so a
            // label number indexes both.
            labelType.push_back(type);
            int32_t col = -1;
            if (i > 0 && type < 256) {  // label 0 marks accepting states
                col = t->ncols++;
                t->colType.push_back(static_cast<int32_t>(type));
            }
            labelCol.push_back(col);
        }
        return 0;
    }

    int ReadDfas() {
        if (!PyDict_Check(g->dfas)) return Bad("grammar dfas must be a dict");
        std::vector<std::pair<long, PyObject *>> items;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(g->dfas, &pos, &key, &value)) {
            long symbol;
            // Numbers below 256 are token types; a DFA can only belong to a symbol.
            if (!AsNumber(key, &symbol) || symbol < 256 || symbol >= kMaxSymbol)
                return Bad("grammar dfas key %R is no symbol number", key);
            items.emplace_back(symbol, value);
        }
        // Sorting makes the DFA numbers follow the symbol numbers and not the order in which the
        // dict was filled.
        std::sort(items.begin(), items.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        size_t total = 0, totalArcs = 0;
        for (auto &[symbol, entry] : items) {
            PyObject *states = nullptr;
            // The second item, the first set, has to be present but is not read.
            if (PyTuple_Check(entry) && PyTuple_GET_SIZE(entry) == 2)
                states = PyTuple_GET_ITEM(entry, 0);
            if (!states || !PyList_Check(states) || PyList_GET_SIZE(states) == 0)
                return Bad("the DFA of symbol %ld is not a (states, first) pair", symbol);
            Py_ssize_t nstates = PyList_GET_SIZE(states);
            std::vector<std::vector<Arc>> dfa(static_cast<size_t>(nstates));
            for (Py_ssize_t s = 0; s < nstates; ++s) {
                PyObject *arcs = PyList_GET_ITEM(states, s);
                if (!PyList_Check(arcs))
                    return Bad("state %zd of symbol %ld is not a list", s, symbol);
                for (Py_ssize_t a = 0; a < PyList_GET_SIZE(arcs); ++a) {
                    PyObject *arc = PyList_GET_ITEM(arcs, a);
                    long label, next;
                    if (!PyTuple_Check(arc) || PyTuple_GET_SIZE(arc) != 2 ||
                        !AsNumber(PyTuple_GET_ITEM(arc, 0), &label) ||
                        !AsNumber(PyTuple_GET_ITEM(arc, 1), &next) || label < 0 ||
                        label >= nlabels || next < 0 || next >= nstates)
                        return Bad("arc %zd of state %zd of symbol %ld is out of range", a, s,
                                   symbol);
                    dfa[s].push_back(Arc{static_cast<int32_t>(label), static_cast<int32_t>(next)});
                }
            }
            total += static_cast<size_t>(nstates);
            for (const auto &arcs : dfa) totalArcs += arcs.size();
            // Without the floor of 1, a grammar with no terminals would make the product 0 and
            // pass at any size.
            const size_t cols = static_cast<size_t>(std::max(t->ncols, 1));
            // Bounds more than memory: states and arcs each stay at or below 2^26, so a row or
            // push index shifted left by two bits still fits an int32_t. With 100 columns the
            // limit is 671,088 states and arcs together.
            if ((total + totalArcs) * cols > kMaxActions) return Bad("grammar is too large");
            t->symbolDfa[symbol] = static_cast<int32_t>(dfas.size());
            t->dfaSymbol.push_back(static_cast<int32_t>(symbol));
            dfas.push_back(std::move(dfa));
        }
        // Has to wait until every DFA is numbered, since a label may name a symbol that sorts
        // after the one using it. Label 0 is skipped because its type does not matter.
        for (Py_ssize_t i = 1; i < nlabels; ++i) {
            int32_t d = -1;
            if (labelType[i] >= 256) {
                d = t->DfaOf(labelType[i]);
                if (d < 0)
                    return Bad("grammar label %zd names symbol %ld, which has no DFA", i,
                               labelType[i]);
            }
            labelDfa.push_back(d);
        }
        // The loop above began at label 1; this entry for label 0 shifts the rest so that a label
        // number indexes labelDfa directly.
        labelDfa.insert(labelDfa.begin(), -1);
        return 0;
    }

    // A terminal label's column from a dict value, or -1 with ValueError.
    int32_t TerminalColumn(PyObject *v, const char *table, PyObject *key) {
        long label;
        // The range tests come first because they guard the index into labelCol. Label 0 is
        // refused too, as it has no column.
        if (!AsNumber(v, &label) || label <= 0 || label >= nlabels || labelCol[label] < 0) {
            Bad("grammar %s entry %R is no terminal label", table, key);
            return -1;
        }
        return labelCol[label];
    }

    int ReadTokensAndKeywords() {
        // Token types the grammar does not list keep -1, so they cannot be mistaken for column 0.
        std::fill(std::begin(t->tokenCol), std::end(t->tokenCol), -1);
        if (!PyDict_Check(g->tokens)) return Bad("grammar tokens must be a dict");
        if (!PyDict_Check(g->keywords)) return Bad("grammar keywords must be a dict");
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(g->tokens, &pos, &key, &value)) {
            long type;
            if (!AsNumber(key, &type) || type < 0 || type >= 256)
                return Bad("grammar tokens key %R is no token number", key);
            int32_t col = TerminalColumn(value, "tokens", key);
            if (col < 0) return -1;
            t->tokenCol[type] = col;
        }
        t->keywordCols = PyDict_New();
        if (!t->keywordCols) return -1;
        pos = 0;
        while (PyDict_Next(g->keywords, &pos, &key, &value)) {
            // A str subclass could bring its own hash and equality, so only exact str keys are
            // taken.
            if (!PyUnicode_CheckExact(key)) return Bad("grammar keywords key %R is no str", key);
            int32_t col = TerminalColumn(value, "keywords", key);
            if (col < 0) return -1;
            int32_t type = t->colType[col];
            // One bit per token type that has a keyword, 64 to a word: type 70 sets bit 6 of word
            // 1.
            t->keywordTypes[type >> 6] |= uint64_t(1) << (type & 63);
            PyObject *c = PyLong_FromLong(col);
            // The dict takes its own reference to the number, so `c` is released on both paths.
            if (!c || PyDict_SetItem(t->keywordCols, key, c) < 0) {
                Py_XDECREF(c);
                return -1;
            }
            Py_DECREF(c);
        }
        return 0;
    }

    // Raises ValueError naming the symbol of DFA `d`. If the name cannot be built, that error
    // stands instead; the result is -1 either way.
    int Problem(int32_t d, const char *what) {
        PyObject *name = SymbolName(t->dfaSymbol[d]);
        if (!name) return -1;
        PyErr_Format(PyExc_ValueError, "symbol %U %s", name, what);
        Py_DECREF(name);
        return -1;
    }

    int Actions() {
        LL1Grammar ll1;
        ll1.ncols = t->ncols;
        for (const auto &dfa : dfas) {
            ll1.dfas.emplace_back();
            for (const std::vector<Arc> &arcs : dfa) {
                // Added even for a state without arcs, so that state numbers in the analysis match
                // those in `dfas`.
                ll1.dfas.back().emplace_back();
                // Accepting marks are left out because they start with no token; the row-filling
                // loop below deals with them.
                for (const Arc &a : arcs)
                    if (a.label != 0)
                        ll1.dfas.back().back().push_back(
                            LL1Arc{labelCol[a.label], labelDfa[a.label], a.next});
            }
        }
        LL1Result first;
        AnalyzeLL1(ll1, &first);
        switch (first.kind) {
        case LL1Result::kOk:
            break;
        case LL1Result::kTooLarge:
            return Bad("grammar is too large");
        case LL1Result::kLeftRecursive:
            return Problem(first.dfa, "is left-recursive");
        case LL1Result::kAmbiguous: {
            // Long enough for the text with the largest numbers. The column shown is a table
            // column, not a token type.
            char what[96];
            snprintf(what, sizeof what,
                     "is ambiguous: in state %zu token column %d starts two arcs", first.state,
                     first.col);
            return Problem(first.dfa, what);
        }
        }
        // Lays the DFAs end to end. With sizes 3 and 2 they start at rows 0 and 3, so state 1 of
        // the second is row 4.
        int32_t base = 0;
        for (size_t d = 0; d < dfas.size(); ++d) {
            t->dfaStart.push_back(base);
            base += static_cast<int32_t>(dfas[d].size());
        }
        const size_t ncols = static_cast<size_t>(t->ncols);
        // Entries that no arc or pop fills stay kError, which is how an unexpected token shows up.
        t->action.assign(static_cast<size_t>(base) * ncols, FlatTables::kError);
        t->final.assign(static_cast<size_t>(base), 0);
        for (size_t d = 0; d < dfas.size(); ++d) {
            for (size_t s = 0; s < dfas[d].size(); ++s) {
                const size_t row = static_cast<size_t>(t->dfaStart[d]) + s;
                int32_t *acts = &t->action[row * ncols];
                bool accepting = false, others = false;
                for (const Arc &a : dfas[d][s]) {
                    if (a.label == 0) {
                        accepting = true;
                        continue;
                    }
                    others = true;
                    // Turns the DFA's own state number into a row of the whole table.
                    const int32_t next = t->dfaStart[d] + a.next;
                    if (int32_t c = labelCol[a.label]; c >= 0) {
                        // The low two bits hold the kind of action and the rest its operand: the
                        // next row for a shift, an index into `pushes` for a push.
                        acts[c] = (next << 2) | FlatTables::kShift;
                        continue;
                    }
                    // The analysis found the arcs' start sets disjoint.
                    const int32_t m = labelDfa[a.label];
                    // The index is taken before push_back, so it is that of the entry added next.
                    const int32_t act =
                        (static_cast<int32_t>(t->pushes.size()) << 2) | FlatTables::kPush;
                    // Records the DFA to enter, its first row, and the row to go on from once it
                    // is done. All columns that start this arc share the one entry.
                    t->pushes.push_back(FlatTables::Push{m, t->dfaStart[m], next});
                    for (size_t c = 0; c < ncols; ++c)
                        if (first.FirstHas(m, static_cast<int32_t>(c))) acts[c] = act;
                }
                // Must follow the arc loop, since the accepting mark may come before other arcs.
                // Only entries still kError become pops, so reading on wins over finishing the
                // symbol: with four columns and one arc on column 2, columns 0, 1 and 3 pop.
                if (accepting) {
                    for (size_t c = 0; c < ncols; ++c)
                        if (acts[c] == FlatTables::kError) acts[c] = FlatTables::kPop;
                }
                // Set when the state accepts and has no arc to follow, so its whole row is pops.
                t->final[row] = accepting && !others;
            }
        }
        return 0;
    }
};

// Fills `t` from the Python tables. A failure can leave it half filled, and the caller must then
// release it.
int Flatten(Grammar *g, FlatTables *t) {
    PYRT_CPP_GUARD_BEGIN
    Reader r{g, t};
    // The order matters: ReadDfas checks arcs against nlabels and sizes against ncols,
    // TerminalColumn needs labelCol, and Actions needs everything read before it.
    if (r.ReadLabels() < 0 || r.ReadDfas() < 0 || r.ReadTokensAndKeywords() < 0) return -1;
    return r.Actions();
    PYRT_CPP_GUARD_END(-1)
}

}  // namespace

void FlatTables_Release(FlatTables *t) {
    // Null is ignored. Otherwise the caller's reference is dropped, and the last one frees the
    // tables with their keyword dict.
    if (!t || --t->refs > 0) return;
    Py_XDECREF(t->keywordCols);
    delete t;
}

// Returns a reference that the caller must give back with FlatTables_Release, or null with an
// error set. Once built, the tables are kept on the grammar, so later changes to its Python lists
// and dicts have no effect on them.
FlatTables *Grammar_Flat(Grammar *g) {
    if (g->fFlat) {
        ++g->fFlat->refs;
        return g->fFlat;
    }
    auto *t = new (std::nothrow) FlatTables();
    // PyErr_NoMemory returns null, so the cast only changes the type of a null pointer.
    if (!t) return reinterpret_cast<FlatTables *>(PyErr_NoMemory());
    if (Flatten(g, t) < 0) {
        // Nothing is stored on failure, so the next call reads the Python tables afresh.
        FlatTables_Release(t);
        return nullptr;
    }
    // The grammar keeps the reference `t` was made with; the one added next is the caller's.
    g->fFlat = t;
    ++t->refs;
    return t;
}

// ---------------------------------------------------------------------------
// The class

static const PyRtField kGrammarFields[] = {
    PYRT_FIELD(Grammar, symbol2number, PYRT_F_DICT, PYRT_F_PICKLED),
    PYRT_FIELD(Grammar, number2symbol, PYRT_F_DICT, PYRT_F_PICKLED),
    PYRT_FIELD(Grammar, states, PYRT_F_LIST, PYRT_F_PICKLED),
    PYRT_FIELD(Grammar, dfas, PYRT_F_DICT, PYRT_F_PICKLED),
    PYRT_FIELD(Grammar, labels, PYRT_F_LIST, PYRT_F_PICKLED),
    PYRT_FIELD(Grammar, keywords, PYRT_F_DICT, PYRT_F_PICKLED),
    PYRT_FIELD(Grammar, tokens, PYRT_F_DICT, PYRT_F_PICKLED),
    PYRT_FIELD(Grammar, symbol2label, PYRT_F_DICT, PYRT_F_PICKLED),
    PYRT_FIELD(Grammar, start, PYRT_F_INT, PYRT_F_PICKLED),
    PYRT_FIELDS_END};

// fFlat is not in kGrammarFields, so it is released here. Only the grammar's own reference goes;
// tables that someone else still holds live on.
static void Grammar_OnDealloc(PyObject *self) {
    Grammar *g = reinterpret_cast<Grammar *>(self);
    FlatTables_Release(g->fFlat);
    g->fFlat = nullptr;
}

PyTypeObject Grammar_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
static PyRtClassDef kGrammarClass = {
    .name = "Grammar",
    .size = sizeof(Grammar),
    .doc =
        "Grammar()\n\nThe tables ParserGenerator.make_grammar makes. A parser reads them once,\n"
        "at the first CreateParser of the grammar.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .fields = kGrammarFields,
    .reconstructor = "_ReconstructGrammar",
    .on_dealloc = Grammar_OnDealloc,
    .slots = PYRT_CLASS_SLOTS(kGrammarClass),
};

// Grammar_TypeObj starts as a bare header, so this has to succeed before the type is used. The
// result of PyRt_ReadyClass is passed on unchanged.
int ReadyGrammar(PyObject *m) {
    return PyRt_ReadyClass(m, &Grammar_TypeObj, &kGrammarClass);
}

}  // namespace duvadera::optpgen
