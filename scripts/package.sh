#!/usr/bin/env bash
# Builds the Debian package in its own folder: scripts/package.sh [BUILD_DIR]
# The package ends up as BUILD_DIR/miravo_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-deb}
# The build's progress goes to stderr: stdout carries only the package's path.
bash scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DMIRAVO_TESTS=OFF -DMIRAVO_BENCH=OFF >&2
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/miravo_*.deb
