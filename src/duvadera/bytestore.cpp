// duvadera.bytestore: CWritableByteStore and CEncodedByteStoreReader.
//
// The reader's input comes from the analysis database and is not trusted:
// every read is bounds-checked with tests that cannot overflow a pointer, an
// integer wider than 64 bits is refused rather than shifted out of range, and
// a reader that was never given a blob fails its reads like an empty one.
#include "duvadera/bytestore.h"

#include "duvadera/utf8text.h"
#include "pyrt/pyrt.h"

#include <cstring>

namespace duvadera::bytestore {
namespace {

namespace u8 = duvadera::utf8text;

// Declared ahead of their definitions near the end, because Scratch and Reader_New need the
// address of Store_Type before that point.
extern PyTypeObject Store_Type;
extern PyTypeObject Reader_Type;

// What VT_ReadInt returns on failure. The same number can also be decoded from valid data, so a
// caller that gets it must ask PyErr_Occurred() which case it is.
constexpr uint64_t kReadIntFailed = ~uint64_t{0};

// ---------------------------------------------------------------------------
// CWritableByteStore

inline CWritableByteStore *AsStore(PyObject *o) { return reinterpret_cast<CWritableByteStore *>(o); }

// Makes room for `needed` bytes; over-allocates by a static buffer's worth so
// that runs of small writes reallocate rarely. 0, or -1 with MemoryError and
// the store unchanged.
int GrowImpl(CWritableByteStore *self, size_t needed) {
  // The test is strict: a request for exactly fAllocatedSize bytes also reallocates. WriteByteImpl
  // uses the matching condition, so its inline check skips the call only when this one would
  // return 0.
  if (needed < self->fAllocatedSize) return 0;
  unsigned char *block = nullptr;
  // Tested before the addition, so that size can neither wrap nor exceed what a Py_ssize_t length
  // can express.
  if (needed <= PY_SSIZE_T_MAX - kStaticBufferSize) {
    size_t size = needed + kStaticBufferSize;
    // The static buffer did not come from PyMem_Malloc and cannot be passed to PyMem_Realloc. The
    // first growth therefore allocates a block and copies the fLength bytes in use; later growths
    // let realloc move them.
    if (self->fBuffer == self->fStaticBuffer) {
      block = static_cast<unsigned char *>(PyMem_Malloc(size));
      if (block) memcpy(block, self->fBuffer, self->fLength);
    } else {
      block = static_cast<unsigned char *>(PyMem_Realloc(self->fBuffer, size));
    }
    // The fields change only once a block exists. A failed realloc leaves the old block valid, and
    // fBuffer still points to it.
    if (block) {
      self->fBuffer = block;
      self->fAllocatedSize = size;
      return 0;
    }
  }
  PyErr_SetString(PyExc_MemoryError, "malloc failed");
  return -1;
}

inline int WriteByteImpl(CWritableByteStore *self, unsigned char b) {
  if (self->fLength + 1 >= self->fAllocatedSize && GrowImpl(self, self->fLength + 1) < 0)
    return -1;
  self->fBuffer[self->fLength++] = b;
  return 0;
}

// Appends n raw bytes. Room is made first, so on failure neither the contents nor fLength change.
// fLength moves only after the copy, as it is also the offset where the copy starts.
int WriteDataImpl(CWritableByteStore *self, const char *data, size_t n) {
  if (GrowImpl(self, self->fLength + n) < 0) return -1;
  if (n) memcpy(self->fBuffer + self->fLength, data, n);
  self->fLength += n;
  return 0;
}

int CheckBytesArg(PyObject *s, const char *argname) {
  return PyRt_ArgTypeTest(s, &PyBytes_Type, false, argname, true) ? 0 : -1;
}

// The VT_ functions fill the C-level method table and the py_ wrappers below call them too, so
// both routes share one behaviour: a new reference to the result, or null with an exception set.
PyObject *VT_WriteByte(CWritableByteStore *self, unsigned char val) {
  if (WriteByteImpl(self, val) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject *VT_WriteStr(CWritableByteStore *self, PyObject *s) {
  if (CheckBytesArg(s, "s") < 0 ||
      WriteDataImpl(self, PyBytes_AS_STRING(s), static_cast<size_t>(PyBytes_GET_SIZE(s))) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

PyObject *VT_Grow(CWritableByteStore *self, size_t needed) {
  if (GrowImpl(self, needed) < 0) return nullptr;
  Py_RETURN_NONE;
}

// Only the length goes back to 0. fBuffer and fAllocatedSize stay, so a block grown earlier is
// used again by the next writes and freed in Store_Dealloc.
PyObject *VT_Reset(CWritableByteStore *self) {
  self->fLength = 0;
  Py_RETURN_NONE;
}

// Copies the first fLength bytes into a new object. The store is not emptied, so later writes
// append after the same contents until Reset is called.
PyObject *VT_ToString(CWritableByteStore *self) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(self->fBuffer),
                                   static_cast<Py_ssize_t>(self->fLength));
}

// Entries are positional and must keep the order of the fields in CWritableByteStore_vtab.
const CWritableByteStore_vtab kStoreVTable = {VT_WriteByte, VT_WriteStr, VT_Grow, VT_Reset,
                                              VT_ToString};

// The classes take no constructor arguments.
int NoConstructorArgs(PyTypeObject *type, PyObject *args, PyObject *kwds) {
  // Callers may pass either no keyword dict or an empty one, and both count as no arguments.
  if (PyTuple_GET_SIZE(args) == 0 && (!kwds || PyDict_GET_SIZE(kwds) == 0)) return 0;
  PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments", _PyType_Name(type));
  return -1;
}

PyObject *Store_New(PyTypeObject *type, PyObject *args, PyObject *kwds) {
  if (NoConstructorArgs(type, args, kwds) < 0) return nullptr;
  PyObject *o = type->tp_alloc(type, 0);
  if (!o) return nullptr;
  CWritableByteStore *self = AsStore(o);
  self->vtab = &kStoreVTable;
  // A new store starts on its static buffer, so small contents need no separate allocation. The
  // comparison with fStaticBuffer in GrowImpl and Store_Dealloc relies on this assignment.
  self->fBuffer = self->fStaticBuffer;
  self->fAllocatedSize = kStaticBufferSize;
  self->fLength = 0;
  return o;
}

void Store_Dealloc(PyObject *o) {
  CWritableByteStore *self = AsStore(o);
  if (self->fBuffer && self->fBuffer != self->fStaticBuffer) PyMem_Free(self->fBuffer);
  Py_TYPE(o)->tp_free(o);
}

PyObject *py_WriteByte(PyObject *self, PyObject *const *argv) {
  unsigned char b;
  if (PyRt_IndexAsUChar(argv[0], &b) < 0) return nullptr;
  return VT_WriteByte(AsStore(self), b);
}

PyObject *py_WriteStr(PyObject *self, PyObject *const *argv) { return VT_WriteStr(AsStore(self), argv[0]); }
PyObject *py_Reset(PyObject *self, PyObject *const *) { return VT_Reset(AsStore(self)); }
PyObject *py_ToString(PyObject *self, PyObject *const *) { return VT_ToString(AsStore(self)); }

PyRtFunctionDef Store_Methods[] = {
    PYRT_FUNC("WriteByte", "val", py_WriteByte, "Appends one byte (0 to 255)."),
    PYRT_FUNC("WriteStr", "s", py_WriteStr, "Appends all bytes of a bytes object."),
    PYRT_FUNC("Reset", "", py_Reset, "Empties the store; its memory is kept."),
    PYRT_FUNC("ToString", "", py_ToString, "The contents as a new bytes object."),
    PYRT_FUNC_END,
};

// ---------------------------------------------------------------------------
// CEncodedByteStoreReader

inline CEncodedByteStoreReader *AsReader(PyObject *o) {
  return reinterpret_cast<CEncodedByteStoreReader *>(o);
}

// Bytes left to read; 0 before the first SetStr (all pointers null).
inline size_t Remaining(const CEncodedByteStoreReader *self) {
  // Two null pointers subtract to 0 in C++, so the unloaded reader needs no test of its own. The
  // cast relies on _fCurrPtr never passing _fEndPtr, which each read ensures by checking before it
  // advances.
  return static_cast<size_t>(self->_fEndPtr - self->_fCurrPtr);
}

int RaiseTooShort(const char *where) {
  PyErr_Format(PyExc_ValueError, "Invalid encoded byte string: buffer too short in %s", where);
  return -1;
}

// Decodes one integer; -1 with ValueError when the data ends inside it or it
// does not fit 64 bits. The position stays where the failing read stopped.
int ReadIntImpl(CEncodedByteStoreReader *self, uint64_t *out) {
  if (Remaining(self) < 1) return RaiseTooShort("ReadInt");
  unsigned char b = *self->_fCurrPtr++;
  // A set high bit marks the last byte of an integer. When it is the first byte, all seven lower
  // bits are value, so 0 to 127 take one byte: 0x85 decodes to 5.
  if (b & 0x80) {
    *out = b - 128u;
    return 0;
  }
  // Longer integers carry six bits per byte, lowest group first, and the final byte has its high
  // bit set. For example 0x2C 0x82 gives 44 + (2 << 6) = 172.
  uint64_t value = b & 0x3Fu;
  unsigned shift = 6;
  for (;;) {
    if (Remaining(self) < 1) return RaiseTooShort("ReadInt");
    unsigned char c = *self->_fCurrPtr++;
    uint64_t group = c & 0x3Fu;
    // The eleventh byte (shift 60) holds the last four bits; nothing goes higher.
    if (shift >= 64 || (shift > 58 && (group >> (64 - shift)) != 0)) {
      PyErr_SetString(PyExc_ValueError,
                      "Invalid encoded byte string: integer wider than 64 bits in ReadInt");
      return -1;
    }
    value |= group << shift;
    shift += 6;
    if (c & 0x80) break;
  }
  *out = value;
  return 0;
}

PyObject *ReadBytesImpl(CEncodedByteStoreReader *self, uint64_t length) {
  // The full 64-bit length is compared before it is narrowed. Past this test it is no larger than
  // the loaded bytes object, so the cast to Py_ssize_t keeps its value.
  if (length > Remaining(self)) {
    RaiseTooShort("ReadBytes");
    return nullptr;
  }
  PyObject *r = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(self->_fCurrPtr),
                                          static_cast<Py_ssize_t>(length));
  // The position moves only when the object was created, so a failed ReadBytes consumes nothing,
  // unlike a failed ReadInt.
  if (r) self->_fCurrPtr += length;
  return r;
}

// The reader's token list and scratch store, which the cycle collector may
// have replaced with None.
PyObject *TokenList(CEncodedByteStoreReader *self) {
  // The reference is borrowed from the reader. The exact list check is what allows callers to use
  // PyList_GET_SIZE and PyList_GET_ITEM, which test nothing themselves.
  if (PyList_CheckExact(self->_fTokenList)) return self->_fTokenList;
  PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'append'");
  return nullptr;
}

CWritableByteStore *Scratch(CEncodedByteStoreReader *self) {
  if (Py_IS_TYPE(self->_fTempStrBuffer, &Store_Type)) return AsStore(self->_fTempStrBuffer);
  PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'WriteStr'");
  return nullptr;
}

// Reads a count, then a length and that many bytes for each token. The bytes 0x82 0x81 'a' 0x80
// append b"a" and b"". Tokens go after those already in the list, so earlier token numbers stay
// valid; if a read fails, the tokens appended so far remain.
int ReadTokensImpl(CEncodedByteStoreReader *self) {
  PyObject *tokens = TokenList(self);
  if (!tokens) return -1;
  uint64_t count;
  if (ReadIntImpl(self, &count) < 0) return -1;
  // Each token takes at least one byte, so a corrupt count runs out of data.
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t length;
    if (ReadIntImpl(self, &length) < 0) return -1;
    PyObject *token = length == 0 ? PyBytes_FromStringAndSize(nullptr, 0)  // shared empty bytes
                                  : ReadBytesImpl(self, length);
    if (!token) return -1;
    int rc = PyList_Append(tokens, token);
    // PyList_Append takes its own reference, so this one is released whether or not the append
    // succeeded.
    Py_DECREF(token);
    if (rc < 0) return -1;
  }
  return 0;
}

// A string is a run of token references, each holding the token number shifted left by one, with
// the low bit set on the last. With tokens b"ab" and b"c", the bytes 0x80 0x83 decode to 0 and 3:
// token 0 with more to come, then token 1 as the last, giving b"abc".
PyObject *ReadTokenizedStrImpl(CEncodedByteStoreReader *self) {
  PyObject *tokens = TokenList(self);
  CWritableByteStore *scratch = tokens ? Scratch(self) : nullptr;
  if (!scratch) return nullptr;
  bool joined = false;
  for (;;) {
    uint64_t ref;
    if (ReadIntImpl(self, &ref) < 0) return nullptr;
    uint64_t number = ref >> 1;
    bool last = (ref & 1) != 0;
    Py_ssize_t ntokens = PyList_GET_SIZE(tokens);
    // Compared as unsigned 64-bit before the cast to an index, so a huge number cannot turn
    // negative. With an empty token list every reference fails here.
    if (number >= static_cast<uint64_t>(ntokens)) {
      PyObject *msg = PyUnicode_FromFormat("Bad token reference: = %llu, token list len = %zd",
                                           static_cast<unsigned long long>(number), ntokens);
      if (msg) {
        PyErr_SetObject(PyExc_ValueError, msg);
        Py_DECREF(msg);
      }
      return nullptr;
    }
    PyObject *token = PyList_GET_ITEM(tokens, static_cast<Py_ssize_t>(number));
    // The list is reachable through the collector's referents; only bytes are joined.
    if (!PyBytes_Check(token)) {
      PyRt_RaiseExpected("bytes", token);
      return nullptr;
    }
    // A string made of a single token is returned as the token object itself, with a new reference
    // and no copy through the scratch store.
    if (last && !joined) return Py_NewRef(token);
    if (WriteDataImpl(scratch, PyBytes_AS_STRING(token),
                      static_cast<size_t>(PyBytes_GET_SIZE(token))) < 0)
      return nullptr;
    joined = true;
    if (last) break;
  }
  PyObject *r = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(scratch->fBuffer),
                                          static_cast<Py_ssize_t>(scratch->fLength));
  // Emptied even if creating the result failed, because the next joined string is appended from
  // fLength onwards.
  scratch->fLength = 0;
  return r;
}

// Stores one pair read from the data into `d`.
int StorePair(PyObject *d, PyObject *key, PyObject *value) {
  if (d == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return -1;
  }
  // Neither call steals references, so the caller still releases key and value. A key that occurs
  // twice keeps the later value.
  return PyDict_Check(d) ? PyDict_SetItem(d, key, value) : PyObject_SetItem(d, key, value);
}

// Reads a count, then that many key and value strings. Pairs stored before a failure stay in d.
// With a count of 0, d is returned without being looked at, since only StorePair checks it.
PyObject *ReadStrDictIntoImpl(CEncodedByteStoreReader *self, PyObject *d, int str_keys) {
  uint64_t count;
  if (ReadIntImpl(self, &count) < 0) return nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    PyObject *key = ReadTokenizedStrImpl(self);
    if (!key) return nullptr;
    if (str_keys) {
      // Replaces the bytes key with its str form and drops the bytes reference even when the
      // conversion returns null, so the early return has nothing left to release. Values stay
      // bytes in either mode.
      Py_SETREF(key, u8::AsStr(key, nullptr));
      if (!key) return nullptr;
    }
    PyObject *value = ReadTokenizedStrImpl(self);
    // A failed value read shares the exit path with a failed store, so that the key is released in
    // both cases.
    int rc = value ? StorePair(d, key, value) : -1;
    Py_DECREF(key);
    Py_XDECREF(value);
    if (rc < 0) return nullptr;
  }
  return Py_NewRef(d);
}

PyObject *SetStrImpl(CEncodedByteStoreReader *self, PyObject *s) {
  if (CheckBytesArg(s, "s") < 0) return nullptr;
  // The new reference is taken before the old one is dropped, so loading the object that is
  // already loaded works. The three pointers below point into its data and stay valid only while
  // _fStr holds it.
  Py_INCREF(s);
  Py_SETREF(self->_fStr, s);
  self->_fStartPtr = reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(s));
  self->_fEndPtr = self->_fStartPtr + PyBytes_GET_SIZE(s);
  self->_fCurrPtr = self->_fStartPtr;
  CWritableByteStore *scratch = Scratch(self);
  PyObject *tokens = scratch ? TokenList(self) : nullptr;
  if (!tokens) return nullptr;
  scratch->fLength = 0;
  // The old tokens must go before the new table is read, since ReadTokensImpl appends and
  // references count from the start of the list. On success the position is just after the table,
  // at the first item.
  if (PyList_SetSlice(tokens, 0, PyList_GET_SIZE(tokens), nullptr) < 0 ||
      ReadTokensImpl(self) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

uint64_t VT_ReadInt(CEncodedByteStoreReader *self) {
  uint64_t v;
  return ReadIntImpl(self, &v) < 0 ? kReadIntFailed : v;
}

PyObject *VT_ReadTokens(CEncodedByteStoreReader *self) {
  if (ReadTokensImpl(self) < 0) return nullptr;
  Py_RETURN_NONE;
}

// Entries are positional and must follow the field order of CEncodedByteStoreReader_vtab.
// Functions whose signature already fits are used directly; ReadInt and ReadTokens need adapters
// for their return values.
const CEncodedByteStoreReader_vtab kReaderVTable = {
    SetStrImpl,   VT_ReadInt, VT_ReadTokens, ReadTokenizedStrImpl,
    ReadBytesImpl, ReadStrDictIntoImpl,
};

PyObject *Reader_New(PyTypeObject *type, PyObject *args, PyObject *kwds) {
  if (NoConstructorArgs(type, args, kwds) < 0) return nullptr;
  PyObject *o = type->tp_alloc(type, 0);
  if (!o) return nullptr;
  CEncodedByteStoreReader *self = AsReader(o);
  self->vtab = &kReaderVTable;
  // Never left null in a finished reader, because SetStrImpl replaces it with Py_SETREF, which
  // releases the old object without a null check. The data pointers stay null from tp_alloc.
  self->_fStr = PyBytes_FromStringAndSize(nullptr, 0);
  self->_fTokenList = PyList_New(0);
  self->_fTempStrBuffer = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&Store_Type));
  if (!self->_fStr || !self->_fTokenList || !self->_fTempStrBuffer) {
    // Runs Reader_Dealloc on the partly built object; Py_CLEAR there skips the fields that are
    // still null.
    Py_DECREF(o);
    return nullptr;
  }
  return o;
}

// _fStr is left out because a bytes object holds no references and cannot be part of a cycle.
// Py_VISIT skips null fields, which matters if a collection runs while Reader_New is still filling
// them.
int Reader_Traverse(PyObject *o, visitproc visit, void *arg) {
  Py_VISIT(AsReader(o)->_fTempStrBuffer);
  Py_VISIT(AsReader(o)->_fTokenList);
  return 0;
}

int Reader_Clear(PyObject *o) {
  CEncodedByteStoreReader *self = AsReader(o);
  // None takes the place of null so that TokenList and Scratch can look at the object's type
  // without a null test and raise AttributeError if the reader is used afterwards.
  Py_XSETREF(self->_fTempStrBuffer, Py_NewRef(Py_None));
  Py_XSETREF(self->_fTokenList, Py_NewRef(Py_None));
  return 0;
}

void Reader_Dealloc(PyObject *o) {
  // Must come first, so that the collector cannot traverse the object while its fields are being
  // cleared.
  PyObject_GC_UnTrack(o);
  CEncodedByteStoreReader *self = AsReader(o);
  Py_CLEAR(self->_fStr);
  Py_CLEAR(self->_fTempStrBuffer);
  Py_CLEAR(self->_fTokenList);
  Py_TYPE(o)->tp_free(o);
}

PyObject *py_SetStr(PyObject *self, PyObject *const *argv) { return SetStrImpl(AsReader(self), argv[0]); }

PyObject *py_ReadInt(PyObject *self, PyObject *const *) {
  uint64_t v;
  // Calls ReadIntImpl rather than VT_ReadInt: the separate return code lets the largest 64-bit
  // value be returned as an ordinary result.
  if (ReadIntImpl(AsReader(self), &v) < 0) return nullptr;
  return PyLong_FromUnsignedLongLong(v);
}

PyObject *py_ReadTokens(PyObject *self, PyObject *const *) { return VT_ReadTokens(AsReader(self)); }

PyObject *py_ReadTokenizedStr(PyObject *self, PyObject *const *) {
  return ReadTokenizedStrImpl(AsReader(self));
}

PyObject *py_ReadBytes(PyObject *self, PyObject *const *argv) {
  // Accepts objects with __index__, while a float raises TypeError. The converted integer is a new
  // reference and is released as soon as its value is taken.
  PyObject *index = PyNumber_Index(argv[0]);
  if (!index) return nullptr;
  unsigned long long length = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // The all-ones result is also a legal argument, so only a pending exception marks failure, as
  // for a negative length. A real 2**64 - 1 goes on and is refused as too long for the data.
  if (length == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  return ReadBytesImpl(AsReader(self), length);
}

PyObject *py_ReadStrDictInto(PyObject *self, PyObject *const *argv) {
  int str_keys;
  if (!PyRt_ArgTypeTest(argv[0], &PyDict_Type, true, "d", true) ||
      PyRt_AsTruth(argv[1], &str_keys) < 0)
    return nullptr;
  return ReadStrDictIntoImpl(AsReader(self), argv[0], str_keys);
}

PyRtFunctionDef Reader_Methods[] = {
    PYRT_FUNC("SetStr", "s", py_SetStr, "Loads a blob and reads its token table."),
    PYRT_FUNC("ReadInt", "", py_ReadInt, "Reads the next integer."),
    PYRT_FUNC("ReadTokens", "", py_ReadTokens, "Reads a token table and appends its tokens."),
    PYRT_FUNC("ReadTokenizedStr", "", py_ReadTokenizedStr, "Reads the next tokenized string."),
    PYRT_FUNC("ReadBytes", "length", py_ReadBytes, "Reads the next length bytes."),
    PYRT_FUNC("ReadStrDictInto", "d, str_keys", py_ReadStrDictInto,
              "Reads one string dictionary into d and returns d."),
    PYRT_FUNC_END,
};

// ---------------------------------------------------------------------------
// The module

PyTypeObject Store_Type = {PyVarObject_HEAD_INIT(nullptr, 0) "duvadera.bytestore.CWritableByteStore"};
// Only the head and the name are set statically; ByteStoreExec fills the other slots before the
// type is made ready.
PyTypeObject Reader_Type = {PyVarObject_HEAD_INIT(nullptr, 0) "duvadera.bytestore.CEncodedByteStoreReader"};

int ByteStoreExec(PyObject *m) {
  Store_Type.tp_basicsize = sizeof(CWritableByteStore);
  // No collector support is needed, as a store holds raw bytes and no Python references.
  Store_Type.tp_flags = Py_TPFLAGS_DEFAULT;
  Store_Type.tp_doc = "A growable byte buffer whose contents are taken as one bytes object.";
  Store_Type.tp_new = Store_New;
  Store_Type.tp_dealloc = Store_Dealloc;
  if (PyRt_ReadyClass(m, &Store_Type, &kStoreVTable, Store_Methods) < 0) return -1;

  Reader_Type.tp_basicsize = sizeof(CEncodedByteStoreReader);
  // The reader holds a list that other objects can reach, so it takes part in cycle collection.
  // This flag requires tp_traverse, which is set below before the type is made ready.
  Reader_Type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
  Reader_Type.tp_doc = "Reads the items of an encoded blob in the order they were written.";
  Reader_Type.tp_new = Reader_New;
  Reader_Type.tp_dealloc = Reader_Dealloc;
  Reader_Type.tp_traverse = Reader_Traverse;
  Reader_Type.tp_clear = Reader_Clear;
  if (PyRt_ReadyClass(m, &Reader_Type, &kReaderVTable, Reader_Methods) < 0) return -1;

  // Published above before binding utf8text, which binds these classes in turn.
  if (u8::Utf8Text_Import() < 0 || u8::Utf8Text_AddHelperFunctions(m) < 0) return -1;
  return 0;
}

}  // namespace
}  // namespace duvadera::bytestore

using duvadera::bytestore::ByteStoreExec;
PYRT_MODULE(bytestore, "duvadera.bytestore",
            "The growable byte store and the reader of encoded scope-record blobs.",
            ByteStoreExec)
