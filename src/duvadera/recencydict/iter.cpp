// _CRecencyDictIter: a live walk over a CRecencyDict's list. It follows the
// links as they are at each step, so entries moved or removed meanwhile are
// still walked through their last links.
#include "duvadera/recencydict/internal.h"

namespace duvadera::recencydict {

PyTypeObject IterType = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

PYRT_FREELIST(gIterFreeList, 200);

// One step; null without an error at the end (the tp_iternext form).
PyObject *IterNextNoError(CRecencyDictIter *self) {
    if (self->fNext == Py_None) return nullptr;
    CRecencyDictItem *item = AsItem(self->fNext);  // the reference moves to `item`
    self->fNext = Py_NewRef(self->fReverse ? item->prev : item->next);
    PyObject *r;
    switch (self->fKind) {
    case kValueIterKind:
        r = Py_NewRef(item->val);
        break;
    case kKeyIterKind:
        r = Py_NewRef(item->key);
        break;
    default:
        if (self->fKind != kItemIterKind && PyRt_AssertionsEnabled()) {
            r = nullptr;
            PyRt_RaiseAssertion(nullptr);
        } else {
            r = PyTuple_Pack(2, item->key, item->val);
        }
    }
    Py_DECREF(item);
    return r;
}

PyObject *IterNextImpl(CRecencyDictIter *self) {
    PyObject *r = IterNextNoError(self);
    if (!r && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return r;
}

const CRecencyDictIter_Table kIterTable = {IterNextImpl};

// Private fields: the iterator shows none of them.
const PyRtField kIterFields[] = {
    PYRT_FIELD(CRecencyDictIter, fODict, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CRecencyDictIter, fNext, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CRecencyDictIter, fKind, PYRT_F_INT, PYRT_F_PRIVATE),
    PYRT_FIELD(CRecencyDictIter, fReverse, PYRT_F_BOOL, PYRT_F_PRIVATE), PYRT_FIELDS_END};

PyObject *py_next(PyObject *self, PyObject *const *) {
    return IterNextImpl(AsIter(self));
}

// The whole length of the dictionary, not what is left of the walk.
PyObject *py_length_hint(PyObject *self, PyObject *const *) {
    Py_ssize_t n = PyObject_Size(AsIter(self)->fODict);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

PyRtFunctionDef kIterMethods[] = {
    PYRT_FUNC("next", "", py_next, nullptr),
    PYRT_FUNC("__length_hint__", "", py_length_hint, nullptr),
    PYRT_FUNC_END,
};

PyRtClassDef kIterClass = {
    .name = "_CRecencyDictIter",
    .size = sizeof(CRecencyDictIter),
    .vtab_offset = offsetof(CRecencyDictIter, vtab),
    .table = &kIterTable,
    .table_desc = &CRecencyDictIter_Table_desc,
    .fields = kIterFields,
    .methods = kIterMethods,
    .freelist = &gIterFreeList,
    .slots = PYRT_CLASS_SLOTS(kIterClass),
};

// Starts a walk of `odict` from the end its `_fFirst` or `_fLast` names.
// `odict` is kept even when that fails.
int IterStart(CRecencyDictIter *self, PyObject *odict, int reverse, int kind) {
    SetRef(&self->fODict, odict);
    self->fReverse = reverse;
    self->fKind = kind;
    PyObject *end_name = reverse ? PYRT_NAME("_fLast") : PYRT_NAME("_fFirst");
    PyObject *start = end_name ? PyObject_GetAttr(odict, end_name) : nullptr;
    if (!start) return -1;
    if (start != Py_None && !IsItem(start)) {
        RaiseCannotConvert(start);
        Py_DECREF(start);
        return -1;
    }
    Py_SETREF(self->fNext, start);
    return 0;
}

int Iter_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 3, "odict", "reverse", "kind");
    PyObject *a[3];
    int reverse, kind;
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    // The dictionary is kept before the conversions, which may fail.
    SetRef(&AsIter(self)->fODict, a[0]);
    if (PyRt_AsTruth(a[1], &reverse) < 0) return -1;
    AsIter(self)->fReverse = reverse;
    if (AsCInt(a[2], &kind) < 0) return -1;
    return IterStart(AsIter(self), a[0], reverse, kind);
}

PyObject *Iter_IterNext(PyObject *self) {
    return IterNextNoError(AsIter(self));
}

void ReleaseIter(PyObject *self) {
    PyRt_ReleaseFields(&kIterClass, self);
    if (!PyRt_FreeListPush(&gIterFreeList, self)) Py_TYPE(self)->tp_free(self);
}

// `_fODict` may be any object, another iterator included, so iterators chain
// like items do; only a release that frees something enters the trashcan.
void Iter_Dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    PyObject *const fields[2] = {AsIter(self)->fODict, AsIter(self)->fNext};
    if (!ReleaseFreesAField(fields, 2)) {
        ReleaseIter(self);
        return;
    }
    Py_TRASHCAN_BEGIN(self, Iter_Dealloc) ReleaseIter(self);
    Py_TRASHCAN_END
}

}  // namespace

PyObject *NewIter(PyObject *dict, bool reverse, int kind) {
    PyObject *it = IterType.tp_new(&IterType, nullptr, nullptr);
    if (it && IterStart(AsIter(it), dict, reverse, kind) < 0) Py_CLEAR(it);
    return it;
}

int ReadyIterClass(PyObject *m) {
    IterType.tp_init = Iter_Init;
    IterType.tp_dealloc = Iter_Dealloc;
    IterType.tp_iter = PyObject_SelfIter;
    IterType.tp_iternext = Iter_IterNext;
    if (PyRt_ReadyClass(m, &IterType, &kIterClass) < 0) return -1;
    static const struct {
        const char *name;
        int value;
    } kKinds[] = {{"kKeyIterKind", kKeyIterKind},
                  {"kValueIterKind", kValueIterKind},
                  {"kItemIterKind", kItemIterKind}};
    for (const auto &k : kKinds) {
        PyObject *v = PyLong_FromLong(k.value);
        int rc = v ? PyDict_SetItemString(IterType.tp_dict, k.name, v) : -1;
        Py_XDECREF(v);
        if (rc < 0) return -1;
    }
    PyType_Modified(&IterType);
    return 0;
}

}  // namespace duvadera::recencydict
