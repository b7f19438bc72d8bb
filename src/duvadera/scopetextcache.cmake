# duvadera.scopetextcache: scope definitions and bodies over logical
# statements, and the change finder. Binds tarvbase.disposable,
# duvadera.logicalstmt, duvadera.symboldata and the text modules at import.
tarv_py_module(duvadera_scopetextcache MODULE duvadera.scopetextcache
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scopetextcache/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopetextcache/support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopetextcache/textcache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopetextcache/finder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopetextcache/scopenames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scopetextcache/commentruns.cpp
  IMPORTS duvadera.logicalstmt duvadera.symboldata duvadera.utf8text duvadera._quickops
          duvadera.bytestore tarvbase.disposable)
