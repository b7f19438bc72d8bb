# duvadera.logicalstmt: logical-statement records, their pooled builder and
# the coupling with the statement splitter. Binds duvadera.utf8text and
# duvadera._quickops at import.
tarv_py_module(duvadera_logicalstmt MODULE duvadera.logicalstmt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/record.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/builder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/helpers.cpp)
target_compile_options(duvadera_logicalstmt PRIVATE -Wall -Wextra -Wno-missing-field-initializers
  -Wno-cast-function-type)
