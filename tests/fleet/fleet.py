#!/usr/bin/env python3
"""The fleet example of data/fleet, run on this machine on loopback only: simulated sites, one
exporter and one Prometheus agent per shard, the store (victoria-metrics behind vmauth), vmalert
and Alertmanager, each started from the shipped files with only addresses, paths, intervals and
the shard's identity changed. `run` goes through the outages and the resharding and returns what
it checked; scripts/bench-fleet runs it at full size, tests/fleet/fleet_test.py in short.

Every process started here is ended when the run ends, also when it fails or is interrupted.
"""
import base64
import ctypes
import json
import math
import os
import re
import secrets
import shlex
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "exporter"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import service_support  # noqa: E402
from service_support import free_port  # noqa: E402
from prometheus_test import all_panels, substitutions  # noqa: E402

DEVICE_JOBS = ("quorix4600-meter", "quorix4600-gateway")
DEVICE_MATCH = 'up{job=~"quorix4600-meter|quorix4600-gateway"}'
CLK_TCK = os.sysconf("SC_CLK_TCK")

LIBC = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def own_session_ended_with_us():
    """In the child before exec: a session of its own (Ctrl-C reaches this program, which ends
    the children in order), and SIGTERM when this program dies, even by SIGKILL (a test
    runner's time-out), so that nothing started here outlives it."""
    os.setsid()
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


# Nothing here goes through a proxy, whatever the environment says.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


@dataclass
class Plan:
    """How big and how long: the bench's plan by default, the test's in short."""
    interval: float = 10
    scrape_timeout: float = 8
    sites: tuple = (("north", 1000, 1000), ("south", 1000, 1000))  # name, meters, gateways
    shards: int = 2
    silent_every: int = 50
    # The others' scrapes with and without the silent devices listed, in interleaved rounds
    # (one period of each a round, the order rotating), before they stay listed.
    rounds: int = 3
    period: float = 45
    agent_outage: float = 60
    store_outage: float = 120
    settle_intervals: int = 3    # after a change, before its effect is read
    gap_over: float = 15         # a step between two samples longer than this is a gap
    rule_for: str = None         # the rules' "for" waits, shortened (the test's)
    alert_waits: dict = None     # Alertmanager's group_wait etc., shortened (the test's)
    timing_checks: bool = True   # scrape percentiles and unit costs: the bench's only
    wait_limit: float = 600      # the longest any one condition is waited for


@dataclass
class Check:
    group: str
    name: str
    value: object
    target: str
    ok: bool


class Failed(RuntimeError):
    pass


def http(url, data=None, timeout=30, context=None, headers=None):
    req = urllib.request.Request(url, data=data, headers=headers or {})
    opener = OPENER if context is None else urllib.request.build_opener(
        urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=context))
    with opener.open(req, timeout=timeout) as r:
        return r.read()


def replace(text, old, new, count=1, what="file"):
    """The text with OLD replaced by NEW; OLD must occur exactly COUNT times."""
    found = text.count(old)
    if found != count:
        raise Failed("%s holds %r %d times, not %d" % (what, old, found, count))
    return text.replace(old, new)


def default_args(path):
    """The ARGS of an /etc/default file, as a list."""
    with open(path) as f:
        m = re.search(r'^ARGS="(.*)"$', f.read(), re.M)
    if not m:
        raise Failed(path + " has no ARGS line")
    return shlex.split(m.group(1))


def set_flags(args, values, what):
    """ARGS with the values of the named flags replaced; each flag must be there."""
    out, seen = [], set()
    for a in args:
        name = a.split("=", 1)[0]
        if name in values:
            a = name + "=" + values[name]
            seen.add(name)
        out.append(a)
    missing = set(values) - seen
    if missing:
        raise Failed("%s lacks %s" % (what, ", ".join(sorted(missing))))
    return out


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def metric_sum(text, name, having=""):
    """The sum of a metric's samples in an exposition text, only those whose line holds HAVING
    (e.g. 'type="storage/') when given."""
    total = 0.0
    for line in text.splitlines():
        if not line.startswith(name) or line[len(name):len(name) + 1] not in ("{", " "):
            continue
        if having not in line:
            continue
        total += float(line.rsplit(" ", 1)[1])
    return total


def percentile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[max(0, math.ceil(len(values) * q) - 1)]


@dataclass
class Device:
    address: str
    kind: str  # meter or gateway
    site: str
    silent: bool


@dataclass
class Proc:
    name: str
    argv: list
    log: str
    popen: subprocess.Popen = None


@dataclass
class Shard:
    site: str
    number: int
    count: int
    dir: str
    exporter: Proc = None
    exporter_address: str = ""
    agent: Proc = None
    agent_address: str = ""

    @property
    def label(self):
        return "%s/%d" % (self.site, self.number)


class AlertReceiver:
    """The webhook Alertmanager notifies: records every alert it is sent, on 127.0.0.1."""

    def __init__(self):
        self.alerts = []
        receiver = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                try:
                    receiver.alerts.extend(json.loads(body).get("alerts", []))
                except ValueError:
                    pass
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/alerts" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Fleet:
    def __init__(self, build_dir, plan, log=print, data_dir=None, work=None):
        self.bin = build_dir
        self.plan = plan
        self.say = log
        self.data = data_dir or os.path.join(ROOT, "data")
        self.work = work or tempfile.mkdtemp(prefix="quorix-fleet-")
        self.procs = []
        self.devices = []
        self.shards = []
        self.receiver = None

    # ---- processes -----------------------------------------------------------------------

    def spawn(self, name, argv, env=None):
        p = Proc(name, argv, os.path.join(self.work, name.replace("/", "-") + ".log"))
        self.start(p, env)
        return p

    def start(self, p, env=None):
        with open(p.log, "a") as log:
            p.popen = subprocess.Popen(p.argv, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                       preexec_fn=own_session_ended_with_us, env=env)
        self.procs.append(p)

    def stop(self, p, timeout=60):
        if p.popen and p.popen.poll() is None:
            p.popen.send_signal(signal.SIGTERM)
            try:
                p.popen.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.popen.kill()
                p.popen.wait()
        if p in self.procs:
            self.procs.remove(p)

    def close(self):
        # An agent whose store is gone waits a minute to send what it holds: not here.
        for p in self.procs:
            if p.popen.poll() is None:
                p.popen.send_signal(signal.SIGTERM)
        end = time.monotonic() + 15
        for p in self.procs:
            try:
                p.popen.wait(timeout=max(0.1, end - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.popen.kill()
                p.popen.wait()
        self.procs = []
        if self.receiver:
            self.receiver.close()
            self.receiver = None

    def tail(self, p, n=2000):
        try:
            with open(p.log, errors="replace") as f:
                return f.read()[-n:]
        except OSError:
            return ""

    def wait_for(self, what, condition, limit=None, every=0.25, proc=None):
        """Polls CONDITION until it returns a true value, which is returned."""
        end = time.monotonic() + (limit or self.plan.wait_limit)
        last_error = None
        while time.monotonic() < end:
            if proc is not None and proc.popen.poll() is not None:
                raise Failed("%s ended (status %s) while waiting for %s:\n%s" % (
                    proc.name, proc.popen.returncode, what, self.tail(proc)))
            try:
                value = condition()
                if value:
                    return value
            except (OSError, ValueError, KeyError) as e:
                last_error = e
            time.sleep(every)
        raise Failed("gave up waiting for %s (%s)%s" % (
            what, last_error, "" if proc is None else ":\n" + self.tail(proc)))

    def serve(self, name, argv_for, ready_path, scheme="http", context=None):
        """Starts a server on a free port (argv_for(address)), trying other ports when one was
        taken meanwhile, until GET ready_path answers."""
        for _ in range(5):
            address = "127.0.0.1:%d" % free_port()
            p = self.spawn(name, argv_for(address))
            url = "%s://%s%s" % (scheme, address, ready_path)
            try:
                self.wait_for(name + " to answer " + ready_path,
                              lambda: http(url, timeout=5, context=context) is not None,
                              limit=60, proc=p)
                return p, address
            except Failed:
                if p.popen.poll() is None:
                    raise
                self.procs.remove(p)
        raise Failed(name + " did not start:\n" + self.tail(p))

    # ---- the pieces ------------------------------------------------------------------------

    def start_sites(self):
        for index, (site, meters, gateways) in enumerate(self.plan.sites, start=1):
            p = self.spawn("sim-" + site, [
                os.path.join(self.bin, "device-sim"), "--meters", str(meters),
                "--gateways", str(gateways), "--base", "127.0.%d.1:0" % index,
                "--fault-every", str(self.plan.silent_every), "silent"])
            want = meters + gateways

            def listed():
                with open(p.log) as f:
                    lines = [l.split() for l in f if l.startswith(("meter ", "gateway "))]
                return lines if len(lines) == want else None
            lines = self.wait_for("the simulator of " + site, listed, limit=60, proc=p)
            for k, (kind, address) in enumerate(lines, start=1):
                self.devices.append(Device(address, kind, site,
                                           k % self.plan.silent_every == 0))

    def make_certificate(self):
        self.cert, self.key = service_support.make_certificate(
            self.work, "store", common_name="store", san="IP:127.0.0.1")
        self.tls = ssl.create_default_context(cafile=self.cert)

    def start_store(self):
        fleet = os.path.join(self.data, "fleet")
        self.store_dir = os.path.join(self.work, "store")
        args = default_args(os.path.join(fleet, "victoria-metrics.default"))
        latency = "%ds" % max(1, round(self.plan.interval)) if self.plan.interval < 10 else "30s"

        def argv(address):
            return ["victoria-metrics"] + set_flags(args, {
                "-storageDataPath": self.store_dir, "-httpListenAddr": address,
                "-search.latencyOffset": latency}, "victoria-metrics.default")
        self.store, self.store_address = self.serve("victoria-metrics", argv, "/health")
        self.api = "http://%s/api/v1/" % self.store_address

        # vmauth in front of it: TLS and one random password per site.
        with open(os.path.join(fleet, "vmauth.yml")) as f:
            config = f.read()
        config = replace(config, "http://127.0.0.1:8428", "http://" + self.store_address,
                         count=len(self.plan.sites), what="vmauth.yml")
        self.passwords = {}
        for site, _, _ in self.plan.sites:
            self.passwords[site] = secrets.token_hex(24)
            config = replace(config, "username: %s\n    password: CHANGE-ME" % site,
                             "username: %s\n    password: %s" % (site, self.passwords[site]),
                             what="vmauth.yml")
        if re.search(r"^[^#]*CHANGE-ME", config, re.M):
            raise Failed("vmauth.yml has users for sites the plan does not have")
        auth = os.path.join(self.work, "vmauth.yml")
        with open(auth, "w") as f:
            f.write(config)
        os.chmod(auth, 0o600)
        vmauth_args = default_args(os.path.join(fleet, "vmauth.default"))

        def auth_argv(address):
            return ["vmauth"] + set_flags(vmauth_args, {
                "-auth.config": auth, "-httpListenAddr": address, "-tlsCertFile": self.cert,
                "-tlsKeyFile": self.key}, "vmauth.default")
        self.vmauth, self.vmauth_address = self.serve("vmauth", auth_argv, "/health",
                                                      scheme="https", context=self.tls)

    def door_answers(self):
        """{what: HTTP status} of requests at vmauth that it must refuse, and one it must pass."""
        site = self.plan.sites[0][0]

        def status(path, password, data=None):
            headers = {"Content-Type": "application/x-protobuf", "Content-Encoding": "snappy"}
            if password is not None:
                headers["Authorization"] = "Basic " + base64.b64encode(
                    ("%s:%s" % (site, password)).encode()).decode()
            try:
                http("https://%s%s" % (self.vmauth_address, path), data=data, headers=headers,
                     context=self.tls)
                return 200
            except urllib.error.HTTPError as e:
                return e.code
        right = self.passwords[site]
        return {
            # An empty write request: no series, snappy-compressed (its length, 0).
            "a write without a password": status("/api/v1/write", None, b"\0"),
            "a write with a wrong password": status("/api/v1/write", right + "x", b"\0"),
            "a query with a site's password": status("/api/v1/query?query=up", right),
            "the store's delete API with a site's password": status(
                "/api/v1/admin/tsdb/delete_series?match[]=up", right, b""),
            "an empty write with a site's password": status("/api/v1/write", right, b"\0"),
        }

    def restart_store(self):
        self.start(self.store)
        self.wait_for("the store to start again",
                      lambda: http("http://%s/health" % self.store_address, timeout=5),
                      limit=120, proc=self.store)

    def write_targets(self, with_silent):
        self.with_silent = with_silent
        for shard in self.shards:
            self.write_shard_targets(shard, with_silent)

    def write_shard_targets(self, shard, with_silent):
        for kind, name in (("meter", "quorix4600-meters.yml"),
                           ("gateway", "quorix4600-gateways.yml")):
            targets = [d.address for d in self.devices if d.site == shard.site
                       and d.kind == kind and (with_silent or not d.silent)]
            path = os.path.join(shard.dir, name)
            with open(path + ".new", "w") as f:
                json.dump([{"targets": targets}], f)
            os.replace(path + ".new", path)  # the agent never reads half a file

    def shard_config(self, shard):
        """The shipped agent configuration for SHARD, with this machine's addresses and paths
        and the plan's intervals."""
        with open(os.path.join(self.data, "fleet", "prometheus-agent.yml")) as f:
            c = f.read()
        w = "prometheus-agent.yml"
        # Prometheus takes whole numbers of a unit.
        c = replace(c, "scrape_interval: 15s", "scrape_interval: %dms" % (
            1000 * self.plan.interval), what=w)
        c = replace(c, "scrape_timeout: 10s", "scrape_timeout: %dms" % (
            1000 * self.plan.scrape_timeout), what=w)
        c = replace(c, "    site: north\n", "    site: %s\n" % shard.site, what=w)
        c = replace(c, '    shard: "0"\n', '    shard: "%d"\n' % shard.number, what=w)
        c = replace(c, "modulus: 2\n", "modulus: %d\n" % shard.count, what=w)
        c = replace(c, 'regex: "0"\n', 'regex: "%d"\n' % shard.number, what=w)
        c = replace(c, "127.0.0.1:9746", shard.exporter_address, count=2, what=w)
        c = replace(c, "https://store.example.net:8427", "https://" + self.vmauth_address, what=w)
        c = replace(c, "username: north", "username: " + shard.site, what=w)
        c = replace(c, "/etc/prometheus/store-password", os.path.join(shard.dir, "store-password"),
                    what=w)
        c = replace(c, "/etc/prometheus/store-ca.pem", self.cert, what=w)
        return c

    def write_shard_config(self, shard):
        path = os.path.join(shard.dir, "prometheus-agent.yml")
        with open(path, "w") as f:
            f.write(self.shard_config(shard))
        return path

    def start_shard(self, site, number, count):
        shard = Shard(site, number, count, os.path.join(self.work, "%s-%d" % (site, number)))
        os.makedirs(shard.dir, exist_ok=True)
        password = os.path.join(shard.dir, "store-password")
        with open(password, "w") as f:
            f.write(self.passwords[site])
        os.chmod(password, 0o600)
        exporter = self.spawn("exporter-" + shard.label, [
            os.path.join(self.bin, "src", "exporter", "quorix4600-exporter"),
            "--listen", "127.0.0.1:0"])

        def listening():
            m = re.search(r"listening on http://(127\.0\.0\.1:\d+)", self.tail(exporter))
            return m and m.group(1)
        shard.exporter = exporter
        shard.exporter_address = self.wait_for("the exporter of " + shard.label, listening,
                                               limit=60, proc=exporter)
        self.shards.append(shard)
        self.write_shard_targets(shard, getattr(self, "with_silent", False))
        config = self.write_shard_config(shard)
        args = default_args(os.path.join(self.data, "fleet", "prometheus.default"))

        def argv(address):
            return ["prometheus"] + set_flags(args, {
                "--config.file": config,
                "--storage.agent.path": os.path.join(shard.dir, "data-agent"),
                "--web.listen-address": address}, "prometheus.default")
        shard.agent, shard.agent_address = self.serve("agent-" + shard.label, argv, "/-/ready")
        return shard

    def reload_shard(self, shard):
        """Rewrites SHARD's configuration for its (new) count and has the agent reread it."""
        def reloaded_at():
            text = http("http://%s/metrics" % shard.agent_address).decode()
            if metric_sum(text, "prometheus_config_last_reload_successful") != 1:
                raise Failed("the agent of %s did not take its new configuration:\n%s" % (
                    shard.label, self.tail(shard.agent)))
            return metric_sum(text, "prometheus_config_last_reload_success_timestamp_seconds")
        before = reloaded_at()
        self.write_shard_config(shard)
        shard.agent.popen.send_signal(signal.SIGHUP)
        self.wait_for("the agent of %s to reload" % shard.label,
                      lambda: reloaded_at() > before, limit=60, proc=shard.agent)

    def scraped_targets(self, shard, since):
        """The device addresses the agent of SHARD keeps, if it has scraped each since SINCE."""
        answer = json.loads(http("http://%s/api/v1/targets?state=active" % shard.agent_address))
        kept = {}
        for t in answer["data"]["activeTargets"]:
            if t["labels"].get("job") in DEVICE_JOBS:
                # RFC 3339 with nanoseconds: whole seconds and the fraction apart.
                m = re.match(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+)?Z$", t["lastScrape"])
                stamp = 0.0
                if m and not m.group(1).startswith("0001"):
                    stamp = time.mktime(time.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S")) \
                        - time.timezone + float(m.group(2) or 0)
                kept[t["labels"]["instance"]] = stamp
        return set(kept) if all(t >= since for t in kept.values()) else None

    def restart_agent(self, shard):
        self.start(shard.agent)
        self.wait_for("the agent of %s to start again" % shard.label,
                      lambda: http("http://%s/-/ready" % shard.agent_address, timeout=5),
                      limit=120, proc=shard.agent)

    def start_alerting(self):
        fleet = os.path.join(self.data, "fleet")
        self.receiver = AlertReceiver()
        with open(os.path.join(fleet, "alertmanager.yml")) as f:
            config = f.read()
        config = replace(config, "https://alerts.example.net/quorix4600", self.receiver.url,
                         what="alertmanager.yml")
        for key, value in (self.plan.alert_waits or {}).items():
            config = re.sub(r"(\n  %s: )\S+" % key, r"\g<1>" + value, config)
        am_config = os.path.join(self.work, "alertmanager.yml")
        with open(am_config, "w") as f:
            f.write(config)
        am_args = default_args(os.path.join(fleet, "prometheus-alertmanager.default"))

        def am_argv(address):
            return ["prometheus-alertmanager"] + set_flags(am_args, {
                "--config.file": am_config,
                "--storage.path": os.path.join(self.work, "alertmanager"),
                "--web.listen-address": address}, "prometheus-alertmanager.default")
        self.alertmanager, self.alertmanager_address = self.serve(
            "alertmanager", am_argv, "/-/ready")

        with open(os.path.join(self.data, "prometheus", "quorix4600-rules.yml")) as f:
            rules = f.read()
        if self.plan.rule_for:
            rules = re.sub(r"(\n        for: )\S+", r"\g<1>" + self.plan.rule_for, rules)
        rule_file = os.path.join(self.work, "quorix4600-rules.yml")
        with open(rule_file, "w") as f:
            f.write(rules)
        vmalert_args = default_args(os.path.join(fleet, "vmalert.default"))
        store = "http://" + self.store_address

        def vmalert_argv(address):
            return ["vmalert"] + set_flags(vmalert_args, {
                "-rule": rule_file, "-datasource.url": store, "-remoteWrite.url": store,
                "-remoteRead.url": store,
                "-notifier.url": "http://" + self.alertmanager_address,
                "-evaluationInterval": "%gs" % self.plan.interval,
                "-httpListenAddr": address}, "vmalert.default")
        self.vmalert, self.vmalert_address = self.serve("vmalert", vmalert_argv, "/health")

    # ---- what the store holds --------------------------------------------------------------

    def export(self, match, start, end):
        """[(labels, [(t, v)...])] of the raw samples in [start, end], stale markers left out."""
        body = urllib.parse.urlencode({"match[]": match, "start": "%.3f" % start,
                                       "end": "%.3f" % end}).encode()
        out = []
        for line in http(self.api + "export", data=body, timeout=120).splitlines():
            if not line.strip():
                continue
            s = json.loads(line)
            samples = sorted({(t / 1000.0, v) for t, v in zip(s["timestamps"], s["values"])
                              if isinstance(v, (int, float)) and math.isfinite(v)})
            if samples:
                out.append((s["metric"], samples))
        return out

    def query(self, expr, **params):
        params.update({"query": expr, "nocache": "1"})
        answer = json.loads(http(self.api + ("query_range" if "step" in params else "query"),
                                 data=urllib.parse.urlencode(params).encode(), timeout=120))
        if answer.get("status") != "success":
            raise Failed("the store answered %s to %s" % (answer, expr))
        return answer["data"]["result"]

    def device_series(self, start, end):
        """{address: {(job, site, shard): [timestamps]}} of the devices' up series."""
        series = {}
        for labels, samples in self.export(DEVICE_MATCH, start, end):
            key = (labels.get("job"), labels.get("site"), labels.get("shard"))
            series.setdefault(labels.get("instance"), {}).setdefault(key, []).extend(
                t for t, _ in samples)
        for per in series.values():
            for ts in per.values():
                ts.sort()
        return series

    def shard_of(self, start, end):
        """{address: [(site, shard)...]} of the series with samples in [start, end]."""
        return {a: sorted({(site, shard) for (_, site, shard) in per})
                for a, per in self.device_series(start, end).items()}

    def predicted_shards(self, shards):
        """{address: shard number} as promtool's service discovery of each shard's configuration
        keeps the targets."""
        runs = []
        for shard in shards:
            path = os.path.join(shard.dir, "predict.yml")
            with open(path, "w") as f:
                f.write(self.shard_config(shard))
            # promtool collects for the whole time-out; file discovery answers at once.
            for job in DEVICE_JOBS:
                runs.append((shard, subprocess.Popen(
                    ["promtool", "check", "service-discovery", "--timeout=2s", path, job],
                    cwd=shard.dir, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                    preexec_fn=own_session_ended_with_us)))
        kept = {}
        for shard, p in runs:
            out, _ = p.communicate(timeout=120)
            if p.returncode != 0:
                raise Failed("promtool check service-discovery failed for " + shard.label)
            for target in json.loads(out):
                if target["labels"]:
                    kept.setdefault(target["labels"]["instance"], []).append(shard.number)
        return kept

    def agents_caught_up(self):
        for shard in self.shards:
            text = http("http://%s/metrics" % shard.agent_address).decode()
            newest = metric_sum(text, "prometheus_remote_storage_highest_timestamp_in_seconds")
            sent = metric_sum(text, "prometheus_remote_storage_queue_highest_sent_timestamp_seconds")
            if newest - sent > 2 * self.plan.interval:
                return False
        return True

    def sample_costs(self):
        """CPU seconds, memory and counters of every process, for the unit costs."""
        shot = {"t": time.time()}
        for shard in self.shards:
            for role, p, address in (("exporter", shard.exporter, shard.exporter_address),
                                     ("agent", shard.agent, shard.agent_address)):
                text = http("http://%s/metrics" % address).decode()
                shot.setdefault(role, []).append({
                    "cpu": cpu_seconds(p.popen.pid), "rss": status_kb(p.popen.pid, "VmRSS"),
                    "probes": metric_sum(text, "quorix_exporter_probes_total"),
                    "scrapes": metric_sum(text, "prometheus_target_interval_length_seconds_count"),
                    "series": metric_sum(text, "prometheus_agent_active_series")})
        text = http("http://%s/metrics" % self.store_address).decode()
        shot["store"] = {
            "cpu": cpu_seconds(self.store.popen.pid),
            "rss": status_kb(self.store.popen.pid, "VmRSS"),
            "rows": metric_sum(text, "vm_rows_inserted_total"),
            "series": metric_sum(text, "vm_cache_entries", 'type="storage/hour_metric_ids"'),
            "hwm": status_kb(self.store.popen.pid, "VmHWM"),
        }
        shot["vmauth"] = {"cpu": cpu_seconds(self.vmauth.popen.pid),
                          "rss": status_kb(self.vmauth.popen.pid, "VmRSS")}
        return shot


def steps(ts):
    return [b - a for a, b in zip(ts, ts[1:])]


def count_in(ts, windows):
    return sum(1 for t in ts if any(a <= t <= b for a, b in windows))


def run(fleet, checks=None):
    """The whole run; returns its checks (and appends to CHECKS as they come)."""
    plan = fleet.plan
    checks = [] if checks is None else checks
    began = time.time()

    def say(text):
        # The steps with the seconds since the start, the checks as they are.
        if text.startswith(("--", "==")):
            text = "%s [%.0f s]" % (text, time.time() - began)
        fleet.say(text)
    interval = plan.interval
    settle = plan.settle_intervals * interval

    def check(group, name, value, target, ok):
        checks.append(Check(group, name, value, target, bool(ok)))
        say("  %-62s %14s  (%s) %s" % (name, value, target, "met" if ok else "MISSED"))

    def sleep_until(t):
        while time.time() < t:
            time.sleep(min(1.0, max(0.0, t - time.time())))

    sites = [s for s, _, _ in plan.sites]
    say("== %d devices on %d sites (%s), %d shards a site, every %dth silent, read every %gs" % (
        sum(m + g for _, m, g in plan.sites), len(sites), ", ".join(sites), plan.shards,
        plan.silent_every, interval))
    fleet.start_sites()
    fleet.make_certificate()
    fleet.start_store()
    access = fleet.door_answers()
    # Without rounds to measure (the test), the silent devices are listed from the start.
    fleet.with_silent = not plan.rounds
    for site in sites:
        for n in range(plan.shards):
            fleet.start_shard(site, n, plan.shards)
    fleet.start_alerting()
    say("-- started: %d processes" % len(fleet.procs))
    devices = {d.address: d for d in fleet.devices}
    loud = [d.address for d in fleet.devices if not d.silent]
    silent = sorted(d.address for d in fleet.devices if d.silent)

    def all_in_store(addresses, since):
        seen = fleet.device_series(since, time.time())
        return all(len(seen.get(a, {})) >= 1 for a in addresses)
    started = time.time()
    say("-- waiting for every listed device in the store")
    fleet.wait_for("every listed device in the store", lambda: all_in_store(loud, started),
                   every=interval / 2)
    t_start = time.time() + interval  # the first whole interval of every device
    costs_from = fleet.sample_costs()

    periods = []  # (listed, start, end): the scrapes of the others to compare
    if plan.rounds:
        say("-- %d rounds of %gs with and %gs without the silent devices listed" % (
            plan.rounds, plan.period, plan.period))
        # A change of the target files takes effect within the agents' next round (5 s), and
        # the first scrape follows within an interval.
        skip = 6 + interval
        for r in range(plan.rounds):
            for listed in ((False, True) if r % 2 == 0 else (True, False)):
                fleet.write_targets(with_silent=listed)
                t0 = time.time()
                sleep_until(t0 + plan.period)
                periods.append((listed, r, t0 + skip, t0 + plan.period))
        fleet.write_targets(with_silent=False)
        sleep_until(time.time() + skip)
        t_silent = time.time()
        fleet.write_targets(with_silent=True)
    else:
        t_silent = started
    fleet.wait_for("the silent devices in the store", lambda: all_in_store(silent, t_silent),
                   every=interval / 2)
    t_silent_in = max(t_start, time.time() + interval)
    say("   the silent devices were in the store %.0fs after they were listed" % (
        time.time() - t_silent))

    say("-- waiting for vmalert's alerts on the silent devices in Alertmanager")
    am = "http://%s/api/v2/alerts?%s" % (fleet.alertmanager_address, urllib.parse.urlencode(
        {"filter": 'alertname="QuorixDeviceProbeFailing"', "active": "true"}))

    def firing():
        got = json.loads(http(am))
        return got if {a["labels"].get("instance") for a in got} >= set(silent) else None
    alerts = fleet.wait_for("the silent devices' alerts", firing, every=interval / 2)
    fleet.wait_for("the webhook to receive them", lambda: {
        a["labels"].get("instance") for a in fleet.receiver.alerts
        if a["labels"].get("alertname") == "QuorixDeviceProbeFailing"} >= set(silent),
        limit=max(120, 6 * interval))
    t_alerted = time.time()
    say("   and their alerts at the webhook %.0fs after" % (t_alerted - t_silent))
    sleep_until(t_silent_in + settle)
    costs_to = fleet.sample_costs()

    # A shard's agent away for a while.
    victim = fleet.shards[0]
    say("-- the agent of %s stopped for %gs" % (victim.label, plan.agent_outage))
    t_agent_stop = time.time()
    fleet.stop(victim.agent)
    t_agent_stopped = time.time()
    time.sleep(plan.agent_outage)
    t_agent_start = time.time()
    fleet.restart_agent(victim)
    # Scraping begins with the scrape manager's first round, a few seconds after the start.
    fleet.wait_for("the agent of %s to scrape again" % victim.label,
                   lambda: fleet.scraped_targets(victim, t_agent_start), every=interval / 2)
    t_agent_back = time.time()
    sleep_until(t_agent_back + settle)

    # The store away for a while: the agents keep the samples in their write-ahead logs.
    say("-- the store stopped for %gs" % plan.store_outage)
    t_store_stop = time.time()
    fleet.stop(fleet.store)
    time.sleep(plan.store_outage)
    fleet.restart_store()
    t_store_back = time.time()
    fleet.wait_for("the agents to send what they kept", fleet.agents_caught_up,
                   every=interval / 2)
    say("   the agents had sent their backlog %.0fs after the store was back" % (
        time.time() - t_store_back))
    sleep_until(time.time() + settle)

    # Resharding the first site from its shards to one more.
    reshard_site = sites[0]
    # Remote write sends a batch at the latest 5 s after its first sample, and the store makes
    # it searchable within a second or two: each reading waits until every device is there.
    def every_device(since, until):
        seen = fleet.shard_of(since, until)
        return seen if all(a in seen for a in devices) else None
    t_before = time.time()
    before = fleet.wait_for("every device's samples before resharding",
                            lambda: every_device(t_before - 2 * interval, t_before), every=1)
    old_shards = [s for s in fleet.shards if s.site == reshard_site]
    predicted_old = fleet.predicted_shards(old_shards)
    count = plan.shards + 1
    for s in old_shards:
        s.count = count
    newcomer = Shard(reshard_site, plan.shards, count,
                     os.path.join(fleet.work, "%s-%d" % (reshard_site, plan.shards)))
    os.makedirs(newcomer.dir, exist_ok=True)
    newcomer.exporter_address = "127.0.0.1:0"  # only its hash rule matters for the prediction
    for kind, name in (("meter", "quorix4600-meters.yml"), ("gateway", "quorix4600-gateways.yml")):
        shutil.copy(os.path.join(old_shards[0].dir, name), newcomer.dir)
    predicted_new = fleet.predicted_shards(old_shards + [newcomer])
    say("-- resharding %s from %d to %d shards" % (reshard_site, plan.shards, count))
    t_reshard = time.time()
    fleet.start_shard(reshard_site, plan.shards, count)
    for s in old_shards:
        fleet.reload_shard(s)
    # Prometheus 2.42 relabels a target anew only when its discovery sends it again: the same
    # target files, written again.
    for s in old_shards:
        fleet.write_shard_targets(s, True)
    # An agent applies new targets in rounds some seconds apart: until each shard scrapes
    # what it now keeps.
    site_shards = [s for s in fleet.shards if s.site == reshard_site]

    def applied():
        return all(fleet.scraped_targets(s, t_reshard) == {
            a for a, n in predicted_new.items() if n == [s.number]} for s in site_shards)
    fleet.wait_for("the shards of %s to take their new devices" % reshard_site, applied,
                   every=interval / 2)
    t_resharded = time.time()
    say("   the shards scraped their new devices %.0fs after the first reload" % (
        t_resharded - t_reshard))
    sleep_until(t_resharded + settle + interval)
    t_end = time.time()
    # From just after the reloads: the shards that gave a device up sent their last samples
    # of it before.
    after = fleet.wait_for("every device's samples after resharding",
                           lambda: every_device(t_resharded + 1, t_end), every=1)
    costs_end = fleet.sample_costs()  # the series and memory at the end

    # ---- what the store says ----------------------------------------------------------------
    say("== checks")
    group = "coverage"
    for when, seen in (("before resharding", before), ("after resharding", after)):
        missing = [a for a in devices if a not in seen]
        doubled = [a for a in devices if len(seen.get(a, [])) > 1]
        wrong_site = [a for a in devices if a in seen and seen[a][0][0] != devices[a].site]
        unknown = [a for a in seen if a not in devices]
        check(group, "devices missing from the store, " + when, len(missing), "0", not missing)
        check(group, "devices in more than one series, " + when, len(doubled), "0", not doubled)
        check(group, "devices under another site, " + when, len(wrong_site), "0", not wrong_site)
        check(group, "series of devices nobody listed, " + when, len(unknown), "0", not unknown)

    group = "resharding"
    on_site = [a for a, d in devices.items() if d.site == reshard_site]
    observed_old = {a: int(before[a][0][1]) for a in on_site if len(before.get(a, [])) == 1}
    observed_new = {a: int(after[a][0][1]) for a in on_site if len(after.get(a, [])) == 1}
    bad_old = [a for a in on_site if predicted_old.get(a) != [observed_old.get(a)]]
    bad_new = [a for a in on_site if predicted_new.get(a) != [observed_new.get(a)]]
    check(group, "devices not on the shard promtool names, before", len(bad_old), "0", not bad_old)
    check(group, "devices not on the shard promtool names, after", len(bad_new), "0", not bad_new)
    moved = sum(1 for a in on_site if observed_old.get(a) != observed_new.get(a))
    predicted_moved = sum(1 for a in on_site if predicted_old.get(a) != predicted_new.get(a))
    check(group, "devices of %s that moved (promtool: %d of %d)" % (
        reshard_site, predicted_moved, len(on_site)), "%d (%.1f %%)" % (
        moved, 100.0 * moved / len(on_site)), "= promtool's", moved == predicted_moved)
    # The gap a move leaves: from the old shard's last sample to the new one's first.
    across = fleet.device_series(t_reshard - 2 * interval, t_end)
    longest = {}
    for a in on_site:
        ts = sorted({t for per in across.get(a, {}).values() for t in per})
        longest[a] = max(steps(ts) or [0])
    moved_gaps = [longest[a] for a in on_site if observed_old.get(a) != observed_new.get(a)]
    stayed_gapped = [a for a in on_site if observed_old.get(a) == observed_new.get(a)
                     and longest[a] > plan.gap_over]
    check(group, "the moved devices' gaps, shortest to longest (s)", "%.0f-%.0f" % (
        min(moved_gaps or [0]), max(moved_gaps or [0])), "", True)
    check(group, "devices that stayed on their shard with a gap", len(stayed_gapped), "0",
          not stayed_gapped)

    # Every step between two samples of every device, from the first whole interval to the
    # resharding.
    series = fleet.device_series(t_start - interval, t_reshard)
    stamps = {}
    for a, per in series.items():
        stamps[a] = sorted({t for ts in per.values() for t in ts})
    victims = {a for a in devices if before.get(a) == [(victim.site, str(victim.number))]}

    group = "agent outage"
    # From before the stop to the store's stop: the gap ends with the first scrape after the
    # restart, whenever the agent got to it.
    in_outage = (t_agent_stop - interval - plan.gap_over, t_store_stop - interval)
    longest = {a: max(steps([t for t in stamps.get(a, []) if in_outage[0] <= t <= in_outage[1]])
                      or [0]) for a in devices}
    outage = t_agent_start - t_agent_stopped
    slack = 2 * interval + (t_agent_back - t_agent_start)
    theirs = [longest[a] for a in victims]
    others = [longest[a] for a in devices if a not in victims]
    short = [g for g in theirs if g < outage]
    long = [g for g in theirs if g > outage + slack]
    check(group, "devices of %s (%d) without a gap of the outage (%.0fs)" % (
        victim.label, len(victims), outage), len(short) + len(long), "0",
        victims and not short and not long)
    check(group, "their gaps, shortest to longest (s)", "%.0f-%.0f" % (
        min(theirs or [0]), max(theirs or [0])), "%.0f to %.0f" % (outage, outage + slack), True)
    gapped = [g for g in others if g > plan.gap_over]
    check(group, "other devices with a gap", len(gapped), "0", not gapped)

    group = "store outage"
    in_store = (t_store_stop - interval, t_reshard)
    longest = [max(steps([t for t in stamps.get(a, []) if in_store[0] <= t <= in_store[1]]) or [0])
               for a in devices]
    gapped = [g for g in longest if g > plan.gap_over]
    check(group, "devices with a gap after the store's %gs away" % plan.store_outage,
          len(gapped), "0", not gapped)
    check(group, "longest step between two samples (s)", "%.1f" % max(longest),
          "<= %g" % plan.gap_over, max(longest) <= plan.gap_over)

    group = "completeness"
    worst, worst_ratio, off = None, 1.0, 0
    for a, d in devices.items():
        begin = t_silent_in if d.silent else t_start
        windows = [(begin, t_reshard - interval)]
        if a in victims:
            windows = [(begin, t_agent_stop - interval),
                       (t_agent_back + settle, t_reshard - interval)]
        expected = sum(to - since for since, to in windows) / interval
        got = count_in(stamps.get(a, []), windows)
        ratio = got / expected if expected else 0
        if abs(got - expected) > max(0.02 * expected, 1) + len(windows):
            off += 1
        if abs(ratio - 1) >= abs(worst_ratio - 1):
            worst, worst_ratio = a, ratio
    check(group, "devices whose samples are off by over 2 %", off, "0", off == 0)
    check(group, "furthest off: samples / expected", "%.3f" % worst_ratio, "", True)

    group = "silent devices"
    values = {}
    for labels, samples in fleet.export('quorix_probe_success', t_silent_in, t_end):
        values.setdefault(labels["instance"], []).extend(v for _, v in samples)
    wrong = [a for a in silent if not values.get(a) or any(v != 0 for v in values[a])]
    check(group, "silent devices with a quorix_probe_success other than 0", len(wrong), "0",
          not wrong)
    # A device that answers may miss a probe's deadline on a loaded machine now and then.
    failed = [a for a in loud if values.get(a, [0]).count(0) > 0.05 * len(values.get(a, [0]))]
    misses = sum(values.get(a, []).count(0) for a in loud)
    check(group, "other devices whose probe failed in over 5 %% of scrapes (%d failed in all)" %
          misses, len(failed), "0", not failed)
    firing_for = sorted({a["labels"].get("instance") for a in alerts})
    check(group, "QuorixDeviceProbeFailing alerts in Alertmanager (silent devices: %d)" % len(
        silent), len(firing_for), "= the silent devices", firing_for == silent)
    labelled = [a for a in alerts if not a["labels"].get("site") or not a["labels"].get("shard")]
    check(group, "alerts without their site and shard", len(labelled), "0", not labelled)
    check(group, "seconds from the silent devices listed to the webhook's notice",
          "%.0f" % (t_alerted - t_silent), "", True)

    if periods:
        durations = {}
        for labels, samples in fleet.export(
                'scrape_duration_seconds{job=~"quorix4600-meter|quorix4600-gateway"}',
                periods[0][2], periods[-1][3]):
            if labels.get("instance") in devices and not devices[labels["instance"]].silent:
                for listed, r, since, to in periods:
                    durations.setdefault((listed, r), []).extend(
                        v for t, v in samples if since <= t <= to)
        ratios, p99 = [], {}
        for r in range(plan.rounds):
            p99[r] = [percentile(durations.get((listed, r), []), 0.99) * 1000
                      for listed in (False, True)]
            ratios.append(p99[r][1] / p99[r][0])
        ratio = sorted(ratios)[len(ratios) // 2]
        scrapes = sum(len(v) for v in durations.values())
        check(group, "others' scrape p99 without / with them, by round (ms)", ", ".join(
            "%.1f / %.1f" % tuple(p) for p in p99.values()), "%d scrapes" % scrapes, True)
        check(group, "others' scrape p99 with them / without, median of rounds",
              "%.2fx" % ratio, "<= 2x", ratio <= 2)

    group = "store access"
    for what, code in access.items():
        passes = what.startswith("an empty write")
        check(group, "vmauth's answer to " + what, code, "2xx" if passes else "4xx",
              (200 <= code < 300) if passes else (400 <= code < 500))

    group = "dashboard"
    with open(os.path.join(fleet.data, "grafana", "quorix4600.json")) as f:
        dashboard = json.load(f)
    # What a user picks at the top: every device, or one device of each site.
    picks = [".+"] + [next(a for a, d in devices.items() if d.site == s and d.kind == k
                           and not d.silent) for s in sites for k in ("meter", "gateway")]
    sensors = sorted({s["metric"]["sensor"] for s in fleet.query(
        'count by (sensor) (quorix_sensor_value{instance=~"%s"})' % "|".join(
            picks[1:]))})
    choices = {"instance": picks, "sensor": sensors}
    empty = []
    queried = 0
    for panel in all_panels(dashboard["panels"]):
        for target in panel.get("targets", []):
            if not target.get("expr"):
                continue
            queried += 1
            found = any(fleet.query(e, start="%.0f" % max(t_start, t_end - 600), end="%.0f" % t_end,
                                    step="%gs" % interval)
                        for e in substitutions(target["expr"], choices))
            if not found:
                empty.append("%s: %s" % (panel.get("title"), target["expr"]))
    check(group, "dashboard queries (of %d) the store answers without data" % queried,
          len(empty), "0", queried and not empty)
    for e in empty:
        say("    no data: " + e)

    if plan.timing_checks:
        group = "unit costs"
        a, b = costs_from, costs_to
        span = b["t"] - a["t"]
        probes = sum(y["probes"] - x["probes"] for x, y in zip(a["exporter"], b["exporter"]))
        exporter_cpu = sum(y["cpu"] - x["cpu"] for x, y in zip(a["exporter"], b["exporter"]))
        scrapes = sum(y["scrapes"] - x["scrapes"] for x, y in zip(a["agent"], b["agent"]))
        agent_cpu = sum(y["cpu"] - x["cpu"] for x, y in zip(a["agent"], b["agent"]))
        rows = b["store"]["rows"] - a["store"]["rows"]
        store_cpu = b["store"]["cpu"] - a["store"]["cpu"]
        agent_series = sum(x["series"] for x in b["agent"])
        agent_rss = sum(x["rss"] for x in b["agent"])
        c = costs_end
        # The store merges its parts into larger, better packed ones over hours; a forced
        # merge gets closer to what it keeps for long. Done when the size stays put.
        def size(sub):
            top = os.path.join(fleet.store_dir, sub)
            return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(top)
                       for f in fs)
        fresh = size("data")
        http("http://%s/internal/force_flush" % fleet.store_address)
        http("http://%s/internal/force_merge" % fleet.store_address)
        sizes = []
        for _ in range(120):
            sizes.append((size("data"), size("indexdb")))
            if len(sizes) >= 5 and len(set(sizes[-5:])) == 1:
                break
            time.sleep(1)
        data_bytes, index_bytes = sizes[-1]
        # Every sample the store holds (the inserted count began again with its restart).
        total_rows = metric_sum(http("http://%s/metrics" % fleet.store_address).decode(),
                                "vm_rows", 'type="storage/')
        check(group, "over %.0fs: probes, scrapes, samples stored" % span,
              "%d, %d, %d" % (probes, scrapes, rows), "", True)
        check(group, "exporter CPU a probe (ms)", "%.3f" % (1000 * exporter_cpu / probes), "", True)
        check(group, "agent CPU a scrape (ms)", "%.3f" % (1000 * agent_cpu / scrapes), "", True)
        check(group, "store CPU per thousand samples (ms)", "%.2f" % (
            1e6 * store_cpu / rows), "", True)
        check(group, "store memory per active series (bytes)", "%.0f" % (
            1024 * c["store"]["rss"] / c["store"]["series"]), "%d series, %d MB resident" % (
            c["store"]["series"], c["store"]["rss"] / 1024), True)
        check(group, "agent memory per active series (bytes)", "%.0f" % (
            1024 * agent_rss / agent_series), "%d series, %d MB resident in all" % (
            agent_series, agent_rss / 1024), True)
        check(group, "store bytes per sample on disk, merged (before)", "%.2f (%.2f)" % (
            data_bytes / total_rows, fresh / total_rows), "%.1f MB for %d samples" % (
            data_bytes / 1e6, total_rows), True)
        check(group, "store index bytes per series", "%.0f" % (index_bytes / c["store"]["series"]),
              "%.1f MB" % (index_bytes / 1e6), True)
        vmauth_cpu = b["vmauth"]["cpu"] - a["vmauth"]["cpu"]
        check(group, "vmauth CPU per thousand samples (ms)", "%.2f" % (1e6 * vmauth_cpu / rows),
              "%d MB resident" % (b["vmauth"]["rss"] / 1024), True)
        check(group, "CPU of one core: exporters, agents, vmauth, store",
              "%.1f, %.1f, %.1f, %.1f %%" % (
                  100 * exporter_cpu / span, 100 * agent_cpu / span, 100 * vmauth_cpu / span,
                  100 * store_cpu / span), "", True)
        check(group, "resident memory: exporters, agents, store at most (MB)", "%d, %d, %d" % (
            sum(x["rss"] for x in b["exporter"]) / 1024, agent_rss / 1024,
            c["store"]["hwm"] / 1024), "", True)
    return checks


class QueryProxy:
    """Prometheus's graph page with its queries answered by the store: /api/ goes to the
    store, everything else to a Prometheus that only serves its pages. (Debian's
    victoria-metrics comes without its own web page.)"""

    def __init__(self, store, pages):
        class Handler(BaseHTTPRequestHandler):
            def forward(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0) or 0))
                to = store if self.path.startswith("/api/") else pages
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() in ("content-type", "accept")}
                try:
                    data = http("http://%s%s" % (to, self.path), data=body or None,
                                headers=headers)
                    status = 200
                except urllib.error.HTTPError as e:
                    data, status = e.read(), e.code
                self.send_response(status)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
            do_GET = do_POST = forward

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = "127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def picture(fleet, out, seconds):
    """Both sites for SECONDS, then the graph of one sensor of a meter at each site, through
    Prometheus's graph page, into OUT (headless Chromium)."""
    plan = fleet.plan
    fleet.start_sites()
    fleet.make_certificate()
    fleet.start_store()
    fleet.with_silent = True
    sites = [s for s, _, _ in plan.sites]
    for site in sites:
        for n in range(plan.shards):
            fleet.start_shard(site, n, plan.shards)
    empty = os.path.join(fleet.work, "pages.yml")
    with open(empty, "w") as f:
        f.write("global: {}\n")
    _, pages = fleet.serve("pages", lambda a: [
        "prometheus", "--config.file=" + empty, "--web.listen-address=" + a,
        "--storage.tsdb.path=" + os.path.join(fleet.work, "pages")], "/-/ready")
    fleet.say("reading both sites for %ds" % seconds)
    time.sleep(seconds)
    proxy = QueryProxy(fleet.store_address, pages)
    try:
        # Meters at different places in their runs, whose simulated values differ.
        meters = [[d.address for d in fleet.devices if d.site == s and d.kind == "meter"
                   and not d.silent][3 * i] for i, s in enumerate(sites)]
        expr = 'quorix_sensor_value{sensor=~"1|4", instance=~"%s"}' % "|".join(meters)
        url = "http://%s/graph?%s" % (proxy.address, urllib.parse.urlencode({
            "g0.expr": expr, "g0.tab": "0", "g0.range_input": "%ds" % max(60, seconds - 20)}))
        argv = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + os.path.join(fleet.work, "chromium"),
                "--hide-scrollbars", "--window-size=1280,900", "--virtual-time-budget=15000",
                "--screenshot=" + os.path.abspath(out), url]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")  # Chromium will not start as root without it
        subprocess.run(argv, check=True, capture_output=True, timeout=120,
                       preexec_fn=own_session_ended_with_us)
    finally:
        proxy.close()
    fleet.say("wrote " + out)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description="the fleet example at full size")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--devices", type=int, default=4000,
                        help="in all, half meters and half gateways, over two sites")
    parser.add_argument("--interval", type=float, default=10)
    parser.add_argument("--short", action="store_true",
                        help="outages of 20 s and two rounds of 30 s, for trying the script")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--picture", metavar="PNG",
                        help="only a picture of both sites' graph, from a small fleet")
    args = parser.parse_args(argv)
    if args.picture:
        fleet = Fleet(args.build, Plan(interval=2, scrape_timeout=1.5, sites=(
            ("north", 10, 10), ("south", 10, 10))))
        try:
            picture(fleet, args.picture, 180)
        finally:
            fleet.close()
            shutil.rmtree(fleet.work, ignore_errors=True)
        return 0
    quarter = args.devices // 4
    plan = Plan(interval=args.interval, scrape_timeout=min(8, args.interval * 0.8),
                sites=(("north", quarter, quarter), ("south", quarter, args.devices - 3 * quarter)),
                gap_over=1.5 * args.interval)
    if args.short:
        plan.rounds, plan.period, plan.agent_outage, plan.store_outage = 2, 30, 20, 20
    fleet = Fleet(args.build, plan)

    def interrupted(signum, _frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    print("machine: %d cores, load average %s" % (os.cpu_count(), load_average()))
    try:
        checks = run(fleet)
    except Failed as e:
        print("FAILED: %s" % e)
        return 1
    except KeyboardInterrupt:
        print("interrupted")
        return 130
    finally:
        fleet.close()
        print("work folder: %s" % fleet.work if args.keep else "")
        if not args.keep:
            shutil.rmtree(fleet.work, ignore_errors=True)
    print("machine: load average %s at the end" % load_average())
    missed = [c for c in checks if not c.ok]
    if missed:
        print("Missed: " + "; ".join("%s: %s" % (c.group, c.name) for c in missed))
        return 1
    print("Every check met.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
