#!/usr/bin/python3
"""Checks the benchmark's SSIM against scikit-image's structural_similarity.

    build/bin/quality_bench --codecs webp,jpeg --pictures mate-Aqua,gnome-pixels --dump DIR --out DIR/results
    /usr/bin/python3 bench/quality/check_ssim.py DIR

For every pair the benchmark dumped (the fitted picture and a codec's decoded picture, PPM or PGM,
with the SSIM the benchmark computed), scikit-image computes SSIM with the settings the benchmark
copies: 7x7 uniform window, data_range 255, channel_axis=2 for colour. Exits 1 when any value
differs by 0.0005 or more (it would show in the third decimal).
"""
import glob
import os
import sys

import numpy as np
from skimage.metrics import structural_similarity


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:  # magic, width, height, maxval; no comments in our files
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    width, height = int(fields[1]), int(fields[2])
    channels = 3 if fields[0] == b"P6" else 1
    pixels = np.frombuffer(data[at:at + width * height * channels], dtype=np.uint8)
    return pixels.reshape((height, width, channels)) if channels == 3 else pixels.reshape((height, width))


def main():
    folder = sys.argv[1]
    worst, count = 0.0, 0
    for ssim_file in sorted(glob.glob(os.path.join(folder, "*.ssim"))):
        stem = ssim_file[:-len(".ssim")]
        ext = ".ppm" if os.path.exists(stem + "_reference.ppm") else ".pgm"
        reference, decoded = read_pnm(stem + "_reference" + ext), read_pnm(stem + "_decoded" + ext)
        ours = float(open(ssim_file).read())
        theirs = structural_similarity(reference, decoded, win_size=7, data_range=255,
                                       channel_axis=2 if reference.ndim == 3 else None)
        worst = max(worst, abs(ours - theirs))
        count += 1
    if count == 0:
        sys.exit("check_ssim.py: no dumped pairs in " + folder)
    print(f"{count} pairs: largest difference from scikit-image {worst:.2e}")
    sys.exit(0 if worst < 5e-4 else 1)


if __name__ == "__main__":
    main()
