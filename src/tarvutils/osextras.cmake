# tarvutils.osextras: open descriptors and the general pasteboard. It links no
# Objective-C runtime or AppKit: they are looked up in the process at first use.
tarv_py_module(tarvutils_osextras MODULE tarvutils.osextras
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/osextras.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objcsend.cpp
  LIBS ${CMAKE_DL_LIBS})
target_compile_options(tarvutils_osextras PRIVATE
  -Wall -Wextra -Wno-missing-field-initializers -Wno-cast-function-type)
