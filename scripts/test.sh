#!/usr/bin/env bash
# The test command: installs what is needed, checks the formatting, configures, builds and runs
# every test, then the whole-program benchmark's smoke run.
# A throwaway PostgreSQL cluster runs for the length of the test run; tests find it through
# KMT_TEST_PG_PORT and KMT_TEST_PG_PASSWORD (user postgres on 127.0.0.1, database "gateway").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Formatting first: a file that differs fails the run in seconds rather than after the build.
bash scripts/check-format.sh

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Debug} ${CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"

pgdir=$(mktemp -d /tmp/kmt-test-pg.XXXXXX)
rmdir "$pgdir"
trap 'bash scripts/pg-cluster.sh stop "$pgdir"' EXIT INT TERM
# A cluster that fails to start stops the run here (set -e), instead of tests finding no port.
cluster=$(bash scripts/pg-cluster.sh start "$pgdir")
read -r port password <<<"$cluster"
export KMT_TEST_PG_PORT=$port KMT_TEST_PG_PASSWORD=$password KMT_TEST_PG_DIR=$pgdir

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}

# Every figure of the whole-program benchmark on tiny sites, in this build: a change that breaks the
# benchmark fails here rather than when someone next measures.
BUILD_DIR="$build" bash bench/run.sh --smoke
