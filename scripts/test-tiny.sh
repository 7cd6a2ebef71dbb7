#!/usr/bin/env bash
# Tests of the tiny decoder for web pages (web/tiny, run by ./test.sh after test-web.sh):
#   1. tests/tiny/tiny_test.mjs: its size minified, its AVIF against native `restore` in Node and
#      the shown pixels against native `decode` in headless chromium, its refusals;
#   2. tests/tiny/tiny_fuzz.mjs: mutated and random inputs for a fixed time (seeded), from the
#      compact files test 1 made.
# npm packages (puppeteer-core, terser) at the versions tests/tiny/package-lock.json pins, installed
# into build-tiny/npm/ once per lock file. Prints how long each step took.
#   scripts/test-tiny.sh            the tests and 20 s of fuzzing
#   scripts/test-tiny.sh --bench    test 1 on the quality benchmark's installed pictures instead
#                                   (default box, 16-2400 B, colour and gray); no fuzzing
#   OSTREL_NATIVE_CLI     the native ostrel-cli (default build/bin/ostrel-cli, built when missing)
#   OSTREL_TINY_FUZZ_SECONDS (default 20), OSTREL_TINY_FUZZ_SEED (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

native=${OSTREL_NATIVE_CLI:-$root/build/bin/ostrel-cli}
if [ ! -x "$native" ]; then
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -DOSTREL_GUI=OFF -DOSTREL_BENCH=OFF >/dev/null
  cmake --build build -j "$(nproc)" --target ostrel-cli
fi

node_modules=$(scripts/web-npm.sh tests/tiny build-tiny/npm)

work=$(mktemp -d "$root/build-tiny/test.XXXXXX")
trap 'rm -rf "$work"' EXIT
manifest=()
[ "${1:-}" = --bench ] && manifest=(bench/quality/manifest.tsv)

rc=0
node tests/tiny/tiny_test.mjs "$node_modules" "$native" "$work" "${manifest[@]}" || rc=$?
echo "test-tiny.sh: tiny_test.mjs, $((SECONDS - started)) s"
if [ ${#manifest[@]} -eq 0 ]; then
  fuzz_started=$SECONDS
  # The source and the minified module the test wrote; the test's compact files are the seeds.
  (cd "$work" && node "$root/tests/tiny/tiny_fuzz.mjs" "${OSTREL_TINY_FUZZ_SECONDS:-20}" "${OSTREL_TINY_FUZZ_SEED:-1}" \
    "$root/web/tiny/ostrel-tiny.js,$work/ostrel-tiny.min.js" "$work"/*.img) || rc=1
  echo "test-tiny.sh: tiny_fuzz.mjs, $((SECONDS - fuzz_started)) s"
fi
echo "test-tiny.sh: $((SECONDS - started)) s"
[ "$rc" = 0 ] || { echo "test-tiny.sh: failed"; exit 1; }
echo "test-tiny.sh: all passed"
