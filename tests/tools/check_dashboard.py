#!/usr/bin/env python3
"""Checks a Grafana dashboard model before anyone imports it: valid JSON without repeated keys,
the data source asked for at import (DS_PROMETHEUS), and every panel, query and template
variable on that data source, so that the import leaves none on a default. Every query filters
on the device variable. Prints each problem and exits 1, or prints what it checked."""
import json
import sys

DATASOURCE = "${DS_PROMETHEUS}"


def no_repeated_keys(pairs):
    keys = [k for k, _ in pairs]
    repeated = sorted({k for k in keys if keys.count(k) > 1})
    if repeated:
        raise ValueError("repeated keys: " + ", ".join(repeated))
    return dict(pairs)


def on_datasource(ref):
    # Older models name the data source as a string, newer ones by type and uid.
    if isinstance(ref, dict):
        return ref.get("type") == "prometheus" and ref.get("uid") == DATASOURCE
    return ref == DATASOURCE


def panels_of(container):
    for panel in container.get("panels", []):
        yield panel
        yield from panels_of(panel)  # the panels of a collapsed row sit inside it


def main(path):
    try:
        with open(path, encoding="utf-8") as f:
            model = json.load(f, object_pairs_hook=no_repeated_keys)
    except (OSError, ValueError) as e:
        print(f"{path}: {e}")
        return 1

    problems = []
    inputs = [i for i in model.get("__inputs", []) if i.get("name") == "DS_PROMETHEUS"]
    if len(inputs) != 1 or inputs[0].get("type") != "datasource" or inputs[0].get("pluginId") != "prometheus":
        problems.append("__inputs has no Prometheus data source named DS_PROMETHEUS")

    variables = model.get("templating", {}).get("list", [])
    if "instance" not in [v.get("name") for v in variables]:
        problems.append("no template variable 'instance' for the device")
    for v in variables:
        if v.get("type") == "query" and not on_datasource(v.get("datasource")):
            problems.append(f"variable {v.get('name')}: data source {v.get('datasource')!r}")

    ids = []
    queries = 0
    for panel in panels_of(model):
        name = f"panel {panel.get('id')} ({panel.get('title')!r})"
        ids.append(panel.get("id"))
        if panel.get("type") == "row":
            continue
        if not on_datasource(panel.get("datasource")):
            problems.append(f"{name}: data source {panel.get('datasource')!r}")
        targets = panel.get("targets", [])
        if not targets:
            problems.append(f"{name}: no query")
        ref_ids = [t.get("refId") for t in targets]
        if len(set(ref_ids)) != len(ref_ids):
            problems.append(f"{name}: refIds repeat: {ref_ids}")
        for t in targets:
            where = f"{name} query {t.get('refId')}"
            if not on_datasource(t.get("datasource")):
                problems.append(f"{where}: data source {t.get('datasource')!r}")
            expr = t.get("expr", "")
            if "$instance" not in expr:
                problems.append(f"{where}: does not filter on $instance: {expr!r}")
            queries += 1
    if not ids:
        problems.append("no panels")
    if len(set(ids)) != len(ids):
        problems.append(f"panel ids repeat: {ids}")

    for p in problems:
        print(f"{path}: {p}")
    if problems:
        return 1
    print(f"{path}: {len(ids)} panels, {queries} queries, {len(variables)} variables, all on {DATASOURCE}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check_dashboard.py DASHBOARD.json")
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
