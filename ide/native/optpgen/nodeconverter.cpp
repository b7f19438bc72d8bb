// NodeConverter, the converter base class, and ParseError.
#include "internal.h"

namespace duvadera::optpgen {

// Grammar numbers (tokens below 256, symbols from 256) as shared ints, so
// that the base converter's tuples allocate no int.
static constexpr int kNumberCacheSize = 1024;
// Zero at load, and each entry owns one reference once InitNumberCache has filled it.
static PyObject *gNumbers[kNumberCacheSize];

// Entries already filled are skipped, so a second call makes nothing twice and a call after a
// failure resumes at the first gap. Returns -1 with the exception from the int's allocation still
// set.
int InitNumberCache() {
    for (int i = 0; i < kNumberCacheSize; ++i) {
        if (gNumbers[i]) continue;
        gNumbers[i] = PyLong_FromLong(i);  // kept for the process
        if (!gNumbers[i]) return -1;
    }
    return 0;
}

// The caller owns the result in both cases. A number outside 0 to 1023, or one whose entry is
// still empty, gets an int from Python instead: 1023 comes from the cache, 1024 does not.
PyObject *NumberObject(int n) {
    if (n >= 0 && n < kNumberCacheSize && gNumbers[n]) return Py_NewRef(gNumbers[n]);
    return PyLong_FromLong(n);
}

static inline bool MayBeTracked(PyObject *o) {
    return PyObject_IS_GC(o) && PyObject_GC_IsTracked(o);
}

// Returns a new tuple, or null with an exception set. `value`, `context` and `children` must be
// non-null, with Py_None for an absent one, because Py_NewRef dereferences them.
PyObject *RawNode(int type, PyObject *value, PyObject *context, PyObject *children) {
    PyObject *number = NumberObject(type);
    if (!number) return nullptr;
    PyObject *t = PyTuple_New(4);
    if (!t) {
        Py_DECREF(number);
        return nullptr;
    }
    // PyTuple_SET_ITEM steals a reference: `number` is already owned here and moves in, while the
    // three borrowed arguments each need a new one.
    PyTuple_SET_ITEM(t, 0, number);
    PyTuple_SET_ITEM(t, 1, Py_NewRef(value));
    PyTuple_SET_ITEM(t, 2, Py_NewRef(context));
    PyTuple_SET_ITEM(t, 3, Py_NewRef(children));
    // A token's tuple holds no container: the collector need not follow it.
    if (children == Py_None && !MayBeTracked(value) && !MayBeTracked(context))
        PyObject_GC_UnTrack(t);
    return t;
}

// Slot 0. A Python subclass's `convert` method wins; the base answers the
// raw tuple.
static PyObject *NodeConverter_convert(NodeConverter *self, PyObject *engine_arg, int type,
                                       PyObject *value, PyObject *context, PyObject *children) {
    PyObject *ov;
    // The lookup comes before the base answer, and a lookup that fails returns null with its
    // exception rather than falling back to the raw tuple.
    PYRT_FIND_OVERRIDE(ov, self, "convert", PYRT_HIDDEN_SLOT, return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(OiOOO)", engine_arg, type, value, context, children);
    return RawNode(type, value, context, children);
}

static const NodeConverter_Table kNodeConverterTable = {NodeConverter_convert};

PyTypeObject NodeConverter_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
PyRtClassDef kNodeConverterClass = {
    .name = "NodeConverter",
    .size = sizeof(NodeConverter),
    .doc =
        "NodeConverter()\n\nBase class of the parser's converters. The parser calls its\n"
        "convert(arg, type, value, context, children) for every token and completed\n"
        "nonterminal; the base answers (type, value, context, children). A subclass\n"
        "overrides it by defining convert.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(NodeConverter, vtab),
    .table = &kNodeConverterTable,
    .table_desc = &NodeConverter_Table_desc,
    .reconstructor = "_ReconstructNodeConverter",
    .slots = PYRT_CLASS_SLOTS(kNodeConverterClass),
};

// ---------------------------------------------------------------------------
// ParseError(msg, type, value, context): an Exception whose args are the four
// values, so that the exception's own reduction pickles it.

struct ParseErrorObject {
    // Must stay the first member: the interpreter's exception code and the casts below treat one
    // pointer as both structs.
    PyBaseExceptionObject base;
    PyObject *msg;
    PyObject *type;
    PyObject *value;
    PyObject *context;
};

static int ParseError_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "ParseError", 4, "msg", "type", "value", "context");
    PyObject *a[4];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    // Built before any field changes, so a failure here leaves the object as it was.
    PyObject *all = PyTuple_Pack(4, a[0], a[1], a[2], a[3]);
    if (!all) return -1;
    auto *e = reinterpret_cast<ParseErrorObject *>(self);
    // Replaces the args set at construction, which hold positional arguments only; a call by
    // keyword would otherwise leave them incomplete. Py_XSETREF stores the new value before
    // releasing the old, so __init__ may run again on the same object.
    Py_XSETREF(e->base.args, all);
    Py_XSETREF(e->msg, Py_NewRef(a[0]));
    Py_XSETREF(e->type, Py_NewRef(a[1]));
    Py_XSETREF(e->value, Py_NewRef(a[2]));
    Py_XSETREF(e->context, Py_NewRef(a[3]));
    return 0;
}

// The message is shown with str and the rest with repr, for example "bad input: type=1, value='x',
// context=None".
static PyObject *ParseError_Str(PyObject *self) {
    auto *e = reinterpret_cast<ParseErrorObject *>(self);
    return PyUnicode_FromFormat("%S: type=%R, value=%R, context=%R", e->msg, e->type, e->value,
                                e->context);
}

// The class definition below stores this pointer's address, so it must be filled before ParseError
// is readied.
static PyTypeObject *gExceptionBase;

static const PyRtField kParseErrorFields[] = {
    PYRT_FIELD(ParseErrorObject, msg, PYRT_F_OBJECT, 0),
    PYRT_FIELD(ParseErrorObject, type, PYRT_F_OBJECT, 0),
    PYRT_FIELD(ParseErrorObject, value, PYRT_F_OBJECT, 0),
    PYRT_FIELD(ParseErrorObject, context, PYRT_F_OBJECT, 0), PYRT_FIELDS_END};

PyTypeObject ParseError_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};

PyRtClassDef kParseErrorClass = {
    .name = "ParseError",
    .size = sizeof(ParseErrorObject),
    .doc = "ParseError(msg, type, value, context)\n\nA token the grammar cannot take.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &gExceptionBase,
    .fields = kParseErrorFields,
    .slots = PYRT_CLASS_SLOTS(kParseErrorClass),
};

void RaiseParseError(const char *msg, PyObject *type, PyObject *value, PyObject *context) {
    // Calling the type runs ParseError_Init, which sets fields and args together. Null arguments
    // become None, since the "O" format needs a real object.
    PyObject *e = PyObject_CallFunction(reinterpret_cast<PyObject *>(&ParseError_TypeObj), "sOOO",
                                        msg, type ? type : Py_None, value ? value : Py_None,
                                        context ? context : Py_None);
    // The exception that stopped the construction stays set, so the caller still has an error to
    // report.
    if (!e) return;
    PyErr_SetObject(reinterpret_cast<PyObject *>(&ParseError_TypeObj), e);
    // PyErr_SetObject took its own reference, so this one is dropped.
    Py_DECREF(e);
}

int ReadyConverterAndError(PyObject *m) {
    if (InitNumberCache() < 0 ||
        PyRt_ReadyClass(m, &NodeConverter_TypeObj, &kNodeConverterClass) < 0)
        return -1;
    // Published only after the class is readied, for code that reaches it through the header's
    // pointers.
    NodeConverter_Type = &NodeConverter_TypeObj;
    NodeConverter_vtab = &kNodeConverterTable;
    gExceptionBase = reinterpret_cast<PyTypeObject *>(PyExc_Exception);
    // Python derives a type's __init__ and __str__ from these slots while readying it, so both are
    // set before the call below.
    ParseError_TypeObj.tp_init = ParseError_Init;
    ParseError_TypeObj.tp_str = ParseError_Str;
    return PyRt_ReadyClass(m, &ParseError_TypeObj, &kParseErrorClass);
}

}  // namespace duvadera::optpgen
