#!/usr/bin/env bash
# Builds the Debian package dravoiso_VERSION_ARCH.deb: both programs, the
# desktop entry, AppStream metadata, icons, help pages, manual pages and
# shell completions, with the run-time dependencies dpkg-shlibdeps reads
# from the libraries the programs link.
#
#   scripts/make-deb.sh [--build-dir DIR] [--output DIR]
#
#   --build-dir DIR  package the programs of an existing CMake build tree
#                    (brought up to date first) instead of building a
#                    Release tree with Debian's hardening flags in
#                    build/package
#   --output DIR     where the .deb goes (default build/); its path is
#                    printed on the last line
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

build_dir="" out_dir=build
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --output) out_dir=$2; shift 2 ;;
    -h | --help) sed -n '2,15s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "make-deb.sh: unknown argument $1 (see --help)" >&2; exit 64 ;;
  esac
done

ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

if [ -z "$build_dir" ]; then
  build_dir=build/package
  # The flags Debian builds its packages with, all hardening on (fortified
  # calls, stack protector, read-only relocations bound at start).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  # Fortified glibc marks calls such as fchown() warn_unused_result, which
  # a (void) cast does not silence in g++; the few places that ignore such
  # a result on purpose would stop the -Werror build.
  build_tree "$build_dir" Release -DBUILD_TESTING=OFF -DDRAVO_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS) -Wno-unused-result" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
else
  # A tree configured before rsvg-convert was installed looks for it again.
  if grep -q '^RSVG_CONVERT:FILEPATH=.*NOTFOUND' "$build_dir/CMakeCache.txt"; then
    cmake -S . -B "$build_dir" >/dev/null
  fi
  cmake --build "$build_dir" -j "$(nproc)" --target dravoiso dravoiso-cli dravo_icons >&2
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "make-deb.sh: no project version in $build_dir" >&2; exit 1; }
# One date for the changelog and every file's time: the commit's, when
# built from a checkout, so the same commit gives the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
commit=$(git rev-parse --short=12 HEAD 2>/dev/null || true)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
DESTDIR=$root cmake --install "$build_dir" --prefix /usr >/dev/null

# What dh_strip, dh_compress and dh_installdocs would do.
for bin in "$root"/usr/bin/*; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$bin"
done
gzip -9n "$root"/usr/share/man/man1/*.1
mkdir -p "$root/usr/share/zsh"
mv "$root/usr/share/zsh/site-functions" "$root/usr/share/zsh/vendor-completions"
doc=$root/usr/share/doc/dravoiso
mkdir -p "$doc"
cp packaging/debian/copyright "$doc/copyright"
{
  echo "dravoiso ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version${commit:+, built from commit $commit}."
  echo
  echo " -- Dravo ISO Maker developers <support@dravoiso.org>  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root"/usr/bin/*
find "$root" -exec touch --no-dereference -d "@$SOURCE_DATE_EPOCH" {} +

# The libraries the programs link, as dependencies (dpkg-shlibdeps wants
# to run beside a debian/control).
mkdir -p "$stage/debian"
printf 'Source: dravoiso\n\nPackage: dravoiso\nArchitecture: any\n' >"$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O -eroot/usr/bin/dravoiso -eroot/usr/bin/dravoiso-cli 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  packaging/debian/control.in >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out_dir"
deb=$out_dir/dravoiso_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
