// duvadera.symboldata: initialisation. The import publishes the export
// tables, binds the neighbours, makes the classes, imports the IDE modules
// the module reaches by attribute, assigns the constants and then binds the
// module's functions in the order of their definition.
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

// ---------------------------------------------------------------------------
// Export tables

#define SYMBOLDATA_EXPORT_KIND(prefix, kind, letter)                   \
    PYRT_EXPORT_VARIABLE(duvadera::symboldata, prefix, &impl::prefix), \
        PYRT_EXPORT_VARIABLE(duvadera::symboldata, kind, &impl::kind),
// The value argument is dropped. A row holds the address of the variable and not its object, so an
// importer that binds early still reaches the object assigned later.
#define SYMBOLDATA_EXPORT_OBJECT(name, value) \
    PYRT_EXPORT_VARIABLE(duvadera::symboldata, name, &impl::name),
#define SYMBOLDATA_EXPORT_ENTRY(name) PYRT_EXPORT(duvadera::symboldata, name, impl::name),

// PyRt_ExportEntries receives this table before the constants are made, which works because the
// variable rows are addresses. What an importer finds behind them changes from None to the real
// object during initialisation.
static const PyRtExport kExports[] = {
    SYMBOLDATA_KINDS(SYMBOLDATA_EXPORT_KIND) SYMBOLDATA_BYTES_CONSTANTS(SYMBOLDATA_EXPORT_OBJECT)
        SYMBOLDATA_STR_CONSTANTS(SYMBOLDATA_EXPORT_OBJECT)
            PYRT_EXPORT_VARIABLE(duvadera::symboldata, kPrefixLen, &impl::kPrefixLen),
    PYRT_EXPORT_VARIABLE(duvadera::symboldata, gInfoBytesBuilder, &impl::gInfoBytesBuilder),
    SYMBOLDATA_ENTRY_NAMES(SYMBOLDATA_EXPORT_ENTRY) PYRT_EXPORT_END,
};

// ---------------------------------------------------------------------------
// Neighbours. duvadera.bytestore's classes are bound only to check them, by
// size: that module publishes no binding row of its own yet.

static PyTypeObject *gWritableByteStoreType = nullptr;
static PyTypeObject *gEncodedByteStoreReaderType = nullptr;
static const PyRtClassImport kByteStoreClasses[] = {
    PyRtClassImport{"CWritableByteStore", sizeof(duvadera::bytestore::CWritableByteStore), nullptr,
                    &gWritableByteStoreType, nullptr},
    PyRtClassImport{"CEncodedByteStoreReader", sizeof(duvadera::bytestore::CEncodedByteStoreReader),
                    nullptr, &gEncodedByteStoreReaderType, nullptr},
    PYRT_CLASS_IMPORT_END};
// The byte store row is spelled out because its classes are listed just above; the other rows
// reuse a kBinding that the neighbour's own namespace declares.
static const PyRtModuleImport kBindings[] = {
    u8::kBinding,
    {"duvadera.bytestore", nullptr, kByteStoreClasses, nullptr},
    duvadera::_quickops::kBinding,
    td::kBinding,
    PYRT_BINDING_END,
};

// ---------------------------------------------------------------------------
// State and constants

// Object variables hold None (the kinds 0) until the constants are made.
static void InitPlaceholders() {
// A slot is filled only while it is null, so a second run of the initialisation keeps the objects
// already there. The None is an owned reference, which a later Py_XSETREF can release like any
// other object.
#define SYMBOLDATA_PLACEHOLDER_KIND(prefix, kind, letter) \
    if (!prefix) prefix = Py_NewRef(Py_None);
#define SYMBOLDATA_PLACEHOLDER_OBJECT(name, value) \
    if (!name) name = Py_NewRef(Py_None);
    // gInfoBytesBuilder gets None too, behind a cast. Until AddFunctions replaces it, the pointer
    // does not lead to a CInfoBytesBuilder and its fields must not be read.
    SYMBOLDATA_KINDS(SYMBOLDATA_PLACEHOLDER_KIND)
    SYMBOLDATA_BYTES_CONSTANTS(SYMBOLDATA_PLACEHOLDER_OBJECT)
    SYMBOLDATA_STR_CONSTANTS(SYMBOLDATA_PLACEHOLDER_OBJECT)
    if (!gInfoBytesBuilder)
        gInfoBytesBuilder = reinterpret_cast<CInfoBytesBuilder *>(Py_NewRef(Py_None));
}

// The new object is made before the slot is touched, so a failure leaves the old value in place.
// PyBytes_FromString measures the text up to its first zero byte, so a constant set this way
// cannot contain one.
static int SetBytes(PyObject **slot, const char *text) {
    PyObject *b = PyBytes_FromString(text);
    if (!b) return -1;
    Py_XSETREF(*slot, b);
    return 0;
}

// The string is interned, so an equal string interned elsewhere is the same object and a
// comparison can succeed on identity. Failure leaves the slot alone, as in SetBytes.
static int SetStr(PyObject **slot, const char *text) {
    PyObject *s = PyUnicode_InternFromString(text);
    if (!s) return -1;
    Py_XSETREF(*slot, s);
    return 0;
}

static int MakeConstants() {
    // The buffer is reused for the rows: the letter goes into the middle and the last byte stays 0
    // to end the string. A letter 'a' gives the two bytes ":a".
    char prefix_text[3] = {':', 0, 0};
// kGenericTypeAliasPrefix gets no bytes of its own but shares the kGlobalPrefix object, so its
// kind is kGlobalPrefix's letter whatever its own row says. The kGlobalPrefix row must come
// earlier in the list; otherwise the shared object would still be the None placeholder, which
// cannot be read as bytes.
#define SYMBOLDATA_MAKE_KIND(prefix, kind, letter)    \
    prefix_text[1] = letter;                          \
    if (&prefix == &kGenericTypeAliasPrefix) {        \
        Py_XSETREF(prefix, Py_NewRef(kGlobalPrefix)); \
    } else if (SetBytes(&prefix, prefix_text) < 0) {  \
        return -1;                                    \
    }                                                 \
    kind = PyBytes_AS_STRING(prefix)[1];
    SYMBOLDATA_KINDS(SYMBOLDATA_MAKE_KIND)
#define SYMBOLDATA_MAKE_BYTES(name, value) \
    if (SetBytes(&name, value) < 0) return -1;
#define SYMBOLDATA_MAKE_STR(name, value) \
    if (SetStr(&name, value) < 0) return -1;
    SYMBOLDATA_BYTES_CONSTANTS(SYMBOLDATA_MAKE_BYTES)
    SYMBOLDATA_STR_CONSTANTS(SYMBOLDATA_MAKE_STR)
    Py_XSETREF(kModuleScopeName, Py_NewRef(gEmptyStr));
    // A colon and one letter, the length of the prefixes built above. The number is not derived
    // from prefix_text, so the two have to change together.
    kPrefixLen = 2;
    if (SetStr(&kClassInstanceSuffixAsStr, ":") < 0 || SetStr(&kArgPrefixStr, ":a") < 0 ||
        SetStr(&kIterationSubscriptStr, "[]") < 0 || SetStr(&kScopeNameSep, ".") < 0 ||
        SetStr(&kPackageDirScope, "<dir>") < 0)
        return -1;
    return 0;
}

// The 81 attributes published in one update of the namespace.
static int PublishConstants(PyObject *m) {
    // The names are collected in a scratch dict first, so an error while it is being filled adds
    // none of them to the module.
    PyRtRef ns(PyDict_New());
    if (!ns) return -1;
    PyObject *d = ns.get();
    int rc = 0;
// rc carries the first failure through the expanded rows, and the rows after it do nothing. The
// cast keeps a kind in 0 to 255 where char is signed; 'a' becomes 97. The kGenericTypeAliasPrefix
// row is skipped whole, so neither its prefix nor its kind is published here.
#define SYMBOLDATA_PUBLISH_KIND(prefix, kind, letter)                       \
    if (rc == 0 && &prefix != &kGenericTypeAliasPrefix) {                   \
        PyObject *code = PyLong_FromLong(static_cast<unsigned char>(kind)); \
        rc = !code || PyDict_SetItemString(d, #prefix, prefix) < 0 ||       \
                     PyDict_SetItemString(d, #kind, code) < 0               \
                 ? -1                                                       \
                 : 0;                                                       \
        Py_XDECREF(code);                                                   \
    }
    SYMBOLDATA_KINDS(SYMBOLDATA_PUBLISH_KIND)
#define SYMBOLDATA_PUBLISH_OBJECT(name, value) \
    if (rc == 0) rc = PyDict_SetItemString(d, #name, name);
    SYMBOLDATA_BYTES_CONSTANTS(SYMBOLDATA_PUBLISH_OBJECT)
    SYMBOLDATA_STR_CONSTANTS(SYMBOLDATA_PUBLISH_OBJECT)
    if (rc < 0) return -1;
    PyRtRef prefix_len(PyLong_FromSsize_t(kPrefixLen));
    if (!prefix_len || PyDict_SetItemString(d, "kPrefixLen", prefix_len.get()) < 0 ||
        PyDict_SetItemString(d, "kArgPrefixStr", kArgPrefixStr) < 0 ||
        PyDict_SetItemString(d, "kIterationSubscriptStr", kIterationSubscriptStr) < 0 ||
        PyDict_SetItemString(d, "kPackageDirScope", kPackageDirScope) < 0)
        return -1;
    if (PyDict_Update(gModuleDict, d) < 0) return -1;
    // These two bypass the scratch dict and are set one at a time after the update, so a failure
    // here leaves the other constants already published.
    if (PyModule_AddObjectRef(m, "kClassInstanceSuffixAsStr", kClassInstanceSuffixAsStr) < 0 ||
        PyModule_AddObjectRef(m, "kScopeNameSep", kScopeNameSep) < 0)
        return -1;
    return 0;
}

// The IDE and standard modules the module reaches by attribute.
static int ImportModules(PyObject *m) {
    // Attribute and import path are separate because PyImport_ImportModule returns the module at
    // the end of a dotted path: "tarvbase.location" yields the submodule, bound here as location.
    static const struct {
        const char *attr, *module;
    } kModules[] = {
        {"sys", "sys"},
        {"ast", "ast"},
        {"_quickops", "duvadera._quickops"},
        {"utf8text", "duvadera.utf8text"},
        {"tgtk", "guiutils.tgtk"},
        {"duvadera", "duvadera"},
        {"location", "tarvbase.location"},
        {"pyutils", "tarvbase.pyutils"},
        {"tarvbase", "tarvbase"},
        {"singleton", "singleton"},
    };
    for (const auto &entry : kModules) {
        // mod releases the reference from the import, while PyModule_AddObjectRef takes one of its
        // own. The first failure ends the loop, and modules bound before it stay bound.
        PyRtRef mod(PyImport_ImportModule(entry.module));
        if (!mod || PyModule_AddObjectRef(m, entry.attr, mod.get()) < 0) return -1;
    }
    return 0;
}

// Two names made from None, '' and '' compare equal and hash alike.
static int CheckFullyScopedNames() {
    PyObject *args[3] = {Py_None, gEmptyStr, gEmptyStr};
    PyObject *cls = reinterpret_cast<PyObject *>(&CFullyScopedName_TypeObj);
    PyRtRef a(PyObject_Vectorcall(cls, args, 3, nullptr));
    // The second object is made only if the first exists, so the single test of b covers both
    // failures.
    PyRtRef b(a ? PyObject_Vectorcall(cls, args, 3, nullptr) : nullptr);
    if (!b) return -1;
    int eq = PyObject_RichCompareBool(a.get(), b.get(), Py_EQ);
    if (eq < 0) return -1;
    // PyObject_Hash reports an error as -1. If the first hash fails the second is not computed and
    // hb becomes -1 too, so one check catches either error.
    Py_hash_t ha = PyObject_Hash(a.get()), hb = ha == -1 ? -1 : PyObject_Hash(b.get());
    if (hb == -1 && PyErr_Occurred()) return -1;
    if (!eq || ha != hb) return PyRt_RaiseAssertion(nullptr);
    return 0;
}

// _ByteCodeIsDefKind: Python equality with the three def kinds' codes.
static PyObject *py_ByteCodeIsDefKind(PyObject *, PyObject *const *argv) {
    for (char kind : {kFunctionKind, kMethodKind, kUnboundMethodKind}) {
        PyRtRef code(PyLong_FromLong(static_cast<unsigned char>(kind)));
        if (!code) return nullptr;
        // This is equality and not a type test: a float with the same value matches, and a str
        // simply compares unequal and does not raise.
        int eq = PyObject_RichCompareBool(argv[0], code.get(), Py_EQ);
        // A nonzero result is a match (1) or an error (-1), and both end the loop; 0 goes on to
        // the next kind.
        if (eq != 0) return eq < 0 ? nullptr : Py_NewRef(Py_True);
    }
    Py_RETURN_FALSE;
}

static PyRtFunctionDef kKindFunctions[] = {
    PYRT_FUNC("_ByteCodeIsDefKind", "kind", py_ByteCodeIsDefKind,
              "Whether the value equals the code of a function, method or unbound-method kind."),
    PYRT_FUNC_END,
};

// The module's functions in the order of their definition, with the
// module-level objects made on the way.
static int AddFunctions(PyObject *m) {
    if (PyRt_AddFunctions(m, kKindFunctions) < 0 ||
        PyRt_AliasAttribute(m, "IsDefKind", "_ByteCodeIsDefKind") < 0)
        return -1;
    // This fills the one-object pool that ObtainSearch takes from. A failed call stores null,
    // which the next test turns into a failed import.
    Py_XSETREF(gNonNestedSearch,
               PyObject_CallNoArgs(reinterpret_cast<PyObject *>(qo::SearchType())));
    if (!gNonNestedSearch) return -1;
    Py_XSETREF(gSavedTokenizer, Py_NewRef(Py_None));
    // The object is made only when there is none, so a repeated run keeps the same identity.
    if (!gUnspecified &&
        !(gUnspecified = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))))
        return -1;
    PyRtFunctionDef *const tables[] = {
        kNonNestedFunctions,   kPrefixFunctions,    kCodecFunctions,        kScopeNameFunctions,
        kScopeSuffixFunctions, kExprTextFunctions,  kResolvedInfoFunctions, kFullyScopedFunctions,
        kDefInfoFunctions,     kSignatureFunctions, kLiteralFunctions,      kBuilderFunctions,
        kClassInfoFunctions,   kTypeHintFunctions,  kTextTestFunctions,     kDisplayFunctions,
        kSubscriptFunctions};
    for (PyRtFunctionDef *table : tables)
        if (PyRt_AddFunctions(m, table) < 0) return -1;
    // The variable takes over the new reference and PyModule_AddObjectRef adds its own, so the C++
    // variable and the Python attribute lead to one object.
    CInfoBytesBuilder *builder = NewInfoBytesBuilder();
    if (!builder) return -1;
    Py_XSETREF(gInfoBytesBuilder, builder);
    return PyModule_AddObjectRef(m, "gInfoBytesBuilder", reinterpret_cast<PyObject *>(builder));
}

static int SymbolDataExec(PyObject *m) {
    Py_XSETREF(gModule, Py_NewRef(m));
    Py_XSETREF(gModuleDict, Py_NewRef(PyModule_GetDict(m)));
    if (!gEmptyStr && !(gEmptyStr = PyUnicode_New(0, 0))) return -1;
    if (!gEmptyBytes && !(gEmptyBytes = PyBytes_FromStringAndSize(nullptr, 0))) return -1;
    // The placeholders must be in place before the export, so that an importer binding these
    // variables finds None and not a null pointer.
    InitPlaceholders();
    if (PyRt_ExportEntries(m, kExports) < 0 || PyRt_BindModules(kBindings) < 0) return -1;
    if (ReadyResolvedInfoClass(m) < 0 || ReadyLocationCacheClass(m) < 0 ||
        ReadyFullyScopedNameClass(m) < 0 || ReadyDefInfoClass(m) < 0 ||
        ReadyArgTextInfoClass(m) < 0 || ReadyInfoBytesBuilderClass(m) < 0 ||
        ReadyKindFilterClass(m) < 0 || ReadyMatchingInfoType() < 0)
        return -1;
    // The inline operations this module compiles in reach its own entries
    // through the same pointers importers bind.
    if (PyRt_ImportEntries(m, duvadera::symboldata::kEntries) < 0) return -1;
    if (u8::Utf8Text_AddHelperFunctions(m) < 0 ||
        duvadera::_quickops::QuickOps_AddHelperFunctions(m) < 0 ||
        SymbolData_AddHelperFunctions(m) < 0)
        return -1;
    // The imports can run other modules' code while the constants are still placeholders.
    // PublishConstants reads what MakeConstants assigns; swapped, it would publish None and kinds
    // of 0.
    if (ImportModules(m) < 0 || MakeConstants() < 0 || PublishConstants(m) < 0) return -1;
    // The check creates instances, so it needs the class readied and gEmptyStr made above. With
    // assertions off it is skipped.
    if (PyRt_AssertionsEnabled() && CheckFullyScopedNames() < 0) return -1;
    return AddFunctions(m);
}

}  // namespace duvadera::symboldata::impl

PYRT_MODULE(symboldata, "duvadera.symboldata",
            "Info bytes and scope names: kind prefixes, leading prefixes, compound infos, codecs, "
            "non-nested scanning, and the records built on them.",
            duvadera::symboldata::impl::SymbolDataExec)
