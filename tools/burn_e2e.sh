#!/usr/bin/env bash
# End to end on a virtual X server: "dravoiso /cdburner" burns an image to a
# blank virtual CD-R, driven by keys as a user would (type the path, Tab to
# the speed list, pick the first speed, Enter for "Burn it !", Esc to close);
# then the disc's data must be the image's bytes.
#   tools/burn_e2e.sh [DRAVOISO] [DRAVOISO-CLI]   (default: the build/release programs)
set -euo pipefail
cd "$(dirname "$0")/.."
gui=$(realpath "${1:-build/release/src/ui/dravoiso}")
cli=$(realpath "${2:-build/release/src/cli/dravoiso-cli}")
for tool in xvfb-run xdotool genisoimage; do
  command -v "$tool" >/dev/null || { echo "burn_e2e: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/src"
head -c 3000000 /dev/urandom >"$work/src/data.bin"
genisoimage -quiet -V E2E -o "$work/image.iso" "$work/src"
"$cli" vdisc create "$work/cd.disc" --blank cd-r >/dev/null

cat >"$work/drive.sh" <<'INNER'
set -euo pipefail
work=$1 gui=$2
"$gui" /cdburner >"$work/gui.log" 2>&1 &
pid=$!
find_window() { timeout "$2" xdotool search --sync --onlyvisible --name "$1" | head -1; }
win=$(find_window '^Burn CD!$' 20) || { echo "burn_e2e: the burn dialog did not show" >&2; exit 1; }
xdotool windowfocus --sync "$win"
sleep 0.5
# The path has the focus first; then the chooser button and the speed list.
xdotool type --delay 2 "$work/image.iso"
xdotool key --delay 50 Tab Tab Down Return
find_window '^Burn CD! \(Success\)$' 30 >/dev/null ||
  { echo "burn_e2e: no success caption" >&2; kill "$pid"; exit 1; }
xdotool key Escape
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "burn_e2e: the program did not end" >&2; kill "$pid"; exit 1; fi
wait "$pid"
INNER

start=$(date +%s%N)
DRAVO_DEVICE_NODES= DRAVO_VIRTUAL_DRIVES="$work/cd.disc" XDG_CONFIG_HOME="$work/config" \
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/drive.sh" "$work" "$gui" ||
  { cat "$work/gui.log" >&2 2>/dev/null; exit 1; }
"$cli" vdisc extract "$work/cd.disc" "$work/back.iso" >/dev/null
cmp "$work/image.iso" "$work/back.iso"
echo "burn_e2e: burned and read back $(stat -c %s "$work/image.iso") bytes in $(( ($(date +%s%N) - start) / 1000000 )) ms"
