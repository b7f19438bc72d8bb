// Shared declarations of duvadera.scoperecord's sources.
#ifndef DUVADERA_SCOPERECORD_INTERNAL_H
#define DUVADERA_SCOPERECORD_INTERNAL_H

#include "duvadera/_quickops.h"
#include "duvadera/bytestore.h"
#include "duvadera/recencydict.h"
#include "duvadera/scoperecord.h"
#include "duvadera/scoperecord/numberset.h"
#include "duvadera/symboldata.h"
#include "duvadera/utf8text.h"
#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace duvadera::scoperecord::impl {

namespace u8 = duvadera::utf8text;
namespace sd = duvadera::symboldata;
namespace bs = duvadera::bytestore;
namespace rd = duvadera::recencydict;
namespace td = tarvbase::disposable;

// The module's own classes.
extern PyTypeObject CScopeRecordKey_TypeObj;
extern PyTypeObject CScopeRecord_TypeObj;
extern PyTypeObject CScopeDependantCache_TypeObj;
extern PyTypeObject CInfoCache_TypeObj;
extern PyTypeObject CScopeRecordSerializer_TypeObj;
extern PyTypeObject _CSerializedRecord_TypeObj;
extern PyTypeObject _CKeyedUsageDictByLocScope_TypeObj;
extern PyTypeObject _CSerializedRecordStore_TypeObj;
extern PyTypeObject _CCrossFileData_TypeObj;
extern PyTypeObject _CPerFileEntry_TypeObj;
extern PyTypeObject CInfoCacheImpl_TypeObj;

// The module and its namespace (kept for the process once loaded).
extern PyObject *gModule;
extern PyObject *gModuleDict;
extern PyObject *gEmptyFrozenset;
extern PyObject *gEmptyBytes;

// A module attribute looked up at each use (borrowed), or null with
// AttributeError naming it.
PyObject *ModuleGlobal(PyObject *name);
// Calls the module attribute CriticalLog with a format text and its values.
int CallCriticalLog(PyObject *args);
// The truth of the module attribute kVerifyScopesWritten: 1, 0 or -1.
int VerifyScopesWritten();
// obj.emit(signal_name, *args); 0 or -1.
int EmitSignal(PyObject *obj, const char *signal_name, PyObject *args);
// The CDisposable initialiser with the list held in the instance's kSignals.
int InitDisposableWithSignals(PyObject *self);

inline void StoreRef(PyObject **slot, PyObject *v) {
    PyObject *old = *slot;
    *slot = Py_NewRef(v);
    Py_XDECREF(old);
}

inline bool IsKey(PyObject *o) {
    return Py_IS_TYPE(o, &CScopeRecordKey_TypeObj);
}
inline bool IsScopeRecord(PyObject *o) {
    return PyObject_TypeCheck(o, &CScopeRecord_TypeObj);
}
inline bool IsInfoCache(PyObject *o) {
    return PyObject_TypeCheck(o, &CInfoCache_TypeObj);
}

// A float from a file time object (float() of it), -1 with an error.
int TimeAsDouble(PyObject *o, double *out);

// Whether a {(loc, scope): file time} dict (or None) holds a time that is
// not on disk: 1, 0, or -1 with an error.
int HoldsTransientTime(PyObject *seen);

// The group (key.for_loc, key.for_scope) of any object with those attributes.
PyObject *GroupOfKey(PyObject *key);

// Keys (key.cpp)
int ReadyKeyClass(PyObject *m);
PyObject *NewKey(PyObject *for_loc, PyObject *for_scope, PyObject *scan_name, PyObject *scanned_loc,
                 PyObject *scanned_scope);
extern PyRtFunctionDef kKeyFunctions[];

// Records (record.cpp, merge.cpp)
int ReadyRecordClass(PyObject *m);
CScopeRecord *NewRecord(PyObject *key, PyObject *scope_ibytes, PyObject *disk_mtime, int incomplete,
                        int does_not_exist);
int RecordMerge(CScopeRecord *self, CScopeRecord *to_merge, int inst_only, int add_to_list);
int RecordMergeTypeEquivs(CScopeRecord *self, CScopeRecord *other, PyObject *into, PyObject *from);
PyObject *MergeScopeRecordSeqImpl(CScopeRecord *primary, PyObject *others, PyObject *insts);
// The limit of records merged into one target (mergelimit.cpp)
PyObject *KeysBeyondMergeLimitImpl(PyObject *keys, PyObject *extra, PyObject *scan_name);
PyObject *ReturnReadSeenImpl(PyObject *cache, PyObject *loc, PyObject *scope);
PyObject *NameReadSeenImpl(PyObject *cache, PyObject *loc, PyObject *name);
int NoteNameReadsImpl(PyObject *cache, PyObject *loc, PyObject *scan_name, PyObject *names_read);
extern PyRtFunctionDef kReturnReadFunctions[];
extern PyRtFunctionDef kMergeFunctions[];
extern PyRtFunctionDef kPackageFunctions[];
// The record's field through its attribute, or directly for a CScopeRecord.
PyObject *RecordAttr(PyObject *info, PyObject *name);
// Whether two records differ in argument entries alone (the values passed to
// the scope at each position), every other field as IsEquivalent compares it
// the same; appends the names of the entries that differ to `names`.
int ArgEntriesAloneDiffer(CScopeRecord *before, CScopeRecord *after, PyObject *names);
// Whether a change of a scope's merged view took anything away from what a
// scan that reads it is given, rather than only adding to it: 1 when it did
// or when that cannot be told.
int ViewTookAway(PyObject *before, PyObject *after);

// The scope-dependent cache (depcache.cpp, invalidate.cpp)
int ReadyDependantCacheClass(PyObject *m);
extern const CScopeDependantCache_Table kDependantCacheTable;
int DepCache_ScheduleIdleTrim(CScopeDependantCache *self);
int DepCache_InvalidateSingleScopeKey(CScopeDependantCache *self, PyObject *scope_name,
                                      PyObject *loc_dict, PyObject *invalidated);
int DepCache_ScopeKeysDifferenceUpdate(CScopeDependantCache *self, PyObject *keys,
                                       PyObject *invalidated);
int DepCache_DiscardKeysFromKeysForLoc(CScopeDependantCache *self, PyObject *key, PyObject *scopes);
PyObject *DepCache_KeysOfPair(CScopeDependantCache *self, PyObject *number, PyObject *into);
int DepCache_DropPair(CScopeDependantCache *self, PyObject *number);
int DepCache_PairHoldsSet(CScopeDependantCache *self, PyObject *number, PyObject *entry);
PyObject *DepCache_GetDependentKeys(CScopeDependantCache *self, PyObject *loc, PyObject *names);
int DepCache_InvalidateScopes(CScopeDependantCache *self, PyObject *loc, PyObject *names,
                              PyObject *invalidated);
int DepCache_InvalidateScopesInChangedDict(CScopeDependantCache *self, PyObject *changed,
                                           PyObject *invalidated);
int DepCache_AssertValid(CScopeDependantCache *self);
int DepCache_AssertValidImpl(CScopeDependantCache *self);
int DepCache_MaybeLogKey(CScopeDependantCache *self, const char *fmt, PyObject *key);
extern PyRtFunctionDef kInvalidateMethods[];
// A new {"*"}: every scope of a file.
PyObject *WildcardScopeSet();

// The record cache interface (infocache.cpp) and the record cache (cacheimpl.cpp)
int ReadyInfoCacheClass(PyObject *m);
int ReadyInfoCacheImplClass(PyObject *m);
// Pickling of the record cache and its parts (cachepickle.cpp), once they are ready.
int ReadyCachePickling();
extern PyRtFunctionDef kCachePickleFunctions[];

// The serializer (serializer.cpp, dbtuple.cpp)
int ReadySerializerClass(PyObject *m);
extern PyRtFunctionDef kDbTupleMethods[];
PyObject *Ser_CreateDatabaseRecord(CScopeRecordSerializer *, PyObject *key, PyObject *scopes_seen,
                                   PyObject *classes, PyObject *imports, PyObject *data);
PyObject *Ser_DatabaseRecordForInfo(CScopeRecordSerializer *, PyObject *info);
PyObject *Ser_DatabaseTupleForSerializedRecord(CScopeRecordSerializer *, PyObject *record);
_CSerializedRecord *Ser_SerializedRecordForInfo(CScopeRecordSerializer *, PyObject *info);
_CSerializedRecord *Ser_SerializedRecordForDatabaseTuple(CScopeRecordSerializer *,
                                                         PyObject *db_tuple, PyObject *disk_mtime);
PyObject *Ser_ExtractClassesAndImports(CScopeRecordSerializer *, PyObject *info);

// The scopes a record is stored with as its sources: what its scan read
// (`seen`) and its redo sources, a pair in both at the time the scan read it
// (new reference; `seen` itself when there are no redo sources).
PyObject *StoredSources(PyObject *seen, PyObject *redo);

// Serialized records (serializedrecord.cpp)
int ReadySerializedRecordClass(PyObject *m);
_CSerializedRecord *NewSerializedRecord(PyObject *key, PyObject *data, PyObject *class_ibytes,
                                        PyObject *import_ibytes, PyObject *scopes_seen,
                                        int incomplete, int to_write, double disk_mtime);
int SerializedRecordIsTransient(_CSerializedRecord *self);
extern PyRtFunctionDef kSerializedRecordFunctions[];

// The usage-ordered index (usagedict.cpp)
int ReadyUsageDictClass(PyObject *m);
_CKeyedUsageDictByLocScope *NewUsageDict();
PyObject *SetInLocScopeKeyedDict(PyObject *loc_scope_dict, PyObject *key, PyObject *value);
extern PyRtFunctionDef kUsageDictFunctions[];
inline const _CKeyedUsageDictByLocScope_Table *UsageVtab(PyObject *o) {
    return reinterpret_cast<const _CKeyedUsageDictByLocScope_Table *>(
        reinterpret_cast<_CKeyedUsageDictByLocScope *>(o)->base.vtab);
}
inline _CKeyedUsageDictByLocScope *AsUsage(PyObject *o) {
    return reinterpret_cast<_CKeyedUsageDictByLocScope *>(o);
}
// Checks that a field still holds an index (a cleared object holds None).
_CKeyedUsageDictByLocScope *UsageField(PyObject *o);
// The most scopes one location has in a dict from location to a dict keyed
// by scope (an index's or a dependant cache's), and that location (borrowed;
// null when there is none).
Py_ssize_t LargestInnerDict(PyObject *by_loc, PyObject **loc_out);
// Makes every group of `loc` the most recently used.
int UsageTouchLocation(_CKeyedUsageDictByLocScope *self, PyObject *loc);

// Recency dictionary helpers
// A new reference, or null (with an error, or none when the key is absent):
// the key's hash and comparison run Python code, which may clear the
// dictionary and leave the value found with no other owner.
PyObject *RecencyGet(PyObject *rdict, PyObject *key, int move_to_first);
// The same for a key whose hash the caller has already worked out.
PyObject *RecencyGetKnownHash(PyObject *rdict, PyObject *key, Py_hash_t hash, int move_to_first);
// hash() of a tuple whose items hash to `lanes`, or -1 (no error set) when
// this interpreter hashes tuples another way (checked once).
Py_hash_t TupleHashFromItems(const Py_hash_t *lanes, Py_ssize_t n);
// The same without the check: what a 64-bit CPython 3.8 to 3.12 computes.
Py_hash_t TupleHashLanes(const Py_hash_t *lanes, Py_ssize_t n);
int RecencySet(PyObject *rdict, PyObject *key, PyObject *value, int first);
PyObject *RecencyPop(PyObject *rdict, PyObject *key);  // new ref or None
Py_ssize_t RecencyLength(PyObject *rdict);
rd::CRecencyDict *RecencyField(PyObject *o);

// The store (store.cpp, storetrim.cpp, storedb.cpp)
int ReadyStoreClass(PyObject *m);
extern PyRtFunctionDef kStoreFunctions[];
int Store_Trim(_CSerializedRecordStore *self, int64_t count);
int Store_MaybeDiscardLocInIdle(_CSerializedRecordStore *self, PyObject *loc);
int Store_IdleToMaybeDiscardLocs(_CSerializedRecordStore *self);
int Store_WriteOneFileToDatabase(_CSerializedRecordStore *self, _CPerFileEntry *per_file);
// Adds to the dict `into`, as keys, the locations of the files that have
// records waiting to be written, or misses or reads of their scans: with the
// per-file flags (a database copy to clear, scans done to write), all that
// WriteOneFileToDatabase writes.
int Store_AddWaitingLocs(_CSerializedRecordStore *self, PyObject *into);
int Store_ReadRecordsFromDb(_CSerializedRecordStore *self, _CPerFileEntry *per_file,
                            PyObject *names);
int Store_ReadUnreadRecordsFromDb(_CSerializedRecordStore *self, PyObject *loc);
_CPerFileEntry *Store_GetPerFile(_CSerializedRecordStore *self, PyObject *loc, int create);
int Store_WriteEmptyInPlaceOf(_CSerializedRecordStore *self, PyObject *key);
// A blob that does not read is damage where it was stored: the analysis
// database is told through its RecordUnreadable (when it has one), so that a
// run does not answer as if the record were missing. A cache without a
// manager or database has no one to tell. 0, or -1 with an error.
int Store_ReportUnreadable(_CSerializedRecordStore *self, PyObject *loc, PyObject *key);
PyObject *Store_GetScopeNamesToReadFromDb(_CSerializedRecordStore *self, _CPerFileEntry *per_file,
                                          PyObject *scope_name);
int Store_DbgCheckAllScopeNames(_CSerializedRecordStore *self, PyObject *loc, double mtime,
                                int check_file);
int Store_GetDatabaseReadNeeded(_CSerializedRecordStore *self, PyObject *loc, PyObject *scope);
int Store_StoreSerializedRecord(_CSerializedRecordStore *self, _CSerializedRecord *record);
int Store_DiscardFromToWrite(_CSerializedRecordStore *self, PyObject *key);
PyObject *Store_GetScopesForLoc(_CSerializedRecordStore *self, PyObject *loc, int include_trimmed);
extern PyRtFunctionDef kStoreDbMethods[];
extern PyRtFunctionDef kStoreTrimMethods[];

// The cache's cross-file data and per-file entries (crossfile.cpp, crossdata.cpp)
int ReadyCrossFileClasses(PyObject *m);
void FillCrossTable(_CCrossFileData_Table *t);
// Holds the live groups of the given (loc, scope) pairs through every trim
// until another call replaces them (None or an empty iterable: none held).
int CrossHoldScopes(_CCrossFileData *self, PyObject *scopes);
// Makes *slot with `make` when it is null or None (the cross-file data's
// fields that are not pickled: a restored object has none yet).
int CrossLazyField(PyObject **slot, PyObject *(*make)());
// What each derived scan read, and the scans asked again because a scope
// they read changed (scanreads.cpp). A triple is (scanned location, scanned
// scope, scan name); `scopes_read` holds (location, scope) pairs.
int CrossNoteScanReads(_CCrossFileData *self, PyObject *triple, PyObject *scopes_read);
// What the scans of a file looked for in other files and did not find:
// (scan name, location, scope, name) noted for the file's next write to the
// database, and taken by it (a list, or None when there are none; no
// error when `info_cache` is no record cache).
int CrossNoteScanMisses(_CCrossFileData *self, PyObject *loc, PyObject *scan_name,
                        PyObject *names_missed);
PyObject *TakeScanMisses(PyObject *info_cache, PyObject *loc);
// What they read of other files' returns passed on: (scan name, location,
// scope, ReturnReadSeen), kept and taken as the misses are.
int CrossNoteReturnReads(_CCrossFileData *self, PyObject *loc, PyObject *scan_name,
                         PyObject *returns_read);
PyObject *TakeReturnReads(PyObject *info_cache, PyObject *loc);
// And what they read of other files' module-level names passed on as
// arguments: (scan name, location, scope, name, NameReadSeen).
PyObject *TakeNameReads(PyObject *info_cache, PyObject *loc);
// Whether any of them waits for the file (`hash`: the location's hash,
// which runs Python code).
int HasScanMisses(PyObject *info_cache, PyObject *loc, Py_hash_t hash);
// Adds the locations for which any of them waits to the dict `into`, as
// keys (with None), by the hashes their dicts keep.
int AddScanMissLocs(PyObject *info_cache, PyObject *into);
// Adds the keys of the dict `from` to the dict `into` (with None), by the
// hashes `from` keeps.
int AddKeysKnownHash(PyObject *from, PyObject *into);
// The scan starts: what it reads from now on is current.
int CrossStartScan(_CCrossFileData *self, PyObject *triple);
// Adds to `needs` the scans that read the scope, and marks them stale; those
// that made one of the record keys of `covered` (may be null) are left to the
// marks of those records, save `own_triple` (may be null), the scan that
// changed the scope, which its own marks do not ask. Only a change that
// `took_away` counts against a scan's rerun limit.
int CrossAskReaders(_CCrossFileData *self, PyObject *loc, PyObject *scope, PyObject *own_triple,
                    PyObject *covered, PyObject *needs, bool took_away);
// As CrossAskReaders, for the scans of scopes nested in `scope` of `loc`
// that read it (a closure reads the function's parameters as its own names).
int CrossAskNestedReaders(_CCrossFileData *self, PyObject *loc, PyObject *scope,
                          PyObject *own_triple, PyObject *covered, PyObject *needs, bool took_away);
// Leaves in `keys`, record keys whose scans read the scope of `loc`, those
// that a change of the scope's argument entries `entries` (a list) alone may
// reach: their scan's last run looked one of them up or read what a call of
// the function gives, or its scope is nested in the scope, or the notes
// cannot tell (a scan not noted, as a primary scan or one whose records came
// from the database, or not noted as reading the scope). The others were
// given nothing new.
int CrossKeepEntryReaders(_CCrossFileData *self, PyObject *keys, PyObject *loc, PyObject *scope,
                          PyObject *entries);
// Adds the stale triples of the file's scans to `triples`.
int CrossAddStaleTriples(_CCrossFileData *self, PyObject *loc, PyObject *triples);
// The analysis ends: nothing is stale, and the rerun counts start again.
int CrossEndStaleScans(_CCrossFileData *self);
extern const _CPerFileEntry_Table kPerFileTable;
extern PyRtFunctionDef kPerFileMethods[];
// Whether the file times of a serialized record's sources, what its scan read
// and its redo sources, are still those of the files as of `mtime` (the
// entry's own time): 1, 0, or -1 with an error.
int SerializedSourcesCurrent(_CPerFileEntry *e, _CSerializedRecord *r, double mtime);
// Gives the record rebuilt from a serialized record copies of its sources,
// so that a change of any of them still reaches it once it is live.
int KeepSerializedSources(CScopeRecord *rebuilt, _CSerializedRecord *r);
extern PyRtFunctionDef kCrossMethods[];
extern PyRtFunctionDef kCrossFunctions[];
// _AddToChangedDict: adds `scope` to the set of `loc` in a changed dict.
int AddToChangedDict(PyObject *changed, PyObject *loc, PyObject *scope);
// _AddToNeedsScan: adds the scan triple to `needs` and its scope pair to `seen`.
int AddToNeedsScan(PyObject *needs, PyObject *loc, PyObject *scope, PyObject *scan, PyObject *seen);

// Pickling with a fixed field order and fixed checksums (pickling.cpp).
struct FixedPickleField {
    const char *name;
    Py_ssize_t offset;
    unsigned char kind;   // PyRtFieldKind
    PyTypeObject **type;  // PYRT_F_INSTANCE
};
struct FixedPickle {
    const FixedPickleField *fields;
    Py_ssize_t nfields;
    PyRtPickleLayout layout;
    const char *reconstructor;  // the module function's name
    // Objects that can be reached again from their own fields (the record
    // cache and its parts) pickle as (reconstructor, (cls, checksum, None),
    // state), so that the pickler has memoised the object before it walks the
    // state, and the state is applied by __setstate__ afterwards.
    bool use_setstate;
};
PyObject *FixedPickleReduce(FixedPickle *fp, PyObject *self);
int FixedPickleSetState(FixedPickle *fp, PyObject *self, PyObject *state);
// Fills `fp` for fields listed in ascending byte order of their names (the
// runtime's pickled order; SystemError when they are not), with the
// checksums of those names. `names` has room for `nfields` pointers.
int FixedPickleInit(FixedPickle *fp, const FixedPickleField *fields, Py_ssize_t nfields,
                    const char **names, const char *reconstructor, PyTypeObject *type,
                    int (*set_state)(PyObject *, PyObject *), bool use_setstate);
// The pickled fields of the disposable base, first in every derived state.
#define FIXED_PICKLE_DISPOSABLE_FIELDS                                                             \
    FixedPickleField{"_CDisposable__fAlwaysDestroyOnMainThread",                                   \
                     offsetof(td::CDisposable, fAlwaysDestroyOnMainThread), PYRT_F_BOOL, nullptr}, \
        FixedPickleField{"_CDisposable__fDestroyed", offsetof(td::CDisposable, fDestroyed),        \
                         PYRT_F_BOOL, nullptr},                                                    \
        FixedPickleField {                                                                         \
        "_CDisposable__fSignalCatchers", offsetof(td::CDisposable, fSignalCatchers), PYRT_F_DICT,  \
            nullptr                                                                                \
    }

// Results of Python-visible methods from slot results (-1: the error stands).
inline PyObject *NoneOr(int rc) {
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}
inline PyObject *SizeOr(Py_ssize_t n) {
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}
inline PyObject *IntOr(int r) {
    return r < 0 ? nullptr : PyLong_FromLong(r);
}
inline PyObject *BoolOr(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

// Sets a class attribute kSignals (the list of the class's signal names).
int SetClassSignals(PyTypeObject *type, PyObject *names);

// Argument helpers
int CheckExactStrOrNone(PyObject *o, const char *argname);  // "Argument '%s' has incorrect type"
int CheckTruth(PyObject *o, int dflt, int *out);            // null -> dflt

}  // namespace duvadera::scoperecord::impl

#endif  // DUVADERA_SCOPERECORD_INTERNAL_H
