# Binding layer and support library shared by the two debugger modules.  No
# Python header and no Python library: the interpreter is bound at run time.
add_library(dbgsupport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/xpy_c_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbgcommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbgtracerhash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dprintf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fileops.cpp)
target_include_directories(dbgsupport PUBLIC ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(dbgsupport PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(dbgsupport PRIVATE -Wall -Wextra -fno-exceptions)
target_link_libraries(dbgsupport PUBLIC ${CMAKE_DL_LIBS})
