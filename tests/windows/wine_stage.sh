#!/usr/bin/env bash
# The Windows package (out/windows/vorlant-win64, written by scripts/windows) under
# Xvfb and Wine, in one fresh Wine prefix, against the Linux build in build/:
#
#   probe      SDL 1.2's start-up code and WGL on this Wine: stdout.txt/stderr.txt, a red pixel
#   demo       the example recorded under Wine (120 frames over 40 s) against the same
#              recording on Linux: every frame within the reference tolerance, audio.wav identical
#   fatal      a missing font: exit 1, stderr.txt holds "Error:", the debugger channel
#              "VORLANT ERROR: ", the "Engine Error" box appears and is closed
#   warning    debug mode: "Engine Warning: " on the debugger channel
#   trace      slave mode: "Engine Kernel Trace: " on the debugger channel
#   remote     Linux vorlant-remote drives the Windows engine over 127.0.0.1
#   tools      vorlant-new, vorlant-pack --windows, the studio's page
#   release    the packed release plays from its own folder with no arguments
#   corpus     the fuzz corpus files load or are refused as on Linux (a table), and
#              the archive corpus reads alike through zziplib and libzip
#
#   tests/windows/wine_stage.sh [BUILD_DIR]     (default build; needs test_windows built there)
#   tests/windows/wine_stage.sh --probe-only    the probe alone (SDL built by scripts/windows-deps --only),
#                                               when the engine's libraries cannot all be had
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
PROBE_ONLY=0
if [ "${1:-}" = "--probe-only" ]; then PROBE_ONLY=1; shift; fi
LINUX=$(cd "${1:-build}" && pwd)
PKG_SRC=$ROOT/out/windows/vorlant-win64
WINE=${VORLANT_WINE:-/usr/lib/wine/wine64}
WINESERVER=${VORLANT_WINESERVER:-/usr/lib/wine/wineserver}
HOST=x86_64-w64-mingw32
WORK=$(mktemp -d /tmp/vorlant-wine.XXXXXX)
export WINEPREFIX=$WORK/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export SDL_AUDIODRIVER=dummy
PORT_BASE=$((29000 + RANDOM % 2000))

failures=0
declare -a TABLE
pass() { echo "  ok    $1"; TABLE+=("ok    $1"); }
fail() { echo "  FAIL  $1" >&2; TABLE+=("FAIL  $1"); failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  if [ $failures -eq 0 ] && [ -z "${VORLANT_KEEP_WINE:-}" ]; then rm -rf "$WORK"; else echo "wine stage: kept $WORK" >&2; fi
}
trap cleanup EXIT

if [ $PROBE_ONLY = 1 ]; then
  bash scripts/windows-deps --only libsdl1.2 >/dev/null || exit 1
else
  [ -f "$PKG_SRC/vorlant.exe" ] || { echo "wine stage: no package in $PKG_SRC (run scripts/windows)" >&2; exit 1; }
  [ -x "$LINUX/vorlant" ] || { echo "wine stage: no Linux build in $LINUX" >&2; exit 1; }
fi

# Windows path of a Linux one (Wine maps / to Z:).
winpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); echo "Z:${p//\//\\}"; }

# ---- one X server and one prefix for the whole stage ----
for d in $(seq 90 130); do [ -e /tmp/.X11-unix/X$d ] || [ -e /tmp/.X$d-lock ] || { DISP=$d; break; }; done
Xvfb ":$DISP" -screen 0 1024x768x24 -noreset -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY=:$DISP
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$DISP ] && break; sleep 0.1; done
t=$SECONDS
"$WINE" wineboot --init >/dev/null 2>&1
"$WINESERVER" -w
echo "wine stage: prefix ready in $((SECONDS - t)) s ($WINEPREFIX, display :$DISP)"

PKG=$WORK/pkg
[ $PROBE_ONLY = 1 ] || cp -r "$PKG_SRC" "$PKG"

# Closes a Wine message box: focus it (there is no window manager to do that)
# and press Return through XTEST, as a user would; sent events alone may be
# ignored by a box that never had the focus.
close_box() {
  xdotool windowfocus --sync "$1" >/dev/null 2>&1 || true
  xdotool key Return >/dev/null 2>&1 || true
  sleep 1
  xdotool search --name "$2" >/dev/null 2>&1 && xdotool key --window "$1" Return >/dev/null 2>&1
  return 0
}

# Runs a Windows program with a time limit; Wine's own stderr (the debugger
# channel with WINEDEBUG=+debugstr) goes to $2.
wrun() { local limit=$1 log=$2; shift 2; timeout -k 5 "$limit" "$WINE" "$@" 2>"$log"; }

# ---- probe ----
echo "== probe: SDL 1.2 start-up code and WGL"
PROBE=$WORK/probe
mkdir -p "$PROBE"
DEPS=$(bash scripts/windows-deps --print)
if $HOST-gcc-posix -O2 -o "$PROBE/sdl_probe.exe" tests/windows/sdl_probe.c \
     $(PKG_CONFIG_LIBDIR=$DEPS/lib/pkgconfig pkg-config --cflags sdl) -L"$DEPS/lib" -lmingw32 -lSDLmain -lSDL -mwindows \
     -lopengl32 2>"$PROBE/cc.log"; then
  cp "$DEPS/bin/SDL.dll" "$PROBE/"
  (cd "$WORK" && WINEDEBUG=-all,+debugstr wrun 60 "$PROBE/wine.log" "$PROBE/sdl_probe.exe"); rc=$?
  check "probe exits 0 (red pixel read back through WGL), exit $rc" [ $rc -eq 0 ]
  check "probe stdout.txt beside the program: $(grep -o 'GL_RENDERER[^,]*' "$PROBE/stdout.txt" 2>/dev/null)" \
    grep -q 'GL_RENDERER' "$PROBE/stdout.txt"
  check "probe stderr.txt beside the program" grep -q 'standard error' "$PROBE/stderr.txt"
  check "probe OutputDebugStringA seen with WINEDEBUG=+debugstr" grep -q 'probe: debugger channel' "$PROBE/wine.log"
  (cd "$WORK" && wrun 90 /dev/null "$PROBE/sdl_probe.exe" box; echo $? >"$PROBE/box.rc") &
  BOX_JOB=$!
  w=$(timeout 60 xdotool search --sync --name '^Probe Box$' 2>/dev/null | head -1)
  check "probe message box found by its caption" [ -n "$w" ]
  [ -n "$w" ] && close_box "$w" '^Probe Box$'
  wait $BOX_JOB
  check "probe ends once its box is closed (exit $(cat "$PROBE/box.rc" 2>/dev/null))" [ "$(cat "$PROBE/box.rc" 2>/dev/null)" = 0 ]
else
  fail "probe compiles: $(head -3 "$PROBE/cc.log")"
fi

if [ $PROBE_ONLY = 1 ]; then
  echo "wine stage (probe only): $((${#TABLE[@]} - failures)) passed, $failures failed"
  [ $failures -eq 0 ]
  exit
fi

# ---- demo: the same recording on Linux and under Wine ----
echo "== demo: the example recorded on Linux and under Wine"
REC='gl_width 160\ngl_height 100\nrecord 1\ncompress_tga 0\nrecord_fps 3\ndemo_start 0\ndemo_end 40\n'
for side in linux wine; do
  mkdir -p "$WORK/demo-$side/video"
  cp -r examples/demo/data "$WORK/demo-$side/"
  printf "$REC" >"$WORK/demo-$side/data/zz_test.spo"
done
t=$SECONDS
(cd "$WORK" && timeout 300 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$LINUX/vorlant" "$WORK/demo-linux" \
   >"$WORK/demo-linux.log" 2>&1); rc=$?
LINUX_SECONDS=$((SECONDS - t))
check "Linux recording exits 0" [ $rc -eq 0 ]
t=$SECONDS
(cd "$WORK" && wrun 600 "$WORK/demo-wine.log" "$PKG/vorlant.exe" "$(winpath "$WORK/demo-wine")"); rc=$?
WINE_SECONDS=$((SECONDS - t))
check "Wine recording exits 0 (stderr.txt: $(tail -1 "$PKG/stderr.txt" 2>/dev/null))" [ $rc -eq 0 ]
echo "  recording took $LINUX_SECONDS s on Linux, $WINE_SECONDS s under Wine"
VORLANT_LINUX_RECORDING=$WORK/demo-linux VORLANT_WINE_RECORDING=$WORK/demo-wine \
  "$LINUX/test_windows" --gtest_filter='WindowsRecording.*' >"$WORK/compare.log" 2>&1; rc=$?
check "frames within the reference tolerance, audio.wav identical" \
  bash -c "[ $rc -eq 0 ] && ! grep -q SKIPPED '$WORK/compare.log'"
[ $rc -eq 0 ] || tail -20 "$WORK/compare.log" >&2

# ---- fatal error: no font ----
echo "== fatal error: a missing font"
F=$WORK/fatal
mkdir -p "$F"; cp -r examples/demo/data "$F/"; rm -f "$F/data/fonts/font.tga"
rm -f "$PKG/stdout.txt" "$PKG/stderr.txt"
(cd "$WORK" && WINEDEBUG=-all,+debugstr timeout -k 5 120 "$WINE" "$PKG/vorlant.exe" "$(winpath "$F")" \
   2>"$F/wine.log"; echo $? >"$F/rc") &
FATAL_JOB=$!
box=$(timeout 90 xdotool search --sync --name '^Engine Error$' 2>/dev/null | head -1)
if [ -n "$box" ]; then
  pass "message box \"Engine Error\" appears"
  close_box "$box" '^Engine Error$'
else
  fail "message box \"Engine Error\" appears"
fi
wait $FATAL_JOB
rc=$(cat "$F/rc" 2>/dev/null || echo none)
check "fatal error exits 1 (got $rc)" [ "$rc" = 1 ]
check "stderr.txt beside the program holds the Error: line" grep -q '^Error: ' "$PKG/stderr.txt"
check "debugger channel shows VORLANT ERROR: and the text" grep -q 'VORLANT ERROR: .*font' "$F/wine.log"

# ---- warning (debug mode) and trace (slave mode) ----
echo "== debugger channel: warning and trace"
W=$WORK/warn
mkdir -p "$W"; cp -r examples/demo/data "$W/"
printf 'debug 1\ngl_width 160\ngl_height 100\nsound 0\nrecord_fps notanumber\n' >"$W/data/zz_test.spo"
(cd "$WORK" && WINEDEBUG=-all,+debugstr wrun 120 "$W/wine.log" "$PKG/vorlant.exe" "$(winpath "$W")" --frames 3)
check "debug mode: \"Engine Warning: \" on the debugger channel" grep -q 'Engine Warning: ' "$W/wine.log"

S=$WORK/slave
mkdir -p "$S"; cp -r examples/demo/data "$S/"
SPORT=$((PORT_BASE + 1))
printf 'slave 1\nslave_bind 127.0.0.1\ngl_width 160\ngl_height 100\nsound 0\n' >"$S/data/zz_test.spo"
(cd "$WORK" && WINEDEBUG=-all,+debugstr timeout -k 5 300 "$WINE" "$PKG/vorlant.exe" "$(winpath "$S")" \
   --slave-port "$SPORT" 2>"$S/wine.log") &
SLAVE_JOB=$!
R="$LINUX/vorlant-remote --port $SPORT"
up=0
for _ in $(seq 120); do $R command ping >/dev/null 2>&1 && { up=1; break; }; sleep 1; done
check "slave mode: \"Engine Kernel Trace: \" on the debugger channel" grep -q 'Engine Kernel Trace: ' "$S/wine.log"

# ---- remote: the Linux tool drives the Windows engine ----
echo "== remote: Linux vorlant-remote against the Windows engine"
check "ping answered OK" [ $up = 1 ]
printf '[efxInverse]\nid inv\nstart 0\nend 100\nlayer 90\n' >"$S/inv.spo"
printf '[efxInverse]\nid inv\nstart 0\nend 50\nlayer 91\n' >"$S/inv2.spo"
check "section new" $R section new "$S/inv.spo"
check "section update" $R section update inv "$S/inv2.spo"
out=$($R command currentTime 12.5 2>&1); rc=$?
check "currentTime 12.5 answered OK with time 12.5" bash -c "[ $rc -eq 0 ] && grep -q 'time: *12.5' <<<'$out'"
printf '[nosuchtype]\nstart 0\n' >"$S/bad.spo"
out=$($R section new "$S/bad.spo" 2>&1); rc=$?
check "a refused text answered NOK" bash -c "[ $rc -eq 1 ] && grep -q 'NOK' <<<'$out'"

# ---- corpus: request files against both engines ----
echo "== corpus: requests against the Windows and the Linux engine"
L=$WORK/slave-linux
mkdir -p "$L"; cp -r "$S/data" "$L/"
LPORT=$((PORT_BASE + 2))
(cd "$WORK" && SDL_AUDIODRIVER=dummy timeout 300 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
   "$LINUX/vorlant" "$L" --slave-port "$LPORT" >"$L/log" 2>&1) &
LINUX_SLAVE_JOB=$!
for _ in $(seq 60); do "$LINUX/vorlant-remote" --port "$LPORT" command ping >/dev/null 2>&1 && break; sleep 1; done
# The reply without fps and time: TAG::STATUS::STATE::DETAIL.
ask() { { cat "$2"; printf '\0'; } | timeout 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1; cat >&3; cat <&3" 2>/dev/null |
        tr -d '\0' | awk -F'::' '{print $1"::"$2"::"$6}'; }
CORPUS=()
# endTime last: an end before the current time ends a playing engine.
unanswered=0
for f in $(ls fuzz/corpus/request/* | grep -v '/endTime$') fuzz/corpus/request/endTime; do
  a=$(ask "$SPORT" "$f"); b=$(ask "$LPORT" "$f")
  [ -n "$b" ] || unanswered=$((unanswered + 1))
  CORPUS+=("request $(basename "$f")|${b%%::*}::$(cut -d: -f3 <<<"$b")|$(cut -d: -f3 <<<"$a")|$([ "$a" = "$b" ] && echo same || echo DIFFERENT)")
done
check "the Linux engine answered every request file ($unanswered unanswered)" [ $unanswered -eq 0 ]
kill $SLAVE_JOB $LINUX_SLAVE_JOB 2>/dev/null
"$WINESERVER" -k >/dev/null 2>&1 || true
wait $SLAVE_JOB $LINUX_SLAVE_JOB 2>/dev/null

echo "== corpus: models, expressions, scripts and splines"
outcome() { # program-and-args... -> "exit N" plus a digest of standard output
  local out rc; out=$("$@" 2>/dev/null | tr -d '\r'); rc=$?
  echo "exit $rc $(printf '%s' "$out" | md5sum | cut -c1-8)"
}
for f in fuzz/corpus/model3ds/* fuzz/corpus/lwo/*; do
  d=$(dirname "$f") n=$(basename "$f")
  a=$(cd "$d" && outcome "$LINUX/vorlant-modelinfo" "$n")
  b=$(cd "$d" && WINEDEBUG=-all outcome "$WINE" "$PKG/vorlant-modelinfo.exe" "$n")
  CORPUS+=("$(basename "$d") $n|$a|$b|$([ "$a" = "$b" ] && echo same || echo DIFFERENT)")
done
for f in fuzz/corpus/expr/*; do
  a=$(outcome "$LINUX/vorlant-expr" - <"$f")
  b=$(WINEDEBUG=-all outcome "$WINE" "$PKG/vorlant-expr.exe" - <"$f")
  CORPUS+=("expr $(basename "$f")|$a|$b|$([ "$a" = "$b" ] && echo same || echo DIFFERENT)")
done
# Scripts and splines: a demo made of the example plus the file, played for two frames.
for f in fuzz/corpus/parse_script/* fuzz/corpus/spline/*; do
  kind=$(basename "$(dirname "$f")")
  for side in linux wine; do
    D=$WORK/corpus-$side; rm -rf "$D"; mkdir -p "$D"; cp -r examples/demo/data "$D/"
    printf 'gl_width 160\ngl_height 100\nsound 0\n' >"$D/data/zz_test.spo"
    if [ "$kind" = parse_script ]; then cp "$f" "$D/data/zz_corpus.spo"
    else cp "$f" "$D/data/corpus.spl"
         printf '[camera]\nstart 0\nend 10\nlayer 1\nstring data/corpus.spl\n' >"$D/data/zz_corpus.spo"; fi
  done
  (cd "$WORK" && timeout 120 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$LINUX/vorlant" "$WORK/corpus-linux" \
     --frames 2 >/dev/null 2>"$WORK/corpus-linux.err"); a=$?
  rm -f "$PKG/stderr.txt"
  (cd "$WORK" && wrun 120 /dev/null "$PKG/vorlant.exe" "$(winpath "$WORK/corpus-wine")" --frames 2 &
   sleep 2; for _ in $(seq 60); do b=$(xdotool search --name '^Engine Error$' 2>/dev/null | head -1)
     [ -n "$b" ] && { close_box "$b" '^Engine Error$'; break; }; kill -0 $! 2>/dev/null || break; sleep 1; done
   wait $!); b=$?
  ea=$(grep -m1 '^Error' "$WORK/corpus-linux.err" | tr -d '\r'); eb=$(grep -m1 '^Error' "$PKG/stderr.txt" 2>/dev/null | tr -d '\r')
  CORPUS+=("$kind $(basename "$f")|exit $a|exit $b|$([ "$a" = "$b" ] && [ "$ea" = "$eb" ] && echo same || echo DIFFERENT)")
done
printf '\n%-28s %-22s %-22s %s\n' "corpus file" "Linux" "Windows (Wine)" ""
different=0
for row in "${CORPUS[@]}"; do
  IFS='|' read -r name a b same <<<"$row"
  printf '%-28s %-22s %-22s %s\n' "$name" "$a" "$b" "$same"
  [ "$same" = same ] || different=$((different + 1))
done
check "every corpus file loads or is refused as on Linux (${#CORPUS[@]} files)" [ $different -eq 0 ]

# Archives: zziplib on Linux, libzip on Windows, over one corpus of good and
# damaged archives (tests/windows/archive_table.cc); two rows part by design.
echo "== corpus: archives (zziplib on Linux, libzip under Wine)"
cp "$ROOT/build-win/archive_table.exe" "$PKG/"
(cd "$WORK" && WINEDEBUG=-all timeout 120 "$WINE" "$PKG/archive_table.exe" >"$WORK/archive-wine.txt" 2>/dev/null)
(cd "$WORK" && "$LINUX/archive_table" >"$WORK/archive-linux.txt")
bash tests/windows/archive_compare.sh "$WORK/archive-linux.txt" "$WORK/archive-wine.txt" >"$WORK/archive-compare.txt"; rc=$?
cat "$WORK/archive-compare.txt"
check "every archive reads, lists, seeks and is refused as on Linux but for the two known rows" [ $rc -eq 0 ]
rm -f "$PKG/archive_table.exe"

# ---- tools and the release ----
echo "== tools: vorlant-new, vorlant-pack --windows, the studio's page"
N=$WORK/newdemo
(cd "$WORK" && WINEDEBUG=-all timeout 120 "$WINE" "$PKG/vorlant-new.exe" "$(winpath "$N")" >"$WORK/new.log" 2>&1); rc=$?
check "vorlant-new.exe writes a demo (exit $rc)" bash -c "[ $rc -eq 0 ] && ls '$N'/data/*.spo >/dev/null"
printf 'demo_name Wine Test\ndemo_end 3\n' >"$N/data/zz_short.spo"
(cd "$WORK" && WINEDEBUG=-all timeout 300 "$WINE" "$PKG/vorlant-pack.exe" --windows "$(winpath "$N")" \
   >"$WORK/pack.log" 2>&1); rc=$?
check "vorlant-pack.exe --windows writes the release zip (exit $rc)" [ -f "$N/Wine_Test-windows.zip" ]
[ -f "$N/Wine_Test-windows.zip" ] || tail -5 "$WORK/pack.log" >&2
REL=$WORK/release
mkdir -p "$REL" && (cd "$REL" && unzip -q "$N/Wine_Test-windows.zip") 2>/dev/null
check "the release holds the player, its DLLs and data.zip" \
  bash -c "[ -f '$REL/Wine_Test/Wine_Test.exe' ] && [ -f '$REL/Wine_Test/data.zip' ] && ls '$REL'/Wine_Test/*.dll >/dev/null"
(cd "$REL/Wine_Test" && WINEDEBUG=-all timeout -k 5 120 "$WINE" ./Wine_Test.exe >/dev/null 2>&1); rc=$?
# (A demo it could not find would end in the "Engine Error" box and the time
# limit; SDL's start-up code removes an empty stdout.txt or stderr.txt at exit.)
check "the release plays from its own folder with no arguments (exit $rc)" \
  bash -c "[ $rc -eq 0 ] && ! grep -q '^Error' '$REL/Wine_Test/stderr.txt' 2>/dev/null"

# The studio's working copy links the entries of data/; Wine 8 makes no folder
# links (no symbolic links, no junctions), so its demo here is scripts only.
HPORT=$((PORT_BASE + 3))
SD=$WORK/studiodemo
mkdir -p "$SD/data" && cp "$N"/data/*.spo "$SD/data/"
(cd "$WORK" && WINEDEBUG=-all timeout -k 5 120 "$WINE" "$PKG/vorlant-studio.exe" --port "$HPORT" \
   --engine-port $((PORT_BASE + 4)) "$(winpath "$SD")" >"$WORK/studio.log" 2>&1) &
STUDIO_JOB=$!
# The page wants the token the studio printed with its address; opening that
# address once leaves a cookie and sends the browser on to the page.
page="" url=""
for _ in $(seq 90); do
  url=$(grep -o "http://127.0.0.1:$HPORT/?token=[0-9A-Za-z]*" "$WORK/studio.log" 2>/dev/null | head -1)
  [ -n "$url" ] && page=$(curl -s -m 5 -L -c "$WORK/cookies" -b "$WORK/cookies" "$url" 2>/dev/null) && [ -n "$page" ] && break
  sleep 1
done
check "the studio's HTTP page from vorlant-studio.exe" grep -qi '<html' <<<"$page"
check "the studio refuses a request without its token" \
  bash -c "[ \"\$(curl -s -o /dev/null -w '%{http_code}' -m 5 http://127.0.0.1:$HPORT/)\" = 403 ]"
"$WINESERVER" -k >/dev/null 2>&1 || true
wait $STUDIO_JOB 2>/dev/null

echo
echo "wine stage: $((${#TABLE[@]} - failures)) passed, $failures failed"
for row in "${TABLE[@]}"; do echo "  $row"; done
[ $failures -eq 0 ]
