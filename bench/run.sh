#!/usr/bin/env bash
# Whole-program benchmarks, each printed as a ratio or figure measured in this one run:
#
#   export    the program's request rate during a whole export (`export all`) of a generated site
#             of 5,000 devices and 10,000 links, over wrk -c 1 -t 1 on the same stand-in endpoint
#             (the one the export asks most often), over HTTP and over HTTPS; aim: at least 0.9.
#             Beside it, on the same endpoint and server: a plain keep-alive socket (the limit of one
#             connection), a libcurl easy handle in a loop, the program's HTTP client in a loop and
#             its legacy read of that endpoint (decoding included), each over wrk; ROUNDS rounds
#             (default 3), the medians printed
#   import    the wall time of a whole import (`import all`) of a generated site of 500 devices,
#             1,000 links and 20 groups over the pauses the import must make between writes;
#             aim: the program's own time (wall time less the pauses) under 3% of the pauses
#   second    a second `import all` on the same state (nothing changed since the first) against
#             `import plan` on that state: its wall time over the plan's (aim: under 3), and the
#             requests it sends (aim: the plan's reads, no write, so no pause)
#   memory    peak resident memory of the export and the import against the size of their data
#             directory; aim: under three times the data directory plus 20 MB
#   start-up  `KelvoMigrationTool --version` against /bin/true, mean of many runs; aim: under 10 ms more
#   scale     export all, import validate, import plan and import verify at 5,000, 20,000 and 50,000
#             devices (the new server holding the groups and devices by name and address): wall
#             time, processor time, peak memory, data size and their growth per tenfold devices
#
#   bash bench/run.sh            BUILD_DIR=build-release (built Release if missing)
#   bash bench/run.sh --smoke    every figure on tiny sites in seconds, in BUILD_DIR (default build)
#                                as it is configured; the test command runs it so that a change
#                                that breaks the benchmark fails there. Its figures mean nothing.
#   PARTS="export scale" ...     only those parts (of export, import, start-up, scale; import
#                                brings second and the import's memory with it); ROUNDS=N sets the
#                                export's rounds (3)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
lib_name=bench
smoke=0
case "${1:-}" in
--smoke) smoke=1 ;;
"") ;;
*)
  echo "usage: bash bench/run.sh [--smoke]" >&2
  exit 2
  ;;
esac

if [ "$smoke" -eq 1 ]; then
  build=${BUILD_DIR:-build}
  export_site=devices=20,links=40,groups=2,events=2
  import_site=devices=2,links=1,groups=0
  scale_sizes=(10 30 100)
  scale_recipe=groups=2,events=2
  wrk_seconds=1 loop_seconds=0.3 startup_runs=10 rounds=1
else
  build=${BUILD_DIR:-build-release}
  export_site=devices=5000,links=10000,groups=20,events=50
  import_site=devices=500,links=1000,groups=20
  scale_sizes=(5000 20000 50000)
  scale_recipe=groups=20,events=50
  wrk_seconds=2 loop_seconds=2 startup_runs=200 rounds=${ROUNDS:-3}
fi
parts=" ${PARTS:-export import start-up scale} "
wanted() { [[ "$parts" == *" $1 "* ]]; }
source scripts/lib.sh

bash scripts/install-deps.sh >/dev/null
if [ "$smoke" -eq 1 ] && [ -f "$(build_dir)/CMakeCache.txt" ]; then
  # The build directory as the test command configured it.
  cmake --build "$(build_dir)" -j "$(nproc)" --target KelvoMigrationTool standin-server >/dev/null
else
  build_program Release -DKMT_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$(build_dir)" -j "$(nproc)" --target wire_loops >/dev/null
loops=$(build_dir)/bench/wire_loops

make_workdir "$(mktemp -d /tmp/kmt-bench.XXXXXX)"
after_stop_all() { rm -rf "$work"; }
stop_all_on_exit

: >"$work/export-figures"
: >"$work/scale-figures"
import_seconds="" import_floor="" import_kb="" import_data="" startup_program_ms="" startup_true_ms=""
plan_seconds="" second_seconds="" second_reads="" second_writes="" plan_requests=""

# One database serves every installation: the generated sites hold no API keys.
start_cluster "$work/pg"
# run_measured OUT DIR [STATUS...] -- ARGS...: runs the program in DIR, writes "wall user system
# peak_kb" to OUT; an exit status other than 0 and the STATUSes given fails the benchmark.
run_measured() {
  local out=$1 dir=$2 status
  shift 2
  local accepted=(0)
  while [ "$1" != "--" ]; do
    accepted+=("$1")
    shift
  done
  shift
  status=0
  (cd "$dir" && /usr/bin/time -f '%e %U %S %M' -o "$out" ./KelvoMigrationTool "$@" >"$out.log" 2>&1) ||
    status=$?
  # /usr/bin/time says so on its first line when the program's status was not 0.
  sed -i '/^Command exited with non-zero status/d' "$out"
  if [[ ! " ${accepted[*]} " =~ " $status " ]]; then
    echo "bench: KelvoMigrationTool $* failed with status $status (see below)" >&2
    tail -n 20 "$out.log" >&2
    exit 1
  fi
  # /usr/bin/time's wall clock has 10 ms steps; the summary's operation times are finer, but the
  # whole run is what counts here.
}
dir_bytes() { du -sb "$1" | cut -f1; }
# stop_standin PID: stops one stand-in before the script ends (stop_all passes over it then).
stop_standin() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# token SCHEME PORT: logs in as admin on a legacy stand-in and prints the token.
token() {
  python3 -c '
import json, ssl, sys, urllib.request
request = urllib.request.Request(sys.argv[1], data=b"{\"username\":\"admin\",\"password\":\"pelk\"}",
                                 headers={"Content-Type": "application/json"})
context = ssl._create_unverified_context()  # the stand-in made its own certificate
print(json.load(urllib.request.urlopen(request, context=context))["talvikGateway"])' "$1://127.0.0.1:$2/login"
}
# The counts are per concrete path: group them by route (numbers and addresses as placeholders)
# and print the requests in all and one path of the route asked most; with a second state, only
# what was asked since then.
requests_and_top_path() {
  python3 -c '
import json, re, sys
counts = json.load(open(sys.argv[1]))["requests"]
if len(sys.argv) > 2:
    earlier = json.load(open(sys.argv[2]))["requests"]
    counts = {k: n - earlier.get(k, 0) for k, n in counts.items() if n > earlier.get(k, 0)}
routes, example = {}, {}
for key, n in counts.items():
    route = re.sub(r"/[0-9][0-9.]*(?=/|$)", "/N", key)
    routes[route] = routes.get(route, 0) + n
    example.setdefault(route, key)
top = max(routes, key=routes.get)
print(sum(counts.values()), example[top].split(" ", 1)[1])' "$@"
}

echo "KelvoMigrationTool benchmarks$([ "$smoke" -eq 1 ] && echo ' (smoke: tiny sites, the figures mean nothing)'), $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m), load $(cut -d' ' -f1-3 /proc/loadavg)"

if wanted export; then
# --- export: request rate against wrk and the loops beside it, over HTTP and HTTPS ---------------
# Each round exports once and then lets wrk and each loop ask the path the export asked most, one
# after another on the same server; the figures are the medians of the rounds' ratios, which the
# load of a shared machine moves less than any single ratio.
for scheme in http https; do
  tls=()
  [ "$scheme" = https ] && tls=(--tls)
  start_standin "legacy-$scheme" --role legacy "${tls[@]}" --generate "$export_site"
  legacy=$port
  legacy_pid=${lib_pids[-1]}
  for round in $(seq "$rounds"); do
    tree=$work/export-$scheme-$round
    install_tree "$tree" 3.2.13 "$pg_port" "$pg_password"
    before=$(standin_state "$scheme://127.0.0.1:$legacy/__standin/state")
    run_measured "$tree.time" "$tree/bin" -- export all --source-scheme "$scheme" --source-port "$legacy"
    standin_state "$scheme://127.0.0.1:$legacy/__standin/state" >"$tree-state.json"
    # The stand-in counts since it started: the round's requests are the difference.
    echo "$before" >"$tree-before.json"
    read -r requests top_path < <(requests_and_top_path "$tree-state.json" "$tree-before.json")
    secret=$(token "$scheme" "$legacy")
    url="$scheme://127.0.0.1:$legacy$top_path"
    wrk_rate=$(wrk -c 1 -t 1 -d "${wrk_seconds}s" -H "Authorization: $secret" "$url" | awk '/^Requests\/sec/ {print $2}')
    side=()
    for mode in raw curl client direct read; do
      [ "$mode" = read ] && secret=pelk
      side+=("$("$loops" "$mode" "$url" "$secret" "$loop_seconds")")
    done
    echo "$scheme $requests $top_path $wrk_rate $(cat "$tree.time") $(dir_bytes "$tree/bin/data") ${side[*]}" \
      >>"$work/export-figures"
  done
  stop_standin "$legacy_pid"
done
fi

if wanted import; then
# --- import: wall time over the pause floor ---------------------------------------------------
start_standin legacy-mid --role legacy --generate "$import_site"
legacy_mid=$port
mkdir -p "$work/new-server-data"
start_standin new-mid --role new --version-generation 2 --data-dir "$work/new-server-data"
new_mid=$port
install_tree "$work/export-mid" 3.2.13 "$pg_port" "$pg_password"
run_measured "$work/export-mid.time" "$work/export-mid/bin" -- export all --source-port "$legacy_mid"
install_tree "$work/import-mid" 1.7.2 "$pg_port" "$pg_password"
cp -a "$work/export-mid/bin/data" "$work/import-mid/bin/data"
import_data=$(dir_bytes "$work/import-mid/bin/data")
# As an administrator runs it: the new server's data directory named, for the config-center files.
TalvikPro_Data=$work/new-server-data run_measured "$work/import-mid.time" "$work/import-mid/bin" -- \
  import all --dest-scheme http --dest-port "$new_mid"
read -r import_seconds _ _ import_kb <"$work/import-mid.time"
standin_state "http://127.0.0.1:$new_mid/__standin/state" >"$work/new-mid-state.json"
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
mid=(--dest-scheme http --dest-port "$new_mid")
state() { standin_state "http://127.0.0.1:$1/__standin/state"; }
TalvikPro_Data=$work/new-server-data run_measured "$work/plan-mid.time" "$work/import-mid/bin" -- import plan "${mid[@]}"
read -r plan_seconds _ <"$work/plan-mid.time"
state "$new_mid" >"$work/new-mid-before-second.json"
TalvikPro_Data=$work/new-server-data run_measured "$work/second-mid.time" "$work/import-mid/bin" -- import all "${mid[@]}"
read -r second_seconds _ <"$work/second-mid.time"
state "$new_mid" >"$work/new-mid-after-second.json"
TalvikPro_Data=$work/new-server-data run_measured "$work/plan-mid-2.time" "$work/import-mid/bin" -- import plan "${mid[@]}"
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
fi

if wanted start-up; then
# --- start-up ---------------------------------------------------------------------------------
install_tree "$work/startup" 1.7.2 "$pg_port" "$pg_password"
startup=$(cd "$work/startup/bin" && python3 -c '
import subprocess, sys, time
runs = int(sys.argv[1])
def mean(cmd):
    best = []
    for _ in range(5):
        t = time.perf_counter()
        for _ in range(runs // 5):
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        best.append((time.perf_counter() - t) / (runs // 5))
    return min(best)
p = mean(["./KelvoMigrationTool", "--version"])
t = mean(["/bin/true"])
print(f"{p * 1000:.2f} {t * 1000:.2f}")' "$startup_runs")
read -r startup_program_ms startup_true_ms <<<"$startup"
fi

if wanted scale; then
# --- scale: the export and the looks at growing sites -------------------------------------------
for devices in "${scale_sizes[@]}"; do
  start_standin "legacy-$devices" --role legacy --generate "devices=$devices,links=$((2 * devices)),$scale_recipe"
  legacy=$port
  legacy_pid=${lib_pids[-1]}
  tree=$work/scale-$devices
  install_tree "$tree/legacy" 3.2.13 "$pg_port" "$pg_password"
  run_measured "$tree/export.time" "$tree/legacy/bin" -- export all --source-port "$legacy"
  stop_standin "$legacy_pid"
  install_tree "$tree/new" 1.7.2 "$pg_port" "$pg_password"
  cp -a "$tree/legacy/bin/data" "$tree/new/bin/data"
  data=$(dir_bytes "$tree/new/bin/data")
  # The new server already holds the groups and devices, by name and address, as after an import.
  python3 -c '
import json, sys
data = sys.argv[1]
groups = json.load(open(data + "/groups.json")) or []
devices = json.load(open(data + "/devices.json")) or []
json.dump({"groups": [g["name"] for g in groups], "devices": [d["ip"] for d in devices]}, open(sys.argv[2], "w"))' \
    "$tree/new/bin/data" "$tree/preset.json"
  mkdir -p "$tree/server-data"
  start_standin "new-$devices" --role new --version-generation 2 --fixture "$tree/preset.json" \
    --data-dir "$tree/server-data"
  new=$port
  new_pid=${lib_pids[-1]}
  dest=(--dest-scheme http --dest-port "$new")
  run_measured "$tree/validate.time" "$tree/new/bin" -- import validate
  TalvikPro_Data=$tree/server-data run_measured "$tree/plan.time" "$tree/new/bin" -- import plan "${dest[@]}"
  # verify finds links and settings missing on this server: status 1 is its answer, not a failure.
  TalvikPro_Data=$tree/server-data run_measured "$tree/verify.time" "$tree/new/bin" 1 -- \
    import verify "${dest[@]}"
  stop_standin "$new_pid"
  for command in export validate plan verify; do
    echo "$devices $command $data $(cat "$tree/$command.time")" >>"$work/scale-figures"
  done
done
fi

# --- the figures --------------------------------------------------------------------------------
python3 - "$work/export-figures" "$work/scale-figures" "$import_seconds" "$import_floor" "$import_kb" \
  "$import_data" "$startup_program_ms" "$startup_true_ms" "$plan_seconds" "$second_seconds" "$second_reads" \
  "$second_writes" "$plan_requests" <<'PY'
import math, sys
(export_file, scale_file, import_s, floor, import_kb, import_data, prog_ms, true_ms, plan_s, second_s,
 second_reads, second_writes, plan_requests) = sys.argv[1:]
mb = 1024 * 1024
names = {"raw": "plain socket", "curl": "libcurl easy handle", "client": "the program's libcurl client",
         "direct": "its direct client", "read": "its legacy read (direct, decoded)"}
memory = []
by_scheme = {}
for line in open(export_file):
    by_scheme.setdefault(line.split()[0], []).append(line.split())
median = lambda values: sorted(values)[len(values) // 2]
for scheme, rounds in by_scheme.items():
    ratios, loops = [], {}
    for f in rounds:
        requests, path, wrk = int(f[1]), f[2], float(f[3])
        wall, user, system, peak_kb, data = float(f[4]), float(f[5]), float(f[6]), int(f[7]), int(f[8])
        ratios.append((requests / wall / wrk, requests, wall, user + system, wrk))
        for i in range((len(f) - 9) // 3):
            mode, n, s = f[9 + 3 * i: 12 + 3 * i]
            loops.setdefault(mode, []).append(int(n) / float(s) / wrk)
    ratio, requests, wall, cpu, wrk = median(ratios)
    print(f"export   {ratio:.2f}  {scheme}: request rate {requests / wall:.0f}/s ({requests} requests in {wall:.2f} s, "
          f"CPU {cpu:.2f} s) over wrk -c 1 -t 1 {wrk:.0f}/s on {path}  (aim >= 0.9; median of "
          f"{len(ratios)} rounds: " + " ".join(f"{r[0]:.2f}" for r in ratios) + ")")
    print("         beside it over wrk (medians): " + ", ".join(
        f"{names[mode]} {median(values):.2f}" for mode, values in loops.items()))
    if scheme == "http":
        memory.append(("export", max(int(f[7]) for f in rounds), int(rounds[0][8])))
if import_s:
    import_s, floor = float(import_s), float(floor)
    own = import_s - floor
    print(f"import   {own / floor:.4f}  own time {own:.2f} s over the pause floor {floor:.2f} s "
          f"(wall {import_s:.2f} s)  (aim < 0.03)")
    plan_s, second_s = float(plan_s), float(second_s)
    # /usr/bin/time has 10 ms steps: a plan under them counts as 10 ms.
    print(f"second   {second_s / max(plan_s, 0.01):.2f}  second import all {second_s:.2f} s over import plan "
          f"{plan_s:.2f} s on the same state; it sent {second_reads} reads and {second_writes} writes "
          f"(the plan {plan_requests} reads; logins and logouts aside)  (aim < 3, no write)")
    memory.append(("import", int(import_kb), int(import_data)))
for name, kb, data in memory:
    peak, size = kb * 1024, data
    limit = 3 * size + 20 * mb
    print(f"memory   {peak / limit:.2f}  {name} peak {peak / mb:.1f} MB over 3 x data {size / mb:.1f} MB + 20 MB "
          f"= {limit / mb:.1f} MB  (aim < 1)")
if prog_ms:
    prog, true = float(prog_ms), float(true_ms)
    print(f"start-up {prog / true:.2f}  --version {prog:.2f} ms over /bin/true {true:.2f} ms: "
          f"{prog - true:.2f} ms more  (aim < 10 ms more)")

rows = {}
for line in open(scale_file):
    f = line.split()
    devices, command, data = int(f[0]), f[1], int(f[2])
    wall, user, system, peak_kb = float(f[3]), float(f[4]), float(f[5]), int(f[6])
    rows.setdefault(command, []).append((devices, wall, user + system, peak_kb * 1024, data))
if rows:
    print("scale    devices  command           wall s    CPU s  peak MB  data MB  peak over 2 x data + 20 MB")
labels = {"export": "export all", "validate": "import validate", "plan": "import plan", "verify": "import verify"}
for command, measured in rows.items():
    for devices, wall, cpu, peak, data in measured:
        print(f"scale    {devices:7d}  {labels[command]:16s} {wall:7.2f}  {cpu:7.2f}  {peak / mb:7.1f}  "
              f"{data / mb:7.1f}  {peak / (2 * data + 20 * mb):.2f}")
for command, measured in rows.items():
    (n0, w0, c0, p0, d0), (n1, w1, c1, p1, d1) = measured[0], measured[-1]
    tenfold = 1 / math.log10(n1 / n0)
    growth = lambda a, b: f"{(b / a) ** tenfold:.1f}x" if a > 0 and b > 0 else "n/a"
    print(f"scale    growth per 10x devices, {labels[command]}: wall {growth(w0, w1)}, "
          f"CPU {growth(c0, c1)}, peak memory {growth(p0, p1)}, data {growth(d0, d1)}")
PY
