// Test-only client of duvadera.symboldata: binds it the way later analysis
// modules do (one binding row), publishes the Python copies of its inline
// operations, and lets tests read fields, call method-table slots, typed
// entries and the inline operations natively.
#include "duvadera/symboldata.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace sd = duvadera::symboldata;

// Maps a C status to a Python result: a negative value becomes nullptr, which hands on the
// exception the callee is expected to have set, 0 becomes False and anything else, such as 1 or 2,
// becomes True.
PyObject *Truth(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

// Returns the same pointer retyped, with no new reference, so the result lives only as long as the
// caller's argument. Subclass instances pass the check too. T must be the struct that type
// describes, since nothing ties the two together here. On a mismatch TypeError is set, and callers
// just return nullptr.
template <typename T>
T *As(PyObject *o, PyTypeObject *type, const char *what) {
    if (!PyObject_TypeCheck(o, type)) {
        PyErr_Format(PyExc_TypeError, "not a %s", what);
        return nullptr;
    }
    return reinterpret_cast<T *>(o);
}

// The exported variables, read through the bound addresses.
PyObject *py_variables(PyObject *, PyObject *const *) {
    PyObject *d = PyDict_New();
    if (!d) return nullptr;
    // Running status shared by the macro expansions below: 0 while all is well, -1 after the first
    // failure. Each expansion tests it first, so no further dict call is made with an exception
    // pending.
    int rc = 0;
// Each expansion stores two entries, the object under the prefix name and its kind character as an
// int. Going through unsigned char keeps a byte such as 0xC8 at 200 where a signed char would give
// -56. PyDict_SetItemString takes its own reference, so code is released on both paths, and
// Py_XDECREF allows for it being null.
#define PROBE_KIND(prefix, kind, letter)                                         \
    if (rc == 0) {                                                               \
        PyObject *code = PyLong_FromLong(static_cast<unsigned char>(*sd::kind)); \
        rc = !code || PyDict_SetItemString(d, #prefix, *sd::prefix) < 0 ||       \
                     PyDict_SetItemString(d, #kind, code) < 0                    \
                 ? -1                                                            \
                 : 0;                                                            \
        Py_XDECREF(code);                                                        \
    }
    SYMBOLDATA_KINDS(PROBE_KIND)
#define PROBE_OBJECT(name, value) \
    if (rc == 0) rc = PyDict_SetItemString(d, #name, *sd::name);
    SYMBOLDATA_BYTES_CONSTANTS(PROBE_OBJECT)
    SYMBOLDATA_STR_CONSTANTS(PROBE_OBJECT)
    PyObject *len = rc == 0 ? PyLong_FromSsize_t(*sd::kPrefixLen) : nullptr;
    // A null len means either that an earlier step failed or that the int could not be made. Both
    // end in rc = -1, and the short circuit keeps the dict calls from running.
    if (!len || PyDict_SetItemString(d, "kPrefixLen", len) < 0 ||
        PyDict_SetItemString(d, "gInfoBytesBuilder",
                             reinterpret_cast<PyObject *>(*sd::gInfoBytesBuilder)) < 0)
        rc = -1;
    Py_XDECREF(len);
    // Clearing d also sets it to null, so the shared return below yields nullptr on failure and
    // the filled dict on success.
    if (rc < 0) Py_CLEAR(d);
    return d;
}

// The fields of a record as native code reads them.
PyObject *py_record_fields(PyObject *, PyObject *const *argv) {
    auto *r =
        As<sd::CSingleResolvedInfo>(argv[0], sd::CSingleResolvedInfo_Type, "CSingleResolvedInfo");
    if (!r) return nullptr;
    // The O format takes a new reference to each field, so the tuple stays valid after the record
    // changes or dies.
    return Py_BuildValue("(iOOOO)", static_cast<int>(r->kind), r->ibytes, r->loc, r->scope_name,
                         r->conditional);
}

PyObject *py_name_fields(PyObject *, PyObject *const *argv) {
    auto *n = As<sd::CFullyScopedName>(argv[0], sd::CFullyScopedName_Type, "CFullyScopedName");
    if (!n) return nullptr;
    return Py_BuildValue("(OOO)", n->loc, n->scope_name, n->name);
}

PyObject *py_cache_field(PyObject *, PyObject *const *argv) {
    auto *c = As<sd::CLocationCache>(argv[0], sd::CLocationCache_Type, "CLocationCache");
    if (!c) return nullptr;
    const char *name = PyUnicode_AsUTF8(argv[1]);
    if (!name) return nullptr;
// Matches the requested name against the member's own spelling and returns from the enclosing
// function with a new reference. Reaching the end of the list therefore means that no name
// matched, which is reported as KeyError.
#define PROBE_CACHE_FIELD(f) \
    if (strcmp(name, #f) == 0) return Py_NewRef(c->f);
    PROBE_CACHE_FIELD(fAnalysisFactory)
    PROBE_CACHE_FIELD(_fBuiltinLoc)
    PROBE_CACHE_FIELD(_fAllBuiltinLocs)
    PROBE_CACHE_FIELD(_fTypesLoc)
    PROBE_CACHE_FIELD(_fAllTypesLocs)
    PROBE_CACHE_FIELD(_fTypingLoc)
    PROBE_CACHE_FIELD(_fAllTypingLocs)
    PROBE_CACHE_FIELD(_fPyiTypingLocs)
    PROBE_CACHE_FIELD(_fIsPyiLocationCache)
    PROBE_CACHE_FIELD(_fIsStdlibModuleCache)
    PROBE_CACHE_FIELD(_fIsSitePackagesModuleCache)
    PROBE_CACHE_FIELD(fNoneSingleResolved)
    PyErr_SetString(PyExc_KeyError, name);
    return nullptr;
}

PyObject *py_def_fields(PyObject *, PyObject *const *argv) {
    auto *d = As<sd::CDefInfo>(argv[0], sd::CDefInfo_Type, "CDefInfo");
    if (!d) return nullptr;
    return Py_BuildValue("(OOOOOO)", d->prefix, d->scope_name, d->signature, d->decorators,
                         d->arg_info_list, d->return_hint);
}

PyObject *py_arg_fields(PyObject *, PyObject *const *argv) {
    auto *a = As<sd::CArgTextInfo>(argv[0], sd::CArgTextInfo_Type, "CArgTextInfo");
    if (!a) return nullptr;
    return Py_BuildValue("(OOOOOOO)", a->name, a->pos_index, a->prefix, a->type_hint, a->value,
                         a->pos_only, a->kw_only);
}

// Record slots through the class's method table.
PyObject *py_record_slot(PyObject *, PyObject *const *argv) {
    auto *r =
        As<sd::CSingleResolvedInfo>(argv[0], sd::CSingleResolvedInfo_Type, "CSingleResolvedInfo");
    if (!r) return nullptr;
    const char *name = PyUnicode_AsUTF8(argv[1]);
    if (!name) return nullptr;
    // The table comes from the record itself and not from the class binding, so the call reaches
    // whatever table this instance carries. py_cache_slot does it the other way round.
    const sd::CSingleResolvedInfo_Table *t = r->vtab;
    // An omitted trailing argument arrives as a null pointer. It is replaced by None, so the slots
    // below are never handed null for it.
    PyObject *arg = argv[2] ? argv[2] : Py_None;
    if (strcmp(name, "_AsTuple") == 0) return t->_AsTuple(r);
    if (strcmp(name, "Prefix") == 0) return t->Prefix(r);
    if (strcmp(name, "IsDef") == 0) return Truth(t->IsDef(r));
    if (strcmp(name, "IsInstance") == 0) return Truth(t->IsInstance(r));
    if (strcmp(name, "IsModule") == 0) return Truth(t->IsModule(r));
    if (strcmp(name, "ClassNameMatches") == 0) return Truth(t->ClassNameMatches(r, arg));
    if (strcmp(name, "GetDefinedScopeName") == 0) return t->GetDefinedScopeName(r);
    if (strcmp(name, "GetFullyScopedSubscripts") == 0) return t->GetFullyScopedSubscripts(r);
    if (strcmp(name, "GetDefinitionFullyScoped") == 0) {
        // None selects a null cache pointer in the option record. The record lives on this stack
        // frame and is only lent to the slot for the call.
        sd::OptLocCache opt = {
            1, arg == Py_None ? nullptr : reinterpret_cast<sd::CLocationCache *>(arg)};
        return t->GetDefinitionFullyScoped(r, &opt);
    }
    if (strcmp(name, "_Init") == 0) {
        // The probe has one free argument, so the four initializer values travel as one tuple.
        // PyTuple_GET_ITEM checks neither type nor bounds, so both are settled here first.
        if (!PyTuple_Check(arg) || PyTuple_GET_SIZE(arg) != 4)
            return PyErr_Format(PyExc_TypeError, "4-tuple");
        // _Init reports through an int, not an object: negative means an exception is set, and
        // success has to be turned into None by hand.
        if (t->_Init(r, PyTuple_GET_ITEM(arg, 0), PyTuple_GET_ITEM(arg, 1),
                     PyTuple_GET_ITEM(arg, 2), PyTuple_GET_ITEM(arg, 3)) < 0)
            return nullptr;
        Py_RETURN_NONE;
    }
    PyErr_SetString(PyExc_KeyError, name);
    return nullptr;
}

// Cache slots through the class's table (CDisposable's three first).
PyObject *py_cache_slot(PyObject *, PyObject *const *argv) {
    auto *c = As<sd::CLocationCache>(argv[0], sd::CLocationCache_Type, "CLocationCache");
    if (!c) return nullptr;
    const char *name = PyUnicode_AsUTF8(argv[1]);
    if (!name) return nullptr;
    const sd::CLocationCache_Table *t = sd::CLocationCache_vtab;
    // Calls go through the table bound for the class, so an instance that carries a different one
    // is refused. Without this test the results could come from slots other than the ones the
    // instance would use.
    if (c->Table() != t) return PyErr_Format(PyExc_TypeError, "another table");
    PyObject *arg = argv[2] ? argv[2] : Py_None;
    // destroyed belongs to the embedded base table and takes the base part of the object, hence
    // both base accesses.
    if (strcmp(name, "destroyed") == 0) return t->base.destroyed(&c->base, 0);
    if (strcmp(name, "Clear") == 0) return t->Clear(c);
    if (strcmp(name, "IsTypingLoc") == 0) return Truth(t->IsTypingLoc(c, arg));
    if (strcmp(name, "IsStdlibModule") == 0) return Truth(t->IsStdlibModule(c, arg));
    if (strcmp(name, "GetPythonMajorVersion") == 0) {
        int v = t->GetPythonMajorVersion(c);
        // -1 can be an ordinary return value, so it counts as a failure only when an exception is
        // also pending.
        return v == -1 && PyErr_Occurred() ? nullptr : PyLong_FromLong(v);
    }
    if (strcmp(name, "GetBuiltinTypeInstanceSingleResolved") == 0)
        return reinterpret_cast<PyObject *>(t->GetBuiltinTypeInstanceSingleResolved(c, arg));
    if (strcmp(name, "FetchSingleResolveds") == 0) return Truth(t->FetchSingleResolveds(c));
    PyErr_SetString(PyExc_KeyError, name);
    return nullptr;
}

// The inline accessor: the builtins location, fetched through the table.
PyObject *py_inline_builtin_loc(PyObject *, PyObject *const *argv) {
    auto *c = As<sd::CLocationCache>(argv[0], sd::CLocationCache_Type, "CLocationCache");
    // A failed type check has already set the error, so null is passed on without calling the
    // accessor.
    return c ? c->GetBuiltinLoc() : nullptr;
}

// The builder's slots with the skip flag clear, as importers call them.
PyObject *py_builder_slot(PyObject *, PyObject *const *argv) {
    auto *b = As<sd::CInfoBytesBuilder>(argv[0], sd::CInfoBytesBuilder_Type, "CInfoBytesBuilder");
    if (!b) return nullptr;
    const char *name = PyUnicode_AsUTF8(argv[1]);
    if (!name) return nullptr;
    PyObject *arg = argv[2] ? argv[2] : Py_None;
    if (strcmp(name, "SetInfo") == 0) {
        Py_ssize_t index;
        // SetInfo takes a native index, so the Python value is converted first; if that fails, the
        // builder is not called.
        if (PyRt_IndexAsSsize(arg, &index) < 0) return nullptr;
        return b->vtab->SetInfo(b, index, 0);
    }
    if (strcmp(name, "FromImportInfo") == 0) {
        // The shape is checked before the unchecked PyTuple_GET_ITEM reads. The two items are
        // passed as borrowed references that the caller's tuple keeps alive.
        if (!PyTuple_Check(arg) || PyTuple_GET_SIZE(arg) != 2)
            return PyErr_Format(PyExc_TypeError, "pair");
        return b->vtab->FromImportInfo(b, PyTuple_GET_ITEM(arg, 0), PyTuple_GET_ITEM(arg, 1), 0);
    }
    if (strcmp(name, "UnpackFromImport") == 0) return b->vtab->UnpackFromImport(b, arg, 0);
    PyErr_SetString(PyExc_KeyError, name);
    return nullptr;
}

// KindMatches: the inline table read and the slot, which must agree.
PyObject *py_kind_matches(PyObject *, PyObject *const *argv) {
    auto *f = As<sd::CKindFilter>(argv[0], sd::CKindFilter_Type, "CKindFilter");
    if (!f) return nullptr;
    Py_ssize_t kind;
    if (PyRt_IndexAsSsize(argv[1], &kind) < 0) return nullptr;
    // Narrowing keeps the low eight bits, so 300 is tested as 44, and 200 becomes -56 where char
    // is signed. Both queries below get the same narrowed value.
    char c = static_cast<char>(kind);
    int inline_answer = f->KindMatches(c), slot_answer = f->vtab->KindMatches(f, c);
    // The raw ints are compared, not their truth values, so answers of 1 and 2 would count as a
    // disagreement although both mean true.
    if (inline_answer != slot_answer)
        return PyErr_Format(PyExc_AssertionError, "inline and slot differ");
    return PyBool_FromLong(inline_answer);
}

// The inline kind queries on raw bytes.
PyObject *py_inline_kind(PyObject *, PyObject *const *argv) {
    // The query receives a bare pointer without a length, and PyBytes_AS_STRING does no type check
    // of its own, so other objects are turned away here.
    if (!PyBytes_Check(argv[0])) return PyErr_Format(PyExc_TypeError, "bytes");
    char kind = sd::GetInfoBytesKind(PyBytes_AS_STRING(argv[0]));
    // The kind is reported as 0 to 255 whatever the sign of char, while IsDefKind gets the
    // unconverted char.
    return Py_BuildValue("(iO)", static_cast<unsigned char>(kind),
                         sd::IsDefKind(kind) ? Py_True : Py_False);
}

// Typed entries with their optional-argument records.
PyObject *py_entry_find(PyObject *, PyObject *const *argv) {
    // These initial values stand for arguments the test leaves out: a null argv entry skips its
    // conversion and the field keeps its default. n has no default and is always converted. The
    // chain stops at the first failed conversion, before the entry is called.
    sd::OptFind opt = {0, 0, -1, 0};
    if (PyRt_IndexAsInt(argv[2], &opt.n) < 0 ||
        (argv[3] && PyRt_IndexAsSsize(argv[3], &opt.start) < 0) ||
        (argv[4] && PyRt_IndexAsSsize(argv[4], &opt.end) < 0) ||
        (argv[5] && PyRt_AsTruth(argv[5], &opt.reverse) < 0))
        return nullptr;
    Py_ssize_t r = sd::NonNestedFindBytes(argv[0], argv[1], &opt);
    // Failure is signalled by -2, which leaves -1 free to be returned to Python as a normal
    // result.
    return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

PyObject *py_entry_split(PyObject *, PyObject *const *argv) {
    // Works like the record in py_entry_find, but with PY_SSIZE_T_MAX among the defaults where
    // that one has -1.
    sd::OptSplit opt = {0, 0, PY_SSIZE_T_MAX, 0};
    if (PyRt_IndexAsInt(argv[2], &opt.n) < 0 ||
        (argv[3] && PyRt_IndexAsSsize(argv[3], &opt.start) < 0) ||
        (argv[4] && PyRt_IndexAsSsize(argv[4], &opt.end) < 0) ||
        (argv[5] && PyRt_AsTruth(argv[5], &opt.strip) < 0))
        return nullptr;
    return sd::NonNestedSplit(argv[0], argv[1], &opt);
}

PyObject *py_entry_unpack_def(PyObject *, PyObject *const *argv) {
    sd::OptUnpackDef opt = {0, Py_None, 0, 0};
    if (PyRt_IndexAsInt(argv[1], &opt.n) < 0) return nullptr;
    // The record borrows parse_args: neither the default None nor the caller's object gains a
    // reference, which is enough because opt does not outlive this call.
    if (argv[2]) opt.parse_args = argv[2];
    return reinterpret_cast<PyObject *>(sd::UnpackDefInfoStr(argv[0], &opt));
}

// Builds both kinds of record from the same three objects. Note the differing order: the first
// entry takes argv 0, 1, 2 and then None, while the second takes argv 1, 2, 0.
PyObject *py_entry_records(PyObject *, PyObject *const *argv) {
    PyObject *r =
        reinterpret_cast<PyObject *>(sd::SingleResolvedInfo(argv[0], argv[1], argv[2], Py_None));
    if (!r) return nullptr;
    PyObject *n = sd::FullyScopedName(argv[1], argv[2], argv[0]);
    if (!n) {
        // The first record is owned here until the tuple takes it over, so it must be released if
        // the second cannot be made.
        Py_DECREF(r);
        return nullptr;
    }
    // N hands both references to the tuple. With O the tuple would add its own and these two would
    // leak.
    return Py_BuildValue("(NN)", r, n);
}

PyObject *py_entry_is_float(PyObject *, PyObject *const *argv) {
    return Truth(sd::IsFloat(argv[0]));
}

PyObject *py_entry_next_index(PyObject *, PyObject *const *argv) {
    if (!PyBytes_Check(argv[0])) return PyErr_Format(PyExc_TypeError, "bytes");
    Py_ssize_t pos, end;
    if (PyRt_IndexAsSsize(argv[1], &pos) < 0 || PyRt_IndexAsSsize(argv[2], &end) < 0)
        return nullptr;
    Py_ssize_t r = sd::NextNonNestedUtf8PtrIndex(PyBytes_AS_STRING(argv[0]), pos, end);
    // Unlike NonNestedFindBytes, this entry uses -1 both as a result and as its error value, so
    // the pending exception decides.
    return r == -1 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(r);
}

// JoinTokensInto over a list of bytes laid end to end.
PyObject *py_entry_join_tokens(PyObject *, PyObject *const *argv) {
    if (!PyList_Check(argv[0])) return PyErr_Format(PyExc_TypeError, "list");
    Py_ssize_t count = PyList_GET_SIZE(argv[0]);
    std::string text;
    // Running end offsets into text, one per token. For [b"ab", b"c"] text is "abc" and ends is
    // {2, 3}, so a token starts where the previous one ends.
    std::vector<Py_ssize_t> ends;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *tok = PyList_GET_ITEM(argv[0], i);
        // Each element is checked because the AS_STRING and GET_SIZE macros are not. Returning
        // midway leaks nothing: the token is borrowed from the list, and text and ends free
        // themselves.
        if (!PyBytes_Check(tok)) return PyErr_Format(PyExc_TypeError, "bytes");
        text.append(PyBytes_AS_STRING(tok), static_cast<size_t>(PyBytes_GET_SIZE(tok)));
        ends.push_back(static_cast<Py_ssize_t>(text.size()));
    }
    // Room for all the text plus two extra bytes per token: the two tokens above give 3 + 2 * 2 =
    // 7. JoinTokensInto gets no capacity argument, so this size is the bound its output has to
    // stay within.
    std::string out(text.size() + 2 * static_cast<size_t>(count), '\0');
    Py_ssize_t n = sd::JoinTokensInto(text.data(), ends.data(), count, out.data());
    // Only the n bytes reported as written are copied, which drops the unused tail of the buffer.
    return PyBytes_FromStringAndSize(out.data(), n);
}

// The parameter list in each row fixes the argv positions its function reads, so the two must
// change together. Parameters with a default may arrive as null, and their functions test for
// that. The end row closes the table.
PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("variables", "", py_variables, nullptr),
    PYRT_FUNC("record_fields", "r", py_record_fields, nullptr),
    PYRT_FUNC("name_fields", "n", py_name_fields, nullptr),
    PYRT_FUNC("cache_field", "cache, name", py_cache_field, nullptr),
    PYRT_FUNC("def_fields", "d", py_def_fields, nullptr),
    PYRT_FUNC("arg_fields", "a", py_arg_fields, nullptr),
    PYRT_FUNC("record_slot", "r, name, arg=None", py_record_slot, nullptr),
    PYRT_FUNC("cache_slot", "cache, name, arg=None", py_cache_slot, nullptr),
    PYRT_FUNC("inline_builtin_loc", "cache", py_inline_builtin_loc, nullptr),
    PYRT_FUNC("builder_slot", "builder, name, arg=None", py_builder_slot, nullptr),
    PYRT_FUNC("kind_matches", "f, kind", py_kind_matches, nullptr),
    PYRT_FUNC("inline_kind", "b", py_inline_kind, nullptr),
    PYRT_FUNC("entry_find", "text, s, n, start=None, end=None, reverse=None", py_entry_find,
              nullptr),
    PYRT_FUNC("entry_split", "text, sep, n, start=None, end=None, strip=None", py_entry_split,
              nullptr),
    PYRT_FUNC("entry_unpack_def", "info, n, parse_args=None", py_entry_unpack_def, nullptr),
    PYRT_FUNC("entry_records", "ibytes, loc, scope_name", py_entry_records, nullptr),
    PYRT_FUNC("entry_is_float", "o", py_entry_is_float, nullptr),
    PYRT_FUNC("entry_next_index", "b, pos, end", py_entry_next_index, nullptr),
    PYRT_FUNC("entry_join_tokens", "toks", py_entry_join_tokens, nullptr),
    PYRT_FUNC_END,
};

int probe_exec(PyObject *m) {
    static const PyRtModuleImport kBindings[] = {sd::kBinding, PYRT_BINDING_END};
    // Binding comes first because the functions in the table work through the bound types,
    // variables and entries. They are published last, so a failed binding leaves none of them
    // callable.
    if (PyRt_BindModules(kBindings) < 0 || sd::SymbolData_AddHelperFunctions(m) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(symboldata_probe, "symboldata_probe", "Test client of duvadera.symboldata.", probe_exec)
