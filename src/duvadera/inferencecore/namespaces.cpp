// Instance scope lists (the instance scopes of a class and all its bases,
// cached per context rules), the constructor search in resolution steps,
// and the import namespace: module locations by import name, dotted import
// names resolved, module and builtin tests.
#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;
namespace is = inferencestate;
namespace sd = symboldata;

namespace {

// Checked cast: hands back the same pointer without taking a reference, or null with a Python
// error set when the object is of another type. The null has to be tested before CacheTable, which
// reads through the pointer.
is::CContextAwareCache *Cache(PyObject *o) {
    if (!PyObject_TypeCheck(o, is::CContextAwareCache_Type)) {
        PyRt_RaiseCannotConvert(o, is::CContextAwareCache_Type);
        return nullptr;
    }
    return reinterpret_cast<is::CContextAwareCache *>(o);
}
const is::CContextAwareCache_Table *CacheTable(is::CContextAwareCache *c) {
    return reinterpret_cast<const is::CContextAwareCache_Table *>(c->base.vtab);
}
// Resolves a term on ctx through the method table, so an override in a derived table is honoured.
// The 1 in the options is the count of optional arguments given; a callee reads ctx just when the
// count is above zero. The result is a new reference, or null with an error set.
PyObject *Resolve(CInferenceCoreImpl *self, PyObject *term, PyObject *ctx) {
    const CInferenceCore_Resolve_opt opt = {1, ctx};
    return ImplTable(self)->base.Resolve(&self->base, term, 0, &opt);
}
// Same calling pattern as Resolve: the count of 1 covers ctx alone, and the field after it is
// filler that is not counted as given.
PyObject *GetRecord(CInferenceCoreImpl *self, PyObject *loc, PyObject *scope, PyObject *ctx) {
    const CInferenceCore_GetScopeRecord_opt opt = {1, ctx, 0};
    return ImplTable(self)->base.GetScopeRecord(&self->base, loc, scope, 0, &opt);
}

// Prints a diagnostic line (formatted by the caller), only without -O.
int Diagnostic(PyObject *line) {
    return PrintLine(line);
}

// The class details of a class term resolved at `loc`, or None.
PyObject *DetailsAt(CInferenceCoreImpl *self, PyObject *loc, PyObject *cls_name, PyObject *ctx) {
    PyRtRef term(reinterpret_cast<PyObject *>(sd::FullyScopedForScopeName(loc, cls_name)));
    if (!term) return nullptr;
    PyRtRef resolved(Resolve(self, term.get(), ctx));
    if (!resolved) return nullptr;
    _CTypingGenericSupportImpl *t = CoreTyping(self);
    if (!t) return nullptr;
    auto *tab = ImplTypingTable(t);
    // BuildInstanceScopeList casts what comes back to CClassDetails after testing for None and
    // nothing else, so this type check is what makes that cast valid. Null means an error and None
    // means no class details; the fallback location is tried for None alone.
    return fs::CheckInstanceOrNone(tab->GetClassDetails(t, resolved.get(), ctx),
                                   CClassDetails_Type);
}

// Whether the typing module's own generic classes (Generic, Protocol and
// the like) among a class's bases lend it the attributes of their runtime
// implementation: only when a class of its hierarchy outside the stubs and
// the standard library names one as a base, as a project's Protocol does.
// The stubs' classes name them as markers of their type variables (str is
// a Sequence[str], which is a Protocol), and neither a str nor a list has
// the typing module's _is_protocol. 1, 0, or -1 with an error.
int TypingGenericBasesLendAttributes(PyObject *details, PyObject *loc_cache) {
    // Without a real location cache, library classes can't be told from project classes, so the
    // answer falls back to lending the attributes.
    if (!PyObject_TypeCheck(loc_cache, sd::CLocationCache_Type)) return 1;
    auto *lc = reinterpret_cast<sd::CLocationCache *>(loc_cache);
    // The cast relies on the caller having checked the type of details, as BaseLendsAttributesImpl
    // does before it comes here.
    auto *leaf = reinterpret_cast<CClassDetails *>(details);
    PyObject *bases = leaf->fAllBaseDetailsList;
    // A base list that is not a list, None for instance, counts as no bases, which leaves the
    // class itself as the sole candidate.
    Py_ssize_t n = PyList_Check(bases) ? PyList_GET_SIZE(bases) : 0;
    // The pass at -1 looks at the class itself and the passes from 0 at its bases. For a project
    // class Shape(Protocol), the pass at -1 already finds Protocol among the immediate bases and
    // the answer is 1. For a project class Name(str), the class names no generic base itself and
    // str is skipped as a stub class, so the answer is 0.
    for (Py_ssize_t i = -1; i < n; ++i) {
        PyObject *c = i < 0 ? details : PyList_GET_ITEM(bases, i);
        if (!PyObject_TypeCheck(c, CClassDetails_Type)) continue;
        auto *cd = reinterpret_cast<CClassDetails *>(c);
        // The generic classes themselves are skipped, since what counts is who names them as a
        // base. A class without a list of immediate bases has nothing to search.
        if (cd->fIsGenericClass || !PyList_Check(cd->fImmediateBaseList)) continue;
        PyObject *loc = PyObject_GetAttrString(cd->fPrimarySingle, "loc");
        if (!loc) return -1;
        // The standard library is asked about when the stub test says 0. A stub answer of 1 or an
        // error of -1 is kept as it is, and the reference to loc is dropped before the error test
        // so that both ways out release it.
        int library = lc->Table()->IsPyiLocation(lc, loc);
        if (library == 0) library = lc->Table()->IsStdlibModule(lc, loc);
        Py_DECREF(loc);
        if (library < 0) return -1;
        if (library) continue;
        PyObject *imm = cd->fImmediateBaseList;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(imm); ++k) {
            // An entry of the immediate bases is expected to be a pair with the base's details
            // second. Entries of another shape, and bases with no class details, are passed over
            // without an error.
            PyObject *pair = PyList_GET_ITEM(imm, k);
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) continue;
            PyObject *base = PyTuple_GET_ITEM(pair, 1);
            if (PyObject_TypeCheck(base, CClassDetails_Type) &&
                reinterpret_cast<CClassDetails *>(base)->fIsGenericClass)
                return 1;
        }
    }
    return 0;
}

}  // namespace

// Returns 1 or 0 for whether this base's attributes count, or -1 with an error. An ordinary base
// lends at once; for a generic one the answer depends on the whole hierarchy, which is costly to
// walk, so it is kept in hierarchy_lends. The caller sets that to -1 before the first base and
// must use one variable per details object, or the answer for one class would be applied to
// another.
int BaseLendsAttributesImpl(PyObject *details, PyObject *base, PyObject *loc_cache,
                            int *hierarchy_lends) {
    if (!PyObject_TypeCheck(base, CClassDetails_Type) ||
        !reinterpret_cast<CClassDetails *>(base)->fIsGenericClass)
        return 1;
    // A negative value means not worked out yet. A failed walk leaves it negative too, but the
    // error is returned here at once, so the two meanings don't meet.
    if (*hierarchy_lends < 0) {
        if (!PyObject_TypeCheck(details, CClassDetails_Type))
            return PyRt_RaiseCannotConvert(details, CClassDetails_Type), -1;
        *hierarchy_lends = TypingGenericBasesLendAttributes(details, loc_cache);
        if (*hierarchy_lends < 0) return -1;
    }
    return *hierarchy_lends;
}

namespace {

// The instance-scope record of one class's details, or None.
PyObject *InstanceRecord(CInferenceCoreImpl *self, PyObject *details, PyObject *ctx) {
    // None passes straight through, so a class without details gives a list entry of None rather
    // than an error.
    if (details == Py_None) Py_RETURN_NONE;
    if (!PyObject_TypeCheck(details, CClassDetails_Type))
        return PyRt_RaiseCannotConvert(details, CClassDetails_Type), nullptr;
    auto *d = reinterpret_cast<CClassDetails *>(details);
    // The location is read from the struct field below, not by attribute lookup, so the type has
    // to be checked first.
    if (!PyObject_TypeCheck(d->fPrimarySingle, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(d->fPrimarySingle, sd::CSingleResolvedInfo_Type), nullptr;
    PyObject *loc = reinterpret_cast<sd::CSingleResolvedInfo *>(d->fPrimarySingle)->loc;
    // The record wanted is that of the instance scope, whose name is derived from the class's own
    // scope name; the class scope would hold other names.
    PyRtRef inst(sd::GetInstanceNameForClass(d->fDefinedScopeName));
    if (!inst) return nullptr;
    return GetRecord(self, loc, inst.get(), ctx);
}

// Registers the scopes of every record merged into the list's records on
// the sub-context, stores the list, and prints what is worth a look.
int StoreInstanceList(CInferenceCoreImpl *, is::CContextAwareCache *cache, PyObject *key,
                      PyObject *list, is::CInferContext *sub, PyObject *leaf_scope_name) {
    if (!PyList_Check(list)) return PyRt_RaiseExpected("list", list), -1;
    // The set belongs to the sub-context and is added to in place. This comes before the store
    // because the cache is handed the same sub-context along with the list, and the scopes the
    // list was merged from should be on it by then.
    PyObject *seen = sub->fScopesSeen;
    if (!PySet_Check(seen)) return PyRt_RaiseExpected("set", seen), -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject *rec = PyList_GET_ITEM(list, i);
        // None entries stand for classes without a record and for bases that lend nothing, so they
        // have no scopes to register.
        if (rec == Py_None) continue;
        if (!PyObject_TypeCheck(rec, scoperecord::CScopeRecord_Type))
            return PyRt_RaiseCannotConvert(rec, scoperecord::CScopeRecord_Type), -1;
        PyRtRef keys(
            PyObject_GetIter(reinterpret_cast<scoperecord::CScopeRecord *>(rec)->merged_keys));
        if (!keys) return -1;
        for (;;) {
            // A null from the iterator means either the end or an error, and the pending exception
            // is what tells them apart.
            PyRtRef k(PyIter_Next(keys.get()));
            if (!k) {
                if (PyErr_Occurred()) return -1;
                break;
            }
            if (!PyObject_TypeCheck(k.get(), scoperecord::CScopeRecordKey_Type))
                return PyRt_RaiseCannotConvert(k.get(), scoperecord::CScopeRecordKey_Type), -1;
            auto *rk = reinterpret_cast<scoperecord::CScopeRecordKey *>(k.get());
            // One record can be merged from several scopes, and a pair of location and scope is
            // registered for each of its keys. Duplicates are harmless since the target is a set.
            PyRtRef pair(PyTuple_Pack(2, rk->for_loc, rk->for_scope));
            if (!pair || PySet_Add(seen, pair.get()) < 0) return -1;
        }
    }
    PyObject *sub_obj = reinterpret_cast<PyObject *>(sub);
    if (DropResult(CacheTable(cache)->StoreCachedResult(cache, key, list, sub_obj, nullptr)) < 0)
        return -1;
    // What follows is diagnostics; with -O the work is finished once the list is stored.
    if (Py_OptimizeFlag) return 0;
    PyRtRef missing(PyObject_GetAttr(sub_obj, PYRT_NAME("kMissingImportStar")));
    if (!missing) return -1;
    // A complete result is quiet, and so is one that is incomplete just because of a missing star
    // import. Any other reason is printed together with the scopes that still need a scan. The
    // comparison can fail, so quiet may be -1 for a moment.
    int quiet = !sub->fIncomplete;
    if (!quiet) {
        quiet = PyObject_RichCompareBool(sub->fReasonIncomplete, missing.get(), Py_EQ);
        if (quiet < 0) return -1;
    }
    if (quiet) {
        // An empty list can come only from a class whose details were found at neither location:
        // once details exist, at least one entry, a record or None, is appended.
        if (PyList_GET_SIZE(list) == 0)
            return Diagnostic(PyUnicode_FromFormat("  Empty info list for %S\n", leaf_scope_name));
        return 0;
    }
    if (Diagnostic(PyUnicode_FromFormat("  Returned info_list for %S is incomplete %S\n",
                                        leaf_scope_name, sub->fReasonIncomplete)) < 0)
        return -1;
    return Diagnostic(PyUnicode_FromFormat("    needs_scan_dict: %R\n", sub->fNeedsScan));
}

}  // namespace

// Builds the list without consulting the cache. The class's own entry comes first and its bases
// follow in the order of fAllBaseDetailsList, so the base at index i sits at i + 1. Entries may be
// None, and callers have to allow for that. An unknown class gives an empty list, not None, while
// null means an error.
PyObject *CInferenceCoreImpl__BuildInstanceScopeList(CInferenceCoreImpl *self, PyObject *leaf_loc,
                                                     PyObject *leaf_scope_name,
                                                     PyObject *fallback_leaf_loc, PyObject *ctx) {
    if (!PyUnicode_Check(leaf_scope_name))
        return PyRt_RaiseExpected("str", leaf_scope_name), nullptr;
    PyRtRef cls_name(sd::GetClassForInstanceName(leaf_scope_name));
    if (!cls_name) return nullptr;
    // These are assertions, so they vanish with -O. The value -2 is the error answer of the scope
    // test and keeps its own exception, where a plain 0 raises AssertionError.
    if (!Py_OptimizeFlag) {
        int inst = sd::IsInstanceScope(leaf_scope_name);
        if (inst == -2) return nullptr;
        if (!inst || !PyUnicode_Check(cls_name.get()) || PyUnicode_GET_LENGTH(cls_name.get()) == 0)
            return PyErr_SetNone(PyExc_AssertionError), nullptr;
    }
    PyRtRef details(DetailsAt(self, leaf_loc, cls_name.get(), ctx));
    if (!details) return nullptr;
    // The second location is tried when the first gives None. An error at the first location is
    // returned above and does not lead to the fallback.
    if (details.get() == Py_None && fallback_leaf_loc != Py_None) {
        details.reset(DetailsAt(self, fallback_leaf_loc, cls_name.get(), ctx));
        if (!details) return nullptr;
    }
    PyRtRef list(PyList_New(0));
    if (!list) return nullptr;
    if (details.get() == Py_None) return list.release();
    PyRtRef first(InstanceRecord(self, details.get(), ctx));
    if (!first || PyList_Append(list.get(), first.get()) < 0) return nullptr;
    PyObject *bases = reinterpret_cast<CClassDetails *>(details.get())->fAllBaseDetailsList;
    // Details without a base list still give a usable result, holding the class's own entry alone.
    if (bases == Py_None) return list.release();
    PyRtRef seq(PySequence_Fast(bases, "fAllBaseDetailsList must be a sequence"));
    if (!seq) return nullptr;
    // One memo serves the whole loop, since every base is judged against the same details. The -1
    // makes the first generic base trigger the walk of the hierarchy.
    int hierarchy_lends = -1;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject *base = PySequence_Fast_GET_ITEM(seq.get(), i);
        int lends =
            BaseLendsAttributesImpl(details.get(), base, self->base._fLocCache, &hierarchy_lends);
        if (lends < 0) return nullptr;
        // A base that lends nothing still takes its place as None, which keeps the positions in
        // step with the base list. With bases A, Generic and B, and Generic not lending, the list
        // is the class's own entry, A's, None, B's.
        PyRtRef rec(lends ? InstanceRecord(self, base, ctx) : Py_NewRef(Py_None));
        if (!rec || PyList_Append(list.get(), rec.get()) < 0) return nullptr;
    }
    return list.release();
}

// Cached front of BuildInstanceScopeList. It looks in the cache, refuses to recurse into a list
// already being built, and otherwise builds on an isolated sub-context and stores the outcome with
// it. Besides a list, the caller may get None, which means recursion was cut short and ctx was
// marked incomplete; that is not the same as an empty list.
PyObject *CInferenceCoreImpl__GetInstanceScopeList(CInferenceCore *core, PyObject *leaf_loc,
                                                   PyObject *leaf_scope_name,
                                                   PyObject *fallback_leaf_loc, PyObject *ctx_arg,
                                                   int) {
    auto *self = reinterpret_cast<CInferenceCoreImpl *>(core);
    // The test comes first because the code below reads ctx's fields directly. The error is the
    // one Python gives for reading this attribute on None.
    if (ctx_arg == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fIgnoreCache'");
        return nullptr;
    }
    if (!PyObject_TypeCheck(ctx_arg, is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(ctx_arg, is::CInferContext_Type), nullptr;
    is::CInferContext *ctx = AsContext(ctx_arg);
    // The key is made of the leaf location and scope name; the fallback location takes no part in
    // it.
    PyRtRef key(
        reinterpret_cast<PyObject *>(sd::FullyScopedForScopeName(leaf_loc, leaf_scope_name)));
    if (!key) return nullptr;
    is::CContextAwareCache *cache = Cache(self->_fInstanceScopeListCache);
    if (!cache) return nullptr;
    // The flag skips the lookup but not the store further down, so a call that ignores the cache
    // still offers it a fresh list.
    if (!ctx->fIgnoreCache) {
        PyObject *hit = CacheTable(cache)->FindCachedResult(cache, key.get(), ctx_arg);
        if (!hit) return nullptr;
        // None from the cache means a miss. A hit is already an owned reference and goes to the
        // caller as it is, while the None has to be released here.
        if (hit != Py_None) return hit;
        Py_DECREF(hit);
    }
    int recursive = ctx->vtab->IsolatedIgnoringTermLookedFor(ctx, key.get());
    if (recursive < 0) return nullptr;
    // The same key is already being looked for further up, so building it again would not end. The
    // context is marked incomplete so that results made without this list are known to be partial.
    if (recursive) {
        if (DropResult(ctx->vtab->MarkIncompleteForRecursiveInference(ctx, key.get())) < 0)
            return nullptr;
        Py_RETURN_NONE;
    }
    const is::CInferContext_SubContext_opt isolated = {1, 1};
    PyRtRef sub_ref(ctx->vtab->SubContext(ctx, &isolated));
    if (!sub_ref) return nullptr;
    if (!PyObject_TypeCheck(sub_ref.get(), is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(sub_ref.get(), is::CInferContext_Type), nullptr;
    is::CInferContext *sub = AsContext(sub_ref.get());
    // The sub-context goes back to its pool on every way out.
    PyRtRef list;
    // From here to GiveBackIter no step may return directly: failures are carried in rc, because
    // an early return would skip handing the sub-context back.
    int rc = DropResult(sub->vtab->SetWholeExpr(sub, key.get(), 1));
    if (rc == 0) {
        list.reset(ImplTable(self)->_BuildInstanceScopeList(self, leaf_loc, leaf_scope_name,
                                                            fallback_leaf_loc, sub_ref.get()));
        rc = list ? 0 : -1;
    }
    if (rc == 0) {
        PyRtRef out_of_time(PyObject_GetAttr(sub_ref.get(), PYRT_NAME("kOutOfTime")));
        // Gives 1 when the build stopped for lack of time, 0 when it was complete or incomplete
        // for another reason, and -1 when the attribute could not be read or the comparison
        // failed.
        int timed_out =
            out_of_time && sub->fIncomplete
                ? PyObject_RichCompareBool(sub->fReasonIncomplete, out_of_time.get(), Py_EQ)
                : (out_of_time ? 0 : -1);
        if (timed_out < 0) {
            // A list cut short by time is still returned to the caller but not stored, so a later
            // request builds it again rather than finding the partial one. The log line is written
            // if there is a logger of the expected type and is otherwise left out.
            rc = -1;
        } else if (timed_out) {
            PyObject *log = core->fLog;
            if (log != Py_None && PyObject_TypeCheck(log, _quickops::CLogger_Type)) {
                PyRtRef text(PyUnicode_FromFormat(
                    "  Ran out of time when building info_list for %S", leaf_scope_name));
                auto *logger = reinterpret_cast<_quickops::CLogger *>(log);
                rc = text ? _quickops::CLogger_Log3(logger, text.get()) : -1;
            }
        } else {
            // A list that is incomplete for a reason other than time is still offered to the
            // cache, together with the sub-context that records why.
            rc = StoreInstanceList(self, cache, key.get(), list.get(), sub, leaf_scope_name);
        }
    }
    if (GiveBackIter(sub, rc) < 0) return nullptr;
    return list.release();
}

// For a class the name is put together from the scope it stands in and the name it defines; for an
// instance the info object supplies the name of its class. Anything else gives None, so None means
// neither of the two and not a failure.
PyObject *CInferenceCoreImpl__GetClassNameOfClassOrInstance(CInferenceCoreImpl *,
                                                            PyObject *single) {
    if (single == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'IsClass'");
        return nullptr;
    }
    if (!PyObject_TypeCheck(single, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(single, sd::CSingleResolvedInfo_Type), nullptr;
    auto *s = reinterpret_cast<sd::CSingleResolvedInfo *>(single);
    int cls = s->vtab->IsClass(s);
    if (cls < 0) return nullptr;
    if (cls) {
        PyRtRef defined(s->vtab->GetDefinedScopeName(s));
        if (!defined) return nullptr;
        return sd::JoinTwoScopeNames(s->scope_name, defined.get());
    }
    int inst = s->vtab->IsInstance(s);
    if (inst < 0) return nullptr;
    if (inst) return s->vtab->GetClassNameOfInstance(s);
    Py_RETURN_NONE;
}

// Depth-first search through nested resolution steps for the term that constructed inst_r. A step
// is a triple of term, resolved set and sub-steps. The sign of a construction is a term named
// return in the scope of the instance's own class; the answer is then the term one level up. If
// the step for a call Foo() has a sub-step for return in scope Foo, and both resolve to the
// instance, the call's term is returned. The first match wins, and None means there is none.
PyObject *CInferenceCoreImpl__FindConstructorOfInstance(CInferenceCoreImpl *self, PyObject *inst_r,
                                                        PyObject *step_seq, PyObject *parent_term) {
    if (!PyObject_TypeCheck(inst_r, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(inst_r, sd::CSingleResolvedInfo_Type), nullptr;
    auto *inst = reinterpret_cast<sd::CSingleResolvedInfo *>(inst_r);
    PyRtRef steps(PyObject_GetIter(step_seq));
    if (!steps) return nullptr;
    // Worked out at the first return term met and reused for the later steps of this level, as
    // many searches meet none. A nested call keeps its own.
    PyRtRef cls_name;
    for (;;) {
        PyRtRef step(PyIter_Next(steps.get()));
        if (!step) {
            if (PyErr_Occurred()) return nullptr;
            Py_RETURN_NONE;
        }
        // Steps may be any iterable of three items. A wrong count raises the ValueError that
        // unpacking in Python would give.
        PyRtRef parts(PySequence_Tuple(step.get()));
        if (!parts) return nullptr;
        if (PyTuple_GET_SIZE(parts.get()) != 3) {
            PyErr_Format(PyExc_ValueError, "%s values to unpack (expected 3, got %zd)",
                         PyTuple_GET_SIZE(parts.get()) > 3 ? "too many" : "not enough",
                         PyTuple_GET_SIZE(parts.get()));
            return nullptr;
        }
        PyObject *term = PyTuple_GET_ITEM(parts.get(), 0),
                 *resolved = PyTuple_GET_ITEM(parts.get(), 1),
                 *sub_steps = PyTuple_GET_ITEM(parts.get(), 2);
        int member = PySequence_Contains(resolved, inst_r);
        if (member < 0) return nullptr;
        // A step that did not resolve to this instance can't lead to its constructor, so its whole
        // subtree is skipped.
        if (!member) continue;
        PyRtRef name(PyObject_GetAttr(term, PYRT_NAME("name")));
        if (!name) return nullptr;
        if (PyUnicode_Check(name.get()) &&
            PyUnicode_CompareWithASCIIString(name.get(), "return") == 0) {
            if (!cls_name) {
                cls_name.reset(inst->vtab->GetClassNameOfInstance(inst));
                if (!cls_name) return nullptr;
            }
            PyRtRef scope(PyObject_GetAttr(term, PYRT_NAME("scope_name")));
            if (!scope) return nullptr;
            int same_cls = PyObject_RichCompareBool(scope.get(), cls_name.get(), Py_EQ);
            if (same_cls < 0) return nullptr;
            if (same_cls) {
                PyRtRef loc(PyObject_GetAttr(term, PYRT_NAME("loc")));
                if (!loc) return nullptr;
                int same = PyObject_RichCompareBool(loc.get(), inst->loc, Py_EQ);
                if (same < 0) return nullptr;
                // Unequal locations may still belong to one module, which the analysis factory
                // decides. It is asked just in that case, which saves a Python call when the
                // locations are equal.
                if (!same) {
                    PyRtRef r(PyObject_CallMethod(self->_fAnalysisFactory, "LocationsForSameModule",
                                                  "OO", loc.get(), inst->loc));
                    if (!r) return nullptr;
                    same = PyObject_IsTrue(r.get());
                    if (same < 0) return nullptr;
                }
                if (same) return Py_NewRef(parent_term);
                // A class of the same name in a different module: this step is dropped without
                // looking into its sub-steps. A return term of some other scope, an ordinary
                // function for example, goes on to the search below.
                continue;
            }
        }
        // The current term becomes the parent for the next level, so a match directly inside this
        // step's sub-steps returns this term. None from the subtree moves the search on to the
        // next sibling.
        PyRtRef found(ImplTable(self)->_FindConstructorOfInstance(self, inst_r, sub_steps, term));
        if (!found) return nullptr;
        if (found.get() != Py_None) return found.release();
    }
}

// ---------------------------------------------------------------------------
// The import namespace

namespace {

// Writes a log line on the context when its logging is on.
int LogLine(PyObject *ctx, PyObject *text) {
    // Takes over the reference to text whether or not it is logged, and turns a null text into -1,
    // so a freshly formatted string can be passed without a check. The text has been formatted by
    // then even when logging is off, which is why most callers ask Logging first. ctx must be None
    // or a context, as the cast is not checked.
    if (!text) return -1;
    PyRtRef hold(text);
    if (ctx == Py_None || !AsContext(ctx)->fLoggingEnabled) return 0;
    return DropResult(AsContext(ctx)->vtab->Log(AsContext(ctx), text, nullptr));
}
// Lets a caller skip the formatting itself, which would run str and repr on objects for a line
// nobody reads.
bool Logging(PyObject *ctx) {
    return ctx != Py_None && AsContext(ctx)->fLoggingEnabled;
}

// The answer for an import that names a whole module: a new set holding one resolved info of the
// module kind at loc. It is a set so that it has the same form as the result of resolving a term.
PyObject *ModuleSet(PyObject *loc) {
    PyRtRef empty(PyBytes_FromStringAndSize(nullptr, 0));
    if (!empty) return nullptr;
    PyRtRef single(reinterpret_cast<PyObject *>(
        sd::SingleResolvedInfo(*sd::kModulePrefix, loc, empty.get(), Py_None)));
    if (!single) return nullptr;
    PyObject *set = PySet_New(nullptr);
    // On failure the half-made set is released and null returned, with the error of the add still
    // pending.
    if (set && PySet_Add(set, single.get()) < 0) Py_CLEAR(set);
    return set;
}

// The dotted name of the module `rest` ("" for the package itself) of the
// package at `package`, named as the location cache names modules, or None
// when the package has no name there.
PyObject *NameInPackage(sd::CLocationCache *lc, PyObject *package, PyObject *rest) {
    // A package known as a.b with rest c gives a.b.c, and with an empty rest a.b. A null from the
    // lookup goes out unchanged as the error, so the caller has to tell null from None.
    PyRtRef name(lc->Table()->GetImportNameForLoc(lc, package));
    if (!name || name.get() == Py_None || !PyUnicode_Check(name.get()) ||
        PyUnicode_GET_LENGTH(rest) == 0)
        return name.release();
    return PyUnicode_FromFormat("%U.%U", name.get(), rest);
}

// The module name a missed import is noted by: the dotted name resolution
// looked for, a relative one made absolute from the package its dots name
// (`package`, when the resolution found it, else found here from
// `importer`), so that a redo can match it with a new file's module name
// whatever file made the import. A name that cannot be made absolute is
// kept as it is.
PyObject *MissedModuleName(CInferenceCoreImpl *self, sd::CLocationCache *lc, PyObject *importer,
                           PyObject *package, PyObject *name, PyObject *ctx) {
    // The dots are counted before the name is split. With no package given, all of them are the
    // prefix to look up: for ..util the prefix is .. and the rest util, and if the prefix leads to
    // package a.b the result is a.b.util.
    Py_ssize_t n = PyUnicode_GET_LENGTH(name), dots = 0;
    while (dots < n && PyUnicode_READ_CHAR(name, dots) == '.') ++dots;
    if (package == Py_None && dots == 0) return Py_NewRef(name);
    // When the package is already known, at most one dot is dropped, the one an attribute part
    // keeps in front of its name: .sub in package pkg becomes pkg.sub.
    PyRtRef rest(PyUnicode_Substring(name, package != Py_None ? (dots > 0 ? 1 : 0) : dots, n));
    if (!rest) return nullptr;
    PyRtRef found(Py_NewRef(package));
    if (package == Py_None) {
        PyRtRef prefix(PyUnicode_Substring(name, 0, dots));
        // The prefix of dots is resolved as an import name of its own from the importer, which
        // goes through the same remembered lookups as any other import.
        const CInferenceCore_GetLocForNameInImportNamespace_opt go = {1, ctx};
        found.reset(prefix ? ImplTable(self)->base.GetLocForNameInImportNamespace(
                                 &self->base, prefix.get(), importer, 0, &go)
                           : nullptr);
        // Covers both a failed substring and a failed lookup; a package that was not found is None
        // and goes on.
        if (!found) return nullptr;
    }
    PyRtRef absolute(found.get() == Py_None ? Py_NewRef(Py_None)
                                            : NameInPackage(lc, found.get(), rest.get()));
    if (!absolute) return nullptr;
    return absolute.get() == Py_None ? Py_NewRef(name) : absolute.release();
}

// What an import looked for and did not find, for the scans that depend on
// it: a module (at no location, by its dotted name; `package` the package
// it was looked for in, if any) or a name of a module's scope. A later file
// or definition of it changes what they make. Only a project file's can: a
// library module does not change, and a module that an import of the
// library's does not find no project file can be (the library resolves its
// imports inside itself).
int NoteImportMissed(CInferenceCoreImpl *self, is::CInferContext *c, PyObject *importer,
                     PyObject *loc, PyObject *name, PyObject *package = Py_None) {
    // The module whose scope lacks the name decides whether the miss matters, and for a missing
    // module it is the importer. With neither there is nothing to depend on.
    PyObject *place = loc != Py_None ? loc : importer;
    if (place == Py_None) return 0;
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return -1;
    int project = lc->Table()->WantDerivedInfo(lc, place);
    // Zero means no note is needed and is returned as success; a negative value is an error.
    if (project <= 0) return project;
    Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    // A name missed in a module's scope loses the dot it was split off with, so .sub is noted as
    // sub. A missed module goes through the absolute naming instead. The characters are read
    // directly, so name must be a string.
    PyRtRef bare(
        loc != Py_None
            ? (n > 0 && PyUnicode_READ_CHAR(name, 0) == '.' ? PyUnicode_Substring(name, 1, n)
                                                            : Py_NewRef(name))
            : MissedModuleName(self, lc, importer, package, name, reinterpret_cast<PyObject *>(c)));
    // The same triple serves both kinds: a missing name carries its module's location, a missing
    // module carries None and its dotted name. Both stand under the module scope name.
    PyRtRef missed(bare ? PyTuple_Pack(3, loc, *sd::kModuleScopeName, bare.get()) : nullptr);
    return missed ? DropResult(c->vtab->AddNameMissed(c, missed.get())) : -1;
}

int LogResult(PyObject *ctx, PyObject *result) {
    if (!Logging(ctx)) return 0;
    return LogLine(ctx, PyUnicode_FromFormat("Returning import resolved: %S", result));
}

}  // namespace

// Maps an import name seen from from_loc to one location, or None if nothing is found. Answers are
// kept under the pair of name and from_loc, because a relative name means something else from
// another place. A None is kept as well, so a module that was missed stays missed for as long as
// its entry is in the map.
PyObject *CInferenceCoreImpl_GetLocForNameInImportNamespace(
    CInferenceCore *core, PyObject *mod_name, PyObject *from_loc, int,
    const CInferenceCore_GetLocForNameInImportNamespace_opt *opt) {
    auto *self = reinterpret_cast<CInferenceCoreImpl *>(core);
    PyObject *ctx = opt && opt->n > 0 ? opt->ctx : Py_None;
    if (ctx != Py_None && !PyObject_TypeCheck(ctx, is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(ctx, is::CInferContext_Type), nullptr;
    if (Logging(ctx) &&
        LogLine(ctx, PyUnicode_FromFormat("Getting loc for mod name: %S from_loc=%R", mod_name,
                                          from_loc)) < 0)
        return nullptr;
    PyObject *map = self->_fPrimaryLocForImportName;
    if (!PyDict_Check(map)) return PyRt_RaiseExpected("dict", map), nullptr;
    PyRtRef key(PyTuple_Pack(2, mod_name, from_loc));
    if (!key) return nullptr;
    PyObject *cached = PyDict_GetItemWithError(map, key.get());
    if (cached) {
        // The dictionary lends its value, so a reference is taken before logging, which may run
        // other code, and then passed to the caller.
        PyRtRef hold(Py_NewRef(cached));
        if (Logging(ctx) &&
            LogLine(ctx, PyUnicode_FromFormat("Returning cached loc: %R", cached)) < 0)
            return nullptr;
        return hold.release();
    }
    // The lookup gives null both for an absent key and for a failure such as an unhashable part;
    // only the pending error shows which.
    if (PyErr_Occurred()) return nullptr;
    PyRtRef mgr(RegistryManager());
    if (!mgr) return nullptr;
    PyRtRef factory(PyObject_GetAttr(mgr.get(), PYRT_NAME("fAnalysisFactory")));
    if (!factory) return nullptr;
    PyRtRef dir(Py_NewRef(Py_None));
    int pyi = 0;
    // Without an importing location there is no directory to search from, and the request does not
    // count as coming from a stub. With one, its parent directory is passed on, and whether it is
    // a stub affects the search.
    if (from_loc != Py_None) {
        dir.reset(PyObject_CallMethod(from_loc, "GetParentDir", "O", Py_True));
        if (!dir) return nullptr;
        sd::CLocationCache *lc = CoreLocCache(self);
        if (!lc) return nullptr;
        pyi = lc->Table()->IsPyiLocation(lc, from_loc);
        if (pyi < 0) return nullptr;
    }
    PyRtRef locs(PyObject_CallMethod(factory.get(), "GetAllLocsForName", "OOOO", mod_name,
                                     dir.get(), Py_False, pyi ? Py_True : Py_False));
    if (!locs) return nullptr;
    PyRtRef seq(PySequence_Fast(locs.get(), "GetAllLocsForName must answer a sequence"));
    if (!seq) return nullptr;
    // The first location is the primary one, and any others are dropped. The item is borrowed from
    // the sequence, so the answer takes its own reference.
    PyObject *found =
        PySequence_Fast_GET_SIZE(seq.get()) > 0 ? PySequence_Fast_GET_ITEM(seq.get(), 0) : Py_None;
    PyRtRef answer(Py_NewRef(found));
    if (PyDict_SetItem(map, key.get(), answer.get()) < 0) return nullptr;
    if (Logging(ctx) && LogLine(ctx, PyUnicode_FromFormat("Returning loc: %R", found)) < 0)
        return nullptr;
    return answer.release();
}

// Resolves a dotted import name to a set of resolved infos. With last_is_attrib the part after the
// last dot is a name to find in the module before it; otherwise the whole name is a module. A
// failed import gives an empty set and a note on the context of what was missed, and null is kept
// for errors.
PyObject *CInferenceCoreImpl_ResolveInImportNamespace(
    CInferenceCoreImpl *self, PyObject *loc, PyObject *dotted_name, int last_is_attrib,
    const CInferenceCoreImpl_ResolveInImportNamespace_opt *opt) {
    PyObject *ctx_arg = opt && opt->n > 0 ? opt->ctx : Py_None;
    auto *tab = ImplTable(self);
    // A caller without a context gets a fresh one, so the code below can record scopes and misses
    // without testing for None.
    PyRtRef ctx(ctx_arg != Py_None ? Py_NewRef(ctx_arg)
                                   : tab->base.NewContext(&self->base, 0, nullptr));
    if (!ctx) return nullptr;
    if (!PyObject_TypeCheck(ctx.get(), is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(ctx.get(), is::CInferContext_Type), nullptr;
    PyRtRef name(utf8text::AsStr(dotted_name, nullptr));
    if (!name) return nullptr;
    if (!PyUnicode_Check(name.get())) return PyRt_RaiseExpected("str", name.get()), nullptr;
    if (Logging(ctx.get()) &&
        LogLine(ctx.get(),
                PyUnicode_FromFormat("Resolving import name: %U in %R", name.get(), loc)) < 0)
        return nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(name.get());
    PyRtRef mod_name(Py_NewRef(name.get())), attr;
    if (last_is_attrib) {
        // The search runs backwards, so i is the last dot: -1 means there is none and -2 an error.
        Py_ssize_t i = PyUnicode_FindChar(name.get(), '.', 0, n, -1);
        if (i == -2) return nullptr;
        // Left open, decided: a dotless name has no attribute part and
        // resolves to nothing.
        if (i < 0) {
            PyRtRef empty(PySet_New(nullptr));
            if (!empty || LogResult(ctx.get(), empty.get()) < 0) return nullptr;
            return empty.release();
        }
        // Checks whether everything up to the last dot is dots, which marks a purely relative
        // import such as ..x.
        bool all_dots = true;
        for (Py_ssize_t j = 0; j <= i && all_dots; ++j)
            all_dots = PyUnicode_READ_CHAR(name.get(), j) == '.';
        // The name a.b.c gives module a.b, and .pkg.x gives .pkg. When there are only dots before
        // the attribute, the last one belongs to the module as well: ..x gives module .. and .x
        // gives a single dot. Without that, .x would leave an empty module name.
        mod_name.reset(PyUnicode_Substring(name.get(), 0, all_dots ? i + 1 : i));
        // The attribute keeps its leading dot, so a.b.c gives .c. The submodule lookup below needs
        // it to be relative to the package, and the notes of misses strip it.
        attr.reset(mod_name ? PyUnicode_Substring(name.get(), i, n) : nullptr);
        if (!attr) return nullptr;
    }
    const CInferenceCore_GetLocForNameInImportNamespace_opt go = {1, ctx.get()};
    PyRtRef mod_loc(
        tab->base.GetLocForNameInImportNamespace(&self->base, mod_name.get(), loc, 0, &go));
    if (!mod_loc) return nullptr;
    is::CInferContext *c = AsContext(ctx.get());
    if (mod_loc.get() == Py_None) {
        if (NoteImportMissed(self, c, loc, Py_None, mod_name.get()) < 0) return nullptr;
        if (Logging(ctx.get()) &&
            (LogLine(ctx.get(), PyUnicode_FromFormat("No primary loc for: %U", mod_name.get())) <
                 0 ||
             LogLine(ctx.get(), PyUnicode_FromString("Returning import resolved: set()")) < 0))
            return nullptr;
        return PySet_New(nullptr);
    }
    // The result depends on this module's scope from here on, even if the name is then not found
    // in it, so the scope is recorded before the attribute is resolved.
    if (DropResult(c->vtab->AddScopeSeen(c, mod_loc.get(), *sd::kModuleScopeName)) < 0)
        return nullptr;
    PyRtRef result;
    if (!attr) {
        result.reset(ModuleSet(mod_loc.get()));
    } else {
        PyRtRef empty(PyBytes_FromStringAndSize(nullptr, 0));
        PyRtRef term(empty ? sd::FullyScopedName(mod_loc.get(), empty.get(), attr.get()) : nullptr);
        if (!term) return nullptr;
        int looked_for = 0;
        // The terms being looked for may be held in a set or a dict; for any other value the term
        // counts as not being looked for.
        if (PyAnySet_Check(c->fTermsLookedFor) || PyDict_Check(c->fTermsLookedFor)) {
            looked_for = PySequence_Contains(c->fTermsLookedFor, term.get());
            if (looked_for < 0) return nullptr;
        }
        int package = 0;
        // The term is already being resolved on this context, as when a package's own code imports
        // a submodule under the name being sought. Resolving it again would go round in a circle,
        // so for a package the name is looked up as a submodule instead. The package test is made
        // just in this case.
        if (looked_for) {
            sd::CLocationCache *lc = CoreLocCache(self);
            if (!lc) return nullptr;
            PyRtRef names(lc->Table()->GetImportNamesInPackage(lc, mod_loc.get()));
            if (!names) return nullptr;
            package = names.get() == Py_None ? 0 : PyObject_IsTrue(names.get());
            if (package < 0) return nullptr;
        }
        if (package) {
            if (LogLine(ctx.get(), PyUnicode_FromString(
                                       "Using get loc on attrib_name in __init__ when recursing")) <
                0)
                return nullptr;
            // The attribute with its dot, taken from the package's location, is a relative import:
            // .sub from pkg finds pkg.sub.
            PyRtRef sub(tab->base.GetLocForNameInImportNamespace(&self->base, attr.get(),
                                                                 mod_loc.get(), 0, &go));
            if (!sub) return nullptr;
            if (sub.get() == Py_None &&
                NoteImportMissed(self, c, loc, Py_None, attr.get(), mod_loc.get()) < 0)
                return nullptr;
            result.reset(sub.get() == Py_None ? PySet_New(nullptr) : ModuleSet(sub.get()));
        } else {
            // A name a package lacks may come as a submodule of that name:
            // the module is missed too.
            result.reset(Resolve(self, term.get(), ctx.get()));
            // An empty set is noted twice: for a.b.c, as the name c missing in the scope of a.b
            // and as the missing module a.b.c. Either a new definition or a new file could supply
            // it. The first note depends on whether a.b belongs to the project, the second on
            // whether the importer does.
            if (result && PyAnySet_Check(result.get()) && PySet_GET_SIZE(result.get()) == 0 &&
                (NoteImportMissed(self, c, loc, mod_loc.get(), attr.get()) < 0 ||
                 NoteImportMissed(self, c, loc, Py_None, attr.get(), mod_loc.get()) < 0))
                return nullptr;
        }
    }
    if (!result || LogResult(ctx.get(), result.get()) < 0) return nullptr;
    return result.release();
}

// Compares the import name of loc with the name or names given and returns 1, 0 or -1 with an
// error.
int CInferenceCoreImpl_IsStdlibModule(CInferenceCoreImpl *self, PyObject *loc, PyObject *name) {
    PyRtRef full(PyObject_CallMethodOneArg(self->_fAnalysisFactory,
                                           PYRT_NAME("GetImportNameForLocation"), loc));
    if (!full) return -1;
    PyRtRef pyutils(ModuleAttr(PYRT_NAME("pyutils")));
    if (!pyutils) return -1;
    PyRtRef is_str(PyObject_CallMethodOneArg(pyutils.get(), PYRT_NAME("isbasestring"), name));
    if (!is_str) return -1;
    int str = PyObject_IsTrue(is_str.get());
    if (str < 0) return -1;
    // A string has to be compared whole. A containment test on it would look for a substring, and
    // a module os would then match the name posixpath. Any other value is taken as a container of
    // names.
    if (str) return PyObject_RichCompareBool(full.get(), name, Py_EQ);
    return PySequence_Contains(name, full.get());
}

// Tells whether the name, resolved in the given scope, leads to builtins and nothing else. A name
// shadowed by a project definition in even one of its resolved results gives 0.
int CInferenceCoreImpl__IsNameBuiltin(CInferenceCoreImpl *self, PyObject *builtin_name,
                                      PyObject *loc, PyObject *scope_name, PyObject *ctx) {
    PyRtRef text(utf8text::AsStr(builtin_name, nullptr));
    if (!text) return -1;
    PyRtRef term(sd::FullyScopedName(loc, scope_name, text.get()));
    if (!term) return -1;
    PyRtRef resolved(Resolve(self, term.get(), ctx));
    if (!resolved) return -1;
    PyRtRef it(PyObject_GetIter(resolved.get()));
    if (!it) return -1;
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return -1;
    bool any = false;
    for (;;) {
        PyRtRef single(PyIter_Next(it.get()));
        // The end of the results means none of them lay outside the builtins. An empty result
        // would pass that test too, so any keeps an unresolved name from counting as a builtin.
        if (!single) return PyErr_Occurred() ? -1 : (any ? 1 : 0);
        any = true;
        PyRtRef where(PyObject_GetAttr(single.get(), PYRT_NAME("loc")));
        if (!where) return -1;
        int builtin = lc->Table()->IsBuiltinLoc(lc, where.get());
        // Returns at the first result that is not a builtin, with 0, or on an error, with -1; the
        // rest need not be looked at.
        if (builtin <= 0) return builtin;
    }
}

// ---------------------------------------------------------------------------
// Python forms

namespace {
CInferenceCoreImpl *Self(PyObject *o) {
    return reinterpret_cast<CInferenceCoreImpl *>(o);
}
// Zero means failure here, with the error set, unlike the -1 of the helpers above. None has to
// pass this check, since ResolveInImportNamespace is given None when the argument is left out.
int CtxArg(PyObject *o) {
    return PyRt_ArgTypeTest(o, is::CInferContext_Type, true, "ctx", false);
}
}  // namespace

// The Python forms read their arguments by position from the array without counting them, so the
// array must hold as many entries as the form reads. They check the types the implementation
// relies on and then call through the table, so that overrides apply.
PyObject *py__BuildInstanceScopeList(PyObject *self, PyObject *const *a) {
    if (!CtxArg(a[3])) return nullptr;
    return ImplTable(Self(self))->_BuildInstanceScopeList(Self(self), a[0], a[1], a[2], a[3]);
}

PyObject *py__FindConstructorOfInstance(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], sd::CSingleResolvedInfo_Type, true, "inst_r", false))
        return nullptr;
    return ImplTable(Self(self))->_FindConstructorOfInstance(Self(self), a[0], a[1], a[2]);
}

PyObject *py__GetClassNameOfClassOrInstance(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], sd::CSingleResolvedInfo_Type, true, "single", false))
        return nullptr;
    return ImplTable(Self(self))->_GetClassNameOfClassOrInstance(Self(self), a[0]);
}

PyObject *py_ResolveInImportNamespace(PyObject *self, PyObject *const *a) {
    int last_is_attrib;
    if (fs::FlagFromPython(a[2], &last_is_attrib) < 0) return nullptr;
    // A null fourth entry means ctx was left out and is replaced by None, for which the
    // implementation makes a context of its own.
    CInferenceCoreImpl_ResolveInImportNamespace_opt opt = {1, a[3] ? a[3] : Py_None};
    if (!CtxArg(opt.ctx)) return nullptr;
    return ImplTable(Self(self))
        ->ResolveInImportNamespace(Self(self), a[0], a[1], last_is_attrib, &opt);
}

PyObject *py_IsStdlibModule(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(ImplTable(Self(self))->IsStdlibModule(Self(self), a[0], a[1]));
}

PyObject *py__IsNameBuiltin(PyObject *self, PyObject *const *a) {
    if (!CtxArg(a[3])) return nullptr;
    return fs::FlagToPython(
        ImplTable(Self(self))->_IsNameBuiltin(Self(self), a[0], a[1], a[2], a[3]));
}

}  // namespace duvadera::inferencecore
