// Pieces of duvadera.utf8text shared between its source files.
#ifndef DUVADERA_UTF8TEXT_INTERNAL_H
#define DUVADERA_UTF8TEXT_INTERNAL_H

#include "duvadera/utf8text.h"

#include "duvadera/bytestore.h"

namespace duvadera::utf8text {

// Instance sizes of the two classes bound from duvadera.bytestore.
constexpr Py_ssize_t kWritableByteStoreSize = sizeof(duvadera::bytestore::CWritableByteStore);
constexpr Py_ssize_t kEncodedByteStoreReaderSize =
    sizeof(duvadera::bytestore::CEncodedByteStoreReader);

}  // namespace duvadera::utf8text

namespace duvadera::utf8text::textpos {

// Readies _CTextPosInfo with its method table and sets the module attribute.
int Ready(PyObject *module);
_CTextPosInfo *TextPosInfoImpl(const OptTextPosInfo *opt);
PyObject *py_TextPosInfo(PyObject *module, PyObject *const *argv);

}  // namespace duvadera::utf8text::textpos

#endif  // DUVADERA_UTF8TEXT_INTERNAL_H
