# tarvbase.disposable: CDisposable, its signals and handler records.
tarv_py_module(tarvbase_disposable MODULE tarvbase.disposable
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/disposable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disposable_signals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disposable_emit.cpp)
target_compile_options(tarvbase_disposable PRIVATE -Wall -Wextra -Wno-missing-field-initializers -Wno-cast-function-type)
