# Completion requests and whole-project analysis through the analysis driver,
# against jedi, optimised as the IDE runs: ninja bench_completions
add_custom_target(bench_completions
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/completions/bench_completions.py
  DEPENDS duvadera_completionsmaker duvadera_scanscheduler duvadera_scopesweeper stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking completions against jedi")
# A reused database after touches and edits of synthetic projects, beside
# fresh analyses (not part of the tests), optimised as the IDE runs: ninja
# bench_reuse (run the script with --baseline LIB for the previous build's
# rows beside ours).
add_custom_target(bench_reuse
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/completions/bench_reuse.py
  DEPENDS duvadera_scanscheduler duvadera_scoperecord stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking a reused database after changes")
# One long line that does not parse, answered after its last dot on an
# up-to-date database, 10,000 to 160,000 statements, its growth per doubling
# beside the same line parsing (not part of the tests): ninja bench_long_line
add_custom_target(bench_long_line
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/completions/bench_long_line.py
  DEPENDS duvadera_treeinspect duvadera_logicalstmt duvadera_scanscheduler stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking a long line that does not parse")
# One module of 100,000 functions analysed afresh: its longest idle slice
# beside the split of the file into statements, which the first scan makes
# in one step (not part of the tests): ninja bench_huge_file (run the script
# with --baseline LIB for the previous build's row beside ours).
add_custom_target(bench_huge_file
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/completions/bench_huge_file.py
  DEPENDS duvadera_logicalstmt duvadera_scanscheduler duvadera_scopesweeper stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the longest slice of a huge module")
