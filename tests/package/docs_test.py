#!/usr/bin/env python3
"""The manual page and the bash completion name every command and flag the program's help shows.

    docs_test.py PROGRAM SOURCE_DIR

Walks the help of the built program (the root, each group, each subcommand), then checks that
docs/KelvoMigrationTool.1 describes each command in its COMMANDS section and each flag in its
OPTIONS section, that the completion in docs/KelvoMigrationTool.bash offers each of them where it
is valid, that the page's version is the program's, and that groff finds nothing to warn about.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

program, source = sys.argv[1], sys.argv[2]
man_path = os.path.join(source, "docs", "KelvoMigrationTool.1")
completion_path = os.path.join(source, "docs", "KelvoMigrationTool.bash")
failures = []


def fail(text):
    failures.append(text)


# The program writes migrate.log beside itself: run a copy in a directory of its own.
scratch = tempfile.mkdtemp(prefix="kmt-docs-test.")
os.mkdir(os.path.join(scratch, "bin"))
binary = os.path.join(scratch, "bin", "KelvoMigrationTool")
shutil.copy(program, binary)


def run(*args):
    done = subprocess.run([binary, *args], capture_output=True, text=True, cwd=scratch, timeout=60,
                          env={k: v for k, v in os.environ.items() if not k.startswith("LOG_")})
    if done.returncode != 0:
        fail(f"KelvoMigrationTool {' '.join(args)}: exit status {done.returncode}\n{done.stderr}")
    return done.stdout


def sections(help_text):
    """Flags (names starting with "-") and subcommand names of one help text."""
    flags, subcommands, section = set(), [], None
    for line in help_text.splitlines():
        # A line at the margin opens a section ("Options:") or ends the one before (a footer).
        if line and not line[0].isspace():
            section = line[:-1] if line.endswith(":") else None
            continue
        # Entries start with two blanks; wrapped descriptions with many more.
        entry = re.match(r"^  (\S+)", line)
        if not entry:
            continue
        if section == "Options":
            # "-h,--help"; a negated flag may carry its value: "--no-progress{false}".
            flags.update(re.sub(r"\{.*\}$", "", n) for n in entry.group(1).split(",") if n.startswith("-"))
        elif section == "Subcommands":
            subcommands.append(entry.group(1))
    return flags, subcommands


# command path (a tuple of words) -> (flags, subcommands)
tree = {}


def walk(path):
    tree[path] = sections(run(*path, "--help"))
    for sub in tree[path][1]:
        if sub != "help":
            walk(path + (sub,))


walk(())
if len(tree) < 3 or not tree[()][1]:
    fail(f"the help walk found too little: {sorted(tree)}")
groups = [g for g in tree[()][1] if g != "help"]


def group_of(path):
    return path[0] if path else None


# --- the manual page ---------------------------------------------------------------------------
with open(man_path, encoding="utf-8") as f:
    man = f.read()


def plain(roff):
    """A roff line's words as printed: quotes, font changes and escaped hyphens undone."""
    text = roff.replace("\\-", "-").replace("\\e", "\\")
    text = re.sub(r"\\f[BIRP]", "", text)
    return [w for w in re.split(r"[\s\",|\[\]]+", text) if w]


man_tags = {}  # section name -> the words of its entries' tags (the line after each .TP)
section, lines = None, man.splitlines()
for i, line in enumerate(lines):
    if line.startswith(".SH "):
        section = line[4:].strip().strip('"')
    elif line.startswith(".TP") and i + 1 < len(lines):
        tag = re.sub(r"^\.(B|BR|BI|I|IR|RB)\s+", "", lines[i + 1])
        man_tags.setdefault(section, []).append(plain(tag))

commands_tags = man_tags.get("COMMANDS", [])
for path in tree:
    if len(path) == 2:
        group, sub = path
        if not any(t and t[0] == group and sub in t[1:] for t in commands_tags):
            fail(f"manual page: no entry for the command '{group} {sub}' in COMMANDS")
    if len(path) == 1 and not any(t and t[0] == path[0] for t in commands_tags):
        fail(f"manual page: no entry for the group '{path[0]}' in COMMANDS")
if not any(t and t[0] == "help" for t in commands_tags):
    fail("manual page: no entry for 'help' in COMMANDS")
option_words = {w for t in man_tags.get("OPTIONS", []) for w in t}
for path, (flags, _) in tree.items():
    for flag in flags - option_words:
        fail(f"manual page: the flag {flag} of '{' '.join(path) or 'the root'}' is not in OPTIONS")

version = re.search(r"version (v?[0-9][0-9.]*)", run("--version"))
title = re.search(r'^\.TH \S+ 1 "[^"]*" "KelvoMigrationTool ([^"]+)"', man, re.M)
if not version or not title or title.group(1) != version.group(1).lstrip("v"):
    fail(f"manual page: its title names {title and title.group(1)}, the program says {version and version.group(1)}")

groff = shutil.which("groff")
if groff:
    warned = subprocess.run([groff, "-man", "-ww", "-z", man_path], capture_output=True, text=True)
    if warned.returncode != 0 or warned.stderr:
        fail(f"manual page: groff warns:\n{warned.stderr}")
else:
    fail("groff is missing (scripts/install-deps.sh installs it)")

# --- the bash completion -----------------------------------------------------------------------
# Each case: the words typed so far (the last one being completed, empty here) and what the
# completion must offer.
cases = [(["KelvoMigrationTool", ""], set(tree[()][1]) | tree[()][0])]
cases.append((["KelvoMigrationTool", "help", ""], set(groups)))
for path, (flags, subs) in tree.items():
    if not path:
        continue
    typed = ["KelvoMigrationTool", *path, ""]
    cases.append((typed, set(subs) | flags | tree[path[:1]][0]))
    if len(path) == 1:
        cases.append((["KelvoMigrationTool", "help", path[0], ""], set(subs)))
        # Flags of the group before the subcommand, a value included, change nothing.
        value_flag = next((f for f in sorted(flags) if f.endswith("-port")), None)
        if value_flag:
            cases.append((["KelvoMigrationTool", path[0], value_flag, "8080", ""], set(subs)))

script = ["set -u", f"source {completion_path!r}"]
for n, (typed, _) in enumerate(cases):
    words = " ".join(f"'{w}'" for w in typed)
    script += [f"COMP_WORDS=({words}); COMP_CWORD={len(typed) - 1}; COMP_LINE=\"${{COMP_WORDS[*]}}\"",
               "_KelvoMigrationTool", f'echo "case {n}: ${{COMPREPLY[*]}}"']
# The scheme flags complete to their two values.
script += ["COMP_WORDS=(KelvoMigrationTool import --dest-scheme ''); COMP_CWORD=3",
           "_KelvoMigrationTool", 'echo "scheme: ${COMPREPLY[*]}"']
# --installation completes directories only: the scratch tree offers bin/, not a file beside it.
open(os.path.join(scratch, "notes.txt"), "w").close()
script += [f"COMP_WORDS=(KelvoMigrationTool export --installation {scratch!r}/); COMP_CWORD=3",
           "_KelvoMigrationTool", 'echo "installation: ${COMPREPLY[*]}"']
out = subprocess.run(["bash", "-c", "\n".join(script)], capture_output=True, text=True, timeout=60)
if out.returncode != 0:
    fail(f"completion: bash failed:\n{out.stderr}")
offered = {}
for line in out.stdout.splitlines():
    key, _, words = line.partition(": ")
    offered[key] = set(words.split())
for n, (typed, expected) in enumerate(cases):
    missing = expected - offered.get(f"case {n}", set())
    if missing:
        fail(f"completion: after {' '.join(typed[:-1])!r} it does not offer {sorted(missing)}")
if offered.get("scheme") != {"http", "https"}:
    fail(f"completion: --dest-scheme offers {offered.get('scheme')}")
if offered.get("installation") != {os.path.join(scratch, "bin")}:
    fail(f"completion: --installation offers {offered.get('installation')}, not the directory bin")

shutil.rmtree(scratch, ignore_errors=True)
for f in failures:
    print("FAIL:", f)
print(f"{len(tree)} help texts walked, {len(cases)} completion cases, {len(failures)} failures")
sys.exit(1 if failures else 0)
