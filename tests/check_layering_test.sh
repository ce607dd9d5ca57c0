#!/usr/bin/env bash
# The layering check catches an include that points the wrong way: each
# row plants one include into a copy of the sources and expects the check
# to fail naming that file; the copy without a plant passes.
# Usage: check_layering_test.sh ROOT
set -euo pipefail
root=$1
check=$(dirname "$0")/check_layering.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$root/src" "$root/sim" "$root/tools" "$work/tree/"
}

fresh_copy
if ! bash "$check" "$work/tree" >/dev/null 2>"$work/err"; then
  echo "FAIL: the unchanged sources are refused:"; cat "$work/err"; status=1
fi

# file|include planted|why it must be refused
rows=(
  "sim/storage/block_disk.cpp|sim/nand/nand_chip.h|storage knows nothing of NAND"
  "sim/nand/nand_mtd.cpp|sim/storage/scsi.h|NAND knows nothing of storage"
  "sim/kernel/board.cpp|sim/board/board_store.h|the board's store sits above the kernel"
  "sim/media/medium.cpp|sim/kernel/device.h|the media lie below the kernel"
  "sim/storage/scsi.cpp|mtd/raw_io.h|the board reaches only the kernel boundary of the library"
  "tools/nand/nand_map.cpp|system/crc32.h|the tool reaches the library only through include/"
  "tools/cli/table.cpp|tools/nand/nand_partition.h|the command line lies below the commands"
  "tools/nand/nand_map.cpp|tools/records/sysinfo_record.h|the records use the NAND folder, not the other way"
  "src/mtd/erase.cpp|nand/nand_handle.h|the MTD layer lies below the NAND handles"
)
for row in "${rows[@]}"; do
  IFS='|' read -r file include why <<<"$row"
  fresh_copy
  [ -f "$work/tree/$file" ] || { echo "FAIL: $file is gone: update this row"; status=1; continue; }
  printf '#include "%s"\n' "$include" >>"$work/tree/$file"
  if bash "$check" "$work/tree" >/dev/null 2>"$work/err"; then
    echo "FAIL: \"$include\" in $file passed ($why)"; status=1
  elif ! grep -q "$file includes \"$include\"" "$work/err"; then
    echo "FAIL: \"$include\" in $file refused without naming it:"; cat "$work/err"; status=1
  else
    echo "ok: \"$include\" in $file refused ($why)"
  fi
done
exit $status
