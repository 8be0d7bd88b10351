#!/usr/bin/python3
"""The bridge against a real mosquitto broker and the simulator's devices: what a subscriber
reads, what the hub would make of it, and what the bridge does when devices, the broker or the
hub come and go.

    mqtt_test.py BRIDGE DEVICE_SIM MOSQUITTO [unittest names...]

Everything listens on 127.0.0.1 and free ports; every process the test starts is ended when it
ends, also when it fails.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

import paho.mqtt.client as mqtt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_support import free_port, make_certificate  # noqa: E402

BRIDGE = SIM = MOSQUITTO = None
HA = "homeassistant"
BASE = "quorix4600"
# What every configured device has from the start: its diagnostics' states and configs.
DIAGNOSTIC_STATES = ("status", "status/attributes", "last_failure", "last_poll", "poll_duration")
DIAGNOSTIC_CONFIGS = ("status", "last_failure", "last_poll", "poll_duration", "clock")


def wait_for(predicate, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Process:
    """A program with its output in a file; ended by stop(), and by the test's cleanup."""

    def __init__(self, args, log):
        self.log_path = log
        self.log = open(log, "wb")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Broker:
    """mosquitto with a configuration of the test's own, no persistence: a restart starts empty."""

    def __init__(self, tmp, extra="", listener=""):
        self.tmp, self.port = tmp, free_port()
        self.conf = os.path.join(tmp, f"mosquitto-{self.port}.conf")
        with open(self.conf, "w") as f:
            f.write(listener.format(port=self.port) if listener else
                    f"listener {self.port} 127.0.0.1\nallow_anonymous true\n")
            f.write("persistence false\nlog_dest stderr\nlog_type all\nconnection_messages true\n"
                    + extra)
        self.process = None
        self.start()

    def start(self):
        self.process = Process([MOSQUITTO, "-c", self.conf],
                               os.path.join(self.tmp, f"mosquitto-{self.port}.log"))
        wait_for(lambda: self._listening(), 10, "mosquitto to listen")

    def _listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), 0.2).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.process:
            self.process.stop()


class Subscriber:
    """Reads everything under the given patterns with QoS 1: (time, topic, payload, qos, retain)."""

    def __init__(self, port, patterns=("#",), tls=None):
        self.messages, self.lock = [], threading.Lock()
        self.client = mqtt.Client(client_id=f"test-{os.getpid()}-{time.monotonic_ns()}")
        self.client.on_message = self._message
        self.subscribed = threading.Event()
        self.client.on_subscribe = lambda *a: self.subscribed.set()
        self.client.connect("127.0.0.1", port)
        if patterns:
            self.client.subscribe([(p, 1) for p in patterns])
        else:
            self.subscribed.set()
        self.client.loop_start()
        if not self.subscribed.wait(5):
            raise AssertionError("the test's subscriber got no SUBACK")

    def _message(self, client, userdata, m):
        with self.lock:
            self.messages.append((time.monotonic(), m.topic, m.payload, m.qos, bool(m.retain)))

    def all(self):
        with self.lock:
            return list(self.messages)

    def retained(self):
        """The retained set as a fresh subscription delivers it: topic -> (payload, qos)."""
        return {t: (p, q) for _, t, p, q, r in self.all() if r and p}

    def publish(self, topic, payload, retain=False):
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish(5)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def snapshot(port, settle=1.0):
    """The broker's retained set now."""
    s = Subscriber(port)
    time.sleep(settle)
    s.close()
    return s.retained()


class Sim:
    def __init__(self, tmp, meters=1, gateways=0, steady=True):
        self.control = os.path.join(tmp, f"control-{time.monotonic_ns()}")
        open(self.control, "wb").close()
        args = [SIM, "--meters", str(meters), "--gateways", str(gateways), "--control",
                self.control] + (["--steady"] if steady else [])
        self.process = Process(args, os.path.join(tmp, f"sim-{time.monotonic_ns()}.log"))
        text = wait_for(lambda: len(re.findall(r"^\w+ \S+$", self.process.output(), re.M))
                        >= meters + gateways and self.process.output(), 10, "the simulator")
        self.addresses = re.findall(r"^(?:meter|gateway) (\S+)$", text, re.M)

    def set(self, lines):
        """The control file's lines (bytes), replaced whole."""
        tmp = self.control + ".new"
        with open(tmp, "wb") as f:
            f.write(b"".join(line + b"\n" for line in lines))
        os.replace(tmp, self.control)

    def document(self, k):
        with urllib.request.urlopen(f"http://{self.addresses[k]}/xml", timeout=5) as r:
            return r.read()

    def stop(self):
        self.process.stop()


def tag(doc, name):
    m = re.search(rb"<" + name.encode() + rb">(.*?)</" + name.encode() + rb">", doc, re.S)
    return m.group(1) if m else None


def number_text(raw):
    """What the bridge publishes for a device text: the shortest round-trip number, or None."""
    if raw is None or not re.fullmatch(rb" *[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", raw):
        return "None"
    text = repr(float(raw))
    if "inf" in text:
        return "None"
    return text[:-2] if text.endswith(".0") else text


def json_number(raw):
    return None if number_text(raw) == "None" else float(raw)


def utf8(raw):
    return (raw or b"")[:256].decode("cp1252", "replace")


class Bridge:
    def __init__(self, tmp, broker_port, devices, mqtt_extra="", name="bridge", scheme="mqtt"):
        self.tmp = tmp
        self.conf = os.path.join(tmp, f"{name}-{time.monotonic_ns()}.conf")
        text = f"[mqtt]\nbroker = {scheme}://127.0.0.1:{broker_port}\ninterval = 1\n" + mqtt_extra
        for section, body in devices:
            text += f"\n[{section}]\n{body}\n"
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write(text)
        self.process = Process([BRIDGE, "--config", self.conf],
                               os.path.join(tmp, f"{name}-{time.monotonic_ns()}.log"))

    def log(self):
        return self.process.output()

    def stop(self, sig=signal.SIGTERM):
        self.process.stop(sig)


# ---- the discovery checker: Home Assistant's documented rules for MQTT sensors ----

TOPIC_RE = re.compile(r"^homeassistant/(sensor|binary_sensor)/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/config$")
UNITS = {"temperature": {"°C", "°F", "K"}, "humidity": {"%"}, "power": {"mW", "W", "kW", "MW",
         "GW", "TW", "BTU/h"}, "energy": {"Wh", "kWh", "MWh", "GWh", "TWh", "mWh", "J", "kJ",
         "MJ", "GJ", "cal", "kcal", "Mcal", "Gcal"}, "pressure": {"Pa", "hPa", "kPa", "bar",
         "cbar", "mbar", "mmHg", "inHg", "psi", "mmH₂O", "inH₂O"}}
STATE_CLASSES = {"energy": {"total", "total_increasing"}}


def check_discovery(configs, retained):
    """Problems with a set of discovery configs: topic -> payload (bytes)."""
    problems, unique_ids, identifiers = [], set(), set()
    parsed = {}
    for topic, payload in configs.items():
        if not TOPIC_RE.match(topic):
            problems.append(f"{topic}: not a discovery topic")
            continue
        try:
            c = json.loads(payload.decode("utf-8"))
        except ValueError as e:
            problems.append(f"{topic}: not JSON: {e}")
            continue
        parsed[topic] = c
        for ident in c.get("device", {}).get("identifiers", []):
            identifiers.add(ident)
    for topic, c in parsed.items():
        component = topic.split("/")[1]
        for key in ("unique_id", "name", "state_topic", "device", "origin"):
            if key not in c:
                problems.append(f"{topic}: no {key}")
        if "object_id" in c:
            problems.append(f"{topic}: object_id is deprecated")
        if c.get("unique_id") in unique_ids:
            problems.append(f"{topic}: unique_id {c.get('unique_id')} twice")
        unique_ids.add(c.get("unique_id"))
        entity = c.get("default_entity_id", "")
        if not re.fullmatch(component + r"\.[a-z0-9_]+", entity):
            problems.append(f"{topic}: default_entity_id {entity!r}")
        for key in ("state_topic", "json_attributes_topic"):
            if key in c and (re.search(r"[+#]", c[key]) or c[key] not in retained):
                problems.append(f"{topic}: {key} {c[key]} is not a retained topic")
        device = c.get("device", {})
        if not device.get("identifiers") or not device.get("name"):
            problems.append(f"{topic}: device without identifiers or name")
        if "via_device" in device and device["via_device"] not in identifiers:
            problems.append(f"{topic}: via_device {device['via_device']} is no device")
        if not c.get("origin", {}).get("name"):
            problems.append(f"{topic}: origin without a name")
        if "availability" in c:
            if c.get("availability_mode") != "all":
                problems.append(f"{topic}: availability_mode {c.get('availability_mode')}")
            for a in c["availability"]:
                if a.get("topic") not in retained:
                    problems.append(f"{topic}: availability topic {a.get('topic')} not retained")
        if "entity_category" in c and c["entity_category"] not in ("diagnostic", "config"):
            problems.append(f"{topic}: entity_category {c['entity_category']}")
        if "enabled_by_default" in c and not isinstance(c["enabled_by_default"], bool):
            problems.append(f"{topic}: enabled_by_default is not true or false")
        dc = c.get("device_class")
        # A state that is no number: an enum, a time, or a text made by a template.
        text = dc in ("enum", "timestamp", "date") or (
            dc is None and "value_template" in c and "unit_of_measurement" not in c)
        if component == "sensor" and text:
            for key in ("state_class", "unit_of_measurement"):
                if key in c:
                    problems.append(f"{topic}: a sensor of device class {dc} has no {key}")
            if (dc == "enum") != bool(c.get("options")):
                problems.append(f"{topic}: options belong to enum sensors, which need them")
        elif component == "sensor":
            unit, sc = c.get("unit_of_measurement"), c.get("state_class")
            if sc not in ("measurement", "total", "total_increasing"):
                problems.append(f"{topic}: state_class {sc}")
            if dc in UNITS and unit not in UNITS[dc]:
                problems.append(f"{topic}: unit {unit} with device class {dc}")
            if dc in STATE_CLASSES and sc not in STATE_CLASSES[dc]:
                problems.append(f"{topic}: state class {sc} with device class {dc}")
        else:
            for key in ("unit_of_measurement", "state_class", "json_attributes_topic"):
                if key in c:
                    problems.append(f"{topic}: a binary sensor has no {key}")
    return problems


class ScratchTest(unittest.TestCase):
    """A scratch folder, kept when the test fails, and every process the test started ended in
    the reverse order, whatever the others do."""
    prefix = "mqtt-test-"

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix=self.prefix)
        # mosquitto started by root reads its files as the user mosquitto.
        os.chmod(self.tmp, 0o755)
        self.cleanups = []

    def tearDown(self):
        for stop in reversed(self.cleanups):
            try:
                stop()
            except Exception:  # noqa: BLE001 - every process is ended, whatever the others do
                pass
        if sys.exc_info()[0] is None:
            shutil.rmtree(self.tmp, ignore_errors=True)


class BridgeTest(ScratchTest):

    def broker(self, **kw):
        b = Broker(self.tmp, **kw)
        self.cleanups.append(b.stop)
        return b

    def sim(self, **kw):
        s = Sim(self.tmp, **kw)
        self.cleanups.append(s.stop)
        return s

    def bridge(self, *a, **kw):
        b = Bridge(self.tmp, *a, **kw)
        self.cleanups.append(b.stop)
        return b

    def subscriber(self, port, patterns=("#",)):
        s = Subscriber(port, patterns)
        self.cleanups.append(s.close)
        return s

    def wait_retained(self, port, predicate, timeout, what):
        return wait_for(lambda: (lambda r: r if predicate(r) else None)(snapshot(port, 0.5)),
                        timeout, what)


# Names with a quote, a backslash, umlauts and Windows-1252 bytes (the euro sign is 0x80).
NAMES = [b'Keller "Nord"', b"C:\\Daten\\Feuchte", "Café Straße".encode("cp1252"),
         b"\x80 Z\xe4hler \x84x\x93"]


class RetainedSet(BridgeTest):
    def test_first_polls_leave_every_topic_with_its_flags_values_and_utf8_names(self):
        broker = self.broker()
        sim = self.sim(meters=2, gateways=1)
        control = [b"meter 0 n%d=%s" % (i, n) for i, n in enumerate(NAMES)]
        control += [b"meter 0 t1=---", b"gateway 0 n2=Pumpe \\ \"Keller\"", b"gateway 0 t3=00"]
        # The second meter has four sensors: no name and no value for the last four.
        control += [b"meter 1 -%s%d" % (t, i) for i in range(4, 8) for t in (b"n", b"t")]
        sim.set(control)
        self.bridge(broker.port, [
            ("meter:workshop", f"address = {sim.addresses[0]}\nname = Workshop\n"
             "sensor1.unit = °C\nsensor1.device_class = temperature\nsensor1.precision = 1\n"
             "sensor3.device_class = energy\nsensor3.unit = kWh\nsensor3.state_class = total_increasing"),
            ("meter:four", f"address = {sim.addresses[1]}"),
            ("gateway:garage", f"address = {sim.addresses[2]}")])
        expected_configs = 8 + 4 + 16 + 1 + 3 * len(DIAGNOSTIC_CONFIGS)
        r = self.wait_retained(broker.port, lambda r: sum(1 for t in r if t.startswith(HA + "/"))
                               >= expected_configs and all(f"{BASE}/{d}/info" in r for d in
                                                           ("workshop", "four", "garage")), 15,
                               "every config")
        configs = {t: p for t, (p, q) in r.items() if t.startswith(HA + "/")}
        self.assertEqual(len(configs), expected_configs, sorted(configs))
        for t, (p, q) in r.items():
            table_qos = 1 if t.startswith(HA + "/") or t.endswith("/availability") \
                or t == f"{BASE}/bridge/state" else 0
            self.assertEqual(q, table_qos, t)
        self.assertEqual(r[f"{BASE}/bridge/state"][0], b"online")
        for dev in ("workshop", "four", "garage"):
            self.assertEqual(r[f"{BASE}/{dev}/availability"][0], b"online")
        self.assertNotIn(f"{HA}/sensor/{BASE}_four/sensor5/config", r)
        self.assertNotIn(f"{BASE}/four/sensor/5", r)

        # Every value as the device served it.
        for dev, k in (("workshop", 0), ("four", 1)):
            doc = sim.document(k)
            for i in range(8):
                if tag(doc, f"n{i}") is None and tag(doc, f"t{i}") is None:
                    continue
                self.assertEqual(r[f"{BASE}/{dev}/sensor/{i + 1}"][0].decode(),
                                 number_text(tag(doc, f"t{i}")), (dev, i))
                attrs = json.loads(r[f"{BASE}/{dev}/sensor/{i + 1}/attributes"][0])
                lo, hi = json_number(tag(doc, f"l{i}")), json_number(tag(doc, f"h{i}"))
                if lo is not None and hi is not None and lo > hi:
                    lo, hi = hi, lo
                self.assertEqual(attrs, {"name": utf8(tag(doc, f"n{i}")),
                                         "type": utf8(tag(doc, f"s{i}")),
                                         "min": json_number(tag(doc, f"min{i}")),
                                         "max": json_number(tag(doc, f"max{i}")),
                                         "low_limit": lo, "high_limit": hi})
                config = json.loads(r[f"{HA}/sensor/{BASE}_{dev}/sensor{i + 1}/config"][0])
                self.assertEqual(config["name"], utf8(tag(doc, f"n{i}")) or f"Sensor {i + 1}")
            info = json.loads(r[f"{BASE}/{dev}/info"][0])
            self.assertEqual(info, {"firmware": utf8(tag(doc, "fw")), "date": utf8(tag(doc, "date")),
                                    "time": utf8(tag(doc, "time"))})
        self.assertEqual(r[f"{BASE}/workshop/sensor/2"][0], b"None")
        names = [json.loads(r[f"{HA}/sensor/{BASE}_workshop/sensor{i + 1}/config"][0])["name"]
                 for i in range(4)]
        self.assertEqual(names, ['Keller "Nord"', "C:\\Daten\\Feuchte", "Café Straße",
                                 "€ Zähler „x“"])
        doc = sim.document(2)
        for i in range(16):
            state = tag(doc, f"t{i}")
            self.assertEqual(r[f"{BASE}/garage/plug/{i + 1}"][0],
                             b"OFF" if state == b"0" else b"ON", i)
        plug3 = json.loads(r[f"{HA}/binary_sensor/{BASE}_garage/plug3/config"][0])
        self.assertEqual(plug3["name"], 'Pumpe \\ "Keller"')
        self.assertEqual(r[f"{BASE}/garage/plug/4"][0], b"ON")  # "00" is not "0"

        problems = check_discovery(configs, r)
        self.assertEqual(problems, [])
        c1 = json.loads(configs[f"{HA}/sensor/{BASE}_workshop/sensor1/config"])
        self.assertEqual((c1["unit_of_measurement"], c1["device_class"],
                          c1["suggested_display_precision"], c1["state_class"]),
                         ("°C", "temperature", 1, "measurement"))
        c2 = json.loads(configs[f"{HA}/sensor/{BASE}_workshop/sensor2/config"])
        self.assertFalse({"unit_of_measurement", "device_class",
                          "suggested_display_precision"} & set(c2))
        self.assertEqual(c1["device"]["configuration_url"], f"http://{sim.addresses[0]}/")

    def test_the_checker_finds_what_the_hub_refuses(self):
        good = {f"{BASE}/x/sensor/1": b"1", f"{BASE}/bridge/state": b"online"}
        bad = {
            f"{HA}/sensor/n/s1/config": {"unique_id": "a", "name": "x", "state_topic":
                                         f"{BASE}/x/sensor/1", "object_id": "x",
                                         "device": {"identifiers": ["n"], "name": "d"},
                                         "origin": {"name": "o"}, "state_class": "measurement",
                                         "default_entity_id": "sensor.a",
                                         "device_class": "temperature", "unit_of_measurement": "C"},
            f"{HA}/sensor/n/s2/config": {"unique_id": "a", "name": "y", "state_topic": "nowhere",
                                         "device": {"identifiers": ["n"], "name": "d"},
                                         "origin": {"name": "o"}, "state_class": "measurement",
                                         "default_entity_id": "sensor.b"},
            f"{HA}/sensor/n/a b/config": {},
            f"{HA}/sensor/n/s3/config": {"unique_id": "c", "name": "z", "state_topic":
                                         f"{BASE}/x/sensor/1", "device_class": "enum",
                                         "state_class": "measurement",
                                         "device": {"identifiers": ["n"], "name": "d"},
                                         "origin": {"name": "o"}, "default_entity_id": "sensor.c"},
        }
        problems = "\n".join(check_discovery({t: json.dumps(c).encode() for t, c in bad.items()},
                                             good))
        for expected in ("object_id", "unit C", "unique_id a twice", "nowhere", "not a discovery",
                         "enum has no state_class", "need them"):
            self.assertIn(expected, problems)


class ChangeOnly(BridgeTest):
    HEARTBEAT = 25

    def test_a_steady_device_sends_nothing_between_heartbeats_and_each_change_once(self):
        broker = self.broker()
        sim = self.sim(meters=1)
        sub = self.subscriber(broker.port, (f"{BASE}/steady/#",))
        self.bridge(broker.port, [("meter:steady", f"address = {sim.addresses[0]}")],
                    mqtt_extra=f"heartbeat = {self.HEARTBEAT}\n")
        wait_for(lambda: any(t.endswith("/sensor/8") for _, t, *_ in sub.all()), 10, "states")
        start = time.monotonic()
        time.sleep(20)
        sim.set([b"meter 0 t2=12.75"])
        time.sleep(40)
        messages = [m for m in sub.all() if m[0] >= start - 2]
        by_topic = {}
        for t0, topic, payload, _, _ in messages:
            by_topic.setdefault(topic, []).append((t0, payload))
        self.assertEqual(len(by_topic), 8 * 2 + 2 + len(DIAGNOSTIC_STATES), sorted(by_topic))
        change = start + 20
        for topic, sends in by_topic.items():
            # A text sent again before its heartbeat is a state sent without a change. One
            # poll a second: a heartbeat comes within a second of its time.
            for a, b in zip(sends, sends[1:]):
                if a[1] == b[1]:
                    self.assertGreaterEqual(b[0] - a[0], self.HEARTBEAT - 1.5, topic)
            if topic.endswith(("/last_poll", "/poll_duration")):
                # Sent again at most once a minute while the status stays.
                self.assertLessEqual(len({p for _, p in sends}), 2, topic)
            elif not topic.endswith("/sensor/3"):
                self.assertEqual(len({p for _, p in sends}), 1, topic)
        changed = by_topic[f"{BASE}/steady/sensor/3"]
        transitions = [b for a, b in zip(changed, changed[1:]) if a[1] != b[1]]
        self.assertEqual([p for _, p in transitions], [b"12.75"])
        self.assertLess(transitions[0][0] - change, 2.5)


class Availability(BridgeTest):
    def test_a_silent_device_goes_offline_after_its_failed_polls_and_comes_back(self):
        broker = self.broker()
        sim = self.sim(meters=1)
        sub = self.subscriber(broker.port, (f"{BASE}/m/availability",))
        bridge = self.bridge(broker.port, [("meter:m", f"address = {sim.addresses[0]}")],
                             mqtt_extra="offline_after = 2\n")
        wait_for(lambda: [m for m in sub.all() if m[2] == b"online"], 10, "online")
        sim.set([b"meter 0 silent"])
        silent_at = time.monotonic()
        offline = wait_for(lambda: [m for m in sub.all() if m[2] == b"offline" and m[0] > silent_at],
                           20, "offline")
        # Two polls, each held to the 4 s deadline, one second apart.
        self.assertGreater(offline[0][0] - silent_at, 4)
        sim.set([])
        back = time.monotonic()
        wait_for(lambda: [m for m in sub.all() if m[2] == b"online" and m[0] > back], 10, "back")
        self.assertEqual(bridge.log().count("device m ("), 2, bridge.log())  # failed, answers again

    def test_sigkill_leaves_the_will_and_sigterm_publishes_offline_within_a_second(self):
        broker = self.broker()
        sim = self.sim(meters=1)
        devices = [("meter:m", f"address = {sim.addresses[0]}")]
        sub = self.subscriber(broker.port, (f"{BASE}/bridge/state",))
        killed = self.bridge(broker.port, devices, mqtt_extra="client_id = killed\n")
        wait_for(lambda: [m for m in sub.all() if m[2] == b"online"], 10, "online")
        killed.stop(signal.SIGKILL)
        wait_for(lambda: sub.all()[-1][2] == b"offline", 10, "the will")

        stopped = self.bridge(broker.port, devices)
        wait_for(lambda: sub.all()[-1][2] == b"online", 10, "online again")
        time.sleep(1.5)  # polls running
        t0 = time.monotonic()
        stopped.process.proc.send_signal(signal.SIGTERM)
        stopped.process.proc.wait(5)
        self.assertLess(time.monotonic() - t0, 1.0)
        self.assertEqual(stopped.process.proc.returncode, 0)
        self.assertEqual(snapshot(broker.port)[f"{BASE}/bridge/state"][0], b"offline")


class BrokerAndHubRestarts(BridgeTest):
    def test_a_broker_restarted_empty_gets_the_same_retained_set_again(self):
        broker = self.broker()
        sim = self.sim(meters=1, gateways=1)
        bridge = self.bridge(broker.port, [("meter:m", f"address = {sim.addresses[0]}"),
                                           ("gateway:g", f"address = {sim.addresses[1]}")])
        # Whole once two snapshots in a row hold the same topics: on a busy machine the first
        # ones can end in the middle of a device's states.
        seen = []

        def whole(r):
            seen.append(set(r))
            return len(r) >= 8 * 3 + 16 * 2 + 4 + 1 and len(seen) > 1 and seen[-2] == seen[-1]
        before = self.wait_retained(broker.port, whole, 15, "the retained set")
        broker.stop()
        time.sleep(2.5)
        broker.start()
        after = self.wait_retained(broker.port, lambda r: set(r) == set(before), 20,
                                   "the same retained set")
        self.assertEqual({t: p for t, p in after.items() if t.startswith(HA)},
                         {t: p for t, p in before.items() if t.startswith(HA)})
        log = bridge.log()
        self.assertEqual(log.count("connection lost"), 1, log)
        self.assertEqual(log.count("connected to the broker"), 2, log)

    def test_the_hubs_birth_brings_every_config_again_and_a_flood_only_once(self):
        broker = self.broker()
        sim = self.sim(meters=1)
        sub = self.subscriber(broker.port, (f"{HA}/#", f"{BASE}/#"))
        self.bridge(broker.port, [("meter:m", f"address = {sim.addresses[0]}")])
        configs = lambda since: [m for m in sub.all() if m[0] > since and m[1].endswith("/config")]
        every = 9 + len(DIAGNOSTIC_CONFIGS)
        wait_for(lambda: len(configs(0)) >= every, 10, "configs")
        time.sleep(1)
        birth = time.monotonic()
        for _ in range(20):
            sub.publish(f"{HA}/status", b"online")
        wait_for(lambda: len(configs(birth)) >= every, 8, "configs after the birth")
        time.sleep(6)
        again = configs(birth)
        self.assertEqual(len(again), every, [m[1] for m in again])
        # Configs before the states they need.
        states = [m for m in sub.all() if m[0] > birth and "/sensor/" in m[1]
                  and not m[1].endswith("/config")]
        self.assertTrue(states)
        self.assertLess(max(m[0] for m in again), min(m[0] for m in states) + 1e-9)


class RenameRemoval(BridgeTest):
    def test_a_rename_updates_the_same_config_and_no_new_topic_appears(self):
        broker = self.broker()
        sim = self.sim(meters=1)
        self.bridge(broker.port, [("meter:m", f"address = {sim.addresses[0]}")])
        before = self.wait_retained(broker.port, lambda r: f"{BASE}/m/info" in r, 10, "states")
        sim.set([b"meter 0 n0=Wohnzimmer neu"])
        topic = f"{HA}/sensor/{BASE}_m/sensor1/config"
        after = self.wait_retained(broker.port, lambda r: b"Wohnzimmer neu" in r[topic][0], 10,
                                   "the new name")
        self.assertEqual(set(after), set(before))
        old, new = json.loads(before[topic][0]), json.loads(after[topic][0])
        self.assertEqual(new["unique_id"], old["unique_id"])
        self.assertEqual(new["name"], "Wohnzimmer neu")

    def test_removed_devices_are_cleared_and_other_bridges_and_programs_left_alone(self):
        broker = self.broker()
        sim = self.sim(meters=2, gateways=1)
        a, b, g = sim.addresses
        first = self.bridge(broker.port, [("meter:keep", f"address = {a}"),
                                          ("meter:gone", f"address = {b}"),
                                          ("gateway:was", f"address = {g}")])
        other = self.bridge(broker.port, [("meter:gone", f"address = {b}")],
                            mqtt_extra="base_topic = quorix4600/other\nclient_id = other\n",
                            name="other")
        foreign = Subscriber(broker.port, ())
        self.cleanups.append(foreign.close)
        foreign.publish(f"{HA}/sensor/someone/temp/config", b'{"x":1}', retain=True)
        foreign.publish(f"{BASE}/notes", b"kept", retain=True)
        full = self.wait_retained(broker.port, lambda r: f"{BASE}/was/plug/16" in r
                                  and f"{BASE}/other/gone/info" in r and f"{BASE}/gone/info" in r,
                                  15, "both bridges' topics")
        first.stop()
        # "was" is a meter now: its plugs go, its ID stays.
        self.bridge(broker.port, [("meter:keep", f"address = {a}"), ("meter:was", f"address = {a}")],
                    name="second")
        gone = lambda t: "/gone/" in t and "/other/" not in t or f"{BASE}_gone/" in t \
            or "plug" in t and "_was/" in t or "/was/plug" in t
        after = self.wait_retained(broker.port, lambda r: not [t for t in r if gone(t)]
                                   and f"{BASE}/was/sensor/8" in r, 15, "the removed topics cleared")
        kept = {t for t in full if not gone(t)}
        self.assertTrue(kept <= set(after), sorted(kept - set(after)))
        self.assertIn(f"{BASE}/other/gone/info", after)
        self.assertIn(f"{HA}/sensor/quorix4600_other_gone/sensor1/config", after)
        self.assertIn(f"{HA}/sensor/someone/temp/config", after)
        self.assertEqual(after[f"{BASE}/notes"][0], b"kept")
        del other


def make_certificates(tmp):
    """ca.crt and wrong-ca.crt, and server.crt for 127.0.0.1 signed by the first, in `tmp`."""
    ca = make_certificate(tmp, "ca", common_name="ca")
    make_certificate(tmp, "wrong-ca", common_name="wrong-ca")
    make_certificate(tmp, "server", common_name="127.0.0.1", ca=ca, san="IP:127.0.0.1")
    os.chmod(os.path.join(tmp, "server.key"), 0o644)


class Security(BridgeTest):
    def test_tls_with_the_right_ca_connects_and_a_wrong_ca_fails_with_one_line_and_retries(self):
        make_certificates(self.tmp)
        broker = self.broker(listener=(
            "listener {port} 127.0.0.1\n"
            f"cafile {self.tmp}/ca.crt\ncertfile {self.tmp}/server.crt\n"
            f"keyfile {self.tmp}/server.key\nallow_anonymous true\n"))
        plain = self.broker()
        sim = self.sim(meters=1)
        devices = [("meter:m", f"address = {sim.addresses[0]}")]
        wrong = self.bridge(broker.port, devices, scheme="mqtts", name="wrong",
                            mqtt_extra=f"ca_file = {self.tmp}/wrong-ca.crt\nclient_id = wrong\n")
        good = self.bridge(broker.port, devices, scheme="mqtts", name="good",
                           mqtt_extra=f"ca_file = {self.tmp}/ca.crt\n")
        wait_for(lambda: "connected to the broker mqtts://" in good.log(), 10, "TLS connected")
        time.sleep(4)  # attempts at 0, 1 and 3 s
        lines = [l for l in wrong.log().splitlines() if "trying again" in l]
        self.assertEqual(len(lines), 1, wrong.log())
        self.assertRegex(lines[0], r"certificate verify failed|cannot connect")
        attempts = broker.process.output().count("OpenSSL Error") + \
            broker.process.output().count("New connection from 127.0.0.1")
        self.assertGreaterEqual(attempts, 3)
        del plain

    def test_a_password_file_logs_in_and_a_bad_password_is_logged_once_and_retried(self):
        passwords = os.path.join(self.tmp, "passwords")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "bridge", "s3cret-pw"],
                       check=True, capture_output=True)
        os.chmod(passwords, 0o644)
        broker = self.broker(listener="listener {port} 127.0.0.1\nallow_anonymous false\n"
                             f"password_file {passwords}\n")
        sim = self.sim(meters=1)
        devices = [("meter:m", f"address = {sim.addresses[0]}")]
        good_pw, bad_pw = os.path.join(self.tmp, "good.pw"), os.path.join(self.tmp, "bad.pw")
        for path, text in ((good_pw, "s3cret-pw\n"), (bad_pw, "wrong-pw-123\n")):
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o600)
        good = self.bridge(broker.port, devices, name="good",
                           mqtt_extra=f"username = bridge\npassword_file = {good_pw}\n")
        bad = self.bridge(broker.port, devices, name="bad", mqtt_extra=(
            f"username = bridge\npassword_file = {bad_pw}\nclient_id = bad\n"))
        wait_for(lambda: "connected to the broker" in good.log(), 10, "the good login")
        self.assertEqual(snapshot(broker.port) if False else None, None)
        time.sleep(8)  # attempts at 0, 1, 3 and 7 s
        log = bad.log()
        self.assertEqual(log.count("refused"), 1, log)
        self.assertIn("not authorised", log.lower().replace("authorized", "authorised"))
        refusals = broker.process.output().count("not authorised")
        self.assertGreaterEqual(refusals, 3, broker.process.output())
        self.assertLessEqual(refusals, 5, broker.process.output())
        for text in (good.log(), log):
            self.assertNotIn("s3cret-pw", text)
            self.assertNotIn("wrong-pw-123", text)

        os.chmod(bad_pw, 0o604)
        r = subprocess.run([BRIDGE, "--config", bad.conf], capture_output=True, text=True,
                           timeout=10)
        self.assertEqual(r.returncode, 2)
        self.assertIn("readable by others", r.stderr)
        self.assertNotIn("wrong-pw-123", r.stderr)


# ---- every configuration error: (file text after a working [mqtt], line, key, words) ----

GOOD_DEVICE = "[meter:m]\naddress = 127.0.0.1:9\n"
CONFIG_ERRORS = [
    ("[mqtt]\nbrokr = mqtt://127.0.0.1\n" + GOOD_DEVICE, 2, "brokr", "unknown key"),
    ("[mqtt]\n[wrong]\n" + GOOD_DEVICE, 2, "[wrong]", "unknown section"),
    ("[mqtt]\nbroker = http://x\n" + GOOD_DEVICE, 2, "broker", "mqtt://"),
    ("[mqtt]\nbroker = mqtt://x:0\n" + GOOD_DEVICE, 2, "broker", "mqtt://"),
    ("[mqtt]\nbroker = mqtt://x:70000\n" + GOOD_DEVICE, 2, "broker", "mqtt://"),
    ("[mqtt]\ninterval = 0\n" + GOOD_DEVICE, 2, "interval", "1 to 3600"),
    ("[mqtt]\ninterval = 3601\n" + GOOD_DEVICE, 2, "interval", "1 to 3600"),
    ("[mqtt]\ninterval = 5s\n" + GOOD_DEVICE, 2, "interval", "whole number"),
    ("[mqtt]\nheartbeat = 0\n" + GOOD_DEVICE, 2, "heartbeat", "whole number"),
    ("[mqtt]\ninterval = 60\nheartbeat = 30\n" + GOOD_DEVICE, 3, "heartbeat", "shorter"),
    ("[mqtt]\noffline_after = 0\n" + GOOD_DEVICE, 2, "offline_after", "whole number"),
    ("[mqtt]\nbase_topic = a/+/b\n" + GOOD_DEVICE, 2, "base_topic", "'+'"),
    ("[mqtt]\nbase_topic =\n" + GOOD_DEVICE, 2, "base_topic", "topic"),
    ("[mqtt]\ndiscovery_prefix = ha/#\n" + GOOD_DEVICE, 2, "discovery_prefix", "'#'"),
    ("[mqtt]\ninterval = 5\ninterval = 6\n" + GOOD_DEVICE, 3, "interval", "twice"),
    ("[mqtt]\nca_file = /x\n" + GOOD_DEVICE, 2, "ca_file", "mqtts://"),
    ("[mqtt]\nbroker = mqtts://x\ncert_file = /x\n" + GOOD_DEVICE, 3, "cert_file", "together"),
    ("[mqtt]\npassword_file = /nonexistent\nusername = u\n" + GOOD_DEVICE, 2, "password_file",
     "cannot read"),
    ("[mqtt]\npassword_file = /x\n" + GOOD_DEVICE, 2, "password_file", "username"),
    ("[mqtt]\nno equals sign\n" + GOOD_DEVICE, 2, "no equals sign", "key = value"),
    ("interval = 5\n[mqtt]\n" + GOOD_DEVICE, 1, "interval", "before the first section"),
    ("[mqtt]\nname = \"open\n" + GOOD_DEVICE, 2, "name", "quoted"),
    ("[mqtt]\n[meter:Upper]\naddress = x\n", 2, "[meter:Upper]", "a-z"),
    ("[mqtt]\n[meter:" + "a" * 33 + "]\naddress = x\n", 2, "[meter:", "1 to 32"),
    ("[mqtt]\n[meter:bridge]\naddress = x\n", 2, "[meter:bridge]", "bridge's own"),
    ("[mqtt]\n[meter:a]\naddress = x\n[gateway:a]\naddress = y\n", 4, "[gateway:a]", "taken"),
    ("[mqtt]\n[meter:a]\naddress = x\n[meter:a]\n", 4, "[meter:a]", "twice"),
    ("[mqtt]\n[meter:a]\nname = A\n", 2, "address", "missing"),
    ("[mqtt]\n[meter:a]\naddress = x:99999\n", 3, "address", "HOST[:PORT]"),
    ("[mqtt]\n[meter:a]\naddress = x\ncolour = red\n", 4, "colour", "unknown key"),
    ("[mqtt]\n[meter:a]\naddress = x\nsensor9.unit = V\n", 4, "sensor9.unit", "unknown key"),
    ("[mqtt]\n[gateway:a]\naddress = x\nsensor1.unit = V\n", 4, "sensor1.unit", "unknown key"),
    ("[mqtt]\n[meter:a]\naddress = x\nsensor1.colour = V\n", 4, "sensor1.colour", "unknown key"),
    ("[mqtt]\n[meter:a]\naddress = x\nsensor1.device_class = heat\n", 4, "sensor1.device_class",
     "not a device class"),
    ("[mqtt]\n[meter:a]\naddress = x\nsensor2.device_class = temperature\nsensor2.unit = C\n",
     5, "sensor2.unit", "'C' is not one"),
    ("[mqtt]\n[meter:a]\naddress = x\nsensor2.device_class = temperature\n", 4, "sensor2.unit",
     "no unit"),
    ("[mqtt]\n[meter:a]\naddress = x\nsensor3.device_class = energy\nsensor3.unit = kWh\n", 4,
     "sensor3.state_class", "'measurement' with device class 'energy'"),
    ("[mqtt]\n[meter:a]\naddress = x\nsensor1.state_class = sum\n", 4, "sensor1.state_class",
     "not one of"),
    ("[mqtt]\n[meter:a]\naddress = x\nsensor1.precision = -1\n", 4, "sensor1.precision",
     "whole number"),
    ("[mqtt]\n", 1, "", "no device"),
    ("", 1, "", "no device"),
    ("[mqtt]\n[meter:a]\naddress = x\nname = \xff\n", 4, "", "UTF-8"),
]


class ConfigErrors(unittest.TestCase):
    def test_every_error_exits_2_naming_the_file_line_and_key(self):
        tmp = tempfile.mkdtemp(prefix="mqtt-config-")
        try:
            path = os.path.join(tmp, "bridge.conf")
            for text, line, key, words in CONFIG_ERRORS:
                with self.subTest(text=text):
                    with open(path, "wb") as f:
                        f.write(text.encode("latin-1") if "\xff" in text else text.encode())
                    for extra in (["--check"], []):
                        r = subprocess.run([BRIDGE, "--config", path, *extra],
                                           capture_output=True, text=True, timeout=10,
                                           errors="replace")
                        self.assertEqual(r.returncode, 2, r.stderr)
                        self.assertIn(f"{path}:{line}: ", r.stderr)
                        self.assertIn(key, r.stderr)
                        self.assertIn(words, r.stderr)
                        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
            with open(path, "w") as f:
                f.write("; a comment\n[mqtt]  # the broker\nbroker = mqtt://127.0.0.1:9 ; x\n"
                        "[meter:m]\naddress = 127.0.0.1:9\nname = \"Meter #2\" ; quoted\n"
                        "sensor1.unit = °C\nsensor1.device_class = temperature\n")
            r = subprocess.run([BRIDGE, "--config", path, "--check"], capture_output=True,
                               text=True, timeout=10)
            self.assertEqual((r.returncode, r.stdout), (0, f"{path}: configuration OK\n"))
            for args, status in ((["--bogus"], 2), (["--config"], 2), (["--help"], 0),
                                 (["--version"], 0), (["--config", "/nonexistent"], 2)):
                self.assertEqual(subprocess.run([BRIDGE, *args], capture_output=True,
                                                timeout=10).returncode, status, args)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    BRIDGE, SIM, MOSQUITTO = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
