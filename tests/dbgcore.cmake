# Native units of the debugger support library.
add_executable(dbgcore_tests
  ${CMAKE_CURRENT_LIST_DIR}/dbgcore/hash_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbgcore/layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbgcore/fileops_test.cpp)
target_link_libraries(dbgcore_tests PRIVATE dbgsupport GTest::gtest_main)
# An "interpreter" with nothing but a module-creation function, for binding
# failures.
add_library(xpy_fake_python SHARED ${CMAKE_CURRENT_LIST_DIR}/dbgcore/fake_python.c)
add_dependencies(dbgcore_tests xpy_fake_python)
target_compile_definitions(dbgcore_tests PRIVATE XPY_FAKE_PYTHON="$<TARGET_FILE:xpy_fake_python>")
target_compile_options(dbgcore_tests PRIVATE -Wall -Wextra)
gtest_discover_tests(dbgcore_tests)

# Prints the calculator's offsets for one target; the layout oracle compares
# them with the installed interpreters' own headers.
add_executable(xpy_layout_dump ${CMAKE_CURRENT_LIST_DIR}/dbgcore/layout_dump.cpp)
target_link_libraries(xpy_layout_dump PRIVATE dbgsupport)

# Test-only module exposing the support library to every installed
# interpreter (no Python header, no Python library, like the debuggers).
add_library(xpyprobe MODULE ${CMAKE_CURRENT_LIST_DIR}/dbgcore/xpyprobe.cpp)
target_link_libraries(xpyprobe PRIVATE dbgsupport)
target_link_options(xpyprobe PRIVATE -Wl,-z,defs)
target_compile_options(xpyprobe PRIVATE -Wall -Wextra)
set_target_properties(xpyprobe PROPERTIES PREFIX "" SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${TARV_TESTMODS}
  CXX_VISIBILITY_PRESET hidden)
