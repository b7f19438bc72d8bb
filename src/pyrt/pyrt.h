// pyrt: the binding runtime shared by the analysis and base extension modules.
//
// Every analysis and base module is a CPython 3.11 extension written on the C
// API. Modules read each other's instance fields directly, call each other's
// methods through method tables and call each other's typed entries, so they
// bind one another by name at import and check what they bind. This header is
// the whole public interface of that runtime; link the static library `pyrt`
// (tarv_py_module does it for you).
//
// The template a new module copies
// --------------------------------
// Layout: src/<package>/<module>.h is the interface header (instance layouts,
// method tables, typed entries, the binding row importers use);
// src/<package>/<module>/module.cpp holds initialisation and the tables;
// internal.h and one file per concept beside it. In the interface header:
//
//     namespace duvadera::foo {
//     struct CFoo;
//     #define CFOO_SLOTS(X)
//         X(Twice, PyObject *, (CFoo * self, Py_ssize_t n, int skip_dispatch))
//     PYRT_METHOD_TABLE(CFoo_Table, CFOO_SLOTS)
//     struct CFoo {
//         PyObject_HEAD
//         const CFoo_Table *vtab;
//         PyObject *fName;        // str or None
//         Py_ssize_t fCount;
//     };
//     PYRT_ENTRY(MakeFoo, PyObject *, (PyObject * name))
//     inline PyTypeObject *CFoo_Type;            // bound by the row below
//     inline const CFoo_Table *CFoo_vtab;
//     inline const PyRtClassImport kFooClasses[] = {
//         PYRT_CLASS_IMPORT("CFoo", CFoo, CFoo_Table, &CFoo_Type, &CFoo_vtab),
//         PYRT_CLASS_IMPORT_END};
//     inline const PyRtImport kFooEntries[] = {PYRT_IMPORT(duvadera::foo, MakeFoo),
//                                              PYRT_IMPORT_END};
//     #define FOO_BINDING {"duvadera.foo", duvadera::foo::kFooEntries,
//                          duvadera::foo::kFooClasses, nullptr}
//     }
//
// In module.cpp: the class is one description; the runtime makes its new,
// dealloc, traverse, clear, attributes and pickling from the field table.
//
//     static const PyRtField kFooFields[] = {
//         PYRT_FIELD(CFoo, fName, PYRT_F_STR, PYRT_F_PICKLED),
//         PYRT_FIELD(CFoo, fCount, PYRT_F_SSIZE, PYRT_F_PICKLED | PYRT_F_READONLY),
//         PYRT_FIELDS_END};
//     static PyRtFunctionDef kFooMethods[] = {
//         PYRT_FUNC("Twice", "n", py_Twice, "Doc."), PYRT_FUNC_END};
//     static const CFoo_Table kFooTable = {Foo_Twice};
//     PyTypeObject CFoo_Type_obj;
//     PyRtClassDef kFooClass = {
//         .name = "CFoo", .size = sizeof(CFoo), .doc = "A foo.",
//         .tp_flags = Py_TPFLAGS_BASETYPE, .vtab_offset = offsetof(CFoo, vtab),
//         .table = &kFooTable, .table_desc = &CFoo_Table_desc,
//         .fields = kFooFields, .methods = kFooMethods,
//         .reconstructor = "_ReconstructCFoo",
//         .slots = PYRT_CLASS_SLOTS(kFooClass)};
//
//     static int foo_exec(PyObject *m) {
//         // (a) publish own entries and classes first, so that partners in a
//         //     cycle find them while this module is half-initialised;
//         if (PyRt_ExportEntries(m, kExports) < 0 ||
//             PyRt_ReadyClass(m, &CFoo_Type_obj, &kFooClass) < 0) return -1;
//         // (b) bind every partner in one all-or-nothing call;
//         static const PyRtModuleImport kBindings[] = {UTF8TEXT_BINDING, PYRT_BINDING_END};
//         if (PyRt_BindModules(kBindings) < 0) return -1;
//         // (c) then module functions and classes whose base a partner gives.
//         return PyRt_AddFunctions(m, kFuncs);
//     }
//     PYRT_MODULE(foo, "duvadera.foo", "Docstring.", foo_exec)
//
// A table slot that a Python subclass may override starts with
//
//     PyObject *ov;
//     PYRT_FIND_OVERRIDE(ov, self, "Twice", py_Twice, return nullptr);
//     if (ov) return PyRt_CallOverride(ov, "(n)", n);
//
// which costs two tests of the type for instances of native classes without
// an instance dictionary. Python-visible
// functions are PyRtFunctionDef rows (PYRT_FUNC, PYRT_FUNC_GIVEN for the
// other "(N given)" wording); the runtime parses the parameter list text,
// gives the implementation one slot per parameter (a tuple for `*args`) and
// makes __name__, __qualname__, __defaults__ and __code__.
//
// Rules: no C++ exception may leave a function the interpreter calls; wrap
// C++ code that can throw in PYRT_CPP_GUARD_BEGIN / PYRT_CPP_GUARD_END(errval)
// (which lets the thread-exit unwind of interpreter shutdown pass). Objects
// released by destructors use PyRtRef, which leaves the interpreter alone
// while such an unwind runs. Every recursive walk over user-controlled data
// holds a PyRtRecursionGuard per level. Checks that are assertions follow
// PyRt_AssertionsEnabled() (the -O flag at run time), never NDEBUG. A
// failure whose result is dropped is cleared with PyRt_ClearError, and an
// interruption (Ctrl-C, an exit request) is never dropped, with or without
// -O (see Errors). Names looked up or called by name on hot paths use
// PYRT_NAME("...").
#ifndef TARV_PYRT_PYRT_H
#define TARV_PYRT_PYRT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <exception>

// ---------------------------------------------------------------------------
// Module definition and one-time initialisation

// Runs `exec` for module `m` unless a module of that definition was already
// initialised in this process (ImportError then). A failed initialisation
// leaves no mark: a later import runs `exec` again and reports its own error.
// While `exec` runs, the module carries the attribute "__pyrt_initialising__",
// which lets partners in an import cycle defer binding its late classes.
// C++ exceptions are turned into Python errors.
int PyRt_ModuleExecOnce(PyObject *m, bool *done, int (*exec)(PyObject *m));

#define PYRT_MODULE(leaf, fullname, doc, exec_fn)                                 \
    static int leaf##_pyrt_exec(PyObject *m) {                                    \
        static bool done = false;                                                 \
        return PyRt_ModuleExecOnce(m, &done, exec_fn);                            \
    }                                                                             \
    static PyModuleDef_Slot leaf##_pyrt_slots[] = {                               \
        {Py_mod_exec, reinterpret_cast<void *>(leaf##_pyrt_exec)}, {0, nullptr}}; \
    static PyModuleDef leaf##_pyrt_def = {                                        \
        PyModuleDef_HEAD_INIT, fullname, doc,     0,      nullptr,                \
        leaf##_pyrt_slots,     nullptr,  nullptr, nullptr};                       \
    PyMODINIT_FUNC PyInit_##leaf(void) {                                          \
        return PyModuleDef_Init(&leaf##_pyrt_def);                                \
    }

// Imports a module by its dotted name and returns it (new reference). During a
// cycle of imports this returns the half-initialised module from sys.modules.
PyObject *PyRt_ImportModule(const char *name);

// ---------------------------------------------------------------------------
// Interned names

// A str interned once and kept for the life of the process. `text` must have
// static storage. PYRT_NAME("x") caches it at the call site: one load after
// the first call, no reference to release.
struct PyRtName {
    const char *text;
    PyObject *obj;
};
PyObject *PyRt_NameSlow(PyRtName *name);
inline PyObject *PyRt_Name(PyRtName *name) {
    return name->obj ? name->obj : PyRt_NameSlow(name);
}

// A bytes object of `text` made once and kept for the life of the process,
// as a name is. PYRT_BYTES("x") caches it at the call site.
PyObject *PyRt_BytesSlow(PyRtName *name);
inline PyObject *PyRt_Bytes(PyRtName *name) {
    return name->obj ? name->obj : PyRt_BytesSlow(name);
}

// Both call-site caches are borrowed and null with an error set when the
// object cannot be made; the next call tries again.
#define PYRT_CALL_SITE_OBJECT(get, text)              \
    ([]() -> PyObject * {                             \
        static PyRtName pyrt_site_ = {text, nullptr}; \
        return get(&pyrt_site_);                      \
    }())
#define PYRT_NAME(text) PYRT_CALL_SITE_OBJECT(PyRt_Name, text)
#define PYRT_BYTES(text) PYRT_CALL_SITE_OBJECT(PyRt_Bytes, text)

// The str without a call-site cache (borrowed; kept for the process; one
// table look-up by the text's address). Null with an error on failure.
PyObject *PyRt_InternString(const char *text);

// ---------------------------------------------------------------------------
// Typed entries

// The module attribute that holds the entry table: dict name -> capsule whose
// name is the signature text and whose pointer is the entry's address.
#define PYRT_ENTRY_TABLE_NAME "__typed_entries__"

struct PyRtExport {
    const char *name;
    const char *signature;
    void *address;
};

struct PyRtImport {
    const char *name;
    const char *signature;
    void **slot;
};

// Declares a typed entry in an interface header (inside the module's
// namespace): the function type name##_fn, the pointer `name` that importers
// call through, and the signature text name##_sig.
#define PYRT_ENTRY(name, ret, params) \
    using name##_fn = ret params;     \
    inline name##_fn *name = nullptr; \
    inline constexpr const char name##_sig[] = #ret " " #params;

// Declares an exported variable of type `type`; `name` points at it once bound.
#define PYRT_VARIABLE(name, type) \
    inline type *name = nullptr;  \
    inline constexpr const char name##_sig[] = #type;

#define PYRT_EXPORT(ns, name, impl)                                                            \
    PyRtExport {                                                                               \
#name, ns::name##_sig, reinterpret_cast < void *>(static_cast <ns::name##_fn *>(impl)) \
    }
#define PYRT_EXPORT_VARIABLE(ns, name, var)               \
    PyRtExport {                                          \
#name, ns::name##_sig, static_cast < void *>(var) \
    }
#define PYRT_IMPORT(ns, name)                                         \
    PyRtImport {                                                      \
#name, ns::name##_sig, reinterpret_cast < void **>(&ns::name) \
    }
#define PYRT_EXPORT_END           \
    PyRtExport {                  \
        nullptr, nullptr, nullptr \
    }
#define PYRT_IMPORT_END           \
    PyRtImport {                  \
        nullptr, nullptr, nullptr \
    }

// Adds entries (terminated by a row with a null name) to the module's table,
// creating the table on first use.
int PyRt_ExportEntries(PyObject *module, const PyRtExport *entries);

// Binds every row: fails with ImportError naming module and entry when the
// entry is missing or carries another signature text. On failure no slot is
// changed.
int PyRt_ImportEntries(PyObject *module, const PyRtImport *entries);

// ---------------------------------------------------------------------------
// Method tables

// The type-dict key under which a class carries its method table (a capsule
// whose context is the table's PyRtTableDesc).
#define PYRT_METHOD_TABLE_NAME "__methodtable__"

// What a method table looks like, slot by slot, as the header that declared
// it spells the slots; a derived table begins with its base's table.
struct PyRtTableDesc {
    const char *name;
    const PyRtTableDesc *base;
    const char *const *slots;  // "name: ret (params)", null-terminated
};

#define PYRT_TABLE_SLOT_DECL(name, ret, params) ret(*name) params;
#define PYRT_TABLE_SLOT_TEXT(name, ret, params) #name ": " #ret " " #params,

// Declares struct `Table` with one function pointer per X(name, ret, params)
// row of SLOTS, and its description Table##_desc.
#define PYRT_METHOD_TABLE(Table, SLOTS)                                                   \
    struct Table {                                                                        \
        SLOTS(PYRT_TABLE_SLOT_DECL)                                                       \
    };                                                                                    \
    inline constexpr const char *Table##_slots[] = {SLOTS(PYRT_TABLE_SLOT_TEXT) nullptr}; \
    inline constexpr PyRtTableDesc Table##_desc = {#Table, nullptr, Table##_slots};
// The same for a table that extends `Base` (its first member, `base`).
#define PYRT_METHOD_TABLE_EXTENDS(Table, Base, SLOTS)                                     \
    struct Table {                                                                        \
        Base base;                                                                        \
        SLOTS(PYRT_TABLE_SLOT_DECL)                                                       \
    };                                                                                    \
    inline constexpr const char *Table##_slots[] = {SLOTS(PYRT_TABLE_SLOT_TEXT) nullptr}; \
    inline constexpr PyRtTableDesc Table##_desc = {#Table, &Base##_desc, Table##_slots};
// A slot list without rows.
#define PYRT_NO_SLOTS(X)

int PyRt_SetMethodTable(PyTypeObject *type, const void *method_table, const PyRtTableDesc *desc);
// The class's own method table, or null (no error set) when it has none.
const void *PyRt_GetMethodTable(PyTypeObject *type);

// ---------------------------------------------------------------------------
// Binding partner modules

// One class a module binds: it must be a type whose instance size is at least
// `size` (larger only warns with RuntimeWarning), carry a method table (else
// RuntimeError "invalid vtable found for imported type") and, when `desc` is
// given, one whose slots read as `desc` says (else ImportError naming the
// first slot that differs). `type` receives the class (borrowed: the module
// keeps it alive) and `table` its method table.
struct PyRtClassImport {
    const char *name;
    Py_ssize_t size;
    const PyRtTableDesc *desc;
    PyTypeObject **type;
    const void **table;  // may be null
};
#define PYRT_CLASS_IMPORT(name, Struct, Table, type_out, table_out)                 \
    PyRtClassImport {                                                               \
        name, sizeof(Struct), &Table##_desc, type_out,                              \
            reinterpret_cast<const void **>(static_cast<const Table **>(table_out)) \
    }
#define PYRT_CLASS_IMPORT_END                 \
    PyRtClassImport {                         \
        nullptr, 0, nullptr, nullptr, nullptr \
    }

// One partner module: its entries and variables, its classes, and where to
// keep the module itself (a reference kept for the process; may be null).
struct PyRtModuleImport {
    const char *module;
    const PyRtImport *entries;       // may be null
    const PyRtClassImport *classes;  // may be null
    PyObject **module_out;           // may be null
};
#define PYRT_BINDING_END                   \
    PyRtModuleImport {                     \
        nullptr, nullptr, nullptr, nullptr \
    }

// Imports and binds every partner, all or nothing: on failure (the first
// error, with no other pending) no output is written. A class that a partner
// still initialising in this import cycle has not published yet (its base
// comes from another partner of the cycle) is bound when that partner
// publishes it, with the same checks; should it finish without doing so, its
// import fails.
int PyRt_BindModules(const PyRtModuleImport *imports);

// Binds one class of an imported module (the checks above, no deferral).
// Returns it (borrowed) or null with an error.
PyTypeObject *PyRt_ImportClass(PyObject *module, const char *name, Py_ssize_t size,
                               const PyRtTableDesc *desc, const void **method_table);

// ---------------------------------------------------------------------------
// Function objects

// Python-visible functions: implementation kinds.
enum PyRtCallKind {
    // impl(self, argv): argv holds one slot per parameter, NULL when not given;
    // a `*args` parameter gets the tuple of extra positional arguments.
    PYRT_ARGS = 0,
    // impl(self, args, nargs, kwnames): the interpreter's vectorcall form; the
    // parameter text serves introspection only.
    PYRT_FASTCALL = 1,
    // impl(self, argv, closure): PYRT_ARGS with the row's closure.
    PYRT_ARGS_CLOSURE = 2,
    // A method made as the interpreter's own method descriptor (see
    // PYRT_FUNC_DESCRIPTOR); impl is the fast-call C function it calls.
    PYRT_DESCRIPTOR = 3,
};

// How the "(%zd given)" of a missing required argument counts: modules word
// it differently.
enum PyRtGivenCount {
    // the position, counted from 0, of the first required parameter left unset;
    PYRT_GIVEN_FIRST_UNSET = 0,
    // the number of positional arguments given.
    PYRT_GIVEN_POSITIONAL = 1,
    // the interpreter's own wording for functions written in Python (every
    // argument error, not only the count): "f() missing 1 required positional
    // argument: 'b'", "f() takes 2 positional arguments but 3 were given",
    // "f() got multiple values for argument 'a'".
    PYRT_GIVEN_PYTHON = 2,
};

typedef PyObject *(*PyRtArgsImpl)(PyObject *self, PyObject *const *argv);
typedef PyObject *(*PyRtFastImpl)(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *kwnames);
typedef PyObject *(*PyRtClosureImpl)(PyObject *self, PyObject *const *argv, void *closure);

struct PyRtSignature;

struct PyRtFunctionDef {
    const char *name;
    const char *params;  // Python parameter list; "/", "*" and "*args" allowed
    const void *impl;
    int kind;  // PyRtCallKind
    const char *doc;
    PyRtSignature *sig;  // filled by the runtime
    int given;           // PyRtGivenCount
    void *closure;       // PYRT_ARGS_CLOSURE
};

#define PYRT_FUNC(name, params, impl, doc)                                                        \
    PyRtFunctionDef {                                                                             \
        name, params, reinterpret_cast<const void *>(static_cast<PyRtArgsImpl>(impl)), PYRT_ARGS, \
            doc, nullptr, PYRT_GIVEN_FIRST_UNSET, nullptr                                         \
    }
#define PYRT_FUNC_GIVEN(name, params, impl, doc, given)                                           \
    PyRtFunctionDef {                                                                             \
        name, params, reinterpret_cast<const void *>(static_cast<PyRtArgsImpl>(impl)), PYRT_ARGS, \
            doc, nullptr, given, nullptr                                                          \
    }
#define PYRT_FUNC_FAST(name, params, impl, doc)                                        \
    PyRtFunctionDef {                                                                  \
        name, params, reinterpret_cast<const void *>(static_cast<PyRtFastImpl>(impl)), \
            PYRT_FASTCALL, doc, nullptr, PYRT_GIVEN_FIRST_UNSET, nullptr               \
    }
#define PYRT_FUNC_END                                              \
    PyRtFunctionDef {                                              \
        nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr \
    }

// Calls a PYRT_ARGS row with a vectorcall's arguments, parsed as the row's
// parameter list says (the list is parsed on the first call).
PyObject *PyRt_CallRow(PyRtFunctionDef *def, PyObject *self, PyObject *const *args,
                       Py_ssize_t nargs, PyObject *kwnames);

// What a plain parameter list ("a, b, c=None": no "*", "/" or "**") looks
// like, worked out at compile time; `plain` is false for any other list.
struct PyRtParamShape {
    int nparams;
    int minpos;  // the parameters up to the last one without a default
    bool plain;
};
constexpr PyRtParamShape PyRt_ParamShape(const char *params) {
    PyRtParamShape shape = {0, 0, true};
    bool in_item = false, has_default = false;
    int depth = 0;
    char quote = 0;
    for (const char *p = params;; ++p) {
        char c = *p;
        if (quote) {
            if (c == '\\' && p[1])
                ++p;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\0' || (c == ',' && depth == 0)) {
            if (in_item) {
                ++shape.nparams;
                if (!has_default) shape.minpos = shape.nparams;
            }
            if (c == '\0') return shape;
            in_item = has_default = false;
            continue;
        }
        if (c == '\'' || c == '"')
            quote = c;
        else if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if (c == ')' || c == ']' || c == '}')
            --depth;
        else if (c == '=')
            has_default = true;
        else if ((c == '*' || c == '/') && !has_default)
            shape.plain = false;
        if (c != ' ' && c != '\t' && c != '\n') in_item = true;
    }
}

// A PYRT_FUNC method (the same parameter list, implementation and errors)
// made as the interpreter's own method descriptor, whose calls the
// interpreter specialises: the runtime's function objects cost some ten
// nanoseconds more per call, and the common call of a plain list here is
// sorted out inline. For the few hottest methods, where a benchmark shows
// the difference: such a method has no __defaults__ or __code__, is for
// methods only, and is no slot a Python subclass may override.
#define PYRT_FUNC_DESCRIPTOR(name, params, impl, doc)                                      \
    PyRtFunctionDef {                                                                      \
        name, params,                                                                      \
            reinterpret_cast<const void *>(static_cast<PyRtFastImpl>(                      \
                [](PyObject *self_, PyObject *const *args_, Py_ssize_t nargs_,             \
                   PyObject *kwnames_) -> PyObject * {                                     \
                    constexpr PyRtParamShape shape_ = PyRt_ParamShape(params);             \
                    static_assert(shape_.nparams <= PYRT_MAX_ARGS, "too many parameters"); \
                    if (shape_.plain && !kwnames_ && nargs_ >= shape_.minpos &&            \
                        nargs_ <= shape_.nparams)                                          \
                        return PyRt_CallSlots(impl, shape_.nparams, self_, args_, nargs_); \
                    static PyRtFunctionDef row_ = PYRT_FUNC(name, params, impl, doc);      \
                    return PyRt_CallRow(&row_, self_, args_, nargs_, kwnames_);            \
                })),                                                                       \
            PYRT_DESCRIPTOR, doc, nullptr, PYRT_GIVEN_FIRST_UNSET, nullptr                 \
    }

// Argument parsing for tp_init and the rare PYRT_FASTCALL function, over a
// fixed list of positional-or-keyword names (the first `nrequired` without a
// default). TypeError texts:
// "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
// "%s() got an unexpected keyword argument '%U'",
// "%s() got multiple values for keyword argument '%U'",
// "%.200s() keywords must be strings", "%s() needs keyword-only argument %s".

// The parser of a parameter list text, for PYRT_FASTCALL implementations:
// fills out[i] (one slot per named parameter, NULL when not given) as
// PYRT_ARGS functions get them. `cache` points to a static null pointer.
int PyRt_UnpackArgs(const char *fname, const char *params, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames, PyObject **out, PyRtSignature **cache);
// The same with the wording `given` (a PyRtGivenCount). A `*args` parameter
// gets no slot: the positional arguments past the named ones are the caller's.
int PyRt_UnpackArgsGiven(const char *fname, const char *params, int given, PyObject *const *args,
                         Py_ssize_t nargs, PyObject *kwnames, PyObject **out,
                         PyRtSignature **cache);

// Parameters of a spec that PyRt_ParseArgs copies through its own buffer.
#define PYRT_MAX_SPEC_ARGS 16

struct PyRtArgSpec {
    const char *fname;
    const char *const *names;  // nparams names (null when there are none)
    int nparams;
    int nrequired;
    int given;  // PyRtGivenCount
    // A static null pointer that keeps the parsed list (may be null when
    // nparams is 0).
    PyRtSignature **cache;
};

//     PYRT_ARGSPEC(spec, "__init__", 1, "key", "default");
//     PyObject *a[2];
//     if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
#define PYRT_ARGSPEC_OF(var, given, fname, names, nrequired)                    \
    static PyRtSignature *var##_cache = nullptr;                                \
    static const PyRtArgSpec var = {                                            \
        fname,     names, static_cast<int>(sizeof(names) / sizeof((names)[0])), \
        nrequired, given, &var##_cache}
#define PYRT_ARGSPEC_GIVEN(var, given, fname, nrequired, ...) \
    static const char *const var##_names[] = {__VA_ARGS__};   \
    PYRT_ARGSPEC_OF(var, given, fname, var##_names, nrequired)
#define PYRT_ARGSPEC(var, fname, nrequired, ...) \
    PYRT_ARGSPEC_GIVEN(var, PYRT_GIVEN_FIRST_UNSET, fname, nrequired, __VA_ARGS__)

// Fills out[0..nparams) from a vectorcall, NULL for parameters not given.
int PyRt_ParseArgsSlow(const PyRtArgSpec *spec, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames, PyObject **out);
inline int PyRt_ParseArgs(const PyRtArgSpec *spec, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames, PyObject **out) {
    if (!kwnames && nargs >= spec->nrequired && nargs <= spec->nparams) {
        for (int i = 0; i < spec->nparams; ++i) out[i] = i < nargs ? args[i] : nullptr;
        return 0;
    }
    PyObject *slots[PYRT_MAX_SPEC_ARGS];
    if (spec->nparams > PYRT_MAX_SPEC_ARGS)
        return PyRt_ParseArgsSlow(spec, args, nargs, kwnames, out);
    if (PyRt_ParseArgsSlow(spec, args, nargs, kwnames, slots) < 0) return -1;
    for (int i = 0; i < spec->nparams; ++i) out[i] = slots[i];
    return 0;
}
// The same for tp_init: an argument tuple and a keyword dict (may be null).
int PyRt_ParseInitArgs(const PyRtArgSpec *spec, PyObject *args, PyObject *kwds, PyObject **out);

// The check of a fast-call function without parameters.
int PyRt_NoArgsSlow(const char *fname, Py_ssize_t nargs, PyObject *kwnames);
inline int PyRt_NoArgs(const char *fname, Py_ssize_t nargs, PyObject *kwnames) {
    return (!kwnames && nargs == 0) ? 0 : PyRt_NoArgsSlow(fname, nargs, kwnames);
}

// The largest number of parameters of a PYRT_ARGS function.
#define PYRT_MAX_ARGS 24

// Adds module-level functions; `self` given to implementations is the module.
int PyRt_AddFunctions(PyObject *module, PyRtFunctionDef *defs);
// Adds methods to a readied type (done by PyRt_ReadyClass); `self` given to
// implementations is the instance, checked to be an instance of `type`.
int PyRt_AddMethods(PyTypeObject *type, PyRtFunctionDef *defs);
// Adds class methods to a readied type: called on the class or on an
// instance, the implementation gets the class (`type` or a subclass) as `self`.
int PyRt_AddClassMethods(PyTypeObject *type, PyRtFunctionDef *defs);
// A module-level function object for one row whose `self` is `self`.
PyObject *PyRt_NewFunction(PyRtFunctionDef *def, PyObject *self, PyObject *module_name);
// Sets module attribute `alias` to the same object as attribute `name`.
int PyRt_AliasAttribute(PyObject *module, const char *alias, const char *name);

// The type of the function objects (one per shared object).
extern PyTypeObject PyRtFunction_Type;

// ---------------------------------------------------------------------------
// Overridable slots

// Python-override test for a method-table slot. Returns 0 when the native
// slot should run, 1 with a new reference to the bound override in *ov, -1 on
// error. `impl` is the implementation in the class's own PyRtFunctionDef row
// of that name, or null for a slot without a Python-visible method: then any
// attribute of that name the instance finds is the override, and none means
// the native slot runs. Only classes made by Python code and native classes
// whose instances have a dictionary can carry an override; instances of other
// native classes pass with two tests of their type.
int PyRt_FindOverrideSlow(PyObject *self, PyObject *name, const void *impl, PyObject **ov);
inline int PyRt_FindOverride(PyObject *self, PyObject *name, const void *impl, PyObject **ov) {
    *ov = nullptr;
    PyTypeObject *tp = Py_TYPE(self);
    if (!(tp->tp_flags & Py_TPFLAGS_HEAPTYPE) && tp->tp_dictoffset == 0) return 0;
    return PyRt_FindOverrideSlow(self, name, impl, ov);
}
// Declares nothing; sets `ov` (a PyObject * of the caller) to the override or
// null, running `on_error` when the look-up fails. `pyimpl` is
// PYRT_HIDDEN_SLOT for a slot without a Python-visible method.
#define PYRT_FIND_OVERRIDE(ov, self, name, pyimpl, on_error)                        \
    do {                                                                            \
        if (PyRt_FindOverride(reinterpret_cast<PyObject *>(self), PYRT_NAME(name),  \
                              reinterpret_cast<const void *>(pyimpl), &(ov)) < 0) { \
            on_error;                                                               \
        }                                                                           \
    } while (0)
#define PYRT_HIDDEN_SLOT static_cast<const void *>(nullptr)

// Calls the override with arguments built as Py_BuildValue builds a tuple
// ("(On)", or null for none) and releases it. The result, or null.
PyObject *PyRt_CallOverride(PyObject *ov, const char *format, ...);

// The same look-up with a memo of its last native answer, for slots that
// are called often on the same few objects. `memo` (one per slot, zeroed,
// static at the call site) remembers the class's version tag and the
// instance dictionary's version when the class's own method was found;
// while neither has changed the slot runs without a look-up. An instance of
// a Python class keeps its attributes in a dictionary from its first look-up
// on (so that setting one moves the version). A class whose attribute
// look-up is its own (__getattribute__) is asked every time.
struct PyRtOverrideMemo {
    unsigned int type_version;
    uint64_t dict_version;
};
int PyRt_FindOverrideMemoSlow(PyObject *self, PyObject *name, const void *impl,
                              PyRtOverrideMemo *memo, PyObject **ov);
inline int PyRt_FindOverrideMemo(PyObject *self, PyObject *name, const void *impl,
                                 PyRtOverrideMemo *memo, PyObject **ov) {
    *ov = nullptr;
    PyTypeObject *tp = Py_TYPE(self);
    if (!(tp->tp_flags & Py_TPFLAGS_HEAPTYPE) && tp->tp_dictoffset == 0) return 0;
    return PyRt_FindOverrideMemoSlow(self, name, impl, memo, ov);
}
#define PYRT_FIND_OVERRIDE_MEMO(ov, self, name, pyimpl, memo, on_error)                         \
    do {                                                                                        \
        if (PyRt_FindOverrideMemo(reinterpret_cast<PyObject *>(self), PYRT_NAME(name),          \
                                  reinterpret_cast<const void *>(pyimpl), (memo), &(ov)) < 0) { \
            on_error;                                                                           \
        }                                                                                       \
    } while (0)

// ---------------------------------------------------------------------------
// Declarative classes

// What a field holds and how its attribute converts.
enum PyRtFieldKind : unsigned char {
    PYRT_F_OBJECT,     // PyObject *: any object
    PYRT_F_TUPLE,      // PyObject *: exact tuple or None ("Expected tuple, got int")
    PYRT_F_LIST,       //   list
    PYRT_F_DICT,       //   dict
    PYRT_F_STR,        //   str ("Expected unicode, got int")
    PYRT_F_BYTES,      //   bytes
    PYRT_F_SET,        //   set
    PYRT_F_FROZENSET,  //   frozenset
    PYRT_F_INSTANCE,   // PyObject *: instance of *field.type or None ("Cannot convert")
    PYRT_F_BOOL,       // int: the truth value of anything
    PYRT_F_BOOL8,      // int8_t: the truth value of anything
    PYRT_F_CHAR,       // signed char by __index__
    PYRT_F_INT,        // int by __index__ ("value too large to convert to int")
    PYRT_F_INT32,      // int32_t, as PYRT_F_INT
    PYRT_F_SSIZE,      // Py_ssize_t by __index__
    PYRT_F_INT64,      // int64_t by __index__
    PYRT_F_DOUBLE,     // double by __float__
};

enum PyRtFieldFlags : unsigned {
    PYRT_F_READONLY = 1,    // attribute without a setter
    PYRT_F_PICKLED = 2,     // part of the pickled state
    PYRT_F_NOTRAVERSE = 4,  // an object field the collector does not follow
    PYRT_F_PRIVATE = 8,     // no attribute (the module gives one in tp_getset, or none)
    PYRT_F_NULLABLE = 16,   // object field that starts and clears to NULL (read as None)
    PYRT_F_TRUNCATE = 32,   // integer fields also take __int__ (floats truncate)
    PYRT_F_NODELETE = 64,   // object field whose deletion raises NotImplementedError
};

struct PyRtField {
    const char *name;    // attribute and pickled name
    unsigned char kind;  // PyRtFieldKind
    unsigned flags;      // PyRtFieldFlags
    Py_ssize_t offset;
    PyTypeObject **type;  // PYRT_F_INSTANCE: the class (bound late is fine)
    const char *doc;
};
#define PYRT_FIELD(Struct, member, kind, flags)                          \
    PyRtField {                                                          \
#member, kind, flags, offsetof(Struct, member), nullptr, nullptr \
    }
#define PYRT_FIELD_NAMED(Struct, member, name, kind, flags)           \
    PyRtField {                                                       \
        name, kind, flags, offsetof(Struct, member), nullptr, nullptr \
    }
#define PYRT_FIELD_INSTANCE(Struct, member, type_ptr, flags)                         \
    PyRtField {                                                                      \
#member, PYRT_F_INSTANCE, flags, offsetof(Struct, member), type_ptr, nullptr \
    }
#define PYRT_FIELDS_END                    \
    PyRtField {                            \
        nullptr, 0, 0, 0, nullptr, nullptr \
    }

// The per-class slot functions the runtime makes; PYRT_CLASS_SLOTS(def) names
// them for the class description `def` (a variable of static storage).
struct PyRtClassSlots {
    newfunc tp_new;
    destructor tp_dealloc;
    traverseproc tp_traverse;
    inquiry tp_clear;
};
struct PyRtClassDef;
PyObject *PyRt_InstanceNew(PyRtClassDef *def, PyTypeObject *type, PyObject *args, PyObject *kwds);
void PyRt_InstanceDealloc(PyRtClassDef *def, PyObject *self);
int PyRt_InstanceTraverse(PyRtClassDef *def, PyObject *self, visitproc visit, void *arg);
int PyRt_InstanceClear(PyRtClassDef *def, PyObject *self);
#define PYRT_CLASS_SLOTS(def)                                                                      \
    PyRtClassSlots {                                                                               \
        [](PyTypeObject *t, PyObject *a, PyObject *k) { return PyRt_InstanceNew(&def, t, a, k); }, \
            [](PyObject *o) { PyRt_InstanceDealloc(&def, o); },                                    \
            [](PyObject *o, visitproc v, void *arg) {                                              \
                return PyRt_InstanceTraverse(&def, o, v, arg);                                     \
            },                                                                                     \
            [](PyObject *o) { return PyRt_InstanceClear(&def, o); }                                \
    }

enum PyRtClassFlags : unsigned {
    PYRT_CLASS_TRASHCAN = 1,  // dealloc through the trashcan (long chains of instances)
    // A pickle naming a class not derived from this one is refused with
    // TypeError "Expected <name>, got <that class's tp_name>".
    PYRT_CLASS_PICKLE_EXPECTED = 2,
    // Instances are not tracked by the collector although they have object
    // fields: the fields hold only objects that cannot lead back to them
    // (str, bytes). A class with an instance dictionary, or whose base is
    // tracked, is tracked all the same.
    PYRT_CLASS_NO_GC = 4,
    // __reduce__ answers (reconstructor, (cls, checksum, None), state) and the
    // class gets __setstate__ (the field-by-field set): pickle then records
    // the instance before its state, so a field may lead back to it through
    // another object's constructor arguments (a tuple, or a class that is
    // rebuilt from its constructor arguments) without endless recursion.
    PYRT_CLASS_PICKLE_LATE_STATE = 8,
};

struct PyRtFreeList;

// A class, described once. Members may be left out (designated initialisers,
// in this order). Slots the module sets in the PyTypeObject itself (tp_init,
// tp_repr, tp_iter, tp_as_mapping, ... and even tp_new or tp_dealloc) are kept;
// the runtime fills only the ones left null.
struct PyRtClassDef {
    const char *name;  // the class name; tp_name is "<module>.<name>"
    Py_ssize_t size;   // sizeof the instance struct
    const char *doc;
    unsigned long tp_flags;  // Py_TPFLAGS_BASETYPE, ... (DEFAULT and GC are added)
    PyTypeObject **base;     // a native base class (may be a partner's), or null
    PyRtClassDef *base_def;  // its description when the base is made here too
    Py_ssize_t vtab_offset;  // where the table pointer is, 0 when there is none
    const void *table;       // the method table (even an empty one), or null
    const PyRtTableDesc *table_desc;
    const PyRtField *fields;  // the class's own fields (not the base's)
    PyRtFunctionDef *methods;
    Py_ssize_t dict_offset;      // instance __dict__, 0 when none
    Py_ssize_t weaklist_offset;  // weak references, 0 when none
    // Pickling: the module function of this name rebuilds an instance
    // (cls, checksum, state); __reduce__ is added unless `methods` has one.
    // The state is the pickled fields (the base's too) in name order, then a
    // non-empty __dict__.
    const char *reconstructor;
    int (*set_state)(PyObject *self, PyObject *state);  // null: field by field
    // Run by tp_new once the fields hold their defaults (Cython's __cinit__).
    int (*on_new)(PyObject *self, PyObject *args, PyObject *kwds);
    // Run by tp_dealloc before the fields are released.
    void (*on_dealloc)(PyObject *self);
    PyRtFreeList *freelist;  // exact instances are kept for reuse
    unsigned flags;          // PyRtClassFlags
    PyRtClassSlots slots;    // PYRT_CLASS_SLOTS(this definition)

    // Filled by PyRt_ReadyClass.
    PyTypeObject *type;
    struct PyRtClassState *state;
};

// Readies a static class from its description: tp_name, size, flags, doc,
// base, the made slots, attributes for the fields, methods, method table,
// pickling and the module attribute named `def->name`. A class with a
// tp_finalize of its own or of a base has it run by the made tp_dealloc
// before anything is released; an object the finalizer resurrects stays.
int PyRt_ReadyClass(PyObject *module, PyTypeObject *type, PyRtClassDef *def);

// The same field work for code that writes its own slots.
int PyRt_InitFields(const PyRtClassDef *def, PyObject *self);      // defaults (None, 0)
void PyRt_ReleaseFields(const PyRtClassDef *def, PyObject *self);  // own fields only
// Field-by-field state set of the pickled fields, as the attributes convert.
int PyRt_SetStateFields(PyRtClassDef *def, PyObject *self, PyObject *state);
// The pickled state tuple of an instance (fields, then a non-empty __dict__).
PyObject *PyRt_GetStateFields(PyRtClassDef *def, PyObject *self);
// The checksum written into pickles of the class.
unsigned long PyRt_PickleChecksum(PyRtClassDef *def);

// ---------------------------------------------------------------------------
// Errors, and interpreter shutdown

// Translates the C++ exception being handled into a Python error. Call only
// inside a catch block.
void PyRt_SetErrorFromCppException() noexcept;

// Interruptions: a KeyboardInterrupt or a SystemExit asks the program to
// stop, so it is never a callback failure whose result is dropped. Other
// exceptions outside the Exception hierarchy (GeneratorExit,
// asyncio.CancelledError) are failures like any other. A guard that logs and drops the
// failures of what it calls passes an interruption on instead (test it with
// PyRt_IsInterruption); code that cannot pass an error on clears it with
// PyRt_ClearError, never PyErr_Clear.
//
// True when `exc` (an exception class or instance; null gives false) is an
// interruption.
bool PyRt_IsInterruption(PyObject *exc);
// Clears the pending error, if any. An interruption is not lost: on the main
// thread it is raised again, traceback and all, as soon as the interpreter
// next runs Python code there (a pending call); only on other threads, and
// once the exit handlers have run, is it dropped as Python drops them there.
void PyRt_ClearError(void);
// Takes the pending error: its exception instance (new reference) carrying
// its traceback, or null when none is pending. PyRt_RaiseAgain gives it back.
PyObject *PyRt_FetchError(void);
// Sets the exception instance `exc` (stolen) pending again, with the
// traceback it carries.
void PyRt_RaiseAgain(PyObject *exc);

// True inside a catch block when the exception being handled is not a C++
// one: the forced unwind (abi::__forced_unwind) by which the interpreter ends,
// at shutdown, daemon threads that want its lock. Such an exception has no
// object, so there is nothing to bind: catching abi::__forced_unwind by
// reference binds a null reference.
inline bool PyRt_HandlingForeignException() noexcept {
    return !std::current_exception();
}

// The exception fence of a function the interpreter calls: a C++ exception
// becomes a Python error; the forced unwind passes through untouched.
#define PYRT_CPP_GUARD_BEGIN try {
#define PYRT_CPP_GUARD_END(errval)                  \
    }                                               \
    catch (...) {                                   \
        if (PyRt_HandlingForeignException()) throw; \
        PyRt_SetErrorFromCppException();            \
        return errval;                              \
    }

// PYRT_FUNC_DESCRIPTOR's call of a plain list's implementation with `nargs`
// positional arguments, at least the required ones and at most `nparams`:
// the slots of the parameters not given are null.
inline PyObject *PyRt_CallSlots(PyRtArgsImpl impl, int nparams, PyObject *self,
                                PyObject *const *args, Py_ssize_t nargs) {
    PYRT_CPP_GUARD_BEGIN
    if (nargs == nparams) return impl(self, args);
    PyObject *slots[PYRT_MAX_ARGS];
    for (int i = 0; i < nparams; ++i) slots[i] = i < nargs ? args[i] : nullptr;
    return impl(self, slots);
    PYRT_CPP_GUARD_END(nullptr)
}

// True while interpreter shutdown may be ending this thread: the exit
// handlers have run, and this thread is not the one that runs them and
// either shutdown has begun or it does not hold the interpreter lock. A
// destructor run then (by the forced unwind) leaves every object alone: one
// that releases references or calls into the interpreter in any other way
// (a method, the error indicator) tests this first, or holds its references
// in PyRtRef members.
extern bool gPyRtExiting;
bool PyRt_ThreadMayNotRunSlow() noexcept;
// Arms the test above for the calling shared object; PyRt_ModuleExecOnce
// does it, a module initialised without it calls this from its init.
int PyRt_WatchExit();
inline bool PyRt_ThreadMayNotRun() noexcept {
    return gPyRtExiting && PyRt_ThreadMayNotRunSlow();
}

// An owned reference released at scope exit (but not by the shutdown unwind
// of a thread that no longer holds the interpreter lock).
class PyRtRef {
  public:
    PyRtRef() noexcept : obj_(nullptr) {}
    explicit PyRtRef(PyObject *owned) noexcept : obj_(owned) {}
    ~PyRtRef() {
        if (obj_ && !PyRt_ThreadMayNotRun()) Py_DECREF(obj_);
    }
    PyRtRef(const PyRtRef &) = delete;
    PyRtRef &operator=(const PyRtRef &) = delete;
    PyObject *get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    // Gives up ownership.
    PyObject *release() noexcept {
        PyObject *o = obj_;
        obj_ = nullptr;
        return o;
    }
    // Takes `owned`, releasing what it held.
    void reset(PyObject *owned = nullptr) noexcept {
        PyObject *old = obj_;
        obj_ = owned;
        Py_XDECREF(old);
    }

  private:
    PyObject *obj_;
};

// TypeError "Expected %s, got %.200s" (kind, type name of got). Returns -1.
int PyRt_RaiseExpected(const char *kind, PyObject *got);
// TypeError "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)".
// Returns 1 when `o` passes (exact type, or subclass when !exact; None when
// none_allowed), else 0 with the error set.
int PyRt_ArgTypeTest(PyObject *o, PyTypeObject *type, bool none_allowed, const char *argname,
                     bool exact);
// TypeError "Cannot convert %.200s to %.200s" (type name of `o`, the class
// it should be an instance of). Returns -1.
int PyRt_RaiseCannotConvert(PyObject *o, PyTypeObject *to);
// TypeError "object of type '%.200s' has no len()". Returns -1.
int PyRt_RaiseNoLen(PyObject *o);

// True while the interpreter runs without -O (its optimisation level at run
// time, as sys.flags.optimize shows).
bool PyRt_AssertionsEnabled(void);
// AssertionError with `message` (none when null). Returns -1.
int PyRt_RaiseAssertion(const char *message);

// ---------------------------------------------------------------------------
// Conversions. Each returns 0 on success and -1 with an exception set.

// Index-only: the object's __index__; OverflowError outside the C range.
int PyRt_IndexAsSsize(PyObject *o, Py_ssize_t *out);
int PyRt_IndexAsInt64(PyObject *o, int64_t *out);
int PyRt_IndexAsInt(PyObject *o, int *out);
// Signed char -128..127, else OverflowError "value too large to convert to char".
int PyRt_IndexAsChar(PyObject *o, signed char *out);
// Unsigned char 0..255, else OverflowError "can't convert negative value to
// unsigned char" / "value too large to convert to unsigned char".
int PyRt_IndexAsUChar(PyObject *o, unsigned char *out);
// Truncating: accepts __int__ as well (floats truncate toward zero); a str is
// refused with TypeError.
int PyRt_IntAsSsize(PyObject *o, Py_ssize_t *out);
int PyRt_IntAsInt(PyObject *o, int *out);
// Truth value of any object.
int PyRt_AsTruth(PyObject *o, int *out);

// ---------------------------------------------------------------------------
// Pickling by hand (PyRtClassDef does all of this for described classes)

// A class's pickled field list: names in ascending byte order. Checksums are
// the first seven hex digits of the SHA-256, SHA-1 and MD5 digests of the names
// joined by single blanks; the SHA-256 one is the one written.
struct PyRtPickleLayout {
    const char *const *fields;
    Py_ssize_t nfields;
    // Applies a state to a new object; null means "call obj.__setstate__(state)".
    int (*set_state)(PyObject *obj, PyObject *state);
    unsigned long checksums[3];  // filled by PyRt_PickleLayoutInit
    bool ready;
    // The class whose layout set_state writes: a pickle naming any other class
    // (not derived from it) is refused. Pickles are untrusted input.
    PyTypeObject *type;
    // When set, that refusal reads "Expected <expected_name>, got <class>"
    // instead of "<class> is not a subtype of <type>".
    const char *expected_name;
};

int PyRt_PickleLayoutInit(PyRtPickleLayout *layout);
// The reconstructor body: (cls, checksum, state). `cls` must derive from
// layout->type when that is set (TypeError). A checksum other than the
// three raises pickle.PickleError "Incompatible checksums (0x%x vs (0x%x, 0x%x,
// 0x%x) = (names joined by ', '))"; the object is made by cls.__new__(cls)
// without __init__, and the state applied when it is not None.
PyObject *PyRt_Reconstruct(PyRtPickleLayout *layout, PyObject *cls, PyObject *checksum,
                           PyObject *state);
// The __reduce__ result (reconstructor, (type(self), layout->checksums[0],
// state)). Steals `state`; null `state` gives null (its error stands).
PyObject *PyRt_Reduce(PyObject *self, PyObject *reconstructor, PyRtPickleLayout *layout,
                      PyObject *state);
// The late-state form (reconstructor, (type(self), layout->checksums[0],
// None), state): the object is made empty and recorded by the pickler before
// its state is unpickled and handed to __setstate__, so objects in a cycle
// with it pickle. Steals `state`; null `state` gives null.
PyObject *PyRt_ReduceLate(PyObject *self, PyObject *reconstructor, PyRtPickleLayout *layout,
                          PyObject *state);
// Either form for a class whose checksum is fixed rather than derived from
// a layout. Steals `state`; null `state` gives null.
PyObject *PyRt_ReduceWithChecksum(PyObject *self, PyObject *reconstructor, unsigned long checksum,
                                  PyObject *state, bool late);
// Appends the instance dictionary (when the object has a non-empty one) to a
// tuple of field values. Steals `fields`; returns a new tuple.
PyObject *PyRt_StateWithDict(PyObject *self, PyObject *fields);

// ---------------------------------------------------------------------------
// The interpreter's tuple hash (xxHash lanes, as Objects/tupleobject.c on
// 64-bit builds), for objects that must hash as the tuple of their fields:
// Add each item's hash in order, then Finish with the item count.

struct PyRtTupleHash {
    static constexpr Py_uhash_t kPrime1 = 11400714785074694791ULL;
    static constexpr Py_uhash_t kPrime2 = 14029467366897019727ULL;
    static constexpr Py_uhash_t kPrime5 = 2870177450012600261ULL;
    Py_uhash_t acc = kPrime5;

    void Add(Py_hash_t lane) {
        acc += static_cast<Py_uhash_t>(lane) * kPrime2;
        acc = (acc << 31) | (acc >> 33);
        acc *= kPrime1;
    }
    Py_hash_t Finish(Py_ssize_t n) const {
        Py_uhash_t h = acc + (static_cast<Py_uhash_t>(n) ^ (kPrime5 ^ 3527539UL));
        return h == static_cast<Py_uhash_t>(-1) ? 1546275796 : static_cast<Py_hash_t>(h);
    }
};

// ---------------------------------------------------------------------------
// Free lists of exact-type instances of static classes

struct PyRtFreeList {
    PyObject **items;
    int count;
    int capacity;
};

#define PYRT_FREELIST(var, cap)        \
    static PyObject *var##_items[cap]; \
    static PyRtFreeList var = {var##_items, 0, cap}

// An instance from the list with its body (all but the object header) zeroed
// and a reference count of 1, or null (no error) when the list is empty.
// GC-tracked types must be PyObject_GC_Track()ed by the caller after filling.
PyObject *PyRt_FreeListPop(PyRtFreeList *list, PyTypeObject *type);
// From tp_dealloc after the fields are released: keeps the memory (returns 1)
// or tells the caller to free it (returns 0). GC types must be untracked.
int PyRt_FreeListPush(PyRtFreeList *list, PyObject *o);

// ---------------------------------------------------------------------------
// Recursion guard for walks over user input: one guard per level. A walk that
// goes too deep gets RecursionError (interpreter limit) or the runtime's hard
// limit, whichever comes first; callers test ok() and fail. A level is one
// step of the thread state's own depth counter (the one Py_EnterRecursiveCall
// steps), taken inline: the hard limit thus bounds Python frames and guarded
// levels together, and only a level at a limit calls into the interpreter.
#define PYRT_HARD_RECURSION_LIMIT 20000

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
#error "PyRtRecursionGuard steps the depth counter of the 3.11 thread state"
#endif

// A level that the inline test leaves to the interpreter: true when entered,
// false with RecursionError.
bool PyRt_EnterRecursionSlow(PyThreadState *tstate, const char *where) noexcept;

class PyRtRecursionGuard {
  public:
    explicit PyRtRecursionGuard(const char *where) noexcept : tstate_(PyThreadState_Get()) {
        int remaining = tstate_->recursion_remaining;
        if (remaining > 0 && tstate_->recursion_limit - remaining < PYRT_HARD_RECURSION_LIMIT)
            tstate_->recursion_remaining = remaining - 1;
        else if (!PyRt_EnterRecursionSlow(tstate_, where))
            tstate_ = nullptr;
    }
    ~PyRtRecursionGuard() {
        // A thread ended by interpreter shutdown unwinds without the lock: its
        // counters no longer matter, and the interpreter must not be touched.
        if (tstate_ && !PyRt_ThreadMayNotRun()) ++tstate_->recursion_remaining;
    }
    PyRtRecursionGuard(const PyRtRecursionGuard &) = delete;
    PyRtRecursionGuard &operator=(const PyRtRecursionGuard &) = delete;
    bool ok() const noexcept { return tstate_ != nullptr; }

  private:
    PyThreadState *tstate_;
};

// ---------------------------------------------------------------------------
// Classes whose slots are all written by hand (private helper types, and
// tests of the binding checks): PyType_Ready, the methods, the table and
// the module attribute.

int PyRt_ReadyClass(PyObject *module, PyTypeObject *type, const void *method_table,
                    PyRtFunctionDef *methods);

#endif  // TARV_PYRT_PYRT_H
