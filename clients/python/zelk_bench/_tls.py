"""The bench's TLS certificate: given, or fetched once and pinned.

A bench makes its own self-signed certificate at first start, so there is no authority to
check it against. The first connection to a host and port takes the certificate the bench
presents and keeps it in the user's cache; every later connection must meet that same
certificate, so that another machine answering on the bench's address is refused rather
than sent the token.
"""

import os
import pathlib
import socket
import ssl
import tempfile


class CertificateMismatch(ConnectionError):
    pass


def _split(target):
    host, _, port = target.rpartition(":")
    if not host or not port.isdigit():
        raise ValueError(f"{target!r}: the bench's address is HOST:PORT, e.g. 127.0.0.1:50052")
    return host.strip("[]"), int(port)


def presented(target, timeout_s=10.0):
    """The certificate the server at target presents, as PEM; gRPC's servers speak h2 only,
    so the handshake offers it."""
    host, port = _split(target)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2"])
    with socket.create_connection((host, port), timeout=timeout_s) as raw:
        with context.wrap_socket(raw, server_hostname=host) as tls:
            der = tls.getpeercert(binary_form=True)
    return ssl.DER_cert_to_PEM_cert(der).encode()


def _pin_path(target):
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    host, port = _split(target)
    safe = "".join(c if c.isalnum() or c in ".-" else "_" for c in host)
    return pathlib.Path(base) / "zelk_bench" / "certificates" / f"{safe}_{port}.pem"


def _der_of(pem):
    return ssl.PEM_cert_to_DER_cert(pem.decode() if isinstance(pem, bytes) else pem)


def pinned(target, timeout_s=10.0):
    """The certificate for target: the pinned one, after checking that the server still
    presents it, or the presented one, pinned now."""
    path = _pin_path(target)
    now = presented(target, timeout_s)
    if path.exists():
        kept = path.read_bytes()
        if _der_of(kept) != _der_of(now):
            raise CertificateMismatch(
                f"the bench at {target} presents another certificate than the one pinned in "
                f"{path}; if its certificate was renewed on purpose, delete that file")
        return kept
    path.parent.mkdir(parents=True, exist_ok=True, mode=0o700)
    fd, scratch = tempfile.mkstemp(dir=path.parent, prefix=".pin-")
    with os.fdopen(fd, "wb") as out:
        out.write(now)
    os.replace(scratch, path)
    return now


def names(pem):
    """The certificate's DNS names, its addresses and its common name."""
    fd, path = tempfile.mkstemp(suffix=".pem")
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(pem)
        # The standard library's own decoder, which reads a certificate without trusting it.
        decoded = ssl._ssl._test_decode_cert(path)  # pylint: disable=protected-access
    except (AttributeError, ssl.SSLError, ValueError):
        return [], [], None
    finally:
        os.unlink(path)
    alt = decoded.get("subjectAltName", ())
    dns = [value for kind, value in alt if kind == "DNS"]
    addresses = [value for kind, value in alt if kind == "IP Address"]
    common = None
    for rdn in decoded.get("subject", ()):
        for key, value in rdn:
            if key == "commonName":
                common = value
    return dns, addresses, common


def target_name(host, pem):
    """The name gRPC checks the certificate against: None when the certificate names the
    host itself, else its own first name (a SiLA server's self-signed one is made for "SiLA2"
    or its host name, not for the address a client dials)."""
    dns, addresses, common = names(pem)
    if host in dns or host in addresses:
        return None
    return (dns + addresses + [common])[0]
