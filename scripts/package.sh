#!/usr/bin/env bash
# Builds the packages: a Release build of the program in build-package/ (BUILD_DIR to change it),
# then cpack writes there kelvo-migration-tool_<version>_<arch>.deb (run-time dependencies
# computed from the binary) and kelvo-migration-tool-<version>-<arch>.tar.gz, lists both and has
# lintian check the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${BUILD_DIR:-build-package}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
# Only what the packages hold is built: installing does not wait for every target (the stand-in
# server of the tests is not packaged).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKMT_BUILD_TESTS=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON ${CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)" --target KelvoMigrationTool kmt_man_page kmt_changelog
(cd "$build" && cpack)

deb=$(ls "$build"/kelvo-migration-tool_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends
echo "package: $(ls "$build"/kelvo-migration-tool-*.tar.gz)"
# The Debian policy's checks: an error or a warning fails the build of the packages.
lintian --fail-on error,warning "$deb"
echo "lintian: no errors or warnings"
