#!/usr/bin/env python3
"""Prints, side by side, what the stand-in legacy server held and what the stand-in new server
holds after a migration: one row per object, matched by what identifies it on both servers
(group name, device address, link ends and ports, user name, ...). Used by scripts/demo.sh.

Exit status 0 when every object the migration carries arrived, 1 otherwise."""

import argparse
import json
import os
import sys

WIDTH = 52


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def cut(text, width=WIDTH):
    text = str(text)
    return text if len(text) <= width else text[: width - 1] + "…"


class Table:
    def __init__(self):
        self.missing = 0

    def section(self, title, rows, note=""):
        """rows: (legacy text, new text or None when absent, expected on the new server)."""
        arrived = sum(1 for _, new, expected in rows if expected and new is not None)
        expected = sum(1 for _, _, e in rows if e)
        print(f"\n{title}: {arrived} of {expected} carried over" + (f" ({note})" if note else ""))
        for legacy, new, want in rows:
            if new is None and want:
                self.missing += 1
                mark = "!!"
            elif new is None:
                mark = "--"
            else:
                mark = "=="
            right = new if new is not None else ("MISSING" if want else "not migrated")
            print(f"  {cut(legacy):<{WIDTH}} {mark} {cut(right)}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--legacy-site", required=True)
    p.add_argument("--new-state", required=True)
    p.add_argument("--legacy-keys", required=True)
    p.add_argument("--new-keys", required=True)
    p.add_argument("--password-dir", required=True)
    a = p.parse_args()
    site = load(a.legacy_site)
    state = load(a.new_state)
    legacy_keys = load(a.legacy_keys)
    new_keys = load(a.new_keys)
    t = Table()

    print(f"{'legacy server (Talvik 3.2.13)':<{WIDTH}}    new server (Talvik Sorn, generation {state.get('generation')})")
    print("-" * (2 * WIDTH + 4))

    # Groups: by name; the legacy root is the new server's top level.
    legacy_groups = {g["id"]: g for g in site.get("groups", [])}
    new_groups = {g["id"]: g for g in state.get("groups", [])}
    new_by_name = {}
    for g in state.get("groups", []):
        new_by_name.setdefault(g["name"], g)

    def legacy_parent(g):
        parent = legacy_groups.get(g.get("parent_id", 0))
        return "top" if parent is None or parent["name"] == "Root" else parent["name"]

    def new_parent(g):
        parent = new_groups.get(g.get("parent_id", 0))
        return "top" if parent is None or parent["name"] == "Root" else parent["name"]

    rows = []
    for g in site.get("groups", []):
        if g["name"] == "Root":
            continue
        left = f"{g['name']} in {legacy_parent(g)} at {g['x']},{g['y']}" + (" +icon" if g.get("icon_url") else "")
        if str(g["id"]) in site.get("group_backgrounds", {}):
            left += " +background"
        n = new_by_name.get(g["name"])
        right = None
        if n:
            right = f"{n['name']} in {new_parent(n)} at {n['x']},{n['y']}"
            right += " +icon" if str(n["id"]) in state.get("group_icons", {}) else ""
            right += " +background" if str(n["id"]) in state.get("group_backgrounds", {}) else ""
        rows.append((left, right, True))
    t.section("Groups", rows)

    # Devices: by address.
    new_devices = {d["ip"]: d for d in state.get("devices", [])}
    rows = []
    for d in site.get("devices", []):
        group = legacy_groups.get(d.get("group"), {}).get("name", "top")
        group = "top" if group == "Root" else group
        left = f"{d['ip']} {d.get('alias') or d.get('model', '')} ({group})"
        n = new_devices.get(d["ip"])
        right = None
        if n:
            group = new_groups.get(n.get("group"), {}).get("name", "top")
            group = "top" if group == "Root" else group
            right = f"{n['ip']} {n.get('alias') or n.get('model', '')} ({group})"
            if d["ip"] in state.get("device_icons", {}):
                right += " +icon"
        rows.append((left, right, True))
    t.section("Devices", rows)

    # Links: by the addresses and ports of their ends.
    ip_of_legacy = {d["id"]: d["ip"] for d in site.get("devices", [])}
    ip_of_new = {d["id"]: d["ip"] for d in state.get("devices", [])}
    new_links = {}
    for l in state.get("links", []):
        key = (ip_of_new.get(l["from_device"]), l["from_port"], ip_of_new.get(l["to_device"]), l["to_port"])
        new_links[key] = l
    rows = []
    for l in site.get("links", []):
        key = (ip_of_legacy.get(l["from_device"]), l["from_port"], ip_of_legacy.get(l["to_device"]), l["to_port"])
        left = f"{key[0]}:{key[1]} -> {key[2]}:{key[3]}"
        own = str(l["id"]) in site.get("link_own_thresholds", {})
        if own:
            left += " +thresholds"
        n = new_links.get(key)
        right = None
        if n:
            right = f"{key[0]}:{key[1]} -> {key[2]}:{key[3]}"
            if n.get("use_custom_label"):
                right += f" '{n.get('from_port_label', '')}'"
            if str(n["id"]) in state.get("link_thresholds", {}):
                right += " +thresholds"
        # A link whose ends are unknown devices cannot be created anywhere.
        rows.append((left, right, key[0] is not None and key[2] is not None))
    t.section("Links", rows)

    # Custom events, e-mail actions, notifications and jobs: by name.
    def by_name(title, legacy, new, expected=lambda item: True, note=""):
        names = {}
        for item in new:
            names[item.get("name")] = names.get(item.get("name"), 0) + 1
        rows = []
        for item in legacy:
            name = item.get("name")
            arrived = names.get(name, 0) > 0
            if arrived:
                names[name] -= 1
            rows.append((name, name if arrived else None, expected(item)))
        t.section(title, rows, note)

    by_name("Custom events", site.get("custom_events", []), state.get("custom_events", []))
    by_name("Actions", site.get("actions", []), state.get("actions", []),
            lambda a: a.get("type") == 1, "only e-mail actions move")
    by_name("Notifications", site.get("notifications", []), state.get("notifications", []),
            lambda n: any(a.get("type") == 1 and a["id"] in n.get("actions", []) for a in site.get("actions", [])),
            "those with an e-mail action")
    by_name("Jobs", site.get("jobs", []), state.get("jobs", []),
            lambda j: j.get("action") != 2, "configuration imports are not migrated")

    # Users: by name, with their role and their password file.
    users = state.get("users_v2") or state.get("users") or []
    new_users = {(u.get("name") or u.get("username")): u for u in users}
    roles = {65537: "Administrator", 131073: "Supervisor", 131074: "User"}
    prefs = state.get("user_preferences", {})
    rows = []
    for u in site.get("users", []):
        name = u["username"]
        lang = (site.get("preferences", {}).get(name) or [{}])[0].get("language", "")
        left = f"{name} ({roles.get(u['authority'], u['authority'])}, {lang})"
        n = new_users.get(name)
        right = None
        if n:
            role = ",".join(r["name"] for r in n.get("roles", [])) if "roles" in n else roles.get(n.get("authority"))
            right = f"{name} ({role}, {prefs.get(name, {}).get('language', '')})"
            if os.path.exists(os.path.join(a.password_dir, name + ".txt")):
                right += " password file"
        rows.append((left, right, True))
    t.section("Users", rows)

    # API keys: by name, in the new server's database.
    new_key_names = {}
    for k in new_keys:
        new_key_names.setdefault(k["name"], k)
    rows = []
    for k in legacy_keys:
        n = new_key_names.get(k["name"])
        right = None
        if n:
            right = f"{n['name']} ({n['username']})" + ("" if n["key"] == k["key"] else " kept: existed before")
        rows.append((f"{k['name']} ({k['username']})", right, True))
    t.section("API keys", rows)

    # Site settings and config-center files.
    settings = state.get("settings", {})
    print(f"\nSite settings: {len(settings)} written on the new server")
    for path in sorted(settings):
        print(f"  {cut(path, 2 * WIDTH)}")
    center = "nms-platform/runtime/generic-processor/data/config_center/"
    files = sorted(f[len(center):] for f in state.get("data_dir_files", {}) if f.startswith(center))
    legacy_files = [f["filename"] for cc in site.get("config_center", []) for f in cc.get("config_files", [])]
    print(f"\nConfig-center files: {len(legacy_files)} on the legacy server, {len(files)} on the new server's disk"
          f" (under {center}, newest per device also in latest/)")
    for f in files:
        print(f"  {cut(f, 2 * WIDTH)}")

    print()
    if t.missing:
        print(f"{t.missing} object(s) did not arrive (marked !!)")
        return 1
    print("Everything the migration carries arrived on the new server.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
