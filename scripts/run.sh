#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it. Arguments are passed on (documents to open).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELOCK_BUILD_TESTS=OFF -DOMBRELOCK_BUILD_BENCH=OFF
cmake --build build --target ombrelock -j"$(nproc)"
exec build/src/ombrelock "$@"
