#!/usr/bin/env bash
# The drawing paths old against new in the same run: allocations and bytes
# per frame (every thread, driver included) and callgrind instructions per
# frame (every thread, driver included), beside the driver anchor that draws
# the same sphere from one buffer object (/work/shared/anchors, or
# VORLANT_ANCHORS=DIR holding mesh_anchor.cpp and alloccount.c).
#
#   bench/draw.sh [mesh100k] [mesh1m] [particles] [warp]   (default: all)
#   VORLANT_BENCH_FRAMES=N     frames per run (default 6); allocations count
#                              frames 2.., instructions frames 3.. (see below)
#   VORLANT_BENCH_FRAMES_1M=N  the same for the 1M-face mesh (default 4: one
#                              frame under callgrind, about 10 G instructions)
#
# Not part of the test run; the 1M-face runs under callgrind take minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
FRAMES=${VORLANT_BENCH_FRAMES:-6}
FRAMES_1M=${VORLANT_BENCH_FRAMES_1M:-4}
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

# allocs NAME CMD...: mean allocations and bytes per frame over frames 2..
# (the counter's lines are "frame allocations bytes frees microseconds").
allocs() {
    local name=$1; shift
    "${XVFB[@]}" env LD_PRELOAD="$TMP/alloccount.so" ALLOCCOUNT_OUT="$TMP/$name.alloc" "$@" >/dev/null 2>&1
    awk '$1 ~ /^[0-9]+$/ && $1 >= 2 { n++; a += $2; b += $3 } END { printf "%.0f %.0f", a / n, b / n }' \
        "$TMP/$name.alloc"
}

# instructions NAME CMD...: mean callgrind instructions per frame, every
# thread, over the frames from WARM on. Only the dumps cut at a swap are
# frames: the anchor ends with a dump of its own (the last swap and exit, a
# fraction of a frame) and zeroes its counters early in frame 2 (so that
# frame lacks the rasterizing of frame 1 that the swap started); both would
# pull its mean down. Dump N (from 1) ends frame N - 1.
WARM=3
instructions() {
    local name=$1; shift
    mkdir -p "$TMP/cg.$name"
    "${XVFB[@]}" valgrind --tool=callgrind --dump-before=SDL_GL_SwapBuffers \
        --callgrind-out-file="$TMP/cg.$name/out" "$@" >/dev/null 2>&1
    awk -v warm=$WARM '
        FNR == 1 { part = 0; swap = 0 }
        /^part:/ { part = $2 }
        /^desc: Trigger: --dump-before=SDL_GL_SwapBuffers/ { swap = 1 }
        /^totals:/ { if (swap && part - 1 >= warm) { t += $2; n++ } }
        END { if (n) printf "%14.0f", t / n; else printf "%14s", "-" }' "$TMP/cg.$name"/out.*
}

# row LABEL NAME CMD...: one line of a table, with its ratios to the
# table's first line (the anchor, or the old path where there is none).
FIRST=""
header() {
    echo "== $1"
    printf '%-30s %12s %9s %14s %8s %8s\n' "" "allocations" "MB" "instructions" "allocs" "instr"
    FIRST=""
}
row() {
    local label=$1 name=$2; shift 2
    local a i
    a=$(allocs "$name" "$@")
    i=$(instructions "$name" "$@")
    [ -n "$FIRST" ] || FIRST="$a $i"
    awk -v label="$label" -v a="$a" -v i="$i" -v first="$FIRST" 'BEGIN {
        split(a, x, " "); split(first, f, " ")
        printf "%-30s %12.0f %9.1f %14s %7.2fx", label, x[1], x[2] / 1e6, i, x[1] / f[1]
        if (i + 0 > 0 && f[3] + 0 > 0) printf " %7.2fx", i / f[3]
        printf "\n" }'
}

B=$ROOT/build/bench_draw
for w in $WHAT; do
    case $w in
    mesh100k | mesh1m)
        faces=100000; [ "$w" = mesh1m ] && faces=1000000
        n=$FRAMES
        [ "$w" = mesh1m ] && n=$FRAMES_1M
        header "$faces faces, texture + shaded + wireframe, 640x400, per frame (frames $WARM..$((n - 1)) under callgrind)"
        row "anchor, one buffer object" "$w.b" "$TMP/mesh_anchor" b $faces $((n - 2))
        row "engine, new path (buffers)" "$w.new" "$B" mesh $faces "$n" new
        row "engine, old path (per face)" "$w.old" "$B" mesh $faces "$n" old
        # Quads: fans of two triangles, edge flags in the wireframe layer.
        if [ "$w" = mesh100k ]; then row "engine, new path, quad faces" "$w.quads" "$B" mesh $faces "$n" new quads; fi
        ;;
    particles)
        header "100,000 particles, per frame"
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
