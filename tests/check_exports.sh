#!/usr/bin/env bash
# Compares the dynamic symbols the library defines with the export lists.
set -u
nm=$1
lib=$2
shift 2
expected=$(cat "$@" | sed 's/#.*//' | tr -d ' \t' | grep -v '^$' | sort -u)
actual=$("$nm" -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v '^KQHAL_' | sort -u)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from the export lists (< listed only, > exported only):"
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]'
  exit 1
fi
echo "$(echo "$actual" | wc -l) names exported, as listed"
