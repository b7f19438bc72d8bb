# Dispatch and import costs of the inference modules, optimised as the IDE
# runs: ninja bench_inferfamily
tarv_py_module(inferfamily_bench MODULE inferfamily_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inferfamily/loop.cpp
  IMPORTS duvadera.inferencestate duvadera.resultiterators duvadera.scopesweeper
          duvadera.inferencecore duvadera.specialforms duvadera.literaleval
          duvadera.canonicalize duvadera.completionsmaker duvadera.scanscheduler
  TEST_ONLY)
add_custom_target(bench_inferfamily
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/inferfamily/bench_inferfamily.py
  DEPENDS inferfamily_bench inferfamily_bench_closure stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the inference modules' dispatch and import")
