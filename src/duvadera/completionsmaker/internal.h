// What the files of duvadera.completionsmaker share.
#ifndef TARV_DUVADERA_COMPLETIONSMAKER_INTERNAL_H
#define TARV_DUVADERA_COMPLETIONSMAKER_INTERNAL_H

#include "duvadera/completionsmaker.h"
#include "duvadera/inferfamily.h"

namespace duvadera::completionsmaker {

extern PyRtClassDef kCCompletionsMakerClass;
extern PyTypeObject CCompletionsMaker_Type_obj;
extern CCompletionsMaker_Table gCCompletionsMakerTable;
extern PyRtClassDef k_CIsDefinedSupportClass;
extern PyTypeObject _CIsDefinedSupport_Type_obj;
extern _CIsDefinedSupport_Table g_CIsDefinedSupportTable;
extern PyRtClassDef kCSingleScopeNameFinderClass;
extern PyTypeObject CSingleScopeNameFinder_Type_obj;
extern CSingleScopeNameFinder_Table gCSingleScopeNameFinderTable;

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

// Module objects the operations reach by attribute: symboldata and the
// IDE's location module (borrowed; set by the module's statements).
extern PyObject *gSymbolDataModule;
extern PyObject *gLocationModule;
// The private set of basic built-in type names.
extern PyObject *gBasicTypeNames;

// The constructors (tp_init) and the statements that finish the classes.
int CCompletionsMaker_Init(PyObject *o, PyObject *args, PyObject *kwds);
int _CIsDefinedSupport_Init(PyObject *o, PyObject *args, PyObject *kwds);
int CSingleScopeNameFinder_Init(PyObject *o, PyObject *args, PyObject *kwds);
void FillIsDefinedTable();

// A new _CIsDefinedSupport of the engine and its location cache (read by
// attribute, so a None engine fails with AttributeError).
PyObject *NewIsDefinedSupport(PyObject *engine);

// The maker's operations (completion build driver, names from scope
// records, the single-name decision, domain words and recording).
PyObject *Maker_Build(CCompletionsMaker *self, PyObject *resolved, PyObject *ctx);
PyObject *Maker_FindInvocationKeywordArgs(CCompletionsMaker *self, PyObject *reduced,
                                          PyObject *ctx);
// The parameter names a call of the records `callee` may still pass by
// keyword after `positional` positional arguments and the keyword names
// `keywords` (an iterable or None): a set of str.
PyObject *Maker_KeywordParameters(CCompletionsMaker *self, PyObject *callee, Py_ssize_t positional,
                                  PyObject *keywords, PyObject *ctx);
PyObject *Maker_AddAllNamesFromResolved(CCompletionsMaker *self, PyObject *resolved,
                                        Py_ssize_t depth, PyObject *ctx);
PyObject *Maker_GetScopeIter(CCompletionsMaker *self, PyObject *single_r, PyObject *ctx);
// The entry GetScopeIter.
PyObject *GetScopeIterImpl(PyObject *builder, PyObject *single_r, PyObject *ctx);
PyObject *Maker_GetCompletionsDict(CCompletionsMaker *self);
PyObject *Maker_AddToCompletionNames(CCompletionsMaker *self, PyObject *info_iter, PyObject *ctx);
PyObject *Maker_AddNamesFromInfoBytesDict(CCompletionsMaker *self, PyObject *info_iter,
                                          PyObject *info, int inst_names, int include_private,
                                          PyObject *imported, PyObject *ctx);
PyObject *Maker_MaybeAddSingleName(CCompletionsMaker *self, PyObject *info_iter, PyObject *info,
                                   PyObject *name, PyObject *compound_ibytes, int inst_names,
                                   PyObject *scope, int imported, int from_base_cls, PyObject *ctx);
PyObject *Maker_AddFullyScopedToDicts(CCompletionsMaker *self, PyObject *fully_scoped,
                                      PyObject *domains, PyObject *resolved,
                                      PyObject *incomplete_reason);
PyObject *Maker_AddToDomainsFromSingleNameResolved(CCompletionsMaker *self, PyObject *domains,
                                                   PyObject *resolved);

// The single-scope name finder's operations.
PyObject *Finder_Find(CSingleScopeNameFinder *self, PyObject *info, int inst_names, PyObject *ctx,
                      int skip_dispatch);
PyObject *Finder_MaybeAddSingleName(CSingleScopeNameFinder *self, PyObject *info, PyObject *name,
                                    PyObject *compound_ibytes, PyObject *scope, PyObject *ctx,
                                    int skip_dispatch);
int Finder_IsFromFutureImportName(CSingleScopeNameFinder *self, PyObject *ibytes,
                                  int skip_dispatch);
PyObject *Finder_GetNamesForKind(CSingleScopeNameFinder *self, PyObject *kind);

// The Python forms of the finder's overridable slots (override look-ups
// compare with them).
PyObject *py_Finder_Find(PyObject *self, PyObject *const *a);
PyObject *py_Finder_MaybeAddSingleName(PyObject *self, PyObject *const *a);
PyObject *py_Finder_IsFromFutureImportName(PyObject *self, PyObject *const *a);

using familysupport::GiveBackIter;

// A record's key (AttributeError for a None key), and the table of names
// (instance names when `inst_names`) with the scope its entries are read
// under: 1, 0 when the table is None, -1 with an error.
scoperecord::CScopeRecordKey *KeyOf(scoperecord::CScopeRecord *rec);
int ReadNameTable(scoperecord::CScopeRecord *rec, int inst_names, PyObject **table, PyRtRef *scope);

// The items of a set or a dict in iteration order, failing like Python's
// iteration when its size changes under the walk. `body` returns 0 or -1.
template <class Body>
int ForEachInSet(PyObject *set, Body body) {
    Py_ssize_t pos = 0, size = PySet_GET_SIZE(set);
    PyObject *item;
    Py_hash_t hash;
    while (_PySet_NextEntry(set, &pos, &item, &hash)) {
        PyRtRef hold(Py_NewRef(item));
        if (body(item) < 0) return -1;
        if (PySet_GET_SIZE(set) != size) {
            PyErr_SetString(PyExc_RuntimeError, "set changed size during iteration");
            return -1;
        }
    }
    return 0;
}
template <class Body>
int ForEachInDict(PyObject *dict, Body body) {
    PyRtRef hold(Py_NewRef(dict));
    Py_ssize_t pos = 0, size = PyDict_GET_SIZE(dict);
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        PyRtRef key_ref(Py_NewRef(key)), value_ref(Py_NewRef(value));
        if (body(key, value) < 0) return -1;
        if (PyDict_GET_SIZE(dict) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return -1;
        }
    }
    return 0;
}

}  // namespace duvadera::completionsmaker

#endif  // TARV_DUVADERA_COMPLETIONSMAKER_INTERNAL_H
