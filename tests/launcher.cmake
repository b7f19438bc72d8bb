# Launcher: path and argument units, and the helper that starts a program
# with an empty argument vector for the shell-level tests.
add_executable(exec_noargs ${CMAKE_CURRENT_SOURCE_DIR}/launcher/exec_noargs.c)
set_target_properties(exec_noargs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testbin)
target_compile_options(exec_noargs PRIVATE -Wall -Wextra)

add_executable(launcher_units ${CMAKE_CURRENT_SOURCE_DIR}/launcher/launcher_units.cpp)
target_link_libraries(launcher_units PRIVATE tarvlaunch_core GTest::gtest_main)
target_compile_options(launcher_units PRIVATE -Wall -Wextra)
gtest_discover_tests(launcher_units)
target_compile_definitions(launcher_units PRIVATE TARV_SUPPORT_ADDRESS="${TARV_SUPPORT_ADDRESS}")
