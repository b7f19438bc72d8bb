# Speed of duvadera.scopetextcache against the whole-list pass, CPython's
# symtable and parso's incremental parser (not part of the tests), optimised
# as the IDE runs: ninja bench_scopetextcache
add_custom_target(bench_scopetextcache
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/scopetextcache/bench_scopetextcache.py
  DEPENDS duvadera_scopetextcache_closure stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking duvadera.scopetextcache")
