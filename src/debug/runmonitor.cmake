# The execution monitor for Python 3.12: its own sources plus the shared
# debugger support library; no Python header and no Python library.
add_library(runmonitor MODULE
  ${CMAKE_CURRENT_LIST_DIR}/runmonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runmonitor_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runmonitor_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runmonitor_callback.cpp)
target_link_libraries(runmonitor PRIVATE dbgsupport)
target_compile_options(runmonitor PRIVATE -Wall -Wextra -fno-exceptions)
# Every symbol must resolve without the interpreter: it is bound at run time.
target_link_options(runmonitor PRIVATE -Wl,-z,defs)
set_target_properties(runmonitor PROPERTIES
  PREFIX ""
  OUTPUT_NAME runmonitor
  SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${TARV_STAGE_LIB}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
add_dependencies(runmonitor stage_ide)
