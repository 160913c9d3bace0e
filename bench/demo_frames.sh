#!/usr/bin/env bash
# Instructions per frame of the example demo (examples/demo) over its whole
# 40 s, on the new drawing path and the old one in the same run, under
# callgrind on Mesa llvmpipe: every thread, the driver and the code it
# compiles at run time included.
#
#   bench/demo_frames.sh [BUILD_DIR]   (default build; configured RelWithDebInfo
#                                       when it does not exist yet)
#   VORLANT_BENCH_FPS=N       recorded frames per second of demo time (default 1:
#                             41 frames, at 0, 1, ... 40 s)
#   VORLANT_BENCH_PATHS=...   paths measured, in order (default "new old")
#   VORLANT_BENCH_COLD=1      without Mesa's shader cache (see below)
#   VORLANT_BENCH_SPAN="A B"  only demo seconds A to B (default "0 40"), e.g.
#                             "12 23" for the particle scene alone
#   VORLANT_BENCH_KEEP=1      keep the demo copies, logs and callgrind files
#
# The demo is recorded (--record --record-fps N: the clock steps by 1/N, so
# every run draws the same frames at the same demo times); each frame is read
# back as in any recording and thrown away (--raw-frames /dev/null), and its
# span of the music is mixed (--audio-out /dev/null). bench_demo_frames is the
# engine itself with the path chosen before start-up:
#   new: model layers, particles and warp meshes from buffers and arrays, the
#        blur and glow passes as GLSL programs, saveBuffer's copy kept while
#        the backgrounds before it draw the same (the engine's default);
#   old: every face, particle and warp vertex in immediate mode
#        (layers_set_immediate), the fixed-function effect passes
#        (setEffectPath), and backgrounds drawn and copied by saveBuffer anew
#        every frame (stills_set_enabled). The engine variables are taken
#        once per frame on both paths: that has no old mode.
# Only the frame loop is measured (callgrind --instr-atstart=no, instrumentation
# on from the first frame to the end of the last): start-up, loading and
# shutdown are left out; the frames' one-time work (buffers, shader programs,
# the driver's pipelines; see the shader cache below) is in the average. The
# music mix of a recorded frame covers its whole span of demo time (1/N s,
# many real-time frames' worth at a low N) and is the same on both paths, so
# it is shown apart and the ratio is given with and without it.
#
# Not part of the test run: about 5 to 10 minutes per path on two shared cores.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${1:-build}")
FPS=${VORLANT_BENCH_FPS:-1}
PATHS=${VORLANT_BENCH_PATHS:-new old}
read -r SPAN_FROM SPAN_TO <<<"${VORLANT_BENCH_SPAN:-0 40}"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j2 --target bench_demo_frames >/dev/null
PROGRAM=$BUILD/bench_demo_frames

TMP=$(mktemp -d /tmp/vorlant-demo-frames.XXXXXX)
if [ -z "${VORLANT_BENCH_KEEP:-}" ]; then trap 'rm -rf "$TMP"' EXIT; else echo "bench: files kept in $TMP"; fi
# Mesa keeps what llvmpipe compiles (the pipelines of every state, the GLSL
# programs) in a disk cache, by default one shared by every run on the
# machine, so a count would depend on what ran before. Each path gets a cache
# of its own, filled by a run under valgrind without callgrind before the
# measured one (warm), or no cache at all with VORLANT_BENCH_COLD=1 (cold: every run
# compiles all it draws; at N frames per second that one-time work weighs
# about 60/N times what it weighs when playing at 60 frames per second).
export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1
COLD=${VORLANT_BENCH_COLD:-}
CACHE="warm (one of its own per path)"
if [ -n "$COLD" ]; then export MESA_SHADER_CACHE_DISABLE=true; CACHE="off (cold)"; fi
XVFB=(xvfb-run -a -s "-screen 0 1024x768x24 -noreset")

now() { date +%s.%N; }

# run PATH -> "frames instructions main mix jit": the frame loop's
# instructions on every thread, on the main thread, in the music mix (main
# thread) and in LLVM compiling the driver's pipelines (main thread: code
# generation and the optimisation passes; the driver's own code that builds
# each pipeline's IR is stripped and stays in the other figures).
run() {
    local path=$1 dir=$TMP/$1
    mkdir -p "$dir"
    cp -r examples/demo/. "$dir"/
    sed -i "s/^demo_start .*/demo_start $SPAN_FROM/; s/^demo_end .*/demo_end $SPAN_TO/" "$dir/data/00_demo.spo"
    if [ -z "$COLD" ]; then
        export MESA_SHADER_CACHE_DIR=$dir/mesa-cache
        # Under valgrind, which shows llvmpipe another processor than the
        # real one: the driver keys what it caches by the processor's features.
        (cd "$dir" && "${XVFB[@]}" valgrind --tool=none \
            "$PROGRAM" "$path" "$dir" --record --record-fps "$FPS" --raw-frames /dev/null --audio-out /dev/null \
            >"$dir/log" 2>&1) || { tail -20 "$dir/log" >&2; exit 1; }
    fi
    (cd "$dir" && "${XVFB[@]}" valgrind --tool=callgrind --trace-children=no --instr-atstart=no \
        --callgrind-out-file="$dir/callgrind.out" \
        "$PROGRAM" "$path" "$dir" --record --record-fps "$FPS" --raw-frames /dev/null --audio-out /dev/null \
        >"$dir/log" 2>&1) || { tail -20 "$dir/log" >&2; exit 1; }
    local frames ir
    frames=$(sed -n 's/^bench_demo_frames: \([0-9]*\) frames.*/\1/p' "$dir/log")
    ir=$(awk '/^totals:/ { print $2 }' "$dir/callgrind.out")
    [ -n "$frames" ] && [ -n "$ir" ] || { echo "bench: $path gave no counts" >&2; tail -20 "$dir/log" >&2; exit 1; }
    # Inclusive counts: main() holds all the main thread did while measured.
    callgrind_annotate --inclusive=yes --threshold=100 "$dir/callgrind.out" 2>/dev/null >"$dir/inclusive.txt" || true
    echo "bench:   $(grep '^bench_demo_frames: ' "$dir/log")" >&2
    echo "$frames $ir $(awk '
        / [^ ]*demo_frames\.cpp:main / && !m { gsub(/,/, "", $1); main = $1; m = 1 }
        /:snd_render_until\(/ && !s { gsub(/,/, "", $1); mix = $1; s = 1 }
        /:LLVMGetPointerToGlobal / && !g { gsub(/,/, "", $1); jit += $1; g = 1 }
        /:LLVMRunPasses / && !r { gsub(/,/, "", $1); jit += $1; r = 1 }
        END { printf "%.0f %.0f %.0f\n", main, mix, jit }' "$dir/inclusive.txt")"
}

perFrame() { awk -v x="$1" -v f="$2" 'BEGIN { printf "%.1f", x / f / 1e6 }'; }

echo "bench: example demo, $SPAN_FROM-$SPAN_TO s at $FPS frames per second, callgrind (every thread)," \
     "Mesa's shader cache $CACHE, $PROGRAM"
declare -A ALL DRAW MAIN OTHER FRAMES JIT
for path in $PATHS; do
    t0=$(now)
    read -r frames ir main mix jit < <(run "$path")
    t1=$(now)
    FRAMES[$path]=$frames
    ALL[$path]=$(perFrame "$ir" "$frames")
    DRAW[$path]=$(perFrame "$((ir - mix))" "$frames")
    MAIN[$path]=$(perFrame "$((main - mix))" "$frames")
    OTHER[$path]=$(perFrame "$((ir - main))" "$frames")
    JIT[$path]=$(perFrame "$jit" "$frames")
    awk -v p="$path" -v f="$frames" -v i="$ir" -v m="$mix" -v s="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
        'BEGIN { printf "bench: %s: %d frames, %.1f M instructions, %.1f M of them the music mix, %.0f s\n",
                        p, f, i / 1e6, m / 1e6, s }'
done

echo
echo "M instructions per frame (main thread: the engine and the driver's calls; other threads: llvmpipe rasterising;"
echo "compiling: LLVM building the driver's pipelines, once per run, part of the main thread)"
printf '%-6s %7s %10s %10s %16s %12s %14s %10s\n' path frames all "music mix" "without the mix" "main thread" "other threads" compiling
for path in $PATHS; do
    printf '%-6s %7d %10s %10s %16s %12s %14s %10s\n' "$path" "${FRAMES[$path]}" "${ALL[$path]}" \
        "$(awk -v a="${ALL[$path]}" -v d="${DRAW[$path]}" 'BEGIN { printf "%.1f", a - d }')" \
        "${DRAW[$path]}" "${MAIN[$path]}" "${OTHER[$path]}" "${JIT[$path]}"
done
if [ -n "${ALL[new]:-}" ] && [ -n "${ALL[old]:-}" ]; then
    awk -v n="${ALL[new]}" -v o="${ALL[old]}" -v dn="${DRAW[new]}" -v do_="${DRAW[old]}" \
        -v mn="${MAIN[new]}" -v mo="${MAIN[old]}" -v on="${OTHER[new]}" -v oo="${OTHER[old]}" \
        -v jn="${JIT[new]}" -v jo="${JIT[old]}" 'BEGIN {
        printf "new / old: %.3f without the music mix (goal: at most 0.667), %.3f with it;", dn / do_, n / o
        printf " main thread %.3f, other threads %.3f;", mn / mo, on / oo
        printf " without the mix and compiling %.3f\n", (dn - jn) / (do_ - jo) }'
fi
