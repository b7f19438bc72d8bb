# The test-only client of duvadera.symboldata: binds it the way later analysis
# modules do and reaches its fields, method tables, entries and inline
# operations natively.
tarv_py_module(symboldata_probe MODULE symboldata_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/symboldata_probe/symboldata_probe.cpp
  IMPORTS duvadera.symboldata
  TEST_ONLY)
