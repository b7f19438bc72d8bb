// duvadera.symboldata: leading prefixes (location, scope, condition, typing
// and builtins module) and compound infos (infos joined by ";" in sorted
// order).
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

// The bytes of an info that Python code would call startswith on.
static int InfoView(PyObject *info, const char **p, Py_ssize_t *n) {
    // None is reported as a missing startswith, and any other non-bytes object as a wrong type. On
    // success the pointer is borrowed from info, so it is valid only while the caller keeps info
    // alive.
    if (info == Py_None) return RaiseNoneAttr("startswith");
    if (!PyBytes_Check(info)) return PyRt_RaiseExpected("bytes", info);
    *p = PyBytes_AS_STRING(info);
    *n = PyBytes_GET_SIZE(info);
    return 0;
}

// strchr also matches the terminating NUL of letters, so a zero byte after the colon has to be
// excluded by hand. The length test comes first and keeps the reads inside the info.
static bool HasKindPrefix(const char *p, Py_ssize_t n, const char *letters) {
    return n >= 2 && p[0] == ':' && p[1] != '\0' && strchr(letters, p[1]) != nullptr;
}

// The scope goes in front first and the location in front of that, so with scope "a.b" the info
// ":cFoo" becomes ":sa.b :cFoo" and then gains a leading ":u" prefix. An info that begins with :b,
// :t, :B or :T comes back unchanged.
PyObject *PrefixWithLocationAndScope(PyObject *info_bytes, PyObject *loc, PyObject *scope_name) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (InfoView(info_bytes, &p, &n) < 0) return nullptr;
    if (HasKindPrefix(p, n, "btBT")) return Py_NewRef(info_bytes);
    PyObject *cur = Py_NewRef(info_bytes);
    // The search covers the whole info, so a ":s" anywhere in it, not just at the front, keeps the
    // scope from being added.
    if (scope_name != Py_None && FindBytes(p, 0, n, ":s", 2) < 0) {
        const char *sp = nullptr;
        Py_ssize_t sn = 0;
        int have = Utf8View(scope_name, &sp, &sn);
        if (have < 0) {
            Py_DECREF(cur);
            return nullptr;
        }
        // Py_SETREF builds the joined bytes before it releases the old cur, so Piece(cur) is still
        // valid during the join. On failure cur is null and the old object is already released.
        Py_SETREF(cur, JoinBytes({{":s", 2}, {sp, have ? sn : 0}, {" ", 1}, Piece(cur)}));
        if (!cur) return nullptr;
    }
    if (loc != Py_None &&
        FindBytes(PyBytes_AS_STRING(cur), 0, PyBytes_GET_SIZE(cur), ":u", 2) < 0) {
        // fUrl is read only when a location will really be added, so a bad loc raises nothing if
        // the info already holds ":u".
        PyObject *url = PyObject_GetAttr(loc, PYRT_NAME("fUrl"));
        PyObject *encoded = url ? EncodeUrl(url) : nullptr;
        Py_XDECREF(url);
        if (!encoded) {
            Py_DECREF(cur);
            return nullptr;
        }
        Py_SETREF(cur, JoinBytes({{":u", 2}, Piece(encoded), {" ", 1}, Piece(cur)}));
        Py_DECREF(encoded);
    }
    return cur;
}

// Returns a pair of popped prefixes and rest. For ":T:sfoo :cBar" the first pass pops the typing
// prefix and moves i to 2, the second pops ":sfoo" and moves i to 8, and ":cBar" is left because c
// is not among the letters.
PyObject *PopLeadingPrefixes(PyObject *ibytes) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (InfoView(ibytes, &p, &n) < 0) return nullptr;
    Py_ssize_t i = 0;
    PyObject *popped = nullptr;
    while (HasKindPrefix(p + i, n - i, "IsuTB")) {
        // The list is made at the first prefix, so an info without prefixes reports None and not
        // an empty list.
        if (!popped && !(popped = PyList_New(0))) return nullptr;
        char letter = p[i + 1];
        PyObject *piece;
        if (letter == 'T' || letter == 'B') {
            // These two prefixes are two bytes long with no argument and no space after them, so
            // the shared constants can stand for them.
            piece = Py_NewRef(letter == 'T' ? kTypingModulePrefix : kBuiltinModulePrefix);
            i += 2;
        } else {
            Py_ssize_t space = FindNonNestedByte(p, i, n, ' ');
            // -2 means an error was raised. Other negative results mean no space was found; the
            // prefix then runs to the end and the rest is empty.
            if (space == -2) {
                Py_DECREF(popped);
                return nullptr;
            }
            Py_ssize_t stop = space >= 0 ? space : n;
            piece = BytesFromRange(p, i, stop);
            i = space >= 0 ? space + 1 : n;
        }
        // PyList_Append takes its own reference, so the one held in piece is released on both
        // paths.
        if (!piece || PyList_Append(popped, piece) < 0) {
            Py_XDECREF(piece);
            Py_DECREF(popped);
            return nullptr;
        }
        Py_DECREF(piece);
    }
    // Each pass of the loop moves i forward, so i is 0 only if nothing was popped and popped is
    // still null.
    if (i == 0) return PyTuple_Pack(2, Py_None, ibytes);
    PyObject *rest = BytesFromRange(p, i, n);
    if (!rest) {
        Py_DECREF(popped);
        return nullptr;
    }
    // The N format hands both references to the tuple, so neither may be released afterwards.
    return Py_BuildValue("(NN)", popped, rest);
}

// An empty operand yields the other object itself, without a copy. Only two non-empty infos reach
// the merge.
PyObject *JoinInfoBytes(PyObject *ibytes1, PyObject *ibytes2) {
    Py_ssize_t n1 = PyObject_Size(ibytes1);
    if (n1 < 0) return nullptr;
    if (n1 == 0) return Py_NewRef(ibytes2);
    Py_ssize_t n2 = PyObject_Size(ibytes2);
    if (n2 < 0) return nullptr;
    if (n2 == 0) return Py_NewRef(ibytes1);
    return qo::JoinSortedInfoBytes(ibytes1, ibytes2);
}

// `sub in ibytes`: 1, 0, or -2.
static int Contains(PyObject *ibytes, PyObject *sub) {
    // Exact bytes are searched directly. Subclasses and other types go through Python's own "in",
    // which may run Python code and raise.
    if (PyBytes_CheckExact(ibytes) && PyBytes_CheckExact(sub))
        return FindBytes(PyBytes_AS_STRING(ibytes), 0, PyBytes_GET_SIZE(ibytes),
                         PyBytes_AS_STRING(sub), PyBytes_GET_SIZE(sub)) >= 0;
    int r = PySequence_Contains(ibytes, sub);
    return r < 0 ? -2 : r;
}

// A bytes value for kinds is one needle and must be tested before iterating, since iterating bytes
// yields integers. Otherwise the first hit or error ends the loop.
int InfoContains(PyObject *ibytes, PyObject *kinds) {
    if (PyBytes_Check(kinds)) return Contains(ibytes, kinds);
    PyObject *it = PyObject_GetIter(kinds);
    if (!it) return -2;
    PyObject *item;
    int r = 0;
    while (r == 0 && (item = PyIter_Next(it)) != nullptr) {
        r = Contains(ibytes, item);
        Py_DECREF(item);
    }
    Py_DECREF(it);
    // PyIter_Next returns null both at the end and on an error, and only the pending exception
    // tells them apart.
    if (r == 0 && PyErr_Occurred()) r = -2;
    return r;
}

// Whether any of the four constants occurs in ibytes: 1, 0, -2.
static int ContainsAny(PyObject *ibytes, PyObject *const kinds[4]) {
    for (int i = 0; i < 4; ++i) {
        int r = Contains(ibytes, kinds[i]);
        // An error (-2) is non-zero too, so it stops the search just as a hit does.
        if (r != 0) return r;
    }
    return 0;
}

int InfoDefinesScope(PyObject *ibytes) {
    PyObject *const kinds[4] = {kClassPrefix, kFunctionPrefix, kMethodPrefix, kUnboundMethodPrefix};
    return ContainsAny(ibytes, kinds);
}

// ---------------------------------------------------------------------------
// MatchingInfo: the generator of the infos of a str that begin with one of
// the given prefixes. Its iterator class is not a module attribute.

namespace {

// Owns a reference to each object it holds. Null pieces means that iteration has not started,
// index is the next piece to test, and finished makes later calls end at once.
struct MatchingIter {
    PyObject_HEAD PyObject *equivs;
    PyObject *prefixes;  // tuple
    PyObject *pieces;    // list once started, else null
    Py_ssize_t index;
    int finished;
};

// Only the head and the name are set here; ReadyMatchingInfoType fills in the rest and must run
// before an iterator is created.
PyTypeObject MatchingIterType = {
    PyVarObject_HEAD_INIT(nullptr, 0) "duvadera.symboldata.MatchingInfo"};

int Iter_traverse(PyObject *o, visitproc visit, void *arg) {
    auto *it = reinterpret_cast<MatchingIter *>(o);
    Py_VISIT(it->equivs);
    Py_VISIT(it->prefixes);
    Py_VISIT(it->pieces);
    return 0;
}

// Py_CLEAR nulls each field before releasing it, so the deallocator can call this again after the
// collector has done so.
int Iter_clear(PyObject *o) {
    auto *it = reinterpret_cast<MatchingIter *>(o);
    Py_CLEAR(it->equivs);
    Py_CLEAR(it->prefixes);
    Py_CLEAR(it->pieces);
    return 0;
}

void Iter_dealloc(PyObject *o) {
    // Untracking comes first so that the collector cannot visit the object while its fields are
    // being released.
    PyObject_GC_UnTrack(o);
    Iter_clear(o);
    PyObject_GC_Del(o);
}

// Starts the iteration: 1 with the pieces, 0 when no prefix occurs, -1.
int Start(MatchingIter *it) {
    bool any = false;
    // This cheap test avoids the split when nothing can match. It finds a prefix at any position,
    // so a positive answer does not promise that a piece begins with one.
    for (Py_ssize_t i = 0; !any && i < PyTuple_GET_SIZE(it->prefixes); ++i) {
        int r = PySequence_Contains(it->equivs, PyTuple_GET_ITEM(it->prefixes, i));
        if (r < 0) return -1;
        any = r != 0;
    }
    if (!any) return 0;
    it->pieces = PyObject_CallMethod(it->equivs, "split", "s", ";");
    if (!it->pieces) return -1;
    // equivs may be an object with its own split, while Iter_next uses list macros that do not
    // check the type.
    if (!PyList_Check(it->pieces)) {
        PyRt_RaiseExpected("list", it->pieces);
        return -1;
    }
    return 1;
}

// The work starts at the first next call, so bad arguments raise there and not when the iterator
// is made. With ":cA;:fB;:cC" and the prefix ":c" it yields ":cA", then ":cC".
PyObject *Iter_next(PyObject *o) {
    auto *it = reinterpret_cast<MatchingIter *>(o);
    if (it->finished) return nullptr;
    if (!it->pieces) {
        it->finished = 1;  // stays finished when starting fails
        if (Start(it) <= 0) return nullptr;
        it->finished = 0;
    }
    while (it->index < PyList_GET_SIZE(it->pieces)) {
        PyObject *piece = Py_NewRef(PyList_GET_ITEM(it->pieces, it->index));
        ++it->index;
        // startswith accepts a tuple, so one call tests all the prefixes.
        PyObject *r = PyObject_CallMethodOneArg(piece, PYRT_NAME("startswith"), it->prefixes);
        int match = r ? PyObject_IsTrue(r) : -1;
        Py_XDECREF(r);
        if (match < 0) {
            Py_DECREF(piece);
            it->finished = 1;
            return nullptr;
        }
        if (match) return piece;
        Py_DECREF(piece);
    }
    it->finished = 1;
    return nullptr;
}

// PyObject_GC_New leaves the fields unset, so they are all filled before tracking lets the
// collector traverse them. argv[1] is the tuple gathered from *prefixes.
PyObject *py_MatchingInfo(PyObject *, PyObject *const *argv) {
    auto *it = PyObject_GC_New(MatchingIter, &MatchingIterType);
    if (!it) return nullptr;
    it->equivs = Py_NewRef(argv[0]);
    it->prefixes = Py_NewRef(argv[1]);
    it->pieces = nullptr;
    it->index = 0;
    it->finished = 0;
    PyObject_GC_Track(it);
    return reinterpret_cast<PyObject *>(it);
}

PyObject *py_PrefixWithLocationAndScope(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "info_bytes")) return nullptr;
    return PrefixWithLocationAndScope(argv[0], argv[1], argv[2]);
}

PyObject *py_PopLeadingPrefixes(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "ibytes")) return nullptr;
    return PopLeadingPrefixes(argv[0]);
}

PyObject *py_JoinInfoBytes(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "ibytes1") || !ArgIs(argv[1], &PyBytes_Type, "ibytes2"))
        return nullptr;
    return JoinInfoBytes(argv[0], argv[1]);
}

// A negative result becomes null, which passes on the exception already raised.
PyObject *Truth(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject *py_InfoContains(PyObject *, PyObject *const *argv) {
    return Truth(InfoContains(argv[0], argv[1]));
}

PyObject *py_InfoDefinesScope(PyObject *, PyObject *const *argv) {
    return Truth(InfoDefinesScope(argv[0]));
}

PyObject *py_InfoContainsEquiv(PyObject *, PyObject *const *argv) {
    PyObject *const kinds[4] = {kSetPrefix, kGetPrefix, kNonlocalPrefix, kWithinExprPrefix};
    int r = ContainsAny(argv[0], kinds);
    // The answer is inverted, so a hit gives False. The error test must come first, because !(-2)
    // would turn a failure into False.
    return r < 0 ? nullptr : PyBool_FromLong(!r);
}

}  // namespace

int ReadyMatchingInfoType() {
    PyTypeObject *t = &MatchingIterType;
    // A second call must stop here, since assigning tp_flags again would wipe the flags that
    // PyType_Ready has set.
    if (t->tp_flags & Py_TPFLAGS_READY) return 0;
    t->tp_basicsize = sizeof(MatchingIter);
    t->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t->tp_dealloc = Iter_dealloc;
    t->tp_traverse = Iter_traverse;
    t->tp_clear = Iter_clear;
    t->tp_iter = PyObject_SelfIter;
    t->tp_iternext = Iter_next;
    t->tp_doc = "The infos of a compound info (str) that begin with one of the given prefixes.";
    return PyType_Ready(t);
}

PyRtFunctionDef kPrefixFunctions[] = {
    PYRT_FUNC("InfoContains", "ibytes, kinds", py_InfoContains,
              "Whether the info holds the prefix kinds (bytes), or any of them, anywhere."),
    PYRT_FUNC("InfoDefinesScope", "ibytes", py_InfoDefinesScope,
              "Whether the info holds a class, function, method or unbound-method prefix."),
    PYRT_FUNC(
        "InfoContainsEquiv", "ibytes", py_InfoContainsEquiv,
        "Whether the info holds none of the set, get, nonlocal and within-expression prefixes."),
    PYRT_FUNC("MatchingInfo", "equivs, *prefixes", py_MatchingInfo,
              "A generator of the infos of equivs (str) that begin with one of the prefixes."),
    PYRT_FUNC("PopLeadingPrefixes", "ibytes", py_PopLeadingPrefixes,
              "(list of the leading prefixes or None, the rest of the info)."),
    PYRT_FUNC("PrefixWithLocationAndScope", "info_bytes, loc, scope_name",
              py_PrefixWithLocationAndScope,
              "The info with location and scope prefixes put in front where it holds none."),
    PYRT_FUNC("JoinInfoBytes", "ibytes1, ibytes2", py_JoinInfoBytes,
              "The sorted merge of two compound infos."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
