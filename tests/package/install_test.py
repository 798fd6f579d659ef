#!/usr/bin/env python3
"""`cmake --install` into a server installation's root, then the installed program runs.

    install_test.py CMAKE BUILD_DIR SOURCE_DIR VERSION

The prefix is laid out as a server installation (configs/ at its root); the program must land in
bin/ beside it, the manual page and the completion in their standard places, and the installed
program must answer --version and write its log beside itself.
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

cmake, build, source, version = sys.argv[1:5]
failures = []


def fail(text):
    failures.append(text)


root = tempfile.mkdtemp(prefix="kmt-install-test.")
os.mkdir(os.path.join(root, "configs"))
done = subprocess.run([cmake, "--install", build, "--prefix", root], capture_output=True, text=True,
                      timeout=300)
if done.returncode != 0:
    print(done.stdout, done.stderr)
    sys.exit(1)

program = os.path.join(root, "bin", "KelvoMigrationTool")
if not os.access(program, os.X_OK):
    fail(f"no executable program at {program}")
expected_files = {
    os.path.join("share", "man", "man1", "KelvoMigrationTool.1.gz"): os.path.join("docs", "KelvoMigrationTool.1"),
    os.path.join("share", "bash-completion", "completions", "KelvoMigrationTool"):
        os.path.join("docs", "KelvoMigrationTool.bash"),
}
for installed, original in expected_files.items():
    path = os.path.join(root, installed)
    if not os.path.isfile(path):
        fail(f"not installed: {installed}")
        continue
    with open(os.path.join(source, original), "rb") as f:
        want = f.read()
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        if f.read() != want:
            fail(f"{installed} differs from {original}")

# Run from elsewhere: the program finds its place by its own path, not by the working directory.
if os.access(program, os.X_OK):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LOG_")}
    run = subprocess.run([program, "--version"], capture_output=True, text=True, cwd=tempfile.gettempdir(),
                         env=env, timeout=60)
    if run.returncode != 0:
        fail(f"--version: exit status {run.returncode}: {run.stderr}")
    if f"KelvoMigrationTool version v{version}\n" not in run.stdout:
        fail(f"--version printed {run.stdout!r}")
    if not os.path.isfile(os.path.join(root, "bin", "migrate.log")):
        fail("the installed program wrote no migrate.log beside itself")

shutil.rmtree(root, ignore_errors=True)
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
