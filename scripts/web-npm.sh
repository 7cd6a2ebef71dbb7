#!/usr/bin/env bash
# Installs the npm packages that drive a browser test, at the versions a package-lock.json pins,
# once per lock file; prints the node_modules folder (for NODE_PATH or an import).
#   scripts/web-npm.sh [PACKAGE_DIR [INSTALL_DIR]]
# PACKAGE_DIR holds package.json and package-lock.json (default tests/web: puppeteer-core for the
# page); INSTALL_DIR is where they go (default build-web/npm).
set -euo pipefail
cd "$(dirname "$0")/.."
package=${1:-tests/web}
dir=$(realpath -m "${2:-build-web/npm}")
mkdir -p "$dir"
if ! cmp -s "$package/package-lock.json" "$dir/node_modules/.ostrel-lock" 2>/dev/null; then
  cp "$package/package.json" "$package/package-lock.json" "$dir/"
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2)
  cp "$package/package-lock.json" "$dir/node_modules/.ostrel-lock"
fi
echo "$dir/node_modules"
