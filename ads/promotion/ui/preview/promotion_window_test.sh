#!/usr/bin/env bash
# The promotion popup under Xvfb: ads_promotion_window shows three apps with loopback logos, wide and
# then narrow, and checks the logos' colours itself.
#   promotion_window_test.sh <ads_promotion_window> [folder to keep the screenshots in]
set -euo pipefail
program=$1
keep=${2:-}
work=$(mktemp -d /tmp/ads-promotion-window.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" && chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM
# Under AddressSanitizer the window draws in software, and the window and scene graph left to exit()
# count as leaks: this run checks memory use, the offscreen tests check leaks.
if ldd "$program" | grep -q libasan; then
  export QT_QUICK_BACKEND=software
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fi
xvfb-run -a -s "-screen 0 1280x800x24" "$program" "$work/promotion-wide.png" "$work/promotion-narrow.png" "$work/promotion-narrow-list.png" > "$work/out.log" 2>&1 \
  || { cat "$work/out.log" >&2; exit 1; }
grep -q SHOWN "$work/out.log" || { cat "$work/out.log" >&2; exit 1; }
if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$work"/promotion-*.png "$keep/"; fi
echo "1 passed, 0 failed"
