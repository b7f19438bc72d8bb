// Test-only client of duvadera.scoperecord: binds it the way later analysis
#include <string>
// modules do and reaches what only native callers can: the serializer's
// table-only operations and record reader, the record cache interface's
// method table (with its Python overrides), the inline GetInfoBytes, the
// typed entries, the shared empty frozenset and the per-file entry's fields.
#include "duvadera/scoperecord.h"

namespace {

namespace sr = duvadera::scoperecord;

// Checks the type before the cast, since the method table is read straight from the object's
// memory. Subclasses pass too. The result is the same borrowed object, or null with a TypeError
// already set, so a caller can return nullptr at once.
sr::CScopeRecordSerializer *Ser(PyObject *o) {
    if (PyObject_TypeCheck(o, sr::CScopeRecordSerializer_Type))
        return reinterpret_cast<sr::CScopeRecordSerializer *>(o);
    PyErr_SetString(PyExc_TypeError, "not a CScopeRecordSerializer");
    return nullptr;
}

// Turns a C status into a Python result: a negative status becomes nullptr and relies on the
// callee having set an exception, while zero or above becomes None. A status that carries meaning,
// such as a yes or no, must not go through here because it would be lost.
PyObject *NoneOr(int rc) {
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_read_scope_record(PyObject *, PyObject *const *argv) {
    // A null from Ser and a null from the slot both leave as nullptr, so the exception already set
    // reaches the caller unchanged. The slot's result is handed on without a new reference.
    sr::CScopeRecordSerializer *s = Ser(argv[0]);
    return s ? s->vtab->ReadScopeRecord(s, argv[1], argv[2], argv[3], argv[4]) : nullptr;
}

PyObject *py_write_str(PyObject *, PyObject *const *argv) {
    sr::CScopeRecordSerializer *s = Ser(argv[0]);
    return s ? NoneOr(s->vtab->WriteStr(s, argv[1])) : nullptr;
}

PyObject *py_get_token_index(PyObject *, PyObject *const *argv) {
    sr::CScopeRecordSerializer *s = Ser(argv[0]);
    if (!s) return nullptr;
    Py_ssize_t i = s->vtab->GetTokenIndex(s, argv[1]);
    // Index 0 is a valid answer and comes back as the int 0; a negative value is the error signal
    // and must not be turned into a number.
    return i < 0 ? nullptr : PyLong_FromSsize_t(i);
}

PyObject *py_write_str_dict(PyObject *, PyObject *const *argv) {
    sr::CScopeRecordSerializer *s = Ser(argv[0]);
    return s ? NoneOr(s->vtab->WriteStrDict(s, argv[1])) : nullptr;
}

PyObject *py_clear(PyObject *, PyObject *const *argv) {
    sr::CScopeRecordSerializer *s = Ser(argv[0]);
    return s ? NoneOr(s->vtab->Clear(s)) : nullptr;
}

// The counterpart of Ser for record caches. Subclasses are accepted as well, and CacheTable then
// reads the table from the instance itself, so the object decides which implementation runs.
sr::CInfoCache *Cache(PyObject *o) {
    if (PyObject_TypeCheck(o, sr::CInfoCache_Type)) return reinterpret_cast<sr::CInfoCache *>(o);
    PyErr_SetString(PyExc_TypeError, "not a CInfoCache");
    return nullptr;
}
// The table pointer sits in the base part of the object under the base's type, so it is cast to
// the CInfoCache table to reach that class's slots. Pass an object that went through Cache: the
// cast itself checks nothing.
const sr::CInfoCache_Table *CacheTable(sr::CInfoCache *c) {
    return reinterpret_cast<const sr::CInfoCache_Table *>(c->base.vtab);
}

// (result, exception or None): GetDiskMTime's -2.0 comes with an exception.
PyObject *py_get_disk_mtime(PyObject *, PyObject *const *argv) {
    sr::CInfoCache *c = Cache(argv[0]);
    if (!c) return nullptr;
    double d = CacheTable(c)->GetDiskMTime(c, argv[1], 0);
    PyObject *type, *exc, *tb;
    // Fetching takes the pending exception and clears the indicator. Without that, returning the
    // tuple with an exception still set would make the interpreter raise SystemError. Normalizing
    // ensures that exc is an exception instance and not a bare value.
    PyErr_Fetch(&type, &exc, &tb);
    PyErr_NormalizeException(&type, &exc, &tb);
    // The O format takes its own reference, so the three fetched ones are still dropped below.
    // With no exception pending they are null, hence the XDECREFs and the None in the second
    // place.
    PyObject *r = Py_BuildValue("(dO)", d, exc ? exc : Py_None);
    Py_XDECREF(type);
    Py_XDECREF(exc);
    Py_XDECREF(tb);
    return r;
}

// Calls one of the other seven operations through the table.
PyObject *py_call_cache(PyObject *, PyObject *const *argv) {
    sr::CInfoCache *c = Cache(argv[0]);
    if (!c) return nullptr;
    const sr::CInfoCache_Table *t = CacheTable(c);
    PyObject *name = argv[1], *a = argv[2];
    if (!PyTuple_Check(a)) return nullptr;
    auto arg = [&](Py_ssize_t i) {
        return i < PyTuple_GET_SIZE(a) ? PyTuple_GET_ITEM(a, i) : Py_None;
    };
    auto truth = [&](Py_ssize_t i) { return PyObject_IsTrue(arg(i)); };
    if (PyUnicode_CompareWithASCIIString(name, "AddScopeRecord") == 0)
        return t->AddScopeRecord(c, reinterpret_cast<sr::CScopeRecord *>(arg(0)), truth(1), 0);
    if (PyUnicode_CompareWithASCIIString(name, "AddScopeRecordListForSingleScan") == 0)
        return t->AddScopeRecordListForSingleScan(c, arg(0), arg(1), arg(2), arg(3), truth(4), 0);
    if (PyUnicode_CompareWithASCIIString(name, "GetDiskModTimeUsed") == 0)
        return t->GetDiskModTimeUsed(c, arg(0), truth(1), 0);
    if (PyUnicode_CompareWithASCIIString(name, "GetScopeRecord") == 0)
        return t->GetScopeRecord(c, arg(0), arg(1), truth(2), arg(3), 0);
    if (PyUnicode_CompareWithASCIIString(name, "WriteToDatabase") == 0)
        return t->WriteToDatabase(c, arg(0), 0);
    if (PyUnicode_CompareWithASCIIString(name, "FinishedWithScans") == 0)
        return t->FinishedWithScans(c, arg(0), arg(1), arg(2), 0);
    if (PyUnicode_CompareWithASCIIString(name, "Trim") == 0) return t->Trim(c, 0);
    int rc = 0;
    if (PyUnicode_CompareWithASCIIString(name, "ScanStarted") == 0)
        rc = t->ScanStarted(c, arg(0), arg(1), arg(2), 0);
    else if (PyUnicode_CompareWithASCIIString(name, "NoteScanReads") == 0)
        rc = t->NoteScanReads(c, arg(0), arg(1), arg(2), arg(3), 0);
    else if (PyUnicode_CompareWithASCIIString(name, "NoteScanMisses") == 0)
        rc = t->NoteScanMisses(c, arg(0), arg(1), arg(2), arg(3), 0);
    else if (PyUnicode_CompareWithASCIIString(name, "NoteReturnReads") == 0)
        rc = t->NoteReturnReads(c, arg(0), arg(1), arg(2), arg(3), 0);
    else
        rc = -2;
    if (rc == 0) Py_RETURN_NONE;
    if (rc == -1) return nullptr;
    PyErr_SetObject(PyExc_KeyError, name);
    return nullptr;
}

// GetScopeRecord through the table for each (loc, scope) of `pairs`, `rounds`
// times over; the number of records found.
PyObject *py_lookup_loop(PyObject *, PyObject *const *argv) {
    sr::CInfoCache *c = Cache(argv[0]);
    if (!c || !PyList_Check(argv[1])) return nullptr;
    // The table is looked up once, before the loops, so a pass costs little beyond the slot call
    // itself.
    const sr::CInfoCache_Table *t = CacheTable(c);
    // -1 is both the error value and a legal number, so the error indicator decides. A real -1
    // goes on, runs no round and gives 0.
    long rounds = PyLong_AsLong(argv[2]);
    if (rounds == -1 && PyErr_Occurred()) return nullptr;
    Py_ssize_t found = 0;
    for (long r = 0; r < rounds; r++) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(argv[1]); i++) {
            PyObject *pair = PyList_GET_ITEM(argv[1], i);
            // Each pair must be a tuple of at least two items, because these macros check neither
            // type nor length. The fixed arguments are a true flag and None.
            PyObject *rec = t->GetScopeRecord(c, PyTuple_GET_ITEM(pair, 0),
                                              PyTuple_GET_ITEM(pair, 1), 1, Py_None, 0);
            if (!rec) return nullptr;
            // None means no record and is not an error. Hits are counted, not distinct records:
            // three pairs of which two are found, over 10 rounds, give 20. The reference is
            // dropped either way, so nothing piles up over the rounds.
            found += rec != Py_None;
            Py_DECREF(rec);
        }
    }
    return PyLong_FromSsize_t(found);
}

// The number of slots of the record cache's table, as importers compile it,
// and whether the bound class is the module's.
PyObject *py_impl_table(PyObject *, PyObject *const *) {
    // Computed at compile time from the header this module was built with, counting one slot per
    // pointer: 96 bytes of 8-byte pointers would give 12. The variable is a Py_ssize_t because the
    // n format below reads exactly that type.
    Py_ssize_t n = sizeof(sr::CInfoCacheImpl_Table) / sizeof(void *);
    return Py_BuildValue("(nO)", n, reinterpret_cast<PyObject *>(sr::CInfoCacheImpl_Type));
}

PyObject *py_get_info_bytes(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], sr::CScopeRecord_Type)) {
        PyErr_SetString(PyExc_TypeError, "not a CScopeRecord");
        return nullptr;
    }
    // A null entry in argv stands for an optional argument that was left out, so the defaults
    // named in the kFuncs signature, None and False, are filled in here.
    int inst = argv[3] ? PyObject_IsTrue(argv[3]) : 0;
    return sr::GetInfoBytes(reinterpret_cast<sr::CScopeRecord *>(argv[0]), argv[1],
                            argv[2] ? argv[2] : Py_None, inst);
}

PyObject *py_empty_frozenset(PyObject *, PyObject *const *) {
    // kEmptyFrozenset points to a variable holding the object, hence the dereference at call time.
    // The new reference is for the caller; the shared object stays the same one on each call, so
    // identity can be tested.
    return Py_NewRef(*sr::kEmptyFrozenset);
}

PyObject *py_scope_record_key(PyObject *, PyObject *const *argv) {
    return sr::ScopeRecordKey(argv[0], argv[1], argv[2], argv[3], argv[4]);
}

PyObject *py_merge_seq(PyObject *, PyObject *const *argv) {
    return sr::MergeScopeRecordSeq(reinterpret_cast<sr::CScopeRecord *>(argv[0]), argv[1], argv[2]);
}

// Sets a field of a per-file entry, as the record cache does.
PyObject *py_set_entry(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], sr::_CPerFileEntry_Type)) {
        PyErr_SetString(PyExc_TypeError, "not a _CPerFileEntry");
        return nullptr;
    }
    auto *e = reinterpret_cast<sr::_CPerFileEntry *>(argv[0]);
    const char *field = PyUnicode_AsUTF8(argv[1]);
    if (!field) return nullptr;
    PyObject *v = argv[2];
    // The copy into a std::string makes the == tests below compare characters and not pointers.
    std::string f(field);
    if (f == "clear_db" || f == "fScansDoneNeedsToBeWritten" || f == "fDatabaseChanged") {
        // The truth test comes before the store, so a value whose truth test raises leaves the
        // entry untouched. The nested conditional then selects the field itself, as something that
        // can be assigned to.
        int t = PyObject_IsTrue(v);
        if (t < 0) return nullptr;
        (f == "clear_db"           ? e->clear_db
         : f == "fDatabaseChanged" ? e->fDatabaseChanged
                                   : e->fScansDoneNeedsToBeWritten) = t;
    } else if (f == "disk_mtime") {
        e->disk_mtime = PyFloat_AsDouble(v);
        if (PyErr_Occurred()) return nullptr;
    } else if (f == "all_db_scope_names" || f == "fScansDone") {
        // Both fields hold owned references. The new reference is taken before the old one is
        // released, so storing the object that is already there cannot free it, and code run by
        // that release already sees the new value.
        PyObject **slot = f == "fScansDone" ? &e->fScansDone : &e->all_db_scope_names;
        Py_XSETREF(*slot, Py_NewRef(v));
    } else {
        PyErr_SetString(PyExc_KeyError, field);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Calls an operation of the cross-file data through its table; sets stand
// for the optional arguments that callers pass as None.
PyObject *py_cross_call(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], sr::_CCrossFileData_Type)) {
        PyErr_SetString(PyExc_TypeError, "not a _CCrossFileData");
        return nullptr;
    }
    auto *c = reinterpret_cast<sr::_CCrossFileData *>(argv[0]);
    // As in CacheTable, the pointer in the base part is cast to the table of the class, which the
    // type check above has established.
    auto *t = reinterpret_cast<const sr::_CCrossFileData_Table *>(c->base.vtab);
    PyObject *a = argv[2];
    if (!PyTuple_Check(a)) return nullptr;
    auto arg = [&](Py_ssize_t i) {
        return i < PyTuple_GET_SIZE(a) ? PyTuple_GET_ITEM(a, i) : Py_None;
    };
    std::string n(PyUnicode_AsUTF8(argv[1]));
    auto none_or = [](int rc) -> PyObject * { return NoneOr(rc); };
    // For operations that return a count: 0 is a real result and becomes the int 0, and only a
    // negative value means an error.
    auto int_or = [](Py_ssize_t r) -> PyObject * {
        return r < 0 ? nullptr : PyLong_FromSsize_t(r);
    };
    if (n == "AddInfoKey") return none_or(t->AddInfoKey(c, arg(0)));
    if (n == "RemoveInfoKey") return none_or(t->RemoveInfoKey(c, arg(0)));
    if (n == "RemoveInfoKeySet") return none_or(t->RemoveInfoKeySet(c, arg(0)));
    // This status has three outcomes, so NoneOr does not fit: negative is an error, 0 becomes
    // False and a positive value becomes True.
    if (n == "AddNeedsScanInfoKey") {
        int r = t->AddNeedsScanInfoKey(c, arg(0), PyObject_IsTrue(arg(1)));
        return r < 0 ? nullptr : PyBool_FromLong(r);
    }
    if (n == "AddNeedsScanInfoKeySet") return none_or(t->AddNeedsScanInfoKeySet(c, arg(0)));
    if (n == "RemoveNeedsScanInfoKey") return none_or(t->RemoveNeedsScanInfoKey(c, arg(0)));
    if (n == "RemoveNeedsScanInfoKeySet") return none_or(t->RemoveNeedsScanInfoKeySet(c, arg(0)));
    if (n == "InvalidateForScannedLoc")
        return none_or(t->InvalidateForScannedLoc(c, arg(0), arg(1)));
    // Operations that return an object need no wrapper: their result, or null on error, is passed
    // straight on.
    if (n == "GetInfoKeysByForLoc") return t->GetInfoKeysByForLoc(c, arg(0), arg(1), arg(2));
    if (n == "GetForLocDict") return t->GetForLocDict(c, arg(0));
    if (n == "GetScannedLocInfoKeys") return t->GetScannedLocInfoKeys(c, arg(0), arg(1), arg(2));
    if (n == "GetScannedLocNeedsScanInfoKeys")
        return t->GetScannedLocNeedsScanInfoKeys(c, arg(0), arg(1), arg(2));
    if (n == "GetForLocNeedsScanInfoKeys")
        return t->GetForLocNeedsScanInfoKeys(c, arg(0), arg(1), arg(2));
    if (n == "_GetInfoKeyCount")
        return int_or(t->_GetInfoKeyCount(c, arg(0), arg(1), arg(2), arg(3)));
    if (n == "UpdateExistingSourceInfo") return t->UpdateExistingSourceInfo(c, arg(0), arg(1));
    if (n == "LookupExistingSourceInfo") return t->LookupExistingSourceInfo(c, arg(0));
    if (n == "GetDependentScanKeys") return t->GetDependentScanKeys(c, arg(0), arg(1));
    PyErr_SetString(PyExc_KeyError, n.c_str());
    return nullptr;
}

// Calls a table-only operation of a per-file entry.
PyObject *py_entry_call(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], sr::_CPerFileEntry_Type)) {
        PyErr_SetString(PyExc_TypeError, "not a _CPerFileEntry");
        return nullptr;
    }
    auto *e = reinterpret_cast<sr::_CPerFileEntry *>(argv[0]);
    PyObject *a = argv[2];
    if (!PyTuple_Check(a)) return nullptr;
    auto arg = [&](Py_ssize_t i) {
        return i < PyTuple_GET_SIZE(a) ? PyTuple_GET_ITEM(a, i) : Py_None;
    };
    std::string n(PyUnicode_AsUTF8(argv[1]));
    // Here the table is used directly through the entry's own vtab field, without the cast that
    // the cache and the cross-file data need.
    if (n == "ClearAllInfo") return NoneOr(e->vtab->ClearAllInfo(e));
    if (n == "_GetOtherPerFile")
        return e->vtab->_GetOtherPerFile(e, arg(0), PyObject_IsTrue(arg(1)));
    if (n == "DiscardInfoForScannedScopes")
        return NoneOr(e->vtab->DiscardInfoForScannedScopes(e, arg(0), PyObject_IsTrue(arg(1))));
    if (n == "CreateInfoFromSerializedRecord")
        return e->vtab->CreateInfoFromSerializedRecord(
            e, reinterpret_cast<sr::_CSerializedRecord *>(arg(0)));
    if (n == "UpdateDiskMtime") {
        // The time has no usable default: a missing second argument arrives as None, which the
        // conversion rejects with a TypeError. A genuine -1.0 leaves no exception behind and is
        // passed on.
        double t = PyFloat_AsDouble(arg(1));
        if (t == -1.0 && PyErr_Occurred()) return nullptr;
        return NoneOr(e->vtab->UpdateDiskMtime(e, arg(0), t));
    }
    PyErr_SetString(PyExc_KeyError, n.c_str());
    return nullptr;
}

// The names in each signature string follow the argv indexes the function reads, so the two must
// change together. PYRT_FUNC_END closes the table and has to stay last.
PyRtFunctionDef kFuncs[] = {
    PYRT_FUNC("entry_call", "entry, name, args", py_entry_call,
              "A table-only operation of a per-file entry."),
    PYRT_FUNC("cross_call", "cross, name, args", py_cross_call,
              "An operation of the cross-file data through its table."),
    PYRT_FUNC("read_scope_record", "ser, key, disk_mtime, incomplete, blob", py_read_scope_record,
              "ReadScopeRecord through the method table."),
    PYRT_FUNC("write_str", "ser, s", py_write_str, "WriteStr through the method table."),
    PYRT_FUNC("get_token_index", "ser, token", py_get_token_index, "GetTokenIndex."),
    PYRT_FUNC("write_str_dict", "ser, d", py_write_str_dict, "WriteStrDict."),
    PYRT_FUNC("clear", "ser", py_clear, "Clear."),
    PYRT_FUNC("get_disk_mtime", "cache, loc", py_get_disk_mtime,
              "(GetDiskMTime through the table, the exception it left or None)."),
    PYRT_FUNC("call_cache", "cache, name, args", py_call_cache,
              "Another record cache operation through the table."),
    PYRT_FUNC("lookup_loop", "cache, pairs, rounds", py_lookup_loop,
              "GetScopeRecord through the table over pairs, rounds times."),
    PYRT_FUNC("impl_table", "", py_impl_table, "(Slots of CInfoCacheImpl's table, its class)."),
    PYRT_FUNC("get_info_bytes", "record, name, default=None, inst=False", py_get_info_bytes,
              "The inline GetInfoBytes."),
    PYRT_FUNC("empty_frozenset", "", py_empty_frozenset, "The bound kEmptyFrozenset."),
    PYRT_FUNC("scope_record_key", "a, b, c, d, e", py_scope_record_key, "The typed entry."),
    PYRT_FUNC("merge_seq", "primary, others, insts", py_merge_seq, "The typed entry."),
    PYRT_FUNC("set_entry", "entry, field, value", py_set_entry, "Sets a per-file entry field."),
    PYRT_FUNC_END,
};

// Binding comes first because the functions use the types, tables and typed entries of the bound
// modules. If either step fails, the negative status is returned to the import.
int ProbeExec(PyObject *m) {
    static const PyRtModuleImport kBindings[] = {duvadera::utf8text::kBinding, sr::kBinding,
                                                 PYRT_BINDING_END};
    if (PyRt_BindModules(kBindings) < 0) return -1;
    return PyRt_AddFunctions(m, kFuncs);
}

}  // namespace

PYRT_MODULE(scoperecord_probe, "scoperecord_probe", "Test-only client of duvadera.scoperecord.",
            ProbeExec)
