#!/usr/bin/env python3
"""The exporter with --web.config.file, over real sockets on 127.0.0.1: HTTPS only, TLS 1.2 or
newer, client certificates when asked for, basic authentication on every endpoint, and SIGHUP.

    web_config_test.py EXPORTER

Certificates are made by openssl in a temporary folder; every exporter the test starts is
ended when it ends, also when it fails.
"""
import base64
import concurrent.futures
import hashlib
import http.client
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import service_support  # noqa: E402

EXPORTER = None
PASSWORD = "pa55 word:with colon"


class Exporter(service_support.Exporter):
    """One exporter on a free port with the given web configuration text."""

    def __init__(self, folder, config, args=()):
        self.web = os.path.join(folder, "web.yml")
        with open(self.web, "w") as f:
            f.write(config)
        super().__init__(EXPORTER, ["--web.config.file", self.web, *args], "https")


def client_context(ca, version=None, cert=None):
    context = ssl.create_default_context(cafile=ca)
    if version is not None:
        context.minimum_version = context.maximum_version = version
    if version in (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1):
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    if cert:
        context.load_cert_chain(*cert)
    return context


def get(port, context, path="/-/healthy", user=None, password=None):
    """(status, headers, body, the server certificate's SHA-256)."""
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=5)
    try:
        headers = {}
        if user is not None:
            pair = ("%s:%s" % (user, password)).encode()
            headers["Authorization"] = "Basic " + base64.b64encode(pair).decode()
        connection.request("GET", path, headers=headers)
        fingerprint = hashlib.sha256(connection.sock.getpeercert(binary_form=True)).hexdigest()
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read().decode(), fingerprint
    finally:
        connection.close()


def fingerprint_of(cert_file):
    with open(cert_file) as f:
        return hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest()


class WebConfigTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quorix-web-")
        self.exporters = []
        self.cert = service_support.make_certificate(self.tmp, "server")
        self.hash = service_support.bcrypt(PASSWORD)

    def tearDown(self):
        for e in self.exporters:
            e.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, extra_tls="", users=True, args=()):
        config = "tls_server_config:\n  cert_file: %s\n  key_file: %s\n%s" % (
            self.cert[0], self.cert[1], extra_tls)
        if users:
            config += "basic_auth_users:\n  prometheus: %s\n" % self.hash
        exporter = Exporter(self.tmp, config, args)
        self.exporters.append(exporter)
        return exporter

    def test_every_endpoint_wants_the_user_and_its_password(self):
        exporter = self.start()
        context = client_context(self.cert[0])
        for path in ("/-/healthy", "/metrics", "/", "/probe?target=127.0.0.1:1&device=meter",
                     "/nowhere"):
            with self.subTest(path=path):
                for user, password in ((None, None), ("prometheus", "wrong"),
                                       ("prometheus", ""), ("nobody", PASSWORD),
                                       ("Prometheus", PASSWORD)):
                    status, headers, _, _ = get(exporter.port, context, path, user, password)
                    self.assertEqual(status, 401, (user, password))
                    self.assertEqual(headers.get("WWW-Authenticate"), "Basic")
                status, _, body, _ = get(exporter.port, context, path, "prometheus", PASSWORD)
                self.assertNotEqual(status, 401, body)
        self.assertEqual(get(exporter.port, context, "/-/healthy", "prometheus", PASSWORD)[2],
                         "OK\n")

    def test_requests_longer_than_one_read_are_answered_on_a_kept_alive_connection(self):
        exporter = self.start(users=False)
        connection = http.client.HTTPSConnection(
            "127.0.0.1", exporter.port, context=client_context(self.cert[0]), timeout=5)
        try:
            for size in (0, 1000, 1024, 5000, 30000):
                with self.subTest(size=size):
                    connection.request("GET", "/-/healthy", headers={"X-Padding": "a" * size})
                    response = connection.getresponse()
                    self.assertEqual((response.status, response.read()), (200, b"OK\n"))
        finally:
            connection.close()

    def test_https_only_and_tls_1_2_or_newer(self):
        exporter = self.start(users=False)
        # Plain HTTP to the TLS port gets no HTTP answer.
        plain = http.client.HTTPConnection("127.0.0.1", exporter.port, timeout=5)
        with self.assertRaises((http.client.HTTPException, OSError)):
            plain.request("GET", "/-/healthy")
            plain.getresponse()
        plain.close()
        for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            self.assertEqual(get(exporter.port, client_context(self.cert[0], version))[0], 200)
        for version in (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1):
            with self.subTest(version=version):
                with self.assertRaises(ssl.SSLError) as caught:
                    get(exporter.port, client_context(self.cert[0], version))
                # The server's alert, not a client that could not even offer the version.
                self.assertIn("PROTOCOL_VERSION", str(caught.exception))

    def test_a_client_certificate_is_required_when_configured(self):
        ca = service_support.make_certificate(self.tmp, "clients-ca", "clients")
        good = service_support.make_certificate(self.tmp, "client", "prometheus", ca=ca)
        stranger = service_support.make_certificate(self.tmp, "stranger", "prometheus")
        exporter = self.start("  client_auth_type: RequireAndVerifyClientCert\n"
                              "  client_ca_file: %s\n" % ca[0], users=False)
        self.assertEqual(get(exporter.port, client_context(self.cert[0], cert=good))[0], 200)
        for name, cert in (("none", None), ("another CA's", stranger)):
            with self.subTest(client=name):
                with self.assertRaises((ssl.SSLError, ConnectionError, http.client.HTTPException)):
                    get(exporter.port, client_context(self.cert[0], cert=cert))

    def test_sighup_serves_a_new_certificate_and_keeps_the_old_settings_after_a_bad_file(self):
        exporter = self.start()
        context = client_context(self.cert[0])
        first = get(exporter.port, context, "/-/healthy", "prometheus", PASSWORD)
        self.assertEqual(first[3], fingerprint_of(self.cert[0]))

        renewed = service_support.make_certificate(self.tmp, "renewed")
        with open(exporter.web, "w") as f:
            f.write("tls_server_config:\n  cert_file: %s\n  key_file: %s\n"
                    "basic_auth_users:\n  prometheus: %s\n" % (renewed[0], renewed[1], self.hash))
        exporter.process.send_signal(signal.SIGHUP)
        self.assertTrue(exporter.wait_for_log("read %s again" % exporter.web), exporter.lines)
        second = get(exporter.port, client_context(renewed[0]), "/-/healthy", "prometheus",
                     PASSWORD)
        self.assertEqual((second[0], second[3]), (200, fingerprint_of(renewed[0])))

        for bad in ("tls_server_config:\n  cert_file: %s\n  key_file: %s\n" % (
                        renewed[0], self.cert[1]),  # a key of another certificate
                    "basic_auth_users: [\n"):
            with self.subTest(bad=bad):
                with open(exporter.web, "w") as f:
                    f.write(bad)
                count = len(exporter.lines)
                exporter.process.send_signal(signal.SIGHUP)
                self.assertTrue(exporter.wait_for_log("keeping the settings being served", count))
                self.assertIn(exporter.web, "".join(exporter.lines[count:]))
                still = get(exporter.port, client_context(renewed[0]), "/-/healthy",
                            "prometheus", PASSWORD)
                self.assertEqual((still[0], still[3]), (200, fingerprint_of(renewed[0])))
                self.assertEqual(get(exporter.port, client_context(renewed[0]))[0], 401)

    def test_sighup_reaches_the_handshakes_of_every_event_loop(self):
        exporter = self.start(args=("--threads", "4"))
        renewed = service_support.make_certificate(self.tmp, "renewed")
        with open(exporter.web, "w") as f:
            f.write("tls_server_config:\n  cert_file: %s\n  key_file: %s\n"
                    "basic_auth_users:\n  prometheus: %s\n" % (renewed[0], renewed[1], self.hash))
        exporter.process.send_signal(signal.SIGHUP)
        self.assertTrue(exporter.wait_for_log("read %s again" % exporter.web), exporter.lines)
        # Connections at once, so that the loops take them between them, each its own handshake.
        context = client_context(renewed[0])
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            answers = list(pool.map(
                lambda _: get(exporter.port, context, "/-/healthy", "prometheus", PASSWORD),
                range(48)))
        self.assertEqual({(a[0], a[3]) for a in answers}, {(200, fingerprint_of(renewed[0]))})

    def test_a_bad_file_stops_the_start_with_its_reason(self):
        cases = (
            ("tls_server_config:\n  cert_file: /nonexistent.pem\n  key_file: k\n",
             "cannot read the certificate /nonexistent.pem"),
            ("tls_server_config:\n  cert_file: %s\n  key_file: %s\n  min_version: TLS11\n"
             % self.cert, "TLS11 is not supported"),
            ("rate_limit:\n  interval: soon\n", "rate_limit.interval must be a duration"),
            ("basic_auth_users:\n  prometheus: plaintext\n", "not a bcrypt hash"),
        )
        for config, reason in cases:
            with self.subTest(reason=reason):
                path = os.path.join(self.tmp, "bad.yml")
                with open(path, "w") as f:
                    f.write(config)
                result = subprocess.run([EXPORTER, "--listen", "127.0.0.1:0",
                                         "--web.config.file", path],
                                        capture_output=True, text=True, timeout=10)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertIn(path, result.stderr)
                self.assertNotIn("plaintext", result.stderr)


if __name__ == "__main__":
    EXPORTER = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
