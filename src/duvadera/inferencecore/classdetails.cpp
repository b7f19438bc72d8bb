// The class details object: its constructor, setters and printed form, and
// the specialisation of a generic class's records with subscripts (scope
// names, hints, def signatures, class bases) and of the members met through
// a specialised class.
#include "duvadera/inferencecore/classdetails.h"

namespace duvadera::inferencecore {

namespace sd = symboldata;

// ---------------------------------------------------------------------------
// Shared helpers

PyObject *SymbolDataAttr(PyObject *name) {
    static PyObject *module = nullptr;  // kept for the life of the process
    if (!module) {
        // A failed import leaves the static pointer null, so the error goes to this caller and the
        // next call tries the import again.
        module = PyImport_ImportModule("duvadera.symboldata");
        if (!module) return nullptr;
    }
    return PyObject_GetAttr(module, name);
}

// Looks the function up by name on each call and passes the arguments as borrowed references, so
// the caller must keep them alive until it returns. The array has eight slots; the calls in this
// code pass two or four arguments.
PyObject *CallSymbolData(PyObject *name, std::initializer_list<PyObject *> args) {
    PyRtRef fn(SymbolDataAttr(name));
    if (!fn) return nullptr;
    PyObject *argv[8];
    size_t n = 0;
    for (PyObject *a : args) argv[n++] = a;
    return PyObject_Vectorcall(fn.get(), argv, n, nullptr);
}

// Turns a missing cache, null or None, into the AttributeError that Python would raise for calling
// `method` on None. The cast itself tests no type: it relies on the constructor having checked the
// object before storing it. The result is borrowed.
sd::CLocationCache *LocCacheOf(PyObject *loc_cache, const char *method) {
    if (loc_cache == Py_None || !loc_cache) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", method);
        return nullptr;
    }
    return reinterpret_cast<sd::CLocationCache *>(loc_cache);
}

// Folds each negative result into -1, so callers can hand it straight back as their own error
// value. Zero and positive answers pass through unchanged.
int LocTest(int rc) {
    return rc < 0 ? -1 : rc;
}

// The separator is a comma and `strip` is handed on as the last split option. Returns a new list,
// or null with an exception set.
PyObject *SplitSubscriptItems(PyObject *trailer, int strip) {
    sd::OptSplit opt = {3, 1, -1, strip};
    PyRtRef sep(PyUnicode_FromString(","));
    if (!sep) return nullptr;
    return sd::NonNestedSplit(trailer, sep.get(), &opt);
}

// Splits a scope name into name, index and subscripts. An output pointer may be null when the
// caller has no use for that part; the others receive new references that the caller must release.
// On failure no output is written, so there is nothing to release then.
int SplitSuffixes(PyObject *scope_name, PyObject **name, PyObject **index, PyObject **subscripts) {
    PyRtRef parts(sd::SplitScopeNameFromSuffixes(scope_name));
    if (!parts) return -1;
    if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 3) {
        PyErr_SetString(PyExc_TypeError, "SplitScopeNameFromSuffixes gave no triple");
        return -1;
    }
    // The tuple dies with `parts` at the end of this function, so each part handed out needs a
    // reference of its own.
    if (name) *name = Py_NewRef(PyTuple_GET_ITEM(parts.get(), 0));
    if (index) *index = Py_NewRef(PyTuple_GET_ITEM(parts.get(), 1));
    if (subscripts) *subscripts = Py_NewRef(PyTuple_GET_ITEM(parts.get(), 2));
    return 0;
}

// Compares with three outcomes: 1 for equal, 0 for different, -1 with an exception set. None
// equals only None, and this is settled before any Python-level comparison runs. Callers must test
// for a negative result before using the answer as a truth value.
int TextEqual(PyObject *a, PyObject *b) {
    if (a == b) return 1;
    if (a == Py_None || b == Py_None) return 0;
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

// Guards the unchecked casts to a record: None gives the AttributeError that reading `attr` would
// raise in Python, and another type gives a conversion error. The exception is already set when
// this returns false.
bool RequireSingle(PyObject *o, const char *attr) {
    if (o == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", attr);
        return false;
    }
    if (!PyObject_TypeCheck(o, sd::CSingleResolvedInfo_Type)) {
        PyRt_RaiseCannotConvert(o, sd::CSingleResolvedInfo_Type);
        return false;
    }
    return true;
}

// The caller must have ruled out None and foreign types first, since the cast and the table call
// test nothing. The result is a new reference and may be None.
PyObject *DefinedScopeName(PyObject *single) {
    auto *s = reinterpret_cast<sd::CSingleResolvedInfo *>(single);
    return s->vtab->GetDefinedScopeName(s);
}

namespace {

CClassDetailsImpl *Details(PyObject *o) {
    return reinterpret_cast<CClassDetailsImpl *>(o);
}
CClassDetails *Base(CClassDetailsImpl *self) {
    return &self->base;
}
sd::CSingleResolvedInfo *Single(PyObject *o) {
    return reinterpret_cast<sd::CSingleResolvedInfo *>(o);
}

// Takes over the reference in `value`. A null value means that the call which made it failed, so
// the old field stays and -1 is returned; this lets a constructor call be nested directly in the
// argument.
int SetRef(PyObject **field, PyObject *value) {
    if (!value) return -1;
    Py_XSETREF(*field, value);
    return 0;
}

// Sets no exception for null, None or a foreign type, so loops can use it simply to skip an entry.
bool IsDetailsImpl(PyObject *o) {
    return o && o != Py_None && PyObject_TypeCheck(o, CClassDetailsImpl_Type);
}

// A rewrite of `single` with another scope name (its other fields kept).
PyObject *WithScopeName(PyObject *single, PyObject *scope_name) {
    sd::CSingleResolvedInfo *s = Single(single);
    return reinterpret_cast<PyObject *>(
        sd::SingleResolvedInfo(s->ibytes, s->loc, scope_name, s->conditional));
}

// A rewrite of `single` with other info bytes.
PyObject *WithInfoBytes(PyObject *single, PyObject *ibytes) {
    sd::CSingleResolvedInfo *s = Single(single);
    return reinterpret_cast<PyObject *>(
        sd::SingleResolvedInfo(ibytes, s->loc, s->scope_name, s->conditional));
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, setters, printed form

int CClassDetailsImpl_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 3, "primary_single", "all_singles", "typing_support", "raw_tree",
                 "resolved_base_list", "ordered_type_vars", "pyi_ordered_type_vars", "is_generic",
                 "is_generic_subclasss");
    // Slots follow the order of the names above. Arguments the caller left out arrive as null,
    // which is why slots 3 to 8 are tested for null before use.
    PyObject *a[9];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    CClassDetailsImpl *self = Details(o);
    CClassDetails *base = Base(self);
    // An omitted or None list becomes a fresh empty list for this object alone. A given list is
    // shared with the caller, not copied, so later changes to it show up here.
    PyRtRef lists[4];
    for (int i = 0; i < 4; ++i) {
        PyObject *given = a[3 + i];
        lists[i].reset(given && given != Py_None ? Py_NewRef(given) : PyList_New(0));
        if (!lists[i]) return -1;
    }
    PyObject *primary = a[0];
    if (!PyRt_ArgTypeTest(primary, sd::CSingleResolvedInfo_Type, true, "primary_single", false))
        return -1;
    Py_XSETREF(base->fPrimarySingle, Py_NewRef(primary));
    // The singles are copied into a new set, so duplicates collapse and later changes to the
    // caller's collection have no effect here.
    if (SetRef(&base->fAllSingles, PySet_New(a[1])) < 0) return -1;
    // The type test above lets None through, so this is the point where a None primary is refused.
    // By then the first two fields have already been stored.
    if (!RequireSingle(primary, "GetDefinedScopeName")) return -1;
    PyObject *defined = DefinedScopeName(primary);
    if (!defined) return -1;
    if (defined != Py_None && !PyUnicode_Check(defined)) {
        PyRt_RaiseExpected("str", defined);
        Py_DECREF(defined);
        return -1;
    }
    Py_XSETREF(base->fDefinedScopeName, defined);
    // The full name is kept beside a form without subscripts, so lookups can compare either one.
    // For a class named C[int], the fields hold C[int], C and [int]. A class without a defined
    // name gets None in all three.
    if (defined != Py_None) {
        PyObject *name, *index, *subscripts;
        if (SplitSuffixes(defined, &name, &index, &subscripts) < 0) return -1;
        // Passing None for the subscripts drops them while the index suffix is put back, so the
        // plain name still carries its index.
        PyObject *plain = sd::AppendScopeSuffixes(name, index, Py_None);
        Py_DECREF(name);
        Py_DECREF(index);
        if (!plain) {
            Py_DECREF(subscripts);
            return -1;
        }
        Py_XSETREF(base->fNoSubscriptsDefinedScopeName, plain);
        Py_XSETREF(base->fSubscripts, subscripts);
    } else {
        Py_XSETREF(base->fNoSubscriptsDefinedScopeName, Py_NewRef(Py_None));
        Py_XSETREF(base->fSubscripts, Py_NewRef(Py_None));
    }
    // PyObject_IsTrue may run Python code and fail, so the negative result is tested before the
    // value is stored as a flag.
    int flag = a[7] ? PyObject_IsTrue(a[7]) : 0;
    if (flag < 0) return -1;
    base->fIsGenericClass = flag;
    flag = a[8] ? PyObject_IsTrue(a[8]) : 0;
    if (flag < 0) return -1;
    base->fIsGenericSubClass = flag;
    static const char *const kListNames[] = {"raw_tree", "resolved_base_list", "ordered_type_vars",
                                             "pyi_ordered_type_vars"};
    // The order must match both the names above and argument slots 3 to 6, because one loop index
    // runs over all of them.
    PyObject **list_fields[] = {&base->fRawTree, &base->fResolvedBaseList, &base->fOrderedTypeVars,
                                &base->fPyiOrderedTypeVars};
    for (int i = 0; i < 4; ++i) {
        if (!PyRt_ArgTypeTest(lists[i].get(), &PyList_Type, false, kListNames[i], true)) return -1;
        // The release hands the reference to the field, so the holder no longer drops it when the
        // function ends.
        Py_XSETREF(*list_fields[i], lists[i].release());
    }
    if (SetRef(&base->fImmediateBaseList, PyList_New(0)) < 0 ||
        SetRef(&base->fAllBaseDetailsList, PyList_New(0)) < 0)
        return -1;
    base->fFinalized = 0;
    // Starts at 1 because no base is known yet. The base list setter can only clear it, so this is
    // the one place here that sets it.
    base->fAllBasesResolved = 1;
    // None marks a dictionary that has not been built yet; _GetTypeVarSubstitionDict fills each
    // one on first use.
    Py_XSETREF(self->_fTypeVarSubstitutionDict, Py_NewRef(Py_None));
    Py_XSETREF(self->_fPyiTypeVarSubstitutionDict, Py_NewRef(Py_None));
    PyObject *support = a[2];
    if (!PyRt_ArgTypeTest(support, _CTypingGenericSupportImpl_Type, true, "typing_support", false))
        return -1;
    Py_XSETREF(self->_fTypingSupportImpl, Py_NewRef(support));
    PyObject *loc_cache = TypingSupportLocationCache(support);
    if (!loc_cache) return -1;
    // The type is checked here once because LocCacheOf later casts the stored object without a
    // test. None is accepted, and then raises only when a method needs the cache.
    if (loc_cache != Py_None && !PyObject_TypeCheck(loc_cache, sd::CLocationCache_Type)) {
        PyRt_RaiseCannotConvert(loc_cache, sd::CLocationCache_Type);
        Py_DECREF(loc_cache);
        return -1;
    }
    Py_XSETREF(self->_fLocCache, loc_cache);
    return 0;
}

// The null test lets an object whose constructor has not stored a record yet still be printed,
// with None in its place.
PyObject *CClassDetailsImpl_Repr(PyObject *o) {
    return PyUnicode_FromFormat("CClassDetailsImpl(%R)", Details(o)->base.fPrimarySingle
                                                             ? Details(o)->base.fPrimarySingle
                                                             : Py_None);
}

// Both inputs may be any iterable and are copied into new lists. The cached substitution
// dictionaries are not reset, so the variables have to be in place before the first lookup builds
// those. If the second copy fails, the first list has already been replaced.
PyObject *CClassDetailsImpl__SetOrderedTypeVars(CClassDetailsImpl *self,
                                                PyObject *ordered_type_vars,
                                                PyObject *pyi_ordered_type_vars) {
    if (SetRef(&self->base.fOrderedTypeVars, PySequence_List(ordered_type_vars)) < 0 ||
        SetRef(&self->base.fPyiOrderedTypeVars, PySequence_List(pyi_ordered_type_vars)) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Both flags are replaced, not merged. A call made after _SetImmediateBaseClassList therefore
// discards the subclass flag which that setter took over from a generic base.
PyObject *CClassDetailsImpl__SetIsGenericClass(CClassDetailsImpl *self, int is_generic_class,
                                               int is_generic_sub_class) {
    self->base.fIsGenericClass = is_generic_class != 0;
    self->base.fIsGenericSubClass = is_generic_sub_class != 0;
    Py_RETURN_NONE;
}

namespace {

// Unpacks `item` into exactly two values, as Python's tuple assignment does.
int UnpackPair(PyObject *item, PyObject **first, PyObject **second) {
    // The shortcut is limited to exact tuples and lists, because a subclass may define its own
    // iteration and must go through the iterator below.
    if (PyTuple_CheckExact(item) || PyList_CheckExact(item)) {
        Py_ssize_t n = PySequence_Fast_GET_SIZE(item);
        if (n != 2) {
            if (n > 2)
                PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
            else
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)",
                             n);
            return -1;
        }
        *first = Py_NewRef(PySequence_Fast_GET_ITEM(item, 0));
        *second = Py_NewRef(PySequence_Fast_GET_ITEM(item, 1));
        return 0;
    }
    PyRtRef it(PyObject_GetIter(item));
    if (!it) {
        // Only a TypeError is replaced by the unpacking message; other exceptions raised while
        // getting the iterator reach the caller unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyRt_ClearError();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(item)->tp_name);
        }
        return -1;
    }
    // Room for three values, because a third one proves there are too many without reading the
    // rest. Two items end the loop with n at 2, while five items stop it at 3.
    PyObject *got[3] = {nullptr, nullptr, nullptr};
    Py_ssize_t n = 0;
    for (; n < 3; ++n) {
        got[n] = PyIter_Next(it.get());
        if (!got[n]) break;
    }
    // PyIter_Next returns null both at the end and on failure, so the pending exception has to be
    // tested as well as the count. Whatever was fetched is released before the error is reported,
    // and an exception already raised is kept instead of a count message.
    if (PyErr_Occurred() || n != 2) {
        for (PyObject *g : got) Py_XDECREF(g);
        if (PyErr_Occurred()) return -1;
        if (n > 2)
            PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        else
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
        return -1;
    }
    *first = got[0];
    *second = got[1];
    return 0;
}

}  // namespace

PyObject *CClassDetailsImpl__SetImmediateBaseClassList(CClassDetailsImpl *self,
                                                       PyObject *immediate_base_list) {
    if (!PyRt_ArgTypeTest(immediate_base_list, &PyList_Type, true, "immediate_base_list", true))
        return nullptr;
    // The list is stored before its items are checked. If an item then turns out to be malformed,
    // the method raises but the new list stays, along with the flag changes made by earlier items.
    Py_XSETREF(self->base.fImmediateBaseList, Py_NewRef(immediate_base_list));
    // Iterated as stored: the setter reads the list the caller may still hold.
    PyRtRef it(PyObject_GetIter(immediate_base_list));
    if (!it) return nullptr;
    while (PyObject *item = PyIter_Next(it.get())) {
        PyObject *name, *details;
        int rc = UnpackPair(item, &name, &details);
        Py_DECREF(item);
        if (rc < 0) return nullptr;
        // The name is unpacked only because each item must be a pair; the flags depend on the
        // details alone.
        Py_DECREF(name);
        PyRtRef hold(details);
        if (!PyRt_ArgTypeTest(details, CClassDetailsImpl_Type, true, "base_details", false))
            return nullptr;
        // A None entry stands for a base with no details, which makes the whole set of bases
        // unresolved.
        if (details == Py_None) {
            self->base.fAllBasesResolved = 0;
        } else {
            CClassDetails *b = &Details(details)->base;
            // Both flags spread from base to subclass and move one way only. One unresolved base
            // clears the first and one generic base sets the second; later items, or a second call
            // with other bases, do not undo this.
            if (!b->fAllBasesResolved) self->base.fAllBasesResolved = 0;
            if (b->fIsGenericSubClass) self->base.fIsGenericSubClass = 1;
        }
    }
    // The loop ends with null for an exhausted iterator and for a failing one alike, so the two
    // are told apart here.
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// The list is shared with the caller and its entries are not checked; the methods that search it
// skip whatever is not a details object. Its order matters, since those searches stop at the first
// match.
PyObject *CClassDetailsImpl__SetAllBaseDetailsList(CClassDetailsImpl *self,
                                                   PyObject *all_base_details_list) {
    if (!PyRt_ArgTypeTest(all_base_details_list, &PyList_Type, true, "all_base_details_list", true))
        return nullptr;
    Py_XSETREF(self->base.fAllBaseDetailsList, Py_NewRef(all_base_details_list));
    Py_RETURN_NONE;
}

PyObject *CClassDetailsImpl__Finalize(CClassDetailsImpl *self) {
    self->base.fFinalized = 1;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Matching a class of the hierarchy

int CClassDetailsImpl__NameMatches(CClassDetailsImpl *self, PyObject *loc, PyObject *cls_name,
                                   int no_subscript_match) {
    // Returns 1, 0, or -1 with an exception set. The location is tested as well as the name, so
    // classes of the same name in places that are not equivalent stay apart.
    sd::CLocationCache *lc = LocCacheOf(self->_fLocCache, "ArePrimaryLocsEquivalent");
    if (!lc) return -1;
    PyObject *primary = self->base.fPrimarySingle;
    PyObject *primary_loc = primary && primary != Py_None ? Single(primary)->loc : Py_None;
    int same = LocTest(lc->Table()->ArePrimaryLocsEquivalent(lc, loc, primary_loc));
    if (same <= 0) return same;
    // With no_subscript_match set, a class C[int] answers to C; without it, only the full C[int]
    // matches. A None name matches a class that has no defined name.
    PyObject *mine = no_subscript_match ? self->base.fNoSubscriptsDefinedScopeName
                                        : self->base.fDefinedScopeName;
    return TextEqual(cls_name, mine ? mine : Py_None);
}

PyObject *CClassDetailsImpl__FindMatchingDetails(CClassDetailsImpl *self, PyObject *loc,
                                                 PyObject *cls_name, int no_subscript_match) {
    // The class itself is tried before its bases, so a name that fits both yields this object. The
    // call goes through the table so that a replaced _NameMatches takes effect.
    int rc = reinterpret_cast<const CClassDetailsImpl_Table *>(self->base.vtab)
                 ->_NameMatches(self, loc, cls_name, no_subscript_match);
    if (rc < 0) return nullptr;
    if (rc) return Py_NewRef(Obj(self));
    PyObject *all = self->base.fAllBaseDetailsList;
    if (!all || !PyList_Check(all)) Py_RETURN_NONE;
    // The size is read again on each pass, because a comparison can run Python code that changes
    // the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all); ++i) {
        PyObject *d = PyList_GET_ITEM(all, i);
        if (!IsDetailsImpl(d)) continue;  // readers tolerate None entries
        // Keeps the entry alive while it is being compared, even if the list drops it. On a match
        // this same reference becomes the caller's; on the other paths it is released.
        Py_INCREF(d);
        auto *details = Details(d);
        int m = reinterpret_cast<const CClassDetailsImpl_Table *>(details->base.vtab)
                    ->_NameMatches(details, loc, cls_name, no_subscript_match);
        if (m) {
            if (m < 0) {
                Py_DECREF(d);
                return nullptr;
            }
            return d;
        }
        Py_DECREF(d);
    }
    Py_RETURN_NONE;
}

int IsBaseClassOfImpl(PyObject *details, PyObject *loc, PyObject *cls_name) {
    if (!IsDetailsImpl(details)) return PyRt_RaiseCannotConvert(details, CClassDetailsImpl_Type);
    CClassDetailsImpl *self = Details(details);
    PyRtRef match(reinterpret_cast<const CClassDetailsImpl_Table *>(self->base.vtab)
                      ->_FindMatchingDetails(self, loc, cls_name, 1));
    if (!match) return -1;
    // Only a true base counts. For a class D derived from B, asking for B gives 1, while asking
    // for D itself or for an unrelated class gives 0.
    return match.get() != Py_None && match.get() != details;
}

// ---------------------------------------------------------------------------
// Substitution dictionaries

PyObject *CClassDetailsImpl__BuildTypeVarSubstitionDict(CClassDetailsImpl *self, int from_pyi,
                                                        PyObject *subscripts) {
    PyRtRef result(PyDict_New());
    // No subscripts text anywhere: nothing to substitute.
    if (!result || !subscripts || subscripts == Py_None) return result.release();
    // The variables recorded from the pyi side are held apart from the others, and from_pyi
    // decides which list is paired with the items.
    PyObject *vars = from_pyi ? self->base.fPyiOrderedTypeVars : self->base.fOrderedTypeVars;
    if (!vars || !PyList_Check(vars)) return result.release();
    PyRtRef items(SplitSubscriptItems(subscripts, 1));
    if (!items) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(vars);
    // Variables and items are paired by position, so differing counts give an empty dictionary,
    // not an error: two variables with one item substitute nothing.
    if (PyList_GET_SIZE(items.get()) != n) return result.release();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *var = PyList_GET_ITEM(vars, i), *item = PyList_GET_ITEM(items.get(), i);
        // An empty item leaves its variable without an entry, so that variable stays as written.
        if (PyUnicode_Check(item) && PyUnicode_GET_LENGTH(item) == 0) continue;
        // A variable mapped to itself is left out. With variables T and U and items int and U, the
        // result holds only T to int. An empty dictionary thus tells callers that there is nothing
        // to replace.
        int same = TextEqual(item, var);
        if (same < 0) return nullptr;
        if (!same && PyDict_SetItem(result.get(), var, item) < 0) return nullptr;
    }
    return result.release();
}

PyObject *CClassDetailsImpl__GetTypeVarSubstitionDict(CClassDetailsImpl *self, int from_pyi,
                                                      PyObject *subscripts) {
    PyObject *own = self->base.fSubscripts ? self->base.fSubscripts : Py_None;
    // Omitted subscripts and text equal to the class's own both lead to the cached dictionary;
    // other text is built anew on each call and not stored.
    int is_own = subscripts == nullptr || subscripts == Py_None;
    if (!is_own) {
        is_own = TextEqual(subscripts, own);
        if (is_own < 0) return nullptr;
    }
    auto *table = reinterpret_cast<const CClassDetailsImpl_Table *>(self->base.vtab);
    if (!is_own) return table->_BuildTypeVarSubstitionDict(self, from_pyi, subscripts);
    PyObject **field =
        from_pyi ? &self->_fPyiTypeVarSubstitutionDict : &self->_fTypeVarSubstitutionDict;
    // Each side is built once and then kept. A class without subscripts gets an empty dictionary,
    // which is cached in the same way.
    if (!*field || *field == Py_None) {
        PyObject *built = table->_BuildTypeVarSubstitionDict(self, from_pyi, own);
        if (!built) return nullptr;
        Py_XSETREF(*field, built);
    }
    // This is the cached object itself, not a copy, so a caller that changed it would alter later
    // substitutions.
    return Py_NewRef(*field);
}

// ---------------------------------------------------------------------------
// Specialising scope names and records

namespace {

// `first` joined with the parts after the first of `parts` ("." between).
PyObject *JoinWithRest(PyObject *first, PyObject *parts) {
    // Starts from the replacement and skips part 0, which it stands for. With C[int] as the first
    // name and the parts C and run, the result is C[int].run.
    PyRtRef list(PyList_New(0));
    if (!list || PyList_Append(list.get(), first) < 0) return nullptr;
    for (Py_ssize_t i = 1; i < PyList_GET_SIZE(parts); ++i) {
        PyObject *p = PyList_GET_ITEM(parts, i);
        // Empty parts are dropped, as joining them would put two dots in a row.
        if (PyUnicode_Check(p) && PyUnicode_GET_LENGTH(p) == 0) continue;
        if (PyList_Append(list.get(), p) < 0) return nullptr;
    }
    PyRtRef dot(PyUnicode_FromString("."));
    if (!dot) return nullptr;
    return PyUnicode_Join(dot.get(), list.get());
}

}  // namespace

PyObject *CClassDetailsImpl__SpecializeScopeName(
    CClassDetailsImpl *self, PyObject *loc, PyObject *scope_name,
    const CClassDetailsImpl__SpecializeScopeName_opt *opt) {
    // The leading count in the options says how many optional arguments were given. No options, a
    // zero count and an explicit None all fall back to the class's own subscripts.
    PyObject *subscripts = opt && opt->n >= 1 ? opt->subscripts : Py_None;
    PyObject *own = self->base.fSubscripts ? self->base.fSubscripts : Py_None;
    if (subscripts == Py_None) subscripts = own;
    // With nothing to apply, or no usable name, the input comes back unchanged. Callers compare
    // the result with what they passed in to see whether anything was rewritten.
    if (subscripts == Py_None || !PyUnicode_Check(scope_name) ||
        PyUnicode_GET_LENGTH(scope_name) == 0)
        return Py_NewRef(scope_name);
    PyRtRef dot(PyUnicode_FromString("."));
    if (!dot) return nullptr;
    // A nesting-aware split is used because subscripts can hold dotted names themselves, as in
    // C[a.b].run. Only the first part is matched and rewritten below.
    PyRtRef parts(sd::NonNestedSplit(scope_name, dot.get(), nullptr));
    if (!parts) return nullptr;
    if (PyList_GET_SIZE(parts.get()) == 0) return Py_NewRef(scope_name);
    PyObject *first = PyList_GET_ITEM(parts.get(), 0);
    PyObject *first_subs;
    if (SplitSuffixes(first, nullptr, nullptr, &first_subs) < 0) return nullptr;
    // A first part that already has subscripts is left alone, even if they differ from the ones
    // given. This makes a second pass over the same name harmless.
    bool already = first_subs != Py_None;
    Py_DECREF(first_subs);
    if (already) return Py_NewRef(scope_name);
    // The cache is asked for only now, so the early returns above work for an object that has
    // none.
    sd::CLocationCache *lc = LocCacheOf(self->_fLocCache, "ArePrimaryLocsEquivalent");
    if (!lc) return nullptr;
    PyObject *plain = self->base.fNoSubscriptsDefinedScopeName;
    int same = TextEqual(first, plain ? plain : Py_None);
    if (same < 0) return nullptr;
    if (same) {
        PyObject *primary = self->base.fPrimarySingle;
        same = LocTest(lc->Table()->ArePrimaryLocsEquivalent(
            lc, loc, primary && primary != Py_None ? Single(primary)->loc : Py_None));
        if (same < 0) return nullptr;
    }
    if (same) {
        int is_own = TextEqual(subscripts, own);
        if (is_own < 0) return nullptr;
        // The class's own subscripts reuse the stored full name. Others are appended to the plain
        // name as they are, so the text must bring its own brackets: C and [str] give C[str].
        PyRtRef new_first(is_own ? Py_NewRef(self->base.fDefinedScopeName)
                                 : PyUnicode_Concat(plain, subscripts));
        if (!new_first) return nullptr;
        return JoinWithRest(new_first.get(), parts.get());
    }
    // The name may belong to a base class. A base is written with its own defined name, not with
    // the subscripts given here, because those pair with this class's variables. Name and location
    // must both agree.
    PyObject *all = self->base.fAllBaseDetailsList;
    if (all && PyList_Check(all)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all); ++i) {
            PyObject *d = PyList_GET_ITEM(all, i);
            if (!IsDetailsImpl(d)) continue;
            PyRtRef hold(Py_NewRef(d));
            CClassDetails *b = &Details(d)->base;
            int m = TextEqual(first, b->fNoSubscriptsDefinedScopeName);
            if (m < 0) return nullptr;
            if (!m) continue;
            PyObject *bp = b->fPrimarySingle;
            m = LocTest(lc->Table()->ArePrimaryLocsEquivalent(
                lc, loc, bp && bp != Py_None ? Single(bp)->loc : Py_None));
            if (m < 0) return nullptr;
            if (m) return JoinWithRest(b->fDefinedScopeName, parts.get());
        }
    }
    return Py_NewRef(scope_name);
}

PyObject *CClassDetailsImpl__SpecializeWithGivenSubscripts(
    CClassDetailsImpl *self, PyObject *single,
    const CClassDetailsImpl__SpecializeWithGivenSubscripts_opt *opt) {
    PyObject *subscripts = opt && opt->n >= 1 ? opt->subscripts : Py_None;
    auto *table = reinterpret_cast<const CClassDetailsImpl_Table *>(self->base.vtab);
    if (!RequireSingle(single, "loc")) return nullptr;
    CClassDetailsImpl__SpecializeScopeName_opt sopt = {1, subscripts};
    sd::CSingleResolvedInfo *s = Single(single);
    // Starts as the input record and is replaced only when something changes, so an unaffected
    // record comes back as the same object.
    PyRtRef rec(Py_NewRef(single));
    {
        PyRtRef scope(table->_SpecializeScopeName(self, s->loc, s->scope_name, &sopt));
        if (!scope) return nullptr;
        int same = TextEqual(scope.get(), s->scope_name);
        if (same < 0) return nullptr;
        if (!same) {
            rec.reset(WithScopeName(single, scope.get()));
            if (!rec) return nullptr;
        }
    }
    // Read again because the step above may have replaced the record. The new one keeps the
    // location and info bytes of the old.
    s = Single(rec.get());
    sd::CLocationCache *lc = LocCacheOf(self->_fLocCache, "IsPyiLocation");
    if (!lc) return nullptr;
    // The location of the record, not of the class, decides which list of type variables applies.
    int from_pyi = LocTest(lc->Table()->IsPyiLocation(lc, s->loc));
    if (from_pyi < 0) return nullptr;
    PyRtRef dict(table->_GetTypeVarSubstitionDict(self, from_pyi, subscripts));
    if (!dict) return nullptr;
    Py_ssize_t dict_size = PyDict_Check(dict.get()) ? PyDict_GET_SIZE(dict.get()) : 0;
    switch (s->kind) {
    case 'y': {  // kTypeHintKind
        // An empty dictionary cannot change the hint, so decoding and substitution are skipped. A
        // new scope name from the step above is still kept.
        if (dict_size == 0) return rec.release();
        // Skips the two leading bytes, which are put back further down. With T mapped to int, the
        // bytes :yT become :yint.
        PyRtRef hint(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(s->ibytes) + 2,
                                          PyBytes_GET_SIZE(s->ibytes) - 2, nullptr));
        if (!hint) return nullptr;
        PyRtRef replaced(
            CallSymbolData(PYRT_NAME("SubstituteTypeHints"), {hint.get(), dict.get()}));
        if (!replaced) return nullptr;
        int same = TextEqual(replaced.get(), hint.get());
        if (same < 0) return nullptr;
        if (same) return rec.release();
        PyRtRef utf8(PyUnicode_AsUTF8String(replaced.get()));
        if (!utf8) return nullptr;
        PyRtRef ibytes(PyBytes_FromStringAndSize(":y", 2));
        if (!ibytes) return nullptr;
        // PyBytes_Concat replaces the object it is given, and on failure drops it and sets the
        // pointer to null. The holder must therefore let go first, or the bytes would be released
        // twice.
        PyObject *joined = ibytes.release();
        PyBytes_Concat(&joined, utf8.get());
        if (!joined) return nullptr;
        PyRtRef hold(joined);
        return WithInfoBytes(rec.get(), joined);
    }
    case 'm':
    case 'U': {  // kMethodKind, kUnboundMethodKind
        PyRtRef info(reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(s->ibytes, nullptr)));
        if (!info) return nullptr;
        auto *def = reinterpret_cast<sd::CDefInfo *>(info.get());
        // The packed definition holds a scope name of its own besides the record's, so it is
        // specialised separately. This runs even when the dictionary is empty, as the name can
        // change without any type variable being replaced.
        PyRtRef name(table->_SpecializeScopeName(self, s->loc, def->scope_name, &sopt));
        if (!name) return nullptr;
        PyObject *support = self->_fTypingSupportImpl;
        if (!support || support == Py_None) {
            PyErr_SetString(PyExc_AttributeError,
                            "'NoneType' object has no attribute 'SpecializeDefSingle'");
            return nullptr;
        }
        auto *impl = reinterpret_cast<_CTypingGenericSupportImpl *>(support);
        // The count of 2 says that both optional values are present, so the callee uses the
        // unpacked definition and the new name instead of working them out again.
        _CTypingGenericSupportImpl_SpecializeDefSingle_opt dopt = {2, info.get(), name.get()};
        return reinterpret_cast<const _CTypingGenericSupportImpl_Table *>(impl->base.base.vtab)
            ->SpecializeDefSingle(impl, rec.get(), dict.get(), &dopt);
    }
    case 'c': {  // kClassKind
        PyRtRef parts(sd::UnpackClassInfo(s->ibytes));
        if (!parts) return nullptr;
        if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 4) {
            PyErr_SetString(PyExc_TypeError, "UnpackClassInfo gave no 4-tuple");
            return nullptr;
        }
        PyObject *bases = PyTuple_GET_ITEM(parts.get(), 3);
        // Any subscripts already in the class info are dropped here, because _SpecializeScopeName
        // returns a name that has them untouched.
        PyRtRef plain(sd::AppendScopeSuffixes(PyTuple_GET_ITEM(parts.get(), 0),
                                              PyTuple_GET_ITEM(parts.get(), 1), Py_None));
        if (!plain) return nullptr;
        PyRtRef spec(table->_SpecializeScopeName(self, s->loc, plain.get(), &sopt));
        if (!spec) return nullptr;
        PyRtRef new_bases(Py_NewRef(bases));
        // Base expressions may mention this class's variables: with T mapped to int, a base B[T]
        // becomes B[int]. An empty text or an empty dictionary leaves the bases as they were.
        if (dict_size && PyUnicode_Check(bases) && PyUnicode_GET_LENGTH(bases)) {
            new_bases.reset(CallSymbolData(PYRT_NAME("SubstituteTypeHints"), {bases, dict.get()}));
            if (!new_bases) return nullptr;
        }
        int same_name = TextEqual(spec.get(), plain.get());
        int same_bases = TextEqual(new_bases.get(), bases);
        if (same_name < 0 || same_bases < 0) return nullptr;
        if (same_name && same_bases) return rec.release();
        PyObject *n, *i, *sub;
        // BuildClassInfo takes name, index and subscripts separately, so the specialised name is
        // taken apart again.
        if (SplitSuffixes(spec.get(), &n, &i, &sub) < 0) return nullptr;
        // The holders take over the three new references at once, so each return below releases
        // them.
        PyRtRef hn(n), hi(i), hs(sub);
        PyRtRef ibytes(CallSymbolData(PYRT_NAME("BuildClassInfo"), {n, i, sub, new_bases.get()}));
        if (!ibytes) return nullptr;
        return WithInfoBytes(rec.get(), ibytes.get());
    }
    default:
        return rec.release();
    }
}

PyObject *CClassDetailsImpl_Specialize(CClassDetailsImpl *self, PyObject *subscripts) {
    // Returns None, not the unchanged record, when the class is not marked as generic through the
    // subclass flag. That flag must be set before this call for a result to appear.
    if (!self->base.fIsGenericSubClass) Py_RETURN_NONE;
    // This only prints a notice; the work goes on with the subscripts that were given.
    if (self->base.fSubscripts && self->base.fSubscripts != Py_None)
        PySys_WriteStdout("Problem?: trying to specialize an already specialized class\n");
    PyObject *primary = self->base.fPrimarySingle;
    if (!primary || primary == Py_None) Py_RETURN_NONE;
    CClassDetailsImpl__SpecializeWithGivenSubscripts_opt opt = {1, subscripts};
    return reinterpret_cast<const CClassDetailsImpl_Table *>(self->base.vtab)
        ->_SpecializeWithGivenSubscripts(self, primary, &opt);
}

PyObject *CClassDetailsImpl_SpecializeSingle(CClassDetails *base, PyObject *single) {
    auto *self = reinterpret_cast<CClassDetailsImpl *>(base);
    if (single == Py_None) Py_RETURN_NONE;
    if (!RequireSingle(single, "kind")) return nullptr;
    sd::CSingleResolvedInfo *s = Single(single);
    // Only these kinds can be rewritten; a record of another kind is returned as it is. Kinds i
    // and d get at most a new scope name further on, as they have no case of their own there.
    switch (s->kind) {
    case 'c':
    case 'i':
    case 'd':
    case 'm':
    case 'U':
    case 'y':
        break;
    default:
        return Py_NewRef(single);
    }
    // This test comes before the search for a defining class, so a class without subscripts
    // returns inherited methods unchanged too.
    if (!base->fSubscripts || base->fSubscripts == Py_None) return Py_NewRef(single);
    auto *table = reinterpret_cast<const CClassDetailsImpl_Table *>(base->vtab);
    // A method's signature uses the type variables of the class that defines it, which may be a
    // base. The parent of the method's scope name identifies that class: for B.run it is B.
    if (s->kind == 'm' || s->kind == 'U') {
        PyRtRef defined(DefinedScopeName(single));
        if (!defined) return nullptr;
        PyRtRef parent(sd::ParentScopeName(defined.get()));
        if (!parent) return nullptr;
        // Subscripts are ignored in this match so that a plain B finds the details of B[int].
        PyRtRef match(table->_FindMatchingDetails(self, s->loc, parent.get(), 1));
        if (!match) return nullptr;
        // The method belongs to neither this class nor a listed base, so no substitution here
        // applies to it.
        if (match.get() == Py_None) return Py_NewRef(single);
        if (match.get() != Obj(self)) {
            // At most one hop: the defining class matches itself first.
            CClassDetails *other = &Details(match.get())->base;
            return other->vtab->SpecializeSingle(other, single);
        }
    }
    // None selects the class's own subscripts, and with them the cached dictionary.
    CClassDetailsImpl__SpecializeWithGivenSubscripts_opt opt = {1, Py_None};
    return table->_SpecializeWithGivenSubscripts(self, single, &opt);
}

// ---------------------------------------------------------------------------
// Def signatures

PyObject *_CTypingGenericSupportImpl_SpecializeDefSingle(
    _CTypingGenericSupportImpl *, PyObject *def_single, PyObject *sub_dict,
    const _CTypingGenericSupportImpl_SpecializeDefSingle_opt *opt) {
    // Both values are optional: without them the definition is unpacked from the record and its
    // existing scope name is kept. None counts as not given.
    PyObject *given_info = opt && opt->n >= 1 ? opt->def_unpacked : Py_None;
    PyObject *given_name = opt && opt->n >= 2 ? opt->specialized_defined_name : Py_None;
    if (!RequireSingle(def_single, "ibytes")) return nullptr;
    sd::CSingleResolvedInfo *s = Single(def_single);
    PyRtRef info(given_info != Py_None
                     ? Py_NewRef(given_info)
                     : reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(s->ibytes, nullptr)));
    if (!info) return nullptr;
    // A caller may supply the unpacked definition as any object, so its type is checked before the
    // cast below reads its fields.
    if (!PyObject_TypeCheck(info.get(), sd::CDefInfo_Type)) {
        PyRt_RaiseCannotConvert(info.get(), sd::CDefInfo_Type);
        return nullptr;
    }
    auto *def = reinterpret_cast<sd::CDefInfo *>(info.get());
    PyObject *name = given_name != Py_None ? given_name : def->scope_name;
    // Tests truth, not type, so None counts as an empty dictionary and leaves the signature alone.
    int nonempty = PyObject_IsTrue(sub_dict);
    if (nonempty < 0) return nullptr;
    PyRtRef signature(
        nonempty ? CallSymbolData(PYRT_NAME("SubstituteTypeHints"), {def->signature, sub_dict})
                 : Py_NewRef(def->signature));
    if (!signature) return nullptr;
    int same_sig = TextEqual(signature.get(), def->signature);
    int same_name = TextEqual(name, def->scope_name);
    if (same_sig < 0 || same_name < 0) return nullptr;
    // With signature and name both unchanged, the record itself is returned and no new bytes are
    // built.
    if (same_sig && same_name) return Py_NewRef(def_single);
    // Prefix and decorators are carried over as they were; only the name and the signature can
    // differ from the old info.
    PyRtRef ibytes(CallSymbolData(PYRT_NAME("BuildDefInfoStr"),
                                  {def->prefix, name, signature.get(), def->decorators}));
    if (!ibytes) return nullptr;
    // The record's own scope name is not touched here. _SpecializeWithGivenSubscripts has already
    // rewritten it by the time it calls this.
    return reinterpret_cast<PyObject *>(
        sd::SingleResolvedInfo(ibytes.get(), s->loc, s->scope_name, s->conditional));
}

// ---------------------------------------------------------------------------
// Python-visible methods of CClassDetailsImpl

namespace {

// Lets None through as well as a record, so a wrapper whose method cannot take None has to refuse
// it separately.
bool SingleArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, sd::CSingleResolvedInfo_Type, true, name, false);
}
// The wrappers call through the object's table instead of naming the functions, so calls from
// Python and from C++ reach the same implementation.
const CClassDetailsImpl_Table *Table(PyObject *self) {
    return reinterpret_cast<const CClassDetailsImpl_Table *>(Details(self)->base.vtab);
}
int Flag(PyObject *o, int *out) {
    return familysupport::FlagFromPython(o, out);
}
// Turns an omitted optional argument, which arrives as null, into the None that the methods
// expect.
PyObject *OrNone(PyObject *o) {
    return o ? o : Py_None;
}

PyObject *py_SpecializeSingle(PyObject *self, PyObject *const *a) {
    if (!SingleArg(a[0], "single")) return nullptr;
    CClassDetails *b = &Details(self)->base;
    return b->vtab->SpecializeSingle(b, a[0]);
}
PyObject *py_SetOrderedTypeVars(PyObject *self, PyObject *const *a) {
    return Table(self)->_SetOrderedTypeVars(Details(self), a[0], a[1]);
}
PyObject *py_SetIsGenericClass(PyObject *self, PyObject *const *a) {
    int g, s;
    // Both flags are converted before the setter runs, so a value whose truth test fails leaves
    // the object unchanged.
    if (Flag(a[0], &g) < 0 || Flag(a[1], &s) < 0) return nullptr;
    return Table(self)->_SetIsGenericClass(Details(self), g, s);
}
PyObject *py_SetImmediateBaseClassList(PyObject *self, PyObject *const *a) {
    return Table(self)->_SetImmediateBaseClassList(Details(self), a[0]);
}
PyObject *py_SetAllBaseDetailsList(PyObject *self, PyObject *const *a) {
    return Table(self)->_SetAllBaseDetailsList(Details(self), a[0]);
}
PyObject *py_Finalize(PyObject *self, PyObject *const *) {
    return Table(self)->_Finalize(Details(self));
}
PyObject *py_FindMatchingDetails(PyObject *self, PyObject *const *a) {
    int f;
    if (Flag(a[2], &f) < 0) return nullptr;
    return Table(self)->_FindMatchingDetails(Details(self), a[0], a[1], f);
}
PyObject *py_NameMatches(PyObject *self, PyObject *const *a) {
    int f;
    if (Flag(a[2], &f) < 0) return nullptr;
    // The answer can be -1 with an exception pending, and it is handed to the converter as it
    // stands.
    return familysupport::FlagToPython(Table(self)->_NameMatches(Details(self), a[0], a[1], f));
}
PyObject *py_Specialize(PyObject *self, PyObject *const *a) {
    return Table(self)->Specialize(Details(self), a[0]);
}
PyObject *py_SpecializeWithGivenSubscripts(PyObject *self, PyObject *const *a) {
    if (!SingleArg(a[0], "single")) return nullptr;
    // SingleArg accepts None, so it is refused here with the same message that the method's own
    // check would give.
    if (a[0] == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'loc'");
        return nullptr;
    }
    CClassDetailsImpl__SpecializeWithGivenSubscripts_opt opt = {1, OrNone(a[1])};
    return Table(self)->_SpecializeWithGivenSubscripts(Details(self), a[0], &opt);
}
PyObject *py_SpecializeScopeName(PyObject *self, PyObject *const *a) {
    // The count is 1 even when the argument was omitted; the None put in its place makes the
    // method fall back to the class's own subscripts.
    CClassDetailsImpl__SpecializeScopeName_opt opt = {1, OrNone(a[2])};
    return Table(self)->_SpecializeScopeName(Details(self), a[0], a[1], &opt);
}
PyObject *py_GetTypeVarSubstitionDict(PyObject *self, PyObject *const *a) {
    int f;
    if (Flag(a[0], &f) < 0) return nullptr;
    return Table(self)->_GetTypeVarSubstitionDict(Details(self), f, OrNone(a[1]));
}
PyObject *py_BuildTypeVarSubstitionDict(PyObject *self, PyObject *const *a) {
    int f;
    if (Flag(a[0], &f) < 0) return nullptr;
    return Table(self)->_BuildTypeVarSubstitionDict(Details(self), f, a[1]);
}

}  // namespace

// The wrappers read their arguments by position, so the order of names in each signature text must
// match the indexes used in the wrapper. A name with a default may arrive as null, and those
// wrappers pass it through OrNone. The end marker must stay last.
PyRtFunctionDef kCClassDetailsImplMethods[] = {
    PYRT_FUNC("SpecializeSingle", "single", py_SpecializeSingle,
              "The record rewritten for this class's subscripts."),
    PYRT_FUNC("_SetOrderedTypeVars", "ordered_type_vars, pyi_ordered_type_vars",
              py_SetOrderedTypeVars, "Stores copies of the two type-variable lists."),
    PYRT_FUNC("_SetIsGenericClass", "is_generic_class, is_generic_sub_class", py_SetIsGenericClass,
              "Overwrites both generic flags."),
    PYRT_FUNC("_SetImmediateBaseClassList", "immediate_base_list", py_SetImmediateBaseClassList,
              "Stores the immediate base pairs and derives the flags from them."),
    PYRT_FUNC("_SetAllBaseDetailsList", "all_base_details_list", py_SetAllBaseDetailsList,
              "Stores the flat list of all base records."),
    PYRT_FUNC("_Finalize", "", py_Finalize, "Marks the record complete."),
    PYRT_FUNC("_FindMatchingDetails", "loc, cls_name, no_subscript_match", py_FindMatchingDetails,
              "This record or the first base record the name denotes."),
    PYRT_FUNC("_NameMatches", "loc, cls_name, no_subscript_match", py_NameMatches,
              "Whether the name and location denote this class."),
    PYRT_FUNC("Specialize", "subscripts", py_Specialize,
              "The class record specialised with the subscripts, or None."),
    PYRT_FUNC("_SpecializeWithGivenSubscripts", "single, subscripts=None",
              py_SpecializeWithGivenSubscripts, "A record of this class specialised."),
    PYRT_FUNC("_SpecializeScopeName", "loc, scope_name, subscripts=None", py_SpecializeScopeName,
              "The scope name with this class's part specialised."),
    PYRT_FUNC("_GetTypeVarSubstitionDict", "from_pyi, subscripts=None", py_GetTypeVarSubstitionDict,
              "The type-variable substitution dictionary."),
    PYRT_FUNC("_BuildTypeVarSubstitionDict", "from_pyi, subscripts", py_BuildTypeVarSubstitionDict,
              "A new type-variable substitution dictionary."),
    PYRT_FUNC_END};

}  // namespace duvadera::inferencecore
