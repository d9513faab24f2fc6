#!/usr/bin/env bash
# The viewer control flipping through 200 twelve-megapixel JPEGs (4000 x 3000) in the test host
# under Xvfb: from SelectNextItem to the next picture drawn, median and p95 (aim: median < 250 ms).
#   bench/viewer_control/flip_pictures.sh <viewer_host> [count]
set -euo pipefail
program=$1
count=${2:-200}
work=$(mktemp -d /tmp/viewer-flip.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" && chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" RIVULO_HOME="$work/home"
unset QT_QPA_PLATFORM
convert -size 4000x3000 plasma:fractal -seed 12 -quality 90 "$work/picture.jpg"
"$(dirname "$0")/../../tests/support/xvfb_run.sh" -a -s "-screen 0 1280x800x24" "$program" bench "$work/picture.jpg" "$count" 2>/dev/null | grep -E "^FLIP|^FAIL"
