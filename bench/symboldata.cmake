# Speed of duvadera.symboldata against CPython's own tools and the pure-Python
# models of the tests (not part of the tests), optimised as the IDE runs:
# ninja bench_symboldata
add_custom_target(bench_symboldata
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/symboldata/bench_symboldata.py
  DEPENDS duvadera_symboldata_closure stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.symboldata")
