// duvadera.scoperecord: scope record keys and records, their merging, the
// scope-dependent cache, the record cache interface, the record serializer,
// serialized records with their usage-ordered index and store, and the layouts
// of the record cache's cross-file data and per-file entries.
//
// Interface for the modules that bind duvadera.scoperecord at import: the
// instance layouts (read directly by importers), the method tables, the typed
// entries ScopeRecordKey and MergeScopeRecordSeq, the shared kEmptyFrozenset
// and the inline GetInfoBytes that every importer compiles in. An importer
// lists `duvadera::scoperecord::kBinding` in its one PyRt_BindModules table
// (after duvadera::utf8text::kBinding, whose AsStr the inline form uses).
//
// Conventions of the table slots: objects are new references or null with
// the Python exception set; integer results are -1 with the exception set;
// GetDiskMTime gives -2.0 with the exception set. Slots with `skip_dispatch`
// run a Python subclass's method of the same name when it is 0.
#ifndef DUVADERA_SCOPERECORD_H
#define DUVADERA_SCOPERECORD_H

#include "duvadera/utf8text.h"
#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

#include <cstdint>

namespace duvadera::scoperecord {

// File times and change codes shared by the record store and cache.
constexpr double kFileModifiedInMemoryMtime = -1.0;
// ValidOnDiskMtime tests the literal 0.0 for a missing file, not this name, so a new value here
// must be made there as well.
constexpr double kFileDoesNotExistMtime = 0.0;
// The strict `> 1.0` test in ValidOnDiskMtime turns this exact value away, so a file in this state
// does not pass for one with a known time. Any further marker has to stay at or below 1.0 for the
// same reason.
constexpr double kFileWaitingForInspectMtime = 1.0;
// Being negative, this fails ValidOnDiskMtime with either flag. It also differs from -1.0 above
// and from the -2.0 that GetDiskMTime returns on failure, so the three can be told apart by value.
constexpr double kFileMtimeNotSpecified = -100.0;
// Zero, so that a plain truth test separates an unchanged record from either kind of change below.
constexpr int kNoChange = 0;
constexpr int kInfoChanged = 1;
constexpr int kIncompleteChanged = 2;

// A real on-disk time is above 1.0; where a missing file counts, exactly 0.0
// does too. NaN is never valid.
inline bool ValidOnDiskMtime(double mtime, bool accept_missing) {
    // For example, 1700000000.5 passes with either flag, 1.0 and -1.0 fail with either, and 0.0
    // passes when accept_missing is set and fails otherwise. NaN fails because both comparisons
    // with it are false; turning the test round into `!(mtime <= 1.0)` would let it through.
    return mtime > 1.0 || (accept_missing && mtime == 0.0);
}

// ---------------------------------------------------------------------------
// CScopeRecordKey: final; equality compares the five fields by identity.

struct CScopeRecordKey;
// Each X row gives a slot's name, its result type and its parameter list. The list stands in its
// own parentheses so that its commas do not split it into further macro arguments. _Init takes the
// five values in the order of the struct's fields; as all are PyObject pointers, the compiler will
// not notice two that are swapped.
#define CSCOPERECORDKEY_SLOTS(X)                                                               \
    X(_Init, int,                                                                              \
      (CScopeRecordKey * self, PyObject * for_loc, PyObject * for_scope, PyObject * scan_name, \
       PyObject * scanned_loc, PyObject * scanned_scope))
PYRT_METHOD_TABLE(CScopeRecordKey_Table, CSCOPERECORDKEY_SLOTS)

struct CScopeRecordKey {
    // PyObject_HEAD supplies its own semicolon, which is why the next member can follow on the
    // same line. The header has to come first, since a pointer to the struct is also used as a
    // PyObject pointer.
    PyObject_HEAD const CScopeRecordKey_Table *vtab;
    // Because the comparison is by identity, a location that is equal but is another object makes
    // a different key. Callers have to pass the one shared object for a location if their keys are
    // to match.
    PyObject *for_loc;
    // Identity works for text only because it is interned: equal interned strings are one object.
    // A key built with an uninterned copy of the same text would not equal the others, and lookups
    // with it would miss.
    PyObject *for_scope;      // interned str
    PyObject *scan_name;      // interned str or None
    PyObject *scanned_loc;    // location or None
    PyObject *scanned_scope;  // interned str or None
    // A stored hash is not tied to later changes of the fields, so the five must stay as they are
    // once the key has been hashed. Otherwise a dict or set holding the key would look for it in
    // the wrong place.
    Py_hash_t _fHash;         // hash of the five, once worked out; 0 until then
};

// ---------------------------------------------------------------------------
// CScopeRecord

struct CScopeRecord;
// The int slots that answer a question, such as IsEquivalent, have three outcomes: 1, 0 and -1
// with an exception set. A bare `if` on the result takes a failure for yes, so test for a negative
// value first. GetInfoBytes has the same parameters as the inline function further down; its last
// one is named `default_` because `default` is a C++ keyword.
#define CSCOPERECORD_SLOTS(X)                                                                     \
    X(GetInfoBytes, PyObject *,                                                                   \
      (CScopeRecord * self, PyObject * name, PyObject * default_, int inst))                      \
    X(GetDomainSeq, PyObject *, (CScopeRecord * self, PyObject * symbol))                         \
    X(GetInstDomainSeq, PyObject *, (CScopeRecord * self, PyObject * symbol))                     \
    X(__MergeTypeEquivs, int,                                                                     \
      (CScopeRecord * self, CScopeRecord * other, PyObject * into, PyObject * from))              \
    X(_IsNameFilteredOut, int, (CScopeRecord * self, PyObject * name))                            \
    X(IsEquivalent, int, (CScopeRecord * self, PyObject * other))                                 \
    X(Merge, int, (CScopeRecord * self, CScopeRecord * to_merge, int inst_only, int add_to_list)) \
    X(Copy, CScopeRecord *,                                                                       \
      (CScopeRecord * self, int inst_only, int keep_key, int from_import_star,                    \
       PyObject *import_all_set))                                                                 \
    X(FinishedBuilding, int, (CScopeRecord * self))
PYRT_METHOD_TABLE(CScopeRecord_Table, CSCOPERECORD_SLOTS)

struct CScopeRecord {
    PyObject_HEAD const CScopeRecord_Table *vtab;
    PyObject *key;  // CScopeRecordKey
    PyObject *loc;
    PyObject *for_scope;
    PyObject *disk_mtime;
    PyObject *scanned_loc;
    PyObject *scanned_scope;
    PyObject *type_equivs;       // dict or None
    PyObject *_domains;          // dict or None
    PyObject *inst_type_equivs;  // dict or None
    PyObject *_inst_domains;     // dict or None
    int does_not_exist;
    int incomplete;
    PyObject *specialized_cls_name;  // str or None
    PyObject *scope_seen_dict;       // dict or None
    PyObject *_serialized_data;      // bytes or None
    PyObject *_merged_info_list;     // always None
    signed char scope_kind;
    PyObject *scope_ibytes;  // bytes or None
    PyObject *merged_keys;   // frozenset
    int from_import_star;
    PyObject *import_all_set;  // set or None
    // Scopes stored with the record as its sources but not noted as its
    // scan's reads: a restart redoes the record when one of them changes,
    // while a running analysis asks the scan again through what it read.
    PyObject *redo_sources;  // dict or None
};

// ---------------------------------------------------------------------------
// CScopeDependantCache

struct CScopeDependantCache;
// AddToCache takes the scopes a value was worked out from along with the value itself. They are
// what ties a later change in a scope to the entries it makes out of date, so a scope left out of
// scopes_seen leaves a stale value that invalidation cannot find.
#define CSCOPEDEPENDANTCACHE_SLOTS(X)                                                          \
    X(__ScheduleIdleTrim, int, (CScopeDependantCache * self))                                  \
    X(__InvalidateSingleScopeKey, int,                                                         \
      (CScopeDependantCache * self, PyObject * scope_name, PyObject * loc_dict,                \
       PyObject * invalidated))                                                                \
    X(_ScopeKeysDifferenceUpdate, int,                                                         \
      (CScopeDependantCache * self, PyObject * keys, PyObject * invalidated))                  \
    X(__DiscardKeysFromKeysForLoc, int,                                                        \
      (CScopeDependantCache * self, PyObject * key, PyObject * scopes))                        \
    X(GetDependentKeys, PyObject *,                                                            \
      (CScopeDependantCache * self, PyObject * loc, PyObject * scope_name_set))                \
    X(InvalidateScopes, int,                                                                   \
      (CScopeDependantCache * self, PyObject * loc, PyObject * scope_names,                    \
       PyObject * invalidated))                                                                \
    X(InvalidateScopesInChangedDict, int,                                                      \
      (CScopeDependantCache * self, PyObject * changed_dict, PyObject * invalidated))          \
    X(Trim, int, (CScopeDependantCache * self, int64_t count))                                 \
    X(LookupInCache, PyObject *, (CScopeDependantCache * self, PyObject * key))                \
    X(AddToCache, int,                                                                         \
      (CScopeDependantCache * self, PyObject * key, PyObject * value, PyObject * scopes_seen)) \
    X(RemoveFromCache, int, (CScopeDependantCache * self, PyObject * key))                     \
    X(_AssertValid, int, (CScopeDependantCache * self))                                        \
    X(_AssertValidImpl, int, (CScopeDependantCache * self))
PYRT_METHOD_TABLE(CScopeDependantCache_Table, CSCOPEDEPENDANTCACHE_SLOTS)

struct CScopeDependantCache {
    PyObject_HEAD const CScopeDependantCache_Table *vtab;
    PyObject *fName;    // str or None
    PyObject *_fCache;  // CRecencyDict: key -> (value, frozenset of (loc, scope))
    int fModified;
    int _fTrackIncompleteChanges;
    PyObject *__fIdleTrimTag;
    int32_t _fTrimCount;
    // loc -> {scope name -> the pair's number}: the numbers of the shared
    // sets filed under a pair are kept apart, in _fPairSets.
    PyObject *_fCacheKeysForLoc;
    PyObject *__fClassConnList;  // list of (class, handler record)
    PyObject *fLogIfInKeyRepr;   // str or None
    int _fEnableValidityChecks;
    // The room the last trim by the default limit left beyond it for the
    // scopes of the largest file (not pickled).
    Py_ssize_t _fTrimRoom;
    // frozenset of (loc, scope) -> (that frozenset, set of keys, its number):
    // the one copy of equal scopes-seen sets that the values share (one
    // request's results share most of theirs), and the keys of the values
    // holding it.
    PyObject *_fSharedScopes;
    // list: a shared set's number -> its entry of _fSharedScopes, or None.
    PyObject *_fSharedByNumber;
    // capsule: by pair number, the sorted numbers of the shared sets that
    // hold the pair, with the numbers free for reuse (not pickled).
    PyObject *_fPairSets;
};

// ---------------------------------------------------------------------------
// CInfoCache: the record cache interface. Every slot may be overridden by a
// Python subclass.

struct CInfoCache;
#define CINFOCACHE_SLOTS(X)                                                                       \
    X(GetDiskMTime, double, (CInfoCache * self, PyObject * loc, int skip_dispatch))               \
    X(AddScopeRecord, PyObject *,                                                                 \
      (CInfoCache * self, CScopeRecord * scope_record, int allow_write, int skip_dispatch))       \
    X(AddScopeRecordListForSingleScan, PyObject *,                                                \
      (CInfoCache * self, PyObject * scanned_loc, PyObject * scanned_scope, PyObject * scan_name, \
       PyObject * scope_record_list, int allow_write, int skip_dispatch))                         \
    X(GetDiskModTimeUsed, PyObject *,                                                             \
      (CInfoCache * self, PyObject * loc, int read_if_needed, int skip_dispatch))                 \
    X(GetScopeRecord, PyObject *,                                                                 \
      (CInfoCache * self, PyObject * loc, PyObject * scope_name, int merge_secondary,             \
       PyObject *needs_scan_set, int skip_dispatch))                                              \
    X(WriteToDatabase, PyObject *, (CInfoCache * self, PyObject * loc_seq, int skip_dispatch))    \
    X(FinishedWithScans, PyObject *,                                                              \
      (CInfoCache * self, PyObject * loc, PyObject * scope_name, PyObject * scan_name,            \
       int skip_dispatch))                                                                        \
    X(Trim, PyObject *, (CInfoCache * self, int skip_dispatch))                                   \
    X(ScanStarted, int,                                                                           \
      (CInfoCache * self, PyObject * loc, PyObject * scope_name, PyObject * scan_name,            \
       int skip_dispatch))                                                                        \
    X(NoteScanReads, int,                                                                         \
      (CInfoCache * self, PyObject * loc, PyObject * scope_name, PyObject * scan_name,            \
       PyObject * scopes_read, int skip_dispatch))                                                \
    X(NoteScanMisses, int,                                                                        \
      (CInfoCache * self, PyObject * loc, PyObject * scope_name, PyObject * scan_name,            \
       PyObject * names_missed, int skip_dispatch))                                               \
    X(NoteReturnReads, int,                                                                       \
      (CInfoCache * self, PyObject * loc, PyObject * scope_name, PyObject * scan_name,            \
       PyObject * returns_read, int skip_dispatch))
// The table extends CDisposable's just as the struct below starts with a CDisposable, so an object
// of this type can be handled through either interface. The two inheritance chains have to be kept
// alike.
PYRT_METHOD_TABLE_EXTENDS(CInfoCache_Table, tarvbase::disposable::CDisposable_Table,
                          CINFOCACHE_SLOTS)

struct CInfoCache {
    // The interface adds no data of its own. Unlike CScopeRecord it declares neither the Python
    // header nor a table pointer; both have to come from the base, which therefore must stay the
    // first member.
    tarvbase::disposable::CDisposable base;
};

// ---------------------------------------------------------------------------
// _CSerializedRecord

struct _CSerializedRecord;
// `other` is typed here, while CScopeRecord's IsEquivalent takes any object. The cast from a
// PyObject pointer checks nothing at run time, so the caller has to be sure of the type before
// making it.
#define CSERIALIZEDRECORD_SLOTS(X)                                                \
    X(IsEquivalent, int, (_CSerializedRecord * self, _CSerializedRecord * other)) \
    X(IsTransient, int, (_CSerializedRecord * self))
PYRT_METHOD_TABLE(_CSerializedRecord_Table, CSERIALIZEDRECORD_SLOTS)

struct _CSerializedRecord {
    PyObject_HEAD const _CSerializedRecord_Table *vtab;
    PyObject *key;              // CScopeRecordKey or None
    PyObject *serialized_data;  // bytes or None
    PyObject *class_ibytes;     // bytes or None
    PyObject *import_ibytes;    // bytes or None
    PyObject *scopes_seen;      // dict or None
    PyObject *redo_sources;     // dict or None: CScopeRecord's, stored with scopes_seen
    int incomplete;
    int to_write;
    // A C double, so it has no None to stand for an absent time; the special values at the top of
    // the header serve for that.
    double disk_mtime;
};

// ---------------------------------------------------------------------------
// CScopeRecordSerializer. Not re-entrant: a write entered while a blob is
// being built raises RuntimeError.

struct CScopeRecordSerializer;
// GetTokenIndex returns -1 for failure, and 0 is not an error, so check the sign and not the truth
// of the result. SerializeScopesSeenDict and DeserializeScopesSeenDict mirror each other: both
// take the primary location and its file id, one with a function from location to id and the other
// with one from id to location. To get the same dict back, the same primary pair and functions
// that invert each other are needed.
#define CSCOPERECORDSERIALIZER_SLOTS(X)                                                      \
    X(Clear, int, (CScopeRecordSerializer * self))                                           \
    X(WriteInt, int, (CScopeRecordSerializer * self, PyObject * value))                      \
    X(WriteStr, int, (CScopeRecordSerializer * self, PyObject * s))                          \
    X(GetTokenIndex, Py_ssize_t, (CScopeRecordSerializer * self, PyObject * token))          \
    X(WriteStrDict, int, (CScopeRecordSerializer * self, PyObject * d))                      \
    X(WriteTokens, int, (CScopeRecordSerializer * self))                                     \
    X(WriteScopeRecord, PyObject *, (CScopeRecordSerializer * self, PyObject * info))        \
    X(ReadScopeRecord, PyObject *,                                                           \
      (CScopeRecordSerializer * self, PyObject * key, PyObject * disk_mtime,                 \
       PyObject * incomplete, PyObject * blob))                                              \
    X(_LocationTypesMatch, int, (CScopeRecordSerializer * self, PyObject * a, PyObject * b)) \
    X(SerializeScopesSeenDict, PyObject *,                                                   \
      (CScopeRecordSerializer * self, PyObject * primary_loc, uint64_t primary_file_id,      \
       PyObject * scopes_seen_dict, PyObject * get_file_id_func))                            \
    X(DeserializeScopesSeenDict, PyObject *,                                                 \
      (CScopeRecordSerializer * self, PyObject * primary_loc, uint64_t primary_file_id,      \
       PyObject * serialized, PyObject * get_location_func))                                 \
    X(_CreateDatabaseRecord, PyObject *,                                                     \
      (CScopeRecordSerializer * self, PyObject * key, PyObject * scopes_seen,                \
       PyObject * classes_bytes, PyObject * imports_bytes, PyObject * info_data))            \
    X(DatabaseRecordForInfo, PyObject *, (CScopeRecordSerializer * self, PyObject * info))   \
    X(DatabaseTupleForSerializedRecord, PyObject *,                                          \
      (CScopeRecordSerializer * self, PyObject * record))                                    \
    X(SerializedRecordForInfo, _CSerializedRecord *,                                         \
      (CScopeRecordSerializer * self, PyObject * info))                                      \
    X(SerializedRecordForDatabaseTuple, _CSerializedRecord *,                                \
      (CScopeRecordSerializer * self, PyObject * db_tuple, PyObject * disk_mtime))           \
    X(_ExtractClassesAndImports, PyObject *, (CScopeRecordSerializer * self, PyObject * info))
PYRT_METHOD_TABLE(CScopeRecordSerializer_Table, CSCOPERECORDSERIALIZER_SLOTS)

struct CScopeRecordSerializer {
    PyObject_HEAD const CScopeRecordSerializer_Table *vtab;
    // The buffer and the token table belong to the object and not to a single call. This is why
    // writes cannot nest: an inner one would put its bytes and tokens into the outer one's
    // unfinished blob.
    PyObject *fWriteBuffer;    // CWritableByteStore
    PyObject *fEncodedReader;  // CEncodedByteStoreReader
    // Keyed by the token's bytes, so a token that occurs several times has one entry and one
    // index. The indexes have meaning only together with the token table they were made for, so
    // entries must not carry over into an unrelated blob.
    PyObject *fTokens;         // dict: token bytes -> index
    // Whoever sets this has to clear it on the failure paths too. If it stayed set after an
    // exception, each later write would be refused with RuntimeError.
    int _fBusy;                // a blob is being built
};

// ---------------------------------------------------------------------------
// _CKeyedUsageDictByLocScope: values by record key, grouped by (for_loc,
// for_scope) in recency order; emits "loc-added" and "loc-removed".

struct _CKeyedUsageDictByLocScope;
// GetValueForKey changes the recency order only when move_to_first is set; pass 0 to look at a
// value without making its scope seem recently used. GetValueCount and Length return -1 on
// failure, which must be kept apart from a count of 0.
#define CKEYEDUSAGEDICT_SLOTS(X)                                                                   \
    X(Clear, int, (_CKeyedUsageDictByLocScope * self))                                             \
    X(SetValue, PyObject *, (_CKeyedUsageDictByLocScope * self, PyObject * key, PyObject * value)) \
    X(DiscardValueForKey, PyObject *, (_CKeyedUsageDictByLocScope * self, PyObject * key))         \
    X(GetValueForKey, PyObject *,                                                                  \
      (_CKeyedUsageDictByLocScope * self, PyObject * key, int move_to_first))                      \
    X(GetValueDictForScope, PyObject *,                                                            \
      (_CKeyedUsageDictByLocScope * self, PyObject * loc, PyObject * scope))                       \
    X(GetValueCount, Py_ssize_t,                                                                   \
      (_CKeyedUsageDictByLocScope * self, PyObject * loc, PyObject * scope))                       \
    X(PopValueDictForScope, PyObject *,                                                            \
      (_CKeyedUsageDictByLocScope * self, PyObject * loc, PyObject * scope))                       \
    X(GetScopesForLoc, PyObject *,                                                                 \
      (_CKeyedUsageDictByLocScope * self, PyObject * loc, int include_trimmed))                    \
    X(GetScopeDictForLoc, PyObject *, (_CKeyedUsageDictByLocScope * self, PyObject * loc))         \
    X(RemoveValuesForLoc, int, (_CKeyedUsageDictByLocScope * self, PyObject * loc))                \
    X(Length, Py_ssize_t, (_CKeyedUsageDictByLocScope * self))                                     \
    X(PopLastItem, PyObject *, (_CKeyedUsageDictByLocScope * self))                                \
    X(_AddToScopesForLoc, int, (_CKeyedUsageDictByLocScope * self, PyObject * key))                \
    X(_DiscardFromScopesForLoc, int, (_CKeyedUsageDictByLocScope * self, PyObject * key))
PYRT_METHOD_TABLE_EXTENDS(_CKeyedUsageDictByLocScope_Table, tarvbase::disposable::CDisposable_Table,
                          CKEYEDUSAGEDICT_SLOTS)

struct _CKeyedUsageDictByLocScope {
    // Has to stay the first member, so that a pointer to the whole object is also a pointer to its
    // CDisposable part and the inherited slots work on it.
    tarvbase::disposable::CDisposable base;
    // Recency is kept for a (loc, scope) pair and not for a single key, so all values of a scope
    // age together. With keys K1 and K2 in one scope, using K1 and moving it to the front brings
    // K2 along.
    PyObject *_fRecencyDict;   // CRecencyDict: (loc, scope) -> {key: value}
    // A count per scope, where a set would forget how many additions were made. A scope that has
    // been added twice and discarded once stands at 1 and is still listed, so each addition needs
    // its matching discard.
    PyObject *_fScopesForLoc;  // loc -> {scope: count}
};

// ---------------------------------------------------------------------------
// _CPerFileEntry and _CCrossFileData: the layouts the record store reads.

struct _CPerFileEntry;
struct _CSerializedRecord;
// GetScopeCacheStatus gives 2, 1, 0 or -1, and -2 with the exception set.
#define CPERFILEENTRY_SLOTS(X)                                                              \
    X(ClearAllInfo, int, (_CPerFileEntry * self))                                           \
    X(_GetOtherPerFile, PyObject *, (_CPerFileEntry * self, PyObject * loc, int create))    \
    X(DiscardInfoForScannedScopes, int,                                                     \
      (_CPerFileEntry * self, PyObject * scope_names, int scopes_changed))                  \
    X(StoreScopeRecord, int, (_CPerFileEntry * self, CScopeRecord * info))                  \
    X(_CheckScopesSeen, int,                                                                \
      (_CPerFileEntry * self, PyObject * scopes_seen, double self_disk_mtime))              \
    X(CreateInfoFromSerializedRecord, PyObject *,                                           \
      (_CPerFileEntry * self, _CSerializedRecord * record))                                 \
    X(GetScopeNamesInMemory, PyObject *, (_CPerFileEntry * self))                           \
    X(GetScopeNamesNotInMemory, PyObject *, (_CPerFileEntry * self))                        \
    X(GetScopeCacheStatus, int, (_CPerFileEntry * self, PyObject * scope))                  \
    X(GetAllScopeNames, PyObject *, (_CPerFileEntry * self))                                \
    X(UpdateDiskMtime, int, (_CPerFileEntry * self, PyObject * changed_keys, double mtime)) \
    X(IsPrimaryScanDone, int, (_CPerFileEntry * self))                                      \
    X(SetScansDone, int, (_CPerFileEntry * self, PyObject * scans_done))
// For GetScopeCacheStatus a `< 0` test is wrong as an error check, because -1 is one of its normal
// answers; compare with -2. The other int slots in this table keep to the usual -1.
PYRT_METHOD_TABLE(_CPerFileEntry_Table, CPERFILEENTRY_SLOTS)

struct _CPerFileEntry {
    PyObject_HEAD const _CPerFileEntry_Table *vtab;
    // The cache holds its entries in _fPerFileDict and an entry points back to the cache, which
    // makes a reference cycle. Counting alone does not free the two; the cycle has to be broken,
    // for example by setting this to None. Code that uses the field therefore has to expect None.
    PyObject *fInfoCache;  // CInfoCache or None
    PyObject *loc;
    // One time for the whole file, next to the time that each serialized record carries for
    // itself.
    double disk_mtime;
    // kEmptyFrozenset is shared by every user of it, so it must not be added to. Before the first
    // name is added, replace it with a new set of this entry's own; afterwards that set can grow
    // in place.
    PyObject *all_db_scope_names;  // set, or kEmptyFrozenset
    int clear_db;
    int fDatabaseChanged;
    PyObject *fScansDone;  // str
    int fScansDoneNeedsToBeWritten;
    // The type matches CInfoCacheImpl's _fCrossFileData, as that of _fSerializedStore below
    // matches its namesake there. Either may be None, so check before casting and calling through
    // the table.
    PyObject *_fCrossFileData;    // _CCrossFileData or None
    PyObject *_fSerializedStore;  // _CSerializedRecordStore or None
    PyObject *serialized_data_dict;
};

struct _CCrossFileData {
    tarvbase::disposable::CDisposable base;
    PyObject *_fInfoCache;  // CInfoCache or None
    Py_ssize_t _fActiveScopeTrimCount;
    PyObject *_fAllInfoKeys;                   // set
    PyObject *_fInfoKeysByScannedLoc;          // loc -> {scope -> set of keys}
    PyObject *_fInfoKeysByForLoc;              // loc -> {scope -> set of keys}
    PyObject *_fAllNeedsScanInfoKeys;          // set
    PyObject *_fNeedsScanInfoKeyByScannedLoc;  // as _fInfoKeysByScannedLoc
    PyObject *_fNeedsScanInfoKeyByForLoc;      // as _fInfoKeysByForLoc
    PyObject *_fInfoDictByScope;               // _CKeyedUsageDictByLocScope
    PyObject *_fDependentScans;                // CScopeDependantCache
    PyObject *_fTrimmedTransientInfoDict;      // _CKeyedUsageDictByLocScope
    PyObject *_fHeldScopes;                    // set of (loc, scope) the trim keeps
    PyObject *_fScanReads;      // capsule: which scan triples read which (loc, scope) pairs
    PyObject *_fStaleScans;     // loc -> set of its scan triples whose reads changed since they ran
    PyObject *_fStaleReruns;    // scan triple -> reruns asked in this analysis
    PyObject *_fMissesToWrite;  // loc -> {(scan name, loc, scope, name): the same}
    PyObject *_fReturnReadsToWrite;  // loc -> {(scan name, loc, scope): (..., ReturnReadSeen)}
    PyObject *_fNameReadsToWrite;    // loc -> {(scan name, loc, scope, name): (..., NameReadSeen)}
};
struct _CCrossFileData;
// _GetInfoKeys and _GetInfoKeyCount take the map to search as by_dict, and they can work on any of
// the four location maps because all have the form loc -> {scope -> set of keys}. _AddToByDict and
// _DiscardFromByDict depend on the same form, so a change to one map's nesting breaks the shared
// helpers. The counting slots return -1 on failure, not 0.
#define CCROSSFILEDATA_SLOTS(X)                                                                    \
    X(Clear, int, (_CCrossFileData * self))                                                        \
    X(AddInfoKey, int, (_CCrossFileData * self, PyObject * key))                                   \
    X(RemoveInfoKey, int, (_CCrossFileData * self, PyObject * key))                                \
    X(RemoveInfoKeySet, int, (_CCrossFileData * self, PyObject * key_set))                         \
    X(AddNeedsScanInfoKey, int, (_CCrossFileData * self, PyObject * key, int emit_signal))         \
    X(AddNeedsScanInfoKeySet, int, (_CCrossFileData * self, PyObject * key_set))                   \
    X(RemoveNeedsScanInfoKey, int, (_CCrossFileData * self, PyObject * key))                       \
    X(RemoveNeedsScanInfoKeySet, int, (_CCrossFileData * self, PyObject * key_set))                \
    X(InvalidateForScannedLoc, int,                                                                \
      (_CCrossFileData * self, PyObject * scanned_loc, PyObject * scopes))                         \
    X(GetInfoKeysByForLoc, PyObject *,                                                             \
      (_CCrossFileData * self, PyObject * for_loc, PyObject * scopes, PyObject * scan_names))      \
    X(GetForLocDict, PyObject *, (_CCrossFileData * self, PyObject * for_loc))                     \
    X(GetScannedLocInfoKeys, PyObject *,                                                           \
      (_CCrossFileData * self, PyObject * scanned_loc, PyObject * scopes, PyObject * scan_names))  \
    X(GetScannedLocNeedsScanInfoKeys, PyObject *,                                                  \
      (_CCrossFileData * self, PyObject * scanned_loc, PyObject * scopes, PyObject * scan_names))  \
    X(GetForLocNeedsScanInfoKeys, PyObject *,                                                      \
      (_CCrossFileData * self, PyObject * for_loc, PyObject * scopes, PyObject * scan_names))      \
    X(_GetInfoKeys, PyObject *,                                                                    \
      (_CCrossFileData * self, PyObject * by_dict, PyObject * loc, PyObject * scopes,              \
       PyObject * scan_names))                                                                     \
    X(_AddKeysFromSingleScopeKeySet, int,                                                          \
      (_CCrossFileData * self, PyObject * keys, PyObject * key_set, PyObject * scan_names))        \
    X(_GetInfoKeyCount, Py_ssize_t,                                                                \
      (_CCrossFileData * self, PyObject * by_dict, PyObject * loc, PyObject * scopes,              \
       PyObject * scan_names))                                                                     \
    X(_GetSingleScopeKeySetCount, Py_ssize_t,                                                      \
      (_CCrossFileData * self, PyObject * key_set, PyObject * scan_names))                         \
    X(_AddToByDict, int,                                                                           \
      (_CCrossFileData * self, PyObject * by_dict, PyObject * loc, PyObject * scope,               \
       PyObject * key))                                                                            \
    X(_DiscardFromByDict, int,                                                                     \
      (_CCrossFileData * self, PyObject * by_dict, PyObject * loc, PyObject * scope,               \
       PyObject * key))                                                                            \
    X(UpdateExistingSourceInfo, PyObject *,                                                        \
      (_CCrossFileData * self, PyObject * key, PyObject * info))                                   \
    X(GetInfoDictForScope, PyObject *, (_CCrossFileData * self, PyObject * loc, PyObject * scope)) \
    X(GetInfoCountForScope, Py_ssize_t,                                                            \
      (_CCrossFileData * self, PyObject * loc, PyObject * scope, int include_trimmed))             \
    X(LookupExistingSourceInfo, PyObject *, (_CCrossFileData * self, PyObject * key))              \
    X(GetScopesWithExistingInfo, PyObject *,                                                       \
      (_CCrossFileData * self, PyObject * loc, int include_trimmed))                               \
    X(PopTrimmedTransientInfoDictForScope, PyObject *,                                             \
      (_CCrossFileData * self, PyObject * loc, PyObject * scope))                                  \
    X(GetDependentScanKeys, PyObject *,                                                            \
      (_CCrossFileData * self, PyObject * loc, PyObject * scope_name_set))                         \
    X(Trim, int, (_CCrossFileData * self, Py_ssize_t count))
// Stands after the struct, which needs no table type of its own: its only link to one is through
// the CDisposable base.
PYRT_METHOD_TABLE_EXTENDS(_CCrossFileData_Table, tarvbase::disposable::CDisposable_Table,
                          CCROSSFILEDATA_SLOTS)

// ---------------------------------------------------------------------------
// _CSerializedRecordStore

struct _CSerializedRecordStore;
// Slots with include_trimmed can give two different answers for one scope, so a count and a list
// that are to be compared have to be asked for with the same flag. Parameters typed as
// _CSerializedRecord or _CPerFileEntry pointers get no check at run time; a caller that starts
// from a PyObject pointer has to establish the type first.
#define CSERIALIZEDRECORDSTORE_SLOTS(X)                                                            \
    X(Clear, int, (_CSerializedRecordStore * self))                                                \
    X(StoreSerializedRecord, int, (_CSerializedRecordStore * self, _CSerializedRecord * record))   \
    X(RemoveRecordForKey, int,                                                                     \
      (_CSerializedRecordStore * self, PyObject * key, int remove_from_db))                        \
    X(LookupSerializedRecord, PyObject *,                                                          \
      (_CSerializedRecordStore * self, PyObject * key, int move_to_first, int include_trimmed))    \
    X(RemoveRecordsForLoc, int, (_CSerializedRecordStore * self, PyObject * loc))                  \
    X(GetRecordsForScope, PyObject *,                                                              \
      (_CSerializedRecordStore * self, PyObject * loc, PyObject * scope, int include_trimmed))     \
    X(GetRecordCountForScope, Py_ssize_t,                                                          \
      (_CSerializedRecordStore * self, PyObject * loc, PyObject * scope, int include_trimmed))     \
    X(GetRecordsForLoc, PyObject *,                                                                \
      (_CSerializedRecordStore * self, PyObject * loc, int include_trimmed))                       \
    X(GetToWriteCount, Py_ssize_t, (_CSerializedRecordStore * self, PyObject * loc))               \
    X(_DiscardFromToWrite, int, (_CSerializedRecordStore * self, PyObject * key))                  \
    X(GetScopesForLoc, PyObject *,                                                                 \
      (_CSerializedRecordStore * self, PyObject * loc, int include_trimmed))                       \
    X(GetDatabaseReadNeeded, int,                                                                  \
      (_CSerializedRecordStore * self, PyObject * loc, PyObject * scope))                          \
    X(Trim, int, (_CSerializedRecordStore * self, int64_t count))                                  \
    X(WriteOneFileToDatabase, int, (_CSerializedRecordStore * self, _CPerFileEntry * per_file))    \
    X(ReadRecordsFromDb, int,                                                                      \
      (_CSerializedRecordStore * self, _CPerFileEntry * per_file, PyObject * scope_name_list))     \
    X(ReadUnreadRecordsFromDb, int, (_CSerializedRecordStore * self, PyObject * loc))              \
    X(_GetPerFile, _CPerFileEntry *, (_CSerializedRecordStore * self, PyObject * loc, int create)) \
    X(__GetScopeNamesToReadFromDb, PyObject *,                                                     \
      (_CSerializedRecordStore * self, _CPerFileEntry * per_file, PyObject * scope_name))          \
    X(_MaybeDiscardLocInIdle, int, (_CSerializedRecordStore * self, PyObject * loc))               \
    X(_IdleToMaybeDiscardLocs, int, (_CSerializedRecordStore * self))                              \
    X(_DbgCheckAllScopeNames, int,                                                                 \
      (_CSerializedRecordStore * self, PyObject * loc, double mtime, int check_file))
PYRT_METHOD_TABLE_EXTENDS(_CSerializedRecordStore_Table, tarvbase::disposable::CDisposable_Table,
                          CSERIALIZEDRECORDSTORE_SLOTS)

struct _CSerializedRecordStore {
    // The inherited part comes first here too, so the Python header and the table pointer are
    // reached through `base`.
    tarvbase::disposable::CDisposable base;
    int64_t fMaxRecordCount;
    // An int64_t, while CInfoCacheImpl keeps its limit of nearly the same name as a Py_ssize_t. On
    // a 32-bit platform that type is narrower, so copying from here to there could lose the upper
    // half.
    int64_t fMaxForAllScopeRead;
    PyObject *_fInfoCache;                        // CInfoCache or None
    // The live records and the two trimmed groups below are three separate usage dicts. A record
    // found in none of the live scopes may still be in a trimmed one, so a miss here alone does
    // not prove that it has left memory.
    PyObject *_fRecordsByForScope;                // _CKeyedUsageDictByLocScope (live)
    // Grouped by location first, which lets WriteOneFileToDatabase and GetToWriteCount deal with
    // one file without going through the records of the others. The inner dict holds one record
    // for a key, so storing a key again replaces the earlier record.
    PyObject *_fToWriteByLoc;                     // loc -> {key: record}
    PyObject *_fTrimmedToWriteRecordsForScope;    // _CKeyedUsageDictByLocScope
    PyObject *_fTrimmedTransientRecordsForScope;  // _CKeyedUsageDictByLocScope
    // A plain number held apart from the dicts, so nothing updates it by itself. Code that adds or
    // drops a record waiting to be written has to adjust it, and replacing the record of a key
    // that is already waiting must not count twice.
    int64_t _fToWriteRecordCount;
    PyObject *_fMaybeDiscardLocs;                 // set
    // None is the sign that no callback is pending. The tag has to be reset once the callback has
    // run or been cancelled, or a later check would take the old tag for a callback still to come.
    PyObject *_fScheduledIdleToMaybeDiscardLocs;  // idle tag or None
};

// ---------------------------------------------------------------------------
// CInfoCacheImpl: the record cache. Its table holds CInfoCache's slots, run
// here without looking for Python overrides (skip_dispatch is ignored: a
// subclass's Python method reaches Python callers only), then its own.

struct CInfoCacheImpl;
// The slots named __CB_ and _CB_ return -1 with the exception set like the rest. Code that calls
// one from a signal or a timer has no Python caller above it by default, so it has to deal with
// the pending exception itself before making further Python calls.
#define CINFOCACHEIMPL_SLOTS(X)                                                                    \
    X(_destroy_impl, int, (CInfoCacheImpl * self))                                                 \
    X(__CB_ImportResolutionChanged, int, (CInfoCacheImpl * self))                                  \
    X(__CB_ScopesChanged, int, (CInfoCacheImpl * self, PyObject * ana, PyObject * scopes))         \
    X(__CB_SavableSavePoint, int,                                                                  \
      (CInfoCacheImpl * self, PyObject * savable, PyObject * not_modified))                        \
    X(__CB_ExternalChanges, int,                                                                   \
      (CInfoCacheImpl * self, PyObject * s_mgr, PyObject * locs_changed))                          \
    X(__CB_NeedsScanKeysUpdated, int,                                                              \
      (CInfoCacheImpl * self, PyObject * cross_data, PyObject * added_set,                         \
       PyObject * removed_set))                                                                    \
    X(_DbgGetPerFileDict, PyObject *, (CInfoCacheImpl * self))                                     \
    X(_DbgGetCrossFileData, PyObject *, (CInfoCacheImpl * self))                                   \
    X(MaybeDiscardPerFile, int, (CInfoCacheImpl * self, PyObject * loc))                           \
    X(_GetPerFile, _CPerFileEntry *, (CInfoCacheImpl * self, PyObject * loc, int create))          \
    X(SetScanNames, int, (CInfoCacheImpl * self, PyObject * scan_names))                           \
    X(_GetInfoListToMerge, PyObject *,                                                             \
      (CInfoCacheImpl * self, PyObject * loc, PyObject * scope, PyObject * all_scopes_seen,        \
       PyObject * needs_scan_set))                                                                 \
    X(_GetInfoDictForScope, PyObject *, (CInfoCacheImpl * self, PyObject * loc, PyObject * scope)) \
    X(_IsPrimaryKey, int, (CInfoCacheImpl * self, PyObject * key))                                 \
    X(GetMultipleScopeRecords, PyObject *,                                                         \
      (CInfoCacheImpl * self, PyObject * loc, PyObject * scope_name_seq, int merge_secondary))     \
    X(GetAllScopeNames, PyObject *,                                                                \
      (CInfoCacheImpl * self, PyObject * loc, int include_inst_scopes,                             \
       int include_secondary_files))                                                               \
    X(_GetSecondaryFiles, PyObject *, (CInfoCacheImpl * self, PyObject * primary_loc))             \
    X(_AddPrimaryFileToChangedDict, int, (CInfoCacheImpl * self, PyObject * changed))              \
    X(_EmitScopesModified, int,                                                                    \
      (CInfoCacheImpl * self, PyObject * info_changed_dict, PyObject * incomplete_changed_dict))   \
    X(_AddDepKeysToNeedsScan, int,                                                                 \
      (CInfoCacheImpl * self, PyObject * dep_keys, PyObject * needs_scan, PyObject * priority,     \
       int emit_needs_scan_added))                                                                 \
    X(_EmitNeedsScanAdded, int,                                                                    \
      (CInfoCacheImpl * self, PyObject * scan_key_set, PyObject * whole_files_set,                 \
       PyObject * priority))                                                                       \
    X(_MaybeInvalidateDependantScans, int,                                                         \
      (CInfoCacheImpl * self, CScopeRecord * added_info, PyObject * dep_keys,                      \
       PyObject * needs_scan))                                                                     \
    X(_WritePerFileToDatabase, int, (CInfoCacheImpl * self, _CPerFileEntry * per_file))            \
    X(GetScansDoneForMultipleFiles, PyObject *,                                                    \
      (CInfoCacheImpl * self, PyObject * loc_mtime_dict))                                          \
    X(ChangeScansDone, int,                                                                        \
      (CInfoCacheImpl * self, PyObject * loc, PyObject * scan_name, PyObject * done,               \
       PyObject * mtime))                                                                          \
    X(GetAllImports, PyObject *, (CInfoCacheImpl * self, PyObject * loc_seq))                      \
    X(__GetAllInMemoryImports, PyObject *, (CInfoCacheImpl * self, _CPerFileEntry * per_file))     \
    X(GetAllClasses, PyObject *, (CInfoCacheImpl * self, PyObject * loc_seq))                      \
    X(__GetAllInMemoryClasses, PyObject *, (CInfoCacheImpl * self, _CPerFileEntry * per_file))     \
    X(Clear, int, (CInfoCacheImpl * self))                                                         \
    X(ClearFiles, int, (CInfoCacheImpl * self, PyObject * loc_seq, int clear_db))                  \
    X(_PrintCacheUse, int, (CInfoCacheImpl * self, PyObject * output))                             \
    X(__DiscardScopeRecord, int,                                                                   \
      (CInfoCacheImpl * self, _CPerFileEntry * per_file, PyObject * scope_name_seq,                \
       int scopes_changed, int remove_if_empty))                                                   \
    X(_AddInstanceScopesToDiscard, int, (CInfoCacheImpl * self, PyObject * scope_name_list))       \
    X(_ScheduleIdle, int, (CInfoCacheImpl * self))                                                 \
    X(_DoIdle, int, (CInfoCacheImpl * self))                                                       \
    X(_ScheduleWriteToDatabaseTimeout, int, (CInfoCacheImpl * self))                               \
    X(_CancelWriteToDatabaseTimeout, int, (CInfoCacheImpl * self))                                 \
    X(_CB_WriteToDatabaseTimeout, int, (CInfoCacheImpl * self))                                    \
    X(_CB_ExternalDatabaseChanged, int,                                                            \
      (CInfoCacheImpl * self, PyObject * db, PyObject * changed_loc_set))
// The chain runs from CDisposable_Table through CInfoCache_Table to this one. Code that knows only
// CInfoCache can thus call an implementation object through the part of the table it understands.
PYRT_METHOD_TABLE_EXTENDS(CInfoCacheImpl_Table, CInfoCache_Table, CINFOCACHEIMPL_SLOTS)

struct CInfoCacheImpl {
    // The nesting is two deep: `base` is the CInfoCache part and `base.base` the CDisposable part.
    // Each is the first member of its parent, so one address serves for all three types.
    CInfoCache base;
    // The order carries meaning, so the list must not be sorted or treated as a set. Item 0 exists
    // only when the list is not empty, which has to hold before the primary name is read.
    PyObject *fScanNames;  // list of str; item 0 is the primary scan name
    PyObject *fLocCache;   // CLocationCache or None
    Py_ssize_t _fMaxForAllScopeRead;
    PyObject *_fAnaMgr;
    PyObject *fSavableMgr;
    PyObject *fCacheMgr;
    // Each entry in turn has an fInfoCache field for the way back, so dropping the outside
    // references to the cache does not free it while both directions are set.
    PyObject *_fPerFileDict;                // loc -> _CPerFileEntry
    PyObject *_fCrossFileData;              // _CCrossFileData
    PyObject *_fSerializedStore;            // _CSerializedRecordStore
    // Merged results draw on several records, so a change to any scope that went into one makes it
    // out of date. The dependent cache tracks those scopes with each value, which a plain dict
    // would not do.
    PyObject *_fMergedInfoCache;            // CScopeDependantCache
    // The values are tuples, so a changed list of secondary files means storing a new tuple. The
    // reverse map has to follow: with P -> (S1, S2) here, it holds P in the sets of both S1 and
    // S2, and if the tuple becomes (S1), P has to leave the set of S2.
    PyObject *__fSecondaryFiles;            // primary loc -> tuple of secondary locs
    // The kind of lookup matters for a defaultdict. PyObject_GetItem on an unknown secondary
    // creates and stores an empty set, while PyDict_GetItemWithError skips the default factory and
    // returns null with no exception. Use the second one to look without adding entries.
    PyObject *_fReverseSecondaryFiles;      // defaultdict(set): secondary -> primaries
    PyObject *__fIdleCallbackTag;           // pending idle callback or None
    PyObject *_fTimeoutForWriteToDatabase;  // pending write timeout or None
    // One serializer serves the whole cache, and it refuses nested writes. A callback that runs
    // while a record is being written must not start another write through it.
    PyObject *fInfoSerializer;              // CScopeRecordSerializer
    PyObject *fLog;                         // CLogger "InfoCache"
};

// ---------------------------------------------------------------------------
// Typed entries and the shared empty frozenset

PYRT_ENTRY(ScopeRecordKey, PyObject *,
           (PyObject * for_loc, PyObject *for_scope, PyObject *scan_name, PyObject *scanned_loc,
            PyObject *scanned_scope))
PYRT_ENTRY(MergeScopeRecordSeq, PyObject *,
           (CScopeRecord * primary_info, PyObject *other_info_seq, PyObject *inst_info_seq))
PYRT_VARIABLE(kEmptyFrozenset, PyObject *)

// The most records one target scope merges, its own (of other scans)
// taking one place however many they are. Of the keys of scan_name in
// `keys` and `extra` (a key or None), those a target holding them all has
// no room for: the makers that sort last, by file and scope.
inline constexpr Py_ssize_t kMaxMergedRecords = 21;
PYRT_ENTRY(KeysBeyondMergeLimit, PyObject *,
           (PyObject * keys, PyObject *extra, PyObject *scan_name))

// What a call of the function `scope_name` of `loc` gives as the records of
// the record cache `cache` now hold it, as a scan that passed the call's
// value on read it: (return entry, yield entry, then each name of the
// module that those read, with its entry, or None where the module does not
// bind it). A change of any of these changes what the call gives; a change
// of the rest of the function does not.
PYRT_ENTRY(ReturnReadSeen, PyObject *, (PyObject * cache, PyObject *loc, PyObject *scope_name))

// What the module-level name `name` of `loc` is as the records of `cache`
// now hold it, as a scan that passed it on as an argument read it: the name
// and its entry, then each name of the module that the entry reads, with
// its own (places left out, as in ReturnReadSeen).
PYRT_ENTRY(NameReadSeen, PyObject *, (PyObject * cache, PyObject *loc, PyObject *name))

// Keeps for the next write of the file `loc` to the database what a scan of
// it read of other files' module-level names as the arguments of its calls:
// `names_read` holds (location, scope, name, NameReadSeen). Nothing is kept
// by a cache that writes no database.
PYRT_ENTRY(NoteNameReads, int,
           (PyObject * cache, PyObject *loc, PyObject *scan_name, PyObject *names_read))

// ---------------------------------------------------------------------------
// Inline operations (compiled into every importer)

// The info bytes of `name` (str or UTF-8 bytes) in type_equivs, or in
// inst_type_equivs when `inst`; `default_` (null: None) when missing. A value
// that is neither bytes nor None raises TypeError.
inline PyObject *GetInfoBytes(CScopeRecord *self, PyObject *name, PyObject *default_, int inst) {
    // Borrowed from the record, as are `found` and `default_` below; the record has to stay alive
    // during the call.
    PyObject *table = inst ? self->inst_type_equivs : self->type_equivs;
    // With null replaced by None, `r` further down is a real object in every case, so it can be
    // type-checked and given a new reference without a null test.
    if (!default_) default_ = Py_None;
    PyObject *found = nullptr;
    // Both Py_None and a null pointer count as having no dict; the dict call below would fail on
    // either.
    if (table == Py_None || !table) {
        // Only the instance lookup may do without a dict. It falls through with `found` still null
        // and returns the default, while a missing type_equivs raises the error that Python gives
        // for `None.get`.
        if (!inst) {
            PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
            return nullptr;
        }
    } else {
        // Both branches yield a reference owned here, so the single Py_DECREF below is right for
        // either. The exact check sends str subclasses through AsStr together with UTF-8 bytes.
        PyObject *text =
            PyUnicode_CheckExact(name) ? Py_NewRef(name) : duvadera::utf8text::AsStr(name, nullptr);
        // AsStr failed, for example on bytes that it could not decode, and its exception is passed
        // on as it is.
        if (!text) return nullptr;
        // The result is a borrowed reference that the dict keeps alive. The WithError form keeps
        // an exception raised during the lookup, which PyDict_GetItem would suppress, so that
        // failure would look like a missing name.
        found = PyDict_GetItemWithError(table, text);
        Py_DECREF(text);
        // Null has two meanings here: an exception is set if the lookup failed, and none if the
        // name is missing. The second case goes on to the default.
        if (!found && PyErr_Occurred()) return nullptr;
    }
    // A stored None counts as found. With {"x": None} and a default of b"d", asking for "x"
    // returns None and asking for "y" returns b"d".
    PyObject *r = found ? found : default_;
    // The check covers the default as well as a stored value, so a str default raises TypeError
    // when the name is missing but goes unnoticed when it is present. Subclasses of bytes are
    // accepted.
    if (r != Py_None && !PyBytes_Check(r)) {
        PyRt_RaiseExpected("bytes", r);
        return nullptr;
    }
    // Whether `r` came from the dict or from the caller it is only borrowed, so a reference is
    // added to give the caller one it must release.
    return Py_NewRef(r);
}

// ---------------------------------------------------------------------------
// Binding

inline PyTypeObject *CScopeRecordKey_Type = nullptr;
// These pointers are null until PyRt_BindModules has processed kBinding, so nothing may create an
// object, check a type or call a slot through them earlier. Being inline variables, they are
// shared by all source files linked into one importer, and one binding at import serves them all.
inline const CScopeRecordKey_Table *CScopeRecordKey_vtab = nullptr;
inline PyTypeObject *CScopeRecord_Type = nullptr;
inline const CScopeRecord_Table *CScopeRecord_vtab = nullptr;
inline PyTypeObject *CScopeDependantCache_Type = nullptr;
inline const CScopeDependantCache_Table *CScopeDependantCache_vtab = nullptr;
inline PyTypeObject *CInfoCache_Type = nullptr;
inline const CInfoCache_Table *CInfoCache_vtab = nullptr;
inline PyTypeObject *CScopeRecordSerializer_Type = nullptr;
inline const CScopeRecordSerializer_Table *CScopeRecordSerializer_vtab = nullptr;
inline PyTypeObject *_CSerializedRecord_Type = nullptr;
inline const _CSerializedRecord_Table *_CSerializedRecord_vtab = nullptr;
inline PyTypeObject *_CKeyedUsageDictByLocScope_Type = nullptr;
inline const _CKeyedUsageDictByLocScope_Table *_CKeyedUsageDictByLocScope_vtab = nullptr;
inline PyTypeObject *_CSerializedRecordStore_Type = nullptr;
inline const _CSerializedRecordStore_Table *_CSerializedRecordStore_vtab = nullptr;
inline PyTypeObject *_CCrossFileData_Type = nullptr;
inline const _CCrossFileData_Table *_CCrossFileData_vtab = nullptr;
inline PyTypeObject *_CPerFileEntry_Type = nullptr;
inline const _CPerFileEntry_Table *_CPerFileEntry_vtab = nullptr;
inline PyTypeObject *CInfoCacheImpl_Type = nullptr;
inline const CInfoCacheImpl_Table *CInfoCacheImpl_vtab = nullptr;

inline const PyRtImport kEntries[] = {PYRT_IMPORT(duvadera::scoperecord, ScopeRecordKey),
                                      PYRT_IMPORT(duvadera::scoperecord, MergeScopeRecordSeq),
                                      PYRT_IMPORT(duvadera::scoperecord, kEmptyFrozenset),
                                      PYRT_IMPORT(duvadera::scoperecord, KeysBeyondMergeLimit),
                                      PYRT_IMPORT(duvadera::scoperecord, ReturnReadSeen),
                                      PYRT_IMPORT(duvadera::scoperecord, NameReadSeen),
                                      PYRT_IMPORT(duvadera::scoperecord, NoteNameReads),
                                      PYRT_IMPORT_END};
#define SCOPERECORD_CLASS_IMPORT(Name, Struct) \
    PYRT_CLASS_IMPORT(#Name, Struct, Name##_Table, &Name##_Type, &Name##_vtab)
inline const PyRtClassImport kClasses[] = {
    SCOPERECORD_CLASS_IMPORT(CScopeRecordKey, CScopeRecordKey),
    SCOPERECORD_CLASS_IMPORT(CScopeRecord, CScopeRecord),
    SCOPERECORD_CLASS_IMPORT(CScopeDependantCache, CScopeDependantCache),
    SCOPERECORD_CLASS_IMPORT(CInfoCache, CInfoCache),
    SCOPERECORD_CLASS_IMPORT(CScopeRecordSerializer, CScopeRecordSerializer),
    SCOPERECORD_CLASS_IMPORT(_CSerializedRecord, _CSerializedRecord),
    SCOPERECORD_CLASS_IMPORT(_CKeyedUsageDictByLocScope, _CKeyedUsageDictByLocScope),
    SCOPERECORD_CLASS_IMPORT(_CSerializedRecordStore, _CSerializedRecordStore),
    SCOPERECORD_CLASS_IMPORT(_CCrossFileData, _CCrossFileData),
    SCOPERECORD_CLASS_IMPORT(_CPerFileEntry, _CPerFileEntry),
    SCOPERECORD_CLASS_IMPORT(CInfoCacheImpl, CInfoCacheImpl),
    PYRT_CLASS_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.scoperecord", kEntries, kClasses, nullptr};

}  // namespace duvadera::scoperecord

#endif  // DUVADERA_SCOPERECORD_H
