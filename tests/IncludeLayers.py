#!/usr/bin/env python3
"""Includes point one way: a folder includes only folders below it, so no two folders
include each other and a newcomer can read the tree from the bottom up.
  controls/                     the control texts, text rules, the priority-lending mutex
  platform/ ui/                 the platform's interfaces and devices; the window toolkit
                                the dialogs are built with
  serial/ sequence/ guard/      the line links; the action list, file, runner, pedal; the
                                shutter guard's client and the bytes it shares with zelk-guard
  devices/* masks/              the instrument drivers; the mask store and editor
  hub/ projector/               the bench side: links, drivers, runner on the bench thread;
                                the projector's window, frames and dialog
  remote/ view/                 the SiLA 2 server, over the hub; the timeline of a list and a run
  app/                          the application and its main window
tools/, tests/, bench/ and fuzz/ stand outside and may include any of them.

  IncludeLayers.py BUILD-FOLDER SOURCE-FOLDER

The edges are the ones the preprocessor takes, not what the source text looks like: every
translation unit in the build's compile_commands.json runs through its own compile command
with -E -H, so angle brackets, "../" paths, spaces after the '#' and macros naming the header
all count as the compiler reads them. Each header is found by its real path; headers outside
the source folder (the system's, Qt's, the moc files in the build folder) are no folder's.

A header is checked through every translation unit that includes it. The preprocessor lists
a guarded header only where it is opened first, so an include of a header that a unit had
already met shows only where the includer comes before any other header of ours; a header
that never does is read once more on its own. An include so hidden that points up always
stands behind a visible one that points up as well, which fails the check; mending that one
may bring the hidden one to light. A header no translation unit includes is not seen.
"""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

RANKS = {
    "controls": 0,
    "platform": 1,
    "ui": 1,
    "serial": 2,
    "sequence": 2,
    "guard": 2,
    "masks": 3,
    "hub": 4,
    "projector": 4,
    "remote": 5,
    "view": 5,
    "app": 6,
}
DEVICE_RANK = 3

# Arguments that make the compiler write an object or a dependency file; the check writes
# nothing into the build folder, which a running ninja may be reading.
DROPPED_WITH_VALUE = ("-o", "-MF", "-MT", "-MQ")
DROPPED_ALONE = ("-c", "-MD", "-MMD", "-MP", "-M", "-MM")


def folder_of(rel):
    parts = rel.split("/")
    if parts[0] == "devices" and len(parts) > 2:
        return "devices/" + parts[1]
    return parts[0] if len(parts) > 1 else ""


def rank_of(folder):
    if folder.startswith("devices/"):
        return DEVICE_RANK
    return RANKS.get(folder)


class Tree:
    def __init__(self, source, build):
        self.source = os.path.realpath(source)
        self.build = os.path.realpath(build)

    def relative(self, path):
        """The path inside the source folder, or None for a file that is no folder's."""
        if path == self.build or path.startswith(self.build + os.sep):
            return None
        if not path.startswith(self.source + os.sep):
            return None
        return path[len(self.source) + 1 :]


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocess_arguments(entry):
    """The compile command without its outputs and without the source, and the source's
    place in it; None for the place when the command does not name its source."""
    directory = entry["directory"]
    source = os.path.realpath(os.path.join(directory, entry["file"]))
    kept, place = [], None
    args = arguments_of(entry)
    i = 0
    while i < len(args):
        arg = args[i]
        if arg in DROPPED_WITH_VALUE:
            i += 2
            continue
        if arg in DROPPED_ALONE or any(
            arg.startswith(flag) and arg != flag for flag in DROPPED_WITH_VALUE
        ):
            i += 1
            continue
        if place is None and os.path.realpath(os.path.join(directory, arg)) == source:
            place = len(kept)
        else:
            kept.append(arg)
        i += 1
    return kept, place


def language_of(path):
    return "c" if path.endswith(".c") else "c++"


def read_includes(label, args, directory, root, stdin_text=None):
    """Runs the preprocessor; returns the edges "file includes header" as real paths, and
    the compiler's words when it fails (None when it does not)."""
    try:
        run = subprocess.run(
            args + ["-E", "-H", "-o", os.devnull],
            cwd=directory,
            input=stdin_text,
            capture_output=True,
            text=True,
        )
    except OSError as error:
        return [], f"{label}: {error}"
    edges, stack, words = [], [root], []
    for line in run.stderr.splitlines():
        depth = len(line) - len(line.lstrip("."))
        if depth == 0 or line[depth : depth + 1] != " " or depth > len(stack):
            words.append(line)
            continue
        header = os.path.realpath(os.path.join(directory, line[depth + 1 :]))
        del stack[depth:]
        if stack[-1] is not None:
            edges.append((stack[-1], header))
        stack.append(header)
    if run.returncode != 0:
        return edges, "\n".join([f"{label}: cannot be preprocessed by", shlex.join(args)] + words)
    return edges, None


def with_directives_only(units):
    """Asks each compiler once whether it can read only the directives, which takes half
    the time for the same headers (GCC can, clang cannot)."""
    answers = {}
    for unit in units:
        args = unit[2]
        key = tuple(args[:2])
        if key not in answers:
            probe = args + ["-x", "c++", "-fdirectives-only", "-E", "-o", os.devnull, os.devnull]
            try:
                answers[key] = subprocess.run(probe, capture_output=True).returncode == 0
            except OSError:
                answers[key] = False  # the unit's own run says why
    return [
        (source, directory, args + ["-fdirectives-only"] * answers[tuple(args[:2])], place)
        for source, directory, args, place in units
    ]


def in_parallel(work, items):
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        return list(pool.map(work, items))


def main(argv):
    if len(argv) != 3:
        print("usage: IncludeLayers.py BUILD-FOLDER SOURCE-FOLDER", file=sys.stderr)
        return 2
    tree = Tree(source=argv[2], build=argv[1])
    database = os.path.join(argv[1], "compile_commands.json")
    try:
        with open(database, encoding="utf-8") as f:
            entries = json.load(f)
    except (OSError, ValueError) as error:
        print(f"cannot read {database}: {error}", file=sys.stderr)
        return 1

    failures = []
    units = []
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if tree.relative(source) is None:
            continue
        args, place = preprocess_arguments(entry)
        if place is None:
            failures.append(f"{entry['file']}: its compile command does not name it")
            continue
        units.append((source, entry["directory"], args, place))
    if not units and not failures:
        print(f"{database} holds no translation unit of {tree.source}", file=sys.stderr)
        return 1

    units = with_directives_only(units)

    def read_unit(unit):
        source, directory, args, place = unit
        command = args[:place] + [source] + args[place:]
        return read_includes(tree.relative(source), command, directory, source)

    edges = set()
    seen_in = {}
    opened_first = set()
    for unit, (found, failure) in zip(units, in_parallel(read_unit, units)):
        if failure:
            failures.append(failure)
        edges.update(found)
        ours = [header for _, header in found if tree.relative(header) is not None]
        opened_first.update(ours[:1])
        for header in ours:
            if rank_of(folder_of(tree.relative(header))) is not None:
                seen_in.setdefault(header, unit)
    # A header opened before any other of ours showed all its includes already.
    alone = {h: unit for h, unit in seen_in.items() if h not in opened_first}

    def read_alone(item):
        header, (source, directory, args, place) = item
        stub = ["-x", language_of(source), "-"]
        command = args[:place] + stub + args[place:]
        text = f'#include "{header}"\n'
        return read_includes(tree.relative(header), command, directory, None, text)

    for found, failure in in_parallel(read_alone, sorted(alone.items())):
        if failure:
            failures.append(failure)
        edges.update(found)

    if failures:
        for failure in failures:
            print(failure, file=sys.stderr)
        print(f"{len(failures)} compile command(s) could not be preprocessed", file=sys.stderr)
        return 1

    faults = set()
    for includer, header in edges:
        rel_from, rel_to = tree.relative(includer), tree.relative(header)
        if rel_from is None or rel_to is None:
            continue
        from_folder, to_folder = folder_of(rel_from), folder_of(rel_to)
        from_rank = rank_of(from_folder)
        if from_rank is None or to_folder == from_folder:
            continue
        to_rank = rank_of(to_folder)
        if to_rank is None or to_rank >= from_rank:
            faults.add(f"{rel_from}: includes {rel_to}, which is not below {from_folder}/")
    for fault in sorted(faults):
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) point up or sideways")
        return 1
    print(f"every include points down ({len(units)} translation units, {len(seen_in)} headers)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
