// Scope-record retrieval for the inference core: GetScopeRecord (with the
// scans a missing record asks for, run now or queued), the scope-record and
// resolved-single iterator factories, and the definedness of a name in one
// record (_CIsDefinedSupport, _IsDefinedInBytes, GetIsDef).
#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;
namespace is = inferencestate;
namespace ri = resultiterators;
namespace sd = symboldata;
namespace sr = scoperecord;

namespace {

CInferenceCoreImpl *Impl(CInferenceCore *core) {
    return reinterpret_cast<CInferenceCoreImpl *>(core);
}

// The caller's context, or a new top-level one that nobody hands back.
PyObject *CtxOrNew(CInferenceCoreImpl *self, PyObject *ctx) {
    // A null pointer and None both mean that no context was given. In either case the caller of
    // this helper receives a reference it owns, which lets every user hold the result in a PyRtRef
    // without asking where it came from.
    if (ctx && ctx != Py_None) {
        if (!PyObject_TypeCheck(ctx, is::CInferContext_Type)) {
            PyRt_RaiseCannotConvert(ctx, is::CInferContext_Type);
            return nullptr;
        }
        return Py_NewRef(ctx);
    }
    return ImplTable(self)->base.NewContext(&self->base, 0, nullptr);
}

// The record cache's record (a CScopeRecord or None) for one fetch.
PyObject *FetchRecord(CInferenceCoreImpl *self, PyObject *loc, PyObject *scope_name,
                      int primary_only, PyObject *needs_scan) {
    PyObject *cache = self->_fInfoCache;
    // The field holds a plain object pointer, so its type is confirmed before the cast; reading
    // the table of some other type would be undefined behaviour.
    if (!PyObject_TypeCheck(cache, sr::CInfoCache_Type)) {
        PyRt_RaiseCannotConvert(cache, sr::CInfoCache_Type);
        return nullptr;
    }
    auto *c = reinterpret_cast<sr::CInfoCache *>(cache);
    auto *tab = reinterpret_cast<const sr::CInfoCache_Table *>(c->base.vtab);
    // The cache's flag has the opposite sense to primary_only: a request for the primary scan
    // alone (1) is passed as false, and a merged request (0) as true. needs_scan is the set in
    // which missing scans are reported, or None when the caller does not want them.
    return fs::CheckInstanceOrNone(
        tab->GetScopeRecord(c, loc, scope_name, !primary_only, needs_scan, 0),
        sr::CScopeRecord_Type);
}

// The record fetched again after scans ran or instance scopes were built;
// the scans it still lacks are not looked at.
PyObject *Refetch(CInferenceCoreImpl *self, PyObject *loc, PyObject *scope_name, int primary_only) {
    // Scans reported during this fetch land in a throwaway set that is dropped on return, so the
    // caller's own needs_scan set keeps its contents.
    PyRtRef fresh(PySet_New(nullptr));
    if (!fresh) return nullptr;
    return FetchRecord(self, loc, scope_name, primary_only, fresh.get());
}

// An unchecked cast. FetchRecord may return None, so callers must rule that out before they read a
// field through this.
sr::CScopeRecord *Rec(PyObject *o) {
    return reinterpret_cast<sr::CScopeRecord *>(o);
}

// The scan scheduler, read through the registry at each use.
PyObject *ScanScheduler() {
    PyRtRef mgr(RegistryManager());
    if (!mgr) return nullptr;
    return PyObject_GetAttr(mgr.get(), PYRT_NAME("fScanScheduler"));
}

// Whether the location's data arrives asynchronously and has not arrived:
// an inspection time of None counts as none yet.
int NotYetInspected(PyObject *loc) {
    // Returns 1 while the data is still awaited, 0 when it can be used, and -1 with an exception
    // set.
    PyRtRef location(ModuleAttr(PYRT_NAME("location")));
    if (!location) return -1;
    PyRtRef is_async(
        PyObject_CallMethodOneArg(location.get(), PYRT_NAME("IsAsyncInspectLocation"), loc));
    if (!is_async) return -1;
    int async = PyObject_IsTrue(is_async.get());
    // Covers two outcomes at once: 0 means the location is not asynchronous and there is nothing
    // to wait for, and a negative value is passed on as the error.
    if (async <= 0) return async;
    PyRtRef when(PyObject_GetAttr(loc, PYRT_NAME("fInspectTime")));
    if (!when) return -1;
    if (when.get() == Py_None) return 1;
    PyRtRef zero(PyLong_FromLong(0));
    if (!zero) return -1;
    // Zero and negative times also count as not inspected. A time of 0 or -1 gives 1, while 12.5
    // gives 0.
    return PyObject_RichCompareBool(when.get(), zero.get(), Py_LE);
}

// Step of a don't-scan request: builds the instance scopes it can from
// cached records, takes the record asked for when it is among them, and
// queues what is left. `record` is replaced in place.
int BuildOrQueue(CInferenceCoreImpl *self, PyObject *loc, PyObject *scope_name, int primary_only,
                 is::CInferContext *ctx, PyObject *needs_scan, PyObject *scheduler,
                 PyRtRef *record) {
    // The loop discards entries from needs_scan as it goes, and a set must not change size while
    // it is being iterated, so the walk is over a list copy.
    PyRtRef snapshot(PySequence_List(needs_scan));
    if (!snapshot) return -1;
    bool other_built = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
        PyObject *triple = PyList_GET_ITEM(snapshot.get(), i);
        if (!PyTuple_Check(triple) || PyTuple_GET_SIZE(triple) != 3) {
            PyRt_RaiseExpected("tuple of 3", triple);
            return -1;
        }
        PyObject *t_loc = PyTuple_GET_ITEM(triple, 0), *t_scope = PyTuple_GET_ITEM(triple, 1);
        int inst = sd::IsInstanceScope(t_scope);
        // The error value is -2 rather than -1, so a plain truth test would mistake a failure for
        // an instance scope.
        if (inst == -2) return -1;
        if (!inst) continue;
        PyRtRef built(PyObject_CallMethod(scheduler, "BuildInstanceScopeNoScanning", "OOd", t_loc,
                                          t_scope, ctx->end_time));
        if (!built) return -1;
        // None means the scope could not be built without scanning. Its triple stays in needs_scan
        // and is queued below.
        if (built.get() == Py_None) continue;
        // The triple is dropped before does_not_exist is looked at. A scope now known not to exist
        // has had its answer too, so it must not be queued for a scan.
        if (PySet_Discard(needs_scan, triple) < 0) return -1;
        PyRtRef gone(PyObject_GetAttr(built.get(), PYRT_NAME("does_not_exist")));
        if (!gone) return -1;
        int not_there = PyObject_IsTrue(gone.get());
        if (not_there < 0) return -1;
        if (not_there) continue;
        int same_loc = PyObject_RichCompareBool(t_loc, loc, Py_EQ);
        if (same_loc < 0) return -1;
        // Scope names are compared only when the locations are equal, because the same scope name
        // can occur in many modules.
        int same_scope = same_loc ? PyObject_RichCompareBool(t_scope, scope_name, Py_EQ) : 0;
        if (same_scope < 0) return -1;
        if (same_loc && same_scope) {
            if (!PyObject_TypeCheck(built.get(), sr::CScopeRecord_Type)) {
                PyRt_RaiseCannotConvert(built.get(), sr::CScopeRecord_Type);
                return -1;
            }
            // release() hands the reference over to record, which lets go of the record fetched
            // earlier.
            record->reset(built.release());
        } else {
            other_built = true;
        }
    }
    // Building some other scope may have changed what the cache returns for the requested one, so
    // it is read again. This replaces whatever record holds, including a record taken directly
    // from the loop above.
    if (other_built) {
        record->reset(Refetch(self, loc, scope_name, primary_only));
        if (!*record) return -1;
    }
    // Everything missing was built from cached records, so nothing is queued and the context is
    // not marked incomplete.
    if (PySet_GET_SIZE(needs_scan) == 0) return 0;
    if (self->_fDbgLogCacheMisses) {
        if (PrintLine(PyUnicode_FromFormat("%S\n", needs_scan)) < 0) return -1;
    }
    // The remaining triples are noted on the context as well as queued with the scheduler, so the
    // holder of the context can see which scans the answer lacked.
    if (DropResult(ctx->vtab->AddToNeedsScan(ctx, needs_scan)) < 0 ||
        DropResult(PyObject_CallMethod(scheduler, "AddNeedsScanSetToQueues", "O", needs_scan)) < 0)
        return -1;
    // The context already carries the incomplete mark, so there is no need to search for a missing
    // primary scan.
    if (ctx->fIncomplete) return 0;
    // Only a missing primary scan leaves the answer partial.
    PyRtRef ana_mgr(PyObject_GetAttr(scheduler, PYRT_NAME("fAnaMgr")));
    if (!ana_mgr) return -1;
    PyRtRef primary(PyObject_GetAttr(ana_mgr.get(), PYRT_NAME("fPrimaryScanName")));
    if (!primary) return -1;
    PyRtRef left(PySequence_List(needs_scan));
    if (!left) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(left.get()); ++i) {
        PyObject *triple = PyList_GET_ITEM(left.get(), i);
        if (!PyTuple_Check(triple) || PyTuple_GET_SIZE(triple) != 3) continue;
        // The third item of a triple names the scan. One entry that equals the primary scan name
        // is enough to mark the context, and the function returns at that point. If all the
        // remaining entries belong to other scans, the context is left unmarked.
        int eq = PyObject_RichCompareBool(PyTuple_GET_ITEM(triple, 2), primary.get(), Py_EQ);
        if (eq < 0) return -1;
        if (eq) {
            PyRtRef reason(
                PyObject_GetAttr(reinterpret_cast<PyObject *>(ctx), PYRT_NAME("kCannotScan")));
            if (!reason) return -1;
            return DropResult(ctx->vtab->MarkAsIncomplete(ctx, reason.get(), nullptr));
        }
    }
    return 0;
}

// The typing support's empty record of a special form's pseudo class, or
// None for any other scope.
PyObject *SpecialFormRecord(CInferenceCoreImpl *self, PyObject *loc, PyObject *name) {
    // A null typing support is treated as a failure and passed on as null, which the caller must
    // keep apart from a None result.
    _CTypingGenericSupportImpl *t = CoreTyping(self);
    return t ? ImplTypingTable(t)->GetSpecialFormInfo(t, loc, name) : nullptr;
}

}  // namespace

// A merged lookup that passes None instead of a set, so missing scans are not collected. Unlike
// GetScopeRecord, it notes nothing on a context and neither runs nor queues a scan.
PyObject *HeldScopeRecord(CInferenceCoreImpl *self, PyObject *loc, PyObject *scope_name) {
    return FetchRecord(self, loc, scope_name, 0, Py_None);
}

// Normalises the scope name, notes it on the context, fetches the cached record and then deals
// with any scans it lacks, either at once or through BuildOrQueue. If there is still no record,
// the typing support is asked. The result is a new reference to a record or None, and null means
// an exception is set.
PyObject *CInferenceCoreImpl_GetScopeRecord(CInferenceCore *core, PyObject *loc,
                                            PyObject *scope_name, int,
                                            const CInferenceCore_GetScopeRecord_opt *opt) {
    CInferenceCoreImpl *self = Impl(core);
    // n says how many leading options were filled in, so a field is read only if n covers it. With
    // n = 1 the context is used and primary_only falls back to 0, whatever the struct holds there.
    PyObject *ctx_arg = opt && opt->n > 0 ? opt->ctx : Py_None;
    int primary_only = opt && opt->n > 1 ? opt->primary_only : 0;
    if (!PyUnicode_Check(scope_name)) {
        PyRt_RaiseExpected("str", scope_name);
        return nullptr;
    }
    // A def line has no scope of its own.
    PyObject *dot_line = *sd::_kDotLineScopeName;
    // A direction argument of 1 makes this a suffix test, so only names that end in the marker are
    // caught.
    if (PyUnicode_Tailmatch(scope_name, dot_line, 0, PY_SSIZE_T_MAX, 1) == 1) {
        // The message is printed only when Python runs without -O. The answer is None either way.
        if (!Py_OptimizeFlag) {
            if (PrintLine(PyUnicode_FromFormat("<def> scope name passed to GetScopeRecord(): %U\n",
                                               scope_name)) < 0)
                return nullptr;
        }
        Py_RETURN_NONE;
    }
    // None here means the name carries no specialisation. Anything else is kept until the end,
    // when it is stored on the copy that is returned.
    PyRtRef specialized(sd::GetSpecializedClassName(scope_name));
    if (!specialized) return nullptr;
    PyRtRef name(Py_NewRef(scope_name));
    if (specialized.get() != Py_None) {
        // The record is looked up under the name without subscripts, so all specialisations of a
        // class share one cached record and one set of scans.
        name.reset(sd::RemoveAllScopeNameSubscripts(scope_name));
        if (!name) return nullptr;
        // The test uses the original name, and the instance form is then rebuilt from the stripped
        // class name. Without this step, a request for a specialised instance would be looked up
        // as the class.
        int inst = sd::IsInstanceScope(scope_name);
        if (inst == -2) return nullptr;
        if (inst) {
            name.reset(sd::GetInstanceNameForClass(name.get()));
            if (!name) return nullptr;
        }
    }
    PyRtRef ctx_ref(CtxOrNew(self, ctx_arg));
    if (!ctx_ref) return nullptr;
    is::CInferContext *ctx = AsContext(ctx_ref.get());
    // The scope is noted before the early return below, so the context records the dependency even
    // when the location has not been inspected yet and the answer is None.
    if (DropResult(ctx->vtab->AddScopeSeen(ctx, loc, name.get())) < 0) return nullptr;
    int waiting = NotYetInspected(loc);
    if (waiting < 0) return nullptr;
    if (waiting) Py_RETURN_NONE;
    PyRtRef needs_scan(PySet_New(nullptr));
    if (!needs_scan) return nullptr;
    PyRtRef record(FetchRecord(self, loc, name.get(), primary_only, needs_scan.get()));
    if (!record) return nullptr;
    // An empty set means the cache lacked nothing, so the scheduler is not looked up at all.
    if (PySet_GET_SIZE(needs_scan.get()) > 0) {
        PyRtRef scheduler(ScanScheduler());
        if (!scheduler) return nullptr;
        if (ctx->fDontScan) {
            if (BuildOrQueue(self, loc, name.get(), primary_only, ctx, needs_scan.get(),
                             scheduler.get(), &record) < 0)
                return nullptr;
        } else {
            // Tries to run the missing scans right away, passing the context's end time along. A
            // false result means they did not run, and the record from the first fetch is kept as
            // it is.
            PyRtRef ran(PyObject_CallMethod(scheduler.get(), "TryToScanDictNow", "OOOd", loc,
                                            name.get(), needs_scan.get(), ctx->end_time));
            if (!ran) return nullptr;
            int did = PyObject_IsTrue(ran.get());
            if (did < 0) return nullptr;
            if (did) {
                record.reset(Refetch(self, loc, name.get(), primary_only));
                if (!record) return nullptr;
                // The None test must come first, since Rec does not check. A record that only says
                // the scope does not exist is turned into None, which also lets the special form
                // lookup below have its turn.
                if (record.get() != Py_None && Rec(record.get())->does_not_exist)
                    record.reset(Py_NewRef(Py_None));
            }
        }
    }
    // The typing support is consulted only when there is no ordinary record, so a real record
    // takes precedence over a special form's empty one.
    if (record.get() == Py_None) {
        record.reset(SpecialFormRecord(self, loc, name.get()));
        if (!record) return nullptr;
    }
    // With no specialisation to attach, the record is returned as it is, without a copy. Callers
    // may therefore share it with the cache and should not modify it.
    if (record.get() == Py_None || specialized.get() == Py_None) return record.release();
    // A private copy, so the cached record never carries the subscripts.
    sr::CScopeRecord *r = Rec(record.get());
    PyObject *copy = reinterpret_cast<PyObject *>(r->vtab->Copy(r, 0, 1, 0, Py_None));
    if (!copy) return nullptr;
    // release() gives up ownership and the field takes it over, while the macro drops the value
    // that was there before.
    Py_XSETREF(Rec(copy)->specialized_cls_name, specialized.release());
    return copy;
}

PyObject *CInferenceCoreImpl_ScopeRecordIter(CInferenceCoreImpl *self, PyObject *leaf_loc,
                                             PyObject *leaf_scope_name, int for_attrib,
                                             const CInferenceCoreImpl_ScopeRecordIter_opt *opt) {
    // Options beyond n take their defaults: leaf_only off, builtins included, and a new context.
    // With n = 2 both flags come from the struct, but the context is still a new one.
    // py_ScopeRecordIter repeats the two flag defaults, so they must be changed together.
    int leaf_only = opt && opt->n > 0 ? opt->leaf_only : 0;
    int include_builtins = opt && opt->n > 1 ? opt->include_builtins : 1;
    PyRtRef ctx(CtxOrNew(self, opt && opt->n > 2 ? opt->ctx : Py_None));
    if (!ctx) return nullptr;
    // Only the first option counts, because the leading 1 is the number supplied; the last two
    // values are placeholders.
    const ri::OptScopeRecordIter iter_opt = {1, leaf_only != 0, 0, Py_None};
    return ri::ScopeRecordIter(leaf_loc, leaf_scope_name, Obj(self), ctx.get(),
                               include_builtins != 0, for_attrib != 0, &iter_opt);
}

PyObject *CInferenceCoreImpl_SingleResolvedIter(
    CInferenceCoreImpl *self, PyObject *compound_ibytes, PyObject *default_loc,
    PyObject *default_scope, const CInferenceCoreImpl_SingleResolvedIter_opt *opt) {
    PyObject *prefix_filter = opt && opt->n > 0 ? opt->prefix_filter : Py_None;
    PyRtRef ctx(CtxOrNew(self, opt && opt->n > 1 ? opt->ctx : Py_None));
    if (!ctx) return nullptr;
    // The input is converted before the iterator is created, so a conversion failure is reported
    // here and not in the middle of an iteration.
    PyRtRef ibytes(utf8text::AsUtf8(compound_ibytes, nullptr));
    if (!ibytes) return nullptr;
    const ri::OptPrefixFilter filter = {1, prefix_filter};
    return ri::SingleResolvedIter(ibytes.get(), default_loc, default_scope, Obj(self), ctx.get(),
                                  &filter);
}

PyObject *CInferenceCoreImpl_SingleIterFromLookupResults(
    CInferenceCore *core, PyObject *lookup_results, int,
    const CInferenceCore_SingleIterFromLookupResults_opt *opt) {
    CInferenceCoreImpl *self = Impl(core);
    PyObject *kind_filter = opt && opt->n > 0 ? opt->kind_filter : Py_None;
    // Defaults to on. It is the third option, after kind_filter and ctx, so a caller who wants to
    // turn it off has to fill in all three.
    int defined_only = opt && opt->n > 2 ? opt->defined_only : 1;
    PyRtRef ctx(CtxOrNew(self, opt && opt->n > 1 ? opt->ctx : Py_None));
    if (!ctx) return nullptr;
    if (!PyList_Check(lookup_results)) {
        PyRt_RaiseExpected("list", lookup_results);
        return nullptr;
    }
    // A not-found tuple (no definition, no key) has no records: it is left
    // out however defined_only is set.
    PyRtRef found(PyList_New(0));
    if (!found) return nullptr;
    bool any_defined = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lookup_results); ++i) {
        PyObject *item = PyList_GET_ITEM(lookup_results, i);
        // Only the first two items are used here, so longer tuples are accepted and passed on
        // whole.
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) < 2) {
            PyRt_RaiseExpected("tuple", item);
            return nullptr;
        }
        PyObject *name = PyTuple_GET_ITEM(item, 0), *key = PyTuple_GET_ITEM(item, 1);
        if (name != Py_None) any_defined = true;
        if (name == Py_None && key == Py_None) continue;
        if (PyList_Append(found.get(), item) < 0) return nullptr;
    }
    // defined_only decides about the whole list and does not filter single entries. If the only
    // entry is (None, key), the result is an empty iterator. If another entry has a name, both are
    // kept and iterated, including the one without a definition.
    if (defined_only && !any_defined) return ri::ClearedSingleResolvedIter();
    PyRtRef filter(Py_NewRef(kind_filter));
    if (kind_filter != Py_None && !PyObject_TypeCheck(kind_filter, sd::CKindFilter_Type)) {
        // Anything that is not already a kind filter is spread into constructor arguments, one per
        // prefix. A string is a sequence too, so "ab" becomes the two prefixes "a" and "b".
        PyRtRef prefixes(PySequence_Tuple(kind_filter));
        if (!prefixes) return nullptr;
        filter.reset(PyObject_Call(Obj(sd::CKindFilter_Type), prefixes.get(), nullptr));
        if (!filter) return nullptr;
    }
    const ri::OptPrefixFilter f = {1, filter.get()};
    return ri::SingleResolvedIterForLookupResults(found.get(), Obj(self), ctx.get(), &f);
}

// ---------------------------------------------------------------------------
// Definedness

PyObject *_CIsDefinedSupport__IsDefinedProcessCurrentMatch(_CIsDefinedSupport *self,
                                                           PyObject *info_iter, PyObject *own_loc,
                                                           IsDefinedLoopData *loop) {
    if (!PyObject_TypeCheck(info_iter, ri::CInfoBytesIter_Type)) {
        PyRt_RaiseCannotConvert(info_iter, ri::CInfoBytesIter_Type);
        return nullptr;
    }
    auto *it = reinterpret_cast<ri::CInfoBytesIter *>(info_iter);
    int kind = it->vtab->GetCurrentKind(it);
    // A kind of -1 is a failure only if an exception is set, so both are tested.
    if (kind == -1 && PyErr_Occurred()) return nullptr;
    switch (kind) {
    case 'g':
    case 'n':
    case 'H':
    case 'P': {
        PyRtRef where(it->vtab->GetCurrentLocation(it));
        if (!where) return nullptr;
        PyObject *lc = self->_fLocCache;
        if (!PyObject_TypeCheck(lc, sd::CLocationCache_Type)) {
            PyRt_RaiseCannotConvert(lc, sd::CLocationCache_Type);
            return nullptr;
        }
        auto *cache = reinterpret_cast<sd::CLocationCache *>(lc);
        int pyi = cache->Table()->IsPyiLocation(cache, where.get());
        if (pyi < 0) return nullptr;
        if (pyi) {
            // The locations are compared by identity, as they are in the caller when it picks out
            // the first other location.
            if (where.get() == own_loc) {
                loop->found = 1;
                return Py_NewRef(own_loc);
            }
            // A match in a different stub is not conclusive. found stays unset, and the decision
            // waits until the other entries have shown whether the name was an import or an
            // argument.
            loop->found_in_other_stub = 1;
            return where.release();
        }
        // With pyi_only set, a match outside a stub is treated as if it were not there: no flag is
        // set and no location is returned.
        if (loop->pyi_only) Py_RETURN_NONE;
        loop->found = 1;
        return where.release();
    }
    case 'G':
    case 'o':
        // This flag ends a local_only scan in _IsDefinedInBytes, because a name declared global
        // does not belong to the local scope.
        loop->global_seen = 1;
        break;
    case 'p':
    case 'f':
        loop->import_seen = 1;
        break;
    case 'A':
        // Sets only its own flag. The decision step looks at it only when import_seen is set as
        // well, so this kind has no effect there on its own.
        loop->import_as_name_seen = 1;
        break;
    case 'a':
        loop->arg_seen = 1;
        break;
    default:
        break;
    }
    Py_RETURN_NONE;
}

// Gives the final answer when the scan did not settle it. The result is the record's own location,
// the first other location that matched, or None if the name is not defined. The order of the
// tests matters, as each one assumes the earlier ones did not apply.
PyObject *_CIsDefinedSupport__IsDefinedFromCompleteLoopData(_CIsDefinedSupport *self,
                                                            PyObject *name, PyObject *key,
                                                            PyObject *first_other_loc,
                                                            const IsDefinedLoopData *loop) {
    if (!PyObject_TypeCheck(key, sr::CScopeRecordKey_Type)) {
        PyRt_RaiseCannotConvert(key, sr::CScopeRecordKey_Type);
        return nullptr;
    }
    auto *k = reinterpret_cast<sr::CScopeRecordKey *>(key);
    // Reached mainly for local_only scans, since otherwise the caller stops at the first
    // conclusive match and never gets here with found set.
    if (loop->found) return Py_NewRef(k->for_loc);
    if (!loop->found_in_other_stub) Py_RETURN_NONE;
    if (loop->import_seen)
        return Py_NewRef(loop->import_as_name_seen ? k->for_loc : first_other_loc);
    if (loop->arg_seen) return Py_NewRef(first_other_loc);
    if (sd::IsTopLevelModuleScope(k->for_scope)) {
        int semi = sd::IsSemiPrivateName(name, nullptr);
        // A negative value counts as an error only when an exception is set; otherwise it falls
        // through as not semi-private.
        if (semi < 0 && PyErr_Occurred()) return nullptr;
        if (semi > 0) return Py_NewRef(first_other_loc);
        PyObject *lc = self->_fLocCache;
        if (!PyObject_TypeCheck(lc, sd::CLocationCache_Type)) {
            PyRt_RaiseCannotConvert(lc, sd::CLocationCache_Type);
            return nullptr;
        }
        auto *cache = reinterpret_cast<sd::CLocationCache *>(lc);
        int builtin = cache->Table()->IsBuiltinLoc(cache, k->for_loc);
        if (builtin < 0) return nullptr;
        // These two names are declared in the builtins stubs although the running builtins module
        // has no such attributes, so the definition is left with the stub.
        if (builtin && PyUnicode_Check(name) &&
            (PyUnicode_CompareWithASCIIString(name, "function") == 0 ||
             PyUnicode_CompareWithASCIIString(name, "ellipsis") == 0))
            return Py_NewRef(first_other_loc);
    }
    // Any other name that only another stub defines is credited to the record's own location.
    return Py_NewRef(k->for_loc);
}

// Walks the entries of one name in one record and says where it is defined: a location, None if it
// is not defined, or null on error. Some answers come straight from the loop, and the rest are
// worked out from the collected flags once every entry has been read.
PyObject *_CIsDefinedSupport__IsDefinedInBytes(_CIsDefinedSupport *self, PyObject *fully_scoped,
                                               PyObject *compound_ibytes, PyObject *info,
                                               const IsDefinedOptions *options, PyObject *ctx) {
    if (!PyBytes_Check(compound_ibytes)) {
        PyRt_RaiseExpected("bytes", compound_ibytes);
        return nullptr;
    }
    // No entries means no definition, so neither a filter nor an iterator is created.
    if (PyBytes_GET_SIZE(compound_ibytes) == 0) Py_RETURN_NONE;
    PyRtRef filter(self->vtab->_GetInfoFilter(self, options, Py_False));
    if (!filter) return nullptr;
    // The flags live on the stack and start cleared for every call, so one scan cannot influence
    // another made through the same support object. Null options mean that every option is off.
    IsDefinedLoopData loop = {0, 0, 0, 0, 0, options ? options->pyi_only : 0, 0};
    int local_only = options ? options->local_only : 0;
    PyRtRef key(PyObject_GetAttr(info, PYRT_NAME("key")));
    if (!key) return nullptr;
    if (!PyObject_TypeCheck(key.get(), sr::CScopeRecordKey_Type)) {
        PyRt_RaiseCannotConvert(key.get(), sr::CScopeRecordKey_Type);
        return nullptr;
    }
    auto *k = reinterpret_cast<sr::CScopeRecordKey *>(key.get());
    PyObject *own_loc = k->for_loc;
    const ri::OptPrefixFilter f = {1, filter.get()};
    PyRtRef iter(ri::InfoBytesIter(compound_ibytes, own_loc, k->for_scope, self->_fEngine,
                                   ctx ? ctx : Py_None, &f));
    if (!iter) return nullptr;
    auto *it = reinterpret_cast<ri::CInfoBytesIter *>(iter.get());
    PyRtRef first_other(Py_NewRef(Py_None));
    PyObject *result = nullptr;
    bool done = false;
    for (;;) {
        int more = it->vtab->AdvanceToNext(it);
        // Leaving the loop with done false and no result marks an error. A normal end sets done,
        // and an early answer sets result; the code below relies on this distinction.
        if (more < 0) break;
        if (!more) {
            done = true;
            break;
        }
        PyRtRef match(self->vtab->_IsDefinedProcessCurrentMatch(self, iter.get(), own_loc, &loop));
        if (!match) break;
        // A conclusive match ends an ordinary scan at once. A local_only scan has to read on,
        // because a later global entry overrules it: kind 'n' followed by 'G' gives None, while
        // 'n' alone gives the record's location.
        if (loop.found && !local_only) {
            result = Py_NewRef(own_loc);
            break;
        }
        if (local_only && loop.global_seen) {
            result = Py_NewRef(Py_None);
            break;
        }
        // Only the first location that differs from the record's own is kept; later ones do not
        // replace it.
        if (match.get() != Py_None && first_other.get() == Py_None && match.get() != own_loc)
            first_other.reset(match.release());
    }
    // The iterator goes back to its pool however the scan ended.
    if (GiveBackIter(it, result || done ? 0 : -1) < 0) {
        Py_XDECREF(result);
        return nullptr;
    }
    if (result) return result;
    // The name is needed only from here on, so a missing fully_scoped raises only when the loop
    // did not settle the answer. The message is the one Python gives for reading name on None.
    if (!fully_scoped || fully_scoped == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'name'");
        return nullptr;
    }
    PyRtRef name(PyObject_GetAttr(fully_scoped, PYRT_NAME("name")));
    if (!name) return nullptr;
    return self->vtab->_IsDefinedFromCompleteLoopData(self, name.get(), key.get(),
                                                      first_other.get(), &loop);
}

PyObject *CInferenceCoreImpl__IsDefinedInBytes(CInferenceCoreImpl *self, PyObject *fully_scoped,
                                               PyObject *compound_ibytes, PyObject *info,
                                               const IsDefinedOptions *options, PyObject *ctx) {
    PyObject *support = self->_fIsDefinedSupport;
    if (!PyObject_TypeCheck(support, _CIsDefinedSupport_Type)) {
        PyRt_RaiseCannotConvert(support, _CIsDefinedSupport_Type);
        return nullptr;
    }
    // The work is delegated to the support object's own table, with all arguments passed through
    // unchanged.
    auto *s = reinterpret_cast<_CIsDefinedSupport *>(support);
    return s->vtab->_IsDefinedInBytes(s, fully_scoped, compound_ibytes, info, options, ctx);
}

namespace {

// Whether a single is a def info whose scope is `scope_name`.
int DefNamesScope(PyObject *single, PyObject *scope_name) {
    auto *s = reinterpret_cast<sd::CSingleResolvedInfo *>(single);
    int is_def = s->vtab->IsDef(s);
    // Passes on both 0 for a single that is not a def and a negative error, so unpacking happens
    // only for real defs.
    if (is_def <= 0) return is_def;
    if (s->ibytes != Py_None && !PyBytes_Check(s->ibytes))
        return PyRt_RaiseExpected("bytes", s->ibytes), -1;
    PyRtRef def(reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(s->ibytes, nullptr)));
    if (!def) return -1;
    // The unpacked info's scope name is compared with the full name asked for, so another def with
    // the same leaf name in a different scope does not match.
    return PyObject_RichCompareBool(reinterpret_cast<sd::CDefInfo *>(def.get())->scope_name,
                                    scope_name, Py_EQ);
}

}  // namespace

// Returns 1 if the scope is a function-like definition, 0 if it is not or is unknown, and -1 on
// error. The scope's own record is tried first; the parent's entries are searched only when that
// record does not state a kind.
int CInferenceCoreImpl_GetIsDef(CInferenceCoreImpl *self, PyObject *loc, PyObject *name,
                                PyObject *ctx_arg) {
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("str", name), -1;
    if (PyUnicode_GET_LENGTH(name) == 0) return 0;
    PyRtRef ctx(CtxOrNew(self, ctx_arg));
    if (!ctx) return -1;
    // Both options are supplied, which restricts the first lookup to the primary scan. The same
    // context serves both lookups, so scopes seen and missing scans are collected in one place.
    const CInferenceCore_GetScopeRecord_opt primary = {2, ctx.get(), 1};
    auto *tab = ImplTable(self);
    PyRtRef record(tab->base.GetScopeRecord(&self->base, loc, name, 0, &primary));
    if (!record) return -1;
    if (record.get() == Py_None) return 0;
    signed char kind = Rec(record.get())->scope_kind;
    // A recorded kind settles the question: 'd', 'm' and 'U' give 1 and any other nonzero kind
    // gives 0. Zero means that no kind was recorded, and the search continues in the parent.
    if (kind != 0) return kind == 'd' || kind == 'm' || kind == 'U';
    PyRtRef parts(sd::ParentAndLeafScopeNames(name));
    if (!parts) return -1;
    if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 2)
        return PyRt_RaiseExpected("tuple", parts.get()), -1;
    PyObject *parent = PyTuple_GET_ITEM(parts.get(), 0), *leaf = PyTuple_GET_ITEM(parts.get(), 1);
    // The count of 1 covers the context only, so primary_only takes its default of 0 and the
    // parent's merged record is read.
    const CInferenceCore_GetScopeRecord_opt merged = {1, ctx.get(), 0};
    PyRtRef parent_record(tab->base.GetScopeRecord(&self->base, loc, parent, 0, &merged));
    if (!parent_record) return -1;
    if (parent_record.get() == Py_None) return 0;
    PyRtRef split(sd::SplitScopeNameFromSuffixes(leaf));
    if (!split) return -1;
    // The first part of the split is the leaf name without its suffixes, which is the form used to
    // look up entries in the parent's type_equivs.
    PyRtRef bare(PySequence_GetItem(split.get(), 0));
    if (!bare) return -1;
    PyObject *equivs = Rec(parent_record.get())->type_equivs;
    if (!PyDict_Check(equivs)) return 0;
    PyObject *ibytes = PyDict_GetItemWithError(equivs, bare.get());
    // The lookup returns null both for a missing key and for an error, and only the error sets an
    // exception. A missing key means that the parent does not define the name, so the answer is 0.
    if (!ibytes) return PyErr_Occurred() ? -1 : 0;
    // The dictionary lends its value without giving up ownership. Iterating can run code that
    // changes the dictionary, so a reference is held until the search is over.
    PyRtRef hold(Py_NewRef(ibytes));
    const CInferenceCoreImpl_SingleResolvedIter_opt opt = {2, gDefInfoOnly, ctx.get()};
    int answer = 0;
    // The callback stores each result in answer as well as returning it, so a failure in
    // DefNamesScope reaches ForEachSingle. If the iterator yields nothing, answer keeps its
    // initial 0.
    if (ForEachSingle(tab->SingleResolvedIter(self, ibytes, loc, parent, &opt), [&](PyObject *s) {
            answer = DefNamesScope(s, name);
            return answer;
        }) < 0)
        return -1;
    return answer;
}

// ---------------------------------------------------------------------------
// The Python forms of the operations above that only the implementation has.

namespace {

// Nonzero means accepted and 0 means rejected. FlagArg below follows the opposite convention, with
// a negative number for failure, so the two are tested differently in the same conditions.
int CtxArg(PyObject *o) {
    return PyRt_ArgTypeTest(o, is::CInferContext_Type, true, "ctx", false);
}
// A null pointer stands for an argument the caller left out and selects the default, while
// anything else is converted. *out can be relied on only when the return value is not negative.
int FlagArg(PyObject *o, int dflt, int *out) {
    if (!o) {
        *out = dflt;
        return 0;
    }
    return fs::FlagFromPython(o, out);
}
PyObject *Or(PyObject *o, PyObject *dflt) {
    return o ? o : dflt;
}
CInferenceCoreImpl *Self(PyObject *o) {
    return reinterpret_cast<CInferenceCoreImpl *>(o);
}

}  // namespace

PyObject *py_ScopeRecordIter(PyObject *self, PyObject *const *a) {
    // The count of 3 marks every option as supplied, so ScopeRecordIter does not apply its own
    // defaults. An omitted context becomes None, for which CtxOrNew makes a new one.
    CInferenceCoreImpl_ScopeRecordIter_opt opt = {3, 0, 1, Or(a[5], Py_None)};
    int for_attrib;
    if (FlagArg(a[2], 0, &for_attrib) < 0 || FlagArg(a[3], 0, &opt.leaf_only) < 0 ||
        FlagArg(a[4], 1, &opt.include_builtins) < 0 || !CtxArg(opt.ctx))
        return nullptr;
    return ImplTable(Self(self))->ScopeRecordIter(Self(self), a[0], a[1], for_attrib, &opt);
}

PyObject *py_SingleResolvedIter(PyObject *self, PyObject *const *a) {
    // Both options are marked as supplied, with None standing in for those left out. The entries
    // in a[0] are not checked here, since SingleResolvedIter converts them itself.
    CInferenceCoreImpl_SingleResolvedIter_opt opt = {2, Or(a[3], Py_None), Or(a[4], Py_None)};
    if (!CtxArg(opt.ctx)) return nullptr;
    return ImplTable(Self(self))->SingleResolvedIter(Self(self), a[0], a[1], a[2], &opt);
}

PyObject *py_GetIsDef(PyObject *self, PyObject *const *a) {
    if (!CtxArg(a[2])) return nullptr;
    return fs::FlagToPython(ImplTable(Self(self))->GetIsDef(Self(self), a[0], a[1], a[2]));
}

PyObject *py__IsDefinedInBytes(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], sd::CFullyScopedName_Type, true, "fully_scoped", false) ||
        !PyRt_ArgTypeTest(a[1], &PyBytes_Type, true, "compound_ibytes", true) ||
        !PyRt_ArgTypeTest(a[2], sr::CScopeRecord_Type, true, "info", false))
        return nullptr;
    // The struct starts uninitialised and is filled field by field below, so a field added to it
    // later needs its own FlagArg call here.
    IsDefinedOptions options;
    if (FlagArg(a[3], 0, &options.include_used) < 0 || FlagArg(a[4], 0, &options.local_only) < 0 ||
        FlagArg(a[5], 0, &options.pyi_only) < 0 || FlagArg(a[6], 0, &options.include_names) < 0 ||
        FlagArg(a[7], 0, &options.include_type_params) < 0)
        return nullptr;
    // a[8] may still be null if the context was omitted; the support's _IsDefinedInBytes replaces
    // null with None when it creates the iterator.
    return ImplTable(Self(self))->_IsDefinedInBytes(Self(self), a[0], a[1], a[2], &options, a[8]);
}

}  // namespace duvadera::inferencecore
