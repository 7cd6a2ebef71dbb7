#!/usr/bin/env bash
# Builds Debian's own libraries once for WebAssembly, with Debian's emscripten, for the web build
# (scripts/build-web.sh links them): libaom, dav1d, libjpeg-turbo, libpng, zlib and libqrencode,
# from their Debian source packages at the versions the native programs use
# (scripts/debian-source.sh).
#   scripts/web-libs.sh          prints the install prefix (headers, static libraries, .pc files)
# Generic C only: no assembly, no SIMD, no threads (the module has none; our AV1 coders run on one
# thread natively too), 8-bit AV1 only (the compact kinds are 8-bit). The prefix is
# ${OSTREL_CACHE:-$HOME/.cache/ostrel}/web-libs/KEY, KEY naming the source versions, this
# script and emscripten's version: a change of any builds a new prefix, otherwise nothing is built.
# ccache, where installed, keeps the objects of a rebuild. OSTREL_JOBS sets the jobs (default 4).
set -euo pipefail
mkdir -p "${OSTREL_CACHE:-$HOME/.cache/ostrel}/web-libs"
here=$(cd "$(dirname "$0")" && pwd)
jobs=${OSTREL_JOBS:-4}
cache=${OSTREL_CACHE:-$HOME/.cache/ostrel}
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

trees=$("$here/debian-source.sh" zlib libpng1.6 libjpeg-turbo dav1d aom qrencode)
src() { grep -m1 "/$1-[^/]*$" <<<"$trees"; }

key=$({ echo "$trees" | xargs -n1 basename; sha256sum "$0" | cut -d' ' -f1; emcc --version | head -1; } |
  sha256sum | cut -c1-16)
prefix=$cache/web-libs/$key
if [ -f "$prefix/.built" ]; then
  echo "$prefix"
  exit 0
fi
started=$SECONDS
# Built under names that do not change with KEY, so that ccache finds a rebuild's objects; the
# finished tree is moved to its prefix at the end.
exec 9>"$cache/web-libs.lock"
flock 9
if [ -f "$prefix/.built" ]; then  # built by another run meanwhile
  echo "$prefix"
  exit 0
fi
build=$cache/web-libs/build
final=$prefix
prefix=$cache/web-libs/staging
export CCACHE_BASEDIR=$cache
rm -rf "$build" "$prefix" "$final"
mkdir -p "$build" "$prefix"
cd "$build"
exec 3>&1 4>&2 1>"$build/log" 2>&1  # the log stays beside the build on failure
trap 'tail -20 "$build/log" >&4; echo "web-libs.sh: failed; see $build/log" >&4' ERR

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Size first for the large AV1 coder (-O2 makes the page 0.22 MB larger gzipped for some 10 % of
# speed); speed where the page spends its time reading pictures.
cmake_lib() {  # NAME SOURCE FLAGS [cmake options...]
  local name=$1 source=$2 flags=$3
  shift 3
  emcmake cmake -S "$source" -B "$build/$name" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$flags -DNDEBUG" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  ninja -C "$build/$name" -j "$jobs" install
}

# zlib: its few sources compiled by hand (its CMake build renames a header in the source tree).
mkdir -p "$build/zlib" "$prefix/lib" "$prefix/include"
zlib=$(src zlib)
for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr \
         zutil; do
  echo "${launcher:+ccache} emcc -O2 -DNDEBUG -DHAVE_UNISTD_H -c $zlib/$c.c -o $build/zlib/$c.o"
done | xargs -P "$jobs" -I{} sh -c {}
emar rcs "$prefix/lib/libz.a" "$build"/zlib/*.o
cp "$zlib/zlib.h" "$zlib/zconf.h" "$prefix/include/"

cmake_lib libpng "$(src libpng1.6)" -O2 -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF \
  -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" -DSKIP_INSTALL_PROGRAMS=ON

# CMake cannot run a WebAssembly test program: the sizes it would measure are given.
cmake_lib libjpeg-turbo "$(src libjpeg-turbo)" -O2 -DENABLE_SHARED=OFF -DWITH_SIMD=0 -DWITH_TURBOJPEG=0 \
  -DWITH_JAVA=0 -DREQUIRE_SIMD=0 -DHAVE_SIZE_T=1 -DSIZE_T=4 -DHAVE_UNSIGNED_LONG=1 -DUNSIGNED_LONG=4 \
  -DCMAKE_INSTALL_LIBDIR="$prefix/lib"  # its own GNUInstallDirs takes a relative one from the working folder

# dav1d: meson, with a cross file for emscripten.
cc="'emcc'"
command -v ccache >/dev/null && cc="'ccache', 'emcc'"
cat >"$build/emscripten.cross" <<EOF
[binaries]
c = [$cc]
cpp = ['em++']
ar = 'emar'
strip = 'emstrip'
[host_machine]
system = 'emscripten'
cpu_family = 'wasm32'
cpu = 'wasm32'
endian = 'little'
EOF
# Meson gives WebAssembly's threads (-pthread, shared memory) to whatever depends on 'threads'; the
# module has none and dav1d starts none when told to use one thread, so a copy of the tree asks for
# no thread library. Nothing else of it changes.
cp -r "$(src dav1d)" "$build/dav1d-src"
sed -i "s/thread_dependency = dependency('threads')/thread_dependency = declare_dependency()/" \
  "$build/dav1d-src/meson.build"
grep -q "thread_dependency = declare_dependency()" "$build/dav1d-src/meson.build"
meson setup "$build/dav1d" "$build/dav1d-src" --cross-file "$build/emscripten.cross" --prefix="$prefix" --libdir=lib \
  --buildtype=release --default-library=static -Db_ndebug=true -Denable_asm=false -Denable_tools=false \
  -Denable_tests=false -Dlogging=false -Dbitdepths=8
ninja -C "$build/dav1d" -j "$jobs" install

# libaom: generic C, one thread, 8 bits a sample. Its decoder too: the engine parses an AV1 file with it
# to find where the tile data ends (dav1d does not say), so that a cut or padded file is refused.
cmake_lib aom "$(src aom)" -Oz -DAOM_TARGET_CPU=generic -DCONFIG_RUNTIME_CPU_DETECT=0 -DCONFIG_MULTITHREAD=0 \
  -DCONFIG_AV1_HIGHBITDEPTH=0 -DENABLE_DOCS=0 -DENABLE_EXAMPLES=0 -DENABLE_TESTS=0 \
  -DENABLE_TOOLS=0 -DENABLE_TESTDATA=0 -DCONFIG_WEBM_IO=0 -DCONFIG_LIBYUV=0 -DGIT_EXECUTABLE=/nonexistent

cmake_lib qrencode "$(src qrencode)" -O2 -DWITH_TOOLS=OFF -DWITH_TESTS=OFF -DWITHOUT_PNG=ON

sed -i "s|$prefix|$final|g" "$prefix"/lib/pkgconfig/*.pc
touch "$prefix/.built"
mv "$prefix" "$final"
prefix=$final
rm -rf "$build"
exec 1>&3 2>&4
echo "web-libs.sh: built $(echo "$trees" | xargs -n1 basename | tr '\n' ' ')in $((SECONDS - started)) s" >&2
echo "$prefix"
