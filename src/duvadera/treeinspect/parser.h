// duvadera.treeinspect: the statement parser. CPGenParserImpl is the engine's
// converter for its own parses and drives the engine over one logical
// statement at a time; CPGenAnalyzerImpl holds one and offers its parse
// entries to Python.
#ifndef DUVADERA_TREEINSPECT_PARSER_H
#define DUVADERA_TREEINSPECT_PARSER_H

#include "duvadera/treeinspect/internal.h"

namespace duvadera::treeinspect::impl {

using duvadera::optpgen::NodeConverter;

struct CPGenParserImpl;

// Sizes are signed; -2 (or -1 where no index is negative) means an error.
#define CPGENPARSERIMPL_SLOTS(X)                                                                  \
    X(_BuildClsForStateList, PyObject *, (CPGenParserImpl * self, int skip_dispatch))             \
    X(DiscardNode, PyObject *, (CPGenParserImpl * self, PyObject * node, int skip_dispatch))      \
    X(ParseToNode, PyObject *, (CPGenParserImpl * self, PyObject * logical, int in_async_def))    \
    X(ParseToksToNode, PyObject *,                                                                \
      (CPGenParserImpl * self, PyObject * toks, int in_async_def, PyObject *positions))           \
    X(_ParseToksToNodeImpl, PyObject *,                                                           \
      (CPGenParserImpl * self, PyObject * toks, int in_async_def, PyObject *positions))           \
    X(_FindNextNonSkipIndex, Py_ssize_t, (CPGenParserImpl * self, PyObject * toks, Py_ssize_t i)) \
    X(_NonNestedFindTokenIndex, Py_ssize_t,                                                       \
      (CPGenParserImpl * self, PyObject * target, PyObject * toks, Py_ssize_t start,              \
       Py_ssize_t end))                                                                           \
    X(_ParseSpecialCases, PyObject *,                                                             \
      (CPGenParserImpl * self, PyObject * toks, int in_async_def, PyObject *positions))           \
    X(_ParseSpecialCaseParenthesizedWith, PyObject *,                                             \
      (CPGenParserImpl * self, PyObject * toks, int in_async_def, PyObject *positions,            \
       Py_ssize_t with_i))                                                                        \
    X(_ParseSpecialCaseExceptStar, PyObject *,                                                    \
      (CPGenParserImpl * self, PyObject * toks, int in_async_def, PyObject *positions,            \
       Py_ssize_t except_i))                                                                      \
    X(_ParseSpecialCaseWithTypeParameter, PyObject *,                                             \
      (CPGenParserImpl * self, PyObject * toks, int in_async_def, PyObject *positions,            \
       Py_ssize_t kw_i))                                                                          \
    X(_NodesForTypeParameters, PyObject *,                                                        \
      (CPGenParserImpl * self, PyObject * toks, int in_async_def, PyObject *positions,            \
       Py_ssize_t open_i, Py_ssize_t close_i, int strict))                                        \
    X(_CreateSingleTypeParameterNode, PyObject *,                                                 \
      (CPGenParserImpl * self, PyObject * toks, int in_async_def, PyObject *positions,            \
       Py_ssize_t first, Py_ssize_t end, int strict))                                             \
    X(_RaiseParseError, PyObject *, (CPGenParserImpl * self, PyObject * context))                 \
    X(ParseTokenListToNode, PyObject *,                                                           \
      (CPGenParserImpl * self, PyObject * toks, int in_async_def))                                \
    X(_AddTokenList, int, (CPGenParserImpl * self, PyObject * toks, PyObject * context))          \
    X(_ShouldSkipSlash, int,                                                                      \
      (CPGenParserImpl * self, Py_ssize_t tok_i, PyObject * positions, int skip_dispatch))        \
    X(GetTypeParameterNodes, PyObject *, (CPGenParserImpl * self, PyObject * toks))
PYRT_METHOD_TABLE_EXTENDS(CPGenParserImpl_Table, CPGenAnalyzer_Table, CPGENPARSERIMPL_SLOTS)

struct CPGenParserImpl {
    NodeConverter base;
    PyObject *_fGrammar;
    int _fPy3Grammar;
    int _fFileInputNumber;
    PyObject *_fKeywords;                  // dict: keyword text -> None
    PyObject *_fParser;                    // optpgen Parser
    PyObject *_fNodeFactory;               // CNodeFactory
    PyObject *_fClsForStateList;           // list: node class by grammar number
    PyObject *__GetTime;                   // time.time
    PyObject *_fVersionTriple;             // tuple
    int _fAsyncAlwaysKeyword;              // version 3.7 or later
    PyObject *_fMatchCaseStatementParser;  // the match/case hand parser
};

// The analyzer's own slots. _InspectSingleLogical answers 1 (its Python
// form True) or -1; _InspectEmbeddedExpressions 0 or -1.
#define CPGENANALYZERIMPL_SLOTS(X)                                                             \
    X(_InspectSingleLogical, int,                                                              \
      (NodeConverter * self, PyObject * logical, int in_async_def, int in_embedded_expression, \
       int first_in_def))                                                                      \
    X(_InspectEmbeddedExpressions, int,                                                        \
      (NodeConverter * self, PyObject * logical, PyObject * node, int in_async_def,            \
       int first_in_def))
PYRT_METHOD_TABLE_EXTENDS(CPGenAnalyzerImpl_Table, CPGenAnalyzer_Table, CPGENANALYZERIMPL_SLOTS)

struct CPGenAnalyzerImpl {
    NodeConverter base;
    PyObject *_fLogicalParser;   // CPGenParserImpl
    PyObject *_fNodeWalker;      // CNodeWalker
    PyObject *_fTypeHintWalker;  // CTypeHintWalker
};

extern PyTypeObject CPGenAnalyzer_TypeObj, CPGenParserImpl_TypeObj, CPGenAnalyzerImpl_TypeObj;
extern PyRtClassDef kCPGenAnalyzerClass, kCPGenParserImplClass, kCPGenAnalyzerImplClass;

inline const CPGenParserImpl_Table *TableOf(CPGenParserImpl *self) {
    return reinterpret_cast<const CPGenParserImpl_Table *>(self->base.vtab);
}

// The parser's node factory, or null with TypeError.
inline CNodeFactory *FactoryOf(CPGenParserImpl *self) {
    if (!PyObject_TypeCheck(self->_fNodeFactory, CNodeFactory_T)) {
        PyRt_RaiseCannotConvert(self->_fNodeFactory, CNodeFactory_T);
        return nullptr;
    }
    return reinterpret_cast<CNodeFactory *>(self->_fNodeFactory);
}

// Whether a token (any object, or null) is the given text.
inline bool TokenIs(PyObject *t, const char *text) {
    return t && PyUnicode_Check(t) && PyUnicode_CompareWithASCIIString(t, text) == 0;
}

// The SyntaxError record of a place in a statement (syntaxerror.cpp): a new
// reference, or null with the error of the step that failed.
PyObject *CreateSyntaxErrorImpl(PyObject *msg, PyObject *logical, PyObject *context,
                                PyObject *pos_info_in_tok);
extern PyRtFunctionDef kSyntaxErrorFunctions[];

// The analysis of one statement (analyzer.cpp): the analyzer's table, set
// from the interface's, and the Python forms of its three operations.
extern CPGenAnalyzerImpl_Table gAnalyzerImplTable;
void SetAnalyzerImplSlots(const CPGenAnalyzer_Table *base);
PyObject *py_ImplAnalyzeSingleLogical(PyObject *self, PyObject *const *argv);
PyObject *py_ImplInspectSingleLogical(PyObject *self, PyObject *const *argv);
PyObject *py_ImplInspectEmbeddedExpressions(PyObject *self, PyObject *const *argv);

// Whether the pending error is the engine's ParseError (kept pending): 1 or 0.
int ParseErrorPending();

// The special statement forms' slots (specialforms.cpp).
void SetSpecialFormSlots(CPGenParserImpl_Table *table);

// Sets the classes' slots before they are made ready.
void PrepareParserClasses();
// Places kClsForState on CPGenParserImpl and the constructors' grammar
// defaults, once the node classes exist and the constants are made.
int PlaceParserAttributes(PyObject *m);

}  // namespace duvadera::treeinspect::impl

#endif  // DUVADERA_TREEINSPECT_PARSER_H
