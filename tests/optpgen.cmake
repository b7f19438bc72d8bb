# The test-only native client of duvadera.optpgen: its interface header, its
# binding row and a converter class derived from NodeConverter.
tarv_py_module(optpgen_probe MODULE optpgen_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/optpgen_probe/optpgen_probe.cpp
  IMPORTS duvadera.optpgen
  TEST_ONLY)
add_dependencies(optpgen_probe duvadera_optpgen)
