target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BatchRun.h
  ${CMAKE_CURRENT_LIST_DIR}/BatchRun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MyDocumentRuns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MyDocumentAutorun.cpp)
