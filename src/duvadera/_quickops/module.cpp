// duvadera._quickops: module set-up. The services live beside this file.
#include "duvadera/bytestore.h"
#include "duvadera/_quickops/internal.h"
#include "duvadera/utf8text.h"

namespace quickops_impl {

PyObject *gTimeFunc = nullptr;

namespace {

const PyRtExport kExports[] = {
    PYRT_EXPORT(quickops, GetTokenType, GetTokenType),
    PYRT_EXPORT(quickops, GetTokenTypeFromUtf8Ptr, GetTokenTypeFromUtf8Ptr),
    PYRT_EXPORT(quickops, Tokenize, Tokenize),
    PYRT_EXPORT(quickops, GetTokenEnd, GetTokenEnd),
    PYRT_EXPORT(quickops, GetTokenEndUtf8PtrAndLen, GetTokenEndUtf8PtrAndLen),
    PYRT_EXPORT(quickops, _FindStringEndNonNested, FindStringEndNonNested),
    PYRT_EXPORT(quickops, JoinSortedInfoBytes, JoinSortedInfoBytes),
    PyRtExport{QUICKOPS_TIME_FUNC_NAME, quickops::TimeFunc_sig, &gTimeFunc},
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

// The byte-store classes, bound like every analysis module binds them.
PyTypeObject *gWritableByteStore = nullptr;
PyTypeObject *gEncodedByteStoreReader = nullptr;

int BindByteStore() {
    PyObject *module = PyRt_ImportModule("duvadera.bytestore");
    if (module == nullptr) return -1;
    gWritableByteStore = PyRt_ImportClass(module, "CWritableByteStore",
                                          sizeof(duvadera::bytestore::CWritableByteStore), nullptr);
    if (gWritableByteStore != nullptr)
        gEncodedByteStoreReader = PyRt_ImportClass(
            module, "CEncodedByteStoreReader",
            sizeof(duvadera::bytestore::CEncodedByteStoreReader), nullptr);
    Py_DECREF(module);
    return gEncodedByteStoreReader != nullptr ? 0 : -1;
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
    gTimeFunc = Py_NewRef(Py_None);
    // This module's own copies of the inline operations call its entries.
    quickops::_FindStringEndNonNested = FindStringEndNonNested;
    quickops::TimeFunc = &gTimeFunc;
    if (PyRt_ExportEntries(m, kExports) < 0) return -1;
    if (ReadyTokenizerClass(m) < 0 || ReadySearchClass(m) < 0 || ReadyLoggerClass(m) < 0)
        return -1;
    if (duvadera::utf8text::Utf8Text_Import() < 0 || BindByteStore() < 0) return -1;
    if (duvadera::utf8text::Utf8Text_AddHelperFunctions(m) < 0) return -1;
    if (AddTokenIds(m) < 0 || AddTokenizerFunctions(m) < 0 || AddHelperFunctions(m) < 0 ||
        AddLoggerFunctions(m) < 0)
        return -1;
    // Last: importers may take the clock only from a module that loaded.
    return SetTimeFunc();
}

}  // namespace

}  // namespace quickops_impl

static int quickops_exec(PyObject *m) { return quickops_impl::Exec(m); }

PYRT_MODULE(_quickops, "duvadera._quickops",
            "Source tokenizer, non-nested search, logger and clock helpers of the analysis "
            "modules.",
            quickops_exec)
