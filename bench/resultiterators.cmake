# The result iterators against Python models of their walks, optimised as the
# IDE runs: ninja bench_resultiterators
add_custom_target(bench_resultiterators
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/resultiterators/bench_resultiterators.py
  DEPENDS inferfamily_probe inferfamily_probe_closure stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the result iterators")
