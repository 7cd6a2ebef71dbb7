#!/usr/bin/env bash
# Installs what is missing, builds, and runs Ostrel: the desktop program when a display is
# available, otherwise a command-line demonstration on a bundled picture.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_GUI=ON >/dev/null
cmake --build build -j "$(nproc)"

if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x build/bin/Ostrel ]; then
  exec build/bin/Ostrel "$@"
fi

# No display: compress a bundled picture as the handheld program does (rate 0.023) and decode it.
out=$(mktemp -d)
cp tests/data/skimage-chelsea-rgb24.bmp "$out/chelsea.bmp"
build/bin/ostrel-cli encode "$out/chelsea.bmp"
build/bin/ostrel-cli decode "$out/chelsea.jpc"
build/bin/ostrel-cli info "$out/chelsea.jpc"
echo "Files left in $out"
