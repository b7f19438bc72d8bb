# The test-only client of the binding runtime: binds duvadera.utf8text as the
# analysis modules do and exposes the runtime's pieces to tests/pyrt.
tarv_py_module(pyrt_probe MODULE pyrt_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pyrt_probe/pyrt_probe.cpp
  TEST_ONLY)
target_compile_options(pyrt_probe PRIVATE
  -Wall -Wextra -Wno-missing-field-initializers -Wno-cast-function-type)
# Importing the probe imports utf8text, which imports bytestore.
add_dependencies(pyrt_probe duvadera_utf8text duvadera_bytestore)
