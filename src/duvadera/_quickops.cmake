# duvadera._quickops: tokenizer services, non-nested search, logger, clock
# and value helpers, statement lookups.
tarv_py_module(duvadera_quickops MODULE duvadera._quickops
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/_quickops/module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/_quickops/tokenizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/_quickops/nonnested.cpp
    ${CMAKE_CURRENT_LIST_DIR}/_quickops/logger.cpp
    ${CMAKE_CURRENT_LIST_DIR}/_quickops/helpers.cpp
  LIBS srctokenizer
  IMPORTS duvadera.utf8text duvadera.bytestore)
