#!/bin/sh
# The demo: a few pipelines over the sample GIF files that come with the
# sources, each output a picture worth opening. Outputs land in demo/out/;
# the README's "What the demo makes" says what each one shows.
# Usage: sh demo/run.sh BIN_DIR
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
samples=$here/../tests/fixtures/corpus/real
out=$here/out
rm -rf "$out"
mkdir -p "$out"
cd "$out"

show() { printf '  %-20s %s\n' "$1" "$2"; }

echo "Outputs in $out:"

# A 240x200 piece of the stained-glass window, the upper bird, on a screen of
# its own size (pxcrop keeps the image's place; pxplace shrinks the screen and
# moves the image to its corner).
"$bin/pxcrop" -q -i 20 100 259 299 "$samples/hibiscus.regular.gif" |
    "$bin/pxplace" -s 240 200 -i 0 0 > bird.gif
show bird.gif "the bird cut out of the window (pxcrop | pxplace)"

"$bin/pxmirror" -q -r bird.gif > bird-turned.gif
show bird-turned.gif "the bird turned a quarter right (pxmirror -r)"

"$bin/pxscale" -q -s 2 bird.gif | "$bin/pxweave" -q -i > bird-large.gif
show bird-large.gif "twice the size, stored interlaced (pxscale -s 2 | pxweave -i)"

"$bin/pxpage" -q bird.gif > bird.ps
show bird.ps "the bird as a grey PostScript page, turned to fit (pxpage)"

# Muybridge's galloping horse: 15 frames of 30x20, made eight times larger,
# split into one file per frame and joined again in reverse order.
"$bin/pxscale" -q -s 8 "$samples/muybridge.gif" > horse.gif
show horse.gif "the galloping horse, 240x160, 15 frames (pxscale -s 8)"

mkdir frames
"$bin/pxbundle" -q -d frames/horse horse.gif
show "frames/" "each frame in a file of its own (pxbundle -d)"

# shellcheck disable=SC2046 # the names have no blanks
"$bin/pxbundle" -q -a $(ls -r frames/horse*.gif) > horse-backwards.gif
show horse-backwards.gif "the horse galloping backwards (pxbundle -a, frames reversed)"

"$bin/pxbanner" -q -t "px GIF filters" -c 255 200 0 > banner-small.gif
"$bin/pxscale" -q -s 4 banner-small.gif > banner.gif
show banner.gif "yellow text in the 8x8 font, four times larger (pxbanner | pxscale)"

"$bin/pxscript" -q -d -t '.@' banner-small.gif > banner.txt
"$bin/pxscript" -q banner.txt > banner-again.gif
show banner.txt "the small banner as text to edit, one character a pixel (pxscript -d)"
show banner-again.gif "that text compiled back into the picture (pxscript)"

# Every GIF output decodes from start to end.
for f in *.gif frames/*.gif; do
    "$bin/pxsoak" < "$f" > /dev/null || { echo "demo: $f does not decode" >&2; exit 1; }
done
echo
echo "Open the .gif files in any image viewer or web browser (horse*.gif are"
echo "animations); view bird.ps with a PostScript viewer, e.g. gv or evince."
