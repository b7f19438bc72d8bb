// duvadera.treeinspect: what the module's files share. The method tables of
// the node classes that other modules reach only inside this module or by
// attribute name, the class objects, and the helpers every accessor uses.
#ifndef DUVADERA_TREEINSPECT_INTERNAL_H
#define DUVADERA_TREEINSPECT_INTERNAL_H

#include "duvadera/treeinspect.h"

namespace duvadera::treeinspect::impl {

using treeinspect::CNode;

// ---------------------------------------------------------------------------
// Method tables of the classes kept inside the module. Every instance is the
// CNode record, so slots take CNode *.

#define CNUMBERLITERAL_SLOTS(X)                        \
    X(IsFloat, int, (CNode * self, int skip_dispatch)) \
    X(GetNumericValue, PyObject *, (CNode * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CNumberLiteral_Table, CExpression_Table, CNUMBERLITERAL_SLOTS)

#define CSTRINGLITERAL_SLOTS(X)                                         \
    X(IsUnicode, int, (CNode * self, int skip_dispatch))                \
    X(IsBytes, int, (CNode * self, int skip_dispatch))                  \
    X(GetStringContents, PyObject *, (CNode * self, int skip_dispatch)) \
    X(GetStringValue, PyObject *, (CNode * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CStringLiteral_Table, CExpression_Table, CSTRINGLITERAL_SLOTS)

// CPower admits no subclasses: its slots never dispatch.
#define CPOWER_SLOTS(X)                        \
    X(GetAtom, PyObject *, (CNode * self))     \
    X(GetTrailers, PyObject *, (CNode * self)) \
    X(GetExponentNode, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CPower_Table, CExpression_Table, CPOWER_SLOTS)

#define CATOMEXPR_SLOTS(X)                                      \
    X(GetPrefix, PyObject *, (CNode * self, int skip_dispatch)) \
    X(GetAtom, PyObject *, (CNode * self, int skip_dispatch))   \
    X(GetTrailers, PyObject *, (CNode * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CAtomExpr_Table, CExpression_Table, CATOMEXPR_SLOTS)

#define CFACTOREXPR_SLOTS(X) X(GetUnaryOperator, PyObject *, (CNode * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CFactorExpr_Table, CExpression_Table, CFACTOREXPR_SLOTS)

#define CSTAREXPRESSION_SLOTS(X) \
    X(GetStarredExpression, PyObject *, (CNode * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CStarExpression_Table, CExpression_Table, CSTAREXPRESSION_SLOTS)

// CNamedExpr admits no subclasses.
#define CNAMEDEXPR_SLOTS(X)                        \
    X(GetAssignedName, PyObject *, (CNode * self)) \
    X(GetRightHandExpression, PyObject *, (CNode * self))
PYRT_METHOD_TABLE_EXTENDS(CNamedExpr_Table, CExpression_Table, CNAMEDEXPR_SLOTS)

#define CLAMBDAEXPR_SLOTS(X)                                           \
    X(GetArgumentsNode, PyObject *, (CNode * self, int skip_dispatch)) \
    X(GetBodyExpr, PyObject *, (CNode * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CLambdaExpr_Table, CExpression_Table, CLAMBDAEXPR_SLOTS)

#define CYIELD_SLOTS(X)                                        \
    X(GetValue, PyObject *, (CNode * self, int skip_dispatch)) \
    X(IsYieldFrom, int, (CNode * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CYieldExpr_Table, CExpression_Table, CYIELD_SLOTS)
PYRT_METHOD_TABLE_EXTENDS(CYieldArg_Table, CNode_Table, CYIELD_SLOTS)

#define CTESTLISTSTAREXPR_SLOTS(X)                     \
    X(IsTuple, int, (CNode * self, int skip_dispatch)) \
    X(IsGenExpr, int, (CNode * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CTestListStarExpr_Table, CExpression_Table, CTESTLISTSTAREXPR_SLOTS)

// GetSubExpr takes any number: i * 2 is worked out as a Python value.
#define CLISTMAKERNODE_SLOTS(X)                                \
    X(GetSubExprCount, int, (CNode * self, int skip_dispatch)) \
    X(GetSubExpr, PyObject *, (CNode * self, PyObject * i, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CListmakerNode_Table, CNode_Table, CLISTMAKERNODE_SLOTS)

#define CCOMPFORNODE_SLOTS(X)                                       \
    X(IsAsync, int, (CNode * self, int skip_dispatch))              \
    X(GetTargetNode, PyObject *, (CNode * self, int skip_dispatch)) \
    X(GetInNode, PyObject *, (CNode * self, int skip_dispatch))     \
    X(GetCompIterNode, PyObject *, (CNode * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CCompForNode_Table, CNode_Table, CCOMPFORNODE_SLOTS)

struct CNodeToTextConverterImpl {
    CNodeToTextConverter base;
    int _fIncludeBracketText;
    int _fIncludeStringContents;
    int _fIncludeArgText;
};

// The class is final: its slots never dispatch.
#define CNODETOTEXTCONVERTERIMPL_SLOTS(X)                                                 \
    X(TextForNode, PyObject *,                                                            \
      (CNodeToTextConverterImpl * self, PyObject * node, int dotted_name_only,            \
       int discard_simple_parens, int literal_only, int add_parens_if_operator))          \
    X(_TextForStringLiteral, PyObject *, (CNodeToTextConverterImpl * self, CNode * node)) \
    X(TextForAtomPlusTrailers, PyObject *,                                                \
      (CNodeToTextConverterImpl * self, PyObject * atom, PyObject * trailers,             \
       int dotted_name_only, int discard_simple_parens, int literal_only))
PYRT_METHOD_TABLE_EXTENDS(CNodeToTextConverterImpl_Table, CNodeToTextConverter_Table,
                          CNODETOTEXTCONVERTERIMPL_SLOTS)

// ---------------------------------------------------------------------------
// Classes. Each X(Name) has Name_TypeObj, kName_Class and the pointer Name_T
// (the header's Name_Type for the classes other modules bind).

// One entry a line: clang-format reflows such a list differently on each pass.
// clang-format off
#define TREEINSPECT_OWN_CLASSES(X)                                                                 \
    X(CNodeClassInfo)                                                                              \
    X(CNode)                                                                                       \
    X(CExpression)                                                                                 \
    X(CAtom)                                                                                       \
    X(COperatorExpression)                                                                         \
    X(CNodeToTextConverter)                                                                        \
    X(CNodeFactory)                                                                                \
    X(CStmt)                                                                                       \
    X(CBinaryOp)                                                                                   \
    X(CYieldArg)                                                                                   \
    X(CCompForNode)                                                                                \
    X(CListmakerNode)                                                                              \
    X(CTrailer)                                                                                    \
    X(CIfElseExpression)                                                                           \
    X(CStarExpression)                                                                             \
    X(CLambdaExpr)                                                                                 \
    X(CTestExpr)                                                                                   \
    X(CYieldExpr)                                                                                  \
    X(CTestListStarExpr)                                                                           \
    X(CNameLiteral)                                                                                \
    X(CKeywordLiteral)                                                                             \
    X(CAtomExpr)                                                                                   \
    X(CPower)                                                                                      \
    X(CNumberLiteral)                                                                              \
    X(CStringLiteral)                                                                              \
    X(CFactorExpr)                                                                                 \
    X(CNamedExpr)                                                                                  \
    X(CNodeToTextConverterImpl)
// clang-format on

// The statement node classes, by base, in the order they are made ready
// (after the expression classes of the same base; see kClassOrder in
// module.cpp). Each X(Name) must define Name_TypeObj, kName_Class and
// Name_T as TREEINSPECT_NODE_CLASS does.
// clang-format off
#define TREEINSPECT_STMT_CLASSES_BASE_CNODE(X)                                                     \
    X(CImportNamesStmt)                                                                            \
    X(CFromImportStmt)                                                                             \
    X(CSingleUsedArgumentNode)                                                                     \
    X(CFunctionParameterDef)                                                                       \
    X(CDefiningArglistNode)                                                                        \
    X(CUsedArglistNode)                                                                            \
    X(CParametersNode)                                                                             \
    X(CPatternNode)                                                                                \
    X(CSingleDecorator)                                                                            \
    X(CMultipleDecorators)                                                                         \
    X(CWithItem)                                                                                   \
    X(CExceptClause)                                                                               \
    X(CAnnotatedAssignNode)                                                                        \
    X(CTypeParameter)
// clang-format on
#define TREEINSPECT_STMT_CLASSES_BASE_CEXPRESSION(X) X(CDottedName)
// clang-format off
#define TREEINSPECT_STMT_CLASSES_BASE_CSTMT(X)                                                     \
    X(CClassdefStmt)                                                                               \
    X(CFuncdefStmt)                                                                                \
    X(CIfStmt)                                                                                     \
    X(CMatchStmt)                                                                                  \
    X(CCaseStmt)                                                                                   \
    X(CDelStmt)                                                                                    \
    X(CGlobalStmt)                                                                                 \
    X(CNonlocalStmt)                                                                               \
    X(CForStmt)                                                                                    \
    X(CWithStmt)                                                                                   \
    X(CPassStmt)                                                                                   \
    X(CExprStmt)                                                                                   \
    X(CReturnStmt)                                                                                 \
    X(CWithTypeParameters)
// clang-format on
#define TREEINSPECT_STMT_CLASSES_BASE_CPATTERNNODE(X) \
    X(CSequencePatternNode) X(CMappingPatternNode) X(CClassArgumentPatternNode) X(CClassPatternNode)
// The records, their rule texts and the list functions of the statement
// classes (stmtfamily.cpp), once the classes are ready.
int ReadyStatementNodes(PyObject *m);

#define TREEINSPECT_DECLARE_CLASS(Name) \
    extern PyTypeObject Name##_TypeObj; \
    extern PyRtClassDef k##Name##Class; \
    extern PyTypeObject *Name##_T;
TREEINSPECT_OWN_CLASSES(TREEINSPECT_DECLARE_CLASS)
TREEINSPECT_STMT_CLASSES_BASE_CNODE(TREEINSPECT_DECLARE_CLASS)
TREEINSPECT_STMT_CLASSES_BASE_CEXPRESSION(TREEINSPECT_DECLARE_CLASS)
TREEINSPECT_STMT_CLASSES_BASE_CSTMT(TREEINSPECT_DECLARE_CLASS)
TREEINSPECT_STMT_CLASSES_BASE_CPATTERNNODE(TREEINSPECT_DECLARE_CLASS)

// Defines a node class that adds no field: its table, its Python methods and
// whether Python code may subclass it.
#define TREEINSPECT_NODE_CLASS(Name, Base, TableVar, Desc, Methods, Flags, Doc) \
    PyTypeObject Name##_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};     \
    PyTypeObject *Name##_T = &Name##_TypeObj;                                   \
    PyRtClassDef k##Name##Class = {                                             \
        .name = #Name,                                                          \
        .size = sizeof(CNode),                                                  \
        .doc = Doc,                                                             \
        .tp_flags = Flags,                                                      \
        .base = &Base##_T,                                                      \
        .base_def = &k##Base##Class,                                            \
        .vtab_offset = offsetof(CNode, vtab),                                   \
        .table = TableVar,                                                      \
        .table_desc = Desc,                                                     \
        .methods = Methods,                                                     \
        .reconstructor = "_Reconstruct" #Name,                                  \
        .flags = PYRT_CLASS_TRASHCAN,                                           \
        .slots = PYRT_CLASS_SLOTS(k##Name##Class),                              \
    };

// ---------------------------------------------------------------------------
// Tests and casts

// Class tests. Walks ask several of them of every node; a small table
// answers them all at once for the module's own classes and the other static
// types met (which live as long as the process), so that a class test is one
// load instead of a walk over the class's bases. Python classes are tested
// each time: their addresses may be reused by other classes.
enum : unsigned {
    kKindKnown = 1u << 0,
    kKindNode = 1u << 1,
    kKindAtom = 1u << 2,
    kKindAtomExpr = 1u << 3,
    kKindPower = 1u << 4,
    kKindString = 1u << 5,
    kKindName = 1u << 6,
    kKindKeyword = 1u << 7,
    kKindTrailer = 1u << 8,
    kKindTupleOrCompFor = 1u << 9,  // CTestListStarExpr or CCompForNode
};
struct KindSlot {
    PyTypeObject *type;
    unsigned kind;
};
constexpr int kKindSlotBits = 8;
extern KindSlot gKindSlots[1 << kKindSlotBits];
inline size_t KindSlotIndex(PyTypeObject *type) {
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(type)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> (64 - kKindSlotBits));
}
unsigned KindOfSlow(PyTypeObject *type);
// The kind bits of an object's class.
inline unsigned KindOf(PyObject *o) {
    PyTypeObject *type = Py_TYPE(o);
    const KindSlot &slot = gKindSlots[KindSlotIndex(type)];
    return slot.type == type ? slot.kind : KindOfSlow(type);
}

inline bool IsNode(PyObject *o) {
    return Py_IS_TYPE(o, &CNode_TypeObj) || (KindOf(o) & kKindNode);
}
inline bool IsA(PyObject *o, PyTypeObject *type) {
    return PyObject_TypeCheck(o, type);
}
inline CNode *AsNode(PyObject *o) {
    return reinterpret_cast<CNode *>(o);
}
inline PyObject *AsObj(const void *o) {
    return reinterpret_cast<PyObject *>(const_cast<void *>(o));
}
// The table of a node, seen as the table of one of its classes.
template <typename Table>
inline const Table *TableOf(CNode *node) {
    return reinterpret_cast<const Table *>(node->vtab);
}

// Raises AttributeError "'NoneType' object has no attribute '<field>'".
// Returns null.
PyObject *RaiseNoneAttribute(const char *field);
// TypeError "object of type 'NoneType' has no len()"; returns null.
PyObject *RaiseNoneLen();
// TypeError "'NoneType' object is not subscriptable"; returns null.
PyObject *RaiseNoneSubscript();

// The child at `i` with Python list indexing of fChildren (which must be a
// list): a new reference, or null with IndexError or the TypeError of a
// None child list ("'NoneType' object is not subscriptable").
PyObject *ChildAt(CNode *self, Py_ssize_t i);
// The same, then checked to be a CNode or None (else "Cannot convert").
PyObject *NodeChildAt(CNode *self, Py_ssize_t i);
// The child count when fChildren is a list; TypeError (len of None) else.
Py_ssize_t ChildCountOrRaise(CNode *self);

// ---------------------------------------------------------------------------
// Overrides by Python subclasses

// Finds an override of the slot `name` (a Python method other than the
// class's own row `pyimpl`; any attribute when pyimpl is null) and calls it
// with no argument (nargs 0), with `oarg`, or with the int `iarg`. Returns 0
// when there is none, 1 with its result in *result, -1 on error.
int DispatchSlow(PyObject *self, PyObject *name, const void *pyimpl, int nargs, Py_ssize_t iarg,
                 PyObject *oarg, PyObject **result);
inline int Dispatch(const void *self, PyObject *name, const void *pyimpl, int nargs,
                    Py_ssize_t iarg, PyObject *oarg, PyObject **result) {
    PyTypeObject *tp = Py_TYPE(AsObj(self));
    if (!(tp->tp_flags & Py_TPFLAGS_HEAPTYPE) && tp->tp_dictoffset == 0) return 0;
    return DispatchSlow(AsObj(self), name, pyimpl, nargs, iarg, oarg, result);
}

// Conversions of an override's result (each consumes `result`).
PyObject *ResultAsNode(PyObject *result);        // CNode or None, else "Cannot convert"
PyObject *ResultAsExpression(PyObject *result);  // CExpression or None
PyObject *ResultAsText(PyObject *result);        // str or None, else "Expected unicode"
int ResultAsTruth(PyObject *result);             // -1 on error
int ResultAsCInt(PyObject *result, int *out);    // C-integer conversion; -1 on error
int ResultAsIndex(PyObject *result, Py_ssize_t *out);

// The override calls of a slot: `ret` is what the slot returns on error.
// TI_OVERRIDE(self, "Name", py_Name, nargs, iarg, oarg, ret, convert)
#define TI_OVERRIDE_OBJECT(self, name, pyimpl, nargs, iarg, oarg, convert)                   \
    if (!skip_dispatch) {                                                                    \
        PyObject *ov_result_;                                                                \
        int found_ = Dispatch(self, PYRT_NAME(name), reinterpret_cast<const void *>(pyimpl), \
                              nargs, iarg, oarg, &ov_result_);                               \
        if (found_ < 0) return nullptr;                                                      \
        if (found_) return convert(ov_result_);                                              \
    }
#define TI_OVERRIDE_TRUTH(self, name, pyimpl, nargs, iarg, oarg)                             \
    if (!skip_dispatch) {                                                                    \
        PyObject *ov_result_;                                                                \
        int found_ = Dispatch(self, PYRT_NAME(name), reinterpret_cast<const void *>(pyimpl), \
                              nargs, iarg, oarg, &ov_result_);                               \
        if (found_ < 0) return -1;                                                           \
        if (found_) return ResultAsTruth(ov_result_);                                        \
    }
#define TI_OVERRIDE_NUMBER(self, name, pyimpl, type, convert)                                      \
    if (!skip_dispatch) {                                                                          \
        PyObject *ov_result_;                                                                      \
        int found_ = Dispatch(self, PYRT_NAME(name), reinterpret_cast<const void *>(pyimpl), 0, 0, \
                              nullptr, &ov_result_);                                               \
        if (found_ < 0) return -1;                                                                 \
        if (found_) {                                                                              \
            type out_;                                                                             \
            return convert(ov_result_, &out_) < 0 ? -1 : out_;                                     \
        }                                                                                          \
    }
inline PyObject *ResultUnchanged(PyObject *result) {
    return result;
}

// Python forms: the slot's answer as a Python object.
inline PyObject *TruthObject(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}
inline PyObject *CountObject(Py_ssize_t n) {
    return n == -1 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(n);
}

// ---------------------------------------------------------------------------
// Module state and shared operations

extern PyObject *gModule;
extern PyObject *gNamedLiterals;  // frozenset of "None", "True", "False"
extern PyObject *gLiteralPrefix;  // kTypedLiteralPrefix of symboldata
extern PyObject *gEmptyList;      // never changed; for GetTrailers of nothing

// The node-core entries.
PyObject *FinishedWithNodeImpl(CNode *node, int64_t depth);
int IsTupleLiteralNodeImpl(CNode *node, int skip_dispatch);
// DropSimpleParens of a CNode or None: a new reference.
PyObject *DropSimpleParensImpl(PyObject *node);
// The element nodes of a parenthesised tuple display, or None.
PyObject *ExpandSeqLiteral(PyObject *node);
// IsSetLiteral of a CAtom or None: 1, 0, or -1 with an exception set.
int IsSetLiteralImpl(PyObject *atom_node);

// CTrailer's Python methods, for callers that know the class is exactly
// CTrailer (a subclass is asked by name).
PyObject *TrailerDotName(CNode *self);
PyObject *TrailerNestedNode(CNode *self);
PyObject *TrailerInitialToken(CNode *self);

// Ready functions that set class slots before PyRt_ReadyClass.
void PrepareNodeCoreClasses();
void PrepareFactoryClass();
void PrepareConverterClasses();

// Module functions, by file.
extern PyRtFunctionDef kNodeCoreFunctions[];
extern PyRtFunctionDef kExprTestFunctions[];
extern PyRtFunctionDef kConverterFunctions[];
extern PyRtFunctionDef kInstanceNameFunctions[];

// CExpression's Python forms, which subclasses that replace its slots share
// (an override is recognised against these rows).
PyObject *py_ExprGetSubExpr(PyObject *self, PyObject *const *argv);
PyObject *py_ExprGetSubExprCount(PyObject *self, PyObject *const *);

// The slots the probe and other files read.
extern const CNode_Table kCNodeTable;
extern const CExpression_Table kCExpressionTable;

}  // namespace duvadera::treeinspect::impl

#endif  // DUVADERA_TREEINSPECT_INTERNAL_H
