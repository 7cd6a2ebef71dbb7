#!/usr/bin/env bash
# Runs the channel benchmark and draws its table as a PNG with ImageMagick:
#   bench/channel/run.sh [BUILD]     (default build; writes bench/channel/results/channel.{md,png})
set -euo pipefail
cd "$(dirname "$0")"
build=${1:-../../build}
mkdir -p results
"$build/bin/channel_bench" results/channel.md
# The tables as monospaced text (each column as wide as its widest cell), drawn as one picture.
python3 - results/channel.md results/channel.txt <<'PY'
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
out, table = [], []
def flush():
    if table:
        widths = [max(len(row[i]) for row in table) for i in range(len(table[0]))]
        out.extend("  ".join(cell.rjust(w) for cell, w in zip(row, widths)) for row in table)
        table.clear()
for line in lines:
    if line.startswith("|"):
        cells = [c.strip() for c in line.strip("|").split("|")]
        if not all(set(c) <= set("-:") for c in cells):
            table.append(cells + [""] * (len(table[0]) - len(cells) if table else 0))
        continue
    flush()
    if line.startswith("#") or line.startswith("- ") or line.startswith("Wrong"):
        out.append(line.lstrip("# "))
flush()
open(sys.argv[2], "w", encoding="utf-8").write("\n".join(out) + "\n")
PY
# ImageMagick's label: refuses tables of this size; the text is drawn on a canvas of its size.
lines=$(wc -l <results/channel.txt)
columns=$(awk '{ if (length > m) m = length } END { print m }' results/channel.txt)
convert -size $((columns * 8 + 24))x$((lines * 17 + 24)) xc:white -fill black -font DejaVu-Sans-Mono \
  -pointsize 13 -annotate +12+22 "$(sed "s/%/%%/g" results/channel.txt)" results/channel.png
