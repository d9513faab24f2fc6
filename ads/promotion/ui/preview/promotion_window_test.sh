#!/usr/bin/env bash
# The promotion popup under Xvfb: ads_promotion_window shows three apps with loopback logos, wide and
# then narrow, and checks the logos' colours itself.
#   promotion_window_test.sh <ads_promotion_window> [folder to keep the screenshots in]
set -euo pipefail
program=$1
keep=${2:-}
source "$(dirname "$0")/../../../../tests/support/window_test.sh"
window_test_start "$program" ads-promotion-window software
xvfb_run -a -s "-screen 0 1280x800x24" "$program" "$work/promotion-wide.png" "$work/promotion-narrow.png" "$work/promotion-narrow-list.png" > "$work/out.log" 2>&1 \
  || { cat "$work/out.log" >&2; exit 1; }
grep -q SHOWN "$work/out.log" || { cat "$work/out.log" >&2; exit 1; }
if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$work"/promotion-*.png "$keep/"; fi
echo "1 passed, 0 failed"
