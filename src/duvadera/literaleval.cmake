# duvadera.literaleval: literal typing and the value finder. Binds the landed text,
# record and base modules and the other inference modules, which bind it in turn.
tarv_py_module(duvadera_literaleval MODULE duvadera.literaleval
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/literaleval/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/literaleval/classes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/literaleval/literalsupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/literaleval/literalmethods.cpp
    ${CMAKE_CURRENT_LIST_DIR}/literaleval/valuefinder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/literaleval/findermethods.cpp
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops duvadera.logicalstmt
          duvadera.symboldata duvadera.recencydict duvadera.optpgen tarvbase.disposable
          duvadera.treeinspect duvadera.scoperecord
          duvadera.inferencestate duvadera.resultiterators duvadera.scopesweeper duvadera.inferencecore duvadera.specialforms duvadera.canonicalize duvadera.completionsmaker)
