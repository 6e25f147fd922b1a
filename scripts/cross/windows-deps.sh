#!/usr/bin/env bash
# Cross-builds the Windows dependencies (Snappy 1.1.9, LevelDB 1.23 with Snappy,
# GoogleTest from /usr/src/googletest) with mingw-w64 into one prefix.
# Built once per folder: a stamp file marks a finished prefix, later runs reuse it.
#
#   scripts/cross/windows-deps.sh [--deps DIR] [--jobs N]
#
# DIR defaults to build-windows/deps in the repository. The prefix is DIR/prefix.
# Debian's source packages are fetched through apt with a source list and state
# of our own under DIR/apt; the machine's apt configuration is left as it is.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
DEPS="$ROOT/build-windows/deps"
JOBS=2

die() { echo "windows-deps: error: $*" >&2; exit 1; }
note() { echo "windows-deps: $*" >&2; }
# Runs a step with its output in the log; on failure shows the log's end.
run() {
  local what="$1"; shift
  "$@" >>"$LOG" 2>&1 || { tail -n 40 "$LOG" >&2; die "$what failed (whole log: $LOG)"; }
}

while [[ $# -gt 0 ]]; do
  case "$1" in
    --deps) [[ $# -ge 2 ]] || die "--deps needs a folder"; DEPS="$2"; shift 2 ;;
    --jobs) [[ $# -ge 2 ]] || die "--jobs needs a number"; JOBS="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
    *) die "unknown option '$1' (see --help)" ;;
  esac
done
mkdir -p "$DEPS"
DEPS="$(cd "$DEPS" && pwd)"

LEVELDB_VERSION=1.23-4
SNAPPY_VERSION=1.1.9-3
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
PREFIX="$DEPS/prefix"
STAMP="$PREFIX/.tavrine-deps-stamp"
LOG="$DEPS/build.log"

# The packages the Windows build and its tests (signing included) need, installed when missing.
ensure_packages() {
  local wanted=(cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
                libleveldb-dev libsnappy-dev googletest dpkg-dev xz-utils osslsigncode openssl)
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if [[ $(id -u) -ne 0 ]]; then
    die "missing packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})"
  fi
  note "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >&2 || die "apt-get update failed"
  apt-get install -y -q --no-install-recommends "${missing[@]}" >&2 || die "apt-get install ${missing[*]} failed"
}

# Downloads and unpacks (with Debian's patches) one source package into $DEPS/src.
fetch_source() {
  local name="$1" version="$2"
  local apt="$DEPS/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$DEPS/src"
  # Same mirror and keyring as the machine's own bookworm sources.
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    > "$apt/sources.list"
  local opts=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=-"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  local upstream="${version%-*}"
  if [[ ! -d "$DEPS/src/$name-$upstream" ]]; then
    run "apt-get update for the Debian source list (is deb.debian.org reachable?)" apt-get update -q "${opts[@]}"
    (cd "$DEPS/src" && run "apt-get source $name=$version" apt-get source -q --download-only "${opts[@]}" "$name=$version")
    rm -rf "$DEPS/src/$name-$upstream.tmp"
    (cd "$DEPS/src" && run "unpacking ${name}_${version}.dsc" dpkg-source -x "${name}_${version}.dsc" "$name-$upstream.tmp")
    mv "$DEPS/src/$name-$upstream.tmp" "$DEPS/src/$name-$upstream"
  fi
}

# The libraries go into release programs, which must not depend on where they
# were built: paths under this folder are written as "deps/..." in the objects.
REPRODUCIBLE_FLAGS="-ffile-prefix-map=$DEPS=deps"

configure() {  # configure <source> <build> <extra C++ flags> <cmake options...>
  local src="$1" build="$2" cxx_flags="$3"; shift 3
  run "configuring $(basename "$src")" cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_FLAGS="$REPRODUCIBLE_FLAGS" -DCMAKE_CXX_FLAGS="$REPRODUCIBLE_FLAGS${cxx_flags:+ $cxx_flags}" "$@"
}

ensure_packages

# What the prefix was built from; a change of any of these builds it again.
STAMP_TEXT="leveldb $LEVELDB_VERSION snappy $SNAPPY_VERSION googletest $(dpkg-query -W -f='${Version}' googletest)"
STAMP_TEXT+=" flags $REPRODUCIBLE_FLAGS"
STAMP_TEXT+=" toolchain $(sha256sum "$TOOLCHAIN" | cut -c1-16) script $(sha256sum "$0" | cut -c1-16)"
if [[ -f "$STAMP" && "$(cat "$STAMP")" == "$STAMP_TEXT" ]]; then
  note "reusing $PREFIX"
  exit 0
fi
rm -rf "$PREFIX" "$DEPS/build"
: >"$LOG"
note "building the dependencies (log: $LOG)"
mkdir -p "$PREFIX/include" "$PREFIX/lib"

fetch_source snappy "$SNAPPY_VERSION"
fetch_source leveldb "$LEVELDB_VERSION"

# Snappy: Debian's patches add a second static target with the same output
# name, so only `snappy` is built and its library and public headers are copied.
note "building Snappy"
configure "$DEPS/src/snappy-1.1.9" "$DEPS/build/snappy" "" -DSNAPPY_BUILD_TESTS=OFF -DSNAPPY_BUILD_BENCHMARKS=OFF
run "building Snappy" cmake --build "$DEPS/build/snappy" --target snappy -j"$JOBS"
cp "$DEPS/build/snappy/libsnappy.a" "$PREFIX/lib/"
cp "$DEPS/src/snappy-1.1.9"/{snappy.h,snappy-c.h,snappy-sinksource.h} "$DEPS/build/snappy/snappy-stubs-public.h" \
   "$PREFIX/include/"

# LevelDB: its Snappy check links a C symbol against the C++ static library and
# fails when cross-compiling, so HAVE_SNAPPY is set here; leveldbutil does not
# link, so only the libraries are built.
note "building LevelDB"
configure "$DEPS/src/leveldb-1.23" "$DEPS/build/leveldb" "-I$PREFIX/include" -DLEVELDB_BUILD_TESTS=OFF \
  -DLEVELDB_BUILD_BENCHMARKS=OFF -DHAVE_SNAPPY=ON
run "building LevelDB" cmake --build "$DEPS/build/leveldb" --target leveldb memenv -j"$JOBS"
run "installing LevelDB" cmake --install "$DEPS/build/leveldb"
grep -q '^#define HAVE_SNAPPY 1' "$DEPS/build/leveldb/include/port/port_config.h" \
  || die "LevelDB was configured without Snappy"

note "building GoogleTest"
configure /usr/src/googletest "$DEPS/build/googletest" "" -Dgtest_disable_pthreads=ON -DBUILD_GMOCK=ON
run "building GoogleTest" cmake --build "$DEPS/build/googletest" -j"$JOBS"
run "installing GoogleTest" cmake --install "$DEPS/build/googletest"

echo "$STAMP_TEXT" > "$STAMP"
note "dependencies ready in $PREFIX"
