# Name lookup and expression resolution against jedi over standard-library
# files and their typeshed stubs, optimised as the IDE runs: ninja bench_lookup
add_custom_target(bench_lookup
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/lookup/bench_lookup.py
  DEPENDS duvadera_inferencecore duvadera_scopesweeper stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking name lookup and resolution against jedi")
