#!/usr/bin/env python3
"""A real Prometheus scraping simulated devices through the exporter, with the shipped example
configuration: what its HTTP API then says about every device.

    prometheus_test.py EXPORTER DATA_DIR [PROMETHEUS] [--plain]

By default the exporter serves HTTPS with basic authentication (--web.config.file, with a
certificate made here) and the shipped jobs reach it so; with --plain it serves plain HTTP and
the jobs lose the lines the README says to drop for that. Everything listens on 127.0.0.1; every
process the test starts is ended when it ends, also when it fails.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import service_support  # noqa: E402

EXPORTER = DATA = None
PROMETHEUS = "/usr/bin/prometheus"
SCRAPES = 3
PLAIN = False
PASSWORD = "scrape-me"


def meter_document(sensors):
    """A meter document in Windows-1252 from (name, value, min, max, h, l, type) rows."""
    doc = "<xml>"
    for i, (name, value, lo, hi, h, l, kind) in enumerate(sensors):
        for tag, text in (("n", name), ("t", value), ("min", lo), ("max", hi), ("h", h),
                          ("l", l), ("s", kind)):
            doc += f"<{tag}{i}>{text}</{tag}{i}>"
    return (doc + "<fw>2.1</fw></xml>").encode("cp1252")


def gateway_document(plugs):
    doc = "<xml>"
    for i, (name, state) in enumerate(plugs):
        doc += f"<n{i}>{name}</n{i}><t{i}>{state}</t{i}>"
    return (doc + "<fw>1.4</fw></xml>").encode("cp1252")


METERS = [
    [('Keller "Nord"', "21.5", "18.0", "24.25", "30", "10", "Temp"),
     ("C:\\Daten\\Feuchte", "55", "40", "70", "80", "20", "Hum"),
     ("Café Straße", "-3.25", "-10", "1.5", "-20", "5", "Temp"),
     ("Zähler", "1013.125", "990", "1030", "1050", "950", "Pres"),
     ("kein Wert", "---", "", "", "", "", "")],
    [("Außen", "41", "-2", "41", "35", "-15", "Temp")],  # above its limits
]
GATEWAYS = [
    [("Lampe \"Flur\"", "1"), ("Pumpe\\Keller", "0"), ("Heizlüfter", "00"), ("Ofen", "0")],
]


class FakeDevice:
    """A device on 127.0.0.1 that answers every request with `answer`, or never when None."""

    def __init__(self, answer):
        self.answer = answer
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.address = "127.0.0.1:%d" % self.sock.getsockname()[1]
        self.held = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.reply, args=(conn,), daemon=True).start()

    def reply(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                conn.close()
                return
            data += chunk
        if self.answer is None:
            self.held.append(conn)
            return
        conn.sendall(self.answer)
        conn.close()


def ok(body):
    return b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n%s" % (
        len(body), body)


NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"


def http_get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read().decode()


class PrometheusRun(unittest.TestCase):
    processes = []

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quorix-prometheus-")
        try:
            cls.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start(cls):
        cls.meters = [FakeDevice(ok(meter_document(s))) for s in METERS] + [FakeDevice(NOT_FOUND)]
        cls.gateways = [FakeDevice(ok(gateway_document(p))) for p in GATEWAYS] + [FakeDevice(None)]
        cls.good = {d.address for d in cls.meters[:-1] + cls.gateways[:-1]}

        arguments = []
        if not PLAIN:
            # The certificate is the scrape configuration's ca_file, the password its
            # password_file, both beside it, as the README makes them.
            cert, key = service_support.make_certificate(cls.tmp, "quorix4600-exporter")
            with open(os.path.join(cls.tmp, "quorix4600-exporter.password"), "w") as f:
                f.write(PASSWORD + "\n")
            web = os.path.join(cls.tmp, "web.yml")
            with open(web, "w") as f:
                f.write("tls_server_config:\n  cert_file: %s\n  key_file: %s\n"
                        "basic_auth_users:\n  prometheus: %s\n"
                        % (cert, key, service_support.bcrypt(PASSWORD)))
            arguments += ["--web.config.file", web]
        exporter = service_support.Exporter(EXPORTER, arguments, "http" if PLAIN else "https")
        cls.processes.append(exporter.process)
        cls.exporter = exporter.address

        # The shipped configuration, with only the exporter's address and the intervals changed.
        for name in os.listdir(DATA):
            if name.endswith(".yml"):
                shutil.copy(os.path.join(DATA, name), cls.tmp)
        path = os.path.join(cls.tmp, "prometheus.yml")
        with open(path) as f:
            config = f.read()
        for old, new in (("127.0.0.1:9746", cls.exporter), ("scrape_interval: 15s",
                         "scrape_interval: 1s"), ("scrape_timeout: 10s", "scrape_timeout: 1s"),
                         ("evaluation_interval: 15s", "evaluation_interval: 1s")):
            if old not in config:
                raise RuntimeError("prometheus.yml no longer holds " + old)
            config = config.replace(old, new)
        if PLAIN:
            dropped = [l for l in config.splitlines() if l.strip().startswith("<<:")]
            if len(dropped) != 3:
                raise RuntimeError("prometheus.yml has not the three lines to drop: %s" % dropped)
            config = "\n".join(l for l in config.splitlines() if l not in dropped) + "\n"
        with open(path, "w") as f:
            f.write(config)
        for name, devices in (("quorix4600-meters.yml", cls.meters),
                              ("quorix4600-gateways.yml", cls.gateways)):
            with open(os.path.join(cls.tmp, name), "w") as f:
                json.dump([{"targets": [d.address for d in devices]}], f)

        cls.logfile = open(os.path.join(cls.tmp, "log"), "w")
        for attempt in range(5):  # another process may take the free port first
            cls.api = "http://127.0.0.1:%d/api/v1/" % service_support.free_port()
            prometheus = subprocess.Popen(
                [PROMETHEUS, "--config.file=" + path,
                 "--storage.tsdb.path=" + os.path.join(cls.tmp, "data"),
                 "--web.listen-address=" + cls.api.split("/")[2],
                 "--web.enable-lifecycle"],
                stdout=subprocess.DEVNULL, stderr=cls.logfile)
            cls.processes.append(prometheus)
            if cls.wait_ready(prometheus):
                break
        else:
            raise RuntimeError("Prometheus did not start: " + cls.log())

        # Until every target has been scraped often enough.
        end = time.monotonic() + 60
        while time.monotonic() < end:
            counts = cls.query("count_over_time(up[5m])")
            if len(counts) == 6 and min(float(s["value"][1]) for s in counts) >= SCRAPES:
                return
            time.sleep(0.5)
        raise RuntimeError("fewer than %d scrapes of each target in 60 s: %s" % (SCRAPES, counts))

    @classmethod
    def wait_ready(cls, process):
        end = time.monotonic() + 30
        while time.monotonic() < end and process.poll() is None:
            try:
                http_get(cls.api.replace("api/v1/", "-/ready"), timeout=1)
                return True
            except OSError:
                time.sleep(0.2)
        return False

    @classmethod
    def log(cls):
        with open(os.path.join(cls.tmp, "log")) as f:
            return f.read()[-3000:]

    @classmethod
    def tearDownClass(cls):
        for p in cls.processes:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in cls.processes:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if getattr(cls, "logfile", None):
            cls.logfile.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def query(cls, expr):
        answer = json.loads(http_get(cls.api + "query?" + urllib.parse.urlencode({"query": expr})))
        if answer["status"] != "success":
            raise RuntimeError(answer)
        return answer["data"]["result"]

    def series(self, expr, *keys):
        """{(label values...): value} of the query's result."""
        return {tuple(s["metric"].get(k, "") for k in keys): float(s["value"][1])
                for s in self.query(expr)}

    def test_every_target_is_up(self):
        up = self.series("up", "job", "instance")
        devices = {d.address for d in self.meters + self.gateways}
        self.assertEqual({i for (_, i) in up}, devices | {self.exporter})
        self.assertEqual(set(up.values()), {1.0}, up)

    def test_the_probe_says_which_devices_answered(self):
        success = self.series("quorix_probe_success", "job", "instance")
        expected = {("quorix4600-meter", d.address): float(d.address in self.good)
                    for d in self.meters}
        expected.update({("quorix4600-gateway", d.address): float(d.address in self.good)
                         for d in self.gateways})
        self.assertEqual(success, expected)
        reasons = self.series("quorix_probe_failure_info", "instance", "reason")
        self.assertEqual(set(reasons),
                         {(self.meters[-1].address, "http_status"),
                          (self.gateways[-1].address, "timeout")})
        status = self.series("quorix_probe_http_status_code", "instance")
        self.assertEqual(status, {(self.meters[-1].address,): 404.0,
                                  (self.gateways[-1].address,): 0.0})
        # The silent gateway's probe ended before Prometheus gave up on the scrape.
        duration = self.series("quorix_probe_duration_seconds", "instance")
        self.assertLess(duration[(self.gateways[-1].address,)], 1.0)

    def test_sensor_values_are_what_the_devices_served(self):
        values = self.series("quorix_sensor_value", "instance", "sensor", "name", "type")
        expected = {}
        for device, sensors in zip(self.meters, METERS):
            for i, (name, value, *_rest, kind) in enumerate(sensors):
                if value != "---":
                    expected[(device.address, str(i + 1), name, kind)] = float(value)
        self.assertEqual(values, expected)
        low = self.series("quorix_sensor_low_limit", "instance", "sensor")
        high = self.series("quorix_sensor_high_limit", "instance", "sensor")
        third = (self.meters[0].address, "3")
        self.assertEqual((low[third], high[third]), (-20.0, 5.0))

    def test_plug_states_are_what_the_gateway_served(self):
        plugs = self.series("quorix_plug_on", "instance", "plug", "name")
        address = self.gateways[0].address
        expected = {(address, str(i + 1), name): 0.0 if state == "0" else 1.0
                    for i, (name, state) in enumerate(GATEWAYS[0])}
        # Plugs past the document's last one have no name and show "On", as in the window.
        for k in range(len(GATEWAYS[0]) + 1, 17):
            expected[(address, str(k), "")] = 1.0
        self.assertEqual(plugs, expected)

    def test_the_firmware_is_an_info_series(self):
        info = self.series("quorix_device_info", "instance", "firmware")
        self.assertEqual(set(info), {(self.meters[0].address, "2.1"),
                                     (self.meters[1].address, "2.1"),
                                     (self.gateways[0].address, "1.4")})

    def test_the_exporter_counts_its_probes(self):
        probes = self.series("quorix_exporter_probes_total", "device", "result")
        # The exporter's own scrape may come just before the devices' last ones.
        self.assertGreaterEqual(probes[("meter", "success")], 2 * (SCRAPES - 1))
        self.assertGreaterEqual(probes[("gateway", "failure")], SCRAPES - 1)

    def test_the_shipped_rules_run_and_the_failing_devices_are_pending(self):
        groups = json.loads(http_get(self.api + "rules"))["data"]["groups"]
        rules = {r["name"]: r for g in groups for r in g["rules"]}
        self.assertEqual(set(rules), {"QuorixSensorOutsideLimits", "QuorixDeviceProbeFailing",
                                      "QuorixDeviceScrapeFailing", "QuorixExporterDown"})
        self.assertEqual(rules["QuorixDeviceScrapeFailing"]["alerts"], [])
        for name, rule in rules.items():
            self.assertEqual(rule["health"], "ok", (name, rule.get("lastError")))
        # Their two minutes have not passed: pending, not firing.
        failing = {a["labels"]["instance"]: a["state"] for a in rules[
            "QuorixDeviceProbeFailing"]["alerts"]}
        self.assertEqual(failing, {self.meters[-1].address: "pending",
                                   self.gateways[-1].address: "pending"})
        outside = [(a["labels"]["instance"], a["labels"]["name"], a["state"])
                   for a in rules["QuorixSensorOutsideLimits"]["alerts"]]
        self.assertEqual(outside, [(self.meters[1].address, "Außen", "pending")])

    def test_every_dashboard_panel_finds_data(self):
        with open(os.path.join(DATA, "..", "grafana", "quorix4600.json")) as f:
            dashboard = json.load(f)
        choices = self.variable_choices(dashboard)
        panels = list(all_panels(dashboard["panels"]))
        queried = 0
        for panel in panels:
            for target in panel.get("targets", []):
                expr = target.get("expr")
                if not expr:
                    continue
                queried += 1
                with self.subTest(panel=panel.get("title"), expr=expr):
                    # A panel shows data when one choice of each variable gives it some.
                    found = [e for e in substitutions(expr, choices) if self.query_range(e)]
                    self.assertTrue(found, "no data for any choice of " + str(choices))
        self.assertGreater(queried, 0)

    def variable_choices(self, dashboard):
        """{name: [values...]} of the dashboard's query variables, asked of Prometheus."""
        choices = {}
        for var in dashboard.get("templating", {}).get("list", []):
            if var.get("type") != "query":
                continue
            definition = var.get("definition") or var.get("query")
            if isinstance(definition, dict):
                definition = definition.get("query")
            # label_values(METRIC, LABEL), METRIC naming the variables before it.
            inside = definition[definition.index("(") + 1:definition.rindex(")")]
            metric, _, label = inside.rpartition(",")
            for name, values in choices.items():
                metric = metric.replace("$" + name, "|".join(values))
            values = {s["metric"].get(label.strip(), "")
                      for s in self.query(metric.strip() or "up")}
            if var.get("includeAll") and var.get("allValue"):
                values.add(var["allValue"])
            self.assertTrue(values, "variable %s has no values" % var["name"])
            choices[var["name"]] = sorted(values)
        return choices

    @classmethod
    def query_range(cls, expr):
        end = time.time()
        answer = json.loads(http_get(cls.api + "query_range?" + urllib.parse.urlencode(
            {"query": expr, "start": end - 60, "end": end, "step": 1})))
        if answer["status"] != "success":
            raise RuntimeError(answer)
        return answer["data"]["result"]


def all_panels(panels):
    for panel in panels:
        yield panel
        yield from all_panels(panel.get("panels", []))


# Grafana's own interval variables, as a 1 s scrape over a minute's range would make them.
BUILT_IN = {"__rate_interval": "15s", "__interval": "1s", "__range": "60s",
            "__interval_ms": "1000", "__range_s": "60"}


def substitutions(expr, choices):
    """The expression with every combination of the variables' values put in."""
    for name, value in BUILT_IN.items():
        expr = expr.replace("${%s}" % name, value).replace("$" + name, value)
    exprs = [expr]
    for name in sorted(choices, key=len, reverse=True):
        nxt = []
        for e in exprs:
            if "$" + name not in e and "${%s}" % name not in e:
                nxt.append(e)
                continue
            for value in choices[name]:
                nxt.append(e.replace("${%s}" % name, value).replace("$" + name, value))
        exprs = nxt
    return exprs


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--plain"]
    PLAIN = "--plain" in sys.argv[1:]
    EXPORTER, DATA = args[0], args[1]
    if len(args) > 2:
        PROMETHEUS = args[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
