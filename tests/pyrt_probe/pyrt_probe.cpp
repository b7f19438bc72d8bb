// pyrt_probe: a test-only module that binds duvadera.utf8text the way the
// analysis modules do, and exposes the binding runtime's pieces to pytest.
//
// Setting TARV_PROBE_FAULT before importing makes the import bind something
// wrong on purpose: missing_entry, wrong_signature, smaller_size, larger_size,
// missing_vtable.
#include "duvadera/utf8text.h"

#include <structmember.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace u8 = duvadera::utf8text;

namespace {

// ---------------------------------------------------------------------------
// Binding utf8text, optionally with a planted fault

// An entry table row utf8text does not have, and one whose signature differs.
namespace fake {
PYRT_ENTRY(NoSuchEntry, int, (int))
PYRT_ENTRY(Utf8Len, Py_ssize_t, (PyObject *, Py_ssize_t, Py_ssize_t))
}  // namespace fake

// Returns 0 when the planted binding went through and -1 when it was refused, which Exec turns
// into a failed import. A name that matches no branch leaves rc at 0, so the import carries on as
// if no fault had been asked for.
int BindPlantedFault(const char *fault) {
    PyObject *module = PyRt_ImportModule("duvadera.utf8text");
    if (!module) return -1;
    int rc = 0;
    if (strcmp(fault, "missing_entry") == 0) {
        // The row table ends with a sentinel instead of a count, so PYRT_IMPORT_END has to stay
        // last when rows are added.
        const PyRtImport rows[] = {PYRT_IMPORT(fake, NoSuchEntry), PYRT_IMPORT_END};
        rc = PyRt_ImportEntries(module, rows);
    } else if (strcmp(fault, "wrong_signature") == 0) {
        const PyRtImport rows[] = {PYRT_IMPORT(fake, Utf8Len), PYRT_IMPORT_END};
        rc = PyRt_ImportEntries(module, rows);
    } else if (strcmp(fault, "smaller_size") == 0 || strcmp(fault, "larger_size") == 0) {
        // The two names differ in their first letter, which picks the sign. The fault describes
        // the real class against what is asked for: "smaller_size" asks for 8 bytes more than the
        // struct has, so a 40-byte class is requested as 48; "larger_size" requests it as 32.
        // Adding -8 to the unsigned sizeof wraps round to the right smaller value.
        Py_ssize_t delta = fault[0] == 's' ? 8 : -8;
        rc = PyRt_ImportClass(module, "_CTextPosInfo", sizeof(u8::_CTextPosInfo) + delta, nullptr,
                              nullptr)
                 ? 0
                 : -1;
    } else if (strcmp(fault, "missing_vtable") == 0) {
        // A class made without a method table.
        PyObject *collections = PyImport_ImportModule("collections");
        // A failed import of collections leaves cls null; the && below then skips the class import
        // and rc becomes -1 with the import's exception still set.
        PyObject *cls = collections ? PyObject_GetAttrString(collections, "OrderedDict") : nullptr;
        // The size asked for is the class's own tp_basicsize, read from the live type, so a size
        // mismatch cannot be the reason for a refusal here.
        rc = cls && PyRt_ImportClass(collections, "OrderedDict",
                                     reinterpret_cast<PyTypeObject *>(cls)->tp_basicsize, nullptr,
                                     nullptr)
                 ? 0
                 : -1;
        // Either pointer may be null after a failed step above, hence the X forms.
        Py_XDECREF(cls);
        Py_XDECREF(collections);
    }
    // The reference from PyRt_ImportModule is held through whichever branch ran, and the branches
    // fall through to here instead of returning early, so it is released once on success and on
    // failure.
    Py_DECREF(module);
    return rc;
}

// ---------------------------------------------------------------------------
// Calls through the typed entries and the method table of _CTextPosInfo

PyObject *py_read_textpos(PyObject *, PyObject *const *argv) {
    // The test has to come before the cast: the fields are then read straight from memory, and an
    // object of another class would give whatever lies at those offsets.
    if (!PyRt_ArgTypeTest(argv[0], u8::_CTextPosInfo_Type, false, "r", true)) return nullptr;
    auto *r = reinterpret_cast<u8::_CTextPosInfo *>(argv[0]);
    return Py_BuildValue("(LLL)", static_cast<long long>(r->lineno),
                         static_cast<long long>(r->char_col), static_cast<long long>(r->utf8_col));
}

// Calls Advance through the table pointer stored in the object itself, whereas py_copy_via_table
// goes through the table pointer the binding keeps for the class. Together they exercise both
// routes to the same methods.
PyObject *py_advance_via_table(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], u8::_CTextPosInfo_Type, false, "r", true)) return nullptr;
    auto *r = reinterpret_cast<u8::_CTextPosInfo *>(argv[0]);
    // A negative count is the error signal, so Advance must have set an exception by then; the
    // next line returns null without setting one.
    int64_t n = r->vtab->Advance(r, argv[1]);
    return n < 0 ? nullptr : PyLong_FromLongLong(n);
}

PyObject *py_copy_via_table(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], u8::_CTextPosInfo_Type, false, "r", true)) return nullptr;
    auto *r = reinterpret_cast<u8::_CTextPosInfo *>(argv[0]);
    // A null from Copy passes straight through the cast to the interpreter as a raised error; a
    // real copy is handed over as the caller's own reference.
    return reinterpret_cast<PyObject *>(u8::_CTextPosInfo_vtab->Copy(r));
}

PyObject *py_new_textpos(PyObject *, PyObject *const *argv) {
    // The record carries n, the number of leading optional arguments that were given, beside the
    // values themselves. With n at 0 the zeros in the other fields mean "not given", not a
    // position of zero.
    u8::OptTextPosInfo opt = {0, 0, 0, 0};
    int64_t *slots[3] = {&opt.lineno, &opt.char_col, &opt.utf8_col};
    // Missing arguments arrive as null, and the loop stops at the first one, so n counts an
    // unbroken run from the left. For new_textpos(5, 2) slots 0 and 1 are filled and n ends at 2,
    // while utf8_col keeps its initial zero.
    for (int i = 0; i < 3 && argv[i]; ++i) {
        if (PyRt_IndexAsInt64(argv[i], slots[i]) < 0) return nullptr;
        opt.n = i + 1;
    }
    // With no argument given the typed function gets a null record instead of one with n at 0, so
    // that form of the call is exercised as well.
    return reinterpret_cast<PyObject *>(u8::TextPosInfo(opt.n ? &opt : nullptr));
}

PyObject *py_typed_utf8len(PyObject *, PyObject *const *argv) {
    // Starts as a range over the whole text: nothing given, start 0, and an end of kLargestSize.
    // Only start can be changed from Python, which raises n to 1 and leaves the end alone.
    u8::OptRange opt = {0, 0, u8::kLargestSize};
    if (argv[1]) {
        if (PyRt_IndexAsSsize(argv[1], &opt.start) < 0) return nullptr;
        opt.n = 1;
    }
    // A result of -1 counts as a failure only when an exception is pending, so the two conditions
    // on the next line belong together.
    Py_ssize_t n = u8::Utf8Len(argv[0], &opt);
    return n == -1 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(n);
}

// The typed GetOneByte, reporting (value, error raised) so that tests can see
// that 255 is an ordinary value without an exception.
PyObject *py_typed_get_one_byte(PyObject *, PyObject *const *argv) {
    Py_ssize_t i;
    // The typed form is given exactly bytes or None, as its callers promise.
    if (!PyRt_ArgTypeTest(argv[0], &PyBytes_Type, true, "s", true) ||
        PyRt_IndexAsSsize(argv[1], &i) < 0)
        return nullptr;
    // The return type has no room for a separate error code: 255 serves both as a byte value and
    // as the failure mark. Only the PyErr_Occurred test on the next line tells b"\xff"[0] from an
    // index that failed.
    uint8_t b = u8::GetOneByte(argv[0], i);
    if (b == 255 && PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(b);
}

PyObject *py_typed_count_chars(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], &PyBytes_Type, false, "b", true)) return nullptr;
    // The counting function gets a bare pointer and a length, with nothing to keep the memory
    // alive. The caller's reference to the bytes object does that for the length of the call. The
    // PyBytes macros check nothing, so they rely on the type test above.
    return PyLong_FromSsize_t(u8::_CountCharsInUtf8Ptr(
        reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(argv[0])),
        PyBytes_GET_SIZE(argv[0])));
}

PyObject *py_typed_adjust(PyObject *, PyObject *const *argv) {
    // The typed helper on a str's own UTF-8 form, as native callers use it.
    const char *p = u8::GetUtf8Ptr(argv[0]);
    Py_ssize_t pos, diff;
    // The conversions are chained so that the first failure stops the rest and its exception is
    // the one reported. pos and diff are read only after both conversions have succeeded.
    if (!p || PyRt_IndexAsSsize(argv[1], &pos) < 0 || PyRt_IndexAsSsize(argv[2], &diff) < 0)
        return nullptr;
    // The null record asks for the length of the whole text. It is counted in UTF-8 bytes, as pos
    // is: for a text of one two-byte character end is 2, so the check below lets -1, 0, 1 and 2
    // through and refuses 3.
    Py_ssize_t end = u8::Utf8Len(argv[0], nullptr);
    if (end < 0) return nullptr;
    // The typed helper trusts its caller with the bounds.
    if (pos < -1 || pos > end) {
        PyErr_SetString(PyExc_ValueError, "pos outside the text");
        return nullptr;
    }
    // The result is an offset within the same text, and p is not released, since it points into
    // storage that belongs to the str.
    return PyLong_FromSsize_t(u8::AdjustUtf8Pos(p, pos, diff, end));
}

// ---------------------------------------------------------------------------
// Binding checks on demand

PyObject *py_bind_entry(PyObject *, PyObject *const *argv) {
    const char *modname = PyUnicode_AsUTF8(argv[0]);
    // Each conversion runs only if the one before it succeeded, so testing sig alone covers all
    // three. The pointers belong to the str arguments and stay valid while the caller holds those.
    const char *name = modname ? PyUnicode_AsUTF8(argv[1]) : nullptr;
    const char *sig = name ? PyUnicode_AsUTF8(argv[2]) : nullptr;
    if (!sig) return nullptr;
    PyObject *module = PyRt_ImportModule(modname);
    if (!module) return nullptr;
    // The row points at this local variable, and the import writes the address of the entry
    // through it. Starting from null lets the last line tell a filled slot from one left alone.
    void *slot = nullptr;
    const PyRtImport rows[] = {{name, sig, &slot}, PYRT_IMPORT_END};
    int rc = PyRt_ImportEntries(module, rows);
    // The module can be released before slot is examined, because the pointer is only compared
    // with null and never called.
    Py_DECREF(module);
    if (rc < 0) return nullptr;
    return PyBool_FromLong(slot != nullptr);
}

// Unlike py_bind_entry, this takes the module as an object and not by name, so the caller imports
// it first.
PyObject *py_bind_class(PyObject *, PyObject *const *argv) {
    const char *name = PyUnicode_AsUTF8(argv[1]);
    Py_ssize_t size;
    if (!name || PyRt_IndexAsSsize(argv[2], &size) < 0) return nullptr;
    PyTypeObject *t = PyRt_ImportClass(argv[0], name, size, nullptr, nullptr);
    // The type is treated as borrowed: the caller's reference is taken here, and a null from a
    // refused import passes through with its exception.
    return Py_XNewRef(reinterpret_cast<PyObject *>(t));
}

PyObject *py_textpos_size(PyObject *, PyObject *const *) {
    // Gives the tests the true size, from which they can derive fitting and unfitting sizes for
    // bind_class.
    return PyLong_FromSize_t(sizeof(u8::_CTextPosInfo));
}

// ---------------------------------------------------------------------------
// A subclassable class whose method-table slot honours Python overrides

struct CProbeBase;
// The last parameter of the slot says who is asking: 0 lets a Python override answer, nonzero
// insists on the native body.
struct CProbeBase_vtable {
    PyObject *(*Describe)(CProbeBase *self, PyObject *suffix, int skip_dispatch);
};
// The table pointer directly follows the object header. The dict pointer is reached by the
// interpreter through tp_dictoffset, which Exec takes from this struct, so moving the field needs
// no other change.
struct CProbeBase {
    PyObject_HEAD const CProbeBase_vtable *vtab;
    PyObject *dict;
};

// Declared ahead because the two functions refer to each other: Describe compares an override
// against py_Describe, and py_Describe calls Describe.
PyObject *py_Describe(PyObject *self, PyObject *const *argv);

// Native callers come in through the table with skip_dispatch at 0, so an override in a Python
// subclass is looked up first and runs in place of the native text. A plain method call from
// Python comes in through py_Describe, where the lookup has already happened.
PyObject *Describe(CProbeBase *self, PyObject *suffix, int skip_dispatch) {
    if (!skip_dispatch) {
        // Made on the first call and kept for the life of the process, so later lookups do not
        // build the name again.
        static PyObject *name = PyRt_InternString("Describe");
        PyObject *override;
        // Three outcomes: negative is an error, positive hands back an override that this function
        // owns, and 0 means the native body should run. The address of py_Describe lets the lookup
        // recognise the class's own method, which is not an override. The static_cast makes the
        // compiler check the function's type before the address becomes a plain pointer.
        int r = PyRt_FindOverride(
            reinterpret_cast<PyObject *>(self), name,
            reinterpret_cast<const void *>(static_cast<PyRtArgsImpl>(py_Describe)), &override);
        if (r < 0) return nullptr;
        if (r > 0) {
            // The override is released whether or not the call worked; a null result goes back to
            // the caller with the override's exception.
            PyObject *res = PyObject_CallOneArg(override, suffix);
            Py_DECREF(override);
            return res;
        }
    }
    // %S applies str() to suffix and needs a real object. For a suffix of "x" on an instance of
    // the base class the text is "native pyrt_probe.CProbeBase x"; a subclass shows its own
    // tp_name.
    return PyUnicode_FromFormat("native %s %S", Py_TYPE(self)->tp_name, suffix);
}

const CProbeBase_vtable kBaseVTable = {Describe};

PyObject *py_Describe(PyObject *self, PyObject *const *argv) {
    // Passes 1 to skip the override lookup. An override that calls super().Describe() lands here,
    // and a new lookup would find that same override and recurse without end. A missing suffix
    // arrives as null and becomes None, because the format in Describe cannot take null.
    return Describe(reinterpret_cast<CProbeBase *>(self), argv[0] ? argv[0] : Py_None, 1);
}

PyObject *ProbeBase_New(PyTypeObject *type, PyObject *, PyObject *) {
    // tp_alloc returns zeroed memory, so dict starts out null and the table pointer is all that
    // needs setting. Allocating through the type passed in gives Python subclasses their own,
    // larger size.
    CProbeBase *self = reinterpret_cast<CProbeBase *>(type->tp_alloc(type, 0));
    if (self) self->vtab = &kBaseVTable;
    return reinterpret_cast<PyObject *>(self);
}

int ProbeBase_Traverse(PyObject *o, visitproc visit, void *arg) {
    // The instance dictionary is the only object the struct holds. Visiting it lets the collector
    // find cycles such as an instance stored in its own attribute.
    Py_VISIT(reinterpret_cast<CProbeBase *>(o)->dict);
    return 0;
}

int ProbeBase_Clear(PyObject *o) {
    // Py_CLEAR sets the field to null before dropping the reference, so code that runs while the
    // dictionary dies does not meet a stale pointer. It also makes a second call, as from the
    // dealloc after a collection, harmless.
    Py_CLEAR(reinterpret_cast<CProbeBase *>(o)->dict);
    return 0;
}

// A Python subclass's own dealloc releases its type after this one returns.
void ProbeBase_Dealloc(PyObject *o) {
    // Untracking comes first: releasing the dictionary can run Python code and start a collection,
    // which must not visit an object that is being taken apart.
    PyObject_GC_UnTrack(o);
    ProbeBase_Clear(o);
    // tp_free is taken from the object's real type, which may be a subclass and not ProbeBaseType.
    Py_TYPE(o)->tp_free(o);
}

PyRtFunctionDef kBaseMethods[] = {
    PYRT_FUNC("Describe", "suffix=None", py_Describe, "Describes the object."),
    PYRT_FUNC_END,
};

// Only the name is set here. Exec fills in the other slots before readying the type, and the same
// goes for the other static types below.
PyTypeObject ProbeBaseType = {PyVarObject_HEAD_INIT(&PyType_Type, 0) "pyrt_probe.CProbeBase"};

PyObject *py_call_describe(PyObject *, PyObject *const *argv) {
    // The last flag is false here, unlike in the record checks above, so that subclasses are
    // accepted; without them there would be no override to reach.
    if (!PyRt_ArgTypeTest(argv[0], &ProbeBaseType, false, "o", false)) return nullptr;
    CProbeBase *o = reinterpret_cast<CProbeBase *>(argv[0]);
    // Passing 0 makes this the native caller's view: the slot holds the native function even for a
    // Python subclass, and the override is found inside it.
    return o->vtab->Describe(o, argv[1], 0);
}

// ---------------------------------------------------------------------------
// A picklable record: fields alpha and beta

struct CProbeRecord {
    PyObject_HEAD const void *vtab;
    PyObject *alpha;
    PyObject *beta;
};

// The order is the order of the state tuple: alpha is item 0 and beta item 1 in RecordSetState,
// Record_Init and py_record_reduce. A change here has to be made in all of them.
const char *const kRecordFields[] = {"alpha", "beta"};
int RecordSetState(PyObject *obj, PyObject *state);
// The record has no native methods to call through a table. Only the address of this constant is
// used, as the value for the vtab field.
const int kRecordVTable = 0;

PyTypeObject ProbeRecordType = {PyVarObject_HEAD_INIT(&PyType_Type, 0) "pyrt_probe.CProbeRecord"};
// The checksums start as zeros and must not be read until PyRt_PickleLayoutInit has succeeded on
// this record, which is why both readers below call it first.
PyRtPickleLayout gRecordLayout = {kRecordFields, 2,     RecordSetState,
                                  {0, 0, 0},     false, &ProbeRecordType};

int RecordSetState(PyObject *obj, PyObject *state) {
    // A longer tuple is accepted and its further items are ignored here, while anything else is
    // refused before either field has changed.
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) < 2)
        return PyRt_RaiseExpected("tuple", state);
    CProbeRecord *r = reinterpret_cast<CProbeRecord *>(obj);
    // Py_XSETREF puts the new value in place before it drops the old one, so a destructor set off
    // by the drop finds a valid field. It also accepts a field that is still null.
    Py_XSETREF(r->alpha, Py_NewRef(PyTuple_GET_ITEM(state, 0)));
    Py_XSETREF(r->beta, Py_NewRef(PyTuple_GET_ITEM(state, 1)));
    return 0;
}

PyObject *Record_New(PyTypeObject *type, PyObject *, PyObject *) {
    CProbeRecord *r = reinterpret_cast<CProbeRecord *>(type->tp_alloc(type, 0));
    if (!r) return nullptr;
    r->vtab = &kRecordVTable;
    // An object made without __init__, as happens when unpickling, still has real values in both
    // fields, which PyTuple_Pack in py_record_reduce depends on.
    r->alpha = Py_NewRef(Py_None);
    r->beta = Py_NewRef(Py_None);
    return reinterpret_cast<PyObject *>(r);
}

int Record_Init(PyObject *self, PyObject *args, PyObject *) {
    PyObject *a = Py_None, *b = Py_None;
    if (!PyArg_UnpackTuple(args, "CProbeRecord", 0, 2, &a, &b)) return -1;
    // Goes through the same setter as unpickling, so the fields are stored in one place only.
    // CProbeRecord(1) packs (1, None). a and b are borrowed from args, and the tuple takes
    // references of its own.
    PyObject *state = PyTuple_Pack(2, a, b);
    int rc = state ? RecordSetState(self, state) : -1;
    Py_XDECREF(state);
    return rc;
}

void Record_Dealloc(PyObject *o) {
    CProbeRecord *r = reinterpret_cast<CProbeRecord *>(o);
    Py_XDECREF(r->alpha);
    Py_XDECREF(r->beta);
    // There is no untracking step because this type is set up without the garbage collection flag.
    Py_TYPE(o)->tp_free(o);
}

PyObject *gModule = nullptr;  // borrowed: the module lives for the process

PyObject *py_record_reduce(PyObject *self, PyObject *const *) {
    CProbeRecord *r = reinterpret_cast<CProbeRecord *>(self);
    if (PyRt_PickleLayoutInit(&gRecordLayout) < 0) return nullptr;
    // The packed tuple is not released here, as its reference passes to PyRt_StateWithDict. What
    // comes back is the state this function owns and drops at the end.
    PyObject *state = PyRt_StateWithDict(self, PyTuple_Pack(2, r->alpha, r->beta));
    PyObject *fn = state ? PyObject_GetAttrString(gModule, "reconstruct_record") : nullptr;
    // Builds (function, (type, checksum, None), state). On loading, pickle calls
    // reconstruct_record with the three inner values and, as state is a separate third item, gives
    // that to __setstate__ afterwards. The O codes take references of their own, so fn and state
    // are still released below.
    PyObject *res = fn ? Py_BuildValue("(O(OkO)O)", fn, Py_TYPE(self), gRecordLayout.checksums[0],
                                       Py_None, state)
                       : nullptr;
    Py_XDECREF(fn);
    Py_XDECREF(state);
    return res;
}

PyObject *py_record_setstate(PyObject *self, PyObject *const *argv) {
    return RecordSetState(self, argv[0]) < 0 ? nullptr : Py_NewRef(Py_None);
}

PyObject *py_reconstruct_record(PyObject *, PyObject *const *argv) {
    return PyRt_Reconstruct(&gRecordLayout, argv[0], argv[1], argv[2]);
}

PyObject *py_record_checksums(PyObject *, PyObject *const *) {
    if (PyRt_PickleLayoutInit(&gRecordLayout) < 0) return nullptr;
    return Py_BuildValue("(kkk)", gRecordLayout.checksums[0], gRecordLayout.checksums[1],
                         gRecordLayout.checksums[2]);
}

// object.__reduce_ex__ defers to a __reduce__ that a class overrides, so copy and pickle reach
// py_record_reduce without a further method.
PyRtFunctionDef kRecordMethods[] = {
    PYRT_FUNC("__reduce__", "", py_record_reduce, nullptr),
    PYRT_FUNC("__setstate__", "state", py_record_setstate, nullptr),
    PYRT_FUNC_END,
};

PyMemberDef kRecordMembers[] = {
    {"alpha", T_OBJECT, offsetof(CProbeRecord, alpha), 0, nullptr},
    {"beta", T_OBJECT, offsetof(CProbeRecord, beta), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Argument parsing, conversions, guards

PyObject *ArgsTuple(PyObject *const *argv, int n) {
    // Turns an argument array into a tuple the tests can compare. A null entry, meaning the
    // argument was not given, becomes Ellipsis, which keeps it apart from an explicit None: {x,
    // null} gives (x, ...). PyTuple_SET_ITEM takes over a reference, so each borrowed entry gets a
    // new one.
    PyObject *t = PyTuple_New(n);
    if (!t) return nullptr;
    for (int i = 0; i < n; ++i) PyTuple_SET_ITEM(t, i, Py_NewRef(argv[i] ? argv[i] : Py_Ellipsis));
    return t;
}

PyObject *py_params(PyObject *, PyObject *const *argv) {
    // The count is the number of names in the function's signature text in kFunctions, where the
    // bare * and / take no slot. Here a, b, c and d make 4; changing the text means changing the
    // number.
    return ArgsTuple(argv, 4);
}
PyObject *py_posonly(PyObject *, PyObject *const *argv) {
    return ArgsTuple(argv, 3);
}
PyObject *py_defaults(PyObject *, PyObject *const *argv) {
    return ArgsTuple(argv, 3);
}

PyObject *py_fast(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
    // Reports the raw calling convention and not the values: fast(1, x=2) shows nargs as 1 and
    // kwnames as ('x',). A call without keywords passes null, shown as None.
    return Py_BuildValue("(OnO)", self, nargs, kwnames ? kwnames : Py_None);
}

PyObject *py_fast_parsed(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // Static, so that what PyRt_UnpackArgs stores through the pointer is kept from one call to the
    // next. It belongs to this one signature text and cannot be shared with another.
    static PyRtSignature *sig = nullptr;
    PyObject *out[2];
    if (PyRt_UnpackArgs("fast_parsed", "a, b=None", args, nargs, kwnames, out, &sig) < 0)
        return nullptr;
    return ArgsTuple(out, 2);
}

// One list of names, parsed with each count a missing argument can report.
PyObject *EchoParsed(const PyRtArgSpec &spec, PyObject *const *args, Py_ssize_t nargs,
                     PyObject *kwnames) {
    // Three slots for the three names in both specs that are passed in; a spec with more names
    // would need a larger array.
    PyObject *out[3];
    return PyRt_ParseArgs(&spec, args, nargs, kwnames, out) < 0 ? nullptr : ArgsTuple(out, 3);
}

PyObject *py_spec_first_unset(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    // The number is how many of the names are required: a and b must be given and c may be
    // missing, in agreement with the signature text in kFunctions.
    PYRT_ARGSPEC(spec, "spec_first_unset", 2, "a", "b", "c");
    return EchoParsed(spec, args, nargs, kwnames);
}

PyObject *py_spec_positional(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    PYRT_ARGSPEC_GIVEN(spec, PYRT_GIVEN_POSITIONAL, "spec_positional", 2, "a", "b", "c");
    return EchoParsed(spec, args, nargs, kwnames);
}

// The tp_init form: the call becomes an argument tuple and a keyword dict.
PyObject *py_spec_init(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PYRT_ARGSPEC(spec, "__init__", 1, "a", "b");
    // The variables with initialisers are all declared before the first goto, because C++ does not
    // allow a jump past an initialisation into its scope.
    PyObject *tuple = PyTuple_New(nargs);
    // The dictionary is made only when there are keywords, since tp_init receives null for a call
    // without them.
    PyObject *kwds = kwnames ? PyDict_New() : nullptr;
    PyObject *result = nullptr;
    PyObject *out[2];
    if (!tuple || (kwnames && !kwds)) goto done;
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple, i, Py_NewRef(args[i]));
    // In a raw call the keyword values follow the positional ones in the same array. For
    // spec_init(1, b=2) nargs is 1 and kwnames is ('b',), so the value of b is args[1 + 0].
    for (Py_ssize_t k = 0; kwnames && k < PyTuple_GET_SIZE(kwnames); ++k)
        if (PyDict_SetItem(kwds, PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) goto done;
    // The entries in out are borrowed from tuple and kwds, so the echo must be built before those
    // two are released.
    if (PyRt_ParseInitArgs(&spec, tuple, kwds, out) == 0) result = ArgsTuple(out, 2);
done:
    Py_XDECREF(tuple);
    Py_XDECREF(kwds);
    return result;
}

PyObject *py_no_args(PyObject *, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
    if (PyRt_NoArgs("no_args", nargs, kwnames) < 0) return nullptr;
    Py_RETURN_NONE;
}

// The converter is a template argument, so each one becomes a separate plain function that fits
// the method table. Widening to long long shows the value with the sign of T. v is read only after
// the converter has reported success.
template <typename T, int (*Convert)(PyObject *, T *)>
PyObject *ConvertToLong(PyObject *, PyObject *const *argv) {
    T v;
    if (Convert(argv[0], &v) < 0) return nullptr;
    return PyLong_FromLongLong(static_cast<long long>(v));
}

PyObject *py_assertions_enabled(PyObject *, PyObject *const *) {
    return PyBool_FromLong(PyRt_AssertionsEnabled());
}

// A value that is not a list counts 0 and an empty list 1. For [[], [[]]] the items give 1 and 2,
// so the result is 2 + 1 = 3.
Py_ssize_t NestingDepth(PyObject *o) {
    if (!PyList_Check(o)) return 0;
    // Entered once for each level of lists and left again by the destructor on every return. A
    // list that contains itself therefore ends in an exception and a result of -1, not in an
    // exhausted stack.
    PyRtRecursionGuard guard(" while measuring nesting");
    if (!guard.ok()) return -1;
    Py_ssize_t deepest = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
        Py_ssize_t d = NestingDepth(PyList_GET_ITEM(o, i));
        if (d < 0) return -1;
        if (d > deepest) deepest = d;
    }
    return deepest + 1;
}

PyObject *py_nesting_depth(PyObject *, PyObject *const *argv) {
    Py_ssize_t d = NestingDepth(argv[0]);
    return d < 0 ? nullptr : PyLong_FromSsize_t(d);
}

// Calls func() with a recursion guard and a PyRtRef held, as native walks
// that call back into Python do: interpreter shutdown may end the calling
// thread inside func, and the unwind then runs both destructors.
PyObject *py_call_guarded(PyObject *, PyObject *const *argv) {
    PyRtRecursionGuard guard(" while calling back");
    if (!guard.ok()) return nullptr;
    // Holds a reference of its own to func, and is declared after the guard so that it is released
    // before the guard is left.
    PyRtRef held(Py_NewRef(argv[0]));
    return PyObject_CallNoArgs(held.get());
}

// func() with its failure dropped through PyRt_ClearError: whether it failed.
PyObject *py_call_dropping_failure(PyObject *, PyObject *const *argv) {
    PyRtRef r(PyObject_CallNoArgs(argv[0]));
    if (r) Py_RETURN_FALSE;
    PyRt_ClearError();
    Py_RETURN_TRUE;
}

PyObject *py_is_interruption(PyObject *, PyObject *const *argv) {
    return PyBool_FromLong(PyRt_IsInterruption(argv[0]));
}

// Throws with no handler of its own, so what is exercised is the conversion around functions
// registered with PYRT_FUNC. The int is there because it does not derive from std::exception and
// gets past handlers for that class. An unknown kind returns None.
PyObject *py_throw(PyObject *, PyObject *const *argv) {
    const char *kind = PyUnicode_AsUTF8(argv[0]);
    if (!kind) return nullptr;
    if (strcmp(kind, "bad_alloc") == 0) throw std::bad_alloc();
    if (strcmp(kind, "runtime") == 0) throw std::runtime_error("probe failure");
    if (strcmp(kind, "int") == 0) throw 42;
    Py_RETURN_NONE;
}

// The same through the explicit guard macros, as in a slot the interpreter calls.
PyObject *GuardedThrow(bool do_throw) {
    PYRT_CPP_GUARD_BEGIN
    if (do_throw) throw std::length_error("guarded");
    Py_RETURN_NONE;
    // The argument is what the function returns after an exception was caught: null, the error
    // value for a function returning an object.
    PYRT_CPP_GUARD_END(nullptr)
}

PyObject *py_guarded_throw(PyObject *, PyObject *const *argv) {
    int t;
    return PyRt_AsTruth(argv[0], &t) < 0 ? nullptr : GuardedThrow(t);
}

// ---------------------------------------------------------------------------
// Class methods, the interpreter's argument wording, the refusal of foreign
// pickles worded as a type test, finalizers of described classes, and a
// guarded call that daemon threads can loop on while the interpreter exits

PyObject *py_class_echo(PyObject *cls, PyObject *const *argv) {
    // The first parameter is the class the method was called on, which may be a subclass. argv[0]
    // is x and argv[1] holds the extra positional arguments as one object.
    return Py_BuildValue("(OOO)", cls, argv[0], argv[1]);
}

PyRtFunctionDef kBaseClassMethods[] = {
    PYRT_FUNC_GIVEN("class_echo", "x, *rest", py_class_echo, "Echoes its class and arguments.",
                    PYRT_GIVEN_PYTHON),
    PYRT_FUNC_END,
};

PyObject *py_python_wording(PyObject *, PyObject *const *argv) {
    return ArgsTuple(argv, 3);
}

// The same list parsed from a raw call; the extra positional arguments are
// taken from the call itself.
PyObject *py_fast_python_wording(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames) {
    static PyRtSignature *sig = nullptr;
    PyObject *out[3];
    if (PyRt_UnpackArgsGiven("fast_python_wording", "a, b, *rest", PYRT_GIVEN_PYTHON, args, nargs,
                             kwnames, out, &sig) < 0)
        return nullptr;
    // The extras start after a and b. With nargs at 5 the tuple has 3 places, filled from args[2]
    // to args[4]; with 2 or fewer it is empty.
    PyObject *rest = PyTuple_New(nargs > 2 ? nargs - 2 : 0);
    if (!rest) return nullptr;
    for (Py_ssize_t i = 2; i < nargs; ++i) PyTuple_SET_ITEM(rest, i - 2, Py_NewRef(args[i]));
    // The slot for *rest is filled here by hand. ArgsTuple takes its own reference, so the local
    // one is dropped afterwards.
    out[2] = rest;
    PyObject *r = ArgsTuple(out, 3);
    Py_DECREF(rest);
    return r;
}
PyObject *py_python_exact(PyObject *, PyObject *const *argv) {
    return ArgsTuple(argv, 2);
}

// The same fields, setter and class as gRecordLayout, plus a class name at the end that changes
// how a foreign class is refused. Its checksums are separate from those of the other layout.
PyRtPickleLayout gRecordLayoutExpected = {
    kRecordFields, 2, RecordSetState, {0, 0, 0}, false, &ProbeRecordType, "CProbeRecord"};

PyObject *py_reconstruct_record_expected(PyObject *, PyObject *const *argv) {
    return PyRt_Reconstruct(&gRecordLayoutExpected, argv[0], argv[1], argv[2]);
}

// A described class with a finalizer: it logs the label, which the fields
// still hold, and keeps the object alive when the label is "keep".
struct CProbeFinal {
    PyObject_HEAD PyObject *fLabel;
};

PyObject *gFinalized = nullptr;  // labels, in finalisation order

// Finalizers can run while an exception is pending, so that exception is set aside first and put
// back last. Failures in between are cleared, because a finalizer has no way to report them.
void ProbeFinal_Finalize(PyObject *self) {
    PyObject *et, *ev, *tb;
    PyErr_Fetch(&et, &ev, &tb);
    PyObject *label = reinterpret_cast<CProbeFinal *>(self)->fLabel;
    // The label is null when the object was created without __init__, and Ellipsis is logged in
    // its place.
    if (PyList_Append(gFinalized, label ? label : Py_Ellipsis) < 0) PyErr_Clear();
    // Adding the object itself to the list gives it a new reference, which brings it back to life.
    // For "keep" the log therefore grows by two entries, the label and then the object.
    if (label && PyUnicode_Check(label) && PyUnicode_CompareWithASCIIString(label, "keep") == 0 &&
        PyList_Append(gFinalized, self) < 0)
        PyErr_Clear();
    PyErr_Restore(et, ev, tb);
}

int ProbeFinal_Init(PyObject *self, PyObject *args, PyObject *) {
    PyObject *label;
    if (!PyArg_UnpackTuple(args, "CProbeFinal", 1, 1, &label)) return -1;
    // __init__ may be called again on the same object, so the earlier label is released as the new
    // one is stored.
    Py_XSETREF(reinterpret_cast<CProbeFinal *>(self)->fLabel, Py_NewRef(label));
    return 0;
}

// No dealloc, traverse or clear function is written for this class; the table is where the runtime
// learns that fLabel is an object field.
const PyRtField kFinalFields[] = {PYRT_FIELD(CProbeFinal, fLabel, PYRT_F_OBJECT, 0),
                                  PYRT_FIELDS_END};
PyTypeObject ProbeFinalType = {PyVarObject_HEAD_INIT(&PyType_Type, 0) "pyrt_probe.CProbeFinal"};
PyRtClassDef kFinalClass = {
    .name = "CProbeFinal",
    .size = sizeof(CProbeFinal),
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .fields = kFinalFields,
    .slots = PYRT_CLASS_SLOTS(kFinalClass),
};

// A described class with an instance dictionary over a base made by hand.
struct CProbeRecordDict {
    // The base comes first, so a pointer to this struct is also a valid CProbeRecord pointer, and
    // inherited functions such as RecordSetState work on it unchanged.
    CProbeRecord base;
    PyObject *dict;
};

// The class description takes the address of a type pointer and not the type itself, so this
// variable has to exist for the life of the process.
PyTypeObject *gProbeRecordBase = &ProbeRecordType;
PyTypeObject ProbeRecordDictType = {
    PyVarObject_HEAD_INIT(&PyType_Type, 0) "pyrt_probe.CProbeRecordDict"};
// The generic getter and setter find the dictionary through tp_dictoffset, so they depend on the
// dict_offset given in kRecordDictClass.
PyGetSetDef kRecordDictGetSet[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyRtClassDef kRecordDictClass = {
    .name = "CProbeRecordDict",
    .size = sizeof(CProbeRecordDict),
    .base = &gProbeRecordBase,
    .dict_offset = offsetof(CProbeRecordDict, dict),
    .slots = PYRT_CLASS_SLOTS(kRecordDictClass),
};

// Each signature text fixes how many argument slots the function receives and in what order, and
// the functions above index them by number. PYRT_FUNC_FAST entries get the raw call instead and do
// their own parsing.
PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("read_textpos", "r", py_read_textpos, "The three fields of a record, read directly."),
    PYRT_FUNC("advance_via_table", "r, text", py_advance_via_table,
              "Advance through the method table."),
    PYRT_FUNC("copy_via_table", "r", py_copy_via_table, "Copy through the method table."),
    PYRT_FUNC("new_textpos", "lineno=None, char_col=None, utf8_col=None", py_new_textpos,
              "The typed TextPosInfo with an optional-arguments record."),
    PYRT_FUNC("typed_utf8len", "s, start=None", py_typed_utf8len, "The typed Utf8Len."),
    PYRT_FUNC("typed_get_one_byte", "s, i", py_typed_get_one_byte, "The typed GetOneByte."),
    PYRT_FUNC("typed_count_chars", "b", py_typed_count_chars, "The typed _CountCharsInUtf8Ptr."),
    PYRT_FUNC("typed_adjust", "s, pos, diff", py_typed_adjust,
              "The inline AdjustUtf8Pos on a str."),
    PYRT_FUNC("bind_entry", "module, name, signature", py_bind_entry, "Binds one typed entry."),
    PYRT_FUNC("bind_class", "module, name, size", py_bind_class, "Binds one class."),
    PYRT_FUNC("textpos_size", "", py_textpos_size, "sizeof the record layout."),
    PYRT_FUNC("call_describe", "o, suffix", py_call_describe, "Describe through the method table."),
    PYRT_FUNC("reconstruct_record", "cls, checksum, state", py_reconstruct_record,
              "Unpickles a record."),
    PYRT_FUNC("record_checksums", "", py_record_checksums, "The record layout's three checksums."),
    PYRT_FUNC("params", "a, b=2, *, c, d=4", py_params, "Echoes its arguments (... when missing)."),
    PYRT_FUNC("posonly", "a, /, b, c=None", py_posonly, "Echoes its arguments."),
    PYRT_FUNC("defaults", "a=(1, 2), b='x,y', *, c={'k': [3, 4]}", py_defaults,
              "Echoes its arguments."),
    PYRT_FUNC_FAST("fast", "*args, **kwargs", py_fast, "Shows the raw call."),
    PYRT_FUNC_FAST("fast_parsed", "a, b=None", py_fast_parsed, "Parses its raw call."),
    PYRT_FUNC_FAST("spec_first_unset", "a, b, c=None", py_spec_first_unset, "Parses its raw call."),
    PYRT_FUNC_FAST("spec_positional", "a, b, c=None", py_spec_positional, "Parses its raw call."),
    PYRT_FUNC_FAST("spec_init", "*args, **kwargs", py_spec_init, "Parses a call as tp_init does."),
    PYRT_FUNC_FAST("no_args", "", py_no_args, "Takes nothing."),
    PYRT_FUNC("to_ssize", "x", (ConvertToLong<Py_ssize_t, PyRt_IndexAsSsize>), nullptr),
    PYRT_FUNC("to_ssize_truncating", "x", (ConvertToLong<Py_ssize_t, PyRt_IntAsSsize>), nullptr),
    PYRT_FUNC("to_int", "x", (ConvertToLong<int, PyRt_IndexAsInt>), nullptr),
    PYRT_FUNC("to_int_truncating", "x", (ConvertToLong<int, PyRt_IntAsInt>), nullptr),
    PYRT_FUNC("to_char", "x", (ConvertToLong<signed char, PyRt_IndexAsChar>), nullptr),
    PYRT_FUNC("to_uchar", "x", (ConvertToLong<unsigned char, PyRt_IndexAsUChar>), nullptr),
    PYRT_FUNC("assertions_enabled", "", py_assertions_enabled, nullptr),
    PYRT_FUNC("nesting_depth", "o", py_nesting_depth, "Depth of nested lists."),
    PYRT_FUNC("throw", "kind", py_throw, "Throws a C++ exception of the kind named."),
    PYRT_FUNC("call_guarded", "func", py_call_guarded,
              "func() with a recursion guard and an owned reference held."),
    PYRT_FUNC("guarded_throw", "do_throw", py_guarded_throw, "Throws inside the guard macros."),
    PYRT_FUNC("call_dropping_failure", "func", py_call_dropping_failure,
              "func() with its failure cleared as a dropped one; whether it failed."),
    PYRT_FUNC("is_interruption", "exc", py_is_interruption, "PyRt_IsInterruption."),
    PYRT_FUNC_GIVEN("python_wording", "a, b, *rest", py_python_wording, "Echoes its arguments.",
                    PYRT_GIVEN_PYTHON),
    PYRT_FUNC_GIVEN("python_exact", "a, b=None", py_python_exact, "Echoes its arguments.",
                    PYRT_GIVEN_PYTHON),
    PYRT_FUNC_FAST("fast_python_wording", "a, b, *rest", py_fast_python_wording,
                   "Parses its raw call as python_wording does."),
    PYRT_FUNC("reconstruct_record_expected", "cls, checksum, state", py_reconstruct_record_expected,
              "Unpickles a record; a foreign class is refused as a type test."),
    PYRT_FUNC_END,
};

// Runs once the module object exists; returning -1 at any step makes the import fail with the
// exception that step set. The slots of each type are filled before its PyRt_ReadyClass call,
// since readying is what turns them into attributes and inherits the empty ones.
int Exec(PyObject *m) {
    gModule = m;
    ProbeBaseType.tp_basicsize = sizeof(CProbeBase);
    // The garbage collection flag goes with the traverse and clear slots below and with the
    // untracking in the dealloc. Py_TPFLAGS_BASETYPE is what allows the Python subclasses that
    // override Describe.
    ProbeBaseType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    ProbeBaseType.tp_new = ProbeBase_New;
    ProbeBaseType.tp_dealloc = ProbeBase_Dealloc;
    ProbeBaseType.tp_traverse = ProbeBase_Traverse;
    ProbeBaseType.tp_clear = ProbeBase_Clear;
    ProbeBaseType.tp_dictoffset = offsetof(CProbeBase, dict);
    if (PyRt_ReadyClass(m, &ProbeBaseType, &kBaseVTable, kBaseMethods) < 0 ||
        PyRt_AddClassMethods(&ProbeBaseType, kBaseClassMethods) < 0)
        return -1;
    // The list is made before CProbeFinal is ready, because its finalizer appends without checking
    // for null. PyModule_AddObjectRef takes a reference of its own, so gFinalized stays valid even
    // if the module attribute is replaced.
    gFinalized = PyList_New(0);
    if (!gFinalized || PyModule_AddObjectRef(m, "finalized", gFinalized) < 0) return -1;
    ProbeFinalType.tp_init = ProbeFinal_Init;
    ProbeFinalType.tp_finalize = ProbeFinal_Finalize;
    if (PyRt_ReadyClass(m, &ProbeFinalType, &kFinalClass) < 0) return -1;

    ProbeRecordType.tp_basicsize = sizeof(CProbeRecord);
    ProbeRecordType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    ProbeRecordType.tp_new = Record_New;
    ProbeRecordType.tp_init = Record_Init;
    ProbeRecordType.tp_dealloc = Record_Dealloc;
    ProbeRecordType.tp_members = kRecordMembers;
    // Plain records have no instance dictionary; CProbeRecordDict adds one on top of this type.
    ProbeRecordType.tp_dictoffset = 0;
    if (PyRt_ReadyClass(m, &ProbeRecordType, &kRecordVTable, kRecordMethods) < 0) return -1;
    ProbeRecordDictType.tp_getset = kRecordDictGetSet;
    // Has to follow the readying of ProbeRecordType, which it names as its base.
    if (PyRt_ReadyClass(m, &ProbeRecordDictType, &kRecordDictClass) < 0) return -1;

    static const PyRtModuleImport kPartners[] = {u8::kBinding, PYRT_BINDING_END};
    // The real binding comes before the planted fault and has to succeed by itself, so a failure
    // from the next step is due to the fault alone. It also provides the type and table pointers
    // that the functions above use.
    if (PyRt_BindModules(kPartners) < 0) return -1;
    const char *fault = getenv("TARV_PROBE_FAULT");
    // An unset variable and an empty one are treated alike, and nothing is planted.
    if (fault && *fault && BindPlantedFault(fault) < 0) return -1;
    if (u8::Utf8Text_AddHelperFunctions(m) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(pyrt_probe, "pyrt_probe", "Test-only client of the binding runtime.", Exec)
