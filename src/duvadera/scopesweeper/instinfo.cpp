// The instance record of a class: the class record's tables, the attributes
// its methods set through their self name, and a __class__ entry, under the
// class's instance scope name.
#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper {

namespace sd = duvadera::symboldata;
namespace ut = duvadera::utf8text;
namespace sr = duvadera::scoperecord;

namespace {

// Builds one merged record for the instances of a class out of the class's own record and the
// records of its methods. CreateClassInstInfo checks its arguments, makes a fresh record keyed by
// the instance name, gives it a __class__ entry, sorts the method records and hands everything to
// MergeScopeRecordSeq. The merged result then receives a dict of the scopes it was built from. Rec
// and KeyOf cast without testing, so an object has to pass CheckRecord before it reaches them.
inline sr::CScopeRecord *Rec(PyObject *o) {
    return reinterpret_cast<sr::CScopeRecord *>(o);
}
inline sr::CScopeRecordKey *KeyOf(PyObject *record) {
    return reinterpret_cast<sr::CScopeRecordKey *>(Rec(record)->key);
}

// Gives 0 for a record and -1 with an exception set for anything else; None gets the
// AttributeError that a Python read of its key would raise.
int CheckRecord(PyObject *o) {
    if (PyObject_TypeCheck(o, sr::CScopeRecord_Type)) return 0;
    if (o == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'key'");
        return -1;
    }
    return PyRt_RaiseCannotConvert(o, sr::CScopeRecord_Type);
}

// The (for_loc, for_scope) pair of a record's key.
PyObject *LocScope(PyObject *record) {
    sr::CScopeRecordKey *k = KeyOf(record);
    return PyTuple_Pack(2, k->for_loc, k->for_scope);
}

PyObject *py_CreateClassInstInfo(PyObject *, PyObject *const *a) {
    return CreateClassInstInfo(a[0], a[1], a[2]);
}

PyObject *py_MethodInfoSortKey(PyObject *, PyObject *const *a) {
    // This is also a module function that Python code can call with any object, so the type is
    // tested before the cast.
    if (CheckRecord(a[0]) < 0) return nullptr;
    return Py_NewRef(KeyOf(a[0])->for_scope);
}

}  // namespace

PyObject *CreateClassInstInfo(PyObject *cls_info, PyObject *method_info_list, PyObject *scan_name) {
    if (CheckRecord(cls_info) < 0) return nullptr;
    if (!PyList_Check(method_info_list))
        return PyRt_ArgTypeTest(method_info_list, &PyList_Type, false, "method_info_list", true),
               nullptr;
    // Every element is tested up front because the later loop over the methods casts without a
    // test.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(method_info_list); ++i)
        if (CheckRecord(PyList_GET_ITEM(method_info_list, i)) < 0) return nullptr;
    // Holds the class record through the calls below, since cls_key and cls_scope are borrowed
    // from it.
    PyRtRef cls_hold(Py_NewRef(cls_info));
    sr::CScopeRecordKey *cls_key = KeyOf(cls_info);
    PyObject *cls_scope = cls_key->for_scope;
    PyRtRef inst_name(sd::GetInstanceNameForClass(cls_scope));
    if (!inst_name) return nullptr;
    if (!PyUnicode_CheckExact(inst_name.get()))
        return PyRt_RaiseExpected("str", inst_name.get()), nullptr;
    // The location and the instance name are each passed twice, on both sides of the scan name.
    PyRtRef key(sr::ScopeRecordKey(cls_key->for_loc, inst_name.get(), scan_name, cls_key->for_loc,
                                   inst_name.get()));
    if (!key) return nullptr;
    PyObject *cls_ibytes = Rec(cls_info)->scope_ibytes;
    if (!PyBytes_Check(cls_ibytes)) return PyRt_RaiseExpected("bytes", cls_ibytes), nullptr;
    Py_ssize_t plen = *sd::kPrefixLen;
    // The class's prefix is cut off and two bytes of the instance prefix take its place. With a
    // prefix length of 2, a 10-byte value has a tail of 8 and gives 10 bytes again; a value no
    // longer than the prefix has a tail of 0 and gives just the two bytes.
    Py_ssize_t tail = PyBytes_GET_SIZE(cls_ibytes) > plen ? PyBytes_GET_SIZE(cls_ibytes) - plen : 0;
    PyRtRef ibytes(PyBytes_FromStringAndSize(nullptr, 2 + tail));
    if (!ibytes) return nullptr;
    memcpy(PyBytes_AS_STRING(ibytes.get()), PyBytes_AS_STRING(*sd::kInstancePrefix), 2);
    memcpy(PyBytes_AS_STRING(ibytes.get()) + 2, PyBytes_AS_STRING(cls_ibytes) + plen, tail);
    PyRtRef record(PyObject_CallFunctionObjArgs(
        reinterpret_cast<PyObject *>(sr::CScopeRecord_Type), key.get(), ibytes.get(),
        Rec(cls_info)->disk_mtime, Rec(cls_info)->incomplete ? Py_True : Py_False, nullptr));
    if (!record) return nullptr;
    sr::CScopeRecord *rec = Rec(record.get());
    // The __class__ entry below needs a real dict, so a None left by the constructor is replaced
    // first.
    if (rec->inst_type_equivs == Py_None) {
        PyRtRef d(PyDict_New());
        if (!d) return nullptr;
        SetField(&rec->inst_type_equivs, d.get());
    }
    // Each step runs only if the one before it succeeded, so a failure anywhere leaves entry null
    // with its exception set and one test at the end is enough. For a class scope Foo the text
    // ends in Type[Foo].
    PyRtRef text(PyUnicode_FromFormat("%UType[%U]", *sd::kTypingModuleSymbolDotStr, cls_scope));
    PyRtRef utf8(text ? ut::AsUtf8(text.get(), nullptr) : nullptr);
    PyRtRef hint(utf8 ? PyBytes_FromFormat("%s%s", PyBytes_AS_STRING(*sd::kTypeHintPrefix),
                                           PyBytes_AS_STRING(utf8.get()))
                      : nullptr);
    PyRtRef parent(hint ? sd::ParentScopeName(cls_scope) : nullptr);
    PyRtRef qualified(parent ? sd::PrefixWithLocationAndScope(hint.get(), Py_None, parent.get())
                             : nullptr);
    PyRtRef entry(qualified ? PyBytes_FromFormat("%s;%s", PyBytes_AS_STRING(*sd::kSetPrefix),
                                                 PyBytes_AS_STRING(qualified.get()))
                            : nullptr);
    if (!entry || PyDict_SetItemString(rec->inst_type_equivs, "__class__", entry.get()) < 0)
        return nullptr;
    {
        // Sorts the caller's own list in place, so the caller sees the new order too.
        PyRtRef keyfunc(PyObject_GetAttr(gSweeperModule, PYRT_NAME("_MethodInfoSortKey")));
        PyRtRef sort(keyfunc ? PyObject_GetAttr(method_info_list, PYRT_NAME("sort")) : nullptr);
        PyRtRef kwnames(sort ? PyTuple_Pack(1, PYRT_NAME("key")) : nullptr);
        // With no positional arguments and one keyword name, the only slot of argv is the value of
        // key.
        PyObject *argv[] = {keyfunc.get()};
        PyRtRef r(kwnames ? PyObject_Vectorcall(sort.get(), argv, 0, kwnames.get()) : nullptr);
        if (!r) return nullptr;
    }
    // A copy taken after the sort, so the merge and the loop below see the same records even if
    // the caller's list changes meanwhile.
    PyRtRef methods(PyList_GetSlice(method_info_list, 0, PyList_GET_SIZE(method_info_list)));
    PyRtRef classes(methods ? PyList_New(1) : nullptr);
    if (!classes) return nullptr;
    // The list takes over this reference, hence the extra one made for it.
    PyList_SET_ITEM(classes.get(), 0, Py_NewRef(cls_info));
    PyRtRef merged(sr::MergeScopeRecordSeq(rec, classes.get(), methods.get()));
    if (!merged) return nullptr;
    if (!PyObject_TypeCheck(merged.get(), sr::CScopeRecord_Type))
        return PyRt_RaiseCannotConvert(merged.get(), sr::CScopeRecord_Type), nullptr;
    // Maps (location, scope) to the disk time of each source record. A class A with methods A.f
    // and A.g gives three entries; if two records share a pair, the later one's time stays.
    PyRtRef seen(PyDict_New());
    PyRtRef pair(seen ? LocScope(cls_info) : nullptr);
    if (!pair || PyDict_SetItem(seen.get(), pair.get(), Rec(cls_info)->disk_mtime) < 0)
        return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(methods.get()); ++i) {
        PyObject *m = PyList_GET_ITEM(methods.get(), i);
        pair.reset(LocScope(m));
        if (!pair || PyDict_SetItem(seen.get(), pair.get(), Rec(m)->disk_mtime) < 0) return nullptr;
    }
    SetField(&Rec(merged.get())->scope_seen_dict, seen.get());
    return merged.release();
}

// The name _MethodInfoSortKey has to match the one CreateClassInstInfo looks up on the module.
PyRtFunctionDef kInstInfoFunctions[] = {
    PYRT_FUNC("CreateClassInstInfo", "cls_info, method_info_list, scan_name",
              py_CreateClassInstInfo, "The instance record of a class."),
    PYRT_FUNC("_MethodInfoSortKey", "method_info", py_MethodInfoSortKey,
              "Sort key of method records: the method's scope name."),
    PYRT_FUNC_END};

}  // namespace duvadera::scopesweeper
