#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with clang (address and undefined-behaviour
# sanitizers) and runs it for a minute, or for the number of seconds given.
#   bash bench/fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build-fuzz
mkdir -p "$out/corpus"
cp -n bench/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc bench/fuzz/json_fuzz.cpp src/entity/*.cpp src/base/*.cpp -lfmt -o "$out/json_fuzz"
"$out/json_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" "$out/corpus"
