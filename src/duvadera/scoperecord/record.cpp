// CScopeRecord: what one scope of one file defines, with its name tables, its
// file time, the scopes it was derived from and its cached serialized blob.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// Builds, compares, copies and serializes scope records and gives them to Python as a class. A
// record is set up by InitRecord, reached from Python through Record_tp_init and from C++ through
// NewRecord; its tables are then filled by the setters or by a merge. The Python methods unpack
// their arguments and, for the operations in kRecordTable, call through the record's vtab, so both
// languages reach the same functions. Three comparisons share one list of fields and answer three
// different questions about a change. Failures travel as a set Python exception with -1 or null.
// ReadyRecordClass has to run before the first record is made.
PyTypeObject CScopeRecord_TypeObj;

// An unchecked cast: the caller must already know that `o` is a record, as a method knows its own
// `self`, or must have asked IsScopeRecord first.
static CScopeRecord *AsRecord(PyObject *o) {
    return reinterpret_cast<CScopeRecord *>(o);
}

PyObject *RecordAttr(PyObject *info, PyObject *name) {
    return PyObject_GetAttr(info, name);
}

// The kind letter a record of `for_scope` with `scope_ibytes` gets.
static int DeriveKind(PyObject *for_scope, PyObject *scope_ibytes, signed char *out) {
    // A missing scope raises the error that Python's len(None) gives, and this comes before the
    // scope tests, which therefore get a real object.
    if (for_scope == Py_None || !for_scope) {
        PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
        return -1;
    }
    // The scope's name decides before its info does: a module or instance scope gets its kind here
    // whatever scope_ibytes holds.
    int top = sd::IsTopLevelModuleScope(for_scope);
    if (top < 0) return -1;
    if (top) {
        *out = *sd::kModuleKind;
        return 0;
    }
    int inst = sd::IsInstanceScope(for_scope);
    if (inst < 0) return -1;
    if (inst) {
        *out = *sd::kInstanceKind;
        return 0;
    }
    *out = 0;
    // The size test keeps an empty bytes object away from GetInfoBytesKind. None is accepted too
    // and leaves the kind at 0.
    if (PyBytes_Check(scope_ibytes) && PyBytes_GET_SIZE(scope_ibytes) > 0) {
        char kind = sd::GetInfoBytesKind(PyBytes_AS_STRING(scope_ibytes));
        // Just these four kinds are taken from the info. Another kind, say that of an import,
        // leaves `out` at 0, which means that no kind was derived and is not an error.
        if (kind == *sd::kClassKind || kind == *sd::kFunctionKind || kind == *sd::kMethodKind ||
            kind == *sd::kUnboundMethodKind)
            *out = kind;
    }
    return 0;
}

// Steps 2 to 7 of construction on a new instance.
static int InitRecord(CScopeRecord *self, PyObject *key, PyObject *scope_ibytes,
                      PyObject *disk_mtime, int incomplete, int does_not_exist) {
    // None passes this test so that the next one can answer it with an AttributeError, while
    // another wrong type gets the conversion error. The cast to CScopeRecordKey below relies on
    // both tests.
    if (key != Py_None && !IsKey(key))
        return PyRt_RaiseCannotConvert(key, &CScopeRecordKey_TypeObj);
    if (key == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'for_loc'");
        return -1;
    }
    CScopeRecordKey *k = reinterpret_cast<CScopeRecordKey *>(key);
    for (PyObject *text : {k->for_scope, k->scanned_scope})
        if (text != Py_None && !PyUnicode_Check(text)) return PyRt_RaiseExpected("unicode", text);
    if (scope_ibytes != Py_None && !PyBytes_Check(scope_ibytes))
        return PyRt_RaiseExpected("bytes", scope_ibytes);
    signed char kind;
    // The steps that can fail, this one and the new dict, come before the first store. A failed
    // init thus leaves the fields of an existing instance as they were.
    if (DeriveKind(k->for_scope, scope_ibytes, &kind) < 0) return -1;
    PyObject *equivs = PyDict_New();
    if (!equivs) return -1;
    StoreRef(&self->key, key);
    StoreRef(&self->loc, k->for_loc);
    StoreRef(&self->for_scope, k->for_scope);
    StoreRef(&self->scanned_loc, k->scanned_loc);
    StoreRef(&self->scanned_scope, k->scanned_scope);
    StoreRef(&self->disk_mtime, disk_mtime);
    // Py_XSETREF takes over the reference PyDict_New gave, whereas StoreRef takes one of its own.
    // Swapping the two here would leak the dict.
    Py_XSETREF(self->type_equivs, equivs);
    // Of the four tables, type_equivs alone starts as a dict. The others start as None, which
    // readers take as empty and TableFor refuses to write to.
    for (PyObject **slot : {&self->_domains, &self->inst_type_equivs, &self->_inst_domains,
                            &self->specialized_cls_name, &self->scope_seen_dict,
                            &self->_serialized_data, &self->import_all_set, &self->redo_sources})
        StoreRef(slot, Py_None);
    self->does_not_exist = does_not_exist;
    self->incomplete = incomplete;
    StoreRef(&self->scope_ibytes, scope_ibytes);
    self->scope_kind = kind;
    StoreRef(&self->merged_keys, gEmptyFrozenset);
    self->from_import_star = 0;
    return 0;
}

// Makes a record from C++ without Record_tp_init, so the assertion on scope_ibytes is not run and
// None is allowed for it. tp_new has to supply the vtab: InitRecord does not set it, and
// Record_Copy calls through it at once. The result is a new reference, or null with an exception
// set.
CScopeRecord *NewRecord(PyObject *key, PyObject *scope_ibytes, PyObject *disk_mtime, int incomplete,
                        int does_not_exist) {
    PyTypeObject *tp = &CScopeRecord_TypeObj;
    PyRtRef args(PyTuple_New(0));
    PyRtRef o(args ? tp->tp_new(tp, args.get(), nullptr) : nullptr);
    if (!o || InitRecord(AsRecord(o.get()), key, scope_ibytes, disk_mtime, incomplete,
                         does_not_exist) < 0)
        return nullptr;
    return AsRecord(o.release());
}

static int Record_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 4, "key", "scope_ibytes", "disk_mtime", "incomplete",
                 "does_not_exist");
    PyObject *a[5];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    // With assertions off, this test is skipped and InitRecord decides: it lets None through and
    // raises for other objects that are not bytes.
    if (PyRt_AssertionsEnabled() && !PyBytes_Check(a[1])) return PyRt_RaiseAssertion(nullptr);
    // does_not_exist is optional. When it was left out, its slot in `a` is null and the flag stays
    // 0.
    int incomplete, dne = 0;
    if (PyRt_AsTruth(a[3], &incomplete) < 0 || (a[4] && PyRt_AsTruth(a[4], &dne) < 0)) return -1;
    return InitRecord(AsRecord(o), a[0], a[1], a[2], incomplete, dne);
}

// ---------------------------------------------------------------------------
// Tables

static PyObject *Record_GetInfoBytes(CScopeRecord *self, PyObject *name, PyObject *default_,
                                     int inst) {
    return GetInfoBytes(self, name, default_, inst);
}

// Splits the stored words of one name into a new list of text, so b"a;b" gives ["a", "b"]. A null
// or None table, a name not found and a stored None all give an empty tuple, so callers must
// accept either sequence type. The split is a plain one at every ";", unlike the bracket-aware one
// in WordsKept.
static PyObject *DomainSeq(PyObject *table, PyObject *symbol) {
    PyRtRef name(u8::AsStr(symbol, nullptr));
    if (!name) return nullptr;
    PyObject *words = nullptr;
    if (table && table != Py_None) {
        words = PyDict_Check(table) ? PyDict_GetItemWithError(table, name.get()) : nullptr;
        // PyDict_GetItemWithError returns null both for an absent name and for a failure, so the
        // pending exception has to be looked at to tell them apart.
        if (!words && PyErr_Occurred()) return nullptr;
    }
    if (!words || words == Py_None) return PyTuple_New(0);
    PyRtRef sep(PyBytes_FromString(";"));
    PyRtRef parts(sep ? PyObject_CallMethod(words, "split", "O", sep.get()) : nullptr);
    if (!parts) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(parts.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *text = u8::AsStr(PyList_GET_ITEM(parts.get(), i), nullptr);
        if (!text) return nullptr;
        // PyList_SetItem takes over `text` and releases the bytes it replaces. The list is
        // converted in place, and its length does not change during the loop.
        PyList_SetItem(parts.get(), i, text);
    }
    return parts.release();
}

static PyObject *Record_GetDomainSeq(CScopeRecord *self, PyObject *symbol) {
    return DomainSeq(self->_domains, symbol);
}

static PyObject *Record_GetInstDomainSeq(CScopeRecord *self, PyObject *symbol) {
    return DomainSeq(self->_inst_domains, symbol);
}

// Returns 1 for a hidden name, 0 for a visible one and -1 on error. The name is converted before
// the flag is read, so a name that can't be converted fails even on a record that filters nothing.
static int Record_IsNameFilteredOut(CScopeRecord *self, PyObject *name) {
    PyRtRef text(u8::AsStr(name, nullptr));
    if (!text) return -1;
    if (!self->from_import_star) return 0;
    if (self->import_all_set == Py_None || !self->import_all_set) {
        if (!PyUnicode_Check(text.get())) return PyRt_RaiseExpected("unicode", text.get());
        // Without a set of exported names, the leading underscore decides. The -1 asks for a match
        // at the start, so "_x" gives 1 (hidden) and "x" gives 0.
        Py_ssize_t r = PyUnicode_Tailmatch(text.get(), PYRT_NAME("_"), 0, PY_SSIZE_T_MAX, -1);
        return r < 0 ? -1 : static_cast<int>(r);
    }
    // With a set, membership alone decides and underscores no longer matter: for {"_a"}, "_a" is
    // visible and "b" is hidden.
    int in = PySequence_Contains(self->import_all_set, text.get());
    return in < 0 ? -1 : !in;
}

// The fields that tell two records apart, save `incomplete`, whose change
// alone is a change of its own kind. IsEquivalent, ArgEntriesAloneDiffer and
// ViewTookAway compare the same ones, so that a field added here counts for
// all three. A table maps names to words; any other field (the key) is lost
// whole once it differs.
struct ComparedField {
    // `slot` reads the field straight from a record. `name` serves IsEquivalent, which reads the
    // other side as a Python attribute. It is a function so that the name object is fetched at the
    // time of use, where a null can be handled.
    PyObject *CScopeRecord::*slot;
    PyObject *(*name)();
    bool words_table;
};
// Differences in fields outside this list, such as disk_mtime, merged_keys or scope_ibytes, do not
// count as a change in any of the three comparisons.
static const ComparedField kComparedFields[] = {
    {&CScopeRecord::key, [] { return PYRT_NAME("key"); }, false},
    {&CScopeRecord::type_equivs, [] { return PYRT_NAME("type_equivs"); }, true},
    {&CScopeRecord::inst_type_equivs, [] { return PYRT_NAME("inst_type_equivs"); }, true},
    {&CScopeRecord::_domains, [] { return PYRT_NAME("_domains"); }, true},
    {&CScopeRecord::_inst_domains, [] { return PYRT_NAME("_inst_domains"); }, true},
};
// The one field whose entries ArgEntriesAloneDiffer looks into.
static PyObject *CScopeRecord::*const kEntriesField = &CScopeRecord::type_equivs;

// Treats a null slot as None, so an unfilled field compares equal to one that holds None. The
// result is a borrowed reference.
static PyObject *FieldOrNone(CScopeRecord *r, PyObject *CScopeRecord::*slot) {
    PyObject *v = r->*slot;
    return v ? v : Py_None;
}

// Reads `other` by attribute, so it need not be a record, just an object with the compared names.
// The listed fields come first: when both a table and `incomplete` differ, the result is
// kInfoChanged, and kIncompleteChanged means that `incomplete` is the sole difference.
static int Record_IsEquivalent(CScopeRecord *self, PyObject *other) {
    if (other == Py_None) return kInfoChanged;
    for (const ComparedField &f : kComparedFields) {
        PyObject *name = f.name();
        if (!name) return -1;
        PyRtRef theirs(PyObject_GetAttr(other, name));
        if (!theirs) return -1;
        int ne = PyObject_RichCompareBool(FieldOrNone(self, f.slot), theirs.get(), Py_NE);
        if (ne) return ne < 0 ? -1 : kInfoChanged;
    }
    PyRtRef inc(PyObject_GetAttr(other, PYRT_NAME("incomplete")));
    if (!inc) return -1;
    int t = PyObject_IsTrue(inc.get());
    if (t < 0) return -1;
    return (t != 0) != (self->incomplete != 0) ? kIncompleteChanged : kNoChange;
}

// Returns 1 when the two records differ in entries of indexed argument names and in nothing else
// compared, and appends those names to `names`. Returns 0 when nothing differs or when something
// else does, and -1 on error. `names` is filled along the way, so after 0 or -1 it may already
// hold some names.
int ArgEntriesAloneDiffer(CScopeRecord *before, CScopeRecord *after, PyObject *names) {
    if ((before->incomplete != 0) != (after->incomplete != 0)) return 0;
    for (const ComparedField &f : kComparedFields) {
        if (f.slot == kEntriesField) continue;
        int ne = PyObject_RichCompareBool(FieldOrNone(before, f.slot), FieldOrNone(after, f.slot),
                                          Py_NE);
        if (ne) return ne < 0 ? -1 : 0;
    }
    PyObject *b = before->*kEntriesField, *a = after->*kEntriesField;
    if (!b || !a || !PyDict_Check(b) || !PyDict_Check(a)) return 0;
    PyRtRef mine(Py_NewRef(b)), theirs(Py_NewRef(a));
    int any = 0;
    // Two passes find names that exist on one side only. With indexed argument names A, B and C,
    // {A: 1, B: 2} against {A: 3, C: 4} gives A and B in the first pass; the second skips A, which
    // both sides have, and adds C.
    for (int pass = 0; pass < 2; ++pass) {
        PyObject *from = pass ? theirs.get() : mine.get(), *to = pass ? mine.get() : theirs.get();
        Py_ssize_t pos = 0;
        PyObject *name, *value;
        while (PyDict_Next(from, &pos, &name, &value)) {
            PyObject *other = PyDict_GetItemWithError(to, name);
            if (!other && PyErr_Occurred()) return -1;
            // Each name that differs is seen in the first pass; the second
            // looks only for names the first view lacks.
            if (pass && other) continue;
            int ne = other ? PyObject_RichCompareBool(value, other, Py_NE) : 1;
            if (ne <= 0) {
                if (ne < 0) return -1;
                continue;
            }
            // The first differing name that is no indexed argument ends the search with 0. Keys
            // that aren't text or are shorter than two characters are ruled out without calling
            // IsIndexedArgName.
            int arg = PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) >= 2
                          ? sd::IsIndexedArgName(name)
                          : 0;
            if (arg <= 0) return arg;
            if (PyList_Append(names, name) < 0) return -1;
            any = 1;
        }
    }
    return any;
}

// Whether every word of `had` (words joined by ";" outside brackets) is
// still one of `has`.
static int WordsKept(PyObject *had, PyObject *has) {
    // Equal values answer 1 without a split, and an error answers -1. Past this point, values that
    // aren't both bytes can't be compared by words and count as not kept.
    int same = PyObject_RichCompareBool(had, has, Py_EQ);
    if (same) return same;
    if (!PyBytes_Check(had) || !PyBytes_Check(has)) return 0;
    PyObject *semi = sd::InfoSeparator();
    if (!semi) return -1;
    PyRtRef old_words(sd::NonNestedSplit(had, semi, nullptr));
    PyRtRef new_words(old_words ? sd::NonNestedSplit(has, semi, nullptr) : nullptr);
    PyRtRef kept(new_words ? PySet_New(new_words.get()) : nullptr);
    if (!kept) return -1;
    // Order and additions don't matter: b"a;b" is kept by b"b;c;a" but not by b"a". Repeats don't
    // matter either, since the new words are put in a set.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(old_words.get()); i++) {
        int in = PySet_Contains(kept.get(), PyList_GET_ITEM(old_words.get(), i));
        if (in <= 0) return in;
    }
    return 1;
}

// Whether a table (name -> words, or None) lost a name or a word between
// `before` and `after`.
static int TableTookAway(PyObject *before, PyObject *after) {
    // A table without entries has nothing to lose, so {} followed by None gives 0. A filled table
    // followed by None gives 1 at the next test.
    if (before == Py_None || (PyDict_Check(before) && PyDict_GET_SIZE(before) == 0)) return 0;
    if (!PyDict_Check(before) || !PyDict_Check(after)) return 1;
    // Comparing values can run Python code, so both tables, and below also the two values, are
    // held for as long as they are in use.
    PyRtRef hold_before(Py_NewRef(before)), hold_after(Py_NewRef(after));
    Py_ssize_t pos = 0;
    PyObject *name, *had;
    while (PyDict_Next(before, &pos, &name, &had)) {
        PyObject *has = PyDict_GetItemWithError(after, name);
        if (!has) return PyErr_Occurred() ? -1 : 1;
        PyRtRef hold_had(Py_NewRef(had)), hold_has(Py_NewRef(has));
        int kept = WordsKept(had, has);
        if (kept <= 0) return kept < 0 ? -1 : 1;
    }
    return 0;
}

// Answers whether someone who relied on `before` may have lost something: 1 for yes, 0 for no, -1
// on error. Gains don't count, so {"a": b"x"} growing to {"a": b"x;y", "b": b"z"} gives 0,
// although IsEquivalent reports a change there. No earlier view means nothing to lose, while a
// later view that is None or no record counts as a loss.
int ViewTookAway(PyObject *before, PyObject *after) {
    if (before == Py_None) return 0;
    if (after == Py_None || !IsScopeRecord(before) || !IsScopeRecord(after)) return 1;
    CScopeRecord *b = AsRecord(before), *a = AsRecord(after);
    // A change of `incomplete` counts as a loss in either direction, before a table is looked at.
    if ((b->incomplete != 0) != (a->incomplete != 0)) return 1;
    for (const ComparedField &f : kComparedFields) {
        PyObject *had = FieldOrNone(b, f.slot), *has = FieldOrNone(a, f.slot);
        int lost;
        if (f.words_table) {
            lost = TableTookAway(had, has);
        } else {
            int same = PyObject_RichCompareBool(had, has, Py_EQ);
            lost = same < 0 ? -1 : !same;
        }
        // Passes on the first loss or error, since `lost` is then 1 or -1.
        if (lost) return lost;
    }
    return 0;
}

// Copies by making a fresh record and merging this one into it, so what the tables receive is
// decided by Merge under `inst_only`. The cached blob is not handed over here. The result is a new
// reference.
static CScopeRecord *Record_Copy(CScopeRecord *self, int inst_only, int keep_key,
                                 int from_import_star, PyObject *import_all_set) {
    PyRtRef key;
    if (keep_key) {
        key.reset(Py_NewRef(self->key));
    } else {
        CScopeRecordKey *k = reinterpret_cast<CScopeRecordKey *>(self->key);
        if (!IsKey(self->key)) {
            PyRt_RaiseCannotConvert(self->key, &CScopeRecordKey_TypeObj);
            return nullptr;
        }
        // Without keep_key, the copy's key keeps the location and scope it is for and drops the
        // rest to None, so the copy's scanned_loc and scanned_scope come from that shorter key.
        key.reset(NewKey(k->for_loc, k->for_scope, Py_None, Py_None, Py_None));
        if (!key) return nullptr;
    }
    PyRtRef copy(reinterpret_cast<PyObject *>(NewRecord(
        key.get(), self->scope_ibytes, self->disk_mtime, self->incomplete, self->does_not_exist)));
    if (!copy) return nullptr;
    CScopeRecord *c = AsRecord(copy.get());
    // Merge is told not to add to the merge list, since a copy is not a record derived from
    // another by merging.
    if (c->vtab->Merge(c, self, inst_only, 0) < 0) return nullptr;
    StoreRef(&c->specialized_cls_name, self->specialized_cls_name);
    // Set after the merge, so the copy ends with the source's merged_keys whatever Merge left
    // there. The star filter is also set last, so it is not yet on while the merge runs.
    StoreRef(&c->merged_keys, self->merged_keys);
    c->from_import_star = from_import_star;
    StoreRef(&c->import_all_set, import_all_set);
    return AsRecord(copy.release());
}

// Succeeds without doing anything. It fills the table slot that the Python method of the same name
// calls.
static int Record_FinishedBuilding(CScopeRecord *) {
    return 0;
}

static int Record_MergeSlot(CScopeRecord *self, CScopeRecord *to_merge, int inst_only,
                            int add_to_list) {
    return RecordMerge(self, to_merge, inst_only, add_to_list);
}

// The entries are matched by position, so their order must follow the members of
// CScopeRecord_Table.
static const CScopeRecord_Table kRecordTable = {
    Record_GetInfoBytes,      Record_GetDomainSeq, Record_GetInstDomainSeq, RecordMergeTypeEquivs,
    Record_IsNameFilteredOut, Record_IsEquivalent, Record_MergeSlot,        Record_Copy,
    Record_FinishedBuilding,
};

// ---------------------------------------------------------------------------
// Python-visible methods

static PyObject *py_GetInfoBytes(PyObject *self, PyObject *const *argv) {
    // An optional argument that the caller left out is null in argv, here and in the methods
    // below, so it is tested before it is converted.
    int inst = 0;
    if (argv[2] && PyRt_AsTruth(argv[2], &inst) < 0) return nullptr;
    CScopeRecord *r = AsRecord(self);
    return r->vtab->GetInfoBytes(r, argv[0], argv[1], inst);
}

static PyObject *py_FinishedBuilding(PyObject *self, PyObject *const *) {
    return NoneOr(AsRecord(self)->vtab->FinishedBuilding(AsRecord(self)));
}

// Picks one of the four tables and gives a borrowed reference. A table that is still None raises
// the error Python gives for assigning into None. On a new record, that holds for all but
// type_equivs until a dict is put in the field.
static PyObject *TableFor(CScopeRecord *r, PyObject *inst_arg, PyObject **table_out, bool domains) {
    int inst = 0;
    if (inst_arg && PyRt_AsTruth(inst_arg, &inst) < 0) return nullptr;
    PyObject *t = domains ? (inst ? r->_inst_domains : r->_domains)
                          : (inst ? r->inst_type_equivs : r->type_equivs);
    if (!t || t == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object does not support item assignment");
        return nullptr;
    }
    *table_out = t;
    return t;
}

static PyObject *py_SetInfoBytes(PyObject *self, PyObject *const *argv) {
    PyObject *table;
    if (!TableFor(AsRecord(self), argv[2], &table, false)) return nullptr;
    PyRtRef name(u8::AsStr(argv[0], nullptr));
    // The value is stored as it was given, without a type check.
    if (!name || PyObject_SetItem(table, name.get(), argv[1]) < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *py_SetDomainSeq(PyObject *self, PyObject *const *argv) {
    PyObject *table;
    if (!TableFor(AsRecord(self), argv[2], &table, true)) return nullptr;
    PyRtRef name(u8::AsStr(argv[0], nullptr));
    PyRtRef sep(name ? PyBytes_FromString(";") : nullptr);
    // The join takes bytes words, and text raises a TypeError. GetDomainSeq splits at the same
    // ";", so [b"a", b"b"] is stored as b"a;b" and read back as two text words.
    PyRtRef words(sep ? _PyBytes_Join(sep.get(), argv[1]) : nullptr);
    if (!words || PyObject_SetItem(table, name.get(), words.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *py_GetSerializedData(PyObject *self, PyObject *const *) {
    CScopeRecord *r = AsRecord(self);
    // A blob already held is returned as it is, without looking at the tables again, so the record
    // should be complete before the first call.
    if (r->_serialized_data && r->_serialized_data != Py_None)
        return Py_NewRef(r->_serialized_data);
    PyObject *singleton = ModuleGlobal(PYRT_NAME("singleton"));
    if (!singleton) return nullptr;
    PyRtRef singles(PyObject_CallMethod(singleton, "GetSingletons", nullptr));
    // Each step runs only if the one before it succeeded, so one null test at the end covers the
    // whole chain and the first exception stays set.
    PyRtRef mgr(singles ? PyObject_GetAttr(singles.get(), PYRT_NAME("fAnalysisMgr")) : nullptr);
    PyRtRef cache(mgr ? PyObject_GetAttr(mgr.get(), PYRT_NAME("fInfoCache")) : nullptr);
    if (!cache) return nullptr;
    if (!IsInfoCache(cache.get())) {
        PyRt_RaiseCannotConvert(cache.get(), &CInfoCache_TypeObj);
        return nullptr;
    }
    PyRtRef ser(PyObject_GetAttr(cache.get(), PYRT_NAME("fInfoSerializer")));
    if (!ser) return nullptr;
    // The cast below reads a vtab at a fixed place in the object, so the type has to be checked
    // first.
    if (!PyObject_TypeCheck(ser.get(), &CScopeRecordSerializer_TypeObj)) {
        PyRt_RaiseCannotConvert(ser.get(), &CScopeRecordSerializer_TypeObj);
        return nullptr;
    }
    CScopeRecordSerializer *s = reinterpret_cast<CScopeRecordSerializer *>(ser.get());
    PyRtRef blob(s->vtab->WriteScopeRecord(s, self));
    if (!blob) return nullptr;
    if (!PyBytes_Check(blob.get())) {
        PyRt_RaiseExpected("bytes", blob.get());
        return nullptr;
    }
    // Stored after the bytes check, so a failed or wrong result is not cached and the next call
    // tries again.
    StoreRef(&r->_serialized_data, blob.get());
    return blob.release();
}

static PyObject *py_GetDomainSeq(PyObject *self, PyObject *const *argv) {
    return AsRecord(self)->vtab->GetDomainSeq(AsRecord(self), argv[0]);
}

static PyObject *py_GetInstDomainSeq(PyObject *self, PyObject *const *argv) {
    return AsRecord(self)->vtab->GetInstDomainSeq(AsRecord(self), argv[0]);
}

static PyObject *py_Copy(PyObject *self, PyObject *const *argv) {
    // These are the defaults of the Python signature: all names, the same key and no star filter.
    int inst_only = 0, keep_key = 1, star = 0;
    if ((argv[0] && PyRt_AsTruth(argv[0], &inst_only) < 0) ||
        (argv[1] && PyRt_AsTruth(argv[1], &keep_key) < 0) ||
        (argv[2] && PyRt_AsTruth(argv[2], &star) < 0))
        return nullptr;
    PyObject *all = argv[3] ? argv[3] : Py_None;
    // Takes exactly a set: a frozenset or an instance of a subclass is refused.
    if (all != Py_None && !PySet_CheckExact(all)) {
        PyRt_RaiseExpected("set", all);
        return nullptr;
    }
    CScopeRecord *r = AsRecord(self);
    return reinterpret_cast<PyObject *>(r->vtab->Copy(r, inst_only, keep_key, star, all));
}

static PyObject *py_Merge(PyObject *self, PyObject *const *argv) {
    PyObject *other = argv[0];
    if (other != Py_None && !IsScopeRecord(other)) {
        PyRt_RaiseCannotConvert(other, &CScopeRecord_TypeObj);
        return nullptr;
    }
    int inst_only, add = 1;
    // None gets its own error, the one Python gives for reading `incomplete` from None. It must
    // stop here, because the merge receives its argument as a record.
    if (other == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'incomplete'");
        return nullptr;
    }
    if (PyRt_AsTruth(argv[1], &inst_only) < 0 || (argv[2] && PyRt_AsTruth(argv[2], &add) < 0))
        return nullptr;
    CScopeRecord *r = AsRecord(self);
    return NoneOr(r->vtab->Merge(r, AsRecord(other), inst_only, add));
}

static PyObject *py_MergeScopesSeen(PyObject *self, PyObject *const *argv) {
    CScopeRecord *r = AsRecord(self);
    // The dict is made on first use. It stays in place, empty, if the update below then fails.
    if (!r->scope_seen_dict || r->scope_seen_dict == Py_None) {
        PyObject *d = PyDict_New();
        if (!d) return nullptr;
        Py_XSETREF(r->scope_seen_dict, d);
    }
    // Called as a method, so `scopes_seen` may be whatever dict.update accepts, such as another
    // dict or a sequence of pairs.
    PyRtRef res(PyObject_CallMethodOneArg(r->scope_seen_dict, PYRT_NAME("update"), argv[0]));
    if (!res) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *py_IsNameFilteredOut(PyObject *self, PyObject *const *argv) {
    return BoolOr(AsRecord(self)->vtab->_IsNameFilteredOut(AsRecord(self), argv[0]));
}

static PyObject *py_IsEquivalent(PyObject *self, PyObject *const *argv) {
    return IntOr(AsRecord(self)->vtab->IsEquivalent(AsRecord(self), argv[0]));
}

static PyObject *py_IsTransient(PyObject *self, PyObject *const *) {
    CScopeRecord *r = AsRecord(self);
    double t;
    if (TimeAsDouble(r->disk_mtime, &t) < 0) return nullptr;
    // The record's own time is tested first and can settle the answer by itself. The two dicts of
    // other times are searched only if it is valid, and redo_sources only if scope_seen_dict held
    // no transient time.
    if (!ValidOnDiskMtime(t, false)) Py_RETURN_TRUE;
    int held = HoldsTransientTime(r->scope_seen_dict);
    if (held == 0) held = HoldsTransientTime(r->redo_sources);
    return held < 0 ? nullptr : PyBool_FromLong(held);
}

static PyObject *Record_repr(PyObject *o) {
    CScopeRecord *r = AsRecord(o);
    PyObject *none = Py_None;
    // Each text is built only if the previous one was, so testing the last covers all four. Null
    // fields print as None, which lets a partly set up record be printed. The scopes use repr and
    // appear in quotes; the location and time use str.
    PyRtRef loc(PyObject_Str(r->loc ? r->loc : none));
    PyRtRef scope(loc ? PyObject_Repr(r->for_scope ? r->for_scope : none) : nullptr);
    PyRtRef scanned(scope ? PyObject_Repr(r->scanned_scope ? r->scanned_scope : none) : nullptr);
    PyRtRef mtime(scanned ? PyObject_Str(r->disk_mtime ? r->disk_mtime : none) : nullptr);
    if (!mtime) return nullptr;
    return PyUnicode_FromFormat("CScopeRecord(%U, %U, %U, %U, %s)", loc.get(), scope.get(),
                                scanned.get(), mtime.get(), r->incomplete ? "True" : "False");
}

// The signature text gives the order of argv: in "name, ibytes, inst=False", the name is argv[0]
// and `inst` is argv[2]. The defaults written there are for the reader of the signature as well,
// so keep them in step with those set in the functions.
static PyRtFunctionDef kRecordMethods[] = {
    PYRT_FUNC("GetInfoBytes", "name, default=None, inst=False", py_GetInfoBytes,
              "The info bytes of a name, or default."),
    PYRT_FUNC("FinishedBuilding", "", py_FinishedBuilding, "Called once the record is complete."),
    PYRT_FUNC("_SetInfoBytes", "name, ibytes, inst=False", py_SetInfoBytes,
              "Stores the info bytes of a name."),
    PYRT_FUNC("_SetDomainSeq", "name, domain_seq, inst=False", py_SetDomainSeq,
              "Stores the domain words of a name joined by ';'."),
    PYRT_FUNC("GetSerializedData", "", py_GetSerializedData,
              "The record's blob, built once through the record cache's serializer."),
    PYRT_FUNC("GetDomainSeq", "symbol", py_GetDomainSeq, "The domain words of a name."),
    PYRT_FUNC("GetInstDomainSeq", "symbol", py_GetInstDomainSeq,
              "The domain words of an instance attribute."),
    PYRT_FUNC("Copy", "inst_only=False, keep_key=True, from_import_star=False, import_all_set=None",
              py_Copy, "A new record with this record merged into it."),
    PYRT_FUNC("Merge", "to_merge, inst_only, add_to_merge_list=True", py_Merge,
              "Merges another record into this one."),
    PYRT_FUNC("MergeScopesSeen", "scopes_seen", py_MergeScopesSeen,
              "Updates scope_seen_dict with scopes_seen."),
    PYRT_FUNC("_IsNameFilteredOut", "name", py_IsNameFilteredOut,
              "Whether a star-import view hides the name."),
    PYRT_FUNC("IsEquivalent", "other", py_IsEquivalent,
              "0, or the change code against another record."),
    PYRT_FUNC("IsTransient", "", py_IsTransient,
              "Whether the record rests on a time that is not on disk."),
    PYRT_FUNC_END,
};

constexpr unsigned kRO = PYRT_F_READONLY;
// Python can replace the four tables, specialized_cls_name, scope_seen_dict and redo_sources. The
// key, the fields taken from it, the flags and the blob are read-only, since they are set at
// construction or by the methods above.
static const PyRtField kRecordFields[] = {
    PYRT_FIELD_INSTANCE(CScopeRecord, key, &CScopeRecordKey_Type, kRO),
    PYRT_FIELD(CScopeRecord, loc, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CScopeRecord, for_scope, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CScopeRecord, disk_mtime, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CScopeRecord, scanned_loc, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CScopeRecord, scanned_scope, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CScopeRecord, type_equivs, PYRT_F_DICT, 0),
    PYRT_FIELD(CScopeRecord, _domains, PYRT_F_DICT, 0),
    PYRT_FIELD(CScopeRecord, inst_type_equivs, PYRT_F_DICT, 0),
    PYRT_FIELD(CScopeRecord, _inst_domains, PYRT_F_DICT, 0),
    PYRT_FIELD(CScopeRecord, does_not_exist, PYRT_F_BOOL, kRO),
    PYRT_FIELD(CScopeRecord, incomplete, PYRT_F_BOOL, kRO),
    PYRT_FIELD(CScopeRecord, specialized_cls_name, PYRT_F_STR, 0),
    PYRT_FIELD(CScopeRecord, scope_seen_dict, PYRT_F_DICT, 0),
    PYRT_FIELD(CScopeRecord, _serialized_data, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CScopeRecord, _merged_info_list, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CScopeRecord, scope_kind, PYRT_F_CHAR, kRO),
    PYRT_FIELD(CScopeRecord, scope_ibytes, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CScopeRecord, merged_keys, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CScopeRecord, from_import_star, PYRT_F_BOOL, kRO),
    PYRT_FIELD(CScopeRecord, import_all_set, PYRT_F_OBJECT, kRO),
    PYRT_FIELD(CScopeRecord, redo_sources, PYRT_F_DICT, 0),
    PYRT_FIELDS_END,
};

// The class may be subclassed from Python. vtab_offset says where in an instance the pointer to
// kRecordTable lies, which the methods call through.
static PyRtClassDef kRecordClass = {
    .name = "CScopeRecord",
    .size = sizeof(CScopeRecord),
    .doc =
        "CScopeRecord(key, scope_ibytes, disk_mtime, incomplete, does_not_exist=False)\n--\n\n"
        "What one scope of one file defines.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CScopeRecord, vtab),
    .table = &kRecordTable,
    .table_desc = &CScopeRecord_Table_desc,
    .fields = kRecordFields,
    .methods = kRecordMethods,
    .slots = PYRT_CLASS_SLOTS(kRecordClass),
};

int ReadyRecordClass(PyObject *m) {
    // The two slots are set before the class is made ready, because CPython derives __init__ and
    // __repr__ from the slots at that point.
    CScopeRecord_TypeObj.tp_init = Record_tp_init;
    CScopeRecord_TypeObj.tp_repr = Record_repr;
    return PyRt_ReadyClass(m, &CScopeRecord_TypeObj, &kRecordClass);
}

}  // namespace duvadera::scoperecord::impl
