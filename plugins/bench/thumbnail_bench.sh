#!/usr/bin/env bash
# The time GNOME Files waits for a thumbnail of a 137 x 100 compact file: gdk-pixbuf-thumbnailer
# run as the thumbnailer entry says (a process each, as GNOME's thumbnail factory starts them), the
# loader from this build. Median and slowest of RUNS runs for each kind; the target is 50 ms.
#   plugins/bench/thumbnail_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath "$1")
runs=${2:-30}
here=$(dirname "$0")
source "$here/../../tests/lib.sh"
source "$here/../samples.sh"
install_type "$build/plugins/mime/ostrel-compact.xml" "$work/mime"
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
"$query" "$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"/*.so \
  "$build/plugins/gdk-pixbuf/loaders/libpixbufloader-ostrel.so" >"$work/loaders.cache"
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache LD_LIBRARY_PATH=$build/lib
cli=$build/bin/ostrel-cli
convert "$here/../../tests/data/skimage-chelsea.png" -resize '137x100!' "$work/picture.png"
"$cli" compress -q "$work/picture.png" --width 137 --height 100 --target 1200 -o "$work/jpeg2000.img" --decoded "$work/d.bmp"
"$cli" compress -q "$work/picture.png" --width 137 --height 100 --target 1200 --kind av1 -o "$work/av1.img" --decoded "$work/d.bmp"
for kind in jpeg2000 av1; do
  "$cli" info "$work/$kind.img"
  times=()
  for _ in $(seq "$runs"); do
    begin=$(date +%s%N)
    gdk-pixbuf-thumbnailer -s 256 "file://$work/$kind.img" "$work/$kind.png"
    times+=($((($(date +%s%N) - begin) / 1000)))
  done
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  echo "$kind: thumbnail median $((sorted[runs / 2] / 1000)).$(printf %03d $((sorted[runs / 2] % 1000))) ms," \
       "slowest $((sorted[runs - 1] / 1000)).$(printf %03d $((sorted[runs - 1] % 1000))) ms over $runs runs"
done
