// duvadera.bytestore: the growable byte store and the reader of encoded
// scope-record blobs; the module's initialisation.
#include "duvadera/bytestore/internal.h"

#include "duvadera/utf8text.h"

namespace duvadera::bytestore {

int NoConstructorArgs(PyObject *self, PyObject *args, PyObject *kwds) {
    if (PyTuple_GET_SIZE(args) == 0 && (!kwds || PyDict_GET_SIZE(kwds) == 0)) return 0;
    PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments", _PyType_Name(Py_TYPE(self)));
    return -1;
}

int CheckBytesArg(PyObject *s, const char *argname) {
    return PyRt_ArgTypeTest(s, &PyBytes_Type, false, argname, true) ? 0 : -1;
}

namespace {

namespace u8 = duvadera::utf8text;

int Exec(PyObject *m) {
    if (ReadyWritableByteStore(m) < 0 || ReadyEncodedByteStoreReader(m) < 0) return -1;
    // Published above before binding utf8text, which binds these classes in turn.
    static const PyRtModuleImport kBindings[] = {u8::kBinding, PYRT_BINDING_END};
    if (PyRt_BindModules(kBindings) < 0) return -1;
    return u8::Utf8Text_AddHelperFunctions(m);
}

}  // namespace
}  // namespace duvadera::bytestore

static int bytestore_exec(PyObject *m) {
    return duvadera::bytestore::Exec(m);
}

PYRT_MODULE(bytestore, "duvadera.bytestore",
            "The growable byte store and the reader of encoded scope-record blobs.", bytestore_exec)
