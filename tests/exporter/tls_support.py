"""Certificates, keys and bcrypt hashes for the exporter's TLS tests, made on the spot by the
openssl command and the C library's crypt (nothing is shipped or built in)."""
import ctypes
import ctypes.util
import os
import subprocess


def make_certificate(folder, name, common_name="quorix4600-exporter", ca=None):
    """(cert, key) files of a P-256 certificate for localhost and 127.0.0.1, self-signed or
    signed by `ca`, a (cert, key) pair."""
    cert = os.path.join(folder, name + ".crt")
    key = os.path.join(folder, name + ".key")
    san = "subjectAltName=DNS:localhost,IP:127.0.0.1"
    if ca is None:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-days", "2", "-nodes", "-keyout", key,
                        "-out", cert, "-subj", "/CN=" + common_name, "-addext", san,
                        "-addext", "basicConstraints=critical,CA:TRUE"],
                       check=True, capture_output=True)
        return cert, key
    request = os.path.join(folder, name + ".csr")
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", request,
                    "-subj", "/CN=" + common_name], check=True, capture_output=True)
    extensions = os.path.join(folder, name + ".ext")
    with open(extensions, "w") as f:
        f.write(san + "\n")
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca[0], "-CAkey", ca[1],
                    "-CAcreateserial", "-days", "2", "-out", cert, "-extfile", extensions],
                   check=True, capture_output=True)
    return cert, key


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
