#!/usr/bin/env python3
"""IncludeLayers.py on a small tree of its own, preprocessed by the build's compiler (CXX):
every spelling that reaches a header above counts, and a clean tree passes.

The tree's folder has a space in its name and one command carries a quoted define, so a
command split on blanks cannot preprocess it; one entry is in the "arguments" form."""

import json
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "IncludeLayers.py")
CXX = os.environ.get("CXX", "c++")

# A bench in miniature: the hub over both drivers over the platform over the controls, the
# lamp driver's reply header included through a "../../" path, a generated header in the
# build folder, and a test and a moc file that, standing outside, include what they like.
CLEAN_TREE = {
    "controls/ControlId.h": "#pragma once\n",
    "platform/CTimerService.h": '#pragma once\n#include "controls/ControlId.h"\n',
    "devices/uv/LampReply.h": '#pragma once\n#include "../../platform/CTimerService.h"\n',
    "devices/uv/CUVControl.h": (
        '#pragma once\n#include <platform/CTimerService.h>\n#include "LampReply.h"\n'
    ),
    "devices/uv/CUVControl.cpp": (
        '#include "devices/uv/CUVControl.h"\n#include "Version.h"\n'
        "static const char *lamp = LAMP_NAME;\n"
    ),
    "devices/pressure/CPressControl.h": '#pragma once\n#include "controls/ControlId.h"\n',
    "hub/CBenchHub.h": (
        '#pragma once\n#include "devices/uv/CUVControl.h"\n'
        '#include "devices/pressure/CPressControl.h"\n'
    ),
    "hub/CBenchHub.cpp": '#include "hub/CBenchHub.h"\n',
    "app/Main.cpp": "#include <hub/CBenchHub.h>\n",
    "tests/hub/BenchHubTest.cpp": '#include "app/../hub/CBenchHub.h"\n',
}
UNITS = ["devices/uv/CUVControl.cpp", "hub/CBenchHub.cpp", "app/Main.cpp",
         "tests/hub/BenchHubTest.cpp"]
GENERATED = {
    "gen/Version.h": "#pragma once\n",
    "gen/moc_CBenchHub.cpp": '#include "../../bench tree/hub/CBenchHub.h"\n',
}

UP_FROM_LAMP = "devices/uv/CUVControl.cpp: includes hub/CBenchHub.h, which is not below devices/uv/"

# name, lines added to files (new files start empty), the fault lines IncludeLayers.py prints
CASES = [
    ("clean tree", {}, []),
    ("angle brackets", {"devices/uv/CUVControl.cpp": "#include <hub/CBenchHub.h>"}, [UP_FROM_LAMP]),
    ("dotted path", {"devices/uv/CUVControl.cpp": '#include "../../hub/CBenchHub.h"'},
     [UP_FROM_LAMP]),
    ("spaces after the hash", {"devices/uv/CUVControl.cpp": '#  include "hub/CBenchHub.h"'},
     [UP_FROM_LAMP]),
    ("header named by a macro",
     {"devices/uv/CUVControl.cpp": "#define HUB <hub/CBenchHub.h>\n#include HUB"},
     [UP_FROM_LAMP]),
    ("from a header the unit includes",
     {"devices/uv/LampReply.h": '#include "hub/CBenchHub.h"'},
     ["devices/uv/LampReply.h: includes hub/CBenchHub.h, which is not below devices/uv/"]),
    # Every unit that opens LampNames.h has opened the hub's header before it.
    ("from a header only ever opened after its target",
     {"devices/uv/LampNames.h": '#pragma once\n#include "hub/CBenchHub.h"',
      "hub/CBenchHub.cpp": '#include "devices/uv/LampNames.h"'},
     ["devices/uv/LampNames.h: includes hub/CBenchHub.h, which is not below devices/uv/"]),
    ("between two drivers",
     {"devices/uv/CUVControl.h": '#include "devices/pressure/CPressControl.h"'},
     ["devices/uv/CUVControl.h: includes devices/pressure/CPressControl.h, which is not below "
      "devices/uv/"]),
    ("into a folder outside the order",
     {"tests/ScopedEnv.h": "#pragma once", "controls/ControlId.h": '#include "tests/ScopedEnv.h"'},
     ["controls/ControlId.h: includes tests/ScopedEnv.h, which is not below controls/"]),
    ("two at once",
     {"devices/uv/CUVControl.cpp": "#include <hub/CBenchHub.h>",
      "ui/CPrompts.h": "#pragma once", "platform/CTimerService.h": '#include "../ui/CPrompts.h"'},
     [UP_FROM_LAMP,
      "platform/CTimerService.h: includes ui/CPrompts.h, which is not below platform/"]),
]


def write(files, root):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        new = not os.path.exists(path)
        with open(path, "a", encoding="utf-8") as f:
            # GCC takes two "#pragma once" files of the same text and time for one file.
            f.write(f"// {rel}\n" * new + text + "\n")


class IncludeLayersTest(unittest.TestCase):
    def lay_out(self, additions):
        """A fresh tree with the additions, for one check; removed when the test ends."""
        temp = tempfile.TemporaryDirectory()
        self.addCleanup(temp.cleanup)
        self.temp = temp.name
        self.source = os.path.join(temp.name, "bench tree")
        self.build = os.path.join(self.source, "build")
        write(CLEAN_TREE, self.source)
        write(additions, self.source)
        write(GENERATED, self.build)
        entries = []
        for rel in UNITS + ["build/gen/moc_CBenchHub.cpp"]:
            args = [CXX, '-DLAMP_NAME="LC8 lamp"', "-I" + self.source,
                    "-I" + os.path.join(self.build, "gen"), "-std=c++20", "-Wall", "-Werror",
                    "-MD", "-MF", "unit.d", "-o", "unit.o", "-c", os.path.join(self.source, rel)]
            entry = {"directory": self.build, "file": os.path.join(self.source, rel)}
            if rel == "hub/CBenchHub.cpp":
                entry["arguments"] = args
            else:
                entry["command"] = shlex.join(args)
            entries.append(entry)
        with open(os.path.join(self.build, "compile_commands.json"), "w") as f:
            json.dump(entries, f)

    def check(self, source=None):
        run = subprocess.run([sys.executable, CHECKER, self.build, source or self.source],
                             capture_output=True, text=True)
        return run.returncode, run.stdout, run.stderr

    def test_finds_what_the_compiler_reads(self):
        for name, additions, faults in CASES:
            with self.subTest(name):
                self.lay_out(additions)
                code, out, err = self.check()
                if faults:
                    expected = faults + [f"{len(faults)} include(s) point up or sideways"]
                    self.assertEqual(out.splitlines(), expected, err)
                    self.assertEqual(code, 1)
                else:
                    self.assertRegex(out, r"^every include points down", err)
                    self.assertEqual(code, 0, out + err)
                self.assertEqual(sorted(os.listdir(self.build)), ["compile_commands.json", "gen"],
                                 "the check writes nothing into the build folder")

    def test_a_unit_that_does_not_preprocess_fails_the_check(self):
        self.lay_out({"devices/uv/CUVControl.cpp": '#include "hub/CLampGone.h"'})
        code, out, err = self.check()
        self.assertEqual(code, 1)
        self.assertIn("devices/uv/CUVControl.cpp: cannot be preprocessed", err)
        self.assertIn("CLampGone.h", err)
        self.assertNotIn("every include points down", out)

    def test_a_database_of_another_tree_fails_the_check(self):
        self.lay_out({})
        other = os.path.join(self.temp, "other tree")
        os.makedirs(other)
        code, out, err = self.check(other)
        self.assertEqual(code, 1)
        self.assertIn("holds no translation unit", err)


if __name__ == "__main__":
    unittest.main()
