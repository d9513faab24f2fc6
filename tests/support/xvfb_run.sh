#!/usr/bin/env bash
# xvfb_run.sh [-a] [-s "<Xvfb arguments>"] <command>...
# Runs the command under an Xvfb of its own, as "xvfb-run -a" does, without its race: Xvfb takes a
# free display itself (-displayfd: the first whose socket it can bind), so any number of runs may
# start at once. xvfb-run -a picks a number by the lock files in /tmp; runs started together pick
# the same ones, and after ten taken numbers it runs the command all the same, on a display it never
# started (the program then finds no display, or one that refuses it, for its whole run).
set -euo pipefail

server_args="-screen 0 640x480x24"
while [ $# -gt 0 ]; do
  case $1 in
    -a) shift ;;
    -s) server_args=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: xvfb_run.sh [-a] [-s <Xvfb arguments>] <command>..." >&2
  exit 2
fi

dir=$(mktemp -d /tmp/xvfb-run.XXXXXX)
server=
clean_up() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap clean_up EXIT

export XAUTHORITY=$dir/Xauthority
cookie=$(mcookie)
# The server takes every cookie of its file, whatever display the entry names; the clients look
# theirs up by the display's number, added once it is known.
xauth add :0 . "$cookie" 2>/dev/null
mkfifo "$dir/display"
# shellcheck disable=SC2086 # the server's arguments are words
Xvfb -displayfd 3 $server_args -nolisten tcp -auth "$XAUTHORITY" 3>"$dir/display" 2>"$dir/server.log" &
server=$!
display=
read -r display < "$dir/display" || true
if [ -z "$display" ]; then
  echo "xvfb_run.sh: Xvfb did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
xauth add ":$display" . "$cookie"

set +e
DISPLAY=:$display "$@"
status=$?
exit $status
