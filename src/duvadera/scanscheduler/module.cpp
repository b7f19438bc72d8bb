// duvadera.scanscheduler: module set-up. Its own classes are published
// before the partners are bound, so that the inference modules import in any
// order.
#include "duvadera/scanscheduler/internal.h"

namespace duvadera::scanscheduler {
namespace {

namespace fs = familysupport;

int Statements(PyObject *m) {
    if (fs::ImportAs(m, "singleton", "singleton") < 0) return -1;
    if (fs::ImportAs(m, "guiutils.tgtk", "tgtk") < 0) return -1;
    if (fs::ImportAs(m, "duvadera.scopesweeper", "scopesweeper") < 0) return -1;
    return 0;
}

int Exec(PyObject *m) {
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS, specialforms::kBinding,   completionsmaker::kBinding,
        canonicalize::kBinding,    literaleval::kBinding,    inferencecore::kBinding,
        resultiterators::kBinding, inferencestate::kBinding, scopesweeper::kBinding,
        PYRT_BINDING_END};
    static const fs::SetUpSteps kSteps = {nullptr, FillTables, ReadyClasses, kPartners, Statements};
    return fs::RunSetUp(m, kSteps);
}

}  // namespace
}  // namespace duvadera::scanscheduler

PYRT_MODULE(scanscheduler, "duvadera.scanscheduler", "The scan queue and the idle scan scheduler.",
            duvadera::scanscheduler::Exec)
