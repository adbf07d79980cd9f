ombrelock_add_test(test_random test_random.cpp)
