# duvadera.scopesweeper: scanner base, scope bodies, primary and secondary scanners. Binds the landed text,
# record and base modules and the other inference modules, which bind it in turn.
tarv_py_module(duvadera_scopesweeper MODULE duvadera.scopesweeper
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/classes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/scannerbase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/scopehelpers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/stackitem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/bodyfinder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/perfileinfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/bodycache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/primaryscan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/wholefile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/instinfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/secondary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/secondarycalls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopesweeper/secondaryfile.cpp
  LIBS stubcondition
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops duvadera.logicalstmt
          duvadera.symboldata duvadera.recencydict duvadera.optpgen tarvbase.disposable
          duvadera.treeinspect duvadera.scoperecord
          duvadera.inferencestate duvadera.resultiterators duvadera.inferencecore duvadera.specialforms duvadera.literaleval duvadera.canonicalize duvadera.completionsmaker duvadera.scopetextcache)
