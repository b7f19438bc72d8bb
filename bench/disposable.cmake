# Emission and connection speed of tarvbase.disposable against plain-Python
# dispatchers (not part of the tests): ninja bench_disposable
add_custom_target(bench_disposable
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/disposable/bench_disposable.py
  DEPENDS tarvbase_disposable
  USES_TERMINAL
  COMMENT "Benchmarking tarvbase.disposable")
