// duvadera.recencydict: CRecencyDict, a dictionary whose entries form a doubly
// linked list in order of use, with its node and iterator classes. The module
// binds no partner.
#include "duvadera/recencydict/internal.h"

namespace duvadera::recencydict {
namespace {

int RecencyDictExec(PyObject *m) {
    if (ReadyItemClass(m) < 0 || ReadyDictClass(m) < 0 || ReadyIterClass(m) < 0) return -1;
    return 0;
}

}  // namespace
}  // namespace duvadera::recencydict

using duvadera::recencydict::RecencyDictExec;
PYRT_MODULE(recencydict, "duvadera.recencydict", nullptr, RecencyDictExec)
