# Native units of the tokenizer core and the test-only probe of the typed
# entries of duvadera._quickops.
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c "import sysconfig; print(sysconfig.get_config_var('LIBDIR'))"
  OUTPUT_VARIABLE _quickops_pylibdir OUTPUT_STRIP_TRAILING_WHITESPACE)
find_library(TARV_LIBPYTHON NAMES python3.11 HINTS ${_quickops_pylibdir} REQUIRED)
add_executable(srctokenizer_test ${CMAKE_CURRENT_LIST_DIR}/quickops/native/srctokenizer_test.cpp)
# The core classifies non-ASCII letters with the interpreter's Unicode
# database, which needs no running interpreter.
target_link_libraries(srctokenizer_test PRIVATE srctokenizer GTest::gtest_main ${TARV_LIBPYTHON})
# Cases of the token table are named by their index; their texts show in
# the test listing and in failures.
gtest_discover_tests(srctokenizer_test NO_PRETTY_VALUES)

tarv_py_module(quickops_probe MODULE quickops_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quickops_probe/quickops_probe.cpp
  IMPORTS duvadera._quickops
  TEST_ONLY)
