// duvadera.symboldata: CKindFilter, an immutable set of info kinds tested
// with one read of a 256-entry table.
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

// Implements the Python type that answers whether a one-byte kind belongs to a fixed set.
// Filter_tp_init turns the constructor arguments into a tuple of two-byte prefixes and marks the
// second byte of each one in a lookup table. Pickling saves that table together with the tuple and
// a flag, and Filter_SetState puts the three back as they were, without deriving them again.
// ReadyKindFilterClass has to run before an instance is pickled, because py_reduce takes its
// checksum through the pointer set there.
PyTypeObject CKindFilter_TypeObj;

namespace {

CKindFilter *AsFilter(PyObject *o) {
    return reinterpret_cast<CKindFilter *>(o);
}

int Filter_KindMatches(CKindFilter *self, char kind) {
    return self->KindMatches(kind);
}

const CKindFilter_Table kFilterTable = {Filter_KindMatches};

// b':' + bytes([kind]) for a kind given as a byte value.
PyObject *PrefixOfKindValue(PyObject *kind) {
    // The value goes into a one-element list because PyBytes_FromObject reads a sequence as byte
    // values: 97 gives b"a", and the result is b":a". A value outside 0 to 255 fails here with
    // ValueError.
    PyRtRef one(PyList_New(1));
    if (!one) return nullptr;
    // SET_ITEM takes over a reference, and kind is only borrowed from the argument tuple, hence
    // the extra one.
    PyList_SET_ITEM(one.get(), 0, Py_NewRef(kind));
    PyRtRef letter(PyBytes_FromObject(one.get()));
    if (!letter) return nullptr;
    return PyNumber_Add(kClassInstanceSuffix, letter.get());  // b":" + the letter
}

int Filter_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    if (kwds && PyDict_GET_SIZE(kwds) > 0) {
        PyErr_SetString(PyExc_TypeError, "CKindFilter() takes no keyword arguments");
        return -1;
    }
    CKindFilter *self = AsFilter(o);
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    PyRtRef kinds(Py_NewRef(args));
    // The first argument alone decides the form of all: if it is bytes, the argument tuple is kept
    // as it is, otherwise every argument is converted as a byte value. With no arguments the tuple
    // is empty and no table entry is set.
    if (n > 0 && !PyBytes_Check(PyTuple_GET_ITEM(args, 0))) {
        kinds.reset(PyTuple_New(n));
        if (!kinds) return -1;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *prefix = PrefixOfKindValue(PyTuple_GET_ITEM(args, i));
            if (!prefix) return -1;
            PyTuple_SET_ITEM(kinds.get(), i, prefix);
        }
    }
    StoreAny(&self->fValidKinds, kinds.get());
    int plain = PySequence_Contains(kinds.get(), kPlainEquivSpec);
    if (plain < 0) return -1;
    self->fIncludesPlainEquiv = plain;
    // Python code can call __init__ again on the same object, and entries of the earlier kinds
    // would otherwise stay set.
    memset(self->_fValidSecondCharArray, 0, sizeof self->_fValidSecondCharArray);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *kind = PyTuple_GET_ITEM(kinds.get(), i);
        if (PyRt_AssertionsEnabled()) {
            Py_ssize_t len = PyObject_Size(kind);
            if (len < 0) return -1;
            if (len != 2) return PyRt_RaiseAssertion(nullptr);
        }
        // Indexing bytes gives an integer, so b":a" yields 97 and marks entry 97. Duplicate kinds
        // just set the same entry twice.
        PyRtRef second(PySequence_GetItem(kind, 1));
        if (!second) return -1;
        Py_ssize_t index;
        if (PyRt_IndexAsSsize(second.get(), &index) < 0) return -1;
        if (index < 0 || index > 255) {
            PyErr_SetString(PyExc_IndexError, "kind byte out of range");
            return -1;
        }
        self->_fValidSecondCharArray[index] = 1;
    }
    if (plain) self->_fValidSecondCharArray[static_cast<unsigned char>('!')] = 1;
    return 0;
}

// Lets py_reduce reach the class definition, which comes later because it refers to the method
// table. Null until ReadyKindFilterClass runs.
PyRtClassDef *gFilterClass = nullptr;
const char kReconstructFilter[] = "_unpickle_CKindFilter";

PyObject *py_KindMatches(PyObject *self, PyObject *const *argv) {
    signed char kind;
    if (PyRt_IndexAsChar(argv[0], &kind) < 0) return nullptr;
    return PyBool_FromLong(AsFilter(self)->KindMatches(static_cast<char>(kind)));
}

// The state is (list of 256 bools, plain flag, kinds), with the instance dictionary as a fourth
// item when there is one. Filter_SetState reads the items by these positions, so both must change
// together.
PyObject *py_reduce(PyObject *self, PyObject *const *) {
    CKindFilter *f = AsFilter(self);
    PyRtRef table(PyList_New(256));
    if (!table) return nullptr;
    for (int i = 0; i < 256; ++i)
        PyList_SET_ITEM(table.get(), i, PyBool_FromLong(f->_fValidSecondCharArray[i]));
    bool appended;
    PyObject *state = StateWithInstanceDict(
        self,
        Py_BuildValue("(ONO)", table.get(), PyBool_FromLong(f->fIncludesPlainEquiv),
                      f->fValidKinds),
        &appended);
    return ReduceRecord(self, kReconstructFilter, PyRt_PickleChecksum(gFilterClass), state,
                        appended || f->fValidKinds != Py_None);
}

int Filter_SetState(PyObject *self, PyObject *state) {
    CKindFilter *f = AsFilter(self);
    if (!PyTuple_Check(state)) return PyRt_RaiseExpected("tuple", state);
    PyObject *entries = StateItem(state, 0);
    if (!entries) return -1;
    // The entries are gathered in a local array first, so an iterable that is too short, too long
    // or failing leaves the filter's table untouched. With 255 entries the error reports "expected
    // 256, got 255".
    int table[256];
    PyRtRef it(PyObject_GetIter(entries));
    if (!it) return -1;
    for (Py_ssize_t i = 0; i < 256; ++i) {
        PyRtRef item(PyIter_Next(it.get()));
        if (!item) {
            if (!PyErr_Occurred())
                PyErr_Format(
                    PyExc_IndexError,
                    "not enough values found during array assignment, expected %zd, got %zd",
                    static_cast<Py_ssize_t>(256), i);
            return -1;
        }
        if (PyRt_AsTruth(item.get(), &table[i]) < 0) return -1;
    }
    // One more item is requested only to reject a longer iterable; a null here may also be an
    // error, which is checked below.
    PyRtRef extra(PyIter_Next(it.get()));
    if (extra) {
        PyErr_Format(PyExc_IndexError,
                     "too many values found during array assignment, expected %zd",
                     static_cast<Py_ssize_t>(256));
        return -1;
    }
    if (PyErr_Occurred()) return -1;
    memcpy(f->_fValidSecondCharArray, table, sizeof table);
    PyObject *v = StateItem(state, 1);
    if (!v || PyRt_AsTruth(v, &f->fIncludesPlainEquiv) < 0) return -1;
    if (!(v = StateItem(state, 2)) || StoreTyped(&f->fValidKinds, v, &PyTuple_Type, "tuple") < 0)
        return -1;
    return UpdateDictFromState(self, state, 3);
}

PyObject *py_setstate(PyObject *self, PyObject *const *argv) {
    if (Filter_SetState(self, argv[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyRtFunctionDef kFilterMethods[] = {
    PYRT_FUNC("KindMatches", "kind", py_KindMatches,
              "Whether the kind letter (a signed byte) is in the filter."),
    PYRT_FUNC("__reduce__", "", py_reduce, nullptr),
    PYRT_FUNC("__setstate__", "state", py_setstate, nullptr),
    PYRT_FUNC_END,
};

const PyRtField kFilterFields[] = {
    PYRT_FIELD(CKindFilter, fValidKinds, PYRT_F_TUPLE, PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD(CKindFilter, fIncludesPlainEquiv, PYRT_F_BOOL, PYRT_F_READONLY | PYRT_F_PICKLED),
    // Pickled as a list of 256 truth values by the class's own __reduce__;
    // named here for the layout checksum.
    PYRT_FIELD(CKindFilter, _fValidSecondCharArray, PYRT_F_INT, PYRT_F_PRIVATE | PYRT_F_PICKLED),
    PYRT_FIELDS_END,
};

PyRtClassDef kFilterClass = {
    .name = "CKindFilter",
    .size = sizeof(CKindFilter),
    .doc =
        "CKindFilter(*kinds)\n--\n\nA set of info kinds, given as prefixes or as kind byte values.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CKindFilter, vtab),
    .table = &kFilterTable,
    .table_desc = &CKindFilter_Table_desc,
    .fields = kFilterFields,
    .methods = kFilterMethods,
    .reconstructor = kReconstructFilter,
    .set_state = Filter_SetState,
    .slots = PYRT_CLASS_SLOTS(kFilterClass),
};

}  // namespace

// The checksum pointer and tp_init are set before the class is readied, so the type is complete
// when it is handed over.
int ReadyKindFilterClass(PyObject *m) {
    gFilterClass = &kFilterClass;
    CKindFilter_TypeObj.tp_init = Filter_tp_init;
    return PyRt_ReadyClass(m, &CKindFilter_TypeObj, &kFilterClass);
}

}  // namespace duvadera::symboldata::impl
