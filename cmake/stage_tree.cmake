# Copies each top-level entry of SRC into DST, except the names in EXCLUDE.
#   cmake -DSRC=<dir> -DDST=<dir> [-DEXCLUDE=<name;...>] -P stage_tree.cmake
file(GLOB _entries LIST_DIRECTORIES true RELATIVE "${SRC}" "${SRC}/*")
if(EXCLUDE)
  list(REMOVE_ITEM _entries ${EXCLUDE})
endif()
foreach(_entry IN LISTS _entries)
  file(COPY "${SRC}/${_entry}" DESTINATION "${DST}")
endforeach()
