# Speed and memory of duvadera.scanscheduler's scan queue against a Python model
# of the same queue (not part of the tests), optimised as the IDE runs:
# ninja bench_scanscheduler
add_custom_target(bench_scanscheduler
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/bench_scanscheduler.py
  DEPENDS duvadera_scanscheduler stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the scan queue")

# The idle scan scheduler: slice discipline over the cold analysis of json and
# email, and the per-item cost against the queue's floor: ninja bench_scheduler
add_custom_target(bench_scheduler
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/bench_scheduler.py
  DEPENDS duvadera_scanscheduler duvadera_scopesweeper duvadera_scoperecord stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the idle scan scheduler")
