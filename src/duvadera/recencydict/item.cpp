// _CRecencyDictItem: one entry of a CRecencyDict and one node of its list.
//
// The runtime makes the new, clear and attributes from the field table. The
// caches make and drop items all the time, so the release and the traverse
// (run by the collector for every young item) stay written out here: the
// generic forms cost some 4% more instructions on the paths that make and
// drop entries.
#include "duvadera/recencydict/internal.h"

namespace duvadera::recencydict {

PyTypeObject ItemType = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

PYRT_FREELIST(gItemFreeList, 200);

PyTypeObject *gItemTypeRef = &ItemType;

// The links take only items (or None).
const PyRtField kItemFields[] = {PYRT_FIELD(CRecencyDictItem, key, PYRT_F_OBJECT, 0),
                                 PYRT_FIELD(CRecencyDictItem, val, PYRT_F_OBJECT, 0),
                                 PYRT_FIELD_INSTANCE(CRecencyDictItem, next, &gItemTypeRef, 0),
                                 PYRT_FIELD_INSTANCE(CRecencyDictItem, prev, &gItemTypeRef, 0),
                                 PYRT_FIELDS_END};

const CRecencyDictItem_Table kItemTable = {};

PyRtClassDef kItemClass = {
    .name = "_CRecencyDictItem",
    .size = sizeof(CRecencyDictItem),
    .table = &kItemTable,
    .table_desc = &CRecencyDictItem_Table_desc,
    .fields = kItemFields,
    .freelist = &gItemFreeList,
    .slots = PYRT_CLASS_SLOTS(kItemClass),
};

int Item_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "key", "val");
    PyObject *a[2];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    CRecencyDictItem *it = AsItem(self);
    // The old values are released only once every field holds its new value.
    PyObject *old[4] = {it->key, it->val, it->next, it->prev};
    it->key = Py_NewRef(a[0]);
    it->val = Py_NewRef(a[1]);
    it->next = Py_NewRef(Py_None);
    it->prev = Py_NewRef(Py_None);
    for (PyObject *o : old) Py_DECREF(o);
    return 0;
}

int Item_Traverse(PyObject *self, visitproc visit, void *arg) {
    CRecencyDictItem *it = AsItem(self);
    Py_VISIT(it->key);
    Py_VISIT(it->val);
    Py_VISIT(it->next);
    Py_VISIT(it->prev);
    return 0;
}

// The links go first, then the entry.
void ReleaseItem(PyObject *self) {
    CRecencyDictItem *it = AsItem(self);
    Py_CLEAR(it->next);
    Py_CLEAR(it->prev);
    Py_CLEAR(it->key);
    Py_CLEAR(it->val);
    if (!PyRt_FreeListPush(&gItemFreeList, self)) Py_TYPE(self)->tp_free(self);
}

// Releasing the head of a long chain (removed items keep their links, and
// user code can link items freely, through any of the four fields) releases
// the whole chain; the trashcan keeps that from nesting one C frame per item.
// An item whose release frees nothing (one removed from a live list, whose
// neighbours, key and value are still held elsewhere) skips it, so the common
// release costs no trashcan entry.
void Item_Dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    CRecencyDictItem *it = AsItem(self);
    PyObject *k = it->key, *v = it->val, *n = it->next, *p = it->prev;
    // The common cases first: a field held only here, or four distinct objects
    // each held elsewhere too (n and p may both be None).
    bool frees = Py_REFCNT(k) == 1 || Py_REFCNT(v) == 1 || Py_REFCNT(n) == 1 || Py_REFCNT(p) == 1;
    if (!frees && (k == v || k == n || k == p || v == n || v == p || (n == p && n != Py_None))) {
        PyObject *const fields[4] = {n, p, k, v};
        frees = ReleaseFreesAField(fields, 4);
    }
    if (!frees) {
        ReleaseItem(self);
        return;
    }
    Py_TRASHCAN_BEGIN(self, Item_Dealloc) ReleaseItem(self);
    Py_TRASHCAN_END
}

}  // namespace

bool ReleaseFreesAField(PyObject *const *fields, int n) {
    // An object held `k` times by the fields is freed when its count is at most k.
    for (int i = 0; i < n; ++i) {
        PyObject *o = fields[i];
        if (!o || o == Py_None) continue;
        Py_ssize_t held = 0;
        for (int j = 0; j < n; ++j) held += fields[j] == o;
        if (Py_REFCNT(o) <= held) return true;
    }
    return false;
}

// The class cannot be subclassed, so every item is exact. Every field is set
// here, so the zeroing of the generic allocator is skipped.
CRecencyDictItem *NewItem(PyObject *key, PyObject *val) {
    PyObject *o = PyRt_FreeListPop(&gItemFreeList, &ItemType);
    if (!o) o = AsObj(PyObject_GC_New(CRecencyDictItem, &ItemType));
    if (!o) return nullptr;
    CRecencyDictItem *it = AsItem(o);
    it->key = Py_NewRef(key);
    it->val = Py_NewRef(val);
    it->next = Py_NewRef(Py_None);
    it->prev = Py_NewRef(Py_None);
    PyObject_GC_Track(o);
    return it;
}

int ReadyItemClass(PyObject *m) {
    ItemType.tp_init = Item_Init;
    ItemType.tp_dealloc = Item_Dealloc;
    ItemType.tp_traverse = Item_Traverse;
    return PyRt_ReadyClass(m, &ItemType, &kItemClass);
}

}  // namespace duvadera::recencydict
