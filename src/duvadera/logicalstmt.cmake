# duvadera.logicalstmt: logical-statement records, their pooled builder and
# the coupling with the statement splitter.
tarv_py_module(duvadera_logicalstmt MODULE duvadera.logicalstmt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/record.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/embeddedexpinfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/builder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/pool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/helpers.cpp
  IMPORTS duvadera.utf8text duvadera._quickops)
