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
#   VORLANT_BENCH_KEEP=1      keep the demo copies, logs and callgrind files
#
# The demo is recorded (--record --record-fps N: the clock steps by 1/N, so
# every run draws the same frames at the same demo times); each frame is read
# back as in any recording and thrown away (--raw-frames /dev/null), and its
# span of the music is mixed (--audio-out /dev/null). bench_demo_frames is the
# engine itself with the path chosen before start-up:
#   new: model layers, particles and warp meshes from buffers and arrays, the
#        blur and glow passes as GLSL programs (the engine's default);
#   old: every face, particle and warp vertex in immediate mode
#        (layers_set_immediate) and the fixed-function effect passes
#        (setEffectPath). The engine variables are taken once per frame on
#        both paths: that has no old mode.
# Only the frame loop is measured (callgrind --instr-atstart=no, instrumentation
# on from the first frame to the end of the last): start-up, loading and
# shutdown are left out; the first frame's one-time work (buffers, shader
# programs, the driver compiling its pipelines) is in the average, as in any
# playing. The music mix of a recorded frame covers its whole span of demo
# time (1/N s, many real-time frames' worth at a low N) and is the same on
# both paths, so it is shown apart and the ratio is given with and without it.
#
# Not part of the test run: about 10 to 15 minutes per path on two shared cores.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${1:-build}")
FPS=${VORLANT_BENCH_FPS:-1}
PATHS=${VORLANT_BENCH_PATHS:-new old}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j2 --target bench_demo_frames >/dev/null
PROGRAM=$BUILD/bench_demo_frames

TMP=$(mktemp -d /tmp/vorlant-demo-frames.XXXXXX)
if [ -z "${VORLANT_BENCH_KEEP:-}" ]; then trap 'rm -rf "$TMP"' EXIT; else echo "bench: files kept in $TMP"; fi
export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1
XVFB=(xvfb-run -a -s "-screen 0 1024x768x24 -noreset")

now() { date +%s.%N; }

# run PATH -> "frames instructions mix": the frame loop's instructions, every
# thread, and those of the music mix among them.
run() {
    local path=$1 dir=$TMP/$1
    mkdir -p "$dir"
    cp -r examples/demo/. "$dir"/
    (cd "$dir" && "${XVFB[@]}" valgrind --tool=callgrind --trace-children=no --instr-atstart=no \
        --callgrind-out-file="$dir/callgrind.out" \
        "$PROGRAM" "$path" "$dir" --record --record-fps "$FPS" --raw-frames /dev/null --audio-out /dev/null \
        >"$dir/log" 2>&1) || { tail -20 "$dir/log" >&2; exit 1; }
    local frames ir mix
    frames=$(sed -n 's/^bench_demo_frames: \([0-9]*\) frames.*/\1/p' "$dir/log")
    ir=$(awk '/^totals:/ { print $2 }' "$dir/callgrind.out")
    [ -n "$frames" ] && [ -n "$ir" ] || { echo "bench: $path gave no counts" >&2; tail -20 "$dir/log" >&2; exit 1; }
    mix=$(callgrind_annotate --inclusive=yes "$dir/callgrind.out" 2>/dev/null |
          awk '/:snd_render_until\(/ { gsub(/,/, "", $1); print $1; exit }')
    echo "bench:   $(grep '^bench_demo_frames: ' "$dir/log")" >&2
    echo "$frames $ir ${mix:-0}"
}

echo "bench: example demo, 0-40 s at $FPS frames per second, callgrind (every thread), $PROGRAM"
declare -A ALL DRAW FRAMES
for path in $PATHS; do
    t0=$(now)
    read -r frames ir mix < <(run "$path")
    t1=$(now)
    FRAMES[$path]=$frames
    ALL[$path]=$(awk -v i="$ir" -v f="$frames" 'BEGIN { printf "%.0f", i / f }')
    DRAW[$path]=$(awk -v i="$ir" -v m="$mix" -v f="$frames" 'BEGIN { printf "%.0f", (i - m) / f }')
    awk -v p="$path" -v f="$frames" -v i="$ir" -v m="$mix" -v s="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
        'BEGIN { printf "bench: %s: %d frames, %.1f M instructions, %.1f M of them the music mix, %.0f s\n", p, f, i / 1e6, m / 1e6, s }'
done

echo
printf '%-6s %8s %24s %24s\n' path frames "per frame (M, all)" "without the music mix"
for path in $PATHS; do
    printf '%-6s %8d %24.1f %24.1f\n' "$path" "${FRAMES[$path]}" "$(awk -v x="${ALL[$path]}" 'BEGIN { print x / 1e6 }')" \
        "$(awk -v x="${DRAW[$path]}" 'BEGIN { print x / 1e6 }')"
done
if [ -n "${ALL[new]:-}" ] && [ -n "${ALL[old]:-}" ]; then
    awk -v n="${ALL[new]}" -v o="${ALL[old]}" -v dn="${DRAW[new]}" -v do_="${DRAW[old]}" 'BEGIN {
        printf "new / old: %.3f with the music mix, %.3f without (goal: at most 0.667)\n", n / o, dn / do_ }'
fi
