# tarvutils.callhelpers: chained and any-test callables, bytes to text.
tarv_py_module(tarvutils_callhelpers MODULE tarvutils.callhelpers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/callhelpers.cpp)
target_compile_options(tarvutils_callhelpers PRIVATE
  -Wall -Wextra -Wno-missing-field-initializers -Wno-cast-function-type)
