// pyrt_cycle_<SELF>: one of three test-only modules that bind each other in a
// ring (a -> b -> c -> a), as the inference modules do. Each publishes a typed
// entry and a class with a method table, then imports the next module of the
// ring and binds its entry and class. Built once per module with CYCLE_SELF and
// CYCLE_NEXT defined to the letters.
#include "pyrt/pyrt.h"

#define CYCLE_STR2(x) #x
#define CYCLE_STR(x) CYCLE_STR2(x)
#define CYCLE_JOIN2(a, b) a##b
#define CYCLE_JOIN(a, b) CYCLE_JOIN2(a, b)

namespace cycle {

struct CNode;
struct CNode_vtable {
    PyObject *(*Tag)(CNode *self);
};
struct CNode {
    PyObject_HEAD
    const CNode_vtable *vtab;
    Py_ssize_t serial;
};

// The same interface, as this module offers it and as it binds the next one.
namespace self_api {
PYRT_ENTRY(ModuleLetter, PyObject *, (void))
}
namespace next_api {
PYRT_ENTRY(ModuleLetter, PyObject *, (void))
PyTypeObject *node_type = nullptr;
const CNode_vtable *node_vtab = nullptr;
}  // namespace next_api

}  // namespace cycle

namespace {

using cycle::CNode;
using cycle::CNode_vtable;
namespace next_api = cycle::next_api;
namespace self_api = cycle::self_api;

PyObject *ModuleLetter() { return PyUnicode_FromString(CYCLE_STR(CYCLE_SELF)); }

PyObject *Tag(CNode *self) {
    return PyUnicode_FromFormat("%s%zd", CYCLE_STR(CYCLE_SELF), self->serial);
}

const CNode_vtable kVTable = {Tag};

PyObject *Node_New(PyTypeObject *type, PyObject *, PyObject *) {
    static Py_ssize_t serial = 0;
    CNode *n = reinterpret_cast<CNode *>(type->tp_alloc(type, 0));
    if (n) {
        n->vtab = &kVTable;
        n->serial = ++serial;
    }
    return reinterpret_cast<PyObject *>(n);
}

PyTypeObject NodeType = {PyVarObject_HEAD_INIT(&PyType_Type, 0) "pyrt_cycle_" CYCLE_STR(CYCLE_SELF) ".CNode"};

// (this module's letter, the next module's letter through its typed entry,
// the tag of a new node of the next module through its method table).
PyObject *py_chain(PyObject *, PyObject *const *) {
    PyObject *node = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(next_api::node_type));
    if (!node) return nullptr;
    PyObject *letter = next_api::ModuleLetter();
    PyObject *tag = letter ? next_api::node_vtab->Tag(reinterpret_cast<CNode *>(node)) : nullptr;
    Py_DECREF(node);
    PyObject *result = tag ? Py_BuildValue("(sOO)", CYCLE_STR(CYCLE_SELF), letter, tag) : nullptr;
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
    NodeType.tp_basicsize = sizeof(CNode);
    NodeType.tp_flags = Py_TPFLAGS_DEFAULT;
    NodeType.tp_new = Node_New;
    if (PyRt_ExportEntries(m, exports) < 0 || PyRt_ReadyClass(m, &NodeType, &kVTable, nullptr) < 0)
        return -1;

    static const PyRtImport imports[] = {PYRT_IMPORT(next_api, ModuleLetter), PYRT_IMPORT_END};
    PyObject *next = PyRt_ImportModule("pyrt_cycle_" CYCLE_STR(CYCLE_NEXT));
    if (!next) return -1;
    const void *vtab = nullptr;
    int rc = PyRt_ImportEntries(next, imports);
    if (rc == 0) {
        next_api::node_type = PyRt_ImportClass(next, "CNode", sizeof(CNode), &vtab);
        next_api::node_vtab = static_cast<const CNode_vtable *>(vtab);
        rc = next_api::node_type ? 0 : -1;
    }
    Py_DECREF(next);
    if (rc < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

// Expands the module's name before PYRT_MODULE pastes it.
#define CYCLE_MODULE(leaf, name) PYRT_MODULE(leaf, name, "Test-only module of a ring of three.", Exec)
CYCLE_MODULE(CYCLE_JOIN(pyrt_cycle_, CYCLE_SELF), "pyrt_cycle_" CYCLE_STR(CYCLE_SELF))
