// Merging scope records: the records of several scans of one scope become
// one, with infos from another scope or file qualified so they keep their
// meaning. Also the implicit package record built from a package directory.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// target[name] = JoinInfoBytes(target.get(name, b''), words) for each item.
static int JoinTables(PyObject *into, PyObject *from) {
    if (!PyDict_Check(from)) return PyRt_RaiseExpected("dict", from);
    // The list of items is a copy, so writing to into is harmless even if both are the same
    // dictionary. An error part way leaves the earlier names joined.
    PyRtRef items(PyDict_Items(from));
    if (!items) return -1;
    Py_ssize_t n = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        PyObject *name = PyTuple_GET_ITEM(item, 0), *words = PyTuple_GET_ITEM(item, 1);
        PyObject *cur = PyDict_GetItemWithError(into, name);
        if (!cur && PyErr_Occurred()) return -1;
        // A name that into lacks is joined to empty bytes, so new and existing names take the same
        // path.
        PyRtRef joined(sd::JoinInfoBytes(cur ? cur : gEmptyBytes, words));
        if (!joined || PyDict_SetItem(into, name, joined.get()) < 0) return -1;
    }
    return 0;
}

// Makes *slot a new dict when it holds None.
static int EnsureDict(PyObject **slot) {
    // A slot that already holds a dictionary is kept with its contents; null and None both count
    // as empty.
    if (*slot && *slot != Py_None)
        return PyDict_Check(*slot) ? 0 : PyRt_RaiseExpected("dict", *slot);
    PyObject *d = PyDict_New();
    if (!d) return -1;
    // The new dictionary is stored before the old reference is released, and a null old value is
    // accepted.
    Py_XSETREF(*slot, d);
    return 0;
}

// Merges to_merge into self in place. With inst_only set, type_equivs and _domains are left out
// and only the two instance tables are merged. The type tables go through __MergeTypeEquivs, which
// qualifies infos from elsewhere, while the domain tables are joined as they stand.
int RecordMerge(CScopeRecord *self, CScopeRecord *to_merge, int inst_only, int) {
    // One incomplete part makes the whole incomplete, whereas does_not_exist survives only if both
    // records have it: merging 1 with 0 gives 0.
    if (to_merge->incomplete) self->incomplete = 1;
    if (self->does_not_exist && !to_merge->does_not_exist) self->does_not_exist = 0;
    if (!inst_only) {
        if (self->vtab->__MergeTypeEquivs(self, to_merge, self->type_equivs,
                                          to_merge->type_equivs) < 0)
            return -1;
        // None on the incoming side is tested first, so a record without domains does not gain an
        // empty dictionary from a merge that brings none.
        if (to_merge->_domains != Py_None) {
            if (EnsureDict(&self->_domains) < 0 ||
                JoinTables(self->_domains, to_merge->_domains) < 0)
                return -1;
        }
    }
    // Unlike type_equivs, this table may be None on either side, and __MergeTypeEquivs raises for
    // None, so both sides are settled before the call.
    if (to_merge->inst_type_equivs != Py_None) {
        if (EnsureDict(&self->inst_type_equivs) < 0 ||
            self->vtab->__MergeTypeEquivs(self, to_merge, self->inst_type_equivs,
                                          to_merge->inst_type_equivs) < 0)
            return -1;
    }
    if (to_merge->_inst_domains != Py_None) {
        if (EnsureDict(&self->_inst_domains) < 0 ||
            JoinTables(self->_inst_domains, to_merge->_inst_domains) < 0)
            return -1;
    }
    return 0;
}

// The qualified form of one incoming info (new reference).
static PyObject *QualifyInfo(CScopeRecord *other, PyObject *info, PyObject *url_prefix,
                             bool check_scanned, PyObject *self_scanned) {
    char kind = sd::GetInfoBytesKind(PyBytes_AS_STRING(info));
    // Infos of these kinds keep their meaning in any scope or file, so they are passed on
    // unchanged, with a new reference like every other result.
    if (kind == *sd::kTypedLiteralKind || kind == *sd::kBuiltinClassKind ||
        kind == *sd::kSpecificUrlKind)
        return Py_NewRef(info);
    // A null prefix means that both records are of the same file. The caller has already handled
    // equal scopes, so the scopes differ here, and two such records are not expected to share a
    // scanned scope.
    if (!url_prefix) {
        if (check_scanned) {
            int eq = PyObject_RichCompareBool(self_scanned, other->scanned_scope, Py_EQ);
            if (eq < 0) return nullptr;
            if (eq) {
                PyRt_RaiseAssertion(nullptr);
                return nullptr;
            }
        }
        // Within one file an info that already names its scope needs nothing more. From another
        // file it goes on, because it still lacks the file.
        if (kind == *sd::kSpecificScopeKind) return Py_NewRef(info);
    }
    // The location is passed as None so that only the scope is added. The file part is put in
    // front below, from a prefix the caller built once for the whole table.
    PyRtRef scoped(sd::PrefixWithLocationAndScope(info, Py_None, other->for_scope));
    if (!scoped || !url_prefix) return scoped.release();
    // Allocates the exact size without filling it; the two copies below cover it completely. A
    // prefix of 10 bytes and a scoped info of 25 give 35.
    PyObject *r = PyBytes_FromStringAndSize(
        nullptr, PyBytes_GET_SIZE(url_prefix) + PyBytes_GET_SIZE(scoped.get()));
    if (!r) return nullptr;
    memcpy(PyBytes_AS_STRING(r), PyBytes_AS_STRING(url_prefix), PyBytes_GET_SIZE(url_prefix));
    memcpy(PyBytes_AS_STRING(r) + PyBytes_GET_SIZE(url_prefix), PyBytes_AS_STRING(scoped.get()),
           PyBytes_GET_SIZE(scoped.get()));
    return r;
}

// Merges from into the dictionary into, in three cases: same file and scope joins the tables
// directly, same file but another scope qualifies incoming infos with the scope, and another file
// adds its URL as well. Infos already in into are never requalified.
int RecordMergeTypeEquivs(CScopeRecord *self, CScopeRecord *other, PyObject *into, PyObject *from) {
    if (into == Py_None || from == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'items'");
        return -1;
    }
    if (!PyDict_Check(into)) return PyRt_RaiseExpected("dict", into);
    if (!PyDict_Check(from)) return PyRt_RaiseExpected("dict", from);
    // Locations are compared as objects, not by value, so two equal but distinct ones take the
    // path for different files. Scopes are compared by value, and only when the location is the
    // same.
    bool same_loc = self->loc == other->loc;
    int same_scope = 0;
    if (same_loc) {
        same_scope = PyObject_RichCompareBool(self->for_scope, other->for_scope, Py_EQ);
        if (same_scope < 0) return -1;
    }
    if (same_loc && same_scope) return JoinTables(into, from);
    PyRtRef url_prefix;
    if (!same_loc) {
        PyRtRef url(PyObject_GetAttr(other->loc, PYRT_NAME("fUrl")));
        PyRtRef encoded(url ? sd::EncodeUrl(url.get()) : nullptr);
        if (!encoded) return -1;
        if (!PyBytes_Check(encoded.get())) return PyRt_RaiseExpected("bytes", encoded.get());
        // The trailing space ends the URL before the scoped info: an encoded URL abc gives ":uabc
        // ". The format reads up to the first zero byte, so the encoded form must not contain one.
        url_prefix.reset(PyBytes_FromFormat(":u%s ", PyBytes_AS_STRING(encoded.get())));
        if (!url_prefix) return -1;
    }
    // The scanned-scope test says nothing about records of different files, so it is limited to
    // one file and to runs with assertions on.
    bool check_scanned = same_loc && PyRt_AssertionsEnabled();
    PyObject *semi = sd::InfoSeparator();
    PyRtRef items(semi ? PyDict_Items(from) : nullptr);
    if (!items) return -1;
    Py_ssize_t n = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        PyObject *name = PyTuple_GET_ITEM(item, 0), *ibytes = PyTuple_GET_ITEM(item, 1);
        if (!PyBytes_Check(ibytes)) return PyRt_RaiseExpected("bytes", ibytes);
        // A set drops duplicates, so an incoming info that equals an existing one after
        // qualification is stored once.
        PyRtRef infos(PySet_New(nullptr));
        if (!infos) return -1;
        PyObject *cur = PyDict_GetItemWithError(into, name);
        if (!cur && PyErr_Occurred()) return -1;
        if (cur) {
            PyRtRef own(sd::NonNestedSplit(cur, semi, nullptr));
            if (!own || _PySet_Update(infos.get(), own.get()) < 0) return -1;
        }
        PyRtRef incoming(sd::NonNestedSplit(ibytes, semi, nullptr));
        if (!incoming) return -1;
        Py_ssize_t m = PyList_GET_SIZE(incoming.get());
        for (Py_ssize_t j = 0; j < m; ++j) {
            PyObject *info = PyList_GET_ITEM(incoming.get(), j);
            if (!PyBytes_Check(info)) return PyRt_RaiseExpected("bytes", info);
            PyRtRef q(QualifyInfo(other, info, url_prefix.get(), check_scanned,
                                  self->scanned_scope ? self->scanned_scope : Py_None));
            if (!q || PySet_Add(infos.get(), q.get()) < 0) return -1;
        }
        // Set order is not stable, so the infos are sorted to make the stored bytes depend only on
        // their content. Own infos B and A with incoming ones that become B and C are stored as A,
        // B, C.
        PyRtRef sorted(PySequence_List(infos.get()));
        if (!sorted || PyList_Sort(sorted.get()) < 0) return -1;
        PyRtRef joined(_PyBytes_Join(semi, sorted.get()));
        if (!joined || PyDict_SetItem(into, name, joined.get()) < 0) return -1;
    }
    return 0;
}

// Merges each non-None record of `seq` (a list) into the primary; appends keys.
static int MergeList(CScopeRecord *primary, PyObject *seq, int inst_only, PyObject *keys,
                     const char *argname) {
    if (seq == Py_None) {
        PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
        return -1;
    }
    if (!PyList_Check(seq)) {
        PyRt_ArgTypeTest(seq, &PyList_Type, true, argname, true);
        return -1;
    }
    // The size is read again each time, since a merge may run Python code that changes the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq); ++i) {
        PyObject *rec = PyList_GET_ITEM(seq, i);
        // The instance list may contain None, which is skipped. In the other list None is an
        // assertion failure, or is skipped as well when assertions are off.
        if (rec == Py_None) {
            if (!inst_only && PyRt_AssertionsEnabled()) return PyRt_RaiseAssertion(nullptr);
            continue;
        }
        if (!IsScopeRecord(rec)) return PyRt_RaiseCannotConvert(rec, &CScopeRecord_TypeObj);
        // The list only lends the record; this reference keeps it alive through the merge and
        // until its key is taken.
        Py_INCREF(rec);
        CScopeRecord *r = reinterpret_cast<CScopeRecord *>(rec);
        int rc = primary->vtab->Merge(primary, r, inst_only, 1);
        // A key is recorded only for a record that was merged without error. The result is tested
        // after the release so that a failure does not leak the reference.
        if (rc == 0) rc = PyList_Append(keys, r->key);
        Py_DECREF(rec);
        if (rc < 0) return -1;
    }
    return 0;
}

// Changes primary in place and returns a new reference to it, not a copy. An error can leave it
// partly merged, with merged_keys still as before.
PyObject *MergeScopeRecordSeqImpl(CScopeRecord *primary, PyObject *others, PyObject *insts) {
    // With nothing to merge the primary is returned untouched, merged_keys included.
    if (others != Py_None && insts != Py_None && PyList_Check(others) && PyList_Check(insts) &&
        PyList_GET_SIZE(others) == 0 && PyList_GET_SIZE(insts) == 0)
        return Py_NewRef(reinterpret_cast<PyObject *>(primary));
    PyRtRef keys(PyList_New(0));
    if (!keys || PyList_Append(keys.get(), primary->key) < 0) return nullptr;
    if (MergeList(primary, others, 0, keys.get(), "other_info_seq") < 0 ||
        MergeList(primary, insts, 1, keys.get(), "inst_info_seq") < 0)
        return nullptr;
    // The frozen set contains the primary's own key and the key of each merged record, with equal
    // keys counted once. Primary P with others [A] and instances [None, B] gives {P, A, B}.
    PyObject *merged = PyFrozenSet_New(keys.get());
    if (!merged) return nullptr;
    Py_XSETREF(primary->merged_keys, merged);
    return Py_NewRef(reinterpret_cast<PyObject *>(primary));
}

static PyObject *py_MergeScopeRecordSeq(PyObject *, PyObject *const *argv) {
    // The casts below are unchecked, so a wrong first argument has to be stopped here.
    if (!PyRt_ArgTypeTest(argv[0], &CScopeRecord_TypeObj, false, "primary_info", false) ||
        !PyRt_ArgTypeTest(argv[1], &PyList_Type, true, "other_info_seq", true) ||
        !PyRt_ArgTypeTest(argv[2], &PyList_Type, true, "inst_info_seq", true))
        return nullptr;
    return MergeScopeRecordSeqImpl(reinterpret_cast<CScopeRecord *>(argv[0]), argv[1], argv[2]);
}

PyRtFunctionDef kMergeFunctions[] = {
    PYRT_FUNC("MergeScopeRecordSeq", "primary_info, other_info_seq, inst_info_seq",
              py_MergeScopeRecordSeq,
              "Merges the records of both lists into primary_info and returns it."),
    PYRT_FUNC_END,
};

// ---------------------------------------------------------------------------
// Implicit package records

static PyObject *py_CreateImplicitPackageInfo(PyObject *, PyObject *const *argv) {
    // Builds a finished module-scope record for init_loc in which each name of the list is an
    // import from the package itself, as "from . import name" would bind it.
    PyObject *init_loc = argv[0], *names = argv[1];
    PyObject *symboldata = ModuleGlobal(PYRT_NAME("symboldata"));
    if (!symboldata) return nullptr;
    PyRtRef dir_scope(PyObject_GetAttr(symboldata, PYRT_NAME("kPackageDirScope")));
    if (!dir_scope) return nullptr;
    // The array only borrows its items, so dir_scope must stay held until the key has been built.
    PyObject *args[5] = {init_loc, *sd::kModuleScopeName, Py_None, init_loc, dir_scope.get()};
    PyRtRef key(PyObject_Vectorcall(reinterpret_cast<PyObject *>(&CScopeRecordKey_TypeObj), args, 5,
                                    nullptr));
    if (!key) return nullptr;
    PyRtRef mtime(PyFloat_FromDouble(kFileModifiedInMemoryMtime));
    PyObject *rargs[4] = {key.get(), gEmptyBytes, mtime.get(), Py_False};
    // The call is made only if the float exists, since a null in the argument array would not be a
    // valid argument.
    PyRtRef record(mtime ? PyObject_Vectorcall(reinterpret_cast<PyObject *>(&CScopeRecord_TypeObj),
                                               rargs, 4, nullptr)
                         : nullptr);
    if (!record) return nullptr;
    PyRtRef it(PyObject_GetIter(names));
    if (!it) return nullptr;
    sd::CInfoBytesBuilder *builder = *sd::gInfoBytesBuilder;
    PyRtRef dot(PyUnicode_FromString("."));
    // Chained so that a failure of either the dot or the separator ends in the single test below.
    PyObject *semi = dot ? sd::InfoSeparator() : nullptr;
    if (!semi) return nullptr;
    while (PyRtRef name{PyIter_Next(it.get())}) {
        // Each name gets two infos joined by the separator: the one from SetInfo first, then the
        // one for importing that name from the dot.
        PyRtRef set_info(builder->vtab->SetInfo(builder, -1, 0));
        if (!set_info) return nullptr;
        PyRtRef from_info(builder->vtab->FromImportInfo(builder, dot.get(), name.get(), 0));
        if (!from_info) return nullptr;
        PyRtRef a(PyNumber_Add(set_info.get(), semi));
        PyRtRef compound(a ? PyNumber_Add(a.get(), from_info.get()) : nullptr);
        if (!compound) return nullptr;
        PyRtRef r(
            PyObject_CallMethod(record.get(), "_SetInfoBytes", "OO", name.get(), compound.get()));
        if (!r) return nullptr;
    }
    // The loop also ends when the iterator fails, so a record with only some of the names must not
    // be returned as complete.
    if (PyErr_Occurred()) return nullptr;
    // Called once, after the last name has been set and before the record is handed to the caller.
    PyRtRef done(PyObject_CallMethod(record.get(), "FinishedBuilding", nullptr));
    if (!done) return nullptr;
    return record.release();
}

PyRtFunctionDef kPackageFunctions[] = {
    PYRT_FUNC("CreateImplicitPackageInfo", "init_loc, name_list", py_CreateImplicitPackageInfo,
              "The module-scope record of a package's modules and sub-packages."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::scoperecord::impl
