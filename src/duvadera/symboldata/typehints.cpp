// duvadera.symboldata: operations on type-hint, call and term texts: token
// substitution, first argument lists, enclosing parentheses, leading
// prefixes applied to a term, and union hints.
#include "duvadera/symboldata/internal.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace duvadera::symboldata::impl {

namespace {

// A new CStringTokenizer on `text` (new reference).
PyObject *NewTokenizer(PyObject *text) {
    return PyObject_CallOneArg(reinterpret_cast<PyObject *>(qo::TokenizerType()), text);
}

PyObject *py_SubstituteTypeHints(PyObject *, PyObject *const *argv) {
    PyObject *mapping = argv[1];
    if (!ArgIs(mapping, &PyDict_Type, "mapping")) return nullptr;
    PyRtRef b(AsUtf8(argv[0]));
    if (!b) return nullptr;
    PyRtRef tok_obj(NewTokenizer(b.get()));
    if (!tok_obj) return nullptr;
    auto *tok = reinterpret_cast<qo::CStringTokenizer *>(tok_obj.get());
    // A hint without tokens is returned before the mapping is looked at, so a None mapping raises
    // only once there is a token to look up.
    if (tok->fDone) return AsStr(b.get());
    const char *p = tok->_fSrcBuffer.start;
    // Token positions index this buffer, which the tokenizer object keeps alive. start marks the
    // first byte not yet copied to the pieces.
    Py_ssize_t n = tok->_fSrcBuffer.end - tok->_fSrcBuffer.start, start = 0;
    PyRtRef pieces;
    while (!tok->fDone) {
        PyRtRef key(tok->vtab->CurrTokAsStr(tok));
        if (!key) return nullptr;
        if (mapping == Py_None) return RaiseNoneAttr("get"), nullptr;
        PyObject *value = PyDict_GetItemWithError(mapping, key.get());
        if (!value && PyErr_Occurred()) return nullptr;
        // A value of None in the mapping means the same as a missing key: the token stays as
        // written.
        if (value && value != Py_None) {
            if (!PyUnicode_CheckExact(value)) return PyRt_RaiseExpected("unicode", value), nullptr;
            // The list is made at the first replacement only, so a hint in which nothing matched
            // is returned whole after the loop.
            if (!pieces) {
                pieces.reset(PyList_New(0));
                if (!pieces) return nullptr;
            }
            // Everything between the last replaced token and this one is copied verbatim, blanks
            // and punctuation included. If "Foo" at bytes 5 to 8 of "List[Foo]" maps to "Bar", the
            // pieces are "List[" and "Bar", start becomes 8, and the rest "]" completes
            // "List[Bar]".
            PyRtRef before(StrFromUtf8(p, start, tok->fStartPos));
            if (!before || PyList_Append(pieces.get(), before.get()) < 0 ||
                PyList_Append(pieces.get(), value) < 0)
                return nullptr;
            start = tok->fEndPos;
        }
        if (tok->vtab->Next(tok) < 0) return nullptr;
    }
    if (!pieces) return AsStr(b.get());
    PyRtRef rest(StrFromUtf8(p, start, n));
    if (!rest || PyList_Append(pieces.get(), rest.get()) < 0) return nullptr;
    return PyUnicode_Join(gEmptyStr, pieces.get());
}

PyObject *py_GetFirstArgList(PyObject *, PyObject *const *argv) {
    PyObject *ibytes = argv[0];
    if (ibytes != Py_None && !PyBytes_CheckExact(ibytes))
        return PyRt_RaiseExpected("bytes", ibytes), nullptr;
    if (ibytes == Py_None) return PyRt_RaiseNoLen(ibytes), nullptr;
    const char *p = PyBytes_AS_STRING(ibytes);
    // This scan rules out texts with no "(" outside nesting before the costlier split into
    // trailers. -2 means an exception is set, and other negative answers mean not found.
    Py_ssize_t paren = FindNonNestedByte(p, 0, PyBytes_GET_SIZE(ibytes), '(');
    if (paren == -2) return nullptr;
    if (paren < 0) Py_RETURN_NONE;
    PyRtRef trailers(SplitTrailers(ibytes));
    if (!trailers) return nullptr;
    if (trailers.get() == Py_None) Py_RETURN_NONE;
    // Piece 0 is skipped, so a leading piece that itself begins with "(" is not taken for a call.
    for (Py_ssize_t i = 1; i < PyList_GET_SIZE(trailers.get()); ++i) {
        PyObject *t = PyList_GET_ITEM(trailers.get(), i);
        Py_ssize_t n = PyUnicode_GET_LENGTH(t);
        if (n == 0 || PyUnicode_READ_CHAR(t, 0) != '(') continue;
        Py_ssize_t close = PyUnicode_FindChar(t, ')', 0, n, -1);
        if (close == -2) return nullptr;
        // The split runs from after the "(" up to the ")": for "(a, b)" close is 5 and the pieces
        // come from "a, b". Without a ")" the range ends at the end of the piece.
        const OptSplit inner = {2, 1, close < 0 ? n : close, 0};
        return NonNestedSplit(t, PYRT_NAME(","), &inner);
    }
    Py_RETURN_NONE;
}

PyObject *py_IsNamedTypingSymbol(PyObject *, PyObject *const *argv) {
    PyObject *ibytes = argv[0], *sym = argv[1];
    // An omitted start arrives as a null pointer and counts as 0. It is kept as an integer object
    // because it is handed on to startswith.
    PyRtRef start(argv[2] ? Py_NewRef(argv[2]) : PyLong_FromLong(0));
    if (!start) return nullptr;
    PyRtRef r(PyObject_CallMethod(ibytes, "startswith", "OO", sym, start.get()));
    int yes = r ? PyObject_IsTrue(r.get()) : -1;
    if (yes != 0) return yes < 0 ? nullptr : Py_NewRef(Py_True);
    r.reset(PyObject_CallMethod(ibytes, "startswith", "OO", kTypingModuleSymbolDot, start.get()));
    yes = r ? PyObject_IsTrue(r.get()) : -1;
    if (yes <= 0) return yes < 0 ? nullptr : Py_NewRef(Py_False);
    // Three is the length of "().". In ":y().List" with start 2, "List" does not match at 2 but
    // "()." does, so it is tried again at 5.
    PyRtRef three(PyLong_FromLong(3));
    PyRtRef after(three ? PyNumber_Add(start.get(), three.get()) : nullptr);
    if (!after) return nullptr;
    r.reset(PyObject_CallMethod(ibytes, "startswith", "OO", sym, after.get()));
    yes = r ? PyObject_IsTrue(r.get()) : -1;
    return yes < 0 ? nullptr : PyBool_FromLong(yes);
}

// ---------------------------------------------------------------------------
// Enclosing parentheses. One scan of the text records the bracket count at
// every byte and where each ")" and "," stands outside string literals, so
// that dropping k nested layers costs one scan and k look-ups rather than k
// scans.

struct Layout {
    // A bracket's own entry excludes the bracket if it opens and still includes it if it closes:
    // "(a)" gives 0, 1, 1 and a final 0 for the end of the text.
    std::vector<int32_t> depth;                                            // count before each byte
    // The scan appends positions from left to right, so each list is sorted; the binary search in
    // First depends on that.
    std::unordered_map<int32_t, std::vector<Py_ssize_t>> closers, commas;  // by count
    std::vector<Py_ssize_t>
        next_non_blank;  // first byte at or after i that is neither ' ' nor '\t'

    // The first position >= from of `table` at count d, or -1.
    static Py_ssize_t First(const std::unordered_map<int32_t, std::vector<Py_ssize_t>> &table,
                            int32_t d, Py_ssize_t from) {
        auto it = table.find(d);
        if (it == table.end()) return -1;
        auto pos = std::lower_bound(it->second.begin(), it->second.end(), from);
        return pos == it->second.end() ? -1 : *pos;
    }
};

int ScanLayout(const char *p, Py_ssize_t n, Layout *out) {
    // One entry more than there are bytes lets callers look up position n, the end of the text.
    out->depth.assign(static_cast<size_t>(n) + 1, 0);
    out->next_non_blank.assign(static_cast<size_t>(n) + 1, n);
    // Filling from the end lets each blank copy the answer of the byte after it. The value n means
    // that only blanks follow.
    for (Py_ssize_t i = n - 1; i >= 0; --i)
        out->next_non_blank[i] = (p[i] == ' ' || p[i] == '\t') ? out->next_non_blank[i + 1] : i;
    qo::tNonNestedStruct s;
    // The scan state is set up only for the string finder used below; the loop does its own walk
    // over the bytes.
    ScanInit(&s, p, ")", 1, 0, n);
    int32_t count = 0;
    for (Py_ssize_t i = 0; i < n;) {
        out->depth[i] = count;
        char c = p[i];
        Py_ssize_t next = i + 1;
        if (c == '"' || c == '\'') {
            s.cur_pos = next;
            Py_ssize_t e = qo::_FindStringEndNonNested(&s, i);
            if (e == -2) return -1;
            // The position moves only forward, so a finder result at or before the quote's next
            // byte cannot stall the loop.
            if (e > next) next = e;
            // Bytes within a string literal get the count around it. Brackets and commas there are
            // skipped, so they neither change the count nor enter the tables.
            for (Py_ssize_t k = i + 1; k < next && k <= n; ++k) out->depth[k] = count;
        } else if (c == '(' || c == '[' || c == '{') {
            ++count;
        } else if (c == ')' || c == ']' || c == '}') {
            // The position is filed before the count drops, so a ")" is found under the depth of
            // its "(" plus one. On unbalanced text the count can go below zero, which the map's
            // integer keys allow.
            if (c == ')') out->closers[count].push_back(i);
            --count;
        } else if (c == ',') {
            out->commas[count].push_back(i);
        }
        i = next;
    }
    out->depth[n] = count;
    return 0;
}

// Whether the character at byte `i` of valid UTF-8 is whitespace.
bool SpaceAt(const char *p, Py_ssize_t i, Py_ssize_t end) {
    // This knows all Unicode whitespace, while next_non_blank treats only the space and the tab as
    // blank.
    return Py_UNICODE_ISSPACE(u8::Ucs4CharAtUtf8Pos(p, i, end));
}

}  // namespace

PyObject *DropParens(PyObject *s) {
    if (s == Py_None) return RaiseNoneAttr("startswith"), nullptr;
    Py_ssize_t n = 0;
    const char *p = PyUnicode_AsUTF8AndSize(s, &n);
    if (!p) return nullptr;
    // Text that cannot lose a layer comes back as the same object. UnwrapTermAndPopPrefixesImpl
    // compares identities to see whether anything was dropped.
    if (n == 0 || p[0] != '(') return Py_NewRef(s);
    Layout layout;
    int rc;
    // The containers filled by the scan can throw when memory runs out, and a C++ exception must
    // not travel through the interpreter's C frames.
    PYRT_CPP_GUARD_BEGIN
    rc = ScanLayout(p, n, &layout);
    PYRT_CPP_GUARD_END(nullptr)
    if (rc < 0) return nullptr;
    // The text that remains is always bytes a up to, but not including, b. The layout describes
    // the whole text and stays valid while the two bounds close in.
    Py_ssize_t a = 0, b = n;
    while (b - a >= 2 && p[a] == '(') {
        // For "((a))" the first round looks up count 1 and finds byte 4, the second looks up count
        // 2 and finds byte 3, leaving "a". For "(a)(b)" the first closer is byte 2 rather than the
        // last byte 5, so nothing is dropped.
        const int32_t inside = layout.depth[a] + 1;
        // The ")" that closes the first "(" must be the last byte.
        if (Layout::First(layout.closers, inside, a + 1) != b - 1) break;
        // Not a tuple display: blanks only, or a comma at the same count.
        if (layout.next_non_blank[a + 1] >= b - 1) break;
        // A comma at this count makes a tuple, so "(a, b)" keeps its parentheses. In "(f(a, b))"
        // the comma sits at count 2 and the outer pair goes.
        Py_ssize_t comma = Layout::First(layout.commas, inside, a + 1);
        if (comma >= 0 && comma < b) break;
        ++a;
        --b;
        while (a < b && SpaceAt(p, a, b)) a = u8::AdjustUtf8Pos(p, a, 1, b);
        // Trimming steps back by whole characters, so multi-byte whitespace goes too. It also
        // bares the next layer: "( (a) )" becomes "(a)" and then "a".
        while (b > a) {
            Py_ssize_t c = u8::AdjustUtf8Pos(p, b, -1, b);
            if (c < a || !SpaceAt(p, c, b)) break;
            b = c;
        }
    }
    if (a == 0 && b == n) return Py_NewRef(s);
    return StrFromUtf8(p, a, b);
}

namespace {

PyObject *py_DropParens(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &PyUnicode_Type, false, "s", true)) return nullptr;
    return DropParens(argv[0]);
}

// loc_cache.<method>()
PyObject *AskCache(PyObject *loc_cache, PyObject *method) {
    return PyObject_CallMethodNoArgs(loc_cache, method);
}

}  // namespace

PyObject *UnwrapTermAndPopPrefixesImpl(PyObject *term, PyObject *loc_cache) {
    PyRtRef cache(Py_NewRef(loc_cache));
    // Without a cache from the caller, the one held by the analysis manager singleton is used.
    // Each step passes a null on, so the single test at the end catches a failure anywhere in the
    // chain.
    if (loc_cache == Py_None) {
        PyRtRef singleton(PyImport_ImportModule("singleton"));
        PyRtRef registry(
            singleton ? PyObject_CallMethodNoArgs(singleton.get(), PYRT_NAME("GetSingletons"))
                      : nullptr);
        PyRtRef mgr(registry ? PyObject_GetAttr(registry.get(), PYRT_NAME("fAnalysisMgr"))
                             : nullptr);
        cache.reset(mgr ? PyObject_GetAttr(mgr.get(), PYRT_NAME("fLocCache")) : nullptr);
        if (!cache) return nullptr;
    }
    PyRtRef name(PyObject_GetAttr(term, PYRT_NAME("name")));
    if (!name) return nullptr;
    // A None name passes this test and raises AttributeError inside DropParens.
    if (name.get() != Py_None && !PyUnicode_CheckExact(name.get()))
        return PyRt_RaiseExpected("unicode", name.get()), nullptr;
    PyRtRef dropped(DropParens(name.get()));
    if (!dropped) return nullptr;
    PyRtRef current(Py_NewRef(term));
    // A different object means that parentheses were dropped, so the term is rebuilt with the
    // shorter name and its old location and scope.
    if (dropped.get() != name.get()) {
        PyRtRef loc(PyObject_GetAttr(term, PYRT_NAME("loc")));
        PyRtRef scope(loc ? PyObject_GetAttr(term, PYRT_NAME("scope_name")) : nullptr);
        if (!scope) return nullptr;
        current.reset(FullyScopedName(loc.get(), scope.get(), dropped.get()));
        if (!current) return nullptr;
    }
    PyObject *text = dropped.get();
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    // Names too short to hold a prefix, names that do not start with ":", and names of the
    // kArgKind kind have nothing to pop and are returned at this point.
    if (n < 3 || PyUnicode_READ_CHAR(text, 0) != ':' ||
        PyUnicode_READ_CHAR(text, 1) == static_cast<Py_UCS4>(kArgKind))
        return current.release();
    PyRtRef loc(PyObject_GetAttr(current.get(), PYRT_NAME("loc")));
    PyRtRef scope(loc ? PyObject_GetAttr(current.get(), PYRT_NAME("scope_name")) : nullptr);
    PyRtRef utf8(scope ? AsUtf8(text) : nullptr);
    PyRtRef popped(utf8 ? PopLeadingPrefixes(utf8.get()) : nullptr);
    if (!popped) return nullptr;
    PyObject *prefixes = PyTuple_GET_ITEM(popped.get(), 0);
    PyRtRef rest(Py_NewRef(PyTuple_GET_ITEM(popped.get(), 1)));
    bool condition = false;
    // Prefixes are applied in list order, so a later one overrides the location or scope set by an
    // earlier one.
    for (Py_ssize_t i = 0; prefixes != Py_None && i < PyList_GET_SIZE(prefixes); ++i) {
        PyObject *prefix = PyList_GET_ITEM(prefixes, i);
        const char *pp = PyBytes_AS_STRING(prefix);
        Py_ssize_t pn = PyBytes_GET_SIZE(prefix);
        // The body is what follows the ":" and the kind letter, so ":sFoo" has kind 's' and body
        // "Foo". A prefix shorter than two bytes gets an empty body and falls to the default case.
        PyRtRef body(BytesFromRange(pp, 2, pn));
        if (!body) return nullptr;
        switch (pn >= 2 ? pp[1] : '\0') {
        case 'u': {
            PyRtRef url(DecodeUrlImpl(body.get()));
            PyRtRef url_text(url ? AsStr(url.get()) : nullptr);
            // location is a borrowed reference from ModuleGlobal, so it is not released here.
            PyObject *location = url_text ? ModuleGlobal(PYRT_NAME("location")) : nullptr;
            if (!location) return nullptr;
            loc.reset(
                PyObject_CallMethodOneArg(location, PYRT_NAME("CreateFromUrl"), url_text.get()));
            if (!loc) return nullptr;
            break;
        }
        case 's':
            scope.reset(body.release());
            break;
        case 'I':
            condition = true;
            break;
        case 'B':
        case 'T':
            loc.reset(AskCache(cache.get(), pp[1] == 'B' ? PYRT_NAME("GetBuiltinLoc")
                                                         : PYRT_NAME("GetTypingLoc")));
            if (!loc) return nullptr;
            // The cached location stands for a whole module, so any scope taken from the term or
            // an earlier prefix is replaced with the module scope.
            scope.reset(Py_NewRef(kModuleScopeName));
            break;
        default:
            break;
        }
    }
    // An 'I' prefix is only noted in the loop, so errors from the other prefixes surface first.
    // With assertions disabled it has no effect on the result.
    if (condition && PyRt_AssertionsEnabled()) return PyRt_RaiseAssertion(nullptr), nullptr;
    // The kind of the remaining name supplies a location only when neither the term nor a prefix
    // gave one.
    if (loc.get() == Py_None) {
        const char *rp = PyBytes_AS_STRING(rest.get());
        Py_ssize_t rn = PyBytes_GET_SIZE(rest.get());
        bool hint = StartsWith(rp, rn, ":y", 2) || StartsWith(rp, rn, ":Y", 2);
        if (hint && StartsWith(rp + 2, rn - 2, "().", 3)) {
            loc.reset(AskCache(cache.get(), PYRT_NAME("GetTypingLoc")));
            if (!loc) return nullptr;
            // The three bytes "()." are cut out, as the typing location now expresses them:
            // ":y().List" becomes ":yList" from its first two bytes and those from 5 on.
            rest.reset(JoinBytes({{rp, 2}, {rp + 5, rn - 5}}));
            if (!rest) return nullptr;
            scope.reset(Py_NewRef(kModuleScopeName));
        } else if (StartsWith(rp, rn, ":t", 2)) {
            loc.reset(AskCache(cache.get(), PYRT_NAME("GetBuiltinLoc")));
            if (!loc) return nullptr;
            scope.reset(Py_NewRef(kModuleScopeName));
        }
    }
    return FullyScopedName(loc.get(), scope.get(), rest.get());
}

namespace {

PyObject *py_UnwrapTermAndPopPrefixes(PyObject *, PyObject *const *argv) {
    return UnwrapTermAndPopPrefixesImpl(argv[0], argv[1] ? argv[1] : Py_None);
}

bool AllDigits(PyObject *s) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    // An empty part is not a number; without this test the loop would accept it.
    if (n == 0) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!Py_UNICODE_ISDIGIT(PyUnicode_READ_CHAR(s, i))) return false;
    return true;
}

PyObject *py_SplitUnionTypeHint(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyUnicode_Type, "hint")) return nullptr;
    PyRtRef parts(NonNestedSplit(argv[0], PYRT_NAME("|"), nullptr));
    if (!parts) return nullptr;
    // One pass into a new list: a part followed by a digits-only part takes
    // it back as an index suffix, with the part after it.
    PyObject *list = parts.get();
    const Py_ssize_t n = PyList_GET_SIZE(list);
    PyRtRef out(PyList_New(0));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n;) {
        PyObject *part = PyList_GET_ITEM(list, i);
        PyRtRef item(Py_NewRef(part));
        Py_ssize_t len = PyUnicode_GET_LENGTH(part);
        // A part ending in a blank is never joined, so a union written with spaces around "|"
        // stays split even if a number follows.
        if (i + 1 < n && len > 0 && PyUnicode_READ_CHAR(part, len - 1) != ' ' &&
            AllDigits(PyList_GET_ITEM(list, i + 1))) {
            // The split removed the "|" on both sides of the number, so both are put back: "x",
            // "3", "y" become "x|3|y", and "x", "3" at the end of the list become "x|3|".
            item.reset(PyUnicode_FromFormat("%U|%U|", part, PyList_GET_ITEM(list, i + 1)));
            if (!item) return nullptr;
            if (i + 2 < n) {
                item.reset(PyUnicode_Concat(item.get(), PyList_GET_ITEM(list, i + 2)));
                if (!item) return nullptr;
            }
            // The step covers just the parts that were joined: three when one follows the number,
            // otherwise two.
            i += i + 2 < n ? 3 : 2;
        } else {
            i += 1;
        }
        // StripStr takes over the reference, so item must give it up here or it would be released
        // twice.
        PyObject *stripped = StripStr(item.release());
        if (!stripped || PyList_Append(out.get(), stripped) < 0) {
            Py_XDECREF(stripped);
            return nullptr;
        }
        // PyList_Append took a reference of its own, so this one has to be released.
        Py_DECREF(stripped);
    }
    return out.release();
}

}  // namespace

PyRtFunctionDef kTypeHintFunctions[] = {
    PYRT_FUNC("SubstituteTypeHints", "hint, mapping, multi_tok_mapping=None",
              py_SubstituteTypeHints,
              "The hint text with whole tokens replaced by their values in mapping."),
    PYRT_FUNC("GetFirstArgList", "ibytes", py_GetFirstArgList,
              "The pieces of the first call argument list of an expression, or None."),
    PYRT_FUNC("IsNamedTypingSymbol", "ibytes, sym, start=0", py_IsNamedTypingSymbol,
              "Whether the text continues at start with sym, or with '().' and sym."),
    PYRT_FUNC("_DropParens", "s", py_DropParens,
              "The text without parentheses that enclose all of it."),
    PYRT_FUNC(
        "UnwrapTermAndPopPrefixes", "term, loc_cache=None", py_UnwrapTermAndPopPrefixes,
        "The term with its name's enclosing parentheses dropped and leading prefixes applied."),
    PYRT_FUNC("SplitUnionTypeHint", "hint", py_SplitUnionTypeHint,
              "The members of a union hint written with '|'."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
