#!/usr/bin/python3
"""The bridge started as Home Assistant's Supervisor starts an App: the options in
/data/options.json, SUPERVISOR_TOKEN in the environment, the broker from a fake Supervisor on
loopback (GET /services/mqtt), a real mosquitto that wants the credentials the Supervisor hands
out, and the simulator's devices. The devices must appear in the broker's discovery topics; a bad
option, a refused token and a missing broker must stop the bridge with a line that names them.

    app_test.py BRIDGE DEVICE_SIM MOSQUITTO [--image IMAGE --docker DOCKER]

With --image the bridge runs in that image instead (host network, /data mounted), as the
Supervisor runs it. Everything listens on 127.0.0.1 and free ports; every process and container
the test starts is ended when it ends, also when it fails.
"""
import http.server
import json
import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mqtt_test  # noqa: E402
from mqtt_test import Broker, Process, ScratchTest, Sim, Subscriber, wait_for  # noqa: E402

BRIDGE = IMAGE = DOCKER = None
TOKEN = "supervisor-token-8f3a"
PASSWORD = "broker-pw-51c2"


class FakeSupervisor:
    """Answers GET /services/mqtt for the right bearer token; records every request."""

    def __init__(self, broker_port, answer=None):
        self.requests = []
        outer = self
        body = answer if answer is not None else {"result": "ok", "data": {
            "host": "127.0.0.1", "port": broker_port, "ssl": False, "protocol": "3.1.1",
            "username": "addons", "password": PASSWORD, "addon": "core_mosquitto"}}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append((self.path, self.headers.get("Authorization")))
                if self.headers.get("Authorization") != f"Bearer {TOKEN}":
                    self.send_response(401, "Unauthorized")
                    self.end_headers()
                    return
                data = json.dumps(body).encode()
                self.send_response(200 if self.path == "/services/mqtt" else 404)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class EnvProcess(Process):
    """A Process with an environment of its own."""

    def __init__(self, args, log, env):
        self.log_path = log
        self.log = open(log, "wb")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, env=env)


class App:
    """The bridge with the App's options, as the program or in its image."""

    def __init__(self, tmp, options, supervisor_port, token=TOKEN):
        data = os.path.join(tmp, f"data-{time.monotonic_ns()}")
        os.makedirs(data)
        os.chmod(data, 0o755)
        path = os.path.join(data, "options.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(options, f)
        # As the Supervisor writes it: its own (root's, in the image test), mode 0600.
        os.chmod(path, 0o600)
        env = {"SUPERVISOR_TOKEN": token, "QUORIX4600_SUPERVISOR": f"127.0.0.1:{supervisor_port}"}
        self.container = None
        if IMAGE:
            self.container = f"quorix4600-app-test-{os.getpid()}-{time.monotonic_ns()}"
            args = [DOCKER, "run", "--rm", "--name", self.container, "--network", "host",
                    "-v", f"{data}:/data:ro"]
            for k, v in env.items():
                args += ["-e", f"{k}={v}"]
            args.append(IMAGE)
        else:
            args = [BRIDGE]
            env["QUORIX4600_APP_OPTIONS"] = path
        self.process = EnvProcess(args, os.path.join(tmp, f"app-{time.monotonic_ns()}.log"),
                                  {**os.environ, **env})

    def log(self):
        return self.process.output()

    def ids(self):
        """The Uid, Gid and Groups lines of the running bridge's /proc status."""
        pid = self.process.proc.pid
        if self.container:
            pid = int(subprocess.run([DOCKER, "inspect", "-f", "{{.State.Pid}}", self.container],
                                     capture_output=True, text=True, check=True).stdout)
        with open(f"/proc/{pid}/status") as f:
            lines = {k: v.split() for k, _, v in (line.partition(":") for line in f)}
        return lines["Uid"], lines["Gid"], lines["Groups"]

    def wait(self, timeout):
        return self.process.proc.wait(timeout)

    def stop(self):
        if self.container:
            subprocess.run([DOCKER, "stop", "-t", "5", self.container], capture_output=True)
        self.process.stop()


class AppTest(ScratchTest):
    prefix = "app-test-"

    def start(self, cls, *a, **kw):
        thing = cls(*a, **kw)
        self.cleanups.append(thing.stop if hasattr(thing, "stop") else thing.close)
        return thing

    def broker_with_login(self):
        """mosquitto where anyone may read (the test's subscriber) and only the login the
        Supervisor hands out may write."""
        passwords = os.path.join(self.tmp, "passwords")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "addons", PASSWORD],
                       check=True, capture_output=True)
        acl = os.path.join(self.tmp, "acl")
        with open(acl, "w") as f:
            f.write("topic read #\n\nuser addons\ntopic readwrite #\n")
        for path in (passwords, acl):
            os.chmod(path, 0o644)
        return self.start(Broker, self.tmp, listener=(
            "listener {port} 127.0.0.1\nallow_anonymous true\n"
            f"password_file {passwords}\nacl_file {acl}\n"))

    def assert_no_secret(self, text):
        self.assertNotIn(TOKEN, text)
        self.assertNotIn(PASSWORD, text)

    def test_the_devices_appear_in_the_discovery_topics(self):
        broker = self.broker_with_login()
        sim = self.start(Sim, self.tmp, meters=1, gateways=1)
        supervisor = self.start(FakeSupervisor, broker.port)
        watcher = self.start(Subscriber, broker.port, ("homeassistant/#",))
        options = {"devices": [
            {"kind": "meter", "id": "cellar", "address": sim.addresses[0], "name": "Cellar",
             "sensor1_unit": "°C", "sensor3_unit": "%"},
            {"kind": "gateway", "id": "plugs", "address": sim.addresses[1]}],
            "interval": 1, "heartbeat": 900, "offline_after": 3, "base_topic": "quorix4600",
            "discovery_prefix": "homeassistant"}
        app = self.start(App, self.tmp, options, supervisor.port)

        def topics():
            return {t: p for _, t, p, _, _ in watcher.all()}
        sensor = r"^homeassistant/sensor/[^/]*cellar[^/]*/sensor1/config$"
        plug = r"^homeassistant/binary_sensor/[^/]*plugs[^/]*/plug1/config$"
        wait_for(lambda: any(re.match(sensor, t) for t in topics())
                 and any(re.match(plug, t) for t in topics()), 30,
                 "the meter's and the gateway's discovery configs")
        config = next(json.loads(p) for t, p in topics().items() if re.match(sensor, t))
        self.assertEqual(config.get("unit_of_measurement"), "°C", config)
        # The unit gives the class; the hints name the App's options, not the file's keys.
        self.assertEqual(config.get("device_class"), "temperature", config)
        self.assertRegex(app.log(), r"set devices\[1\]\.sensor\d_unit and "
                         r"devices\[1\]\.sensor\d_device_class in the App's options")
        self.assertNotIn(".device_class to [meter:cellar]", app.log())
        self.assertEqual(supervisor.requests[0], ("/services/mqtt", f"Bearer {TOKEN}"))
        self.assertIn("connected to the broker", app.log())
        self.assert_no_secret(app.log())
        self.assertIn("u'addons'", broker.process.output())
        if IMAGE:
            # Started as root for the options, then user 10001 for good, with no other group.
            self.assertEqual(app.ids(), (["10001"] * 4, ["10001"] * 4, []))
        app.stop()

    def test_a_bad_option_stops_the_app_with_its_name(self):
        supervisor = self.start(FakeSupervisor, 1883)
        cases = [
            ({"devices": [{"kind": "meter", "id": "a", "address": "h"},
                          {"kind": "meter", "id": "b", "address": "meter:99999"}]},
             "devices[2].address: 'meter:99999' is not HOST[:PORT]"),
            ({"devices": [{"kind": "meter", "id": "a", "address": "h"}], "interval": 0},
             "interval: '0' is not a whole number from 1 to 3600"),
            ({"devices": []}, "devices: no device: add a meter or a gateway"),
        ]
        for options, line in cases:
            with self.subTest(line):
                app = self.start(App, self.tmp, options, supervisor.port)
                self.assertEqual(app.wait(30), 2, app.log())
                self.assertIn(line, app.log())
                self.assert_no_secret(app.log())

    def test_a_refused_token_and_a_missing_broker_are_reported(self):
        options = {"devices": [{"kind": "meter", "id": "a", "address": "h"}]}
        refusing = self.start(FakeSupervisor, 1883)
        app = self.start(App, self.tmp, options, refusing.port, token="wrong-token-77")
        self.assertEqual(app.wait(30), 2, app.log())
        self.assertIn("the Supervisor answers 401 Unauthorized", app.log())
        self.assertNotIn("wrong-token-77", app.log())
        empty = self.start(FakeSupervisor, 1883,
                           answer={"result": "error", "message": "No MQTT service"})
        app = self.start(App, self.tmp, options, empty.port)
        self.assertEqual(app.wait(30), 2, app.log())
        self.assertIn("the Supervisor names no MQTT broker", app.log())


def main():
    global BRIDGE, IMAGE, DOCKER
    args = sys.argv[1:]
    if "--image" in args:
        i = args.index("--image")
        IMAGE = args[i + 1]
        del args[i:i + 2]
    if "--docker" in args:
        i = args.index("--docker")
        DOCKER = args[i + 1]
        del args[i:i + 2]
    BRIDGE, mqtt_test.SIM, mqtt_test.MOSQUITTO = args[:3]
    unittest.main(argv=[sys.argv[0], "-v"] + args[3:])


if __name__ == "__main__":
    main()
