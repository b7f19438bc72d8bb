# The test-only native subclasses of CDisposable: binds tarvbase.disposable the
# way later modules do and extends CDisposable's method table.
tarv_py_module(disposable_probe MODULE disposable_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disposable_probe/disposable_probe.cpp
  IMPORTS tarvbase.disposable
  TEST_ONLY)
