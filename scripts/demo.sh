#!/usr/bin/env bash
# Set-up, build, then decode a capture the project generates itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh build >/dev/null
build/tools/krel sample > build/sample.krel
build/tools/krel decode build/sample.krel
