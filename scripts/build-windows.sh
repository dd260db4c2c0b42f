#!/usr/bin/env bash
# Cross-builds the Windows programs (tavrel.exe, tavrel_tests.exe and the
# test helpers), Release, static, into build-win/:
#
#   scripts/build-windows.sh [extra CMake configure arguments...]
#
# The third-party libraries come from scripts/win-deps.sh, which builds them
# on first use and afterwards only answers with its cached prefix.
#
# Environment:
#   TAVREL_WIN_BUILD_DIR  build folder (default build-win/ of this checkout)
#   TAVREL_JOBS           parallel compile jobs (default 2)
#   TAVREL_WINDEPS_CACHE  see scripts/win-deps.sh
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TAVREL_WIN_BUILD_DIR:-$repo_root/build-win}
jobs=${TAVREL_JOBS:-2}

prefix=$("$repo_root/scripts/win-deps.sh" | tail -n 1)
[[ -f $prefix/.windeps-complete ]] || { echo "$0: no dependency prefix" >&2; exit 1; }

cmake -S "$repo_root" -B "$build_dir" \
  -DCMAKE_TOOLCHAIN_FILE="$repo_root/cmake/toolchain-mingw-w64.cmake" \
  -DTAVREL_WINDEPS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release \
  "$@"
cmake --build "$build_dir" -j "$jobs"

for exe in tavrel.exe tavrel_tests.exe; do
  if [[ -f $build_dir/$exe ]]; then echo "built $build_dir/$exe"; fi
done
