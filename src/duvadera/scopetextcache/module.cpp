// duvadera.scopetextcache: initialisation. The import binds CDisposable and
// makes the two classes on it, binds the partners whose declarations the
// module uses, imports the modules it calls by attribute and binds
// GetFullNameForScopeDef.
#include "duvadera/scopetextcache/internal.h"

namespace duvadera::scopetextcache::impl {

static const PyRtModuleImport kBaseBinding[] = {td::kBinding, PYRT_BINDING_END};
static const PyRtModuleImport kBindings[] = {
    ls::kBinding,
    sd::kBinding,
    u8::kBinding,
    duvadera::_quickops::kBinding,
    duvadera::bytestore::kBinding,
    PYRT_BINDING_END,
};

// The module globals bound by the Python-level imports, in this order.
static int ImportGlobals(PyObject *m) {
    static const struct {
        const char *attr, *module;
    } kModules[] = {
        {"tarvbase", "tarvbase"},
        {"_quickops", "duvadera._quickops"},
        {"logicalstmt", "duvadera.logicalstmt"},
        {"symboldata", "duvadera.symboldata"},
        {"utf8text", "duvadera.utf8text"},
    };
    for (const auto &entry : kModules) {
        PyRtRef mod(PyImport_ImportModule(entry.module));
        if (!mod || PyModule_AddObjectRef(m, entry.attr, mod.get()) < 0) return -1;
    }
    return 0;
}

static int ScopeTextCacheExec(PyObject *m) {
    if (PyModule_AddObjectRef(m, "_kNotFound", Py_None) < 0) return -1;
    if (PyRt_BindModules(kBaseBinding) < 0 || PyRt_BindModules(kBindings) < 0) return -1;
    if (ReadyTextCacheClass(m) < 0 || ReadyChangeFinderClass(m) < 0) return -1;
    if (ImportGlobals(m) < 0 || PyRt_AddFunctions(m, kModuleFunctions) < 0) return -1;
    return InitLateBound(m);
}

}  // namespace duvadera::scopetextcache::impl

PYRT_MODULE(scopetextcache, "duvadera.scopetextcache",
            "Scope definitions and bodies over a file's logical statements, and the change finder "
            "that keeps their scope names current after an edit.",
            duvadera::scopetextcache::impl::ScopeTextCacheExec)
