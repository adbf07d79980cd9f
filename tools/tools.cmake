# Build tools run while building. make_user_guide renders the user guide's Markdown into a PDF with Qt
# alone (QTextDocument and QPdfWriter), so the guide needs no further dependency.
add_executable(make_user_guide ${CMAKE_CURRENT_LIST_DIR}/make_user_guide.cpp)
target_link_libraries(make_user_guide PRIVATE Qt6::Gui)
ombrelock_warnings(make_user_guide)
