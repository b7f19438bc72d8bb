// pyrt: the binding runtime shared by the analysis and base extension modules.
//
// Every analysis and base module is a CPython 3.11 extension written on the C
// API. Modules read each other's instance fields directly, call each other's
// methods through method tables and call each other's typed entries, so they
// bind one another by name at import and check what they bind. This header is
// the whole public interface of that runtime; link the static library `pyrt`
// (tarv_py_module does it for you).
//
// How a module uses it
// --------------------
// 1. Declare the module with PYRT_MODULE; its exec function runs once per
//    process (a second initialisation is refused with ImportError):
//
//        static int foo_exec(PyObject *m);
//        PYRT_MODULE(foo, "duvadera.foo", "Docstring.", foo_exec)
//
// 2. In the exec function, in this order:
//    a. publish the typed entries (PyRt_ExportEntries) and ready the classes
//       with their method tables (PyRt_ReadyClass);
//    b. then import and bind the modules it uses (PyRt_ImportModule,
//       PyRt_ImportEntries, PyRt_ImportClass, or the module's own helper such
//       as Utf8Text_Import() from duvadera/utf8text.h);
//    c. then add the Python-visible functions (PyRt_AddFunctions) and ready
//       classes whose bases come from the imported modules.
//    Because (a) happens before (b), modules that bind each other import in
//    either order: the second one finds the first half-initialised in
//    sys.modules with its entries and classes already published.
//
// 3. Typed entries. The interface header of the exporting module declares each
//    entry once with PYRT_ENTRY; this gives a function-pointer variable (one
//    per importing shared object) and its signature text:
//
//        namespace foo {
//        PYRT_ENTRY(Twice, Py_ssize_t, (PyObject *, Py_ssize_t))
//        }
//
//    The exporting module publishes its implementation:
//
//        static const PyRtExport kExports[] = {
//            PYRT_EXPORT(foo, Twice, TwiceImpl), {nullptr, nullptr, nullptr}};
//        if (PyRt_ExportEntries(m, kExports) < 0) return -1;
//
//    and an importer binds it (checks presence and signature text):
//
//        static const PyRtImport kImports[] = {
//            PYRT_IMPORT(foo, Twice), {nullptr, nullptr, nullptr}};
//        PyObject *mod = PyRt_ImportModule("duvadera.foo");
//        if (!mod || PyRt_ImportEntries(mod, kImports) < 0) ...
//        ... foo::Twice(obj, 3) ...
//
// 4. Classes and method tables. An instance begins with PyObject_HEAD and a
//    pointer to its method table, then its fields; the interface header shows
//    this layout and the table struct (a derived table begins with its base's
//    table as first member). tp_new stores the table pointer. Python-visible
//    methods are PyRtFunctionDef rows given to PyRt_ReadyClass. A table slot of
//    a class that Python code may subclass calls PyRt_FindOverride first so that
//    a Python override wins; instances of non-heap types skip that test at the
//    cost of one flag test:
//
//        static PyObject *Foo_Bar(CFoo *self, PyObject *x, int skip_dispatch) {
//            if (!skip_dispatch) {
//                static PyObject *name = PyRt_InternString("Bar");
//                PyObject *ov;
//                int r = PyRt_FindOverride((PyObject *)self, name,
//                                          (const void *)py_Foo_Bar, &ov);
//                if (r < 0) return nullptr;
//                if (r > 0) { PyObject *res = PyObject_CallOneArg(ov, x);
//                             Py_DECREF(ov); return res; }
//            }
//            ... the native body ...
//        }
//        // The Python-visible method calls the slot with skip_dispatch = 1.
//
//    The tp_dealloc of a static class ends with Py_TYPE(o)->tp_free(o) and does
//    not release the type: for instances of Python subclasses the
//    interpreter's own dealloc does that after the base's returns.
//
//    Slots the interpreter finds on the type (tp_new, tp_init, tp_repr,
//    tp_richcompare, ...) are set in the PyTypeObject as usual; methods it
//    looks up by name (__reduce__, __setstate__, __copy__, ...) can be rows of
//    PyRtFunctionDef. Importers bind a class with PyRt_ImportClass, giving the
//    sizeof of the layout their header shows.
//
// 5. Python-visible functions are rows of PyRtFunctionDef whose `params` is a
//    Python parameter list ("s, start=0, end=9223372036854775807"). The runtime
//    parses positional and keyword arguments against it (TypeError texts as
//    listed at PyRt_UnpackArgs) and calls the implementation
//    with one slot per parameter, NULL for an optional one not given:
//
//        static PyObject *py_Twice(PyObject *self, PyObject *const *argv) {
//            Py_ssize_t n;
//            if (PyRt_IndexAsSsize(argv[1], &n) < 0) return nullptr;
//            ...
//        }
//        static PyRtFunctionDef kFuncs[] = {
//            PYRT_FUNC("Twice", "s, n", py_Twice, "Doc."), PYRT_FUNC_END};
//
//    Implementations the interpreter calls directly (tp_init, METH_FASTCALL
//    methods of hot paths) and PYRT_FUNC_FAST rows parse with the same texts
//    through PyRt_ParseArgs / PyRt_ParseInitArgs / PyRt_NoArgs and a
//    PYRT_ARGSPEC.
//
//    Function objects have __name__, __qualname__, __module__, __doc__,
//    __defaults__, __kwdefaults__ and a __code__ listing the parameters, so
//    inspect.signature() works. As class attributes they bind like methods.
//
// 6. Pickling: a class keeps a PyRtPickleLayout (sorted field names, its
//    set_state and its own type); its __reduce__ returns
//    (reconstructor, (type(self), layout.checksums[0], None or state), ...)
//    with the state from PyRt_StateWithDict, and a module function
//    reconstructor(cls, checksum, state) returns PyRt_Reconstruct(...).
//
// Rules: no C++ exception may leave a function the interpreter calls; wrap C++
// code that can throw in PYRT_CPP_GUARD_BEGIN / PYRT_CPP_GUARD_END(errval).
// Every recursive walk over user-controlled data holds a PyRtRecursionGuard per
// level. Checks that are assertions follow PyRt_AssertionsEnabled() (the
// interpreter's -O flag at run time), never NDEBUG.
#ifndef TARV_PYRT_PYRT_H
#define TARV_PYRT_PYRT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Module definition and one-time initialisation

// Runs `exec` for module `m` unless a module of that definition was already
// initialised in this process (ImportError then). C++ exceptions are turned
// into Python errors.
int PyRt_ModuleExecOnce(PyObject *m, bool *done, int (*exec)(PyObject *m));

#define PYRT_MODULE(leaf, fullname, doc, exec_fn)                                     \
    static int leaf##_pyrt_exec(PyObject *m) {                                        \
        static bool done = false;                                                     \
        return PyRt_ModuleExecOnce(m, &done, exec_fn);                                \
    }                                                                                 \
    static PyModuleDef_Slot leaf##_pyrt_slots[] = {                                   \
        {Py_mod_exec, reinterpret_cast<void *>(leaf##_pyrt_exec)}, {0, nullptr}};     \
    static PyModuleDef leaf##_pyrt_def = {PyModuleDef_HEAD_INIT, fullname, doc, 0,    \
                                          nullptr, leaf##_pyrt_slots, nullptr,        \
                                          nullptr, nullptr};                          \
    PyMODINIT_FUNC PyInit_##leaf(void) { return PyModuleDef_Init(&leaf##_pyrt_def); }

// Imports a module by its dotted name and returns it (new reference). During a
// cycle of imports this returns the half-initialised module from sys.modules.
PyObject *PyRt_ImportModule(const char *name);

// A str made once and kept for the life of the process (borrowed).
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
#define PYRT_ENTRY(name, ret, params)                        \
    using name##_fn = ret params;                            \
    inline name##_fn *name = nullptr;                        \
    inline constexpr const char name##_sig[] = #ret " " #params;

// Declares an exported variable of type `type`; `name` points at it once bound.
#define PYRT_VARIABLE(name, type)            \
    inline type *name = nullptr;             \
    inline constexpr const char name##_sig[] = #type;

#define PYRT_EXPORT(ns, name, impl)                                   \
    PyRtExport {                                                      \
        #name, ns::name##_sig,                                        \
            reinterpret_cast<void *>(static_cast<ns::name##_fn *>(impl)) \
    }
#define PYRT_EXPORT_VARIABLE(ns, name, var) \
    PyRtExport { #name, ns::name##_sig, static_cast<void *>(var) }
#define PYRT_IMPORT(ns, name) \
    PyRtImport { #name, ns::name##_sig, reinterpret_cast<void **>(&ns::name) }
#define PYRT_EXPORT_END PyRtExport{nullptr, nullptr, nullptr}
#define PYRT_IMPORT_END PyRtImport{nullptr, nullptr, nullptr}

// Adds entries (terminated by a row with a null name) to the module's table,
// creating the table on first use.
int PyRt_ExportEntries(PyObject *module, const PyRtExport *entries);

// Binds every row: fails with ImportError naming module and entry when the
// entry is missing or carries another signature text. On failure no slot is
// changed.
int PyRt_ImportEntries(PyObject *module, const PyRtImport *entries);

// ---------------------------------------------------------------------------
// Classes and method tables

// The type-dict key under which a class carries its method table (capsule).
#define PYRT_METHOD_TABLE_NAME "__methodtable__"

struct PyRtFunctionDef;

// Readies a static type: PyType_Ready, the Python-visible methods (may be
// null), the method table (may be null for a class without one) and the module
// attribute named after the last part of tp_name.
int PyRt_ReadyClass(PyObject *module, PyTypeObject *type, const void *method_table,
                    PyRtFunctionDef *methods);
int PyRt_SetMethodTable(PyTypeObject *type, const void *method_table);
// The class's own method table, or null (no error set) when it has none.
const void *PyRt_GetMethodTable(PyTypeObject *type);

// Binds class `name` of `module`: it must be a type whose instance size is at
// least `size` (larger only warns with RuntimeWarning) and that carries a
// method table (else RuntimeError "invalid vtable found for imported type").
// Returns a borrowed reference (the module keeps the class alive) and stores
// the table in *method_table when that is not null.
PyTypeObject *PyRt_ImportClass(PyObject *module, const char *name, Py_ssize_t size,
                               const void **method_table);

// Python-override test for a method-table slot. Returns 0 when the native
// slot should run, 1 with a new reference to the bound override in
// *override_out, -1 on error. `impl` is the implementation of the class's own
// Python-visible method of that name (the value given in its PyRtFunctionDef).
int PyRt_FindOverride(PyObject *self, PyObject *name, const void *impl,
                      PyObject **override_out);

// ---------------------------------------------------------------------------
// Function objects

// Python-visible functions: implementation kinds.
enum PyRtCallKind {
    // impl(self, argv): argv holds one slot per parameter, NULL when not given.
    PYRT_ARGS = 0,
    // impl(self, args, nargs, kwnames): the interpreter's vectorcall form; the
    // parameter text serves introspection only.
    PYRT_FASTCALL = 1,
};

typedef PyObject *(*PyRtArgsImpl)(PyObject *self, PyObject *const *argv);
typedef PyObject *(*PyRtFastImpl)(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *kwnames);

struct PyRtSignature;

struct PyRtFunctionDef {
    const char *name;
    const char *params;  // Python parameter list; "/" and "*" markers allowed
    const void *impl;
    int kind;            // PyRtCallKind
    const char *doc;
    PyRtSignature *sig;  // filled by the runtime
};

#define PYRT_FUNC(name, params, impl, doc) \
    PyRtFunctionDef { name, params, reinterpret_cast<const void *>(static_cast<PyRtArgsImpl>(impl)), PYRT_ARGS, doc, nullptr }
#define PYRT_FUNC_FAST(name, params, impl, doc) \
    PyRtFunctionDef { name, params, reinterpret_cast<const void *>(static_cast<PyRtFastImpl>(impl)), PYRT_FASTCALL, doc, nullptr }
#define PYRT_FUNC_END PyRtFunctionDef{nullptr, nullptr, nullptr, 0, nullptr, nullptr}

// Argument parsing for PYRT_FASTCALL implementations that want it: fills
// out[i] (one slot per parameter of `params`, NULL when not given) exactly as
// PYRT_ARGS functions get them. `cache` points to a static null pointer that
// keeps the parsed parameter list. Returns 0, or -1 with TypeError:
// "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
// "%s() got an unexpected keyword argument '%U'",
// "%s() got multiple values for keyword argument '%U'",
// "%.200s() keywords must be strings", "%s() needs keyword-only argument %s".
int PyRt_UnpackArgs(const char *fname, const char *params, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames, PyObject **out, PyRtSignature **cache);

// The same parser over a fixed list of names, for implementations the
// interpreter calls directly (METH_FASTCALL methods of hot paths, tp_init)
// and fast-call rows that parse their own arguments. Every parameter is
// positional-or-keyword; the first `nrequired` have no default. Errors have
// the texts listed at PyRt_UnpackArgs; the "(%zd given)" of a required
// parameter left unset is chosen per function, as modules word it
// differently:
enum PyRtGivenCount {
    // the position, counted from 0, of the first required parameter left
    // unset (what PYRT_ARGS functions and PyRt_UnpackArgs report);
    PYRT_GIVEN_FIRST_UNSET = 0,
    // the number of positional arguments given.
    PYRT_GIVEN_POSITIONAL = 1,
};

// Parameters of a spec that PyRt_ParseArgs copies through its own buffer.
#define PYRT_MAX_SPEC_ARGS 16

struct PyRtArgSpec {
    const char *fname;
    const char *const *names;  // nparams names (null when there are none)
    int nparams;
    int nrequired;
    int given;                 // PyRtGivenCount
    // A static null pointer that keeps the parsed list (may be null when
    // nparams is 0). Specs that differ only in `fname` may share it; it
    // belongs to one list of names and nrequired.
    PyRtSignature **cache;
};

// Declares `static const PyRtArgSpec var` (and its cache) over a static array
// of names, or over the names given in place:
//     PYRT_ARGSPEC(spec, "get", 1, "key", "default", "move_to_first");
//     PyObject *a[3];
//     if (PyRt_ParseArgs(&spec, args, nargs, kwnames, a) < 0) return nullptr;
#define PYRT_ARGSPEC_OF(var, given, fname, names, nrequired)                                  \
    static PyRtSignature *var##_cache = nullptr;                                              \
    static const PyRtArgSpec var = {fname, names,                                             \
                                    static_cast<int>(sizeof(names) / sizeof((names)[0])),     \
                                    nrequired, given, &var##_cache}
#define PYRT_ARGSPEC_GIVEN(var, given, fname, nrequired, ...)          \
    static const char *const var##_names[] = {__VA_ARGS__};            \
    PYRT_ARGSPEC_OF(var, given, fname, var##_names, nrequired)
#define PYRT_ARGSPEC(var, fname, nrequired, ...) \
    PYRT_ARGSPEC_GIVEN(var, PYRT_GIVEN_FIRST_UNSET, fname, nrequired, __VA_ARGS__)

// Fills out[0..nparams) from a vectorcall (keyword values after the
// positional ones, their names in `kwnames`), NULL for parameters not given.
// Returns 0, or -1 with TypeError.
int PyRt_ParseArgsSlow(const PyRtArgSpec *spec, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames, PyObject **out);
inline int PyRt_ParseArgs(const PyRtArgSpec *spec, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames, PyObject **out) {
    if (!kwnames && nargs >= spec->nrequired && nargs <= spec->nparams) {
        for (int i = 0; i < spec->nparams; ++i) out[i] = i < nargs ? args[i] : nullptr;
        return 0;
    }
    // The slow path fills a buffer of its own: `out` whose address never
    // leaves the caller stays in registers on the fast path.
    PyObject *slots[PYRT_MAX_SPEC_ARGS];
    if (spec->nparams > PYRT_MAX_SPEC_ARGS) return PyRt_ParseArgsSlow(spec, args, nargs, kwnames, out);
    if (PyRt_ParseArgsSlow(spec, args, nargs, kwnames, slots) < 0) return -1;
    for (int i = 0; i < spec->nparams; ++i) out[i] = slots[i];
    return 0;
}
// The same for tp_init: an argument tuple and a keyword dict (may be null).
int PyRt_ParseInitArgs(const PyRtArgSpec *spec, PyObject *args, PyObject *kwds, PyObject **out);

// The check of a fast-call function without parameters (out of line when it
// fails or has keyword names to look at).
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
// Sets module attribute `alias` to the same object as attribute `name`.
int PyRt_AliasAttribute(PyObject *module, const char *alias, const char *name);

// The type of the function objects (one per shared object).
extern PyTypeObject PyRtFunction_Type;

// ---------------------------------------------------------------------------
// Errors

// Translates the C++ exception being handled into a Python error. Call only
// inside a catch block.
void PyRt_SetErrorFromCppException() noexcept;

#define PYRT_CPP_GUARD_BEGIN try {
#define PYRT_CPP_GUARD_END(errval)          \
    }                                       \
    catch (...) {                           \
        PyRt_SetErrorFromCppException();    \
        return errval;                      \
    }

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
// Pickling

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
    // (not derived from it) is refused. Pickles are untrusted input, so give
    // it whenever set_state is given.
    PyTypeObject *type;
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
// Appends the instance dictionary (when the object has a non-empty one) to a
// tuple of field values. Steals `fields`; returns a new tuple.
PyObject *PyRt_StateWithDict(PyObject *self, PyObject *fields);

// ---------------------------------------------------------------------------
// Free lists of exact-type instances of static classes

struct PyRtFreeList {
    PyObject **items;
    int count;
    int capacity;
};

#define PYRT_FREELIST(var, cap)              \
    static PyObject *var##_items[cap];       \
    static PyRtFreeList var = {var##_items, 0, cap}

// An instance from the list with its body (all but the object header) zeroed
// and a reference count of 1, or null (no error) when the list is empty or
// `type` is not the list's exact type (checked by the caller's tp_new).
// GC-tracked types must be PyObject_GC_Track()ed by the caller after filling.
PyObject *PyRt_FreeListPop(PyRtFreeList *list, PyTypeObject *type);
// From tp_dealloc after the fields are released: keeps the memory (returns 1)
// or tells the caller to free it (returns 0). GC types must be untracked.
int PyRt_FreeListPush(PyRtFreeList *list, PyObject *o);

// ---------------------------------------------------------------------------
// Recursion guard for walks over user input: one guard per level. A walk that
// goes too deep gets RecursionError (interpreter limit) or the runtime's hard
// limit, whichever comes first; callers test ok() and fail.
#define PYRT_HARD_RECURSION_LIMIT 20000

class PyRtRecursionGuard {
  public:
    explicit PyRtRecursionGuard(const char *where) noexcept;
    ~PyRtRecursionGuard();
    PyRtRecursionGuard(const PyRtRecursionGuard &) = delete;
    PyRtRecursionGuard &operator=(const PyRtRecursionGuard &) = delete;
    bool ok() const noexcept { return entered_; }

  private:
    bool entered_;
};

#endif  // TARV_PYRT_PYRT_H
