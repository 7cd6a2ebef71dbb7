#!/usr/bin/env bash
# Builds dav1d from Debian's own source package with libFuzzer's coverage and AddressSanitizer, for
# the fuzz build only (scripts/fuzz.sh links fuzz_av1_decode and fuzz_api_decode against it), so
# that fuzzing reaches into the AV1 decoder instead of stopping at the system library's door.
#   scripts/fuzz-dav1d.sh [CACHE]     prints the install prefix (default CACHE: build-fuzz/dav1d)
# The source is the version the system's libdav1d-dev is (apt-get source, from a deb-src entry of
# the mirror this machine's apt already uses, in a list of the cache's own: the system's apt
# configuration is not touched). Fetched and built once; later runs print the prefix at once.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=$(realpath -m "${1:-build-fuzz/dav1d}")
prefix=$cache/install
if [ -f "$prefix/lib/pkgconfig/dav1d.pc" ]; then
  echo "$prefix"
  exit 0
fi
mkdir -p "$cache/apt/lists/partial" "$cache/src"

# The mirror of the configured Debian sources (deb822 .sources or one-line .list files).
mirror=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
  grep -oE 'https?://[^ ]*/debian/?( |$)' | head -1 | tr -d ' ' || true)
mirror=${mirror:-http://deb.debian.org/debian}
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
printf 'deb-src %s %s main\n' "${mirror%/}" "$suite" "${mirror%/}" "$suite-updates" >"$cache/apt/sources.list"
apt=(-o Dir::Etc::sourcelist="$cache/apt/sources.list" -o Dir::Etc::sourceparts=/dev/null
     -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache" -o APT::Get::List-Cleanup=0)
mkdir -p "$cache/apt/cache/archives/partial"
apt-get "${apt[@]}" update -qq >&2
# The system library's version when the mirror still has it, else the suite's.
version=$(dpkg-query -W -f='${Version}' "libdav1d-dev:$(dpkg --print-architecture)" 2>/dev/null || true)
( cd "$cache/src" && rm -rf ./*
  apt-get "${apt[@]}" source -qq --download-only "dav1d${version:+=$version}" >&2 ||
    apt-get "${apt[@]}" source -qq --download-only dav1d >&2
  dpkg-source -x --no-check ./*.dsc tree >&2 )

# C only (no assembly, which the sanitizer cannot see into), one static library, no tools.
CC=clang meson setup "$cache/build" "$cache/src/tree" --prefix="$prefix" --libdir=lib --buildtype=debugoptimized \
  --default-library=static -Denable_asm=false -Denable_tools=false -Denable_tests=false -Dlogging=false \
  -Db_lundef=false -Dc_args="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" >&2
ninja -C "$cache/build" -j "${OSTREL_JOBS:-$(nproc)}" install >&2
echo "$prefix"
