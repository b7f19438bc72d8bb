# Completion requests and whole-project analysis through the analysis driver,
# against jedi, optimised as the IDE runs: ninja bench_completions
add_custom_target(bench_completions
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/completions/bench_completions.py
  DEPENDS duvadera_completionsmaker duvadera_scanscheduler duvadera_scopesweeper stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking completions against jedi")
