#!/bin/sh
# Makes the benchmark picture: harvesters.gif scaled up 2x with a Lanczos
# filter, as 2330x1718 raw interleaved RGB (harvesters2x.rgb), and the same
# picture as PNG (harvesters2x.png) for the peers that want one.
# Usage: make_picture.sh [OUTDIR]   (default: bench/work/quantize)
set -e
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../../tests/fixtures/corpus/real/harvesters.gif
out=${1:-$here/../work/quantize}
mkdir -p "$out"
/usr/bin/convert "$src" -filter Lanczos -resize 200% rgb:"$out/harvesters2x.rgb"
/usr/bin/convert -size 2330x1718 -depth 8 rgb:"$out/harvesters2x.rgb" "$out/harvesters2x.png"
echo "$out/harvesters2x.rgb"
