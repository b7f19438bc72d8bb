// Interim bodies: what name lookup and expression resolution need of the
// typing support, class details, call matching, special-cased types,
// literals and the reducer before those are built. Each says what replaces
// it; each answers only as much as callers may rely on.
#include "duvadera/inferencecore/internal.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::inferencecore {

namespace sd = symboldata;


// Interim until the typing special forms are built (their IsSpecialForm,
// GetSingleForSpecialFormName, IsSpecialFormName, GetSpecialFormInfo and
// IsTypingPyiDummyVariable replace these): no name is a special form, no
// scope a special form's, no variable a typing-stub dummy.
int _CTypingGenericSupportImpl_IsSpecialForm(CTypingGenericSupport *, PyObject *,
                                             const CTypingGenericSupport_IsSpecialForm_opt *) {
    return 0;
}
PyObject *_CTypingGenericSupportImpl_GetSingleForSpecialFormName(
    CTypingGenericSupport *, PyObject *, const CTypingGenericSupport_GetSingleForSpecialFormName_opt *) {
    Py_RETURN_NONE;
}
int _CTypingGenericSupportImpl_IsSpecialFormName(_CTypingGenericSupportImpl *) {
    return 0;
}
PyObject *_CTypingGenericSupportImpl_GetSpecialFormInfo(_CTypingGenericSupportImpl *) {
    Py_RETURN_NONE;
}
int _CTypingGenericSupportImpl_IsTypingPyiDummyVariable(_CTypingGenericSupportImpl *, PyObject *,
                                                        PyObject *, PyObject *) {
    return 0;
}

// Interim until the typing special forms are built (their
// IsSpecialFormHintSingle, IsSingleAnyStr, ExpandSpecialForm and
// ResolveTypingGetItem replace these): no hint declares a special form or
// denotes AnyStr, nothing expands and subscripts are left to __getitem__.
int _CTypingGenericSupportImpl_IsSpecialFormHintSingle(_CTypingGenericSupportImpl *, PyObject *) {
    return 0;
}
int _CTypingGenericSupportImpl_IsSingleAnyStr(CTypingGenericSupport *, PyObject *, int, PyObject *) {
    return 0;
}
PyObject *_CTypingGenericSupportImpl_ExpandSpecialForm(_CTypingGenericSupportImpl *, PyObject *,
                                                       PyObject *) {
    Py_RETURN_NONE;
}
PyObject *_CTypingGenericSupportImpl_ResolveTypingGetItem(_CTypingGenericSupportImpl *, PyObject *,
                                                          PyObject *, PyObject *) {
    Py_RETURN_NONE;
}

}  // namespace duvadera::inferencecore
