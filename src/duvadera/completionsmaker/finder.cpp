// CSingleScopeNameFinder: the names one scope record defines, reads or
// imports from __future__, and the names of every other kind of binding.
#include "duvadera/completionsmaker/internal.h"

namespace duvadera::completionsmaker {

namespace {

namespace fs = familysupport;
namespace ic = inferencecore;
namespace is = inferencestate;
namespace ri = resultiterators;
namespace sd = symboldata;
namespace sr = scoperecord;

// One slot for each value a byte can take, so a kind character serves directly as an index: 'f' is
// slot 102.
constexpr Py_ssize_t kKindCount = 256;

// Calls made through this table reach the one the instance carries, which a plain call to the
// functions below would bypass.
const CSingleScopeNameFinder_Table *Table(CSingleScopeNameFinder *self) {
    return reinterpret_cast<const CSingleScopeNameFinder_Table *>(self->base.vtab);
}

// The argument tests of the callers let None through, so it has to be refused here, before the
// cast reads it as a record.
sr::CScopeRecordKey *RecordKey(PyObject *info) {
    if (info == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'key'");
        return nullptr;
    }
    return KeyOf(reinterpret_cast<sr::CScopeRecord *>(info));
}

// Whether `Find` passes the name over.
int FindSkips(CSingleScopeNameFinder *self, sr::CScopeRecord *rec, PyObject *name,
              PyObject *value) {
    // The result is 1 to pass the name over, 0 to keep it and -1 with an error set. The str test
    // comes first because the length macro and the character searches need a real str.
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("str", name);
    Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    if (!self->_fIncludeDotted && PyUnicode_FindChar(name, '.', 0, n, 1) >= 0) return 1;
    if (!self->_fIncludeSubscripted && PyUnicode_FindChar(name, '[', 0, n, 1) >= 0) return 1;
    if (value == Py_None || PyUnicode_CompareWithASCIIString(name, "return") == 0) return 1;
    // Contains gives 1, 0 or -1, so one return covers both a name to skip and a failure.
    int skip = PySequence_Contains(self->_fNamesToSkip, name);
    if (skip) return skip;
    if (!self->_fIncludePrivate) {
        // Here -2 marks the error, and it must be told apart before the plain truth test, which
        // would take it for a private name.
        int priv = sd::IsPrivateName(name);
        if (priv == -2) return -1;
        if (priv) return 1;
    }
    return rec->vtab->_IsNameFilteredOut(rec, name);
}

// Adding a name that is already present changes nothing, so callers need not look first.
int AddToSet(PyObject *set, PyObject *name) {
    if (!PySet_Check(set)) return PyRt_RaiseExpected("set", set);
    return PySet_Add(set, name);
}

// The name under its kind (a byte's value, 0 to 255), the list grown to
// hold the kind's entry.
int AddForKind(CSingleScopeNameFinder *self, int kind, PyObject *name) {
    // The list is a replaceable field, so its type and length are tested on each call. With 100
    // entries and kind 102, None is appended until the size is 103, which makes index 102 valid.
    PyObject *list = self->_fNamesForKind;
    if (!PyList_Check(list)) return PyRt_RaiseExpected("list", list);
    while (PyList_GET_SIZE(list) <= kind)
        if (PyList_Append(list, Py_None) < 0) return -1;
    PyObject *names = PyList_GET_ITEM(list, kind);
    if (names == Py_None) {
        names = PySet_New(nullptr);
        if (!names) return -1;
        // The list now owns the set and `names` is only borrowed from it, so nothing is released
        // here, even if the add below fails.
        PyList_SetItem(list, kind, names);  // steals
    }
    return AddToSet(names, name);
}

// Steps through the entries of one name, filing it under their kinds and gathering in `loop` what
// the caller needs for its final decision. It returns 0 once the entries run out and -1 on an
// error.
int WalkName(CSingleScopeNameFinder *self, ri::CInfoBytesIter *it, PyObject *own_loc,
             PyObject *name, _CIsDefinedSupport *support, ic::IsDefinedLoopData *loop) {
    for (;;) {
        int more = it->vtab->AdvanceToNext(it);
        if (more <= 0) return more;
        int kind = it->vtab->GetCurrentKind(it);
        // A -1 alone is not proof of failure, so the error indicator is asked as well.
        if (kind == -1 && PyErr_Occurred()) return -1;
        // A future import is noted in two sets and then carries on: it still goes through the
        // match step and is filed under 'f' below.
        if (kind == 'f') {
            PyRtRef ibytes(it->vtab->GetCurrentInfoBytes(it));
            if (!ibytes) return -1;
            int future = Table(self)->_IsFromFutureImportName(self, ibytes.get(), 0);
            if (future < 0) return -1;
            if (future && (AddToSet(self->fNamesUsed, name) < 0 ||
                           AddToSet(self->fFromFutureNames, name) < 0))
                return -1;
        }
        // A 'g' entry only marks the name as used. It is kept from the match step, so it has no
        // part in deciding where the name is defined.
        if (kind == 'g') {
            if (AddToSet(self->fNamesUsed, name) < 0) return -1;
        } else {
            // The returned object only tells success from failure; the outcome that matters is
            // left in `loop`.
            PyRtRef match(support->vtab->_IsDefinedProcessCurrentMatch(
                support, reinterpret_cast<PyObject *>(it), own_loc, loop));
            if (!match) return -1;
        }
        if (kind != 'n' && kind != 'H' && kind != 'g' && AddForKind(self, kind, name) < 0)
            return -1;
    }
}

}  // namespace

int CSingleScopeNameFinder_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 0, "engine");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    // An argument left out arrives as a null pointer and is read as None.
    PyObject *engine = a[0] ? a[0] : Py_None;
    if (fs::InitDisposable(o) < 0) return -1;
    auto *self = reinterpret_cast<CSingleScopeNameFinder *>(o);
    if (fs::SetField(&self->fNamesUsed, PySet_New(nullptr)) < 0 ||
        fs::SetField(&self->fDefinedNames, PySet_New(nullptr)) < 0 ||
        fs::SetField(&self->fFromFutureNames, PySet_New(nullptr)) < 0)
        return -1;
    if (engine != Py_None && !PyObject_TypeCheck(engine, ic::CInferenceCore_Type))
        return PyRt_RaiseCannotConvert(engine, ic::CInferenceCore_Type);
    Py_XSETREF(self->_fEngine, Py_NewRef(engine));
    self->_fIncludeDotted = self->_fIncludeSubscripted = self->_fIncludePrivate = 1;
    if (fs::SetField(&self->_fNamesToSkip, PySet_New(nullptr)) < 0) return -1;
    PyObject *kinds = PyList_New(kKindCount);
    if (!kinds) return -1;
    // A new list starts with null slots, so each gets its own reference to None before the list is
    // stored.
    for (Py_ssize_t i = 0; i < kKindCount; ++i) PyList_SET_ITEM(kinds, i, Py_NewRef(Py_None));
    Py_XSETREF(self->_fNamesForKind, kinds);
    // This comes last because the support is built from the engine, whose type has been checked by
    // now.
    return fs::SetField(&self->_fIsDefinedSupport, NewIsDefinedSupport(engine));
}

// Results gather in the sets of `self`; the return value is None unless a call fails. A nonzero
// `skip_dispatch` runs this body without looking for a Python override.
PyObject *Finder_Find(CSingleScopeNameFinder *self, PyObject *info, int inst_names, PyObject *ctx,
                      int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "Find", py_Finder_Find, return nullptr);
        if (ov)
            return fs::CallOverrideArgs(
                ov, {Py_NewRef(info), PyBool_FromLong(inst_names), Py_NewRef(ctx)});
    }
    if (!PyRt_ArgTypeTest(info, sr::CScopeRecord_Type, true, "info", false)) return nullptr;
    if (info == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'",
                     inst_names ? "inst_type_equivs" : "type_equivs");
        return nullptr;
    }
    auto *rec = reinterpret_cast<sr::CScopeRecord *>(info);
    PyObject *table;
    PyRtRef scope;
    int has = ReadNameTable(rec, inst_names, &table, &scope);
    if (has <= 0) return has < 0 ? nullptr : Py_NewRef(Py_None);
    // A skipped name returns 0 so that the walk goes on, while -1 ends it. The walk also fails if
    // an override adds or removes table entries.
    int rc = ForEachInDict(table, [&](PyObject *name, PyObject *value) {
        int skip = FindSkips(self, rec, name, value);
        if (skip) return skip < 0 ? -1 : 0;
        // Going through the table with `skip_dispatch` 0 lets a subclass's own version see each
        // name that is kept.
        PyRtRef r(Table(self)->_MaybeAddSingleName(self, info, name, value, scope.get(), ctx, 0));
        return r ? 0 : -1;
    });
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *Finder_MaybeAddSingleName(CSingleScopeNameFinder *self, PyObject *info, PyObject *name,
                                    PyObject *compound_ibytes, PyObject *scope, PyObject *ctx,
                                    int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_MaybeAddSingleName", py_Finder_MaybeAddSingleName,
                             return nullptr);
        if (ov)
            return fs::CallOverrideArgs(
                ov, {Py_NewRef(info), Py_NewRef(name), Py_NewRef(compound_ibytes), Py_NewRef(scope),
                     Py_NewRef(ctx)});
    }
    if (!PyRt_ArgTypeTest(info, sr::CScopeRecord_Type, true, "info", false) ||
        !PyRt_ArgTypeTest(ctx, is::CInferContext_Type, true, "ctx", false))
        return nullptr;
    // The field is tested before the cast because the code below calls straight through the
    // support's table.
    if (!PyObject_TypeCheck(self->_fIsDefinedSupport, &_CIsDefinedSupport_Type_obj))
        return PyRt_RaiseCannotConvert(self->_fIsDefinedSupport, &_CIsDefinedSupport_Type_obj),
               nullptr;
    // The iterator trusts its bytes (it only asserts them).
    if (!PyBytes_Check(compound_ibytes))
        return PyRt_RaiseExpected("bytes", compound_ibytes), nullptr;
    auto *support = reinterpret_cast<_CIsDefinedSupport *>(self->_fIsDefinedSupport);
    PyRtRef text(utf8text::AsStr(name, nullptr));
    if (!text) return nullptr;
    sr::CScopeRecordKey *key = RecordKey(info);
    if (!key) return nullptr;
    // Zeroed afresh for each name, so that matches of one name cannot affect the decision on the
    // next.
    ic::IsDefinedLoopData loop = {0, 0, 0, 0, 0, 0, 0};
    PyRtRef entries(
        ri::InfoBytesIter(compound_ibytes, key->for_loc, scope, self->_fEngine, ctx, nullptr));
    if (!entries) return nullptr;
    auto *it = reinterpret_cast<ri::CInfoBytesIter *>(entries.get());
    int rc = WalkName(self, it, key->for_loc, text.get(), support, &loop);
    // The iterator is given back whether or not the walk succeeded, and an error ends the work
    // before a decision is asked for.
    if (GiveBackIter(it, rc) < 0) return nullptr;
    PyRtRef where(support->vtab->_IsDefinedFromCompleteLoopData(
        support, text.get(), reinterpret_cast<PyObject *>(key), Py_None, &loop));
    if (!where) return nullptr;
    // This compares identity, not equality: the name counts as defined here only if the support
    // hands back the very object held in `for_loc`.
    if (where.get() == key->for_loc && AddToSet(self->fDefinedNames, text.get()) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

int Finder_IsFromFutureImportName(CSingleScopeNameFinder *self, PyObject *ibytes,
                                  int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_IsFromFutureImportName", py_Finder_IsFromFutureImportName,
                             return -1);
        if (ov) return fs::OverrideTruth(fs::CallOverrideArgs(ov, {Py_NewRef(ibytes)}));
    }
    if (!PyRt_ArgTypeTest(ibytes, &PyBytes_Type, false, "ibytes", false)) return -1;
    static const char kPrefix[] = ":f__future__ ";
    Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
    // The terminating null is left out, giving 13 bytes. The length test runs first so that memcmp
    // stays within shorter input: ":f__future__" has 12 bytes and gives 0. The closing space keeps
    // longer module names from matching.
    Py_ssize_t want = sizeof kPrefix - 1;
    return n >= want && memcmp(PyBytes_AS_STRING(ibytes), kPrefix, want) == 0;
}

PyObject *Finder_GetNamesForKind(CSingleScopeNameFinder *self, PyObject *kind) {
    Py_ssize_t k;
    if (fs::SsizeFromPython(kind, &k) < 0) return nullptr;
    PyObject *list = self->_fNamesForKind;
    if (!PyList_Check(list)) return PyRt_RaiseExpected("list", list), nullptr;
    // None stands both for an index outside the list, such as 300 or -1, and for a kind that has
    // no names yet.
    if (k < 0 || k >= PyList_GET_SIZE(list)) Py_RETURN_NONE;
    // The caller receives the stored set itself, not a copy, so changes made to it show up in the
    // finder.
    return Py_NewRef(PyList_GET_ITEM(list, k));
}

}  // namespace duvadera::completionsmaker
