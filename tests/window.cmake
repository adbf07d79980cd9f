ombrelock_add_test(test_window test_window.cpp runs_support.h)

# Not a test: writes the sample document that scripts/screenshots.sh opens.
add_executable(window_sample_document window_sample_document.cpp)
target_link_libraries(window_sample_document PRIVATE ombrelock_core Qt6::Test)
ombrelock_warnings(window_sample_document)
