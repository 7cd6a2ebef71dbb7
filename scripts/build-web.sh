#!/usr/bin/env bash
# Builds the WebAssembly side with Debian's emscripten into build-web/ (web/CMakeLists.txt):
#   build-web/ostrel-cli.js    the command line for Node
#   build-web/site/index.html  the page, one self-contained file; build-web/site/sw.js its service worker
# with Debian's libaom, dav1d, libjpeg-turbo, libpng and zlib compiled for WebAssembly first by
# scripts/web-libs.sh (once, in a cache outside the checkout). Objects are kept between runs; only
# what changed is compiled again.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build-web
mkdir -p "$out"

# emscripten's JavaScript optimizer needs acorn, which Debian keeps in /usr/share/nodejs.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# The prebuilt system libraries come with the package; a cache we cannot write gets a copy of ours.
if [ -z "${EM_CACHE:-}" ] && [ ! -w "$(em-config CACHE)" ]; then
  export EM_CACHE=$out/em-cache
  [ -d "$EM_CACHE" ] || cp -r "$(em-config CACHE)" "$EM_CACHE"
fi

libs=$(OSTREL_JOBS=${OSTREL_WEB_JOBS:-2} scripts/web-libs.sh)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
emcmake cmake -S . -B "$out" "${launcher[@]}" -DOSTREL_WEB_LIBS="$libs" >/dev/null
cmake --build "$out" -j "${OSTREL_WEB_JOBS:-2}"

echo "build-web.sh: $(du -b "$out/ostrel-cli.js" | cut -f1) bytes ostrel-cli.js," \
  "$(du -b "$out/site/index.html" | cut -f1) bytes index.html ($(gzip -9c "$out/site/index.html" | wc -c) gzipped)"
