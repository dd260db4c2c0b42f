#!/usr/bin/env bash
# Checks that the C++ files (src, tests/unit, tests/helpers, bench, fuzz) are
# laid out as .clang-format says, and lists each file that is not.
#
#   scripts/check-format.sh              check every file; fails on any that differs
#   scripts/check-format.sh --fix        format those files in place instead
#   scripts/check-format.sh [--fix] FILE...   only the files named (paths from the repository root)
#
# Uses clang-format 19: Debian 12's clang-format-19, which scripts/setup.sh
# installs (or CLANG_FORMAT pointing at another clang-format 19). The version
# is pinned because each release breaks some lines differently, and a check
# that passes on one machine must pass on all of them.
set -uo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root" || exit 2

fix=0
if [[ ${1:-} == --fix ]]; then
  fix=1
  shift
fi

is_version_19() { command -v "$1" >/dev/null && "$1" --version | grep -q 'version 19\.'; }
if [[ -n ${CLANG_FORMAT:-} ]]; then
  if ! is_version_19 "$CLANG_FORMAT"; then
    echo "check-format: CLANG_FORMAT=$CLANG_FORMAT is not clang-format 19" >&2
    exit 2
  fi
  clang_format=$CLANG_FORMAT
elif is_version_19 clang-format-19; then
  clang_format=clang-format-19
elif is_version_19 /usr/lib/llvm-19/bin/clang-format; then
  clang_format=/usr/lib/llvm-19/bin/clang-format
else
  echo "check-format: clang-format 19 not found (scripts/setup.sh installs clang-format-19)" >&2
  exit 2
fi
if [[ ! -f .clang-format ]]; then
  echo "check-format: .clang-format is missing at the repository root" >&2
  exit 2
fi

# The files to look at: those named, or every C++ file of the checked folders
# that git knows or would add (build folders are ignored, so never looked at).
if (($# > 0)); then
  files=("$@")
else
  folders=(src tests/unit tests/helpers bench fuzz)
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- "${folders[@]}" |
      grep -E '\.(cpp|hpp|h|cc)$' | sort -u)
  else
    mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) |
      sort)
  fi
fi
# A file deleted but not yet staged is still listed by git; skip it.
existing=()
for file in "${files[@]}"; do
  [[ -f $file ]] && existing+=("$file")
done
if ((${#existing[@]} == 0)); then
  echo "check-format: no C++ files to check" >&2
  exit 2
fi

# Prints the name of each given file whose formatted text differs from it.
differing() {
  local file
  for file in "$@"; do
    "$CHECK_FORMAT_BINARY" --style=file "$file" | cmp -s - "$file" || echo "$file"
  done
}
export -f differing
export CHECK_FORMAT_BINARY=$clang_format
# Eight at a time at most: the machine is shared with other builds.
mapfile -t bad < <(printf '%s\0' "${existing[@]}" | xargs -0 -n 16 -P 8 bash -c 'differing "$@"' _ | sort)

if ((${#bad[@]} == 0)); then
  echo "format: ${#existing[@]} file(s) follow .clang-format ($($clang_format --version))"
  exit 0
fi
if ((fix == 1)); then
  printf '%s\0' "${bad[@]}" | xargs -0 -n 16 -P 8 "$clang_format" --style=file -i
  printf 'formatted %s\n' "${bad[@]}"
  echo "format: ${#bad[@]} of ${#existing[@]} file(s) formatted"
  exit 0
fi
printf '%s: not formatted as .clang-format says\n' "${bad[@]}"
echo "format: ${#bad[@]} of ${#existing[@]} file(s) differ; scripts/check-format.sh --fix formats them"
exit 1
