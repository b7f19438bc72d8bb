// Pickling of the record cache (CInfoCacheImpl), its cross-file data and its
// per-file entries. Each state is the object's fields in ascending byte order
// of their names, the disposable base's first, under a checksum of those
// names. The three objects reach one another (cache -> entry -> cache), so
// each pickles in the set-state form: the pickler memoises the object before
// it walks the state. A restored state is checked field by field before any
// field is stored: pickles are untrusted.
#include "duvadera/scoperecord/internal.h"

#include <iterator>

namespace duvadera::scoperecord::impl {

// The field's name in the struct doubles as its name in the pickle. Renaming a member therefore
// changes the checksum and the state's order, and the entry must be moved to keep the names
// ascending. Fields with two leading underscores are written out in the table because their
// pickled name carries the class prefix.
#define CACHE_PICKLED(Struct, member, kind, type)     \
    FixedPickleField {                                \
#member, offsetof(Struct, member), kind, type \
    }

// ---------------------------------------------------------------------------
// CInfoCacheImpl

static const FixedPickleField kImplPickleFields[] = {
    FIXED_PICKLE_DISPOSABLE_FIELDS,
    {"_CInfoCacheImpl__fIdleCallbackTag", offsetof(CInfoCacheImpl, __fIdleCallbackTag),
     PYRT_F_OBJECT, nullptr},
    {"_CInfoCacheImpl__fSecondaryFiles", offsetof(CInfoCacheImpl, __fSecondaryFiles), PYRT_F_DICT,
     nullptr},
    CACHE_PICKLED(CInfoCacheImpl, _fAnaMgr, PYRT_F_OBJECT, nullptr),
    CACHE_PICKLED(CInfoCacheImpl, _fCrossFileData, PYRT_F_INSTANCE, &_CCrossFileData_Type),
    CACHE_PICKLED(CInfoCacheImpl, _fMaxForAllScopeRead, PYRT_F_SSIZE, nullptr),
    CACHE_PICKLED(CInfoCacheImpl, _fMergedInfoCache, PYRT_F_INSTANCE, &CScopeDependantCache_Type),
    CACHE_PICKLED(CInfoCacheImpl, _fPerFileDict, PYRT_F_DICT, nullptr),
    CACHE_PICKLED(CInfoCacheImpl, _fReverseSecondaryFiles, PYRT_F_DICT, nullptr),
    CACHE_PICKLED(CInfoCacheImpl, _fSerializedStore, PYRT_F_INSTANCE,
                  &_CSerializedRecordStore_Type),
    CACHE_PICKLED(CInfoCacheImpl, _fTimeoutForWriteToDatabase, PYRT_F_OBJECT, nullptr),
    CACHE_PICKLED(CInfoCacheImpl, fCacheMgr, PYRT_F_OBJECT, nullptr),
    CACHE_PICKLED(CInfoCacheImpl, fInfoSerializer, PYRT_F_INSTANCE, &CScopeRecordSerializer_Type),
    CACHE_PICKLED(CInfoCacheImpl, fLocCache, PYRT_F_INSTANCE, &sd::CLocationCache_Type),
    CACHE_PICKLED(CInfoCacheImpl, fLog, PYRT_F_INSTANCE, &duvadera::_quickops::CLogger_Type),
    CACHE_PICKLED(CInfoCacheImpl, fSavableMgr, PYRT_F_OBJECT, nullptr),
    CACHE_PICKLED(CInfoCacheImpl, fScanNames, PYRT_F_LIST, nullptr),
};

// ---------------------------------------------------------------------------
// _CCrossFileData

static const FixedPickleField kCrossPickleFields[] = {
    FIXED_PICKLE_DISPOSABLE_FIELDS,
    CACHE_PICKLED(_CCrossFileData, _fActiveScopeTrimCount, PYRT_F_SSIZE, nullptr),
    CACHE_PICKLED(_CCrossFileData, _fAllInfoKeys, PYRT_F_SET, nullptr),
    CACHE_PICKLED(_CCrossFileData, _fAllNeedsScanInfoKeys, PYRT_F_SET, nullptr),
    CACHE_PICKLED(_CCrossFileData, _fDependentScans, PYRT_F_INSTANCE, &CScopeDependantCache_Type),
    CACHE_PICKLED(_CCrossFileData, _fInfoCache, PYRT_F_INSTANCE, &CInfoCache_Type),
    CACHE_PICKLED(_CCrossFileData, _fInfoDictByScope, PYRT_F_INSTANCE,
                  &_CKeyedUsageDictByLocScope_Type),
    CACHE_PICKLED(_CCrossFileData, _fInfoKeysByForLoc, PYRT_F_DICT, nullptr),
    CACHE_PICKLED(_CCrossFileData, _fInfoKeysByScannedLoc, PYRT_F_DICT, nullptr),
    CACHE_PICKLED(_CCrossFileData, _fNeedsScanInfoKeyByForLoc, PYRT_F_DICT, nullptr),
    CACHE_PICKLED(_CCrossFileData, _fNeedsScanInfoKeyByScannedLoc, PYRT_F_DICT, nullptr),
    CACHE_PICKLED(_CCrossFileData, _fTrimmedTransientInfoDict, PYRT_F_INSTANCE,
                  &_CKeyedUsageDictByLocScope_Type),
};

// ---------------------------------------------------------------------------
// _CPerFileEntry

static const FixedPickleField kEntryPickleFields[] = {
    CACHE_PICKLED(_CPerFileEntry, _fCrossFileData, PYRT_F_INSTANCE, &_CCrossFileData_Type),
    CACHE_PICKLED(_CPerFileEntry, _fSerializedStore, PYRT_F_INSTANCE,
                  &_CSerializedRecordStore_Type),
    // The database's scope names: a set, or the shared empty frozenset.
    CACHE_PICKLED(_CPerFileEntry, all_db_scope_names, PYRT_F_FROZENSET, nullptr),
    CACHE_PICKLED(_CPerFileEntry, clear_db, PYRT_F_BOOL, nullptr),
    CACHE_PICKLED(_CPerFileEntry, disk_mtime, PYRT_F_DOUBLE, nullptr),
    CACHE_PICKLED(_CPerFileEntry, fDatabaseChanged, PYRT_F_BOOL, nullptr),
    CACHE_PICKLED(_CPerFileEntry, fInfoCache, PYRT_F_INSTANCE, &CInfoCache_Type),
    CACHE_PICKLED(_CPerFileEntry, fScansDone, PYRT_F_STR, nullptr),
    CACHE_PICKLED(_CPerFileEntry, fScansDoneNeedsToBeWritten, PYRT_F_BOOL, nullptr),
    CACHE_PICKLED(_CPerFileEntry, loc, PYRT_F_OBJECT, nullptr),
    CACHE_PICKLED(_CPerFileEntry, serialized_data_dict, PYRT_F_DICT, nullptr),
};

// ---------------------------------------------------------------------------
// The methods and reconstructors of the three

enum { kImpl, kCross, kEntry, kClasses };
// There is one slot for each class, indexed by the enum above, whose last value gives the size.
// ReadyCachePickling fills the slots; until then the functions below have nothing valid to work
// from.
static FixedPickle gPickles[kClasses];

// The class index is a template argument because the method's signature has no room for it. Each
// instantiation is a plain function tied to its slot, so kCross always uses gPickles[1].
template <int Which>
static PyObject *py_reduce(PyObject *self, PyObject *const *) {
    return FixedPickleReduce(&gPickles[Which], self);
}
// One function serves two routes: the __setstate__ method, and the pointer given to
// FixedPickleInit. State restored by either goes through the same code.
template <int Which>
static int SetState(PyObject *self, PyObject *state) {
    return FixedPickleSetState(&gPickles[Which], self, state);
}
// The int result is turned into what a Python method returns: None on success, null with the
// exception set on failure.
template <int Which>
static PyObject *py_setstate(PyObject *self, PyObject *const *argv) {
    return NoneOr(SetState<Which>(self, argv[0]));
}
// The arguments arrive as class, checksum and state, in the order the signature strings of the
// module functions declare. The first parameter is not used, since this is a module function and
// not a method.
template <int Which>
static PyObject *py_unpickle(PyObject *, PyObject *const *argv) {
    return PyRt_Reconstruct(&gPickles[Which].layout, argv[0], argv[1], argv[2]);
}

// The end marker closes the table, so a method added here goes before it. Both entries must use
// the same index, or an object would be written with one layout and read with another.
#define PICKLE_METHODS(Which)                                                                    \
    {                                                                                            \
        PYRT_FUNC("__reduce__", "", py_reduce<Which>, "Pickles the object."),                    \
            PYRT_FUNC("__setstate__", "state", py_setstate<Which>, "Restores a pickled state."), \
            PYRT_FUNC_END                                                                        \
    }
// Each class has its own table with static storage, so the entries outlive the call that adds them
// to the type.
static PyRtFunctionDef kImplPickleMethods[] = PICKLE_METHODS(kImpl);
static PyRtFunctionDef kCrossPickleMethods[] = PICKLE_METHODS(kCross);
static PyRtFunctionDef kEntryPickleMethods[] = PICKLE_METHODS(kEntry);

// These names are spelled again in the calls to FixedPickleInit below, and the two have to agree.
// They are also part of the pickle format: renaming one breaks pickles that refer to it.
PyRtFunctionDef kCachePickleFunctions[] = {
    PYRT_FUNC("__pyx_unpickle_CInfoCacheImpl", "cls, checksum, state", py_unpickle<kImpl>,
              "Rebuilds a pickled record cache."),
    PYRT_FUNC("__pyx_unpickle__CCrossFileData", "cls, checksum, state", py_unpickle<kCross>,
              "Rebuilds pickled cross-file data."),
    PYRT_FUNC("__pyx_unpickle__CPerFileEntry", "cls, checksum, state", py_unpickle<kEntry>,
              "Rebuilds a pickled per-file entry."),
    PYRT_FUNC_END,
};

// The result is 0, or -1 with the first failure ending the sequence. Steps already done are not
// undone, so after a failure some classes may be set up and others not.
int ReadyCachePickling() {
    // The name arrays are sized from the field tables, so adding a field needs no change here.
    // They are static so that they last as long as gPickles, which is set up with them.
    static const char *impl_names[std::size(kImplPickleFields)];
    static const char *cross_names[std::size(kCrossPickleFields)];
    static const char *entry_names[std::size(kEntryPickleFields)];
    // Slot, field table, size, names, type and SetState index must all belong to the same class.
    // The offsets in the table are applied to objects of that type, so a mix-up would read and
    // write the wrong memory.
    if (FixedPickleInit(&gPickles[kImpl], kImplPickleFields, std::size(kImplPickleFields),
                        impl_names, "__pyx_unpickle_CInfoCacheImpl", &CInfoCacheImpl_TypeObj,
                        SetState<kImpl>, true) < 0 ||
        FixedPickleInit(&gPickles[kCross], kCrossPickleFields, std::size(kCrossPickleFields),
                        cross_names, "__pyx_unpickle__CCrossFileData", &_CCrossFileData_TypeObj,
                        SetState<kCross>, true) < 0 ||
        FixedPickleInit(&gPickles[kEntry], kEntryPickleFields, std::size(kEntryPickleFields),
                        entry_names, "__pyx_unpickle__CPerFileEntry", &_CPerFileEntry_TypeObj,
                        SetState<kEntry>, true) < 0)
        return -1;
    // The methods are added only after all three slots are ready. Pickling a cache leads on to its
    // cross-file data and entries, so no class may offer __reduce__ while another's slot is still
    // empty.
    if (PyRt_AddMethods(&CInfoCacheImpl_TypeObj, kImplPickleMethods) < 0 ||
        PyRt_AddMethods(&_CCrossFileData_TypeObj, kCrossPickleMethods) < 0 ||
        PyRt_AddMethods(&_CPerFileEntry_TypeObj, kEntryPickleMethods) < 0)
        return -1;
    return 0;
}

}  // namespace duvadera::scoperecord::impl
