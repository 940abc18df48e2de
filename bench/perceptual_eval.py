#!/usr/bin/env python3
"""Scores the perceptual duplicate groups of a full scan on a set of real
pictures packaged in Debian, every one with 12 ordinary variants, beside
look-alike images that must stay alone.

The set is built once under CACHE/set from these packages: wallpapers
(gnome-backgrounds, mate-backgrounds, plasma-workspace-wallpapers,
ukui-wallpapers, desktop-base, lomiri-wallpapers-20.04, sway-backgrounds,
installed with apt-get when missing) and, fetched with apt-get download and
unpacked under CACHE without installing, scikit-image's sample pictures
(python3-skimage), Tux Paint's stamps (tuxpaint-stamps-default) and the
screenshots of the GIMP manual (gimp-help-en). Nothing else is fetched.

  originals   one picture per scene (the largest file of a wallpaper that
              comes in several sizes), at most 1600 pixels a side, as JPEG
  12 variants resized to 50% and 25%, JPEG quality 40, PNG, WebP, a 4% crop,
              brightness and contrast up, and down, a slight blur, a small
              watermark, greyscale, a 2 degree rotation
  and copies a viewer shows as the same picture: stored turned or mirrored
              with an EXIF orientation (2 to 8 as JPEG, 6 as PNG, 8 as
              WebP) that turns them back, letterboxed in black, pillarboxed
              in white, framed in one flat colour, cropped to 16:9, 4:3 and
              1:1 (only where that removes at most a fifth of the picture),
              turned by one degree
  look-alikes icons of one style, text pages and screenshots, pictures of
              similar scenes (the dark twin of a light wallpaper, stereo
              pairs), flat colours and gradients; and pairs that must stay
              apart: two frames of a screencast a second apart (a menu
              opened, the view scrolled), one gradient top to bottom and
              left to right, an icon recoloured twice

Then it runs each perceptual-groups given through stage_times.py, in turn,
ROUNDS times (default 3), and prints for each, pairwise over all pairs of
images: precision, recall, F1, the false pairs, the largest group, groups
mixing two sources, look-alikes put in a group, recall per variant,
precision, recall and F1 per kind (over the pairs with a member of that
kind), and the median time of the scanner and of the perceptual stage, per
image.

Usage: bench/perceptual_eval.py CACHE [BUILD|TOOL]...
  each BUILD a build folder (default: build) or TOOL a perceptual-groups
  program, scored in turn, so two builds can be compared; ROUNDS=3 JOBS=4,
  ORIGINALS=N builds the set from the first N originals only (once: the set
  is kept)"""
import collections, concurrent.futures, hashlib, os, random, re, shutil, statistics
import subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERT = "/usr/bin/convert"
INSTALLED = ["gnome-backgrounds", "mate-backgrounds", "plasma-workspace-wallpapers",
             "ukui-wallpapers", "desktop-base", "lomiri-wallpapers-20.04", "sway-backgrounds"]
UNPACKED = ["python3-skimage", "tuxpaint-stamps-default", "gimp-help-en"]
MAX_SIDE = 1600
RASTER = re.compile(r"\.(jpe?g|png|webp)$", re.I)

# Variant name -> (extension, ImageMagick arguments between input and output).
VARIANTS = {
    "half": ("jpg", ["-resize", "50%", "-quality", "92"]),
    "quarter": ("jpg", ["-resize", "25%", "-quality", "92"]),
    "q40": ("jpg", ["-quality", "40"]),
    "png": ("png", []),
    "webp": ("webp", ["-quality", "80"]),
    "crop4": ("jpg", ["-gravity", "center", "-crop", "96%x96%+0+0", "+repage", "-quality", "92"]),
    "bc_up": ("jpg", ["-brightness-contrast", "15x15", "-quality", "92"]),
    "bc_down": ("jpg", ["-brightness-contrast", "-15x-15", "-quality", "92"]),
    "blur": ("jpg", ["-blur", "0x1.5", "-quality", "92"]),
    "watermark": ("jpg", ["-gravity", "southeast", "-fill", "#ffffffb0", "-font", "DejaVu-Sans",
                          "-pointsize", "%POINT%", "-annotate", "+12+12", "(c) 2023 photo",
                          "-quality", "92"]),
    "grey": ("jpg", ["-colorspace", "Gray", "-quality", "92"]),
    "rotate2": ("jpg", ["-virtual-pixel", "edge", "-distort", "SRT", "2", "-quality", "92"]),
}

# The copies a viewer shows as the original. Stored pixels under orientation
# N are the original turned by the inverse of what N asks a viewer to do.
UNDO_ORIENTATION = {2: ["-flop"], 3: ["-rotate", "180"], 4: ["-flip"], 5: ["-transpose"],
                    6: ["-rotate", "270"], 7: ["-transverse"], 8: ["-rotate", "90"]}
ORIENTED = {f"orient{n}": (n, "jpg") for n in range(2, 9)}
ORIENTED.update({"orient6png": (6, "png"), "orient8webp": (8, "webp")})
for name, (n, ext) in ORIENTED.items():
    VARIANTS[name] = (ext, [*UNDO_ORIENTATION[n], "-quality", "92"])
VARIANTS.update({
    "letterbox": ("jpg", ["-bordercolor", "black", "-border", "0x15%", "-quality", "92"]),
    "pillarbox": ("jpg", ["-bordercolor", "white", "-border", "15%x0", "-quality", "92"]),
    "framed": ("png", ["-bordercolor", "#4a6e9a", "-border", "6%"]),
    "crop16x9": ("jpg", ["%CROP%", "16:9"]),
    "crop4x3": ("jpg", ["%CROP%", "4:3"]),
    "crop1x1": ("jpg", ["%CROP%", "1:1"]),
    "rotate1": ("jpg", ["-virtual-pixel", "edge", "-distort", "SRT", "1", "-quality", "92"]),
})
# The most of a picture a crop to another aspect may remove.
MOST_CROPPED = 0.2


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def convert(args, target):
    """ImageMagick into `target` by way of a temporary name, so an
    interrupted build leaves no half-written picture; a picture already
    made is kept."""
    if os.path.exists(target):
        return
    folder, name = os.path.split(target)
    partial = os.path.join(folder, ".part-" + name)
    run([CONVERT, *args, partial])
    os.rename(partial, target)


def dpkg_files(package, root="/"):
    if root == "/":
        out = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True).stdout
        return [f for f in out.split("\n") if os.path.isfile(f)]
    files = []
    for base, _, names in os.walk(root):
        files += [os.path.join(base, n) for n in names]
    return files


def ensure_packages(cache):
    missing = [p for p in INSTALLED
               if subprocess.run(["dpkg", "-s", p], capture_output=True).returncode != 0]
    if missing:
        run(["apt-get", "install", "-y", "--no-install-recommends", *missing])
    roots = {}
    for package in UNPACKED:
        root = os.path.join(cache, "unpacked", package)
        if not os.path.isdir(root):
            debs = os.path.join(cache, "debs")
            os.makedirs(debs, exist_ok=True)
            if not any(n.startswith(package + "_") for n in os.listdir(debs)):
                subprocess.run(["apt-get", "download", package], cwd=debs, check=True)
            deb = next(n for n in os.listdir(debs) if n.startswith(package + "_"))
            shutil.rmtree(root + ".part", ignore_errors=True)
            os.makedirs(root + ".part")
            run(["dpkg-deb", "-x", os.path.join(debs, deb), root + ".part"])
            os.rename(root + ".part", root)
        roots[package] = root
    return roots


def scene_key(path):
    """Files of one picture at several sizes, or recoloured, share a key."""
    if "/contents/" in path:
        return path.split("/contents/")[0]
    theme = re.search(r"/(?:desktop-base|plymouth/themes)/([a-z]+)", path)
    if theme:
        return "theme:" + theme.group(1)
    return re.sub(r"[_-]?\d+x\d+|_portrait|_\d+$|-(cold|warm|radioactive|dark)(?=-no-logo)", "",
                  RASTER.sub("", path).lower())


def distinct(files):
    """The files whose content no earlier one has (icon themes and stamp sets
    hold copies under other names)."""
    seen, out = set(), []
    for f in files:
        with open(f, "rb") as data:
            digest = hashlib.blake2b(data.read()).digest()
        if digest not in seen:
            seen.add(digest)
            out.append(f)
    return out


def wallpapers():
    scenes = collections.defaultdict(list)
    for package in INSTALLED:
        for f in dpkg_files(package):
            if RASTER.search(f) and "/screenshot" not in f and os.path.getsize(f) > 40_000:
                scenes[scene_key(f)].append(f)
    return [max(files, key=os.path.getsize) for _, files in sorted(scenes.items())]


def sources(roots):
    """(originals, similar scenes): lists of source files."""
    originals, similar = [], []
    for f in wallpapers():
        # The dark twin of a light wallpaper is another picture of one scene.
        (similar if re.search(r"-d\.\w+$|[-_]dark", f, re.I) else originals).append(f)
    data = os.path.join(roots["python3-skimage"], "usr/lib/python3/dist-packages/skimage/data")
    for name in ["astronaut.png", "camera.png", "coffee.png", "chelsea.png", "hubble_deep_field.jpg",
                 "moon.png", "retina.jpg", "ihc.png", "grass.png", "gravel.png", "brick.png",
                 "page.png", "text.png", "rocket.jpg", "motorcycle_left.png", "clock_motion.png",
                 "color.png", "logo.png"]:
        if os.path.isfile(os.path.join(data, name)):
            originals.append(os.path.join(data, name))
    for name in ["motorcycle_right.png"]:
        if os.path.isfile(os.path.join(data, name)):
            similar.append(os.path.join(data, name))
    stamps = distinct(sorted(f for f in dpkg_files("", roots["tuxpaint-stamps-default"])
                             if f.endswith(".png") and "/symbols/" not in f
                             and os.path.getsize(f) > 30_000))
    random.Random(7).shuffle(stamps)
    seen = set()
    for f in stamps:
        key = re.sub(r"[-_](\d+|mirror|flip|back|left|right)$", "", os.path.basename(f)[:-4])
        if key not in seen and len(originals) < 210:
            seen.add(key)
            originals.append(f)
    return originals, similar


def identify(path):
    out = subprocess.run([CONVERT, path + "[0]", "-format", "%w %h", "info:"],
                         capture_output=True, text=True).stdout.split()
    return (int(out[0]), int(out[1])) if len(out) == 2 else (0, 0)


def make_original(job):
    source, target = job
    convert([source + "[0]", "-background", "white", "-alpha", "remove", "-alpha", "off",
             "-resize", f"{MAX_SIDE}x{MAX_SIDE}>", "-quality", "92"], target)


def crop_arguments(size, aspect):
    """A centred crop of a w x h picture to `aspect` ("16:9"), or None when
    it would remove more than MOST_CROPPED of the picture or change nothing."""
    w, h = size
    a, b = map(int, aspect.split(":"))
    cw, ch = (w, w * b // a) if w * b < h * a else (h * a // b, h)
    if cw * ch < (1 - MOST_CROPPED) * w * h or abs(cw * ch - w * h) < 0.02 * w * h:
        return None
    return ["-gravity", "center", "-crop", f"{cw}x{ch}+0+0", "+repage", "-quality", "92"]


def exif_orientation_tiff(n):
    """A little-endian TIFF structure holding one entry, Orientation = n."""
    return (b"II*\0" + (8).to_bytes(4, "little") + (1).to_bytes(2, "little") +
            (0x0112).to_bytes(2, "little") + (3).to_bytes(2, "little") +
            (1).to_bytes(4, "little") + n.to_bytes(2, "little") + b"\0\0" + b"\0" * 4)


def png_chunk(kind, data):
    import zlib
    return (len(data).to_bytes(4, "big") + kind + data +
            zlib.crc32(kind + data).to_bytes(4, "big"))


def tag_orientation(path, n):
    """Writes the EXIF orientation n into the JPEG, PNG or WebP at `path`
    (which holds none), as a camera or an editor stores it."""
    with open(path, "rb") as f:
        data = f.read()
    tiff = exif_orientation_tiff(n)
    if data[:2] == b"\xff\xd8":
        body = b"Exif\0\0" + tiff
        data = data[:2] + b"\xff\xe1" + (len(body) + 2).to_bytes(2, "big") + body + data[2:]
    elif data[:8] == b"\x89PNG\r\n\x1a\n":
        ihdr_end = 8 + 8 + int.from_bytes(data[8:12], "big") + 4
        data = data[:ihdr_end] + png_chunk(b"eXIf", tiff) + data[ihdr_end:]
    elif data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        chunks, at = [], 12
        while at + 8 <= len(data):
            kind, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
            chunks.append((kind, data[at + 8:at + 8 + size]))
            at += 8 + size + (size & 1)
        if chunks[0][0] == b"VP8X":
            raise ValueError("extended WebP not expected here")
        w, h = identify(path)
        flags = 0x08  # EXIF present
        vp8x = bytes([flags, 0, 0, 0]) + (w - 1).to_bytes(3, "little") + (h - 1).to_bytes(3, "little")
        chunks = [(b"VP8X", vp8x)] + chunks + [(b"EXIF", tiff)]
        body = b"WEBP" + b"".join(k + len(c).to_bytes(4, "little") + c + (b"\0" if len(c) & 1 else b"")
                                  for k, c in chunks)
        data = b"RIFF" + len(body).to_bytes(4, "little") + body
    else:
        raise ValueError(f"cannot tag {path}")
    with open(path, "wb") as f:
        f.write(data)


def blank(path):
    """Whether the picture at `path` is blank (its levels hardly vary); a
    blank one is removed."""
    out = subprocess.run([CONVERT, path, "-format", "%[fx:standard_deviation]", "info:"],
                         capture_output=True, text=True).stdout
    if float(out or 0) < 0.005:
        os.remove(path)
        return True
    return False


def make_variant(job):
    original, target, args = job
    if os.path.exists(target) or os.path.exists(target + ".skip"):
        return
    if "%POINT%" in args:
        _, h = identify(original)
        args = [str(max(10, h // 30)) if a == "%POINT%" else a for a in args]
    if args[:1] == ["%CROP%"]:
        args = crop_arguments(identify(original), args[1])
        if args is None:
            open(target + ".skip", "w").close()
            return
    variant = target.split("/")[-2]
    if variant not in ORIENTED:
        convert([original, *args], target)
        return
    folder, name = os.path.split(target)
    partial = os.path.join(folder, ".tag-" + name)
    if os.path.exists(partial):
        os.remove(partial)
    convert([original, "-strip", *args], partial)
    tag_orientation(partial, ORIENTED[variant][0])
    os.rename(partial, target)


def make_alike(job):
    kind, source, target, args = job
    if source:
        convert([source + "[0]", "-background", "white", "-alpha", "remove", "-alpha", "off",
                 "-resize", f"{MAX_SIDE}x{MAX_SIDE}>", *args], target)
    else:
        convert(args, target)


def alike_jobs(roots, similar, out):
    rng = random.Random(11)
    jobs = []
    icons = distinct(sorted(f for f in dpkg_files("adwaita-icon-theme")
                            if "/96x96/" in f and f.endswith(".png")))
    for i, f in enumerate(icons[:220]):
        jobs.append(("icon", f, f"{out}/icons/icon{i:03d}.png", []))
    big = distinct(sorted(f for f in dpkg_files("adwaita-icon-theme")
                          if "/512x512/" in f and f.endswith(".png")))
    for i, f in enumerate(big[:60]):
        jobs.append(("icon", f, f"{out}/icons/big{i:03d}.png", []))
    shots = sorted(f for f in dpkg_files("", roots["gimp-help-en"])
                   if "/images/dialogs/" in f and f.endswith(".png") and os.path.getsize(f) > 15_000)
    for i, f in enumerate(rng.sample(shots, min(160, len(shots)))):
        jobs.append(("screenshot", f, f"{out}/screens/shot{i:03d}.png", []))
    texts = sorted(os.path.join("/usr/share/common-licenses", n)
                   for n in os.listdir("/usr/share/common-licenses"))
    texts += sorted(f for f in (os.path.join("/usr/share/doc", d, "copyright")
                                for d in os.listdir("/usr/share/doc")) if os.path.isfile(f))
    pages = {}  # one page per text: packages often share a copyright file
    for f in texts:
        with open(f, errors="replace") as text:
            pages.setdefault(text.read(4000), f)
    for i, words in enumerate(list(pages)[:100]):
        words = words.lstrip("@").replace("%", "%%")
        jobs.append(("page", None, f"{out}/pages/page{i:03d}.png",
                     ["-size", "850x1100", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "12",
                      "-fill", "black", "-annotate", "+30+40", words]))
    for i, f in enumerate(similar):
        jobs.append(("similar", f, f"{out}/similar/scene{i:03d}.jpg", ["-quality", "92"]))
    for i in range(60):
        colour = "#%02x%02x%02x" % (rng.randrange(256), rng.randrange(256), rng.randrange(256))
        w, h = rng.choice([(640, 480), (1024, 768), (800, 800), (1280, 720), (300, 400)])
        ext = rng.choice(["png", "jpg"])
        jobs.append(("flat", None, f"{out}/flat/flat{i:03d}.{ext}",
                     ["-size", f"{w}x{h}", f"xc:{colour}"]))
    for i in range(70):
        a = "#%02x%02x%02x" % (rng.randrange(256), rng.randrange(256), rng.randrange(256))
        b = "#%02x%02x%02x" % (rng.randrange(256), rng.randrange(256), rng.randrange(256))
        w, h = rng.choice([(640, 480), (1024, 768), (800, 800), (1280, 720)])
        if i % 3 == 2:
            cx, cy = rng.randrange(w // 4, 3 * w // 4), rng.randrange(h // 4, 3 * h // 4)
            fill = [f"radial-gradient:{a}-{b}", "-distort", "SRT",
                    f"{w//2},{h//2} {rng.uniform(0.6, 1.6):.2f} 0 {cx},{cy}"]
        else:
            fill = ["-define", f"gradient:angle={rng.randrange(0, 360, 15)}",
                    f"gradient:{a}-{b}"]
        jobs.append(("gradient", None, f"{out}/gradients/grad{i:03d}.jpg",
                     ["-size", f"{w}x{h}", *fill, "-quality", "90"]))
    jobs += apart_jobs(roots, rng, out)
    return jobs


def colourful(path):
    """Whether some pixel of the picture at `path` is saturated."""
    out = subprocess.run([CONVERT, path + "[0]", "-background", "white", "-alpha", "remove",
                          "-colorspace", "HSL", "-channel", "G", "-separate", "+channel",
                          "-format", "%[fx:maxima]", "info:"], capture_output=True, text=True).stdout
    return float(out or 0) > 0.1


def apart_jobs(roots, rng, out):
    """Pairs that look alike but are not copies: each image its own picture."""
    jobs = []
    shots = sorted(f for f in dpkg_files("", roots["gimp-help-en"])
                   if "/images/" in f and "/dialogs/" not in f and f.endswith(".png")
                   and os.path.getsize(f) > 40_000)
    for i, f in enumerate(rng.sample(shots, min(40, len(shots)))):
        w, h = identify(f)
        if w < 300 or h < 200:
            continue
        base = ["-background", "white", "-alpha", "remove", "-alpha", "off"]
        jobs.append(("frames", f, f"{out}/frames/f{i:03d}a.png", []))
        if i % 2:  # a menu opened a second later
            x, y = rng.randrange(0, w // 2), rng.randrange(0, h // 3)
            mw, mh = w // 3, h // 2
            draw = [*base, "-fill", "#f4f4f4", "-stroke", "#888888", "-draw",
                    f"rectangle {x},{y} {x + mw},{y + mh}", "-stroke", "none", "-fill", "#303030"]
            for line in range(1, 8):
                ly = y + line * mh // 8
                draw += ["-draw", f"rectangle {x + 10},{ly - 4} {x + mw * rng.randrange(4, 9) // 10},{ly + 3}"]
            jobs.append(("frames", f, f"{out}/frames/f{i:03d}b.png", draw))
        else:  # the view scrolled by a tenth
            dy = h // 10
            jobs.append(("frames", f, f"{out}/frames/f{i:03d}b.png",
                         [*base, "-gravity", "north", "-chop", f"0x{dy}", "-gravity", "south",
                          "-background", "white", "-splice", f"0x{dy}"]))
    for i in range(30):
        a = "#%02x%02x%02x" % (rng.randrange(256), rng.randrange(256), rng.randrange(256))
        b = "#%02x%02x%02x" % (rng.randrange(256), rng.randrange(256), rng.randrange(256))
        w, h = rng.choice([(640, 480), (1024, 768), (800, 800), (1280, 720)])
        for j, angle in enumerate([0, 90]):
            jobs.append(("gradient_pair", None, f"{out}/gradient_pairs/g{i:03d}{'ab'[j]}.jpg",
                         ["-size", f"{w}x{h}", "-define", f"gradient:angle={angle}",
                          f"gradient:{a}-{b}", "-quality", "90"]))
    icons = distinct(sorted(f for f in dpkg_files("adwaita-icon-theme")
                            if "/96x96/" in f and f.endswith(".png")))
    stamps = distinct(sorted(f for f in dpkg_files("", roots["tuxpaint-stamps-default"])
                             if f.endswith(".png") and os.path.getsize(f) > 10_000))
    # Only colourful ones: a grey icon turned to another hue is the same
    # picture still.
    picks = [f for f in icons[220:250] + rng.sample(stamps, min(30, len(stamps)))
             if colourful(f)]
    for i, f in enumerate(picks):
        for j, hue in enumerate([100, 40, 160]):
            jobs.append(("recolour", f, f"{out}/recolour/r{i:03d}{'abc'[j]}.png",
                         ["-modulate", f"100,100,{hue}"]))
    return jobs


def build_set(cache, jobs_n):
    root = os.path.join(cache, "set")
    if os.path.isfile(os.path.join(root, ".complete")):
        return root
    roots = ensure_packages(cache)
    originals, similar = sources(roots)
    wanted = int(os.environ.get("ORIGINALS", len(originals)))
    first = wanted * 2 // 3  # the wallpapers, then the others spread evenly
    rest = range(first, len(originals))
    keep = set(range(first)) | set(rest[::max(1, -(-len(rest) // max(1, wanted - first)))])
    for sub in ["originals", *VARIANTS, "alike/icons", "alike/screens", "alike/pages",
                "alike/similar", "alike/flat", "alike/gradients", "alike/frames",
                "alike/gradient_pairs", "alike/recolour"]:
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    with concurrent.futures.ProcessPoolExecutor(jobs_n) as pool:
        kept = [i for i in range(len(originals)) if i in keep]
        originals = [originals[i] for i in kept]
        targets = [f"{root}/originals/o{i:03d}.jpg" for i in kept]
        list(pool.map(make_original, zip(originals, targets)))
        # A transparent overlay laid on white is a blank page, not a
        # picture: the detector rightly leaves it out.
        shown = [blank(t) is False for t in targets]
        originals = [o for o, keep_it in zip(originals, shown) if keep_it]
        targets = [t for t, keep_it in zip(targets, shown) if keep_it]
        jobs = [(t, f"{root}/{v}/{os.path.basename(t)[:-4]}.{ext}", args)
                for t in targets for v, (ext, args) in VARIANTS.items()]
        list(pool.map(make_variant, jobs, chunksize=8))
        list(pool.map(make_alike, alike_jobs(roots, similar, f"{root}/alike"), chunksize=8))
    with open(os.path.join(root, "sources.txt"), "w") as f:
        f.writelines(f"{os.path.basename(t)[:-4]}\t{s}\n" for t, s in zip(targets, originals))
    open(os.path.join(root, ".complete"), "w").close()
    return root


def source_of(path):
    """The picture a file was made from: its original's id, or the
    look-alike's own path."""
    stem = os.path.splitext(os.path.basename(path))[0]
    return stem if "/alike/" not in path else path


def kind_of(path):
    """The variant or look-alike kind a file belongs to."""
    parts = path.split("/")
    return parts[-2] if parts[-3] != "alike" else "alike/" + parts[-2]


def kind_scores(images, groups):
    """Per kind: (precision, recall, F1, pairs found, true pairs found, true
    pairs), over the pairs with at least one member of that kind."""
    members_of = collections.defaultdict(list)
    for p in images:
        members_of[source_of(p)].append(p)
    true = collections.Counter()
    for members in members_of.values():
        for a in range(len(members)):
            for b in range(a + 1, len(members)):
                for k in {kind_of(members[a]), kind_of(members[b])}:
                    true[k] += 1
    found, hits = collections.Counter(), collections.Counter()
    for members in groups:
        for a in range(len(members)):
            for b in range(a + 1, len(members)):
                same = source_of(members[a]) == source_of(members[b])
                for k in {kind_of(members[a]), kind_of(members[b])}:
                    found[k] += 1
                    hits[k] += same
    out = {}
    for k in sorted(set(map(kind_of, images))):
        p = hits[k] / found[k] if found[k] else 1.0
        r = hits[k] / true[k] if true[k] else None
        f1 = None if r is None else (2 * p * r / (p + r) if p + r else 0.0)
        out[k] = (p, r, f1, found[k], hits[k], true[k])
    return out


def score(root, clusters_tsv):
    images = [os.path.join(b, n) for b, _, names in os.walk(root) for n in names
              if RASTER.search(n)]
    by_source = collections.Counter(source_of(p) for p in images)
    true_pairs = sum(n * (n - 1) // 2 for n in by_source.values())
    groups = []
    with open(clusters_tsv) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "perceptual":
                groups.append(fields[2:])
    found = hits = 0
    mixing = 0
    grouped = set()
    variant_hits = collections.Counter()
    for members in groups:
        n = len(members)
        found += n * (n - 1) // 2
        counts = collections.Counter(source_of(m) for m in members)
        hits += sum(c * (c - 1) // 2 for c in counts.values())
        mixing += len(counts) > 1
        if len(counts) > 1 and os.environ.get("VERBOSE"):
            print("mixed:", " ".join(os.path.relpath(m, root) for m in members))
        grouped.update(members)
        originals = {source_of(m) for m in members if "/originals/" in m}
        for m in members:
            variant = m.split("/")[-2]
            if variant in VARIANTS and source_of(m) in originals:
                variant_hits[variant] += 1
    precision = hits / found if found else 1.0
    recall = hits / true_pairs if true_pairs else 1.0
    f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    alikes = [p for p in images if "/alike/" in p]
    n_originals = sum(1 for p in images if "/originals/" in p)
    print(f"images {len(images)}  originals {n_originals}  look-alikes {len(alikes)}")
    print(f"precision {precision:.3f}  recall {recall:.3f}  F1 {f1:.3f}  "
          f"false pairs {found - hits}  true pairs found {hits} of {true_pairs}")
    print(f"groups {len(groups)}  largest group {max(map(len, groups), default=0)}  "
          f"groups mixing sources {mixing}  look-alikes grouped "
          f"{sum(1 for p in alikes if p in grouped)} of {len(alikes)}")
    print("recall per variant (grouped with its original): " + "  ".join(
        f"{v} {variant_hits[v] / n_originals:.2f}" for v in VARIANTS))
    print(f"{'kind':<22} {'precision':>9} {'recall':>7} {'F1':>6} {'found':>7} {'true':>7}"
          f" {'of':>7}")
    fmt = lambda v: "     -" if v is None else f"{v:6.3f}"
    for k, (p, r, f1, n_found, n_hits, n_true) in kind_scores(images, groups).items():
        print(f"{k:<22} {p:9.3f} {fmt(r):>7} {fmt(f1)} {n_found:7d} {n_hits:7d} {n_true:7d}")
    return len(images)


def evaluate(root, tools, cache):
    """Runs the tools in turn, round after round, so a load on the machine
    slows them alike; prints each one's scores and median times."""
    wall = {t: collections.defaultdict(list) for t in tools}
    cpu = {t: collections.defaultdict(list) for t in tools}
    with tempfile.TemporaryDirectory(dir=cache) as work:
        clusters = {t: os.path.join(work, f"clusters{i}.tsv") for i, t in enumerate(tools)}
        for round_ in range(int(os.environ.get("ROUNDS", "3"))):
            for i, tool in enumerate(tools):
                db = os.path.join(work, f"scan{round_}-{i}.db")
                out = subprocess.run([sys.executable, os.path.join(HERE, "stage_times.py"),
                                      "--cpu", tool, root, db, clusters[tool]],
                                     capture_output=True, text=True, check=True)
                os.remove(db)
                for line in out.stdout.splitlines():
                    name, seconds, cpu_seconds = line.split()
                    wall[tool][name].append(float(seconds))
                    cpu[tool][name].append(float(cpu_seconds))
        for tool in tools:
            print(f"== {tool}")
            n = score(root, clusters[tool])
            w = {k: statistics.median(v) / n * 1e6 for k, v in wall[tool].items()}
            c = {k: statistics.median(v) / n * 1e6 for k, v in cpu[tool].items()}
            print(f"per image, median of {len(wall[tool]['total'])} (wall / CPU of all threads): "
                  f"scan {w.get('scan', 0):.0f} / {c.get('scan', 0):.0f} us  perceptual stage "
                  f"{w.get('perceptual_duplicates', 0):.1f} us  whole pipeline "
                  f"{w.get('total', 0):.0f} / {c.get('total', 0):.0f} us")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cache = os.path.abspath(sys.argv[1])
    tools = []
    for build in sys.argv[2:] or ["build"]:
        tool = build if os.path.isfile(build) else os.path.join(build, "bench",
                                                                  "perceptual-groups")
        if not os.access(tool, os.X_OK):
            sys.exit(f"build {tool} first")
        tools.append(os.path.abspath(tool))
    root = build_set(cache, int(os.environ.get("JOBS", "4")))
    evaluate(root, tools, cache)


if __name__ == "__main__":
    main()
