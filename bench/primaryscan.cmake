# Speed of duvadera.scopesweeper's primary scanners against ast + symtable and
# jedi, optimised as the IDE runs: ninja bench_primaryscan
add_custom_target(bench_primaryscan
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/primaryscan/bench_primaryscan.py
  DEPENDS duvadera_scopesweeper_closure stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.scopesweeper's primary scanners")
