#!/usr/bin/env bash
# Broken and hostile files through each door, one process per file as a thumbnailer or viewer
# would start it: gdk-pixbuf-thumbnailer with this build's loader, QImageReader with the Qt 6 and
# Qt 5 plugins, and the Python module. Reports each door's slowest file and largest peak memory
# (the process's own baseline included); the library's limits are 1 s and 256 MiB a file.
#   plugins/bench/hostile_doors.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
source "$here/../../tests/lib.sh"
source "$here/../samples.sh"
install_type "$build/plugins/mime/ostrel-compact.xml" "$work/mime"
"$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" \
  "$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"/*.so \
  "$build/plugins/gdk-pixbuf/loaders/libpixbufloader-ostrel.so" >"$work/loaders.cache"
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache LD_LIBRARY_PATH=$build/lib QT_QPA_PLATFORM=offscreen
export PYTHONPATH=$here/../../python PYTHONDONTWRITEBYTECODE=1
corpus=$here/../../fuzz/corpus
make_samples "$build/bin/ostrel-cli" "$here/../../tests/data" "$work/f"
make_hostile "$work/f" "$work/hostile"
# At the pixel cap: 8,192 x 8,192 colour pixels from 147 bytes (a tile-part of empty packets).
cp "$corpus/fuzz_api_decode/jasper-1x1-empty.jpc" "$work/at-cap.img"
printf '\x20\x00\x20\x00' | dd of="$work/at-cap.img" bs=1 seek=1 conv=notrunc status=none
files=("$work/at-cap.img" "$work/hostile"/* "$corpus"/fuzz_api_decode/* "$corpus"/fuzz_compact_decode/* "$corpus"/fuzz_av1_decode/*)

measure() {  # DOOR COMMAND... (the file last)
  local door=$1 slowest=0 slowest_file= largest=0 largest_file= file
  shift
  for file in "${files[@]}"; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" "$file" >/dev/null 2>&1 || true
    read -r seconds kib < <(tail -1 "$work/time")  # after "Command exited with non-zero status"
    if awk "BEGIN{exit !($seconds > $slowest)}"; then slowest=$seconds slowest_file=$(basename "$file"); fi
    if [ "$kib" -gt "$largest" ]; then largest=$kib largest_file=$(basename "$file"); fi
  done
  echo "$door: ${#files[@]} files, slowest $slowest s ($slowest_file), largest $((largest / 1024)) MiB ($largest_file)"
}
measure gdk-pixbuf-thumbnailer sh -c 'exec gdk-pixbuf-thumbnailer -s 256 "file://$1" "$0"' "$work/out.png"
measure "Qt 6 plugin" env QT_PLUGIN_PATH="$build/plugins/qt/qt6" "$build/bin/qt6_reader_test" survive
measure "Qt 5 plugin" env QT_PLUGIN_PATH="$build/plugins/qt/qt5" "$build/bin/qt5_reader_test" survive
measure "Python module" /usr/bin/python3 -c 'import sys, ostrel
try: ostrel.decode(open(sys.argv[1], "rb").read())
except ostrel.Error: pass'
