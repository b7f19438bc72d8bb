# The tracer `steptracer`: one file imported by every supported interpreter.
# It includes no Python header and links no Python library.
add_library(steptracer MODULE
  ${CMAKE_CURRENT_LIST_DIR}/tracercore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threadops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exceptops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idlethread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bpops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbgtracermodule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ioops.cpp)
target_link_libraries(steptracer PRIVATE dbgsupport)
target_compile_options(steptracer PRIVATE -Wall -Wextra -fno-exceptions -fno-rtti)
# Every symbol but the interpreter's must resolve at link time.
target_link_options(steptracer PRIVATE -Wl,-z,defs)
set_target_properties(steptracer PROPERTIES
  PREFIX ""
  SUFFIX ".so"
  OUTPUT_NAME steptracer
  LIBRARY_OUTPUT_DIRECTORY ${TARV_STAGE_LIB}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
