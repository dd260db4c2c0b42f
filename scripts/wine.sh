#!/usr/bin/env bash
# Runs a Windows program under Wine, for tests:
#
#   scripts/wine.sh PROGRAM.exe [ARGUMENT...]
#
# Arguments, standard input, standard output, standard error and the exit
# code pass through unchanged. Wine's own diagnostics are switched off and
# would go to standard error anyway, so standard output carries only what the
# program writes.
#
# Environment:
#   WINEPREFIX            Wine prefix to use (default: wineprefix/ in the
#                         Windows build folder, TAVREL_WIN_BUILD_DIR or
#                         build-win/ of this checkout). Give each test run
#                         its own prefix when runs must not see each other.
#   TAVREL_WINE_INIT_TIMEOUT  seconds allowed for creating a new prefix
#                         (default 180)
#   TAVREL_WINEDEBUG      Wine's debug channels for the program (WINEDEBUG;
#                         default -all), for tests that read what Wine
#                         prints on a channel, such as +eventlog
#
# A new prefix is created on first use; that takes several seconds. Starting
# Wine's server process takes a second or two; later starts are quick while it
# lives. That server ends by itself a few seconds after its last program;
# `WINEPREFIX=... wineserver -k` ends it (and every program of that prefix) at
# once.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 PROGRAM.exe [ARGUMENT...]" >&2
  exit 2
fi

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TAVREL_WIN_BUILD_DIR:-$repo_root/build-win}
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
export WINEARCH=win64
export WINEDEBUG=-all
# Wine converts the Unix command line with the Unix locale; UTF-8 keeps
# non-ASCII arguments intact.
export LANG=C.UTF-8
export LC_ALL=C.UTF-8
# Console programs only: no window system, and no prompts to install Mono or
# Gecko, which would stall an unattended run.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

command -v wine >/dev/null 2>&1 ||
  { echo "$0: wine not found (Debian package wine64)" >&2; exit 127; }

ready_stamp=$WINEPREFIX/.tavrel-prefix-ready

init_prefix() {
  local log=$WINEPREFIX.init.log
  if ! timeout "${TAVREL_WINE_INIT_TIMEOUT:-180}" wineboot -i >"$log" 2>&1; then
    echo "$0: creating the Wine prefix $WINEPREFIX failed; its log:" >&2
    cat "$log" >&2
    return 1
  fi
  touch "$ready_stamp"
  rm -f "$log"
}

# Wine starts its server, and the server's system programs, when a prefix's
# first program starts; they inherit that program's standard streams and hold
# them open for as long as they live. A caller reading the program's output
# through a pipe would then wait for the server's end, not the program's.
# Started here on /dev/null, they leave the program's streams its own.
start_server() {
  # 0: a server was started; 2: one runs already.
  if wineserver </dev/null >/dev/null 2>&1; then
    wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
  fi
}

mkdir -p "$(dirname "$WINEPREFIX")"
# Parallel runs share a prefix: the first one creates it and starts its
# server, the others wait for that.
exec 9>"$WINEPREFIX.lock"
flock 9
[[ -f $ready_stamp ]] || init_prefix
start_server
flock -u 9
exec 9>&-

WINEDEBUG=${TAVREL_WINEDEBUG:--all} exec wine "$@"
