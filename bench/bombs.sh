#!/bin/sh
# Runs every program on decompression bombs and prints, for each run, the
# exit status, the wall time and the peak memory (maximum resident set size
# of the process).
#
#   bench/bombs.sh [BINDIR]      (BINDIR defaults to build/bin)
#
# The bombs are tiny GIF files declaring a 65535x65535 picture:
#   screen+image  a 65535x65535 screen holding one 65535x65535 image
#   image         a 1x1 screen holding one 65535x65535 image
#   screen        a 65535x65535 screen holding one 1x1 image
# The generators read no GIF: pxquant and pxraster are asked for a
# 65535x65535 picture and given 48 bytes, pxbanner gets its largest text
# (99 lines of 254 characters), pxscript compiles a description of a
# 65535x65535 image with one row of pixels.
# Each run is stopped after 60 seconds ("timeout"); a status below 0 is a
# death by signal. Peak memory is measured by /usr/bin/time. Address space is capped at PX_BOMB_LIMIT_MB (8192 by
# default) so that a runaway program fails its allocation rather than take
# the machine's memory.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bindir=${1:-$here/../build/bin}
exec python3 - "$bindir" "$here/../tests/fixtures/corpus/real/hippopotamus.regular.gif" <<'EOF'
import os
import resource
import subprocess
import sys
import tempfile
import time

bindir, good = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
limit = int(os.environ.get("PX_BOMB_LIMIT_MB", "8192")) * 1024 * 1024


def gif(screen_w, screen_h, image_w, image_h):
    """Screen with a two-colour map, one image of one LZW code, trailer."""
    def word(n):
        return bytes([n & 0xFF, n >> 8])
    head = b"GIF89a" + word(screen_w) + word(screen_h) + bytes([0x80, 0, 0]) + b"\0\0\0\xff\xff\xff"
    image = b"," + word(0) + word(0) + word(image_w) + word(image_h) + bytes([0, 2, 2, 0x4C, 0x01, 0])
    return head + image + b";"


BOMBS = [
    ("screen+image", gif(65535, 65535, 65535, 65535)),
    ("image", gif(1, 1, 65535, 65535)),
    ("screen", gif(65535, 65535, 1, 1)),
]

# name, arguments (INPUT: the bomb's path), whether the bomb goes to standard input
READERS = [
    ("pxpass", [], True),
    ("pxsoak", [], True),
    ("pxplace", ["-s", "100", "100", "INPUT"], False),
    ("pxscript", ["-d", "INPUT"], False),
    ("pxcrop", ["-q", "-i", "0", "0", "5", "5", "INPUT"], False),
    ("pxmirror", ["-q", "-r", "INPUT"], False),
    ("pxscale", ["-q", "-s", "0.5", "INPUT"], False),
    ("pxweave", ["-q", "-i", "INPUT"], False),
    ("pxpage", ["-q", "INPUT"], False),
    ("pxdotprint", ["-q", "INPUT"], False),
    ("pxmerge", ["-q", "INPUT", good], False),
    ("pxbundle", ["-q", "-a", "INPUT", good], False),
    ("pxbundle", ["-q", "-d", "part", "INPUT"], False),
    ("pxlayer", [], True),
]

SCRIPT = (b"screen width 65535\nscreen height 65535\nscreen map\n"
          b"\trgb 0 0 0 is a\n\trgb 255 255 255 is b\nend\n"
          b"image\nimage bits 65535 by 65535\n" + b"ab" * 8 + b"\n")
GENERATORS = [
    ("pxquant", ["-q", "-1", "-s", "65535", "65535"], bytes(range(48))),
    ("pxraster", ["-q", "-s", "65535", "65535"], bytes(48)),
    ("pxbanner", ["-q"], (b"W" * 254 + b"\n") * 99),
    ("pxscript", [], SCRIPT),
]


# Inherited by every run; set here rather than between fork and exec so that
# the measuring wrapper starts small.
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def run(argv, stdin, workdir):
    """(status, seconds, peak KiB); status None on timeout. /usr/bin/time
    measures the peak, so that this interpreter's own memory does not count."""
    workdir = tempfile.mkdtemp(dir=workdir)  # a fresh folder for the files a run writes
    report = os.path.join(workdir, "time.txt")
    start = time.monotonic()
    p = subprocess.Popen(["/usr/bin/time", "-f", "%x %M", "-o", report] + argv,
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, cwd=workdir, start_new_session=True)
    try:
        p.stdin.write(stdin)
    except BrokenPipeError:
        pass
    try:
        p.stdin.close()
    except BrokenPipeError:
        pass
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)
        p.wait()
        return None, time.monotonic() - start, 0
    seconds = time.monotonic() - start
    with open(report) as f:
        lines = f.read().split("\n")
    lines = [line for line in lines if line]
    status, peak = lines[-1].split()
    status = int(status)
    for line in lines[:-1]:
        if "terminated by signal" in line:
            status = -int(line.split()[-1])
    return status, seconds, int(peak)


def show(label, status, seconds, peak):
    shown = "timeout" if status is None else str(status)
    print("%-44s %7s %8.2f %10.1f" % (label, shown, seconds, peak / 1024.0))


print("%-44s %7s %8s %10s" % ("program (bomb)", "status", "wall s", "peak MiB"))
with tempfile.TemporaryDirectory() as workdir:
    for name, args, on_stdin in READERS:
        tool = os.path.join(bindir, name)
        if not os.path.exists(tool):
            print("%-44s missing" % name)
            continue
        for bomb, data in BOMBS:
            path = os.path.join(workdir, "bomb.gif")
            with open(path, "wb") as f:
                f.write(data)
            argv = [tool] + [path if a == "INPUT" else a for a in args]
            status, seconds, peak = run(argv, data if on_stdin else b"", workdir)
            label = " ".join([name] + [a for a in args if a not in ("INPUT", good)])
            show("%s (%s)" % (label, bomb), status, seconds, peak)
    for name, args, stdin in GENERATORS:
        tool = os.path.join(bindir, name)
        if not os.path.exists(tool):
            print("%-44s missing" % name)
            continue
        status, seconds, peak = run([tool] + args, stdin, workdir)
        show(" ".join([name] + args), status, seconds, peak)
EOF
