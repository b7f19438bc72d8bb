// duvadera.scanscheduler: module set-up. Its own classes are published
// before the partners are bound, so that the inference modules import in any
// order.
#include "duvadera/scanscheduler/internal.h"

namespace duvadera::scanscheduler {
namespace {

namespace fs = familysupport;

// The priorities (also module attributes), the records as named tuples and
// the Python-level imports.
int Statements(PyObject *m) {
    // Each pair is the dotted module to import and the name it gets in this module's namespace.
    // The second column matters to the C++ code as well: ondemand.cpp asks ModuleGlobal for
    // "symboldata", "time", "singleton", "scopesweeper" and "scoperecord", so a renamed alias ends
    // there in NameError.
    static const char *const kImports[][2] = {{"bisect", "bisect"},
                                              {"collections", "collections"},
                                              {"itertools", "itertools"},
                                              {"sys", "sys"},
                                              {"time", "time"},
                                              {"cache.textcache", "textcache"},
                                              {"guiutils.tgtk", "tgtk"},
                                              {"duvadera.logicalstmt", "logicalstmt"},
                                              {"tarvbase.disposable", "disposable"},
                                              {"tarvbase.location", "location"},
                                              {"tarvbase.mime", "mime"},
                                              {"tarvutils.callutils", "callutils"},
                                              {"tarvutils.reflect", "reflect"},
                                              {"config", "config"},
                                              {"singleton", "singleton"},
                                              {"duvadera.analysis", "analysis"},
                                              {"duvadera.inferencecore", "inferencecore"},
                                              {"duvadera.inferencer", "inferencer"},
                                              {"duvadera.prefs", "prefs"},
                                              {"duvadera.scopesweeper", "scopesweeper"},
                                              {"duvadera.scoperecord", "scoperecord"},
                                              {"duvadera.symboldata", "symboldata"},
                                              {"duvadera.recencydict", "recencydict"},
                                              {"duvadera.utils", "utils"},
                                              {"duvadera._quickops", "_quickops"},
                                              {"duvadera.utf8text", "utf8text"}};
    // Stops at the first import that fails and leaves its exception set, so the statements below
    // run only on a full namespace.
    for (const auto &i : kImports)
        if (fs::ImportAs(m, i[0], i[1]) < 0) return -1;
    // These repeat the first three values of the enum in internal.h by hand. Change both together,
    // or Python callers and the C++ code would rank scans differently.
    if (PyModule_AddIntConstant(m, "kTypingModulePriority", 0) < 0 ||
        PyModule_AddIntConstant(m, "kInteractivePriority", 1) < 0 ||
        PyModule_AddIntConstant(m, "kBackgroundPriority", 2) < 0)
        return -1;
    // Must run after the imports, since the statements use the name collections. The field order
    // of CScanItem is a contract: ScanItemFields reads its four fields by position.
    static const char *const kSource =
        "CScanItem = collections.namedtuple('CScanItem', ['loc', 'scope_name', 'scan_name', "
        "'priority'])\n"
        "CSingleQueueStatus = collections.namedtuple('CSingleQueueStatus', "
        "'scan_name priority file_count')\n"
        "CScanStatus = collections.namedtuple('CScanStatus', 'queue_status_list waiting_count')\n";
    PyObject *globals = PyModule_GetDict(m);
    // The module's dictionary serves as both globals and locals, so the three assignments become
    // module attributes.
    PyObject *r = PyRun_String(kSource, Py_file_input, globals, globals);
    // The result is needed only as a sign of success: after the release r is compared with null
    // and not dereferenced. InitQueueSupport comes last because it picks up the CScanItem that the
    // source has just defined.
    Py_XDECREF(r);
    return r ? InitQueueSupport(m) : -1;
}

int Exec(PyObject *m) {
    // PYRT_BINDING_END closes the list, so a new partner goes before it.
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS, specialforms::kBinding,   completionsmaker::kBinding,
        canonicalize::kBinding,    literaleval::kBinding,    inferencecore::kBinding,
        resultiterators::kBinding, inferencestate::kBinding, scopesweeper::kBinding,
        PYRT_BINDING_END};
    // Statements is handed over as the last step. It and ReadyClasses report failure by a negative
    // result with an exception set.
    static const fs::SetUpSteps kSteps = {nullptr, FillTables, ReadyClasses, kPartners, Statements};
    return fs::RunSetUp(m, kSteps);
}

}  // namespace
}  // namespace duvadera::scanscheduler

PYRT_MODULE(scanscheduler, "duvadera.scanscheduler", "The scan queue and the idle scan scheduler.",
            duvadera::scanscheduler::Exec)
