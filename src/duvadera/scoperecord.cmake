# duvadera.scoperecord: scope record keys and records, the scope-dependent
# cache, the record cache interface, and the record serializer and store.
tarv_py_module(duvadera_scoperecord MODULE duvadera.scoperecord
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/key.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/record.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/merge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/mergelimit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/depcache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/invalidate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/infocache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/serializer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/dbtuple.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/serializedrecord.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/usagedict.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/pickling.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/cachepickle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/storedb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/crossfile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/crossdata.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/scanreads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/returnread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/perfile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/cacheimpl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/cachelookup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/cacheentries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/cacheadd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/cacheinvalidate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/cachewrite.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/cacheclasses.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scoperecord/cacheclear.cpp
  IMPORTS duvadera.utf8text duvadera.bytestore duvadera._quickops duvadera.recencydict
          duvadera.symboldata tarvbase.disposable)
