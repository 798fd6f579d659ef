#!/usr/bin/env python3
"""The .deb unpacked into a throwaway root runs whole checks and a whole migration (export,
import, verify) between the stand-ins through --installation, and writes nothing under the
root's usr/.

    deb_test.py CPACK BUILD_DIR STANDIN

The package is made by cpack from the build directory with the settings scripts/package.sh uses
(a Debug build here: scripts/package.sh makes the Release one and has lintian check it). The
database the checks look at is the test cluster (KMT_TEST_PG_PORT, KMT_TEST_PG_PASSWORD); without
it the test is skipped (status 77).
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

cpack, build, standin = sys.argv[1:4]
port, password = os.environ.get("KMT_TEST_PG_PORT"), os.environ.get("KMT_TEST_PG_PASSWORD")
if not port or not password:
    print("KMT_TEST_PG_PORT and KMT_TEST_PG_PASSWORD are not set")
    sys.exit(77)

failures = []
scratch = tempfile.mkdtemp(prefix="kmt-deb-test.")


def fail(text):
    failures.append(text)


def snapshot(tree):
    """Every path below `tree` with its size and modification time."""
    seen = {}
    for top, dirs, files in os.walk(tree):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            seen[os.path.relpath(path, tree)] = (st.st_size, st.st_mtime_ns)
    return seen


def installation(name, version):
    root = os.path.join(scratch, name)
    os.makedirs(os.path.join(root, "bin"))
    os.makedirs(os.path.join(root, "configs"))
    with open(os.path.join(root, "configs", "version.json"), "w") as f:
        json.dump({"Version": version}, f)
    with open(os.path.join(root, "configs", "config.json"), "w") as f:
        json.dump({"db_addr": "127.0.0.1", "db_port": int(port), "db_username": "postgres",
                   "db_password": password}, f)
    return root


def start_standin(*flags):
    server = subprocess.Popen([standin, *flags, "--quiet", "--print-port"], stdout=subprocess.PIPE, text=True)
    return server, server.stdout.readline().strip()


servers = []
try:
    out_dir = os.path.join(scratch, "package")
    made = subprocess.run([cpack, "-G", "DEB", "-B", out_dir, "--config", os.path.join(build, "CPackConfig.cmake")],
                          capture_output=True, text=True, timeout=300)
    debs = glob.glob(os.path.join(out_dir, "*.deb"))
    if made.returncode != 0 or len(debs) != 1:
        print(made.stdout, made.stderr)
        sys.exit(1)
    root = os.path.join(scratch, "root")
    subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True, timeout=120)
    program = os.path.join(root, "usr", "bin", "KelvoMigrationTool")
    for doc in ("copyright", "changelog.gz"):
        if not os.path.isfile(os.path.join(root, "usr", "share", "doc", "kelvo-migration-tool", doc)):
            fail(f"the package has no usr/share/doc/kelvo-migration-tool/{doc}")
    before = snapshot(root)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("LOG_", "KELVO_", "TalvikPro_"))}
    pw_file = os.path.join(scratch, "password")
    with open(pw_file, "w") as f:
        f.write("pelk\n")
    os.chmod(pw_file, 0o600)

    def run(*args, extra=None):
        return subprocess.run([program, *args], capture_output=True, text=True, cwd=scratch, timeout=120,
                              env={**env, **(extra or {})})

    # In no installation and given none: refused, naming the flag, nothing written.
    refused = run("export", "check")
    if refused.returncode != 1 or "--installation" not in refused.stdout + refused.stderr:
        fail(f"export check without an installation: status {refused.returncode}\n{refused.stdout}{refused.stderr}")

    legacy_root = installation("legacy", "3.2.13")
    new_root = installation("new", "1.7.2")
    legacy, legacy_port = start_standin("--role", "legacy")
    servers.append(legacy)
    new, new_port = start_standin("--role", "new", "--tls", "--version-generation", "2")
    servers.append(new)

    checked = run("export", "check", "--installation", legacy_root, "--source-port", legacy_port,
                  "--source-password-file", pw_file)
    if checked.returncode != 0 or "FAIL" in checked.stdout:
        fail(f"export check: status {checked.returncode}\n{checked.stdout}{checked.stderr}")
    if not os.path.isfile(os.path.join(legacy_root, "bin", "migrate.log")):
        fail("export check wrote no migrate.log into the installation's bin/")

    exported = run("export", "all", "--installation", legacy_root, "--source-port", legacy_port,
                   "--source-password-file", pw_file)
    if exported.returncode != 0:
        fail(f"export all: status {exported.returncode}\n{exported.stdout}{exported.stderr}")
    if f"next: copy {os.path.join(legacy_root, 'bin', 'data')} whole" not in exported.stderr:
        fail(f"export all does not say what comes next:\n{exported.stderr[-2000:]}")
    # The import's data directory is the named installation's bin/data, whatever the working
    # directory.
    data = os.path.join(new_root, "bin", "data")
    shutil.copytree(os.path.join(legacy_root, "bin", "data"), data)
    server_data = os.path.join(new_root, "data")
    os.makedirs(server_data)
    checked = run("import", "check", "--dest-port", new_port, "--dest-password-file", pw_file,
                  extra={"KELVO_INSTALLATION": new_root, "TalvikPro_Data": server_data})
    if checked.returncode != 0 or "FAIL" in checked.stdout or f"OK   data directory: {data}" not in checked.stdout:
        fail(f"import check: status {checked.returncode}\n{checked.stdout}{checked.stderr}")

    # The whole migration's end through the named installation, from another working directory.
    for args in (["import", "all"], ["import", "verify"]):
        done = run(*args, "--dest-port", new_port, "--dest-password-file", pw_file,
                   extra={"KELVO_INSTALLATION": new_root, "TalvikPro_Data": server_data})
        if done.returncode != 0:
            fail(f"{' '.join(args)}: status {done.returncode}\n{done.stdout[-3000:]}{done.stderr[-3000:]}")
        if args[1] == "all":
            for said in (f"the new users' passwords: {os.path.join(new_root, 'bin', 'users')}/<name>.txt",
                         f"the summary: {os.path.join(data, 'import-summary.json')}",
                         "next: `KelvoMigrationTool import verify`"):
                if said not in done.stderr:
                    fail(f"import all does not say {said!r}:\n{done.stderr[-2000:]}")
    for written in ("import-summary.json", "import-journal.jsonl", "verify-report.json"):
        if not os.path.isfile(os.path.join(data, written)):
            fail(f"no {written} in the installation's bin/data")
    if os.path.exists(os.path.join(scratch, "data")) or os.path.exists(os.path.join(scratch, "users")):
        fail("the import wrote into the working directory")

    after = snapshot(root)
    changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
    if changed:
        fail(f"written under the unpacked package: {changed}")
finally:
    for server in servers:
        server.terminate()
        server.wait(timeout=30)
    shutil.rmtree(scratch, ignore_errors=True)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
