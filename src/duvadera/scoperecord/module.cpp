// duvadera.scoperecord: initialisation. The import binds the neighbours,
// publishes the module's own table and classes, imports the modules it
// reaches by attribute, sets the constants and then adds the functions in
// the order of their definition.
#include "duvadera/scoperecord/internal.h"

namespace duvadera::scoperecord::impl {

// Sets up the extension module at import and gives C++ code a few helpers for reaching its Python
// side. ScopeRecordExec runs the steps in turn and stops at the first that fails: globals and
// shared empty objects, class pointers, exports and bindings, readied classes, method tables,
// imports, constants, functions. The order matters, since the method tables are read from readied
// types and the constants include the shared frozenset. ModuleGlobal and the helpers built on it
// look names up at call time, so they need gModuleDict to be set first.
PyObject *gModule = nullptr;
PyObject *gModuleDict = nullptr;
PyObject *gEmptyFrozenset = nullptr;
PyObject *gEmptyBytes = nullptr;

// Returns a borrowed reference. A null name is passed through as failure, so the result of
// interning a name can be handed in unchecked. The dictionary lookup gives null both for a missing
// name and for a failed lookup, and the AttributeError is raised only when no other exception is
// pending.
PyObject *ModuleGlobal(PyObject *name) {
    if (!name) return nullptr;
    PyObject *v = gModuleDict ? PyDict_GetItemWithError(gModuleDict, name) : nullptr;
    if (!v && !PyErr_Occurred())
        PyErr_Format(PyExc_AttributeError, "module 'duvadera.scoperecord' has no attribute '%U'",
                     name);
    return v;
}

// The function is fetched from the module dictionary on each call, so a CriticalLog replaced from
// Python is the one that runs. args must be the whole argument tuple, message first.
int CallCriticalLog(PyObject *args) {
    PyObject *fn = ModuleGlobal(PYRT_NAME("CriticalLog"));
    if (!fn) return -1;
    PyRtRef r(PyObject_Call(fn, args, nullptr));
    return r ? 0 : -1;
}

// Three results: 1 or 0 for the truth of the flag, -1 with an exception set. The flag is read anew
// each time, so setting it on the module takes effect at the next call.
int VerifyScopesWritten() {
    PyObject *flag = ModuleGlobal(PYRT_NAME("kVerifyScopesWritten"));
    return flag ? PyObject_IsTrue(flag) : -1;
}

// Puts the signal name in front of the arguments: "changed" with (a, 2) becomes emit("changed", a,
// 2). args must be a tuple, or the concatenation fails. Each step runs only if the one before it
// gave an object, so the first exception is the one left set.
int EmitSignal(PyObject *obj, const char *signal_name, PyObject *args) {
    PyRtRef name(PyUnicode_FromString(signal_name));
    PyRtRef head(name ? PyTuple_Pack(1, name.get()) : nullptr);
    PyRtRef all(head ? PySequence_Concat(head.get(), args) : nullptr);
    PyRtRef emit(all ? PyObject_GetAttr(obj, PYRT_NAME("emit")) : nullptr);
    PyRtRef r(emit ? PyObject_Call(emit.get(), all.get(), nullptr) : nullptr);
    return r ? 0 : -1;
}

// Writes straight into the type's dictionary, which bypasses the normal attribute assignment on a
// type. PyType_Modified is therefore needed, or cached lookups could go on returning the old
// kSignals. The dictionary takes its own reference to names, and the caller keeps its own.
int SetClassSignals(PyTypeObject *type, PyObject *names) {
    if (!names || PyDict_SetItemString(type->tp_dict, "kSignals", names) < 0) return -1;
    PyType_Modified(type);
    return 0;
}

// CriticalLog(msg, *args): prints msg % args.
static PyObject *py_CriticalLog(PyObject *, PyObject *const *argv) {
    // argv[1] is the tuple of the remaining arguments. Formatting happens even when that tuple is
    // empty, so a literal percent sign must be doubled: "50%%" prints 50%, while "50%" raises
    // ValueError. A message that is not a string goes through the general % operator.
    PyRtRef text(PyUnicode_Check(argv[0]) ? PyUnicode_Format(argv[0], argv[1])
                                          : PyNumber_Remainder(argv[0], argv[1]));
    if (!text) return nullptr;
    // Looked up at each call, so a replaced builtins.print is honoured. The reference is borrowed.
    PyObject *print = PyDict_GetItemString(PyEval_GetBuiltins(), "print");
    if (!print) {
        PyErr_SetString(PyExc_RuntimeError, "lost builtins.print");
        return nullptr;
    }
    PyRtRef r(PyObject_CallOneArg(print, text.get()));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

static PyRtFunctionDef kLogFunctions[] = {
    PYRT_FUNC("CriticalLog", "msg, *args", py_CriticalLog,
              "Prints msg formatted with args on standard output."),
    PYRT_FUNC_END,
};

// kEmptyFrozenset is exported as the address of the pointer, not as the object, so the entry is
// valid whatever the pointer holds at the time.
static const PyRtExport kExports[] = {
    PYRT_EXPORT(duvadera::scoperecord, ScopeRecordKey, impl::NewKey),
    PYRT_EXPORT(duvadera::scoperecord, MergeScopeRecordSeq, impl::MergeScopeRecordSeqImpl),
    PYRT_EXPORT_VARIABLE(duvadera::scoperecord, kEmptyFrozenset, &impl::gEmptyFrozenset),
    PYRT_EXPORT(duvadera::scoperecord, KeysBeyondMergeLimit, impl::KeysBeyondMergeLimitImpl),
    PYRT_EXPORT(duvadera::scoperecord, ReturnReadSeen, impl::ReturnReadSeenImpl),
    PYRT_EXPORT(duvadera::scoperecord, NameReadSeen, impl::NameReadSeenImpl),
    PYRT_EXPORT(duvadera::scoperecord, NoteNameReads, impl::NoteNameReadsImpl),
    PYRT_EXPORT_END,
};

static const PyRtModuleImport kBindings[] = {
    u8::kBinding,     duvadera::_quickops::kBinding,
    bs::kBinding,     rd::kBinding,
    td::kBinding,     sd::kBinding,
    PYRT_BINDING_END,
};

// The standard and IDE modules the module reaches by attribute, in order.
static int ImportModules(PyObject *m) {
    // A null attr marks a plain dotted import. {"location", "tarvbase.location"} binds the
    // submodule as location, while the entry for tarvbase.disposable loads the submodule but binds
    // only the package, as tarvbase.
    static const struct {
        const char *attr, *module;
    } kModules[] = {
        {"sys", "sys"},
        {"collections", "collections"},
        {"itertools", "itertools"},
        {"singleton", "singleton"},
        {"tgtk", "guiutils.tgtk"},
        {"callutils", "tarvutils.callutils"},
        {"location", "tarvbase.location"},
        {nullptr, "tarvbase.disposable"},
        {"analysisdb", "duvadera.analysisdb"},
        {"recencydict", "duvadera.recencydict"},
        {"bytestore", "duvadera.bytestore"},
        {"symboldata", "duvadera.symboldata"},
        {"_quickops", "duvadera._quickops"},
        {"utf8text", "duvadera.utf8text"},
        {"pyutils", "tarvbase.pyutils"},
        {"reflect", "tarvutils.reflect"},
        {"tarvutils", "tarvutils"},
        {"tarvbase", "tarvbase"},
    };
    for (const auto &entry : kModules) {
        PyRtRef mod(PyImport_ImportModule(entry.module));
        if (!mod) return -1;
        if (!entry.attr) {
            // A plain dotted import binds the top package.
            PyRtRef top(PyImport_ImportModule("tarvbase"));
            if (!top || PyModule_AddObjectRef(m, "tarvbase", top.get()) < 0) return -1;
            continue;
        }
        // The module takes its own reference here, and mod drops the one from the import at the
        // end of each turn.
        if (PyModule_AddObjectRef(m, entry.attr, mod.get()) < 0) return -1;
    }
    return 0;
}

// Needs gEmptyFrozenset to exist already. The two floats are not tested here:
// PyModule_AddObjectRef returns -1 for a null value and keeps the exception that is pending.
static int SetConstants(PyObject *m) {
    PyRtRef missing(PyFloat_FromDouble(kFileDoesNotExistMtime));
    PyRtRef in_memory(PyFloat_FromDouble(kFileModifiedInMemoryMtime));
    PyRtRef suffix(PyUnicode_InternFromString(":"));
    if (!suffix || PyModule_AddObjectRef(m, "kVerifyScopesWritten", Py_False) < 0 ||
        PyModule_AddObjectRef(m, "kEmptyFrozenset", gEmptyFrozenset) < 0 ||
        PyModule_AddObjectRef(m, "kClassInstSuffix", suffix.get()) < 0 ||
        PyModule_AddObjectRef(m, "kFileDoesNotExistMtime", missing.get()) < 0 ||
        PyModule_AddObjectRef(m, "kFileModifiedInMemoryMtime", in_memory.get()) < 0)
        return -1;
    return 0;
}

// Only takes the addresses of static type objects, so it cannot fail and can run before the
// classes are readied. A new class needs a line here, a Ready call and a TableOf call in
// ScopeRecordExec.
static void BindOwnClasses() {
    CScopeRecordKey_Type = &CScopeRecordKey_TypeObj;
    CScopeRecord_Type = &CScopeRecord_TypeObj;
    CScopeDependantCache_Type = &CScopeDependantCache_TypeObj;
    CInfoCache_Type = &CInfoCache_TypeObj;
    CScopeRecordSerializer_Type = &CScopeRecordSerializer_TypeObj;
    _CSerializedRecord_Type = &_CSerializedRecord_TypeObj;
    _CKeyedUsageDictByLocScope_Type = &_CKeyedUsageDictByLocScope_TypeObj;
    _CSerializedRecordStore_Type = &_CSerializedRecordStore_TypeObj;
    _CCrossFileData_Type = &_CCrossFileData_TypeObj;
    _CPerFileEntry_Type = &_CPerFileEntry_TypeObj;
    CInfoCacheImpl_Type = &CInfoCacheImpl_TypeObj;
}

// The cast follows the type of the destination pointer, so the compiler cannot tell whether type
// and out belong to the same class. A mismatched pair would compile and then call through the
// wrong table.
template <typename Table>
static void TableOf(PyTypeObject *type, const Table **out) {
    *out = static_cast<const Table *>(PyRt_GetMethodTable(type));
}

static int ScopeRecordExec(PyObject *m) {
    // PyModule_GetDict returns a borrowed reference, hence the added one. If the function runs
    // again, the old module and dictionary are released and replaced.
    Py_XSETREF(gModule, Py_NewRef(m));
    Py_XSETREF(gModuleDict, Py_NewRef(PyModule_GetDict(m)));
    // Unlike the module pointers, the empty objects are kept if the function runs again, so
    // references to them taken earlier still point to the same object.
    if (!gEmptyFrozenset && !(gEmptyFrozenset = PyFrozenSet_New(nullptr))) return -1;
    if (!gEmptyBytes && !(gEmptyBytes = PyBytes_FromStringAndSize(nullptr, 0))) return -1;
    BindOwnClasses();
    if (PyRt_ExportEntries(m, kExports) < 0 || PyRt_BindModules(kBindings) < 0) return -1;
    // The chain stops at the first class that fails and leaves its exception set. The table
    // pointers below are filled only when every class is ready.
    if (ReadyKeyClass(m) < 0 || ReadyRecordClass(m) < 0 || ReadyDependantCacheClass(m) < 0 ||
        ReadyInfoCacheClass(m) < 0 || ReadySerializerClass(m) < 0 ||
        ReadySerializedRecordClass(m) < 0 || ReadyUsageDictClass(m) < 0 || ReadyStoreClass(m) < 0 ||
        ReadyCrossFileClasses(m) < 0 || ReadyInfoCacheImplClass(m) < 0 || ReadyCachePickling() < 0)
        return -1;
    TableOf(&CScopeRecordKey_TypeObj, &CScopeRecordKey_vtab);
    TableOf(&CScopeRecord_TypeObj, &CScopeRecord_vtab);
    TableOf(&CScopeDependantCache_TypeObj, &CScopeDependantCache_vtab);
    TableOf(&CInfoCache_TypeObj, &CInfoCache_vtab);
    TableOf(&CScopeRecordSerializer_TypeObj, &CScopeRecordSerializer_vtab);
    TableOf(&_CSerializedRecord_TypeObj, &_CSerializedRecord_vtab);
    TableOf(&_CKeyedUsageDictByLocScope_TypeObj, &_CKeyedUsageDictByLocScope_vtab);
    TableOf(&_CSerializedRecordStore_TypeObj, &_CSerializedRecordStore_vtab);
    TableOf(&_CCrossFileData_TypeObj, &_CCrossFileData_vtab);
    TableOf(&_CPerFileEntry_TypeObj, &_CPerFileEntry_vtab);
    TableOf(&CInfoCacheImpl_TypeObj, &CInfoCacheImpl_vtab);
    // The module's own entries through the same pointers importers bind.
    if (PyRt_ImportEntries(m, kEntries) < 0) return -1;
    if (u8::Utf8Text_AddHelperFunctions(m) < 0 ||
        duvadera::_quickops::QuickOps_AddHelperFunctions(m) < 0 ||
        sd::SymbolData_AddHelperFunctions(m) < 0)
        return -1;
    if (ImportModules(m) < 0 || SetConstants(m) < 0) return -1;
    PyRtFunctionDef *const tables[] = {
        kPackageFunctions,     kKeyFunctions,       kMergeFunctions, kSerializedRecordFunctions,
        kUsageDictFunctions,   kStoreFunctions,     kCrossFunctions, kLogFunctions,
        kCachePickleFunctions, kReturnReadFunctions};
    for (PyRtFunctionDef *table : tables)
        if (PyRt_AddFunctions(m, table) < 0) return -1;
    return 0;
}

}  // namespace duvadera::scoperecord::impl

PYRT_MODULE(scoperecord, "duvadera.scoperecord",
            "Scope record keys and records, the scope-dependent cache, the record cache "
            "interface, and the record serializer and store.",
            duvadera::scoperecord::impl::ScopeRecordExec)
