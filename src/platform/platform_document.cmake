# Documents: the document base class and controller, undo history, array controller and the shared entry.
target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SourceEntry.h
  ${CMAKE_CURRENT_LIST_DIR}/UndoManager.h
  ${CMAKE_CURRENT_LIST_DIR}/UndoManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ArrayController.h
  ${CMAKE_CURRENT_LIST_DIR}/ArrayController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Document.h
  ${CMAKE_CURRENT_LIST_DIR}/Document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DocumentFile.h
  ${CMAKE_CURRENT_LIST_DIR}/DocumentFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DocumentController.h
  ${CMAKE_CURRENT_LIST_DIR}/DocumentController.cpp)
