// CCompletionsMaker: the names of the scope records a completion walks,
// their filters, and the decision on one name (definedness, what it is
// bound to, its resolution and its context words).
#include "duvadera/completionsmaker/internal.h"

namespace duvadera::completionsmaker {

namespace fs = familysupport;
namespace ic = inferencecore;
namespace is = inferencestate;
namespace ri = resultiterators;
namespace sd = symboldata;
namespace sr = scoperecord;

// The result is borrowed from the record and stays valid while the record holds that key. The
// error for None is worded like the failed attribute access it stands for.
sr::CScopeRecordKey *KeyOf(sr::CScopeRecord *rec) {
    if (rec->key == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'for_scope'");
        return nullptr;
    }
    if (!PyObject_TypeCheck(rec->key, sr::CScopeRecordKey_Type)) {
        PyRt_RaiseCannotConvert(rec->key, sr::CScopeRecordKey_Type);
        return nullptr;
    }
    return reinterpret_cast<sr::CScopeRecordKey *>(rec->key);
}

namespace {

// A flag of the iterator read by attribute name (its field for the native
// class): 1, 0 or -1 with an error.
int IterFlag(PyObject *iter, PyRtName *name, int ri::CScopeRecordIter::*field) {
    // The native class is read straight from its field; any other object has to answer by
    // attribute, and its value is judged by truth.
    if (PyObject_TypeCheck(iter, ri::CScopeRecordIter_Type))
        return reinterpret_cast<ri::CScopeRecordIter *>(iter)->*field ? 1 : 0;
    PyRtRef v(PyObject_GetAttr(iter, PyRt_Name(name)));
    if (!v) return -1;
    return PyObject_IsTrue(v.get());
}

int StrEquals(PyObject *a, PyObject *b) {
    // Gives 1, 0 or -1 with an error set, so callers must test for a negative value before using
    // it as a truth value. Identical objects count as equal without a comparison.
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

// The innermost scope around the asking place that is not a def, as the
// (location, scope name) key of the one scope whose private names show;
// `*key_loc` stays null when every name shows.
int VisibilityKey(CCompletionsMaker *self, PyObject *ctx, PyRtRef *key_loc, PyRtRef *key_scope) {
    // Leaving both keys null is the signal IncludePrivate reads as no restriction.
    if (self->_fVisibleFrom == Py_None) return 0;
    auto *vf = reinterpret_cast<sd::CFullyScopedName *>(self->_fVisibleFrom);
    PyRtRef name(vf->name == Py_None ? PyUnicode_FromString("")
                                     : utf8text::AsStr(vf->name, nullptr));
    if (!name) return -1;
    // The walk starts at the asking name itself and not at the scope around it, because that name
    // may be the class whose private names should show.
    PyRtRef scope(sd::JoinTwoScopeNames(vf->scope_name, name.get()));
    if (!scope) return -1;
    // Steps outwards until a scope is not a def. Asked from a method of a class, the first round
    // finds the def and moves to its parent, and the second finds the class and makes it the key.
    for (;;) {
        int top = sd::IsTopLevelModuleScope(scope.get());
        if (top < 0) return -1;
        if (top) {
            // Only defs lay between the asking place and the module, so no class may show its
            // private names. The location is set to None and not left null, since null would make
            // IncludePrivate show them all.
            key_loc->reset(Py_NewRef(Py_None));
            key_scope->reset(PyBytes_FromString("invalid"));
            return *key_scope ? 0 : -1;
        }
        PyRtRef is_def(PyObject_CallMethodObjArgs(self->_fEngine, PYRT_NAME("GetIsDef"), vf->loc,
                                                  scope.get(), ctx, nullptr));
        if (!is_def) return -1;
        int yes = PyObject_IsTrue(is_def.get());
        if (yes < 0) return -1;
        if (!yes) {
            key_loc->reset(Py_NewRef(vf->loc));
            key_scope->reset(scope.release());
            return 0;
        }
        scope.reset(sd::ParentScopeName(scope.get()));
        if (!scope) return -1;
    }
}

int IncludePrivate(sr::CScopeRecord *rec, sr::CScopeRecordKey *key, PyObject *key_loc,
                   PyObject *key_scope) {
    if (!key_loc) return 1;
    // A different location gives 0 and an error -1, and both are already the right answer.
    int same = PyObject_RichCompareBool(rec->loc, key_loc, Py_EQ);
    if (same <= 0) return same;
    int inst = sd::IsInstanceScope(key->for_scope);
    if (inst == -2) return -1;
    if (!inst) return StrEquals(rec->for_scope, key_scope);
    // The key names a class, while this record describes instances of one. The class name is
    // converted first, so that code inside a class also sees the private names of its instances.
    PyRtRef inst_name(sd::GetInstanceNameForClass(key_scope));
    if (!inst_name) return -1;
    return StrEquals(rec->for_scope, inst_name.get());
}

// Expects a str, which CandidateSkipped has tested before. Apart from empty names and None values
// it drops the entry called return and compound names: both a.b and a[0] are skipped, while ab
// stays.
int NameSkipped(PyObject *name, PyObject *value) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    if (value == Py_None || n == 0) return 1;
    if (PyUnicode_CompareWithASCIIString(name, "return") == 0) return 1;
    for (Py_UCS4 c : {'.', '['}) {
        Py_ssize_t at = PyUnicode_FindChar(name, c, 0, n, 1);
        // The search gives -1 when the character is absent and -2 on an error, so the two must be
        // told apart.
        if (at == -2) return -1;
        if (at >= 0) return 1;
    }
    return 0;
}

// Whether a name of a record's table is no candidate: the cheap tests
// first, the record's star-import filter last.
int CandidateSkipped(CCompletionsMaker *self, sr::CScopeRecord *rec, PyObject *name,
                     PyObject *value, int include_private) {
    // The checks below read the string's length directly, which is valid for a real str alone.
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("str", name);
    if (self->_fOnlyTheseNames != Py_None) {
        int in = PySequence_Contains(self->_fOnlyTheseNames, name);
        // A name outside the restriction is skipped with 1, while a failed look-up stays -1.
        if (in <= 0) return in < 0 ? -1 : 1;
    }
    int skip = NameSkipped(name, value);
    if (skip) return skip;
    // A name that is already in the dict is not examined again, so the record that supplied it
    // first wins.
    int known = PyDict_Contains(self->_fCompletionsDict, name);
    if (known) return known;
    if (!include_private) {
        int priv = sd::IsPrivateName(name);
        // The privacy test reports its error as -2, which is mapped to the -1 used here.
        if (priv) return priv == -2 ? -1 : 1;
    }
    return rec->vtab->_IsNameFilteredOut(rec, name);
}

int AddWord(PyObject *domains, const char *word) {
    PyRtRef w(PyUnicode_InternFromString(word));
    if (!w) return -1;
    // A real set is filled directly; any other collection has to offer an add method.
    if (PySet_Check(domains)) return PySet_Add(domains, w.get());
    PyRtRef r(PyObject_CallMethodOneArg(domains, PYRT_NAME("add"), w.get()));
    return r ? 0 : -1;
}

// Together with IsDefinitionKind this sorts the entries in WalkEntries. These kinds record that
// the name exists, the definition kinds are collected as resolved values, and a kind in neither
// list makes the name need a full resolution.
bool IsSetLikeKind(int kind) {
    return kind == 'n' || kind == 'H' || kind == 'g' || kind == 'P';
}
bool IsDefinitionKind(int kind) {
    return kind == 'd' || kind == 'm' || kind == 'U' || kind == 'c' || kind == 't';
}

// The walk over one name's entries: what it saw, for the decision after.
struct NameWalk {
    // Running state that the definedness support updates for each entry and reads once more in
    // _IsDefinedFromCompleteLoopData after the walk.
    ic::IsDefinedLoopData loop = {0, 0, 0, 0, 0, 0, 0};
    // The two scoped names are filled by the first matching entry of their side, source or stub. A
    // null resolved set means that no definition was collected, which is passed on as None in the
    // end.
    PyRtRef fully_scoped, stub_fully_scoped, first_stub_loc, resolved;
    // Set for a type hint as well as for a property, and it keeps the word class away from the
    // name. The property flag is the narrower one: whenever it is set, this one is too.
    bool hint_or_property = false;
    bool property = false;
    bool needs_resolution = false;
    // What NoteStubNameUse gathered about the name, read later by NotExportedFromStub.
    ic::StubNameUse use;
};

// Returns 0 at the end of the entries and -1 on an error. The iterator is not given back here, so
// the caller must do that on both outcomes. The casts are unchecked and rely on the type tests in
// Maker_MaybeAddSingleName.
int WalkEntries(CCompletionsMaker *self, ri::CInfoBytesIter *it, ri::CScopeRecordIter *info_iter,
                sr::CScopeRecordKey *key, PyObject *name, PyObject *ctx, NameWalk *w) {
    auto *support = reinterpret_cast<_CIsDefinedSupport *>(self->_fIsDefinedSupport);
    auto *core = reinterpret_cast<ic::CInferenceCore *>(self->_fEngine);
    auto *core_tab = reinterpret_cast<const ic::CInferenceCore_Table *>(core->base.vtab);
    PyObject *own_loc = key->for_loc;
    // Minus one means not asked yet. The key is the same for all entries of the name, so one
    // answer serves the whole walk.
    int key_is_instance = -1;
    for (;;) {
        int more = it->vtab->AdvanceToNext(it);
        if (more <= 0) return more;
        int kind = it->vtab->GetCurrentKind(it);
        // The value -1 alone does not prove a failure, so the error indicator decides.
        if (kind == -1 && PyErr_Occurred()) return -1;
        if (!self->_fIncludeUsed && kind == 'g') continue;
        // When the leaf is a class, a type hint entry counts only if the key's scope is an
        // instance scope. In other scopes it is passed over as if it were not there.
        if (info_iter->fLeafIsClass && kind == 'H') {
            if (key_is_instance < 0) {
                key_is_instance = sd::IsInstanceScope(key->for_scope);
                if (key_is_instance == -2) return -1;
            }
            if (!key_is_instance) continue;
        }
        // The core's walk keeps only a running flag for other stubs; this
        // entry's own share is what the call adds.
        int32_t seen_other_stub = w->loop.found_in_other_stub;
        // Cleared before the call and merged back after it. If an earlier entry set the flag to 1
        // and this one matches in the source, the call leaves 0: the entry is filed under the
        // source, and the running flag returns to 1.
        w->loop.found_in_other_stub = 0;
        PyRtRef match(support->vtab->_IsDefinedProcessCurrentMatch(
            support, reinterpret_cast<PyObject *>(it), own_loc, &w->loop));
        bool current_in_other_stub = w->loop.found_in_other_stub != 0;
        w->loop.found_in_other_stub |= seen_other_stub;
        if (!match) return -1;
        // Runs before the entry is sorted by kind, so the entries that leave the loop early below
        // are counted as well.
        if (ic::NoteStubNameUse(it, kind, name, support->_fLocCache, &w->use) < 0) return -1;
        // An entry of these kinds without a match does not stop here. It falls through to the next
        // test, which is true for it, and so asks for a resolution.
        if (match.get() != Py_None && IsSetLikeKind(kind)) {
            PyRtRef *target = current_in_other_stub ? &w->stub_fully_scoped : &w->fully_scoped;
            if (current_in_other_stub && !w->first_stub_loc)
                w->first_stub_loc.reset(Py_NewRef(match.get()));
            // Later matches of the same side do not replace the name that the first one gave.
            if (!*target) {
                target->reset(sd::FullyScopedName(match.get(), key->for_scope, name));
                if (!*target) return -1;
            }
            if (kind == 'H') w->hint_or_property = true;
            continue;
        }
        if (!IsDefinitionKind(kind)) {
            w->needs_resolution = true;
            continue;
        }
        // Made on the first definition, so that a name without one keeps a null set and not an
        // empty one.
        if (!w->resolved) {
            w->resolved.reset(PySet_New(nullptr));
            if (!w->resolved) return -1;
        }
        PyRtRef ibytes(it->vtab->GetCurrentInfoBytes(it));
        if (!ibytes) return -1;
        PyRtRef where(it->vtab->GetCurrentLocation(it));
        if (!where) return -1;
        PyRtRef scope(it->vtab->GetCurrentScope(it));
        if (!scope) return -1;
        const ic::CInferenceCore__SingleResolvedInfo_opt opt = {1, Py_None, 0};
        PyRtRef single(
            core_tab->_SingleResolvedInfo(core, ibytes.get(), where.get(), scope.get(), 0, &opt));
        if (!single) return -1;
        // Seen through an instance, a property stands for the value it yields and not for its def.
        // When the helper recognises one, it has put the results in the set itself, so the def is
        // not added as well.
        if (info_iter->fLeafIsInstance && sd::IsDefKind(static_cast<char>(kind))) {
            int yes =
                ic::AddResolvedsForProperty(self->_fEngine, w->resolved.get(), single.get(), ctx);
            if (yes < 0) return -1;
            if (yes) {
                w->property = w->hint_or_property = true;
                continue;
            }
        }
        // A typed literal is expanded through the literal support, which fills the set; the other
        // definitions are added as they are.
        if (kind == 't') {
            PyRtRef literals(ic::EngineLiteralSupport(self->_fEngine));
            if (!literals) return -1;
            PyRtRef r(literaleval::AddResolvedsForLiteralSingle(literals.get(), w->resolved.get(),
                                                                single.get(), ctx));
            if (!r) return -1;
        } else if (PySet_Add(w->resolved.get(), single.get()) < 0) {
            return -1;
        }
    }
}

// The name resolved in an isolated child context; its reason of
// incompleteness, if any, in `*reason`.
int ResolveName(CCompletionsMaker *self, PyObject *ctx, NameWalk *w, PyRtRef *reason) {
    // The caller must have settled w->fully_scoped before this, since that name is what gets
    // resolved.
    if (ctx == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'OutOfTime'");
        return -1;
    }
    auto *c = reinterpret_cast<is::CInferContext *>(ctx);
    int late = c->vtab->OutOfTime(c);
    if (late < 0) return -1;
    // Running out of time is not a failure. The name is still offered, without resolved values
    // from here and without a reason.
    if (late) return 0;
    const is::CInferContext_SubContext_opt sub_opt = {1, 1};
    PyRtRef sub(c->vtab->SubContext(c, &sub_opt));
    if (!sub) return -1;
    auto *core = reinterpret_cast<ic::CInferenceCore *>(self->_fEngine);
    auto *core_tab = reinterpret_cast<const ic::CInferenceCore_Table *>(core->base.vtab);
    const ic::CInferenceCore_Resolve_opt opt = {1, sub.get()};
    PyRtRef r(core_tab->Resolve(core, w->fully_scoped.get(), 0, &opt));
    auto *s = reinterpret_cast<is::CInferContext *>(sub.get());
    // The reason is read before the child context is given back on the next line.
    if (r) reason->reset(Py_NewRef(s->fReasonIncomplete ? s->fReasonIncomplete : Py_None));
    // The give-back comes first in the condition so that it also happens when the resolution
    // failed.
    if (GiveBackIter(s, r ? 0 : -1) < 0 || !r) return -1;
    // None adds nothing, and whatever the walk collected before stays.
    if (r.get() == Py_None) return 0;
    if (!w->resolved) {
        // The type test is needed on this path alone, because here the result itself becomes the
        // set. The update below merges it into a set that already exists.
        if (!PySet_Check(r.get())) return PyRt_RaiseExpected("set", r.get());
        w->resolved.reset(r.release());
        return 0;
    }
    return _PySet_Update(w->resolved.get(), r.get());
}

// Whether a stub binds the name only under conditions that are false for
// the analysed interpreter: its entries carry conditions, and those the
// iterator keeps are only the first-occurrence marks (binding, use, type
// hint), which scanning never qualifies. Such a name is not there. Where a
// stub's conditioned entry declares the name (more than importing it),
// the module's source binding it does not count either: the stub tells the
// platforms and versions, while the source binds the name under tests that
// are not evaluated (os.py defines add_dll_directory under `name == 'nt'`).
// A condition counts where it leads an entry, not where its text stands in
// a value (a string literal).
int OnlyUnderFalseConditions(CCompletionsMaker *self, _CIsDefinedSupport *support,
                             PyObject *compound_ibytes, sr::CScopeRecordKey *key, PyObject *scope,
                             PyObject *ctx) {
    int conditional = ri::HasConditionalEntry(compound_ibytes);
    // Without a conditioned entry the name is not hidden by this test, and an error passes through
    // unchanged.
    if (conditional <= 0) return conditional;
    // The value 2 is the one case in which the location cache is used below, so its type is
    // checked for that case only.
    if (conditional == 2 && !PyObject_TypeCheck(support->_fLocCache, sd::CLocationCache_Type))
        return PyRt_RaiseCannotConvert(support->_fLocCache, sd::CLocationCache_Type), -1;
    auto *lc = reinterpret_cast<sd::CLocationCache *>(support->_fLocCache);
    // No prefix filter is passed here, unlike in Maker_MaybeAddSingleName, so entries of kinds
    // that are left out there are seen too.
    PyRtRef entries(
        ri::InfoBytesIter(compound_ibytes, key->for_loc, scope, self->_fEngine, ctx, nullptr));
    if (!entries) return -1;
    auto *it = reinterpret_cast<ri::CInfoBytesIter *>(entries.get());
    // The name counts as hidden until an entry proves otherwise. With the value 2, a mark followed
    // by a def from the source leaves this at 1, while a def from the stub turns it to 0.
    int rc = 1;
    for (;;) {
        int more = it->vtab->AdvanceToNext(it);
        if (more <= 0) {
            if (more < 0) rc = -1;
            break;
        }
        int kind = it->vtab->GetCurrentKind(it);
        if (kind == -1 && PyErr_Occurred()) {
            rc = -1;
            break;
        }
        if (kind == 'n' || kind == 'g' || kind == 'H') continue;
        // Unless the value is 2, any entry beyond the marks is enough to keep the name, wherever
        // it stands. With 2, a source entry is passed over and the search goes on.
        int stub = 1;
        if (conditional == 2) {
            PyRtRef where(it->vtab->GetCurrentLocation(it));
            stub = where ? lc->Table()->IsPyiLocation(lc, where.get()) : -1;
        }
        // An error value of -1 is nonzero as well, so it also ends the search and is told apart on
        // the next line.
        if (stub) {
            rc = stub < 0 ? -1 : 0;
            break;
        }
    }
    // The loop leaves by break and not by return so that the iterator is given back on every way
    // out of it.
    if (GiveBackIter(it, rc) < 0) return -1;
    return rc;
}

// Whether a stub keeps the name to itself and the completion is asked from
// outside it.
int NotExportedFromStub(CCompletionsMaker *self, _CIsDefinedSupport *support,
                        sr::CScopeRecordKey *key, PyObject *name, const NameWalk &w) {
    // Names sought as keyword arguments of a call are not subject to stub exports.
    if (self->_fInvocationKeywordArgsOnly) return 0;
    // A semi-private name that only the module's stub binds, not the source
    // whose record is walked, is the stub's to keep. A public one may be
    // what the source sets by other means (multiprocessing's reducer, in
    // the stub's __all__), so the source decides it.
    PyObject *loc = key->for_loc;
    // Relies on fully_scoped still being empty when only the stub had a match, so the caller may
    // fill it from the stub's name only after this call.
    if (!w.fully_scoped && w.first_stub_loc) {
        int semi = sd::IsSemiPrivateName(name, nullptr);
        if (semi == -2) return -1;
        if (semi) loc = w.first_stub_loc.get();
    }
    int kept = ic::KeptInStub(support->_fLocCache, loc, key->for_scope, name, &w.use);
    if (kept <= 0) return kept;
    // Without an asking place the request counts as coming from outside, so a kept name is hidden.
    if (self->_fVisibleFrom == Py_None) return 1;
    auto *vf = reinterpret_cast<sd::CFullyScopedName *>(self->_fVisibleFrom);
    // Asked from the very location that keeps the name, it stays visible.
    int inside = PyObject_RichCompareBool(vf->loc, loc, Py_EQ);
    return inside < 0 ? -1 : !inside;
}

}  // namespace

// Gives 1 with the table and its scope, 0 when the record has no such table, and -1 on an error.
// The table is borrowed from the record; the scope is a new reference and is set only when there
// is a table.
int ReadNameTable(sr::CScopeRecord *rec, int inst_names, PyObject **table, PyRtRef *scope) {
    *table = inst_names ? rec->inst_type_equivs : rec->type_equivs;
    if (*table == Py_None) return 0;
    if (!PyDict_Check(*table)) return PyRt_RaiseExpected("dict", *table);
    sr::CScopeRecordKey *key = KeyOf(rec);
    if (!key) return -1;
    scope->reset(Py_NewRef(key->for_scope));
    // The instance table belongs to the key's scope as it stands.
    if (inst_names) return 1;
    int inst = sd::IsInstanceScope(key->for_scope);
    if (inst == -2) return -1;
    // The ordinary table of an instance record holds the names of its class, so they are read
    // under the class's scope name.
    if (inst) {
        scope->reset(sd::GetClassForInstanceName(key->for_scope));
        if (!*scope) return -1;
    }
    return 1;
}

PyObject *Maker_AddToCompletionNames(CCompletionsMaker *self, PyObject *info_iter, PyObject *ctx) {
    if (!PyRt_ArgTypeTest(ctx, is::CInferContext_Type, true, "ctx", false)) return nullptr;
    PyRtRef key_loc, key_scope;
    // Worked out once for the whole walk, as it depends on the asking place and not on the
    // records.
    if (VisibilityKey(self, ctx, &key_loc, &key_scope) < 0) return nullptr;
    PyRtRef it(PyObject_GetIter(info_iter));
    if (!it) return nullptr;
    static PyRtName leaf_is_instance = {"fLeafIsInstance", nullptr};
    for (;;) {
        PyRtRef item(PyIter_Next(it.get()));
        if (!item) {
            // A null item means either the end or a failure, and only the error indicator tells
            // which.
            if (PyErr_Occurred()) return nullptr;
            break;
        }
        if (item.get() == Py_None) continue;
        if (!PyObject_TypeCheck(item.get(), sr::CScopeRecord_Type))
            return PyRt_RaiseCannotConvert(item.get(), sr::CScopeRecord_Type), nullptr;
        auto *rec = reinterpret_cast<sr::CScopeRecord *>(item.get());
        sr::CScopeRecordKey *key = KeyOf(rec);
        if (!key) return nullptr;
        // Tested inside the loop, so a missing context matters only once there is a record to work
        // on.
        if (ctx == Py_None) {
            PyErr_SetString(PyExc_AttributeError,
                            "'NoneType' object has no attribute 'SubContext'");
            return nullptr;
        }
        auto *c = reinterpret_cast<is::CInferContext *>(ctx);
        // Each record gets a child context of its own, marked with the record's whole scope as its
        // expression, and both passes over that record share it.
        PyRtRef sub(c->vtab->SubContext(c, nullptr));
        if (!sub) return nullptr;
        PyRtRef whole(sd::FullyScopedName(key->for_loc, key->for_scope, PYRT_NAME("")));
        if (!whole) return nullptr;
        auto *s = reinterpret_cast<is::CInferContext *>(sub.get());
        PyRtRef set(s->vtab->SetWholeExpr(s, whole.get(), 0));
        if (!set) return nullptr;
        int include_private = IncludePrivate(rec, key, key_loc.get(), key_scope.get());
        if (include_private < 0) return nullptr;
        int imported = rec->from_import_star ? 1 : 0;
        // Records read from a scanned dir listing count as imported, like those of a star import.
        if (!imported && key->scanned_scope != Py_None) {
            imported = StrEquals(key->scanned_scope, PYRT_NAME("<dir>"));
            if (imported < 0) return nullptr;
        }
        PyObject *flag = imported ? Py_True : Py_False;
        // The ordinary names go first. A name that this pass puts in the dict is then skipped by
        // the instance pass below.
        PyRtRef r(Maker_AddNamesFromInfoBytesDict(self, info_iter, item.get(), 0, include_private,
                                                  flag, sub.get()));
        if (!r) return nullptr;
        // An imported record gets no instance pass.
        if (imported) continue;
        int inst = IterFlag(info_iter, &leaf_is_instance, &ri::CScopeRecordIter::fLeafIsInstance);
        if (inst < 0) return nullptr;
        if (!inst) continue;
        r.reset(Maker_AddNamesFromInfoBytesDict(self, info_iter, item.get(), 1, include_private,
                                                flag, sub.get()));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *Maker_AddNamesFromInfoBytesDict(CCompletionsMaker *self, PyObject *info_iter,
                                          PyObject *info, int inst_names, int include_private,
                                          PyObject *imported, PyObject *ctx) {
    if (!PyRt_ArgTypeTest(info_iter, ri::CScopeRecordIter_Type, true, "info_iter", false) ||
        !PyRt_ArgTypeTest(info, sr::CScopeRecord_Type, true, "info", false))
        return nullptr;
    if (info_iter == Py_None || info == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'",
                     info_iter == Py_None ? "fLeafIsClass" : "for_scope");
        return nullptr;
    }
    auto *iter = reinterpret_cast<ri::CScopeRecordIter *>(info_iter);
    auto *rec = reinterpret_cast<sr::CScopeRecord *>(info);
    int from_base_cls = 0;
    // A name is inherited when the walk starts from a class or instance and the record belongs to
    // neither that leaf nor a module. For a leaf Child, the record of Child gives 0 and that of
    // its parent Base gives 1.
    if (iter->fLeafIsClass || iter->fLeafIsInstance) {
        int same = StrEquals(rec->for_scope, iter->fLeafScope);
        if (same < 0) return nullptr;
        // When the scopes are the same the answer is already known, so the call is spared.
        int top = same ? 1 : sd::IsTopLevelModuleScope(rec->for_scope);
        if (top < 0) return nullptr;
        from_base_cls = !same && !top;
    }
    PyObject *table;
    PyRtRef scope;
    int has = ReadNameTable(rec, inst_names, &table, &scope);
    // A record without this table is normal and adds nothing.
    if (has <= 0) return has < 0 ? nullptr : Py_NewRef(Py_None);
    int imported_flag = PyObject_IsTrue(imported);
    if (imported_flag < 0) return nullptr;
    int rc = ForEachInDict(table, [&](PyObject *name, PyObject *value) {
        int skip = CandidateSkipped(self, rec, name, value, include_private);
        // A skipped candidate lets the walk go on, while an error stops it.
        if (skip) return skip < 0 ? -1 : 0;
        PyRtRef r(Maker_MaybeAddSingleName(self, info_iter, info, name, value, inst_names,
                                           scope.get(), imported_flag, from_base_cls, ctx));
        return r ? 0 : -1;
    });
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

// Answers False for a name that was turned down and None for one that was added.
// Maker_AddNamesFromInfoBytesDict looks only at whether the result is null, so turning a name down
// does not end its loop.
PyObject *Maker_MaybeAddSingleName(CCompletionsMaker *self, PyObject *info_iter, PyObject *info,
                                   PyObject *name, PyObject *compound_ibytes, int inst_names,
                                   PyObject *scope, int imported, int from_base_cls,
                                   PyObject *ctx) {
    if (!PyRt_ArgTypeTest(info_iter, ri::CScopeRecordIter_Type, true, "info_iter", false) ||
        !PyRt_ArgTypeTest(info, sr::CScopeRecord_Type, true, "info", false) ||
        !PyRt_ArgTypeTest(ctx, is::CInferContext_Type, true, "ctx", false))
        return nullptr;
    if (info_iter == Py_None || info == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'",
                     info_iter == Py_None ? "fCurrIncludeNames" : "key");
        return nullptr;
    }
    // These tests cover the unchecked casts of the support and the engine here and in the helpers
    // called below.
    if (!PyObject_TypeCheck(self->_fIsDefinedSupport, &_CIsDefinedSupport_Type_obj))
        return PyRt_RaiseCannotConvert(self->_fIsDefinedSupport, &_CIsDefinedSupport_Type_obj),
               nullptr;
    if (!PyObject_TypeCheck(self->_fEngine, ic::CInferenceCore_Type))
        return PyRt_RaiseCannotConvert(self->_fEngine, ic::CInferenceCore_Type), nullptr;
    // The iterator trusts its bytes (it only asserts them).
    if (!PyBytes_Check(compound_ibytes))
        return PyRt_RaiseExpected("bytes", compound_ibytes), nullptr;
    auto *support = reinterpret_cast<_CIsDefinedSupport *>(self->_fIsDefinedSupport);
    auto *iter = reinterpret_cast<ri::CScopeRecordIter *>(info_iter);
    auto *rec = reinterpret_cast<sr::CScopeRecord *>(info);
    sr::CScopeRecordKey *key = KeyOf(rec);
    if (!key) return nullptr;
    const ic::IsDefinedOptions options = {self->_fIncludeUsed ? 1 : 0, 0, 0,
                                          iter->fCurrIncludeNames ? 1 : 0,
                                          iter->fCurrIncludeTypeParams ? 1 : 0};
    PyRtRef filter(support->vtab->_GetInfoFilter(support, &options, Py_True));
    if (!filter) return nullptr;
    const ri::OptPrefixFilter f = {1, filter.get()};
    PyRtRef entries(
        ri::InfoBytesIter(compound_ibytes, key->for_loc, scope, self->_fEngine, ctx, &f));
    if (!entries) return nullptr;
    auto *it = reinterpret_cast<ri::CInfoBytesIter *>(entries.get());
    NameWalk w;
    int rc = WalkEntries(self, it, iter, key, name, ctx, &w);
    // The iterator is given back before the result of the walk is judged, whether the walk
    // succeeded or not.
    if (GiveBackIter(it, rc) < 0) return nullptr;
    PyRtRef where(support->vtab->_IsDefinedFromCompleteLoopData(
        support, name, reinterpret_cast<PyObject *>(key),
        w.first_stub_loc ? w.first_stub_loc.get() : Py_None, &w.loop));
    if (!where) return nullptr;
    // No location means not defined. The comparison is by identity, so the support has to answer
    // with the key's own location object for the name to pass. Keyword arguments may come from
    // another place.
    if (where.get() == Py_None ||
        (where.get() != key->for_loc && !self->_fInvocationKeywordArgsOnly))
        Py_RETURN_FALSE;
    int hidden = NotExportedFromStub(self, support, key, name, w);
    // Asked only when the first test did not hide the name. An error there is nonzero too, skips
    // this test and is sorted out on the next line.
    if (!hidden) hidden = OnlyUnderFalseConditions(self, support, compound_ibytes, key, scope, ctx);
    if (hidden) return hidden < 0 ? nullptr : Py_NewRef(Py_False);
    // The source's name is preferred and the stub's fills the gap. This must stay after
    // NotExportedFromStub, which takes an empty name to mean that the source had no match.
    if (!w.fully_scoped) w.fully_scoped.reset(w.stub_fully_scoped.release());
    // No entry gave the name a scoped form, so there is nothing to resolve or record.
    if (!w.fully_scoped) Py_RETURN_FALSE;
    if (self->_fRewriteScopesIfInstanceScope) {
        // Names the completion by the record's own place instead of the instance scope of the key.
        // It comes before the resolution, which therefore works on the rewritten name.
        int inst = sd::IsInstanceScope(key->for_scope);
        if (inst == -2) return nullptr;
        if (inst) {
            w.fully_scoped.reset(sd::FullyScopedName(rec->loc, rec->for_scope, name));
            if (!w.fully_scoped) return nullptr;
        }
    }
    PyRtRef domains;
    // A property starts without context words, and those the record holds for the name are not
    // read.
    if (w.property) {
        domains.reset(PySet_New(nullptr));
    } else {
        PyRtRef seq(inst_names ? rec->vtab->GetInstDomainSeq(rec, name)
                               : rec->vtab->GetDomainSeq(rec, name));
        if (!seq) return nullptr;
        // Builds a new set, so the words added below do not reach the record's own sequence.
        domains.reset(PySet_New(seq.get()));
    }
    if (!domains) return nullptr;
    PyRtRef reason;
    // Skipped when the definitions found in the walk already settle the name, which spares a full
    // resolution.
    if (w.needs_resolution && ResolveName(self, ctx, &w, &reason) < 0) return nullptr;
    if (w.resolved) {
        PyRtRef r(Maker_AddToDomainsFromSingleNameResolved(self, domains.get(), w.resolved.get()));
        if (!r) return nullptr;
    }
    if (imported && AddWord(domains.get(), "imported") < 0) return nullptr;
    if (from_base_cls) {
        PyRtRef text(utf8text::AsStr(name, nullptr));
        if (!text) return nullptr;
        // The word inherited is kept from a name that the dict already holds. The candidate test
        // drops such names earlier, but this method can also be called without it.
        int known =
            text.get() == Py_None ? 0 : PyDict_Contains(self->_fCompletionsDict, text.get());
        if (known < 0) return nullptr;
        if (!known && AddWord(domains.get(), "inherited") < 0) return nullptr;
    }
    // Both kinds of leaf give the word attrib, and class is added for an ordinary table entry that
    // is neither hinted nor a property. A method seen through an instance gets both words, a
    // property attrib alone.
    if (iter->fLeafIsInstance || iter->fLeafIsClass) {
        if (AddWord(domains.get(), "attrib") < 0) return nullptr;
        if (!inst_names && !w.hint_or_property && AddWord(domains.get(), "class") < 0)
            return nullptr;
    }
    // Missing resolved values and a missing reason are handed over as None, not as null.
    PyRtRef r(Maker_AddFullyScopedToDicts(self, w.fully_scoped.get(), domains.get(),
                                          w.resolved ? w.resolved.get() : Py_None,
                                          reason && reason.get() ? reason.get() : Py_None));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace duvadera::completionsmaker
