// Test-only client of duvadera.scopetextcache: binds it with its one binding
// row, as a later analysis module would, and calls the method tables and
// reads the instance layouts natively.
#include "duvadera/scopetextcache.h"

namespace {

namespace stc = duvadera::scopetextcache;

template <typename T>
T *As(PyObject *o, PyTypeObject *type) {
    if (!PyObject_TypeCheck(o, type)) {
        PyErr_Format(PyExc_TypeError, "not a %s", type->tp_name);
        return nullptr;
    }
    return reinterpret_cast<T *>(o);
}

// The number of slots of the two tables (base slots included).
PyObject *py_table_slots(PyObject *, PyObject *const *) {
    return Py_BuildValue("(nn)", sizeof(stc::CScopeTextCache_Table) / sizeof(void *),
                         sizeof(stc::CChangeFinder_Table) / sizeof(void *));
}

PyObject *py_find_changes(PyObject *, PyObject *const *argv) {
    auto *f = As<stc::CChangeFinder>(argv[0], stc::CChangeFinder_Type);
    return f ? stc::CChangeFinder_vtab->FindChanges(f, argv[1], argv[2]) : nullptr;
}

PyObject *py_body(PyObject *, PyObject *const *argv) {
    auto *c = As<stc::CScopeTextCache>(argv[0], stc::CScopeTextCache_Type);
    int comments = c ? PyObject_IsTrue(argv[2]) : -1;
    return comments < 0 ? nullptr : stc::CScopeTextCache_vtab->GetBodyOfScope(c, argv[1], comments);
}

// (list, end-of-scopes-seen, next change, last processed, last added indent)
PyObject *py_finder_state(PyObject *, PyObject *const *argv) {
    auto *f = As<stc::CChangeFinder>(argv[0], stc::CChangeFinder_Type);
    if (!f) return nullptr;
    return Py_BuildValue("(Onnnn)", f->_fLogicalList, f->_fEndIndexForScopesSeen,
                         f->_fNextChangeIndex, f->_fLastProcessedIndex,
                         f->_fLastAddedScopeIndentLevel);
}

// Calls slot 1 (destroyed) inherited from CDisposable through the finder's table.
PyObject *py_destroyed(PyObject *, PyObject *const *argv) {
    auto *f = As<stc::CChangeFinder>(argv[0], stc::CChangeFinder_Type);
    if (!f) return nullptr;
    return stc::CChangeFinder_vtab->base.destroyed(&f->base, 1);
}

PyRtFunctionDef kFuncs[] = {
    PYRT_FUNC("table_slots", "", py_table_slots, nullptr),
    PYRT_FUNC("find_changes", "finder, added_list, removed_list", py_find_changes, nullptr),
    PYRT_FUNC("body", "cache, scope_name, include_comments", py_body, nullptr),
    PYRT_FUNC("finder_state", "finder", py_finder_state, nullptr),
    PYRT_FUNC("destroyed", "finder", py_destroyed, nullptr),
    PYRT_FUNC_END,
};

int probe_exec(PyObject *m) {
    static const PyRtModuleImport kBindings[] = {stc::kBinding, PYRT_BINDING_END};
    if (PyRt_BindModules(kBindings) < 0) return -1;
    return PyRt_AddFunctions(m, kFuncs);
}

}  // namespace

PYRT_MODULE(scopetextcache_probe, "scopetextcache_probe", "Test client of duvadera.scopetextcache.",
            probe_exec)
