target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UserDefaults.h
  ${CMAKE_CURRENT_LIST_DIR}/UserDefaults.cpp)
