#!/usr/bin/env bash
# Cross-builds the libraries the Windows build links (OpenSSL, GoogleTest, xz, libpng, curl,
# libarchive) from Debian's source packages, once, into a cache folder that later builds
# reuse: OMRA_WIN_DEPS (see below). zlib comes from the mingw package; spdlog,
# fmt and Asio are used header-only from the host's packages.
#
# Each library is built from its upstream tarball as Debian ships it, so the versions match
# the Linux build. A library counts as built when its stamp file READY-<name> exists; delete
# the stamp (or the folder) to build it again. One build at a time fills a folder: a second
# one waits for the first and then finds its libraries built.
#
#   deps.sh            builds what is missing
#   deps.sh --prefix   prints the folder it fills
#   deps.sh --sources  only adds the apt source entries the build needs (it runs apt-get), so
#                      that the build itself can run beside other package installs
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/../.." && pwd)
# By default the user's cache, under a name taken from this script, so every checkout on the
# machine (a fresh clone too) builds them once and a change to the script builds them anew.
# Without a home folder they stay in the build folder.
if [[ -n ${OMRA_WIN_DEPS:-} ]]; then
  prefix=$OMRA_WIN_DEPS
elif [[ -n ${XDG_CACHE_HOME:-} || -n ${HOME:-} ]]; then
  prefix=${XDG_CACHE_HOME:-$HOME/.cache}/omra-launcher/win-deps-$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-16)
else
  prefix=$root/build-win/deps
fi
if [[ ${1:-} == --prefix ]]; then
  echo "$prefix"
  exit 0
fi
jobs=${OMRA_WIN_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
dl=$prefix/download
work=$prefix/work
mkdir -p "$dl" "$work" "$prefix/include" "$prefix/lib"

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

# apt-get source needs deb-src entries. They are derived from this machine's own entries for
# its release, so the sources come from the same mirror as the installed packages.
ensure_deb_src() {
  if [ -n "$(apt-cache showsrc zlib 2>/dev/null | head -1)" ]; then
    return
  fi
  local codename list
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  list=$(mktemp)
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    # One stanza per paragraph; keep those of this release that carry binary packages.
    awk -v cn="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
      $0 ~ /(^|\n)Types:[^\n]*deb/ && $0 ~ ("(^|\n)Suites:[^\n]*" cn) && $0 !~ /(^|\n)Enabled: *no/ {
        sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); print }' "$f" >>"$list"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v cn="$codename" '$1 == "deb" && $0 ~ cn { $1 = "deb-src"; print }' "$f" >>"$list"
  done
  shopt -u nullglob
  if [ ! -s "$list" ]; then
    echo "win deps: no apt entries for $codename to derive deb-src entries from" >&2
    exit 1
  fi
  if grep -q '^Types:' "$list"; then
    "${sudo_cmd[@]}" install -m 644 "$list" /etc/apt/sources.list.d/omra-deb-src.sources
  else
    "${sudo_cmd[@]}" install -m 644 "$list" /etc/apt/sources.list.d/omra-deb-src.list
  fi
  rm -f "$list"
  "${sudo_cmd[@]}" apt-get update -qq
}

# Downloads the upstream tarball of a Debian source package, checks it against the digest the
# package index gives, and unpacks it into a fresh folder under work/. Only the .orig tarball
# is used: the .dsc of a security update is not always on the mirror, the tarball is.
fetch() {
  local pkg=$1 uris line uri file sum
  uris=$(apt-get source --print-uris -qq "$pkg" | grep -E "\.orig\.tar\.[a-z0-9]+' " | head -1)
  if [ -z "$uris" ]; then
    echo "win deps: no upstream tarball for source package $pkg" >&2
    exit 1
  fi
  read -r uri file _ sum <<<"$uris"
  uri=${uri//\'/}
  if [ ! -f "$dl/$file" ]; then
    curl -fsSL --retry 3 -o "$dl/$file.part" "$uri"
    mv "$dl/$file.part" "$dl/$file"
  fi
  case "$sum" in
    SHA256:*) echo "${sum#SHA256:}  $dl/$file" | sha256sum -c --quiet - ;;
    *) echo "win deps: no SHA256 digest for $file, not checked" >&2 ;;
  esac
  rm -rf "${work:?}/$pkg"
  mkdir -p "$work/$pkg"
  tar -xf "$dl/$file" -C "$work/$pkg" --strip-components=1
  echo "$work/$pkg"
}

have() { [ -f "$prefix/READY-$1" ]; }

# Builds one library with its output in logs/<name>.log, shown only when the build fails,
# and stamps it done. The build runs as a job of its own so that the first failing command
# ends it (errexit does not reach into a tested command).
step() {
  local name=$1 log=$prefix/logs/$1.log start=$SECONDS
  shift
  have "$name" && return
  echo "win deps: building $name"
  mkdir -p "$prefix/logs"
  "$@" >"$log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$log" >&2
    echo "win deps: building $name failed; the whole output is in $log" >&2
    exit 1
  fi
  touch "$prefix/READY-$name"
  echo "win deps: $name ready ($((SECONDS - start)) s)"
}

# What neither the launcher nor curl uses: the legacy and national ciphers, DTLS, SSL 3, the
# certificate management protocols, engines and loadable modules: none of it is compiled.
# TLS 1.2/1.3 with ECDHE, AES-GCM and ChaCha20-Poly1305, X.509 with OCSP, Ed25519, the SHA
# family, MD5 and HMAC stay.
openssl_unused=(
  no-legacy no-engine no-dso no-module no-ui-console no-comp no-ssl3 no-dtls no-srp no-srtp
  no-cms no-cmp no-ts no-ct no-gost no-sm2 no-sm3 no-sm4 no-aria no-camellia no-seed
  no-idea no-bf no-cast no-rc2 no-rc4 no-rc5 no-md4 no-mdc2 no-rmd160 no-whirlpool no-des
  no-dsa no-ec2m no-scrypt no-siphash no-ocb no-siv
)

build_openssl() {
  local src
  src=$(fetch openssl)
  (cd "$src" &&
    CC=gcc-posix AR=ar RANLIB=ranlib RC=windres ./Configure mingw64 no-shared no-tests \
      "${openssl_unused[@]}" --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib &&
    make -s -j "$jobs" build_libs &&
    make -s install_dev)
}

build_googletest() {
  local src
  src=$(fetch googletest)
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON \
    -DBUILD_SHARED_LIBS=OFF
  cmake --build "$src/build" -j "$jobs"
  cmake --install "$src/build"
}

# The autotools libraries: static only, no programs, no documents.
configure_static() {
  ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared \
    CPPFLAGS="-I$prefix/include ${CPPFLAGS_EXTRA:-}" LDFLAGS="-L$prefix/lib" "$@"
}

build_xz() {
  local src
  src=$(fetch xz-utils)
  (cd "$src" && configure_static --disable-xz --disable-xzdec --disable-lzmadec \
    --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls &&
    make -s -j "$jobs" -C src/liblzma && make -s -C src/liblzma install)
}

build_libpng() {
  local src
  src=$(fetch libpng1.6)
  (cd "$src" && configure_static --disable-tools &&
    make -s -j "$jobs" libpng16.la &&
    make -s install-libLTLIBRARIES install-pkgincludeHEADERS install-nodist_pkgincludeHEADERS \
      install-binSCRIPTS install-pkgconfigDATA &&
    ln -sf libpng16/png.h "$prefix/include/png.h" &&
    ln -sf libpng16/pngconf.h "$prefix/include/pngconf.h" &&
    ln -sf libpng16/pnglibconf.h "$prefix/include/pnglibconf.h" &&
    ln -sf libpng16.a "$prefix/lib/libpng.a")
}

build_curl() {
  local src
  src=$(fetch curl)
  (cd "$src" &&
    LIBS="-lcrypt32 -lws2_32 -lbcrypt -luser32 -ladvapi32" configure_static \
      --with-openssl="$prefix" --with-zlib --without-brotli --without-zstd --without-libpsl \
      --without-libidn2 --without-nghttp2 --without-libssh2 --without-librtmp --without-ngtcp2 \
      --without-nghttp3 --without-quiche --without-msh3 --without-ca-bundle --without-ca-path \
      --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-ftp \
      --disable-file \
      --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher \
      --disable-mqtt --disable-manual --disable-ntlm --disable-sspi --enable-threaded-resolver &&
    make -s -j "$jobs" -C lib && make -s -C lib install &&
    make -s -C include install && make -s install-pkgconfigDATA)
}

build_libarchive() {
  local src
  src=$(fetch libarchive)
  (cd "$src" && CPPFLAGS_EXTRA=-DLZMA_API_STATIC configure_static --without-openssl \
    --without-xml2 --without-expat --without-bz2lib --without-zstd --without-lz4 \
    --without-libb2 --without-iconv --without-cng --disable-acl --disable-xattr \
    --disable-bsdtar --disable-bsdcpio --disable-bsdcat --with-lzma --with-zlib &&
    make -s -j "$jobs" libarchive.la &&
    make -s install-libLTLIBRARIES install-includeHEADERS install-pkgconfigDATA)
  grep -q 'lzma' "$prefix/lib/libarchive.a" || {
    echo "win deps: libarchive was built without LZMA" >&2
    exit 1
  }
}

# The header-only libraries, copied so that the cross build never searches the host's
# include folder (whose C library headers are not Windows').
copy_headers() {
  local d
  for d in fmt spdlog asio asio.hpp; do
    if [ ! -e "/usr/include/$d" ]; then
      echo "win deps: /usr/include/$d missing (run scripts/setup.sh)" >&2
      exit 1
    fi
    rm -rf "${prefix:?}/include/$d"
    cp -r "/usr/include/$d" "$prefix/include/$d"
  done
}

ensure_deb_src
if [[ ${1:-} == --sources ]]; then
  exit 0
fi
exec 9>"$prefix/.lock"
flock 9
# Two chains at once, OpenSSL then curl beside the rest: most of each library's time is its
# configure script, which runs one check at a time.
(
  step openssl build_openssl
  step curl build_curl
) &
tls_chain=$!
trap 'kill "$tls_chain" 2>/dev/null || true' EXIT
step googletest build_googletest
step headers copy_headers
step xz build_xz
step libpng build_libpng
step libarchive build_libarchive
if ! wait "$tls_chain"; then
  echo "win deps: the OpenSSL and curl builds failed" >&2
  exit 1
fi
trap - EXIT
rm -rf "${work:?}"
