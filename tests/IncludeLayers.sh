#!/usr/bin/env bash
# Includes point one way: a folder includes only folders below it, so no two folders
# include each other and a newcomer can read the tree from the bottom up.
#   controls/                     the control texts, text rules, the priority-lending mutex
#   platform/ ui/                 the platform's interfaces and devices; the window toolkit
#                                 the dialogs are built with
#   serial/ sequence/             the line links; the action list, file, runner, pedal
#   devices/* masks/              the instrument drivers; the mask store and editor
#   hub/ projector/               the bench side: links, drivers, runner on the bench thread;
#                                 the projector's window, frames and dialog
#   app/                          the application and its main window
# tools/, tests/, bench/ and fuzz/ stand outside and may include any of them.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

rank() {
    case "$1" in
        controls) echo 0 ;;
        platform | ui) echo 1 ;;
        serial | sequence) echo 2 ;;
        devices/* | masks) echo 3 ;;
        hub | projector) echo 4 ;;
        app) echo 5 ;;
        *) echo "" ;;
    esac
}

folder_of() {
    case "$1" in
        devices/*) echo "$1" | cut -d/ -f1-2 ;;
        *) echo "${1%%/*}" ;;
    esac
}

faults=0
while IFS= read -r -d '' file; do
    from=$(folder_of "${file#./}")
    from_rank=$(rank "$from")
    [ -n "$from_rank" ] || continue
    while IFS= read -r target; do
        to=$(folder_of "$target")
        [ "$to" = "$from" ] && continue
        to_rank=$(rank "$to")
        if [ -z "$to_rank" ] || [ "$to_rank" -ge "$from_rank" ]; then
            echo "${file#./}: includes $target, which is not below $from/"
            faults=$((faults + 1))
        fi
    done < <(sed -n 's/^#include "\([a-z]*\/[^"]*\)".*/\1/p' "$file")
done < <(find . -path ./build\* -prune -o \( -name '*.h' -o -name '*.cpp' \) -print0)

if [ "$faults" -ne 0 ]; then
    echo "$faults include(s) point up or sideways"
    exit 1
fi
echo "every include points down"
