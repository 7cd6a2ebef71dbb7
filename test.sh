#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test: the normal build, then the tests
# again in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Tests and benchmarks on, whatever run.sh left in the cache.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_GUI=ON -DOSTREL_TESTS=ON -DOSTREL_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
# The npm package base32768 that tests/base32768 compares the Base32768 text form with.
./scripts/oracle-npm.sh build
ctest --test-dir build --output-on-failure -j "$jobs"
# The Debian package of this build, checked without installing it.
./scripts/test-deb.sh build
# The WebAssembly build against this one: Node's ostrel-cli and the page in headless chromium.
./scripts/test-web.sh
# The tiny decoder for web pages (web/tiny) against this build: in Node and in headless chromium.
./scripts/test-tiny.sh

# The sanitizer build covers the code that reads untrusted files; the Qt programs are left out.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_GUI=OFF -DOSTREL_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# arm64: the cross build, its tests under qemu-user, its package, the same compact files as amd64.
./scripts/cross-arm64.sh build

# Every libFuzzer target for a fixed time (OSTREL_FUZZ_SECONDS, default 60 s) under ASan and UBSan.
./scripts/fuzz.sh
echo "test.sh: $((SECONDS / 60)) min $((SECONDS % 60)) s"
