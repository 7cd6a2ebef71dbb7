#!/usr/bin/env bash
# False types on this machine's own files: the type installed with the system's into a scratch
# MIME database, then every regular file under a tree (default /usr) typed by GLib (mime_scan).
# Aim: no hit.
#   plugins/bench/scan.sh BUILD_DIR [TREE]
set -euo pipefail
build=$(realpath "$1")
tree=${2:-/usr}
source "$(dirname "$0")/../../tests/lib.sh"
source "$(dirname "$0")/../samples.sh"
install_type "$build/plugins/mime/ostrel-compact.xml" "$work/mime"
start=$SECONDS
find "$tree" -xdev -type f -print0 2>/dev/null | "$build/bin/mime_scan"
echo "scan of $tree: $((SECONDS - start)) s"
