#!/usr/bin/python3
"""Side-by-side timing of the px programs against the GIF tools people use.

    /usr/bin/python3 bench/compare/run.py [--runs N] [--only JOB[,JOB...]] [--bin DIR]

Makes its large inputs once from the corpus (in bench/work/, kept between
runs), then for each job runs our program and every peer several times and
prints the median wall time, the peak memory (maximum resident set of the
process), the output size, and the ratios ours / fastest peer and
ours / smallest peer output, all measured in the same run so that the figures
hold on a busy machine. Needs gifsicle, imagemagick, netpbm, pngquant and
python3-pil (Debian packages); `bench/compare/setup.sh` installs them.
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WORK = os.path.join(ROOT, "bench", "work")
CORPUS = os.path.join(ROOT, "tests", "fixtures", "corpus", "real")
CONVERT = "/usr/bin/convert"
PY = "/usr/bin/python3"


def sh(cmd, **kw):
    subprocess.run(cmd, shell=True, check=True, **kw)


def work(name):
    return os.path.join(WORK, name)


# ---------------------------------------------------------------------------
# Inputs
# ---------------------------------------------------------------------------

SCREENSHOT_SCRIPT = r"""
import sys
from PIL import Image, ImageDraw
W, H = 3264, 2448
pal = [(255,255,255),(240,240,240),(30,30,30),(0,120,215),(200,200,200),(255,200,0),
       (0,160,80),(220,50,50),(90,90,90),(150,190,230),(250,250,210),(60,60,120)]
im = Image.new("P", (W, H), 0)
flat = []
for c in pal: flat.extend(c)
im.putpalette(flat + [0] * (768 - len(flat)))
d = ImageDraw.Draw(im)
d.rectangle([0, 0, W, 60], fill=3)                       # title bar
d.rectangle([0, 60, 400, H], fill=1)                     # side bar
for y in range(120, H, 48):                              # side bar entries
    d.rectangle([20, y, 380, y + 30], fill=4 if (y // 48) % 3 else 9)
for k in range(12):                                      # windows
    x0, y0 = 460 + (k % 4) * 700, 120 + (k // 4) * 760
    d.rectangle([x0, y0, x0 + 660, y0 + 720], fill=0, outline=8)
    d.rectangle([x0, y0, x0 + 660, y0 + 36], fill=11)
    for ly in range(y0 + 60, y0 + 700, 22):              # text-like lines
        n = 80 + (ly * 37 + k * 101) % 500
        for x in range(x0 + 20, x0 + 20 + n, 14):
            if (x * 7 + ly) % 11:
                d.rectangle([x, ly, x + 9, ly + 11], fill=2)
    d.ellipse([x0 + 500, y0 + 500, x0 + 640, y0 + 640], fill=5 + k % 3)
    d.rectangle([x0 + 40, y0 + 560, x0 + 300, y0 + 620], fill=6 + k % 2)
    d.line([x0, y0 + 720, x0 + 660, y0], fill=7, width=3)
im.save(sys.argv[1], interlace=False, optimize=False)
"""

FLATTEN_SCRIPT = r"""
import sys
sys.path.insert(0, sys.argv[3])
import pxtest
from PIL import Image
photo = Image.open(sys.argv[1])
pal = photo.getpalette()[:768]
gmap = [tuple(pal[i:i + 3]) for i in range(0, 768, 3)]
base = photo.crop((0, 0, 3000, 2000))
records = [pxtest.gif_image(3000, 2000, base.tobytes(), code_size=8)]
for k in range(8):
    x, y = 150 + k * 340, 200 + (k % 3) * 550
    part = photo.crop((x, y, x + 600, y + 600))
    records.append(pxtest.gif_image(600, 600, part.tobytes(), left=x - 100, top=y - 100,
                                    code_size=8))
open(sys.argv[2], "wb").write(pxtest.gif_file(3000, 2000, gmap, records))
"""


def make_frames(path):
    """60 frames of 640x480 cut from the photo along a diagonal: a panning animation."""
    os.makedirs(path, exist_ok=True)
    for k in range(60):
        x, y = 40 * k, 30 * k
        sh("gifsicle --crop %d,%d+640x480 %s > %s/f%02d.gif" % (x, y, work("photo.gif"), path, k))


def make_inputs():
    os.makedirs(WORK, exist_ok=True)
    harvesters = os.path.join(CORPUS, "harvesters.gif")
    steps = [
        ("photo.gif", lambda p: sh("%s %s -filter Lanczos -resize 350%% -colors 256 -interlace none %s"
                                    % (CONVERT, harvesters, p))),
        ("photo-i.gif", lambda p: sh("gifsicle -i %s > %s" % (work("photo.gif"), p))),
        ("screen.gif", lambda p: subprocess.run([PY, "-c", SCREENSHOT_SCRIPT, p], check=True)),
        ("screen-i.gif", lambda p: sh("gifsicle -i %s > %s" % (work("screen.gif"), p))),
        ("frames", lambda p: make_frames(p)),
        ("anim.gif", lambda p: sh("gifsicle --loopcount=forever %s/*.gif > %s" % (work("frames"), p))),
        ("multi.gif", lambda p: subprocess.run(
            [PY, "-c", FLATTEN_SCRIPT, work("photo.gif"), p, os.path.join(ROOT, "tests", "support")],
            check=True)),
        ("photo4.rgb", lambda p: sh("%s %s -filter Lanczos -resize 200%% -depth 8 rgb:%s"
                                    % (CONVERT, harvesters, p))),
        ("photo4.png", lambda p: sh("%s -size 2330x1718 -depth 8 rgb:%s %s"
                                    % (CONVERT, work("photo4.rgb"), p))),
    ]
    for name, make in steps:
        path = work(name)
        if not os.path.exists(path):
            print("making", path, file=sys.stderr)
            make(path)


# ---------------------------------------------------------------------------
# Jobs: (name, ours, [peers]); each entry (label, shell command with {out})
# ---------------------------------------------------------------------------

def pillow(code):
    return "%s -c %s" % (PY, shlex_quote("from PIL import Image\n" + code))


def shlex_quote(s):
    import shlex
    return shlex.quote(s)


def jobs(bin_dir):
    b = lambda name: os.path.join(bin_dir, name)
    photo, photo_i = work("photo.gif"), work("photo-i.gif")
    screen, screen_i = work("screen.gif"), work("screen-i.gif")
    out = "{out}"
    J = []
    for label, src, src_i in (("photo", photo, photo_i), ("screen", screen, screen_i)):
        J.append(("interlace " + label, ("pxweave -i", "%s -q -i %s > %s" % (b("pxweave"), src, out)), [
            ("gifsicle -i", "gifsicle -i %s > %s" % (src, out)),
            ("convert", "%s %s -interlace GIF %s" % (CONVERT, src, out)),
            ("Pillow", pillow("Image.open(%r).save(%r, interlace=True)" % (src, out))),
        ]))
        J.append(("de-interlace " + label, ("pxweave", "%s -q %s > %s" % (b("pxweave"), src_i, out)), [
            ("gifsicle", "gifsicle --no-interlace %s > %s" % (src_i, out)),
            ("convert", "%s %s -interlace none %s" % (CONVERT, src_i, out)),
            ("Pillow", pillow("Image.open(%r).save(%r, interlace=False)" % (src_i, out))),
        ]))
    J.append(("read whole, write back", ("pxsoak", "%s < %s > %s" % (b("pxsoak"), photo, out)), [
        ("gifsicle", "gifsicle %s > %s" % (photo, out)),
        ("Pillow", pillow("Image.open(%r).save(%r, interlace=False)" % (photo, out))),
    ]))
    J.append(("quarter turn", ("pxmirror -r", "%s -q -r %s > %s" % (b("pxmirror"), photo, out)), [
        ("gifsicle --rotate-90", "gifsicle --rotate-90 %s > %s" % (photo, out)),
        ("Pillow", pillow("Image.open(%r).transpose(Image.Transpose.ROTATE_270).save(%r, interlace=False)"
                          % (photo, out))),
    ]))
    J.append(("crop 1000x1000", ("pxcrop -i", "%s -q -i 0 0 999 999 %s > %s" % (b("pxcrop"), photo, out)), [
        ("gifsicle --crop", "gifsicle --crop 0,0+1000x1000 %s > %s" % (photo, out)),
        ("Pillow", pillow("Image.open(%r).crop((0, 0, 1000, 1000)).save(%r, interlace=False)"
                          % (photo, out))),
    ]))
    J.append(("half size, pixel picking", ("pxscale -s 0.5", "%s -q -s 0.5 %s > %s" % (b("pxscale"), photo, out)), [
        ("gifsicle --scale", "gifsicle --scale 0.5 --resize-method sample %s > %s" % (photo, out)),
        ("Pillow NEAREST", pillow("im = Image.open(%r)\nim.resize((im.width // 2, im.height // 2), "
                                  "Image.Resampling.NEAREST).save(%r, interlace=False)" % (photo, out))),
    ]))
    anim = work("anim.gif")
    J.append(("split the animation", ("pxbundle -d", "cd {dir} && %s -q -d part %s" % (b("pxbundle"), anim)), [
        ("gifsicle --explode", "cd {dir} && gifsicle --explode %s -o part" % anim),
    ]))
    frames = " ".join(sorted(glob.glob(os.path.join(work("frames"), "*.gif"))))
    J.append(("join 60 frames", ("pxbundle -a", "%s -q -a %s > %s" % (b("pxbundle"), frames, out)), [
        ("gifsicle", "gifsicle %s > %s" % (frames, out)),
    ]))
    multi = work("multi.gif")
    J.append(("flatten", ("pxlayer", "%s < %s > %s" % (b("pxlayer"), multi, out)), [
        ("Pillow", pillow("from PIL import ImageSequence\nim = Image.open(%r)\nbase = im.copy()\n"
                          "for f in ImageSequence.Iterator(im):\n    pass\nim.convert('P').save(%r)"
                          % (multi, out))),
        ("convert -flatten", "%s %s -flatten %s" % (CONVERT, multi, out)),
    ]))
    rgb, png = work("photo4.rgb"), work("photo4.png")
    for n, bits in ((256, 8), (16, 4)):
        J.append(("quantize 4 Mpx to %d" % n,
                  ("pxquant", "%s -q -c %d -1 -s 2330 1718 %s > %s" % (b("pxquant"), bits, rgb, out)), [
                      ("convert", "%s -size 2330x1718 -depth 8 rgb:%s -dither None -colors %d %s"
                       % (CONVERT, rgb, n, out)),
                      ("pngquant --nofs", "pngquant --nofs %d - < %s > %s" % (n, png, out)),
                  ]))
    return J


def run_once(cmd, out_path, run_dir):
    os.makedirs(run_dir, exist_ok=True)
    for f in os.listdir(run_dir):
        os.remove(os.path.join(run_dir, f))
    full = cmd.replace("{out}", out_path).replace("{dir}", run_dir)
    t0 = time.perf_counter()
    p = subprocess.Popen(["/bin/sh", "-c", "exec " + full if "&&" not in full else full],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    dt = time.perf_counter() - t0
    err = p.stderr.read().decode("latin-1")
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        return None, 0, 0, err.strip()[-200:]
    size = os.path.getsize(out_path) if os.path.exists(out_path) else sum(
        os.path.getsize(os.path.join(run_dir, f)) for f in os.listdir(run_dir))
    return dt, usage.ru_maxrss, size, ""


def measure(cmd, runs, tag):
    out_path = os.path.join(WORK, "out-" + tag + ".gif")
    run_dir = os.path.join(WORK, "dir-" + tag)
    times, mem, size = [], 0, 0
    for i in range(runs + 1):
        if os.path.exists(out_path):
            os.remove(out_path)
        dt, rss, sz, err = run_once(cmd, out_path, run_dir)
        if dt is None:
            return None, 0, 0, err
        if i > 0:                       # the first run warms the page cache
            times.append(dt)
        mem, size = max(mem, rss), sz
    return statistics.median(times), mem, size, ""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="")
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    for tool in ("gifsicle", CONVERT, "pngquant"):
        if not shutil.which(tool):
            sys.exit("missing %s: run bench/compare/setup.sh" % tool)
    make_inputs()
    only = [s for s in args.only.split(",") if s]
    print("%-26s %-22s %9s %9s %11s" % ("job", "program", "median s", "peak MiB", "output B"))
    summary = []
    for k, (name, ours, peers) in enumerate(jobs(args.bin)):
        if only and not any(o in name for o in only):
            continue
        rows = []
        for j, (label, cmd) in enumerate([ours] + peers):
            t, mem, size, err = measure(cmd, args.runs, "%d-%d" % (k, j))
            rows.append((label, t, mem, size))
            if t is None:
                print("%-26s %-22s failed: %s" % (name, label, err))
            else:
                print("%-26s %-22s %9.3f %9.1f %11d" % (name, label, t, mem / 1024.0, size))
            sys.stdout.flush()
        peer_ok = [r for r in rows[1:] if r[1] is not None]
        if rows[0][1] is not None and peer_ok:
            fastest = min(peer_ok, key=lambda r: r[1])
            smallest = min(r[3] for r in peer_ok)
            # Sizes compare only where every program writes the same pixels:
            # flattening and quantizing make different pictures.
            same_pixels = not name.startswith(("flatten", "quantize"))
            summary.append((name, rows[0][1] / fastest[1], fastest[0],
                            rows[0][3] / max(1, smallest) if same_pixels else None))
    print()
    print("%-26s %12s %-22s %12s" % ("job", "time ratio", "fastest peer", "size ratio"))
    for name, ratio, peer, sratio in summary:
        print("%-26s %12.2f %-22s %12s" % (name, ratio, peer, "-" if sratio is None else "%.2f" % sratio))


if __name__ == "__main__":
    main()
