# parsetools._logicalsplit: the statement splitter's grouping of tokens into
# logical statements, staged beside parsetools/logicalstmt.py.
tarv_py_module(parsetools_logicalsplit MODULE parsetools._logicalsplit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/logicalsplit/module.cpp
  LIBS srctokenizer
  IMPORTS duvadera.utf8text)
