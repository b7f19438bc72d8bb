# duvadera.completionsmaker: the completion builder. Binds the landed text,
# record and base modules and the other inference modules, which bind it in turn.
tarv_py_module(duvadera_completionsmaker MODULE duvadera.completionsmaker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/completionsmaker/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/completionsmaker/classes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/completionsmaker/definedness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/completionsmaker/maker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/completionsmaker/keywords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/completionsmaker/names.cpp
    ${CMAKE_CURRENT_LIST_DIR}/completionsmaker/recording.cpp
    ${CMAKE_CURRENT_LIST_DIR}/completionsmaker/finder.cpp
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops duvadera.logicalstmt
          duvadera.symboldata duvadera.recencydict duvadera.optpgen tarvbase.disposable
          duvadera.treeinspect duvadera.scoperecord
          duvadera.inferencestate duvadera.resultiterators duvadera.scopesweeper duvadera.inferencecore duvadera.specialforms duvadera.literaleval duvadera.canonicalize)
