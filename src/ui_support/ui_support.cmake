# Interface support: support utility, build-time link settings, value transformers.

# Addresses fixed when the application is built: the packager's settings. A build names only the ones its
# packager gives (for example -DOMBRELOCK_MAKER_SITE=https://www.example.com/); an address left empty is not
# offered: its Help item is not shown and nothing opens it.
set(OMBRELOCK_SUPPORT_MAIL "" CACHE STRING
    "mailto: address of the support mailbox (the support mail's subject is appended; empty: none)")
set(OMBRELOCK_MAKER_SITE "" CACHE STRING "Home page of the maker's web site (empty: none)")
set(OMBRELOCK_MAKER_SUPPORT_PAGE "" CACHE STRING "Support page of the maker's web site (empty: none)")
set(OMBRELOCK_PRODUCT_PAGE "" CACHE STRING "The product's page on the brand's web site (empty: none)")
set(OMBRELOCK_SOCIAL_PAGE "" CACHE STRING "The brand's page on a social-media site (empty: none)")

math(EXPR OMBRELOCK_RELEASE_NUMBER
     "${PROJECT_VERSION_MAJOR} * 10000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")

# Only the one file that reads them is rebuilt when an address changes. The store listing is no setting: it
# is always empty, and nothing opens it.
ombrelock_settings_source(${CMAKE_CURRENT_LIST_DIR}/AppSettings.cpp
  NUMBER OMBRELOCK_RELEASE_NUMBER
  TEXT OMBRELOCK_SUPPORT_MAIL OMBRELOCK_MAKER_SITE OMBRELOCK_MAKER_SUPPORT_PAGE OMBRELOCK_PRODUCT_PAGE
       OMBRELOCK_SOCIAL_PAGE
  LINES "#define OMBRELOCK_STORE_LISTING \"\"")

target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AppSettings.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVAppSupportUtility.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVAppSupportUtility.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValueTransformer.h
  ${CMAKE_CURRENT_LIST_DIR}/ValueTransformer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValueTransformers.h
  ${CMAKE_CURRENT_LIST_DIR}/ValueTransformers.cpp)
