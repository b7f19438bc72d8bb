// What the files of the record cache CInfoCacheImpl share (cacheimpl.cpp and
// the cache*.cpp files, one per concept): access to its parts and their
// method tables, and the functions that fill each concept's slots.
#ifndef DUVADERA_SCOPERECORD_CACHEIMPL_H
#define DUVADERA_SCOPERECORD_CACHEIMPL_H

#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

using Impl = CInfoCacheImpl;
inline const CInfoCacheImpl_Table *IV(Impl *self) {
    return reinterpret_cast<const CInfoCacheImpl_Table *>(self->base.base.vtab);
}
inline Impl *AsImpl(PyObject *o) {
    return reinterpret_cast<Impl *>(o);
}
inline PyObject *Obj(Impl *self) {
    return reinterpret_cast<PyObject *>(self);
}
inline const _CPerFileEntry_Table *EV(_CPerFileEntry *e) {
    return e->vtab;
}

// fLog(text, *args): the logger writes only while it has an output file.
inline int Log(Impl *self, const char *text, PyObject *args) {
    PyRtRef head(Py_BuildValue("(s)", text));
    PyRtRef all(head && args ? PySequence_Concat(head.get(), args) : head.release());
    PyRtRef r(all ? PyObject_Call(self->fLog, all.get(), nullptr) : nullptr);
    return r ? 0 : -1;
}

// The cross-file data and the store, checked, for their table-only entries.
inline _CCrossFileData *CrossOf(Impl *self) {
    PyObject *o = self->_fCrossFileData;
    if (!PyObject_TypeCheck(o, &_CCrossFileData_TypeObj)) {
        PyRt_RaiseCannotConvert(o, &_CCrossFileData_TypeObj);
        return nullptr;
    }
    return reinterpret_cast<_CCrossFileData *>(o);
}
inline const _CCrossFileData_Table *XV(_CCrossFileData *c) {
    return reinterpret_cast<const _CCrossFileData_Table *>(c->base.vtab);
}
inline _CSerializedRecordStore *StoreOf(Impl *self) {
    PyObject *o = self->_fSerializedStore;
    if (!PyObject_TypeCheck(o, &_CSerializedRecordStore_TypeObj)) {
        PyRt_RaiseCannotConvert(o, &_CSerializedRecordStore_TypeObj);
        return nullptr;
    }
    return reinterpret_cast<_CSerializedRecordStore *>(o);
}
inline const _CSerializedRecordStore_Table *SV(_CSerializedRecordStore *st) {
    return reinterpret_cast<const _CSerializedRecordStore_Table *>(st->base.vtab);
}

inline PyObject *Tgtk() {
    return ModuleGlobal(PYRT_NAME("tgtk"));
}

inline int CallNoResult(PyObject *r) {
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

inline int Extend(PyObject *list, PyObject *items) {
    return CallNoResult(_PyList_Extend(reinterpret_cast<PyListObject *>(list), items));
}

// The scan triple (scanned location, scanned scope, scan name) of a record
// key (cacheinvalidate.cpp).
PyObject *ScanTriple(PyObject *key);
// The triples (location, scope, scan name) of the file's scans whose
// records are marked as needing that scan again, or that read a scope
// changed since they ran: a set (cacheinvalidate.cpp).
PyObject *NeedsScanTriples(Impl *self, PyObject *loc);
// Unmarks every record marked as needing a scan, and every stale scan: the
// merges take them as they stand, as a restart reads them from the database
// (cacheinvalidate.cpp).
int ClearNeedsScanMarks(Impl *self);
// Asks again for the scans that read the scope of `loc`, save those whose
// records among the keys `covered` (may be null: none) read it, which those
// records' marks reach; `own_triple` (may be null), the scan that changed the
// scope, is asked whenever it read it: added to `needs` (scanreads.cpp, on
// the cache). `took_away` is false when the change only added to what the
// scope gave: such a rerun is not counted against the rerun limit.
int AskScopeReaders(Impl *self, PyObject *loc, PyObject *scope, PyObject *own_triple,
                    PyObject *covered, PyObject *needs, bool took_away);
// The same for the scans that looked up the argument entry `entry` of the
// scope: a read of its own, which a change of the scope's other names does
// not reach.
int AskArgEntryReaders(Impl *self, PyObject *loc, PyObject *scope, PyObject *entry,
                       PyObject *own_triple, PyObject *covered, PyObject *needs, bool took_away);
// What else a change of the scope's argument entries alone reaches: the
// scans that read what a call of the function gives, and those of scopes
// nested in it that read it (a closure reads its parameters as names of its
// own, a read the notes keep as one of the scope).
int AskEntriesReachedReaders(Impl *self, PyObject *loc, PyObject *scope, PyObject *own_triple,
                             PyObject *covered, PyObject *needs, bool took_away);
// Queues the scans that AskScopeReaders put in `asked`, after every other
// queued scan: the changes of one wave of scans then ask each reader once.
int EmitReadersAsked(Impl *self, PyObject *asked);
// A derived scan starts (what it reads from now on is current), and ends
// having read `scopes_read`, (loc, scope) pairs, an argument entry read in
// the place of the scope where the scan looked one up (scanreads.cpp).
int ScanStarted(Impl *self, PyObject *loc, PyObject *scope, PyObject *scan_name);
int NoteScanReads(Impl *self, PyObject *loc, PyObject *scope, PyObject *scan_name,
                  PyObject *scopes_read);
// The scan of a scope of `loc` looked for the (loc, scope, name) triples of
// `names_missed` in other files and did not find them (scanreads.cpp).
int NoteScanMisses(Impl *self, PyObject *loc, PyObject *scan_name, PyObject *names_missed);
int NoteReturnReads(Impl *self, PyObject *loc, PyObject *scan_name, PyObject *returns_read);
// Emits "scopes-modified" with every scope of every file held in memory,
// which stays held: what the scope-dependent caches computed from those
// records is dropped, to be computed again from them (cacheclear.cpp).
int ReportAllScopesModified(Impl *self);
// Whether the cache was destroyed; -1 with an exception (cachewrite.cpp).
int IsDestroyed(Impl *self);

// Each concept's file fills its own slots of the method table.
void FillCacheEntriesSlots(CInfoCacheImpl_Table *t);
void FillCacheWriteSlots(CInfoCacheImpl_Table *t);
void FillCacheInvalidateSlots(CInfoCacheImpl_Table *t);
void FillCacheLookupSlots(CInfoCacheImpl_Table *t);
void FillCacheAddSlots(CInfoCacheImpl_Table *t);
void FillCacheClassesSlots(CInfoCacheImpl_Table *t);
void FillCacheClearSlots(CInfoCacheImpl_Table *t);
// The interface's read-tracking slots (scanreads.cpp).
void FillScanReadsSlots(CInfoCacheImpl_Table *t);

}  // namespace duvadera::scoperecord::impl

#endif
