#!/usr/bin/env bash
# Takes a picture of the desktop program with a sample image open, on a
# virtual X server (Xvfb), for documentation and for checking the layout.
# With --burn, of the burn dialog ("/cdburner") with a blank CD-R in a
# virtual writer and a CD-RW in a second one; with --make-from-cd, of the
# "Make ISO from CDROM" choice with the sample image pressed on a virtual
# CD and a blank disc in a second drive of the same model; with --search,
# of a search window that listed the whole sample image.
#   tools/screenshot.sh [--burn | --make-from-cd | --search] [OUT.png]   (default: screenshot.png)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
ensure_packages "${BUILD_PACKAGES[@]}" xvfb xauth genisoimage
# BUILD_DIR: a tree already built (its dravoiso and dravoiso-cli) instead.
build=${BUILD_DIR:-build/run}
[ -n "${BUILD_DIR:-}" ] || build_tree build/run Release -DDRAVO_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
what=window
case "${1:-}" in
  --burn) what=burn; shift ;;
  --make-from-cd) what=make-from-cd; shift ;;
  --search) what=search; shift ;;
esac
out=$(realpath -m "${1:-screenshot.png}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A first run: no window sizes or folders remembered from earlier ones, and
# a small home folder for the explorer pane.
export XDG_CONFIG_HOME="$work/config"
export HOME="$work/home"
mkdir -p "$HOME/Documents" "$HOME/Downloads" "$HOME/Music" "$HOME/Pictures"
printf 'notes\n' >"$HOME/notes.txt"

# A small image with folders, documents, pictures and programs.
tree="$work/Holiday Disc"
mkdir -p "$tree/Photos/2026" "$tree/Documents" "$tree/Tools"
for i in 01 02 03 04 05; do head -c $((40000 + 1000 * 10#$i)) /dev/urandom >"$tree/Photos/2026/IMG_00$i.jpg"; done
printf 'Packing list\n- passport\n- charger\n' >"$tree/Documents/packing list.txt"
head -c 180000 /dev/urandom >"$tree/Documents/itinerary.pdf"
head -c 52000 /dev/urandom >"$tree/Documents/budget.ods"
head -c 900000 /dev/urandom >"$tree/Tools/setup.exe"
printf '[autorun]\nopen=Tools\\setup.exe\n' >"$tree/autorun.inf"
printf 'Read me first.\n' >"$tree/README.txt"
head -c 2400000 /dev/urandom >"$tree/Holiday video.mp4"
genisoimage -quiet -J -r -V HOLIDAY_2026 -o "$work/holiday.iso" "$tree"

shoot() { DRAVO_SCREENSHOT="$out" xvfb-run -a -s "-screen 0 1024x768x24" "$build/src/ui/dravoiso" "$@"; }
cli=$build/src/cli/dravoiso-cli
case $what in
  window) shoot "$work/holiday.iso" ;;
  burn)
    "$cli" vdisc create "$work/blank.disc" --blank cd-r
    "$cli" vdisc create "$work/rewritable.disc" --blank cd-rw
    DRAVO_DEVICE_NODES= DRAVO_VIRTUAL_DRIVES="$work/blank.disc:$work/rewritable.disc" shoot /cdburner ;;
  make-from-cd)
    "$cli" vdisc create "$work/holiday.disc" --from "$work/holiday.iso"
    "$cli" vdisc create "$work/blank.disc" --blank cd-rw
    DRAVO_DEVICE_NODES= DRAVO_VIRTUAL_DRIVES="$work/holiday.disc:$work/blank.disc" \
      DRAVO_SCREENSHOT_COMMAND=makefromcd shoot ;;
  search) DRAVO_SCREENSHOT_COMMAND=search DRAVO_SCREENSHOT_RETURN=1 shoot "$work/holiday.iso" ;;
esac
echo "$out"
