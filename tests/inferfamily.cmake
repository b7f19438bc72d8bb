# The test-only client of the nine inference modules: binds them from their
# headers and reaches their layouts, tables, entries and variables natively.
tarv_py_module(inferfamily_probe MODULE inferfamily_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inferfamily_probe/inferfamily_probe.cpp
          ${CMAKE_CURRENT_LIST_DIR}/inferfamily_probe/stand_ins.cpp
          ${CMAKE_CURRENT_LIST_DIR}/inferfamily_probe/inferencestate_probe.cpp
  IMPORTS duvadera.inferencestate duvadera.resultiterators duvadera.scopesweeper
          duvadera.inferencecore duvadera.specialforms duvadera.literaleval
          duvadera.canonicalize duvadera.completionsmaker duvadera.scanscheduler
  TEST_ONLY)
