# The OS and callable utilities against the Python code they replace (not
# part of the tests), run optimised as the IDE runs: ninja bench_osutils
add_custom_target(bench_osutils
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB} TARV_BUILD=${CMAKE_BINARY_DIR}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/osutils/bench_osutils.py
  DEPENDS tarvutils_callhelpers tarvutils_osextras tarvbase_fsprobe osshim stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the OS and callable utilities")
