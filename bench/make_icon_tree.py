#!/usr/bin/env python3
"""Writes COUNT near-blank icons under ROOT, 1,000 to a folder: PNGs of 16 to
48 pixels a side, mostly transparent, each with one small glyph (one to three
strokes of one colour) somewhere on it, a tenth of them the glyph of an
earlier icon again in another size. Their difference hashes are nearly empty
and their looks alike, the crowd that the perceptual stage must link in
n log n. Usage: make_icon_tree.py ROOT COUNT"""
import os, random, sys

from png_rgba import png_rgba


def glyph_icon(seed, side):
    r = random.Random(seed)
    px = [0] * (side * side * 4)
    colour = (r.randrange(256), r.randrange(256), r.randrange(256), 255)
    for _ in range(r.randint(1, 3)):
        # In a unit square, so the same glyph at another size is a copy.
        x0, y0 = r.uniform(0, 0.8), r.uniform(0, 0.8)
        x1, y1 = x0 + r.uniform(0.05, 0.2), y0 + r.uniform(0.05, 0.2)
        for y in range(int(y0 * side), max(int(y0 * side) + 1, int(y1 * side))):
            for x in range(int(x0 * side), max(int(x0 * side) + 1, int(x1 * side))):
                px[(y * side + x) * 4:(y * side + x) * 4 + 4] = colour
    return png_rgba(side, side, px)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(3)
    for i in range(count):
        folder = os.path.join(root, f"d{i // 1000:04d}")
        os.makedirs(folder, exist_ok=True)
        seed = rng.randrange(i) if i and rng.random() < 0.1 else i
        with open(os.path.join(folder, f"icon{i}.png"), "wb") as f:
            f.write(glyph_icon(seed, rng.choice([16, 24, 32, 48])))


if __name__ == "__main__":
    main()
