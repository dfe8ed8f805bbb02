"""pxbundle: assembling GIF files into one and splitting one into parts."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402
from pxtest import gif_decode, gif_extension, gif_file, gif_image, run  # noqa: E402

MAP_A = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
MAP_B = [(9, 9, 9), (200, 200, 0), (0, 200, 200), (200, 0, 200)]
LOCAL = [(1, 2, 3), (4, 5, 6)]


def pixels(w, h, colors, seed=0):
    return bytes((x * 3 + y * 5 + seed) % colors for y in range(h) for x in range(w))


def two_image_a():
    return gif_file(8, 6, MAP_A, background=2, color_resolution=5, records=[
        gif_extension(0xF9, [bytes([4, 10, 0, 0])]),
        gif_image(8, 6, pixels(8, 6, 4)),
        gif_image(4, 3, pixels(4, 3, 4, 1), left=2, top=1, interlace=True),
    ])


def one_image_b(global_map=MAP_B, local_map=LOCAL):
    return gif_file(20, 20, global_map, background=1, records=[
        gif_image(5, 4, pixels(5, 4, 2, 2), left=3, top=4, local_map=local_map),
    ])


def three_images(trailing=()):
    return gif_file(6, 5, MAP_A, background=3, records=[
        gif_image(6, 5, pixels(6, 5, 4)),
        gif_extension(0xFE, [b"before second"]),
        gif_image(3, 2, pixels(3, 2, 4, 1), left=1, top=1),
        gif_extension(0xF9, [bytes([4, 5, 0, 0])]),
        gif_image(2, 2, pixels(2, 2, 2, 3), left=4, top=3, local_map=LOCAL),
    ] + list(trailing))


class Assemble(pxtest.TestCase):
    def test_two_files_give_three_images_with_first_screen_and_map(self):
        with pxtest.temp_dir() as d:
            a = pxtest.write(d, "a.gif", two_image_a())
            b = pxtest.write(d, "b.gif", one_image_b())
            r = run("pxbundle", ["-a", a, b])
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "")
        out, ga, gb = gif_decode(r.out), gif_decode(two_image_a()), gif_decode(one_image_b())
        self.assertEqual((out.width, out.height, out.background, out.color_resolution),
                         (8, 6, 2, 5))
        self.assertEqual(out.global_map, MAP_A)
        self.assertEqual(len(out.images), 3)
        for got, want in zip(out.images, ga.images + gb.images):
            self.assertEqual((got.left, got.top, got.width, got.height, got.interlace),
                             (want.left, want.top, want.width, want.height, want.interlace))
            self.assertEqual(got.local_map, want.local_map)
            self.assertEqual((got.code_size, got.coded), (want.code_size, want.coded))
        self.assertEqual(out.images[0].extensions, [(0xF9, [bytes([4, 10, 0, 0])])])
        self.assertEqual(out.images[2].local_map, LOCAL)

    def test_later_file_global_colours_kept_as_local_map(self):
        # An image of a later file without a local map keeps its own
        # file's colours; with the first file's colours it needs no map.
        cases = [(MAP_B, MAP_B), (MAP_A, None)]
        for later_map, expected_local in cases:
            with self.subTest(later_map=later_map), pxtest.temp_dir() as d:
                a = pxtest.write(d, "a.gif", two_image_a())
                b = pxtest.write(d, "b.gif", one_image_b(global_map=later_map, local_map=None))
                r = run("pxbundle", [a, b])
                self.assertStatus(r, 0)
                out = gif_decode(r.out)
                self.assertEqual(out.global_map, MAP_A)
                self.assertEqual(out.images[2].local_map, expected_local)
                self.assertEqual(out.images[2].coded, gif_decode(read(b)).images[0].coded)

    def test_extensions_keep_every_block_and_trailing_ones_pass(self):
        a = gif_file(4, 4, MAP_A, records=[
            gif_extension(0xFE, [b"one", b"two"]),
            gif_image(4, 4, pixels(4, 4, 4)),
            gif_extension(0xFE, [b"after a"]),
        ])
        with pxtest.temp_dir() as d:
            r = run("pxbundle", [pxtest.write(d, "a.gif", a), pxtest.write(d, "b.gif", a)])
        self.assertStatus(r, 0)
        out = gif_decode(r.out)
        self.assertEqual([rec[0] for rec in out.records], ["ext", "image", "ext", "ext", "image", "ext"])
        self.assertEqual(out.images[1].extensions, [(0xFE, [b"after a"]), (0xFE, [b"one", b"two"])])
        self.assertEqual(out.trailing_extensions, [(0xFE, [b"after a"])])

    def test_both_modes_assemble(self):
        with pxtest.temp_dir() as d:
            a = pxtest.write(d, "a.gif", two_image_a())
            b = pxtest.write(d, "b.gif", one_image_b())
            r = run("pxbundle", ["-a", "-d", "part", a, b], cwd=d)
            self.assertStatus(r, 0)
            self.assertEqual(len(gif_decode(r.out).images), 3)
            self.assertEqual(sorted(os.listdir(d)), ["a.gif", "b.gif"])

    def test_bad_input_file_keeps_what_was_written(self):
        with pxtest.temp_dir() as d:
            a = pxtest.write(d, "a.gif", two_image_a())
            bad = pxtest.write(d, "bad.gif", b"not a gif at all")
            truncated = pxtest.write(d, "cut.gif", one_image_b()[:-12])
            for second in (os.path.join(d, "missing.gif"), bad, truncated):
                with self.subTest(second=second):
                    r = run("pxbundle", [a, second])
                    self.assertStatus(r, 1)
                    self.assertTrue(r.err.startswith("\nGIF error: "), r.err)
                    out = gif_decode(r.out)  # closed, so still a whole GIF
                    self.assertEqual(len(out.images), 2)


class Disassemble(pxtest.TestCase):
    def test_three_images_give_three_parts_and_no_fourth(self):
        source = gif_decode(three_images())
        with pxtest.temp_dir() as d:
            src = pxtest.write(d, "in.gif", three_images())
            r = run("pxbundle", ["-d", "part", src], cwd=d)
            self.assertStatus(r, 0)
            self.assertEqual(r.err, "")
            self.assertEqual(r.out, b"")
            self.assertEqual(sorted(os.listdir(d)),
                             ["in.gif", "part00.gif", "part01.gif", "part02.gif"])
            parts = [gif_decode(os.path.join(d, "part%02d.gif" % i)) for i in range(3)]
        for part, want in zip(parts, source.images):
            self.assertEqual((part.width, part.height, part.background, part.global_map),
                             (6, 5, 3, MAP_A))
            self.assertEqual(len(part.images), 1)
            got = part.images[0]
            self.assertEqual((got.left, got.top, got.width, got.height, got.local_map),
                             (want.left, want.top, want.width, want.height, want.local_map))
            self.assertEqual(got.coded, want.coded)
            self.assertEqual(got.extensions, want.extensions)
            self.assertEqual(part.trailing_extensions, [])

    def test_trailing_comment_gets_a_last_file_alone(self):
        data = three_images([gif_extension(0xFE, [b"the end", b"kept too"])])
        with pxtest.temp_dir() as d:
            r = run("pxbundle", ["-d", os.path.join(d, "p")], stdin=data)
            self.assertStatus(r, 0)
            self.assertEqual(sorted(os.listdir(d)), ["p00.gif", "p01.gif", "p02.gif", "p03.gif"])
            last = gif_decode(os.path.join(d, "p03.gif"))
        self.assertEqual(last.images, [])
        self.assertEqual((last.width, last.height, last.global_map), (6, 5, MAP_A))
        self.assertEqual(last.trailing_extensions, [(0xFE, [b"the end", b"kept too"])])

    def test_empty_prefix(self):
        with pxtest.temp_dir() as d:
            r = run("pxbundle", ["-d", ""], stdin=three_images(), cwd=d)
            self.assertStatus(r, 0)
            self.assertEqual(sorted(os.listdir(d)), ["00.gif", "01.gif", "02.gif"])

    def test_file_without_records_makes_no_file(self):
        with pxtest.temp_dir() as d:
            r = run("pxbundle", ["-d", "part"], stdin=gif_file(4, 4, MAP_A), cwd=d)
            self.assertStatus(r, 0)
            self.assertEqual(os.listdir(d), [])

    def test_more_than_a_hundred_parts(self):
        records = [gif_image(1, 1, bytes([i % 4])) for i in range(101)]
        with pxtest.temp_dir() as d:
            r = run("pxbundle", ["-d", "f"], stdin=gif_file(1, 1, MAP_A, records=records), cwd=d)
            self.assertStatus(r, 0)
            names = sorted(os.listdir(d))
            self.assertEqual(len(names), 101)
            self.assertIn("f99.gif", names)
            self.assertIn("f100.gif", names)
            self.assertEqual(gif_decode(os.path.join(d, "f100.gif")).images[0].pixels, bytes([0]))

    def test_long_prefix_refused_before_anything_is_written(self):
        # 73 characters of prefix fit the 79-character name, 74 do not.
        with pxtest.temp_dir() as d:
            fits = "x" * 73
            r = run("pxbundle", ["-d", fits], stdin=three_images(), cwd=d)
            self.assertStatus(r, 0)
            self.assertEqual(len(os.listdir(d)), 3)
            for prefix in ("y" * 74, "z" * 300):
                with self.subTest(length=len(prefix)):
                    r = run("pxbundle", ["-d", prefix], stdin=three_images(), cwd=d)
                    self.assertStatus(r, -3)
                    self.assertEqual(r.err, "\nPxBundle: Output file name prefix too long: part file "
                                            "names are at most 79 characters.\n")
                    self.assertEqual(len(os.listdir(d)), 3)

    def test_existing_part_file_is_not_replaced(self):
        with pxtest.temp_dir() as d:
            pxtest.write(d, "part01.gif", b"keep me")
            r = run("pxbundle", ["-d", "part"], stdin=three_images(), cwd=d)
            self.assertStatus(r, 1)
            self.assertTrue(r.err.startswith("\nGIF error: "), r.err)
            self.assertEqual(read(os.path.join(d, "part01.gif")), b"keep me")
            self.assertEqual(len(gif_decode(os.path.join(d, "part00.gif")).images), 1)
            self.assertFalse(os.path.exists(os.path.join(d, "part02.gif")))

    def test_bad_input(self):
        with pxtest.temp_dir() as d:
            cases = [(b"", []), (b"GIF89a junk", []), (three_images()[:-20], ["part00.gif", "part01.gif", "part02.gif"])]
            for data, left in cases:
                with self.subTest(data=data[:12]):
                    for name in os.listdir(d):
                        os.remove(os.path.join(d, name))
                    r = run("pxbundle", ["-d", "part"], stdin=data, cwd=d)
                    self.assertStatus(r, 1)
                    self.assertTrue(r.err.startswith("\nGIF error: "), r.err)
                    self.assertEqual(sorted(os.listdir(d)), left)
                    for name in left[:-1]:
                        self.assertEqual(len(gif_decode(os.path.join(d, name)).images), 1)


class RoundTrip(pxtest.TestCase):
    @pxtest.slow
    def test_split_and_join_real_animations(self):
        for name in ("muybridge.gif", "animated-red-blue.gif", "gifplayer-muybridge.gif"):
            with self.subTest(name=name), pxtest.temp_dir() as d:
                source = gif_decode(pxtest.corpus("real", name))
                r = run("pxbundle", ["-d", os.path.join(d, "frame"), pxtest.corpus("real", name)])
                self.assertStatus(r, 0)
                parts = sorted((os.path.join(d, n) for n in os.listdir(d)),
                               key=lambda n: int(n[len(d) + 6:-4]))
                self.assertGreaterEqual(len(parts), len(source.images))
                r = run("pxbundle", parts)
                self.assertStatus(r, 0)
                joined = gif_decode(r.out)
                self.assertEqual((joined.width, joined.height, joined.global_map),
                                 (source.width, source.height, source.global_map))
                self.assertEqual(len(joined.images), len(source.images))
                for got, want in zip(joined.images, source.images):
                    self.assertEqual((got.left, got.top, got.width, got.height, got.interlace,
                                      got.local_map, got.code_size),
                                     (want.left, want.top, want.width, want.height,
                                      want.interlace, want.local_map, want.code_size))
                    self.assertEqual(got.coded, want.coded)
                    self.assertEqual(got.extensions, want.extensions)


def read(path):
    return pxtest.read(path)


if __name__ == "__main__":
    pxtest.main()
