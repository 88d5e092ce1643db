"""The ZELK Lite bench from Python, over its SiLA 2 interface:

    from zelk_bench import Bench
    bench = Bench("127.0.0.1:50052", token)
    with bench.lock(60):
        print(bench.expose(200))
"""

from .bench import Bench, Exposure, Lock, PendingExposure, Record, Run, full_rows, image_text
from .errors import (BenchError, ConnectionLost, DefinedExecutionError, FrameworkError,
                     Unauthenticated, UndefinedExecutionError, ValidationError)
from ._tls import CertificateMismatch

__all__ = ["Bench", "Exposure", "Lock", "PendingExposure", "Record", "Run", "full_rows",
           "image_text", "BenchError", "ConnectionLost",
           "DefinedExecutionError", "FrameworkError", "Unauthenticated",
           "UndefinedExecutionError", "ValidationError", "CertificateMismatch"]
