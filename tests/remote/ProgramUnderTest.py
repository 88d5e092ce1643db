"""The real zelk-lite with remote control on, against a zelk-sim of its own, for the tests of
the Python client: the simulator's log, the simulated DAQ's log and the operator's words
arrive as events, the run record is read from the day file once the program has ended.

The tests take the programs from the environment that ctest gives them:
  ZELK_LITE, ZELK_SIM        the programs as built
  ZELK_OPERATOR_PLUGINS      the scripted operator's plugin folder (tests/app/)
  ZELK_REMOTE_TEST_HOME      the build folder the cases keep their state, settings and logs in
  ZELK_BENCH_STUBS           the client's generated modules, made for the test run
and zelk_bench on PYTHONPATH.
"""

import collections
import json
import os
import pathlib
import queue
import shutil
import signal
import socket
import subprocess
import threading

import grpc

import zelk_bench

# Only a hang is caught by it: a sanitizer build starts slowly on a loaded machine.
GUARD_S = 60

SimLine = collections.namedtuple("SimLine", "ns device event text")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Lines:
    """A stream's lines as they arrive, kept in order; a test waits for one that matches,
    never for a time."""

    def __init__(self, stream=None, parse=lambda line: line):
        """Reads stream's lines on a thread of its own; without one, add() feeds it."""
        self.lines = []
        self.parse = parse
        self.changed = threading.Condition()
        self.ended = False
        self.stream = stream
        if stream is not None:
            threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def add(self, line):
        with self.changed:
            self.lines.append(line)
            self.changed.notify_all()

    def end(self):
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def _read(self, stream):
        for raw in stream:
            self.add(self.parse(raw.decode(errors="replace").rstrip("\n")))
        self.end()

    def mark(self):
        with self.changed:
            return len(self.lines)

    def wait(self, matches, start=0, what="a line", or_end=False):
        """The first line from start on that matches, and its index; with or_end, (None,
        None) when the stream ends before one comes."""
        def found():
            for at in range(start, len(self.lines)):
                if matches(self.lines[at]):
                    return at
            return None
        with self.changed:
            self.changed.wait_for(lambda: (found() is not None) or self.ended, GUARD_S)
            at = found()
            if at is None:
                if or_end and self.ended:
                    return None, None
                raise AssertionError(f"never came: {what}; had {self.lines[start:][-20:]}")
            return at, self.lines[at]

    def since(self, start=0):
        with self.changed:
            return list(self.lines[start:])


def _sim_line(text):
    seconds, device, event, rest = (text.split("\t", 3) + ["", "", ""])[:4]
    whole, _, fraction = seconds.partition(".")
    try:
        ns = int(whole) * 1_000_000_000 + int((fraction + "000000000")[:9])
    except ValueError:
        ns = 0
    return SimLine(ns, device, event, rest)


def _daq_line(text):
    fields = dict(part.split("=", 1) for part in text.split() if "=" in part)
    fields["t_ns"] = int(fields.get("t_ns", 0))
    return fields


class ProgramUnderTest:
    """zelk-lite on a simulated lamp (LC8 on COM4) and pressure controller (COM3) and the
    simulated DAQ, remote control on at 127.0.0.1 on a free port, its state, settings, the
    client's cache and the logs in a folder of the case's own under ZELK_REMOTE_TEST_HOME."""

    def __init__(self, name, env=None, lamp_delay_ms=1, address=None, cache=None,
                 listen="127.0.0.1"):
        self.folder = pathlib.Path(os.environ["ZELK_REMOTE_TEST_HOME"]) / name
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.address = address or f"127.0.0.1:{free_port()}"
        self.sim = subprocess.Popen(
            [os.environ["ZELK_SIM"], "--lc8", "lamp", "--pressure", "pressure", "--warm-up-ms",
             "0", "--lamp-delay-ms", str(lamp_delay_ms), "--pressure-delay-ms", "1",
             "--settle-ms", "1"],
            cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            stdin=subprocess.DEVNULL)
        self.sim_log = Lines(self.sim.stdout, _sim_line)
        self.sim_log.wait(lambda line: line.event == "ready", what="the simulator ready")
        self.daq_log = self._daq_fifo()
        self.env = dict(os.environ)
        for n in range(1, 11):
            self.env[f"ZELK_COM{n}"] = ""
        self.env.update({
            "ZELK_COM4": str(self.folder / "lamp"),
            "ZELK_COM3": str(self.folder / "pressure"),
            "ZELK_DAQ_SIM": "1",
            "ZELK_DAQ_SIM_LOG": str(self.folder / "daq.fifo"),
            "ZELK_LPT1": "",
            "XDG_STATE_HOME": str(self.folder / "state"),
            "XDG_CONFIG_HOME": str(self.folder / "config"),
            "XDG_CACHE_HOME": str(cache or self.folder / "cache"),
            "XDG_RUNTIME_DIR": str(self.folder / "runtime"),
            "QT_QPA_PLATFORM": "offscreen",
            "QT_PLUGIN_PATH": os.environ["ZELK_OPERATOR_PLUGINS"],
            "QT_QPA_GENERIC_PLUGINS": "zelkoperator",
            "ZELK_REMOTE": f"{listen}:{self.address.rpartition(':')[2]}",
        })
        (self.folder / "runtime").mkdir(mode=0o700)
        for variable, value in (env or {}).items():
            if value is None:
                self.env.pop(variable, None)
            else:
                self.env[variable] = value
        # The client pins the bench's certificate in this case's own cache.
        os.environ["XDG_CACHE_HOME"] = self.env["XDG_CACHE_HOME"]
        self.token = self.remote_token()
        self.program = subprocess.Popen([os.environ["ZELK_LITE"]], env=self.env,
                                        cwd=self.folder, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.said = Lines(self.program.stdout)
        self.stderr = Lines(self.program.stderr)
        self.said.wait(lambda line: line == "ready", what="the window open")
        self.clients = []

    def _daq_fifo(self):
        """The simulated DAQ logs into a FIFO the test reads as lines arrive; the test holds
        a writing end too, so that reading waits for the program's lines instead of ending
        before the program has opened it."""
        path = self.folder / "daq.fifo"
        os.mkfifo(path)
        reading = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self._daq_writer = os.open(path, os.O_WRONLY)
        os.set_blocking(reading, True)
        lines = Lines(os.fdopen(reading, "rb"), _daq_line)
        return lines

    def remote_token(self):
        done = subprocess.run([os.environ["ZELK_LITE"], "--remote-token"], env=self.env,
                              capture_output=True, text=True, timeout=GUARD_S)
        if done.returncode != 0:
            raise AssertionError(f"zelk-lite --remote-token: {done.stderr}")
        return done.stdout.strip()

    def client(self, token=None, **options):
        """A client of the bench, connected; closed with the program."""
        bench = zelk_bench.Bench(self.address, self.token if token is None else token,
                                 **options)
        grpc.channel_ready_future(bench.channel).result(timeout=GUARD_S)
        self.clients.append(bench)
        return bench

    def do(self, command):
        """The operator's hands: a command of the scripted operator (tests/app/)."""
        try:
            self.program.stdin.write(command.encode() + b"\n")
            self.program.stdin.flush()
        except BrokenPipeError:
            pass  # the program has ended; its end is what the test looks at

    # The simulator's lamp.

    def shutter(self, start=0):
        """The lamp's next open at the simulator from start on, and the close after it:
        (open ns, close ns, index of the close)."""
        at, opened = self.sim_log.wait(lambda l: l.device == "lc8" and l.event == "rx" and
                                       l.text == "S1", start, "the shutter's open at the lamp")
        end, closed = self.sim_log.wait(lambda l: l.device == "lc8" and l.event == "rx" and
                                        l.text == "S0", at + 1, "the shutter's close")
        return opened.ns, closed.ns, end

    def lamp_received(self, start=0):
        return [l.text for l in self.sim_log.since(start) if l.device == "lc8" and l.event == "rx"]

    # The end.

    def close(self):
        """Closes the window as the operator does (answering Yes to a question it asks) and
        waits for the program's end; gives its exit status."""
        for bench in self.clients:
            bench.close()
        if self.program.poll() is None:
            mark = self.said.mark()
            self.do("closebox")
            while True:
                at, _ = self.said.wait(lambda l: l.startswith("question"), mark,
                                       "the window closed", or_end=True)
                if at is None:
                    break
                self.do("answer yes")
                mark = at + 1
        status = self.program.wait(timeout=GUARD_S)
        self.sim.send_signal(signal.SIGTERM)
        self.sim.wait(timeout=GUARD_S)
        os.close(self._daq_writer)
        for stream in (self.program.stdin, self.program.stdout, self.program.stderr,
                       self.sim.stdout, self.daq_log.stream):
            stream.close()
        return status

    def record(self):
        """Every line of the day files, in order."""
        lines = []
        for day in sorted((self.folder / "state" / "zelk-lite" / "runs").glob("*.jsonl")):
            lines += [json.loads(text) for text in day.read_text().splitlines() if text]
        return lines
