# The test-only client of duvadera.bytestore and duvadera.recencydict: binds
# their classes as the analysis modules do and calls them through their method
# tables for tests/containers.
tarv_py_module(containers_probe MODULE containers_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/containers_probe/containers_probe.cpp
  IMPORTS duvadera.recencydict
  TEST_ONLY)
target_compile_options(containers_probe PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
add_dependencies(containers_probe duvadera_bytestore duvadera_utf8text)
