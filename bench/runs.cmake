ombrelock_add_bench(bench_runs bench_runs.cpp)
# The floors of bench_runs, in a plain process of their own (no GUI); bench_runs starts it from beside itself.
ombrelock_add_bench(bench_floor bench_floor.cpp)
add_dependencies(bench_runs bench_floor)
