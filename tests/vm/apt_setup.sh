# shellcheck shell=bash
# The tier's private APT setup, sourced by the scripts that download a
# suite's packages (prepare_kernel.sh, prepare_mtd_utils.sh) with `cache`
# (the series' folder under the build) and kernels.sh's `vm_suite` and
# `vm_apt_sources` set: its own sources, architecture, lists, status file
# and cache under CACHE/apt-ARCH, so the machine's sources, architectures
# and packages stay as they are.

# The private APT setup of the suite for architecture $1: prints its
# configuration file (APT_CONFIG). Its lists are refreshed when missing or
# when the machine's were refreshed since.
apt_for() {
  local a=$1 dir=$cache/apt-$1
  mkdir -p "$dir/lists/partial" "$dir/archives/partial"
  touch "$dir/status"
  echo "$vm_apt_sources" >"$dir/sources.list"
  cat >"$dir/apt.conf" <<CONF
APT::Architecture "$a";
APT::Architectures { "$a"; };
Dir::State "$dir";
Dir::State::Lists "$dir/lists";
Dir::State::status "$dir/status";
Dir::Cache "$dir";
Dir::Cache::archives "$dir/archives";
Dir::Etc::sourcelist "$dir/sources.list";
Dir::Etc::sourceparts "-";
CONF
  # A source that fails (an archive that does not serve the architecture)
  # leaves the others' lists: the packages are taken from what came.
  if [[ ! -e $dir/updated || /var/lib/apt/lists -nt $dir/updated ]]; then
    APT_CONFIG=$dir/apt.conf apt-get -q update >"$dir/update.log" 2>&1 ||
      echo "vm: apt-get update of $vm_suite for $a: $(grep -m1 '^E:' "$dir/update.log")" >&2
    touch "$dir/updated"
  fi
  echo "$dir/apt.conf"
}

# Runs an apt-get download command without the warning that root
# downloads unsandboxed; its output goes to standard error.
download() {
  "$@" 2>&1 | { grep -v '^W: Download is performed unsandboxed' || true; } >&2
}
