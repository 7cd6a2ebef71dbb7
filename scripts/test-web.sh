#!/usr/bin/env bash
# Tests of the WebAssembly build against the native one (run by ./test.sh after the native tests):
#   1. node build-web/ostrel-cli.js against build/bin/ostrel-cli: the same compact files of both
#      kinds, BMPs, text forms, summaries and refusals, on BMP, JPEG and PNG pictures (tests/data,
#      pictures made here: 1x1, gray, palette, Exif-turned, 12 and 108 megapixels) and the vectors;
#      and the page's module on its own (tests/web/module_test.js), function by function;
#   2. the page in headless chromium (tests/web/page_test.js), served on 127.0.0.1 and opened
#      from a file, against the native outputs.
# Screenshots land in build-web/screenshots/. Prints how long it took.
#   OSTREL_NATIVE_CLI   the native ostrel-cli (default build/bin/ostrel-cli, built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

native=${OSTREL_NATIVE_CLI:-$root/build/bin/ostrel-cli}
if [ ! -x "$native" ]; then
  # A build folder already configured (./test.sh's) keeps its options.
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -DOSTREL_GUI=OFF -DOSTREL_BENCH=OFF >/dev/null
  cmake --build build -j "$(nproc)" --target ostrel-cli
fi
scripts/build-web.sh
web=(node "$root/build-web/ostrel-cli.js")

work=$(mktemp -d "$root/build-web/test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# Runs one command line with both programs in two folders holding the same inputs, and compares
# exit status, standard output, standard error and every file it wrote (out*). The first argument
# says whether the command must succeed ("ok") or fail ("refused"), so that two equal usage
# errors never pass for a comparison.
mkdir -p "$work/n" "$work/w"
same() {
  local expect=$1 what=$2; shift 2
  # keep=1 leaves the inputs named out* that were put there for this command (restore, shrink).
  [ "${keep:-0}" = 1 ] || rm -rf "$work/n"/out* "$work/w"/out*
  local rn=0 rw=0
  (cd "$work/n" && "$native" "$@" >out.stdout 2>out.stderr) || rn=$?
  (cd "$work/w" && "${web[@]}" "$@" >out.stdout 2>out.stderr) || rw=$?
  if { [ "$expect" = ok ] && [ "$rn" != 0 ]; } || { [ "$expect" = refused ] && [ "$rn" = 0 ]; }; then
    fail "$what: native exit $rn, expected $expect ($(head -c 300 "$work/n/out.stderr"))"
    return
  fi
  if [ "$rn" != "$rw" ]; then
    fail "$what: exit $rn native, $rw node ($(head -c 300 "$work/w/out.stderr"))"
    return
  fi
  local f
  for f in "$work/n"/out*; do
    [ -f "$f" ] || continue  # a folder (--out-dir) is compared by the caller
    if ! cmp -s "$f" "$work/w/${f##*/}"; then
      fail "$what: ${f##*/} differs"
      return
    fi
    # Written with the same permissions (the umask applies to both).
    if [ "$(stat -c %a "$f")" != "$(stat -c %a "$work/w/${f##*/}")" ]; then
      fail "$what: ${f##*/} has mode $(stat -c %a "$work/w/${f##*/}") from Node, $(stat -c %a "$f") native"
      return
    fi
  done
  compared=$((compared + 1))
}
compared=0

# Pictures made here, beside those of tests/data: the smallest, a gray and a palette PNG, an
# Exif-turned JPEG, and a 12 and a 108 megapixel JPEG (the latter over the pixel cap as a whole,
# read only in the rows and at the scale the fit needs).
pictures=$work/pictures
mkdir -p "$pictures"
cp tests/data/*.bmp tests/data/*.jpg tests/data/*.png "$pictures/"
cp fuzz/corpus/fuzz_picture_load/rose-exif-orientation-6-big-endian.jpg "$pictures/rose-exif-6.jpg"
convert -size 1x1 xc:'#3080c0' "$pictures/one-1x1.bmp"
convert -size 1x1 xc:'#3080c0' "$pictures/one-1x1-png.png"
convert -size 1x1 xc:'#3080c0' -quality 90 "$pictures/one-1x1-jpeg.jpg"
convert tests/data/skimage-chelsea.png -colorspace Gray "$pictures/chelsea-gray8.png"
convert tests/data/skimage-coffee.png -colors 200 PNG8:"$pictures/coffee-palette.png"
# A large picture as a stream of PPM rows (a gradient whose phase moves a row at a time) into cjpeg.
big_jpeg() {  # WIDTH HEIGHT OUT
  python3 -c '
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
row = bytes((x * 7 + (x // 97) * 31) & 255 for x in range(3 * w + 3 * 4096))
out = sys.stdout.buffer
out.write(b"P6 %d %d 255\n" % (w, h))
for y in range(h):
    k = 3 * ((y * 13) % 4096)
    out.write(row[k:k + 3 * w])
' "$1" "$2" | cjpeg -quality 85 >"$3"
}
big_jpeg 4000 3000 "$work/big-12mp.jpg"
big_jpeg 12000 9000 "$work/big-108mp.jpg"
for d in n w; do
  cp tests/data/*.bmp tests/data/*.jpg "$work/$d/"
  cp tests/data/vectors/*.jpc "$work/$d/"
  cp -r "$pictures" "$work/$d/pictures"
  cp "$work"/big-*.jpg "$work/$d/"
done

# Encode at several rates, then decode what was written.
for bmp in tests/data/*.bmp; do
  name=$(basename "$bmp" .bmp)
  for rate in 0 0.005 0.023 0.1 2; do
    same ok "encode $name at $rate" encode "$name.bmp" --rate "$rate" -o "out-$name.jpc"
    cp "$work/n/out-$name.jpc" "$work/n/in-$name.jpc"
    cp "$work/n/out-$name.jpc" "$work/w/in-$name.jpc"
    same ok "decode $name at $rate" decode "in-$name.jpc" -o out.bmp
  done
done

# The desktop sequences on BMPs: the same comp.img, compress.bmp and summary line.
for bmp in tests/data/*.bmp; do
  name=$(basename "$bmp")
  for args in "" "--gray" "--target 300" "--target 4000 --height 0 --width 0" \
              "--target 900 --height 60 --width -1 --gray" "--target 1500 --fit"; do
    # shellcheck disable=SC2086
    same ok "compress $name $args" compress "$name" $args -o out.img --decoded out.bmp
  done
done

# A batch with parallel jobs: the WebAssembly build has no threads, and does the batch on one.
mkdir -p "$work/n/batch" "$work/w/batch"
for d in n w; do cp tests/data/imagemagick-rose-rgb24.bmp tests/data/skimage-coins-gray8.bmp "$work/$d/batch/"; done
same ok "compress a batch with -j 2" compress batch/imagemagick-rose-rgb24.bmp batch/skimage-coins-gray8.bmp \
  --out-dir out-batch -j 2 -q
for f in "$work/n/out-batch"/*; do
  cmp -s "$f" "$work/w/out-batch/${f##*/}" || fail "compress a batch with -j 2: ${f##*/} differs"
done

# Both kinds from BMP, JPEG and PNG, one Node run for each kind and box (a batch writes every
# picture's compact file and decoded BMP, and its summary lines).
same_dir() {  # EXPECT WHAT DIR ARGS...: same, then every file in DIR
  local what=$2 dir=$3
  same "$1" "$what" "${@:4}"
  local f
  for f in "$work/n/$dir"/*; do
    cmp -s "$f" "$work/w/$dir/${f##*/}" || fail "$what: ${f##*/} differs"
  done
  [ "$(ls "$work/n/$dir" | wc -l)" = "$(ls "$work/w/$dir" | wc -l)" ] || fail "$what: other files written"
}
(cd "$pictures" && ls) >"$work/pictures.txt"
picture_names=()
while read -r f; do picture_names+=("pictures/$f"); done <"$work/pictures.txt"
for kind in jpeg2000 av1; do
  # A larger box for JPEG-2000 only: our coder in WebAssembly is quick, libaom's generic C is not.
  boxes=("" "--gray" "--target 300 --height 60 --width -1")
  [ "$kind" = jpeg2000 ] && boxes+=("--target 3000 --height 400 --width 300")
  # AV1 beyond the first box at effort 1, the default's first part (the same libaom calls), as the
  # default effort codes every file three times over.
  [ "$kind" = av1 ] && boxes=("" "--gray --effort 1" "--target 300 --height 60 --width -1 --effort 1")
  for args in "${boxes[@]}"; do
    # shellcheck disable=SC2086
    same_dir ok "compress --kind $kind $args, every picture" out-pictures compress "${picture_names[@]}" --kind "$kind" $args \
      --out-dir out-pictures -q
  done
  # A colour and a gray file of the kind, decoded by both (and opened by the page below).
  for what in "colour skimage-coffee.png" "gray skimage-coins.png --gray"; do
    # shellcheck disable=SC2086
    set -- $what
    same ok "compress $2 --kind $kind ${3:-}" compress "pictures/$2" --kind "$kind" ${3:-} --target 600 -o out.img \
      --decoded out.bmp
    for d in n w; do cp "$work/n/out.img" "$work/$d/in-$kind-$1.img"; done
  done
  same ok "decode a gray $kind file" decode "in-$kind-gray.img" -o out.bmp
  same ok "decode a colour $kind file" decode "in-$kind-colour.img" -o out.bmp
  # The large JPEGs at the desktop defaults.
  same ok "compress big-12mp.jpg --kind $kind" compress big-12mp.jpg --kind "$kind" -o out.img --decoded out.bmp
  same ok "compress big-108mp.jpg --kind $kind" compress big-108mp.jpg --kind "$kind" --effort 1 -o out.img \
    --decoded out.bmp
done

# Text forms: written, and read back by decode.
same ok "text" text in-av1-colour.img
cp "$work/n/out.stdout" "$work/n/in-text.txt"
cp "$work/n/out.stdout" "$work/w/in-text.txt"
same ok "text --text-form base32768" text in-jpeg2000-gray.img --text-form base32768
same ok "text --link" text in-av1-gray.img --link https://example.org/ostrel/
same ok "decode a text form" decode in-text.txt -o out.bmp

# The vectors: every one through info (one run), and decoded at four of their seven rates (each
# run starts Node, about a second on a busy machine; the other rates are decoded above).
(cd tests/data/vectors && ls -- *.jpc) > "$work/vectors.txt"
# shellcheck disable=SC2046
same ok "info on every vector" info $(cat "$work/vectors.txt")
for jpc in tests/data/vectors/*_r0.jpc tests/data/vectors/*_r0.023.jpc tests/data/vectors/*_r0.5.jpc \
           tests/data/vectors/*_r2.jpc; do
  same ok "decode $(basename "$jpc")" decode "$(basename "$jpc")" -o out.bmp
done

# restore and shrink in place.
for d in n w; do cp "$work/$d/coffee-rgb24_r0.023.jpc" "$work/$d/out-round.jpc"; done
keep=1 same ok "restore" restore out-round.jpc
keep=1 same ok "shrink" shrink out-round.jpc

# Refusals say the same, and the web build says what it cannot do.
head -c 100 tests/data/skimage-coins-gray8.bmp > "$work/n/cut.bmp"
cp "$work/n/cut.bmp" "$work/w/"
same refused "a cut BMP" encode cut.bmp -o out.jpc
same refused "a cut BMP in compress" compress cut.bmp -o out.img --decoded out.bmp
same refused "a missing file" decode missing.jpc -o out.bmp
same refused "no command" --bogus
# Broken and hostile pictures and compact files of both kinds: refused with the native reasons.
head -c 2000 tests/data/mate-FreshFlower.jpg >"$work/n/cut.jpg"
head -c 3000 tests/data/skimage-coffee.png >"$work/n/cut.png"
# A JPEG header that declares 10000 x 10000 pixels and no scan (read at the scale the fit needs,
# so refused for the missing scan), and a PNG header that declares as many (over the pixel cap).
printf '\xff\xd8\xff\xc0\x00\x11\x08\x27\x10\x27\x10\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01\xff\xd9' >"$work/n/huge.jpg"
huge_png() {
  python3 -c '
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
ihdr = struct.pack(">IIBBBBB", 10000, 10000, 8, 2, 0, 0, 0)
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) +
                        chunk(b"IEND", b""))'
}
huge_png >"$work/n/huge.png"
echo "not a picture" >"$work/n/notes.png"
av1=$work/n/in-av1-colour.img
head -c $(($(stat -c %s "$av1") - 7)) "$av1" >"$work/n/cut-av1.img"
{ cat "$av1"; printf '\0\0\0'; } >"$work/n/padded-av1.img"
echo "ostrel:LwBkAEsAFAFAQEhI!" >"$work/n/bad-text.txt"
for f in cut.jpg cut.png huge.jpg huge.png notes.png cut-av1.img padded-av1.img bad-text.txt; do cp "$work/n/$f" "$work/w/"; done
for f in cut.jpg cut.png huge.jpg huge.png notes.png; do
  same refused "compress $f" compress "$f" -o out.img --decoded out.bmp
  same refused "compress $f --kind av1" compress "$f" --kind av1 -o out.img --decoded out.bmp
done
for f in cut-av1.img padded-av1.img bad-text.txt; do
  same refused "decode $f" decode "$f" -o out.bmp
done
# The page's module itself, its functions against native: compress, decode, text forms, refusals.
node tests/web/module_test.js build-web/ostrel-web.js "$native" "$work/n" tests/data/mate-FreshFlower.jpg \
  tests/data/skimage-coins.png tests/data/imagemagick-rose-gray8.bmp "$pictures/one-1x1-png.png" >"$work/module.log" ||
  fail "the module (tests/web/module_test.js): $(grep -c FAIL "$work/module.log") checks, $(grep -m3 FAIL "$work/module.log")"

echo "test-web.sh: Node against native, $((SECONDS - started)) s: $compared command lines the same, $failures differing"

mkdir -p "$work/av1"
cp "$work/n/in-av1-colour.img" "$work/av1/av1-colour.img"
cp "$work/n/in-av1-gray.img" "$work/av1/av1-gray.img"

# The page. puppeteer-core from npm at the version the lock file pins.
node_modules=$(scripts/web-npm.sh)
mkdir -p "$work/data" "$work/vectors" "$work/bad"
cp tests/data/*.bmp tests/data/*.jpg tests/data/*.png "$work/data/"
cp fuzz/corpus/fuzz_picture_load/rose-exif-orientation-6-big-endian.jpg "$work/data/rose-exif-6.jpg"
cp tests/data/vectors/*.jpc "$work/vectors/"
head -c 100 tests/data/skimage-coins-gray8.bmp > "$work/bad/broken.bmp"
head -c 2000 tests/data/mate-FreshFlower.jpg > "$work/bad/broken.jpg"
# Over the pixel cap: the module reads the picture natively, and a PNG declares its size as it is.
huge_png >"$work/bad/huge.png"
echo "not a picture" > "$work/bad/notes.png"
printf '\x2f\x00\x10\x00\x10no codestream here' > "$work/bad/broken.img"
rc=0
NODE_PATH=$node_modules node tests/web/page_test.js build-web/site "$work" "$native" build-web/screenshots || rc=$?
[ "$rc" = 0 ] || fail "the page (tests/web/page_test.js)"

echo "test-web.sh: $((SECONDS - started)) s"
if [ "$failures" -ne 0 ]; then
  echo "test-web.sh: $failures failed"
  exit 1
fi
echo "test-web.sh: all passed"
