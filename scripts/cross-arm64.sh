#!/usr/bin/env bash
# arm64, the handheld's kind of processor: cross-builds everything with Debian's cross toolchain
# against Debian's arm64 packages (multiarch), runs the tests under qemu-user (no binfmt_misc
# needed: CTest puts the emulator in front of each test program), builds and checks the arm64
# .deb, and checks that arm64 writes the same compact files as this machine's build.
#   scripts/cross-arm64.sh [AMD64_BUILD_DIR]     (default: build, the normal build of test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build}
start=$SECONDS
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

./scripts/install-deps.sh cross-arm64
installed=$SECONDS

cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=packaging/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_GUI=ON -DOSTREL_BENCH=OFF -DOSTREL_FUZZ=OFF \
  -DOSTREL_SANITIZE=OFF >/dev/null
cmake --build build-arm64 -j "$jobs"
built=$SECONDS

# Every test, the Qt programs' included. Left out: the single-instance test starts Ostrel_WINCE
# as a child process, and an arm64 child can only be started through binfmt_misc, which CI lacks.
ctest --test-dir build-arm64 --output-on-failure -j "$jobs" --timeout 900 -E '^handheld_single_instance$'
tested=$SECONDS

./scripts/test-deb.sh build-arm64 qemu-aarch64-static
bash packaging/tests/same_on_arm64.sh "$native/bin/ostrel-cli" "qemu-aarch64-static build-arm64/bin/ostrel-cli" tests/data
echo "arm64: install $((installed - start)) s, build $((built - installed)) s, tests under qemu $((tested - built)) s," \
     "package and comparison $((SECONDS - tested)) s; $((SECONDS - start)) s in all"
