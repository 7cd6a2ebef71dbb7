#!/usr/bin/env bash
# The file type as GLib sees it (gio info, and xdg-mime under GNOME, which asks gio): the four kinds
# of compact file under both of ostrel-cli's names get image/x-ostrel-compact, the other encoder's
# files (tests/data/vectors) too; a JPEG-2000 codestream .jpc and a disk image .img keep their
# types, as does an AV1 compact file with a side of 32,768 or more. The type is installed with the
# system's into a scratch MIME database (XDG_DATA_DIRS), as the package installs it.
#   mime_test.sh XML OSTREL_CLI DATA
set -u
xml=$1 cli=$2 data=$3
source "$(dirname "$0")/../../tests/lib.sh"
source "$(dirname "$0")/../samples.sh"

install_type "$xml" "$work/mime"
make_samples "$cli" "$data" "$work/f"

type_by_gio() { gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
type_by_xdg() { XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$1"; }
check() {  # FILE TYPE
  local by
  for by in gio xdg; do
    local got
    got=$(type_by_$by "$1")
    [ "$got" = "$2" ] || fail "$by: $(basename "$1") is '$got', expected $2"
  done
}

ours=image/x-ostrel-compact
f=$work/f
# Each kind under each name: the magic rule decides, not the extension.
for name in gray colour av1-gray av1-colour; do
  for ext in jpc img; do
    [ -e "$f/$name.$ext" ] || cp "$f/$name".* "$f/$name.$ext"
    check "$f/$name.$ext" "$ours"
  done
done
check "$f/real.jpc" image/x-jp2-codestream
check "$f/disk.img" application/x-raw-disk-image

# The same bytes under a name of no type: magic alone.
cp "$f/gray.jpc" "$f/gray-noext"
cp "$f/av1-colour.img" "$f/av1-noext"
check "$f/gray-noext" "$ours"
check "$f/av1-noext" "$ours"

# An AV1 kind's side of 32,768 or more, or of 0, is outside the rule: the file gets its extension's type.
for patch in '1:\x80\x00' '3:\x80\x01' '1:\x00\x00'; do
  offset=${patch%%:*}
  for ext in jpc img; do
    cp "$f/av1-colour.img" "$f/av1-side.$ext"
    printf "${patch#*:}" | dd of="$f/av1-side.$ext" bs=1 seek="$offset" conv=notrunc status=none
  done
  check "$f/av1-side.jpc" image/x-jp2-codestream
  check "$f/av1-side.img" application/x-raw-disk-image
done
# Sides 32,767 and 1 are in it.
cp "$f/av1-colour.img" "$f/av1-edge.img"
printf '\x7f\xff\x00\x01' | dd of="$f/av1-edge.img" bs=1 seek=1 conv=notrunc status=none
check "$f/av1-edge.img" "$ours"

# The other encoder's compact files, gray and colour.
count=0
for file in "$data"/vectors/*.jpc; do
  [ "$(type_by_gio "$file")" = "$ours" ] || fail "gio: $(basename "$file") is '$(type_by_gio "$file")'"
  count=$((count + 1))
done
finish "mime: four kinds, $count files of another encoder, a codestream, a disk image and AV1 sides typed right"
