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

# The warnings every extension module of ours builds with.
set(TARV_MODULE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers -Wno-cast-function-type)

# tarv_py_module(<target> MODULE <dotted.name> SOURCES ... [IMPORTS <dotted.name> ...]
#                [LIBS ...] [TEST_ONLY])
# A CPython 3.11 extension on the shared binding runtime. It is staged at
# stage/lib/<package path>/<name><EXT_SUFFIX>; test-only modules go to
# build/testmods instead and are never staged. IMPORTS names the modules it
# binds at import: building <target>_closure builds it with every module its
# import needs, cycles included (tarv_resolve_imports, at the end of the top
# level, wires that up).
function(tarv_py_module target)
  cmake_parse_arguments(A "TEST_ONLY" "MODULE" "SOURCES;LIBS;IMPORTS" ${ARGN})
  string(REPLACE "." ";" parts ${A_MODULE})
  list(POP_BACK parts leaf)
  string(REPLACE ";" "/" pkgdir "${parts}")
  Python3_add_library(${target} MODULE WITH_SOABI ${A_SOURCES})
  target_link_libraries(${target} PRIVATE pyrt ${A_LIBS})
  # ide/native: the interface headers of the IDE's native stand-ins.
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/ide/native)
  target_compile_options(${target} PRIVATE ${TARV_MODULE_WARNINGS})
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
    C_VISIBILITY_PRESET hidden
    TARV_IMPORTS "${A_IMPORTS}")
  add_dependencies(${target} stage_ide)
  set_property(GLOBAL PROPERTY TARV_MODULE_TARGET_${A_MODULE} ${target})
  set_property(GLOBAL APPEND PROPERTY TARV_MODULE_TARGETS ${target})
endfunction()

# Gives every module target a <target>_closure target that depends on the
# module and on every module of its import closure.
function(tarv_resolve_imports)
  get_property(targets GLOBAL PROPERTY TARV_MODULE_TARGETS)
  foreach(t ${targets})
    set(closure ${t})
    set(queue ${t})
    while(queue)
      list(POP_FRONT queue cur)
      get_target_property(imports ${cur} TARV_IMPORTS)
      foreach(mod ${imports})
        get_property(dep GLOBAL PROPERTY TARV_MODULE_TARGET_${mod})
        if(NOT dep)
          message(FATAL_ERROR "${cur} imports ${mod}, which no tarv_py_module builds")
        endif()
        if(NOT dep IN_LIST closure)
          list(APPEND closure ${dep})
          list(APPEND queue ${dep})
        endif()
      endforeach()
    endwhile()
    add_custom_target(${t}_closure)
    add_dependencies(${t}_closure ${closure})
  endforeach()
endfunction()
