# The document reader (with the keyed-archive and property-list readers under it) is compiled into the
# fuzzer for coverage, like the keyed-archive target. The rest of the document comes from the core library,
# its moc output included, so this target runs no moc of its own.
ombrelock_add_fuzzer(fuzz_mydocument ${CMAKE_CURRENT_LIST_DIR}/fuzz_mydocument.cpp
  ${PROJECT_SOURCE_DIR}/src/document/MyDocument.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/PropertyList.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/PropertyListXml.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/PropertyListBinary.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/KeyedArchive.cpp)
set_target_properties(fuzz_mydocument PROPERTIES AUTOMOC OFF)

set(_mydocument_corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus_mydocument)
file(MAKE_DIRECTORY ${_mydocument_corpus})
# The fuzzer seeds its own folder with a document of our writer; keyed archives made elsewhere add shapes.
if(DEFINED OMBRELOCK_SHARED_FIXTURES)
  set(_mydocument_seeds ${OMBRELOCK_SHARED_FIXTURES}/keyed-archives)
else()
  set(_mydocument_seeds ${PROJECT_SOURCE_DIR}/../shared/fixtures/keyed-archives)
endif()
set(_mydocument_dirs ${_mydocument_corpus})
if(EXISTS ${_mydocument_seeds})
  list(APPEND _mydocument_dirs ${_mydocument_seeds})
endif()
add_test(NAME fuzz_mydocument
         COMMAND fuzz_mydocument -max_total_time=60 -rss_limit_mb=2048 -timeout=10 ${_mydocument_dirs})
set_tests_properties(fuzz_mydocument PROPERTIES TIMEOUT 300
                     ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/config-home;ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
