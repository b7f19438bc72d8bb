# duvadera.optpgen: the IDE's parser generator and LL(1) parser engine, staged
# beside our analysis modules. Other modules include "optpgen/optpgen.h".
tarv_py_module(duvadera_optpgen MODULE duvadera.optpgen
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/optpgen/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/optpgen/nodeconverter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/optpgen/grammar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/optpgen/generator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/optpgen/ll1.cpp
    ${CMAKE_CURRENT_LIST_DIR}/optpgen/parser.cpp)
# The grammar files are staged with the installation home.
if(TARGET stage_home)
  add_dependencies(duvadera_optpgen stage_home)
endif()
