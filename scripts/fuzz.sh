#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# every one found in build-fuzz/bin for a fixed time on a copy of its seed corpus, so the
# repository is never modified. Fails when any target crashes, leaks, hits undefined behaviour or
# times out on an input.
#   scripts/fuzz.sh                  every target, 60 s each
#   OSTREL_FUZZ_SECONDS=600 scripts/fuzz.sh fuzz_encode fuzz_compact_decode
#   OSTREL_FUZZ_SEED=0 scripts/fuzz.sh   a new random seed each run, for longer searches
#   OSTREL_FUZZ_DAV1D=system scripts/fuzz.sh   the system's dav1d, uninstrumented (no download)
# dav1d is built once, from Debian's source package, with the fuzzer's coverage and ASan
# (scripts/fuzz-dav1d.sh, cached in build-fuzz/dav1d); the AV1 targets report the edges they cover
# inside it.
# The default seed is fixed, so that a run in CI repeats the path a run here took: what fails
# there fails here too, and a finding is a real regression, not the luck of the draw.
# A target's seed corpus is fuzz/corpus/<target name> (or, for older ones, the name without
# "fuzz_"); a target without one starts from nothing. Crashing inputs are kept in
# build-fuzz/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${OSTREL_FUZZ_SECONDS:-60}
seed=${OSTREL_FUZZ_SEED:-1}
build=${OSTREL_FUZZ_BUILD:-build-fuzz}

jobs=${OSTREL_JOBS:-$(nproc)}

# dav1d built from Debian's source with the fuzzer's coverage and ASan (scripts/fuzz-dav1d.sh), so
# that the AV1 targets reach into the decoder; OSTREL_FUZZ_DAV1D=system keeps the system library.
pkgconfig=${PKG_CONFIG_PATH:-}
if [ "${OSTREL_FUZZ_DAV1D:-}" != system ]; then
  dav1d=$(OSTREL_JOBS=$jobs scripts/fuzz-dav1d.sh "$build/dav1d")
  pkgconfig=$dav1d/lib/pkgconfig${pkgconfig:+:$pkgconfig}
  # A build configured against another dav1d is configured again (pkg-config's answers are cached).
  if [ -f "$build/CMakeCache.txt" ] && ! grep -q "^DAV1D_LIBDIR:INTERNAL=$dav1d/lib$" "$build/CMakeCache.txt"; then
    rm -f "$build/CMakeCache.txt"
  fi
fi
PKG_CONFIG_PATH=$pkgconfig CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_FUZZ=ON \
  -DOSTREL_GUI=OFF -DOSTREL_BENCH=OFF >/dev/null
# Only the fuzz targets (and what they link), not the tests and programs of this configuration.
mapfile -t built < <(cmake --build "$build" --target help | sed -n 's/^\.\.\. \(fuzz_[A-Za-z0-9_]*\).*/\1/p' | sort -u)
[ ${#built[@]} -gt 0 ] || { echo "fuzz.sh: the fuzz build defines no fuzz_* targets" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target "${built[@]}" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find "$build/bin" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets in $build/bin" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

failed=()
for target in "${targets[@]}"; do
  corpus=$work/$target
  mkdir -p "$corpus"
  for seeds in "fuzz/corpus/$target" "fuzz/corpus/${target#fuzz_}"; do
    if [ -d "$seeds" ]; then
      cp -R "$seeds/." "$corpus/"
      chmod -R u+w "$corpus"
      break
    fi
  done
  echo "== $target: ${seconds}s on $(find "$corpus" -type f | wc -l) seed file(s)"
  if "$build/bin/$target" -max_total_time="$seconds" -seed="$seed" -timeout=60 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$corpus" >"$work/$target.log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$target.log" | tail -1 || true
    grep -E '^stat::number_of_executed_units' "$work/$target.log" || true
    # Where the instrumented dav1d is linked in: the edges its corpus covers inside dav1d.
    if [ -n "${dav1d:-}" ] && { [ "$target" = fuzz_av1_decode ] || [ "$target" = fuzz_api_decode ]; }; then
      "$build/bin/$target" -runs=0 -print_coverage=1 -rss_limit_mb=2560 "$corpus" 2>&1 |
        awk '$1 == "COVERED_FUNC:" { split($5, e, "/"); if ($NF ~ /\/src\/tree\/src\//) d += e[1]; else o += e[1] }
             END { printf "edges covered: %d inside dav1d, %d elsewhere\n", d, o }'
    fi
  else
    tail -60 "$work/$target.log"
    echo "== $target FAILED; the input is in $artifacts/"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} target(s) ran ${seconds}s each without a finding"
