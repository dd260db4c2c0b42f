#!/usr/bin/env bash
# Checks the includes of every file under src/ against the layer map
# (ARCHITECTURE.md draws it).
#
# Our own headers: a file includes only its own layer and the layers below
# it, and a library (lib) may include another library:
#
#   base       base
#   platform   base, platform
#   lib        base, platform, lib
#   config     base, platform, config
#   tools      base, platform, lib, config, tools
#   main.cpp   everything
#
# System headers of what the lower layers hide: libcurl (<curl/...>), the
# Win32 API (<windows.h>, <winsock2.h>, <wincrypt.h>, <bcrypt.h>, ...) and
# ODBC (<sql.h>, <sqlext.h>, <sqltypes.h>, <odbcinst.h>, ...) stand only in
# files under src/lib/ and src/platform/, and no other file reaches one
# through our headers either. lib/transfer/curl.hpp, libcurl's handles, is
# lib's own: src/tools/ and src/config/ do not include it.
#
# The two tiers of src/tools/: shared helpers, which every command may use,
# and command packages, one per command group. A shared helper includes no
# command package; a command package includes another only through that
# one's front header (tools/<package>/<package>.hpp), never its other
# headers. A folder of src/tools/ must be in one of the two lists below.
#
# Lists each include against the map and fails when there is one. Reads the
# sources only; no build is needed.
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

shared_helpers="cli logger files processes onecInstall progress uploadNaming eventLog runReport"
command_packages="vault nextcloud s3 onec rac publication sql"

# "shared" or "command" for a folder of src/tools/, empty for one in neither.
tier_of() {
  local folder=$1 name
  for name in $shared_helpers; do [[ $name == "$folder" ]] && echo shared && return; done
  for name in $command_packages; do [[ $name == "$folder" ]] && echo command && return; done
  echo ""
}

# The tier rules for one include of a file under src/tools/.
check_tiers() {
  local file=$1 line=$2 target=$3
  [[ $target == tools/* ]] || return 0
  local own=${file#src/tools/}
  own=${own%%/*}
  local other=${target#tools/}
  other=${other%%/*}
  [[ $own == "$other" ]] && return 0
  local own_tier other_tier
  own_tier=$(tier_of "$own")
  other_tier=$(tier_of "$other")
  [[ $other_tier == command ]] || return 0
  if [[ $own_tier == shared ]]; then
    report "$file:$line: the shared helper $own includes the command package $other"
  elif [[ $target != "tools/$other/$other.hpp" ]]; then
    report "$file:$line: includes \"$target\"; another command package is reached only through its front header tools/$other/$other.hpp"
  fi
}

# Whether a file may include the system headers of libcurl, Win32 and ODBC.
may_include_system() {
  case $1 in
    src/lib/* | src/platform/*) return 0 ;;
    *) return 1 ;;
  esac
}

# Whether a system header is one of libcurl's, the Win32 API's or ODBC's
# (names as Windows writes them in any case).
is_restricted_system() {
  local name=${1,,}
  case $name in
    curl/*) return 0 ;;
    windows.h | win*.h | ws2*.h | wspiapi.h | mswsock.h | bcrypt.h | ncrypt.h | sddl.h | aclapi.h | accctrl.h | \
      ntsecapi.h | security.h | sspi.h | schannel.h | lm.h | lm*.h | shlobj.h | shellapi.h | shlwapi.h | \
      knownfolders.h | objbase.h | combaseapi.h | psapi.h | tlhelp32.h | userenv.h | wtsapi32.h | iphlpapi.h | \
      dbghelp.h | delayimp.h | processthreadsapi.h | versionhelpers.h | ntstatus.h | softpub.h) return 0 ;;
    sql.h | sqlext.h | sqltypes.h | sqlucode.h | odbcinst.h | odbcss.h | msodbcsql.h) return 0 ;;
    *) return 1 ;;
  esac
}

# "line:target" for each #include "target" of a file, or <target> with angle.
quoted_includes() {
  grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$1" | sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/'
}
system_includes() {
  grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$1" | sed -E 's/^([0-9]+):[^<]*<([^>]*)>.*/\1:\2/'
}

# The restricted system headers each of our files reaches, itself or through
# the headers of ours it includes, blank-separated; filled by reach().
declare -A reached

reach() {
  local file=$1
  [[ -n ${reached[$file]+set} ]] && return
  reached[$file]=""  # an include cycle stops here
  local found="" line target
  while IFS=: read -r line target; do
    is_restricted_system "$target" && found+=" $target"
  done < <(system_includes "$file")
  while IFS=: read -r line target; do
    [[ -f src/$target ]] || continue
    reach "src/$target"
    found+=" ${reached[src/$target]}"
  done < <(quoted_includes "$file")
  reached[$file]=$(tr ' ' '\n' <<<"$found" | sed '/^$/d' | sort -u | tr '\n' ' ')
}

violations=0
report() {
  echo "$1"
  violations=$((violations + 1))
}

while IFS= read -r file; do
  allowed=$(allowed_for "$file")
  if [[ -z $allowed ]]; then
    report "$file: outside the layer map (add its folder to scripts/check-includes.sh and ARCHITECTURE.md)"
    continue
  fi
  while IFS=: read -r line target; do
    [[ $allowed == "*" ]] && break
    top=${target%%/*}
    ok=0
    for layer in $allowed; do
      [[ $top == "$layer" ]] && ok=1
    done
    ((ok == 0)) && report "$file:$line: includes \"$target\" from a higher layer"
  done < <(quoted_includes "$file")
  if [[ $file == src/tools/* ]]; then
    folder=${file#src/tools/}
    folder=${folder%%/*}
    if [[ -z $(tier_of "$folder") ]]; then
      report "$file: src/tools/$folder is in neither tier (add it to scripts/check-includes.sh and ARCHITECTURE.md)"
    fi
    while IFS=: read -r line target; do
      check_tiers "$file" "$line" "$target"
    done < <(quoted_includes "$file")
  fi
  case $file in
    src/tools/* | src/config/*)
      while IFS=: read -r line target; do
        [[ $target == "lib/transfer/curl.hpp" ]] &&
          report "$file:$line: includes \"$target\", libcurl's handles, which are lib's own (use lib/transfer/http.hpp)"
      done < <(quoted_includes "$file")
      ;;
  esac
  may_include_system "$file" && continue
  while IFS=: read -r line target; do
    is_restricted_system "$target" && report "$file:$line: includes <$target>, which only src/lib/ and src/platform/ may"
  done < <(system_includes "$file")
  while IFS=: read -r line target; do
    [[ -f src/$target ]] || continue
    reach "src/$target"
    for header in ${reached[src/$target]}; do
      report "$file:$line: reaches <$header> through \"$target\"; only src/lib/ and src/platform/ may include it"
    done
  done < <(quoted_includes "$file")
done < <(find src -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) | sort)

if ((violations > 0)); then
  echo "$violations include(s) against the layer map"
  exit 1
fi
echo "includes follow the layer map"
