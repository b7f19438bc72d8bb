# LogicalsForText over the standard library against tokenize (not part of the
# tests), run optimised as the IDE runs: ninja bench_logicalstmt
add_custom_target(bench_logicalstmt
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/bench_logicals.py
  DEPENDS duvadera_logicalstmt parsetools_logicalsplit duvadera_quickops duvadera_utf8text duvadera_bytestore stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.logicalstmt")
