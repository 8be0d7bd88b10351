#!/usr/bin/python3
"""The bridge and the broker: TLS through the system's trust store across a broker restart, two
bridges on one broker, the bridge's clean stop and --purge, against a real mosquitto.

    broker_test.py BRIDGE DEVICE_SIM MOSQUITTO [unittest names...]

Everything listens on 127.0.0.1 and free ports; every process the test starts is ended when it
ends, also when it fails.
"""
import os
import signal
import subprocess
import sys
import time
import unittest

import mqtt_test
from mqtt_test import BASE, HA, BridgeTest, Process, free_port, make_certificates, snapshot, \
    wait_for


class EnvBridge(mqtt_test.Bridge):
    """A bridge whose process has the given environment variables besides the test's own."""

    def __init__(self, tmp, broker_port, devices, env=None, **kw):
        saved = dict(os.environ)
        os.environ.update(env or {})
        try:
            super().__init__(tmp, broker_port, devices, **kw)
        finally:
            os.environ.clear()
            os.environ.update(saved)


class Tls(BridgeTest):
    def tls_broker(self):
        make_certificates(self.tmp)
        self.plain_port = free_port()
        return self.broker(listener=(
            "listener {port} 127.0.0.1\n"
            f"cafile {self.tmp}/ca.crt\ncertfile {self.tmp}/server.crt\n"
            f"keyfile {self.tmp}/server.key\n"
            f"listener {self.plain_port} 127.0.0.1\nallow_anonymous true\n"))

    def test_the_system_trust_store_survives_a_broker_restart(self):
        broker = self.tls_broker()
        sim = self.sim(meters=1)
        devices = [("meter:m", f"address = {sim.addresses[0]}")]
        empty_dir = os.path.join(self.tmp, "no-cas")
        os.mkdir(empty_dir)
        # The test's CA is in this process's default store only.
        bridge = self.bridge_with_env(broker.port, devices, scheme="mqtts",
                                      env={"SSL_CERT_FILE": f"{self.tmp}/ca.crt",
                                           "SSL_CERT_DIR": empty_dir})
        stranger = self.bridge_with_env(broker.port, devices, scheme="mqtts", name="stranger",
                                        mqtt_extra="client_id = stranger\n",
                                        env={"SSL_CERT_DIR": empty_dir})
        wait_for(lambda: "connected to the broker mqtts://" in bridge.log(), 10, "TLS connected")
        wait_for(lambda: snapshot(self.plain_port, 0.5).get(f"{BASE}/m/availability"), 10,
                 "the device online")
        broker.stop()
        time.sleep(2.5)
        broker.start()
        wait_for(lambda: bridge.log().count("connected to the broker mqtts://") == 2, 20,
                 "connected again")
        self.assertEqual(snapshot(self.plain_port)[f"{BASE}/bridge/state"][0], b"online")
        self.assertNotIn("MOSQ_OPT_SSL_CTX_WITH_DEFAULTS", bridge.log())
        self.assertIn("certificate verify failed", stranger.log())

    def test_a_tls_file_that_cannot_be_read_is_named_and_the_bridge_exits(self):
        broker = self.tls_broker()
        missing = os.path.join(self.tmp, "missing.crt")
        for key in ("ca_file", "cert_file"):
            with self.subTest(key=key):
                extra = f"{key} = {missing}\n" + (f"key_file = {self.tmp}/server.key\n"
                                                   if key == "cert_file" else "")
                bridge = self.bridge(broker.port, [("meter:m", "address = 127.0.0.1:9")],
                                     scheme="mqtts", mqtt_extra=extra, name=key)
                bridge.process.proc.wait(10)
                self.assertEqual(bridge.process.proc.returncode, 1)
                self.assertIn(f"{key}: cannot read {missing}: No such file or directory",
                              bridge.log())

    def bridge_with_env(self, *a, **kw):
        b = EnvBridge(self.tmp, *a, **kw)
        self.cleanups.append(b.stop)
        return b


class SharedBroker(BridgeTest):
    def test_two_bridges_on_one_host_with_default_ids_stay_connected(self):
        broker = self.broker()
        sim = self.sim(meters=2)
        sub = self.subscriber(broker.port, (f"{BASE}/+/state", f"{BASE}/+/+/state"))
        first = self.bridge(broker.port, [("meter:a", f"address = {sim.addresses[0]}")],
                            name="first")
        second = self.bridge(broker.port, [("meter:b", f"address = {sim.addresses[1]}")],
                             mqtt_extra=f"base_topic = {BASE}/second\n", name="second")
        wait_for(lambda: all("connected to the broker" in b.log() for b in (first, second)), 10,
                 "both connected")
        # A shared ID made them take the connection from each other every second.
        time.sleep(15)
        for b in (first, second):
            self.assertEqual(b.log().count("connected to the broker"), 1, b.log())
            self.assertNotIn("connection lost", b.log())
        states = [(t, p) for _, t, p, _, _ in sub.all()]
        self.assertEqual(sorted(set(states)), [(f"{BASE}/bridge/state", b"online"),
                                               (f"{BASE}/second/bridge/state", b"online")])
        self.assertEqual(len(states), 2, states)

    def test_a_connection_taken_over_by_the_same_client_id_is_named_and_backs_off(self):
        broker = self.broker()
        sim = self.sim(meters=2)
        bridges = [self.bridge(broker.port, [("meter:a", f"address = {sim.addresses[k]}")],
                               mqtt_extra=f"base_topic = {BASE}/{k}\nclient_id = shared\n",
                               name=f"bridge{k}") for k in range(2)]
        time.sleep(15)
        connects = broker.process.output().count(" as shared ")
        # Taking it back a second later makes some 16 in 15 s; waiting longer each time, 8.
        self.assertLessEqual(connects, 10, broker.process.output())
        self.assertGreaterEqual(connects, 3)
        for b in bridges:
            self.assertIn("as it does when another client connects with the same client ID",
                          b.log())


class CleanStop(BridgeTest):
    def test_a_clean_stop_sets_every_device_offline_before_the_bridge(self):
        broker = self.broker()
        sim = self.sim(meters=1, gateways=1)
        topics = [f"{BASE}/m/availability", f"{BASE}/g/availability", f"{BASE}/bridge/state"]
        sub = self.subscriber(broker.port, topics)
        bridge = self.bridge(broker.port, [("meter:m", f"address = {sim.addresses[0]}"),
                                           ("gateway:g", f"address = {sim.addresses[1]}")])
        wait_for(lambda: {t for _, t, p, _, _ in sub.all() if p == b"online"} == set(topics), 10,
                 "everything online")
        # Availability is `offline` from the start until a good poll too: only the stop's count.
        stopped_at = time.monotonic()
        bridge.stop()
        self.assertEqual(bridge.process.proc.returncode, 0)
        wait_for(lambda: len([m for m in sub.all() if m[2] == b"offline" and m[0] > stopped_at])
                 == 3, 5, "everything offline")
        offline = [t for t0, t, p, _, _ in sub.all() if p == b"offline" and t0 > stopped_at]
        self.assertEqual(offline[-1], f"{BASE}/bridge/state")
        r = snapshot(broker.port)
        for t in topics:
            self.assertEqual(r[t][0], b"offline", t)
        self.assertEqual([l for l in bridge.log().splitlines() if "stopping" in l],
                         ["quorix4600-mqtt: stopping: 2 devices and the bridge set offline"])


class OneBridgePerBaseTopic(BridgeTest):
    def test_a_second_bridge_on_a_live_base_topic_refuses_and_touches_nothing(self):
        broker = self.broker()
        sim = self.sim(meters=2)
        first = self.bridge(broker.port, [("meter:a", f"address = {sim.addresses[0]}")],
                            name="first")
        before = self.wait_retained(broker.port, lambda r: f"{BASE}/a/sensor/8" in r
                                    and f"{HA}/sensor/{BASE}_a/sensor8/config" in r, 15,
                                    "the first bridge's topics")
        sub = self.subscriber(broker.port)
        time.sleep(1)
        # The same host and base topic: the same default client ID as the first.
        second = self.bridge(broker.port, [("meter:b", f"address = {sim.addresses[1]}")],
                             name="second")
        second.process.proc.wait(15)
        self.assertEqual(second.process.proc.returncode, 1, second.log())
        self.assertIn("another bridge is live on the base topic quorix4600 "
                      "(quorix4600/bridge/state is online): not starting", second.log())
        time.sleep(2)
        changed = [(t, p) for _, t, p, _, r in sub.all() if not r and (
            not p or "/b/" in t or "_b/" in t or t == f"{BASE}/bridge/state")]
        self.assertEqual(changed, [])
        after = snapshot(broker.port)
        self.assertEqual(set(after), set(before))
        self.assertEqual(after[f"{BASE}/bridge/state"][0], b"online")
        self.assertNotIn("connection lost", first.log())

        # Stopped, the base topic is free again.
        first.stop()
        third = self.bridge(broker.port, [("meter:b", f"address = {sim.addresses[1]}")],
                            name="third")
        wait_for(lambda: snapshot(broker.port, 0.5).get(f"{BASE}/b/sensor/8"), 15,
                 "the third bridge's topics")
        self.assertNotIn("not starting", third.log())


class Purge(BridgeTest):
    def purge(self, bridge):
        return subprocess.run([mqtt_test.BRIDGE, "--config", bridge.conf, "--purge"],
                              capture_output=True, text=True, timeout=40)

    def test_purge_clears_this_base_topic_only_and_not_while_its_bridge_runs(self):
        broker = self.broker()
        sim = self.sim(meters=2, gateways=1)
        own = self.bridge(broker.port, [("meter:a", f"address = {sim.addresses[0]}"),
                                        ("gateway:g", f"address = {sim.addresses[2]}")])
        self.bridge(broker.port, [("meter:a", f"address = {sim.addresses[1]}")],
                    mqtt_extra=f"base_topic = {BASE}/other\n", name="other")
        foreign = self.subscriber(broker.port, ())
        foreign.publish(f"{HA}/sensor/someone/temp/config", b'{"x":1}', retain=True)
        foreign.publish(f"{BASE}/notes", b"kept", retain=True)
        foreign.publish(f"{BASE}/a/notes", b"kept too", retain=True)
        full = self.wait_retained(broker.port, lambda r: f"{BASE}/g/plug/16" in r
                                  and f"{BASE}/other/a/sensor/8" in r
                                  and f"{HA}/sensor/{BASE}_other_a/sensor8/config" in r
                                  and f"{HA}/sensor/{BASE}_a/sensor8/config" in r, 15,
                                  "both bridges' topics")

        running = self.purge(own)
        self.assertEqual(running.returncode, 1, running.stderr)
        self.assertIn("another bridge is live on the base topic quorix4600 ", running.stderr)
        self.assertIn("stop it before --purge", running.stderr)
        self.assertEqual(set(snapshot(broker.port)), set(full))

        own.stop()
        done = self.purge(own)
        self.assertEqual(done.returncode, 0, done.stderr)
        after = snapshot(broker.port)
        mine = lambda t: t.startswith((f"{BASE}/a/", f"{BASE}/g/", f"{HA}/sensor/{BASE}_a/",
                                       f"{HA}/binary_sensor/{BASE}_g/", f"{HA}/sensor/{BASE}_g/",
                                       f"{HA}/binary_sensor/{BASE}_bridge/")) \
            or t == f"{BASE}/bridge/state"
        kept = {t for t in full if not mine(t)} | {f"{BASE}/a/notes"}
        self.assertEqual(set(after), kept)
        self.assertIn(f"{HA}/binary_sensor/{BASE}_other_bridge/connection/config", after)
        self.assertEqual(after[f"{BASE}/other/bridge/state"][0], b"online")
        cleared = len(set(full) - kept)
        self.assertIn(f"cleared {cleared} retained topics of the base topic quorix4600 ",
                      done.stderr)
        self.assertGreater(cleared, 8 * 3 + 16 * 2)

        both = subprocess.run([mqtt_test.BRIDGE, "--config", own.conf, "--check", "--purge"],
                              capture_output=True, text=True, timeout=10)
        self.assertEqual(both.returncode, 2, both.stderr)


if __name__ == "__main__":
    mqtt_test.BRIDGE, mqtt_test.SIM, mqtt_test.MOSQUITTO = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
