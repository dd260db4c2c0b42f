#!/usr/bin/env bash
# Installs what building and testing tavrel needs on a Debian 12 machine,
# skipping whatever is already there. Safe to run again.
#
#   scripts/setup.sh            everything (Linux build, Windows build, test peers)
#   scripts/setup.sh --linux    only what the Linux build and its tests need
#   scripts/setup.sh --packages everything but the Windows libraries, which
#                               scripts/win-deps.sh then builds (scripts/test.sh
#                               builds them beside the Linux stages)
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scope=${1:-all}

linux_packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libyaml-cpp-dev nlohmann-json3-dev libpugixml-dev libssl-dev
  unixodbc unixodbc-dev tdsodbc freetds-bin libgtest-dev libgmock-dev googletest
  python3 python3-pytest python3-pytest-xdist openssl curl time strace
  apache2 apache2-utils rclone awscli
  clang-19 libclang-rt-19-dev clang-format-19
)
# binutils-mingw-w64-x86-64: windres and windmc, which compile the exe's resources and message table.
windows_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine wine64 dpkg-dev tmux)
# The RGW test peer (Ceph's S3 gateway on a one-node cluster), installed
# without recommends: those would bring Ceph's manager and its Python modules,
# which the peer does not use.
ceph_packages=(ceph-mon ceph-osd radosgw ceph-common)

packages=("${linux_packages[@]}")
[[ $scope == --linux ]] || packages+=("${windows_packages[@]}")
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

not_installed() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || echo "$package"
  done
}
mapfile -t missing < <(not_installed "${packages[@]}")
mapfile -t missing_ceph < <(not_installed "${ceph_packages[@]}")
if ((${#missing[@]} + ${#missing_ceph[@]} > 0)); then
  echo "setup: installing ${missing[*]} ${missing_ceph[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if ((${#missing[@]} > 0)); then apt-get install -y -qq "${missing[@]}" >/dev/null; fi
  if ((${#missing_ceph[@]} > 0)); then
    apt-get install -y -qq --no-install-recommends "${missing_ceph[@]}" >/dev/null
  fi
fi

# The S3 test peer comes from the npm registry.
if [[ ! -d $repo_root/tests/peers/s3/node_modules/s3rver ]]; then
  echo "setup: installing the S3 test peer from npm"
  npm ci --prefix "$repo_root/tests/peers/s3" --no-audit --no-fund --loglevel=error >/dev/null
fi

# Apache is started by the tests with their own configuration only.
if systemctl is-active --quiet apache2 2>/dev/null; then systemctl stop apache2 || true; fi
if [[ -f /var/run/apache2/apache2.pid ]]; then apache2ctl stop >/dev/null 2>&1 || true; fi

if [[ $scope == all ]]; then
  # The Windows libraries, built once from Debian's source packages and cached.
  "$repo_root/scripts/win-deps.sh" >/dev/null
fi
echo "setup: done"
