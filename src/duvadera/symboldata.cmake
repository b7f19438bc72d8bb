# duvadera.symboldata: info-bytes syntax and the symbol records built on it.
# Binds duvadera.utf8text, duvadera.bytestore, duvadera._quickops and
# tarvbase.disposable at import.
tarv_py_module(duvadera_symboldata MODULE duvadera.symboldata
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/nonnested.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/prefixes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/codecs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/scopenames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/scopesuffixes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/exprtext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/singleresolvedinfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/fullyscopedname.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/locationcache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/definfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/argtextinfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/literals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/infobytesbuilder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/kindfilter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/classinfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/typehints.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/subscripts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/symboldata/display.cpp
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops tarvbase.disposable)
