#!/usr/bin/env bash
# Sets up (with the test tools), builds and runs every test, offscreen.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh --test
build="${BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_TESTS=ON ${ZELK_CMAKE_ARGS:-}
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
