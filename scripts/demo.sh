#!/usr/bin/env bash
# The demo: installs what is needed, builds, and shows the program's help.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Debug} >/dev/null
cmake --build build -j "$(nproc)"
./build/KelvoMigrationTool --help
