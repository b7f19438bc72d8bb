// duvadera.bytestore: the growable byte store and the reader of the compact
// byte encoding of stored scope records.
//
// Interface for the modules that bind these classes at import: the instance
// layouts and the typed method tables. Every table slot reports failure by its
// failure result with a Python exception set.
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

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace duvadera::bytestore {

constexpr size_t kStaticBufferSize = 4096;

struct CWritableByteStore;

struct CWritableByteStore_vtab {
  PyObject *(*WriteByte)(CWritableByteStore *self, unsigned char val);  // None
  PyObject *(*WriteStr)(CWritableByteStore *self, PyObject *s);         // s: bytes; None
  PyObject *(*Grow)(CWritableByteStore *self, size_t needed);           // None
  PyObject *(*Reset)(CWritableByteStore *self);                         // None
  PyObject *(*ToString)(CWritableByteStore *self);                      // new bytes
};

// The store never fills its buffer to the last byte: fLength < fAllocatedSize.
struct CWritableByteStore {
  PyObject_HEAD
  const CWritableByteStore_vtab *vtab;
  unsigned char *fBuffer;  // fStaticBuffer, or a heap block after the first growth
  unsigned char fStaticBuffer[kStaticBufferSize];
  size_t fAllocatedSize;
  size_t fLength;
};

struct CEncodedByteStoreReader;

struct CEncodedByteStoreReader_vtab {
  PyObject *(*SetStr)(CEncodedByteStoreReader *self, PyObject *s);  // s: bytes; None
  // All ones on failure (so values read this way are limited to 2^64 - 2).
  uint64_t (*ReadInt)(CEncodedByteStoreReader *self);
  PyObject *(*ReadTokens)(CEncodedByteStoreReader *self);        // None
  PyObject *(*ReadTokenizedStr)(CEncodedByteStoreReader *self);  // bytes
  PyObject *(*ReadBytes)(CEncodedByteStoreReader *self, uint64_t length);
  // d: a dict or None; returns d (a new reference).
  PyObject *(*ReadStrDictInto)(CEncodedByteStoreReader *self, PyObject *d, int str_keys);
};

struct CEncodedByteStoreReader {
  PyObject_HEAD
  const CEncodedByteStoreReader_vtab *vtab;
  PyObject *_fStr;  // the bytes being read; keeps the pointers valid
  const unsigned char *_fStartPtr;  // null until the first SetStr
  const unsigned char *_fEndPtr;
  const unsigned char *_fCurrPtr;  // _fStartPtr <= _fCurrPtr <= _fEndPtr
  PyObject *_fTempStrBuffer;       // CWritableByteStore: scratch for joined strings
  PyObject *_fTokenList;           // list of bytes: the blob's tokens by number
};

}  // namespace duvadera::bytestore

#endif
