# Sourced by the plugins' tests: make_samples CLI DATA DIR writes a compact file of each kind into
# DIR with the names ostrel-cli gives them (.jpc from encode, .img from compress), the pictures
# small enough for quick tests:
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
  "$cli" restore "$dir/real.jpc" >/dev/null
  truncate -s 1M "$dir/disk.img"
  /usr/sbin/mkfs.ext2 -q -F "$dir/disk.img" >/dev/null 2>&1
}
