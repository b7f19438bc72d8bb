# The test-only client of duvadera.scopesweeper's scanner base and scope
# bodies: binds it from its header and reads the fields Python cannot see.
tarv_py_module(scopesweeper_probe MODULE scopesweeper_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scopesweeper_probe/scopesweeper_probe.cpp
  IMPORTS duvadera.scopesweeper
  TEST_ONLY)
