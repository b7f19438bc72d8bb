// optpgen_probe: a test-only module that binds duvadera.optpgen as the
// analysis modules do (the interface header and OPTPGEN_BINDING), derives
// native converters from NodeConverter and drives a Parser through its table.
#include "optpgen/optpgen.h"

namespace {

using namespace duvadera::optpgen;

// Declared ahead of its definition because the slot list below names CCounting in a parameter.
struct CCounting;
#define CCOUNTING_SLOTS(X) X(Count, Py_ssize_t, (CCounting * self))
// The inherited slots come first and Count follows them, so code that knows only
// NodeConverter_Table can call convert through this table.
PYRT_METHOD_TABLE_EXTENDS(CCounting_Table, NodeConverter_Table, CCOUNTING_SLOTS)

struct CCounting {
    // Must stay the first member: the casts between NodeConverter and CCounting, and the vtab
    // offset in the class definition, rely on both starting at the same address.
    NodeConverter base;
    // Counts only conversions that reach the native code below; one answered by a Python override
    // returns before the increment.
    Py_ssize_t fCalls;
};

// Slot 0 replaced: counts, then answers what the base answers.
PyObject *Counting_convert(NodeConverter *self, PyObject *arg, int type, PyObject *value,
                           PyObject *context, PyObject *children) {
    PyObject *ov;
    // A Python subclass may define its own convert, which then answers instead. The last macro
    // argument is what runs when the lookup itself fails.
    PYRT_FIND_OVERRIDE(ov, self, "convert", PYRT_HIDDEN_SLOT, return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(OiOOO)", arg, type, value, context, children);
    ++reinterpret_cast<CCounting *>(self)->fCalls;
    // Calls through the base class's own table. Going through self->vtab would land in this
    // function again and never end.
    return NodeConverter_vtab->convert(self, arg, type, value, context, children);
}

Py_ssize_t Counting_Count(CCounting *self) {
    return self->fCalls;
}

// The inner braces fill the inherited part of the table, the outer entry the added Count slot.
const CCounting_Table kCountingTable = {{Counting_convert}, Counting_Count};

const PyRtField kCountingFields[] = {PYRT_FIELD(CCounting, fCalls, PYRT_F_SSIZE, PYRT_F_READONLY),
                                     PYRT_FIELDS_END};

// Only the object header is set here; PyRt_ReadyClass completes the type from kCountingClass when
// Exec runs.
PyTypeObject CountingType = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
// Py_TPFLAGS_BASETYPE lets Python code subclass CCounting, which is what makes the override path
// in Counting_convert reachable.
PyRtClassDef kCountingClass = {
    .name = "CCounting",
    .size = sizeof(CCounting),
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &NodeConverter_Type,
    .vtab_offset = offsetof(NodeConverter, vtab),
    .table = &kCountingTable,
    .table_desc = &CCounting_Table_desc,
    .fields = kCountingFields,
    .slots = PYRT_CLASS_SLOTS(kCountingClass),
};

// CConstant: answers the one object True for everything, allocating nothing:
// the engine's own cost, apart from the objects a converter makes.
PyObject *Constant_convert(NodeConverter *, PyObject *, int, PyObject *, PyObject *, PyObject *) {
    // The caller owns the result, so every call hands out a new reference even though the object
    // is shared.
    return Py_NewRef(Py_True);
}

const NodeConverter_Table kConstantTable = {Constant_convert};

PyTypeObject ConstantType = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
// Adds no fields or slots, so it uses the size and table description of NodeConverter. It does not
// set Py_TPFLAGS_BASETYPE, and Constant_convert accordingly looks for no override.
PyRtClassDef kConstantClass = {
    .name = "CConstant",
    .size = sizeof(NodeConverter),
    .base = &NodeConverter_Type,
    .vtab_offset = offsetof(NodeConverter, vtab),
    .table = &kConstantTable,
    .table_desc = &NodeConverter_Table_desc,
    .slots = PYRT_CLASS_SLOTS(kConstantClass),
};

// feed(parser, start, tokens): setup, then addtoken for each (type, value,
// context) through the table; answers (codes, finish()) or raises.
PyObject *py_feed(PyObject *, PyObject *const *argv) {
    // The check must come before the cast, since any Python object can be passed. The comma
    // expression raises the error and returns null.
    if (!PyObject_TypeCheck(argv[0], Parser_Type))
        return PyRt_RaiseCannotConvert(argv[0], Parser_Type), nullptr;
    Parser *p = reinterpret_cast<Parser *>(argv[0]);
    int start;
    if (PyRt_IndexAsInt(argv[1], &start) < 0 || p->vtab->setup(p, start) < 0) return nullptr;
    PyRtRef seq(PySequence_Fast(argv[2], "tokens must be a sequence"));
    if (!seq) return nullptr;
    PyRtRef codes(PyList_New(0));
    if (!codes) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject *tok = PySequence_Fast_GET_ITEM(seq.get(), i);
        int type;
        if (!PyTuple_Check(tok) || PyTuple_GET_SIZE(tok) != 3 ||
            PyRt_IndexAsInt(PyTuple_GET_ITEM(tok, 0), &type) < 0)
            return PyErr_Format(PyExc_TypeError, "token %zd is no (type, value, context)", i);
        int rc = p->vtab->addtoken(p, type, PyTuple_GET_ITEM(tok, 1), PyTuple_GET_ITEM(tok, 2));
        // Only -2 stands for a raised exception. Any other code, negative or not, is recorded and
        // feeding goes on with the next token.
        if (rc == -2) return nullptr;
        PyRtRef code(PyLong_FromLong(rc));
        if (!code || PyList_Append(codes.get(), code.get()) < 0) return nullptr;
    }
    PyObject *root = p->vtab->finish(p);
    if (!root) return nullptr;
    // "O" takes a new reference to codes, whose own one PyRtRef drops on return; "N" hands over
    // the reference that finish gave.
    return Py_BuildValue("(ON)", codes.get(), root);
}

PyObject *py_count(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], &CountingType))
        return PyRt_RaiseCannotConvert(argv[0], &CountingType), nullptr;
    auto *c = reinterpret_cast<CCounting *>(argv[0]);
    // Count is called through the instance's table rather than directly, so the added slot itself
    // is exercised. The type check above is what permits the cast to the longer table.
    return PyLong_FromSsize_t(reinterpret_cast<const CCounting_Table *>(c->base.vtab)->Count(c));
}

PyRtFunctionDef kFunctions[] = {PYRT_FUNC("feed", "parser, start, tokens", py_feed, nullptr),
                                PYRT_FUNC("count", "converter", py_count, nullptr), PYRT_FUNC_END};

int Exec(PyObject *m) {
    static const PyRtModuleImport kBindings[] = {OPTPGEN_BINDING, PYRT_BINDING_END};
    // Binding comes first because both classes derive from NodeConverter, whose type and table are
    // reached through the bound variables.
    if (PyRt_BindModules(kBindings) < 0) return -1;
    if (PyRt_ReadyClass(m, &CountingType, &kCountingClass) < 0 ||
        PyRt_ReadyClass(m, &ConstantType, &kConstantClass) < 0)
        return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(optpgen_probe, "optpgen_probe", "Test-only native client of duvadera.optpgen.", Exec)
