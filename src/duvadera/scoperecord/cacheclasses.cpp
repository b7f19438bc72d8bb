// The record cache's classes and imports across files, from memory or the
// database.
#include "duvadera/scoperecord/cacheimpl.h"

namespace duvadera::scoperecord::impl {

// ---------------------------------------------------------------------------
// Classes and imports across files

static PyObject *PrimaryScanName(Impl *self) {
    // Takes its own reference to fScanNames before indexing. Item 0 is the primary name, and the
    // result is a new reference. An empty sequence gives null with IndexError set, so callers test
    // the result before using it.
    PyRtRef names(Py_NewRef(self->fScanNames));
    return PySequence_GetItem(names.get(), 0);
}

static PyObject *AnalysisDb(Impl *self) {
    // Holds the manager for the length of the attribute lookup, which can run Python code and so
    // could replace the field meanwhile.
    PyRtRef ana_mgr(Py_NewRef(self->_fAnaMgr));
    return PyObject_GetAttr(ana_mgr.get(), PYRT_NAME("fAnalysisDb"));
}

// Returns a new list of (location, scope, imports) tuples, with one tuple for each scope that has
// imports. The scope names come from both the serialized store and the live records, and each
// scope is then answered from the first of the two that has it. Null means an error.
static PyObject *CI_GetAllInMemoryImports(Impl *self, _CPerFileEntry *per_file) {
    // The calls below can run Python code, so the cache, the entry, both layers and the location
    // are held for the whole method.
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef entry(Py_NewRef(reinterpret_cast<PyObject *>(per_file)));
    _CCrossFileData *cross = CrossOf(self);
    _CSerializedRecordStore *store = cross ? StoreOf(self) : nullptr;
    if (!store) return nullptr;
    PyRtRef cross_ref(Py_NewRef(reinterpret_cast<PyObject *>(cross)));
    PyRtRef store_ref(Py_NewRef(reinterpret_cast<PyObject *>(store)));
    PyRtRef loc(Py_NewRef(per_file->loc));
    PyRtRef scopes(SV(store)->GetScopesForLoc(store, loc.get(), 1));
    PyRtRef live(scopes ? XV(cross)->GetScopesWithExistingInfo(cross, loc.get(), 1) : nullptr);
    // The two name lists can overlap. The set makes a scope that is both serialized and live
    // appear once, so its imports are not reported twice.
    PyRtRef all(live ? PySet_New(scopes.get()) : nullptr);
    if (!all || _PySet_Update(all.get(), live.get()) < 0) return nullptr;
    PyRtRef primary(PrimaryScanName(self));
    // The loop indexes a list copy because a set has no positions.
    PyRtRef names(primary ? PySequence_List(all.get()) : nullptr);
    PyRtRef out(names ? PyList_New(0) : nullptr);
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
        PyObject *scope = PyList_GET_ITEM(names.get(), i);
        PyRtRef key(NewKey(loc.get(), scope, primary.get(), loc.get(), scope));
        // The serialized form is tried first, since its import bytes can be read straight from an
        // attribute. Only when the store answers None does the live record have to go through the
        // serializer.
        PyRtRef ser(key ? SV(store)->LookupSerializedRecord(store, key.get(), 0, 1) : nullptr);
        if (!ser) return nullptr;
        PyRtRef imports;
        if (ser.get() != Py_None) {
            imports.reset(PyObject_GetAttr(ser.get(), PYRT_NAME("import_ibytes")));
        } else {
            PyRtRef rec(XV(cross)->LookupExistingSourceInfo(cross, key.get()));
            if (!rec) return nullptr;
            // A scope can be listed above and still have neither form under this key, which uses
            // the primary scan name. That is not an error, and the scope is left out.
            if (rec.get() == Py_None) continue;
            PyRtRef s(Py_NewRef(self->fInfoSerializer));
            PyRtRef both(PyObject_CallMethod(s.get(), "_ExtractClassesAndImports", "O", rec.get()));
            // The serializer's result is indexed as a sequence with the imports at position 1. The
            // classes part is not used here.
            imports.reset(both ? PySequence_GetItem(both.get(), 1) : nullptr);
        }
        if (!imports) return nullptr;
        // None and zero length both mean there is nothing to report, so callers never see a tuple
        // with empty imports. A negative length is a Python error and ends the call.
        if (imports.get() == Py_None) continue;
        Py_ssize_t n = PyObject_Length(imports.get());
        if (n < 0) return nullptr;
        if (n == 0) continue;
        PyRtRef item(PyTuple_Pack(3, loc.get(), scope, imports.get()));
        if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
    }
    return out.release();
}

// Appends what a file's entry answers from memory, or the location to ask
// the database about, and also the location when some of its scopes are
// only in the database. Imports as much as classes: the records of a file
// scanned whole may already be written and trimmed when the scheduler asks
// which modules to follow, and answering from memory alone made that
// depend on the moment of the trim.
static PyObject *CollectAcrossFiles(Impl *self, PyObject *loc_seq, bool classes,
                                    PyObject *db_method) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef out(PyList_New(0));
    PyRtRef ask(out ? PyList_New(0) : nullptr);
    PyRtRef it(ask ? PyObject_GetIter(loc_seq) : nullptr);
    if (!it) return nullptr;
    bool merge = false;
    while (PyObject *loc = PyIter_Next(it.get())) {
        PyRtRef loc_ref(loc);
        // Passing 0 for create means that asking about a file does not make an entry for it. A
        // file without an entry goes to the database as a whole.
        PyRtRef entry(reinterpret_cast<PyObject *>(IV(self)->_GetPerFile(self, loc, 0)));
        if (!entry) return nullptr;
        if (entry.get() == Py_None) {
            if (PyList_Append(ask.get(), loc) < 0) return nullptr;
            continue;
        }
        _CPerFileEntry *e = reinterpret_cast<_CPerFileEntry *>(entry.get());
        // Both calls go through the method table and return a list of tuples: (location, bytes)
        // for classes, (location, scope, imports) for imports.
        PyRtRef mine(classes ? IV(self)->__GetAllInMemoryClasses(self, e)
                             : IV(self)->__GetAllInMemoryImports(self, e));
        if (!mine || Extend(out.get(), mine.get()) < 0) return nullptr;
        PyRtRef missing(EV(e)->GetScopeNamesNotInMemory(e));
        Py_ssize_t n = missing ? PyObject_Length(missing.get()) : -1;
        if (n < 0) return nullptr;
        // The database is asked by location, not by scope, so its answer can repeat what memory
        // just gave. Say scopes A and B are in memory and C is not: memory answers for A and B,
        // the location is asked about too, and merge makes the repeats be removed at the end.
        if (n > 0) {
            if (PyList_Append(ask.get(), loc) < 0) return nullptr;
            merge = true;
        }
    }
    // PyIter_Next returns null both at the end and on failure, so only the error state tells the
    // two apart.
    if (PyErr_Occurred()) return nullptr;
    // When memory answered everything, the database is not touched at all.
    if (PyList_GET_SIZE(ask.get()) == 0) return out.release();
    PyRtRef db(AnalysisDb(self));
    PyRtRef primary(db ? PrimaryScanName(self) : nullptr);
    PyRtRef got(
        primary ? PyObject_CallMethodObjArgs(db.get(), db_method, ask.get(), primary.get(), nullptr)
                : nullptr);
    PyRtRef got_list(got ? PySequence_List(got.get()) : nullptr);
    if (!got_list || Extend(out.get(), got_list.get()) < 0) return nullptr;
    // Without merge, the locations asked about had no entry, so the two sources cover different
    // files. The list is returned in the order it was collected.
    if (!merge) return out.release();
    // Equal tuples from memory and the database collapse in the set. A set has no fixed order, so
    // the result is sorted to make it the same from call to call. This needs the tuples to be
    // hashable and comparable.
    PyRtRef distinct(PySet_New(out.get()));
    PyRtRef sorted(distinct ? PySequence_List(distinct.get()) : nullptr);
    if (!sorted || PyList_Sort(sorted.get()) < 0) return nullptr;
    return sorted.release();
}

static PyObject *CI_GetAllImports(Impl *self, PyObject *loc_seq) {
    return CollectAcrossFiles(self, loc_seq, false, PYRT_NAME("GetAllImports"));
}
static PyObject *CI_GetAllClasses(Impl *self, PyObject *loc_seq) {
    return CollectAcrossFiles(self, loc_seq, true, PYRT_NAME("GetAllClasses"));
}

// The kind is the second byte when the info starts with ':' and has at least two bytes; anything
// else counts as the plain kind. So b"" and a lone b":" are read as plain, and the length test
// keeps p[1] inside the data. A value that is not bytes is not class info.
static bool IsClassInfo(PyObject *ibytes) {
    if (!PyBytes_Check(ibytes)) return false;
    const char *p = PyBytes_AS_STRING(ibytes);
    Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
    char kind = n >= 2 && p[0] == ':' ? p[1] : *sd::kPlainEquivKind;
    return kind == *sd::kClassKind;
}

// Returns a new list of (location, class info) tuples. A scope with its own record in memory is
// judged by that record's scope_ibytes; one without is looked up by leaf name in its parent's
// record.
static PyObject *CI_GetAllInMemoryClasses(Impl *self, _CPerFileEntry *per_file) {
    PyRtRef keep(Py_NewRef(Obj(self)));
    PyRtRef entry(Py_NewRef(reinterpret_cast<PyObject *>(per_file)));
    PyRtRef loc(Py_NewRef(per_file->loc));
    PyRtRef names_set(EV(per_file)->GetScopeNamesInMemory(per_file));
    PyRtRef names(names_set ? PySequence_List(names_set.get()) : nullptr);
    PyRtRef out(names ? PyList_New(0) : nullptr);
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
        PyObject *scope = PyList_GET_ITEM(names.get(), i);
        if (!PyUnicode_Check(scope)) {
            PyRt_RaiseExpected("str", scope);
            return nullptr;
        }
        // The empty name is the module's top level, which is not a class. Instance scopes are
        // skipped just below.
        if (PyUnicode_GET_LENGTH(scope) == 0) continue;
        int inst = sd::IsInstanceScope(scope);
        if (inst < 0) return nullptr;
        if (inst) continue;
        PyRtRef rec(IV(self)->base.GetScopeRecord(&self->base, loc.get(), scope, 0, Py_None, 1));
        if (!rec) return nullptr;
        if (rec.get() != Py_None) {
            PyRtRef ib(PyObject_GetAttr(rec.get(), PYRT_NAME("scope_ibytes")));
            if (!ib) return nullptr;
            if (!PyBytes_Check(ib.get())) {
                PyRt_RaiseExpected("bytes", ib.get());
                return nullptr;
            }
            if (!IsClassInfo(ib.get())) continue;
            PyRtRef item(PyTuple_Pack(2, loc.get(), ib.get()));
            if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
            // A scope's own record settles the matter, so the parent is consulted only when there
            // is no record.
            continue;
        }
        PyRtRef parts(sd::ParentAndLeafScopeNames(scope));
        PyRtRef parent(parts ? PySequence_GetItem(parts.get(), 0) : nullptr);
        PyRtRef leaf(parent ? PySequence_GetItem(parts.get(), 1) : nullptr);
        if (!leaf) return nullptr;
        PyRtRef prec(
            IV(self)->base.GetScopeRecord(&self->base, loc.get(), parent.get(), 1, Py_None, 1));
        if (!prec) return nullptr;
        // With neither the scope's record nor its parent's there is nothing to judge by, and the
        // scope is passed over without an error.
        if (prec.get() == Py_None) continue;
        const sd::OptValidate no_check = {0, 0};
        // The parent is asked by the bare leaf name, with any scope index taken off.
        PyRtRef bare(sd::RemoveAllScopeIndicies(leaf.get(), &no_check));
        if (!bare) return nullptr;
        PyRtRef ib;
        // A record of the built-in type is called directly. Any other object is reached through
        // its Python method of the same name.
        if (IsScopeRecord(prec.get())) {
            ib.reset(
                GetInfoBytes(reinterpret_cast<CScopeRecord *>(prec.get()), bare.get(), nullptr, 0));
        } else {
            ib.reset(PyObject_CallMethod(prec.get(), "GetInfoBytes", "O", bare.get()));
        }
        if (!ib) return nullptr;
        if (ib.get() == Py_None) continue;
        PyRtRef sep(PyBytes_FromString(";"));
        const sd::OptSplit whole = {0, 0, PY_SSIZE_T_MAX, 0};
        // One name can carry several infos joined by ';'. The split leaves separators inside
        // nested parts alone, and each piece is then judged by itself: of three pieces with one
        // class among them, one tuple is added.
        PyRtRef split(sep ? sd::NonNestedSplit(ib.get(), sep.get(), &whole) : nullptr);
        PyRtRef pieces(split ? PySequence_List(split.get()) : nullptr);
        if (!pieces) return nullptr;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(pieces.get()); j++) {
            PyObject *part = PyList_GET_ITEM(pieces.get(), j);
            if (!IsClassInfo(part)) continue;
            PyRtRef item(PyTuple_Pack(2, loc.get(), part));
            if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
        }
    }
    return out.release();
}

// CollectAcrossFiles reaches the two in-memory methods through this table, so it must be filled
// before any of these operations is called.
void FillCacheClassesSlots(CInfoCacheImpl_Table *t) {
    t->GetAllImports = CI_GetAllImports;
    t->__GetAllInMemoryImports = CI_GetAllInMemoryImports;
    t->GetAllClasses = CI_GetAllClasses;
    t->__GetAllInMemoryClasses = CI_GetAllInMemoryClasses;
}

}  // namespace duvadera::scoperecord::impl
