#!/usr/bin/env bash
# Upgrades an installation of the 1.0.0 package to the packages of a build folder, in a scratch
# dpkg root (dpkg --root: its own status database and file tree; nothing of the machine changes):
#  1. the 1.0.0 package is built from the repository's history, the release commit taken out with
#     `git archive` and built as test.sh builds it (kept in BUILD_DIR/upgrade-1.0.0 for the next run);
#  2. it is installed into the scratch root;
#  3. libostrel1, ostrel-cli and ostrel of the build are installed over it in one dpkg run, ostrel-cli
#     before ostrel, so that ostrel-cli takes over files the old ostrel still owns, with the packages
#     that are new in 1.1.0 (the viewers' plugins and the Python module);
#  4. no file conflict may stop the upgrade, every file ends in the package it now belongs to, none
#     is left behind, and the upgraded ostrel-cli runs with the upgraded library;
#  5. removing the three packages (dpkg --remove, as apt remove does) leaves no file and no
#     package in the "rc" (config-files) state.
# Dependencies on system packages are not in the scratch database: dpkg is told to let them be.
#   scripts/test-upgrade.sh BUILD_DIR        (OSTREL_OLD_REV: the 1.0.0 commit, default 7224408)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
old_rev=${OSTREL_OLD_REV:-7224408}
start=$SECONDS
source tests/lib.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
new=$build/packages

# --- 1. The 1.0.0 package ------------------------------------------------------------------------
old=$build/upgrade-1.0.0
old_deb=$old/build/packages/ostrel_1.0.0_${arch}.deb
if [ ! -f "$old_deb" ]; then
  git rev-parse -q --verify "$old_rev^{commit}" >/dev/null \
    || { echo "FAIL: commit $old_rev (1.0.0) is not in this clone's history (a shallow clone?)"; exit 1; }
  git show "$old_rev:CMakeLists.txt" | grep -q 'project(Ostrel VERSION 1.0.0 ' \
    || { echo "FAIL: commit $old_rev is not version 1.0.0"; exit 1; }
  rm -rf "$old/src"
  mkdir -p "$old/src"
  git archive "$old_rev" | tar -x -C "$old/src"
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$old/src
  fi
  # As test.sh builds it; only what the package holds (the install rules need nothing else).
  cmake -S "$old/src" -B "$old/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_GUI=ON -DOSTREL_BENCH=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${launcher[@]}" >"$old/configure.log" 2>&1 \
    || { cat "$old/configure.log"; exit 1; }
  cmake --build "$old/build" -j "$(nproc)" --target ostrel-cli Ostrel Ostrel_WINCE >"$old/build.log" 2>&1 \
    || { tail -50 "$old/build.log"; exit 1; }
  (cd "$old/build" && cpack -G DEB >"$old/cpack.log" 2>&1) || { cat "$old/cpack.log"; exit 1; }
fi
[ "$(dpkg-deb -f "$old_deb" Version)" = 1.0.0 ] || { echo "FAIL: $old_deb is not 1.0.0"; exit 1; }
built=$SECONDS

# --- 2. A scratch dpkg root with 1.0.0 installed ---------------------------------------------------
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
dpkg_root() {
  dpkg --root="$root" --force-depends --force-script-chrootless --force-not-root \
    --log=/dev/null "$@"
}
dpkg_root -i "$old_deb" >"$work/install-old.log" 2>&1 || { cat "$work/install-old.log"; exit 1; }
owner() { dpkg_root -S "$1" 2>/dev/null | sed 's/: .*//'; }
[ "$(owner /usr/bin/ostrel-cli)" = ostrel ] || fail "1.0.0: /usr/bin/ostrel-cli not installed by ostrel"
old_files=$(dpkg_root -L ostrel | sort)

# --- 3. The upgrade --------------------------------------------------------------------------------
debs=("$new/libostrel1_${version}_${arch}.deb" "$new/ostrel-cli_${version}_${arch}.deb" "$new/ostrel_${version}_${arch}.deb")
# New in 1.1.0: installed in the same run, so that no file of theirs meets another package's.
added=(ostrel-gdk-pixbuf qt6-image-formats-plugin-ostrel qt5-image-formats-plugin-ostrel python3-ostrel)
deb_of() {
  local deb
  for deb in "$new/$1_${version}_$arch.deb" "$new/$1_${version}_all.deb"; do
    [ -f "$deb" ] && { echo "$deb"; return 0; }
  done
  echo "FAIL: no package $1 in $new" >&2
  return 1
}
for package in "${added[@]}"; do debs+=("$(deb_of "$package")"); done
# --auto-deconfigure as apt gives it: ostrel-cli Breaks the old ostrel, which is deconfigured until
# its own upgrade in the same run.
if ! dpkg_root --auto-deconfigure -i "${debs[@]}" >"$work/upgrade.log" 2>&1; then
  cat "$work/upgrade.log"
  fail "dpkg could not upgrade 1.0.0 to $version"
fi
if grep -E "trying to overwrite|error" "$work/upgrade.log"; then fail "the upgrade met conflicts"; fi

# --- 4. Where everything ended ---------------------------------------------------------------------
for package in libostrel1 ostrel-cli ostrel "${added[@]}"; do
  status=$(dpkg_root -s "$package" 2>/dev/null | sed -n 's/^Status: //p')
  got=$(dpkg_root -s "$package" 2>/dev/null | sed -n 's/^Version: //p')
  [ "$status" = "install ok installed" ] || fail "$package: status '$status'"
  [ "$got" = "$version" ] || fail "$package: version '$got', expected $version"
  # Every file of the new package is there and owned by it.
  while read -r path; do
    [ -d "$root$path" ] && continue
    [ -e "$root$path" ] || [ -L "$root$path" ] || fail "$package: $path missing after the upgrade"
    [[ ",$(owner "$path" | tr -d ' ')," == *",$package,"* ]] || fail "$path belongs to '$(owner "$path")', not $package"
  done < <(dpkg-deb -c "$(deb_of "$package")" | awk '{print $6}' | sed 's|^\./|/|')
done
[ "$(owner /usr/bin/ostrel-cli)" = ostrel-cli ] || fail "/usr/bin/ostrel-cli belongs to '$(owner /usr/bin/ostrel-cli)'"
[ "$(owner /usr/share/man/man1/ostrel-cli.1.gz)" = ostrel-cli ] || fail "ostrel-cli(1) did not move to ostrel-cli"
# What 1.0.0 installed is either still there, in one of the new packages, or gone with nobody's claim.
while read -r path; do
  [ -z "$path" ] || [ -d "$root$path" ] && continue
  if [ -e "$root$path" ]; then
    [ -n "$(owner "$path")" ] || fail "$path left behind by 1.0.0, owned by no package"
  fi
done <<<"$old_files"
left=$(cd "$root" && find usr -type f -o -type l | sed 's|^|/|' | while read -r path; do
  [ -n "$(owner "$path")" ] || echo "$path"; done)
[ -z "$left" ] || fail "files in the root no package owns: $left"

# The upgraded ostrel-cli runs with the upgraded library.
cli=$root/usr/bin/ostrel-cli
lib=$root/usr/lib/$triplet
[ "$(LD_LIBRARY_PATH=$lib "$cli" --version)" = "ostrel-cli $version" ] || fail "upgraded ostrel-cli --version"
cp tests/data/imagemagick-rose-rgb24.bmp "$work/rose.bmp"
if LD_LIBRARY_PATH=$lib "$cli" encode -q "$work/rose.bmp" && LD_LIBRARY_PATH=$lib "$cli" decode -q "$work/rose.jpc"; then
  [[ "$(LD_LIBRARY_PATH=$lib "$cli" info "$work/rose.jpc")" == *"colour, 70 x 46"* ]] || fail "upgraded ostrel-cli info"
else
  fail "the upgraded ostrel-cli could not encode and decode a picture"
fi

# --- 5. Removal, as "apt remove" does it: nothing stays behind in dpkg's "rc" state ---------------
if ! dpkg_root --remove "${added[@]}" ostrel ostrel-cli libostrel1 >"$work/remove.log" 2>&1; then
  cat "$work/remove.log"
  fail "dpkg could not remove the packages"
fi
for package in libostrel1 ostrel-cli ostrel "${added[@]}"; do
  status=$(dpkg_root -s "$package" 2>/dev/null | sed -n 's/^Status: //p' || true)
  [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] \
    || fail "$package after removal: status '$status' (config-files is the rc state, left until a purge)"
done
left=$(cd "$root" && find . -path ./var -prune -o \( -type f -o -type l \) -print)
[ -z "$left" ] || fail "files left after removal: $left"

[ "$failures" -eq 0 ] || { echo "$failures failure(s) upgrading from 1.0.0"; exit 1; }
echo "upgrade 1.0.0 -> $version in a scratch dpkg root: no conflict, files where they belong," \
     "ostrel-cli runs (1.0.0 package: $((built - start)) s, upgrade and checks: $((SECONDS - built)) s)"
