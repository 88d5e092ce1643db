#!/bin/sh
# Writes the Python stubs of the bench's SiLA features into DEST, from the .proto files
# beside this script: protoc's messages and Debian's gRPC plugin's services. The tests and
# the Python client make them where they need them; none is kept in the tree.
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 DEST" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
dest=$1
plugin=${GRPC_PYTHON_PLUGIN:-/usr/bin/grpc_python_plugin}
if [ ! -x "$plugin" ]; then
    echo "$0: $plugin is missing (Debian: protobuf-compiler-grpc)" >&2
    exit 1
fi
mkdir -p "$dest"
protoc -I "$here" --python_out="$dest" --grpc_out="$dest" \
    --plugin=protoc-gen-grpc="$plugin" "$here"/*.proto
