#!/usr/bin/env python3
"""Every remote light has its end: a remote exposure (or a remote run's UV row) is under way
when something goes wrong at the client, on the link or at the bench, and in each case the
lamp, as the simulator saw it, closes by the exposure's own end plus 50 ms; the run record
says why. The disturbance comes at the moment the simulator logs the shutter's open.

Run by ctest (tests/remote/CMakeLists.txt); ProgramUnderTest says what it needs."""

import dataclasses
import os
import signal
import socket
import subprocess
import sys
import textwrap
import time
import typing
import unittest

import grpc

import zelk_bench
from ProgramUnderTest import GUARD_S, ProgramUnderTest
from RemoteCauses import (ACTION_RUN, EXPOSE_CLOSE_CAUSE, LOCAL_CONTROL_ID,
                          REMOTE_CAUSE_PREFIX, remote_lock_client)

EXPOSURE_MS = 400
# The shutter's close at the lamp may trail the exposure's end by the bench's timer, the
# serial line and the pseudo-terminal's worker: no more than this.
MARGIN_NS = 50_000_000


@dataclasses.dataclass
class Exposing:
    """What the case's own client holds while the shutter is open."""

    program: ProgramUnderTest
    bench: typing.Optional[zelk_bench.Bench] = None
    pending: typing.Optional[zelk_bench.PendingExposure] = None
    child: typing.Optional[subprocess.Popen] = None
    run: typing.Optional[zelk_bench.Run] = None
    stderr_mark: int = 0
    notes: dict = dataclasses.field(default_factory=dict)


def expose_here(x, lock_s=60, ms=EXPOSURE_MS):
    x.bench = x.program.client()
    x.bench.lock(lock_s)
    x.pending = x.bench.expose(ms, wait=False)


CHILD = textwrap.dedent("""
    import sys, zelk_bench
    bench = zelk_bench.Bench(sys.argv[1], sys.argv[2])
    bench.lock(60)
    print("exposing", flush=True)
    print(bench.expose(int(sys.argv[3])), flush=True)
""")


RUN_CHILD = textwrap.dedent("""
    import sys, zelk_bench
    bench = zelk_bench.Bench(sys.argv[1], sys.argv[2])
    bench.lock(60)
    for row in bench.run(sys.argv[3], 1):
        print(row, flush=True)
""")

RUN_TEXT = f"ZELK LITE\r\nUV/ON/{EXPOSURE_MS}/O\r\nUV/OFF/100/O\r\n"


def in_child(x, script, argument):
    x.child = subprocess.Popen([sys.executable, "-c", script, x.program.address, x.program.token,
                                argument], env=dict(os.environ), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)


def expose_in_child(x):
    in_child(x, CHILD, str(EXPOSURE_MS))


def run_in_child(x):
    in_child(x, RUN_CHILD, RUN_TEXT)


def run_here(x):
    x.bench = x.program.client()
    x.bench.lock(60)
    x.run = x.bench.run(RUN_TEXT, 1)


# The disturbances, at the moment of the open.

def kill_client(x):
    x.child.send_signal(signal.SIGKILL)
    x.child.wait(timeout=GUARD_S)


def cut_connection(x):
    x.bench.close()


def second_client(x):
    """Another client, in C++ (remote_lock_client), tries the lock and the shutter; every
    try is refused with the bench's own cause."""
    x.notes["second"] = remote_lock_client(x.program)


def local_control(x):
    x.program.do(f"click {LOCAL_CONTROL_ID}")
    x.notes["refused"] = None
    # The bench answers a remote command once the click has reached the bench; the window
    # says nothing of it, so the client's next command tells.
    deadline = time.monotonic() + GUARD_S
    try:
        while time.monotonic() < deadline:
            x.bench.set_port(0, 0)
    except zelk_bench.DefinedExecutionError as error:
        x.notes["refused"] = error


def operator_stop(x):
    x.program.do(f"click {ACTION_RUN}")
    x.notes["rows"] = list(x.run)


def wrong_token(x):
    x.stderr_mark = x.program.stderr.mark()
    stranger = zelk_bench.Bench(x.program.address, "not-the-token")
    for attempt in (lambda: stranger.lock(60), lambda: stranger.close_shutter(),
                    lambda: stranger.expose(5000)):
        with_error = None
        try:
            attempt()
        except zelk_bench.BenchError as error:
            with_error = error
        x.notes.setdefault("errors", []).append(with_error)
    stranger.close()
    # Three refusals, three lines.
    x.program.stderr.wait(lambda _: True, x.stderr_mark + 2, "the third refusal's line")


def plain_text(x):
    """gRPC without TLS, and the HTTP/2 preface typed in the clear: neither gets an answer
    beyond the end of its connection."""
    host, port = x.program.address.split(":")
    channel = grpc.insecure_channel(x.program.address)
    call = channel.unary_unary("/sila2.org.zelklite.bench.uvlamp.v1.UvLamp/CloseShutter",
                               request_serializer=lambda b: b, response_deserializer=lambda b: b)
    try:
        call(b"", timeout=GUARD_S)
        x.notes["insecure"] = None
    except grpc.RpcError as error:
        x.notes["insecure"] = error.code()
    channel.close()
    with socket.create_connection((host, int(port)), timeout=GUARD_S) as raw:
        raw.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + bytes(9))
        answer = b""
        while True:
            got = raw.recv(4096)
            if not got:
                break
            answer += got
    x.notes["clear answer"] = answer


def lock_lapses(x):
    """The exposure outlasts its lock, which no call renews: the lock lapses, the light
    does not stay on."""
    watcher = x.program.client()
    for locked in watcher.watch(zelk_bench.bench.LOCK_CONTROLLER, "IsLocked"):
        if not locked:
            break
    x.notes["lapsed"] = True


@dataclasses.dataclass
class Case:
    name: str
    start: typing.Callable
    disturb: typing.Callable
    # The exposure's own length, the open's cause and the record's other evidence.
    exposure_ms: int = EXPOSURE_MS
    open_cause: str = REMOTE_CAUSE_PREFIX
    env: dict = dataclasses.field(default_factory=dict)


CASES = [
    Case("client_killed_mid_expose", expose_in_child, kill_client),
    # The run goes on without its client, or stops when the bench says so.
    Case("client_killed_mid_run", run_in_child, kill_client, open_cause="row"),
    Case("client_killed_mid_run_lost_stop", run_in_child, kill_client, open_cause="row",
         env={"ZELK_REMOTE_LOST": "stop"}),
    Case("connection_cut", expose_here, cut_connection),
    Case("lock_times_out", lambda x: expose_here(x, lock_s=1, ms=1500), lock_lapses,
         exposure_ms=1500),
    Case("second_client_while_locked", expose_here, second_client),
    Case("local_control_taken", expose_here, local_control),
    Case("operator_stops_remote_run", run_here, operator_stop, open_cause="row"),
    Case("wrong_token", expose_here, wrong_token),
    Case("plain_text_connection", expose_here, plain_text),
]


class RemoteSafety(unittest.TestCase):
    def test_every_remote_light_ends_on_time(self):
        # ZELK_SAFETY_CASE=name runs that case alone, to look into it.
        only = os.environ.get("ZELK_SAFETY_CASE")
        for case in CASES:
            if only and case.name != only:
                continue
            with self.subTest(case.name):
                self.check(case)

    def check(self, case):
        program = ProgramUnderTest(f"safety_{case.name}", case.env)
        x = Exposing(program)
        try:
            mark = program.sim_log.mark()
            case.start(x)
            program.sim_log.wait(lambda l: l.device == "lc8" and l.text == "S1", mark,
                                 "the shutter's open")
            case.disturb(x)
            opened, closed, _ = program.shutter(mark)
            self.assertLessEqual(closed - opened, case.exposure_ms * 1_000_000 + MARGIN_NS,
                                 f"{case.name}: the close came {(closed - opened) / 1e6:.1f} ms "
                                 f"after the open")
            self.after(case, x)
        finally:
            if x.child:
                if x.child.poll() is None:
                    x.child.kill()
                x.child.communicate()
            program.close()
        self.on_record(case, x, program.record())

    def after(self, case, x):
        """What the clients were told, while the program still runs."""
        if case.name == "connection_cut":
            with self.assertRaises(zelk_bench.ConnectionLost):
                x.pending.result()
        elif case.name in ("second_client_while_locked", "wrong_token", "plain_text_connection"):
            # The case's own client still gets its exposure, as the bench timed it.
            exposure = x.pending.result()
            self.assertGreaterEqual(exposure.exposed_ms, case.exposure_ms)
            self.assertLess(exposure.opened_at, exposure.closed_at)
        if case.name.startswith("client_killed_mid_run"):
            # Followed to its end by another client, which the bench answers meanwhile.
            watcher = x.program.client()
            for running in watcher.watch(zelk_bench.bench.SEQUENCE_RUNNER, "Running"):
                if not running:
                    break
        if case.name == "client_killed_mid_run_lost_stop":
            x.program.stderr.wait(lambda l: "remote client of the run went away" in l, 0,
                                  "the lost client's line")
        if case.name == "second_client_while_locked":
            self.assertEqual(x.notes["second"]["LockServer"], "ServerAlreadyLocked")
            self.assertEqual(x.notes["second"]["Expose"], "InvalidLockIdentifier")
            self.assertEqual(x.notes["second"]["CloseShutter"], "InvalidLockIdentifier")
            self.assertEqual(x.notes["second"]["IsLocked"], "true")
        if case.name == "local_control_taken":
            self.assertEqual(x.notes["refused"].name, "LocalControl")
            self.assertEqual(x.notes["refused"].message, "The bench is in local control")
        if case.name == "wrong_token":
            self.assertTrue(all(isinstance(e, zelk_bench.Unauthenticated)
                                for e in x.notes["errors"]), x.notes["errors"])
            self.assertEqual(len(x.program.stderr.since(x.stderr_mark)), 3,
                             x.program.stderr.since(x.stderr_mark))
        if case.name == "plain_text_connection":
            self.assertIsNotNone(x.notes["insecure"])
            self.assertNotEqual(x.notes["insecure"], grpc.StatusCode.OK)
            # No HTTP/2 frame comes back in the clear: a TLS record (an alert) at most.
            self.assertIn(x.notes["clear answer"][:1], (b"", b"\x15", b"\x16"),
                          x.notes["clear answer"])
        if case.name == "operator_stops_remote_run":
            self.assertEqual([row["kind"] for row in x.notes["rows"]], ["UV"])
            self.assertEqual(x.notes["rows"][0]["value"], "ON")

    def on_record(self, case, x, record):
        shutters = [line for line in record if line["event"] == "shutter"]
        self.assertGreaterEqual(len(shutters), 2, record)
        self.assertTrue(shutters[0]["open"])
        self.assertTrue(shutters[0]["cause"].startswith(case.open_cause), shutters[0])
        close = next(line for line in shutters[1:] if not line["open"])
        faults = [line["fault"] for line in record if line["event"] == "fault"]
        runs_end = [line["cause"] for line in record if line["event"] == "end" and
                    line["run"] == shutters[0]["run"]]
        if case.name == "client_killed_mid_run":
            self.assertEqual(close["cause"], "row")
            self.assertEqual(runs_end, ["completed"])
        elif case.name == "client_killed_mid_run_lost_stop":
            self.assertEqual(close["cause"], "run end")
            self.assertIn("the run ended with its shutter open", faults)
            self.assertIn(("remote client lost", "its streams ended"),
                          [(line["fault"], line.get("reason")) for line in record
                           if line["event"] == "fault"])
            self.assertEqual(runs_end, ["stopped by a fault"])
        elif case.name == "operator_stops_remote_run":
            self.assertEqual(close["cause"], "run end")
            self.assertIn("stopped by the operator", faults)
            end = [line for line in record if line["event"] == "end" and
                   line["run"] == shutters[0]["run"]]
            self.assertEqual(x.run.end, end[0]["cause"])
            self.assertEqual(x.run.run_id, shutters[0]["run"])
        elif case.name == "local_control_taken":
            self.assertIn({"action": "local control", "value": "on"},
                          [{"action": line["action"], "value": line.get("value")}
                           for line in record if line["event"] == "action"])
        else:
            self.assertEqual(close["cause"], EXPOSE_CLOSE_CAUSE, close)
        if case.name in ("wrong_token", "plain_text_connection"):
            # Nothing of the stranger's reaches the record.
            self.assertEqual([l for l in record if l["event"] in ("action", "shutter") and
                              not l.get("cause", "remote").startswith(REMOTE_CAUSE_PREFIX) and
                              l.get("cause") != EXPOSE_CLOSE_CAUSE], [])


if __name__ == "__main__":
    unittest.main()
