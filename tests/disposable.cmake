# The test-only native subclass of CDisposable: binds tarvbase.disposable the
# way later modules do and extends CDisposable's method table.
tarv_py_module(disposable_probe MODULE disposable_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disposable_probe/disposable_probe.cpp
  TEST_ONLY)
target_compile_options(disposable_probe PRIVATE -Wall -Wextra -Wno-missing-field-initializers -Wno-cast-function-type)
add_dependencies(disposable_probe tarvbase_disposable)
