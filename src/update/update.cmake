# Update checker.

# The four update-list addresses, tried in this order. Each names the list file on one mirror host; the
# defaults are neutral placeholders. https by default; a mirror that has only http may be given with http.
set(OMBRELOCK_UPDATE_URL1 "https://update1.example.org/mac/ombrelock.plist" CACHE STRING
    "First address of the update list")
set(OMBRELOCK_UPDATE_URL2 "https://update2.example.org/mac/ombrelock.plist" CACHE STRING
    "Second address of the update list")
set(OMBRELOCK_UPDATE_URL3 "https://update3.example.net/mac/ombrelock.plist" CACHE STRING
    "Third address of the update list")
set(OMBRELOCK_UPDATE_URL4 "https://update4.example.net/mac/ombrelock.plist" CACHE STRING
    "Fourth and last address of the update list")

# Only the one file that reads them is rebuilt when an address changes.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ZVPhoneHome.cpp PROPERTIES COMPILE_DEFINITIONS
  "OMBRELOCK_UPDATE_URL1=\"${OMBRELOCK_UPDATE_URL1}\";OMBRELOCK_UPDATE_URL2=\"${OMBRELOCK_UPDATE_URL2}\";OMBRELOCK_UPDATE_URL3=\"${OMBRELOCK_UPDATE_URL3}\";OMBRELOCK_UPDATE_URL4=\"${OMBRELOCK_UPDATE_URL4}\"")

target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZVPhoneHome.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVPhoneHome.cpp)
