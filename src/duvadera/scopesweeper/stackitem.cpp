// Scope stack items and their module free list: the record of one open or
// completed scope while the body finder collects it and the whole-file
// scanner scans it. Items are recycled last in, first out.
#include <algorithm>
#include <vector>

#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper {

namespace {

// The items on the free list, as a set of addresses: an item given back while
// it is already there is cleared again but not listed twice, so it never goes
// to two users. Open addressing with linear probing, so that taking and
// giving back allocate nothing once the table has grown.
class ItemSet {
  public:
    bool Contains(PyObject *p) const {
        if (slots_.empty()) return false;
        for (size_t i = Home(p);; i = Next(i)) {
            if (slots_[i] == p) return true;
            if (!slots_[i]) return false;
        }
    }
    void Insert(PyObject *p) {  // p is not in the set
        if (2 * (count_ + 1) > slots_.size()) Grow();
        size_t i = Home(p);
        while (slots_[i]) i = Next(i);
        slots_[i] = p;
        ++count_;
    }
    void Erase(PyObject *p) {
        if (slots_.empty()) return;
        size_t i = Home(p);
        while (slots_[i] != p) {
            if (!slots_[i]) return;
            i = Next(i);
        }
        // Backward shift: later entries of the run move into the hole when
        // their home does not lie between the hole and them.
        for (size_t j = Next(i);; j = Next(j)) {
            if (!slots_[j]) break;
            size_t home = Home(slots_[j]);
            if ((j > i && (home <= i || home > j)) || (j < i && home <= i && home > j)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = nullptr;
        --count_;
    }

  private:
    size_t Home(PyObject *p) const {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull) &
               (slots_.size() - 1);
    }
    size_t Next(size_t i) const { return (i + 1) & (slots_.size() - 1); }
    void Grow() {
        std::vector<PyObject *> old(std::max<size_t>(64, slots_.size() * 2), nullptr);
        old.swap(slots_);
        count_ = 0;
        for (PyObject *p : old)
            if (p) Insert(p);
    }
    std::vector<PyObject *> slots_;
    size_t count_ = 0;
};
ItemSet gFreeItems;

inline _CScopeStackItem *AsItem(PyObject *o) {
    return reinterpret_cast<_CScopeStackItem *>(o);
}

// Empties a list field in place; a field that is no list has no length.
int EmptyInPlace(PyObject *list) {
    if (!PyList_Check(list)) return PyRt_RaiseNoLen(list);
    return PyList_GET_SIZE(list) != 0 ? EmptyKeepingStorage(list) : 0;
}

// Destroys the scanner the item owns: through the disposable table when it
// is one, else by its destroy attribute.
int DestroyScanner(PyObject *scanner) {
    PyObject *r;
    if (PyObject_TypeCheck(scanner, td::CDisposable_Type)) {
        auto *d = reinterpret_cast<td::CDisposable *>(scanner);
        r = d->vtab->destroy(d, 0);
    } else {
        r = PyObject_CallMethodNoArgs(scanner, PYRT_NAME("destroy"));
    }
    Py_XDECREF(r);
    return r ? 0 : -1;
}

}  // namespace

PyObject *_CScopeStackItem_Clear(_CScopeStackItem *self) {
    Py_INCREF(self);  // a scanner's destroy may drop the last other reference
    PyRtRef hold(reinterpret_cast<PyObject *>(self));
    SetField(&self->scope_name, *symboldata::kModuleScopeName);
    SetField(&self->scope_def, Py_None);
    self->scope_index = -1;
    self->is_async_def = 0;
    SetField(&self->containing_class_def, Py_None);
    if (EmptyInPlace(self->body) < 0 || EmptyInPlace(self->decorator_logicals) < 0) return nullptr;
    if (self->scanner != Py_None) {
        PyRtRef scanner(Py_NewRef(self->scanner));
        if (DestroyScanner(scanner.get()) < 0) return nullptr;
        SetField(&self->scanner, Py_None);
    }
    if (EmptyInPlace(self->child_method_list) < 0) return nullptr;
    self->not_parsed_count = 0;
    Py_RETURN_NONE;
}

namespace {

int Item_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    static const PyRtArgSpec spec = {"__init__", nullptr, 0, 0, PYRT_GIVEN_FIRST_UNSET, nullptr};
    if (PyRt_ParseInitArgs(&spec, args, kwds, nullptr) < 0) return -1;
    _CScopeStackItem *self = AsItem(o);
    PyRtRef body(PyList_New(0)), decorators(PyList_New(0)), methods(PyList_New(0));
    if (!body || !decorators || !methods) return -1;
    SetField(&self->body, body.get());
    SetField(&self->decorator_logicals, decorators.get());
    SetField(&self->child_method_list, methods.get());
    SetField(&self->scanner, Py_None);
    PyRtRef r(self->vtab->Clear(self));
    return r ? 0 : -1;
}

PyObject *py_Clear(PyObject *self, PyObject *const *) {
    return AsItem(self)->vtab->Clear(AsItem(self));
}

}  // namespace

PyObject *NewStackItem() {
    Py_ssize_t n = PyList_GET_SIZE(gStackItemFreeList);
    if (n > 0) {
        PyObject *item = PopLast(gStackItemFreeList);
        gFreeItems.Erase(item);
        return item;
    }
    return PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&_CScopeStackItem_Type_obj));
}

PyObject *DelStackItem(PyObject *item) {
    if (item == Py_None) {
        PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "Clear");
        return nullptr;
    }
    PyRtRef cleared(AsItem(item)->vtab->Clear(AsItem(item)));
    if (!cleared) return nullptr;
    PYRT_CPP_GUARD_BEGIN
    if (gFreeItems.Contains(item)) Py_RETURN_NONE;
    if (PyList_Append(gStackItemFreeList, item) < 0) return nullptr;
    gFreeItems.Insert(item);
    Py_RETURN_NONE;
    PYRT_CPP_GUARD_END(nullptr)
}

namespace {

PyObject *py_NewStackItem(PyObject *, PyObject *const *) {
    return NewStackItem();
}

PyObject *py_DelStackItem(PyObject *, PyObject *const *a) {
    if (!PyRt_ArgTypeTest(a[0], &_CScopeStackItem_Type_obj, true, "item", false)) return nullptr;
    return DelStackItem(a[0]);
}

}  // namespace

PyRtFunctionDef kStackItemFunctions[] = {
    PYRT_FUNC("_NewStackItem", "", py_NewStackItem,
              "A cleared scope stack item: the last one given back, or a new one."),
    PYRT_FUNC("_DelStackItem", "item", py_DelStackItem,
              "Clears a scope stack item and puts it on the free list."),
    PYRT_FUNC_END};

PyRtFunctionDef k_CScopeStackItemMethods[] = {
    PYRT_FUNC("Clear", "", py_Clear, "Resets the item; destroys the scanner it owns."),
    PYRT_FUNC_END};

int InitStackItemClass() {
    _CScopeStackItem_Type_obj.tp_init = Item_tp_init;
    return 0;
}

}  // namespace duvadera::scopesweeper
