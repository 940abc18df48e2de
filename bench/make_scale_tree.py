#!/usr/bin/env python3
"""Writes a tree of COUNT small files for the pipeline's scale benchmarks,
about a thousand to a folder:
  mix        10 % empty files, 5 % one identical settings file, 14 % copies of
             earlier files, 7 % small icon-like PNG images (each glyph twice),
             the rest distinct contents of 16 bytes to 4 KiB
  identical  every file the same 16 bytes: one group of COUNT copies
  distinct   every file its own 16 bytes
Usage: make_scale_tree.py ROOT COUNT mix|identical|distinct"""
import os, random, sys

from png_rgba import png_rgba

root, count, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(58)


def icon(seed):
    # A glyph of a few strokes on a transparent background, as symbolic icons are.
    r = random.Random(seed)
    w = h = r.choice([16, 24, 32])
    px = bytearray(w * h * 4)
    colour = bytes((r.randrange(256), r.randrange(256), r.randrange(256), 255))
    for _ in range(r.randint(1, 4)):
        x0, y0 = r.randrange(w), r.randrange(h)
        x1, y1 = min(w, x0 + r.randint(2, w // 2)), min(h, y0 + r.randint(2, h // 2))
        for y in range(y0, y1):
            for x in range(x0, x1):
                px[(y * w + x) * 4:(y * w + x) * 4 + 4] = colour
    return png_rgba(w, h, px)


def contents():
    same = b"[settings]\ntheme = dark\n"
    if kind == "identical":
        return lambda i: (f"f{i}.txt", same[:16])
    if kind == "distinct":
        return lambda i: (f"f{i}.txt", i.to_bytes(8, "little") * 2)
    if kind != "mix":
        sys.exit(__doc__)
    originals = []

    def one(i):
        roll = i % 100  # the shares are exact at every count
        if roll < 10:
            return f"empty{i}.txt", b""
        if roll < 15:
            return f"settings{i}.ini", same
        if roll < 29 and originals:
            return f"copy{i}.dat", rng.choice(originals)
        if roll < 36:
            return f"icon{i}.png", icon(i // 2)  # i and i + 1 share a glyph
        data = rng.randbytes(rng.randint(16, 4096))
        if len(originals) < 10000:
            originals.append(data)
        return f"file{i}.dat", data

    return one


make = contents()
for i in range(count):
    folder = os.path.join(root, f"d{i // 100000:02d}", f"s{(i // 1000) % 100:02d}")
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    name, data = make(i)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
