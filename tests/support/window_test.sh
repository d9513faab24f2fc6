# Sourced by the tests that show a program's window under Xvfb:
#   xvfb_run -a -s "<Xvfb arguments>" <command>...   (xvfb_run.sh here: xvfb-run -a without its race)
#   window_test_start <program> <name> [software]
# makes $work (removed at exit) with a private XDG_RUNTIME_DIR in it and lets Qt use the real
# display. Under AddressSanitizer what the X and GL libraries keep (their modules unloaded at exit)
# and the window left to exit() count as leaks: such a run checks memory use with leak detection off
# (the offscreen tests check leaks), and "software" draws with Qt Quick's software renderer.
window_test_support=$(dirname "${BASH_SOURCE[0]}")
xvfb_run() { "$window_test_support/xvfb_run.sh" "$@"; }

window_test_start() {
  local program=$1 name=$2 renderer=${3:-}
  work=$(mktemp -d "/tmp/$name.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/run" && chmod 700 "$work/run"
  export XDG_RUNTIME_DIR="$work/run"
  unset QT_QPA_PLATFORM
  # Not "ldd | grep -q": grep quits at its first match, and under pipefail the SIGPIPE that ldd can
  # then get makes the test false now and then.
  local libraries
  libraries=$(ldd "$program")
  if [[ $libraries == *libasan* ]]; then
    if [ "$renderer" = software ]; then
      export QT_QUICK_BACKEND=software
    fi
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  fi
}
