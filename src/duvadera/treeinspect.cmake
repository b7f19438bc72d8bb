# duvadera.treeinspect: parse-tree nodes, the node factory with its free
# lists, the expression node classes and the node-to-text converter. Binds
# duvadera.utf8text and duvadera.symboldata at import.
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
  IMPORTS duvadera.utf8text duvadera.symboldata)
