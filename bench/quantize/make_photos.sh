#!/bin/sh
# Makes the photographs of the quantizer benchmark from scikit-image's sample
# data as packaged by Debian (python3-skimage; see README.md for each photo's
# origin and licence): raw interleaved RGB (NAME.rgb) and PNG (NAME.png) in
# OUTDIR, and photos.txt listing "NAME WIDTH HEIGHT" one a line.
# The package is taken from SKIMAGE_DEB, else from /tmp, else fetched with
# `apt-get download`.
# Usage: make_photos.sh [OUTDIR]   (default: bench/work/quantize)
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../work/quantize}
mkdir -p "$out"
out=$(cd "$out" && pwd)
data=$out/skimage/usr/lib/python3/dist-packages/skimage/data
if [ ! -f "$data/retina.jpg" ]; then
    deb=${SKIMAGE_DEB:-}
    if [ -z "$deb" ]; then
        deb=$(ls /tmp/python3-skimage_*_all.deb 2>/dev/null | tail -n 1)
    fi
    if [ -z "$deb" ]; then
        (cd "$out" && apt-get download python3-skimage >&2)
        deb=$(ls "$out"/python3-skimage_*_all.deb | tail -n 1)
    fi
    dpkg -x "$deb" "$out/skimage"
fi

# NAME SOURCE RESIZE: the photo SOURCE, resized by RESIZE (an ImageMagick
# geometry, "-" for none) with a Lanczos filter.
make_photo() {
    if [ "$3" = - ]; then
        /usr/bin/convert -quiet "$data/$2" -strip "$out/$1.png"
    else
        /usr/bin/convert -quiet "$data/$2" -filter Lanczos -resize "$3" -strip "$out/$1.png"
    fi
    /usr/bin/convert "$out/$1.png" -depth 8 "rgb:$out/$1.rgb"
    echo "$1 $(/usr/bin/identify -format '%w %h' "$out/$1.png")" >> "$out/photos.txt"
}

rm -f "$out/photos.txt"
make_photo chelsea chelsea.png 125%   # 564x375, 0.21 Mpx
make_photo coffee coffee.png -        # 600x400, 0.24 Mpx
make_photo astronaut astronaut.png -  # 512x512, 0.26 Mpx
make_photo ihc ihc.png -              # 512x512, 0.26 Mpx
make_photo rocket rocket.jpg -        # 640x427, 0.27 Mpx
make_photo hubble hubble_deep_field.jpg - # 1000x872, 0.87 Mpx
make_photo retina retina.jpg -        # 1411x1411, 1.99 Mpx
make_photo coffee4m coffee.png 2449x1633 # 4.0 Mpx
cat "$out/photos.txt"
