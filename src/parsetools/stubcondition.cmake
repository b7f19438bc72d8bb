# The stub-condition grammar, compiled into duvadera.scopesweeper (which
# records the tests) and duvadera.inferencecore (which answers them).
add_library(stubcondition STATIC ${CMAKE_CURRENT_LIST_DIR}/stubcondition.cpp)
target_include_directories(stubcondition PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(stubcondition PRIVATE -Wall -Wextra)
