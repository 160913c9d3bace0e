#!/usr/bin/env bash
# Loading 1,000 sections: the CPU time of the whole engine process (user +
# system, every thread, llvmpipe's included) that loads the example demo with
# 1,000 more sections (scheduled, but starting after the one recorded frame it
# plays, so they are loaded and never drawn) against the same run that loads
# the demo alone: the difference is what loading them costs, the loading
# screen's redraws included.
#
#   bench/loading.sh [ENGINE...]   engines to compare (default build/vorlant);
#                                  e.g. an older build beside the current one
#   VORLANT_BENCH_SECTIONS=N       sections added (default 1000)
#
# Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
N=${VORLANT_BENCH_SECTIONS:-1000}
ENGINES=("$@")
if [ ${#ENGINES[@]} -eq 0 ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j2 --target vorlant >/dev/null
    ENGINES=("$ROOT/build/vorlant")
fi
TMP=$(mktemp -d /tmp/vorlant-loading.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
export SDL_AUDIODRIVER=dummy
XVFB=(xvfb-run -a -s "-screen 0 1024x768x24 -noreset")

# demo NAME COUNT: the example demo, one recorded frame, COUNT extra sections.
demo() {
    local dir=$TMP/$1
    mkdir -p "$dir/video"
    cp -r examples/demo/. "$dir"/
    {
        printf 'record 1\nrecord_fps 25\ndemo_start 0\ndemo_end 0.04\n'
        for ((i = 0; i < $2; i++)); do
            printf '[background]\nid extra %d\nstart 0.03\nend 0.04\nlayer 1\nsImage data/images/sky.tga\n' "$i"
        done
    } > "$dir/data/zz_bench.spo"
    echo "$dir"
}

cpu() {   # cpu ENGINE DIR: user + system seconds of the engine's process
    (cd "$2" && "${XVFB[@]}" /usr/bin/time -f '%U %S' -o "$TMP/time" "$1" "$2" >/dev/null 2>&1)
    awk '{ printf "%.2f", $1 + $2 }' "$TMP/time"
}

base=$(demo base 0)
more=$(demo more "$N")
for engine in "${ENGINES[@]}"; do
    engine=$(realpath "$engine")
    a=$(cpu "$engine" "$base")
    b=$(cpu "$engine" "$more")
    printf '%-40s demo alone %6s s CPU, with %d more sections %6s s CPU: loading them %6.2f s\n' \
        "$engine" "$a" "$N" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print b - a }')"
done
