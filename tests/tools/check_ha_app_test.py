#!/usr/bin/python3
"""The App check against copies of ha-app/ with one fault each: each must fail with its message.

usage: check_ha_app_test.py CHECKER REPOSITORY"""
import os
import shutil
import subprocess
import sys
import tempfile


def edit(path, old, new):
    def apply(root):
        p = os.path.join(root, path)
        with open(p, encoding="utf-8") as f:
            text = f.read()
        if old not in text:
            raise SystemExit(f"the case's text is not in {path}: {old!r}")
        with open(p, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))
    return apply


def remove(path):
    return lambda root: os.remove(os.path.join(root, path))


def copy(source, path):
    return lambda root: shutil.copyfile(os.path.join(root, source), os.path.join(root, path))


APP = "quorix4600-mqtt/"
CASES = [
    (edit(APP + "config.yaml", "slug: quorix4600_mqtt\n", ""), "the required key slug is missing"),
    (edit(APP + "config.yaml", "  - aarch64\n", "  - arm64\n"), "arch: unknown architecture arm64"),
    (edit(APP + "config.yaml", "  - mqtt:need\n", "  - mqtt:needs\n"),
     "services: 'mqtt:needs' is not SERVICE:provide|want|need"),
    (edit(APP + "config.yaml", "boot: auto\n", "boot: auto\nports_descr: {}\n"),
     "unknown key ports_descr"),
    (edit(APP + "config.yaml", "startup: application", "startup: app"), "startup: 'app'"),
    (edit(APP + "config.yaml", "interval: int(1,3600)", "interval: integer(1,3600)"),
     "'integer(1,3600)' is not a schema type"),
    (edit(APP + "config.yaml", "interval: 5\n", "interval: 0\n"), "0 is outside 'int(1,3600)'"),
    (edit(APP + "config.yaml", "base_topic: quorix4600\n", "base_topic: 7\n"),
     "7 is not a text"),
    (edit(APP + "config.yaml", "  discovery_prefix: homeassistant\n",
          "  discovery_prefix: homeassistant\n  log_level: info\n"),
     "log_level: an option without a schema entry"),
    (edit(APP + "config.yaml", "id: match(^[a-z0-9_-]{1,32}$)", "id: match(^[a-z0-9_-{1,32}$)"),
     "does not compile"),
    (edit(APP + "config.yaml", "  devices: []\n",
          "  devices:\n    - kind: plug\n      id: a\n      address: h\n"),
     "'plug' is not one of meter|gateway"),
    (edit(APP + "config.yaml", "      name: str?\n", "      name:\n        first: str\n"),
     "nested deeper than two levels"),
    (edit(APP + "config.yaml", "  devices: []\n", "  devices: []\n  name: x\n"),
     "an option without a schema entry"),
    (edit(APP + "config.yaml", 'version: "1.0"', 'version: "1.1"'),
     "version 1.1 is not the program's 1.0"),
    (edit(APP + "config.yaml", "image: quorix4600/{arch}-quorix4600-mqtt-app",
          "image: quorix4600/{arch}-quorix4600-mqtt-app:1.0"),
     "image: names the image only"),
    (edit(APP + "translations/en.yaml", "  heartbeat:\n", "  heartbeats:\n"),
     "configuration.heartbeats: names no option of the schema"),
    (edit(APP + "translations/en.yaml", "      address:\n", "      adress:\n"),
     "fields.adress: names no field of the option"),
    (remove(APP + "logo.png"), "logo.png is missing"),
    (remove(APP + "README.md"), "README.md is missing"),
    (copy(APP + "icon.png", APP + "logo.png"), "a logo is landscape"),
    (remove(APP + "translations/en.yaml"), "translations/en.yaml is missing"),
    (edit(APP + "CHANGELOG.md", "## 1.0", "## 0.9"), "no entry for version 1.0"),
    (edit("repository.yaml", "name: Quorix 4600 Monitor\n", ""), "the required key name is missing"),
    (edit(APP + "config.yaml", "schema:\n", "schema: [\n"), "cannot be read as YAML"),
]


def main():
    checker, repository = sys.argv[1:3]
    failed = 0
    ok = subprocess.run([sys.executable, checker, repository, "--version", "1.0"],
                        capture_output=True, text=True)
    if ok.returncode != 0:
        print("the shipped App fails its check:\n" + ok.stdout + ok.stderr)
        failed += 1
    for apply, expected in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "ha-app")
            shutil.copytree(repository, root)
            apply(root)
            r = subprocess.run([sys.executable, checker, root, "--version", "1.0"],
                               capture_output=True, text=True)
            if r.returncode != 1 or expected not in r.stdout:
                print(f"expected a failure with {expected!r}, got {r.returncode}:\n{r.stdout}{r.stderr}")
                failed += 1
    print(f"{len(CASES)} faults, {failed} not found")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
