#!/usr/bin/env bash
# Every ZELK_* variable the programs read is in zelk-lite's man page, and every key
# bench.conf may hold: a variable added without a word there is one an operator never
# finds. A name built from a prefix ("ZELK_COM" and a number) counts by its prefix.
set -euo pipefail
root="$1"
cd "$root"
page=packaging/zelk-lite.1
missing=0
for name in $(grep -rhoE '"ZELK_[A-Z0-9_]+"' app controls devices hub masks platform sequence \
                  serial ui tools | tr -d '"' | sort -u); do
    if ! grep -qF "$name" "$page"; then
        echo "$page does not name $name" >&2
        missing=1
    fi
done
exit "$missing"
