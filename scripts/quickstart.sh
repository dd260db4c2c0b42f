#!/usr/bin/env bash
# First run on a fresh Debian 12 machine: installs what is missing, builds the
# Linux program and shows its help.
set -euo pipefail
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"
scripts/setup.sh --linux
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${TAVREL_JOBS:-2}"
workdir=$(mktemp -d)
(cd "$workdir" && "$repo_root/build/tavrel" --help)
