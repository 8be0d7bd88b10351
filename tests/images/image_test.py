#!/usr/bin/python3
"""One image of scripts/images, started as its users start it: its user, no shell, the program
as entrypoint with the arguments after the image name, its health check, and a SIGTERM that ends
it within a second with status 0. The exporter's image is scraped by a real Prometheus probing
the simulator; the bridge's reads its configuration from a mounted file and its password from a
docker secret (/run/secrets), publishes the simulator's meter to a real mosquitto, and starts as a
Home Assistant App against a fake Supervisor (tests/mqtt/app_test.py --image).

    image_test.py exporter|mqtt IMAGE DEVICE_SIM DOCKER SOURCE_DIR ARCH

Containers use the host's network and listen on 127.0.0.1 and free ports only; every container
and process started here is ended when the test ends, also when it fails.
"""
import datetime
import json
import os
import re
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "mqtt"))
import mqtt_test  # noqa: E402
from mqtt_test import Broker, Process, ScratchTest, Sim, Subscriber, free_port, wait_for  # noqa: E402

PROGRAM = IMAGE = DOCKER = SOURCE = ARCH = None
# A foreign architecture runs under qemu: its start and its polls are slower.
START = 120


def docker(*args, check=True, timeout=120):
    r = subprocess.run([DOCKER, *args], capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise AssertionError(f"docker {' '.join(args)}: {r.returncode}\n{r.stdout}{r.stderr}")
    return r


class ImageTest(ScratchTest):
    prefix = "image-test-"

    def container(self, *args, health=True):
        name = f"quorix4600-image-test-{os.getpid()}-{time.monotonic_ns()}"
        extra = ["--health-interval", "1s", "--health-start-period", "0s"] if health else []
        docker("run", "-d", "--name", name, "--network", "host", *extra, *args)
        self.cleanups.append(lambda: docker("rm", "-f", name, check=False))
        return name

    def state(self, name, field):
        return docker("inspect", "-f", "{{json .State." + field + "}}", name).stdout.strip()

    def wait_healthy(self, name):
        wait_for(lambda: self.state(name, "Health.Status") == '"healthy"', START,
                 f"{name} to be healthy: {docker('logs', name, check=False).stderr[-2000:]}")

    def check_user(self, name):
        pid = int(self.state(name, "Pid"))
        with open(f"/proc/{pid}/status") as f:
            uids = next(line for line in f if line.startswith("Uid:")).split()[1:]
        self.assertEqual(set(uids), {"10001"})

    def check_sigterm(self, name):
        """SIGTERM ends it within a second with status 0: from the signal sent to the exit the
        engine saw (FinishedAt), without the client's own round trips."""
        sent = datetime.datetime.now(datetime.timezone.utc)
        docker("kill", "-s", "TERM", name)
        status = docker("wait", name, timeout=30).stdout.strip()
        finished = json.loads(self.state(name, "FinishedAt"))
        # RFC 3339 with nanoseconds: Python reads microseconds.
        finished = re.sub(r"(\.\d{6})\d*", r"\1", finished).replace("Z", "+00:00")
        elapsed = (datetime.datetime.fromisoformat(finished) - sent).total_seconds()
        print(f"\n{IMAGE}: SIGTERM to exit in {elapsed:.2f} s, status {status}", file=sys.stderr)
        self.assertEqual(status, "0")
        self.assertLess(elapsed, 1.0)

    def test_its_user_entrypoint_version_and_no_shell(self):
        config = json.loads(docker("image", "inspect", "-f", "{{json .Config}}", IMAGE).stdout)
        self.assertEqual(config["User"], "10001:10001")
        self.assertEqual(config["Entrypoint"][0], f"/usr/bin/quorix4600-{PROGRAM}")
        self.assertTrue(config.get("Healthcheck"), config)
        arch = docker("image", "inspect", "-f", "{{.Architecture}}", IMAGE).stdout.strip()
        self.assertEqual(arch, ARCH)
        r = docker("run", "--rm", IMAGE, "--version")
        self.assertEqual(r.stdout.strip(), f"quorix4600-{PROGRAM} 1.0")
        for shell in ("/bin/sh", "/bin/bash", "/usr/bin/apt-get"):
            r = docker("run", "--rm", "--entrypoint", shell, IMAGE, "-c", "true", check=False)
            self.assertNotEqual(r.returncode, 0, f"{shell} ran in the image")

    def test_exporter_scraped_by_prometheus(self):
        if PROGRAM != "exporter":
            self.skipTest("the exporter's image only")
        sim = Sim(self.tmp, meters=1, gateways=1)
        self.cleanups.append(sim.stop)
        port = free_port()
        name = self.container("-e", f"QUORIX4600_HEALTHCHECK=127.0.0.1:{port}", IMAGE,
                              "--listen", f"127.0.0.1:{port}", "--allow", "127.0.0.0/8")
        prom_port = free_port()
        with open(os.path.join(self.tmp, "prometheus.yml"), "w") as f:
            f.write(f"""global:
  scrape_interval: 1s
scrape_configs:
  - job_name: quorix4600-meters
    metrics_path: /probe
    params:
      device: [meter]
    static_configs:
      - targets: ["{sim.addresses[0]}"]
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: 127.0.0.1:{port}
""")
        prom = Process(["/usr/bin/prometheus", f"--config.file={self.tmp}/prometheus.yml",
                        f"--storage.tsdb.path={self.tmp}/tsdb",
                        f"--web.listen-address=127.0.0.1:{prom_port}"],
                       os.path.join(self.tmp, "prometheus.log"))
        self.cleanups.append(prom.stop)

        def query(q):
            url = f"http://127.0.0.1:{prom_port}/api/v1/query?" + urllib.parse.urlencode({"query": q})
            try:
                with urllib.request.urlopen(url, timeout=5) as r:
                    return json.load(r)["data"]["result"]
            except OSError:
                return []
        wait_for(lambda: query('quorix_probe_success{job="quorix4600-meters"} == 1')
                 and query('quorix_sensor_value{job="quorix4600-meters",sensor="1"}'), START,
                 "Prometheus to scrape the meter through the exporter's image")
        self.wait_healthy(name)
        self.check_user(name)
        self.check_sigterm(name)

    def test_bridge_by_file_and_secret_publishes_to_mosquitto(self):
        if PROGRAM != "mqtt":
            self.skipTest("the bridge's image only")
        passwords = os.path.join(self.tmp, "passwords")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "bridge", "image-pw-9d1"],
                       check=True, capture_output=True)
        os.chmod(passwords, 0o644)
        broker = Broker(self.tmp, listener="listener {port} 127.0.0.1\nallow_anonymous true\n"
                        f"password_file {passwords}\n")
        self.cleanups.append(broker.stop)
        sim = Sim(self.tmp, meters=1)
        self.cleanups.append(sim.stop)
        watcher = Subscriber(broker.port, ("homeassistant/#", "quorix4600/#"))
        self.cleanups.append(watcher.close)
        conf = os.path.join(self.tmp, "quorix4600-mqtt.conf")
        with open(conf, "w") as f:
            f.write(f"[mqtt]\nbroker = mqtt://127.0.0.1:{broker.port}\nusername = bridge\n"
                    "password_file = mqtt_password\ninterval = 1\n\n"
                    f"[meter:cellar]\naddress = {sim.addresses[0]}\nsensor1.unit = °C\n")
        os.chmod(conf, 0o644)
        secrets = os.path.join(self.tmp, "secrets")
        os.makedirs(secrets)
        secret = os.path.join(secrets, "mqtt_password")
        with open(secret, "w") as f:
            f.write("image-pw-9d1\n")
        os.chown(secret, 10001, 10001)
        os.chmod(secret, 0o600)
        name = self.container("-v", f"{conf}:/etc/quorix4600-mqtt.conf:ro",
                              "-v", f"{secrets}:/run/secrets:ro", IMAGE)
        wait_for(lambda: any(t.endswith("/sensor1/config") and "cellar" in t
                             for _, t, _, _, _ in watcher.all()), START,
                 "the meter's discovery config from the bridge's image: "
                 + docker("logs", name, check=False).stderr[-2000:])
        self.assertIn("u'bridge'", broker.process.output())
        self.assertNotIn("image-pw-9d1", docker("logs", name).stderr)
        self.wait_healthy(name)
        self.check_user(name)
        self.check_sigterm(name)

    def test_bridge_as_home_assistant_app(self):
        if PROGRAM != "mqtt":
            self.skipTest("the bridge's image only")
        # The App's own image: the same files, started as root.
        app_image = IMAGE.replace("quorix4600-mqtt:", "quorix4600-mqtt-app:", 1)
        r = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "mqtt", "app_test.py"),
                            "unused", mqtt_test.SIM, mqtt_test.MOSQUITTO,
                            "--image", app_image, "--docker", DOCKER],
                           capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


def main():
    global PROGRAM, IMAGE, DOCKER, SOURCE, ARCH
    PROGRAM, IMAGE, mqtt_test.SIM, DOCKER, SOURCE, ARCH = sys.argv[1:7]
    mqtt_test.MOSQUITTO = "/usr/sbin/mosquitto"
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[7:])


if __name__ == "__main__":
    main()
