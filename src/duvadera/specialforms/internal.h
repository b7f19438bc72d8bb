// What the files of duvadera.specialforms share.
#ifndef TARV_DUVADERA_SPECIALFORMS_INTERNAL_H
#define TARV_DUVADERA_SPECIALFORMS_INTERNAL_H

#include "duvadera/specialforms.h"
#include "duvadera/inferfamily.h"

namespace duvadera::specialforms {

extern PyRtClassDef kCSpecialCasedTypesSupportClass;
extern PyTypeObject CSpecialCasedTypesSupport_Type_obj;
extern CSpecialCasedTypesSupport_Table gCSpecialCasedTypesSupportTable;
extern PyRtClassDef k_CSingleSpecialCasedSupportClass;
extern PyTypeObject _CSingleSpecialCasedSupport_Type_obj;
extern _CSingleSpecialCasedSupport_Table g_CSingleSpecialCasedSupportTable;
extern PyRtClassDef k_CEnumSupportClass;
extern PyTypeObject _CEnumSupport_Type_obj;
extern _CEnumSupport_Table g_CEnumSupportTable;
extern PyRtClassDef k_CNamedTupleSupportClass;
extern PyTypeObject _CNamedTupleSupport_Type_obj;
extern _CNamedTupleSupport_Table g_CNamedTupleSupportTable;
extern PyRtClassDef k_CSpecializedTupleSupportClass;
extern PyTypeObject _CSpecializedTupleSupport_Type_obj;
extern _CSpecializedTupleSupport_Table g_CSpecializedTupleSupportTable;
extern PyRtClassDef k_CTypeVarSupportClass;
extern PyTypeObject _CTypeVarSupport_Type_obj;
extern _CTypeVarSupport_Table g_CTypeVarSupportTable;
extern PyRtClassDef kCNamedTupleDefnClass;
extern PyTypeObject CNamedTupleDefn_Type_obj;

// The dispatcher and the support base (dispatcher.cpp).
extern PyRtFunctionDef kCSpecialCasedTypesSupportMethods[];
PyObject *CSpecialCasedTypesSupport__destroy_impl(CSpecialCasedTypesSupport *self);
// Sets the constructors in the type objects before they are readied.
void InstallConstructors();

// _kFilterForIsNamedEnumValue (module.cpp; borrowed, built at import).
extern PyObject *gFilterForIsNamedEnumValue;

// The supports' Python rows and their operations (one file each).
extern PyRtFunctionDef k_CSingleSpecialCasedSupportMethods[];
extern PyRtFunctionDef k_CEnumSupportMethods[];
extern PyRtFunctionDef k_CNamedTupleSupportMethods[];
extern PyRtFunctionDef k_CSpecializedTupleSupportMethods[];
extern PyRtFunctionDef kCNamedTupleDefnMethods[];
void FillDispatcherTables();
// The dispatcher's GetBaseClassDetails (typeddicts.cpp).
PyObject *Dispatcher_GetBaseClassDetails(CSpecialCasedTypesSupport *self, PyObject *term,
                                         PyObject *resolved, PyObject *ctx);
void FillEnumTable();
void FillNamedTupleTable();
void FillTupleTables();
int CNamedTupleDefn_Init(PyObject *self, PyObject *args, PyObject *kwds);
// _ParseArgsToNodes (argtext.cpp): a list, or None; null with an error.
PyObject *ParseArgsToNodes(PyObject *args_text, PyObject *defining);
extern PyRtFunctionDef kModuleFunctions[];

// What the supports share.
namespace ic = inferencecore;
namespace sd = symboldata;
namespace is = inferencestate;

inline _CSingleSpecialCasedSupport *AsSupport(PyObject *o) {
    return reinterpret_cast<_CSingleSpecialCasedSupport *>(o);
}
inline const _CSingleSpecialCasedSupport_Table *SupportTable(_CSingleSpecialCasedSupport *s) {
    return reinterpret_cast<const _CSingleSpecialCasedSupport_Table *>(s->base.vtab);
}
inline sd::CSingleResolvedInfo *AsSingle(PyObject *o) {
    return reinterpret_cast<sd::CSingleResolvedInfo *>(o);
}
// A support's own class and method table.
template <typename S>
S *As(void *o) {
    return reinterpret_cast<S *>(o);
}
template <typename Table, typename S>
const Table *TableOf(S *self) {
    return reinterpret_cast<const Table *>(self->base.base.vtab);
}
// The support's engine, typing support and location cache; null with the
// AttributeError a Python reader of None gets.
ic::CInferenceCore *Engine(_CSingleSpecialCasedSupport *s, const char *method);
ic::CTypingGenericSupport *Typing(_CSingleSpecialCasedSupport *s, const char *method);
sd::CLocationCache *LocCache(_CSingleSpecialCasedSupport *s, const char *method);
inline const ic::CInferenceCore_Table *EngineTable(ic::CInferenceCore *e) {
    return reinterpret_cast<const ic::CInferenceCore_Table *>(e->base.vtab);
}
inline const ic::CTypingGenericSupport_Table *TypingTable(ic::CTypingGenericSupport *t) {
    return reinterpret_cast<const ic::CTypingGenericSupport_Table *>(t->base.vtab);
}
// The engine's Resolve of `term` under `ctx`: a set, or null.
PyObject *Resolve(_CSingleSpecialCasedSupport *s, PyObject *term, PyObject *ctx);
// The location cache's IsTypingLoc: 1, 0, or -1.
int IsTypingLoc(_CSingleSpecialCasedSupport *s, PyObject *loc);
// The context's whole expression (borrowed), or null with AttributeError.
sd::CFullyScopedName *WholeExpr(PyObject *ctx);
// Removes every item of `handled` (a list, or null) from `resolved`.
int RemoveHandled(PyObject *resolved, PyObject *handled);
// Appends `o` to `*list`, made on first use.
int AppendTo(PyRtRef *list, PyObject *o);
// Unites `items` into `*result`, made on first use.
int UniteInto(PyRtRef *result, PyObject *items);
// Enters the names of a scope iterator into the maker (a CCompletionsMaker)
// and hands the iterator back to its pool, also when that fails: 0 or -1.
int AddNamesOfScopeIter(PyObject *maker, PyObject *it, PyObject *ctx);
// A sorted list of a set's records, so that work does not depend on the hash
// seed (records that do not order keep the set's order).
PyObject *SortedItems(PyObject *set);
// Whether the error set is the host parser's refusal of a text: a
// SyntaxError, or the ValueError it gives for NUL bytes.
inline bool ParseFailed() {
    return PyErr_ExceptionMatches(PyExc_SyntaxError) || PyErr_ExceptionMatches(PyExc_ValueError);
}
// Whether a str equals an ASCII text.
inline bool StrIs(PyObject *s, const char *text) {
    return s && PyUnicode_Check(s) && PyUnicode_CompareWithASCIIString(s, text) == 0;
}
// Python-visible argument checks: None or the class, else TypeError.
bool ArgIs(PyObject *o, PyTypeObject *type, const char *name);

// Fills the method tables (once CDisposable is bound) and readies the
// classes in the order other modules expect to find them.
void FillTables();
int ReadyClasses(PyObject *m);

}  // namespace duvadera::specialforms

#endif  // TARV_DUVADERA_SPECIALFORMS_INTERNAL_H
