# The archive formats and the streamed files: they know no document.
target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ArchiveFormats.h
  ${CMAKE_CURRENT_LIST_DIR}/ArchiveFormats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileStreams.h
  ${CMAKE_CURRENT_LIST_DIR}/FileStreams.cpp)
