// duvadera.symboldata: CFullyScopedName, the (location, scope name, leaf
// name) value that names one definition.
#include "duvadera/symboldata/internal.h"

namespace duvadera::symboldata::impl {

// Defines the value that names one definition: a location and two texts, with equality and hash
// covering all three and pickling through a state tuple. Calling the class runs Name_tp_init,
// which checks its arguments while assertions are enabled; FullyScopedName makes the same object
// without initialiser or checks. Both finish in StoreTexts, so either way the texts pass through
// AsStr. ReadyFullyScopedNameClass has to run first, since it fills the type's slots and sets the
// gNameClass pointer that py_reduce reads.
PyTypeObject CFullyScopedName_TypeObj;

namespace {

using Name = CFullyScopedName;

Name *AsName(PyObject *o) {
    return reinterpret_cast<Name *>(o);
}

// Stores AsStr(scope_name) and AsStr(name); 0 or -1.
int StoreTexts(Name *self, PyObject *scope_name, PyObject *name) {
    // Each text is converted before its field is touched, so a failed conversion keeps that
    // field's old value. The pair is not stored as a unit: when name fails, scope_name has already
    // changed. Py_SETREF releases the old value without a null test, so both fields must hold an
    // object on entry.
    PyObject *s = AsStr(scope_name);
    if (!s) return -1;
    Py_SETREF(self->scope_name, s);
    PyObject *n = AsStr(name);
    if (!n) return -1;
    Py_SETREF(self->name, n);
    return 0;
}

// The debug checks of the class call (assertions enabled only).
int CheckArguments(PyObject *loc, PyObject *scope_name, PyObject *name) {
    if (loc != Py_None) {
        PyObject *location = ModuleGlobal(PYRT_NAME("location"));
        if (!location) return -1;
        PyRtRef cls(PyObject_GetAttr(location, PYRT_NAME("CResourceLocation")));
        if (!cls) return -1;
        int ok = PyObject_IsInstance(loc, cls.get());
        if (ok <= 0) return ok < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
    }
    PyObject *pyutils = ModuleGlobal(PYRT_NAME("pyutils"));
    if (!pyutils) return -1;
    PyObject *const texts[2] = {scope_name, name};
    for (int i = 0; i < 2; ++i) {
        // Only name may be None; a scope_name of None still goes to isbasestring.
        if (i == 1 && name == Py_None) break;
        PyRtRef r(PyObject_CallMethodOneArg(pyutils, PYRT_NAME("isbasestring"), texts[i]));
        int ok = r ? PyObject_IsTrue(r.get()) : -1;
        if (ok <= 0) return ok < 0 ? -1 : PyRt_RaiseAssertion(nullptr);
    }
    return 0;
}

int Name_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 3, "loc", "scope_name", "name");
    PyObject *a[3];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    if (PyRt_AssertionsEnabled() && CheckArguments(a[0], a[1], a[2]) < 0) return -1;
    Name *self = AsName(o);
    StoreAny(&self->loc, a[0]);
    return StoreTexts(self, a[1], a[2]);
}

// Equal as text: None equals only None.
int TextEqual(PyObject *a, PyObject *b) {
    if (a == b) return 1;
    if (a == Py_None || b == Py_None) return 0;
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

PyObject *Name_richcompare(PyObject *a, PyObject *b, int op) {
    // After NotImplemented Python answers a > b by trying b < a. For <= and >= the mirrored call
    // is refused too, so between two of these names they raise TypeError.
    if (op != Py_EQ && op != Py_NE && op != Py_LT) Py_RETURN_NOTIMPLEMENTED;
    Name *x = AsName(a);
    Name *y = PyObject_TypeCheck(b, &CFullyScopedName_TypeObj) ? AsName(b) : nullptr;
    if (!y) return PyBool_FromLong(op == Py_LT);
    if (op == Py_LT) {
        PyObject *const xs[3] = {x->loc, x->scope_name, x->name};
        PyObject *const ys[3] = {y->loc, y->scope_name, y->name};
        for (int i = 0; i < 2; ++i) {
            PyObject *r = PyObject_RichCompare(xs[i], ys[i], Py_LT);
            if (!r) return nullptr;
            int t = PyObject_IsTrue(r);
            if (t != 0) {
                if (t < 0) Py_CLEAR(r);
                return r;
            }
            Py_DECREF(r);
        }
        return PyObject_RichCompare(xs[2], ys[2], Py_LT);
    }
    PyObject *locs = PyObject_RichCompare(x->loc, y->loc, Py_EQ);
    if (!locs) return nullptr;
    int same = PyObject_IsTrue(locs);
    if (same < 0) {
        Py_DECREF(locs);
        return nullptr;
    }
    if (same) {
        int a1 = TextEqual(x->scope_name, y->scope_name);
        // A 0 or -1 from the scope names is carried over without comparing the leaf names, so an
        // error is kept and a difference ends the work early.
        int a2 = a1 > 0 ? TextEqual(x->name, y->name) : a1;
        if (a2 < 0) {
            Py_DECREF(locs);
            return nullptr;
        }
        same = a2;
    } else if (op == Py_EQ) {
        return locs;  // the falsy answer of the locations, as it came
    }
    // With != and unequal locations the code arrives here with same still 0, which gives True.
    Py_DECREF(locs);
    return PyBool_FromLong(op == Py_EQ ? same : !same);
}

Py_hash_t Name_hash(PyObject *o) {
    Name *n = AsName(o);
    // These are the fields that equality compares, so equal names hash alike as long as their
    // locations do. __init__ and __setstate__ can replace the fields, so neither may run on an
    // instance that is already a dictionary key.
    PyObject *const items[3] = {n->loc, n->scope_name, n->name};
    return HashItems(items, 3);
}

PyObject *Name_repr(PyObject *o) {
    Name *n = AsName(o);
    return PyUnicode_FromFormat("CFullyScopedName(%R, %R, %R)", n->loc, n->scope_name, n->name);
}

const char kReconstructName[] = "_unpickle_CFullyScopedName";
PyRtClassDef *gNameClass = nullptr;

PyObject *py_reduce(PyObject *self, PyObject *const *) {
    Name *n = AsName(self);
    bool appended;
    // The state order is loc, name, scope_name, unlike the constructor's, and Name_SetState reads
    // it by these positions. An instance dictionary, when there is one, follows as item 3.
    // Changing the order on one side only would swap the two texts without an error.
    PyObject *state =
        StateWithInstanceDict(self, PyTuple_Pack(3, n->loc, n->name, n->scope_name), &appended);
    // With three None fields and no instance dictionary there is nothing to restore, so the state
    // travels in the reconstructor's arguments and __setstate__ is not needed.
    bool use_setstate =
        appended || n->loc != Py_None || n->name != Py_None || n->scope_name != Py_None;
    return ReduceRecord(self, kReconstructName, PyRt_PickleChecksum(gNameClass), state,
                        use_setstate);
}

int Name_SetState(PyObject *self, PyObject *state) {
    Name *n = AsName(self);
    if (!PyTuple_Check(state)) return PyRt_RaiseExpected("tuple", state);
    PyObject *v;
    // Items are borrowed from state and stored one by one, so a bad later item leaves the earlier
    // fields already replaced. loc takes any object; the texts must be exactly str or None, as
    // nothing is converted on this path.
    if (!(v = StateItem(state, 0))) return -1;
    StoreAny(&n->loc, v);
    if (!(v = StateItem(state, 1)) || StoreTyped(&n->name, v, &PyUnicode_Type, "unicode") < 0)
        return -1;
    if (!(v = StateItem(state, 2)) || StoreTyped(&n->scope_name, v, &PyUnicode_Type, "unicode") < 0)
        return -1;
    return UpdateDictFromState(self, state, 3);
}

PyObject *py_setstate(PyObject *self, PyObject *const *argv) {
    if (Name_SetState(self, argv[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyRtFunctionDef kNameMethods[] = {
    PYRT_FUNC("__reduce__", "", py_reduce, nullptr),
    PYRT_FUNC("__setstate__", "state", py_setstate, nullptr),
    PYRT_FUNC_END,
};

const PyRtField kNameFields[] = {
    PYRT_FIELD(Name, loc, PYRT_F_OBJECT, PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD(Name, scope_name, PYRT_F_STR, PYRT_F_READONLY | PYRT_F_PICKLED | PYRT_F_NOTRAVERSE),
    PYRT_FIELD(Name, name, PYRT_F_STR, PYRT_F_READONLY | PYRT_F_PICKLED | PYRT_F_NOTRAVERSE),
    PYRT_FIELDS_END,
};

const CFullyScopedName_Table kNameTable = {};
PYRT_FREELIST(gNameFreeList, 256);

PyRtClassDef kNameClass = {
    .name = "CFullyScopedName",
    .size = sizeof(Name),
    .doc =
        "CFullyScopedName(loc, scope_name, name)\n--\n\nThe location, scope name and leaf name of "
        "a definition.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .table = &kNameTable,
    .table_desc = &CFullyScopedName_Table_desc,
    .fields = kNameFields,
    .methods = kNameMethods,
    .reconstructor = kReconstructName,
    .set_state = Name_SetState,
    .freelist = &gNameFreeList,
    .slots = PYRT_CLASS_SLOTS(kNameClass),
};

}  // namespace

PyObject *FullyScopedName(PyObject *loc, PyObject *scope_name, PyObject *name) {
    PyObject *o = PyRt_InstanceNew(&kNameClass, &CFullyScopedName_TypeObj, nullptr, nullptr);
    if (!o) return nullptr;
    StoreAny(&AsName(o)->loc, loc);
    if (StoreTexts(AsName(o), scope_name, name) < 0) Py_CLEAR(o);
    return o;
}

CFullyScopedName *FullyScopedForScopeName(PyObject *loc, PyObject *scope_name) {
    int empty = PyObject_RichCompareBool(scope_name, gEmptyStr, Py_EQ);
    if (empty < 0) return nullptr;
    if (empty) {
        // A scope name equal to gEmptyStr is not split. This branch calls the class itself, so
        // Name_tp_init and its checks apply, unlike in the branch below.
        PyObject *args[3] = {loc, gEmptyStr, gEmptyStr};
        return reinterpret_cast<Name *>(PyObject_Vectorcall(
            reinterpret_cast<PyObject *>(&CFullyScopedName_TypeObj), args, 3, nullptr));
    }
    PyRtRef pl(ParentAndLeafScopeNames(scope_name));
    if (!pl) return nullptr;
    // The items are borrowed from the tuple in pl, which outlives the call; the new name takes its
    // own references.
    return AsName(
        FullyScopedName(loc, PyTuple_GET_ITEM(pl.get(), 0), PyTuple_GET_ITEM(pl.get(), 1)));
}

int ReadyFullyScopedNameClass(PyObject *m) {
    gNameClass = &kNameClass;
    PyTypeObject *t = &CFullyScopedName_TypeObj;
    // tp_richcompare and tp_hash belong together: a type that sets only the comparison inherits no
    // hash, and its instances become unhashable.
    t->tp_init = Name_tp_init;
    t->tp_richcompare = Name_richcompare;
    t->tp_hash = Name_hash;
    t->tp_repr = Name_repr;
    return PyRt_ReadyClass(m, t, &kNameClass);
}

namespace {

PyObject *py_FullyScopedName(PyObject *, PyObject *const *argv) {
    return FullyScopedName(argv[0], argv[1], argv[2]);
}
PyObject *py_FullyScopedForScopeName(PyObject *, PyObject *const *argv) {
    return reinterpret_cast<PyObject *>(FullyScopedForScopeName(argv[0], argv[1]));
}

}  // namespace

PyRtFunctionDef kFullyScopedFunctions[] = {
    PYRT_FUNC("FullyScopedName", "loc, scope_name, name", py_FullyScopedName,
              "A new CFullyScopedName made without its initialiser and its checks."),
    PYRT_FUNC("FullyScopedForScopeName", "loc, scope_name", py_FullyScopedForScopeName,
              "The CFullyScopedName of a scope: its parent and leaf."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
