"""The generated protobuf and gRPC modules of the bench's features.

The client carries no generated code: it makes the modules from the `.proto` files of the
program it came with, so that a client and a bench of the same tree always agree on every
message. They are made once, with Debian's protoc and grpc_python_plugin, into a folder
named after the files' content (in the user's cache), and imported from there.
"""

import hashlib
import importlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

PROTO_VARIABLE = "ZELK_BENCH_PROTO"
STUBS_VARIABLE = "ZELK_BENCH_STUBS"
GRPC_PLUGIN = "/usr/bin/grpc_python_plugin"


class StubsUnavailable(RuntimeError):
    pass


def proto_folder():
    """The `.proto` files: ZELK_BENCH_PROTO, else the tree's remote/proto beside this
    client."""
    named = os.environ.get(PROTO_VARIABLE)
    if named:
        return pathlib.Path(named)
    return pathlib.Path(__file__).resolve().parents[3] / "remote" / "proto"


def _protos(folder):
    protos = sorted(folder.glob("*.proto"))
    if not protos:
        raise StubsUnavailable(
            f"no .proto files in {folder}: set {PROTO_VARIABLE} to the bench's remote/proto "
            f"folder, or {STUBS_VARIABLE} to a folder of generated modules")
    return protos


def generate(dest, folder=None):
    """Writes the Python modules of every `.proto` in folder into dest, whole: they are made
    in a scratch folder beside it and moved in, so that a second process importing at the
    same moment never sees half of them."""
    folder = pathlib.Path(folder) if folder else proto_folder()
    protos = _protos(folder)
    dest = pathlib.Path(dest)
    protoc = shutil.which("protoc")
    if not protoc or not os.access(GRPC_PLUGIN, os.X_OK):
        raise StubsUnavailable(
            "making the client's modules needs protoc and grpc_python_plugin "
            "(apt install protobuf-compiler protobuf-compiler-grpc)")
    dest.parent.mkdir(parents=True, exist_ok=True)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix=".stubs-", dir=dest.parent))
    try:
        done = subprocess.run(
            [protoc, f"-I{folder}", f"--python_out={scratch}", f"--grpc_python_out={scratch}",
             f"--plugin=protoc-gen-grpc_python={GRPC_PLUGIN}"] + [str(p) for p in protos],
            capture_output=True, text=True)
        if done.returncode != 0:
            raise StubsUnavailable(f"protoc failed on {folder}:\n{done.stderr}")
        if dest.exists():
            shutil.rmtree(dest)
        scratch.rename(dest)
    finally:
        if scratch.exists():
            shutil.rmtree(scratch)
    return dest


def _cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return pathlib.Path(base) / "zelk_bench"


def stubs_folder():
    """ZELK_BENCH_STUBS when set (made there when it holds no module yet), else the cache's
    folder for this content of the `.proto` files, made when missing."""
    named = os.environ.get(STUBS_VARIABLE)
    if named:
        folder = pathlib.Path(named)
        if not any(folder.glob("*_pb2.py")):
            generate(folder)
        return folder
    source = proto_folder()
    digest = hashlib.sha256()
    for proto in _protos(source):
        digest.update(proto.name.encode() + b"\0" + proto.read_bytes() + b"\0")
    folder = _cache_folder() / f"stubs-{digest.hexdigest()[:16]}"
    if not any(folder.glob("*_pb2.py")):
        generate(folder, source)
    return folder


def load():
    """Every generated message module, imported; they import each other by their bare
    names, so their folder goes on the path."""
    folder = stubs_folder()
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))
    modules = []
    for path in sorted(folder.glob("*_pb2.py")):
        modules.append(importlib.import_module(path.stem))
    return modules

