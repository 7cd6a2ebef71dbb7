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

# Source packages whose Debian changes leave the library alone, so that its upstream tarball alone
# builds the library the system has. qrencode 4.1.1-1: its two patches touch the configure output
# and the qrencode tool (qrenc.c), not libqrencode (debian/changelog).
upstream_builds_the_library=" qrencode "

# When the Debian packaging tarball (NAME_VERSION.debian.tar.*) cannot be fetched but the package is
# one of the above: the .dsc and the upstream tarball, each fetched by apt's own downloader against
# the SHA-256 the signed Sources index gives, and the tarball unpacked as the tree.
upstream_only() {  # NAME VERSION WORK TREE
  local name=$1 version=$2 work=$3 tree=$4 uri file size hash orig=
  [[ $upstream_builds_the_library == *" $name "* ]] || {
    echo "$0: cannot fetch the source package $name=$version" >&2; return 1; }
  rm -rf "${work:?}"/* "$tree"
  while read -r uri file size hash; do
    uri=${uri//\'/} file=${file//\'/}
    case $file in
      *.debian.tar.*) continue ;;
      *.orig.tar.*) orig=$file ;;
    esac
    /usr/lib/apt/apt-helper -qq download-file "$uri" "$work/$file" "$hash" >&2
  done < <(apt-get "${apt[@]}" source -qq --print-uris "$name=$version" | grep "^'")
  [ -n "$orig" ] || { echo "$0: $name=$version has no upstream tarball" >&2; return 1; }
  mkdir -p "$tree"
  tar -xf "$work/$orig" -C "$tree" --strip-components=1
  echo "debian-source.sh: $name=$version: Debian's packaging tarball could not be fetched; the tree is" \
    "its upstream tarball $orig (hash checked), from which the library is built unchanged" >&2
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
    if ! ( cd "$work" && apt-get "${apt[@]}" source -qq --download-only "$name=$version" >&2 &&
           dpkg-source -x --no-check ./*.dsc "$tree" >/dev/null ); then
      upstream_only "$name" "$version" "$work" "$tree"
    fi
    ls "$work" | sed 's/^/debian-source.sh:   /' >&2
    # dpkg-source leaves a copy of the upstream tarball beside the tree; the tree is all we keep.
    rm -rf "$work" "$cache"/*.orig.tar.*
    touch "$tree/.unpacked"
  fi
  echo "$tree"
done
