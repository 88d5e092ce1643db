#!/usr/bin/env python3
"""zelk-compare-pictures on folders of small PNGs of the test's own: a picture passes while
its differing pixels stay under the share and within the tolerance, and fails, by name,
when it changed, changed size or was not rendered.

Usage: ComparePicturesTest.py ZELK_COMPARE_PICTURES"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

PROGRAM = None
GREY = (128, 128, 128, 255)


def write_png(path, width, height, changed=None):
    """A grey RGBA picture; changed maps (x, y) to the pixel there instead."""
    changed = changed or {}
    rows = b"".join(
        b"\0" + b"".join(bytes(changed.get((x, y), GREY)) for x in range(width))
        for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows)))
        f.write(chunk(b"IEND", b""))


# name | rendered picture (None: not rendered) | passes
# The committed picture is always 20 x 20 grey: 400 pixels, so one pixel is 0.25%.
CASES = [
    ("the same", (20, 20, {}), True),
    ("within the tolerance", (20, 20, {(3, 4): (152, 104, 128, 255)}), True),
    ("one pixel, under the share", (20, 20, {(0, 0): (0, 0, 0, 255)}), True),
    ("one channel past the tolerance", (20, 20, {(3, 4): (128, 128, 153, 255),
                                                 (5, 6): (128, 128, 153, 255)}), False),
    ("alpha counts", (20, 20, {(1, 1): (128, 128, 128, 0),
                               (2, 2): (128, 128, 128, 0)}), False),
    ("grown by a row", (20, 21, {}), False),
    ("not rendered", None, False),
]


class ComparePicturesTest(unittest.TestCase):
    def run_tool(self, committed, rendered):
        return subprocess.run([PROGRAM, committed, rendered], capture_output=True,
                              text=True, timeout=60)

    def test_each_case_alone_and_among_good_ones(self):
        for name, rendered, passes in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                committed_dir = os.path.join(scratch, "committed")
                rendered_dir = os.path.join(scratch, "rendered")
                os.mkdir(committed_dir)
                os.mkdir(rendered_dir)
                for folder in (committed_dir, rendered_dir):
                    write_png(os.path.join(folder, "good.png"), 20, 20)
                write_png(os.path.join(committed_dir, "case.png"), 20, 20)
                if rendered is not None:
                    write_png(os.path.join(rendered_dir, "case.png"), *rendered)
                result = self.run_tool(committed_dir, rendered_dir)
                self.assertEqual(result.returncode, 0 if passes else 1, result.stdout)
                self.assertIn("good.png: 0.000%", result.stdout)
                verdict = result.stdout.splitlines()[-1]
                if passes:
                    self.assertNotIn("case.png", verdict)
                else:
                    self.assertEqual(verdict.split(": ", 1)[1], "case.png")

    def test_a_folder_without_pictures_fails(self):
        with tempfile.TemporaryDirectory() as scratch:
            self.assertEqual(self.run_tool(scratch, scratch).returncode, 1)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
