#!/bin/bash
# Prepares this machine for the virtual-machine tier: installs the Debian
# packages of packages.txt that are missing, then fetches and unpacks the
# guest kernel and builds its partition parser into the cache under the
# build folder (default build/default), so that the test itself downloads
# nothing.
#   setup-host.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-$here/../../build/default}

mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == "install ok installed" ]] || missing+=("$p")
done
# The kernel is found through the package lists, so they must be there.
if ((${#missing[@]})) || ! apt-cache show linux-image-amd64 >/dev/null 2>&1; then
  apt-get update -q
fi
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
"$here/prepare_kernel.sh" "$build_dir/vm"
