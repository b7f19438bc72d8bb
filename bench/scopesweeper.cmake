# Speed of duvadera.scopesweeper's scope-body finder against a Python
# reimplementation and ast, optimised as the IDE runs: ninja bench_scopesweeper
add_custom_target(bench_scopesweeper
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/bench_scopesweeper.py
  DEPENDS duvadera_scopesweeper_closure scopesweeper_probe stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.scopesweeper's scope bodies")
