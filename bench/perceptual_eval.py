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
  look-alikes icons of one style, text pages and screenshots, pictures of
              similar scenes (the dark twin of a light wallpaper, stereo
              pairs), flat colours and gradients

Then it runs each perceptual-groups given through stage_times.py, in turn,
ROUNDS times (default 3), and prints for each, pairwise over all pairs of images: precision, recall, F1, the
false pairs, the largest group, groups mixing two sources, look-alikes put
in a group, recall per variant, and the median time of the scanner and of
the perceptual stage, per image.

Usage: bench/perceptual_eval.py CACHE [BUILD|TOOL]...
  each BUILD a build folder (default: build) or TOOL a perceptual-groups
  program, scored in turn, so two builds can be compared; ROUNDS=3 JOBS=4"""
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


def make_variant(job):
    original, target, args = job
    if os.path.exists(target):
        return
    if "%POINT%" in args:
        _, h = identify(original)
        args = [str(max(10, h // 30)) if a == "%POINT%" else a for a in args]
    convert([original, *args], target)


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
    return jobs


def build_set(cache, jobs_n):
    root = os.path.join(cache, "set")
    if os.path.isfile(os.path.join(root, ".complete")):
        return root
    roots = ensure_packages(cache)
    originals, similar = sources(roots)
    for sub in ["originals", *VARIANTS, "alike/icons", "alike/screens", "alike/pages",
                "alike/similar", "alike/flat", "alike/gradients"]:
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    with concurrent.futures.ProcessPoolExecutor(jobs_n) as pool:
        targets = [f"{root}/originals/o{i:03d}.jpg" for i in range(len(originals))]
        list(pool.map(make_original, zip(originals, targets)))
        jobs = [(t, f"{root}/{v}/o{i:03d}.{ext}", args)
                for i, t in enumerate(targets) for v, (ext, args) in VARIANTS.items()]
        list(pool.map(make_variant, jobs, chunksize=8))
        list(pool.map(make_alike, alike_jobs(roots, similar, f"{root}/alike"), chunksize=8))
    with open(os.path.join(root, "sources.txt"), "w") as f:
        f.writelines(f"o{i:03d}\t{s}\n" for i, s in enumerate(originals))
    open(os.path.join(root, ".complete"), "w").close()
    return root


def source_of(path):
    """The picture a file was made from: its original's id, or the
    look-alike's own path."""
    stem = os.path.splitext(os.path.basename(path))[0]
    return stem if "/alike/" not in path else path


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
