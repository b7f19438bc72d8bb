// CSingleScopeSecondaryScanner: the resumable walk over one scope's primary
// record, the kernel every deriving step goes through (derived records per
// target scope, prefixes that keep infos readable where they land), the
// global, nonlocal, attribute-set and subscript-target items, construction
// and the Python forms of the operations.
#include "duvadera/scopesweeper/secondary.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace duvadera::scopesweeper {

using namespace secondary;

namespace secondary {

// Calls a method of obj without building an argument tuple. The array holds the spare slot, obj
// and seven more, so a call may pass at most seven arguments. Their references are borrowed from
// the caller for the length of the call; the result is a new reference, or null with the error
// set.
PyObject *CallMethod(PyObject *obj, const char *name, std::initializer_list<PyObject *> args) {
    // argv[0] is the slot the callee may borrow (PY_VECTORCALL_ARGUMENTS_OFFSET).
    PyObject *argv[9];
    size_t n = 1;
    argv[1] = obj;
    // n counts obj as well as the arguments, as the vectorcall method protocol asks. Three
    // arguments land in argv[2] to argv[4] and n ends at 4.
    for (PyObject *a : args) argv[1 + n++] = a;
    PyRtRef pyname(PyUnicode_InternFromString(name));
    if (!pyname) return nullptr;
    return PyObject_VectorcallMethod(pyname.get(), argv + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     nullptr);
}

// Passes up to eight arguments, the size of the array. No spare slot stands before argv here, so
// the offset flag that CallMethod uses must not be added to this call.
PyObject *CallModuleFunc(PyObject *module, const char *name,
                         std::initializer_list<PyObject *> args) {
    PyRtRef pyname(PyUnicode_InternFromString(name));
    PyRtRef f(pyname ? ModuleAttr(module, pyname.get()) : nullptr);
    if (!f) return nullptr;
    PyObject *argv[8];
    size_t n = 0;
    for (PyObject *a : args) argv[n++] = a;
    return PyObject_Vectorcall(f.get(), argv, n, nullptr);
}

// Returns a borrowed reference that callers must not release. The import runs on the first call
// that needs it, and a failed import leaves m null, so the next call tries again.
// InferenceCoreModule works the same way.
PyObject *SymbolDataModule() {
    static PyObject *m = nullptr;  // kept for the process
    if (!m) m = PyImport_ImportModule("duvadera.symboldata");
    return m;
}
PyObject *InferenceCoreModule() {
    static PyObject *m = nullptr;  // kept for the process
    if (!m) m = PyImport_ImportModule("duvadera.inferencecore");
    return m;
}

// Resolves through the engine's table and returns a new reference. The engine is held for the
// call, so it stays alive even if code run by the resolution replaces it in the shared objects. A
// result that is no set or frozenset becomes an error here, which lets callers use the set macros
// on what they get.
PyObject *CoreResolve(PyObject *shared, PyObject *fully_scoped, PyObject *ctx) {
    ic::CInferenceCore *core = CoreOf(shared);
    if (!core) return nullptr;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(core)));
    ic::CInferenceCore_Resolve_opt opt = {1, ctx};
    PyObject *r = CoreTab(core)->Resolve(core, fully_scoped, 0, &opt);
    if (r && !PyAnySet_Check(r)) {
        PyRt_RaiseExpected("set", r);
        Py_CLEAR(r);
    }
    return r;
}

// Returns the number of parts with both outputs filled, 0 when the text does not split or has
// fewer than two parts, and -1 on error. The last part is set only for a result above 0, so
// callers test the number before they touch it. A name with one subscript gives 2, with the
// bracketed subscript as the last part.
Py_ssize_t TrailerParts(PyObject *text, PyRtRef *parts, PyRtRef *last) {
    parts->reset(sd::SplitTrailers(text));
    if (!*parts) return -1;
    if (parts->get() == Py_None) return 0;
    Py_ssize_t n = PySequence_Size(parts->get());
    if (n < 2) return n < 0 ? -1 : 0;
    last->reset(PySequence_GetItem(parts->get(), n - 1));
    if (!*last) return -1;
    if (!PyUnicode_Check(last->get())) return PyRt_RaiseExpected("unicode", last->get());
    return n;
}

// The context's set of (loc, scope) pairs seen, or None (new reference). The
// field starts and clears to None, so a null one is a context broken
// elsewhere: an error rather than a scan that records no dependencies.
PyObject *SeenSet(is::CInferContext *c) {
    if (!c->fScopesSeen) {
        PyErr_SetString(PyExc_SystemError, "inference context without its set of scopes seen");
        return nullptr;
    }
    return Py_NewRef(c->fScopesSeen);
}

int NextSeenPair(PyObject *set, Py_ssize_t size, Py_ssize_t *pos, PyObject **pair,
                 Py_hash_t *hash) {
    if (PySet_GET_SIZE(set) != size) {
        PyErr_SetString(PyExc_RuntimeError, "Set changed size during iteration");
        return -1;
    }
    if (!_PySet_NextEntry(set, pos, pair, hash)) return 0;
    if (!PyTuple_Check(*pair) || PyTuple_GET_SIZE(*pair) != 2)
        return PyRt_RaiseExpected("(location, scope) pair", *pair);
    return 1;
}

}  // namespace secondary

namespace {

// Splits info bytes at the ";" outside brackets and string literals.
PyObject *SplitInfos(PyObject *ibytes) {
    PyObject *semi = sd::InfoSeparator();
    return semi ? sd::NonNestedSplit(ibytes, semi, nullptr) : nullptr;
}

// An object that is not bytes gives false and raises nothing, so callers can pass the pieces of a
// split unchecked.
bool StartsWith(PyObject *b, const char *prefix) {
    size_t n = strlen(prefix);
    return PyBytes_Check(b) && static_cast<size_t>(PyBytes_GET_SIZE(b)) >= n &&
           memcmp(PyBytes_AS_STRING(b), prefix, n) == 0;
}

// The one-item kind of an info: its second byte after ":", else plain.
char KindOfInfo(PyObject *ib) {
    // For example ":n" gives 'n', while "int" and a lone ":" give '!'. The info must already be a
    // single one: for a compound value this would report the kind of its first info and hide the
    // others.
    if (PyBytes_GET_SIZE(ib) >= 2 && PyBytes_AS_STRING(ib)[0] == ':')
        return PyBytes_AS_STRING(ib)[1];
    return '!';
}

// Level 1 goes to CLogger_Log1, other levels to CLogger_Log3. A field that is null or holds no
// CLogger, and a logger without an output file, return 0 before the text object is made, so scans
// with logging off do little work here.
int Log(SS *s, int level, const char *text) {
    auto *log = reinterpret_cast<qo::CLogger *>(s->base._fLog);
    if (!log || !PyObject_TypeCheck(s->base._fLog, qo::CLogger_Type)) return 0;
    if (log->fOutputFile == Py_None) return 0;
    PyRtRef msg(PyUnicode_FromString(text));
    if (!msg) return -1;
    return level == 1 ? qo::CLogger_Log1(log, msg.get()) : qo::CLogger_Log3(log, msg.get());
}

// (name, info bytes) of an item: a 2-tuple of str and bytes.
int UnpackItem(PyObject *pair, PyObject **name, PyObject **ib) {
    // Both results are borrowed from the pair, so the caller keeps the pair alive for as long as
    // it uses them. The name's type is not checked here; ScanItems does that before it reads the
    // text.
    if (!PyTuple_Check(pair)) return PyRt_RaiseExpected("tuple", pair);
    Py_ssize_t n = PyTuple_GET_SIZE(pair);
    if (n > 2) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", (Py_ssize_t)2);
        return -1;
    }
    if (n < 2) {
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", n,
                     n == 1 ? "" : "s");
        return -1;
    }
    *name = PyTuple_GET_ITEM(pair, 0);
    *ib = PyTuple_GET_ITEM(pair, 1);
    if (!PyBytes_Check(*ib)) return PyRt_RaiseExpected("bytes", *ib);
    return 0;
}

// ---------------------------------------------------------------------------
// The item list

PyObject *ExpandInfoPairList(SS *, PyObject *item_list) {
    if (item_list == Py_None || !item_list) return PyRt_RaiseNoLen(Py_None), nullptr;
    if (!PyList_Check(item_list)) return PyRt_RaiseExpected("list", item_list), nullptr;
    PyObject *semi = sd::InfoSeparator();
    if (!semi) return nullptr;
    // The expanded list is built once, from the first item that splits, and
    // then replaces the contents: splitting in place costs a shift per piece.
    PyRtRef out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(item_list); ++i) {
        PyObject *item = PyList_GET_ITEM(item_list, i);
        PyObject *name, *ib;
        if (UnpackItem(item, &name, &ib) < 0) return nullptr;
        Py_ssize_t at = sd::NonNestedFindBytes(ib, semi, nullptr);
        if (at == -1 && PyErr_Occurred()) return nullptr;
        if (at == -1) {
            if (out && PyList_Append(out.get(), item) < 0) return nullptr;
            continue;
        }
        if (!out) {
            out.reset(PyList_GetSlice(item_list, 0, i));
            if (!out) return nullptr;
        }
        PyRtRef hold_name(Py_NewRef(name));
        PyRtRef pieces(SplitInfos(ib));
        if (!pieces) return nullptr;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(pieces.get()); ++j) {
            PyRtRef pair(PyTuple_Pack(2, name, PyList_GET_ITEM(pieces.get(), j)));
            if (!pair || PyList_Append(out.get(), pair.get()) < 0) return nullptr;
        }
    }
    if (out && PyList_SetSlice(item_list, 0, PyList_GET_SIZE(item_list), out.get()) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Derived records

int AddDerivedFor(SS *s, PyObject *loc) {
    // WantDerivedInfo is called as a Python method, so its answer is reduced by truth value to 0
    // or 1, with -1 on error. The cache is held because the attribute read and the call can both
    // run Python code.
    Shared *sh = SharedOf(s->_fSharedObjects, "fInfoCache");
    if (!sh) return -1;
    PyRtRef cache(Py_NewRef(sh->fInfoCache));
    PyRtRef loc_cache(PyObject_GetAttr(cache.get(), PYRT_NAME("fLocCache")));
    PyRtRef r(loc_cache ? CallMethod(loc_cache.get(), "WantDerivedInfo", {loc}) : nullptr);
    if (!r) return -1;
    return PyObject_IsTrue(r.get());
}

// Gives a new reference to a scope record or to None; another kind of result is an error.
// DerivedInfo and AddInfoForNonlocal cast what they get to a record on the strength of that check,
// after testing for None.
PyObject *GetScopeRecord(SS *s, PyObject *loc, PyObject *scope_name) {
    sr::CInfoCache *cache = CacheOf(s->_fSharedObjects);
    if (!cache) return nullptr;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
    return familysupport::CheckInstanceOrNone(
        CacheTab(cache)->GetScopeRecord(cache, loc, scope_name, 1, Py_None, 0),
        sr::CScopeRecord_Type);
}

PyObject *DiskTimeUsed(SS *s, PyObject *loc) {
    sr::CInfoCache *cache = CacheOf(s->_fSharedObjects);
    if (!cache) return nullptr;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
    return CacheTab(cache)->GetDiskModTimeUsed(cache, loc, 1, 0);
}

// (None, existing) after the two refusal lines, called on the logger itself.
PyObject *Refuse(SS *s, PyObject *for_scope, PyObject *existing) {
    PyRtRef log(Py_NewRef(s->base._fLog));
    PyRtRef fmt(PyUnicode_FromString("Not adding more derived info for %r"));
    PyRtRef r(fmt ? PyObject_CallFunctionObjArgs(log.get(), fmt.get(), for_scope, nullptr)
                  : nullptr);
    if (!r) return nullptr;
    if (existing == Py_None) {
        PyRtRef text(PyUnicode_FromString("  existing is None"));
        r.reset(text ? PyObject_CallFunctionObjArgs(log.get(), text.get(), nullptr) : nullptr);
        if (!r) return nullptr;
    }
    // The None in first place says that nothing may be added to this scope. DerivedRecord hands it
    // on, and its callers then skip the target without raising an error.
    return PyTuple_Pack(2, Py_None, existing);
}

// What AddTimedScopes takes from one location object of the pairs: the disk
// time its records used. A set's pairs name a few location objects for many
// scopes, and each hash and time of a location runs Python code.
struct LocFacts {
    PyObject *loc;   // held by `held`
    PyObject *used;  // held by `held`; null until asked
    double when;
};

// Adds to `seen` {(loc, scope): disk time used} of each scope the context
// has seen, save module scopes when `skip_modules`; a file's time is asked
// once.
int AddTimedScopes(SS *s, is::CInferContext *c, PyObject *seen, PyObject *times,
                   bool skip_modules) {
    PyRtRef scopes(secondary::SeenSet(c));
    if (!scopes) return -1;
    if (scopes.get() == Py_None) return 0;
    if (!PyAnySet_Check(scopes.get())) return PyRt_RaiseExpected("set", scopes.get());
    PyRtRef held(PyList_New(0));
    if (!held) return -1;
    std::vector<LocFacts> facts;
    const Py_ssize_t size = PySet_GET_SIZE(scopes.get());
    Py_ssize_t pos = 0;
    PyObject *entry;
    Py_hash_t hash;
    int more;
    while ((more = secondary::NextSeenPair(scopes.get(), size, &pos, &entry, &hash)) > 0) {
        PyRtRef pair(Py_NewRef(entry));
        PyObject *loc = PyTuple_GET_ITEM(entry, 0), *scope = PyTuple_GET_ITEM(entry, 1);
        // A record keeps the scopes it read, not which of their names.
        if (sd::IsEntryRead(scope)) continue;
        size_t i = 0;
        while (i < facts.size() && facts[i].loc != loc) ++i;
        if (i == facts.size()) {
            if (PyList_Append(held.get(), loc) < 0) return -1;
            facts.push_back({loc, nullptr, 0.0});
        }
        if (skip_modules) {
            int module = sd::IsTopLevelModuleScope(scope);
            if (module < 0) return -1;
            if (module) continue;
        }
        if (!facts[i].used) {
            PyObject *t = PyDict_GetItemWithError(times, loc);
            PyRtRef used(t ? Py_NewRef(t) : nullptr);
            if (!used) {
                if (PyErr_Occurred()) return -1;
                used.reset(DiskTimeUsed(s, loc));
                if (!used || PyDict_SetItem(times, loc, used.get()) < 0) return -1;
            }
            double when = PyFloat_AsDouble(used.get());
            if (when == -1.0 && PyErr_Occurred()) return -1;
            if (PyList_Append(held.get(), used.get()) < 0) return -1;
            facts[i].used = used.get();
            facts[i].when = when;
        }
        // A file that is not there (the package of a directory without an
        // __init__.py, as a namespace package's or a script's `.`) gave
        // nothing: what the scan looked for there is kept as a miss, which a
        // file written there later redoes. Kept as read, it would make the
        // record one that is never written.
        if (facts[i].when == sr::kFileDoesNotExistMtime) continue;
        if (_PyDict_SetItem_KnownHash(seen, entry, facts[i].used, hash) < 0) return -1;
    }
    return more;
}

// {(loc, scope): disk time used} of the scanned scope and every scope the
// context has seen.
PyObject *ScopesSeen(SS *s, sr::CScopeRecord *prim, PyObject *ctx) {
    is::CInferContext *c = CtxOf(ctx);
    if (!c) return nullptr;
    PyRtRef seen(PyDict_New()), times(PyDict_New());
    if (!seen || !times) return nullptr;
    PyRtRef first_key(PyTuple_Pack(2, prim->loc, prim->for_scope));
    PyRtRef first(first_key ? DiskTimeUsed(s, prim->loc) : nullptr);
    if (!first || PyDict_SetItem(times.get(), prim->loc, first.get()) < 0 ||
        PyDict_SetItem(seen.get(), first_key.get(), first.get()) < 0 ||
        AddTimedScopes(s, c, seen.get(), times.get(), false) < 0)
        return nullptr;
    return seen.release();
}

}  // namespace

namespace secondary {

int MergeArgReads(SS *s, PyObject *derived_list, PyObject *args_ctx) {
    is::CInferContext *c = CtxOf(args_ctx);
    sr::CScopeRecord *prim = c ? Primary(s) : nullptr;
    if (!prim) return -1;
    PyRtRef hold_prim(Py_NewRef(s->fPrimaryInfo));
    // What an argument read that a derived record takes as a redo source: a
    // class or an instance scope, whose change redoes all of its scans. The
    // scanning file's and the callee's count too: a call elsewhere can change
    // what they hold without an edit of either file (`m3.c3(m2.k.a)` in m0,
    // where m3.c3 passes its parameter to m0.K(), whose __init__ sets `a`).
    // Module scopes stay with the name reads.
    PyRtRef kept(PyDict_New()), times(PyDict_New());
    if (!kept || !times || AddTimedScopes(s, c, kept.get(), times.get(), true) < 0) return -1;
    if (PyDict_GET_SIZE(kept.get()) == 0) return 0;
    PyRtRef list(PySequence_Fast(derived_list, "derived_list must be a sequence"));
    if (!list) return -1;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(list.get()); ++i) {
        PyObject *triple = PySequence_Fast_GET_ITEM(list.get(), i);
        if (!PyTuple_Check(triple) || PyTuple_GET_SIZE(triple) != 3)
            return PyRt_RaiseExpected("tuple", triple);
        PyRtRef rec(Py_NewRef(PyTuple_GET_ITEM(triple, 0)));
        sr::CScopeRecord *d = RecOf(rec.get(), "redo_sources");
        if (!d) return -1;
        if (!d->redo_sources || d->redo_sources == Py_None) {
            PyObject *fresh = PyDict_New();
            if (!fresh) return -1;
            Py_XSETREF(d->redo_sources, fresh);
        } else if (!PyDict_Check(d->redo_sources)) {
            return PyRt_RaiseExpected("dict", d->redo_sources);
        }
        if (PyDict_Update(d->redo_sources, kept.get()) < 0) return -1;
    }
    return 0;
}

namespace {

// (loc, function scope, what a call of it gave as read).
PyObject *ReturnRow(PyObject *cache, PyObject *loc, PyObject *read) {
    PyObject *fn = PyTuple_GET_ITEM(read, 0);
    PyRtRef seen(sr::ReturnReadSeen(cache, loc, fn));
    return seen ? PyTuple_Pack(3, loc, fn, seen.get()) : nullptr;
}

}  // namespace

int NotePassedReturns(SS *s, PyObject *ctx) {
    PyRtRef rows(OtherFilesRows(s, ctx, sd::IsReturnRead, ReturnRow));
    if (!rows || rows.get() == Py_None) return rows ? 0 : -1;
    sr::CInfoCache *cache = CacheOf(s->_fSharedObjects);
    if (!cache) return -1;
    PyRtRef scan_name(Py_NewRef(reinterpret_cast<Shared *>(s->_fSharedObjects)->fDerivedScanName));
    PyRtRef loc(Py_NewRef(s->base.fLocation)), scope(Py_NewRef(s->base.fScopeName));
    return CacheTab(cache)->NoteReturnReads(cache, loc.get(), scope.get(), scan_name.get(),
                                            rows.get(), 0);
}

}  // namespace secondary

namespace {

PyObject *DerivedInfo(SS *s, PyObject *for_scope, PyObject *ctx) {
    if (!PyObject_TypeCheck(for_scope, sd::CFullyScopedName_Type))
        return static_cast<PyObject *>(Missing(for_scope, sd::CFullyScopedName_Type, "loc"));
    PyRtRef hold(Py_NewRef(for_scope)), hold_prim(Py_NewRef(s->fPrimaryInfo));
    auto *fsn = reinterpret_cast<sd::CFullyScopedName *>(for_scope);
    sr::CScopeRecord *prim = Primary(s);
    if (!prim) return nullptr;
    if (PyRt_AssertionsEnabled()) {
        PyRtRef ensured(sd::EnsureScopeNameIndicies(fsn->scope_name));
        int eq = ensured ? Equal(ensured.get(), fsn->scope_name) : -1;
        if (eq < 0) return nullptr;
        if (!eq) return PyRt_RaiseAssertion(nullptr), nullptr;
        int want = AddDerivedFor(s, fsn->loc);
        if (want < 0) return nullptr;
        if (!want) {
            sr::CScopeRecordKey *key = KeyOf(prim);
            if (!key || (eq = Equal(fsn->loc, key->for_loc)) < 0) return nullptr;
            if (!eq) return PyRt_RaiseAssertion(nullptr), nullptr;
        }
    }
    PyRtRef full(sd::JoinTwoScopeNames(fsn->scope_name, fsn->name));
    PyRtRef dkey(full ? PyTuple_Pack(2, fsn->loc, full.get()) : nullptr);
    PyRtRef existing(dkey ? GetScopeRecord(s, fsn->loc, full.get()) : nullptr);
    if (!existing) return nullptr;
    if (existing.get() == Py_None) return Refuse(s, for_scope, Py_None);
    PyObject *merged = reinterpret_cast<sr::CScopeRecord *>(existing.get())->merged_keys;
    if (!merged || merged == Py_None) return PyRt_RaiseNoLen(Py_None), nullptr;
    Py_ssize_t nmerged = PyObject_Size(merged);
    if (nmerged < 0) return nullptr;
    if (nmerged >= sr::kMaxMergedRecords) {
        // A full target takes this scan's record only in the place of one
        // whose maker sorts after it (the cache drops that one as this one
        // is stored), so which records it keeps never follows the order the
        // scans ran in. A target at the limit that holds this scan's record
        // from an earlier run keeps it.
        Shared *sh = SharedOf(s->_fSharedObjects, "fDerivedScanName");
        PyRtRef own(sh ? sr::ScopeRecordKey(fsn->loc, full.get(), sh->fDerivedScanName, prim->loc,
                                            prim->for_scope)
                       : nullptr);
        int kept = own ? PySequence_Contains(merged, own.get()) : -1;
        if (kept < 0) return nullptr;
        if (!kept || nmerged > sr::kMaxMergedRecords) {
            PyRtRef beyond(sr::KeysBeyondMergeLimit(merged, own.get(), sh->fDerivedScanName));
            int out = beyond ? PySequence_Contains(beyond.get(), own.get()) : -1;
            if (out < 0) return nullptr;
            if (out) return Refuse(s, for_scope, existing.get());
        }
    }
    PyRtRef seen(ScopesSeen(s, prim, ctx));
    if (!seen) return nullptr;
    PyRtRef dict(Py_NewRef(s->fDerivedInfoDict));
    if (!PyDict_Check(dict.get())) return PyRt_RaiseExpected("dict", dict.get()), nullptr;
    PyObject *known = PyDict_GetItemWithError(dict.get(), dkey.get());
    if (known) {
        PyRtRef rec(Py_NewRef(known));
        if (!RecOf(rec.get(), "MergeScopesSeen")) return nullptr;
        PyRtRef r(CallMethod(rec.get(), "MergeScopesSeen", {seen.get()}));
        if (!r) return nullptr;
        return PyTuple_Pack(2, rec.get(), existing.get());
    }
    if (PyErr_Occurred()) return nullptr;
    int same = Equal(fsn->loc, prim->loc);
    if (same < 0) return nullptr;
    PyRtRef disk(same ? Py_NewRef(prim->disk_mtime) : DiskTimeUsed(s, fsn->loc));
    Shared *sh = SharedOf(s->_fSharedObjects, "fDerivedScanName");
    if (!disk || !sh) return nullptr;
    PyRtRef key(
        sr::ScopeRecordKey(fsn->loc, full.get(), sh->fDerivedScanName, prim->loc, prim->for_scope));
    PyRtRef empty(PyBytes_FromString(""));
    if (!key || !empty) return nullptr;
    PyRtRef rec(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(sr::CScopeRecord_Type),
                                             key.get(), empty.get(), disk.get(),
                                             prim->incomplete ? Py_True : Py_False, nullptr));
    if (!rec) return nullptr;
    PyRtRef r(CallMethod(rec.get(), "MergeScopesSeen", {seen.get()}));
    if (!r || PyDict_SetItem(dict.get(), dkey.get(), rec.get()) < 0) return nullptr;
    return PyTuple_Pack(2, rec.get(), existing.get());
}

// The derived record of a target scope, or None when refused (new reference).
PyObject *DerivedRecord(SS *s, PyObject *for_scope, PyObject *ctx) {
    // The call goes through the class table, so a replaced __DerivedInfo is used, and the shape of
    // its result is checked for that reason. The record needs a reference of its own because the
    // pair is released on return.
    PyRtRef pair(Vt(s)->__DerivedInfo(s, for_scope, ctx));
    if (!pair) return nullptr;
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2)
        return PyRt_RaiseExpected("tuple", pair.get()), nullptr;
    return Py_NewRef(PyTuple_GET_ITEM(pair.get(), 0));
}

PyObject *PrefixInfoBytes(SS *s, PyObject *ibytes, PyObject *derived) {
    sr::CScopeRecord *d = RecOf(derived, "loc");
    sr::CScopeRecord *prim = d ? Primary(s) : nullptr;
    if (!prim) return nullptr;
    if (!PyBytes_Check(ibytes)) return PyRt_RaiseExpected("bytes", ibytes), nullptr;
    PyRtRef hold_d(Py_NewRef(derived)), hold_p(Py_NewRef(s->fPrimaryInfo));
    PyObject *loc = Py_None, *scope = Py_None;
    int same = Equal(d->loc, prim->loc);
    if (same < 0) return nullptr;
    if (same) {
        int same_scope = Equal(d->for_scope, prim->for_scope);
        if (same_scope < 0) return nullptr;
        if (!same_scope) scope = prim->for_scope;
    } else {
        loc = prim->loc;
        scope = prim->for_scope;
    }
    if (!memchr(PyBytes_AS_STRING(ibytes), ';', PyBytes_GET_SIZE(ibytes)))
        return sd::PrefixWithLocationAndScope(ibytes, loc, scope);
    PyRtRef pieces(SplitInfos(ibytes));
    if (!pieces) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
        PyObject *p = sd::PrefixWithLocationAndScope(PyList_GET_ITEM(pieces.get(), i), loc, scope);
        if (!p) return nullptr;
        PyList_SetItem(pieces.get(), i, p);
    }
    PyObject *semi = sd::InfoSeparator();
    return semi ? _PyBytes_Join(semi, pieces.get()) : nullptr;
}

// Adds to what the name already holds in the derived record instead of replacing it, since several
// items and several infos of one item may land on the same name. The inst flag picks the table of
// instance attributes over the table of plain names.
PyObject *AddDerivedInfoForName(SS *s, PyObject *derived, int inst, PyObject *name,
                                PyObject *ibytes) {
    if (PyRt_AssertionsEnabled() && !PyUnicode_Check(name))
        return PyRt_RaiseAssertion(nullptr), nullptr;
    sr::CScopeRecord *d = RecOf(derived, "type_equivs");
    if (!d) return nullptr;
    PyRtRef hold(Py_NewRef(derived));
    // A record without instance attributes holds None for their table, so the dict is made when
    // the first one arrives. SaveDerivedInfoDict accepts both forms.
    if (inst && d->inst_type_equivs == Py_None) {
        PyObject *fresh = PyDict_New();
        if (!fresh) return nullptr;
        Py_SETREF(d->inst_type_equivs, fresh);
    }
    PyRtRef table(Py_NewRef(inst ? d->inst_type_equivs : d->type_equivs));
    if (!PyDict_Check(table.get())) return PyRt_RaiseExpected("dict", table.get()), nullptr;
    PyRtRef prefixed(Vt(s)->_PrefixInfoBytes(s, ibytes, derived));
    if (!prefixed) return nullptr;
    // The old value is looked up after the prefixing, so no borrowed reference is held across that
    // table call. A stored None counts as no value and is overwritten.
    PyObject *old = PyDict_GetItemWithError(table.get(), name);
    if (!old && PyErr_Occurred()) return nullptr;
    if (old && old != Py_None) {
        if (!PyBytes_Check(old)) return PyRt_RaiseExpected("bytes", old), nullptr;
        PyRtRef hold_old(Py_NewRef(old));
        prefixed.reset(sd::JoinInfoBytes(old, prefixed.get()));
        if (!prefixed) return nullptr;
    }
    if (PyDict_SetItem(table.get(), name, prefixed.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *ResolveInThisScope(SS *s, PyObject *expr_text, int reduce_resolved, PyObject *ctx) {
    is::CInferContext *c = CtxOf(ctx);
    sr::CScopeRecord *prim = c ? Primary(s) : nullptr;
    if (!prim) return nullptr;
    PyRtRef hold_ctx(Py_NewRef(ctx));
    PyRtRef term(sd::FullyScopedName(prim->loc, prim->for_scope, expr_text));
    PyRtRef resolved(term ? CoreResolve(s->_fSharedObjects, term.get(), ctx) : nullptr);
    if (!resolved) return nullptr;
    if (reduce_resolved) {
        ic::CInferenceCore *core = CoreOf(s->_fSharedObjects);
        if (!core) return nullptr;
        PyRtRef hold_core(Py_NewRef(reinterpret_cast<PyObject *>(core)));
        ic::CInferenceCore_ReduceResolved_opt opt = {3, 0, 0, ctx};
        resolved.reset(CoreTab(core)->ReduceResolved(core, resolved.get(), 0, &opt));
        if (!resolved) return nullptr;
        if (!PyAnySet_Check(resolved.get()))
            return PyRt_RaiseExpected("set", resolved.get()), nullptr;
    }
    // Cut by time, the values are partial on any try: the try is made again.
    if (c->abandoned) Py_RETURN_NONE;
    if (!c->fIncomplete || s->_fFinalTry) return resolved.release();
    // Incomplete for a reason every try meets alike (a star import not
    // found, a base class that does not resolve), the values stand as a
    // final try takes them: left out here, what a call passes would follow
    // whether its item was put off for another reason.
    int later = PutOff(ctx);
    if (later < 0) return nullptr;
    if (!later) return resolved.release();
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// global and nonlocal

PyObject *PlainEquivFor(PyObject *name) {
    // The info is the fixed spec followed by the name in UTF-8. It is written as the scanned scope
    // would read it; _AddDerivedInfoForName adds the prefix that leads back there.
    PyRtRef utf8(ut::AsUtf8(name, nullptr));
    if (!utf8) return nullptr;
    return PyBytes_FromFormat("%s%s", PyBytes_AS_STRING(*sd::kPlainEquivSpec),
                              PyBytes_AS_STRING(utf8.get()));
}

// Returns 1, 0 or -1 on error, so callers must test for a negative result before they use it as a
// flag. A text is judged by its length alone, without a comparison call.
int IsModuleScope(PyObject *scope) {
    if (PyUnicode_Check(scope)) return PyUnicode_GET_LENGTH(scope) == 0;
    return Equal(scope, *sd::kModuleScopeName);
}

is::CInferContext *SubContext(PyObject *parent_ctx, PyRtRef *out) {
    // The returned pointer is borrowed from the reference placed in out, so it stays valid only as
    // long as the caller keeps that. Null means an error is set.
    is::CInferContext *p = CtxOf(parent_ctx);
    if (!p) return nullptr;
    is::CInferContext_SubContext_opt opt = {0, 0};
    out->reset(p->vtab->SubContext(p, &opt));
    if (!*out) return nullptr;
    return CtxOf(out->get());
}

// A global or nonlocal item reads in a context of its own, as the other
// items do: its record holds what it read, not what the slice had read
// before it (which followed where the slices ended).
PyObject *AddInfoForGlobal(SS *s, PyObject *name, PyObject *parent_ctx) {
    sr::CScopeRecord *prim = Primary(s);
    sr::CScopeRecordKey *key = prim ? KeyOf(prim) : nullptr;
    if (!key) return nullptr;
    PyRtRef hold(Py_NewRef(s->fPrimaryInfo));
    int top = IsModuleScope(key->for_scope);
    if (top < 0) return nullptr;
    if (top) Py_RETURN_NONE;
    PyRtRef ctx;
    if (!SubContext(parent_ctx, &ctx)) return nullptr;
    PyRtRef target(reinterpret_cast<PyObject *>(
        sd::FullyScopedForScopeName(key->for_loc, *sd::kModuleScopeName)));
    PyRtRef derived(target ? DerivedRecord(s, target.get(), ctx.get()) : nullptr);
    if (!derived) return nullptr;
    if (derived.get() == Py_None) Py_RETURN_NONE;
    PyRtRef plain(PlainEquivFor(name));
    PyRtRef r(plain ? Vt(s)->_AddDerivedInfoForName(s, derived.get(), 0, name, plain.get())
                    : nullptr);
    if (!r) return nullptr;
    PyRtRef ib(sr::GetInfoBytes(prim, name, nullptr, 0));
    if (!ib) return nullptr;
    if (ib.get() == Py_None) Py_RETURN_NONE;
    PyRtRef pieces(SplitInfos(ib.get()));
    if (!pieces) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
        PyObject *p = PyList_GET_ITEM(pieces.get(), i);
        if (!StartsWith(p, ":n") && !StartsWith(p, ":H")) continue;
        r.reset(Vt(s)->_AddDerivedInfoForName(s, derived.get(), 0, name, p));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *AddInfoForNonlocal(SS *s, PyObject *name, PyObject *parent_ctx) {
    sr::CScopeRecord *prim = Primary(s);
    sr::CScopeRecordKey *key = prim ? KeyOf(prim) : nullptr;
    if (!key) return nullptr;
    PyRtRef hold(Py_NewRef(s->fPrimaryInfo));
    PyRtRef for_loc(Py_NewRef(key->for_loc));
    int top = IsModuleScope(key->for_scope);
    if (top < 0) return nullptr;
    if (top) Py_RETURN_NONE;
    PyRtRef ctx;
    if (!SubContext(parent_ctx, &ctx)) return nullptr;
    PyObject *set_prefix = *sd::kSetPrefix;
    PyRtRef scope(sd::ParentScopeName(key->for_scope));
    while (true) {
        if (!scope) return nullptr;
        if ((top = IsModuleScope(scope.get())) != 0) return top < 0 ? nullptr : Py_NewRef(Py_None);
        PyRtRef rec(GetScopeRecord(s, for_loc.get(), scope.get()));
        if (!rec) return nullptr;
        if (rec.get() != Py_None) {
            PyRtRef ib(sr::GetInfoBytes(reinterpret_cast<sr::CScopeRecord *>(rec.get()), name,
                                        nullptr, 0));
            if (!ib) return nullptr;
            if (ib.get() != Py_None) {
                Py_ssize_t at = sd::NonNestedFindBytes(ib.get(), set_prefix, nullptr);
                if (at == -1 && PyErr_Occurred()) return nullptr;
                if (at != -1) {
                    PyRtRef target(reinterpret_cast<PyObject *>(
                        sd::FullyScopedForScopeName(for_loc.get(), scope.get())));
                    PyRtRef derived(target ? DerivedRecord(s, target.get(), ctx.get()) : nullptr);
                    if (!derived) return nullptr;
                    if (derived.get() != Py_None) {
                        PyRtRef plain(PlainEquivFor(name));
                        PyRtRef r(plain ? Vt(s)->_AddDerivedInfoForName(s, derived.get(), 0, name,
                                                                        plain.get())
                                        : nullptr);
                        if (!r) return nullptr;
                    }
                    Py_RETURN_NONE;
                }
            }
        }
        scope.reset(sd::ParentScopeName(scope.get()));
    }
}

// ---------------------------------------------------------------------------
// Attribute sets and subscript targets

// Whether compound info bytes hold the self info: the name is the self
// parameter of the method whose record holds them. -1 on error.
int HoldsSelfInfo(PyObject *value) {
    // The match is exact: an info that starts with the two prefix bytes but goes on after them
    // does not count. Callers check that the value is bytes and hold a reference to it during the
    // split.
    PyRtRef infos(SplitInfos(value));
    if (!infos) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(infos.get()); ++i) {
        PyObject *info = PyList_GET_ITEM(infos.get(), i);
        if (PyBytes_Check(info) && PyBytes_GET_SIZE(info) == 2 &&
            memcmp(PyBytes_AS_STRING(info), PyBytes_AS_STRING(*sd::kSelfPrefix), 2) == 0)
            return 1;
    }
    return 0;
}

// The class scope whose instance a method's self name no longer is for
// `attr`: the self name `obj` bound by the method (its value holds the self
// info) when the primary scan left `attr` out of the instance table (the
// method rebound self first). None otherwise.
PyObject *RebindingSelfClass(SS *s, PyObject *obj, PyObject *attr) {
    sr::CScopeRecord *prim = Primary(s);
    if (!prim) return nullptr;
    PyRtRef hold(Py_NewRef(s->fPrimaryInfo));
    if (!PyDict_Check(prim->type_equivs)) Py_RETURN_NONE;
    PyObject *value = PyDict_GetItemWithError(prim->type_equivs, obj);
    if (!value || !PyBytes_Check(value)) return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
    // A record without instance attributes holds None for their table.
    int in_inst =
        PyDict_Check(prim->inst_type_equivs) ? PyDict_Contains(prim->inst_type_equivs, attr) : 0;
    // A nonzero result is either a failed lookup or an attribute found in the instance table. Once
    // found there, the name still stood for the instance and its class keeps the attribute.
    if (in_inst) return in_inst < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef held(Py_NewRef(value));
    int self_name = HoldsSelfInfo(value);
    if (self_name <= 0) return self_name < 0 ? nullptr : Py_NewRef(Py_None);
    // A method's scope stands directly inside its class, so the parent scope is the class.
    // ScanForSetAttr then drops the instance targets of just that class in the scanned file and
    // keeps the others.
    return sd::ParentScopeName(KeyOf(prim)->for_scope);
}

// How the builtins' class super is defined, whatever its index: its scope
// name is the name and the index separator, then the index.
constexpr char kSuperScopeNameHead[] = "super|";

// Whether `head`, read in the scanned scope, is the builtin super: its call
// in a method stands for the method's own receiver. -2 when the resolution
// was incomplete outside the final try, -1 on error.
int IsSuperCallee(SS *s, PyObject *head, PyObject *ctx) {
    // Every value the name resolves to has to pass three tests: it is a class, it comes from the
    // builtins, and its defined scope name has the right head. The first value that fails one
    // decides for 0, so a name that may be super or something else is not treated as super.
    PyRtRef resolved(Vt(s)->_ResolveInThisScope(s, head, 1, ctx));
    if (!resolved) return -1;
    if (resolved.get() == Py_None) return -2;
    // An empty set would run through the loop below without a failed test and be taken for super.
    if (PySet_GET_SIZE(resolved.get()) == 0) return 0;
    Shared *sh = SharedOf(s->_fSharedObjects, "fInfoCache");
    if (!sh) return -1;
    PyRtRef cache(Py_NewRef(sh->fInfoCache));
    PyRtRef loc_cache(PyObject_GetAttr(cache.get(), PYRT_NAME("fLocCache")));
    PyRtRef it(loc_cache ? PyObject_GetIter(resolved.get()) : nullptr);
    if (!it) return -1;
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef single(o);
        sd::CSingleResolvedInfo *r = SingleOf(o);
        if (!r) return -1;
        int cls = r->vtab->IsClass(r);
        if (cls <= 0) return cls;
        PyRtRef builtin(CallMethod(loc_cache.get(), "IsBuiltinLoc", {r->loc}));
        int t = builtin ? PyObject_IsTrue(builtin.get()) : -1;
        if (t <= 0) return t;
        PyRtRef defined(r->vtab->GetDefinedScopeName(r));
        if (!defined) return -1;
        if (!PyUnicode_Check(defined.get())) return 0;
        // Direction -1 makes this a test of the start of the name. "super|0" passes, while
        // "superb|0" fails because the separator is part of the head.
        Py_ssize_t is_super = PyUnicode_Tailmatch(defined.get(), PYRT_NAME(kSuperScopeNameHead), 0,
                                                  PY_SSIZE_T_MAX, -1);
        if (is_super <= 0) return is_super < 0 ? -1 : 0;
    }
    return PyErr_Occurred() ? -1 : 1;
}

// Whether the object text `text` of an attribute set in a method is the
// method's receiver as the engine reads it: its self name or a super() call,
// followed only by method calls, or a local name bound only to such values
// (at most `depth` names deep). The engine reads self in a base's method as
// an instance of that base, so such a value stands for the scanned method's
// class however the base names it. -2 when a resolution was incomplete
// outside the final try, -1 on error.
int ReachedThroughSelf(SS *s, PyObject *text, PyObject *ctx, int depth) {
    // For "self.clone()" the parts are the head, ".clone" and "()". The head holds the self info
    // and the rest is one method call, so the result is 1. "self.child" has no call after the
    // attribute and gives 0. For "super().make()" the first call belongs to super, so the checking
    // of method calls starts at part 2.
    sr::CScopeRecord *prim = Primary(s);
    if (!prim) return -1;
    PyRtRef hold(Py_NewRef(s->fPrimaryInfo));
    if (!PyDict_Check(prim->type_equivs)) return 0;
    PyRtRef parts(sd::SplitTrailers(text));
    if (!parts) return -1;
    if (parts.get() == Py_None) return 0;
    PyRtRef seq(PySequence_Fast(parts.get(), "trailers are not a sequence"));
    if (!seq) return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    if (n == 0) return 0;
    PyObject *head = PySequence_Fast_GET_ITEM(seq.get(), 0);
    if (!PyUnicode_Check(head)) return 0;
    PyObject *value = PyDict_GetItemWithError(prim->type_equivs, head);
    if (!value && PyErr_Occurred()) return -1;
    // The value is borrowed from the record's table, and the resolution of super below can run
    // code that changes the table; this reference keeps it alive.
    PyRtRef held(Py_XNewRef(value));
    Py_ssize_t next = 1;
    int through = value && PyBytes_Check(value) ? HoldsSelfInfo(value) : 0;
    PyObject *first = n >= 2 ? PySequence_Fast_GET_ITEM(seq.get(), 1) : nullptr;
    // Only a head that is called at once can be super(), so the costlier resolution is skipped for
    // other names.
    if (through == 0 && first && PyUnicode_Check(first) && PyUnicode_GET_LENGTH(first) > 0 &&
        PyUnicode_READ_CHAR(first, 0) == '(') {
        through = IsSuperCallee(s, head, ctx);
        next = 2;
    }
    if (through == 0 && value && PyBytes_Check(value) && depth > 0) {
        // A local name: every value it is bound to must be reached so.
        PyRtRef infos(SplitInfos(value));
        if (!infos) return -1;
        int seen = 0;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(infos.get()); ++i) {
            PyObject *info = PyList_GET_ITEM(infos.get(), i);
            // An empty or odd piece gives no proof of where the value came from, and one such
            // piece is enough to refuse the name.
            if (!PyBytes_Check(info) || PyBytes_GET_SIZE(info) == 0) return 0;
            if (PyBytes_AS_STRING(info)[0] == ':') {
                // Where the name is set and read says nothing of its value.
                char kind = KindOfInfo(info);
                if (kind == *sd::kSetKind || kind == *sd::kGetKind) continue;
                return 0;
            }
            PyRtRef expr(
                PyUnicode_DecodeUTF8(PyBytes_AS_STRING(info), PyBytes_GET_SIZE(info), nullptr));
            if (!expr) return -1;
            // A name may be bound to another local name, or to itself by way of others. The depth
            // goes down by one per name, so such a ring ends: at depth 0 only a self name or a
            // super() call still counts. A 0, -1 or -2 from any value is passed on at once.
            int t = ReachedThroughSelf(s, expr.get(), ctx, depth - 1);
            if (t <= 0) return t;
            seen = 1;
        }
        // A name whose infos only say that it is set or read leaves seen at 0, so it does not
        // count as the receiver.
        through = seen;
        // The start goes back to 1 so that a call directly on the local name is checked as well.
        // "x()" then has "()" where an attribute must stand and gives 0, since the result of
        // calling x is not x.
        next = 1;
    }
    if (through <= 0) return through;
    // Then method calls only: an attribute read is a value of its own.
    for (Py_ssize_t i = next; i < n; i += 2) {
        // Parts are taken two at a time, an attribute and its call. An attribute at the end
        // without a call, or one followed by a subscript, fails the test.
        PyObject *attr = PySequence_Fast_GET_ITEM(seq.get(), i);
        PyObject *call = i + 1 < n ? PySequence_Fast_GET_ITEM(seq.get(), i + 1) : nullptr;
        if (!call || !PyUnicode_Check(attr) || !PyUnicode_Check(call) ||
            PyUnicode_GET_LENGTH(attr) < 2 || PyUnicode_GET_LENGTH(call) < 2 ||
            PyUnicode_READ_CHAR(attr, 0) != '.' || PyUnicode_READ_CHAR(call, 0) != '(')
            return 0;
    }
    return 1;
}

// The class scope that an instance target of class `cls` in `loc` stands
// for: the scanned method's class when `cls` is a proper base of it and the
// object is reached through the method's receiver (`through`, worked out
// once on first need: -3 not yet); None to keep `cls`.
PyObject *ReceiverClass(SS *s, PyObject *obj, PyObject *loc, PyObject *cls, PyObject *ctx,
                        int *through) {
    // Suppose Sub derives from Base, clone is defined in Base, and a method of Sub sets an
    // attribute on self.clone(). The object resolves to an instance of Base, yet the real receiver
    // is a Sub. This returns Sub's scope name, so that the attribute lands on Sub and does not
    // spread to every other class built on Base.
    sr::CScopeRecord *prim = Primary(s);
    sr::CScopeRecordKey *key = prim ? KeyOf(prim) : nullptr;
    if (!key) return nullptr;
    PyRtRef hold(Py_NewRef(s->fPrimaryInfo));
    PyRtRef prim_loc(Py_NewRef(key->for_loc));
    PyRtRef own(sd::ParentScopeName(key->for_scope));
    if (!own) return nullptr;
    // A function at module level has no enclosing class, so there is no class to put in place of
    // the resolved one.
    if (!PyUnicode_Check(own.get()) || PyUnicode_GET_LENGTH(own.get()) == 0) Py_RETURN_NONE;
    // When the target already is the scanned method's class in the same file, nothing has to be
    // replaced. A class of the same name in another file goes on to the base class test.
    int same = PyObject_RichCompareBool(cls, own.get(), Py_EQ);
    if (same > 0) same = PyObject_RichCompareBool(loc, prim_loc.get(), Py_EQ);
    if (same) return same < 0 ? nullptr : Py_NewRef(Py_None);
    // The answer depends on the object text and not on the target, so the caller's loop shares one
    // result through the pointer. -2 returns None here like a plain no; the caller looks at the
    // shared value afterwards to put the item off.
    if (*through == -3) *through = ReachedThroughSelf(s, obj, ctx, 4);
    if (*through == -1) return nullptr;
    if (*through <= 0) Py_RETURN_NONE;
    // Only a method binds a self name; a function nested in one reads
    // super() to no receiver of its own.
    if (!PyDict_Check(prim->type_equivs)) Py_RETURN_NONE;
    // Looks through all names of the scanned scope until one holds the self info. The name in the
    // object text is no help here, because super() does not mention self.
    int method = 0;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (!method && PyDict_Next(prim->type_equivs, &pos, &k, &v)) {
        if (!PyBytes_Check(v)) continue;
        PyRtRef held(Py_NewRef(v));
        if ((method = HoldsSelfInfo(v)) < 0) return nullptr;
    }
    if (!method) Py_RETURN_NONE;
    // The attribute would land in the scanned file in place of the base's file, so that file must
    // want derived information too.
    int want = Vt(s)->_AddDerivedFor(s, prim_loc.get());
    if (want <= 0) return want < 0 ? nullptr : Py_NewRef(Py_None);
    Shared *sh = SharedOf(s->_fSharedObjects, "fTypingSupport");
    if (!sh) return nullptr;
    PyRtRef typing(Py_NewRef(sh->fTypingSupport));
    PyRtRef details(
        CallMethod(typing.get(), "GetClassDetailsByName", {prim_loc.get(), own.get(), ctx}));
    if (!details) return nullptr;
    if (details.get() == Py_None) Py_RETURN_NONE;
    // The replacement is made only for a real base class. An object reached through self that is
    // of an unrelated class keeps the class it resolved to.
    int base = ic::IsBaseClassOf(details.get(), loc, cls);
    if (base <= 0) return base < 0 ? nullptr : Py_NewRef(Py_None);
    return own.release();
}

int ScanForSetAttr(SS *s, PyObject *name, PyObject *, PyObject *parent_ctx) {
    PyObject *dot = PYRT_NAME(".");
    if (!dot) return -1;
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("unicode", name);
    if (PyRt_AssertionsEnabled()) {
        PyRtRef indexed(CallModuleFunc(SymbolDataModule(), "IsIndexedArgName", {name}));
        int t = indexed ? PyObject_IsTrue(indexed.get()) : -1;
        if (t < 0) return -1;
        if (t || PyUnicode_FindChar(name, '.', 0, PyUnicode_GET_LENGTH(name), 1) < 0)
            return PyRt_RaiseAssertion(nullptr);
    }
    PyRtRef parts(sd::NonNestedSplit(name, dot, nullptr));
    if (!parts) return -1;
    Py_ssize_t n = PyList_GET_SIZE(parts.get());
    if (n < 2) return 0;
    PyObject *attr = PyList_GET_ITEM(parts.get(), n - 1);
    PyRtRef single(CallModuleFunc(SymbolDataModule(), "IsSingleNameToken", {attr}));
    int t = single ? PyObject_IsTrue(single.get()) : -1;
    if (t <= 0) return t;
    PyRtRef head(PyList_GetSlice(parts.get(), 0, n - 1));
    PyRtRef obj(head ? PyUnicode_Join(dot, head.get()) : nullptr);
    PyRtRef ctx;
    if (!obj || !SubContext(parent_ctx, &ctx)) return -1;
    PyRtRef resolved(Vt(s)->_ResolveInThisScope(s, obj.get(), 1, ctx.get()));
    if (!resolved) return -1;
    if (resolved.get() == Py_None) return 1;
    PyRtRef not_own(n == 2 ? RebindingSelfClass(s, obj.get(), attr) : Py_NewRef(Py_None));
    if (!not_own) return -1;
    PyRtRef targets(PyList_New(0));
    PyRtRef it(targets ? PyObject_GetIter(resolved.get()) : nullptr);
    if (!it) return -1;
    while (PyObject *o = PyIter_Next(it.get())) {
        PyRtRef single_ref(o);
        sd::CSingleResolvedInfo *r = SingleOf(o);
        if (!r) return -1;
        int ok = r->vtab->IsInstance(r);
        if (ok == 0) ok = r->vtab->IsClass(r);
        if (ok == 0) ok = r->vtab->IsModule(r);
        if (ok < 0) return -1;
        if (!ok) continue;
        ok = Vt(s)->_AddDerivedFor(s, r->loc);
        if (ok < 0) return -1;
        if (ok && PyList_Append(targets.get(), o) < 0) return -1;
    }
    if (PyErr_Occurred()) return -1;
    if (PyList_GET_SIZE(targets.get()) == 0) return 0;
    sr::CScopeRecord *prim = Primary(s);
    if (!prim) return -1;
    PyRtRef hold_prim(Py_NewRef(s->fPrimaryInfo));
    if (!PyDict_Check(prim->type_equivs)) return 0;
    PyObject *value = PyDict_GetItemWithError(prim->type_equivs, name);
    if (!value) return PyErr_Occurred() ? -1 : 0;
    if (value == Py_None) return 0;
    PyRtRef hold_value(Py_NewRef(value));
    PyRtRef infos(SplitInfos(value));
    if (!infos) return -1;
    int through = -3;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(targets.get()); ++i) {
        auto *r = reinterpret_cast<sd::CSingleResolvedInfo *>(PyList_GET_ITEM(targets.get(), i));
        PyRtRef scope;
        PyRtRef target_loc(Py_NewRef(r->loc));
        int inst = r->vtab->IsInstance(r);
        if (inst < 0) return -1;
        if (inst) {
            PyRtRef cls(r->vtab->GetClassNameOfInstance(r));
            if (!cls) return -1;
            if (cls.get() == Py_None) continue;
            if (not_own.get() != Py_None) {
                int same = PyObject_RichCompareBool(cls.get(), not_own.get(), Py_EQ);
                if (same > 0) same = PyObject_RichCompareBool(r->loc, KeyOf(prim)->for_loc, Py_EQ);
                if (same < 0) return -1;
                if (same) continue;
            }
            PyRtRef receiver(ReceiverClass(s, obj.get(), r->loc, cls.get(), ctx.get(), &through));
            if (!receiver) return -1;
            if (through == -2) return 1;
            if (receiver.get() != Py_None) {
                target_loc.reset(Py_NewRef(KeyOf(prim)->for_loc));
                cls.reset(receiver.release());
            }
            scope.reset(sd::GetInstanceNameForClass(cls.get()));
        } else {
            int is_cls = r->vtab->IsClass(r);
            if (is_cls < 0) return -1;
            if (is_cls) {
                scope.reset(r->vtab->GetDefinedScopeName(r));
                if (scope && scope.get() == Py_None) continue;
            } else {
                scope.reset(Py_NewRef(*sd::kModuleScopeName));
            }
        }
        if (!scope) return -1;
        PyRtRef target(reinterpret_cast<PyObject *>(
            sd::FullyScopedForScopeName(target_loc.get(), scope.get())));
        PyRtRef derived(target ? DerivedRecord(s, target.get(), ctx.get()) : nullptr);
        if (!derived) return -1;
        if (derived.get() == Py_None) continue;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(infos.get()); ++j) {
            PyRtRef r2(Vt(s)->_AddDerivedInfoForName(s, derived.get(), inst, attr,
                                                     PyList_GET_ITEM(infos.get(), j)));
            if (!r2) return -1;
        }
    }
    return 0;
}

int ScanSubscriptTarget(SS *s, PyObject *name, PyObject *compound_ibytes, PyObject *parent_ctx) {
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("unicode", name);
    Py_ssize_t len = PyUnicode_GET_LENGTH(name);
    if (PyRt_AssertionsEnabled() && (len == 0 || PyUnicode_READ_CHAR(name, len - 1) != ']'))
        return PyRt_RaiseAssertion(nullptr);
    PyRtRef parts, sub;
    Py_ssize_t n = TrailerParts(name, &parts, &sub);
    if (n <= 0) return n < 0 ? -1 : 0;
    Py_ssize_t slen = PyUnicode_GET_LENGTH(sub.get());
    if (slen < 3 || PyUnicode_READ_CHAR(sub.get(), 0) != '[' ||
        PyUnicode_READ_CHAR(sub.get(), slen - 1) != ']')
        return 0;
    if (n > 2) return 0;
    sr::CScopeRecord *prim = Primary(s);
    if (!prim) return -1;
    PyRtRef prim_loc(Py_NewRef(prim->loc));
    int want = Vt(s)->_AddDerivedFor(s, prim_loc.get());
    if (want <= 0) return want;
    PyObject *colon = PYRT_NAME(":");
    if (!colon) return -1;
    sd::OptFind range = {2, 1, slen - 1, 0};
    Py_ssize_t at = sd::NonNestedFind(sub.get(), colon, &range);
    if (at == -1 && PyErr_Occurred()) return -1;
    if (at != -1) return 0;
    PyRtRef ctx;
    if (!SubContext(parent_ctx, &ctx)) return -1;
    is::CInferContext *c = CtxOf(ctx.get());
    PyRtRef var(PySequence_GetItem(parts.get(), 0));
    PyRtRef resolved(var ? Vt(s)->_ResolveInThisScope(s, var.get(), 1, ctx.get()) : nullptr);
    if (!resolved) return -1;
    if (resolved.get() == Py_None) return 1;
    Shared *sh = SharedOf(s->_fSharedObjects, "fTypingSupport");
    if (!sh) return -1;
    PyRtRef typing(Py_NewRef(sh->fTypingSupport));
    PyRtRef details(
        CallMethod(typing.get(), "GetClassDetailsForInstance", {resolved.get(), ctx.get()}));
    if (!details) return -1;
    if (details.get() == Py_None) return c->vtab->OutOfTime(c);
    PyRtRef setitem(PyUnicode_FromFormat("%U.__setitem__", var.get()));
    PyRtRef methods(setitem ? Vt(s)->_ResolveInThisScope(s, setitem.get(), 0, ctx.get()) : nullptr);
    if (!methods) return -1;
    if (methods.get() == Py_None) return 1;
    if (PySet_GET_SIZE(methods.get()) == 0) return 0;
    PyRtRef tv_list(Vt(s)->_GetTypevarMethodList(s, methods.get(), ctx.get()));
    if (!tv_list) return -1;
    Py_ssize_t ntv = PyObject_Size(tv_list.get());
    if (ntv <= 0) return ntv < 0 ? -1 : 0;
    PyRtRef index(PyUnicode_Substring(sub.get(), 1, slen - 1));
    PyRtRef index_ib(index ? Vt(s)->_GetInfoBytesForResolvedArgText(s, index.get(), ctx.get())
                           : nullptr);
    if (!index_ib) return -1;
    if (index_ib.get() == Py_None) return 1;
    PyRtRef args(PyList_New(2));
    if (!args) return -1;
    PyList_SET_ITEM(args.get(), 0, Py_NewRef(index_ib.get()));
    PyList_SET_ITEM(args.get(), 1, Py_NewRef(compound_ibytes));
    PyRtRef it(PyObject_GetIter(methods.get()));
    if (!it) return -1;
    while (PyObject *m = PyIter_Next(it.get())) {
        PyRtRef mref(m);
        if (Vt(s)->_ProcessSingleCalledTypevarMethod(s, var.get(), details.get(), m, args.get(),
                                                     ctx.get()) < 0)
            return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Scan and the final save

// How deep the subscripts of a derived value may nest. A value passed
// round a cycle of calls (a function that passes what it is given, wrapped
// in a tuple, to a call that reaches it again) would nest one level more at
// every pass; cut at a fixed depth, with the members of a union each kept
// once, the values of a scan form a finite set, so the scans that feed each
// other settle.
constexpr int kMaxSubscriptDepth = 4;

// Appends `text` (bytes) to `out` with the subscripts that stand deeper than
// kMaxSubscriptDepth dropped and the members of a union each kept once, in
// sorted order (the order of the calls that made them is no part of their
// meaning); `depth` is the number of subscripts `text` stands in.
static int AppendCut(PyObject *text, int depth, std::string *out) {
    const char *p = PyBytes_AS_STRING(text);
    Py_ssize_t n = PyBytes_GET_SIZE(text), m = 0;
    for (;;) {
        // m marks the start of the text not yet copied. Each round finds the next subscript from
        // there, copies what stands before it and handles it; the append after the loop copies the
        // tail. -2 is an error, another negative number means that no subscript is left.
        Py_ssize_t pos = sd::FindSubscript(text, m);
        if (pos == -2) return -1;
        if (pos < 0) break;
        PyRtRef split(sd::SplitSubscriptItems(text, pos));
        if (!split) return -1;
        // A subscript not closed stands as it is, with the rest of the text.
        if (split.get() == Py_None) break;
        Py_ssize_t after = PyLong_AsSsize_t(PyTuple_GET_ITEM(split.get(), 1));
        if (after < 0) return -1;
        out->append(p + m, static_cast<size_t>(pos - m));
        m = after;
        // m already points behind the subscript, so going on here drops it. In "a[b[c[d[e[f]]]]]"
        // the text "e[f]" stands in four subscripts, which makes depth 4; 4 + 1 is over the limit,
        // "[f]" goes and the whole becomes "a[b[c[d[e]]]]".
        if (depth + 1 > kMaxSubscriptDepth) continue;
        int is_union = sd::IsTypingUnionSubscript(text, pos);
        if (is_union < 0) return -1;
        PyObject *items = PyTuple_GET_ITEM(split.get(), 0);
        std::vector<std::string> cut(static_cast<size_t>(PyList_GET_SIZE(items)));
        for (size_t k = 0; k < cut.size(); ++k) {
            if (AppendCut(PyList_GET_ITEM(items, static_cast<Py_ssize_t>(k)), depth + 1, &cut[k]) <
                0)
                return -1;
            // A union's members are joined with ", " below.
            if (is_union) cut[k].erase(0, std::min(cut[k].find_first_not_of(' '), cut[k].size()));
        }
        // Members are compared after their own subscripts were cut, so two that differed only
        // below the limit merge. "[str, int, str]" on a union becomes "[int, str]". Other
        // subscripts keep their order, repeats and spacing, because there the position has a
        // meaning.
        if (is_union) {
            std::sort(cut.begin(), cut.end());
            cut.erase(std::unique(cut.begin(), cut.end()), cut.end());
        }
        out->push_back('[');
        for (size_t k = 0; k < cut.size(); ++k) {
            if (k) out->append(is_union ? ", " : ",");
            out->append(cut[k]);
        }
        out->push_back(']');
    }
    out->append(p + m, static_cast<size_t>(n - m));
    return 0;
}

// `ibytes` with its deep subscripts cut and its union members kept once;
// the same object when that changes nothing.
static PyObject *CutDeepSubscripts(PyObject *ibytes) {
    if (!PyBytes_Check(ibytes)) return PyRt_RaiseExpected("bytes", ibytes), nullptr;
    Py_ssize_t first = sd::FindSubscript(ibytes, 0);
    if (first == -2) return nullptr;
    // A value without a subscript is returned at once, so the common short infos are not copied.
    if (first < 0) return Py_NewRef(ibytes);
    std::string out;
    int rc;
    // The string and vector work in AppendCut can throw, for example when memory runs out. The
    // guard keeps a C++ exception from passing through the Python frames above.
    PYRT_CPP_GUARD_BEGIN
    rc = AppendCut(ibytes, 0, &out);
    PYRT_CPP_GUARD_END(nullptr)
    if (rc < 0) return nullptr;
    const char *p = PyBytes_AS_STRING(ibytes);
    Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
    // Equal bytes return the object that came in, because CutDeepSubscriptsOf tells an unchanged
    // value by identity.
    if (static_cast<Py_ssize_t>(out.size()) == n && memcmp(out.data(), p, out.size()) == 0)
        return Py_NewRef(ibytes);
    return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// Cuts the deep subscripts of every value of a record's table (a dict or None).
static int CutDeepSubscriptsOf(PyObject *table) {
    if (table == Py_None) return 0;
    if (!PyDict_Check(table)) return PyRt_RaiseExpected("dict", table);
    PyRtRef items(PyDict_Items(table));
    if (!items) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        PyObject *value = PyTuple_GET_ITEM(item, 1);
        PyRtRef cut(CutDeepSubscripts(value));
        if (!cut) return -1;
        if (cut.get() == value) continue;
        // Infos that differed below the cut are one now: each is kept once.
        PyObject *semi = sd::InfoSeparator();
        if (!semi) return -1;
        PyRtRef infos(SplitInfos(cut.get()));
        PyRtRef seen(infos ? PySet_New(nullptr) : nullptr);
        PyRtRef once(seen ? PyList_New(0) : nullptr);
        if (!once) return -1;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(infos.get()); ++j) {
            PyObject *info = PyList_GET_ITEM(infos.get(), j);
            int had = PySet_Contains(seen.get(), info);
            if (had < 0) return -1;
            if (!had && (PySet_Add(seen.get(), info) < 0 || PyList_Append(once.get(), info) < 0))
                return -1;
        }
        PyRtRef joined(_PyBytes_Join(semi, once.get()));
        if (!joined || PyDict_SetItem(table, PyTuple_GET_ITEM(item, 0), joined.get()) < 0)
            return -1;
    }
    return 0;
}

// Completes the scan: the gathered records are cut and finished, the scan's reads and misses are
// noted, the records are stored, and the scan is reported as finished. ScanItems calls it once no
// item is left, after the last context's reads were added.
PyObject *SaveDerivedInfoDict(SS *s) {
    PyRtRef dict(Py_NewRef(s->fDerivedInfoDict));
    if (!PyDict_Check(dict.get())) return PyRt_RaiseExpected("dict", dict.get()), nullptr;
    PyRtRef list(PyList_New(0));
    if (!list) return nullptr;
    Py_ssize_t pos = 0, size = PyDict_GET_SIZE(dict.get());
    PyObject *k, *v;
    while (PyDict_Next(dict.get(), &pos, &k, &v)) {
        sr::CScopeRecord *rec = RecOf(v, "type_equivs");
        if (!rec) return nullptr;
        PyRtRef hold(Py_NewRef(v));
        // A record can be made by DerivedInfo and still receive nothing. Such a record is left out
        // of the list; an instance table that is None counts as empty like an empty dict.
        bool empty =
            (!PyDict_Check(rec->type_equivs) || PyDict_GET_SIZE(rec->type_equivs) == 0) &&
            (rec->inst_type_equivs == Py_None ||
             (PyDict_Check(rec->inst_type_equivs) && PyDict_GET_SIZE(rec->inst_type_equivs) == 0));
        if (!empty) {
            // The cutting comes before FinishedBuilding, which ends the phase in which the tables
            // are changed here.
            if (CutDeepSubscriptsOf(rec->type_equivs) < 0 ||
                CutDeepSubscriptsOf(rec->inst_type_equivs) < 0 ||
                rec->vtab->FinishedBuilding(rec) < 0 || PyList_Append(list.get(), v) < 0)
                return nullptr;
        }
        // The calls above can run other code, and PyDict_Next must not go on over a dict that has
        // gained or lost keys. The size is compared after each record, and a change raises the
        // error Python gives for a changed dict.
        if (PyDict_GET_SIZE(dict.get()) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return nullptr;
        }
    }
    sr::CInfoCache *cache = CacheOf(s->_fSharedObjects);
    if (!cache) return nullptr;
    PyRtRef hold_cache(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
    PyRtRef scan_name(Py_NewRef(reinterpret_cast<Shared *>(s->_fSharedObjects)->fDerivedScanName));
    PyRtRef loc(Py_NewRef(s->base.fLocation)), scope(Py_NewRef(s->base.fScopeName));
    // Noted before the records are stored: a change they make to a scope this
    // scan read asks for every scan that read it, this one too.
    if (s->_fScopesRead && s->_fScopesRead != Py_None) {
        PyRtRef read(Py_NewRef(s->_fScopesRead));
        if (CacheTab(cache)->NoteScanReads(cache, loc.get(), scope.get(), scan_name.get(),
                                           read.get(), 0) < 0)
            return nullptr;
    }
    // Names that were looked for and not found are noted as well, with the scopes they were missed
    // in. A scan without misses makes no call.
    if (s->_fNamesMissed && PySet_Check(s->_fNamesMissed) && PySet_GET_SIZE(s->_fNamesMissed)) {
        PyRtRef missed(Py_NewRef(s->_fNamesMissed));
        if (CacheTab(cache)->NoteScanMisses(cache, loc.get(), scope.get(), scan_name.get(),
                                            missed.get(), 0) < 0)
            return nullptr;
    }
    // Also when it made nothing: what it made before, in this file or in
    // another, goes.
    PyRtRef added(CacheTab(cache)->AddScopeRecordListForSingleScan(
        cache, loc.get(), scope.get(), scan_name.get(), list.get(), 1, 0));
    if (!added) return nullptr;
    if (!PyUnicode_Check(scan_name.get()))
        return PyRt_RaiseExpected("unicode", scan_name.get()), nullptr;
    // Finishing and trimming come after the records are stored. Trim is the last step, once this
    // scan has nothing more to add.
    PyRtRef r(
        CacheTab(cache)->FinishedWithScans(cache, loc.get(), scope.get(), scan_name.get(), 0));
    if (!r) return nullptr;
    r.reset(CacheTab(cache)->Trim(cache, 0));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

// The scan's first slice tells the cache it starts; every slice adds what
// its context read to the scan's reads.
static int StartReads(SS *s) {
    // A set in _fScopesRead doubles as the mark that the scan has started: later slices return
    // here, and ScanStarted is not called again for them. AddReads and SaveDerivedInfoDict use the
    // same set.
    if (s->_fScopesRead && s->_fScopesRead != Py_None) return 0;
    PyRtRef read(PySet_New(nullptr));
    if (!read) return -1;
    SetField(&s->_fScopesRead, read.get());
    sr::CInfoCache *cache = CacheOf(s->_fSharedObjects);
    if (!cache) return -1;
    PyRtRef hold_cache(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
    PyRtRef scan_name(Py_NewRef(reinterpret_cast<Shared *>(s->_fSharedObjects)->fDerivedScanName));
    PyRtRef loc(Py_NewRef(s->base.fLocation)), scope(Py_NewRef(s->base.fScopeName));
    return CacheTab(cache)->ScanStarted(cache, loc.get(), scope.get(), scan_name.get(), 0);
}
// Must run on each regular way out of ScanItems, because the context is made anew for every slice
// and what it has read would be lost with it. SaveDerivedInfoDict later hands the collected reads
// and misses to the cache.
static int AddReads(SS *s, PyObject *ctx) {
    is::CInferContext *c = CtxOf(ctx);
    if (!c) return -1;
    if (c->fNamesMissed && PyAnySet_Check(c->fNamesMissed)) {
        // The misses are copied to a list before they are walked, so a change to the context's set
        // meanwhile does no harm. Each one must be a tuple of three.
        PyRtRef missed(PySequence_List(c->fNamesMissed));
        if (!missed) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(missed.get()); ++i) {
            PyObject *m = PyList_GET_ITEM(missed.get(), i);
            if (!PyTuple_Check(m) || PyTuple_GET_SIZE(m) != 3)
                return PyRt_RaiseExpected("(location, scope, name)", m);
            if (NoteMissed(s, PyTuple_GET_ITEM(m, 0), PyTuple_GET_ITEM(m, 1),
                           PyTuple_GET_ITEM(m, 2)) < 0)
                return -1;
        }
    }
    PyObject *seen = c->fScopesSeen;
    if (!seen || seen == Py_None) return 0;
    if (!PySet_Check(s->_fScopesRead)) return PyRt_RaiseExpected("set", s->_fScopesRead);
    PyRtRef hold(Py_NewRef(seen));
    return _PySet_Update(s->_fScopesRead, seen);
}

// Past this many doublings a retry's budget (days) is no bound at all.
constexpr int kMaxBudgetDoublings = 20;

// The walk of one Scan call between its log lines. The slice's end cuts an
// item's try short, but what a scan stores must not follow where the slice
// ended: a try cut by time stores nothing, and its item is tried again at
// the start of the next call as the same try, bounded by the context's own
// budget rather than by the slice. What makes a try final is a put-off the
// analysis meets (a scope not scanned yet), never the clock.
PyObject *ScanItems(SS *s, double end_time) {
    ic::CInferenceCore *core = CoreOf(s->_fSharedObjects);
    if (!core) return nullptr;
    PyRtRef hold_core(Py_NewRef(reinterpret_cast<PyObject *>(core)));
    const int retry_uncut = s->_fInterruptedItem != Py_None && s->_fCutByTime;
    // A retry has the context's own budget, twice the last one when time
    // cut the last retry short too: a try that cannot end within the budget
    // (a loaded machine, a long chain of calls) was tried again for ever,
    // and the analysis never ended.
    double try_end = end_time;
    if (retry_uncut) {
        double now = qo::GetNowTime();
        if (now == -1.0 && PyErr_Occurred()) return nullptr;
        int doublings = std::clamp(s->_fCutTries - 1, 0, kMaxBudgetDoublings);
        try_end = now + std::ldexp(*is::kMaxInferenceTime, doublings);
    }
    ic::CInferenceCore_NewContext_opt opt = {2, try_end, 1, nullptr};
    PyRtRef ctx(CoreTab(core)->NewContext(core, 0, &opt));
    if (!ctx) return nullptr;
    if (!PyObject_TypeCheck(ctx.get(), is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(ctx.get(), is::CInferContext_Type), nullptr;
    auto *root = reinterpret_cast<is::CInferContext *>(ctx.get());
    // The lookup's cut on the terms a chain looks for in turn keeps a
    // request quick, but where it falls depends on which terms earlier work
    // left resolved: a scan cut there would make records that follow the
    // order of the analysis, and a rerun given more could find less. A scan
    // looks each chain to its end; its slice's time still bounds it, and a
    // term met again on its own chain still ends the chain.
    root->fMaxTermsToLookFor = INT32_MAX;
    if (StartReads(s) < 0) return nullptr;
    const int scan_calls = reinterpret_cast<Shared *>(s->_fSharedObjects)->fScanFunctionCalls;
    PyObject *dot = PYRT_NAME(".");
    if (!dot) return nullptr;
    int cheap = 0;
    while (true) {
        if (!PyList_Check(s->_fItemsToScan))
            return PyRt_RaiseExpected("list", s->_fItemsToScan), nullptr;
        // An item cut off by the last slice gets its final try even when it
        // was the last one of the list.
        if (PyList_GET_SIZE(s->_fItemsToScan) == 0 && s->_fInterruptedItem == Py_None) {
            if (AddReads(s, ctx.get()) < 0) return nullptr;
            PyRtRef r(Vt(s)->_SaveDerivedInfoDict(s));
            if (!r) return nullptr;
            r.reset(Vt(s)->base._SetScanState(&s->base, gScanStates[2], 0));
            if (!r) return nullptr;
            return Py_NewRef(gScanStates[2]);
        }
        PyRtRef pair;
        if (s->_fInterruptedItem == Py_None) {
            pair.reset(PopLast(s->_fItemsToScan));
            s->_fFinalTry = 0;
            s->_fCutTries = 0;
            // The items after an uncut retry are bounded by the slice again.
            root->end_time = end_time;
        } else {
            pair.reset(s->_fInterruptedItem);
            s->_fInterruptedItem = Py_NewRef(Py_None);
            if (!s->_fCutByTime) s->_fFinalTry = 1;
            s->_fCutByTime = 0;
        }
        PyObject *name, *ib;
        if (UnpackItem(pair.get(), &name, &ib) < 0) return nullptr;
        if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("unicode", name), nullptr;
        char kind = KindOfInfo(ib);
        if (kind == *sd::kGlobalKind || kind == *sd::kNonlocalKind) {
            PyRtRef r(kind == *sd::kGlobalKind ? Vt(s)->_AddInfoForGlobal(s, name, ctx.get())
                                               : Vt(s)->_AddInfoForNonlocal(s, name, ctx.get()));
            if (!r) return nullptr;
        }
        int did_work = 0, cut = 0;
        if (kind == *sd::kCalledKind && scan_calls) {
            did_work = 1;
            if ((cut = Vt(s)->_ScanCalledName(s, name, ib, ctx.get())) < 0) return nullptr;
        }
        if (!cut && kind == *sd::kSetKind) {
            Py_ssize_t at = sd::NonNestedFind(name, dot, nullptr);
            if (at == -1 && PyErr_Occurred()) return nullptr;
            if (at != -1) {
                did_work = 1;
                if ((cut = Vt(s)->_ScanForSetAttr(s, name, ib, ctx.get())) < 0) return nullptr;
            }
        }
        if (!cut && scan_calls) {
            Py_ssize_t n = PyUnicode_GET_LENGTH(name);
            if (n >= 1 && PyUnicode_READ_CHAR(name, n - 1) == ']' &&
                !(n >= 2 && PyUnicode_READ_CHAR(name, n - 2) == '[')) {
                did_work = 1;
                if ((cut = Vt(s)->_ScanSubscriptTarget(s, name, ib, ctx.get())) < 0) return nullptr;
            }
        }
        if (!cut && !root->abandoned) {
            if (!did_work && cheap <= 49) {
                ++cheap;
                continue;
            }
            if (qo::GetNowTime() < end_time) {
                cheap = 0;
                continue;
            }
            // Done with this item: the next call goes on with the rest.
            if (AddReads(s, ctx.get()) < 0) return nullptr;
            return Py_NewRef(gScanStates[3]);
        }
        // Cut by time, the try is made again as it was; put off, its item
        // gets one final try. A final try is not put off again.
        if (root->abandoned) {
            SetField(&s->_fInterruptedItem, pair.get());
            s->_fCutByTime = 1;
            ++s->_fCutTries;
        } else if (!s->_fFinalTry) {
            SetField(&s->_fInterruptedItem, pair.get());
        }
        if (AddReads(s, ctx.get()) < 0) return nullptr;
        return Py_NewRef(gScanStates[3]);
    }
}

// Runs one slice and returns state 2 when the scan is complete or state 3 when it should be called
// again. The scanner holds a reference to itself meanwhile, as loggers and signal handlers may
// drop the last other one.
PyObject *Scan(CScanner *scanner, double end_time, int) {
    SS *s = reinterpret_cast<SS *>(scanner);
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(s)));
    // Code run during a slice, such as a logger or a signal handler, may call Scan again. The
    // inner call must not touch the item list, so it reports unfinished work and leaves the outer
    // call to go on.
    if (s->base._fScanCalled) {
        if (Log(s, 1, "CSingleScopeSecondaryScanner Scan called recursively") < 0) return nullptr;
        return Py_NewRef(gScanStates[3]);
    }
    s->base._fScanCalled = 1;
    // The flag is cleared on this early way out too; left set, it would make every later call look
    // recursive.
    if (Log(s, 3, "Entering CSingleScopeSecondaryScanner.Scan call") < 0) {
        s->base._fScanCalled = 0;
        return nullptr;
    }
    PyObject *result = ScanItems(s, end_time);
    s->base._fScanCalled = 0;
    PyObject *et, *ev, *tb;
    // The leaving line is logged after a failed slice as well, and Python code must not be called
    // with an error pending. The error is set aside and put back afterwards; it wins over a
    // failure of the log call, which is cleared.
    PyErr_Fetch(&et, &ev, &tb);
    int rc = Log(s, 3, "Leaving CSingleScopeSecondaryScanner.Scan call");
    if (et) {
        if (rc < 0) PyRt_ClearError();
        PyErr_Restore(et, ev, tb);
        Py_XDECREF(result);
        return nullptr;
    }
    // With no earlier error, a failed log line fails the whole call, and the state that would have
    // been returned is released.
    if (rc < 0) Py_CLEAR(result);
    return result;
}

// ---------------------------------------------------------------------------
// Construction

int Scanner_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "primary_info", "log", "shared_objects", "ana_mgr",
                 "scanning_whole_file");
    PyObject *a[5];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyObject *primary = a[0], *log = a[1];
    PyObject *shared_arg = a[2] ? a[2] : Py_None, *ana_mgr = a[3] ? a[3] : Py_None;
    if (!PyRt_ArgTypeTest(primary, sr::CScopeRecord_Type, true, "primary_info", false) ||
        !PyRt_ArgTypeTest(shared_arg, _CSharedObjectsForSecondaryScanners_Type, true,
                          "shared_objects", false))
        return -1;
    PyRtRef shared(Py_NewRef(shared_arg));
    if (shared.get() == Py_None) {
        shared.reset(PyObject_CallOneArg(
            reinterpret_cast<PyObject *>(_CSharedObjectsForSecondaryScanners_Type), ana_mgr));
        if (!shared) return -1;
    }
    if (primary == Py_None) return Missing(Py_None, sr::CScopeRecord_Type, "key"), -1;
    auto *rec = reinterpret_cast<sr::CScopeRecord *>(primary);
    if (!rec->key || rec->key == Py_None)
        return Missing(Py_None, sr::CScopeRecord_Type, "for_loc"), -1;
    sr::CScopeRecordKey *key = KeyOf(rec);
    if (!key) return -1;
    {
        PyRtRef base_args(PyTuple_Pack(4, key->for_loc, key->for_scope,
                                       reinterpret_cast<Shared *>(shared.get())->fDerivedScanName,
                                       log));
        if (!base_args || _CScannerBase_Type_obj.tp_init(o, base_args.get(), nullptr) < 0)
            return -1;
    }
    SS *s = reinterpret_cast<SS *>(o);
    SetField(&s->fPrimaryInfo, primary);
    SetField(&s->_fSharedObjects, shared.get());
    int whole = 0;
    if (a[4] && familysupport::FlagFromPython(a[4], &whole) < 0) return -1;
    s->_fScanningWholeFile = whole;
    PyRtRef dict(PyDict_New());
    if (!dict) return -1;
    SetField(&s->fDerivedInfoDict, dict.get());
    s->_fFinalTry = s->_fCutByTime = s->_fCutTries = 0;
    SetField(&s->_fInterruptedItem, Py_None);
    if (rec->type_equivs == Py_None || !rec->type_equivs) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'items'");
        return -1;
    }
    PyRtRef items(PyMapping_Items(rec->type_equivs));
    if (!items) return -1;
    SetField(&s->_fItemsToScan, items.get());
    PyRtRef r(Vt(s)->ExpandInfoPairList(s, s->_fItemsToScan));
    return r ? 0 : -1;
}

// ---------------------------------------------------------------------------
// The Python forms: flags and floats converted first, then the kinds
// checked, then the class's own operation.

inline SS *S(PyObject *o) {
    return reinterpret_cast<SS *>(o);
}
// These checks let None through, as the operations themselves test what they need: ScanForSetAttr,
// for one, raises its own error for a name that is not text.
inline bool Text(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PyUnicode_Type, true, name, true);
}
inline bool BytesArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PyBytes_Type, true, name, true);
}
inline bool SetArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PySet_Type, true, name, true);
}
inline bool ListArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PyList_Type, true, name, true);
}
inline bool Ctx(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, is::CInferContext_Type, true, name, false);
}
inline bool Fsn(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, sd::CFullyScopedName_Type, true, name, false);
}
inline bool Single(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, sd::CSingleResolvedInfo_Type, true, name, false);
}
inline bool Record(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, sr::CScopeRecord_Type, true, name, false);
}

// Calls this class's Scan directly and not through the table, so a Python subclass that overrides
// Scan can call the base method and reach the native walk.
PyObject *py_Scan(PyObject *self, PyObject *const *a) {
    double t;
    if (familysupport::DoubleFromPython(a[0], &t) < 0) return nullptr;
    return Scan(reinterpret_cast<CScanner *>(self), t, 1);
}
PyObject *py_ExpandInfoPairList(PyObject *self, PyObject *const *a) {
    if (!ListArg(a[0], "item_list")) return nullptr;
    // Unlike Scan, this and the forms below go through the class table, so a replaced entry is
    // honoured for Python callers just as for native ones.
    return Vt(S(self))->ExpandInfoPairList(S(self), a[0]);
}
PyObject *py_AddDerivedFor(PyObject *self, PyObject *const *a) {
    // The operation's int is 0 or 1, or -1 with an error set; FlagToPython makes the Python result
    // from it. The other forms with an int result do the same.
    return familysupport::FlagToPython(Vt(S(self))->_AddDerivedFor(S(self), a[0]));
}
PyObject *py_AddMethodToResolved(PyObject *self, PyObject *const *a) {
    if (!SetArg(a[3], "resolved")) return nullptr;
    return Vt(S(self))->_AddMethodToResolved(S(self), a[0], a[1], a[2], a[3], a[4]);
}
PyObject *py_GetCallables(PyObject *self, PyObject *const *a) {
    if (!Fsn(a[0], "fully_scoped") || !Ctx(a[1], "ctx")) return nullptr;
    return Vt(S(self))->_GetCallables(S(self), a[0], a[1]);
}
PyObject *py_DerivedInfo(PyObject *self, PyObject *const *a) {
    if (!Fsn(a[0], "for_scope") || !Ctx(a[1], "ctx")) return nullptr;
    return Vt(S(self))->__DerivedInfo(S(self), a[0], a[1]);
}
PyObject *py_FindNamedTupleClassName(PyObject *self, PyObject *const *a) {
    return Vt(S(self))->_FindNamedTupleClassName(S(self), a[0]);
}
PyObject *py_ScanForSetAttr(PyObject *self, PyObject *const *a) {
    if (!Text(a[0], "name") || !BytesArg(a[1], "set_ibytes") || !Ctx(a[2], "parent_ctx"))
        return nullptr;
    return familysupport::FlagToPython(Vt(S(self))->_ScanForSetAttr(S(self), a[0], a[1], a[2]));
}
PyObject *py_AddDerivedInfoForName(PyObject *self, PyObject *const *a) {
    int inst;
    // The flag is converted first because its truth value may run Python code; the type checks
    // that follow then hold for the call itself.
    if (familysupport::FlagFromPython(a[1], &inst) < 0) return nullptr;
    if (!Record(a[0], "derived") || !Text(a[2], "name") || !BytesArg(a[3], "ibytes"))
        return nullptr;
    return Vt(S(self))->_AddDerivedInfoForName(S(self), a[0], inst, a[2], a[3]);
}
PyObject *py_ResolveInThisScope(PyObject *self, PyObject *const *a) {
    int reduce;
    if (familysupport::FlagFromPython(a[1], &reduce) < 0) return nullptr;
    if (!Text(a[0], "expr_text") || !Ctx(a[2], "ctx")) return nullptr;
    return Vt(S(self))->_ResolveInThisScope(S(self), a[0], reduce, a[2]);
}
PyObject *py_ScanSubscriptTarget(PyObject *self, PyObject *const *a) {
    if (!Text(a[0], "name") || !BytesArg(a[1], "compound_ibytes")) return nullptr;
    return familysupport::FlagToPython(
        Vt(S(self))->_ScanSubscriptTarget(S(self), a[0], a[1], a[2]));
}
PyObject *py_MethodWithTypeVariable(PyObject *self, PyObject *const *a) {
    if (!Single(a[0], "single_method")) return nullptr;
    return familysupport::FlagToPython(Vt(S(self))->_MethodWithTypeVariable(S(self), a[0], a[1]));
}
PyObject *py_GetInfoBytesForResolvedArgText(PyObject *self, PyObject *const *a) {
    if (!Text(a[0], "arg_text")) return nullptr;
    return Vt(S(self))->_GetInfoBytesForResolvedArgText(S(self), a[0], a[1]);
}
PyObject *py_GetInfoBytesForReducedResolved(PyObject *self, PyObject *const *a) {
    if (!SetArg(a[0], "resolved")) return nullptr;
    return Vt(S(self))->_GetInfoBytesForReducedResolved(S(self), a[0]);
}
PyObject *py_GetArgInfoBytesList(PyObject *self, PyObject *const *a) {
    return Vt(S(self))->_GetArgInfoBytesList(S(self), a[0], a[1]);
}
PyObject *py_ScanCalledNameForArgsUsed(PyObject *self, PyObject *const *a) {
    return Vt(S(self))->_ScanCalledNameForArgsUsed(S(self), a[0], a[1], a[2]);
}
PyObject *py_AddInfoForUsedArgs(PyObject *self, PyObject *const *a) {
    return Vt(S(self))->_AddInfoForUsedArgs(S(self), a[0], a[1], a[2]);
}
PyObject *py_ScanCalledName(PyObject *self, PyObject *const *a) {
    if (!Text(a[0], "name") || !BytesArg(a[1], "called_ibytes") || !Ctx(a[2], "parent_ctx"))
        return nullptr;
    return familysupport::FlagToPython(Vt(S(self))->_ScanCalledName(S(self), a[0], a[1], a[2]));
}
PyObject *py_GetTypevarMethodList(PyObject *self, PyObject *const *a) {
    if (!SetArg(a[0], "resolved") || !Ctx(a[1], "ctx")) return nullptr;
    return Vt(S(self))->_GetTypevarMethodList(S(self), a[0], a[1]);
}
PyObject *py_AddInfoForSpecializedGenerics(PyObject *self, PyObject *const *a) {
    if (!ListArg(a[2], "arg_ibytes_list") || !Ctx(a[3], "ctx")) return nullptr;
    return familysupport::FlagToPython(
        Vt(S(self))->_AddInfoForSpecializedGenerics(S(self), a[0], a[1], a[2], a[3]));
}
PyObject *py_GetDerivedListForCallables(PyObject *self, PyObject *const *a) {
    if (!SetArg(a[0], "resolved") || !Ctx(a[1], "ctx")) return nullptr;
    return Vt(S(self))->_GetDerivedListForCallables(S(self), a[0], a[1]);
}
PyObject *py_ProcessSingleCalledTypevarMethod(PyObject *self, PyObject *const *a) {
    if (!Text(a[0], "obj_name") || !Single(a[2], "single_method") || !Ctx(a[4], "ctx"))
        return nullptr;
    return familysupport::FlagToPython(
        Vt(S(self))->_ProcessSingleCalledTypevarMethod(S(self), a[0], a[1], a[2], a[3], a[4]));
}
PyObject *py_OneArgMatches(PyObject *self, PyObject *const *a) {
    if (!Single(a[0], "callable_single") ||
        !PyRt_ArgTypeTest(a[1], sd::CArgTextInfo_Type, true, "arg_def", false) ||
        !SetArg(a[2], "value_resolved"))
        return nullptr;
    return familysupport::FlagToPython(
        Vt(S(self))->_OneArgMatches(S(self), a[0], a[1], a[2], a[3]));
}
PyObject *py_GetHintFromResolved(PyObject *self, PyObject *const *a) {
    if (!SetArg(a[0], "resolved")) return nullptr;
    return Vt(S(self))->_GetHintFromResolved(S(self), a[0]);
}
PyObject *py_PrefixInfoBytes(PyObject *self, PyObject *const *a) {
    if (!BytesArg(a[0], "ibytes") || !Record(a[1], "derived")) return nullptr;
    return Vt(S(self))->_PrefixInfoBytes(S(self), a[0], a[1]);
}
PyObject *py_AddInfoForGlobal(PyObject *self, PyObject *const *a) {
    if (!Text(a[0], "name")) return nullptr;
    return Vt(S(self))->_AddInfoForGlobal(S(self), a[0], a[1]);
}
PyObject *py_AddInfoForNonlocal(PyObject *self, PyObject *const *a) {
    if (!Text(a[0], "name")) return nullptr;
    return Vt(S(self))->_AddInfoForNonlocal(S(self), a[0], a[1]);
}
PyObject *py_SaveDerivedInfoDict(PyObject *self, PyObject *const *) {
    return Vt(S(self))->_SaveDerivedInfoDict(S(self));
}

}  // namespace

#define GIVEN PYRT_GIVEN_FIRST_UNSET
// The method with two leading underscores is listed under its mangled name, the one Python looks
// up when code inside the class writes self.__DerivedInfo.
PyRtFunctionDef kCSingleScopeSecondaryScannerMethods[] = {
    PYRT_FUNC("Scan", "end_time", py_Scan, "Scans until every item is done or end_time passes."),
    PYRT_FUNC("ExpandInfoPairList", "item_list", py_ExpandInfoPairList,
              "Gives each info of a compound pair its own pair, in place."),
    PYRT_FUNC("_AddDerivedFor", "loc", py_AddDerivedFor,
              "Whether derived information is wanted for a file."),
    PYRT_FUNC("_AddMethodToResolved", "loc, scope_name, method_name, resolved, ctx",
              py_AddMethodToResolved, "Adds the definitions a method name resolves to."),
    PYRT_FUNC("_GetCallables", "fully_scoped, ctx", py_GetCallables,
              "What a call of the expression reaches, or None when put off."),
    PYRT_FUNC("_CSingleScopeSecondaryScanner__DerivedInfo", "for_scope, ctx", py_DerivedInfo,
              "(derived record or None, the scope's merged record or None)."),
    PYRT_FUNC("_FindNamedTupleClassName", "hint_info", py_FindNamedTupleClassName,
              "The class name of a named-tuple class hint, or None."),
    PYRT_FUNC("_ScanForSetAttr", "name, set_ibytes, parent_ctx", py_ScanForSetAttr,
              "Carries an attribute set over to the object's scope."),
    PYRT_FUNC("_AddDerivedInfoForName", "derived, inst, name, ibytes", py_AddDerivedInfoForName,
              "Adds prefixed info bytes for a name to a derived record."),
    PYRT_FUNC("_ResolveInThisScope", "expr_text, reduce_resolved, ctx", py_ResolveInThisScope,
              "The expression resolved in the scanned scope, or None when put off."),
    PYRT_FUNC("_ScanSubscriptTarget", "name, compound_ibytes, parent_ctx", py_ScanSubscriptTarget,
              "Binds type variables from an assignment to a subscript."),
    PYRT_FUNC("_MethodWithTypeVariable", "single_method, ctx", py_MethodWithTypeVariable,
              "Whether a method takes a parameter typed by its class's type variable."),
    PYRT_FUNC("_GetInfoBytesForResolvedArgText", "arg_text, ctx", py_GetInfoBytesForResolvedArgText,
              "The info bytes of one argument text."),
    PYRT_FUNC("_GetInfoBytesForReducedResolved", "resolved", py_GetInfoBytesForReducedResolved,
              "A reduced set written as info bytes of the scanned scope."),
    PYRT_FUNC("_GetArgInfoBytesList", "called_ibytes, ctx", py_GetArgInfoBytesList,
              "The info bytes of each argument of a call info."),
    PYRT_FUNC("_ScanCalledNameForArgsUsed", "callable_resolved, arg_text_list, ctx",
              py_ScanCalledNameForArgsUsed, "Hands each argument to _AddInfoForSingleUsedArg."),
    PYRT_FUNC("_AddInfoForUsedArgs", "derived_list, arg_ibytes_list, ctx", py_AddInfoForUsedArgs,
              "Records the arguments under the callees' argument keys."),
    PYRT_FUNC("_ScanCalledName", "name, called_ibytes, parent_ctx", py_ScanCalledName,
              "Derives what one call passes."),
    PYRT_FUNC("_GetTypevarMethodList", "resolved, ctx", py_GetTypevarMethodList,
              "The methods that take a type-variable parameter."),
    PYRT_FUNC("_AddInfoForSpecializedGenerics", "name, callable_resolved, arg_ibytes_list, ctx",
              py_AddInfoForSpecializedGenerics, "Binds type variables from a method call."),
    PYRT_FUNC("_GetDerivedListForCallables", "resolved, ctx", py_GetDerivedListForCallables,
              "(derived record, callable, existing record) per callable."),
    PYRT_FUNC("_ProcessSingleCalledTypevarMethod",
              "obj_name, obj_cls_details, single_method, arg_ibytes_list, ctx",
              py_ProcessSingleCalledTypevarMethod, "Records the specialised class of an object."),
    PYRT_FUNC("_OneArgMatches", "callable_single, arg_def, value_resolved, ctx", py_OneArgMatches,
              "Whether a value fits a parameter's annotation."),
    PYRT_FUNC("_GetHintFromResolved", "resolved", py_GetHintFromResolved,
              "The one hint of a value, or the typing Any."),
    PYRT_FUNC("_PrefixInfoBytes", "ibytes, derived", py_PrefixInfoBytes,
              "Info bytes made readable from a derived record's scope."),
    PYRT_FUNC("_AddInfoForGlobal", "name, ctx", py_AddInfoForGlobal,
              "Derives a global name for the module scope."),
    PYRT_FUNC("_AddInfoForNonlocal", "name, ctx", py_AddInfoForNonlocal,
              "Derives a nonlocal name for its owning scope."),
    PYRT_FUNC("_SaveDerivedInfoDict", "", py_SaveDerivedInfoDict,
              "Stores the derived records in the record cache."),
    PYRT_FUNC_END};
#undef GIVEN

// Fills the class table that the walk and the Python forms call through, so it has to run before a
// scanner is made: construction already uses ExpandInfoPairList. Scan goes into the part inherited
// from CScanner, where callers that know only the abstract scanner find it. The base's
// _SetScanState entry is not set here.
void FillSingleScopeSecondaryTable(CSingleScopeSecondaryScanner_Table *t) {
    t->base.base.Scan = Scan;
    t->ExpandInfoPairList = ExpandInfoPairList;
    t->_AddDerivedFor = AddDerivedFor;
    t->_AddMethodToResolved = AddMethodToResolved;
    t->_GetCallables = GetCallables;
    t->__DerivedInfo = DerivedInfo;
    t->_FindNamedTupleClassName = FindNamedTupleClassName;
    t->_ScanForSetAttr = ScanForSetAttr;
    t->_AddDerivedInfoForName = AddDerivedInfoForName;
    t->_ResolveInThisScope = ResolveInThisScope;
    t->_ScanSubscriptTarget = ScanSubscriptTarget;
    t->_MethodWithTypeVariable = MethodWithTypeVariable;
    t->_GetInfoBytesForResolvedArgText = GetInfoBytesForResolvedArgText;
    t->_GetInfoBytesForReducedResolved = GetInfoBytesForReducedResolved;
    t->_GetArgInfoBytesList = GetArgInfoBytesList;
    t->_ScanCalledNameForArgsUsed = ScanCalledNameForArgsUsed;
    t->_AddInfoForUsedArgs = AddInfoForUsedArgs;
    t->_ScanCalledName = ScanCalledName;
    t->_GetTypevarMethodList = GetTypevarMethodList;
    t->_AddInfoForSpecializedGenerics = AddInfoForSpecializedGenerics;
    t->_GetDerivedListForCallables = GetDerivedListForCallables;
    t->_ProcessSingleCalledTypevarMethod = ProcessSingleCalledTypevarMethod;
    t->_OneArgMatches = OneArgMatches;
    t->_GetHintFromResolved = GetHintFromResolved;
    t->_PrefixInfoBytes = PrefixInfoBytes;
    t->_AddInfoForGlobal = AddInfoForGlobal;
    t->_AddInfoForNonlocal = AddInfoForNonlocal;
    t->_SaveDerivedInfoDict = SaveDerivedInfoDict;
}

void InitSingleScopeSecondaryClass() {
    // Replaces the init for this class alone; Scanner_tp_init calls the base's slot itself, so
    // both init functions must be in place before the first scanner is made.
    CSingleScopeSecondaryScanner_Type_obj.tp_init = Scanner_tp_init;
}

}  // namespace duvadera::scopesweeper
