// scopesweeper.CScopeTextCache: scope bodies per (location, scope name),
// found once with a single-scope body finder over the file's analysis
// object's statements and kept in a scope-dependent cache, which drops an
// entry when its scope changes.
#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper {

namespace fs = familysupport;
namespace sr = duvadera::scoperecord;

namespace {

// The cast is unchecked, so the object must already be known to be a CSweeperTextCache or a
// subclass of it.
inline CSweeperTextCache *AsCache(PyObject *o) {
    return reinterpret_cast<CSweeperTextCache *>(o);
}
// Calls made through this table reach a subclass's replacement entries, which a direct call to the
// C++ functions below would bypass.
inline const CSweeperTextCache_Table *Vtab(CSweeperTextCache *self) {
    return reinterpret_cast<const CSweeperTextCache_Table *>(self->base.vtab);
}

// Declared ahead because each method passes its own wrapper to FAMILY_FIND_OVERRIDE before the
// wrappers are defined.
PyObject *py_GetBody(PyObject *self, PyObject *const *a);
PyObject *py_SetScopeBodyInCache(PyObject *self, PyObject *const *a);
PyObject *py_FindScope(PyObject *self, PyObject *const *a);
PyObject *py_StripComments(PyObject *self, PyObject *const *a);

// The scope-dependent cache of the object, or null with the error its
// absence gives.
sr::CScopeDependantCache *DependantCache(CSweeperTextCache *self, const char *method) {
    // The pointer is borrowed from the field, and so is the returned one; callers take their own
    // reference before using it. The method argument serves only the error text: a field holding
    // None, looked up for LookupInCache, gives "'NoneType' object has no attribute
    // 'LookupInCache'".
    PyObject *c = self->_fScopeDependantCache;
    if (PyObject_TypeCheck(c, sr::CScopeDependantCache_Type))
        return reinterpret_cast<sr::CScopeDependantCache *>(c);
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '%.400s'",
                 Py_TYPE(c)->tp_name, method);
    return nullptr;
}

// Accepts no arguments. The base initialiser runs first, then the dependent cache is built and
// stored, so a failure at any step leaves the field as it was and returns -1.
int Cache_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    static const PyRtArgSpec spec = {"__init__", nullptr, 0, 0, PYRT_GIVEN_FIRST_UNSET, nullptr};
    if (PyRt_ParseInitArgs(&spec, args, kwds, nullptr) < 0) return -1;
    if (td::CDisposable_Type->tp_init(o, fs::EmptyTuple(), nullptr) < 0) return -1;
    // Read through the instance, so a subclass can set its own kCacheSize. If the lookup fails,
    // cache stays null and the pending error is reported by the check below.
    PyRtRef size(PyObject_GetAttr(o, PYRT_NAME("kCacheSize")));
    PyRtRef cache(
        size ? PyObject_CallFunction(reinterpret_cast<PyObject *>(sr::CScopeDependantCache_Type),
                                     "sO", "_fScopeDependantCache", size.get())
             : nullptr);
    if (!cache) return -1;
    SetField(&AsCache(o)->_fScopeDependantCache, cache.get());
    return 0;
}

}  // namespace

// Looks the body up, finds and stores it on a miss, and strips comments last. Bodies are stored
// with their comments, so both values of include_comments share one entry. Returns a new
// reference, None when there is no body, or null with an error set.
PyObject *CSweeperTextCache_GetBody(CSweeperTextCache *self, PyObject *loc, PyObject *scope_name,
                                    int skip_dispatch, const CSweeperTextCache_GetBody_opt *opt) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "GetBody", py_GetBody, return nullptr);
        // Only options the caller gave are passed on: with n == 1 include_comments is converted
        // and create stays null.
        if (ov)
            return fs::CallOverrideArgs(
                ov, {Py_NewRef(loc), Py_NewRef(scope_name),
                     opt && opt->n > 0 ? PyBool_FromLong(opt->include_comments) : nullptr,
                     opt && opt->n > 1 ? PyBool_FromLong(opt->create) : nullptr});
    }
    // n counts the options filled in, in order, so a null opt or n == 0 means both default to 1,
    // and n == 1 leaves only create at its default.
    int include_comments = opt && opt->n > 0 ? opt->include_comments : 1;
    int create = opt && opt->n > 1 ? opt->create : 1;
    sr::CScopeDependantCache *cache = DependantCache(self, "LookupInCache");
    if (!cache) return nullptr;
    // Keeps the cache alive during the lookup, even if code run by it replaces the field.
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
    PyRtRef key(PyTuple_Pack(2, loc, scope_name));
    PyRtRef pair(key ? cache->vtab->LookupInCache(cache, key.get()) : nullptr);
    if (!pair) return nullptr;
    PyRtRef body;
    // An exact pair is read directly; anything else goes through the sequence protocol. Only the
    // first item, the body, matters here.
    if (PyTuple_CheckExact(pair.get()) && PyTuple_GET_SIZE(pair.get()) == 2) {
        body.reset(Py_NewRef(PyTuple_GET_ITEM(pair.get(), 0)));
    } else {
        body.reset(PySequence_GetItem(pair.get(), 0));
        if (!body) return nullptr;
    }
    // None marks a miss, while an empty list counts as a cached body. With create off, a miss ends
    // here without a search.
    if (body.get() == Py_None) {
        if (!create) Py_RETURN_NONE;
        body.reset(Vtab(self)->_FindScope(self, loc, scope_name, 0));
        if (!body) return nullptr;
        // A scope that was not found is not stored, so the next call searches again.
        if (body.get() == Py_None) Py_RETURN_NONE;
        PyRtRef r(Vtab(self)->SetScopeBodyInCache(self, loc, scope_name, body.get(), 0));
        if (!r) return nullptr;
    }
    if (include_comments) return body.release();
    return Vtab(self)->_StripComments(self, body.get(), 0);
}

// The key must be built just as in GetBody, location first and then scope name, or lookups would
// miss the entry.
PyObject *CSweeperTextCache_SetScopeBodyInCache(CSweeperTextCache *self, PyObject *loc,
                                                PyObject *scope_name, PyObject *body,
                                                int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "SetScopeBodyInCache", py_SetScopeBodyInCache,
                             return nullptr);
        if (ov)
            return fs::CallOverrideArgs(ov,
                                        {Py_NewRef(loc), Py_NewRef(scope_name), Py_NewRef(body)});
    }
    sr::CScopeDependantCache *cache = DependantCache(self, "AddToCache");
    if (!cache) return nullptr;
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(cache)));
    PyRtRef key(PyTuple_Pack(2, loc, scope_name));
    PyRtRef seen(key ? PyList_New(1) : nullptr);
    if (!seen) return nullptr;
    // PyList_SET_ITEM steals a reference, so the list gets its own and key stays valid for the
    // call below. The entry's one dependency is thus its own key.
    PyList_SET_ITEM(seen.get(), 0, Py_NewRef(key.get()));
    if (cache->vtab->AddToCache(cache, key.get(), body, seen.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Returns None when the analysis or the scope is unavailable, and null only for an error.
PyObject *CSweeperTextCache__FindScope(CSweeperTextCache *self, PyObject *loc, PyObject *scope_name,
                                       int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_FindScope", py_FindScope, return nullptr);
        if (ov) return fs::CallOverrideArgs(ov, {Py_NewRef(loc), Py_NewRef(scope_name)});
    }
    PyRtRef get(PyObject_GetAttr(gUtilsModule, PYRT_NAME("GetAnalysisForLoc")));
    PyRtRef ana(get ? PyObject_CallOneArg(get.get(), loc) : nullptr);
    if (!ana) return nullptr;
    if (ana.get() == Py_None) Py_RETURN_NONE;
    PyRtRef updated(PyObject_CallMethodNoArgs(ana.get(), PYRT_NAME("UpdateFromCache")));
    if (!updated) return nullptr;
    int ok = PyObject_IsTrue(updated.get());
    if (ok < 0) return nullptr;
    if (!ok) Py_RETURN_NONE;
    PyRtRef lcache(PyObject_GetAttr(ana.get(), PYRT_NAME("fLogicalCache")));
    PyRtRef logicals(lcache ? CachedLogicals(lcache.get()) : nullptr);
    if (!logicals) return nullptr;
    PyRtRef index;
    int is_module = PyObject_RichCompareBool(scope_name, *symboldata::kModuleScopeName, Py_EQ);
    if (is_module < 0) return nullptr;
    if (is_module) {
        // The module has no defining statement in the list, so -1 stands in for its index.
        index.reset(PyLong_FromLong(-1));
        if (!index) return nullptr;
    } else {
        PyRtRef def(ScopeDefForFullName(ana.get(), scope_name));
        if (!def) return nullptr;
        if (def.get() == Py_None) Py_RETURN_NONE;
        PyRtRef first(PyObject_GetAttr(def.get(), PYRT_NAME("fFirstLine")));
        index.reset(first ? CachedLogicalIndex(lcache.get(), first.get()) : nullptr);
        if (!index) return nullptr;
        Py_ssize_t i;
        if (PyRt_IndexAsSsize(index.get(), &i) < 0) return nullptr;
        Py_ssize_t n = PyObject_Size(logicals.get());
        if (n < 0) return nullptr;
        // This must precede the item fetch, since PySequence_GetItem would take -1 as the last
        // statement, and the finder is given -1 for the module. With 5 statements, 0 to 4 pass.
        if (i < 0 || i >= n) Py_RETURN_NONE;
        PyRtRef at(PySequence_GetItem(logicals.get(), i));
        if (!at) return nullptr;
        // Compared by identity: if the statement at that index is not the very definition found,
        // the index cannot be relied on and the result is None.
        if (at.get() != def.get()) Py_RETURN_NONE;
    }
    PyRtRef finder(
        PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&_CScopeBodyFinder_Type_obj),
                                     logicals.get(), index.get(), Py_True, nullptr));
    if (!finder) return nullptr;
    auto *f = reinterpret_cast<_CScopeBodyFinder *>(finder.get());
    auto *vt = reinterpret_cast<const _CScopeBodyFinder_Table *>(f->base.vtab);
    // The finder must run to the end before its completed body is popped; it is destroyed only
    // after body holds its own reference.
    PyRtRef done(vt->ProcessUntilEnd(f, 0));
    PyRtRef body(done ? vt->PopCompletedScopeBody(f, 0) : nullptr);
    if (!body) return nullptr;
    PyRtRef destroyed(vt->base.destroy(&f->base, 0));
    return destroyed ? body.release() : nullptr;
}

PyObject *CSweeperTextCache__StripComments(CSweeperTextCache *self, PyObject *logical_list,
                                           int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_StripComments", py_StripComments, return nullptr);
        if (ov) return fs::CallOverrideArgs(ov, {Py_NewRef(logical_list)});
    }
    // Iterating over a copy keeps the loop steady if an attribute lookup or comparison runs code
    // that changes the caller's list, which itself is left untouched.
    PyRtRef seq(PySequence_List(logical_list));
    PyRtRef result(seq ? PyList_New(0) : nullptr);
    if (!result) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq.get()); ++i) {
        PyObject *logical = PyList_GET_ITEM(seq.get(), i);
        PyRtRef type;
        // Native statements have their type read straight from the field; other objects need only
        // an fType attribute.
        if (PyObject_TypeCheck(logical, logicalstmt::CLogicalStmt_Type))
            type.reset(Py_NewRef(reinterpret_cast<logicalstmt::CLogicalStmt *>(logical)->fType));
        else
            type.reset(PyObject_GetAttr(logical, PYRT_NAME("fType")));
        if (!type) return nullptr;
        int comment = TypeEquals(type.get(), *logicalstmt::kComment);
        if (comment < 0) return nullptr;
        if (!comment && PyList_Append(result.get(), logical) < 0) return nullptr;
    }
    return result.release();
}

namespace {

PyObject *py_GetBody(PyObject *self, PyObject *const *a) {
    CSweeperTextCache_GetBody_opt opt = {};
    if (a[2]) {
        if (fs::FlagFromPython(a[2], &opt.include_comments) < 0) return nullptr;
        opt.n = 1;
    }
    if (a[3]) {
        // With n set to 2, GetBody reads both options, so the skipped one needs its default here.
        // GetBody(loc, name, create=False) gives include_comments 1, create 0; without this line
        // the zeroed struct would strip comments.
        if (!a[2]) opt.include_comments = 1;
        if (fs::FlagFromPython(a[3], &opt.create) < 0) return nullptr;
        opt.n = 2;
    }
    // Skips the override search, as an override calling the base method would otherwise be found
    // again and recurse without end.
    return CSweeperTextCache_GetBody(AsCache(self), a[0], a[1], 1, &opt);
}
PyObject *py_SetScopeBodyInCache(PyObject *self, PyObject *const *a) {
    return CSweeperTextCache_SetScopeBodyInCache(AsCache(self), a[0], a[1], a[2], 1);
}
PyObject *py_FindScope(PyObject *self, PyObject *const *a) {
    return CSweeperTextCache__FindScope(AsCache(self), a[0], a[1], 1);
}
PyObject *py_StripComments(PyObject *self, PyObject *const *a) {
    // The list check applies to calls from Python; C++ callers go straight to the method, which
    // copies any iterable.
    if (!PyRt_ArgTypeTest(a[0], &PyList_Type, true, "logical_list", true)) return nullptr;
    return CSweeperTextCache__StripComments(AsCache(self), a[0], 1);
}

// The destruction hook: the scope-dependent cache stops watching.
PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    // Holds the cache while its destroy method runs, in case that call replaces the field.
    PyRtRef cache(Py_NewRef(AsCache(self)->_fScopeDependantCache));
    PyRtRef r(PyObject_CallMethodNoArgs(cache.get(), PYRT_NAME("destroy")));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

PyRtFunctionDef kCSweeperTextCacheMethods[] = {
    PYRT_FUNC("GetBody", "loc, scope_name, include_comments=True, create=True", py_GetBody,
              "The body of a scope, cached; None when the scope cannot be found."),
    PYRT_FUNC("SetScopeBodyInCache", "loc, scope_name, body", py_SetScopeBodyInCache,
              "Caches a body, dependent on its own scope."),
    PYRT_FUNC("_FindScope", "loc, scope_name", py_FindScope,
              "The body of a scope found without the cache, or None."),
    PYRT_FUNC("_StripComments", "logical_list", py_StripComments,
              "A new list without the comment statements."),
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl, "Destroys the scope-dependent cache."),
    PYRT_FUNC_END};

void InitBodyCacheClass() {
    // Must happen before instances are created, because Cache_tp_init is what fills
    // _fScopeDependantCache.
    CSweeperTextCache_Type_obj.tp_init = Cache_tp_init;
}

}  // namespace duvadera::scopesweeper
