// CWritableByteStore: a growable byte buffer, inline up to its first growth.
#include "duvadera/bytestore/internal.h"

#include <cstring>

namespace duvadera::bytestore {
namespace {

// Collects appended bytes in one contiguous block and hands them out as a bytes object. Native
// callers go through kTable and Python callers through the py_ wrappers; both end in the same
// functions, which share fBuffer, fLength and fAllocatedSize. A store begins in storage inside the
// object itself, and GrowStore moves the contents to the heap once they no longer fit. Store_OnNew
// must have pointed fBuffer at the inline storage before anything is written.
inline CWritableByteStore *AsStore(PyObject *o) {
    return reinterpret_cast<CWritableByteStore *>(o);
}

inline int WriteByteImpl(CWritableByteStore *self, unsigned char b) {
    // Growth comes one byte early, which keeps fLength below fAllocatedSize after the append. With
    // 8 bytes allocated, the seventh byte goes straight in (7 < 8), while the eighth asks for 8
    // and grows the store first.
    if (self->fLength + 1 >= self->fAllocatedSize && GrowStore(self, self->fLength + 1) < 0)
        return -1;
    self->fBuffer[self->fLength++] = b;
    return 0;
}

PyObject *WriteByte(CWritableByteStore *self, unsigned char val) {
    if (WriteByteImpl(self, val) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *WriteStr(CWritableByteStore *self, PyObject *s) {
    if (CheckBytesArg(s, "s") < 0 ||
        WriteData(self, PyBytes_AS_STRING(s), static_cast<size_t>(PyBytes_GET_SIZE(s))) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *Grow(CWritableByteStore *self, size_t needed) {
    if (GrowStore(self, needed) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *Reset(CWritableByteStore *self) {
    // fBuffer and fAllocatedSize stay as they are, so a store that has moved to the heap remains
    // there and later writes overwrite the old bytes.
    self->fLength = 0;
    Py_RETURN_NONE;
}

PyObject *ToString(CWritableByteStore *self) {
    // The bytes are copied, so later writes or a Reset leave a result already handed out
    // unchanged.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(self->fBuffer),
                                     static_cast<Py_ssize_t>(self->fLength));
}

// The entries are positional and must follow the slot order of CWritableByteStore_Table. Grow has
// no Python method and is reached only through this table.
const CWritableByteStore_Table kTable = {WriteByte, WriteStr, Grow, Reset, ToString};

// The generic allocation would zero the whole inline buffer, which costs more
// than the rest of making a store; only bytes below fLength are ever read, so
// everything but the buffer is zeroed. The class is final: the size is ours.
PyObject *Store_Alloc(PyTypeObject *type, Py_ssize_t) {
    void *mem = PyObject_Malloc(sizeof(CWritableByteStore));
    if (!mem) return PyErr_NoMemory();
    // Clearing must come before PyObject_Init, which writes the type and reference count into this
    // same memory.
    memset(mem, 0, offsetof(CWritableByteStore, fStaticBuffer));
    CWritableByteStore *self = static_cast<CWritableByteStore *>(mem);
    self->fAllocatedSize = 0;
    self->fLength = 0;
    return PyObject_Init(reinterpret_cast<PyObject *>(self), type);
}

int Store_OnNew(PyObject *o, PyObject *args, PyObject *kwds) {
    if (NoConstructorArgs(o, args, kwds) < 0) return -1;
    CWritableByteStore *self = AsStore(o);
    self->fBuffer = self->fStaticBuffer;
    self->fAllocatedSize = kStaticBufferSize;
    self->fLength = 0;
    return 0;
}

void Store_OnDealloc(PyObject *o) {
    CWritableByteStore *self = AsStore(o);
    // The inline buffer is part of the object and must not be passed to PyMem_Free; only a block
    // obtained by GrowStore is released here.
    if (self->fBuffer && self->fBuffer != self->fStaticBuffer) PyMem_Free(self->fBuffer);
}

PyObject *py_WriteByte(PyObject *self, PyObject *const *argv) {
    unsigned char b;
    if (PyRt_IndexAsUChar(argv[0], &b) < 0) return nullptr;
    return WriteByte(AsStore(self), b);
}

PyObject *py_WriteStr(PyObject *self, PyObject *const *argv) {
    return WriteStr(AsStore(self), argv[0]);
}
PyObject *py_Reset(PyObject *self, PyObject *const *) {
    return Reset(AsStore(self));
}
PyObject *py_ToString(PyObject *self, PyObject *const *) {
    return ToString(AsStore(self));
}

PyRtFunctionDef kMethods[] = {
    PYRT_FUNC("WriteByte", "val", py_WriteByte, "Appends one byte (0 to 255)."),
    PYRT_FUNC("WriteStr", "s", py_WriteStr, "Appends all bytes of a bytes object."),
    PYRT_FUNC("Reset", "", py_Reset, "Empties the store; its memory is kept."),
    PYRT_FUNC("ToString", "", py_ToString, "The contents as a new bytes object."),
    PYRT_FUNC_END,
};

// No Python-visible fields: the buffer is read through the layout.
PyRtClassDef kClass = {
    .name = "CWritableByteStore",
    .size = sizeof(CWritableByteStore),
    .doc = "A growable byte buffer whose contents are taken as one bytes object.",
    .vtab_offset = offsetof(CWritableByteStore, vtab),
    .table = &kTable,
    .table_desc = &CWritableByteStore_Table_desc,
    .methods = kMethods,
    .on_new = Store_OnNew,
    .on_dealloc = Store_OnDealloc,
    .slots = PYRT_CLASS_SLOTS(kClass),
};

}  // namespace

PyTypeObject WritableByteStoreType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Makes room for `needed` bytes; over-allocates by a static buffer's worth so
// that runs of small writes reallocate rarely. 0, or -1 with MemoryError and
// the store unchanged.
int GrowStore(CWritableByteStore *self, size_t needed) {
    if (needed < self->fAllocatedSize) return 0;
    unsigned char *block = nullptr;
    // Tested before the addition, so that needed + kStaticBufferSize can neither wrap round nor
    // exceed PY_SSIZE_T_MAX. A larger request falls through to the MemoryError.
    if (needed <= PY_SSIZE_T_MAX - kStaticBufferSize) {
        size_t size = needed + kStaticBufferSize;
        if (self->fBuffer == self->fStaticBuffer) {
            block = static_cast<unsigned char *>(PyMem_Malloc(size));
            if (block) memcpy(block, self->fBuffer, self->fLength);
        } else {
            // A failed PyMem_Realloc leaves the old block valid, so the result goes to a local
            // first and fBuffer keeps its block and contents.
            block = static_cast<unsigned char *>(PyMem_Realloc(self->fBuffer, size));
        }
        if (block) {
            self->fBuffer = block;
            self->fAllocatedSize = size;
            return 0;
        }
    }
    PyErr_SetString(PyExc_MemoryError, "malloc failed");
    return -1;
}

int ReadyWritableByteStore(PyObject *module) {
    // Set before the type is readied, because readying a type fills an empty tp_alloc with an
    // inherited one.
    WritableByteStoreType.tp_alloc = Store_Alloc;
    if (PyRt_ReadyClass(module, &WritableByteStoreType, &kClass) < 0) return -1;
    CWritableByteStore_Type = &WritableByteStoreType;
    CWritableByteStore_vtab = &kTable;
    return 0;
}

}  // namespace duvadera::bytestore
