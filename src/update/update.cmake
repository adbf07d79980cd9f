# Update checker.

# The four update-list addresses, tried in this order: the packager's settings. Each names the list file
# "/mac/ombrelock.plist" on one mirror host, https (or http for a mirror that has only that). A build that
# names none checks nothing: no check at start-up, no invitation, and "Software Update…" says that this
# build has no update address. Unused places stay empty.
set(OMBRELOCK_UPDATE_URL1 "" CACHE STRING "First address of the update list (empty: none)")
set(OMBRELOCK_UPDATE_URL2 "" CACHE STRING "Second address of the update list (empty: none)")
set(OMBRELOCK_UPDATE_URL3 "" CACHE STRING "Third address of the update list (empty: none)")
set(OMBRELOCK_UPDATE_URL4 "" CACHE STRING "Fourth and last address of the update list (empty: none)")

# The checker opens only http and https addresses that name a host: any other address given here is refused
# now, rather than left out in silence by a build that would then say it has no update address.
foreach(place 1 2 3 4)
  set(address "${OMBRELOCK_UPDATE_URL${place}}")
  if(NOT address STREQUAL "" AND (NOT address MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://[^/?#]+" OR address MATCHES "[ \t\r\n\"\\]"))
    message(FATAL_ERROR "OMBRELOCK_UPDATE_URL${place} is \"${address}\": an update-list address must be an "
                        "http:// or https:// address with a host name, such as "
                        "https://mirror1.example.com/mac/ombrelock.plist (or empty).")
  endif()
endforeach()

# Only the one file that reads them is rebuilt when an address changes.
ombrelock_settings_source(${CMAKE_CURRENT_LIST_DIR}/ZVPhoneHome.cpp
  TEXT OMBRELOCK_UPDATE_URL1 OMBRELOCK_UPDATE_URL2 OMBRELOCK_UPDATE_URL3 OMBRELOCK_UPDATE_URL4)

target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZVPhoneHome.h)
