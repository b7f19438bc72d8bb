// duvadera.optpgen internals shared by its source files.
#ifndef TARV_IDE_OPTPGEN_INTERNAL_H
#define TARV_IDE_OPTPGEN_INTERNAL_H

#include "optpgen/optpgen.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace duvadera::optpgen {

// ---------------------------------------------------------------------------
// Grammar: the generator's tables as Python objects, in the layout of the
// classic pgen tables, so that they pickle and can be read from Python.

struct FlatTables;

struct Grammar {
    PyObject_HEAD PyObject *symbol2number;  // dict: name -> number (from 256)
    PyObject *number2symbol;                // dict: number -> name
    PyObject *states;                       // list: the DFA of each symbol, in number order
    PyObject *dfas;                         // dict: number -> (DFA, first set {label: 1})
    PyObject *labels;        // list of (token or symbol number, keyword text or None)
    PyObject *keywords;      // dict: keyword text -> label
    PyObject *tokens;        // dict: token number -> label
    PyObject *symbol2label;  // dict: name -> label
    int start;               // the first rule's number
    FlatTables *fFlat;       // made by the first CreateParser, then shared
};

extern PyTypeObject Grammar_TypeObj;

// The tables a parser runs on, made once per grammar from its Python tables
// with every number checked. Shared by the grammar and its parsers.
struct FlatTables {
    // An action: kind in the low two bits, operand above.
    enum : int32_t { kError = 0, kShift = 1, kPush = 2, kPop = 3 };
    struct Push {
        int32_t dfa;    // the DFA entered
        int32_t start;  // its first state
        int32_t next;   // the state the current DFA moves to
    };
    int refs = 1;
    int32_t ncols = 0;                // terminal labels
    int32_t tokenCol[256];            // column of a token number, -1 when none
    uint64_t keywordTypes[4] = {};    // token numbers some keyword label carries
    PyObject *keywordCols = nullptr;  // dict: keyword text -> column (int)
    std::vector<int32_t> colType;     // token number of each column
    std::vector<int32_t> dfaSymbol;   // symbol number of each DFA
    std::vector<int32_t> dfaStart;    // global index of each DFA's first state
    std::vector<int32_t> action;      // per state, one action per column
    std::vector<uint8_t> final;       // 1: the state's only arc is the accept arc
    std::vector<Push> pushes;
    std::unordered_map<long, int32_t> symbolDfa;

    int32_t DfaOf(long symbol) const {  // -1 when the grammar has no such symbol
        auto it = symbolDfa.find(symbol);
        return it == symbolDfa.end() ? -1 : it->second;
    }
};

// The grammar's flat tables (a new share), made on first use; null with
// ValueError (or TypeError) for tables that do not hold together.
FlatTables *Grammar_Flat(Grammar *g);
void FlatTables_Release(FlatTables *t);

// ---------------------------------------------------------------------------
// The LL(1) analysis the generator and the flat tables share: first sets of
// the DFAs, left recursion, and states where two arcs start with one token.

struct LL1Arc {
    int32_t col;   // a terminal's column, or -1
    int32_t dfa;   // the DFA a nonterminal arc enters, or -1
    int32_t next;  // the state it leads to
};

struct LL1Grammar {
    int32_t ncols = 0;
    std::vector<std::vector<std::vector<LL1Arc>>> dfas;  // DFA -> state -> arcs (no accept arcs)
};

struct LL1Result {
    enum Kind { kOk, kLeftRecursive, kAmbiguous, kTooLarge } kind = kOk;
    int32_t dfa = -1;  // the DFA at fault
    size_t state = 0;  // kAmbiguous: the state, its two arcs and the column
    size_t arc1 = 0, arc2 = 0;
    int32_t col = -1;
    std::vector<std::vector<uint64_t>> first;  // per DFA, a bitset over columns

    bool FirstHas(int32_t dfa_index, int32_t c) const {
        return (first[dfa_index][static_cast<size_t>(c) >> 6] >> (c & 63)) & 1;
    }
};

// Fills `result` (never raises; may throw std::bad_alloc).
void AnalyzeLL1(const LL1Grammar &g, LL1Result *result);

// ---------------------------------------------------------------------------
// ParserGenerator

struct ParserGenerator {
    PyObject_HEAD PyObject *path;  // str
    PyObject *tok_number2name;     // dict
    PyObject *op_text2number;      // dict
};

// Reads and converts a grammar file: a new Grammar, or null with OSError,
// SyntaxError (with file and line) or ValueError (naming the rule).
PyObject *GenerateGrammar(PyObject *path, PyObject *tok_number2name, PyObject *op_text2number);

// ---------------------------------------------------------------------------
// NodeConverter, ParseError, Parser

extern PyTypeObject NodeConverter_TypeObj;
extern PyTypeObject ParseError_TypeObj;

// The tuple (type, value, context, children) of the base converter.
PyObject *RawNode(int type, PyObject *value, PyObject *context, PyObject *children);
// A new reference to the int `n` (cached for grammar numbers).
PyObject *NumberObject(int n);
int InitNumberCache();

// Sets ParseError(msg, type, value, context); `type` may be null (None).
void RaiseParseError(const char *msg, PyObject *type, PyObject *value, PyObject *context);

// Each readies its classes in module `m`.
int ReadyConverterAndError(PyObject *m);  // NodeConverter, ParseError
int ReadyGrammar(PyObject *m);            // Grammar
int ReadyGenerator(PyObject *m);          // ParserGenerator
int ReadyParser(PyObject *m);             // Parser and CreateParser

}  // namespace duvadera::optpgen

#endif  // TARV_IDE_OPTPGEN_INTERNAL_H
