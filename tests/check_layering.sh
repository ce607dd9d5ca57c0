#!/usr/bin/env bash
# Folder dependencies point one way: a library file includes headers of its
# own folder and of folders below it in its stack, never of one above it or
# of the other stack. Usage: check_layering.sh SRC_DIR
set -euo pipefail
src=$1
# Each folder with the folders it may include, itself first.
declare -A allowed=(
  [os]="os"
  [core]="core os"
  [block]="block core os"
  [discovery]="discovery block core os"
  [storage]="storage discovery block core os"
  [platform]="platform storage discovery block core os"
  [mtd]="mtd core os"
  [badblock]="badblock mtd core os"
  [nand]="nand badblock mtd core os"
  [system]="system nand badblock mtd core os"
)
status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "layering: folder src/$folder has no place in the layer table" >&2
    status=1
    continue
  fi
  while IFS=: read -r file _ include; do
    target=${include%%/*}
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *) echo "layering: $file includes \"$include\", above or beside src/$folder" >&2; status=1 ;;
    esac
  done < <(grep -HnoE '#include "[a-z_]+/[^"]+"' "$dir"*.h "$dir"*.cpp 2>/dev/null |
           sed -E 's/#include "([^"]+)"/\1/')
done
[ $status -eq 0 ] && echo "layering: every include points down its stack"
exit $status
