// duvadera.symboldata: the info-bytes syntax (kind prefixes and letters,
// leading prefixes, compound infos, the URL and string-literal codecs, scope
// names, non-nested scanning of info text) and the records built on it
// (CSingleResolvedInfo, CFullyScopedName, CLocationCache, CDefInfo,
// CArgTextInfo, CInfoBytesBuilder, CKindFilter).
//
// Interface for the modules that bind duvadera.symboldata at import: the
// exported variables and typed entries, the instance layouts and method
// tables of the seven classes, and the inline operations every importer
// compiles in. An importer lists `duvadera::symboldata::kBinding` in its one
// PyRt_BindModules table and then publishes the Python copies of the inline
// operations with SymbolData_AddHelperFunctions(module).
//
// Conventions of the typed entries: truth values are 1 or 0 and -2 with a
// Python exception set; offsets and indices are -1 for no result and -2 on
// failure (_NonInlineNextNonNestedUtf8PtrIndex and GetPythonMajorVersion use
// -1 with the exception set); objects are new references or null with the
// exception set. Optional arguments travel in an Opt* record that holds how
// many of them are given, then their values in declared order. Entries that
// take a pointer and offsets trust them; their Python forms check them.
#ifndef DUVADERA_SYMBOLDATA_H
#define DUVADERA_SYMBOLDATA_H

#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

#include <cstdint>
#include <cstring>

namespace duvadera::symboldata {

// ---------------------------------------------------------------------------
// Exported variables

// The kind table: prefix constant (two bytes, ":" and the letter), kind
// constant (the letter), in the order the module defines them.
// kGenericTypeAliasPrefix is the very object kGlobalPrefix is.
#define SYMBOLDATA_KINDS(X)                                \
    X(kSetPrefix, kSetKind, 'n')                           \
    X(kGetPrefix, kGetKind, 'g')                           \
    X(kSetTypeHintPrefix, kSetTypeHintKind, 'H')           \
    X(kNonlocalPrefix, kNonlocalKind, 'o')                 \
    X(kGlobalPrefix, kGlobalKind, 'G')                     \
    X(kWithinExprPrefix, kWithinExprKind, 'h')             \
    X(kImportPrefix, kImportKind, 'p')                     \
    X(kFromImportPrefix, kFromImportKind, 'f')             \
    X(kImportAsNamePrefix, kImportAsNameKind, 'A')         \
    X(kDecoratorPrefix, kDecoratorKind, '@')               \
    X(kSpecificScopePrefix, kSpecificScopeKind, 's')       \
    X(kSpecificUrlPrefix, kSpecificUrlKind, 'u')           \
    X(kBuiltinModulePrefix, kBuiltinModuleKind, 'B')       \
    X(kTypingModulePrefix, kTypingModuleKind, 'T')         \
    X(kBuiltinClassPrefix, kBuiltinClassKind, 'b')         \
    X(kTypedLiteralPrefix, kTypedLiteralKind, 't')         \
    X(kArgPrefix, kArgKind, 'a')                           \
    X(kTypeHintPrefix, kTypeHintKind, 'y')                 \
    X(kPlainEquivSpec, kPlainEquivKind, '!')               \
    X(kExpressionEquivPrefix, kExpressionEquivKind, 'O')   \
    X(kMethodPrefix, kMethodKind, 'm')                     \
    X(kUnboundMethodPrefix, kUnboundMethodKind, 'U')       \
    X(kFunctionPrefix, kFunctionKind, 'd')                 \
    X(kClassPrefix, kClassKind, 'c')                       \
    X(kSelfPrefix, kSelfKind, 'l')                         \
    X(kInstancePrefix, kInstanceKind, 'i')                 \
    X(kModulePrefix, kModuleKind, 'M')                     \
    X(kInferredTypeHintPrefix, kInferredTypeHintKind, 'Y') \
    X(kConditionalPrefix, kConditionalKind, 'I')           \
    X(kCalledPrefix, kCalledKind, 'C')                     \
    X(kTypeParameterPrefix, kTypeParameterKind, 'P')       \
    X(kGenericTypeAliasPrefix, kGenericTypeAliasKind, 'G') \
    X(kDefLineScopePrefix, kDefLineScopeKind, 'D')

// The other exported object constants: name, value (bytes or str).
#define SYMBOLDATA_BYTES_CONSTANTS(X) \
    X(kClassInstanceSuffix, ":")      \
    X(kIterationSubscript, "[]")      \
    X(kTypingModuleSymbol, "()")      \
    X(kTypingModuleSymbolDot, "().")  \
    X(kTypingModuleSymbolDotAny, "().Any")
#define SYMBOLDATA_STR_CONSTANTS(X)           \
    X(kTypingModuleSymbolStr, "()")           \
    X(kTypingModuleSymbolDotAnyStr, "().Any") \
    X(kTypingModuleSymbolDotStr, "().")       \
    X(kScopeIndexSep, "|")                    \
    X(kModuleScopeName, "")                   \
    X(kWildcardScope, "*")                    \
    X(kDefLineScopeName, "<def>")             \
    X(_kDotLineScopeName, ".<def>")

struct CInfoBytesBuilder;

#define SYMBOLDATA_DECLARE_KIND(prefix, kind, letter) \
    PYRT_VARIABLE(prefix, PyObject *)                 \
    PYRT_VARIABLE(kind, char)
#define SYMBOLDATA_DECLARE_OBJECT(name, value) PYRT_VARIABLE(name, PyObject *)
SYMBOLDATA_KINDS(SYMBOLDATA_DECLARE_KIND)
SYMBOLDATA_BYTES_CONSTANTS(SYMBOLDATA_DECLARE_OBJECT)
SYMBOLDATA_STR_CONSTANTS(SYMBOLDATA_DECLARE_OBJECT)
PYRT_VARIABLE(kPrefixLen, Py_ssize_t)
PYRT_VARIABLE(gInfoBytesBuilder, CInfoBytesBuilder *)

// ---------------------------------------------------------------------------
// Classes

struct CSingleResolvedInfo;
struct CFullyScopedName;
struct CLocationCache;
struct CDefInfo;
struct CArgTextInfo;
struct CKindFilter;

// Optional loc_cache of GetNamedTupleName and GetDefinitionFullyScoped.
struct OptLocCache {
    int n;
    CLocationCache *loc_cache;  // null for None
};

// One resolved-symbol record; no field changes after construction.
#define CSINGLERESOLVEDINFO_SLOTS(X)                                                              \
    X(_Init, int,                                                                                 \
      (CSingleResolvedInfo * self, PyObject * ibytes, PyObject * loc, PyObject * scope_name,      \
       PyObject * conditional))                                                                   \
    X(_AsTuple, PyObject *, (CSingleResolvedInfo * self))                                         \
    X(Prefix, PyObject *, (CSingleResolvedInfo * self))                                           \
    X(_HasPrefix, int, (CSingleResolvedInfo * self, PyObject * prefixes))                         \
    X(IsDef, int, (CSingleResolvedInfo * self))                                                   \
    X(IsClass, int, (CSingleResolvedInfo * self))                                                 \
    X(IsMethod, int, (CSingleResolvedInfo * self))                                                \
    X(IsBoundMethod, int, (CSingleResolvedInfo * self))                                           \
    X(IsUnboundMethod, int, (CSingleResolvedInfo * self))                                         \
    X(IsFunction, int, (CSingleResolvedInfo * self))                                              \
    X(IsDefLineScope, int, (CSingleResolvedInfo * self))                                          \
    X(IsInstance, int, (CSingleResolvedInfo * self))                                              \
    X(IsModule, int, (CSingleResolvedInfo * self))                                                \
    X(IsLiteral, int, (CSingleResolvedInfo * self))                                               \
    X(IsTypeHint, int, (CSingleResolvedInfo * self))                                              \
    X(IsPlainEquiv, int, (CSingleResolvedInfo * self))                                            \
    X(IsDecorator, int, (CSingleResolvedInfo * self))                                             \
    X(IsImportInfo, int, (CSingleResolvedInfo * self))                                            \
    X(ClassNameMatches, int, (CSingleResolvedInfo * self, PyObject * cls_name))                   \
    X(_SingleClassNameMatches, int, (CSingleResolvedInfo * self, PyObject * cls_name))            \
    X(GetImportName, PyObject *, (CSingleResolvedInfo * self))                                    \
    X(GetClassNameOfInstance, PyObject *, (CSingleResolvedInfo * self))                           \
    X(GetInstanceName, PyObject *, (CSingleResolvedInfo * self))                                  \
    X(GetDefinedScopeName, PyObject *, (CSingleResolvedInfo * self))                              \
    X(GetTypeHintBytes, PyObject *, (CSingleResolvedInfo * self))                                 \
    X(IsClassHint, int, (CSingleResolvedInfo * self))                                             \
    X(GetInstanceHintFromClassHint, PyObject *, (CSingleResolvedInfo * self))                     \
    X(GetPlainEquivBytes, PyObject *, (CSingleResolvedInfo * self))                               \
    X(UnpackSetInfo, PyObject *, (CSingleResolvedInfo * self))                                    \
    X(UnpackDecoratorInfo, PyObject *, (CSingleResolvedInfo * self))                              \
    X(GetNamedTupleName, PyObject *, (CSingleResolvedInfo * self, const OptLocCache *opt))        \
    X(GetDefinitionFullyScoped, PyObject *, (CSingleResolvedInfo * self, const OptLocCache *opt)) \
    X(HasSubscripts, int, (CSingleResolvedInfo * self))                                           \
    X(GetFullyScopedSubscripts, PyObject *, (CSingleResolvedInfo * self))
PYRT_METHOD_TABLE(CSingleResolvedInfo_Table, CSINGLERESOLVEDINFO_SLOTS)

struct CSingleResolvedInfo {
    PyObject_HEAD const CSingleResolvedInfo_Table *vtab;
    signed char kind;       // the info's kind letter (GetInfoBytesKind of ibytes)
    PyObject *ibytes;       // bytes: one info without leading prefixes
    PyObject *loc;          // the location the info is read in
    PyObject *scope_name;   // str or None: the scope the info is read in
    PyObject *conditional;  // bytes or None
};

// (location, scope name, leaf name); no method table of its own (an empty
// one, so that importers bind it like every other class).
PYRT_METHOD_TABLE(CFullyScopedName_Table, PYRT_NO_SLOTS)
struct CFullyScopedName {
    PyObject_HEAD PyObject *loc;  // any object, or None
    PyObject *scope_name;         // str or None
    PyObject *name;               // str or None
};

// The cache of the analysis factory's answers about locations. Its table
// begins with CDisposable's three slots. Boolean slots: 1, 0, -2 on failure.
#define CLOCATIONCACHE_SLOTS(X)                                                                 \
    X(Clear, PyObject *, (CLocationCache * self))                                               \
    X(_FetchBuiltinLocs, PyObject *, (CLocationCache * self))                                   \
    X(IsBuiltinLoc, int, (CLocationCache * self, PyObject * loc))                               \
    X(GetBuiltinLoc, PyObject *, (CLocationCache * self))                                       \
    X(_FetchTypesLocs, PyObject *, (CLocationCache * self))                                     \
    X(IsTypesLoc, int, (CLocationCache * self, PyObject * loc))                                 \
    X(GetTypesLoc, PyObject *, (CLocationCache * self))                                         \
    X(_FetchTypingLocs, PyObject *, (CLocationCache * self))                                    \
    X(IsTypingLoc, int, (CLocationCache * self, PyObject * loc))                                \
    X(GetTypingLoc, PyObject *, (CLocationCache * self))                                        \
    X(GetTypingPyiLoc, PyObject *, (CLocationCache * self))                                     \
    X(IsPyiLocation, int, (CLocationCache * self, PyObject * loc))                              \
    X(IsStdlibModule, int, (CLocationCache * self, PyObject * loc))                             \
    X(IsSitePackagesModule, int, (CLocationCache * self, PyObject * loc))                       \
    X(WantDerivedInfo, int, (CLocationCache * self, PyObject * loc))                            \
    X(GetPythonMajorVersion, int, (CLocationCache * self))                                      \
    X(GetPythonVersionTriple, PyObject *, (CLocationCache * self))                              \
    X(GetImportNameForLoc, PyObject *, (CLocationCache * self, PyObject * loc))                 \
    X(GetPrimaryLocForImportName, PyObject *, (CLocationCache * self, PyObject * name))         \
    X(GetImportNamesInPackage, PyObject *, (CLocationCache * self, PyObject * init_loc))        \
    X(GetPrimaryLocation, PyObject *, (CLocationCache * self, PyObject * loc))                  \
    X(GetSecondaryLocations, PyObject *, (CLocationCache * self, PyObject * primary_loc))       \
    X(ArePrimaryLocsEquivalent, int, (CLocationCache * self, PyObject * loc1, PyObject * loc2)) \
    X(GetBuiltinTypeInstanceSingleResolved, CSingleResolvedInfo *,                              \
      (CLocationCache * self, PyObject * name))                                                 \
    X(FetchSingleResolveds, int, (CLocationCache * self))
PYRT_METHOD_TABLE_EXTENDS(CLocationCache_Table, tarvbase::disposable::CDisposable_Table,
                          CLOCATIONCACHE_SLOTS)

struct CLocationCache {
    tarvbase::disposable::CDisposable base;
    PyObject *fAnalysisFactory;
    PyObject *_fBuiltinLoc;
    PyObject *_fAllBuiltinLocs;
    PyObject *_fTypesLoc;
    PyObject *_fAllTypesLocs;
    PyObject *_fTypingLoc;
    PyObject *_fAllTypingLocs;
    PyObject *_fPyiTypingLocs;
    PyObject *_fIsPyiLocationCache;
    PyObject *_fIsStdlibModuleCache;
    PyObject *_fIsSitePackagesModuleCache;
    PyObject *_fImportNameForLoc;
    PyObject *_fPrimaryLocForImportName;
    PyObject *_fImportNamesInPackageCache;
    PyObject *_fImplicitPackageInfoCache;
    PyObject *_fPrimaryLocationCache;
    PyObject *_fSecondaryLocationsCache;
    PyObject *_fBuiltinTypeInstanceSingleResolvedCache;
    PyObject *fBytesSingleResolved;
    PyObject *fStrSingleResolved;
    PyObject *fUnicodeSingleResolved;
    PyObject *fAnyStrSingleResolved;
    PyObject *fBaseStringSingleResolved;
    PyObject *fAllStringSingleResolveds;
    PyObject *fNoneSingleResolved;
    PyObject *_fPythonVersionTriple;

    const CLocationCache_Table *Table() const {
        return reinterpret_cast<const CLocationCache_Table *>(base.vtab);
    }
    // The builtins location (new reference; None while unknown), fetched
    // through the table when it is not known yet; null with an exception.
    PyObject *GetBuiltinLoc() {
        if (_fBuiltinLoc == Py_None) {
            PyObject *r = Table()->_FetchBuiltinLocs(this);
            if (!r) return nullptr;
            Py_DECREF(r);
        }
        return Py_NewRef(_fBuiltinLoc);
    }
};

// The unpacked def info; no method table of its own (an empty one).
PYRT_METHOD_TABLE(CDefInfo_Table, PYRT_NO_SLOTS)
struct CDefInfo {
    PyObject_HEAD PyObject *prefix;  // bytes
    PyObject *scope_name;            // str
    PyObject *signature;             // str
    PyObject *decorators;            // list of str, or the empty tuple
    PyObject *arg_info_list;         // list of CArgTextInfo, or None
    PyObject *return_hint;           // str or None
};

// One parameter of a signature; the fields hold what the constructor got.
PYRT_METHOD_TABLE(CArgTextInfo_Table, PYRT_NO_SLOTS)
struct CArgTextInfo {
    PyObject_HEAD PyObject *name;  // str or None (markers)
    PyObject *pos_index;           // int
    PyObject *prefix;              // "*", "**", "/" or None
    PyObject *type_hint;           // str or None
    PyObject *value;               // str or None
    PyObject *pos_only;            // bool
    PyObject *kw_only;             // bool
};

// Builders of set and from-import infos. A Python subclass's override of a
// slot wins when the slot is called with skip_dispatch 0.
#define CINFOBYTESBUILDER_SLOTS(X)                                                                 \
    X(SetInfo, PyObject *, (CInfoBytesBuilder * self, Py_ssize_t index, int skip_dispatch))        \
    X(FromImportInfo, PyObject *,                                                                  \
      (CInfoBytesBuilder * self, PyObject * from_name, PyObject * import_name, int skip_dispatch)) \
    X(UnpackFromImport, PyObject *,                                                                \
      (CInfoBytesBuilder * self, PyObject * ibytes, int skip_dispatch))
PYRT_METHOD_TABLE(CInfoBytesBuilder_Table, CINFOBYTESBUILDER_SLOTS)

struct CInfoBytesBuilder {
    PyObject_HEAD const CInfoBytesBuilder_Table *vtab;
};

// A set of info kinds tested with one table read.
#define CKINDFILTER_SLOTS(X) X(KindMatches, int, (CKindFilter * self, char kind))
PYRT_METHOD_TABLE(CKindFilter_Table, CKINDFILTER_SLOTS)

struct CKindFilter {
    PyObject_HEAD const CKindFilter_Table *vtab;
    PyObject *fValidKinds;  // tuple of two-byte prefixes, or None
    int fIncludesPlainEquiv;
    int _fValidSecondCharArray[256];

    // Whether the kind letter is in the filter; the table is read at the
    // letter's unsigned byte value.
    int KindMatches(char kind) const {
        return _fValidSecondCharArray[static_cast<unsigned char>(kind)];
    }
};

// ---------------------------------------------------------------------------
// Typed entries

// Optional arguments (see the conventions above).
struct OptFind {  // NonNestedFindBytes, NonNestedFind
    int n;
    Py_ssize_t start;  // 0
    Py_ssize_t end;    // -1: the text's length
    int reverse;       // 0
};
struct OptSplit {  // NonNestedSplit
    int n;
    Py_ssize_t start;  // 0
    Py_ssize_t end;    // PY_SSIZE_T_MAX
    int strip;         // 0
};
struct OptValidate {  // RemoveAllScopeSuffixes, RemoveAllScopeIndicies
    int n;
    int validate;  // 0
};
struct OptTokTypeIndex {  // NextMatchingTokTypeIndex
    int n;
    Py_ssize_t start_i;  // 0
    Py_ssize_t end_i;    // PY_SSIZE_T_MAX
    int non_nested;      // 0
};
struct OptStartPos {  // IsSemiPrivateName
    int n;
    Py_ssize_t start_pos;  // 0
};
struct OptUnpackDef {  // UnpackDefInfoStr
    int n;
    PyObject *parse_args;   // None (taken for its truth)
    int from_typeshed_pyi;  // 0
    int is_builtins;        // 0
};

// Non-nested scanning
PYRT_ENTRY(_NonInlineNextNonNestedUtf8PtrIndex, Py_ssize_t,
           (const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos))
PYRT_ENTRY(NonNestedFindBytes, Py_ssize_t,
           (PyObject * text_bytes, PyObject *s_bytes, const OptFind *opt))
PYRT_ENTRY(NonNestedFind, Py_ssize_t, (PyObject * text, PyObject *s, const OptFind *opt))
PYRT_ENTRY(NonNestedSplitUnicode, PyObject *,
           (PyObject * text, PyObject *sep, Py_ssize_t start, Py_ssize_t end, int strip))
PYRT_ENTRY(NonNestedSplitBytes, PyObject *,
           (PyObject * text, PyObject *sep, Py_ssize_t start, Py_ssize_t end, int strip))
PYRT_ENTRY(NonNestedSplit, PyObject *, (PyObject * text, PyObject *sep, const OptSplit *opt))
// Leading prefixes and compound infos
PYRT_ENTRY(InfoContains, int, (PyObject * ibytes, PyObject *kinds))
PYRT_ENTRY(InfoDefinesScope, int, (PyObject * ibytes))
PYRT_ENTRY(PopLeadingPrefixes, PyObject *, (PyObject * ibytes))
PYRT_ENTRY(PrefixWithLocationAndScope, PyObject *,
           (PyObject * info_bytes, PyObject *loc, PyObject *scope_name))
PYRT_ENTRY(JoinInfoBytes, PyObject *, (PyObject * ibytes1, PyObject *ibytes2))
// Codecs
PYRT_ENTRY(EncodeUrl, PyObject *, (PyObject * u))
PYRT_ENTRY(EncodeStringLiteral, PyObject *, (PyObject * s))
PYRT_ENTRY(DecodeStringLiteral, PyObject *, (PyObject * s))
// Scope-name parts
PYRT_ENTRY(IsInstanceScope, int, (PyObject * scope_name))
PYRT_ENTRY(IsSingleScopeName, int, (PyObject * s))
PYRT_ENTRY(GetInstanceNameForClass, PyObject *, (PyObject * cls_name))
PYRT_ENTRY(GetClassForInstanceName, PyObject *, (PyObject * inst_name))
PYRT_ENTRY(SplitScopeNames, PyObject *, (PyObject * scope_name))
PYRT_ENTRY(JoinTwoScopeNames, PyObject *, (PyObject * first, PyObject *second))
PYRT_ENTRY(ParentScopeName, PyObject *, (PyObject * scope_name))
PYRT_ENTRY(ArgEntryRead, PyObject *, (PyObject * scope_name, PyObject *name))
PYRT_ENTRY(IsEntryRead, int, (PyObject * read))
PYRT_ENTRY(ReturnRead, PyObject *, (PyObject * scope_name))
PYRT_ENTRY(IsReturnRead, int, (PyObject * read))
PYRT_ENTRY(IsIndexedArgName, int, (PyObject * name))
PYRT_ENTRY(LeafScopeName, PyObject *, (PyObject * scope_name))
PYRT_ENTRY(ParentAndLeafScopeNames, PyObject *, (PyObject * scope_name))
// Scope-name suffixes
PYRT_ENTRY(AppendScopeSuffixes, PyObject *,
           (PyObject * scope_name, PyObject *index, PyObject *subscripts))
PYRT_ENTRY(EnsureScopeNameIndicies, PyObject *, (PyObject * scope_name))
PYRT_ENTRY(SplitScopeNameFromSuffixes, PyObject *, (PyObject * scope_name))
PYRT_ENTRY(RemoveAllScopeSuffixes, PyObject *, (PyObject * scope_name, const OptValidate *opt))
PYRT_ENTRY(RemoveAllScopeIndicies, PyObject *, (PyObject * scope_name, const OptValidate *opt))
PYRT_ENTRY(GetSpecializedClassName, PyObject *, (PyObject * scope_name))
PYRT_ENTRY(RemoveAllScopeNameSubscripts, PyObject *, (PyObject * scope_name))
PYRT_ENTRY(SpecializeScopeName, PyObject *, (PyObject * scope_name, PyObject *specialized_cls_name))
PYRT_ENTRY(ScopeNameMatches, int, (PyObject * maybe, PyObject *scope_name))
// Expression-text helpers
PYRT_ENTRY(IsAfterNameTok, int, (const char *utf8_ptr, Py_ssize_t after_pos, Py_ssize_t end_pos))
PYRT_ENTRY(FindEndOfPossibleIndexSuffix, Py_ssize_t,
           (const char *utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos))
PYRT_ENTRY(SplitTrailers, PyObject *, (PyObject * s))
// Whether the text is a conditional expression (`a if c else b`): an `if`
// outside brackets that no `lambda` or `for` precedes there, in a text
// that no keyword `=`, comma, colon or `:=` there, or a leading unpacking,
// makes more than one expression.
PYRT_ENTRY(IsConditionalExprText, int, (PyObject * text))
PYRT_ENTRY(IsSingleNameWithSuffixes, int, (PyObject * b, Py_ssize_t start_pos))
PYRT_ENTRY(IsPrivateName, int, (PyObject * name))
PYRT_ENTRY(IsSemiPrivateName, int, (PyObject * name, const OptStartPos *opt))
PYRT_ENTRY(AllDotsInSlice, int, (PyObject * s, Py_ssize_t start, Py_ssize_t end))
PYRT_ENTRY(NextMatchingTokTypeIndex, Py_ssize_t,
           (PyObject * tok_type_list, Py_ssize_t to_find, const OptTokTypeIndex *opt))
// Subscripts of info text. A subscript is a run in "[" "]" outside string
// literals ("(" and "{" runs are looked into: they add no subscript).
// The byte index of the first "[" at or after `start` of the bytes `ibytes`
// that stands outside string literals; -1 when none, -2 on failure.
PYRT_ENTRY(FindSubscript, Py_ssize_t, (PyObject * ibytes, Py_ssize_t start))
// The subscript whose "[" stands at byte `pos`: (its items, the index after
// the bracket that closes it), the items (bytes) cut at its top-level
// commas, so that joined by "," they are its text again (a comma before the
// closing bracket leaves an empty last item, "[]" has one empty item). None
// when the byte at `pos` is no "[" or the bracket is not closed.
PYRT_ENTRY(SplitSubscriptItems, PyObject *, (PyObject * ibytes, Py_ssize_t pos))
// Whether the subscript at byte `pos` is that of the typing module's Union
// as an inferred type hint writes it: kTypingModuleSymbolDot, "Union", "[".
PYRT_ENTRY(IsTypingUnionSubscript, int, (PyObject * ibytes, Py_ssize_t pos))
// Whether a text (str or bytes) is one parenthesised run: it begins with
// "(" and the bracket that closes that one is its last byte.
PYRT_ENTRY(IsParenthesized, int, (PyObject * text))
// JoinTokens over `count` tokens laid end to end in `text` (token i ends at
// ends[i], the first starts at 0): writes the joined bytes to `out`, which
// has room for ends[count - 1] + 2 * count bytes and does not overlap
// `text`, and returns their length. Never fails.
PYRT_ENTRY(JoinTokensInto, Py_ssize_t,
           (const char *text, const Py_ssize_t *ends, Py_ssize_t count, char *out))
// Resolved-symbol records
PYRT_ENTRY(CreateSingleResolvedForInstance, CSingleResolvedInfo *,
           (PyObject * loc, PyObject *cls_name))
PYRT_ENTRY(CreateSingleResolvedForClass, CSingleResolvedInfo *,
           (PyObject * loc, PyObject *cls_name))
PYRT_ENTRY(SingleResolvedInfo, CSingleResolvedInfo *,
           (PyObject * ibytes, PyObject *loc, PyObject *scope_name, PyObject *conditional))
// Fully scoped names
PYRT_ENTRY(FullyScopedName, PyObject *, (PyObject * loc, PyObject *scope_name, PyObject *name))
PYRT_ENTRY(FullyScopedForScopeName, CFullyScopedName *, (PyObject * loc, PyObject *scope_name))
// Definition infos
PYRT_ENTRY(UnpackDefInfoStr, CDefInfo *, (PyObject * info, const OptUnpackDef *opt))
PYRT_ENTRY(UnpackClassInfo, PyObject *, (PyObject * ibytes))
PYRT_ENTRY(ScopeNameDefinedByInfo, PyObject *, (PyObject * ibytes))
// Literal infos
PYRT_ENTRY(BuildLiteralInfo, PyObject *, (PyObject * type_name, PyObject *literal))
PYRT_ENTRY(UnpackLiteralInfo, PyObject *, (PyObject * info))
PYRT_ENTRY(IsFloat, int, (PyObject * o))
// "int", "float" or "complex": the builtin type of a number token's text (a
// leading sign allowed) by Python's literal rules; null with an exception
// for what is no str.
PYRT_ENTRY(NumberTypeName, const char *, (PyObject * text))
PYRT_ENTRY(IsDictLiteral, int, (PyObject * s))
PYRT_ENTRY(ObjectForStringLiteral, PyObject *, (PyObject * s))
PYRT_ENTRY(IsTupleLiteral, int, (PyObject * code))
// Argument and decorator infos
PYRT_ENTRY(BuildArgInfo, PyObject *, (Py_ssize_t arg_i, PyObject *callable_name))
PYRT_ENTRY(BuildDecoratorInfo, PyObject *, (Py_ssize_t index, PyObject *code))

// ---------------------------------------------------------------------------
// Inline operations (compiled into every importer)

// The kind letter of an info: byte 1 when byte 0 is ":" and byte 1 is not
// NUL, else the plain-equivalent kind "!". Reads two bytes: the info must be
// NUL-terminated or at least two bytes long.
inline char GetInfoBytesKind(const char *ibytes_ptr) {
    if (ibytes_ptr[0] == ':' && ibytes_ptr[1] != '\0') return ibytes_ptr[1];
    return '!';
}

// Whether the kind letter is a function, method or unbound-method kind.
inline bool IsDefKind(char kind) {
    return kind == 'U' || kind == 'd' || kind == 'm';
}

// The ";" that joins the infos of an entry (borrowed, kept for the process;
// null with an error set when it cannot be made).
inline PyObject *InfoSeparator() {
    return PYRT_BYTES(";");
}

// True when the scope has length 0: 1, 0, or -2 with the exception of len().
inline int IsTopLevelModuleScope(PyObject *scope) {
    Py_ssize_t n = PyUnicode_CheckExact(scope) ? PyUnicode_GET_LENGTH(scope) : PyObject_Size(scope);
    return n < 0 ? -2 : n == 0;
}

// Whether a str scope name ends with ".<def>": 1, 0, or -2 (None:
// AttributeError; another type: TypeError).
inline int IsDefLineScope(PyObject *scope) {
    if (PyUnicode_CheckExact(scope)) {
        Py_ssize_t r = PyUnicode_Tailmatch(scope, PYRT_NAME(".<def>"), 0, PY_SSIZE_T_MAX, 1);
        return r < 0 ? -2 : static_cast<int>(r);
    }
    if (scope == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'endswith'");
        return -2;
    }
    PyRt_ArgTypeTest(scope, &PyUnicode_Type, false, "scope", true);
    return -2;
}

// Whether `maybe_parent`, taken from the parents of `def_line_scope`, is the
// very scope whose def line it names: only the lengths are compared.
inline int IsParentOfDefLineScope(PyObject *maybe_parent, PyObject *def_line_scope) {
    Py_ssize_t a = PyObject_Size(maybe_parent);
    if (a < 0) return -2;
    Py_ssize_t b = PyObject_Size(def_line_scope);
    if (b < 0) return -2;
    return a + 6 == b;
}

// The byte index after the next unit of a text at nesting level 0: one byte,
// or a whole string literal or bracketed run; -1 when pos is not before
// end_pos (and -1 with an exception set on failure).
inline Py_ssize_t NextNonNestedUtf8PtrIndex(const char *utf8_ptr, Py_ssize_t pos,
                                            Py_ssize_t end_pos) {
    if (pos >= end_pos) return -1;
    switch (utf8_ptr[pos]) {
    case '\'':
    case '"':
    case '(':
    case '[':
    case '{':
        return _NonInlineNextNonNestedUtf8PtrIndex(utf8_ptr, pos, end_pos);
    default:
        return pos + 1;
    }
}

// ---------------------------------------------------------------------------
// Binding

// Bound by kBinding (borrowed: the module keeps them alive).
inline PyTypeObject *CSingleResolvedInfo_Type = nullptr;
inline const CSingleResolvedInfo_Table *CSingleResolvedInfo_vtab = nullptr;
inline PyTypeObject *CLocationCache_Type = nullptr;
inline const CLocationCache_Table *CLocationCache_vtab = nullptr;
inline PyTypeObject *CFullyScopedName_Type = nullptr;
inline PyTypeObject *CDefInfo_Type = nullptr;
inline PyTypeObject *CArgTextInfo_Type = nullptr;
inline PyTypeObject *CInfoBytesBuilder_Type = nullptr;
inline const CInfoBytesBuilder_Table *CInfoBytesBuilder_vtab = nullptr;
inline PyTypeObject *CKindFilter_Type = nullptr;
inline const CKindFilter_Table *CKindFilter_vtab = nullptr;

#define SYMBOLDATA_IMPORT_KIND(prefix, kind, letter) \
    PYRT_IMPORT(duvadera::symboldata, prefix), PYRT_IMPORT(duvadera::symboldata, kind),
#define SYMBOLDATA_IMPORT_OBJECT(name, value) PYRT_IMPORT(duvadera::symboldata, name),
// One entry a line: clang-format reflows such a list differently on each pass.
// clang-format off
#define SYMBOLDATA_ENTRY_NAMES(X)                                                                  \
    X(_NonInlineNextNonNestedUtf8PtrIndex)                                                         \
    X(NonNestedFindBytes)                                                                          \
    X(NonNestedFind)                                                                               \
    X(NonNestedSplitUnicode)                                                                       \
    X(NonNestedSplitBytes)                                                                         \
    X(NonNestedSplit)                                                                              \
    X(InfoContains)                                                                                \
    X(InfoDefinesScope)                                                                            \
    X(PopLeadingPrefixes)                                                                          \
    X(PrefixWithLocationAndScope)                                                                  \
    X(JoinInfoBytes)                                                                               \
    X(EncodeUrl)                                                                                   \
    X(EncodeStringLiteral)                                                                         \
    X(DecodeStringLiteral)                                                                         \
    X(IsInstanceScope)                                                                             \
    X(IsSingleScopeName)                                                                           \
    X(GetInstanceNameForClass)                                                                     \
    X(GetClassForInstanceName)                                                                     \
    X(SplitScopeNames)                                                                             \
    X(JoinTwoScopeNames)                                                                           \
    X(ParentScopeName)                                                                             \
    X(ArgEntryRead)                                                                                \
    X(IsEntryRead)                                                                                 \
    X(ReturnRead)                                                                                  \
    X(IsReturnRead)                                                                                \
    X(IsIndexedArgName)                                                                            \
    X(LeafScopeName)                                                                               \
    X(ParentAndLeafScopeNames)                                                                     \
    X(AppendScopeSuffixes)                                                                         \
    X(EnsureScopeNameIndicies)                                                                     \
    X(SplitScopeNameFromSuffixes)                                                                  \
    X(RemoveAllScopeSuffixes)                                                                      \
    X(RemoveAllScopeIndicies)                                                                      \
    X(GetSpecializedClassName)                                                                     \
    X(RemoveAllScopeNameSubscripts)                                                                \
    X(SpecializeScopeName)                                                                         \
    X(ScopeNameMatches)                                                                            \
    X(IsAfterNameTok)                                                                              \
    X(FindEndOfPossibleIndexSuffix)                                                                \
    X(SplitTrailers)                                                                               \
    X(IsConditionalExprText)                                                                       \
    X(IsSingleNameWithSuffixes)                                                                    \
    X(IsPrivateName)                                                                               \
    X(IsSemiPrivateName)                                                                           \
    X(AllDotsInSlice)                                                                              \
    X(NextMatchingTokTypeIndex)                                                                    \
    X(FindSubscript)                                                                               \
    X(SplitSubscriptItems)                                                                         \
    X(IsTypingUnionSubscript)                                                                      \
    X(IsParenthesized)                                                                             \
    X(JoinTokensInto)                                                                              \
    X(CreateSingleResolvedForInstance)                                                             \
    X(CreateSingleResolvedForClass)                                                                \
    X(SingleResolvedInfo)                                                                          \
    X(FullyScopedName)                                                                             \
    X(FullyScopedForScopeName)                                                                     \
    X(UnpackDefInfoStr)                                                                            \
    X(UnpackClassInfo)                                                                             \
    X(ScopeNameDefinedByInfo)                                                                      \
    X(BuildLiteralInfo)                                                                            \
    X(UnpackLiteralInfo)                                                                           \
    X(IsFloat)                                                                                     \
    X(NumberTypeName)                                                                              \
    X(IsDictLiteral)                                                                               \
    X(ObjectForStringLiteral)                                                                      \
    X(IsTupleLiteral)                                                                              \
    X(BuildArgInfo)                                                                                \
    X(BuildDecoratorInfo)
// clang-format on
#define SYMBOLDATA_IMPORT_ENTRY(name) PYRT_IMPORT(duvadera::symboldata, name),

// The 81 variables and 61 entries.
inline const PyRtImport kEntries[] = {
    SYMBOLDATA_KINDS(SYMBOLDATA_IMPORT_KIND) SYMBOLDATA_BYTES_CONSTANTS(SYMBOLDATA_IMPORT_OBJECT)
        SYMBOLDATA_STR_CONSTANTS(SYMBOLDATA_IMPORT_OBJECT)
            PYRT_IMPORT(duvadera::symboldata, kPrefixLen),
    PYRT_IMPORT(duvadera::symboldata, gInfoBytesBuilder),
    SYMBOLDATA_ENTRY_NAMES(SYMBOLDATA_IMPORT_ENTRY) PYRT_IMPORT_END};
inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CSingleResolvedInfo", CSingleResolvedInfo, CSingleResolvedInfo_Table,
                      &CSingleResolvedInfo_Type, &CSingleResolvedInfo_vtab),
    PYRT_CLASS_IMPORT("CLocationCache", CLocationCache, CLocationCache_Table, &CLocationCache_Type,
                      &CLocationCache_vtab),
    PYRT_CLASS_IMPORT("CFullyScopedName", CFullyScopedName, CFullyScopedName_Table,
                      &CFullyScopedName_Type, nullptr),
    PYRT_CLASS_IMPORT("CDefInfo", CDefInfo, CDefInfo_Table, &CDefInfo_Type, nullptr),
    PYRT_CLASS_IMPORT("CArgTextInfo", CArgTextInfo, CArgTextInfo_Table, &CArgTextInfo_Type,
                      nullptr),
    PYRT_CLASS_IMPORT("CInfoBytesBuilder", CInfoBytesBuilder, CInfoBytesBuilder_Table,
                      &CInfoBytesBuilder_Type, &CInfoBytesBuilder_vtab),
    PYRT_CLASS_IMPORT("CKindFilter", CKindFilter, CKindFilter_Table, &CKindFilter_Type,
                      &CKindFilter_vtab),
    PYRT_CLASS_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.symboldata", kEntries, kClasses, nullptr};

// ---------------------------------------------------------------------------
// Python copies of the inline operations, which every importer publishes in
// its own namespace with SymbolData_AddHelperFunctions(). Unlike the inline
// forms they check every offset against the buffer given (ValueError).

namespace pyforms {

inline PyObject *TruthResult(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

inline PyObject *py_GetInfoBytesKind(PyObject *, PyObject *const *argv) {
    PyObject *b = argv[0];
    const char *p;
    Py_ssize_t n;
    if (PyBytes_Check(b)) {
        p = PyBytes_AS_STRING(b);
        n = PyBytes_GET_SIZE(b);
    } else if (PyByteArray_Check(b)) {
        p = PyByteArray_AS_STRING(b);
        n = PyByteArray_GET_SIZE(b);
    } else {
        PyErr_Format(PyExc_TypeError, "expected bytes or bytearray, got %.200s",
                     Py_TYPE(b)->tp_name);
        return nullptr;
    }
    const char two[2] = {n > 0 ? p[0] : '\0', n > 1 ? p[1] : '\0'};
    return PyLong_FromLong(static_cast<unsigned char>(GetInfoBytesKind(two)));
}

// The strict form: the argument becomes one signed byte first (a float is
// truncated; outside -128..127 OverflowError).
inline PyObject *py_IsDefKind(PyObject *, PyObject *const *argv) {
    int v;
    if (PyRt_IntAsInt(argv[0], &v) < 0) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyRt_ClearError();
            PyErr_SetString(PyExc_OverflowError, "value too large to convert to char");
        }
        return nullptr;
    }
    if (v < -128 || v > 127) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to char");
        return nullptr;
    }
    return PyBool_FromLong(IsDefKind(static_cast<char>(v)));
}

inline PyObject *py_IsTopLevelModuleScope(PyObject *, PyObject *const *argv) {
    int r = IsTopLevelModuleScope(argv[0]);
    return r == -2 ? nullptr : PyBool_FromLong(r);
}

inline PyObject *py_IsDefLineScope(PyObject *, PyObject *const *argv) {
    int r = IsDefLineScope(argv[0]);
    return r == -2 ? nullptr : PyBool_FromLong(r);
}

inline PyObject *py_IsParentOfDefLineScope(PyObject *, PyObject *const *argv) {
    if (argv[0] != Py_None &&
        !PyRt_ArgTypeTest(argv[0], &PyUnicode_Type, false, "maybe_parent", true))
        return nullptr;
    if (argv[1] != Py_None &&
        !PyRt_ArgTypeTest(argv[1], &PyUnicode_Type, false, "def_line_scope", true))
        return nullptr;
    int r = IsParentOfDefLineScope(argv[0], argv[1]);
    return r == -2 ? nullptr : PyBool_FromLong(r);
}

// Buffer, pos and end_pos of a pointer form: a bytes or bytearray object and
// two offsets within it.
inline int BufferArgs(PyObject *const *argv, const char *names[3], const char **ptr, Py_ssize_t *a,
                      Py_ssize_t *b) {
    PyObject *buf = argv[0];
    if (!PyBytes_Check(buf) && !PyByteArray_Check(buf)) {
        PyErr_Format(
            PyExc_TypeError,
            "Argument '%.200s' has incorrect type (expected bytes or bytearray, got %.200s)",
            names[0], Py_TYPE(buf)->tp_name);
        return -1;
    }
    if (PyRt_IndexAsSsize(argv[1], a) < 0 || PyRt_IndexAsSsize(argv[2], b) < 0) return -1;
    // Taken after the conversions, which may run code that resizes a bytearray.
    Py_ssize_t len = PyBytes_Check(buf) ? PyBytes_GET_SIZE(buf) : PyByteArray_GET_SIZE(buf);
    *ptr = PyBytes_Check(buf) ? PyBytes_AS_STRING(buf) : PyByteArray_AS_STRING(buf);
    // Bytes a..b-1 are read only when a < b; otherwise the answer is -1.
    for (int i = 1; *a < *b && i < 3; ++i) {
        Py_ssize_t v = i == 1 ? *a : *b;
        if (v < 0 || v > len) {
            PyErr_Format(PyExc_ValueError, "%s %zd is outside the buffer (allowed 0 to %zd)",
                         names[i], v, len);
            return -1;
        }
    }
    return 0;
}

inline PyObject *py_NextNonNestedUtf8PtrIndex(PyObject *, PyObject *const *argv) {
    static const char *names[3] = {"utf8_ptr", "pos", "end_pos"};
    const char *p;
    Py_ssize_t pos, end_pos;
    if (BufferArgs(argv, names, &p, &pos, &end_pos) < 0) return nullptr;
    Py_ssize_t r = NextNonNestedUtf8PtrIndex(p, pos, end_pos);
    if (r == -1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromSsize_t(r);
}

}  // namespace pyforms

inline PyRtFunctionDef kSymbolDataHelperDefs[] = {
    PYRT_FUNC("GetInfoBytesKind", "ibytes_ptr", pyforms::py_GetInfoBytesKind,
              "The kind letter of an info, as an int."),
    PYRT_FUNC(
        "IsDefKind", "kind", pyforms::py_IsDefKind,
        "Whether the kind letter (one signed byte) is a function, method or unbound-method kind."),
    PYRT_FUNC("IsTopLevelModuleScope", "scope", pyforms::py_IsTopLevelModuleScope,
              "Whether the scope name is the module scope (length 0)."),
    PYRT_FUNC("IsDefLineScope", "scope", pyforms::py_IsDefLineScope,
              "Whether the scope name ends with '.<def>'."),
    PYRT_FUNC(
        "IsParentOfDefLineScope", "maybe_parent, def_line_scope",
        pyforms::py_IsParentOfDefLineScope,
        "Whether a parent of a def-line scope is the scope whose def line it names (by length)."),
    PYRT_FUNC("NextNonNestedUtf8PtrIndex", "utf8_ptr, pos, end_pos",
              pyforms::py_NextNonNestedUtf8PtrIndex,
              "The byte index after the next non-nested unit, or -1 at the end."),
    PYRT_FUNC_END,
};

// Publishes the Python copies of the inline operations in `module`.
inline int SymbolData_AddHelperFunctions(PyObject *module) {
    return PyRt_AddFunctions(module, kSymbolDataHelperDefs);
}

}  // namespace duvadera::symboldata

#endif  // DUVADERA_SYMBOLDATA_H
