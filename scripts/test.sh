#!/usr/bin/env bash
# Runs every test of both builds on a Debian 12 machine: installs what is
# missing, builds the Linux program and the Windows exe, then runs the unit
# tests and the end-to-end suite on Linux and under Wine.
#
#   scripts/test.sh              everything
#   TAVREL_SKIP_WINDOWS=1 ...    only the Linux build (for quick local runs)
#   TAVREL_SKIP_SANITIZE=1 ...   without the sanitizer build and its tests
#   TAVREL_SKIP_FUZZ=1 ...       without the fuzzing build and its short runs
#   TAVREL_FUZZ_SECONDS=N ...    seconds per fuzz target (default 60)
#   TAVREL_TEST_WORKERS=N ...    end-to-end test processes at once (default 4)
set -uo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"
jobs=${TAVREL_JOBS:-2}
skip_windows=${TAVREL_SKIP_WINDOWS:-0}
skip_sanitize=${TAVREL_SKIP_SANITIZE:-0}
skip_fuzz=${TAVREL_SKIP_FUZZ:-0}
fuzz_seconds=${TAVREL_FUZZ_SECONDS:-60}
# Most end-to-end tests wait on peers, timeouts and Wine more than they use
# the processor, so four at a time finish in a third of the time on two cores.
test_workers=${TAVREL_TEST_WORKERS:-4}
# loadgroup: tests marked xdist_group("rgw") share one test process, so one
# RADOS Gateway cluster starts a run instead of one per process (four at once
# starve two cores for a minute).
pytest=(/usr/bin/python3 -m pytest -q -p no:cacheprovider -n "$test_workers" --dist loadgroup)
# A test whose peer cannot start fails instead of skipping: a passing run
# means every peer ran.
export TAVREL_REQUIRE_PEERS=1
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

setup_scope=--packages
[[ $skip_windows == 1 ]] && setup_scope=--linux
scripts/setup.sh "$setup_scope" || { echo "setup failed"; exit 1; }

# The Windows libraries (minutes on a new machine, cached afterwards) build
# while the Linux stages run; much of those stages is waiting on peers.
windeps_log=build-win/win-deps.log
if [[ $skip_windows != 1 ]]; then
  mkdir -p build-win
  scripts/win-deps.sh >"$windeps_log" 2>&1 &
  windeps_pid=$!
fi
windows_libraries() {
  if wait "$windeps_pid"; then
    tail -n 2 "$windeps_log"
  else
    tail -n 40 "$windeps_log"
    return 1
  fi
}

# The layer map of ARCHITECTURE.md: no file includes one of a higher layer.
stage "Include layers" scripts/check-includes.sh
# The C++ layout of .clang-format, on every file.
stage "Format" scripts/check-format.sh

linux_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j "$jobs"
}
stage "Linux build" linux_build
stage "Linux unit tests" build/tavrel_tests --gtest_brief=1
stage "Linux end-to-end tests" env TAVREL_BIN="$repo_root/build/tavrel" "${pytest[@]}" tests/e2e tests/peers
# The benchmark suite at tiny sizes and one round, so that it keeps working;
# its figures mean nothing at these sizes (bench/run.sh gives the real ones).
stage "Benchmark smoke run" env TAVREL_BENCH_BUILD=build bench/run.sh --smoke

# The same unit tests and end-to-end suite on a second Linux build with
# AddressSanitizer and UndefinedBehaviorSanitizer. A report stops the program
# with an exit code of its own (never the program's 0 or 1), and the e2e
# harness fails every run whose standard error holds one. Unoptimised: it
# builds in half the time, and g++ gives false maybe-uninitialized warnings
# for optimised code under ASan.
sanitizer_env=(
  ASAN_OPTIONS=halt_on_error=1:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1
  UBSAN_OPTIONS=halt_on_error=1:exitcode=87:print_stacktrace=1
)
sanitizer_build() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
    -DTAVREL_SANITIZE=ON >/dev/null && cmake --build build-asan -j "$jobs"
}
if [[ $skip_sanitize != 1 ]]; then
  stage "Sanitizer build" sanitizer_build
  stage "Sanitizer unit tests" env "${sanitizer_env[@]}" build-asan/tavrel_tests --gtest_brief=1
  stage "Sanitizer end-to-end tests" env "${sanitizer_env[@]}" TAVREL_BIN="$repo_root/build-asan/tavrel" \
    "${pytest[@]}" tests/e2e
fi

# libFuzzer targets (fuzz/*_fuzzer.cpp), built with clang, each run for a
# bounded time from its committed corpus, which also replays every input that
# once crashed. A crash, leak, hang or sanitizer report fails the stage.
fuzz_build() {
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
    -DTAVREL_FUZZ=ON -DTAVREL_WERROR=OFF -DTAVREL_BUILD_TESTS=OFF >/dev/null && cmake --build build-fuzz -j "$jobs"
}
fuzz_one() {
  local target=$1 log=build-fuzz/$1.log
  if fuzz/run.sh "$target" "$fuzz_seconds" "$repo_root/build-fuzz" >"$log" 2>&1; then
    echo "fuzz $target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -n 1)"
  else
    echo "fuzz $target: FAILED"
    tail -n 40 "$log"
    return 1
  fi
}
fuzz_short() {
  local targets
  targets=$(ls fuzz/*_fuzzer.cpp | sed 's|fuzz/||; s|_fuzzer\.cpp||')
  export -f fuzz_one
  export fuzz_seconds repo_root
  # Every target at once, each for its own bounded time: the stage takes
  # about that time, whatever the number of cores.
  echo "$targets" | xargs -P 0 -I{} bash -c 'fuzz_one {}'
}
if [[ $skip_fuzz != 1 ]]; then
  stage "Fuzz build" fuzz_build
  stage "Fuzz short runs (${fuzz_seconds} s each)" fuzz_short
fi

if [[ $skip_windows != 1 ]]; then
  stage "Windows libraries" windows_libraries
  stage "Windows build" scripts/build-windows.sh
  # tavrel.exe imports directly only DLLs that Windows takes from System32
  # whatever lies beside the exe; the other system DLLs are delay-loaded.
  stage "Windows imports" scripts/check-imports.sh build-win/tavrel.exe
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
