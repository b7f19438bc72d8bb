// duvadera.completionsmaker: module set-up. Its own classes are published
// before the partners are bound, so that the inference modules import in any
// order.
#include "duvadera/completionsmaker/internal.h"

namespace duvadera::completionsmaker {
namespace {

namespace fs = familysupport;

int Statements(PyObject *m) {
    if (fs::ImportAs(m, "duvadera.inferencecore", "inferencecore") < 0) return -1;
    if (fs::ImportAs(m, "duvadera.symboldata", "symboldata") < 0) return -1;
    return 0;
}

int Exec(PyObject *m) {
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS, specialforms::kBinding,  canonicalize::kBinding,
        literaleval::kBinding,     inferencecore::kBinding, resultiterators::kBinding,
        inferencestate::kBinding,  PYRT_BINDING_END};
    static const fs::SetUpSteps kSteps = {nullptr, FillTables, ReadyClasses, kPartners, Statements};
    return fs::RunSetUp(m, kSteps);
}

}  // namespace
}  // namespace duvadera::completionsmaker

PYRT_MODULE(completionsmaker, "duvadera.completionsmaker", "The completion builder.",
            duvadera::completionsmaker::Exec)
