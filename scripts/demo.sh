#!/usr/bin/env bash
# The main job: set-up, build of the programs, then Miravo against the
# simulated receiver.
#
# A simulated receiver (krel sim) stands on COM1 of a ports folder of its own,
# and Miravo starts with a fresh settings profile, so its Open GPS Port dialog
# offers COM1 at the default rates: Return opens it.
#
# With a display ($DISPLAY set) Miravo simply runs for you: press Return in the
# Open GPS Port dialog, watch the tabs, leave through Setup > Exit.
#
# Without a display it runs under Xvfb and drives itself with real key presses
# (xdotool): Return in the dialog, a Hot Start so the receiver has something to
# say in the Text tab, a screenshot of every tab at the default zoom (2x) and
# at 1x, then one of the workbench (Display > Workbench) after a minute of
# data, then Setup > Exit. The screenshots go to build/screenshots/ (or the
# folder given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" = "--session" ]; then
  # Inside Xvfb: drive the program as a user would, by keys.
  shots=$2
  log=$3
  build/app/miravo >"$log" 2>&1 &
  miravo=$!
  finish() {
    local rc=$?
    if kill -0 "$miravo" 2>/dev/null; then
      kill "$miravo"
      rc=1
    fi
    [ "$rc" -eq 0 ] || { echo "demo: failed; miravo said:" >&2; cat "$log" >&2; }
    return "$rc"
  }
  trap finish EXIT
  # Without a window manager the keyboard goes to the window under the pointer.
  focus() {
    xdotool mousemove --window "$1" 20 20
    xdotool windowfocus --sync "$1" 2>/dev/null || true
  }
  window() {  # window id by exact title, waiting up to 30 s
    local id="" i
    for i in $(seq 300); do
      id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
      [ -n "$id" ] && { echo "$id"; return 0; }
      kill -0 "$miravo" 2>/dev/null || break
      sleep 0.1
    done
    echo "demo: no window \"$1\"" >&2
    return 1
  }
  dlg=$(window "Open GPS Port")
  focus "$dlg"
  xdotool key Return
  main=$(window "TorvexDemo")
  focus "$main"
  echo "demo: COM1 opened; the receiver's data flows for a few seconds"
  sleep 4
  xdotool key alt+c h  # Command > Hot Start: the receiver answers in the Text tab
  sleep 3
  names=(Position Signal Sky Map Text)
  shoot() {  # every tab, from Position on, by the Right key
    local zoom=$1 i
    for i in 0 1 2 3 4; do
      sleep 0.5
      import -window "$main" "$shots/${zoom}-$((i + 1))-${names[$i]}.png"
      xdotool key Right
    done
  }
  shoot 2x
  xdotool key alt+d z 1  # Display > Zoom > 1x
  sleep 1
  shoot 1x
  xdotool key alt+d z 2
  # Display > Workbench: toolbar, status bar and the four panels beside the
  # pages; a minute of the receiver's data for the charts, then the window.
  xdotool key alt+d w
  sleep 1
  main=$(window "TorvexDemo")
  focus "$main"
  echo "demo: the workbench gathers a minute of data"
  sleep 60
  import -window "$main" "$shots/workbench.png"
  xdotool key alt+d w  # off again, so the next start is the handheld's window
  sleep 1
  xdotool key alt+s x  # Setup > Exit
  for i in $(seq 100); do
    kill -0 "$miravo" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$miravo" 2>/dev/null; then
    echo "demo: miravo did not exit through Setup > Exit" >&2
    exit 1
  fi
  wait "$miravo"
  exit
fi

shots=$(realpath -m "${1:-build/screenshots}")
bash scripts/setup-debian.sh
# Only the programs it runs, not the tests or benchmarks: scripts/test.sh
# builds those in the same folder.
bash scripts/build.sh build --target miravo --target krel --target portwipe >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/miravo-demo.XXXXXX")
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Ports and settings of the demo's own: the user's profile is left alone.
export KREL_PORT_DIR=$work/ports
export XDG_CONFIG_HOME=$work/config
mkdir -p "$KREL_PORT_DIR" "$XDG_CONFIG_HOME"
build/tools/krel sim --port 1 &
sim=$!
for i in $(seq 100); do
  [ -e "$KREL_PORT_DIR/COM1" ] && break
  sleep 0.1
done
[ -e "$KREL_PORT_DIR/COM1" ] || { echo "demo: the simulated receiver did not start" >&2; exit 1; }

if [ -n "${DISPLAY:-}" ]; then
  echo "Miravo with the simulated receiver on COM1: press Return to open it; Setup > Exit ends."
  build/app/miravo
else
  mkdir -p "$shots"
  rm -f "$shots"/*.png
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$root/scripts/demo.sh" --session "$shots" \
    "$work/miravo.log"
  echo "Screenshots of every tab at 2x and 1x, and of the workbench, in $shots:"
  ls "$shots"
fi
