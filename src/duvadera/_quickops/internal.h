// Declarations shared by the source files of duvadera._quickops.
#ifndef TARV_DUVADERA_QUICKOPS_INTERNAL_H
#define TARV_DUVADERA_QUICKOPS_INTERNAL_H

#include "duvadera/_quickops.h"

namespace duvadera::_quickops {

// Texts handed to the tokenizer core carry 32-bit positions.
constexpr Py_ssize_t kMaxTokenizedBytes = 0x7FFFFFFF;

// OverflowError for a text the tokenizer cannot address. Returns -1.
int RaiseTextTooLong(Py_ssize_t nbytes);

// ValueError unless 0 <= pos <= limit. Returns 0 or -1.
int CheckPosition(const char *argname, Py_ssize_t pos, Py_ssize_t limit);

// The typed entries, as this module implements them.
int32_t GetTokenTypeImpl(PyObject *s, Py_ssize_t start, int fstring_types_ok);
int32_t GetTokenTypeFromUtf8PtrImpl(const char *utf8_ptr, Py_ssize_t start_pos, Py_ssize_t end_pos,
                                    int fstring_types_ok);
PyObject *TokenizeImpl(PyObject *s, PyObject *start_list, PyObject *tok_type_list,
                       int split_fstrings);
Py_ssize_t GetTokenEndImpl(PyObject *s, Py_ssize_t start, int split_fstrings);
Py_ssize_t GetTokenEndUtf8PtrAndLenImpl(const char *utf8_ptr, Py_ssize_t remaining,
                                        Py_ssize_t start, int split_fstrings);
Py_ssize_t FindStringEndNonNestedImpl(tNonNestedStruct *search, Py_ssize_t quote_pos);
PyObject *JoinSortedInfoBytesImpl(PyObject *first, PyObject *second);
// -1 with an exception set on failure.
Py_ssize_t IndexForLineno(PyObject *logical_list, int64_t lineno);

// The method of the two classes that cannot be pickled: TypeError.
PyObject *py_NoReduce(PyObject *self, PyObject *const *argv);

// The classes, readied by module.cpp from these descriptions.
extern PyTypeObject CStringTokenizer_TypeObj;
extern PyTypeObject CNonNestedSearch_TypeObj;
extern PyTypeObject CLogger_TypeObj;
extern PyRtClassDef kTokenizerClass;
extern PyRtClassDef kSearchClass;
extern PyRtClassDef kLoggerClass;

// Module-level functions of each source file.
extern PyRtFunctionDef kTokenizerFunctions[];
extern PyRtFunctionDef kLookupFunctions[];

// Set-up of each source file that needs one; 0 or -1.
int InitTokenizer();
int InitSearch();
int InitLogger();

// The module's exported clock variable.
extern PyObject *gTimeFunc;

}  // namespace duvadera::_quickops

#endif  // TARV_DUVADERA_QUICKOPS_INTERNAL_H
