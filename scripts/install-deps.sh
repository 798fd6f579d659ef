#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, run the demo and the benchmarks.
# Idempotent: packages already installed are skipped, so a second run only checks.
set -euo pipefail

# What each one is for: the build (compiler, CMake, Ninja, pkg-config, ccache), the program's
# libraries (curl, nlohmann-json, CLI11, libpq, fmt, libsodium), the stand-in servers (cpp-httplib,
# OpenSSL), the tests (GoogleTest with gMock, PostgreSQL, python3), the formatting check
# (clang-format, git), the fuzz target (clang), the benchmarks (wrk, time), the packages
# (dpkg-dev for dpkg-shlibdeps, which computes the .deb's dependencies; file, which CPack uses to
# find the binaries; lintian, which checks the .deb against the Debian policy) and the manual
# page's check (groff-base).
packages=(
  g++ cmake ninja-build pkg-config ccache
  libcurl4-openssl-dev nlohmann-json3-dev libcli11-dev libpq-dev libfmt-dev libsodium-dev
  libcpp-httplib-dev libssl-dev openssl
  libgtest-dev libgmock-dev postgresql python3
  clang-format git clang wrk time
  dpkg-dev file lintian groff-base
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
