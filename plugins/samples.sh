# Sourced by the plugins' tests, after tests/lib.sh.
#
# make_samples CLI DATA DIR writes a compact file of each kind into DIR with the names ostrel-cli
# gives them (.jpc from encode, .img from compress), the pictures small enough for quick tests:
#   gray.jpc         kind 41  (ostrel-cli encode of an 8-bit gray BMP)
#   colour.img       kind 47  (ostrel-cli compress)
#   av1-gray.img     kind 160 (ostrel-cli compress --gray --kind av1)
#   av1-colour.img   kind 161 (ostrel-cli compress --kind av1)
# and the files that share their extensions: real.jpc, a JPEG-2000 codestream (ostrel-cli restore
# of a copy of gray.jpc), and disk.img, an ext2 file-system image.
make_samples() {
  local cli=$1 data=$2 dir=$3
  mkdir -p "$dir"
  cp "$data/skimage-coins-gray8.bmp" "$dir/gray.bmp"
  "$cli" encode -q "$dir/gray.bmp" --rate 0.05
  rm "$dir/gray.bmp"
  "$cli" compress -q "$data/skimage-chelsea.png" --target 600 -o "$dir/colour.img" --decoded "$dir/colour.bmp"
  "$cli" compress -q "$data/skimage-chelsea.png" --target 400 --gray --kind av1 -o "$dir/av1-gray.img" \
    --decoded "$dir/av1-gray.bmp"
  "$cli" compress -q "$data/skimage-chelsea.png" --target 600 --kind av1 -o "$dir/av1-colour.img" \
    --decoded "$dir/av1-colour.bmp"
  rm "$dir"/*.bmp
  cp "$dir/gray.jpc" "$dir/real.jpc"
  "$cli" restore "$dir/real.jpc" >/dev/null 2>&1
  truncate -s 1M "$dir/disk.img"
  /usr/sbin/mkfs.ext2 -q -F "$dir/disk.img" >/dev/null 2>&1
}

# make_hostile SAMPLES DIR: broken compact files that every door must refuse, made from the samples
# of make_samples: empty, the header alone, cut in half, a changed width, a height of 0, an AV1
# header before garbage, a 65,535 x 65,535 picture in a few bytes (over the pixel cap), and for the
# JPEG-2000 kinds bytes after the end (the AV1 decoder reads a frame and leaves what follows).
make_hostile() {
  local samples=$1 dir=$2 name
  mkdir -p "$dir"
  : >"$dir/empty.img"
  printf '\x2f\x00\x10\x00\x10' >"$dir/header-alone.img"
  printf '\x2f\xff\xff\xff\xff\x00\xff\x90' >"$dir/huge.img"
  printf '\xa1\xff\xff\xff\xff\x10\x00\x00' >"$dir/huge-av1.img"
  printf '\xa1\x00\x10\x00\x10\xde\xad\xbe\xef' >"$dir/av1-garbage.img"
  cp "$samples/gray.jpc" "$dir/zero-height.img"
  printf '\x00\x00' | dd of="$dir/zero-height.img" bs=1 seek=3 conv=notrunc status=none
  for name in gray.jpc colour.img av1-gray.img av1-colour.img; do
    local file=$samples/$name base=${name%.*}
    head -c $(($(stat -c %s "$file") / 2)) "$file" >"$dir/$base-cut.img"
    cp "$file" "$dir/$base-wider.img"
    printf '\x01\x01' | dd of="$dir/$base-wider.img" bs=1 seek=1 conv=notrunc status=none
  done
  for name in gray.jpc colour.img; do
    { cat "$samples/$name"; printf '\x12\x34\x56'; } >"$dir/${name%.*}-padded.img"
  done
}

# install_type XML DIR: a MIME database in DIR/share/mime as a system holds it once the package is
# installed: the system's packages and ours merged into one cache (a type in a folder of its own
# before the system's would win every glob it shares in Qt). Exports XDG_DATA_DIRS and
# XDG_DATA_HOME for it alone.
install_type() {
  local xml=$1 dir=$2
  mkdir -p "$dir/share/mime/packages" "$dir/home"
  cp /usr/share/mime/packages/*.xml "$xml" "$dir/share/mime/packages/"
  update-mime-database "$dir/share/mime" 2>"$dir/update.log" || fail "update-mime-database refused the package"
  export XDG_DATA_DIRS=$dir/share XDG_DATA_HOME=$dir/home
}
