"""The bench, driven from Python over its SiLA 2 interface."""

import dataclasses
import datetime
import json
import threading
import uuid

import grpc
from google.protobuf import message_factory, symbol_database

from . import _stubs, _tls, errors

FRAMEWORK_PACKAGE = "sila2.org.silastandard"
LOCK_METADATA_KEY = "sila-org.silastandard-core-lockcontroller-v2-metadata-lockidentifier-bin"
SILA_SERVICE = "org.silastandard/core/SiLAService/v1"
LOCK_CONTROLLER = "org.silastandard/core/LockController/v2"
UV_LAMP = "org.zelklite/bench/UvLamp/v1"
VALVES = "org.zelklite/bench/Valves/v1"
PRESSURE = "org.zelklite/bench/Pressure/v1"
SEQUENCE_RUNNER = "org.zelklite/bench/SequenceRunner/v1"
RUN_RECORD = "org.zelklite/bench/RunRecord/v1"
# The bench takes at most 4 MiB a message; a longer sequence text is refused by its size.
MAX_MESSAGE_BYTES = 4 * 1024 * 1024
# ExecutionInfo's statuses at which an observable command has ended.
_FINISHED = (2, 3)


def _service_name(feature_id):
    """The gRPC service of a fully qualified feature id, as the mapping names it:
    org.zelklite/bench/UvLamp/v1 is sila2.org.zelklite.bench.uvlamp.v1.UvLamp."""
    originator, category, identifier, version = feature_id.split("/")
    return f"sila2.{originator}.{category}.{identifier.lower()}.{version}.{identifier}"


def _message_class(descriptor):
    make = getattr(message_factory, "GetMessageClass", None)
    if make:
        return make(descriptor)
    return symbol_database.Default().GetSymbol(descriptor.full_name)


def _timestamp(message):
    """A SiLA Timestamp as an aware datetime (its millisecond when the proto has one)."""
    fields = {f.name for f in message.DESCRIPTOR.fields}
    zone = datetime.timezone(datetime.timedelta(hours=message.timezone.hours,
                                                minutes=message.timezone.minutes))
    micro = message.millisecond * 1000 if "millisecond" in fields else 0
    return datetime.datetime(message.year, message.month, message.day, message.hour,
                             message.minute, message.second, micro, tzinfo=zone)


def _unwrap(message):
    """A SiLA value as Python: basic types their value, a Timestamp a datetime, a structure
    or a response a dict of its fields."""
    name = message.DESCRIPTOR.full_name
    if name.startswith(FRAMEWORK_PACKAGE + ".") and name.count(".") == 3:
        if name.endswith(".Timestamp"):
            return _timestamp(message)
        if "value" in message.DESCRIPTOR.fields_by_name:
            return message.value
    return {field.name: _unwrap_field(message, field) for field in message.DESCRIPTOR.fields}


def _unwrap_field(message, field):
    value = getattr(message, field.name)
    if field.message_type is None:
        return list(value) if field.label == field.LABEL_REPEATED else value
    if field.label == field.LABEL_REPEATED:
        return [_unwrap(item) for item in value]
    return _unwrap(value)


def _wrap(descriptor, value):
    """A Python value as the SiLA message of descriptor."""
    cls = _message_class(descriptor)
    if "value" in descriptor.fields_by_name and descriptor.full_name.startswith(
            FRAMEWORK_PACKAGE + "."):
        return cls(value=value)
    if not isinstance(value, dict):
        raise TypeError(f"{descriptor.full_name} takes a dict of its fields")
    return _fill(cls(), value)


def _fill(message, values):
    for name, value in values.items():
        field = message.DESCRIPTOR.fields_by_name.get(name)
        if field is None:
            raise TypeError(f"{message.DESCRIPTOR.full_name} has no field {name}")
        if field.message_type is None:
            setattr(message, name, value)
        elif field.label == field.LABEL_REPEATED:
            getattr(message, name).extend(_wrap(field.message_type, v) for v in value)
        else:
            getattr(message, name).CopyFrom(_wrap(field.message_type, value))
    return message


@dataclasses.dataclass(frozen=True)
class Exposure:
    """One remote exposure as the bench timed it."""

    opened_at: datetime.datetime
    closed_at: datetime.datetime
    exposed_ms: int


class _Feature:
    """One feature's calls on the channel, made from the generated service descriptor."""

    def __init__(self, bench, feature_id, service):
        self.bench = bench
        self.id = feature_id
        self.service = service
        self.calls = {}
        for method in service.methods:
            path = f"/{service.full_name}/{method.name}"
            out = _message_class(method.output_type)
            make = (bench.channel.unary_stream if method.server_streaming else
                    bench.channel.unary_unary)
            self.calls[method.name] = (
                make(path, request_serializer=lambda m: m.SerializeToString(),
                     response_deserializer=out.FromString),
                method)

    def request(self, name, params):
        call, method = self.calls[name]
        return call, _fill(_message_class(method.input_type)(), params)

    def identifier_of(self, name):
        """The fully qualified id of the command or property a call belongs to."""
        for prefix, kind in (("Subscribe_", "Property"), ("Get_", "Property")):
            if name.startswith(prefix):
                return f"{self.id}/{kind}/{name[len(prefix):]}"
        base = name.split("_", 1)[0]
        return f"{self.id}/Command/{base}"


class Lock:
    """The bench's lock, held while the block runs: `with bench.lock(60): ...`. It lapses on
    the bench when no call carries it for timeout_s seconds."""

    def __init__(self, bench, identifier, timeout_s):
        self.bench = bench
        self.identifier = identifier
        self.timeout_s = timeout_s

    def unlock(self):
        self.bench.unlock()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.bench._lock_id == self.identifier:
            try:
                self.unlock()
            except errors.BenchError:
                pass  # lapsed, or the bench took local control: nothing is held any more
        return False


class PendingExposure:
    """An exposure under way."""

    def __init__(self, bench, execution, ms):
        self.bench = bench
        self.execution = execution
        # The bench ends every exposure at its duration: a bench silent well beyond it has
        # lost track of it, and the client says so rather than wait for ever.
        self.timeout_s = ms / 1000 + bench.call_timeout_s

    def result(self, progress=None):
        """Waits for the close and gives the Exposure as the bench timed it; progress
        (fraction) is called as the bench reports it meanwhile."""
        result = self.bench._finish(self.bench._feature(UV_LAMP), "Expose", self.execution,
                                    self.timeout_s, progress)
        return Exposure(result["OpenedAt"], result["ClosedAt"], result["ExposedMs"])


class _Stream:
    """A server stream that can be left early: cancel() ends it on both sides."""

    def __init__(self, call):
        self.call = call

    def cancel(self):
        self.call.cancel()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cancel()
        return False


def image_text(valves):
    """A row line's "valves" (8 hex digits, two a port, port 0 first, bit b line b) as a
    VALVE row's text: "all off", "all on" or the bracketed groups, line 0 first."""
    ports = bytes.fromhex(valves)
    if ports == bytes(4):
        return "all off"
    if ports == b"\xff" * 4:
        return "all on"
    return "".join("[" + "".join("1" if p >> b & 1 else "0" for b in range(8)) + "]"
                   for p in ports)


def full_rows(lines):
    """The record's row lines of one run, in order, each with what the compact line leaves
    to the lines before it: "cycle" (said at each new cycle only), "kind" ("VALVE" where the
    line has "valves") and "value" (a VALVE row's image text where it is the row's own)."""
    cycle = None
    for line in lines:
        cycle = line.get("cycle", cycle)
        row = dict(line, cycle=cycle)
        if "valves" in line:
            row.setdefault("kind", "VALVE")
            row.setdefault("value", image_text(line["valves"]))
        yield row


class Run(_Stream):
    """A remote run: iterating gives each executed row as the record wrote it, with its
    cycle, kind and value filled in (see full_rows: a dict of row, cycle, kind, value, t,
    late, ...), and stops when the run ends; then end is the run's end cause as the record
    says it and run_id its id."""

    def __init__(self, bench, execution, rows_call):
        super().__init__(rows_call)
        self.bench = bench
        self.execution = execution
        self.end = None
        self.run_id = None

    def __iter__(self):
        feature = self.bench._feature(SEQUENCE_RUNNER)
        try:
            yield from full_rows(json.loads(_unwrap(response)["Row"]) for response in self.call)
        except grpc.RpcError as error:
            if error.code() != grpc.StatusCode.CANCELLED:
                raise self.bench._error(error) from None
            return
        result = self.bench._finish(feature, "Run", self.execution)
        self.end = result.get("End")
        self.run_id = result.get("RunId")

    def wait(self):
        """Follows the run to its end and gives its end cause."""
        for _ in self:
            pass
        return self.end


class Record(_Stream):
    """The run record's lines as the bench writes them, from the moment of subscribing, each
    parsed (a dict with event, run, mono_ns, wall, ...; a row line has its run header's key
    instead, and its times from the header's origin_ns). Where the client read too slowly
    for the bench, a {"event": "lines lost", "lost": N} stands for the lines it missed. It
    never ends by itself: leave it with break, or cancel() it."""

    # The bench's first value of the subscription, which marks its start and is no line of
    # the record.
    _SUBSCRIBED = {"event": "subscribed"}

    def __init__(self, bench, call):
        super().__init__(call)
        self.bench = bench

    def __iter__(self):
        try:
            for response in self.call:
                line = json.loads(_unwrap(response)["RecordLines"])
                if line != self._SUBSCRIBED:
                    yield line
        except grpc.RpcError as error:
            if error.code() != grpc.StatusCode.CANCELLED:
                raise self.bench._error(error) from None


class Bench:
    """The bench at host ("127.0.0.1:50052"), with the token that `zelk-lite --remote-token`
    prints. ca is the bench's certificate (a PEM file's path, or its bytes); without it the
    certificate the bench presents at the first connection is pinned in the user's cache,
    and a later one that differs is refused."""

    def __init__(self, host, token, ca=None, *, call_timeout_s=30.0):
        self.host = host
        self.call_timeout_s = call_timeout_s
        modules = _stubs.load()
        self._services = {}
        self._framework = None
        for module in modules:
            for service in module.DESCRIPTOR.services_by_name.values():
                self._services[service.full_name] = service
            if module.DESCRIPTOR.package == FRAMEWORK_PACKAGE:
                self._framework = module
        if isinstance(ca, (bytes, bytearray)):
            pem = bytes(ca)
        elif ca is not None:
            with open(ca, "rb") as f:
                pem = f.read()
        else:
            pem = _tls.pinned(host)
        credentials = grpc.composite_channel_credentials(
            grpc.ssl_channel_credentials(root_certificates=pem),
            grpc.access_token_call_credentials(token))
        options = [("grpc.max_send_message_length", MAX_MESSAGE_BYTES),
                   ("grpc.max_receive_message_length", MAX_MESSAGE_BYTES)]
        name = _tls.target_name(host.rpartition(":")[0].strip("[]"), pem)
        if name:
            options.append(("grpc.ssl_target_name_override", name))
        self.channel = grpc.secure_channel(host, credentials, options=options)
        self._features = {}
        self._closed = False
        self._lock_id = None
        self._affected = None
        self._guard = threading.Lock()

    # The link.

    def close(self):
        """Closes the link; an exposure under way still ends at its duration on the bench."""
        self._closed = True
        self.channel.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _feature(self, feature_id):
        if self._closed:
            raise errors.ConnectionLost(grpc.StatusCode.CANCELLED, "this client's link is closed")
        with self._guard:
            if feature_id not in self._features:
                service = self._services.get(_service_name(feature_id))
                if service is None:
                    raise errors.BenchError(f"the client's modules have no feature {feature_id}")
                self._features[feature_id] = _Feature(self, feature_id, service)
            return self._features[feature_id]

    def _error(self, error):
        return errors.from_rpc(error, self._framework)

    def _metadata(self, feature, name):
        """The lock identifier, on the calls the bench asks it for."""
        lock = self._lock_id
        if lock is None or feature.id in (SILA_SERVICE, LOCK_CONTROLLER):
            return None
        called = feature.identifier_of(name)
        if self._affected and not any(called == a or called.startswith(a + "/")
                                      for a in self._affected):
            return None
        controller = self._feature(LOCK_CONTROLLER)
        message = controller.service.file.message_types_by_name.get("Metadata_LockIdentifier")
        if message is None:
            raise errors.BenchError("the client's LockController has no Metadata_LockIdentifier")
        value = _fill(_message_class(message)(), {"LockIdentifier": lock})
        return ((LOCK_METADATA_KEY, value.SerializeToString()),)

    def _unary(self, feature_id, name, **params):
        feature = self._feature(feature_id)
        call, request = feature.request(name, params)
        try:
            return call(request, metadata=self._metadata(feature, name),
                        timeout=self.call_timeout_s)
        except grpc.RpcError as error:
            raise self._error(error) from None

    def _stream(self, feature_id, name, **params):
        feature = self._feature(feature_id)
        call, request = feature.request(name, params)
        return call(request, metadata=self._metadata(feature, name))

    def _finish(self, feature, command, execution, timeout_s=None, progress=None):
        """Waits for an observable command's end (up to timeout_s, when given; progress
        called with each fraction the bench reports) and gives its result's fields."""
        info, request = feature.request(f"{command}_Info", {})
        request.CopyFrom(execution)
        stream = info(request, metadata=self._metadata(feature, f"{command}_Info"),
                      timeout=timeout_s)
        try:
            for state in stream:
                if progress is not None:
                    progress(state.progressInfo.value)
                if int(state.commandStatus) in _FINISHED:
                    break
        except grpc.RpcError as error:
            raise self._error(error) from None
        finally:
            stream.cancel()
        result, request = feature.request(f"{command}_Result", {})
        request.CopyFrom(execution)
        try:
            return _unwrap(result(request, metadata=self._metadata(feature, f"{command}_Result"),
                                  timeout=self.call_timeout_s))
        except grpc.RpcError as error:
            raise self._error(error) from None

    def _start(self, feature_id, command, **params):
        """Starts an observable command; its execution id, as the message the Info, Result
        and Intermediate calls take."""
        confirmation = self._unary(feature_id, command, **params)
        for field in confirmation.DESCRIPTOR.fields:
            if field.message_type and field.message_type.name == "CommandExecutionUUID":
                return getattr(confirmation, field.name)
        raise errors.BenchError(f"{command}: the bench's confirmation has no execution id")

    # Properties: read once (an observable one's current value).

    def read(self, feature_id, identifier):
        feature = self._feature(feature_id)
        if f"Get_{identifier}" in feature.calls:
            return _unwrap(self._unary(feature_id, f"Get_{identifier}"))[identifier]
        stream = self._stream(feature_id, f"Subscribe_{identifier}")
        try:
            return _unwrap(next(stream))[identifier]
        except grpc.RpcError as error:
            raise self._error(error) from None
        finally:
            stream.cancel()

    def watch(self, feature_id, identifier):
        """An observable property's values as the bench publishes them, the current one
        first; leave with break."""
        stream = self._stream(feature_id, f"Subscribe_{identifier}")
        try:
            for response in stream:
                yield _unwrap(response)[identifier]
        except grpc.RpcError as error:
            if error.code() != grpc.StatusCode.CANCELLED:
                raise self._error(error) from None
        finally:
            stream.cancel()

    server_name = property(lambda self: self.read(SILA_SERVICE, "ServerName"))
    server_type = property(lambda self: self.read(SILA_SERVICE, "ServerType"))
    server_uuid = property(lambda self: self.read(SILA_SERVICE, "ServerUUID"))
    server_version = property(lambda self: self.read(SILA_SERVICE, "ServerVersion"))
    server_vendor_url = property(lambda self: self.read(SILA_SERVICE, "ServerVendorURL"))
    server_description = property(lambda self: self.read(SILA_SERVICE, "ServerDescription"))
    implemented_features = property(
        lambda self: self.read(SILA_SERVICE, "ImplementedFeatures"))
    is_locked = property(lambda self: self.read(LOCK_CONTROLLER, "IsLocked"))
    lamp_model = property(lambda self: self.read(UV_LAMP, "LampModel"))
    lamp_on = property(lambda self: self.read(UV_LAMP, "LampOn"))
    shutter_open = property(lambda self: self.read(UV_LAMP, "ShutterOpen"))
    intensity = property(lambda self: self.read(UV_LAMP, "Intensity"))
    exposure_time_ms = property(lambda self: self.read(UV_LAMP, "ExposureTime"))
    valve_image = property(lambda self: self.read(VALVES, "ValveImage"))
    pressure_input = property(lambda self: self.read(PRESSURE, "Input"))
    pressure_output = property(lambda self: self.read(PRESSURE, "Output"))
    pressure_desired = property(lambda self: self.read(PRESSURE, "Desired"))
    running = property(lambda self: self.read(SEQUENCE_RUNNER, "Running"))
    current_row = property(lambda self: self.read(SEQUENCE_RUNNER, "CurrentRow"))
    cycle = property(lambda self: self.read(SEQUENCE_RUNNER, "Cycle"))
    run_id = property(lambda self: self.read(RUN_RECORD, "RunId"))

    def feature_definition(self, feature_id):
        """A feature's definition, the `.sila.xml` text."""
        reply = self._unary(SILA_SERVICE, "GetFeatureDefinition", FeatureIdentifier=feature_id)
        return _unwrap(reply)["FeatureDefinition"]

    def set_server_name(self, name):
        self._unary(SILA_SERVICE, "SetServerName", ServerName=name)

    # The lock.

    def lock(self, timeout_s=60, identifier=None):
        """Locks the bench for this client; a context manager too. Every bench command needs
        it, and it lapses when no call carries it for timeout_s seconds."""
        identifier = identifier or str(uuid.uuid4())
        self._unary(LOCK_CONTROLLER, "LockServer", LockIdentifier=identifier,
                    Timeout=int(timeout_s))
        if self._affected is None:
            try:
                reply = self._unary(LOCK_CONTROLLER, "Get_FCPAffectedByMetadata_LockIdentifier")
                self._affected = [a for a in _unwrap(reply).get("AffectedCalls", [])]
            except errors.BenchError:
                self._affected = []
        self._lock_id = identifier
        return Lock(self, identifier, timeout_s)

    def unlock(self):
        identifier, self._lock_id = self._lock_id, None
        if identifier is not None:
            self._unary(LOCK_CONTROLLER, "UnlockServer", LockIdentifier=identifier)

    # The lamp.

    def expose(self, ms, progress=None, wait=True):
        """Opens the shutter for ms milliseconds and gives the Exposure once it has closed;
        the bench closes it on its own timer, whatever becomes of this client. progress
        (fraction) is called as the bench reports it. With wait=False it gives at once a
        PendingExposure, whose result() waits."""
        pending = PendingExposure(self, self._start(UV_LAMP, "Expose", DurationMs=int(ms)), ms)
        return pending.result(progress) if wait else pending

    def close_shutter(self):
        self._unary(UV_LAMP, "CloseShutter")

    def set_intensity(self, intensity):
        self._unary(UV_LAMP, "SetIntensity", Intensity=int(intensity))

    def set_lamp_on(self, on):
        self._unary(UV_LAMP, "SetLampOn", On=bool(on))

    # Valves and pressure.

    def valves(self, text):
        """Sets all 32 valves from a VALVE row's text."""
        self._unary(VALVES, "SetValves", Valves=text)

    def set_port(self, port, bits):
        """Sets the eight valves of port (0 to 3) from bits (line 0 the lowest bit)."""
        self._unary(VALVES, "SetPort", Port=int(port), Bits=int(bits))

    def pressure(self, psi):
        """Sends the pressure setpoint."""
        self._unary(PRESSURE, "SetPressure", Psi=float(psi))

    # Sequences.

    def load(self, text=None, path=None):
        """Loads a sequence from its file text or from a path on the bench's machine; gives
        (sha256, rows)."""
        if (text is None) == (path is None):
            raise ValueError("load takes a sequence text or a path, not both")
        reply = _unwrap(self._unary(SEQUENCE_RUNNER, "LoadSequence", SequenceText=text or "",
                                    Path=path or ""))
        return reply["Sha256"], reply["Rows"]

    def run(self, sequence_text=None, cycles=1):
        """Runs the sequence (loaded first when its text is given) for cycles cycles; iterate
        over the Run for the executed rows."""
        if sequence_text is not None:
            self.load(text=sequence_text)
        feature = self._feature(SEQUENCE_RUNNER)
        execution = self._start(SEQUENCE_RUNNER, "Run", Cycles=int(cycles))
        rows, request = feature.request("Run_Intermediate", {})
        request.CopyFrom(execution)
        call = rows(request, metadata=self._metadata(feature, "Run_Intermediate"))
        return Run(self, execution, call)

    def stop(self):
        """Stops the run, as ACTION RUN does; its end closes a shutter its rows opened."""
        self._unary(SEQUENCE_RUNNER, "Stop")

    def record(self):
        """The run record's lines from now on, each parsed; see Record."""
        return Record(self, self._stream(RUN_RECORD, "Subscribe_RecordLines"))
