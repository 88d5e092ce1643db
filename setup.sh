#!/usr/bin/env bash
# Installs the Debian packages that building and running ZELK Lite need: the compiler,
# Qt, comedilib, giflib, libxcb, OpenSSL (a sequence file's SHA-256, and with gRPC,
# protobuf and Avahi the remote control), the fonts the window is drawn with (Liberation
# Sans for its designed size, Nanum for the Korean messages) and Xvfb for a start without
# a display.
#   ./setup.sh          what ./run.sh needs
#   ./setup.sh --test   also the test tools: GoogleTest, clang for fuzzing, python3 for
#                       the include check, strace for the check that no benchmark opens a
#                       device of the machine, libSM for the tests' session manager, openbox
#                       for the window's fit under a real window manager, what building
#                       and checking the Debian package takes, Python's gRPC and
#                       protobuf for the remote client's tests, and jq for the README's
#                       examples of reading the run record
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(cmake ninja-build g++ qt6-base-dev qt6-serialport-dev libqt6svg6-dev libgif-dev libcomedi-dev zlib1g-dev
          libxcb1-dev libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
          libavahi-client-dev libssl-dev fonts-liberation fonts-nanum xvfb xauth)
case "${1:-}" in
    "") ;;
    --test) packages+=(libgtest-dev clang python3 strace dpkg-dev file appstream desktop-file-utils
                       lintian libsm-dev openbox python3-grpcio python3-protobuf jq) ;;
    *) echo "setup.sh: unknown option $1 (--test installs the test tools too)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
