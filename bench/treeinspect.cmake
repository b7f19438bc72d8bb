# duvadera.treeinspect: the parse-and-hand-back cycle over the 3.8
# interpreter's Lib/*.py against lib2to3 with pytree, parso and ast.parse, and
# the node-to-text converter against ast.unparse (not part of the tests):
# ninja bench_treeinspect
add_custom_target(bench_treeinspect
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/treeinspect/bench_treeinspect.py
  DEPENDS duvadera_treeinspect treeinspect_probe duvadera_optpgen optpgen_probe stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.treeinspect")

# The statement parser over every statement of the host's Lib/*.py against
# ast.parse with symtable and against parso: ninja bench_treeinspect_parser
add_custom_target(bench_treeinspect_parser
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/treeinspect/bench_parser.py
  DEPENDS duvadera_treeinspect_closure stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking the statement parser of duvadera.treeinspect")
