# duvadera.inferencecore: the inference core interface and implementation,
# class details and typing support. Binds the landed text, record and base
# modules and the other inference modules, which bind it in turn.
tarv_py_module(duvadera_inferencecore MODULE duvadera.inferencecore
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/classdetails.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/classes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/classlookup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/interface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/core.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/generics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/condition.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/supports.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/stubnames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/infobytes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/lookup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/namespaces.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/typingforms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/typingvars.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/resolve.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/names.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/trailers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/pyforms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/nodes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/hinttext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/callargs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/overloads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/matching.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/calls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencecore/callpyforms.cpp
  LIBS stubcondition
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops duvadera.logicalstmt
          duvadera.symboldata duvadera.recencydict duvadera.optpgen tarvbase.disposable
          duvadera.treeinspect duvadera.scoperecord
          duvadera.resultiterators duvadera.inferencestate duvadera.specialforms
          duvadera.completionsmaker duvadera.canonicalize duvadera.literaleval)
