#!/usr/bin/env bash
# Configures and builds one build folder:
#   scripts/build.sh [BUILD_DIR] [--target NAME]... [cmake options...]
# Every target unless some are named (the main job builds only its programs).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
targets=()
options=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--target" ] && [ $# -ge 2 ]; then
    targets+=(--target "$2")
    shift 2
  else
    options+=("$1")
    shift
  fi
done
cmake -S . -B "$dir" -G Ninja -DMIRAVO_WERROR=ON "${options[@]}" >/dev/null
cmake --build "$dir" "${targets[@]}"
