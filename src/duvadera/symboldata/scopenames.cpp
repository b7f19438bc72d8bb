// duvadera.symboldata: scope-name parts. A scope name is dotted parts (only
// dots outside brackets and string literals separate); these operations cut,
// join and classify whole names.
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

// An empty side adds no dot: ("", "a") gives "a", and ("a.b", "c") gives "a.b.c". Sizes are taken
// before conversion, so None raises the TypeError of len().
PyObject *JoinTwoScopeNames(PyObject *first, PyObject *second) {
    Py_ssize_t n2 = PyObject_Size(second);
    if (n2 < 0) return nullptr;
    if (n2 == 0) return AsStr(first);
    Py_ssize_t n1 = PyObject_Size(first);
    if (n1 < 0) return nullptr;
    if (n1 == 0) return AsStr(second);
    PyRtRef a(AsStr(first));
    if (!a) return nullptr;
    PyRtRef b(AsStr(second));
    if (!b) return nullptr;
    // Exact str values are joined directly; other types go through "+", so that a subclass with
    // its own addition has it applied.
    if (PyUnicode_CheckExact(a.get()) && PyUnicode_CheckExact(b.get())) {
        PyObject *items[2] = {a.get(), b.get()};
        PyRtRef seq(PyTuple_Pack(2, items[0], items[1]));
        return seq ? PyUnicode_Join(PYRT_NAME("."), seq.get()) : nullptr;
    }
    PyRtRef left(PyNumber_Add(a.get(), PYRT_NAME(".")));
    return left ? PyNumber_Add(left.get(), b.get()) : nullptr;
}

// The argument must be a tuple, as the size and item macros do not check. One name comes back as
// it is, unconverted; two go through JoinTwoScopeNames, which converts them; three or more must
// already be str for the join.
PyObject *JoinScopeNamesImpl(PyObject *names) {
    Py_ssize_t n = PyTuple_GET_SIZE(names);
    if (n == 0) {
        // Joining no names raises AssertionError while assertions are enabled, and otherwise gives
        // the empty name.
        if (PyRt_AssertionsEnabled()) return PyRt_RaiseAssertion(nullptr), nullptr;
        return Py_NewRef(gEmptyStr);
    }
    if (n == 1) return Py_NewRef(PyTuple_GET_ITEM(names, 0));
    if (n == 2) return JoinTwoScopeNames(PyTuple_GET_ITEM(names, 0), PyTuple_GET_ITEM(names, 1));
    // An empty first name, the module scope, is left out so that the result has no leading dot:
    // ("", "a", "b") gives "a.b".
    Py_ssize_t first = PyObject_Size(PyTuple_GET_ITEM(names, 0));
    if (first < 0) return nullptr;
    if (first > 0) return PyUnicode_Join(PYRT_NAME("."), names);
    PyRtRef rest(PyTuple_GetSlice(names, 1, n));
    return rest ? PyUnicode_Join(PYRT_NAME("."), rest.get()) : nullptr;
}

// The UTF-8 view of a scope name that the operation takes the length of
// first: None raises "has no len()". 1 str, 0 bytes, -1.
static int NameView(PyObject *name, const char **p, Py_ssize_t *n) {
    // None is stopped before Utf8View, which does not report it as a failure: IsInstanceScope
    // below handles that case itself.
    if (name == Py_None) return PyRt_RaiseNoLen(name);
    int have = Utf8View(name, p, n);
    if (have < 0) return -1;
    return PyUnicode_CheckExact(name) ? 1 : 0;
}

// The str of part [a, b) of a name viewed at p: a substring of an ASCII str,
// else the (lenient) decoding of its bytes.
static PyObject *PartStr(PyObject *name, const char *p, Py_ssize_t a, Py_ssize_t b) {
    // Offsets a and b count bytes, which equal character indexes only in ASCII text. In "é.b" the
    // dot is at byte 2 but at character 1, so such a name is cut from its UTF-8 bytes instead.
    if (PyUnicode_CheckExact(name) && PyUnicode_IS_ASCII(name)) {
        if (a == 0 && b == PyUnicode_GET_LENGTH(name)) return Py_NewRef(name);
        return PyUnicode_Substring(name, a, b);
    }
    return StrFromUtf8(p, a, b);
}

// Dots in brackets stay inside their part: "a.b[x.y].c" gives ["a", "b[x.y]", "c"]. Parts come out
// as str even when the name is bytes.
PyObject *SplitScopeNames(PyObject *scope_name) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (NameView(scope_name, &p, &n) < 0) return nullptr;
    DotParts parts;
    if (SplitDots(p, n, &parts) < 0) return nullptr;
    PyObject *list = PyList_New(parts.count);
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < parts.count; ++i) {
        PyObject *part = PartStr(scope_name, p, parts.starts[i], parts.ends[i]);
        if (!part) {
            // Releasing the list also releases the parts already stored, since PyList_SET_ITEM
            // took over their references; slots not yet filled are null, which the list allows.
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i, part);
    }
    return list;
}

// The empty name, the module scope, has no parent and gives None, while a name of one part gives
// "": "a.b" gives "a", "a" gives "", "" gives None. Callers must keep None and "" apart.
PyObject *ParentScopeName(PyObject *scope_name) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (NameView(scope_name, &p, &n) < 0) return nullptr;
    if (n == 0) Py_RETURN_NONE;
    Py_ssize_t dot = FindLastNonNestedByte(p, 0, n, '.');
    // -2 is a failed scan with its exception set; another negative value means that no separating
    // dot exists.
    if (dot == -2) return nullptr;
    if (dot < 0) return Py_NewRef(gEmptyStr);
    return PartStr(scope_name, p, 0, dot);
}

// A lookup of one argument entry of a scope (the values passed at one
// position, ":a0" and on), noted beside the read of the scope itself in the
// place of a scope name: (scope name, entry). A scan that looked it up is
// asked again when the entry changes, one that did not is not asked when only
// argument entries change.
PyObject *ArgEntryRead(PyObject *scope_name, PyObject *name) {
    // Both halves are brought to str, because a bytes name and a str name do not compare equal in
    // Python and the same read would then look like two.
    PyRtRef s(AsStr(scope_name));
    PyRtRef n(s ? AsStr(name) : nullptr);
    if (!n) return nullptr;
    return PyTuple_Pack(2, s.get(), n.get());
}

// Whether the scope part of a (location, scope) read is the read of one
// entry of a scope rather than the scope's name.
int IsEntryRead(PyObject *read) {
    // A scope name is str or bytes, so being a tuple is enough to tell. The pairs of ReturnRead
    // count as entry reads too; IsReturnRead separates them.
    return PyTuple_Check(read);
}

// The read of what a call of a function gives (the values its "return" and
// "yield" entries hold), an entry read as ArgEntryRead's: a call's value
// passed on to another depends on it, not on the rest of the function.
PyObject *ReturnRead(PyObject *scope_name) {
    PyRtRef s(AsStr(scope_name));
    // The entry name is borrowed and PyTuple_Pack takes its own reference, so nothing is released
    // here.
    PyObject *entry = s ? PYRT_NAME("return") : nullptr;
    return entry ? PyTuple_Pack(2, s.get(), entry) : nullptr;
}

// Checks the shape before reading the second item, so another object or a tuple of another size
// gives 0. It has no failure value, unlike the -2 of the scope tests below.
int IsReturnRead(PyObject *read) {
    if (!PyTuple_Check(read) || PyTuple_GET_SIZE(read) != 2) return 0;
    PyObject *entry = PyTuple_GET_ITEM(read, 1);
    return PyUnicode_Check(entry) && PyUnicode_CompareWithASCIIString(entry, "return") == 0;
}

// The last part of a non-empty name: [a, b).
static int LastPart(const char *p, Py_ssize_t n, Py_ssize_t *a, Py_ssize_t *b) {
    DotParts parts;
    // The name must not be empty: the last entry is read at count - 1, and both callers answer the
    // empty name themselves first.
    if (SplitDots(p, n, &parts) < 0) return -1;
    *a = parts.starts[parts.count - 1];
    *b = parts.ends[parts.count - 1];
    return 0;
}

// The leaf keeps its brackets whole: "a.b[c.d]" gives "b[c.d]". The module scope gives "".
PyObject *LeafScopeName(PyObject *scope_name) {
    const char *p = nullptr;
    Py_ssize_t n = 0, a = 0, b = 0;
    if (NameView(scope_name, &p, &n) < 0) return nullptr;
    if (n == 0) return Py_NewRef(gEmptyStr);
    if (LastPart(p, n, &a, &b) < 0) return nullptr;
    return PartStr(scope_name, p, a, b);
}

// Finds both halves with one split and agrees with ParentScopeName and LeafScopeName: "a.b.c" has
// its last part at 4, so the parent is [0, 3), "a.b", and the leaf is "c". "" gives (None, "").
PyObject *ParentAndLeafScopeNames(PyObject *scope_name) {
    const char *p = nullptr;
    Py_ssize_t n = 0, a = 0, b = 0;
    if (NameView(scope_name, &p, &n) < 0) return nullptr;
    if (n == 0) return PyTuple_Pack(2, Py_None, gEmptyStr);
    if (LastPart(p, n, &a, &b) < 0) return nullptr;
    // The parts before the last one, joined again, are the text before it.
    PyObject *parent = a == 0 ? Py_NewRef(gEmptyStr) : PartStr(scope_name, p, 0, a - 1);
    if (!parent) return nullptr;
    PyObject *leaf = PartStr(scope_name, p, a, b);
    if (!leaf) {
        Py_DECREF(parent);
        return nullptr;
    }
    // "N" hands both references over to the tuple, so neither may be released afterwards.
    return Py_BuildValue("(NN)", parent, leaf);
}

// An instance name has one of two forms, a ':' at the end as in "m.C:" or a ":i" start as in
// ":iint". Answers 1 or 0, or -2 with an exception set.
int IsInstanceScope(PyObject *scope_name) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    int have = Utf8View(scope_name, &p, &n);
    if (have < 0) return -2;
    if (!have) return RaiseNoneAttr("endswith"), -2;
    return (n > 0 && p[n - 1] == ':') || StartsWith(p, n, ":i", 2);
}

PyObject *GetInstanceNameForClass(PyObject *cls_name) {
    PyRtRef s(AsStr(cls_name));
    if (!s) return nullptr;
    return PyNumber_Add(s.get(), kClassInstanceSuffixAsStr);
}

// Undoes either instance form: ":iint" gives "int" and "m.C:" gives "m.C". The last character is
// dropped unseen, so the caller must pass an instance name, as IsInstanceScope tells it.
PyObject *GetClassForInstanceName(PyObject *inst_name) {
    PyRtRef s(AsStr(inst_name));
    if (!s) return nullptr;
    if (s.get() == Py_None) return RaiseNoneAttr("startswith"), nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(s.get());
    if (n >= 2 && PyUnicode_READ_CHAR(s.get(), 0) == ':' && PyUnicode_READ_CHAR(s.get(), 1) == 'i')
        return PyUnicode_Substring(s.get(), 2, n);
    // The guard keeps the end at 0 for an empty name; PyUnicode_Substring raises IndexError on a
    // negative end.
    return PyUnicode_Substring(s.get(), 0, n > 0 ? n - 1 : 0);
}

// Walks the tokens of one part: a name, then optionally '|', digits and '|', then optionally one
// bracketed run. "f|12|[x]" gives 1; "a.b" and "a[1][2]" give 0. Answers -2 when the tokenizer
// fails.
int IsSingleScopeName(PyObject *s) {
    PyRtRef b(AsUtf8(s));
    if (!b) return -2;
    PyRtRef tok_obj(
        PyObject_CallOneArg(reinterpret_cast<PyObject *>(qo::TokenizerType()), b.get()));
    if (!tok_obj) return -2;
    auto *tok = reinterpret_cast<qo::CStringTokenizer *>(tok_obj.get());
    enum { kNone, kOpen, kClosed };
    // The two states are kept apart because the index and the subscript are each optional, but the
    // index has to come first.
    int index = kNone, subs = kNone;
    Py_ssize_t name_end = -1, number_end = -1;
    for (int i = 0; !tok->fDone; ++i) {
        const int32_t t = tok->fTokenID;
        const Py_ssize_t start = tok->fStartPos, end = tok->fEndPos;
        if (i == 0) {
            if (t != kTokName) return 0;
            name_end = end;
        } else if (subs == kOpen) {
            // This branch comes before the tests on i, since brackets may hold any number of
            // tokens. The nesting count is the one before the token, so in "a[b[c]]" the inner ']'
            // sees 2 and only the outer one, at 1, closes the run.
            if (tok->fPriorNestingCount < 1) return 0;
            if (t == kTokRsqb && tok->fPriorNestingCount == 1) subs = kClosed;
        } else if (subs == kClosed) {
            return 0;
        } else if (i == 1) {
            // Positions must touch, because the tokenizer skips blanks that a scope name may not
            // contain: "f [x]" has the same tokens as "f[x]" but gives 0.
            if (start != name_end) return 0;
            if (t == kTokVbar)
                index = kOpen;
            else if (t == kTokLsqb)
                subs = kOpen;
            else
                return 0;
        } else if (index == kOpen && i == 2) {
            if (t != kTokNumber || start != name_end + 1) return 0;
            const char *text = tok->_fSrcBuffer.start;
            // A number token may also be "1.5" or "0x1"; an index is made of decimal digits, so
            // these are refused.
            for (Py_ssize_t k = start; k < end; ++k)
                if (!IsAsciiDigit(static_cast<unsigned char>(text[k]))) return 0;
            number_end = end;
        } else if (index == kOpen && i == 3) {
            if (t != kTokVbar || start != number_end) return 0;
            index = kClosed;
        } else if (index == kClosed && i == 4) {
            if (t != kTokLsqb || start != number_end + 1) return 0;
            subs = kOpen;
        } else {
            return 0;
        }
        if (tok->vtab->Next(tok) < 0) return -2;
    }
    // Text that ends inside an index or a bracketed run, such as "f|1", is not a whole part.
    if (index == kOpen || subs == kOpen) return 0;
    return 1;
}

namespace {

PyObject *Truth(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject *py_JoinTwoScopeNames(PyObject *, PyObject *const *argv) {
    return JoinTwoScopeNames(argv[0], argv[1]);
}
PyObject *py_JoinScopeNames(PyObject *, PyObject *const *argv) {
    // The function is declared with "*names", so argv[0] is the tuple that JoinScopeNamesImpl
    // requires.
    return JoinScopeNamesImpl(argv[0]);
}
PyObject *py_SplitScopeNames(PyObject *, PyObject *const *argv) {
    return SplitScopeNames(argv[0]);
}
PyObject *py_ParentScopeName(PyObject *, PyObject *const *argv) {
    return ParentScopeName(argv[0]);
}
PyObject *py_ArgEntryRead(PyObject *, PyObject *const *argv) {
    return ArgEntryRead(argv[0], argv[1]);
}
PyObject *py_ReturnRead(PyObject *, PyObject *const *argv) {
    return ReturnRead(argv[0]);
}
PyObject *py_LeafScopeName(PyObject *, PyObject *const *argv) {
    return LeafScopeName(argv[0]);
}
PyObject *py_ParentAndLeafScopeNames(PyObject *, PyObject *const *argv) {
    return ParentAndLeafScopeNames(argv[0]);
}
PyObject *py_IsInstanceScope(PyObject *, PyObject *const *argv) {
    return Truth(IsInstanceScope(argv[0]));
}
PyObject *py_GetInstanceNameForClass(PyObject *, PyObject *const *argv) {
    return GetInstanceNameForClass(argv[0]);
}
PyObject *py_GetClassForInstanceName(PyObject *, PyObject *const *argv) {
    return GetClassForInstanceName(argv[0]);
}
PyObject *py_IsSingleScopeName(PyObject *, PyObject *const *argv) {
    return Truth(IsSingleScopeName(argv[0]));
}

PyObject *py_IsPyiFileloc(PyObject *, PyObject *const *argv) {
    PyRtRef url(PyObject_GetAttr(argv[0], PYRT_NAME("fUrl")));
    if (!url) return nullptr;
    if (PyUnicode_CheckExact(url.get())) {
        // The last argument, 1, makes the match at the end of the string; a negative result is a
        // failure, not "no match".
        Py_ssize_t r = PyUnicode_Tailmatch(url.get(), PYRT_NAME(".pyi"), 0, PY_SSIZE_T_MAX, 1);
        return r < 0 ? nullptr : PyBool_FromLong(r);
    }
    return PyObject_CallMethod(url.get(), "endswith", "s", ".pyi");
}

// The module scope is the empty name, so its length decides, for str and bytes alike.
PyObject *py_ByteCode_IsTopLevelModuleScope(PyObject *, PyObject *const *argv) {
    Py_ssize_t n = PyObject_Size(argv[0]);
    return n < 0 ? nullptr : PyBool_FromLong(n == 0);
}

PyObject *py_ByteCode_IsDefLineScope(PyObject *, PyObject *const *argv) {
    // The suffix is a str, so a scope given as bytes raises TypeError from its own endswith.
    return PyObject_CallMethodOneArg(argv[0], PYRT_NAME("endswith"), _kDotLineScopeName);
}

// Compares lengths and no text: "a.f" has 3 characters and "a.f.<def>" has 9, which is 3 + 6. The
// caller must already know that the second is a def-line scope at or below the first, and both
// must be str, as bytes count differently outside ASCII.
PyObject *py_ByteCode_IsParentOfDefLineScope(PyObject *, PyObject *const *argv) {
    Py_ssize_t a = PyObject_Size(argv[0]);
    if (a < 0) return nullptr;
    Py_ssize_t b = PyObject_Size(argv[1]);
    if (b < 0) return nullptr;
    return PyBool_FromLong(a + PyUnicode_GET_LENGTH(_kDotLineScopeName) == b);
}

}  // namespace

// "*names" collects the arguments into one tuple, while the other entries take a fixed list in
// argv order; changing a parameter string means changing the wrapper that reads it.
PyRtFunctionDef kScopeNameFunctions[] = {
    PYRT_FUNC("IsPyiFileloc", "loc", py_IsPyiFileloc,
              "Whether the location's URL ends with '.pyi'."),
    PYRT_FUNC("IsInstanceScope", "scope_name", py_IsInstanceScope,
              "Whether the scope name names the instances of a class."),
    PYRT_FUNC(
        "IsSingleScopeName", "s", py_IsSingleScopeName,
        "Whether the text is one part: a name, an optional index suffix and optional subscripts."),
    PYRT_FUNC("GetInstanceNameForClass", "cls_name", py_GetInstanceNameForClass,
              "The class's scope name followed by ':'."),
    PYRT_FUNC("GetClassForInstanceName", "inst_name", py_GetClassForInstanceName,
              "The class scope name of an instance name."),
    PYRT_FUNC("SplitScopeNames", "scope_name", py_SplitScopeNames,
              "The parts of a scope name, as str."),
    PYRT_FUNC("JoinTwoScopeNames", "first, second", py_JoinTwoScopeNames,
              "Two scope names joined by '.'."),
    PYRT_FUNC("JoinScopeNames", "*names", py_JoinScopeNames, "Scope names joined by '.'."),
    PYRT_FUNC("ParentScopeName", "scope_name", py_ParentScopeName,
              "The name without its last part; None for the module scope."),
    PYRT_FUNC("LeafScopeName", "scope_name", py_LeafScopeName, "The last part of a scope name."),
    PYRT_FUNC("ArgEntryRead", "scope_name, name", py_ArgEntryRead,
              "The read of one argument entry of a scope, in the place of its scope name."),
    PYRT_FUNC("ReturnRead", "scope_name", py_ReturnRead,
              "The read of what a call of a function gives, in the place of its scope name."),
    PYRT_FUNC("ParentAndLeafScopeNames", "scope_name", py_ParentAndLeafScopeNames,
              "(parent or None, leaf) of a scope name."),
    PYRT_FUNC("_ByteCode_IsTopLevelModuleScope", "scope", py_ByteCode_IsTopLevelModuleScope,
              "Whether len(scope) is 0."),
    PYRT_FUNC("_ByteCode_IsDefLineScope", "scope", py_ByteCode_IsDefLineScope,
              "scope.endswith('.<def>')."),
    PYRT_FUNC("_ByteCode_IsParentOfDefLineScope", "maybe_parent, def_line_scope",
              py_ByteCode_IsParentOfDefLineScope,
              "Whether len(maybe_parent) + 6 == len(def_line_scope)."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
