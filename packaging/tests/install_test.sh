#!/usr/bin/env bash
# Installs the build into a temporary folder as a package would (prefix /usr, DESTDIR) and checks
# what a user gets: every program, a valid desktop entry per dialog program whose Exec and Icon
# resolve to installed files, the icon in every size of the hicolor theme (and each PNG really of
# that size), manual pages that render without warnings and carry the project's version, the
# Debian documents, and an installed ostrel-cli that reports the version and round-trips a picture.
#   install_test.sh BUILD_DIR VERSION "DIALOG PROGRAMS" TEST_DATA [EMULATOR]
set -u
build=$1
version=$2
read -r -a dialogs <<<"$3"
data=$4
read -r -a emulator <<<"${5:-}"
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/lib.sh"

root=$work/root
if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
usr=$root/usr

# Nothing outside /usr, nothing from the build tree.
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "installed outside /usr: $outside"

# PNG width and height from the IHDR chunk.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'; }

# Programs.
for program in ostrel-cli "${dialogs[@]}"; do
  [ -x "$usr/bin/$program" ] || fail "$program not installed in /usr/bin"
done

# Manual pages: one per program, gzip -9n, no warnings from man's own checks, the version in the
# title line.
for program in ostrel-cli "${dialogs[@]}"; do
  page=$usr/share/man/man1/$program.1.gz
  if [ ! -f "$page" ]; then fail "no manual page $program(1)"; continue; fi
  gzip -t "$page" || fail "$page is not a gzip file"
  warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -k -t -man -ww -z -Tutf8 2>&1)
  [ -z "$warnings" ] || fail "$program(1) renders with warnings: $warnings"
  zcat "$page" | grep -q "^\.TH .*\"Ostrel $version\"" || fail "$program(1) does not carry version $version"
  zcat "$page" | grep -q '^\.SH NAME' || fail "$program(1) has no NAME section"
  if zcat "$page" | grep -q '@[A-Z_]*@'; then fail "$program(1) has unreplaced @VARIABLES@"; fi
done

# Ostrel(1) says about the system menu what docs/programs.md says: the same keys, the same limits.
if [[ " ${dialogs[*]} " == *" Ostrel "* ]]; then
  rendered=$(zcat "$usr/share/man/man1/Ostrel.1.gz" | LC_ALL=C.UTF-8 MANWIDTH=400 groff -k -t -man -Tutf8 -P-cbou 2>/dev/null \
             | tr -s ' \n' '  ')
  readme=$(tr -s ' \n' '  ' <"$data/../../docs/programs.md" | sed 's/\*\*//g')
  for words in "on the Menu key or on Shift+F10" \
               "Alt+Space opens it only where the window manager leaves that key to programs"; do
    grep -qF -- "$words" <<<"$readme" || fail "docs/programs.md no longer says: $words"
    grep -qF -- "$words" <<<"$rendered" || fail "Ostrel(1) does not say: $words"
  done
fi

# Desktop entries and icons of the dialog programs.
declare -A icon_of=([Ostrel]=ostrel [Ostrel_WINCE]=ostrel-wince)
declare -A entry_of=([Ostrel]=ostrel.desktop [Ostrel_WINCE]=ostrel-wince.desktop)
for program in "${dialogs[@]}"; do
  entry=$usr/share/applications/${entry_of[$program]}
  if [ ! -f "$entry" ]; then fail "no desktop entry for $program"; continue; fi
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate $entry: $out"
  [ -z "$out" ] || fail "desktop-file-validate $entry has remarks: $out"
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  [ -x "$usr/bin/${exec_line%% *}" ] || fail "$entry: Exec=$exec_line is not an installed program"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ "$icon" = "${icon_of[$program]}" ] || fail "$entry: Icon=$icon, expected ${icon_of[$program]}"
  for size in 16 32 48 64 128 256; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    if [ ! -f "$png" ]; then fail "no ${size}px icon $icon"; continue; fi
    [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png"), not ${size}x${size}"
  done
done
if [[ " ${dialogs[*]} " == *" Ostrel "* ]]; then
  svg=$usr/share/icons/hicolor/scalable/apps/ostrel.svg
  grep -q '<svg ' "$svg" 2>/dev/null || fail "no scalable icon $svg"
fi
# Only what the entries name: no stray entries or icons.
entries=$(cd "$usr/share" && find applications -name '*.desktop' 2>/dev/null | sort | tr '\n' ' ')
expected=$(for p in "${dialogs[@]}"; do echo "applications/${entry_of[$p]}"; done | sort | tr '\n' ' ')
[ "$entries" = "$expected" ] || fail "desktop entries installed: '$entries', expected '$expected'"

# Debian documents.
doc=$usr/share/doc/ostrel
[ -f "$doc/copyright" ] || fail "no copyright file"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" \
  || fail "copyright is not in the machine-readable format"
[ -f "$doc/changelog.gz" ] || fail "no changelog.gz"
top=$(zcat "$doc/changelog.gz" | sed -n '1s/^ostrel (\([^)]*\)).*/\1/p')
[ "$top" = "$version" ] || fail "changelog's newest entry is '$top', the project's version $version"
examples=$usr/share/doc/ostrel-cli/examples
[ -f "$examples/chelsea.png" ] || fail "no example picture in $examples"
for example in "$examples"/*; do
  name=usr/share/doc/ostrel-cli/examples/$(basename "$example")
  grep -q "^Files:.* $name" "$doc/copyright" || fail "copyright has no paragraph for $name"
done

# libostrel: the library with its soname link, the header, the pkg-config file naming the prefix.
lib=$(find "$usr/lib" -name libostrel.so.1 -type l | head -1)
if [ -z "$lib" ]; then
  fail "libostrel.so.1 not installed under /usr/lib"
else
  libdir=$(dirname "$lib")
  [ -L "$libdir/libostrel.so" ] || fail "no libostrel.so link beside $lib"
  grep -q '^prefix=/usr$' "$libdir/pkgconfig/ostrel.pc" 2>/dev/null || fail "no ostrel.pc with prefix=/usr in $libdir/pkgconfig"
  export LD_LIBRARY_PATH=$libdir
fi
[ -f "$usr/include/ostrel.h" ] || fail "ostrel.h not installed in /usr/include"

# The installed ostrel-cli: its version, and a picture there and back; it starts from the
# installed tree with the installed library and the system's others.
cli=("${emulator[@]}" "$usr/bin/ostrel-cli")
got=$("${cli[@]}" --version 2>&1)
[ "$got" = "ostrel-cli $version" ] || fail "installed ostrel-cli --version says '$got', expected 'ostrel-cli $version'"
cp "$data/imagemagick-rose-rgb24.bmp" "$work/rose.bmp"
if "${cli[@]}" encode -q "$work/rose.bmp" && "${cli[@]}" decode -q "$work/rose.jpc"; then
  [ "$(head -c2 "$work/rose1.bmp")" = BM ] || fail "installed ostrel-cli wrote no BMP"
  dims=$("${cli[@]}" info "$work/rose.jpc")
  [[ "$dims" == *"colour, 70 x 46"* ]] || fail "installed ostrel-cli info: $dims"
else
  fail "installed ostrel-cli could not encode and decode a picture"
fi
if "${cli[@]}" compress -q "$usr/share/doc/ostrel-cli/examples/chelsea.png" -o "$work/c.img" --decoded "$work/c.bmp" 2>"$work/err"; then
  [ -s "$work/c.img" ] || fail "compress of the installed example wrote nothing"
elif ! grep -q "not available in this build" "$work/err"; then
  fail "installed ostrel-cli compress on the example picture: $(cat "$work/err")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s); installed tree:"
  (cd "$root" && find . -type f | sort)
  exit 1
fi
echo "installed tree checked: $(cd "$root" && find . -type f | wc -l) files"
