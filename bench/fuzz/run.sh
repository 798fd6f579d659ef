#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target through CMake (KMT_FUZZ=ON: clang, address and
# undefined-behaviour sanitizers) and runs it for a minute, or for the number of seconds given.
#   bash bench/fuzz/run.sh [SECONDS]        BUILD_DIR=build-fuzz
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=${BUILD_DIR:-build-fuzz}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DKMT_FUZZ=ON \
  -DKMT_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target json_fuzz
mkdir -p "$out/corpus"
cp -n bench/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
"$out/bench/json_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" "$out/corpus"
