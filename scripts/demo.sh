#!/usr/bin/env bash
# The demo: a whole migration on this machine, from a stand-in legacy server to a stand-in new
# server, as an administrator would run it.
#
# It installs what is needed, builds, starts two throwaway PostgreSQL clusters (one per server),
# the stand-in legacy server (3.2.13) and the stand-in new server (1.7.2), both over HTTPS on
# 127.0.0.1, lays out two installation trees, runs `export all` in the legacy one, copies the data
# directory to the new one, runs `import plan`, `import all` and `import verify` there, and prints,
# from the stand-in's state, what verify cannot read on the new server. Everything it started is stopped when it ends, also on Ctrl+C;
# the installation trees stay for inspection (their paths are printed at the end).
#
#   bash scripts/demo.sh            DEMO_DIR=/path/to/keep  BUILD_DIR=build  BUILD_TYPE=Release
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${BUILD_DIR:-build}
lib_name=demo
source scripts/lib.sh

# Headings in bold on a terminal, plain elsewhere or with NO_COLOR.
if [ -t 1 ] && [ -z "${NO_COLOR:-}" ]; then
  step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
else
  step() { printf '\n== %s\n' "$*"; }
fi

step "Installing what is needed"
bash scripts/install-deps.sh

step "Building"
build_program "${BUILD_TYPE:-Debug}"

make_workdir "${DEMO_DIR:-$(mktemp -d /tmp/kmt-demo.XXXXXX)}"
legacy=$work/legacy-install   # the legacy server's installation: bin/ and configs/
new=$work/new-install         # the new server's installation
serverdata=$work/new-server-data
rm -rf "$legacy" "$new" "$serverdata"
mkdir -p "$serverdata"

# Everything started here is stopped by its own id when the script ends, however it ends.
stop_all_on_exit
sql() {  # sql CLUSTER_DIR STATEMENT: runs a statement in the database "gateway"
  bash scripts/pg-cluster.sh sql "$1" "$2"
}

step "Starting two PostgreSQL clusters (database \"gateway\")"
legacy_pg=$work/pg-legacy
new_pg=$work/pg-new
rm -rf "$legacy_pg" "$new_pg"
start_cluster "$legacy_pg"
legacy_pg_port=$pg_port legacy_pg_password=$pg_password
start_cluster "$new_pg"
new_pg_port=$pg_port new_pg_password=$pg_password
echo "legacy database on 127.0.0.1:$legacy_pg_port, new database on 127.0.0.1:$new_pg_port"

# The legacy site's API keys; the new server already holds one of the same name.
sql "$legacy_pg" "INSERT INTO public.apikeys
  (\"accessCount\", \"createTime\", \"isRevoked\", key, name, secret, username, \"violationCount\") VALUES
  (12, 1717171717, false, 'k-7f3a9c', 'backup-script', 's-1a2b3c4d', 'admin', 0),
  (0, 1717180000, false, 'k-91be20', 'monitoring', 's-5e6f7a8b', 'operator', 1),
  (3, 1717190000, true, 'k-0c44d1', 'old-dashboard', 's-9c0d1e2f', 'viewer', 0)"
sql "$new_pg" "INSERT INTO public.apikeys
  (key, name, secret, username) VALUES ('k-existing', 'monitoring', 's-keep-me', 'admin')"

step "Starting the stand-in servers (HTTPS on 127.0.0.1)"
start_standin legacy-server --role legacy --tls
legacy_port=$port
start_standin new-server --role new --version-generation 2 --data-dir "$serverdata" --tls
new_port=$port
echo "legacy server (Talvik 3.2.13) on https://127.0.0.1:$legacy_port"
echo "new server (Talvik Sorn 1.7.2) on https://127.0.0.1:$new_port"

step "Laying out the two installations"
install_tree "$legacy" 3.2.13 "$legacy_pg_port" "$legacy_pg_password"
install_tree "$new" 1.7.2 "$new_pg_port" "$new_pg_password"
echo "$legacy  (bin/KelvoMigrationTool, configs/)"
echo "$new  (bin/KelvoMigrationTool, configs/)"

step "Export from the legacy server: KelvoMigrationTool export all"
(cd "$legacy/bin" && ./KelvoMigrationTool export all --source-scheme https --source-port "$legacy_port" \
  --source-username admin --source-password pelk)

step "Copying the data directory to the new installation"
cp -a "$legacy/bin/data" "$new/bin/data"
echo "$legacy/bin/data -> $new/bin/data ($(find "$new/bin/data" -type f | wc -l) files)"

dest=(--dest-scheme https --dest-port "$new_port" --dest-username admin --dest-password pelk)
step "What the import would do: KelvoMigrationTool import plan (reads only)"
(cd "$new/bin" && TalvikPro_Data=$serverdata ./KelvoMigrationTool import plan "${dest[@]}")

step "Import into the new server: KelvoMigrationTool import all"
(cd "$new/bin" && TalvikPro_Data=$serverdata ./KelvoMigrationTool import all "${dest[@]}")

step "Did everything arrive? KelvoMigrationTool import verify"
(cd "$new/bin" && TalvikPro_Data=$serverdata ./KelvoMigrationTool import verify "${dest[@]}")

step "What verify cannot read on the new server, from the stand-in's state"
standin_state "https://127.0.0.1:$new_port/__standin/state" >"$work/new-server-state.json"
python3 scripts/demo_compare.py --legacy-site standin/fixtures/site.json \
  --new-state "$work/new-server-state.json"

step "Where to look"
echo "export log:         $legacy/bin/migrate.log"
echo "import log:         $new/bin/migrate.log"
echo "export summary:     $legacy/bin/data/export-summary.json (copied along with the data)"
echo "import summary:     $new/bin/data/import-summary.json"
echo "verify report:      $new/bin/data/verify-report.json"
echo "password files:     $new/bin/users/ (one file per created user, readable by its owner only)"
echo "config-center files: $serverdata/nms-platform/runtime/generic-processor/data/config_center/"
echo "stand-in logs and state: $work"
echo
echo "The servers and databases are stopped; remove the demo with: rm -rf $work"
