# Speed of the statement nodes' list functions against reading ast nodes in
# Python (not part of the tests), optimised as the IDE runs: ninja bench_stmtnodes
add_custom_target(bench_stmtnodes
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${CMAKE_BINARY_DIR}/testmods
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/stmtnodes/bench_stmtnodes.py
  DEPENDS duvadera_treeinspect treeinspect_probe stmtnodes_probe stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the statement nodes")
