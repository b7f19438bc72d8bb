// duvadera.specialforms: module set-up. Its own classes are published
// before the partners are bound, so that the inference modules import in any
// order.
#include "duvadera/specialforms/internal.h"

namespace duvadera::specialforms {

// Gives the family's shared set-up routine the pieces that turn an empty module object into
// duvadera.specialforms: table filling, class readying, partner bindings and the module's own
// statements. Statements imports the modules used at module level, builds the kind filter and then
// adds the Python functions, stopping at the first failure. The filter is kept in this global as
// well as in the module, so C++ code can read it without an attribute lookup; it is null until
// Statements has built it.
PyObject *gFilterForIsNamedEnumValue = nullptr;  // _kFilterForIsNamedEnumValue

namespace {

namespace fs = familysupport;

int Statements(PyObject *m) {
    static const char *const kImports[][2] = {{"operator", "operator"},
                                              {"duvadera.completionsmaker", "completionsmaker"},
                                              {"duvadera.inferencestate", "inferencestate"},
                                              {"duvadera.inferencecore", "inferencecore"},
                                              {"duvadera.resultiterators", "resultiterators"},
                                              {"duvadera.treeinspect", "treeinspect"},
                                              {"duvadera.scoperecord", "scoperecord"},
                                              {"duvadera.utf8text", "utf8text"},
                                              {"duvadera.symboldata", "symboldata"},
                                              {"duvadera._quickops", "_quickops"},
                                              {"tarvbase.disposable", "disposable"},
                                              {"singleton", "singleton"}};
    for (const auto &i : kImports)
        if (fs::ImportAs(m, i[0], i[1]) < 0) return -1;
    namespace sd = symboldata;
    gFilterForIsNamedEnumValue =
        fs::MakeKindFilter({sd::kFunctionPrefix, sd::kMethodPrefix, sd::kUnboundMethodPrefix,
                            sd::kClassPrefix, sd::kImportPrefix, sd::kFromImportPrefix});
    // PyModule_AddObjectRef does not steal a reference, so the pointer in the global is not given
    // up to the module.
    if (!gFilterForIsNamedEnumValue ||
        PyModule_AddObjectRef(m, "_kFilterForIsNamedEnumValue", gFilterForIsNamedEnumValue) < 0)
        return -1;
    return PyRt_AddFunctions(m, kModuleFunctions);
}

int Exec(PyObject *m) {
    // The list carries no count: PYRT_BINDING_END closes it, so a further partner has to go before
    // that entry.
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS, completionsmaker::kBinding,
        canonicalize::kBinding,    literaleval::kBinding,
        inferencecore::kBinding,   resultiterators::kBinding,
        inferencestate::kBinding,  PYRT_BINDING_END};
    static const fs::SetUpSteps kSteps = {nullptr, FillTables, ReadyClasses, kPartners, Statements};
    return fs::RunSetUp(m, kSteps);
}

}  // namespace
}  // namespace duvadera::specialforms

PYRT_MODULE(specialforms, "duvadera.specialforms",
            "Special-cased types: enums, named tuples, specialised tuples, TypeVar calls.",
            duvadera::specialforms::Exec)
