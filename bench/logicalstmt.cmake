# LogicalsForText over the standard library against tokenize (not part of the
# tests), run optimised as the IDE runs: ninja bench_logicalstmt
add_custom_target(bench_logicalstmt
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/bench_logicals.py
  DEPENDS duvadera_logicalstmt parsetools_logicalsplit duvadera_quickops duvadera_utf8text duvadera_bytestore stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.logicalstmt")

# The splitter on unfinished code (brackets and strings left open), its growth
# per doubling against the same code finished: ninja bench_logicalstmt_open
add_custom_target(bench_logicalstmt_open
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/logicalstmt/bench_open.py
  DEPENDS parsetools_logicalsplit duvadera_utf8text duvadera_bytestore stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the statement splitter on unfinished code")
