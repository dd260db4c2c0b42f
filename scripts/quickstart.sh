#!/usr/bin/env bash
# First run on a fresh Debian 12 machine: installs what is missing, builds the
# Linux program, then runs the main job against local servers: the newest file
# of a sample backup folder goes to a Nextcloud-layout WebDAV server and to an
# S3 server, comes back and is compared.
set -euo pipefail
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"
scripts/setup.sh --linux
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${TAVREL_JOBS:-2}"
/usr/bin/python3 scripts/demo.py "$repo_root/build/tavrel"
