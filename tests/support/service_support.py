"""What the Python tests of the programs beside the window share: a free loopback port, the
certificates and bcrypt hashes they serve with (made on the spot by the openssl command and the C
library's crypt; nothing is shipped or built in), and a program started and ended by the test,
also when it fails.

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import service_support
"""
import ctypes
import ctypes.util
import os
import signal
import socket
import subprocess
import threading
import time


def free_port():
    """A port on 127.0.0.1 that nothing listened on a moment ago."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificate(folder, name, common_name="quorix4600-exporter", ca=None,
                     san="DNS:localhost,IP:127.0.0.1", key="ec"):
    """(cert, key) files in `folder` of a certificate for `san`, self-signed (and then a CA) or
    signed by `ca`, a (cert, key) pair. `key` is "ec" (P-256) or openssl's "rsa:BITS"."""
    cert_file = os.path.join(folder, name + ".crt")
    key_file = os.path.join(folder, name + ".key")
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"] if key == "ec" \
        else ["-newkey", key]
    subject = ["-nodes", "-keyout", key_file, "-subj", "/CN=" + common_name]
    if ca is None:
        subprocess.run(["openssl", "req", "-x509", *new_key, "-days", "2", *subject,
                        "-out", cert_file, "-addext", "subjectAltName=" + san,
                        "-addext", "basicConstraints=critical,CA:TRUE"],
                       check=True, capture_output=True)
        return cert_file, key_file
    request = os.path.join(folder, name + ".csr")
    subprocess.run(["openssl", "req", "-new", *new_key, *subject, "-out", request],
                   check=True, capture_output=True)
    extensions = os.path.join(folder, name + ".ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=" + san + "\n")
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca[0], "-CAkey", ca[1],
                    "-CAcreateserial", "-days", "2", "-out", cert_file, "-extfile", extensions],
                   check=True, capture_output=True)
    return cert_file, key_file


_libcrypt = ctypes.CDLL(ctypes.util.find_library("crypt") or "libcrypt.so.1")
_libcrypt.crypt_gensalt.restype = ctypes.c_char_p
_libcrypt.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p,
                                    ctypes.c_int]
_libcrypt.crypt.restype = ctypes.c_char_p
_libcrypt.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]


def bcrypt(password, cost=4):
    """$2y$ hash of `password`, as htpasswd -nBC makes them (cost 4 keeps the tests quick)."""
    setting = _libcrypt.crypt_gensalt(b"$2y$", cost, None, 0)
    return _libcrypt.crypt(password.encode(), setting).decode()


def ended(process, timeout=5):
    """Ends `process` with SIGTERM, then SIGKILL past `timeout` seconds, and closes its pipes."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream:
            stream.close()


class Program:
    """A program started with its first line read from `first_line` ("stdout" or "stderr");
    the rest of both streams is kept in `lines` as it comes, so that a full pipe never stops it."""

    def __init__(self, arguments, first_line="stderr"):
        self.process = subprocess.Popen(arguments, text=True, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.first = getattr(self.process, first_line).readline()
        self.lines = [self.first]
        for stream in (self.process.stdout, self.process.stderr):
            threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.append(line)

    def wait_for_log(self, part, since=0, timeout=5):
        """Whether a line holding `part` came after the first `since` lines within `timeout` s."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(part in line for line in self.lines[since:]):
                return True
            time.sleep(0.05)
        return False

    def stop(self, timeout=5):
        ended(self.process, timeout)


class Exporter(Program):
    """The exporter at EXPORTER on a free loopback port: `address` is its 127.0.0.1:PORT, `port`
    the number. Raises, with the exporter ended, when it does not say that it listens."""

    def __init__(self, exporter, args=(), scheme="http"):
        super().__init__([exporter, "--listen", "127.0.0.1:0", *args], "stderr")
        marker = "listening on %s://127.0.0.1:" % scheme
        if marker not in self.first:
            self.stop()
            raise RuntimeError("the exporter did not start: " + self.first)
        self.port = int(self.first.split(marker)[1].split()[0])
        self.address = "127.0.0.1:%d" % self.port
