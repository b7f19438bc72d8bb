// The typing support's special forms: recognising them by name, record,
// hint and name-in-location, their pseudo-class records and empty scope
// records, the expansion of subscripted Optional, Union and Type, the
// typing stub's placeholder variables, and typing subscriptions of generic
// classes and special forms.
#include "duvadera/inferencecore/typingforms.h"

namespace duvadera::inferencecore {

namespace sd = symboldata;
namespace is = inferencestate;
namespace ri = resultiterators;
namespace sr = scoperecord;

namespace typingforms {

// Checks that `o` is a single resolved record and returns it as one, without taking a new
// reference. Null and None raise the AttributeError that Python gives for reading `.kind` on None,
// and the type test raises for other wrong types, so a caller needs only the null check before it
// reads fields such as `r->kind` or `r->loc`.
sd::CSingleResolvedInfo *Record(PyObject *o, const char *arg) {
    if (!o || o == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'kind'");
        return nullptr;
    }
    if (!PyRt_ArgTypeTest(o, sd::CSingleResolvedInfo_Type, false, arg, false)) return nullptr;
    return AsSingle(o);
}

// Three-way answer, as in the other location tests here: 1 or 0 from the location cache, -1 with
// an exception set, also when the support has no usable cache. Callers must test for a negative
// value before they use it as a truth value, since -1 counts as true in C++.
int IsTypingLoc(_CTypingGenericSupportImpl *self, PyObject *loc) {
    sd::CLocationCache *lc = SupportLocCache(self, "IsTypingLoc");
    return lc ? lc->Table()->IsTypingLoc(lc, loc) : -1;
}

int IsBuiltinLoc(_CTypingGenericSupportImpl *self, PyObject *loc) {
    sd::CLocationCache *lc = SupportLocCache(self, "IsBuiltinLoc");
    return lc ? lc->Table()->IsBuiltinLoc(lc, loc) : -1;
}

// Returns a new reference that the caller owns, or null with an exception set. Callers put it
// straight into a `PyRtRef`.
PyObject *TypingLoc(_CTypingGenericSupportImpl *self) {
    sd::CLocationCache *lc = SupportLocCache(self, "GetTypingLoc");
    return lc ? lc->Table()->GetTypingLoc(lc) : nullptr;
}

PyObject *TypingPyiLoc(_CTypingGenericSupportImpl *self) {
    sd::CLocationCache *lc = SupportLocCache(self, "GetTypingPyiLoc");
    return lc ? lc->Table()->GetTypingPyiLoc(lc) : nullptr;
}

// False for null and for objects that aren't strings, and it sets no exception, so it can be used
// on fields that may hold None. The comparison is exact: "Optional" does not match "Optional|0|".
// Some callers compare bare names and others indexed ones, and the literal has to have the same
// form as the name.
bool StrIs(PyObject *s, const char *text) {
    return s && PyUnicode_Check(s) && PyUnicode_CompareWithASCIIString(s, text) == 0;
}

// Splits a scope name into bare name, scope index and subscripts: "Optional|0|[int]" gives
// "Optional" as its bare name. Returns 0 or -1 with an exception set, and on -1 the three outputs
// are untouched. Absent subscripts arrive as None, not as null.
int Split(PyObject *scope_name, PyRtRef *name, PyRtRef *index, PyRtRef *subscripts) {
    PyRtRef parts(sd::SplitScopeNameFromSuffixes(scope_name));
    if (!parts) return -1;
    if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 3) {
        PyRt_RaiseExpected("tuple", parts.get());
        return -1;
    }
    // The items are borrowed from `parts`, which is released on return, so each output needs a
    // reference of its own.
    name->reset(Py_NewRef(PyTuple_GET_ITEM(parts.get(), 0)));
    index->reset(Py_NewRef(PyTuple_GET_ITEM(parts.get(), 1)));
    subscripts->reset(Py_NewRef(PyTuple_GET_ITEM(parts.get(), 2)));
    return 0;
}

PyObject *SplitItems(PyObject *text, bool strip) {
    // The leading 3 counts the optional arguments that follow. The 1 and -1 keep the enclosing
    // brackets out of the split, so "[int, Dict[str, int]]" gives two items: the comma inside the
    // inner brackets doesn't separate.
    const sd::OptSplit opt = {3, 1, -1, strip ? 1 : 0};
    return sd::NonNestedSplit(text, PYRT_NAME(","), &opt);
}

// Wraps one record in a new set and takes over the caller's reference to it, on failure too. A
// null `single` passes through as null with its exception intact, so a creating call can be passed
// in directly.
PyObject *SetOf(PyObject *single) {
    if (!single) return nullptr;
    PyRtRef hold(single);
    PyObject *set = PySet_New(nullptr);
    if (set && PySet_Add(set, single) < 0) Py_CLEAR(set);
    return set;
}

}  // namespace typingforms

using namespace typingforms;

namespace {

// The last part of a scope name: [start, end) of the part's name before its
// subscripts, found outside brackets and string literals.
int LeafBounds(PyObject *name, Py_ssize_t *leaf, Py_ssize_t *subs) {
    // For "a.B[x.y]" the results are leaf 2 and subs 3: the dot inside the brackets is at depth 1
    // and doesn't start a new part. Without subscripts, `subs` is the length of the name. `name`
    // must already be known to be a string, since it is read with unchecked macros.
    Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    int kind = PyUnicode_KIND(name);
    const void *data = PyUnicode_DATA(name);
    Py_ssize_t depth = 0, last_dot = -1, first_bracket = -1;
    Py_UCS4 quote = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (quote) {
            // A backslash skips the character after it, so an escaped quote doesn't end the
            // literal. Brackets and dots inside a literal, as in "Literal['a.b[']", therefore
            // don't count.
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            // Only the first "[" at depth 0 begins the subscripts; brackets nested in it just
            // raise the depth.
            if (c == '[' && depth == 0 && first_bracket < 0) first_bracket = i;
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            // A closing bracket without an opening one is ignored, which keeps the depth from
            // going negative and hiding later dots.
            if (depth > 0) --depth;
        } else if (c == '.' && depth == 0) {
            last_dot = i;
            // Brackets seen before this dot belong to an earlier part. In "A[int].B" the bracket
            // at 1 is forgotten, and the result is leaf 7 and subs 8, the end of the name.
            first_bracket = -1;
        }
    }
    *leaf = last_dot + 1;
    *subs = first_bracket >= 0 ? first_bracket : n;
    return 0;
}

// Whether the last part carries a scope index ("|", index, "|").
int LeafHasIndex(PyObject *name) {
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("unicode", name), -1;
    Py_ssize_t leaf, subs;
    LeafBounds(name, &leaf, &subs);
    // The search stops at the subscripts and starts at the last part: "B[int|str]" has no index
    // although it holds a "|", and neither does "A|0|.B", whose index belongs to the parent.
    return PyUnicode_FindChar(name, '|', leaf, subs, 1) >= 0;
}

// The name with "|<index>|" put into its last part before the subscripts.
PyObject *AppendIndex(PyObject *name, long index) {
    Py_ssize_t leaf, subs;
    LeafBounds(name, &leaf, &subs);
    // An empty name has no part that could carry an index, so it comes back as it is.
    if (PyUnicode_GET_LENGTH(name) == 0) return Py_NewRef(name);
    PyRtRef head(PyUnicode_Substring(name, 0, subs));
    // `PyUnicode_Substring` clips the end to the length, so a name without subscripts gets an
    // empty tail: "a.B" with index 0 becomes "a.B|0|", and "a.B[int]" becomes "a.B|0|[int]".
    PyRtRef tail(head ? PyUnicode_Substring(name, subs, PY_SSIZE_T_MAX) : nullptr);
    if (!tail) return nullptr;
    return PyUnicode_FromFormat("%U|%ld|%U", head.get(), index, tail.get());
}

// The table of the support, for calls that a subclass may override.
const _CTypingGenericSupportImpl_Table *Tab(_CTypingGenericSupportImpl *self) {
    return SupportTable(self);
}

// The resolution of `text` from `loc` and `scope` under `ctx`.
PyObject *ResolveText(_CTypingGenericSupportImpl *self, PyObject *loc, PyObject *scope,
                      PyObject *text, PyObject *ctx) {
    PyRtRef term(sd::FullyScopedName(loc, scope, text));
    return term ? EngineResolve(self, term.get(), ctx) : nullptr;
}

// A member of a hint written as a string ("mod.Class", a forward
// reference) stands for the hint it holds: that text, else `part` itself.
PyObject *ForwardReference(PyObject *part) {
    // The text "'mod.C'" gives "mod.C", while "int" comes back as passed in, with its outer spaces
    // if it has them: the stripped copy serves only to find and read the literal. The result is a
    // new reference in each case.
    if (!PyUnicode_Check(part)) return Py_NewRef(part);
    PyRtRef text(PyObject_CallMethod(part, "strip", nullptr));
    if (!text) return nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
    Py_UCS4 c = n ? PyUnicode_READ_CHAR(text.get(), 0) : 0;
    if (c != '"' && c != '\'') return Py_NewRef(part);
    PyObject *value = sd::ObjectForStringLiteral(text.get());
    if (value && PyUnicode_Check(value)) return value;
    // Reached with null after a failed parse, or with a value that isn't a string. The pointer is
    // only compared with null after this release, not read.
    Py_XDECREF(value);
    // A broken literal (an unclosed quote, a NUL) is resolved as written.
    if (!value) {
        // Only the two errors that a malformed literal raises are cleared. Others, such as
        // MemoryError, go on to the caller.
        if (!PyErr_ExceptionMatches(PyExc_SyntaxError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            return nullptr;
        PyRt_ClearError();
    }
    return Py_NewRef(part);
}

// Adds every record of `items` (a set) to `into`; TypeError "Expected set"
// for anything else.
int AddAll(PyObject *into, PyObject *items) {
    // `_PySet_Update` would take any iterable, so a list or a string would be merged silently
    // without this check. Frozen sets pass it as well.
    if (!PyAnySet_Check(items)) return PyRt_RaiseExpected("set", items), -1;
    return _PySet_Update(into, items);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and records

int _CTypingGenericSupportImpl_IsSpecialFormName(_CTypingGenericSupportImpl *self, PyObject *loc,
                                                 PyObject *name) {
    int typing = IsTypingLoc(self, loc);
    // Both "not typing" (0) and failure (-1) end here, so the names are only consulted for
    // locations in typing.
    if (typing <= 0) return typing;
    if (!PyUnicode_Check(name)) return 0;
    PyRtRef n(Py_NewRef(name));
    // An instance's scope name is turned into its class's name first, so that an instance of a
    // special form is recognised just like the form itself.
    int inst = sd::IsInstanceScope(name);
    if (inst < 0) return -1;
    if (inst) {
        n.reset(sd::GetClassForInstanceName(name));
        if (!n) return -1;
    }
    PyRtRef bare, index, subs;
    if (Split(n.get(), &bare, &index, &subs) < 0) return -1;
    PyObject *names = self->_fSpecialFormNames;
    if (!names || !PyAnySet_Check(names)) {
        PyErr_SetString(PyExc_TypeError, "argument of type 'NoneType' is not iterable");
        return -1;
    }
    // Only the bare name is looked up, so "Optional", "Optional|0|" and "Optional|0|[int]" all get
    // the same answer.
    return PySet_Contains(names, bare.get());
}

// Takes three shapes of input: a fully scoped name alone, a resolved record alone, or a location
// with a name as the optional argument. Each is reduced to a location, a parent scope and a name,
// and the shared test at the end decides. A fully scoped name or record combined with a second
// argument answers 0, and so does a location without a name.
int _CTypingGenericSupportImpl_IsSpecialForm(CTypingGenericSupport *base, PyObject *arg0,
                                             const CTypingGenericSupport_IsSpecialForm_opt *opt) {
    auto *self = reinterpret_cast<_CTypingGenericSupportImpl *>(base);
    PyObject *arg1 = opt && opt->n > 0 && opt->arg1 ? opt->arg1 : Py_None;
    PyRtRef loc, scope, name;
    if (arg0 && PyObject_TypeCheck(arg0, sd::CFullyScopedName_Type)) {
        if (arg1 != Py_None) return 0;
        auto *f = reinterpret_cast<sd::CFullyScopedName *>(arg0);
        loc.reset(Py_NewRef(f->loc));
        scope.reset(Py_NewRef(f->scope_name));
        name.reset(Py_NewRef(f->name));
    } else if (arg0 && PyObject_TypeCheck(arg0, sd::CSingleResolvedInfo_Type)) {
        if (arg1 != Py_None) return 0;
        sd::CSingleResolvedInfo *r = AsSingle(arg0);
        // A record that isn't a class counts only if it is an instance. Its class name is then
        // split into parent scope and leaf, to match the scope and name that a class record
        // supplies directly.
        if (r->kind != *sd::kClassKind) {
            int inst = r->vtab->IsInstance(r);
            if (inst <= 0) return inst;
            PyRtRef cls(r->vtab->GetClassNameOfInstance(r));
            if (!cls) return -1;
            if (!PyUnicode_Check(cls.get())) return 0;
            PyRtRef pair(sd::ParentAndLeafScopeNames(cls.get()));
            if (!pair) return -1;
            if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2)
                return PyRt_RaiseExpected("tuple", pair.get()), -1;
            scope.reset(Py_NewRef(PyTuple_GET_ITEM(pair.get(), 0)));
            name.reset(Py_NewRef(PyTuple_GET_ITEM(pair.get(), 1)));
        } else {
            scope.reset(Py_NewRef(r->scope_name));
            name.reset(r->vtab->GetDefinedScopeName(r));
            if (!name) return -1;
        }
        loc.reset(Py_NewRef(r->loc));
    } else {
        if (arg1 == Py_None) return 0;
        if (!PyUnicode_Check(arg1)) return PyRt_RaiseExpected("unicode", arg1), -1;
        loc.reset(Py_NewRef(arg0 ? arg0 : Py_None));
        scope.reset(Py_NewRef(*sd::kModuleScopeName));
        name.reset(Py_NewRef(arg1));
    }
    // Special forms exist only at the top level of their module. A class of the same name nested
    // in another class or function has a parent scope that isn't empty, and it answers 0.
    if (!PyUnicode_Check(scope.get()) || PyUnicode_GET_LENGTH(scope.get()) != 0) return 0;
    return Tab(self)->IsSpecialFormName(self, loc.get(), name.get());
}

// Returns the bare name of the form that a typing function or class record defines, or None if it
// defines none: a class defined as "Union|0|" gives "Union". Null means that an exception is set.
PyObject *_CTypingGenericSupportImpl_GetSpecialFormName(CTypingGenericSupport *base,
                                                        PyObject *single_r, int, PyObject *) {
    auto *self = reinterpret_cast<_CTypingGenericSupportImpl *>(base);
    sd::CSingleResolvedInfo *r = Record(single_r, "single_r");
    if (!r) return nullptr;
    int typing = IsTypingLoc(self, r->loc);
    if (typing < 0) return nullptr;
    if (!typing || (r->kind != *sd::kFunctionKind && r->kind != *sd::kClassKind)) Py_RETURN_NONE;
    PyRtRef name(r->vtab->GetDefinedScopeName(r));
    if (!name) return nullptr;
    if (!PyUnicode_Check(name.get())) Py_RETURN_NONE;
    int indexed = LeafHasIndex(name.get());
    if (indexed < 0) return nullptr;
    // A name without an index needs no splitting and is returned as it stands.
    if (indexed) {
        PyRtRef bare, index, subs;
        if (Split(name.get(), &bare, &index, &subs) < 0) return nullptr;
        name.reset(bare.release());
    }
    const CTypingGenericSupport_IsSpecialForm_opt opt = {1, name.get()};
    // Called through the table, with the location and name form of `IsSpecialForm`, so a
    // subclass's override decides here too.
    int special = reinterpret_cast<const CTypingGenericSupport_Table *>(base->base.vtab)
                      ->IsSpecialForm(base, r->loc, &opt);
    if (special < 0) return nullptr;
    return special ? name.release() : Py_NewRef(Py_None);
}

int _CTypingGenericSupportImpl_IsSpecialFormHintSingle(_CTypingGenericSupportImpl *self,
                                                       PyObject *single) {
    sd::CSingleResolvedInfo *r = Record(single, "single");
    if (!r) return -1;
    if (r->kind != *sd::kTypeHintKind) return 0;
    int typing = IsTypingLoc(self, r->loc);
    if (typing <= 0) return typing;
    if (!PyBytes_Check(r->ibytes)) return 0;
    static const char kForm[] = "_SpecialForm";
    // The kind prefix is skipped and only the start of the hint is compared, so text after
    // "_SpecialForm" is accepted. The length test must come before `memcmp`, which would otherwise
    // read past the end of a short hint.
    Py_ssize_t n = PyBytes_GET_SIZE(r->ibytes), skip = *sd::kPrefixLen;
    return n - skip >= static_cast<Py_ssize_t>(sizeof kForm - 1) &&
           memcmp(PyBytes_AS_STRING(r->ibytes) + skip, kForm, sizeof kForm - 1) == 0;
}

// Builds the class record that stands for a special form, from a name with or without a scope
// index. The record's bytes are ":c", the name and the bases in parentheses: "Optional" gives
// ":cOptional|0|()", and "Tuple[int]" gives ":cTuple|0|[int](tuple)".
PyObject *_CTypingGenericSupportImpl_GetSingleForSpecialFormName(
    CTypingGenericSupport *base, PyObject *name,
    const CTypingGenericSupport_GetSingleForSpecialFormName_opt *opt) {
    auto *self = reinterpret_cast<_CTypingGenericSupportImpl *>(base);
    PyObject *loc_arg = opt && opt->n > 0 && opt->loc ? opt->loc : Py_None;
    int indexed = LeafHasIndex(name);
    if (indexed < 0) return nullptr;
    PyRtRef n(indexed ? Py_NewRef(name) : AppendIndex(name, 0));
    if (!n) return nullptr;
    PyRtRef loc(Py_NewRef(loc_arg));
    // Without a location the form is taken to be in typing. A location that counts as typing is
    // replaced by the one from `TypingLoc`, so that records of the same form don't differ by the
    // file they were reached through. Another location is kept.
    int typing = loc_arg == Py_None ? 1 : IsTypingLoc(self, loc_arg);
    if (typing < 0) return nullptr;
    if (typing) {
        loc.reset(TypingLoc(self));
        if (!loc) return nullptr;
    }
    PyRtRef tuple_prefix(PyUnicode_FromString("Tuple|0|"));
    if (!tuple_prefix) return nullptr;
    // The last argument, -1, asks for a match at the start of the string. The test needs the index
    // to be in place already, and its "|" keeps a longer name such as "TupleX" from matching.
    Py_ssize_t is_tuple = PyUnicode_Tailmatch(n.get(), tuple_prefix.get(), 0, PY_SSIZE_T_MAX, -1);
    if (is_tuple < 0) return nullptr;
    PyRtRef utf8(PyUnicode_AsUTF8String(n.get()));
    PyRtRef ibytes(utf8 ? PyBytes_FromString(":c") : nullptr);
    PyRtRef bases(ibytes ? PyBytes_FromString(is_tuple ? "(tuple)" : "()") : nullptr);
    if (!bases) return nullptr;
    // `PyBytes_Concat` replaces the object behind its pointer and sets that to null on failure,
    // dropping the old reference. Ownership is therefore moved out to a raw pointer for the joins
    // and handed back afterwards.
    PyObject *joined = ibytes.release();
    PyBytes_Concat(&joined, utf8.get());
    if (joined) PyBytes_Concat(&joined, bases.get());
    ibytes.reset(joined);
    if (!ibytes) return nullptr;
    return reinterpret_cast<PyObject *>(
        sd::SingleResolvedInfo(ibytes.get(), loc.get(), *sd::kModuleScopeName, Py_None));
}

// Returns a list with one entry for each subscript, in source order, each holding what that
// subscript resolves to. None as `subscripts` gives an empty list. The entries are kept apart so
// that the caller can count the subscripts before it merges anything.
PyObject *_CTypingGenericSupportImpl__ResolveEachSubscript(_CTypingGenericSupportImpl *self,
                                                           PyObject *subscripts, PyObject *loc,
                                                           PyObject *scope, PyObject *ctx) {
    PyRtRef out(PyList_New(0));
    if (!out || subscripts == Py_None) return out.release();
    PyRtRef parts(SplitItems(subscripts));
    if (!parts) return nullptr;
    int rc = ForEachItem(parts.get(), [&](PyObject *part) {
        PyRtRef got(ResolveText(self, loc, scope, part, ctx));
        return got ? PyList_Append(out.get(), got.get()) : -1;
    });
    return rc < 0 ? nullptr : out.release();
}

// Returns None when `single` is no special form, or is Tuple or TypeVar, which aren't expanded
// here. Otherwise the result is a set: the merged members for Union, the one member for Optional
// and Type, and an empty set for the other forms or when there are no subscripts. Optional[int]
// gives only what int resolves to; no record for None is added.
PyObject *_CTypingGenericSupportImpl_ExpandSpecialForm(_CTypingGenericSupportImpl *self,
                                                       PyObject *single, PyObject *ctx) {
    int special = Tab(self)->base.IsSpecialForm(&self->base, single, nullptr);
    if (special < 0) return nullptr;
    if (!special) Py_RETURN_NONE;
    sd::CSingleResolvedInfo *r = AsSingle(single);
    PyRtRef full(r->kind == *sd::kClassKind ? r->vtab->GetDefinedScopeName(r)
                                            : r->vtab->GetClassNameOfInstance(r));
    if (!full) return nullptr;
    PyRtRef name, index, subs;
    if (Split(full.get(), &name, &index, &subs) < 0) return nullptr;
    if (StrIs(name.get(), "Tuple") || StrIs(name.get(), "TypeVar")) Py_RETURN_NONE;
    PyRtRef result(PySet_New(nullptr));
    if (!result) return nullptr;
    bool optional = StrIs(name.get(), "Optional"), type = StrIs(name.get(), "Type");
    bool union_ = StrIs(name.get(), "Union");
    if (subs.get() == Py_None || !(optional || type || union_)) return result.release();
    // The subscripts are resolved from the scope around the form, in the file of the form's own
    // record.
    PyRtRef scope(sd::ParentScopeName(full.get()));
    if (!scope) return nullptr;
    PyRtRef list(Tab(self)->_ResolveEachSubscript(self, subs.get(), r->loc, scope.get(), ctx));
    if (!list) return nullptr;
    if (!PyList_Check(list.get())) return PyRt_RaiseExpected("list", list.get()), nullptr;
    Py_ssize_t n = PyList_GET_SIZE(list.get());
    // Union[int, str] merges both entries. Optional and Type use their entry only if there is
    // exactly one, so Optional[int, str] gives an empty set and no error.
    if (union_) {
        for (Py_ssize_t i = 0; i < n; ++i)
            if (AddAll(result.get(), PyList_GET_ITEM(list.get(), i)) < 0) return nullptr;
    } else if (n == 1 && AddAll(result.get(), PyList_GET_ITEM(list.get(), 0)) < 0) {
        return nullptr;
    }
    return result.release();
}

// Answers 1 for a top-level name of a typing file, other than the one `TypingLoc` returns, whose
// records are all plain "object()" values. Such a name only marks a place in the stub and says
// nothing about the real type.
int _CTypingGenericSupportImpl_IsTypingPyiDummyVariable(_CTypingGenericSupportImpl *self,
                                                        PyObject *resolved_name,
                                                        PyObject *compound_ibytes, PyObject *ctx) {
    if (!resolved_name || resolved_name == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'loc'");
        return -1;
    }
    if (!PyRt_ArgTypeTest(resolved_name, sd::CFullyScopedName_Type, false, "resolved_name", false))
        return -1;
    auto *f = reinterpret_cast<sd::CFullyScopedName *>(resolved_name);
    int typing = IsTypingLoc(self, f->loc);
    if (typing <= 0) return typing;
    PyRtRef primary(TypingLoc(self));
    if (!primary) return -1;
    // A name in the primary typing location is not a stub placeholder, so equality answers 0. The
    // comparison may also fail, hence the test for a negative result.
    int same = PyObject_RichCompareBool(f->loc, primary.get(), Py_EQ);
    if (same != 0) return same < 0 ? -1 : 0;
    if (!PyUnicode_Check(f->scope_name) || PyUnicode_GET_LENGTH(f->scope_name) != 0) return 0;
    PyRtRef iter(ri::InfoBytesIter(compound_ibytes, f->loc, f->scope_name, self->_fEngine,
                                   ctx ? ctx : Py_None, nullptr));
    if (!iter) return -1;
    auto *it = reinterpret_cast<ri::CInfoBytesIter *>(iter.get());
    // The answer starts as 1 and is only ever lowered, so a name that yields no records at all, or
    // only skipped ones, counts as a placeholder too.
    int answer = 1, rc = 0;
    for (;;) {
        int more = it->vtab->AdvanceToNext(it);
        if (more <= 0) {
            rc = more;
            break;
        }
        PyRtRef info(it->vtab->GetCurrentInfoBytes(it));
        if (!info) {
            rc = -1;
            break;
        }
        if (!PyBytes_Check(info.get())) {
            PyRt_RaiseExpected("bytes", info.get());
            rc = -1;
            break;
        }
        const char *s = PyBytes_AS_STRING(info.get());
        Py_ssize_t n = PyBytes_GET_SIZE(info.get());
        // Get and set records are passed over: they neither confirm nor rule out a placeholder.
        // The length test guards the two byte reads.
        if (n >= 2 && s[0] == ':' && (s[1] == *sd::kGetKind || s[1] == *sd::kSetKind)) continue;
        // One record other than "object()" settles the answer as 0, and the rest need not be read.
        if (n != 8 || memcmp(s, "object()", 8) != 0) {
            answer = 0;
            break;
        }
    }
    // Each way out of the loop comes through here, so the iterator is given back after an early
    // stop or an error as well. `rc` carries the loop's failure along.
    if (GiveBackIter(it, rc) < 0) return -1;
    return answer;
}

// Returns a scope record with empty content for a special form, or None for other names. The
// record carries the modification time of `loc`, so a failure to get that time fails the whole
// call.
PyObject *_CTypingGenericSupportImpl_GetSpecialFormInfo(_CTypingGenericSupportImpl *self,
                                                        PyObject *loc, PyObject *scope_name) {
    int special = Tab(self)->IsSpecialFormName(self, loc, scope_name);
    if (special < 0) return nullptr;
    if (!special) Py_RETURN_NONE;
    PyRtRef mtime(PyObject_CallMethod(loc, "GetLastModificationTime", nullptr));
    if (!mtime) return nullptr;
    PyRtRef key(PyObject_CallFunctionObjArgs(Obj(sr::CScopeRecordKey_Type), loc, scope_name,
                                             Py_None, loc, scope_name, nullptr));
    if (!key) return nullptr;
    PyRtRef empty(PyBytes_FromStringAndSize("", 0));
    if (!empty) return nullptr;
    return PyObject_CallFunctionObjArgs(Obj(sr::CScopeRecord_Type), key.get(), empty.get(),
                                        mtime.get(), Py_False, Py_False, nullptr);
}

// ---------------------------------------------------------------------------
// Typing subscriptions

PyObject *_CTypingGenericSupportImpl__ResolveGetItemForSpecialForm(_CTypingGenericSupportImpl *self,
                                                                   PyObject *special_form_name,
                                                                   PyObject *getitem_trailer,
                                                                   PyObject *loc, PyObject *scope,
                                                                   PyObject *ctx) {
    PyRtRef result(PySet_New(nullptr));
    if (!result) return nullptr;
    // ClassVar[X] declares a class attribute holding an X: like Optional, its one member.
    bool optional =
        StrIs(special_form_name, "Optional|0|") || StrIs(special_form_name, "ClassVar|0|");
    // The names here carry their index and must match in full. A form that is already subscripted,
    // such as "Union|0|[int]", or one not listed matches no branch and gives an empty set.
    bool union_ = StrIs(special_form_name, "Union|0|");
    if (optional || union_) {
        PyRtRef parts(SplitItems(getitem_trailer));
        if (!parts) return nullptr;
        if (!PyList_Check(parts.get())) return PyRt_RaiseExpected("list", parts.get()), nullptr;
        Py_ssize_t n = PyList_GET_SIZE(parts.get());
        // Optional and ClassVar read the first member only, so Optional[int, str] gives what int
        // resolves to. Union[int, 'mod.C'] merges the results of int and of mod.C, the latter with
        // its quotes removed.
        for (Py_ssize_t i = 0; i < (optional ? (n > 0 ? 1 : 0) : n); ++i) {
            PyRtRef member(ForwardReference(PyList_GET_ITEM(parts.get(), i)));
            if (!member) return nullptr;
            PyRtRef got(ResolveText(self, loc, scope, member.get(), ctx));
            if (!got || _PySet_Update(result.get(), got.get()) < 0) return nullptr;
        }
    } else if (StrIs(special_form_name, "Literal|0|") || StrIs(special_form_name, "TypeVar|0|")) {
        // A type variable's record names its class TypeVar|0|['T',...]: that
        // class is the pseudo class itself, so the variable has an object's
        // attributes.
        PyRtRef tloc(TypingLoc(self));
        // The trailer is joined on unchanged: "Literal|0|" with "['a']" names the class
        // "Literal|0|['a']". Its items are values, so they are not resolved as types.
        PyRtRef name(tloc ? PyUnicode_Concat(special_form_name, getitem_trailer) : nullptr);
        if (!name) return nullptr;
        PyRtRef single(
            reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForClass(tloc.get(), name.get())));
        if (!single || PySet_Add(result.get(), single.get()) < 0) return nullptr;
    }
    return result.release();
}

namespace {

// The location and scope of the context's whole expression (borrowed).
int WholeExprPlace(PyObject *ctx, PyObject **loc, PyObject **scope) {
    // The two outputs borrow from the context's whole expression and take no references, so they
    // may be used only as long as that expression stays alive. On -1 they are not set.
    is::CInferContext *c = RequireCtx(ctx, "fWholeExpr");
    if (!c) return -1;
    PyObject *whole = c->fWholeExpr;
    if (!whole || whole == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'loc'");
        return -1;
    }
    if (!PyObject_TypeCheck(whole, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(whole, sd::CFullyScopedName_Type), -1;
    *loc = reinterpret_cast<sd::CFullyScopedName *>(whole)->loc;
    *scope = reinterpret_cast<sd::CFullyScopedName *>(whole)->scope_name;
    return 0;
}

// Whether no item of a subscript trailer that names only type variables is
// AnyStr, save the class's own type variables (`known`, or None): a hint
// such as List[AnyStr] in a signature or a stub's return specialises the
// class with AnyStr, whose str and bytes its items then give, where another
// type variable leaves the class unspecialised. 1, 0, or -1 with an
// exception set.
int NamesNoAnyStr(_CTypingGenericSupportImpl *self, PyObject *trailer, PyObject *known,
                  PyObject *loc, PyObject *scope, PyObject *ctx) {
    PyRtRef parts(SplitItems(trailer));
    if (!parts) return -1;
    int none = 1;
    auto is_anystr = [&](PyObject *x) {
        int anystr = Tab(self)->base.IsSingleAnyStr(&self->base, x, 1, ctx);
        if (anystr > 0) none = 0;
        return anystr;
    };
    int rc = ForEachItem(parts.get(), [&](PyObject *part) {
        // The comparison is by the text of the item. One of the class's own type variables is
        // passed over before it is resolved, so it can't count as AnyStr.
        int own = known != Py_None ? PySequence_Contains(known, part) : 0;
        if (own != 0) return own < 0 ? -1 : 0;
        PyRtRef got(ResolveText(self, loc, scope, part, ctx));
        if (!got || ForEachItem(got.get(), is_anystr) < 0) return -1;
        // Gives 1 once AnyStr has been found and 0 otherwise. The answer itself is kept in `none`,
        // and the result of the outer loop is tested only for failure.
        return 1 - none;
    });
    return rc < 0 ? -1 : none;
}

// Step 5 of ResolveTypingGetItem for one class: what it adds to `result`.
int AddForClass(_CTypingGenericSupportImpl *self, CClassDetails *d, PyObject *trailer,
                PyObject *ctx, PyObject *result) {
    if (!PyObject_TypeCheck(d->fPrimarySingle, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(d->fPrimarySingle, sd::CSingleResolvedInfo_Type), -1;
    sd::CSingleResolvedInfo *primary = AsSingle(d->fPrimarySingle);
    int special = Tab(self)->IsSpecialFormName(self, primary->loc, d->fDefinedScopeName);
    if (special < 0) return -1;
    // Tuple is a special form too, but it is left to the code below, which specialises it like a
    // generic class. The other forms are finished here, resolved from the place of the whole
    // expression and not from typing.
    if (special && !StrIs(d->fNoSubscriptsDefinedScopeName, "Tuple|0|")) {
        PyObject *loc, *scope;
        if (WholeExprPlace(ctx, &loc, &scope) < 0) return -1;
        PyRtRef got(Tab(self)->_ResolveGetItemForSpecialForm(self, d->fDefinedScopeName, trailer,
                                                             loc, scope, ctx));
        return got ? AddAll(result, got.get()) : -1;
    }
    int typing = IsTypingLoc(self, primary->loc);
    if (typing < 0) return -1;
    // The subscripted NamedTuple becomes a class of the typing stub, its name being the
    // unsubscripted one with the trailer attached.
    if (typing && StrIs(d->fNoSubscriptsDefinedScopeName, "NamedTuple|0|")) {
        PyRtRef pyi(TypingPyiLoc(self));
        PyRtRef name(pyi ? PyUnicode_Concat(d->fNoSubscriptsDefinedScopeName, trailer) : nullptr);
        if (!name) return -1;
        PyRtRef single(
            reinterpret_cast<PyObject *>(sd::CreateSingleResolvedForClass(pyi.get(), name.get())));
        return single ? PySet_Add(result, single.get()) : -1;
    }
    // Only a generic class that has no subscripts yet can take them. Otherwise nothing is added,
    // and 0 tells the caller to go on with the next class.
    if (!d->fIsGenericSubClass || d->fSubscripts != Py_None) return 0;
    PyObject *wloc, *wscope;
    if (WholeExprPlace(ctx, &wloc, &wscope) < 0) return -1;
    sd::CLocationCache *lc = SupportLocCache(self, "IsPyiLocation");
    if (!lc) return -1;
    int pyi = lc->Table()->IsPyiLocation(lc, wloc);
    if (pyi < 0) return -1;
    PyRtRef wprimary(lc->Table()->GetPrimaryLocation(lc, wloc));
    if (!wprimary) return -1;
    // The class's own type variables count as known only when the expression stands in the same
    // module and scope as the class. The primary location is compared, so that a stub and its
    // source file count as one module.
    PyObject *known = Py_None;
    int same = PyObject_RichCompareBool(wprimary.get(), primary->loc, Py_EQ);
    if (same < 0) return -1;
    if (same) {
        same = PyObject_RichCompareBool(wscope, primary->scope_name, Py_EQ);
        if (same < 0) return -1;
        // Inside a stub the type variables are the ones the stub declares, which may differ from
        // those of the source file.
        if (same) known = pyi ? d->fPyiOrderedTypeVars : d->fOrderedTypeVars;
    }
    int all = Tab(self)->_AreAllSubscriptsTypeVars(self, trailer, Py_None, known, ctx);
    if (all > 0) all = NamesNoAnyStr(self, trailer, known, wloc, wscope, ctx);
    if (all < 0) return -1;
    // Subscripts that are only type variables fix no type, so List[T] adds the plain class,
    // whereas List[int] goes on to be specialised.
    if (all) return PySet_Add(result, d->fPrimarySingle);
    // The subscripts are prefixed before they become part of the class, since they were written in
    // the expression's scope and will later be read from the class's.
    PyRtRef prefixed(
        Tab(self)->_PrefixSubscripts(self, trailer, primary->loc, primary->scope_name, ctx));
    if (!prefixed) return -1;
    PyRtRef special_cls(
        PyObject_CallMethod(reinterpret_cast<PyObject *>(d), "Specialize", "O", prefixed.get()));
    if (!special_cls) return -1;
    // None from `Specialize` means that there is no class to add. It must not get into the set,
    // where `ResolveTypingGetItem` asserts that there is no None.
    return special_cls.get() == Py_None ? 0 : PySet_Add(result, special_cls.get());
}

// Step 6: special forms written as functions decorated with _SpecialForm.
PyObject *DecoratedForms(_CTypingGenericSupportImpl *self, PyObject *base_resolved,
                         PyObject *trailer, PyObject *ctx) {
    PyRtRef names(PyList_New(0));
    if (!names) return nullptr;
    // Sorting makes the order of the collected names independent of set order. Unlike in
    // `SortByPrimary`, a failed comparison here ends the call with its exception.
    PyRtRef sorted(PySequence_List(base_resolved));
    if (!sorted || PyList_Sort(sorted.get()) < 0) return nullptr;
    int rc = ForEachItem(sorted.get(), [&](PyObject *o) {
        // Returning 0 moves on to the next record: those that aren't functions, aren't in typing
        // or lack the decorator are passed over.
        if (!PyObject_TypeCheck(o, sd::CSingleResolvedInfo_Type)) return 0;
        sd::CSingleResolvedInfo *r = AsSingle(o);
        int def = r->vtab->IsDef(r);
        if (def <= 0) return def;
        int typing = IsTypingLoc(self, r->loc);
        if (typing <= 0) return typing;
        PyRtRef info(reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(r->ibytes, nullptr)));
        if (!info) return -1;
        auto *di = reinterpret_cast<sd::CDefInfo *>(info.get());
        int decorated = PySequence_Contains(di->decorators, PYRT_NAME("_SpecialForm"));
        if (decorated <= 0) return decorated;
        // Several records may define the same function, for instance as overloads. Each name is
        // kept once, so the trailer isn't resolved again for it.
        int seen = PySequence_Contains(names.get(), di->scope_name);
        if (seen < 0) return -1;
        return seen ? 0 : PyList_Append(names.get(), di->scope_name);
    });
    if (rc < 0) return nullptr;
    // None says that the base is no typing form at all. An empty set, by contrast, says that a
    // form was recognised but its subscripts gave nothing.
    if (PyList_GET_SIZE(names.get()) == 0) Py_RETURN_NONE;
    PyObject *loc, *scope;
    if (WholeExprPlace(ctx, &loc, &scope) < 0) return nullptr;
    PyRtRef result(PySet_New(nullptr));
    if (!result) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
        PyRtRef got(Tab(self)->_ResolveGetItemForSpecialForm(self, PyList_GET_ITEM(names.get(), i),
                                                             trailer, loc, scope, ctx));
        if (!got || AddAll(result.get(), got.get()) < 0) return nullptr;
    }
    return result.release();
}

// Orders class details by their primary records, in place; details whose
// records do not order keep the set's order.
int SortByPrimary(PyObject *list) {
    Py_ssize_t n = PyList_GET_SIZE(list);
    PyRtRef pairs(PyList_New(n));
    if (!pairs) return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // The position is the second item of the pair, so that equal primaries are ordered by it,
        // and it also tells where each detail came from. The details themselves are not compared.
        PyObject *pair = Py_BuildValue(
            "(On)", reinterpret_cast<CClassDetails *>(PyList_GET_ITEM(list, i))->fPrimarySingle, i);
        if (!pair) return -1;
        PyList_SET_ITEM(pairs.get(), i, pair);
    }
    if (PyList_Sort(pairs.get()) < 0) {
        // Records that can't be compared are no error here. The list hasn't been touched yet, so
        // it keeps its order.
        PyRt_ClearError();
        return 0;
    }
    // The list is overwritten in place, so the old order is read from a copy, which also keeps the
    // details alive meanwhile. If the sorted pairs are (a, 1), (b, 0), slot 0 takes the old item 1
    // and slot 1 the old item 0.
    PyRtRef copy(PyList_GetSlice(list, 0, n));
    if (!copy) return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_ssize_t j = PyLong_AsSsize_t(PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.get(), i), 1));
        if (PyList_SetItem(list, i, Py_NewRef(PyList_GET_ITEM(copy.get(), j))) < 0) return -1;
    }
    return 0;
}

}  // namespace

// Resolves a subscription such as List[int], where `part` is the bracketed trailer. None means
// that it is not a typing subscription, a set holds the records found, and null means that an
// exception is set. The order matters: slices are refused first, then typing's Type wins alone,
// then the results of all classes are merged, and decorated functions are tried only if there are
// no classes.
PyObject *_CTypingGenericSupportImpl_ResolveTypingGetItem(_CTypingGenericSupportImpl *self,
                                                          PyObject *base_resolved, PyObject *part,
                                                          PyObject *ctx) {
    if (!PyUnicode_Check(part)) return PyRt_RaiseExpected("unicode", part), nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(part);
    // These checks stand for a Python assert: with -O they are skipped, as an assert would be. The
    // trailer must be bracketed and not empty.
    if (!Py_OptimizeFlag) {
        bool ok = n >= 2 && PyUnicode_READ_CHAR(part, 0) == '[' &&
                  PyUnicode_READ_CHAR(part, n - 1) == ']' && !StrIs(part, "[]");
        if (!ok) {
            PyErr_SetNone(PyExc_AssertionError);
            return nullptr;
        }
    }
    // The search starts after the opening bracket. A colon outside nested brackets makes the
    // trailer a slice, so "[1:2]" gives None.
    const sd::OptFind fopt = {2, 1, n};
    Py_ssize_t colon = sd::NonNestedFind(part, PYRT_NAME(":"), &fopt);
    // -1 stands for "not found" as well as for failure, and only the pending exception tells them
    // apart.
    if (colon == -1 && PyErr_Occurred()) return nullptr;
    if (colon >= 0) Py_RETURN_NONE;
    PyRtRef details(Tab(self)->GetClassDetailsSet(self, base_resolved, ctx));
    if (!details) return nullptr;
    // Sorted by the primary record, so that the winner of step 4 does not
    // change with the hash seed.
    PyRtRef list(PySequence_List(details.get()));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        // The whole list is checked before sorting, because `SortByPrimary` and the loops below
        // cast the items without testing them.
        PyObject *o = PyList_GET_ITEM(list.get(), i);
        if (!PyObject_TypeCheck(o, CClassDetails_Type))
            return PyRt_RaiseCannotConvert(o, CClassDetails_Type), nullptr;
    }
    if (PyList_GET_SIZE(list.get()) > 1 && SortByPrimary(list.get()) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        auto *d = reinterpret_cast<CClassDetails *>(PyList_GET_ITEM(list.get(), i));
        if (!PyObject_TypeCheck(d->fPrimarySingle, sd::CSingleResolvedInfo_Type)) continue;
        sd::CSingleResolvedInfo *primary = AsSingle(d->fPrimarySingle);
        int typing = IsTypingLoc(self, primary->loc);
        if (typing < 0) return nullptr;
        // The full name is compared, so only an unsubscripted Type is taken. A Type that already
        // has subscripts is left to the general loop.
        if (!typing || !StrIs(d->fDefinedScopeName, "Type|0|")) continue;
        PyRtRef prefixed(
            Tab(self)->_PrefixSubscripts(self, part, primary->loc, primary->scope_name, ctx));
        PyRtRef name(prefixed ? PyUnicode_Concat(d->fDefinedScopeName, prefixed.get()) : nullptr);
        if (!name) return nullptr;
        // The first match returns at once and other classes in the list are dropped, which is why
        // the list had to be sorted. For Type[int] the set holds one class, named "Type|0|"
        // followed by the prefixed subscripts.
        return SetOf(reinterpret_cast<PyObject *>(
            sd::CreateSingleResolvedForClass(primary->loc, name.get())));
    }
    if (PyList_GET_SIZE(list.get()) > 0) {
        // The classes add to one shared set, so equal records from several bases are merged. If
        // one class fails, the whole call fails and the partial set is discarded.
        PyRtRef result(PySet_New(nullptr));
        if (!result) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i)
            if (AddForClass(self, reinterpret_cast<CClassDetails *>(PyList_GET_ITEM(list.get(), i)),
                            part, ctx, result.get()) < 0)
                return nullptr;
        if (!Py_OptimizeFlag) {
            int has_none = PySet_Contains(result.get(), Py_None);
            if (has_none < 0) return nullptr;
            if (has_none) {
                PyErr_SetNone(PyExc_AssertionError);
                return nullptr;
            }
        }
        return result.release();
    }
    // With no class details, the base may still be a form that typing writes as a function. This
    // call then decides between None and a set.
    return DecoratedForms(self, base_resolved, part, ctx);
}

}  // namespace duvadera::inferencecore
