# The test-only client of duvadera.scopetextcache: binds it through its
# interface header and calls its method tables natively.
tarv_py_module(scopetextcache_probe MODULE scopetextcache_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scopetextcache_probe/scopetextcache_probe.cpp
  IMPORTS duvadera.scopetextcache
  TEST_ONLY)
