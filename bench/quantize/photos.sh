#!/bin/sh
# pxquant against ImageMagick's convert (and pngquant when installed) on the
# photographs of make_photos.sh, without dithering, at 256 and 16 colours:
# PSNR of each result (psnr.py) and the median CPU time (user + system) of
# RUNS runs, the programs taking turns run by run.
#
# Usage: bench/quantize/photos.sh [BUILD]   (default: build; pxquant from
# BUILD/bin)
# Environment: RUNS (default 5), OUT (default bench/work/quantize),
# PHOTOS (names to run, default all), COLOURS (default "256 16"),
# PXQUANT (another pxquant to run instead, to compare builds), PNGQUANT
# (pngquant to run, default the one on PATH; empty for none).
set -e
here=$(cd "$(dirname "$0")" && pwd)
top=$here/../..
build=${1:-$top/build}
runs=${RUNS:-5}
out=${OUT:-$top/bench/work/quantize}
pxquant=${PXQUANT:-$build/bin/pxquant}
colours=${COLOURS:-256 16}
[ -f "$out/photos.txt" ] || "$here/make_photos.sh" "$out" >/dev/null
pngquant=${PNGQUANT-$(command -v pngquant || true)}

# cpu FILE CMD...: runs CMD, appends its user + system seconds to FILE.
cpu() {
    file=$1
    shift
    /usr/bin/time -f "%U %S" -o "$out/time.txt" "$@" >/dev/null 2>&1
    awk '{printf "%.3f\n", $1 + $2}' "$out/time.txt" >> "$file"
}

median() {
    sort -n "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

printf "%-10s %5s %7s %7s %7s %7s %7s %7s\n" photo colours "px dB" "cv dB" "pq dB" "px s" "cv s" "pq s"
while read -r name w h; do
    if [ -n "${PHOTOS:-}" ] && ! echo " $PHOTOS " | grep -q " $name "; then
        continue
    fi
    pic=$out/$name.rgb
    for n in $colours; do
        bits=$(awk -v n="$n" 'BEGIN {b = 1; while (2 ^ b < n) b++; print b}')
        rm -f "$out/t.px" "$out/t.cv" "$out/t.pq"
        i=0
        while [ $i -lt "$runs" ]; do
            cpu "$out/t.px" sh -c "exec '$pxquant' -q -c $bits -1 -s $w $h '$pic' > '$out/$name.px$n.gif'"
            cpu "$out/t.cv" /usr/bin/convert -size ${w}x$h -depth 8 "rgb:$pic" -dither None -colors $n "rgb:$out/$name.cv$n.rgb"
            if [ -n "$pngquant" ]; then
                cpu "$out/t.pq" $pngquant --nofs --force --speed 3 --output "$out/$name.pq$n.png" $n "$out/$name.png"
            fi
            i=$((i + 1))
        done
        pxdb=$("$here/psnr.py" $w $h "$pic" "$out/$name.px$n.gif")
        cvdb=$("$here/psnr.py" $w $h "$pic" "$out/$name.cv$n.rgb")
        pqdb=- pqs=-
        if [ -n "$pngquant" ]; then
            pqdb=$("$here/psnr.py" $w $h "$pic" "$out/$name.pq$n.png")
            pqs=$(median "$out/t.pq")
        fi
        printf "%-10s %5s %7s %7s %7s %7s %7s %7s\n" "$name" $n "$pxdb" "$cvdb" "$pqdb" \
            "$(median "$out/t.px")" "$(median "$out/t.cv")" "$pqs"
    done
done < "$out/photos.txt"
