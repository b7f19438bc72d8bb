# tarvbase.fsprobe: batch stat and directory listing.
tarv_py_module(tarvbase_fsprobe MODULE tarvbase.fsprobe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fsprobe.cpp)
target_compile_options(tarvbase_fsprobe PRIVATE
  -Wall -Wextra -Wno-missing-field-initializers -Wno-cast-function-type)
