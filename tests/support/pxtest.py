"""Shared helpers for the end-to-end tests of the px programs.

Standard library only. The GIF reader and writer here are written apart from
the C++ library on purpose: they are the independent check of what the
programs write, and the way tests build the inputs they need.

Environment: PX_BIN (folder of the built programs, default build/bin),
PX_SOURCE (top of the source tree), PX_TEST_SET (which tests of a script run:
"quick" those not marked @slow, "slow" only the marked ones, "all" or unset
every test; CTest runs each script's two sets as two tests).
"""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get(
    "PX_SOURCE", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BIN = os.environ.get("PX_BIN", os.path.join(SOURCE, "build", "bin"))
FIXTURES = os.path.join(SOURCE, "tests", "fixtures")
CORPUS_REAL = os.path.join(FIXTURES, "corpus", "real")
CORPUS_EDGE = os.path.join(FIXTURES, "corpus", "edge")


class Result:
    def __init__(self, status, out, err):
        self.status = status  # as a shell sees it: -1 is 255
        self.out = out        # bytes
        self.err = err        # str (decoded leniently)

    def __repr__(self):
        return "Result(status=%r, out=%d bytes, err=%r)" % (self.status, len(self.out), self.err)


def tool(name):
    return os.path.join(BIN, name)


# Set (by CTest) when the programs are built with the sanitizers: their
# shadow memory needs terabytes of address space, so no address-space limit
# can be put on them.
SANITIZED = os.environ.get("PX_SANITIZED") == "1"


def _address_space_limit(megabytes):
    """A preexec_fn putting the child under RLIMIT_AS of that many MiB."""
    import resource

    def limit():
        size = megabytes << 20
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
    return limit


def run(name, args=(), stdin=b"", cwd=None, timeout=60, memory_mb=None):
    """Runs a built program; stdin is bytes or a file path given as str.
    memory_mb puts the program under an address-space limit (not in a
    sanitizer build); a run longer than timeout seconds raises
    subprocess.TimeoutExpired."""
    if isinstance(stdin, str):
        with open(stdin, "rb") as f:
            stdin = f.read()
    limit = _address_space_limit(memory_mb) if memory_mb and not SANITIZED else None
    p = subprocess.run([tool(name)] + [str(a) for a in args], input=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       cwd=cwd, timeout=timeout, preexec_fn=limit)
    status = p.returncode
    if status < 0:
        raise AssertionError("%s died by signal %d: %s" % (name, -status, p.stderr.decode("latin-1")))
    return Result(status, p.stdout, p.stderr.decode("latin-1"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(directory, name, data):
    """Writes data (bytes) to the file name in directory; gives its path."""
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def corpus(kind, name):
    return os.path.join(CORPUS_REAL if kind == "real" else CORPUS_EDGE, name)


def temp_dir():
    return tempfile.TemporaryDirectory(prefix="pxtest-")


# ---------------------------------------------------------------------------
# GIF reading
# ---------------------------------------------------------------------------

class GifError(Exception):
    pass


class Image:
    def __init__(self):
        self.left = self.top = self.width = self.height = 0
        self.interlace = False
        self.local_map = None   # list of (r, g, b) or None
        self.code_size = 0
        self.coded = b""        # the raw sub-blocks after the code size byte, terminator included
        self.pixels = b""       # width*height bytes, picture order (top row first)
        self.extensions = []    # extensions just before this image: (code, [blocks])

    def rows(self):
        w = self.width
        return [self.pixels[i * w:(i + 1) * w] for i in range(self.height)]


class Gif:
    def __init__(self):
        self.version = b""
        self.width = self.height = 0
        self.color_resolution = 0   # bits (field + 1)
        self.background = 0
        self.global_map = None
        self.images = []
        self.trailing_extensions = []
        self.records = []           # ("image", Image) or ("ext", code, blocks) in file order


# ---------------------------------------------------------------------------
# Independent decoders installed on the machine
# ---------------------------------------------------------------------------

PILLOW_PYTHON = "/usr/bin/python3"

_PILLOW_SCRIPT = r"""
import hashlib, json, sys
from PIL import Image, ImageSequence
result = {}
for path in sys.stdin.read().split("\0"):
    if not path:
        continue
    try:
        im = Image.open(path)
        frames = [hashlib.sha1(f.convert("RGBA").tobytes()).hexdigest()
                  for f in ImageSequence.Iterator(im)]
        result[path] = {"loop": im.info.get("loop"), "frames": frames}
    except Image.DecompressionBombError:
        result[path] = {"bomb": True}  # identified, too large for Pillow to decode
    except Exception as e:
        result[path] = {"error": "%s: %s" % (type(e).__name__, e)}
json.dump(result, sys.stdout)
"""


def have_pillow():
    return os.path.exists(PILLOW_PYTHON) and subprocess.run(
        [PILLOW_PYTHON, "-c", "import PIL"], capture_output=True).returncode == 0


def pillow_read(paths):
    """Pillow's view of each file, in one process: {path: {"loop": count or
    None, "frames": [SHA-1 of each frame as RGBA]}}, {path: {"bomb": True}}
    for a picture above Pillow's size limit, or {path: {"error": text}}."""
    import json
    p = subprocess.run([PILLOW_PYTHON, "-c", _PILLOW_SCRIPT], input="\0".join(paths).encode(),
                       capture_output=True, check=True)
    return json.loads(p.stdout)


def gifsicle_complaints(path):
    """What gifsicle says reading the file ("" when it reads it silently), or
    None when it fails."""
    p = subprocess.run(["gifsicle", "--info", path], capture_output=True)
    return p.stderr.decode("latin-1") if p.returncode == 0 else None


def interlace_rows(height):
    """Picture rows in the order an interlaced image stores them."""
    order = []
    for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
        order.extend(range(start, height, step))
    return order


def lzw_decode(data, code_size, count):
    """Decodes count pixels; raises GifError when they are not all there.
    Code sizes 9 to 11 leave roots above 255, which no pixel holds: bad codes."""
    if code_size > 11:
        raise GifError("bad code size %d" % code_size)
    clear = 1 << code_size
    end = clear + 1
    width = code_size + 1
    next_slot = end
    prev = -1
    prefix = [0] * 4096
    suffix = [0] * 4096
    for i in range(min(clear, 4096)):
        suffix[i] = i
    strings = {}
    out = bytearray()
    bitbuf = 0
    bits = 0
    pos = 0
    n = len(data)

    def string_of(code):
        s = bytearray()
        while code >= clear:
            s.append(suffix[code])
            code = prefix[code]
        s.append(code)
        s.reverse()
        return s

    while len(out) < count:
        while bits < width:
            if pos >= n:
                raise GifError("data too short: %d of %d pixels" % (len(out), count))
            bitbuf |= data[pos] << bits
            pos += 1
            bits += 8
        code = bitbuf & ((1 << width) - 1)
        bitbuf >>= width
        bits -= width
        if code == clear:
            width = code_size + 1
            next_slot = end
            prev = -1
            continue
        if code == end:
            raise GifError("end code after %d of %d pixels" % (len(out), count))
        if code < clear:
            if code > 255:
                raise GifError("bad code %d" % code)
            s = bytearray([code])
        elif code < next_slot and code > end:
            s = string_of(code)
        elif code == next_slot and prev >= 0:
            s = string_of(prev)
            s.append(s[0])
        else:
            raise GifError("bad code %d" % code)
        if next_slot <= 4095:
            if prev >= 0:
                prefix[next_slot] = prev
                suffix[next_slot] = s[0]
            next_slot += 1
            if next_slot == (1 << width) and width < 12:
                width += 1
        prev = code
        out.extend(s)
    return bytes(out[:count])


def _read_map(data, pos, bits):
    n = 1 << bits
    if pos + 3 * n > len(data):
        raise GifError("file ends inside a colour map")
    cmap = [tuple(data[pos + 3 * i:pos + 3 * i + 3]) for i in range(n)]
    return cmap, pos + 3 * n


def _read_blocks(data, pos):
    blocks = []
    while True:
        if pos >= len(data):
            raise GifError("file ends inside data sub-blocks")
        size = data[pos]
        pos += 1
        if size == 0:
            return blocks, pos
        if pos + size > len(data):
            raise GifError("sub-block runs past the end")
        blocks.append(bytes(data[pos:pos + size]))
        pos += size


def record_starts(data):
    """Offsets where a record may begin: after the screen (and its map) and
    after every record, the trailer's offset last. Raises GifError."""
    if len(data) < 13 or data[:3] != b"GIF":
        raise GifError("not a GIF file")
    pos = 13
    if data[10] & 0x80:
        pos += 3 << ((data[10] & 7) + 1)
    starts = [pos]
    while pos < len(data) and data[pos] != 0x3B:
        if data[pos] == 0x21:
            _, pos = _read_blocks(data, pos + 2)
        elif data[pos] == 0x2C:
            flags = data[pos + 9]
            pos += 10 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
            _, pos = _read_blocks(data, pos + 1)
        else:
            raise GifError("unknown record 0x%02x" % data[pos])
        starts.append(pos)
    return starts


def gif_decode(data):
    """Parses and decodes a whole GIF (bytes or a path). Raises GifError."""
    if isinstance(data, str):
        data = read(data)
    g = Gif()
    if len(data) < 13 or data[:3] != b"GIF":
        raise GifError("not a GIF file")
    g.version = data[3:6]
    g.width = data[6] | data[7] << 8
    g.height = data[8] | data[9] << 8
    flags = data[10]
    g.color_resolution = ((flags >> 4) & 7) + 1
    g.background = data[11]
    pos = 13
    if flags & 0x80:
        g.global_map, pos = _read_map(data, pos, (flags & 7) + 1)
    pending = []
    while True:
        if pos >= len(data):
            raise GifError("file ends before the trailer")
        kind = data[pos]
        pos += 1
        if kind == 0x3B:
            break
        if kind == 0x21:
            if pos >= len(data):
                raise GifError("file ends inside an extension")
            code = data[pos]
            blocks, pos = _read_blocks(data, pos + 1)
            pending.append((code, blocks))
            g.records.append(("ext", code, blocks))
        elif kind == 0x2C:
            if pos + 9 > len(data):
                raise GifError("file ends inside an image descriptor")
            im = Image()
            im.left, im.top, im.width, im.height = (
                data[pos + 2 * i] | data[pos + 2 * i + 1] << 8 for i in range(4))
            f = data[pos + 8]
            pos += 9
            im.interlace = bool(f & 0x40)
            if f & 0x80:
                im.local_map, pos = _read_map(data, pos, (f & 7) + 1)
            if pos >= len(data):
                raise GifError("file ends before the code size")
            im.code_size = data[pos]
            start = pos + 1
            blocks, pos = _read_blocks(data, start)
            im.coded = bytes(data[start:pos])
            stored = lzw_decode(b"".join(blocks), im.code_size, im.width * im.height)
            if im.interlace:
                rows = [None] * im.height
                for k, r in enumerate(interlace_rows(im.height)):
                    rows[r] = stored[k * im.width:(k + 1) * im.width]
                stored = b"".join(rows)
            im.pixels = stored
            im.extensions = pending
            pending = []
            g.images.append(im)
            g.records.append(("image", im))
        else:
            raise GifError("unknown record 0x%02x" % kind)
    g.trailing_extensions = pending
    return g


# ---------------------------------------------------------------------------
# GIF writing (for test inputs)
# ---------------------------------------------------------------------------

def lzw_encode(pixels, code_size):
    """Plain LZW with a clear code first and when the table is full."""
    clear = 1 << code_size
    end = clear + 1
    codes = []

    def put(code, width):
        codes.append((code, width))

    width = code_size + 1
    table = {}
    next_code = end + 1
    put(clear, width)
    cur = -1
    for p in pixels:
        if p >= clear:
            raise ValueError("pixel %d does not fit code size %d" % (p, code_size))
        if cur < 0:
            cur = p
            continue
        key = (cur, p)
        if key in table:
            cur = table[key]
            continue
        put(cur, width)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            put(clear, width)
            table = {}
            next_code = end + 1
            width = code_size + 1
        cur = p
    if cur >= 0:
        put(cur, width)
        # the decoder defines one more slot after this code
        if next_code < 4096 and next_code + 1 > (1 << width) and width < 12:
            width += 1
    put(end, width)
    return pack_codes(codes)


def sub_blocks(data, size=255):
    out = bytearray()
    for i in range(0, len(data), size):
        chunk = data[i:i + size]
        out.append(len(chunk))
        out.extend(chunk)
    out.append(0)
    return bytes(out)


def pack_codes(codes):
    """(code, width) pairs packed least significant bit first."""
    acc = nbits = 0
    out = bytearray()
    for code, width in codes:
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc)
    return bytes(out)


def raw_image(width, height, code_size, data, block=255, flags=0):
    """An image record at (0, 0) holding the given LZW bytes as they are;
    flags is the descriptor's packed byte (no local map follows)."""
    desc = bytes([0x2C, 0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, flags])
    return desc + bytes([code_size]) + sub_blocks(data, block)


def _map_bytes(cmap):
    bits = 1
    while (1 << bits) < len(cmap):
        bits += 1
    padded = list(cmap) + [(0, 0, 0)] * ((1 << bits) - len(cmap))
    return bits, b"".join(bytes(c) for c in padded)


def gif_image(width, height, pixels, left=0, top=0, interlace=False, local_map=None,
              code_size=None):
    """One image record (descriptor, map, code size, sub-blocks). pixels in picture order."""
    pixels = bytes(pixels)
    assert len(pixels) == width * height
    flags = 0x40 if interlace else 0
    mapb = b""
    if local_map is not None:
        bits, mapb = _map_bytes(local_map)
        flags |= 0x80 | (bits - 1)
    if code_size is None:
        code_size = max(2, max(pixels).bit_length() if pixels else 2)
    stored = pixels
    if interlace:
        stored = b"".join(pixels[r * width:(r + 1) * width] for r in interlace_rows(height))
    desc = bytes([0x2C, left & 255, left >> 8, top & 255, top >> 8, width & 255, width >> 8,
                  height & 255, height >> 8, flags])
    return desc + mapb + bytes([code_size]) + sub_blocks(lzw_encode(stored, code_size))


def gif_extension(code, blocks):
    out = bytearray([0x21, code])
    for b in blocks:
        out.append(len(b))
        out.extend(b)
    out.append(0)
    return bytes(out)


def gif_file(width, height, global_map=None, records=(), background=0, color_resolution=8,
             version=b"89a"):
    """A whole GIF: screen, optional global map, the given records (bytes), trailer."""
    flags = (color_resolution - 1) << 4
    mapb = b""
    if global_map is not None:
        bits, mapb = _map_bytes(global_map)
        flags |= 0x80 | (bits - 1)
    head = b"GIF" + version + bytes([width & 255, width >> 8, height & 255, height >> 8,
                                      flags, background, 0])
    return head + mapb + b"".join(records) + b";"


def row_counters(values):
    """The row progress text for these row numbers."""
    return "".join("\b\b\b\b%-4d" % v for v in values)


def gray_map(n):
    return [(i * 255 // max(1, n - 1),) * 3 for i in range(n)]


MAP4 = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]


def two_image_sample():
    """A 20 x 10 screen (background 2, 5 bits of colour) with two images, the
    second interlaced with a local map, and extensions of several blocks
    before, between and after them."""
    return gif_file(20, 10, MAP4, [
        gif_extension(0xFF, [b"NETSCAPE2.0", b"\x01\x00\x00"]),
        gif_extension(0xF9, [b"\x04\x0a\x00\x00"]),
        gif_image(4, 3, bytes(i % 4 for i in range(12)), left=2, top=1),
        gif_extension(0xFE, [b"one", b"two", b"three"]),
        gif_image(3, 5, bytes((i * 7) % 8 for i in range(15)), interlace=True,
                  local_map=gray_map(8)),
        gif_extension(0xFE, [b"tail", b"more"]),
    ], background=2, color_resolution=5)


class TestCase(unittest.TestCase):
    """unittest.TestCase with checks shared by the program tests."""

    def assertStatus(self, result, status):
        self.assertEqual(result.status, status & 0xFF, result)

    def assertSamePictures(self, a, b):
        """Same screen and the same decoded images (positions, maps, pixels)."""
        ga = a if isinstance(a, Gif) else gif_decode(a)
        gb = b if isinstance(b, Gif) else gif_decode(b)
        self.assertEqual((ga.width, ga.height), (gb.width, gb.height))
        self.assertEqual(ga.global_map, gb.global_map)
        self.assertEqual(len(ga.images), len(gb.images))
        for ia, ib in zip(ga.images, gb.images):
            self.assertEqual((ia.left, ia.top, ia.width, ia.height),
                             (ib.left, ib.top, ib.width, ib.height))
            self.assertEqual(ia.local_map, ib.local_map)
            self.assertEqual(ia.pixels, ib.pixels)


def slow(test):
    """Marks a test method as slow: a whole-corpus sweep, a pure-Python decode
    of the large pictures, large pictures coded on several threads, the
    readings of other decoders, the bombs under memory limits, or the
    manuals' examples (CTest label "slow")."""
    test.px_slow = True
    return test


class _SetLoader(unittest.TestLoader):
    """Loads the tests of the set PX_TEST_SET names."""

    def getTestCaseNames(self, case_class):
        names = super().getTestCaseNames(case_class)
        wanted = os.environ.get("PX_TEST_SET", "all")
        if wanted == "all":
            return names
        return [n for n in names
                if getattr(getattr(case_class, n), "px_slow", False) == (wanted == "slow")]


def main():
    # A set with no tests in a script (all of them slow, say) passes: newer
    # Pythons would fail a run of no tests.
    program = unittest.main(verbosity=2, testLoader=_SetLoader(), exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
