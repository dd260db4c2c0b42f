#!/usr/bin/env bash
# Runs one fuzz target for a bounded time, starting from its committed seed
# corpus; what the run finds interesting goes to a work corpus in the build
# folder, a crash to <build>/artifacts/. Exit code non-zero on a crash, a
# leak, a time-out of one input or a sanitizer report.
#
#   fuzz/run.sh <target> <seconds> [build folder, default build-fuzz]
#   e.g. fuzz/run.sh cli 30
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=$1
seconds=$2
build=${3:-$repo_root/build-fuzz}
fuzzer=$build/fuzz/${target}_fuzzer
seeds=$repo_root/fuzz/corpus/$target
work=$build/corpus/$target
artifacts=$build/artifacts
[[ -x $fuzzer ]] || { echo "fuzz: $fuzzer is not built" >&2; exit 2; }
[[ -d $seeds ]] || { echo "fuzz: no seed corpus $seeds" >&2; exit 2; }
mkdir -p "$work" "$artifacts"

# One input that runs longer than -timeout seconds counts as a hang.
exec "$fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/$target-" "$work" "$seeds"
