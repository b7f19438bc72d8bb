# Test-only probe that binds duvadera.logicalstmt through its interface header.
tarv_py_module(logicalstmt_probe MODULE logicalstmt_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/probe/logicalstmt_probe.cpp
  TEST_ONLY)
target_compile_options(logicalstmt_probe PRIVATE -Wall -Wextra -Wno-missing-field-initializers
  -Wno-cast-function-type)
add_dependencies(logicalstmt_probe duvadera_logicalstmt)
