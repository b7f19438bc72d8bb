# Typing special forms through resolution against jedi (python3-jedi from
# apt), optimised as the IDE runs: ninja bench_typingforms
add_custom_target(bench_typingforms
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TARV_STAGE_LIB}:${TARV_TESTMODS}
          ${Python3_EXECUTABLE} -O ${CMAKE_CURRENT_LIST_DIR}/typingforms/bench_typingforms.py
  DEPENDS duvadera_inferencecore duvadera_specialforms stage_ide
  USES_TERMINAL
  COMMENT "Benchmarking typing special forms through resolution against jedi")
