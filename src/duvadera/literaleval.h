// duvadera.literaleval: literal typing (CLiteralSupport) and the finder of
// constant values of names (CValueFinder, its implementation and the factory
// ValueFinder).
//
// Importers list duvadera::literaleval::kBinding. CValueFinder may be
// subclassed in Python and native calls of its two operations reach an
// override; CLiteralSupport and CValueFinderImpl are final.
//
// Slots: objects are PyObject *; results are new references, or null with
// an exception set; flags are int (1, 0, or -1 with an exception set) and
// integers are -1 with an exception set on failure. Trailing parameters
// with defaults travel in the slot's `_opt` record, whose `n` counts the
// ones given (a caller passes a leading part; null passes none). A slot a
// Python subclass may override takes `skip_dispatch` (0 lets it win).
#ifndef TARV_DUVADERA_LITERALEVAL_H
#define TARV_DUVADERA_LITERALEVAL_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::literaleval {

namespace td = tarvbase::disposable;

struct CLiteralSupport;
struct CLiteralSupport__ClassNameForLiteral_opt {
    int n;  // how many of the optional arguments below are given
    Py_ssize_t initial_tok_type;
};
#define LITERALEVAL_CLITERALSUPPORT_SLOTS(X)                                                      \
    X(_AddResolvedsForLiteral, PyObject *,                                                        \
      (CLiteralSupport * self, PyObject * resolved, PyObject * cls_name, PyObject * literal,      \
       PyObject * loc, PyObject * scope, PyObject * ctx))                                         \
    X(_SpecializedTupleSingle, PyObject *,                                                        \
      (CLiteralSupport * self, PyObject * literal, PyObject * loc, PyObject * scope,              \
       PyObject * ctx))                                                                           \
    X(_HintForToks, PyObject *,                                                                   \
      (CLiteralSupport * self, PyObject * tok_list, PyObject * tok_type_list, Py_ssize_t start_i, \
       Py_ssize_t end_i, PyObject * loc, PyObject * scope, PyObject * ctx))                       \
    X(_InferredHintForDict, PyObject *,                                                           \
      (CLiteralSupport * self, PyObject * literal, PyObject * loc, PyObject * scope,              \
       PyObject * ctx))                                                                           \
    X(_HintSetToSingleHint, PyObject *, (CLiteralSupport * self, PyObject * hint_set))            \
    X(_AddForSingleToken, PyObject *,                                                             \
      (CLiteralSupport * self, PyObject * resolved, PyObject * tok, PyObject * loc,               \
       PyObject * scope, PyObject * ctx))                                                         \
    X(_AddResolvedsForLiteralSingle, PyObject *,                                                  \
      (CLiteralSupport * self, PyObject * resolved, PyObject * single, PyObject * ctx))           \
    X(_ClassNameForLiteral, PyObject *,                                                           \
      (CLiteralSupport * self, PyObject * literal,                                                \
       const CLiteralSupport__ClassNameForLiteral_opt *opt))
PYRT_METHOD_TABLE_EXTENDS(CLiteralSupport_Table, td::CDisposable_Table,
                          LITERALEVAL_CLITERALSUPPORT_SLOTS)
struct CLiteralSupport {
    td::CDisposable base;
    PyObject *_fEngine;
    PyObject *_fLocCache;
};

struct CValueFinder;
struct CValueFinder_FindValues_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
};
struct CValueFinder_FindValuesFromNode_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
};
#define LITERALEVAL_CVALUEFINDER_SLOTS(X)                                                         \
    X(FindValues, PyObject *,                                                                     \
      (CValueFinder * self, PyObject * term, int skip_dispatch,                                   \
       const CValueFinder_FindValues_opt *opt))                                                   \
    X(FindValuesFromNode, PyObject *,                                                             \
      (CValueFinder * self, PyObject * node, PyObject * loc, PyObject * scope, int skip_dispatch, \
       const CValueFinder_FindValuesFromNode_opt *opt))
PYRT_METHOD_TABLE_EXTENDS(CValueFinder_Table, td::CDisposable_Table, LITERALEVAL_CVALUEFINDER_SLOTS)
struct CValueFinder {
    td::CDisposable base;
    PyObject *_fToText;
};

struct CValueFinderImpl;
#define LITERALEVAL_CVALUEFINDERIMPL_SLOTS(X)                                                      \
    X(_AddValuesFromTerm, PyObject *,                                                              \
      (CValueFinderImpl * self, PyObject * value_list, PyObject * term, PyObject * terms_seen,     \
       PyObject * ctx))                                                                            \
    X(_AddValuesFromSingleResolved, PyObject *,                                                    \
      (CValueFinderImpl * self, PyObject * value_list, PyObject * single_r, PyObject * terms_seen, \
       PyObject * ctx))                                                                            \
    X(_AddValuesFromNode, PyObject *,                                                              \
      (CValueFinderImpl * self, PyObject * value_list, PyObject * node, PyObject * loc,            \
       PyObject * scope, PyObject * terms_seen, PyObject * ctx))                                   \
    X(_AddValuesFromOperatorExpressionNode, PyObject *,                                            \
      (CValueFinderImpl * self, PyObject * value_list, PyObject * node, PyObject * loc,            \
       PyObject * scope, PyObject * terms_seen, PyObject * ctx))                                   \
    X(_AddValue, PyObject *, (CValueFinderImpl * self, PyObject * value_list, PyObject * value))   \
    X(_ApplyUnaryOperator, PyObject *,                                                             \
      (CValueFinderImpl * self, PyObject * op_str, PyObject * value))                              \
    X(_ApplyBinaryOperator, PyObject *,                                                            \
      (CValueFinderImpl * self, PyObject * first_value, PyObject * op_bytes,                       \
       PyObject * second_value))
PYRT_METHOD_TABLE_EXTENDS(CValueFinderImpl_Table, CValueFinder_Table,
                          LITERALEVAL_CVALUEFINDERIMPL_SLOTS)
struct CValueFinderImpl {
    CValueFinder base;
    PyObject *_fEngine;
    Py_ssize_t kMaxValueCount;
    PyObject *_kNoValue;
};

PYRT_ENTRY(ValueFinder, PyObject *, (PyObject * engine))
// The node-to-text converter of the value finder `finder` (new reference;
// None until the implementation's constructor sets it): a native finder's
// field _fToText; a finder whose class is written in Python gives what it
// holds under that name. Null with an exception set.
PYRT_ENTRY(ValueFinderToText, PyObject *, (PyObject * finder))
// Adds to the set `resolved` the records of the typed-literal record
// `single`, as the literal support `support` does under `ctx`: a
// CLiteralSupport is checked and answered as its Python method does it, any
// other object through its Python method _AddResolvedsForLiteralSingle.
// None, or null with an exception set.
PYRT_ENTRY(AddResolvedsForLiteralSingle, PyObject *,
           (PyObject * support, PyObject *resolved, PyObject *single, PyObject *ctx))

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CLiteralSupport_Type = nullptr;
inline const CLiteralSupport_Table *CLiteralSupport_vtab = nullptr;
inline PyTypeObject *CValueFinder_Type = nullptr;
inline const CValueFinder_Table *CValueFinder_vtab = nullptr;
inline PyTypeObject *CValueFinderImpl_Type = nullptr;
inline const CValueFinderImpl_Table *CValueFinderImpl_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CLiteralSupport", CLiteralSupport, CLiteralSupport_Table,
                      &CLiteralSupport_Type, &CLiteralSupport_vtab),
    PYRT_CLASS_IMPORT("CValueFinder", CValueFinder, CValueFinder_Table, &CValueFinder_Type,
                      &CValueFinder_vtab),
    PYRT_CLASS_IMPORT("CValueFinderImpl", CValueFinderImpl, CValueFinderImpl_Table,
                      &CValueFinderImpl_Type, &CValueFinderImpl_vtab),
    PYRT_CLASS_IMPORT_END};
inline const PyRtImport kEntries[] = {
    PYRT_IMPORT(duvadera::literaleval, ValueFinder),
    PYRT_IMPORT(duvadera::literaleval, ValueFinderToText),
    PYRT_IMPORT(duvadera::literaleval, AddResolvedsForLiteralSingle), PYRT_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.literaleval", kEntries, kClasses, nullptr};

}  // namespace duvadera::literaleval

#endif  // TARV_DUVADERA_LITERALEVAL_H
