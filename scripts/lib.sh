# shellcheck shell=bash
# Shell helpers shared by the demo (scripts/demo.sh) and the whole-program benchmark
# (bench/run.sh): building the program and the stand-in server, a scratch directory, throwaway
# PostgreSQL clusters, stand-in servers, installation trees, and stopping everything they started
# however the script ends. Sourced, not run:
#
#   lib_name=demo                       # the prefix of the helpers' messages
#   source "$repo/scripts/lib.sh"       # $repo: the checkout, $build: the build directory
#
# Helpers that start something remember it; stop_all (installed by stop_all_on_exit) stops each
# by its own id. A script may define after_stop_all to clean up after that.

lib_pids=()
lib_clusters=()
lib_stopped=0

# The build directory as an absolute path: $build may be given relative to the checkout.
build_dir() {
  case $build in
  /*) echo "$build" ;;
  *) echo "$repo/$build" ;;
  esac
}

# build_program BUILD_TYPE [CMAKE ARGS...]: configures $build and builds the program and the
# stand-in server.
build_program() {
  local type=$1
  shift
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$repo}
  cmake -S "$repo" -B "$(build_dir)" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$(build_dir)" -j "$(nproc)" --target KelvoMigrationTool standin-server
}

# make_workdir DIR: creates DIR and sets $work to its absolute path.
make_workdir() {
  mkdir -p "$1"
  work=$(cd "$1" && pwd)
  # The database servers run as the user postgres, which must reach their directories in here.
  chmod 711 "$work"
}

stop_all() {
  [ "$lib_stopped" -eq 1 ] && return 0
  lib_stopped=1
  local pid dir
  for pid in "${lib_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for dir in "${lib_clusters[@]}"; do bash "$repo/scripts/pg-cluster.sh" stop "$dir" || true; done
  if declare -F after_stop_all >/dev/null; then after_stop_all; fi
}

stop_all_on_exit() {
  trap stop_all EXIT
  trap 'echo "$lib_name: interrupted, stopping what it started" >&2; stop_all; trap - EXIT; exit 130' INT
  trap 'stop_all; trap - EXIT; exit 143' TERM
}

# start_cluster DIR: a throwaway PostgreSQL cluster in DIR (which must not exist); sets $pg_port
# and $pg_password.
start_cluster() {
  # Remembered before it starts, so that a cluster that fails half-way is stopped as well.
  lib_clusters+=("$1")
  pg_port="" pg_password=""
  read -r pg_port pg_password < <(bash "$repo/scripts/pg-cluster.sh" start "$1")
  if [ -z "$pg_port" ]; then
    echo "$lib_name: the PostgreSQL cluster in $1 did not start" >&2
    exit 1
  fi
}

# start_standin NAME FLAGS...: starts a stand-in server in the background, its output in
# $work/NAME.port and $work/NAME.log; sets $port.
start_standin() {
  local name=$1
  shift
  "$(build_dir)/standin-server" "$@" --quiet --print-port >"$work/$name.port" 2>"$work/$name.log" &
  lib_pids+=($!)
  port=""
  for _ in $(seq 300); do
    port=$(head -n 1 "$work/$name.port" 2>/dev/null || true)
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "$lib_name: the $name stand-in did not start (see $work/$name.log)" >&2
  exit 1
}

# install_tree DIR VERSION PG_PORT PG_PASSWORD: an installation as the servers lay it out, bin/
# with the built program and configs/ with the database settings and the installed version.
install_tree() {
  mkdir -p "$1/bin" "$1/configs"
  cp "$(build_dir)/KelvoMigrationTool" "$1/bin/"
  printf '{"db_addr":"127.0.0.1","db_port":%s,"db_username":"postgres","db_password":"%s"}\n' "$3" "$4" \
    >"$1/configs/config.json"
  chmod 600 "$1/configs/config.json"
  printf '{"Version":"%s"}\n' "$2" >"$1/configs/version.json"
}

# standin_state URL: prints a stand-in's state (URL ends in /__standin/state), over HTTP or HTTPS.
standin_state() {
  python3 -c '
import ssl, sys, urllib.request
context = ssl._create_unverified_context()  # the stand-in made its own certificate
sys.stdout.write(urllib.request.urlopen(sys.argv[1], context=context).read().decode())' "$1"
}
