#!/usr/bin/env bash
# Puts two archive tables side by side (the output of archive_table, see
# tests/windows/archive_table.cc): one row per corpus archive, "same" when both
# builds read, list, seek and refuse it alike, "DIFFERENT" otherwise, and the
# two libraries' reasons for the refusals. Between zziplib and libzip two rows
# differ by design ("known"; tests/kernel/archive_corpus_test.cpp says why).
# Exit 0 when every other row is the same.
#
#   tests/windows/archive_compare.sh A.txt B.txt
#   tests/windows/archive_compare.sh build/archive_table build-libzip/archive_table
#   (a program is run; "wine64 X.exe" quoted as one argument runs under Wine)
set -uo pipefail
table() {   # file or command -> the table without carriage returns
  if [ -r "$1" ] && [ ! -x "$1" ]; then tr -d '\r' <"$1"; else $1 | tr -d '\r'; fi
}
A=$(table "$1") || exit 2
B=$(table "$2") || exit 2
differ=0
# Where zziplib and libzip part: zziplib reads an encrypted member's bytes as
# they are (libzip refuses it), and libzip does not check a local header's signature.
KNOWN="|encrypted member|local header signature broken|"
libraries_differ() { [ "$(head -1 <<<"$A" | cut -d' ' -f5)" != "$(head -1 <<<"$B" | cut -d' ' -f5)" ]; }
echo "left:  $(head -1 <<<"$A" | sed 's/^# //')"
echo "right: $(head -1 <<<"$B" | sed 's/^# //')"
printf '%-44s %-9s %s\n' "archive" "outcome" "reasons (left / right)"
# Rows are matched by the archive's name: "name | outcome | reasons".
declare -A OUT_B REASON_B
while IFS= read -r b; do
  [[ $b == '#'* || -z $b ]] && continue
  n=${b%% | *}; rest=${b#* | }
  OUT_B[$n]=${rest%% | *}; REASON_B[$n]=${rest#* | }
  [ "${REASON_B[$n]}" = "$rest" ] && REASON_B[$n]=""
done <<<"$B"
declare -A seen
while IFS= read -r a; do
  [[ $a == '#'* || -z $a ]] && continue
  name=${a%% | *}; rest=${a#* | }
  la=${rest%% | *}; ra=${rest#* | }; [ "$ra" = "$rest" ] && ra=""
  seen[$name]=1
  if [ -z "${OUT_B[$name]+x}" ]; then
    printf '%-44s %-9s %s\n' "$name" DIFFERENT "(no row on the right)"; differ=$((differ + 1)); continue
  fi
  lb=${OUT_B[$name]}; rb=${REASON_B[$name]}
  if [ "$la" = "$lb" ]; then
    verdict=same
  elif libraries_differ && [[ $KNOWN == *"|$name|"* ]]; then
    verdict=known
  else
    verdict=DIFFERENT; differ=$((differ + 1))
  fi
  reasons=""
  [ -n "$ra$rb" ] && reasons="${ra:--} / ${rb:--}"
  printf '%-44s %-9s %s\n' "$name" "$verdict" "$reasons"
  if [ $verdict != same ]; then
    echo "    left:  $la"
    echo "    right: $lb"
  fi
done <<<"$A"
for name in "${!OUT_B[@]}"; do
  [ -n "${seen[$name]:-}" ] || { printf '%-44s %-9s %s\n' "$name" DIFFERENT "(no row on the left)"; differ=$((differ + 1)); }
done
echo "$differ archive(s) differ"
[ $differ -eq 0 ]
