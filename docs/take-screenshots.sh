#!/usr/bin/env bash
# Takes the screenshots of the desktop program shown in the README: the dialog after a colour
# compression of a bundled photograph, and the same dialog with its system menu open. Runs the
# built program on a virtual X display (Xvfb), drives it with xdotool and grabs the window with
# ImageMagick. Usage: docs/take-screenshots.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/bin/Ostrel" ] || { echo "no $build/bin/Ostrel; build first" >&2; exit 1; }

work=$(mktemp -d)
# A copy of the program, so that comp.img and compress.bmp land in the scratch folder.
cp "$build/bin/Ostrel" "$work/"
n=90
while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
display=:$n
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "$app" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export DISPLAY=$display
sleep 1

"$work/Ostrel" >/dev/null 2>&1 &
app=$!
for _ in $(seq 50); do
  window=$(xdotool search --onlyvisible --name '^Ostrel$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
# Control centres in pixels: dialog units x * 6 / 4, y * 12 / 8 (载入图片 at 37,175 55x14; 彩色压缩 at 129,175 50x14).
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep "${3:-1}"; }

click 97 273 1.5                                           # 载入图片
xdotool type --delay 5 "$PWD/tests/data/jpegdec-tower.jpg"
xdotool key Return
sleep 1
click 231 273 2                                            # 彩色压缩
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage docs/ostrel-desktop.png

xdotool key alt+space
sleep 1
import -window root -crop "$((WIDTH + 20))x$((HEIGHT + 20))+$((X - 10))+$((Y - 10))" +repage docs/ostrel-system-menu.png
xdotool key Escape
echo "wrote docs/ostrel-desktop.png and docs/ostrel-system-menu.png"
