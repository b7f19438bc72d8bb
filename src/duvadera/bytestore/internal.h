// Pieces of duvadera.bytestore shared between its source files.
#ifndef DUVADERA_BYTESTORE_INTERNAL_H
#define DUVADERA_BYTESTORE_INTERNAL_H

#include "duvadera/bytestore.h"

#include <cstring>

namespace duvadera::bytestore {

// TypeError "<class>() takes no arguments" unless both are empty: the classes
// take no constructor arguments. 0 or -1.
int NoConstructorArgs(PyObject *self, PyObject *args, PyObject *kwds);

// TypeError for anything but exactly bytes. 0 or -1.
int CheckBytesArg(PyObject *s, const char *argname);

// CWritableByteStore (store.cpp)
extern PyTypeObject WritableByteStoreType;
int ReadyWritableByteStore(PyObject *module);
// Makes room for `needed` bytes (nothing when there is room already). 0, or
// -1 with MemoryError and the store unchanged.
int GrowStore(CWritableByteStore *self, size_t needed);

// Appends n bytes. 0, or -1 with MemoryError and the store unchanged. Inline:
// the reader joins its tokens with it.
inline int WriteData(CWritableByteStore *self, const char *data, size_t n) {
    if (self->fLength + n >= self->fAllocatedSize && GrowStore(self, self->fLength + n) < 0)
        return -1;
    if (n) memcpy(self->fBuffer + self->fLength, data, n);
    self->fLength += n;
    return 0;
}

// CEncodedByteStoreReader (reader.cpp)
int ReadyEncodedByteStoreReader(PyObject *module);

}  // namespace duvadera::bytestore

#endif  // DUVADERA_BYTESTORE_INTERNAL_H
