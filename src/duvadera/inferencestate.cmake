# duvadera.inferencestate: the inference context and the context-aware result cache. Binds the landed text,
# record and base modules and the other inference modules, which bind it in turn.
tarv_py_module(duvadera_inferencestate MODULE duvadera.inferencestate
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/inferencestate/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencestate/classes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencestate/context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencestate/incomplete.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencestate/steps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inferencestate/cache.cpp
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops duvadera.logicalstmt
          duvadera.symboldata duvadera.recencydict duvadera.optpgen tarvbase.disposable
          duvadera.treeinspect duvadera.scoperecord
          duvadera.resultiterators duvadera.scopesweeper duvadera.inferencecore duvadera.specialforms duvadera.literaleval duvadera.canonicalize duvadera.completionsmaker)
