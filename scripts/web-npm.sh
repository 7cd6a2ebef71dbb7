#!/usr/bin/env bash
# Installs the npm packages that drive the page (puppeteer-core, at the versions
# tests/web/package-lock.json pins) into build-web/npm/, once per lock file; prints the folder
# to put in NODE_PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$PWD/build-web/npm
mkdir -p "$dir"
if ! cmp -s tests/web/package-lock.json "$dir/node_modules/.ostrel-lock" 2>/dev/null; then
  cp tests/web/package.json tests/web/package-lock.json "$dir/"
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2)
  cp tests/web/package-lock.json "$dir/node_modules/.ostrel-lock"
fi
echo "$dir/node_modules"
