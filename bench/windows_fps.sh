#!/usr/bin/env bash
# Frame rate of the example demo (examples/demo) under Wine against Linux native,
# on this machine: the Windows package (out/windows/vorlant-win64, scripts/windows)
# and the Linux build, each under its own Xvfb, on Mesa llvmpipe.
#
#   bench/windows_fps.sh [BUILD_DIR]      (default build)
#   VORLANT_BENCH_SIZE=WxH   window and frame size (default 640x360)
#   VORLANT_BENCH_FPS=N      recorded frames per second of demo time (default 5: 200 frames over 40 s)
#   VORLANT_BENCH_RUNS=N     runs per side, the best one counts (default 2)
#
# Both engines record the same frames at the same demo times (--record: the clock
# steps by 1/N per frame, however slow the machine), so they draw the same work;
# the engine's own closing line "recording: N frames in X s (Y frames/s)" is the
# measure (from the first frame to the last: start-up and loading left out).
# Frames are written as TGA files by both. One Wine prefix is made for the run.
#
# Not part of the test run: a few minutes on two shared cores.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
LINUX=$(cd "${1:-build}" && pwd)
PKG=$ROOT/out/windows/vorlant-win64
WINE=${VORLANT_WINE:-/usr/lib/wine/wine64}
SIZE=${VORLANT_BENCH_SIZE:-640x360}
FPS=${VORLANT_BENCH_FPS:-5}
RUNS=${VORLANT_BENCH_RUNS:-2}
[ -x "$LINUX/vorlant" ] || { echo "no Linux engine in $LINUX" >&2; exit 1; }
[ -f "$PKG/vorlant.exe" ] || { echo "no Windows package in $PKG (run scripts/windows)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/vorlant-winbench.XXXXXX)
trap 'WINEPREFIX=$WORK/prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
export WINEPREFIX=$WORK/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export SDL_AUDIODRIVER=dummy
XVFB=(xvfb-run -a -s "-screen 0 1024x768x24 -noreset")
"${XVFB[@]}" "$WINE" wineboot --init >/dev/null 2>&1
cp -r "$PKG" "$WORK/pkg"

fresh() { rm -rf "$WORK/demo"; mkdir -p "$WORK/demo/video"; cp -r examples/demo/data "$WORK/demo/"; }
rate() { sed -n 's/.*recording: \([0-9]*\) frames in \([0-9.]*\) s (\([0-9.]*\) frames\/s).*/\3 \1 \2/p' "$1" | tail -1; }

best() { # side -> best frames/s over the runs
  local side=$1 top=0 r
  for _ in $(seq "$RUNS"); do
    fresh
    if [ "$side" = linux ]; then
      "${XVFB[@]}" "$LINUX/vorlant" "$WORK/demo" --record --record-fps "$FPS" --size "$SIZE" >/dev/null 2>"$WORK/log" || true
    else
      rm -f "$WORK/pkg/stderr.txt"
      (cd "$WORK" && "${XVFB[@]}" "$WINE" "$WORK/pkg/vorlant.exe" "Z:${WORK//\//\\}\\demo" --record --record-fps "$FPS" \
         --size "$SIZE" >/dev/null 2>&1) || true
      cp "$WORK/pkg/stderr.txt" "$WORK/log" 2>/dev/null || : >"$WORK/log"
    fi
    r=$(rate "$WORK/log")
    [ -n "$r" ] || { echo "$side: no closing recording line:" >&2; tail -5 "$WORK/log" >&2; exit 1; }
    echo "  $side: ${r%% *} frames/s (${r#* } s)" >&2
    top=$(awk -v a="$top" -v b="${r%% *}" 'BEGIN { print (b > a) ? b : a }')
  done
  echo "$top"
}

echo "example demo at $SIZE, $FPS frames per second of demo time, best of $RUNS runs"
L=$(best linux)
W=$(best wine)
printf '%-22s %10s\n' "" "frames/s"
printf '%-22s %10.1f\n' "Linux native" "$L"
printf '%-22s %10.1f\n' "Windows build, Wine" "$W"
awk -v l="$L" -v w="$W" 'BEGIN { printf "Wine / Linux: %.2f\n", w / l }'
