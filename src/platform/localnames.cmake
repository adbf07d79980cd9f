# Whether a local path can be kept exactly as text, asked by every way a path comes in.
target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LocalNames.h
  ${CMAKE_CURRENT_LIST_DIR}/LocalNames.cpp)
