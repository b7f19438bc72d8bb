// The three classes of duvadera.resultiterators: their method tables and
// their set-up, in the order other modules expect to find them.
#include "duvadera/resultiterators/internal.h"

namespace duvadera::resultiterators {

void FillTables() {
    FillInfoBytesIterTable();
    FillSingleResolvedIterTable();
    FillScopeRecordIterTable();
}

int ReadyClasses(PyObject *m) {
    if (PyRt_ReadyClass(m, &CInfoBytesIter_Type_obj, &kCInfoBytesIterClass) < 0) return -1;
    CInfoBytesIter_Type = &CInfoBytesIter_Type_obj;
    CInfoBytesIter_vtab = &gCInfoBytesIterTable;
    if (PyRt_ReadyClass(m, &CSingleResolvedIter_Type_obj, &kCSingleResolvedIterClass) < 0)
        return -1;
    CSingleResolvedIter_Type = &CSingleResolvedIter_Type_obj;
    CSingleResolvedIter_vtab = &gCSingleResolvedIterTable;
    if (PyRt_ReadyClass(m, &CScopeRecordIter_Type_obj, &kCScopeRecordIterClass) < 0) return -1;
    CScopeRecordIter_Type = &CScopeRecordIter_Type_obj;
    CScopeRecordIter_vtab = &gCScopeRecordIterTable;
    return 0;
}

}  // namespace duvadera::resultiterators
