// _CNamedTupleSupport and CNamedTupleDefn: named tuples made by subclassing
// the typing module's NamedTuple, by calling it, or by the collections
// module's namedtuple; their definitions, the specialised class names that
// carry a definition made by a call, and the fields, calls and completions
// they answer.
#include "duvadera/specialforms/internal.h"

namespace duvadera::specialforms {

namespace {

_CNamedTupleSupport *NT(_CSingleSpecialCasedSupport *s) {
    return As<_CNamedTupleSupport>(s);
}
// Methods here call one another through this table and not by function name, so whichever function
// the object's table holds is the one that runs. The cast relies on the object's vtab pointing at
// a table laid out like _CNamedTupleSupport_Table.
const _CNamedTupleSupport_Table *Tab(_CNamedTupleSupport *self) {
    return TableOf<_CNamedTupleSupport_Table>(self);
}
_CSingleSpecialCasedSupport *Base(_CNamedTupleSupport *self) {
    return &self->base;
}

// A record argument: AttributeError for None, TypeError for another class.
sd::CSingleResolvedInfo *Record(PyObject *o) {
    // A null pointer takes the same way out as None, so a caller may pass on a result it has not
    // tested. On success the pointer is the argument itself, with no reference taken, and lives as
    // long as the caller's object does.
    if (!o || o == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'loc'");
        return nullptr;
    }
    if (!PyObject_TypeCheck(o, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(o, sd::CSingleResolvedInfo_Type), nullptr;
    return AsSingle(o);
}

// Builds the object by calling its type, so the argument tests in CNamedTupleDefn_Init apply here
// too. The result is a new reference, and the two lists are shared with the caller, not copied.
// The hints list may be shorter than the names list: both readers of a definition's hints in this
// file treat a missing entry as no hint.
PyObject *NewDefn(PyObject *loc, PyObject *cls_name, PyObject *names, PyObject *hints) {
    return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&CNamedTupleDefn_Type_obj),
                                        loc, cls_name, names, hints, nullptr);
}

// The str value of a string literal's text; None for any other text, also
// one that is no expression on its own.
PyObject *StringValue(PyObject *text) {
    PyRtRef str(utf8text::AsStr(text, nullptr));
    if (!str) return nullptr;
    PyObject *value = sd::ObjectForStringLiteral(str.get());
    if (!value) {
        // A text that the parser refuses is an ordinary outcome and becomes None, while another
        // error, such as running out of memory, must reach the caller. The pending exception has
        // to be cleared before None is returned, or the interpreter would see a result with an
        // error set.
        if (!ParseFailed()) return nullptr;
        PyRt_ClearError();
        Py_RETURN_NONE;
    }
    // A literal may also evaluate to something that is no str, for instance bytes. Py_SETREF drops
    // that value and puts None in its place, so callers have to tell apart just null, None and a
    // str.
    if (!PyUnicode_Check(value)) Py_SETREF(value, Py_NewRef(Py_None));
    return value;
}

// Splits at separators that are not nested in brackets. The separator is made in the type of the
// text, since a bytes text needs a bytes separator. Callers pass 1 and -1 as the bounds to leave
// out an enclosing bracket pair, and 0 and PY_SSIZE_T_MAX to take the whole text.
PyObject *Split(PyObject *text, const char *sep, Py_ssize_t start, Py_ssize_t end, int strip) {
    PyRtRef s(PyBytes_Check(text) ? PyBytes_FromString(sep) : PyUnicode_FromString(sep));
    if (!s) return nullptr;
    const sd::OptSplit opt = {3, start, end, strip};
    return sd::NonNestedSplit(text, s.get(), &opt);
}

// The position of `what` outside nested brackets, -1 when it is absent, or -2 with an exception.
// The underlying search gives -1 for both of the last two, so PyErr_Occurred decides between them
// and callers can test the number alone.
Py_ssize_t Find(PyObject *text, const char *what) {
    PyRtRef s(PyUnicode_FromString(what));
    if (!s) return -2;
    Py_ssize_t r = sd::NonNestedFind(text, s.get(), nullptr);
    return r == -1 && PyErr_Occurred() ? -2 : r;
}

bool OpensWith(PyObject *text, const char *chars, bool last = false) {
    Py_ssize_t n = PyUnicode_Check(text) ? PyUnicode_GET_LENGTH(text) : 0;
    if (n == 0) return false;
    Py_UCS4 c = PyUnicode_READ_CHAR(text, last ? n - 1 : 0);
    // The range test must come before the narrowing: U+0128 cut down to one byte is 0x28, which is
    // an opening parenthesis, so without the test a letter could pass for a bracket.
    return c < 128 && strchr(chars, static_cast<char>(c)) != nullptr;
}

PyObject *StripStr(PyObject *o) {
    PyRtRef str(utf8text::AsStr(o, nullptr));
    return str ? PyObject_CallMethod(str.get(), "strip", nullptr) : nullptr;
}

// The value finder's values of a node.
PyObject *NodeValues(_CNamedTupleSupport *self, PyObject *node, PyObject *loc, PyObject *scope,
                     PyObject *ctx) {
    // Fetches the value finder from the engine as a Python attribute, checks its class and then
    // calls it through its table. The class check has to come first, because the cast and the
    // table call would misread an object of another layout.
    ic::CInferenceCore *e = Engine(Base(self), "fValueFinder");
    PyRtRef finder(e ? PyObject_GetAttr(reinterpret_cast<PyObject *>(e), PYRT_NAME("fValueFinder"))
                     : nullptr);
    if (!finder) return nullptr;
    if (!PyObject_TypeCheck(finder.get(), literaleval::CValueFinder_Type))
        return PyRt_RaiseCannotConvert(finder.get(), literaleval::CValueFinder_Type), nullptr;
    auto *vf = reinterpret_cast<literaleval::CValueFinder *>(finder.get());
    // A null ctx is handed on as None, since the option field holds an object.
    const literaleval::CValueFinder_FindValuesFromNode_opt opt = {1, ctx ? ctx : Py_None};
    PyRtRef values(reinterpret_cast<const literaleval::CValueFinder_Table *>(vf->base.vtab)
                       ->FindValuesFromNode(vf, node, loc, scope, 0, &opt));
    // The values are copied into a fresh list, so callers can count and index them with the list
    // macros whatever kind of iterable the finder gave.
    return values ? PySequence_List(values.get()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// CNamedTupleDefn

int CNamedTupleDefn_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 4, "loc", "cls_name", "field_name_list", "field_hint_list");
    PyObject *a[4];
    // The arguments are parsed and tested before a field is touched, so a failed call leaves the
    // object as it was. `loc` has no type test and is stored as given.
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 ||
        !PyRt_ArgTypeTest(a[1], &PyUnicode_Type, true, "cls_name", true) ||
        !PyRt_ArgTypeTest(a[2], &PyList_Type, true, "field_name_list", true) ||
        !PyRt_ArgTypeTest(a[3], &PyList_Type, true, "field_hint_list", true))
        return -1;
    auto *self = reinterpret_cast<CNamedTupleDefn *>(o);
    // The fields take new references because the entries of `a` are borrowed. Py_XSETREF copes
    // with a field that is still null and also drops the old value when __init__ is called again
    // on the same object.
    Py_XSETREF(self->loc, Py_NewRef(a[0]));
    Py_XSETREF(self->cls_name, Py_NewRef(a[1]));
    Py_XSETREF(self->field_name_list, Py_NewRef(a[2]));
    Py_XSETREF(self->field_hint_list, Py_NewRef(a[3]));
    return 0;
}

PyRtFunctionDef kCNamedTupleDefnMethods[] = {PYRT_FUNC_END};

// ---------------------------------------------------------------------------
// Tests

int _CNamedTupleSupport__IsTypingNamedTupleInstance(_CNamedTupleSupport *self, PyObject *single) {
    // Three tests in a row: the record lies in the typing module, it is an instance, and its class
    // name matches NamedTuple. Each early return hands back 0 or -1 unchanged, so the caller sees
    // a plain no and an error as different results.
    sd::CSingleResolvedInfo *r = Record(single);
    if (!r) return -1;
    int typing = IsTypingLoc(Base(self), r->loc);
    if (typing <= 0) return typing;
    int inst = r->vtab->IsInstance(r);
    if (inst <= 0) return inst;
    return r->vtab->ClassNameMatches(r, PYRT_NAME("NamedTuple"));
}

// Tells the two kinds of name apart. "NamedTuple|0|" is the generic one and counts with
// generic_ok; a name that goes on with "[" is a specialised one and counts with specialized_ok.
// Thus "NamedTuple|0|[('P'),[]]" gives 1 with (0, 1) and 0 with (1, 0). The result is 1, 0 or -1
// with an exception.
int _CNamedTupleSupport__IsTypingNamedTuple(_CNamedTupleSupport *self, PyObject *single,
                                            int generic_ok, int specialized_ok) {
    sd::CSingleResolvedInfo *r = Record(single);
    if (!r) return -1;
    int typing = IsTypingLoc(Base(self), r->loc);
    if (typing <= 0) return typing;
    // Function records are let through beside class records because NamedTuple may be bound as a
    // function in the typing source; leaving them out would lose calls resolved through such a
    // record.
    if (r->kind != *sd::kClassKind && r->kind != *sd::kFunctionKind) return 0;
    PyRtRef name(r->vtab->GetDefinedScopeName(r));
    if (!name) return -1;
    if (!PyUnicode_Check(name.get())) return 0;
    if (generic_ok && StrIs(name.get(), "NamedTuple|0|")) return 1;
    if (!specialized_ok) return 0;
    // This head has to agree with the name that _GetSpecializedClassName formats: a change to one
    // without the other would make specialised classes unrecognisable here.
    PyRtRef head(PyUnicode_FromString("NamedTuple|0|["));
    if (!head) return -1;
    // The direction -1 asks for a match at the start of the name. The call can also fail with -1,
    // which is why its result is folded into -1, 0 or 1 and not returned as a truth value.
    Py_ssize_t m = PyUnicode_Tailmatch(name.get(), head.get(), 0, PY_SSIZE_T_MAX, -1);
    return m < 0 ? -1 : m > 0;
}

// ---------------------------------------------------------------------------
// Definitions

PyObject *_CNamedTupleSupport__GetDefnFromSubclass(_CNamedTupleSupport *self, PyObject *single,
                                                   PyObject *ctx) {
    // Works in three stages: find the record's class name, confirm that the typing module's
    // NamedTuple is among the class's bases, then rebuild the field list from the type hints in
    // the class's scope record. A record that fails a stage gives None, which callers take as "not
    // a named tuple"; null means an exception is set.
    sd::CSingleResolvedInfo *r = Record(single);
    if (!r) return nullptr;
    PyRtRef cls;
    int inst = r->vtab->IsInstance(r);
    if (inst < 0) return nullptr;
    // Instances and classes meet here: both are reduced to the defined scope name of the class, so
    // the rest of the method needs no further distinction.
    if (inst) {
        cls.reset(r->vtab->GetClassNameOfInstance(r));
    } else {
        int is_cls = r->vtab->IsClass(r);
        if (is_cls < 0) return nullptr;
        if (!is_cls) Py_RETURN_NONE;
        cls.reset(r->vtab->GetDefinedScopeName(r));
    }
    if (!cls) return nullptr;
    if (!PyUnicode_Check(cls.get())) Py_RETURN_NONE;
    ic::CTypingGenericSupport *t = Typing(Base(self), "GetClassDetailsByName");
    if (!t) return nullptr;
    PyRtRef details(TypingTable(t)->GetClassDetailsByName(t, r->loc, cls.get(), ctx));
    if (!details) return nullptr;
    if (!PyObject_TypeCheck(details.get(), ic::CClassDetails_Type)) Py_RETURN_NONE;
    PyObject *bases = reinterpret_cast<ic::CClassDetails *>(details.get())->fAllBaseDetailsList;
    if (!bases || !PyList_Check(bases)) Py_RETURN_NONE;
    bool found = false;
    // Looks through the flattened base list, so NamedTuple is also found when the class derives
    // from it indirectly. The name alone does not settle it: a class called NamedTuple in another
    // module has the same scope name, and the typing-location test is what rules it out.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bases) && !found; ++i) {
        PyObject *b = PyList_GET_ITEM(bases, i);
        if (!PyObject_TypeCheck(b, ic::CClassDetails_Type)) continue;
        auto *d = reinterpret_cast<ic::CClassDetails *>(b);
        if (!StrIs(d->fNoSubscriptsDefinedScopeName, "NamedTuple|0|") ||
            !PyObject_TypeCheck(d->fPrimarySingle, sd::CSingleResolvedInfo_Type))
            continue;
        int typing = IsTypingLoc(Base(self), AsSingle(d->fPrimarySingle)->loc);
        if (typing < 0) return nullptr;
        found = typing;
    }
    if (!found) Py_RETURN_NONE;
    // The fields are read from the scope record of the class itself, with its own location and
    // name, and not from those of its bases.
    ic::CInferenceCore *e = Engine(Base(self), "GetScopeRecord");
    if (!e) return nullptr;
    const ic::CInferenceCore_GetScopeRecord_opt gopt = {1, ctx ? ctx : Py_None};
    PyRtRef record(EngineTable(e)->GetScopeRecord(e, r->loc, cls.get(), 0, &gopt));
    if (!record) return nullptr;
    if (record.get() == Py_None) Py_RETURN_NONE;
    PyRtRef equivs(PyObject_GetAttrString(record.get(), "type_equivs"));
    PyRtRef items(equivs ? PyMapping_Items(equivs.get()) : nullptr);
    PyRtRef symboldata(items ? PyImport_ImportModule("duvadera.symboldata") : nullptr);
    PyRtRef index_of(symboldata
                         ? PyObject_GetAttrString(symboldata.get(), "GetLogicalIndexFromInfoBytes")
                         : nullptr);
    PyRtRef triples(index_of ? PyList_New(0) : nullptr);
    if (!triples) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *pair = PyList_GET_ITEM(items.get(), i);
        PyObject *name = PyTuple_GET_ITEM(pair, 0), *info = PyTuple_GET_ITEM(pair, 1);
        // A name without an info value is passed over, not searched.
        if (info == Py_None) continue;
        // A quick search for the marker of an annotated name, so that entries without one are not
        // split at all. A result of -1 may mean absent or failed, hence the look at the pending
        // exception.
        Py_ssize_t at = sd::NonNestedFindBytes(info, *sd::kSetTypeHintPrefix, nullptr);
        if (at == -1 && PyErr_Occurred()) return nullptr;
        if (at < 0) continue;
        PyRtRef parts(Split(info, ";", 0, PY_SSIZE_T_MAX, 0));
        // Both start as None, meaning "not seen yet". Null can then mean just one thing, a failed
        // conversion, which the test at the end of the loop body relies on.
        PyRtRef hint(Py_NewRef(Py_None)), index(Py_NewRef(Py_None));
        if (!parts) return nullptr;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(parts.get()); ++k) {
            PyObject *part = PyList_GET_ITEM(parts.get(), k);
            if (!PyBytes_Check(part)) continue;
            const char *p = PyBytes_AS_STRING(part);
            Py_ssize_t n = PyBytes_GET_SIZE(part);
            // A part of two or more bytes that begins with a colon names its kind in the second
            // byte; anything else, a lone colon included, counts as the plain kind. The length is
            // tested before p[1] is read.
            char kind = n >= 2 && p[0] == ':' ? p[1] : *sd::kPlainEquivKind;
            if (kind == *sd::kTypeHintKind) {
                // The hint's text starts after the fixed-length prefix of the part, so the range
                // begins at kPrefixLen. Should a name carry several hint parts, the last one
                // stays.
                const utf8text::OptRange range = {1, *sd::kPrefixLen};
                hint.reset(utf8text::AsStr(part, &range));
            } else if (kind == *sd::kSetTypeHintKind) {
                index.reset(PyObject_CallOneArg(index_of.get(), part));
            } else {
                continue;
            }
            if (!hint || !index) return nullptr;
        }
        // A field needs both its hint and the index of its statement. With only one of the two it
        // could not be given a type or a place in the order, so the name is left out.
        if (hint.get() == Py_None || index.get() == Py_None) continue;
        PyRtRef str_name(utf8text::AsStr(name, nullptr));
        PyRtRef triple(str_name ? PyTuple_Pack(3, str_name.get(), hint.get(), index.get())
                                : nullptr);
        if (!triple || PyList_Append(triples.get(), triple.get()) < 0) return nullptr;
    }
    // Stable by statement index: equal indexes keep the record's order.
    PyRtRef op(PyImport_ImportModule("operator"));
    // The mapping's order need not be the order of the fields, and the position matters for
    // subscripts. Sorting by item 2, the statement index, restores it: ('y', 'int', 7) and ('x',
    // 'str', 5) become names ['x', 'y'] and hints ['str', 'int'].
    PyRtRef key(op ? PyObject_CallMethod(op.get(), "itemgetter", "i", 2) : nullptr);
    PyRtRef sort(key ? PyObject_GetAttrString(triples.get(), "sort") : nullptr);
    PyRtRef kw(sort ? Py_BuildValue("{s:O}", "key", key.get()) : nullptr);
    PyRtRef none(kw ? PyTuple_New(0) : nullptr);
    PyRtRef sorted(none ? PyObject_Call(sort.get(), none.get(), kw.get()) : nullptr);
    PyRtRef names(sorted ? PyList_New(0) : nullptr), hints(names ? PyList_New(0) : nullptr);
    // In these chains each object is made only if the one before it was, so the last one being
    // null covers a failure at an earlier step, a raising sort included.
    if (!hints) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(triples.get()); ++i) {
        PyObject *t3 = PyList_GET_ITEM(triples.get(), i);
        if (PyList_Append(names.get(), PyTuple_GET_ITEM(t3, 0)) < 0 ||
            PyList_Append(hints.get(), PyTuple_GET_ITEM(t3, 1)) < 0)
            return nullptr;
    }
    return NewDefn(r->loc, cls.get(), names.get(), hints.get());
}

// Packs a definition into a class name, so that a class made by a call can travel as an ordinary
// record. Its counterpart is _GetDefnFromSpecializedClsSingle, which takes the bracketed part out
// again and has _GetDefnFromTypingNamedTupleTrailer read it. The order, class first and field list
// second, and the quoting of names must stay in step with that reader.
PyObject *_CNamedTupleSupport__GetSpecializedClassName(_CNamedTupleSupport *self, PyObject *nt_defn,
                                                       PyObject *ctx) {
    // The four members are read as attributes, so any object that has them will do here;
    // _ResolveField, in contrast, insists on the real class.
    PyRtRef loc(PyObject_GetAttrString(nt_defn, "loc"));
    PyRtRef cls(loc ? PyObject_GetAttrString(nt_defn, "cls_name") : nullptr);
    PyRtRef names(cls ? PyObject_GetAttrString(nt_defn, "field_name_list") : nullptr);
    PyRtRef hints(names ? PyObject_GetAttrString(nt_defn, "field_hint_list") : nullptr);
    if (!hints) return nullptr;
    PyRtRef parent(sd::ParentScopeName(cls.get()));
    PyRtRef repr(parent ? PyObject_Repr(cls.get()) : nullptr);
    PyRtRef utf8(repr ? utf8text::AsUtf8(repr.get(), nullptr) : nullptr);
    // The class name is quoted by repr and then wrapped with the location and parent scope of the
    // definition. The reader unwraps this prefix and evaluates the quoted text, so the name is
    // tied to the place of the definition even though the class record itself lies in typing.
    PyRtRef prefixed(utf8 ? sd::PrefixWithLocationAndScope(utf8.get(), loc.get(), parent.get())
                          : nullptr);
    PyRtRef cls_part(prefixed ? utf8text::AsStr(prefixed.get(), nullptr) : nullptr);
    if (!cls_part) return nullptr;
    Py_ssize_t nhints = PyObject_Length(hints.get());
    if (nhints < 0) return nullptr;
    ic::CTypingGenericSupport *t = Typing(Base(self), "_PrefixSingleExprForNewScope");
    sd::CLocationCache *lc = t ? LocCache(Base(self), "GetTypingLoc") : nullptr;
    PyRtRef tloc(lc ? lc->Table()->GetTypingLoc(lc) : nullptr);
    // The names are copied into a list of this call's own, so the index and the size in the loop
    // below stay valid whatever the calls in its body do to the definition.
    PyRtRef name_list(tloc ? PySequence_List(names.get()) : nullptr);
    PyRtRef pairs(name_list ? PyList_New(0) : nullptr);
    if (!pairs) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(name_list.get()); ++i) {
        // Definitions from the collections form have an empty hints list, so an index past the end
        // is normal and stands for no hint.
        PyRtRef hint(i < nhints ? PySequence_GetItem(hints.get(), i) : Py_NewRef(Py_None));
        if (!hint) return nullptr;
        PyRtRef text(hint.get() == Py_None
                         ? PyUnicode_FromString("")
                         : TypingTable(t)->_PrefixSingleExprForNewScope(
                               t, hint.get(), tloc.get(), *sd::kModuleScopeName, ctx));
        // %R quotes the field name, which lets the reader evaluate it as a string literal; the
        // hint goes in as it is. For a field x whose prefixed hint is H the pair is "('x',H)", and
        // for a field y without a hint it is "('y',)".
        PyRtRef pair(
            text ? PyUnicode_FromFormat("(%R,%U)", PyList_GET_ITEM(name_list.get(), i), text.get())
                 : nullptr);
        if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return nullptr;
    }
    PyRtRef fields(PyUnicode_Join(PYRT_NAME(","), pairs.get()));
    if (!fields) return nullptr;
    // With class part C and the two pairs above, the result is
    // "NamedTuple|0|[(C),[('x',H),('y',)]]". No blanks are put around the commas.
    return PyUnicode_FromFormat("NamedTuple|0|[(%U),[%U]]", cls_part.get(), fields.get());
}

namespace {

// Handles one item of a field list. "('x', int)" is split inside its brackets and gives the name x
// and the hint text int, while a bare "'x'" gives the name x and the hint None. An empty item, as
// a trailing comma leaves, or an empty pair adds nothing.
PyObject *AddFieldFromHintArg(PyObject *field_arg, PyObject *names, PyObject *hints) {
    if (!PyUnicode_Check(field_arg)) return PyRt_RaiseExpected("unicode", field_arg), nullptr;
    if (PyUnicode_GET_LENGTH(field_arg) == 0) Py_RETURN_NONE;
    PyRtRef name_text, hint(Py_NewRef(Py_None));
    if (OpensWith(field_arg, "([")) {
        PyRtRef parts(Split(field_arg, ",", 1, -1, 1));
        if (!parts) return nullptr;
        if (PyList_GET_SIZE(parts.get()) == 0) Py_RETURN_NONE;
        name_text.reset(Py_NewRef(PyList_GET_ITEM(parts.get(), 0)));
        if (PyList_GET_SIZE(parts.get()) > 1) {
            hint.reset(utf8text::AsStr(PyList_GET_ITEM(parts.get(), 1), nullptr));
            if (!hint) return nullptr;
        }
    } else {
        name_text.reset(Py_NewRef(field_arg));
    }
    // The name is written as a string literal and has to be evaluated. If it is no plain string
    // the value is None, and None is appended as the name: the field cannot be found by name, but
    // the fields after it keep their positions.
    PyRtRef name(StringValue(name_text.get()));
    if (!name) return nullptr;
    // Both appends belong together, since the two lists are matched by index. They are made as
    // method calls, so the lists passed from Python need not be exact lists.
    PyRtRef r1(PyObject_CallMethod(names, "append", "O", name.get()));
    PyRtRef r2(r1 ? PyObject_CallMethod(hints, "append", "O", hint.get()) : nullptr);
    if (!r2) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

// Reads both the arguments of a NamedTuple call, in round brackets, and the suffix of a
// specialised class name, in square ones. The first part is the class, the rest the fields. Fewer
// than two parts, or a text not enclosed in brackets, gives None. `loc` and `scope` say where the
// text was written and serve as the starting point for unwrapping the class part.
PyObject *_CNamedTupleSupport__GetDefnFromTypingNamedTupleTrailer(_CNamedTupleSupport *self,
                                                                  PyObject *trailer, PyObject *loc,
                                                                  PyObject *scope) {
    if (!PyUnicode_Check(trailer)) return PyRt_RaiseExpected("unicode", trailer), nullptr;
    if (!OpensWith(trailer, "([") || !OpensWith(trailer, ")]", true)) Py_RETURN_NONE;
    PyRtRef parts(Split(trailer, ",", 1, -1, 1));
    if (!parts) return nullptr;
    if (PyList_GET_SIZE(parts.get()) < 2) Py_RETURN_NONE;
    PyObject *cls_arg = PyList_GET_ITEM(parts.get(), 0);
    PyObject *field_arg = PyList_GET_ITEM(parts.get(), 1);
    PyRtRef names(PyList_New(0)), hints(PyList_New(0));
    if (!names || !hints) return nullptr;
    // A "=" outside nested brackets in the second part selects the keyword form: ('P', x=int,
    // y=str) goes to the second branch, ('P', [('x', int)]) to the first. An equals sign inside
    // the field list is nested and does not count.
    Py_ssize_t eq = Find(field_arg, "=");
    if (eq == -2) return nullptr;
    if (eq < 0) {
        if (!OpensWith(field_arg, "([") || !OpensWith(field_arg, ")]", true)) Py_RETURN_NONE;
        PyRtRef items(Split(field_arg, ",", 1, -1, 1));
        if (!items) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            // This step goes through the Python attribute and not through the table, as
            // _AddFieldFromHintArg has no table slot. It appends to `names` and `hints` directly,
            // and its own result is just checked for failure.
            PyRtRef r(PyObject_CallMethod(
                reinterpret_cast<PyObject *>(self), "_AddFieldFromHintArg", "OOO",
                PyList_GET_ITEM(items.get(), i), names.get(), hints.get()));
            if (!r) return nullptr;
        }
    } else {
        // Starts at 1 because part 0 is the class. In this form x=int gives the name x and the
        // hint int; the name is an identifier and not a literal, so it is stripped but not
        // evaluated. A part that does not split into exactly two pieces is skipped.
        for (Py_ssize_t i = 1; i < PyList_GET_SIZE(parts.get()); ++i) {
            PyRtRef pieces(Split(PyList_GET_ITEM(parts.get(), i), "=", 0, PY_SSIZE_T_MAX, 0));
            if (!pieces) return nullptr;
            if (PyList_GET_SIZE(pieces.get()) != 2) continue;
            PyRtRef n(StripStr(PyList_GET_ITEM(pieces.get(), 0)));
            PyRtRef h(n ? StripStr(PyList_GET_ITEM(pieces.get(), 1)) : nullptr);
            if (!h || PyList_Append(names.get(), n.get()) < 0 ||
                PyList_Append(hints.get(), h.get()) < 0)
                return nullptr;
        }
    }
    PyRtRef term(sd::FullyScopedName(loc, scope, cls_arg));
    ic::CInferenceCore *e = term ? Engine(Base(self), "_UnwrapTermAndPopPrefixes") : nullptr;
    if (!e) return nullptr;
    // The class part may carry the location and scope prefix that _GetSpecializedClassName put on
    // it. After unwrapping, the location and scope of `u` are used for the definition in place of
    // the arguments `loc` and `scope`.
    PyRtRef unwrapped(PyObject_CallMethod(reinterpret_cast<PyObject *>(e),
                                          "_UnwrapTermAndPopPrefixes", "O", term.get()));
    if (!unwrapped) return nullptr;
    if (!PyObject_TypeCheck(unwrapped.get(), sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(unwrapped.get(), sd::CFullyScopedName_Type), nullptr;
    auto *u = reinterpret_cast<sd::CFullyScopedName *>(unwrapped.get());
    PyRtRef value(StringValue(u->name));
    if (!value) return nullptr;
    // Without a class name that is a plain string there is nothing to name the class by, so the
    // whole definition is given up, fields included.
    if (value.get() == Py_None) Py_RETURN_NONE;
    PyRtRef cls(sd::JoinTwoScopeNames(u->scope_name, value.get()));
    if (!cls) return nullptr;
    return NewDefn(u->loc, cls.get(), names.get(), hints.get());
}

// A record can carry its definition in two places: in the text of a type hint, where the call is
// still spelled out, or in the suffix of its class name. Both ways end in
// _GetDefnFromTypingNamedTupleTrailer, with the record's own location and scope. A generic
// NamedTuple has no suffix and gives None.
PyObject *_CNamedTupleSupport__GetDefnFromSpecializedClsSingle(_CNamedTupleSupport *self,
                                                               PyObject *nt_single) {
    sd::CSingleResolvedInfo *r = Record(nt_single);
    if (!r) return nullptr;
    int hint = r->vtab->IsTypeHint(r);
    if (hint < 0) return nullptr;
    if (hint) {
        PyRtRef bytes(r->vtab->GetTypeHintBytes(r));
        if (!bytes) return nullptr;
        if (!PyBytes_Check(bytes.get())) Py_RETURN_NONE;
        const char *s = PyBytes_AS_STRING(bytes.get());
        Py_ssize_t n = PyBytes_GET_SIZE(bytes.get());
        // A leading "()." in the hint is passed over, so that the split starts at the expression
        // behind it. The length test keeps memcmp inside the bytes when the hint is shorter than
        // three.
        Py_ssize_t skip = n >= 3 && memcmp(s, "().", 3) == 0 ? 3 : 0;
        PyRtRef rest(PyBytes_FromStringAndSize(s + skip, n - skip));
        PyRtRef text(rest ? utf8text::AsStr(rest.get(), nullptr) : nullptr);
        PyRtRef parts(text ? sd::SplitTrailers(text.get()) : nullptr);
        if (!parts) return nullptr;
        if (parts.get() == Py_None || !PyList_Check(parts.get())) Py_RETURN_NONE;
        Py_ssize_t count = PyList_GET_SIZE(parts.get());
        PyRtRef head(PyUnicode_FromString("NamedTuple"));
        if (!head) return nullptr;
        PyObject *trailer = nullptr;
        // Looks for the first part that begins with NamedTuple and takes the part after it as the
        // arguments. Stopping one short of the end guarantees that there is a next part. `trailer`
        // is borrowed from `parts`, which lives until the return.
        for (Py_ssize_t i = 0; i + 1 < count; ++i) {
            Py_ssize_t m = PyUnicode_Tailmatch(PyList_GET_ITEM(parts.get(), i), head.get(), 0,
                                               PY_SSIZE_T_MAX, -1);
            if (m < 0) return nullptr;
            if (m) {
                trailer = PyList_GET_ITEM(parts.get(), i + 1);
                break;
            }
        }
        if (!trailer || !OpensWith(trailer, "(") || !OpensWith(trailer, ")", true)) Py_RETURN_NONE;
        return Tab(self)->_GetDefnFromTypingNamedTupleTrailer(self, trailer, r->loc, r->scope_name);
    }
    int cls = r->vtab->IsClass(r);
    // A failure of the first test is carried into `inst`, so one comparison covers both calls.
    int inst = cls < 0 ? -1 : r->vtab->IsInstance(r);
    if (inst < 0) return nullptr;
    if (!cls && !inst) Py_RETURN_NONE;
    PyRtRef name(r->kind == *sd::kClassKind ? r->vtab->GetDefinedScopeName(r)
                                            : r->vtab->GetClassNameOfInstance(r));
    if (!name) return nullptr;
    if (!PyUnicode_Check(name.get())) Py_RETURN_NONE;
    PyRtRef split(sd::SplitScopeNameFromSuffixes(name.get()));
    if (!split) return nullptr;
    // Item 2 of the split is the subscript suffix of the name, borrowed from the tuple. It is None
    // for a class name without a subscript.
    PyObject *subs = PyTuple_GET_ITEM(split.get(), 2);
    if (subs == Py_None) Py_RETURN_NONE;
    return Tab(self)->_GetDefnFromTypingNamedTupleTrailer(self, subs, r->loc, r->scope_name);
}

// Gets the field names from the value of the second namedtuple argument. The value must be known
// for certain: with no value, or several possible ones, the answer is None. A string is cut into
// names, and a sequence of strings is taken as it stands.
PyObject *_CNamedTupleSupport__FindNameListFromNode(_CNamedTupleSupport *self, PyObject *node,
                                                    PyObject *loc, PyObject *scope, PyObject *ctx) {
    PyRtRef values(NodeValues(self, node, loc, scope, ctx));
    if (!values) return nullptr;
    if (PyList_GET_SIZE(values.get()) != 1) Py_RETURN_NONE;
    PyObject *v = PyList_GET_ITEM(values.get(), 0);
    if (PyUnicode_Check(v) || PyBytes_Check(v)) {
        PyRtRef text(utf8text::AsStr(v, nullptr));
        if (!text) return nullptr;
        // One comma makes the comma the separator for the whole text: "x, y" gives x and y, and
        // "x, y z" gives x and "y z". Without a comma the text is split at single spaces, so "x
        // y" yields an empty piece between the names, which the length test below drops.
        int comma = PyUnicode_FindChar(text.get(), ',', 0, PY_SSIZE_T_MAX, 1) >= 0;
        PyRtRef sep(PyUnicode_FromString(comma ? "," : " "));
        PyRtRef pieces(sep ? PyUnicode_Split(text.get(), sep.get(), -1) : nullptr);
        PyRtRef out(pieces ? PyList_New(0) : nullptr);
        if (!out) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
            PyRtRef piece(PyObject_CallMethod(PyList_GET_ITEM(pieces.get(), i), "strip", nullptr));
            if (!piece) return nullptr;
            if (PyUnicode_GET_LENGTH(piece.get()) > 0 && PyList_Append(out.get(), piece.get()) < 0)
                return nullptr;
        }
        return out.release();
    }
    int seq = utf8text::IsSequenceOfStrings(v);
    if (seq < 0) {
        // A TypeError from the sequence test is taken to mean that the value is no sequence of
        // strings, and becomes None. Other exceptions are passed on.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return nullptr;
        PyRt_ClearError();
        Py_RETURN_NONE;
    }
    // The names are copied, so the definition does not share a list with the value finder.
    return seq ? PySequence_List(v) : Py_NewRef(Py_None);
}

// Parses the call's arguments into nodes and evaluates them at the place of the whole expression:
// the first has to give the class name, the second the field names. Only these two are looked at,
// so further arguments do not affect the definition. None means that the arguments could not be
// read as a definition.
PyObject *_CNamedTupleSupport__GetDefnFromCollectionsFunctionCall(_CNamedTupleSupport *self,
                                                                  PyObject *trailer,
                                                                  PyObject *ctx) {
    if (!PyUnicode_Check(trailer)) return PyRt_RaiseExpected("unicode", trailer), nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(trailer);
    // Takes off the first and last character, the call's parentheses: "('P', 'x y')" becomes "'P',
    // 'x y'". The two conditions keep the bounds in order for short texts, so lengths 0 and 1 both
    // give an empty string.
    PyRtRef inner(PyUnicode_Substring(trailer, n > 0 ? 1 : 0, n > 1 ? n - 1 : n));
    PyRtRef decoded(inner ? sd::DecodeStringLiteral(inner.get()) : nullptr);
    PyRtRef args(decoded ? ParseArgsToNodes(decoded.get(), Py_False) : nullptr);
    if (!args) return nullptr;
    // PyObject_Length gives -1 on failure, which also satisfies "less than 2", so the pending
    // exception is looked at before None is returned.
    if (args.get() == Py_None || PyObject_Length(args.get()) < 2) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    sd::CFullyScopedName *whole = WholeExpr(ctx);
    if (!whole) return nullptr;
    PyRtRef first(PySequence_GetItem(args.get(), 0));
    PyRtRef node(first ? PyObject_GetAttrString(first.get(), "value") : nullptr);
    PyRtRef values(node ? NodeValues(self, node.get(), whole->loc, whole->scope_name, ctx)
                        : nullptr);
    if (!values) return nullptr;
    if (PyList_GET_SIZE(values.get()) != 1) Py_RETURN_NONE;
    PyObject *cls_value = PyList_GET_ITEM(values.get(), 0);
    if (!PyUnicode_Check(cls_value) && !PyBytes_Check(cls_value)) Py_RETURN_NONE;
    PyRtRef second(PySequence_GetItem(args.get(), 1));
    PyRtRef node2(second ? PyObject_GetAttrString(second.get(), "value") : nullptr);
    PyRtRef names(node2 ? Tab(self)->_FindNameListFromNode(self, node2.get(), whole->loc,
                                                           whole->scope_name, ctx)
                        : nullptr);
    // Hands on both outcomes at once: null with its exception, or None when the names are not
    // known.
    if (!names || names.get() == Py_None) return names.release();
    PyRtRef cls(utf8text::AsStr(cls_value, nullptr));
    // This form has no type hints, so the list stays empty whatever the number of fields. Readers
    // of the definition must test the index against the length of this list before using it.
    PyRtRef hints(cls ? PyList_New(0) : nullptr);
    if (!hints) return nullptr;
    return NewDefn(whole->loc, cls.get(), names.get(), hints.get());
}

// ---------------------------------------------------------------------------
// Fields, calls and completions

PyObject *_CNamedTupleSupport__ResolveField(_CNamedTupleSupport *self, PyObject *nt_defn,
                                            PyObject *trailer, PyObject *ctx) {
    // First turns the trailer into a field index, then turns the index into records. ".x" is
    // looked up among the names and "[1]" is taken as a position. The result is a set of records,
    // or None when the trailer names no field.
    if (!PyObject_TypeCheck(nt_defn, &CNamedTupleDefn_Type_obj))
        return PyRt_RaiseCannotConvert(nt_defn, &CNamedTupleDefn_Type_obj), nullptr;
    auto *d = reinterpret_cast<CNamedTupleDefn *>(nt_defn);
    if (!PyUnicode_Check(trailer)) return PyRt_RaiseExpected("unicode", trailer), nullptr;
    PyObject *names = d->field_name_list;
    Py_ssize_t count = names && PyList_Check(names) ? PyList_GET_SIZE(names) : 0;
    Py_ssize_t n = PyUnicode_GET_LENGTH(trailer), index = -1;
    if (n > 0 && PyUnicode_READ_CHAR(trailer, 0) == '.') {
        PyRtRef name(PyUnicode_Substring(trailer, 1, n));
        if (!name) return nullptr;
        // The loop ends at the first match, so of two fields with equal names the earlier one
        // counts.
        for (Py_ssize_t i = 0; i < count && index < 0; ++i) {
            int eq = PyObject_RichCompareBool(PyList_GET_ITEM(names, i), name.get(), Py_EQ);
            if (eq < 0) return nullptr;
            if (eq) index = i;
        }
    } else if (n >= 2 && PyUnicode_READ_CHAR(trailer, 0) == '[' &&
               PyUnicode_READ_CHAR(trailer, n - 1) == ']') {
        PyRtRef text(PyUnicode_Substring(trailer, 1, n - 1));
        PyRtRef value(text ? PyLong_FromUnicodeObject(text.get(), 10) : nullptr);
        // A subscript that is not a decimal integer, such as "[i]", raises ValueError here. That
        // just means the field is not known, so the error is cleared and the index stays -1.
        if (!value) {
            if (!text || !PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
            PyRt_ClearError();
        } else {
            Py_ssize_t v = PyLong_AsSsize_t(value.get());
            // The value -1 is ambiguous, since the text "-1" converts to it without an error. A
            // number too large for Py_ssize_t is an overflow and counts as no field.
            if (v == -1 && PyErr_Occurred()) {
                if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return nullptr;
                PyRt_ClearError();
            } else if (v >= 0 && v < count) {
                index = v;
            }
        }
    }
    if (index < 0) Py_RETURN_NONE;
    PyObject *hints = d->field_hint_list;
    PyObject *hint = hints && PyList_Check(hints) && index < PyList_GET_SIZE(hints)
                         ? PyList_GET_ITEM(hints, index)
                         : Py_None;
    // The text "None" is treated like a missing hint, so such a field takes the second way and is
    // resolved from the call's arguments. With a real hint no resolving takes place: the hint
    // becomes a single inferred-hint record, scoped to the class, for later steps to evaluate.
    if (hint != Py_None && !StrIs(hint, "None")) {
        PyRtRef utf8(utf8text::AsUtf8(hint, nullptr));
        PyRtRef ibytes(utf8 ? PySequence_Concat(*sd::kInferredTypeHintPrefix, utf8.get())
                            : nullptr);
        PyRtRef single(ibytes ? reinterpret_cast<PyObject *>(sd::SingleResolvedInfo(
                                    ibytes.get(), d->loc, d->cls_name, Py_None))
                              : nullptr);
        PyRtRef out(single ? PySet_New(nullptr) : nullptr);
        if (!out || PySet_Add(out.get(), single.get()) < 0) return nullptr;
        return out.release();
    }
    // Without a hint the field is expressed as the argument at this index of the class, and the
    // engine resolves that term. Index and name have to describe the same field order, which is
    // why the names list must keep its positions.
    PyRtRef arg(sd::BuildArgInfo(index, d->cls_name));
    PyRtRef arg_str(arg ? utf8text::AsStr(arg.get(), nullptr) : nullptr);
    PyRtRef term(arg_str ? sd::FullyScopedName(d->loc, d->cls_name, arg_str.get()) : nullptr);
    return term ? Resolve(Base(self), term.get(), ctx) : nullptr;
}

// Has two kinds of empty answer. None means that the record is not the collections function, and
// NT_ResolveCall then leaves it in place for others. An empty set means that it is that function
// but its arguments could not be read; the caller then counts the record as handled.
PyObject *_CNamedTupleSupport__ResolveCollectionsFunctionCall(_CNamedTupleSupport *self,
                                                              PyObject *call_info,
                                                              PyObject *trailer, PyObject *ctx) {
    sd::CSingleResolvedInfo *r = Record(call_info);
    if (!r) return nullptr;
    PyRtRef name(r->vtab->GetDefinedScopeName(r));
    if (!name) return nullptr;
    PyRtRef head(PyUnicode_FromString("namedtuple|"));
    if (!head) return nullptr;
    // The name is tested before the scope, stdlib and import tests, so records of other functions
    // leave early. A Tailmatch error also differs from 1, hence the check of the pending exception
    // inside.
    if (!PyUnicode_Check(name.get()) ||
        PyUnicode_Tailmatch(name.get(), head.get(), 0, PY_SSIZE_T_MAX, -1) != 1) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    int top = sd::IsTopLevelModuleScope(r->scope_name);
    if (top < 0) return nullptr;
    if (!top) Py_RETURN_NONE;
    sd::CLocationCache *lc = LocCache(Base(self), "IsStdlibModule");
    if (!lc) return nullptr;
    int stdlib = lc->Table()->IsStdlibModule(lc, r->loc);
    // Covers two outcomes in one line: an error becomes null, and a module outside the standard
    // library becomes None.
    if (stdlib <= 0) return stdlib < 0 ? nullptr : Py_NewRef(Py_None);
    PyRtRef import_name(lc->Table()->GetImportNameForLoc(lc, r->loc));
    if (!import_name) return nullptr;
    if (!StrIs(import_name.get(), "collections") &&
        !StrIs(import_name.get(), "collections.__init__"))
        Py_RETURN_NONE;
    PyRtRef defn(Tab(self)->_GetDefnFromCollectionsFunctionCall(self, trailer, ctx));
    if (!defn) return nullptr;
    if (defn.get() == Py_None) return PySet_New(nullptr);
    PyRtRef cls(Tab(self)->_GetSpecializedClassName(self, defn.get(), ctx));
    if (!cls) return nullptr;
    if (cls.get() == Py_None) return PySet_New(nullptr);
    PyRtRef pyi(lc->Table()->GetTypingPyiLoc(lc));
    // The new class is placed in the typing stub and not in the module of the call. The fields and
    // the place of the definition are carried inside the class name.
    PyRtRef single(
        pyi ? reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForClass(pyi.get(), cls.get()))
            : nullptr);
    PyRtRef out(single ? PySet_New(nullptr) : nullptr);
    if (!out || PySet_Add(out.get(), single.get()) < 0) return nullptr;
    return out.release();
}

namespace {

// ResolveGetAttr and ResolveGetItem: the field that the trailer names, for
// named-tuple instances.
PyObject *NT_Field(_CSingleSpecialCasedSupport *s, PyObject *left_resolved, PyObject *trailer,
                   PyObject *ctx) {
    // Serves both attribute and subscript access, as _ResolveField tells them apart by the
    // trailer's first character. It works on a sorted list of the records, so `left_resolved` can
    // be changed at the end without disturbing the loop.
    _CNamedTupleSupport *self = NT(s);
    PyRtRef result, handled;
    PyRtRef items(SortedItems(left_resolved));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *single = PyList_GET_ITEM(items.get(), i);
        int nt = Tab(self)->_IsTypingNamedTupleInstance(self, single);
        if (nt < 0) return nullptr;
        PyRtRef defn;
        // A record that names NamedTuple itself carries its definition; any other instance may
        // belong to a derived class and is checked through its bases. The cast in the second
        // branch relies on the instance test above, which has already refused objects that are not
        // records.
        if (nt) {
            defn.reset(Tab(self)->_GetDefnFromSpecializedClsSingle(self, single));
        } else {
            int inst = AsSingle(single)->vtab->IsInstance(AsSingle(single));
            if (inst < 0) return nullptr;
            if (!inst) continue;
            defn.reset(Tab(self)->_GetDefnFromSubclass(self, single, ctx));
        }
        if (!defn) return nullptr;
        if (defn.get() == Py_None) continue;
        // The record counts as handled once it has a definition, before the field is looked up. An
        // unknown field on a known named tuple therefore also takes the record out of
        // `left_resolved`.
        if (AppendTo(&handled, single) < 0) return nullptr;
        PyRtRef got(Tab(self)->_ResolveField(self, defn.get(), trailer, ctx));
        if (!got) return nullptr;
        if (got.get() != Py_None && UniteInto(&result, got.get()) < 0) return nullptr;
    }
    // The caller's set is changed in this one step after the loop, so an error on the way returns
    // with the set still whole. None as the result means that no record gave a field.
    if (RemoveHandled(left_resolved, handled.get()) < 0) return nullptr;
    return result ? result.release() : Py_NewRef(Py_None);
}

// Sorts the called records into three cases: the generic NamedTuple, whose arguments define a new
// class; a specialised class, whose call makes an instance; and the collections function, which is
// passed to its own method. Records that fit none of them stay in `left_resolved`.
PyObject *NT_ResolveCall(_CSingleSpecialCasedSupport *s, PyObject *left_resolved, PyObject *trailer,
                         PyObject *ctx) {
    _CNamedTupleSupport *self = NT(s);
    PyRtRef result, handled;
    bool typing_called = false;
    PyRtRef items(SortedItems(left_resolved));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *single = PyList_GET_ITEM(items.get(), i);
        sd::CSingleResolvedInfo *r = AsSingle(single);
        int nt = Tab(self)->_IsTypingNamedTuple(self, single, 1, 1);
        if (nt < 0) return nullptr;
        if (nt) {
            if (AppendTo(&handled, single) < 0) return nullptr;
            PyRtRef name(r->vtab->GetDefinedScopeName(r));
            if (!name) return nullptr;
            if (StrIs(name.get(), "NamedTuple|0|")) {
                // The generic NamedTuple may be present as more than one record, for example from
                // source and stub. The flag makes the trailer be read once after the loop, since
                // its reading depends on the trailer and the context and not on the record.
                typing_called = true;
                continue;
            }
            int cls = r->vtab->IsClass(r);
            if (cls < 0) return nullptr;
            // A specialised record that is not a class gives no instance, yet it has already been
            // entered as handled and is removed all the same.
            if (!cls) continue;
            PyRtRef inst(reinterpret_cast<PyObject *>(
                sd::CreateSingleResolvedForInstance(r->loc, name.get())));
            PyRtRef one(inst ? PySet_New(nullptr) : nullptr);
            if (!one || PySet_Add(one.get(), inst.get()) < 0 || UniteInto(&result, one.get()) < 0)
                return nullptr;
            continue;
        }
        if (r->kind != *sd::kFunctionKind || !PyBytes_Check(r->ibytes)) continue;
        const char *ib = PyBytes_AS_STRING(r->ibytes);
        Py_ssize_t len = PyBytes_GET_SIZE(r->ibytes), skip = *sd::kPrefixLen;
        // A cheap test on the raw bytes, so that a str is not built for each function record. The
        // name begins after the prefix, and "namedtuple|" is 11 bytes long; the length is compared
        // first so that memcmp stays inside the bytes. _ResolveCollectionsFunctionCall then makes
        // the full check.
        if (len - skip < 11 || memcmp(ib + skip, "namedtuple|", 11) != 0) continue;
        PyRtRef got(Tab(self)->_ResolveCollectionsFunctionCall(self, single, trailer, ctx));
        if (!got) return nullptr;
        // None means that this is some other function of that name, so the record must not be
        // entered as handled.
        if (got.get() == Py_None) continue;
        if (AppendTo(&handled, single) < 0 || UniteInto(&result, got.get()) < 0) return nullptr;
    }
    if (typing_called) {
        sd::CFullyScopedName *whole = WholeExpr(ctx);
        if (!whole) return nullptr;
        // The location and scope of the whole expression go in as the place where the arguments
        // were written, so the class belongs to the module of the call.
        PyRtRef defn(Tab(self)->_GetDefnFromTypingNamedTupleTrailer(self, trailer, whole->loc,
                                                                    whole->scope_name));
        if (!defn) return nullptr;
        // If the arguments do not form a definition, no class is added, but the generic records
        // were entered as handled above and are still removed.
        if (defn.get() != Py_None) {
            PyRtRef cls(Tab(self)->_GetSpecializedClassName(self, defn.get(), ctx));
            if (!cls) return nullptr;
            if (cls.get() != Py_None) {
                sd::CLocationCache *lc = LocCache(s, "GetTypingPyiLoc");
                PyRtRef pyi(lc ? lc->Table()->GetTypingPyiLoc(lc) : nullptr);
                PyRtRef made(pyi ? reinterpret_cast<PyObject *>(
                                       sd::CreateSingleResolvedForClass(pyi.get(), cls.get()))
                                 : nullptr);
                PyRtRef one(made ? PySet_New(nullptr) : nullptr);
                if (!one || PySet_Add(one.get(), made.get()) < 0 ||
                    UniteInto(&result, one.get()) < 0)
                    return nullptr;
            }
        }
    }
    if (RemoveHandled(left_resolved, handled.get()) < 0) return nullptr;
    return result ? result.release() : Py_NewRef(Py_None);
}

// The names a class deriving NamedTuple binds in its own body (its methods,
// class attributes): the class object has them beside the generic
// named-tuple names. Its bases are not walked: NamedTuple is no base of the
// class Python makes, and typing's source binds it as a function.
int AddClassBodyNames(_CSingleSpecialCasedSupport *s, completionsmaker::CCompletionsMaker *maker,
                      PyObject *single, PyObject *ctx) {
    ic::CInferenceCore *engine = Engine(s, "ScopeRecordIter");
    if (!engine) return -1;
    sd::CSingleResolvedInfo *r = AsSingle(single);
    PyRtRef scope(r->vtab->GetDefinedScopeName(r));
    if (!scope) return -1;
    if (!PyUnicode_Check(scope.get())) return 0;
    // The engine is the receiver, then come the location, the scope and one positional True. The
    // last three values belong to the names in `kwnames`, in that order: include_builtins is
    // False, leaf_only is True and ctx is the context. Moving an entry means changing the tuple of
    // names as well.
    PyObject *args[] = {
        reinterpret_cast<PyObject *>(engine), r->loc, scope.get(), Py_True, Py_False, Py_True, ctx};
    static PyObject *kwnames;  // kept for the process
    if (!kwnames) kwnames = Py_BuildValue("(sss)", "include_builtins", "leaf_only", "ctx");
    if (!kwnames) return -1;
    // The 4 counts the positional values, receiver included, and not the three keyword values
    // behind them. The offset flag allows the callee to alter args[0] for a while, which is
    // harmless for a local array.
    PyRtRef it(PyObject_VectorcallMethod(PYRT_NAME("ScopeRecordIter"), args,
                                         4 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
    if (!it) return -1;
    if (it.get() == Py_None) return 0;
    // The iterator must go through this helper even if entering the names fails, as the helper is
    // what returns it to its pool.
    return AddNamesOfScopeIter(reinterpret_cast<PyObject *>(maker), it.get(), ctx);
}

// Offers names for named-tuple records in up to three layers: the names from the class body, the
// fields, and the names of a generic NamedTuple instance. Which layers apply depends on whether
// the record is an instance, a specialised class or a derived class.
PyObject *NT_AddCompletions(_CSingleSpecialCasedSupport *s, PyObject *resolved, PyObject *builder,
                            PyObject *ctx) {
    _CNamedTupleSupport *self = NT(s);
    PyRtRef handled;
    PyRtRef items(SortedItems(resolved));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject *single = PyList_GET_ITEM(items.get(), i);
        sd::CSingleResolvedInfo *r = AsSingle(single);
        int inst_nt = Tab(self)->_IsTypingNamedTupleInstance(self, single);
        // A non-zero first answer is copied, so the second test is skipped both after a yes and
        // after an error, and an exception is not run over. With generic_ok 0 the plain NamedTuple
        // does not pass this test.
        int cls_nt = inst_nt ? inst_nt : Tab(self)->_IsTypingNamedTuple(self, single, 0, 1);
        if (inst_nt < 0 || cls_nt < 0) return nullptr;
        PyRtRef defn;
        bool subclass = false;
        if (inst_nt || cls_nt) {
            defn.reset(Tab(self)->_GetDefnFromSpecializedClsSingle(self, single));
        } else {
            int cls = r->vtab->IsClass(r);
            if (cls < 0) return nullptr;
            // Derived classes are taken up here only as classes; an instance of one stays in
            // `resolved`.
            if (!cls) continue;
            if (builder == Py_None) {
                PyErr_SetString(PyExc_AttributeError,
                                "'NoneType' object has no attribute '_fForAttrib'");
                return nullptr;
            }
            // The names of a derived class are wanted just for attribute completion. Without that
            // flag the record is left alone and not entered as handled.
            if (!reinterpret_cast<completionsmaker::CCompletionsMaker *>(builder)->_fForAttrib)
                continue;
            defn.reset(Tab(self)->_GetDefnFromSubclass(self, single, ctx));
            subclass = true;
        }
        if (!defn) return nullptr;
        if (defn.get() == Py_None) continue;
        if (builder == Py_None) {
            PyErr_SetString(PyExc_AttributeError,
                            "'NoneType' object has no attribute '_AddAllNamesFromResolved'");
            return nullptr;
        }
        auto *maker = reinterpret_cast<completionsmaker::CCompletionsMaker *>(builder);
        const auto *mtab =
            reinterpret_cast<const completionsmaker::CCompletionsMaker_Table *>(maker->base.vtab);
        if (AppendTo(&handled, single) < 0) return nullptr;
        auto *d = reinterpret_cast<CNamedTupleDefn *>(defn.get());
        int inst = r->vtab->IsInstance(r);
        if (inst < 0) return nullptr;
        if (subclass && AddClassBodyNames(s, maker, single, ctx) < 0) return nullptr;
        // Fields are offered on instances and on derived classes. A specialised class that is
        // itself the subject, as made by a call, skips this block and gets the generic names
        // alone.
        if (inst || subclass) {
            // The scope says whose member the field is: the instance's name for an instance, the
            // class's own name for a derived class.
            PyRtRef scope(inst ? sd::GetInstanceNameForClass(d->cls_name) : Py_NewRef(d->cls_name));
            PyRtRef names(scope ? PySequence_List(d->field_name_list) : nullptr);
            PyRtRef empty(names ? PyTuple_New(0) : nullptr);
            if (!empty) return nullptr;
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(names.get()); ++k) {
                PyRtRef fsn(
                    sd::FullyScopedName(d->loc, scope.get(), PyList_GET_ITEM(names.get(), k)));
                PyRtRef added(fsn ? mtab->_AddFullyScopedToDicts(maker, fsn.get(), empty.get(),
                                                                 Py_None, Py_None)
                                  : nullptr);
                if (!added) return nullptr;
            }
        }
        // Added for each record that has a definition: the names of an instance of the generic
        // NamedTuple, which bring in the methods that named tuples share.
        sd::CLocationCache *lc = LocCache(s, "GetTypingLoc");
        PyRtRef tloc(lc ? lc->Table()->GetTypingLoc(lc) : nullptr);
        PyRtRef generic(tloc ? reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForInstance(
                                   tloc.get(), PYRT_NAME("NamedTuple|0|")))
                             : nullptr);
        PyRtRef one(generic ? PySet_New(nullptr) : nullptr);
        if (!one || PySet_Add(one.get(), generic.get()) < 0) return nullptr;
        PyRtRef added(mtab->_AddAllNamesFromResolved(maker, one.get(), 1, ctx));
        if (!added) return nullptr;
    }
    if (RemoveHandled(resolved, handled.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Python forms.
_CNamedTupleSupport *Self(PyObject *o) {
    return As<_CNamedTupleSupport>(o);
}
PyObject *Flag(int rc) {
    return familysupport::FlagToPython(rc);
}
bool SingleArg(PyObject *o, const char *name) {
    return ArgIs(o, sd::CSingleResolvedInfo_Type, name);
}
bool CtxArg(PyObject *o) {
    return ArgIs(o, is::CInferContext_Type, "ctx");
}

PyObject *py_ResolveField(PyObject *self, PyObject *const *a) {
    // `a` holds the arguments in the order of the signature text in the method's row below. This
    // wrapper makes no type tests, as _ResolveField checks `nt_defn` and `trailer` itself.
    return Tab(Self(self))->_ResolveField(Self(self), a[0], a[1], a[2]);
}
PyObject *py_GetDefnFromSubclass(PyObject *self, PyObject *const *a) {
    // The method casts what it is given, and Record tests only for None and the class; the context
    // is tested nowhere inside, so both are checked here before the table call.
    if (!SingleArg(a[0], "single") || !CtxArg(a[1])) return nullptr;
    return Tab(Self(self))->_GetDefnFromSubclass(Self(self), a[0], a[1]);
}
PyObject *py_GetSpecializedClassName(PyObject *self, PyObject *const *a) {
    return Tab(Self(self))->_GetSpecializedClassName(Self(self), a[0], a[1]);
}
PyObject *py_ResolveCollectionsFunctionCall(PyObject *self, PyObject *const *a) {
    if (!SingleArg(a[0], "call_info")) return nullptr;
    return Tab(Self(self))->_ResolveCollectionsFunctionCall(Self(self), a[0], a[1], a[2]);
}
PyObject *py_GetDefnFromCollectionsFunctionCall(PyObject *self, PyObject *const *a) {
    return Tab(Self(self))->_GetDefnFromCollectionsFunctionCall(Self(self), a[0], a[1]);
}
PyObject *py_FindNameListFromNode(PyObject *self, PyObject *const *a) {
    return Tab(Self(self))->_FindNameListFromNode(Self(self), a[0], a[1], a[2], a[3]);
}
PyObject *py_GetDefnFromTypingNamedTupleTrailer(PyObject *self, PyObject *const *a) {
    return Tab(Self(self))->_GetDefnFromTypingNamedTupleTrailer(Self(self), a[0], a[1], a[2]);
}
PyObject *py_GetDefnFromSpecializedClsSingle(PyObject *self, PyObject *const *a) {
    return Tab(Self(self))->_GetDefnFromSpecializedClsSingle(Self(self), a[0]);
}
PyObject *py_IsTypingNamedTupleInstance(PyObject *self, PyObject *const *a) {
    return Flag(Tab(Self(self))->_IsTypingNamedTupleInstance(Self(self), a[0]));
}
PyObject *py_IsTypingNamedTuple(PyObject *self, PyObject *const *a) {
    // The second truth test runs only if the first succeeded, and `sp` carries the error of
    // either, so one comparison finds both.
    int g = PyObject_IsTrue(a[1]), sp = g < 0 ? -1 : PyObject_IsTrue(a[2]);
    if (sp < 0) return nullptr;
    return Flag(Tab(Self(self))->_IsTypingNamedTuple(Self(self), a[0], g, sp));
}
// Ignores its receiver: the step works on its arguments alone, and this row is how the trailer
// reader reaches it.
PyObject *py_AddFieldFromHintArg(PyObject *, PyObject *const *a) {
    return AddFieldFromHintArg(a[0], a[1], a[2]);
}

}  // namespace

// A new method needs a wrapper and a row here to be callable from Python, and a slot set in
// FillNamedTupleTable to be callable through Tab. The signature text fixes the order in which the
// wrapper finds its arguments.
PyRtFunctionDef k_CNamedTupleSupportMethods[] = {
    PYRT_FUNC("_ResolveField", "nt_defn, trailer, ctx", py_ResolveField,
              "The records of the field an attribute or subscript names, or None."),
    PYRT_FUNC("_GetDefnFromSubclass", "single, ctx", py_GetDefnFromSubclass,
              "The definition of a class derived from the typing module's NamedTuple."),
    PYRT_FUNC("_GetSpecializedClassName", "nt_defn, ctx", py_GetSpecializedClassName,
              "The class name that carries a definition."),
    PYRT_FUNC("_ResolveCollectionsFunctionCall", "call_info, trailer, ctx",
              py_ResolveCollectionsFunctionCall,
              "The class a call of the collections module's namedtuple makes, or None."),
    PYRT_FUNC("_GetDefnFromCollectionsFunctionCall", "trailer, ctx",
              py_GetDefnFromCollectionsFunctionCall,
              "The definition that a namedtuple call's arguments give, or None."),
    PYRT_FUNC("_FindNameListFromNode", "node, loc, scope, ctx", py_FindNameListFromNode,
              "The field names an argument's value gives, or None."),
    PYRT_FUNC("_GetDefnFromTypingNamedTupleTrailer", "trailer, loc, scope",
              py_GetDefnFromTypingNamedTupleTrailer,
              "The definition written in a typing NamedTuple argument trailer, or None."),
    PYRT_FUNC("_GetDefnFromSpecializedClsSingle", "nt_single", py_GetDefnFromSpecializedClsSingle,
              "The definition a specialised named-tuple record carries, or None."),
    PYRT_FUNC("_IsTypingNamedTupleInstance", "single", py_IsTypingNamedTupleInstance,
              "Whether a record is an instance of a typing NamedTuple class."),
    PYRT_FUNC("_IsTypingNamedTuple", "single, generic_ok, specialized_ok", py_IsTypingNamedTuple,
              "Whether a record is the typing module's NamedTuple or a specialised one."),
    PYRT_FUNC("_AddFieldFromHintArg", "field_arg, field_name_list, field_hint_list",
              py_AddFieldFromHintArg, "Appends one field item's name and hint."),
    PYRT_FUNC_END};

// Must run before a method is called through the table, since the methods above find one another
// there. The four entries under `base` are the ones reached through the general support table;
// attribute and subscript access share one function.
void FillNamedTupleTable() {
    auto &t = g_CNamedTupleSupportTable;
    t._ResolveField = _CNamedTupleSupport__ResolveField;
    t._GetDefnFromSubclass = _CNamedTupleSupport__GetDefnFromSubclass;
    t._GetSpecializedClassName = _CNamedTupleSupport__GetSpecializedClassName;
    t._ResolveCollectionsFunctionCall = _CNamedTupleSupport__ResolveCollectionsFunctionCall;
    t._GetDefnFromCollectionsFunctionCall = _CNamedTupleSupport__GetDefnFromCollectionsFunctionCall;
    t._FindNameListFromNode = _CNamedTupleSupport__FindNameListFromNode;
    t._GetDefnFromTypingNamedTupleTrailer = _CNamedTupleSupport__GetDefnFromTypingNamedTupleTrailer;
    t._GetDefnFromSpecializedClsSingle = _CNamedTupleSupport__GetDefnFromSpecializedClsSingle;
    t._IsTypingNamedTupleInstance = _CNamedTupleSupport__IsTypingNamedTupleInstance;
    t._IsTypingNamedTuple = _CNamedTupleSupport__IsTypingNamedTuple;
    t.base.ResolveGetAttr = NT_Field;
    t.base.ResolveGetItem = NT_Field;
    t.base.ResolveCall = NT_ResolveCall;
    t.base.AddCompletions = NT_AddCompletions;
}

}  // namespace duvadera::specialforms
