# Test-only probe that binds duvadera.logicalstmt through its interface header.
tarv_py_module(logicalstmt_probe MODULE logicalstmt_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/probe/logicalstmt_probe.cpp
  IMPORTS duvadera.logicalstmt
  TEST_ONLY)
