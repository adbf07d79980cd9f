# Interface pieces of the windows: bindings, status lines, the table with bound columns and its column switcher, the drop
# area and the white view.
target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TagComboBox.h
  ${CMAKE_CURRENT_LIST_DIR}/TagComboBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatusLine.h
  ${CMAKE_CURRENT_LIST_DIR}/StatusLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVBinding.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVBinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVTableColumn.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVTableColumn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVTableView.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVTableView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVColumnTrasformerChanger.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVColumnTrasformerChanger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVDragDropView.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVDragDropView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVWhiteView.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVWhiteView.cpp)
