#!/usr/bin/env bash
# Prints the ranges of Unicode format characters (general category Cf) from UnicodeData.txt, as
# the table in os/TerminalText.cpp holds them. Debian's unicode-data package ships the file.
# Usage: tools/format-characters.sh [/usr/share/unicode/UnicodeData.txt]
set -euo pipefail
data=${1:-/usr/share/unicode/UnicodeData.txt}
first=-1 last=-1
emit() { ((first < 0)) || printf '    {0x%04X, 0x%04X},\n' "$first" "$last"; }
while IFS=';' read -r code _ category _; do
  [[ $category == Cf ]] || continue
  c=$((16#$code))
  if ((c == last + 1)); then last=$c; else emit; first=$c last=$c; fi
done <"$data"
emit
