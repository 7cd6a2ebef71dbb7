#!/usr/bin/env bash
# Installs the npm package base32768 at the version tests/base32768/package-lock.json pins into
# BUILD/npm-base32768/ (BUILD default "build"), once per lock file, for ctest's
# engine.base32768_npm (skipped while it is not there).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$PWD/${1:-build}/npm-base32768
mkdir -p "$dir"
if ! cmp -s tests/base32768/package-lock.json "$dir/node_modules/.ostrel-lock" 2>/dev/null; then
  cp tests/base32768/package.json tests/base32768/package-lock.json "$dir/"
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2)
  cp tests/base32768/package-lock.json "$dir/node_modules/.ostrel-lock"
fi
