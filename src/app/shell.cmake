target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ApplicationDefaults.h
  ${CMAKE_CURRENT_LIST_DIR}/ApplicationDefaults.cpp)
