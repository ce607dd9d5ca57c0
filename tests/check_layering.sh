#!/usr/bin/env bash
# Folder dependencies point one way, in the library, the simulated board and
# the tool. Usage: check_layering.sh ROOT (the repository's top folder).
#
# src/: a file includes headers of its own folder and of folders below it
#   in its stack, never of one above it or of the other stack.
# sim/: the media lie below the kernel the devices plug into; the storage,
#   NAND and platform devices sit on that kernel and know nothing of each
#   other; the boards are built of them; the simulated-board library is on
#   top. Of the library, the board reaches only its kernel boundary (os/).
# tools/: the command line and its session (cli/) lie below every command
#   folder; the record commands use the NAND folder's partitions and
#   formats; the unit report reads through the builders of the disk, NAND,
#   record, capture and platform folders, none of which knows it; kqhal.cpp
#   and the command list are on top, and every folder may name the command
#   list. The tool reaches the library only through include/ (headers named
#   without a folder) and the simulated board through its headers.
#
# An include's place is its folder: "mtd/raw_io.h" is src/mtd,
# "sim/nand/nand_chip.h" sim/nand, "tools/commands.h" tools/top.
set -euo pipefail
root=$1

# Each folder with the places it may include, itself first (globs allowed).
declare -A allowed=(
  [src/os]="src/os"
  [src/core]="src/core src/os"
  [src/block]="src/block src/core src/os"
  [src/discovery]="src/discovery src/block src/core src/os"
  [src/storage]="src/storage src/discovery src/block src/core src/os"
  [src/platform]="src/platform src/storage src/discovery src/block src/core src/os"
  [src/mtd]="src/mtd src/core src/os"
  [src/badblock]="src/badblock src/mtd src/core src/os"
  [src/nand]="src/nand src/badblock src/mtd src/core src/os"
  [src/system]="src/system src/nand src/badblock src/mtd src/core src/os"
  [sim/media]="sim/media"
  [sim/kernel]="sim/kernel src/os"
  [sim/storage]="sim/storage sim/kernel sim/media src/os"
  [sim/nand]="sim/nand sim/kernel sim/media src/os"
  [sim/platform]="sim/platform sim/kernel sim/media src/os"
  [sim/board]="sim/board sim/storage sim/nand sim/platform sim/kernel sim/media src/os"
  [sim/library]="sim/library sim/board sim/storage sim/nand sim/platform sim/kernel sim/media src/os"
  [tools/cli]="tools/cli tools/top sim/*"
  [tools/disk]="tools/disk tools/cli tools/top sim/*"
  [tools/nand]="tools/nand tools/cli tools/top sim/*"
  [tools/records]="tools/records tools/nand tools/cli tools/top sim/*"
  [tools/capture]="tools/capture tools/cli tools/top sim/*"
  [tools/platform]="tools/platform tools/cli tools/top sim/*"
  [tools/demo]="tools/demo tools/cli tools/top sim/*"
  [tools/report]="tools/report tools/disk tools/nand tools/records tools/capture tools/platform tools/cli tools/top sim/*"
  [tools/top]="tools/* sim/*"
)

# The place of an include text.
place_of() {
  local include=$1 first rest
  first=${include%%/*}
  rest=${include#*/}
  case "$first" in
    sim|tools)
      case "$rest" in */*) echo "$first/${rest%%/*}" ;; *) echo "$first/top" ;; esac ;;
    *) echo "src/$first" ;;
  esac
}

status=0
for tree in src sim tools; do
  for dir in "$root/$tree"/ "$root/$tree"/*/; do
    [ -d "$dir" ] || continue
    if [ "$dir" = "$root/$tree/" ]; then
      [ "$tree" = tools ] || continue  # src/ and sim/ hold only folders
      folder=tools/top
    else
      folder=$tree/$(basename "$dir")
    fi
    if [ -z "${allowed[$folder]+set}" ]; then
      echo "layering: folder $folder has no place in the layer table" >&2
      status=1
      continue
    fi
    while IFS=: read -r file _ include; do
      target=$(place_of "$include")
      ok=0
      read -ra patterns <<<"${allowed[$folder]}"  # split without expanding the globs
      for pattern in "${patterns[@]}"; do
        # shellcheck disable=SC2053  # the pattern is a glob on purpose
        if [[ $target == $pattern ]]; then ok=1; break; fi
      done
      if [ $ok -eq 0 ]; then
        echo "layering: ${file#"$root"/} includes \"$include\" ($target), outside what $folder may reach" >&2
        status=1
      fi
    done < <(grep -HnoE '#include "[a-z_]+/[^"]+"' "$dir"*.h "$dir"*.cpp 2>/dev/null |
             sed -E 's/#include "([^"]+)"/\1/')
  done
done
[ $status -eq 0 ] && echo "layering: every include points down its stack"
exit $status
