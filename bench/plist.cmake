ombrelock_add_bench(bench_plist bench_plist.cpp)
# The XML form of a list is written as the tests write it.
target_include_directories(bench_plist PRIVATE "${PROJECT_SOURCE_DIR}/tests")
