#!/usr/bin/env bash
# Checks that every file under src/ includes only its own layer and the
# layers below it (ARCHITECTURE.md draws the map):
#
#   base       nothing of ours but base
#   platform   base
#   lib        base, platform
#   config     base, platform
#   tools      base, platform, lib, config
#   main.cpp   everything
#
# Lists each include that points upwards or sideways and fails when there is
# one. Reads the sources only; no build is needed.
set -uo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

# The folders a file of each layer may include from.
allowed_for() {
  case $1 in
    src/base/*) echo "base" ;;
    src/platform/*) echo "base platform" ;;
    src/lib/*) echo "base platform lib" ;;
    src/config/*) echo "base platform config" ;;
    src/tools/*) echo "base platform lib config tools" ;;
    src/main.cpp | src/main.hpp) echo "*" ;;
    *) echo "" ;;
  esac
}

violations=0
while IFS= read -r file; do
  allowed=$(allowed_for "$file")
  if [[ -z $allowed ]]; then
    echo "$file: outside the layer map (add its folder to scripts/check-includes.sh and ARCHITECTURE.md)"
    violations=$((violations + 1))
    continue
  fi
  [[ $allowed == "*" ]] && continue
  while IFS=: read -r line target; do
    top=${target%%/*}
    ok=0
    for layer in $allowed; do
      [[ $top == "$layer" ]] && ok=1
    done
    if ((ok == 0)); then
      echo "$file:$line: includes \"$target\" from a higher layer"
      violations=$((violations + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
done < <(find src -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) | sort)

if ((violations > 0)); then
  echo "$violations include(s) against the layer map"
  exit 1
fi
echo "includes follow the layer map"
