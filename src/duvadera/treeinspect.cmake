# duvadera.treeinspect: parse-tree nodes, the node factory with its free
# lists, the expression and statement node classes and the node-to-text
# converter. Binds the parser engine and the landed text, token, statement,
# disposable and symbol modules at import.
tarv_py_module(duvadera_treeinspect MODULE duvadera.treeinspect
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/node.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/factory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/leaves.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/atoms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/sequences.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/primaries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/converter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/exprtests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/stmtsupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/stmtfamily.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/patterns.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/arguments.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/parameters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/typeparams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/definitions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/decorators.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/assignments.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/returns.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/imports.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/conditionals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/loops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/withstmt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/namelists.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/parser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/specialforms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/syntaxerror.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/matchcase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/patternparser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/walker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/walkstmts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/walkcalls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/walkequiv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/dispatchwalker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/hintwalker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/hintvisitors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/treeinspect/analyzer.cpp
  IMPORTS duvadera.optpgen duvadera.bytestore duvadera.utf8text duvadera._quickops
          duvadera.logicalstmt tarvbase.disposable duvadera.symboldata)
