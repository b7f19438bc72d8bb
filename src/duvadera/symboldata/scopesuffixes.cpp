// duvadera.symboldata: the suffixes of scope-name parts (index "|N|",
// subscripts "[...]" and, on the last part, the instance mark ":"): taking
// them off, putting them back, and matching names with and without them.
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

// Prints the diagnostic of a bad index text the way Python's print would.
static int PrintInvalidName(PyObject *arg) {
    // The text is made by the argument's own __format__, so an object that is not a str can be
    // shown too, and an exception raised there is passed on as -1.
    PyRtRef text(PyObject_Format(arg, gEmptyStr));
    if (!text) return -1;
    PyRtRef line(
        PyUnicode_FromFormat("Invalid name passed to SplitScopeNameFromSuffixes: %U", text.get()));
    if (!line) return -1;
    // The builtin is looked up on each call, so a print that a program has replaced is the one
    // that runs. A missing entry sets no error of its own with this lookup, hence the explicit
    // RuntimeError.
    PyObject *print = PyDict_GetItemString(PyEval_GetBuiltins(), "print");  // borrowed
    if (!print) {
        PyErr_SetString(PyExc_RuntimeError, "lost builtins.print");
        return -1;
    }
    PyRtRef r(PyObject_CallOneArg(print, line.get()));
    // Only success or failure matters here; the object that print returned is dropped with r.
    return r ? 0 : -1;
}

// A str of p[0:end) followed by `suffix` (one ASCII byte or none): the name
// itself when that is all of it.
static PyObject *BaseName(PyObject *name, const char *p, Py_ssize_t n, Py_ssize_t end, bool mark) {
    // Compares the length that would be built with the full length n. For "a.b:" the caller passes
    // end 3 and mark true, 3 + 1 equals 4, and the same object comes back without a copy.
    if (end + (mark ? 1 : 0) == n) return Py_NewRef(name);
    if (PyUnicode_IS_ASCII(name)) {  // byte offsets are character offsets: one copy
        // A new str of maximum character 127 is compact ASCII with one byte per character, and it
        // may be written to directly because nobody else holds it yet. The extra place is for the
        // mark.
        PyObject *r = PyUnicode_New(end + (mark ? 1 : 0), 127);
        if (!r) return nullptr;
        memcpy(PyUnicode_1BYTE_DATA(r), p, static_cast<size_t>(end));
        if (mark) PyUnicode_1BYTE_DATA(r)[end] = ':';
        return r;
    }
    // With non-ASCII text a byte offset is not a character count, so the range is decoded again
    // instead of being copied into a str of a precomputed length.
    if (!mark) return StrFromUtf8(p, 0, end);
    PyRtRef head(StrFromUtf8(p, 0, end));
    return head ? PyUnicode_Concat(head.get(), kClassInstanceSuffixAsStr) : nullptr;
}

// Peels the suffixes off from right to left: the mark, then the subscripts, then the index; the
// order matters because each test looks at the byte before end. "a.B|2|[int]:" loses ":" (end 11),
// then "[int]" (end 6), then "|2|" (end 3). The mark goes back on the base, so the result is
// ("a.B:", 2, "[int]"). Suffixes of earlier parts stay in the base. Returns a new tuple, or null
// with an error set.
PyObject *SplitScopeNameFromSuffixes(PyObject *scope_name) {
    PyRtRef name(AsStr(scope_name));
    if (!name) return nullptr;
    if (name.get() == Py_None) return RaiseNoneAttr("endswith"), nullptr;
    Py_ssize_t n = 0;
    const char *p = PyUnicode_AsUTF8AndSize(name.get(), &n);
    if (!p) return nullptr;
    Py_ssize_t end = n;
    bool mark = end > 0 && p[end - 1] == ':';
    if (mark) --end;
    PyObject *subscripts = Py_None;
    PyRtRef subs_ref;
    if (end > 0 && p[end - 1] == ']') {
        DotParts parts;  // the text ends with "]": its last part is never empty
        if (SplitDots(p, end, &parts) < 0) return nullptr;
        // The search begins at the last part, so brackets of an enclosing part are left alone. It
        // takes the first bracket there, which means that "x[a][b]" yields the subscripts "[a][b]"
        // as one text.
        Py_ssize_t bracket = FindByte(p, parts.starts[parts.count - 1], end, '[');
        if (bracket >= 0) {
            subs_ref.reset(StrFromUtf8(p, bracket, end));
            if (!subs_ref) return nullptr;
            subscripts = subs_ref.get();
            end = bracket;
        }
    }
    // The default index is 0, so "f" and "f|0|" give the same triple; a caller that must tell them
    // apart has to test for the bar before splitting.
    PyRtRef index(PyLong_FromLong(0));
    if (!index) return nullptr;
    if (end > 0 && p[end - 1] == '|') {
        Py_ssize_t bar = end - 2;
        while (bar >= 0 && p[bar] != '|') --bar;
        // Both bars must lie in the same part. A dot between them means that the opening bar found
        // belongs to an earlier part, and then nothing is cut and the index stays 0.
        if (bar >= 0 && FindByte(p, bar, end, '.') < 0) {
            const char *digits = p + bar + 1;
            Py_ssize_t ndigits = end - 1 - (bar + 1);
            // A single digit is converted directly; longer or odd texts take the general
            // conversion below.
            if (ndigits == 1 && IsAsciiDigit(static_cast<unsigned char>(digits[0]))) {
                index.reset(PyLong_FromLong(digits[0] - '0'));
            } else {
                // A text that is not a number is not an error: the conversion error is cleared, a
                // line is printed, the index stays 0 and the bad suffix is still cut off. "f|x|"
                // gives the base "f" and the index 0, and so does "f||", which has no digits to
                // convert. An error that ClearOrdinaryError does not clear is passed on.
                PyObject *v = ndigits > 0 ? IntFromBytes(digits, ndigits) : nullptr;
                if (!v && ndigits > 0 && !ClearOrdinaryError()) return nullptr;
                if (v) {
                    index.reset(v);
                } else if (PrintInvalidName(scope_name) < 0) {
                    return nullptr;
                }
            }
            if (!index) return nullptr;
            end = bar;
        }
    }
    PyObject *base = InternSteal(BaseName(name.get(), p, n, end, mark));
    if (!base) return nullptr;
    PyObject *triple = PyTuple_New(3);
    if (!triple) {
        Py_DECREF(base);
        return nullptr;
    }
    // The tuple takes over the references to base and index. The subscripts need a reference of
    // their own, because subs_ref releases its one on return and None is only borrowed.
    PyTuple_SET_ITEM(triple, 0, base);
    PyTuple_SET_ITEM(triple, 1, index.release());
    PyTuple_SET_ITEM(triple, 2, Py_NewRef(subscripts));
    return triple;
}

// Returns 1, 0, or -1 on error. Only a bar outside nested brackets counts, so "f|1|" has an index
// while "f[A|0|]" has none.
int LeafScopeNameHasIndexImpl(PyObject *scope_name) {
    PyRtRef leaf(LeafScopeName(scope_name));
    if (!leaf) return -1;
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Utf8View(leaf.get(), &p, &n) < 0) return -1;
    Py_ssize_t r = FindNonNestedByte(p, 0, n, '|');
    // The search reports an error as -2 and a missing byte as another negative number, so the two
    // must be told apart before the result becomes a truth value.
    return r == -2 ? -1 : r >= 0;
}

// str(index) between two bars: "|<index>|".
static PyObject *IndexSuffix(PyObject *index) {
    PyRtRef text(PyObject_Str(index));
    if (!text) return nullptr;
    return PyUnicode_FromFormat("|%U|", text.get());
}

// Tests by equality instead of length, so None is simply not empty here and raises no error;
// callers that need a str must still deal with None themselves.
static int IsEmptyStr(PyObject *o) {
    return PyObject_RichCompareBool(o, gEmptyStr, Py_EQ);
}

// Puts the index into the last part in front of its subscripts, then lets EnsureScopeNameIndicies
// give 0 to the parts that have none. "A.f[int]" with index 2 has the leaf "f[int]" and the
// bracket at 1, so the leaf becomes "f|2|[int]" and the result is "A|0|.f|2|[int]".
PyObject *AppendScopeIndexImpl(PyObject *scope_name, PyObject *index) {
    // The last part must not carry an index yet. This is checked only while assertions are
    // enabled, so callers have to keep the rule themselves.
    if (PyRt_AssertionsEnabled()) {
        int has = LeafScopeNameHasIndexImpl(scope_name);
        if (has < 0) return nullptr;
        if (has) return PyRt_RaiseAssertion(nullptr), nullptr;
    }
    int empty = IsEmptyStr(scope_name);
    if (empty < 0) return nullptr;
    if (empty) return Py_NewRef(gEmptyStr);
    PyRtRef pl(ParentAndLeafScopeNames(scope_name));
    if (!pl) return nullptr;
    PyObject *parent = PyTuple_GET_ITEM(pl.get(), 0), *leaf = PyTuple_GET_ITEM(pl.get(), 1);
    const OptFind all = {0, 0, -1, 0};
    Py_ssize_t bracket = NonNestedFind(leaf, PYRT_NAME("["), &all);
    if (bracket == -2) return nullptr;
    PyRtRef suffix(IndexSuffix(index));
    if (!suffix) return nullptr;
    PyRtRef new_leaf;
    if (bracket < 0) {
        new_leaf.reset(PyUnicode_Concat(leaf, suffix.get()));
    } else {
        // The bracket is a character position in the leaf, so the cut is made on the str and not
        // on its UTF-8 bytes.
        PyRtRef head(PyUnicode_Substring(leaf, 0, bracket));
        PyRtRef tail(PyUnicode_Substring(leaf, bracket, PY_SSIZE_T_MAX));
        if (!head || !tail) return nullptr;
        PyRtRef left(PyUnicode_Concat(head.get(), suffix.get()));
        if (!left) return nullptr;
        new_leaf.reset(PyUnicode_Concat(left.get(), tail.get()));
    }
    if (!new_leaf) return nullptr;
    PyRtRef joined(JoinTwoScopeNames(parent, new_leaf.get()));
    return joined ? EnsureScopeNameIndicies(joined.get()) : nullptr;
}

// Puts back what SplitScopeNameFromSuffixes took off, in the order index, subscripts, mark.
// ("a.B:", 2, "[int]") becomes "a|0|.B|2|[int]:": the parent also gains an index, so a split
// followed by this call need not give the original text. As with AppendScopeIndexImpl, the last
// part must come without an index.
PyObject *AppendScopeSuffixes(PyObject *scope_name, PyObject *index, PyObject *subscripts) {
    PyRtRef name(AsStr(scope_name));
    if (!name) return nullptr;
    PyRtRef subs(AsStr(subscripts));
    if (!subs) return nullptr;
    if (PyRt_AssertionsEnabled()) {
        int has = LeafScopeNameHasIndexImpl(name.get());
        if (has < 0) return nullptr;
        if (has) {
            PyErr_SetObject(PyExc_AssertionError, name.get());
            return nullptr;
        }
    }
    int empty = IsEmptyStr(name.get());
    if (empty < 0) return nullptr;
    if (empty) return Py_NewRef(gEmptyStr);
    if (name.get() == Py_None) return RaiseNoneAttr("endswith"), nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(name.get());
    // Reading the character at n - 1 relies on the tests above, which have already returned for
    // the empty name and for None.
    bool mark = PyUnicode_READ_CHAR(name.get(), n - 1) == ':';
    PyRtRef base(mark ? PyUnicode_Substring(name.get(), 0, n - 1) : Py_NewRef(name.get()));
    if (!base) return nullptr;
    PyRtRef suffix(IndexSuffix(index));
    if (!suffix) return nullptr;
    PyRtRef with_index(PyUnicode_Concat(base.get(), suffix.get()));
    if (!with_index) return nullptr;
    // The subscripts are not attached yet, so only the name itself is looked at.
    // EnsureScopeNameIndicies calls back into this function for single parts; that recursion ends
    // because such a part has just been given its bar and comes back unchanged.
    PyRtRef indexed(EnsureScopeNameIndicies(with_index.get()));
    if (!indexed) return nullptr;
    PyObject *tail = mark ? kClassInstanceSuffixAsStr : gEmptyStr;
    if (subs.get() == Py_None) return PyUnicode_Concat(indexed.get(), tail);
    PyRtRef left(PyUnicode_Concat(indexed.get(), subs.get()));
    if (!left) return nullptr;
    return InternSteal(PyUnicode_Concat(left.get(), tail));
}

// Whether part [a, b) of p holds a "|" anywhere.
static bool PartHasBar(const char *p, Py_ssize_t a, Py_ssize_t b) {
    return FindByte(p, a, b, '|') >= 0;
}

// Works in two passes: a scan over the UTF-8 text that returns the same object when each part has
// a bar, and a rebuild of the parts that lack one. "A.f|2|" becomes "A|0|.f|2|".
PyObject *EnsureScopeNameIndicies(PyObject *scope_name) {
    int empty = IsEmptyStr(scope_name);
    if (empty < 0) return nullptr;
    if (empty) return Py_NewRef(scope_name);
    // Without a part to change the name comes back as it is.
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (scope_name == Py_None) return PyRt_RaiseNoLen(scope_name), nullptr;
    if (Utf8View(scope_name, &p, &n) < 0) return nullptr;
    {
        DotParts dots;
        if (SplitDots(p, n, &dots) < 0) return nullptr;
        bool all_indexed = true;
        // A bar anywhere in the part counts, also one inside its subscripts. The loop below
        // applies the same test, so both passes agree on which parts need work.
        for (Py_ssize_t i = 0; all_indexed && i < dots.count; ++i)
            all_indexed = PartHasBar(p, dots.starts[i], dots.ends[i]);
        if (all_indexed) return Py_NewRef(scope_name);
    }
    PyRtRef parts(SplitScopeNames(scope_name));
    if (!parts) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
        PyObject *part = PyList_GET_ITEM(parts.get(), i);
        if (PyUnicode_FindChar(part, '|', 0, PY_SSIZE_T_MAX, 1) >= 0) continue;
        int instance = IsInstanceScope(part);
        if (instance < 0) return nullptr;
        // An instance part is turned into its class name first, gets its suffixes in that form,
        // and is turned back into an instance name afterwards.
        PyRtRef cls(instance ? GetClassForInstanceName(part) : Py_NewRef(part));
        if (!cls) return nullptr;
        PyRtRef triple(SplitScopeNameFromSuffixes(cls.get()));
        if (!triple) return nullptr;
        PyRtRef zero(PyLong_FromLong(0));
        if (!zero) return nullptr;
        // The part holds no bar, so its split can only have given index 0, and passing zero loses
        // nothing. The subscripts are taken off and added again so that the index lands in front
        // of them.
        PyObject *rebuilt = AppendScopeSuffixes(PyTuple_GET_ITEM(triple.get(), 0), zero.get(),
                                                PyTuple_GET_ITEM(triple.get(), 2));
        if (rebuilt && instance) {
            PyObject *inst = GetInstanceNameForClass(rebuilt);
            Py_DECREF(rebuilt);
            rebuilt = inst;
        }
        if (!rebuilt) return nullptr;
        // The list takes over rebuilt and releases the old item, so the borrowed part pointer must
        // not be used after this line.
        PyList_SetItem(parts.get(), i, rebuilt);
    }
    return InternSteal(PyUnicode_Join(kScopeNameSep, parts.get()));
}

// The str parts of AsStr(scope_name) at its top-level dots (new list).
static PyObject *StrParts(PyObject *name) {
    return SplitScopeNames(name);
}

// 1 when every part passes IsSingleScopeName, 0 when one fails, -1.
static int AllSingleNames(PyObject *parts) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts); ++i) {
        int r = IsSingleScopeName(PyList_GET_ITEM(parts, i));
        if (r != 1) return r == -2 ? -1 : 0;
    }
    return 1;
}

// The name (AsStr) and its parts, for the two removals: 1 with both, 0 when
// the name comes back unchanged (the module scope, or a part that fails
// validation), -1 on error. `by_length` tests emptiness by length (else by
// equality with the empty str).
static int NameAndParts(PyObject *scope_name, const OptValidate *opt, bool by_length, PyRtRef *name,
                        PyRtRef *parts) {
    // The name is stored before the early returns because the callers hand it back to their own
    // caller when the result is 0.
    name->reset(AsStr(scope_name));
    if (!*name) return -1;
    int empty = by_length ? IsTopLevelModuleScope(name->get()) : IsEmptyStr(name->get());
    if (empty < 0) return -1;
    if (empty) return 0;
    parts->reset(StrParts(name->get()));
    if (!*parts) return -1;
    // Validation is opt-in: it needs an options struct with at least one argument given and a true
    // flag. Otherwise the parts are accepted as they are.
    if (!(opt && opt->n > 0 && opt->validate)) return 1;
    return AllSingleNames(parts->get());
}

// Keeps only the base of each part, which still includes an instance mark: "A|0|.f|1|[int]:"
// becomes "A.f:". With a single part the base is returned directly and no join is needed.
PyObject *RemoveAllScopeSuffixes(PyObject *scope_name, const OptValidate *opt) {
    PyRtRef name, parts;
    int go = NameAndParts(scope_name, opt, true, &name, &parts);
    if (go <= 0) return go < 0 ? nullptr : name.release();
    Py_ssize_t count = PyList_GET_SIZE(parts.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *triple = SplitScopeNameFromSuffixes(PyList_GET_ITEM(parts.get(), i));
        if (!triple) return nullptr;
        // The base is borrowed from the triple, so it needs its own reference before the triple is
        // released.
        PyObject *base = Py_NewRef(PyTuple_GET_ITEM(triple, 0));
        Py_DECREF(triple);
        if (count == 1) return base;
        PyList_SetItem(parts.get(), i, base);
    }
    return PyUnicode_Join(kScopeNameSep, parts.get());
}

// Splits each part and joins base and subscripts again without the index, so "A|0|[int].f|1|"
// becomes "A[int].f".
PyObject *RemoveAllScopeIndicies(PyObject *scope_name, const OptValidate *opt) {
    PyRtRef name, parts;
    int go = NameAndParts(scope_name, opt, false, &name, &parts);
    if (go <= 0) return go < 0 ? nullptr : name.release();
    Py_ssize_t count = PyList_GET_SIZE(parts.get());
    PyRtRef pieces(PyTuple_New(count));
    if (!pieces) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRtRef triple(SplitScopeNameFromSuffixes(PyList_GET_ITEM(parts.get(), i)));
        if (!triple) return nullptr;
        PyObject *base = PyTuple_GET_ITEM(triple.get(), 0),
                 *subs = PyTuple_GET_ITEM(triple.get(), 2);
        PyObject *piece = subs == Py_None ? Py_NewRef(base) : PyUnicode_Concat(base, subs);
        if (!piece) return nullptr;
        PyTuple_SET_ITEM(pieces.get(), i, piece);
    }
    // The tuple's item array serves as the argument vector, one argument per part; pieces keeps
    // the strings alive during the call.
    return CallModuleFunction(PYRT_NAME("JoinScopeNames"), &PyTuple_GET_ITEM(pieces.get(), 0),
                              count);
}

// Cuts each top-level part at its first bracket. An index in front of the bracket survives:
// "A|0|[int].f|1|" becomes "A|0|.f|1|". A name that is empty or holds no bracket comes back as the
// same object.
PyObject *RemoveAllScopeNameSubscripts(PyObject *scope_name) {
    Py_ssize_t n = PyObject_Size(scope_name);
    if (n < 0) return nullptr;
    if (n == 0) return Py_NewRef(scope_name);
    int has = PySequence_Contains(scope_name, PYRT_NAME("["));
    if (has < 0) return nullptr;
    if (!has) return Py_NewRef(scope_name);
    PyRtRef parts(StrParts(scope_name));
    if (!parts) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
        PyObject *part = PyList_GET_ITEM(parts.get(), i);
        Py_ssize_t bracket = PyUnicode_FindChar(part, '[', 0, PY_SSIZE_T_MAX, 1);
        if (bracket == -2) return nullptr;
        if (bracket < 0) continue;
        PyObject *cut = PyUnicode_Substring(part, 0, bracket);
        if (!cut) return nullptr;
        PyList_SetItem(parts.get(), i, cut);
    }
    return PyUnicode_Join(kScopeNameSep, parts.get());
}

// Returns the text from the start of the name through the first part that holds a bracket, so
// "A|0|[int].f|1|" gives "A|0|[int]". An instance mark at the end of that part is left out, since
// the result names the class.
PyObject *GetSpecializedClassName(PyObject *scope_name) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (scope_name == Py_None) return PyRt_RaiseNoLen(scope_name), nullptr;
    if (Utf8View(scope_name, &p, &n) < 0) return nullptr;
    if (n == 0) Py_RETURN_NONE;
    DotParts parts;
    if (SplitDots(p, n, &parts) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < parts.count; ++i) {
        if (FindByte(p, parts.starts[i], parts.ends[i], '[') < 0) continue;
        Py_ssize_t end = parts.ends[i];
        if (end > 0 && p[end - 1] == ':') --end;
        return StrFromUtf8(p, 0, end);
    }
    Py_RETURN_NONE;
}

// Replaces the leading class name by its subscripted form. With "A|0|.f|1|" and "A|0|[int]" the
// bracket is at 4, the prefix "A|0|" matches, and the rest ".f|1|" is appended to give
// "A|0|[int].f|1|". A name that does not start with the prefix comes back unchanged.
PyObject *SpecializeScopeName(PyObject *scope_name, PyObject *specialized_cls_name) {
    if (PyRt_AssertionsEnabled()) {
        if (specialized_cls_name == Py_None) return PyRt_RaiseAssertion(nullptr), nullptr;
        int has = PySequence_Contains(specialized_cls_name, PYRT_NAME("["));
        if (has < 0) return nullptr;
        if (!has) return PyRt_RaiseAssertion(nullptr), nullptr;
        PyRtRef triple(SplitScopeNameFromSuffixes(scope_name));
        if (!triple) return nullptr;
        // The last part of the name must not have subscripts of its own; like the checks above,
        // this is tested only while assertions are enabled.
        if (PyTuple_GET_ITEM(triple.get(), 2) != Py_None)
            return PyRt_RaiseAssertion(nullptr), nullptr;
    }
    const OptFind all = {0, 0, -1, 0};
    Py_ssize_t bracket = NonNestedFind(specialized_cls_name, PYRT_NAME("["), &all);
    if (bracket == -2) return nullptr;
    if (bracket < 0) return Py_NewRef(scope_name);
    PyRtRef prefix(PySequence_GetSlice(specialized_cls_name, 0, bracket));
    if (!prefix) return nullptr;
    PyRtRef starts(PyObject_CallMethodOneArg(scope_name, PYRT_NAME("startswith"), prefix.get()));
    if (!starts) return nullptr;
    int yes = PyObject_IsTrue(starts.get());
    if (yes < 0) return nullptr;
    if (!yes) return Py_NewRef(scope_name);
    Py_ssize_t n = PyObject_Size(scope_name);
    if (n < 0) return nullptr;
    if (n == bracket) return Py_NewRef(specialized_cls_name);
    PyRtRef rest(PySequence_GetSlice(scope_name, bracket, PY_SSIZE_T_MAX));
    return rest ? PyNumber_Add(specialized_cls_name, rest.get()) : nullptr;
}

// Returns 1, 0, or -2 on error. With scope_name "f", "f|12|" matches: the bar is at 1, the digits
// end at 4, and 4 is the last position. "f|1|.g" does not, because text follows the closing bar.
// The index may also be empty, as in "f||".
int ScopeNameMatches(PyObject *maybe, PyObject *scope_name) {
    if (PyRt_AssertionsEnabled()) {
        int has = PySequence_Contains(scope_name, PYRT_NAME("|"));
        if (has < 0) return -2;
        if (has) return PyRt_RaiseAssertion(nullptr), -2;
    }
    if (maybe == Py_None) return RaiseNoneAttr("startswith"), -2;
    if (!PyUnicode_CheckExact(maybe) || !PyUnicode_CheckExact(scope_name)) {
        // Whatever the interpreter says about these types (bytes and str do not mix).
        PyRtRef r(PyObject_CallMethodOneArg(maybe, PYRT_NAME("startswith"), scope_name));
        if (!r) return -2;
        int yes = PyObject_IsTrue(r.get());
        if (yes <= 0) return yes < 0 ? -2 : 0;
        // When startswith succeeded with a true result although one operand is not an exact str,
        // the call still ends in a type error that reports that operand.
        return PyRt_RaiseExpected("unicode", PyUnicode_CheckExact(maybe) ? scope_name : maybe), -2;
    }
    // Direction -1 asks for a match at the start of the text.
    Py_ssize_t starts = PyUnicode_Tailmatch(maybe, scope_name, 0, PY_SSIZE_T_MAX, -1);
    if (starts < 0) return -2;
    if (!starts) return 0;
    Py_ssize_t i = PyUnicode_GET_LENGTH(scope_name), n = PyUnicode_GET_LENGTH(maybe);
    if (n == i) return 1;
    if (PyUnicode_READ_CHAR(maybe, i) != '|') return 0;
    Py_ssize_t j = i + 1;
    for (Py_UCS4 c; j < n && (c = PyUnicode_READ_CHAR(maybe, j)) >= '0' && c <= '9';) ++j;
    return j == n - 1 && PyUnicode_READ_CHAR(maybe, j) == '|';
}

namespace {

// Accepts both error codes in use here, -1 and -2, since each negative number means that an
// exception is already set.
PyObject *Truth(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject *py_SplitScopeNameFromSuffixes(PyObject *, PyObject *const *argv) {
    return SplitScopeNameFromSuffixes(argv[0]);
}
PyObject *py_AppendScopeIndex(PyObject *, PyObject *const *argv) {
    return AppendScopeIndexImpl(argv[0], argv[1]);
}
PyObject *py_AppendScopeSuffixes(PyObject *, PyObject *const *argv) {
    return AppendScopeSuffixes(argv[0], argv[1], argv[2]);
}
PyObject *py_EnsureScopeNameIndicies(PyObject *, PyObject *const *argv) {
    return EnsureScopeNameIndicies(argv[0]);
}

// A null argument means that the caller left validate out, which counts as false. Returns a
// negative number when the truth test of a given object raises.
int ValidateArg(PyObject *o, OptValidate *opt) {
    opt->n = 1;
    opt->validate = 0;
    return o ? PyRt_AsTruth(o, &opt->validate) : 0;
}

PyObject *py_RemoveAllScopeSuffixes(PyObject *, PyObject *const *argv) {
    OptValidate opt;
    if (ValidateArg(argv[1], &opt) < 0) return nullptr;
    return RemoveAllScopeSuffixes(argv[0], &opt);
}
PyObject *py_RemoveAllScopeIndicies(PyObject *, PyObject *const *argv) {
    OptValidate opt;
    if (ValidateArg(argv[1], &opt) < 0) return nullptr;
    return RemoveAllScopeIndicies(argv[0], &opt);
}
PyObject *py_RemoveAllScopeNameSubscripts(PyObject *, PyObject *const *argv) {
    return RemoveAllScopeNameSubscripts(argv[0]);
}
PyObject *py_LeafScopeNameHasIndex(PyObject *, PyObject *const *argv) {
    int r = LeafScopeNameHasIndexImpl(argv[0]);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}
PyObject *py_GetSpecializedClassName(PyObject *, PyObject *const *argv) {
    return GetSpecializedClassName(argv[0]);
}
PyObject *py_SpecializeScopeName(PyObject *, PyObject *const *argv) {
    return SpecializeScopeName(argv[0], argv[1]);
}
PyObject *py_IsSpecializedScope(PyObject *, PyObject *const *argv) {
    // A plain substring test on the whole name, so a bracket in an enclosing part counts as well
    // as one in the last part.
    int r = PySequence_Contains(argv[0], PYRT_NAME("["));
    return r < 0 ? nullptr : PyBool_FromLong(r);
}
PyObject *py_ScopeNameMatches(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyUnicode_Type, "maybe") || !ArgIs(argv[1], &PyUnicode_Type, "scope_name"))
        return nullptr;
    return Truth(ScopeNameMatches(argv[0], argv[1]));
}

}  // namespace

// The parameter strings fix the argv positions that the wrappers above read, so the two must
// change together. The end marker closes the table.
PyRtFunctionDef kScopeSuffixFunctions[] = {
    PYRT_FUNC("SplitScopeNameFromSuffixes", "scope_name", py_SplitScopeNameFromSuffixes,
              "(base name, index, subscripts) of the last part's suffixes."),
    PYRT_FUNC("AppendScopeIndex", "scope_name, index", py_AppendScopeIndex,
              "The name with an index on its last part and on every part that has none."),
    PYRT_FUNC("AppendScopeSuffixes", "scope_name, index, subscripts", py_AppendScopeSuffixes,
              "The full last part built from a base name, an index and subscripts."),
    PYRT_FUNC("EnsureScopeNameIndicies", "scope_name", py_EnsureScopeNameIndicies,
              "The name with the index 0 on every part that has none."),
    PYRT_FUNC("RemoveAllScopeSuffixes", "scope_name, validate=False", py_RemoveAllScopeSuffixes,
              "The name without any index or subscripts."),
    PYRT_FUNC("RemoveAllScopeIndicies", "scope_name, validate=False", py_RemoveAllScopeIndicies,
              "The name without any index, subscripts kept."),
    PYRT_FUNC("RemoveAllScopeNameSubscripts", "scope_name", py_RemoveAllScopeNameSubscripts,
              "The name without any subscripts."),
    PYRT_FUNC("LeafScopeNameHasIndex", "scope_name", py_LeafScopeNameHasIndex,
              "Whether the last part carries an index suffix."),
    PYRT_FUNC("GetSpecializedClassName", "scope_name", py_GetSpecializedClassName,
              "The scope name of the specialised class the name lies in, or None."),
    PYRT_FUNC("SpecializeScopeName", "scope_name, specialized_cls_name", py_SpecializeScopeName,
              "The name with the subscripts of its specialised class put in."),
    PYRT_FUNC("IsSpecializedScope", "scope_name", py_IsSpecializedScope,
              "Whether the name holds a '['."),
    PYRT_FUNC("ScopeNameMatches", "maybe, scope_name", py_ScopeNameMatches,
              "Whether maybe is scope_name, or scope_name with one index suffix."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
