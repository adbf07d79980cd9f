# Update checker.
target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZVPhoneHome.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVPhoneHome.cpp)
