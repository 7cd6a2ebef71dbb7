#!/usr/bin/env bash
# Builds the Debian package of a build folder with CPack and checks it without installing it (the
# machine is left as it was): its control fields and the dependencies dpkg-shlibdeps computed, its
# file list, its documents, nothing from the build or source tree inside, and the extracted
# ostrel-cli compressing and decoding a picture with the system's libraries.
#   scripts/test-deb.sh BUILD_DIR [EMULATOR...]      (EMULATOR: qemu-aarch64-static for arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
shift
emulator=("$@")
./scripts/install-deps.sh deb

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
gui=$(sed -n 's/^OSTREL_GUI:BOOL=//p' "$build/CMakeCache.txt")
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log"; exit 1; }
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: expected one package, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}

source tests/lib.sh
field() { dpkg-deb -f "$deb" "$1"; }

# Control fields.
arch=$(field Architecture)
[ "$(field Package)" = ostrel ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project version $version"
[ "$(basename "$deb")" = "ostrel_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# The description says what the package holds, not how it might have been built.
if field Description | grep -qi "built"; then fail "Description speaks of the build: $(field Description)"; fi
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"

# Depends: computed by dpkg-shlibdeps from the programs' libraries, versioned, and exactly the
# libraries the programs link (each library package appears with a minimum version).
depends=$(field Depends)
echo "$(basename "$deb"): Depends: $depends"
required=(libc6 libstdc++6 libgcc-s1 libjpeg62-turbo libpng16-16)
[ "$gui" = ON ] && required+=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6)
for package in "${required[@]}"; do
  [[ ", $depends" == *", $package (>= "* ]] || fail "Depends lacks a versioned $package: $depends"
done
[[ "$depends" != *libopenjp2* ]] || fail "Depends names OpenJPEG, which only the tests link: $depends"
[ "$gui" = ON ] || [[ "$depends" != *libqt6* ]] || fail "Depends names Qt without the Qt programs"
if [ "$gui" = ON ]; then
  [ "$(field Recommends)" = "fonts-arphic-gbsn00lp, qt6-translations-l10n" ] \
    || fail "Recommends: '$(field Recommends)', expected the dialogs' font and Qt's translations"
fi
[[ "$depends" != *-dev* && "$depends" != *gtest* && "$depends" != *cross* ]] || fail "Depends names build-only packages: $depends"

# Contents: the programs, manual pages, documents; all under /usr; nothing else.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/list"
programs=(ostrel-cli)
[ "$gui" = ON ] && programs+=(Ostrel Ostrel_WINCE)
expected=(/usr/share/doc/ostrel/copyright /usr/share/doc/ostrel/changelog.gz /usr/share/doc/ostrel/README.md
          /usr/share/doc/ostrel/examples/chelsea.png)
for program in "${programs[@]}"; do expected+=("/usr/bin/$program" "/usr/share/man/man1/$program.1.gz"); done
if [ "$gui" = ON ]; then
  expected+=(/usr/share/applications/ostrel.desktop /usr/share/applications/ostrel-wince.desktop
             /usr/share/icons/hicolor/scalable/apps/ostrel.svg)
  for size in 16 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/ostrel.png"
               "/usr/share/icons/hicolor/${size}x${size}/apps/ostrel-wince.png")
  done
fi
for path in "${expected[@]}"; do grep -qx "$path" "$work/list" || fail "package lacks $path"; done
files=$(grep -v '/$' "$work/list" | sort)
extra=$(comm -23 <(echo "$files") <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$extra" ] || fail "package holds unexpected files: $extra"
[ -z "$(grep -v '^/usr/' "$work/list" | grep -vx '/')" ] || fail "package installs outside /usr"
dpkg-deb -c "$deb" | awk '$2 != "root/root" {print}' | grep . && fail "files not owned by root"

# Extract, as dpkg would install it, and look inside.
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
doc=$work/root/usr/share/doc/ostrel
zcat "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] \
  || fail "changelog's newest version is not $version"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" = ostrel ] || fail "changelog is not ostrel's"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" \
  || fail "copyright is not machine-readable"
grep -q '^License: CC0-1.0' "$doc/copyright" || fail "copyright lacks the example picture's licence"
(cd "$work/root" && md5sum -c --quiet "$work/control/md5sums") || fail "md5sums do not match the files"
# Nothing from the build or source tree: no paths of either in any file (stripped programs, no
# RPATH), no build products besides the programs.
for tree in "$build" "$PWD"; do
  hits=$(grep -rlF "$tree" "$work/root" || true)
  [ -z "$hits" ] || fail "files mention $tree: $hits"
done
for program in "${programs[@]}"; do
  file "$work/root/usr/bin/$program" | grep -q 'stripped' || fail "$program is not an executable"
  file "$work/root/usr/bin/$program" | grep -q 'not stripped' && fail "$program is not stripped"
  readelf -d "$work/root/usr/bin/$program" | grep -qE "R(UN)?PATH" && fail "$program has an RPATH"
done

# Run the extracted ostrel-cli: it finds its libraries in the standard places.
cli=("${emulator[@]}" "$work/root/usr/bin/ostrel-cli")
[ "$("${cli[@]}" --version)" = "ostrel-cli $version" ] || fail "extracted ostrel-cli --version"
cp tests/data/skimage-coins-gray8.bmp "$work/coins.bmp"
if "${cli[@]}" encode -q "$work/coins.bmp" && "${cli[@]}" decode -q "$work/coins.jpc"; then
  [[ "$("${cli[@]}" info "$work/coins.jpc")" == *"gray, 384 x 303"* ]] || fail "extracted ostrel-cli info"
  [ "$(head -c2 "$work/coins1.bmp")" = BM ] || fail "extracted ostrel-cli wrote no BMP"
else
  fail "extracted ostrel-cli could not encode and decode a picture"
fi
(cd "$work" && "${cli[@]}" compress -q "$doc/examples/chelsea.png" --target 900) || fail "extracted ostrel-cli compress"
[ -s "$work/comp.img" ] || fail "extracted ostrel-cli compress wrote no comp.img"

[ "$failures" -eq 0 ] || { echo "$failures failure(s) in $(basename "$deb")"; exit 1; }
echo "$(basename "$deb"): $(grep -vc '/$' "$work/list") files checked, extracted ostrel-cli works ($SECONDS s)"
