#!/usr/bin/env bash
# The simulated bench for the tests that talk to zelk-sim over pseudo-terminals, as the
# ctest fixture zelk_sim:
#   sim-fixture.sh start ZELK-SIM RUN-FOLDER   starts every simulator below, each in a
#                                              folder of its own, and waits until each
#                                              serves its links
#   sim-fixture.sh stop RUN-FOLDER             stops them; fails unless each ends cleanly
#                                              and takes its links with it
# A folder holds the simulator's links (lamp, pressure), its log (sim.log), its error
# output (stderr), its pid and, once it has ended, its exit code (exit-code). The tests find
# the run folder in ZELK_SIM_RUN. Each simulator serves one test, so that the test meets
# the instruments as they are at power-up, and with the options it needs.
set -euo pipefail

# name, then zelk-sim's options; paths are relative to the simulator's folder.
simulators() {
    # UVControlOnSim.Lc8PanelFollowsTheLamp: a lamp that is stable as soon as it is lit.
    serve lc8-panel --lc8 lamp --warm-up-ms 0
    # UVControlOnSim.XcitePollAndReadBacks: an error line before every fifth reply.
    serve xcite-poll --xcite lamp --xcite-error-every 5
    # Simulator.ServesTheProgramsPortsAndLogsBothSides: quick replies ending in CR LF; the
    # test unplugs and plugs back both instruments.
    serve both-ports --lc8 lamp --pressure pressure --lamp-delay-ms 1 --pressure-delay-ms 1 \
        --crlf
    # press_sim_test: a controller that settles at once, so that a reply carries the
    # setpoint just sent.
    serve press-window --lc8 lamp --pressure pressure --settle-ms 1 --pressure-delay-ms 1
}

die() {
    echo "sim-fixture: $*" >&2
    exit 1
}

# Starts one simulator in the background. It is the child of a small keeper, which notes
# its exit code and, should the test run end without stopping it (killed before its
# cleanup), ends it too: zelk-sim itself goes when its parent goes.
serve() {
    local name=$1
    shift
    local dir=$run/$name
    mkdir -p "$dir"
    (
        cd "$dir"
        "$sim" "$@" --log sim.log >stderr 2>&1 &
        local pid=$!
        echo "$pid" >pid
        (
            while kill -0 "$owner" 2>/dev/null; do
                sleep 1
            done
            kill -TERM "$pid" 2>/dev/null
        ) &
        local watch=$!
        local code=0
        wait "$pid" || code=$?
        kill "$watch" 2>/dev/null || true
        echo "$code" >exit-code
    ) </dev/null >/dev/null 2>&1 &
    links[$name]="$(links_of "$@")"
}

# The paths an option list serves.
links_of() {
    local out=()
    while [ $# -gt 0 ]; do
        case "$1" in
            --lc8 | --xcite | --pressure) out+=("$2") && shift ;;
        esac
        shift
    done
    echo "${out[*]}"
}

serving() {
    local dir=$run/$1
    grep -q $'\tready\t' "$dir/sim.log" 2>/dev/null || return 1
    for link in ${links[$1]}; do
        [ -L "$dir/$link" ] || return 1
    done
}

# The simulator of a folder is running: its keeper has not noted its end, and its pid is
# still a zelk-sim (and not a process that took the number over since).
running() {
    local dir=$1
    [ -f "$dir/pid" ] && [ ! -f "$dir/exit-code" ] || return 1
    local pid
    pid=$(cat "$dir/pid")
    [ "$(basename "$(readlink "/proc/$pid/exe" 2>/dev/null)")" = zelk-sim ]
}

# Sends SIGTERM to each simulator still running and waits for each to end.
stop_all() {
    local dir
    for dir in "$run"/*/; do
        if running "$dir"; then
            kill -TERM "$(cat "$dir/pid")" 2>/dev/null || true
        fi
    done
    for dir in "$run"/*/; do
        for _ in $(seq 500); do
            if ! running "$dir"; then
                # The keeper notes the exit code right after the end.
                [ -f "$dir/exit-code" ] || [ ! -f "$dir/pid" ] || sleep 0.1
                break
            fi
            sleep 0.02
        done
    done
    return 0
}

case "${1:-}" in
    start)
        [ $# -eq 3 ] || die "usage: $0 start ZELK-SIM RUN-FOLDER"
        sim=$2
        run=$3
        # The test run, whose end the simulators do not outlive.
        owner=$PPID
        [ -x "$sim" ] || die "$sim: not a program"
        # Simulators left over from a run that was killed are stopped before their
        # folders go.
        if [ -d "$run" ]; then
            stop_all
            rm -rf "$run"
        fi
        mkdir -p "$run"
        declare -A links
        simulators
        for name in "${!links[@]}"; do
            for _ in $(seq 500); do
                serving "$name" && break
                [ -f "$run/$name/exit-code" ] && break
                sleep 0.02
            done
            if ! serving "$name"; then
                cat "$run/$name/stderr" >&2 || true
                stop_all
                die "$name: zelk-sim does not serve its links"
            fi
        done
        echo "sim-fixture: ${#links[@]} simulators in $run"
        ;;
    stop)
        [ $# -eq 2 ] || die "usage: $0 stop RUN-FOLDER"
        run=$2
        [ -d "$run" ] || die "$run: no simulators started"
        stop_all
        failed=0
        for dir in "$run"/*/; do
            name=$(basename "$dir")
            if [ ! -f "$dir/exit-code" ]; then
                echo "sim-fixture: $name did not end" >&2
                failed=1
            elif [ "$(cat "$dir/exit-code")" != 0 ]; then
                echo "sim-fixture: $name ended with $(cat "$dir/exit-code")" >&2
                cat "$dir/stderr" >&2 || true
                failed=1
            elif [ -n "$(find "$dir" -maxdepth 1 -type l)" ]; then
                echo "sim-fixture: $name left its links behind" >&2
                failed=1
            fi
        done
        [ "$failed" = 0 ] || exit 1
        echo "sim-fixture: every simulator ended cleanly"
        ;;
    *)
        die "usage: $0 start ZELK-SIM RUN-FOLDER | stop RUN-FOLDER"
        ;;
esac
