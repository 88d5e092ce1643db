#!/usr/bin/env python3
"""The Python client against the real zelk-lite on zelk-sim: each command and property of
the bench's features, checked against what the simulator's lamp and pressure controller
received, what the simulated DAQ wrote, and the run record (the stream the client reads,
which must be the day file's lines, in order).

Run by ctest (tests/remote/CMakeLists.txt); ProgramUnderTest says what it needs."""

import contextlib
import hashlib
import io
import os
import pathlib
import socket
import threading
import unittest
import uuid

import zelk_bench
from ProgramUnderTest import GUARD_S, Lines, ProgramUnderTest
from RemoteCauses import EXPOSE_CLOSE_CAUSE, REMOTE_CAUSE_PREFIX
from zelk_bench.bench import (LOCK_CONTROLLER, PRESSURE, RUN_RECORD, SEQUENCE_RUNNER,
                              SILA_SERVICE, UV_LAMP, VALVES)

FEATURES = [SILA_SERVICE, LOCK_CONTROLLER, UV_LAMP, VALVES, PRESSURE, SEQUENCE_RUNNER, RUN_RECORD]


def lamp_rx(text):
    return lambda l: l.device == "lc8" and l.event == "rx" and l.text == text


class RecordStream:
    """The record as the client streams it, collected beside the test."""

    def __init__(self, bench):
        self.stream = bench.record()
        self.lines = Lines()
        threading.Thread(target=self._follow, daemon=True).start()

    def _follow(self):
        try:
            for line in self.stream:
                self.lines.add(line)
        finally:
            self.lines.end()


class RemoteClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = ProgramUnderTest("client")
        cls.bench = cls.program.client()
        cls.record = RecordStream(cls.bench)

    @classmethod
    def tearDownClass(cls):
        cls.record.stream.cancel()
        cls.status = cls.program.close()

    def setUp(self):
        self.sim_mark = self.program.sim_log.mark()
        self.daq_mark = self.program.daq_log.mark()
        self.record_mark = self.record.lines.mark()

    def tearDown(self):
        # A case that failed half-way leaves neither its run nor its lock to the next.
        try:
            if self.bench.running:
                with self.bench.lock(30):
                    self.bench.stop()
                self.until(SEQUENCE_RUNNER, "Running", False)
            self.bench.unlock()
        except zelk_bench.BenchError:
            pass

    def until(self, feature, identifier, value):
        """Waits for an observable property to show value (the bench publishes its state a
        little after the change)."""
        for now in self.bench.watch(feature, identifier):
            if now == value:
                return

    def wait_record(self, matches, what):
        return self.record.lines.wait(matches, self.record_mark, what)[1]

    # SiLAService

    def test_service_says_what_it_is(self):
        b = self.bench
        self.assertEqual(b.server_type, "ZELKLite")
        self.assertEqual(b.server_version, os.environ["ZELK_VERSION"])
        self.assertEqual(str(uuid.UUID(b.server_uuid)), b.server_uuid)
        self.assertEqual(b.server_uuid, b.server_uuid)
        self.assertTrue(b.server_vendor_url)
        self.assertTrue(b.server_description)
        self.assertEqual(sorted(b.implemented_features), sorted(FEATURES))
        for feature in FEATURES:
            identifier = feature.split("/")[2]
            self.assertIn(f"<Identifier>{identifier}</Identifier>", b.feature_definition(feature))
        with self.assertRaises(zelk_bench.DefinedExecutionError) as refused:
            b.feature_definition("org.zelklite/bench/Coffee/v1")
        self.assertEqual(refused.exception.name, "UnimplementedFeature")
        b.set_server_name("Bench 2")
        self.assertEqual(b.server_name, "Bench 2")

    # LockController

    def test_lock_guards_every_bench_command(self):
        b = self.bench
        self.assertFalse(b.is_locked)
        with self.assertRaises(zelk_bench.BenchError):
            b.expose(100)
        with self.assertRaises(zelk_bench.BenchError):
            b.valves("all on")
        with b.lock(30) as lock:
            self.assertTrue(b.is_locked)
            with self.assertRaises(zelk_bench.DefinedExecutionError) as again:
                b.lock(30)
            self.assertEqual(again.exception.name, "ServerAlreadyLocked")
            self.assertEqual(b._lock_id, lock.identifier)
        self.assertFalse(b.is_locked)
        with self.assertRaises(zelk_bench.DefinedExecutionError) as unlocked:
            b._unary(LOCK_CONTROLLER, "UnlockServer", LockIdentifier="nobody's")
        self.assertEqual(unlocked.exception.name, "ServerNotLocked")
        # Neither refused command reached the lamp or the card.
        self.assertNotIn("S1", self.program.lamp_received(self.sim_mark))
        self.assertEqual(self.program.daq_log.since(self.daq_mark), [])

    # UvLamp

    def test_expose_opens_for_its_duration(self):
        b = self.bench
        with b.lock(30):
            fractions = []
            exposure = b.expose(200, progress=fractions.append)
            self.until(UV_LAMP, "ShutterOpen", False)
        opened, closed, _ = self.program.shutter(self.sim_mark)
        # The simulator's stamps pass through the pseudo-terminal, which can hold either
        # command back by milliseconds: only the bound that matters for the dose is taken
        # from them, the close well within its end. That it never closes early is the
        # bench's own deadline, read from the record's stamps of its writes.
        self.assertLessEqual(closed - opened, 250_000_000)
        self.assertGreaterEqual(exposure.exposed_ms, 200)
        self.assertLess(exposure.opened_at, exposure.closed_at)
        self.assertEqual(fractions, sorted(fractions))
        shutter_open = self.wait_record(lambda l: l["event"] == "shutter" and l["open"],
                                        "the open's line")
        self.assertTrue(shutter_open["cause"].startswith(REMOTE_CAUSE_PREFIX), shutter_open)
        shutter_close = self.wait_record(lambda l: l["event"] == "shutter" and not l["open"],
                                         "the close's line")
        self.assertEqual(shutter_close["cause"], EXPOSE_CLOSE_CAUSE)
        self.assertGreaterEqual(shutter_close["mono_ns"] - shutter_open["mono_ns"], 199_000_000)

    def test_lamp_commands_reach_the_lamp(self):
        b = self.bench
        self.assertEqual(b.lamp_model, "LC8")
        self.assertIsInstance(b.exposure_time_ms, int)
        with b.lock(30):
            for on, command in ((True, "L1"), (False, "L0")):
                b.set_lamp_on(on)
                self.program.sim_log.wait(lamp_rx(command), self.sim_mark, command)
                self.until(UV_LAMP, "LampOn", on)
            # CloseShutter ends an exposure early.
            b.expose(5000, wait=False)
            opened_at, _ = self.program.sim_log.wait(lamp_rx("S1"), self.sim_mark, "the open")
            b.close_shutter()
            _, closed = self.program.sim_log.wait(lamp_rx("S0"), opened_at, "the early close")
            self.assertLess(closed.ns - self.program.sim_log.since(opened_at)[0].ns, 4_000_000_000)
            self.until(UV_LAMP, "ShutterOpen", False)
            # The LC8 ramps while its arrow is held and takes no level: the bench says so,
            # and sends the lamp nothing.
            self.assertIsInstance(b.intensity, int)
            mark = self.program.sim_log.mark()
            with self.assertRaises(zelk_bench.DefinedExecutionError) as refused:
                b.set_intensity(40)
            self.assertEqual(refused.exception.name, "IntensityNotSettable")
        self.assertEqual([c for c in self.program.lamp_received(mark) if c[:4] in
                          ("INT0", "INT1", "INT2")], [])

    def test_bad_input_names_its_parameter(self):
        b = self.bench
        too_many_rows = "ZELK LITE\r\n" + "UV/ON/100/O\r\n" * 100_001
        rows_file = self.program.folder / "too_many_rows.log"
        rows_file.write_bytes(too_many_rows.encode())
        row_limit = "The action list holds at most 100000 rows; nothing was loaded."
        cases = [
            (lambda: b.expose(0), f"{UV_LAMP}/Command/Expose/Parameter/DurationMs"),
            (lambda: b.expose(10**9), f"{UV_LAMP}/Command/Expose/Parameter/DurationMs"),
            (lambda: b.valves("[1x]"), f"{VALVES}/Command/SetValves/Parameter/Valves"),
            (lambda: b.set_port(4, 0), f"{VALVES}/Command/SetPort/Parameter/Port"),
            (lambda: b.set_port(0, 256), f"{VALVES}/Command/SetPort/Parameter/Bits"),
            (lambda: b.load(path="/nonexistent/rows.log"),
             f"{SEQUENCE_RUNNER}/Command/LoadSequence/Parameter/Path"),
            (lambda: b.load(text="ZELK LITE\r\nUV/ON/" + "1" * 5000 + "/O\r\n"),
             f"{SEQUENCE_RUNNER}/Command/LoadSequence/Parameter/SequenceText",
             "Log file line 2 holds a field longer than 4096 characters; nothing was loaded."),
            (lambda: b.load(text=too_many_rows),
             f"{SEQUENCE_RUNNER}/Command/LoadSequence/Parameter/SequenceText", row_limit),
            (lambda: b.load(path=str(rows_file)),
             f"{SEQUENCE_RUNNER}/Command/LoadSequence/Parameter/Path", row_limit),
        ]
        with b.lock(30):
            for call, parameter, *said in cases:
                with self.subTest(parameter):
                    with self.assertRaises(zelk_bench.ValidationError) as e:
                        call()
                    self.assertEqual(e.exception.parameter, parameter)
                    if said:
                        self.assertEqual(e.exception.cause, said[0])
        self.assertNotIn("S1", self.program.lamp_received(self.sim_mark))
        self.assertEqual(self.program.daq_log.since(self.daq_mark), [])

    # Valves

    def test_valves_reach_the_card(self):
        b = self.bench
        image = "[10000000][00000000][00000001][00000000]"
        with b.lock(30):
            b.valves(image)
            _, last = self.program.daq_log.wait(lambda l: l.get("image") == image,
                                                self.daq_mark, "the valve image at the card")
            self.until(VALVES, "ValveImage", image)
            mark = self.program.daq_log.mark()
            b.set_port(1, 0b101)
            at, port = self.program.daq_log.wait(lambda l: l.get("port") == "1", mark,
                                                 "port 1's write")
        # That port alone, as PORT writes it: port 0, which a whole image writes first, is
        # not written again.
        self.assertEqual([l.get("port") for l in self.program.daq_log.since(mark)[:at - mark + 1]],
                         ["1"])
        self.assertEqual(port["lines"], "10100000")
        self.assertEqual(port["image"], "[10000000][10100000][00000001][00000000]")
        line = self.wait_record(lambda l: l["event"] == "valves" and l["port"] == 1 and
                                l["lines"] == "10100000", "port 1's line")
        self.assertEqual(line["image"], port["image"])
        self.until(VALVES, "ValveImage", port["image"])

    # Pressure

    def test_setpoint_reaches_the_controller(self):
        b = self.bench
        with b.lock(30):
            b.pressure(1.5)
            self.program.sim_log.wait(lambda l: l.device == "pressure" and l.event == "rx" and
                                      l.text == "A3200", self.sim_mark, "the setpoint")
        self.until(PRESSURE, "Desired", 1.5)
        self.assertIsInstance(b.pressure_input, float)
        self.assertIsInstance(b.pressure_output, float)
        line = self.wait_record(lambda l: l["event"] == "setpoint", "the setpoint's line")
        self.assertEqual(line["command"], "A3200")
        self.assertEqual(line["psi"], 1.5)

    # SequenceRunner and RunRecord

    def test_run_streams_its_rows_as_the_record_writes_them(self):
        b = self.bench
        text = ("ZELK LITE\r\nVALVE/[01000000][00000000][00000000][00000000]/100/O\r\n"
                "UV/ON/150/O\r\nUV/OFF/100/O\r\n")
        with b.lock(30):
            sha, rows = b.load(text=text)
            self.assertEqual(sha, hashlib.sha256(text.encode()).hexdigest())
            self.assertEqual(rows, 3)
            run = b.run(None, 2)
            streamed = []
            for row in run:
                if not streamed:
                    self.assertTrue(b.running)
                    with self.assertRaises(zelk_bench.DefinedExecutionError) as busy:
                        b.expose(100)
                    self.assertEqual(busy.exception.name, "SequenceRunning")
                    self.assertEqual(busy.exception.message, "A sequence is running")
                streamed.append(row)
        self.until(SEQUENCE_RUNNER, "Running", False)
        self.until(SEQUENCE_RUNNER, "CurrentRow", 0)
        self.assertEqual([(r["row"], r["cycle"]) for r in streamed],
                         [(1, 1), (2, 1), (3, 1), (1, 2), (2, 2), (3, 2)])
        end = self.wait_record(lambda l: l["event"] == "end" and l["run"] == run.run_id,
                               "the run's end")
        self.assertEqual(run.end, end["cause"])
        # The record's row lines name their run by its header's key.
        since = self.record.lines.since(self.record_mark)
        header = next(l for l in since if l["event"] == "run" and l["run"] == run.run_id)
        self.assertEqual(header["key"], run.run_id[:8])
        compact = [l for l in since[since.index(header):]
                   if l["event"] == "row" and l.get("key") == header["key"]]
        self.assertEqual(streamed, list(zelk_bench.full_rows(compact)))
        # The VALVE row's line holds its image, and not its text, which is the image's own.
        self.assertEqual((compact[0]["valves"], "value" in compact[0]), ("02000000", False))
        self.assertEqual([(r["kind"], r["value"]) for r in streamed[:3]],
                         [("VALVE", "[01000000][00000000][00000000][00000000]"), ("UV", "ON"),
                          ("UV", "OFF")])
        # Both cycles' UV rows at the lamp, each 150 ms.
        first_open, first_close, at = self.program.shutter(self.sim_mark)
        second_open, second_close, _ = self.program.shutter(at + 1)
        for opened, closed in ((first_open, first_close), (second_open, second_close)):
            self.assertLessEqual(abs(closed - opened - 150_000_000), 50_000_000)

    def test_stop_ends_a_remote_run(self):
        b = self.bench
        with b.lock(30):
            run = b.run("ZELK LITE\r\nVALVE/all off/60000/O\r\n", 1)
            rows = iter(run)
            self.assertEqual(next(rows)["kind"], "VALVE")
            self.until(SEQUENCE_RUNNER, "CurrentRow", 1)
            self.until(SEQUENCE_RUNNER, "Cycle", 1)
            self.assertTrue(b.running)
            self.assertEqual(b.run_id, run_id_of(self.record, self.record_mark))
            b.stop()
            self.assertEqual(list(rows), [])
        end = self.wait_record(lambda l: l["event"] == "end" and l["run"] == run.run_id,
                               "the run's end")
        self.assertEqual(run.end, end["cause"])


    def test_the_readme_example_runs_as_pasted(self):
        readme = (pathlib.Path(zelk_bench.__file__).parents[1] / "README.md").read_text()
        example = readme.split("```python\n", 1)[1].split("```", 1)[0]
        example = example.replace("127.0.0.1:50052", self.program.address)
        example = example.replace("paste the token here", self.program.token)
        with contextlib.redirect_stdout(io.StringIO()) as said:
            exec(compile(example, "README.md", "exec"), {})
        self.assertIn("completed", said.getvalue())
        self.assertIn("valves {", said.getvalue())


def run_id_of(record, mark):
    return record.lines.wait(lambda l: l["event"] == "run", mark, "the run's header")[1]["run"]


class RemoteRecordIsTheDayFile(unittest.TestCase):
    """Runs after RemoteClient (unittest runs classes in the order of their names): what the
    client streamed is the day file's lines, from the subscription on."""

    def test_streamed_lines_are_the_day_files(self):
        streamed = RemoteClient.record.lines.since(0)
        day = RemoteClient.program.record()
        self.assertTrue(streamed)
        start = day.index(streamed[0])
        self.assertEqual(day[start:start + len(streamed)], streamed)


class RemoteReach(unittest.TestCase):
    """Who can reach the interface at all."""

    def test_nothing_listens_unless_the_bench_says_where(self):
        for name, env, listen in (("off", {"ZELK_REMOTE": None}, "127.0.0.1"),
                                  ("beyond_loopback", {"ZELK_REMOTE_ANY": None}, "0.0.0.0")):
            with self.subTest(name):
                program = ProgramUnderTest(f"reach_{name}", env, listen=listen)
                try:
                    host, port = program.address.split(":")
                    with self.assertRaises(ConnectionRefusedError):
                        socket.create_connection((host, int(port)), timeout=GUARD_S).close()
                    if name == "beyond_loopback":
                        self.assertTrue(any("ZELK_REMOTE_ANY" in line
                                            for line in program.stderr.since(0)),
                                        program.stderr.since(0))
                finally:
                    program.close()

    def test_a_new_certificate_at_a_pinned_address_is_refused(self):
        first = ProgramUnderTest("pin_first")
        first.client().close()
        address, cache = first.address, first.folder / "cache"
        first.close()
        second = ProgramUnderTest("pin_second", address=address, cache=cache)
        try:
            with self.assertRaises(zelk_bench.CertificateMismatch):
                zelk_bench.Bench(address, second.token)
        finally:
            second.close()


if __name__ == "__main__":
    unittest.main()
