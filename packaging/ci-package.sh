#!/usr/bin/env bash
# CI: builds the Debian package from a built tree, checks it with lintian, checks its
# dependencies and files, unpacks it into a scratch root, and runs the unpacked program's
# --check against the unpacked simulator, without a display.
#   packaging/ci-package.sh BUILD_DIR
set -euo pipefail
build="$1"
root="$(mktemp -d)"
trap 'kill "${sim:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$root"' EXIT

(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls -t "$build"/zelk-lite_*.deb | head -n 1)"
echo "package: $deb"

# lintian: an error, a warning or a hardening hint fails, unless lintian-allowed.txt lets
# its tag pass with a reason. Its own exit status is kept apart, so that a lintian that
# could not read the package fails too.
allowed_file="$(dirname "$0")/lintian-allowed.txt"
conditions=" always "
if ! grep -q '^ZELK_MAINTAINER:STRING=.' "$build/CMakeCache.txt"; then
    echo "lintian: the build names no maintainer (ZELK_MAINTAINER), so the package names its builder"
    conditions=" always no-maintainer "
fi
allowed=" "
while read -r tag when reason; do
    case "$tag" in ''|'#'*) continue ;; esac
    case "$when" in always|no-maintainer) ;; *)
        echo "ci-package: $allowed_file: $tag: \"$when\" is neither always nor no-maintainer" >&2
        exit 1 ;;
    esac
    [ -n "$reason" ] || { echo "ci-package: $allowed_file: $tag has no reason" >&2; exit 1; }
    case "$conditions" in *" $when "*) allowed+="$tag " ;; esac
done < "$allowed_file"
lintian --display-info --pedantic --fail-on none "$deb" > "$root/lintian.txt" \
        2> "$root/lintian.err" ||
    { cat "$root/lintian.txt" "$root/lintian.err"; echo "ci-package: lintian did not run through" >&2
      exit 1; }
cat "$root/lintian.txt"
failed=0
while read -r level _ tag _; do
    case "$level $tag" in "E: "*|"W: "*|"I: hardening-"*) ;; *) continue ;; esac
    case "$allowed" in *" $tag "*) continue ;; esac
    echo "ci-package: lintian: $tag is not in $allowed_file" >&2
    failed=1
done < "$root/lintian.txt"
[ "$failed" -eq 0 ] || exit 1

# Every dependency is a package a machine set up by setup.sh has.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for dep in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/|.*//' | tr -d ' '); do
    dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q 'install ok installed' ||
        { echo "ci-package: dependency $dep is not installed here" >&2; exit 1; }
done
case "$depends" in *libqt6widgets6*) ;; *) echo "ci-package: no Qt dependency found" >&2; exit 1 ;; esac

dpkg-deb -x "$deb" "$root"
for f in usr/bin/zelk-lite usr/bin/zelk-guard usr/bin/zelk-sim usr/bin/zelk-runview \
         usr/share/applications/org.zelk.ZelkLite.desktop \
         usr/share/applications/org.zelk.ZelkLite.RunView.desktop \
         usr/share/metainfo/org.zelk.ZelkLite.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/org.zelk.ZelkLite.svg \
         usr/share/icons/hicolor/48x48/apps/org.zelk.ZelkLite.png \
         usr/share/man/man1/zelk-lite.1.gz usr/share/man/man1/zelk-guard.1.gz \
         usr/share/man/man1/zelk-sim.1.gz usr/share/man/man1/zelk-runview.1.gz \
         usr/share/doc/zelk-lite/copyright \
         usr/share/doc/zelk-lite/changelog.Debian.gz \
         usr/share/doc/zelk-lite/user-guide.md usr/share/doc/zelk-lite/examples/bench.conf; do
    [ -e "$root/$f" ] || { echo "ci-package: $f is not in the package" >&2; exit 1; }
done
# The simulator's log escapes as its page shows them, one backslash each: roff doubles a
# backslash written plainly.
MANWIDTH=200 man -l "$root/usr/share/man/man1/zelk-sim.1.gz" 2>/dev/null |
    grep -qF '(\r \n \t \\ \xNN)' ||
    { echo "ci-package: zelk-sim(1) does not show its log's escapes as written" >&2; exit 1; }
desktop-file-validate "$root/usr/share/applications/org.zelk.ZelkLite.desktop"
desktop-file-validate "$root/usr/share/applications/org.zelk.ZelkLite.RunView.desktop"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/org.zelk.ZelkLite.metainfo.xml"

# The installed programs: the simulator's instruments as COM4 and COM3, the card simulated.
"$root/usr/bin/zelk-sim" --lc8 "$root/lamp" --pressure "$root/pressure" --log "$root/sim.log" &
sim=$!
for _ in $(seq 100); do
    [ -L "$root/lamp" ] && [ -L "$root/pressure" ] && break
    sleep 0.05
done
status=0
# Every other port hidden and no foot switch: the check opens no device of this machine,
# and a bench wired this way is ready.
hidden=()
for n in 1 2 5 6 7 8 9 10; do hidden+=("ZELK_COM$n="); done
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$root/config" \
    XDG_STATE_HOME="$root/state" "${hidden[@]}" ZELK_LPT1= \
    ZELK_COM4="$root/lamp" ZELK_COM3="$root/pressure" ZELK_DAQ_SIM=1 \
    "$root/usr/bin/zelk-lite" --check > "$root/check.txt" || status=$?
cat "$root/check.txt"
[ "$status" -eq 0 ] || { echo "ci-package: --check ended with $status" >&2; exit 1; }
grep -qE '^  COM4 +lamp .*present, open to you' "$root/check.txt"
grep -qE '^  COM3 +pressure controller .*present, open to you' "$root/check.txt"
grep -qE '^  Dev1 +valves +simulated' "$root/check.txt"
grep -qE "^  $root/usr/bin/zelk-guard: present, executable" "$root/check.txt"
# The timeline viewer starts without a display and finds its Qt SVG library.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$root/usr/bin/zelk-runview" --version |
    grep -q '^zelk-runview ' || { echo "ci-package: zelk-runview does not start" >&2; exit 1; }
echo "ci-package: the package installs and its program checks the bench"
