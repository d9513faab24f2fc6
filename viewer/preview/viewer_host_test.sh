#!/usr/bin/env bash
# The viewer control under Xvfb: viewer_host plays an ffmpeg-made video in ViewerControl over the
# real view model and drives it with clicks, keys and the wheel; at each "SHOT <name>" this script
# takes the screen with import, crops it to the window (xwininfo) and lets the host go on. The
# pictures are checked for the video's colours and kept in the folder given.
#   viewer_host_test.sh <viewer_host> [folder to keep the screenshots in]
set -euo pipefail

program=$1
keep=${2:-}
work=$(mktemp -d /tmp/viewer-host.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/shots" && chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
export RIVULO_HOME="$work/home"
unset QT_QPA_PLATFORM
if ldd "$program" | grep -q libasan; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fi

# 20 s of a moving test picture at 640 x 360 (x264 in Matroska) with a tone.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=640x360:r=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t 20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$work/movie.mkv"

status=0
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -uo pipefail
  "$0" "$1/movie.mkv" "$1/shots" > "$1/out.log" 2> "$1/err.log" &
  pid=$!
  taken=0
  while kill -0 $pid 2>/dev/null; do
    name=$(grep "^SHOT " "$1/out.log" | sed -n "$((taken + 1))p" | cut -d" " -f2)
    if [ -n "$name" ]; then
      import -window root "$1/screen.png"
      id=$(xwininfo -name "Rivulo viewer host" | awk "/Window id:/{print \$4}")
      geometry=$(xwininfo -id "$id" | awk "/Absolute upper-left X/{x=\$4} /Absolute upper-left Y/{y=\$4} /Width:/{w=\$2} /Height:/{h=\$2} END{print w \"x\" h \"+\" x \"+\" y}")
      convert "$1/screen.png" -crop "$geometry" +repage "$1/shots/$name.png"
      touch "$1/shots/$name.taken"
      taken=$((taken + 1))
    fi
    sleep 0.05
  done
  wait $pid
' "$program" "$work" || status=$?
cat "$work/out.log"
[ $status -eq 0 ] || { cat "$work/err.log" >&2; }

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  for f in "$work"/shots/*.png; do [ -e "$f" ] && cp "$f" "$keep/viewer-host-$(basename "$f")"; done
fi
# The picture is no empty background: many colours in the video area of the playing shot.
colours=$(convert "$work/shots/playing.png" -crop 400x200+280+120 +repage -format "%k" info:)
[ "$colours" -gt 200 ] || { echo "FAIL: the playing shot shows $colours colours in the video" >&2; exit 1; }
echo "PASS the playing shot shows $colours colours in the video"
# Full screen: the shot is the screen's size.
size=$(identify -format "%wx%h" "$work/shots/fullscreen.png")
[ "$size" = "1280x800" ] || { echo "FAIL: the full-screen shot is $size" >&2; exit 1; }
size=$(identify -format "%wx%h" "$work/shots/mini.png")
[ "$size" = "480x270" ] || { echo "FAIL: the mini shot is $size" >&2; exit 1; }
exit $status
