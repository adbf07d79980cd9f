# Application shell: application delegate, start-up action and document, start window, preferences and About
# windows, the application's resources, the user guide and the files that make it a desktop application.
find_package(Qt6 REQUIRED COMPONENTS Svg)
include(GNUInstallDirs)

target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ApplicationDefaults.h
  ${CMAKE_CURRENT_LIST_DIR}/ApplicationDefaults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppResources.h
  ${CMAKE_CURRENT_LIST_DIR}/AppResources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowPlacement.h
  ${CMAKE_CURRENT_LIST_DIR}/WindowPlacement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVAppDelegateBase.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVAppDelegateBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppDelegate.h
  ${CMAKE_CURRENT_LIST_DIR}/AppDelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BookmarkKeyAlert.h
  ${CMAKE_CURRENT_LIST_DIR}/BookmarkKeyAlert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVPrefToolbarDelegate.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVPrefToolbarDelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PreferencesWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/PreferencesWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVAboutBox.h
  ${CMAKE_CURRENT_LIST_DIR}/StartWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/StartWindow.cpp)
target_link_libraries(ombrelock_core PUBLIC Qt6::Svg)

set(OMBRELOCK_RESOURCES_DIR ${PROJECT_SOURCE_DIR}/resources)

# Images compiled into the program: the toolbar images and the application icon.
qt_add_resources(ombrelock_core "shell_images"
  PREFIX "/images"
  BASE ${OMBRELOCK_RESOURCES_DIR}/images
  FILES
    ${OMBRELOCK_RESOURCES_DIR}/images/ombrelock.svg
    ${OMBRELOCK_RESOURCES_DIR}/images/generalPref.svg
    ${OMBRELOCK_RESOURCES_DIR}/images/keyn.svg
    ${OMBRELOCK_RESOURCES_DIR}/images/softwareUpdate.svg)

# The build's identification shown in the About window: a build number given at configure time, else the
# description of the source tree's commit, else none.
set(OMBRELOCK_BUILD_NUMBER "" CACHE STRING "Build number shown in the About window (empty: from git)")
set(OMBRELOCK_BUILD_STRING "${OMBRELOCK_BUILD_NUMBER}")
if(OMBRELOCK_BUILD_STRING STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE OMBRELOCK_BUILD_STRING OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
endif()
# Only the About window's file is rebuilt when the build string changes (git describe gives a new one after
# every commit, and another when the tree is edited).
if(OMBRELOCK_BUILD_STRING STREQUAL "")
  ombrelock_settings_source(${CMAKE_CURRENT_LIST_DIR}/ZVAboutBox.cpp)
else()
  ombrelock_settings_source(${CMAKE_CURRENT_LIST_DIR}/ZVAboutBox.cpp TEXT OMBRELOCK_BUILD_STRING)
endif()

# The user guide, rendered from its Markdown source beside the executable (where a build tree finds it).
include(${PROJECT_SOURCE_DIR}/tools/tools.cmake)
set(OMBRELOCK_USER_GUIDE "${CMAKE_CURRENT_BINARY_DIR}/Ombrelock User Guide.pdf")
add_custom_command(OUTPUT ${OMBRELOCK_USER_GUIDE}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:make_user_guide> ${OMBRELOCK_RESOURCES_DIR}/guide/user-guide.md ${OMBRELOCK_USER_GUIDE}
  DEPENDS make_user_guide ${OMBRELOCK_RESOURCES_DIR}/guide/user-guide.md
  COMMENT "Rendering the user guide"
  VERBATIM)
add_custom_target(ombrelock_user_guide ALL DEPENDS ${OMBRELOCK_USER_GUIDE})
# Whatever builds the application (also a build of that target alone) has its guide beside it.
add_dependencies(ombrelock_core ombrelock_user_guide)

# The desktop entry's Exec names the installed program (below). GLib reads that path without undoing the
# entry format's %% for a literal %, finds no such program and drops the entry, although desktop-file-validate
# accepts it: a prefix holding % is refused when configuring and, for `cmake --install --prefix`, before
# anything is installed.
if(CMAKE_INSTALL_PREFIX MATCHES "%")
  message(FATAL_ERROR "The install prefix \"${CMAKE_INSTALL_PREFIX}\" holds a %, which desktops do not accept in "
                      "the path of a program: its file types would have no application. Choose a prefix without %.")
endif()
install(CODE [[
  if(CMAKE_INSTALL_PREFIX MATCHES "%")
    message(FATAL_ERROR "The install prefix \"${CMAKE_INSTALL_PREFIX}\" holds a %, which desktops do not accept "
                        "in the path of a program: its file types would have no application. Choose a prefix "
                        "without %.")
  endif()
]])

# Installed where a Linux desktop looks: the guide in share/ombrelock (found at run time relative to the
# executable or through the data folders), the desktop entry, the file types and the icon.
install(FILES ${OMBRELOCK_USER_GUIDE} DESTINATION ${CMAKE_INSTALL_DATADIR}/ombrelock)
# The desktop entry names the installed program by its absolute path, written when installing (the prefix
# is known only then: `cmake --install --prefix` may change it). A desktop drops an entry whose program is
# not on PATH, so a bare name would leave the file types without an application in any prefix outside PATH.
# Under DESTDIR the path is the final one, without the staging folder.
install(CODE "set(OMBRELOCK_DESKTOP_SOURCE \"${OMBRELOCK_RESOURCES_DIR}/desktop/ombrelock.desktop\")
  set(OMBRELOCK_DESKTOP_DIR \"${CMAKE_INSTALL_DATADIR}/applications\")")
install(CODE [[
  # The program's place as src/CMakeLists.txt installs it.
  set(program "${CMAKE_INSTALL_PREFIX}/bin/ombrelock")
  # One argument of Exec: quoted when it holds a reserved character, with ", `, $ and \ escaped inside the
  # quotes; then the value's own escape of \, and %% for a literal %.
  set(argument "${program}")
  if(argument MATCHES "[] \t\n\"'\\><~|&;$*?#()`[]")
    string(REPLACE "\\" "\\\\" argument "${argument}")
    string(REPLACE "\"" "\\\"" argument "${argument}")
    string(REPLACE "`" "\\`" argument "${argument}")
    string(REPLACE "$" "\\$" argument "${argument}")
    set(argument "\"${argument}\"")
  endif()
  string(REPLACE "\\" "\\\\" argument "${argument}")
  string(REPLACE "%" "%%" argument "${argument}")
  file(READ "${OMBRELOCK_DESKTOP_SOURCE}" entry)
  string(REPLACE "\nExec=ombrelock " "\nExec=${argument} " entry "${entry}")
  set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${OMBRELOCK_DESKTOP_DIR}")
  message(STATUS "Installing: ${destination}/ombrelock.desktop")
  file(MAKE_DIRECTORY "${destination}")
  file(WRITE "${destination}/ombrelock.desktop" "${entry}")
  # Listed in install_manifest.txt like the files that install(FILES) copies.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}/ombrelock.desktop")
]])
install(FILES ${OMBRELOCK_RESOURCES_DIR}/desktop/ombrelock-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME ombrelock.xml)
install(FILES ${OMBRELOCK_RESOURCES_DIR}/images/ombrelock.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Documents show the application's icon in the file manager (the icon named after their type).
install(FILES ${OMBRELOCK_RESOURCES_DIR}/images/ombrelock.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/mimetypes RENAME application-x-ombrelock.svg)

# A desktop learns of new file types and applications from its caches. Refreshed after installing into a
# prefix directly; a staged install (DESTDIR, as packages are built) leaves that to the package's triggers.
install(CODE "set(OMBRELOCK_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    find_program(OMBRELOCK_UPDATE_MIME update-mime-database)
    find_program(OMBRELOCK_UPDATE_DESKTOP update-desktop-database)
    if(OMBRELOCK_UPDATE_MIME)
      execute_process(COMMAND ${OMBRELOCK_UPDATE_MIME} "${CMAKE_INSTALL_PREFIX}/${OMBRELOCK_DATADIR}/mime")
    endif()
    if(OMBRELOCK_UPDATE_DESKTOP)
      execute_process(COMMAND ${OMBRELOCK_UPDATE_DESKTOP} "${CMAKE_INSTALL_PREFIX}/${OMBRELOCK_DATADIR}/applications")
    endif()
  endif()
]])
