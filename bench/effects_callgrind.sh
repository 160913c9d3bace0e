#!/usr/bin/env bash
# Instructions per frame of the heavy post effects at 640 x 480 on Mesa
# llvmpipe, both paths of the many-tap passes in one run: the fixed-function
# one (a blended quad per tap, a screen copy per step) and the shader programs
# (the taps summed in one quad, steps passed between private render targets).
# bench_effects --callgrind draws N frames of each case on each path after
# three warm-up frames and dumps callgrind's counts after each; every thread is
# counted (llvmpipe rasterises on its own threads), the driver's run-time code
# included. Prints old (fixed-function), new (shaders) and their ratio, for
# the whole frame and for the effect alone (less the Plain frame).
#
#   VORLANT_BENCH_CG_FRAMES=N   frames per case and path (default 4)
#   VORLANT_BENCH_CASE=NAME     only this case (Glow, BoxBlurRadius8, RadialGlow, ...)
#   VORLANT_BENCH_KEEP=1        keep the callgrind files
#
# Not part of the test run; takes a few minutes on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
FRAMES=${VORLANT_BENCH_CG_FRAMES:-4}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target bench_effects >/dev/null

TMP=$(mktemp -d /tmp/vorlant-bench-effects.XXXXXX)
if [ -z "${VORLANT_BENCH_KEEP:-}" ]; then trap 'rm -rf "$TMP"' EXIT; else echo "bench: files kept in $TMP"; fi

xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
    valgrind --tool=callgrind --callgrind-out-file="$TMP/cg.out" \
    build/bench_effects --callgrind "$FRAMES" ${VORLANT_BENCH_CASE:-} >"$TMP/log" 2>&1 || { cat "$TMP/log"; exit 1; }

# Each dump names its case in its trigger line; "summary:" holds its instructions.
for f in "$TMP"/cg.out.*; do
    awk '/^desc: Trigger: Client Request: / {sub(/^desc: Trigger: Client Request: /, ""); name = $0}
         /^summary:/ {print name, $2}' "$f"
done | grep -v -e '^start-up ' -e '^warm-up ' | sort -t/ -k1,1 -s | awk -v frames="$FRAMES" '
    { split($1, part, "/"); cost[part[1], part[2]] = $2 / frames; if (!(part[1] in seen)) { seen[part[1]] = 1; order[n++] = part[1] } }
    END {
        printf "%-24s %16s %16s %8s\n", "instructions per frame", "fixed-function", "shaders", "ratio"
        for (i = 0; i < n; i++) {
            c = order[i]; fixed = cost[c, "fixed"]; shader = cost[c, "shaders"]
            printf "%-24s %16.0f %16.0f %8.3f\n", c, fixed, shader, shader / fixed
        }
        plain = cost["Plain", "fixed"]
        printf "\nthe effect alone (minus Plain)\n"
        for (i = 0; i < n; i++) {
            c = order[i]; if (c == "Plain") continue
            fixed = cost[c, "fixed"] - plain; shader = cost[c, "shaders"] - plain
            printf "%-24s %16.0f %16.0f %8.3f\n", c, fixed, shader, shader / fixed
        }
    }'
