# The test-only client of duvadera.scoperecord: reaches the serializer's
# table-only operations, the record cache interface's method table, the
# inline GetInfoBytes and the typed entries natively.
tarv_py_module(scoperecord_probe MODULE scoperecord_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scoperecord_probe/scoperecord_probe.cpp
  IMPORTS duvadera.scoperecord
  TEST_ONLY)

# Native units of the number sets of the readers' notes and the cache index.
add_executable(numberset_test ${CMAKE_CURRENT_LIST_DIR}/scoperecord/native/numberset_test.cpp)
target_include_directories(numberset_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(numberset_test PRIVATE GTest::gtest_main)
gtest_discover_tests(numberset_test)
