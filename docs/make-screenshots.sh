#!/usr/bin/env bash
# Makes the pictures of the operator's guide and the README with zelk-screenshot, the
# real window rendered offscreen, against zelk-sim:
#   docs/make-screenshots.sh [--out DIR] [BUILD_DIR]   (default docs, build; build it first)
# --out renders elsewhere, as docs/check-screenshots.sh does, leaving docs/ as committed.
set -euo pipefail
docs=
if [ "${1:-}" = --out ]; then
    [ -n "${2:-}" ] || { echo "usage: $0 [--out DIR] [BUILD_DIR]" >&2; exit 2; }
    mkdir -p "$2"
    docs="$(cd "$2" && pwd)"
    shift 2
fi
cd "$(dirname "$0")/.."
docs="${docs:-$PWD/docs}"
build="${1:-build}"
shot="$build/tools/zelk-screenshot"
work="$(mktemp -d)"
trap 'kill "$sim" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/tools/sim/zelk-sim" --lc8 "$work/lamp" --pressure "$work/pressure" \
    --log "$work/sim.log" --warm-up-ms 500 &
sim=$!
for _ in $(seq 100); do
    [ -L "$work/lamp" ] && [ -L "$work/pressure" ] && break
    sleep 0.05
done
export ZELK_DAQ_SIM=1 ZELK_LPT1=/nonexistent/parport0 XDG_CONFIG_HOME="$work/config"
on_sim=(env ZELK_COM4="$work/lamp" ZELK_COM3="$work/pressure")

# A sequence of every kind of row; the mask file is named by its full path, with \ for /.
cp docs/examples/ring.bmp "$work/ring.bmp"
printf 'ZELK LITE\r\nMASK/%s/500/O\r\nUV/ON/200/O\r\nVALVE/[10000001][00000000][00000000][00000000]/300/O\r\nPRESS/2.5/400/O\r\nUV/OFF/100/O\r\nVALVE/all off/100/X\r\n' \
    "${work//\//\\}\\ring.bmp" > "$work/demo.log"

# Pixels of the page: a dialog unit is 2 px across and 15/8 px down.
uv=640,5,352,240
valves=640,245,352,235
pressure=640,480,352,125
list=0,0,644,610
masks=0,600,998,220
script=0,805,998,216

"${on_sim[@]}" "$shot" --settle 2500 "$docs/window.png"
"${on_sim[@]}" "$shot" --settle 2500 --crop "$uv" "$docs/uv-panel.png"
"${on_sim[@]}" "$shot" --settle 1500 --click 1019 --click 1030 --crop "$valves" "$docs/valve-panel.png"
# The simulated controller nears a new setpoint with a time constant of 0.8 s; after 6 s
# its reading is the setpoint to the hundredth, however late STATUS runs on a busy machine.
"${on_sim[@]}" "$shot" --settle 2500 --set 1068=2.5 --click 1069 --wait 6000 --click 1063 --crop "$pressure" \
    "$docs/pressure-panel.png"
"${on_sim[@]}" "$shot" --settle 1000 --load "$work/demo.log" --crop "$list" "$docs/sequence.png"
"${on_sim[@]}" "$shot" --settle 1000 --load "$work/demo.log" --set 1118=2 --click 1116 \
    --wait 850 --crop "$list" "$docs/running.png"
"${on_sim[@]}" "$shot" --settle 500 --load "$work/demo.log" --row 0 --click 1122 --crop "$masks" \
    "$docs/mask-editing.png"
"${on_sim[@]}" "$shot" --settle 500 --crop "$script" "$docs/action-script.png"
# Without the simulator both links fail at start.
env ZELK_COM1= ZELK_COM2= ZELK_COM3= ZELK_COM4= ZELK_COM5= ZELK_COM6= ZELK_COM7= ZELK_COM8= \
    ZELK_COM9= ZELK_COM10= "$shot" --settle 500 --crop "$uv" "$docs/com-fail.png"
"$shot" --dialog ports "$docs/port-settings.png"
# The demo list's plan over two cycles, as zelk-runview draws it for a report.
QT_QPA_PLATFORM=offscreen "$build/view/zelk-runview" "$work/demo.log" --cycles 2 --size 1000x330 \
    --png "$docs/timeline.png"
"$shot" --dialog valves "$docs/valve-setting.png"
