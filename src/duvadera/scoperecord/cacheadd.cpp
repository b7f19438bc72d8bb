// The record cache's adding of records and its change signals:
// "scopes-modified" and "needs-scan-added", storing records and finishing scans.
#include "duvadera/scoperecord/cacheimpl.h"

namespace duvadera::scoperecord::impl {

// ---------------------------------------------------------------------------
// Change signals

static int CI_EmitScopesModified(Impl *self, PyObject *info_changed, PyObject *incomplete) {
    // The extra references keep the cache and both dicts alive until the signal call returns,
    // whatever the callee releases meanwhile.
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef info(Py_NewRef(info_changed));
    // A null or None `incomplete` becomes a fresh empty dict, so the signal carries two dicts in
    // either case; CI_FinishedWithScans relies on this. Dicts that are given are passed on as the
    // caller's own objects, not as copies.
    PyRtRef inc(incomplete && incomplete != Py_None ? Py_NewRef(incomplete) : PyDict_New());
    if (!inc || IV(self)->_AddPrimaryFileToChangedDict(self, info.get()) < 0 ||
        IV(self)->_AddPrimaryFileToChangedDict(self, inc.get()) < 0)
        return -1;
    // The tuple holds its own references to the dicts. A failed allocation leaves the exception
    // set and gives -1, like a failed emit.
    PyRtRef args(PyTuple_Pack(3, Obj(self), info.get(), inc.get()));
    return args ? EmitSignal(Obj(self), "scopes-modified", args.get()) : -1;
}

static int CI_EmitNeedsScanAdded(Impl *self, PyObject *scan_key_set, PyObject *whole_files,
                                 PyObject *priority) {
    // Turns whole files and single scan keys into one set of (location, scope, scan name) triples.
    // A whole file gives one triple for each scan name, with "*" as its scope: two files and three
    // scan names give six triples.
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef triples(PySet_New(nullptr));
    // Lists are taken as snapshots, so the loops can index them and borrow their items even if the
    // source containers change. It also lets the arguments be any iterable.
    PyRtRef names(PySequence_List(self->fScanNames));
    PyRtRef files(names ? PySequence_List(whole_files) : nullptr);
    PyRtRef star(files ? PyUnicode_FromString("*") : nullptr);
    // `star` is null when any step of the chain before it failed, so these two tests cover all
    // five objects.
    if (!triples || !star) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); i++) {
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(names.get()); j++) {
            PyRtRef t(PyTuple_Pack(3, PyList_GET_ITEM(files.get(), i), star.get(),
                                   PyList_GET_ITEM(names.get(), j)));
            if (!t || PySet_Add(triples.get(), t.get()) < 0) return -1;
        }
    }
    PyRtRef keys(PySequence_List(scan_key_set));
    if (!keys) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); i++) {
        PyObject *k = PyList_GET_ITEM(keys.get(), i);
        PyRtRef scanned(PyObject_GetAttr(k, PYRT_NAME("scanned_loc")));
        // PySequence_Contains gives 1, 0 or -1. A failed attribute read is folded into -1, so both
        // errors leave by the same exit.
        int whole = scanned ? PySequence_Contains(whole_files, scanned.get()) : -1;
        if (whole < 0) return -1;
        // The "*" triples of that file already cover this key.
        if (whole) continue;
        PyRtRef scope(PyObject_GetAttr(k, PYRT_NAME("scanned_scope")));
        PyRtRef scan(scope ? PyObject_GetAttr(k, PYRT_NAME("scan_name")) : nullptr);
        PyRtRef t(scan ? PyTuple_Pack(3, scanned.get(), scope.get(), scan.get()) : nullptr);
        if (!t || PySet_Add(triples.get(), t.get()) < 0) return -1;
    }
    // With nothing to scan no signal goes out, and the call still counts as a success.
    if (PySet_GET_SIZE(triples.get()) == 0) return 0;
    PyRtRef args(PyTuple_Pack(3, Obj(self), triples.get(), priority ? priority : Py_None));
    return args ? EmitSignal(Obj(self), "needs-scan-added", args.get()) : -1;
}

// ---------------------------------------------------------------------------
// Adding records

static int IdleWork(Impl *self, int allow_write) {
    // Writing callers get the idle work done within the call; the others only have it scheduled.
    // Both adding methods do this last, after their signals.
    return allow_write ? IV(self)->_DoIdle(self) : IV(self)->_ScheduleIdle(self);
}

// Brings the records that the database holds for a scope into the file's entry. Both callers do
// this before StoreScopeRecord, so that the new record meets the stored ones and not an entry that
// has yet to be read.
static int ReadScopeIfNeeded(Impl *self, _CPerFileEntry *e, PyObject *loc, PyObject *scope) {
    _CSerializedRecordStore *store = StoreOf(self);
    if (!store) return -1;
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    int need = SV(store)->GetDatabaseReadNeeded(store, loc, scope);
    // Zero means there is nothing to read and a negative value is an error; the caller gets either
    // one unchanged.
    if (need <= 0) return need;
    PyRtRef one(PyList_New(1));
    if (!one) return -1;
    // PyList_SET_ITEM takes over a reference, and `scope` is only borrowed here, hence the new
    // one.
    PyList_SET_ITEM(one.get(), 0, Py_NewRef(scope));
    return SV(store)->ReadRecordsFromDb(store, e, one.get());
}

// The lookup takes a set of scopes, so the single scope is wrapped in one. Callers copy the result
// before marking, because marking narrows the set it is given.
static PyObject *DependentKeys(_CCrossFileData *cross, PyObject *loc, PyObject *scope) {
    PyRtRef scopes(PySet_New(nullptr));
    if (!scopes || PySet_Add(scopes.get(), scope) < 0) return nullptr;
    return XV(cross)->GetDependentScanKeys(cross, loc, scopes.get());
}

// What a scan that reads the scope is given: its records as merged.
static PyObject *MergedView(Impl *self, PyObject *loc, PyObject *scope) {
    return IV(self)->base.GetScopeRecord(&self->base, loc, scope, 1, Py_None, 0);
}

// The view once a record of the scope changed: the merged records that read
// the scope go now, as the change signal would drop them later.
static PyObject *NewMergedView(Impl *self, PyObject *loc, PyObject *scope) {
    PyRtRef merged(Py_NewRef(self->_fMergedInfoCache));
    // The call below goes through the object's own table, so the type must be checked before the
    // cast.
    if (!PyObject_TypeCheck(merged.get(), &CScopeDependantCache_TypeObj))
        return PyRt_RaiseCannotConvert(merged.get(), &CScopeDependantCache_TypeObj), nullptr;
    CScopeDependantCache *m = reinterpret_cast<CScopeDependantCache *>(merged.get());
    PyRtRef names(PySet_New(nullptr));
    // InvalidateScopes needs a set to report into; what it reports is not used here.
    PyRtRef dropped(names ? PySet_New(nullptr) : nullptr);
    if (!dropped || PySet_Add(names.get(), scope) < 0 ||
        m->vtab->InvalidateScopes(m, loc, names.get(), dropped.get()) < 0)
        return nullptr;
    return MergedView(self, loc, scope);
}

// Whether two merged views of a scope differ for a scan that reads them.
static int ViewsDiffer(PyObject *before, PyObject *after) {
    // None stands for a scope without a merged record. None against None gives 0 and None against
    // a record gives 1, with no need to compare contents.
    if (before == Py_None || after == Py_None) return before != after;
    if (!IsScopeRecord(before)) return PyRt_RaiseCannotConvert(before, &CScopeRecord_TypeObj), -1;
    CScopeRecord *b = reinterpret_cast<CScopeRecord *>(before);
    int r = b->vtab->IsEquivalent(b, after);
    // IsEquivalent answers with a kind of change, so anything but kNoChange counts as a
    // difference, a change in completeness included.
    return r < 0 ? -1 : r != kNoChange;
}

// Drops the records of scan_name that a target's merged view has no room
// for, in the cache and in the database; appends their keys to `dropped`
// and their scopes to the dict of changed ones.
static int DropKeysBeyondLimit(Impl *self, _CCrossFileData *cross, PyObject *view,
                               PyObject *scan_name, PyObject *dropped, PyObject *changed) {
    // A scope without a merged view has no merged keys, so nothing can be over the limit.
    if (view == Py_None) return 0;
    if (!IsScopeRecord(view)) return PyRt_RaiseCannotConvert(view, &CScopeRecord_TypeObj);
    PyRtRef keys(Py_NewRef(reinterpret_cast<CScopeRecord *>(view)->merged_keys));
    PyRtRef beyond(KeysBeyondMergeLimitImpl(keys.get(), Py_None, scan_name));
    if (!beyond) return -1;
    if (PyList_GET_SIZE(beyond.get()) == 0) return 0;
    _CSerializedRecordStore *store = StoreOf(self);
    if (!store) return -1;
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(beyond.get()); i++) {
        PyObject *k = PyList_GET_ITEM(beyond.get(), i);  // a key: the limit checked it
        // The key leaves the cross-file data before its record leaves the store. An error part way
        // returns at once, and keys already handled stay removed.
        if (XV(cross)->RemoveInfoKey(cross, k) < 0) return -1;
        int had = SV(store)->RemoveRecordForKey(store, k, 1);
        CScopeRecordKey *key = reinterpret_cast<CScopeRecordKey *>(k);
        // The key goes into `dropped` even when the store had no record for it, but the scope is
        // reported as changed only when a record was really removed.
        if (had < 0 || PyList_Append(dropped, k) < 0 ||
            (had && AddToChangedDict(changed, key->for_loc, key->for_scope) < 0))
            return -1;
    }
    return 0;
}

// Marks the records of `keys` (a set of the caller's own) that the change of
// `rec` reaches and leaves those in it. _MaybeInvalidateDependantScans leaves
// out the changing scan's own records and those made by the scans of the
// scopes `rec` read: no mark reaches the scans of those, and only an ask runs
// them again.
static int MarkDependants(Impl *self, CScopeRecord *rec, PyObject *keys, PyObject *needs) {
    // An empty set has nothing to mark, so the invalidation call is skipped.
    if (PySet_GET_SIZE(keys) == 0) return 0;
    return IV(self)->_MaybeInvalidateDependantScans(self, rec, keys, needs);
}

// What a scan that reads a scope is asked again for between two differing
// merged views of it: the argument entries that changed when they alone did
// (their names in `entries`, and 1), else the whole scope (0).
static int ChangedArgEntries(PyObject *before, PyObject *after, PyObject *entries) {
    // If either view is None there is nothing to compare entry by entry. The first record of a
    // scope therefore gives 0, and its readers are asked for the whole scope.
    if (!IsScopeRecord(before) || !IsScopeRecord(after)) return 0;
    return ArgEntriesAloneDiffer(reinterpret_cast<CScopeRecord *>(before),
                                 reinterpret_cast<CScopeRecord *>(after), entries);
}

// Asks again the scans that read what changed of a scope: the argument
// entries `entries` when `only_entries` (with what else they reach), else
// the scope. `took_away` says whether the change took anything away from
// what the scope gave.
static int AskReadersOfChange(Impl *self, PyObject *loc, PyObject *scope, int only_entries,
                              PyObject *entries, bool took_away, PyObject *own, PyObject *covered,
                              PyObject *asked) {
    if (!only_entries) return AskScopeReaders(self, loc, scope, own, covered, asked, took_away);
    // Each changed entry adds its readers to the same `asked` set, so a scan that reads two of the
    // entries is in it once.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); i++)
        if (AskArgEntryReaders(self, loc, scope, PyList_GET_ITEM(entries, i), own, covered, asked,
                               took_away) < 0)
            return -1;
    return AskEntriesReachedReaders(self, loc, scope, own, covered, asked, took_away);
}

// Returns True when the store changed, False when the record is out of date or changes nothing,
// and null on error. The order matters: check the file time, look up dependants, load the scope,
// store, mark and ask readers, then signal the changed scope.
static PyObject *CI_AddScopeRecord(CInfoCache *o, CScopeRecord *rec, int allow_write, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    // Null and None are turned away before any field is read, with the error Python gives for
    // reading `key` from None.
    if (!rec || reinterpret_cast<PyObject *>(rec) == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'key'");
        return nullptr;
    }
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(rec)));
    PyRtRef key(Py_NewRef(rec->key));
    PyRtRef largs(PyTuple_Pack(1, key.get()));
    if (!largs || Log(self, "AddScopeRecord called scope_record.key %r", largs.get()) < 0)
        return nullptr;
    PyRtRef loc(Py_NewRef(rec->loc));
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc.get(), 1)));
    if (!entry) return nullptr;
    _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
    PyRtRef rec_time(Py_NewRef(rec->disk_mtime));
    // A record without a time skips the whole check and is stored whatever the file's state.
    if (rec_time.get() != Py_None) {
        PyRtRef mine(PyFloat_FromDouble(e->disk_mtime));
        int same = mine ? PyObject_RichCompareBool(rec_time.get(), mine.get(), Py_EQ) : -1;
        if (same < 0) return nullptr;
        // A mismatch does not yet mean that the record is old, as the entry may be the one behind.
        // With record 10.0 and entry 8.0, a current time of 10.0 moves the entry to 10.0 and the
        // record is stored. A current time of 12.0 returns False and leaves the entry at 8.0.
        if (!same) {
            // -2.0 means "not found out yet" here. GetDiskMTime can return the same value, so
            // below it counts as an error only when an exception is pending.
            double now = -2.0;
            PyRtRef cache_mgr(Py_NewRef(self->fCacheMgr));
            PyRtRef eloc(Py_NewRef(e->loc));
            PyRtRef buf(PyObject_CallMethod(cache_mgr.get(), "DoesCacheBufferExist", "OO",
                                            eloc.get(), Py_True));
            if (!buf) return nullptr;
            if (buf.get() != Py_None) {
                PyRtRef m(PyObject_CallMethodNoArgs(buf.get(), PYRT_NAME("IsModified")));
                int modified = m ? PyObject_IsTrue(m.get()) : -1;
                if (modified < 0) return nullptr;
                // A buffer with unsaved changes takes precedence over the disk, so a record with
                // an ordinary disk time does not fit while the buffer is modified.
                if (modified) now = kFileModifiedInMemoryMtime;
            }
            if (now == -2.0) {
                now = IV(self)->base.GetDiskMTime(&self->base, eloc.get(), 1);
                if (now == -2.0 && PyErr_Occurred()) return nullptr;
            }
            PyRtRef now_obj(PyFloat_FromDouble(now));
            int fits =
                now_obj ? PyObject_RichCompareBool(now_obj.get(), rec_time.get(), Py_EQ) : -1;
            if (fits < 0) return nullptr;
            if (!fits) {
                if (Log(self, "  not adding info because disk_mtime differs", nullptr) < 0)
                    return nullptr;
                Py_RETURN_FALSE;
            }
            // The entry moves to the current time first. The keys gathered by that update and the
            // file as a whole are then announced for scanning with priority 2, before the record
            // itself is stored.
            PyRtRef keys(PySet_New(nullptr));
            PyRtRef whole(keys ? PySet_New(nullptr) : nullptr);
            PyRtRef prio(whole ? PyLong_FromLong(2) : nullptr);
            if (!prio || EV(e)->UpdateDiskMtime(e, keys.get(), now) < 0 ||
                PySet_Add(whole.get(), eloc.get()) < 0 ||
                IV(self)->_EmitNeedsScanAdded(self, keys.get(), whole.get(), prio.get()) < 0)
                return nullptr;
        }
    }
    _CCrossFileData *cross = CrossOf(self);
    if (!cross) return nullptr;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef for_loc(PyObject_GetAttr(key.get(), PYRT_NAME("for_loc")));
    PyRtRef for_scope(for_loc ? PyObject_GetAttr(key.get(), PYRT_NAME("for_scope")) : nullptr);
    // The dependants are looked up before the store, so they are those of the scope as it stood
    // before this record.
    PyRtRef deps(for_scope ? DependentKeys(cross, for_loc.get(), for_scope.get()) : nullptr);
    if (!deps || ReadScopeIfNeeded(self, e, for_loc.get(), for_scope.get()) < 0) return nullptr;
    int result = EV(e)->StoreScopeRecord(e, rec);
    if (result < 0) return nullptr;
    // An unchanged record ends here: no marks, no signals and no idle work.
    if (result == kNoChange) Py_RETURN_FALSE;
    PyRtRef needs(PySet_New(nullptr));
    if (!needs) return nullptr;
    if (result == kInfoChanged) {
        // A scan whose record the marks leave out is asked as any reader is.
        PyRtRef marked(PySet_New(deps.get()));
        // The copy in `marked` is narrowed to the records really marked. It then goes to
        // AskScopeReaders as the covered set, so the two steps must keep this order.
        if (!marked || MarkDependants(self, rec, marked.get(), needs.get()) < 0) return nullptr;
        PyRtRef own(ScanTriple(key.get()));
        PyRtRef asked(own ? PySet_New(nullptr) : nullptr);
        if (!asked ||
            AskScopeReaders(self, for_loc.get(), for_scope.get(), own.get(), marked.get(),
                            asked.get(), true) < 0 ||
            EmitReadersAsked(self, asked.get()) < 0)
            return nullptr;
    }
    // `needs` already holds finished triples, so it is sent directly and not through
    // _EmitNeedsScanAdded, which would build them from keys.
    if (PySet_GET_SIZE(needs.get()) != 0) {
        PyRtRef args(PyTuple_Pack(3, Obj(self), needs.get(), Py_None));
        if (!args || EmitSignal(Obj(self), "needs-scan-added", args.get()) < 0) return nullptr;
    }
    PyRtRef info(PyDict_New());
    PyRtRef inc(info ? PyDict_New() : nullptr);
    // Exactly one of the two dicts receives the scope: `info` when the contents changed, `inc` for
    // the other kind of change. The signal gets both.
    if (!inc ||
        AddToChangedDict(result == kInfoChanged ? info.get() : inc.get(), e->loc, for_scope.get()) <
            0 ||
        IV(self)->_EmitScopesModified(self, info.get(), inc.get()) < 0 ||
        IdleWork(self, allow_write) < 0)
        return nullptr;
    Py_RETURN_TRUE;
}

// Makes the given list the full result of one scan: its records are stored and the scan's earlier
// ones that are not in it are removed. If the scan made A and B before and now gives B and C, B
// and C are stored and A goes. Changes are gathered over the whole list and signalled at the end.
// Success returns True even when nothing changed.
static PyObject *CI_AddScopeRecordListForSingleScan(CInfoCache *o, PyObject *scanned_loc,
                                                    PyObject *scanned_scope, PyObject *scan_name,
                                                    PyObject *list, int allow_write, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef largs(PyTuple_Pack(2, scan_name, list));
    if (!largs || Log(self,
                      "AddScopeRecordListForSingleScan called scan_name = %r, "
                      "scope_record_list = %r",
                      largs.get()) < 0)
        return nullptr;
    PyRtRef records(PySequence_List(list));
    PyRtRef info(records ? PyDict_New() : nullptr);
    PyRtRef inc(info ? PyDict_New() : nullptr);
    PyRtRef needs(inc ? PySet_New(nullptr) : nullptr);
    if (!needs) return nullptr;
    PyRtRef scanned_entry(
        reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, scanned_loc, 1)));
    _CCrossFileData *cross = scanned_entry ? CrossOf(self) : nullptr;
    if (!cross) return nullptr;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef scopes(PySet_New(nullptr));
    PyRtRef scans(scopes ? PySet_New(nullptr) : nullptr);
    if (!scans || PySet_Add(scopes.get(), scanned_scope) < 0 ||
        PySet_Add(scans.get(), scan_name) < 0)
        return nullptr;
    // These are the keys of all records known from this scan. Each record in the list strikes its
    // key out, and what is left at the end is no longer made.
    PyRtRef old_keys(
        XV(cross)->GetScannedLocInfoKeys(cross, scanned_loc, scopes.get(), scans.get()));
    PyRtRef old(old_keys ? PySet_New(old_keys.get()) : nullptr);
    // This triple names the running scan, in the same form as the triples in `needs` and `asked`.
    PyRtRef own(old ? PyTuple_Pack(3, scanned_loc, scanned_scope, scan_name) : nullptr);
    PyRtRef asked(own ? PySet_New(nullptr) : nullptr);
    if (!asked) return nullptr;
    // A scan that makes nothing and made nothing before changes nothing.
    if (PyList_GET_SIZE(records.get()) == 0 && PySet_GET_SIZE(old.get()) == 0) Py_RETURN_TRUE;
    bool checks = PyRt_AssertionsEnabled();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); i++) {
        PyObject *item = PyList_GET_ITEM(records.get(), i);
        if (item == Py_None) {
            PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'loc'");
            return nullptr;
        }
        if (!IsScopeRecord(item)) {
            PyRt_RaiseCannotConvert(item, &CScopeRecord_TypeObj);
            return nullptr;
        }
        CScopeRecord *rec = reinterpret_cast<CScopeRecord *>(item);
        PyRtRef hold(Py_NewRef(item));
        if (checks) {
            int a = PyObject_RichCompareBool(rec->scanned_loc, scanned_loc, Py_EQ);
            // When the first comparison gives 0 or -1 that value is carried over, so `b` is
            // negative for an error and 0 for a mismatch in either field.
            int b = a > 0 ? PyObject_RichCompareBool(rec->scanned_scope, scanned_scope, Py_EQ) : a;
            if (b < 0) return nullptr;
            if (!b) return PyRt_RaiseAssertion(nullptr), nullptr;
        }
        PyRtRef loc(Py_NewRef(rec->loc));
        PyRtRef for_scope(Py_NewRef(rec->for_scope));
        // The key is built from the scan name argument, with the location and scope of the record.
        // Discarding a key that is not in `old` is no error, which is the normal case for a new
        // record.
        PyRtRef key(NewKey(loc.get(), for_scope.get(), scan_name, scanned_loc, scanned_scope));
        if (!key || PySet_Discard(old.get(), key.get()) < 0) return nullptr;
        PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc.get(), 1)));
        if (!entry) return nullptr;
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
        // The location is read back from the key, so the lookups below use it in the form the key
        // holds.
        PyRtRef key_loc(PyObject_GetAttr(key.get(), PYRT_NAME("for_loc")));
        if (!key_loc || ReadScopeIfNeeded(self, e, key_loc.get(), for_scope.get()) < 0)
            return nullptr;
        PyRtRef deps(DependentKeys(cross, key_loc.get(), for_scope.get()));
        // The view must be taken after the database read and before the store. Without the read,
        // stored records could look like new ones; after the store, there would be no earlier
        // state to compare with.
        PyRtRef before(deps ? MergedView(self, key_loc.get(), for_scope.get()) : nullptr);
        if (!before) return nullptr;
        int result = EV(e)->StoreScopeRecord(e, rec);
        if (result < 0) return nullptr;
        if (result == kInfoChanged) {
            // The scans that read the scope, and the records made from it,
            // see its records merged: a record that changes and leaves the
            // merge as it was (a value another record gives already) gives
            // none of them anything new, and none is asked to run again.
            PyRtRef after(NewMergedView(self, key_loc.get(), for_scope.get()));
            // The merge limit is applied only once the new record is in the view, since that
            // record may be what pushes others out.
            PyRtRef dropped(after ? PyList_New(0) : nullptr);
            if (!dropped || DropKeysBeyondLimit(self, cross, after.get(), scan_name, dropped.get(),
                                                info.get()) < 0)
                return nullptr;
            // Dropping records changes what is merged, so the view is built again. If that fails,
            // `after` is null and the next test turns it into an error.
            if (PyList_GET_SIZE(dropped.get()) != 0)
                after.reset(NewMergedView(self, key_loc.get(), for_scope.get()));
            int differ = after ? ViewsDiffer(before.get(), after.get()) : -1;
            if (differ < 0) return nullptr;
            int took_away = 0, only = 0;
            PyRtRef entries(PyList_New(0));
            if (!entries) return nullptr;
            if (differ) {
                took_away = ViewTookAway(before.get(), after.get());
                // An error from ViewTookAway is passed on as -1, so one test below serves both
                // calls.
                only = took_away < 0 ? -1
                                     : ChangedArgEntries(before.get(), after.get(), entries.get());
                if (only < 0) return nullptr;
            }
            // The scope is reported as modified even when the merged views are equal; in that case
            // only the marking and asking of scans are left out.
            if (AddToChangedDict(info.get(), loc.get(), for_scope.get()) < 0) return nullptr;
            if (differ) {
                // A change of argument entries alone marks only the records
                // of the scans it may reach, as it asks only those: most
                // derived changes are of argument entries, and each mark
                // runs a scan again.
                PyRtRef marked(PySet_New(deps.get()));
                // `marked` is narrowed to the entries' readers before it is marked, and the asking
                // step then receives the narrowed set. Asking with the full set would treat scans
                // as covered that were never marked.
                if (!marked ||
                    (only && CrossKeepEntryReaders(cross, marked.get(), key_loc.get(),
                                                   for_scope.get(), entries.get()) < 0) ||
                    MarkDependants(self, rec, marked.get(), needs.get()) < 0 ||
                    AskReadersOfChange(self, key_loc.get(), for_scope.get(), only, entries.get(),
                                       took_away, own.get(), marked.get(), asked.get()) < 0)
                    return nullptr;
                // The makers of the records dropped are asked as readers too.
                for (Py_ssize_t j = 0; j < PyList_GET_SIZE(dropped.get()); j++) {
                    // The dropped record's own scan takes the place of `own` in this call. Results
                    // go into the same `asked` set, so scans found earlier are not added twice.
                    PyRtRef maker(ScanTriple(PyList_GET_ITEM(dropped.get(), j)));
                    if (!maker || AskReadersOfChange(self, key_loc.get(), for_scope.get(), only,
                                                     entries.get(), took_away, maker.get(),
                                                     marked.get(), asked.get()) < 0)
                        return nullptr;
                }
            }
        } else if (result == kIncompleteChanged) {
            // A change of completeness alone is reported in the signal but marks no records and
            // asks no scans.
            if (AddToChangedDict(inc.get(), loc.get(), for_scope.get()) < 0) return nullptr;
        }
    }
    if (PySet_GET_SIZE(old.get()) != 0) {
        _CSerializedRecordStore *store = StoreOf(self);
        if (!store) return nullptr;
        PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
        // The removal calls work from a list copy, so the loop does not depend on the set staying
        // unchanged.
        PyRtRef gone(PySequence_List(old.get()));
        if (!gone) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(gone.get()); i++) {
            PyObject *k = PyList_GET_ITEM(gone.get(), i);
            if (XV(cross)->RemoveInfoKey(cross, k) < 0) return nullptr;
            // The scan no longer makes it: the database's copy goes too.
            int had = SV(store)->RemoveRecordForKey(store, k, 1);
            if (had < 0) return nullptr;
            PyRtRef kl(PyObject_GetAttr(k, PYRT_NAME("for_loc")));
            PyRtRef ks(kl ? PyObject_GetAttr(k, PYRT_NAME("for_scope")) : nullptr);
            // Nothing was marked for a removed record, so no covered set is given, and `true` says
            // that the scope lost something.
            if (!ks || AskScopeReaders(self, kl.get(), ks.get(), own.get(), nullptr, asked.get(),
                                       true) < 0)
                return nullptr;
            // Readers are asked even if the store had no such record, but the scope counts as
            // changed only if one was removed.
            if (had && AddToChangedDict(info.get(), kl.get(), ks.get()) < 0) return nullptr;
        }
    }
    if (PySet_GET_SIZE(needs.get()) != 0) {
        PyRtRef args(PyTuple_Pack(3, Obj(self), needs.get(), Py_None));
        // The tuple refers to the set itself, so discarding `own` after packing still takes it out
        // of the signal. This keeps the scan from being requested again through marks that its own
        // results caused.
        if (!args || PySet_Discard(needs.get(), own.get()) < 0 ||
            EmitSignal(Obj(self), "needs-scan-added", args.get()) < 0)
            return nullptr;
    }
    // Scans are requested before the modified scopes are announced, and the idle work comes last.
    if (EmitReadersAsked(self, asked.get()) < 0) return nullptr;
    if ((PyDict_GET_SIZE(info.get()) != 0 || PyDict_GET_SIZE(inc.get()) != 0) &&
        IV(self)->_EmitScopesModified(self, info.get(), inc.get()) < 0)
        return nullptr;
    if (IdleWork(self, allow_write) < 0) return nullptr;
    Py_RETURN_TRUE;
}

// Cleans up after a scan has ended: records that this scan made earlier and that are still marked
// as needing it were not renewed, so they are removed. Their readers are asked to run again and
// their scopes are reported as modified.
static PyObject *CI_FinishedWithScans(CInfoCache *o, PyObject *loc, PyObject *scope_name,
                                      PyObject *scan_name, int) {
    Impl *self = reinterpret_cast<Impl *>(o);
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef largs(PyTuple_Pack(3, scan_name, scope_name, loc));
    if (!largs || Log(self, "FinishedWithScans called scan_name = %r, scope_name = %r, loc = %r",
                      largs.get()) < 0)
        return nullptr;
    PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 0)));
    if (!entry) return nullptr;
    // The lookup passes 0 where the adding methods pass 1, and accepts None: a file without an
    // entry has no records to clear.
    if (entry.get() == Py_None) Py_RETURN_NONE;
    _CCrossFileData *cross = CrossOf(self);
    _CSerializedRecordStore *store = cross ? StoreOf(self) : nullptr;
    if (!store) return nullptr;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    PyRtRef scopes(PySet_New(nullptr));
    PyRtRef scans(scopes ? PySet_New(nullptr) : nullptr);
    if (!scans || PySet_Add(scopes.get(), scope_name) < 0 || PySet_Add(scans.get(), scan_name) < 0)
        return nullptr;
    PyRtRef marked(
        XV(cross)->GetScannedLocNeedsScanInfoKeys(cross, loc, scopes.get(), scans.get()));
    PyRtRef keys(marked ? PySet_New(marked.get()) : nullptr);
    if (!keys) return nullptr;
    // No marks left means that there is nothing to remove, so no signal is sent.
    if (PySet_GET_SIZE(keys.get()) == 0) Py_RETURN_NONE;
    // The list is taken before the key set is handed to RemoveInfoKeySet; it keeps the keys alive
    // for the loop below whatever happens to the set.
    PyRtRef list(PySequence_List(keys.get()));
    if (!list || XV(cross)->RemoveInfoKeySet(cross, keys.get()) < 0) return nullptr;
    PyRtRef changed(PyDict_New());
    PyRtRef own(changed ? PyTuple_Pack(3, loc, scope_name, scan_name) : nullptr);
    PyRtRef needs(own ? PySet_New(nullptr) : nullptr);
    if (!needs) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); i++) {
        PyObject *k = PyList_GET_ITEM(list.get(), i);
        // Only an error matters here. Unlike in the list method, the scope is reported as changed
        // whether or not the store had a record.
        if (SV(store)->RemoveRecordForKey(store, k, 1) < 0) return nullptr;
        PyRtRef kl(PyObject_GetAttr(k, PYRT_NAME("for_loc")));
        PyRtRef ks(kl ? PyObject_GetAttr(k, PYRT_NAME("for_scope")) : nullptr);
        if (!ks || AddToChangedDict(changed.get(), kl.get(), ks.get()) < 0 ||
            AskScopeReaders(self, kl.get(), ks.get(), own.get(), nullptr, needs.get(), true) < 0)
            return nullptr;
    }
    if (EmitReadersAsked(self, needs.get()) < 0) return nullptr;
    // None for the second dict is replaced by an empty one in CI_EmitScopesModified.
    if (PyDict_GET_SIZE(changed.get()) != 0 &&
        IV(self)->_EmitScopesModified(self, changed.get(), Py_None) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Puts the functions above into the cache's method table. The adding methods reach the two signal
// functions through table slots as well, so the slots must be filled before a record is added.
void FillCacheAddSlots(CInfoCacheImpl_Table *t) {
    t->base.AddScopeRecord = CI_AddScopeRecord;
    t->base.AddScopeRecordListForSingleScan = CI_AddScopeRecordListForSingleScan;
    t->base.FinishedWithScans = CI_FinishedWithScans;
    t->_EmitScopesModified = CI_EmitScopesModified;
    t->_EmitNeedsScanAdded = CI_EmitNeedsScanAdded;
}

}  // namespace duvadera::scoperecord::impl
