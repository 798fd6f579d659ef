#!/usr/bin/env bash
# Whole-program benchmarks, each printed as a ratio measured in this one run:
#
#   export    the program's request rate during a whole export (`export all`) of a generated site
#             of 5,000 devices and 10,000 links, over wrk -c 1 -t 1 on the same stand-in endpoint
#             (the one the export asks most often); aim: at least 0.8
#   import    the wall time of a whole import (`import all`) of a generated site of 500 devices,
#             1,000 links and 20 groups over the pauses the import must make between writes;
#             aim: the program's own time (wall time less the pauses) under 3% of the pauses
#   second    a second `import all` on the same state (nothing changed since the first) against
#             `import plan` on that state: its wall time over the plan's (aim: under 3), and the
#             requests it sends (aim: the plan's reads, no write, so no pause)
#   memory    peak resident memory of those two runs against the size of their data directory;
#             aim: under three times the data directory plus 20 MB
#   start-up  `KelvoMigrationTool --version` against /bin/true, mean of many runs; aim: under 10 ms more
#
#   bash bench/run.sh            BUILD_DIR=build-release (built Release if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${BUILD_DIR:-build-release}
lib_name=bench
source scripts/lib.sh

bash scripts/install-deps.sh >/dev/null
build_program Release -DKMT_BUILD_TESTS=OFF >/dev/null

make_workdir "$(mktemp -d /tmp/kmt-bench.XXXXXX)"
after_stop_all() { rm -rf "$work"; }
stop_all_on_exit

# The imports write their config-center files below a data root of their own.
export TalvikPro_Data="$work/talvik-data"
mkdir -p "$TalvikPro_Data"
# One database serves both installations: the generated sites hold no API keys.
start_cluster "$work/pg"
# run_measured OUT DIR ARGS...: runs the program in DIR, writes "seconds peak_kb" to OUT.
run_measured() {
  local out=$1 dir=$2
  shift 2
  (cd "$dir" && /usr/bin/time -f '%e %M' -o "$out" ./KelvoMigrationTool "$@" >"$out.log" 2>&1) || {
    echo "bench: KelvoMigrationTool $* failed (see below)" >&2
    tail -n 20 "$out.log" >&2
    exit 1
  }
  # /usr/bin/time's wall clock has 10 ms steps; the summary's operation times are finer, but the
  # whole run is what counts here.
}
dir_bytes() { du -sb "$1" | cut -f1; }
state() { standin_state "http://127.0.0.1:$1/__standin/state"; }

echo "KelvoMigrationTool benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m)"

# --- export: request rate against wrk -------------------------------------------------------------
start_standin legacy-big --role legacy --generate devices=5000,links=10000,groups=20,events=50
legacy_big=$port
install_tree "$work/export-big" 3.2.13 "$pg_port" "$pg_password"
run_measured "$work/export-big.time" "$work/export-big/bin" export all --source-port "$legacy_big"
read -r export_seconds export_kb <"$work/export-big.time"
state "$legacy_big" >"$work/legacy-big-state.json"
# The counts are per concrete path: group them by route (numbers and addresses as placeholders)
# and let wrk ask one path of the route the export asked most.
read -r export_requests top_path < <(python3 -c '
import json, re, sys
counts = json.load(open(sys.argv[1]))["requests"]
routes, example = {}, {}
for key, n in counts.items():
    route = re.sub(r"/[0-9][0-9.]*(?=/|$)", "/N", key)
    routes[route] = routes.get(route, 0) + n
    example.setdefault(route, key)
top = max(routes, key=routes.get)
print(sum(counts.values()), example[top].split(" ", 1)[1])' "$work/legacy-big-state.json")
# wrk asks the path the export asked most, with a token of its own.
token=$(python3 -c '
import json, sys, urllib.request
request = urllib.request.Request(sys.argv[1], data=b"{\"username\":\"admin\",\"password\":\"pelk\"}",
                                 headers={"Content-Type": "application/json"})
print(json.load(urllib.request.urlopen(request))["talvikGateway"])' "http://127.0.0.1:$legacy_big/login")
wrk_rate=$(wrk -c 1 -t 1 -d 5s -H "Authorization: $token" "http://127.0.0.1:$legacy_big$top_path" |
  awk '/^Requests\/sec/ {print $2}')
export_data=$(dir_bytes "$work/export-big/bin/data")

# --- import: wall time over the pause floor ---------------------------------------------------
start_standin legacy-mid --role legacy --generate devices=500,links=1000,groups=20
legacy_mid=$port
start_standin new-mid --role new --version-generation 2
new_mid=$port
install_tree "$work/export-mid" 3.2.13 "$pg_port" "$pg_password"
run_measured "$work/export-mid.time" "$work/export-mid/bin" export all --source-port "$legacy_mid"
install_tree "$work/import-mid" 1.7.2 "$pg_port" "$pg_password"
cp -a "$work/export-mid/bin/data" "$work/import-mid/bin/data"
import_data=$(dir_bytes "$work/import-mid/bin/data")
run_measured "$work/import-mid.time" "$work/import-mid/bin" import all --dest-scheme http --dest-port "$new_mid"
read -r import_seconds import_kb <"$work/import-mid.time"
state "$new_mid" >"$work/new-mid-state.json"
# The pauses: 1 s before each group creation, group icon and background and before each action and
# notification; 100 ms after each created device; 50 ms after each created link and link threshold.
import_floor=$(python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
data = sys.argv[2]
def count(name):
    try:
        return len(json.load(open(data + "/" + name)) or [])
    except FileNotFoundError:
        return 0
req = s["requests"]
def asked(method, pattern):
    return sum(n for k, n in req.items() if k.startswith(method + " ") and pattern(k.split(" ", 1)[1]))
groups = asked("POST", lambda p: p.startswith("/api/groups/site/"))
icons = asked("PUT", lambda p: "/icon/site/" in p and p.startswith("/api/groups/"))
backgrounds = asked("PUT", lambda p: "/background/site/" in p)
floor = groups + icons + backgrounds + count("actions.json") + count("notification.json")
floor += 0.1 * len(s["devices"]) + 0.05 * len(s["links"]) + 0.05 * len(s["link_thresholds"])
print(f"{floor:.2f}")' "$work/new-mid-state.json" "$work/import-mid/bin/data")

# --- second pass: nothing changed since the first --------------------------------------------------
run_measured "$work/plan-mid.time" "$work/import-mid/bin" import plan --dest-scheme http --dest-port "$new_mid"
read -r plan_seconds _ <"$work/plan-mid.time"
state "$new_mid" >"$work/new-mid-before-second.json"
run_measured "$work/second-mid.time" "$work/import-mid/bin" import all --dest-scheme http --dest-port "$new_mid"
read -r second_seconds _ <"$work/second-mid.time"
state "$new_mid" >"$work/new-mid-after-second.json"
run_measured "$work/plan-mid-2.time" "$work/import-mid/bin" import plan --dest-scheme http --dest-port "$new_mid"
state "$new_mid" >"$work/new-mid-after-plan.json"
# The requests of the second pass, reads and writes, and the reads of a plan (logins and logouts
# aside).
read -r second_reads second_writes plan_requests < <(python3 -c '
import json, sys
before, after, planned = (json.load(open(f))["requests"] for f in sys.argv[1:4])
session = ("POST /login", "POST /auth", "POST /api/logout", "GET /api/logout")
def delta(a, b, read):
    return sum(n - a.get(k, 0) for k, n in b.items()
               if k not in session and k.startswith("GET ") == read)
reads, writes = delta(before, after, True), delta(before, after, False)
plan = delta(after, planned, True)
print(reads, writes, plan)' "$work/new-mid-before-second.json" "$work/new-mid-after-second.json" "$work/new-mid-after-plan.json")

# --- start-up ---------------------------------------------------------------------------------
install_tree "$work/startup" 1.7.2 "$pg_port" "$pg_password"
startup=$(cd "$work/startup/bin" && python3 -c '
import subprocess, time
def mean(cmd, n=200):
    best = []
    for _ in range(5):
        t = time.perf_counter()
        for _ in range(n // 5):
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        best.append((time.perf_counter() - t) / (n // 5))
    return min(best)
p = mean(["./KelvoMigrationTool", "--version"])
t = mean(["/bin/true"])
print(f"{p * 1000:.2f} {t * 1000:.2f}")')
read -r startup_program_ms startup_true_ms <<<"$startup"

# --- the figures --------------------------------------------------------------------------------
python3 - "$export_requests" "$export_seconds" "$wrk_rate" "$top_path" "$import_seconds" "$import_floor" \
  "$export_kb" "$export_data" "$import_kb" "$import_data" "$startup_program_ms" "$startup_true_ms" \
  "$plan_seconds" "$second_seconds" "$second_reads" "$second_writes" "$plan_requests" <<'PY'
import sys
(requests, export_s, wrk, path, import_s, floor, export_kb, export_data, import_kb, import_data,
 prog_ms, true_ms, plan_s, second_s, second_reads, second_writes, plan_requests) = sys.argv[1:]
requests, export_s, wrk = int(requests), float(export_s), float(wrk)
import_s, floor = float(import_s), float(floor)
mb = 1024 * 1024
rate = requests / export_s
print(f"export   {rate / wrk:.2f}  request rate {rate:.0f}/s ({requests} requests in {export_s:.2f} s) "
      f"over wrk -c 1 -t 1 {wrk:.0f}/s on {path}  (aim >= 0.8)")
own = import_s - floor
print(f"import   {own / floor:.4f}  own time {own:.2f} s over the pause floor {floor:.2f} s "
      f"(wall {import_s:.2f} s)  (aim < 0.03)")
plan_s, second_s = float(plan_s), float(second_s)
# /usr/bin/time has 10 ms steps: a plan under them counts as 10 ms.
print(f"second   {second_s / max(plan_s, 0.01):.2f}  second import all {second_s:.2f} s over import plan "
      f"{plan_s:.2f} s on the same state; it sent {second_reads} reads and {second_writes} writes "
      f"(the plan {plan_requests} reads; logins and logouts aside)  (aim < 3, no write)")
for name, kb, data in (("export", export_kb, export_data), ("import", import_kb, import_data)):
    peak, size = int(kb) * 1024, int(data)
    limit = 3 * size + 20 * mb
    print(f"memory   {peak / limit:.2f}  {name} peak {peak / mb:.1f} MB over 3 x data {size / mb:.1f} MB + 20 MB "
          f"= {limit / mb:.1f} MB  (aim < 1)")
prog, true = float(prog_ms), float(true_ms)
print(f"start-up {prog / true:.2f}  --version {prog:.2f} ms over /bin/true {true:.2f} ms: "
      f"{prog - true:.2f} ms more  (aim < 10 ms more)")
PY
