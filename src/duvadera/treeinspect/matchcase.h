// duvadera.treeinspect: the hand parser of match headers and case clauses.
// The grammar files know neither statement, so CPGenParserImpl hands such
// lines here; sub-expressions (subject, guard, body) still go through the
// statement driver, patterns through the recursive-descent pattern parser.
#ifndef DUVADERA_TREEINSPECT_MATCHCASE_H
#define DUVADERA_TREEINSPECT_MATCHCASE_H

#include "duvadera/treeinspect/parser.h"

namespace duvadera::treeinspect::impl {

struct CMatchCaseStatementParser;

// Indices are into _fToks (the statement without its skip tokens). Index
// slots answer -2 on error; the class is final, so no slot dispatches.
#define CMATCHCASESTATEMENTPARSER_SLOTS(X)                                                    \
    X(_NonNestedFindTokenIndex, Py_ssize_t,                                                   \
      (CMatchCaseStatementParser * self, PyObject * text, Py_ssize_t start, Py_ssize_t end))  \
    X(_RemoveSkipToks, PyObject *,                                                            \
      (CMatchCaseStatementParser * self, PyObject * toks, PyObject * positions))              \
    X(ParseMatchStmt, PyObject *,                                                             \
      (CMatchCaseStatementParser * self, PyObject * toks, PyObject * positions))              \
    X(_ParseMatchStmtImpl, PyObject *, (CMatchCaseStatementParser * self))                    \
    X(ParseCaseStmt, PyObject *,                                                              \
      (CMatchCaseStatementParser * self, PyObject * toks, PyObject * positions))              \
    X(_ParseCaseStmtImpl, PyObject *, (CMatchCaseStatementParser * self))                     \
    X(_NodeForPattern, PyObject *,                                                            \
      (CMatchCaseStatementParser * self, Py_ssize_t start_i, Py_ssize_t end_i, int allow_as)) \
    X(_NodeForClassPattern, PyObject *,                                                       \
      (CMatchCaseStatementParser * self, Py_ssize_t start_i, Py_ssize_t end_i))               \
    X(_NodeForDottedNameValue, PyObject *,                                                    \
      (CMatchCaseStatementParser * self, Py_ssize_t start_i, Py_ssize_t end_i))               \
    X(_NodeForNumberPattern, PyObject *,                                                      \
      (CMatchCaseStatementParser * self, Py_ssize_t start_i, Py_ssize_t end_i))               \
    X(_TokNode, PyObject *, (CMatchCaseStatementParser * self, Py_ssize_t tok_i))             \
    X(_NodeForSequencePattern, PyObject *,                                                    \
      (CMatchCaseStatementParser * self, Py_ssize_t start_i, Py_ssize_t end_i))               \
    X(_NodeForMappingPattern, PyObject *,                                                     \
      (CMatchCaseStatementParser * self, Py_ssize_t start_i, Py_ssize_t end_i))               \
    X(_ParseExceptionAt, PyObject *, (CMatchCaseStatementParser * self, Py_ssize_t error_i))
PYRT_METHOD_TABLE(CMatchCaseStatementParser_Table, CMATCHCASESTATEMENTPARSER_SLOTS)

struct CMatchCaseStatementParser {
    PyObject_HEAD const CMatchCaseStatementParser_Table *vtab;
    PyObject *_fPGenParser;   // the owning CPGenParserImpl
    PyObject *_fNodeFactory;  // its CNodeFactory
    PyObject *_fToks;         // tuple while a parse runs, else None
    PyObject *_fPositions;    // parallel to _fToks, or None
    // While a parse runs: the statement as given, so that sub-parses report
    // the statement's own token indices. _fStmtIndices maps an index of
    // _fToks to one of the statement (None when nothing was removed).
    PyObject *_fStmtPositions;
    PyObject *_fStmtIndices;
    Py_ssize_t _fStmtLen;
};

extern PyTypeObject CMatchCaseStatementParser_TypeObj;
extern PyTypeObject *CMatchCaseStatementParser_T;
extern PyRtClassDef kCMatchCaseStatementParserClass;

inline const CMatchCaseStatementParser_Table *TableOf(CMatchCaseStatementParser *self) {
    return self->vtab;
}

// Raises the "Invalid syntax" error of the token at `error_i`; returns null.
PyObject *RaiseInvalidSyntaxAt(CMatchCaseStatementParser *self, Py_ssize_t error_i);
// The token text at `i` of _fToks (borrowed), wrapping a negative index; null
// with TypeError outside a parse, IndexError past the end.
PyObject *TokenAt(CMatchCaseStatementParser *self, Py_ssize_t i);
// The token id of a text, -1 with an error set.
int MatchCaseTokenId(PyObject *text);

// Sets the class's slots before it is made ready.
void PrepareMatchCaseClass();

// The pattern slots (patternparser.cpp).
void SetPatternSlots(CMatchCaseStatementParser_Table *table);

}  // namespace duvadera::treeinspect::impl

#endif  // DUVADERA_TREEINSPECT_MATCHCASE_H
