# The document window: its interface, its glue with the document, the drops, the two delegates and images.
target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MyDocumentDrops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MyDocumentGlue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MyDocumentWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/MyDocumentWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PasswordFieldDelegate.h
  ${CMAKE_CURRENT_LIST_DIR}/PasswordFieldDelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TableSourceDelegate.h
  ${CMAKE_CURRENT_LIST_DIR}/TableSourceDelegate.cpp
  ${PROJECT_SOURCE_DIR}/resources/window/window.qrc)
