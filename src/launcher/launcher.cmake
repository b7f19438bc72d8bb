# tarvlaunch and the installation home it runs from, staged at stage/home:
# the executable, the two marker files, the bootstrap script and the Python
# home link to the embedded runtime.

set(TARV_SUPPORT_ADDRESS "support@tarvide.com" CACHE STRING
  "Support address that ends the launcher's start-failure alert")

find_package(Python3 3.11 EXACT REQUIRED COMPONENTS Development.Embed)

# The platform layer: launcher_macos.cpp on macOS, launcher_linux.cpp elsewhere.
if(APPLE)
  set(_tarv_launch_platform ${CMAKE_CURRENT_SOURCE_DIR}/launcher_macos.cpp)
else()
  set(_tarv_launch_platform ${CMAKE_CURRENT_SOURCE_DIR}/launcher_linux.cpp)
endif()
add_library(tarvlaunch_core STATIC ${CMAKE_CURRENT_SOURCE_DIR}/launcher.cpp ${_tarv_launch_platform})
target_include_directories(tarvlaunch_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(tarvlaunch_core PRIVATE
  TARV_SUPPORT_ADDRESS="${TARV_SUPPORT_ADDRESS}")
target_compile_options(tarvlaunch_core PRIVATE -Wall -Wextra)
target_link_libraries(tarvlaunch_core PUBLIC Python3::Python)

add_executable(tarvlaunch ${CMAKE_CURRENT_SOURCE_DIR}/launcher_main.cpp)
target_link_libraries(tarvlaunch PRIVATE tarvlaunch_core)
target_compile_options(tarvlaunch PRIVATE -Wall -Wextra)
set_target_properties(tarvlaunch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARV_STAGE_HOME})

if(APPLE)
  target_link_libraries(tarvlaunch PRIVATE
    "-framework Cocoa" "-framework AppKit" "-framework Foundation" "-framework CoreFoundation" objc)
  set_target_properties(tarvlaunch PROPERTIES
    OSX_DEPLOYMENT_TARGET 10.15
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "@executable_path/../Resources/bin/__os__/macos/runtime-python3.11/lib;@executable_path/../Resources/bin/__os__/macos/runtime-qt6.5/lib;@executable_path/../Resources/bin/__os__/macos/runtime-scintillaedit-qt6.5/lib;@loader_path/../Resources/bin/__os__/macos/runtime-python3.11/lib")
endif()

# The Python home inside the installation; here it links to the runtime the
# launcher is linked against, whose stdlib lives below lib/python3.11.
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.base_prefix)"
  OUTPUT_VARIABLE _tarv_runtime_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
set(TARV_PYTHON_RUNTIME "${_tarv_runtime_prefix}" CACHE PATH
  "Prefix of the Python runtime that the staged home's Python home links to")
set(_tarv_pyhome ${TARV_STAGE_HOME}/bin/__os__/macos/runtime-python3.11/lib/Python.framework/Versions/Current)
get_filename_component(_tarv_pyhome_parent ${_tarv_pyhome} DIRECTORY)
set(_tarv_home_src ${CMAKE_SOURCE_DIR}/ide/home)

add_custom_target(stage_home ALL
  COMMAND ${CMAKE_COMMAND} -E copy ${_tarv_home_src}/LICENSE.txt ${TARV_STAGE_HOME}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${_tarv_home_src}/bootstrap ${TARV_STAGE_HOME}/bootstrap
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${_tarv_home_src}/resources ${TARV_STAGE_HOME}/resources
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_tarv_pyhome_parent}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${_tarv_pyhome}
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${TARV_PYTHON_RUNTIME} ${_tarv_pyhome}
  COMMENT "Staging the installation home")
add_dependencies(stage_home stage_ide)
add_dependencies(tarvlaunch stage_home)
