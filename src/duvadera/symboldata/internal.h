// duvadera.symboldata: what the module's sources share. The module's code
// lives in namespace duvadera::symboldata::impl, where the constants and
// entries are the module's own objects and functions (the interface header's
// names of the same spelling are the importers' bound pointers).
#ifndef DUVADERA_SYMBOLDATA_INTERNAL_H
#define DUVADERA_SYMBOLDATA_INTERNAL_H

#include "duvadera/_quickops.h"
#include "duvadera/bytestore.h"
#include "duvadera/symboldata.h"
#include "duvadera/utf8text.h"
#include "tarvbase/disposable.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace duvadera::symboldata::impl {

// ---------------------------------------------------------------------------
// The neighbours as this module uses them: the one place to adjust when their
// interfaces move.

namespace u8 = duvadera::utf8text;
namespace td = tarvbase::disposable;
namespace qo {
using duvadera::_quickops::_FindStringEndNonNested;
using duvadera::_quickops::CNonNestedSearch;
using duvadera::_quickops::CStringTokenizer;
using duvadera::_quickops::GetTokenEnd;
using duvadera::_quickops::GetTokenEndUtf8PtrAndLen;
using duvadera::_quickops::GetTokenType;
using duvadera::_quickops::GetTokenTypeFromUtf8Ptr;
using duvadera::_quickops::JoinSortedInfoBytes;
using duvadera::_quickops::tNonNestedStruct;
using duvadera::_quickops::Tokenize;
inline PyTypeObject *TokenizerType() {
    return duvadera::_quickops::CStringTokenizer_Type;
}
inline PyTypeObject *SearchType() {
    return duvadera::_quickops::CNonNestedSearch_Type;
}
inline void ClearSearch(CNonNestedSearch *s) {
    s->vtab->Clear(s);
}
inline Py_ssize_t FindNext(tNonNestedStruct *s) {
    return duvadera::_quickops::FindNextNonNestedStruct(s);
}
}  // namespace qo

// Token ids of the tokenizer that these helpers test.
enum : int32_t {
    kTokName = 1,
    kTokNumber = 2,
    kTokString = 3,
    kTokLpar = 7,
    kTokRpar = 8,
    kTokLsqb = 9,
    kTokRsqb = 10,
    kTokPlus = 14,
    kTokMinus = 15,
    kTokVbar = 18,
    kTokDot = 23,
    kTokLbrace = 26,
    kTokRbrace = 27,
    kTokFstringStart = 61,
    kTokFstringEnd = 63,
};
inline bool IsOpenerTok(int32_t t) {
    return t == kTokLpar || t == kTokLsqb || t == kTokLbrace;
}
inline bool IsCloserTok(int32_t t) {
    return t == kTokRpar || t == kTokRsqb || t == kTokRbrace;
}

// ---------------------------------------------------------------------------
// The module's constants (exported by address) and state

#define SYMBOLDATA_STORE_KIND(prefix, kind, letter) \
    inline PyObject *prefix = nullptr;              \
    inline char kind = 0;
#define SYMBOLDATA_STORE_OBJECT(name, value) inline PyObject *name = nullptr;
SYMBOLDATA_KINDS(SYMBOLDATA_STORE_KIND)
SYMBOLDATA_BYTES_CONSTANTS(SYMBOLDATA_STORE_OBJECT)
SYMBOLDATA_STR_CONSTANTS(SYMBOLDATA_STORE_OBJECT)
inline Py_ssize_t kPrefixLen = 0;
inline CInfoBytesBuilder *gInfoBytesBuilder = nullptr;
// Attributes only.
inline PyObject *kClassInstanceSuffixAsStr = nullptr;
inline PyObject *kArgPrefixStr = nullptr;
inline PyObject *kIterationSubscriptStr = nullptr;
inline PyObject *kScopeNameSep = nullptr;
inline PyObject *kPackageDirScope = nullptr;

inline PyObject *gModule = nullptr;      // kept for the process
inline PyObject *gModuleDict = nullptr;  // its namespace
inline PyObject *gEmptyStr = nullptr;
inline PyObject *gEmptyBytes = nullptr;

// Module-private objects.
inline PyObject *gSavedTokenizer = nullptr;   // one idle CStringTokenizer, or None
inline PyObject *gNonNestedSearch = nullptr;  // one idle CNonNestedSearch, or None
inline PyObject *gUnspecified = nullptr;      // default of CArgTextInfo._replace

// A module global (borrowed), or null with NameError.
PyObject *ModuleGlobal(PyObject *name);
// module.<name>(args...) looked up at call time, so that a replaced
// attribute is the one called.
PyObject *CallModuleFunction(PyObject *name, PyObject *const *args, Py_ssize_t nargs);

// The classes (static types) and their descriptions' checksums.
extern PyTypeObject CSingleResolvedInfo_TypeObj;
extern PyTypeObject CFullyScopedName_TypeObj;
extern PyTypeObject CLocationCache_TypeObj;
extern PyTypeObject CDefInfo_TypeObj;
extern PyTypeObject CArgTextInfo_TypeObj;
extern PyTypeObject CInfoBytesBuilder_TypeObj;
extern PyTypeObject CKindFilter_TypeObj;

// ---------------------------------------------------------------------------
// Errors

// AttributeError "'NoneType' object has no attribute '<attr>'". Returns -1.
int RaiseNoneAttr(const char *attr);
// TypeError of a typed argument: exact type or None.
inline bool ArgIs(PyObject *o, PyTypeObject *type, const char *name) {
    return PyRt_ArgTypeTest(o, type, true, name, true) != 0;
}
// ValueError for an offset outside [lo, hi] of a Python form. Returns -1.
int RaiseOffset(const char *name, Py_ssize_t value, Py_ssize_t lo, Py_ssize_t hi);
// Clears a pending exception of the Exception hierarchy (1), leaves others (0).
int ClearOrdinaryError();

// ---------------------------------------------------------------------------
// Text

// The UTF-8 bytes AsUtf8 would give, without copying: exactly bytes or exactly
// str. 1 with the view, 0 for None, -1 with AsUtf8's error.
int Utf8View(PyObject *o, const char **p, Py_ssize_t *n);
// The same for a bytes or bytearray buffer (Python pointer forms); -1 with
// TypeError naming the argument.
int BufferView(PyObject *o, const char *argname, const char **p, Py_ssize_t *n);

inline PyObject *AsUtf8(PyObject *o) {
    return u8::AsUtf8(o, nullptr);
}
// A str comes back as itself, as the partner's conversion gives it, without
// the call across modules (records and scope-name operations take strs).
inline PyObject *AsStr(PyObject *o) {
    return PyUnicode_CheckExact(o) ? Py_NewRef(o) : u8::AsStr(o, nullptr);
}
// A str of p[start:end) (lenient decoding); '' when start >= end.
PyObject *StrFromUtf8(const char *p, Py_ssize_t start, Py_ssize_t end);
// bytes of p[start:end); b'' when start >= end.
PyObject *BytesFromRange(const char *p, Py_ssize_t start, Py_ssize_t end);
// Python's str.strip() / bytes.strip() with no argument; steal `s`.
PyObject *StripStr(PyObject *s);
PyObject *StripBytes(PyObject *b);
// sys.intern of a str (steals `s`); other objects get sys.intern's TypeError.
PyObject *InternSteal(PyObject *s);
// Concatenation of byte pieces (each (pointer, length)).
PyObject *JoinBytes(std::initializer_list<std::pair<const char *, Py_ssize_t>> pieces);
inline std::pair<const char *, Py_ssize_t> Piece(PyObject *bytes) {
    return {PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes)};
}
inline std::pair<const char *, Py_ssize_t> Piece(const char *text) {
    return {text, static_cast<Py_ssize_t>(strlen(text))};
}
// Byte search (not nested); -1 when absent.
Py_ssize_t FindBytes(const char *p, Py_ssize_t start, Py_ssize_t end, const char *sub,
                     Py_ssize_t sub_len);
inline Py_ssize_t FindByte(const char *p, Py_ssize_t start, Py_ssize_t end, char c) {
    if (start >= end) return -1;
    const void *hit =
        memchr(p + start, static_cast<unsigned char>(c), static_cast<size_t>(end - start));
    return hit ? static_cast<const char *>(hit) - p : -1;
}
inline bool StartsWith(const char *p, Py_ssize_t n, const char *prefix, Py_ssize_t k) {
    return n >= k && memcmp(p, prefix, static_cast<size_t>(k)) == 0;
}
inline bool IsAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool IsNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '_';
}
// int() of bytes (decimal, blanks, sign, "_"): new int, or null with the error.
PyObject *IntFromBytes(const char *p, Py_ssize_t n, int base = 10);
// The byte offset of character offset `chars` of a str (its UTF-8 form).
Py_ssize_t Utf8OffsetOfChar(PyObject *str, Py_ssize_t chars);

// ---------------------------------------------------------------------------
// Non-nested scanning (the nesting rule of the tokenizer module)

// Sets up a scan of p[start:end) for the `find_len` bytes at `find`.
inline void ScanInit(qo::tNonNestedStruct *s, const char *p, const char *find, Py_ssize_t find_len,
                     Py_ssize_t start, Py_ssize_t end) {
    s->text_ptr = p;
    s->find_ptr = find;
    s->find_len = find_len;
    s->find_first = find_len > 0 ? find[0] : '\0';
    s->cur_pos = start;
    s->stop_pos = find_len > 0 ? end : 0;
    s->nesting = 0;
}
// The first non-nested match of `find` in p[start:end): offset, -1, or -2.
Py_ssize_t FindNonNested(const char *p, Py_ssize_t start, Py_ssize_t end, const char *find,
                         Py_ssize_t find_len);
inline Py_ssize_t FindNonNestedByte(const char *p, Py_ssize_t start, Py_ssize_t end, char c) {
    return FindNonNested(p, start, end, &c, 1);
}
// The last non-nested match of a one-byte separator by one continuing scan
// (the same as repeated searches from after each match): offset, -1, or -2.
Py_ssize_t FindLastNonNestedByte(const char *p, Py_ssize_t start, Py_ssize_t end, char c);
// The checks of a scan range: an assertion while assertions are enabled;
// without them a negative start is refused with ValueError.
int CheckScanRange(Py_ssize_t start, Py_ssize_t end, Py_ssize_t len);
// NonNestedFindBytes over a view.
Py_ssize_t FindInView(const char *p, Py_ssize_t len, const char *find, Py_ssize_t find_len,
                      Py_ssize_t start, Py_ssize_t end, bool reverse);

// Splits p[start:end) at the non-nested `sep`; parts are str when `as_str`.
PyObject *SplitView(const char *p, Py_ssize_t start, Py_ssize_t end, char sep, bool as_str,
                    bool strip);
// _NonNestedSplitImpl: text (str, bytes or bytearray), one-byte separator,
// slice-like start and end.
PyObject *NonNestedSplitImpl(PyObject *text, PyObject *sep_bytes, Py_ssize_t start, Py_ssize_t end,
                             int strip);
// Takes the pooled CNonNestedSearch (or a new one); gives it back cleared.
PyObject *ObtainSearch();
void ReleaseSearch(PyObject *search);

// The parts of a scope name at its top-level dots: [start, end) byte ranges.
// A trailing "." gives no empty last part; the empty text gives one empty part.
struct DotParts {
    static constexpr int kInline = 16;
    Py_ssize_t inline_starts[kInline], inline_ends[kInline];
    Py_ssize_t *starts = inline_starts, *ends = inline_ends;
    Py_ssize_t count = 0, capacity = kInline;
    DotParts() = default;
    DotParts(const DotParts &) = delete;
    DotParts &operator=(const DotParts &) = delete;
    ~DotParts();
    int Add(Py_ssize_t a, Py_ssize_t b) {
        if (count == capacity && Grow() < 0) return -1;
        starts[count] = a;
        ends[count] = b;
        ++count;
        return 0;
    }
    int Grow();
};
int SplitDots(const char *p, Py_ssize_t n, DotParts *parts);

// ---------------------------------------------------------------------------
// Functions shared between files (the module's own entries are declared by
// the interface header's signatures; these are their implementations).

#define SYMBOLDATA_DECLARE_IMPL(name) extern duvadera::symboldata::name##_fn name;
SYMBOLDATA_ENTRY_NAMES(SYMBOLDATA_DECLARE_IMPL)

PyObject *AsIntImpl(PyObject *digits, PyObject *fail_value);
int IsSingleNameImpl(const char *p, Py_ssize_t start, Py_ssize_t end);
int AppendOneTrailer(PyObject *trailer_list, const char *p, Py_ssize_t start, Py_ssize_t end);
PyObject *JoinScopeNamesImpl(PyObject *names);
int LeafScopeNameHasIndexImpl(PyObject *scope_name);
PyObject *AppendScopeIndexImpl(PyObject *scope_name, PyObject *index);
PyObject *UnwrapTermAndPopPrefixesImpl(PyObject *term, PyObject *loc_cache);
PyObject *DecodeUrlImpl(PyObject *encoded);
PyObject *TextArgInfoListForSignature(PyObject *signature, int from_pyi_file, int all_pos_only);
PyObject *TextArgInfoForDefText(PyObject *arg_def_bytes, Py_ssize_t pos_index, int kw_only,
                                int pos_only, int from_typeshed_pyi);
PyObject *TypeHintStrFromDefBytes(PyObject *b, Py_ssize_t start_pos, Py_ssize_t end_pos);
PyObject *NewArgTextInfo(PyObject *const values[7]);
PyObject *NewDefInfo(PyObject *const values[6]);
CInfoBytesBuilder *NewInfoBytesBuilder();
int IsInstanceRecord(CSingleResolvedInfo *self);
// The location cache of the analysis manager (new reference, None possible):
// singleton.GetSingletons().fAnalysisMgr.fLocCache; null with an error.
PyObject *RegistryLocCache();
// loc_cache converted for a record method: the given cache, else the registry's.
// New reference to a CLocationCache or None; null with an error.
PyObject *ResolveLocCache(PyObject *given);

// Tuple hash of n objects, as hash(tuple(items)) computes it.
Py_hash_t HashItems(PyObject *const *items, Py_ssize_t n);

// Pickling shared by the record classes: the reduce form (reconstructor,
// (type, checksum, None), state) when `use_setstate`, else (reconstructor,
// (type, checksum, state)). Steals `state`.
PyObject *ReduceRecord(PyObject *self, const char *reconstructor, unsigned long checksum,
                       PyObject *state, bool use_setstate);
// Appends the instance dictionary (when the object has one) to the field
// values; steals `fields`.
PyObject *StateWithInstanceDict(PyObject *self, PyObject *fields, bool *appended);
// State item `i` (borrowed), or null with IndexError.
PyObject *StateItem(PyObject *state, Py_ssize_t i);
// Stores `v` in an object field when it is of `type` (exactly) or None, else
// TypeError "Expected <kind>, got ...".
int StoreTyped(PyObject **slot, PyObject *v, PyTypeObject *type, const char *kind);
inline void StoreAny(PyObject **slot, PyObject *v) {
    Py_SETREF(*slot, Py_NewRef(v));
}
// Updates the instance dictionary (when there is one) from state item `i`.
int UpdateDictFromState(PyObject *self, PyObject *state, Py_ssize_t i);

// ---------------------------------------------------------------------------
// Class and function tables, one set per concept file

extern PyRtFunctionDef kNonNestedFunctions[];
extern PyRtFunctionDef kPrefixFunctions[];
extern PyRtFunctionDef kCodecFunctions[];
extern PyRtFunctionDef kScopeNameFunctions[];
extern PyRtFunctionDef kScopeSuffixFunctions[];
extern PyRtFunctionDef kExprTextFunctions[];
extern PyRtFunctionDef kResolvedInfoFunctions[];
extern PyRtFunctionDef kFullyScopedFunctions[];
extern PyRtFunctionDef kDefInfoFunctions[];
extern PyRtFunctionDef kSignatureFunctions[];
extern PyRtFunctionDef kLiteralFunctions[];
extern PyRtFunctionDef kBuilderFunctions[];
extern PyRtFunctionDef kClassInfoFunctions[];
extern PyRtFunctionDef kTypeHintFunctions[];
extern PyRtFunctionDef kSubscriptFunctions[];
extern PyRtFunctionDef kTextTestFunctions[];
extern PyRtFunctionDef kDisplayFunctions[];

int ReadyResolvedInfoClass(PyObject *m);
int ReadyLocationCacheClass(PyObject *m);
int ReadyFullyScopedNameClass(PyObject *m);
int ReadyDefInfoClass(PyObject *m);
int ReadyArgTextInfoClass(PyObject *m);
int ReadyInfoBytesBuilderClass(PyObject *m);
int ReadyKindFilterClass(PyObject *m);
int ReadyMatchingInfoType();
// Reconstructor names of the classes, set up by ReadyClass.
extern const char kReconstructResolvedInfo[];

}  // namespace duvadera::symboldata::impl

#endif  // DUVADERA_SYMBOLDATA_INTERNAL_H
