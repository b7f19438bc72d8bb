// Entry tables, method tables and the all-or-nothing binding of partner
// modules, with classes of a partner still initialising bound late.
#include "pyrt/pyrt.h"
#include "pyrt/pyrt_internal.h"

#include <cstring>
#include <vector>

// Modules publish C addresses and class method tables as capsules held in Python attributes, and
// importers check signatures, instance sizes and slot lists before copying the raw pointers out.
// An exporter runs PyRt_ExportEntries and PyRt_ReadyClass; an importer runs PyRt_BindModules,
// which gathers its results in local vectors before writing them through the import rows. A class
// missing from a partner that still carries the initialising flag is parked in a dict on that
// partner, and PyRt_ReadyClass fills the parked rows once it has added the class.
// PyRt_CheckNoPending belongs after the last class is added, since it turns any row still waiting
// into an ImportError.
const char *PyRt_ModuleName(PyObject *module) {
    const char *name = PyModule_Check(module) ? PyModule_GetName(module) : nullptr;
    if (!name) {
        // An import can yield any object placed in sys.modules, so the type's name stands in when
        // there is no module name. The clear also drops an error the caller had pending, so call
        // this before raising, not after.
        PyErr_Clear();
        name = Py_TYPE(module)->tp_name;
    }
    return name;
}

PyObject *PyRt_ImportModule(const char *name) {
    return PyImport_ImportModule(name);
}

// ---------------------------------------------------------------------------
// Entry tables

// New reference to the module's entry table; with `create` false a module
// without one gives an empty dict.
static PyObject *GetEntryTable(PyObject *module, bool create) {
    PyObject *table = PyObject_GetAttrString(module, PYRT_ENTRY_TABLE_NAME);
    if (table) {
        if (PyDict_Check(table)) return table;
        Py_DECREF(table);
        PyErr_Format(PyExc_ImportError, "module '%s' has a malformed entry table",
                     PyRt_ModuleName(module));
        return nullptr;
    }
    // Only a missing attribute means "no table yet"; any other error from the lookup is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    table = PyDict_New();
    // Without `create` the new dict is never attached to the module, so lookups in it simply miss
    // and the caller reports the missing entry by name.
    if (!table || !create) return table;
    if (PyObject_SetAttrString(module, PYRT_ENTRY_TABLE_NAME, table) < 0) {
        Py_DECREF(table);
        return nullptr;
    }
    return table;
}

// Adds to the module's existing table, so it can be called more than once; a repeated name
// replaces the earlier capsule. The array ends at a row with a null name. A failure part way
// leaves the rows already stored in the table.
int PyRt_ExportEntries(PyObject *module, const PyRtExport *entries) {
    PyObject *table = GetEntryTable(module, true);
    if (!table) return -1;
    for (const PyRtExport *e = entries; e->name; ++e) {
        // The signature becomes the capsule's name, which is what importers compare. A capsule
        // keeps that pointer without copying the text, so the string must outlive it. A null
        // address makes PyCapsule_New fail.
        PyObject *cap = PyCapsule_New(e->address, e->signature, nullptr);
        if (!cap || PyDict_SetItemString(table, e->name, cap) < 0) {
            Py_XDECREF(cap);
            Py_DECREF(table);
            return -1;
        }
        Py_DECREF(cap);
    }
    Py_DECREF(table);
    return 0;
}

// Looks every row up without writing a slot: found[i] gets the addresses.
static int FindEntries(PyObject *module, const PyRtImport *entries, std::vector<void *> &found) {
    PyObject *table = GetEntryTable(module, false);
    if (!table) return -1;
    int rc = -1;
    for (const PyRtImport *e = entries; e->name; ++e) {
        PyObject *cap = PyDict_GetItemString(table, e->name);  // borrowed
        if (!cap) {
            PyErr_Format(PyExc_ImportError, "module '%.200s' has no typed entry '%.200s'",
                         PyRt_ModuleName(module), e->name);
            goto done;
        }
        // A value that is not a capsule, or a capsule without a name, gives a null `sig` and is
        // reported as signature '?'.
        const char *sig = PyCapsule_CheckExact(cap) ? PyCapsule_GetName(cap) : nullptr;
        if (!sig || strcmp(sig, e->signature) != 0) {
            // PyCapsule_GetName may have set its own error, which the ImportError below replaces.
            PyErr_Clear();
            PyErr_Format(PyExc_ImportError,
                         "typed entry '%.200s' of module '%.200s' has signature '%.500s', "
                         "expected '%.500s'",
                         e->name, PyRt_ModuleName(module), sig ? sig : "?", e->signature);
            goto done;
        }
        // Passing the capsule's own name satisfies the name check in PyCapsule_GetPointer; the
        // real comparison with the expected signature was made just above.
        void *address = PyCapsule_GetPointer(cap, sig);
        if (!address) goto done;
        found.push_back(address);
    }
    rc = 0;
done:
    Py_DECREF(table);
    return rc;
}

int PyRt_ImportEntries(PyObject *module, const PyRtImport *entries) {
    PYRT_CPP_GUARD_BEGIN
    std::vector<void *> found;
    if (FindEntries(module, entries, found) < 0) return -1;
    // FindEntries pushes one address per row in row order, so found[i] belongs to entries[i].
    // Nothing is written unless every row matched.
    for (size_t i = 0; i < found.size(); ++i) *entries[i].slot = found[i];
    return 0;
    PYRT_CPP_GUARD_END(-1)
}

// ---------------------------------------------------------------------------
// Method tables

int PyRt_SetMethodTable(PyTypeObject *type, const void *method_table, const PyRtTableDesc *desc) {
    // Stores the table in the class's own dict, which must already exist, so PyType_Ready has to
    // run first. Both the table and `desc` are kept as bare pointers and must live as long as the
    // class.
    PyObject *cap = PyCapsule_New(const_cast<void *>(method_table), nullptr, nullptr);
    if (!cap) return -1;
    if (desc && PyCapsule_SetContext(cap, const_cast<PyRtTableDesc *>(desc)) < 0) {
        Py_DECREF(cap);
        return -1;
    }
    int rc = PyDict_SetItemString(type->tp_dict, PYRT_METHOD_TABLE_NAME, cap);
    Py_DECREF(cap);
    // The dict was changed directly rather than through setattr, so the type's cached attribute
    // lookups have to be invalidated.
    if (rc == 0) PyType_Modified(type);
    return rc;
}

// The capsule of the class's own table (borrowed), or null without an error.
static PyObject *TableCapsule(PyTypeObject *type) {
    // Reads the class's own dict and not its bases, so a subclass that stored no table counts as
    // having none instead of passing off its parent's.
    if (!type->tp_dict) return nullptr;
    PyObject *cap = PyDict_GetItemString(type->tp_dict, PYRT_METHOD_TABLE_NAME);
    return cap && PyCapsule_CheckExact(cap) ? cap : nullptr;
}

// Gives null with no error set when the class has no usable table, so callers must test the result
// and not PyErr_Occurred.
const void *PyRt_GetMethodTable(PyTypeObject *type) {
    PyObject *cap = TableCapsule(type);
    if (!cap) return nullptr;
    void *table = PyCapsule_GetPointer(cap, PyCapsule_GetName(cap));
    if (!table) PyErr_Clear();
    return table;
}

// Compares the slots of two descriptions, base tables first. 0 when they
// agree, else -1 with ImportError naming the first difference.
static int CompareTables(const char *modname, const char *name, const PyRtTableDesc *have,
                         const PyRtTableDesc *want) {
    // Slot lists from the root table outwards.
    std::vector<const char *> h, w;
    std::vector<const PyRtTableDesc *> chain;
    // Inserting at the front reverses the walk from derived to base, so slot numbers count from
    // the root table, as the flattened lists require.
    for (const PyRtTableDesc *d = have; d; d = d->base) chain.insert(chain.begin(), d);
    for (const PyRtTableDesc *d : chain)
        for (const char *const *s = d->slots; *s; ++s) h.push_back(*s);
    chain.clear();
    for (const PyRtTableDesc *d = want; d; d = d->base) chain.insert(chain.begin(), d);
    for (const PyRtTableDesc *d : chain)
        for (const char *const *s = d->slots; *s; ++s) w.push_back(*s);
    // Runs to the longer list, so a difference in length is a mismatch too: with {a, b} there and
    // {a, b, c} here, slot 2 compares "(none)" with "c" and fails. Slots added at the end are
    // therefore refused as well.
    for (size_t i = 0; i < h.size() || i < w.size(); ++i) {
        const char *a = i < h.size() ? h[i] : "(none)";
        const char *b = i < w.size() ? w[i] : "(none)";
        if (strcmp(a, b) == 0) continue;
        PyErr_Format(PyExc_ImportError,
                     "method table of %.200s.%.200s does not match this build: slot %zu is "
                     "'%.300s' there, '%.300s' here",
                     modname, name, i, a, b);
        return -1;
    }
    return 0;
}

// Checks run from cheap to detailed, and the outputs are written only after all of them pass.
// `table_out` may be null, but the class must have a method table even then.
static int CheckClass(PyObject *module, const char *name, PyObject *obj, Py_ssize_t size,
                      const PyRtTableDesc *desc, PyTypeObject **type_out, const void **table_out) {
    const char *modname = PyRt_ModuleName(module);
    if (!PyType_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a class", modname, name);
        return -1;
    }
    PyTypeObject *type = reinterpret_cast<PyTypeObject *>(obj);
    // A smaller instance would let compiled field accesses run past the object, so this is an
    // error, while a larger one only warns. With `size` 48, a class of 40 bytes is refused and one
    // of 56 is accepted with a warning.
    if (type->tp_basicsize < size) {
        PyErr_Format(PyExc_ImportError,
                     "%.200s.%.200s has instance size %zd, smaller than the %zd this module "
                     "was built for",
                     modname, name, type->tp_basicsize, size);
        return -1;
    }
    // PyErr_WarnFormat returns a negative value when the warning filters turn the warning into an
    // exception, and the import then fails with it.
    if (type->tp_basicsize > size &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 0,
                         "%.200s.%.200s has instance size %zd, larger than the %zd this "
                         "module was built for",
                         modname, name, type->tp_basicsize, size) < 0)
        return -1;
    PyObject *cap = TableCapsule(type);
    void *table = cap ? PyCapsule_GetPointer(cap, PyCapsule_GetName(cap)) : nullptr;
    if (!table) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "invalid vtable found for imported type");
        return -1;
    }
    // A null `desc` skips the slot comparison. With one given, the class's table must carry a
    // description as its capsule context; a table stored by PyRt_ReadyClass has none and is
    // refused here.
    if (desc) {
        auto *have = static_cast<const PyRtTableDesc *>(PyCapsule_GetContext(cap));
        if (!have) {
            PyErr_Format(PyExc_ImportError,
                         "method table of %.200s.%.200s carries no slot description", modname,
                         name);
            return -1;
        }
        // The same description object needs no comparison; separately built copies are compared
        // slot by slot.
        if (have != desc && CompareTables(modname, name, have, desc) < 0) return -1;
    }
    *type_out = type;
    if (table_out) *table_out = table;
    return 0;
}

PyTypeObject *PyRt_ImportClass(PyObject *module, const char *name, Py_ssize_t size,
                               const PyRtTableDesc *desc, const void **method_table) {
    PYRT_CPP_GUARD_BEGIN
    PyObject *obj = PyObject_GetAttrString(module, name);
    if (!obj) {
        // Only a missing attribute is reworded as an ImportError; an error raised by the lookup
        // itself reaches the caller unchanged.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "module '%.200s' has no class '%.200s'",
                     PyRt_ModuleName(module), name);
        return nullptr;
    }
    // The module keeps the class alive for the life of the process.
    Py_DECREF(obj);
    PyTypeObject *type = nullptr;
    if (CheckClass(module, name, obj, size, desc, &type, method_table) < 0) return nullptr;
    return type;
    PYRT_CPP_GUARD_END(nullptr)
}

// ---------------------------------------------------------------------------
// Late classes of a partner still initialising

// One binding waiting for a class; owned by the capsule in the partner's
// pending dict. Its row points into the binding module's static storage.
struct PendingClass {
    PyRtClassImport row;
};

// Serves as both the name given at creation and the one checked on reading, so the capsule's
// pointer is cast to PendingClass only when it was made here.
static const char kPendingCapsule[] = "pyrt.pending_class.v1";

// Capsule destructor: the row is freed when the last reference goes, normally when its list is
// dropped after resolving.
static void FreePending(PyObject *cap) {
    delete static_cast<PendingClass *>(PyCapsule_GetPointer(cap, kPendingCapsule));
}

// The module's dict of waiting bindings (new reference), made when `create`.
// Null without an error when there is none.
static PyObject *PendingDict(PyObject *module, bool create) {
    PyObject *dict = PyObject_GetAttrString(module, PYRT_PENDING_NAME);
    if (dict) {
        if (PyDict_Check(dict)) return dict;
        Py_DECREF(dict);
        PyErr_Format(PyExc_ImportError, "module '%s' has a malformed table of late classes",
                     PyRt_ModuleName(module));
        return nullptr;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    // Null has two meanings for callers: with an error set the lookup failed, without one nothing
    // is waiting.
    if (!create) return nullptr;
    dict = PyDict_New();
    if (dict && PyObject_SetAttrString(module, PYRT_PENDING_NAME, dict) < 0) Py_CLEAR(dict);
    return dict;
}

// Files a copy of the row under the class name. Each name maps to a list, because several modules
// of a cycle may wait for the same class.
static int AddPending(PyObject *module, const PyRtClassImport *row) {
    PyObject *dict = PendingDict(module, true);
    if (!dict) return -1;
    int rc = -1;
    PyObject *list = PyDict_GetItemString(dict, row->name);  // borrowed
    PyObject *cap = nullptr;
    PendingClass *p = new PendingClass{*row};
    cap = PyCapsule_New(p, kPendingCapsule, FreePending);
    if (!cap) {
        // No capsule owns the row yet, so it is freed by hand here. From the next step on,
        // FreePending does it, and deleting it again would free it twice.
        delete p;
        goto done;
    }
    if (!list) {
        PyObject *fresh = PyList_New(0);
        if (!fresh || PyDict_SetItemString(dict, row->name, fresh) < 0) {
            Py_XDECREF(fresh);
            goto done;
        }
        list = fresh;
        Py_DECREF(fresh);  // the dict holds it
    }
    rc = PyList_Append(list, cap);
done:
    // On success the list holds its own reference; on failure this drop is the last one and frees
    // the row through the destructor.
    Py_XDECREF(cap);
    Py_DECREF(dict);
    return rc;
}

// Runs the same checks on the finished class that an immediate binding gets, then writes each
// waiting row's outputs. The class must already have its method table, because CheckClass refuses
// one without it. Returns 0 when nobody waits for `name`.
int PyRt_ResolvePending(PyObject *module, const char *name, PyTypeObject *type) {
    PyObject *dict = PendingDict(module, false);
    if (!dict) return PyErr_Occurred() ? -1 : 0;
    int rc = 0;
    PyObject *list = PyDict_GetItemString(dict, name);  // borrowed
    if (list) {
        // Removing the dict entry would otherwise free the list, and with it the rows the loop is
        // about to read.
        Py_INCREF(list);
        if (PyDict_DelItemString(dict, name) < 0) rc = -1;
        for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(list); ++i) {
            auto *p = static_cast<PendingClass *>(
                PyCapsule_GetPointer(PyList_GET_ITEM(list, i), kPendingCapsule));
            if (!p) {
                rc = -1;
                break;
            }
            PyTypeObject *bound = nullptr;
            const void *table = nullptr;
            if (CheckClass(module, name, reinterpret_cast<PyObject *>(type), p->row.size,
                           p->row.desc, &bound, &table) < 0) {
                rc = -1;
                break;
            }
            *p->row.type = bound;
            if (p->row.table) *p->row.table = table;
        }
        Py_DECREF(list);
    }
    Py_DECREF(dict);
    return rc;
}

// One leftover entry is enough to fail, so only the first is looked at and named. Resolved names
// have been removed from the dict by then, so an empty dict means every waiting class arrived, and
// the attribute is deleted.
int PyRt_CheckNoPending(PyObject *module) {
    PyObject *dict = PendingDict(module, false);
    if (!dict) return PyErr_Occurred() ? -1 : 0;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    int rc = 0;
    if (PyDict_Next(dict, &pos, &key, &value)) {
        PyErr_Format(PyExc_ImportError,
                     "module '%s' finished initialising without class '%U', which a module "
                     "of its import cycle binds",
                     PyRt_ModuleName(module), key);
        rc = -1;
    }
    // `key` is borrowed from the dict, so the dict is released only after the message has been
    // formatted.
    Py_DECREF(dict);
    if (rc == 0 && PyObject_DelAttrString(module, PYRT_PENDING_NAME) < 0) rc = -1;
    return rc;
}

// ---------------------------------------------------------------------------
// Binding partner modules

namespace {

// A checked class held back until the write phase; `row` points into the caller's import table and
// says where the results go.
struct BoundClass {
    const PyRtClassImport *row;
    PyTypeObject *type;
    const void *table;
};

// A class row to park on its partner once every other lookup has succeeded.
struct Deferred {
    PyObject *module;  // borrowed from `modules`
    const PyRtClassImport *row;
};

// Whether a partner is still inside its own initialisation (an import cycle).
int IsInitialising(PyObject *module) {
    // Only the presence of the attribute counts, not its value, so even a flag set to False reads
    // as initialising. Returns 1, 0, or -1 with an error set.
    PyObject *flag = PyObject_GetAttrString(module, PYRT_INITIALISING_NAME);
    if (flag) {
        Py_DECREF(flag);
        return 1;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
}

}  // namespace

// Works in three phases: look up and check everything, park the late classes, then write the
// outputs. The import array ends at a row with a null module name.
int PyRt_BindModules(const PyRtModuleImport *imports) {
    PYRT_CPP_GUARD_BEGIN
    std::vector<PyObject *> modules;  // new references
    std::vector<std::vector<void *>> entries;
    std::vector<BoundClass> classes;
    std::vector<Deferred> deferred;
    int rc = -1;
    for (const PyRtModuleImport *imp = imports; imp->module; ++imp) {
        PyObject *mod = PyRt_ImportModule(imp->module);
        if (!mod) goto done;
        modules.push_back(mod);
        // Pushed even for a module that imports no entries, so that modules[i], entries[i] and
        // imports[i] keep describing the same row.
        entries.emplace_back();
        // Entries have no late binding: in an import cycle the partner must have exported them
        // before it imports the module that binds back to it.
        if (imp->entries && FindEntries(mod, imp->entries, entries.back()) < 0) goto done;
        for (const PyRtClassImport *c = imp->classes; c && c->name; ++c) {
            PyObject *obj = PyObject_GetAttrString(mod, c->name);
            if (!obj) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) goto done;
                PyErr_Clear();
                // The AttributeError was cleared first, so an error seen after this call is its
                // own. A class missing from a partner that has finished initialising is a plain
                // failure.
                int late = IsInitialising(mod);
                if (late < 0) goto done;
                if (late) {
                    deferred.push_back({mod, c});
                    continue;
                }
                PyErr_Format(PyExc_ImportError, "module '%.200s' has no class '%.200s'",
                             imp->module, c->name);
                goto done;
            }
            BoundClass b = {c, nullptr, nullptr};
            int checked = CheckClass(mod, c->name, obj, c->size, c->desc, &b.type, &b.table);
            Py_DECREF(obj);  // the module keeps the class alive
            if (checked < 0) goto done;
            classes.push_back(b);
        }
    }
    // Parking can fail, so it comes before the write loops, which contain no step that can.
    for (const Deferred &d : deferred)
        if (AddPending(d.module, d.row) < 0) goto done;
    // Everything is found: only now is any output written.
    for (size_t i = 0; i < modules.size(); ++i) {
        const PyRtModuleImport &imp = imports[i];
        for (size_t k = 0; k < entries[i].size(); ++k) *imp.entries[k].slot = entries[i][k];
        // A module slot that is already filled keeps its object, so binding again does not leak a
        // reference. The slot gets its own reference, separate from the one released below.
        if (imp.module_out && !*imp.module_out) *imp.module_out = Py_NewRef(modules[i]);
    }
    for (const BoundClass &b : classes) {
        *b.row->type = b.type;
        if (b.row->table) *b.row->table = b.table;
    }
    rc = 0;
done:
    for (PyObject *m : modules) Py_DECREF(m);
    return rc;
    PYRT_CPP_GUARD_END(-1)
}

// PyRt_ReadyClass for classes whose slots are all written by hand.
int PyRt_ReadyClass(PyObject *module, PyTypeObject *type, const void *method_table,
                    PyRtFunctionDef *methods) {
    // PyType_Ready comes first because it creates the type dict that the method table is stored
    // in.
    if (PyType_Ready(type) < 0) return -1;
    if (methods && PyRt_AddMethods(type, methods) < 0) return -1;
    if (method_table && PyRt_SetMethodTable(type, method_table, nullptr) < 0) return -1;
    // The name after the last dot is both the module attribute and the key of the waiting rows, so
    // it must equal the name importers use: "pkg.mod.Node" gives "Node", and a name without a dot
    // is used whole.
    const char *shortname = strrchr(type->tp_name, '.');
    shortname = shortname ? shortname + 1 : type->tp_name;
    if (PyModule_AddObjectRef(module, shortname, reinterpret_cast<PyObject *>(type)) < 0) return -1;
    // Comes last, because waiting modules get their pointers here and the checks read the method
    // table stored above. A mismatch in a waiting row makes readying the class fail.
    return PyRt_ResolvePending(module, shortname, type);
}
