#!/bin/sh
# Quality and speed of pxquant against ImageMagick's convert and pngquant,
# without dithering, at 256 and 16 colours, on harvesters.gif scaled up 2x
# (make_picture.sh). PSNR is over the three channels of every pixel
# (psnr.py); times are the best of RUNS runs, wall clock and user CPU.
#
# Usage: bench/quantize/run.sh [BUILD]   (default: build; pxquant from
# BUILD/bin, QuantizeBuffer alone from BUILD/libpxgif.a)
# Environment: RUNS (default 3), OUT (default bench/work/quantize).
set -e
here=$(cd "$(dirname "$0")" && pwd)
top=$here/../..
build=${1:-$top/build}
runs=${RUNS:-3}
out=${OUT:-$top/bench/work/quantize}
width=2330
height=1718
pic=$out/harvesters2x.rgb

[ -f "$pic" ] || "$here/make_picture.sh" "$out" >/dev/null
g++ -O2 -std=c++17 -I"$top/common" -o "$out/quant_bench" "$here/quant_bench.cpp" "$build/libpxgif.a" -pthread

# best_time CMD...: runs CMD $runs times, prints "wall user" of the fastest.
best_time() {
    best=""
    i=0
    while [ $i -lt "$runs" ]; do
        /usr/bin/time -f "%e %U" -o "$out/time.txt" "$@" >/dev/null 2>&1
        t=$(cat "$out/time.txt")
        if [ -z "$best" ] || [ "$(echo "$t $best" | awk '{print ($1 < $3)}')" = 1 ]; then
            best=$t
        fi
        i=$((i + 1))
    done
    echo "$best"
}

printf "%-28s %7s %8s %8s\n" "program" "colours" "PSNR dB" "wall s" | sed 's/$/   user s/'
for n in 256 16; do
    bits=8
    [ $n = 16 ] && bits=4
    t=$(best_time sh -c "'$build/bin/pxquant' -q -c $bits -1 -s $width $height '$pic' > '$out/px$n.gif'")
    printf "%-28s %7s %8s %8s %8s\n" "pxquant" $n "$("$here/psnr.py" $width $height "$pic" "$out/px$n.gif")" $t
    t=$(best_time "$out/quant_bench" $width $height $n "$pic" "$out/qb$n.rgb")
    printf "%-28s %7s %8s %8s %8s\n" "QuantizeBuffer alone" $n "$("$here/psnr.py" $width $height "$pic" "$out/qb$n.rgb")" $t
    t=$(best_time /usr/bin/convert -size ${width}x$height -depth 8 "rgb:$pic" -dither None -colors $n "rgb:$out/cv$n.rgb")
    printf "%-28s %7s %8s %8s %8s\n" "convert -dither None" $n "$("$here/psnr.py" $width $height "$pic" "$out/cv$n.rgb")" $t
    t=$(best_time pngquant --nofs --force --output "$out/pq$n.png" $n "$out/harvesters2x.png")
    printf "%-28s %7s %8s %8s %8s\n" "pngquant --nofs" $n "$("$here/psnr.py" $width $height "$pic" "$out/pq$n.png")" $t
done
