#!/usr/bin/env bash
# Sets up, builds and starts ZELK Lite, on the simulated bench unless --bench is given.
#   ./run.sh                 LC8 lamp and pressure controller simulated by zelk-sim
#   ./run.sh --lamp xcite    the XCITE lamp instead (or ZELK_SIM_LAMP=xcite)
#   ./run.sh --bench         the real bench: no simulator, the environment as it is
set -euo pipefail
cd "$(dirname "$0")"

lamp="${ZELK_SIM_LAMP:-lc8}"
simulate=1
while [ $# -gt 0 ]; do
    case "$1" in
        --lamp)
            if [ $# -lt 2 ] || [ -z "$2" ] || [ "${2#-}" != "$2" ]; then
                echo "run.sh: --lamp needs the lamp's command set: --lamp lc8 or --lamp xcite" >&2
                exit 2
            fi
            lamp="$2"; shift 2 ;;
        --lamp=*) lamp="${1#--lamp=}"; shift ;;
        --bench) simulate=0; shift ;;
        -h|--help) sed -n '2,5s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
case "$lamp" in
    lc8|xcite) ;;
    *) echo "run.sh: the lamp is lc8 or xcite, not '$lamp'" >&2; exit 2 ;;
esac

./setup.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the program and the simulator: the tests are ./test.sh's.
cmake --build "$build" --target zelk-lite zelk-sim

if [ "$simulate" = 1 ]; then
    # The simulated instruments appear as symlinks in the run folder; the program opens
    # them as COM4 (lamp) and COM3 (pressure), its own defaults, and the DAQ is simulated.
    mkdir -p "$build/sim"
    run="$(cd "$build/sim" && pwd)"
    "$build/tools/sim/zelk-sim" "--$lamp" "$run/lamp" --pressure "$run/pressure" \
        --log "$run/sim.log" &
    sim=$!
    trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        [ -L "$run/lamp" ] && [ -L "$run/pressure" ] && break
        kill -0 "$sim" 2>/dev/null || { echo "run.sh: zelk-sim did not start" >&2; exit 1; }
        sleep 0.05
    done
    export ZELK_COM4="$run/lamp" ZELK_COM3="$run/pressure" ZELK_DAQ_SIM=1
    echo "Simulated bench: $lamp lamp on COM4, pressure controller on COM3; log in $run/sim.log"
    echo "zelk-sim is process $sim: 'kill -USR1 $sim' unplugs its instruments, 'kill -USR2 $sim' plugs them back."
    if [ "$lamp" = xcite ]; then
        echo "The window starts with the LC8 command set: choose \" XCITE\" in DEVICE to talk to this lamp."
    fi
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    # No display: the window runs in a virtual one, large enough to hold it whole.
    echo "No display: the window runs in a virtual display (xvfb-run), where nobody sees it. Ctrl-C stops it."
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/app/zelk-lite"
else
    echo "Close the window, or press Ctrl-C here, to stop."
    "$build/app/zelk-lite"
fi
