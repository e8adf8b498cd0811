#!/usr/bin/env bash
# Keeps the layers apart: the pages (views/) stand below the program (app/), and the core
# (codec/, link/, navmath/) knows neither the toolkit nor the desktop layers.
set -euo pipefail
cd "$(dirname "$0")/.."
fail=0
check() {  # check FOLDERS... -- PATTERN WHY
  local folders=() pattern why
  while [ "$1" != "--" ]; do folders+=("$1"); shift; done
  pattern=$2 why=$3
  if found=$(git grep -n -E "$pattern" -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}"); then
    echo "$why:"
    echo "$found"
    fail=1
  fi
}
check views -- '#include "app/' "views/ must not include app/"
check codec link navmath -- '#include [<"](Q[A-Za-z]*|app/|views/)' "the core must not include Qt, app/ or views/"
check codec -- '#include "(link|navmath)/' "codec/ stands below link/ and navmath/"
exit $fail
