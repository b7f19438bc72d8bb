// Declarations shared by the source files of duvadera._quickops.
#ifndef TARV_DUVADERA_QUICKOPS_INTERNAL_H
#define TARV_DUVADERA_QUICKOPS_INTERNAL_H

#include "duvadera/_quickops.h"

namespace quickops_impl {

// Texts handed to the tokenizer core carry 32-bit positions.
constexpr Py_ssize_t kMaxTokenizedBytes = 0x7FFFFFFF;

// OverflowError for a text the tokenizer cannot address. Returns -1.
int RaiseTextTooLong(Py_ssize_t nbytes);

// ValueError unless 0 <= pos <= limit. Returns 0 or -1.
int CheckPosition(const char *argname, Py_ssize_t pos, Py_ssize_t limit);

// Typed entries implemented here.
int32_t GetTokenType(PyObject *s, Py_ssize_t start, int fstring_types_ok);
int32_t GetTokenTypeFromUtf8Ptr(const char *utf8_ptr, Py_ssize_t start_pos, Py_ssize_t end_pos,
                                int fstring_types_ok);
PyObject *Tokenize(PyObject *s, PyObject *start_list, PyObject *tok_type_list, int split_fstrings);
Py_ssize_t GetTokenEnd(PyObject *s, Py_ssize_t start, int split_fstrings);
Py_ssize_t GetTokenEndUtf8PtrAndLen(const char *utf8_ptr, Py_ssize_t remaining, Py_ssize_t start,
                                    int split_fstrings);
Py_ssize_t FindStringEndNonNested(tNonNestedStruct *search, Py_ssize_t quote_pos);
PyObject *JoinSortedInfoBytes(PyObject *first, PyObject *second);
// -1 with an exception set on failure.
Py_ssize_t IndexForLineno(PyObject *logical_list, int64_t lineno);

// Class and function set-up of each source file; 0 or -1.
int ReadyTokenizerClass(PyObject *module);
int ReadySearchClass(PyObject *module);
int ReadyLoggerClass(PyObject *module);
int AddTokenizerFunctions(PyObject *module);
int AddHelperFunctions(PyObject *module);
int AddLoggerFunctions(PyObject *module);

// The module's exported clock variable.
extern PyObject *gTimeFunc;

}  // namespace quickops_impl

#endif  // TARV_DUVADERA_QUICKOPS_INTERNAL_H
