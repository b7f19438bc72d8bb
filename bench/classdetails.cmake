# Class details through resolution against jedi (python3-jedi from apt),
# optimised as the IDE runs: ninja bench_classdetails
add_custom_target(bench_classdetails
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/classdetails/bench_classdetails.py
  DEPENDS duvadera_inferencecore stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking class details through resolution against jedi")
