#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it: lintian
# reports no errors, the desktop entry and the AppStream metadata pass
# their validators, and the programs, unpacked into a throw-away root,
# answer --version and list an image made by genisoimage from the
# installed paths, and the window starts.
#   package_test.sh BUILD_DIR
set -euo pipefail
build_dir=$(realpath "$1")
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

deb=$("$src/scripts/make-deb.sh" --build-dir "$build_dir" --output "$work" 2>"$work/make.log" | tail -n 1) ||
  { cat "$work/make.log" >&2; fail "make-deb.sh failed"; }
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "dravoiso_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "package named $(basename "$deb")"
echo "built $(basename "$deb")"

# lintian: errors (exit 1) and lintian's own failures (2) fail the test;
# warnings are listed.
rc=0
lintian --fail-on error "$deb" >"$work/lintian" 2>&1 || rc=$?
grep -v '^running with root privileges' "$work/lintian" || true
[ "$rc" = 0 ] || fail "lintian failed (status $rc)"

root=$work/root
dpkg-deb -x "$deb" "$root"

# Everything a user expects is there.
for f in usr/bin/dravoiso usr/bin/dravoiso-cli \
         usr/share/applications/org.dravoiso.DravoISO.desktop \
         usr/share/metainfo/org.dravoiso.DravoISO.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/dravoiso.svg \
         usr/share/icons/hicolor/48x48/apps/dravoiso.png \
         usr/share/icons/hicolor/256x256/apps/dravoiso.png \
         usr/share/dravoiso/help/index.html \
         usr/share/man/man1/dravoiso.1.gz usr/share/man/man1/dravoiso-cli.1.gz \
         usr/share/bash-completion/completions/dravoiso-cli \
         usr/share/zsh/vendor-completions/_dravoiso-cli \
         usr/share/doc/dravoiso/copyright usr/share/doc/dravoiso/changelog.gz; do
  [ -s "$root/$f" ] || fail "the package lacks /$f"
done
for size in 16 22 24 32 48 64 128 256; do
  file "$root/usr/share/icons/hicolor/${size}x$size/apps/dravoiso.png" | grep -q "$size x $size" ||
    fail "the ${size}x$size icon is not $size pixels square"
done
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the Qt libraries"

desktop-file-validate "$root/usr/share/applications/org.dravoiso.DravoISO.desktop" ||
  fail "desktop-file-validate failed"
appstreamcli validate --pedantic --no-net --explain \
  "$root/usr/share/metainfo/org.dravoiso.DravoISO.metainfo.xml" || fail "appstreamcli validate failed"
# The metadata names the desktop entry and the release this package is.
grep -q '<launchable type="desktop-id">org.dravoiso.DravoISO.desktop</launchable>' \
  "$root/usr/share/metainfo/org.dravoiso.DravoISO.metainfo.xml" || fail "metainfo names another desktop entry"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.dravoiso.DravoISO.metainfo.xml" ||
  fail "the metainfo's releases lack $version"

# The manual pages format without warnings.
for page in dravoiso dravoiso-cli; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>"$work/man.err" >/dev/null
  [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "$page.1 formats with warnings"; }
done

# The programs run from the unpacked root (the package ships no private
# libraries, so no LD_LIBRARY_PATH).
read -r major minor build < <(echo "$version" | tr . ' ')
shown=$(printf '%s.%s (build %04d)' "$major" "$minor" "$build")
cli=$root/usr/bin/dravoiso-cli
out=$("$cli" --version)
[[ $out == "dravoiso-cli (Dravo ISO Maker) $shown"* ]] || fail "dravoiso-cli --version says: $out"
out=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/dravoiso" --version)
[[ $out == "dravoiso (Dravo ISO Maker) $shown"* ]] || fail "dravoiso --version says: $out"

mkdir -p "$work/tree/DOCS"
echo hello >"$work/tree/DOCS/README.TXT"
genisoimage -quiet -J -V PKGTEST -o "$work/test.iso" "$work/tree"
"$cli" ls "$work/test.iso" -R >"$work/ls.out"
grep -q ' /DOCS/README.TXT$' "$work/ls.out" || { cat "$work/ls.out" >&2; fail "installed dravoiso-cli ls"; }
"$cli" info "$work/test.iso" | grep -q PKGTEST || fail "installed dravoiso-cli info"
# The window starts from the installed paths and opens the image: still
# running when told to close after a few seconds (SIGTERM closes it as its
# close box does).
rc=0
XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen \
  timeout -s TERM 4 "$root/usr/bin/dravoiso" "$work/test.iso" >"$work/window.log" 2>&1 || rc=$?
[ "$rc" = 124 ] || { cat "$work/window.log" >&2; fail "the installed window ended with status $rc before it was closed"; }
echo "package checks passed"
