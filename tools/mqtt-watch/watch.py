#!/usr/bin/python3
"""The bridge benchmark's subscriber.

    watch.py latency PORT SECONDS ID...   how long each value of ID's sensor 8 (the time the
                                          device served it, from device-sim's @now) took to
                                          arrive: "latency messages=N median_ms=.. p99_ms=.. max_ms=.."
    watch.py retained PORT                the retained availability and sensor 1 of every device:
                                          "online=ID,ID.. offline=ID,.. values=ID,.."
"""
import sys
import threading
import time

import paho.mqtt.client as mqtt

BASE = "quorix4600"


def client(port, patterns, on_message):
    c = mqtt.Client(client_id=f"bench-watch-{time.monotonic_ns()}")
    c.on_message = on_message
    c.connect("127.0.0.1", port)
    c.subscribe([(p, 0) for p in patterns])
    c.loop_start()
    return c


def percentile(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, max(0, int(len(values) * p / 100 + 0.999999) - 1))]


def latency(port, seconds, ids):
    wanted = {f"{BASE}/{i}/sensor/8" for i in ids}
    delays, lock = [], threading.Lock()

    def message(c, u, m):
        now = time.time()
        if m.topic in wanted and not m.retain:
            try:
                served = float(m.payload)
            except ValueError:
                return
            with lock:
                delays.append((now - served) * 1000)

    c = client(port, list(wanted), message)
    time.sleep(seconds)
    c.loop_stop()
    c.disconnect()
    print(f"latency messages={len(delays)} median_ms={percentile(delays, 50):.1f} "
          f"p99_ms={percentile(delays, 99):.1f} max_ms={max(delays, default=0):.1f}")


def retained(port):
    seen, lock = {}, threading.Lock()

    def message(c, u, m):
        if m.retain:
            with lock:
                seen[m.topic] = m.payload

    c = client(port, [f"{BASE}/+/availability", f"{BASE}/+/sensor/1"], message)
    time.sleep(3)
    c.loop_stop()
    c.disconnect()
    online = sorted(t.split("/")[1] for t, p in seen.items()
                    if t.endswith("/availability") and p == b"online")
    offline = sorted(t.split("/")[1] for t, p in seen.items()
                     if t.endswith("/availability") and p == b"offline")
    values = sorted(t.split("/")[1] for t, p in seen.items() if t.endswith("/sensor/1") and p)
    print(f"online={','.join(online)} offline={','.join(offline)} values={','.join(values)}")


if __name__ == "__main__":
    if sys.argv[1] == "latency":
        latency(int(sys.argv[2]), float(sys.argv[3]), sys.argv[4:])
    else:
        retained(int(sys.argv[2]))
