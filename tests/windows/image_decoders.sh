#!/usr/bin/env bash
# The Windows image library (SDL_image.dll: SDL2_image 2.6.3's loaders over SDL 1.2,
# cmake/sdl2image-on-sdl12) against Debian's SDL_image 1.2, decoder by decoder.
#
#   tests/windows/image_decoders.sh [--native] [DIR...]
#
# Every image file of the repository (and of each DIR given) is decoded by
# image_dump.c as the engine decodes it (IMG_LoadTyped_RW, the extension as the
# type), also cut to half its size, cut to 40 bytes, and under a wrong extension
# (".tga" for the others, ".jpg" for TGA files). The reference is image_dump
# built on Linux against Debian's SDL_image 1.2. It is compared with:
#   (default)  image_dump.exe against SDL_image.dll of scripts/windows-deps --print,
#              under Wine (WINEPREFIX is used when set, else a fresh one is made)
#   --native   the same library built here against Linux's SDL 1.2, libjpeg and
#              libpng, from the libsdl2-image source in scripts/windows-deps' sources
# Each line (success or failure, error text, size, depth, pitch, flags, colour key,
# masks, palette, pixel hash) must be identical, except for the known differences
# listed under "comparison" (SDL2_image hands BMP files to SDL 1.2's own reader,
# which keeps only the colours the file lists and words some errors differently
# from SDL_image 1.2's copy of that reader; a TGA cut inside its colour map).
# Prints one summary line; exit 1 on any other difference.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
MODE=windows
if [ "${1:-}" = "--native" ]; then MODE=native; shift; fi
HOST=x86_64-w64-mingw32
WINE=${VORLANT_WINE:-/usr/lib/wine/wine64}
WORK=$(mktemp -d /tmp/vorlant-images.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
die() { echo "image decoders: $*" >&2; exit 2; }

# ---- the cases ----
mkdir -p "$WORK/cases"
{
  git ls-files 2>/dev/null | sed "s#^#$ROOT/#"
  for d in "$@"; do find "$d" -type f; done
} | grep -iE '\.(jpe?g|tga|pcx|bmp|png|gif|ico|cur)$' | sort -u >"$WORK/files"
n=0
while read -r f; do
  n=$((n + 1))
  name=$(printf '%03d_%s' $n "$(basename "$f")")
  size=$(stat -c %s "$f")
  cp "$f" "$WORK/cases/$name"
  head -c $((size / 2)) "$f" >"$WORK/cases/half_$name"
  head -c 40 "$f" >"$WORK/cases/cut40_$name"
  case "${name,,}" in
    *.tga) cp "$f" "$WORK/cases/renamed_$name.jpg" ;;
    *) cp "$f" "$WORK/cases/renamed_$name.tga" ;;
  esac
done <"$WORK/files"
[ $n -gt 0 ] || die "no image files found"
(cd "$WORK/cases" && ls) >"$WORK/names"

# ---- the reference: Debian's SDL_image 1.2 ----
gcc -O2 -o "$WORK/dump_ref" tests/windows/image_dump.c $(pkg-config --cflags --libs SDL_image sdl) 2>"$WORK/cc.log" ||
  { cat "$WORK/cc.log" >&2; die "cannot build image_dump against SDL_image 1.2"; }
(cd "$WORK/cases" && xargs -a "$WORK/names" -d '\n' "$WORK/dump_ref") >"$WORK/ref.txt" 2>/dev/null

# ---- the library under test ----
if [ $MODE = native ]; then
  SOURCES=${VORLANT_CACHE:-$HOME/.cache/vorlant}/windows/sources
  dsc=$(ls "$SOURCES"/libsdl2-image_*.dsc 2>/dev/null | sort -V | tail -1)
  if [ -z "$dsc" ]; then
    mkdir -p "$SOURCES"
    (cd "$SOURCES" && apt-get source --download-only -qq libsdl2-image >/dev/null 2>&1)
    dsc=$(ls "$SOURCES"/libsdl2-image_*.dsc 2>/dev/null | sort -V | tail -1)
  fi
  [ -n "$dsc" ] || die "no libsdl2-image source (run scripts/windows-deps --only libsdl2-image)"
  dpkg-source -q -x "$dsc" "$WORK/src" >"$WORK/unpack.log" 2>&1 || { cat "$WORK/unpack.log" >&2; die "cannot unpack $dsc"; }
  (cmake -S cmake/sdl2image-on-sdl12 -B "$WORK/lib" -DSDL2IMAGE_SOURCE="$WORK/src" -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_INSTALL_PREFIX="$WORK/inst" && cmake --build "$WORK/lib" -j2 && cmake --install "$WORK/lib") \
    >"$WORK/lib.log" 2>&1 || { tail -30 "$WORK/lib.log" >&2; die "cannot build the library natively"; }
  export PKG_CONFIG_PATH=$WORK/inst/lib/pkgconfig
  gcc -O2 -o "$WORK/dump_new" tests/windows/image_dump.c $(pkg-config --cflags --libs SDL_image sdl) 2>"$WORK/cc.log" ||
    { cat "$WORK/cc.log" >&2; die "cannot build image_dump against the native library"; }
  (cd "$WORK/cases" && xargs -a "$WORK/names" -d '\n' "$WORK/dump_new") >"$WORK/new.txt" 2>/dev/null
else
  DEPS=$(bash scripts/windows-deps --print)
  [ -f "$DEPS/bin/SDL_image.dll" ] || die "no SDL_image.dll in $DEPS (run scripts/windows-deps --only libsdl2-image)"
  $HOST-gcc-posix -O2 -static-libgcc -o "$WORK/image_dump.exe" tests/windows/image_dump.c \
    $(PKG_CONFIG_LIBDIR=$DEPS/lib/pkgconfig pkg-config --cflags --libs SDL_image) 2>"$WORK/cc.log" ||
    { cat "$WORK/cc.log" >&2; die "cannot cross-build image_dump"; }
  cp "$DEPS"/bin/{SDL.dll,SDL_image.dll,libjpeg-62.dll} /usr/$HOST/lib/zlib1.dll "$WORK/"
  if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX=$WORK/prefix WINEARCH=win64
    "$WINE" wineboot --init >/dev/null 2>&1
  fi
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  (cd "$WORK/cases" && timeout 600 "$WINE" "$WORK/image_dump.exe" - <"$WORK/names") 2>/dev/null | tr -d '\r' >"$WORK/new.txt"
fi

# ---- comparison ----
# Known differences, by the case name and the two lines:
#   *.bmp            only the palette, or only the error text, differs (SDL 1.2's BMP reader)
#   *.png, greyscale only the channel masks of the 8-bit paletted surface differ:
#                    SDL_image 1.2 gives it RGB masks, SDL2_image none
#   cut short *.tga  only the palette differs: the TGA loader reads the colour map
#                    into a fresh buffer without checking the read, so a file that
#                    ends inside its colour map gets whatever that memory held
known() { # case name, reference line, new line
  local strip
  case "${1,,}" in
    *.bmp) strip='s/ palette [0-9]*:[0-9a-f]*//; s/ error: .*/ error/' ;;
    *.png) [[ $2 == *" palette 256:"* ]] || return 1; strip='s/ masks [0-9a-f ]* palette/ palette/' ;;
    cut40_*.tga | half_*.tga) strip='s/ palette [0-9]*:[0-9a-f]*//' ;;
    *) return 1 ;;
  esac
  [ "$(sed "$strip" <<<"$2")" = "$(sed "$strip" <<<"$3")" ]
}
same=0 known=0 unexpected=0
while IFS= read -r name; do
  r=$(awk -v n="$name" '$1 == n {print; exit}' "$WORK/ref.txt")
  w=$(awk -v n="$name" '$1 == n {print; exit}' "$WORK/new.txt")
  if [ -n "$r" ] && [ "$r" = "$w" ]; then
    same=$((same + 1))
  elif [ -n "$r" ] && [ -n "$w" ] && known "$name" "$r" "$w"; then
    known=$((known + 1))
    echo "  known  $name: ${w#"$name "} (SDL_image 1.2: ${r#"$name "})" >&2
  else
    unexpected=$((unexpected + 1))
    echo "  DIFF   $name" >&2
    echo "         SDL_image 1.2: ${r#"$name "}" >&2
    echo "         $MODE: ${w#"$name "}" >&2
  fi
done <"$WORK/names"
total=$(wc -l <"$WORK/names")
echo "image decoders ($MODE): $total cases from $n files: $same identical to SDL_image 1.2, $known known differences, $unexpected unexpected"
[ $unexpected -eq 0 ]
