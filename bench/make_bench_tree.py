#!/usr/bin/env python3
"""Writes a tree of N files with what real disks hold, in the proportions below:
files named like audio or images that are not, real tagged audio made with sox
(copies of a few dozen tracks), transparent PNG icons, a group of empty files,
a group of identical files, and random contents of mixed sizes of which about a
fifth are copies. Usage: make_bench_tree.py ROOT COUNT [--small]
(--small: contents of at most 4 KiB, for trees of a million files)."""
import os, random, subprocess, sys, tempfile

from png_rgba import png_rgba

root, count = sys.argv[1], int(sys.argv[2])
small = "--small" in sys.argv
rng = random.Random(42)
made = 0


def folder(i):
    d = os.path.join(root, f"d{i % 100:02d}", f"s{(i // 100) % 20:02d}")
    os.makedirs(d, exist_ok=True)
    return d


def put(name, data):
    global made
    with open(os.path.join(folder(made), name), "wb") as f:
        f.write(data)
    made += 1


def icon(seed):
    # A glyph of a few strokes on a transparent background, as symbolic icons are.
    r = random.Random(seed)
    w = h = r.choice([16, 24, 32, 48])
    px = [0] * (w * h * 4)
    colour = (r.randrange(256), r.randrange(256), r.randrange(256))
    for _ in range(r.randint(1, 4)):
        x0, y0 = r.randrange(w), r.randrange(h)
        x1, y1 = min(w, x0 + r.randint(2, w // 2)), min(h, y0 + r.randint(2, h // 2))
        for y in range(y0, y1):
            for x in range(x0, x1):
                px[(y * w + x) * 4:(y * w + x) * 4 + 4] = [*colour, 255]
    return png_rgba(w, h, px)


def tracks():
    # A few dozen real tracks, tagged through sox's comments.
    out = []
    genres = ["techno", "house", "ambient", "Deep House"]
    keys = ["8A", "9A", "8B", "Am", "12B"]
    with tempfile.TemporaryDirectory() as tmp:
        for k in range(24):
            ext = "flac" if k % 2 == 0 else "mp3"
            path = os.path.join(tmp, f"t{k}.{ext}")
            comments = [f"Title=Track {k}", f"Artist=Artist {k % 5}", f"Genre={genres[k % 4]}"]
            if ext == "flac":
                comments += [f"BPM={118 + k % 12}", f"INITIALKEY={keys[k % 5]}"]
            args = ["sox", "-n", "-r", "44100", "-c", "1"]
            for c in comments:
                args += ["--add-comment", c]
            args += [path, "synth", str(1 + k % 3), "sine", str(220 + 20 * k)]
            subprocess.run(args, check=True, capture_output=True)
            with open(path, "rb") as f:
                out.append((ext, f.read()))
    return out


share = lambda p: max(1, int(count * p))
plan = [("empty", share(0.02)), ("same", share(0.02)), ("fake_audio", count // 7),
        ("fake_image", share(0.03)), ("icon", share(0.02)), ("track", share(0.005))]
plan.append(("random", count - sum(n for _, n in plan)))
real = tracks()
same = rng.randbytes(3000)
originals = []
for kind, n in plan:
    for i in range(n):
        if kind == "empty":
            put(f"empty{i}.txt", b"")
        elif kind == "same":
            put(f"LICENSE-{i}", same)
        elif kind == "fake_audio":
            put(f"clip{i}.{rng.choice(['mp3', 'mp3', 'flac', 'm4a'])}",
                rng.randbytes(rng.randint(0, 64 << 10)))
        elif kind == "fake_image":
            put(f"photo{i}.{rng.choice(['jpg', 'png'])}", rng.randbytes(rng.randint(1, 32 << 10)))
        elif kind == "icon":
            put(f"icon{i}.png", icon(i % max(1, n // 2)))  # each glyph twice
        elif kind == "track":
            ext, data = real[i % len(real)]
            put(f"track{i}.{ext}", data)
        else:
            if originals and rng.random() < 0.2:
                data = rng.choice(originals)
            else:
                r = rng.random()
                if small:
                    size = rng.randint(1, 4096)
                elif r < 0.85:
                    size = rng.randint(1, 4096)
                elif r < 0.995:
                    size = rng.randint(4097, 128 << 10)
                else:
                    size = rng.randint(1 << 20, 2 << 20)
                data = rng.randbytes(size)
                if len(originals) < 2000:
                    originals.append(data)
            put(f"f{i}.bin", data)
print(f"{made} files under {root}")
