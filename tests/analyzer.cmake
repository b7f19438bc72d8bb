# The test-only client of the type-hint walker of duvadera.treeinspect: binds
# the class with its method table and calls the operations that have no
# Python form, with the walk state set by hand.
tarv_py_module(analyzer_probe MODULE analyzer_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/analyzer_probe/analyzer_probe.cpp
  IMPORTS duvadera.treeinspect duvadera.logicalstmt
  TEST_ONLY)
add_dependencies(analyzer_probe duvadera_treeinspect)
