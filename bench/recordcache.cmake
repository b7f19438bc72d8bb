# Speed and memory of duvadera.scoperecord's record cache against Python
# models of the same steps (not part of the tests), optimised as the IDE runs:
# ninja bench_recordcache
add_custom_target(bench_recordcache
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/recordcache/bench_recordcache.py
  DEPENDS duvadera_scoperecord scoperecord_probe stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the record cache")
