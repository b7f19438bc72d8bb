# Build helpers shared by every component.

execute_process(
  COMMAND ${Python3_EXECUTABLE} -c "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"
  OUTPUT_VARIABLE TARV_PY_EXT_SUFFIX OUTPUT_STRIP_TRAILING_WHITESPACE)

# Includes every *.cmake fragment of the calling directory, so that each module
# of a shared source folder keeps its build rules in a file of its own.
macro(tarv_include_fragments)
  file(GLOB _tarv_frags CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _tarv_frags)
  foreach(_frag ${_tarv_frags})
    include(${_frag})
  endforeach()
endmacro()

# tarv_py_module(<target> MODULE <dotted.name> SOURCES ... [LIBS ...] [TEST_ONLY])
# A CPython 3.11 extension on the shared binding runtime. It is staged at
# stage/lib/<package path>/<name><EXT_SUFFIX>; test-only modules go to
# build/testmods instead and are never staged.
function(tarv_py_module target)
  cmake_parse_arguments(A "TEST_ONLY" "MODULE" "SOURCES;LIBS" ${ARGN})
  string(REPLACE "." ";" parts ${A_MODULE})
  list(POP_BACK parts leaf)
  string(REPLACE ";" "/" pkgdir "${parts}")
  Python3_add_library(${target} MODULE WITH_SOABI ${A_SOURCES})
  target_link_libraries(${target} PRIVATE pyrt ${A_LIBS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  if(A_TEST_ONLY)
    set(outdir ${TARV_TESTMODS}/${pkgdir})
  else()
    set(outdir ${TARV_STAGE_LIB}/${pkgdir})
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${leaf}
    PREFIX ""
    SUFFIX "${TARV_PY_EXT_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${outdir}
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden)
  add_dependencies(${target} stage_ide)
endfunction()
