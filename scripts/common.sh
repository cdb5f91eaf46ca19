# Shared by run.sh and test.sh: package installation and the CMake builds.
# shellcheck shell=bash

# Packages the program itself needs to build.
BUILD_PACKAGES=(cmake ninja-build g++ ccache libcli11-dev nlohmann-json3-dev
                qt6-base-dev libqt6svg6 adwaita-icon-theme shared-mime-info xdg-utils)
# What scripts/make-deb.sh needs besides the build: dpkg-shlibdeps and the
# PNG icons drawn from the SVG.
PACKAGE_PACKAGES=(dpkg-dev librsvg2-bin)
# Test frameworks, the fixture makers and independent readers used as
# oracles, clang for the fuzz targets, and the checkers the package is
# tested with.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev genisoimage xorriso p7zip-full
               libarchive-tools libcdio-utils bchunk clang-14 libclang-rt-14-dev nasm qemu-system-x86
               xvfb xauth xdotool strace
               grub-pc-bin grub-efi-amd64-bin grub-common mtools dosfstools isolinux syslinux-common ovmf gdisk
               "${PACKAGE_PACKAGES[@]}" lintian desktop-file-utils appstream man-db zsh python3
               udftools python3-pycdlib)

# ensure_packages PKG...: installs the packages that are missing (quietly,
# through sudo when not root). Does nothing when all are present.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  local log
  log=$(mktemp)
  if ! { "${sudo[@]}" apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
           "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "Package installation failed" >&2
    return 1
  fi
  rm -f "$log"
}

# build_tree DIR BUILD_TYPE [CMAKE ARGS...] [--target T...]: configures (once)
# and builds everything, or only the targets named after --target.
build_tree() {
  local dir=$1 type=$2
  shift 2
  local configure=() build=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --target ]; then shift; build=(--target "$@"); break; fi
    configure+=("$1"); shift
  done
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${configure[@]}" >/dev/null
  cmake --build "$dir" -j "$(nproc)" "${build[@]}"
}
