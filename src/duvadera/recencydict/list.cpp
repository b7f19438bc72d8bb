// duvadera.recencydict: CRecencyDict, a dictionary whose entries form a doubly
// linked list in order of use, with its node and iterator classes.
//
// Every link is a counted reference. Code that can run user code (hashing,
// comparison, __bool__, a finaliser of a released key or value) never holds a
// borrowed pointer across it, so a dictionary mutated from such code stays
// memory-safe even if its order becomes odd.
#include "duvadera/recencydict.h"

#include "pyrt/pyrt.h"

#include <cstring>

namespace duvadera::recencydict {
namespace {

extern PyTypeObject Item_Type;
extern PyTypeObject Dict_Type;
extern PyTypeObject Iter_Type;

PYRT_FREELIST(gItemFreeList, 200);
PYRT_FREELIST(gIterFreeList, 200);

inline bool IsItem(PyObject *o) { return Py_IS_TYPE(o, &Item_Type); }
inline CRecencyDictItem *AsItem(PyObject *o) { return reinterpret_cast<CRecencyDictItem *>(o); }
inline PyObject *AsObj(void *o) { return reinterpret_cast<PyObject *>(o); }

// Stores a new reference to `value` in `*slot` and releases the old value.
inline void SetRef(PyObject **slot, PyObject *value) {
  PyObject *old = *slot;
  Py_INCREF(value);
  *slot = value;
  Py_DECREF(old);
}

// A 32-bit count or kind: any integer, or an object with an integer
// conversion (truncating); out of range is "value too large to convert to int".
int AsCInt(PyObject *o, int *out) {
  if (PyRt_IntAsInt(o, out) == 0) return 0;
  if (PyErr_ExceptionMatches(PyExc_OverflowError))
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
  return -1;
}

int RaiseCannotConvert(PyObject *o) { return PyRt_RaiseCannotConvert(o, &Item_Type); }

// ---------------------------------------------------------------------------
// _CRecencyDictItem

// A new tracked item holding `key` and `val` and no links, from the free list
// when it has one. The class cannot be subclassed, so every item is exact.
CRecencyDictItem *NewItem(PyObject *key, PyObject *val) {
  PyObject *o = PyRt_FreeListPop(&gItemFreeList, &Item_Type);
  // Every field is set below, so the zeroing of the generic allocator is skipped.
  if (!o) o = AsObj(PyObject_GC_New(CRecencyDictItem, &Item_Type));
  if (!o) return nullptr;
  CRecencyDictItem *it = AsItem(o);
  it->key = Py_NewRef(key);
  it->val = Py_NewRef(val);
  it->next = Py_NewRef(Py_None);
  it->prev = Py_NewRef(Py_None);
  PyObject_GC_Track(o);
  return it;
}

PyObject *Item_New(PyTypeObject *, PyObject *, PyObject *) {
  return AsObj(NewItem(Py_None, Py_None));
}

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

int Item_Clear(PyObject *self) {
  CRecencyDictItem *it = AsItem(self);
  SetRef(&it->key, Py_None);
  SetRef(&it->val, Py_None);
  SetRef(&it->next, Py_None);
  SetRef(&it->prev, Py_None);
  return 0;
}

void ReleaseItem(PyObject *self) {
  CRecencyDictItem *it = AsItem(self);
  Py_CLEAR(it->next);
  Py_CLEAR(it->prev);
  Py_CLEAR(it->key);
  Py_CLEAR(it->val);
  if (!PyRt_FreeListPush(&gItemFreeList, self)) Py_TYPE(self)->tp_free(self);
}

// Whether releasing `n` fields frees one of the objects they hold: only then
// can the release go on to free more (an item, an iterator or a dictionary
// reached through it), and so nest one C frame per object of a long chain.
// An object held `k` times by the fields is freed when its count is at most k.
bool ReleaseFreesAField(PyObject *const *fields, int n) {
  for (int i = 0; i < n; ++i) {
    PyObject *o = fields[i];
    if (!o || o == Py_None) continue;
    Py_ssize_t held = 0;
    for (int j = 0; j < n; ++j) held += fields[j] == o;
    if (Py_REFCNT(o) <= held) return true;
  }
  return false;
}

// Releasing the head of a long chain (removed items keep their links, and
// user code can link items freely, through any of the four fields) releases
// the whole chain; the trashcan keeps that from nesting one C frame per item.
// An item whose release frees nothing (one removed from a live list, whose
// neighbours, key and value are still held elsewhere) skips it.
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
  Py_TRASHCAN_BEGIN(self, Item_Dealloc)
  ReleaseItem(self);
  Py_TRASHCAN_END
}

template <size_t Offset>
PyObject *Item_GetField(PyObject *self, void *) {
  return Py_NewRef(*reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + Offset));
}

template <size_t Offset, bool Link>
int Item_SetField(PyObject *self, PyObject *value, void *) {
  if (!value) value = Py_None;  // deletion
  if (Link && value != Py_None && !IsItem(value)) return RaiseCannotConvert(value);
  SetRef(reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + Offset), value);
  return 0;
}

#define ITEM_FIELD(name, link)                                                 \
  {#name, Item_GetField<offsetof(CRecencyDictItem, name)>,                     \
   Item_SetField<offsetof(CRecencyDictItem, name), link>, nullptr, nullptr}

PyGetSetDef Item_GetSet[] = {
    ITEM_FIELD(key, false), ITEM_FIELD(val, false), ITEM_FIELD(next, true),
    ITEM_FIELD(prev, true), {nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---------------------------------------------------------------------------
// CRecencyDict: the linked list

int RaiseNoIndex() {
  PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
  return -1;
}

// The dictionary's index (borrowed); null with TypeError when __init__ has
// not run or the cycle collector reset the fields.
inline PyObject *Index(CRecencyDict *self) {
  if (PyDict_CheckExact(self->fDict)) return self->fDict;
  RaiseNoIndex();
  return nullptr;
}

// A counted reference to the index for the length of one operation: hashing
// or comparing a key runs user code, which may replace the index (__init__).
class IndexRef {
 public:
  explicit IndexRef(CRecencyDict *self) : index_(Py_XNewRef(Index(self))) {}
  ~IndexRef() { Py_XDECREF(index_); }
  IndexRef(const IndexRef &) = delete;
  IndexRef &operator=(const IndexRef &) = delete;
  PyObject *get() const { return index_; }
  explicit operator bool() const { return index_ != nullptr; }

 private:
  PyObject *index_;
};

// Whether `index` is still the dictionary's own. An operation holds the index
// it started with; user code it runs (hashing, comparison, a truth value) may
// reset the dictionary, which gives it a new index and an empty list. The
// operation then counts as done before the reset: it leaves the new list
// alone, and only the discarded contents carry its effect.
inline bool IsCurrent(CRecencyDict *self, PyObject *index) { return self->fDict == index; }

// Takes `item` out of the list. Its own links stay; in a consistent list the
// only references that drop are ones to `item`, which the caller holds.
void UnlinkImpl(CRecencyDict *self, CRecencyDictItem *item) {
  // Links changed from Python need not be consistent; then a released
  // reference may be the last one to some other item, so both neighbours are
  // held until the end.
  PyObject *next = Py_NewRef(item->next), *prev = Py_NewRef(item->prev);
  if (next == Py_None)
    SetRef(&self->fLast, prev);
  else
    SetRef(&AsItem(next)->prev, prev);
  if (prev == Py_None)
    SetRef(&self->fFirst, next);
  else
    SetRef(&AsItem(prev)->next, next);
  Py_DECREF(next);
  Py_DECREF(prev);
}

int CheckNewItem(CRecencyDict *self, PyObject *index, CRecencyDictItem *item, Py_hash_t hash) {
  if (item->next != Py_None || item->prev != Py_None || AsObj(item) == self->fFirst)
    return PyRt_RaiseAssertion(nullptr);
  int present = _PyDict_Contains_KnownHash(index, item->key, hash);
  if (present < 0) return -1;
  return present ? PyRt_RaiseAssertion(nullptr) : 0;
}

// Enters a new item into the index (which the caller holds) under its key.
int EnterNew(CRecencyDict *self, PyObject *index, CRecencyDictItem *item, Py_hash_t hash,
             bool checks) {
  if (hash == -1) {
    hash = PyObject_Hash(item->key);
    if (hash == -1) return -1;
  }
  if (checks && CheckNewItem(self, index, item, hash) < 0) return -1;
  return _PyDict_SetItem_KnownHash(index, item->key, AsObj(item), hash);
}

// First half of a move: enters a new item into the index, or takes an
// existing one out of the list unless it already stands at `end`. 1 when
// there is nothing more to do, 0 to link the item, -1 on error. `hash` is the
// key's hash when the caller has it, else -1.
int DetachForMove(CRecencyDict *self, PyObject *index, CRecencyDictItem *item, bool is_new,
                  Py_hash_t hash, bool checks, PyObject *end) {
  if (is_new) return EnterNew(self, index, item, hash, checks);
  if (AsObj(item) == end) return 1;
  UnlinkImpl(self, item);
  return 0;
}

int MoveToFirstImpl(CRecencyDict *self, PyObject *index, CRecencyDictItem *item, bool is_new,
                    Py_hash_t hash, bool checks) {
  if (!IsCurrent(self, index)) return 0;
  Py_INCREF(item);
  int rc = DetachForMove(self, index, item, is_new, hash, checks, self->fFirst);
  if (rc == 0 && !IsCurrent(self, index)) rc = 1;
  if (rc == 0 && checks &&
      ((self->fFirst == Py_None) != (self->fLast == Py_None)))
    rc = PyRt_RaiseAssertion(nullptr);
  if (rc == 0) {
    SetRef(&item->prev, Py_None);
    SetRef(&item->next, self->fFirst);
    if (self->fFirst == Py_None)
      SetRef(&self->fLast, AsObj(item));
    else
      SetRef(&AsItem(self->fFirst)->prev, AsObj(item));
    SetRef(&self->fFirst, AsObj(item));
  }
  Py_DECREF(item);
  return rc < 0 ? -1 : 0;
}

int MoveToLastImpl(CRecencyDict *self, PyObject *index, CRecencyDictItem *item, bool is_new,
                   Py_hash_t hash, bool checks) {
  if (!IsCurrent(self, index)) return 0;
  Py_INCREF(item);
  int rc = DetachForMove(self, index, item, is_new, hash, checks, self->fLast);
  if (rc == 0 && !IsCurrent(self, index)) rc = 1;
  if (rc == 0) {
    if (self->fLast != Py_None) SetRef(&AsItem(self->fLast)->next, AsObj(item));
    SetRef(&item->prev, self->fLast);
    SetRef(&item->next, Py_None);
    SetRef(&self->fLast, AsObj(item));
    if (self->fFirst == Py_None) SetRef(&self->fFirst, AsObj(item));
  }
  Py_DECREF(item);
  return rc < 0 ? -1 : 0;
}

// The item stored under a key, as a new reference; null without an error when
// there is none. Only items are ever stored, but the index is reachable
// through the collector's referents, so anything else is refused.
PyObject *LookupItem(PyObject *index, PyObject *key, Py_hash_t hash) {
  PyObject *found = _PyDict_GetItem_KnownHash(index, key, hash);
  if (!found) return nullptr;
  if (!IsItem(found)) {
    RaiseCannotConvert(found);
    return nullptr;
  }
  return Py_NewRef(found);
}

// Removes the entry of `key`; 1 with the item in *removed (a new reference),
// 0 when absent, -1 on error.
int RemoveKey(CRecencyDict *self, PyObject *index, PyObject *key, PyObject **removed) {
  // The index maps only to items, so None marks a missing key.
  PyObject *found = _PyDict_Pop(index, key, Py_None);
  if (!found) return -1;
  if (found == Py_None) {
    Py_DECREF(found);
    return 0;
  }
  if (!IsItem(found)) {
    RaiseCannotConvert(found);
    Py_DECREF(found);
    return -1;
  }
  if (IsCurrent(self, index)) UnlinkImpl(self, AsItem(found));
  *removed = found;
  return 1;
}

// Removes the last entry; the removed item in *removed. 0 when empty.
int RemoveLast(CRecencyDict *self, PyObject *index, PyObject **removed) {
  if (self->fLast == Py_None) return 0;
  PyObject *last = Py_NewRef(self->fLast);
  PyObject *key = Py_NewRef(AsItem(last)->key);
  int rc = PyDict_DelItem(index, key);
  Py_DECREF(key);
  if (rc < 0) {
    Py_DECREF(last);
    return -1;
  }
  if (IsCurrent(self, index)) UnlinkImpl(self, AsItem(last));
  *removed = last;
  return 1;
}

int DbgValidateImpl(CRecencyDict *) { return 1; }

// Runs the consistency check where assertions are on; it always passes.
inline int Validate(CRecencyDict *self) {
  if (PyRt_AssertionsEnabled() && !DbgValidateImpl(self)) return PyRt_RaiseAssertion(nullptr);
  return 0;
}

// ---------------------------------------------------------------------------
// CRecencyDict: the typed operations

PyObject *GetImpl(CRecencyDict *self, PyObject *key, PyObject *deflt, int move_to_first) {
  IndexRef index(self);
  if (!index) return nullptr;
  Py_hash_t hash = PyObject_Hash(key);
  if (hash == -1) return nullptr;
  PyObject *item = LookupItem(index.get(), key, hash);
  if (!item) return PyErr_Occurred() ? nullptr : Py_NewRef(deflt);
  PyObject *result = nullptr;
  if (move_to_first && item != self->fFirst && IsCurrent(self, index.get())) {
    bool checks = PyRt_AssertionsEnabled();
    if (checks && self->fFirst == Py_None) {
      PyRt_RaiseAssertion(nullptr);
      goto done;
    }
    if (MoveToFirstImpl(self, index.get(), AsItem(item), false, hash, checks) < 0) goto done;
  }
  result = Py_NewRef(AsItem(item)->val);
done:
  Py_DECREF(item);
  return result;
}

PyObject *SetImpl(CRecencyDict *self, PyObject *key, PyObject *value, PyObject *first) {
  IndexRef index(self);
  if (!index) return nullptr;
  Py_hash_t hash = PyObject_Hash(key);
  if (hash == -1) return nullptr;
  PyObject *item = LookupItem(index.get(), key, hash);
  PyObject *old_val = nullptr;
  bool is_new = !item;
  int rc = -1, to_first;
  if (item) {
    // The old value goes only after the move: its finaliser may run code.
    old_val = AsItem(item)->val;
    AsItem(item)->val = Py_NewRef(value);
  } else {
    if (PyErr_Occurred()) return nullptr;
    item = AsObj(NewItem(key, value));
    if (!item) return nullptr;
  }
  to_first = PyObject_IsTrue(first);
  if (to_first > 0)
    rc = MoveToFirstImpl(self, index.get(), AsItem(item), is_new, hash, PyRt_AssertionsEnabled());
  else if (to_first == 0)
    rc = MoveToLastImpl(self, index.get(), AsItem(item), is_new, hash, PyRt_AssertionsEnabled());
  Py_DECREF(item);
  Py_XDECREF(old_val);
  if (rc < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject *PopImpl(CRecencyDict *self, PyObject *key, PyObject *deflt) {
  IndexRef index(self);
  if (!index) return nullptr;
  PyObject *item = nullptr;
  int rc = RemoveKey(self, index.get(), key, &item);
  if (rc <= 0) return rc < 0 ? nullptr : Py_NewRef(deflt);
  PyObject *val = Py_NewRef(AsItem(item)->val);
  Py_DECREF(item);
  return val;
}

int DelItemImpl(CRecencyDict *self, PyObject *key) {
  IndexRef index(self);
  if (!index || Validate(self) < 0) return -1;
  PyObject *item = nullptr;
  int rc = RemoveKey(self, index.get(), key, &item);
  Py_XDECREF(item);
  if (rc < 0) return -1;
  return Validate(self);
}

PyObject *PopLastItemImpl(CRecencyDict *self) {
  IndexRef index(self);
  if (!index || Validate(self) < 0) return nullptr;
  PyObject *item = nullptr;
  int rc = RemoveLast(self, index.get(), &item);
  if (rc <= 0) return rc < 0 ? nullptr : Py_NewRef(Py_None);
  PyObject *result = PyTuple_Pack(2, AsItem(item)->key, AsItem(item)->val);
  Py_DECREF(item);
  if (result && Validate(self) < 0) Py_CLEAR(result);
  return result;
}

Py_ssize_t LengthImpl(CRecencyDict *self) {
  PyObject *index = Index(self);
  if (!index) return -1;
  return PyDict_GET_SIZE(index);
}

PyObject *TrimImpl(CRecencyDict *self, int count) {
  IndexRef index(self);
  if (!index || Validate(self) < 0) return nullptr;
  // A negative count empties the dictionary. Code run by removing an entry
  // may replace the index; the trim ends there.
  while (self->fDict == index.get() && PyDict_GET_SIZE(index.get()) > count) {
    PyObject *item = nullptr;
    int rc = RemoveLast(self, index.get(), &item);
    Py_XDECREF(item);
    if (rc < 0) return nullptr;
    if (rc == 0) break;  // the list and the index disagree; nothing more to take
  }
  if (Validate(self) < 0) return nullptr;
  Py_RETURN_NONE;
}

int RemoveOneKey(CRecencyDict *self, PyObject *key) {
  IndexRef index(self);
  if (!index) return -1;
  PyObject *item = nullptr;
  int rc = RemoveKey(self, index.get(), key, &item);
  Py_XDECREF(item);
  return rc < 0 ? -1 : 0;
}

PyObject *DifferenceUpdateImpl(CRecencyDict *self, PyObject *key_seq) {
  if (!Index(self) || Validate(self) < 0) return nullptr;
  if (PyList_CheckExact(key_seq) || PyTuple_CheckExact(key_seq)) {
    for (Py_ssize_t i = 0; i < Py_SIZE(key_seq); ++i) {
      PyObject *key = Py_NewRef(PyList_CheckExact(key_seq) ? PyList_GET_ITEM(key_seq, i)
                                                           : PyTuple_GET_ITEM(key_seq, i));
      int rc = RemoveOneKey(self, key);
      Py_DECREF(key);
      if (rc < 0) return nullptr;
    }
  } else {
    PyObject *it = PyObject_GetIter(key_seq);
    if (!it) return nullptr;
    PyObject *key;
    while ((key = PyIter_Next(it))) {
      int rc = RemoveOneKey(self, key);
      Py_DECREF(key);
      if (rc < 0) break;
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) return nullptr;
  }
  if (Validate(self) < 0) return nullptr;
  Py_RETURN_NONE;
}

// Drops the index and both ends at once; the former chain keeps its links.
int ResetFields(CRecencyDict *self, PyObject *new_index) {
  PyObject *old[3] = {self->fDict, self->fFirst, self->fLast};
  self->fDict = new_index;
  self->fFirst = Py_NewRef(Py_None);
  self->fLast = Py_NewRef(Py_None);
  for (PyObject *o : old) Py_DECREF(o);
  return 0;
}

int InitImpl(CRecencyDict *self) {
  PyObject *index = PyDict_New();
  if (!index) return -1;
  return ResetFields(self, index);
}

// A new index rather than the old one emptied, so that an operation under way
// sees the reset as __init__ makes it.
PyObject *ClearImpl(CRecencyDict *self) {
  if (!Index(self) || InitImpl(self) < 0) return nullptr;
  Py_RETURN_NONE;
}

// Table slots.
PyObject *VT_get(CRecencyDict *self, PyObject *key, const CRecencyDict_get_opt *opt) {
  PyObject *deflt = opt && opt->n >= 1 ? opt->default_ : Py_None;
  int move = opt && opt->n >= 2 ? opt->move_to_first : 1;
  return GetImpl(self, key, deflt, move);
}

PyObject *VT_Set(CRecencyDict *self, PyObject *key, PyObject *value,
                 const CRecencyDict_Set_opt *opt) {
  return SetImpl(self, key, value, opt && opt->n >= 1 ? opt->first : Py_True);
}

PyObject *VT_Unlink(CRecencyDict *self, CRecencyDictItem *item) {
  Py_INCREF(item);
  UnlinkImpl(self, item);
  Py_DECREF(item);
  Py_RETURN_NONE;
}

PyObject *VT_MoveToFirst(CRecencyDict *self, CRecencyDictItem *item, int is_new) {
  IndexRef index(self);
  if (!index ||
      MoveToFirstImpl(self, index.get(), item, is_new != 0, -1, PyRt_AssertionsEnabled()) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

PyObject *VT_MoveToLast(CRecencyDict *self, CRecencyDictItem *item, int is_new) {
  IndexRef index(self);
  if (!index ||
      MoveToLastImpl(self, index.get(), item, is_new != 0, -1, PyRt_AssertionsEnabled()) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

const CRecencyDict_vtab kDictVTable = {
    VT_get,        VT_Set,         PopImpl,    VT_Unlink,      VT_MoveToFirst,
    VT_MoveToLast, PopLastItemImpl, LengthImpl, DbgValidateImpl,
};

// ---------------------------------------------------------------------------
// _CRecencyDictIter

PyObject *IterNextNoError(CRecencyDictIter *self);

PyObject *IterNextImpl(CRecencyDictIter *self) {
  PyObject *r = IterNextNoError(self);
  if (!r && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
  return r;
}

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

const CRecencyDictIter_vtab kIterVTable = {IterNextImpl};

PyObject *Iter_New(PyTypeObject *type, PyObject *, PyObject *) {
  PyObject *o = type == &Iter_Type ? PyRt_FreeListPop(&gIterFreeList, type) : nullptr;
  if (o) {
    PyObject_GC_Track(o);
  } else {
    o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
  }
  CRecencyDictIter *it = reinterpret_cast<CRecencyDictIter *>(o);
  it->vtab = &kIterVTable;
  it->fODict = Py_NewRef(Py_None);
  it->fNext = Py_NewRef(Py_None);
  it->fKind = 0;
  it->fReverse = 0;
  return o;
}

int IterSetup(CRecencyDictIter *self, PyObject *odict, PyObject *reverse, PyObject *kind) {
  SetRef(&self->fODict, odict);
  int rev, k;
  if (PyRt_AsTruth(reverse, &rev) < 0) return -1;
  self->fReverse = rev;
  if (AsCInt(kind, &k) < 0) return -1;
  self->fKind = k;
  PyObject *start = PyObject_GetAttr(
      odict, PyRt_InternString(self->fReverse ? "_fLast" : "_fFirst"));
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
  if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
  return IterSetup(reinterpret_cast<CRecencyDictIter *>(self), a[0], a[1], a[2]);
}

// An iterator over `dict` as the iteration methods make it.
PyObject *NewIter(PyObject *dict, bool reverse, int kind) {
  PyObject *it = Iter_New(&Iter_Type, nullptr, nullptr);
  if (!it) return nullptr;
  PyObject *kind_obj = PyLong_FromLong(kind);
  int rc = kind_obj ? IterSetup(reinterpret_cast<CRecencyDictIter *>(it), dict,
                                reverse ? Py_True : Py_False, kind_obj)
                    : -1;
  Py_XDECREF(kind_obj);
  if (rc < 0) Py_CLEAR(it);
  return it;
}

int Iter_Traverse(PyObject *self, visitproc visit, void *arg) {
  CRecencyDictIter *it = reinterpret_cast<CRecencyDictIter *>(self);
  Py_VISIT(it->fODict);
  Py_VISIT(it->fNext);
  return 0;
}

int Iter_Clear(PyObject *self) {
  CRecencyDictIter *it = reinterpret_cast<CRecencyDictIter *>(self);
  SetRef(&it->fODict, Py_None);
  SetRef(&it->fNext, Py_None);
  return 0;
}

void ReleaseIter(PyObject *self) {
  CRecencyDictIter *it = reinterpret_cast<CRecencyDictIter *>(self);
  Py_CLEAR(it->fODict);
  Py_CLEAR(it->fNext);
  if (!(Py_IS_TYPE(self, &Iter_Type) && PyRt_FreeListPush(&gIterFreeList, self)))
    Py_TYPE(self)->tp_free(self);
}

// `_fODict` may be any object, another iterator included, so iterators chain
// like items do.
void Iter_Dealloc(PyObject *self) {
  PyObject_GC_UnTrack(self);
  CRecencyDictIter *it = reinterpret_cast<CRecencyDictIter *>(self);
  PyObject *const fields[2] = {it->fODict, it->fNext};
  if (!ReleaseFreesAField(fields, 2)) {
    ReleaseIter(self);
    return;
  }
  Py_TRASHCAN_BEGIN(self, Iter_Dealloc)
  ReleaseIter(self);
  Py_TRASHCAN_END
}

PyObject *Iter_IterNext(PyObject *self) {
  return IterNextNoError(reinterpret_cast<CRecencyDictIter *>(self));
}

PyObject *Iter_next(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
  if (PyRt_NoArgs("next", nargs, kwnames) < 0) return nullptr;
  return IterNextImpl(reinterpret_cast<CRecencyDictIter *>(self));
}

PyObject *Iter_length_hint(PyObject *self, PyObject *const *, Py_ssize_t nargs,
                           PyObject *kwnames) {
  if (PyRt_NoArgs("__length_hint__", nargs, kwnames) < 0) return nullptr;
  Py_ssize_t n = PyObject_Size(reinterpret_cast<CRecencyDictIter *>(self)->fODict);
  return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

PyRtFunctionDef Iter_Methods[] = {
    PYRT_FUNC_FAST("next", "", Iter_next, nullptr),
    PYRT_FUNC_FAST("__length_hint__", "", Iter_length_hint, nullptr),
    PYRT_FUNC_END,
};

// ---------------------------------------------------------------------------
// CRecencyDict: Python-visible methods

inline CRecencyDict *Self(PyObject *o) { return reinterpret_cast<CRecencyDict *>(o); }

PyObject *Dict_New(PyTypeObject *type, PyObject *, PyObject *) {
  PyObject *o = type->tp_alloc(type, 0);
  if (!o) return nullptr;
  CRecencyDict *d = Self(o);
  d->vtab = &kDictVTable;
  d->fDict = Py_NewRef(Py_None);
  d->fFirst = Py_NewRef(Py_None);
  d->fLast = Py_NewRef(Py_None);
  return o;
}

int Dict_Init(PyObject *self, PyObject *args, PyObject *kwds) {
  static const PyRtArgSpec spec = {"__init__", nullptr, 0, 0, PYRT_GIVEN_FIRST_UNSET, nullptr};
  if (PyRt_ParseInitArgs(&spec, args, kwds, nullptr) < 0) return -1;
  return InitImpl(Self(self));
}

PyObject *Dict_init_method(PyObject *self, PyObject *const *, Py_ssize_t nargs,
                           PyObject *kwnames) {
  if (PyRt_NoArgs("__init__", nargs, kwnames) < 0) return nullptr;
  if (InitImpl(Self(self)) < 0) return nullptr;
  Py_RETURN_NONE;
}

int Dict_Traverse(PyObject *self, visitproc visit, void *arg) {
  Py_VISIT(Self(self)->fDict);
  Py_VISIT(Self(self)->fFirst);
  Py_VISIT(Self(self)->fLast);
  return 0;
}

int Dict_Clear(PyObject *self) {
  SetRef(&Self(self)->fDict, Py_None);
  SetRef(&Self(self)->fFirst, Py_None);
  SetRef(&Self(self)->fLast, Py_None);
  return 0;
}

// A dictionary's last entry can hold another dictionary as its value, and so
// on: the trashcan keeps such a chain from nesting.
void Dict_Dealloc(PyObject *self) {
  PyObject_GC_UnTrack(self);
  Py_TRASHCAN_BEGIN(self, Dict_Dealloc)
  Py_CLEAR(Self(self)->fDict);
  Py_CLEAR(Self(self)->fFirst);
  Py_CLEAR(Self(self)->fLast);
  Py_TYPE(self)->tp_free(self);
  Py_TRASHCAN_END
}

PyObject *Dict_get(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  PYRT_ARGSPEC(spec, "get", 1, "key", "default", "move_to_first");
  PyObject *a[3];
  if (PyRt_ParseArgs(&spec, args, nargs, kwnames, a) < 0) return nullptr;
  int move = 1;
  if (a[2] && PyRt_AsTruth(a[2], &move) < 0) return nullptr;
  return GetImpl(Self(self), a[0], a[1] ? a[1] : Py_None, move);
}

PyObject *Dict_Set(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  PYRT_ARGSPEC(spec, "Set", 2, "key", "value", "first");
  PyObject *a[3];
  if (PyRt_ParseArgs(&spec, args, nargs, kwnames, a) < 0) return nullptr;
  return SetImpl(Self(self), a[0], a[1], a[2] ? a[2] : Py_True);
}

PyObject *Dict_pop(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  PYRT_ARGSPEC(spec, "pop", 2, "key", "default");
  PyObject *a[2];
  if (PyRt_ParseArgs(&spec, args, nargs, kwnames, a) < 0) return nullptr;
  return PopImpl(Self(self), a[0], a[1]);
}

PyObject *Dict_PopLastItem(PyObject *self, PyObject *const *, Py_ssize_t nargs,
                           PyObject *kwnames) {
  if (PyRt_NoArgs("PopLastItem", nargs, kwnames) < 0) return nullptr;
  return PopLastItemImpl(Self(self));
}

PyObject *Dict_length(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
  if (PyRt_NoArgs("length", nargs, kwnames) < 0) return nullptr;
  Py_ssize_t n = LengthImpl(Self(self));
  return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

PyObject *Dict_Trim(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  PYRT_ARGSPEC(spec, "Trim", 1, "count");
  PyObject *a[1];
  int count;
  if (PyRt_ParseArgs(&spec, args, nargs, kwnames, a) < 0 || AsCInt(a[0], &count) < 0)
    return nullptr;
  return TrimImpl(Self(self), count);
}

PyObject *Dict_DifferenceUpdate(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                PyObject *kwnames) {
  PYRT_ARGSPEC(spec, "_DifferenceUpdate", 1, "key_seq");
  PyObject *a[1];
  if (PyRt_ParseArgs(&spec, args, nargs, kwnames, a) < 0) return nullptr;
  return DifferenceUpdateImpl(Self(self), a[0]);
}

PyObject *Dict_ClearMethod(PyObject *self, PyObject *const *, Py_ssize_t nargs,
                           PyObject *kwnames) {
  if (PyRt_NoArgs("Clear", nargs, kwnames) < 0) return nullptr;
  return ClearImpl(Self(self));
}

PyObject *Dict_clear(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
  if (PyRt_NoArgs("clear", nargs, kwnames) < 0) return nullptr;
  return ClearImpl(Self(self));
}

PyObject *Dict_iterkeys(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
  if (PyRt_NoArgs("iterkeys", nargs, kwnames) < 0) return nullptr;
  return NewIter(self, false, kKeyIterKind);
}

PyObject *Dict_reversed(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
  if (PyRt_NoArgs("__reversed__", nargs, kwnames) < 0) return nullptr;
  return NewIter(self, true, kKeyIterKind);
}

PyObject *Dict_iteritems(PyObject *self, PyObject *const *, Py_ssize_t nargs,
                         PyObject *kwnames) {
  if (PyRt_NoArgs("iteritems", nargs, kwnames) < 0) return nullptr;
  return NewIter(self, false, kItemIterKind);
}

// A snapshot list of a whole walk.
PyObject *Snapshot(PyObject *self, int kind) {
  PyObject *it = NewIter(self, false, kind);
  if (!it) return nullptr;
  PyObject *list = PySequence_List(it);
  Py_DECREF(it);
  return list;
}

PyObject *Dict_keys(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
  if (PyRt_NoArgs("keys", nargs, kwnames) < 0) return nullptr;
  return Snapshot(self, kKeyIterKind);
}

PyObject *Dict_items(PyObject *self, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
  if (PyRt_NoArgs("items", nargs, kwnames) < 0) return nullptr;
  return Snapshot(self, kItemIterKind);
}

PyObject *Dict_delitem_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
  PYRT_ARGSPEC(spec, "__delitem__", 1, "key");
  PyObject *a[1];
  if (PyRt_ParseArgs(&spec, args, nargs, kwnames, a) < 0 || DelItemImpl(Self(self), a[0]) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

Py_ssize_t Dict_Len(PyObject *self) { return LengthImpl(Self(self)); }

int Dict_Contains(PyObject *self, PyObject *key) {
  IndexRef index(Self(self));
  return index ? PyDict_Contains(index.get(), key) : -1;
}

int Dict_AssSubscript(PyObject *self, PyObject *key, PyObject *value) {
  if (!value) return DelItemImpl(Self(self), key);
  PyObject *r = SetImpl(Self(self), key, value, Py_True);
  if (!r) return -1;
  Py_DECREF(r);
  return 0;
}

PyObject *Dict_Iter(PyObject *self) { return NewIter(self, false, kKeyIterKind); }

template <size_t Offset>
PyObject *Dict_GetEnd(PyObject *self, void *) {
  return Py_NewRef(*reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + Offset));
}

PyGetSetDef Dict_GetSet[] = {
    {"_fFirst", Dict_GetEnd<offsetof(CRecencyDict, fFirst)>, nullptr, nullptr, nullptr},
    {"_fLast", Dict_GetEnd<offsetof(CRecencyDict, fLast)>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyRtFunctionDef Dict_Methods[] = {
    PYRT_FUNC_FAST("__init__", "", Dict_init_method, " Initialize to empty. "),
    PYRT_FUNC_FAST("__delitem__", "key", Dict_delitem_method, " Remove given key "),
    PYRT_FUNC_FAST("PopLastItem", "", Dict_PopLastItem,
                   " Pop last item and return it. Returns None if empty "),
    PYRT_FUNC_FAST("length", "", Dict_length, nullptr),
    PYRT_FUNC_FAST("Trim", "count", Dict_Trim, " Trim # of entries so they are no more than count. "),
    PYRT_FUNC_FAST("_DifferenceUpdate", "key_seq", Dict_DifferenceUpdate, " Remove all given keys "),
    PYRT_FUNC_FAST("Clear", "", Dict_ClearMethod, " Clear all values from cache. "),
    PYRT_FUNC_FAST("clear", "", Dict_clear, nullptr),
    PYRT_FUNC_FAST("iterkeys", "", Dict_iterkeys, nullptr),
    PYRT_FUNC_FAST("__reversed__", "", Dict_reversed, nullptr),
    PYRT_FUNC_FAST("iteritems", "", Dict_iteritems, nullptr),
    PYRT_FUNC_FAST("keys", "", Dict_keys, nullptr),
    PYRT_FUNC_FAST("items", "", Dict_items, nullptr),
    PYRT_FUNC_END,
};

// The three operations the caches call most go through the interpreter's own
// method descriptors, whose calls the interpreter specialises; the runtime's
// function objects serve the rest.
#define FAST_METHOD(name, impl, doc)                                                    \
  {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(impl)),            \
   METH_FASTCALL | METH_KEYWORDS, doc}

PyMethodDef Dict_FastMethods[] = {
    FAST_METHOD("get", Dict_get, nullptr),
    FAST_METHOD("Set", Dict_Set,
                " Set key to value; moving item to start of list if start is true,\n"
                "    if start is false, move item to end of list. "),
    FAST_METHOD("pop", Dict_pop, nullptr),
    {nullptr, nullptr, 0, nullptr}};

PySequenceMethods Dict_AsSequence = {
    Dict_Len, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Dict_Contains,
};

// Assignment and deletion only: reading by subscription stays unsupported.
PyMappingMethods Dict_AsMapping = {Dict_Len, nullptr, Dict_AssSubscript};

const char kDictDoc[] =
    " Dictionary that keeps items ordered based on when they were added or\n"
    "  used.  Added items may be put at front or end of list.  \n"
    "  \n"
    "  Note on naming: names in all lowercase such as get, pop correspond to \n"
    "  the equivalent dict methods.  Names in MixedCase are nonstandard \n"
    "  methods. ";

PyTypeObject Item_Type = {PyVarObject_HEAD_INIT(nullptr, 0) "duvadera.recencydict._CRecencyDictItem"};
PyTypeObject Dict_Type = {PyVarObject_HEAD_INIT(nullptr, 0) "duvadera.recencydict.CRecencyDict"};
PyTypeObject Iter_Type = {PyVarObject_HEAD_INIT(nullptr, 0) "duvadera.recencydict._CRecencyDictIter"};

constexpr unsigned long kClassFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;

int ReadyTypes(PyObject *m) {
  Item_Type.tp_basicsize = sizeof(CRecencyDictItem);
  Item_Type.tp_flags = kClassFlags;
  Item_Type.tp_new = Item_New;
  Item_Type.tp_init = Item_Init;
  Item_Type.tp_dealloc = Item_Dealloc;
  Item_Type.tp_traverse = Item_Traverse;
  Item_Type.tp_clear = Item_Clear;
  Item_Type.tp_getset = Item_GetSet;
  // Items have no typed methods; the empty table lets importers bind the class
  // like the other two.
  static const CRecencyDictItem_vtab kItemVTable = {};
  if (PyRt_ReadyClass(m, &Item_Type, &kItemVTable, nullptr) < 0) return -1;

  Dict_Type.tp_basicsize = sizeof(CRecencyDict);
  Dict_Type.tp_flags = kClassFlags;
  Dict_Type.tp_doc = kDictDoc;
  Dict_Type.tp_new = Dict_New;
  Dict_Type.tp_init = Dict_Init;
  Dict_Type.tp_dealloc = Dict_Dealloc;
  Dict_Type.tp_traverse = Dict_Traverse;
  Dict_Type.tp_clear = Dict_Clear;
  Dict_Type.tp_as_sequence = &Dict_AsSequence;
  Dict_Type.tp_as_mapping = &Dict_AsMapping;
  Dict_Type.tp_iter = Dict_Iter;
  Dict_Type.tp_getset = Dict_GetSet;
  Dict_Type.tp_methods = Dict_FastMethods;
  if (PyRt_ReadyClass(m, &Dict_Type, &kDictVTable, Dict_Methods) < 0) return -1;

  Iter_Type.tp_basicsize = sizeof(CRecencyDictIter);
  Iter_Type.tp_flags = kClassFlags;
  Iter_Type.tp_new = Iter_New;
  Iter_Type.tp_init = Iter_Init;
  Iter_Type.tp_dealloc = Iter_Dealloc;
  Iter_Type.tp_traverse = Iter_Traverse;
  Iter_Type.tp_clear = Iter_Clear;
  Iter_Type.tp_iter = PyObject_SelfIter;
  Iter_Type.tp_iternext = Iter_IterNext;
  if (PyRt_ReadyClass(m, &Iter_Type, &kIterVTable, Iter_Methods) < 0) return -1;
  static const struct {
    const char *name;
    int value;
  } kKinds[] = {{"kKeyIterKind", kKeyIterKind},
                {"kValueIterKind", kValueIterKind},
                {"kItemIterKind", kItemIterKind}};
  for (const auto &k : kKinds) {
    PyObject *v = PyLong_FromLong(k.value);
    if (!v || PyDict_SetItemString(Iter_Type.tp_dict, k.name, v) < 0) {
      Py_XDECREF(v);
      return -1;
    }
    Py_DECREF(v);
  }
  PyType_Modified(&Iter_Type);
  return 0;
}

int RecencyDictExec(PyObject *m) { return ReadyTypes(m); }

}  // namespace
}  // namespace duvadera::recencydict

using duvadera::recencydict::RecencyDictExec;
PYRT_MODULE(recencydict, "duvadera.recencydict", nullptr, RecencyDictExec)
