#!/usr/bin/env bash
# The Qt plugin of one Qt version as Qt programs load it (QT_PLUGIN_PATH), with the type installed
# into a scratch data folder (XDG_DATA_DIRS): QImageReader reads the four kinds and the other
# encoder's files by their content, refuses broken files, gets through the fuzzers' corpora; Qt's
# MIME database gives the four kinds our type and a codestream and a disk image theirs.
#   qt_reader_test.sh TEST_PROGRAM PLUGIN_PATH MIME_XML OSTREL_CLI DATA
set -u
program=$1 plugins=$2 xml=$3 cli=$4 data=$5
here=$(dirname "$0")
source "$here/../../tests/lib.sh"
source "$here/../samples.sh"

install_type "$xml" "$work/mime"
export QT_PLUGIN_PATH=$plugins
export QT_QPA_PLATFORM=offscreen

f=$work/f
make_samples "$cli" "$data" "$f"
make_hostile "$f" "$work/hostile"
"$program" read "$f/gray.jpc" "$f/colour.img" "$f/av1-gray.img" "$f/av1-colour.img" || fail "reading the four kinds"
"$program" read "$data"/vectors/*_r0.005.jpc >/dev/null || fail "reading the other encoder's files"
"$program" refuse "$work/hostile"/* || fail "refusing broken files"
corpus=$here/../../fuzz/corpus
"$program" survive "$corpus"/fuzz_api_decode/* "$corpus"/fuzz_compact_decode/* "$corpus"/fuzz_av1_decode/* \
  || fail "the fuzzers' corpora"

"$program" type "$f"/* >"$work/types" || fail "no image format for the type"
while read -r file type; do
  case $(basename "$file") in
    real.jpc) want=image/x-jp2-codestream ;;
    disk.img) want=application/x-raw-disk-image ;;
    *) want=image/x-ostrel-compact ;;
  esac
  [ "$type" = "$want" ] || fail "QMimeDatabase: $(basename "$file") is $type, expected $want"
done <"$work/types"
finish "$(basename "$program"): four kinds read, broken files refused, types as GLib gives them"
