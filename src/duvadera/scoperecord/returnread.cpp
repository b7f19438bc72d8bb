// What a call of a function gives, as a scan that passed the call's value on
// to another call read it: the function's return and yield entries, and the
// names of its module that those read. The scan keeps it with its records,
// and the redo of a change compares it with what the records then give, so
// both take it from here.
#include "duvadera/scoperecord/internal.h"

#include <algorithm>

namespace duvadera::scoperecord::impl {

namespace {

// A return reads few names; a text that names more is read this far.
constexpr Py_ssize_t kMaxNamesRead = 64;

const CInfoCache_Table *CacheTable(PyObject *cache) {
    return reinterpret_cast<const CInfoCache_Table *>(
        reinterpret_cast<CInfoCache *>(cache)->base.vtab);
}

// The record of a scope, or None.
PyObject *RecordOf(PyObject *cache, PyObject *loc, PyObject *scope) {
    PyObject *rec = CacheTable(cache)->GetScopeRecord(reinterpret_cast<CInfoCache *>(cache), loc,
                                                      scope, 1, Py_None, 0);
    if (!rec || rec == Py_None || PyObject_TypeCheck(rec, &CScopeRecord_TypeObj)) return rec;
    Py_DECREF(rec);
    return PyRt_RaiseCannotConvert(rec, &CScopeRecord_TypeObj), nullptr;
}

PyObject *Entry(PyObject *rec, PyObject *name) {
    if (rec == Py_None) Py_RETURN_NONE;
    return GetInfoBytes(reinterpret_cast<CScopeRecord *>(rec), name, Py_None, 0);
}

// The infos an entry joins (its value, and where the name is set, read or
// bound), a new list.
PyObject *Pieces(PyObject *entry) {
    sd::OptSplit split = {0, 0, PY_SSIZE_T_MAX, 0};
    PyObject *semi = sd::InfoSeparator();
    return semi ? sd::NonNestedSplit(entry, semi, &split) : nullptr;
}

char KindOf(PyObject *piece) {
    return PyBytes_Check(piece) && PyBytes_GET_SIZE(piece) >= 2
               ? sd::GetInfoBytesKind(PyBytes_AS_STRING(piece))
               : *sd::kPlainEquivKind;
}

// Whether the info says where the name is set or read, not what it is: a
// line number, which an edit elsewhere in the file moves.
bool IsPlace(char kind) {
    return kind == *sd::kSetKind || kind == *sd::kGetKind || kind == *sd::kSetTypeHintKind ||
           kind == *sd::kNonlocalKind || kind == *sd::kWithinExprKind ||
           kind == *sd::kDefLineScopeKind;
}

// Whether the info binds the name in its scope.
bool Binds(char kind) {
    return kind == *sd::kSetKind || kind == *sd::kSetTypeHintKind || kind == *sd::kImportKind ||
           kind == *sd::kFromImportKind || kind == *sd::kImportAsNameKind || kind == *sd::kArgKind;
}

// Appends to `names` the names that the expression `text` reads (its name
// tokens save attributes after a dot), each once.
int AddNamesRead(PyObject *text_bytes, PyObject *names) {
    PyRtRef text(u8::AsStr(text_bytes, nullptr));
    PyRtRef types(text ? PyList_New(0) : nullptr);
    PyRtRef toks(types ? duvadera::_quickops::Tokenize(text.get(), Py_None, types.get(), 0)
                       : nullptr);
    if (!toks) return -1;
    if (!PyList_Check(toks.get())) return PyRt_RaiseExpected("list", toks.get());
    Py_ssize_t n = std::min(PyList_GET_SIZE(toks.get()), PyList_GET_SIZE(types.get()));
    long prev = -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        long t = PyLong_AsLong(PyList_GET_ITEM(types.get(), i));
        if (t == -1 && PyErr_Occurred()) return -1;
        PyObject *tok = PyList_GET_ITEM(toks.get(), i);
        if (t == kTokenId_NAME && prev != kTokenId_DOT) {
            int had = PySequence_Contains(names, tok);
            if (had < 0 || (!had && PyList_Append(names, tok) < 0)) return -1;
        }
        prev = t;
    }
    return 0;
}

// Appends to `names` what the expressions among `pieces` read.
int AddNamesReadOf(PyObject *pieces, PyObject *names) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces); ++i) {
        PyObject *piece = PyList_GET_ITEM(pieces, i);
        if (KindOf(piece) == *sd::kPlainEquivKind && AddNamesRead(piece, names) < 0) return -1;
    }
    return 0;
}

// What the module's entry of `name` says the name is, save where (a new
// tuple), or None when the module does not bind it (only reads it, as a
// builtin, or has no entry): a later binding there is a change too. The
// names its expressions read are appended to `names_read` unless null.
PyObject *ModuleNameSeen(PyObject *module, PyObject *name, PyObject *names_read) {
    PyRtRef entry(Entry(module, name));
    if (!entry || entry.get() == Py_None) return entry.release();
    PyRtRef pieces(Pieces(entry.get()));
    PyRtRef value(pieces ? PyList_New(0) : nullptr);
    if (!value) return nullptr;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(pieces.get()); ++j) {
        PyObject *piece = PyList_GET_ITEM(pieces.get(), j);
        int defines = sd::InfoDefinesScope(piece);
        if (defines < 0) return nullptr;
        if (defines) {
            PyRtRef scope_name(sd::ScopeNameDefinedByInfo(piece));
            if (!scope_name || PyList_Append(value.get(), scope_name.get()) < 0) return nullptr;
        } else if (!IsPlace(KindOf(piece))) {
            if (PyList_Append(value.get(), piece) < 0) return nullptr;
            if (names_read && KindOf(piece) == *sd::kPlainEquivKind &&
                AddNamesRead(piece, names_read) < 0)
                return nullptr;
        }
    }
    if (PyList_GET_SIZE(value.get()) == 0) Py_RETURN_NONE;
    return PyList_AsTuple(value.get());
}

// Appends to `seen` each name of `global` with ModuleNameSeen's entry of it,
// and follows on to the names those entries read (appended to `global`). A
// def or class is taken by the scope it defines: what a call of it gives is
// a read of its own, noted where the call is met.
int AddModuleNamesSeen(PyObject *cache, PyObject *loc, PyObject *global, PyObject *seen) {
    PyRtRef module;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(global) && i < kMaxNamesRead; ++i) {
        if (!module) {
            module.reset(RecordOf(cache, loc, *sd::kModuleScopeName));
            if (!module) return -1;
        }
        PyObject *name = PyList_GET_ITEM(global, i);
        PyRtRef what(ModuleNameSeen(module.get(), name, global));
        if (!what || PyList_Append(seen, name) < 0 || PyList_Append(seen, what.get()) < 0)
            return -1;
    }
    return 0;
}

}  // namespace

PyObject *ReturnReadSeenImpl(PyObject *cache, PyObject *loc, PyObject *scope) {
    if (!PyObject_TypeCheck(cache, &CInfoCache_TypeObj))
        return PyRt_RaiseCannotConvert(cache, &CInfoCache_TypeObj), nullptr;
    PyRtRef fn(RecordOf(cache, loc, scope));
    if (!fn) return nullptr;
    PyRtRef returned(Entry(fn.get(), PYRT_NAME("return")));
    PyRtRef yielded(returned ? Entry(fn.get(), PYRT_NAME("yield")) : nullptr);
    PyRtRef seen(yielded ? PyList_New(0) : nullptr);
    if (!seen || PyList_Append(seen.get(), returned.get()) < 0 ||
        PyList_Append(seen.get(), yielded.get()) < 0)
        return nullptr;
    // The names the entries read that the function does not bind (its own
    // locals are followed to what their values read) are its module's: each
    // adds (name, what the module's entry says it is, save where, or None),
    // followed on in turn.
    PyRtRef local(PyList_New(0)), global(PyList_New(0));
    if (!local || !global) return nullptr;
    for (PyObject *ibytes : {returned.get(), yielded.get()}) {
        if (ibytes == Py_None) continue;
        PyRtRef pieces(Pieces(ibytes));
        if (!pieces || AddNamesReadOf(pieces.get(), local.get()) < 0) return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(local.get()) && i < kMaxNamesRead; ++i) {
        PyObject *name = PyList_GET_ITEM(local.get(), i);
        PyRtRef own(Entry(fn.get(), name));
        PyRtRef pieces(own && own.get() != Py_None ? Pieces(own.get()) : Py_NewRef(Py_None));
        if (!pieces) return nullptr;
        bool bound = false, global_decl = false;
        for (Py_ssize_t j = 0; pieces.get() != Py_None && j < PyList_GET_SIZE(pieces.get()); ++j) {
            char kind = KindOf(PyList_GET_ITEM(pieces.get(), j));
            bound = bound || Binds(kind);
            global_decl = global_decl || kind == *sd::kGlobalKind;
        }
        if (bound && !global_decl) {
            if (AddNamesReadOf(pieces.get(), local.get()) < 0) return nullptr;
            continue;
        }
        int had = PySequence_Contains(global.get(), name);
        if (had < 0 || (!had && PyList_Append(global.get(), name) < 0)) return nullptr;
    }
    if (AddModuleNamesSeen(cache, loc, global.get(), seen.get()) < 0) return nullptr;
    return PyList_AsTuple(seen.get());
}

PyObject *NameReadSeenImpl(PyObject *cache, PyObject *loc, PyObject *name) {
    if (!PyObject_TypeCheck(cache, &CInfoCache_TypeObj))
        return PyRt_RaiseCannotConvert(cache, &CInfoCache_TypeObj), nullptr;
    if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("str", name), nullptr;
    PyRtRef global(PyList_New(0)), seen(PyList_New(0));
    if (!global || !seen || PyList_Append(global.get(), name) < 0 ||
        AddModuleNamesSeen(cache, loc, global.get(), seen.get()) < 0)
        return nullptr;
    return PyList_AsTuple(seen.get());
}

static PyObject *py_ReturnReadSeen(PyObject *, PyObject *const *argv) {
    return ReturnReadSeenImpl(argv[0], argv[1], argv[2]);
}

// (name, what, ...) of the module names `names` as ReturnReadSeen gives
// them, not followed on: a redo that finds each as a call read it knows
// the call gives what it gave without reading the function again.
static PyObject *py_ModuleNamesSeen(PyObject *, PyObject *const *argv) {
    PyObject *cache = argv[0];
    if (!PyObject_TypeCheck(cache, &CInfoCache_TypeObj))
        return PyRt_RaiseCannotConvert(cache, &CInfoCache_TypeObj), nullptr;
    PyRtRef names(PySequence_Fast(argv[2], "names must be a sequence"));
    PyRtRef module(names ? RecordOf(cache, argv[1], *sd::kModuleScopeName) : nullptr);
    PyRtRef seen(module ? PyList_New(0) : nullptr);
    if (!seen) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(names.get()); ++i) {
        PyObject *name = PySequence_Fast_GET_ITEM(names.get(), i);
        if (!PyUnicode_Check(name)) return PyRt_RaiseExpected("str", name), nullptr;
        PyRtRef what(ModuleNameSeen(module.get(), name, nullptr));
        if (!what || PyList_Append(seen.get(), name) < 0 ||
            PyList_Append(seen.get(), what.get()) < 0)
            return nullptr;
    }
    return PyList_AsTuple(seen.get());
}

static PyObject *py_NameReadSeen(PyObject *, PyObject *const *argv) {
    return NameReadSeenImpl(argv[0], argv[1], argv[2]);
}

// The calls a record's scope makes, places left out: what its derived scan
// passes on is made from these, so a change of the scope's other names or
// lines (a local added, a comment above it) leaves them as they were.
static PyObject *py_CallsSeen(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], &CScopeRecord_TypeObj))
        return PyRt_RaiseCannotConvert(argv[0], &CScopeRecord_TypeObj), nullptr;
    auto *rec = reinterpret_cast<CScopeRecord *>(argv[0]);
    PyRtRef calls(PySet_New(nullptr));
    if (!calls) return nullptr;
    if (!PyDict_Check(rec->type_equivs)) return PyFrozenSet_New(calls.get());
    Py_ssize_t pos = 0;
    PyObject *name, *entry;
    while (PyDict_Next(rec->type_equivs, &pos, &name, &entry)) {
        PyRtRef hold_name(Py_NewRef(name)), hold_entry(Py_NewRef(entry));
        if (!PyBytes_Check(entry)) continue;
        PyRtRef pieces(Pieces(entry));
        if (!pieces) return nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
            PyObject *piece = PyList_GET_ITEM(pieces.get(), i);
            if (KindOf(piece) != *sd::kCalledKind) continue;
            PyRtRef call(PyTuple_Pack(2, name, piece));
            if (!call || PySet_Add(calls.get(), call.get()) < 0) return nullptr;
        }
    }
    return PyFrozenSet_New(calls.get());
}

PyRtFunctionDef kReturnReadFunctions[] = {
    PYRT_FUNC("ReturnReadSeen", "cache, loc, scope_name", py_ReturnReadSeen,
              "What a call of the function gives as the cache's records hold it: (return, "
              "yield, then name and entry of each name of its module that those read, None "
              "for one the module does not bind)."),
    PYRT_FUNC("ModuleNamesSeen", "cache, loc, names", py_ModuleNamesSeen,
              "(name, entry, ...) of the module names as ReturnReadSeen gives them, "
              "not followed on."),
    PYRT_FUNC("NameReadSeen", "cache, loc, name", py_NameReadSeen,
              "What the module-level name is as the cache's records hold it: (name, entry or "
              "None, then name and entry of each name of the module that the entry reads)."),
    PYRT_FUNC("CallsSeen", "record", py_CallsSeen,
              "frozenset of (name, call info) of the calls the record's scope makes, places "
              "left out."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::scoperecord::impl
