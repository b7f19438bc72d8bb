// _CEnumSupport: members of classes derived from the enum module's Enum,
// IntEnum, Flag or IntFlag resolve to instances of their class and are
// offered as completions with the domain word "instance".
#include "duvadera/specialforms/internal.h"

namespace duvadera::specialforms {

namespace {

_CEnumSupport *Enum(_CSingleSpecialCasedSupport *s) {
    return As<_CEnumSupport>(s);
}
const _CEnumSupport_Table *Tab(_CEnumSupport *self) {
    return TableOf<_CEnumSupport_Table>(self);
}
_CSingleSpecialCasedSupport *Base(_CEnumSupport *self) {
    return &self->base;
}

// Also false for null and None, so it can be used on unchecked list entries.
bool IsDetails(PyObject *o) {
    return o && PyObject_TypeCheck(o, ic::CClassDetails_Type);
}
ic::CClassDetails *Details(PyObject *o) {
    return reinterpret_cast<ic::CClassDetails *>(o);
}

// The typing support's class details of a record or set.
PyObject *ClassDetails(_CEnumSupport *self, PyObject *single_or_resolved, PyObject *ctx) {
    // Gives a new reference, None where the typing support has no class details, or null with an
    // exception set.
    ic::CTypingGenericSupport *t = Typing(Base(self), "GetClassDetails");
    return t ? TypingTable(t)->GetClassDetails(t, single_or_resolved, ctx) : nullptr;
}

// The primary record of class details, checked.
sd::CSingleResolvedInfo *Primary(ic::CClassDetails *d) {
    // The record is borrowed from the details, so the details must be kept alive while it is used.
    // A primary that is None raises as well.
    if (!PyObject_TypeCheck(d->fPrimarySingle, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(d->fPrimarySingle, sd::CSingleResolvedInfo_Type), nullptr;
    return AsSingle(d->fPrimarySingle);
}

// Matched as prefixes of a defined scope name. The closing bar ends the name, so "Enum|" does not
// match a class whose scope name is "EnumMeta|".
const char *const kEnumBases[] = {"Enum|", "IntEnum|", "Flag|", "IntFlag|"};

}  // namespace

// Returns 1, 0 or -1 with an exception set. A base counts only if both its name and its module
// fit: the name is compared first, and the import name is looked up only for those that match.
int _CEnumSupport__IsEnumSubClass(_CEnumSupport *self, PyObject *cls_details) {
    if (!IsDetails(cls_details)) {
        if (cls_details == Py_None) {
            PyErr_SetString(PyExc_AttributeError,
                            "'NoneType' object has no attribute 'fAllBaseDetailsList'");
            return -1;
        }
        return PyRt_RaiseCannotConvert(cls_details, ic::CClassDetails_Type), -1;
    }
    PyObject *bases = Details(cls_details)->fAllBaseDetailsList;
    if (!bases || !PyList_Check(bases)) return 0;
    // The copy keeps the entries alive and the length fixed while the location cache is called.
    PyRtRef hold(PyList_GetSlice(bases, 0, PyList_GET_SIZE(bases)));
    if (!hold) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(hold.get()); ++i) {
        PyObject *b = PyList_GET_ITEM(hold.get(), i);
        if (!IsDetails(b)) continue;
        PyObject *name = Details(b)->fDefinedScopeName;
        if (!name || !PyUnicode_Check(name)) continue;
        bool named = false;
        for (const char *prefix : kEnumBases) {
            PyRtRef p(PyUnicode_FromString(prefix));
            if (!p) return -1;
            // The direction -1 asks for a match at the start of the string.
            Py_ssize_t m = PyUnicode_Tailmatch(name, p.get(), 0, PY_SSIZE_T_MAX, -1);
            if (m < 0) return -1;
            if (m) named = true;
        }
        if (!named) continue;
        sd::CSingleResolvedInfo *primary = Primary(Details(b));
        sd::CLocationCache *lc = primary ? LocCache(Base(self), "GetImportNameForLoc") : nullptr;
        if (!lc) return -1;
        PyRtRef import_name(lc->Table()->GetImportNameForLoc(lc, primary->loc));
        if (!import_name) return -1;
        // A class that merely shares the name, such as an Enum defined in another module, fails
        // here and the search goes on with the next base.
        if (StrIs(import_name.get(), "enum")) return 1;
    }
    return 0;
}

PyObject *_CEnumSupport__GetClsDetailsIfEnumSubClass(_CEnumSupport *self, PyObject *single_r,
                                                     PyObject *ctx) {
    // The result is a new reference to the class details, or None for a record that is not an enum
    // class. The checks of the record's kind and of the Python version come before the class
    // details are asked for, so most other records are settled early.
    if (!single_r || single_r == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'kind'");
        return nullptr;
    }
    if (!PyObject_TypeCheck(single_r, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(single_r, sd::CSingleResolvedInfo_Type), nullptr;
    if (AsSingle(single_r)->kind != *sd::kClassKind) Py_RETURN_NONE;
    sd::CLocationCache *lc = LocCache(Base(self), "GetPythonMajorVersion");
    if (!lc) return nullptr;
    int major = lc->Table()->GetPythonMajorVersion(lc);
    // A return of -1 is an error only when an exception is also pending.
    if (major == -1 && PyErr_Occurred()) return nullptr;
    // Code analysed as Python 2 or older is given no enum treatment at all.
    if (major <= 2) Py_RETURN_NONE;
    PyRtRef details(ClassDetails(self, single_r, ctx));
    if (!details) return nullptr;
    if (details.get() == Py_None) return details.release();
    int is_enum = Tab(self)->_IsEnumSubClass(self, details.get());
    if (is_enum < 0) return nullptr;
    return is_enum ? details.release() : Py_NewRef(Py_None);
}

PyObject *_CEnumSupport__GetFullyScopedForEnumValue(_CEnumSupport *self, PyObject *cls_details,
                                                    PyObject *name, PyObject *ctx) {
    // Looks the name up in the class, rejects it if a def, class or import goes by it, then
    // accepts the first result whose holder is the class itself or another enum class. Returns
    // that result as a new reference, or None.
    if (!IsDetails(cls_details))
        return PyRt_RaiseCannotConvert(cls_details, ic::CClassDetails_Type), nullptr;
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("unicode", name), nullptr;
    ic::CClassDetails *d = Details(cls_details);
    sd::CSingleResolvedInfo *primary = Primary(d);
    if (!primary) return nullptr;
    // The name may come with or without its leading dot: "RED" becomes ".RED", and ".RED" is used
    // as it is.
    PyRtRef dotted(PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '.'
                       ? Py_NewRef(name)
                       : PyUnicode_FromFormat(".%U", name));
    PyRtRef term(dotted ? sd::FullyScopedName(primary->loc, d->fDefinedScopeName, dotted.get())
                        : nullptr);
    ic::CInferenceCore *e = term ? Engine(Base(self), "LookupName") : nullptr;
    if (!e) return nullptr;
    const ic::CInferenceCore_LookupName_opt lopt = {2, ctx ? ctx : Py_None, 1};
    PyRtRef results(EngineTable(e)->LookupName(e, term.get(), 0, &lopt));
    if (!results) return nullptr;
    // A def, a class or an import of that name is no member.
    const ic::CInferenceCore_SingleIterFromLookupResults_opt iopt = {2, gFilterForIsNamedEnumValue,
                                                                     ctx ? ctx : Py_None};
    PyRtRef iter(EngineTable(e)->SingleIterFromLookupResults(e, results.get(), 0, &iopt));
    if (!iter) return nullptr;
    if (!PyObject_TypeCheck(iter.get(), resultiterators::CSingleResolvedIter_Type))
        return PyRt_RaiseCannotConvert(iter.get(), resultiterators::CSingleResolvedIter_Type),
               nullptr;
    auto *it = reinterpret_cast<resultiterators::CSingleResolvedIter *>(iter.get());
    // One step is enough, since only the presence of a filtered result matters, not which one it
    // is.
    PyObject *first = it->vtab->GetNext(it);
    {
        PyObject *type, *value, *tb;
        // The iterator is closed even if GetNext failed, and that earlier exception is kept over
        // one from Done. If only Done fails, the item already fetched has to be released here.
        PyErr_Fetch(&type, &value, &tb);
        PyRtRef done(it->vtab->Done(it));
        if (type) {
            PyErr_Restore(type, value, tb);
        } else if (!done) {
            Py_XDECREF(first);
            return nullptr;
        }
    }
    if (!first) return nullptr;
    // Exhaustion is reported by a sentinel object compared by identity; null is reserved for
    // errors.
    bool named = first != *resultiterators::kExhaustedIterValue;
    Py_DECREF(first);
    if (named) Py_RETURN_NONE;
    PyRtRef list(PySequence_List(results.get()));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        // The scoped name is the first item of each lookup result; results with anything else in
        // that place are skipped.
        PyRtRef found(PySequence_GetItem(PyList_GET_ITEM(list.get(), i), 0));
        if (!found) return nullptr;
        if (!PyObject_TypeCheck(found.get(), sd::CFullyScopedName_Type)) continue;
        auto *f = reinterpret_cast<sd::CFullyScopedName *>(found.get());
        // Same location and same scope name mean that the member is defined in the class itself,
        // so its holder need not be resolved.
        int same = PyObject_RichCompareBool(f->loc, primary->loc, Py_EQ);
        if (same < 0) return nullptr;
        if (same) {
            same = PyObject_RichCompareBool(f->scope_name, d->fDefinedScopeName, Py_EQ);
            if (same < 0) return nullptr;
            if (same) return found.release();
        }
        // The name was found in another scope, probably a base, so that scope is resolved and must
        // be an enum class too. For class Color(Mixin, Enum) with limit = 3 in a plain Mixin,
        // limit is found in Mixin, which has no enum base, and is not taken as a member.
        PyRtRef scope(
            reinterpret_cast<PyObject *>(sd::FullyScopedForScopeName(f->loc, f->scope_name)));
        PyRtRef resolved(scope ? Resolve(Base(self), scope.get(), ctx) : nullptr);
        PyRtRef holder(resolved ? ClassDetails(self, resolved.get(), ctx) : nullptr);
        if (!holder) return nullptr;
        if (holder.get() == Py_None) continue;
        int is_enum = Tab(self)->_IsEnumSubClass(self, holder.get());
        if (is_enum < 0) return nullptr;
        if (is_enum) return found.release();
    }
    Py_RETURN_NONE;
}

namespace {

// Calls `each(single, details)` (0 or -1) for every enum class record of
// the set, in record order; then removes the records `each` handled.
template <typename F>
int ForEachEnumClass(_CEnumSupport *self, PyObject *set, PyObject *ctx, F each) {
    // Works on a sorted copy, so the set is not altered during the walk. Records that are not enum
    // classes are passed over, and the first error stops everything. Taking handled records out of
    // the set is left to the callers.
    PyRtRef items(SortedItems(set));
    if (!items) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *single = PyList_GET_ITEM(items.get(), i);
        PyRtRef details(Tab(self)->_GetClsDetailsIfEnumSubClass(self, single, ctx));
        if (!details) return -1;
        if (details.get() != Py_None && each(single, details.get()) < 0) return -1;
    }
    return 0;
}

PyObject *Enum_ResolveGetAttr(_CSingleSpecialCasedSupport *s, PyObject *left_resolved,
                              PyObject *trailer, PyObject *ctx) {
    _CEnumSupport *self = Enum(s);
    // Both start out null; result stays null, and None is returned, if no record has the member.
    PyRtRef result, handled;
    int rc = ForEachEnumClass(self, left_resolved, ctx, [&](PyObject *single, PyObject *details) {
        PyRtRef found(Tab(self)->_GetFullyScopedForEnumValue(self, details, trailer, ctx));
        if (!found) return -1;
        // An enum class without such a member is not marked as handled and stays in the set for
        // the supports asked later.
        if (found.get() == Py_None) return 0;
        auto *f = reinterpret_cast<sd::CFullyScopedName *>(found.get());
        // The instance is built from the scope where the member was found, so an inherited member
        // becomes an instance of the class that defines it.
        PyRtRef member(reinterpret_cast<PyObject *>(
            sd::CreateSingleResolvedForInstance(f->loc, f->scope_name)));
        if (!member || AppendTo(&handled, single) < 0) return -1;
        if (!result) {
            result.reset(PySet_New(nullptr));
            if (!result) return -1;
        }
        return PySet_Add(result.get(), member.get());
    });
    // For a set holding only the class Color and the trailer ".RED", the result is a set with one
    // Color instance and the passed set ends up empty. On an error nothing is removed.
    if (rc < 0 || RemoveHandled(left_resolved, handled.get()) < 0) return nullptr;
    return result ? result.release() : Py_NewRef(Py_None);
}

// The enum class's names, members given the domain word "instance".
int AddMemberNames(_CEnumSupport *self, PyObject *single, PyObject *details, PyObject *builder,
                   PyObject *ctx) {
    if (builder == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute '_GetScopeIter'");
        return -1;
    }
    auto *maker = reinterpret_cast<completionsmaker::CCompletionsMaker *>(builder);
    PyRtRef it(completionsmaker::GetScopeIter(builder, single, ctx));
    if (!it) return -1;
    // None from GetScopeIter means there are no names to add; the pass over the dictionary below
    // still runs.
    if (it.get() != Py_None && AddNamesOfScopeIter(builder, it.get(), ctx) < 0) return -1;
    PyObject *names = maker->_fCompletionsDict;
    if (!names || !PyDict_Check(names)) return PyRt_RaiseExpected("dict", names), -1;
    // The keys are copied because the loop writes to the same dictionary. They include names put
    // there earlier for other records; those that are not members of this class keep their
    // entries.
    PyRtRef keys(PyDict_Keys(names));
    if (!keys) return -1;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(keys.get()); ++k) {
        PyObject *key = PyList_GET_ITEM(keys.get(), k);
        if (!PyUnicode_Check(key)) continue;
        // Names with two leading underscores, such as __members__, are not tested as members. A
        // single underscore does not exclude a name.
        if (PyUnicode_GET_LENGTH(key) >= 2 && PyUnicode_READ_CHAR(key, 0) == '_' &&
            PyUnicode_READ_CHAR(key, 1) == '_')
            continue;
        PyRtRef found(Tab(self)->_GetFullyScopedForEnumValue(self, details, key, ctx));
        if (!found) return -1;
        if (found.get() == Py_None) continue;
        // The one-item tuple replaces the domain words the key had before.
        PyRtRef domains(Py_BuildValue("(s)", "instance"));
        if (!domains || PyDict_SetItem(maker->_fCompletionsDict, key, domains.get()) < 0) return -1;
        // The dictionary of resolved results is optional. Where present, it maps the member's name
        // to a set holding one instance, the same kind of record that Enum_ResolveGetAttr gives.
        if (maker->_fResolvedDict && maker->_fResolvedDict != Py_None) {
            auto *f = reinterpret_cast<sd::CFullyScopedName *>(found.get());
            PyRtRef member(reinterpret_cast<PyObject *>(
                sd::CreateSingleResolvedForInstance(f->loc, f->scope_name)));
            PyRtRef one(member ? PySet_New(nullptr) : nullptr);
            if (!one || PySet_Add(one.get(), member.get()) < 0 ||
                PyObject_SetItem(maker->_fResolvedDict, key, one.get()) < 0)
                return -1;
        }
    }
    return 0;
}

PyObject *Enum_AddCompletions(_CSingleSpecialCasedSupport *s, PyObject *resolved, PyObject *builder,
                              PyObject *ctx) {
    _CEnumSupport *self = Enum(s);
    PyRtRef handled;
    int rc = ForEachEnumClass(self, resolved, ctx, [&](PyObject *single, PyObject *details) {
        // Unlike in Enum_ResolveGetAttr, every enum class record counts as handled, even one
        // without members, because all of its names are added here.
        if (AppendTo(&handled, single) < 0) return -1;
        return AddMemberNames(self, single, details, builder, ctx);
    });
    // The removal keeps the supports asked later from seeing these classes again.
    if (rc < 0 || RemoveHandled(resolved, handled.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

_CEnumSupport *Self(PyObject *o) {
    return As<_CEnumSupport>(o);
}

PyObject *py_IsEnumSubClass(PyObject *self, PyObject *const *a) {
    if (!ArgIs(a[0], ic::CClassDetails_Type, "cls_details")) return nullptr;
    // The call goes through the table, and -1 has to become a raised exception, not a Python truth
    // value.
    return familysupport::FlagToPython(Tab(Self(self))->_IsEnumSubClass(Self(self), a[0]));
}
PyObject *py_GetClsDetailsIfEnumSubClass(PyObject *self, PyObject *const *a) {
    if (!ArgIs(a[0], sd::CSingleResolvedInfo_Type, "single_r") ||
        !ArgIs(a[1], is::CInferContext_Type, "ctx"))
        return nullptr;
    return Tab(Self(self))->_GetClsDetailsIfEnumSubClass(Self(self), a[0], a[1]);
}
PyObject *py_GetFullyScopedForEnumValue(PyObject *self, PyObject *const *a) {
    // The name is not checked here, as the function behind the slot rejects anything but a str
    // itself.
    if (!ArgIs(a[0], ic::CClassDetails_Type, "cls_details") ||
        !ArgIs(a[2], is::CInferContext_Type, "ctx"))
        return nullptr;
    return Tab(Self(self))->_GetFullyScopedForEnumValue(Self(self), a[0], a[1], a[2]);
}

}  // namespace

PyRtFunctionDef k_CEnumSupportMethods[] = {
    PYRT_FUNC("_IsEnumSubClass", "cls_details", py_IsEnumSubClass,
              "Whether one of the class's bases is an enum class of the enum module."),
    PYRT_FUNC("_GetClsDetailsIfEnumSubClass", "single_r, ctx", py_GetClsDetailsIfEnumSubClass,
              "The class details of an enum class record, or None."),
    PYRT_FUNC("_GetFullyScopedForEnumValue", "cls_details, name, ctx",
              py_GetFullyScopedForEnumValue, "Where an enum member is defined, or None."),
    PYRT_FUNC_END};

void FillEnumTable() {
    g_CEnumSupportTable._IsEnumSubClass = _CEnumSupport__IsEnumSubClass;
    g_CEnumSupportTable._GetClsDetailsIfEnumSubClass = _CEnumSupport__GetClsDetailsIfEnumSubClass;
    g_CEnumSupportTable._GetFullyScopedForEnumValue = _CEnumSupport__GetFullyScopedForEnumValue;
    // These two replace the base's empty answers, so the base table must have been copied in
    // before. ResolveGetItem and ResolveCall are not set here and keep answering None.
    g_CEnumSupportTable.base.ResolveGetAttr = Enum_ResolveGetAttr;
    g_CEnumSupportTable.base.AddCompletions = Enum_AddCompletions;
}

}  // namespace duvadera::specialforms
