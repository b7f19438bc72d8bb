# Speed of duvadera.scopesweeper's primary scanners against ast + symtable and
# jedi, optimised as the IDE runs: ninja bench_primaryscan
add_custom_target(bench_primaryscan
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/primaryscan/bench_primaryscan.py
  DEPENDS duvadera_scopesweeper_closure stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.scopesweeper's primary scanners")

# Growth of time and memory with deep nesting and huge files, through the
# main job and per module: ninja bench_growth
add_custom_target(bench_growth
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/primaryscan/bench_growth.py
  DEPENDS duvadera_scopesweeper_closure stage_ide
  USES_TERMINAL
  COMMENT "Measuring growth with deep nesting and huge files")

# Module-level dels against the same statements without them: ninja bench_dels
add_custom_target(bench_dels
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/primaryscan/bench_dels.py
  DEPENDS duvadera_scopesweeper_closure stage_ide
  USES_TERMINAL
  COMMENT "Measuring module-level dels")
