#!/usr/bin/python3
"""What a hub shows of every configured device, against a real mosquitto broker and the
simulator's devices: the diagnostics from the start (a device never reached included), a section
of the wrong kind, and the unit hints in the log.

    hub_test.py BRIDGE DEVICE_SIM MOSQUITTO [unittest names...]

Everything listens on 127.0.0.1 and free ports; every process the test starts is ended when it
ends, also when it fails.
"""
import datetime
import json
import os
import re
import sys
import time
import unittest

import mqtt_test
from mqtt_test import (BASE, DIAGNOSTIC_CONFIGS, DIAGNOSTIC_STATES, HA, BridgeTest, Process,
                       check_discovery, free_port, snapshot, wait_for)

# The diagnostics every device has from the start; the clock, one of its values, comes with them.
FROM_START = tuple(obj for obj in DIAGNOSTIC_CONFIGS if obj != "clock")
STATUSES = ["waiting", "ok", "failing", "offline", "wrong_kind"]
FAILURE_KINDS = ["other", "refused", "timeout", "reset", "closed", "dns", "socket", "http_status",
                 "too_large", "framing", "conversion", "overflow", "file"]


def state(r, dev, entity):
    value = r.get(f"{BASE}/{dev}/{entity}")
    return value[0].decode() if value else None


def config(r, dev, obj, component="sensor"):
    value = r.get(f"{HA}/{component}/{BASE}_{dev}/{obj}/config")
    return json.loads(value[0]) if value else None


class HubTest(BridgeTest):
    def single_device_sim(self, fault):
        """One meter with a fault of the simulator's: its address."""
        process = Process([mqtt_test.SIM, "--meter", f"127.0.0.1:{free_port()}", "--meter-fault",
                           fault], os.path.join(self.tmp, f"sim-{fault}.log"))
        self.cleanups.append(process.stop)
        text = wait_for(lambda: re.search(r"^meter (\S+)$", process.output(), re.M), 10,
                        "the simulator")
        return text.group(1)


class FromTheStart(HubTest):
    def test_a_device_never_reached_is_in_the_hub_with_its_status_and_why(self):
        broker = self.broker()
        sim = self.sim(meters=2)
        sim.set([b"meter 1 silent"])
        not_found = self.single_device_sim("404")
        refused = f"127.0.0.1:{free_port()}"  # nothing listens there
        sub = self.subscriber(broker.port, (f"{BASE}/+/availability", f"{BASE}/+/status"))
        self.bridge(broker.port, [("meter:good", f"address = {sim.addresses[0]}"),
                                  ("meter:silent", f"address = {sim.addresses[1]}"),
                                  ("meter:notfound", f"address = {not_found}"),
                                  ("gateway:refused", f"address = {refused}")],
                    mqtt_extra="offline_after = 2\n")
        started = time.monotonic()
        # The silent device's first poll lasts until its 4 s deadline: until then it is waiting,
        # and already in the hub.
        r = self.wait_retained(broker.port, lambda r: state(r, "silent", "status") == "waiting"
                               and config(r, "silent", "status"), 3, "the silent device waiting")
        self.assertLess(time.monotonic() - started, 4)
        self.assertEqual(state(r, "silent", "availability"), "offline")
        self.assertEqual(state(r, "silent", "last_failure"), "None")
        self.assertIsNone(config(r, "silent", "clock"))
        for entity in DIAGNOSTIC_STATES:
            self.assertIn(f"{BASE}/silent/{entity}", r)
        for obj in FROM_START:
            c = config(r, "silent", obj)
            self.assertEqual(c["device"]["identifiers"], [f"{BASE}_silent"], obj)
            self.assertEqual(c["device"]["name"], "silent", obj)

        r = self.wait_retained(
            broker.port, lambda r: state(r, "refused", "status") == "offline"
            and state(r, "notfound", "status") == "offline"
            and state(r, "silent", "status") == "failing", 15, "the failures' statuses")
        self.assertEqual(state(r, "refused", "last_failure"), "refused")
        self.assertEqual(state(r, "notfound", "last_failure"), "http_status")
        self.assertEqual(state(r, "silent", "last_failure"), "timeout")
        self.assertIn("404", json.loads(state(r, "notfound", "status/attributes"))["description"])
        self.assertIn("refused",
                      json.loads(state(r, "refused", "status/attributes"))["description"])
        self.assertEqual(state(r, "good", "status"), "ok")
        # A gateway never reached has no plugs in the hub, only its diagnostics.
        self.assertFalse([t for t in r if "refused/plug" in t or f"{BASE}_refused/plug" in t])
        self.assertEqual(sorted(t.split("/")[3] for t in r if f"/{BASE}_refused/" in t),
                         sorted(FROM_START))
        # Never reached, never online.
        for dev in ("silent", "notfound", "refused"):
            sent = [m[2] for m in sub.all() if m[1] == f"{BASE}/{dev}/availability"]
            self.assertEqual(set(sent), {b"offline"}, dev)
        self.assertEqual(check_discovery({t: p for t, (p, q) in r.items()
                                          if t.startswith(HA + "/")}, r), [])


class Diagnostics(HubTest):
    def test_the_diagnostics_say_when_how_long_and_why_and_follow_a_failure(self):
        broker = self.broker()
        sim = self.sim(meters=1, gateways=1)
        self.bridge(broker.port, [("meter:m", f"address = {sim.addresses[0]}"),
                                  ("gateway:g", f"address = {sim.addresses[1]}")])
        r = self.wait_retained(broker.port, lambda r: all(state(r, d, "last_poll") for d in "mg")
                               and all(state(r, d, "info") for d in "mg"), 10, "the diagnostics")
        now = datetime.datetime.now(datetime.timezone.utc)
        for dev in ("m", "g"):
            self.assertEqual(state(r, dev, "status"), "ok")
            self.assertEqual(json.loads(state(r, dev, "status/attributes")), {"description": ""})
            self.assertEqual(state(r, dev, "last_failure"), "None")
            polled = state(r, dev, "last_poll")
            self.assertRegex(polled, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$")
            self.assertLess(abs((now - datetime.datetime.fromisoformat(polled)).total_seconds()),
                            15)
            self.assertRegex(state(r, dev, "poll_duration"), r"^\d+\.\d{3}$")
            self.assertLess(float(state(r, dev, "poll_duration")), 4)
            for entity in DIAGNOSTIC_STATES:
                self.assertEqual(r[f"{BASE}/{dev}/{entity}"][1], 0, entity)
            configs = {obj: config(r, dev, obj) for obj in DIAGNOSTIC_CONFIGS}
            for obj, c in configs.items():
                self.assertEqual(c["entity_category"], "diagnostic", obj)
                self.assertEqual(c["unique_id"], f"{BASE}_{dev}_{obj}", obj)
                self.assertEqual(c["device"]["sw_version"], "1.04" if dev == "g" else
                                 json.loads(state(r, dev, "info"))["firmware"], obj)
                availability = [a["topic"] for a in c["availability"]]
                # What the bridge says of the device stays available while the device is not.
                self.assertEqual(availability, [f"{BASE}/bridge/state"] + (
                    [f"{BASE}/{dev}/availability"] if obj == "clock" else []), obj)
                self.assertEqual(c.get("enabled_by_default", True), obj != "clock", obj)
            self.assertEqual(configs["status"]["device_class"], "enum")
            self.assertEqual(configs["status"]["options"], STATUSES)
            self.assertEqual(configs["last_failure"]["options"], FAILURE_KINDS)
            self.assertEqual(configs["last_poll"]["device_class"], "timestamp")
            self.assertEqual((configs["poll_duration"]["device_class"],
                              configs["poll_duration"]["unit_of_measurement"]), ("duration", "s"))
            self.assertEqual(configs["clock"]["state_topic"], f"{BASE}/{dev}/info")
        self.assertEqual(check_discovery({t: p for t, (p, q) in r.items()
                                          if t.startswith(HA + "/")}, r), [])

        last_good = state(r, "m", "last_poll")
        sim.set([b"meter 0 silent"])
        r = self.wait_retained(broker.port, lambda r: state(r, "m", "status") == "failing", 12,
                               "the meter failing")
        self.assertEqual(state(r, "m", "last_failure"), "timeout")
        self.assertGreaterEqual(float(state(r, "m", "poll_duration")), 3.9)
        self.assertGreaterEqual(state(r, "m", "last_poll"), last_good)
        self.assertEqual(state(r, "g", "status"), "ok")
        sim.set([])
        r = self.wait_retained(broker.port, lambda r: state(r, "m", "status") == "ok", 12,
                               "the meter back")
        # The reason of the last failure stays after the device answers again.
        self.assertEqual(state(r, "m", "last_failure"), "timeout")
        self.assertEqual(state(r, "m", "availability"), "online")


class KindMismatch(HubTest):
    def test_a_section_of_the_wrong_kind_publishes_no_values_and_says_what_it_looks_like(self):
        broker = self.broker()
        sim = self.sim(meters=1, gateways=1)
        meter, gateway = sim.addresses
        bridge = self.bridge(broker.port, [("gateway:onmeter", f"address = {meter}"),
                                           ("meter:ongateway", f"address = {gateway}"),
                                           ("gateway:right", f"address = {gateway}")])
        r = self.wait_retained(broker.port, lambda r: state(r, "onmeter", "status") == "wrong_kind"
                               and state(r, "ongateway", "status") == "wrong_kind"
                               and state(r, "right", "info"), 10, "the wrong kinds")
        time.sleep(3)  # a few polls more
        r = snapshot(broker.port)
        # The window's rule reads a missing plug as on: none of the meter's read as plugs here.
        for dev in ("onmeter", "ongateway"):
            self.assertFalse([t for t in r if t.startswith(f"{BASE}/{dev}/")
                              and t.split("/")[2] in ("plug", "sensor", "info")], dev)
            self.assertFalse([t for t in r if f"/{BASE}_{dev}/" in t
                              and t.split("/")[3] not in DIAGNOSTIC_CONFIGS], dev)
            self.assertEqual(state(r, dev, "availability"), "offline")
        self.assertIn("looks like a meter's, not a gateway's",
                      json.loads(state(r, "onmeter", "status/attributes"))["description"])
        self.assertIn("looks like a gateway's, not a meter's",
                      json.loads(state(r, "ongateway", "status/attributes"))["description"])
        self.assertEqual(len([t for t in r if t.startswith(f"{BASE}/right/plug/")]), 16)
        self.assertEqual(state(r, "right", "status"), "ok")
        log = bridge.log()
        for dev, kinds in (("onmeter", "a meter's, not a gateway's"),
                           ("ongateway", "a gateway's, not a meter's")):
            lines = [l for l in log.splitlines() if f"device {dev} (" in l]
            self.assertEqual(len(lines), 1, log)
            self.assertIn(f"looks like {kinds}", lines[0])


class UnitHints(HubTest):
    def test_each_sensor_without_a_unit_is_named_once_with_the_keys_to_add(self):
        broker = self.broker()
        sim = self.sim(meters=2)
        # The second meter has four sensors: no name and no value for the last four.
        sim.set([b"meter 1 -%s%d" % (t, i) for i in range(4, 8) for t in (b"n", b"t")])
        bridge = self.bridge(broker.port, [
            ("meter:w", f"address = {sim.addresses[0]}\nsensor1.unit = °C\n"
             "sensor1.device_class = temperature\nsensor3.device_class = aqi"),
            ("meter:four", f"address = {sim.addresses[1]}"),
            ("gateway:none", f"address = 127.0.0.1:{free_port()}")])
        wait_for(lambda: "[meter:four] sensor 4" in bridge.log(), 10, "the hints")
        time.sleep(3)  # more polls: no hint again
        log = bridge.log()
        hints = [l for l in log.splitlines() if "has no unit" in l]
        expected = [("w", k) for k in (2, 4, 5, 6, 7, 8)] + [("four", k) for k in (1, 2, 3, 4)]
        self.assertEqual(len(hints), len(expected), log)
        doc = sim.document(0)
        for dev, k in expected:
            line = [l for l in hints if f"[meter:{dev}] sensor {k} " in l]
            self.assertEqual(len(line), 1, (dev, k, log))
            self.assertIn(f"add sensor{k}.unit and sensor{k}.device_class to [meter:{dev}]",
                          line[0])
        name = re.search(rb"<n1>(.*?)</n1>", doc).group(1).decode("cp1252")
        self.assertIn(f"[meter:w] sensor 2 ({name}) has no unit", log)


if __name__ == "__main__":
    mqtt_test.BRIDGE, mqtt_test.SIM, mqtt_test.MOSQUITTO = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
