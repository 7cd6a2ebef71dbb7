#!/usr/bin/env bash
# Placeholder sizes from scratch: installs the quality benchmark's wallpaper packages, the pinned
# npm packages thumbhash and blurhash (package-lock.json, into BUILD/npm-placeholders/), builds
# placeholder_bench and runs its three steps into bench/placeholders/results/ (or --out DIR).
#   bench/placeholders/run.sh [-j N] [--pictures a,b] [--out DIR]      (default -j 6)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${OSTREL_BUILD:-$root/build}

out=$here/results
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift ;;
    -j | --pictures) args+=("$1" "$2"); shift ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[[ " ${args[*]} " == *" -j "* ]] || args+=(-j 6)

packages=(libwebp-dev nodejs)
packages+=($(grep -v '^#' "$root/bench/quality/manifest.tsv" | cut -f4 | sort -u))
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" flock /tmp/apt.lock apt-get update -qq
  "${sudo[@]}" flock /tmp/apt.lock apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

npm_dir=$build/npm-placeholders
mkdir -p "$npm_dir"
if ! cmp -s "$here/package-lock.json" "$npm_dir/node_modules/.ostrel-lock" 2>/dev/null; then
  cp "$here/package.json" "$here/package-lock.json" "$npm_dir/"
  (cd "$npm_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2)
  cp "$here/package-lock.json" "$npm_dir/node_modules/.ostrel-lock"
fi

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_GUI=OFF
cmake --build "$build" --target placeholder_bench -j4

rm -rf "$out/work"
"$build/bin/placeholder_bench" prepare --out "$out" "${args[@]}"
OSTREL_NPM_DIR=$npm_dir node "$here/hashes.mjs" "$out"
"$build/bin/placeholder_bench" score --out "$out" >/dev/null
echo "run.sh: $out/summary.md, $out/sheet.png, $out/rows.csv ($((SECONDS / 60)) min $((SECONDS % 60)) s)"
