ombrelock_add_test(test_window test_window.cpp runs_support.h)
