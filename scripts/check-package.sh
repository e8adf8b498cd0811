#!/usr/bin/env bash
# Installs the package as apt would on a user's machine and checks what it put
# there. As root, on a throwaway machine (CI): scripts/check-package.sh FILE.deb
# Removes the package again at the end, also when a check fails.
set -euo pipefail
deb=$(realpath "$1")

echo "== lintian"
# Errors fail; warnings are shown and allowed.
lintian --fail-on error --tag-display-limit 0 "$deb"

echo "== dependencies"
# PROJ and libmosquitto from the programs' libraries, and the geoid grid the
# network NMEA output reads.
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends"
grep -q "libproj" <<<"$depends"
grep -q "libmosquitto1" <<<"$depends"
grep -q "proj-data" <<<"$depends"
grep -q "libmosquitto1" <<<"$depends"

echo "== install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq miravo >/dev/null' EXIT

echo "== the installed programs"
krel --version
QT_QPA_PLATFORM=offscreen miravo --version
portwipe --version
# Listed from the package: slim machines leave /usr/share/man out on unpacking.
for page in miravo krel portwipe; do
  dpkg -L miravo | grep -qx "/usr/share/man/man1/$page.1.gz"
done
desktop-file-validate /usr/share/applications/org.miravo.Miravo.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.miravo.Miravo.metainfo.xml
test -f /usr/share/icons/hicolor/scalable/apps/miravo.svg
file /usr/share/icons/hicolor/256x256/apps/miravo.png | grep -q "256 x 256"
test -f /usr/share/proj/egm96_15.gtx
