# Interface support: support utility, build-time link settings, value transformers.

# Addresses fixed when the application is built. The defaults are neutral placeholders.
set(OMBRELOCK_SUPPORT_MAIL "mailto:support@example.org" CACHE STRING
    "mailto: address of the support mailbox (the support mail's subject is appended)")
set(OMBRELOCK_MAKER_SITE "https://www.example.org/" CACHE STRING "Home page of the maker's web site")
set(OMBRELOCK_MAKER_SUPPORT_PAGE "https://www.example.org/support/" CACHE STRING
    "Support page of the maker's web site")
set(OMBRELOCK_PRODUCT_PAGE "https://www.example.net/osx/ombrelock" CACHE STRING
    "The product's page on the brand's web site")
set(OMBRELOCK_SOCIAL_PAGE "https://social.example.com/ombrelock" CACHE STRING
    "The brand's page on a social-media site")
set(OMBRELOCK_STORE_LISTING "" CACHE STRING "Store listing address (empty: nothing opens)")

math(EXPR OMBRELOCK_RELEASE_NUMBER
     "${PROJECT_VERSION_MAJOR} * 10000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")

# Only the one file that reads them is rebuilt when an address changes.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/AppSettings.cpp PROPERTIES COMPILE_DEFINITIONS
  "OMBRELOCK_RELEASE_NUMBER=${OMBRELOCK_RELEASE_NUMBER};OMBRELOCK_SUPPORT_MAIL=\"${OMBRELOCK_SUPPORT_MAIL}\";OMBRELOCK_MAKER_SITE=\"${OMBRELOCK_MAKER_SITE}\";OMBRELOCK_MAKER_SUPPORT_PAGE=\"${OMBRELOCK_MAKER_SUPPORT_PAGE}\";OMBRELOCK_PRODUCT_PAGE=\"${OMBRELOCK_PRODUCT_PAGE}\";OMBRELOCK_SOCIAL_PAGE=\"${OMBRELOCK_SOCIAL_PAGE}\";OMBRELOCK_STORE_LISTING=\"${OMBRELOCK_STORE_LISTING}\"")

target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AppSettings.h
  ${CMAKE_CURRENT_LIST_DIR}/AppSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVAppSupportUtility.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVAppSupportUtility.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValueTransformer.h
  ${CMAKE_CURRENT_LIST_DIR}/ValueTransformer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValueTransformers.h
  ${CMAKE_CURRENT_LIST_DIR}/ValueTransformers.cpp)
