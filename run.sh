#!/usr/bin/env bash
# Sets up, builds and starts ZELK Lite.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    # No display: run the window in a virtual one.
    exec xvfb-run -a "$build/app/zelk-lite" "$@"
fi
exec "$build/app/zelk-lite" "$@"
