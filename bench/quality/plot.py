#!/usr/bin/python3
"""Draws one plot per box from the benchmark's CSV: mean PSNR against mean file size, one line per
codec, a panel for each mode (colour, gray) and half (report, tuning).

    /usr/bin/python3 bench/quality/plot.py [RESULTS_DIR]     (default: bench/quality/results)

Writes RESULTS_DIR/psnr_<box>.png. A point is the mean over the pictures the codec fits at that
target; a hollow point marks a target that not every picture fits.
"""
import csv
import os
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "results")
    rows = list(csv.DictReader(open(os.path.join(folder, "rows.csv"))))
    codecs = list(dict.fromkeys(r["codec"] for r in rows))
    boxes = list(dict.fromkeys(r["box"] for r in rows))
    # Up to 20 codecs keep a colour each; the product's two kinds are drawn heavier.
    palette = plt.get_cmap("tab10").colors + plt.get_cmap("Dark2").colors + plt.get_cmap("Set1").colors
    colours = dict(zip(codecs, palette))
    heavy = {"ours", "ours-1c", "av1"}
    for box in boxes:
        fig, axes = plt.subplots(2, 2, figsize=(12, 9), squeeze=False)
        for i, mode in enumerate(("colour", "gray")):
            for j, half in enumerate(("report", "tuning")):
                ax = axes[i][j]
                groups = defaultdict(list)
                for r in rows:
                    if r["box"] == box and r["mode"] == mode and r["half"] == half:
                        groups[(r["codec"], int(r["target"]))].append(r)
                pictures = len({r["picture"] for g in groups.values() for r in g})
                for codec in codecs:
                    points = []
                    for (c, target), group in sorted(groups.items(), key=lambda kv: kv[0][1]):
                        fit = [r for r in group if r["fits"] == "1"]
                        if c != codec or not fit:
                            continue
                        points.append((sum(int(r["bytes"]) for r in fit) / len(fit),
                                       sum(float(r["psnr"]) for r in fit) / len(fit), len(fit) == len(group)))
                    if not points:
                        continue
                    xs, ys, full = zip(*points)
                    ax.plot(xs, ys, "-", color=colours[codec], label=codec, linewidth=2.5 if codec in heavy else 1.2)
                    for x, y, f in points:
                        ax.plot([x], [y], "o", color=colours[codec], markerfacecolor=colours[codec] if f else "white")
                ax.set_xscale("log")
                ax.set_title(f"{box} box, {mode}, {half} half ({pictures} pictures)")
                ax.set_xlabel("mean file bytes")
                ax.set_ylabel("mean PSNR (dB)")
                ax.grid(True, which="both", alpha=0.3)
                ax.legend(fontsize=8)
        fig.tight_layout()
        out = os.path.join(folder, f"psnr_{box}.png")
        fig.savefig(out, dpi=80)
        print(out)


if __name__ == "__main__":
    main()
