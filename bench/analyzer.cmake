# The statement analyzer of duvadera.treeinspect over the standard library and
# over a corpus heavy in type comments, against ast.parse with type comments
# and parso (not part of the tests): ninja bench_analyzer
add_custom_target(bench_analyzer
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/analyzer/bench_analyzer.py
  DEPENDS duvadera_treeinspect_closure stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the statement analyzer of duvadera.treeinspect")
