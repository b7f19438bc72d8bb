// containers_probe: a test-only module that binds the byte-store classes and
// the recency dictionary's classes as the analysis modules do (instance size
// and method table checked at import) and calls them through their method
// tables or reads their fields directly.
#include "duvadera/bytestore.h"
#include "duvadera/recencydict.h"
#include "pyrt/pyrt.h"

#include <cstring>

namespace {

namespace bs = duvadera::bytestore;
namespace rd = duvadera::recencydict;

// Gives Python tests direct access to the C++ classes behind the byte stores and the recency
// dictionary. ProbeExec runs at import and fills these globals with type objects and method
// tables. The probe functions then check an argument's type against them, cast it, and either read
// its fields or pick a method-table slot by operation name. Results and exceptions from the slots
// go back to the caller unchanged, apart from plain C integers, which are boxed first. The globals
// must be set before a probe function runs, so the functions are added to the module last.
PyTypeObject *gStoreType, *gReaderType, *gDictType, *gItemType, *gIterType;
const bs::CWritableByteStore_Table *gStoreVT;
const bs::CEncodedByteStoreReader_Table *gReaderVT;
const rd::CRecencyDict_Table *gDictVT;
const rd::CRecencyDictIter_Table *gIterVT;

// Accepts subclasses as well as the exact type. On a mismatch the TypeError is already set, so a
// caller only has to return nullptr. It must come before the reinterpret_cast in each function,
// since the cast itself checks nothing.
bool Check(PyObject *o, PyTypeObject *type) {
    if (PyObject_TypeCheck(o, type)) return true;
    PyErr_Format(PyExc_TypeError, "expected %s, got %s", type->tp_name, Py_TYPE(o)->tp_name);
    return false;
}

int AsU64(PyObject *o, uint64_t *out) {
    unsigned long long v = PyLong_AsUnsignedLongLong(o);
    // The error marker is also the valid value 2**64 - 1, so only a pending exception tells the
    // two apart. On failure *out is left as it was.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return -1;
    *out = v;
    return 0;
}

bool OpIs(const char *op, const char *name) {
    return strcmp(op, name) == 0;
}

PyObject *UnknownOp(const char *op) {
    PyErr_Format(PyExc_ValueError, "unknown operation %s", op);
    return nullptr;
}

// store_fields(store) -> (allocated size, length, buffer is the inline one)
PyObject *store_fields(PyObject *, PyObject *arg) {
    if (!Check(arg, gStoreType)) return nullptr;
    auto *s = reinterpret_cast<bs::CWritableByteStore *>(arg);
    // Values passed through C varargs are not converted to the type the format expects, hence the
    // explicit casts to what K reads. O takes a new reference to the boolean, so the borrowed
    // Py_True or Py_False is fine here.
    return Py_BuildValue("(KKO)", static_cast<unsigned long long>(s->fAllocatedSize),
                         static_cast<unsigned long long>(s->fLength),
                         s->fBuffer == s->fStaticBuffer ? Py_True : Py_False);
}

// store_call(store, op[, arg]) through the method table.
PyObject *store_call(PyObject *, PyObject *args) {
    PyObject *obj, *arg = nullptr;
    const char *op;
    // The order matters: obj is only set once parsing has succeeded, so Check must come second.
    // The parsed objects are borrowed from args, and arg stays null when the caller leaves it out.
    if (!PyArg_ParseTuple(args, "Os|O", &obj, &op, &arg) || !Check(obj, gStoreType)) return nullptr;
    auto *s = reinterpret_cast<bs::CWritableByteStore *>(obj);
    uint64_t n = 0;
    if (OpIs(op, "WriteByte")) {
        if (AsU64(arg, &n) < 0) return nullptr;
        // The cast keeps the low eight bits, so 255 is written as 255 but 256 becomes 0 and 300
        // becomes 44.
        return gStoreVT->WriteByte(s, static_cast<unsigned char>(n));
    }
    if (OpIs(op, "WriteStr")) return gStoreVT->WriteStr(s, arg);
    if (OpIs(op, "Grow")) return AsU64(arg, &n) < 0 ? nullptr : gStoreVT->Grow(s, n);
    if (OpIs(op, "Reset")) return gStoreVT->Reset(s);
    if (OpIs(op, "ToString")) return gStoreVT->ToString(s);
    return UnknownOp(op);
}

// reader_position(reader) -> offset of the next byte, or None before SetStr.
PyObject *reader_position(PyObject *, PyObject *arg) {
    if (!Check(arg, gReaderType)) return nullptr;
    auto *r = reinterpret_cast<bs::CEncodedByteStoreReader *>(arg);
    // Without a start pointer there is no base to subtract from, so None stands for "no position",
    // distinct from offset 0 at the start of a string.
    if (!r->_fStartPtr) Py_RETURN_NONE;
    return PyLong_FromSsize_t(r->_fCurrPtr - r->_fStartPtr);
}

// reader_call(reader, op, *args) through the method table.
PyObject *reader_call(PyObject *, PyObject *args) {
    PyObject *obj, *a = nullptr, *b = nullptr;
    const char *op;
    if (!PyArg_ParseTuple(args, "Os|OO", &obj, &op, &a, &b) || !Check(obj, gReaderType))
        return nullptr;
    auto *r = reinterpret_cast<bs::CEncodedByteStoreReader *>(obj);
    if (OpIs(op, "SetStr")) return gReaderVT->SetStr(r, a);
    if (OpIs(op, "ReadInt")) {
        uint64_t v = gReaderVT->ReadInt(r);
        // All bits set can be a number that was really read or the sign of a failure. Only a
        // pending exception makes it an error; otherwise 2**64 - 1 is returned as a normal int.
        if (v == ~uint64_t{0} && PyErr_Occurred()) return nullptr;
        return PyLong_FromUnsignedLongLong(v);
    }
    if (OpIs(op, "ReadTokens")) return gReaderVT->ReadTokens(r);
    if (OpIs(op, "ReadTokenizedStr")) return gReaderVT->ReadTokenizedStr(r);
    if (OpIs(op, "ReadBytes")) {
        uint64_t n;
        return AsU64(a, &n) < 0 ? nullptr : gReaderVT->ReadBytes(r, n);
    }
    if (OpIs(op, "ReadStrDictInto")) {
        int flag = PyObject_IsTrue(b);
        return flag < 0 ? nullptr : gReaderVT->ReadStrDictInto(r, a, flag);
    }
    return UnknownOp(op);
}

// dict_call(d, op, *args) through the method table; optional arguments of get
// and Set are passed in their optional-arguments records.
PyObject *dict_call(PyObject *, PyObject *args) {
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    // The size test comes first because PyTuple_GET_ITEM does no bounds check. After this line
    // items 0 and 1 are known to exist.
    if (n < 2 || !PyUnicode_Check(PyTuple_GET_ITEM(args, 1))) {
        PyErr_SetString(PyExc_TypeError, "dict_call(d, op, *args)");
        return nullptr;
    }
    PyObject *obj = PyTuple_GET_ITEM(args, 0);
    const char *op = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 1));
    if (!op || !Check(obj, gDictType)) return nullptr;
    auto *d = reinterpret_cast<rd::CRecencyDict *>(obj);
    // Points into the tuple's own item array, so a[0] is the first argument after op and the
    // references are borrowed. With just d and op, na is 0 and a must not be read.
    PyObject *const *a = &PyTuple_GET_ITEM(args, 2);
    Py_ssize_t na = n - 2;
    auto item = [&](Py_ssize_t i) -> rd::CRecencyDictItem * {
        if (i >= na || !Check(a[i], gItemType)) return nullptr;
        return reinterpret_cast<rd::CRecencyDictItem *>(a[i]);
    };
    if (OpIs(op, "get")) {
        // The record starts with the count of optional arguments given: get with key, default and
        // flag has na = 3 and so a count of 2. Without a flag, move_to_first stays 1, so a plain
        // get asks for the item to be moved.
        rd::CRecencyDict_get_opt opt = {static_cast<int>(na - 1), na > 1 ? a[1] : nullptr, 1};
        // The result is stored before it is compared, so a truth test that raises (-1) stops here
        // and never reaches the method as a flag.
        if (na > 2 && (opt.move_to_first = PyObject_IsTrue(a[2])) < 0) return nullptr;
        return gDictVT->get(d, a[0], &opt);
    }
    if (OpIs(op, "Set")) {
        // Set has two required arguments, so the count starts after them: key, value and one extra
        // give na = 3 and a count of 1.
        rd::CRecencyDict_Set_opt opt = {static_cast<int>(na - 2), na > 2 ? a[2] : nullptr};
        return gDictVT->Set(d, a[0], a[1], &opt);
    }
    if (OpIs(op, "pop")) return gDictVT->pop(d, a[0], a[1]);
    if (OpIs(op, "PopLastItem")) return gDictVT->PopLastItem(d);
    if (OpIs(op, "length")) {
        Py_ssize_t len = gDictVT->length(d);
        // A negative length alone is not taken as failure; an exception must be pending too.
        return len < 0 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(len);
    }
    if (OpIs(op, "DbgValidate")) return PyBool_FromLong(gDictVT->DbgValidate(d));
    if (OpIs(op, "Unlink")) {
        rd::CRecencyDictItem *it = item(0);
        return it ? gDictVT->Unlink(d, it) : nullptr;
    }
    if (OpIs(op, "MoveToFirst") || OpIs(op, "MoveToLast")) {
        rd::CRecencyDictItem *it = item(0);
        if (!it) return nullptr;
        // Without a second argument the item is treated as already linked, that is is_new = 0. A
        // truth test that raises gives -1 and is caught on the next line.
        int is_new = na > 1 ? PyObject_IsTrue(a[1]) : 0;
        if (is_new < 0) return nullptr;
        return OpIs(op, "MoveToFirst") ? gDictVT->MoveToFirst(d, it, is_new)
                                       : gDictVT->MoveToLast(d, it, is_new);
    }
    return UnknownOp(op);
}

// dict_ends(d) -> (first, last) read from the fields.
PyObject *dict_ends(PyObject *, PyObject *arg) {
    if (!Check(arg, gDictType)) return nullptr;
    auto *d = reinterpret_cast<rd::CRecencyDict *>(arg);
    // PyTuple_Pack takes its own references, so the dictionary's fields keep theirs and the tuple
    // can outlive later changes to the ends.
    return PyTuple_Pack(2, d->fFirst, d->fLast);
}

// iter_next(it): one step through the method table.
PyObject *iter_next(PyObject *, PyObject *arg) {
    if (!Check(arg, gIterType)) return nullptr;
    return gIterVT->nextimpl(reinterpret_cast<rd::CRecencyDictIter *>(arg));
}

PyMethodDef kFunctions[] = {
    {"store_fields", store_fields, METH_O, nullptr},
    {"store_call", store_call, METH_VARARGS, nullptr},
    {"reader_position", reader_position, METH_O, nullptr},
    {"reader_call", reader_call, METH_VARARGS, nullptr},
    {"dict_call", dict_call, METH_VARARGS, nullptr},
    {"dict_ends", dict_ends, METH_O, nullptr},
    {"iter_next", iter_next, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

template <typename VT>
PyTypeObject *Bind(PyObject *module, const char *name, Py_ssize_t size, const VT **vt) {
    const void *table = nullptr;
    // The table is fetched through an untyped pointer, as one import function serves every class,
    // and cast back for the caller. Passing null for vt skips the table. When the import fails,
    // *vt is not touched.
    PyTypeObject *type = PyRt_ImportClass(module, name, size, nullptr, vt ? &table : nullptr);
    if (type && vt) *vt = static_cast<const VT *>(table);
    return type;
}

int ProbeExec(PyObject *m) {
    PyObject *bsmod = PyRt_ImportModule("duvadera.bytestore");
    if (!bsmod) return -1;
    gStoreType = Bind(bsmod, "CWritableByteStore", sizeof(bs::CWritableByteStore), &gStoreVT);
    // The reader is bound only if the store was, so an exception from the first import is not
    // followed by another call. One test of gReaderType below then covers both failures, after the
    // module reference has been released on either path.
    gReaderType = gStoreType ? Bind(bsmod, "CEncodedByteStoreReader",
                                    sizeof(bs::CEncodedByteStoreReader), &gReaderVT)
                             : nullptr;
    Py_DECREF(bsmod);
    if (!gReaderType) return -1;
    static const PyRtModuleImport kRecencyBinding[] = {rd::kBinding, PYRT_BINDING_END};
    if (PyRt_BindModules(kRecencyBinding) < 0) return -1;
    // These names are copied only after the bind has succeeded; on failure the function has
    // already returned -1.
    gDictType = rd::CRecencyDict_Type;
    gItemType = rd::CRecencyDictItem_Type;
    gIterType = rd::CRecencyDictIter_Type;
    gDictVT = rd::CRecencyDict_vtab;
    gIterVT = rd::CRecencyDictIter_vtab;
    return PyModule_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(containers_probe, "containers_probe",
            "Calls the byte-store and recency classes through their method tables.", ProbeExec)
