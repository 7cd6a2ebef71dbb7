#!/usr/bin/env bash
# The doors for compact files as the packages install them, from the packages extracted into ROOT
# (scripts/test-deb.sh) with the packaged libostrel: what the system's triggers do on installation
# (shared-mime-info's on /usr/share/mime/packages, libgdk-pixbuf-2.0-0's on its loaders folder) is
# done here for ROOT; then gio gives the four kinds the type, gdk-pixbuf-thumbnailer run as the
# packaged thumbnailer entry says makes their thumbnails, the packaged Qt 6 and Qt 5 plugins read
# them and the packaged Python module and its Pillow format decode them. BUILD gives ostrel-cli's
# samples and the plugins' test programs.
#   plugins_from_packages.sh ROOT TRIPLET BUILD GUI(ON|OFF)
set -u
root=$1 triplet=$2 build=$3 gui=$4
here=$(dirname "$0")
source "$here/../../tests/lib.sh"
source "$here/../../plugins/samples.sh"
libdir=$root/usr/lib/$triplet
export LD_LIBRARY_PATH=$libdir
cli=$root/usr/bin/ostrel-cli
make_samples "$cli" "$here/../../tests/data" "$work/f"
samples=("$work/f/gray.jpc" "$work/f/colour.img" "$work/f/av1-gray.img" "$work/f/av1-colour.img")

# The folders the packages fill are those the system's triggers watch.
loaders=usr/lib/$triplet/gdk-pixbuf-2.0/2.10.0/loaders
grep -qx "interest-noawait /$loaders" /var/lib/dpkg/info/libgdk-pixbuf-2.0-0:*.triggers \
  || fail "libgdk-pixbuf-2.0-0 has no trigger on /$loaders"
grep -qx "interest-noawait /usr/share/mime/packages" /var/lib/dpkg/info/shared-mime-info.triggers \
  || fail "shared-mime-info has no trigger on /usr/share/mime/packages"

install_type "$root/usr/share/mime/packages/ostrel.xml" "$work/mime"
for file in "${samples[@]}"; do
  type=$(gio info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p')
  [ "$type" = image/x-ostrel-compact ] || fail "gio: $(basename "$file") is '$type'"
done
type=$(gio info -a standard::content-type "$work/f/real.jpc" | sed -n 's/^ *standard::content-type: //p')
[ "$type" = image/x-jp2-codestream ] || fail "gio: a JPEG-2000 codestream is '$type'"

"$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" /$loaders/*.so "$root/$loaders"/*.so \
  >"$work/loaders.cache" || fail "gdk-pixbuf-query-loaders"
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/thumbnailers/ostrel.thumbnailer")
for file in "${samples[@]}"; do
  command=${exec_line//%s/128}
  command=${command//%u/file://$file}
  command=${command//%o/${file%.*}.png}
  $command || fail "$command"
  "$cli" decode -q "$file" -o "${file%.*}.bmp"
  gdk-pixbuf-thumbnailer -s 128 "${file%.*}.bmp" "${file%.*}-native.png"
  "$build/bin/pixbuf_loader_test" same "${file%.*}.png" "${file%.*}-native.png" >/dev/null || fail "thumbnail of $file"
done

if [ "$gui" = ON ]; then
  for major in 6 5; do
    QT_PLUGIN_PATH=$libdir/qt$major/plugins QT_QPA_PLATFORM=offscreen "$build/bin/qt${major}_reader_test" read \
      "${samples[@]}" >/dev/null || fail "the packaged Qt $major plugin"
  done
fi

PYTHONPATH=$root/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "${samples[@]}" <<'PY' \
  || fail "the packaged Python module"
import os
import sys
import ostrel
from PIL import Image
assert ostrel.__file__.startswith(os.environ["PYTHONPATH"]), ostrel.__file__
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        picture = ostrel.decode(f.read())
    with Image.open(path) as image:
        assert image.format == "OSTREL" and image.tobytes() == picture.pixels, path
PY
finish "from the packages: the type, the loader and thumbnailer$([ "$gui" = ON ] && echo ", the Qt 6 and Qt 5 plugins"), the Python module"
