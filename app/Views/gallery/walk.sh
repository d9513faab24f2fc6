#!/usr/bin/env bash
# Drives rivulo_views_gallery under Xvfb with xdotool and keeps screenshots:
#   walk.sh <gallery binary> <output folder> [light|dark]
# Run inside xvfb-run -a -s "-screen 0 1280x800x24". Prints what the window's commands did.
set -euo pipefail
bin=$1 out=$2 theme=${3:-light}
mkdir -p "$out"
log=$(mktemp)
RIVULO_THEME=$theme "$bin" > "$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do grep -q '^ready' "$log" && break; sleep 0.1; done
grep -q '^ready' "$log" || { cat "$log"; exit 1; }
win=$(xdotool search --sync --name "Rivulo views gallery" | head -1)
xdotool windowfocus --sync "$win" || true

# The centre of the last logged rectangle of that name.
at() { awk -v n="$1" '$1 == "views:" && $3 == n { x = $4 + int($6 / 2); y = $5 + int($7 / 2) } END { if (x == "") exit 1; print x, y }' "$log"; }
click() { local p; p=$(at "$1"); xdotool mousemove $p click ${2:-1}; sleep 0.3; }
shot() { sleep 0.6; import -window root "$out/gallery-$theme-$1.png"; }

sleep 3  # the piece map fills a little
shot start

# The tree: Shift+click a file of the folder (check-box mode on, its siblings up to it checked).
xdotool keydown shift; click "row:one.bin"; xdotool keyup shift
shot tree-shift-click

# The speed control: tap the ∞, type 100000, Tab away: unlimited again, shown as ∞.
click "InfinityItem"
xdotool type --delay 40 "100000"; xdotool key Tab; sleep 0.3
click "ValueItem"
xdotool key ctrl+a; xdotool type --delay 40 "5"; xdotool key Return; sleep 0.3
shot preferences

# The remove dialog: a double click on "Remove torrent and files" runs one command.
click RemoveDialogButton
shot remove-dialog
p=$(at RemoveWithContentButton); xdotool mousemove $p click --repeat 2 --delay 80 1; sleep 0.5
# The text dialog: Escape is Secondary.
click TextDialogButton
xdotool type --delay 30 "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"
shot text-dialog
xdotool key Escape; sleep 0.3
grep -E '^(command|qml: result)' "$log" || true
