# The inference core's expression parsing and condition evaluation against
# the interpreter's own tools, optimised as the IDE runs: ninja bench_inferencecore
add_custom_target(bench_inferencecore
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/inferencecore/bench_inferencecore.py
  DEPENDS duvadera_inferencecore stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the inference core's parsing and condition evaluation")
