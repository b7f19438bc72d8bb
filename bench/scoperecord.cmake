# Speed and size of duvadera.scoperecord's record store against marshal,
# pickle and re-analysis (not part of the tests), optimised as the IDE runs:
# ninja bench_scoperecord
add_custom_target(bench_scoperecord
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/scoperecord/bench_scoperecord.py
  DEPENDS duvadera_scoperecord scoperecord_probe stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.scoperecord")
