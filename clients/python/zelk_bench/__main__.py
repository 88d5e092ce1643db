"""python3 -m zelk_bench stubs DEST [PROTO_FOLDER]: the client's modules made ahead into DEST,
as the tests make them in the build folder."""

import sys

from . import _stubs

if len(sys.argv) not in (3, 4) or sys.argv[1] != "stubs":
    sys.exit("usage: python3 -m zelk_bench stubs DEST [PROTO_FOLDER]")
try:
    print(_stubs.generate(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else None))
except _stubs.StubsUnavailable as error:
    sys.exit(str(error))
