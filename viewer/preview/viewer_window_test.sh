#!/usr/bin/env bash
# The viewer's controls under Xvfb: viewer_window plays a blue ffmpeg-made video in
# MediaPlayerElement with an external SRT drawn over it, beside ViewerImage showing a picture of
# four colours. The screen's crop to the window must hold the video's blue, the subtitle's light
# pixels in the bottom band of the video only, and the picture's four colours.
#   viewer_window_test.sh <viewer_window> [folder to keep the screenshot in]
set -euo pipefail

program=$1
keep=${2:-}
source "$(dirname "$0")/../../tests/support/window_test.sh"
window_test_start "$program" viewer-window

# 20 s of solid blue at 640 x 360, x264; a subtitle from 0.5 s to 19 s; a 200 x 200 picture of four
# 100-pixel squares.
ffmpeg -nostdin -v error -y -f lavfi -i "color=c=0x2050c8:s=640x360:r=25" -t 20 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p "$work/blue.mkv"
printf '1\n00:00:00,500 --> 00:00:19,000\nRivulo subtitles WWWW MMMM\n\n' > "$work/subs.srt"
convert -size 100x100 xc:"rgb(230,40,40)" xc:"rgb(40,200,60)" +append "$work/top.png"
convert -size 100x100 xc:"rgb(40,80,230)" xc:"rgb(240,200,30)" +append "$work/bottom.png"
convert "$work/top.png" "$work/bottom.png" -append "$work/picture.png"

xvfb_run -a -s "-screen 0 1280x800x24" bash -c '
  set -euo pipefail
  "$0" "$1/blue.mkv" "$1/subs.srt" "$1/picture.png" 3 > "$1/out.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 400); do grep -q SHOWN "$1/out.log" && break; kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  grep -q SHOWN "$1/out.log"
  import -window root "$1/screen.png"
  id=$(xwininfo -name "Rivulo viewer" | awk "/Window id:/{print \$4}")
  geometry=$(xwininfo -id "$id" | awk "/Absolute upper-left X/{x=\$4} /Absolute upper-left Y/{y=\$4} /Width:/{w=\$2} /Height:/{h=\$2} END{print w \"x\" h \"+\" x \"+\" y}")
  convert "$1/screen.png" -crop "$geometry" +repage "$1/viewer.png"
  wait $pid
' "$program" "$work" || { cat "$work/out.log" >&2; echo "FAIL: the window did not show its video" >&2; exit 1; }

shot=$work/viewer.png
fail() { echo "FAIL: $*" >&2; [ -z "$keep" ] || { mkdir -p "$keep" && cp "$shot" "$keep/viewer-window.png"; }; exit 1; }
# A pixel's colour within 12 of each channel (the video goes through YUV).
near() {
  local got r g b
  got=$(convert "$shot" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:)
  IFS=, read -r r g b <<< "$got"
  local want=($3 $4 $5)
  for i in 0 1 2; do
    local v=$([ $i = 0 ] && echo $r || { [ $i = 1 ] && echo $g || echo $b; })
    local d=$(( v - want[i] ))
    [ ${d#-} -le 12 ] || fail "pixel $1,$2 is ($got), not near ($3,$4,$5)"
  done
}
# The share of light pixels (the subtitle's text) in a region.
light() { convert "$shot" -crop "$1" +repage -colorspace gray -threshold 75% -format "%[fx:mean]" info:; }

# The video fills the player at (20, 20), 640 x 360.
near 40 40 32 80 200
near 640 200 32 80 200
near 340 60 32 80 200
# The subtitle: light text in the bottom third of the video, none in its top half.
bottom=$(light 640x120+20+260)
top=$(light 640x180+20+20)
awk -v b="$bottom" -v t="$top" 'BEGIN { exit !(b > 0.004 && t == 0) }' ||
  fail "subtitle band light share $bottom, top half $top"
# The picture, fitted into 540 x 360 at (680, 20): 360 x 360 centred, from x = 770.
near 860 110 230 40 40
near 1040 110 40 200 60
near 860 290 40 80 230
near 1040 290 240 200 30
# The window's own background beside the picture.
near 700 200 32 32 32
if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$shot" "$keep/viewer-window.png" && cp "$work/screen.png" "$keep/viewer-screen.png"; fi
echo "1 passed, 0 failed"
