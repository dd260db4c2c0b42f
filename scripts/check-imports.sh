#!/usr/bin/env bash
# Checks the DLL imports of the Windows exe against cmake/windows-dlls.txt:
#
#   scripts/check-imports.sh [build-win/tavrel.exe]
#
# Fails when the import table names a DLL that is not "known" there (one on
# Windows' KnownDLLs list, which the loader takes from System32 only), and
# when the delay-import table lacks a "delayed" one. A DLL imported directly
# that is not on KnownDLLs is looked for beside the exe first, so anyone who
# may write to the exe's folder could have code run in the nightly task.
# Reads the exe with the cross toolchain's objdump; lists both tables.
set -uo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exe=${1:-$repo_root/build-win/tavrel.exe}
list=$repo_root/cmake/windows-dlls.txt
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
nm=${NM:-x86_64-w64-mingw32-nm}

[[ -f $exe ]] || { echo "$0: $exe not found" >&2; exit 2; }
headers=$("$objdump" -p "$exe") || { echo "$0: $objdump -p $exe failed" >&2; exit 2; }

lower() { tr '[:upper:]' '[:lower:]'; }
# The DLL names of one part of objdump's listing, lower case, without .dll.
dll_names() { sed -n 's/^[[:space:]]*DLL Name: //p' | lower | sed 's/\.dll$//' | sort -u; }

# Bytes of the image at a virtual address, as one hex string.
bytes_at() {
  "$objdump" -s --start-address=$(($1)) --stop-address=$(($1 + $2)) "$exe" |
    awk '/^ [0-9a-f]+ / { for (i = 2; i <= 5; i++) if ($i ~ /^[0-9a-f]+$/) printf "%s", $i }' | cut -c1-$(($2 * 2))
}
# A little-endian 32-bit number from a hex string at a byte offset.
dword() { local h=${1:$(($2 * 2)):8}; echo $((16#${h:6:2}${h:4:2}${h:2:2}${h:0:2})); }

# The delay-import table. GNU ld up to 2.41 does not enter it in the PE
# header, so objdump shows no "Delay Import Tables" for our exe; the
# descriptors (ImgDelayDescr, 32 bytes each) are then found by the symbols
# dlltool gives them, and each names its DLL through the RVA in its second
# field.
delay_names_from_descriptors() {
  local base address record name_rva
  base=$((16#$(sed -n 's/^ImageBase[[:space:]]*//p' <<<"$headers")))
  "$nm" "$exe" | awk '$3 ~ /^__DELAY_IMPORT_DESCRIPTOR_/ { print $1 }' | sort -u |
    while read -r address; do
      record=$(bytes_at "0x$address" 32)
      name_rva=$(dword "$record" 4)
      # The name: its hex bytes up to the terminating zero, as text.
      bytes_at $((base + name_rva)) 64 | fold -w2 | sed '/^00$/,$d' | sed 's/^/\\x/' | tr -d '\n' |
        xargs -0 printf '%b'
      echo
    done | lower | sed 's/\.dll$//' | sort -u
}

direct=$(sed '/^The Delay Import Tables/,$d' <<<"$headers" | dll_names)
if grep -q '^The Delay Import Tables' <<<"$headers"; then
  delayed=$(sed -n '/^The Delay Import Tables/,$p' <<<"$headers" | dll_names)
else
  delayed=$(delay_names_from_descriptors)
fi
known=$(awk '$1 == "known" { print tolower($2) }' "$list" | sort -u)
wanted=$(awk '$1 == "delayed" { print tolower($2) }' "$list" | sort -u)

echo "imported directly: $(echo $direct)"
echo "delay-loaded:      $(echo $delayed)"

failed=0
for dll in $direct; do
  if ! grep -qxF "$dll" <<<"$known"; then
    echo "$exe imports $dll.dll directly; it is not on the KnownDLLs list, so Windows would look for it beside" \
      "the exe first. Delay-load it (\"delayed $dll\" in cmake/windows-dlls.txt)." >&2
    failed=1
  fi
done
for dll in $wanted; do
  if ! grep -qxF "$dll" <<<"$delayed"; then
    echo "$exe does not delay-load $dll.dll, which cmake/windows-dlls.txt lists as delayed." >&2
    failed=1
  fi
done
((failed == 0)) && echo "imports: ok"
exit "$failed"
