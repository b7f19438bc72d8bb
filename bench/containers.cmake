# CRecencyDict against collections.OrderedDict (not part of the tests), run
# optimised as the IDE runs: ninja bench_containers
add_custom_target(bench_containers
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/containers/bench_recencydict.py
  DEPENDS duvadera_recencydict
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.recencydict")
