target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ArchiveFormats.h
  ${CMAKE_CURRENT_LIST_DIR}/ArchiveFormats.cpp)
