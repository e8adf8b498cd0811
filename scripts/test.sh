#!/usr/bin/env bash
# Set-up, build and every test, from a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j2 --timeout 600
