#!/usr/bin/env bash
# Takes the screenshots of the README and docs/ end to end, on virtual X displays (Xvfb) run by the openbox
# window manager, so that title bars and frames look as users see them:
#
#   docs/ostrel-desktop.png       Ostrel after a colour compression, the run's figures in the
#                                 result frame's tooltip and in the title bar
#   docs/ostrel-system-menu.png   Ostrel with its system menu open (Shift+F10)
#   docs/handheld.png             Ostrel_WINCE on a 240x320 screen: the dialog, its file dialog,
#                                 a compression's message and a refused picture's message
#
# Installs what is missing (scripts/install-deps.sh), builds the two programs, drives them with
# xdotool and grabs the screen with ImageMagick. The programs run with their own home and XDG
# folders in a scratch folder, so nothing of the user's changes.
#
# Usage: docs/take-screenshots.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${1:-build}

./scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_GUI=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target Ostrel Ostrel_WINCE >/dev/null
build=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel.XXXX")
pids=()
stop_all() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# A display of WIDTHxHEIGHT with openbox managing it.
start_display() {
  local n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=:$n
  for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
}

# The id of the first visible window whose title matches the regular expression $1.
wait_window() {
  local id=
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "no window \"$1\" appeared" >&2; exit 1; }
  echo "$id"
}

# WX WY WW WH: the client area of window $1 on the screen; FL FR FT FB: its frame's widths.
measure() {
  eval "$(xwininfo -id "$1" | awk -F: '/Absolute upper-left X/ {print "WX=" $2+0} /Absolute upper-left Y/ {print "WY=" $2+0}
                                        /Width/ {print "WW=" $2+0} /Height/ {print "WH=" $2+0}')"
  read -r FL FR FT FB < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
}

# Clicks at ($1, $2) in the client area last measured, then waits $3 seconds.
click() { xdotool mousemove $((WX + $1)) $((WY + $2)) click 1; sleep "${3:-1}"; }

# Grabs the window last measured with its frame, widened by $2 pixels to the right and $3 below.
shoot_window() {
  import -window root -crop "$((WW + FL + FR + ${2:-0}))x$((WH + FT + FB + ${3:-0}))+$((WX - FL))+$((WY - FT))" +repage "$1"
}

# --- Ostrel -------------------------------------------------------------------------------------
# A copy of the program, so that comp.img and compress.bmp land in the scratch folder, which is
# also where the file dialog opens.
mkdir "$work/desktop"
cp "$build/bin/Ostrel" "$work/desktop/"
start_display 1024x768
(cd "$work/desktop" && exec ./Ostrel) >/dev/null 2>&1 &
pids+=($!)
window=$(wait_window '^Ostrel$')
measure "$window"
# Control centres in pixels: dialog units x * 6 / 4, y * 12 / 8 (载入图片 at 37,175 55x14;
# 彩色压缩 at 129,175 50x14; the result frame at 193,14 80x111).
click 97 273 1.5                                           # 载入图片
xdotool type --delay 5 "$repo/tests/data/jpegdec-tower.jpg"
xdotool key Return
sleep 1.5
click 231 273 0.5                                          # 彩色压缩
wait_window '^Ostrel - ' >/dev/null                        # the title carries the run's figures
xdotool mousemove $((WX + 300)) $((WY + 150))              # over the result frame: its tooltip
sleep 2.5
shoot_window "$repo/docs/ostrel-desktop.png" 250 0

xdotool mousemove $((WX + 200)) $((WY + 290))
sleep 0.5
xdotool key shift+F10
sleep 1
shoot_window "$repo/docs/ostrel-system-menu.png" 0 0
xdotool key Escape
stop_all

# --- Ostrel_WINCE on a 240 x 320 screen ---------------------------------------------------------
mkdir "$work/handheld"
cp tests/data/imagemagick-rose-rgb24.bmp "$work/handheld/photo.bmp"
cp tests/data/imagemagick-rose.png "$work/handheld/png-named.bmp"  # a PNG under a BMP's name
start_display 240x320
(cd "$work/handheld" && exec "$build/bin/Ostrel_WINCE") >/dev/null 2>&1 &
pids+=($!)
window=$(wait_window '^Ostrel_WINCE$')
measure "$window"
sleep 0.5
import -window root "$work/h1.png"
# 载入压缩图片 at 36,27 70x14, below the 26-pixel caption row.
click 106 77 1.5
import -window root "$work/h2.png"
xdotool type --delay 5 photo.bmp
xdotool key Return
sleep 2
import -window root "$work/h3.png"
xdotool key Return                                         # closes 压缩成功
sleep 0.5
click 106 77 1.5
xdotool type --delay 5 png-named.bmp
xdotool key Return
sleep 2
import -window root "$work/h4.png"
xdotool key Return
stop_all
convert "$work/h1.png" "$work/h2.png" "$work/h3.png" "$work/h4.png" -bordercolor white -border 4 +append \
  "$repo/docs/handheld.png"

echo "wrote docs/ostrel-desktop.png, docs/ostrel-system-menu.png and docs/handheld.png"
