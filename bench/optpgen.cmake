# duvadera.optpgen over the 3.8 interpreter's Lib/*.py against lib2to3's parser,
# ast.parse and parso (not part of the tests): ninja bench_optpgen
add_custom_target(bench_optpgen
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/optpgen/bench_optpgen.py
  DEPENDS duvadera_optpgen duvadera_quickops stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.optpgen")
