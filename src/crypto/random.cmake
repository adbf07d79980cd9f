target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RandomInt.h
  ${CMAKE_CURRENT_LIST_DIR}/RandomInt.cpp)
