// duvadera.symboldata: CLocationCache, the cache of the analysis factory's
// answers about locations, with ready-made records for built-in types. A
// CDisposable: the factory's "import-resolution-changed" clears it until it
// is destroyed.
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

// Answers questions about source locations by asking an analysis factory once and keeping the
// reply until Cache_Clear drops it. The built-in, types and typing modules are held as groups, a
// first location plus a set of all, where None means "not known yet" and triggers a fetch. Other
// answers sit in dictionaries keyed by location or name, and shared records for built-in types are
// made on request from the group locations. Internal calls between cached operations mostly go
// through Table(), so a subclass's slots are used. Cache_tp_init connects the factory's signal to
// the clearing, and ReadyLocationCacheClass must fill in the base slots before the class is used.
PyTypeObject CLocationCache_TypeObj;

namespace {

using Cache = CLocationCache;

Cache *AsCache(PyObject *o) {
    return reinterpret_cast<Cache *>(o);
}

// A dictionary field, or null with the AttributeError of calling `method` on
// what the field holds instead (only a hostile pickle leaves one None).
PyObject *DictField(PyObject *f, const char *method) {
    // The result is borrowed from the field. Callers can hold on to it across a factory call
    // because Cache_Clear empties the dictionaries in place and does not replace them.
    if (f && PyDict_Check(f)) return f;
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '%.30s'",
                 Py_TYPE(f ? f : Py_None)->tp_name, method);
    return nullptr;
}

// factory.<method>(args...)
PyObject *AskFactory(Cache *self, PyObject *method, PyObject *const *args, Py_ssize_t nargs) {
    // The receiver takes slot 0, which leaves room for at most three arguments. The OFFSET flag
    // lets the callee overwrite slot 0 for a moment, which is fine for a local array.
    PyObject *call[4] = {self->fAnalysisFactory};
    for (Py_ssize_t i = 0; i < nargs; ++i) call[i + 1] = args[i];
    return PyObject_VectorcallMethod(
        method, call, static_cast<size_t>(nargs + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

// GetAllLocsForName(name, None, False)
PyObject *AllLocsForName(Cache *self, PyObject *name) {
    PyObject *args[3] = {name, Py_None, Py_False};
    return AskFactory(self, PYRT_NAME("GetAllLocsForName"), args, 3);
}

// Returns 1, 0, or -1 with an exception set. The test is on the text of fUrl and respects case, so
// ".PYI" does not match.
int EndsWithPyi(PyObject *loc) {
    PyRtRef url(PyObject_GetAttr(loc, PYRT_NAME("fUrl")));
    if (!url) return -1;
    PyRtRef r(PyObject_CallMethodOneArg(url.get(), PYRT_NAME("endswith"), PYRT_NAME(".pyi")));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The location groups

static PyObject *Cache_Clear(Cache *self) {
    PyObject **locs[] = {&self->_fBuiltinLoc,    &self->_fAllBuiltinLocs, &self->_fTypingLoc,
                         &self->_fAllTypingLocs, &self->_fPyiTypingLocs,  &self->_fTypesLoc,
                         &self->_fAllTypesLocs};
    // None is the marker that FetchIfNone looks for, so setting it forces a new fetch of each
    // group.
    for (PyObject **f : locs) StoreAny(f, Py_None);
    PyObject *dicts[] = {
        self->_fIsPyiLocationCache,        self->_fIsStdlibModuleCache,
        self->_fIsSitePackagesModuleCache, self->_fImportNameForLoc,
        self->_fPrimaryLocForImportName,   self->_fImportNamesInPackageCache,
        self->_fImplicitPackageInfoCache,  self->_fPrimaryLocationCache,
        self->_fSecondaryLocationsCache,   self->_fBuiltinTypeInstanceSingleResolvedCache};
    // The type check covers fields that are still unset: the signal is connected in Cache_tp_init
    // before the dictionaries are created, so a clear may arrive early.
    for (PyObject *d : dicts)
        if (d && PyDict_Check(d)) PyDict_Clear(d);
    PyObject **records[] = {&self->fBytesSingleResolved, &self->fStrSingleResolved,
                            &self->fUnicodeSingleResolved, &self->fAnyStrSingleResolved,
                            &self->fBaseStringSingleResolved,
                            // built from the builtins location just forgotten
                            &self->fNoneSingleResolved};
    for (PyObject **f : records) StoreAny(f, Py_None);
    // The set holds the string records dropped just above and must be emptied with them, or it
    // would keep outdated records alive and matching.
    if (self->fAllStringSingleResolveds && PySet_Check(self->fAllStringSingleResolveds))
        PySet_Clear(self->fAllStringSingleResolveds);
    StoreAny(&self->_fPythonVersionTriple, Py_None);
    Py_RETURN_NONE;
}

// Fetches the built-in group. If the factory knows no built-in module, the fields stay None and
// the next question asks again.
static PyObject *Cache_FetchBuiltinLocs(Cache *self) {
    PyRtRef rec(AskFactory(self, PYRT_NAME("FindBuiltinMod"), nullptr, 0));
    if (!rec) return nullptr;
    if (rec.get() == Py_None) Py_RETURN_NONE;
    PyRtRef loc(PyObject_GetAttr(rec.get(), PYRT_NAME("fLocation")));
    if (!loc) return nullptr;
    // Stored before the set is built, so a failure further down leaves the location known and the
    // set None; Cache_IsBuiltinLoc then fetches again, because it looks at the set.
    StoreAny(&self->_fBuiltinLoc, loc.get());
    PyRtRef name(PyObject_GetAttr(rec.get(), PYRT_NAME("fLocalName")));
    if (!name) return nullptr;
    PyRtRef locs(AllLocsForName(self, name.get()));
    if (!locs) return nullptr;
    PyRtRef all(PySet_New(locs.get()));
    // The module's own location is added explicitly, so it is a member even if the name lookup
    // does not list it.
    if (!all || PySet_Add(all.get(), self->_fBuiltinLoc) < 0) return nullptr;
    Py_SETREF(self->_fAllBuiltinLocs, all.release());
    Py_RETURN_NONE;
}

// Stores the answer of a group fetch: first location and set of all, or None.
static int StoreGroup(PyObject *locs, PyObject **first, PyObject **all, PyObject **pyi) {
    Py_ssize_t n = PyObject_Size(locs);
    if (n < 0) return -1;
    // An empty answer is stored as None, which is the same as "unknown", so a module that cannot
    // be found is looked up again on each question.
    if (n == 0) {
        StoreAny(first, Py_None);
        StoreAny(all, Py_None);
        if (pyi) StoreAny(pyi, Py_None);
        return 0;
    }
    PyRtRef head(PySequence_GetItem(locs, 0));
    if (!head) return -1;
    PyRtRef set(PySet_New(locs));
    if (!set) return -1;
    PyRtRef stubs;
    if (pyi) {
        // Collects the locations whose URL ends in ".pyi". The set may end up empty, and unlike
        // None that counts as a known answer.
        stubs.reset(PySet_New(nullptr));
        PyRtRef it(stubs ? PyObject_GetIter(locs) : nullptr);
        if (!it) return -1;
        while (PyObject *loc = PyIter_Next(it.get())) {
            int stub = EndsWithPyi(loc);
            // A failed insertion is folded into the error value, so that the reference from
            // PyIter_Next is released on one path for both cases.
            if (stub > 0 && PySet_Add(stubs.get(), loc) < 0) stub = -1;
            Py_DECREF(loc);
            if (stub < 0) return -1;
        }
        if (PyErr_Occurred()) return -1;
    }
    // The fields are written only after every step that can fail, so an error leaves the group as
    // it was.
    StoreAny(first, head.get());
    StoreAny(all, set.get());
    if (pyi) StoreAny(pyi, stubs.get());
    return 0;
}

// The types module has no stub set, hence the null last argument.
static PyObject *Cache_FetchTypesLocs(Cache *self) {
    PyRtRef locs(AllLocsForName(self, PYRT_NAME("types")));
    if (!locs || StoreGroup(locs.get(), &self->_fTypesLoc, &self->_fAllTypesLocs, nullptr) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Uses the factory's dedicated typing query, not the lookup by name, and fills the stub set in the
// same pass.
static PyObject *Cache_FetchTypingLocs(Cache *self) {
    PyRtRef locs(AskFactory(self, PYRT_NAME("GetTypingLocations"), nullptr, 0));
    if (!locs || StoreGroup(locs.get(), &self->_fTypingLoc, &self->_fAllTypingLocs,
                            &self->_fPyiTypingLocs) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Runs a fetch slot when *field is None; 0 or -1.
static int FetchIfNone(Cache *self, PyObject *field, PyObject *(*fetch)(Cache *)) {
    // Takes the field's value, not its address, so callers must read the field again after the
    // fetch. A fetch that finds nothing still succeeds and leaves None behind.
    if (field != Py_None) return 0;
    PyObject *r = fetch(self);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// Returns a new reference, which may be to None; callers have to test for that before they use the
// location.
static PyObject *Cache_GetBuiltinLoc(Cache *self) {
    if (FetchIfNone(self, self->_fBuiltinLoc, self->Table()->_FetchBuiltinLocs) < 0) return nullptr;
    return Py_NewRef(self->_fBuiltinLoc);
}

static PyObject *Cache_GetTypesLoc(Cache *self) {
    if (FetchIfNone(self, self->_fTypesLoc, self->Table()->_FetchTypesLocs) < 0) return nullptr;
    return Py_NewRef(self->_fTypesLoc);
}

static PyObject *Cache_GetTypingLoc(Cache *self) {
    if (FetchIfNone(self, self->_fTypingLoc, self->Table()->_FetchTypingLocs) < 0) return nullptr;
    return Py_NewRef(self->_fTypingLoc);
}

// Membership in a group's set, fetching the group first when it is unknown.
static int InGroup(Cache *self, PyObject **set, PyObject *(*fetch)(Cache *), PyObject *loc) {
    // The set is passed by address because the fetch replaces the object in the field; the lines
    // below must see the new one.
    if (FetchIfNone(self, *set, fetch) < 0) return -2;
    // Still None after a fetch means the module was not found, so no location belongs to it.
    if (*set == Py_None) return 0;
    int r = PySequence_Contains(*set, loc);
    // Errors become -2 here, the failure value of the truth-valued slots in this table.
    return r < 0 ? -2 : r;
}

static int Cache_IsBuiltinLoc(Cache *self, PyObject *loc) {
    return InGroup(self, &self->_fAllBuiltinLocs, self->Table()->_FetchBuiltinLocs, loc);
}
static int Cache_IsTypesLoc(Cache *self, PyObject *loc) {
    return InGroup(self, &self->_fAllTypesLocs, self->Table()->_FetchTypesLocs, loc);
}
static int Cache_IsTypingLoc(Cache *self, PyObject *loc) {
    return InGroup(self, &self->_fAllTypingLocs, self->Table()->_FetchTypingLocs, loc);
}
// Has no slot in the table, so it is reached only through its Python method. It reads the stub set
// but runs the same fetch as the other typing questions.
static int IsTypingPyiLoc(Cache *self, PyObject *loc) {
    return InGroup(self, &self->_fPyiTypingLocs, self->Table()->_FetchTypingLocs, loc);
}

// Fetches on the typing location and not on the stub set, as both are filled together. Returns
// whichever stub the set yields first, so with several stubs the choice is not fixed.
static PyObject *Cache_GetTypingPyiLoc(Cache *self) {
    if (FetchIfNone(self, self->_fTypingLoc, self->Table()->_FetchTypingLocs) < 0) return nullptr;
    // No typing location known: no stub set either.
    if (self->_fPyiTypingLocs == Py_None) Py_RETURN_NONE;
    PyRtRef it(PyObject_GetIter(self->_fPyiTypingLocs));
    if (!it) return nullptr;
    PyObject *first = PyIter_Next(it.get());
    // A null from the iterator means either an error or an empty set; only the empty set goes on
    // to return None.
    if (first || PyErr_Occurred()) return first;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Per-location answers

// The True/False answer stored for `loc`, else `ask(self, loc)` stored.
static int CachedTruth(Cache *self, PyObject *dict_field, PyObject *loc,
                       int (*ask)(Cache *, PyObject *)) {
    PyObject *dict = DictField(dict_field, "get");
    if (!dict) return -2;
    PyObject *v = PyDict_GetItemWithError(dict, loc);
    // Only the Py_True object counts as yes, which matches what is stored below, where nothing but
    // Py_True and Py_False goes in.
    if (v) return v == Py_True;
    if (PyErr_Occurred()) return -2;
    int r = ask(self, loc);
    // A failed question is not stored, so the next call tries again.
    if (r < 0) return -2;
    if (PyDict_SetItem(dict, loc, r ? Py_True : Py_False) < 0) return -2;
    return r;
}

// Fits EndsWithPyi to the signature CachedTruth expects; the cache itself is not needed.
static int AskPyi(Cache *, PyObject *loc) {
    return EndsWithPyi(loc);
}

// Passes the address of the parameter as a one-element argument array. Any object the factory
// returns is accepted and judged by its truth value.
static int AskFactoryTruth(Cache *self, PyObject *method, PyObject *loc) {
    PyRtRef r(AskFactory(self, method, &loc, 1));
    return r ? PyObject_IsTrue(r.get()) : -1;
}
static int AskStdlib(Cache *self, PyObject *loc) {
    return AskFactoryTruth(self, PYRT_NAME("IsStdlibModule"), loc);
}
static int AskSitePackages(Cache *self, PyObject *loc) {
    return AskFactoryTruth(self, PYRT_NAME("IsSitePackagesModule"), loc);
}

static int Cache_IsPyiLocation(Cache *self, PyObject *loc) {
    return CachedTruth(self, self->_fIsPyiLocationCache, loc, AskPyi);
}
static int Cache_IsStdlibModule(Cache *self, PyObject *loc) {
    return CachedTruth(self, self->_fIsStdlibModuleCache, loc, AskStdlib);
}
static int Cache_IsSitePackagesModule(Cache *self, PyObject *loc) {
    return CachedTruth(self, self->_fIsSitePackagesModuleCache, loc, AskSitePackages);
}

// Returns 1 only if all four tests say no. The first yes ends the loop, so the suffix test and the
// built-in set can spare the two factory questions. Each test stores its answer, so repeated calls
// are cheap.
static int Cache_WantDerivedInfo(Cache *self, PyObject *loc) {
    int (*const tests[4])(Cache *, PyObject *) = {Cache_IsPyiLocation, Cache_IsBuiltinLoc,
                                                  Cache_IsStdlibModule, Cache_IsSitePackagesModule};
    for (auto test : tests) {
        int r = test(self, loc);
        // Any nonzero result ends the search: an error becomes -2, and a yes becomes 0 because the
        // location is then excluded.
        if (r != 0) return r < 0 ? -2 : 0;
    }
    return 1;
}

// Reads fPyConfig.version_triple from the factory and keeps it until the next clear. A None is
// passed on but does not count as known, so it is read again next time.
static PyObject *Cache_GetPythonVersionTriple(Cache *self) {
    if (self->_fPythonVersionTriple != Py_None) return Py_NewRef(self->_fPythonVersionTriple);
    PyRtRef config(PyObject_GetAttr(self->fAnalysisFactory, PYRT_NAME("fPyConfig")));
    if (!config) return nullptr;
    PyRtRef triple(PyObject_GetAttr(config.get(), PYRT_NAME("version_triple")));
    if (!triple) return nullptr;
    // Anything but a plain tuple or None is rejected before it is stored, because the field is
    // declared as a tuple.
    if (triple.get() != Py_None && !PyTuple_CheckExact(triple.get()))
        return PyRt_RaiseExpected("tuple", triple.get()), nullptr;
    StoreAny(&self->_fPythonVersionTriple, triple.get());
    return triple.release();
}

// Gives 3 for (3, 11, 4) and 0 while the triple is None. Failure is -1, so callers must also check
// for a pending exception.
static int Cache_GetPythonMajorVersion(Cache *self) {
    // Takes its own reference in both cases, so the tuple survives even if the field is cleared
    // meanwhile.
    PyRtRef triple(self->_fPythonVersionTriple == Py_None ? Cache_GetPythonVersionTriple(self)
                                                          : Py_NewRef(self->_fPythonVersionTriple));
    if (!triple) return -1;
    if (triple.get() == Py_None) return 0;
    if (!PyTuple_Check(triple.get())) return PyRt_RaiseExpected("tuple", triple.get());
    PyObject *major = StateItem(triple.get(), 0);
    int v;
    if (!major || PyRt_IndexAsInt(major, &v) < 0) return -1;
    return v;
}

// The answer stored under `key` unless it is missing or None; else the
// factory's answer to `method`, stored.
static PyObject *CachedAnswer(Cache *self, PyObject *dict_field, PyObject *key, PyObject *method) {
    PyObject *dict = DictField(dict_field, "get");
    if (!dict) return nullptr;
    PyObject *v = PyDict_GetItemWithError(dict, key);
    // A stored None counts as a miss, so a location without an answer is asked about again on each
    // call, while a real answer is final until the next clear.
    if (v && v != Py_None) return Py_NewRef(v);
    // PyDict_GetItemWithError returns null both for a missing key and for a failure such as an
    // unhashable key; only the missing key may go on to the factory.
    if (PyErr_Occurred()) return nullptr;
    PyRtRef answer(AskFactory(self, method, &key, 1));
    if (!answer || PyDict_SetItem(dict, key, answer.get()) < 0) return nullptr;
    return answer.release();
}

static PyObject *Cache_GetImportNameForLoc(Cache *self, PyObject *loc) {
    return CachedAnswer(self, self->_fImportNameForLoc, loc, PYRT_NAME("GetImportNameForLocation"));
}

static PyObject *Cache_GetPrimaryLocation(Cache *self, PyObject *loc) {
    return CachedAnswer(self, self->_fPrimaryLocationCache, loc, PYRT_NAME("GetPrimaryLocation"));
}

// Differs from CachedAnswer in that it keeps just the first entry of the factory's list.
static PyObject *Cache_GetPrimaryLocForImportName(Cache *self, PyObject *name) {
    PyObject *dict = DictField(self->_fPrimaryLocForImportName, "get");
    if (!dict) return nullptr;
    PyObject *v = PyDict_GetItemWithError(dict, name);
    if (v && v != Py_None) return Py_NewRef(v);
    if (PyErr_Occurred()) return nullptr;
    PyRtRef locs(AllLocsForName(self, name));
    if (!locs) return nullptr;
    Py_ssize_t n = PyObject_Size(locs.get());
    if (n < 0) return nullptr;
    // Nothing is stored for a name without locations, so a module that turns up later is found
    // even without a clear.
    if (n == 0) Py_RETURN_NONE;
    PyRtRef first(PySequence_GetItem(locs.get(), 0));
    if (!first || PyDict_SetItem(dict, name, first.get()) < 0) return nullptr;
    return first.release();
}

// A stored list, which must be a list; null without an error when missing.
static PyObject *StoredList(PyObject *dict, PyObject *key) {
    PyObject *v = PyDict_GetItemWithError(dict, key);
    if (!v) return nullptr;
    if (!PyList_CheckExact(v)) return PyRt_RaiseExpected("list", v), nullptr;
    return Py_NewRef(v);
}

// The list returned is the very object kept in the cache, so a caller that changes it also changes
// later answers.
static PyObject *Cache_GetSecondaryLocations(Cache *self, PyObject *primary_loc) {
    PyObject *dict = DictField(self->_fSecondaryLocationsCache, "get");
    if (!dict) return nullptr;
    PyObject *hit = StoredList(dict, primary_loc);
    if (hit || PyErr_Occurred()) return hit;
    PyRtRef answer(AskFactory(self, PYRT_NAME("GetSecondaryLocations"), &primary_loc, 1));
    if (!answer) return nullptr;
    // An exact list is taken over as it is, and any other sequence is copied into one, because
    // StoredList accepts nothing else on the next lookup.
    PyRtRef list(PyList_CheckExact(answer.get()) ? answer.release()
                                                 : PySequence_List(answer.get()));
    if (!list || PyDict_SetItem(dict, primary_loc, list.get()) < 0) return nullptr;
    return list.release();
}

// Compares object identity and not equality. Two locations that both have None as their primary
// location therefore count as equivalent.
static int Cache_ArePrimaryLocsEquivalent(Cache *self, PyObject *loc1, PyObject *loc2) {
    PyRtRef a(self->Table()->GetPrimaryLocation(self, loc1));
    if (!a) return -2;
    PyRtRef b(self->Table()->GetPrimaryLocation(self, loc2));
    if (!b) return -2;
    return a.get() == b.get();
}

// Whether the URL's last component is "__init__" followed by a dot and an
// extension.
static int IsPackageInit(PyObject *url) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    int have = Utf8View(url, &p, &n);
    if (have <= 0) return have < 0 ? -1 : (RaiseNoneAttr("rfind"), -1);
    Py_ssize_t dot = -1, slash = -1;
    // Walks back from the end and stops once both the last dot and the last slash are known.
    for (Py_ssize_t i = n - 1; i >= 0 && (dot < 0 || slash < 0); --i) {
        if (dot < 0 && p[i] == '.') dot = i;
        if (slash < 0 && p[i] == '/') slash = i;
    }
    // The slash, eight characters and the dot put the dot exactly 9 after the slash: in
    // "/pkg/__init__.py" they are at 4 and 13. With a second dot, as in "__init__.x.so", the last
    // dot is further away and the test fails. A dot in a directory name lies before the slash and
    // fails too.
    return slash >= 0 && dot >= 0 && slash + 1 < dot && dot - slash == 9 &&
           StartsWith(p + slash + 1, n - slash - 1, "__init__", 8);
}

// The two values of an answer, as `a, b = answer` takes them.
static int UnpackTwo(PyObject *answer, PyRtRef *a, PyRtRef *b) {
    PyRtRef it(PyObject_GetIter(answer));
    if (!it) return -1;
    PyRtRef *outs[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        outs[i]->reset(PyIter_Next(it.get()));
        // A null without an exception means the answer ran out early, and i is then the number of
        // values received.
        if (!*outs[i]) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)",
                             i);
            return -1;
        }
    }
    // Asks for a third value just to make sure there is none.
    PyRtRef extra(PyIter_Next(it.get()));
    if (extra) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// Gives an empty list for a location that is not a package's __init__ file, and stores that too.
// Otherwise it lists the directory, merges the two name collections and drops "__init__": {"a",
// "__init__"} and {"b"} give "a" and "b", in no fixed order. As with the secondary locations, the
// returned list is the cached object.
static PyObject *Cache_GetImportNamesInPackage(Cache *self, PyObject *init_loc) {
    PyObject *dict = DictField(self->_fImportNamesInPackageCache, "get");
    if (!dict) return nullptr;
    PyObject *hit = StoredList(dict, init_loc);
    // A null without an exception is a plain miss; with one, the stored value was not a list or
    // the lookup failed.
    if (hit || PyErr_Occurred()) return hit;
    PyRtRef url(PyObject_GetAttr(init_loc, PYRT_NAME("fUrl")));
    if (!url) return nullptr;
    int is_init = IsPackageInit(url.get());
    if (is_init < 0) return nullptr;
    PyRtRef names;
    if (!is_init) {
        names.reset(PyList_New(0));
    } else {
        PyRtRef dir(PyObject_CallMethodOneArg(init_loc, PYRT_NAME("GetParentDir"), Py_True));
        if (!dir) return nullptr;
        PyObject *arg = dir.get();
        PyRtRef answer(AskFactory(self, PYRT_NAME("ListAllModuleNamesInDir"), &arg, 1));
        PyRtRef first, second;
        if (!answer || UnpackTwo(answer.get(), &first, &second) < 0) return nullptr;
        PyRtRef all(PyObject_CallMethodOneArg(first.get(), PYRT_NAME("union"), second.get()));
        if (!all) return nullptr;
        // The discard changes the merged collection, which is a new object made by union, so the
        // factory's own collections keep their entries.
        PyRtRef r(
            PyObject_CallMethodOneArg(all.get(), PYRT_NAME("discard"), PYRT_NAME("__init__")));
        if (!r) return nullptr;
        names.reset(PySequence_List(all.get()));
    }
    if (!names || PyDict_SetItem(dict, init_loc, names.get()) < 0) return nullptr;
    return names.release();
}

// Has no table slot of its own but gets the names through the table. They are read before the
// record cache is looked at, so a package without names gives None and stores no record.
static PyObject *GetImplicitPackageInfo(Cache *self, PyObject *init_loc) {
    PyRtRef names(self->Table()->GetImportNamesInPackage(self, init_loc));
    if (!names) return nullptr;
    Py_ssize_t n = PyObject_Size(names.get());
    if (n < 0) return nullptr;
    if (n == 0) Py_RETURN_NONE;
    PyObject *dict = DictField(self->_fImplicitPackageInfoCache, "get");
    if (!dict) return nullptr;
    PyObject *hit = PyDict_GetItemWithError(dict, init_loc);
    if (hit) return Py_NewRef(hit);
    if (PyErr_Occurred()) return nullptr;
    // The function is looked up through the package at each cache miss, so a replaced scoperecord
    // function takes effect for records not yet stored.
    PyObject *package = ModuleGlobal(PYRT_NAME("duvadera"));
    if (!package) return nullptr;
    PyRtRef records(PyObject_GetAttr(package, PYRT_NAME("scoperecord")));
    if (!records) return nullptr;
    PyObject *args[2] = {init_loc, names.get()};
    PyRtRef fn(PyObject_GetAttr(records.get(), PYRT_NAME("CreateImplicitPackageInfo")));
    PyRtRef record(fn ? PyObject_Vectorcall(fn.get(), args, 2, nullptr) : nullptr);
    if (!record || PyDict_SetItem(dict, init_loc, record.get()) < 0) return nullptr;
    return record.release();
}

// ---------------------------------------------------------------------------
// Ready-made records

static CSingleResolvedInfo *Cache_GetBuiltinTypeInstanceSingleResolved(Cache *self,
                                                                       PyObject *name) {
    // Needs the built-in module's location first, since each record refers to it. If it is
    // unknown, None is returned cast to the record type, so callers must compare with None before
    // they read any member.
    PyRtRef loc(self->Table()->GetBuiltinLoc(self));
    if (!loc) return nullptr;
    if (loc.get() == Py_None) return reinterpret_cast<CSingleResolvedInfo *>(Py_NewRef(Py_None));
    PyObject *dict = DictField(self->_fBuiltinTypeInstanceSingleResolvedCache, "get");
    if (!dict) return nullptr;
    PyRtRef text(AsStr(name));
    if (!text) return nullptr;
    // The record is stored under the name as EnsureScopeNameIndicies returns it, so spellings that
    // lead to the same key share one record.
    PyRtRef key(EnsureScopeNameIndicies(text.get()));
    if (!key) return nullptr;
    PyObject *hit = PyDict_GetItemWithError(dict, key.get());
    if (hit) return reinterpret_cast<CSingleResolvedInfo *>(Py_NewRef(hit));
    if (PyErr_Occurred()) return nullptr;
    // None as the literal gives an info without a value, ending in a colon.
    PyRtRef info(BuildLiteralInfo(key.get(), Py_None));
    if (!info) return nullptr;
    PyRtRef record(reinterpret_cast<PyObject *>(
        SingleResolvedInfo(info.get(), loc.get(), gEmptyStr, Py_None)));
    if (!record || PyDict_SetItem(dict, key.get(), record.get()) < 0) return nullptr;
    return reinterpret_cast<CSingleResolvedInfo *>(record.release());
}

// Builds a typed-literal record of the builtins location into *field.
static int BuildLiteralRecord(PyObject **field, const char *info_text, PyObject *builtin_loc,
                              PyObject *all) {
    PyRtRef info(PyBytes_FromString(info_text));
    if (!info) return -1;
    PyObject *r = reinterpret_cast<PyObject *>(
        SingleResolvedInfo(info.get(), builtin_loc, gEmptyStr, Py_None));
    if (!r) return -1;
    // The field takes over the new reference. The pointer r stays usable below because the field
    // keeps the object alive.
    Py_SETREF(*field, r);
    // A null set marks a record that is not a string type, which is the case for the None record.
    if (!all) return 0;
    // The set field can hold something else after unpickling; this is reported as a failed
    // attribute access on None.
    if (!PySet_Check(all)) return RaiseNoneAttr("add");
    return PySet_Add(all, r);
}

// Like BuildLiteralRecord, but starts from a scope name instead of an info text, and does not add
// the record to the string set.
static int BuildInstanceRecord(PyObject **field, PyObject *loc, const char *cls_name) {
    PyRtRef name(PyUnicode_FromString(cls_name));
    if (!name) return -1;
    PyObject *r = reinterpret_cast<PyObject *>(CreateSingleResolvedForInstance(loc, name.get()));
    if (!r) return -1;
    Py_SETREF(*field, r);
    return 0;
}

// Returns 1 when the records are built, 0 while the built-in or typing location is unknown, and -2
// on failure. A result of 0 leaves the record fields as they are, so the call can be repeated
// later.
static int Cache_FetchSingleResolveds(Cache *self) {
    PyRtRef builtins(self->Table()->GetBuiltinLoc(self));
    if (!builtins) return -2;
    PyRtRef typing(self->Table()->GetTypingLoc(self));
    if (!typing) return -2;
    if (builtins.get() == Py_None || typing.get() == Py_None) return 0;
    PyObject *bl = builtins.get();
    PyObject *all = self->fAllStringSingleResolveds;
    // Only fields that are still None are built, so repeated calls keep the same record objects.
    // After a failure, the records finished so far stay, and the next call goes on from there.
    if ((self->fBytesSingleResolved == Py_None &&
         BuildLiteralRecord(&self->fBytesSingleResolved, ":tbytes|0|:", bl, all) < 0) ||
        (self->fStrSingleResolved == Py_None &&
         BuildLiteralRecord(&self->fStrSingleResolved, ":tstr|0|:", bl, all) < 0) ||
        (self->fUnicodeSingleResolved == Py_None &&
         BuildLiteralRecord(&self->fUnicodeSingleResolved, ":tunicode|0|:", bl, all) < 0))
        return -2;
    if (self->fAnyStrSingleResolved == Py_None) {
        int major = self->Table()->GetPythonMajorVersion(self);
        if (major == -1 && PyErr_Occurred()) return -2;
        // An unknown version, reported as 0, takes the same branch as Python 3.
        const char *scope =
            major == 2 ? "TypeVar|0|['AnyStr',str,unicode]" : "TypeVar|0|['AnyStr',bytes,str]";
        if (BuildInstanceRecord(&self->fAnyStrSingleResolved, typing.get(), scope) < 0) return -2;
    }
    if (self->fBaseStringSingleResolved == Py_None) {
        int major = self->Table()->GetPythonMajorVersion(self);
        if (major == -1 && PyErr_Occurred()) return -2;
        // The basestring type exists only in Python 2. For other versions the field stays None,
        // and the version is asked for again on each call.
        if (major == 2 &&
            BuildInstanceRecord(&self->fBaseStringSingleResolved, bl, "basestring|0|") < 0)
            return -2;
    }
    // The None record needs no typing information, yet it is built only when both locations are
    // known, because of the early return above.
    if (self->fNoneSingleResolved == Py_None &&
        BuildLiteralRecord(&self->fNoneSingleResolved, ":tNone|0|:", bl, nullptr) < 0)
        return -2;
    return 1;
}

// The entries are matched to the slots by position, so their order must follow
// CLocationCache_Table. The table is not const because ReadyLocationCacheClass writes its base
// part.
static CLocationCache_Table gCacheTable = {
    {},  // CDisposable's slots, copied in once that class is bound
    Cache_Clear,
    Cache_FetchBuiltinLocs,
    Cache_IsBuiltinLoc,
    Cache_GetBuiltinLoc,
    Cache_FetchTypesLocs,
    Cache_IsTypesLoc,
    Cache_GetTypesLoc,
    Cache_FetchTypingLocs,
    Cache_IsTypingLoc,
    Cache_GetTypingLoc,
    Cache_GetTypingPyiLoc,
    Cache_IsPyiLocation,
    Cache_IsStdlibModule,
    Cache_IsSitePackagesModule,
    Cache_WantDerivedInfo,
    Cache_GetPythonMajorVersion,
    Cache_GetPythonVersionTriple,
    Cache_GetImportNameForLoc,
    Cache_GetPrimaryLocForImportName,
    Cache_GetImportNamesInPackage,
    Cache_GetPrimaryLocation,
    Cache_GetSecondaryLocations,
    Cache_ArePrimaryLocsEquivalent,
    Cache_GetBuiltinTypeInstanceSingleResolved,
    Cache_FetchSingleResolveds,
};

// ---------------------------------------------------------------------------
// Construction, pickling and the Python-visible methods

extern PyRtClassDef kCacheClass;

// Runs the base initialiser, takes the factory from the manager, connects the signal and then
// creates the containers. The manager itself is not stored. Calling it again on the same object
// replaces the containers with empty ones but does not reset the group fields.
static int Cache_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "ana_mgr");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    Cache *self = AsCache(o);
    // Builds a tuple whose single item is an empty tuple, so the base initialiser receives one
    // argument, ().
    PyRtRef base_args(Py_BuildValue("(())"));
    if (!base_args || td::CDisposable_Type->tp_init(o, base_args.get(), nullptr) < 0) return -1;
    PyRtRef factory(PyObject_GetAttr(a[0], PYRT_NAME("fAnalysisFactory")));
    if (!factory) return -1;
    StoreAny(&self->fAnalysisFactory, factory.get());
    PyObject *tgtk = ModuleGlobal(PYRT_NAME("tgtk"));
    if (!tgtk) return -1;
    // The handler is looked up on the instance, so a subclass that overrides
    // _CB_ImportResolutionChanged gets its own version connected.
    PyRtRef handler(PyObject_GetAttr(o, PYRT_NAME("_CB_ImportResolutionChanged")));
    if (!handler) return -1;
    PyRtRef callback(PyObject_CallMethodOneArg(tgtk, PYRT_NAME("NoArgCallback"), handler.get()));
    if (!callback) return -1;
    // The object itself is passed as the last argument, as the one whose lifetime limits the
    // connection.
    PyRtRef r(PyObject_CallMethod(factory.get(), "connect_while_alive", "sOO",
                                  "import-resolution-changed", callback.get(), o));
    if (!r) return -1;
    PyObject **dicts[] = {
        &self->_fIsPyiLocationCache,        &self->_fImportNameForLoc,
        &self->_fPrimaryLocForImportName,   &self->_fImportNamesInPackageCache,
        &self->_fImplicitPackageInfoCache,  &self->_fPrimaryLocationCache,
        &self->_fSecondaryLocationsCache,   &self->_fIsStdlibModuleCache,
        &self->_fIsSitePackagesModuleCache, &self->_fBuiltinTypeInstanceSingleResolvedCache};
    for (PyObject **f : dicts) {
        PyObject *d = PyDict_New();
        if (!d) return -1;
        // SETREF puts the new dictionary in place before it releases the old one, so the field is
        // never seen pointing at a dead object.
        Py_SETREF(*f, d);
    }
    PyObject *set = PySet_New(nullptr);
    if (!set) return -1;
    Py_SETREF(self->fAllStringSingleResolveds, set);
    return 0;
}

static const char kReconstructCache[] = "_unpickle_CLocationCache";

// The object fields other than the base's flags.
static bool AllObjectFieldsNone(Cache *self) {
    // Walks the struct as an array of object pointers. This works only while everything between
    // these two members is an object pointer; a member of another type in that range would be read
    // as one.
    PyObject **first = &self->fAnalysisFactory, **last = &self->_fPythonVersionTriple;
    for (PyObject **f = first; f <= last; ++f)
        if (*f && *f != Py_None) return false;
    // The signal catchers belong to the base and lie outside the walked range, so they are tested
    // separately.
    return !self->base.fSignalCatchers || self->base.fSignalCatchers == Py_None;
}

// Lets the field table supply the state and adds the instance dictionary if the type has one. The
// flag given to ReduceRecord says whether there is anything worth restoring through __setstate__.
static PyObject *py_reduce(PyObject *self, PyObject *const *) {
    PyObject *state = PyRt_GetStateFields(&kCacheClass, self);
    if (!state) return nullptr;
    bool has_dict = _PyObject_GetDictPtr(self) != nullptr;
    // 29 is the number of rows in kCacheFields, so this size means that no dictionary has been
    // added yet. When a row is added or removed there, this number has to change with it.
    if (has_dict && PyTuple_GET_SIZE(state) == 29) {  // an empty dictionary is appended too
        bool appended;
        PyObject *fields = state;
        state = StateWithInstanceDict(self, fields, &appended);
        if (!state) return nullptr;
    }
    // The state is restored whenever instances have a dictionary, even an empty one; otherwise
    // only if some object field is set. The two base flags are not looked at.
    bool use_setstate = has_dict || !AllObjectFieldsNone(AsCache(self));
    return ReduceRecord(self, kReconstructCache, PyRt_PickleChecksum(&kCacheClass), state,
                        use_setstate);
}

static PyObject *py_setstate(PyObject *self, PyObject *const *argv) {
    if (PyRt_SetStateFields(&kCacheClass, self, argv[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}

namespace {

Cache *Self(PyObject *o) {
    return AsCache(o);
}
PyObject *Bool(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

// These wrappers call the Cache_ function directly and not the table slot, so a subclass that
// calls the inherited Python method gets this class's body and not its own override again.
#define CACHE_OBJECT_METHOD(name)                            \
    PyObject *py_##name(PyObject *self, PyObject *const *) { \
        return Cache_##name(Self(self));                     \
    }
// For questions with a yes or no answer: Bool turns the negative error value into null and
// anything else into True or False.
#define CACHE_LOC_TEST(name)                                     \
    PyObject *py_##name(PyObject *self, PyObject *const *argv) { \
        return Bool(Cache_##name(Self(self), argv[0]));          \
    }
// For questions that return an object, where a null already means that an exception is set.
#define CACHE_LOC_METHOD(name)                                   \
    PyObject *py_##name(PyObject *self, PyObject *const *argv) { \
        return Cache_##name(Self(self), argv[0]);                \
    }

// The expansions below give one py_ function each, which kCacheMethods then lists under its Python
// name, some of them with a leading underscore.
CACHE_OBJECT_METHOD(Clear)
CACHE_OBJECT_METHOD(FetchBuiltinLocs)
CACHE_OBJECT_METHOD(GetBuiltinLoc)
CACHE_OBJECT_METHOD(FetchTypesLocs)
CACHE_OBJECT_METHOD(GetTypesLoc)
CACHE_OBJECT_METHOD(FetchTypingLocs)
CACHE_OBJECT_METHOD(GetTypingLoc)
CACHE_OBJECT_METHOD(GetTypingPyiLoc)
CACHE_OBJECT_METHOD(GetPythonVersionTriple)
CACHE_LOC_TEST(IsBuiltinLoc)
CACHE_LOC_TEST(IsTypesLoc)
CACHE_LOC_TEST(IsTypingLoc)
CACHE_LOC_TEST(IsPyiLocation)
CACHE_LOC_TEST(IsStdlibModule)
CACHE_LOC_TEST(IsSitePackagesModule)
CACHE_LOC_TEST(WantDerivedInfo)
CACHE_LOC_METHOD(GetImportNameForLoc)
CACHE_LOC_METHOD(GetPrimaryLocForImportName)
CACHE_LOC_METHOD(GetImportNamesInPackage)
CACHE_LOC_METHOD(GetPrimaryLocation)
CACHE_LOC_METHOD(GetSecondaryLocations)

PyObject *py_GetPythonMajorVersion(PyObject *self, PyObject *const *) {
    // A major version of -1 is possible in theory, so the pending exception decides whether it is
    // an error.
    int v = Cache_GetPythonMajorVersion(Self(self));
    return v == -1 && PyErr_Occurred() ? nullptr : PyLong_FromLong(v);
}
PyObject *py_ArePrimaryLocsEquivalent(PyObject *self, PyObject *const *argv) {
    // Passes two arguments, so the one-argument macros above do not fit.
    return Bool(Cache_ArePrimaryLocsEquivalent(Self(self), argv[0], argv[1]));
}
PyObject *py_GetBuiltinTypeInstanceSingleResolved(PyObject *self, PyObject *const *argv) {
    // The record type is only a cast of a Python object here; the result may be None.
    return reinterpret_cast<PyObject *>(
        Cache_GetBuiltinTypeInstanceSingleResolved(Self(self), argv[0]));
}
PyObject *py_FetchSingleResolveds(PyObject *self, PyObject *const *) {
    // Python sees False while the built-in or typing location is unknown, and an exception for -2.
    return Bool(Cache_FetchSingleResolveds(Self(self)));
}
PyObject *py_CB_ImportResolutionChanged(PyObject *self, PyObject *const *) {
    // Clears through the function of this class and not the table slot, so an override of the
    // Clear slot alone is not run by the signal.
    return Cache_Clear(Self(self));
}
PyObject *py_IsTypingPyiLoc(PyObject *self, PyObject *const *argv) {
    return Bool(IsTypingPyiLoc(Self(self), argv[0]));
}
PyObject *py_GetImplicitPackageInfo(PyObject *self, PyObject *const *argv) {
    return GetImplicitPackageInfo(Self(self), argv[0]);
}

// GetBuiltinLoc and _NonInlineGetBuiltinLoc are two names for one function. The names here are
// what Python code and the signal hookup look up, so renaming the handler also means changing
// Cache_tp_init.
PyRtFunctionDef kCacheMethods[] = {
    PYRT_FUNC("Clear", "", py_Clear, "Forgets every stored answer and ready-made record."),
    PYRT_FUNC("_CB_ImportResolutionChanged", "", py_CB_ImportResolutionChanged,
              "Handler of the factory's import-resolution-changed: Clear()."),
    PYRT_FUNC("_FetchBuiltinLocs", "", py_FetchBuiltinLocs,
              "Asks the factory for the builtins locations."),
    PYRT_FUNC("IsBuiltinLoc", "loc", py_IsBuiltinLoc,
              "Whether the location belongs to the builtins module."),
    PYRT_FUNC("GetBuiltinLoc", "", py_GetBuiltinLoc, "The builtins module's location, or None."),
    PYRT_FUNC("_NonInlineGetBuiltinLoc", "", py_GetBuiltinLoc,
              "The builtins module's location, or None."),
    PYRT_FUNC("_FetchTypesLocs", "", py_FetchTypesLocs,
              "Asks the factory for the types module's locations."),
    PYRT_FUNC("IsTypesLoc", "loc", py_IsTypesLoc,
              "Whether the location belongs to the types module."),
    PYRT_FUNC("GetTypesLoc", "", py_GetTypesLoc, "The types module's first location, or None."),
    PYRT_FUNC("_FetchTypingLocs", "", py_FetchTypingLocs,
              "Asks the factory for the typing module's locations."),
    PYRT_FUNC("IsTypingLoc", "loc", py_IsTypingLoc,
              "Whether the location belongs to the typing module."),
    PYRT_FUNC("IsTypingPyiLoc", "loc", py_IsTypingPyiLoc,
              "Whether the location is a stub of the typing module."),
    PYRT_FUNC("GetTypingLoc", "", py_GetTypingLoc, "The typing module's first location, or None."),
    PYRT_FUNC("GetTypingPyiLoc", "", py_GetTypingPyiLoc,
              "A stub location of the typing module, or None."),
    PYRT_FUNC("IsPyiLocation", "loc", py_IsPyiLocation,
              "Whether the location's URL ends with '.pyi'."),
    PYRT_FUNC("IsStdlibModule", "loc", py_IsStdlibModule,
              "Whether the location is a standard-library module."),
    PYRT_FUNC("IsSitePackagesModule", "loc", py_IsSitePackagesModule,
              "Whether the location is a site-packages module."),
    PYRT_FUNC("WantDerivedInfo", "loc", py_WantDerivedInfo,
              "Whether the location is none of a stub, builtins, stdlib and site-packages file."),
    PYRT_FUNC("GetPythonMajorVersion", "", py_GetPythonMajorVersion,
              "The analysed Python's major version, 0 while unknown."),
    PYRT_FUNC("GetPythonVersionTriple", "", py_GetPythonVersionTriple,
              "The analysed Python's version triple, or None."),
    PYRT_FUNC("GetImportNameForLoc", "loc", py_GetImportNameForLoc,
              "The location's import name, or None."),
    PYRT_FUNC("GetPrimaryLocForImportName", "name", py_GetPrimaryLocForImportName,
              "The first location of an import name, or None."),
    PYRT_FUNC("GetImportNamesInPackage", "init_loc", py_GetImportNamesInPackage,
              "The module names in the package of an __init__ location."),
    PYRT_FUNC("GetImplicitPackageInfo", "init_loc", py_GetImplicitPackageInfo,
              "The scope record of a package's implicit names, or None."),
    PYRT_FUNC("GetPrimaryLocation", "loc", py_GetPrimaryLocation,
              "The primary location of a location, or None."),
    PYRT_FUNC("GetSecondaryLocations", "primary_loc", py_GetSecondaryLocations,
              "The secondary locations of a primary location."),
    PYRT_FUNC("ArePrimaryLocsEquivalent", "loc1, loc2", py_ArePrimaryLocsEquivalent,
              "Whether two locations have the same primary location object."),
    PYRT_FUNC("GetBuiltinTypeInstanceSingleResolved", "name",
              py_GetBuiltinTypeInstanceSingleResolved,
              "The shared typed-literal record of a builtin type, or None."),
    PYRT_FUNC("FetchSingleResolveds", "", py_FetchSingleResolveds,
              "Builds the ready-made string and None records."),
    PYRT_FUNC("__reduce__", "", py_reduce, nullptr),
    PYRT_FUNC("__setstate__", "state", py_setstate, nullptr),
    PYRT_FUNC_END,
};

// The field macro takes the address of a type pointer, so the type's address has to be held in a
// variable.
PyTypeObject *gRecordType = &CSingleResolvedInfo_TypeObj;

// Adds the pickled flag to every row, so a field declared through this macro cannot be left out of
// the state by mistake.
#define CACHE_FIELD(member, kind, flags) PYRT_FIELD(Cache, member, kind, PYRT_F_PICKLED | (flags))
#define CACHE_RECORD(member) \
    PYRT_FIELD_INSTANCE(Cache, member, &gRecordType, PYRT_F_PICKLED | PYRT_F_READONLY)
constexpr unsigned kHidden = PYRT_F_PRIVATE;
constexpr unsigned kShown = PYRT_F_READONLY;

// Lists 29 rows, all of them pickled, and py_reduce tests for exactly that number. The rows also
// feed the checksum stored with a pickle, so a change here affects pickles already written.
const PyRtField kCacheFields[] = {
    // The base's fields, pickled with the cache's own (its dictionary is the
    // base's to visit and release).
    PYRT_FIELD_NAMED(Cache, base.fSignalCatchers, "_CDisposable__fSignalCatchers", PYRT_F_DICT,
                     PYRT_F_PICKLED | PYRT_F_PRIVATE | PYRT_F_NOTRAVERSE),
    PYRT_FIELD_NAMED(Cache, base.fDestroyed, "_CDisposable__fDestroyed", PYRT_F_BOOL,
                     PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(Cache, base.fAlwaysDestroyOnMainThread,
                     "_CDisposable__fAlwaysDestroyOnMainThread", PYRT_F_BOOL,
                     PYRT_F_PICKLED | PYRT_F_PRIVATE),
    CACHE_FIELD(fAnalysisFactory, PYRT_F_OBJECT, kHidden),
    CACHE_FIELD(_fBuiltinLoc, PYRT_F_OBJECT, kHidden),
    CACHE_FIELD(_fAllBuiltinLocs, PYRT_F_SET, kHidden),
    CACHE_FIELD(_fTypesLoc, PYRT_F_OBJECT, kHidden),
    CACHE_FIELD(_fAllTypesLocs, PYRT_F_SET, kHidden),
    CACHE_FIELD(_fTypingLoc, PYRT_F_OBJECT, kHidden),
    CACHE_FIELD(_fAllTypingLocs, PYRT_F_SET, kHidden),
    CACHE_FIELD(_fPyiTypingLocs, PYRT_F_SET, kHidden),
    CACHE_FIELD(_fIsPyiLocationCache, PYRT_F_DICT, kHidden),
    CACHE_FIELD(_fIsStdlibModuleCache, PYRT_F_DICT, kHidden),
    CACHE_FIELD(_fIsSitePackagesModuleCache, PYRT_F_DICT, kHidden),
    CACHE_FIELD(_fImportNameForLoc, PYRT_F_DICT, kShown),
    CACHE_FIELD(_fPrimaryLocForImportName, PYRT_F_DICT, kShown),
    CACHE_FIELD(_fImportNamesInPackageCache, PYRT_F_DICT, kShown),
    CACHE_FIELD(_fImplicitPackageInfoCache, PYRT_F_DICT, kShown),
    CACHE_FIELD(_fPrimaryLocationCache, PYRT_F_DICT, kShown),
    CACHE_FIELD(_fSecondaryLocationsCache, PYRT_F_DICT, kShown),
    CACHE_FIELD(_fBuiltinTypeInstanceSingleResolvedCache, PYRT_F_DICT, kShown),
    CACHE_RECORD(fBytesSingleResolved),
    CACHE_RECORD(fStrSingleResolved),
    CACHE_RECORD(fUnicodeSingleResolved),
    CACHE_RECORD(fAnyStrSingleResolved),
    CACHE_RECORD(fBaseStringSingleResolved),
    CACHE_FIELD(fAllStringSingleResolveds, PYRT_F_SET, kShown),
    CACHE_RECORD(fNoneSingleResolved),
    CACHE_FIELD(_fPythonVersionTriple, PYRT_F_TUPLE, kShown),
    PYRT_FIELDS_END,
};

}  // namespace

// The table pointer lies in the base part of the object, which is why its offset is taken from
// CDisposable. The base is given by address because its type is bound only at run time.
PyRtClassDef kCacheClass = {
    .name = "CLocationCache",
    .size = sizeof(Cache),
    .doc =
        "CLocationCache(ana_mgr)\n--\n\nThe analysis factory's answers about locations, kept until "
        "it "
        "signals import-resolution-changed.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCacheTable,
    .table_desc = &CLocationCache_Table_desc,
    .fields = kCacheFields,
    .methods = kCacheMethods,
    .reconstructor = kReconstructCache,
    .slots = PYRT_CLASS_SLOTS(kCacheClass),
};

// Copies the base class's slots by value, so CDisposable must be bound before this runs, and the
// copy must be complete before the class is readied with the table. A slot changed in the base
// table later is not picked up.
int ReadyLocationCacheClass(PyObject *m) {
    gCacheTable.base = *td::CDisposable_vtab;
    CLocationCache_TypeObj.tp_init = Cache_tp_init;
    return PyRt_ReadyClass(m, &CLocationCache_TypeObj, &kCacheClass);
}

}  // namespace duvadera::symboldata::impl
