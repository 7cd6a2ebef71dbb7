#!/usr/bin/env bash
# Speed of the WebAssembly build against the native one; prints figures, asserts nothing.
#   - encode and decode of a 2048 x 1536 colour BMP: node build-web/ostrel-cli.js against
#     build/bin/ostrel-cli (best of 3 wall times, Node's start included and shown apart);
#   - an AV1 compact file of 2048 x 1536 decoded (dav1d in WebAssembly against the native one);
#   - the desktop defaults on a 12-megapixel JPEG, both kinds, and on a 108-megapixel one:
#     node build-web/ostrel-cli.js compress against the native one (the same libjpeg-turbo and
#     libaom, compiled for WebAssembly), and for JPEG-2000 the page in headless chromium (from the
#     press of 彩色压缩 to the result shown) against `ostrel-cli compress`.
# Needs build/bin/ostrel-cli, build-web/ (scripts/build-web.sh) and ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${OSTREL_NATIVE_CLI:-$PWD/build/bin/ostrel-cli}
web=(node "$PWD/build-web/ostrel-cli.js")
work=$(mktemp -d "$PWD/build-web/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

convert tests/data/skimage-coffee.png -resize '2048x1536!' -type TrueColor "BMP3:$work/big.bmp"
convert tests/data/skimage-chelsea.png -resize '4000x3000!' -quality 90 "$work/12mp.jpg"
convert tests/data/skimage-chelsea.png -resize '12000x9000!' -quality 90 "$work/108mp.jpg"

# Best of three wall times of a command, in seconds.
best() {
  local b=999 t0 t1 i
  for i in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    b=$(echo "$t1 - $t0" | bc -l | awk -v b="$b" '{print ($1 < b) ? $1 : b}')
  done
  echo "$b"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

startup=$(best "${web[@]}" --version)
ne=$(best "$native" encode "$work/big.bmp" --rate 0.023 -q -o "$work/n.jpc")
we=$(best "${web[@]}" encode "$work/big.bmp" --rate 0.023 -q -o "$work/w.jpc")
cmp "$work/n.jpc" "$work/w.jpc"
nd=$(best "$native" decode "$work/n.jpc" -q -o "$work/n.bmp")
wd=$(best "${web[@]}" decode "$work/n.jpc" -q -o "$work/w.bmp")
cmp "$work/n.bmp" "$work/w.bmp"
printf 'encode 2048x1536 at 0.023: native %.3f s, node %.3f s (%.3f s of it starting node): %sx (%sx without the start)\n' \
  "$ne" "$we" "$startup" "$(ratio "$we" "$ne")" "$(ratio "$(echo "$we - $startup" | bc -l)" "$ne")"
printf 'decode 2048x1536:          native %.3f s, node %.3f s: %sx (%sx without the start)\n' \
  "$nd" "$wd" "$(ratio "$wd" "$nd")" "$(ratio "$(echo "$wd - $startup" | bc -l)" "$nd")"

"$native" compress "$work/big.bmp" --kind av1 --height 0 --width 0 --target 40000 -q -o "$work/n-av1.img" \
  --decoded "$work/n-av1.bmp"
nd=$(best "$native" decode "$work/n-av1.img" -q -o "$work/n.bmp")
wd=$(best "${web[@]}" decode "$work/n-av1.img" -q -o "$work/w.bmp")
cmp "$work/n.bmp" "$work/w.bmp"
printf 'decode 2048x1536 AV1:      native %.3f s, node %.3f s: %sx (%sx without the start)\n' \
  "$nd" "$wd" "$(ratio "$wd" "$nd")" "$(ratio "$(echo "$wd - $startup" | bc -l)" "$nd")"

for case in "12mp jpeg2000" "12mp av1" "108mp jpeg2000" "108mp av1"; do
  set -- $case
  nc=$(best "$native" compress "$work/$1.jpg" --kind "$2" -q -o "$work/n.img" --decoded "$work/n.bmp")
  wc=$(best "${web[@]}" compress "$work/$1.jpg" --kind "$2" -q -o "$work/w.img" --decoded "$work/w.bmp")
  cmp "$work/n.img" "$work/w.img"
  printf 'compress %-6s JPEG, desktop defaults, %-8s: native %.3f s, node %.3f s: %sx (%sx without the start)\n' \
    "$1" "$2" "$nc" "$wc" "$(ratio "$wc" "$nc")" "$(ratio "$(echo "$wc - $startup" | bc -l)" "$nc")"
done

nc=$(best "$native" compress "$work/12mp.jpg" -q -o "$work/c.img" --decoded "$work/c.bmp")
node_modules=$(scripts/web-npm.sh)
page=$(NODE_PATH=$node_modules node bench/web/page_bench.js build-web/site "$work/12mp.jpg")
printf 'compress 12 MP JPEG, desktop defaults: native %.3f s, page %.3f s: %sx\n' "$nc" "$page" "$(ratio "$page" "$nc")"
