#!/usr/bin/env python3
"""The fleet example of data/fleet in short: two sites of 50 simulated devices, each split over
two shards (exporter and Prometheus agent), the store behind vmauth, vmalert and Alertmanager,
read every second; outages of a few seconds, then one site resharded from 2 to 3 shards. The
same run as scripts/bench-fleet, without its timing figures.

    fleet_test.py BUILD_DIR

Everything listens on 127.0.0.x; every process is ended when the test ends, also on failure.
"""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402

BUILD = None

PLAN = fleet.Plan(
    interval=1, scrape_timeout=1, sites=(("north", 25, 25), ("south", 25, 25)), shards=2,
    silent_every=25, rounds=0, agent_outage=6, store_outage=6, settle_intervals=3,
    # A loaded machine may hold a scrape back a second or two; the outages are longer.
    gap_over=3.5,
    rule_for="3s", alert_waits={"group_wait": "1s", "group_interval": "2s",
                                "repeat_interval": "1h"},
    timing_checks=False, wait_limit=90)


class FleetRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lines = []
        cls.fleet = fleet.Fleet(BUILD, PLAN, log=cls.lines.append)
        try:
            cls.checks = fleet.run(cls.fleet)
        except BaseException:
            cls.tearDownClass()
            raise
        cls.fleet.close()

    @classmethod
    def tearDownClass(cls):
        cls.fleet.close()
        print("\n".join(cls.lines), file=sys.stderr)
        if os.environ.get("KEEP_FLEET"):
            print("work folder:", cls.fleet.work, file=sys.stderr)
        else:
            shutil.rmtree(cls.fleet.work, ignore_errors=True)

    def assert_group(self, group):
        found = [c for c in self.checks if c.group == group]
        self.assertTrue(found, "the run made no check of " + group)
        for c in found:
            with self.subTest(check=c.name):
                self.assertTrue(c.ok, "%s: %s (%s)\n%s" % (c.name, c.value, c.target,
                                                          "\n".join(self.lines)))

    def test_every_device_is_in_the_store_once_with_its_site_and_shard(self):
        self.assert_group("coverage")

    def test_every_device_has_a_sample_each_interval(self):
        self.assert_group("completeness")

    def test_silent_devices_report_failure_and_alert_through_alertmanager(self):
        self.assert_group("silent devices")

    def test_a_stopped_agent_leaves_a_gap_in_its_own_devices_only(self):
        self.assert_group("agent outage")

    def test_the_agents_keep_what_the_store_missed_while_away(self):
        self.assert_group("store outage")

    def test_resharding_moves_the_devices_promtool_predicts(self):
        self.assert_group("resharding")

    def test_the_store_takes_only_writes_and_only_with_a_sites_password(self):
        self.assert_group("store access")

    def test_the_store_answers_every_dashboard_query(self):
        self.assert_group("dashboard")


if __name__ == "__main__":
    BUILD = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
