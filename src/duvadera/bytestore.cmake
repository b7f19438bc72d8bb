# duvadera.bytestore: the growable byte store and the encoded-blob reader.
tarv_py_module(duvadera_bytestore MODULE duvadera.bytestore
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bytestore/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bytestore/store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bytestore/reader.cpp
  IMPORTS duvadera.utf8text)
