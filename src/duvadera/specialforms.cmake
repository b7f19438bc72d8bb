# duvadera.specialforms: the special-cased types. Binds the landed text,
# record and base modules and the other inference modules, which bind it in turn.
tarv_py_module(duvadera_specialforms MODULE duvadera.specialforms
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/specialforms/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/specialforms/classes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/specialforms/dispatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/specialforms/argtext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/specialforms/enums.cpp
    ${CMAKE_CURRENT_LIST_DIR}/specialforms/namedtuples.cpp
    ${CMAKE_CURRENT_LIST_DIR}/specialforms/tuples.cpp
    ${CMAKE_CURRENT_LIST_DIR}/specialforms/typeddicts.cpp
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops duvadera.logicalstmt
          duvadera.symboldata duvadera.recencydict duvadera.optpgen tarvbase.disposable
          duvadera.treeinspect duvadera.scoperecord
          duvadera.inferencestate duvadera.resultiterators duvadera.scopesweeper duvadera.inferencecore duvadera.literaleval duvadera.canonicalize duvadera.completionsmaker)
