target_sources(ombrelock_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MacRoman.h
  ${CMAKE_CURRENT_LIST_DIR}/MacRoman.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpenSslProviders.h
  ${CMAKE_CURRENT_LIST_DIR}/OpenSslProviders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CipherStream.h
  ${CMAKE_CURRENT_LIST_DIR}/CipherStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecretBytes.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVCrypto.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVCrypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVCommonCrypto.h
  ${CMAKE_CURRENT_LIST_DIR}/ZVCommonCrypto.cpp)
