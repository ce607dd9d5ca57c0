#!/usr/bin/env bash
# Installs kqhal from a build tree into a temporary directory, moves the
# installed tree elsewhere (nothing in it may depend on where it was
# installed), then builds a C client against it twice, through pkg-config
# and through find_package(kqhal), and runs both builds of the client.
# usage: check_install.sh BUILD_DIR CLIENT_SOURCE CLIENT_PROJECT GENERATOR
#                         C_COMPILER C_FLAGS TOOLCHAIN_FILE [EMULATOR...]
# C_FLAGS and TOOLCHAIN_FILE may be empty; EMULATOR runs target programs of
# a cross build.
set -euo pipefail
build=$1 client=$2 project=$3 generator=$4 cc=$5 cflags=$6 toolchain=$7
shift 7
emulator=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/installed" >"$work/install.log" ||
  { cat "$work/install.log"; exit 1; }
mv "$work/installed" "$work/moved"
prefix=$work/moved
pc=$(find "$prefix" -name kqhal.pc)
[ -n "$pc" ] || { echo "no kqhal.pc under the installed tree"; exit 1; }

echo "== pkg-config"
# Only the installed tree's own .pc files are searched.
export PKG_CONFIG_LIBDIR=${pc%/*} PKG_CONFIG_PATH=
# Prints the .pc variable, which must name a directory holding FILE inside
# the moved tree.
inside_tree() {
  local dir
  dir=$(pkg-config --variable="$1" kqhal)
  case "$(realpath -e "$dir/$2" 2>/dev/null)" in
    "$(realpath "$prefix")"/*) echo "$dir" ;;
    *) echo "kqhal.pc's $1 ($dir) holds no $2 inside the moved tree $prefix" >&2; return 1 ;;
  esac
}
libdir=$(inside_tree libdir libkqhal.so)
inside_tree includedir kqhal.h >/dev/null
# shellcheck disable=SC2046,SC2086 # the flags are lists of words
"$cc" $cflags -std=c99 -pedantic -Wall -Werror -o "$work/client_pc" "$client" $(pkg-config --cflags --libs kqhal)
LD_LIBRARY_PATH=$libdir "${emulator[@]}" "$work/client_pc"

echo "== find_package(kqhal)"
cmake_args=(-S "$project" -B "$work/client_build" -G "$generator" -DCMAKE_C_COMPILER="$cc"
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_PREFIX_PATH="$prefix" -DKQHAL_EXPECTED_PREFIX="$prefix"
  -DKQHAL_CLIENT_SOURCE="$client")
[ -z "$toolchain" ] || cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake "${cmake_args[@]}" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/client_build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
LD_LIBRARY_PATH=$libdir "${emulator[@]}" "$work/client_build/client"
echo "the installed tree builds and runs its client both ways"
