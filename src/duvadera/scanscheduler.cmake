# duvadera.scanscheduler: the scan queue and the idle scan scheduler. Binds the landed text,
# record and base modules and the other inference modules, which bind it in turn.
tarv_py_module(duvadera_scanscheduler MODULE duvadera.scanscheduler
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/classes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/queuesupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/queue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/adding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/taking.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/removing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/parks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/visible.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/dump.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/scheduler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/requests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/slice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/checks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scanscheduler/ondemand.cpp
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops duvadera.logicalstmt
          duvadera.symboldata duvadera.recencydict duvadera.optpgen tarvbase.disposable
          duvadera.treeinspect duvadera.scoperecord
          duvadera.inferencestate duvadera.resultiterators duvadera.scopesweeper duvadera.inferencecore duvadera.specialforms duvadera.literaleval duvadera.canonicalize duvadera.completionsmaker)
