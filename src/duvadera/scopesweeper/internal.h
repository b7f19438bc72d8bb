// What the files of duvadera.scopesweeper share.
#ifndef TARV_DUVADERA_SCOPESWEEPER_INTERNAL_H
#define TARV_DUVADERA_SCOPESWEEPER_INTERNAL_H

#include "duvadera/scopesweeper.h"
#include "duvadera/inferfamily.h"

namespace duvadera::scopesweeper {

using familysupport::RaiseNotBuilt;

extern PyRtClassDef kCScannerClass;
extern PyTypeObject CScanner_Type_obj;
extern CScanner_Table gCScannerTable;
extern PyRtFunctionDef kCScannerMethods[];
PyObject *CScanner_Scan(CScanner *self, double end_time, int skip_dispatch);
extern PyRtClassDef k_CScopeStackItemClass;
extern PyTypeObject _CScopeStackItem_Type_obj;
extern _CScopeStackItem_Table g_CScopeStackItemTable;
extern PyRtClassDef kCSweeperTextCacheClass;
extern PyTypeObject CSweeperTextCache_Type_obj;
extern CSweeperTextCache_Table gCSweeperTextCacheTable;
extern PyRtClassDef k_CPerFileInfoClass;
extern PyTypeObject _CPerFileInfo_Type_obj;
extern _CPerFileInfo_Table g_CPerFileInfoTable;
extern PyRtClassDef k_CScannerBaseClass;
extern PyTypeObject _CScannerBase_Type_obj;
extern _CScannerBase_Table g_CScannerBaseTable;
extern PyRtFunctionDef k_CScannerBaseMethods[];
PyObject *_CScannerBase__SetScanState(_CScannerBase *self, PyObject *state, int skip_dispatch);
extern PyRtClassDef kCSingleScopePrimaryScannerClass;
extern PyTypeObject CSingleScopePrimaryScanner_Type_obj;
extern CSingleScopePrimaryScanner_Table gCSingleScopePrimaryScannerTable;
extern PyRtClassDef k_CScopeBodyFinderClass;
extern PyTypeObject _CScopeBodyFinder_Type_obj;
extern _CScopeBodyFinder_Table g_CScopeBodyFinderTable;
extern PyRtClassDef kCWholeFilePrimaryScannerClass;
extern PyTypeObject CWholeFilePrimaryScanner_Type_obj;
extern CWholeFilePrimaryScanner_Table gCWholeFilePrimaryScannerTable;
extern PyRtClassDef k_CSharedObjectsForSecondaryScannersClass;
extern PyTypeObject _CSharedObjectsForSecondaryScanners_Type_obj;
extern PyRtClassDef kCSingleScopeSecondaryScannerClass;
extern PyTypeObject CSingleScopeSecondaryScanner_Type_obj;
extern CSingleScopeSecondaryScanner_Table gCSingleScopeSecondaryScannerTable;
extern PyRtClassDef kCWholeFileSecondaryScannerClass;
extern PyTypeObject CWholeFileSecondaryScanner_Type_obj;
extern CWholeFileSecondaryScanner_Table gCWholeFileSecondaryScannerTable;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::scopesweeper

#endif  // TARV_DUVADERA_SCOPESWEEPER_INTERNAL_H
