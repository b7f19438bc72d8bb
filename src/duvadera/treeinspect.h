// duvadera.treeinspect: parse-tree nodes, their factory and free lists, the
// expression node classes, the node-to-text converter and the walkers.
//
// Interface for the modules that bind duvadera.treeinspect at import: the
// layouts and method tables of CNodeClassInfo, CNode, CExpression, CStmt,
// CAtom, COperatorExpression, CNodeFactory, CNodeToTextConverter and (row
// kWalkerBinding) CDispatchWalker and CNodeWalker, the
// typed entries `__FinishedWithNode` and `IsTupleLiteralNode`, and the inline
// operations every importer compiles in (FinishedWithNode, _GetChildCount,
// _GetChildText). An importer lists `duvadera::treeinspect::kBinding` in its
// one PyRt_BindModules table and publishes its Python copy of
// FinishedWithNode with TreeInspect_AddHelperFunctions(module).
//
// Conventions of the slots: objects are new references, or null with an
// exception set; truth values are 1 or 0 and -1 with an exception set; counts
// and indexes are -1 with an exception set on failure (test PyErr_Occurred(),
// since an override may answer -1). `skip_dispatch` true runs the native
// slot even when a Python subclass defines a method of the slot's name.
#ifndef DUVADERA_TREEINSPECT_H
#define DUVADERA_TREEINSPECT_H

#include "optpgen/optpgen.h"
#include "pyrt/pyrt.h"

#include <cstdint>

namespace duvadera::treeinspect {

struct CNode;
struct CNodeClassInfo;
struct CExpression;
struct CAtom;
struct COperatorExpression;
struct CNodeFactory;
struct CNodeToTextConverter;

// ---------------------------------------------------------------------------
// CNodeClassInfo: ties a node class to its grammar or token number and name
// and heads the class's free list (linked through CNode.fNextFree). No
// method slots; the empty table lets importers check the class.

PYRT_METHOD_TABLE(CNodeClassInfo_Table, PYRT_NO_SLOTS)

struct CNodeClassInfo {
    PyObject_HEAD PyObject *fCls;  // callable(class info) -> CNode
    int fNodeType;
    PyObject *fName;       // str or None
    PyObject *fFirstFree;  // CNode or None
};

// ---------------------------------------------------------------------------
// CNode: the one record behind every node. Inner nodes hold fChildren (an
// exact list), leaves fText (str) and fContext (the token position). Slots 1
// and 3 are the inline forms below: no dispatch, no table call.

#define CNODE_SLOTS(X)                                                                 \
    X(GetChildCount, Py_ssize_t, (CNode * self, int skip_dispatch))                    \
    X(_GetChildCount, Py_ssize_t, (CNode * self))                                      \
    X(GetChildText, PyObject *, (CNode * self, Py_ssize_t child_i, int skip_dispatch)) \
    X(_GetChildText, PyObject *, (CNode * self, Py_ssize_t child_i))                   \
    X(GetChild, PyObject *, (CNode * self, int child_i, int skip_dispatch))            \
    X(GetStateName, PyObject *, (CNode * self, int skip_dispatch))                     \
    X(_DoesChildTextMatch, int, (CNode * self, PyObject * text, int skip_dispatch))
PYRT_METHOD_TABLE(CNode_Table, CNODE_SLOTS)

struct CNode {
    PyObject_HEAD const CNode_Table *vtab;
    PyObject *fChildren;  // list or None
    PyObject *fText;      // str or None
    PyObject *fContext;   // any value
    PyObject *fClsInfo;   // CNodeClassInfo or None
    PyObject *fNextFree;  // CNode or None; meaningless while the node is in use
};

// CExpression: the sub-expression interface. GetSubExpr answers a
// CExpression or None, GetSubExprCount a C int.
#define CEXPRESSION_SLOTS(X)                                                  \
    X(GetSubExpr, PyObject *, (CExpression * self, int i, int skip_dispatch)) \
    X(GetSubExprCount, int, (CExpression * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CExpression_Table, CNode_Table, CEXPRESSION_SLOTS)

struct CExpression {
    CNode base;
};

// CStmt: the base of the statement node classes; CNode's table unchanged.
struct CStmt {
    CNode base;
};

// CAtom: bracketed displays, parenthesised expressions and string runs.
// GetInitialBracket: "(", "[", "{" or None. IsComprehension: Py_True or
// Py_False (an override's answer unchanged).
#define CATOM_SLOTS(X)                                                  \
    X(GetInitialBracket, PyObject *, (CAtom * self, int skip_dispatch)) \
    X(IsLiteral, int, (CAtom * self, int skip_dispatch))                \
    X(IsComprehension, PyObject *, (CAtom * self, int skip_dispatch))   \
    X(IsTwoPlusStringLiterals, int, (CAtom * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CAtom_Table, CExpression_Table, CATOM_SLOTS)

struct CAtom {
    CNode base;
};

// COperatorExpression: term, operator, term, ... or "not" and its operand.
#define COPERATOREXPRESSION_SLOTS(X)                                             \
    X(GetOperatorStr, PyObject *,                                                \
      (COperatorExpression * self, Py_ssize_t operator_i, int skip_dispatch))    \
    X(GetTermCount, Py_ssize_t, (COperatorExpression * self, int skip_dispatch)) \
    X(GetTerm, PyObject *, (COperatorExpression * self, Py_ssize_t term_index, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(COperatorExpression_Table, CExpression_Table, COPERATOREXPRESSION_SLOTS)

struct COperatorExpression {
    CNode base;
};

// ---------------------------------------------------------------------------
// CNodeFactory: one per parser. ConvertSingleNode is the parser engine's
// converter callback; RecursiveConvert takes a raw (type, value, context,
// children) tuple tree. No slot is callable from Python.

#define CNODEFACTORY_SLOTS(X)                                                                     \
    X(ConvertSingleNode, PyObject *,                                                              \
      (CNodeFactory * self, int type, PyObject *value, PyObject *context, PyObject *children))    \
    X(NewNode, PyObject *,                                                                        \
      (CNodeFactory * self, PyObject * cls_info, int type, PyObject *value, PyObject *context,    \
       PyObject *children))                                                                       \
    X(NewKeywordNode, PyObject *, (CNodeFactory * self, PyObject * text, PyObject * context))     \
    X(NewNameNode, PyObject *, (CNodeFactory * self, PyObject * text, PyObject * context))        \
    X(CreateOperatorNode, PyObject *, (CNodeFactory * self, PyObject * text, PyObject * context)) \
    X(DiscardNodes, PyObject *, (CNodeFactory * self, CNode * node))                              \
    X(RecursiveConvert, PyObject *, (CNodeFactory * self, PyObject * raw))
PYRT_METHOD_TABLE(CNodeFactory_Table, CNODEFACTORY_SLOTS)

struct CNodeFactory {
    PyObject_HEAD const CNodeFactory_Table *vtab;
    PyObject *_fClassInfoList;        // list of CNodeClassInfo, indexed by number
    PyObject *_fKeywordClassInfo;     // CNodeClassInfo or None
    PyObject *_fKeywords;             // dict: keyword text -> anything
    PyObject *_fOperatorStrToNumber;  // dict: operator text -> token number
};

// ---------------------------------------------------------------------------
// CNodeToTextConverter: the interface; slot 0 answers bytes or None (a
// Python subclass's TextForNode, else None).

#define CNODETOTEXTCONVERTER_SLOTS(X)                                      \
    X(TextForNode, PyObject *,                                             \
      (CNodeToTextConverter * self, PyObject * node, int dotted_name_only, \
       int discard_simple_parens, int literal_only, int skip_dispatch))
PYRT_METHOD_TABLE(CNodeToTextConverter_Table, CNODETOTEXTCONVERTER_SLOTS)

struct CNodeToTextConverter {
    PyObject_HEAD const CNodeToTextConverter_Table *vtab;
};

// ---------------------------------------------------------------------------
// Typed entries

// `__FinishedWithNode`: hands `node` and its top levels back to their free
// lists. None, or null with an exception set.
using FinishedWithNodeAtDepth_fn = PyObject *(CNode *node, int64_t depth);
inline FinishedWithNodeAtDepth_fn *FinishedWithNodeAtDepth = nullptr;
inline constexpr const char FinishedWithNodeAtDepth_sig[] =
    "PyObject * (CNode * node, int64_t depth)";

// `IsTupleLiteralNode`: 1, 0, or -2 with an exception set. The flag is
// ignored.
PYRT_ENTRY(IsTupleLiteralNode, int, (CNode * node, int skip_dispatch))

// ---------------------------------------------------------------------------
// Binding

inline PyTypeObject *CNodeClassInfo_Type = nullptr;
inline PyTypeObject *CNode_Type = nullptr;
inline const CNode_Table *CNode_vtab = nullptr;
inline PyTypeObject *CExpression_Type = nullptr;
inline const CExpression_Table *CExpression_vtab = nullptr;
inline PyTypeObject *CAtom_Type = nullptr;
inline const CAtom_Table *CAtom_vtab = nullptr;
inline PyTypeObject *COperatorExpression_Type = nullptr;
inline const COperatorExpression_Table *COperatorExpression_vtab = nullptr;
inline PyTypeObject *CNodeToTextConverter_Type = nullptr;
inline const CNodeToTextConverter_Table *CNodeToTextConverter_vtab = nullptr;
// Not in kBinding: bound by the parser's own code and by test probes.
inline PyTypeObject *CNodeFactory_Type = nullptr;
inline const CNodeFactory_Table *CNodeFactory_vtab = nullptr;

inline const PyRtImport kEntries[] = {
    PyRtImport{"__FinishedWithNode", FinishedWithNodeAtDepth_sig,
               reinterpret_cast<void **>(&FinishedWithNodeAtDepth)},
    PYRT_IMPORT(duvadera::treeinspect, IsTupleLiteralNode), PYRT_IMPORT_END};
inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CNodeClassInfo", CNodeClassInfo, CNodeClassInfo_Table, &CNodeClassInfo_Type,
                      nullptr),
    PYRT_CLASS_IMPORT("CNode", CNode, CNode_Table, &CNode_Type, &CNode_vtab),
    PYRT_CLASS_IMPORT("CExpression", CExpression, CExpression_Table, &CExpression_Type,
                      &CExpression_vtab),
    PYRT_CLASS_IMPORT("CAtom", CAtom, CAtom_Table, &CAtom_Type, &CAtom_vtab),
    PYRT_CLASS_IMPORT("COperatorExpression", COperatorExpression, COperatorExpression_Table,
                      &COperatorExpression_Type, &COperatorExpression_vtab),
    PYRT_CLASS_IMPORT("CNodeToTextConverter", CNodeToTextConverter, CNodeToTextConverter_Table,
                      &CNodeToTextConverter_Type, &CNodeToTextConverter_vtab),
    PYRT_CLASS_IMPORT_END};
inline const PyRtClassImport kFactoryClasses[] = {
    PYRT_CLASS_IMPORT("CNodeFactory", CNodeFactory, CNodeFactory_Table, &CNodeFactory_Type,
                      &CNodeFactory_vtab),
    PYRT_CLASS_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.treeinspect", kEntries, kClasses, nullptr};
// The same with CNodeFactory, for the parser and test probes.
inline const PyRtModuleImport kFactoryBinding = {"duvadera.treeinspect", nullptr, kFactoryClasses,
                                                 nullptr};

// ---------------------------------------------------------------------------
// CPGenAnalyzer: the analyzer interface, derived from the engine's
// NodeConverter so that the statement parser can be its own converter. Slot
// 0 is the engine's `convert`; slot 1 calls a Python override or raises
// NotImplementedError.

#define CPGENANALYZER_SLOTS(X)                                                        \
    X(AnalyzeSingleLogical, PyObject *,                                               \
      (duvadera::optpgen::NodeConverter * self, PyObject * logical, int in_async_def, \
       int first_in_def))
PYRT_METHOD_TABLE_EXTENDS(CPGenAnalyzer_Table, duvadera::optpgen::NodeConverter_Table,
                          CPGENANALYZER_SLOTS)

struct CPGenAnalyzer {
    duvadera::optpgen::NodeConverter base;  // no fields of its own
};

inline PyTypeObject *CPGenAnalyzer_Type = nullptr;
inline const CPGenAnalyzer_Table *CPGenAnalyzer_vtab = nullptr;
inline const PyRtClassImport kAnalyzerClasses[] = {
    PYRT_CLASS_IMPORT("CPGenAnalyzer", CPGenAnalyzer, CPGenAnalyzer_Table, &CPGenAnalyzer_Type,
                      &CPGenAnalyzer_vtab),
    PYRT_CLASS_IMPORT_END};
// Listed with OPTPGEN_BINDING (before it) by importers that hold analyzers.
inline const PyRtModuleImport kAnalyzerBinding = {"duvadera.treeinspect", nullptr, kAnalyzerClasses,
                                                  nullptr};

// ---------------------------------------------------------------------------
// Walkers. Operations that answer None in Python answer 0 here, or -1 with
// an exception set. Only `Walk` looks for a Python override (skip_dispatch
// false); the other slots always run the native operation.

// CDispatchWalker: visits a tree through a dictionary keyed by exact node
// class (False: prune; None or no entry: children; callable(walker, node):
// children when its result is true). A derived class's table starts with
// these two slots and may replace Walk; its fields follow these.
struct CDispatchWalker;
#define CDISPATCHWALKER_SLOTS(X)                                                      \
    X(Walk, int,                                                                      \
      (CDispatchWalker * self, PyObject * node, PyObject * logical, int first_in_def, \
       int skip_dispatch))                                                            \
    X(_VisitNode, int, (CDispatchWalker * self, PyObject * node))
PYRT_METHOD_TABLE(CDispatchWalker_Table, CDISPATCHWALKER_SLOTS)

struct CDispatchWalker {
    PyObject_HEAD const CDispatchWalker_Table *vtab;
    PyObject *_fLogical;       // CLogicalStmt or None; None between walks
    PyObject *_fDispatchDict;  // dict or None
    int32_t _fVisitCount;
    int32_t _fRecurseCount;  // reset with the visit count; otherwise unused
    int32_t _fMaxVisits;
    int32_t _fMaxRecurseCount;  // compared with the node stack's length
    PyObject *_fNodeStack;      // list: the nodes being visited, root first
};

// CNodeWalker: walks one statement's tree and appends (name, info) records
// to the statement. Node arguments are CNode or None; names and infos str,
// bytes or None; `trailer_i` -1 for none; `subscript` -1 for "[]".
struct CNodeWalker;
#define CNODEWALKER_SLOTS(X)                                                                       \
    X(Walk, int, (CNodeWalker * self, PyObject * node, PyObject * logical, int skip_dispatch))     \
    X(_ProcessNamesFound, int, (CNodeWalker * self, PyObject * node))                              \
    X(_VisitChildren, int, (CNodeWalker * self, PyObject * node))                                  \
    X(_RaiseIfNotInstance, int, (CNodeWalker * self, PyObject * node, PyObject * cls))             \
    X(_VisitNode, int, (CNodeWalker * self, PyObject * node))                                      \
    X(_VisitStoreContextNode, int, (CNodeWalker * self, PyObject * node, int within_sub_expr))     \
    X(_VisitLoadContextNode, int, (CNodeWalker * self, PyObject * node))                           \
    X(_VisitCompForNode, int, (CNodeWalker * self, PyObject * node))                               \
    X(_VisitNameLiteral, int,                                                                      \
      (CNodeWalker * self, PyObject * node, PyObject * atom_node, PyObject * all_trailers,         \
       Py_ssize_t trailer_i))                                                                      \
    X(_VisitDottedName, int, (CNodeWalker * self, PyObject * node))                                \
    X(_ProcessLoadName, int, (CNodeWalker * self, PyObject * name))                                \
    X(_VisitImportNames, int, (CNodeWalker * self, PyObject * node))                               \
    X(_VisitFromImport, int, (CNodeWalker * self, PyObject * node))                                \
    X(_VisitExprStmt, int, (CNodeWalker * self, PyObject * node))                                  \
    X(_VisitWithItem, int, (CNodeWalker * self, PyObject * node))                                  \
    X(_VisitFuncdef, int, (CNodeWalker * self, PyObject * node))                                   \
    X(_VisitLambdaExpr, int, (CNodeWalker * self, PyObject * node))                                \
    X(_ProcessLambdaDefiningArgList, int, (CNodeWalker * self, PyObject * arg_list))               \
    X(_VisitGlobalStmt, int, (CNodeWalker * self, PyObject * node))                                \
    X(_VisitNonlocalStmt, int, (CNodeWalker * self, PyObject * node))                              \
    X(_VisitParameters, int, (CNodeWalker * self, PyObject * node))                                \
    X(_ProcessDefiningArgList, int, (CNodeWalker * self, PyObject * arg_list))                     \
    X(_VisitAssignment, int, (CNodeWalker * self, PyObject * node))                                \
    X(_VisitForStmt, int, (CNodeWalker * self, PyObject * node))                                   \
    X(_ProcessTargets, int,                                                                        \
      (CNodeWalker * self, PyObject * lhs, PyObject * rhs, PyObject * extra_trailer))              \
    X(_VisitAugAssign, int, (CNodeWalker * self, PyObject * node))                                 \
    X(_VisitAnnotatedAssign, int, (CNodeWalker * self, PyObject * node))                           \
    X(_VisitReturn, int, (CNodeWalker * self, PyObject * return_stmt))                             \
    X(_VisitYield, int, (CNodeWalker * self, PyObject * yield_expr))                               \
    X(_VisitPower, int, (CNodeWalker * self, PyObject * node))                                     \
    X(_VisitAtomExpr, int, (CNodeWalker * self, PyObject * node))                                  \
    X(_VisitAtomPlusTrailers, int,                                                                 \
      (CNodeWalker * self, PyObject * atom_node, PyObject * all_trailers))                         \
    X(_VisitCall, int,                                                                             \
      (CNodeWalker * self, PyObject * atom, PyObject * prev_trailers, PyObject * arglist))         \
    X(_ProcessFunctionCall, int, (CNodeWalker * self, PyObject * func_name, PyObject * arg_list))  \
    X(_VisitSingleDecorator, int, (CNodeWalker * self, PyObject * node))                           \
    X(_ProcessIsInstanceCall, int, (CNodeWalker * self, PyObject * arg_list))                      \
    X(_VisitClassdef, int, (CNodeWalker * self, PyObject * classdef_node))                         \
    X(_VisitExceptClause, int, (CNodeWalker * self, PyObject * exc_clause))                        \
    X(_AppendEquivNode, int,                                                                       \
      (CNodeWalker * self, PyObject * name_node, PyObject * equiv_node, PyObject * extra_trailer)) \
    X(_AppendSubscriptedEquivNode, int,                                                            \
      (CNodeWalker * self, PyObject * name_node, PyObject * equiv_node, int32_t subscript))        \
    X(_AddNodeInfoStr, int, (CNodeWalker * self, PyObject * name_node, PyObject * istr))           \
    X(_TypeEquivForNode, PyObject *,                                                               \
      (CNodeWalker * self, PyObject * node, PyObject * extra_trailer))                             \
    X(_TypeEquivForOperatorExpression, PyObject *, (CNodeWalker * self, PyObject * op_expr))       \
    X(_VisitNamedExpr, int, (CNodeWalker * self, PyObject * node))                                 \
    X(_VisitCaseStmt, int, (CNodeWalker * self, PyObject * case_stmt))                             \
    X(_VisitMatchStmt, int, (CNodeWalker * self, PyObject * match_stmt))                           \
    X(_VisitPatternNode, int, (CNodeWalker * self, PyObject * pattern_node))                       \
    X(_VisitTypeParameter, int, (CNodeWalker * self, PyObject * type_param))                       \
    X(_AddNameDefined, int, (CNodeWalker * self, PyObject * name))                                 \
    X(_AddArgNameDefined, int, (CNodeWalker * self, PyObject * name))                              \
    X(_AddTypeEquiv, int, (CNodeWalker * self, PyObject * name, PyObject * equiv))                 \
    X(_AddArgInfoBytes, int, (CNodeWalker * self, PyObject * name, PyObject * ibytes))
PYRT_METHOD_TABLE(CNodeWalker_Table, CNODEWALKER_SLOTS)

struct CNodeWalker {
    PyObject_HEAD const CNodeWalker_Table *vtab;
    PyObject *_fLogical;  // CLogicalStmt or None; None between walks
    int _fLoadNameContext;
    int _fStoreWithinSubExpr;
    PyObject *_fLoadedNames;  // dict: name (str) -> "" in order of first reading
    PyObject *_fStoredNames;  // dict: name (str) -> ";"-joined ":h" infos (bytes)
    int32_t _fVisitCount;
    int32_t _fRecurseCount;
    int32_t _fMaxVisits;
    int32_t _fMaxRecurseCount;
    PyObject *_fToText;  // CNodeToTextConverterImpl
    int _fIncludeExprText;
    int _fIncludeOperatorExpressions;
    Py_ssize_t _fMaxOperatorExpressionLength;  // read by no operation
    int _fPy3;
};

inline PyTypeObject *CDispatchWalker_Type = nullptr;
inline const CDispatchWalker_Table *CDispatchWalker_vtab = nullptr;
inline PyTypeObject *CNodeWalker_Type = nullptr;
inline const CNodeWalker_Table *CNodeWalker_vtab = nullptr;
inline const PyRtClassImport kWalkerClasses[] = {
    PYRT_CLASS_IMPORT("CDispatchWalker", CDispatchWalker, CDispatchWalker_Table,
                      &CDispatchWalker_Type, &CDispatchWalker_vtab),
    PYRT_CLASS_IMPORT("CNodeWalker", CNodeWalker, CNodeWalker_Table, &CNodeWalker_Type,
                      &CNodeWalker_vtab),
    PYRT_CLASS_IMPORT_END};
// The walkers' row, for importers that walk trees or derive a walker.
inline const PyRtModuleImport kWalkerBinding = {"duvadera.treeinspect", nullptr, kWalkerClasses,
                                                nullptr};

// ---------------------------------------------------------------------------
// Statement nodes: the statement, argument, parameter, import, pattern and
// type-parameter classes, and the two records CArgInfo and CAsName.
//
// Every class of the family has CNode's layout (no field of its own) and
// CNode's seven slots; the own slots below follow from slot 7 and no Python
// subclass overrides them. Accessors return the tree's own nodes: a
// reference kept after the tree is handed back sees the node cleared, or
// filled again for a later tree, since the factory recycles it. Slots answer
// new references, or null with an exception set; truth values and counts are
// -1 with an exception set on failure. Classes whose table adds nothing are
// bound with CNode's table.

#define CSINGLEUSEDARGUMENTNODE_SLOTS(X)             \
    X(GetPrefix, PyObject *, (CNode * self))         \
    X(GetName, PyObject *, (CNode * self))           \
    X(GetValue, PyObject *, (CNode * self))          \
    X(IsUnparenthesizedGenExpr, int, (CNode * self)) \
    X(GetNameAssigned, PyObject *, (CNode * self))   \
    X(GetNamedRightHandExpression, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CSingleUsedArgumentNode_Table, CNode_Table, CSINGLEUSEDARGUMENTNODE_SLOTS)

#define CFUNCTIONPARAMETERDEF_SLOTS(X)               \
    X(GetNestedListNode, PyObject *, (CNode * self)) \
    X(GetName, PyObject *, (CNode * self))           \
    X(GetTypeExpr, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CFunctionParameterDef_Table, CNode_Table, CFUNCTIONPARAMETERDEF_SLOTS)

#define CCLASSDEFSTMT_SLOTS(X)                  \
    X(GetClassName, PyObject *, (CNode * self)) \
    X(GetBaseClassList, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CClassdefStmt_Table, CNode_Table, CCLASSDEFSTMT_SLOTS)

#define CFUNCDEFSTMT_SLOTS(X)                      \
    X(GetFunctionName, PyObject *, (CNode * self)) \
    X(GetParameters, PyObject *, (CNode * self))   \
    X(GetReturnType, PyObject *, (CNode * self))   \
    X(GetSuite, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CFuncdefStmt_Table, CNode_Table, CFUNCDEFSTMT_SLOTS)

#define CTESTEXPRESSIONSTMT_SLOTS(X) X(GetTestExpression, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CIfStmt_Table, CNode_Table, CTESTEXPRESSIONSTMT_SLOTS)
PYRT_METHOD_TABLE_EXTENDS(CMatchStmt_Table, CNode_Table, CTESTEXPRESSIONSTMT_SLOTS)

#define CCASESTMT_SLOTS(X)                    \
    X(GetPattern, PyObject *, (CNode * self)) \
    X(GetGuard, PyObject *, (CNode * self))   \
    X(GetBody, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CCaseStmt_Table, CNode_Table, CCASESTMT_SLOTS)

#define CDELSTMT_SLOTS(X) X(GetExpressions, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CDelStmt_Table, CNode_Table, CDELSTMT_SLOTS)

#define CSINGLEDECORATOR_SLOTS(X)                \
    X(GetDottedName, PyObject *, (CNode * self)) \
    X(GetUsedArgList, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CSingleDecorator_Table, CNode_Table, CSINGLEDECORATOR_SLOTS)

// GetUtf8NameList answers a list of str (the token texts as written).
#define CNAMELISTSTMT_SLOTS(X) X(GetUtf8NameList, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CGlobalStmt_Table, CNode_Table, CNAMELISTSTMT_SLOTS)
PYRT_METHOD_TABLE_EXTENDS(CNonlocalStmt_Table, CNode_Table, CNAMELISTSTMT_SLOTS)

#define CFORSTMT_SLOTS(X)                          \
    X(GetTarget, PyObject *, (CNode * self))       \
    X(GetInExpression, PyObject *, (CNode * self)) \
    X(GetBody, PyObject *, (CNode * self))         \
    X(GetElseBody, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CForStmt_Table, CNode_Table, CFORSTMT_SLOTS)

#define CWITHSTMT_SLOTS(X) X(GetWithItems, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CWithStmt_Table, CNode_Table, CWITHSTMT_SLOTS)

#define CWITHITEM_SLOTS(X)                       \
    X(GetExpression, PyObject *, (CNode * self)) \
    X(GetTarget, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CWithItem_Table, CNode_Table, CWITHITEM_SLOTS)

#define CEXCEPTCLAUSE_SLOTS(X)                      \
    X(GetExceptionType, PyObject *, (CNode * self)) \
    X(GetTarget, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CExceptClause_Table, CNode_Table, CEXCEPTCLAUSE_SLOTS)

// GetPostEqualsTestExpr takes equal_num as an integer object: the position
// 2 * equal_num + 2 is worked out with integer objects, so any size is safe.
#define CEXPRSTMT_SLOTS(X)                                \
    X(GetEqualCount, Py_ssize_t, (CNode * self))          \
    X(GetAnnotatedAssignNode, PyObject *, (CNode * self)) \
    X(GetInitialTestExpr, PyObject *, (CNode * self))     \
    X(GetPostEqualsTestExpr, PyObject *, (CNode * self, PyObject * equal_num))
PYRT_METHOD_TABLE_EXTENDS(CExprStmt_Table, CNode_Table, CEXPRSTMT_SLOTS)

#define CANNOTATEDASSIGNNODE_SLOTS(X)              \
    X(GetTypeHintNode, PyObject *, (CNode * self)) \
    X(GetPostEqualsTestExpr, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CAnnotatedAssignNode_Table, CNode_Table, CANNOTATEDASSIGNNODE_SLOTS)

#define CRETURNSTMT_SLOTS(X) X(GetValue, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CReturnStmt_Table, CNode_Table, CRETURNSTMT_SLOTS)

// CArgInfo: one call argument, class base, decorator argument or parameter.
// Its attributes and restored states take only a node or None (name, value,
// type_expr) and an exact str or None (prefix), so the fields always hold
// what they say; the readers below check all the same.
struct CArgInfo {
    PyObject_HEAD PyObject *name;  // CNode or None
    PyObject *value;               // CNode or None
    PyObject *prefix;              // str or None
    PyObject *type_expr;           // CNode or None
};

// CAsName: one imported module or name; opaque to Python code.
struct CAsName {
    PyObject_HEAD PyObject *module_name;  // str or None
    PyObject *as_name;                    // str or None
};

// A field of a record as a borrowed node or Py_None; null with TypeError
// for anything else.
inline PyObject *StmtRecordNode(PyObject *field) {
    if (field == Py_None || PyObject_TypeCheck(field, CNode_Type)) return field;
    PyRt_RaiseCannotConvert(field, CNode_Type);
    return nullptr;
}
// A field of a record as a borrowed exact str or Py_None; null with TypeError
// for anything else.
inline PyObject *StmtRecordText(PyObject *field) {
    if (field == Py_None || PyUnicode_CheckExact(field)) return field;
    PyRt_RaiseExpected("unicode", field);
    return nullptr;
}

// The classes of the family other modules bind: the slot tables they call.
#define TREEINSPECT_STMT_CLASSES(X)                           \
    X(CSingleUsedArgumentNode, CSingleUsedArgumentNode_Table) \
    X(CUsedArglistNode, CNode_Table)                          \
    X(CFunctionParameterDef, CFunctionParameterDef_Table)     \
    X(CDefiningArglistNode, CNode_Table)                      \
    X(CParametersNode, CNode_Table)                           \
    X(CClassdefStmt, CClassdefStmt_Table)                     \
    X(CFuncdefStmt, CFuncdefStmt_Table)                       \
    X(CIfStmt, CIfStmt_Table)                                 \
    X(CMatchStmt, CMatchStmt_Table)                           \
    X(CCaseStmt, CCaseStmt_Table)                             \
    X(CPatternNode, CNode_Table)                              \
    X(CDelStmt, CDelStmt_Table)                               \
    X(CSingleDecorator, CSingleDecorator_Table)               \
    X(CDottedName, CExpression_Table)                         \
    X(CGlobalStmt, CGlobalStmt_Table)                         \
    X(CNonlocalStmt, CNonlocalStmt_Table)                     \
    X(CForStmt, CForStmt_Table)                               \
    X(CWithStmt, CWithStmt_Table)                             \
    X(CWithItem, CWithItem_Table)                             \
    X(CExceptClause, CExceptClause_Table)                     \
    X(CExprStmt, CExprStmt_Table)                             \
    X(CAnnotatedAssignNode, CAnnotatedAssignNode_Table)       \
    X(CReturnStmt, CReturnStmt_Table)                         \
    X(CImportNamesStmt, CNode_Table)                          \
    X(CFromImportStmt, CNode_Table)                           \
    X(CTypeParameter, CNode_Table)                            \
    X(CWithTypeParameters, CNode_Table)

#define TREEINSPECT_STMT_POINTERS(Name, Table)  \
    inline PyTypeObject *Name##_Type = nullptr; \
    inline const Table *Name##_vtab = nullptr;
TREEINSPECT_STMT_CLASSES(TREEINSPECT_STMT_POINTERS)
#undef TREEINSPECT_STMT_POINTERS

#define TREEINSPECT_STMT_IMPORT(Name, Table) \
    PYRT_CLASS_IMPORT(#Name, CNode, Table, &Name##_Type, &Name##_vtab),
inline const PyRtClassImport kStatementClasses[] = {
    TREEINSPECT_STMT_CLASSES(TREEINSPECT_STMT_IMPORT) PYRT_CLASS_IMPORT_END};
#undef TREEINSPECT_STMT_IMPORT
// The statement classes' row, listed next to kBinding by an importer that
// reads statement nodes through their tables.
inline const PyRtModuleImport kStatementBinding = {"duvadera.treeinspect", nullptr,
                                                   kStatementClasses, nullptr};

// ---------------------------------------------------------------------------
// Inline operations

// Slot 1: the child count, 0 for a leaf.
inline Py_ssize_t _GetChildCount(CNode *self) {
    return self->fChildren == Py_None ? 0 : PyList_GET_SIZE(self->fChildren);
}

// The child at `i` (negative counts from the end) as a borrowed CNode, or
// null: *absent set when there is no such child (i at or past the count, or
// no children); otherwise an exception is set (IndexError below the start,
// AttributeError for a None child naming `field`, TypeError for a non-node).
inline CNode *ChildForField(CNode *self, Py_ssize_t i, const char *field, bool *absent) {
    *absent = false;
    if (self->fChildren == Py_None) return *absent = true, nullptr;
    Py_ssize_t n = PyList_GET_SIZE(self->fChildren);
    if (i >= n) return *absent = true, nullptr;
    if (i < 0) i += n;
    if (i < 0) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    PyObject *child = PyList_GET_ITEM(self->fChildren, i);
    if (child == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", field);
        return nullptr;
    }
    if (!PyObject_TypeCheck(child, CNode_Type)) {
        PyRt_RaiseCannotConvert(child, CNode_Type);
        return nullptr;
    }
    return reinterpret_cast<CNode *>(child);
}

// Slot 3: the fText of child `child_i`, None when there is no such child.
inline PyObject *_GetChildText(CNode *self, Py_ssize_t child_i) {
    bool absent;
    CNode *child = ChildForField(self, child_i, "fText", &absent);
    if (!child) return absent ? Py_NewRef(Py_None) : nullptr;
    return Py_NewRef(child->fText);
}

// Hands a finished tree back at depth 0 (a None node raises AttributeError).
inline PyObject *FinishedWithNode(CNode *node) {
    return FinishedWithNodeAtDepth(node, 0);
}

// The Python copy of FinishedWithNode every importer publishes.
inline PyObject *py_FinishedWithNode(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_Type, true, "node", false)) return nullptr;
    return FinishedWithNode(reinterpret_cast<CNode *>(argv[0]));
}

inline int TreeInspect_AddHelperFunctions(PyObject *module) {
    static PyRtFunctionDef kHelpers[] = {
        PYRT_FUNC("FinishedWithNode", "node", py_FinishedWithNode,
                  "FinishedWithNode(node)\n\nHands a finished tree back to its free lists."),
        PYRT_FUNC_END};
    return PyRt_AddFunctions(module, kHelpers);
}

}  // namespace duvadera::treeinspect

#endif  // DUVADERA_TREEINSPECT_H
