// CScopeRecordKey: the immutable identity of a scope record. Construction
// interns the three texts, so equality can compare the five fields by
// identity and keys stay cheap dictionary keys.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// Turns five arguments into a key object that hashes and compares quickly. Python's constructor,
// the ScopeRecordKey function and the C++ NewKey all end in the _Init slot of the object's method
// table, which checks, interns and stores the fields. From then on Python sees the fields as
// read-only, and hashing, comparison, repr and pickling just read them. ReadyKeyClass must run
// before a key is made, because it hangs these functions on the type.
PyTypeObject CScopeRecordKey_TypeObj;

static CScopeRecordKey *AsKey(PyObject *o) {
    return reinterpret_cast<CScopeRecordKey *>(o);
}

// The checks that run while assertions are enabled: 1 passes, 0 fails, -1 error.
static int KeyArgsPass(PyObject *for_loc, PyObject *for_scope, PyObject *scan_name,
                       PyObject *scanned_loc, PyObject *scanned_scope) {
    // ModuleGlobal hands out borrowed references, so these two are not wrapped in PyRtRef, unlike
    // the attributes fetched from them below.
    PyObject *location = ModuleGlobal(PYRT_NAME("location"));
    PyObject *pyutils = location ? ModuleGlobal(PYRT_NAME("pyutils")) : nullptr;
    if (!pyutils) return -1;
    PyRtRef loc_cls(PyObject_GetAttr(location, PYRT_NAME("CResourceLocation")));
    PyRtRef is_str(loc_cls ? PyObject_GetAttr(pyutils, PYRT_NAME("isbasestring")) : nullptr);
    // A failed lookup of loc_cls leaves is_str null as well, so this one test covers both.
    if (!is_str) return -1;
    auto is_loc = [&](PyObject *o) { return PyObject_IsInstance(o, loc_cls.get()); };
    auto is_text = [&](PyObject *o) -> int {
        PyRtRef r(PyObject_CallOneArg(is_str.get(), o));
        return r ? PyObject_IsTrue(r.get()) : -1;
    };
    // Each later test runs only while ok is still 1, so the first 0 or -1 is carried unchanged to
    // the return. None is let through for scan_name, scanned_loc and scanned_scope, but not for
    // for_scope.
    int ok = is_loc(for_loc);
    if (ok == 1) ok = is_text(for_scope);
    if (ok == 1 && scan_name != Py_None) ok = is_text(scan_name);
    if (ok == 1 && scanned_loc != Py_None) ok = is_loc(scanned_loc);
    if (ok == 1 && scanned_scope != Py_None) ok = is_text(scanned_scope);
    // Tells scan names from scope names by their first character: a scan name has to start with a
    // colon and a scope name must not. A scan_name of None has nothing to test and is skipped.
    for (PyObject *text : {scan_name, for_scope}) {
        if (ok != 1) break;
        if (text == scan_name && text == Py_None) continue;
        PyRtRef s(u8::AsStr(text, nullptr));
        if (!s) return -1;
        if (!PyUnicode_Check(s.get())) return 0;
        // Direction -1 asks for a match at the start of the text: ":a" gives 1, while "a:b" gives
        // 0 because its colon comes later.
        Py_ssize_t starts = PyUnicode_Tailmatch(s.get(), PYRT_NAME(":"), 0, PY_SSIZE_T_MAX, -1);
        if (starts < 0) return -1;
        ok = text == scan_name ? starts == 1 : starts == 0;
    }
    return ok;
}

// AsStr then Intern; None stays None only where `none_ok`.
static PyObject *InternText(PyObject *o, bool none_ok) {
    // Returns a new reference here too, so the caller can own the result in the same way whichever
    // path was taken.
    if (o == Py_None && none_ok) return Py_NewRef(Py_None);
    PyRtRef s(u8::AsStr(o, nullptr));
    if (!s) return nullptr;
    // The exact check turns away subclasses of str. A None that comes out of AsStr is not refused
    // here but goes on to Intern.
    if (s.get() != Py_None && !PyUnicode_CheckExact(s.get())) {
        PyRt_RaiseExpected("unicode", s.get());
        return nullptr;
    }
    return u8::Intern(s.get());
}

// Interns the three texts before the first store, so a failure on the way leaves the fields as
// they were. The two locations are stored as given, without interning; since KeysIdentical
// compares them by pointer, callers must pass the same location object for the same file if their
// keys are to match.
static int Key_Init(CScopeRecordKey *self, PyObject *for_loc, PyObject *for_scope,
                    PyObject *scan_name, PyObject *scanned_loc, PyObject *scanned_scope) {
    if (PyRt_AssertionsEnabled()) {
        int ok = KeyArgsPass(for_loc, for_scope, scan_name, scanned_loc, scanned_scope);
        if (ok < 0) return -1;
        if (!ok) return PyRt_RaiseAssertion(nullptr);
    }
    PyRtRef scope(InternText(for_scope, false));
    if (!scope) return -1;
    PyRtRef scanned(InternText(scanned_scope, true));
    if (!scanned) return -1;
    PyRtRef scan(InternText(scan_name, true));
    if (!scan) return -1;
    StoreRef(&self->for_loc, for_loc);
    StoreRef(&self->for_scope, scope.get());
    StoreRef(&self->scan_name, scan.get());
    StoreRef(&self->scanned_loc, scanned_loc);
    StoreRef(&self->scanned_scope, scanned.get());
    // Zero means "not worked out yet". The reset matters when __init__ is called again on a key
    // that has already been hashed.
    self->_fHash = 0;
    return 0;
}

static const CScopeRecordKey_Table kKeyTable = {Key_Init};

static int CheckUnicodeOrNone(PyObject *o) {
    if (o == Py_None || PyUnicode_CheckExact(o)) return 0;
    return PyRt_RaiseExpected("unicode", o);
}

// Slots 1, 2 and 4 are the texts and must be exactly str or None. Slots 0 and 3 are the locations,
// whose type is tested only by KeyArgsPass, while assertions are enabled.
static int Key_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 5, "for_loc", "for_scope", "scan_name", "scanned_loc",
                 "scanned_scope");
    PyObject *a[5];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    if (CheckUnicodeOrNone(a[1]) < 0 || CheckUnicodeOrNone(a[2]) < 0 ||
        CheckUnicodeOrNone(a[4]) < 0)
        return -1;
    return AsKey(o)->vtab->_Init(AsKey(o), a[0], a[1], a[2], a[3], a[4]);
}

// Calls tp_new and the _Init slot directly, which skips the argument parsing and text checks of
// Key_tp_init. If _Init fails, `o` drops the unfinished key.
PyObject *NewKey(PyObject *for_loc, PyObject *for_scope, PyObject *scan_name, PyObject *scanned_loc,
                 PyObject *scanned_scope) {
    PyTypeObject *tp = &CScopeRecordKey_TypeObj;
    PyRtRef args(PyTuple_New(0));
    PyRtRef o(args ? tp->tp_new(tp, args.get(), nullptr) : nullptr);
    if (!o) return nullptr;
    if (AsKey(o.get())->vtab->_Init(AsKey(o.get()), for_loc, for_scope, scan_name, scanned_loc,
                                    scanned_scope) < 0)
        return nullptr;
    return o.release();
}

static PyObject *py_ScopeRecordKey(PyObject *, PyObject *const *argv) {
    static const char *const kNames[] = {"for_loc", "for_scope", "scan_name", "scanned_loc",
                                         "scanned_scope"};
    // These are the positions of the text arguments; None passes here, and _Init decides where it
    // is acceptable.
    for (int i : {1, 2, 4})
        if (!PyRt_ArgTypeTest(argv[i], &PyUnicode_Type, true, kNames[i], true)) return nullptr;
    return NewKey(argv[0], argv[1], argv[2], argv[3], argv[4]);
}

static PyObject *Key_repr(PyObject *o) {
    CScopeRecordKey *k = AsKey(o);
    PyObject *fields[] = {k->for_loc, k->for_scope, k->scan_name, k->scanned_loc, k->scanned_scope};
    PyRtRef reprs(PyTuple_New(5));
    if (!reprs) return nullptr;
    for (int i = 0; i < 5; ++i) {
        // A field may still be null if the key was created without being initialised; it is shown
        // as None.
        PyObject *r = PyObject_Repr(fields[i] ? fields[i] : Py_None);
        if (!r) return nullptr;
        // The tuple takes over the reference to r, so an early return in a later pass frees the
        // earlier texts with it.
        PyTuple_SET_ITEM(reprs.get(), i, r);
    }
    return PyUnicode_FromFormat("CScopeRecordKey(%U, %U, %U, %U, %U)",
                                PyTuple_GET_ITEM(reprs.get(), 0), PyTuple_GET_ITEM(reprs.get(), 1),
                                PyTuple_GET_ITEM(reprs.get(), 2), PyTuple_GET_ITEM(reprs.get(), 3),
                                PyTuple_GET_ITEM(reprs.get(), 4));
}

// The hash of the tuple of the five fields, computed as the interpreter
// hashes tuples, without building one. Keys are hashed by every set and
// dictionary of the record cache, and each hash of a location runs Python
// code, so the hash is kept once worked out (a result of 0 is worked out
// again each time).
static Py_hash_t Key_hash(PyObject *o) {
    CScopeRecordKey *k = AsKey(o);
    if (k->_fHash) return k->_fHash;
    Py_hash_t lanes[5];
    int i = 0;
    // The order of the fields counts, because a tuple's hash depends on position. It must stay the
    // order of the constructor.
    for (PyObject *item :
         {k->for_loc, k->for_scope, k->scan_name, k->scanned_loc, k->scanned_scope}) {
        lanes[i] = PyObject_Hash(item ? item : Py_None);
        // Python reserves -1 for a failed hash. Returning here leaves _fHash untouched, so the
        // next call tries again.
        if (lanes[i++] == -1) return -1;
    }
    Py_hash_t h = TupleHashLanes(lanes, 5);
    k->_fHash = h;
    return h;
}

// Pointer comparison is enough for the texts because _Init interned them. Two equal but distinct
// location objects make the keys differ.
static bool KeysIdentical(CScopeRecordKey *a, CScopeRecordKey *b) {
    return a == b || (a->for_loc == b->for_loc && a->for_scope == b->for_scope &&
                      a->scan_name == b->scan_name && a->scanned_loc == b->scanned_loc &&
                      a->scanned_scope == b->scanned_scope);
}

static PyObject *Key_richcompare(PyObject *a, PyObject *b, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    // The tests run left to right, so the casts happen only once both objects are known to be
    // keys. Comparing with another kind of object gives plain inequality, not NotImplemented.
    bool eq = IsKey(a) && IsKey(b) && KeysIdentical(AsKey(a), AsKey(b));
    return PyBool_FromLong(op == Py_EQ ? eq : !eq);
}

// Unpickling calls ScopeRecordKey again instead of restoring the fields directly, so the texts are
// interned in the loading process, which KeysIdentical depends on.
static PyObject *py_key_reduce(PyObject *self, PyObject *const *) {
    CScopeRecordKey *k = AsKey(self);
    PyObject *fn = ModuleGlobal(PYRT_NAME("ScopeRecordKey"));
    if (!fn) return nullptr;
    return Py_BuildValue("(O(OOOOO))", fn, k->for_loc, k->for_scope, k->scan_name, k->scanned_loc,
                         k->scanned_scope);
}

// Read-only, because a field changed after the first hash would no longer agree with _fHash, and
// the key would be lost in the dictionaries that hold it.
static const PyRtField kKeyFields[] = {
    PYRT_FIELD(CScopeRecordKey, for_loc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordKey, for_scope, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordKey, scan_name, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordKey, scanned_loc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordKey, scanned_scope, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END,
};

static PyRtFunctionDef kKeyMethods[] = {
    PYRT_FUNC("__reduce__", "", py_key_reduce, "Pickles the key by its five fields."),
    PYRT_FUNC_END,
};

PyRtFunctionDef kKeyFunctions[] = {
    PYRT_FUNC("ScopeRecordKey", "for_loc, for_scope, scan_name, scanned_loc, scanned_scope",
              py_ScopeRecordKey, "Create a CScopeRecordKey a bit faster than the ususal __init__"),
    PYRT_FUNC_END,
};

static PyRtClassDef kKeyClass = {
    .name = "CScopeRecordKey",
    .size = sizeof(CScopeRecordKey),
    .doc =
        "CScopeRecordKey(for_loc, for_scope, scan_name, scanned_loc, scanned_scope)\n--\n\n"
        "Identity of a scope record: the scope it describes and the scan that produced it.",
    .vtab_offset = offsetof(CScopeRecordKey, vtab),
    .table = &kKeyTable,
    .table_desc = &CScopeRecordKey_Table_desc,
    .fields = kKeyFields,
    .methods = kKeyMethods,
    .slots = PYRT_CLASS_SLOTS(kKeyClass),
};

int ReadyKeyClass(PyObject *m) {
    PyTypeObject *tp = &CScopeRecordKey_TypeObj;
    // The slots are filled before the type is readied, since Python derives wrappers such as
    // __repr__ from them at that point. Hash and comparison belong together: keys that compare
    // equal must hash equal.
    tp->tp_init = Key_tp_init;
    tp->tp_repr = Key_repr;
    tp->tp_hash = Key_hash;
    tp->tp_richcompare = Key_richcompare;
    return PyRt_ReadyClass(m, tp, &kKeyClass);
}

}  // namespace duvadera::scoperecord::impl
