#!/usr/bin/env python3
"""probe-load against simulated meters through a real exporter on 127.0.0.1: plain HTTP, and
HTTPS with basic authentication (the certificate verified, or not), a certificate it must refuse,
a wrong password.

    probe_load_test.py PROBE_LOAD EXPORTER DEVICE_SIM

Certificates are made by openssl in a temporary folder; every process the test starts is ended
when it ends, also when it fails.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import service_support  # noqa: E402

PROBE_LOAD = EXPORTER = DEVICE_SIM = None
PASSWORD = "load pa55:word"
METERS = 4
PROBES = 20


class ProbeLoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quorix-probe-load-")
        cls.processes = []
        simulator = service_support.Program([DEVICE_SIM, "--meters", str(METERS), "--base",
                                             "127.0.0.1:0"], "stdout")
        cls.processes.append(simulator)
        line = simulator.first
        # "meter ADDR:PORT", the others on the ports after it.
        cls.first = line.split()[1]
        cls.cert = service_support.make_certificate(cls.tmp, "server")
        cls.password_file = os.path.join(cls.tmp, "password")
        with open(cls.password_file, "w") as f:
            f.write(PASSWORD + "\n")

    @classmethod
    def tearDownClass(cls):
        for process in cls.processes:
            process.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def exporter(cls, cert=None, users=True):
        """ADDR:PORT of a new exporter, over TLS with `cert` when given."""
        arguments = []
        if cert:
            web = os.path.join(cls.tmp, "web-%d.yml" % len(cls.processes))
            with open(web, "w") as f:
                f.write("tls_server_config:\n  cert_file: %s\n  key_file: %s\n" % cert)
                if users:
                    f.write("basic_auth_users:\n  prometheus: %s\n"
                            % service_support.bcrypt(PASSWORD))
            arguments += ["--web.config.file", web]
        exporter = service_support.Exporter(EXPORTER, arguments, "https" if cert else "http")
        cls.processes.append(exporter)
        return exporter.address

    def probe(self, exporter, *options, probes=PROBES):
        """(counted probes, failed, stderr) of a short run of probe-load."""
        result = subprocess.run(
            [PROBE_LOAD, "--exporter", exporter, "--first", self.first, "--count", str(METERS),
             "--rate", str(probes * 4), "--seconds", "0.25", "--workers", "4", "--timeout-ms",
             "5000", *options], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(PASSWORD, result.stdout + result.stderr)
        counted = dict(field.split("=") for field in next(
            line for line in result.stdout.splitlines() if line.startswith("counted ")).split()[1:])
        return int(counted["probes"]), int(counted["failed"]), result.stderr

    def test_plain_probes_succeed(self):
        self.assertEqual(self.probe(self.exporter())[:2], (PROBES, 0))

    def test_probes_over_tls_with_the_ca_and_the_password_succeed(self):
        exporter = self.exporter(self.cert)
        auth = ("--user", "prometheus", "--password-file", self.password_file)
        self.assertEqual(self.probe(exporter, "--tls", "--ca", self.cert[0], *auth)[:2],
                         (PROBES, 0))
        # Without --ca nothing is verified: the same certificate passes unchecked.
        self.assertEqual(self.probe(exporter, "--tls", *auth)[:2], (PROBES, 0))

    def test_a_certificate_the_ca_did_not_sign_fails_every_probe_with_the_reason(self):
        exporter = self.exporter(self.cert, users=False)
        stranger = service_support.make_certificate(self.tmp, "stranger")
        probes, failed, err = self.probe(exporter, "--tls", "--ca", stranger[0])
        self.assertEqual(failed, probes)
        self.assertIn("%d probes failed: TLS handshake: certificate verify failed" % probes, err)

    def test_a_certificate_for_another_address_fails(self):
        cert, key = service_support.make_certificate(
            self.tmp, "elsewhere", common_name="127.0.0.1", san="DNS:localhost,IP:127.0.0.2")
        exporter = self.exporter((cert, key), users=False)
        probes, failed, err = self.probe(exporter, "--tls", "--ca", cert)
        self.assertEqual(failed, probes)
        self.assertIn("IP address mismatch", err)

    def test_a_wrong_password_is_refused_and_never_printed(self):
        exporter = self.exporter(self.cert)
        wrong = os.path.join(self.tmp, "wrong")
        with open(wrong, "w") as f:
            f.write(PASSWORD + "!\n")
        # Few: the exporter slows the answers to an address that keeps failing.
        probes, failed, err = self.probe(exporter, "--tls", "--ca", self.cert[0], "--user",
                                         "prometheus", "--password-file", wrong, probes=2)
        self.assertEqual((probes, failed), (2, 2))
        self.assertIn("probes failed: HTTP 401", err)

    def test_an_unreadable_ca_file_stops_the_start_with_its_name(self):
        missing = os.path.join(self.tmp, "missing.pem")
        result = subprocess.run([PROBE_LOAD, "--exporter", "127.0.0.1:1", "--first",
                                 self.first, "--count", "1", "--tls", "--ca", missing],
                                capture_output=True, text=True, timeout=10)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read the CA certificates %s" % missing, result.stderr)


if __name__ == "__main__":
    PROBE_LOAD, EXPORTER, DEVICE_SIM = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
