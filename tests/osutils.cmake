# Test-only helpers of tests/osutils, built into build/testmods and never
# staged: a stand-in Objective-C runtime with an in-memory pasteboard (and a
# variant without objc_msgSend), and the LD_PRELOAD shim that steers descriptor
# limits, directory reads and slow stat calls.
foreach(_lib fakeobjc fakeobjc_nosend)
  add_library(${_lib} SHARED ${CMAKE_CURRENT_LIST_DIR}/osutils/fakeobjc.c)
  set_target_properties(${_lib} PROPERTIES
    PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${TARV_TESTMODS} C_VISIBILITY_PRESET hidden)
  target_compile_options(${_lib} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endforeach()
# Without objc_msgSend most of the fake is unreachable.
target_compile_definitions(fakeobjc_nosend PRIVATE FAKEOBJC_NO_MSGSEND)
target_compile_options(fakeobjc_nosend PRIVATE -Wno-unused-function -Wno-unused-variable)

add_library(osshim SHARED ${CMAKE_CURRENT_LIST_DIR}/osutils/osshim.c)
set_target_properties(osshim PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${TARV_TESTMODS} C_VISIBILITY_PRESET hidden)
target_compile_options(osshim PRIVATE -Wall -Wextra)
target_link_libraries(osshim PRIVATE ${CMAKE_DL_LIBS})
