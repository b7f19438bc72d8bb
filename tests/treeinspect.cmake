# The test-only client of duvadera.treeinspect: binds it through its header as
# later analysis modules do, and optpgen's NodeConverter for a converter that
# hands every parser callback to a node factory.
tarv_py_module(treeinspect_probe MODULE treeinspect_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/treeinspect_probe/treeinspect_probe.cpp
  IMPORTS duvadera.treeinspect duvadera.optpgen
  TEST_ONLY)
add_dependencies(treeinspect_probe duvadera_treeinspect duvadera_optpgen)
