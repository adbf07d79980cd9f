target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZVPasswordMaker.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVPasswordMaker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVBookmark.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVBookmark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVStringUtils.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVStringUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Base64.h
  ${CMAKE_CURRENT_LIST_DIR}/Base64.cpp)
