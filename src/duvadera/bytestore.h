// duvadera.bytestore: the growable byte store and the reader of the compact
// byte encoding of stored scope records.
//
// Interface for the modules that bind these classes at import: the instance
// layouts, the typed method tables and the binding row kBinding. Every table
// slot reports failure by its failure result with a Python exception set.
//
// The encoding (all integers unsigned, up to 64 bits):
// - integer: below 128 one byte 0x80 + value; otherwise six-bit groups, least
//   significant first, 0x40 + group on all but the last byte, 0xC0 + group on
//   the last (at most 11 bytes);
// - token table: count, then per token its length and its bytes;
// - tokenized string: token references (number * 2 + 1 on the final one);
// - string dictionary: count, then key and value as tokenized strings.
// A blob is its token table followed by its body.
#ifndef DUVADERA_BYTESTORE_H
#define DUVADERA_BYTESTORE_H

#include "pyrt/pyrt.h"

#include <cstddef>
#include <cstdint>

namespace duvadera::bytestore {

constexpr size_t kStaticBufferSize = 4096;

struct CWritableByteStore;

// WriteByte, WriteStr (s: bytes), Grow and Reset return None; ToString a new
// bytes object.
#define CWRITABLEBYTESTORE_SLOTS(X)                                          \
    X(WriteByte, PyObject *, (CWritableByteStore * self, unsigned char val)) \
    X(WriteStr, PyObject *, (CWritableByteStore * self, PyObject * s))       \
    X(Grow, PyObject *, (CWritableByteStore * self, size_t needed))          \
    X(Reset, PyObject *, (CWritableByteStore * self))                        \
    X(ToString, PyObject *, (CWritableByteStore * self))
PYRT_METHOD_TABLE(CWritableByteStore_Table, CWRITABLEBYTESTORE_SLOTS)

// The store never fills its buffer to the last byte: fLength < fAllocatedSize.
struct CWritableByteStore {
    PyObject_HEAD const CWritableByteStore_Table *vtab;
    unsigned char *fBuffer;  // fStaticBuffer, or a heap block after the first growth
    unsigned char fStaticBuffer[kStaticBufferSize];
    size_t fAllocatedSize;
    size_t fLength;
};

struct CEncodedByteStoreReader;

// SetStr (s: bytes) and ReadTokens return None; ReadTokenizedStr and ReadBytes
// bytes; ReadStrDictInto (d: a dict or None) returns d (a new reference).
// ReadInt gives all ones on failure (so values read this way are limited to
// 2^64 - 2).
#define CENCODEDBYTESTOREREADER_SLOTS(X)                                        \
    X(SetStr, PyObject *, (CEncodedByteStoreReader * self, PyObject * s))       \
    X(ReadInt, uint64_t, (CEncodedByteStoreReader * self))                      \
    X(ReadTokens, PyObject *, (CEncodedByteStoreReader * self))                 \
    X(ReadTokenizedStr, PyObject *, (CEncodedByteStoreReader * self))           \
    X(ReadBytes, PyObject *, (CEncodedByteStoreReader * self, uint64_t length)) \
    X(ReadStrDictInto, PyObject *, (CEncodedByteStoreReader * self, PyObject * d, int str_keys))
PYRT_METHOD_TABLE(CEncodedByteStoreReader_Table, CENCODEDBYTESTOREREADER_SLOTS)

struct CEncodedByteStoreReader {
    PyObject_HEAD const CEncodedByteStoreReader_Table *vtab;
    PyObject *_fStr;                  // the bytes being read; keeps the pointers valid
    const unsigned char *_fStartPtr;  // null until the first SetStr
    const unsigned char *_fEndPtr;
    const unsigned char *_fCurrPtr;  // _fStartPtr <= _fCurrPtr <= _fEndPtr
    PyObject *_fTempStrBuffer;       // CWritableByteStore: scratch for joined strings
    PyObject *_fTokenList;           // list of bytes: the blob's tokens by number
};

// ---------------------------------------------------------------------------
// Binding

// The classes and their method tables, set by binding kBinding.
inline PyTypeObject *CWritableByteStore_Type = nullptr;
inline const CWritableByteStore_Table *CWritableByteStore_vtab = nullptr;
inline PyTypeObject *CEncodedByteStoreReader_Type = nullptr;
inline const CEncodedByteStoreReader_Table *CEncodedByteStoreReader_vtab = nullptr;

inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CWritableByteStore", CWritableByteStore, CWritableByteStore_Table,
                      &CWritableByteStore_Type, &CWritableByteStore_vtab),
    PYRT_CLASS_IMPORT("CEncodedByteStoreReader", CEncodedByteStoreReader,
                      CEncodedByteStoreReader_Table, &CEncodedByteStoreReader_Type,
                      &CEncodedByteStoreReader_vtab),
    PYRT_CLASS_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {"duvadera.bytestore", nullptr, kClasses, nullptr};

}  // namespace duvadera::bytestore

#endif  // DUVADERA_BYTESTORE_H
