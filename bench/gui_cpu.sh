#!/usr/bin/env bash
# The desktop program's share of a core against the simulated receiver at ten
# times its normal rate (or RATE times), with the workbench off and on,
# measured from the process's own CPU time (/proc) over a stretch of steady
# data, under Xvfb. Optionally leaves a screenshot of the window with the
# workbench on, taken at the end of the stretch.
#
#   [RATE=R] [MODES="off on"] bash bench/gui_cpu.sh [BUILD_DIR] [SECONDS] [SCREENSHOT.png]
set -euo pipefail
if [ "${1:-}" != "--session" ]; then
  build=$(realpath "${1:-build}")
  seconds=${2:-60}
  shot=${3:+$(realpath -m "$3")}
  exec xvfb-run -a -s "-screen 0 1600x1200x24" bash "$0" --session "$build" "$seconds" "$shot"
fi
build=$2
seconds=$3
shot=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/miravo-cpu.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export KREL_PORT_DIR=$work/ports XDG_CONFIG_HOME=$work/config
mkdir -p "$KREL_PORT_DIR" "$XDG_CONFIG_HOME"
rate=${RATE:-10}
"$build/tools/krel" sim --port 1 --rate "$rate" >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$KREL_PORT_DIR/COM1" ] && break; sleep 0.1; done

window() {  # the id of a window by exact title, waiting up to 30 s
  local id="" i
  for i in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

for mode in ${MODES:-off on}; do
  args=()
  [ "$mode" = on ] && args=(--workbench)
  "$build/app/miravo" "${args[@]}" >"$work/miravo-$mode.log" 2>&1 &
  miravo=$!
  pids+=("$miravo")
  dlg=$(window "Open GPS Port")
  xdotool mousemove --window "$dlg" 20 20
  xdotool windowfocus --sync "$dlg" 2>/dev/null || true
  xdotool key Return
  main=$(window "TorvexDemo")
  sleep 5  # the data settles into its steady flow before the measuring starts
  hz=$(getconf CLK_TCK)
  t0=$(ticks "$miravo")
  s0=$(date +%s.%N)
  sleep "$seconds"
  t1=$(ticks "$miravo")
  s1=$(date +%s.%N)
  echo "workbench $mode: $(echo "($t1 - $t0) / $hz / ($s1 - $s0) * 100" | bc -l | xargs printf '%.2f')% of a core over ${seconds} s at ${rate}x the receiver's rate"
  if [ "$mode" = on ] && [ -n "$shot" ]; then
    import -window "$main" "$shot"
    echo "screenshot: $shot"
  fi
  kill "$miravo"
  wait "$miravo" 2>/dev/null || true
done
