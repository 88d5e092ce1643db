"""What the bench refused, as Python exceptions.

The bench says why it refused a call in a SiLA error (gRPC status ABORTED, its message the
base64 of a serialized SiLAError); those become the exceptions below, with the bench's own
cause as their text, so that a notebook shows "The bench is in local control" rather than a
gRPC status.
"""

import base64
import binascii

import grpc
from google.protobuf.message import DecodeError


class BenchError(Exception):
    """Anything the bench or the link to it refused."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class ValidationError(BenchError):
    """A parameter the bench would not take; parameter is its fully qualified id."""

    def __init__(self, parameter, message):
        super().__init__(f"{parameter}: {message}" if parameter else message)
        self.parameter = parameter
        self.cause = message


class DefinedExecutionError(BenchError):
    """One of the feature's own errors: identifier is its fully qualified id, name its last
    part ("LocalControl", "SequenceRunning", "LampLinkLost", "ServerAlreadyLocked", ...)."""

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier
        self.name = identifier.rsplit("/", 1)[-1]


class UndefinedExecutionError(BenchError):
    pass


class FrameworkError(BenchError):
    """The call broke the protocol's rules (no lock identifier, a command not finished)."""

    def __init__(self, error_type, message):
        super().__init__(f"{error_type}: {message}" if message else error_type)
        self.error_type = error_type


class Unauthenticated(BenchError):
    """The bench did not take the token."""


class ConnectionLost(BenchError):
    """The link to the bench failed or was closed (the gRPC status says which)."""

    def __init__(self, code, message):
        super().__init__(f"{code.name}: {message}")
        self.code = code


def from_rpc(error, framework):
    """The exception for a failed gRPC call; framework is the generated SiLAFramework module,
    whose SiLAError the message decodes to."""
    code = error.code() if hasattr(error, "code") else None
    details = error.details() if hasattr(error, "details") else str(error)
    details = details or ""
    if code == grpc.StatusCode.UNAUTHENTICATED:
        return Unauthenticated(details or "the bench did not take the token")
    if code != grpc.StatusCode.ABORTED:
        return ConnectionLost(code or grpc.StatusCode.UNKNOWN, details)
    try:
        sila = framework.SiLAError.FromString(base64.b64decode(details, validate=True))
    except (binascii.Error, ValueError, DecodeError):
        return UndefinedExecutionError(details)
    kind = sila.WhichOneof("error")
    if kind == "validationError":
        e = sila.validationError
        return ValidationError(e.parameter, e.message)
    if kind == "definedExecutionError":
        e = sila.definedExecutionError
        return DefinedExecutionError(e.errorIdentifier, e.message)
    if kind == "frameworkError":
        e = sila.frameworkError
        kind_name = e.DESCRIPTOR.fields_by_name["errorType"].enum_type.values_by_number.get(
            e.errorType)
        return FrameworkError(kind_name.name if kind_name else str(e.errorType), e.message)
    if kind == "undefinedExecutionError":
        return UndefinedExecutionError(sila.undefinedExecutionError.message)
    return UndefinedExecutionError(details)
