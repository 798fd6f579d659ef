#!/usr/bin/env bash
# Start-up cost alone: `KelvoMigrationTool --version` against /bin/true, N runs of each (default
# 50) in ROUNDS alternating rounds (default 3), each round printing the mean wall time and the mean
# processor time (user + system) per run, and the difference.
# The processor time moves less with the machine's load than the wall time.
#
#   bash bench/startup.sh [PROGRAM]    PROGRAM defaults to $BUILD_DIR/KelvoMigrationTool
#                                      (BUILD_DIR=build-release, built Release when missing)
#   N=50 ROUNDS=3 bash bench/startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${BUILD_DIR:-build-release}
n=${N:-50}
rounds=${ROUNDS:-3}

program=${1:-}
if [ -z "$program" ]; then
  lib_name=startup
  source scripts/lib.sh
  program="$(build_dir)/KelvoMigrationTool"
  [ -x "$program" ] || build_program Release -DKMT_BUILD_TESTS=OFF >/dev/null
fi

# The program writes migrate.log beside itself: run a copy in a throwaway bin/.
work=$(mktemp -d /tmp/kmt-startup.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cp "$program" "$work/bin/KelvoMigrationTool"

# measure COMMAND...: prints "WALL_MS CPU_MS", means over $n runs. Bash's `time` gives the loop's
# wall time and the processor time of its children.
measure() {
  local TIMEFORMAT='%R %U %S' wall user sys
  read -r wall user sys < <({ time (for ((i = 0; i < n; i++)); do "$@" >/dev/null 2>&1; done); } 2>&1)
  awk -v w="$wall" -v u="$user" -v s="$sys" -v n="$n" 'BEGIN {printf "%.2f %.2f\n", w / n * 1000, (u + s) / n * 1000}'
}

echo "start-up: $n runs each, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  read -r true_wall true_cpu < <(measure /bin/true)
  read -r prog_wall prog_cpu < <(measure "$work/bin/KelvoMigrationTool" --version)
  awk -v tw="$true_wall" -v tc="$true_cpu" -v pw="$prog_wall" -v pc="$prog_cpu" -v r="$r" 'BEGIN {
    printf "round %d: --version %.2f ms wall, %.2f ms cpu; /bin/true %.2f ms wall, %.2f ms cpu; more: %.2f ms wall, %.2f ms cpu\n",
      r, pw, pc, tw, tc, pw - tw, pc - tc }'
done
