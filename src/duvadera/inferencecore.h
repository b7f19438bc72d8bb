// duvadera.inferencecore: the inference core interface CInferenceCore and its
// implementation, the simple-condition evaluator, class details and the typing
// support.
//
// Importers list duvadera::inferencecore::kBinding: it binds the ten published
// classes with their method tables and the entries ParseTextToNode,
// OpenVariantMemo and CloseVariantMemo. Native calls
// of CInferenceCore's eleven operations reach a Python subclass's override;
// trailing defaulted parameters travel in an option struct whose `n` counts the
// ones given (a caller passes a leading part; null gives none).
//
// Slots: objects are PyObject *; results are new references, or null with
// an exception set; flags are int (1, 0, or -1 with an exception set) and
// integers are -1 with an exception set on failure. Trailing parameters
// with defaults travel in the slot's `_opt` record, whose `n` counts the
// ones given (a caller passes a leading part; null passes none). A slot a
// Python subclass may override takes `skip_dispatch` (0 lets it win).
#ifndef TARV_DUVADERA_INFERENCECORE_H
#define TARV_DUVADERA_INFERENCECORE_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

namespace duvadera::resultiterators {
struct CInfoBytesIter;
}  // namespace duvadera::resultiterators

namespace duvadera::inferencecore {

namespace td = tarvbase::disposable;

// What a definedness question counts (five flags, zero false), and what one
// walk over a name's info bytes saw; both passed by reference.
struct IsDefinedOptions {
    int32_t include_used;
    int32_t local_only;
    int32_t pyi_only;
    int32_t include_names;
    int32_t include_type_params;
};
struct IsDefinedLoopData {
    int32_t found;
    int32_t found_in_other_stub;
    int32_t global_seen;
    int32_t import_seen;
    int32_t import_as_name_seen;
    int32_t pyi_only;
    int32_t arg_seen;
};

struct CSimpleConditionEvaluator;
#define INFERENCECORE_CSIMPLECONDITIONEVALUATOR_SLOTS(X)                          \
    X(_destroy_impl, PyObject *, (CSimpleConditionEvaluator * self))              \
    X(EvaluateSimpleCondition, int,                                               \
      (CSimpleConditionEvaluator * self, PyObject * loc, PyObject * scope_name,   \
       PyObject * condition, PyObject * ctx))                                     \
    X(_EvaluateSimpleConditionImpl, int,                                          \
      (CSimpleConditionEvaluator * self, PyObject * loc, PyObject * scope_name,   \
       PyObject * condition, PyObject * ctx))                                     \
    X(_EvalHasattr, PyObject *,                                                   \
      (CSimpleConditionEvaluator * self, PyObject * hasattr_toks, PyObject * loc, \
       PyObject * scope_name, PyObject * ctx))
PYRT_METHOD_TABLE_EXTENDS(CSimpleConditionEvaluator_Table, td::CDisposable_Table,
                          INFERENCECORE_CSIMPLECONDITIONEVALUATOR_SLOTS)
struct CSimpleConditionEvaluator {
    td::CDisposable base;
    PyObject *_fEngine;
    PyObject *_fEvaluationCache;
};

struct CClassDetails;
#define INFERENCECORE_CCLASSDETAILS_SLOTS(X) \
    X(SpecializeSingle, PyObject *, (CClassDetails * self, PyObject * single))
PYRT_METHOD_TABLE(CClassDetails_Table, INFERENCECORE_CCLASSDETAILS_SLOTS)
struct CClassDetails {
    PyObject_HEAD const CClassDetails_Table *vtab;
    int fIsGenericClass;
    int fIsGenericSubClass;
    PyObject *fDefinedScopeName;
    PyObject *fNoSubscriptsDefinedScopeName;
    PyObject *fSubscripts;
    PyObject *fPrimarySingle;
    PyObject *fAllSingles;
    PyObject *fOrderedTypeVars;
    PyObject *fPyiOrderedTypeVars;
    PyObject *fRawTree;
    PyObject *fResolvedBaseList;
    PyObject *fImmediateBaseList;
    PyObject *fAllBaseDetailsList;
    int fFinalized;
    int fAllBasesResolved;
};

struct CTypingGenericSupport;
struct CTypingGenericSupport_IsSpecialForm_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *arg1;
};
struct CTypingGenericSupport_GetSingleForSpecialFormName_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *loc;
};
#define INFERENCECORE_CTYPINGGENERICSUPPORT_SLOTS(X)                                            \
    X(IsSpecialForm, int,                                                                       \
      (CTypingGenericSupport * self, PyObject * arg0,                                           \
       const CTypingGenericSupport_IsSpecialForm_opt *opt))                                     \
    X(GetSingleForSpecialFormName, PyObject *,                                                  \
      (CTypingGenericSupport * self, PyObject * name,                                           \
       const CTypingGenericSupport_GetSingleForSpecialFormName_opt *opt))                       \
    X(GetClassDetailsByName, PyObject *,                                                        \
      (CTypingGenericSupport * self, PyObject * loc, PyObject * cls_name, PyObject * ctx))      \
    X(GetClassDetails, PyObject *,                                                              \
      (CTypingGenericSupport * self, PyObject * single_or_resolved, PyObject * ctx))            \
    X(_PrefixSingleExprForNewScope, PyObject *,                                                 \
      (CTypingGenericSupport * self, PyObject * expr, PyObject * new_default_loc,               \
       PyObject * new_default_scope, PyObject * ctx))                                           \
    X(IsAny, int, (CTypingGenericSupport * self, PyObject * term, PyObject * ctx))              \
    X(IsSpecializedTupleInstanceSingle, int, (CTypingGenericSupport * self, PyObject * single)) \
    X(IsSingleResolvedAny, int,                                                                 \
      (CTypingGenericSupport * self, PyObject * single_r, int can_resolve, PyObject *ctx))      \
    X(GetSpecialFormName, PyObject *,                                                           \
      (CTypingGenericSupport * self, PyObject * single_r, int can_resolve, PyObject *ctx))      \
    X(IsSingleAnyStr, int,                                                                      \
      (CTypingGenericSupport * self, PyObject * single_r, int can_resolve, PyObject *ctx))      \
    X(IsAnything, int, (CTypingGenericSupport * self, PyObject * term, PyObject * ctx))
PYRT_METHOD_TABLE_EXTENDS(CTypingGenericSupport_Table, td::CDisposable_Table,
                          INFERENCECORE_CTYPINGGENERICSUPPORT_SLOTS)
struct CTypingGenericSupport {
    td::CDisposable base;
    PyObject *_fLocCache;
};

struct CInferenceCore;
struct CInferenceCore_NewContext_opt {
    int n;  // how many of the optional arguments below are given
    double end_time;
    int dont_scan;
    PyObject *terms_looked_for;
};
struct CInferenceCore_Resolve_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
};
struct CInferenceCore_GetScopeRecord_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
    int primary_only;
};
struct CInferenceCore_GetLocForNameInImportNamespace_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
};
struct CInferenceCore__SingleResolvedInfo_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *condition;
    int pop_leading;
};
struct CInferenceCore_ReduceResolved_opt {
    int n;  // how many of the optional arguments below are given
    int keep_any;
    int keep_hints;
    PyObject *ctx;
};
struct CInferenceCore_LookupName_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
    int non_none_only;
    int check_for_dummy_variable;
    int pyi_file_only;
};
struct CInferenceCore_SingleIterFromLookupResults_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *kind_filter;
    PyObject *ctx;
    int defined_only;
};
#define INFERENCECORE_CINFERENCECORE_SLOTS(X)                                               \
    X(NewContext, PyObject *,                                                               \
      (CInferenceCore * self, int skip_dispatch, const CInferenceCore_NewContext_opt *opt)) \
    X(Resolve, PyObject *,                                                                  \
      (CInferenceCore * self, PyObject * fully_scoped, int skip_dispatch,                   \
       const CInferenceCore_Resolve_opt *opt))                                              \
    X(GetScopeRecord, PyObject *,                                                           \
      (CInferenceCore * self, PyObject * loc, PyObject * scope_name, int skip_dispatch,     \
       const CInferenceCore_GetScopeRecord_opt *opt))                                       \
    X(GetLocForNameInImportNamespace, PyObject *,                                           \
      (CInferenceCore * self, PyObject * mod_name, PyObject * from_loc, int skip_dispatch,  \
       const CInferenceCore_GetLocForNameInImportNamespace_opt *opt))                       \
    X(_GetInstanceScopeList, PyObject *,                                                    \
      (CInferenceCore * self, PyObject * leaf_loc, PyObject * leaf_scope_name,              \
       PyObject * fallback_leaf_loc, PyObject * ctx, int skip_dispatch))                    \
    X(_SingleResolvedInfo, PyObject *,                                                      \
      (CInferenceCore * self, PyObject * ibytes, PyObject * loc, PyObject * scope_name,     \
       int skip_dispatch, const CInferenceCore__SingleResolvedInfo_opt *opt))               \
    X(_PopPrefixesFromWithinTypeHint, PyObject *,                                           \
      (CInferenceCore * self, PyObject * single, PyObject * ctx, int skip_dispatch))        \
    X(ReduceResolved, PyObject *,                                                           \
      (CInferenceCore * self, PyObject * resolved, int skip_dispatch,                       \
       const CInferenceCore_ReduceResolved_opt *opt))                                       \
    X(_TypeHintForResolved, PyObject *,                                                     \
      (CInferenceCore * self, PyObject * resolved, PyObject * loc, PyObject * scope,        \
       PyObject * ctx, int skip_dispatch))                                                  \
    X(LookupName, PyObject *,                                                               \
      (CInferenceCore * self, PyObject * fully_scoped, int skip_dispatch,                   \
       const CInferenceCore_LookupName_opt *opt))                                           \
    X(SingleIterFromLookupResults, PyObject *,                                              \
      (CInferenceCore * self, PyObject * lookup_results, int skip_dispatch,                 \
       const CInferenceCore_SingleIterFromLookupResults_opt *opt))
PYRT_METHOD_TABLE_EXTENDS(CInferenceCore_Table, td::CDisposable_Table,
                          INFERENCECORE_CINFERENCECORE_SLOTS)
struct CInferenceCore {
    td::CDisposable base;
    PyObject *_fLocCache;
    PyObject *_fSimpleConditionEvaluator;
    PyObject *_fTypingGenericSupport;
    PyObject *fValueFinder;
    PyObject *fLog;
};

struct _CIsDefinedSupport;
#define INFERENCECORE_CISDEFINEDSUPPORT_SLOTS(X)                                               \
    X(_GetInfoFilterIndex, int32_t,                                                            \
      (_CIsDefinedSupport * self, const IsDefinedOptions *options, int completion))            \
    X(_GetInfoFilter, PyObject *,                                                              \
      (_CIsDefinedSupport * self, const IsDefinedOptions *options, PyObject *completion))      \
    X(_BuildInfoFilter, PyObject *,                                                            \
      (_CIsDefinedSupport * self, const IsDefinedOptions *options, PyObject *completion))      \
    X(_IsDefinedInBytes, PyObject *,                                                           \
      (_CIsDefinedSupport * self, PyObject * fully_scoped, PyObject * compound_ibytes,         \
       PyObject * info, const IsDefinedOptions *options, PyObject *ctx))                       \
    X(_IsDefinedFromCompleteLoopData, PyObject *,                                              \
      (_CIsDefinedSupport * self, PyObject * name, PyObject * key, PyObject * first_other_loc, \
       const IsDefinedLoopData *loop_data))                                                    \
    X(_IsDefinedProcessCurrentMatch, PyObject *,                                               \
      (_CIsDefinedSupport * self, PyObject * info_iter, PyObject * own_loc,                    \
       IsDefinedLoopData * loop_data))
PYRT_METHOD_TABLE(_CIsDefinedSupport_Table, INFERENCECORE_CISDEFINEDSUPPORT_SLOTS)
struct _CIsDefinedSupport {
    PyObject_HEAD const _CIsDefinedSupport_Table *vtab;
    PyObject *_fEngine;
    PyObject *_fLocCache;
    PyObject *_fInfoFilterList;
};

struct CClassDetailsImpl;
struct CClassDetailsImpl__SpecializeWithGivenSubscripts_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *subscripts;
};
struct CClassDetailsImpl__SpecializeScopeName_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *subscripts;
};
#define INFERENCECORE_CCLASSDETAILSIMPL_SLOTS(X)                                                  \
    X(_SetOrderedTypeVars, PyObject *,                                                            \
      (CClassDetailsImpl * self, PyObject * ordered_type_vars, PyObject * pyi_ordered_type_vars)) \
    X(_SetIsGenericClass, PyObject *,                                                             \
      (CClassDetailsImpl * self, int is_generic_class, int is_generic_sub_class))                 \
    X(_SetImmediateBaseClassList, PyObject *,                                                     \
      (CClassDetailsImpl * self, PyObject * immediate_base_list))                                 \
    X(_SetAllBaseDetailsList, PyObject *,                                                         \
      (CClassDetailsImpl * self, PyObject * all_base_details_list))                               \
    X(_Finalize, PyObject *, (CClassDetailsImpl * self))                                          \
    X(_FindMatchingDetails, PyObject *,                                                           \
      (CClassDetailsImpl * self, PyObject * loc, PyObject * cls_name, int no_subscript_match))    \
    X(_NameMatches, int,                                                                          \
      (CClassDetailsImpl * self, PyObject * loc, PyObject * cls_name, int no_subscript_match))    \
    X(Specialize, PyObject *, (CClassDetailsImpl * self, PyObject * subscripts))                  \
    X(_SpecializeWithGivenSubscripts, PyObject *,                                                 \
      (CClassDetailsImpl * self, PyObject * single,                                               \
       const CClassDetailsImpl__SpecializeWithGivenSubscripts_opt *opt))                          \
    X(_SpecializeScopeName, PyObject *,                                                           \
      (CClassDetailsImpl * self, PyObject * loc, PyObject * scope_name,                           \
       const CClassDetailsImpl__SpecializeScopeName_opt *opt))                                    \
    X(_GetTypeVarSubstitionDict, PyObject *,                                                      \
      (CClassDetailsImpl * self, int from_pyi, PyObject *subscripts))                             \
    X(_BuildTypeVarSubstitionDict, PyObject *,                                                    \
      (CClassDetailsImpl * self, int from_pyi, PyObject *subscripts))
PYRT_METHOD_TABLE_EXTENDS(CClassDetailsImpl_Table, CClassDetails_Table,
                          INFERENCECORE_CCLASSDETAILSIMPL_SLOTS)
struct CClassDetailsImpl {
    CClassDetails base;
    PyObject *_fTypeVarSubstitutionDict;
    PyObject *_fPyiTypeVarSubstitutionDict;
    PyObject *_fTypingSupportImpl;
    PyObject *_fLocCache;
};

struct _CTypingGenericSupportImpl;
struct _CTypingGenericSupportImpl_SpecializeDefSingle_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *def_unpacked;
    PyObject *specialized_defined_name;
};
#define INFERENCECORE_CTYPINGGENERICSUPPORTIMPL_SLOTS(X)                                           \
    X(IsGenericClass, int, (_CTypingGenericSupportImpl * self, PyObject * cls_single))             \
    X(IsTypingPyiDummyVariable, int,                                                               \
      (_CTypingGenericSupportImpl * self, PyObject * resolved_name, PyObject * compound_ibytes,    \
       PyObject * ctx))                                                                            \
    X(_FindOrderedTypeVars, PyObject *,                                                            \
      (_CTypingGenericSupportImpl * self, PyObject * generic_best_info, PyObject * ctx))           \
    X(IsTypeVar, int, (_CTypingGenericSupportImpl * self, PyObject * term, PyObject * ctx))        \
    X(DoesSingleAllowAnything, int, (_CTypingGenericSupportImpl * self, PyObject * single))        \
    X(_GetBaseNameList, PyObject *,                                                                \
      (_CTypingGenericSupportImpl * self, PyObject * leaf_cls, PyObject * ctx))                    \
    X(GetClassDetailsSet, PyObject *,                                                              \
      (_CTypingGenericSupportImpl * self, PyObject * resolved, PyObject * ctx))                    \
    X(RemoveRedundantSingles, PyObject *,                                                          \
      (_CTypingGenericSupportImpl * self, PyObject * resolved))                                    \
    X(GetClassDetailsForInstance, PyObject *,                                                      \
      (_CTypingGenericSupportImpl * self, PyObject * resolved, PyObject * ctx))                    \
    X(GetClassDetailsSetForInstances, PyObject *,                                                  \
      (_CTypingGenericSupportImpl * self, PyObject * resolved, PyObject * ctx))                    \
    X(_FindAllClsOrDefSingles, PyObject *,                                                         \
      (_CTypingGenericSupportImpl * self, PyObject * loc, PyObject * defined_scope_name,           \
       PyObject * kind, PyObject * ctx))                                                           \
    X(GetClassDetails, PyObject *,                                                                 \
      (_CTypingGenericSupportImpl * self, PyObject * single_or_resolved, PyObject * ctx))          \
    X(GetClassDetailsByName, PyObject *,                                                           \
      (_CTypingGenericSupportImpl * self, PyObject * loc, PyObject * cls_name, PyObject * ctx))    \
    X(_FindImmediateBaseList, PyObject *,                                                          \
      (_CTypingGenericSupportImpl * self, PyObject * partial_details, PyObject * ctx))             \
    X(_FindSingleImmediateBase, PyObject *,                                                        \
      (_CTypingGenericSupportImpl * self, PyObject * term, PyObject * ctx))                        \
    X(_AreAllSubscriptsTypeVars, int,                                                              \
      (_CTypingGenericSupportImpl * self, PyObject * get_item_trailer, PyObject * non_typevars,    \
       PyObject * typevars, PyObject * ctx))                                                       \
    X(_PrefixSubscripts, PyObject *,                                                               \
      (_CTypingGenericSupportImpl * self, PyObject * trailer, PyObject * before_loc,               \
       PyObject * before_scope, PyObject * ctx))                                                   \
    X(SpecializeDefSingle, PyObject *,                                                             \
      (_CTypingGenericSupportImpl * self, PyObject * def_single, PyObject * sub_dict,              \
       const _CTypingGenericSupportImpl_SpecializeDefSingle_opt *opt))                             \
    X(ResolveTypingGetItem, PyObject *,                                                            \
      (_CTypingGenericSupportImpl * self, PyObject * base_resolved, PyObject * part,               \
       PyObject * ctx))                                                                            \
    X(_ResolveGetItemForSpecialForm, PyObject *,                                                   \
      (_CTypingGenericSupportImpl * self, PyObject * special_form_name,                            \
       PyObject * getitem_trailer, PyObject * loc, PyObject * scope, PyObject * ctx))              \
    X(IsSpecialFormHintSingle, int, (_CTypingGenericSupportImpl * self, PyObject * single))        \
    X(IsSpecialFormName, int,                                                                      \
      (_CTypingGenericSupportImpl * self, PyObject * loc, PyObject * name))                        \
    X(_ResolveEachSubscript, PyObject *,                                                           \
      (_CTypingGenericSupportImpl * self, PyObject * subscripts, PyObject * loc, PyObject * scope, \
       PyObject * ctx))                                                                            \
    X(ExpandSpecialForm, PyObject *,                                                               \
      (_CTypingGenericSupportImpl * self, PyObject * single, PyObject * ctx))                      \
    X(GetSpecialFormInfo, PyObject *,                                                              \
      (_CTypingGenericSupportImpl * self, PyObject * loc, PyObject * scope_name))                  \
    X(_GetTypeVarCanstructorGeneratedHintArgs, PyObject *,                                         \
      (_CTypingGenericSupportImpl * self, PyObject * single_r))                                    \
    X(_GetNameFromTypeVarConstructorHint, PyObject *,                                              \
      (_CTypingGenericSupportImpl * self, PyObject * single_r))                                    \
    X(GetResolvedForTypingPrimitiveCall, PyObject *,                                               \
      (_CTypingGenericSupportImpl * self, PyObject * call_info, PyObject * trailer,                \
       PyObject * loc, PyObject * scope, PyObject * ctx))
PYRT_METHOD_TABLE_EXTENDS(_CTypingGenericSupportImpl_Table, CTypingGenericSupport_Table,
                          INFERENCECORE_CTYPINGGENERICSUPPORTIMPL_SLOTS)
struct _CTypingGenericSupportImpl {
    CTypingGenericSupport base;
    PyObject *_fEngine;
    PyObject *_fAnalysisFactory;
    PyObject *_fInfoCache;
    PyObject *_fClassDetailsCache;
    PyObject *_fBuiltinNames;
    PyObject *_fSpecialFormNames;
};

struct _CCallableMatchData;
struct _CCallableMatchData {
    PyObject_HEAD PyObject *invoke_arg_list;
    PyObject *invoke_kw_dict;
    int invoke_args_unparsable;
    PyObject *value_list_for_invoke_arg;
    PyObject *resolved_for_invoke_arg;
    PyObject *typevar_bindings_for_overload;
};

struct _CCallableSupport;
struct _CCallableSupport__MatchSingleArg_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
};
#define INFERENCECORE_CCALLABLESUPPORT_SLOTS(X)                                                    \
    X(FindMatchingCallables, PyObject *,                                                           \
      (_CCallableSupport * self, PyObject * base_resolved, PyObject * trailer,                     \
       int mismatch_type_ok, PyObject *ctx))                                                       \
    X(FindOverloadGroups, PyObject *,                                                              \
      (_CCallableSupport * self, PyObject * callables, PyObject * ctx))                            \
    X(_GetOverloadGroup, PyObject *,                                                               \
      (_CCallableSupport * self, PyObject * single_seq, PyObject * ctx))                           \
    X(_GetIndexFromDefSingle, Py_ssize_t, (_CCallableSupport * self, PyObject * single))           \
    X(_AddPyiDefinedMethods, PyObject *,                                                           \
      (_CCallableSupport * self, PyObject * def_single, PyObject * all_singles, PyObject * ctx))   \
    X(_OverloadForPrimaryDef, PyObject *,                                                          \
      (_CCallableSupport * self, PyObject * def_single, PyObject * ctx))                           \
    X(_OverloadForPerFileDef, PyObject *,                                                          \
      (_CCallableSupport * self, PyObject * def_single, PyObject * ctx))                           \
    X(_AnyBuiltinSliceInResolved, int,                                                             \
      (_CCallableSupport * self, PyObject * resolved, int find_class, int find_instance))          \
    X(_ParseInvokeArgs, PyObject *,                                                                \
      (_CCallableSupport * self, PyObject * invoke_args, PyObject * match_data, PyObject * ctx))   \
    X(_FindMatchingFromOverloadGroup, PyObject *,                                                  \
      (_CCallableSupport * self, PyObject * overload_group, PyObject * trailer,                    \
       int for_return_value, PyObject *ctx))                                                       \
    X(_FindMatchingTwoPlusOverloads, PyObject *,                                                   \
      (_CCallableSupport * self, PyObject * overload_group, PyObject * trailer,                    \
       int for_return_value, PyObject *ctx))                                                       \
    X(_SpecializeDefsIfNeeded, PyObject *,                                                         \
      (_CCallableSupport * self, PyObject * overload_list, PyObject * trailer,                     \
       PyObject * match_data, PyObject * ctx))                                                     \
    X(GetUnpackedDefInfo, PyObject *, (_CCallableSupport * self, PyObject * call_info))            \
    X(_ArgListMatchOverload, PyObject *,                                                           \
      (_CCallableSupport * self, PyObject * overload, PyObject * match_data, int mismatch_type_ok, \
       PyObject *new_typevar_bindings, PyObject *ctx))                                             \
    X(_MatchSingleArg, PyObject *,                                                                 \
      (_CCallableSupport * self, PyObject * invoke_arg, PyObject * overload,                       \
       PyObject * overload_arg, PyObject * match_data, int mismatch_type_ok,                       \
       PyObject *new_typevar_bindings, const _CCallableSupport__MatchSingleArg_opt *opt))          \
    X(_FindIsInstanceMatches, PyObject *,                                                          \
      (_CCallableSupport * self, PyObject * value_resolved, PyObject * hint_resolved,              \
       PyObject * ctx))                                                                            \
    X(__AddMatchingDetails, PyObject *,                                                            \
      (_CCallableSupport * self, PyObject * cls_details, PyObject * to_match_with_set,             \
       PyObject * matching_set))                                                                   \
    X(_FindTypeVars, PyObject *, (_CCallableSupport * self, PyObject * hint_term, PyObject * ctx)) \
    X(_GetInvokeArgValueList, PyObject *,                                                          \
      (_CCallableSupport * self, PyObject * invoke_arg, PyObject * match_data, PyObject * ctx))    \
    X(_ResolveInvokeArg, PyObject *,                                                               \
      (_CCallableSupport * self, PyObject * invoke_arg, PyObject * match_data, PyObject * ctx))
PYRT_METHOD_TABLE_EXTENDS(_CCallableSupport_Table, td::CDisposable_Table,
                          INFERENCECORE_CCALLABLESUPPORT_SLOTS)
struct _CCallableSupport {
    td::CDisposable base;
    PyObject *_fEngine;
    PyObject *_fTypingSupportImpl;
    PyObject *_fLocCache;
    PyObject *_fOverloadGroupCache;
};

struct CInferenceCoreImpl;
struct CInferenceCoreImpl_ResolveInImportNamespace_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
};
struct CInferenceCoreImpl__LookupMultiPartName_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
    int non_none_only;
    int check_for_dummy_variable;
    int pyi_file_only;
};
struct CInferenceCoreImpl__LookupSinglePartName_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ctx;
    int non_none_only;
    int check_for_dummy_variable;
    int pyi_file_only;
};
struct CInferenceCoreImpl_ScopeRecordIter_opt {
    int n;  // how many of the optional arguments below are given
    int leaf_only;
    int include_builtins;
    PyObject *ctx;
};
struct CInferenceCoreImpl_SingleResolvedIter_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *prefix_filter;
    PyObject *ctx;
};
struct CInferenceCoreImpl__ResolveTypeHintTerm_opt {
    int n;  // how many of the optional arguments below are given
    PyObject *ignore_set;
};
struct CInferenceCoreImpl_GetDefsInvokedWhenCalled_opt {
    int n;  // how many of the optional arguments below are given
    int include_base_object;
    PyObject *ctx;
};
#define INFERENCECORE_CINFERENCECOREIMPL_SLOTS(X)                                                  \
    X(ResolveInImportNamespace, PyObject *,                                                        \
      (CInferenceCoreImpl * self, PyObject * loc, PyObject * dotted_name, int last_is_attrib,      \
       const CInferenceCoreImpl_ResolveInImportNamespace_opt *opt))                                \
    X(_UnwrapTermAndPopPrefixes, PyObject *, (CInferenceCoreImpl * self, PyObject * term))         \
    X(_ResolveImpl, PyObject *,                                                                    \
      (CInferenceCoreImpl * self, PyObject * fully_scoped, PyObject * ctx))                        \
    X(_ResolveInitialPart, PyObject *,                                                             \
      (CInferenceCoreImpl * self, PyObject * part, PyObject * ctx))                                \
    X(_ResolveGetItem, PyObject *,                                                                 \
      (CInferenceCoreImpl * self, PyObject * base_resolved, PyObject * part, PyObject * ctx))      \
    X(_ResolveIterItem, PyObject *,                                                                \
      (CInferenceCoreImpl * self, PyObject * base_resolved, PyObject * ctx))                       \
    X(_ResolveGetAttr, PyObject *,                                                                 \
      (CInferenceCoreImpl * self, PyObject * base_found, PyObject * part, PyObject * ctx))         \
    X(_ResolveCall, PyObject *,                                                                    \
      (CInferenceCoreImpl * self, PyObject * base_resolved, PyObject * trailer, PyObject * ctx))   \
    X(_ResolveSingleCallable, PyObject *,                                                          \
      (CInferenceCoreImpl * self, PyObject * call_info, PyObject * trailer, PyObject * ctx))       \
    X(_ResolvePossibleUnionTypeHint, PyObject *,                                                   \
      (CInferenceCoreImpl * self, PyObject * fully_scoped, PyObject * ctx))                        \
    X(IsStdlibModule, int, (CInferenceCoreImpl * self, PyObject * loc, PyObject * name))           \
    X(_IsNameBuiltin, int,                                                                         \
      (CInferenceCoreImpl * self, PyObject * builtin_name, PyObject * loc, PyObject * scope_name,  \
       PyObject * ctx))                                                                            \
    X(_ResolveUsingLookupName, PyObject *,                                                         \
      (CInferenceCoreImpl * self, PyObject * term, PyObject * ctx))                                \
    X(_AddResolvedsForPlainEquiv, PyObject *,                                                      \
      (CInferenceCoreImpl * self, PyObject * resolved, PyObject * single, int as_attrib,           \
       PyObject *ctx))                                                                             \
    X(_AddResolvedsForExpressionEquiv, PyObject *,                                                 \
      (CInferenceCoreImpl * self, PyObject * resolved, PyObject * single, PyObject * ctx))         \
    X(_AddResolvedsForNode, PyObject *,                                                            \
      (CInferenceCoreImpl * self, PyObject * resolved, PyObject * node, PyObject * loc,            \
       PyObject * scope, PyObject * ctx))                                                          \
    X(_AddResolvedsForOperatorExpressionNode, PyObject *,                                          \
      (CInferenceCoreImpl * self, PyObject * resolved, PyObject * op_node, PyObject * loc,         \
       PyObject * scope, PyObject * ctx))                                                          \
    X(_FindResolvedForOrTypingUnionExpr, PyObject *,                                               \
      (CInferenceCoreImpl * self, PyObject * op_node, PyObject * loc, PyObject * scope,            \
       PyObject * ctx))                                                                            \
    X(_FindResolvedForUnaryOperator, PyObject *,                                                   \
      (CInferenceCoreImpl * self, PyObject * op_str, PyObject * term_node, PyObject * loc,         \
       PyObject * scope, PyObject * ctx))                                                          \
    X(_FindResolvedsForSlotResult, PyObject *,                                                     \
      (CInferenceCoreImpl * self, PyObject * exp_resolved, PyObject * slot_str,                    \
       PyObject * arg_value_node, PyObject * ctx))                                                 \
    X(_AddResolvedsForDefInfoBytes, PyObject *,                                                    \
      (CInferenceCoreImpl * self, PyObject * resolved, PyObject * single, int as_attrib,           \
       PyObject *scope_name, PyObject *ctx))                                                       \
    X(_AddResolvedsForClassInfoBytes, PyObject *,                                                  \
      (CInferenceCoreImpl * self, PyObject * resolved, PyObject * single, PyObject * ctx))         \
    X(_AddResolvedsForTypeHint, PyObject *,                                                        \
      (CInferenceCoreImpl * self, PyObject * resolved, PyObject * single, PyObject * ctx))         \
    X(_FindConstructorOfInstance, PyObject *,                                                      \
      (CInferenceCoreImpl * self, PyObject * inst_r, PyObject * step_seq, PyObject * parent_term)) \
    X(_AddResolvedsForProperty, int,                                                               \
      (CInferenceCoreImpl * self, PyObject * resolved, PyObject * single, PyObject * ctx))         \
    X(IsSingleResolvedProperty, int,                                                               \
      (CInferenceCoreImpl * self, PyObject * single, PyObject * ctx))                              \
    X(_ResolveInstanceName, PyObject *,                                                            \
      (CInferenceCoreImpl * self, PyObject * fully_scoped, PyObject * ctx))                        \
    X(_LookupMultiPartName, PyObject *,                                                            \
      (CInferenceCoreImpl * self, PyObject * term, Py_ssize_t last_dot_pos,                        \
       const CInferenceCoreImpl__LookupMultiPartName_opt *opt))                                    \
    X(_LookupSinglePartName, PyObject *,                                                           \
      (CInferenceCoreImpl * self, PyObject * fully_scoped,                                         \
       const CInferenceCoreImpl__LookupSinglePartName_opt *opt))                                   \
    X(_BuildInstanceScopeList, PyObject *,                                                         \
      (CInferenceCoreImpl * self, PyObject * leaf_loc, PyObject * leaf_scope_name,                 \
       PyObject * fallback_leaf_loc, PyObject * ctx))                                              \
    X(ScopeRecordIter, PyObject *,                                                                 \
      (CInferenceCoreImpl * self, PyObject * leaf_loc, PyObject * leaf_scope_name, int for_attrib, \
       const CInferenceCoreImpl_ScopeRecordIter_opt *opt))                                         \
    X(_IsSingleNameToLookup, int, (CInferenceCoreImpl * self, PyObject * name))                    \
    X(__LookupInSingleScope, PyObject *,                                                           \
      (CInferenceCoreImpl * self, PyObject * fully_scoped, PyObject * info,                        \
       PyObject * secondary_file_loc, int inst_leaf, IsDefinedOptions *options, PyObject *ctx))    \
    X(__LookupResultsFromInstInfoBytes, PyObject *,                                                \
      (CInferenceCoreImpl * self, PyObject * info, PyObject * name, PyObject * inst_equivs,        \
       PyObject * match_loc, PyObject * secondary_file_loc, PyObject * ctx))                       \
    X(SingleResolvedIter, PyObject *,                                                              \
      (CInferenceCoreImpl * self, PyObject * compound_ibytes, PyObject * default_loc,              \
       PyObject * default_scope, const CInferenceCoreImpl_SingleResolvedIter_opt *opt))            \
    X(GetIsDef, int, (CInferenceCoreImpl * self, PyObject * loc, PyObject * name, PyObject * ctx)) \
    X(_IsDefinedInBytes, PyObject *,                                                               \
      (CInferenceCoreImpl * self, PyObject * fully_scoped, PyObject * compound_ibytes,             \
       PyObject * info, const IsDefinedOptions *options, PyObject *ctx))                           \
    X(_GetClassNameOfClassOrInstance, PyObject *, (CInferenceCoreImpl * self, PyObject * single))  \
    X(_ExpandAnyStrInResolved, PyObject *,                                                         \
      (CInferenceCoreImpl * self, PyObject * resolved, PyObject * ctx))                            \
    X(_ReplaceTypingConstructs, PyObject *,                                                        \
      (CInferenceCoreImpl * self, PyObject * resolved, PyObject * ctx))                            \
    X(_ResolveTypeHintTerm, PyObject *,                                                            \
      (CInferenceCoreImpl * self, PyObject * hint_term, PyObject * ctx,                            \
       const CInferenceCoreImpl__ResolveTypeHintTerm_opt *opt))                                    \
    X(GetDefsInvokedWhenCalled, PyObject *,                                                        \
      (CInferenceCoreImpl * self, PyObject * obj_resolved,                                         \
       const CInferenceCoreImpl_GetDefsInvokedWhenCalled_opt *opt))
PYRT_METHOD_TABLE_EXTENDS(CInferenceCoreImpl_Table, CInferenceCore_Table,
                          INFERENCECORE_CINFERENCECOREIMPL_SLOTS)
struct CInferenceCoreImpl {
    CInferenceCore base;
    PyObject *_fAnalysisFactory;
    PyObject *_fInfoCache;
    PyObject *_fPyEngine;
    PyObject *_fIsDefinedSupport;
    PyObject *_fTypingSupportImpl;
    PyObject *_fCallableSupport;
    PyObject *_fLiteralSupport;
    PyObject *_fSpecialCasedTypesSupport;
    PyObject *_fResolvedCache;
    PyObject *_fInstanceScopeListCache;
    PyObject *_fBuiltinLocs;
    PyObject *_fPrimaryBuiltinLoc;
    PyObject *_fPrimaryLocForImportName;
    int _fDbgLogCacheMisses;
    int _fDbgSaveAllTermsResolved;
    PyObject *_fDbgTermsResolved;
    Py_ssize_t _fResolveCount;
    Py_ssize_t _fIncompleteResolveCount;
    Py_ssize_t _fResolveImplCount;
};

PYRT_ENTRY(ParseTextToNode, PyObject *, (PyObject * text))
// While an opened memo lives, the typing support's _FindAllClsOrDefSingles
// asked under `ctx` looks each name up once, so a search that asks for every
// variant of a name in turn (an overload group, a call's keyword names)
// costs time linear in the variants. `ctx` must stay one live context for the
// memo's life. Null, without an error, for a ctx that is not a context (no
// memo then); null with an error on failure. Memos close innermost first
// (VariantMemoScope, below, keeps the order).
PYRT_ENTRY(OpenVariantMemo, void *, (PyObject * ctx))
PYRT_ENTRY(CloseVariantMemo, void, (void *memo))
// Whether `base`, one of the bases of the class `details`, lends it its
// attributes: any base but one of the typing module's own generic classes
// (Generic, Protocol and the like), and those only where a class of the
// hierarchy outside the stubs and the standard library names one as a base.
// `*hierarchy_lends` starts at -1 and keeps the hierarchy's answer from one
// base of the class to the next. 1, 0, or -1 with an error.
PYRT_ENTRY(BaseLendsAttributes, int,
           (PyObject * details, PyObject *base, PyObject *loc_cache, int *hierarchy_lends))

// What a module-level name's entries say about it, gathered entry by entry
// (NoteStubNameUse), for the test whether a stub keeps the name to itself
// (KeptInStub). Lookup and completion both ask it, so that what one finds
// from outside a stub the other offers.
struct StubNameUse {
    bool import_seen = false;          // "import m" or "from m import x"
    bool import_as_name_seen = false;  // an import-as-name entry
    bool import_same_name = false;     // an import of something spelled as the name
    bool from_import_seen = false;     // "from m import x"
    bool value_set = false;            // a plain set entry: assigned a value
    bool function = false;             // a def entry
};
// Notes in `*use` the entry the iterator stands on, of kind letter `kind`,
// when it lies in a stub (`loc_cache` tells): the entries a record holds of
// its module's source say nothing of what the stub exports (an installed
// package's __init__.pyi, whose record holds the entries of the __init__.py
// beside it, declares as "def f" what the source imports from a submodule).
// 0, or -1 with an error.
PYRT_ENTRY(NoteStubNameUse, int,
           (resultiterators::CInfoBytesIter * it, int kind, PyObject *name, PyObject *loc_cache,
            StubNameUse *use))
// Whether the record of scope `for_scope` of `for_loc`, a stub's module
// scope, keeps the name to itself, seen from outside the stub: a name it
// imports other than as "import m as m" or "from p import x as x"; a
// semi-private name it takes from another module even so (socket's
// "_Address as _Address": the runtime module imports no such helper); a
// semi-private name it assigns a value or a class (type variables, aliases,
// helper protocols) rather than declaring a function or an annotated
// variable, which stand for what the runtime module holds; the builtins
// stub's "function" and "ellipsis". 1, 0, or -1 with an error.
PYRT_ENTRY(KeptInStub, int,
           (PyObject * loc_cache, PyObject *for_loc, PyObject *for_scope, PyObject *name,
            const StubNameUse *use))

// How a def reached as an attribute takes its first parameter, by what its
// decorators resolve to in the scope around the def (an alias of the
// builtins' class and @builtins.staticmethod count, a project function of
// that name does not).
inline constexpr int kClassMethodBinding = 1;   // bound to the class, also through it
inline constexpr int kStaticMethodBinding = 0;  // nothing binds it
inline constexpr int kPlainMethodBinding = -1;  // any other def
// The binding of the def record `single` resolved by `engine` (the
// CInferenceCoreImpl) under `ctx`: one of the three, or -2 with an error.
PYRT_ENTRY(DecoratedMethodBinding, int, (PyObject * engine, PyObject *single, PyObject *ctx))
// The cache of `engine` (borrowed) that keeps, beside Resolve's answers,
// what the family derives from records on every lookup, under keys that no
// resolved term is (tuples): such entries drop with the scopes they read and
// with ClearAllCaches. Null, without an error, for an engine that is not
// the native core.
PYRT_ENTRY(DerivedResultCache, PyObject *, (PyObject * engine))
// The typing support `engine` hands its partners (new reference; None when
// it has none): a native core's interface field _fTypingGenericSupport,
// the very object the implementation keeps as its own typing support; an
// engine whose class is written in Python (a subclass or a stand-in) gives
// what it holds under that name. Null with an exception set.
PYRT_ENTRY(EngineTypingSupport, PyObject *, (PyObject * engine))
// The location cache of `engine` (new reference; None when it has none),
// read as EngineTypingSupport reads the typing support: the interface field
// _fLocCache. Null with an exception set.
PYRT_ENTRY(EngineLocationCache, PyObject *, (PyObject * engine))
// The literal support and the special-cased types support of `engine`
// (new references), read as EngineTypingSupport reads the typing support,
// from a native core implementation's fields _fLiteralSupport and
// _fSpecialCasedTypesSupport. Null with an exception set.
PYRT_ENTRY(EngineLiteralSupport, PyObject *, (PyObject * engine))
PYRT_ENTRY(EngineSpecialCasedTypesSupport, PyObject *, (PyObject * engine))
// The records of every definition of the class or def `single` (a
// CSingleResolvedInfo) in its module's primary and secondary files, as
// `engine` (the CInferenceCoreImpl) resolves them under `ctx`: a new list,
// an exact match of the record's own file and defined scope name first.
// Null with an exception set.
PYRT_ENTRY(ClsOrDefDefinitions, PyObject *, (PyObject * engine, PyObject *single, PyObject *ctx))
// The operations partners ask of the typing support `typing` and of the
// core `engine`, with the arguments their Python methods take: a
// _CTypingGenericSupportImpl or a CInferenceCoreImpl is checked and answered
// as its Python method does it; any other object (one written in Python)
// through its method of the name given. Null with an exception set.
//   _PrefixSubscripts: the subscript trailer `trailer` rewritten so that it
//   resolves from `loc` and `scope` (a new str).
PYRT_ENTRY(PrefixSubscripts, PyObject *,
           (PyObject * typing, PyObject *trailer, PyObject *loc, PyObject *scope, PyObject *ctx))
//   _ResolveGetItemForSpecialForm: the records of the special form `name`
//   subscripted with `trailer`, at `loc` and `scope` (a new set).
PYRT_ENTRY(ResolveGetItemForSpecialForm, PyObject *,
           (PyObject * typing, PyObject *name, PyObject *trailer, PyObject *loc, PyObject *scope,
            PyObject *ctx))
//   _ResolveTypeHintTerm: the class and instance records the hint
//   `hint_term` (a CFullyScopedName) denotes (a new set).
PYRT_ENTRY(ResolveTypeHintTerm, PyObject *, (PyObject * engine, PyObject *hint_term, PyObject *ctx))
//   _AddResolvedsForProperty: whether the record `single` is a property,
//   its getter's values then added to the set `resolved`: 1, 0, or -1.
PYRT_ENTRY(AddResolvedsForProperty, int,
           (PyObject * engine, PyObject *resolved, PyObject *single, PyObject *ctx))
// Whether the class `cls_name` of `loc` (compared without subscripts) is a
// base of the class of `details` (a CClassDetailsImpl) other than the class
// itself: 1, 0, or -1 with an error.
PYRT_ENTRY(IsBaseClassOf, int, (PyObject * details, PyObject *loc, PyObject *cls_name))

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CSimpleConditionEvaluator_Type = nullptr;
inline const CSimpleConditionEvaluator_Table *CSimpleConditionEvaluator_vtab = nullptr;
inline PyTypeObject *CClassDetails_Type = nullptr;
inline const CClassDetails_Table *CClassDetails_vtab = nullptr;
inline PyTypeObject *CTypingGenericSupport_Type = nullptr;
inline const CTypingGenericSupport_Table *CTypingGenericSupport_vtab = nullptr;
inline PyTypeObject *CInferenceCore_Type = nullptr;
inline const CInferenceCore_Table *CInferenceCore_vtab = nullptr;
inline PyTypeObject *_CIsDefinedSupport_Type = nullptr;
inline const _CIsDefinedSupport_Table *_CIsDefinedSupport_vtab = nullptr;
inline PyTypeObject *CClassDetailsImpl_Type = nullptr;
inline const CClassDetailsImpl_Table *CClassDetailsImpl_vtab = nullptr;
inline PyTypeObject *_CTypingGenericSupportImpl_Type = nullptr;
inline const _CTypingGenericSupportImpl_Table *_CTypingGenericSupportImpl_vtab = nullptr;
inline PyTypeObject *_CCallableMatchData_Type = nullptr;
inline PyTypeObject *_CCallableSupport_Type = nullptr;
inline const _CCallableSupport_Table *_CCallableSupport_vtab = nullptr;
inline PyTypeObject *CInferenceCoreImpl_Type = nullptr;
inline const CInferenceCoreImpl_Table *CInferenceCoreImpl_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CSimpleConditionEvaluator", CSimpleConditionEvaluator,
                      CSimpleConditionEvaluator_Table, &CSimpleConditionEvaluator_Type,
                      &CSimpleConditionEvaluator_vtab),
    PYRT_CLASS_IMPORT("CClassDetails", CClassDetails, CClassDetails_Table, &CClassDetails_Type,
                      &CClassDetails_vtab),
    PYRT_CLASS_IMPORT("CTypingGenericSupport", CTypingGenericSupport, CTypingGenericSupport_Table,
                      &CTypingGenericSupport_Type, &CTypingGenericSupport_vtab),
    PYRT_CLASS_IMPORT("CInferenceCore", CInferenceCore, CInferenceCore_Table, &CInferenceCore_Type,
                      &CInferenceCore_vtab),
    PYRT_CLASS_IMPORT("_CIsDefinedSupport", _CIsDefinedSupport, _CIsDefinedSupport_Table,
                      &_CIsDefinedSupport_Type, &_CIsDefinedSupport_vtab),
    PYRT_CLASS_IMPORT("CClassDetailsImpl", CClassDetailsImpl, CClassDetailsImpl_Table,
                      &CClassDetailsImpl_Type, &CClassDetailsImpl_vtab),
    PYRT_CLASS_IMPORT("_CTypingGenericSupportImpl", _CTypingGenericSupportImpl,
                      _CTypingGenericSupportImpl_Table, &_CTypingGenericSupportImpl_Type,
                      &_CTypingGenericSupportImpl_vtab),
    PYRT_CLASS_IMPORT("_CCallableSupport", _CCallableSupport, _CCallableSupport_Table,
                      &_CCallableSupport_Type, &_CCallableSupport_vtab),
    PYRT_CLASS_IMPORT("CInferenceCoreImpl", CInferenceCoreImpl, CInferenceCoreImpl_Table,
                      &CInferenceCoreImpl_Type, &CInferenceCoreImpl_vtab),
    PYRT_CLASS_IMPORT_END};
inline const PyRtImport kEntries[] = {
    PYRT_IMPORT(duvadera::inferencecore, ParseTextToNode),
    PYRT_IMPORT(duvadera::inferencecore, OpenVariantMemo),
    PYRT_IMPORT(duvadera::inferencecore, CloseVariantMemo),
    PYRT_IMPORT(duvadera::inferencecore, BaseLendsAttributes),
    PYRT_IMPORT(duvadera::inferencecore, NoteStubNameUse),
    PYRT_IMPORT(duvadera::inferencecore, KeptInStub),
    PYRT_IMPORT(duvadera::inferencecore, DecoratedMethodBinding),
    PYRT_IMPORT(duvadera::inferencecore, DerivedResultCache),
    PYRT_IMPORT(duvadera::inferencecore, IsBaseClassOf),
    PYRT_IMPORT(duvadera::inferencecore, EngineTypingSupport),
    PYRT_IMPORT(duvadera::inferencecore, EngineLocationCache),
    PYRT_IMPORT(duvadera::inferencecore, EngineLiteralSupport),
    PYRT_IMPORT(duvadera::inferencecore, EngineSpecialCasedTypesSupport),
    PYRT_IMPORT(duvadera::inferencecore, ClsOrDefDefinitions),
    PYRT_IMPORT(duvadera::inferencecore, PrefixSubscripts),
    PYRT_IMPORT(duvadera::inferencecore, ResolveGetItemForSpecialForm),
    PYRT_IMPORT(duvadera::inferencecore, ResolveTypeHintTerm),
    PYRT_IMPORT(duvadera::inferencecore, AddResolvedsForProperty),
    PYRT_IMPORT_END};
// A variant memo open for the object's life (for importers: the entries are
// bound by kBinding). failed() tells an error apart from "no memo".
class VariantMemoScope {
  public:
    explicit VariantMemoScope(PyObject *ctx) : memo_(OpenVariantMemo(ctx)) {}
    ~VariantMemoScope() {
        if (memo_) CloseVariantMemo(memo_);
    }
    VariantMemoScope(const VariantMemoScope &) = delete;
    VariantMemoScope &operator=(const VariantMemoScope &) = delete;
    bool failed() const { return !memo_ && PyErr_Occurred(); }

  private:
    void *memo_;
};

// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.inferencecore", kEntries, kClasses, nullptr};

}  // namespace duvadera::inferencecore

#endif  // TARV_DUVADERA_INFERENCECORE_H
