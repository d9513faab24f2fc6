#!/usr/bin/env bash
# The viewer control under Xvfb: viewer_host shows ffmpeg- and ImageMagick-made media in
# ViewerControl over the real view model (a video, three pictures, a piece of music with the
# equalizer, a text document) and drives it with clicks, keys and the wheel; at each "SHOT <name>" this script takes
# the screen with import, crops it to the window (xwininfo) and lets the host go on. The shots are
# checked for what they must show and kept in the folder given.
#   viewer_host_test.sh <viewer_host> [folder to keep the screenshots in]
set -euo pipefail

program=$1
keep=${2:-}
source "$(dirname "$0")/../../tests/support/window_test.sh"
window_test_start "$program" viewer-host
mkdir -p "$work/shots"
export RIVULO_HOME="$work/home"

# 20 s of a moving test picture at 640 x 360 (x264 in Matroska) with a tone; 10 s of music (MP3);
# three 1600 x 1000 pictures; 20 s of a dark picture with a tone, and an SRT file in the user's Videos
# folder for the file dialog to find.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=640x360:r=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t 20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$work/movie.mkv"
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=330:sample_rate=44100" -t 10 -c:a libmp3lame "$work/tone.mp3"
convert -size 1600x1000 gradient:"rgb(230,60,40)-rgb(40,60,230)" "$work/p1.png"
convert -size 1600x1000 plasma:fractal -seed 7 "$work/p2.png" 2>/dev/null || convert -size 1600x1000 xc:"rgb(40,200,60)" "$work/p2.png"
convert -size 1600x1000 xc:"rgb(240,200,30)" "$work/p3.png"
ffmpeg -nostdin -v error -y -f lavfi -i "color=c=0x203040:s=640x360:r=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t 20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$work/dark.mkv"
export HOME="$work/user"
mkdir -p "$HOME/Videos"
printf '1\n00:00:00,000 --> 00:01:00,000\nA SUBTITLE PICKED IN THE DIALOG\n' > "$HOME/Videos/Talk.srt"
{
  printf 'Rivulo notes\n\nA plain text document in the viewer.\nLine three, with \xc3\xa9 and \xe2\x82\xac.\n'
  for i in $(seq -w 5 200); do echo "Line $i of the notes"; done
} > "$work/notes.txt"

# Runs the host with its arguments under Xvfb, taking its shots.
run() {
  local status=0
  xvfb_run -a -s "-screen 0 1280x800x24" bash -c '
    set -uo pipefail
    work=$1; shift
    # Emptied here, before the host starts: a loaded machine may start it late, and the requests
    # of the run before must not be taken for its own.
    : > "$work/out.log"
    "$@" >> "$work/out.log" 2> "$work/err.log" &
    pid=$!
    seen=0
    while kill -0 $pid 2>/dev/null; do
      line=$(grep -E "^(SHOT|CLICK) " "$work/out.log" | sed -n "$((seen + 1))p")
      name=$(echo "$line" | cut -d" " -f2)
      id=
      [ -z "$name" ] || id=$(xwininfo -name "Rivulo viewer host" 2>/dev/null | awk "/Window id:/{print \$4}")
      # Without a window id xwininfo and xdotool would wait for a click on the screen: look again.
      if [ -n "$id" ]; then
        if [ "${line%% *}" = CLICK ]; then
          # A click of the windowing system at a point of the window.
          xdotool mousemove --window "$id" $(echo "$line" | cut -d" " -f3,4) click 1
        else
          import -window root "$work/screen.png"
          geometry=$(xwininfo -id "$id" | awk "/Absolute upper-left X/{x=\$4} /Absolute upper-left Y/{y=\$4} /Width:/{w=\$2} /Height:/{h=\$2} END{print w \"x\" h \"+\" x \"+\" y}")
          convert "$work/screen.png" -crop "$geometry" +repage "$work/shots/$name.png"
        fi
        touch "$work/shots/$name.taken"
        seen=$((seen + 1))
      fi
      sleep 0.05
    done
    wait $pid
  ' host "$work" "$@" || status=$?
  cat "$work/out.log"
  [ $status -eq 0 ] || cat "$work/err.log" >&2
  return $status
}

status=0
run "$program" video "$work/movie.mkv" "$work/shots" || status=1
run "$program" pictures "$work/shots" "$work/p1.png" "$work/p2.png" "$work/p3.png" || status=1
run "$program" audio "$work/tone.mp3" "$work/shots" || status=1
run "$program" document "$work/notes.txt" "$work/shots" || status=1
run "$program" resume "$work/movie.mkv" "$work/shots" || status=1
run "$program" contrast "$work/tone.mp3" "$work/shots" || status=1
run "$program" layouts "$work/dark.mkv" "$work/shots" || status=1
movie_log=$work/movie.log
if run "$program" movie "$work/shots" > "$movie_log"; then cat "$movie_log"; else cat "$movie_log"; status=1; fi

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
size=$(identify -format "%wx%h" "$work/shots/mini-layout.png")
[ "$size" = "480x270" ] || { echo "FAIL: the mini layout's shot is $size" >&2; exit 1; }
# The picked subtitle: white text in the lower part of the dark video, none before the pick.
white() { convert "$1" -crop 960x160+0+360 +repage -colorspace gray -threshold 75% -format "%[fx:int(100000*mean)]" info:; }
before=$(white "$work/shots/subtitle-none.png"); after=$(white "$work/shots/subtitle.png")
echo "subtitle: white pixels per 100000 below the picture's middle: before the pick $before, after it $after"
[ "$before" -lt 50 ] && [ "$after" -gt 300 ] || { echo "FAIL: the picked subtitle is not drawn" >&2; exit 1; }
echo "PASS the subtitle picked in the file dialog is drawn"
# The first picture's red-to-blue gradient fills the window's height (red below the info header);
# the next one is yellow.
convert "$work/shots/pictures.png" -crop 100x20+430+90 +repage -format "%[fx:int(255*mean.r)] %[fx:int(255*mean.b)]" info: |
  awk '{ exit !($1 > 150 && $2 < 120) }' || { echo "FAIL: the first picture's top is not red" >&2; exit 1; }
convert "$work/shots/pictures-next.png" -crop 100x100+430+200 +repage -format "%[fx:int(255*mean.r)] %[fx:int(255*mean.g)] %[fx:int(255*mean.b)]" info: |
  awk '{ exit !($1 > 150 || $3 < 200) }' || { echo "FAIL: the next picture is not shown" >&2; exit 1; }
echo "PASS the picture shots show their pictures"

# The downloading movie at 2.0 s: the picture is ffmpeg's frame of that time scaled into the video
# area (mean difference per channel under 8 above the subtitle band); the band holds the subtitle
# (it differs from the subtitle-free frame); the seek bar's downloaded range is drawn.
if grep -q "^SHOT movie$" "$movie_log"; then
  movie=$(awk '/^MOVIE /{print $2}' "$movie_log")
  read -r vx vy vw vh <<< "$(awk '/^VIDEO /{print $2, $3, $4, $5}' "$movie_log")"
  # The frame on screen is the one the player stopped in (25 frames a second).
  at=$(awk '/^PAUSED /{ printf "%.3f", (int($2 * 25 + 0.001)) / 25 + 0.001 }' "$movie_log")
  echo "movie: paused at $(awk '/^PAUSED /{print $2}' "$movie_log") s, comparing ffmpeg's frame at $at s"
  ffmpeg -nostdin -v error -y -ss "$at" -i "$movie" -frames:v 1 -sn "$work/frame.png"
  convert "$work/frame.png" -resize "${vw}x${vh}!" "$work/frame-scaled.png"
  convert "$work/shots/movie.png" -crop "${vw}x${vh}+${vx}+${vy}" +repage "$work/video.png"
  band=$((vh * 78 / 100))
  diff_of() {  # region: mean difference per channel (0-255) between the shot and ffmpeg's frame
    convert \( "$work/video.png" -crop "$1" +repage \) \( "$work/frame-scaled.png" -crop "$1" +repage \) -compose difference -composite \
      -format "%[fx:int(255*mean.r+0.5)] %[fx:int(255*mean.g+0.5)] %[fx:int(255*mean.b+0.5)]" info:
  }
  above=$(diff_of "${vw}x${band}+0+0")
  inside=$(diff_of "${vw}x$((vh - band))+0+${band}")
  echo "movie: mean difference above the subtitle band $above, in the band $inside"
  awk -v a="$above" 'BEGIN { split(a, d, " "); exit !(d[1] < 8 && d[2] < 8 && d[3] < 8) }' ||
    { echo "FAIL: the paused frame does not match ffmpeg's frame at 2.0 s ($above)" >&2; status=1; }
  awk -v b="$inside" 'BEGIN { split(b, d, " "); exit !(d[1] + d[2] + d[3] >= 6) }' ||
    { echo "FAIL: the subtitle band shows no subtitle ($inside)" >&2; status=1; }
  read -r bx by bw bh <<< "$(awk '/^BAND /{print $2, $3, $4, $5}' "$movie_log")"
  inband=$(convert "$work/shots/movie-bar.png" -crop "$((bw - 20))x${bh}+$((bx + 10))+${by}" +repage -colorspace gray -format "%[fx:int(255*mean)]" info:)
  after=$(convert "$work/shots/movie-bar.png" -crop "20x${bh}+$((bx + bw + 10))+${by}" +repage -colorspace gray -format "%[fx:int(255*mean)]" info:)
  echo "movie: seek bar brightness in the downloaded range $inband, past it $after"
  [ "$inband" -gt $((after + 20)) ] || { echo "FAIL: the seek bar draws no downloaded range" >&2; status=1; }
  [ $status -ne 0 ] || echo "PASS the downloading movie's frame, subtitle and downloaded range"
  [ -z "$keep" ] || { mkdir -p "$keep"; cp "$work/frame-scaled.png" "$keep/viewer-host-movie-ffmpeg-frame.png"; }
fi
exit $status
