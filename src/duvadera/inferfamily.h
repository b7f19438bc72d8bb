// What the inference modules (inferencestate, resultiterators, scopesweeper,
// inferencecore, specialforms, literaleval, canonicalize, completionsmaker,
// scanscheduler) share in their own code: the headers of the modules they
// all bind and the checks of an override's result.
#ifndef TARV_DUVADERA_INFERFAMILY_H
#define TARV_DUVADERA_INFERFAMILY_H

#include <cstring>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "duvadera/_quickops.h"
#include "duvadera/bytestore.h"
#include "duvadera/canonicalize.h"
#include "duvadera/completionsmaker.h"
#include "duvadera/inferencecore.h"
#include "duvadera/inferencestate.h"
#include "duvadera/literaleval.h"
#include "duvadera/logicalstmt.h"
#include "duvadera/recencydict.h"
#include "duvadera/resultiterators.h"
#include "duvadera/scanscheduler.h"
#include "duvadera/scoperecord.h"
#include "duvadera/scopesweeper.h"
#include "duvadera/specialforms.h"
#include "duvadera/symboldata.h"
#include "duvadera/treeinspect.h"
#include "duvadera/utf8text.h"
#include "optpgen/optpgen.h"
#include "pyrt/pyrt.h"
#include "tarvbase/disposable.h"

// The landed modules every inference module binds, in the order the set-up
// tables list them.
#define INFERFAMILY_BASE_BINDINGS                                                 \
    OPTPGEN_BINDING, duvadera::bytestore::kBinding, duvadera::utf8text::kBinding, \
        duvadera::_quickops::kBinding, duvadera::logicalstmt::kBinding,           \
        tarvbase::disposable::kBinding, duvadera::symboldata::kBinding,           \
        duvadera::treeinspect::kBinding, duvadera::treeinspect::kAnalyzerBinding, \
        duvadera::recencydict::kBinding, duvadera::scoperecord::kBinding

namespace duvadera::familysupport {

// Hands a pooled iterator back with its Done. With `rc` < 0 the error
// already set is the one reported, whatever Done says; otherwise 0, or -1
// when Done fails.
template <typename It>
int GiveBackIter(It *it, int rc) {
    if (rc >= 0) {
        PyObject *r = it->vtab->Done(it);
        if (!r) return -1;
        Py_DECREF(r);
        return 0;
    }
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject *r = it->vtab->Done(it);
    if (r)
        Py_DECREF(r);
    else
        PyRt_ClearError();
    PyErr_Restore(type, value, tb);
    return -1;
}

// NotImplementedError() without a message: the operations of the abstract
// interface classes.
template <typename T>
T RaiseAbstract() {
    PyErr_SetNone(PyExc_NotImplementedError);
    if constexpr (std::is_pointer_v<T>)
        return nullptr;
    else
        return static_cast<T>(-1);
}

// An override's result that must be exactly `type` or None: passes it on
// (stolen), or releases it and fails with "Expected <kind>, got <type>".
inline PyObject *CheckExactOrNone(PyObject *result, PyTypeObject *type, const char *kind) {
    if (!result || result == Py_None || Py_IS_TYPE(result, type)) return result;
    PyRt_RaiseExpected(kind, result);
    Py_DECREF(result);
    return nullptr;
}

// The same for a result that must be an instance of `type` (or a subclass),
// else "Cannot convert <type> to <class>".
inline PyObject *CheckInstanceOrNone(PyObject *result, PyTypeObject *type) {
    if (!result || result == Py_None || PyObject_TypeCheck(result, type)) return result;
    PyRt_RaiseCannotConvert(result, type);
    Py_DECREF(result);
    return nullptr;
}

// The empty tuple (borrowed; the interpreter keeps it).
inline PyObject *EmptyTuple() {
    static PyObject *empty = PyTuple_New(0);
    return empty;
}

// The CDisposable part of a new support object: no signals of its own.
inline int InitDisposable(PyObject *self) {
    return tarvbase::disposable::CDisposable_Type->tp_init(self, EmptyTuple(), nullptr);
}

// Stores a new reference in an object field; a null `value` (its error
// set) leaves the field and fails.
inline int SetField(PyObject **field, PyObject *value) {
    if (!value) return -1;
    Py_XSETREF(*field, value);
    return 0;
}

// A new CContextAwareCache(name, cache_size).
inline PyObject *NewContextAwareCache(const char *name, Py_ssize_t cache_size) {
    return PyObject_CallFunction(
        reinterpret_cast<PyObject *>(duvadera::inferencestate::CContextAwareCache_Type), "sn", name,
        cache_size);
}

// `obj.destroy()`: through the table for a CDisposable, by name for anything
// else (None fails as its attribute look-up does). 0, or -1 with an error.
inline int DestroyObject(PyObject *obj) {
    namespace td = tarvbase::disposable;
    PyObject *r;
    if (PyObject_TypeCheck(obj, td::CDisposable_Type)) {
        auto *d = reinterpret_cast<td::CDisposable *>(obj);
        r = d->vtab->destroy(d, 0);
    } else {
        r = PyObject_CallMethod(obj, "destroy", nullptr);
    }
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// Override look-up for the slots a Python subclass may override, with the
// class's answer cached per call site: while the instance's class and its
// version tag are the ones that last had no override, only the instance's
// own dictionary is asked (3.11 gives a dictionary no version it promises to
// keep, so it is looked into at each call). A class with its own
// __getattribute__ is asked every time.
struct OverrideCache {
    PyTypeObject *type;
    unsigned int version;
};

inline int FindOverrideCachedSlow(PyObject *self, PyRtName *name_ref, const void *impl,
                                  OverrideCache *cache, PyObject **ov) {
    PyObject *name = PyRt_Name(name_ref);
    if (!name) return -1;
    PyTypeObject *tp = Py_TYPE(self);
    bool generic = tp->tp_getattro == PyObject_GenericGetAttr;
    if (generic && cache->type == tp && (tp->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) &&
        tp->tp_version_tag == cache->version) {
        PyObject **dictptr = _PyObject_GetDictPtr(self);
        if (!dictptr || !*dictptr) return PyErr_Occurred() ? -1 : 0;
        if (reinterpret_cast<PyDictObject *>(*dictptr)->ma_used == 0) return 0;
        PyObject *attr = PyDict_GetItemWithError(*dictptr, name);  // borrowed
        if (!attr) return PyErr_Occurred() ? -1 : 0;
        Py_INCREF(attr);
        *ov = attr;
        return 1;
    }
    int found = PyRt_FindOverrideSlow(self, name, impl, ov);
    // The look-up gave the class a valid version tag if it can have one.
    if (found == 0 && generic && (tp->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) &&
        tp->tp_version_tag != 0) {
        cache->type = tp;
        cache->version = tp->tp_version_tag;
    }
    return found;
}

// The name is made only on the slow path: instances of native classes
// without a dictionary pass with the two tests of their type.
inline int FindOverrideCached(PyObject *self, PyRtName *name, const void *impl,
                              OverrideCache *cache, PyObject **ov) {
    *ov = nullptr;
    PyTypeObject *tp = Py_TYPE(self);
    if (!(tp->tp_flags & Py_TPFLAGS_HEAPTYPE) && tp->tp_dictoffset == 0) return 0;
    return FindOverrideCachedSlow(self, name, impl, cache, ov);
}

// PYRT_FIND_OVERRIDE with the cache above, one per call site.
#define FAMILY_FIND_OVERRIDE(ov, self, name, pyimpl, on_error)                        \
    do {                                                                              \
        static duvadera::familysupport::OverrideCache family_cache_ = {nullptr, 0};   \
        static PyRtName family_name_ = {name, nullptr};                               \
        if (duvadera::familysupport::FindOverrideCached(                              \
                reinterpret_cast<PyObject *>(self), &family_name_,                    \
                reinterpret_cast<const void *>(pyimpl), &family_cache_, &(ov)) < 0) { \
            on_error;                                                                 \
        }                                                                             \
    } while (0)

// Calls an override with the given arguments (new references; a null one
// ends the list: the optional arguments not given). Steals `ov` and them.
inline PyObject *CallOverrideArgs(PyObject *ov, std::initializer_list<PyObject *> args) {
    PyObject *tuple = PyTuple_New(static_cast<Py_ssize_t>(args.size()));
    Py_ssize_t n = 0;
    bool ended = false, failed = !tuple;
    for (PyObject *a : args) {
        if (!a) {
            ended = true;
            failed = failed || PyErr_Occurred();
            continue;
        }
        if (ended || failed) {
            Py_DECREF(a);
            continue;
        }
        PyTuple_SET_ITEM(tuple, n++, a);
    }
    PyObject *r = nullptr;
    if (!failed && _PyTuple_Resize(&tuple, n) == 0) r = PyObject_Call(ov, tuple, nullptr);
    Py_XDECREF(tuple);
    Py_DECREF(ov);
    return r;
}

// An integer result of an override, as the slot's type (-1 with an error).
template <typename T>
T OverrideIndex(PyObject *result) {
    if (!result) return -1;
    Py_ssize_t v = PyNumber_AsSsize_t(result, PyExc_OverflowError);
    Py_DECREF(result);
    return static_cast<T>(v);
}

// Arguments of the Python forms of slots: doubles by __float__, flags by
// truth value, integers by __index__. 0, or -1 with an error.
inline int DoubleFromPython(PyObject *o, double *out) {
    *out = PyFloat_AsDouble(o);
    return *out == -1.0 && PyErr_Occurred() ? -1 : 0;
}
inline int FlagFromPython(PyObject *o, int *out) {
    return PyRt_AsTruth(o, out);
}
inline int IntFromPython(PyObject *o, int *out) {
    return PyRt_IndexAsInt(o, out);
}
inline int SsizeFromPython(PyObject *o, Py_ssize_t *out) {
    return PyRt_IndexAsSsize(o, out);
}

// Results of slots as Python objects: flags as bool, integers as int.
inline PyObject *FlagToPython(int flag) {
    if (flag < 0) return nullptr;
    return Py_NewRef(flag ? Py_True : Py_False);
}
template <typename T>
PyObject *IntToPython(T v) {
    if (v == -1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromSsize_t(static_cast<Py_ssize_t>(v));
}

// A flag result of an override: its truth value, -1 on error (releases it).
inline int OverrideTruth(PyObject *result) {
    if (!result) return -1;
    int t = PyObject_IsTrue(result);
    Py_DECREF(result);
    return t;
}

// Imports `name` (the half-initialised module during a cycle: from
// sys.modules) and binds it in `m` under `as`.
inline int ImportAs(PyObject *m, const char *name, const char *as) {
    PyObject *mod = PyRt_ImportModule(name);
    if (!mod) return -1;
    return PyModule_AddObject(m, as, mod) < 0 ? (Py_DECREF(mod), -1) : 0;
}

// The module attributes literaleval and canonicalize bind at the Python
// level, in their order: the standard library's operator and sys, the IDE's
// registry and base modules, then the family's own (canonicalize only for
// literaleval).
inline int ImportFamilyModuleAttributes(PyObject *m, bool with_canonicalize) {
    static const char *const kImports[][2] = {{"operator", "operator"},
                                              {"sys", "sys"},
                                              {"singleton", "singleton"},
                                              {"tarvbase.disposable", "disposable"},
                                              {"duvadera.canonicalize", "canonicalize"},
                                              {"tarvbase.location", "location"},
                                              {"tarvbase.remoteclient", "remoteclient"},
                                              {"tarvbase.pyutils", "pyutils"},
                                              {"duvadera._quickops", "_quickops"},
                                              {"duvadera.resultiterators", "resultiterators"},
                                              {"duvadera.inferencestate", "inferencestate"},
                                              {"duvadera.inferencecore", "inferencecore"},
                                              {"duvadera.specialforms", "specialforms"},
                                              {"duvadera.recencydict", "recencydict"},
                                              {"duvadera.utf8text", "utf8text"},
                                              {"duvadera.symboldata", "symboldata"},
                                              {"duvadera.treeinspect", "treeinspect"},
                                              {"duvadera.scoperecord", "scoperecord"}};
    for (const auto &i : kImports) {
        if (!with_canonicalize && i[1][0] == 'c' && std::strcmp(i[1], "canonicalize") == 0)
            continue;
        if (ImportAs(m, i[0], i[1]) < 0) return -1;
    }
    return 0;
}

// `array.array` has no method table or public layout: it is bound as a
// type only (a type under that name, nothing more).
inline int BindArrayType(PyTypeObject **out) {
    PyObject *mod = PyRt_ImportModule("array");
    if (!mod) return -1;
    PyObject *t = PyObject_GetAttrString(mod, "array");
    Py_DECREF(mod);
    if (!t) return -1;
    if (!PyType_Check(t)) {
        PyErr_SetString(PyExc_ImportError, "array.array is not a type");
        Py_DECREF(t);
        return -1;
    }
    *out = reinterpret_cast<PyTypeObject *>(t);  // kept for the process
    return 0;
}

// kBasicTypeNames, kBuiltinToTypingDict and kTypingToBuiltinDict (the
// inverse, built from the first's items in order), as module attributes.
inline int PublishTypeNameTables(PyObject *m) {
    PyObject *basic =
        Py_BuildValue("{ssssssssssssssss}", "dict", "", "list", "", "tuple", "", "int", "", "float",
                      "", "bool", "", "frame", "", "exception", "");
    PyObject *names = basic ? PySet_New(basic) : nullptr;
    Py_XDECREF(basic);
    if (!names || PyModule_AddObject(m, "kBasicTypeNames", names) < 0) {
        Py_XDECREF(names);
        return -1;
    }
    static const char *const kPairs[][2] = {
        {"dict", "Dict"}, {"list", "List"}, {"tuple", "Tuple"}, {"set", "Set"}};
    PyObject *to_typing = PyDict_New(), *to_builtin = PyDict_New();
    int rc = to_typing && to_builtin ? 0 : -1;
    for (const auto &p : kPairs) {
        if (rc < 0) break;
        PyObject *b = PyUnicode_InternFromString(p[0]), *t = PyUnicode_InternFromString(p[1]);
        if (!b || !t || PyDict_SetItem(to_typing, b, t) < 0 || PyDict_SetItem(to_builtin, t, b) < 0)
            rc = -1;
        Py_XDECREF(b);
        Py_XDECREF(t);
    }
    if (rc == 0 && PyModule_AddObject(m, "kBuiltinToTypingDict", to_typing) == 0) {
        to_typing = nullptr;
        if (PyModule_AddObject(m, "kTypingToBuiltinDict", to_builtin) == 0) return 0;
    }
    Py_XDECREF(to_typing);
    Py_XDECREF(to_builtin);
    return -1;
}

// A CKindFilter of the given prefix variables (null-terminated), each read
// through its pointer now.
inline PyObject *MakeKindFilter(std::initializer_list<PyObject **> prefixes) {
    PyObject *args = PyTuple_New(static_cast<Py_ssize_t>(prefixes.size()));
    if (!args) return nullptr;
    Py_ssize_t i = 0;
    for (PyObject **p : prefixes) {
        Py_INCREF(*p);
        PyTuple_SET_ITEM(args, i++, *p);
    }
    PyObject *f =
        PyObject_Call(reinterpret_cast<PyObject *>(symboldata::CKindFilter_Type), args, nullptr);
    Py_DECREF(args);
    return f;
}

// The set-up every inference module runs at import, in this order: publish
// its exported variables and entries (partners in a cycle bind them while
// this module is half-initialised; variables are shared by reference), bind
// CDisposable, fill its method tables and publish its own classes, bind
// every partner, then run its own statements. The module is in sys.modules
// before any of it runs.
struct SetUpSteps {
    const PyRtExport *exports;  // may be null
    void (*fill_tables)();
    int (*ready_classes)(PyObject *m);
    const PyRtModuleImport *partners;
    int (*statements)(PyObject *m);  // may be null
};

inline int RunSetUp(PyObject *m, const SetUpSteps &steps) {
    if (steps.exports && PyRt_ExportEntries(m, steps.exports) < 0) return -1;
    static const PyRtModuleImport kBase[] = {tarvbase::disposable::kBinding, PYRT_BINDING_END};
    if (PyRt_BindModules(kBase) < 0) return -1;
    steps.fill_tables();
    if (steps.ready_classes(m) < 0) return -1;
    if (PyRt_BindModules(steps.partners) < 0) return -1;
    return steps.statements ? steps.statements(m) : 0;
}

}  // namespace duvadera::familysupport

#endif  // TARV_DUVADERA_INFERFAMILY_H
