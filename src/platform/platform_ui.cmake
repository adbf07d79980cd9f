# Alerts, open panels and the desktop workspace (browser, mail, file manager through D-Bus).
find_package(Qt6 REQUIRED COMPONENTS DBus GLOBAL)
target_link_libraries(ombrelock_core PUBLIC Qt6::DBus)
target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Alert.h
  ${CMAKE_CURRENT_LIST_DIR}/ApplicationMenu.h
  ${CMAKE_CURRENT_LIST_DIR}/ApplicationMenu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TestHook.h
  ${CMAKE_CURRENT_LIST_DIR}/Alert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpenPanel.h
  ${CMAKE_CURRENT_LIST_DIR}/PosixFiles.h
  ${CMAKE_CURRENT_LIST_DIR}/PosixFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessSignals.h
  ${CMAKE_CURRENT_LIST_DIR}/ProcessSignals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TemporaryRecord.h
  ${CMAKE_CURRENT_LIST_DIR}/TemporaryRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpenPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Workspace.h
  ${CMAKE_CURRENT_LIST_DIR}/Workspace.cpp)
