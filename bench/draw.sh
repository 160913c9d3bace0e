#!/usr/bin/env bash
# The drawing paths old against new in the same run: allocations and bytes
# per frame (every thread, driver included) and callgrind instructions per
# frame (every thread, driver included), beside the driver anchor that draws
# the same sphere from one buffer object (/work/shared/anchors, or
# VORLANT_ANCHORS=DIR holding mesh_anchor.cpp and alloccount.c).
#
#   bench/draw.sh [mesh100k] [mesh1m] [particles] [warp]   (default: all)
#   VORLANT_BENCH_FRAMES=N   frames per run (default 6; the first two are
#                            warm-up: buffers built, shaders compiled)
#
# Not part of the test run; the 1M-face runs under callgrind take minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
FRAMES=${VORLANT_BENCH_FRAMES:-6}
ANCHORS=${VORLANT_ANCHORS:-/work/shared/anchors}
WHAT=${*:-mesh100k mesh1m particles warp}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target bench_draw >/dev/null
TMP=$(mktemp -d /tmp/vorlant-draw.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
g++ -O2 -std=c++17 -o "$TMP/mesh_anchor" "$ANCHORS/mesh_anchor.cpp" $(sdl-config --cflags --libs) -lGL
gcc -O2 -shared -fPIC -o "$TMP/alloccount.so" "$ANCHORS/alloccount.c" -ldl
XVFB=(xvfb-run -a -s "-screen 0 1024x768x24 -noreset")
export vblank_mode=0

# allocs NAME CMD...: mean allocations and MB per frame over frames 2.. (the
# counter's lines are "frame allocations bytes frees microseconds").
allocs() {
    local name=$1; shift
    "${XVFB[@]}" env LD_PRELOAD="$TMP/alloccount.so" ALLOCCOUNT_OUT="$TMP/$name.alloc" "$@" >/dev/null 2>&1
    awk '$1 ~ /^[0-9]+$/ && $1 >= 2 { n++; a += $2; b += $3 } END { printf "%12.0f allocs %10.1f MB", a / n, b / n / 1e6 }' \
        "$TMP/$name.alloc"
}

# instructions NAME CMD...: mean callgrind instructions per frame over frames
# 2.., every thread (one dump per frame, cut at SDL_GL_SwapBuffers).
instructions() {
    local name=$1; shift
    mkdir -p "$TMP/cg.$name"
    "${XVFB[@]}" valgrind --tool=callgrind --dump-before=SDL_GL_SwapBuffers \
        --callgrind-out-file="$TMP/cg.$name/out" "$@" >/dev/null 2>&1
    local total=0 n=0
    for f in $(ls "$TMP/cg.$name"/out.* | sort -t. -k2 -n); do
        local k=${f##*.}
        [ "$k" -ge 3 ] || continue
        total=$((total + $(awk '/^totals:/ { print $2 }' "$f")))
        n=$((n + 1))
    done
    [ "$n" -gt 0 ] && awk -v t="$total" -v n="$n" 'BEGIN { printf "%14.0f instr", t / n }'
}

row() {   # row LABEL NAME CMD...
    local label=$1 name=$2; shift 2
    printf '%-34s %s %s\n' "$label" "$(allocs "$name" "$@")" "$(instructions "$name" "$@")"
}

B=$ROOT/build/bench_draw
for w in $WHAT; do
    case $w in
    mesh100k | mesh1m)
        faces=100000; [ "$w" = mesh1m ] && faces=1000000
        echo "== $faces faces, texture + shaded + wireframe, 640x400 (per frame)"
        row "anchor, one buffer object" "$w.b" "$TMP/mesh_anchor" b $faces $((FRAMES - 2))
        row "engine, old path (per face)" "$w.old" "$B" mesh $faces "$FRAMES" old
        row "engine, new path (buffers)" "$w.new" "$B" mesh $faces "$FRAMES" new
        ;;
    particles)
        echo "== 100,000 particles (per frame)"
        row "old path (immediate)" p.old "$B" particles 100000 "$FRAMES" old
        row "new path (arrays)" p.new "$B" particles 100000 "$FRAMES" new
        ;;
    warp)
        echo "== warp expression workload: 41 x 41 vertices (instructions per vertex)"
        for mode in old new; do
            "${XVFB[@]}" valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$TMP/warp.$mode" \
                "$B" warp 11 "$mode" >/dev/null 2>&1
            awk -v m="$mode" '/^totals:/ { printf "%-34s %8.1f instr/vertex\n", m " engine variables", $2 / (41 * 41 * 10) }' \
                "$TMP/warp.$mode"
        done
        ;;
    esac
done
