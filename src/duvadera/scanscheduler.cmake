# duvadera.scanscheduler: the scan queue and the idle scan scheduler. Binds the landed text,
# record and base modules and the other inference modules, which bind it in turn.
tarv_py_module(duvadera_scanscheduler MODULE duvadera.scanscheduler
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/classes.cpp
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops duvadera.logicalstmt
          duvadera.symboldata duvadera.recencydict duvadera.optpgen tarvbase.disposable
          duvadera.treeinspect duvadera.scoperecord
          duvadera.inferencestate duvadera.resultiterators duvadera.scopesweeper duvadera.inferencecore duvadera.specialforms duvadera.literaleval duvadera.canonicalize duvadera.completionsmaker)
