#!/usr/bin/env bash
# Builds the Debian packages of a build folder with CPack and checks them without installing them
# (the machine is left as it was): libostrel1, libostrel-dev, ostrel-cli, ostrel-gdk-pixbuf,
# python3-ostrel and, with the Qt programs, ostrel and the Qt 6 and Qt 5 image-format plugins. For each: its control fields and the dependencies dpkg-shlibdeps computed, its
# file list, its documents, nothing from the build or source tree inside. Then, extracted together
# into a staging folder: ostrel-cli compressing and decoding a picture with the packaged library,
# and the README's C example built against the packaged header with pkg-config and run. Last, on
# this machine's own architecture, scripts/test-upgrade.sh upgrades a 1.0.0 installation to them.
#   scripts/test-deb.sh BUILD_DIR [EMULATOR...]      (EMULATOR: qemu-aarch64-static for arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
shift
emulator=("$@")
./scripts/install-deps.sh deb

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
gui=$(sed -n 's/^OSTREL_GUI:BOOL=//p' "$build/CMakeCache.txt")
av1=$(sed -n 's/^OSTREL_AV1:BOOL=//p' "$build/CMakeCache.txt")
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log"; exit 1; }

source tests/lib.sh
names=(libostrel1 libostrel-dev ostrel-cli ostrel-gdk-pixbuf python3-ostrel)
[ "$gui" = ON ] && names+=(ostrel qt6-image-formats-plugin-ostrel qt5-image-formats-plugin-ostrel)
declare -A arch_of=([python3-ostrel]=all)  # the others: the build's architecture
arch=$(dpkg-deb -f "$(ls "$build"/packages/ostrel-cli_*.deb)" Architecture)
triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
got=$(cd "$build/packages" && ls ./*.deb | sed 's|^\./||' | sort | tr '\n' ' ')
want=$(for n in "${names[@]}"; do echo "${n}_${version}_${arch_of[$n]:-$arch}.deb"; done | sort | tr '\n' ' ')
[ "$got" = "$want" ] || { echo "FAIL: packages '$got', expected '$want'"; exit 1; }

libdir=/usr/lib/$triplet
same_version="(= $version)"
# What each package holds, exactly (directories aside).
declare -A contents
contents[libostrel1]="$libdir/libostrel.so.1 $libdir/libostrel.so.$version /usr/share/mime/packages/ostrel.xml"
contents[libostrel-dev]="/usr/include/ostrel.h $libdir/libostrel.so $libdir/pkgconfig/ostrel.pc"
contents[ostrel-cli]="/usr/bin/ostrel-cli /usr/share/man/man1/ostrel-cli.1.gz /usr/share/doc/ostrel-cli/examples/chelsea.png"
contents[ostrel]="/usr/share/doc/ostrel/README.md $(find docs -maxdepth 1 -name '*.md' -printf '/usr/share/doc/ostrel/%p ')
  /usr/share/applications/ostrel.desktop /usr/share/applications/ostrel-wince.desktop
  /usr/share/icons/hicolor/scalable/apps/ostrel.svg"
contents[ostrel-gdk-pixbuf]="$libdir/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-ostrel.so
  /usr/share/thumbnailers/ostrel.thumbnailer"
contents[qt6-image-formats-plugin-ostrel]="$libdir/qt6/plugins/imageformats/libostrel.so"
contents[qt5-image-formats-plugin-ostrel]="$libdir/qt5/plugins/imageformats/libostrel.so"
python=/usr/lib/python3/dist-packages/ostrel
contents[python3-ostrel]="$python/__init__.py $python/_library.py $python/pillow_plugin.py"
for program in Ostrel Ostrel_WINCE; do contents[ostrel]+=" /usr/bin/$program /usr/share/man/man1/$program.1.gz"; done
for size in 16 32 48 64 128 256; do
  contents[ostrel]+=" /usr/share/icons/hicolor/${size}x${size}/apps/ostrel.png"
  contents[ostrel]+=" /usr/share/icons/hicolor/${size}x${size}/apps/ostrel-wince.png"
done
declare -A section=([libostrel1]=libs [libostrel-dev]=libdevel [ostrel-cli]=graphics [ostrel]=graphics
                    [ostrel-gdk-pixbuf]=graphics [qt6-image-formats-plugin-ostrel]=graphics
                    [qt5-image-formats-plugin-ostrel]=graphics [python3-ostrel]=python)
# Libraries each package's Depends must name with a minimum version (computed by dpkg-shlibdeps),
# and the packages of this build it must name at exactly this version.
declare -A needs=([libostrel1]="libc6 libstdc++6 libgcc-s1" [libostrel-dev]=""
                  [ostrel-cli]="libc6 libstdc++6 libjpeg62-turbo libpng16-16"
                  [ostrel]="libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6"
                  [ostrel-gdk-pixbuf]="libgdk-pixbuf-2.0-0 libglib2.0-0"
                  [qt6-image-formats-plugin-ostrel]="libc6 libstdc++6 libqt6core6 libqt6gui6"
                  [qt5-image-formats-plugin-ostrel]="libc6 libstdc++6 libqt5core5a libqt5gui5" [python3-ostrel]="")
[ "$av1" = ON ] && needs[libostrel1]+=" libaom3 libdav1d6"
declare -A ours=([libostrel1]="" [libostrel-dev]=libostrel1 [ostrel-cli]=libostrel1 [ostrel]="ostrel-cli libostrel1"
                 [ostrel-gdk-pixbuf]=libostrel1 [qt6-image-formats-plugin-ostrel]=libostrel1
                 [qt5-image-formats-plugin-ostrel]=libostrel1 [python3-ostrel]=libostrel1)

root=$work/root  # every package extracted together, as dpkg would install them
total=0
for name in "${names[@]}"; do
  deb=$build/packages/${name}_${version}_${arch_of[$name]:-$arch}.deb
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = "$name" ] || fail "$name: Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "$name: Version: $(field Version), project version $version"
  [ -n "$(field Maintainer)" ] || fail "$name: no Maintainer"
  [ "$(field Section)" = "${section[$name]}" ] || fail "$name: Section: $(field Section)"
  description=$(field Description)
  [ "$(wc -l <<<"$description")" -gt 3 ] || fail "$name: no long description: $description"
  # The description says what the package holds, not how it might have been built.
  if grep -qi "built" <<<"$description"; then fail "$name: Description speaks of the build: $description"; fi

  # Depends: the system libraries versioned, ours at this very version, nothing build-only.
  depends=$(field Depends)
  echo "$(basename "$deb"): Depends: $depends"
  for package in ${needs[$name]}; do
    [[ ", $depends" == *", $package (>= "* ]] || fail "$name: Depends lacks a versioned $package: $depends"
  done
  for package in ${ours[$name]}; do
    [[ ", $depends," == *", $package $same_version,"* ]] || fail "$name: Depends lacks $package $same_version: $depends"
  done
  [[ "$depends" != *libopenjp2* ]] || fail "$name: Depends names OpenJPEG, which only the tests link: $depends"
  [[ "$depends" != *-dev* && "$depends" != *gtest* && "$depends" != *cross* ]] || fail "$name: Depends names build-only packages: $depends"
  [[ "$name" = ostrel || "$name" = qt6-* ]] || [[ "$depends" != *qt6* ]] || fail "$name: Depends names Qt 6: $depends"
  [ "$name" = qt5-image-formats-plugin-ostrel ] || [[ "$depends" != *qt5* ]] || fail "$name: Depends names Qt 5: $depends"
  if [ "$name" = python3-ostrel ]; then
    [ "$(field Architecture)" = all ] || fail "python3-ostrel: Architecture: $(field Architecture)"
    [[ ", $depends," == *", python3:any,"* ]] || fail "python3-ostrel: Depends lacks python3:any: $depends"
    [ "$(field Recommends)" = python3-pil ] || fail "python3-ostrel: Recommends: '$(field Recommends)'"
  fi
  if [ "$name" = ostrel-cli ]; then
    [ "$(field Breaks)" = "ostrel (<< 1.1.0)" ] || fail "ostrel-cli: Breaks: '$(field Breaks)'"
    [ "$(field Replaces)" = "ostrel (<< 1.1.0)" ] || fail "ostrel-cli: Replaces: '$(field Replaces)'"
  fi
  if [ "$name" = ostrel ]; then
    [ "$(field Recommends)" = "fonts-arphic-gbsn00lp, qt6-translations-l10n" ] \
      || fail "ostrel: Recommends: '$(field Recommends)', expected the dialogs' font and Qt's translations"
  fi

  # Contents: exactly the expected files and the package's own documents, all under /usr, root's.
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/list"
  expected=(${contents[$name]} "/usr/share/doc/$name/copyright" "/usr/share/doc/$name/changelog.gz")
  files=$(grep -v '/$' "$work/list" | sort)
  missing=$(comm -13 <(echo "$files") <(printf '%s\n' "${expected[@]}" | sort))
  extra=$(comm -23 <(echo "$files") <(printf '%s\n' "${expected[@]}" | sort))
  [ -z "$missing" ] || fail "$name lacks: $missing"
  [ -z "$extra" ] || fail "$name holds unexpected files: $extra"
  [ -z "$(grep -v '^/usr/' "$work/list" | grep -vx '/')" ] || fail "$name installs outside /usr"
  dpkg-deb -c "$deb" | awk '$2 != "root/root" {print}' | grep . && fail "$name: files not owned by root"
  total=$((total + $(grep -vc '/$' "$work/list")))

  # Its documents and control files.
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -e "$deb" "$work/control-$name"
  doc=$root/usr/share/doc/$name
  zcat "$doc/changelog.gz" >"$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] \
    || fail "$name: changelog's newest version is not $version"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" = ostrel ] || fail "$name: changelog is not ostrel's"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" \
    || fail "$name: copyright is not machine-readable"
  (cd "$root" && md5sum -c --quiet "$work/control-$name/md5sums") || fail "$name: md5sums do not match the files"
done

# The library: its soname is the package's name, its shlibs file says so, it exports only the API.
lib=$root$libdir/libostrel.so.$version
readelf -d "$lib" | grep -q 'Library soname: \[libostrel.so.1\]' || fail "libostrel's soname is not libostrel.so.1"
[ "$(readlink "$root$libdir/libostrel.so.1")" = "libostrel.so.$version" ] || fail "libostrel.so.1 is not a link to the library"
[ "$(readlink "$root$libdir/libostrel.so")" = "libostrel.so.1" ] || fail "libostrel.so is not a link to libostrel.so.1"
grep -qx "libostrel 1 libostrel1 (>= $version)" "$work/control-libostrel1/shlibs" 2>/dev/null \
  || fail "libostrel1 has no shlibs file naming libostrel 1"
grep -qx 'activate-noawait ldconfig' "$work/control-libostrel1/triggers" 2>/dev/null || fail "libostrel1 does not trigger ldconfig"
# No maintainer script that does nothing (lintian's maintainer-script-empty), and none in
# libostrel1, whose trigger is all it needs: a postrm would keep it in dpkg's "rc" state after
# "apt remove" (scripts/test-upgrade.sh removes the packages and checks that).
for name in "${names[@]}"; do
  for script in preinst postinst prerm postrm; do
    f=$work/control-$name/$script
    [ -e "$f" ] || continue
    [ "$name" = libostrel1 ] && fail "libostrel1 has a $script"
    grep -vE '^[[:space:]]*(#|$|set -e$|exit 0$)' "$f" | grep -q . || fail "$name: its $script does nothing"
  done
done
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^ostrel_' | grep -vx OSTREL_1 || true)
[ -z "$exported" ] || fail "libostrel exports more than its API: $exported"
pc=$root$libdir/pkgconfig/ostrel.pc
grep -qx 'prefix=/usr' "$pc" && grep -qx "Version: $version" "$pc" || fail "ostrel.pc: $(cat "$pc")"

# Nothing from the build or source tree: no paths of either in any file (stripped programs, no
# RPATH), no build products besides the programs and the library.
for tree in "$build" "$PWD"; do
  hits=$(grep -rlF "$tree" "$root" || true)
  [ -z "$hits" ] || fail "files mention $tree: $hits"
done
programs=(ostrel-cli)
[ "$gui" = ON ] && programs+=(Ostrel Ostrel_WINCE)
plugins=("${contents[ostrel-gdk-pixbuf]%%[[:space:]]*}")
[ "$gui" = ON ] && plugins+=("${contents[qt6-image-formats-plugin-ostrel]}" "${contents[qt5-image-formats-plugin-ostrel]}")
for binary in "${programs[@]/#//usr/bin/}" "$libdir/libostrel.so.$version" "${plugins[@]}"; do
  file "$root$binary" | grep -q 'stripped' || fail "$binary is not an ELF file"
  file "$root$binary" | grep -q 'not stripped' && fail "$binary is not stripped"
  readelf -d "$root$binary" | grep -qE "R(UN)?PATH" && fail "$binary has an RPATH"
done

# Run the extracted ostrel-cli with the packaged library; the rest comes from the system.
export LD_LIBRARY_PATH=$root$libdir
cli=("${emulator[@]}" "$root/usr/bin/ostrel-cli")
[ "$("${cli[@]}" --version)" = "ostrel-cli $version" ] || fail "extracted ostrel-cli --version"
if [ ${#emulator[@]} -eq 0 ]; then
  loads=$(ldd "$root/usr/bin/ostrel-cli" 2>&1 || true)
  [[ "$loads" == *"libostrel.so.1 => $root$libdir/libostrel.so.1 "* ]] || fail "extracted ostrel-cli does not load the packaged libostrel: $loads"
fi
cp tests/data/skimage-coins-gray8.bmp "$work/coins.bmp"
if "${cli[@]}" encode -q "$work/coins.bmp" && "${cli[@]}" decode -q "$work/coins.jpc"; then
  [[ "$("${cli[@]}" info "$work/coins.jpc")" == *"gray, 384 x 303"* ]] || fail "extracted ostrel-cli info"
  [ "$(head -c2 "$work/coins1.bmp")" = BM ] || fail "extracted ostrel-cli wrote no BMP"
else
  fail "extracted ostrel-cli could not encode and decode a picture"
fi
data=$PWD/tests/data
(cd "$work" && "${cli[@]}" compress -q "$data/skimage-chelsea.png" --target 900) || fail "extracted ostrel-cli compress"
[ -s "$work/comp.img" ] || fail "extracted ostrel-cli compress wrote no comp.img"
unset LD_LIBRARY_PATH

# The README's example against the packaged header and library (a cross build's needs its
# compiler: left to the native run).
if [ ${#emulator[@]} -eq 0 ]; then
  bash packaging/tests/readme_example_test.sh README.md "$root" "$triplet" || fail "the README's C example"
fi

# The doors for compact files from the extracted packages: the type, the loader, the thumbnailer,
# the Qt plugins and the Python module.
if [ ${#emulator[@]} -eq 0 ]; then
  bash packaging/tests/plugins_from_packages.sh "$root" "$triplet" "$build" "$gui" || fail "the plugins from the packages"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s) in the packages"; exit 1; }
echo "${names[*]}: $total files checked, extracted ostrel-cli works ($SECONDS s)"

if [ ${#emulator[@]} -eq 0 ]; then
  ./scripts/test-upgrade.sh "$build"
fi
