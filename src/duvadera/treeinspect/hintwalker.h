// duvadera.treeinspect: the type-hint walker. It runs after the name walker
// over each statement's tree, reads annotations and type comments, parses
// hint texts with a parser of its own and appends ":y" records to the
// statement. Its table begins with the dispatch walker's two slots (Walk is
// replaced); the operations call one another directly, never through the
// table, and none but Walk looks for a Python override.
#ifndef DUVADERA_TREEINSPECT_HINTWALKER_H
#define DUVADERA_TREEINSPECT_HINTWALKER_H

#include "duvadera/treeinspect/walker.h"

namespace duvadera::treeinspect::impl {

struct CTypeHintWalker;

// Slots answering a truth value answer 1 or 0 (visitors: whether to descend)
// and -1 with an exception set; slots answering None answer 0 or -1. Token
// indexes and offsets are Python integers, so that a hostile value reaches
// the statement's own indexing (IndexError) rather than a C conversion.
#define CTYPEHINTWALKER_SLOTS(X)                                                                 \
    X(_VisitFuncdefStmt, int, (CTypeHintWalker * self, PyObject * node))                         \
    X(_RewriteFuncdefCommentHint, PyObject *, (CTypeHintWalker * self, PyObject * hint))         \
    X(_ProcessFuncdefComment, int,                                                               \
      (CTypeHintWalker * self, PyObject * hint, PyObject * tok_i, PyObject * funcdef_logical,    \
       int is_arg))                                                                              \
    X(_ProcessArgSpecificComment, int, (CTypeHintWalker * self, PyObject * arg))                 \
    X(_VisitForStmt, int, (CTypeHintWalker * self, PyObject * node))                             \
    X(_VisitWithStmt, int, (CTypeHintWalker * self, PyObject * node))                            \
    X(_VisitExprStmt, int, (CTypeHintWalker * self, PyObject * node))                            \
    X(_ProcessTarget, int, (CTypeHintWalker * self, PyObject * stmt, PyObject * target))         \
    X(_ProcessNameAndHintNodes, int,                                                             \
      (CTypeHintWalker * self, PyObject * name_node, PyObject * hint_node, int is_arg))          \
    X(_FindEndingTypeComment, PyObject *, (CTypeHintWalker * self, PyObject * node))             \
    X(_GetHintFromComment, PyObject *, (CTypeHintWalker * self, PyObject * comment))             \
    X(_GetRowRange, int,                                                                         \
      (CTypeHintWalker * self, PyObject * node, Py_ssize_t * first_row, Py_ssize_t * end_row))   \
    X(_IsDottedName, int, (CTypeHintWalker * self, PyObject * name))                             \
    X(_FindComment, PyObject *, (CTypeHintWalker * self, Py_ssize_t row, PyObject * logical))    \
    X(_GetHintInfoStr, PyObject *, (CTypeHintWalker * self, PyObject * node))                    \
    X(_AddSymInfo, int, (CTypeHintWalker * self, PyObject * name, PyObject * istr, int is_arg))  \
    X(_ParseHint, PyObject *,                                                                    \
      (CTypeHintWalker * self, PyObject * hint, PyObject * tok_i, int call_general_node_walker)) \
    X(_RaiseHintSyntaxError, int,                                                                \
      (CTypeHintWalker * self, PyObject * tok_i, PyObject * utf8_offset_in_hint))                \
    X(_ParseFuncdefCommentHint, PyObject *,                                                      \
      (CTypeHintWalker * self, PyObject * hint, PyObject * tok_i))
PYRT_METHOD_TABLE_EXTENDS(CTypeHintWalker_Table, CDispatchWalker_Table, CTYPEHINTWALKER_SLOTS)

struct CTypeHintWalker {
    CDispatchWalker base;
    PyObject *_fNameConv;           // CNodeToTextConverterImpl: target texts
    PyObject *_fHintConv;           // CNodeToTextConverterImpl: hint texts
    int32_t _fCommentHintCount;     // comments holding "type:" in the walked statement
    PyObject *_fHintParser;         // CPGenParserImpl on the hint grammar
    PyObject *_fGeneralNodeWalker;  // CNodeWalker or None
};

extern PyTypeObject CTypeHintWalker_TypeObj;
extern PyRtClassDef kCTypeHintWalkerClass;
extern PyTypeObject *CTypeHintWalker_T;

inline const CTypeHintWalker_Table *TableOf(CTypeHintWalker *self) {
    return reinterpret_cast<const CTypeHintWalker_Table *>(self->base.vtab);
}

// The dispatch entries of the walker's visitors, published by the module.
extern PyRtFunctionDef kHintWalkerFunctions[];

// Sets the class's slots before it is made ready (after the dispatch
// walker's, whose table it copies).
void PrepareTypeHintWalkerClass();

}  // namespace duvadera::treeinspect::impl

#endif  // DUVADERA_TREEINSPECT_HINTWALKER_H
