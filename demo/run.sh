#!/bin/sh
# The main job: a short pipeline over a bundled sample GIF. Outputs land in
# demo/out/. Usage: sh demo/run.sh BIN_DIR
set -eu
bin=${1:-build/bin}
here=$(dirname "$0")
sample=$here/../tests/fixtures/corpus/real/hibiscus.regular.gif
out=$here/out
mkdir -p "$out"
run() { if [ -x "$bin/$1" ]; then "$@"; else echo "($1 not built yet)"; fi; }

echo "sample: $sample"
"$bin/pxpass" < "$sample" > "$out/passed.gif"
echo "pxpass: copied record by record -> $out/passed.gif"
"$bin/pxsoak" < "$sample" > "$out/soaked.gif"
echo "pxsoak: read whole and written back -> $out/soaked.gif"
ls -l "$out"
