#!/usr/bin/env bash
# ManPageVariables.sh on small trees of its own: each way a program comes to read a
# variable, with the man page silent about it, must fail and name the variable; with the
# page naming it, pass.
#   tests/ManPageVariablesCheck.sh TESTS_DIR
set -euo pipefail
check="$1/ManPageVariables.sh"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# name | file | source | what the failure names
cases=(
"literal|app/A.cpp|QString a() { return qEnvironmentVariable(\"ZELK_ONE\"); }|ZELK_ONE"
"prefix|serial/B.cpp|QByteArray b(int n) { const QByteArray v = \"ZELK_PORT\" + QByteArray::number(n); return qgetenv(v.constData()); }|ZELK_PORT"
"constant in a header|platform/C.cpp|#include \"C.h\"
bool c() { return qgetenv(C::kVariable) == \"1\"; }|ZELK_HEADER"
"handed down|platform/D.cpp|static bool Word(const char* variable, int n) { return !qEnvironmentVariable(variable).isEmpty() && n; }
bool d() { return Word(kWordVariable, 1); }
constexpr const char* kWordVariable = \"ZELK_WORD\";|ZELK_WORD"
"the guard's|tools/guard/main.cpp|int main() { return std::getenv(\"ZELK_GUARDED\") != nullptr; }|ZELK_GUARDED"
"unknown name|hub/E.cpp|QString e(const QString& key) { return qEnvironmentVariable(key.toLatin1()); }|cannot tell which variable"
)

failures=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name file _ <<<"$entry"
    source="${entry#*|*|}"
    source="${source%|*}"
    expected="${entry##*|}"
    tree="$scratch/$name"
    mkdir -p "$tree/packaging" "$tree/platform" "$tree/$(dirname "$file")"
    printf '%s\n' "$source" > "$tree/$file"
    printf 'struct C { static constexpr const char* kVariable = "ZELK_HEADER"; };\n' \
        > "$tree/platform/C.h"
    printf '.TH T 1\n' > "$tree/packaging/zelk-lite.1"
    printf '.TH G 1\n' > "$tree/packaging/zelk-guard.1"
    if out="$("$check" "$tree" 2>&1)"; then
        echo "$name: passed with a silent man page" >&2
        failures=1
    elif [[ "$out" != *"$expected"* ]]; then
        echo "$name: the failure does not name $expected: $out" >&2
        failures=1
    fi
    [ "$expected" = "cannot tell which variable" ] && continue
    # Named in the program's page only: the guard's own variable still fails.
    printf '.TH T 1\n.B %s\n' "$expected" > "$tree/packaging/zelk-lite.1"
    if [ "$file" = tools/guard/main.cpp ]; then
        "$check" "$tree" >/dev/null 2>&1 && { echo "$name: the guard's page was not read" >&2; failures=1; }
        printf '.TH G 1\n.B %s\n' "$expected" > "$tree/packaging/zelk-guard.1"
    fi
    "$check" "$tree" >/dev/null 2>&1 || { echo "$name: failed with the page naming it" >&2; failures=1; }
done
exit "$failures"
