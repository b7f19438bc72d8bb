# TGuiCppImpl: a PyQt6 binding module on Qt 6. The sip code generator turns the
# binding description into C++ at build time, against the binding files that
# PyQt6 was built with; the module takes PyQt6's sip runtime from the process
# that imports it and links no Python library.

find_package(Qt6 6.4 QUIET COMPONENTS Core Gui Widgets)
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c
    "import os, PyQt6, sipbuild; print(os.path.join(os.path.dirname(PyQt6.__file__), 'bindings'))"
  OUTPUT_VARIABLE TGUI_PYQT6_BINDINGS OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _tgui_pyqt6_rc ERROR_QUIET)

if(NOT Qt6_FOUND OR NOT _tgui_pyqt6_rc EQUAL 0 OR NOT EXISTS ${TGUI_PYQT6_BINDINGS}/QtWidgets)
  message(STATUS "TGuiCppImpl: Qt 6 widgets, PyQt6 binding files or sip tools missing; not built")
else()
  set(_tgui_gen ${CMAKE_CURRENT_BINARY_DIR}/sipgen)
  set(_tgui_generated
    ${_tgui_gen}/sip.h
    ${_tgui_gen}/sipAPITGuiCppImpl.h
    ${_tgui_gen}/sipTGuiCppImplpart0.cpp)
  add_custom_command(
    OUTPUT ${_tgui_generated}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_tgui_gen}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/sipgen.py
      ${CMAKE_CURRENT_SOURCE_DIR}/TGuiCppImpl.sip ${_tgui_gen} ${TGUI_PYQT6_BINDINGS}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/TGuiCppImpl.sip ${CMAKE_CURRENT_SOURCE_DIR}/sipgen.py
    COMMENT "Generating the TGuiCppImpl bindings with sip"
    VERBATIM)

  set(_tgui_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/byteventfilter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/guiapplication.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/idlecallbacks.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/macnsevent.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/wrapperinvalidation.cpp)
  if(APPLE)
    enable_language(OBJCXX)
    list(APPEND _tgui_sources ${CMAKE_CURRENT_SOURCE_DIR}/nativeevent_mac.mm)
  else()
    list(APPEND _tgui_sources ${CMAKE_CURRENT_SOURCE_DIR}/nativeevent_synthetic.cpp)
  endif()
  set_source_files_properties(${_tgui_sources} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")

  Python3_add_library(TGuiCppImpl MODULE WITH_SOABI ${_tgui_sources} ${_tgui_generated})
  target_include_directories(TGuiCppImpl PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${_tgui_gen})
  target_link_libraries(TGuiCppImpl PRIVATE Qt6::Widgets Qt6::Gui Qt6::Core)
  set_target_properties(TGuiCppImpl PROPERTIES
    PREFIX ""
    SUFFIX "${TARV_PY_EXT_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${TARV_STAGE_LIB}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    AUTOMOC OFF)
  if(APPLE)
    # The Qt frameworks of the installation, found from where the module lies.
    target_link_libraries(TGuiCppImpl PRIVATE "-framework AppKit")
    target_compile_options(TGuiCppImpl PRIVATE -mmacosx-version-min=11.0)
    target_link_options(TGuiCppImpl PRIVATE -mmacosx-version-min=11.0)
    set_target_properties(TGuiCppImpl PROPERTIES
      OSX_ARCHITECTURES x86_64
      BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH "@loader_path/../../../../../bin/__os__/macos/runtime-qt6.5/lib;@loader_path/../../../../../../__os__/macos/runtime-qt6.5/lib")
  endif()

  # Test-only: delivers native key and file-open events, which Qt on this
  # system never sends, from native code.
  if(NOT APPLE)
    Python3_add_library(guinative_testhook MODULE WITH_SOABI
      ${CMAKE_SOURCE_DIR}/tests/guinative/testhook.cpp)
    target_include_directories(guinative_testhook PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(guinative_testhook PRIVATE Qt6::Widgets Qt6::Gui Qt6::Core)
    target_compile_options(guinative_testhook PRIVATE -Wall -Wextra)
    set_target_properties(guinative_testhook PROPERTIES
      PREFIX ""
      SUFFIX "${TARV_PY_EXT_SUFFIX}"
      LIBRARY_OUTPUT_DIRECTORY ${TARV_TESTMODS}
      CXX_VISIBILITY_PRESET hidden)
  endif()
endif()

# The idle scheduler against a pure-Python one (not part of the tests), run
# headless and optimised as the IDE runs: ninja bench_guinative
if(TARGET TGuiCppImpl)
  add_custom_target(bench_guinative
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB} QT_QPA_PLATFORM=offscreen
            ${Python3_EXECUTABLE} -O ${CMAKE_SOURCE_DIR}/bench/guinative/bench_idle.py
    DEPENDS TGuiCppImpl
    USES_TERMINAL
    COMMENT "Benchmarking the TGuiCppImpl idle scheduler")
endif()
