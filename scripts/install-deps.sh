#!/usr/bin/env bash
# Installs the Debian packages that building and testing Ostrel need. Quiet and quick when
# everything is already there; uses apt-get directly as root and sudo otherwise.
set -euo pipefail

packages=(
  cmake g++ make pkg-config clang
  libopenjp2-7-dev libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev zlib1g-dev libwebp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-arphic-gbsn00lp
  xvfb xdotool imagemagick
  desktop-file-utils groff-base  # checks of the installed tree: desktop entries, manual pages
)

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
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
