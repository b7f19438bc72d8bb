// Pieces of duvadera.bytestore shared between its source files.
#ifndef DUVADERA_BYTESTORE_INTERNAL_H
#define DUVADERA_BYTESTORE_INTERNAL_H

#include "duvadera/bytestore.h"

namespace duvadera::bytestore {

// TypeError "<class>() takes no arguments" unless both are empty: the classes
// take no constructor arguments. 0 or -1.
int NoConstructorArgs(PyObject *self, PyObject *args, PyObject *kwds);

// TypeError for anything but exactly bytes. 0 or -1.
int CheckBytesArg(PyObject *s, const char *argname);

// CWritableByteStore (store.cpp)
extern PyTypeObject WritableByteStoreType;
int ReadyWritableByteStore(PyObject *module);
// Appends n bytes. 0, or -1 with MemoryError and the store unchanged.
int WriteData(CWritableByteStore *self, const char *data, size_t n);

// CEncodedByteStoreReader (reader.cpp)
int ReadyEncodedByteStoreReader(PyObject *module);

}  // namespace duvadera::bytestore

#endif  // DUVADERA_BYTESTORE_INTERNAL_H
