# duvadera.canonicalize: the resolved-set reducer. Binds the landed text,
# record and base modules and the other inference modules, which bind it in turn.
tarv_py_module(duvadera_canonicalize MODULE duvadera.canonicalize
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/canonicalize/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/canonicalize/classes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/canonicalize/reducer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/canonicalize/methods.cpp
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops duvadera.logicalstmt
          duvadera.symboldata duvadera.recencydict duvadera.optpgen tarvbase.disposable
          duvadera.treeinspect duvadera.scoperecord
          duvadera.inferencestate duvadera.resultiterators duvadera.scopesweeper duvadera.inferencecore duvadera.specialforms duvadera.literaleval duvadera.completionsmaker)
