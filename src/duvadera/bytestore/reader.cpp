// CEncodedByteStoreReader: reads the items of an encoded blob in order.
//
// The reader's input comes from the analysis database and is not trusted:
// every read is bounds-checked with tests that cannot overflow a pointer, an
// integer wider than 64 bits is refused rather than shifted out of range, and
// a reader that was never given a blob fails its reads like an empty one.
#include "duvadera/bytestore/internal.h"

#include "duvadera/utf8text.h"

namespace duvadera::bytestore {
namespace {

namespace u8 = duvadera::utf8text;

constexpr uint64_t kReadIntFailed = ~uint64_t{0};

inline CEncodedByteStoreReader *AsReader(PyObject *o) {
    return reinterpret_cast<CEncodedByteStoreReader *>(o);
}

// Bytes left to read; 0 before the first SetStr (all pointers null).
inline size_t Remaining(const CEncodedByteStoreReader *self) {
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
    if (b & 0x80) {
        *out = b - 128u;
        return 0;
    }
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
    if (length > Remaining(self)) {
        RaiseTooShort("ReadBytes");
        return nullptr;
    }
    PyObject *r = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(self->_fCurrPtr),
                                            static_cast<Py_ssize_t>(length));
    if (r) self->_fCurrPtr += length;
    return r;
}

// The reader's token list and scratch store, which the cycle collector may
// have replaced with None.
PyObject *TokenList(CEncodedByteStoreReader *self) {
    if (PyList_CheckExact(self->_fTokenList)) return self->_fTokenList;
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'append'");
    return nullptr;
}

CWritableByteStore *Scratch(CEncodedByteStoreReader *self) {
    if (Py_IS_TYPE(self->_fTempStrBuffer, &WritableByteStoreType))
        return reinterpret_cast<CWritableByteStore *>(self->_fTempStrBuffer);
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'WriteStr'");
    return nullptr;
}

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
        Py_DECREF(token);
        if (rc < 0) return -1;
    }
    return 0;
}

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
        if (number >= static_cast<uint64_t>(ntokens)) {
            PyObject *msg =
                PyUnicode_FromFormat("Bad token reference: = %llu, token list len = %zd",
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
        if (last && !joined) return Py_NewRef(token);
        if (WriteData(scratch, PyBytes_AS_STRING(token),
                      static_cast<size_t>(PyBytes_GET_SIZE(token))) < 0)
            return nullptr;
        joined = true;
        if (last) break;
    }
    PyObject *r = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(scratch->fBuffer),
                                            static_cast<Py_ssize_t>(scratch->fLength));
    scratch->fLength = 0;
    return r;
}

// Stores one pair read from the data into `d`.
int StorePair(PyObject *d, PyObject *key, PyObject *value) {
    if (d == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return -1;
    }
    return PyDict_Check(d) ? PyDict_SetItem(d, key, value) : PyObject_SetItem(d, key, value);
}

PyObject *ReadStrDictIntoImpl(CEncodedByteStoreReader *self, PyObject *d, int str_keys) {
    uint64_t count;
    if (ReadIntImpl(self, &count) < 0) return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        PyObject *key = ReadTokenizedStrImpl(self);
        if (!key) return nullptr;
        if (str_keys) {
            Py_SETREF(key, u8::AsStr(key, nullptr));
            if (!key) return nullptr;
        }
        PyObject *value = ReadTokenizedStrImpl(self);
        int rc = value ? StorePair(d, key, value) : -1;
        Py_DECREF(key);
        Py_XDECREF(value);
        if (rc < 0) return nullptr;
    }
    return Py_NewRef(d);
}

PyObject *SetStrImpl(CEncodedByteStoreReader *self, PyObject *s) {
    if (CheckBytesArg(s, "s") < 0) return nullptr;
    Py_INCREF(s);
    Py_SETREF(self->_fStr, s);
    self->_fStartPtr = reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(s));
    self->_fEndPtr = self->_fStartPtr + PyBytes_GET_SIZE(s);
    self->_fCurrPtr = self->_fStartPtr;
    CWritableByteStore *scratch = Scratch(self);
    PyObject *tokens = scratch ? TokenList(self) : nullptr;
    if (!tokens) return nullptr;
    scratch->fLength = 0;
    if (PyList_SetSlice(tokens, 0, PyList_GET_SIZE(tokens), nullptr) < 0 ||
        ReadTokensImpl(self) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

uint64_t ReadInt(CEncodedByteStoreReader *self) {
    uint64_t v;
    return ReadIntImpl(self, &v) < 0 ? kReadIntFailed : v;
}

PyObject *ReadTokens(CEncodedByteStoreReader *self) {
    if (ReadTokensImpl(self) < 0) return nullptr;
    Py_RETURN_NONE;
}

const CEncodedByteStoreReader_Table kTable = {
    SetStrImpl, ReadInt, ReadTokens, ReadTokenizedStrImpl, ReadBytesImpl, ReadStrDictIntoImpl,
};

// A fresh reader holds an empty blob, an empty token list and its own scratch
// store.
int Reader_OnNew(PyObject *o, PyObject *args, PyObject *kwds) {
    if (NoConstructorArgs(o, args, kwds) < 0) return -1;
    CEncodedByteStoreReader *self = AsReader(o);
    Py_XSETREF(self->_fStr, PyBytes_FromStringAndSize(nullptr, 0));
    Py_XSETREF(self->_fTokenList, PyList_New(0));
    Py_XSETREF(self->_fTempStrBuffer,
               PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&WritableByteStoreType)));
    return self->_fStr && self->_fTokenList && self->_fTempStrBuffer ? 0 : -1;
}

PyObject *py_SetStr(PyObject *self, PyObject *const *argv) {
    return SetStrImpl(AsReader(self), argv[0]);
}

PyObject *py_ReadInt(PyObject *self, PyObject *const *) {
    uint64_t v;
    if (ReadIntImpl(AsReader(self), &v) < 0) return nullptr;
    return PyLong_FromUnsignedLongLong(v);
}

PyObject *py_ReadTokens(PyObject *self, PyObject *const *) {
    return ReadTokens(AsReader(self));
}

PyObject *py_ReadTokenizedStr(PyObject *self, PyObject *const *) {
    return ReadTokenizedStrImpl(AsReader(self));
}

PyObject *py_ReadBytes(PyObject *self, PyObject *const *argv) {
    PyObject *index = PyNumber_Index(argv[0]);
    if (!index) return nullptr;
    unsigned long long length = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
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

PyRtFunctionDef kMethods[] = {
    PYRT_FUNC("SetStr", "s", py_SetStr, "Loads a blob and reads its token table."),
    PYRT_FUNC("ReadInt", "", py_ReadInt, "Reads the next integer."),
    PYRT_FUNC("ReadTokens", "", py_ReadTokens, "Reads a token table and appends its tokens."),
    PYRT_FUNC("ReadTokenizedStr", "", py_ReadTokenizedStr, "Reads the next tokenized string."),
    PYRT_FUNC("ReadBytes", "length", py_ReadBytes, "Reads the next length bytes."),
    PYRT_FUNC("ReadStrDictInto", "d, str_keys", py_ReadStrDictInto,
              "Reads one string dictionary into d and returns d."),
    PYRT_FUNC_END,
};

// The blob is never part of a cycle; the collector may replace the scratch
// store and the token list (reachable from Python through gc) with None.
const PyRtField kFields[] = {
    PYRT_FIELD(CEncodedByteStoreReader, _fStr, PYRT_F_OBJECT, PYRT_F_PRIVATE | PYRT_F_NOTRAVERSE),
    PYRT_FIELD(CEncodedByteStoreReader, _fTempStrBuffer, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CEncodedByteStoreReader, _fTokenList, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELDS_END,
};

PyRtClassDef kClass = {
    .name = "CEncodedByteStoreReader",
    .size = sizeof(CEncodedByteStoreReader),
    .doc = "Reads the items of an encoded blob in the order they were written.",
    .vtab_offset = offsetof(CEncodedByteStoreReader, vtab),
    .table = &kTable,
    .table_desc = &CEncodedByteStoreReader_Table_desc,
    .fields = kFields,
    .methods = kMethods,
    .on_new = Reader_OnNew,
    .slots = PYRT_CLASS_SLOTS(kClass),
};

PyTypeObject EncodedByteStoreReaderType = {PyVarObject_HEAD_INIT(nullptr, 0)};

}  // namespace

int ReadyEncodedByteStoreReader(PyObject *module) {
    if (PyRt_ReadyClass(module, &EncodedByteStoreReaderType, &kClass) < 0) return -1;
    CEncodedByteStoreReader_Type = &EncodedByteStoreReaderType;
    CEncodedByteStoreReader_vtab = &kTable;
    return 0;
}

}  // namespace duvadera::bytestore
