target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MyDocument.h
  ${CMAKE_CURRENT_LIST_DIR}/MyDocument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MyDocumentLists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MyDocumentPassword.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrustedDocuments.h
  ${CMAKE_CURRENT_LIST_DIR}/TrustedDocuments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowOutlets.h)
