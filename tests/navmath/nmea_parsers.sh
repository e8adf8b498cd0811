#!/usr/bin/env bash
# Installs two NMEA 0183 parsers from npm into a temporary folder and runs
# nmea_parsers.js over the cases file given. Exits 77 (skipped, with a line
# saying why) when npm is missing or the registry cannot be reached.
set -uo pipefail
cases=$1
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
  echo "SKIPPED: npm or node is not installed; the third-party NMEA parser test did not run"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
if ! timeout 150 npm install --silent --no-audit --no-fund --no-save --prefix "$dir" \
    --fetch-retries=1 --fetch-retry-mintimeout=1000 --fetch-retry-maxtimeout=3000 \
    @signalk/nmea0183-signalk nmea-simple >"$dir/npm.log" 2>&1; then
  echo "SKIPPED: npm could not install @signalk/nmea0183-signalk and nmea-simple (registry unreachable?):"
  tail -n 3 "$dir/npm.log"
  exit 77
fi
NODE_PATH="$dir/node_modules" node "$here/nmea_parsers.js" "$cases"
