// duvadera._quickops: module set-up. The services live beside this file.
#include "duvadera/_quickops/internal.h"
#include "duvadera/bytestore.h"
#include "duvadera/utf8text.h"

namespace duvadera::_quickops {

PyObject *gTimeFunc = nullptr;

namespace {

const PyRtExport kExports[] = {
    PYRT_EXPORT(duvadera::_quickops, GetTokenType, GetTokenTypeImpl),
    PYRT_EXPORT(duvadera::_quickops, GetTokenTypeFromUtf8Ptr, GetTokenTypeFromUtf8PtrImpl),
    PYRT_EXPORT(duvadera::_quickops, Tokenize, TokenizeImpl),
    PYRT_EXPORT(duvadera::_quickops, GetTokenEnd, GetTokenEndImpl),
    PYRT_EXPORT(duvadera::_quickops, GetTokenEndUtf8PtrAndLen, GetTokenEndUtf8PtrAndLenImpl),
    PYRT_EXPORT(duvadera::_quickops, _FindStringEndNonNested, FindStringEndNonNestedImpl),
    PYRT_EXPORT(duvadera::_quickops, JoinSortedInfoBytes, JoinSortedInfoBytesImpl),
    PyRtExport{QUICKOPS_TIME_FUNC_NAME, TimeFunc_sig, &gTimeFunc},
    PYRT_EXPORT_END,
};

// The kTokenId_ constants, merged into the namespace as one dict.
int AddTokenIds(PyObject *module) {
    PyObject *ids = PyDict_New();
    if (ids == nullptr) return -1;
    int rc = 0;
    for (int i = 0; rc == 0 && i < kTokenIdNameCount; ++i) {
        PyObject *v = PyLong_FromLong(kTokenIdNames[i].id);
        rc = v ? PyDict_SetItemString(ids, kTokenIdNames[i].name, v) : -1;
        Py_XDECREF(v);
    }
    if (rc == 0) rc = PyDict_Update(PyModule_GetDict(module), ids);
    Py_DECREF(ids);
    return rc;
}

int SetTimeFunc() {
    PyObject *time = PyImport_ImportModule("time");
    if (time == nullptr) return -1;
    PyObject *func = PyObject_GetAttrString(time, "time");
    Py_DECREF(time);
    if (func == nullptr) return -1;
    Py_SETREF(gTimeFunc, func);
    return 0;
}

int Exec(PyObject *m) {
    if (gTimeFunc == nullptr) gTimeFunc = Py_NewRef(Py_None);
    // This module's own copies of the inline operations call its entries.
    _FindStringEndNonNested = FindStringEndNonNestedImpl;
    TimeFunc = &gTimeFunc;
    // Own entries and classes first, so that partners in a cycle find them.
    if (PyRt_ExportEntries(m, kExports) < 0 || InitTokenizer() < 0 || InitSearch() < 0 ||
        InitLogger() < 0 || PyRt_ReadyClass(m, &CStringTokenizer_TypeObj, &kTokenizerClass) < 0 ||
        PyRt_ReadyClass(m, &CNonNestedSearch_TypeObj, &kSearchClass) < 0 ||
        PyRt_ReadyClass(m, &CLogger_TypeObj, &kLoggerClass) < 0)
        return -1;
    static const PyRtModuleImport kBindings[] = {duvadera::utf8text::kBinding,
                                                 duvadera::bytestore::kBinding, PYRT_BINDING_END};
    if (PyRt_BindModules(kBindings) < 0) return -1;
    if (duvadera::utf8text::Utf8Text_AddHelperFunctions(m) < 0 || AddTokenIds(m) < 0 ||
        PyRt_AddFunctions(m, kTokenizerFunctions) < 0 ||
        PyRt_AddFunctions(m, kLookupFunctions) < 0 || QuickOps_AddHelperFunctions(m) < 0)
        return -1;
    // Last: importers may take the clock only from a module that loaded.
    return SetTimeFunc();
}

}  // namespace

}  // namespace duvadera::_quickops

PYRT_MODULE(_quickops, QUICKOPS_MODULE_NAME,
            "Source tokenizer, non-nested search, logger and clock helpers of the analysis "
            "modules.",
            duvadera::_quickops::Exec)
