#!/usr/bin/env bash
# The recipes of docs/many-pictures.md on this machine: compress --out-dir -j, and GNU parallel
# with -S : (the local machine, no ssh). Every compact file and decoded picture must be the one
# ostrel-cli compress writes for that picture alone.
set -u
cli=$1
data=$2
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
command -v parallel >/dev/null || { echo "GNU parallel is not installed (scripts/install-deps.sh installs it)"; exit 77; }

cd "$work"
mkdir photos alone bin
cp "$data/mate-FreshFlower.jpg" photos/DSC0001.JPG
cp "$data/skimage-coffee.png" photos/coffee.png
cp "$data/jpegdec-tower.jpg" photos/tower.jpg
cp "$data/imagemagick-rose-rgb24.bmp" photos/rose.bmp
ln -s "$cli" bin/ostrel-cli  # the recipes call ostrel-cli from the PATH
export PATH=$work/bin:$PATH
for p in photos/*; do
  n=$(basename "${p%.*}")
  ostrel-cli compress -q "$p" --target 600 -o "alone/$n.img" --decoded "alone/$n.bmp" || fail "compress $p alone"
done
compare() {  # FOLDER: the same files as alone/
  for f in alone/*; do same "$f" "$1/$(basename "$f")"; done
  [ "$(ls "$1" | wc -l)" -eq "$(ls alone | wc -l)" ] || fail "$1 holds $(ls "$1")"
}

expect 0 ostrel-cli compress photos/* --target 600 --out-dir small -j 2
stderr_has "^4 pictures: 4 compressed, 0 failed"
compare small

# The recipe for machines that share no folder, with this machine as the only one.
mkdir parallel-out
(cd parallel-out && ln -s ../photos photos && mkdir -p small &&
 parallel --will-cite -S : --trc small/{/.}.img --return small/{/.}.bmp \
   'mkdir -p small && ostrel-cli compress -q {} --target 600 -o small/{/.}.img --decoded small/{/.}.bmp' \
   ::: photos/*) 2>"$work/err" || fail "parallel -S : failed: $(cat "$work/err")"
compare parallel-out/small
[ "$(ls photos | wc -l)" -eq 4 ] || fail "parallel's cleanup removed pictures: $(ls photos)"

finish "compress --out-dir -j and GNU parallel -S : give the files of compress alone"
