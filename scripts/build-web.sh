#!/usr/bin/env bash
# Builds the WebAssembly side with Debian's emscripten into build-web/:
#   build-web/ostrel-cli.js    the command line for Node (BMP and compact files; no JPEG, PNG or AV1)
#   build-web/site/index.html  the page, one self-contained file; build-web/site/sw.js its service worker
# Objects are kept between runs; only what changed is compiled again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-web
mkdir -p "$out/generated" "$out/site"

# emscripten's JavaScript optimizer needs acorn, which Debian keeps in /usr/share/nodejs.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# The prebuilt system libraries come with the package; a cache we cannot write gets a copy of ours.
if [ -z "${EM_CACHE:-}" ] && [ ! -w "$(em-config CACHE)" ]; then
  export EM_CACHE=$out/em-cache
  [ -d "$EM_CACHE" ] || cp -r "$(em-config CACHE)" "$EM_CACHE"
fi

version=$(sed -n 's/^project(Ostrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IFS=. read -r major minor patch <<<"$version"
sed -e "s/@PROJECT_VERSION@/$version/" -e "s/@PROJECT_VERSION_MAJOR@/$major/" \
    -e "s/@PROJECT_VERSION_MINOR@/$minor/" -e "s/@PROJECT_VERSION_PATCH@/$patch/" \
    packaging/version.h.in > "$out/generated/ostrel_version.h.new"
cmp -s "$out/generated/ostrel_version.h.new" "$out/generated/ostrel_version.h" 2>/dev/null ||
  mv "$out/generated/ostrel_version.h.new" "$out/generated/ostrel_version.h"
rm -f "$out/generated/ostrel_version.h.new"

launcher=()
command -v ccache >/dev/null && launcher=(ccache)
make -s -C web -j "${OSTREL_WEB_JOBS:-2}" OUT="$out" EMXX="${launcher[*]} em++"

# The page: one HTML file with the worker's script and the module (its .wasm inside, base64)
# carried as text, so it works opened from a file as well as served.
node web/make_page.js "$out/ostrel-web.js" web/page "$out/site" "$version"
echo "build-web.sh: $(du -b "$out/ostrel-cli.js" | cut -f1) bytes ostrel-cli.js," \
  "$(du -b "$out/site/index.html" | cut -f1) bytes index.html ($(gzip -9c "$out/site/index.html" | wc -c) gzipped)"
