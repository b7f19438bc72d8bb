# duvadera.utf8text: UTF-8 conversions, measures, position helpers and the text
# position record.
tarv_py_module(duvadera_utf8text MODULE duvadera.utf8text
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/utf8text/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utf8text/conversions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utf8text/concat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utf8text/measures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utf8text/strings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utf8text/textposinfo.cpp
  IMPORTS duvadera.bytestore)
