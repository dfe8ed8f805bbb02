#!/bin/sh
# The main job: a short pipeline over a bundled sample GIF, each step's
# output checked by the next program. Outputs land in demo/out/.
# Usage: sh demo/run.sh BIN_DIR
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
samples=$here/../tests/fixtures/corpus/real
sample=$samples/hibiscus.regular.gif
out=$here/out
rm -rf "$out"
mkdir -p "$out"
cd "$out"

step() { printf '%-58s -> %s\n' "$1" "$2"; }

"$bin/pxpass" < "$sample" > passed.gif
step "pxpass: copy record by record" passed.gif

"$bin/pxcrop" -q -i 60 120 259 319 "$sample" |
    "$bin/pxmirror" -q -r |
    "$bin/pxscale" -q -s 0.5 |
    "$bin/pxweave" -q -i > flower.gif
step "pxcrop | pxmirror -r | pxscale -s 0.5 | pxweave -i" flower.gif

"$bin/pxpage" -q flower.gif > flower.ps
step "pxpage: PostScript page of the result" flower.ps

"$bin/pxbundle" -q -d frame "$samples/muybridge.gif"
"$bin/pxbundle" -q -a frame*.gif > rejoined.gif
step "pxbundle -d, then -a: split and join an animation" "frame00.gif.., rejoined.gif"

"$bin/pxlayer" < "$samples/muybridge.gif" > flattened.gif
step "pxlayer: flatten the animation's frames" flattened.gif

"$bin/pxbanner" -q -t "px demo" -s 2 > banner.gif
step "pxbanner: text drawn with the 8x8 font" banner.gif

"$bin/pxscript" -q -d banner.gif > banner.txt
"$bin/pxscript" -q banner.txt > banner-again.gif
step "pxscript -d to text, then pxscript back to GIF" "banner.txt, banner-again.gif"

"$bin/pxsoak" < flower.gif > soaked.gif
step "pxsoak: read whole and written back" soaked.gif

echo
ls -l "$out"
