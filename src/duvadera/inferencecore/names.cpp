// The first part of an expression and the conversion of what name lookup
// found into resolved singles: classes, defs, imports, self, literals,
// arguments, instances, equivalences, with type hints first and properties
// read through their getters.
#include <string_view>

#include "duvadera/inferencecore/callmatch.h"
#include "duvadera/inferencecore/classdetails.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;
namespace is = inferencestate;
namespace ri = resultiterators;
namespace sd = symboldata;
namespace sr = scoperecord;

namespace {

using Single = sd::CSingleResolvedInfo;

// A plain cast without a test. Callers check for CFullyScopedName first, or hold an object they
// know to be one.
sd::CFullyScopedName *AsFsn(PyObject *o) {
    return reinterpret_cast<sd::CFullyScopedName *>(o);
}

// A single and the set it adds to, as native callers pass them; 0 or -1.
int CheckAdd(PyObject *resolved, PyObject *single) {
    // Has to pass before PySet_Add or AsSingle is used on these objects, because AsSingle reads
    // fields without testing the type. The comma expression raises first and then yields -1.
    if (!PySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), -1;
    if (!PyObject_TypeCheck(single, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(single, sd::CSingleResolvedInfo_Type), -1;
    return 0;
}

// Goes through the object's method table, so an overriding Resolve is the one that runs. The
// result is a new reference, or null with an exception set.
PyObject *ResolveIn(CInferenceCoreImpl *self, PyObject *term, PyObject *ctx) {
    const CInferenceCore_Resolve_opt opt = {1, ctx};
    return ImplTable(self)->base.Resolve(&self->base, term, 0, &opt);
}

// Adds every member of `from` (a new reference, stolen) to `into`.
int AddAll(PyObject *into, PyObject *from) {
    // Accepts null as "the call that made this failed", so a resolving call can be nested directly
    // in the argument list and its error still comes out as -1.
    if (!from) return -1;
    PyRtRef hold(from);
    return _PySet_Update(into, from);
}

int LogIf(PyObject *ctx, const char *format, std::initializer_list<PyObject *> args) {
    // The context is cast unchecked; _ResolveInitialPart tests its type before calling here. With
    // logging off the function returns before it builds any object.
    auto *c = AsContext(ctx);
    if (!c->fLoggingEnabled) return 0;
    PyRtRef text(PyUnicode_FromString(format));
    // A failed text makes the tuple null too, so one test below covers both.
    PyRtRef tuple(text ? PyTuple_New(static_cast<Py_ssize_t>(args.size())) : nullptr);
    if (!tuple) return -1;
    Py_ssize_t i = 0;
    // PyTuple_SET_ITEM takes over a reference while the callers lend theirs, hence the new one for
    // each element.
    for (PyObject *a : args) PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(a));
    const is::CInferContext_Log_opt opt = {1, tuple.get()};
    return DropResult(c->vtab->Log(c, text.get(), &opt));
}

// Iterates over lookup results, restricted to the record kinds that `filter` admits. ForEachSingle
// consumes the iterator, which is why callers pass the result on without testing it.
PyObject *IterFromLookup(CInferenceCoreImpl *self, PyObject *results, PyObject *filter,
                         PyObject *ctx) {
    const CInferenceCore_SingleIterFromLookupResults_opt opt = {2, filter, ctx};
    return ImplTable(self)->base.SingleIterFromLookupResults(&self->base, results, 0, &opt);
}

PyObject *Lookup(CInferenceCoreImpl *self, PyObject *term, PyObject *ctx) {
    const CInferenceCore_LookupName_opt opt = {1, ctx};
    return ImplTable(self)->base.LookupName(&self->base, term, 0, &opt);
}

// The bare module prefix serves as the whole info, with the module scope name and no condition.
// Returns null with an exception set on failure.
PyObject *ModuleRecord(PyObject *loc) {
    return reinterpret_cast<PyObject *>(
        sd::SingleResolvedInfo(*sd::kModulePrefix, loc, *sd::kModuleScopeName, Py_None));
}

// The core's literal support, checked; null with an error.
literaleval::CLiteralSupport *LiteralSupport(CInferenceCoreImpl *self) {
    PyObject *o = self->_fLiteralSupport;
    if (!o || !PyObject_TypeCheck(o, literaleval::CLiteralSupport_Type)) {
        PyRt_RaiseCannotConvert(o ? o : Py_None, literaleval::CLiteralSupport_Type);
        return nullptr;
    }
    return reinterpret_cast<literaleval::CLiteralSupport *>(o);
}
// The cast to the larger table is valid only for a CLiteralSupport object, which LiteralSupport
// has checked.
const literaleval::CLiteralSupport_Table *LiteralTable(literaleval::CLiteralSupport *lit) {
    return reinterpret_cast<const literaleval::CLiteralSupport_Table *>(lit->base.vtab);
}

// A null cls_name is passed on as None, which leaves the class open and gives just the literal's
// text, as _ResolveInitialPart does for literal tokens. A null ctx becomes None as well.
int AddResolvedsForLiteral(CInferenceCoreImpl *self, PyObject *resolved, const char *cls_name,
                           PyObject *literal, PyObject *loc, PyObject *scope, PyObject *ctx) {
    literaleval::CLiteralSupport *lit = LiteralSupport(self);
    if (!lit) return -1;
    PyRtRef cls(cls_name ? PyUnicode_FromString(cls_name) : Py_NewRef(Py_None));
    if (!cls) return -1;
    return DropResult(LiteralTable(lit)->_AddResolvedsForLiteral(lit, resolved, cls.get(), literal,
                                                                 loc, scope, ctx ? ctx : Py_None));
}

int AddResolvedsForLiteralSingle(CInferenceCoreImpl *self, PyObject *resolved, Single *single,
                                 PyObject *ctx) {
    literaleval::CLiteralSupport *lit = LiteralSupport(self);
    if (!lit) return -1;
    return DropResult(LiteralTable(lit)->_AddResolvedsForLiteralSingle(
        lit, resolved, reinterpret_cast<PyObject *>(single), ctx ? ctx : Py_None));
}

}  // namespace

// A class name alone: the literal support adds the builtins instance.
int AddBuiltinInstance(CInferenceCoreImpl *self, PyObject *into, const char *cls) {
    return AddResolvedsForLiteral(self, into, cls, Py_None, Py_None, Py_None, Py_None);
}

namespace {

// Parses text to an expression node and adds what it resolves to.
int AddForText(CInferenceCoreImpl *self, PyObject *resolved, PyObject *text, PyObject *loc,
               PyObject *scope, PyObject *ctx) {
    // A text that can't be parsed is no error: the parser's None leaves `resolved` as it was and
    // gives 0.
    PyRtRef node(ParseExpressionText(text));
    if (!node) return -1;
    if (node.get() == Py_None) return 0;
    return DropResult(
        ImplTable(self)->_AddResolvedsForNode(self, resolved, node.get(), loc, scope, ctx));
}

}  // namespace

// Resolves an instance name by way of its class: the class name is resolved in the same location
// and scope, and every class found is turned into an instance record. A name that is no instance
// name gives an empty set, not an error.
PyObject *CInferenceCoreImpl__ResolveInstanceName(CInferenceCoreImpl *self, PyObject *term,
                                                  PyObject *ctx) {
    if (!PyObject_TypeCheck(term, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(term, sd::CFullyScopedName_Type), nullptr;
    sd::CFullyScopedName *t = AsFsn(term);
    PyRtRef out(PySet_New(nullptr));
    if (!out) return nullptr;
    // The test has three answers: nonzero for an instance name, 0 for another name, and -2 with an
    // exception set. Treating -2 as true would go on with an error pending.
    int inst = sd::IsInstanceScope(t->name);
    if (inst == -2) return nullptr;
    if (!inst) return out.release();
    PyRtRef cls(sd::GetClassForInstanceName(t->name));
    if (!cls) return nullptr;
    // The text "None" in place of a class name means there is no class to resolve, so the set
    // stays empty.
    if (PyUnicode_Check(cls.get()) && PyUnicode_CompareWithASCIIString(cls.get(), "None") == 0)
        return out.release();
    PyRtRef cls_term(sd::FullyScopedName(t->loc, t->scope_name, cls.get()));
    if (!cls_term) return nullptr;
    PyRtRef found(ResolveIn(self, cls_term.get(), ctx));
    if (!found) return nullptr;
    PyRtRef it(PyObject_GetIter(found.get()));
    if (!it) return nullptr;
    for (;;) {
        PyRtRef x(PyIter_Next(it.get()));
        if (!x) return PyErr_Occurred() ? nullptr : out.release();
        Single *s = AsSingle(x.get());
        int is_cls = s->vtab->IsClass(s);
        if (is_cls < 0) return nullptr;
        // A class gives an instance of the scope it defines, at the class's own location, which
        // may differ from the one the name was looked up in.
        if (is_cls) {
            PyRtRef defined(s->vtab->GetDefinedScopeName(s));
            PyRtRef single(defined ? reinterpret_cast<PyObject *>(
                                         sd::CreateSingleResolvedForInstance(s->loc, defined.get()))
                                   : nullptr);
            if (!single || PySet_Add(out.get(), single.get()) < 0) return nullptr;
            continue;
        }
        // A record that is not a class can still be a hint for a class, and then the matching
        // instance hint is used. Records that are neither are dropped.
        int hint = s->vtab->IsClassHint(s);
        if (hint < 0) return nullptr;
        if (!hint) continue;
        PyRtRef h(s->vtab->GetInstanceHintFromClassHint(s));
        if (!h) return nullptr;
        // The condition of the class hint is handed on, so the instance stays tied to the
        // circumstances under which the hint holds.
        const CInferenceCore__SingleResolvedInfo_opt so = {2, s->conditional, 1};
        PyRtRef y(ImplTable(self)->base._SingleResolvedInfo(&self->base, h.get(), s->loc,
                                                            s->scope_name, 0, &so));
        if (!y) return nullptr;
        Single *ys = AsSingle(y.get());
        PyRtRef prefix(s->vtab->Prefix(s));
        if (!prefix) return nullptr;
        // PyBytes_Concat consumes the reference it is given and sets the pointer to null on
        // failure. It therefore gets a reference of its own, separate from the one `prefix` holds,
        // and jb adopts the result only after the test.
        PyObject *joined = PyBytes_FromObject(prefix.get());
        if (!joined) return nullptr;
        PyBytes_Concat(&joined, ys->ibytes);
        if (!joined) return nullptr;
        PyRtRef jb(joined);
        // The new record joins the prefix of the class hint with the info of the instance hint,
        // but takes location, scope and condition from the latter.
        PyRtRef rec(reinterpret_cast<PyObject *>(
            sd::SingleResolvedInfo(joined, ys->loc, ys->scope_name, ys->conditional)));
        if (!rec || PySet_Add(out.get(), rec.get()) < 0) return nullptr;
    }
}

// Resolves the first piece of the context's whole expression. The tests go from special spellings
// to general ones: typing symbol, parentheses, literal tokens, "<def>", the empty text, then
// names. A text accepted by one test doesn't reach the later ones, so their order is part of the
// result.
PyObject *CInferenceCoreImpl__ResolveInitialPart(CInferenceCoreImpl *self, PyObject *part,
                                                 PyObject *ctx) {
    if (!PyUnicode_Check(part)) return PyRt_RaiseExpected("str", part), nullptr;
    if (!PyObject_TypeCheck(ctx, is::CInferContext_Type))
        return PyRt_RaiseCannotConvert(ctx, is::CInferContext_Type), nullptr;
    PyObject *whole = AsContext(ctx)->fWholeExpr;
    if (!PyObject_TypeCheck(whole, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(whole, sd::CFullyScopedName_Type), nullptr;
    // Borrowed from the whole expression: its location, scope name and full text. They stay valid
    // as long as the context keeps that expression.
    PyObject *L = AsFsn(whole)->loc, *S = AsFsn(whole)->scope_name, *N = AsFsn(whole)->name;
    if (LogIf(ctx, "_ResolveInitialPart %r in %r:%r", {part, L, S}) < 0) return nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(part);
    PyRtRef out(PySet_New(nullptr));
    if (!out) return nullptr;
    int eq_whole = PyObject_RichCompareBool(part, N, Py_EQ);
    if (eq_whole < 0) return nullptr;
    // "()" stands for the typing module in hint texts, alone or before a
    // typing name ("().Type[C]"); it is no empty tuple there.
    bool typing_symbol = PyUnicode_CompareWithASCIIString(part, "()") == 0;
    if (typing_symbol && !eq_whole) {
        // Compares the first three characters of the whole text with the typing symbol and its
        // dot. In "().Type[C]" they are "().", so the part "()" means the typing module. In
        // "()[0]" they are not, and the part goes on to the tuple test below.
        Py_ssize_t dot = PyUnicode_Tailmatch(N, *sd::kTypingModuleSymbolDotStr, 0, 3, -1);
        if (dot < 0) return nullptr;
        typing_symbol = dot;
    }
    if (typing_symbol) {
        sd::CLocationCache *lc = CoreLocCache(self);
        if (!lc) return nullptr;
        PyRtRef typing(lc->Table()->GetTypingLoc(lc));
        PyRtRef rec(typing ? ModuleRecord(typing.get()) : nullptr);
        if (!rec || PySet_Add(out.get(), rec.get()) < 0) return nullptr;
        return out.release();
    }
    // The length test keeps a lone "(" from being read as both brackets. A tuple literal goes to
    // the literal support as a whole; any other parenthesised text is parsed as an expression.
    if (n >= 2 && PyUnicode_READ_CHAR(part, 0) == '(' && PyUnicode_READ_CHAR(part, n - 1) == ')') {
        int tuple = sd::IsTupleLiteral(part);
        if (tuple < 0) return nullptr;
        if (tuple) {
            if (AddResolvedsForLiteral(self, out.get(), "tuple", part, L, S, ctx) < 0)
                return nullptr;
        } else if (AddForText(self, out.get(), part, L, S, ctx) < 0) {
            return nullptr;
        }
        return out.release();
    }
    if (n > 0) {
        int32_t tok = _quickops::GetTokenType(part, 0, 0);
        // -1 alone is not treated as a failure; it is one only when an exception is pending as
        // well.
        if (tok == -1 && PyErr_Occurred()) return nullptr;
        if (tok == 2 || tok == 3 || tok == 7 || tok == 9 || tok == 26) {
            // No class name is given for these token types, so the literal support gets None for
            // the class and has just the text to go by.
            if (AddResolvedsForLiteral(self, out.get(), nullptr, part, L, S, ctx) < 0)
                return nullptr;
            return out.release();
        }
    }
    // Resolves the current scope itself and makes a record from the scope each result defines. A
    // defined scope "f|0|" gives the info ":Df|0|.<def>", placed at module scope with the
    // condition of the result.
    if (PyUnicode_CompareWithASCIIString(part, "<def>") == 0) {
        PyRtRef scope_term(reinterpret_cast<PyObject *>(sd::FullyScopedForScopeName(L, S)));
        PyRtRef found(scope_term ? ResolveIn(self, scope_term.get(), ctx) : nullptr);
        PyRtRef it(found ? PyObject_GetIter(found.get()) : nullptr);
        if (!it) return nullptr;
        for (;;) {
            PyRtRef x(PyIter_Next(it.get()));
            if (!x) return PyErr_Occurred() ? nullptr : out.release();
            Single *s = AsSingle(x.get());
            PyRtRef defined(s->vtab->GetDefinedScopeName(s));
            PyRtRef bytes(defined
                              ? PyBytes_FromFormat(":D%s.<def>", PyUnicode_AsUTF8(defined.get()))
                              : nullptr);
            if (!bytes) return nullptr;
            PyRtRef rec(reinterpret_cast<PyObject *>(sd::SingleResolvedInfo(
                bytes.get(), s->loc, *sd::kModuleScopeName, s->conditional)));
            if (!rec || PySet_Add(out.get(), rec.get()) < 0) return nullptr;
        }
    }
    // An empty part at module level stands for the module itself. In any other scope it stands for
    // nothing, and the empty set is returned.
    if (n == 0) {
        int module = sd::IsTopLevelModuleScope(S);
        if (module < 0) return nullptr;
        if (module) {
            PyRtRef rec(ModuleRecord(L));
            if (!rec || PySet_Add(out.get(), rec.get()) < 0) return nullptr;
        }
        return out.release();
    }
    Py_UCS4 first = PyUnicode_READ_CHAR(part, 0);
    int is_name = 0;
    // With a leading dot the name is checked from position 1, so ".x" passes as x. The second
    // check, from position 0, is for texts without that dot.
    if (first == '.') {
        is_name = sd::IsSingleNameWithSuffixes(part, 1);
    }
    if (is_name <= 0 && first != '.') is_name = sd::IsSingleNameWithSuffixes(part, 0);
    if (is_name < 0) return nullptr;
    // The name test doesn't cover texts that begin with ":a". They have to pass as names, since
    // the 'a' case of _ResolveUsingLookupName resolves the full info of such a record as a name.
    if (!is_name && first == ':' && n >= 2 && PyUnicode_READ_CHAR(part, 1) == 'a') is_name = 1;
    if (!is_name) {
        // A text that starts with a dot or colon is no expression of its own, so it yields an
        // empty set and is not given to the parser.
        if (first == '.' || first == ':') return out.release();
        if (AddForText(self, out.get(), part, L, S, ctx) < 0) return nullptr;
        return out.release();
    }
    PyRtRef term(sd::FullyScopedName(L, S, part));
    if (!term) return nullptr;
    int inst = sd::IsInstanceScope(part);
    if (inst == -2) return nullptr;
    if (inst) return ImplTable(self)->_ResolveInstanceName(self, term.get(), ctx);
    // A part shorter than the whole expression is resolved as a term of its own. The whole text
    // goes on to the lookup below, so Resolve is not asked here for the same text again.
    if (n < PyUnicode_GET_LENGTH(N)) return ResolveIn(self, term.get(), ctx);
    // A name with an index, such as "f|1|", picks one definition among several of the same name.
    // The lookup uses the bare name and finds them all, and the loop keeps those whose leaf scope
    // name equals the indexed text.
    if (PyUnicode_FindChar(part, '|', 0, n, 1) >= 0) {
        PyRtRef symboldata(ModuleAttr(PYRT_NAME("symboldata")));
        PyRtRef has(symboldata ? PyObject_CallMethodOneArg(symboldata.get(),
                                                           PYRT_NAME("LeafScopeNameHasIndex"), part)
                               : nullptr);
        if (!has) return nullptr;
        int indexed = PyObject_IsTrue(has.get());
        if (indexed < 0) return nullptr;
        if (indexed) {
            PyRtRef split(sd::SplitScopeNameFromSuffixes(part));
            PyRtRef name0(split ? PySequence_GetItem(split.get(), 0) : nullptr);
            if (!name0) return nullptr;
            // The leaf names compared below have no leading dot, so it is taken off here: ".f|1|"
            // becomes "f|1|".
            PyRtRef want(first == '.' ? PyUnicode_Substring(part, 1, n) : Py_NewRef(part));
            PyRtRef lookup_term(want ? sd::FullyScopedName(L, S, name0.get()) : nullptr);
            PyRtRef results(lookup_term ? Lookup(self, lookup_term.get(), ctx) : nullptr);
            if (!results) return nullptr;
            int rc = ForEachSingle(
                IterFromLookup(self, results.get(), gClassOrDefInfoOnly, ctx), [&](PyObject *x) {
                    Single *s = AsSingle(x);
                    PyRtRef defined(s->vtab->GetDefinedScopeName(s));
                    PyRtRef leaf(defined ? sd::LeafScopeName(defined.get()) : nullptr);
                    if (!leaf) return -1;
                    int same = PyObject_RichCompareBool(leaf.get(), want.get(), Py_EQ);
                    // Passes on both other outcomes: 0 skips this record and lets the loop go on,
                    // a negative value reports the failed comparison.
                    if (same <= 0) return same;
                    return PySet_Add(out.get(), x);
                });
            if (rc < 0) return nullptr;
            // Works on the set in place, so what is left in it afterwards is the answer.
            _CTypingGenericSupportImpl *t = CoreTyping(self);
            if (!t || DropResult(ImplTypingTable(t)->RemoveRedundantSingles(t, out.get())) < 0)
                return nullptr;
            return out.release();
        }
    }
    return ImplTable(self)->_ResolveUsingLookupName(self, term.get(), ctx);
}

namespace {

// The statement index of a name's first-occurrence info of `kind` (the
// digits after ":n" or ":H"), or -1 when the compound info has none.
long FirstIndex(PyObject *ibytes, char kind) {
    if (!ibytes || !PyBytes_Check(ibytes)) return -1;
    std::string_view text(PyBytes_AS_STRING(ibytes), static_cast<size_t>(PyBytes_GET_SIZE(ibytes)));
    const char marker[] = {':', kind};
    // Entries of a compound info are separated by ';' and begin with ':' and a kind letter. For
    // ":n4;:H7" and kind 'H' the marker is found at 4, the digits end at the end of the text, and
    // the answer is 7.
    for (size_t at = 0; (at = text.find(std::string_view(marker, 2), at)) != text.npos; at += 2) {
        // A marker that doesn't follow a ';' is part of another entry's text and must not be read
        // as an entry.
        if (at > 0 && text[at - 1] != ';') continue;
        size_t end = at + 2;
        long index = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            index = index * 10 + (text[end++] - '0');
        // At least one digit is required, and the entry has to end right after the digits.
        // Anything else is passed over and the search goes on.
        if (end > at + 2 && (end == text.size() || text[end] == ';')) return index;
    }
    return -1;
}

// A hint declared for `name` in a class or def body, read as Python reads
// it there: neither the declared name itself (class C: str: str = '') nor
// a name the body binds only after the declaration is the hint, which is
// then read in the enclosing scope. Otherwise the record.
PyObject *HintAsEvaluated(CInferenceCoreImpl *self, PyObject *hint, PyObject *name) {
    // Returns a new reference in every successful case: the same record, or a copy of it whose
    // scope is the enclosing one. The info and the location are the same in both.
    Single *s = AsSingle(hint);
    Py_ssize_t n = PyBytes_GET_SIZE(s->ibytes), skip = *sd::kPrefixLen;
    // A hint at module level has no enclosing scope to move to, and an info with nothing after the
    // prefix has no name to judge.
    if (n <= skip || !PyUnicode_Check(s->scope_name) || PyUnicode_GET_LENGTH(s->scope_name) == 0 ||
        !PyUnicode_Check(name))
        return Py_NewRef(hint);
    std::string_view text(PyBytes_AS_STRING(s->ibytes) + skip, static_cast<size_t>(n - skip));
    size_t first_len = 0;
    // Takes the leading identifier of the hint, so "str | None" is judged by "str". A hint that
    // starts with a quote, a bracket or a digit has no such name and is kept as it is below.
    while (first_len < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[first_len]);
        if (!(c == '_' || isalnum(c) || c >= 0x80)) break;
        ++first_len;
    }
    if (first_len == 0 || isdigit(static_cast<unsigned char>(text[0]))) return Py_NewRef(hint);
    Py_ssize_t name_len;
    const char *declared = PyUnicode_AsUTF8AndSize(name, &name_len);
    if (!declared) return nullptr;
    // An attribute name comes with a leading dot, which the hint's text doesn't have; without this
    // step the comparison below would miss `str: str`.
    if (name_len > 0 && declared[0] == '.') ++declared, --name_len;
    int inst = sd::IsInstanceScope(s->scope_name);
    if (inst == -2) return nullptr;
    if (inst) return Py_NewRef(hint);
    std::string_view first = text.substr(0, first_len);
    // If the hint starts with the declared name itself, the enclosing scope is right at once and
    // no record has to be read. For another name the order of the statements in the body decides.
    if (first != std::string_view(declared, static_cast<size_t>(name_len))) {
        // The record the lookup has just read: a hit in the record cache.
        PyRtRef rec(HeldScopeRecord(self, s->loc, s->scope_name));
        if (!rec) return nullptr;
        if (rec.get() == Py_None) return Py_NewRef(hint);
        auto *r = reinterpret_cast<sr::CScopeRecord *>(rec.get());
        PyRtRef own(PyUnicode_FromStringAndSize(declared, name_len));
        PyRtRef hinted(own ? sr::GetInfoBytes(r, own.get(), Py_None, 0) : nullptr);
        if (!hinted) return nullptr;
        long hinted_at = FirstIndex(hinted.get(), 'H');
        // Without a known place for the declaration there is nothing to compare with, so the hint
        // stays in its own scope.
        if (hinted_at < 0) return Py_NewRef(hint);
        PyRtRef other(
            PyUnicode_DecodeUTF8(first.data(), static_cast<Py_ssize_t>(first_len), nullptr));
        PyRtRef bound(other ? sr::GetInfoBytes(r, other.get(), Py_None, 0) : nullptr);
        if (!bound) return nullptr;
        // With the declaration at statement 2 and the hint's name first bound at 5, the body's
        // binding comes too late and the enclosing scope is used. Bound at 1, the hint is kept. A
        // name the body doesn't bind gives -1 and is kept too, as the ordinary lookup covers it.
        if (FirstIndex(bound.get(), 'n') <= hinted_at) return Py_NewRef(hint);
    }
    PyRtRef parent(sd::ParentScopeName(s->scope_name));
    if (!parent) return nullptr;
    return Obj(sd::SingleResolvedInfo(s->ibytes, s->loc, parent.get(), s->conditional));
}

// Whether a plain equivalent is a module-level `name = name` (a module
// re-exporting a built-in, as `str = str`): its right side reads the name as
// it was before the module bound it, not this binding again. 1, 0, -1.
int SelfAssignedModuleName(Single *s, PyObject *name) {
    int top = sd::IsTopLevelModuleScope(s->scope_name);
    // The scope test reports an error as -2, while this function promises -1.
    if (top != 1) return top == -2 ? -1 : 0;
    if (!PyBytes_Check(s->ibytes) || !PyUnicode_Check(name)) return 0;
    Py_ssize_t len;
    const char *own = PyUnicode_AsUTF8AndSize(name, &len);
    if (!own) return -1;
    if (len > 0 && own[0] == '.') ++own, --len;
    // The whole right side has to be the name. For `str = str` both are the three bytes "str";
    // `str = str.x` has more bytes and is an ordinary equivalence.
    return PyBytes_GET_SIZE(s->ibytes) == len &&
           memcmp(PyBytes_AS_STRING(s->ibytes), own, static_cast<size_t>(len)) == 0;
}

// Whether a type-hint record declares a type alias (`Name: TypeAlias =
// value`): its hint resolves to typing's TypeAlias form. The value then is
// what the name stands for, as in Python, and the hint is no type of it.
// Only a hint spelled TypeAlias (or ending in .TypeAlias) is resolved for
// it, as the special forms are recognised by the name written. 1, 0, -1.
int DeclaresTypeAlias(CInferenceCoreImpl *self, Single *s, PyObject *ctx) {
    static constexpr std::string_view kForm = "TypeAlias";
    Py_ssize_t n = PyBytes_GET_SIZE(s->ibytes), skip = *sd::kPrefixLen;
    if (n <= skip) return 0;
    std::string_view text(PyBytes_AS_STRING(s->ibytes) + skip, static_cast<size_t>(n - skip));
    // The text has to end in TypeAlias as a whole word. In "typing.TypeAlias" the character before
    // it, at index 6, is a dot, so it passes. In "MyTypeAlias" the one at index 1 is 'y', so the
    // answer is 0 and nothing is resolved.
    if (text.size() < kForm.size() || text.substr(text.size() - kForm.size()) != kForm ||
        (text.size() > kForm.size() && text[text.size() - kForm.size() - 1] != '.'))
        return 0;
    PyRtRef str(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    PyRtRef term(str ? sd::FullyScopedName(s->loc, s->scope_name, str.get()) : nullptr);
    PyRtRef found(term ? ResolveIn(self, term.get(), ctx) : nullptr);
    sd::CLocationCache *lc = found ? CoreLocCache(self) : nullptr;
    if (!lc) return -1;
    // Defined scope names carry an index, so the form is compared as "TypeAlias|0|" and not by its
    // bare name.
    PyRtRef form(PyUnicode_FromString("TypeAlias|0|"));
    if (!form) return -1;
    int alias = 0;
    // The spelling alone doesn't decide: one of the results has to be a class defined at a typing
    // location. A project's own class named TypeAlias fails the location test.
    if (ForEachItem(found.get(), [&](PyObject *x) {
            if (!PyObject_TypeCheck(x, sd::CSingleResolvedInfo_Type))
                return PyRt_RaiseCannotConvert(x, sd::CSingleResolvedInfo_Type), -1;
            Single *r = AsSingle(x);
            if (r->kind != *sd::kClassKind) return 0;
            int typing = lc->Table()->IsTypingLoc(lc, r->loc);
            if (typing <= 0) return typing;
            PyRtRef name(r->vtab->GetDefinedScopeName(r));
            int same = name ? PyObject_RichCompareBool(name.get(), form.get(), Py_EQ) : -1;
            if (same > 0) alias = 1;
            return same;
        }) < 0)
        return -1;
    return alias;
}

// What `name` (a leading "." dropped) is in the builtins module.
PyObject *ResolveBuiltinName(CInferenceCoreImpl *self, PyObject *name, PyObject *ctx) {
    // The lookup starts at module scope of the builtins location, so the binding in the module
    // being read doesn't come into it.
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return nullptr;
    PyRtRef builtins(lc->GetBuiltinLoc());
    if (!builtins) return nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    PyRtRef bare(n > 0 && PyUnicode_READ_CHAR(name, 0) == '.' ? PyUnicode_Substring(name, 1, n)
                                                              : Py_NewRef(name));
    PyRtRef term(bare ? sd::FullyScopedName(builtins.get(), *sd::kModuleScopeName, bare.get())
                      : nullptr);
    return term ? ResolveIn(self, term.get(), ctx) : nullptr;
}

}  // namespace

// Turns lookup results into resolved records in two passes over the same results. Type hints come
// first, and if they add anything the method returns at once. Otherwise the second pass handles
// each record by kind, with classes and defs set aside until the end.
PyObject *CInferenceCoreImpl__ResolveUsingLookupName(CInferenceCoreImpl *self, PyObject *term,
                                                     PyObject *ctx) {
    if (!PyObject_TypeCheck(term, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(term, sd::CFullyScopedName_Type), nullptr;
    sd::CFullyScopedName *t = AsFsn(term);
    if (!PyUnicode_Check(t->name)) return PyRt_RaiseExpected("str", t->name), nullptr;
    // The name counts as an attribute when it starts with a dot or when the scope is an instance.
    // This flag makes the later steps read properties through their getters and bind methods.
    int as_attrib = PyUnicode_GET_LENGTH(t->name) > 0 && PyUnicode_READ_CHAR(t->name, 0) == '.';
    if (!as_attrib) {
        int inst = sd::IsInstanceScope(t->scope_name);
        if (inst == -2) return nullptr;
        as_attrib = inst;
    }
    PyRtRef results(Lookup(self, term, ctx));
    if (!results) return nullptr;
    PyRtRef out(PySet_New(nullptr));
    if (!out) return nullptr;
    auto *tab = ImplTable(self);
    // A hint that merely declares a type alias is skipped, not resolved. If no other hint adds
    // anything, the second pass then reads the value assigned to the name.
    if (ForEachSingle(IterFromLookup(self, results.get(), gTypeHintOnly, ctx), [&](PyObject *x) {
            int alias = DeclaresTypeAlias(self, AsSingle(x), ctx);
            if (alias != 0) return alias < 0 ? -1 : 0;
            PyRtRef hint(HintAsEvaluated(self, x, t->name));
            if (!hint) return -1;
            return DropResult(tab->_AddResolvedsForTypeHint(self, out.get(), hint.get(), ctx));
        }) < 0)
        return nullptr;
    // Declared hints win over anything inferred: one resolved record is enough to leave the
    // assignments and defs unread.
    if (PySet_GET_SIZE(out.get()) > 0) return out.release();
    PyRtRef defs;
    int rc = ForEachSingle(
        IterFromLookup(self, results.get(), gFilterForResolveInfoBytes, ctx),
        [&](PyObject *x) -> int {
            Single *s = AsSingle(x);
            switch (s->kind) {
            case 'c':
            case 'd':
            case 'm':
            case 'U':
                // Classes and defs are collected first, since which of them are redundant can only
                // be judged with the whole group at hand. The set is created when the first one
                // turns up.
                if (!defs) {
                    defs.reset(PySet_New(nullptr));
                    if (!defs) return -1;
                }
                return PySet_Add(defs.get(), x);
            case 'p':
            case 'f': {
                PyRtRef name(s->vtab->GetImportName(s));
                if (!name) return -1;
                const CInferenceCoreImpl_ResolveInImportNamespace_opt io = {1, ctx};
                // The flag tells a from-import ('f') apart from a plain import ('p'). The context
                // is passed along so that the nested resolution belongs to the same inference.
                return AddAll(out.get(), tab->ResolveInImportNamespace(self, s->loc, name.get(),
                                                                       s->kind == 'f', &io));
            }
            case 'l': {
                PyRtRef parts(sd::SplitScopeNames(s->scope_name));
                if (!parts) return -1;
                Py_ssize_t count = PyObject_Size(parts.get());
                if (count < 0) return -1;
                // The class is the scope around the one the record is in. With "C|0|.m|0|" there
                // are two names and the result is an instance of "C|0|". With a single name there
                // is no class around it, and nothing is added.
                if (count < 2) return 0;
                PyRtRef cls(sd::ParentScopeName(s->scope_name));
                PyRtRef inst(cls ? reinterpret_cast<PyObject *>(
                                       sd::CreateSingleResolvedForInstance(s->loc, cls.get()))
                                 : nullptr);
                return inst ? PySet_Add(out.get(), inst.get()) : -1;
            }
            case 'b': {
                // A typed literal at the builtins location: no record may
                // carry a None location.
                sd::CLocationCache *lc = CoreLocCache(self);
                if (!lc) return -1;
                PyRtRef builtins(lc->GetBuiltinLoc());
                if (!builtins) return -1;
                Py_ssize_t len = PyBytes_GET_SIZE(s->ibytes);
                PyRtRef bytes(PyBytes_FromStringAndSize(nullptr, len));
                if (!bytes) return -1;
                // Just the two-byte prefix changes, to ":t"; the rest of the info is copied as it
                // is. The bytes object is new and not yet shared, so writing into it is permitted.
                memcpy(PyBytes_AS_STRING(bytes.get()), ":t", 2);
                memcpy(PyBytes_AS_STRING(bytes.get()) + 2, PyBytes_AS_STRING(s->ibytes) + 2,
                       static_cast<size_t>(len - 2));
                PyRtRef rec(reinterpret_cast<PyObject *>(sd::SingleResolvedInfo(
                    bytes.get(), builtins.get(), *sd::kModuleScopeName, Py_None)));
                return rec ? PySet_Add(out.get(), rec.get()) : -1;
            }
            case 't':
                return AddResolvedsForLiteralSingle(self, out.get(), s, ctx);
            case 'M':
                return PySet_Add(out.get(), x);
            // The full info, prefix included, is the name under which the argument is resolved in
            // its own scope. _ResolveInitialPart lets texts beginning with ":a" through for this.
            case 'a': {
                PyRtRef text(utf8text::AsStr(s->ibytes, nullptr));
                PyRtRef arg(text ? sd::FullyScopedName(s->loc, s->scope_name, text.get())
                                 : nullptr);
                if (!arg) return -1;
                return AddAll(out.get(), ResolveIn(self, arg.get(), ctx));
            }
            case 'i': {
                // The info has to be the bare two-byte prefix, because the class is taken from the
                // scope name alone. Anything longer raises NotImplementedError.
                if (PyBytes_GET_SIZE(s->ibytes) != 2) {
                    PyErr_SetNone(PyExc_NotImplementedError);
                    return -1;
                }
                // Splits the class's scope name: the leaf becomes an instance name, which is then
                // resolved in the parent scope, where the class is defined.
                PyRtRef pl(sd::ParentAndLeafScopeNames(s->scope_name));
                if (!pl) return -1;
                PyRtRef inst_name(sd::GetInstanceNameForClass(PyTuple_GET_ITEM(pl.get(), 1)));
                PyRtRef inst_term(inst_name
                                      ? sd::FullyScopedName(s->loc, PyTuple_GET_ITEM(pl.get(), 0),
                                                            inst_name.get())
                                      : nullptr);
                if (!inst_term) return -1;
                return AddAll(out.get(), tab->_ResolveInstanceName(self, inst_term.get(), ctx));
            }
            case '!': {
                // Has to be tested first: for a module-level `str = str`, resolving the right side
                // in the same module would lead back to this very binding.
                int own = SelfAssignedModuleName(s, t->name);
                if (own < 0) return -1;
                if (own) return AddAll(out.get(), ResolveBuiltinName(self, t->name, ctx));
                return DropResult(
                    tab->_AddResolvedsForPlainEquiv(self, out.get(), x, as_attrib, ctx));
            }
            case 'O':
                return DropResult(tab->_AddResolvedsForExpressionEquiv(self, out.get(), x, ctx));
            default:
                return 0;
            }
        });
    if (rc < 0) return nullptr;
    if (defs) {
        // A single definition can't be redundant, so the typing support is called only for two or
        // more. It removes entries from the set in place.
        if (PySet_GET_SIZE(defs.get()) > 1) {
            _CTypingGenericSupportImpl *ts = CoreTyping(self);
            if (!ts || DropResult(ImplTypingTable(ts)->RemoveRedundantSingles(ts, defs.get())) < 0)
                return nullptr;
        }
        if (ForEachItem(defs.get(), [&](PyObject *x) {
                Single *s = AsSingle(x);
                int cls = s->vtab->IsClass(s);
                if (cls < 0) return -1;
                // Classes are added as they stand. Defs also need to know whether they were
                // reached as an attribute and in which scope the name was looked up, because both
                // decide about property reading and binding.
                return DropResult(cls ? tab->_AddResolvedsForClassInfoBytes(self, out.get(), x, ctx)
                                      : tab->_AddResolvedsForDefInfoBytes(
                                            self, out.get(), x, as_attrib, t->scope_name, ctx));
            }) < 0)
            return nullptr;
    }
    return out.release();
}

// Adds what the right side of `name = other` resolves to, looked up in the scope where the
// assignment stands. Results are merged into `resolved`; nothing already in it is removed.
PyObject *CInferenceCoreImpl__AddResolvedsForPlainEquiv(CInferenceCoreImpl *self,
                                                        PyObject *resolved, PyObject *single,
                                                        int as_attrib, PyObject *ctx) {
    if (CheckAdd(resolved, single) < 0) return nullptr;
    auto *tab = ImplTable(self);
    if (as_attrib) {
        int prop = tab->_AddResolvedsForProperty(self, resolved, single, ctx);
        if (prop < 0) return nullptr;
        // The property step has dealt with the record. Going on would resolve the text of the
        // property(...) call as an ordinary value as well.
        if (prop) Py_RETURN_NONE;
    }
    Single *s = AsSingle(single);
    PyRtRef e(s->vtab->GetPlainEquivBytes(s));
    if (!e) return nullptr;
    // An empty right side names nothing, so it adds nothing and is no error.
    if (PyObject_Not(e.get())) Py_RETURN_NONE;
    PyRtRef text(utf8text::AsStr(e.get(), nullptr));
    PyRtRef f(text ? sd::FullyScopedName(s->loc, s->scope_name, text.get()) : nullptr);
    if (!f) return nullptr;
    int inst = sd::IsInstanceScope(text.get());
    if (inst == -2) return nullptr;
    // Instance names go straight to their own resolver, other texts through the full Resolve. A
    // null from either is reported by AddAll.
    PyObject *got =
        inst ? tab->_ResolveInstanceName(self, f.get(), ctx) : ResolveIn(self, f.get(), ctx);
    if (AddAll(resolved, got) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *CInferenceCoreImpl__AddResolvedsForExpressionEquiv(CInferenceCoreImpl *self,
                                                             PyObject *resolved, PyObject *single,
                                                             PyObject *ctx) {
    if (CheckAdd(resolved, single) < 0) return nullptr;
    Single *s = AsSingle(single);
    if (!PyBytes_Check(s->ibytes)) return PyRt_RaiseExpected("bytes", s->ibytes), nullptr;
    const char *b = PyBytes_AS_STRING(s->ibytes);
    // Leaves out the two-byte prefix. A negative length means the info is too short even for that,
    // and nothing is added.
    Py_ssize_t n = PyBytes_GET_SIZE(s->ibytes) - 2;
    if (n < 0) Py_RETURN_NONE;
    const char *e = b + 2;
    // Recognises "(expr)[]", the item got by iterating over expr. It needs handling here because
    // the parser answers None for a subscript right after a closing bracket. The shortest match is
    // "(x)[]" with n = 5; n - 2 = 3 leaves "(x)" to be parsed.
    if (n > 4 && e[0] == '(' && e[n - 1] == ']' && e[n - 2] == '[' && e[n - 3] == ')') {
        PyRtRef text(utf8text::AsStrFromPtr(e, 0, n - 2));
        if (!text) return nullptr;
        PyRtRef node(ParseExpressionText(text.get()));
        if (!node) return nullptr;
        if (node.get() == Py_None) Py_RETURN_NONE;
        // The iterated expression is resolved into a set of its own. Only its items belong in
        // `resolved`, not the container.
        PyRtRef base(PySet_New(nullptr));
        if (!base || DropResult(ImplTable(self)->_AddResolvedsForNode(
                         self, base.get(), node.get(), s->loc, s->scope_name, ctx)) < 0)
            return nullptr;
        if (AddAll(resolved, ImplTable(self)->_ResolveIterItem(self, base.get(), ctx)) < 0)
            return nullptr;
        Py_RETURN_NONE;
    }
    PyRtRef text(utf8text::AsStrFromPtr(e, 0, n));
    if (!text || AddForText(self, resolved, text.get(), s->loc, s->scope_name, ctx) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// A class stands for itself, so the record is added unchanged. The unnamed parameters are there
// because the method table calls it with the full argument list.
PyObject *CInferenceCoreImpl__AddResolvedsForClassInfoBytes(CInferenceCoreImpl *,
                                                            PyObject *resolved, PyObject *single,
                                                            PyObject *) {
    if (CheckAdd(resolved, single) < 0) return nullptr;
    if (PySet_Add(resolved, single) < 0) return nullptr;
    Py_RETURN_NONE;
}

namespace {

// Which of the builtins' method decorators a decorator text names, by what
// it resolves to in the scope around the def (so `@builtins.classmethod`
// and an alias bound to classmethod count, a project's own function of that
// name does not; a plain name that resolves to nothing at all, where no
// builtins stub declares the classes, is the builtin): kClassMethodBinding,
// kStaticMethodBinding, kPlainMethodBinding for neither, or -2 with an
// exception set.
int BuiltinMethodDecorator(CInferenceCoreImpl *self, Single *s, PyObject *enclosing, PyObject *text,
                           PyObject *ctx) {
    PyRtRef term(sd::FullyScopedName(s->loc, enclosing, text));
    PyRtRef found(term ? ResolveIn(self, term.get(), ctx) : nullptr);
    // The size is read below with PySet_GET_SIZE, which doesn't test the type, so anything that
    // isn't a set or frozenset has to be refused here.
    if (found && !PyAnySet_Check(found.get())) return PyRt_RaiseExpected("set", found.get()), -2;
    PyRtRef it(found ? PyObject_GetIter(found.get()) : nullptr);
    sd::CLocationCache *lc = it ? CoreLocCache(self) : nullptr;
    if (!lc) return -2;
    if (PySet_GET_SIZE(found.get()) == 0) {
        if (PyUnicode_CompareWithASCIIString(text, "classmethod") == 0) return kClassMethodBinding;
        if (PyUnicode_CompareWithASCIIString(text, "staticmethod") == 0)
            return kStaticMethodBinding;
        return kPlainMethodBinding;
    }
    for (;;) {
        PyRtRef x(PyIter_Next(it.get()));
        // No class among the results was one of the two builtins, so the decorator leaves the
        // binding plain. The same null from PyIter_Next also marks an error, which becomes -2.
        if (!x) return PyErr_Occurred() ? -2 : kPlainMethodBinding;
        if (!PyObject_TypeCheck(x.get(), sd::CSingleResolvedInfo_Type)) continue;
        Single *xs = AsSingle(x.get());
        int cls = xs->vtab->IsClass(xs);
        if (cls < 0) return -2;
        if (!cls) continue;
        int builtin = lc->Table()->IsBuiltinLoc(lc, xs->loc);
        if (builtin == -2) return -2;
        // A class of the same name from any other location is passed over, and the next result is
        // tried.
        if (builtin != 1) continue;
        PyRtRef defined(xs->vtab->GetDefinedScopeName(xs));
        if (!defined) return -2;
        PyObject *name, *index;
        // The index suffix is split off, so "classmethod|0|" is compared as "classmethod". On
        // success both parts are new references, which hn and hi take over.
        if (!PyUnicode_Check(defined.get()) ||
            SplitSuffixes(defined.get(), &name, &index, nullptr) < 0)
            return PyErr_Occurred() ? -2 : kPlainMethodBinding;
        PyRtRef hn(name), hi(index);
        if (!PyUnicode_Check(name)) continue;
        if (PyUnicode_CompareWithASCIIString(name, "classmethod") == 0) return kClassMethodBinding;
        if (PyUnicode_CompareWithASCIIString(name, "staticmethod") == 0)
            return kStaticMethodBinding;
    }
}

// How a method reached as an attribute takes its first parameter, from its
// decorators (the typed entry DecoratedMethodBinding): a classmethod is
// bound to the class also when reached through the class, a staticmethod
// to nothing; -2 with an exception set. A def info lists its decorators
// after " @" markers; most defs have none, which the info tells before
// anything is unpacked or resolved.
int DecoratedBinding(CInferenceCoreImpl *self, Single *s, PyObject *ctx) {
    std::string_view text(PyBytes_AS_STRING(s->ibytes),
                          static_cast<size_t>(PyBytes_GET_SIZE(s->ibytes)));
    if (text.find(" @") == text.npos) return kPlainMethodBinding;
    PyRtRef def(reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(s->ibytes, nullptr)));
    if (!def) return -2;
    // An info that doesn't unpack as a def has no decorators to judge.
    if (def.get() == Py_None) return kPlainMethodBinding;
    PyRtRef decorators(PyObject_GetAttr(def.get(), PYRT_NAME("decorators")));
    PyRtRef it(decorators ? PyObject_GetIter(decorators.get()) : nullptr);
    if (!it) return -2;
    // Decorators are evaluated outside the def, so their names are resolved in the parent of the
    // scope the def defines, not in that scope itself.
    PyRtRef defined(s->vtab->GetDefinedScopeName(s));
    PyRtRef enclosing(defined ? sd::ParentScopeName(defined.get()) : nullptr);
    if (!enclosing) return -2;
    while (PyObject *d = PyIter_Next(it.get())) {
        PyRtRef dref(d);
        if (!PyUnicode_Check(d)) continue;
        int binding = BuiltinMethodDecorator(self, s, enclosing.get(), d, ctx);
        // The first decorator that names classmethod or staticmethod decides. Others, such as a
        // project's own wrapper, are passed over and leave the search going.
        if (binding != kPlainMethodBinding) return binding;
    }
    return PyErr_Occurred() ? -2 : kPlainMethodBinding;
}

}  // namespace

// The entry for callers that hold plain objects. DecoratedBinding casts and reads bytes without
// any test, so engine, record and info are all checked here first.
int DecoratedMethodBindingImpl(PyObject *engine, PyObject *single, PyObject *ctx) {
    if (!PyObject_TypeCheck(engine, CInferenceCoreImpl_Type))
        return PyRt_RaiseCannotConvert(engine, CInferenceCoreImpl_Type), -2;
    if (!PyObject_TypeCheck(single, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(single, sd::CSingleResolvedInfo_Type), -2;
    Single *s = AsSingle(single);
    if (!PyBytes_Check(s->ibytes)) return PyRt_RaiseExpected("bytes", s->ibytes), -2;
    return DecoratedBinding(reinterpret_cast<CInferenceCoreImpl *>(engine), s, ctx);
}

// Adds a def, after two adjustments for one reached as an attribute: a property gives its getter's
// values in place of the def, and an unbound method may be replaced by a bound copy.
PyObject *CInferenceCoreImpl__AddResolvedsForDefInfoBytes(CInferenceCoreImpl *self,
                                                          PyObject *resolved, PyObject *single,
                                                          int as_attrib, PyObject *scope_name,
                                                          PyObject *ctx) {
    if (CheckAdd(resolved, single) < 0) return nullptr;
    PyRtRef add(Py_NewRef(single));
    if (as_attrib) {
        int prop = ImplTable(self)->_AddResolvedsForProperty(self, resolved, single, ctx);
        if (prop < 0) return nullptr;
        // Also taken for the setter or deleter of a property, in which case nothing was added and
        // the def itself is left out.
        if (prop) Py_RETURN_NONE;
        Single *s = AsSingle(single);
        int unbound = s->vtab->IsUnboundMethod(s);
        if (unbound < 0) return nullptr;
        if (unbound) {
            int own_inst = sd::IsInstanceScope(s->scope_name);
            int term_inst = sd::IsInstanceScope(scope_name);
            int module = sd::IsTopLevelModuleScope(s->scope_name);
            if (own_inst == -2 || term_inst == -2 || module < 0) return nullptr;
            int binding = DecoratedBinding(self, s, ctx);
            if (binding == -2) return nullptr;
            // A classmethod is bound however it is reached. A plain method is bound if its record
            // lies in an instance scope, or if the lookup started from an instance and the record
            // isn't at module level. A staticmethod meets neither condition and keeps its unbound
            // record.
            if (binding == kClassMethodBinding ||
                (binding == kPlainMethodBinding && (own_inst || (term_inst && !module)))) {
                // The info belongs to a record that others may share, so a copy is changed. The
                // second byte is the kind letter; setting it to 'm' makes this a bound method and
                // leaves the rest of the def's text alone.
                Py_ssize_t len = PyBytes_GET_SIZE(s->ibytes);
                PyRtRef bytes(PyBytes_FromStringAndSize(nullptr, len));
                if (!bytes) return nullptr;
                memcpy(PyBytes_AS_STRING(bytes.get()), PyBytes_AS_STRING(s->ibytes),
                       static_cast<size_t>(len));
                PyBytes_AS_STRING(bytes.get())[1] = 'm';
                add.reset(reinterpret_cast<PyObject *>(
                    sd::SingleResolvedInfo(bytes.get(), s->loc, s->scope_name, s->conditional)));
                if (!add) return nullptr;
            }
        }
    }
    if (PySet_Add(resolved, add.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Properties

int CInferenceCoreImpl_IsSingleResolvedProperty(CInferenceCoreImpl *self, PyObject *single,
                                                PyObject *ctx_arg) {
    // Raises what Python code would get from calling a method on None, instead of the conversion
    // error that other wrong types get.
    if (single == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'IsDef'");
        return -1;
    }
    if (!PyObject_TypeCheck(single, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(single, sd::CSingleResolvedInfo_Type), -1;
    // A caller without a context gets a new one for this question. PyRtRef owns the reference in
    // both cases, so the exits below need no clean-up.
    PyRtRef ctx(ctx_arg != Py_None ? Py_NewRef(ctx_arg)
                                   : ImplTable(self)->base.NewContext(&self->base, 0, nullptr));
    if (!ctx) return -1;
    Single *s = AsSingle(single);
    int is_def = s->vtab->IsDef(s);
    if (is_def < 0) return -1;
    auto *tab = ImplTable(self);
    // All paths of this block return, so the test for property(...) further down concerns records
    // that are not defs.
    if (is_def) {
        PyRtRef def(reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(s->ibytes, nullptr)));
        if (!def) return -1;
        if (def.get() == Py_None) {
            PyErr_SetString(PyExc_AttributeError,
                            "'NoneType' object has no attribute 'decorators'");
            return -1;
        }
        PyRtRef decorators(PyObject_GetAttr(def.get(), PYRT_NAME("decorators")));
        if (!decorators) return -1;
        if (decorators.get() == Py_None) return 0;
        // The names in the decorators are looked up in the scope around the def, where Python
        // evaluates them.
        PyRtRef defined(s->vtab->GetDefinedScopeName(s));
        PyRtRef enclosing(defined ? sd::ParentScopeName(defined.get()) : nullptr);
        if (!enclosing) return -1;
        PyRtRef it(PyObject_GetIter(decorators.get()));
        if (!it) return -1;
        PyRtRef property(PyUnicode_FromString("property"));
        if (!property) return -1;
        for (;;) {
            PyRtRef d(PyIter_Next(it.get()));
            if (!d) return PyErr_Occurred() ? -1 : 0;
            if (!PyUnicode_Check(d.get())) return PyRt_RaiseExpected("str", d.get()), -1;
            // The spelling is only a first filter. Whether `property` means the builtin in that
            // scope is asked next, since a module may bind the name to something else.
            if (PyUnicode_CompareWithASCIIString(d.get(), "property") == 0 ||
                PyUnicode_CompareWithASCIIString(d.get(), "property.getter") == 0) {
                int builtin =
                    tab->_IsNameBuiltin(self, property.get(), s->loc, enclosing.get(), ctx.get());
                if (builtin < 0) return -1;
                if (builtin) return 1;
                sd::CLocationCache *lc = CoreLocCache(self);
                if (!lc) return -1;
                // The standard library's enum module defines a `property` of its own that works as
                // one, so the name counts there although it isn't the builtin.
                int std = lc->Table()->IsStdlibModule(lc, s->loc);
                if (std < 0) return -1;
                if (std) {
                    PyRtRef url(PyObject_GetAttr(s->loc, PYRT_NAME("fUrl")));
                    if (!url) return -1;
                    PyRtRef suffix(PyUnicode_FromString("enum.py"));
                    Py_ssize_t ends =
                        suffix ? PyUnicode_Tailmatch(url.get(), suffix.get(), 0, PY_SSIZE_T_MAX, 1)
                               : -1;
                    if (ends < 0) return -1;
                    if (ends) return 1;
                }
                // This decorator settled nothing, and a later one in the list may still make the
                // def a property.
                continue;
            }
            Py_ssize_t len = PyUnicode_GET_LENGTH(d.get());
            PyRtRef dca(PyUnicode_FromString("DynamicClassAttribute"));
            PyRtRef getter(PyUnicode_FromString("DynamicClassAttribute.getter"));
            if (!dca || !getter) return -1;
            // Direction 1 compares at the end of the text, so a qualified spelling such as
            // "types.DynamicClassAttribute" matches too.
            Py_ssize_t g = PyUnicode_Tailmatch(d.get(), getter.get(), 0, PY_SSIZE_T_MAX, 1);
            Py_ssize_t plain = PyUnicode_Tailmatch(d.get(), dca.get(), 0, PY_SSIZE_T_MAX, 1);
            if (g < 0 || plain < 0) return -1;
            if (!g && !plain) continue;
            // Cuts off the seven characters of ".getter" to leave the class's own name:
            // "types.DynamicClassAttribute.getter" has 34 characters, and the first 27 are kept
            // and resolved.
            PyRtRef text(g ? PyUnicode_Substring(d.get(), 0, len - 7) : Py_NewRef(d.get()));
            PyRtRef dterm(text ? sd::FullyScopedName(s->loc, enclosing.get(), text.get())
                               : nullptr);
            PyRtRef found(dterm ? ResolveIn(self, dterm.get(), ctx.get()) : nullptr);
            PyRtRef fit(found ? PyObject_GetIter(found.get()) : nullptr);
            if (!fit) return -1;
            sd::CLocationCache *lc = CoreLocCache(self);
            if (!lc) return -1;
            for (;;) {
                PyRtRef x(PyIter_Next(fit.get()));
                if (!x) {
                    if (PyErr_Occurred()) return -1;
                    break;
                }
                Single *xs = AsSingle(x.get());
                int cls = xs->vtab->IsClass(xs);
                if (cls < 0) return -1;
                if (!cls) continue;
                PyRtRef import_name(lc->Table()->GetImportNameForLoc(lc, xs->loc));
                if (!import_name) return -1;
                // The class has to come from the module imported as "types"; a class of the same
                // name from elsewhere doesn't make the def a property.
                if (PyUnicode_Check(import_name.get()) &&
                    PyUnicode_CompareWithASCIIString(import_name.get(), "types") == 0)
                    return 1;
            }
        }
    }
    int plain = s->vtab->IsPlainEquiv(s);
    if (plain <= 0) return plain;
    // The other spelling, `x = property(...)`: the info must start with the nine bytes
    // "property(". The length is tested first so that memcmp stays within the bytes.
    if (!PyBytes_Check(s->ibytes) || PyBytes_GET_SIZE(s->ibytes) < 9 ||
        memcmp(PyBytes_AS_STRING(s->ibytes), "property(", 9) != 0)
        return 0;
    PyRtRef property(PyUnicode_FromString("property"));
    if (!property) return -1;
    // The call counts only if `property` is the builtin in the scope of the assignment. The
    // answer, errors included, is passed on unchanged.
    return tab->_IsNameBuiltin(self, property.get(), s->loc, s->scope_name, ctx.get());
}

namespace {

// A getter's return hint that comes from another file (a stub typing the
// source's getter): the instance the stub's self-typed definition of the
// getter gives, added to `resolved`; 1 when one did, else 0.
int AddSelfTypedFromStub(CInferenceCoreImpl *self, PyObject *resolved, Single *def,
                         PyObject *values, PyObject *ctx) {
    bool foreign = false;
    int rc = ForEachItem(values, [&](PyObject *x) {
        // One 'y' record from another location is enough, and the remaining items are then passed
        // over. A failed comparison gives -1, which leaves `foreign` false and ends the loop with
        // the error.
        if (foreign || AsSingle(x)->kind != 'y') return 0;
        int same = PyObject_RichCompareBool(AsSingle(x)->loc, def->loc, Py_EQ);
        foreign = same == 0;
        return same < 0 ? -1 : 0;
    });
    if (rc < 0 || !foreign) return rc;
    PyRtRef defs(ClsOrDefDefinitionsImpl(Obj(self), reinterpret_cast<PyObject *>(def), ctx));
    if (!defs) return -1;
    int found = 0;
    rc = ForEachItem(defs.get(), [&](PyObject *d) {
        if (!PyObject_TypeCheck(d, sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(d, sd::CSingleResolvedInfo_Type), -1;
        // The def that led here is skipped by identity; AddReturnValues has already tried it
        // before calling this.
        if (AsSingle(d) == def) return 0;
        // None means that this definition has no self-typed return. Any set counts as found, and
        // AddReturnValues then leaves out the plain values of the hint.
        PyRtRef own(SelfTypedReturn(self, d, nullptr, true));
        if (!own) return -1;
        if (own.get() == Py_None) return 0;
        found = 1;
        return _PySet_Update(resolved, own.get());
    });
    return rc < 0 ? -1 : found;
}

// Adds what "return" resolves to in a def's own scope.
int AddReturnValues(CInferenceCoreImpl *self, PyObject *resolved, Single *def, PyObject *ctx) {
    // Three sources are tried in order: the def's own self-typed return, the self-typed return of
    // a stub's definition, and last the values that "return" resolves to in the def's scope. The
    // first that applies is the only one added.
    PyRtRef own(SelfTypedReturn(self, reinterpret_cast<PyObject *>(def), nullptr, true));
    if (!own) return -1;
    if (own.get() != Py_None) return _PySet_Update(resolved, own.get());
    PyRtRef defined(def->vtab->GetDefinedScopeName(def));
    PyRtRef ret(defined ? PyUnicode_FromString("return") : nullptr);
    PyRtRef term(ret ? sd::FullyScopedName(def->loc, defined.get(), ret.get()) : nullptr);
    PyRtRef values(term ? ResolveIn(self, term.get(), ctx) : nullptr);
    if (!values) return -1;
    int stub = AddSelfTypedFromStub(self, resolved, def, values.get(), ctx);
    if (stub) return stub < 0 ? -1 : 0;
    // release() hands the reference over, since AddAll takes ownership; keeping it in `values` as
    // well would release it twice.
    return AddAll(resolved, values.release());
}

// Whether a def is the setter or deleter of the property of its own name
// (decorated NAME.setter or NAME.deleter): reading the attribute gives the
// getter's values, never this def.
int IsPropertyAccessor(Single *def) {
    const char *bytes = PyBytes_AS_STRING(def->ibytes);
    Py_ssize_t n = PyBytes_GET_SIZE(def->ibytes);
    std::string_view text(bytes, static_cast<size_t>(n));
    // Scans the raw bytes first, because unpacking a def costs far more and a def without either
    // text can't be an accessor. A hit proves nothing yet; the decorators are compared below.
    if (text.find(".setter") == text.npos && text.find(".deleter") == text.npos) return 0;
    PyRtRef unpacked(reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(def->ibytes, nullptr)));
    if (!unpacked) return -1;
    if (unpacked.get() == Py_None) return 0;
    PyRtRef decorators(PyObject_GetAttr(unpacked.get(), PYRT_NAME("decorators")));
    if (!decorators) return -1;
    if (decorators.get() == Py_None) return 0;
    PyRtRef defined(def->vtab->GetDefinedScopeName(def));
    PyRtRef leaf(defined && defined.get() != Py_None ? sd::LeafScopeName(defined.get()) : nullptr);
    PyRtRef split(leaf ? sd::SplitScopeNameFromSuffixes(leaf.get()) : nullptr);
    // Two cases end here without a split name. A defined scope of None is a plain "no", and
    // anything else is a failed call whose exception is pending.
    if (!split) return defined && defined.get() == Py_None ? 0 : -1;
    if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) < 1)
        return PyRt_RaiseExpected("tuple", split.get());
    PyObject *own = PyTuple_GET_ITEM(split.get(), 0);
    PyRtRef it(PyObject_GetIter(decorators.get()));
    if (!it) return -1;
    for (;;) {
        PyRtRef d(PyIter_Next(it.get()));
        if (!d) return PyErr_Occurred() ? -1 : 0;
        if (!PyUnicode_Check(d.get())) return PyRt_RaiseExpected("str", d.get());
        for (const char *accessor : {".setter", ".deleter"}) {
            // The name before the dot has to be the def's own. For a def x, "x.setter" gives 1,
            // while "y.setter" matches neither text and the loop goes on.
            PyRtRef want(PyUnicode_FromFormat("%U%s", own, accessor));
            if (!want) return -1;
            int eq = PyUnicode_Compare(d.get(), want.get());
            // PyUnicode_Compare also answers -1 for "sorts before", so only a pending exception
            // makes it an error.
            if (eq == -1 && PyErr_Occurred()) return -1;
            if (eq == 0) return 1;
        }
    }
}

}  // namespace

// Returns 1 when the record has been dealt with as a property, 0 when the caller should treat it
// as an ordinary value, and -1 with an exception set. A 1 doesn't promise that anything was added
// to `resolved`.
int CInferenceCoreImpl__AddResolvedsForProperty(CInferenceCoreImpl *self, PyObject *resolved,
                                                PyObject *single, PyObject *ctx) {
    if (!PySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), -1;
    int prop = ImplTable(self)->IsSingleResolvedProperty(self, single, ctx);
    // Comes before AsSingle: the property test has refused None and records of a wrong type by
    // then, so the cast below is valid.
    if (prop < 0) return prop;
    Single *s = AsSingle(single);
    int is_def = s->vtab->IsDef(s);
    if (is_def < 0) return -1;
    // A setter or deleter gives 1 without adding anything, which makes the callers leave that def
    // out.
    if (!prop) return is_def ? IsPropertyAccessor(s) : 0;
    if (is_def) return AddReturnValues(self, resolved, s, ctx) < 0 ? -1 : 1;
    Py_ssize_t n = PyBytes_GET_SIZE(s->ibytes);
    // Takes the text between the brackets. "property(get_x)" has 15 bytes, and the range 9 to 14
    // is "get_x". The lower bound of 9 keeps the range from turning negative when nothing follows
    // the opening bracket, and the text is then empty.
    PyRtRef text(utf8text::AsStrFromPtr(PyBytes_AS_STRING(s->ibytes), 9, n - 1 > 9 ? n - 1 : 9));
    if (!text) return -1;
    PyRtRef args(ParseArgs(text.get(), 0));
    if (!args) return -1;
    // property() without arguments has no getter. It is still a property, so the answer is 1 and
    // no value is added.
    if (PyList_GET_SIZE(args.get()) == 0) return 1;
    // Only the getter, the first argument, gives the property's values.
    // The records come from the module's _ParseOneArg as it is now.
    PyObject *first = PyList_GET_ITEM(args.get(), 0);
    if (!PyObject_TypeCheck(first, sd::CArgTextInfo_Type))
        return PyRt_RaiseCannotConvert(first, sd::CArgTextInfo_Type), -1;
    PyObject *getter = reinterpret_cast<sd::CArgTextInfo *>(first)->value;
    // A first argument whose value is no text gives nothing to resolve; the record still counts as
    // a property.
    if (!PyUnicode_Check(getter)) return 1;
    // The getter is looked up where the assignment stands, for instance in the class body that
    // defines both.
    PyRtRef term(sd::FullyScopedName(s->loc, s->scope_name, getter));
    PyRtRef found(term ? ResolveIn(self, term.get(), ctx) : nullptr);
    PyRtRef it(found ? PyObject_GetIter(found.get()) : nullptr);
    if (!it) return -1;
    for (;;) {
        PyRtRef x(PyIter_Next(it.get()));
        if (!x) return PyErr_Occurred() ? -1 : 1;
        if (x.get() == Py_None) {
            PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'IsDef'");
            return -1;
        }
        Single *xs = AsSingle(x.get());
        int d = xs->vtab->IsDef(xs);
        if (d < 0) return -1;
        // Only defs among the results contribute, each with what it returns. A getter that
        // resolves to something else, such as a class, adds nothing, and the final answer is still
        // 1.
        if (d && AddReturnValues(self, resolved, xs, ctx) < 0) return -1;
    }
}

}  // namespace duvadera::inferencecore
