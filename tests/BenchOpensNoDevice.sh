#!/usr/bin/env bash
# A benchmark, run briefly, opens no device of the machine: no serial port (/dev/tty*
# other than the process's own terminal, /dev/tty), no parallel port, no DAQ card. Its
# instruments are zelk-sim's pseudo-terminals (/dev/pts/*), the simulated card, or nothing.
# Every open of the benchmark and of the programs it starts is traced, an open that
# failed too: trying the bench PC's COM1 is the fault, whether or not a port is there.
#   tests/BenchOpensNoDevice.sh [--opens-only] BENCHMARK [ARGUMENTS...]
# --opens-only: the benchmark's own verdict is not this check's (its goals are judged by
# the benchmark's own runs); otherwise it must end with status 0.
set -euo pipefail
judge_status=1
if [ "${1:-}" = "--opens-only" ]; then
    judge_status=0
    shift
fi
if ! command -v strace >/dev/null; then
    echo "strace is missing: ./setup.sh --test installs it" >&2
    exit 1
fi
name=$(basename "$1")
trace=$(mktemp)
output=$(mktemp)
trap 'rm -f "$trace" "$output"' EXIT

# LeakSanitizer cannot stop the threads of a traced process; the sanitizer build's other
# tests look for leaks, this one only at opens.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
status=0
QT_QPA_PLATFORM=offscreen strace -f -qq --seccomp-bpf -e trace='/^open(at2?)?$' -e signal=none \
    -o "$trace" "$@" >"$output" 2>&1 || status=$?
if [ "$judge_status" = 1 ] && [ "$status" -ne 0 ]; then
    cat "$output"
    echo "$name ended with status $status"
    exit 1
fi
if grep -E '"/dev/(tty[^"]+|parport[^"]*|comedi[^"]*)"' "$trace"; then
    echo "$name opened a device of the machine (above)"
    exit 1
fi
if ! grep -q . "$trace"; then
    echo "$name: strace traced no open at all; the check saw nothing"
    exit 1
fi
echo "$name: $(grep -c . "$trace") opens, none of a device of the machine"
