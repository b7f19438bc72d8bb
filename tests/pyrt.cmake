# The test-only client of the binding runtime: binds duvadera.utf8text as the
# analysis modules do and exposes the runtime's pieces to tests/pyrt.
tarv_py_module(pyrt_probe MODULE pyrt_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pyrt_probe/pyrt_probe.cpp
  IMPORTS duvadera.utf8text
  TEST_ONLY)
add_dependencies(pyrt_probe duvadera_utf8text_closure)

# Three modules that bind each other in a ring, built from one source.
foreach(pair "a;b" "b;c" "c;a")
  list(GET pair 0 self)
  list(GET pair 1 next)
  tarv_py_module(pyrt_cycle_${self} MODULE pyrt_cycle_${self}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pyrt_probe/pyrt_cycle.cpp
    IMPORTS pyrt_cycle_${next}
    TEST_ONLY)
  target_compile_definitions(pyrt_cycle_${self} PRIVATE CYCLE_SELF=${self} CYCLE_NEXT=${next})
  add_dependencies(pyrt_probe pyrt_cycle_${self})
endforeach()

# Described classes, binding tables, overridable slots and function rows.
tarv_py_module(pyrt_classes MODULE pyrt_classes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pyrt_probe/pyrt_classes.cpp
  IMPORTS pyrt_cycle_a
  TEST_ONLY)
add_dependencies(pyrt_probe pyrt_classes)
