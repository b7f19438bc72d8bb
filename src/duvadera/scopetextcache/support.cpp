// duvadera.scopetextcache: calls by module attribute, statement members and
// GetFullNameForScopeDef.
#include "duvadera/scopetextcache/internal.h"

namespace duvadera::scopetextcache::impl {

// ---------------------------------------------------------------------------
// Calls by module attribute

namespace {

// One function of a partner module, looked up on the module at each call.
struct LateBound {
    // Null stands for this module itself, which InitLateBound gets as its argument.
    const char *module;
    const char *name;
    PyObject *module_obj;  // the module (kept)
    // Taken from the module once, so that a lookup is a single dict access instead of a full
    // attribute fetch.
    PyObject *dict;        // its namespace (kept)
    // Compared by identity with the current attribute. Any other object there, even one that
    // behaves the same, turns the native path off.
    PyObject *original;    // what the attribute held at import (kept)
    PyObject *name_obj;
};

// The values index gLate, so their order must follow its rows: kLeafHasIndex is 4 and names the
// fifth row. A new entry has to be added at the same place in both.
enum { kIsScopeStart, kIsWhitespace, kFindIndex, kIndexForLineno, kLeafHasIndex, kOwnFullName };
LateBound gLate[] = {
    {"duvadera.logicalstmt", "IsScopeStartLogical", nullptr, nullptr, nullptr, nullptr},
    {"duvadera.logicalstmt", "IsWhitespaceLogical", nullptr, nullptr, nullptr, nullptr},
    {"duvadera._quickops", "FindIndexOfLogical", nullptr, nullptr, nullptr, nullptr},
    {"duvadera._quickops", "IndexForLineno", nullptr, nullptr, nullptr, nullptr},
    {"duvadera.symboldata", "LeafScopeNameHasIndex", nullptr, nullptr, nullptr, nullptr},
    {nullptr, "GetFullNameForScopeDef", nullptr, nullptr, nullptr, nullptr},
};

// The current attribute (new reference) and whether it is the original.
PyObject *Lookup(LateBound &f, bool *original) {
    PyObject *fn = PyDict_GetItemWithError(f.dict, f.name_obj);
    if (fn) {
        *original = fn == f.original;
        // The dict lookup gives a borrowed reference. The caller needs its own, because the
        // function may replace the module attribute while it runs.
        return Py_NewRef(fn);
    }
    if (PyErr_Occurred()) return nullptr;
    *original = false;
    return PyObject_GetAttr(f.module_obj, f.name_obj);  // module __getattr__, or the error
}

// A null b means a call with one argument, so b cannot be used to pass an optional value that
// might be null.
PyObject *Call(PyObject *fn, PyObject *a, PyObject *b = nullptr) {
    PyObject *args[2] = {a, b};
    return PyObject_Vectorcall(fn, args, b ? 2 : 1, nullptr);
}

// Takes over the reference to r and turns null into -1, which lets the result of Call be passed in
// directly without a test in between.
int Truth(PyObject *r) {
    if (!r) return -1;
    int t = PyObject_IsTrue(r);
    Py_DECREF(r);
    return t;
}

// fType equals one of two type strings (the partner's own test).
int TypeIsOneOf(PyObject *logical, PyObject *first, PyObject *second) {
    PyRtRef t(StmtType(logical));
    if (!t) return -1;
    int eq = Eq(t.get(), first);
    // The second comparison is made only after a clear mismatch; a match or an error from the
    // first is returned as it is.
    if (eq == 0) eq = Eq(t.get(), second);
    return eq;
}

// The shared body of the two type tests. With the imported function still in place the type is
// compared here; a replacement is called and the truth of its result is used, so both ways give 1,
// 0 or -1.
int TypeTest(LateBound &f, PyObject *logical, PyObject *first, PyObject *second) {
    bool original;
    PyRtRef fn(Lookup(f, &original));
    if (!fn) return -1;
    if (original) return TypeIsOneOf(logical, first, second);
    return Truth(Call(fn.get(), logical));
}

// Index of the statement covering `line` (first of those starting on it),
// else of the first starting after it, else the length. Reads exact
// statements only; -2 (no error) when it meets anything else.
Py_ssize_t NativeBisect(PyObject *list, long long line) {
    // The answer lies in lo..hi, with hi one past the end, so an empty list gives 0. The bisection
    // needs the list ordered by first line. Nothing in the loop runs Python code, which is why
    // borrowed items are enough.
    Py_ssize_t lo = 0, hi = PyList_GET_SIZE(list);
    while (lo < hi) {
        Py_ssize_t mid = lo + (hi - lo) / 2;
        PyObject *s = PyList_GET_ITEM(list, mid);
        if (!IsExactStmt(s)) return -2;
        ls::CLogicalStmt *st = AsStmt(s);
        if (st->fFirstLine + static_cast<long long>(st->fLineCount) - 1 < line &&
            st->fFirstLine < line)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Consumes r. The error value is the caller's choice because the two users differ: -1 is an error
// for IndexForLineno but means absent for FindIndexOfLogical, which passes -2.
Py_ssize_t AsIndexResult(PyObject *r, Py_ssize_t err) {
    if (!r) return err;
    Py_ssize_t v;
    int rc = PyRt_IndexAsSsize(r, &v);
    Py_DECREF(r);
    return rc < 0 ? err : v;
}

}  // namespace

// Has to run after the module's functions were added, since the last row reads
// GetFullNameForScopeDef from the module being initialised. The module's exec function calls it as
// its final step.
int InitLateBound(PyObject *own_module) {
    for (LateBound &f : gLate) {
        PyObject *mod = f.module ? PyImport_ImportModule(f.module) : Py_NewRef(own_module);
        if (!mod) return -1;
        Py_XSETREF(f.module_obj, mod);
        // PyModule_GetDict returns a borrowed reference, so one is added to keep the namespace for
        // later lookups.
        Py_XSETREF(f.dict, Py_NewRef(PyModule_GetDict(mod)));
        f.name_obj = PyRt_InternString(f.name);
        if (!f.name_obj) return -1;
        PyObject *fn = PyObject_GetAttr(mod, f.name_obj);
        if (!fn) return -1;
        Py_XSETREF(f.original, fn);
    }
    return 0;
}

int IsScopeStart(PyObject *logical) {
    return TypeTest(gLate[kIsScopeStart], logical, *ls::kClassDef, *ls::kFunctionDef);
}

int IsWhitespace(PyObject *logical) {
    return TypeTest(gLate[kIsWhitespace], logical, *ls::kComment, *ls::kBlankLine);
}

// Must succeed before Is is called. The choice made here holds until the next Start, so a function
// replaced in the middle of a pass is not noticed by that pass.
int WhitespaceTest::Start() {
    fn.reset(Lookup(gLate[kIsWhitespace], &original));
    return fn ? 0 : -1;
}

int WhitespaceTest::Is(PyObject *logical) {
    if (original) return TypeIsOneOf(logical, *ls::kComment, *ls::kBlankLine);
    return Truth(Call(fn.get(), logical));
}

int LeafHasIndex(PyObject *scope_name) {
    bool original;
    PyRtRef fn(Lookup(gLate[kLeafHasIndex], &original));
    if (!fn) return -1;
    if (original && PyUnicode_Check(scope_name)) {
        // A plain name part (nothing to nest or split) has an index exactly
        // when it holds a bar; anything else goes to the partner.
        Py_ssize_t n = PyUnicode_GET_LENGTH(scope_name);
        int kind = PyUnicode_KIND(scope_name);
        const void *data = PyUnicode_DATA(scope_name);
        bool bar = false, plain = true;
        // Stops at the first character that is not plain. `f|1` is read to the end and gives 1, an
        // empty name gives 0, and `a.b` stops at the dot and is left to the call below.
        for (Py_ssize_t i = 0; i < n && plain; ++i) {
            Py_UCS4 c = PyUnicode_READ(kind, data, i);
            if (c == '|')
                bar = true;
            else if (c == '.' || c == '[' || c == '(' || c == '{' || c == '\'' || c == '"' ||
                     c == ']' || c == ')' || c == '}' || c == '\\')
                plain = false;
        }
        if (plain) return bar;
    }
    return Truth(Call(fn.get(), scope_name));
}

Py_ssize_t IndexForLineno(PyObject *logical_list, PyObject *lineno) {
    bool original;
    PyRtRef fn(Lookup(gLate[kIndexForLineno], &original));
    if (!fn) return -1;
    // The native path needs an exact list and an exact int; subclasses could override how they are
    // read, so they go to the partner function.
    if (original && PyList_CheckExact(logical_list) && PyLong_CheckExact(lineno)) {
        int overflow;
        long long line = PyLong_AsLongLongAndOverflow(lineno, &overflow);
        // A line number too large for long long sets overflow, and -1 may be a real value, so an
        // error is recognised only together with a pending exception.
        if (!overflow && !(line == -1 && PyErr_Occurred())) {
            Py_ssize_t r = NativeBisect(logical_list, line);
            if (r >= 0) return r;
        }
        // Clears what the failed conversion may have left, because the fallback call must not
        // start with an exception set.
        PyRt_ClearError();
    }
    return AsIndexResult(Call(fn.get(), logical_list, lineno), -1);
}

Py_ssize_t FindIndexOfLogical(PyObject *logical_list, PyObject *logical) {
    bool original;
    PyRtRef fn(Lookup(gLate[kFindIndex], &original));
    if (!fn) return -2;
    if (original && IsExactStmt(logical) && PyList_CheckExact(logical_list)) {
        Py_ssize_t line = AsStmt(logical)->fFirstLine;
        Py_ssize_t i = NativeBisect(logical_list, line);
        if (i >= 0) {
            for (Py_ssize_t n = PyList_GET_SIZE(logical_list); i < n; ++i) {
                PyObject *item = PyList_GET_ITEM(logical_list, i);
                if (item == logical) return i;
                if (!IsExactStmt(item)) break;  // the partner decides
                // Past the statements that start on this line, an ordered list cannot hold the one
                // sought, so it is absent.
                if (AsStmt(item)->fFirstLine != line) return -1;
            }
            // Tells the two ways out of the loop apart: at the end of the list the statement is
            // absent, while a break leaves i inside it and the partner function is called.
            if (i >= PyList_GET_SIZE(logical_list)) return -1;
        }
    }
    return AsIndexResult(Call(fn.get(), logical_list, logical), -2);
}

PyObject *FullNameForScopeDef(PyObject *logical) {
    bool original;
    PyRtRef fn(Lookup(gLate[kOwnFullName], &original));
    if (!fn) return nullptr;
    if (original) return GetFullNameForScopeDefImpl(logical);
    return Call(fn.get(), logical);
}

// ---------------------------------------------------------------------------
// Statement members

static PyObject *Attr(PyObject *s, PyObject *name) {
    // A null name means that making the name string failed, and its exception is left to travel
    // on.
    return name ? PyObject_GetAttr(s, name) : nullptr;
}

// A new reference is returned even on the direct path, because a later setter may replace the
// field while the caller still uses the old name.
PyObject *StmtScopeName(PyObject *s) {
    if (IsExactStmt(s)) return Py_NewRef(AsStmt(s)->fScopeName);
    return Attr(s, PYRT_NAME("fScopeName"));
}

PyObject *StmtLocalScopeName(PyObject *s) {
    if (IsExactStmt(s)) return Py_NewRef(AsStmt(s)->fLocalScopeName);
    return Attr(s, PYRT_NAME("fLocalScopeName"));
}

PyObject *StmtType(PyObject *s) {
    if (IsExactStmt(s)) return Py_NewRef(AsStmt(s)->fType);
    return Attr(s, PYRT_NAME("fType"));
}

int StmtIndent(PyObject *s, Py_ssize_t *out) {
    if (IsExactStmt(s)) {
        *out = AsStmt(s)->fIndentLevel;
        return 0;
    }
    // Other objects may keep any index-like value here; one that cannot be converted gives -1 with
    // the exception set.
    PyRtRef v(Attr(s, PYRT_NAME("fIndentLevel")));
    return v ? PyRt_IndexAsSsize(v.get(), out) : -1;
}

static int CallSetter(PyObject *s, PyObject *method, PyObject *name) {
    if (!method) return -1;
    PyObject *args[2] = {s, name};
    // The count of 2 includes the statement itself, which is passed as the first argument. The
    // offset flag lets the callee change that slot of args for a moment, which is fine for a local
    // array.
    PyObject *r =
        PyObject_VectorcallMethod(method, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

int StmtSetScopeName(PyObject *s, PyObject *name) {
    if (IsExactStmt(s)) {
        // Keeps the statement alive through the slot call, even if code run by it removes the
        // statement from its list.
        PyRtRef hold(Py_NewRef(s));
        return ls::CLogicalStmt_vtab->SetScopeName(AsStmt(s), name);
    }
    return CallSetter(s, PYRT_NAME("SetScopeName"), name);
}

int StmtSetLocalScopeName(PyObject *s, PyObject *name) {
    if (IsExactStmt(s)) {
        PyRtRef hold(Py_NewRef(s));
        return ls::CLogicalStmt_vtab->SetLocalScopeName(AsStmt(s), name);
    }
    return CallSetter(s, PYRT_NAME("SetLocalScopeName"), name);
}

// ---------------------------------------------------------------------------
// Small helpers

int InitWithLogicalList(PyObject *self, PyObject *args, PyObject *kwds, PyObject **list_field) {
    PYRT_ARGSPEC(spec, "__init__", 1, "logical_list");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyRtRef base_init(PyObject_GetAttr(reinterpret_cast<PyObject *>(td::CDisposable_Type),
                                       PYRT_NAME("__init__")));
    PyRtRef r(base_init ? PyObject_CallOneArg(base_init.get(), self) : nullptr);
    if (!r) return -1;
    // The check comes after the base constructor, so a wrong argument raises with the base part
    // already initialised and the field unchanged. A list subclass is refused.
    if (a[0] != Py_None && !PyList_CheckExact(a[0])) return PyRt_RaiseExpected("list", a[0]);
    // Py_SETREF stores the new list before it releases the old object, and it needs the field to
    // hold an object already, not null.
    Py_SETREF(*list_field, Py_NewRef(a[0]));
    return 0;
}

Py_ssize_t ListLen(PyObject *list) {
    // For a list subclass the stored size is used and an overridden __len__ is not called.
    if (PyList_Check(list)) return PyList_GET_SIZE(list);
    return PyObject_Size(list);  // None: "object of type 'NoneType' has no len()"
}

PyObject *ListItem(PyObject *list, Py_ssize_t i) {
    if (!PyList_Check(list)) {
        if (list == Py_None) {
            PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
            return nullptr;
        }
        return PySequence_GetItem(list, i);
    }
    // A negative index is an error for a list; it does not count from the end as in Python.
    if (i < 0 || i >= PyList_GET_SIZE(list)) {
        RaiseIndex("list");
        return nullptr;
    }
    return Py_NewRef(PyList_GET_ITEM(list, i));
}

// Returns -1 so that an int function can raise and return in one statement; functions returning a
// pointer must return null themselves.
int RaiseIndex(const char *what) {
    PyErr_Format(PyExc_IndexError, "%s index out of range", what);
    return -1;
}

int RaiseNoAttr(PyObject *o, const char *attr) {
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '%.50s'",
                 Py_TYPE(o)->tp_name, attr);
    return -1;
}

PyObject *SplitBareName(PyObject *name, Py_ssize_t *index) {
    *index = -2;
    PyRtRef t(sd::SplitScopeNameFromSuffixes(name));
    if (!t) return nullptr;
    // Only the first two items are read. The check protects the unchecked tuple macros below.
    if (!PyTuple_Check(t.get()) || PyTuple_GET_SIZE(t.get()) < 2) {
        PyErr_SetString(PyExc_TypeError, "SplitScopeNameFromSuffixes gave no triple");
        return nullptr;
    }
    // The conversion writes straight to the caller's variable, so -2 is put back on failure to
    // keep the promised error value.
    if (PyRt_IndexAsSsize(PyTuple_GET_ITEM(t.get(), 1), index) < 0) {
        *index = -2;
        return nullptr;
    }
    // The tuple is released on return, so its item needs a reference of its own.
    return Py_NewRef(PyTuple_GET_ITEM(t.get(), 0));
}

PyObject *AppendIndex(PyObject *bare, Py_ssize_t index) {
    PyRtRef i(PyLong_FromSsize_t(index));
    return i ? sd::AppendScopeSuffixes(bare, i.get(), Py_None) : nullptr;
}

// ---------------------------------------------------------------------------
// GetFullNameForScopeDef

PyObject *GetFullNameForScopeDefImpl(PyObject *logical) {
    // None stands for the module, so callers can ask for the scope of no definition at all.
    if (logical == Py_None) return Py_NewRef(ModuleScopeName());
    // Checks that the statement opens a scope and already has its containing scope named. Both
    // reads are for the assertion only, and the names are fetched again below because this block
    // may be skipped.
    if (PyRt_AssertionsEnabled()) {
        int start = IsScopeStart(logical);
        if (start < 0) return nullptr;
        PyRtRef scope(start ? StmtScopeName(logical) : nullptr);
        if (start && !scope) return nullptr;
        if (!start || scope.get() == Py_None) return PyRt_RaiseAssertion(nullptr), nullptr;
    }
    PyRtRef scope(StmtScopeName(logical));
    PyRtRef local(scope ? StmtLocalScopeName(logical) : nullptr);
    if (!local) return nullptr;
    if (local.get() != Py_None) return sd::JoinTwoScopeNames(scope.get(), local.get());
    // A definition without a local name has no full name to build. With assertions off the name of
    // its containing scope is returned instead.
    if (PyRt_AssertionsEnabled()) return PyRt_RaiseAssertion(nullptr), nullptr;
    return scope.release();
}

static PyObject *py_GetFullNameForScopeDef(PyObject *, PyObject *const *argv) {
    return GetFullNameForScopeDefImpl(argv[0]);
}

PyRtFunctionDef kModuleFunctions[] = {
    PYRT_FUNC("GetFullNameForScopeDef", "logical", py_GetFullNameForScopeDef,
              "The full scope name a class or function definition statement starts."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::scopetextcache::impl
