target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PropertyList.h
  ${CMAKE_CURRENT_LIST_DIR}/PropertyList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PropertyListForms.h
  ${CMAKE_CURRENT_LIST_DIR}/PropertyListXml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PropertyListBinary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyedArchive.h
  ${CMAKE_CURRENT_LIST_DIR}/KeyedArchive.cpp)
