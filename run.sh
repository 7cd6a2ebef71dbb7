#!/usr/bin/env bash
# Installs what the programs need, builds them (no tests, no benchmarks: ./test.sh builds
# everything), and runs Ostrel: the desktop program when a display is available, otherwise a
# demonstration of ostrel-cli compress on a bundled photo, in both kinds of compact file.
#   ./run.sh [ARGUMENTS OF Ostrel]
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh run

log=build/run-build.log
mkdir -p build
echo "Building Ostrel's programs in build/ (output in $log) ..."
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_GUI=ON -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF &&
       cmake --build build -j "$(nproc)"; } >"$log" 2>&1; then
  tail -40 "$log"
  echo "run.sh: the build failed; the whole output is in $log" >&2
  exit 1
fi
cli=build/bin/ostrel-cli

if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x build/bin/Ostrel ]; then
  exec build/bin/Ostrel "$@"
fi

# No display: a photo from a camera (1600 x 1203, 81 KB) compressed as the desktop program
# compresses it by default (fitted into a box 100 pixels wide and 137 high, a target of 1200
# bytes), once in each kind.
photo=tests/data/mate-FreshFlower.jpg
demo=build/demo
mkdir -p "$demo"
echo
echo "No display, so here is ostrel-cli compress on $photo ($(stat -c %s "$photo") bytes),"
echo "at the desktop program's defaults: fitted into a box 100 pixels wide and 137 high, aimed at"
echo "1200 bytes; once as JPEG 2000 (the default kind), once as AV1 (--kind av1)."
echo
"$cli" compress "$photo" -o "$demo/flower.img" --decoded "$demo/flower.bmp"
"$cli" compress "$photo" --kind av1 -o "$demo/flower-av1.img" --decoded "$demo/flower-av1.bmp"
echo
echo "The compact files and what they decode to:"
for f in flower.img flower.bmp flower-av1.img flower-av1.bmp; do
  printf '  %-26s %6d bytes\n' "$demo/$f" "$(stat -c %s "$demo/$f")"
done
echo
echo "Next, try:"
echo "  $cli info $demo/*.img"
echo "  xdg-open $demo/flower.bmp        # the decoded picture"
echo "  base64 -w 0 $demo/flower.img     # the compact file as text, for a message"
echo "  $cli compress YOUR-PHOTO.jpg --target 600             # writes comp.img and compress.bmp"
echo "  $cli compress YOUR-PHOTO.jpg --target 600 --kind av1  # here, in the current folder"
for command in qr text; do
  if "$cli" --help | grep -q "^  $command "; then
    echo "  $cli $command $demo/flower.img"
  fi
done
echo "  $cli --help; see README.md for installing and docs/ for the rest"
