#!/usr/bin/env bash
# Fetches Debian source packages at the version of the installed binaries, for the builds that
# compile Debian's own libraries again (the WebAssembly libraries of scripts/web-libs.sh, dav1d for
# fuzzing in scripts/fuzz-dav1d.sh):
#   scripts/debian-source.sh NAME...    prints, one a line, the unpacked tree of each source package
# NAME is a source package (aom, dav1d, libjpeg-turbo, libpng1.6, zlib, qrencode); its version is the
# one of the -dev package installed from it (dpkg-query's ${source:Version}), fetched with
# `apt-get source NAME=VERSION`, which checks the files' hashes against the signed indexes. The
# deb-src entries (bookworm, bookworm-updates, bookworm-security on the mirrors this machine's apt
# already uses) are in a list of the cache's own: the system's apt configuration is not touched.
# The cache is ${OSTREL_CACHE:-$HOME/.cache/ostrel}/debian-src, outside the checkout; a tree once
# unpacked is printed at once on later runs. What is fetched is said on standard error.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 NAME..." >&2; exit 2; }
cache=${OSTREL_CACHE:-$HOME/.cache/ostrel}/debian-src
mkdir -p "$cache"

# The installed -dev package of each source package we rebuild.
dev_package() {
  case $1 in
    aom) echo libaom-dev ;;
    dav1d) echo libdav1d-dev ;;
    libjpeg-turbo) echo libjpeg62-turbo-dev ;;
    libpng1.6) echo libpng-dev ;;
    zlib) echo zlib1g-dev ;;
    qrencode) echo libqrencode-dev ;;
    *) echo "$0: no -dev package known for the source package $1" >&2; return 1 ;;
  esac
}

# One run at a time per cache (test.sh and the fuzz build may start together).
exec 9>"$cache/.lock"
flock 9

apt=(-o Dir::Etc::sourcelist="$cache/apt/sources.list" -o Dir::Etc::sourceparts=/dev/null
     -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache" -o APT::Get::List-Cleanup=0 -o APT::Sandbox::User=root)
updated=false
update() {
  $updated && return
  mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
  local sources mirror security suite
  sources=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    grep -oE 'https?://[^ ]*/debian(-security)?/?( |$)' | tr -d ' ' | sed 's,/$,,' || true)
  mirror=$(grep -E '/debian$' <<<"$sources" | head -1 || true)
  security=$(grep -E '/debian-security$' <<<"$sources" | head -1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  security=${security:-http://deb.debian.org/debian-security}
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  printf 'deb-src %s %s main\n' "$mirror" "$suite" "$mirror" "$suite-updates" "$security" "$suite-security" \
    >"$cache/apt/sources.list"
  apt-get "${apt[@]}" update -qq >&2
  updated=true
}

for name in "$@"; do
  dev=$(dev_package "$name")
  version=$(dpkg-query -W -f='${source:Version}' "$dev:$(dpkg --print-architecture)" 2>/dev/null || true)
  [ -n "$version" ] || { echo "$0: $dev is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
  tree=$cache/$name-${version//:/_}
  if [ ! -f "$tree/.unpacked" ]; then
    update
    work=$cache/.fetch-$name
    rm -rf "$work" "$tree"
    mkdir -p "$work"
    echo "debian-source.sh: fetching $name=$version (apt-get source)" >&2
    ( cd "$work" && apt-get "${apt[@]}" source -qq --download-only "$name=$version" >&2 &&
      dpkg-source -x --no-check ./*.dsc "$tree" >/dev/null )
    ls "$work" | sed 's/^/debian-source.sh:   /' >&2
    # dpkg-source leaves a copy of the upstream tarball beside the tree; the tree is all we keep.
    rm -rf "$work" "$cache"/*.orig.tar.*
    touch "$tree/.unpacked"
  fi
  echo "$tree"
done
