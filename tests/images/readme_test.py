#!/usr/bin/python3
"""The README's container commands, taken from its "In a container" section as they stand, run
against the archives scripts/images saved, loaded as a user loads them: the exporter probes the
simulator, the bridge's --check reads the mounted configuration and secret, and the bridge
publishes the simulator's meter to a mosquitto that wants its password.

    readme_test.py SOURCE_DIR DOCKER DEVICE_SIM ARCH VERSION PROGRAMS

PROGRAMS is the images scripts/images made (exporter,mqtt); the blocks of the others are skipped.

What a person does by hand, or what is the user's own network, is replaced, and nothing else:
`sudo CMD` runs CMD (the test is root), `sudoedit FILE` writes the password, the README's
192.168.1.0/24 is loopback, and the exporter's `-p 9746:9746` becomes the host's network with a
free port on 127.0.0.1 (the engine scripts/images starts has no bridge network). Every container
and process started here is ended when the test ends, also when it fails.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

SOURCE = DOCKER = SIM = ARCH = VERSION = None
PROGRAMS = ()
# A foreign architecture runs under qemu: its start and its polls are slower.
START = 120
PASSWORD = "readme-pw-5c2"


def container_blocks():
    """The sh blocks of the README's "In a container" section, in order."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^### In a container\n(.*?)^#{2,3} ", text, re.S | re.M)
    if not section:
        raise AssertionError("the README has no section 'In a container'")
    return re.findall(r"^```sh\n(.*?)^```", section.group(1), re.S | re.M)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, timeout, message):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if what():
            return
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {message}")


def docker(*args, check=True):
    r = subprocess.run([DOCKER, *args], capture_output=True, text=True, timeout=300)
    if check and r.returncode != 0:
        raise AssertionError(f"docker {' '.join(args)}: {r.returncode}\n{r.stdout}{r.stderr}")
    return r


class ReadmeContainerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="readme-test-")
        # mosquitto, started as root, reads its password file as its own user.
        os.chmod(self.tmp, 0o755)
        self.processes = []
        self.containers = []
        self.addCleanup(self.clean)
        for program in PROGRAMS:
            archive = os.path.join(SOURCE, "build", "images", f"quorix4600-{program}_{VERSION}_{ARCH}.tar")
            docker("load", "-i", archive)
        self.blocks = container_blocks()
        self.assertEqual(len(self.blocks), 2, "the exporter's block and the bridge's")
        sim_out = os.path.join(self.tmp, "sim.out")
        self.start([SIM, "--meters", "1", "--steady"], sim_out)
        wait_for(lambda: "meter " in read(sim_out), 10, "the simulator")
        self.meter = re.search(r"^meter (\S+)", read(sim_out), re.M).group(1)

    def start(self, argv, out):
        f = open(out, "w")
        p = subprocess.Popen(argv, stdout=f, stderr=subprocess.STDOUT)
        self.processes.append((p, f))
        return p

    def clean(self):
        for name in self.containers:
            docker("rm", "-f", name, check=False)
        for p, f in self.processes:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            f.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_block(self, block, name):
        """Runs a README block in the scratch folder with bash, stopping at its first failure."""
        self.containers.append(name)
        prelude = ("set -euo pipefail\n"
                   'sudo() { "$@"; }\n'
                   f"sudoedit() {{ printf '%s\\n' '{PASSWORD}' >\"$1\"; }}\n")
        r = subprocess.run(["bash", "-c", prelude + block], cwd=self.tmp, capture_output=True,
                           text=True, timeout=300,
                           env=dict(os.environ, PATH=f"{os.path.dirname(DOCKER)}:{os.environ['PATH']}"))
        self.assertEqual(r.returncode, 0, f"the README's block\n{block}\nfailed:\n{r.stdout}{r.stderr}")
        return r

    def test_exporter_block_probes_the_simulator(self):
        if "exporter" not in PROGRAMS:
            self.skipTest("no exporter's image made")
        port = free_port()
        block = self.blocks[0]
        for old, new in (("-p 9746:9746", f"--network host -e QUORIX4600_HEALTHCHECK=127.0.0.1:{port}"),
                         ("--allow 192.168.1.0/24", f"--allow 127.0.0.0/8 --listen 127.0.0.1:{port}")):
            self.assertIn(old, block)
            block = block.replace(old, new)
        self.run_block(block, "quorix4600-exporter")
        url = f"http://127.0.0.1:{port}/probe?target={self.meter}&device=meter"

        def probed():
            try:
                return "quorix_probe_success 1" in urllib.request.urlopen(url, timeout=5).read().decode()
            except OSError:
                return False
        wait_for(probed, START, "the README's exporter to probe the simulator: "
                 + docker("logs", "quorix4600-exporter", check=False).stderr[-2000:])

    def test_bridge_block_checks_and_publishes_with_its_secret(self):
        if "mqtt" not in PROGRAMS:
            self.skipTest("no bridge's image made")
        passwords = os.path.join(self.tmp, "passwords")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "bridge", PASSWORD], check=True,
                       capture_output=True)
        os.chmod(passwords, 0o644)
        port = free_port()
        with open(os.path.join(self.tmp, "mosquitto.conf"), "w") as f:
            f.write(f"listener {port} 127.0.0.1\nallow_anonymous false\npassword_file {passwords}\n")
        self.start(["/usr/sbin/mosquitto", "-c", os.path.join(self.tmp, "mosquitto.conf")],
                   os.path.join(self.tmp, "mosquitto.log"))
        conf = os.path.join(self.tmp, "quorix4600-mqtt.conf")
        with open(conf, "w") as f:
            f.write(f"[mqtt]\nbroker = mqtt://127.0.0.1:{port}\nusername = bridge\n"
                    "password_file = mqtt_password\ninterval = 1\n\n"
                    f"[meter:cellar]\naddress = {self.meter}\nsensor1.unit = °C\n")
        os.chmod(conf, 0o644)
        r = self.run_block(self.blocks[1], "quorix4600-mqtt")
        self.assertIn("configuration OK", r.stdout + r.stderr)
        self.assertNotIn(PASSWORD, r.stdout + r.stderr)

        def discovered():
            # The retained discovery configurations, as a subscriber gets them at once.
            sub = subprocess.run(["mosquitto_sub", "-p", str(port), "-u", "bridge", "-P", PASSWORD,
                                  "-t", "homeassistant/#", "-v", "-W", "2"],
                                 capture_output=True, text=True, timeout=30)
            return re.search(r"^homeassistant/\S*cellar\S*/config ", sub.stdout, re.M)
        wait_for(discovered, START, "the meter's discovery from the README's bridge: "
                 + docker("logs", "quorix4600-mqtt", check=False).stderr[-2000:])


def main():
    global SOURCE, DOCKER, SIM, ARCH, VERSION, PROGRAMS
    SOURCE, DOCKER, SIM, ARCH, VERSION = sys.argv[1:6]
    PROGRAMS = tuple(sys.argv[6].split(","))
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[7:])


if __name__ == "__main__":
    main()
