# Call and overload matching through resolution against jedi (python3-jedi
# from apt), with the differential table, optimised as the IDE runs:
# ninja bench_calls
add_custom_target(bench_calls
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/calls/bench_calls.py
  DEPENDS duvadera_inferencecore stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking call and overload matching against jedi")
