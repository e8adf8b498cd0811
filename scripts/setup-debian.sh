#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Miravo need.
# Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format
  python3
  libjs-chart.js  # the charts krel report inlines into its pages (MIT)
  chromium  # the report pages' test in a real browser, headless, and krel report --pdf
  poppler-utils  # the PDF test renders and reads the printed pages (GPL tools, only run)
  qt6-base-dev libgl-dev fonts-liberation xvfb xauth
  xdotool imagemagick
  help2man lintian desktop-file-utils appstream file
  ser2net  # a TCP bridge for the bridged-port test
  libproj-dev proj-data  # PROJ and its EGM96 geoid grid: the network NMEA's altitudes
  proj-bin  # PROJ's command line, which the geoid test checks against
  prometheus  # the metrics endpoint's test scrapes with the real Prometheus (Apache-2.0)
  libmosquitto-dev  # MQTT publishing and krel collect (EPL/EDL)
  mosquitto mosquitto-clients  # the real broker the MQTT tests and benchmarks start
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

install_missing() {
  local missing=() p
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_missing "${packages[@]}"

# The sanitizer and fuzzer runtime must match the installed clang, and its package name differs
# between releases: the release's own unversioned package where it has one, else the one named
# for clang's major version.
if ! installed libclang-rt-dev; then
  if apt-cache show libclang-rt-dev >/dev/null 2>&1; then
    install_missing libclang-rt-dev
  else
    major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
    install_missing "libclang-rt-${major}-dev"
  fi
fi
