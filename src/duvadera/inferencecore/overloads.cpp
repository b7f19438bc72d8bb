// Overload records and groups: what a def accepts, built from the version of
// its definition that carries hints, grouped by function and cached per group;
// and the type variables and slices that the hints name.
#include "duvadera/inferencecore/callmatch.h"

#include <algorithm>
#include <vector>

namespace duvadera::inferencecore {

namespace is = inferencestate;
namespace sd = symboldata;

namespace {

using Single = sd::CSingleResolvedInfo;

// Calls the module's class `name` with the arguments; a new reference.
template <typename... A>
PyObject *MakeRecord(PyObject *name, A... args) {
    // The arguments are borrowed: the call takes no ownership of them, so callers keep and release
    // their own references. None of them may be null, which is why callers check their pieces
    // before building a record and pass Py_None for an absent value.
    PyRtRef cls(ModuleAttr(name));
    if (!cls) return nullptr;
    PyObject *argv[] = {args...};
    return PyObject_Vectorcall(cls.get(), argv, sizeof...(A), nullptr);
}

PyObject *ArgRecord(PyObject *arg_info, PyObject *hint_resolved, int is_slice,
                    PyObject *typevar_names, PyObject *literal_values) {
    return MakeRecord(PYRT_NAME("_CSingleOverloadArgData"), arg_info, hint_resolved,
                      is_slice ? Py_True : Py_False, typevar_names, literal_values);
}

// The hint text of a parameter read in the scope that holds the def.
PyObject *HintTerm(Single *def, PyObject *hint) {
    return sd::FullyScopedName(def->loc, def->scope_name, hint);
}

// The constant values a parameter's Literal hint allows (None: no Literal),
// asked of the typing support by its Python name.
PyObject *MatchingLiterals(_CCallableSupport *self, PyObject *hint_term, PyObject *ctx) {
    return PyObject_CallMethodObjArgs(self->_fTypingSupportImpl, PYRT_NAME("GetMatchingLiterals"),
                                      hint_term, ctx, nullptr);
}

// Returns a new reference that is known to be a str, or null with an exception set. The check
// matters because the name goes on to the scope name splitters, which work on strings.
PyObject *DefinedScopeName(Single *s) {
    PyObject *name = s->vtab->GetDefinedScopeName(s);
    if (name && !PyUnicode_Check(name)) {
        PyRt_RaiseExpected("str", name);
        Py_CLEAR(name);
    }
    return name;
}

}  // namespace

// Unpacks the record's encoded definition into argument and return information. Records of other
// kinds give None, which is not an error here; callers that need a definition have to check the
// type of what they receive.
PyObject *_CCallableSupport_GetUnpackedDefInfo(_CCallableSupport *self, PyObject *call_info) {
    Single *s = CheckedSingle(call_info);
    if (!s) return nullptr;
    if (!IsDefLetter(s->kind)) Py_RETURN_NONE;
    sd::CLocationCache *lc = CallLocCache(self);
    if (!lc) return nullptr;
    int pyi = lc->Table()->IsPyiLocation(lc, s->loc);
    // The -2 only marks that the second question was not asked because the first failed. Both
    // flags are negative on error, so the next line catches either case before they are passed on
    // as options.
    int builtins = pyi < 0 ? -2 : lc->Table()->IsBuiltinLoc(lc, s->loc);
    if (pyi < 0 || builtins < 0) return nullptr;
    const sd::OptUnpackDef opt = {3, Py_True, pyi, builtins};
    return Obj(sd::UnpackDefInfoStr(s->ibytes, &opt));
}

// Builds one _COverload from one version of a definition. Named parameters become records filed by
// position, by keyword or both; starred parameters become two flags; the first parameter of an 'm'
// record is kept apart as the bound self. It does not choose between versions, which is the job of
// _OverloadForPrimaryDef.
PyObject *_CCallableSupport__OverloadForPerFileDef(_CCallableSupport *self, PyObject *def_single,
                                                   PyObject *ctx) {
    Single *def = CheckedSingle(def_single);
    if (!def) return nullptr;
    PyRtRef unpacked(CallTable(self)->GetUnpackedDefInfo(self, def_single));
    if (!unpacked) return nullptr;
    // A record that is not a def unpacks to None and is rejected here, before the cast below reads
    // its fields.
    if (!PyObject_TypeCheck(unpacked.get(), sd::CDefInfo_Type))
        return PyRt_RaiseCannotConvert(unpacked.get(), sd::CDefInfo_Type), nullptr;
    auto *info = reinterpret_cast<sd::CDefInfo *>(unpacked.get());
    // Takes a list of its own, so the size and item macros below can be used whatever sequence
    // type the information holds.
    PyRtRef params(PySequence_List(info->arg_info_list));
    PyRtRef pos_list(params ? PyList_New(0) : nullptr);
    PyRtRef kw_dict(pos_list ? PyDict_New() : nullptr);
    if (!kw_dict) return nullptr;
    PyRtRef bound_self(Py_NewRef(Py_None));
    int has_varargs = 0, has_kw = 0;
    Py_ssize_t first = 0;
    // The first parameter goes into bound_self without resolving its hint. Setting first to 1 does
    // double duty: the loop starts after this parameter, and it lowers the positions of the
    // others.
    if (def->kind == 'm' && PyList_GET_SIZE(params.get()) > 0) {
        bound_self.reset(ArgRecord(PyList_GET_ITEM(params.get(), 0), Py_None, 0, Py_None, Py_None));
        if (!bound_self) return nullptr;
        first = 1;
    }
    CInferenceCoreImpl *core = CallEngine(self);
    if (!core) return nullptr;
    for (Py_ssize_t i = first; i < PyList_GET_SIZE(params.get()); ++i) {
        PyRtRef param(Py_NewRef(PyList_GET_ITEM(params.get(), i)));
        if (!PyObject_TypeCheck(param.get(), sd::CArgTextInfo_Type))
            return PyRt_RaiseCannotConvert(param.get(), sd::CArgTextInfo_Type), nullptr;
        if (first) {
            // A bound method's call does not pass its first parameter.
            auto *p = reinterpret_cast<sd::CArgTextInfo *>(param.get());
            // In a method f(self, a, b), a moves from position 1 to 0 and b from 2 to 1, so the
            // positions match the arguments that a call really writes. The new index goes in
            // through _replace, whose result takes the place of the parameter in this loop.
            PyRtRef lower(PyNumber_Subtract(p->pos_index, PyRtRef(PyLong_FromLong(1)).get()));
            PyRtRef replace(lower ? PyObject_GetAttr(param.get(), PYRT_NAME("_replace")) : nullptr);
            PyRtRef kw(replace ? Py_BuildValue("{sO}", "pos_index", lower.get()) : nullptr);
            PyRtRef empty(kw ? PyTuple_New(0) : nullptr);
            param.reset(empty ? PyObject_Call(replace.get(), empty.get(), kw.get()) : nullptr);
            if (!param) return nullptr;
            // The type is checked again because the object now comes from a Python call, and the
            // cast below depends on it.
            if (!PyObject_TypeCheck(param.get(), sd::CArgTextInfo_Type))
                return PyRt_RaiseCannotConvert(param.get(), sd::CArgTextInfo_Type), nullptr;
        }
        auto *p = reinterpret_cast<sd::CArgTextInfo *>(param.get());
        // This test comes before the prefix test, so a nameless entry sets neither flag, even when
        // it has a star prefix.
        if (p->name == Py_None) continue;
        // Starred parameters get no record and no position, and their hints are not resolved; the
        // overload remembers only that extra positional or keyword arguments are accepted.
        if (p->prefix != Py_None) {
            if (PyUnicode_Check(p->prefix) &&
                PyUnicode_CompareWithASCIIString(p->prefix, "**") == 0)
                has_kw = 1;
            else if (PyUnicode_Check(p->prefix) &&
                     PyUnicode_CompareWithASCIIString(p->prefix, "*") == 0)
                has_varargs = 1;
            continue;
        }
        // None in these three stands for "no hint", and a parameter without a hint keeps it
        // through to its record. That differs from a hint that resolves to an empty set.
        PyRtRef hint_resolved(Py_NewRef(Py_None)), typevars(Py_NewRef(Py_None)),
            literals(Py_NewRef(Py_None));
        int is_slice = 0;
        if (p->type_hint != Py_None) {
            PyRtRef term(HintTerm(def, p->type_hint));
            if (!term) return nullptr;
            // The three lookups form a chain in which a null result makes the next one null too,
            // so the check on hint_resolved reports a failure of any of them with its exception
            // still set.
            literals.reset(MatchingLiterals(self, term.get(), ctx));
            typevars.reset(literals ? CallTable(self)->_FindTypeVars(self, term.get(), ctx)
                                    : nullptr);
            hint_resolved.reset(typevars ? ResolveWith(core, term.get(), ctx) : nullptr);
            if (!hint_resolved) return nullptr;
            // The hint names a class, so only class records are searched for slice, not instances.
            is_slice = CallTable(self)->_AnyBuiltinSliceInResolved(self, hint_resolved.get(), 1, 0);
            if (is_slice < 0) return nullptr;
        }
        PyRtRef rec(
            ArgRecord(param.get(), hint_resolved.get(), is_slice, typevars.get(), literals.get()));
        if (!rec) return nullptr;
        int kw_only = PyObject_IsTrue(p->kw_only), pos_only = PyObject_IsTrue(p->pos_only);
        if (kw_only < 0 || pos_only < 0) return nullptr;
        // A keyword-only parameter has no place in the positional list and goes into the dict
        // alone.
        if (!kw_only) {
            Py_ssize_t at = PyLong_AsSsize_t(p->pos_index);
            if (at == -1 && PyErr_Occurred()) return nullptr;
            // A negative position would not index the list correctly, so it is reported as a
            // ValueError.
            if (at < 0) return PyErr_Format(PyExc_ValueError, "positional index %zd", at), nullptr;
            // Positions need not arrive in order or without gaps, so the list is padded with None
            // up to the wanted index. With an empty list and position 2, three None entries are
            // appended and the last is then replaced by the record.
            while (at >= PyList_GET_SIZE(pos_list.get()))
                if (PyList_Append(pos_list.get(), Py_None) < 0) return nullptr;
            // PyList_SetItem takes over the reference it is given, while rec is still needed for
            // the dict, hence the extra reference.
            if (PyList_SetItem(pos_list.get(), at, Py_NewRef(rec.get())) < 0) return nullptr;
        }
        // A positional-only parameter cannot be named in a call and stays out of the dict. An
        // ordinary one is in both containers and shares the same record.
        if (!pos_only && PyDict_SetItem(kw_dict.get(), p->name, rec.get()) < 0) return nullptr;
    }
    PyRtRef return_typevars(Py_NewRef(Py_None));
    if (info->return_hint != Py_None) {
        PyRtRef term(HintTerm(def, info->return_hint));
        PyRtRef names(term ? CallTable(self)->_FindTypeVars(self, term.get(), ctx) : nullptr);
        if (!names) return nullptr;
        // Anything but a list means that the return hint has no type variables, and
        // return_typevars then stays None. Parameters keep the list as it came, while here it
        // becomes a set.
        if (PyList_Check(names.get())) {
            return_typevars.reset(PySet_New(names.get()));
            if (!return_typevars) return nullptr;
        }
    }
    return MakeRecord(PYRT_NAME("_COverload"), def_single, unpacked.get(), pos_list.get(),
                      kw_dict.get(), has_varargs ? Py_True : Py_False, has_kw ? Py_True : Py_False,
                      bound_self.get(), return_typevars.get());
}

// ---------------------------------------------------------------------------
// Overload groups

PyObject *_CCallableSupport_FindOverloadGroups(_CCallableSupport *self, PyObject *callables,
                                               PyObject *ctx) {
    // Sorts the def records of a set into groups that belong to the same function and returns a
    // list of overload groups. Records that are not defs are dropped. A set without defs gives an
    // empty list, not None.
    if (!PySet_CheckExact(callables)) return PyRt_RaiseExpected("set", callables), nullptr;
    PyRtRef defs(PyList_New(0));
    if (!defs) return nullptr;
    if (ForEachItem(callables, [&](PyObject *x) {
            Single *s = CheckedSingle(x);
            if (!s) return -1;
            // IsDef answers 1, 0 or -1: 0 skips the record, -1 stops the iteration as an error,
            // and 1 adds the record.
            int d = s->vtab->IsDef(s);
            return d <= 0 ? d : PyList_Append(defs.get(), x);
        }) < 0)
        return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(defs.get());
    PyRtRef out(PyList_New(0));
    if (!out || n == 0) return out.release();
    // A sequence for which no overload could be built yields None and is passed over, so the
    // resulting list contains groups only.
    auto add_group = [&](PyObject *seq) {
        PyRtRef group(CallTable(self)->_GetOverloadGroup(self, seq, ctx));
        if (!group) return -1;
        return group.get() == Py_None ? 0 : PyList_Append(out.get(), group.get());
    };
    // One def is a group by itself, so splitting its name and finding its primary location can be
    // skipped.
    if (n == 1) return add_group(defs.get()) < 0 ? nullptr : out.release();
    sd::CLocationCache *lc = CallLocCache(self);
    if (!lc) return nullptr;
    // Groups by (primary location, bare defined name), in first-seen order.
    PyRtRef groups(PyDict_New());
    if (!groups) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *x = PyList_GET_ITEM(defs.get(), i);
        Single *s = AsSingle(x);
        PyRtRef defined(DefinedScopeName(s));
        PyRtRef split(defined ? sd::SplitScopeNameFromSuffixes(defined.get()) : nullptr);
        if (!split) return nullptr;
        if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) < 1)
            return PyRt_RaiseExpected("tuple", split.get()), nullptr;
        PyRtRef primary(lc->Table()->GetPrimaryLocation(lc, s->loc));
        // Item 0 of the split is the name without suffixes, so two definitions that differ only in
        // their suffix index share a key. Using the primary location does the same for records
        // from different files that have one primary location.
        PyRtRef key(primary ? PyTuple_Pack(2, primary.get(), PyTuple_GET_ITEM(split.get(), 0))
                            : nullptr);
        if (!key) return nullptr;
        PyObject *members = PyDict_GetItemWithError(groups.get(), key.get());
        if (!members) {
            if (PyErr_Occurred()) return nullptr;
            PyRtRef fresh(PyList_New(0));
            if (!fresh || PyDict_SetItem(groups.get(), key.get(), fresh.get()) < 0) return nullptr;
            // The dict now holds its own reference to the new list, so this borrowed pointer stays
            // valid after fresh is released at the end of the block.
            members = fresh.get();
        }
        if (PyList_Append(members, x) < 0) return nullptr;
    }
    PyObject *key, *members;
    Py_ssize_t pos = 0;
    // The dict is local and is not changed while groups are being built, as PyDict_Next requires.
    while (PyDict_Next(groups.get(), &pos, &key, &members))
        if (add_group(members) < 0) return nullptr;
    return out.release();
}

// Turns the records of one function into a _COverloadGroup: order them by definition index, look
// the ordered tuple up in the cache, and on a miss build one overload per record and store the
// group. Returns None when no record yields an overload.
PyObject *_CCallableSupport__GetOverloadGroup(_CCallableSupport *self, PyObject *single_seq,
                                              PyObject *ctx) {
    PyRtRef seq(PySequence_Fast(single_seq, "single_seq must be a list or tuple"));
    if (!seq) return nullptr;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    // These pointers are borrowed from seq, which must outlive them; the key tuple built below
    // takes references of its own.
    std::vector<std::pair<Py_ssize_t, PyObject *>> order;
    order.reserve(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *x = PySequence_Fast_GET_ITEM(seq.get(), i);
        Py_ssize_t index = 0;
        // A single record needs no ordering, so its index is left at 0 and its name is not split.
        if (n > 1) {
            index = CallTable(self)->_GetIndexFromDefSingle(self, x);
            // An index of -1 without an exception comes from a record that is not a def. It is
            // accepted and sorts to the front.
            if (index == -1 && PyErr_Occurred()) return nullptr;
        }
        order.emplace_back(index, x);
    }
    // Callers may collect the records from a set, whose iteration order is arbitrary. Sorting by
    // index gives the overloads their source order and lets the same records reach the same cache
    // key. Equal indexes keep their input order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    PyRtRef key(PyTuple_New(n));
    if (!key) return nullptr;
    // PyTuple_SET_ITEM takes over a reference, so each borrowed record gets a new one first.
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(key.get(), i, Py_NewRef(order[i].second));
    PyObject *cache_obj = self->_fOverloadGroupCache;
    if (!PyObject_TypeCheck(cache_obj, is::CContextAwareCache_Type))
        return PyRt_RaiseCannotConvert(cache_obj, is::CContextAwareCache_Type), nullptr;
    auto *cache = reinterpret_cast<is::CContextAwareCache *>(cache_obj);
    auto *cache_tab = reinterpret_cast<const is::CContextAwareCache_Table *>(cache->base.vtab);
    PyObject *hit = cache_tab->FindCachedResult(cache, key.get(), ctx);
    // Null is an error and None is a miss; anything else is the cached group, and its reference
    // passes straight to the caller.
    if (!hit || hit != Py_None) return hit;
    Py_DECREF(hit);
    // The type matters only from here on, because a miss has to open a sub-context from the C++
    // object behind ctx.
    if (!PyObject_TypeCheck(ctx, is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(ctx, is::CInferContext_Type), nullptr;
    ScopedSubContext sub(AsContext(ctx), 0);
    if (!sub.get()) return nullptr;
    // Each record's versions come from one lookup of the function's name.
    ScopedVariantMemo variants(sub.get());
    PyRtRef overloads(PyList_New(0));
    if (!overloads) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRtRef ov(CallTable(self)->_OverloadForPrimaryDef(self, order[i].second, sub.get()));
        if (!ov) return nullptr;
        // A def without any versions gives None and is left out, so a group can hold fewer
        // overloads than the records it was asked for.
        if (ov.get() != Py_None && PyList_Append(overloads.get(), ov.get()) < 0) return nullptr;
    }
    // This outcome is not stored, so a later call with the same records does the work again.
    if (PyList_GET_SIZE(overloads.get()) == 0) Py_RETURN_NONE;
    PyRtRef group(MakeRecord(PYRT_NAME("_COverloadGroup"), overloads.get()));
    if (!group) return nullptr;
    // The store is given the sub-context in which the overloads were built, while the lookup above
    // used the caller's context. If storing fails, the call fails, even though the group exists.
    PyRtRef stored(cache_tab->StoreCachedResult(cache, key.get(), group.get(), sub.get(), nullptr));
    if (!stored) return nullptr;
    return group.release();
}

// Returns the index that tells apart definitions of the same name, or 0 when the name has none.
// The value -1 has two meanings: with an exception set it is an error, and without one the record
// is not a def. Callers must check PyErr_Occurred.
Py_ssize_t _CCallableSupport__GetIndexFromDefSingle(_CCallableSupport *, PyObject *single) {
    Single *s = CheckedSingle(single);
    if (!s) return -1;
    if (!IsDefLetter(s->kind)) return -1;
    PyRtRef defined(DefinedScopeName(s));
    PyRtRef split(defined ? sd::SplitScopeNameFromSuffixes(defined.get()) : nullptr);
    if (!split) return -1;
    if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) < 2)
        return PyRt_RaiseExpected("tuple", split.get()), -1;
    PyObject *index = PyTuple_GET_ITEM(split.get(), 1);
    return index == Py_None ? 0 : PyLong_AsSsize_t(index);
}

// Chooses which version of a definition describes it to callers. The versions come from the typing
// support, in order, and may be extended with stub methods; the result is the overload of one of
// them, or None if there are none.
PyObject *_CCallableSupport__OverloadForPrimaryDef(_CCallableSupport *self, PyObject *def_single,
                                                   PyObject *ctx) {
    Single *def = CheckedSingle(def_single);
    if (!def) return nullptr;
    _CTypingGenericSupportImpl *typing = CallTyping(self);
    sd::CLocationCache *lc = typing ? CallLocCache(self) : nullptr;
    if (!lc) return nullptr;
    PyRtRef defined(DefinedScopeName(def));
    PyRtRef kind(defined ? PyLong_FromLong(def->kind) : nullptr);
    PyRtRef versions(kind ? ImplTypingTable(typing)->_FindAllClsOrDefSingles(
                                typing, def->loc, defined.get(), kind.get(), ctx)
                          : nullptr);
    if (!versions) return nullptr;
    if (!PyList_Check(versions.get())) return PyRt_RaiseExpected("list", versions.get()), nullptr;
    if (PyList_GET_SIZE(versions.get()) == 0) Py_RETURN_NONE;
    // The first version with hints stands for the def, else the first. The
    // versions are built in order up to the first with hints, and the stub's
    // methods (which come after the def's own versions) are added only when
    // no own version has hints: added for every variant of an overloaded
    // method, every stub variant was built once per variant.
    bool may_add = false;
    // Stub methods are considered only for the two method kinds, and only if the def is not itself
    // in a stub.
    if (def->kind == 'm' || def->kind == 'U') {
        int pyi = lc->Table()->IsPyiLocation(lc, def->loc);
        if (pyi < 0) return nullptr;
        may_add = !pyi;
    }
    // The count is taken before anything is appended, because _AddPyiDefinedMethods extends this
    // same list and the loop must know where the def's own versions end.
    Py_ssize_t own = PyList_GET_SIZE(versions.get());
    // With a single own version the stub is consulted at once, so the shortcut below is taken only
    // when the stub had nothing to add. Clearing may_add keeps the loop from asking a second time.
    if (may_add && own == 1) {
        if (DropResult(
                CallTable(self)->_AddPyiDefinedMethods(self, def_single, versions.get(), ctx)) < 0)
            return nullptr;
        may_add = false;
    }
    // With one candidate there is nothing to choose, so its hints need not be counted.
    if (PyList_GET_SIZE(versions.get()) == 1)
        return CallTable(self)->_OverloadForPerFileDef(self, PyList_GET_ITEM(versions.get(), 0),
                                                       ctx);
    PyRtRef first;
    // The loop has no condition in its header because the list can grow when i reaches own. With
    // two own versions, neither hinted, and two stub methods, step i = 2 extends the list to four
    // entries and the loop goes on through 2 and 3; if nothing was added, it ends there.
    for (Py_ssize_t i = 0;; ++i) {
        if (i == own && may_add &&
            DropResult(
                CallTable(self)->_AddPyiDefinedMethods(self, def_single, versions.get(), ctx)) < 0)
            return nullptr;
        // The length is tested after the possible extension; testing it first would end the loop
        // before the stub methods were tried.
        if (i >= PyList_GET_SIZE(versions.get())) break;
        PyRtRef ov(
            CallTable(self)->_OverloadForPerFileDef(self, PyList_GET_ITEM(versions.get(), i), ctx));
        if (!ov) return nullptr;
        PyRtRef count(PyObject_GetAttr(ov.get(), PYRT_NAME("type_hint_count")));
        int hinted = count ? PyObject_IsTrue(count.get()) : -1;
        if (hinted < 0) return nullptr;
        if (hinted) return ov.release();
        // The list is not empty here and a failure returns at once, so first is set whenever the
        // loop runs to its end.
        if (i == 0) first.reset(ov.release());
    }
    return first.release();
}

// Finds the method's counterparts in the stub files belonging to its location and appends them to
// all_singles in place. The return value is None on success; the caller sees the result through
// its list. Each candidate is adapted to the def, in kind and in the owner's subscripts, before it
// is compared with what the list already holds.
PyObject *_CCallableSupport__AddPyiDefinedMethods(_CCallableSupport *self, PyObject *def_single,
                                                  PyObject *all_singles, PyObject *ctx) {
    Single *def = CheckedSingle(def_single);
    if (!def) return nullptr;
    if (!PyList_Check(all_singles)) return PyRt_RaiseExpected("list", all_singles), nullptr;
    sd::CLocationCache *lc = CallLocCache(self);
    CInferenceCoreImpl *core = lc ? CallEngine(self) : nullptr;
    _CTypingGenericSupportImpl *typing = core ? CallTyping(self) : nullptr;
    if (!typing) return nullptr;
    PyRtRef secondary(lc->Table()->GetSecondaryLocations(lc, def->loc));
    PyRtRef stubs(secondary ? PyList_New(0) : nullptr);
    if (!stubs) return nullptr;
    if (secondary.get() != Py_None && ForEachItem(secondary.get(), [&](PyObject *loc) {
                                          int pyi = lc->Table()->IsPyiLocation(lc, loc);
                                          // A location that is not a stub returns 0, which
                                          // continues the iteration, and -1 passes an error on.
                                          return pyi <= 0 ? pyi : PyList_Append(stubs.get(), loc);
                                      }) < 0)
        return nullptr;
    if (PyList_GET_SIZE(stubs.get()) == 0) Py_RETURN_NONE;
    PyRtRef defined(DefinedScopeName(def));
    // The defined name is cut into the class that holds the method and the method's own name. Both
    // are needed, because the method is looked up as an attribute of the class in each stub.
    PyRtRef parent_leaf(defined ? sd::ParentAndLeafScopeNames(defined.get()) : nullptr);
    if (!parent_leaf) return nullptr;
    if (!PyTuple_Check(parent_leaf.get()) || PyTuple_GET_SIZE(parent_leaf.get()) != 2)
        return PyRt_RaiseExpected("tuple", parent_leaf.get()), nullptr;
    PyObject *owner = PyTuple_GET_ITEM(parent_leaf.get(), 0);
    PyRtRef leaf_split(sd::SplitScopeNameFromSuffixes(PyTuple_GET_ITEM(parent_leaf.get(), 1)));
    PyRtRef owner_split(leaf_split ? sd::SplitScopeNameFromSuffixes(owner) : nullptr);
    if (!owner_split) return nullptr;
    // The suffixes are removed from the method's name but not from the owner's. The index of a
    // definition in the source says nothing about its index in the stub, so the lookup must go by
    // the bare name.
    PyRtRef attr(PyUnicode_FromFormat(".%U", PyTuple_GET_ITEM(leaf_split.get(), 0)));
    if (!attr) return nullptr;
    bool owner_subscripted = PyTuple_GET_ITEM(owner_split.get(), 2) != Py_None;
    // Fetched on first need and then reused for later records and stubs, since it depends only on
    // the def's location and owner, which do not change here.
    PyRtRef owner_details;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stubs.get()); ++i) {
        PyObject *stub_loc = PyList_GET_ITEM(stubs.get(), i);
        PyRtRef term(sd::FullyScopedName(stub_loc, owner, attr.get()));
        if (!term) return nullptr;
        const CInferenceCore_LookupName_opt lo = {4, ctx, 0, 1, 1};
        PyRtRef results(ImplTable(core)->base.LookupName(&core->base, term.get(), 0, &lo));
        if (!results) return nullptr;
        const CInferenceCore_SingleIterFromLookupResults_opt io = {2, gClassOrDefInfoOnly, ctx};
        PyObject *iter =
            ImplTable(core)->base.SingleIterFromLookupResults(&core->base, results.get(), 0, &io);
        int rc = ForEachSingle(iter, [&](PyObject *x) {
            Single *s = AsSingle(x);
            // The lookup can also yield classes or plain functions, and these are not counterparts
            // of a method.
            if (s->kind != 'm' && s->kind != 'U') return 0;
            PyRtRef rec(Py_NewRef(x));
            // A def of kind 'm' needs stub records of the same kind, because
            // _OverloadForPerFileDef sets aside the first parameter only for 'm'. Without the
            // change, self would count as a parameter that the call must pass. The new record
            // keeps the location, scope and conditional of the old one.
            if (def->kind == 'm' && s->kind == 'U') {
                Py_ssize_t skip = *sd::kPrefixLen;
                Py_ssize_t len = PyBytes_GET_SIZE(s->ibytes);
                // Drops the old kind prefix, so that the method prefix can take its place. A
                // record no longer than the prefix leaves an empty rest instead of a negative
                // length.
                PyRtRef rest(PyBytes_FromStringAndSize(PyBytes_AS_STRING(s->ibytes) + skip,
                                                       len > skip ? len - skip : 0));
                PyRtRef ibytes(rest ? PyBytes_FromFormat("%s%s",
                                                         PyBytes_AS_STRING(*sd::kMethodPrefix),
                                                         PyBytes_AS_STRING(rest.get()))
                                    : nullptr);
                rec.reset(ibytes ? Obj(sd::SingleResolvedInfo(ibytes.get(), s->loc, s->scope_name,
                                                              s->conditional))
                                 : nullptr);
                if (!rec) return -1;
            }
            int pyi = lc->Table()->IsPyiLocation(lc, AsSingle(rec.get())->loc);
            // The lookup may lead to a definition outside the stub files, and such a record is
            // skipped.
            if (pyi <= 0) return pyi;
            // For a subscripted owner the stub method is specialised with the class details, so
            // that its hints reflect the owner's subscripts.
            if (owner_subscripted) {
                if (!owner_details) {
                    owner_details.reset(ImplTypingTable(typing)->GetClassDetailsByName(
                        typing, def->loc, owner, ctx));
                    if (!owner_details) return -1;
                }
                // Without class details the stub method is added unspecialised.
                if (owner_details.get() != Py_None) {
                    if (!PyObject_TypeCheck(owner_details.get(), CClassDetails_Type))
                        return PyRt_RaiseCannotConvert(owner_details.get(), CClassDetails_Type), -1;
                    auto *d = reinterpret_cast<CClassDetails *>(owner_details.get());
                    rec.reset(d->vtab->SpecializeSingle(d, rec.get()));
                    if (!rec) return -1;
                }
            }
            // The comparison comes after conversion and specialisation, since it is the final form
            // that must not be in the list twice. It also covers the def's own versions and
            // records found through an earlier stub.
            int present = PySequence_Contains(all_singles, rec.get());
            if (present != 0) return present < 0 ? -1 : 0;
            return PyList_Append(all_singles, rec.get());
        });
        if (rc < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Type variables and slices

PyObject *_CCallableSupport__FindTypeVars(_CCallableSupport *self, PyObject *hint_term,
                                          PyObject *ctx) {
    // Returns a list of the type variable names in a hint, or None if there are none. A bare T
    // gives ["T"]; Dict[K, int] gives the items of the subscript that are type variables, here K.
    // Only one level is opened: in List[Dict[K, V]] the single item Dict[K, V] is tested as it
    // stands.
    if (!PyObject_TypeCheck(hint_term, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(hint_term, sd::CFullyScopedName_Type), nullptr;
    auto *term = reinterpret_cast<sd::CFullyScopedName *>(hint_term);
    _CTypingGenericSupportImpl *typing = CallTyping(self);
    if (!typing) return nullptr;
    auto is_type_var = [&](PyObject *t) {
        return ImplTypingTable(typing)->IsTypeVar(typing, t, ctx);
    };
    PyObject *name = term->name;
    const sd::OptFind find = {0, 0, -1, 0};
    Py_ssize_t bracket =
        PyUnicode_Check(name) ? sd::NonNestedFind(name, PYRT_NAME("["), &find) : -1;
    if (bracket < -1) return nullptr;
    // Only an unsubscripted hint can be a type variable as a whole:
    // Optional[T] resolves to T's records but binds through its item.
    if (bracket == -1) {
        int whole = is_type_var(hint_term);
        if (whole < 0) return nullptr;
        if (whole) return Py_BuildValue("[O]", term->name);
    }
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("str", name), nullptr;
    // A text that begins with a bracket has no base in front of its subscript.
    if (bracket == 0) Py_RETURN_NONE;
    PyRtRef parts(sd::SplitTrailers(name));
    if (!parts) return nullptr;
    // Only the plain form of one base and one trailer is handled; anything longer or shorter gives
    // None.
    if (!PyList_Check(parts.get()) || PyList_GET_SIZE(parts.get()) != 2) Py_RETURN_NONE;
    PyObject *sub = PyList_GET_ITEM(parts.get(), 1);
    Py_ssize_t len = PyUnicode_Check(sub) ? PyUnicode_GET_LENGTH(sub) : 0;
    // The shortest useful subscript is one character in brackets, as in "[T]" with length 3. An
    // empty "[]" or a trailer of another form, such as a call, gives None.
    if (len < 3 || PyUnicode_READ_CHAR(sub, 0) != '[' || PyUnicode_READ_CHAR(sub, len - 1) != ']')
        Py_RETURN_NONE;
    // The range from 1 to len - 1 leaves out both brackets: for "[K,V]" with length 5, the text
    // from 1 up to 4 is K,V.
    const sd::OptSplit split = {3, 1, len - 1, 1};
    PyRtRef items(sd::NonNestedSplit(sub, PYRT_NAME(","), &split));
    PyRtRef kept(items ? PyList_New(0) : nullptr);
    if (!kept) return nullptr;
    if (ForEachItem(items.get(), [&](PyObject *item) {
            // An empty item, as left by a trailing comma, is skipped; a negative length with an
            // exception set is passed on as an error.
            if (PyObject_Length(item) <= 0) return PyErr_Occurred() ? -1 : 0;
            // The item is read in the location and scope of the whole hint, where its name was
            // written.
            PyRtRef t(sd::FullyScopedName(term->loc, term->scope_name, item));
            int tv = t ? is_type_var(t.get()) : -1;
            return tv <= 0 ? tv : PyList_Append(kept.get(), item);
        }) < 0)
        return nullptr;
    // An empty list becomes None, so callers can take a list as proof that there is at least one
    // type variable.
    if (PyList_GET_SIZE(kept.get()) == 0) Py_RETURN_NONE;
    return kept.release();
}

// Says whether the set holds the builtin slice: 1, 0, or -1 with an exception set. The two flags
// choose whether class records, instance records or both count; with both off the answer is 0 for
// a valid set.
int _CCallableSupport__AnyBuiltinSliceInResolved(_CCallableSupport *self, PyObject *resolved,
                                                 int find_class, int find_instance) {
    if (!PyAnySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), -1;
    sd::CLocationCache *lc = CallLocCache(self);
    if (!lc) return -1;
    int found = 0;
    if (ForEachItem(resolved, [&](PyObject *x) {
            Single *s = CheckedSingle(x);
            if (!s) return -1;
            int builtin = lc->Table()->IsBuiltinLoc(lc, s->loc);
            // Records from other locations are skipped, so a user's own class named slice does not
            // count.
            if (builtin <= 0) return builtin < 0 ? -1 : 0;
            PyRtRef name;
            int cls = find_class ? s->vtab->IsClass(s) : 0;
            // A record is asked whether it is an instance only if it did not count as a class, and
            // only if the caller wants instances.
            int inst = !cls && find_instance ? s->vtab->IsInstance(s) : 0;
            if (cls < 0 || inst < 0) return -1;
            if (cls)
                name.reset(s->vtab->GetDefinedScopeName(s));
            else if (inst)
                name.reset(s->vtab->GetClassNameOfInstance(s));
            else
                return 0;
            if (!name) return -1;
            // Class names carry their definition suffix here, so the comparison is with "slice|0|"
            // and a bare "slice" would not match.
            found = PyUnicode_Check(name.get()) &&
                    PyUnicode_CompareWithASCIIString(name.get(), "slice|0|") == 0;
            // A match returns 1 to end the iteration, so a later record cannot overwrite found.
            return found ? 1 : 0;
        }) < 0)
        return -1;
    return found;
}

}  // namespace duvadera::inferencecore
