# The test-only client of the statement nodes of duvadera.treeinspect: binds
# their classes the way later modules do, calls their table slots natively
# and writes node fields the way the hand parser does.
tarv_py_module(stmtnodes_probe MODULE stmtnodes_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stmtnodes_probe/stmtnodes_probe.cpp
  IMPORTS duvadera.treeinspect
  TEST_ONLY)
