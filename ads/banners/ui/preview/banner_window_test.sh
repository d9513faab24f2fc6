#!/usr/bin/env bash
# The banner control under Xvfb: ads_banner_window shows a loopback picture banner at scale 2; the
# screen's crop to its window holds each of the picture's four colour bands at double size.
#   banner_window_test.sh <ads_banner_window> [folder to keep the screenshot in]
set -euo pipefail

program=$1
keep=${2:-}
source "$(dirname "$0")/../../../../tests/support/window_test.sh"
window_test_start "$program" ads-banner-window software

# The program stays up until its input ends, so the screenshot is taken while it shows the banner;
# it gives up by itself when no banner comes.
mkfifo "$work/input"
status=0
xvfb_run -a -s "-screen 0 1280x800x24" bash -c '
  set -uo pipefail
  "$0" "$1/grab.png" - < "$1/input" > "$1/out.log" 2>&1 &
  pid=$!
  exec 3> "$1/input"
  until grep -q SHOWN "$1/out.log"; do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  shot=0
  if grep -q SHOWN "$1/out.log"; then
    id=$(xwininfo -name "Rivulo banner" | awk "/Window id:/{print \$4}")
    geometry=$(xwininfo -id "$id" | awk "/Absolute upper-left X/{x=\$4} /Absolute upper-left Y/{y=\$4} /Width:/{w=\$2} /Height:/{h=\$2} END{print w \"x\" h \"+\" x \"+\" y}")
    import -window root -crop "$geometry" +repage "$1/banner.png" && [ -s "$1/banner.png" ] ||
      { echo "the screenshot of $geometry failed" >&2; shot=1; }
  fi
  exec 3>&-
  wait $pid
  code=$?
  [ $code -eq 0 ] || echo "the program ended with status $code" >&2
  [ $code -eq 0 ] && [ $shot -eq 0 ]
' "$program" "$work" || status=$?
log() { cat "$work/out.log" >&2 2>/dev/null || true; }
if ! grep -qs SHOWN "$work/out.log"; then
  log; echo "FAIL: the window did not show its banner" >&2; exit 1
fi
if [ "$status" -ne 0 ]; then
  log; echo "FAIL: the banner was shown, but the run failed" >&2; exit 1
fi

# The control sits at (40, 40); the 320 x 50 picture of four 80-pixel bands shows as 640 x 100.
pixel() { convert "$work/banner.png" -format "%[pixel:p{$1,$2}]" info:; }
expect() {
  local got
  got=$(pixel "$1" "$2")
  [ "$got" = "$3" ] || { echo "FAIL: pixel $1,$2 is $got, not $3" >&2; exit 1; }
}
expect 45 45 "srgb(230,40,40)"
expect 195 135 "srgb(230,40,40)"
expect 205 45 "srgb(40,200,60)"
expect 355 135 "srgb(40,200,60)"
expect 365 90 "srgb(40,80,230)"
expect 525 90 "srgb(240,200,30)"
expect 675 135 "srgb(240,200,30)"
expect 685 90 "srgb(30,30,30)"
expect 300 145 "srgb(30,30,30)"
if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$work/banner.png" "$keep/banner-window.png"; fi
echo "1 passed, 0 failed"
