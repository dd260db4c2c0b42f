#!/usr/bin/env bash
# Packs the Windows release: tavrel.exe, the example configuration, the
# publication descriptor template and the user guide, in one zip next to the exe.
#
#   scripts/package-windows.sh      (after scripts/build-windows.sh)
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TAVREL_WIN_BUILD_DIR:-$repo_root/build-win}
version=$(sed -n 's/^project(tavrel VERSION \([0-9.]*\).*/\1/p' "$repo_root/CMakeLists.txt")
name=tavrel-$version-windows-x64
stage=$build_dir/package/$name

rm -rf "$build_dir/package"
mkdir -p "$stage/config/templates" "$stage/docs"
cp "$build_dir/tavrel.exe" "$stage/"
cp "$repo_root/config/config.example.yaml" "$stage/config/"
cp "$repo_root/config/templates/default.vrd" "$stage/config/templates/"
cp "$repo_root/docs/guide.ru.md" "$stage/docs/"
(cd "$build_dir/package" && cmake -E tar cf "../$name.zip" --format=zip "$name")
echo "$build_dir/$name.zip"
