// duvadera.completionsmaker: module set-up. Its own classes are published
// before the partners are bound, so that the inference modules import in any
// order.
#include "duvadera/completionsmaker/internal.h"

namespace duvadera::completionsmaker {

PyObject *gSymbolDataModule = nullptr;
PyObject *gLocationModule = nullptr;
PyObject *gBasicTypeNames = nullptr;

namespace {

namespace fs = familysupport;
namespace sd = symboldata;

// The class constant of the definedness support: the kinds that count as
// definitions when a filter is built for completion.
int SetCompletionPrefixes() {
    PyObject *prefixes = Py_BuildValue("[OOOOOO]", *sd::kFunctionPrefix, *sd::kUnboundMethodPrefix,
                                       *sd::kMethodPrefix, *sd::kClassPrefix,
                                       *sd::kTypedLiteralPrefix, *sd::kPlainEquivSpec);
    if (!prefixes) return -1;
    int rc =
        PyDict_SetItemString(_CIsDefinedSupport_Type_obj.tp_dict, "_kCompletionPrefixes", prefixes);
    Py_DECREF(prefixes);
    PyType_Modified(&_CIsDefinedSupport_Type_obj);
    return rc;
}

int Statements(PyObject *m) {
    if (fs::ImportAs(m, "duvadera.inferencecore", "inferencecore") < 0) return -1;
    if (fs::ImportAs(m, "duvadera.symboldata", "symboldata") < 0) return -1;
    if (fs::ImportAs(m, "tarvbase.location", "location") < 0) return -1;
    // Kept for the process, like the classes that use them.
    gSymbolDataModule = PyObject_GetAttrString(m, "symboldata");
    gLocationModule = PyObject_GetAttrString(m, "location");
    if (!gSymbolDataModule || !gLocationModule) return -1;
    gBasicTypeNames =
        Py_BuildValue("{ssssssssssssssss}", "dict", "", "list", "", "tuple", "", "int", "", "float",
                      "", "bool", "", "frame", "", "exception", "");
    if (!gBasicTypeNames) return -1;
    Py_SETREF(gBasicTypeNames, PySet_New(gBasicTypeNames));
    if (!gBasicTypeNames) return -1;
    return SetCompletionPrefixes();
}

const PyRtExport kExports[] = {
    PYRT_EXPORT(duvadera::completionsmaker, GetScopeIter, GetScopeIterImpl), PYRT_EXPORT_END};

int Exec(PyObject *m) {
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS, specialforms::kBinding,  canonicalize::kBinding,
        literaleval::kBinding,     inferencecore::kBinding, resultiterators::kBinding,
        inferencestate::kBinding,  PYRT_BINDING_END};
    static const fs::SetUpSteps kSteps = {kExports, FillTables, ReadyClasses, kPartners,
                                          Statements};
    return fs::RunSetUp(m, kSteps);
}

}  // namespace
}  // namespace duvadera::completionsmaker

PYRT_MODULE(completionsmaker, "duvadera.completionsmaker", "The completion builder.",
            duvadera::completionsmaker::Exec)
