# The test-only client of duvadera.scoperecord: reaches the serializer's
# table-only operations, the record cache interface's method table, the
# inline GetInfoBytes and the typed entries natively.
tarv_py_module(scoperecord_probe MODULE scoperecord_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scoperecord_probe/scoperecord_probe.cpp
  IMPORTS duvadera.scoperecord
  TEST_ONLY)
