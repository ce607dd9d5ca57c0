#!/usr/bin/env bash
# The library on a simulated board, as an application developer uses it:
# installs the build tree, builds C clients against the installed headers
# and libkqhal.so, runs c_client on the production library and then,
# unmodified, on a simulated board (LD_LIBRARY_PATH=<the board library's
# folder> KQHAL_BOARD=DIR), runs board_client there, and reads what it wrote
# back through `kqhal --board DIR`. Also checks that the two libraries share
# SONAME and exports and that the production one holds nothing of the
# simulator.
# usage: check_board_library.sh BUILD_DIR KQHAL C_COMPILER C_FLAGS NM READELF C_CLIENT BOARD_CLIENT
set -euo pipefail
build=$1 kqhal=$2 cc=$3 cflags=$4 nm=$5 readelf=$6 c_client=$7 board_client=$8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
prod=$(find "$work/prefix" -name 'libkqhal.so.2' -not -path '*/kqhal-board/*' -print -quit)
board=$(find "$work/prefix" -path '*/kqhal-board/libkqhal.so.2' -print -quit)
[ -n "$prod" ] || fail "no production libkqhal.so.2 installed"
[ -n "$board" ] || fail "no libkqhal.so.2 installed under kqhal-board/"
libdir=${prod%/*} boardlib=${board%/*} include=$work/prefix/include

echo "== the production library knows nothing of simulated boards"
for variable in KQHAL_BOARD KQHAL_TRACE; do
  ! grep -qa "$variable" "$(readlink -f "$prod")" || fail "the production library holds the text $variable"
done
# Outputs are taken whole before they are searched: with pipefail, a grep -q
# that stops reading early would fail the pipeline through its writer's
# SIGPIPE, whichever way the search went.
symbols=$("$nm" -C "$(readlink -f "$prod")" 2>/dev/null)
if grep -q 'kqhal::sim::' <<<"$symbols"; then
  fail "the production library holds simulator symbols"
fi
soname() { "$readelf" -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
[ "$(soname "$prod")" = "$(soname "$board")" ] || fail "SONAMEs differ: $(soname "$prod") and $(soname "$board")"
exports() { "$nm" -D --defined-only "$1" | awk '{print $NF}' | sort; }
diff <(exports "$prod") <(exports "$board") || fail "the two libraries export different names"

echo "== C clients built against the installed library"
# shellcheck disable=SC2086 # the flags are a list of words
"$cc" $cflags -std=c99 -pedantic -Wall -Werror -I"$include" -o "$work/c_client" "$c_client" -L"$libdir" -lkqhal
# shellcheck disable=SC2086
"$cc" $cflags -std=c99 -pedantic -Wall -Werror -I"$include" -o "$work/board_client" "$board_client" -L"$libdir" -lkqhal

echo "== c_client on the production library"
LD_LIBRARY_PATH=$libdir "$work/c_client"

echo "== c_client and board_client on a simulated board"
dir=$work/board
"$kqhal" sim init "$dir" >/dev/null
LD_LIBRARY_PATH=$boardlib KQHAL_BOARD=$dir "$work/c_client"
LD_LIBRARY_PATH=$boardlib KQHAL_BOARD=$dir KQHAL_TRACE=$work/trace.txt "$work/board_client" /dev/sdb >"$work/client.out"
grep -q '^pwrite([0-9]* /dev/sdb, 4096, [0-9]*) = 4096$' "$work/trace.txt" || fail "KQHAL_TRACE did not record the sector write"
grep -q '^open("/dev/mtd3", ' "$work/trace.txt" || fail "KQHAL_TRACE did not record the sys.info partition's open"
# It ran on the board library, not the production one.
loaded=$(LD_LIBRARY_PATH=$boardlib ldd "$work/board_client")
grep -qF "$boardlib/libkqhal.so.2" <<<"$loaded" || fail "board_client did not load the board library"

echo "== its writes, seen through kqhal --board"
"$kqhal" --board "$dir" disk read --node /dev/sdb --sector 7 --count 8 -o "$work/sectors.bin" >/dev/null
LC_ALL=C awk 'BEGIN { for (i = 0; i < 4096; ++i) printf "%c", (i * 7 + 3) % 256 }' >"$work/expected.bin"
cmp "$work/expected.bin" "$work/sectors.bin" || fail "the sectors board_client wrote did not come back"
"$kqhal" --board "$dir" sysinfo show >"$work/sysinfo.txt"
grep -q '^emergency: flag 5, descriptor "/mnt/usb/update.desc"$' "$work/sysinfo.txt" ||
  { cat "$work/sysinfo.txt"; fail "sys.info does not hold what board_client stored"; }
echo "the board library runs unmodified clients, and their writes persist"
