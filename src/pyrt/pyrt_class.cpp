// Classes described by a PyRtClassDef: the runtime makes their new, dealloc,
// traverse, clear, attributes and pickling from the field table.
#include "pyrt/pyrt.h"
#include "pyrt/pyrt_internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// What the runtime keeps per described class.
struct PyRtClassState {
    // The type's tp_getset points into this vector's buffer, so nothing may be added once
    // PyRt_ReadyClass has taken data() from it.
    std::vector<PyGetSetDef> getset;
    // Pickled fields of the class and its described bases, in name order.
    std::vector<const PyRtField *> pickled;
    // Runs parallel to pickled: entry i is the name of pickled[i]. layout.fields points into this
    // buffer, so the vector must stay as ReadyPickling left it.
    std::vector<const char *> pickled_names;
    PyRtPickleLayout layout{};
    // Room for __reduce__, an optional __setstate__ and the end marker.
    PyRtFunctionDef reduce_defs[3]{};
    PyRtFunctionDef reconstruct_def{};
    PyObject *reconstructor = nullptr;  // the module function (kept)
    // What the made dealloc releases, worked out once: the object fields of
    // the class and its described bases, then their instance dictionaries.
    std::vector<Py_ssize_t> owned;
    // True when the class or a described base has an on_dealloc. Otherwise the made dealloc skips
    // saving the pending error and raising the reference count.
    bool any_on_dealloc = false;
    // Offsets of the class's own object fields, sorted out once for the slots
    // that run per instance: all of them, those that start as None, and
    // those the collector follows.
    std::vector<Py_ssize_t> object_fields, none_fields, visited_fields;
};

namespace {

inline char *At(PyObject *o, Py_ssize_t offset) {
    return reinterpret_cast<char *>(o) + offset;
}
inline PyObject **ObjAt(PyObject *o, const PyRtField *f) {
    return reinterpret_cast<PyObject **>(At(o, f->offset));
}

// Depends on the numbering of the kinds: those up to PYRT_F_INSTANCE hold a PyObject pointer, the
// others a plain C value. A new kind must be numbered on the right side of that line, or the slots
// would treat a number as a reference, or leak one.
bool IsObjectKind(unsigned char kind) {
    return kind <= PYRT_F_INSTANCE;
}

// The exact type and the name in "Expected %s, got %s" of a typed object field.
PyTypeObject *ExactType(unsigned char kind, const char **name) {
    switch (kind) {
    case PYRT_F_TUPLE:
        *name = "tuple";
        return &PyTuple_Type;
    case PYRT_F_LIST:
        *name = "list";
        return &PyList_Type;
    case PYRT_F_DICT:
        *name = "dict";
        return &PyDict_Type;
    case PYRT_F_STR:
        *name = "unicode";
        return &PyUnicode_Type;
    case PYRT_F_BYTES:
        *name = "bytes";
        return &PyBytes_Type;
    case PYRT_F_SET:
        *name = "set";
        return &PySet_Type;
    case PYRT_F_FROZENSET:
        *name = "frozenset";
        return &PyFrozenSet_Type;
    default:
        *name = nullptr;
        // CheckObject deals with PYRT_F_OBJECT and PYRT_F_INSTANCE before it asks for an exact
        // type, so it doesn't depend on this null.
        return nullptr;
    }
}

// 0 when `v` may be stored in an object field of this kind, else -1 with TypeError.
int CheckObject(const PyRtField *f, PyObject *v) {
    // None is accepted for typed fields too, as it stands for an unset value.
    if (f->kind == PYRT_F_OBJECT || v == Py_None) return 0;
    if (f->kind == PYRT_F_INSTANCE) {
        // The table holds the address of a type pointer, read at each store, so the class may be
        // bound after the table was laid out. Until then the field takes nothing but None.
        PyTypeObject *t = f->type ? *f->type : nullptr;
        // Instances of subclasses are fine here, unlike the built-in kinds below.
        if (t && PyObject_TypeCheck(v, t)) return 0;
        if (!t) {
            PyErr_Format(PyExc_SystemError, "class of field '%s' is not bound", f->name);
            return -1;
        }
        return PyRt_RaiseCannotConvert(v, t);
    }
    const char *name;
    PyTypeObject *t = ExactType(f->kind, &name);
    // The match is exact: a subclass of dict is refused by a dict field.
    if (Py_IS_TYPE(v, t)) return 0;
    return PyRt_RaiseExpected(name, v);
}

// Each case converts into a local first and writes the field only on success, so a failed store
// returns -1 with an exception set and leaves the old value in place.
int StoreValue(const PyRtField *f, PyObject *o, PyObject *v) {
    char *p = At(o, f->offset);
    // Matters for the int and ssize cases only. With the flag, 3.7 is stored as 3 through __int__;
    // without it, the value must support __index__ and a float raises TypeError.
    const bool trunc = f->flags & PYRT_F_TRUNCATE;
    switch (f->kind) {
    case PYRT_F_BOOL:
    case PYRT_F_BOOL8: {
        int t;
        if (PyRt_AsTruth(v, &t) < 0) return -1;
        if (f->kind == PYRT_F_BOOL)
            *reinterpret_cast<int *>(p) = t;
        else
            *reinterpret_cast<int8_t *>(p) = static_cast<int8_t>(t);
        return 0;
    }
    case PYRT_F_CHAR: {
        signed char c;
        // Accepts -128 to 127; 200 raises OverflowError rather than wrapping to -56.
        if (PyRt_IndexAsChar(v, &c) < 0) return -1;
        *reinterpret_cast<signed char *>(p) = c;
        return 0;
    }
    case PYRT_F_INT:
    case PYRT_F_INT32: {
        int i;
        if ((trunc ? PyRt_IntAsInt(v, &i) : PyRt_IndexAsInt(v, &i)) < 0) return -1;
        *reinterpret_cast<int *>(p) = i;
        return 0;
    }
    case PYRT_F_SSIZE:
    // Both kinds can share Py_ssize_t because the runtime builds only where it is 64 bits wide.
    case PYRT_F_INT64: {
        Py_ssize_t n;
        if ((trunc ? PyRt_IntAsSsize(v, &n) : PyRt_IndexAsSsize(v, &n)) < 0) return -1;
        *reinterpret_cast<Py_ssize_t *>(p) = n;
        return 0;
    }
    case PYRT_F_DOUBLE: {
        double d = PyFloat_AsDouble(v);
        // -1.0 is also a valid value, so only a pending exception tells a failure apart.
        if (d == -1.0 && PyErr_Occurred()) return -1;
        *reinterpret_cast<double *>(p) = d;
        return 0;
    }
    default: {
        if (CheckObject(f, v) < 0) return -1;
        PyObject **slot = reinterpret_cast<PyObject **>(p);
        // The old value is released last. Its destructor may run Python code that reads this same
        // field, which must already hold the new reference.
        PyObject *old = *slot;
        *slot = Py_NewRef(v);
        Py_XDECREF(old);
        return 0;
    }
    }
}

// Returns a new reference, or null with an exception when a number object can't be made.
PyObject *LoadValue(const PyRtField *f, PyObject *o) {
    char *p = At(o, f->offset);
    switch (f->kind) {
    case PYRT_F_BOOL:
        return PyBool_FromLong(*reinterpret_cast<int *>(p));
    case PYRT_F_BOOL8:
        return PyBool_FromLong(*reinterpret_cast<int8_t *>(p));
    case PYRT_F_CHAR:
        return PyLong_FromLong(*reinterpret_cast<signed char *>(p));
    case PYRT_F_INT:
    case PYRT_F_INT32:
        return PyLong_FromLong(*reinterpret_cast<int *>(p));
    case PYRT_F_SSIZE:
    case PYRT_F_INT64:
        return PyLong_FromSsize_t(*reinterpret_cast<Py_ssize_t *>(p));
    case PYRT_F_DOUBLE:
        return PyFloat_FromDouble(*reinterpret_cast<double *>(p));
    default: {
        PyObject *v = *reinterpret_cast<PyObject **>(p);
        // A nullable field that is still null reads as None, so Python code can't tell the two
        // apart.
        return Py_NewRef(v ? v : Py_None);
    }
    }
}

// The closure is the field's own table entry, put there by PyRt_ReadyClass; one getter and one
// setter thus serve all described fields.
PyObject *Field_Get(PyObject *o, void *closure) {
    return LoadValue(static_cast<const PyRtField *>(closure), o);
}

int Field_Set(PyObject *o, PyObject *v, void *closure) {
    const PyRtField *f = static_cast<const PyRtField *>(closure);
    // Python passes a null value for `del obj.field`.
    if (!v) {
        // A C number has no empty state to go back to, so only object fields without
        // PYRT_F_NODELETE can be deleted.
        if (!IsObjectKind(f->kind) || (f->flags & PYRT_F_NODELETE)) {
            PyErr_SetString(PyExc_NotImplementedError, "__del__");
            return -1;
        }
        // Deleting stores None, even in a nullable field, which therefore doesn't become null
        // again this way.
        v = Py_None;
    }
    return StoreValue(f, o, v);
}

// The chain of described classes from `def` to its root.
template <typename Fn>
void ForEachDef(PyRtClassDef *def, Fn fn) {
    // Goes from the most derived class to the root; the dealloc relies on this order for its
    // on_dealloc hooks.
    for (PyRtClassDef *d = def; d; d = d->base_def) fn(d);
}

PyRtClassDef *RootDef(PyRtClassDef *def) {
    while (def->base_def) def = def->base_def;
    return def;
}

// A base class made elsewhere (not described here), or null.
PyTypeObject *ForeignBase(PyRtClassDef *def) {
    // Only the root's base can be foreign: every class below it continues a described one through
    // base_def.
    PyRtClassDef *root = RootDef(def);
    return root->base ? *root->base : nullptr;
}

bool HasObjectFields(const PyRtClassDef *def) {
    for (const PyRtField *f = def->fields; f && f->name; ++f)
        if (IsObjectKind(f->kind)) return true;
    return false;
}

// Pickling ------------------------------------------------------------------

PyObject *Reconstruct(PyObject *self, PyObject *const *argv, void *closure) {
    (void)self;
    auto *def = static_cast<PyRtClassDef *>(closure);
    return PyRt_Reconstruct(&def->state->layout, argv[0], argv[1], argv[2]);
}

PyObject *Reduce(PyObject *self, PyObject *const *, void *closure) {
    auto *def = static_cast<PyRtClassDef *>(closure);
    return PyRt_Reduce(self, def->state->reconstructor, &def->state->layout,
                       PyRt_GetStateFields(def, self));
}

// Used in place of Reduce when the class has PYRT_CLASS_PICKLE_LATE_STATE; ReadyPickling then also
// supplies a __setstate__ unless the class has its own.
PyObject *ReduceLate(PyObject *self, PyObject *const *, void *closure) {
    auto *def = static_cast<PyRtClassDef *>(closure);
    return PyRt_ReduceLate(self, def->state->reconstructor, &def->state->layout,
                           PyRt_GetStateFields(def, self));
}

PyObject *SetStateMethod(PyObject *self, PyObject *const *argv, void *closure) {
    auto *def = static_cast<PyRtClassDef *>(closure);
    // Goes through the layout, so a set_state given by the class is used before the default one.
    if (def->state->layout.set_state(self, argv[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}

int SetStateFromLayout(PyObject *self, PyObject *state);

bool HasMethod(PyRtFunctionDef *defs, const char *name) {
    for (PyRtFunctionDef *d = defs; d && d->name; ++d)
        if (strcmp(d->name, name) == 0) return true;
    return false;
}

// Builds the pickling data in dependency order: the sorted fields, their names, the layout that
// points at the names, then the functions whose closure is `def`. def->type and def->set_state
// must be filled in by now, as the layout copies them.
int ReadyPickling(PyObject *module, PyRtClassDef *def) {
    PyRtClassState *st = def->state;
    ForEachDef(def, [st](PyRtClassDef *d) {
        for (const PyRtField *f = d->fields; f && f->name; ++f)
            if (f->flags & PYRT_F_PICKLED) st->pickled.push_back(f);
    });
    // Sorting by name makes the state independent of declaration order and of which class declares
    // a field. If a base pickles b and d and the class adds c and a, the state tuple is (a, b, c,
    // d). strcmp compares bytes, so "_x" comes before "a" but after "Z".
    std::sort(st->pickled.begin(), st->pickled.end(),
              [](const PyRtField *a, const PyRtField *b) { return strcmp(a->name, b->name) < 0; });
    for (const PyRtField *f : st->pickled) st->pickled_names.push_back(f->name);
    // Taken after the last push_back, since a growing vector would move its buffer.
    st->layout.fields = st->pickled_names.data();
    st->layout.nfields = static_cast<Py_ssize_t>(st->pickled_names.size());
    st->layout.set_state = def->set_state;
    st->layout.type = def->type;
    if (def->flags & PYRT_CLASS_PICKLE_EXPECTED) st->layout.expected_name = def->name;
    if (PyRt_PickleLayoutInit(&st->layout) < 0) return -1;
    st->reconstruct_def = PyRtFunctionDef{def->reconstructor,
                                          "cls, checksum, state",
                                          reinterpret_cast<const void *>(Reconstruct),
                                          PYRT_ARGS_CLOSURE,
                                          nullptr,
                                          nullptr,
                                          PYRT_GIVEN_FIRST_UNSET,
                                          def};
    PyObject *modname = PyModule_GetNameObject(module);
    if (!modname) return -1;
    PyObject *fn = PyRt_NewFunction(&st->reconstruct_def, module, modname);
    Py_DECREF(modname);
    if (!fn) return -1;
    // The module takes a reference of its own, so the one from PyRt_NewFunction is still ours:
    // dropped on failure, otherwise kept in the state for Reduce.
    if (PyModule_AddObjectRef(module, def->reconstructor, fn) < 0) {
        Py_DECREF(fn);
        return -1;
    }
    st->reconstructor = fn;  // kept for the process
    // A class with its own __reduce__ gets neither made method, but its reconstructor is still
    // published in the module.
    if (HasMethod(def->methods, "__reduce__")) return 0;
    const bool late = def->flags & PYRT_CLASS_PICKLE_LATE_STATE;
    st->reduce_defs[0] = PyRtFunctionDef{
        "__reduce__",           "",      reinterpret_cast<const void *>(late ? ReduceLate : Reduce),
        PYRT_ARGS_CLOSURE,      nullptr, nullptr,
        PYRT_GIVEN_FIRST_UNSET, def};
    int n = 1;
    if (late && !HasMethod(def->methods, "__setstate__"))
        st->reduce_defs[n++] = PyRtFunctionDef{
            "__setstate__",         "state", reinterpret_cast<const void *>(SetStateMethod),
            PYRT_ARGS_CLOSURE,      nullptr, nullptr,
            PYRT_GIVEN_FIRST_UNSET, def};
    // n is 1 after __reduce__ alone and 2 after __setstate__ as well, so the end marker fits in
    // the three entries either way.
    st->reduce_defs[n] = PYRT_FUNC_END;
    return PyRt_AddMethods(def->type, st->reduce_defs);
}

}  // namespace

// Instances -----------------------------------------------------------------

int PyRt_InitFields(const PyRtClassDef *def, PyObject *self) {
    // Once the class is readied, the sorted offsets replace the walk over the field table; both
    // branches give the same result.
    if (const PyRtClassState *st = def->state) {
        for (Py_ssize_t offset : st->none_fields) {
            PyObject **slot = reinterpret_cast<PyObject **>(At(self, offset));
            // Only null slots are filled: a value that is already there stays and its reference
            // isn't lost.
            if (!*slot) *slot = Py_NewRef(Py_None);
        }
        return 0;
    }
    for (const PyRtField *f = def->fields; f && f->name; ++f) {
        if (!IsObjectKind(f->kind)) continue;  // the allocator zeroed the rest
        PyObject **slot = ObjAt(self, f);
        if (!*slot && !(f->flags & PYRT_F_NULLABLE)) *slot = Py_NewRef(Py_None);
    }
    return 0;
}

void PyRt_ReleaseFields(const PyRtClassDef *def, PyObject *self) {
    if (const PyRtClassState *st = def->state) {
        // Covers this class's own fields only, whereas the dealloc uses `owned`, which includes
        // the described bases.
        for (Py_ssize_t offset : st->object_fields)
            Py_CLEAR(*reinterpret_cast<PyObject **>(At(self, offset)));
        return;
    }
    for (const PyRtField *f = def->fields; f && f->name; ++f)
        if (IsObjectKind(f->kind)) Py_CLEAR(*ObjAt(self, f));
}

// Recurses to the root, which alone allocates, and then sets up each class on the way back, base
// first. `type` is passed down unchanged so that the memory fits the class actually being created.
// If a base fails, the null ends every level above it before its on_new runs.
PyObject *PyRt_InstanceNew(PyRtClassDef *def, PyTypeObject *type, PyObject *args, PyObject *kwds) {
    PYRT_CPP_GUARD_BEGIN
    PyObject *o = nullptr;
    if (def->base_def) {
        o = PyRt_InstanceNew(def->base_def, type, args, kwds);
    } else if (PyTypeObject *base = ForeignBase(def)) {
        o = base->tp_new(type, args, kwds);
    } else {
        // Exact type only: the listed blocks have this class's size, and a subclass may need more.
        if (def->freelist && type == def->type) {
            o = PyRt_FreeListPop(def->freelist, type);
            // A block from the list is initialised again but not tracked, so tracking is done
            // here. The fields are still null at this point, which traversal accepts.
            if (o && PyType_IS_GC(type)) PyObject_GC_Track(o);
        }
        if (!o) o = type->tp_alloc(type, 0);
    }
    if (!o) return nullptr;
    // Offset 0 means there is no table. Where base and derived class share the offset, the derived
    // one writes last and its table stays.
    if (def->vtab_offset) *reinterpret_cast<const void **>(At(o, def->vtab_offset)) = def->table;
    PyRt_InitFields(def, o);
    // Runs when this class's fields already hold None and its bases are complete. On failure the
    // half-made object is released and null is returned with the hook's exception.
    if (def->on_new && def->on_new(o, args, kwds) < 0) Py_CLEAR(o);
    return o;
    PYRT_CPP_GUARD_END(nullptr)
}

void PyRt_InstanceDealloc(PyRtClassDef *def, PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    // The finalizer runs once, from the dealloc the class itself has (a
    // subclass's dealloc runs it before calling its base's).
    if (type->tp_finalize && type->tp_dealloc == def->slots.tp_dealloc &&
        PyObject_CallFinalizerFromDealloc(self) < 0)
        return;  // resurrected
    // From here on the fields are torn down, so the collector must not visit the object.
    if (PyType_IS_GC(type)) PyObject_GC_UnTrack(self);
    // Long chains of instances, each freeing the next, would nest deeply on the C stack; the
    // trashcan puts off the inner ones. Only the outermost dealloc takes part, not one called from
    // a subclass's dealloc.
    Py_TRASHCAN_BEGIN_CONDITION(
        self, (def->flags & PYRT_CLASS_TRASHCAN) && type->tp_dealloc == def->slots.tp_dealloc)
        // Finalisers first, as the most derived class runs its own first; an
        // error pending in the caller survives them.
        const PyRtClassState *st = def->state;
    if (st->any_on_dealloc) {
        PyObject *et, *ev, *tb;
        PyErr_Fetch(&et, &ev, &tb);
        // The count is 0 here. A hook that takes and drops a reference would bring it back to 0
        // and start a second dealloc; with the extra one it goes 1, 2, 1. It is taken off again
        // with Py_SET_REFCNT, because Py_DECREF would itself deallocate.
        Py_SET_REFCNT(self, Py_REFCNT(self) + 1);
        ForEachDef(def, [&](PyRtClassDef *d) {
            if (d->on_dealloc) d->on_dealloc(self);
        });
        Py_SET_REFCNT(self, Py_REFCNT(self) - 1);
        PyErr_Restore(et, ev, tb);
    }
    // Weak references go before the fields, so their callbacks run while the fields are still in
    // place.
    if (type->tp_weaklistoffset &&
        *reinterpret_cast<PyObject **>(At(self, type->tp_weaklistoffset)))
        PyObject_ClearWeakRefs(self);
    // The list spans the described bases, which is why their deallocs aren't called in turn; only
    // a foreign base's is.
    for (Py_ssize_t offset : st->owned) Py_CLEAR(*reinterpret_cast<PyObject **>(At(self, offset)));
    if (PyTypeObject *base = ForeignBase(def)) {
        // The dealloc of a collected base expects a tracked object and untracks it itself, so the
        // earlier untracking is undone. That dealloc also frees the memory: self must not be used
        // after it.
        if (PyType_IS_GC(base)) PyObject_GC_Track(self);
        base->tp_dealloc(self);
    } else {
        // Mirrors the condition in PyRt_InstanceNew. A full list refuses the block, which then
        // goes to tp_free.
        if (!(def->freelist && type == def->type && PyRt_FreeListPush(def->freelist, self)))
            type->tp_free(self);
    }
    Py_TRASHCAN_END
}

// visited_fields holds one class's own fields, so the whole chain is walked. Every described base
// must have been readied first, as its state is read here. A non-zero return from a visit ends the
// walk at once.
int PyRt_InstanceTraverse(PyRtClassDef *def, PyObject *self, visitproc visit, void *arg) {
    for (PyRtClassDef *d = def; d; d = d->base_def) {
        for (Py_ssize_t offset : d->state->visited_fields)
            Py_VISIT(*reinterpret_cast<PyObject **>(At(self, offset)));
        if (d->dict_offset) Py_VISIT(*reinterpret_cast<PyObject **>(At(self, d->dict_offset)));
    }
    PyTypeObject *base = ForeignBase(def);
    if (base && base->tp_traverse) return base->tp_traverse(self, visit, arg);
    return 0;
}

// Breaks cycles while the object may still be in use: ordinary fields become None, so code that
// runs meanwhile still finds an object there; only nullable ones become null.
int PyRt_InstanceClear(PyRtClassDef *def, PyObject *self) {
    for (PyRtClassDef *d = def; d; d = d->base_def) {
        for (const PyRtField *f = d->fields; f && f->name; ++f) {
            // Fields hidden from the collector are left alone; the dealloc releases them.
            if (!IsObjectKind(f->kind) || (f->flags & PYRT_F_NOTRAVERSE)) continue;
            PyObject **slot = ObjAt(self, f);
            // Swap first, release after: dropping the old value may run code that comes back to
            // this object.
            PyObject *old = *slot;
            *slot = (f->flags & PYRT_F_NULLABLE) ? nullptr : Py_NewRef(Py_None);
            Py_XDECREF(old);
        }
        if (d->dict_offset) Py_CLEAR(*reinterpret_cast<PyObject **>(At(self, d->dict_offset)));
    }
    PyTypeObject *base = ForeignBase(def);
    if (base && base->tp_clear) return base->tp_clear(self);
    return 0;
}

// Pickled state ---------------------------------------------------------------

PyObject *PyRt_GetStateFields(PyRtClassDef *def, PyObject *self) {
    PyRtClassState *st = def->state;
    Py_ssize_t n = static_cast<Py_ssize_t>(st->pickled.size());
    PyObject *fields = PyTuple_New(n);
    if (!fields) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *v = LoadValue(st->pickled[i], self);
        if (!v) {
            Py_DECREF(fields);
            return nullptr;
        }
        // Hands the reference over to the tuple. Slots not yet filled are null, so the early exit
        // above can release a partial tuple.
        PyTuple_SET_ITEM(fields, i, v);
    }
    return PyRt_StateWithDict(self, fields);
}

int PyRt_SetStateFields(PyRtClassDef *def, PyObject *self, PyObject *state) {
    PyRtClassState *st = def->state;
    if (!PyTuple_Check(state)) return PyRt_RaiseExpected("tuple", state);
    Py_ssize_t n = static_cast<Py_ssize_t>(st->pickled.size());
    // A longer tuple is accepted, because an item after the fields carries the instance
    // dictionary.
    if (PyTuple_GET_SIZE(state) < n) {
        PyErr_Format(PyExc_ValueError, "pickled state of %s has %zd fields, expected %zd",
                     def->name, PyTuple_GET_SIZE(state), n);
        return -1;
    }
    // Values are held while the conversions run: they may call user code.
    Py_INCREF(state);
    int rc = 0;
    // Stores directly, without Field_Set, so read-only and private fields are restored too. It
    // stops at the first value that doesn't convert; fields before it keep their new values.
    for (Py_ssize_t i = 0; i < n && rc == 0; ++i)
        rc = StoreValue(st->pickled[i], self, PyTuple_GET_ITEM(state, i));
    // With three pickled fields, item 3 of the state is merged into the instance dictionary. It is
    // ignored when the object has no dictionary.
    if (rc == 0 && PyTuple_GET_SIZE(state) > n) {
        PyObject **dictptr = _PyObject_GetDictPtr(self);
        if (dictptr) {
            // Creates the dictionary if the object has none yet, and returns a new reference.
            PyObject *dict = PyObject_GenericGetDict(self, nullptr);
            PyObject *extra = PyTuple_GET_ITEM(state, n);
            if (!dict || PyDict_Update(dict, extra) < 0) rc = -1;
            Py_XDECREF(dict);
        }
    }
    Py_DECREF(state);
    return rc;
}

unsigned long PyRt_PickleChecksum(PyRtClassDef *def) {
    return def->state->layout.checksums[0];
}

namespace {

// The default set_state: the fields of the nearest described class that
// pickles (a pickle may name a derived class, and a described class without
// a reconstructor of its own pickles as its base does).
int SetStateFromLayout(PyObject *self, PyObject *state) {
    // Each type's own tp_dict is searched, not inherited attributes, so the match is the nearest
    // one. For a Python subclass of D, where D has no reconstructor but its base B has, the
    // subclass has no capsule, D is passed over and B's fields are set.
    for (PyTypeObject *t = Py_TYPE(self); t; t = t->tp_base) {
        if (!t->tp_dict) continue;
        PyObject *cap = PyDict_GetItemString(t->tp_dict, "__pyrt_class__");
        if (!cap || !PyCapsule_CheckExact(cap)) continue;
        auto *def = static_cast<PyRtClassDef *>(PyCapsule_GetPointer(cap, "pyrt.class"));
        if (!def) return -1;
        if (!def->reconstructor) continue;
        return PyRt_SetStateFields(def, self, state);
    }
    PyErr_Format(PyExc_TypeError, "%.200s has no described fields", Py_TYPE(self)->tp_name);
    return -1;
}

}  // namespace

// Readying ----------------------------------------------------------------------

int PyRt_ReadyClass(PyObject *module, PyTypeObject *type, PyRtClassDef *def) {
    PYRT_CPP_GUARD_BEGIN
    if (def->state) {
        // A retried initialisation: the class is ready already; publish it again.
        if (PyModule_AddObjectRef(module, def->name, reinterpret_cast<PyObject *>(type)) < 0)
            return -1;
        return PyRt_ResolvePending(module, def->name, type);
    }
    const char *modname = PyModule_GetName(module);
    if (!modname) return -1;
    auto *st = new PyRtClassState();
    // A nullable object field goes into the first and third lists but not into none_fields, so it
    // starts as null yet is still visited and released.
    for (const PyRtField *f = def->fields; f && f->name; ++f) {
        if (!IsObjectKind(f->kind)) continue;
        st->object_fields.push_back(f->offset);
        if (!(f->flags & PYRT_F_NULLABLE)) st->none_fields.push_back(f->offset);
        if (!(f->flags & PYRT_F_NOTRAVERSE)) st->visited_fields.push_back(f->offset);
    }
    def->state = st;
    def->type = type;
    // Kept for the process: the type's name points into it.
    type->tp_name = (new std::string(std::string(modname) + "." + def->name))->c_str();
    type->tp_basicsize = def->size;
    type->tp_doc = def->doc;
    PyTypeObject *base = def->base ? *def->base : nullptr;
    // def->base is the address of a type pointer, so a null behind it means the base isn't ready
    // yet: bases must be readied before the classes derived from them.
    if (def->base && !base) {
        PyErr_Format(PyExc_SystemError, "base class of %s is not bound", def->name);
        return -1;
    }
    type->tp_base = base;
    // The class is collected if its foreign or described base is, if a dictionary exists anywhere
    // in the chain, or if the chain has object fields.
    bool gc = (base && PyType_IS_GC(base)) || def->dict_offset;
    ForEachDef(def, [&](PyRtClassDef *d) {
        // PYRT_CLASS_NO_GC is read from the class being readied, not from `d`. It discounts object
        // fields of the whole chain, but not a dictionary or a collected base.
        gc |= (HasObjectFields(d) && !(def->flags & PYRT_CLASS_NO_GC)) || d->dict_offset;
    });
    type->tp_flags |= Py_TPFLAGS_DEFAULT | def->tp_flags | (gc ? Py_TPFLAGS_HAVE_GC : 0);
    // Slots already set by hand win. This must come before PyType_Ready, which would otherwise
    // fill the empty ones by inheritance.
    if (!type->tp_new) type->tp_new = def->slots.tp_new;
    if (!type->tp_dealloc) type->tp_dealloc = def->slots.tp_dealloc;
    if (gc && !type->tp_traverse) type->tp_traverse = def->slots.tp_traverse;
    if (gc && !type->tp_clear) type->tp_clear = def->slots.tp_clear;
    if (def->dict_offset) type->tp_dictoffset = def->dict_offset;
    if (def->weaklist_offset) type->tp_weaklistoffset = def->weaklist_offset;
    // Attributes for the visible fields, then the module's own.
    for (const PyRtField *f = def->fields; f && f->name; ++f) {
        // Private means no Python attribute; such a field is still initialised, traversed, pickled
        // and released like the others.
        if (f->flags & PYRT_F_PRIVATE) continue;
        st->getset.push_back(PyGetSetDef{f->name, Field_Get,
                                         (f->flags & PYRT_F_READONLY) ? nullptr : Field_Set, f->doc,
                                         const_cast<PyRtField *>(f)});
    }
    for (PyGetSetDef *g = type->tp_getset; g && g->name; ++g) st->getset.push_back(*g);
    // The end marker has to be the last entry added, since data() is taken right after it and
    // PyType_Ready reads up to it.
    st->getset.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
    type->tp_getset = st->getset.data();
    if (PyType_Ready(type) < 0) return -1;
    // Two passes keep the order: with class D over B, `owned` is D's fields, B's fields, then D's
    // dictionary and B's.
    ForEachDef(def, [st](PyRtClassDef *d) {
        for (const PyRtField *f = d->fields; f && f->name; ++f)
            if (IsObjectKind(f->kind)) st->owned.push_back(f->offset);
        st->any_on_dealloc |= d->on_dealloc != nullptr;
    });
    ForEachDef(def, [st](PyRtClassDef *d) {
        if (d->dict_offset) st->owned.push_back(d->dict_offset);
    });
    // Leads from a type back to its description, which SetStateFromLayout needs. It is added after
    // PyType_Ready, which creates tp_dict, and has no destructor because the capsule doesn't own
    // `def`.
    PyObject *cap = PyCapsule_New(def, "pyrt.class", nullptr);
    if (!cap) return -1;
    int rc = PyDict_SetItemString(type->tp_dict, "__pyrt_class__", cap);
    Py_DECREF(cap);
    if (rc < 0) return -1;
    if (def->methods && PyRt_AddMethods(type, def->methods) < 0) return -1;
    if (def->table && PyRt_SetMethodTable(type, def->table, def->table_desc) < 0) return -1;
    if (def->reconstructor) {
        // Must be settled before ReadyPickling copies it into the layout.
        if (!def->set_state) def->set_state = SetStateFromLayout;
        if (ReadyPickling(module, def) < 0) return -1;
    }
    // Published last, so the module doesn't show a class whose methods or pickling failed to set
    // up.
    if (PyModule_AddObjectRef(module, def->name, reinterpret_cast<PyObject *>(type)) < 0) return -1;
    return PyRt_ResolvePending(module, def->name, type);
    PYRT_CPP_GUARD_END(-1)
}
