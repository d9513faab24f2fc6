#!/usr/bin/env bash
# The real rivulo under Xvfb, in a private RIVULO_HOME and XDG_RUNTIME_DIR:
#   rivulo_binary_test.sh <bin folder> <window name> <case>
# Cases: window, second-instance, relative-path, after-kill, started-together, desktop-entry, xdg-open,
# theme-light, theme-dark.
# Every wait is on an event (a window, a log line, a process end), bounded by a deadline.
set -euo pipefail

bin=$1
name=$2
case_name=$3
rivulo="$bin/rivulo"

work=$(mktemp -d /tmp/rivulo-binary.XXXXXX)
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
# No DHT router: a test run resolves no public name.
export RIVULO_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" RIVULO_DEBUG=1 RIVULO_DHT_ROUTERS=""
unset QT_QPA_PLATFORM
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done; exit 1; }

# Polls a condition every 50 ms for at most $2 seconds (default 10).
wait_for() {
  local what=$1 limit=${2:-10}
  local deadline=$(( $(date +%s%N) + limit * 1000000000 ))
  until eval "$what"; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

windows() { xwininfo -root -tree 2>/dev/null | grep -cF "\"$name\": (" || true; }
has_window() { [ "$(windows)" -ge 1 ]; }
logged() { grep -qxF "$2" "$1" 2>/dev/null; }
count_logged() { grep -cxF "$2" "$1" 2>/dev/null || true; }

# Starts the app in the background, logging to $work/$1.log; its pid goes to the variable $2.
start_app() {
  local log="$work/$1.log"; shift
  "$rivulo" "$@" >"$log" 2>&1 &
  last_pid=$!
  pids+=("$last_pid")
}

# The first instance with its window up and the helper's start-up launch handed over.
start_first() {
  start_app first
  first=$last_pid
  wait_for has_window || fail "no window named '$name'"
  wait_for 'logged "$work/first.log" "app: protocol activation: launchatstartup:"' || fail "no start-up launch"
}

magnet="magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=a"

# Stores the theme and the background kind in the roaming settings before the app starts.
store_theme() {
  mkdir -p "$work/home/roaming"
  printf '{"values": {"CurrentTheme": {"type": "string", "value": "%s"}, "Background": {"type": "int32", "value": %d}}}\n' \
    "$1" "$2" >"$work/home/roaming/settings.json"
}

# The colour of the window's pixel at its lower right corner (the page; the navigation pane lies on
# the left), as "#RRGGBB".
corner_colour() {
  read -r x y w h < <(xwininfo -name "$name" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
  import -window root -crop "1x1+$((x + w - 5))+$((y + h - 5))" "$work/corner.png"
  convert "$work/corner.png" -format '#%[hex:p{0,0}]' info: | cut -c1-7
}

# Starts the app with a stored theme (background none) and waits until the page shows its colour.
expect_theme_colour() {
  local theme=$1 expected=$2
  store_theme "$theme" 0
  start_first
  wait_for '[ "$(corner_colour)" = "$expected" ]' 30 || fail "the page shows $(corner_colour), not $expected of $theme"
  kill "$first"
  wait "$first" 2>/dev/null || true
}

run_case() {
  case "$1" in
    theme-light)
      expect_theme_colour SilverTheme "#F2F2F2"
      ;;
    theme-dark)
      expect_theme_colour NemoTheme "#394257"
      ;;
    window)
      start_first
      read -r x y w h < <(xwininfo -name "$name" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
      # The first frame may still be on its way: shoot until the page is drawn.
      shot_colours() {
        import -window root -crop "${w}x${h}+${x}+${y}" "$work/window.png"
        colours=$(identify -format %k "$work/window.png")
        [ "$colours" -ge 2 ]
      }
      wait_for shot_colours || fail "the window shows $colours colour(s)"
      ;;
    second-instance)
      start_first
      "$rivulo" "$magnet" >"$work/second.log" 2>&1 || fail "the second start exited $?"
      wait_for 'logged "$work/first.log" "app: protocol activation: $magnet"' || fail "the magnet did not arrive"
      [ "$(count_logged "$work/first.log" "app: protocol activation: $magnet")" -eq 1 ] || fail "more than one activation"
      [ "$(windows)" -eq 1 ] || fail "$(windows) windows"
      kill -0 "$first" || fail "the first instance ended"
      ;;
    relative-path)
      start_first
      mkdir "$work/files" && echo x >"$work/files/a.torrent"
      (cd "$work/files" && "$rivulo" a.torrent) >"$work/second.log" 2>&1 || fail "the second start exited $?"
      wait_for 'logged "$work/first.log" "app: file activation: $work/files/a.torrent"' || fail "no absolute path arrived"
      ;;
    after-kill)
      start_first
      kill -9 "$first"
      wait "$first" 2>/dev/null || true
      wait_for '! has_window' || fail "the killed window stays"
      start_app again
      wait_for has_window || fail "no window after the first instance was killed"
      wait_for 'logged "$work/again.log" "app: protocol activation: launchatstartup:"' || fail "no start-up launch"
      ;;
    started-together)
      start_app a; a=$last_pid
      start_app b; b=$last_pid
      # One of them hands its launch to the other and ends with 0.
      wait_for '! kill -0 $a 2>/dev/null || ! kill -0 $b 2>/dev/null' || fail "both keep running"
      if kill -0 "$a" 2>/dev/null; then winner=a; loser=$b; else winner=b; loser=$a; fi
      wait "$loser" || fail "the second start exited $?"
      wait_for has_window || fail "no window"
      wait_for 'logged "$work/$winner.log" "app: protocol activation: launchatstartup:"' || fail "no start-up launch"
      [ "$(count_logged "$work/$winner.log" "app: launch activation: ")" -eq 2 ] || fail "the two launches did not both arrive"
      [ "$(windows)" -eq 1 ] || fail "$(windows) windows"
      ;;
    desktop-entry)
      desktop-file-validate "$bin/rivulo.desktop" || fail "the desktop entry is not valid"
      grep -qxF "Exec=$rivulo %U" "$bin/rivulo.desktop" || fail "Exec is not the built program"
      grep -qxF "MimeType=x-scheme-handler/magnet;" "$bin/rivulo.desktop" || fail "MimeType"
      ! grep -rqi "bittorrent\|torrent;" "$bin/rivulo.desktop" || fail "a torrent MIME type is named"
      ;;
    xdg-open)
      export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_DATA_DIRS="$work/none"
      mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
      cp "$bin/rivulo.desktop" "$XDG_DATA_HOME/applications/"
      xdg-mime default rivulo.desktop x-scheme-handler/magnet
      [ "$(xdg-mime query default x-scheme-handler/magnet)" = rivulo.desktop ] || fail "not the magnet handler"
      start_first
      xdg-open "$magnet" >"$work/xdg-open.log" 2>&1 || fail "xdg-open exited $?"
      wait_for 'logged "$work/first.log" "app: protocol activation: $magnet"' || fail "the magnet did not reach the app"
      ;;
    *)
      echo "unknown case $1" >&2; exit 2 ;;
  esac
}

# The app runs its engine: it runs in a network namespace of its own (only loopback, up), with the
# DHT and port mapping stored off, and without the user's D-Bus.
if [ -z "${RIVULO_IN_XVFB:-}" ] && [ "$case_name" != desktop-entry ]; then
  RIVULO_IN_XVFB=1 exec "$(dirname "$0")/../../tests/support/xvfb_run.sh" -a -s "-screen 0 1280x800x24" unshare --net "$0" "$@"
fi
if [ -n "${RIVULO_IN_XVFB:-}" ]; then
  ip link set lo up
fi
mkdir -p "$work/home/local"
printf '{"values": {"IsDhtEnabled": {"type": "boolean", "value": false}, "IsEnabledUPNP": {"type": "boolean", "value": false}}}\n' \
  >"$work/home/local/settings.json"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus"
run_case "$case_name"
echo "ok: $case_name"
