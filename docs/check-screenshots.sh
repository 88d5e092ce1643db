#!/usr/bin/env bash
# Fails when the committed pictures of the guide no longer show what the program draws:
# renders them afresh into a scratch folder and lays each over its committed one.
#   docs/check-screenshots.sh [BUILD_DIR]      (default build; build it first)
# When a change to the window is meant, make the pictures again with make-screenshots.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
fresh="$(mktemp -d)"
trap 'rm -rf "$fresh"' EXIT
docs/make-screenshots.sh --out "$fresh" "$build"
"$build/tools/zelk-compare-pictures" docs "$fresh"
