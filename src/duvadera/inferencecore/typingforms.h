// What the typing support's special-form files share: record and location
// tests that fail as a Python reader of None would.
#ifndef TARV_DUVADERA_INFERENCECORE_TYPINGFORMS_H
#define TARV_DUVADERA_INFERENCECORE_TYPINGFORMS_H

#include "duvadera/inferencecore/generics.h"

namespace duvadera::inferencecore::typingforms {

// `o` as a record: null with AttributeError for None (the first field read)
// and TypeError "Argument ... has incorrect type" for another class.
symboldata::CSingleResolvedInfo *Record(PyObject *o, const char *arg);
// The location cache's tests of `loc`: 1, 0, or -1 with an error.
int IsTypingLoc(_CTypingGenericSupportImpl *self, PyObject *loc);
int IsBuiltinLoc(_CTypingGenericSupportImpl *self, PyObject *loc);
// The typing module's primary location (new reference), or null.
PyObject *TypingLoc(_CTypingGenericSupportImpl *self);
PyObject *TypingPyiLoc(_CTypingGenericSupportImpl *self);
// Whether a str equals an ASCII text.
bool StrIs(PyObject *s, const char *text);
// The three parts of SplitScopeNameFromSuffixes, new references; -1 on error.
int Split(PyObject *scope_name, PyRtRef *name, PyRtRef *index, PyRtRef *subscripts);
// The items of a bracketed text between its first and last character,
// split at top-level commas and stripped.
PyObject *SplitItems(PyObject *text, bool strip = true);
// Whether the error set is the host parser's refusal of a text: a
// SyntaxError, or the ValueError it gives for NUL bytes.
inline bool ParseFailed() {
    return PyErr_ExceptionMatches(PyExc_SyntaxError) || PyErr_ExceptionMatches(PyExc_ValueError);
}
// A set holding the one record (stolen), or null.
PyObject *SetOf(PyObject *single);

// The argument checks of the support's Python-visible methods: None or the
// named class, else TypeError.
namespace pyargs {
inline _CTypingGenericSupportImpl *Support(PyObject *o) {
    return reinterpret_cast<_CTypingGenericSupportImpl *>(o);
}
inline bool Arg(PyObject *o, PyTypeObject *type, const char *name) {
    return PyRt_ArgTypeTest(o, type, true, name, false);
}
inline bool CtxArg(PyObject *o) {
    return Arg(o, inferencestate::CInferContext_Type, "ctx");
}
inline bool SingleArg(PyObject *o, const char *name) {
    return Arg(o, symboldata::CSingleResolvedInfo_Type, name);
}
inline bool SetArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PySet_Type, true, name, true);
}
inline bool StrArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PyUnicode_Type, true, name, true);
}
inline PyObject *Flag(int rc) {
    return familysupport::FlagToPython(rc);
}
}  // namespace pyargs

// The Python rows of the typing support's own operations.
extern PyRtFunctionDef kTypingFormsMethods[];

}  // namespace duvadera::inferencecore::typingforms

namespace duvadera::inferencecore {

int _CTypingGenericSupportImpl_IsAny(CTypingGenericSupport *self, PyObject *term, PyObject *ctx);
int _CTypingGenericSupportImpl_IsSpecializedTupleInstanceSingle(CTypingGenericSupport *self,
                                                                PyObject *single);
int _CTypingGenericSupportImpl_IsSingleResolvedAny(CTypingGenericSupport *self, PyObject *single_r,
                                                   int can_resolve, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl_GetSpecialFormName(CTypingGenericSupport *self,
                                                        PyObject *single_r, int can_resolve,
                                                        PyObject *ctx);
int _CTypingGenericSupportImpl_IsAnything(CTypingGenericSupport *self, PyObject *term,
                                          PyObject *ctx);
int _CTypingGenericSupportImpl_DoesSingleAllowAnything(_CTypingGenericSupportImpl *self,
                                                       PyObject *single);
PyObject *_CTypingGenericSupportImpl__FindSingleImmediateBase(_CTypingGenericSupportImpl *self,
                                                              PyObject *term, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl__ResolveGetItemForSpecialForm(_CTypingGenericSupportImpl *self,
                                                                   PyObject *special_form_name,
                                                                   PyObject *getitem_trailer,
                                                                   PyObject *loc, PyObject *scope,
                                                                   PyObject *ctx);
PyObject *_CTypingGenericSupportImpl__ResolveEachSubscript(_CTypingGenericSupportImpl *self,
                                                           PyObject *subscripts, PyObject *loc,
                                                           PyObject *scope, PyObject *ctx);
PyObject *_CTypingGenericSupportImpl__GetTypeVarCanstructorGeneratedHintArgs(
    _CTypingGenericSupportImpl *self, PyObject *single_r);
PyObject *_CTypingGenericSupportImpl__GetNameFromTypeVarConstructorHint(
    _CTypingGenericSupportImpl *self, PyObject *single_r);
PyObject *_CTypingGenericSupportImpl_GetResolvedForTypingPrimitiveCall(
    _CTypingGenericSupportImpl *self, PyObject *call_info, PyObject *trailer, PyObject *loc,
    PyObject *scope, PyObject *ctx);
// GetMatchingLiterals, a Python-level method only.
PyObject *GetMatchingLiterals(_CTypingGenericSupportImpl *self, PyObject *hint_term, PyObject *ctx);

}  // namespace duvadera::inferencecore

#endif  // TARV_DUVADERA_INFERENCECORE_TYPINGFORMS_H
