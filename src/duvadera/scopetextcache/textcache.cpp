// duvadera.scopetextcache: CScopeTextCache, the defining statement and the
// body of any scope of one statement list, cached under the completed name.
#include "duvadera/scopetextcache/internal.h"

namespace duvadera::scopetextcache::impl {

// Answers two questions about a scope of one statement list, which statement defines it and which
// statements lie directly in it, and keeps the answers in three dicts keyed by completed name. The
// two searches feed each other: a body needs the defining statement, and that is looked for in the
// body of the parent scope, until the empty name ends the climb with None. Calls between them go
// through the object's method table. Nothing here notices a change to the list, so stale answers
// stay until Clear drops them, and after _destroy_impl the cached lookups raise AttributeError.
PyTypeObject CScopeTextCache_TypeObj;

namespace {

using Cache = CScopeTextCache;

Cache *AsCache(PyObject *o) {
    return reinterpret_cast<Cache *>(o);
}

const CScopeTextCache_Table *Table(Cache *self) {
    return reinterpret_cast<const CScopeTextCache_Table *>(self->base.vtab);
}

// A cache dict field; AttributeError of the dict method `method` once
// destroy() has set it to None.
PyObject *CacheDict(PyObject *field, const char *method) {
    // A null field is reported as None, so an object whose tp_init has not run raises the same
    // error as a destroyed one.
    if (field && PyDict_Check(field)) return field;
    RaiseNoAttr(field ? field : Py_None, method);
    return nullptr;
}

// AsStr, then every part given its index.
PyObject *Complete(PyObject *scope_name) {
    PyRtRef s(u8::AsStr(scope_name, nullptr));
    return s ? sd::EnsureScopeNameIndicies(s.get()) : nullptr;
}

// Stores value under key in the dict the field holds now.
int Store(PyObject *field, const char *method, PyObject *key, PyObject *value) {
    PyObject *d = CacheDict(field, method);
    return d ? PyDict_SetItem(d, key, value) : -1;
}

PyObject *ScopeDefCompleted(Cache *self, PyObject *name);

// Expects a completed name. The lists with and without comments differ, so each has its own cache,
// and a name held in one can still miss in the other.
PyObject *BodyCompleted(Cache *self, PyObject *name, int include_comments) {
    PyObject *cache = CacheDict(
        include_comments ? self->_fScopeBodyWithCommentsCache : self->_fScopeTextCache, "get");
    if (!cache) return nullptr;
    // Null means either a missing key or a failed lookup, which PyErr_Occurred tells apart below.
    // The hit is borrowed, so it gets its own reference before it is returned.
    PyObject *hit = PyDict_GetItemWithError(cache, name);
    if (hit && hit != Py_None) return Py_NewRef(hit);
    if (PyErr_Occurred()) return nullptr;
    // For the module scope this is None, a valid answer that makes the body search start at the
    // top of the list. Null alone means failure.
    PyRtRef def(ScopeDefCompleted(self, name));
    if (!def) return nullptr;
    PyRtRef body(Table(self)->_FindBodyOfScopeDef(self, def.get(), include_comments));
    // The field is read again here rather than reusing `cache`, a borrowed pointer that may be
    // gone if the search led to the caches being replaced or dropped.
    if (!body ||
        Store(include_comments ? self->_fScopeBodyWithCommentsCache : self->_fScopeTextCache,
              "__setitem__", name, body.get()) < 0)
        return nullptr;
    return body.release();
}

PyObject *ScopeDefCompleted(Cache *self, PyObject *name) {
    PyObject *cache = CacheDict(self->_fScopeDefCache, "get");
    if (!cache) return nullptr;
    // A cached None (the module scope) is no hit: it is the not-found marker too.
    PyObject *hit = PyDict_GetItemWithError(cache, name);
    if (hit && hit != Py_None) return Py_NewRef(hit);
    if (PyErr_Occurred()) return nullptr;
    // The module scope's None is stored but not accepted as a hit, so its search runs again on
    // each call; that is cheap, because _FindScopeDef returns at once for an empty name.
    PyRtRef def(Table(self)->_FindScopeDef(self, name));
    if (!def || Store(self->_fScopeDefCache, "__setitem__", name, def.get()) < 0) return nullptr;
    return def.release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Table methods

// A str key of a cache is a completed name, which completing leaves as it
// is: such a name hits without being completed again.
static PyObject *QuickHit(PyObject *field, PyObject *scope_name) {
    // Null without an exception means "not answered here", and the caller goes on to the full
    // path. That includes a field set to None, where the full path then raises the AttributeError.
    if (!PyUnicode_CheckExact(scope_name) || !field || !PyDict_CheckExact(field)) return nullptr;
    PyObject *hit = PyDict_GetItemWithError(field, scope_name);
    if (!hit) PyRt_ClearError();  // str keys: no error to lose
    return hit && hit != Py_None ? Py_NewRef(hit) : nullptr;
}

// The list handed out is the cached object itself, so a caller that changes it changes what later
// calls get.
static PyObject *Cache_GetBodyOfScope(Cache *self, PyObject *scope_name, int include_comments) {
    if (PyObject *hit =
            QuickHit(include_comments ? self->_fScopeBodyWithCommentsCache : self->_fScopeTextCache,
                     scope_name))
        return hit;
    PyRtRef name(Complete(scope_name));
    return name ? BodyCompleted(self, name.get(), include_comments) : nullptr;
}

static PyObject *Cache_GetScopeDef(Cache *self, PyObject *scope_name) {
    if (PyObject *hit = QuickHit(self->_fScopeDefCache, scope_name)) return hit;
    PyRtRef name(Complete(scope_name));
    return name ? ScopeDefCompleted(self, name.get()) : nullptr;
}

// Splits the name into parent and leaf, then returns the first statement directly in the parent's
// body whose local scope name equals the leaf. The name must be completed already, as it is only
// turned into a str here.
static PyObject *Cache_FindScopeDef(Cache *self, PyObject *scope_name) {
    // One level per name part: GetBodyOfScope of the parent comes back here.
    PyRtRecursionGuard guard(" in CScopeTextCache._FindScopeDef");
    if (!guard.ok()) return nullptr;
    PyRtRef name(u8::AsStr(scope_name, nullptr));
    if (!name) return nullptr;
    // The empty name is the module scope, which no statement defines. This return also ends the
    // recursion through the parents.
    if (PyUnicode_Check(name.get()) && PyUnicode_GET_LENGTH(name.get()) == 0) Py_RETURN_NONE;
    PyRtRef pair(sd::ParentAndLeafScopeNames(name.get()));
    if (!pair) return nullptr;
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
        PyErr_SetString(PyExc_TypeError, "ParentAndLeafScopeNames gave no pair");
        return nullptr;
    }
    // Borrowed from the pair, which has to stay alive for the whole loop below.
    PyObject *leaf = PyTuple_GET_ITEM(pair.get(), 1);
    PyRtRef body(Table(self)->GetBodyOfScope(self, PyTuple_GET_ITEM(pair.get(), 0), 0));
    if (!body) return nullptr;
    // The length is read anew on each round, so a body that shrinks during the comparisons is not
    // read past its end. A negative length skips the loop and is caught by the error check after
    // it.
    for (Py_ssize_t i = 0; i < ListLen(body.get()); ++i) {
        PyRtRef s(ListItem(body.get(), i));
        if (!s) return nullptr;
        PyRtRef local(StmtLocalScopeName(s.get()));
        if (!local) return nullptr;
        int eq = Eq(local.get(), leaf);
        if (eq < 0) return nullptr;
        if (eq) return s.release();
    }
    if (PyErr_Occurred()) return nullptr;
    PyRtRef shown(PyObject_Repr(name.get()));
    PyRtRef msg(shown ? PyUnicode_FromFormat("No logical found for scope name: %U", shown.get())
                      : nullptr);
    if (msg) PyErr_SetObject(PyExc_KeyError, msg.get());
    return nullptr;
}

static PyObject *Cache_FindBodyOfScopeDef(Cache *self, PyObject *scope_def, int include_comments) {
    // These values serve the module scope: the search starts at index 0, and an indent of -1 is
    // below that of any statement indented by 0 or more, so the whole list is taken.
    Py_ssize_t start = 0, indent = -1;
    if (scope_def != Py_None) {
        int starts = IsScopeStart(scope_def);
        if (starts < 0) return nullptr;
        if (!starts) {
            PyRtRef shown(PyObject_Repr(scope_def));
            if (shown)
                PyErr_Format(PyExc_ValueError, "logical must start a scope: %U", shown.get());
            return nullptr;
        }
        PyRtRef list(Py_NewRef(self->_fLogicalList));
        // The result is -2 for an error and -1 for not found. Adding 1 gives the first index after
        // the definition, so a definition at 4 starts the body at 5, and not found becomes the 0
        // tested below.
        Py_ssize_t at = FindIndexOfLogical(list.get(), scope_def);
        if (at == -2) return nullptr;
        start = at + 1;
        if (start == 0) {
            PyErr_SetString(PyExc_IndexError, "scope defining logical is not in logical list");
            return nullptr;
        }
        if (StmtIndent(scope_def, &indent) < 0) return nullptr;
    }
    PyRtRef list(Py_NewRef(self->_fLogicalList));
    PyRtRef body(PyList_New(0));
    if (!body) return nullptr;
    Py_ssize_t n = ListLen(list.get());
    if (n < 0) return nullptr;
    Py_ssize_t nested = -1;  // indent of the nested definition whose body is stepped over
    for (Py_ssize_t i = start; i < n; ++i) {
        PyRtRef s(ListItem(list.get(), i));
        if (!s) return nullptr;
        // Tested before the indent, so a whitespace statement never ends the body. With
        // include_comments, those inside nested bodies are kept too, as are those after the last
        // body statement up to the one that ends the scope.
        int ws = IsWhitespace(s.get());
        if (ws < 0) return nullptr;
        if (ws) {
            if (include_comments && PyList_Append(body.get(), s.get()) < 0) return nullptr;
            continue;
        }
        Py_ssize_t level;
        if (StmtIndent(s.get(), &level) < 0) return nullptr;
        // Example for a definition at indent 0, followed by a nested definition at 4, statements
        // at 8 and 8, a plain one at 4 and one at 0: the nested definition is kept and sets
        // `nested` to 4, both 8s are skipped, the plain 4 is kept, and the 0 ends the body.
        if (level <= indent) break;
        if (nested != -1 && level > nested) continue;
        int starts = IsScopeStart(s.get());
        if (starts < 0) return nullptr;
        // A statement that starts no scope resets this to -1, so deeper statements under it still
        // count as directly in the scope.
        nested = starts ? level : -1;
        if (PyList_Append(body.get(), s.get()) < 0) return nullptr;
    }
    return body.release();
}

// Names are matched as given, without being completed, so a caller must pass completed names. Only
// the entries of that exact name go; those of scopes nested in it stay.
static PyObject *Cache_Clear(Cache *self, PyObject *scope_names) {
    PyRtRef it(PyObject_GetIter(scope_names));
    if (!it) return nullptr;
    while (PyObject *item = PyIter_Next(it.get())) {
        PyRtRef held(item);
        PyRtRef name(u8::AsStr(item, nullptr));
        if (!name) return nullptr;
        PyObject *fields[] = {self->_fScopeTextCache, self->_fScopeBodyWithCommentsCache,
                              self->_fScopeDefCache};
        Py_ssize_t len = PyObject_Size(name.get());  // None: the TypeError of len()
        if (len < 0) return nullptr;
        // The length check spares longer names the comparison with the wildcard.
        if (len == 1) {
            int wild = Eq(name.get(), *sd::kWildcardScope);
            if (wild < 0) return nullptr;
            if (wild) {
                // The wildcard empties all three dicts and returns, leaving any names after it
                // unread.
                for (PyObject *f : fields) {
                    PyObject *d = CacheDict(f, "clear");
                    if (!d) return nullptr;
                    PyDict_Clear(d);
                }
                Py_RETURN_NONE;
            }
        }
        for (PyObject *f : fields) {
            PyObject *d = CacheDict(f, "pop");
            if (!d) return nullptr;
            // Deleting an entry can run destructors that replace the field, so the dict is kept
            // alive until the step is done.
            PyRtRef keep(Py_NewRef(d));
            // A name that is not cached is passed over silently. A failed containment test gives
            // -1 and is caught by the check below.
            if (PyDict_Contains(d, name.get()) == 1 && PyDict_DelItem(d, name.get()) < 0)
                return nullptr;
            if (PyErr_Occurred()) return nullptr;
        }
    }
    // PyIter_Next returns null both at the end and on an error.
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// Filled once CDisposable's table is bound.
static CScopeTextCache_Table gTable = {{},
                                       Cache_GetBodyOfScope,
                                       Cache_Clear,
                                       Cache_GetScopeDef,
                                       Cache_FindScopeDef,
                                       Cache_FindBodyOfScopeDef};

// ---------------------------------------------------------------------------
// Python entries

namespace {

PyObject *gDefaultClearNames = nullptr;  // (kWildcardScope,) as read at import

// A null argument was not passed and takes the default. The result can be -1 with an exception
// set, so callers test for a negative value before using it as a flag.
int Truth(PyObject *o, int dflt) {
    if (!o) return dflt;
    return PyObject_IsTrue(o);
}

PyObject *py_GetBodyOfScope(PyObject *self, PyObject *const *argv) {
    int inc = Truth(argv[1], 0);
    if (inc < 0) return nullptr;
    return Table(AsCache(self))->GetBodyOfScope(AsCache(self), argv[0], inc);
}

PyObject *py_Clear(PyObject *self, PyObject *const *argv) {
    return Table(AsCache(self))->Clear(AsCache(self), argv[0] ? argv[0] : gDefaultClearNames);
}

PyObject *py_GetScopeDef(PyObject *self, PyObject *const *argv) {
    return Table(AsCache(self))->GetScopeDef(AsCache(self), argv[0]);
}

PyObject *py_FindScopeDef(PyObject *self, PyObject *const *argv) {
    return Table(AsCache(self))->_FindScopeDef(AsCache(self), argv[0]);
}

PyObject *py_FindBodyOfScopeDef(PyObject *self, PyObject *const *argv) {
    int inc = Truth(argv[1], 0);
    if (inc < 0) return nullptr;
    return Table(AsCache(self))->_FindBodyOfScopeDef(AsCache(self), argv[0], inc);
}

// None in the three fields is what CacheDict later turns into an AttributeError. The statement
// list is left in place.
PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    Cache *c = AsCache(self);
    Py_SETREF(c->_fScopeTextCache, Py_NewRef(Py_None));
    Py_SETREF(c->_fScopeBodyWithCommentsCache, Py_NewRef(Py_None));
    Py_SETREF(c->_fScopeDefCache, Py_NewRef(Py_None));
    Py_RETURN_NONE;
}

// Calling __init__ again starts with three empty dicts, so no answer from an earlier list survives
// a successful call.
int Cache_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    Cache *self = AsCache(o);
    if (InitWithLogicalList(o, args, kwds, &self->_fLogicalList) < 0) return -1;
    PyObject **dicts[] = {&self->_fScopeTextCache, &self->_fScopeBodyWithCommentsCache,
                          &self->_fScopeDefCache};
    for (PyObject **f : dicts) {
        PyObject *d = PyDict_New();
        if (!d) return -1;
        Py_SETREF(*f, d);
    }
    return 0;
}

PyRtFunctionDef kCacheMethods[] = {
    PYRT_FUNC_DESCRIPTOR(
        "GetBodyOfScope", "scope_name, include_comments=False", py_GetBodyOfScope,
        "The statements directly in a scope (cached; the same list on every hit)."),
    PYRT_FUNC("Clear", "scope_names=('*',)", py_Clear,
              "Drops the cached answers of the names given; '*' drops everything."),
    PYRT_FUNC_DESCRIPTOR("GetScopeDef", "scope_name", py_GetScopeDef,
                         "The statement that defines a scope (cached), None for the module scope."),
    PYRT_FUNC("_FindScopeDef", "scope_name", py_FindScopeDef,
              "The uncached search behind GetScopeDef, for a completed name."),
    PYRT_FUNC("_FindBodyOfScopeDef", "scope_def, include_comments", py_FindBodyOfScopeDef,
              "The uncached body search behind GetBodyOfScope."),
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl, "Drops the three caches."),
    PYRT_FUNC_END,
};

constexpr unsigned kShown = PYRT_F_READONLY;

const PyRtField kCacheFields[] = {
    PYRT_FIELD(Cache, _fLogicalList, PYRT_F_LIST, kShown),
    PYRT_FIELD(Cache, _fScopeTextCache, PYRT_F_DICT, kShown),
    PYRT_FIELD(Cache, _fScopeBodyWithCommentsCache, PYRT_F_DICT, kShown),
    PYRT_FIELD(Cache, _fScopeDefCache, PYRT_F_DICT, kShown),
    PYRT_FIELDS_END,
};

}  // namespace

PyRtClassDef kCacheClass = {
    .name = "CScopeTextCache",
    .size = sizeof(Cache),
    .doc =
        "CScopeTextCache(logical_list)\n--\n\nThe defining statements and bodies of the scopes "
        "of one file's statement list, cached per completed scope name.",
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gTable,
    .table_desc = &CScopeTextCache_Table_desc,
    .fields = kCacheFields,
    .methods = kCacheMethods,
    .slots = PYRT_CLASS_SLOTS(kCacheClass),
};

// CDisposable's table must be bound before this runs: its slots are copied into gTable, whose base
// part is empty until then. The default tuple is built once and kept if the function is called
// again.
int ReadyTextCacheClass(PyObject *m) {
    gTable.base = *td::CDisposable_vtab;
    if (!gDefaultClearNames && !(gDefaultClearNames = PyTuple_Pack(1, *sd::kWildcardScope)))
        return -1;
    CScopeTextCache_TypeObj.tp_init = Cache_tp_init;
    return PyRt_ReadyClass(m, &CScopeTextCache_TypeObj, &kCacheClass);
}

}  // namespace duvadera::scopetextcache::impl
