#!/usr/bin/env bash
# Installs the Debian packages that building and testing Ostrel need. Quiet and quick when
# everything is already there; uses apt-get directly as root and sudo otherwise.
#   scripts/install-deps.sh               the build and its tests
#   scripts/install-deps.sh run           what run.sh builds and runs: the programs alone
#   scripts/install-deps.sh deb           what building and checking the .deb needs
#   scripts/install-deps.sh cross-arm64   the arm64 cross build: toolchain, arm64 libraries, qemu-user
set -euo pipefail

packages=(
  cmake g++ make pkg-config clang libclang-rt-14-dev  # clang: the libFuzzer targets and their runtimes
  meson ninja-build dpkg-dev  # scripts/fuzz-dav1d.sh: dav1d from Debian's source, instrumented for fuzzing
  libopenjp2-7-dev libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev zlib1g-dev libwebp-dev
  libaom-dev libdav1d-dev libavif-dev  # the AV1 kinds; libavif in the tests (AVIF reader) and as the quality benchmark's peer
  libopenjp2-tools  # opj_decompress: the peer of bench/decode_bench
  libqrencode-dev libzxing-dev libzbar-dev  # QR codes: written with libqrencode, read back with zxing-cpp and zbar
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-arphic-gbsn00lp
  xvfb xdotool imagemagick
  qt6-translations-l10n openbox x11-utils
  desktop-file-utils groff-base  # checks of the installed tree: desktop entries, manual pages
  libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin libglib2.0-bin shared-mime-info qtbase5-dev  # plugins/
  python3-pil python3-pytest eog xdg-utils e2fsprogs  # python/, the viewer check, xdg-mime, a disk image
  emscripten node-acorn nodejs chromium bc  # the WebAssembly build, its page in headless chromium, bench/web
  ccache  # scripts/web-libs.sh and build-web.sh: objects kept between builds
  parallel  # GNU parallel: the recipe of docs/many-pictures.md, run by its test
)
# npm drives the page's tests (puppeteer-core); some nodejs packages carry their own npm.
command -v npm >/dev/null || packages+=(npm)
foreign_arch=
case "${1:-}" in
  "") ;;
  run)
    packages=(cmake g++ make pkg-config libjpeg62-turbo-dev libpng-dev zlib1g-dev libaom-dev libdav1d-dev
              qt6-base-dev qt6-base-dev-tools libgl-dev fonts-arphic-gbsn00lp qt6-translations-l10n) ;;
  deb) packages=(dpkg-dev file binutils gcc g++ pkg-config git) ;;  # packages, the README example, the 1.0.0 build
  cross-arm64)
    # Debian's arm64 packages beside the host's (multiarch); the Qt ones install beside amd64 Qt.
    foreign_arch=arm64
    packages=(
      g++-aarch64-linux-gnu qemu-user-static dpkg-dev file
      libc6:arm64 libstdc++6:arm64
      libopenjp2-7-dev:arm64 libjpeg62-turbo-dev:arm64 libpng-dev:arm64 zlib1g-dev:arm64
      libaom-dev:arm64 libdav1d-dev:arm64 libavif-dev:arm64
      libgtest-dev:arm64 libgmock-dev:arm64
      qt6-base-dev:arm64 libgl-dev:arm64
      libgdk-pixbuf-2.0-dev:arm64 qtbase5-dev:arm64  # plugins/
    ) ;;
  *) echo "install-deps.sh: unknown group \"$1\"" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ -n "$foreign_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign_arch"; then
  "${sudo[@]}" dpkg --add-architecture "$foreign_arch"
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
