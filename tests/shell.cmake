ombrelock_add_test(test_shell_delegate test_shell_delegate.cpp shell_support.h)
ombrelock_add_test(test_shell_windows test_shell_windows.cpp shell_support.h)
# Installs the build into a temporary prefix and checks it as a desktop would.
ombrelock_add_test(test_shell_desktop test_shell_desktop.cpp)
target_compile_definitions(test_shell_desktop PRIVATE
  OMBRELOCK_BUILD_DIR="${CMAKE_BINARY_DIR}" OMBRELOCK_CMAKE_COMMAND="${CMAKE_COMMAND}"
  OMBRELOCK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The installed program and guide must exist before the test installs them.
add_dependencies(test_shell_desktop ombrelock ombrelock_user_guide)
