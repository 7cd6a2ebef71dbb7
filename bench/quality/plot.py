#!/usr/bin/python3
"""Draws two plots per box from the benchmark's CSV, one line per codec, a panel for each mode
(colour, gray) and half (report, tuning): mean PSNR against mean file size (equal total bytes), and
for the JPEG-2000 codestreams mean PSNR against mean packet bytes (equal packet bytes, headers left
out). A baseline revision's rows of ours (`ours@REV`) are dashed.

    /usr/bin/python3 bench/quality/plot.py [RESULTS_DIR]     (default: bench/quality/results)

Writes RESULTS_DIR/psnr_<box>.png and packets_<box>.png. A point is the mean over the pictures the
codec fits at that target (in packets_<box>.png over the pictures every codec drawn fits there); a
hollow point marks a target where that is not every picture.
"""
import csv
import os
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def panels(rows, box, codecs, colours, xfield, xlabel, out, common=False):
    """One figure: a panel per mode and half, mean PSNR against the mean of `xfield` per codec.
    With `common`, a target's means are over the pictures that every codec of the panel fits there,
    so that lines side by side are means over the same pictures."""
    heavy = {"ours", "ours-1c", "av1", "av1-e1", "av1-e3"}
    fig, axes = plt.subplots(2, 2, figsize=(12, 9), squeeze=False)
    for i, mode in enumerate(("colour", "gray")):
        for j, half in enumerate(("report", "tuning")):
            ax = axes[i][j]
            groups = defaultdict(list)
            for r in rows:
                if r["box"] == box and r["mode"] == mode and r["half"] == half:
                    groups[(r["codec"], int(r["target"]))].append(r)
            pictures = len({r["picture"] for g in groups.values() for r in g})
            shared = defaultdict(lambda: None)
            if common:
                for (c, target), group in groups.items():
                    if c not in codecs:
                        continue
                    fit = {r["picture"] for r in group if r["fits"] == "1" and r.get(xfield)}
                    shared[target] = fit if shared[target] is None else shared[target] & fit
            for codec in codecs:
                points = []
                for (c, target), group in sorted(groups.items(), key=lambda kv: kv[0][1]):
                    fit = [r for r in group if r["fits"] == "1" and r.get(xfield)
                           and (shared[target] is None or r["picture"] in shared[target])]
                    if c != codec or not fit:
                        continue
                    points.append((sum(int(r[xfield]) for r in fit) / len(fit),
                                   sum(float(r["psnr"]) for r in fit) / len(fit), len(fit) == len(group)))
                if not points:
                    continue
                xs, ys, full = zip(*points)
                # A baseline revision's rows (NAME@REV) dashed in the colour of NAME.
                base = codec.split("@")[0]
                style = "--" if "@" in codec else "-"
                ax.plot(xs, ys, style, color=colours[base], label=codec,
                        linewidth=2.5 if base in heavy else 1.2)
                for x, y, f in points:
                    ax.plot([x], [y], "o", color=colours[base], markerfacecolor=colours[base] if f else "white")
            ax.set_xscale("log")
            ax.set_title(f"{box} box, {mode}, {half} half ({pictures} pictures)")
            ax.set_xlabel(xlabel)
            ax.set_ylabel("mean PSNR (dB)")
            ax.grid(True, which="both", alpha=0.3)
            ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(out, dpi=80)
    plt.close(fig)
    print(out)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "results")
    rows = list(csv.DictReader(open(os.path.join(folder, "rows.csv"))))
    codecs = list(dict.fromkeys(r["codec"] for r in rows))
    boxes = list(dict.fromkeys(r["box"] for r in rows))
    # Up to 20 codecs keep a colour each; the product's two kinds are drawn heavier.
    palette = plt.get_cmap("tab10").colors + plt.get_cmap("Dark2").colors + plt.get_cmap("Set1").colors
    colours = dict(zip([c for c in codecs if "@" not in c], palette))
    for c in codecs:
        colours.setdefault(c.split("@")[0], palette[len(colours) % len(palette)])
    # Equal total bytes: every codec within the target (the equal-packet rows answer another budget).
    total = [c for c in codecs if not c.endswith("-pkt")]
    # Equal packet bytes: the JPEG-2000 rows that record their packets.
    packets = [c for c in codecs if any(r["codec"] == c and r.get("packet_bytes") for r in rows)]
    for box in boxes:
        panels(rows, box, total, colours, "bytes", "mean file bytes (JPEG-2000: codestream − 120)",
               os.path.join(folder, f"psnr_{box}.png"))
        if packets:
            panels(rows, box, packets, colours, "packet_bytes",
                   "mean packet bytes (no headers), over the pictures all fit",
                   os.path.join(folder, f"packets_{box}.png"), common=True)


if __name__ == "__main__":
    main()
