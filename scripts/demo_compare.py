#!/usr/bin/env python3
"""Prints, side by side, what the stand-in legacy server held and what the stand-in new server
holds after a migration, for what `import verify` cannot read on the new server (custom events,
actions, notifications, jobs and the site settings): one row per object, matched by name. Used by
scripts/demo.sh after `import verify`.

Exit status 0 when every object the migration carries arrived, 1 otherwise."""

import argparse
import json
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
    a = p.parse_args()
    site = load(a.legacy_site)
    state = load(a.new_state)
    t = Table()

    print(f"{'legacy server (Talvik 3.2.13)':<{WIDTH}}    new server (Talvik Sorn, generation {state.get('generation')})")
    print("-" * (2 * WIDTH + 4))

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

    # Site settings.
    settings = state.get("settings", {})
    print(f"\nSite settings: {len(settings)} written on the new server")
    for path in sorted(settings):
        print(f"  {cut(path, 2 * WIDTH)}")
    print()
    if t.missing:
        print(f"{t.missing} object(s) did not arrive (marked !!)")
        return 1
    print("Every object of these kinds that the migration carries arrived on the new server.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
