#!/usr/bin/env bash
# The loader module through gdk-pixbuf as a GNOME system uses it, with the module and the type
# installed into scratch folders (GDK_PIXBUF_MODULE_FILE, XDG_DATA_DIRS): the four kinds load with
# ostrel_decode's pixels, the size comes from the header alone, broken files are refused with the
# reason and the fuzzers' corpora go through; gdk-pixbuf-thumbnailer makes of each kind the
# thumbnail it makes of the same picture decoded by ostrel-cli (skipped under the sanitizers: the
# thumbnailer cannot load an instrumented module).
#   pixbuf_test.sh TEST_PROGRAM MODULE QUERY_LOADERS SYSTEM_MODULEDIR MIME_XML OSTREL_CLI DATA
#                  THUMBNAILER_ENTRY thumbnailer|no-thumbnailer PRELOAD|none
# PRELOAD: the sanitizers' runtime, for gdk-pixbuf-query-loaders to load an instrumented module.
set -u
program=$1 module=$2 query=$3 moduledir=$4 xml=$5 cli=$6 data=$7 entry=$8 thumbnails=$9 preload=${10}
here=$(dirname "$0")
source "$here/../../tests/lib.sh"
source "$here/../samples.sh"

install_type "$xml" "$work/mime"
# The system's loaders and ours, as the loader-cache trigger writes it.
if [ "$preload" = none ]; then
  "$query" "$moduledir"/*.so "$module" >"$work/loaders.cache" || fail "gdk-pixbuf-query-loaders"
else
  LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 "$query" "$moduledir"/*.so "$module" >"$work/loaders.cache" \
    || fail "gdk-pixbuf-query-loaders"
fi
grep -q '"ostrel"' "$work/loaders.cache" || fail "loaders.cache lacks the ostrel loader: $(cat "$work/loaders.cache")"
grep -q '"image/x-ostrel-compact"' "$work/loaders.cache" || fail "loaders.cache lacks the type"
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache

f=$work/f
make_samples "$cli" "$data" "$f"
make_hostile "$f" "$work/hostile"
samples=("$f/gray.jpc" "$f/colour.img" "$f/av1-gray.img" "$f/av1-colour.img")
"$program" decode "${samples[@]}" || fail "decoding the four kinds"
"$program" decode "$data"/vectors/*_r0.005.jpc >/dev/null || fail "decoding the other encoder's files"
# The size of a file cut short after the fixed bytes: from its header, with nothing decoded.
head -c 64 "$f/colour.img" >"$work/colour-head.img"
read -r width height < <("$cli" info "$f/colour.img" | sed -n 's/.* \([0-9]*\) x \([0-9]*\),.*/\1 \2/p')
"$program" size "$work/colour-head.img" "$width" "$height" || fail "the size from the header"
"$program" refuse "$work/hostile"/* || fail "refusing broken files"
corpus=$here/../../fuzz/corpus
"$program" survive "$corpus"/fuzz_api_decode/* "$corpus"/fuzz_compact_decode/* "$corpus"/fuzz_av1_decode/* \
  || fail "the fuzzers' corpora"

if [ "$thumbnails" = thumbnailer ]; then
  grep -qx 'MimeType=image/x-ostrel-compact;' "$entry" || fail "the thumbnailer entry names no type"
  # The entry's command as GNOME Files runs it, %s %u %o filled in.
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  for file in "${samples[@]}"; do
    base=${file%.*}
    for size in 128 256; do
      command=${exec_line//%s/$size}
      command=${command//%u/file://$file}
      command=${command//%o/$base-$size.png}
      $command || fail "$command"
      "$cli" decode -q "$file" -o "$base.bmp"
      /usr/bin/gdk-pixbuf-thumbnailer -s "$size" "$base.bmp" "$base-native-$size.png"
      "$program" same "$base-$size.png" "$base-native-$size.png" || fail "$(basename "$file"): thumbnail $size"
    done
  done
fi
finish "gdk-pixbuf: four kinds loaded, sizes from the header, broken files refused$([ "$thumbnails" = thumbnailer ] && echo ", thumbnails as of the native decode")"
