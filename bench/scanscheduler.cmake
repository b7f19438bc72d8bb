# Speed and memory of duvadera.scanscheduler's scan queue against a Python model
# of the same queue (not part of the tests), optimised as the IDE runs:
# ninja bench_scanscheduler
add_custom_target(bench_scanscheduler
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/bench_scanscheduler.py
  DEPENDS duvadera_scanscheduler stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the scan queue")
