# Literal typing, the value finder and the reducer against ast.literal_eval
# and jedi, optimised as the IDE runs: ninja bench_literaleval
add_custom_target(bench_literaleval
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/literaleval/bench_literaleval.py
  DEPENDS duvadera_literaleval duvadera_canonicalize inferfamily_probe stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking literal typing, the value finder and the reducer")
