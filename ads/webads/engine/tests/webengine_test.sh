#!/usr/bin/env bash
# The web banner controls on the real QtWebEngine under Xvfb, with a home and XDG folders of their
# own, a private D-Bus and no shader caches: afterwards no file may be left in any of them.
#   webengine_test.sh <ads_webengine_tests> [folder to keep the screenshots in]
set -euo pipefail
program=$1
keep=${2:-}
work=$(mktemp -d /tmp/ads-webengine.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/state" "$work/run" "$work/shots"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" RIVULO_SHOTS="$work/shots"
export MESA_SHADER_CACHE_DISABLE=true MESA_GLSL_CACHE_DISABLE=true
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu-shader-disk-cache"
unset QT_QPA_PLATFORM
dbus-run-session -- "$(dirname "$0")/../../../../tests/support/xvfb_run.sh" -a -s "-screen 0 1280x800x24" "$program"
left=$(find "$work/home" "$work/config" "$work/data" "$work/cache" "$work/state" -type f | head -20)
if [ -n "$left" ]; then
  echo "FAIL: the web engine left files:" >&2
  echo "$left" >&2
  exit 1
fi
if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$work"/shots/*.png "$keep/"; fi
