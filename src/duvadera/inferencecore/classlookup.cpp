// The class-details lookup and its cache: the definition records of a class
// or def across a module's files, the build of a class's details (type
// variables, immediate bases, all bases), and the ways to them from records
// of classes and instances.
#include <iterator>
#include <new>
#include <vector>

#include "duvadera/inferencecore/typingforms.h"

namespace duvadera::inferencecore {

namespace sd = symboldata;
namespace is = inferencestate;

namespace {

// The cast checks nothing, so the object must already be known to be a record. RequireSingle is
// the check for objects that come from a caller or a Python iterable.
sd::CSingleResolvedInfo *Single(PyObject *o) {
    return reinterpret_cast<sd::CSingleResolvedInfo *>(o);
}
CClassDetails *AsDetails(PyObject *o) {
    return reinterpret_cast<CClassDetails *>(o);
}
// Null and None both give false, so this can be asked of a reference that was never filled, such
// as `generic` for a name without subscripts.
bool IsDetailsImpl(PyObject *o) {
    return o && o != Py_None && PyObject_TypeCheck(o, CClassDetailsImpl_Type);
}
// Class-details builds under way on this thread, one per level of a
// hierarchy being built.
thread_local int gNestedBuilds = 0;
// Details objects cached while their build fills them in (a hierarchy that
// reaches its own class finds it), with the thread building each: the build
// can let another thread run, which must not take the unfilled object for a
// finished one. Guarded by the interpreter lock.
struct Building {
    // A borrowed pointer, compared by identity only. The build that registers it holds its own
    // reference for longer than the entry lives.
    PyObject *details;
    PyThreadState *builder;
};
// Never freed: a daemon thread's build may still be unwinding at exit.
std::vector<Building> &gBuilding = *new std::vector<Building>;

// False means either that the object is not being built at all or that this very thread is
// building it. In the second case the unfilled object is the wanted answer, because it is what
// ends a hierarchy that leads back to itself.
bool BuiltElsewhere(PyObject *details) {
    for (const Building &b : gBuilding)
        if (b.details == details) return b.builder != PyThreadState_Get();
    return false;
}

// Lists a details object as unfinished for as long as the scope lasts, and takes it off the list
// on success and failure alike.
struct BuildingScope {
    explicit BuildingScope(PyObject *d) : details(d) {
        gBuilding.push_back({d, PyThreadState_Get()});
    }
    ~BuildingScope() {
        // Shutdown's forced unwind runs this without the interpreter lock.
        if (PyRt_ThreadMayNotRun()) return;
        // The entry is searched for rather than popped from the back: builds of several threads
        // can be interleaved here, so the last entry may belong to another thread.
        for (auto it = gBuilding.begin(); it != gBuilding.end(); ++it)
            if (it->details == details) {
                gBuilding.erase(it);
                // Erasing invalidates the iterator, so the loop has to stop here.
                break;
            }
    }
    PyObject *details;
};
// The depth of a hierarchy whose details are built (each level nests one
// build on the C stack), and the interpreter depth kept for the Python code
// a build calls. A deeper hierarchy is cut there, and its answer says so.
// Its cost grows with the square of the depth (each class's details list
// all its bases): at this depth a build takes about half the request's
// budget, so a deeper limit would trade the named cut for running out of
// time with less.
constexpr int kMaxHierarchyDepth = 400;
constexpr int kRecursionHeadroom = 60;

is::CInferContext *Ctx(PyObject *o) {
    return reinterpret_cast<is::CInferContext *>(o);
}

// Records in sort order: where several would do, the first of them, so that
// answers never depend on the hash seed.
PyObject *SortedRecords(PyObject *iterable) {
    // The sort works on a new list, so the caller's set or iterator source is not reordered or
    // changed. Records that cannot be compared make the sort fail, and the error is passed on.
    PyRtRef list(PySequence_List(iterable));
    if (!list || PyList_Sort(list.get()) < 0) return nullptr;
    return list.release();
}

// Accepts the letter as an integer, a one-byte bytes object or a one-character string: 99, b'c'
// and 'c' all give the letter c. Anything else raises and returns -1, leaving `out` unset.
int KindLetter(PyObject *kind, char *out) {
    if (PyLong_Check(kind)) {
        long v = PyLong_AsLong(kind);
        // PyLong_AsLong returns -1 both for the number -1 and for a failed conversion, so only the
        // error indicator tells them apart.
        if (v == -1 && PyErr_Occurred()) return -1;
        *out = static_cast<char>(v);
        return 0;
    }
    if (PyBytes_Check(kind) && PyBytes_GET_SIZE(kind) == 1) {
        *out = PyBytes_AS_STRING(kind)[0];
        return 0;
    }
    if (PyUnicode_Check(kind) && PyUnicode_GET_LENGTH(kind) == 1) {
        *out = static_cast<char>(PyUnicode_READ_CHAR(kind, 0));
        return 0;
    }
    PyRt_RaiseExpected("a kind letter", kind);
    return -1;
}

// Calls the type as Python would, so the object goes through its initialiser with the primary
// record, the set of all records and this support. The result is a new reference, or null with an
// error set.
PyObject *NewDetails(PyObject *primary, PyObject *all, _CTypingGenericSupportImpl *self) {
    return PyObject_CallFunctionObjArgs(Obj(CClassDetailsImpl_Type), primary, all, Obj(self),
                                        nullptr);
}

// Valid only for objects that IsDetailsImpl accepts: the table pointer sits in the base part of
// the object and is reread here as the larger implementation table.
const CClassDetailsImpl_Table *DetailsTable(PyObject *d) {
    return reinterpret_cast<const CClassDetailsImpl_Table *>(AsDetails(d)->vtab);
}

// Returns a borrowed pointer that the support keeps alive. An unset or foreign cache raises the
// error Python gives for a method call on None.
is::CContextAwareCache *DetailsCache(_CTypingGenericSupportImpl *self) {
    PyObject *cache = self->_fClassDetailsCache;
    if (!cache || !PyObject_TypeCheck(cache, is::CContextAwareCache_Type)) {
        PyErr_SetString(PyExc_AttributeError,
                        "'NoneType' object has no attribute 'FindCachedResult'");
        return nullptr;
    }
    return reinterpret_cast<is::CContextAwareCache *>(cache);
}

int RemoveCached(is::CContextAwareCache *cache, PyObject *key) {
    PyObject *dep = cache->_fScopeDependentCache;
    // Without a dependent cache there is no entry to drop, which counts as success.
    if (!dep || !PyObject_TypeCheck(dep, scoperecord::CScopeDependantCache_Type)) return 0;
    auto *d = reinterpret_cast<scoperecord::CScopeDependantCache *>(dep);
    return d->vtab->RemoveFromCache(d, key);
}

PyObject *Store(is::CContextAwareCache *cache, PyObject *key, PyObject *obj, PyObject *sub) {
    return reinterpret_cast<const is::CContextAwareCache_Table *>(cache->base.vtab)
        ->StoreCachedResult(cache, key, obj, sub, nullptr);
}

// The source and stub type-variable lists of an unspecialised class, from
// one source and one stub record (the first of each in sort order).
int FindTypeVarLists(_CTypingGenericSupportImpl *self, PyObject *all, PyObject *sub,
                     PyRtRef *source, PyRtRef *stub) {
    // Fills both outputs or fails. Each record goes to the stub or the source side by its
    // location, and the first record of each side in sort order supplies that side's list.
    sd::CLocationCache *lc = SupportLocCache(self, "IsPyiLocation");
    if (!lc) return -1;
    PyRtRef records(SortedRecords(all));
    if (!records) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
        PyObject *r = PyList_GET_ITEM(records.get(), i);
        int pyi = LocTest(lc->Table()->IsPyiLocation(lc, Single(r)->loc));
        if (pyi < 0) return -1;
        PyRtRef *target = pyi ? stub : source;
        // A side that already has its list is left alone. For records source A, stub B, stub C,
        // the lists come from A and B, and C is not examined further.
        if (*target) continue;
        target->reset(SupportTable(self)->_FindOrderedTypeVars(self, r, sub));
        if (!*target) return -1;
    }
    if (!*source && !*stub) {
        source->reset(PyList_New(0));
        stub->reset(PyList_New(0));
    } else if (!*source) {
        // With only one side present, both outputs hold the same list object and not two copies,
        // so a change made through one would show in the other.
        source->reset(Py_NewRef(stub->get()));
    } else if (!*stub) {
        stub->reset(Py_NewRef(source->get()));
    }
    // Also catches a failed PyList_New in the branch where neither side had a record.
    return *source && *stub ? 0 : -1;
}

// Steps 7 to 16 of a build, in the sub-context.
int FillDetails(_CTypingGenericSupportImpl *self, is::CContextAwareCache *cache, PyObject *key,
                PyObject *obj, PyObject *cls_name, PyObject *sub) {
    is::CInferContext *sctx = Ctx(sub);
    CClassDetails *d = AsDetails(obj);
    PyObject *primary_loc = Single(d->fPrimarySingle)->loc;
    // The class's own scope is noted in the sub-context before the first store, which is given
    // that same sub-context.
    PyRtRef r(sctx->vtab->AddScopeSeen(sctx, primary_loc, cls_name));
    if (!r) return -1;
    // The object goes into the cache while still unfilled. A base that leads back to this class
    // then finds this object instead of starting another build of the same class, which would go
    // on until the depth limit.
    r.reset(Store(cache, key, obj, sub));
    if (!r) return -1;
    {
        PyRtRef pl(sd::ParentAndLeafScopeNames(cls_name));
        if (!pl) return -1;
        // PyTuple_GET_ITEM does no checking of its own, so the shape has to be confirmed first.
        if (!PyTuple_Check(pl.get()) || PyTuple_GET_SIZE(pl.get()) != 2) {
            PyErr_SetString(PyExc_TypeError, "ParentAndLeafScopeNames gave no pair");
            return -1;
        }
        PyRtRef whole(sd::FullyScopedName(primary_loc, PyTuple_GET_ITEM(pl.get(), 0),
                                          PyTuple_GET_ITEM(pl.get(), 1)));
        if (!whole) return -1;
        // From here on the sub-context's whole expression is the class itself, written as a fully
        // scoped name from its parent scope and leaf name.
        r.reset(sctx->vtab->SetWholeExpr(sctx, whole.get(), 0));
        if (!r) return -1;
    }
    PyObject *name, *index, *subscripts;
    if (SplitSuffixes(cls_name, &name, &index, &subscripts) < 0) return -1;
    // SplitSuffixes hands out new references, which are put under owners at once so that each
    // early return below releases them.
    PyRtRef hn(name), hi(index), hs(subscripts);
    PyRtRef source, stub;
    int generic_class = 0, generic_sub = 0;
    if (subscripts != Py_None) {
        // A subscripted class takes its type variables and flags from the same class without
        // subscripts. For List with the subscripts [int], the details of plain List are asked for,
        // keeping the scope index. The plain name has no subscripts, so that build takes the other
        // branch and this step does not repeat.
        PyRtRef plain(sd::AppendScopeSuffixes(name, index, Py_None));
        if (!plain) return -1;
        auto *base = &self->base;
        PyRtRef generic(reinterpret_cast<const CTypingGenericSupport_Table *>(base->base.vtab)
                            ->GetClassDetailsByName(base, primary_loc, plain.get(), sub));
        if (!generic) return -1;
        if (IsDetailsImpl(generic.get())) {
            CClassDetails *g = AsDetails(generic.get());
            // These are further references to the generic class's own lists, not copies, so
            // nothing here may alter them.
            source.reset(Py_NewRef(g->fOrderedTypeVars));
            stub.reset(Py_NewRef(g->fPyiOrderedTypeVars));
            generic_class = g->fIsGenericClass;
            generic_sub = g->fIsGenericSubClass;
        } else {
            // The generic class is not found: no type variables, no flags.
            source.reset(PyList_New(0));
            stub.reset(PyList_New(0));
            if (!source || !stub) return -1;
        }
    } else {
        if (FindTypeVarLists(self, d->fAllSingles, sub, &source, &stub) < 0) return -1;
        // Only the primary record decides this. For a class without subscripts the two flags start
        // out equal, whereas a subscripted one copies each flag separately from its generic class.
        generic_class = SupportTable(self)->IsGenericClass(self, d->fPrimarySingle);
        if (generic_class < 0) return -1;
        generic_sub = generic_class;
    }
    const CClassDetailsImpl_Table *table = DetailsTable(obj);
    auto *impl = reinterpret_cast<CClassDetailsImpl *>(obj);
    // Must come before the immediate bases are looked for: _FindImmediateBaseList reads the
    // type-variable lists from this same object to decide which base subscripts to cut off.
    r.reset(table->_SetOrderedTypeVars(impl, source.get(), stub.get()));
    if (!r) return -1;
    r.reset(table->_SetIsGenericClass(impl, generic_class, generic_sub));
    if (!r) return -1;
    PyRtRef bases(SupportTable(self)->_FindImmediateBaseList(self, obj, sub));
    if (!bases) return -1;
    // Must come before the full list of bases is computed, since that step starts from the
    // immediate bases stored in the object.
    r.reset(table->_SetImmediateBaseClassList(impl, bases.get()));
    if (!r) return -1;
    // Called by its Python name, so the name in the method table at the end must stay the same.
    PyRtRef all(PyObject_CallMethod(Obj(self), "_FindAllBasesFromDetails", "OO", obj, sub));
    if (!all) return -1;
    r.reset(table->_SetAllBaseDetailsList(impl, all.get()));
    if (!r) return -1;
    // An incomplete build is logged but is not a failure: the details found so far are still
    // stored and returned.
    if (sctx->fIncomplete) {
        PyRtRef msg(PyUnicode_FromString("Incomplete in _GetClassDetailsByName: %r"));
        PyRtRef args(PyTuple_Pack(1, d->fPrimarySingle));
        if (!msg || !args) return -1;
        is::CInferContext_Log_opt lopt = {1, args.get()};
        r.reset(sctx->vtab->Log(sctx, msg.get(), &lopt));
        if (!r) return -1;
    }
    // Complete or not, the entry depends on the scopes the build consulted,
    // so a change that would complete it drops it.
    r.reset(Store(cache, key, obj, sub));
    return r ? 0 : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The build

PyObject *_CTypingGenericSupportImpl_GetClassDetailsByName(CTypingGenericSupport *base,
                                                           PyObject *loc, PyObject *cls_name,
                                                           PyObject *ctx) {
    // The steps run from cheap to costly: the depth cut, the cache, the search for definition
    // records, the time check, and only then a build. A null result is an error, while None means
    // that no details are available.
    auto *self = reinterpret_cast<_CTypingGenericSupportImpl *>(base);
    is::CInferContext *c = RequireCtx(ctx, "fIgnoreCache");
    if (!c) return nullptr;
    if (!PyUnicode_Check(cls_name)) {
        PyRt_RaiseExpected("str", cls_name);
        return nullptr;
    }
    is::CContextAwareCache *cache = DetailsCache(self);
    if (!cache) return nullptr;
    // Each base of a hierarchy nests one build, through resolution and
    // lookup, on the C stack: a chain deeper than the limit, or one that
    // leaves the interpreter too little depth for the Python code it calls,
    // ends incomplete here for being too deep, and the incompleteness
    // reaches the asker (its bases below resolve or not: nobody knows).
    if (gNestedBuilds >= kMaxHierarchyDepth ||
        PyThreadState_Get()->recursion_remaining < kRecursionHeadroom) {
        // At 400 builds under way on the thread, the next request ends here. The test comes before
        // the cache lookup, so even a class whose details are cached gets None at that depth. The
        // mark on the context is what tells this None from that of a class with no definition.
        PyRtRef reason(PyObject_GetAttr(ctx, PYRT_NAME("kHierarchyTooDeep")));
        if (!reason) return nullptr;
        const is::CInferContext_MarkAsIncomplete_opt opt = {1, 1};
        PyRtRef r(c->vtab->MarkAsIncomplete(c, reason.get(), &opt));
        if (!r) return nullptr;
        Py_RETURN_NONE;
    }
    // The cut above comes first so that a deep hierarchy ends with a named reason. This guard
    // raises instead.
    PyRtRecursionGuard guard("GetClassDetailsByName");
    if (!guard.ok()) return nullptr;
    // The name still has its subscripts here, so each specialisation of a class has an entry of
    // its own beside the plain class.
    PyRtRef key(PyTuple_Pack(2, loc, cls_name));
    if (!key) return nullptr;
    // Ignoring the cache affects only this lookup. The build below still stores what it makes.
    if (!c->fIgnoreCache) {
        PyObject *hit = reinterpret_cast<const is::CContextAwareCache_Table *>(cache->base.vtab)
                            ->FindCachedResult(cache, key.get(), ctx);
        // Null is an error and None is a miss. Both have to be told apart from real details.
        if (!hit) return nullptr;
        // Another thread's unfinished build is not an answer: this thread
        // builds its own.
        if (hit != Py_None && !BuiltElsewhere(hit)) return hit;
        // Releases either None or the other thread's unfinished object. The build that follows
        // stores its own object under the same key.
        Py_DECREF(hit);
    }
    // The search takes the kind as a Python object, and KindLetter turns the integer back into the
    // letter.
    PyRtRef kind(PyLong_FromLong('c'));
    if (!kind) return nullptr;
    PyRtRef singles(
        SupportTable(self)->_FindAllClsOrDefSingles(self, loc, cls_name, kind.get(), ctx));
    if (!singles) return nullptr;
    // No definition gives None. This happens before the first store, so the missing class is not
    // cached here.
    if (!PyList_Check(singles.get()) || PyList_GET_SIZE(singles.get()) == 0) Py_RETURN_NONE;
    // The search puts exact matches in front, so the first record is the one for the asked name in
    // the asked place whenever one was found. The pointer is borrowed from `singles`.
    PyObject *primary = PyList_GET_ITEM(singles.get(), 0);
    PyRtRef all(PySet_New(singles.get()));
    if (!all) return nullptr;
    int out = c->vtab->OutOfTime(c);
    if (out < 0) return nullptr;
    // With the time used up, the caller gets details that know their records but have no type
    // variables or bases filled in. They are returned without being cached, so a later request can
    // build them properly.
    if (out) return NewDetails(primary, all.get(), self);
    ScopedSubContext sub(c, 0);
    if (!sub.get()) return nullptr;
    PyRtRef obj(NewDetails(primary, all.get(), self));
    if (!obj) return nullptr;
    // Nothing returns between this and the matching decrement, because the outcome is kept in
    // `filled` first. An early return added here would leave the count too high for the rest of
    // the thread's life.
    ++gNestedBuilds;
    int filled;
    {
        // The block ends the registration before the result is looked at, so by the time the
        // object is returned other threads may accept it from the cache.
        BuildingScope building(obj.get());
        filled = FillDetails(self, cache, key.get(), obj.get(), cls_name, sub.get());
    }
    --gNestedBuilds;
    if (filled < 0) {
        // No half-filled object stays cached.
        PyObject *type, *value, *tb;
        // The pending error is set aside because dropping the cache entry can run code that must
        // not start with an error set. It is put back afterwards, and a failure of the removal
        // itself is discarded in its favour.
        PyErr_Fetch(&type, &value, &tb);
        if (RemoveCached(cache, key.get()) < 0) PyRt_ClearError();
        PyErr_Restore(type, value, tb);
        return nullptr;
    }
    return obj.release();
}

// ---------------------------------------------------------------------------
// From records of classes and instances

PyObject *_CTypingGenericSupportImpl_GetClassDetails(CTypingGenericSupport *base,
                                                     PyObject *single_or_resolved, PyObject *ctx) {
    // Takes either one record or an iterable of them. An iterable is narrowed down to a single
    // class record, after which both forms share the rest of the path.
    auto *self = reinterpret_cast<_CTypingGenericSupportImpl *>(base);
    PyRtRef record;
    if (PyObject_TypeCheck(single_or_resolved, sd::CSingleResolvedInfo_Type)) {
        record.reset(Py_NewRef(single_or_resolved));
    } else {
        PyRtRef classes(PySet_New(nullptr));
        PyRtRef it(PyObject_GetIter(single_or_resolved));
        if (!classes || !it) return nullptr;
        while (PyObject *r = PyIter_Next(it.get())) {
            PyRtRef hold(r);
            if (!RequireSingle(r, "IsClass")) return nullptr;
            // Records that are not classes are left out rather than refused, while an object that
            // is no record at all raises.
            int is_class = Single(r)->vtab->IsClass(Single(r));
            if (is_class < 0 || (is_class && PySet_Add(classes.get(), r) < 0)) return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
        // The result is tested for failure only. The records are then read from `classes`, the set
        // that the call reduces.
        PyRtRef rr(SupportTable(self)->RemoveRedundantSingles(self, classes.get()));
        if (!rr) return nullptr;
        PyRtRef sorted(SortedRecords(classes.get()));
        if (!sorted) return nullptr;
        if (PyList_GET_SIZE(sorted.get()) == 0) Py_RETURN_NONE;
        // The default is the first record in sort order. The pointer is borrowed from `sorted` and
        // gets its own reference when it is stored below.
        PyObject *chosen = PyList_GET_ITEM(sorted.get(), 0);
        // Of two classes that one name binds, a stub's states the types: a
        // module that re-binds a stub's class from another module (typing's
        // MutableMapping, the interpreter's collections.abc class) must not
        // hide the stub's generic methods behind untyped ones.
        if (PyList_GET_SIZE(sorted.get()) > 1) {
            sd::CLocationCache *lc = SupportLocCache(self, "IsPyiLocation");
            if (!lc) return nullptr;
            // The first stub in sort order wins: from source A, stub B and stub C, B is chosen.
            // With no stub among them, A stays.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sorted.get()); ++i) {
                PyObject *r = PyList_GET_ITEM(sorted.get(), i);
                int pyi = LocTest(lc->Table()->IsPyiLocation(lc, Single(r)->loc));
                if (pyi < 0) return nullptr;
                if (pyi) {
                    chosen = r;
                    break;
                }
            }
        }
        record.reset(Py_NewRef(chosen));
    }
    sd::CSingleResolvedInfo *s = Single(record.get());
    // The answer has three values: a negative one is an error, zero leads to None, and only a
    // positive one goes on.
    int is_class = s->vtab->IsClass(s);
    if (is_class <= 0) {
        if (is_class < 0) return nullptr;
        Py_RETURN_NONE;
    }
    // The lookup uses the record's defined name together with the record's own location, not the
    // location the caller started from.
    PyRtRef name(DefinedScopeName(record.get()));
    if (!name) return nullptr;
    return reinterpret_cast<const CTypingGenericSupport_Table *>(base->base.vtab)
        ->GetClassDetailsByName(base, s->loc, name.get(), ctx);
}

PyObject *_CTypingGenericSupportImpl_GetClassDetailsSet(_CTypingGenericSupportImpl *self,
                                                        PyObject *resolved, PyObject *ctx) {
    // Works on a copy because removing redundant records changes the set, and the caller's set
    // must stay as it was.
    PyRtRef copy(PySet_New(resolved));
    if (!copy) return nullptr;
    PyRtRef rr(SupportTable(self)->RemoveRedundantSingles(self, copy.get()));
    if (!rr) return nullptr;
    // The details are built in sort order, so the order in which classes enter the cache does not
    // follow the set's hash order.
    PyRtRef sorted(SortedRecords(copy.get()));
    PyRtRef result(PySet_New(nullptr));
    if (!sorted || !result) return nullptr;
    auto *base = &self->base;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sorted.get()); ++i) {
        PyObject *r = PyList_GET_ITEM(sorted.get(), i);
        // Each record is passed on its own, so GetClassDetails does not choose among them and
        // every class gets its say. Records that are not classes give None and are left out of the
        // result.
        PyRtRef d(reinterpret_cast<const CTypingGenericSupport_Table *>(base->base.vtab)
                      ->GetClassDetails(base, r, ctx));
        if (!d) return nullptr;
        if (d.get() != Py_None && PySet_Add(result.get(), d.get()) < 0) return nullptr;
    }
    return result.release();
}

namespace {

// The class records the instance and typed-literal records of `resolved` resolve to.
PyObject *ClassesOfInstances(_CTypingGenericSupportImpl *self, PyObject *resolved, PyObject *ctx) {
    PyRtRef classes(PySet_New(nullptr));
    PyRtRef sorted(SortedRecords(resolved));
    if (!classes || !sorted) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sorted.get()); ++i) {
        PyObject *r = PyList_GET_ITEM(sorted.get(), i);
        if (!RequireSingle(r, "IsInstance")) return nullptr;
        sd::CSingleResolvedInfo *s = Single(r);
        int inst = s->vtab->IsInstance(s);
        // A record is asked about being a literal only if it is no instance. An error from the
        // first question skips the second and is caught by the next test.
        if (inst == 0) inst = s->vtab->IsLiteral(s);
        if (inst < 0) return nullptr;
        if (!inst) continue;
        PyRtRef cls(s->vtab->GetClassNameOfInstance(s));
        if (!cls) return nullptr;
        // The class name is looked up from the record's own location and scope, since the same
        // name may mean another class elsewhere.
        PyRtRef term(sd::FullyScopedName(s->loc, s->scope_name, cls.get()));
        if (!term) return nullptr;
        PyRtRef found(EngineResolve(self, term.get(), ctx));
        // One name can resolve to several records, and all of them join the set. The set also
        // merges classes shared by several instances.
        if (!found || _PySet_Update(classes.get(), found.get()) < 0) return nullptr;
    }
    return classes.release();
}

}  // namespace

PyObject *_CTypingGenericSupportImpl_GetClassDetailsForInstance(_CTypingGenericSupportImpl *self,
                                                                PyObject *resolved, PyObject *ctx) {
    // All instances together give one answer. If they belong to the classes A and B,
    // GetClassDetails picks one of the two.
    PyRtRef classes(ClassesOfInstances(self, resolved, ctx));
    if (!classes) return nullptr;
    auto *base = &self->base;
    return reinterpret_cast<const CTypingGenericSupport_Table *>(base->base.vtab)
        ->GetClassDetails(base, classes.get(), ctx);
}

PyObject *_CTypingGenericSupportImpl_GetClassDetailsSetForInstances(
    _CTypingGenericSupportImpl *self, PyObject *resolved, PyObject *ctx) {
    // Unlike the function above, this keeps the classes apart: instances of A and B give a set
    // with the details of both, as far as these are found.
    PyRtRef classes(ClassesOfInstances(self, resolved, ctx));
    if (!classes) return nullptr;
    return SupportTable(self)->GetClassDetailsSet(self, classes.get(), ctx);
}

// ---------------------------------------------------------------------------
// Definition records across a module's files

namespace {

// The records of one name by scope index (VariantsByIndex, below).
PyObject *MemoVariantsByIndex(_CTypingGenericSupportImpl *self, PyObject *loc, PyObject *name,
                              char kind, PyObject *ctx);

}  // namespace

PyObject *_CTypingGenericSupportImpl__FindAllClsOrDefSingles(_CTypingGenericSupportImpl *self,
                                                             PyObject *loc,
                                                             PyObject *defined_scope_name,
                                                             PyObject *kind_arg, PyObject *ctx) {
    // Gives a new list with the exact matches in front, an empty one if the name has no records of
    // this kind and index, or null on error.
    char kind;
    if (KindLetter(kind_arg, &kind) < 0) return nullptr;
    // A special form's records are its one made-up class record.
    int special = SupportTable(self)->IsSpecialFormName(self, loc, defined_scope_name);
    if (special < 0) return nullptr;
    if (special) {
        const CTypingGenericSupport_GetSingleForSpecialFormName_opt sopt = {1, loc};
        PyRtRef made(SupportTable(self)->base.GetSingleForSpecialFormName(
            &self->base, defined_scope_name, &sopt));
        if (!made) return nullptr;
        PyObject *list = PyList_New(1);
        // PyList_SET_ITEM takes over the reference, which is why it is released from its owner
        // here. If the list could not be made, the owner still frees the record.
        if (list) PyList_SET_ITEM(list, 0, made.release());
        return list;
    }
    PyObject *name, *index, *subscripts;
    if (SplitSuffixes(defined_scope_name, &name, &index, &subscripts) < 0) return nullptr;
    PyRtRef hn(name), hi(index), hs(subscripts);
    PyRtRef generic;
    if (subscripts != Py_None) {
        // Records are looked up without subscripts, so for a subscripted name the generic class's
        // details are fetched first and used below to specialise each record. The request is for
        // the plain name, so it does not come back into this branch.
        PyRtRef plain(sd::AppendScopeSuffixes(name, index, Py_None));
        if (!plain) return nullptr;
        auto *base = &self->base;
        generic.reset(reinterpret_cast<const CTypingGenericSupport_Table *>(base->base.vtab)
                          ->GetClassDetailsByName(base, loc, plain.get(), ctx));
        if (!generic) return nullptr;
    }
    sd::CLocationCache *lc = SupportLocCache(self, "GetPrimaryLocation");
    if (!lc) return nullptr;
    // A record counts as being at home if it lies in the asked location or in that location's
    // primary file.
    PyRtRef primary(lc->Table()->GetPrimaryLocation(lc, loc));
    if (!primary) return nullptr;
    PyRtRef variants(MemoVariantsByIndex(self, loc, name, kind, ctx));
    if (!variants) return nullptr;
    // Borrowed from `variants`, like the list below, so that tuple has to stay alive until the end
    // of the function.
    PyObject *results = PyTuple_GET_ITEM(variants.get(), 0);
    // A missing index is no error: the loop is skipped and the result is an empty list.
    PyObject *same_index = PyDict_GetItemWithError(PyTuple_GET_ITEM(variants.get(), 1), index);
    if (!same_index && PyErr_Occurred()) return nullptr;
    PyRtRef list(PyList_New(0));
    if (!list) return nullptr;
    bool exact_found = false;
    for (Py_ssize_t i = 0; same_index && i < PyList_GET_SIZE(same_index); ++i) {
        PyObject *pair = PyList_GET_ITEM(same_index, i);
        // Separate references are taken because both may be replaced by specialised ones below.
        // The pair itself can belong to a memo that other lookups share, so it must not be
        // changed.
        PyRtRef rec(Py_NewRef(PyTuple_GET_ITEM(pair, 0)));
        PyRtRef defined(Py_NewRef(PyTuple_GET_ITEM(pair, 1)));
        // If no generic details were found, the record goes on unspecialised, under the name it
        // was defined with.
        if (IsDetailsImpl(generic.get())) {
            CClassDetailsImpl__SpecializeWithGivenSubscripts_opt sopt = {1, subscripts};
            rec.reset(
                DetailsTable(generic.get())
                    ->_SpecializeWithGivenSubscripts(
                        reinterpret_cast<CClassDetailsImpl *>(generic.get()), rec.get(), &sopt));
            if (!rec) return nullptr;
            // The name has to be read again after specialising. Asked for List with [int], a
            // record defined with [T] can match the asked name only under its new one.
            defined.reset(DefinedScopeName(rec.get()));
            if (!defined) return nullptr;
        }
        sd::CSingleResolvedInfo *s = Single(rec.get());
        // The asked location is compared first and the primary one only if that differs. An error
        // from either comparison passes through `exact`, so the single test below covers them all.
        int here = PyObject_RichCompareBool(s->loc, loc, Py_EQ);
        if (here == 0) here = PyObject_RichCompareBool(s->loc, primary.get(), Py_EQ);
        int exact = here > 0 ? TextEqual(defined.get(), defined_scope_name) : here;
        if (exact < 0) return nullptr;
        if (exact) {
            exact_found = true;
            // Inserting at the front means that a later exact match comes before an earlier one.
            // If the lookup yields A (exact), B, C (exact), the list is C, A, B, and a class build
            // takes C as its primary record.
            if (PyList_Insert(list.get(), 0, rec.get()) < 0) return nullptr;
        } else if (PyList_Append(list.get(), rec.get()) < 0) {
            return nullptr;
        }
    }
    // This only prints a diagnosis. The list is returned as it is, and its first record then is
    // one that did not match exactly. The typing module is exempt from the message.
    if (PyList_GET_SIZE(list.get()) && !exact_found) {
        int typing = LocTest(lc->Table()->IsTypingLoc(lc, loc));
        if (typing < 0) return nullptr;
        if (!typing) {
            PyObject *lines[] = {
                PyUnicode_FromString("Did not find primary in _FindAllClsOrDefSingles\n"),
                PyUnicode_FromFormat("loc=%S defined_scope_name=%R\n", loc, defined_scope_name),
                PyUnicode_FromFormat("all_singles=%S\n", list.get()),
                PyUnicode_FromFormat("lookup_results=%S\n", results)};
            int rc = 0;
            // PrintLine takes over each line it is given. After a failure the remaining lines are
            // no longer printed, so they have to be released here instead.
            for (PyObject *line : lines) {
                if (rc < 0)
                    Py_XDECREF(line);
                else
                    rc = PrintLine(line);  // takes the line, null included
            }
            if (rc < 0) return nullptr;
        }
    }
    return list.release();
}

namespace {

// The innermost memo open on this thread, or null. Each memo remembers the one it replaced, so
// together they form a stack.
thread_local ScopedVariantMemo *gVariantMemo = nullptr;

// The class or def records of kind `kind` that the lookup of `name` (a name
// without suffixes) in `loc` yields, sorted by the scope index of their
// defined names: (the lookup results, {index: [(record, defined name)...]}),
// each list in the order the lookup yields its records. Asked for methods,
// an unbound method comes as the same method bound.
PyObject *VariantsByIndex(_CTypingGenericSupportImpl *self, PyObject *loc, PyObject *name,
                          char kind, PyObject *ctx) {
    PyRtRef term(reinterpret_cast<PyObject *>(sd::FullyScopedForScopeName(loc, name)));
    if (!term) return nullptr;
    CInferenceCore *engine = SupportEngine(self, "LookupName");
    if (!engine) return nullptr;
    auto *etable = reinterpret_cast<const CInferenceCore_Table *>(engine->base.vtab);
    CInferenceCore_LookupName_opt lopt = {1, ctx, 0, 1, 0};
    // The results are kept as well as the records made from them, because the caller shows them in
    // its diagnosis.
    PyRtRef results(etable->LookupName(engine, term.get(), 0, &lopt));
    if (!results) return nullptr;
    CInferenceCore_SingleIterFromLookupResults_opt iopt = {2, gClassOrDefInfoOnly, ctx, 1};
    PyRtRef it(etable->SingleIterFromLookupResults(engine, results.get(), 0, &iopt));
    if (!it) return nullptr;
    PyRtRef by_index(PyDict_New());
    if (!by_index) return nullptr;
    // Failures inside the loop set this flag and break instead of returning, so that the
    // iterator's Done is called however the loop ends.
    int failed = 0;
    PyRtRef iter(PyObject_GetIter(it.get()));
    if (!iter) return nullptr;
    while (PyObject *got = PyIter_Next(iter.get())) {
        PyRtRef rec(got);
        if (!RequireSingle(got, "kind")) {
            failed = 1;
            break;
        }
        sd::CSingleResolvedInfo *s = Single(got);
        if (kind == 'm' && s->kind == 'U') {
            // Bytes objects are immutable once shared, so the letter is changed in a new one that
            // nobody else has seen yet. The original record keeps its own bytes.
            PyRtRef ibytes(PyBytes_FromStringAndSize(nullptr, PyBytes_GET_SIZE(s->ibytes)));
            if (!ibytes) {
                failed = 1;
                break;
            }
            memcpy(PyBytes_AS_STRING(ibytes.get()), PyBytes_AS_STRING(s->ibytes),
                   PyBytes_GET_SIZE(s->ibytes));
            // Only byte 1 changes. The new record made from these bytes then has to pass the kind
            // test below, as an m where the lookup gave a U.
            PyBytes_AS_STRING(ibytes.get())[1] = 'm';
            rec.reset(reinterpret_cast<PyObject *>(
                sd::SingleResolvedInfo(ibytes.get(), s->loc, s->scope_name, s->conditional)));
            if (!rec) {
                failed = 1;
                break;
            }
            // Without this, the kind test below would still read the old record's U and drop the
            // method.
            s = Single(rec.get());
        }
        if (s->kind != kind) continue;
        PyRtRef defined(DefinedScopeName(rec.get()));
        PyObject *rindex = nullptr;
        // Only the scope index is wanted, so the name and the subscripts are left out by passing
        // null.
        if (!defined || SplitSuffixes(defined.get(), nullptr, &rindex, nullptr) < 0) {
            failed = 1;
            break;
        }
        PyRtRef hindex(rindex);
        PyRtRef fresh(PyList_New(0));
        // Returns the list already stored for this index or stores the fresh one, in a single
        // step. Records with the indices 0, 1, 0 give {0: [first, third], 1: [second]}. The list
        // is borrowed from the dictionary.
        PyObject *same = fresh ? PyDict_SetDefault(by_index.get(), rindex, fresh.get()) : nullptr;
        PyRtRef pair(same ? PyTuple_Pack(2, rec.get(), defined.get()) : nullptr);
        // A null pair stands for a failure in any of the three steps before it, so one test is
        // enough.
        if (!pair || PyList_Append(same, pair.get()) < 0) {
            failed = 1;
            break;
        }
    }
    // PyIter_Next returns null both at the end and on an error, so the error indicator has to be
    // looked at as well.
    if (failed || PyErr_Occurred()) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        // The first error is kept aside while the iterator is closed. If closing fails too, that
        // second error is dropped so that the caller sees the original cause.
        PyRtRef r(PyObject_CallMethod(it.get(), "Done", nullptr));
        if (!r) PyRt_ClearError();
        PyErr_Restore(type, value, tb);
        return nullptr;
    }
    // With no earlier error to protect, a failure to close the iterator is reported.
    PyRtRef done(PyObject_CallMethod(it.get(), "Done", nullptr));
    if (!done) return nullptr;
    return PyTuple_Pack(2, results.get(), by_index.get());
}

// VariantsByIndex, once per name and kind while a memo is open for `ctx`.
PyObject *MemoVariantsByIndex(_CTypingGenericSupportImpl *self, PyObject *loc, PyObject *name,
                              char kind, PyObject *ctx) {
    // A memo opened for another context does not count, and the lookup then simply runs each time.
    ScopedVariantMemo *memo = ScopedVariantMemo::For(ctx);
    if (!memo) return VariantsByIndex(self, loc, name, kind, ctx);
    PyObject *entries = memo->Entries();
    if (!entries) return nullptr;
    // The support object is part of the key, so two supports that share a context do not get each
    // other's records. The scope index and subscripts are not part of it: one entry serves every
    // variant of the name.
    PyRtRef key(Py_BuildValue("(OOOi)", Obj(self), loc, name, static_cast<int>(kind)));
    if (!key) return nullptr;
    // The stored tuple itself is handed out, so callers may read it but must not change its lists.
    if (PyObject *hit = PyDict_GetItemWithError(entries, key.get())) return Py_NewRef(hit);
    if (PyErr_Occurred()) return nullptr;
    PyRtRef fresh(VariantsByIndex(self, loc, name, kind, ctx));
    // Only a finished lookup is stored. After a failure the next request tries again.
    if (!fresh || PyDict_SetItem(entries, key.get(), fresh.get()) < 0) return nullptr;
    return fresh.release();
}

}  // namespace

// Holding a reference to the context matters for For, which compares addresses: were the context
// freed while the memo is open, a new one could appear at the same address and be given the wrong
// entries.
ScopedVariantMemo::ScopedVariantMemo(PyObject *ctx) : ctx_(Py_NewRef(ctx)), outer_(gVariantMemo) {
    gVariantMemo = this;
}

// Restores the memo that was current at opening. Memos therefore have to be closed in the reverse
// order of opening, and on the thread that opened them.
ScopedVariantMemo::~ScopedVariantMemo() {
    gVariantMemo = outer_;
}

// Only the innermost memo is considered. While a memo for another context is open on top, one for
// `ctx` further down is not found. A sub-context is a different object and does not match its
// parent's memo either.
ScopedVariantMemo *ScopedVariantMemo::For(PyObject *ctx) {
    return gVariantMemo && gVariantMemo->ctx_.get() == ctx ? gVariantMemo : nullptr;
}

// The dictionary is made on first use, so a memo that is never asked costs nothing more than
// itself. The pointer is borrowed. Null means that the allocation failed, with the error set.
PyObject *ScopedVariantMemo::Entries() {
    if (!entries_) entries_.reset(PyDict_New());
    return entries_.get();
}

// Null has two meanings: without an error set, `ctx` is not an inference context and no memo was
// opened; with MemoryError set, the allocation failed.
void *OpenVariantMemoImpl(PyObject *ctx) {
    if (!ctx || !PyObject_TypeCheck(ctx, is::CInferContext_Type)) return nullptr;
    auto *memo = new (std::nothrow) ScopedVariantMemo(ctx);
    if (!memo) PyErr_NoMemory();
    return memo;
}

// Deleting null does nothing, so the result of an open that gave no memo can be passed here as it
// is.
void CloseVariantMemoImpl(void *memo) {
    delete static_cast<ScopedVariantMemo *>(memo);
}

// ---------------------------------------------------------------------------
// Immediate bases

namespace {

// The class details the special-cased types support gives a base whose
// resolution has none of its own, or None.
PyObject *SpecialBaseDetails(_CTypingGenericSupportImpl *self, PyObject *term, PyObject *resolved,
                             PyObject *ctx) {
    PyObject *engine = self->_fEngine;
    // The special-cased types belong to the concrete engine class, and the cast below is valid for
    // that class only. Any other engine gets None, not an error.
    if (!PyObject_TypeCheck(engine, CInferenceCoreImpl_Type)) Py_RETURN_NONE;
    specialforms::CSpecialCasedTypesSupport *special =
        CoreSpecialCased(reinterpret_cast<CInferenceCoreImpl *>(engine));
    if (!special) return nullptr;
    return familysupport::CheckInstanceOrNone(
        SpecialCasedTable(special)->GetBaseClassDetails(special, term, resolved, ctx),
        CClassDetails_Type);
}

}  // namespace

// Resolves the expression of one base and returns the details of its class, or None if it has
// none. The work is done in a sub-context so that this function can decide which kinds of
// incompleteness the class being built gets to hear of.
PyObject *FindSingleImmediateBase(_CTypingGenericSupportImpl *self, PyObject *term, PyObject *ctx) {
    is::CInferContext *c = RequireCtx(ctx, "SubContext");
    if (!c) return nullptr;
    ScopedSubContext sub(c, 1);
    if (!sub.get()) return nullptr;
    PyRtRef resolved(EngineResolve(self, term, sub.get()));
    if (!resolved) return nullptr;
    auto *base = &self->base;
    PyRtRef details(reinterpret_cast<const CTypingGenericSupport_Table *>(base->base.vtab)
                        ->GetClassDetails(base, resolved.get(), sub.get()));
    if (!details) return nullptr;
    // The special cases are a fallback: they are asked only if the ordinary resolution led to no
    // class details.
    if (details.get() == Py_None) {
        details.reset(SpecialBaseDetails(self, term, resolved.get(), sub.get()));
        if (!details) return nullptr;
    }
    is::CInferContext *s = sub.ctx();
    if (s->fIncomplete) {
        // A missing reason is treated as None, which matches no name in the list below and is
        // therefore passed on.
        PyObject *reason = s->fReasonIncomplete ? s->fReasonIncomplete : Py_None;
        // A base left incomplete for one of these reasons does not make the caller's context
        // incomplete. Any other reason is copied to it: too-many-terms stays here, while the
        // reason for a hierarchy cut for its depth travels up.
        static const char *const kKept[] = {"recursive-inference", "too-many-terms",
                                            "missing-import-star"};
        bool kept = false;
        for (const char *k : kKept)
            if (PyUnicode_Check(reason) && PyUnicode_CompareWithASCIIString(reason, k) == 0)
                kept = true;
        if (!kept) {
            // The reason is borrowed from the sub-context, so it is held by a reference of its own
            // for the duration of the call.
            PyRtRef hold(Py_NewRef(reason));
            PyRtRef r(c->vtab->MarkAsIncomplete(c, hold.get(), nullptr));
            if (!r) return nullptr;
        }
    }
    return details.release();
}

// Returns 1, 0 or -1. Both the name and the location are tested, because a module can define a
// class called object of its own. None, as an unresolved base gives, is simply not object.
int IsBuiltinObjectClass(_CTypingGenericSupportImpl *self, PyObject *cls_details) {
    if (cls_details == Py_None) return 0;
    if (!PyObject_TypeCheck(cls_details, CClassDetails_Type)) {
        PyRt_RaiseCannotConvert(cls_details, CClassDetails_Type);
        return -1;
    }
    CClassDetails *d = AsDetails(cls_details);
    // Details whose fields are not filled yet give 0 here instead of an error.
    PyObject *plain = d->fNoSubscriptsDefinedScopeName;
    if (!plain || !PyUnicode_Check(plain) || PyUnicode_CompareWithASCIIString(plain, "object|0|"))
        return 0;
    if (!d->fPrimarySingle || !PyObject_TypeCheck(d->fPrimarySingle, sd::CSingleResolvedInfo_Type))
        return 0;
    sd::CLocationCache *lc = SupportLocCache(self, "IsBuiltinLoc");
    if (!lc) return -1;
    return LocTest(lc->Table()->IsBuiltinLoc(lc, Single(d->fPrimarySingle)->loc));
}

namespace {

// One row pairs a class of the typing module with the text its first base must have and the type
// arguments to add to that base when the class is asked for without subscripts.
struct ContainerRow {
    const char *cls, *first_base, *defaults;
};
// A row applies only if both the class name and the base text match. List with the first base list
// becomes list[T], or list[int] if the class was asked for as List[int].
const ContainerRow kTypingContainers[] = {{"Dict", "dict", "[KT,VT]"},
                                          {"List", "list", "[T]"},
                                          {"Set", "set", "[T]"},
                                          {"FrozenSet", "frozenset", "[T_co]"}};

// The term of the built-in `object` class.
PyObject *ObjectTerm(_CTypingGenericSupportImpl *self) {
    // Goes through the engine's location cache, whereas most lookups here use the support's.
    // Returns a new reference, or null with an error set.
    CInferenceCore *engine = SupportEngine(self, "_fLocCache");
    if (!engine) return nullptr;
    sd::CLocationCache *lc = LocCacheOf(engine->_fLocCache, "GetBuiltinLoc");
    if (!lc) return nullptr;
    PyRtRef builtin(lc->Table()->GetBuiltinLoc(lc));
    PyRtRef empty(PyUnicode_FromString("")), object(PyUnicode_FromString("object"));
    if (!builtin || !empty || !object) return nullptr;
    return sd::FullyScopedName(builtin.get(), empty.get(), object.get());
}

}  // namespace

namespace {

// Whether base details `later` are those of `earlier` with subscripts, where
// `earlier` has none (one class named by the source plainly and by its
// stub with type arguments): 1, 0, or -1.
int SpecialisesBase(PyObject *earlier, PyObject *later) {
    // Both arguments must be class details: the caller leaves out None before asking.
    CClassDetails *e = AsDetails(earlier), *l = AsDetails(later);
    if (!e->fSubscripts || !l->fSubscripts || !e->fNoSubscriptsDefinedScopeName ||
        !l->fNoSubscriptsDefinedScopeName)
        return 0;
    // The direction matters: a plain base followed by a subscripted one gives 1, the other way
    // round gives 0.
    if (e->fSubscripts != Py_None || l->fSubscripts == Py_None) return 0;
    int same = PyObject_RichCompareBool(e->fNoSubscriptsDefinedScopeName,
                                        l->fNoSubscriptsDefinedScopeName, Py_EQ);
    // Covers both a different class and a failed comparison, which is passed on as -1.
    if (same <= 0) return same;
    if (!RequireSingle(e->fPrimarySingle, "loc") || !RequireSingle(l->fPrimarySingle, "loc"))
        return -1;
    return PyObject_RichCompareBool(Single(e->fPrimarySingle)->loc, Single(l->fPrimarySingle)->loc,
                                    Py_EQ);
}

}  // namespace

PyObject *_CTypingGenericSupportImpl__FindImmediateBaseList(_CTypingGenericSupportImpl *self,
                                                            PyObject *partial_details,
                                                            PyObject *ctx) {
    if (!IsDetailsImpl(partial_details)) {
        PyRt_ArgTypeTest(partial_details, CClassDetailsImpl_Type, false, "partial_details", false);
        return nullptr;
    }
    // The details are only partly filled at this point. The records, the defined name and the
    // type-variable lists must already be set; the base lists are what is being worked out.
    CClassDetails *d = AsDetails(partial_details);
    if (!RequireSingle(d->fPrimarySingle, "loc")) return nullptr;
    PyRtRef result(PyList_New(0));
    if (!result) return nullptr;
    PyObject *cls_name, *index, *subscripts;
    if (SplitSuffixes(d->fDefinedScopeName, &cls_name, &index, &subscripts) < 0) return nullptr;
    PyRtRef hn(cls_name), hi(index), hs(subscripts);
    // Base expressions are resolved in the scope around the class, which is where the class
    // statement evaluates them.
    PyRtRef parent(sd::ParentScopeName(d->fDefinedScopeName));
    if (!parent) return nullptr;
    sd::CLocationCache *lc = SupportLocCache(self, "IsTypingLoc");
    if (!lc) return nullptr;
    // The definitions: the primary first, then the others in sort order.
    PyRtRef records(PyList_New(0));
    PyRtRef others(SortedRecords(d->fAllSingles));
    if (!records || !others || PyList_Append(records.get(), d->fPrimarySingle) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(others.get()); ++i) {
        PyObject *r = PyList_GET_ITEM(others.get(), i);
        // The set of all records normally contains the primary one too, so it is skipped here to
        // keep its bases from being gathered twice.
        int same = PyObject_RichCompareBool(r, d->fPrimarySingle, Py_EQ);
        if (same < 0 || (!same && PyList_Append(records.get(), r) < 0)) return nullptr;
    }
    PyRtRef pending(PyList_New(0));
    if (!pending) return nullptr;
    // Becomes true if any of the class's definitions is in a stub. It is settled before the bases
    // are resolved, because it decides what happens to a source base that does not resolve.
    bool stub_declared = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()) && !stub_declared; ++i) {
        int pyi =
            LocTest(lc->Table()->IsPyiLocation(lc, Single(PyList_GET_ITEM(records.get(), i))->loc));
        if (pyi < 0) return nullptr;
        stub_declared = pyi;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
        PyObject *r = PyList_GET_ITEM(records.get(), i);
        PyRtRef names(SupportTable(self)->_GetBaseNameList(self, r, ctx));
        if (!names) return nullptr;
        PyRtRef kept(PyList_New(0));
        if (!kept) return nullptr;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(names.get()); ++j) {
            PyObject *t = PyList_GET_ITEM(names.get(), j);
            // A class statement's keyword arguments, such as metaclass=ABCMeta, stand among the
            // texts but are no bases. A text with an equals sign is dropped.
            if (PyUnicode_FindChar(t, '=', 0, PyUnicode_GET_LENGTH(t), 1) >= 0) continue;
            if (PyList_Append(kept.get(), t) < 0) return nullptr;
        }
        int typing = LocTest(lc->Table()->IsTypingLoc(lc, Single(r)->loc));
        if (typing < 0) return nullptr;
        if (typing && PyList_GET_SIZE(kept.get()) > 0 && PyUnicode_Check(cls_name)) {
            PyObject *first = PyList_GET_ITEM(kept.get(), 0);
            for (const ContainerRow &row : kTypingContainers) {
                if (PyUnicode_CompareWithASCIIString(cls_name, row.cls) ||
                    PyUnicode_CompareWithASCIIString(first, row.first_base))
                    continue;
                // With subscripts the asked ones are appended to the base: Dict[str,int] gives
                // dict[str,int]. Without them the defaults apply: dict[KT,VT]. The names in the
                // defaults are resolved like the rest of the text, in the location of the typing
                // record.
                PyObject *grown = subscripts != Py_None
                                      ? PyUnicode_Concat(first, subscripts)
                                      : PyUnicode_FromFormat("%U%s", first, row.defaults);
                // PyList_SetItem takes over the new text even if it fails, so there is nothing to
                // release here. It also drops the old one, so `first` must not be used afterwards.
                if (!grown || PyList_SetItem(kept.get(), 0, grown) < 0) return nullptr;
                break;
            }
        }
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(kept.get()); ++j) {
            // Each text travels with the location of the record it came from, since a source file
            // and its stub can bind the same name differently.
            PyRtRef pair(PyTuple_Pack(2, Single(r)->loc, PyList_GET_ITEM(kept.get(), j)));
            if (!pair || PyList_Append(pending.get(), pair.get()) < 0) return nullptr;
        }
    }
    PyRtRef own_name(PySet_New(nullptr));
    if (!own_name || PySet_Add(own_name.get(), cls_name) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pending.get()); ++i) {
        PyObject *pair = PyList_GET_ITEM(pending.get(), i);
        PyObject *loc = PyTuple_GET_ITEM(pair, 0);
        PyRtRef text(Py_NewRef(PyTuple_GET_ITEM(pair, 1)));
        PyRtRef trailers(sd::SplitTrailers(text.get()));
        if (!trailers) return nullptr;
        Py_ssize_t nt = PyList_Check(trailers.get()) ? PyList_GET_SIZE(trailers.get()) : 0;
        // At least two parts are needed, a name and something after it. A base such as Base has
        // nothing to cut off.
        if (nt >= 2) {
            PyObject *last = PyList_GET_ITEM(trailers.get(), nt - 1);
            if (PyUnicode_Check(last) && PyUnicode_GET_LENGTH(last) &&
                PyUnicode_READ_CHAR(last, 0) == '[') {
                int pyi = LocTest(lc->Table()->IsPyiLocation(lc, loc));
                if (pyi < 0) return nullptr;
                // A base written in the stub is compared with the type variables found in the
                // stub, one from the source with those of the source. FillDetails sets both lists
                // before it calls this function.
                PyObject *non_typevars = pyi ? d->fPyiOrderedTypeVars : d->fOrderedTypeVars;
                int all = SupportTable(self)->_AreAllSubscriptsTypeVars(self, last, non_typevars,
                                                                        own_name.get(), ctx);
                if (all < 0) return nullptr;
                if (all) {
                    // If the test says yes for the last subscript, it is cut off and Base[T] goes
                    // on as Base. If it says no, the text stays whole and the base is resolved
                    // with its type arguments.
                    PyRtRef head(PyList_GetSlice(trailers.get(), 0, nt - 1));
                    PyRtRef empty(PyUnicode_FromString(""));
                    if (!head || !empty) return nullptr;
                    text.reset(PyUnicode_Join(empty.get(), head.get()));
                    if (!text) return nullptr;
                }
            }
        }
        PyRtRef term(sd::FullyScopedName(loc, parent.get(), text.get()));
        if (!term) return nullptr;
        PyRtRef details(FindSingleImmediateBase(self, term.get(), ctx));
        if (!details) return nullptr;
        if (details.get() == Py_None && stub_declared) {
            // The source's base that does not resolve (io.py's TextIOBase
            // derives from _io._TextIOBase, a class of C): the stub declares
            // what the class has, its own bases included.
            int pyi = LocTest(lc->Table()->IsPyiLocation(lc, loc));
            if (pyi < 0) return nullptr;
            // Only a source base is skipped, and only for a class that also has a stub. In other
            // cases an unresolved base stays in the list, paired with None.
            if (!pyi) continue;
        }
        // Two bases are the same if their primary records are equal, and the first of them is
        // kept. Unresolved bases are not compared, so several entries with None can stand side by
        // side.
        bool duplicate = false;
        Py_ssize_t specialises = -1;
        if (details.get() != Py_None) {
            for (Py_ssize_t j = 0; j < PyList_GET_SIZE(result.get()) && !duplicate; ++j) {
                PyObject *other = PyTuple_GET_ITEM(PyList_GET_ITEM(result.get(), j), 1);
                if (other == Py_None) continue;
                int same =
                    PyObject_RichCompareBool(AsDetails(other)->fPrimarySingle,
                                             AsDetails(details.get())->fPrimarySingle, Py_EQ);
                if (same < 0) return nullptr;
                duplicate = same;
                if (!same) {
                    int special = SpecialisesBase(other, details.get());
                    if (special < 0) return nullptr;
                    // The search goes on after this, because a later entry may still turn out to
                    // be an exact duplicate, and that takes precedence.
                    if (special) specialises = j;
                }
            }
        }
        if (duplicate) continue;
        // The text is the one used for resolving, so it may have lost its subscript above.
        PyRtRef entry(PyTuple_Pack(2, text.get(), details.get()));
        if (!entry) return nullptr;
        // Writing into the old slot keeps the base at its place in the order. PyList_SetItem takes
        // over the reference, hence the release.
        if (specialises >= 0) {
            // The stub's MutableMapping[AnyStr, AnyStr] where the source
            // wrote MutableMapping: the class's one base, with its types.
            if (PyList_SetItem(result.get(), specialises, entry.release()) < 0) return nullptr;
            continue;
        }
        if (PyList_Append(result.get(), entry.get()) < 0) return nullptr;
    }
    bool any = false;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(result.get()); ++j)
        if (PyTuple_GET_ITEM(PyList_GET_ITEM(result.get(), j), 1) != Py_None) any = true;
    // A class without a single resolved base derives from object. Unresolved entries are kept in
    // front: [(Foo, None)] becomes [(Foo, None), (object, details)].
    if (!any) {
        CInferenceCore *engine = SupportEngine(self, "_fLocCache");
        if (!engine) return nullptr;
        sd::CLocationCache *elc = LocCacheOf(engine->_fLocCache, "IsBuiltinLoc");
        if (!elc) return nullptr;
        int builtin = LocTest(elc->Table()->IsBuiltinLoc(elc, Single(d->fPrimarySingle)->loc));
        if (builtin < 0) return nullptr;
        // The built-in object class has no base. Without this case it would be listed as its own.
        if (builtin && PyUnicode_Check(cls_name) &&
            PyUnicode_CompareWithASCIIString(cls_name, "object") == 0)
            return result.release();
        PyRtRef term(ObjectTerm(self));
        if (!term) return nullptr;
        PyRtRef object(FindSingleImmediateBase(self, term.get(), ctx));
        if (!object) return nullptr;
        // The entry is added even if object itself did not resolve. It then holds None, like other
        // unresolved bases.
        PyRtRef entry(Py_BuildValue("(sO)", "object", object.get()));
        if (!entry || PyList_Append(result.get(), entry.get()) < 0) return nullptr;
        return result.release();
    }
    Py_ssize_t n = PyList_GET_SIZE(result.get());
    // Beside other bases, object adds nothing and is removed: [object, A] becomes [A]. If every
    // entry is object, the first is kept so that the list does not end up empty. An unresolved
    // base does not count as object and stays.
    if (n > 1) {
        bool all_object = true;
        for (Py_ssize_t j = 0; j < n && all_object; ++j) {
            int o =
                IsBuiltinObjectClass(self, PyTuple_GET_ITEM(PyList_GET_ITEM(result.get(), j), 1));
            if (o < 0) return nullptr;
            all_object = o;
        }
        if (all_object) return PyList_GetSlice(result.get(), 0, 1);
        PyRtRef kept(PyList_New(0));
        if (!kept) return nullptr;
        for (Py_ssize_t j = 0; j < n; ++j) {
            PyObject *entry = PyList_GET_ITEM(result.get(), j);
            int o = IsBuiltinObjectClass(self, PyTuple_GET_ITEM(entry, 1));
            if (o < 0 || (!o && PyList_Append(kept.get(), entry) < 0)) return nullptr;
        }
        return kept.release();
    }
    // Exactly one entry is left here, because an empty list has no resolved base and was dealt
    // with above.
    return result.release();
}

// ---------------------------------------------------------------------------
// All bases

namespace {

// The largest number of subscript items on any of the class's records: records with [T] and
// [KT,VT] give 2, and a class without subscripts gives 0. A failure gives -1.
Py_ssize_t LongestSubscripts(PyObject *details) {
    Py_ssize_t best = 0;
    PyRtRef records(PySequence_List(AsDetails(details)->fAllSingles));
    PyRtRef comma(PyUnicode_FromString(","));
    if (!records || !comma) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
        PyRtRef defined(DefinedScopeName(PyList_GET_ITEM(records.get(), i)));
        PyObject *subs;
        if (!defined || SplitSuffixes(defined.get(), nullptr, nullptr, &subs) < 0) return -1;
        PyRtRef hold(subs);
        // A record without subscripts leaves the best count as it is.
        if (subs == Py_None) continue;
        PyRtRef items(SplitSubscriptItems(subs, 0));
        if (!items) return -1;
        if (PyList_GET_SIZE(items.get()) > best) best = PyList_GET_SIZE(items.get());
    }
    return best;
}

}  // namespace

PyObject *FindAllBasesFromDetails(_CTypingGenericSupportImpl *self, PyObject *leaf_details,
                                  PyObject *ctx) {
    if (!IsDetailsImpl(leaf_details)) {
        PyRt_ArgTypeTest(leaf_details, CClassDetailsImpl_Type, false, "leaf_details", false);
        return nullptr;
    }
    // The class itself counts as seen from the start, so a hierarchy that leads back to it does
    // not list it among its own bases.
    PyRtRef seen(PySet_New(nullptr)), result(PyList_New(0)), generics(PyList_New(0));
    if (!seen || !result || !generics || PySet_Add(seen.get(), leaf_details) < 0) return nullptr;
    PyObject *immediate = AsDetails(leaf_details)->fImmediateBaseList;
    // A copy is walked, so the loop does not depend on the stored list staying unchanged. A list
    // that is not set yet counts as empty.
    PyRtRef pairs(immediate && immediate != Py_None ? PySequence_List(immediate) : PyList_New(0));
    if (!pairs) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
        PyObject *pair = PyList_GET_ITEM(pairs.get(), i);
        // The items are read with unchecked macros below, so their shape is tested first.
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
            PyErr_SetString(PyExc_ValueError, "an immediate base is not a pair");
            return nullptr;
        }
        PyObject *base = PyTuple_GET_ITEM(pair, 1);
        if (!IsDetailsImpl(base)) continue;
        // The base, then its own flat list as it is now (empty while it is
        // still being built higher up).
        PyObject *flat = AsDetails(base)->fAllBaseDetailsList;
        // No recursion is needed, since each base has its own ancestors in its flat list already.
        // They are inserted right after the base, giving [base, ancestor 1, ancestor 2 and so on].
        PyRtRef chain(PyList_New(0));
        if (!chain || PyList_Append(chain.get(), base) < 0) return nullptr;
        if (flat && PyList_Check(flat) && PyList_SetSlice(chain.get(), 1, 1, flat) < 0)
            return nullptr;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(chain.get()); ++j) {
            PyObject *o = PyList_GET_ITEM(chain.get(), j);
            if (!IsDetailsImpl(o)) continue;
            int in = PySet_Contains(seen.get(), o);
            if (in < 0) return nullptr;
            // Of an ancestor reached by several routes only the first appearance is kept.
            if (in) continue;
            if (PySet_Add(seen.get(), o) < 0) return nullptr;
            // Generic classes are collected separately, because just one of them makes it into the
            // final list.
            PyObject *into = AsDetails(o)->fIsGenericClass ? generics.get() : result.get();
            if (PyList_Append(into, o) < 0) return nullptr;
        }
    }
    Py_ssize_t ng = PyList_GET_SIZE(generics.get());
    if (ng) {
        // The one with the most subscript items is kept, and the first of them on a tie: counts of
        // 1, 2 and 2 select the second class. It is placed after the ordinary bases.
        PyObject *best = PyList_GET_ITEM(generics.get(), 0);
        if (ng > 1) {
            Py_ssize_t best_count = LongestSubscripts(best);
            if (best_count < 0) return nullptr;
            for (Py_ssize_t j = 1; j < ng; ++j) {
                PyObject *g = PyList_GET_ITEM(generics.get(), j);
                Py_ssize_t c = LongestSubscripts(g);
                if (c < 0) return nullptr;
                if (c > best_count) {
                    best = g;
                    best_count = c;
                }
            }
        }
        if (PyList_Append(result.get(), best) < 0) return nullptr;
    }
    int leaf_object = IsBuiltinObjectClass(self, leaf_details);
    if (leaf_object < 0) return nullptr;
    // For object itself the list is finished, since nothing may be added that would make it its
    // own base.
    if (leaf_object) return result.release();
    PyRtRef object_entry;
    Py_ssize_t i = 0;
    // Moves object to the end. If C has the bases A and B, which share the ancestor P, the
    // gathered list is [A, P, object, B] and becomes [A, P, B, object]. The last position is left
    // out, as object is already in place there. The signed size matters: an empty list gives -1
    // and skips the loop.
    while (i < PyList_GET_SIZE(result.get()) - 1) {
        PyObject *o = PyList_GET_ITEM(result.get(), i);
        int is_object = IsBuiltinObjectClass(self, o);
        if (is_object < 0) return nullptr;
        if (is_object) {
            object_entry.reset(Py_NewRef(o));
            // The next item moves into position `i`, so the index must not advance after a
            // removal.
            if (PySequence_DelItem(result.get(), i) < 0) return nullptr;
        } else {
            ++i;
        }
    }
    Py_ssize_t n = PyList_GET_SIZE(result.get());
    if (n) {
        int last = IsBuiltinObjectClass(self, PyList_GET_ITEM(result.get(), n - 1));
        if (last < 0) return nullptr;
        // With object already last, one taken out earlier is simply let go, and no second one is
        // appended.
        if (last) return result.release();
    }
    // No object was found among the bases, for instance because a base still being built had an
    // empty list. It is resolved here, and if that fails to give a class, the list is returned
    // without it.
    if (!object_entry) {
        PyRtRef term(ObjectTerm(self));
        if (!term) return nullptr;
        object_entry.reset(FindSingleImmediateBase(self, term.get(), ctx));
        if (!object_entry) return nullptr;
        if (object_entry.get() == Py_None) return result.release();
    }
    if (PyList_Append(result.get(), object_entry.get()) < 0) return nullptr;
    return result.release();
}

// The implementation table's own entries of the two interface operations.
PyObject *_CTypingGenericSupportImpl_GetClassDetailsByName(_CTypingGenericSupportImpl *self,
                                                           PyObject *loc, PyObject *cls_name,
                                                           PyObject *ctx) {
    // Passing the base part selects the overload that takes the interface type, where the work is
    // done. Passing `self` would call this same function without end.
    return _CTypingGenericSupportImpl_GetClassDetailsByName(&self->base, loc, cls_name, ctx);
}
PyObject *_CTypingGenericSupportImpl_GetClassDetails(_CTypingGenericSupportImpl *self,
                                                     PyObject *single_or_resolved, PyObject *ctx) {
    return _CTypingGenericSupportImpl_GetClassDetails(&self->base, single_or_resolved, ctx);
}

// ---------------------------------------------------------------------------
// Python-visible methods

namespace {

using namespace typingforms::pyargs;

// In this and the following wrappers, `a` holds the arguments in the order that the method table
// below names them. The wrappers check types and then call through the support's table, as C++
// callers do.
PyObject *py_IsGenericClass(PyObject *self, PyObject *const *a) {
    if (!SingleArg(a[0], "cls_single")) return nullptr;
    return Flag(SupportTable(Support(self))->IsGenericClass(Support(self), a[0]));
}
PyObject *py_FindOrderedTypeVars(PyObject *self, PyObject *const *a) {
    if (!SingleArg(a[0], "generic_best_info") || !CtxArg(a[1])) return nullptr;
    return SupportTable(Support(self))->_FindOrderedTypeVars(Support(self), a[0], a[1]);
}
PyObject *py_IsTypeVar(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], sd::CFullyScopedName_Type, true, "term", false) || !CtxArg(a[1]))
        return nullptr;
    return Flag(SupportTable(Support(self))->IsTypeVar(Support(self), a[0], a[1]));
}
PyObject *py_GetBaseNameList(PyObject *self, PyObject *const *a) {
    if (!SingleArg(a[0], "leaf_cls") || !CtxArg(a[1])) return nullptr;
    return SupportTable(Support(self))->_GetBaseNameList(Support(self), a[0], a[1]);
}
PyObject *py_GetClassDetailsSet(PyObject *self, PyObject *const *a) {
    if (!SetArg(a[0], "resolved") || !CtxArg(a[1])) return nullptr;
    return SupportTable(Support(self))->GetClassDetailsSet(Support(self), a[0], a[1]);
}
PyObject *py_RemoveRedundantSingles(PyObject *self, PyObject *const *a) {
    if (!SetArg(a[0], "resolved")) return nullptr;
    return SupportTable(Support(self))->RemoveRedundantSingles(Support(self), a[0]);
}
PyObject *py_GetClassDetailsForInstance(PyObject *self, PyObject *const *a) {
    // The records are not checked as a set here: ClassesOfInstances accepts any iterable and tests
    // each item itself.
    if (!CtxArg(a[1])) return nullptr;
    return SupportTable(Support(self))->GetClassDetailsForInstance(Support(self), a[0], a[1]);
}
PyObject *py_GetClassDetailsSetForInstances(PyObject *self, PyObject *const *a) {
    if (!SetArg(a[0], "resolved") || !CtxArg(a[1])) return nullptr;
    return SupportTable(Support(self))->GetClassDetailsSetForInstances(Support(self), a[0], a[1]);
}
PyObject *py_FindAllClsOrDefSingles(PyObject *self, PyObject *const *a) {
    // The kind goes through unchecked because it may be an integer, bytes or a string. KindLetter
    // sorts that out and raises for anything else.
    if (!StrArg(a[1], "defined_scope_name") || !CtxArg(a[3])) return nullptr;
    return SupportTable(Support(self))
        ->_FindAllClsOrDefSingles(Support(self), a[0], a[1], a[2], a[3]);
}
PyObject *py_GetClassDetails(PyObject *self, PyObject *const *a) {
    // The first argument may be a record or an iterable of records, so no single type can be asked
    // for at this point.
    if (!CtxArg(a[1])) return nullptr;
    return SupportTable(Support(self))->GetClassDetails(Support(self), a[0], a[1]);
}
PyObject *py_GetClassDetailsByName(PyObject *self, PyObject *const *a) {
    if (!StrArg(a[1], "cls_name") || !CtxArg(a[2])) return nullptr;
    return SupportTable(Support(self))->GetClassDetailsByName(Support(self), a[0], a[1], a[2]);
}
PyObject *py_FindImmediateBaseList(PyObject *self, PyObject *const *a) {
    // This test is wider than what the method needs. The method itself insists on the
    // implementation type and raises for other details.
    if (!PyRt_ArgTypeTest(a[0], CClassDetails_Type, true, "partial_details", false) ||
        !CtxArg(a[1]))
        return nullptr;
    return SupportTable(Support(self))->_FindImmediateBaseList(Support(self), a[0], a[1]);
}
PyObject *py_AreAllSubscriptsTypeVars(PyObject *self, PyObject *const *a) {
    if (!StrArg(a[0], "get_item_trailer") || !CtxArg(a[3])) return nullptr;
    return Flag(SupportTable(Support(self))
                    ->_AreAllSubscriptsTypeVars(Support(self), a[0], a[1], a[2], a[3]));
}
PyObject *py_PrefixSubscripts(PyObject *self, PyObject *const *a) {
    if (!StrArg(a[0], "trailer") || !CtxArg(a[3])) return nullptr;
    return SupportTable(Support(self))->_PrefixSubscripts(Support(self), a[0], a[1], a[2], a[3]);
}
PyObject *py_PrefixSingleExprForNewScope(PyObject *self, PyObject *const *a) {
    if (!StrArg(a[0], "expr") || !CtxArg(a[3])) return nullptr;
    // This method is an entry of the base interface's table, so both the object and the table are
    // taken at that level.
    CTypingGenericSupport *base = &Support(self)->base;
    return reinterpret_cast<const CTypingGenericSupport_Table *>(base->base.vtab)
        ->_PrefixSingleExprForNewScope(base, a[0], a[1], a[2], a[3]);
}
PyObject *py_SpecializeDefSingle(PyObject *self, PyObject *const *a) {
    // The last two arguments are optional and null when left out. None stands in for them, both in
    // the checks and in the options passed on.
    if (!SingleArg(a[0], "def_single") ||
        !PyRt_ArgTypeTest(a[1], &PyDict_Type, true, "sub_dict", true) ||
        !PyRt_ArgTypeTest(a[2] ? a[2] : Py_None, sd::CDefInfo_Type, true, "def_unpacked", false) ||
        !StrArg(a[3] ? a[3] : Py_None, "specialized_defined_name"))
        return nullptr;
    _CTypingGenericSupportImpl_SpecializeDefSingle_opt opt = {2, a[2] ? a[2] : Py_None,
                                                              a[3] ? a[3] : Py_None};
    return SupportTable(Support(self))->SpecializeDefSingle(Support(self), a[0], a[1], &opt);
}
PyObject *py_IsBuiltinObjectClass(PyObject *self, PyObject *const *a) {
    // IsBuiltinObjectClass accepts None and raises for other foreign types itself.
    return Flag(IsBuiltinObjectClass(Support(self), a[0]));
}
PyObject *py_FindAllBasesFromDetails(PyObject *self, PyObject *const *a) {
    // FillDetails reaches the function through this wrapper. The context is not checked here, but
    // FindSingleImmediateBase does so if object has to be resolved.
    return FindAllBasesFromDetails(Support(self), a[0], a[1]);
}

}  // namespace

// The names are part of the interface: _FindAllBasesFromDetails and _PrefixSubscripts are also
// called by name from this code. The end row is what stops the loop that copies the table.
PyRtFunctionDef kClassDetailsSupportMethods[] = {
    PYRT_FUNC("IsGenericClass", "cls_single", py_IsGenericClass,
              "Whether the record is one of the typing module's generic classes."),
    PYRT_FUNC("_FindOrderedTypeVars", "generic_best_info, ctx", py_FindOrderedTypeVars,
              "The class's type variables in order, from its subscripted bases."),
    PYRT_FUNC("IsTypeVar", "term, ctx", py_IsTypeVar,
              "Whether the term resolves to a type variable."),
    PYRT_FUNC("_GetBaseNameList", "leaf_cls, ctx", py_GetBaseNameList,
              "The base texts of a class definition."),
    PYRT_FUNC("GetClassDetailsSet", "resolved, ctx", py_GetClassDetailsSet,
              "The class details of each class in the records."),
    PYRT_FUNC("RemoveRedundantSingles", "resolved", py_RemoveRedundantSingles,
              "Drops secondary-file records their primary file defines."),
    PYRT_FUNC("GetClassDetailsForInstance", "resolved, ctx", py_GetClassDetailsForInstance,
              "The class details of the instances' class."),
    PYRT_FUNC("GetClassDetailsSetForInstances", "resolved, ctx", py_GetClassDetailsSetForInstances,
              "The class details of the instances' classes."),
    PYRT_FUNC("_FindAllClsOrDefSingles", "loc, defined_scope_name, kind, ctx",
              py_FindAllClsOrDefSingles,
              "The definition records of a class or def, the exact ones first."),
    PYRT_FUNC("GetClassDetails", "single_or_resolved, ctx", py_GetClassDetails,
              "The class details of a class record."),
    PYRT_FUNC("GetClassDetailsByName", "loc, cls_name, ctx", py_GetClassDetailsByName,
              "The class details of a class name in a location, built and cached."),
    PYRT_FUNC("_FindImmediateBaseList", "partial_details, ctx", py_FindImmediateBaseList,
              "The immediate bases of a class under construction."),
    PYRT_FUNC("_AreAllSubscriptsTypeVars", "get_item_trailer, non_typevars, typevars, ctx",
              py_AreAllSubscriptsTypeVars, "Whether every subscript item is a type variable."),
    PYRT_FUNC("_PrefixSubscripts", "trailer, before_loc, before_scope, ctx", py_PrefixSubscripts,
              "The subscripts with items prefixed to resolve as at their origin."),
    PYRT_FUNC("_PrefixSingleExprForNewScope", "expr, new_default_loc, new_default_scope, ctx",
              py_PrefixSingleExprForNewScope,
              "The expression, prefixed when it is resolved from elsewhere."),
    PYRT_FUNC("SpecializeDefSingle",
              "def_single, sub_dict, def_unpacked=None, specialized_defined_name=None",
              py_SpecializeDefSingle, "The def record with its type variables substituted."),
    PYRT_FUNC("_IsBuiltinObjectClass", "cls_details", py_IsBuiltinObjectClass,
              "Whether the class details are the built-in object class."),
    PYRT_FUNC("_FindAllBasesFromDetails", "leaf_details, ctx", py_FindAllBasesFromDetails,
              "The flat list of all bases of a class."),
    PYRT_FUNC_END};

PyObject *PrefixSubscriptsImpl(PyObject *typing, PyObject *trailer, PyObject *loc, PyObject *scope,
                               PyObject *ctx) {
    // The receiver comes first so that one array serves both paths: the wrapper gets the four
    // arguments after it, and the vectorcall gets all five entries.
    PyObject *args[] = {typing, trailer, loc, scope, ctx};
    if (PyObject_TypeCheck(typing, _CTypingGenericSupportImpl_Type))
        return py_PrefixSubscripts(typing, args + 1);
    // An object of another type, such as a Python replacement for the support, is served by
    // calling its method by name.
    PyObject *method = PYRT_NAME("_PrefixSubscripts");
    return method ? PyObject_VectorcallMethod(method, args, 5, nullptr) : nullptr;
}

// Joins the three method tables into one and points the class description at it. This has to
// happen before the class is created from that description.
void InstallClassDetailsMethods() {
    // The support's own rows first, then these, in one table the class reads.
    static PyRtFunctionDef combined[64];
    // Later calls leave at once, so the table is not written again when the class may already be
    // reading it.
    static bool done = false;
    if (done) return;
    // One of the 64 places is kept for the end row, so at most 63 methods fit. Adding rows to any
    // of the three tables has to respect that limit.
    size_t n = 0;
    for (PyRtFunctionDef *rows : {k_CTypingGenericSupportImplMethods, kClassDetailsSupportMethods,
                                  typingforms::kTypingFormsMethods})
        for (PyRtFunctionDef *r = rows; r->name && n + 1 < std::size(combined); ++r)
            combined[n++] = *r;
    combined[n] = PYRT_FUNC_END;
    k_CTypingGenericSupportImplClass.methods = combined;
    done = true;
}

}  // namespace duvadera::inferencecore
