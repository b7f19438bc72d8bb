// Matching a call's arguments to the parameters of overloads, binding type
// variables on the way, and choosing the overloads (specialised where their
// hints need it) that a call may invoke.
#include "duvadera/inferencecore/callmatch.h"
#include "duvadera/inferencecore/classdetails.h"

#include <algorithm>
#include <vector>

namespace duvadera::inferencecore {

namespace is = inferencestate;
namespace sd = symboldata;
namespace sr = scoperecord;

namespace {

using Single = sd::CSingleResolvedInfo;

// Borrowed view: the cast adds no reference, so the caller's `o` must outlive the pointer. Null
// comes with the conversion error already set.
_CCallableMatchData *MatchData(PyObject *o) {
    if (!PyObject_TypeCheck(o, _CCallableMatchData_Type))
        return PyRt_RaiseCannotConvert(o, _CCallableMatchData_Type), nullptr;
    return reinterpret_cast<_CCallableMatchData *>(o);
}

PyObject *Attr(PyObject *o, PyObject *name) {
    return PyObject_GetAttr(o, name);
}

// An integer attribute; -1 with an error (a negative value is refused).
Py_ssize_t SizeAttr(PyObject *o, PyObject *name) {
    // A result of -1 does not by itself prove a failure, since the attribute may hold that number;
    // callers pair it with PyErr_Occurred().
    PyRtRef v(Attr(o, name));
    if (!v) return -1;
    Py_ssize_t n = PyLong_AsSsize_t(v.get());
    if (n == -1 && PyErr_Occurred()) {
        // sys.maxsize and beyond: no call has that many arguments.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return -1;
        // The overflow must be cleared, because callers look at PyErr_Occurred() after the call
        // and would take the leftover exception for a failure. The saturated value then works as
        // "no upper limit": `count > hi` cannot be true for it.
        PyRt_ClearError();
        return PY_SSIZE_T_MAX;
    }
    return n;
}

// The three verdicts used throughout: 1 for a match, 0 for undetermined (nothing known speaks
// against it), -1 for a mismatch. They travel as int objects because the methods behind the call
// table return Python objects.
PyObject *Verdict(int v) {
    return PyLong_FromLong(v);
}

// The result of a slot that answers a verdict as an int object; -2 on error.
int AsVerdict(PyObject *r) {
    // Null is accepted so that a slot's result can be passed straight in; the exception the slot
    // set stays pending.
    if (!r) return -2;
    long v = PyLong_AsLong(r);
    // The reference is consumed here, so callers must not use or release `r` afterwards.
    Py_DECREF(r);
    if (v == -1 && PyErr_Occurred()) return -2;
    // Other numbers are folded onto the three verdicts (7 becomes 1, -5 becomes -1), which keeps
    // -2 free to mean an error. Callers therefore test `< -1` for failure and `< 0` for mismatch.
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// The number of positional and keyword arguments the match data holds, or
// -1 when its argument text could not be parsed (-2 on error).
Py_ssize_t ArgCount(_CCallableMatchData *md, Py_ssize_t *positional) {
    // `*positional` is not written on this path, so callers start it at 0 and must look at the
    // returned count first.
    if (md->invoke_args_unparsable || !PyList_Check(md->invoke_arg_list) ||
        !PyDict_Check(md->invoke_kw_dict))
        return -1;
    *positional = PyList_GET_SIZE(md->invoke_arg_list);
    // For a call such as f(1, 2, k=3) the list holds two entries and the dict one: `*positional`
    // is 2 and the result 3.
    return *positional + PyDict_GET_SIZE(md->invoke_kw_dict);
}

// Whether every name of `names` (an iterable) is a key of `dict`.
int AllBound(PyObject *names, PyObject *dict) {
    // Starts at 1, so an empty `names` counts as fully bound. The callback returns 1 at the first
    // missing name to end the walk, since one gap settles the answer.
    int all = 1;
    if (ForEachItem(names, [&](PyObject *name) {
            int has = PyDict_Contains(dict, name);
            if (has < 0) return -1;
            if (!has) all = 0;
            return has ? 0 : 1;
        }) < 0)
        return -1;
    return all;
}

// `bindings` maps type variable names to hint texts (both str), for example T to int. The result
// is a new def record to be used in place of `def_single`; null means an exception is set.
PyObject *SpecializeDef(_CCallableSupport *self, PyObject *def_single, PyObject *bindings) {
    _CTypingGenericSupportImpl *typing = CallTyping(self);
    if (!typing) return nullptr;
    return ImplTypingTable(typing)->SpecializeDefSingle(typing, def_single, bindings, nullptr);
}

// The binding dict the match data keeps for an overload, or one made now
// (not kept) by matching the arguments against it.
PyObject *BindingsFor(_CCallableSupport *self, PyObject *overload, PyObject *md, PyObject *ctx) {
    // Entries are put in this dict by _FindMatchingTwoPlusOverloads, keyed by the overload object.
    // An overload that was chosen without type matching, such as the only one of its group, has no
    // entry and is matched below.
    PyObject *kept =
        PyDict_GetItemWithError(MatchData(md)->typevar_bindings_for_overload, overload);
    if (kept) return Py_NewRef(kept);
    // The lookup gives null both for a missing key and for a failed hash or comparison; only the
    // pending exception tells them apart.
    if (PyErr_Occurred()) return nullptr;
    PyRtRef fresh(PyDict_New());
    if (!fresh) return nullptr;
    // Only -2 stops here. A mismatch (-1) or an undetermined verdict still leaves in `fresh` the
    // variables that the other arguments bound, and callers decide with AllBound whether those are
    // enough.
    if (AsVerdict(CallTable(self)->_ArgListMatchOverload(self, overload, md, 1, fresh.get(), ctx)) <
        -1)
        return nullptr;
    return fresh.release();
}

// Wraps the argument's text as an expression with the location and scope of the whole call, so its
// names are looked up where the call is written and not where the callee is defined.
PyObject *ArgValueTerm(PyObject *invoke_arg, PyObject *ctx) {
    sd::CFullyScopedName *whole = WholeExpr(ctx);
    if (!whole) return nullptr;
    // This check also covers the callers: they cast the same `invoke_arg` without a test of their
    // own once this function has succeeded.
    if (!PyObject_TypeCheck(invoke_arg, sd::CArgTextInfo_Type))
        return PyRt_RaiseCannotConvert(invoke_arg, sd::CArgTextInfo_Type), nullptr;
    return sd::FullyScopedName(whole->loc, whole->scope_name,
                               reinterpret_cast<sd::CArgTextInfo *>(invoke_arg)->value);
}

// Returns the same pointer without a new reference, so the result must not be released.
PyObject *CheckedDict(PyObject *d) {
    if (!PyDict_Check(d)) return PyRt_RaiseExpected("dict", d), nullptr;
    return d;
}

// Where the hints of an overload's def are read: (location, scope name) of
// its def record, or (None, None) (the call's place) without an overload.
// A binding is read there once the def is specialised, so a class from
// another module keeps its location in the bound text.
PyObject *DefPlace(PyObject *overload) {
    // Even without an overload the answer is a pair, so callers can read items 0 and 1 with the
    // unchecked tuple macros.
    if (overload == Py_None) return PyTuple_Pack(2, Py_None, Py_None);
    PyRtRef def(PyObject_GetAttr(overload, PYRT_NAME("def_single")));
    if (!def) return nullptr;
    sd::CSingleResolvedInfo *s = CheckedSingle(def.get());
    return s ? PyTuple_Pack(2, s->loc, s->scope_name) : nullptr;
}

// A new set of the instances of the classes among `resolved`, None when no
// class is there.
PyObject *InstancesOfClasses(PyObject *resolved) {
    PyRtRef out(PySet_New(nullptr));
    if (!out || ForEachItem(resolved, [&](PyObject *x) {
                    sd::CSingleResolvedInfo *s = CheckedSingle(x);
                    if (!s) return -1;
                    // Records of other kinds are skipped and are no error: a class int together
                    // with an instance of str gives just the instance of int.
                    if (s->kind != 'c') return 0;
                    PyRtRef cls(s->vtab->GetDefinedScopeName(s));
                    PyRtRef inst(cls ? reinterpret_cast<PyObject *>(
                                           sd::CreateSingleResolvedForInstance(s->loc, cls.get()))
                                     : nullptr);
                    return inst ? PySet_Add(out.get(), inst.get()) : -1;
                }) < 0)
        return nullptr;
    // None stands for "no class here" so that callers can tell it from a failure (null) and fall
    // through to their other rules.
    if (PySet_GET_SIZE(out.get()) == 0) Py_RETURN_NONE;
    return out.release();
}

// Whether a hint text is Type[name] or type[name]. 1, 0, or -1 with an
// exception set.
int HintIsTypeOf(PyObject *hint, PyObject *name) {
    // The comparison is on exact text, so a hint with inner spaces does not count. For name T and
    // hint type[T], the first round compares with Type[T] and gives 0, the second gives 1.
    for (const char *form : {"Type[%U]", "type[%U]"}) {
        PyRtRef text(PyUnicode_FromFormat(form, name));
        int same = text ? PyObject_RichCompareBool(text.get(), hint, Py_EQ) : -1;
        // Leaves on a match (1) and on a failed comparison (-1) alike; only a clean "different"
        // goes on to the next spelling.
        if (same != 0) return same;
    }
    return 0;
}

// For a hint Type[name] (or type[name]): a new set of the instances of the
// classes among `resolved`, None for another hint or when no class is there.
PyObject *InstancesIfTypeOf(PyObject *name, PyObject *hint, PyObject *resolved) {
    // Three outcomes have to be kept apart by the caller: null is an error, None means the rule
    // does not apply, and a set holds what the type variable stands for.
    int typed = HintIsTypeOf(hint, name);
    if (typed < 0) return nullptr;
    if (!typed) Py_RETURN_NONE;
    return InstancesOfClasses(resolved);
}

// The typing module's Type[hint] for an instance hint text (bytes).
PyObject *TypeOfHint(PyObject *hint) {
    if (!PyBytes_Check(hint)) return PyRt_RaiseExpected("bytes", hint), nullptr;
    PyRtRef symboldata(ModuleAttr(PYRT_NAME("symboldata")));
    // The hint b"int" becomes b"Type[int]" here. The text is handed on as bytes, which is also the
    // form the hint text arrives in.
    PyRtRef text(symboldata ? PyBytes_FromFormat("Type[%s]", PyBytes_AS_STRING(hint)) : nullptr);
    if (!text) return nullptr;
    return PyObject_CallMethod(symboldata.get(), "BuildTypingExprForInferredTypeHint", "O",
                               text.get());
}

// Whether a bare type variable takes classes: `resolved` holds classes and
// nothing its hint text would name (no instance, no literal). 1, 0, or -1
// with an exception set.
int OnlyClassesForHint(PyObject *resolved) {
    int classes = 0, others = 0;
    if (ForEachItem(resolved, [&](PyObject *x) {
            sd::CSingleResolvedInfo *s = CheckedSingle(x);
            if (!s) return -1;
            // Classes are set aside first; what remains matters only if it is an instance or a
            // literal. Other records, a def for example, change neither flag.
            if (s->kind == 'c') {
                classes = 1;
                return 0;
            }
            int inst = s->vtab->IsInstance(s);
            // IsLiteral is asked only when IsInstance said 0. If IsInstance failed, `inst` is -1
            // and `lit` stays 0, so the next test still sees the failure.
            int lit = inst ? 0 : s->vtab->IsLiteral(s);
            if (inst < 0 || lit < 0) return -1;
            others |= inst || lit;
            return 0;
        }) < 0)
        return -1;
    // An empty set gives 0, as does a mix: {class int} gives 1, {class int, instance of str} gives
    // 0. With 0 the caller takes the set itself for the hint text.
    return classes && !others;
}

CClassDetails *Details(PyObject *o) {
    if (!PyObject_TypeCheck(o, CClassDetails_Type))
        return PyRt_RaiseCannotConvert(o, CClassDetails_Type), nullptr;
    return reinterpret_cast<CClassDetails *>(o);
}

// What the match data's per-argument cache `field` holds for an argument
// (a new reference), None when nothing is kept, null with an error; *cache
// is the cache's dict (borrowed).
PyObject *KeptFor(PyObject *match_data, PyObject *_CCallableMatchData::*field, PyObject *invoke_arg,
                  PyObject **cache) {
    _CCallableMatchData *md = MatchData(match_data);
    *cache = md ? CheckedDict(md->*field) : nullptr;
    if (!*cache) return nullptr;
    // The cache is keyed by the argument object and None is the "not kept" answer, so None must
    // not be stored as a value: it would read as a miss each time.
    PyObject *hit = PyDict_GetItemWithError(*cache, invoke_arg);
    if (hit) return Py_NewRef(hit);
    return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
}

}  // namespace

// ---------------------------------------------------------------------------
// Per-argument values

PyObject *_CCallableSupport__GetInvokeArgValueList(_CCallableSupport *self, PyObject *invoke_arg,
                                                   PyObject *match_data, PyObject *ctx) {
    PyObject *cache;
    PyRtRef hit(
        KeptFor(match_data, &_CCallableMatchData::value_list_for_invoke_arg, invoke_arg, &cache));
    // One test handles two exits: a null `hit` returns null with the error set, and a kept list is
    // returned at once. Only None goes on to compute.
    if (!hit || hit.get() != Py_None) return hit.release();
    PyRtRef term(ArgValueTerm(invoke_arg, ctx));
    if (!term) return nullptr;
    PyObject *value = reinterpret_cast<sd::CArgTextInfo *>(invoke_arg)->value;
    PyRtRef values;
    // A starred argument (*args or **kw) stands for an unknown number of values, so it gets an
    // empty list. _MatchSingleArg reads an empty list as undetermined, so such an argument neither
    // confirms nor rules out a literal hint.
    if (PyUnicode_Check(value) && PyUnicode_GET_LENGTH(value) > 0 &&
        PyUnicode_READ_CHAR(value, 0) == '*') {
        values.reset(PyList_New(0));
    } else {
        CInferenceCoreImpl *core = CallEngine(self);
        if (!core) return nullptr;
        PyObject *finder = core->base.fValueFinder;
        // The finder is held as a plain object, so its type has to be confirmed before the table
        // behind it is called.
        if (!PyObject_TypeCheck(finder, literaleval::CValueFinder_Type))
            return PyRt_RaiseCannotConvert(finder, literaleval::CValueFinder_Type), nullptr;
        auto *vf = reinterpret_cast<literaleval::CValueFinder *>(finder);
        const literaleval::CValueFinder_FindValues_opt opt = {1, ctx};
        values.reset(reinterpret_cast<const literaleval::CValueFinder_Table *>(vf->base.vtab)
                         ->FindValues(vf, term.get(), 0, &opt));
    }
    // Stored before it is returned, so that the next overload tested against the same argument
    // reuses it. The caller gets the very list that the cache holds, and a change to it would show
    // in later matches.
    if (!values || PyDict_SetItem(cache, invoke_arg, values.get()) < 0) return nullptr;
    return values.release();
}

PyObject *_CCallableSupport__ResolveInvokeArg(_CCallableSupport *self, PyObject *invoke_arg,
                                              PyObject *match_data, PyObject *ctx) {
    PyObject *cache;
    PyRtRef hit(
        KeptFor(match_data, &_CCallableMatchData::resolved_for_invoke_arg, invoke_arg, &cache));
    if (!hit || hit.get() != Py_None) return hit.release();
    // Each step runs only if the one before succeeded, so a single null test on `resolved` covers
    // them all.
    PyRtRef term(ArgValueTerm(invoke_arg, ctx));
    CInferenceCoreImpl *core = term ? CallEngine(self) : nullptr;
    PyRtRef resolved(core ? ResolveWith(core, term.get(), ctx) : nullptr);
    if (!resolved) return nullptr;
    // The call's own result is dropped: it works on the `resolved` set in place. It has to run
    // before the set goes into the cache, or later overloads would be matched against the
    // unreplaced typing constructs.
    if (DropResult(ImplTable(core)->_ReplaceTypingConstructs(core, resolved.get(), ctx)) < 0 ||
        PyDict_SetItem(cache, invoke_arg, resolved.get()) < 0)
        return nullptr;
    return resolved.release();
}

// ---------------------------------------------------------------------------
// Class fit

PyObject *_CCallableSupport___AddMatchingDetails(_CCallableSupport *, PyObject *cls_details,
                                                 PyObject *to_match_with_set,
                                                 PyObject *matching_set) {
    CClassDetails *cls = Details(cls_details);
    if (!cls) return nullptr;
    // Checked up front, because the walk below adds to the set only on a match and a wrong type
    // would otherwise go unnoticed when nothing fits.
    if (!PyAnySet_Check(matching_set)) return PyRt_RaiseExpected("set", matching_set), nullptr;
    Single *own = CheckedSingle(cls->fPrimarySingle);
    if (!own) return nullptr;
    long count = 0;
    if (ForEachItem(to_match_with_set, [&](PyObject *e) {
            CClassDetails *entry = Details(e);
            Single *other = entry ? CheckedSingle(entry->fPrimarySingle) : nullptr;
            if (!other) return -1;
            // Location and unsubscripted name together identify the class, so two classes of the
            // same name in different modules stay apart. Each comparison runs only if the one
            // before it was equal, and a failed one (-1) reaches the return below.
            int same = PyObject_RichCompareBool(own->loc, other->loc, Py_EQ);
            if (same > 0)
                same = PyObject_RichCompareBool(cls->fNoSubscriptsDefinedScopeName,
                                                entry->fNoSubscriptsDefinedScopeName, Py_EQ);
            // A hint without subscripts accepts any specialisation: list takes list[int]. A hint
            // with subscripts needs the same text, so list[int] takes list[int] but not list[str].
            if (same > 0 && entry->fSubscripts != Py_None)
                same = PyObject_RichCompareBool(entry->fSubscripts, cls->fSubscripts, Py_EQ);
            if (same <= 0) return same;
            ++count;
            // What is added is the details of the value's side, not the hint's entry, because
            // _MatchSingleArg reads the subscripts of the result to bind type variables. Adding
            // twice is harmless in a set, while `count` grows for each hint entry that fits.
            return PySet_Add(matching_set, cls_details);
        }) < 0)
        return nullptr;
    return PyLong_FromLong(count);
}

PyObject *_CCallableSupport__FindIsInstanceMatches(_CCallableSupport *self,
                                                   PyObject *value_resolved,
                                                   PyObject *hint_resolved, PyObject *ctx) {
    // Both checks come before any class details are built, so a wrong argument fails without side
    // effects in the typing support.
    if (!PySet_Check(value_resolved)) return PyRt_RaiseExpected("set", value_resolved), nullptr;
    if (!PySet_Check(hint_resolved)) return PyRt_RaiseExpected("set", hint_resolved), nullptr;
    _CTypingGenericSupportImpl *typing = CallTyping(self);
    if (!typing) return nullptr;
    auto *tt = ImplTypingTable(typing);
    // The two sides are read differently: the hint's records are taken as classes, the value's as
    // instances whose classes are wanted. Comparing them needs the class details on both sides.
    PyRtRef hint_details(tt->GetClassDetailsSet(typing, hint_resolved, ctx));
    PyRtRef value_details(
        hint_details ? tt->GetClassDetailsSetForInstances(typing, value_resolved, ctx) : nullptr);
    PyRtRef out(value_details ? PySet_New(nullptr) : nullptr);
    if (!out) return nullptr;
    // Tries one class details object against all of the hint's and returns how many fitted. Since
    // a count is never negative, -1 is free to mean an error.
    auto offer = [&](PyObject *d) {
        PyObject *n = CallTable(self)->__AddMatchingDetails(self, d, hint_details.get(), out.get());
        if (!n) return -1L;
        long v = PyLong_AsLong(n);
        Py_DECREF(n);
        return v;
    };
    if (ForEachItem(value_details.get(), [&](PyObject *d) {
            long fits = offer(d);
            if (fits < 0) return -1;
            // When the value's own class fits, its bases are not tried, so the result holds the
            // most specific class and not also the ones it derives from.
            if (fits > 0) return 0;
            CClassDetails *cd = Details(d);
            if (!cd) return -1;
            if (cd->fAllBaseDetailsList == Py_None) return 0;
            // The base itself goes into the result. A value whose base list holds Iterable[int]
            // thus fits the hint Iterable with details that carry the subscripts [int], written
            // for the hint's class and not for the value's own.
            return ForEachItem(cd->fAllBaseDetailsList, [&](PyObject *base) {
                long base_fits = offer(base);
                return base_fits < 0 ? -1 : base_fits > 0 ? 1 : 0;
            });
        }) < 0)
        return nullptr;
    return out.release();
}

// ---------------------------------------------------------------------------
// Protocols of the stubs

namespace {

// Whether a class names the typing module's Protocol (or its older
// _Protocol) among its immediate bases, however the base is written
// (Protocol, Protocol[T], typing.Protocol[T], an alias): the base's class
// details are typing's own generic class of that name. 1, 0, or -1 with an
// error.
int IsProtocolClass(CClassDetails *cd) {
    if (!PyList_Check(cd->fImmediateBaseList)) return 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cd->fImmediateBaseList); ++i) {
        // Entries are pairs whose second item is the details of the base when they are known;
        // anything of another shape is passed over and not treated as an error.
        PyObject *pair = PyList_GET_ITEM(cd->fImmediateBaseList, i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) continue;
        PyObject *base = PyTuple_GET_ITEM(pair, 1);
        // Only typing's own generic classes carry the flag.
        if (!PyObject_TypeCheck(base, CClassDetails_Type) ||
            !reinterpret_cast<CClassDetails *>(base)->fIsGenericClass)
            continue;
        PyObject *scope = reinterpret_cast<CClassDetails *>(base)->fNoSubscriptsDefinedScopeName;
        if (!PyUnicode_Check(scope)) continue;
        PyObject *name, *index;
        if (SplitSuffixes(scope, &name, &index, nullptr) < 0) return -1;
        // The two split-off parts are owned from here on, so each way out of this round of the
        // loop releases them.
        PyRtRef hn(name), hi(index);
        if (PyUnicode_Check(name) && (PyUnicode_CompareWithASCIIString(name, "Protocol") == 0 ||
                                      PyUnicode_CompareWithASCIIString(name, "_Protocol") == 0))
            return 1;
    }
    return 0;
}

// The return hint of a def record that takes nothing but self, or None.
PyObject *SelfOnlyReturnHint(PyObject *def) {
    sd::CSingleResolvedInfo *s = CheckedSingle(def);
    if (!s) return nullptr;
    int is_def = s->vtab->IsDef(s);
    // A record that is no def answers None, while a failed test answers null; the caller skips the
    // first and stops on the second.
    if (is_def <= 0) return is_def < 0 ? nullptr : Py_NewRef(Py_None);
    const sd::OptUnpackDef opt = {1, Py_True, 0, 0};
    PyRtRef info(reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(s->ibytes, &opt)));
    if (!info) return nullptr;
    auto *di = reinterpret_cast<sd::CDefInfo *>(info.get());
    // Without a return hint there is nothing to bind, and without a first parameter there is no
    // self to take.
    if (!PyUnicode_Check(di->return_hint) || !PyList_Check(di->arg_info_list) ||
        PyList_GET_SIZE(di->arg_info_list) < 1)
        return Py_NewRef(Py_None);
    // Starts after self. An entry without a name does not count as a parameter; a named one does.
    // So `def __next__(self) -> T` gives T, and `def get(self, key) -> T` gives None.
    for (Py_ssize_t i = 1; i < PyList_GET_SIZE(di->arg_info_list); ++i) {
        PyObject *arg = PyList_GET_ITEM(di->arg_info_list, i);
        if (!PyObject_TypeCheck(arg, sd::CArgTextInfo_Type) ||
            reinterpret_cast<sd::CArgTextInfo *>(arg)->name != Py_None)
            return Py_NewRef(Py_None);
    }
    // Stripped because the caller uses the text as a dict key, where a stray space would miss.
    return PyObject_CallMethod(di->return_hint, "strip", nullptr);
}

// Whether a parameter's hint text is the type variable `name` itself or
// Type[name] (type[name]). 1, 0, or -1 with an exception set.
int HintIsTypeVarOrItsType(PyObject *hint, PyObject *name) {
    // For name T this accepts the texts T, Type[T] and type[T]; a hint that only contains the
    // variable, such as list[T], gives 0.
    PyRtRef text(PyUnicode_FromFormat("%U", name));
    int same = text ? PyObject_RichCompareBool(text.get(), hint, Py_EQ) : -1;
    return same != 0 ? same : HintIsTypeOf(hint, name);
}

// `*bindings` with the bindings of `own` that it lacks: a new dict when
// there are any, so that the match data's kept one stays the arguments'.
int WithSelfBindings(PyRtRef *bindings, PyObject *own) {
    // With nothing to add, `*bindings` goes on pointing to the same dict, which may be the one the
    // match data keeps; callers should treat it as read-only.
    if (PyDict_GET_SIZE(own) == 0) return 0;
    PyRtRef merged(PyDict_Copy(own));
    // The copy starts from `own` and the arguments' bindings are written over it, so the arguments
    // win. With own {T: A} and bindings {T: B, U: C} the result is {T: B, U: C}.
    if (!merged || PyDict_Update(merged.get(), bindings->get()) < 0) return -1;
    bindings->reset(merged.release());
    return 0;
}

// A bound method's first parameter hinted with a type variable of its
// return hint (self: T, or cls: type[T] for a class method) binds it to the
// instance of the class that defines the method, as the hint text read at
// the def's place: the stubs' alternative constructors (datetime.now(),
// date.today(), ...) and their methods returning self give that instance
// rather than nothing. A new dict, empty when the parameter binds nothing.
PyObject *SelfTypeVarBindings(_CCallableSupport *self, PyObject *overload, PyObject *names,
                              PyObject *ctx) {
    PyRtRef out(PyDict_New());
    PyRtRef bound(out ? Attr(overload, PYRT_NAME("bound_self_arg")) : nullptr);
    if (!bound) return nullptr;
    // An overload that was not reached through an instance or class has no bound argument, and the
    // empty dict tells the caller that nothing was bound. The same answer is given below for a
    // first parameter without a text hint.
    if (bound.get() == Py_None) return out.release();
    PyRtRef arg(Attr(bound.get(), PYRT_NAME("arg_info")));
    PyRtRef hint(arg ? Attr(arg.get(), PYRT_NAME("type_hint")) : nullptr);
    if (!hint) return nullptr;
    if (!PyUnicode_Check(hint.get())) return out.release();
    PyRtRef text(PyObject_CallMethod(hint.get(), "strip", nullptr));
    if (!text) return nullptr;
    PyRtRef target;
    // The hint text can equal only one variable or its Type form, so the first hit is the only
    // one; 1 ends the walk and -1 carries an error out.
    if (ForEachItem(names, [&](PyObject *name) {
            int is = HintIsTypeVarOrItsType(text.get(), name);
            if (is > 0) target.reset(Py_NewRef(name));
            return is;
        }) < 0)
        return nullptr;
    if (!target) return out.release();
    PyRtRef def(Attr(overload, PYRT_NAME("def_single")));
    sd::CSingleResolvedInfo *s = def ? CheckedSingle(def.get()) : nullptr;
    if (!s) return nullptr;
    // Only a method seen bound has the parameter taken off: its scope is its class's.
    if (!PyUnicode_Check(s->scope_name) || PyUnicode_GET_LENGTH(s->scope_name) == 0)
        return out.release();
    CInferenceCoreImpl *core = CallEngine(self);
    if (!core) return nullptr;
    // The def's scope name serves as the class name here, which is why an empty scope was turned
    // away just before. For a method of class C with `self: T`, the set holds one instance of C.
    PyRtRef inst(
        reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForInstance(s->loc, s->scope_name)));
    PyRtRef values(inst ? PySet_New(nullptr) : nullptr);
    if (!values || PySet_Add(values.get(), inst.get()) < 0) return nullptr;
    PyRtRef bytes(ImplTable(core)->base._TypeHintForResolved(&core->base, values.get(), s->loc,
                                                             s->scope_name, ctx, 0));
    // The hint text comes as bytes while the binding dicts hold str, so it is converted before it
    // is stored.
    PyRtRef str(bytes ? utf8text::AsStr(bytes.get(), nullptr) : nullptr);
    if (!str || PyDict_SetItem(out.get(), target.get(), str.get()) < 0) return nullptr;
    return out.release();
}

// An argument fits a protocol of the stubs (SupportsIter[T], SupportsNext[T])
// by its methods, not by its bases: a type variable of the hint that a
// protocol method taking only self returns is bound to what the argument's
// method of that name returns. 1 when a binding was made, 0 when none, -1
// on error.
int BindProtocolReturns(_CCallableSupport *self, PyObject *overload, PyObject *hint,
                        PyObject *names, PyObject *resolved, PyObject *hint_set, PyObject *bindings,
                        PyObject *ctx) {
    PyRtRef trailers(sd::SplitTrailers(hint));
    if (!trailers) return -1;
    // A subscripted hint splits into at least a name and a bracket part: SupportsNext[T] gives the
    // name and then [T]. A hint without subscripts has no variable to hand on.
    if (!PyList_Check(trailers.get()) || PyList_GET_SIZE(trailers.get()) < 2) return 0;
    PyObject *last = PyList_GET_ITEM(trailers.get(), PyList_GET_SIZE(trailers.get()) - 1);
    if (!PyUnicode_Check(last) || PyUnicode_GET_LENGTH(last) < 2 ||
        PyUnicode_READ_CHAR(last, 0) != '[')
        return 0;
    // The range 1 to length - 1 leaves out the brackets. For [K,V], five characters long, the
    // split works on positions 1 up to 4 and gives K and V; commas inside nested brackets do not
    // split.
    const sd::OptSplit split = {3, 1, PyUnicode_GET_LENGTH(last) - 1, 1};
    PyRtRef items(sd::NonNestedSplit(last, PYRT_NAME(","), &split));
    if (!items) return -1;
    _CTypingGenericSupportImpl *typing = CallTyping(self);
    CInferenceCoreImpl *core = typing ? CallEngine(self) : nullptr;
    sd::CLocationCache *lc = core ? CallLocCache(self) : nullptr;
    if (!lc) return -1;
    PyRtRef details(ImplTypingTable(typing)->GetClassDetailsSet(typing, hint_set, ctx));
    if (!details) return -1;
    // Only a hint that names exactly one class is handled, since the items are paired with the
    // type variables of that class.
    if (!PyList_Check(items.get()) || PySet_GET_SIZE(details.get()) != 1) return 0;
    PyRtRef list(PySequence_List(details.get()));
    if (!list) return -1;
    CClassDetails *cd = Details(PyList_GET_ITEM(list.get(), 0));
    if (!cd) return -1;
    int protocol = IsProtocolClass(cd);
    if (protocol <= 0) return protocol;
    sd::CSingleResolvedInfo *primary = CheckedSingle(cd->fPrimarySingle);
    if (!primary) return -1;
    int pyi = lc->Table()->IsPyiLocation(lc, primary->loc);
    if (pyi < 0) return -1;
    // A class read from a stub keeps its type variables in a list of its own. The list must come
    // from the same kind of file as the primary record, or the pairing by position below would be
    // wrong.
    PyObject *own = pyi ? cd->fPyiOrderedTypeVars : cd->fOrderedTypeVars;
    // Items and variables are paired by index, so differing lengths mean no pairing can be trusted
    // and nothing is bound.
    if (!PyList_Check(own) || PyList_GET_SIZE(own) != PyList_GET_SIZE(items.get())) return 0;
    // The protocol's own type variable -> the hint's type variable it stands for.
    PyRtRef wanted(PyDict_New());
    if (!wanted) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(own); ++i) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        // Only an item that is itself a type variable of the hint is wanted; int or list[T] is
        // passed over. For a protocol declared with _T_co and the hint SupportsIter[T], `wanted`
        // becomes {_T_co: T}.
        int named = PySequence_Contains(names, item);
        if (named < 0) return -1;
        if (named && PyDict_SetItem(wanted.get(), PyList_GET_ITEM(own, i), item) < 0) return -1;
    }
    if (PyDict_GET_SIZE(wanted.get()) == 0) return 0;
    const CInferenceCore_GetScopeRecord_opt ropt = {1, ctx, 0};
    PyRtRef record(ImplTable(core)->base.GetScopeRecord(&core->base, primary->loc,
                                                        cd->fDefinedScopeName, 0, &ropt));
    if (!record) return -1;
    if (!PyObject_TypeCheck(record.get(), sr::CScopeRecord_Type)) return 0;
    // The keys of this dict are taken as the names the protocol's body defines; the values are not
    // looked at.
    PyObject *equivs = reinterpret_cast<sr::CScopeRecord *>(record.get())->type_equivs;
    if (!PyDict_Check(equivs)) return 0;
    PyRtRef members(PyDict_Keys(equivs));
    // Sorted because order decides: once a variable is bound, later members leave it alone. If two
    // methods return the same variable, the first in name order that yields a type wins.
    if (!members || PyList_Sort(members.get()) < 0) return -1;
    PyRtRef where(DefPlace(overload));
    if (!where) return -1;
    int bound = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
        PyObject *member = PyList_GET_ITEM(members.get(), i);
        if (!PyUnicode_Check(member)) continue;
        PyRtRef part(PyUnicode_FromFormat(".%U", member));
        // First the member is looked up on the protocol itself, to learn what its def promises to
        // return; only then is the same name looked up on the argument.
        PyRtRef own_set(part ? PySet_New(nullptr) : nullptr);
        if (!own_set || PySet_Add(own_set.get(), cd->fPrimarySingle) < 0) return -1;
        PyRtRef defs(ImplTable(core)->_ResolveGetAttr(core, own_set.get(), part.get(), ctx));
        if (!defs) return -1;
        PyObject *target = nullptr;
        if (ForEachItem(defs.get(), [&](PyObject *def) {
                PyRtRef ret(SelfOnlyReturnHint(def));
                if (!ret) return -1;
                if (ret.get() == Py_None) return 0;
                // A borrowed pointer into `wanted`, valid because that dict lives, unchanged,
                // until the function returns. A return hint of _T_co gives T; one such as int
                // finds nothing and the next def is tried.
                target = PyDict_GetItemWithError(wanted.get(), ret.get());
                return target ? 1 : PyErr_Occurred() ? -1 : 0;
            }) < 0)
            return -1;
        if (!target) continue;
        int done = PyDict_Contains(bindings, target);
        if (done < 0) return -1;
        // A binding made by an earlier argument or member is left as it is.
        if (done) continue;
        // A copy is passed because `resolved` is the set the match data caches for this argument,
        // and the lookup must not be able to alter it.
        PyRtRef base(PySet_New(resolved));
        PyRtRef methods(base ? ImplTable(core)->_ResolveGetAttr(core, base.get(), part.get(), ctx)
                             : nullptr);
        if (!methods) return -1;
        // The argument has no such method. That does not reject it: other members may still bind,
        // and if none does the caller gets 0.
        if (PySet_GET_SIZE(methods.get()) == 0) continue;
        // Called with empty parentheses, which suits a method whose protocol def takes only self.
        // If the argument's __next__ returns an int, `values` holds an instance of int and T is
        // bound to its hint text.
        PyRtRef values(ImplTable(core)->_ResolveCall(core, methods.get(), PYRT_NAME("()"), ctx));
        if (!values) return -1;
        if (!PySet_Check(values.get()) || PySet_GET_SIZE(values.get()) == 0) continue;
        PyRtRef replaced(ImplTable(core)->_ReplaceTypingConstructs(core, values.get(), ctx));
        if (!replaced) return -1;
        // Reads `values` after the typing constructs in it were replaced in place. The text is
        // written for the place of the overload's def, where the binding will later be read.
        PyRtRef text(ImplTable(core)->base._TypeHintForResolved(
            &core->base, values.get(), PyTuple_GET_ITEM(where.get(), 0),
            PyTuple_GET_ITEM(where.get(), 1), ctx, 0));
        PyRtRef str(text ? utf8text::AsStr(text.get(), nullptr) : nullptr);
        if (!str || PyDict_SetItem(bindings, target, str.get()) < 0) return -1;
        bound = 1;
    }
    return bound;
}

}  // namespace

// ---------------------------------------------------------------------------
// One argument against one parameter

PyObject *_CCallableSupport__MatchSingleArg(_CCallableSupport *self, PyObject *invoke_arg,
                                            PyObject *overload, PyObject *overload_arg,
                                            PyObject *match_data, int mismatch_type_ok,
                                            PyObject *new_typevar_bindings,
                                            const _CCallableSupport__MatchSingleArg_opt *opt) {
    PyObject *ctx = opt && opt->n > 0 ? opt->ctx : Py_None;
    PyRtRef info(Attr(overload_arg, PYRT_NAME("arg_info")));
    if (!info) return nullptr;
    if (!PyObject_TypeCheck(info.get(), sd::CArgTextInfo_Type))
        return PyRt_RaiseCannotConvert(info.get(), sd::CArgTextInfo_Type), nullptr;
    PyObject *hint = reinterpret_cast<sd::CArgTextInfo *>(info.get())->type_hint;
    // A parameter without a hint takes anything, but that is no evidence for the overload either,
    // hence undetermined and not a match.
    if (hint == Py_None) return Verdict(0);
    PyRtRef literals(Attr(overload_arg, PYRT_NAME("literal_values")));
    if (!literals) return nullptr;
    if (literals.get() != Py_None) {
        PyRtRef values(CallTable(self)->_GetInvokeArgValueList(self, invoke_arg, match_data, ctx));
        if (!values) return nullptr;
        Py_ssize_t n = PyObject_Length(values.get());
        if (n < 0) return nullptr;
        // No known value (a starred argument, or nothing the finder could evaluate) leaves the
        // question open and must not count against the overload.
        if (n == 0) return Verdict(0);
        int allowed = 0;
        if (ForEachItem(values.get(), [&](PyObject *v) {
                // One allowed value is enough: possible values "r" and "x" against the literals
                // "r" and "rb" give 1. Only when none of the known values is allowed is it a
                // mismatch.
                int in = PySequence_Contains(literals.get(), v);
                if (in > 0) allowed = 1;
                return in;
            }) < 0)
            return nullptr;
        return Verdict(allowed ? 1 : -1);
    }
    PyRtRef hint_resolved(Attr(overload_arg, PYRT_NAME("hint_resolved")));
    PyRtRef typevars(hint_resolved ? Attr(overload_arg, PYRT_NAME("typevar_names")) : nullptr);
    PyRtRef slice_attr(typevars ? Attr(overload_arg, PYRT_NAME("is_slice")) : nullptr);
    if (!slice_attr) return nullptr;
    int param_slice = PyObject_IsTrue(slice_attr.get());
    Py_ssize_t hint_count =
        hint_resolved.get() == Py_None ? 0 : PyObject_Length(hint_resolved.get());
    if (param_slice < 0 || hint_count < 0) return nullptr;
    // Nothing is known about the hint, so the answer is given before the argument is resolved,
    // which may be costly.
    if (hint_count == 0 && typevars.get() == Py_None) return Verdict(0);
    PyRtRef resolved(CallTable(self)->_ResolveInvokeArg(self, invoke_arg, match_data, ctx));
    if (!resolved) return nullptr;
    if (!PySet_Check(resolved.get())) return PyRt_RaiseExpected("set", resolved.get()), nullptr;
    // An argument that resolves to nothing is normally undetermined. Against a slice parameter it
    // is a mismatch, so an unknown index does not pick the overload that takes slices.
    if (PySet_GET_SIZE(resolved.get()) == 0) return Verdict(param_slice ? -1 : 0);
    if (!PyDict_Check(new_typevar_bindings))
        return PyRt_RaiseExpected("dict", new_typevar_bindings), nullptr;
    // An unresolved hint becomes an empty set, so the steps below need no None case; such a hint
    // gets here only when it has type variables.
    PyRtRef hint_set(hint_resolved.get() == Py_None ? PySet_New(nullptr)
                                                    : Py_NewRef(hint_resolved.get()));
    if (!hint_set) return nullptr;
    if (typevars.get() != Py_None) {
        PyRtRef names(PySequence_List(typevars.get()));
        if (!names) return nullptr;
        Py_ssize_t count = PyList_GET_SIZE(names.get());
        if (count == 1) {
            PyObject *name = PyList_GET_ITEM(names.get(), 0);
            // Bare means that the whole hint is the variable. This separates a parameter `x: T`
            // from `x: list[T]`, which has the same single name but must be bound through
            // subscripts.
            int bare = PyObject_RichCompareBool(name, hint, Py_EQ);
            if (bare < 0) return nullptr;
            // Type[T] binds T to the instances of the classes passed; a
            // bare T given only classes binds to the type of those classes,
            // which the hint text of the set itself cannot name.
            int of_classes = bare ? OnlyClassesForHint(resolved.get()) : 0;
            if (of_classes < 0) return nullptr;
            // Three cases. For T given the value 3, the set itself is used and T becomes int. For
            // T given the class int, its instance is used and the text is wrapped later to
            // Type[int]. For Type[T] given the class int, T becomes int.
            PyRtRef instances(bare && !of_classes ? Py_NewRef(resolved.get())
                              : bare              ? InstancesOfClasses(resolved.get())
                                                  : InstancesIfTypeOf(name, hint, resolved.get()));
            if (!instances) return nullptr;
            // None means the hint is neither T nor Type[T], or that no class was passed to
            // Type[T]; the general match by subscripts follows.
            if (instances.get() != Py_None) {
                CInferenceCoreImpl *core = CallEngine(self);
                PyRtRef where(core ? DefPlace(overload) : nullptr);
                if (!where) return nullptr;
                PyRtRef text(ImplTable(core)->base._TypeHintForResolved(
                    &core->base, instances.get(), PyTuple_GET_ITEM(where.get(), 0),
                    PyTuple_GET_ITEM(where.get(), 1), ctx, 0));
                if (text && of_classes) text.reset(TypeOfHint(text.get()));
                PyRtRef str(text ? utf8text::AsStr(text.get(), nullptr) : nullptr);
                // Stored without a look at what is there: when two parameters share a variable,
                // the text of the later one stays.
                if (!str || PyDict_SetItem(new_typevar_bindings, PyList_GET_ITEM(names.get(), 0),
                                           str.get()) < 0)
                    return nullptr;
                // A variable taken as a whole accepts whatever was passed, so binding it is
                // already a match and no class comparison is made.
                return Verdict(1);
            }
        }
        PyRtRef fits(
            CallTable(self)->_FindIsInstanceMatches(self, resolved.get(), hint_set.get(), ctx));
        PyRtRef order(fits ? PyList_New(0) : nullptr);
        if (!order) return nullptr;
        // Fitting classes in the order of their primary records, so that the
        // bindings never depend on the hash seed.
        Py_ssize_t i = 0;
        if (ForEachItem(fits.get(),
                        [&](PyObject *d) {
                            CClassDetails *cd = Details(d);
                            PyRtRef index(cd ? PyLong_FromSsize_t(i++) : nullptr);
                            // The running index comes before the details in the row, so that two
                            // equal primary records are settled by the index and the sort never
                            // has to compare details objects.
                            PyRtRef row(index ? PyTuple_Pack(3, cd->fPrimarySingle, index.get(), d)
                                              : nullptr);
                            return row ? PyList_Append(order.get(), row.get()) : -1;
                        }) < 0 ||
            PyList_Sort(order.get()) < 0)
            return nullptr;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(order.get()); ++k) {
            CClassDetails *cd = Details(PyTuple_GET_ITEM(PyList_GET_ITEM(order.get(), k), 2));
            PyObject *subs = cd->fSubscripts;
            if (!PyUnicode_Check(subs) || PyUnicode_GET_LENGTH(subs) == 0) continue;
            // The outer brackets are left out of the split. Subscripts [int,str] with the names K
            // and V give the pieces int and str, bound as K to int and V to str.
            const sd::OptSplit split = {3, 1, PyUnicode_GET_LENGTH(subs) - 1, 1};
            PyRtRef pieces(sd::NonNestedSplit(subs, PYRT_NAME(","), &split));
            if (!pieces) return nullptr;
            // A fitting class whose number of subscripts differs from the number of variables
            // cannot be paired by position, so the next one is tried.
            if (!PyList_Check(pieces.get()) || PyList_GET_SIZE(pieces.get()) != count) continue;
            for (Py_ssize_t j = 0; j < count; ++j)
                if (PyDict_SetItem(new_typevar_bindings, PyList_GET_ITEM(names.get(), j),
                                   PyList_GET_ITEM(pieces.get(), j)) < 0)
                    return nullptr;
            return Verdict(1);
        }
        // Reached when no fitting class supplied the subscripts, as for a class that satisfies a
        // protocol without deriving from it.
        int bound = BindProtocolReturns(self, overload, hint, names.get(), resolved.get(),
                                        hint_set.get(), new_typevar_bindings, ctx);
        if (bound < 0) return nullptr;
        // A hint with type variables needs a binding to count as a match; without one the verdict
        // is a mismatch whatever `mismatch_type_ok` says.
        return Verdict(bound ? 1 : -1);
    }
    PyRtRef fits(
        CallTable(self)->_FindIsInstanceMatches(self, resolved.get(), hint_set.get(), ctx));
    if (!fits) return nullptr;
    Py_ssize_t fit_count = PyObject_Length(fits.get());
    if (fit_count < 0) return nullptr;
    if (fit_count > 0) return Verdict(1);
    // Asked only after the class match failed, to decide how hard that failure is.
    int arg_slice = CallTable(self)->_AnyBuiltinSliceInResolved(self, resolved.get(), 0, 1);
    if (arg_slice < 0) return nullptr;
    // With `mismatch_type_ok` a failed class match is softened to undetermined, because the
    // inferred types may be incomplete. It stays a mismatch when just one side is a slice: that
    // keeps x[1:2] away from an overload that takes an int index.
    return Verdict(mismatch_type_ok && param_slice == arg_slice ? 0 : -1);
}

// ---------------------------------------------------------------------------
// Argument lists against overloads

PyObject *_CCallableSupport__ArgListMatchOverload(_CCallableSupport *self, PyObject *overload,
                                                  PyObject *match_data, int mismatch_type_ok,
                                                  PyObject *new_typevar_bindings, PyObject *ctx) {
    _CCallableMatchData *md = MatchData(match_data);
    if (!md) return nullptr;
    Py_ssize_t positional = 0;
    Py_ssize_t count = ArgCount(md, &positional);
    // Arguments that could not be parsed are unknown: nothing is decided.
    if (count < 0) return Verdict(0);
    Py_ssize_t max_count = SizeAttr(overload, PYRT_NAME("max_arg_count"));
    if (max_count == -1 && PyErr_Occurred()) return nullptr;
    // An overload without parameters needs no pairing; with one positional argument or more it is
    // a mismatch.
    if (max_count == 0) return Verdict(positional == 0 ? 1 : -1);
    PyRtRef params(Attr(overload, PYRT_NAME("all_arg_list")));
    PyRtRef seq(params ? PySequence_Fast(params.get(), "all_arg_list must be a list") : nullptr);
    if (!seq) return nullptr;
    // References are held to both containers, because matching an argument runs other code while
    // the loop still reads from them.
    PyRtRef args(Py_NewRef(md->invoke_arg_list)), kw(Py_NewRef(md->invoke_kw_dict));
    bool mismatch = false, undetermined = false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject *param = PySequence_Fast_GET_ITEM(seq.get(), i);
        PyRtRef info(Attr(param, PYRT_NAME("arg_info")));
        if (!info) return nullptr;
        if (!PyObject_TypeCheck(info.get(), sd::CArgTextInfo_Type))
            return PyRt_RaiseCannotConvert(info.get(), sd::CArgTextInfo_Type), nullptr;
        auto *p = reinterpret_cast<sd::CArgTextInfo *>(info.get());
        int kw_only = PyObject_IsTrue(p->kw_only), pos_only = PyObject_IsTrue(p->pos_only);
        Py_ssize_t at = PyLong_AsSsize_t(p->pos_index);
        if (kw_only < 0 || pos_only < 0 || (at == -1 && PyErr_Occurred())) return nullptr;
        PyObject *arg = nullptr;
        // Position comes first, then the name. In f(1, b=2) the parameter at index 0 takes the
        // list's first entry; the one at index 1 lies past the end of the list and is found in the
        // dict under b.
        if (!kw_only && at >= 0 && at < PyList_GET_SIZE(args.get())) {
            arg = PyList_GET_ITEM(args.get(), at);
        } else if (!pos_only && p->name != Py_None) {
            arg = PyDict_GetItemWithError(kw.get(), p->name);
            if (!arg && PyErr_Occurred()) return nullptr;
        }
        if (!arg) {
            // A parameter left without an argument is harmless if it has a default. If it has none
            // the verdict drops to undetermined and not to a mismatch, so the overload stays
            // available as a second choice.
            if (p->value == Py_None) undetermined = true;
            continue;
        }
        // `arg` is borrowed from the list or dict, so a reference is kept while the match runs.
        PyRtRef hold(Py_NewRef(arg));
        const _CCallableSupport__MatchSingleArg_opt mo = {1, ctx};
        int v = AsVerdict(CallTable(self)->_MatchSingleArg(
            self, arg, overload, param, match_data, mismatch_type_ok, new_typevar_bindings, &mo));
        if (v < -1) return nullptr;
        // The loop goes on after a mismatch, so that the remaining parameters still bind their
        // type variables; BindingsFor uses those bindings whatever the verdict.
        if (v < 0) mismatch = true;
        if (v == 0) undetermined = true;
    }
    // A mismatch outweighs an undetermined argument, which outweighs a match: 1, 0, 1 gives 0, and
    // 1, 0, -1 gives -1. An overload whose parameters all kept their defaults gives 1.
    return Verdict(mismatch ? -1 : undetermined ? 0 : 1);
}

PyObject *_CCallableSupport__FindMatchingTwoPlusOverloads(_CCallableSupport *self,
                                                          PyObject *overload_group,
                                                          PyObject *trailer, int for_return_value,
                                                          PyObject *ctx) {
    PyRtRef md(CallTable(self)->_ParseInvokeArgs(self, trailer, Py_None, ctx));
    if (!md) return nullptr;
    _CCallableMatchData *m = MatchData(md.get());
    PyRtRef all(m ? Attr(overload_group, PYRT_NAME("overload_list")) : nullptr);
    PyRtRef overloads(all ? PySequence_List(all.get()) : nullptr);
    if (!overloads) return nullptr;
    Py_ssize_t positional = 0;
    Py_ssize_t count = ArgCount(m, &positional);
    PyRtRef fitting(PyList_New(0));
    if (!fitting) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(overloads.get()); ++i) {
        PyObject *ov = PyList_GET_ITEM(overloads.get(), i);
        // With arguments that could not be parsed every overload fits the count.
        if (count >= 0) {
            Py_ssize_t lo = SizeAttr(ov, PYRT_NAME("min_arg_count"));
            // The second attribute is read only if the first raised nothing, since Python code
            // should not be run with an exception pending. One check afterwards then covers both.
            Py_ssize_t hi =
                lo == -1 && PyErr_Occurred() ? -1 : SizeAttr(ov, PYRT_NAME("max_arg_count"));
            if (PyErr_Occurred()) return nullptr;
            // With a minimum of 1 and a maximum of 2, a call with three arguments skips the
            // overload before its types are looked at.
            if (count < lo || count > hi) continue;
        }
        if (PyList_Append(fitting.get(), ov) < 0) return nullptr;
    }
    // The match data goes back along with the list, so that the caller can use the parsed
    // arguments and the bindings kept in it without matching again.
    auto answer = [&](PyObject *list) { return PyTuple_Pack(2, list, md.get()); };
    Py_ssize_t nfit = PyList_GET_SIZE(fitting.get());
    // When a return value is wanted, an answer that is too wide is preferred to none: if no
    // overload takes this number of arguments, all of them stay candidates.
    if (for_return_value && nfit == 0) return answer(overloads.get());
    // A single fit by count is taken without a type match, so no bindings are kept for it and
    // BindingsFor makes them if they are needed.
    if (for_return_value && nfit == 1) return answer(fitting.get());
    PyRtRef exact(PyList_New(0)), undetermined(PyList_New(0));
    if (!exact || !undetermined) return nullptr;
    for (Py_ssize_t i = 0; i < nfit; ++i) {
        PyObject *ov = PyList_GET_ITEM(fitting.get(), i);
        PyRtRef bindings(PyDict_New());
        if (!bindings) return nullptr;
        int v = AsVerdict(
            CallTable(self)->_ArgListMatchOverload(self, ov, md.get(), 1, bindings.get(), ctx));
        // Kept for each overload tried, mismatches included, before the verdict is used. Later
        // steps find the dict by the overload and need not match the arguments again.
        if (v < -1 || PyDict_SetItem(m->typevar_bindings_for_overload, ov, bindings.get()) < 0)
            return nullptr;
        if (v > 0 && PyList_Append(exact.get(), ov) < 0) return nullptr;
        if (v == 0 && PyList_Append(undetermined.get(), ov) < 0) return nullptr;
    }
    // Without `for_return_value` only exact matches count, and the list may be empty. With it, the
    // order of preference is exact, then undetermined, then the whole group.
    if (!for_return_value || PyList_GET_SIZE(exact.get()) > 0) return answer(exact.get());
    if (PyList_GET_SIZE(undetermined.get()) > 0) return answer(undetermined.get());
    return answer(overloads.get());
}

PyObject *_CCallableSupport__FindMatchingFromOverloadGroup(_CCallableSupport *self,
                                                           PyObject *overload_group,
                                                           PyObject *trailer, int for_return_value,
                                                           PyObject *ctx) {
    PyRtRef all(Attr(overload_group, PYRT_NAME("overload_list")));
    PyRtRef overloads(all ? PySequence_List(all.get()) : nullptr);
    PyRtRef out(overloads ? PyList_New(0) : nullptr);
    if (!out) return nullptr;
    if (PyList_GET_SIZE(overloads.get()) == 0) return out.release();
    PyRtRef md(Py_NewRef(Py_None)), candidates;
    // A lone overload is taken as it is when a return value is wanted; its arguments are not even
    // parsed unless type variables call for it, and `md` stays None till then. In the strict mode
    // it has to pass the match like any other.
    if (PyList_GET_SIZE(overloads.get()) == 1 && for_return_value) {
        candidates.reset(Py_NewRef(overloads.get()));
    } else {
        PyRtRef pair(CallTable(self)->_FindMatchingTwoPlusOverloads(self, overload_group, trailer,
                                                                    for_return_value, ctx));
        if (!pair) return nullptr;
        if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2)
            return PyRt_RaiseExpected("tuple", pair.get()), nullptr;
        candidates.reset(PySequence_List(PyTuple_GET_ITEM(pair.get(), 0)));
        md.reset(Py_NewRef(PyTuple_GET_ITEM(pair.get(), 1)));
        if (!candidates) return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(candidates.get()); ++i) {
        PyObject *ov = PyList_GET_ITEM(candidates.get(), i);
        PyRtRef def(Attr(ov, PYRT_NAME("def_single")));
        // What has to be bound depends on the use: for a return value only the variables its hint
        // mentions matter, otherwise all those of the parameters.
        PyRtRef relevant(def ? Attr(ov, for_return_value ? PYRT_NAME("typevar_names_in_return_hint")
                                                         : PYRT_NAME("all_arg_typevar_names"))
                             : nullptr);
        if (!relevant) return nullptr;
        // No type variables to fill in, so the def record goes out unchanged.
        if (relevant.get() == Py_None) {
            if (PyList_Append(out.get(), def.get()) < 0) return nullptr;
            continue;
        }
        PyRtRef own;
        if (for_return_value) {
            own.reset(SelfTypeVarBindings(self, ov, relevant.get(), ctx));
            PyRtRef params(own ? Attr(ov, PYRT_NAME("all_arg_typevar_names")) : nullptr);
            if (!params) return nullptr;
            // Tells whether an ordinary parameter mentions a variable of the return hint. If not,
            // matching the arguments could bind nothing useful and the parsing is skipped.
            int shared = 0;
            if (params.get() != Py_None && ForEachItem(relevant.get(), [&](PyObject *name) {
                                               int in = PySequence_Contains(params.get(), name);
                                               if (in > 0) shared = 1;
                                               return in;
                                           }) < 0)
                return nullptr;
            if (!shared) {
                // No parameter but the bound one can bind a return-hint type variable.
                PyRtRef special(PyDict_GET_SIZE(own.get()) != 0
                                    ? SpecializeDef(self, def.get(), own.get())
                                    : Py_NewRef(def.get()));
                if (!special || PyList_Append(out.get(), special.get()) < 0) return nullptr;
                continue;
            }
        }
        // The match data made so far is passed in, None on the first need, and the result is kept
        // for the candidates that follow.
        md.reset(CallTable(self)->_ParseInvokeArgs(self, trailer, md.get(), ctx));
        PyRtRef bindings(md ? BindingsFor(self, ov, md.get(), ctx) : nullptr);
        // `own` is set only when a return value is wanted; in the other mode the arguments'
        // bindings stand alone.
        if (!bindings || (own && WithSelfBindings(&bindings, own.get()) < 0)) return nullptr;
        int all_bound = AllBound(relevant.get(), bindings.get());
        if (all_bound < 0) return nullptr;
        // With a variable left unbound the overload is dropped in the strict mode. For a return
        // value it is still specialised with what is known, so a partly known result is kept.
        if (!all_bound && !for_return_value) continue;
        PyRtRef special(SpecializeDef(self, def.get(), bindings.get()));
        if (!special || PyList_Append(out.get(), special.get()) < 0) return nullptr;
    }
    return out.release();
}

// The instances among `values` of the class specialised (its own name
// followed by subscripts), a new set; None when there are none.
PyObject *OwnSpecialisations(CClassDetails *cd, PyObject *values) {
    PyObject *bare = cd->fNoSubscriptsDefinedScopeName;
    if (!PyUnicode_Check(bare)) return PyRt_RaiseExpected("str", bare), nullptr;
    Py_ssize_t bare_len = PyUnicode_GET_LENGTH(bare);
    PyRtRef out(PySet_New(nullptr));
    if (!out || ForEachItem(values, [&](PyObject *x) {
                    sd::CSingleResolvedInfo *r = CheckedSingle(x);
                    if (!r) return -1;
                    int is_inst = r->vtab->IsInstance(r);
                    if (is_inst <= 0) return is_inst;
                    PyRtRef name(r->vtab->GetClassNameOfInstance(r));
                    if (!name) return -1;
                    // The length is tested before the character is read, as the index would
                    // otherwise lie past the end. For the bare name zip, zip[int] has its bracket
                    // at index 3 and goes on; zip and zipper are left out.
                    if (!PyUnicode_Check(name.get()) ||
                        PyUnicode_GET_LENGTH(name.get()) <= bare_len ||
                        PyUnicode_READ_CHAR(name.get(), bare_len) != '[')
                        return 0;
                    // Direction -1 asks for a match at the start of the string, so this confirms
                    // that the text before the bracket is the class's own name.
                    int own = PyUnicode_Tailmatch(name.get(), bare, 0, bare_len, -1);
                    if (own < 0) return -1;
                    return own ? PySet_Add(out.get(), x) : 0;
                }) < 0)
        return nullptr;
    if (PySet_GET_SIZE(out.get()) == 0) Py_RETURN_NONE;
    return out.release();
}

// Whether a class record may name a generic class: one whose written bases
// subscript none (`class K:`, `class E(Exception)`) has no type variables
// of its own, and its details, which every call would otherwise build and
// keep in the cache, are not needed. A record without a base list (made by
// the engine, not read from a class statement) may. 1, 0, or -1.
int MayBeGenericClass(PyObject *cls_single) {
    sd::CSingleResolvedInfo *s = CheckedSingle(cls_single);
    PyRtRef parts(s ? sd::UnpackClassInfo(s->ibytes) : nullptr);
    if (!parts) return -1;
    if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 4)
        return PyRt_RaiseExpected("tuple", parts.get()), -1;
    // The fourth part of the unpacked record is the text of the bases as written in the class
    // statement.
    PyObject *bases = PyTuple_GET_ITEM(parts.get(), 3);
    if (!PyUnicode_Check(bases)) return PyRt_RaiseExpected("str", bases), -1;
    Py_ssize_t n = PyUnicode_GET_LENGTH(bases);
    if (n == 0) return 1;
    // The search gives -1 when there is no bracket and -2 on an error, so the two are told apart
    // below. Generic[T] has it at index 7 and gives 1; Exception has none and gives 0.
    Py_ssize_t at = PyUnicode_FindChar(bases, '[', 0, n, 1);
    return at == -2 ? -1 : at >= 0;
}

// A call of an unspecialised generic class whose constructor takes the
// class's type variables from the call's arguments (list(xs),
// enumerate(xs), zip(a, b)): a new set of the instance of the class
// specialised as the first fitting __init__ or __new__ overload binds all
// of them, or as such a __new__ returns it; None when the class is no such
// class or no overload does either.
PyObject *ConstructorSpecialisedInstances(_CCallableSupport *self, PyObject *cls_single,
                                          PyObject *trailer, PyObject *ctx) {
    _CTypingGenericSupportImpl *typing = CallTyping(self);
    CInferenceCoreImpl *core = typing ? CallEngine(self) : nullptr;
    sd::CLocationCache *lc = core ? CallLocCache(self) : nullptr;
    PyRtRef one(lc ? PySet_New(nullptr) : nullptr);
    if (!one || PySet_Add(one.get(), cls_single) < 0) return nullptr;
    // Asked before the class details are requested, so that a call of a plain class ends here at
    // little cost.
    int maybe = MayBeGenericClass(cls_single);
    if (maybe <= 0) return maybe < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef details(ImplTypingTable(typing)->GetClassDetailsSet(typing, one.get(), ctx));
    if (!details) return nullptr;
    if (!PyAnySet_Check(details.get()) || PySet_GET_SIZE(details.get()) != 1) Py_RETURN_NONE;
    PyRtRef listed(PySequence_List(details.get()));
    CClassDetails *cd = listed ? Details(PyList_GET_ITEM(listed.get(), 0)) : nullptr;
    if (!cd) return nullptr;
    // A class that already carries subscripts is settled, and a class that is not generic has
    // nothing to take from the arguments.
    if (!cd->fIsGenericSubClass || cd->fSubscripts != Py_None) Py_RETURN_NONE;
    sd::CSingleResolvedInfo *primary = CheckedSingle(cd->fPrimarySingle);
    if (!primary) return nullptr;
    int pyi = lc->Table()->IsPyiLocation(lc, primary->loc);
    if (pyi < 0) return nullptr;
    // The order of this list matters: it is the order in which the subscripts are written further
    // down.
    PyRtRef own(Py_NewRef(pyi ? cd->fPyiOrderedTypeVars : cd->fOrderedTypeVars));
    if (!PyList_Check(own.get()) || PyList_GET_SIZE(own.get()) == 0) Py_RETURN_NONE;
    const CInferenceCoreImpl_GetDefsInvokedWhenCalled_opt gopt = {2, 0, ctx};
    // Gives the defs that a call of the class runs; only the keys are used. They are grouped into
    // overloads next, since __init__ and __new__ may each have several.
    PyRtRef invoked(CInferenceCoreImpl_GetDefsInvokedWhenCalled(core, one.get(), &gopt));
    PyRtRef defs(invoked ? PyDict_Keys(invoked.get()) : nullptr);
    PyRtRef def_set(defs ? PySet_New(defs.get()) : nullptr);
    if (!def_set) return nullptr;
    if (PySet_GET_SIZE(def_set.get()) == 0) Py_RETURN_NONE;
    PyRtRef groups(CallTable(self)->FindOverloadGroups(self, def_set.get(), ctx));
    if (!groups) return nullptr;
    // The first fitting overload that binds the class's type variables
    // gives its subscripts; one whose return hint names the class
    // specialised (zip's __new__ -> zip[tuple[_T1, _T2]]) gives that.
    PyRtRef subscripts, returned;
    // Returns 1 when an answer was found, 0 to go on with the next overload, -1 on error. `md` is
    // taken by reference, so the arguments parsed for one overload serve the next in the group.
    auto try_overload = [&](PyObject *ov, PyRtRef &md) {
        md.reset(CallTable(self)->_ParseInvokeArgs(self, trailer, md.get(), ctx));
        PyRtRef bindings(md ? BindingsFor(self, ov, md.get(), ctx) : nullptr);
        if (!bindings) return -1;
        int all = AllBound(own.get(), bindings.get());
        if (all < 0) return -1;
        if (all) {
            PyRtRef items(PyList_New(0));
            if (!items) return -1;
            // Walks the class's own list and not the dict, whose order is that of the parameters.
            // For variables K, V bound to str and int the result is [str,int], whichever argument
            // came first.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(own.get()); ++i) {
                PyObject *text =
                    PyDict_GetItemWithError(bindings.get(), PyList_GET_ITEM(own.get(), i));
                if (!text || PyList_Append(items.get(), text) < 0) return -1;
            }
            PyRtRef joined(PyUnicode_Join(PYRT_NAME(","), items.get()));
            subscripts.reset(joined ? PyUnicode_FromFormat("[%U]", joined.get()) : nullptr);
            return subscripts ? 1 : -1;
        }
        // The return hint's variables may stand nested (zip[tuple[_T1, _T2]]),
        // where the overload's own list of them does not look.
        if (PyDict_GET_SIZE(bindings.get()) == 0) return 0;
        PyRtRef def(Attr(ov, PYRT_NAME("def_single")));
        PyRtRef special(def ? SpecializeDef(self, def.get(), bindings.get()) : nullptr);
        // Resolves the call with the specialised def, and the values are then searched for an
        // instance of this class with subscripts.
        PyRtRef values(
            special ? CInferenceCoreImpl__ResolveSingleCallable(core, special.get(), trailer, ctx)
                    : nullptr);
        if (!values) return -1;
        if (!PyAnySet_Check(values.get())) return 0;
        // This may hold None, which means that the overload returned no specialised instance; the
        // search goes on, and the test after the loop has to check for it.
        returned.reset(OwnSpecialisations(cd, values.get()));
        if (!returned) return -1;
        return returned.get() != Py_None ? 1 : 0;
    };
    int rc = ForEachItem(groups.get(), [&](PyObject *group) {
        PyRtRef overloads(Attr(group, PYRT_NAME("overload_list")));
        PyRtRef listed_ov(overloads ? PySequence_List(overloads.get()) : nullptr);
        if (!listed_ov) return -1;
        PyRtRef md(Py_NewRef(Py_None)), candidates;
        // A single overload needs no choice. Otherwise the match by count and type narrows the
        // group, and its match data brings the bindings along.
        if (PyList_GET_SIZE(listed_ov.get()) == 1) {
            candidates.reset(Py_NewRef(listed_ov.get()));
        } else {
            PyRtRef pair(
                CallTable(self)->_FindMatchingTwoPlusOverloads(self, group, trailer, 1, ctx));
            if (!pair) return -1;
            if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2)
                return PyRt_RaiseExpected("tuple", pair.get());
            candidates.reset(PySequence_List(PyTuple_GET_ITEM(pair.get(), 0)));
            md.reset(Py_NewRef(PyTuple_GET_ITEM(pair.get(), 1)));
            if (!candidates) return -1;
        }
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(candidates.get()); ++i) {
            int done = try_overload(PyList_GET_ITEM(candidates.get(), i), md);
            // A success or an error ends the candidates and, through the group callback, the
            // groups too; so the first group that answers decides.
            if (done != 0) return done;
        }
        return 0;
    });
    if (rc < 0) return nullptr;
    // An instance taken from a return value is already complete and is handed out directly;
    // subscripts still have to be applied to the class.
    if (returned && returned.get() != Py_None) return returned.release();
    if (!subscripts) Py_RETURN_NONE;
    PyRtRef special(
        PyObject_CallMethod(reinterpret_cast<PyObject *>(cd), "Specialize", "O", subscripts.get()));
    if (!special) return nullptr;
    // Specialize may decline with None, which is passed on as "no specialisation" and is no error.
    if (special.get() == Py_None) return special.release();
    PyRtRef classes(PySet_New(nullptr));
    if (!classes || PySet_Add(classes.get(), special.get()) < 0) return nullptr;
    // Turns the specialised class record into the instance that a constructor call yields.
    return InstancesOfClasses(classes.get());
}

PyObject *_CCallableSupport_FindMatchingCallables(_CCallableSupport *self, PyObject *callables,
                                                  PyObject *trailer, int mismatch_type_ok,
                                                  PyObject *ctx) {
    PyRtRef out(PySet_New(nullptr));
    if (!out) return nullptr;
    if (ForEachItem(callables, [&](PyObject *x) {
            Single *s = CheckedSingle(x);
            if (!s) return -1;
            int cls = s->vtab->IsClass(s);
            // Classes go into the result as they are; only the other callables are subject to
            // overload matching below.
            return cls <= 0 ? cls : PySet_Add(out.get(), x);
        }) < 0)
        return nullptr;
    PyRtRef groups(CallTable(self)->FindOverloadGroups(self, callables, ctx));
    if (!groups) return nullptr;
    if (ForEachItem(groups.get(), [&](PyObject *group) {
            // Tolerance for mismatched types is the group matcher's return-value mode: it falls
            // back to weaker candidates and specialises by the return hint. Without it only exact
            // matches with all variables bound come back.
            PyRtRef defs(CallTable(self)->_FindMatchingFromOverloadGroup(
                self, group, trailer, mismatch_type_ok ? 1 : 0, ctx));
            // The result is a set, so a def delivered by more than one group appears once.
            return defs ? _PySet_Update(out.get(), defs.get()) : -1;
        }) < 0)
        return nullptr;
    return out.release();
}

PyObject *_CCallableSupport__SpecializeDefsIfNeeded(_CCallableSupport *self,
                                                    PyObject *overload_list, PyObject *trailer,
                                                    PyObject *match_data, PyObject *ctx) {
    PyRtRef out(PyList_New(0));
    // A local reference, replaced when the arguments are first parsed for a generic overload. The
    // caller's `match_data` variable is not updated, even if it was None.
    PyRtRef md(Py_NewRef(match_data));
    if (!out) return nullptr;
    if (ForEachItem(overload_list, [&](PyObject *ov) {
            PyRtRef def(Attr(ov, PYRT_NAME("def_single")));
            PyRtRef names(def ? Attr(ov, PYRT_NAME("typevar_names_in_return_hint")) : nullptr);
            if (!names) return -1;
            // A return hint without type variables needs no bindings, so the def is kept as it is
            // and nothing is parsed for it.
            if (names.get() == Py_None) return PyList_Append(out.get(), def.get());
            md.reset(CallTable(self)->_ParseInvokeArgs(self, trailer, md.get(), ctx));
            PyRtRef bindings(md ? BindingsFor(self, ov, md.get(), ctx) : nullptr);
            // Bindings from the bound first argument are added after those of the call's arguments
            // and fill only the gaps.
            PyRtRef own(bindings ? SelfTypeVarBindings(self, ov, names.get(), ctx) : nullptr);
            if (!own || WithSelfBindings(&bindings, own.get()) < 0) return -1;
            if (PyDict_GET_SIZE(bindings.get()) == 0) return 0;
            int all_bound = AllBound(names.get(), bindings.get());
            // An overload whose return hint keeps an unbound variable is left out of the list, so
            // the result may be shorter than the input. This is stricter than the return-value
            // mode of _FindMatchingFromOverloadGroup, which specialises with partial bindings.
            if (all_bound <= 0) return all_bound;
            PyRtRef special(SpecializeDef(self, def.get(), bindings.get()));
            return special ? PyList_Append(out.get(), special.get()) : -1;
        }) < 0)
        return nullptr;
    return out.release();
}

}  // namespace duvadera::inferencecore
