#!/usr/bin/env bash
# A user gets the same compact file on every processor: encodes the bundled pictures at several
# rates with two builds of ostrel-cli (amd64, and arm64 under qemu-user) and compares the compact
# files and the decoded BMPs byte for byte; the desktop pipeline (ostrel-cli compress: JPEG and
# PNG reading, fitting, gray copy, rate search) the same way, and the AV1 kind's encoder.
#   same_on_arm64.sh OSTREL_CLI_AMD64 "EMULATOR OSTREL_CLI_ARM64" TEST_DATA
set -u
read -r -a native <<<"$1"
read -r -a foreign <<<"$2"
data=$(realpath "$3")
# The programs run in their own folders: absolute paths.
for i in "${!native[@]}"; do [ -e "${native[$i]}" ] && native[$i]=$(realpath "${native[$i]}"); done
for i in "${!foreign[@]}"; do [ -e "${foreign[$i]}" ] && foreign[$i]=$(realpath "${foreign[$i]}"); done
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/lib.sh"
mkdir "$work/a" "$work/b"
compared=0

# run NAME ARGS...: runs both builds in their own folder; the exit status and every file written
# must be the same.
run() {
  local name=$1; shift
  (cd "$work/a" && "$@" "${native[@]}" >stdout 2>"$work/err"); local sa=$?
  (cd "$work/b" && "$@" "${foreign[@]}" >stdout 2>/dev/null); local sb=$?
  [ "$sa" -eq 0 ] || fail "$name: failed on this machine (exit status $sa): $(cat "$work/err")"
  [ "$sa" -eq "$sb" ] || fail "$name: exit status $sa on this machine, $sb on arm64"
  local f
  for f in "$work"/a/*; do
    f=$(basename "$f")
    if ! cmp -s "$work/a/$f" "$work/b/$f"; then
      fail "$name: $f differs ($(stat -c %s "$work/a/$f") bytes here, $(stat -c %s "$work/b/$f" 2>/dev/null || echo no) on arm64; first difference: $(cmp "$work/a/$f" "$work/b/$f" 2>&1 | head -1))"
    fi
    compared=$((compared + 1))
  done
  rm -f "$work"/a/* "$work"/b/*
}

for picture in imagemagick-rose-rgb24.bmp imagemagick-rose-gray8.bmp skimage-chelsea-rgb24.bmp skimage-coins-gray8.bmp; do
  for rate in 0 0.001 0.005 0.023 0.05 0.1 0.3 0.8 1.5; do
    cp "$data/$picture" "$work/a/p.bmp"
    cp "$data/$picture" "$work/b/p.bmp"
    run "encode $picture --rate $rate" sh -c '"$@" encode -q --rate '"$rate"' p.bmp && "$@" decode -q p.jpc' sh
  done
done
for picture in skimage-coffee.png jpegdec-tower.jpg jpegdec-tower_grayscale.jpg mate-FreshFlower.jpg skimage-coins.png imagemagick-rose.png; do
  for options in "" "--gray" "--target 300 --height 400 --width 400" "--target 4000 --height -1 --width 300 --fit" "--gray --fit --target 800"; do
    # shellcheck disable=SC2086
    run "compress $picture $options" sh -c '"$@" compress -q '"$data/$picture"' '"$options"' -o c.img --decoded c.bmp' sh
  done
done
# The AV1 kind: libaom's encoder and dav1d on both processors. 42 of 42 compressions gave the same
# files when this was added (six pictures; 45x60 to 320x240; gray and colour; 300 to 8000 B); two
# here, since every AV1 search is ten to twenty libaom runs and decodes, slow under qemu. Both
# searches code at qindex values between the fixed steps (libaom's rate control), so those are
# compared too.
for options in "--kind av1" "--kind av1 --gray --target 600"; do
  # shellcheck disable=SC2086
  run "compress mate-FreshFlower.jpg $options" sh -c '"$@" compress -q '"$data/mate-FreshFlower.jpg"' '"$options"' -o c.img --decoded c.bmp' sh
done

[ "$failures" -eq 0 ] || { echo "$failures of $compared files differ between amd64 and arm64"; exit 1; }
echo "$compared files identical on amd64 and arm64"
