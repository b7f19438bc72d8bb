# Speed of duvadera.scopesweeper's secondary scanners against jedi over json,
# email and asyncio, optimised as the IDE runs: ninja bench_secondary
add_custom_target(bench_secondary
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/secondary/bench_secondary.py
  DEPENDS duvadera_scopesweeper_closure stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.scopesweeper's secondary scanners")
