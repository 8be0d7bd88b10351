#!/usr/bin/python3
"""Checks an App repository (ha-app/) the way Home Assistant's App documentation describes it:
repository.yaml, and in each App folder config.yaml with its required and known keys, the
architectures, the services, the options against their schema, the translations against the
schema, icon.png and a landscape logo.png, README.md, DOCS.md and a CHANGELOG.md entry for the
version. Prints each fault and exits 1 when there is one.

usage: check_ha_app.py REPOSITORY [--version V]"""
import os
import re
import struct
import sys

import yaml

REQUIRED = {"name": str, "version": str, "slug": str, "description": str, "arch": list}
# The optional keys of config.yaml that the documentation lists.
OPTIONAL = {
    "machine", "url", "startup", "webui", "boot", "ports", "ports_description", "host_network",
    "host_ipc", "host_dbus", "host_pid", "host_uts", "devices", "homeassistant", "hassio_role",
    "hassio_api", "homeassistant_api", "docker_api", "privileged", "full_access", "apparmor",
    "map", "environment", "audio", "video", "gpio", "usb", "uart", "udev", "devicetree",
    "kernel_modules", "stdin", "legacy", "options", "schema", "image", "codenotary", "timeout",
    "tmpfs", "discovery", "services", "auth_api", "ingress", "ingress_port", "ingress_entry",
    "ingress_stream", "panel_icon", "panel_title", "panel_admin", "backup", "backup_pre",
    "backup_post", "backup_exclude", "advanced", "stage", "init", "watchdog", "realtime",
    "journald", "breaking_versions", "ulimits",
}
ARCHES = {"armhf", "armv7", "aarch64", "amd64", "i386"}
STARTUP = {"initialize", "system", "services", "application", "once"}
BOOT = {"auto", "manual", "manual_only"}
SERVICES = {"mqtt", "mysql"}
FUNCTIONS = {"provide", "want", "need"}
REPOSITORY_KEYS = {"name": True, "url": False, "maintainer": False}

BOUND = r"(?:-?\d+(?:\.\d+)?)?"
TYPE = re.compile(
    r"^(?:str(?:\((?P<smin>\d*),(?P<smax>\d*)\))?"
    r"|bool"
    r"|int(?:\((?P<imin>-?\d*),(?P<imax>-?\d*)\))?"
    r"|float(?:\((?P<fmin>" + BOUND + r"),(?P<fmax>" + BOUND + r")\))?"
    r"|email|url|password|port"
    r"|match\((?P<regex>.+)\)"
    r"|list\((?P<choices>[^|()]+(?:\|[^|()]+)*)\)"
    r"|device(?:\((?P<filter>subsystem=\w+)\))?)(?P<optional>\?)?$")

faults = []


def fault(where, text):
    faults.append(f"{where}: {text}")


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return yaml.safe_load(f)
    except (OSError, yaml.YAMLError) as e:
        fault(path, f"cannot be read as YAML: {e}")
        return None


def check_type(where, text):
    """The schema type's match, or None after reporting it."""
    if not isinstance(text, str):
        fault(where, f"a schema type must be a text, not {text!r}")
        return None
    m = TYPE.match(text)
    if not m:
        fault(where, f"'{text}' is not a schema type (str, bool, int, float, email, url, password, "
              "port, match(REGEX), list(a|b), device)")
        return None
    if m.group("regex"):
        try:
            re.compile(m.group("regex"))
        except re.error as e:
            fault(where, f"the regular expression in '{text}' does not compile: {e}")
            return None
    return m


def check_value(where, value, m):
    """The default value `value` against the type `m`."""
    kind = m.group(0).rstrip("?").split("(")[0]
    if kind in ("str", "email", "url", "password", "match", "list", "device"):
        if not isinstance(value, str):
            return fault(where, f"{value!r} is not a text for the type '{m.group(0)}'")
        if kind == "str":
            lo, hi = m.group("smin"), m.group("smax")
            if (lo and len(value) < int(lo)) or (hi and len(value) > int(hi)):
                fault(where, f"'{value}' is outside the length of '{m.group(0)}'")
        if kind == "match" and not re.fullmatch(m.group("regex"), value):
            fault(where, f"'{value}' does not match '{m.group('regex')}'")
        if kind == "list" and value not in m.group("choices").split("|"):
            fault(where, f"'{value}' is not one of {m.group('choices')}")
    elif kind == "bool":
        if not isinstance(value, bool):
            fault(where, f"{value!r} is not true or false")
    elif kind in ("int", "port"):
        if isinstance(value, bool) or not isinstance(value, int):
            return fault(where, f"{value!r} is not a whole number")
        lo, hi = (m.group("imin"), m.group("imax")) if kind == "int" else ("1", "65535")
        if (lo not in (None, "", "-") and value < int(lo)) or (hi not in (None, "", "-") and value > int(hi)):
            fault(where, f"{value} is outside '{m.group(0)}'")
    elif kind == "float":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            return fault(where, f"{value!r} is not a number")
        lo, hi = m.group("fmin"), m.group("fmax")
        if (lo and value < float(lo)) or (hi and value > float(hi)):
            fault(where, f"{value} is outside '{m.group(0)}'")


def check_schema(where, schema, options, depth):
    """A schema dictionary and the options' defaults for it; nesting to a depth of two."""
    if not isinstance(schema, dict):
        return fault(where, "the schema must be a dictionary")
    if not isinstance(options, dict):
        return fault(where, "the options must be a dictionary")
    for key in options:
        if key not in schema:
            fault(f"{where}.{key}", "an option without a schema entry")
    for key, entry in schema.items():
        here = f"{where}.{key}"
        has_default = key in options
        if isinstance(entry, dict) or isinstance(entry, list):
            if depth >= 2:
                fault(here, "nested deeper than two levels")
                continue
            if isinstance(entry, list):
                if len(entry) != 1:
                    fault(here, "a list's schema has exactly one entry")
                    continue
                item = entry[0]
                default = options.get(key, [])
                if not isinstance(default, list):
                    fault(here, "the default of a list must be a list")
                    continue
                if isinstance(item, dict):
                    # A list of dictionaries is both levels.
                    for n, d in enumerate(default):
                        check_schema(f"{here}[{n}]", item, d, depth + 2)
                    if not default:
                        check_schema(f"{here}[]", item, {}, depth + 2)
                else:
                    m = check_type(here, item)
                    for n, d in enumerate(default):
                        if m:
                            check_value(f"{here}[{n}]", d, m)
            else:
                check_schema(here, entry, options.get(key, {}), depth + 1)
            continue
        m = check_type(here, entry)
        if not m:
            continue
        if m.group("optional") and has_default:
            fault(here, "an optional ('?') entry with a default in options is required after all")
        if has_default and options[key] is not None:
            check_value(here, options[key], m)


def check_translations(where, translations, schema):
    if not isinstance(translations, dict) or set(translations) - {"configuration", "network"}:
        return fault(where, "takes the keys configuration and network only")
    config = translations.get("configuration", {}) or {}
    for key, entry in config.items():
        here = f"{where}: configuration.{key}"
        if key not in schema:
            fault(here, "names no option of the schema")
            continue
        if not isinstance(entry, dict) or "name" not in entry:
            fault(here, "needs a name")
            continue
        fields = entry.get("fields", {}) or {}
        inner = schema[key][0] if isinstance(schema[key], list) else schema[key]
        for field in fields:
            if not isinstance(inner, dict) or field not in inner:
                fault(f"{here}.fields.{field}", "names no field of the option")
    for key in schema:
        if key not in config:
            fault(f"{where}: configuration", f"no text for the option {key}")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def check_app(folder, version):
    config_path = os.path.join(folder, "config.yaml")
    config = load(config_path)
    if not isinstance(config, dict):
        return fault(config_path, "not a dictionary")
    for key, kind in REQUIRED.items():
        if key not in config:
            fault(config_path, f"the required key {key} is missing")
        elif not isinstance(config[key], kind):
            fault(config_path, f"{key} must be a {kind.__name__}")
    for key in config:
        if key not in REQUIRED and key not in OPTIONAL:
            fault(config_path, f"unknown key {key}")
    for arch in config.get("arch", []) or []:
        if arch not in ARCHES:
            fault(config_path, f"arch: unknown architecture {arch}")
    if "startup" in config and config["startup"] not in STARTUP:
        fault(config_path, f"startup: '{config['startup']}' is not one of {sorted(STARTUP)}")
    if "boot" in config and config["boot"] not in BOOT:
        fault(config_path, f"boot: '{config['boot']}' is not one of {sorted(BOOT)}")
    for service in config.get("services", []) or []:
        name, _, function = str(service).partition(":")
        if name not in SERVICES or function not in FUNCTIONS:
            fault(config_path, f"services: '{service}' is not SERVICE:provide|want|need")
    slug = config.get("slug", "")
    if not re.fullmatch(r"[a-z0-9_]+", str(slug)):
        fault(config_path, f"slug: '{slug}' is not URI friendly (a-z, 0-9, '_')")
    if version is not None and config.get("version") != version:
        fault(config_path, f"version {config.get('version')} is not the program's {version}")
    if "image" in config and "version" in config and ":" in str(config["image"]).split("/")[-1]:
        fault(config_path, "image: names the image only; the version is its tag")
    schema = config.get("schema", {})
    options = config.get("options", {})
    if schema is not False:
        check_schema(f"{config_path}: schema", schema, options, 0)
    translations = os.path.join(folder, "translations", "en.yaml")
    if not os.path.exists(translations):
        fault(folder, "translations/en.yaml is missing")
    elif isinstance(schema, dict):
        check_translations(translations, load(translations), schema)
    for name in ("README.md", "DOCS.md", "CHANGELOG.md", "icon.png", "logo.png"):
        if not os.path.exists(os.path.join(folder, name)):
            fault(folder, f"{name} is missing")
    for name in ("icon.png", "logo.png"):
        path = os.path.join(folder, name)
        if os.path.exists(path) and not png_size(path):
            fault(path, "not a PNG file")
    icon = os.path.join(folder, "icon.png")
    if os.path.exists(icon) and png_size(icon) and png_size(icon)[0] != png_size(icon)[1]:
        fault(icon, "an icon is square")
    logo = os.path.join(folder, "logo.png")
    # The store shows the logo landscape, about 250x100.
    if os.path.exists(logo) and png_size(logo) and not png_size(logo)[0] >= 2 * png_size(logo)[1]:
        fault(logo, "a logo is landscape, about 250x100")
    changelog = os.path.join(folder, "CHANGELOG.md")
    if os.path.exists(changelog) and "version" in config:
        with open(changelog, encoding="utf-8") as f:
            if not re.search(r"^#+ *\[?" + re.escape(str(config["version"])) + r"\b", f.read(), re.M):
                fault(changelog, f"no entry for version {config['version']}")


def main():
    args = sys.argv[1:]
    version = None
    if "--version" in args:
        i = args.index("--version")
        version = args[i + 1]
        del args[i:i + 2]
    if len(args) != 1:
        sys.exit(__doc__)
    root = args[0]
    repository = load(os.path.join(root, "repository.yaml"))
    if not isinstance(repository, dict):
        fault("repository.yaml", "missing or not a dictionary")
    else:
        for key, required in REPOSITORY_KEYS.items():
            if required and key not in repository:
                fault("repository.yaml", f"the required key {key} is missing")
        for key in repository:
            if key not in REPOSITORY_KEYS:
                fault("repository.yaml", f"unknown key {key}")
    apps = [d for d in sorted(os.listdir(root))
            if os.path.exists(os.path.join(root, d, "config.yaml"))]
    if not apps:
        fault(root, "no App folder with a config.yaml")
    for app in apps:
        check_app(os.path.join(root, app), version)
    for f in faults:
        print(f)
    if faults:
        sys.exit(1)
    print(f"{root}: {len(apps)} App(s) as the App documentation describes them")


if __name__ == "__main__":
    main()
