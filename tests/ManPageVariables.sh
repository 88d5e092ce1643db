#!/usr/bin/env bash
# Every ZELK_* variable the programs read is in zelk-lite's man page, and every one the
# guard reads in the guard's too: a variable added without a word there is one an operator
# never finds. The names come from the source's own reads of the environment
# (qEnvironmentVariable, qgetenv, getenv, qputenv and their kin): a name written at the
# call, held in a constant such as CDaqOutput::kSimVariable, or handed down to the function
# that reads it. A name built from a prefix ("ZELK_COM" and a number) counts by its prefix.
# A read whose name comes from data (bench.conf's keys) is listed below with its reason;
# any other read the check cannot follow to a name fails, so that none slips past it.
#   tests/ManPageVariables.sh SOURCE_ROOT
set -euo pipefail
exec python3 - "$1" <<'EOF'
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
# The folders of the programs themselves; tests, benchmarks and fuzz targets set variables
# for their own runs.
skip = {"tests", "bench", "fuzz", "docs", "packaging", "resources"}
# The guard's page names what the guard's own code reads.
guard_folders = ("guard", "tools/guard")
from_data = {
    ("platform/CBenchConfig.cpp", "name"):
        "bench.conf's keys, which its reader admits only as the names it knows",
}

NAME = r'"(ZELK_[A-Z0-9_]*[A-Z0-9])(?![a-z])'
READ = re.compile(r"\b(qEnvironmentVariable(?:IsSet|IsEmpty|IntValue)?|qgetenv|qputenv|"
                  r"qunsetenv|(?:secure_)?getenv|setenv|unsetenv)\s*\(")
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof"}

files = {}
for path in sorted(root.rglob("*")):
    rel = path.relative_to(root)
    if (path.suffix in (".cpp", ".h", ".c") and rel.parts[0] not in skip
            and not rel.parts[0].startswith(("build", "."))):
        files[rel.as_posix()] = path.read_text(encoding="utf-8", errors="replace")


def arguments(text, start):
    """The top-level arguments of the call whose '(' is at start."""
    args, depth, quoted, current = [], 0, False, ""
    for i in range(start + 1, len(text)):
        c = text[i]
        if quoted:
            quoted = c != '"' or text[i - 1] == "\\"
        elif c == '"':
            quoted = True
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return args + [current.strip()]
            depth -= 1
        elif c == "," and depth == 0:
            args.append(current.strip())
            current = ""
            continue
        current += c
    return args


def definitions(text, ident):
    """The ZELK_ names in the initialisers of every definition of ident in text."""
    found = set()
    pattern = r"[\w:<>]+[\s*&]+" + re.escape(ident) + r"\s*(?:=|\{)([^;]*)"
    for match in re.finditer(pattern, text):
        found |= set(re.findall(NAME, match.group(1)))
    return found


def enclosing_parameter(text, at, ident):
    """(function, index) when ident is a parameter of the function around position at."""
    header = re.compile(r"(\w+)\s*\(([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*)\)\s*"
                        r"(?:const\s*)?(?:noexcept\s*)?(?:->[^{;]*)?\{")
    last = None
    for match in header.finditer(text, 0, at):
        if match.group(1) not in KEYWORDS:
            last = match
    if last is None:
        return None
    params = arguments(text, last.start(2) - 1)
    for index, param in enumerate(params):
        if re.search(r"\b" + re.escape(ident) + r"\s*(?:=.*)?$", param):
            return last.group(1), index
    return None


def names_of(argument, rel, at, seen):
    """The ZELK_ names an argument of a read can hold; None when it cannot be told."""
    literal = set(re.findall(NAME, argument))
    if literal or '"' in argument:
        return literal
    ident = re.match(r"\s*(?:[\w]+::)*(\w+)", argument)
    if ident is None:
        return None
    ident = ident.group(1)
    if (rel, ident) in seen:
        return set()
    seen = seen | {(rel, ident)}
    found = definitions(files[rel], ident)
    if found:
        return found
    param = enclosing_parameter(files[rel], at, ident)
    if param is not None:
        function, index = param
        found, resolved = set(), False
        for other, text in files.items():
            for call in re.finditer(r"\b" + function + r"\s*\(", text):
                args = arguments(text, call.end() - 1)
                if index >= len(args) or re.fullmatch(r"(?:const\s+)?[\w:<>]+[\s*&]+\w+(\s*=.*)?",
                                                      args[index]):
                    continue  # a declaration, not a call
                names = names_of(args[index], other, call.start(), seen)
                if names is not None:
                    found |= names
                    resolved = True
        if resolved:
            return found
    found = set()
    for text in files.values():
        found |= definitions(text, ident)
    return found or None


read_by = {"all": set(), "guard": set()}
failed = False
for rel, text in files.items():
    for read in READ.finditer(text):
        args = arguments(text, read.end() - 1)
        if not args:
            continue
        names = names_of(args[0], rel, read.start(), frozenset())
        if names is None:
            ident = re.match(r"\s*(?:\w+::)*(\w+)", args[0])
            if ident and (rel, ident.group(1)) in from_data:
                continue
            line = text.count("\n", 0, read.start()) + 1
            print(f"{rel}:{line}: cannot tell which variable {args[0]!r} names",
                  file=sys.stderr)
            failed = True
            continue
        read_by["all"] |= names
        if rel.startswith(tuple(f + "/" for f in guard_folders)):
            read_by["guard"] |= names

pages = {"all": "packaging/zelk-lite.1", "guard": "packaging/zelk-guard.1"}
for who, page in pages.items():
    text = (root / page).read_text(encoding="utf-8")
    for name in sorted(read_by[who]):
        if name not in text:
            print(f"{page} does not name {name}", file=sys.stderr)
            failed = True
print("variables read:", " ".join(sorted(read_by["all"])))
sys.exit(1 if failed else 0)
EOF
