# Context churn of duvadera.inferencestate from Python and natively through
# the inference probe, against a pure-Python model: ninja bench_inferencestate
add_custom_target(bench_inferencestate
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/inferencestate/bench_inferencestate.py
  DEPENDS inferfamily_probe stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the inference context's churn")
