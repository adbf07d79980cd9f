# The README's commands, run against stand-ins for cmake, ctest and the X server.
ombrelock_add_test(test_scripts test_scripts.cpp)
target_compile_definitions(test_scripts PRIVATE OMBRELOCK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
