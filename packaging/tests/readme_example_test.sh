#!/usr/bin/env bash
# Compiles the C example of the README, exactly as it stands there (the first ```c block of the
# section "libostrel, the C library"), against ostrel.h and libostrel as the packages install them
# into a staging folder, with the flags `pkg-config --cflags --libs ostrel` gives there, and runs
# it. The header alone is also compiled as C++.
#   readme_example_test.sh README.md STAGING_ROOT TRIPLET
set -u
readme=$1
root=$2
triplet=$3
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/lib.sh"
out=

awk '/^## libostrel, the C library/ {in_section = 1; next}
     in_section && /^## / {exit}
     in_section && !done && /^```c$/ {copy = 1; next}
     copy && /^```$/ {copy = 0; done = 1; next}
     copy {print}' "$readme" >"$work/example.c"
[ -s "$work/example.c" ] || { echo "FAIL: no C example in $readme"; exit 1; }

# The staging folder's ostrel.pc only: its /usr paths become paths in the staging folder.
export PKG_CONFIG_SYSROOT_DIR=$root
export PKG_CONFIG_LIBDIR=$root/usr/lib/$triplet/pkgconfig
unset PKG_CONFIG_PATH
flags=$(pkg-config --cflags --libs ostrel) || { echo "FAIL: pkg-config knows no ostrel"; exit 1; }
[[ "$flags" == *"-I$root/usr/include"* && "$flags" == *"-L$root/usr/lib/$triplet"* && "$flags" == *-lostrel* ]] \
  || fail "pkg-config flags: $flags"

# shellcheck disable=SC2086  # the flags are words
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$work/example.c" $flags -o "$work/example" 2>"$work/err" \
  || fail "the example does not compile as C99: $(cat "$work/err")"
echo '#include <ostrel.h>' | c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -x c++ -fsyntax-only - \
  $(pkg-config --cflags ostrel) 2>"$work/err" || fail "ostrel.h does not compile as C++: $(cat "$work/err")"
if [ -x "$work/example" ]; then
  out=$(LD_LIBRARY_PATH=$root/usr/lib/$triplet "$work/example" 2>&1) || fail "the example failed: $out"
  version=$(sed -n 's/^Version: //p' "$PKG_CONFIG_LIBDIR/ostrel.pc")
  [[ "$out" =~ ^libostrel\ $version:\ ([0-9]+)\ bytes,\ decoded\ 64x48\ with\ 3\ channels$ ]] \
    || fail "the example printed: $out"
  [ "${BASH_REMATCH[1]:-999}" -le 300 ] || fail "the example's file is over its 300 bytes: $out"
fi
finish "README example: compiled with '$flags' and ran: $out"
