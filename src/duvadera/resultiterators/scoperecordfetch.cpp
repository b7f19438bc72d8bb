// CScopeRecordIter: fetching one scope's record and queuing what it brings
// (indexed definitions, star-import targets seen through their __all__,
// implicit package records, instance scopes and implicit bases).
#include "duvadera/resultiterators/internal.h"

namespace duvadera::resultiterators {

namespace sd = symboldata;
namespace ic = inferencecore;
namespace is = inferencestate;
namespace sr = scoperecord;
namespace le = literaleval;

namespace {

// Turns one scope lookup into a returned record plus a queue of further records. _FetchScope finds
// the record or a fallback for it, then _AddExtraToPendingList starts the star-import walk and the
// implicit package step, which fill the pending list. The fetch, the walk and the package step
// share _fPairsSeen, which ends import cycles and stops repeats. Class attribute lookups start at
// _InitForClassAttribResolution instead and leave (loc, scope) pairs in _fRemainingClassScopeList.
// The slot functions return null for an error and None for nothing found or nothing to report, and
// reach one another through the table that FillScopeRecordFetchSlots fills.
int Discard(PyObject *r) {
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// (loc, pseudo scope name) in the pairs seen: 1, 0, or -1.
int PairSeen(CScopeRecordIter *self, PyObject *pair) {
    // The field holds a set only once AddPair has run; before that any other value there counts as
    // an empty set.
    if (!PySet_Check(self->_fPairsSeen)) return 0;
    return PySet_Contains(self->_fPairsSeen, pair);
}
// Makes the set on the first pair, replacing whatever the field held before. Returns 0, or -1 with
// an error set; adding a pair that is already there is no error.
int AddPair(CScopeRecordIter *self, PyObject *pair) {
    if (!PySet_Check(self->_fPairsSeen)) {
        PyObject *set = PySet_New(nullptr);
        if (!set) return -1;
        Py_SETREF(self->_fPairsSeen, set);
    }
    return PySet_Add(self->_fPairsSeen, pair);
}
PyObject *Pair(PyObject *a, PyObject *b) {
    return PyTuple_Pack(2, a, b);
}

// Whether a URL's last "/" part starts with "__init__".
int IsPackageInitUrl(PyObject *loc) {
    PyRtRef url(PyObject_GetAttr(loc, PYRT_NAME("fUrl")));
    if (!url) return -1;
    if (!PyUnicode_Check(url.get())) return PyRt_RaiseExpected("unicode", url.get());
    Py_ssize_t n = PyUnicode_GET_LENGTH(url.get());
    // The search runs from the end. Without a slash the result is -1, so the test below starts at
    // 0 and covers the whole URL; -2 is an error. In "a/pkg/__init__.py" the last slash is at 5
    // and the match starts at 6.
    Py_ssize_t slash = PyUnicode_FindChar(url.get(), '/', 0, n, -1);
    if (slash == -2) return -1;
    // Direction -1 makes this a prefix test on the last part, so "__init__.py" and "__init__.pyi"
    // both match.
    Py_ssize_t r = PyUnicode_Tailmatch(url.get(), PYRT_NAME("__init__"), slash + 1, n, -1);
    return r < 0 ? -1 : static_cast<int>(r);
}

// Returns the record of `scope` at `loc`, or None. A None result can still have queued something,
// namely the implicit package record of an init file. With add_extra set, what the found record
// brings along is queued too.
PyObject *CScopeRecordIter__FetchScope(CScopeRecordIter *self, PyObject *loc, PyObject *scope,
                                       int add_extra) {
    // Comes before the None test on loc because the builtins have their own location and ignore
    // the one passed in. This path queues nothing and records no pair.
    if (StrIs(scope, "<builtins>")) return self->vtab->_FetchBuiltins(self);
    if (loc == Py_None) Py_RETURN_NONE;
    // The arguments may be this iterator's fields, which the core's Python
    // code could reset.
    PyRtRef loc_ref(Py_NewRef(loc)), scope_ref(Py_NewRef(scope));
    PyRtRef record(FetchRecord(self, loc, scope));
    if (!record) return nullptr;
    bool module_scope = IsEmptyStr(scope);
    if (record.get() == Py_None) {
        // A missing scope whose leaf name has no index may still exist under indexed names, so
        // those are tried. If the name already has an index the miss is final, which also keeps
        // the fallback from calling itself without end.
        if (!module_scope && PyUnicode_Check(scope)) {
            PyRtRef has_index_func(
                PyObject_GetAttr(gSymbolDataModule, PYRT_NAME("LeafScopeNameHasIndex")));
            if (!has_index_func) return nullptr;
            PyRtRef has_index(PyObject_CallOneArg(has_index_func.get(), scope));
            if (!has_index) return nullptr;
            int t = PyObject_IsTrue(has_index.get());
            if (t < 0) return nullptr;
            if (!t) return self->vtab->_FetchNonGlobalNoIndexScope(self, loc, scope, add_extra);
        } else if (module_scope) {
            // A package without a record of its init file still offers its
            // modules as names.
            int init = IsPackageInitUrl(loc);
            if (init < 0) return nullptr;
            // Done whatever add_extra says, since without a record there is nothing else to offer
            // for this module.
            if (init &&
                Discard(self->vtab->_AddImplicitPackageInfoToExtraList(self, loc, Py_None)) < 0)
                return nullptr;
        }
        Py_RETURN_NONE;
    }
    // Marks the module as already visited by star imports before its own are walked below. If a
    // star-imports b and b star-imports a, the walk from a finds this pair when it gets back to a
    // and does not queue a a second time.
    if (module_scope) {
        PyRtRef pair(Pair(loc, *sd::kWildcardScope));
        if (!pair || AddPair(self, pair.get()) < 0) return nullptr;
    }
    if (add_extra && Discard(self->vtab->_AddExtraToPendingList(self, record.get())) < 0)
        return nullptr;
    return record.release();
}

// Goes straight to FetchRecord instead of _FetchScope, so the builtins module's own star imports
// and package record are not queued.
PyObject *CScopeRecordIter__FetchBuiltins(CScopeRecordIter *self) {
    PyRtRef cache(reinterpret_cast<PyObject *>(EngineLocCache(self->_fEngine, "GetBuiltinLoc")));
    if (!cache) return nullptr;
    PyRtRef loc(reinterpret_cast<sd::CLocationCache *>(cache.get())->GetBuiltinLoc());
    if (!loc) return nullptr;
    if (loc.get() == Py_None) Py_RETURN_NONE;
    return FetchRecord(self, loc.get(), *sd::kModuleScopeName);
}

// A scope name built by AppendScopeSuffixes, checked to be a str.
PyObject *IndexedName(PyObject *name, Py_ssize_t index, PyObject *subscripts) {
    PyRtRef i(PyLong_FromSsize_t(index));
    if (!i) return nullptr;
    PyObject *r = sd::AppendScopeSuffixes(name, i.get(), subscripts);
    if (r && !PyUnicode_Check(r)) {
        PyRt_RaiseExpected("unicode", r);
        Py_CLEAR(r);
    }
    return r;
}

// Tries the name with index 0, 1, 2 and so on until one is missing. The record for 0 is returned
// and the later ones are queued in index order. With records for 0, 1 and 2, the caller gets 0,
// the queue gets 1 and 2, and the miss at 3 ends the loop. A gap in the numbering also ends it.
PyObject *CScopeRecordIter__FetchNonGlobalNoIndexScope(CScopeRecordIter *self, PyObject *loc,
                                                       PyObject *scope, int add_extra) {
    if (IsEmptyStr(scope)) Py_RETURN_NONE;
    // A name built here carries an index, so its fetch never comes back
    // here; the guard holds should LeafScopeNameHasIndex say otherwise.
    PyRtRecursionGuard guard("_FetchNonGlobalNoIndexScope");
    if (!guard.ok()) return nullptr;
    PyRtRef parts(sd::SplitScopeNameFromSuffixes(scope));
    if (!parts) return nullptr;
    // The parts are the bare name, the old index and the subscripts. The middle one is not used,
    // as the index is supplied anew for each try.
    if (!PyTuple_CheckExact(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 3)
        return PyRt_RaiseExpected("tuple", parts.get()), nullptr;
    PyObject *name = PyTuple_GET_ITEM(parts.get(), 0);
    PyObject *subscripts = PyTuple_GET_ITEM(parts.get(), 2);
    PyRtRef first_name(IndexedName(name, 0, subscripts));
    if (!first_name) return nullptr;
    // Index 0 takes the caller's add_extra, so what it brings along is queued ahead of the records
    // for index 1 and up.
    PyRtRef first(self->vtab->_FetchScope(self, loc, first_name.get(), add_extra));
    // Without index 0 no higher index is tried: null passes the error on and None says the scope
    // does not exist.
    if (!first || first.get() == Py_None) return first.release();
    for (Py_ssize_t index = 1;; ++index) {
        PyRtRef indexed(IndexedName(name, index, subscripts));
        if (!indexed) return nullptr;
        // Fetched with add_extra 0, because the flag goes to _AddToPendingList below; passing it
        // in both places would ask for the extras twice.
        PyRtRef record(self->vtab->_FetchScope(self, loc, indexed.get(), 0));
        if (!record) return nullptr;
        if (record.get() == Py_None) break;
        if (Discard(self->vtab->_AddToPendingList(self, record.get(), add_extra)) < 0)
            return nullptr;
    }
    return first.release();
}

// Queues the star-import views first and the implicit package record after them. That order is the
// order in which the iterator's queue receives them, so swapping the steps changes which
// definition comes first.
PyObject *CScopeRecordIter__AddExtraToPendingList(CScopeRecordIter *self, PyObject *info) {
    if (info == Py_None) {
        // The error names the member that would be read first on the path taken: the record's key
        // when star imports are skipped, its info bytes otherwise.
        RaiseNoneAttribute(self->_fSkipImportStar ? "key" : "GetInfoBytes");
        return nullptr;
    }
    auto *record = reinterpret_cast<sr::CScopeRecord *>(info);
    if (!self->_fSkipImportStar) {
        PyRtRef star(sr::GetInfoBytes(record, *sd::kWildcardScope, nullptr, 0));
        if (!star) return nullptr;
        // None means the record has no star imports. The check is needed here because the callee
        // treats missing "*" bytes as a failed assertion.
        if (star.get() != Py_None &&
            Discard(self->vtab->_AddImportStarInfoToExtraList(self, info)) < 0)
            return nullptr;
    }
    PyRtRef for_scope(KeyForScope(info));
    if (!for_scope) return nullptr;
    // An empty scope name is the module itself; functions and classes inside it have no package
    // contents to offer.
    if (IsEmptyStr(for_scope.get()) &&
        Discard(self->vtab->_AddImplicitPackageInfoToExtraList(self, record->loc, info)) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// One record whose star imports are being read: the record and its borrowed
// info-bytes iterator, and the target whose own targets are walked now (its
// implicit package record follows them).
struct StarFrame {
    // Owned by the frame: Push takes a new reference and Pop drops it.
    PyObject *info;
    // Owned as well, but it has to be handed back to its pool before the reference is dropped,
    // which GiveBack does.
    PyObject *iter;
    PyObject *target;  // null while no target is being walked
    // Set and cleared together with target; both are owned while set.
    PyObject *view;
};

// The explicit stack of the depth-first star-import walk: every borrowed
// iterator goes back to its pool however the walk ends.
class StarStack {
  public:
    ~StarStack() {
        // A thread that interpreter shutdown ends leaves everything alone.
        if (PyRt_ThreadMayNotRun()) return;
        while (size_ > 0) Pop();
        PyMem_Free(frames_);
    }
    // Takes over `iter` even when it fails, so the caller must not release it in either case.
    // `info` gets a reference of its own. Capacity goes 8, 16, 32 and so on.
    bool Push(PyObject *info, PyObject *iter) {  // steals iter
        if (size_ == capacity_) {
            Py_ssize_t cap = capacity_ ? capacity_ * 2 : 8;
            // Growing may move the array, so a reference obtained from Top() must not be used
            // after a Push. If the allocation fails the old array is still intact and the
            // destructor releases its frames.
            auto *grown = static_cast<StarFrame *>(PyMem_Realloc(frames_, cap * sizeof(StarFrame)));
            if (!grown) {
                PyErr_NoMemory();
                GiveBack(iter);
                return false;
            }
            frames_ = grown;
            capacity_ = cap;
        }
        frames_[size_++] = {Py_NewRef(info), iter, nullptr, nullptr};
        return true;
    }
    StarFrame &Top() { return frames_[size_ - 1]; }
    Py_ssize_t Size() const { return size_; }
    // Hands the top frame's iterator back (an error already set stays the
    // one reported) and drops the frame.
    void Pop() {
        // The frame is copied out and the size lowered before anything is released, so the stack
        // never contains a frame whose references are already gone.
        StarFrame f = frames_[--size_];
        GiveBack(f.iter);
        Py_DECREF(f.info);
        Py_XDECREF(f.target);
        Py_XDECREF(f.view);
    }

  private:
    static void GiveBack(PyObject *iter) {
        PyObject *type, *value, *tb;
        // Done is a call that may raise, so an error already pending is set aside first and put
        // back afterwards, replacing one that Done raised in the meantime.
        PyErr_Fetch(&type, &value, &tb);
        PyObject *r = gCInfoBytesIterTable.Done(reinterpret_cast<CInfoBytesIter *>(iter));
        if (!r && type) PyRt_ClearError();
        Py_XDECREF(r);
        if (type) PyErr_Restore(type, value, tb);
        Py_DECREF(iter);
    }

    StarFrame *frames_ = nullptr;
    Py_ssize_t size_ = 0, capacity_ = 0;
};

// The from-import entries of a record's "*" info bytes, or null (an error
// set, or none when the record has no such bytes under -O: *skip set).
PyObject *StarIter(CScopeRecordIter *self, PyObject *info, bool *skip) {
    *skip = false;
    auto *record = reinterpret_cast<sr::CScopeRecord *>(info);
    PyRtRef star(sr::GetInfoBytes(record, *sd::kWildcardScope, nullptr, 0));
    if (!star) return nullptr;
    if (star.get() == Py_None) {
        if (PyRt_AssertionsEnabled()) {
            PyRt_RaiseAssertion(nullptr);
            return nullptr;
        }
        *skip = true;
        return nullptr;
    }
    // The iterator is limited to from-import entries, and resolves them as the module scope of the
    // record's own location.
    return NewInfoBytesIter(star.get(), record->loc, *sd::kModuleScopeName, self->_fEngine,
                            self->_fCtx, gFromImportOnly);
}

// What one from-import entry names: the target location (new reference),
// None when the entry is passed over, or null with an error.
PyObject *StarTarget(CScopeRecordIter *self, PyObject *info, PyObject *entry) {
    if (!PyBytes_Check(entry)) return PyRt_RaiseExpected("bytes", entry), nullptr;
    // The prefix is compared only when assertions are on. Under -O the entry is taken to start
    // with it, and the name is cut out by length alone.
    if (PyRt_AssertionsEnabled()) {
        PyObject *prefix = *sd::kFromImportPrefix;
        Py_ssize_t plen = PyBytes_GET_SIZE(prefix);
        if (PyBytes_GET_SIZE(entry) < plen ||
            memcmp(PyBytes_AS_STRING(entry), PyBytes_AS_STRING(prefix), plen) != 0) {
            PyRt_RaiseAssertion(nullptr);
            return nullptr;
        }
    }
    // The module name lies between the prefix and the first space. An entry without a space (-1)
    // is passed over, while -2 is an error.
    Py_ssize_t space = utf8text::BytesFindByte(entry, ' ', 0);
    if (space == -2) return nullptr;
    if (space < 0) Py_RETURN_NONE;
    utf8text::OptRange range = {2, *sd::kPrefixLen, space};
    PyRtRef mod_name(utf8text::AsStr(entry, &range));
    if (!mod_name) return nullptr;
    PyObject *from_loc = reinterpret_cast<sr::CScopeRecord *>(info)->loc;
    if (self->_fEngine == Py_None) {
        RaiseNoneAttribute("GetLocForNameInImportNamespace");
        return nullptr;
    }
    // Own references, because the calls below can run Python code that resets the iterator's
    // fields.
    PyRtRef engine(Py_NewRef(self->_fEngine)), ctx(Py_NewRef(self->_fCtx));
    ic::CInferenceCore_GetLocForNameInImportNamespace_opt opt = {1, ctx.get()};
    PyRtRef target(
        CoreTable(engine.get())
            ->GetLocForNameInImportNamespace(reinterpret_cast<ic::CInferenceCore *>(engine.get()),
                                             mod_name.get(), from_loc, 0, &opt));
    // Leaves here on an error or with a target found. What follows deals with a module that could
    // not be located.
    if (!target || target.get() != Py_None) return target.release();
    // A standard-library module importing the other platform's os module.
    if (StrIs(mod_name.get(), "nt") || StrIs(mod_name.get(), "posix")) {
        PyRtRef cache(reinterpret_cast<PyObject *>(EngineLocCache(engine.get(), "IsStdlibModule")));
        if (!cache) return nullptr;
        auto *lc = reinterpret_cast<sd::CLocationCache *>(cache.get());
        int stdlib = lc->Table()->IsStdlibModule(lc, from_loc);
        if (stdlib < 0 && PyErr_Occurred()) return nullptr;
        // This miss is expected: the os module has branches for Windows and for POSIX, and one
        // machine has just one of the two. The entry is passed over without marking the context
        // incomplete.
        if (stdlib) Py_RETURN_NONE;
    }
    if (ctx.get() == Py_None) {
        RaiseNoneAttribute("MarkAsIncomplete");
        return nullptr;
    }
    if (!PyObject_TypeCheck(ctx.get(), is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(ctx.get(), is::CInferContext_Type), nullptr;
    PyRtRef reason(PyObject_GetAttr(reinterpret_cast<PyObject *>(is::CInferContext_Type),
                                    PYRT_NAME("kMissingImportStar")));
    if (!reason) return nullptr;
    auto *c = reinterpret_cast<is::CInferContext *>(ctx.get());
    // The names of the missing module are unknown, so the answer has to be reported as possibly
    // partial.
    if (Discard(c->vtab->MarkAsIncomplete(c, reason.get(), nullptr)) < 0) return nullptr;
    // None in the queue stands for the module that was not found. The None returned afterwards
    // tells the walk to go on with the next entry.
    if (AppendPending(self, Py_None) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Walks star imports depth first with an explicit stack, so a long import chain does not use up
// the C stack. For each target it queues the view, then the view's own targets, then the target's
// implicit package record. If A star-imports B and C, and B star-imports D, the order is B, D,
// package of D, package of B, C, package of C; a package step adds nothing for a plain module.
PyObject *CScopeRecordIter__AddImportStarInfoToExtraList(CScopeRecordIter *self, PyObject *info) {
    if (info == Py_None) {
        RaiseNoneAttribute("GetInfoBytes");
        return nullptr;
    }
    // Under -O a record without "*" info bytes creates and queues nothing.
    PyRtRef star(sr::GetInfoBytes(reinterpret_cast<sr::CScopeRecord *>(info), *sd::kWildcardScope,
                                  nullptr, 0));
    if (!star) return nullptr;
    if (star.get() == Py_None) {
        if (PyRt_AssertionsEnabled()) return PyRt_RaiseAssertion(nullptr), nullptr;
        Py_RETURN_NONE;
    }
    // Made before the walk starts, so the field is a list afterwards even if no target gets
    // queued.
    if (!PyList_Check(self->_fPendingNextInfoList)) {
        PyObject *list = PyList_New(0);
        if (!list) return nullptr;
        Py_SETREF(self->_fPendingNextInfoList, list);
    }
    bool skip;
    PyObject *first = StarIter(self, info, &skip);
    if (!first) {
        // A null iterator with skip set is no error: there are simply no bytes to read.
        if (skip) Py_RETURN_NONE;
        return nullptr;
    }
    StarStack stack;
    if (!stack.Push(info, first)) return nullptr;
    // One turn either finishes a target whose subtree is done or advances the top frame by one
    // entry. The walk ends when the frame of the starting record has been popped.
    while (stack.Size() > 0) {
        StarFrame &f = stack.Top();
        if (f.target) {
            // The target's own targets are queued: its implicit package
            // record follows them.
            PyRtRef target(f.target), view(f.view);
            // The local references now own both objects. Clearing the frame keeps Pop from
            // releasing them again and lets the next turn move on to the next entry.
            f.target = f.view = nullptr;
            if (Discard(self->vtab->_AddImplicitPackageInfoToExtraList(self, target.get(),
                                                                       view.get())) < 0)
                return nullptr;
            continue;
        }
        auto *it = reinterpret_cast<CInfoBytesIter *>(f.iter);
        int more = it->vtab->AdvanceToNext(it);
        if (more < 0) return nullptr;
        // Popping brings back the frame below, whose target is still set, so the package record of
        // the module just finished is queued next.
        if (!more) {
            stack.Pop();
            continue;
        }
        PyRtRef entry(it->vtab->GetCurrentInfoBytes(it));
        if (!entry) return nullptr;
        PyRtRef info_ref(Py_NewRef(f.info));
        PyRtRef target(StarTarget(self, info_ref.get(), entry.get()));
        if (!target) return nullptr;
        // Either a passed-over entry or a missing module that StarTarget has dealt with already.
        if (target.get() == Py_None) continue;
        PyRtRef pair(Pair(target.get(), *sd::kWildcardScope));
        if (!pair) return nullptr;
        int seen = PairSeen(self, pair.get());
        if (seen < 0) return nullptr;
        // The module came up earlier in this iterator, by another path or through a cycle. The
        // first occurrence keeps its place in the queue.
        if (seen) continue;
        // Recorded before the module is fetched or descended into, so an import cycle back to it
        // stops at the test above.
        if (AddPair(self, pair.get()) < 0) return nullptr;
        PyRtRef view(self->vtab->_GetScopeRecordForImportStar(self, target.get(), info_ref.get()));
        // A None view is queued too. It has no star imports to follow, but its package step
        // further down still runs.
        if (!view || AppendPending(self, view.get()) < 0) return nullptr;
        // With star imports skipped, the walk takes the direct targets of the starting record and
        // does not descend into theirs.
        if (!self->_fSkipImportStar && view.get() != Py_None) {
            PyRtRef star(sr::GetInfoBytes(reinterpret_cast<sr::CScopeRecord *>(view.get()),
                                          *sd::kWildcardScope, nullptr, 0));
            if (!star) return nullptr;
            if (star.get() != Py_None) {
                // Depth first: the view's targets, then (back in this frame)
                // the view's implicit package record.
                f.target = target.release();
                f.view = Py_NewRef(view.get());
                bool view_skip;
                PyObject *inner = StarIter(self, view.get(), &view_skip);
                if (!inner) {
                    // The target stays set in the frame, so the next turn still queues its
                    // implicit package record.
                    if (view_skip) continue;
                    return nullptr;
                }
                // The frame's target and view had to be filled in before this call, since `f` may
                // no longer be valid after it.
                if (!stack.Push(view.get(), inner)) return nullptr;
                continue;
            }
        }
        // A target with no star imports to follow gets its package record at once instead of
        // through the frame.
        if (Discard(
                self->vtab->_AddImplicitPackageInfoToExtraList(self, target.get(), view.get())) < 0)
            return nullptr;
    }
    Py_RETURN_NONE;
}

// The values of a star-imported module's __all__ (a new list). Every lookup
// that passes a module's star imports asks for them, so they are kept in the
// engine's cache of derived results, with the scopes their finding read (a
// change there drops them) and replayed into the asking context; a request
// cut short is not kept (the cache's own rule).
// The engine's cache of derived results (borrowed), null without an error
// when the engine is not the native core or the context no inference
// context.
is::CContextAwareCache *ResultCacheOf(PyObject *engine, PyObject *ctx) {
    if (!PyObject_TypeCheck(ctx, is::CInferContext_Type)) return nullptr;
    return reinterpret_cast<is::CContextAwareCache *>(ic::DerivedResultCache(engine));
}
const is::CContextAwareCache_Table *CacheTab(is::CContextAwareCache *cache) {
    return reinterpret_cast<const is::CContextAwareCache_Table *>(cache->base.vtab);
}

PyObject *StarAllValues(PyObject *engine, PyObject *ctx_arg, le::CValueFinder *vf,
                        PyObject *all_name) {
    // Runs the search in the context it is given, so the same code serves both the uncached case
    // and the one with a sub-context. The result is checked to be a list or None.
    auto find = [&](PyObject *ctx) -> PyObject * {
        le::CValueFinder_FindValues_opt opt = {1, ctx};
        return familysupport::CheckExactOrNone(
            reinterpret_cast<const le::CValueFinder_Table *>(vf->base.vtab)
                ->FindValues(vf, all_name, 0, &opt),
            &PyList_Type, "list");
    };
    is::CContextAwareCache *cache = ResultCacheOf(engine, ctx_arg);
    if (!cache) return find(ctx_arg);
    PyRtRef cache_ref(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
    const is::CContextAwareCache_Table *tab = CacheTab(cache);
    auto *ctx = reinterpret_cast<is::CInferContext *>(ctx_arg);
    // The leading text keeps these entries apart from other kinds of result in the same cache,
    // such as the star-import views below.
    PyRtRef key(PyTuple_Pack(2, PYRT_NAME("star import __all__"), all_name));
    if (!key) return nullptr;
    // fIgnoreCache turns off just the lookup; the fresh result is still offered to the cache.
    if (!ctx->fIgnoreCache) {
        PyRtRef hit(tab->FindCachedResult(cache, key.get(), ctx_arg));
        if (!hit) return nullptr;
        // The cached value is a tuple, and the caller gets a new list made from it, so changing
        // that list cannot alter the cache.
        if (hit.get() != Py_None) return PySequence_List(hit.get());
    }
    // The search gets a context of its own, so what is stored with the result covers this search
    // and not whatever the asking context had read before.
    PyRtRef sub(ctx->vtab->SubContext(ctx, nullptr));
    if (!sub) return nullptr;
    if (!PyObject_TypeCheck(sub.get(), is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(sub.get(), is::CInferContext_Type), nullptr;
    auto *w = reinterpret_cast<is::CInferContext *>(sub.get());
    // The sub-context tells its ancestors what it sees; it goes back to its
    // pool however the request ends.
    PyRtRef values(find(sub.get()));
    if (values && values.get() != Py_None) {
        PyRtRef frozen(PyList_AsTuple(values.get()));
        PyRtRef stored(
            frozen ? tab->StoreCachedResult(cache, key.get(), frozen.get(), sub.get(), nullptr)
                   : nullptr);
        // If freezing or storing fails, the values are dropped and the request fails as a whole,
        // with the error already set.
        if (!stored) values.reset();
    }
    // Reached on success and on failure alike, so the sub-context is handed back in both cases.
    // The second argument tells whether an error is pending.
    if (familysupport::GiveBackIter(w, values ? 0 : -1) < 0) return nullptr;
    return values.release();
}

// The star-import view of a module record: a copy marked as seen through a
// star import that lets through the names of `allowed` (None: all). The copy
// merges every table of the record and each lookup that passes the star
// import asks for it, so the view is kept in the engine's cache of derived
// results for as long as the record it was made from is the one the records
// hand out.
PyObject *StarView(PyObject *engine, PyObject *ctx, sr::CScopeRecord *rec, PyObject *imp_loc,
                   PyObject *allowed) {
    auto copy = [&]() {
        return reinterpret_cast<PyObject *>(rec->vtab->Copy(rec, 0, 1, 1, allowed));
    };
    is::CContextAwareCache *cache = ResultCacheOf(engine, ctx);
    if (!cache) return copy();
    PyRtRef cache_ref(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
    // Frozen so that it can be hashed as part of the key. The same module seen through different
    // name limits gets separate entries.
    PyRtRef names(allowed == Py_None ? Py_NewRef(Py_None) : PyFrozenSet_New(allowed));
    PyRtRef key(names ? PyTuple_Pack(3, PYRT_NAME("star import view"), imp_loc, names.get())
                      : nullptr);
    if (!key) return nullptr;
    // No context takes the entry's reason or scopes: the record's identity
    // is what makes it valid.
    PyRtRef hit(CacheTab(cache)->FindCachedResult(cache, key.get(), Py_None));
    if (!hit) return nullptr;
    // The entry is used only if it was made from this very record object. Comparing addresses is
    // enough because the cached tuple owns a reference to the record, so its address cannot be
    // reused while the entry exists. When the records hand out a new object, a new copy is made
    // and stored under the same key.
    if (PyTuple_Check(hit.get()) && PyTuple_GET_SIZE(hit.get()) == 2 &&
        PyTuple_GET_ITEM(hit.get(), 0) == reinterpret_cast<PyObject *>(rec))
        return Py_NewRef(PyTuple_GET_ITEM(hit.get(), 1));
    PyRtRef view(copy());
    PyRtRef entry(view ? PyTuple_Pack(2, reinterpret_cast<PyObject *>(rec), view.get()) : nullptr);
    if (!entry) return nullptr;
    const is::CContextAwareCache_StoreCachedResult_opt opt = {1, 1};
    PyRtRef stored(CacheTab(cache)->StoreCachedResult(cache, key.get(), entry.get(), ctx, &opt));
    return stored ? view.release() : nullptr;
}

// Builds the view of the module at imp_loc as the importing record `info` sees it. The names let
// through are the importer's own limit cut down by the module's __all__. Returns None if the
// module has no record.
PyObject *CScopeRecordIter__GetScopeRecordForImportStar(CScopeRecordIter *self, PyObject *imp_loc,
                                                        PyObject *info) {
    PyRtRef record(FetchRecord(self, imp_loc, *sd::kModuleScopeName));
    if (!record || record.get() == Py_None) return record.release();
    // The fetch may have run code that gave this iterator back.
    if (self->_fEngine == Py_None) {
        RaiseNoneAttribute("fValueFinder");
        return nullptr;
    }
    PyRtRef engine(Py_NewRef(self->_fEngine)), ctx(Py_NewRef(self->_fCtx));
    PyObject *finder = reinterpret_cast<ic::CInferenceCore *>(engine.get())->fValueFinder;
    if (finder == Py_None) {
        RaiseNoneAttribute("FindValues");
        return nullptr;
    }
    if (!PyObject_TypeCheck(finder, le::CValueFinder_Type))
        return PyRt_RaiseCannotConvert(finder, le::CValueFinder_Type), nullptr;
    PyRtRef finder_ref(Py_NewRef(finder));
    PyRtRef all_name(sd::FullyScopedName(imp_loc, *sd::kModuleScopeName, PYRT_NAME("__all__")));
    if (!all_name) return nullptr;
    auto *vf = reinterpret_cast<le::CValueFinder *>(finder);
    PyRtRef values(StarAllValues(engine.get(), ctx.get(), vf, all_name.get()));
    if (!values) return nullptr;
    if (values.get() == Py_None) return PyRt_RaiseExpected("list", Py_None), nullptr;
    if (info == Py_None) {
        RaiseNoneAttribute("import_all_set");
        return nullptr;
    }
    PyObject *limit = reinterpret_cast<sr::CScopeRecord *>(info)->import_all_set;
    // A copy, because the intersection below changes the set in place and import_all_set still
    // belongs to the importing record.
    PyRtRef allowed(limit == Py_None ? Py_NewRef(Py_None) : PySet_New(limit));
    if (!allowed) return nullptr;
    // Only the first value found for __all__ is consulted. With no value, or one that is no
    // sequence of strings, the importer's limit passes through unchanged.
    if (PyList_GET_SIZE(values.get()) > 0) {
        PyRtRef first(Py_NewRef(PyList_GET_ITEM(values.get(), 0)));
        // A candidate that cannot be iterated is no sequence of strings.
        PyTypeObject *tp = Py_TYPE(first.get());
        int strings = tp->tp_iter || PySequence_Check(first.get())
                          ? utf8text::IsSequenceOfStrings(first.get())
                          : 0;
        if (strings < 0 && PyErr_Occurred()) return nullptr;
        if (strings > 0) {
            // Limits add up along a chain of star imports. If the importer lets through a and b
            // and this module's __all__ lists b and c, only b remains; if the importer has no
            // limit, b and c remain.
            if (allowed.get() == Py_None) {
                allowed.reset(PySet_New(first.get()));
                if (!allowed) return nullptr;
            } else {
                PyRtRef r(PyObject_CallMethodOneArg(allowed.get(), PYRT_NAME("intersection_update"),
                                                    first.get()));
                if (!r) return nullptr;
            }
        }
    }
    return StarView(engine.get(), ctx.get(), reinterpret_cast<sr::CScopeRecord *>(record.get()),
                    imp_loc, allowed.get());
}

// Queues a record that offers a package's modules as names, at most once for a location as long as
// the set of seen pairs is kept.
PyObject *CScopeRecordIter__AddImplicitPackageInfoToExtraList(CScopeRecordIter *self,
                                                              PyObject *init_loc,
                                                              PyObject *init_info) {
    (void)init_info;  // accepted, not consulted
    PyRtRef cache(
        reinterpret_cast<PyObject *>(EngineLocCache(self->_fEngine, "GetImportNamesInPackage")));
    if (!cache) return nullptr;
    auto *lc = reinterpret_cast<sd::CLocationCache *>(cache.get());
    PyRtRef names(lc->Table()->GetImportNamesInPackage(lc, init_loc));
    if (!names) return nullptr;
    int any = PyObject_IsTrue(names.get());
    // No importable names means there is nothing to offer, so a plain module ends here without
    // leaving a pair.
    if (any <= 0) return any < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef dir_scope(PyObject_GetAttr(gSymbolDataModule, PYRT_NAME("kPackageDirScope")));
    if (!dir_scope) return nullptr;
    // Paired with the package scope and not the wildcard one, so having been seen as a star-import
    // target does not suppress the package record of the same location.
    PyRtRef pair(Pair(init_loc, dir_scope.get()));
    if (!pair) return nullptr;
    int seen = PairSeen(self, pair.get());
    if (seen < 0) return nullptr;
    if (seen) Py_RETURN_NONE;
    // Recorded before the record is asked for, so a location that yields none is not tried again.
    if (AddPair(self, pair.get()) < 0) return nullptr;
    PyRtRef record(familysupport::CheckInstanceOrNone(
        PyObject_CallMethodOneArg(cache.get(), PYRT_NAME("GetImplicitPackageInfo"), init_loc),
        sr::CScopeRecord_Type));
    if (!record) return nullptr;
    // Names were found above, so a record is expected. Its absence raises an assertion carrying
    // the location, or is ignored under -O.
    if (record.get() == Py_None) {
        if (PyRt_AssertionsEnabled()) {
            PyErr_SetObject(PyExc_AssertionError, init_loc);
            return nullptr;
        }
        Py_RETURN_NONE;
    }
    if (AppendPending(self, record.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Queues the records that the inference core lists for an instance scope, in the core's order. A
// None list leaves the pending list as it is.
PyObject *CScopeRecordIter__AddInstanceScopesToExtraList(CScopeRecordIter *self, PyObject *loc,
                                                         PyObject *leaf_scope,
                                                         PyObject *fallback_leaf_loc) {
    if (self->_fEngine == Py_None) {
        RaiseNoneAttribute("_GetInstanceScopeList");
        return nullptr;
    }
    PyRtRef engine(Py_NewRef(self->_fEngine)), ctx(Py_NewRef(self->_fCtx));
    PyRtRef list(familysupport::CheckExactOrNone(
        CoreTable(engine.get())
            ->_GetInstanceScopeList(reinterpret_cast<ic::CInferenceCore *>(engine.get()), loc,
                                    leaf_scope, fallback_leaf_loc, ctx.get(), 0),
        &PyList_Type, "list"));
    if (!list || list.get() == Py_None) return list.release();
    // The list may be the core's cached one: it is read, never changed.
    Py_ssize_t n = PyList_GET_SIZE(list.get());
    // A leaf-only lookup takes just the first record, leaving out those that follow it.
    if (self->_fLeafOnly && n > 1) n = 1;
    // The size is read again on each turn because the list may be shared and could become shorter
    // while records are being appended.
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(list.get()); ++i)
        if (AppendPending(self, PyList_GET_ITEM(list.get(), i)) < 0) return nullptr;
    // An empty answer still leaves a list in the field, unlike a None answer.
    if (n == 0 && !PyList_Check(self->_fPendingNextInfoList)) {
        PyObject *empty = PyList_New(0);
        if (!empty) return nullptr;
        Py_SETREF(self->_fPendingNextInfoList, empty);
    }
    Py_RETURN_NONE;
}

// Queues the instance scopes of `cls_name` of the module at `loc` (None:
// nothing). 0 or -1.
int AddTypeInstanceScopes(CScopeRecordIter *self, PyObject *loc, const char *cls_name) {
    // Takes over the reference to `loc`. Null means the lookup that produced it failed, so callers
    // can pass such a call's result directly.
    if (!loc) return -1;
    PyRtRef keep(loc);
    if (loc == Py_None) return 0;
    PyRtRef name(PyUnicode_FromString(cls_name));
    if (!name) return -1;
    PyRtRef inst(sd::GetInstanceNameForClass(name.get()));
    if (!inst) return -1;
    return Discard(self->vtab->_AddInstanceScopesToExtraList(self, loc, inst.get(), Py_None));
}

// Queues the attributes a leaf scope has by virtue of its kind: ModuleType for a module,
// FunctionType for a def, and type for a class. A leaf-only lookup gets none of them.
PyObject *CScopeRecordIter__AddNonInstanceScopeBasesToExtraList(CScopeRecordIter *self,
                                                                int is_def) {
    if (self->_fLeafOnly) Py_RETURN_NONE;
    PyRtRef cache(reinterpret_cast<PyObject *>(EngineLocCache(self->_fEngine, "GetTypesLoc")));
    if (!cache) return nullptr;
    auto *lc = reinterpret_cast<sd::CLocationCache *>(cache.get());
    const char *types_cls = nullptr;
    bool class_leaf = false;
    if (IsEmptyStr(self->fLeafScope)) {
        types_cls = "ModuleType";
    } else if (is_def) {
        types_cls = "FunctionType";
    } else {
        int major = lc->Table()->GetPythonMajorVersion(lc);
        // The value -1 alone does not prove a failure; a pending error does.
        if (major == -1 && PyErr_Occurred()) return nullptr;
        // Before Python 3 a class may be an old-style one, so ClassType is added ahead of type.
        // Major version 2 queues both, 3 queues type alone.
        if (major < 3) types_cls = "ClassType";
        class_leaf = true;
    }
    // GetTypesLoc is called only when a class from the types module is wanted, so a Python 3 class
    // leaf does not need that module.
    if (types_cls && AddTypeInstanceScopes(self, lc->Table()->GetTypesLoc(lc), types_cls) < 0)
        return nullptr;
    if (class_leaf && AddTypeInstanceScopes(self, lc->GetBuiltinLoc(), "type") < 0) return nullptr;
    Py_RETURN_NONE;
}

// The (loc of fPrimarySingle, fDefinedScopeName) pair of class details.
PyObject *ClassScopePair(PyObject *details) {
    if (!PyObject_TypeCheck(details, ic::CClassDetails_Type))
        return PyRt_RaiseCannotConvert(details, ic::CClassDetails_Type), nullptr;
    auto *d = reinterpret_cast<ic::CClassDetails *>(details);
    PyRtRef loc(PyObject_GetAttr(d->fPrimarySingle, PYRT_NAME("loc")));
    if (!loc) return nullptr;
    return Pair(loc.get(), d->fDefinedScopeName);
}

// Prepares attribute lookup on a class: the class's own scope first, then those bases that lend it
// attributes. The leaf record is queued directly if it is the class's own record; other scopes are
// left as (loc, scope) pairs in the remaining list.
PyObject *CScopeRecordIter__InitForClassAttribResolution(CScopeRecordIter *self,
                                                         PyObject *maybe_leaf_info) {
    PyObject *list = PyList_New(0);
    if (!list) return nullptr;
    Py_SETREF(self->_fRemainingClassScopeList, list);
    // A second reference, because the calls below may run code that replaces the field. The
    // appends then still go to the list made here.
    PyRtRef class_list(Py_NewRef(list));
    if (maybe_leaf_info == Py_None) {
        RaiseNoneAttribute("key");
        return nullptr;
    }
    PyObject *key = reinterpret_cast<sr::CScopeRecord *>(maybe_leaf_info)->key;
    PyRtRef for_loc(PyObject_GetAttr(key, PYRT_NAME("for_loc")));
    if (!for_loc) return nullptr;
    PyRtRef for_scope(KeyForScope(maybe_leaf_info));
    if (!for_scope) return nullptr;
    PyRtRef support(ic::EngineTypingSupport(self->_fEngine));
    if (!support) return nullptr;
    PyRtRef ctx(Py_NewRef(self->_fCtx));
    // The first slot is the object the method is called on, and the count of 4 below includes it.
    PyObject *args[] = {support.get(), for_loc.get(), for_scope.get(), ctx.get()};
    PyRtRef details(familysupport::CheckInstanceOrNone(
        PyObject_VectorcallMethod(PYRT_NAME("GetClassDetailsByName"), args,
                                  4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr),
        ic::CClassDetails_Type));
    if (!details) return nullptr;
    // The name does not lead to a known class, so nothing is queued and the remaining list stays
    // empty.
    if (details.get() == Py_None) Py_RETURN_NONE;
    PyRtRef own(ClassScopePair(details.get()));
    if (!own) return nullptr;
    auto *record = reinterpret_cast<sr::CScopeRecord *>(maybe_leaf_info);
    // The scope is compared only if the locations are equal. Index 0 of the pair is the location
    // and index 1 the scope name.
    int same_loc = PyObject_RichCompareBool(record->loc, PyTuple_GET_ITEM(own.get(), 0), Py_EQ);
    if (same_loc < 0) return nullptr;
    int same_scope =
        same_loc ? PyObject_RichCompareBool(for_scope.get(), PyTuple_GET_ITEM(own.get(), 1), Py_EQ)
                 : 0;
    if (same_scope < 0) return nullptr;
    // The record passed in may come from another place than the class's primary definition. Then
    // the pair of that definition goes to the head of the list in place of the record.
    if (same_scope) {
        if (Discard(self->vtab->_AddToPendingList(self, maybe_leaf_info, 1)) < 0) return nullptr;
    } else if (PyList_Append(class_list.get(), own.get()) < 0) {
        return nullptr;
    }
    if (self->_fLeafOnly) Py_RETURN_NONE;
    PyObject *bases = reinterpret_cast<ic::CClassDetails *>(details.get())->fAllBaseDetailsList;
    if (bases == Py_None) Py_RETURN_NONE;
    PyRtRef seq(PySequence_Fast(bases, "fAllBaseDetailsList is not a sequence"));
    if (!seq) return nullptr;
    // Without an engine, None is passed on as the location cache and BaseLendsAttributes is left
    // to deal with it.
    PyRtRef lc_obj(self->_fEngine == Py_None ? Py_NewRef(Py_None)
                                             : ic::EngineLocationCache(self->_fEngine));
    if (!lc_obj) return nullptr;
    // Declared outside the loop and passed by address, so a value that BaseLendsAttributes leaves
    // here carries over to the next base.
    int hierarchy_lends = -1;
    // PySequence_Fast returns a list argument itself and not a copy, so the size is read afresh on
    // each turn.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject *base = PySequence_Fast_GET_ITEM(seq.get(), i);
        int lends = ic::BaseLendsAttributes(details.get(), base, lc_obj.get(), &hierarchy_lends);
        if (lends < 0) return nullptr;
        // Bases that lend nothing are left out; the others keep the order of fAllBaseDetailsList,
        // which is the order of the pairs.
        if (!lends) continue;
        PyRtRef pair(ClassScopePair(base));
        if (!pair || PyList_Append(class_list.get(), pair.get()) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace

// Must run before an iterator that uses this table is asked for records, as the functions above
// call one another through these slots. A new slot function has to be entered here as well, or
// calls through the table will not reach it.
void FillScopeRecordFetchSlots() {
    gCScopeRecordIterTable._AddInstanceScopesToExtraList =
        CScopeRecordIter__AddInstanceScopesToExtraList;
    gCScopeRecordIterTable._InitForClassAttribResolution =
        CScopeRecordIter__InitForClassAttribResolution;
    gCScopeRecordIterTable._AddNonInstanceScopeBasesToExtraList =
        CScopeRecordIter__AddNonInstanceScopeBasesToExtraList;
    gCScopeRecordIterTable._FetchScope = CScopeRecordIter__FetchScope;
    gCScopeRecordIterTable._FetchNonGlobalNoIndexScope =
        CScopeRecordIter__FetchNonGlobalNoIndexScope;
    gCScopeRecordIterTable._AddExtraToPendingList = CScopeRecordIter__AddExtraToPendingList;
    gCScopeRecordIterTable._FetchBuiltins = CScopeRecordIter__FetchBuiltins;
    gCScopeRecordIterTable._AddImportStarInfoToExtraList =
        CScopeRecordIter__AddImportStarInfoToExtraList;
    gCScopeRecordIterTable._GetScopeRecordForImportStar =
        CScopeRecordIter__GetScopeRecordForImportStar;
    gCScopeRecordIterTable._AddImplicitPackageInfoToExtraList =
        CScopeRecordIter__AddImplicitPackageInfoToExtraList;
}

}  // namespace duvadera::resultiterators
