#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer (clang), which also runs the fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

# Every option is named: build/ is shared with scripts/run.sh, and a value left out would come from the cache.
# A build in which no test is found fails.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELOCK_BUILD_TESTS=ON -DBUILD_TESTING=ON \
  -DOMBRELOCK_BUILD_BENCH=ON -DOMBRELOCK_SANITIZE=OFF -DOMBRELOCK_FUZZ=OFF
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"

CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DOMBRELOCK_BUILD_TESTS=ON \
  -DBUILD_TESTING=ON -DOMBRELOCK_BUILD_BENCH=OFF -DOMBRELOCK_SANITIZE=ON -DOMBRELOCK_FUZZ=ON
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs"
