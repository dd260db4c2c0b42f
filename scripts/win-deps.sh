#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build: static libraries for
# x86_64-w64-mingw32 (posix threads), compiled from Debian's source packages
# with the MinGW-w64 cross toolchain, all installed into one prefix
#
#   ${TAVREL_WINDEPS_CACHE:-/var/cache/tavrel-windeps}/<key>
#
# <key> is a hash over the source package versions (as apt-get would fetch
# them now), the cross compiler's version and RECIPE_REVISION, so a prefix is
# rebuilt only when one of them changes. A stamp file inside the prefix marks
# it complete; an incomplete one is thrown away and rebuilt. The facts behind
# the key are kept in <prefix>/share/tavrel-windeps/manifest.txt.
#
# Libraries: curl (Schannel TLS, HTTP/HTTPS only, HTTP/2 through nghttp2),
# nghttp2, yaml-cpp, pugixml, nlohmann-json (headers), googletest (gtest and
# gmock).
#
# Progress goes to stderr, build output to log files that are shown only when
# a step fails. The last (and only) line on stdout is the prefix path.
#
# Environment:
#   TAVREL_WINDEPS_CACHE  cache folder (default /var/cache/tavrel-windeps)
#   TAVREL_WINDEPS_JOBS   parallel compile jobs (default 2)
#
# On a machine that lacks the tools, run it as root once: it installs them
# with apt-get and enables Debian's source repositories if needed.
set -euo pipefail

# The build machine's own compiler settings must not leak into the
# cross-built libraries (CMake and configure both read these).
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS LIBS CC CXX

readonly HOST_TRIPLET=x86_64-w64-mingw32
readonly CROSS_CXX=${HOST_TRIPLET}-g++-posix
readonly JOBS=${TAVREL_WINDEPS_JOBS:-2}
readonly CACHE_ROOT=${TAVREL_WINDEPS_CACHE:-/var/cache/tavrel-windeps}
REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly REPO_ROOT
readonly TOOLCHAIN_FILE=$REPO_ROOT/cmake/toolchain-mingw-w64.cmake
readonly DEB_SRC_FILE=/etc/apt/sources.list.d/debian-src.sources
# The Windows version the libraries may rely on: Windows 7 / Server 2008 R2,
# the same floor the project's own code is compiled for.
readonly WIN32_WINNT=0x0601
# Bump when a change here or in the toolchain file changes what gets built
# (options, flags, packages), so that every machine builds a fresh prefix.
readonly RECIPE_REVISION=1

# Source packages, in build order (curl links nghttp2).
readonly SOURCE_PACKAGES=(nghttp2 curl yaml-cpp pugixml nlohmann-json3 googletest)

# command:Debian package that provides it
readonly REQUIRED_TOOLS=(
  "${CROSS_CXX}:g++-mingw-w64-x86-64-posix"
  "${HOST_TRIPLET}-gcc-posix:gcc-mingw-w64-x86-64-posix"
  "${HOST_TRIPLET}-windres:binutils-mingw-w64-x86-64"
  "dpkg-source:dpkg-dev"
  "dpkg-architecture:dpkg-dev"
  "cmake:cmake"
  "make:make"
  "patch:patch"
  "xz:xz-utils"
  "flock:util-linux"
  "sha256sum:coreutils"
)

# Filled by resolve_versions: version and .dsc file name per source package.
declare -A SOURCE_VERSION=()
declare -A SOURCE_DSC=()

say() { printf 'win-deps: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

# Runs a command with its output in a log file; on failure shows the end of
# the log and stops.
run_logged() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    say "failed: $*"
    say "last lines of $log:"
    tail -n 80 "$log" >&2
    die "see $log for the whole log"
  fi
}

is_root() { [[ $(id -u) -eq 0 ]]; }

apt_install() {
  is_root || die "missing packages ($*); run this script once as root or install them"
  say "installing with apt-get: $*"
  local log
  log=$(mktemp)
  run_logged "$log" apt-get update
  run_logged "$log" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "$@"
  rm -f "$log"
}

ensure_tools() {
  local entry missing=()
  for entry in "${REQUIRED_TOOLS[@]}"; do
    command -v "${entry%%:*}" >/dev/null 2>&1 || missing+=("${entry#*:}")
  done
  if ((${#missing[@]} > 0)); then
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    apt_install "${missing[@]}"
  fi
}

has_deb_src() {
  grep -rqsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' \
    /etc/apt/sources.list /etc/apt/sources.list.d/
}

# The mirror that serves the release's binary packages; the source entries
# use the same one.
debian_mirror() {
  local codename=$1 uri
  uri=$(awk -v suite="$codename" '
    BEGIN { RS = ""; FS = "\n" }
    /(^|\n)Types:[^\n]*deb([ \n]|$)/ && $0 ~ "(^|\n)Suites:[^\n]*[ ]" suite "([ \n]|$)" {
      for (i = 1; i <= NF; i++)
        if ($i ~ /^URIs:/) { split($i, f, /[ \t]+/); print f[2]; exit }
    }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [[ -z $uri && -f /etc/apt/sources.list ]]; then
    uri=$(awk -v suite="$codename" '$1 == "deb" {
        for (i = 2; i <= NF; i++)
          if ($i !~ /^\[/ && $i !~ /\]$/) { if ($(i + 1) == suite) { print $i; exit } else break }
      }' /etc/apt/sources.list || true)
  fi
  printf '%s\n' "${uri:-http://deb.debian.org/debian}"
}

ensure_deb_src() {
  has_deb_src && return 0
  is_root || die "no deb-src entry in the APT sources; run this script once as root"
  local codename mirror
  codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [[ -n $codename ]] || die "cannot tell the Debian release from /etc/os-release"
  mirror=$(debian_mirror "$codename")
  say "enabling Debian source packages in $DEB_SRC_FILE"
  cat >"$DEB_SRC_FILE" <<EOF
Types: deb-src
URIs: $mirror
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  local log
  log=$(mktemp)
  run_logged "$log" apt-get update
  rm -f "$log"
}

# The .dsc file names of the source versions apt-get would fetch, one per
# line, from the local package lists (no network). One apt-get call for all:
# loading its cache is the slow part of a run that finds its prefix built.
candidate_dscs() {
  apt-get source --print-uris "${SOURCE_PACKAGES[@]}" 2>/dev/null |
    awk '$2 ~ /\.dsc$/ { print $2 }'
}

# The line of the list that belongs to one package.
dsc_of() {
  local pkg=$1 dscs=$2 line
  while IFS= read -r line; do
    [[ $line == "${pkg}_"*.dsc ]] && { printf '%s\n' "$line"; return; }
  done <<<"$dscs"
}

resolve_versions() {
  local pkg dsc dscs
  dscs=$(candidate_dscs || true)
  if (($(grep -c . <<<"$dscs") < ${#SOURCE_PACKAGES[@]})) && is_root; then
    say "source package lists look stale; running apt-get update"
    local log
    log=$(mktemp)
    run_logged "$log" apt-get update
    rm -f "$log"
    dscs=$(candidate_dscs || true)
  fi
  for pkg in "${SOURCE_PACKAGES[@]}"; do
    dsc=$(dsc_of "$pkg" "$dscs")
    [[ -n $dsc ]] ||
      die "no source package $pkg; 'apt-get source --print-uris ${SOURCE_PACKAGES[*]}' tells why"
    SOURCE_DSC[$pkg]=$dsc
    SOURCE_VERSION[$pkg]=${dsc#"${pkg}_"}
    SOURCE_VERSION[$pkg]=${SOURCE_VERSION[$pkg]%.dsc}
  done
}

# Everything that decides the content of the prefix, one fact per line.
build_manifest() {
  local pkg
  printf 'target %s posix threads, _WIN32_WINNT=%s\n' "$HOST_TRIPLET" "$WIN32_WINNT"
  printf 'compiler %s %s\n' "$CROSS_CXX" "$("$CROSS_CXX" -dumpfullversion)"
  printf 'compiler-packages %s\n' "$(dpkg-query -W -f '${Package}=${Version} ' \
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 2>/dev/null)"
  printf 'recipe %s\n' "$RECIPE_REVISION"
  for pkg in "${SOURCE_PACKAGES[@]}"; do
    printf 'source %s %s\n' "$pkg" "${SOURCE_VERSION[$pkg]}"
  done
}

# ---------------------------------------------------------------------------
# Building

fetch_and_unpack() {
  local pkg=$1 dest=$2 log=$3
  mkdir -p "$CACHE_ROOT/sources"
  # apt-get skips files that are already there with the right checksum.
  (cd "$CACHE_ROOT/sources" && run_logged "$log" apt-get source --download-only "$pkg")
  rm -rf "$dest"
  run_logged "$log" dpkg-source -x "$CACHE_ROOT/sources/${SOURCE_DSC[$pkg]}" "$dest"
}

# The libraries get CMake's usual Release optimisation; the toolchain file's
# -O2 is meant for the project's own code.
cmake_package() {
  local name=$1 src=$2 log=$3
  shift 3
  local build=$WORK/build/$name
  run_logged "$log" cmake -S "$src" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" \
    -DTAVREL_WINDEPS_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF \
    "$@"
  run_logged "$log" cmake --build "$build" -j "$JOBS"
  run_logged "$log" cmake --install "$build"
}

build_nghttp2() {
  # MinGW has both clock_gettime (in winpthreads) and GetTickCount64; with
  # both, nghttp2 1.52 calls a function it did not compile. Its Windows-native
  # clock is the one wanted anyway.
  cmake_package nghttp2 "$1" "$2" \
    -DCMAKE_C_FLAGS="-D_WIN32_WINNT=$WIN32_WINNT" \
    -DHAVE_CLOCK_GETTIME=0 \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DENABLE_HTTP3=OFF \
    -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF
}

build_curl() {
  local src=$1 log=$2 build=$WORK/build/curl
  # Debian builds its OpenSSL flavour without the last two patches of the
  # series, which rename the library for the GnuTLS and NSS flavours.
  run_logged "$log" patch -d "$src" -R -p1 -i debian/patches/99_nss.patch
  run_logged "$log" patch -d "$src" -R -p1 -i debian/patches/90_gnutls.patch
  mkdir -p "$build"
  # Only HTTP and HTTPS are used. TLS is Windows' own Schannel, which checks
  # certificates against the Windows store, so no CA bundle path is built in.
  # The threaded resolver uses Windows threads, not winpthreads.
  (cd "$build" && run_logged "$log" env \
    CC="${HOST_TRIPLET}-gcc-posix" \
    AR="${HOST_TRIPLET}-gcc-ar-posix" RANLIB="${HOST_TRIPLET}-gcc-ranlib-posix" \
    PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" PKG_CONFIG_PATH= \
    CPPFLAGS="-D_WIN32_WINNT=$WIN32_WINNT -DNGHTTP2_STATICLIB" \
    CFLAGS="-O2" \
    "$src/configure" \
    --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" \
    --host="$HOST_TRIPLET" \
    --prefix="$PREFIX" \
    --disable-shared --enable-static \
    --disable-dependency-tracking --disable-werror \
    --with-schannel --without-openssl \
    --with-nghttp2="$PREFIX" \
    --without-ca-bundle --without-ca-path \
    --enable-threaded-resolver --disable-pthreads \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps \
    --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-manual --disable-ntlm-wb \
    --without-zlib --without-brotli --without-zstd \
    --without-libpsl --without-libidn2 --without-librtmp \
    --without-libssh2 --without-libssh --without-wolfssh --without-libgsasl \
    --without-hyper --without-ngtcp2 --without-nghttp3 --without-quiche \
    --without-msh3)
  grep -q '^#define USE_NGHTTP2 1' "$build/lib/curl_config.h" ||
    die "curl was configured without HTTP/2; see $log"
  run_logged "$log" make -C "$build/lib" -j "$JOBS"
  run_logged "$log" make -C "$build/lib" install
  run_logged "$log" make -C "$build/include" install
  run_logged "$log" make -C "$build" install-pkgconfigDATA install-binSCRIPTS
}

build_yaml_cpp() {
  cmake_package yaml-cpp "$1" "$2" \
    -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF \
    -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=ON -DYAML_CPP_INSTALL=ON
}

build_pugixml() {
  cmake_package pugixml "$1" "$2" \
    -DPUGIXML_BUILD_TESTS=OFF -DPUGIXML_USE_VERSIONED_LIBDIR=OFF
}

build_nlohmann_json3() {
  # Same header layout as Debian's nlohmann-json3-dev.
  cmake_package nlohmann-json "$1" "$2" \
    -DJSON_BuildTests=OFF -DJSON_Install=ON -DJSON_MultipleHeaders=ON
}

build_googletest() {
  # Windows-native threading inside gtest; the exported CMake targets carry
  # GTEST_HAS_PTHREAD=0 to every test program (a Debian patch does that).
  cmake_package googletest "$1" "$2" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
}

build_all() {
  local pkg started log
  rm -rf "$PREFIX" "$WORK"
  mkdir -p "$PREFIX" "$WORK/src" "$WORK/build" "$WORK/logs"
  for pkg in "${SOURCE_PACKAGES[@]}"; do
    started=$SECONDS
    log=$WORK/logs/$pkg.log
    say "building $pkg ${SOURCE_VERSION[$pkg]}"
    fetch_and_unpack "$pkg" "$WORK/src/$pkg" "$log"
    "build_${pkg//-/_}" "$WORK/src/$pkg" "$log"
    say "  done in $((SECONDS - started)) s"
  done
  mkdir -p "$PREFIX/share/tavrel-windeps"
  cp "$WORK"/logs/*.log "$PREFIX/share/tavrel-windeps/"
  cp "$MANIFEST_FILE" "$PREFIX/share/tavrel-windeps/manifest.txt"
  rm -rf "$WORK"
  date -u +%Y-%m-%dT%H:%M:%SZ >"$PREFIX/.windeps-complete"
}

# Leftovers of builds that failed or were cut off; only called with the lock
# held, when no other build can be running. Complete prefixes stay, other
# checkouts may still use them.
remove_unfinished() {
  local dir
  for dir in "$CACHE_ROOT"/work-* "$CACHE_ROOT"/*; do
    [[ -d $dir ]] || continue
    case ${dir##*/} in
      work-????????????????) rm -rf "$dir" ;;
      ????????????????) [[ -f $dir/.windeps-complete ]] || rm -rf "$dir" ;;
    esac
  done
}

main() {
  ensure_tools
  ensure_deb_src
  resolve_versions

  MANIFEST_FILE=$(mktemp)
  trap 'rm -f "$MANIFEST_FILE"' EXIT
  build_manifest >"$MANIFEST_FILE"
  local key
  key=$(sha256sum "$MANIFEST_FILE" | cut -c1-16)
  PREFIX=$CACHE_ROOT/$key
  WORK=$CACHE_ROOT/work-$key

  if [[ ! -f $PREFIX/.windeps-complete ]]; then
    mkdir -p "$CACHE_ROOT" 2>/dev/null && [[ -w $CACHE_ROOT ]] ||
      die "cannot write to $CACHE_ROOT; run as root or set TAVREL_WINDEPS_CACHE"
    # One builder at a time; a second caller waits and then finds the stamp.
    exec 9>"$CACHE_ROOT/.lock"
    flock 9
    if [[ ! -f $PREFIX/.windeps-complete ]]; then
      local started=$SECONDS
      say "building the Windows libraries into $PREFIX"
      remove_unfinished
      build_all
      say "all built in $((SECONDS - started)) s"
    fi
    flock -u 9
  fi
  printf '%s\n' "$PREFIX"
}

# On one line: bash reads a script as it runs, so a checkout that changes
# while a build is under way must not feed it the rest of the new file.
main "$@"; exit
