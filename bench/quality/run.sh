#!/usr/bin/env bash
# The quality benchmark from scratch: installs the wallpaper packages its pictures come from and
# what it builds and plots with, builds quality_bench, runs it on both halves and draws the plots.
#   bench/quality/run.sh [--baseline [REV]] [--only-baseline] [quality_bench options...]
#       e.g. -j 4 --avif-speeds 0,4
# Results land in bench/quality/results/ unless --out names another folder (then plot that one).
#
# --baseline REV (default 7224408, the encoder before issue 16) also runs `ours` and `ours-1c` as
# revision REV builds them: REV is checked out in a temporary detached git worktree under the
# build folder (removed afterwards; its build folder is kept, so the next run compiles little),
# its quality_bench runs with this run's --half, --pictures, --boxes and -j on this manifest, and
# its rows join the results as `ours@REV` and `ours-1c@REV`, which the summary pairs with today's.
# --only-baseline skips this revision's own run (its rows in --out are kept as they are).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${OSTREL_BUILD:-$root/build}

baseline=
only_baseline=0
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --baseline)
      if [ $# -gt 1 ] && [ "${2#-}" = "$2" ]; then baseline=$2; shift; else baseline=7224408; fi ;;
    --baseline=*) baseline=${1#--baseline=} ;;
    --only-baseline) only_baseline=1 ;;
    *) args+=("$1") ;;
  esac
  shift
done
if [ "$only_baseline" = 1 ] && [ -z "$baseline" ]; then baseline=7224408; fi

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
filters=()  # the options that choose what is run, for the baseline's run as well
for ((i = 0; i < ${#args[@]}; ++i)); do
  case ${args[i]} in
    --out) out=${args[i + 1]} ;;
    --half | --pictures | --boxes | -j) filters+=("${args[i]}" "${args[i + 1]}") ;;
  esac
done
[ "$only_baseline" = 1 ] || "$build/bin/quality_bench" "${args[@]}"

if [ -n "$baseline" ]; then
  rev=$(git -C "$root" rev-parse --verify "$baseline^{commit}")
  short=$(git -C "$root" rev-parse --short=7 "$rev")
  base=$build/baseline-$short
  # A worktree left by an interrupted run is removed first; the trap removes this one.
  git -C "$root" worktree remove --force "$base/src" 2>/dev/null || rm -rf "$base/src"
  git -C "$root" worktree prune
  cleanup() { git -C "$root" worktree remove --force "$base/src" || true; git -C "$root" worktree prune; }
  trap cleanup EXIT
  git -C "$root" worktree add --quiet --detach "$base/src" "$rev"
  # Built as this build is (same build type and compiler launcher), so the encode times compare.
  cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  cmake -S "$base/src" -B "$base/build" -DOSTREL_GUI=OFF -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$(cached CMAKE_CXX_COMPILER_LAUNCHER)" \
    -DCMAKE_C_COMPILER_LAUNCHER="$(cached CMAKE_C_COMPILER_LAUNCHER)" >/dev/null
  cmake --build "$base/build" --target quality_bench -j2
  rm -rf "$base/out"
  "$base/build/bin/quality_bench" --manifest "$here/manifest.tsv" --out "$base/out" --codecs ours,ours-1c \
    "${filters[@]}"
  # Column 9 is the codec.
  awk -F, -v OFS=, -v rev="$short" 'NR > 1 && ($9 == "ours" || $9 == "ours-1c") { $9 = $9 "@" rev } 1' \
    "$base/out/rows.csv" > "$base/out/renamed.csv"
  "$build/bin/quality_bench" --out "$out" --add-rows "$base/out/renamed.csv"
fi
/usr/bin/python3 "$here/plot.py" "$out"
