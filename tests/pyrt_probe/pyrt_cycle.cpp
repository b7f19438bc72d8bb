// pyrt_cycle_<SELF>: one of three test-only modules that bind each other in a
// ring (a -> b -> c -> a), as the inference modules do. Each publishes a typed
// entry and a class CNode with a method table, then binds the next module of
// the ring: its entry, its CNode and its CDerived, whose base is the CNode of
// the module after it. CDerived can only be readied once that base is bound,
// so the module that closes the ring finds it missing and binds it late.
// Built once per module with CYCLE_SELF and CYCLE_NEXT defined to the letters.
#include "pyrt/pyrt.h"

#define CYCLE_STR2(x) #x
#define CYCLE_STR(x) CYCLE_STR2(x)
#define CYCLE_JOIN2(a, b) a##b
#define CYCLE_JOIN(a, b) CYCLE_JOIN2(a, b)

namespace cycle {

struct CNode;
#define CNODE_SLOTS(X) X(Tag, PyObject *, (CNode * self))
PYRT_METHOD_TABLE(CNode_Table, CNODE_SLOTS)
struct CNode {
    PyObject_HEAD const CNode_Table *vtab;
    Py_ssize_t serial;
    PyObject *fLabel;
};

struct CDerived;
#define CDERIVED_SLOTS(X) X(Depth, Py_ssize_t, (CDerived * self))
PYRT_METHOD_TABLE_EXTENDS(CDerived_Table, CNode_Table, CDERIVED_SLOTS)
struct CDerived {
    CNode base;
    PyObject *fExtra;
};

// The same interface, as this module offers it and as it binds the next one.
namespace self_api {
PYRT_ENTRY(ModuleLetter, PyObject *, (void))
}
namespace next_api {
PYRT_ENTRY(ModuleLetter, PyObject *, (void))
PyTypeObject *node_type = nullptr;
const CNode_Table *node_vtab = nullptr;
PyTypeObject *derived_type = nullptr;
const CDerived_Table *derived_vtab = nullptr;
PyObject *module = nullptr;
}  // namespace next_api

}  // namespace cycle

namespace {

using namespace cycle;

PyObject *ModuleLetter() {
    return PyUnicode_FromString(CYCLE_STR(CYCLE_SELF));
}

PyObject *Tag(CNode *self) {
    return PyUnicode_FromFormat("%s%zd", CYCLE_STR(CYCLE_SELF), self->serial);
}
Py_ssize_t Depth(CDerived *) {
    return 2;
}

const CNode_Table kNodeTable = {Tag};
const CDerived_Table kDerivedTable = {{Tag}, Depth};

int Node_OnNew(PyObject *self, PyObject *, PyObject *) {
    static Py_ssize_t serial = 0;
    reinterpret_cast<CNode *>(self)->serial = ++serial;
    return 0;
}

const PyRtField kNodeFields[] = {PYRT_FIELD(CNode, serial, PYRT_F_SSIZE, PYRT_F_READONLY),
                                 PYRT_FIELD(CNode, fLabel, PYRT_F_STR, PYRT_F_PICKLED),
                                 PYRT_FIELDS_END};
const PyRtField kDerivedFields[] = {PYRT_FIELD(CDerived, fExtra, PYRT_F_OBJECT, PYRT_F_PICKLED),
                                    PYRT_FIELDS_END};

PyTypeObject NodeType, DerivedType;

PyRtClassDef kNodeClass = {
    .name = "CNode",
    .size = sizeof(CNode),
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CNode, vtab),
    .table = &kNodeTable,
    .table_desc = &CNode_Table_desc,
    .fields = kNodeFields,
    .reconstructor = "_ReconstructCNode",
    .on_new = Node_OnNew,
    .slots = PYRT_CLASS_SLOTS(kNodeClass),
};

PyRtClassDef kDerivedClass = {
    .name = "CDerived",
    .size = sizeof(CDerived),
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &next_api::node_type,
    .vtab_offset = offsetof(CNode, vtab),
    .table = &kDerivedTable,
    .table_desc = &CDerived_Table_desc,
    .fields = kDerivedFields,
    .slots = PYRT_CLASS_SLOTS(kDerivedClass),
};

// (this module's letter, the next module's letter through its typed entry,
// the tag of a new node of the next module through its method table, and the
// depth of a new derived node of the next module through the derived table).
PyObject *py_chain(PyObject *, PyObject *const *) {
    PyObject *node = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(next_api::node_type));
    if (!node) return nullptr;
    PyObject *derived = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(next_api::derived_type));
    if (!derived) {
        Py_DECREF(node);
        return nullptr;
    }
    PyObject *letter = next_api::ModuleLetter();
    PyObject *tag = letter ? next_api::node_vtab->Tag(reinterpret_cast<CNode *>(node)) : nullptr;
    Py_ssize_t depth = next_api::derived_vtab->Depth(reinterpret_cast<CDerived *>(derived));
    PyObject *result =
        tag ? Py_BuildValue("(sOOn)", CYCLE_STR(CYCLE_SELF), letter, tag, depth) : nullptr;
    Py_DECREF(node);
    Py_DECREF(derived);
    Py_XDECREF(letter);
    Py_XDECREF(tag);
    return result;
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("chain", "", py_chain, "Calls into the next module of the ring."),
    PYRT_FUNC_END,
};

int Exec(PyObject *m) {
    static const PyRtExport exports[] = {PYRT_EXPORT(self_api, ModuleLetter, ModuleLetter),
                                         PYRT_EXPORT_END};
    if (PyRt_ExportEntries(m, exports) < 0 || PyRt_ReadyClass(m, &NodeType, &kNodeClass) < 0)
        return -1;

    static const PyRtImport entries[] = {PYRT_IMPORT(next_api, ModuleLetter), PYRT_IMPORT_END};
    static const PyRtClassImport classes[] = {
        PYRT_CLASS_IMPORT("CNode", CNode, CNode_Table, &next_api::node_type, &next_api::node_vtab),
        PYRT_CLASS_IMPORT("CDerived", CDerived, CDerived_Table, &next_api::derived_type,
                          &next_api::derived_vtab),
        PYRT_CLASS_IMPORT_END};
    static const PyRtModuleImport bindings[] = {
        {"pyrt_cycle_" CYCLE_STR(CYCLE_NEXT), entries, classes, &next_api::module},
        PYRT_BINDING_END};
    if (PyRt_BindModules(bindings) < 0) return -1;
    if (PyRt_ReadyClass(m, &DerivedType, &kDerivedClass) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

// Expands the module's name before PYRT_MODULE pastes it.
#define CYCLE_MODULE(leaf, name) \
    PYRT_MODULE(leaf, name, "Test-only module of a ring of three.", Exec)
CYCLE_MODULE(CYCLE_JOIN(pyrt_cycle_, CYCLE_SELF), "pyrt_cycle_" CYCLE_STR(CYCLE_SELF))
