"""What the bench's side of the remote tests names: the record's causes for remote work, the
controls the operator clicks, and the C++ second client."""

import os
import subprocess

from ProgramUnderTest import GUARD_S
from zelk_bench import _tls

# The record's cause of a remote command's shutter line begins so ("remote Expose").
REMOTE_CAUSE_PREFIX = "remote"
# The close that a remote exposure's own timer makes: the bench's AUTO close.
EXPOSE_CLOSE_CAUSE = "AUTO's close"
# ACTION RUN, and the button that takes local control at the bench.
ACTION_RUN = 1116
LOCAL_CONTROL_ID = 1153


def remote_lock_client(program):
    """Runs the C++ client (tests/remote/RemoteLockClient.cpp) against the program while
    another client holds the lock; gives what each of its calls was answered, by call."""
    client = os.environ.get("ZELK_REMOTE_LOCK_CLIENT")
    if not client:
        raise AssertionError("remote_lock_client was not built: the build has no zelk_remote_proto")
    certificate = next((program.folder / "cache" / "zelk_bench" / "certificates").glob("*.pem"))
    name = _tls.target_name(program.address.rpartition(":")[0], certificate.read_bytes())
    done = subprocess.run([client, program.address, program.token, str(certificate)] +
                          ([name] if name else []), capture_output=True, text=True,
                          timeout=GUARD_S)
    if done.returncode != 0:
        raise AssertionError(f"remote_lock_client: {done.returncode} {done.stderr}")
    return dict(line.split(" ", 1) for line in done.stdout.splitlines() if " " in line)
