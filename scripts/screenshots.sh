#!/bin/bash
# Makes the pictures of the document window for the README: docs/screenshots/window-encrypt.png (the
# encryption side) and docs/screenshots/window-decrypt.png (the decryption side). It builds the application,
# writes a sample document with entries on both sides into a temporary folder, opens it in the application
# on a virtual X server (Xvfb, with openbox as window manager) and photographs the window.
#
# Usage: scripts/screenshots.sh [build folder]   (needs xvfb-run, openbox, xdotool and ImageMagick)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
OUT=$ROOT/docs/screenshots

if [ "${OMBRELOCK_SCREENSHOT_INSIDE:-}" != 1 ]; then
    # The sample document's writer is a test program: the tests are configured whatever the cache says.
    cmake -S "$ROOT" -B "$BUILD" -DOMBRELOCK_BUILD_TESTS=ON -DBUILD_TESTING=ON >/dev/null
    cmake --build "$BUILD" -j4 --target ombrelock window_sample_document
    WORK=$(mktemp -d)
    trap 'rm -rf "$WORK"' EXIT
    mkdir -p "$OUT"
    # Settings, data and the sample files stay in the temporary folder.
    export XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache
    export XDG_RUNTIME_DIR=$WORK/runtime
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    DOCUMENT=$(QT_QPA_PLATFORM=offscreen "$BUILD/tests/window_sample_document" "$WORK/files")
    OMBRELOCK_SCREENSHOT_INSIDE=1 OMBRELOCK_DOCUMENT=$DOCUMENT OMBRELOCK_BUILD=$BUILD \
        xvfb-run -a -s "-screen 0 1280x900x24" "$0"
    echo "Wrote $OUT/window-encrypt.png and $OUT/window-decrypt.png"
    exit 0
fi

# Inside the virtual X server.
openbox >/dev/null 2>&1 &
WM=$!
sleep 1
"$OMBRELOCK_BUILD/src/ombrelock" "$OMBRELOCK_DOCUMENT" >/dev/null 2>&1 &
APP=$!
cleanup() { kill "$APP" "$WM" 2>/dev/null || true; }
trap cleanup EXIT

WINDOW=$(xdotool search --sync --onlyvisible --name "Family papers" | head -n 1)
xdotool windowmove "$WINDOW" 40 40
sleep 1.5
import -frame -window "$WINDOW" "$OUT/window-encrypt.png"
xdotool windowactivate --sync "$WINDOW" key ctrl+2
sleep 1
import -frame -window "$WINDOW" "$OUT/window-decrypt.png"
