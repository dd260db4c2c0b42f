#!/usr/bin/env bash
# Builds the program and the scan benchmark, then runs the benchmark suite
# (bench/bench.py) against local peers. Needs what scripts/setup.sh installs.
#
#   bench/run.sh                 full run (about 15 minutes), results into bench/RESULTS.md
#   bench/run.sh --smoke         tiny sizes, one round (CI)
#   bench/run.sh --help          every option
#
# TAVREL_BENCH_BUILD names the build folder (default build-bench, optimised
# with debug symbols for profiling); an existing folder keeps its settings.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"
build=${TAVREL_BENCH_BUILD:-build-bench}
[[ $build == /* ]] || build=$repo_root/$build

if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_BUILD_TESTS=OFF >/dev/null
fi
# Quiet when it builds; the compiler's words when it does not.
build_log=$(cmake --build "$build" -j "${TAVREL_JOBS:-2}" --target tavrel tavrel_scan_bench 2>&1) || {
  printf '%s\n' "$build_log" >&2
  exit 1
}

exec /usr/bin/python3 "$repo_root/bench/bench.py" --build-dir "$build" "$@"
