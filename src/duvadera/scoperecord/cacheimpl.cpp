// CInfoCacheImpl: the record cache. Here its constructor and connections,
// clean-up, debug access, its method table and its Python surface; each of
// its concepts has a file of its own: file times and per-file entries
// (cacheentries.cpp), lookups (cachelookup.cpp), adding records and change
// signals (cacheadd.cpp), invalidation and the handlers of outside changes
// (cacheinvalidate.cpp), database writes and scans done (cachewrite.cpp),
// classes and imports (cacheclasses.cpp), clearing (cacheclear.cpp).
//
// Every step that can run Python (handlers, a location's __eq__, the
// database, the managers) holds what it works on, and containers that such
// code may change are walked as snapshots.
#include "duvadera/scoperecord/cacheimpl.h"

namespace duvadera::scoperecord::impl {

// Python calls arrive at thin wrappers that check and default their arguments, then go on to the
// function table or to a free function. The class is put together in one order: the table is
// filled, the type is readied with its methods and fields, and the limits are put into its dict,
// where the constructor later looks them up. The constructor builds the inner parts before it
// connects to outside emitters, so a handler started from outside finds them in place. Clean-up
// goes through the same fields and treats None there as nothing to end or destroy.
PyTypeObject CInfoCacheImpl_TypeObj;

// ---------------------------------------------------------------------------
// Debug access

static PyObject *CI_DbgGetPerFileDict(Impl *self) {
    // This is the live dict with a new reference, not a copy, so a change the caller makes to it
    // is a change to the cache.
    return Py_NewRef(self->_fPerFileDict);
}
static PyObject *CI_DbgGetCrossFileData(Impl *self) {
    return Py_NewRef(self->_fCrossFileData);
}

// Returns 0, or -1 with an exception set. With 3 entries held, the text written is "
// _fMergedInfoCache size: 3" with its leading space and a line end.
static int CI_PrintCacheUse(Impl *self, PyObject *output) {
    PyRtRef merged(Py_NewRef(self->_fMergedInfoCache));
    // The field is a general object field, so its type is tested before the cast below reads
    // _fCache from it. A cache whose constructor did not get as far as the merged cache ends here
    // with an error.
    if (!PyObject_TypeCheck(merged.get(), &CScopeDependantCache_TypeObj)) {
        PyRt_RaiseCannotConvert(merged.get(), &CScopeDependantCache_TypeObj);
        return -1;
    }
    // A reference of its own keeps the entries alive while they are counted, even if the merged
    // cache takes another container in the meantime.
    PyRtRef entries(Py_NewRef(reinterpret_cast<CScopeDependantCache *>(merged.get())->_fCache));
    Py_ssize_t n = RecencyLength(entries.get());
    if (n < 0) return -1;
    PyRtRef out;
    // A null or None output means sys.stdout, looked up at the time of the call, so a program that
    // has redirected it gets the text at its new target.
    if (!output || output == Py_None) {
        PyObject *sys = ModuleGlobal(PYRT_NAME("sys"));
        out.reset(sys ? PyObject_GetAttr(sys, PYRT_NAME("stdout")) : nullptr);
    } else {
        out.reset(Py_NewRef(output));
    }
    // If no output was found, text stays null as well and the one test below covers both failures;
    // the exception already set is the one reported.
    PyRtRef text(out ? PyUnicode_FromFormat(" _fMergedInfoCache size: %zd\n", n) : nullptr);
    if (!text) return -1;
    // The text goes through the object's own write method, so the output can be any object that
    // has one, not just a file.
    return CallNoResult(PyObject_CallMethod(out.get(), "write", "O", text.get()));
}

// ---------------------------------------------------------------------------
// Clean-up

// Writes what can be written, then ends the idle callback and the timeout
// whatever the write did, then destroys the inner parts.
static int CI_destroy_impl(Impl *self) {
    // The calls below can run Python that drops the last outside reference to the cache. This one
    // keeps self valid until the function returns.
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef wrote;
    // The names become a list only when the constructor stores them, after the inner data stores
    // are built. Without a list there is nothing to write, and the write is skipped.
    if (PyList_Check(self->fScanNames))  // a constructed cache
        wrote.reset(IV(self)->base.WriteToDatabase(&self->base, Py_None, 1));
    else
        wrote.reset(Py_NewRef(Py_None));
    PyObject *et, *ev, *tb;
    // Takes a failure of the write aside, so that the clean-up calls below do not run with an
    // exception pending. After a successful write et is null, and that is what the later test
    // looks at.
    PyErr_Fetch(&et, &ev, &tb);
    int rc = 0;
    if (self->__fIdleCallbackTag != Py_None) {
        PyObject *tgtk = Tgtk();
        PyRtRef tag(Py_NewRef(self->__fIdleCallbackTag));
        // The field is emptied before idle_remove runs, while tag holds the value. Code that comes
        // back into the cache during that call then sees no pending callback and cannot remove the
        // same tag a second time.
        StoreRef(&self->__fIdleCallbackTag, Py_None);
        if (!tgtk || CallNoResult(PyObject_CallMethod(tgtk, "idle_remove", "O", tag.get())) < 0)
            rc = -1;
    }
    if (rc == 0 && IV(self)->_CancelWriteToDatabaseTimeout(self) < 0) rc = -1;
    if (et) {
        // The write's failure is the one to report.
        PyRt_ClearError();
        // A failed write ends the function here with its own exception, after an error of the two
        // removals has been cleared. The inner parts are then not destroyed, so they still hold
        // what they held.
        PyErr_Restore(et, ev, tb);
        return -1;
    }
    if (rc < 0) return -1;
    // The cross-file data is destroyed before the serialized store. The first destroy that fails
    // ends the loop, and the parts after it are left as they are.
    PyObject *parts[] = {self->_fCrossFileData, self->_fSerializedStore};
    for (PyObject *part : parts) {
        // A constructor that failed early leaves None for a part it did not reach, and None has no
        // destroy method to call.
        if (part == Py_None) continue;
        PyRtRef p(Py_NewRef(part));
        if (CallNoResult(PyObject_CallMethodNoArgs(p.get(), PYRT_NAME("destroy"))) < 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The table

static CInfoCacheImpl_Table gImplTable;

// Builds the table that the class definition hands to the runtime. This file sets the clean-up and
// debug slots itself; the Fill functions set those of the other concepts. gImplTable is static, so
// a slot that nothing sets stays null and calling it would crash: a new table entry needs its
// assignment here or in one of the Fill functions.
static void FillImplTable(CInfoCacheImpl_Table *t) {
    // Copied by value, so the CDisposable table must be complete by now; a later change to it does
    // not reach this copy. It comes first because a copy made after the fills would undo whatever
    // they set in this part.
    t->base.base = *td::CDisposable_vtab;
    t->_destroy_impl = CI_destroy_impl;
    t->_DbgGetPerFileDict = CI_DbgGetPerFileDict;
    t->_DbgGetCrossFileData = CI_DbgGetCrossFileData;
    t->_PrintCacheUse = CI_PrintCacheUse;
    FillCacheEntriesSlots(t);
    FillCacheWriteSlots(t);
    FillCacheInvalidateSlots(t);
    FillCacheLookupSlots(t);
    FillCacheAddSlots(t);
    FillCacheClassesSlots(t);
    FillCacheClearSlots(t);
    FillScanReadsSlots(t);
}

// ---------------------------------------------------------------------------
// Python surface: each method runs this class's own entry, never an override.

#define SELF AsImpl(self)
// The wrappers reach their functions through this table pointer. Both macros take a plain PyObject
// and cast it, so they belong in methods of this type, where self is known to be an instance.
#define TAB IV(AsImpl(self))

// Reads an optional truth argument. A null o means the caller left it out and gives dflt: with
// dflt 1, an omitted argument gives 1, while an empty list gives 0. The conversion can run the
// object's own __bool__, which may raise; the result is then below 0 and the wrapper must return
// null.
static int Flag(PyObject *o, int dflt, int *out) {
    *out = dflt;
    return o ? PyRt_AsTruth(o, out) : 0;
}
// None passes this test as well as an entry. A wrapper that needs a real entry therefore tests for
// None afterwards.
static bool EntryArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &_CPerFileEntry_TypeObj, true, name, false);
}
// Differs from EntryArg in the type given and in the last flag. None passes here too:
// py_GetScopeRecord relies on that when it hands in None for a set that was left out.
static bool ExactArg(PyObject *o, PyTypeObject *type, const char *name) {
    return PyRt_ArgTypeTest(o, type, true, name, true);
}
// The cast checks nothing, so o must have passed EntryArg before. None becomes a null pointer,
// which the callers in this file rule out beforehand.
static _CPerFileEntry *EntryOf(PyObject *o) {
    return o == Py_None ? nullptr : reinterpret_cast<_CPerFileEntry *>(o);
}
// None as a per-file entry fails at its first use, as Python would.
static PyObject *NoneEntry(const char *attr) {
    // The attribute given is the one the method would read first, so the message reads like that
    // of the same method written in Python. The cut at 30 characters does not touch the names used
    // here: the longest, GetScopeNamesInMemory, has 21.
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", attr);
    return nullptr;
}

// As in the other wrappers, argv follows the parameter text in kImplMethods, one place for each
// parameter, and an optional argument that was left out is null there.
static PyObject *py_GetDiskMTime(PyObject *self, PyObject *const *argv) {
    double d = TAB->base.GetDiskMTime(&SELF->base, argv[0], 1);
    // The value -2.0 signals failure but can also be an ordinary result, so the exception state
    // decides. A -2.0 with no exception pending goes back to the caller as a float.
    if (d == -2.0 && PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(d);
}
static PyObject *py_AddScopeRecord(PyObject *self, PyObject *const *argv) {
    int allow;
    // The type test must come before the cast below, which does no checking of its own and would
    // read another object's memory as a record.
    if (!PyRt_ArgTypeTest(argv[0], &CScopeRecord_TypeObj, true, "scope_record", false) ||
        Flag(argv[1], 0, &allow) < 0)
        return nullptr;
    return TAB->base.AddScopeRecord(&SELF->base, reinterpret_cast<CScopeRecord *>(argv[0]), allow,
                                    1);
}
static PyObject *py_AddScopeRecordListForSingleScan(PyObject *self, PyObject *const *argv) {
    int allow;
    // Here allow_write is the fifth parameter, hence argv[4]. It is converted before the list is
    // tested, so when both are bad the caller sees the error of the flag.
    if (Flag(argv[4], 0, &allow) < 0 || !ExactArg(argv[3], &PyList_Type, "scope_record_list"))
        return nullptr;
    return TAB->base.AddScopeRecordListForSingleScan(&SELF->base, argv[0], argv[1], argv[2],
                                                     argv[3], allow, 1);
}
static PyObject *py_GetDiskModTimeUsed(PyObject *self, PyObject *const *argv) {
    int read;
    // Left out, the flag is 1 and matches read_if_needed=True in the method's text.
    if (Flag(argv[1], 1, &read) < 0) return nullptr;
    return TAB->base.GetDiskModTimeUsed(&SELF->base, argv[0], read, 1);
}
static PyObject *py_GetScopeRecord(PyObject *self, PyObject *const *argv) {
    int merge;
    // A set that was left out becomes None before the type test, so the table function receives a
    // set or None but not a null pointer.
    PyObject *needs = argv[3] ? argv[3] : Py_None;
    if (Flag(argv[2], 1, &merge) < 0 || !ExactArg(needs, &PySet_Type, "needs_scan_set"))
        return nullptr;
    return TAB->base.GetScopeRecord(&SELF->base, argv[0], argv[1], merge, needs, 1);
}
static PyObject *py_WriteToDatabase(PyObject *self, PyObject *const *argv) {
    // None stands for all files. It is also what CI_destroy_impl passes for its last write.
    return TAB->base.WriteToDatabase(&SELF->base, argv[0] ? argv[0] : Py_None, 1);
}
static PyObject *py_FinishedWithScans(PyObject *self, PyObject *const *argv) {
    // The two names must be strings, while the location goes through untested because it may be of
    // any type the cache's users have for locations.
    if (!ExactArg(argv[1], &PyUnicode_Type, "scope_name") ||
        !ExactArg(argv[2], &PyUnicode_Type, "scan_name"))
        return nullptr;
    return TAB->base.FinishedWithScans(&SELF->base, argv[0], argv[1], argv[2], 1);
}
static PyObject *py_Trim(PyObject *self, PyObject *const *) {
    return TAB->base.Trim(&SELF->base, 1);
}
static PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    // Clean-up reports by status, and NoneOr turns that into what Python expects: None, or null
    // with the exception that is already set. The other wrappers around status functions work the
    // same way.
    return NoneOr(TAB->_destroy_impl(SELF));
}
// The constructor looks this method up by its name in kImplMethods and connects it. It takes no
// arguments, which is why the constructor passes it through NoArgCallback first.
static PyObject *py_CB_ImportResolutionChanged(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->__CB_ImportResolutionChanged(SELF));
}
static PyObject *py_CB_ScopesChanged(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->__CB_ScopesChanged(SELF, argv[0], argv[1]));
}
static PyObject *py_CB_SavableSavePoint(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->__CB_SavableSavePoint(SELF, argv[0], argv[1]));
}
static PyObject *py_CB_ExternalChanges(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->__CB_ExternalChanges(SELF, argv[0], argv[1]));
}
// Connected to the cache's own cross-file data rather than to an outside emitter. The emitter
// comes in as argv[0] and is handed on without a test; the two sets are tested because the table
// function takes them as plain sets.
static PyObject *py_CB_NeedsScanKeysUpdated(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[1], &PySet_Type, "added_set") ||
        !ExactArg(argv[2], &PySet_Type, "removed_set"))
        return nullptr;
    return NoneOr(TAB->__CB_NeedsScanKeysUpdated(SELF, argv[0], argv[1], argv[2]));
}
static PyObject *py_DbgGetPerFileDict(PyObject *self, PyObject *const *) {
    return TAB->_DbgGetPerFileDict(SELF);
}
static PyObject *py_DbgGetCrossFileData(PyObject *self, PyObject *const *) {
    return TAB->_DbgGetCrossFileData(SELF);
}
static PyObject *py_HoldScopes(PyObject *self, PyObject *const *argv) {
    // This method and a few others below, such as GetNeedsScanTriples, call a free function and
    // not a table slot, so they have no entry in the table to fill.
    PyObject *cross = SELF->_fCrossFileData;
    // The field can hold None or another object, and CrossHoldScopes takes a _CCrossFileData. The
    // test turns a wrong object into a Python error before the cast.
    if (!PyObject_TypeCheck(cross, &_CCrossFileData_TypeObj))
        return PyRt_RaiseCannotConvert(cross, &_CCrossFileData_TypeObj), nullptr;
    // Walking the given scopes can run Python code. The reference keeps the cross-file data alive
    // until the call is over, even if that code puts something else into the field.
    PyRtRef keep(Py_NewRef(cross));
    if (CrossHoldScopes(reinterpret_cast<_CCrossFileData *>(cross), argv[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}
static PyObject *py_MaybeDiscardPerFile(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->MaybeDiscardPerFile(SELF, argv[0]));
}
static PyObject *py_GetPerFile(PyObject *self, PyObject *const *argv) {
    int create;
    // The parameter text gives create no default, so argv[1] is there and the 0 passed to Flag is
    // not used. The same holds for clear_db in ClearFiles and the two flags of DiscardScopeRecord.
    if (Flag(argv[1], 0, &create) < 0) return nullptr;
    return reinterpret_cast<PyObject *>(TAB->_GetPerFile(SELF, argv[0], create));
}
static PyObject *py_SetScanNames(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->SetScanNames(SELF, argv[0]));
}
static PyObject *py_GetInfoListToMerge(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[2], &PySet_Type, "all_scopes_seen") ||
        !ExactArg(argv[3], &PySet_Type, "needs_scan_set"))
        return nullptr;
    return TAB->_GetInfoListToMerge(SELF, argv[0], argv[1], argv[2], argv[3]);
}
static PyObject *py_GetInfoDictForScope(PyObject *self, PyObject *const *argv) {
    return TAB->_GetInfoDictForScope(SELF, argv[0], argv[1]);
}
static PyObject *py_IsPrimaryKey(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &CScopeRecordKey_TypeObj, true, "key", false)) return nullptr;
    return BoolOr(TAB->_IsPrimaryKey(SELF, argv[0]));
}
static PyObject *py_GetMultipleScopeRecords(PyObject *self, PyObject *const *argv) {
    int merge;
    if (Flag(argv[2], 1, &merge) < 0) return nullptr;
    return TAB->GetMultipleScopeRecords(SELF, argv[0], argv[1], merge);
}
static PyObject *py_GetAllScopeNames(PyObject *self, PyObject *const *argv) {
    int inst, secondary;
    if (Flag(argv[1], 0, &inst) < 0 || Flag(argv[2], 0, &secondary) < 0) return nullptr;
    return TAB->GetAllScopeNames(SELF, argv[0], inst, secondary);
}
static PyObject *py_GetSecondaryFiles(PyObject *self, PyObject *const *argv) {
    return TAB->_GetSecondaryFiles(SELF, argv[0]);
}
// The result is seen in the caller's own dict, since the method itself returns None. That is why a
// real dict is asked for and not another kind of mapping.
static PyObject *py_AddPrimaryFileToChangedDict(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[0], &PyDict_Type, "changed")) return nullptr;
    return NoneOr(TAB->_AddPrimaryFileToChangedDict(SELF, argv[0]));
}
static PyObject *py_EmitScopesModified(PyObject *self, PyObject *const *argv) {
    // An omitted incomplete_changed_dict becomes None, so the table function does not have to deal
    // with a null pointer.
    return NoneOr(TAB->_EmitScopesModified(SELF, argv[0], argv[1] ? argv[1] : Py_None));
}
static PyObject *py_AddDepKeysToNeedsScan(PyObject *self, PyObject *const *argv) {
    int emit;
    // Signals are on unless the caller turns them off: an omitted fourth argument gives 1. The
    // other two optional arguments become None when left out.
    if (Flag(argv[3], 1, &emit) < 0) return nullptr;
    return NoneOr(TAB->_AddDepKeysToNeedsScan(SELF, argv[0], argv[1] ? argv[1] : Py_None,
                                              argv[2] ? argv[2] : Py_None, emit));
}
static PyObject *py_EmitNeedsScanAdded(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[0], &PySet_Type, "scan_key_set") ||
        !ExactArg(argv[1], &PySet_Type, "whole_files_set"))
        return nullptr;
    return NoneOr(TAB->_EmitNeedsScanAdded(SELF, argv[0], argv[1], argv[2] ? argv[2] : Py_None));
}
static PyObject *py_MaybeInvalidateDependantScans(PyObject *self, PyObject *const *argv) {
    // The three tests run from left to right and stop at the first that fails, so one exception is
    // set. The cast of the record further down relies on the first of them.
    if (!PyRt_ArgTypeTest(argv[0], &CScopeRecord_TypeObj, true, "added_info", false) ||
        !ExactArg(argv[1], &PySet_Type, "dep_keys") ||
        !ExactArg(argv[2], &PySet_Type, "needs_scan"))
        return nullptr;
    return NoneOr(TAB->_MaybeInvalidateDependantScans(
        SELF, reinterpret_cast<CScopeRecord *>(argv[0]), argv[1], argv[2]));
}
static PyObject *py_WritePerFileToDatabase(PyObject *self, PyObject *const *argv) {
    if (!EntryArg(argv[0], "per_file")) return nullptr;
    // EntryArg has let None through, and EntryOf would turn it into a null pointer for the table
    // function. The AttributeError is raised here instead.
    if (argv[0] == Py_None) return NoneEntry("disk_mtime");
    return NoneOr(TAB->_WritePerFileToDatabase(SELF, EntryOf(argv[0])));
}
static PyObject *py_GetScansDoneForMultipleFiles(PyObject *self, PyObject *const *argv) {
    if (!ExactArg(argv[0], &PyDict_Type, "loc_mtime_dict")) return nullptr;
    // None passes the dict test, so it is caught here and gives the error that None.items() would
    // give in Python.
    if (argv[0] == Py_None) return NoneEntry("items");
    return TAB->GetScansDoneForMultipleFiles(SELF, argv[0]);
}
static PyObject *py_ChangeScansDone(PyObject *self, PyObject *const *argv) {
    return NoneOr(
        TAB->ChangeScansDone(SELF, argv[0], argv[1], argv[2], argv[3] ? argv[3] : Py_None));
}
static PyObject *py_GetAllImports(PyObject *self, PyObject *const *argv) {
    return TAB->GetAllImports(SELF, argv[0]);
}
static PyObject *py_GetAllInMemoryImports(PyObject *self, PyObject *const *argv) {
    if (!EntryArg(argv[0], "per_file")) return nullptr;
    if (argv[0] == Py_None) return NoneEntry("GetScopeNamesInMemory");
    return TAB->__GetAllInMemoryImports(SELF, EntryOf(argv[0]));
}
static PyObject *py_GetAllClasses(PyObject *self, PyObject *const *argv) {
    return TAB->GetAllClasses(SELF, argv[0]);
}
static PyObject *py_GetAllInMemoryClasses(PyObject *self, PyObject *const *argv) {
    if (!EntryArg(argv[0], "per_file")) return nullptr;
    if (argv[0] == Py_None) return NoneEntry("GetScopeNamesInMemory");
    return TAB->__GetAllInMemoryClasses(SELF, EntryOf(argv[0]));
}
static PyObject *py_GetNeedsScanTriples(PyObject *self, PyObject *const *argv) {
    return NeedsScanTriples(SELF, argv[0]);
}
static PyObject *py_ClearNeedsScanMarks(PyObject *self, PyObject *const *) {
    return NoneOr(ClearNeedsScanMarks(SELF));
}
static PyObject *py_ReportAllScopesModified(PyObject *self, PyObject *const *) {
    return NoneOr(ReportAllScopesModified(SELF));
}
// This and the three Note methods below return a status from the table, not an object, so their
// results go through NoneOr, unlike those of AddScopeRecord or GetScopeRecord above.
static PyObject *py_ScanStarted(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->base.ScanStarted(&SELF->base, argv[0], argv[1], argv[2], 1));
}
static PyObject *py_NoteScanReads(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->base.NoteScanReads(&SELF->base, argv[0], argv[1], argv[2], argv[3], 1));
}
static PyObject *py_NoteScanMisses(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->base.NoteScanMisses(&SELF->base, argv[0], argv[1], argv[2], argv[3], 1));
}
static PyObject *py_NoteReturnReads(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->base.NoteReturnReads(&SELF->base, argv[0], argv[1], argv[2], argv[3], 1));
}
static PyObject *py_Clear(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->Clear(SELF));
}
static PyObject *py_ClearFiles(PyObject *self, PyObject *const *argv) {
    int clear_db;
    if (Flag(argv[1], 0, &clear_db) < 0) return nullptr;
    return NoneOr(TAB->ClearFiles(SELF, argv[0], clear_db));
}
static PyObject *py_PrintCacheUse(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->_PrintCacheUse(SELF, argv[0] ? argv[0] : Py_None));
}
static PyObject *py_DiscardScopeRecord(PyObject *self, PyObject *const *argv) {
    int changed, remove;
    // Both flags are converted before the entry is looked at. A flag whose __bool__ raises is
    // therefore reported even when per_file is None or of a wrong type.
    if (Flag(argv[2], 0, &changed) < 0 || Flag(argv[3], 0, &remove) < 0 ||
        !EntryArg(argv[0], "per_file"))
        return nullptr;
    if (argv[0] == Py_None) return NoneEntry("disk_mtime");
    return NoneOr(TAB->__DiscardScopeRecord(SELF, EntryOf(argv[0]), argv[1], changed, remove));
}
static PyObject *py_AddInstanceScopesToDiscard(PyObject *self, PyObject *const *argv) {
    // The instance scopes are appended to the caller's own list, so a tuple or another sequence
    // would not do.
    if (!ExactArg(argv[0], &PyList_Type, "scope_name_list")) return nullptr;
    return NoneOr(TAB->_AddInstanceScopesToDiscard(SELF, argv[0]));
}
static PyObject *py_ScheduleIdle(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->_ScheduleIdle(SELF));
}
static PyObject *py_DoIdle(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->_DoIdle(SELF));
}
static PyObject *py_ScheduleWriteToDatabaseTimeout(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->_ScheduleWriteToDatabaseTimeout(SELF));
}
static PyObject *py_CancelWriteToDatabaseTimeout(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->_CancelWriteToDatabaseTimeout(SELF));
}
// Lets the write-timeout function be reached as a bound Python method, which is the form a timer
// can call.
static PyObject *py_CB_WriteToDatabaseTimeout(PyObject *self, PyObject *const *) {
    return NoneOr(TAB->_CB_WriteToDatabaseTimeout(SELF));
}
static PyObject *py_CB_ExternalDatabaseChanged(PyObject *self, PyObject *const *argv) {
    return NoneOr(TAB->_CB_ExternalDatabaseChanged(SELF, argv[0], argv[1]));
}

// The idle callback: a destroyed cache is left alone.
static PyObject *py_CB_OnIdle(PyObject *self, PyObject *const *) {
    // There are three outcomes: below 0 the test itself failed, 0 is a live cache, anything else a
    // destroyed one.
    int dead = IsDestroyed(SELF);
    if (dead < 0) return nullptr;
    // With assertions on, a callback that comes after destruction raises AssertionError. With them
    // off it returns None and leaves the cache's fields untouched.
    if (dead && PyRt_AssertionsEnabled()) {
        PyRt_RaiseAssertion(nullptr);
        return nullptr;
    }
    if (dead) Py_RETURN_NONE;
    // The callback is running, so its tag no longer stands for a pending one. It is cleared before
    // the pass: a new callback asked for during _DoIdle stores its own tag, and clearing
    // afterwards would lose that.
    StoreRef(&SELF->__fIdleCallbackTag, Py_None);
    return NoneOr(TAB->_DoIdle(SELF));
}

// disable_AddDependentsToChangedDict(changed, dep_key_dict): nothing calls it.
static PyObject *py_disable_AddDependentsToChangedDict(PyObject *self, PyObject *const *argv) {
    PyObject *changed = argv[0], *deps = argv[1];
    // With None for the dependent keys the loop is skipped, and the method just adds the primary
    // files to the dict.
    if (deps != Py_None) {
        // Uses the items method and an iterator rather than the dict functions, so any object with
        // a suitable items method will do. Example: changed {} and deps {L: [k1, k2]}, where k1[2]
        // is "f" and k2[2] is "g", leave changed as {L: {"f", "g"}}.
        PyRtRef items(PyObject_CallMethodNoArgs(deps, PYRT_NAME("items")));
        PyRtRef it(items ? PyObject_GetIter(items.get()) : nullptr);
        if (!it) return nullptr;
        while (PyObject *item = PyIter_Next(it.get())) {
            PyRtRef item_ref(item);
            PyRtRef loc(PySequence_GetItem(item, 0));
            PyRtRef keys(loc ? PySequence_GetItem(item, 1) : nullptr);
            if (!keys) return nullptr;
            PyRtRef scopes(PyObject_CallMethod(changed, "get", "O", loc.get()));
            if (!scopes) return nullptr;
            // A location that is missing and one stored with None look the same here; both get a
            // new set.
            if (scopes.get() == Py_None) {
                scopes.reset(PySet_New(nullptr));
                // The new set goes into the dict before it is filled. The dict and scopes share
                // the one object, so the additions below show up in the dict without a second
                // store.
                if (!scopes || PyObject_SetItem(changed, loc.get(), scopes.get()) < 0)
                    return nullptr;
            } else if (!PySet_Check(scopes.get())) {
                // A frozenset ends here as well, since it cannot take the additions that follow.
                PyRt_RaiseExpected("set", scopes.get());
                return nullptr;
            }
            PyRtRef kit(PyObject_GetIter(keys.get()));
            if (!kit) return nullptr;
            while (PyObject *key = PyIter_Next(kit.get())) {
                PyRtRef key_ref(key);
                if (!PyTuple_Check(key)) {
                    PyRt_RaiseExpected("tuple", key);
                    return nullptr;
                }
                // Element 2 of a key is its scope. Several keys with the same scope add one
                // member, as the target is a set; a tuple that is too short raises IndexError.
                PyRtRef scope(PySequence_GetItem(key, 2));
                if (!scope || PySet_Add(scopes.get(), scope.get()) < 0) return nullptr;
            }
            // PyIter_Next returns null both at the end and on an error, so the exception state
            // tells the two apart. The outer loop needs the same test after it.
            if (PyErr_Occurred()) return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
    }
    // The loop above works through get and item assignment, which other mappings have too. The
    // table function takes a real dict, so that is tested here, and also when the loop was
    // skipped.
    if (!PyDict_Check(changed)) {
        PyRt_RaiseExpected("dict", changed);
        return nullptr;
    }
    return NoneOr(TAB->_AddPrimaryFileToChangedDict(SELF, changed));
}

// Defaults appear twice, in the parameter text here and in the wrapper: read_if_needed=True goes
// with the 1 given to Flag in py_GetDiskModTimeUsed, so change them together. The names beginning
// with _CInfoCacheImpl__ are what Python makes of a name with two leading underscores used inside
// the class. The constructor looks its handlers up by these strings, so a renamed entry must be
// renamed there as well. The end marker has to stay last.
static PyRtFunctionDef kImplMethods[] = {
    PYRT_FUNC("GetDiskMTime", "loc", py_GetDiskMTime, "The file's current time."),
    PYRT_FUNC("AddScopeRecord", "scope_record, allow_write=False", py_AddScopeRecord,
              "Stores one scan result; whether the stored records changed."),
    PYRT_FUNC("AddScopeRecordListForSingleScan",
              "scanned_loc, scanned_scope, scan_name, scope_record_list, allow_write=False",
              py_AddScopeRecordListForSingleScan, "Replaces the whole output of one scan."),
    PYRT_FUNC("GetDiskModTimeUsed", "loc, read_if_needed=True", py_GetDiskModTimeUsed,
              "The time the file's records were made for."),
    PYRT_FUNC("GetScopeRecord", "loc, scope_name, merge_secondary=True, needs_scan_set=None",
              py_GetScopeRecord, "The merged record of a scope, or None."),
    PYRT_FUNC("WriteToDatabase", "loc_seq=None", py_WriteToDatabase,
              "Writes the waiting records of the listed files, or of all."),
    PYRT_FUNC("FinishedWithScans", "loc, scope_name, scan_name", py_FinishedWithScans,
              "Drops what a finished scan did not produce again."),
    PYRT_FUNC("Trim", "", py_Trim, "Trims the in-memory layers to their limits."),
    PYRT_FUNC("HoldScopes", "scopes", py_HoldScopes,
              "Keeps the live records of these (loc, scope) pairs through trims, until the "
              "next call."),
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl,
              "Final write, idle callback and timeout removed, inner parts destroyed."),
    PYRT_FUNC("_CInfoCacheImpl__CB_ImportResolutionChanged", "", py_CB_ImportResolutionChanged,
              "Forgets the secondary-file maps."),
    PYRT_FUNC("_CInfoCacheImpl__CB_ScopesChanged", "ana, scopes", py_CB_ScopesChanged,
              "Asks for the scans of edited scopes."),
    PYRT_FUNC("_CInfoCacheImpl__CB_SavableSavePoint", "savable, not_modified",
              py_CB_SavableSavePoint, "Moves a saved file's entry to its time."),
    PYRT_FUNC("_CInfoCacheImpl__CB_ExternalChanges", "s_mgr, locs_changed", py_CB_ExternalChanges,
              "Rescans files changed outside the IDE."),
    PYRT_FUNC("_CInfoCacheImpl__CB_NeedsScanKeysUpdated", "cross_data, added_set, removed_set",
              py_CB_NeedsScanKeysUpdated, "Invalidates merged records of marked keys."),
    PYRT_FUNC("_DbgGetPerFileDict", "", py_DbgGetPerFileDict, "The per-file dict itself."),
    PYRT_FUNC("_DbgGetCrossFileData", "", py_DbgGetCrossFileData, "The cross-file data."),
    PYRT_FUNC("MaybeDiscardPerFile", "loc", py_MaybeDiscardPerFile,
              "Drops a file's entry when nothing of it is held."),
    PYRT_FUNC("_GetPerFile", "loc, create", py_GetPerFile, "A file's entry, or None."),
    PYRT_FUNC("SetScanNames", "scan_names", py_SetScanNames,
              "Sets the scan names; a change clears the cache."),
    PYRT_FUNC("_GetInfoListToMerge", "loc, scope, all_scopes_seen, needs_scan_set",
              py_GetInfoListToMerge, "The records of a scope to merge, primary first."),
    PYRT_FUNC("_GetInfoDictForScope", "loc, scope", py_GetInfoDictForScope,
              "The live records of a scope by key."),
    PYRT_FUNC("_IsPrimaryKey", "key", py_IsPrimaryKey, "Whether the key is a primary scan's."),
    PYRT_FUNC("GetMultipleScopeRecords", "loc, scope_name_seq, merge_secondary=True",
              py_GetMultipleScopeRecords, "Merged records of several scopes."),
    PYRT_FUNC("GetAllScopeNames", "loc, include_inst_scopes=False, include_secondary_files=False",
              py_GetAllScopeNames, "A new set of a file's scope names."),
    PYRT_FUNC("_GetSecondaryFiles", "primary_loc", py_GetSecondaryFiles,
              "A file's secondary locations, asked once."),
    PYRT_FUNC("_AddPrimaryFileToChangedDict", "changed", py_AddPrimaryFileToChangedDict,
              "Adds the primary files of changed secondary files."),
    PYRT_FUNC("_EmitScopesModified", "info_changed_dict, incomplete_changed_dict=None",
              py_EmitScopesModified, "Emits \"scopes-modified\"."),
    PYRT_FUNC("_AddDepKeysToNeedsScan",
              "dep_keys, needs_scan=None, priority=None, emit_needs_scan_added=True",
              py_AddDepKeysToNeedsScan, "Marks keys as needing a scan."),
    PYRT_FUNC("_EmitNeedsScanAdded", "scan_key_set, whole_files_set, priority=None",
              py_EmitNeedsScanAdded, "Emits \"needs-scan-added\"."),
    PYRT_FUNC("_MaybeInvalidateDependantScans", "added_info, dep_keys, needs_scan",
              py_MaybeInvalidateDependantScans, "Marks the scans depending on a record."),
    PYRT_FUNC("_WritePerFileToDatabase", "per_file", py_WritePerFileToDatabase,
              "Writes one file's waiting records."),
    PYRT_FUNC("GetScansDoneForMultipleFiles", "loc_mtime_dict", py_GetScansDoneForMultipleFiles,
              "The scans-done texts of files at given times."),
    PYRT_FUNC("ChangeScansDone", "loc, scan_name, done, mtime=None", py_ChangeScansDone,
              "Adds a scan name to, or removes it from, a file's scans done."),
    PYRT_FUNC("GetAllImports", "loc_seq", py_GetAllImports, "The imports of the listed files."),
    PYRT_FUNC("_CInfoCacheImpl__GetAllInMemoryImports", "per_file", py_GetAllInMemoryImports,
              "The imports of one file's records in memory."),
    PYRT_FUNC("GetAllClasses", "loc_seq", py_GetAllClasses, "The classes of the listed files."),
    PYRT_FUNC("_CInfoCacheImpl__GetAllInMemoryClasses", "per_file", py_GetAllInMemoryClasses,
              "The classes of one file's scopes in memory."),
    PYRT_FUNC("GetNeedsScanTriples", "loc", py_GetNeedsScanTriples,
              "The file's scans whose records are marked as needing them again, or stale."),
    PYRT_FUNC("ClearNeedsScanMarks", "", py_ClearNeedsScanMarks,
              "Takes the records marked as needing a scan, and the stale scans, as they stand."),
    PYRT_FUNC("ScanStarted", "loc, scope_name, scan_name", py_ScanStarted,
              "A derived scan starts: it is no longer stale."),
    PYRT_FUNC("NoteScanReads", "loc, scope_name, scan_name, scopes_read", py_NoteScanReads,
              "What a derived scan read, (loc, scope) pairs: a change of one asks for it again."),
    PYRT_FUNC("NoteScanMisses", "loc, scope_name, scan_name, names_missed", py_NoteScanMisses,
              "The (loc, scope, name) a derived scan looked for in other files and did not find: "
              "kept in the database with its file's records."),
    PYRT_FUNC("NoteReturnReads", "loc, scope_name, scan_name, returns_read", py_NoteReturnReads,
              "The (loc, function scope, ReturnReadSeen) of other files' returns whose calls a "
              "derived scan passed on: kept in the database with its file's records."),
    PYRT_FUNC("Clear", "", py_Clear, "Drops everything held in memory."),
    PYRT_FUNC("ReportAllScopesModified", "", py_ReportAllScopesModified,
              "Emits \"scopes-modified\" for every file held, keeping its records."),
    PYRT_FUNC("ClearFiles", "loc_seq, clear_db", py_ClearFiles,
              "Drops the listed files' records, in the database too when asked."),
    PYRT_FUNC("_PrintCacheUse", "output=None", py_PrintCacheUse,
              "Prints the size of the merged-record cache."),
    PYRT_FUNC("_CInfoCacheImpl__DiscardScopeRecord",
              "per_file, scope_name_seq, scopes_changed, remove_if_empty", py_DiscardScopeRecord,
              "Discards records of one file without saving."),
    PYRT_FUNC("_AddInstanceScopesToDiscard", "scope_name_list", py_AddInstanceScopesToDiscard,
              "Appends the instance scopes of the listed scopes."),
    PYRT_FUNC("_ScheduleIdle", "", py_ScheduleIdle, "Asks for the idle callback."),
    PYRT_FUNC("_DoIdle", "", py_DoIdle, "One idle pass: write or defer, then trim."),
    PYRT_FUNC("_ScheduleWriteToDatabaseTimeout", "", py_ScheduleWriteToDatabaseTimeout,
              "Asks for the 500 ms write timeout."),
    PYRT_FUNC("_CancelWriteToDatabaseTimeout", "", py_CancelWriteToDatabaseTimeout,
              "Removes a pending write timeout."),
    PYRT_FUNC("_CB_WriteToDatabaseTimeout", "", py_CB_WriteToDatabaseTimeout,
              "The write-timeout callback."),
    PYRT_FUNC("_CB_ExternalDatabaseChanged", "db, changed_loc_set", py_CB_ExternalDatabaseChanged,
              "Drops records of files another connection changed."),
    PYRT_FUNC("_CB_OnIdle", "", py_CB_OnIdle, "The idle callback."),
    PYRT_FUNC("disable_AddDependentsToChangedDict", "changed, dep_key_dict",
              py_disable_AddDependentsToChangedDict,
              "Adds the scopes of dependent keys to a changed dict."),
    PYRT_FUNC_END,
};

// ---------------------------------------------------------------------------
// Construction

struct Connection {
    // Borrowed. The constructor's local references keep the emitter alive for as long as this
    // entry is used.
    PyObject *emitter;
    // Borrowed from the constructor's held array, which owns the record that connecting returned.
    PyObject *record;
    // Says which pair of methods the connection belongs to. One made on a class must be ended with
    // class_disconnect, one made on an object with disconnect.
    bool class_wide;
};

// Ends the connections a failing constructor made, keeping its error.
static void EndConnections(Connection *made, int n) {
    PyObject *et, *ev, *tb;
    // The disconnect calls run Python and must not start with an exception pending, so the
    // constructor's error is put aside here and restored at the end.
    PyErr_Fetch(&et, &ev, &tb);
    // Goes from the newest connection to the oldest: with 3 made it ends 2, 1 and 0. With none
    // made the loop does not run and the error comes back unchanged.
    for (int i = n - 1; i >= 0; i--) {
        PyRtRef r(PyObject_CallMethod(made[i].emitter,
                                      made[i].class_wide ? "class_disconnect" : "disconnect", "O",
                                      made[i].record));
        // A disconnect that fails is passed over, so the remaining ones are still tried and its
        // error does not take the place of the constructor's.
        if (!r) PyRt_ClearError();
    }
    PyErr_Restore(et, ev, tb);
}

// Looks the limit up through the instance, so a subclass that sets its own value for one of the
// constants has it used here.
static PyObject *ClassAttr(PyObject *self, const char *name) {
    return PyObject_GetAttrString(self, name);
}

// Returns 0, or -1 with an exception set. Parts go into their fields as they are built, so after a
// failure the fields hold what was finished, and the clean-up can find and destroy it. The
// connections to outside emitters are made last, and a failure among them ends those already made.
static int Impl_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "ana_mgr", "loc_cache");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 || InitDisposableWithSignals(o) < 0) return -1;
    Impl *self = AsImpl(o);
    // None is accepted as the location cache; any other object must be a CLocationCache or derived
    // from it.
    if (a[1] != Py_None && !PyObject_TypeCheck(a[1], sd::CLocationCache_Type)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(a[1])->tp_name,
                     "CLocationCache");
        return -1;
    }
    StoreRef(&self->fLocCache, a[1]);
    PyRtRef max_read(ClassAttr(o, "kMaxForAllScopeRead"));
    Py_ssize_t n;
    // The limit must be usable as an integer that fits Py_ssize_t; anything else fails the
    // construction. The Python object is kept in max_read because the serialized store is given it
    // further down.
    if (!max_read || PyRt_IndexAsSsize(max_read.get(), &n) < 0) return -1;
    self->_fMaxForAllScopeRead = n;

    // The cross-file data is built with the cache itself as its first argument, so at this point
    // it is handed an object whose other fields are not filled yet.
    PyRtRef cross_trim(ClassAttr(o, "kCrossDataScopeTrimCount"));
    PyRtRef cross(cross_trim ? PyObject_CallFunctionObjArgs(
                                   reinterpret_cast<PyObject *>(&_CCrossFileData_TypeObj), o,
                                   cross_trim.get(), nullptr)
                             : nullptr);
    if (!cross) return -1;
    StoreRef(&self->_fCrossFileData, cross.get());
    // Python does not alter a name given as a C string, so the class prefix has to be spelled out
    // to find the method.
    PyRtRef handler(PyObject_GetAttrString(o, "_CInfoCacheImpl__CB_NeedsScanKeysUpdated"));
    PyRtRef rec0(handler ? PyObject_CallMethod(cross.get(), "connect", "sO",
                                               "needs-scan-keys-updated", handler.get())
                         : nullptr);
    // The connection record is not kept. The emitter is the cache's own inner part, which
    // CI_destroy_impl destroys, so EndConnections has no entry for it.
    if (!rec0) return -1;

    PyRtRef store_trim(ClassAttr(o, "kSerializeRecordScopeTrimCount"));
    PyRtRef store(store_trim ? PyObject_CallFunctionObjArgs(
                                   reinterpret_cast<PyObject *>(&_CSerializedRecordStore_TypeObj),
                                   o, store_trim.get(), max_read.get(), nullptr)
                             : nullptr);
    if (!store) return -1;
    StoreRef(&self->_fSerializedStore, store.get());
    StoreRef(&self->_fAnaMgr, a[0]);

    PyObject *singleton = ModuleGlobal(PYRT_NAME("singleton"));
    // ModuleGlobal's result goes into no owning reference here: it is used at once and not
    // released.
    if (!singleton) return -1;
    PyRtRef registry(PyObject_CallMethod(singleton, "GetSingletons", nullptr));
    PyRtRef savable_mgr(registry ? PyObject_GetAttrString(registry.get(), "fSavableMgr") : nullptr);
    if (!savable_mgr) return -1;
    StoreRef(&self->fSavableMgr, savable_mgr.get());
    PyRtRef cache_mgr(PyObject_GetAttrString(registry.get(), "fCacheMgr"));
    if (!cache_mgr) return -1;
    StoreRef(&self->fCacheMgr, cache_mgr.get());

    // Holds one placeholder name until SetScanNames puts real ones in. It must be a list, since
    // CI_destroy_impl takes a list here as the sign that there may be records to write.
    PyRtRef names(Py_BuildValue("[s]", ":unset"));
    // Each step of this chain runs if the one before it succeeded, so no call starts with an
    // exception pending and the single test of reverse covers all of them. The fields are stored
    // after that test, so either all four are set or none is.
    PyRtRef per_file(names ? PyDict_New() : nullptr);
    PyRtRef secondary(per_file ? PyDict_New() : nullptr);
    PyObject *collections = secondary ? ModuleGlobal(PYRT_NAME("collections")) : nullptr;
    // A defaultdict of sets: looking up a file that is not in it yet gives and stores an empty
    // set, so a member can be added without a test for the key.
    PyRtRef reverse(collections ? PyObject_CallMethod(collections, "defaultdict", "O",
                                                      reinterpret_cast<PyObject *>(&PySet_Type))
                                : nullptr);
    if (!reverse) return -1;
    StoreRef(&self->fScanNames, names.get());
    StoreRef(&self->_fPerFileDict, per_file.get());
    StoreRef(&self->__fSecondaryFiles, secondary.get());
    StoreRef(&self->_fReverseSecondaryFiles, reverse.get());

    PyRtRef merged_trim(ClassAttr(o, "kMergedInfoTrimCount"));
    PyRtRef margs(merged_trim ? Py_BuildValue("(sO)", "_fMergedInfoCache", merged_trim.get())
                              : nullptr);
    // The tracking option is passed by keyword, which needs the general call with a tuple and a
    // dict. The limit comes second in the tuple, after the name.
    PyRtRef mkw(margs ? Py_BuildValue("{sO}", "track_incomplete_changes", Py_True) : nullptr);
    PyRtRef merged(mkw ? PyObject_Call(reinterpret_cast<PyObject *>(&CScopeDependantCache_TypeObj),
                                       margs.get(), mkw.get())
                       : nullptr);
    if (!merged) return -1;
    StoreRef(&self->_fMergedInfoCache, merged.get());
    // None in these two fields means nothing is pending. CI_destroy_impl tests the idle tag
    // against it before asking for a removal.
    StoreRef(&self->__fIdleCallbackTag, Py_None);
    StoreRef(&self->_fTimeoutForWriteToDatabase, Py_None);

    PyRtRef ser(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&CScopeRecordSerializer_TypeObj)));
    if (!ser) return -1;
    StoreRef(&self->fInfoSerializer, ser.get());
    PyRtRef log(PyObject_CallFunction(
        reinterpret_cast<PyObject *>(duvadera::_quickops::CLogger_Type), "s", "InfoCache"));
    if (!log) return -1;
    StoreRef(&self->fLog, log.get());

    // The IDE's classes, imported now rather than with the module.
    PyRtRef analysis(PyImport_ImportModule("duvadera.analysis"));
    PyRtRef manager(analysis ? PyImport_ImportModule("duvadera.manager") : nullptr);
    PyObject *tarvutils = manager ? ModuleGlobal(PYRT_NAME("tarvutils")) : nullptr;
    PyRtRef savable(tarvutils ? PyObject_GetAttrString(tarvutils, "savable") : nullptr);
    PyObject *tgtk = savable ? Tgtk() : nullptr;
    if (!tgtk) return -1;
    // The calls that follow can run any Python code, the module global included, so tgtk gets a
    // reference that lasts to the end of the constructor.
    PyRtRef tk(Py_NewRef(tgtk));
    PyRtRef ana_cls(PyObject_GetAttrString(analysis.get(), "CDuVaderaAnalysis"));
    PyRtRef fac_cls(ana_cls ? PyObject_GetAttrString(manager.get(), "CAnalysisFactory") : nullptr);
    PyRtRef sav_cls(fac_cls ? PyObject_GetAttrString(savable.get(), "CSavable") : nullptr);
    if (!sav_cls) return -1;

    // Five places for the five connect calls below. The lambda does not test the bound, so one
    // more connection needs both this array and held made larger.
    Connection made[5];
    int nmade = 0;
    // Owns the connection records until the constructor returns, because the entries in made only
    // borrow them.
    PyRtRef held[5];
    // Connects one handler and notes it for undoing. A null proc is allowed: the failed lookup has
    // set its exception, no connection is tried, and the earlier ones are ended. The callers can
    // therefore pass the result of a lookup without testing it. The cache is passed along as the
    // object whose life bounds the connection.
    auto connect = [&](PyObject *emitter, bool class_wide, const char *signal,
                       PyObject *proc) -> int {
        PyRtRef r(proc ? PyObject_CallMethod(
                             emitter,
                             class_wide ? "class_connect_while_alive" : "connect_while_alive",
                             "sOO", signal, proc, o)
                       : nullptr);
        if (!r) {
            EndConnections(made, nmade);
            return -1;
        }
        // The entry borrows the pointer before r gives it up to held on the next line. Both use
        // the same index, and the count goes up last, so it covers finished entries and nothing
        // else.
        made[nmade] = {emitter, r.get(), class_wide};
        held[nmade++].reset(r.release());
        return 0;
    };
    PyRtRef h2(PyObject_GetAttrString(o, "_CInfoCacheImpl__CB_ScopesChanged"));
    if (connect(ana_cls.get(), true, "scope-logicals-modified", h2.get()) < 0) return -1;
    PyRtRef h3_raw(PyObject_GetAttrString(o, "_CInfoCacheImpl__CB_ImportResolutionChanged"));
    // The import handler takes no arguments, so the signal is connected to the wrapper
    // NoArgCallback makes of it and not to the method directly. A failed lookup leaves h3 null,
    // and connect deals with that.
    PyRtRef h3(h3_raw ? PyObject_CallMethod(tk.get(), "NoArgCallback", "O", h3_raw.get())
                      : nullptr);
    if (connect(fac_cls.get(), true, "import-resolution-changed", h3.get()) < 0) return -1;
    PyRtRef h4(PyObject_GetAttrString(o, "_CInfoCacheImpl__CB_SavableSavePoint"));
    if (connect(sav_cls.get(), true, "save-point", h4.get()) < 0) return -1;
    PyRtRef h5(PyObject_GetAttrString(o, "_CInfoCacheImpl__CB_ExternalChanges"));
    if (connect(savable_mgr.get(), false, "external-files-changed", h5.get()) < 0) return -1;
    PyRtRef db(PyObject_GetAttrString(a[0], "fAnalysisDb"));
    // This lookup does not go through connect, so it has to end the connections itself. Four have
    // been made by then: the three on classes and the one on the savable manager.
    if (!db) {
        EndConnections(made, nmade);
        return -1;
    }
    // This name has a single leading underscore, so it carries no class prefix, unlike the
    // handlers above.
    PyRtRef h6(PyObject_GetAttrString(o, "_CB_ExternalDatabaseChanged"));
    if (connect(db.get(), false, "external-db-contents-changed", h6.get()) < 0) return -1;
    return 0;
}

constexpr unsigned kRO = PYRT_F_READONLY;
// The fields as Python sees them. Read-only keeps a script from replacing the object in a field;
// it does not stop it from changing the contents, such as those of the dict in _fPerFileDict. The
// two named entries show their field under the name Python forms for a private attribute of the
// class. The end marker has to stay last.
static const PyRtField kImplFields[] = {
    PYRT_FIELD(CInfoCacheImpl, fScanNames, PYRT_F_LIST, kRO),
    PYRT_FIELD_INSTANCE(CInfoCacheImpl, fLocCache, &sd::CLocationCache_Type, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fMaxForAllScopeRead, PYRT_F_SSIZE, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fAnaMgr, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, fSavableMgr, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, fCacheMgr, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fPerFileDict, PYRT_F_DICT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fCrossFileData, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fSerializedStore, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fMergedInfoCache, PYRT_F_OBJECT, kRO),
    PYRT_FIELD_NAMED(CInfoCacheImpl, __fSecondaryFiles, "_CInfoCacheImpl__fSecondaryFiles",
                     PYRT_F_DICT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fReverseSecondaryFiles, PYRT_F_OBJECT, kRO),
    PYRT_FIELD_NAMED(CInfoCacheImpl, __fIdleCallbackTag, "_CInfoCacheImpl__fIdleCallbackTag",
                     PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, _fTimeoutForWriteToDatabase, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, fInfoSerializer, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CInfoCacheImpl, fLog, PYRT_F_OBJECT, kRO),
    PYRT_FIELDS_END,
};

// Joins the table, fields and methods to the type. The base type flag allows Python subclasses,
// and the table pointer sits at the offset of vtab in CDisposable, so code that knows just that
// base finds it in the same place.
static PyRtClassDef kImplClass = {
    .name = "CInfoCacheImpl",
    .size = sizeof(CInfoCacheImpl),
    .doc = "CInfoCacheImpl(ana_mgr, loc_cache)\n--\n\nThe record cache.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &CInfoCache_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gImplTable,
    .table_desc = &CInfoCacheImpl_Table_desc,
    .fields = kImplFields,
    .methods = kImplMethods,
    .slots = PYRT_CLASS_SLOTS(kImplClass),
};

// Must run before a cache is created, since until then the type has neither its table nor its
// limits. Returns 0, or -1 with an exception set.
int ReadyInfoCacheImplClass(PyObject *m) {
    // Filled before the type is readied, because kImplClass hands this table to the runtime.
    FillImplTable(&gImplTable);
    // Set before the type is readied, since Python builds a type's __init__ entry from the slots
    // it finds at that time.
    CInfoCacheImpl_TypeObj.tp_init = Impl_tp_init;
    if (PyRt_ReadyClass(m, &CInfoCacheImpl_TypeObj, &kImplClass) < 0) return -1;
    static const struct {
        const char *name;
        long value;
    } kConstants[] = {{"kMergedInfoTrimCount", 2000},
                      {"kSerializeRecordScopeTrimCount", 2000},
                      {"kCrossDataScopeTrimCount", 2000},
                      {"kMaxForAllScopeRead", 50}};
    for (const auto &c : kConstants) {
        PyRtRef v(PyLong_FromLong(c.value));
        // The values go straight into the type's dict, as a static type refuses attribute
        // assignment from outside. The dict takes its own reference, so v can be released after
        // each round.
        if (!v || PyDict_SetItemString(CInfoCacheImpl_TypeObj.tp_dict, c.name, v.get()) < 0)
            return -1;
    }
    // Python caches attribute lookups by type and does not notice a direct change to the dict.
    // This call drops what it has cached, so the constants are found from now on, through
    // subclasses too.
    PyType_Modified(&CInfoCacheImpl_TypeObj);
    return 0;
}

}  // namespace duvadera::scoperecord::impl
