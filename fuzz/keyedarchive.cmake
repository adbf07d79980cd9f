# The readers are compiled into the fuzzer itself so that they carry coverage instrumentation (the core
# library is built without it); the linker then takes these objects and not the library's copies.
ombrelock_add_fuzzer(fuzz_keyedarchive ${CMAKE_CURRENT_LIST_DIR}/fuzz_keyedarchive.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/PropertyList.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/PropertyListXml.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/PropertyListBinary.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/KeyedArchive.cpp)

set(_karchive_corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus_keyedarchive)
file(MAKE_DIRECTORY ${_karchive_corpus})
if(DEFINED OMBRELOCK_SHARED_FIXTURES)
  set(_karchive_seeds ${OMBRELOCK_SHARED_FIXTURES}/keyed-archives)
else()
  set(_karchive_seeds ${PROJECT_SOURCE_DIR}/../shared/fixtures/keyed-archives)
endif()
set(_karchive_dirs ${_karchive_corpus})
if(EXISTS ${_karchive_seeds})
  list(APPEND _karchive_dirs ${_karchive_seeds})
endif()
# New inputs go to the first folder (in the build tree); the fixtures are only read.
add_test(NAME fuzz_keyedarchive
         COMMAND fuzz_keyedarchive -max_total_time=60 -rss_limit_mb=2048 -timeout=10 ${_karchive_dirs})
set_tests_properties(fuzz_keyedarchive PROPERTIES TIMEOUT 300
                     ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
