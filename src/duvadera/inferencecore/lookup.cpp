// Name lookup by Python's scoping rules: LookupName and its single-name
// walk over the scope records in lookup order, the test of one record, the
// answers built from a class's instance table, and expression.attribute
// names looked up in the scopes of what the expression resolves to.
#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace fs = familysupport;
namespace is = inferencestate;
namespace ri = resultiterators;
namespace sd = symboldata;
namespace sr = scoperecord;

namespace {

// A plain cast with no check: the object must already have passed CheckFsn or come straight from
// sd::FullyScopedName.
sd::CFullyScopedName *Fsn(PyObject *o) {
    return reinterpret_cast<sd::CFullyScopedName *>(o);
}
sr::CScopeRecord *Rec(PyObject *o) {
    return reinterpret_cast<sr::CScopeRecord *>(o);
}
// Borrowed from the record, so the key pointer is good only while the record is alive and keeps
// the same key. Both casts go unchecked; callers test the record's type first.
sr::CScopeRecordKey *KeyOf(PyObject *record) {
    return reinterpret_cast<sr::CScopeRecordKey *>(Rec(record)->key);
}

// Returns 0 for a fully scoped name or a subclass of it, and -1 with an exception set otherwise.
// None gets the AttributeError that reading .name from it in Python would raise, while other
// objects get the conversion error.
int CheckFsn(PyObject *o) {
    if (PyObject_TypeCheck(o, sd::CFullyScopedName_Type)) return 0;
    if (o == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'name'");
        return -1;
    }
    return PyRt_RaiseCannotConvert(o, sd::CFullyScopedName_Type), -1;
}

// None is refused here too, so code that accepts a missing context must replace or test it before
// calling this.
int CheckCtx(PyObject *ctx) {
    if (PyObject_TypeCheck(ctx, is::CInferContext_Type)) return 0;
    return PyRt_RaiseCannotConvert(ctx, is::CInferContext_Type), -1;
}

// The context's reason constant `name` (read as an attribute).
PyObject *Reason(PyObject *ctx, PyRtName *name) {
    return PyObject_GetAttr(ctx, PyRt_Name(name));
}

PyObject *EmptyBytes() {
    return PyBytes_FromStringAndSize(nullptr, 0);
}

// [item], or null.
PyObject *ListOfOne(PyObject *item) {
    PyObject *list = PyList_New(1);
    // PyList_SET_ITEM steals a reference, so one is added for the list and the caller still owns
    // its own.
    if (list) PyList_SET_ITEM(list, 0, Py_NewRef(item));
    return list;
}

// There are two ways to say "not found": an empty list when the caller wants definitions only,
// otherwise [(None, None, b"")], which keeps the shape of an ordinary answer so that callers can
// unpack it.
PyObject *NotFoundList(int non_none_only) {
    if (non_none_only) return PyList_New(0);
    PyRtRef empty(EmptyBytes());
    if (!empty) return nullptr;
    PyRtRef t(PyTuple_Pack(3, Py_None, Py_None, empty.get()));
    if (!t) return nullptr;
    return ListOfOne(t.get());
}

// This is the Unicode digit test, so digits outside ASCII pass as well.
bool IsDigit(Py_UCS4 c) {
    return Py_UNICODE_ISDIGIT(c);
}

bool StartsWithDot(PyObject *s) {
    return PyUnicode_GET_LENGTH(s) > 0 && PyUnicode_READ_CHAR(s, 0) == '.';
}

// An object that is not a str simply compares as unequal, so no type check is needed before the
// call.
int EqualsAscii(PyObject *s, const char *text) {
    return PyUnicode_Check(s) && PyUnicode_CompareWithASCIIString(s, text) == 0;
}

// Joins compound info bytes with ";" between the non-empty parts.
int AppendPart(PyRtRef *acc, PyObject *part) {
    if (!PyBytes_Check(part)) return PyRt_RaiseExpected("bytes", part), -1;
    // An empty part adds neither bytes nor a separator: appending "a", "" and "b" in turn gives
    // "a;b". If all parts are empty the accumulator stays null, which the caller has to turn into
    // empty bytes.
    if (PyBytes_GET_SIZE(part) == 0) return 0;
    if (!*acc || PyBytes_GET_SIZE(acc->get()) == 0) {
        // The first non-empty part is shared rather than copied, since bytes objects are
        // immutable.
        acc->reset(Py_NewRef(part));
        return 0;
    }
    // One extra byte is reserved for the separator: "ab" and "c" need 2 + 1 + 1 = 4 bytes, filled
    // as "ab;c".
    Py_ssize_t a = PyBytes_GET_SIZE(acc->get()), b = PyBytes_GET_SIZE(part);
    PyObject *joined = PyBytes_FromStringAndSize(nullptr, a + 1 + b);
    if (!joined) return -1;
    char *out = PyBytes_AS_STRING(joined);
    memcpy(out, PyBytes_AS_STRING(acc->get()), static_cast<size_t>(a));
    out[a] = ';';
    memcpy(out + a + 1, PyBytes_AS_STRING(part), static_cast<size_t>(b));
    // The old value is released only here, after its bytes have been copied out; resetting earlier
    // could free the memory that the first memcpy reads.
    acc->reset(joined);
    return 0;
}

}  // namespace

// Returns 1 when the name can be looked up without resolving an expression first, 0 when it can't,
// and -1 with an error. Four forms pass: the empty name, ":a" with any number of digits, one token
// of type 1 with an optional leading dot, and such a token followed by digits between two bars.
int CInferenceCoreImpl__IsSingleNameToLookup(CInferenceCoreImpl *, PyObject *name) {
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("str", name), -1;
    Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    if (n == 0) return 1;
    if (n >= 2 && PyUnicode_READ_CHAR(name, 0) == ':' && PyUnicode_READ_CHAR(name, 1) == 'a') {
        for (Py_ssize_t i = 2; i < n; ++i)
            if (!IsDigit(PyUnicode_READ_CHAR(name, i))) return 0;
        return 1;
    }
    Py_ssize_t p = StartsWithDot(name) ? 1 : 0;
    // A lone "." has nothing after the dot. Returning here also keeps the tokenizer from being
    // asked about a position past the end.
    if (p >= n) return 0;
    int32_t type = _quickops::GetTokenType(name, p, 0);
    // -1 can be an ordinary result of the tokenizer calls, so only a pending exception makes it a
    // failure.
    if (type == -1 && PyErr_Occurred()) return -1;
    if (type != 1) return 0;
    Py_ssize_t e = _quickops::GetTokenEnd(name, p, 0);
    if (e == -1 && PyErr_Occurred()) return -1;
    if (e == n) return 1;
    // The shortest accepted suffix is three characters, such as "|0|". For "foo|12|" the token
    // ends at e = 3 and n = 7, so n - e is 4, bars stand at 3 and 6, and positions 4 and 5 must be
    // digits. "foo||" leaves only 2 and is refused.
    if (n - e < 3 || PyUnicode_READ_CHAR(name, e) != '|' || PyUnicode_READ_CHAR(name, n - 1) != '|')
        return 0;
    for (Py_ssize_t i = e + 1; i < n - 1; ++i)
        if (!IsDigit(PyUnicode_READ_CHAR(name, i))) return 0;
    return 1;
}

// Builds the answer for a name found in a class's instance table. The scope is first brought to
// its instance form, then specialized if the record is; the name's class-level type hints are
// merged into the instance bytes, and the result goes into the first or second slot of the triple
// depending on the file that matched.
PyObject *CInferenceCoreImpl___LookupResultsFromInstInfoBytes(
    CInferenceCoreImpl *self, PyObject *info, PyObject *name, PyObject *inst_equivs,
    PyObject *match_loc, PyObject *secondary_file_loc, PyObject *ctx) {
    if (info == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'for_scope'");
        return nullptr;
    }
    if (!PyObject_TypeCheck(info, sr::CScopeRecord_Type))
        return PyRt_RaiseCannotConvert(info, sr::CScopeRecord_Type), nullptr;
    sr::CScopeRecord *r = Rec(info);
    PyRtRef scope(Py_NewRef(r->for_scope));
    int inst = sd::IsInstanceScope(scope.get());
    // The scope predicates signal an error with -2 here, not with the -1 that most functions in
    // this namespace use.
    if (inst == -2) return nullptr;
    if (!inst) {
        scope.reset(sd::GetInstanceNameForClass(scope.get()));
        if (!scope) return nullptr;
    }
    if (r->specialized_cls_name != Py_None) {
        PyRtRef split(sd::SplitScopeNameFromSuffixes(scope.get()));
        if (!split) return nullptr;
        PyRtRef subscripts(PySequence_GetItem(split.get(), 2));
        if (!subscripts) return nullptr;
        // Only a scope without subscripts is specialized. One that already carries them would
        // otherwise be given a second set.
        if (subscripts.get() == Py_None) {
            scope.reset(sd::SpecializeScopeName(scope.get(), r->specialized_cls_name));
            if (!scope) return nullptr;
        }
    }
    PyRtRef found(sd::FullyScopedName(match_loc, scope.get(), name));
    if (!found) return nullptr;
    PyRtRef equivs(Py_NewRef(inst_equivs));
    PyObject *class_ibytes = nullptr;
    if (PyDict_Check(r->type_equivs)) {
        class_ibytes = PyDict_GetItemWithError(r->type_equivs, name);
        if (!class_ibytes && PyErr_Occurred()) return nullptr;
    }
    if (class_ibytes) {
        // PyDict_GetItemWithError returns a borrowed reference, and resolving the entry below can
        // run code that changes the table. The extra reference keeps the bytes alive through the
        // iteration.
        PyRtRef hold(Py_NewRef(class_ibytes));
        PyRtRef cls_scope(sd::GetClassForInstanceName(scope.get()));
        if (!cls_scope) return nullptr;
        PyRtRef sep(PyBytes_FromString(";"));
        if (!sep) return nullptr;
        // The instance bytes are split into parts and put in a set so that a class hint equal to
        // one of them is not listed twice.
        PyRtRef parts_list(sd::NonNestedSplit(inst_equivs, sep.get(), nullptr));
        if (!parts_list) return nullptr;
        PyRtRef parts(PySet_New(parts_list.get()));
        if (!parts) return nullptr;
        sr::CScopeRecordKey *k = KeyOf(info);
        const CInferenceCoreImpl_SingleResolvedIter_opt opt = {2, gTypeHintOnly, ctx};
        int rc = ForEachSingle(
            ImplTable(self)->SingleResolvedIter(self, class_ibytes, k->for_loc, k->for_scope, &opt),
            [&](PyObject *single) {
                PyObject *ib = reinterpret_cast<sd::CSingleResolvedInfo *>(single)->ibytes;
                if (!PyBytes_Check(ib)) return PyRt_RaiseExpected("bytes", ib), -1;
                const char *data = PyBytes_AS_STRING(ib);
                Py_ssize_t n = PyBytes_GET_SIZE(ib);
                // A hint that mentions ClassVar[ describes the class and not its instances, so it
                // adds nothing here. The search starts at the third byte, and the length test
                // keeps n - 2 from going negative before the cast to an unsigned size.
                if (n > 2 && memmem(data + 2, static_cast<size_t>(n - 2), "ClassVar[", 9)) return 0;
                // A hint merged in from another file (the stub declaring what
                // the source assigns) is read where it was written.
                PyObject *at = reinterpret_cast<sd::CSingleResolvedInfo *>(single)->loc;
                int same = at == k->for_loc ? 1 : PyObject_RichCompareBool(at, k->for_loc, Py_EQ);
                if (same < 0) return -1;
                // The hint leaves the scope it was written in when it joins the instance bytes, so
                // it is tagged with the class scope, and with its location too when that differs
                // from the record's.
                PyRtRef hint(
                    sd::PrefixWithLocationAndScope(ib, same ? Py_None : at, cls_scope.get()));
                return hint ? PySet_Add(parts.get(), hint.get()) : -1;
            });
        if (rc < 0) return nullptr;
        // Sorted bytewise, so answers and the caches built on them do not
        // depend on hash order.
        PyRtRef sorted(PySequence_List(parts.get()));
        if (!sorted || PyList_Sort(sorted.get()) < 0) return nullptr;
        // With instance parts "b;a" and a prefixed class hint "c", the set holds three parts and
        // the join gives "a;b;c". Without a class-level entry this block is skipped and
        // inst_equivs is returned in its own order.
        equivs.reset(_PyBytes_Join(sep.get(), sorted.get()));
        if (!equivs) return nullptr;
    }
    // The locations are compared by identity, so the caller must pass the very same object for
    // both when the match lies in the secondary file.
    bool secondary = secondary_file_loc != Py_None && match_loc == secondary_file_loc;
    return secondary ? PyTuple_Pack(3, Py_None, found.get(), equivs.get())
                     : PyTuple_Pack(3, found.get(), Py_None, equivs.get());
}

namespace {

// Whether a name carries an index suffix: only one with "|" can.
int HasIndex(PyObject *name) {
    // PyUnicode_FindChar returns -1 for "absent" and -2 for an error, hence the look at the
    // pending exception. Names without a bar, which include all plain identifiers, never pay for
    // the Python-level call below.
    if (PyUnicode_FindChar(name, '|', 0, PyUnicode_GET_LENGTH(name), 1) < 0)
        return PyErr_Occurred() ? -1 : 0;
    PyRtRef symboldata(ModuleAttr(PYRT_NAME("symboldata")));
    if (!symboldata) return -1;
    PyRtRef r(
        PyObject_CallMethodOneArg(symboldata.get(), PYRT_NAME("LeafScopeNameHasIndex"), name));
    if (!r) return -1;
    return PyObject_IsTrue(r.get());
}

// The result is a new reference to the location where the bytes define the term, or None if they
// don't. Callers match it by identity against the record's own location and the secondary one.
PyObject *DefinedIn(CInferenceCoreImpl *self, PyObject *term, PyObject *ibytes, PyObject *info,
                    IsDefinedOptions *options, PyObject *ctx) {
    PyObject *support = self->_fIsDefinedSupport;
    if (!PyObject_TypeCheck(support, _CIsDefinedSupport_Type))
        return PyRt_RaiseCannotConvert(support, _CIsDefinedSupport_Type), nullptr;
    auto *s = reinterpret_cast<_CIsDefinedSupport *>(support);
    return s->vtab->_IsDefinedInBytes(s, term, ibytes, info, options, ctx);
}

PyObject *Triple(PyObject *a, PyObject *b, PyObject *c) {
    return PyTuple_Pack(3, a, b, c);
}

}  // namespace

namespace {

// Whether a lookup made outside a stub meets a module-level name that the
// stub keeps to itself (its imports, type variables and helpers, as
// completion leaves them out): the builtins stub's "from typing import Any"
// is no built-in name. 1, 0, or -1 with an error.
int KeptFromOutside(CInferenceCoreImpl *self, sd::CFullyScopedName *n, sr::CScopeRecordKey *key,
                    PyObject *name, PyObject *ibytes, PyObject *ctx) {
    // The tests run from cheap to costly: same object, module-level scope, equal location. Only a
    // lookup from another location into a module scope goes on to read the entries.
    if (n->loc == key->for_loc) return 0;
    int top = sd::IsTopLevelModuleScope(key->for_scope);
    if (top != 1) return top == -2 ? -1 : 0;
    int inside = PyObject_RichCompareBool(n->loc, key->for_loc, Py_EQ);
    if (inside != 0) return inside < 0 ? -1 : 0;
    PyRtRef entries(
        ri::InfoBytesIter(ibytes, key->for_loc, key->for_scope, Obj(self), ctx, nullptr));
    if (!entries) return -1;
    auto *it = reinterpret_cast<ri::CInfoBytesIter *>(entries.get());
    // All entries of the name are noted in one StubNameUse before anything is decided, because the
    // verdict depends on them together and not on a single entry.
    StubNameUse use;
    int rc = 0;
    for (;;) {
        int more = it->vtab->AdvanceToNext(it);
        if (more <= 0) {
            rc = more;
            break;
        }
        int kind = it->vtab->GetCurrentKind(it);
        if ((kind == -1 && PyErr_Occurred()) ||
            NoteStubNameUseImpl(it, kind, name, self->base._fLocCache, &use) < 0) {
            rc = -1;
            break;
        }
    }
    // The iterator is handed back after a failed loop as well as a finished one, with rc passed
    // along so that the failure is still reported.
    if (fs::GiveBackIter(it, rc) < 0) return -1;
    return KeptInStubImpl(self->base._fLocCache, key->for_loc, key->for_scope, name, &use);
}

}  // namespace

// Asks one record for the name. The triple is (found, None, bytes) for a definition in the
// record's own file, (None, found, bytes) for one in the secondary file, (None, None, bytes) when
// there are entries but they don't define the name, and three Nones when the record has nothing to
// offer. Walk tells these cases apart.
PyObject *CInferenceCoreImpl___LookupInSingleScope(CInferenceCoreImpl *self, PyObject *term,
                                                   PyObject *info, PyObject *secondary,
                                                   int inst_leaf, IsDefinedOptions *options,
                                                   PyObject *ctx) {
    if (CheckFsn(term) < 0) return nullptr;
    if (!PyObject_TypeCheck(info, sr::CScopeRecord_Type))
        return PyRt_RaiseCannotConvert(info, sr::CScopeRecord_Type), nullptr;
    sd::CFullyScopedName *n = Fsn(term);
    // This precondition is checked only when Python runs without -O; optimized runs rely on the
    // caller having made the check.
    if (!Py_OptimizeFlag) {
        int ok = ImplTable(self)->_IsSingleNameToLookup(self, n->name);
        if (ok < 0) return nullptr;
        if (!ok) return PyErr_SetNone(PyExc_AssertionError), nullptr;
    }
    PyRtRef name(Py_NewRef(n->name));
    int indexed = HasIndex(name.get());
    if (indexed < 0) return nullptr;
    if (indexed) {
        if (PrintLine(PyUnicode_FromString("__LookupInSingleScope called with name w/ index\n")) <
            0)
            return nullptr;
        PyRtRef split(sd::SplitScopeNameFromSuffixes(name.get()));
        if (!split) return nullptr;
        if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) != 3 ||
            !PyUnicode_Check(PyTuple_GET_ITEM(split.get(), 0)))
            return PyRt_RaiseExpected("tuple of 3 with a str", split.get()), nullptr;
        // The tables are searched with the bare name, while the answer built at the end uses
        // n->name, suffix included.
        name.reset(Py_NewRef(PyTuple_GET_ITEM(split.get(), 0)));
    }
    sr::CScopeRecord *r = Rec(info);
    int filtered = r->vtab->_IsNameFilteredOut(r, name.get());
    if (filtered < 0) return nullptr;
    if (filtered) return Triple(Py_None, Py_None, Py_None);
    PyObject *own_loc = KeyOf(info)->for_loc;
    PyRtRef inst_bytes(Py_NewRef(Py_None));
    // For an instance scope the instance table comes before the class-level one. If its entries
    // don't settle the name they are not lost: they are joined to the class-level bytes further
    // down and tested again together.
    if (inst_leaf) {
        inst_bytes.reset(r->vtab->GetInfoBytes(r, name.get(), Py_None, 1));
        if (!inst_bytes) return nullptr;
        if (inst_bytes.get() != Py_None && !PyBytes_Check(inst_bytes.get()))
            return PyRt_RaiseExpected("bytes", inst_bytes.get()), nullptr;
        if (inst_bytes.get() != Py_None) {
            PyRtRef m(DefinedIn(self, term, inst_bytes.get(), info, options, ctx));
            if (!m) return nullptr;
            if (m.get() != Py_None && (m.get() == secondary || m.get() == own_loc))
                return ImplTable(self)->__LookupResultsFromInstInfoBytes(
                    self, info, name.get(), inst_bytes.get(), m.get(), secondary, ctx);
        }
    }
    // None means that the record has no entry for the name at all, which differs from an entry
    // with empty bytes: the first ends the lookup in this record, the second still goes through
    // the definition test.
    PyRtRef b(Py_NewRef(Py_None));
    if (PyDict_Check(r->type_equivs)) {
        PyObject *entry = PyDict_GetItemWithError(r->type_equivs, name.get());
        if (!entry && PyErr_Occurred()) return nullptr;
        if (entry) {
            if (!PyBytes_Check(entry)) return PyRt_RaiseExpected("bytes", entry), nullptr;
            b.reset(Py_NewRef(entry));
        }
    }
    if (inst_bytes.get() != Py_None) {
        if (b.get() == Py_None)
            b.reset(Py_NewRef(inst_bytes.get()));
        else
            b.reset(sd::JoinInfoBytes(b.get(), inst_bytes.get()));
        if (!b) return nullptr;
    }
    if (b.get() == Py_None) return Triple(Py_None, Py_None, Py_None);
    PyRtRef m;
    bool arg_ref = PyUnicode_GET_LENGTH(name.get()) >= 2 &&
                   PyUnicode_READ_CHAR(name.get(), 0) == ':' &&
                   PyUnicode_READ_CHAR(name.get(), 1) == 'a';
    // These names are not bound by ordinary statements, so their mere entry counts as a definition
    // in the record's own file and the definition test is skipped. "yield" at module level is
    // treated like any other name.
    if (EqualsAscii(name.get(), "return") || arg_ref ||
        (EqualsAscii(name.get(), "yield") && !sd::IsTopLevelModuleScope(n->scope_name))) {
        m.reset(Py_NewRef(own_loc));
    } else {
        int module = sd::IsTopLevelModuleScope(KeyOf(info)->for_scope);
        if (module < 0) return nullptr;
        // The options are shared by the whole walk, so this is written afresh for each record that
        // gets here: on for function and class scopes, off for module scopes.
        options->local_only = !module;
        m.reset(DefinedIn(self, term, b.get(), info, options, ctx));
        if (!m) return nullptr;
    }
    // The bytes are returned although nothing is defined, so that Walk can collect them as partial
    // entries. A match in some unrelated location, tested next, drops them.
    if (m.get() == Py_None) return Triple(Py_None, Py_None, b.get());
    if (m.get() != secondary && m.get() != own_loc) return Triple(Py_None, Py_None, Py_None);
    // This must come after the definition test, as only a name that is really defined here can be
    // held back from a lookup made elsewhere. The walk then goes on as if the record didn't have
    // the name.
    int kept = KeptFromOutside(self, n, KeyOf(info), name.get(), b.get(), ctx);
    if (kept) return kept < 0 ? nullptr : Triple(Py_None, Py_None, Py_None);
    PyRtRef scope(Py_NewRef(r->for_scope));
    if (r->specialized_cls_name != Py_None) {
        scope.reset(sd::SpecializeScopeName(scope.get(), r->specialized_cls_name));
        if (!scope) return nullptr;
        if (!PyUnicode_Check(scope.get())) return PyRt_RaiseExpected("str", scope.get()), nullptr;
    }
    PyRtRef found;
    // If location and scope are those of the term itself, the term is returned and no equal copy
    // is built. Locations are compared by identity first, so the string comparison runs only when
    // it can matter.
    int same_scope =
        m.get() == n->loc ? PyObject_RichCompareBool(n->scope_name, scope.get(), Py_EQ) : 0;
    if (same_scope < 0) return nullptr;
    if (same_scope)
        found.reset(Py_NewRef(term));
    else
        found.reset(sd::FullyScopedName(m.get(), scope.get(), n->name));
    if (!found) return nullptr;
    if (secondary == Py_None || m.get() != secondary) return Triple(found.get(), Py_None, b.get());
    return Triple(Py_None, found.get(), b.get());
}

namespace {

// The module answer: (the name, a key of the module scope, kModulePrefix).
PyObject *ModuleAnswer(PyObject *term) {
    PyObject *loc = Fsn(term)->loc;
    PyRtRef key(PyObject_CallFunction(Obj(sr::CScopeRecordKey_Type), "OOOOO", loc,
                                      *sd::kModuleScopeName, Py_None, Py_None, Py_None));
    if (!key) return nullptr;
    PyRtRef t(Triple(term, key.get(), *sd::kModulePrefix));
    if (!t) return nullptr;
    return ListOfOne(t.get());
}

// What one walk over the scope records found.
struct WalkResult {
    // All fields but partial must start as None and not as null, since Walk and its caller compare
    // them with Py_None.
    PyRtRef def;        // the definition, or None
    PyRtRef key;        // the defining record's key, or None
    PyRtRef bytes;      // its bytes for the name, or None
    PyRtRef candidate;  // (definition in the secondary file, key, bytes), or None
    PyRtRef partial;    // list of (key, bytes), or null while there are none
};

// Walks the records the iterator gives until one defines the name.
int Walk(CInferenceCoreImpl *self, ri::CScopeRecordIter *it, PyObject *name_term, PyObject *primary,
         PyObject *fallback, int inst_leaf, IsDefinedOptions *options, PyObject *ctx,
         WalkResult *out) {
    PyObject *name = Fsn(name_term)->name;
    // A function's return or yield must not be taken from an enclosing scope, so for these two
    // names the first record ends the walk whatever it answers, even if the definition is None.
    bool stop_at_first = EqualsAscii(name, "return") || EqualsAscii(name, "yield");
    for (;;) {
        // GetNext has four outcomes: null for an error, the exhausted marker at the end, None for
        // a step without a record, and a record. Only the last is looked up.
        PyRtRef rec(it->vtab->GetNext(it));
        if (!rec) return -1;
        if (rec.get() == *ri::kExhaustedIterValue) return 0;
        if (rec.get() == Py_None) continue;
        if (!PyObject_TypeCheck(rec.get(), sr::CScopeRecord_Type))
            return PyRt_RaiseCannotConvert(rec.get(), sr::CScopeRecord_Type), -1;
        // These flags describe the iterator's current position, so they must be copied after
        // GetNext and before the lookup of that record.
        options->include_names = it->fCurrIncludeNames;
        options->include_type_params = it->fCurrIncludeTypeParams;
        PyObject *key = Rec(rec.get())->key;
        // The fallback file counts as secondary only for records of the primary file. Records from
        // elsewhere, which the walk may also reach, are matched against their own location alone.
        PyObject *secondary =
            fallback != Py_None && KeyOf(rec.get())->for_loc == primary ? fallback : Py_None;
        PyRtRef answer(ImplTable(self)->__LookupInSingleScope(self, name_term, rec.get(), secondary,
                                                              inst_leaf, options, ctx));
        if (!answer) return -1;
        if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 3)
            return PyRt_RaiseExpected("tuple of 3", answer.get()), -1;
        PyObject *d = PyTuple_GET_ITEM(answer.get(), 0), *d2 = PyTuple_GET_ITEM(answer.get(), 1),
                 *b = PyTuple_GET_ITEM(answer.get(), 2);
        if (b != Py_None && !PyBytes_Check(b)) return PyRt_RaiseExpected("bytes", b), -1;
        if (d != Py_None || stop_at_first) {
            out->def.reset(Py_NewRef(d));
            out->key.reset(Py_NewRef(key));
            out->bytes.reset(Py_NewRef(b));
            auto *c = AsContext(ctx);
            // The context was marked incomplete because a star import could not be read, but the
            // name has now been found with real entries, so that gap no longer affects the answer.
            // Other reasons for being incomplete are left in place.
            if (c->fIncomplete && d != Py_None && b != Py_None && PyBytes_GET_SIZE(b) > 0) {
                static PyRtName missing = {"kMissingImportStar", nullptr};
                PyRtRef reason(Reason(ctx, &missing));
                if (!reason) return -1;
                int eq = PyObject_RichCompareBool(c->fReasonIncomplete, reason.get(), Py_EQ);
                if (eq < 0) return -1;
                if (eq && DropResult(c->vtab->ClearIncomplete(c)) < 0) return -1;
            }
            return 0;
        }
        // A definition in the secondary file doesn't stop the walk. Only the first one is kept,
        // and it is used only if no later record gives a definition in the first slot.
        if (out->candidate.get() == Py_None && d2 != Py_None) {
            out->candidate.reset(Triple(d2, key, b));
            if (!out->candidate) return -1;
        }
        // A candidate's bytes are added here as well as to the candidate. If the candidate is
        // chosen, DropPartialFrom removes them again so that they don't appear twice.
        if (b != Py_None && PyBytes_GET_SIZE(b) > 0) {
            if (!out->partial) {
                out->partial.reset(PyList_New(0));
                if (!out->partial) return -1;
            }
            PyRtRef pair(PyTuple_Pack(2, key, b));
            if (!pair || PyList_Append(out->partial.get(), pair.get()) < 0) return -1;
        }
    }
}

// Keeps of the records that did not define the name those met before the
// record of `key`. 0, or -1 with an error.
int DropPartialFrom(WalkResult *w, PyObject *key) {
    // With partial entries for keys A, B and C and the key B, only A stays: B's bytes are already
    // in w->bytes, and C was met after the chosen record. If no entry has the key, the list is
    // left as it is.
    if (!w->partial) return 0;
    Py_ssize_t n = PyList_GET_SIZE(w->partial.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *k = PyTuple_GET_ITEM(PyList_GET_ITEM(w->partial.get(), i), 0);
        int eq = PyObject_RichCompareBool(k, key, Py_EQ);
        if (eq < 0) return -1;
        if (eq) return PyList_SetSlice(w->partial.get(), i, n, nullptr);
    }
    return 0;
}

// Whether the entries of a record for a name set it inside an expression (a
// comprehension's or a lambda's). 1, 0, or -1 with an error.
int SetWithinExpression(CInferenceCoreImpl *self, sr::CScopeRecordKey *key, PyObject *ibytes,
                        PyObject *ctx) {
    PyRtRef prefixes(PyTuple_Pack(1, *sd::kWithinExprPrefix));
    PyRtRef filter(prefixes ? PyObject_Call(Obj(sd::CKindFilter_Type), prefixes.get(), nullptr)
                            : nullptr);
    if (!filter) return -1;
    const ri::OptPrefixFilter f = {1, filter.get()};
    PyRtRef entries(ri::InfoBytesIter(ibytes, key->for_loc, key->for_scope, Obj(self), ctx, &f));
    if (!entries) return -1;
    auto *it = reinterpret_cast<ri::CInfoBytesIter *>(entries.get());
    // One step is enough, since the filter lets through only entries of the wanted kind: a
    // positive result means that there is at least one.
    int more = it->vtab->AdvanceToNext(it);
    if (fs::GiveBackIter(it, more < 0 ? -1 : 0) < 0) return -1;
    return more;
}

// A name that no scope defines may still be set inside an expression of
// one of them, as a comprehension sets its targets: the innermost such
// record defines it, with what its entries give it. 0, or -1 with an error.
int TakeWithinExpressionBinding(CInferenceCoreImpl *self, PyObject *name_term, PyObject *ctx,
                                WalkResult *w) {
    if (!w->partial) return 0;
    // The list is in walk order, so the first record that passes is the innermost one.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(w->partial.get()); ++i) {
        PyObject *pair = PyList_GET_ITEM(w->partial.get(), i);
        PyObject *key = PyTuple_GET_ITEM(pair, 0), *ibytes = PyTuple_GET_ITEM(pair, 1);
        if (!PyObject_TypeCheck(key, sr::CScopeRecordKey_Type)) continue;
        auto *k = reinterpret_cast<sr::CScopeRecordKey *>(key);
        int set = SetWithinExpression(self, k, ibytes, ctx);
        if (set <= 0) {
            if (set < 0) return -1;
            continue;
        }
        sd::CFullyScopedName *n = Fsn(name_term);
        int same =
            n->loc == k->for_loc ? PyObject_RichCompareBool(n->scope_name, k->for_scope, Py_EQ) : 0;
        if (same < 0) return -1;
        PyRtRef def(same ? Py_NewRef(name_term)
                         : sd::FullyScopedName(k->for_loc, k->for_scope, n->name));
        if (!def) return -1;
        // The key and bytes are borrowed from a pair in the partial list, and DropPartialFrom
        // deletes that pair. They must be stored in the result, with references of their own,
        // before the call.
        w->def.reset(def.release());
        w->key.reset(Py_NewRef(key));
        w->bytes.reset(Py_NewRef(ibytes));
        return DropPartialFrom(w, key);
    }
    return 0;
}

}  // namespace

// Looks up a name with no expression before it. Special names are answered first; then the
// location is moved to its primary file, the scope records are walked with the context isolated,
// and the definition is picked in this order: one from the walk, the candidate from the secondary
// file, a binding inside an expression. The entries are then joined and returned as a list with
// one triple.
PyObject *CInferenceCoreImpl__LookupSinglePartName(
    CInferenceCoreImpl *self, PyObject *fully_scoped,
    const CInferenceCoreImpl__LookupSinglePartName_opt *opt) {
    // n tells how many leading options are set; the rest take their defaults. With n = 2, ctx and
    // non_none_only are read, check_dummy is 1 and pyi_file_only is 0.
    PyObject *ctx = opt && opt->n > 0 ? opt->ctx : Py_None;
    int non_none_only = opt && opt->n > 1 ? opt->non_none_only : 0;
    int check_dummy = opt && opt->n > 2 ? opt->check_for_dummy_variable : 1;
    int pyi_file_only = opt && opt->n > 3 ? opt->pyi_file_only : 0;
    if (CheckFsn(fully_scoped) < 0) return nullptr;
    PyObject *name = Fsn(fully_scoped)->name;
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("str", name), nullptr;
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return nullptr;
    // In Python 2 print is a statement and not a name, so it has no definition to find there.
    if (EqualsAscii(name, "print")) {
        int major = lc->Table()->GetPythonMajorVersion(lc);
        if (major == -1 && PyErr_Occurred()) return nullptr;
        if (major <= 2) return NotFoundList(non_none_only);
    }
    int module_scope = sd::IsTopLevelModuleScope(Fsn(fully_scoped)->scope_name);
    if (module_scope < 0) return nullptr;
    if (module_scope && PyUnicode_GET_LENGTH(name) == 0) return ModuleAnswer(fully_scoped);
    int single = ImplTable(self)->_IsSingleNameToLookup(self, name);
    if (single < 0) return nullptr;
    if (!single) return NotFoundList(non_none_only);
    // Left open, decided: the empty name outside the module scope is not
    // found (it has no first character to look at).
    if (PyUnicode_GET_LENGTH(name) == 0) return NotFoundList(non_none_only);
    PyObject *loc = Fsn(fully_scoped)->loc;
    PyRtRef primary(lc->Table()->GetPrimaryLocation(lc, loc));
    if (!primary) return nullptr;
    PyRtRef term(Py_NewRef(fully_scoped));
    PyRtRef fallback(Py_NewRef(Py_None));
    // A file without a primary location stays where it is.
    if (!pyi_file_only && primary.get() != Py_None && primary.get() != loc) {
        // The walk runs in the primary file with the requested location as fallback. Asked for
        // location L whose primary is P, the term becomes the same name in P and matches in L
        // arrive as secondary ones. With pyi_file_only set, the walk stays in L and has no
        // fallback.
        fallback.reset(Py_NewRef(loc));
        term.reset(sd::FullyScopedName(primary.get(), Fsn(fully_scoped)->scope_name, name));
        if (!term) return nullptr;
    } else {
        primary.reset(Py_NewRef(loc));
    }
    // Both are borrowed from term, which must therefore not be reset after this point.
    PyObject *walk_loc = Fsn(term.get())->loc, *scope = Fsn(term.get())->scope_name;
    bool dotted = StartsWithDot(name);
    PyRtRef name_term(Py_NewRef(term.get()));
    // The leading dot only marks an attribute lookup. The tables hold bare names, so ".append" is
    // walked as "append".
    if (dotted) {
        PyRtRef bare(PyUnicode_Substring(name, 1, PyUnicode_GET_LENGTH(name)));
        if (!bare) return nullptr;
        name_term.reset(sd::FullyScopedName(walk_loc, scope, bare.get()));
        if (!name_term) return nullptr;
    }
    PyObject *bare_name = Fsn(name_term.get())->name;
    // Python's star import skips names with a leading underscore unless __all__ lists them. The
    // bare name is tested, so "._x" counts as well.
    int skip_import_star =
        PyUnicode_GET_LENGTH(bare_name) > 0 && PyUnicode_READ_CHAR(bare_name, 0) == '_';
    int inst_leaf = sd::IsInstanceScope(scope);
    if (inst_leaf == -2) return nullptr;
    // Instance scopes and dotted names are searched as attributes; everything else follows the
    // enclosing scopes. The iterator gets the two modes as opposite flags.
    int attrib = inst_leaf || dotted;
    // The earlier answers need no context. From here on one is required, and None is refused.
    if (CheckCtx(ctx) < 0) return nullptr;
    auto *c = AsContext(ctx);
    static PyRtName missing = {"kMissingImportStar", nullptr};
    PyRtRef reason(Reason(ctx, &missing));
    // Isolation must be ended with the same reason, so nothing between this line and the
    // EndIsolating call may return. That is why failures there are carried in rc.
    if (!reason || DropResult(c->vtab->StartIsolating(c, reason.get())) < 0) return nullptr;
    IsDefinedOptions options = {0, 0, pyi_file_only ? 1 : 0, 0, 0};
    const ri::OptScopeRecordIter iter_opt = {3, 0, skip_import_star, fallback.get()};
    WalkResult w = {PyRtRef(Py_NewRef(Py_None)), PyRtRef(Py_NewRef(Py_None)),
                    PyRtRef(Py_NewRef(Py_None)), PyRtRef(Py_NewRef(Py_None)), PyRtRef()};
    // Starting at -1 makes a missing iterator or one of the wrong type count as a failure without
    // further code.
    int rc = -1;
    PyRtRef iter(ri::ScopeRecordIter(walk_loc, scope, Obj(self), ctx, !attrib, attrib, &iter_opt));
    if (iter) {
        if (!PyObject_TypeCheck(iter.get(), ri::CScopeRecordIter_Type)) {
            PyRt_RaiseCannotConvert(iter.get(), ri::CScopeRecordIter_Type);
        } else {
            auto *it = reinterpret_cast<ri::CScopeRecordIter *>(iter.get());
            rc = Walk(self, it, name_term.get(), primary.get(), fallback.get(), inst_leaf, &options,
                      ctx, &w);
            rc = GiveBackIter(it, rc);
        }
    }
    // The isolation ends on every way out, the error of the walk kept.
    {
        PyObject *type, *value, *tb;
        // EndIsolating must not run with an exception pending, so the walk's error is set aside
        // first. If the call succeeds that error is put back; if both fail, the walk's error wins;
        // if only EndIsolating fails, its own error stays set and rc reports it.
        PyErr_Fetch(&type, &value, &tb);
        PyObject *r = c->vtab->EndIsolating(c, reason.get(), nullptr);
        if (r) {
            Py_DECREF(r);
            PyErr_Restore(type, value, tb);
        } else if (type) {
            PyRt_ClearError();
            PyErr_Restore(type, value, tb);
        } else {
            rc = -1;
        }
    }
    if (rc < 0) return nullptr;
    // The walk found nothing in the first slot, so the secondary file's definition is used, with
    // only the partial entries met before its record.
    if (w.def.get() == Py_None && w.candidate.get() != Py_None) {
        PyObject *cand = w.candidate.get();
        w.def.reset(Py_NewRef(PyTuple_GET_ITEM(cand, 0)));
        w.key.reset(Py_NewRef(PyTuple_GET_ITEM(cand, 1)));
        w.bytes.reset(Py_NewRef(PyTuple_GET_ITEM(cand, 2)));
        if (DropPartialFrom(&w, w.key.get()) < 0) return nullptr;
    }
    // Attribute lookups are left out: a name set inside an expression is a local binding, not an
    // attribute.
    if (w.def.get() == Py_None && !dotted &&
        TakeWithinExpressionBinding(self, name_term.get(), ctx, &w) < 0)
        return nullptr;
    PyRtRef equivs;
    // The defining record's entries come first and the partial ones follow in walk order: "A" with
    // partial "B" and "C" becomes "A;B;C".
    if (w.bytes.get() != Py_None && AppendPart(&equivs, w.bytes.get()) < 0) return nullptr;
    if (w.partial) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(w.partial.get()); ++i) {
            PyObject *b = PyTuple_GET_ITEM(PyList_GET_ITEM(w.partial.get(), i), 1);
            if (AppendPart(&equivs, b) < 0) return nullptr;
        }
    }
    // Nothing but missing or empty parts leaves the accumulator null, and the answer must hold
    // bytes even then.
    if (!equivs) {
        equivs.reset(EmptyBytes());
        if (!equivs) return nullptr;
    }
    if (w.def.get() != Py_None && check_dummy) {
        PyObject *typing = self->_fTypingSupportImpl;
        if (!PyObject_TypeCheck(typing, _CTypingGenericSupportImpl_Type))
            return PyRt_RaiseCannotConvert(typing, _CTypingGenericSupportImpl_Type), nullptr;
        auto *t = reinterpret_cast<_CTypingGenericSupportImpl *>(typing);
        auto *tab = reinterpret_cast<const _CTypingGenericSupportImpl_Table *>(t->base.base.vtab);
        int dummy = tab->IsTypingPyiDummyVariable(t, w.def.get(), equivs.get(), ctx);
        if (dummy < 0) return nullptr;
        if (dummy) {
            PyRtRef typing_loc(lc->Table()->GetTypingLoc(lc));
            if (!typing_loc) return nullptr;
            PyRtRef again(sd::FullyScopedName(typing_loc.get(), *sd::kModuleScopeName, name));
            if (!again) return nullptr;
            // The dummy check is switched off for the second lookup; otherwise a dummy found again
            // in the typing module could repeat this step without end. Only three options are set,
            // so pyi_file_only goes back to its default of 0.
            const CInferenceCore_LookupName_opt lo = {3, ctx, non_none_only, 0};
            return ImplTable(self)->base.LookupName(&self->base, again.get(), 0, &lo);
        }
    }
    // Without non_none_only an undefined name still gives a triple, (None, None, bytes), through
    // which the caller can see the entries that didn't define it.
    if (w.def.get() == Py_None && non_none_only) return PyList_New(0);
    PyRtRef t(Triple(w.def.get(), w.key.get(), equivs.get()));
    if (!t) return nullptr;
    return ListOfOne(t.get());
}

// The entry point that chooses between the two lookups: a name with no separating dot goes to the
// single-part one, and any other is split at the dot found. It also makes sure that both get a
// real context.
PyObject *CInferenceCoreImpl_LookupName(CInferenceCore *core, PyObject *fully_scoped, int,
                                        const CInferenceCore_LookupName_opt *opt) {
    auto *self = reinterpret_cast<CInferenceCoreImpl *>(core);
    PyObject *ctx_arg = opt && opt->n > 0 ? opt->ctx : Py_None;
    int non_none_only = opt && opt->n > 1 ? opt->non_none_only : 0;
    int check_dummy = opt && opt->n > 2 ? opt->check_for_dummy_variable : 1;
    int pyi_file_only = opt && opt->n > 3 ? opt->pyi_file_only : 0;
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return nullptr;
    PyRtRef builtins(lc->GetBuiltinLoc());
    if (!builtins) return nullptr;
    if (builtins.get() == Py_None) {
        if (PrintLine(PyUnicode_FromString("LookupName() called when builtins loc is None\n")) < 0)
            return nullptr;
        // Nobody keeps the empty answer as final.
        if (ctx_arg != Py_None) {
            if (CheckCtx(ctx_arg) < 0) return nullptr;
            auto *c = AsContext(ctx_arg);
            static PyRtName cannot_scan = {"kCannotScan", nullptr};
            PyRtRef reason(Reason(ctx_arg, &cannot_scan));
            if (!reason || DropResult(c->vtab->MarkAsIncomplete(c, reason.get(), nullptr)) < 0)
                return nullptr;
        }
        return NotFoundList(0);
    }
    // The option structs below only borrow the context, so this reference has to keep a newly made
    // one alive until the lookup returns.
    PyRtRef ctx(ctx_arg != Py_None ? Py_NewRef(ctx_arg)
                                   : ImplTable(self)->base.NewContext(core, 0, nullptr));
    if (!ctx) return nullptr;
    if (CheckFsn(fully_scoped) < 0) return nullptr;
    PyObject *name = Fsn(fully_scoped)->name;
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("str", name), nullptr;
    // A leading dot marks an attribute and separates nothing, so the search starts behind it: ".x"
    // remains a single-part name.
    Py_ssize_t start = StartsWithDot(name) ? 1 : 0;
    PyRtRef dot(PyUnicode_FromOrdinal('.'));
    if (!dot) return nullptr;
    const sd::OptFind find = {3, start, -1, 1};
    Py_ssize_t at = sd::NonNestedFind(name, dot.get(), &find);
    // -1 means that there is no separating dot, and anything lower is an error.
    if (at < -1) return nullptr;
    if (at < 0) {
        const CInferenceCoreImpl__LookupSinglePartName_opt so = {4, ctx.get(), non_none_only,
                                                                 check_dummy, pyi_file_only};
        return ImplTable(self)->_LookupSinglePartName(self, fully_scoped, &so);
    }
    const CInferenceCoreImpl__LookupMultiPartName_opt mo = {4, ctx.get(), non_none_only,
                                                            check_dummy, pyi_file_only};
    return ImplTable(self)->_LookupMultiPartName(self, fully_scoped, at, &mo);
}

namespace {

// The scope of the attribute term for one canonical single, or None when
// the single stands for no scope.
PyObject *AttributeScope(PyObject *single) {
    // The kind decides where attributes are searched. The first group of kinds uses the scope that
    // the single itself defines, 'i' the instance scope of its class, 'M' the module scope, and
    // 't' the instance scope of the literal's type. The result is a new reference, null only on
    // error.
    auto *s = reinterpret_cast<sd::CSingleResolvedInfo *>(single);
    switch (s->kind) {
    case 'c':
    case 'D':
    case 'd':
    case 'm':
    case 'U':
        return s->vtab->GetDefinedScopeName(s);
    case 'i': {
        PyRtRef cls(s->vtab->GetClassNameOfInstance(s));
        if (!cls) return nullptr;
        // A missing class name and an empty one are treated alike: no scope can be built from
        // either, so the single is skipped.
        int empty = cls.get() == Py_None ? 1 : PyObject_Not(cls.get());
        if (empty < 0) return nullptr;
        if (empty) Py_RETURN_NONE;
        return sd::GetInstanceNameForClass(cls.get());
    }
    case 'M':
        return Py_NewRef(*sd::kModuleScopeName);
    case 't': {
        PyRtRef info(sd::UnpackLiteralInfo(s->ibytes));
        if (!info) return nullptr;
        PyRtRef type_name(PySequence_GetItem(info.get(), 0));
        if (!type_name) return nullptr;
        if (type_name.get() == Py_None) Py_RETURN_NONE;
        PyRtRef text(utf8text::AsStr(type_name.get(), nullptr));
        if (!text) return nullptr;
        int empty = PyObject_Not(text.get());
        if (empty < 0) return nullptr;
        if (empty) Py_RETURN_NONE;
        return sd::GetInstanceNameForClass(text.get());
    }
    default:
        Py_RETURN_NONE;
    }
}

}  // namespace

// Splits the text at the given dot, resolves the left side, and looks the attribute up in the
// scope of each thing it resolves to. The answers are joined in the order of the reduced singles,
// so a left side with several possible types can give several triples.
PyObject *CInferenceCoreImpl__LookupMultiPartName(
    CInferenceCoreImpl *self, PyObject *term, Py_ssize_t last_dot_pos,
    const CInferenceCoreImpl__LookupMultiPartName_opt *opt) {
    PyObject *ctx = opt && opt->n > 0 ? opt->ctx : Py_None;
    int non_none_only = opt && opt->n > 1 ? opt->non_none_only : 0;
    int check_dummy = opt && opt->n > 2 ? opt->check_for_dummy_variable : 1;
    int pyi_file_only = opt && opt->n > 3 ? opt->pyi_file_only : 0;
    if (!Py_OptimizeFlag && last_dot_pos < 1) return PyErr_SetNone(PyExc_AssertionError), nullptr;
    if (term == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'loc'");
        return nullptr;
    }
    if (CheckFsn(term) < 0) return nullptr;
    sd::CFullyScopedName *t = Fsn(term);
    if (!PyUnicode_Check(t->name)) return PyRt_RaiseExpected("str", t->name), nullptr;
    Py_ssize_t n = PyUnicode_GET_LENGTH(t->name);
    // This range check also runs under -O, where the assertion above is skipped, and keeps both
    // substrings within the text.
    if (last_dot_pos < 0 || last_dot_pos > n)
        return PyErr_SetString(PyExc_IndexError, "last_dot_pos out of range"), nullptr;
    // The dot stays with the attribute: "a.b.c" split at 3 gives "a.b" and ".c". The single-part
    // lookup needs that dot to search attributes and not the enclosing scopes.
    PyRtRef expr_text(PyUnicode_Substring(t->name, 0, last_dot_pos));
    PyRtRef attr_text(expr_text ? PyUnicode_Substring(t->name, last_dot_pos, n) : nullptr);
    if (!attr_text) return nullptr;
    PyRtRef expr(sd::FullyScopedName(t->loc, t->scope_name, expr_text.get()));
    if (!expr) return nullptr;
    auto *tab = ImplTable(self);
    const CInferenceCore_Resolve_opt ro = {1, ctx};
    PyRtRef resolved(tab->base.Resolve(&self->base, expr.get(), 0, &ro));
    if (!resolved) return nullptr;
    Py_ssize_t size = PyObject_Size(resolved.get());
    if (size < 0) return nullptr;
    if (size == 0) return NotFoundList(non_none_only);
    const CInferenceCore_ReduceResolved_opt rd = {3, 0, 0, ctx};
    PyRtRef reduced(tab->base.ReduceResolved(&self->base, resolved.get(), 0, &rd));
    if (!reduced) return nullptr;
    PyRtRef out(PyList_New(0));
    PyRtRef iter(out ? PyObject_GetIter(reduced.get()) : nullptr);
    if (!iter) return nullptr;
    for (;;) {
        PyRtRef single(PyIter_Next(iter.get()));
        if (!single) {
            if (PyErr_Occurred()) return nullptr;
            break;
        }
        if (!PyObject_TypeCheck(single.get(), sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(single.get(), sd::CSingleResolvedInfo_Type), nullptr;
        PyRtRef scope(AttributeScope(single.get()));
        if (!scope) return nullptr;
        // Singles without a scope add nothing, not even a None triple. If all are skipped the
        // result is an empty list, so callers must not count on a first item.
        if (scope.get() == Py_None) continue;
        PyObject *loc = reinterpret_cast<sd::CSingleResolvedInfo *>(single.get())->loc;
        // The single's own location is used and not the term's, because the class or module may
        // live in another file than the expression.
        PyRtRef attr(sd::FullyScopedName(loc, scope.get(), attr_text.get()));
        if (!attr) return nullptr;
        const CInferenceCoreImpl__LookupSinglePartName_opt so = {4, ctx, non_none_only, check_dummy,
                                                                 pyi_file_only};
        PyRtRef answer(tab->_LookupSinglePartName(self, attr.get(), &so));
        if (!answer) return nullptr;
        if (!PyList_Check(answer.get())) return PyRt_RaiseExpected("list", answer.get()), nullptr;
        Py_ssize_t end = PyList_GET_SIZE(out.get());
        // Assigning to the empty slice at the end extends the list in place. Duplicates from
        // different singles are kept.
        if (PyList_SetSlice(out.get(), end, end, answer.get()) < 0) return nullptr;
    }
    return out.release();
}

// ---------------------------------------------------------------------------
// The Python forms of the implementation's own lookup operations.

namespace {

// Mind the result: nonzero means accepted, the reverse of CheckCtx, and None passes because the
// wrappers below put it in for a missing context.
int CtxArg(PyObject *o) {
    return PyRt_ArgTypeTest(o, is::CInferContext_Type, true, "ctx", false);
}
// A null argument means that the Python caller left it out, so the default applies; an explicit
// value, None included, goes through the conversion.
int FlagArg(PyObject *o, int dflt, int *out) {
    if (!o) {
        *out = dflt;
        return 0;
    }
    return fs::FlagFromPython(o, out);
}
CInferenceCoreImpl *Self(PyObject *o) {
    return reinterpret_cast<CInferenceCoreImpl *>(o);
}

}  // namespace

PyObject *py__LookupSinglePartName(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], sd::CFullyScopedName_Type, true, "fully_scoped", false))
        return nullptr;
    // All four options are marked as set, so the values here are the ones that count. They repeat
    // the defaults of the C++ function and must be kept in step with them.
    CInferenceCoreImpl__LookupSinglePartName_opt opt = {4, a[1] ? a[1] : Py_None, 0, 1, 0};
    if (!CtxArg(opt.ctx) || FlagArg(a[2], 0, &opt.non_none_only) < 0 ||
        FlagArg(a[3], 1, &opt.check_for_dummy_variable) < 0 ||
        FlagArg(a[4], 0, &opt.pyi_file_only) < 0)
        return nullptr;
    return ImplTable(Self(self))->_LookupSinglePartName(Self(self), a[0], &opt);
}

PyObject *py__LookupMultiPartName(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], sd::CFullyScopedName_Type, true, "term", false)) return nullptr;
    Py_ssize_t pos;
    // The position is only converted here; whether it lies within the name is checked by the
    // lookup itself.
    if (fs::SsizeFromPython(a[1], &pos) < 0) return nullptr;
    CInferenceCoreImpl__LookupMultiPartName_opt opt = {4, a[2] ? a[2] : Py_None, 0, 1, 0};
    if (!CtxArg(opt.ctx) || FlagArg(a[3], 0, &opt.non_none_only) < 0 ||
        FlagArg(a[4], 1, &opt.check_for_dummy_variable) < 0 ||
        FlagArg(a[5], 0, &opt.pyi_file_only) < 0)
        return nullptr;
    return ImplTable(Self(self))->_LookupMultiPartName(Self(self), a[0], pos, &opt);
}

PyObject *py__IsSingleNameToLookup(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], &PyUnicode_Type, true, "name", true)) return nullptr;
    return fs::FlagToPython(ImplTable(Self(self))->_IsSingleNameToLookup(Self(self), a[0]));
}

// The arguments arrive in the order info, name, inst_equivs, match_loc, secondary_file_loc, ctx.
// Unlike the two lookups above, this form fills in no defaults.
PyObject *py__LookupResultsFromInstInfoBytes(PyObject *self, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], sr::CScopeRecord_Type, true, "info", false) ||
        !PyRt_ArgTypeTest(a[1], &PyUnicode_Type, true, "name", true) ||
        !PyRt_ArgTypeTest(a[2], &PyBytes_Type, true, "inst_equivs", true) || !CtxArg(a[5]))
        return nullptr;
    return ImplTable(Self(self))
        ->__LookupResultsFromInstInfoBytes(Self(self), a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // namespace duvadera::inferencecore
