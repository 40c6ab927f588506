# The Debian 12 packages that `run` and `check` need. Sourced from the repository's root.

BUILD_PACKAGES=(
  ccache cmake g++ ninja-build pkg-config python3
  ca-certificates
  libc-ares-dev
  libcli11-dev
  libhttp-parser-dev
  libinih-dev
  liblzo2-dev
  libmbedtls-dev
  lzma-dev
  zlib1g-dev
  libbenchmark-dev libgmock-dev libgtest-dev
)

# Node.js and npm, for the npm peers of tests/system/npm/, are installed by `check` where npm is missing.
TEST_PACKAGES=(
  bsdiff
  libcoap3-bin tshark
  openssl procps
  python3-cryptography-vectors
  python3-pytest python3-pytest-timeout python3-pytest-xdist
  python3-serial
  python3-pyftpdlib python3-dnslib chrony
  python3-cryptography
)

# For `check --all`: the format and tidy checks, the fuzzers and the two cross builds.
CROSS_PACKAGES=(
  clang clang-format clang-tidy libclang-rt-14-dev
  g++-arm-linux-gnueabihf qemu-user
  g++-mingw-w64-x86-64-posix wine wine64
  googletest
)

# Unpacked into the build folder, not installed: the host's packages stay untouched.
ARMHF_PACKAGES=(
  libc-ares-dev libhttp-parser-dev libinih-dev liblzo2-dev libmbedtls-dev zlib1g-dev
)

install_missing() {
  local package missing=() sudo=()
  for package in "$@"; do
    [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed* ]] ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  echo "Installing ${missing[*]}"
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq </dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -qq --no-install-recommends "${missing[@]}" </dev/null
}

unpack_armhf_packages() {
  local root=$PWD/build/armhf deb
  [[ $(cat "$root/packages" 2>/dev/null) == "${ARMHF_PACKAGES[*]}" ]] && return 0

  local state=$root/apt
  local apt=(apt-get -qq -o APT::Architecture=armhf -o APT::Architectures=armhf
    -o APT::Sandbox::User="$(id -un)" -o Dir::State::Lists="$state/lists"
    -o Dir::State::Status="$state/status" -o Dir::Cache="$state/cache")
  rm -rf "$root"
  mkdir -p "$state"/{lists/partial,cache/archives/partial}
  touch "$state/status"
  "${apt[@]}" update
  (cd "$state" && "${apt[@]}" download "${ARMHF_PACKAGES[@]}")
  for deb in "$state"/*.deb; do dpkg-deb -x "$deb" "$root"; done
  rm -rf "$state"
  echo "${ARMHF_PACKAGES[*]}" >"$root/packages"
}
