#!/usr/bin/env bash
# Builds dav1d from Debian's own source package with libFuzzer's coverage and AddressSanitizer, for
# the fuzz build only (scripts/fuzz.sh links fuzz_av1_decode and fuzz_api_decode against it), so
# that fuzzing reaches into the AV1 decoder instead of stopping at the system library's door.
#   scripts/fuzz-dav1d.sh [CACHE]     prints the install prefix (default CACHE: build-fuzz/dav1d)
# The source is Debian's, at the version of the system's libdav1d-dev, fetched by
# scripts/debian-source.sh (shared with the WebAssembly libraries). Built once; later runs print
# the prefix at once.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=$(realpath -m "${1:-build-fuzz/dav1d}")
prefix=$cache/install
if [ -f "$prefix/lib/pkgconfig/dav1d.pc" ]; then
  echo "$prefix"
  exit 0
fi
tree=$(scripts/debian-source.sh dav1d)

# C only (no assembly, which the sanitizer cannot see into), one static library, no tools.
rm -rf "$cache/build"
CC=clang meson setup "$cache/build" "$tree" --prefix="$prefix" --libdir=lib --buildtype=debugoptimized \
  --default-library=static -Denable_asm=false -Denable_tools=false -Denable_tests=false -Dlogging=false \
  -Db_lundef=false -Dc_args="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" >&2
ninja -C "$cache/build" -j "${OSTREL_JOBS:-$(nproc)}" install >&2
echo "$prefix"
