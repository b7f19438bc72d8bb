# duvadera._quickops: tokenizer services, non-nested search, logger, clock
# and value helpers, statement lookups. Binds duvadera.utf8text.
tarv_py_module(duvadera_quickops MODULE duvadera._quickops
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/_quickops/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/_quickops/tokenizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/_quickops/nonnested.cpp
    ${CMAKE_CURRENT_LIST_DIR}/_quickops/logger.cpp
    ${CMAKE_CURRENT_LIST_DIR}/_quickops/helpers.cpp
  LIBS srctokenizer)
target_compile_options(duvadera_quickops PRIVATE -Wall -Wextra -Wno-missing-field-initializers
  -Wno-cast-function-type)
