#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, run the demo and the benchmarks.
# Idempotent: packages already installed are skipped, so a second run only checks.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev nlohmann-json3-dev libcli11-dev libpqxx-dev libpq-dev
  libfmt-dev libsodium-dev libcpp-httplib-dev libssl-dev openssl
  postgresql googletest libgtest-dev libgmock-dev
  clang wrk python3 ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
