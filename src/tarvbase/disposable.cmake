# tarvbase.disposable: CDisposable, its signals and handler records. Binds no
# other module.
tarv_py_module(tarvbase_disposable MODULE tarvbase.disposable
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/disposable/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disposable/disposable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disposable/signals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disposable/emit.cpp)
