#!/usr/bin/env bash
# The quality benchmark from scratch: installs the wallpaper packages its pictures come from and
# what it builds and plots with, builds quality_bench, runs it on both halves and draws the plots.
#   bench/quality/run.sh [quality_bench options...]     e.g. -j 4 --avif-speeds 0,4
# Results land in bench/quality/results/ unless --out names another folder (then plot that one).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${OSTREL_BUILD:-$root/build}

packages=(libavif-dev python3-matplotlib python3-skimage)
packages+=($(grep -v '^#' "$here/manifest.tsv" | cut -f4 | sort -u))
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" flock /tmp/apt.lock apt-get update -qq
  "${sudo[@]}" flock /tmp/apt.lock apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_GUI=OFF
cmake --build "$build" --target quality_bench -j2

out=$here/results
args=("$@")
for ((i = 0; i < ${#args[@]}; ++i)); do [ "${args[i]}" = --out ] && out=${args[i + 1]}; done
"$build/bin/quality_bench" "$@"
/usr/bin/python3 "$here/plot.py" "$out"
