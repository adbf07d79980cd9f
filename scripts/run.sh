#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it. Arguments are passed on (documents to open)
# and are taken from the folder the script is started in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
# build/ is also the normal build of scripts/test.sh: both name every option with the same value, so that
# neither inherits the other's choice from the cache (the tests are configured here too, not built).
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELOCK_BUILD_TESTS=ON -DBUILD_TESTING=ON \
  -DOMBRELOCK_BUILD_BENCH=ON -DOMBRELOCK_SANITIZE=OFF -DOMBRELOCK_FUZZ=OFF
cmake --build "$root/build" --target ombrelock -j"$(nproc)"
exec "$root/build/src/ombrelock" "$@"
