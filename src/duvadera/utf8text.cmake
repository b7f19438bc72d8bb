# duvadera.utf8text: UTF-8 conversions, measures, position helpers and the text
# position record.
tarv_py_module(duvadera_utf8text MODULE duvadera.utf8text
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/utf8text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utf8text_textpos.cpp)
target_compile_options(duvadera_utf8text PRIVATE
  -Wall -Wextra -Wno-missing-field-initializers -Wno-cast-function-type)
