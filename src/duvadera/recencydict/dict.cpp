// CRecencyDict: the class, its Python-visible methods and its method table.
#include "duvadera/recencydict/internal.h"

namespace duvadera::recencydict {

// Binds a recency-ordered dictionary to Python: thin adapters convert arguments and results, then
// hand the work to the shared operations on the index and the linked list. A call arrives by one
// of three routes, the C method table, the Python method list or the type's slots, and the same
// operation behind each keeps their behaviour alike. Those operations report failure as null or -1
// with an exception set, and the adapters translate between the two forms. The type is usable only
// after ReadyDictClass has filled in its slots and readied it.
PyTypeObject DictType = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

// Table slots -----------------------------------------------------------------

PyObject *VT_get(CRecencyDict *self, PyObject *key, const CRecencyDict_get_opt *opt) {
    // opt->n counts the optional arguments given, and a field beyond that count is not read. With
    // n = 1 the default is taken and move stays 1; a null opt gives None and 1.
    PyObject *deflt = opt && opt->n >= 1 ? opt->default_ : Py_None;
    int move = opt && opt->n >= 2 ? opt->move_to_first : 1;
    return GetImpl(self, key, deflt, move);
}

PyObject *VT_Set(CRecencyDict *self, PyObject *key, PyObject *value,
                 const CRecencyDict_Set_opt *opt) {
    // The flag goes on as an object, because SetImpl takes its truth value itself, after the
    // lookup, and then checks whether that test changed the index.
    return SetImpl(self, key, value, opt && opt->n >= 1 ? opt->first : Py_True);
}

// A nonzero is_new also enters the item into the index, hashing its key there. With zero the item
// is unlinked and relinked, or left alone if it already stands first.
PyObject *VT_MoveToFirst(CRecencyDict *self, CRecencyDictItem *item, int is_new) {
    return MoveItem(self, item, is_new, true);
}

PyObject *VT_MoveToLast(CRecencyDict *self, CRecencyDictItem *item, int is_new) {
    return MoveItem(self, item, is_new, false);
}

// The entries are positional, so their order must match the fields of CRecencyDict_Table.
// UnlinkItem leaves the index entry in place, so its caller must deal with that entry.
const CRecencyDict_Table kDictTable = {
    VT_get,        VT_Set,          PopImpl,    UnlinkItem,      VT_MoveToFirst,
    VT_MoveToLast, PopLastItemImpl, LengthImpl, DbgValidateImpl,
};

// Python-visible methods --------------------------------------------------------

int Dict_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    static const PyRtArgSpec spec = {"__init__", nullptr, 0, 0, PYRT_GIVEN_FIRST_UNSET, nullptr};
    if (PyRt_ParseInitArgs(&spec, args, kwds, nullptr) < 0) return -1;
    // On a filled dictionary this installs a fresh index and empty ends, so the old entries are
    // gone from it.
    return InitImpl(AsDict(self));
}

PyObject *py_init(PyObject *self, PyObject *const *) {
    if (InitImpl(AsDict(self)) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_get(PyObject *self, PyObject *const *argv) {
    int move = 1;
    // An omitted argument is null and leaves move at 1. The truth test may run user code and fail,
    // so it comes before the lookup and a failure leaves the order as it was.
    if (argv[2] && PyRt_AsTruth(argv[2], &move) < 0) return nullptr;
    return GetImpl(AsDict(self), argv[0], argv[1] ? argv[1] : Py_None, move);
}

PyObject *py_Set(PyObject *self, PyObject *const *argv) {
    return SetImpl(AsDict(self), argv[0], argv[1], argv[2] ? argv[2] : Py_True);
}

PyObject *py_pop(PyObject *self, PyObject *const *argv) {
    return PopImpl(AsDict(self), argv[0], argv[1]);
}

PyObject *py_delitem(PyObject *self, PyObject *const *argv) {
    // A missing key counts as success here, so no KeyError is raised, unlike with a dict.
    if (DelItemImpl(AsDict(self), argv[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_PopLastItem(PyObject *self, PyObject *const *) {
    return PopLastItemImpl(AsDict(self));
}

PyObject *py_length(PyObject *self, PyObject *const *) {
    Py_ssize_t n = LengthImpl(AsDict(self));
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

PyObject *py_Trim(PyObject *self, PyObject *const *argv) {
    int count;
    if (AsCInt(argv[0], &count) < 0) return nullptr;
    // Entries go from the end of the list: with five entries and a count of 3, the last two are
    // removed.
    return TrimImpl(AsDict(self), count);
}

PyObject *py_DifferenceUpdate(PyObject *self, PyObject *const *argv) {
    // Keys that are absent are skipped. An error part way leaves the earlier removals in effect.
    return DifferenceUpdateImpl(AsDict(self), argv[0]);
}

PyObject *py_Clear(PyObject *self, PyObject *const *) {
    // Iterators already under way keep walking the old chain, whose links survive the reset.
    return ClearImpl(AsDict(self));
}

PyObject *py_iterkeys(PyObject *self, PyObject *const *) {
    return NewIter(self, false, kKeyIterKind);
}

PyObject *py_reversed(PyObject *self, PyObject *const *) {
    // A reverse walk starts at the `_fLast` attribute and follows prev; a forward one starts at
    // `_fFirst` and follows next. Both names must therefore stay in the field table.
    return NewIter(self, true, kKeyIterKind);
}

PyObject *py_iteritems(PyObject *self, PyObject *const *) {
    return NewIter(self, false, kItemIterKind);
}

// A snapshot list of a whole walk.
PyObject *Snapshot(PyObject *self, int kind) {
    PyObject *it = NewIter(self, false, kind);
    if (!it) return nullptr;
    // The list holds its own references, so later changes to the order do not affect it. On
    // failure it is null, and the iterator is still released.
    PyObject *list = PySequence_List(it);
    Py_DECREF(it);
    return list;
}

PyObject *py_keys(PyObject *self, PyObject *const *) {
    return Snapshot(self, kKeyIterKind);
}

PyObject *py_items(PyObject *self, PyObject *const *) {
    return Snapshot(self, kItemIterKind);
}

// The caches call get, Set and pop most: they are the interpreter's own method
// descriptors, whose calls it specialises (the runtime's function objects
// made the bench's cases some 10-25% slower).
PyRtFunctionDef kDictMethods[] = {
    PYRT_FUNC("__init__", "", py_init, " Initialize to empty. "),
    PYRT_FUNC_DESCRIPTOR("get", "key, default=None, move_to_first=True", py_get, nullptr),
    PYRT_FUNC_DESCRIPTOR("Set", "key, value, first=True", py_Set,
                         " Set key to value; moving item to start of list if start is true,\n"
                         "    if start is false, move item to end of list. "),
    PYRT_FUNC_DESCRIPTOR("pop", "key, default", py_pop, nullptr),
    PYRT_FUNC("__delitem__", "key", py_delitem, " Remove given key "),
    PYRT_FUNC("PopLastItem", "", py_PopLastItem,
              " Pop last item and return it. Returns None if empty "),
    PYRT_FUNC("length", "", py_length, nullptr),
    PYRT_FUNC("Trim", "count", py_Trim, " Trim # of entries so they are no more than count. "),
    PYRT_FUNC("_DifferenceUpdate", "key_seq", py_DifferenceUpdate, " Remove all given keys "),
    PYRT_FUNC("Clear", "", py_Clear, " Clear all values from cache. "),
    PYRT_FUNC("clear", "", py_Clear, nullptr),
    PYRT_FUNC("iterkeys", "", py_iterkeys, nullptr),
    PYRT_FUNC("__reversed__", "", py_reversed, nullptr),
    PYRT_FUNC("iteritems", "", py_iteritems, nullptr),
    PYRT_FUNC("keys", "", py_keys, nullptr),
    PYRT_FUNC("items", "", py_items, nullptr),
    PYRT_FUNC_END,
};

// Slots --------------------------------------------------------------------------

Py_ssize_t Dict_Len(PyObject *self) {
    return LengthImpl(AsDict(self));
}

int Dict_Contains(PyObject *self, PyObject *key) {
    // Only the index is consulted, so a membership test does not move the entry.
    return ContainsImpl(AsDict(self), key);
}

int Dict_AssSubscript(PyObject *self, PyObject *key, PyObject *value) {
    // The interpreter signals `del d[key]` by passing a null value through this same slot.
    if (!value) return DelItemImpl(AsDict(self), key);
    // Assignment puts the entry first, whether the key is new or already present. The None
    // returned on success is a counted reference and has to be released.
    PyObject *r = SetImpl(AsDict(self), key, value, Py_True);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

PyObject *Dict_Iter(PyObject *self) {
    return NewIter(self, false, kKeyIterKind);
}

// Without sq_contains, the `in` operator would fall back to iterating over the keys and comparing
// each one.
PySequenceMethods kDictAsSequence = {
    .sq_length = Dict_Len,
    .sq_contains = Dict_Contains,
};

// Assignment and deletion only: reading by subscription stays unsupported.
PyMappingMethods kDictAsMapping = {
    .mp_length = Dict_Len,
    .mp_ass_subscript = Dict_AssSubscript,
};

// The index is private; the ends are read-only attributes.
const PyRtField kDictFields[] = {
    PYRT_FIELD(CRecencyDict, fDict, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CRecencyDict, fFirst, "_fFirst", PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD_NAMED(CRecencyDict, fLast, "_fLast", PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};

// A dictionary's last entry can hold another dictionary as its value, and so
// on: the trashcan keeps such a chain from nesting.
PyRtClassDef kDictClass = {
    .name = "CRecencyDict",
    .size = sizeof(CRecencyDict),
    .doc =
        " Dictionary that keeps items ordered based on when they were added or\n"
        "  used.  Added items may be put at front or end of list.  \n"
        "  \n"
        "  Note on naming: names in all lowercase such as get, pop correspond to \n"
        "  the equivalent dict methods.  Names in MixedCase are nonstandard \n"
        "  methods. ",
    .vtab_offset = offsetof(CRecencyDict, vtab),
    .table = &kDictTable,
    .table_desc = &CRecencyDict_Table_desc,
    .fields = kDictFields,
    .methods = kDictMethods,
    .flags = PYRT_CLASS_TRASHCAN,
    .slots = PYRT_CLASS_SLOTS(kDictClass),
};

}  // namespace

int ReadyDictClass(PyObject *m) {
    // The slots are set before the class is readied, so that readying sees them. They point to
    // static tables, which live as long as the type.
    DictType.tp_init = Dict_Init;
    DictType.tp_as_sequence = &kDictAsSequence;
    DictType.tp_as_mapping = &kDictAsMapping;
    DictType.tp_iter = Dict_Iter;
    return PyRt_ReadyClass(m, &DictType, &kDictClass);
}

}  // namespace duvadera::recencydict
