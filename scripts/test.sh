#!/usr/bin/env bash
# Runs every test of both builds on a Debian 12 machine: installs what is
# missing, builds the Linux program and the Windows exe, then runs the unit
# tests and the end-to-end suite on Linux and under Wine.
#
#   scripts/test.sh              everything
#   TAVREL_SKIP_WINDOWS=1 ...    only the Linux build (for quick local runs)
set -uo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"
jobs=${TAVREL_JOBS:-2}
skip_windows=${TAVREL_SKIP_WINDOWS:-0}
pytest=(/usr/bin/python3 -m pytest -q -p no:cacheprovider)
failed_stages=()

stage() {
  local name=$1
  shift
  echo "=== $name"
  local started=$SECONDS
  if "$@"; then
    echo "=== $name: ok ($((SECONDS - started)) s)"
  else
    echo "=== $name: FAILED ($((SECONDS - started)) s)"
    failed_stages+=("$name")
  fi
}

setup_scope=all
[[ $skip_windows == 1 ]] && setup_scope=--linux
scripts/setup.sh "$setup_scope" || { echo "setup failed"; exit 1; }

linux_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j "$jobs"
}
stage "Linux build" linux_build
stage "Linux unit tests" build/tavrel_tests --gtest_brief=1
stage "Linux end-to-end tests" env TAVREL_BIN="$repo_root/build/tavrel" "${pytest[@]}" tests/e2e

if [[ $skip_windows != 1 ]]; then
  stage "Windows build" scripts/build-windows.sh
  stage "Windows release zip" scripts/package-windows.sh
  stage "Windows unit tests (Wine)" scripts/wine.sh build-win/tavrel_tests.exe --gtest_brief=1
  release_zip=$(ls build-win/tavrel-*-windows-x64.zip 2>/dev/null | head -n 1)
  stage "Windows end-to-end tests (Wine)" env TAVREL_EXE="$repo_root/build-win/tavrel.exe" \
    TAVREL_ZIP="${release_zip:+$repo_root/$release_zip}" "${pytest[@]}" tests/e2e
fi

if ((${#failed_stages[@]} > 0)); then
  echo "failed stages: ${failed_stages[*]}"
  exit 1
fi
echo "all stages passed"
