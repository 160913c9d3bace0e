#!/usr/bin/env bash
# Benchmark of the example demo (examples/demo) on Mesa llvmpipe under Xvfb.
#
#   1. frames per second with the real-time clock: plays the first
#      VORLANT_BENCH_SECONDS seconds with `bench 1`; the engine's score is
#      frames / played seconds * 166.66667, so fps = score / 166.66667;
#   2. frames per second with `record 1`: a fixed number of frames of demo
#      time, timed on the wall clock, minus a run that only loads and plays
#      one frame (so loading is not counted);
#   3. instructions per frame under callgrind: a short recorded slice from a
#      busy moment, played twice with different numbers of frames; the
#      difference leaves out the loading, the first (warm-up) frames and the
#      shutdown. The frames are read back as in recording, not written.
#      llvmpipe rasterises on its own threads: every thread's instructions
#      are counted, and the main thread is also shown alone. Instructions
#      are grouped by ELF object: the engine (the vorlant program) against
#      the GL driver and the other libraries; code the driver compiles at run
#      time has no object ("???") and is counted as the driver's.
#
#   VORLANT_BENCH_SECONDS=N   real-time run length (default 20)
#   VORLANT_BENCH_FRAMES=N    recorded frames timed in step 2 (default 100)
#   VORLANT_BENCH_AT=T        demo time (s) of step 2 and 3 (default 28: plasma, knot and sparks)
#   VORLANT_BENCH_CG_FRAMES=N measured frames under callgrind (default 36)
#   VORLANT_BENCH_CG_WARMUP=N frames played before them, not counted (default 3)
#   VORLANT_BENCH_SKIP=1|2|3  skip that step (comma-separated list, e.g. 1,2)
#   VORLANT_BENCH_ENGINE=PATH another engine build to measure (e.g. an older one)
#
# Not part of the test run; takes a few minutes on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_RT=${VORLANT_BENCH_SECONDS:-20}
FRAMES=${VORLANT_BENCH_FRAMES:-100}
AT=${VORLANT_BENCH_AT:-28}
CG_FRAMES=${VORLANT_BENCH_CG_FRAMES:-36}
CG_WARMUP=${VORLANT_BENCH_CG_WARMUP:-3}
SKIP=${VORLANT_BENCH_SKIP:-}
FPS=25

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target vorlant >/dev/null
ENGINE=${VORLANT_BENCH_ENGINE:-$ROOT/build/vorlant}

TMP=$(mktemp -d /tmp/vorlant-bench.XXXXXX)
# VORLANT_BENCH_KEEP=1 keeps the copies and the callgrind files.
if [ -z "${VORLANT_BENCH_KEEP:-}" ]; then trap 'rm -rf "$TMP"' EXIT; else echo "bench: files kept in $TMP"; fi
export SDL_AUDIODRIVER=dummy
XVFB=(xvfb-run -a -s "-screen 0 1024x768x24 -noreset")

skipped() { [[ ",$SKIP," == *",$1,"* ]]; }

# demoCopy NAME SCRIPT: a fresh copy of the demo whose extra script is read
# last (scripts are read in sorted name order), so its lines win.
demoCopy() {
    local dir=$TMP/$1
    rm -rf "$dir"; mkdir -p "$dir/video"
    cp -r examples/demo/. "$dir"/
    printf '%b' "$2" > "$dir/data/zz_bench.spo"
    echo "$dir"
}

now() { date +%s.%N; }

echo "bench: engine $ENGINE, llvmpipe $(nproc) cores, window 640 x 400 (the demo's own)"

# ---- 1. real-time clock ----
if ! skipped 1; then
    dir=$(demoCopy realtime "bench 1\ndemo_start 0\ndemo_end $SECONDS_RT\n")
    score=$( (cd "$dir" && "${XVFB[@]}" "$ENGINE" "$dir" 2>/dev/null) | sed -n 's/^Score: //p')
    [ -n "$score" ] || { echo "bench: the real-time run printed no score" >&2; exit 1; }
    awk -v s="$score" -v n="$SECONDS_RT" \
        'BEGIN { printf "real-time: demo 0-%s s, score %s, %.1f frames per second\n", n, s, s / 166.66667 }'
fi

# ---- 2. recorded frames on the wall clock ----
if ! skipped 2; then
    end=$(awk -v a="$AT" -v f="$FRAMES" -v r="$FPS" 'BEGIN { printf "%.4f", a + (f - 0.5) / r }')
    timedRun() {   # timedRun NAME END -> "frames seconds"
        local dir t0 t1
        dir=$(demoCopy "$1" "record 1\nrecord_fps $FPS\ncompress_tga 1\ndemo_start $AT\ndemo_end $2\n")
        t0=$(now)
        (cd "$dir" && "${XVFB[@]}" "$ENGINE" "$dir" >/dev/null 2>&1)
        t1=$(now)
        echo "$(find "$dir/video" -name '*.tga' | wc -l) $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
        rm -rf "$dir"
    }
    read -r f0 s0 < <(timedRun rec0 "$AT")
    read -r f1 s1 < <(timedRun rec1 "$end")
    awk -v f0="$f0" -v s0="$s0" -v f1="$f1" -v s1="$s1" -v a="$AT" 'BEGIN {
        printf "recorded: from %s s, %d frames in %.2f s, load-only run %d frames in %.2f s\n", a, f1, s1, f0, s0
        if (s1 > s0 && f1 > f0) printf "recorded: %.1f frames per second (with the frame read-back and TGA write)\n", (f1 - f0) / (s1 - s0)
    }'
fi

# ---- 3. instructions per frame under callgrind ----
# Callgrind dumps a thread's counts only from that thread, so the frames are
# measured as a difference: the same slice played twice, once with
# VORLANT_BENCH_CG_WARMUP frames and once with VORLANT_BENCH_CG_FRAMES more.
# Loading, the warm-up frames and the shutdown cancel out, up to what follows
# the wall clock (the audio thread, redraws while loading): a negative figure
# in the list below is that noise, which more frames make smaller.
if ! skipped 3; then
    cgRun() {   # cgRun NAME FRAMES: the whole run's counts in $TMP/NAME/cg
        local dir end
        end=$(awk -v a="$AT" -v f="$2" -v r="$FPS" 'BEGIN { printf "%.4f", a + (f - 0.5) / r }')
        # The music is mixed for every frame into video/audio.wav as in any
        # recording; the frames are read back but not written: a directory in
        # each frame file's place makes the engine skip it.
        dir=$(demoCopy "$1" "record 1\nrecord_fps $FPS\ncompress_tga 0\ndemo_start $AT\ndemo_end $end\n")
        (cd "$dir/video" && seq -f '%08g.tga' 0 "$2" | xargs mkdir)
        mkdir -p "$dir/cg"
        (cd "$dir" && LIBGL_ALWAYS_SOFTWARE=1 "${XVFB[@]}" valgrind --tool=callgrind --trace-children=no \
            --separate-threads=yes --callgrind-out-file="$dir/cg/cg.out" \
            "$ENGINE" "$dir" >"$dir/cg/log" 2>&1) || { tail -20 "$dir/cg/log" >&2; exit 1; }
    }
    echo "bench: callgrind, $CG_WARMUP and $((CG_WARMUP + CG_FRAMES)) frames from $AT s, this takes a few minutes"
    t0=$(now)
    cgRun cg0 "$CG_WARMUP"
    cgRun cg1 "$((CG_WARMUP + CG_FRAMES))"
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "bench: callgrind took %.0f s\n", b - a }'
    python3 - "$TMP/cg0/cg" "$TMP/cg1/cg" "$CG_WARMUP" "$CG_FRAMES" <<'EOF'
import os, re, sys
from collections import defaultdict

dir0, dir1, warmup, frames = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

def objectCosts(path):
    """Exclusive Ir per ELF object, and the thread number, of one dump file."""
    names, costs = {}, defaultdict(int)
    obj, skipNext, thread = "???", False, 1
    with open(path, errors="replace") as f:
        for line in f:
            if skipNext:            # the inclusive cost line after calls=
                skipNext = False
                continue
            c = line[0] if line else ""
            if c.isdigit() or c in "+-*":
                parts = line.split()
                if len(parts) >= 2:
                    costs[obj] += int(parts[1])
            elif line.startswith("ob="):
                m = re.match(r"ob=(?:\((\d+)\))?\s*(.*)", line.rstrip("\n"))
                ident, name = m.group(1), m.group(2)
                if ident and name:
                    names[ident] = name
                obj = names.get(ident, name) if ident else name
            elif line.startswith("cob="):    # names a callee's object, may define its id
                m = re.match(r"cob=\((\d+)\)\s*(.+)", line.rstrip("\n"))
                if m:
                    names[m.group(1)] = m.group(2)
            elif line.startswith("calls="):
                skipNext = True
            elif line.startswith("thread:"):
                thread = int(line.split()[1])
    return costs, thread

def runCosts(cgdir):
    """Exclusive Ir per object over every thread, and over the main thread."""
    total, main = defaultdict(int), defaultdict(int)
    files = [n for n in os.listdir(cgdir) if re.match(r"cg\.out-\d+$", n)]
    if not files:
        sys.exit(f"callgrind: no profile in {cgdir}")
    for name in files:
        costs, thread = objectCosts(os.path.join(cgdir, name))
        for o, v in costs.items():
            total[o] += v
            if thread == 1:
                main[o] += v
    return total, main

t0, m0 = runCosts(dir0)
t1, m1 = runCosts(dir1)
total = {o: t1.get(o, 0) - t0.get(o, 0) for o in set(t0) | set(t1)}
main = {o: m1.get(o, 0) - m0.get(o, 0) for o in set(m0) | set(m1)}

def isEngine(o):
    return os.path.basename(o) == "vorlant"

def groupName(o):
    b = os.path.basename(o)
    if b == "???": return "??? (code compiled at run time by llvmpipe)"
    return b

n = frames
allIr, mainIr = sum(total.values()), sum(main.values())
engIr = sum(v for o, v in total.items() if isEngine(o))
engMain = sum(v for o, v in main.items() if isEngine(o))
print(f"callgrind: {n} frames measured (after {warmup} warm-up frames)")
print(f"callgrind: all threads: {allIr / n / 1e6:.1f} M instructions per frame")
print(f"callgrind: main thread: {mainIr / n / 1e6:.1f} M instructions per frame")
print(f"callgrind: engine's own code: {engIr / n / 1e6:.2f} M per frame = "
      f"{100.0 * engIr / allIr:.2f}% of all threads, {100.0 * engMain / mainIr:.2f}% of the main thread")
verdict = "met" if 100.0 * engIr / allIr <= 10.0 else "NOT met"
print(f"callgrind: goal (engine at most 10% of a frame's instructions): {verdict}")
print("callgrind: top objects (all threads, per frame):")
for o, v in sorted(total.items(), key=lambda kv: -abs(kv[1]))[:10]:
    print(f"  {v / n / 1e6:10.2f} M  {100.0 * v / allIr:6.2f}%  {groupName(o)}"
          f"   (main thread {100.0 * main.get(o, 0) / v:.0f}%)" if v else "")
EOF
fi
