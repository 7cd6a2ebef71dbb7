#!/usr/bin/env bash
# Tests of the WebAssembly build against the native one (run by ./test.sh after the native tests):
#   1. node build-web/ostrel-cli.js against build/bin/ostrel-cli: the same compact files, BMPs,
#      summaries and refusals, on the pictures in tests/data and the vectors, at several rates;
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

for d in n w; do
  cp tests/data/*.bmp tests/data/*.jpg "$work/$d/"
  cp tests/data/vectors/*.jpc "$work/$d/"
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
rc=0
"${web[@]}" compress tests/data/mate-FreshFlower.jpg -o "$work/w/x.img" --decoded "$work/w/x.bmp" 2>"$work/jpeg.err" || rc=$?
grep -q "JPEG picture, which this WebAssembly build cannot read" "$work/jpeg.err" && [ "$rc" = 1 ] ||
  fail "a JPEG in the Node compress: exit $rc, $(cat "$work/jpeg.err")"
# AV1 compact files, where the native build has the AV1 kinds (the page decodes them too).
mkdir -p "$work/av1"
if "$native" compress tests/data/skimage-coffee.png --kind av1 --target 600 -q -o "$work/av1/av1-colour.img" \
     --decoded "$work/av1.bmp" 2>/dev/null &&
   "$native" compress tests/data/skimage-coins.png --kind av1 --gray --target 600 -q -o "$work/av1/av1-gray.img" \
     --decoded "$work/av1.bmp" 2>/dev/null; then
  av1=$work/av1/av1-colour.img
else
  av1=
fi
if [ -n "$av1" ]; then
  rc=0
  "${web[@]}" decode "$av1" -o "$work/w/x.bmp" 2>"$work/av1.err" || rc=$?
  grep -q "AV1 compact file, which this build cannot decode" "$work/av1.err" && [ "$rc" = 1 ] ||
    fail "an AV1 compact file in the Node decode: exit $rc, $(cat "$work/av1.err")"
fi
echo "test-web.sh: Node against native, $((SECONDS - started)) s: $compared command lines the same, $failures differing"

# The page. puppeteer-core from npm at the version the lock file pins.
node_modules=$(scripts/web-npm.sh)
mkdir -p "$work/data" "$work/vectors" "$work/bad"
cp tests/data/*.bmp tests/data/*.jpg tests/data/*.png "$work/data/"
cp fuzz/corpus/fuzz_picture_load/rose-exif-orientation-6-big-endian.jpg "$work/data/rose-exif-6.jpg"
cp tests/data/vectors/*.jpc "$work/vectors/"
head -c 100 tests/data/skimage-coins-gray8.bmp > "$work/bad/broken.bmp"
head -c 2000 tests/data/mate-FreshFlower.jpg > "$work/bad/broken.jpg"
# A JPEG header that declares 10000 x 10000 pixels, over the cap: refused before decoding.
printf '\xff\xd8\xff\xc0\x00\x11\x08\x27\x10\x27\x10\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01\xff\xd9' > "$work/bad/huge.jpg"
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
