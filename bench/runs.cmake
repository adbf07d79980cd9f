ombrelock_add_bench(bench_runs bench_runs.cpp)
