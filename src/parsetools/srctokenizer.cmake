# The tokenizer core, compiled into duvadera._quickops, the statement
# splitter parsetools._logicalsplit and the core's native units.
add_library(srctokenizer STATIC ${CMAKE_CURRENT_LIST_DIR}/srctokenizer.cpp)
target_include_directories(srctokenizer PUBLIC ${CMAKE_SOURCE_DIR}/src)
# Non-ASCII identifier characters are classified by the interpreter's own
# Unicode database; the module that links this resolves it at load time.
target_link_libraries(srctokenizer PUBLIC Python3::Module)
target_compile_options(srctokenizer PRIVATE -Wall -Wextra)
