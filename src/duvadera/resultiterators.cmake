# duvadera.resultiterators: the pooled result iterators and their factories. Binds the landed text,
# record and base modules and the other inference modules, which bind it in turn.
tarv_py_module(duvadera_resultiterators MODULE duvadera.resultiterators
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/resultiterators/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resultiterators/classes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resultiterators/infobytesiter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resultiterators/prefixsearch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resultiterators/singleresolvediter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resultiterators/scoperecorditer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resultiterators/scoperecordfetch.cpp
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops duvadera.logicalstmt
          duvadera.symboldata duvadera.recencydict duvadera.optpgen tarvbase.disposable
          duvadera.treeinspect duvadera.scoperecord
          duvadera.inferencestate duvadera.scopesweeper duvadera.inferencecore duvadera.specialforms duvadera.literaleval duvadera.canonicalize duvadera.completionsmaker)
