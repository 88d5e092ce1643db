#!/usr/bin/env python3
"""zelk-lite --export-csv and --list-runs on a record folder of the test's own, with no
display: the CSV, read back with Python's csv module, holds the JSON lines field for field,
whether the day's files are plain, numbered or gzip-compressed.

Usage: ExportCsvTest.py ZELK_LITE"""

import csv
import gzip
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None

RUN_A = "0b7e6a4c-1111-4c55-9d2a-5c1f7c3b1a01"
RUN_B = "0b7e6a4c-2222-4c55-9d2a-5c1f7c3b1a02"
MANUAL = "0b7e6a4c-3333-4c55-9d2a-5c1f7c3b1a03"

OLD_DAY = [
    {"event": "run", "run": RUN_A, "mono_ns": 1, "wall": "2024-05-01T09:00:00.000001Z",
     "file": "unsaved", "cycles": 1, "script": False, "sample": "wafer 1"},
    {"event": "row", "run": RUN_A, "mono_ns": 2, "wall": "2024-05-01T09:00:00.000002Z",
     "row": 1, "kind": "UV", "value": "ON", "sched_ns": 1},
    {"event": "end", "run": RUN_A, "mono_ns": 3, "wall": "2024-05-01T09:00:01.000000Z",
     "cause": "completed", "rows": 1},
]
DAY = [
    {"event": "manual", "run": MANUAL, "mono_ns": 1152921504606846976,
     "wall": "2024-05-02T08:00:00.000000Z", "host": "bench-2"},
    {"event": "run", "run": RUN_B, "mono_ns": 1152921504606846977,
     "wall": "2024-05-02T08:00:01.000000Z", "file": "/masks/a, \"b\".log",
     "sample": "Probe ö, \"7\"", "note": "two lines\r\nof note", "psi": 1.9997,
     "masks": [{"path": "/m/ring.bmp", "sha256": None}], "script": True},
    {"event": "shutter", "run": MANUAL, "mono_ns": 1152921504606846978,
     "wall": "2024-05-02T08:00:02.000000Z", "command": "S1", "open": True, "cause": "AUTO"},
    {"event": "guard", "mono_ns": 1152921504606846979, "wall": "2024-05-02T08:00:03.000000Z",
     "fault": "the program ended without closing the shutter", "sent": ["zz"]},
]
DAY_MORE = [
    {"event": "row", "run": RUN_B, "mono_ns": 1152921504606846980,
     "wall": "2024-05-02T08:00:04.000000Z", "row": 2, "kind": "MASK", "value": "😀,\t;"},
]


def lines_of(objects):
    return "".join(json.dumps(o, ensure_ascii=False) + "\n" for o in objects).encode()


def text_of(value):
    """A field as the export writes it."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (list, dict)):
        return value
    return value


class Export(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.TemporaryDirectory()
        runs = os.path.join(self.state.name, "zelk-lite", "runs")
        os.makedirs(runs)
        with gzip.open(os.path.join(runs, "2024-05-01.jsonl.gz"), "wb") as f:
            f.write(lines_of(OLD_DAY))
        with open(os.path.join(runs, "2024-05-02.jsonl"), "wb") as f:
            # A line a full disk tore is no line of the record.
            f.write(lines_of(DAY) + b'{"event":"row","run":"' + RUN_B.encode() + b'","mo\n')
        with open(os.path.join(runs, "2024-05-02.1.jsonl"), "wb") as f:
            f.write(lines_of(DAY_MORE))
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("ZELK_") and k not in ("DISPLAY", "WAYLAND_DISPLAY",
                                                                 "QT_QPA_PLATFORM")}
        self.env["XDG_STATE_HOME"] = self.state.name

    def tearDown(self):
        self.state.cleanup()

    def run_program(self, *arguments):
        return subprocess.run([PROGRAM, *arguments], env=self.env, capture_output=True,
                              timeout=60)

    def assert_rows_are(self, text, objects):
        rows = list(csv.DictReader(io.StringIO(text, newline="")))
        self.assertEqual(len(rows), len(objects))
        self.assertEqual(list(rows[0].keys())[:5], ["run", "event", "row", "mono_ns", "wall"])
        keys = set().union(*(o.keys() for o in objects))
        self.assertEqual(set(rows[0].keys()), keys | {"run", "event", "row", "mono_ns", "wall"})
        for row, o in zip(rows, objects):
            for key, cell in row.items():
                want = text_of(o.get(key))
                if isinstance(want, (list, dict)):
                    self.assertEqual(json.loads(cell), want, key)
                elif isinstance(want, float):
                    self.assertEqual(float(cell), want, key)
                else:
                    self.assertEqual(cell, str(want), key)

    def test_exports(self):
        cases = [
            ("a day of two files, to a file", ["2024-05-02"], DAY + DAY_MORE, True),
            ("a run over two files", [RUN_B], [o for o in DAY + DAY_MORE
                                              if o.get("run") == RUN_B], False),
            ("a run of a compressed day", [RUN_A], OLD_DAY, True),
            ("the manual session", [MANUAL], [o for o in DAY if o.get("run") == MANUAL], False),
        ]
        for name, what, objects, to_file in cases:
            with self.subTest(name):
                out = os.path.join(self.state.name, "out.csv")
                arguments = ["--export-csv", *what] + (["--out", out] if to_file else [])
                done = self.run_program(*arguments)
                self.assertEqual(done.returncode, 0, done.stderr)
                if to_file:
                    self.assertEqual(done.stdout, b"")
                    with open(out, "rb") as f:
                        raw = f.read()
                    os.remove(out)
                else:
                    raw = done.stdout
                # RFC 4180 ends each record with CR LF.
                self.assertTrue(raw.endswith(b"\r\n"))
                self.assert_rows_are(raw.decode("utf-8"), objects)

    def test_compact_rows_come_back_whole(self):
        """Row lines of the compact record name their run by the key of the latest header
        with that key, in the day's files in order: the export gives each its run, its
        times exact to the ns (beyond a double's 53 bits), its cycle, and a VALVE row's
        kind and text."""
        run_c, run_d, run_e = (RUN_A[:-2] + n for n in ("0c", "0d", "0e"))
        key_c, key_d = "0b7e6a4c", "1d2e3f40"
        origin = 1152921504606846976
        runs = os.path.join(self.state.name, "zelk-lite", "runs")
        header = ('{"event":"run","run":"%s","mono_ns":%d,"wall":"2024-05-03T08:00:00.000000Z",'
                  '"record":2,"key":"%s","origin_ns":%d}\n')
        with open(os.path.join(runs, "2024-05-03.jsonl"), "w") as f:
            f.write(header % (run_c, origin + 5, key_c, origin))
            f.write(header % (run_d, origin + 6, key_d, origin + 7))
            f.write('{"event":"row","key":"%s","row":1,"cycle":1,"t":1.000001,"late":-3,'
                    '"valves":"01008000"}\n' % key_c)
            f.write('{"event":"row","key":"%s","row":1,"cycle":4,"t":2,"late":9,'
                    '"kind":"UV","value":"ON"}\n' % key_d)
        with open(os.path.join(runs, "2024-05-03.1.jsonl"), "w") as f:
            f.write('{"event":"row","key":"%s","row":2,"t":3600000.25,"late":12345,'
                    '"valves":"00000000","value":"ALL OFF"}\n' % key_c)
            # The same key again: the rows after this header are its run's.
            f.write(header % (run_e, origin + 8, key_c, origin + 1000))
            f.write('{"event":"row","key":"%s","row":1,"cycle":1,"t":0,"late":1,'
                    '"kind":"MASK","value":"/m/a.bmp"}\n' % key_c)
        done = self.run_program("--export-csv", "2024-05-03")
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = [r for r in csv.DictReader(io.StringIO(done.stdout.decode(), newline=""))
                if r["event"] == "row"]
        self.assertEqual(
            [(r["run"], r["row"], r["cycle"], r["kind"], r["value"], r["sched_ns"], r["mono_ns"],
              r["wall"]) for r in rows],
            [(run_c, "1", "1", "VALVE", "[10000000][00000000][00000001][00000000]",
              str(origin + 1000001), str(origin + 999998), ""),
             (run_d, "1", "4", "UV", "ON", str(origin + 7 + 2000000), str(origin + 2000016), ""),
             (run_c, "2", "1", "VALVE", "ALL OFF", str(origin + 3600000250000),
              str(origin + 3600000262345), ""),
             (run_e, "1", "1", "MASK", "/m/a.bmp", str(origin + 1000), str(origin + 1001), "")])
        done = self.run_program("--export-csv", run_c)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([r["row"] for r in csv.DictReader(io.StringIO(done.stdout.decode(),
                                                                        newline=""))],
                         ["", "1", "2"])

    def test_nothing_to_export_writes_no_file(self):
        out = os.path.join(self.state.name, "out.csv")
        for what in ["0b7e6a4c-9999-4c55-9d2a-5c1f7c3b1a09", "2024-06-01"]:
            with self.subTest(what):
                done = self.run_program("--export-csv", what, "--out", out)
                self.assertEqual(done.returncode, 1)
                self.assertIn(what, done.stderr.decode())
                self.assertFalse(os.path.exists(out))

    def test_list_runs(self):
        cases = [
            ([], [[RUN_A, "2024-05-01T09:00:00.000001Z", "2024-05-01T09:00:01.000000Z",
                   "completed", "unsaved", "wafer 1"],
                  [MANUAL, "2024-05-02T08:00:00.000000Z", "-", "(manual)", "", ""],
                  [RUN_B, "2024-05-02T08:00:01.000000Z", "-", "", "/masks/a, \"b\".log",
                   "Probe ö, \"7\""]]),
            (["2024-05-01"], [[RUN_A, "2024-05-01T09:00:00.000001Z",
                               "2024-05-01T09:00:01.000000Z", "completed", "unsaved",
                               "wafer 1"]]),
        ]
        for arguments, want in cases:
            with self.subTest(arguments):
                done = self.run_program("--list-runs", *arguments)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = done.stdout.decode().splitlines()
                self.assertEqual(lines[0].split("\t"),
                                 ["id", "start", "end", "cause", "file", "sample"])
                self.assertEqual([line.split("\t") for line in lines[1:]], want)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
