# The analysis database's start-up against its size, beside the check of
# every row a start used to make, a checked read of one value a record beside
# the same read without checks, and a run under a lock beside an unlocked one
# (not part of the tests), optimised as the IDE runs: ninja bench_analysisdb
add_custom_target(bench_analysisdb
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/analysisdb/bench_analysisdb.py
  DEPENDS duvadera_scoperecord stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the analysis database's start-up")
